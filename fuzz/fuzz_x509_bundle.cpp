// A certificate bundle from outside bytes (PKCS#7 DER): load, then walk and
// verify it as a chain from each certificate, which must end on any input.
#include <cstddef>
#include <cstdint>

#include "zex/ZeX509List.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  (void)started;
  TZeX509List list;
  if (list.fromBin(data, static_cast<unsigned>(size)) != ZEX_OK) return 0;
  for (int i = 0; i < list.count() && i < 8; ++i) {
    TCXCertsChain chain;
    (void)chain.loadFromList(list.at(i), list);
    int index = -1;
    (void)chain.verify(&index);
    (void)chain.isBroken(&index);
    (void)chain.verifyCert(list.at(i));
    TCXCertsChain filled(list.at(i));
    (void)list.fillChain(filled);
  }
  unsigned n = 0;
  if (unsigned char* der = list.toBin(n)) OPENSSL_free(der);
  return 0;
}
