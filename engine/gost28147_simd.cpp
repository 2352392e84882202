#include "gost28147_simd.h"

#include <cstring>

#include "gost28147_lanes.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZE_GOST_AVX2 1
#include <immintrin.h>
#else
#define ZE_GOST_AVX2 0
#endif

namespace ze::engine::simd {

void NibbleTables::build(const uint8_t unpacked[128]) {
  for (int j = 0; j < 4; ++j)
    for (int n = 0; n < 16; ++n) {
      lo[j][n] = unpacked[16 * (2 * j) + n] & 0x0f;
      hi[j][n] = uint8_t(unpacked[16 * (2 * j + 1) + n] << 4);
    }
}

#if ZE_GOST_AVX2

namespace {

#define ZE_AVX2_FN __attribute__((target("avx2"))) inline

// One register holds word n1 (or n2) of eight blocks. Two groups side by side
// hide the latency of a round's chain of shuffles.
struct Vec {
  __m256i lo[4];
  __m256i hi[4];
  __m256i low4;  // 0x0f in every byte
  __m256i odd;   // selects the odd bytes of each 16-bit word
};

ZE_AVX2_FN Vec loadTables(const NibbleTables& nt) {
  Vec v;
  for (int j = 0; j < 4; ++j) {
    v.lo[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nt.lo[j])));
    v.hi[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nt.hi[j])));
  }
  v.low4 = _mm256_set1_epi8(0x0f);
  v.odd = _mm256_set1_epi16(int16_t(0xff00));
  return v;
}

// The round function of eight sums at once: each byte through its own pair of
// 4-bit rows, then the 11-bit rotation.
ZE_AVX2_FN __m256i f(const Vec& v, __m256i x) {
  const __m256i lo = _mm256_and_si256(x, v.low4);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), v.low4);
  const __m256i b0 = _mm256_or_si256(_mm256_shuffle_epi8(v.lo[0], lo), _mm256_shuffle_epi8(v.hi[0], hi));
  const __m256i b1 = _mm256_or_si256(_mm256_shuffle_epi8(v.lo[1], lo), _mm256_shuffle_epi8(v.hi[1], hi));
  const __m256i b2 = _mm256_or_si256(_mm256_shuffle_epi8(v.lo[2], lo), _mm256_shuffle_epi8(v.hi[2], hi));
  const __m256i b3 = _mm256_or_si256(_mm256_shuffle_epi8(v.lo[3], lo), _mm256_shuffle_epi8(v.hi[3], hi));
  // Bytes 0 and 1 of each word from b0, b1; bytes 2 and 3 from b2, b3.
  const __m256i s = _mm256_blend_epi16(_mm256_blendv_epi8(b0, b1, v.odd), _mm256_blendv_epi8(b2, b3, v.odd), 0xAA);
  return _mm256_or_si256(_mm256_slli_epi32(s, 11), _mm256_srli_epi32(s, 21));
}

// 8*G blocks from `in` (contiguous), results in out[2G] in the block order of
// the input, as the single-block routine writes them.
template <int G, bool Decrypt>
ZE_AVX2_FN void cryptGroups(const Vec& v, const uint32_t key[8], const uint8_t* in, __m256i (&out)[2 * G]) {
  __m256i n1[G];
  __m256i n2[G];
  for (int g = 0; g < G; ++g) {
    const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64 * g)));
    const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64 * g + 32)));
    // Lane order after this: blocks 0,1,4,5 | 2,3,6,7; undone on the way out.
    n1[g] = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
    n2[g] = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD));
  }
  const uint8_t* order = Decrypt ? lanes::kDecryptOrder : lanes::kEncryptOrder;
#pragma GCC unroll 4
  for (int r = 0; r < 32; r += 2) {
    const __m256i ka = _mm256_set1_epi32(int(key[order[r]]));
    const __m256i kb = _mm256_set1_epi32(int(key[order[r + 1]]));
    for (int g = 0; g < G; ++g) n2[g] = _mm256_xor_si256(n2[g], f(v, _mm256_add_epi32(n1[g], ka)));
    for (int g = 0; g < G; ++g) n1[g] = _mm256_xor_si256(n1[g], f(v, _mm256_add_epi32(n2[g], kb)));
  }
  // The last round has no swap: the block is (n2, n1).
  for (int g = 0; g < G; ++g) {
    out[2 * g] = _mm256_unpacklo_epi32(n2[g], n1[g]);
    out[2 * g + 1] = _mm256_unpackhi_epi32(n2[g], n1[g]);
  }
}

template <int G, bool Decrypt>
ZE_AVX2_FN void ecbGroups(const Vec& v, const uint32_t key[8], const uint8_t* in, uint8_t* out) {
  __m256i r[2 * G];
  cryptGroups<G, Decrypt>(v, key, in, r);
  for (int i = 0; i < 2 * G; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), r[i]);
}

template <bool Decrypt>
__attribute__((target("avx2"))) size_t ecbAvx2(const NibbleTables& nt, const uint32_t key[8], const uint8_t* in,
                                               uint8_t* out, size_t blocks) {
  const Vec v = loadTables(nt);
  size_t done = 0;
  for (; blocks - done >= 2 * kGroup; done += 2 * kGroup) ecbGroups<2, Decrypt>(v, key, in + 8 * done, out + 8 * done);
  if (blocks - done >= kGroup) {
    ecbGroups<1, Decrypt>(v, key, in + 8 * done, out + 8 * done);
    done += kGroup;
  }
  return done;
}

// Each gamma is the encryption of the ciphertext block before it: the group's
// inputs are the register and all but the last of its ciphertext blocks.
template <int G>
ZE_AVX2_FN void cfbGroups(const Vec& v, const uint32_t key[8], uint32_t& r1, uint32_t& r2, const uint8_t* in,
                          uint8_t* out) {
  uint8_t x[64 * G];
  storeLe32(x, r1);
  storeLe32(x + 4, r2);
  std::memcpy(x + 8, in, 64 * G - 8);
  r1 = loadLe32(in + 64 * G - 8);
  r2 = loadLe32(in + 64 * G - 4);
  __m256i gamma[2 * G];
  cryptGroups<G, false>(v, key, x, gamma);
  for (int i = 0; i < 2 * G; ++i) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), _mm256_xor_si256(c, gamma[i]));
  }
}

__attribute__((target("avx2"))) size_t cfbAvx2(const NibbleTables& nt, const uint32_t key[8], uint32_t& r1,
                                              uint32_t& r2, const uint8_t* in, uint8_t* out, size_t blocks) {
  const Vec v = loadTables(nt);
  size_t done = 0;
  for (; blocks - done >= 2 * kGroup; done += 2 * kGroup) cfbGroups<2>(v, key, r1, r2, in + 8 * done, out + 8 * done);
  if (blocks - done >= kGroup) {
    cfbGroups<1>(v, key, r1, r2, in + 8 * done, out + 8 * done);
    done += kGroup;
  }
  return done;
}

// The same round function on four sums in a 128-bit register.
struct Vec4 {
  __m128i lo[4];
  __m128i hi[4];
  __m128i low4;
  __m128i odd;
};

ZE_AVX2_FN __m128i f4(const Vec4& v, __m128i x) {
  const __m128i lo = _mm_and_si128(x, v.low4);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), v.low4);
  const __m128i b0 = _mm_or_si128(_mm_shuffle_epi8(v.lo[0], lo), _mm_shuffle_epi8(v.hi[0], hi));
  const __m128i b1 = _mm_or_si128(_mm_shuffle_epi8(v.lo[1], lo), _mm_shuffle_epi8(v.hi[1], hi));
  const __m128i b2 = _mm_or_si128(_mm_shuffle_epi8(v.lo[2], lo), _mm_shuffle_epi8(v.hi[2], hi));
  const __m128i b3 = _mm_or_si128(_mm_shuffle_epi8(v.lo[3], lo), _mm_shuffle_epi8(v.hi[3], hi));
  const __m128i s = _mm_blend_epi16(_mm_blendv_epi8(b0, b1, v.odd), _mm_blendv_epi8(b2, b3, v.odd), 0xAA);
  return _mm_or_si128(_mm_slli_epi32(s, 11), _mm_srli_epi32(s, 21));
}

}  // namespace

__attribute__((target("avx2"))) void encryptEachKey4(const NibbleTables& nt, const uint32_t (&key)[4][8],
                                                    uint32_t (&n1)[4], uint32_t (&n2)[4]) {
  Vec4 v;
  for (int j = 0; j < 4; ++j) {
    v.lo[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nt.lo[j]));
    v.hi[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nt.hi[j]));
  }
  v.low4 = _mm_set1_epi8(0x0f);
  v.odd = _mm_set1_epi16(int16_t(0xff00));
  // k[i] holds key word i of each of the four keys: a 4x8 transposition.
  __m128i k[8];
  for (int h = 0; h < 2; ++h) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key[0] + 4 * h));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key[1] + 4 * h));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key[2] + 4 * h));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key[3] + 4 * h));
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    k[4 * h] = _mm_unpacklo_epi64(t0, t1);
    k[4 * h + 1] = _mm_unpackhi_epi64(t0, t1);
    k[4 * h + 2] = _mm_unpacklo_epi64(t2, t3);
    k[4 * h + 3] = _mm_unpackhi_epi64(t2, t3);
  }
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n1));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n2));
#pragma GCC unroll 16
  for (int r = 0; r < 32; r += 2) {
    b = _mm_xor_si128(b, f4(v, _mm_add_epi32(a, k[lanes::kEncryptOrder[r]])));
    a = _mm_xor_si128(a, f4(v, _mm_add_epi32(b, k[lanes::kEncryptOrder[r + 1]])));
  }
  // The last round has no swap.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(n1), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(n2), a);
}

bool available() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

size_t ecb(const NibbleTables& nt, const uint32_t key[8], const uint8_t* in, uint8_t* out, size_t blocks,
           bool decrypt) {
  return decrypt ? ecbAvx2<true>(nt, key, in, out, blocks) : ecbAvx2<false>(nt, key, in, out, blocks);
}

size_t cfbDecrypt(const NibbleTables& nt, const uint32_t key[8], uint32_t& r1, uint32_t& r2, const uint8_t* in,
                  uint8_t* out, size_t blocks) {
  return cfbAvx2(nt, key, r1, r2, in, out, blocks);
}

#else  // no AVX2 path on this target

bool available() { return false; }
void encryptEachKey4(const NibbleTables&, const uint32_t (&)[4][8], uint32_t (&)[4], uint32_t (&)[4]) {}
size_t ecb(const NibbleTables&, const uint32_t*, const uint8_t*, uint8_t*, size_t, bool) { return 0; }
size_t cfbDecrypt(const NibbleTables&, const uint32_t*, uint32_t&, uint32_t&, const uint8_t*, uint8_t*, size_t) {
  return 0;
}

#endif

}  // namespace ze::engine::simd
