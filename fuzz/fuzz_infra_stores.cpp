// A settings section from outside read through the settings-store interface: values cut to
// small buffers stay terminated and keep whole characters, numbers and numbered lists read
// within their counts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "stores/ConfigStores.h"
#include "zelrtl2/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz-infra-stores-" + std::to_string(getpid()) + ".ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fputs("[S]\n", f);
  std::fwrite(data, 1, size, f);
  std::fclose(f);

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
