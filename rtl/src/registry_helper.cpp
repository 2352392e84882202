// Reads one registry value in a process of its own: prints its text, or "error <code>".
// usage: rtl_reg_helper <key path> <value name> <sz|dword|qword>
#include <cstdio>
#include <cstring>

#include "zelrtl2/registry.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  ZRegKey key;
  uint32_t r = zRegOpenKey(ZREG_HKEY_CURRENT_USER, argv[1], ZREG_READ, &key);
  if (r == ZREG_OK) {
    if (std::strcmp(argv[3], "sz") == 0) {
      TCString s;
      if ((r = zRegGetString(key, argv[2], s)) == ZREG_OK) std::printf("%s", s.c_str());
    } else if (std::strcmp(argv[3], "dword") == 0) {
      uint32_t v;
      if ((r = zRegGetDWord(key, argv[2], v)) == ZREG_OK) std::printf("%u", v);
    } else {
      uint64_t v;
      if ((r = zRegGetQWord(key, argv[2], v)) == ZREG_OK) std::printf("%llu", static_cast<unsigned long long>(v));
    }
    zRegCloseKey(key);
  }
  if (r != ZREG_OK) std::printf("error %u", r);
  return 0;
}
