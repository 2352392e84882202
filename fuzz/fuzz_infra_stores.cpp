// A settings section from outside read through the settings-store interface: values cut to
// small buffers stay terminated and keep whole characters, numbers and numbered lists read
// within their counts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_scratch.h"
#include "stores/ConfigStores.h"
#include "zelrtl2/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = "[S]\n";
  text.append(reinterpret_cast<const char*>(data), size);
  const std::string& path = fuzzMemoryFile(text.data(), text.size());

  TCIniFile ini(path.c_str(), "S");
  TCIniData parsed;
  parsed.load(path.c_str());
  TCStringList keys;
  parsed.keyNames("S", keys);
  for (int i = 0; i < keys.count() && i < 8; ++i) {
    TCString whole;
    parsed.get("S", keys.c_str(i), whole);
    for (uint32_t room : {1u, 2u, 3u, 5u, 8u, 64u}) {
      char buf[64];
      std::memset(buf, 'x', sizeof buf);
      ini.getString(keys.c_str(i), buf, room, nullptr);
      const size_t n = strnlen(buf, room);
      if (n >= room) __builtin_trap();
      if (whole.isValidUtf8() && !TCString(buf).isValidUtf8()) __builtin_trap();
    }
    uint32_t v = 0;
    ini.getInt(keys.c_str(i), v, 7);
    uint8_t blob[16];
    ini.getStruct(keys.c_str(i), blob, sizeof blob);
  }
  TCStringList lines;
  uint32_t count = 0;
  const bool counted = ini.getInt("hist_count", count, 0);
  ini.getStrings("hist", lines);
  if (lines.count() > 0 && (!counted || static_cast<uint32_t>(lines.count()) > count)) __builtin_trap();
  return 0;
}
