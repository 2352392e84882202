// A certificate from outside bytes: decode, then everything the system reads
// from it: names, identifiers, dates, status and flags, distribution points,
// e-mails, the view, self-verification and a DER round trip.
#include <cstddef>
#include <cstdint>

#include "zex/ZeX509.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  (void)started;
  TZeX509 cert(data, static_cast<int>(size));
  if (cert.getCert() == nullptr) return 0;
  (void)cert.getStatus();
  (void)cert.getDBStatus();
  (void)cert.getFlags();
  (void)cert.isRootCA();
  (void)cert.isSelfSigned();
  (void)cert.getSubjectSerial();
  (void)cert.getIssuerKeyID();
  (void)cert.getKeyIDStr();
  (void)cert.getSerialStr();
  (void)cert.getEmail(0);
  TCStringList cdp;
  cert.getCDP(cdp, 0xFFFF);
  TCString html;
  cert.getView(html, false, nullptr);
  TCString printed;
  cert.getView(printed, true, nullptr);
  (void)cert.x509verify(&cert);
  (void)cert.issuedBySameCA(&cert);
  int len = 0;
  if (unsigned char* der = cert.i2d(&len)) OPENSSL_free(der);
  return 0;
}
