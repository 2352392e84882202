// Handles of the exported function interface. A handle is a 32-bit value while
// pointers are 64 bits, so every handle handed out is kept here with the object
// and its four-byte kind tag: a value that is not live, or that names an object
// of another kind, finds nothing and is never dereferenced.
//
// A call reaches the object through a use (ZeXUse below) held for the call's
// length. Ending a handle never waits: nothing finds the handle from then on,
// and the object is deleted by whichever call drops the last use of it, so an
// object is never deleted under a call that found it, and of two calls ending
// one handle exactly one succeeds.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

// Kind tags: four characters read as a little-endian number.
inline constexpr uint32_t zexHandleTag(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

// A new handle for the object: never 0 and never a value issued before in this
// process (a released handle stays dead even when the next object takes the same
// address). 0 for a null object, and once all 2^32-1 values have been issued.
uint32_t zexHandleRegister(void* object, uint32_t tag);
// The object of a live handle of that kind; null otherwise. Nothing keeps the
// object alive: a call that reads through it holds a ZeXUse instead.
void* zexHandleObject(uint32_t handle, uint32_t tag);
// The handle stops being live, once the uses of other threads have ended (the
// object's owner is about to delete it); false when it was not live with that
// tag. Only for an object deleted other than through its handle's end (one
// whose handle was never handed out): a handle handed out is ended instead.
bool zexHandleRelease(uint32_t handle, uint32_t tag);

// One call's hold on a live handle: while it is held the object is not deleted
// by a destroy through the registry. Empty when the handle was not live with the
// tag. Belongs to the thread that took it.
class ZeXHandleUse {
 public:
  ZeXHandleUse() = default;
  ZeXHandleUse(uint32_t handle, uint32_t tag);
  ZeXHandleUse(ZeXHandleUse&& other) noexcept
      : handle_(std::exchange(other.handle_, 0)), object_(std::exchange(other.object_, nullptr)) {}
  ZeXHandleUse& operator=(ZeXHandleUse&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, 0);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~ZeXHandleUse() { reset(); }

  void* object() const { return object_; }
  void reset();
  // Ends the handle at once: nothing finds it any more and this use is dropped.
  // When no other call uses it, *last becomes true and the object is the
  // caller's to dispose of (without `last`, dispose(arg) runs here); otherwise
  // dispose(arg) runs when the last of those calls drops its use. False, with
  // the handle as it was, when this use is empty, another caller ended the
  // handle first, or this thread is inside another call on the same handle
  // (that call still reads the object).
  bool end(void (*dispose)(void*) = nullptr, void* arg = nullptr, bool* last = nullptr);

 private:
  uint32_t handle_ = 0;
  void* object_ = nullptr;
};

// What ending a handle through a typed use gave: whether this caller ended it,
// and the object when no other call used it (the caller's to delete; otherwise
// the last of those calls deletes it).
template <class T>
struct ZeXEnded {
  bool ended = false;
  std::unique_ptr<T> object;
  explicit operator bool() const { return ended; }
};

// A use with the object seen as a T. It converts to T* only as a named
// variable: `T* p = zexCspFromHandle(h);` would keep a pointer past the use
// and does not compile.
template <class T>
class ZeXUse {
 public:
  ZeXUse() = default;
  // The use with the object it stands for; a null object leaves it empty.
  ZeXUse(ZeXHandleUse use, T* object) : use_(std::move(use)), object_(object) {
    if (object_ == nullptr) use_.reset();
  }
  // The use of other seen as object (a cast of other's object); other is left empty.
  template <class U>
  ZeXUse(ZeXUse<U>&& other, T* object) : ZeXUse(std::move(other.use_), object) {
    other.object_ = nullptr;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  operator T*() const& { return object_; }
  operator T*() const&& = delete;

  // Ends the handle (ZeXHandleUse::end); the object is deleted by this caller
  // (through the answer) or by the last call still using it, never twice.
  ZeXEnded<T> end() {
    ZeXEnded<T> answer;
    bool last = false;
    if (object_ == nullptr || !use_.end(&destroy, object_, &last)) return answer;
    answer.ended = true;
    T* object = std::exchange(object_, nullptr);
    if (last) answer.object.reset(object);
    return answer;
  }

 private:
  static void destroy(void* object) { delete static_cast<T*>(object); }

  template <class>
  friend class ZeXUse;
  ZeXHandleUse use_;
  T* object_ = nullptr;
};
