#include "zex/ZeXHandles.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Entry {
  void* object;
  uint32_t tag;
};

struct Registry {
  std::mutex lock;
  std::unordered_map<uint32_t, Entry> live;
  // Handles issued so far. A handle is this count spread over the 32-bit range,
  // so a released value is never handed out again, whatever address the next
  // object gets.
  uint32_t issued = 0;
};

Registry& registry() {
  static auto* r = new Registry();  // outlives every static user
  return *r;
}

// Odd multiplier: a one-to-one map of the counter onto the 32-bit values, which
// keeps neighbouring handles far apart (a handle off by a bit names nothing).
constexpr uint32_t kSpread = 0x9E3779B1u;

}  // namespace

uint32_t zexHandleRegister(void* object, uint32_t tag) {
  if (object == nullptr) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // Every value has been issued once: refusing is the only way to keep them unique.
  if (r.issued == UINT32_MAX) return 0;
  const uint32_t h = ++r.issued * kSpread;
  r.live.emplace(h, Entry{object, tag});
  return h;
}

void* zexHandleObject(uint32_t handle, uint32_t tag) {
  if (handle == 0) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  const auto it = r.live.find(handle);
  return it != r.live.end() && it->second.tag == tag ? it->second.object : nullptr;
}

bool zexHandleRelease(uint32_t handle, uint32_t tag) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  const auto it = r.live.find(handle);
  if (it == r.live.end() || it->second.tag != tag) return false;
  r.live.erase(it);
  return true;
}
