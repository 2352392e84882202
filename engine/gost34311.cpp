#include "gost34311.h"

#include <cstring>
#include <type_traits>

#include <openssl/crypto.h>

namespace ze::engine {

static_assert(std::is_trivially_copyable_v<Gost34311>, "lives in OpenSSL's digest context");

namespace {

// The constant C3 of the key generation, little-endian bytes.
constexpr uint8_t kC3[32] = {0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0xff,
                             0x00, 0xff, 0x00, 0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00,
                             0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff};

// A(Y): drop the low 64-bit word, append (y1 xor y2) on top.
void transformA(uint8_t y[32]) {
  uint8_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = y[i] ^ y[8 + i];
  std::memmove(y, y + 8, 24);
  std::memcpy(y + 24, t, 8);
}

// P(W): the byte transposition that turns W into a cipher key.
void transformP(const uint8_t w[32], uint32_t key[8]) {
  uint8_t k[32];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) k[i + 4 * j] = w[8 * i + j];
  for (int i = 0; i < 8; ++i)
    key[i] = uint32_t(k[4 * i]) | uint32_t(k[4 * i + 1]) << 8 | uint32_t(k[4 * i + 2]) << 16 |
             uint32_t(k[4 * i + 3]) << 24;
}

// psi^n over sixteen 16-bit little-endian words. Each step drops the lowest
// word and appends a new top one, so the words are laid out in a line and
// the result is read from offset n: no shifting of the whole state.
template <int N>
void psi(uint8_t y[32]) {
  uint16_t w[16 + N];
  for (int i = 0; i < 16; ++i) w[i] = uint16_t(y[2 * i] | y[2 * i + 1] << 8);
  for (int i = 0; i < N; ++i) w[16 + i] = w[i] ^ w[i + 1] ^ w[i + 2] ^ w[i + 3] ^ w[i + 12] ^ w[i + 15];
  for (int i = 0; i < 16; ++i) {
    y[2 * i] = uint8_t(w[N + i]);
    y[2 * i + 1] = uint8_t(w[N + i] >> 8);
  }
}

// sum += block modulo 2^256, little-endian.
void add256(uint8_t sum[32], const uint8_t block[32]) {
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    carry += unsigned(sum[i]) + block[i];
    sum[i] = uint8_t(carry);
    carry >>= 8;
  }
}

}  // namespace

Gost34311::Gost34311() {
  std::memcpy(packed_, dke1Packed().data(), sizeof packed_);
  tab_.expand(packed_);
  init();
}

void Gost34311::init(const uint8_t* packedSbox, const uint8_t* startVector) {
  if (packedSbox != nullptr) {
    std::memmove(packed_, packedSbox, sizeof packed_);
    tab_.expand(packed_);
  }
  if (startVector != nullptr)
    std::memmove(h_, startVector, sizeof h_);
  else
    std::memset(h_, 0, sizeof h_);
  std::memset(sigma_, 0, sizeof sigma_);
  total_ = 0;
  bufLen_ = 0;
}

void Gost34311::step(const uint8_t m[32]) {
  uint8_t u[32];
  uint8_t v[32];
  uint8_t w[32];
  uint32_t key[8];
  uint8_t s[32];
  std::memcpy(u, h_, 32);
  std::memcpy(v, m, 32);
  for (int j = 0; j < 4; ++j) {
    if (j > 0) {
      transformA(u);
      if (j == 2)
        for (int i = 0; i < 32; ++i) u[i] ^= kC3[i];
      transformA(v);
      transformA(v);
    }
    for (int i = 0; i < 32; ++i) w[i] = u[i] ^ v[i];
    transformP(w, key);
    // Encrypt the j-th 64-bit word of H under K(j+1).
    uint32_t n1 = uint32_t(h_[8 * j]) | uint32_t(h_[8 * j + 1]) << 8 | uint32_t(h_[8 * j + 2]) << 16 |
                  uint32_t(h_[8 * j + 3]) << 24;
    uint32_t n2 = uint32_t(h_[8 * j + 4]) | uint32_t(h_[8 * j + 5]) << 8 |
                  uint32_t(h_[8 * j + 6]) << 16 | uint32_t(h_[8 * j + 7]) << 24;
    gost28147Encrypt(tab_, key, n1, n2);
    for (int i = 0; i < 4; ++i) {
      s[8 * j + i] = uint8_t(n1 >> (8 * i));
      s[8 * j + 4 + i] = uint8_t(n2 >> (8 * i));
    }
  }
  // H' = psi^61(H xor psi(M xor psi^12(S)))
  psi<12>(s);
  for (int i = 0; i < 32; ++i) s[i] ^= m[i];
  psi<1>(s);
  for (int i = 0; i < 32; ++i) s[i] ^= h_[i];
  psi<61>(s);
  std::memcpy(h_, s, 32);
  OPENSSL_cleanse(key, sizeof key);
}

void Gost34311::update(const uint8_t* data, size_t length) {
  total_ += length;
  if (bufLen_ > 0) {
    const size_t take = length < kBlockSize - bufLen_ ? length : kBlockSize - bufLen_;
    std::memcpy(buf_ + bufLen_, data, take);
    bufLen_ += unsigned(take);
    data += take;
    length -= take;
    if (bufLen_ < kBlockSize) return;
    step(buf_);
    add256(sigma_, buf_);
    bufLen_ = 0;
  }
  for (; length >= kBlockSize; data += kBlockSize, length -= kBlockSize) {
    step(data);
    add256(sigma_, data);
  }
  std::memcpy(buf_, data, length);
  bufLen_ = unsigned(length);
}

void Gost34311::final(uint8_t out[32]) {
  uint8_t block[32] = {};
  if (bufLen_ > 0) {
    std::memcpy(block, buf_, bufLen_);
    step(block);
    add256(sigma_, block);
    std::memset(block, 0, sizeof block);
  } else if (total_ == 0) {
    step(block);
  }
  const uint64_t bits = total_ << 3;
  for (int i = 0; i < 8; ++i) block[i] = uint8_t(bits >> (8 * i));
  block[8] = uint8_t(total_ >> 61);
  step(block);
  step(sigma_);
  std::memcpy(out, h_, 32);
  OPENSSL_cleanse(h_, sizeof h_);
  OPENSSL_cleanse(sigma_, sizeof sigma_);
  OPENSSL_cleanse(buf_, sizeof buf_);
}

}  // namespace ze::engine
