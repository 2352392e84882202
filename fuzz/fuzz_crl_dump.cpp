// The readable dump of a CRL from outside bytes, written to a file and removed
// (the dump's writer takes a folder: one per process, gone at exit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "fuzz_scratch.h"
#include "zex/ZeXCrl.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  (void)started;
  TZeXCrl crl;
  if (crl.d2i(data, static_cast<long>(size)) == nullptr) return 0;
  crl.makeDump(fuzzScratchFolder().c_str(), "fuzz");
  if (DIR* d = opendir(fuzzScratchFolder().c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') unlink((fuzzScratchFolder() + "/" + e->d_name).c_str());
    closedir(d);
  }
  return 0;
}
