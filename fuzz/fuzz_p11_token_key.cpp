// The token's EC parameters and point, split at the first byte's count.
#include <cstddef>
#include <cstdint>

#include "P11Module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = data[0] < size - 1 ? data[0] : size - 1;
  const p11::Bytes params(data + 1, data + 1 + cut);
  const p11::Bytes point(data + 1 + cut, data + size);
  EVP_PKEY_free(p11::ecPublicKey(params, point));
  return 0;
}
