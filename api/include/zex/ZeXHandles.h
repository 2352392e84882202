// Handles of the exported function interface. A handle is a 32-bit value while
// pointers are 64 bits, so every handle handed out is kept here with the object
// and its four-byte kind tag: a value that is not live, or that names an object
// of another kind, finds nothing and is never dereferenced.
#pragma once

#include <cstdint>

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
// The object of a live handle of that kind; null otherwise.
void* zexHandleObject(uint32_t handle, uint32_t tag);
// The handle stops being live; false when it was not live with that tag.
bool zexHandleRelease(uint32_t handle, uint32_t tag);
