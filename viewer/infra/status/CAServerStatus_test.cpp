// Texts of the server's statuses, directly and through the runtime library's registry.
#include "status/CAServerStatus.h"

#include <gtest/gtest.h>

#include <string>

#include "RcTestDir.h"
#include "zelrtl2/messages.h"

namespace {

TEST(CAServerStatus, TextsByCode) {
  // The cases mix rows of the table with codes that fall between rows or outside the facility.
  // 0xC090025C is HTTP 404 written out (404 + 200 = 604 = 0x25C), which pins the formula of
  // caHttpStatus; 418 falls in the gap between 417 and 422.
  const struct {
    uint32_t status;
    const char* text;
  } cases[] = {
      {0xC0900010u, "Неподдерживаемый тип сообщения Zelmar-X.509"},
      {0x80900001u, "СОС не содержит информации об отозванных сертификатах"},
      {0x80900002u, "Неизвестный код"},
      {0xC09000CBu, "Ошибка выполения операций приема-передачи эл.почты "},
      {0xC890001Eu, "В процессе работы ЦСК возникла критическая ошибка, приведшая к остановке работы"},
      {caHttpStatus(404), "Ресурс не найден"},
      {0xC090025Cu, "Ресурс не найден"},
      {caHttpStatus(418), "Неизвестный код"},
      {caHttpStatus(505), "Версия НТТР не поддерживается"},
      {caHttpStatus(510), "Отсутствуют расширения"},
      {0xC0900000u, "Неизвестный код"},
      {0xC080001Fu, "Неизвестный код"},
  };
  // The expected texts are the untranslated ones, so translation has to return them unchanged
  // here.
  for (const auto& c : cases) EXPECT_STREQ(caServerStatusText(c.status), c.text) << std::hex << c.status;
}

// Once registered, any status of the facility shows its text wherever the program shows one.
TEST(CAServerStatus, RegisteredFacilityAnswersThroughTheRegistry) {
  // Declared first, so that the environment points into the temporary folder before the library
  // calls below.
  rctest::TempDir dir;
  // This holds only while nothing earlier in the process has registered the facility.
  EXPECT_FALSE(ZRTL_GetFacilityInfo(0xC0900019u, nullptr, nullptr));
  registerCAServerMessages();
  registerCAServerMessages();  // a second registration changes nothing
  TCString name, caption;
  // An assertion, because the comparisons below need both strings filled in.
  ASSERT_TRUE(ZRTL_GetFacilityInfo(0xC0900019u, &name, &caption));
  EXPECT_EQ(name, TCString("CA"));
  EXPECT_EQ(caption, TCString("Сервер"));
  EXPECT_EQ(ZRTL_GetTextMessage(0xC0900019u), TCString("Запрос на сертификат отклонен"));
  EXPECT_EQ(ZRTL_GetTextMessage(caHttpStatus(503)), TCString("Служба недоступна"));
  // This code has bit 27 set, so it checks the second registered field.
  EXPECT_EQ(ZRTL_GetTextMessage(0xC890001Du), TCString("Ошибка издания СОС"));
}

}  // namespace
