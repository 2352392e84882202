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

// A new handle for the object (not 0, not in use): the low 32 bits of its
// address XOR the tag, moved on when that value is taken. 0 for a null object.
uint32_t zexHandleRegister(void* object, uint32_t tag);
// The object of a live handle of that kind; null otherwise.
void* zexHandleObject(uint32_t handle, uint32_t tag);
// The handle stops being live; false when it was not live with that tag.
bool zexHandleRelease(uint32_t handle, uint32_t tag);
