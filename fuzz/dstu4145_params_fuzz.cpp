// DSTU 4145 key parameters (named or explicit curve, S-box) as read from
// certificates and PKCS#8: decoding never crashes, and what decodes encodes
// back to parameters that decode to the same curve.
#include <openssl/err.h>

#include <cstdlib>

#include "dstu4145_codec.h"

using namespace ze::engine::dstu4145;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    Params p;
    if (!decodeParams(data, size, order, p)) continue;
    std::vector<uint8_t> der;
    if (!encodeParams(p.group.get(), p.hasSbox ? &p.sbox : nullptr, order, der)) std::abort();
    Params back;
    if (!decodeParams(der.data(), der.size(), order, back) ||
        EC_GROUP_cmp(p.group.get(), back.group.get(), nullptr) != 0 || back.hasSbox != p.hasSbox)
      std::abort();
  }
  ERR_clear_error();
  return 0;
}
