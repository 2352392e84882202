#pragma once
#include <cstddef>
#include <cstdint>

#include "zelrtl2/export.h"

// CRC-32C (Castagnoli). The seed is a previous result, so zCrc32c(b, n2, zCrc32c(a, n1))
// equals the CRC of a followed by b; start with 0.
ZRTL_API uint32_t zCrc32c(const void* data, size_t length, uint32_t seed = 0);
