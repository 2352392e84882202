/*
 * Turns status codes into readable text and passes messages to a display hook. Libraries register
 * a text function for their facility field, and a lookup masks the status down to that field, asks
 * the function, then falls back to system error texts and at last to the bare number. Registry and
 * hook each have their own mutex, held just long enough to copy what is needed, so callbacks run
 * unlocked.
 */
#include "zelrtl2/messages.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "zelrtl2/translate.h"

namespace {

struct Facility {
  ZRTL_TextFunc func;
  std::string name;
  std::string caption;
};

struct Registry {
  // Guards the map. Entries are found by the facility field alone, so the other bits of a status
  // do not affect the lookup.
  std::mutex m;
  std::map<uint32_t, Facility> facilities;
};

Registry& registry() {
  static auto* r = new Registry;  // outlives every library's static destructors
  return *r;
}

// Returns null for a number without a text here, which lets the caller fall back to the numbered
// form.
const char* osErrorText(int err) {
  switch (err) {
    case EPERM: return "Операция не позволена";
    case ENOENT: return "Нет такого файла или каталога";
    case EIO: return "Ошибка ввода-вывода";
    case ENOEXEC: return "Ошибка формата выполняемого файла";
    case ENOMEM: return "Недостаточно памяти";
    case EACCES: return "Отказано в доступе";
    case EBUSY: return "Устройство или ресурс занято";
    case EEXIST: return "Файл уже существует";
    case EXDEV: return "Недопустимая ссылка между устройствами";
    case ENOTDIR: return "Это не каталог";
    case EISDIR: return "Это каталог";
    case EINVAL: return "Недопустимый аргумент";
    case EMFILE: return "Слишком много открытых файлов";
    case ETXTBSY: return "Текстовый файл занят";
    case ENOSPC: return "На устройстве не осталось свободного места";
    case EROFS: return "Файловая система доступна только для чтения";
    case ENAMETOOLONG: return "Слишком длинное имя файла";
    case ENOTEMPTY: return "Каталог не пуст";
    case ELOOP: return "Слишком много уровней символьных ссылок";
    case EDQUOT: return "Превышена дисковая квота";
    case ETIMEDOUT: return "Время ожидания соединения истекло";
    case ECONNREFUSED: return "Соединение отвергнуто";
    default: return nullptr;
  }
}

}  // namespace

bool ZRTL_AddFacilityMessages(uint32_t field, ZRTL_TextFunc func, const char* name, const char* caption) {
  // A field must be non-zero and lie wholly inside the facility mask. Stray bits would make a key
  // that no masked status could ever match.
  if (!func || field == 0 || (field & ~ZRTL_FACILITY_MASK) != 0) return false;
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  // Registering a field again replaces the earlier entry. Null strings are stored as empty ones,
  // because std::string cannot be built from null.
  r.facilities[field] = Facility{func, name ? name : "", caption ? caption : ""};
  return true;
}

bool ZRTL_RemoveFacilityMessages(uint32_t field) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  return r.facilities.erase(field) > 0;
}

// Either output may be null when it is not wanted, and both are left untouched if the facility is
// unknown.
bool ZRTL_GetFacilityInfo(uint32_t status, TCString* name, TCString* caption) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  const auto it = r.facilities.find(status & ZRTL_FACILITY_MASK);
  if (it == r.facilities.end()) return false;
  if (name) *name = it->second.name.c_str();
  if (caption) *caption = it->second.caption.c_str();
  return true;
}

TCString ZRTL_GetTextMessage(uint32_t status) {
  if (status == 0) return TCString(zmrTranslateString("OK"));
  ZRTL_TextFunc func = nullptr;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    const auto it = r.facilities.find(status & ZRTL_FACILITY_MASK);
    // The pointer is copied out, so removing the facility now does not stop a call already on its
    // way. A library must therefore keep its function loaded until such calls have ended.
    if (it != r.facilities.end()) func = it->second.func;
  }
  // The facility's function runs unlocked: it may ask for other texts.
  if (func) {
    // A null answer means the facility does not know this status, and the search goes on below.
    if (const char* text = func(status)) return TCString(zmrTranslateString(text));
  }
  if ((status & ZRTL_FACILITY_MASK) == ZRTL_FACILITY_OS) {
    // The C library speaks its own locale's language, not the program's: the usual errors
    // have texts of their own that the translation takes, any other one is named by number.
    const int err = static_cast<int>(status & 0xFFFFF);
    if (const char* text = osErrorText(err)) return TCString(zmrTranslateString(text));
    return TCString::format(zmrTranslateString("Системная ошибка %d"), err);
  }
  return TCString::format("Status 0x%08X", status);
}

namespace {
// The function and its user pointer are set and read under one lock, so a call cannot pair a new
// function with an old pointer.
struct MessageHook {
  std::mutex m;
  ZShowMessageFunc func = nullptr;
  void* user = nullptr;
};
MessageHook& messageHook() {
  static auto* h = new MessageHook;
  return *h;
}
}  // namespace

void zelSetShowMessageFunc(ZShowMessageFunc func, void* user) {
  auto& h = messageHook();
  std::lock_guard<std::mutex> g(h.m);
  h.func = func;
  h.user = user;
}

ZShowMessageFunc zelGetShowMessageFunc() {
  auto& h = messageHook();
  std::lock_guard<std::mutex> g(h.m);
  return h.func;
}

int zelShowMessage(const char* text, bool isError) {
  ZShowMessageFunc func;
  void* user;
  {
    auto& h = messageHook();
    std::lock_guard<std::mutex> g(h.m);
    func = h.func;
    user = h.user;
  }
  // With no hook set, the result is the cancelled answer, so callers never take silence for
  // consent. A null text reaches the hook as an empty string.
  return func ? func(user, text ? text : "", isError) : ZRTL_MSG_CANCELLED;
}
