// Status texts through the message registry.
#include "zex/error_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509err.h>

#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"

namespace {

// Both public functions must give the same text for each row. Texts are compared byte for byte, so
// spelling and spacing are part of the expected value: the row for 0xC0800007 ends in a space, and
// trimming it would fail the test. The first hex digit of a code is its class (4 information, 8
// warning, C error) and the next two are its facility, 08 or 0B.
TEST(StatusTexts, EveryCodeOfBothFacilitiesThroughTheRegistry) {
  struct Row {
    uint32_t code;
    const char* text;
  };
  const Row rows[] = {
      {0x40800001u, "Сертификат успешно записан в контейнер"},
      {0x40800002u, "Сертификат удален из контейнера или обновлен кэш СОС"},
      {0x40800003u, "Запрос на сертификат успешно сохранен в контейнере"},
      {0x40800004u, "Запрос на сертификат успешно удален из контейнера"},
      {0x40800005u, "Введены в действие очередные ключи"},
      {0x4080001Bu, "Сгенерирован очередной ключ"},
      {0x4080001Cu, "Запрос на сертификат очередных ключей успешно сохранен в базу данных"},
      {0x40800020u, "Дата действия сертификата ограничена датой действия сертификата издателя"},
      {0x80800001u, "Используемые ключи являются стартовыми"},
      {0x80800002u, "Используемые ключи в ближайщее время окончат действие"},
      {0x80800003u, "Текущая операция пропущена"},
      {0x80800004u, "В базе данных не найден сертификат ни для одного запроса контейнера"},
      {0x80800005u, "В шаблоне нет описания параметров профиля, используется встроенное описание"},
      {0xC0800001u, "Ошибка выделения памяти"},
      {0xC0800002u, "Ошибка чтения данных"},
      {0xC0800003u, "Ошибка записи данных"},
      {0xC0800004u, "Неверный идентификатор именованной кривой"},
      {0xC0800005u, "Отсутствует один из требуемых параметров"},
      {0xC0800006u, "Недостаточный размер буфера для выполнения требуемой операции"},
      {0xC0800007u, "В контейнере отсутсвуют данные "},
      {0xC0800008u, "Ошибка зашифрования данных"},
      {0xC0800009u, "Ошибка расшифрования данных"},
      {0xC080000Au, "Неверный ключ шифрования данных"},
      {0xC080000Cu, "Ошибка кодирования ASN1-объекта"},
      {0xC080000Du, "Ошибка декодирования ASN1-объекта"},
      {0xC080000Eu, "Нарушена целостность данных"},
      {0xC080000Fu, "Функция не поддерживается"},
      {0xC0800010u, "Ошибка генерации ключа"},
      {0xC0800011u, "Неверный тип объекта"},
      {0xC0800012u, "Ошибка вычисления хеш-функции"},
      {0xC0800013u, "Ошибка открытия файла"},
      {0xC0800014u, "Неверная стуктура данных"},
      {0xC0800015u, "Отсутствует необходимый ключ(пароль) шифрования"},
      {0xC0800016u, "Очередной ключ уже сгенериован"},
      {0xC0800017u, "Неподдерживаемый алгоритм"},
      {0xC0800018u, "Неверный пароль шифрования данных"},
      {0xC0800019u, "Требуемый ключ отсутсвует в контейнере"},
      {0xC080001Au, "Введен неверный пароль шифрования"},
      {0xC080001Bu, "Ошибка инициализации криптографической подсистемы"},
      {0xC080001Cu, "Ошибка выполнения криптопреобразования"},
      {0xC080001Du, "Неверный дескриптор объекта"},
      {0xC080001Eu, "Данные контейнера зашифрованы"},
      {0xC080001Fu, "Используемые ключи окончили свое действие"},
      {0xC0800020u, "Ошибка выработки ЭП объекта"},
      {0xC0800021u, "Ошибка проверки ЭП объекта"},
      {0xC0800022u, "Секретный ключ не может быть использован для данной операции"},
      {0xC0800023u, "Недостаточно полномочий сертификата для выполнения данной операции"},
      {0xC0800024u, "Операция отменена"},
      {0xC0800025u, "Объект не инициализирован"},
      {0xC0800026u, "Ошибка выполения операции"},
      {0xC0800027u, "В контейнере отсутствует личный ключ Д-Х"},
      {0xC0800028u, "В контейнере отсутствует ДКЕ шифрования"},
      {0xC0800029u, "В сертификате отсутствуют параметры шифрования"},
      {0xC080002Au, "Сертификат не найден"},
      {0xC080002Bu, "Не найден сертификат издателя"},
      {0xC080002Cu, "Сертификат имеет недопустимый к использованию статус"},
      {0xC080002Du, "Сертификат издателя имеет недопустимый к использованию статус"},
      {0xC080002Eu, "Неизвестный удостоверитель объекта"},
      {0xC080002Fu, "Неизвестный владелец"},
      {0xC0800030u, "Неизвестный корневой сертификат"},
      {0xC0800031u, "Цепочка сертификатов разорвана"},
      {0xC0800032u, "Ошибка загрузки объекта"},
      {0xC0800033u, "Ошибка сохранения объекта"},
      {0xC080003Cu, "Ошибка открытия устройства"},
      {0xC080003Du, "Ошибка захвата устройства"},
      {0xC080003Fu, "Неверный PIN-код"},
      {0xC0800040u, "Доступ запрещен"},
      {0xC0800041u, "Неподдерживаемый тип устройства"},
      {0xC0800042u, "Для выполнения требуемой операции необходимо ввести PIN-код"},
      {0xC0800043u, "Неверный размер объекта"},
      {0xC0800044u, "Ошибка загрузки динамически подключаемого модуля"},
      {0xC0800045u, "В загруженном модуле отсутствуют требуемые функции"},
      {0xC0800046u, "Неверно задано значение профиля ключей"},
      {0xC0800047u, "Отсутствует СОС для указанного издателя"},
      {0xC0800048u, "Ошибка удаления объекта"},
      {0xC0800049u, "Ошибка разбора данных"},
      {0xC080004Au, "Неизвестный тип устройства"},
      {0xC080004Bu, "Переданные параметры не совместимы"},
      {0xC080004Cu, "Подобный объект уже существует"},
      {0xC080004Du, "СОС указанного издателя утратил актуальность"},
      {0xC080004Eu, "Сертификат удостоверителя утратил актуальность"},
      {0xC080004Fu, "Сертификат издателя утратил актуальность"},
      {0xC0800050u, "Неверный формат шаблона"},
      {0xC0800051u, "Ошибка записи в журнал"},
      {0xC0800052u, "Отсутствует соответствующая ЭП"},
      {0xC0800053u, "Требуемый личный ключ отсутствует в контейнере"},
      {0xC0800054u, "Ошибка загрузки криптопровайдера 'ZeEngine.so'"},
      {0xC0800055u, "Контейнер изменен другой программой после его загрузки"},
      {0xC0B01001u, "База данных не инициализирована"},
      {0xC0B01002u, "Ошибка подключения к базе данных"},
      {0xC0B01003u, "Ошибка отключения от базы данных"},
      {0xC0B01004u, "Требуемый объект отсутствует в базе данных"},
      {0xC0B01005u, "Ошибка выполнения выражения"},
      {0xC0B01006u, "Таблица не существует"},
      {0xC0B01007u, "Поле не существует"},
      {0xC0B01008u, "Несоответствие типов (поля и параметра)"},
      {0xC0B01009u, "Нарушение первичного или уникального ключа"},
      {0xC0B0100Au, "Передан непроинициализированный указатель"},
      {0xC0B0100Bu, "Недостаточный размер буфера для размещения данных"},
      {0xC0B0100Cu, "Неверные логин/пароль доступа к базе данных"},
      {0xC0B0100Du, "Внутренняя ошибка интерфейса к базе данных. Возможен обрыв соединения"},
      {0xC0B0100Eu, "Конфликт обновления данных"},
      {0xC0B0100Fu, "Ошибка контроля данных"},
      {0xC0B01010u, "Ошибка установки значения поля"},
      {0xC0B01011u, "Отсутствуют требуемые параметры конфигурации"},
  };
  // The total is 105: 8 information rows, 5 warnings and 75 errors in facility 08 (8 + 78 + 2 =
  // 88), and 17 rows in 0B. It catches a row lost while editing the table, which the loop would
  // pass without notice. A new row needs a higher total here.
  EXPECT_EQ(sizeof rows / sizeof rows[0], 8u + 78u + 2u + 17u);
  for (const Row& r : rows) {
    EXPECT_STREQ(ZeXGetErrorText(r.code), r.text) << std::hex << r.code;
    EXPECT_STREQ(ZeX_GetTextByCode(r.code), r.text) << std::hex << r.code;
  }
}

// Codes without a text of their own must still give a printable string. The class digit decides
// which one: C gives the error wording, 4 and 8 the wording for a state.
TEST(StatusTexts, CodesWithoutTextGiveTheDefault) {
  const char* kDefault = "Неопределенный код ошибки";
  // The first three fall in gaps of the table: 0B lies between 0A and 0C, 34 comes right after 33,
  // and 3E lies between 3D and 3F. The last has all 20 low bits set, the highest number the
  // facility can hold.
  for (uint32_t code : {0xC080000Bu, 0xC0800034u, 0xC080003Eu, 0xC08FFFFFu})
    EXPECT_STREQ(ZeXGetErrorText(code), kDefault) << std::hex << code;
  // An information or warning code without a text is not called an error.
  for (uint32_t code : {0x40800006u, 0x808FFFFFu, 0x40B01001u})
    EXPECT_STREQ(ZeXGetErrorText(code), "Неопределенный код состояния") << std::hex << code;
  EXPECT_STREQ(ZeXGetErrorText(0xC0B01012u), kDefault);
  // Asked directly, the database function gives the default for a code of the other facility,
  // although ZeXGetErrorText has a text for it.
  EXPECT_STREQ(getDbErrorText(0xC0800001u), kDefault);
  EXPECT_STREQ(_getNCTXErrorText(0xC0800007u), "В контейнере отсутсвуют данные ");
  TCString name, caption;
  ASSERT_TRUE(ZRTL_GetFacilityInfo(0xC0800001u, &name, &caption));
  EXPECT_EQ(name.str(), "ZeX");
  EXPECT_EQ(caption.str(), "Ядро Х.509");
  // The same two strings are passed again, so this call has to replace the old name and not append
  // to it.
  ASSERT_TRUE(ZRTL_GetFacilityInfo(0xC0B01001u, &name, &caption));
  EXPECT_EQ(name.str(), "DB");
}

TEST(StatusTexts, EachFunctionKeepsItsTextWhileTheOtherIsAsked) {
  // A caller holding one function's text may ask the other; the first text stays.
  const char* wrong = ZeX_GetTextByCode(0xC0800018u);
  // The first text is read only after this call, so a buffer shared by the two functions would
  // already hold the second text and fail the next check.
  const char* bad = ZeXGetErrorText(0xC080001Du);
  EXPECT_STREQ(wrong, "Неверный пароль шифрования данных");
  EXPECT_STREQ(bad, "Неверный дескриптор объекта");
  // This goes to the function that gave the first text, and that text is not compared again: the
  // test promises that a text outlives a call to the other function, not a call to the same one.
  const char* again = ZeX_GetTextByCode(0xC0800005u);
  EXPECT_STREQ(bad, "Неверный дескриптор объекта");
  EXPECT_STREQ(again, "Отсутствует один из требуемых параметров");
}

// Three cases are told apart in facility 0C: numbers with their own text (303, 305), other answers
// of the module, which share one text, and a number such as 30A, which gets the error default. The
// shared text must therefore not become the answer for the whole facility.
TEST(StatusTexts, TokenStatusesHaveTheirOwnFacility) {
  EXPECT_STREQ(ZeXGetErrorText(0xC0C00303u), "На носителе отсутствует контейнер ключей");
  EXPECT_STREQ(ZeXGetErrorText(0xC0C00305u), "Носитель не поддерживает требуемый механизм");
  // Any other answer of the module, whatever its value.
  EXPECT_STREQ(ZeXGetErrorText(0xC0C400A0u), "Ошибка модуля PKCS#11 носителя");
  EXPECT_STREQ(getP11ErrorText(0xC0C0030Au), "Неопределенный код ошибки");
  TCString name, caption;
  ASSERT_TRUE(ZRTL_GetFacilityInfo(0xC0C00301u, &name, &caption));
  EXPECT_EQ(name.str(), "P11");
}

// The log hook below is a lambda without captures, so it stores its lines here. The test expects
// exactly two, so the vector has to be empty when it starts. Each text is copied into a
// std::string and stays readable after the hook returns.
std::vector<std::pair<uint32_t, std::string>> gLines;

TEST(OpenSSLErrors, LastErrorIsLoggedUnderItsFacility) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_X509, X509_R_UNSUPPORTED_ALGORITHM);
  const unsigned long err = ERR_peek_last_error();
  // The previous hook is kept and put back before the ASSERT below, which leaves the test at once
  // on failure. The checks in between are EXPECT, so they cannot skip the restore.
  QV_HLogOutFunc previous = csSetQV_HLogOutFunc([](ZLogLevel, uint32_t status, const char* text) {
    gLines.emplace_back(status, text);
  });
  EXPECT_EQ(osslLogLastError(nullptr), err);
  EXPECT_EQ(osslLogLastError("Чтение ключа"), err);
  csSetQV_HLogOutFunc(previous);
  EXPECT_EQ(ERR_peek_last_error(), err) << "the error stays queued";
  // With 0 the text comes from the last queued error, so this has to run before the queue is
  // cleared. The full wording belongs to OpenSSL, so only the reason is searched for, and the
  // whole text is reused to build the expected lines.
  const std::string sslText = osslErrorText(0).str();
  EXPECT_NE(sslText.find("unsupported algorithm"), std::string::npos) << sslText;
  ASSERT_EQ(gLines.size(), 2u);
  // The mask keeps the low 20 bits, which hold OpenSSL's reason number, and drops the library
  // number above them; facility 07 goes in front. A reason of 0x6F would give 0xC070006F.
  EXPECT_EQ(gLines[0].first, 0xC0700000u | (err & 0xFFFFF));
  EXPECT_EQ(gLines[0].second, "OpenSSL: " + sslText);
  EXPECT_EQ(gLines[1].second, "Чтение ключа. OpenSSL: " + sslText);
  ERR_clear_error();
}

}  // namespace
