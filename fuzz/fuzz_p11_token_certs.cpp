// Certificates a token gives back, put in the order of a token's chain and read the way the
// device chooser's content check reads the first one. The input is a sequence of DER blobs,
// each after a two-byte length.
#include <cstddef>
#include <cstdint>

#include "p11vault/P11Slots.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509List.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TZeX509List all;
  size_t at = 0;
  while (at + 2 <= size && all.count() < 8) {
    const size_t n = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
    at += 2;
    const size_t take = n < size - at ? n : size - at;
    all.addCertBuff(data + at, static_cast<int>(take));
    at += take;
  }
  TCXCertsChain chain;
  orderTokenCerts(all, chain);
  if (TZeX509* first = chain.getFirst()) {
    (void)first->getFlags();
    (void)first->commonName();
    (void)first->profile();
  }
  return 0;
}
