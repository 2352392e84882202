/*
 * Checks the loading, lookup and language choice of translations against one sample text. The
 * table and the current language are shared by the whole process, so the fixture empties them
 * around each test and points the registry at a file in the test's own folder. Tests load a block
 * of the sample directly or through a file, then look up texts by their unescaped source.
 */
#include "zelrtl2/translate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "test_util.h"
#include "zelrtl2/files.h"
#include "zelrtl2/registry.h"

namespace {

// Block 2 has four good lines; the line without a tab, the one with other conversions and the one
// with an empty source are dropped. The entry under "@language x" belongs to no language.
const char kFile[] =
    "# translations\n"
    "@language 2 Українська\n"
    "Ядро Х.509\tЯдро Х.509 (укр)\n"
    "Ошибка сохранения %s в файл '%s'.\tПомилка збереження %s у файл '%s'.\n"
    "Две\\tстроки\\n\tДва\\tрядки\\n\n"
    "broken line without a tab\n"
    "Ключ %s, номер %d\tКлюч %s, номер %s%n\n"
    "100%% готово %s\t%s: 100%% готово\n"
    "\tempty source\n"
    "@language 1 English\n"
    "Ядро Х.509\tX.509 core\r\n"
    "@language x\n"
    "orphan\tentry\n";

class TranslationTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stored language is read only when first asked for, so the variable must be set before a
    // test does that.
    setenv("ZEX_REGISTRY_FILE", dir_.file("registry").c_str(), 1);
    clearTranslations();
  }
  void TearDown() override {
    clearTranslations();
    unsetenv("ZEX_REGISTRY_FILE");
  }
  TempDir dir_;
};

TEST_F(TranslationTable, LanguageBlockIsLoadedAndOthersAreNot) {
  EXPECT_EQ(loadTranslationsFromText(kFile, sizeof kFile - 1, 2), 4);
  // A translation asking for other arguments than its source would break the formatting.
  EXPECT_STREQ(zmrTranslateString("Ключ %s, номер %d"), "Ключ %s, номер %d");
  // "%%" takes no argument, so both sides ask for just one string and the text around it may move.
  EXPECT_STREQ(zmrTranslateString("100%% готово %s"), "%s: 100%% готово");
  EXPECT_STREQ(zmrTranslateString("Ядро Х.509"), "Ядро Х.509 (укр)");
  EXPECT_STREQ(zmrTranslateString("Ошибка сохранения %s в файл '%s'."), "Помилка збереження %s у файл '%s'.");
  EXPECT_STREQ(zmrTranslateString("Две\tстроки\n"), "Два\tрядки\n");
  const TCTranslationEntry* e = zmrFindTranslation("Ядро Х.509");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::u16string(e->wideText()), u"Ядро Х.509 (укр)");
  EXPECT_EQ(e->wideText(), e->wideText());  // made once, kept
  EXPECT_EQ(zmrFindTranslation("Нет перевода"), nullptr);
  const char* unknown = "Нет перевода";
  EXPECT_EQ(zmrTranslateString(unknown), unknown);  // the text itself
  EXPECT_EQ(zmrTranslateString(nullptr), nullptr);
  // The line of block 1 ends in CR LF, and the lookup below expects no CR in the translation.
  EXPECT_EQ(loadTranslationsFromText(kFile, sizeof kFile - 1, 1), 1);
  EXPECT_STREQ(zmrTranslateString("Ядро Х.509"), "X.509 core");
  TCStringList langs;
  ASSERT_TRUE(getSupportedLanguages(langs));
  // Both valid headers are listed although only one block was loaded; ids are sorted, so 1 comes
  // before 2.
  ASSERT_EQ(langs.count(), 2);
  EXPECT_EQ(langs.at(0)->tag(), 1);
  EXPECT_EQ(*langs.at(1), "Українська");
}

TEST_F(TranslationTable, TextsGivenOutSurviveAReload) {
  loadTranslationsFromText(kFile, sizeof kFile - 1, 2);
  const char* held = zmrTranslateString("Ядро Х.509");
  loadTranslationsFromText(kFile, sizeof kFile - 1, 1);
  // The second load replaced the table, yet the pointer still reads the text of language 2.
  EXPECT_STREQ(held, "Ядро Х.509 (укр)");
}

TEST_F(TranslationTable, FileLoadingAndErrors) {
  const std::string f = dir_.file("ZeX509Translations.transl");
  ASSERT_EQ(writeBuff(f.c_str(), kFile, sizeof kFile - 1), 0);
  EXPECT_EQ(initTranslationSystem(f.c_str(), 2), 0u);
  EXPECT_STREQ(zmrTranslateString("Ядро Х.509"), "Ядро Х.509 (укр)");
  EXPECT_NE(initTranslationSystem(dir_.file("missing").c_str(), 2), 0u);
  EXPECT_NE(initTranslationSystemDefPath("no-such-file.transl", 2), 0u);
}

TEST_F(TranslationTable, LanguageDefaultsToUkrainianAndAStoredChoiceWaitsForTheNextStart) {
  EXPECT_EQ(getCurrentLanguageID(), 2);
  EXPECT_EQ(getStoredLanguageID(2), 2);  // nothing stored: the default
  EXPECT_EQ(getStoredLanguageID(7), 7);
  ASSERT_TRUE(storeLanguageID(1));
  // The first call above fixed the language at 2, so the stored 1 does not show yet.
  EXPECT_EQ(getCurrentLanguageID(), 2);
  EXPECT_EQ(getStoredLanguageID(2), 1);  // what the next start loads
  clearTranslations();  // as a new start
  EXPECT_EQ(getCurrentLanguageID(), 1);
  const std::string f = dir_.file("t.transl");
  ASSERT_EQ(writeBuff(f.c_str(), kFile, sizeof kFile - 1), 0);
  // The sample has no block 3: no entry is taken, but the load succeeds and sets the id.
  ASSERT_EQ(initTranslationSystem(f.c_str(), 3), 0u);
  EXPECT_EQ(getCurrentLanguageID(), 3);  // the loaded table's language
}

}  // namespace
