// The program's switch to Ukrainian over a small table of key-usage bit names
// (the shipped translation file says the same), for tests of what a view
// shows in the language; the design language's texts come back when the
// switch goes out of scope.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zelrtl2/translate.h"
#include "zex/ZeX509Routines.h"
#include "zex/objects.h"

namespace zextest {

class UkrainianBitNames {
 public:
  UkrainianBitNames() {
    static const char kTable[] =
        "@language 2 Українська\n"
        "Цифровая подпись\tЦифровий підпис\n"
        "Неотрекаемость\tНеспростовність\n"
        "Согласование ключей\tУзгодження ключів\n"
        "Подпись сертификатов\tПідпис сертифікатів\n"
        "Подпись СОС\tПідпис СВС\n"
        "SSL Клиент\tSSL Клієнт\n";
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zex_uk_bits_" + std::to_string(getpid()) +
            ".transl";
    if (FILE* f = std::fopen(path_.c_str(), "w")) {
      ok_ = std::fputs(kTable, f) >= 0;
      ok_ = std::fclose(f) == 0 && ok_;
    }
    ok_ = ok_ && initTranslationSystem(path_.c_str(), 2) == 0;
    if (ok_) ZeX_IntTranslations(2, 0);
    ok_ = ok_ && getCurrentLanguageID() == 2;
  }
  ~UkrainianBitNames() {
    clearTranslations();
    ZeX_IntTranslations(1, 0);
    clearTranslations();
    translateBitNames();
    std::remove(path_.c_str());
  }
  UkrainianBitNames(const UkrainianBitNames&) = delete;
  UkrainianBitNames& operator=(const UkrainianBitNames&) = delete;

  // The table was written and the language is 2.
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace zextest
