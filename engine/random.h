// Random bytes straight from the kernel's CSPRNG. Never calls OpenSSL's RAND,
// since the engine itself is OpenSSL's random method.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ze::engine {

// Fills the whole buffer; false when the kernel refuses (the buffer is then
// wiped rather than left half filled).
bool systemRandom(uint8_t* buffer, size_t length);

}  // namespace ze::engine
