#pragma once
// The built-in password prompts of the device layer. The Qt dialogs live in a
// plug-in beside the API library, loaded only when a Qt application runs in the
// process, so that the library itself links no GUI toolkit; the terminal prompt
// is the library's own. Both show the same texts, kept here.
#include <cstddef>
#include <string>

#include "zelrtl2/translate.h"

// The plug-in's file, looked for in the API library's own folder.
#define ZEX_PASSDLG_MODULE "ZeXPassDlg.so"
#define ZEX_PASSDLG_GET_ENTRY "zexPassDlgGet"
#define ZEX_PASSDLG_MAKE_ENTRY "zexPassDlgMake"

// Answers of the plug-in's entries.
enum : int {
  ZEX_PASSDLG_NO_APP = -1,  // no Qt application to show a dialog in (or not its thread)
  ZEX_PASSDLG_CANCELLED = 0,
  ZEX_PASSDLG_OK = 1,
};

extern "C" {
// The medium-access dialog: the typed password into buffer, at most size - 1 bytes.
typedef int (*ZeXPassDlgGetFunc)(char* buffer, unsigned size);
// The new-password dialog, shown again while the password fails the quality test.
typedef int (*ZeXPassDlgMakeFunc)(char* buffer, unsigned size);
}

// The texts of one language of the prompts.
struct ZeXPassDlgTexts {
  const char* accessCaption;
  const char* accessLabel;
  const char* newCaption;
  const char* newLabel;
  const char* confirmLabel;
  const char* okButton;
  const char* cancelButton;
  const char* mismatch;  // the terminal's answer to a confirmation that differs
};

// Language 2 (Ukrainian) has texts of its own; every other language gets those
// of the design language.
inline const ZeXPassDlgTexts& zexPassDlgTexts(int language) {
  static const ZeXPassDlgTexts russian = {
      "Доступ к носителю ключей", "Введите пароль доступа к носителю",
      "Задание нового пароля",    "Введите новый пароль",
      "Подтвердите новый пароль ", "Принять",
      "Отменить",                 "Пароли не совпадают",
  };
  static const ZeXPassDlgTexts ukrainian = {
      "Доступ до носія ключів", "Введіть пароль доступу до носія",
      "Завдання нового пароля", "Введіть новий пароль ключів",
      "Підтвердіть новий пароль", "Прийняти",
      "Відмінити",              "Паролі не збігаються",
  };
  return language == 2 ? ukrainian : russian;
}

// The quality box shown when a new password fails the test (translated on use).
#define ZEX_PASSDLG_QUALITY_CAPTION "Контроль пароля"
#define ZEX_PASSDLG_QUALITY_TEXT "Введенный Вами пароль не соответствует текущим требованиям качества!"

// The answer to a password whose UTF-8 form does not fit the caller's buffer: it
// is refused and asked again, never cut (a cut one is a password nobody typed).
#define ZEX_PASSDLG_ROOM_TEXT "Пароль не помещается в %s байт (буква кириллицы занимает два байта)!"

// Whether the password's bytes and the terminating zero fit a buffer of size bytes.
inline bool zexPasswordFits(size_t length, unsigned size) { return length < size; }

// The room text, translated, with the number of bytes the buffer holds.
inline std::string zexPassDlgRoomText(unsigned size) {
  std::string text = zmrTranslateString(ZEX_PASSDLG_ROOM_TEXT);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(size > 0 ? size - 1 : 0));
  return text;
}
