#include "gost34311.h"

#include <cstring>
#include <type_traits>

#include <openssl/crypto.h>

#include "gost28147_lanes.h"
#include "zecommon/byteorder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZE_MIX_AVX2 1
#include <immintrin.h>
#else
#define ZE_MIX_AVX2 0
#endif

namespace ze::engine {

static_assert(std::is_trivially_copyable_v<Gost34311State>, "lives in OpenSSL's digest context");
static_assert(std::is_trivially_copyable_v<Gost34311>, "copied as bytes");

namespace {

using Words = uint64_t[4];  // 256 bits as four little-endian 64-bit words

// The constant C3 of the key generation.
constexpr uint64_t kC3[4] = {0xff00ff00ff00ff00ull, 0x00ff00ff00ff00ffull, 0xff0000ff00ffff00ull,
                             0xff00ffff000000ffull};

// P(W): key word j gathers byte j of each 64-bit word of W, a 4x8 byte
// transposition: two rounds of byte and 16-bit interleaving where SSE2 is
// there (every x86-64), the same bytes one by one elsewhere.
inline void transformP(const Words w, uint32_t key[8]) {
#if defined(__SSE2__)
  const __m128i a = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(w[0])), _mm_cvtsi64_si128(int64_t(w[1])));
  const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(w[2])), _mm_cvtsi64_si128(int64_t(w[3])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(key), _mm_unpacklo_epi16(a, b));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(key + 4), _mm_unpackhi_epi16(a, b));
#else
  for (int j = 0; j < 8; ++j)
    key[j] = uint32_t((w[0] >> (8 * j)) & 0xff) | uint32_t((w[1] >> (8 * j)) & 0xff) << 8 |
             uint32_t((w[2] >> (8 * j)) & 0xff) << 16 | uint32_t((w[3] >> (8 * j)) & 0xff) << 24;
#endif
}

// psi works on sixteen 16-bit words (word 0 lowest); each application drops
// word 0 and appends w0^w1^w2^w3^w12^w15. A power of it is linear, so word k
// of psi^n(Y) is the xor of a fixed set of Y's words: the masks below.
constexpr uint16_t psiPowerMask(int n, int k) {
  uint16_t w[16] = {};
  for (int i = 0; i < 16; ++i) w[i] = uint16_t(1u << i);
  for (int r = 0; r < n; ++r) {
    const uint16_t fresh = w[0] ^ w[1] ^ w[2] ^ w[3] ^ w[12] ^ w[15];
    for (int i = 0; i < 15; ++i) w[i] = w[i + 1];
    w[15] = fresh;
  }
  return w[k];
}

template <int N>
struct PsiPower {
  uint16_t mask[16];
  constexpr PsiPower() : mask{} {
    for (int k = 0; k < 16; ++k) mask[k] = psiPowerMask(N, k);
  }
};
constexpr PsiPower<61> kPsi61;

inline void toHalves(const Words y, uint16_t t[16]) {
  for (int i = 0; i < 16; ++i) t[i] = uint16_t(y[i / 4] >> (16 * (i % 4)));
}

inline void fromHalves(const uint16_t t[16], Words y) {
  for (int i = 0; i < 4; ++i)
    y[i] = uint64_t(t[4 * i]) | uint64_t(t[4 * i + 1]) << 16 | uint64_t(t[4 * i + 2]) << 32 |
           uint64_t(t[4 * i + 3]) << 48;
}

// psi^n by running the recurrence: cheapest for small n.
template <int N>
inline void psiRun(Words y) {
  uint16_t w[16 + N];
  toHalves(y, w);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) w[16 + i] = w[i] ^ w[i + 1] ^ w[i + 2] ^ w[i + 3] ^ w[i + 12] ^ w[i + 15];
  fromHalves(w + N, y);
}

// psi^61 through its masks: about 130 xors instead of 305.
inline void psi61(Words y) {
  uint16_t t[16];
  uint16_t o[16];
  toHalves(y, t);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    uint16_t acc = 0;
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
      if (kPsi61.mask[k] >> i & 1) acc ^= t[i];
    o[k] = acc;
  }
  fromHalves(o, y);
}

// psi once on whole words: a 16-bit shift down with the new word on top.
inline void psi1(Words y) {
  const uint64_t fresh = (y[0] ^ y[0] >> 16 ^ y[0] >> 32 ^ y[0] >> 48 ^ y[3] ^ y[3] >> 48) & 0xffff;
  y[0] = y[0] >> 16 | y[1] << 48;
  y[1] = y[1] >> 16 | y[2] << 48;
  y[2] = y[2] >> 16 | y[3] << 48;
  y[3] = y[3] >> 16 | fresh << 48;
}

#if ZE_MIX_AVX2
// The whole mixing is linear: psi^61(H xor psi(M xor psi^12(S))) equals
// psi^61(H) xor psi^62(M) xor psi^74(S). Each power is a 16x16 bit matrix
// over the 16-bit words; column i of power p as a vector of lane masks, so
// word k of the result is the xor over i of (word i broadcast and column i).
struct MixColumns {
  alignas(32) uint16_t col[3][16][16];
  constexpr MixColumns() : col{} {
    const int powers[3] = {61, 62, 74};
    for (int p = 0; p < 3; ++p)
      for (int k = 0; k < 16; ++k) {
        const uint16_t mask = psiPowerMask(powers[p], k);
        for (int i = 0; i < 16; ++i) col[p][i][k] = (mask >> i & 1) ? 0xffff : 0;
      }
  }
};
constexpr MixColumns kMixColumns;

__attribute__((target("avx2"))) void mixAvx2(Words h, const Words m, const Words s) {
  alignas(32) uint16_t w[3][16];
  std::memcpy(w[0], h, 32);
  std::memcpy(w[1], m, 32);
  std::memcpy(w[2], s, 32);
  __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                    _mm256_setzero_si256()};
#pragma GCC unroll 48
  for (int j = 0; j < 48; ++j) {
    const int p = j / 16;
    const int i = j % 16;
    const __m256i col = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMixColumns.col[p][i]));
    acc[j & 3] = _mm256_xor_si256(acc[j & 3], _mm256_and_si256(_mm256_set1_epi16(int16_t(w[p][i])), col));
  }
  const __m256i r = _mm256_xor_si256(_mm256_xor_si256(acc[0], acc[1]), _mm256_xor_si256(acc[2], acc[3]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(w[0]), r);
  std::memcpy(h, w[0], 32);
}
#endif

// sum += block modulo 2^256.
inline void add256(Words sum, const Words block) {
  unsigned char carry = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t a = sum[i] + carry;
    const unsigned char c1 = a < carry;
    sum[i] = a + block[i];
    carry = c1 | (sum[i] < a);
  }
}

// One step of the compression: H = f(H, M).
// vectors: the AVX2 encryptions and mixing (only where simd::available()).
void stepWith(bool vectors, const Gost28147Tables& tab, Words h, const Words m) {
  // Keys K1..K4: U runs through A (with C3 before the third key), V through A twice.
  uint32_t key[4][8];
  uint64_t u[4] = {h[0], h[1], h[2], h[3]};
  uint64_t v[4] = {m[0], m[1], m[2], m[3]};
  for (int j = 0; j < 4; ++j) {
    if (j > 0) {
      const uint64_t u0 = u[0];
      u[0] = u[1], u[1] = u[2], u[2] = u[3], u[3] = u0 ^ u[0];
      if (j == 2)
        for (int i = 0; i < 4; ++i) u[i] ^= kC3[i];
      const uint64_t v0 = v[0];
      const uint64_t v1 = v[1];
      v[0] = v[2], v[1] = v[3], v[2] = v0 ^ v1, v[3] = v1 ^ v[0];
    }
    const uint64_t w[4] = {u[0] ^ v[0], u[1] ^ v[1], u[2] ^ v[2], u[3] ^ v[3]};
    transformP(w, key[j]);
  }
  // The four 64-bit words of H, each under its own key, side by side.
  uint32_t n1[4];
  uint32_t n2[4];
  for (int j = 0; j < 4; ++j) {
    n1[j] = uint32_t(h[j]);
    n2[j] = uint32_t(h[j] >> 32);
  }
  // Where the CPU has AVX2 the four run as byte shuffles in one register.
  if (vectors)
    simd::encryptEachKey4(tab.nib, key, n1, n2);
  else
    lanes::encryptEachKey<4>(tab, key, n1, n2);
  uint64_t s[4];
  for (int j = 0; j < 4; ++j) s[j] = uint64_t(n1[j]) | uint64_t(n2[j]) << 32;
#if ZE_MIX_AVX2
  if (vectors) return mixAvx2(h, m, s);
#endif
  // H' = psi^61(H xor psi(M xor psi^12(S)))
  psiRun<12>(s);
  for (int i = 0; i < 4; ++i) s[i] ^= m[i];
  psi1(s);
  for (int i = 0; i < 4; ++i) s[i] ^= h[i];
  psi61(s);
  for (int i = 0; i < 4; ++i) h[i] = s[i];
}

void step(const Gost28147Tables& tab, Words h, const Words m) {
  static const bool vectors = simd::available();
  stepWith(vectors, tab, h, m);
}

void loadWords(const uint8_t* p, Words w) {
  for (int i = 0; i < 4; ++i) w[i] = ze::loadLe64(p + 8 * i);
}

}  // namespace

void gost34311Step(bool vectors, const Gost28147Tables& tab, uint64_t h[4], const uint64_t m[4]) {
  stepWith(vectors && simd::available(), tab, h, m);
}

const Gost28147Tables& gost34311Dke1Tables() {
  static const Gost28147Tables kTables = [] {
    Gost28147Tables t;
    t.expand(dke1Packed().data());
    return t;
  }();
  return kTables;
}

void Gost34311State::init(const uint8_t* startVector) {
  if (startVector != nullptr)
    loadWords(startVector, h_);
  else
    std::memset(h_, 0, sizeof h_);
  std::memset(sigma_, 0, sizeof sigma_);
  total_ = 0;
  bufLen_ = 0;
}

void Gost34311State::absorb(const Gost28147Tables& tab, const uint8_t block[32]) {
  uint64_t m[4];
  loadWords(block, m);
  step(tab, h_, m);
  add256(sigma_, m);
}

void Gost34311State::update(const Gost28147Tables& tab, const uint8_t* data, size_t length) {
  if (length == 0) return;  // OpenSSL callers may pass a null pointer with it
  total_ += length;
  if (bufLen_ > 0) {
    const size_t take = length < Gost34311::kBlockSize - bufLen_ ? length : Gost34311::kBlockSize - bufLen_;
    std::memcpy(buf_ + bufLen_, data, take);
    bufLen_ += unsigned(take);
    data += take;
    length -= take;
    if (bufLen_ < Gost34311::kBlockSize) return;
    absorb(tab, buf_);
    bufLen_ = 0;
  }
  for (; length >= Gost34311::kBlockSize; data += Gost34311::kBlockSize, length -= Gost34311::kBlockSize)
    absorb(tab, data);
  std::memcpy(buf_, data, length);
  bufLen_ = unsigned(length);
}

void Gost34311State::final(const Gost28147Tables& tab, uint8_t out[32]) {
  if (bufLen_ > 0) {
    // The tail padded with zeros where it stands: no copy to wipe.
    std::memset(buf_ + bufLen_, 0, sizeof buf_ - bufLen_);
    absorb(tab, buf_);
  } else if (total_ == 0) {
    const uint64_t zero[4] = {};
    step(tab, h_, zero);
  }
  const uint64_t length[4] = {total_ << 3, total_ >> 61, 0, 0};
  step(tab, h_, length);
  step(tab, h_, sigma_);
  for (int i = 0; i < 4; ++i) ze::storeLe64(out + 8 * i, h_[i]);
  // One wipe of the whole state (HMAC runs two finals per iteration).
  OPENSSL_cleanse(this, sizeof *this);
}

Gost34311::Gost34311() { state_.init(); }

void Gost34311::init(const uint8_t* packedSbox, const uint8_t* startVector) {
  if (packedSbox != nullptr) {
    // The default S-box reads the shared tables: no 4 KiB to expand or copy.
    ownTables_ = std::memcmp(packedSbox, dke1Packed().data(), sizeof packed_) != 0;
    if (ownTables_) {
      std::memmove(packed_, packedSbox, sizeof packed_);
      tab_.expand(packed_);
    }
  }
  state_.init(startVector);
}

const uint8_t* Gost34311::sbox() const { return ownTables_ ? packed_ : dke1Packed().data(); }

}  // namespace ze::engine
