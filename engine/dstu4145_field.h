// Fixed-size GF(2^m) arithmetic for the named DSTU 4145 curves: elements of
// up to 448 bits in 64-bit words, carry-less multiplication (PCLMULQDQ when
// the CPU has it, an integer-multiply fallback otherwise, same results), and
// reduction folded by the curve's own trinomial or pentanomial. Every routine
// runs the same instructions and touches the same addresses for any value.
#pragma once

#include <openssl/bn.h>

#include <array>
#include <cstdint>

#include "dstu4145.h"

namespace ze::engine::dstu4145::gf2m {

inline constexpr int kMaxWords = 7;  // 448 bits: M431 is the widest named field

// Little-endian 64-bit words; bits at and above m are zero between calls.
using Elem = std::array<uint64_t, kMaxWords>;

// Whether this CPU has the carry-less multiply instruction.
bool cpuHasClmul();

class FieldOps {
 public:
  enum class Mul { Auto, Portable, Clmul };

  // The field must satisfy supports(); Clmul on a CPU without it falls back to Portable.
  explicit FieldOps(const Field& f, Mul how = Mul::Auto);

  // Fields this code reduces in one pass: m up to 448, middle terms at least
  // a word below m (true for all named curves).
  static bool supports(const Field& f);

  int degree() const { return f_.m; }
  int words() const { return nw_; }
  bool usesClmul() const { return clmul_; }

  void mul(Elem& r, const Elem& a, const Elem& b) const;
  void sqr(Elem& r, const Elem& a) const;
  // a^(2^m - 2): the inverse for a != 0, and 0 for 0.
  void inv(Elem& r, const Elem& a) const;

  // BIGNUM bridges (the number must be below 2^m); false on failure.
  bool fromBn(Elem& r, const BIGNUM* a) const;
  bool toBn(BIGNUM* r, const Elem& a) const;

 private:
  using MulFn = void (*)(uint64_t* z, const uint64_t* a, const uint64_t* b);
  using SqrFn = void (*)(uint64_t* z, const uint64_t* a);
  void reduce(Elem& r, uint64_t* z) const;

  // Word offset and bit shift of each term's fold, worked out once per field:
  // hi for words above the top one (x^m -> x^(m - term)), lo for the top word's
  // bits at and above m (x^m -> x^term).
  struct Fold {
    int words;
    int shift;
  };
  Field f_;
  int nw_;
  int nt_ = 0;
  Fold hi_[4] = {}, lo_[4] = {};
  bool clmul_;
  MulFn mulFn_;
  SqrFn sqrFn_;
};

inline void add(Elem& r, const Elem& a, const Elem& b) {
  for (int i = 0; i < kMaxWords; ++i) r[i] = a[i] ^ b[i];
}

// All ones when a is zero, else zero.
inline uint64_t isZeroMask(const Elem& a) {
  uint64_t t = 0;
  for (uint64_t w : a) t |= w;
  return ((t | (0 - t)) >> 63) - 1;
}

// a <- b where mask is all ones (masks from secrets, no branch).
inline void select(Elem& a, const Elem& b, uint64_t mask) {
  for (int i = 0; i < kMaxWords; ++i) a[i] ^= (a[i] ^ b[i]) & mask;
}

// Exchanges a and b where mask is all ones.
inline void cswap(Elem& a, Elem& b, uint64_t mask) {
  for (int i = 0; i < kMaxWords; ++i) {
    const uint64_t t = (a[i] ^ b[i]) & mask;
    a[i] ^= t;
    b[i] ^= t;
  }
}

}  // namespace ze::engine::dstu4145::gf2m
