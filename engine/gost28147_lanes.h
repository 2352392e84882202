// GOST 28147 rounds over several independent blocks at once. One block is a
// chain of 32 dependent table lookups; running 4 or 8 chains side by side lets
// the CPU overlap their loads, which is where the speed of ECB, CFB decryption
// and the GOST 34.311 step comes from. Internal to the engine's arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gost28147.h"
#include "zecommon/byteorder.h"

namespace ze::engine::lanes {

inline uint32_t f(const Gost28147Tables& tab, uint32_t x) {
  return tab.t[0][x & 0xff] ^ tab.t[1][(x >> 8) & 0xff] ^ tab.t[2][(x >> 16) & 0xff] ^ tab.t[3][x >> 24];
}

// Key word order of the 32 rounds.
inline constexpr uint8_t kEncryptOrder[32] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7,
                                              0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
inline constexpr uint8_t kDecryptOrder[32] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0,
                                              7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0};

// All lanes under one key (ECB, CFB). On return lane l holds the cipher block
// (n1[l], n2[l]) as the single-block routine returns it.
template <int N, bool Decrypt = false>
inline void crypt(const Gost28147Tables& tab, const uint32_t key[8], uint32_t (&n1)[N], uint32_t (&n2)[N]) {
  const uint8_t* order = Decrypt ? kDecryptOrder : kEncryptOrder;
#pragma GCC unroll 16
  for (int r = 0; r < 32; r += 2) {
    const uint32_t ka = key[order[r]];
    const uint32_t kb = key[order[r + 1]];
#pragma GCC unroll 8
    for (int l = 0; l < N; ++l) n2[l] ^= f(tab, n1[l] + ka);
#pragma GCC unroll 8
    for (int l = 0; l < N; ++l) n1[l] ^= f(tab, n2[l] + kb);
  }
  // The last round has no swap.
#pragma GCC unroll 8
  for (int l = 0; l < N; ++l) {
    const uint32_t t = n1[l];
    n1[l] = n2[l];
    n2[l] = t;
  }
}

// Each lane under its own key (the four encryptions of a GOST 34.311 step).
template <int N>
inline void encryptEachKey(const Gost28147Tables& tab, const uint32_t (&key)[N][8], uint32_t (&n1)[N],
                           uint32_t (&n2)[N]) {
#pragma GCC unroll 16
  for (int r = 0; r < 32; r += 2) {
    const int a = kEncryptOrder[r];
    const int b = kEncryptOrder[r + 1];
#pragma GCC unroll 8
    for (int l = 0; l < N; ++l) n2[l] ^= f(tab, n1[l] + key[l][a]);
#pragma GCC unroll 8
    for (int l = 0; l < N; ++l) n1[l] ^= f(tab, n2[l] + key[l][b]);
  }
#pragma GCC unroll 8
  for (int l = 0; l < N; ++l) {
    const uint32_t t = n1[l];
    n1[l] = n2[l];
    n2[l] = t;
  }
}

}  // namespace ze::engine::lanes
