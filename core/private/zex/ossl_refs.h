// The reference counter inside an OpenSSL object. OpenSSL 3 keeps it in the
// object's opaque structure and offers no getter, so its place is found once
// per structure: on a fresh object, the one int that an up_ref turns from 1
// into 2 and a free turns back. Layouts differ between OpenSSL versions; the
// search needs no layout, only that the counter is an int near the start.
#pragma once

#include <cstddef>
#include <cstring>
#include <mutex>

template <class T>
class ZeXOsslRefCounter {
 public:
  using MakeFn = T* (*)();
  using UpRefFn = int (*)(T*);
  using FreeFn = void (*)(T*);

  // scanBytes must not pass the structure's size.
  ZeXOsslRefCounter(MakeFn make, UpRefFn upRef, FreeFn release, size_t scanBytes)
      : make_(make), upRef_(upRef), free_(release), scan_(scanBytes) {}

  // The counter, 0 for null or when its place could not be found.
  int get(const T* object) const {
    const int* c = counter(object);
    return c != nullptr ? __atomic_load_n(c, __ATOMIC_ACQUIRE) : 0;
  }

  // Writes the counter; false for null or when its place is unknown. A count
  // below 1 is refused: the object would then never be freed, or be freed
  // while someone still holds it.
  bool set(T* object, int count) const {
    int* c = const_cast<int*>(counter(object));
    if (c == nullptr || count < 1) return false;
    __atomic_store_n(c, count, __ATOMIC_RELEASE);
    return true;
  }

 private:
  const int* counter(const T* object) const {
    if (object == nullptr) return nullptr;
    std::call_once(once_, [this] { offset_ = findOffset(); });
    if (offset_ < 0) return nullptr;
    return reinterpret_cast<const int*>(reinterpret_cast<const unsigned char*>(object) + offset_);
  }

  std::ptrdiff_t findOffset() const {
    T* probe = make_();
    if (probe == nullptr) return -1;
    unsigned char before[256], after[256], back[256];
    const size_t n = scan_ < sizeof before ? scan_ : sizeof before;
    std::memcpy(before, probe, n);
    upRef_(probe);
    std::memcpy(after, probe, n);
    free_(probe);
    std::memcpy(back, probe, n);
    free_(probe);
    std::ptrdiff_t found = -1;
    for (size_t i = 0; i + sizeof(int) <= n; i += alignof(int)) {
      int a, b, c;
      std::memcpy(&a, before + i, sizeof a);
      std::memcpy(&b, after + i, sizeof b);
      std::memcpy(&c, back + i, sizeof c);
      if (a != 1 || b != 2 || c != 1) continue;
      if (found >= 0) return -1;  // two candidates: no guess
      found = static_cast<std::ptrdiff_t>(i);
    }
    return found;
  }

  MakeFn make_;
  UpRefFn upRef_;
  FreeFn free_;
  size_t scan_;
  mutable std::once_flag once_;
  mutable std::ptrdiff_t offset_ = -1;
};
