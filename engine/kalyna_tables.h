// The byte substitutions and the column mixing shared by DSTU 7624 (Kalyna) and
// DSTU 7564 (Kupyna): both standards build their rounds from the same four
// S-boxes and the same circulant MDS matrix over GF(2^8) mod x^8+x^4+x^3+x^2+1.
// The tables are computed at compile time, so they cost nothing at load.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace ze::engine::kalyna_tables {

static_assert(std::endian::native == std::endian::little,
              "state words are loaded little-endian straight from memory");

// pi0..pi3; row r of the state goes through pi(r mod 4).
extern const uint8_t (&kSbox)[4][256];

constexpr uint8_t gfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = static_cast<uint8_t>((a & 0x80) ? (a << 1) ^ 0x1d : (a << 1));
    b >>= 1;
  }
  return r;
}

// First rows of the circulant matrices (row o, column b holds v[(b - o) mod 8]).
inline constexpr uint8_t kMds[8] = {0x01, 0x01, 0x05, 0x01, 0x08, 0x06, 0x07, 0x04};
inline constexpr uint8_t kMdsInv[8] = {0xad, 0x95, 0x76, 0xa8, 0x2f, 0x49, 0xd7, 0xca};

struct Tables {
  // enc[r][x]: the column contribution of byte x in row r after S-box and MixColumns.
  uint64_t enc[8][256];
  // invMix[r][x]: the column contribution of byte x in row r through the inverse matrix.
  uint64_t invMix[8][256];
  uint8_t invSbox[4][256];
};

extern const Tables kTables;

// Row shift of SubBytes/ShiftRows/MixColumns rounds: a state of `Cols` 64-bit
// columns moves row r right by r*Cols/8 columns (Kalyna, Kupyna-256); the
// 16-column Kupyna state shifts row 7 by 11.
template <int Cols>
constexpr int rowShift(int r) {
  if constexpr (Cols == 16) return r == 7 ? 11 : r;
  return r * Cols / 8;
}

// One SubBytes + ShiftRows + MixColumns round from `in` to `out` (distinct buffers).
template <int Cols>
inline void subShiftMix(const uint64_t* in, uint64_t* out) {
  const auto& t = kTables.enc;
#pragma GCC unroll 16
  for (int j = 0; j < Cols; ++j) {
    out[j] = t[0][in[(j - rowShift<Cols>(0) + Cols) % Cols] & 0xff] ^
             t[1][(in[(j - rowShift<Cols>(1) + Cols) % Cols] >> 8) & 0xff] ^
             t[2][(in[(j - rowShift<Cols>(2) + Cols) % Cols] >> 16) & 0xff] ^
             t[3][(in[(j - rowShift<Cols>(3) + Cols) % Cols] >> 24) & 0xff] ^
             t[4][(in[(j - rowShift<Cols>(4) + Cols) % Cols] >> 32) & 0xff] ^
             t[5][(in[(j - rowShift<Cols>(5) + Cols) % Cols] >> 40) & 0xff] ^
             t[6][(in[(j - rowShift<Cols>(6) + Cols) % Cols] >> 48) & 0xff] ^
             t[7][(in[(j - rowShift<Cols>(7) + Cols) % Cols] >> 56) & 0xff];
  }
}

// The inverse round: inverse MixColumns, inverse ShiftRows, inverse SubBytes.
template <int Cols>
inline void invMixShiftSub(const uint64_t* in, uint64_t* out) {
  const auto& m = kTables.invMix;
  uint64_t mixed[Cols];
  for (int j = 0; j < Cols; ++j) {
    const uint64_t w = in[j];
    mixed[j] = m[0][w & 0xff] ^ m[1][(w >> 8) & 0xff] ^ m[2][(w >> 16) & 0xff] ^
               m[3][(w >> 24) & 0xff] ^ m[4][(w >> 32) & 0xff] ^ m[5][(w >> 40) & 0xff] ^
               m[6][(w >> 48) & 0xff] ^ m[7][(w >> 56) & 0xff];
  }
  for (int j = 0; j < Cols; ++j) {
    uint64_t w = 0;
    for (int r = 0; r < 8; ++r) {
      const uint8_t b = static_cast<uint8_t>(mixed[(j + rowShift<Cols>(r)) % Cols] >> (8 * r));
      w |= static_cast<uint64_t>(kTables.invSbox[r & 3][b]) << (8 * r);
    }
    out[j] = w;
  }
}

}  // namespace ze::engine::kalyna_tables
