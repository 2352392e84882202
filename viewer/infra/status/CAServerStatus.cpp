/*
 * Turns a 32-bit status code into a translated text by a binary search in a constant table, whose
 * order is checked while compiling. A code without a row gets one common "unknown" text, so a
 * lookup does not fail. Registration hands the same lookup function to the runtime library's
 * message registry under two facility fields, and the registry then answers from this table too.
 * The lookup keeps no state of its own between calls.
 */
#include "status/CAServerStatus.h"

#include <algorithm>
#include <iterator>

#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"

namespace {

// The text is kept untranslated and goes through translation at lookup, which lets the whole table
// be a compile-time constant.
struct StatusText {
  uint32_t status;
  const char* text;
};

// Sorted by code, so that a lookup is one binary search.
constexpr StatusText kTexts[] = {
    {0x80900001u, "СОС не содержит информации об отозванных сертификатах"},
    {0x80900006u, "Отсутствует сертификат издателя"},
    {0xC0900001u, "Недопустимое количество администраторов"},
    {0xC0900002u, "Недопустимая комбинация ключей администраторов"},
    {0xC0900007u, "Принимаемый объект уже зарегистрирован в базе данных"},
    {0xC0900008u, "Неподдерживаемый тип объекта"},
    {0xC0900009u, "В сертификате получателя отсутствует адрес эл. почты"},
    {0xC090000Cu, "Информация об объекте отсутствует в БД"},
    {0xC090000Du, "Неоднозначность: найдено более одного объектов, соответствующих заданному критеритю"},
    {0xC090000Eu, "Не совместимые причины отзыва"},
    {0xC090000Fu, "Отрытый ключ в регистрируемом сертификате не является уникальным"},
    {0xC0900010u, "Неподдерживаемый тип сообщения Zelmar-X.509"},
    {0xC0900011u, "Вырабатываемый сертификат имеет неуникальные атрибуты"},
    {0xC0900018u, "База данных занята"},
    {0xC0900019u, "Запрос на сертификат отклонен"},
    {0xC090001Au, "Не удалось получить доступ к разделяемым данным"},
    {0xC090001Bu, "Ошибка модификации первичной базы данных. Обслуживание будет остановлено."},
    {0xC090001Cu, "Ошибка модификации вторичной базы данных"},
    {0xC090001Fu, "Объект не найден"},
    {0xC0900020u, "Недопустимые полномочия сертификата"},
    {0xC0900021u, "Параметр задан неверно"},
    {0xC09000C9u, "Ошибка приема эл.почты"},
    {0xC09000CAu, "Ошибка передачи эл.почты"},
    {0xC09000CBu, "Ошибка выполения операций приема-передачи эл.почты "},
    {0xC09000CCu, "Ошибка подключения к POP3-серверу"},
    {0xC09000CDu, "Ошибка подключения к SMTP-серверу"},
    {0xC09000CEu, "Почтовый ящик заблокировн другой программой"},
    {0xC09000CFu, "Ошибка подключения к брокеру сообщений RabbitMQ"},
    {caHttpStatus(400), "Неверный запрос"},
    {caHttpStatus(401), "Неавторизованный запрос"},
    {caHttpStatus(402), "Необходима оплата за запрос"},
    {caHttpStatus(403), "Доступ к ресурсу запрещен"},
    {caHttpStatus(404), "Ресурс не найден"},
    {caHttpStatus(405), "Недопустимый метод"},
    {caHttpStatus(406), "Неприемлемый запрос"},
    {caHttpStatus(407), "Требуется идентификация прокси, файервола"},
    {caHttpStatus(408), "Время запроса истекло"},
    {caHttpStatus(409), "Конфликт запроса на сервере"},
    {caHttpStatus(410), "Ресурс недоступен"},
    {caHttpStatus(411), "Необходимо указать длину"},
    {caHttpStatus(412), "Сбой при обработке предварительного условия"},
    {caHttpStatus(413), "Тело запроса превышает допустимый размер"},
    {caHttpStatus(414), "Недопустимая длина URI запроса"},
    {caHttpStatus(415), "Неподдерживаемый MIME-тип"},
    {caHttpStatus(416), "Диапазон не может быть обработан"},
    {caHttpStatus(417), "Сбой при ожидании"},
    {caHttpStatus(422), "Необрабатываемый элемент"},
    {caHttpStatus(423), "Требуемый ресурс сервера заблокирован"},
    {caHttpStatus(424), "Неверная зависимость"},
    {caHttpStatus(426), "Требуется обновление клиента"},
    {caHttpStatus(500), "Внутренняя ошибка сервера"},
    {caHttpStatus(501), "Метод не поддерживается"},
    {caHttpStatus(502), "Ошибка шлюза"},
    {caHttpStatus(503), "Служба недоступна"},
    {caHttpStatus(504), "Время прохождения через межсетевой шлюз истекло"},
    {caHttpStatus(505), "Версия НТТР не поддерживается"},
    {caHttpStatus(507), "Недостаточно места"},
    {caHttpStatus(510), "Отсутствуют расширения"},
    // Two codes of the table lie outside the facility's usual error range.
    {0xC890001Du, "Ошибка издания СОС"},
    {0xC890001Eu, "В процессе работы ЦСК возникла критическая ошибка, приведшая к остановке работы"},
};

// Each code must be strictly greater than the one before, so a duplicate fails as well as a
// misplaced row. The codes compare as unsigned numbers: the 0x809... rows come before the 0xC09...
// rows, and HTTP 400, which becomes 0xC0900258, follows 0xC09000CF.
constexpr bool sortedByCode() {
  for (size_t i = 1; i < std::size(kTexts); ++i)
    if (kTexts[i - 1].status >= kTexts[i].status) return false;
  return true;
}
// A misplaced row stops the build; without this check the binary search could silently miss codes
// that are in the table.
static_assert(sortedByCode(), "the status table must stay sorted by code");

}  // namespace

const char* caServerStatusText(uint32_t status) {
  const auto* end = std::end(kTexts);
  // This finds the first row whose code is not below the status, which need not be an exact match:
  // 0x80900002 has no row and lands on 0x80900006.
  const auto* it = std::lower_bound(std::begin(kTexts), end, status,
                                    [](const StatusText& row, uint32_t code) { return row.status < code; });
  // The end test must come first, since a code above the last row, such as 0xC8900020, leaves
  // nothing to read. The equality test then turns a landing on a neighbouring row into the unknown
  // text.
  const char* text = (it != end && it->status == status) ? it->text : "Неизвестный код";
  return zmrTranslateString(text);
}

// Call this before asking the registry for texts of these statuses; direct calls of
// caServerStatusText do not need it.
void registerCAServerMessages() {
  // The facility number starts at bit 20, so 0x09 gives 0x00900000, the part shared by 0x80900001
  // and 0xC0900001. With bit 27 set as well the field reads 0x89, or 0x08900000, as in 0xC890001D.
  ZRTL_AddFacilityMessages(0x09u << 20, caServerStatusText, "CA", "Сервер");
  // The server's two critical codes carry bit 27 over the facility number, so the registry
  // files them under a field of their own; the same texts answer there.
  ZRTL_AddFacilityMessages(0x89u << 20, caServerStatusText, "CA", "Сервер");
}
