// Point multiplication on the named DSTU 4145 curves over the engine's own
// field arithmetic: a Montgomery ladder in Lopez-Dahab projective x-only
// coordinates over as many bits as the order has (leading zero bits included),
// with conditional swaps by masks, then the affine y recovered from the
// ladder's two points. Public-point addition for verification.
#pragma once

#include <openssl/ec.h>

#include <cstdint>
#include <memory>

#include "dstu4145.h"
#include "dstu4145_field.h"

namespace ze::engine::dstu4145::gf2m {

struct Affine {
  Elem x{};
  Elem y{};
};

// Scalars are held in 512 bits (n of M431 has 431).
inline constexpr int kScalarWords = 8;

class CurveArith {
 public:
  explicit CurveArith(const NamedCurve& c, FieldOps::Mul how = FieldOps::Mul::Auto);

  // The shared instance of a named curve (built once), or null for other NIDs.
  static const CurveArith* named(int nid);

  const FieldOps& field() const { return f_; }
  const Affine& generator() const { return g_; }
  int orderBits() const { return nbits_; }

  // out = k*p for k below 2^orderBits as little-endian words and p with x != 0.
  // Runs the same operations and addresses for every k. All ones when out is a
  // finite point, zero when k*p is the point at infinity.
  uint64_t mulWords(Affine& out, const uint64_t (&k)[kScalarWords], const Affine& p) const;

  // The same for a BIGNUM scalar; false for k out of [1, n-1], p.x = 0 or an infinite result.
  bool mul(Affine& out, const BIGNUM* k, const Affine& p) const;

  // out = p + q on public points (branches allowed); false when the sum is infinite.
  bool addPoints(Affine& out, const Affine& p, const Affine& q) const;

  // Bridges to OpenSSL points of a group of this curve.
  bool fromPoint(Affine& out, const EC_GROUP* g, const EC_POINT* p, BN_CTX* ctx) const;
  bool toPoint(EC_POINT* out, const EC_GROUP* g, const Affine& p, BN_CTX* ctx) const;

 private:
  FieldOps f_;
  Elem a_{}, b_{}, sqrtB_{};
  Affine g_;
  uint64_t n_[kScalarWords] = {};
  int nbits_ = 0;
};

}  // namespace ze::engine::dstu4145::gf2m
