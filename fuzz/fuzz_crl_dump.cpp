// The readable dump of a CRL from outside bytes, written to a file and removed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "zex/ZeXCrl.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {
const std::string& folder() {
  static const std::string dir = [] {
    char templ[] = "/tmp/zex_crl_dump_XXXXXX";
    const char* made = mkdtemp(templ);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  (void)started;
  TZeXCrl crl;
  if (crl.d2i(data, static_cast<long>(size)) == nullptr) return 0;
  crl.makeDump(folder().c_str(), "fuzz");
  if (DIR* d = opendir(folder().c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') unlink((folder() + "/" + e->d_name).c_str());
    closedir(d);
  }
  return 0;
}
