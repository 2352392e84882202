// DER of a value that an object holds as an OpenSSL type: the same three
// steps for every such type, with that type's i2d/d2i pair.
#pragma once

#include <memory>

namespace ze {

// Length of the DER (out null) or the DER written at out; 0 without a value.
template <typename T>
int heldToDer(const T* value, int (*i2d)(const T*, unsigned char**), unsigned char* out) {
  if (value == nullptr) return 0;
  return out == nullptr ? i2d(value, nullptr) : i2d(value, &out);
}

// Decodes into the holder; the end of what was read, or null when the bytes
// are refused (the holder is then empty).
template <typename T, typename Deleter>
const unsigned char* heldFromDer(std::unique_ptr<T, Deleter>& holder, T* (*d2i)(T**, const unsigned char**, long),
                                 const unsigned char* bytes, long length) {
  try {
    const unsigned char* p = bytes;
    holder.reset(d2i(nullptr, &p, length));
    return holder ? p : nullptr;
  } catch (...) {
    holder.reset();
    return nullptr;
  }
}

}  // namespace ze
