// Any bytes as an ini file: parsing, lookups and writing back never fail or lose lines.
#include <cstdlib>
#include <string>

#include "zelrtl2/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCIniData ini;
  ini.parse(reinterpret_cast<const char*>(data), size);
  TCStringList sections;
  ini.sectionNames(sections);
  for (int i = 0; i < sections.count(); ++i) {
    TCStringList keys;
    ini.keyNames(sections.c_str(i), keys);
    for (int k = 0; k < keys.count(); ++k) {
      TCString v;
      if (!ini.get(sections.c_str(i), keys.c_str(k), v)) abort();  // a listed key must be found
    }
  }
  ini.set("Config", "key", "value");
  // What is written back parses to the same text again.
  const TCString once = ini.text();
  TCIniData again;
  again.parse(once.data(), once.size());
  if (again.text() != once) abort();
  return 0;
}
