#include "zelrtl2/messages.h"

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
  std::mutex m;
  std::map<uint32_t, Facility> facilities;
};

Registry& registry() {
  static auto* r = new Registry;  // outlives every library's static destructors
  return *r;
}

}  // namespace

bool ZRTL_AddFacilityMessages(uint32_t field, ZRTL_TextFunc func, const char* name, const char* caption) {
  if (!func || field == 0 || (field & ~ZRTL_FACILITY_MASK) != 0) return false;
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  r.facilities[field] = Facility{func, name ? name : "", caption ? caption : ""};
  return true;
}

bool ZRTL_RemoveFacilityMessages(uint32_t field) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  return r.facilities.erase(field) > 0;
}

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
    if (it != r.facilities.end()) func = it->second.func;
  }
  // The facility's function runs unlocked: it may ask for other texts.
  if (func) {
    if (const char* text = func(status)) return TCString(zmrTranslateString(text));
  }
  if ((status & ZRTL_FACILITY_MASK) == ZRTL_FACILITY_OS) {
    char buf[256];
    const int err = static_cast<int>(status & 0xFFFFF);
    return TCString(strerror_r(err, buf, sizeof buf));
  }
  return TCString::format("Status 0x%08X", status);
}

namespace {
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
  return func ? func(user, text ? text : "", isError) : ZRTL_MSG_CANCELLED;
}
