// Distinguished names from outside bytes: decode, then every text form, the
// HTML table, the comparisons and a round trip through the one-line form.
#include <cstddef>
#include <cstdint>

#include "zex/ZeX509Name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TZeX509Name name;
  if (name.d2i(data, static_cast<long>(size)) == nullptr) return 0;
  TCString html;
  name.getHtml(html);
  (void)name.asDn();
  (void)name.getCName();
  TZeX509Name copy;
  copy.fromOneLine(name.oneLine());
  (void)(copy == name);
  (void)(copy != name);
  for (int i = 0; i < name.entryCount(); ++i) {
    TCStringList items;
    name.entryList(i, items);
  }
  int len = 0;
  if (unsigned char* der = name.i2d(&len)) OPENSSL_free(der);
  name.cleanupEmptyFields();
  return 0;
}
