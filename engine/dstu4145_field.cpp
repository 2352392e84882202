#include "dstu4145_field.h"

#include <openssl/crypto.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZE_HAVE_X86 1
#else
#define ZE_HAVE_X86 0
#endif

namespace ze::engine::dstu4145::gf2m {

namespace {

// 32x32 carry-less product by integer multiplies: each operand is split into
// four parts with three zero bits between set bits, so the sums of a column
// (at most 8) never carry into the next bit that is kept.
inline uint64_t clmul32(uint32_t x, uint32_t y) {
  const uint64_t m0 = 0x11111111, m1 = 0x22222222, m2 = 0x44444444, m3 = 0x88888888;
  const uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  const uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  z0 &= 0x1111111111111111ULL;
  z1 &= 0x2222222222222222ULL;
  z2 &= 0x4444444444444444ULL;
  z3 &= 0x8888888888888888ULL;
  return z0 | z1 | z2 | z3;
}

// 64x64 -> 128 by Karatsuba over three 32-bit products.
inline void clmul64Portable(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) {
  const uint32_t a0 = uint32_t(a), a1 = uint32_t(a >> 32), b0 = uint32_t(b), b1 = uint32_t(b >> 32);
  const uint64_t l = clmul32(a0, b0), h = clmul32(a1, b1);
  const uint64_t m = clmul32(a0 ^ a1, b0 ^ b1) ^ l ^ h;
  lo = l ^ (m << 32);
  hi = h ^ (m >> 32);
}

template <int N>
void mulPortable(uint64_t* z, const uint64_t* a, const uint64_t* b) {
  for (int i = 0; i < 2 * N; ++i) z[i] = 0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      uint64_t lo, hi;
      clmul64Portable(a[i], b[j], lo, hi);
      z[i + j] ^= lo;
      z[i + j + 1] ^= hi;
    }
}

// Spreads the 32 bits of x to the even bit positions of the result.
inline uint64_t spread32(uint32_t x) {
  uint64_t v = x;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFULL;
  v = (v | (v << 8)) & 0x00FF00FF00FF00FFULL;
  v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0FULL;
  v = (v | (v << 2)) & 0x3333333333333333ULL;
  v = (v | (v << 1)) & 0x5555555555555555ULL;
  return v;
}

template <int N>
void sqrPortable(uint64_t* z, const uint64_t* a) {
  for (int i = 0; i < N; ++i) {
    z[2 * i] = spread32(uint32_t(a[i]));
    z[2 * i + 1] = spread32(uint32_t(a[i] >> 32));
  }
}

#if ZE_HAVE_X86
template <int N>
__attribute__((target("pclmul,sse4.1"))) void mulClmul(uint64_t* z, const uint64_t* a, const uint64_t* b) {
  __m128i acc[2 * N];
  for (int i = 0; i < 2 * N; ++i) acc[i] = _mm_setzero_si128();
  // acc[k] collects the 128-bit products of word pairs with i + j = k.
  for (int i = 0; i < N; ++i) {
    const __m128i ai = _mm_cvtsi64_si128(static_cast<long long>(a[i]));
    for (int j = 0; j < N; ++j) {
      const __m128i bj = _mm_cvtsi64_si128(static_cast<long long>(b[j]));
      acc[i + j] = _mm_xor_si128(acc[i + j], _mm_clmulepi64_si128(ai, bj, 0x00));
    }
  }
  uint64_t carry = 0;
  for (int k = 0; k < 2 * N; ++k) {
    z[k] = carry ^ static_cast<uint64_t>(_mm_cvtsi128_si64(acc[k]));
    carry = static_cast<uint64_t>(_mm_extract_epi64(acc[k], 1));
  }
}

template <int N>
__attribute__((target("pclmul,sse4.1"))) void sqrClmul(uint64_t* z, const uint64_t* a) {
  for (int i = 0; i < N; ++i) {
    const __m128i ai = _mm_cvtsi64_si128(static_cast<long long>(a[i]));
    const __m128i p = _mm_clmulepi64_si128(ai, ai, 0x00);
    z[2 * i] = static_cast<uint64_t>(_mm_cvtsi128_si64(p));
    z[2 * i + 1] = static_cast<uint64_t>(_mm_extract_epi64(p, 1));
  }
}
#endif

struct Impl {
  void (*mul)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*sqr)(uint64_t*, const uint64_t*);
};

template <int N>
Impl implFor(bool clmul) {
#if ZE_HAVE_X86
  if (clmul) return {mulClmul<N>, sqrClmul<N>};
#else
  (void)clmul;
#endif
  return {mulPortable<N>, sqrPortable<N>};
}

Impl pick(int nw, bool clmul) {
  switch (nw) {
    case 1:
      return implFor<1>(clmul);
    case 2:
      return implFor<2>(clmul);
    case 3:
      return implFor<3>(clmul);
    case 4:
      return implFor<4>(clmul);
    case 5:
      return implFor<5>(clmul);
    case 6:
      return implFor<6>(clmul);
    default:
      return implFor<7>(clmul);
  }
}

}  // namespace

bool cpuHasClmul() {
#if ZE_HAVE_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#else
  return false;
#endif
}

bool FieldOps::supports(const Field& f) {
  if (f.m < 65 || f.m > 64 * kMaxWords) return false;
  const int top = f.isTrinomial() ? f.k : f.l;
  return top > 0 && f.m - top >= 64;
}

FieldOps::FieldOps(const Field& f, Mul how) : f_(f), nw_((f.m + 63) / 64) {
  clmul_ = how == Mul::Clmul || how == Mul::Auto ? cpuHasClmul() : false;
  const int terms[4] = {0, f.k, f.j, f.l};
  nt_ = f.isTrinomial() ? 2 : 4;
  for (int t = 0; t < nt_; ++t) {
    hi_[t] = {(f.m - terms[t]) / 64, (f.m - terms[t]) % 64};
    lo_[t] = {terms[t] / 64, terms[t] % 64};
  }
  const Impl impl = pick(nw_, clmul_);
  mulFn_ = impl.mul;
  sqrFn_ = impl.sqr;
}

// Folds the double-length z (2*nw words) by x^m = x^t1 + ... + 1, word by word
// from the top; the middle terms sit at least a word below m, so each word
// folds into words below it and one pass is enough.
void FieldOps::reduce(Elem& r, uint64_t* z) const {
  const int dN = f_.m / 64, d0m = f_.m % 64;
  for (int w = 2 * nw_ - 1; w > dN; --w) {
    const uint64_t zz = z[w];
    z[w] = 0;
    for (int t = 0; t < nt_; ++t) {
      // Bit 64w + b goes to 64w + b - (m - term).
      const Fold& f = hi_[t];
      z[w - f.words] ^= zz >> f.shift;
      if (f.shift) z[w - f.words - 1] ^= zz << (64 - f.shift);
    }
  }
  // The bits of word dN at and above m.
  const uint64_t zz = d0m ? z[dN] >> d0m : 0;
  if (d0m) z[dN] &= (uint64_t(1) << d0m) - 1;
  for (int t = 0; t < nt_; ++t) {
    const Fold& f = lo_[t];
    z[f.words] ^= zz << f.shift;
    if (f.shift) z[f.words + 1] ^= zz >> (64 - f.shift);
  }
  for (int i = 0; i < kMaxWords; ++i) r[i] = i < nw_ ? z[i] : 0;
}

void FieldOps::mul(Elem& r, const Elem& a, const Elem& b) const {
  uint64_t z[2 * kMaxWords];
  mulFn_(z, a.data(), b.data());
  reduce(r, z);
}

void FieldOps::sqr(Elem& r, const Elem& a) const {
  uint64_t z[2 * kMaxWords];
  sqrFn_(z, a.data());
  reduce(r, z);
}

// Itoh-Tsujii: b_k = a^(2^k - 1) with b_(i+j) = b_i^(2^j) * b_j along the
// bits of m - 1, then a^(2^m - 2) = b_(m-1)^2. The chain depends on m only.
void FieldOps::inv(Elem& r, const Elem& a) const {
  const int e = f_.m - 1;
  int top = 31 - __builtin_clz(static_cast<unsigned>(e));
  Elem b = a, t;
  int k = 1;
  for (int bit = top - 1; bit >= 0; --bit) {
    t = b;
    for (int i = 0; i < k; ++i) sqr(t, t);
    mul(b, t, b);
    k *= 2;
    if ((e >> bit) & 1) {
      sqr(b, b);
      mul(b, b, a);
      k += 1;
    }
  }
  sqr(r, b);
  OPENSSL_cleanse(t.data(), sizeof t);
  OPENSSL_cleanse(b.data(), sizeof b);
}

bool FieldOps::fromBn(Elem& r, const BIGNUM* a) const {
  uint8_t buf[8 * kMaxWords];
  if (BN_is_negative(a) || BN_num_bits(a) > f_.m || BN_bn2lebinpad(a, buf, sizeof buf) != sizeof buf) return false;
  for (int i = 0; i < kMaxWords; ++i) {
    uint64_t w = 0;
    for (int j = 7; j >= 0; --j) w = (w << 8) | buf[8 * i + j];
    r[i] = w;
  }
  OPENSSL_cleanse(buf, sizeof buf);
  return true;
}

bool FieldOps::toBn(BIGNUM* r, const Elem& a) const {
  uint8_t buf[8 * kMaxWords];
  for (int i = 0; i < kMaxWords; ++i)
    for (int j = 0; j < 8; ++j) buf[8 * i + j] = static_cast<uint8_t>(a[i] >> (8 * j));
  const bool ok = BN_lebin2bn(buf, sizeof buf, r) != nullptr;
  OPENSSL_cleanse(buf, sizeof buf);
  return ok;
}

}  // namespace ze::engine::dstu4145::gf2m
