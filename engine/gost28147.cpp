#include "gost28147.h"

#include <cstring>
#include <type_traits>

#include "gost28147_lanes.h"

namespace ze::engine {

static_assert(std::is_trivially_copyable_v<Gost28147>, "lives in OpenSSL's cipher context");

namespace {

using ze::loadLe32;
using ze::storeLe32;

// Blocks run side by side per pass. Four chains keep the state, the table
// base and the temporaries in x86-64's sixteen registers; six or eight spill
// to the stack and measured slower.
constexpr size_t kLanes = 4;

template <int N, bool Decrypt>
void cryptGroup(const Gost28147Tables& tab, const uint32_t key[8], const uint8_t* in, uint8_t* out) {
  uint32_t n1[N];
  uint32_t n2[N];
  for (int l = 0; l < N; ++l) {
    n1[l] = loadLe32(in + 8 * l);
    n2[l] = loadLe32(in + 8 * l + 4);
  }
  lanes::crypt<N, Decrypt>(tab, key, n1, n2);
  for (int l = 0; l < N; ++l) {
    storeLe32(out + 8 * l, n1[l]);
    storeLe32(out + 8 * l + 4, n2[l]);
  }
}

template <bool Decrypt>
void cryptBlocks(const Gost28147Tables& tab, const uint32_t key[8], const uint8_t* in, uint8_t* out,
                 size_t blocks) {
  for (; blocks >= kLanes; blocks -= kLanes, in += 8 * kLanes, out += 8 * kLanes)
    cryptGroup<kLanes, Decrypt>(tab, key, in, out);
  for (; blocks != 0; --blocks, in += 8, out += 8) cryptGroup<1, Decrypt>(tab, key, in, out);
}

// CFB decryption of whole blocks: every gamma is the encryption of the
// ciphertext block before it, so N of them are made at once. The ciphertext is
// read before any output is written (in and out may be the same buffer).
template <int N>
void cfbDecryptGroup(const Gost28147Tables& tab, const uint32_t key[8], uint32_t& r1, uint32_t& r2,
                     const uint8_t* in, uint8_t* out) {
  uint32_t n1[N];
  uint32_t n2[N];
  uint32_t c1[N];
  uint32_t c2[N];
  for (int l = 0; l < N; ++l) {
    c1[l] = loadLe32(in + 8 * l);
    c2[l] = loadLe32(in + 8 * l + 4);
  }
  n1[0] = r1;
  n2[0] = r2;
  for (int l = 1; l < N; ++l) {
    n1[l] = c1[l - 1];
    n2[l] = c2[l - 1];
  }
  lanes::crypt<N>(tab, key, n1, n2);
  for (int l = 0; l < N; ++l) {
    storeLe32(out + 8 * l, c1[l] ^ n1[l]);
    storeLe32(out + 8 * l + 4, c2[l] ^ n2[l]);
  }
  r1 = c1[N - 1];
  r2 = c2[N - 1];
}

}  // namespace

void Gost28147Tables::expand(const uint8_t packed[64]) {
  uint8_t u[128];
  unpackSbox(packed, u);
  common::expandSbox(u, *this);
  nib.build(u);
}

void gost28147Encrypt(const Gost28147Tables& tab, const uint32_t k[8], uint32_t& a, uint32_t& b) {
  uint32_t n1[1] = {a};
  uint32_t n2[1] = {b};
  lanes::crypt<1>(tab, k, n1, n2);
  a = n1[0];
  b = n2[0];
}

Gost28147::Gost28147() : k_{}, vectors_(simd::available()) {
  setSbox(dke1Packed().data());
}

void Gost28147::setSbox(const uint8_t packed[64]) {
  std::memmove(packed_, packed, sizeof packed_);
  tab_.expand(packed_);
}

void Gost28147::setKey(const uint8_t key[32]) {
  for (int i = 0; i < 8; ++i) k_[i] = loadLe32(key + 4 * i);
}

void Gost28147::encryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  cryptGroup<1, false>(tab_, k_, in, out);
}

void Gost28147::decryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  cryptGroup<1, true>(tab_, k_, in, out);
}

void Gost28147::encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  const size_t done = vectors_ ? simd::ecb(tab_.nib, k_, in, out, blocks, false) : 0;
  cryptBlocks<false>(tab_, k_, in + 8 * done, out + 8 * done, blocks - done);
}

void Gost28147::decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  const size_t done = vectors_ ? simd::ecb(tab_.nib, k_, in, out, blocks, true) : 0;
  cryptBlocks<true>(tab_, k_, in + 8 * done, out + 8 * done, blocks - done);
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
  uint32_t r1 = loadLe32(reg);
  uint32_t r2 = loadLe32(reg + 4);
  if (!encrypt) {
    if (vectors_) {
      const size_t done = simd::cfbDecrypt(tab_.nib, k_, r1, r2, in, out, length / 8);
      in += 8 * done;
      out += 8 * done;
      length -= 8 * done;
    }
    for (; length >= 8 * kLanes; length -= 8 * kLanes, in += 8 * kLanes, out += 8 * kLanes)
      cfbDecryptGroup<kLanes>(tab_, k_, r1, r2, in, out);
  }
  // Encryption is a chain: each gamma needs the ciphertext just made.
  for (; length >= 8; length -= 8, in += 8, out += 8) {
    gost28147Encrypt(tab_, k_, r1, r2);
    const uint32_t i1 = loadLe32(in);
    const uint32_t i2 = loadLe32(in + 4);
    storeLe32(out, i1 ^ r1);
    storeLe32(out + 4, i2 ^ r2);
    r1 = encrypt ? i1 ^ r1 : i1;
    r2 = encrypt ? i2 ^ r2 : i2;
  }
  storeLe32(reg, r1);
  storeLe32(reg + 4, r2);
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
