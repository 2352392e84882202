// Configuration texts from outside: macro definitions and a text substituted
// with them. Input: a flags byte, then definitions NAME=value separated by ';',
// a NUL, then the text. Cycles and runaway growth must end with false.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zelrtl2/log.h"
#include "zex/cfg_macro.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  csSetQV_HLogOutFunc(quiet);
  const uint32_t flags = data[0] & 7;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = rest.find('\0');
  const std::string defs = rest.substr(0, split);
  const std::string text = split == std::string::npos ? std::string() : rest.substr(split + 1);

  TCFGMacroList list;
  list.registerMacros(defs.c_str(), ';');
  TCString t(text.data(), text.size());
  list.substMacroValuesEx(t, flags, 0, (data[0] & 8) ? "-" : nullptr);
  TCString u(text.data(), text.size());
  list.substMacroValues(u, true);
  if (list.count() > 0) list.getMacroValue(list.name(0).c_str());
  return 0;
}
