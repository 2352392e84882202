#pragma once
// Text into a fixed char array of the C interfaces.
#include <algorithm>
#include <cstddef>
#include <cstring>

// Copies text into out (room bytes), cut to room - 1 bytes and always terminated; the rest
// of out is zeroed so that nothing of an earlier, longer value stays behind. A null text
// gives an empty one; room 0 writes nothing.
inline void copyText(char* out, size_t room, const char* text) {
  if (out == nullptr || room == 0) return;
  std::memset(out, 0, room);
  if (text == nullptr) return;
  std::memcpy(out, text, std::min(std::strlen(text), room - 1));
}
