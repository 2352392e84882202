// Texts of status words and flag bits.
#include "zex/ZeX509Routines.h"

#include <cstdint>

#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"

namespace {

struct CodeText {
  int code;
  const char* text;
};

// One row per flag bit; 0x800 has an empty text of its own.
constexpr CodeText kFlagTexts[] = {
    {0x1, "Издание сертификатов"},
    {0x2, "Удостоверение заявок"},
    {0x4, "Генерация ключей"},
    {0x8, "Стартовый"},
    {0x10, "Локальный администратор"},
    {0x20, "Выдача меток времени"},
    {0x40, "Квалифицированный"},
    {0x80, "Удостоверение заявок на отмену"},
    {0x100, "Опубликован в LDAP"},
    {0x200, "Печать"},
    {0x400, "Корневой"},
    {0x800, ""},
    {0x1000, "Простой сертификат"},
    {0x2000, "Издание стартовых сертификатов"},
    {0x4000, "Издание СОС"},
    {0x8000, "Сохранен на ЗН"},
    {0x10000, "Согласование ключей"},
    {0x20000, "ЭП"},
    {0x40000, "Сгенерировать ключи связи"},
    {0x80000, "Просрочен ключ удостоверителя"},
    {0x100000, "Сгенерирован досрочно"},
    {0x200000, "Служба OCSP"},
    {0x400000, "Служба CMP"},
    {0x800000, "Клиент VPN"},
    {0x4000000, "Сгенерирован на ЗН"},
    {0x8000000, "Сервер VPN"},
    {0x20000000, "Непубличный"},
};

constexpr CodeText kStatusTexts[] = {
    {0x1001, "Сгенерирован"},
    {0x1002, "Отправлен на сертификацию"},
    {0x1003, "Принят ЦСК"},
    {0x1004, "Удостоверен"},
    {0x1005, "Принят на регистрацию"},
    {0x1006, "Удовлетворен"},
    {0x1007, "Отклонён"},
    {0x1008, "Опубликован"},
    {0x1009, "Принят к обработке"},
    {0x100A, "Требуется вмешательство администртора"},
    {0x2001, "Сертифицирован"},
    {0x2002, "Действует"},
    {0x2004, "Блокирован"},
    {0x2005, "Отозван"},
    {0x2006, "Окончил действие"},
    {0x2007, "Заменен"},
    {0x2008, "Стартовый"},
};

}  // namespace

const char* getFlagText(int flag) {
  for (const auto& row : kFlagTexts)
    if (row.code == flag) return row.text[0] ? zmrTranslateString(row.text) : row.text;
  return nullptr;
}

TCString getFlagsDescriprion(int flags) {
  TCString out;
  for (uint32_t bit = 1; bit != 0 && bit <= 0x20000000u; bit <<= 1) {
    if ((static_cast<uint32_t>(flags) & bit) == 0) continue;
    const char* text = getFlagText(static_cast<int>(bit));
    if (text == nullptr) continue;
    out += text;
    out += ",";
  }
  if (!out.isEmpty()) out.resize(out.size() - 1);
  return out;
}

TCString getXStatusText(int code) {
  if ((static_cast<uint32_t>(code) & 0xC0000000u) == 0xC0000000u)
    return ZRTL_GetTextMessage(static_cast<uint32_t>(code));
  int plain = code & ~0x100;
  for (const auto& row : kStatusTexts)
    if (row.code == plain) return zmrTranslateString(row.text);
  return zmrTranslateString("Неизвестный статус");
}

TCString getXStatusText_lwr(int code) { return getXStatusText(code).lower(); }
