#include "zex/ZeXHandles.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Entry {
  void* object;
  uint32_t tag;
};

std::mutex& lock() {
  static std::mutex m;
  return m;
}

std::unordered_map<uint32_t, Entry>& table() {
  static auto* t = new std::unordered_map<uint32_t, Entry>();  // outlives every static user
  return *t;
}

}  // namespace

uint32_t zexHandleRegister(void* object, uint32_t tag) {
  if (object == nullptr) return 0;
  std::lock_guard<std::mutex> guard(lock());
  auto& t = table();
  uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)) ^ tag;
  while (h == 0 || t.count(h) != 0) h += 0x9E3779B1u;  // odd step: visits every value
  t.emplace(h, Entry{object, tag});
  return h;
}

void* zexHandleObject(uint32_t handle, uint32_t tag) {
  if (handle == 0) return nullptr;
  std::lock_guard<std::mutex> guard(lock());
  const auto& t = table();
  const auto it = t.find(handle);
  return it != t.end() && it->second.tag == tag ? it->second.object : nullptr;
}

bool zexHandleRelease(uint32_t handle, uint32_t tag) {
  std::lock_guard<std::mutex> guard(lock());
  auto& t = table();
  const auto it = t.find(handle);
  if (it == t.end() || it->second.tag != tag) return false;
  t.erase(it);
  return true;
}
