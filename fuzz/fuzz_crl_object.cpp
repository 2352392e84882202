// A CRL from outside bytes: decoded, then every question the system asks of
// one: numbers, dates, entries and their reasons, the latest reason of each
// serial, the revocation map, identifiers, distribution points and views.
#include <cstddef>
#include <cstdint>

#include "zex/ZeXCrl.h"
#include "zex/ZeXCrlMap.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  (void)started;
  TZeXCrl crl;
  if (crl.d2i(data, static_cast<long>(size)) == nullptr) return 0;
  (void)crl.crlNumber();
  (void)crl.baseCrlNumber();
  (void)crl.isDelta();
  (void)crl.lastUpdate_t(true);
  (void)crl.nextUpdate_t(true);
  (void)crl.isActual(0, true, 0);
  (void)crl.getKeyIDStr();
  (void)crl.getDBIDStr();
  (void)crl.getHttpDCDP();
  (void)crl.tCapt();
  (void)crl.crlCapt(true);
  int n = crl.numRev();
  for (int i = 0; i < n && i < 64; ++i) {
    TZeX509Rev e = crl.getRev(i);
    TCString text;
    e.getDescription(text);
    (void)e.shortDescr();
    (void)e.id();
    TCRevokeInfo info;
    (void)crl.getCurrentReason(e.getSerial(), &info);
    TCString s;
    crl.getSerialAt(s, i);
  }
  TCRevokeVector vector(16);
  TCStringList ids;
  crl.getRevokesInfo(vector, ids, 0);
  TZeXCrlMap map;
  map.setPackStatus(size % 2 == 0);
  map.assign(crl);
  if (n > 0) (void)map.getLastReason(crl.getRev(0).getSerial(), nullptr);
  TCString html;
  crl.getView(html);
  crl.htmlView(html, true);
  (void)crl.x509verify(nullptr);
  int len = 0;
  if (unsigned char* der = crl.i2d(&len)) OPENSSL_free(der);
  return 0;
}
