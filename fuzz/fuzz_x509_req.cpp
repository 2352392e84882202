// A certificate request from outside bytes: decode, then everything the system
// reads from it: names, e-mails, extensions, the lock password, key
// identifiers, the view, self-verification, the certificate made from it and
// a DER round trip.
#include <cstddef>
#include <cstdint>

#include "zelrtl2/log.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Req.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), csSetQV_HLogOutFunc(quiet), true);
  (void)started;
  TZeX509Req req(data, static_cast<unsigned>(size));
  if (req.get() == nullptr) return 0;
  (void)req.empty();
  (void)req.commonName();
  (void)req.getCaption();
  (void)req.getEmail(0);
  (void)req.getFlags();
  (void)req.getKeyIDStr();
  (void)req.getUserID();
  (void)req.getLockPassword();
  (void)req.algID_nid();
  (void)req.signID_nid();
  if (ASN1_OCTET_STRING* id = req.computeKeyID()) ASN1_OCTET_STRING_free(id);
  TCString html;
  req.getView(html, false, nullptr);
  TCString printed;
  req.getView(printed, true, nullptr);
  (void)req.verify(nullptr);
  TZeX509 cert(&req);
  (void)cert.getKeyIDStr();
  TZeX509Req copy(req);
  copy.delTemporary();
  int len = 0;
  if (unsigned char* der = copy.i2d(&len)) OPENSSL_free(der);
  return 0;
}
