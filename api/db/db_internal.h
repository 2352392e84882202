// Helpers shared by the registration-database records, rows and filters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zexdb {

// Bytes of text to keep so that at most maxBytes remain and no UTF-8 character
// is cut in two.
size_t utf8Cut(const char* text, size_t maxBytes);

}  // namespace zexdb
