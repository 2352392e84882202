// Logging with translated texts: a translation may not change the conversions.
#include "zex/zlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"

namespace {

std::vector<std::string> gLines;
// Stands in for the log output and puts the status before the text, so one comparison covers both.
void capture(ZLogLevel, uint32_t status, const char* text) {
  char code[16];
  std::snprintf(code, sizeof code, "%08X ", status);
  gLines.push_back(code + std::string(text));
}

TEST(TranslatedLog, FormatsTakeOnlyMatchingTranslations) {
  // Each pair is a source text, a tab and its translation. The second pair changes %d to %s and
  // the third adds %n, so both must fall back to the source text.
  const std::string text =
      "@language 2 Українська\n"
      "Нет файла '%s'\tНемає файлу '%s'\n"
      "Код %d\tКод %s\n"
      "Имя %s\tІм'я %s %n\n";
  loadTranslationsFromText(text.data(), text.size(), 2);
  EXPECT_STREQ(zexTrFmt("Нет файла '%s'"), "Немає файлу '%s'");
  EXPECT_STREQ(zexTrFmt("Код %d"), "Код %d") << "a translation reading another type";
  EXPECT_STREQ(zexTrFmt("Имя %s"), "Имя %s") << "a translation with an extra conversion";
  EXPECT_STREQ(zexTrFmt("Без перевода"), "Без перевода");

  QV_HLogOutFunc previous = csSetQV_HLogOutFunc(capture);
  EXPECT_EQ(zexLog(0xC0800013, "Нет файла '%s'", "a.p12"), 0xC0800013u);
  // Put back before the assertions, because a failing ASSERT leaves the test at once.
  csSetQV_HLogOutFunc(previous);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "C0800013 Немає файлу 'a.p12'");
  clearTranslations();
}

}  // namespace
