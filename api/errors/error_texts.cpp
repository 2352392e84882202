// Status texts of the key-container facility (0x08), of the registration
// database (0x0B) and of the token storage library (0x0C), and the texts of
// OpenSSL errors.
#include "zex/error_texts.h"

#include <openssl/err.h>

#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"
#include "zex/status.h"

namespace {

// One row of a status table. The text points at a string literal, so a pointer handed out by the
// lookups stays valid for the whole run and must not be freed.
struct CodeText {
  // The whole 32-bit status, severity bits included. The same low number under another severity is
  // a separate row: 0x40800001 reports a stored certificate, 0xC0800001 a failed memory
  // allocation.
  uint32_t code;
  const char* text;
};

// Stands in for an error code without a row, so that a lookup has a text to return instead of
// null.
constexpr const char* kUnknownCode = "Неопределенный код ошибки";
// An information or warning code is no error: its default text does not call it one.
constexpr const char* kUnknownNotice = "Неопределенный код состояния";

// Sorted by code. Information and warning codes have texts of their own too:
// they reach callers as results and as log codes.
constexpr CodeText kZexTexts[] = {
    {0x40800001, "Сертификат успешно записан в контейнер"},
    {0x40800002, "Сертификат удален из контейнера или обновлен кэш СОС"},
    {0x40800003, "Запрос на сертификат успешно сохранен в контейнере"},
    {0x40800004, "Запрос на сертификат успешно удален из контейнера"},
    {0x40800005, "Введены в действие очередные ключи"},
    {0x4080001B, "Сгенерирован очередной ключ"},
    {0x4080001C, "Запрос на сертификат очередных ключей успешно сохранен в базу данных"},
    {0x40800020, "Дата действия сертификата ограничена датой действия сертификата издателя"},
    {0x80800001, "Используемые ключи являются стартовыми"},
    {0x80800002, "Используемые ключи в ближайщее время окончат действие"},
    {0x80800003, "Текущая операция пропущена"},
    {0x80800004, "В базе данных не найден сертификат ни для одного запроса контейнера"},
    {0x80800005, "В шаблоне нет описания параметров профиля, используется встроенное описание"},
    {0xC0800001, "Ошибка выделения памяти"},
    {0xC0800002, "Ошибка чтения данных"},
    {0xC0800003, "Ошибка записи данных"},
    {0xC0800004, "Неверный идентификатор именованной кривой"},
    {0xC0800005, "Отсутствует один из требуемых параметров"},
    {0xC0800006, "Недостаточный размер буфера для выполнения требуемой операции"},
    {0xC0800007, "В контейнере отсутсвуют данные "},
    {0xC0800008, "Ошибка зашифрования данных"},
    {0xC0800009, "Ошибка расшифрования данных"},
    {0xC080000A, "Неверный ключ шифрования данных"},
    {0xC080000C, "Ошибка кодирования ASN1-объекта"},
    {0xC080000D, "Ошибка декодирования ASN1-объекта"},
    {0xC080000E, "Нарушена целостность данных"},
    {0xC080000F, "Функция не поддерживается"},
    {0xC0800010, "Ошибка генерации ключа"},
    {0xC0800011, "Неверный тип объекта"},
    {0xC0800012, "Ошибка вычисления хеш-функции"},
    {0xC0800013, "Ошибка открытия файла"},
    {0xC0800014, "Неверная стуктура данных"},
    {0xC0800015, "Отсутствует необходимый ключ(пароль) шифрования"},
    {0xC0800016, "Очередной ключ уже сгенериован"},
    {0xC0800017, "Неподдерживаемый алгоритм"},
    {0xC0800018, "Неверный пароль шифрования данных"},
    {0xC0800019, "Требуемый ключ отсутсвует в контейнере"},
    {0xC080001A, "Введен неверный пароль шифрования"},
    {0xC080001B, "Ошибка инициализации криптографической подсистемы"},
    {0xC080001C, "Ошибка выполнения криптопреобразования"},
    // Containers, parameter templates and database connections share the status.
    {0xC080001D, "Неверный дескриптор объекта"},
    {0xC080001E, "Данные контейнера зашифрованы"},
    {0xC080001F, "Используемые ключи окончили свое действие"},
    {0xC0800020, "Ошибка выработки ЭП объекта"},
    {0xC0800021, "Ошибка проверки ЭП объекта"},
    {0xC0800022, "Секретный ключ не может быть использован для данной операции"},
    {0xC0800023, "Недостаточно полномочий сертификата для выполнения данной операции"},
    {0xC0800024, "Операция отменена"},
    {0xC0800025, "Объект не инициализирован"},
    {0xC0800026, "Ошибка выполения операции"},
    {0xC0800027, "В контейнере отсутствует личный ключ Д-Х"},
    {0xC0800028, "В контейнере отсутствует ДКЕ шифрования"},
    {0xC0800029, "В сертификате отсутствуют параметры шифрования"},
    {0xC080002A, "Сертификат не найден"},
    {0xC080002B, "Не найден сертификат издателя"},
    {0xC080002C, "Сертификат имеет недопустимый к использованию статус"},
    {0xC080002D, "Сертификат издателя имеет недопустимый к использованию статус"},
    {0xC080002E, "Неизвестный удостоверитель объекта"},
    {0xC080002F, "Неизвестный владелец"},
    {0xC0800030, "Неизвестный корневой сертификат"},
    {0xC0800031, "Цепочка сертификатов разорвана"},
    {0xC0800032, "Ошибка загрузки объекта"},
    {0xC0800033, "Ошибка сохранения объекта"},
    {0xC080003C, "Ошибка открытия устройства"},
    {0xC080003D, "Ошибка захвата устройства"},
    {0xC080003F, "Неверный PIN-код"},
    {0xC0800040, "Доступ запрещен"},
    {0xC0800041, "Неподдерживаемый тип устройства"},
    {0xC0800042, "Для выполнения требуемой операции необходимо ввести PIN-код"},
    {0xC0800043, "Неверный размер объекта"},
    {0xC0800044, "Ошибка загрузки динамически подключаемого модуля"},
    {0xC0800045, "В загруженном модуле отсутствуют требуемые функции"},
    {0xC0800046, "Неверно задано значение профиля ключей"},
    {0xC0800047, "Отсутствует СОС для указанного издателя"},
    {0xC0800048, "Ошибка удаления объекта"},
    {0xC0800049, "Ошибка разбора данных"},
    {0xC080004A, "Неизвестный тип устройства"},
    {0xC080004B, "Переданные параметры не совместимы"},
    {0xC080004C, "Подобный объект уже существует"},
    {0xC080004D, "СОС указанного издателя утратил актуальность"},
    {0xC080004E, "Сертификат удостоверителя утратил актуальность"},
    {0xC080004F, "Сертификат издателя утратил актуальность"},
    {0xC0800050, "Неверный формат шаблона"},
    {0xC0800051, "Ошибка записи в журнал"},
    {0xC0800052, "Отсутствует соответствующая ЭП"},
    {0xC0800053, "Требуемый личный ключ отсутствует в контейнере"},
    {0xC0800054, "Ошибка загрузки криптопровайдера 'ZeEngine.so'"},
    {0xC0800055, "Контейнер изменен другой программой после его загрузки"},
};

// Every row here is an error (0xC0...). An information or warning code of this facility therefore
// finds no row and gets the fallback text for notices.
constexpr CodeText kDbTexts[] = {
    {0xC0B01001, "База данных не инициализирована"},
    {0xC0B01002, "Ошибка подключения к базе данных"},
    {0xC0B01003, "Ошибка отключения от базы данных"},
    {0xC0B01004, "Требуемый объект отсутствует в базе данных"},
    {0xC0B01005, "Ошибка выполнения выражения"},
    {0xC0B01006, "Таблица не существует"},
    {0xC0B01007, "Поле не существует"},
    {0xC0B01008, "Несоответствие типов (поля и параметра)"},
    {0xC0B01009, "Нарушение первичного или уникального ключа"},
    {0xC0B0100A, "Передан непроинициализированный указатель"},
    {0xC0B0100B, "Недостаточный размер буфера для размещения данных"},
    {0xC0B0100C, "Неверные логин/пароль доступа к базе данных"},
    {0xC0B0100D, "Внутренняя ошибка интерфейса к базе данных. Возможен обрыв соединения"},
    {0xC0B0100E, "Конфликт обновления данных"},
    {0xC0B0100F, "Ошибка контроля данных"},
    {0xC0B01010, "Ошибка установки значения поля"},
    {0xC0B01011, "Отсутствуют требуемые параметры конфигурации"},
};

// The token storage library's own statuses (facility 0x0C).
constexpr uint32_t kP11Facility = 0x0C;
// The low words start at 0x0301 under the prefix 0xC0C0. Answers passed on from the PKCS#11 module
// have the prefix 0xC0C4, so a new row with 0xC0C0 cannot clash with them, while a row with 0xC0C4
// would never be reached.
constexpr CodeText kP11Texts[] = {
    {0xC0C00301, "Модуль PKCS#11 не загружен"},
    {0xC0C00302, "Носитель ключей не подключен"},
    {0xC0C00303, "На носителе отсутствует контейнер ключей"},
    {0xC0C00304, "Пароль доступа к носителю заблокирован"},
    {0xC0C00305, "Носитель не поддерживает требуемый механизм"},
    {0xC0C00306, "На носителе отсутствует объект с требуемым идентификатором"},
    {0xC0C00307, "Носитель не открыт"},
    {0xC0C00308, "Подключено несколько носителей ключей"},
    {0xC0C00309, "Объект носителя превышает отведенный размер"},
};

// Takes the table by reference to an array, so its length is deduced and cannot get out of step
// when rows are added; a plain pointer would not compile. The result is never null.
template <size_t N>
const char* lookup(const CodeText (&table)[N], uint32_t code) {
  // A plain scan from the top: the order of the rows does not affect the result, except that of
  // two rows with the same code the first would win.
  for (const CodeText& row : table)
    if (row.code == code) return row.text;
  // The top two bits hold the severity, and errors have both set, so one unsigned comparison tells
  // them apart. 0xC080000B, a gap in the first table, gives the error text; 0x40800099 gives the
  // notice text, and so does 0.
  return code < 0xC0000000u ? kUnknownNotice : kUnknownCode;
}

}  // namespace

extern "C" {

// Returns the untranslated table text. The facility is not checked first: a code of another
// facility simply finds no row and gets a fallback.
const char* getNCTXErrorText(uint32_t code) { return lookup(kZexTexts, code); }
const char* _getNCTXErrorText(uint32_t code) { return getNCTXErrorText(code); }
const char* getDbErrorText(uint32_t code) { return lookup(kDbTexts, code); }
const char* getP11ErrorText(uint32_t code) {
  // Other answers of the PKCS#11 module carry its return value in the low 16 bits.
  if ((code & 0xFFFF0000u) == 0xC0C40000u) return "Ошибка модуля PKCS#11 носителя";
  // Only codes outside 0xC0C4xxxx get here. 0xC0C00302 finds its row, while 0xC0C40005 has already
  // been answered with the common text above.
  return lookup(kP11Texts, code);
}

// Hands the three lookups to the message system as callbacks. The facility names are translated
// during this call, so the language should be set before it.
void registerErrorFacilities() {
  // The rows hold complete status values, so the callback has to be given the complete code; a low
  // word such as 0x0001 alone would match nothing.
  ZRTL_AddFacilityMessages(zexFacilityField(ZEX_FACILITY_ZEX), getNCTXErrorText, "ZeX",
                           zmrTranslateString("Ядро Х.509"));
  ZRTL_AddFacilityMessages(zexFacilityField(ZEX_FACILITY_DB), getDbErrorText, "DB",
                           zmrTranslateString("База данных"));
  ZRTL_AddFacilityMessages(zexFacilityField(kP11Facility), getP11ErrorText, "P11",
                           zmrTranslateString("Носители PKCS#11"));
}

// Each function keeps its own text per thread: a caller holding the text of one
// may ask the other (or the log may) without losing it.
const char* ZeXGetErrorText(uint32_t code) {
  // Keeps the characters alive after the return. The pointer is good until this function is called
  // again on the same thread or the thread ends, so a caller that needs two texts at once must
  // copy the first.
  thread_local TCString text;
  text = ZRTL_GetTextMessage(code);
  return text.c_str();
}
// Shares the buffer of the function it calls: a call through either name replaces the text
// obtained through the other.
const char* _ZeXGetErrorText(uint32_t code) { return ZeXGetErrorText(code); }
const char* ZeX_GetTextByCode(uint32_t code) {
  thread_local TCString text;
  text = ZRTL_GetTextMessage(code);
  return text.c_str();
}
// Shares its buffer with ZeX_GetTextByCode in the same way, but not with the ZeXGetErrorText pair.
const char* _ZeX_GetTextByCode(uint32_t code) { return ZeX_GetTextByCode(code); }

// Logs the newest OpenSSL error and returns the raw OpenSSL code, not the status that goes to the
// log. OpenSSL keeps its errors per thread, so call this on the thread where the operation failed,
// before further OpenSSL calls can add errors.
unsigned long osslLogLastError(const char* text) {
  // Peeking leaves the error in the queue for the caller to examine. Nothing is cleared here, so a
  // second call logs the same error again. With an empty queue the value is 0, and a line is still
  // logged.
  const unsigned long error = ERR_peek_last_error();
  const TCString sslText = osslErrorText(error);
  // Without a caller's text the prefix is left out, since a null pointer must not reach %s. The
  // text is passed as an argument, not as the format, so percent signs in it are printed as they
  // stand.
  if (text)
    QV_HLogFmtText(zexOpenSSLStatus(error), "%s. OpenSSL: %s", text, sslText.c_str());
  else
    QV_HLogFmtText(zexOpenSSLStatus(error), "OpenSSL: %s", sslText.c_str());
  return error;
}
unsigned long _osslLogLastError(const char* text) { return osslLogLastError(text); }

}  // extern "C"

// Zero asks for the newest error of the current thread, so a caller can get the text without
// fetching the code first. If there is none, the text is OpenSSL's own wording for code 0.
TCString osslErrorText(unsigned long error) {
  if (error == 0) error = ERR_peek_last_error();
  // ERR_error_string_n cuts a longer text to this size and still ends it with a zero byte. A local
  // buffer also avoids the static one that ERR_error_string uses when given null, which threads
  // would share.
  char buf[512];
  ERR_error_string_n(error, buf, sizeof buf);
  return TCString(buf);
}
