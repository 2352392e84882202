#pragma once
// Translation of the system's own texts. The file "ZeX509Translations.transl" is UTF-8:
//   # comment
//   @language <id> <name>        starts the block of a language
//   <source text><TAB><translation>   one entry a line; \t \n \\ escape in both parts
// Lines that do not parse are skipped, and so is an entry whose translation asks for other
// printf conversions than its source (texts are used as formats). Language 2 (Ukrainian) is
// the default.
#include <cstdint>
#include <mutex>
#include <string>

#include "zelrtl2/export.h"
#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"

constexpr int ZRTL_DEFAULT_LANGUAGE = 2;

struct ZRTL_API TCTranslationEntry {
  TCString source;
  TCString translation;
  // The translation in UTF-16 for wide-text callers, made once on first use; it lives as
  // long as the entry.
  const char16_t* wideText() const;

 private:
  mutable std::once_flag wideOnce_;
  mutable std::u16string wide_;
};

// The translation of the text, or the text itself when there is none. The pointer stays
// valid for the life of the process.
ZRTL_API const char* zmrTranslateString(const char* text);
ZRTL_API const TCTranslationEntry* zmrFindTranslation(const char* text);

// Loads the entries of the language from a file; 0, or a status (file unreadable: the OS status).
ZRTL_API uint32_t initTranslationSystem(const char* filePath, int language);
// The same with the file looked up beside this library, then in the program's folder.
ZRTL_API uint32_t initTranslationSystemDefPath(const char* fileName, int language, int flags = 0);
// Parses file contents (also used by the fuzz target); gives the number of entries taken.
ZRTL_API int loadTranslationsFromText(const char* data, size_t length, int language);
ZRTL_API void clearTranslations();

// The current language: that of the table loaded by initTranslationSystem*, else the stored
// choice (registry "Software\Zelmar\Common", "LanguageID") as it was when first asked, else 2.
ZRTL_API int getCurrentLanguageID();
// The language the user stored for the program's start (the language menu), else defaultId;
// read anew each time.
ZRTL_API int getStoredLanguageID(int defaultId = ZRTL_DEFAULT_LANGUAGE);
// Stores the choice for the next start; the running process keeps its language.
ZRTL_API bool storeLanguageID(int language);
// Languages named in the last file loaded: one item a language, its tag the id.
ZRTL_API bool getSupportedLanguages(TCStringList& out);
