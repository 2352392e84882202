// The CRL cache image's stream form from outside bytes: a stream that is
// taken must write back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zex/ZeXCrlMap.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  (void)started;
  TCMemoryIOStream in(data, size);
  TZeXCRLCacheBLOB blob;
  if (blob.loadFromStream(in) != 0) return 0;
  TCMemoryIOStream out;
  if (blob.saveToStream(out) != 0) abort();
  // The image ends where its CRL number ends; what follows is not part of it.
  if (out.size() != in.position() || memcmp(out.data(), data, out.size()) != 0) abort();
  return 0;
}
