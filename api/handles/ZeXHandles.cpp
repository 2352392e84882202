#include "zex/ZeXHandles.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct Entry {
  void* object;
  uint32_t tag;
  // Calls holding the handle now.
  uint32_t uses = 0;
  // False once the handle is ended: nothing finds it any more.
  bool live = true;
  // The owner deletes the object once the other uses are dropped and waits
  // for that (zexHandleRelease); the entry is then its to remove.
  bool released = false;
  // Run by the call that drops the last use of an ended handle.
  void (*dispose)(void*) = nullptr;
  void* disposeArg = nullptr;
};

struct Registry {
  std::mutex lock;
  // Told whenever a use of a handle that is being released is dropped.
  std::condition_variable usesDropped;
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

// The handles this thread holds uses of, once per use. Ending a handle this
// thread is still inside a call on must not wait for that call.
thread_local std::vector<uint32_t> tHeld;

uint32_t heldHere(uint32_t handle) { return static_cast<uint32_t>(std::count(tHeld.begin(), tHeld.end(), handle)); }

void dropHeld(uint32_t handle) {
  const auto it = std::find(tHeld.begin(), tHeld.end(), handle);
  if (it != tHeld.end()) tHeld.erase(it);
}

Entry* liveEntry(Registry& r, uint32_t handle, uint32_t tag) {
  const auto it = r.live.find(handle);
  return it != r.live.end() && it->second.live && it->second.tag == tag ? &it->second : nullptr;
}

// Runs an ended handle's disposal, outside the registry's lock: deleting an
// object may end other handles.
void runDispose(void (*dispose)(void*), void* arg) {
  if (dispose != nullptr) dispose(arg);
}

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
  const Entry* e = liveEntry(r, handle, tag);
  return e != nullptr ? e->object : nullptr;
}

bool zexHandleRelease(uint32_t handle, uint32_t tag) {
  Registry& r = registry();
  std::unique_lock<std::mutex> guard(r.lock);
  Entry* e = liveEntry(r, handle, tag);
  if (e == nullptr) return false;
  // The owner deletes the object anyway; uses of this thread cannot end first.
  // (References to map elements stay valid while other entries come and go.)
  e->live = false;
  e->released = true;
  const uint32_t keep = heldHere(handle);
  r.usesDropped.wait(guard, [&] { return e->uses <= keep; });
  r.live.erase(handle);
  return true;
}

ZeXHandleUse::ZeXHandleUse(uint32_t handle, uint32_t tag) {
  if (handle == 0) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  Entry* e = liveEntry(r, handle, tag);
  if (e == nullptr) return;
  tHeld.reserve(tHeld.size() + 1);  // may throw: before the count changes
  ++e->uses;
  tHeld.push_back(handle);
  handle_ = handle;
  object_ = e->object;
}

void ZeXHandleUse::reset() {
  if (handle_ == 0) return;
  Registry& r = registry();
  void (*dispose)(void*) = nullptr;
  void* arg = nullptr;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    dropHeld(handle_);
    const auto it = r.live.find(handle_);
    // Gone only when this thread released the handle while inside a call on it.
    if (it != r.live.end()) {
      Entry& e = it->second;
      --e.uses;
      if (e.released) {
        r.usesDropped.notify_all();
      } else if (!e.live && e.uses == 0) {
        // The handle was ended while this call used it: the object goes with
        // the last use.
        dispose = e.dispose;
        arg = e.disposeArg;
        r.live.erase(it);
      }
    }
  }
  handle_ = 0;
  object_ = nullptr;
  runDispose(dispose, arg);
}

bool ZeXHandleUse::end(void (*dispose)(void*), void* arg, bool* last) {
  if (handle_ == 0) return false;
  Registry& r = registry();
  bool alone = false;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.live.find(handle_);
    if (it == r.live.end() || !it->second.live) return false;  // another caller ended it
    if (heldHere(handle_) > 1) return false;
    Entry& e = it->second;
    // Never waits for the other uses: one of them may be a call whose callback
    // waits for this thread.
    e.live = false;
    --e.uses;
    dropHeld(handle_);
    alone = e.uses == 0;
    if (alone) {
      r.live.erase(it);
    } else {
      e.dispose = dispose;
      e.disposeArg = arg;
    }
  }
  handle_ = 0;
  object_ = nullptr;
  if (last != nullptr) {
    *last = alone;
  } else if (alone) {
    runDispose(dispose, arg);
  }
  return true;
}
