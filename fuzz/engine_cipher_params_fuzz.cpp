// The cipher parameter decoders on any bytes: never a crash, and whatever
// they accept encodes back to the very same bytes (strict DER).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cipher_params.h"

using namespace ze::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t iv[32];
  uint8_t dke[64];
  bool hasDke = false;
  if (decodeGost28147Params(data, size, iv, dke, &hasDke) && hasDke) {
    uint8_t again[kGostParamsDerSize];
    encodeGost28147Params(iv, dke, again);
    if (size != sizeof again || std::memcmp(again, data, size) != 0) std::abort();
  }
  if (decodeKalynaParams(data, size, iv)) {
    uint8_t again[kKalynaParamsDerSize];
    encodeKalynaParams(iv, again);
    if (size != sizeof again || std::memcmp(again, data, size) != 0) std::abort();
  }
  return 0;
}
