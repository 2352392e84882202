#include "gost28147.h"

#include <cstring>
#include <type_traits>


namespace ze::engine {

static_assert(std::is_trivially_copyable_v<Gost28147>, "lives in OpenSSL's cipher context");

namespace {

inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint32_t f(const Gost28147Tables& tab, uint32_t x) {
  return tab.t[0][x & 0xff] ^ tab.t[1][(x >> 8) & 0xff] ^ tab.t[2][(x >> 16) & 0xff] ^
         tab.t[3][x >> 24];
}

// Two rounds with key words a then b.
#define ZE_GOST_PAIR(a, b)  \
  n2 ^= f(tab, n1 + (a));   \
  n1 ^= f(tab, n2 + (b));

}  // namespace

void Gost28147Tables::expand(const uint8_t packed[64]) {
  uint8_t u[128];
  unpackSbox(packed, u);
  common::expandSbox(u, *this);
}

void gost28147Encrypt(const Gost28147Tables& tab, const uint32_t k[8], uint32_t& a, uint32_t& b) {
  uint32_t n1 = a;
  uint32_t n2 = b;
  for (int i = 0; i < 3; ++i) {
    ZE_GOST_PAIR(k[0], k[1]) ZE_GOST_PAIR(k[2], k[3]) ZE_GOST_PAIR(k[4], k[5]) ZE_GOST_PAIR(k[6], k[7])
  }
  ZE_GOST_PAIR(k[7], k[6]) ZE_GOST_PAIR(k[5], k[4]) ZE_GOST_PAIR(k[3], k[2]) ZE_GOST_PAIR(k[1], k[0])
  // The last round has no swap.
  a = n2;
  b = n1;
}

Gost28147::Gost28147() : k_{} {
  setSbox(dke1Packed().data());
}

void Gost28147::setSbox(const uint8_t packed[64]) {
  std::memmove(packed_, packed, sizeof packed_);
  tab_.expand(packed_);
}

void Gost28147::setKey(const uint8_t key[32]) {
  for (int i = 0; i < 8; ++i) k_[i] = load32(key + 4 * i);
}

void Gost28147::encryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  uint32_t n1 = load32(in);
  uint32_t n2 = load32(in + 4);
  gost28147Encrypt(tab_, k_, n1, n2);
  store32(out, n1);
  store32(out + 4, n2);
}

void Gost28147::decryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  const Gost28147Tables& tab = tab_;
  const uint32_t* k = k_;
  uint32_t n1 = load32(in);
  uint32_t n2 = load32(in + 4);
  ZE_GOST_PAIR(k[0], k[1]) ZE_GOST_PAIR(k[2], k[3]) ZE_GOST_PAIR(k[4], k[5]) ZE_GOST_PAIR(k[6], k[7])
  for (int i = 0; i < 3; ++i) {
    ZE_GOST_PAIR(k[7], k[6]) ZE_GOST_PAIR(k[5], k[4]) ZE_GOST_PAIR(k[3], k[2]) ZE_GOST_PAIR(k[1], k[0])
  }
  store32(out, n2);
  store32(out + 4, n1);
}

void Gost28147::cfb(uint8_t reg[8], unsigned& pos, const uint8_t* in, uint8_t* out, size_t length,
                    bool encrypt) const {
  unsigned n = pos & 7;
  // Finish a block begun by an earlier call.
  while (n != 0 && length > 0) {
    const uint8_t c = encrypt ? uint8_t(*in ^ reg[n]) : *in;
    *out++ = uint8_t(*in++ ^ reg[n]);
    reg[n] = c;
    n = (n + 1) & 7;
    --length;
  }
  uint32_t r1 = load32(reg);
  uint32_t r2 = load32(reg + 4);
  for (; length >= 8; length -= 8, in += 8, out += 8) {
    gost28147Encrypt(tab_, k_, r1, r2);
    const uint32_t i1 = load32(in);
    const uint32_t i2 = load32(in + 4);
    store32(out, i1 ^ r1);
    store32(out + 4, i2 ^ r2);
    r1 = encrypt ? i1 ^ r1 : i1;
    r2 = encrypt ? i2 ^ r2 : i2;
  }
  store32(reg, r1);
  store32(reg + 4, r2);
  if (length > 0) {
    encryptBlock(reg, reg);
    for (; length > 0; --length, ++n) {
      const uint8_t c = encrypt ? uint8_t(*in ^ reg[n]) : *in;
      *out++ = uint8_t(*in++ ^ reg[n]);
      reg[n] = c;
    }
  }
  pos = n;
}

}  // namespace ze::engine
