// Helpers shared by the tests of the engine's symmetric algorithms.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sbox.h"

namespace ze::engine::test {

using Bytes = std::vector<uint8_t>;

// Hex text to bytes; blanks inside the text are skipped (the vector tables group digits).
inline Bytes unhex(std::string_view hex) {
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

// Lower-case hex of a vector-table value, blanks removed, for comparison with hex().
inline std::string norm(std::string_view h) { return hex(unhex(h)); }

// DKE No.1 in its packed 64-byte form, as parameters and containers carry it.
inline constexpr const char* kDke1Hex =
    "a9d6eb45f13c708280c4967b231f5eadf658eba4c037291d38d96bf025ca4e17f8e9720dc615b43a28975f0bc1dea36438b564ea2c179fd0"
    "123e6db8fac57904";

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Bytes first, first+1, ... (the "00 01 ... 1f" style inputs of the vectors).
inline Bytes counting(size_t n, uint8_t first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// A message as the vector tables describe it: "text:abc", "hex:0102",
// "count:64" (bytes 00 01 ... 3f) or "repeat:128:55" (128 bytes of 0x55).
inline Bytes message(std::string_view spec) {
  const auto rest = [&](size_t n) { return spec.substr(n); };
  if (spec.starts_with("text:")) return bytesOf(rest(5));
  if (spec.starts_with("hex:")) return unhex(rest(4));
  if (spec.starts_with("count:")) return counting(std::stoul(std::string(rest(6))));
  if (spec.starts_with("repeat:")) {
    const std::string r(rest(7));
    const size_t colon = r.find(':');
    return Bytes(std::stoul(r.substr(0, colon)), static_cast<uint8_t>(std::stoul(r.substr(colon + 1), nullptr, 16)));
  }
  return {};
}

// A random S-box in its packed form: each of the eight rows a permutation of 0..15.
template <class Rng>
PackedSbox randomPackedSbox(Rng& rng) {
  uint8_t rows[128];
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 16; ++i) rows[16 * r + i] = static_cast<uint8_t>(i);
    std::shuffle(rows + 16 * r, rows + 16 * r + 16, rng);
  }
  PackedSbox packed{};
  packSbox(rows, packed.data());
  return packed;
}

}  // namespace ze::engine::test
