/*
 * Checks from outside how a status code becomes a text and where messages for the user go. A text
 * comes from a function registered for the code's facility, from the built-in system error texts,
 * or from a numbered fallback, and system texts also follow the loaded translations.
 * Registrations, translations and the message hook are state of the whole process, so what one
 * test leaves in place can reach the next.
 */
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

const char* coreTexts(uint32_t status) {
  // Only the low 20 bits pick the text, so 0xC0800026 and 0x80800026 both come down to 0x26.
  switch (status & 0xFFFFF) {
    case 0x26:
      return "Исключение при работе с OpenSSL";
    case 0x05:
      return "Пустой объект";
    default:
      // Null says that this code has no text here, and the lookup then builds the numbered form.
      return nullptr;
  }
}

const char* dbTexts(uint32_t) { return "Ошибка базы данных"; }

TEST(StatusTexts, RegisteredFacilityTextsAreFoundByStatus) {
  ASSERT_TRUE(ZRTL_AddFacilityMessages(0x00800000u, coreTexts, "ZeX", "Ядро Х.509"));
  ASSERT_TRUE(ZRTL_AddFacilityMessages(0x00B00000u, dbTexts, "DB", "База данных"));
  EXPECT_EQ(ZRTL_GetTextMessage(0xC0800026u), "Исключение при работе с OpenSSL");
  // The top bits differ from the line above, yet the same registered function is found.
  EXPECT_EQ(ZRTL_GetTextMessage(0x80800005u), "Пустой объект");
  EXPECT_EQ(ZRTL_GetTextMessage(0xC0B00001u), "Ошибка базы данных");
  // A code of the facility without a text, and an unknown facility, still give a text.
  EXPECT_EQ(ZRTL_GetTextMessage(0xC0800099u), "Status 0xC0800099");
  EXPECT_EQ(ZRTL_GetTextMessage(0xC0C00001u), "Status 0xC0C00001");
  TCString name, caption;
  ASSERT_TRUE(ZRTL_GetFacilityInfo(0xC0B00001u, &name, &caption));
  EXPECT_EQ(name, "DB");
  EXPECT_EQ(caption, "База данных");
  EXPECT_TRUE(ZRTL_RemoveFacilityMessages(0x00B00000u));
  EXPECT_EQ(ZRTL_GetTextMessage(0xC0B00001u), "Status 0xC0B00001");
}

TEST(StatusTexts, BadRegistrationsAreRefused) {
  EXPECT_FALSE(ZRTL_AddFacilityMessages(0x00800001u, coreTexts, "x", "x"));  // not a facility field
  EXPECT_FALSE(ZRTL_AddFacilityMessages(0x00900000u, nullptr, "x", "x"));
  EXPECT_FALSE(ZRTL_AddFacilityMessages(0, coreTexts, "x", "x"));
}

TEST(StatusTexts, SystemErrorsHaveTheirText) {
  // The sign is dropped, so a negative errno result and a plain errno give one status.
  EXPECT_EQ(zOsStatus(-ENOENT), 0xC0400000u | ENOENT);
  EXPECT_EQ(zOsStatus(0), 0u);
  // The program's own texts, not the C library's (which speak the locale's language).
  EXPECT_EQ(ZRTL_GetTextMessage(zOsStatus(ENOENT)), "Нет такого файла или каталога");
  EXPECT_EQ(ZRTL_GetTextMessage(zOsStatus(EACCES)), "Отказано в доступе");
  EXPECT_EQ(ZRTL_GetTextMessage(zOsStatus(ENOSPC)), "На устройстве не осталось свободного места");
  // This error has no text of its own, so the number is put into the general one.
  EXPECT_EQ(ZRTL_GetTextMessage(zOsStatus(EOWNERDEAD)), TCString::format("Системная ошибка %d", EOWNERDEAD));
  EXPECT_EQ(ZRTL_GetTextMessage(0), "OK");
}

TEST(StatusTexts, SystemErrorsSpeakTheProgramsLanguage) {
  const char table[] = "@language 2 Uk\nНет такого файла или каталога\tНемає такого файлу або каталогу\n"
                       "Системная ошибка %d\tСистемна помилка %d\n";
  // Two pairs are loaded, the language line not counted; the size leaves out the literal's closing
  // NUL.
  ASSERT_EQ(loadTranslationsFromText(table, sizeof table - 1, 2), 2);
  EXPECT_EQ(ZRTL_GetTextMessage(zOsStatus(ENOENT)), "Немає такого файлу або каталогу");
  EXPECT_EQ(ZRTL_GetTextMessage(zOsStatus(EOWNERDEAD)), TCString::format("Системна помилка %d", EOWNERDEAD));
  // Later tests would otherwise get Ukrainian texts.
  clearTranslations();
}

TEST(StatusTexts, MessagesGoToTheProgramsHookOrAreCancelled) {
  EXPECT_EQ(zelShowMessage("no hook", true), ZRTL_MSG_CANCELLED);
  // Static, because a lambda passed as a plain function pointer can't capture a local.
  static std::string seen;
  int calls = 0;
  zelSetShowMessageFunc(
      [](void* user, const char* text, bool isError) {
        ++*static_cast<int*>(user);
        seen = std::string(isError ? "E:" : "W:") + text;
        return 1;
      },
      &calls);
  EXPECT_EQ(zelShowMessage("Пароль имеет плохое качество!", true), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, "E:Пароль имеет плохое качество!");
  // The hook holds the address of the local counter, so it must go before this test returns.
  zelSetShowMessageFunc(nullptr, nullptr);
  EXPECT_EQ(zelShowMessage("again", false), ZRTL_MSG_CANCELLED);
}

}  // namespace
