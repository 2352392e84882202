// An objects file from outside: parsed into object nodes, each read for its names,
// identifier, value type and critical flag, and its extension format made. Objects are not
// registered here: every run would add to OpenSSL's object table for good.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sysdesc/SystemDescriptor.h"
#include "zelrtl2/log.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (csSetQV_HLogOutFunc(quiet), true);
  (void)started;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TZeXOIDsList list;
  list.clear();
  if (list.doParse(text.c_str()) != 0 || list.nodes() == nullptr) return 0;
  for (int i = 0; i < list.count(); ++i) {
    TZeXOIDNode* node = list.at(i);
    if (node == nullptr) continue;
    if (node->readAttributes()) (void)node->extensionFormat();
  }
  return 0;
}
