// Any bytes as a registry store file.
#include "zelrtl2/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zRegCheckImage(data, size);
  return 0;
}
