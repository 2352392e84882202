// Any bytes as a translation file, then lookups of what it may hold.
#include <string>

#include "zelrtl2/translate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  loadTranslationsFromText(text, size, 2);
  const std::string probe(text, size < 16 ? size : 16);
  zmrTranslateString(probe.c_str());
  TCStringList langs;
  getSupportedLanguages(langs);
  clearTranslations();
  return 0;
}
