#include "zelrtl2/abort.h"

#include <atomic>
#include <mutex>

namespace {

constexpr int kMaxHooks = 16;

// A slot is taken when its function is set; the data is written before the function, so a
// reader that sees the function also sees its data.
struct Slot {
  std::atomic<ZAbortHookFunc> func{nullptr};
  std::atomic<void*> user{nullptr};
};

Slot gHooks[kMaxHooks];
std::atomic<int> gAbortMark{0};
std::mutex gRegister;  // writers only: the handler reads without it

}  // namespace

void setAbortring(int on) { gAbortMark.store(on != 0 ? 1 : 0); }
int getAbortring() { return gAbortMark.load(); }

bool addOnAbortHook(ZAbortHookFunc hook, void* user) {
  if (hook == nullptr) return false;
  std::lock_guard<std::mutex> lock(gRegister);
  int freeSlot = -1;
  for (int i = 0; i < kMaxHooks; ++i) {
    const ZAbortHookFunc f = gHooks[i].func.load();
    if (f == hook && gHooks[i].user.load() == user) return false;
    if (f == nullptr && freeSlot < 0) freeSlot = i;
  }
  if (freeSlot < 0) return false;
  gHooks[freeSlot].user.store(user);
  gHooks[freeSlot].func.store(hook);
  return true;
}

bool removeOnAbortHook(ZAbortHookFunc hook, void* user) {
  std::lock_guard<std::mutex> lock(gRegister);
  for (Slot& s : gHooks)
    if (s.func.load() == hook && hook != nullptr && s.user.load() == user) {
      s.func.store(nullptr);
      s.user.store(nullptr);
      return true;
    }
  return false;
}

void doOnAnbort(int* showBox) {
  int local = 1;
  int* flag = showBox != nullptr ? showBox : &local;
  for (Slot& s : gHooks)
    if (const ZAbortHookFunc f = s.func.load()) f(flag, s.user.load());
}
