#include "kupyna.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include <openssl/crypto.h>

#include "kalyna_tables.h"

namespace ze::engine {

static_assert(std::is_trivially_copyable_v<Kupyna>, "lives in OpenSSL's digest context");

namespace {

using kalyna_tables::subShiftMix;

// Round constants of the two permutations: T-xor XORs (j << 4) ^ v into
// byte 0 of column j, T-plus adds a constant to each column modulo 2^64.
template <int Cols>
inline void xorConstants(uint64_t* s, int v) {
  for (int j = 0; j < Cols; ++j) s[j] ^= static_cast<uint64_t>((j << 4) ^ v);
}

template <int Cols>
inline void addConstants(uint64_t* s, int v) {
  for (int j = 0; j < Cols; ++j)
    s[j] += 0x00F0F0F0F0F0F0F3ULL ^ (static_cast<uint64_t>(((Cols - 1 - j) << 4) ^ v) << 56);
}

// T-xor alone (the output transformation), two rounds per step between two buffers.
template <int Cols, int Rounds>
void permuteXor(uint64_t* s) {
  uint64_t t[Cols];
  for (int v = 0; v < Rounds; v += 2) {
    xorConstants<Cols>(s, v);
    subShiftMix<Cols>(s, t);
    xorConstants<Cols>(t, v + 1);
    subShiftMix<Cols>(t, s);
  }
}

// One block: h ^= T-xor(h ^ m) ^ T-plus(m). The two permutations are
// independent, so they run side by side, round by round.
template <int Cols, int Rounds>
void compressBlock(uint64_t* h, const uint8_t* block) {
  uint64_t p[Cols];
  uint64_t q[Cols];
  uint64_t tp[Cols];
  uint64_t tq[Cols];
  std::memcpy(q, block, sizeof q);
  for (int j = 0; j < Cols; ++j) p[j] = h[j] ^ q[j];
  for (int v = 0; v < Rounds; v += 2) {
    xorConstants<Cols>(p, v);
    addConstants<Cols>(q, v);
    subShiftMix<Cols>(p, tp);
    subShiftMix<Cols>(q, tq);
    xorConstants<Cols>(tp, v + 1);
    addConstants<Cols>(tq, v + 1);
    subShiftMix<Cols>(tp, p);
    subShiftMix<Cols>(tq, q);
  }
  for (int j = 0; j < Cols; ++j) h[j] ^= p[j] ^ q[j];
}

template <int Cols, int Rounds>
void outputTransform(uint64_t* h) {
  uint64_t t[Cols];
  std::memcpy(t, h, sizeof t);
  permuteXor<Cols, Rounds>(t);
  for (int j = 0; j < Cols; ++j) h[j] ^= t[j];
}

}  // namespace

bool Kupyna::init(unsigned hashBytes) {
  const bool ok = hashBytes >= 1 && hashBytes <= kMaxSize;
  hashBytes_ = ok ? hashBytes : 32;
  cols_ = hashBytes_ <= 32 ? 8 : 16;
  std::memset(h_, 0, sizeof h_);
  h_[0] = cols_ * 8;  // the initial value holds the state size in bytes
  total_ = 0;
  bufLen_ = 0;
  return ok;
}

void Kupyna::compress(const uint8_t* block) {
  if (cols_ == 8)
    compressBlock<8, 10>(h_, block);
  else
    compressBlock<16, 14>(h_, block);
}

void Kupyna::update(const uint8_t* data, size_t length) {
  const unsigned bs = blockSize();
  total_ += length;
  if (bufLen_ > 0) {
    const size_t take = std::min<size_t>(bs - bufLen_, length);
    std::memcpy(buf_ + bufLen_, data, take);
    bufLen_ += static_cast<unsigned>(take);
    data += take;
    length -= take;
    if (bufLen_ < bs) return;
    compress(buf_);
    bufLen_ = 0;
  }
  for (; length >= bs; data += bs, length -= bs) compress(data);
  std::memcpy(buf_, data, length);
  bufLen_ = static_cast<unsigned>(length);
}

void Kupyna::final(uint8_t* out) {
  const unsigned bs = blockSize();
  // Padding: one bit, zeros, then the message length in bits as 96 bits little-endian.
  uint8_t pad[256] = {0x80};
  const unsigned zeros = (2 * bs - (bufLen_ + 1 + 12) % bs) % bs;
  unsigned padLen = 1 + zeros;
  const uint64_t bits = total_ << 3;
  for (int i = 0; i < 8; ++i) pad[padLen + i] = static_cast<uint8_t>(bits >> (8 * i));
  pad[padLen + 8] = static_cast<uint8_t>(total_ >> 61);
  padLen += 12;
  const uint64_t keep = total_;
  update(pad, padLen);
  total_ = keep;

  if (cols_ == 8)
    outputTransform<8, 10>(h_);
  else
    outputTransform<16, 14>(h_);
  const auto* state = reinterpret_cast<const uint8_t*>(h_);
  std::memcpy(out, state + cols_ * 8 - hashBytes_, hashBytes_);
  OPENSSL_cleanse(h_, sizeof h_);
  OPENSSL_cleanse(buf_, sizeof buf_);
}

}  // namespace ze::engine
