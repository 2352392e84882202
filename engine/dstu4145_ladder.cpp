#include "dstu4145_ladder.h"

#include <openssl/crypto.h>

#include <array>

namespace ze::engine::dstu4145::gf2m {

namespace {

BnPtr bnHex(const char* hex) {
  BIGNUM* b = nullptr;
  if (BN_hex2bn(&b, hex) == 0) return nullptr;
  return BnPtr(b);
}

bool wordsFromBn(uint64_t (&out)[kScalarWords], const BIGNUM* a) {
  uint8_t buf[8 * kScalarWords];
  if (BN_bn2lebinpad(a, buf, sizeof buf) != sizeof buf) return false;
  for (int i = 0; i < kScalarWords; ++i) {
    uint64_t w = 0;
    for (int j = 7; j >= 0; --j) w = (w << 8) | buf[8 * i + j];
    out[i] = w;
  }
  OPENSSL_cleanse(buf, sizeof buf);
  return true;
}

}  // namespace

CurveArith::CurveArith(const NamedCurve& c, FieldOps::Mul how) : f_(c.field, how) {
  a_[0] = static_cast<uint64_t>(c.a);
  BnPtr b = bnHex(c.b), n = bnHex(c.n), gx = bnHex(c.gx), gy = bnHex(c.gy);
  // The table is compiled in; a failure here is a broken build, caught by the tests.
  if (!b || !n || !gx || !gy || !f_.fromBn(b_, b.get()) || !f_.fromBn(g_.x, gx.get()) ||
      !f_.fromBn(g_.y, gy.get()) || !wordsFromBn(n_, n.get()))
    return;
  // sqrt(b) = b^(2^(m-1)): the doubling then needs one squaring less.
  sqrtB_ = b_;
  for (int i = 1; i < c.field.m; ++i) f_.sqr(sqrtB_, sqrtB_);
  nbits_ = BN_num_bits(n.get());
}

const CurveArith* CurveArith::named(int nid) {
  static const auto all = [] {
    std::array<std::unique_ptr<CurveArith>, 10> v;
    const auto curves = namedCurves();
    for (size_t i = 0; i < curves.size() && i < v.size(); ++i)
      if (FieldOps::supports(curves[i].field)) v[i] = std::make_unique<CurveArith>(curves[i]);
    return v;
  }();
  const auto curves = namedCurves();
  for (size_t i = 0; i < curves.size() && i < all.size(); ++i)
    if (curves[i].nid == nid && all[i] && all[i]->nbits_ > 0) return all[i].get();
  return nullptr;
}

uint64_t CurveArith::mulWords(Affine& out, const uint64_t (&k)[kScalarWords], const Affine& p) const {
  const FieldOps& F = f_;
  const Elem& x = p.x;
  const uint64_t* s = k;

  // (X1:Z1) = O, (X2:Z2) = P; the formulas keep O as (X:0), so the ladder
  // runs over all nbits bits whatever the top bits of k are.
  Elem X1{}, Z1{}, X2 = x, Z2{}, t1, t2, t3;
  X1[0] = 1;
  Z2[0] = 1;

  uint64_t prev = 0;
  for (int i = nbits_ - 1; i >= 0; --i) {
    const uint64_t bit = (s[i / 64] >> (i % 64)) & 1;
    // Swap only when the bit changes; the pair then holds (P2, P1) for a one.
    const uint64_t mask = 0 - (bit ^ prev);
    prev = bit;
    cswap(X1, X2, mask);
    cswap(Z1, Z2, mask);
    // (X2:Z2) <- P1 + P2, with P2 - P1 = P.
    F.mul(t1, X1, Z2);
    F.mul(t2, X2, Z1);
    add(t3, t1, t2);
    F.sqr(Z2, t3);
    F.mul(t3, t1, t2);
    F.mul(X2, x, Z2);
    add(X2, X2, t3);
    // (X1:Z1) <- 2 P1: X = X^4 + b Z^4 = (X^2 + sqrt(b) Z^2)^2, Z = X^2 Z^2.
    F.sqr(t1, X1);
    F.sqr(t2, Z1);
    F.mul(Z1, t1, t2);
    F.mul(t2, t2, sqrtB_);
    add(t1, t1, t2);
    F.sqr(X1, t1);
  }
  const uint64_t last = 0 - prev;
  cswap(X1, X2, last);
  cswap(Z1, Z2, last);

  // Affine kP from x(kP) = X1/Z1 and x((k+1)P) = X2/Z2 with one inversion:
  // y = (x + xk) ((X1 + x Z1)(X2 + x Z2) + (x^2 + y) Z1 Z2) / (x Z1 Z2) + y.
  const uint64_t infinite = isZeroMask(Z1);
  const uint64_t minusP = isZeroMask(Z2);  // (k+1)P = O, so kP = -P
  Elem z12, d, dinv, xk, num, u, v;
  F.mul(z12, Z1, Z2);
  F.mul(d, x, z12);
  F.inv(dinv, d);
  F.mul(xk, X1, Z2);
  F.mul(xk, xk, x);
  F.mul(xk, xk, dinv);
  F.mul(u, x, Z1);
  add(u, u, X1);
  F.mul(v, x, Z2);
  add(v, v, X2);
  F.mul(num, u, v);
  F.sqr(u, x);
  add(u, u, p.y);
  F.mul(u, u, z12);
  add(num, num, u);
  add(u, x, xk);
  F.mul(num, num, u);
  F.mul(num, num, dinv);
  add(num, num, p.y);

  Elem negY;
  add(negY, x, p.y);
  out.x = xk;
  out.y = num;
  select(out.x, x, minusP);
  select(out.y, negY, minusP);

  for (Elem* e : {&X1, &Z1, &X2, &Z2, &t1, &t2, &t3, &z12, &d, &dinv, &xk, &num, &u, &v, &negY})
    OPENSSL_cleanse(e->data(), sizeof(Elem));
  return ~infinite;
}

bool CurveArith::mul(Affine& out, const BIGNUM* k, const Affine& p) const {
  uint64_t w[kScalarWords];
  if (isZeroMask(p.x) || BN_is_zero(k) || BN_is_negative(k) || BN_num_bits(k) > nbits_ || !wordsFromBn(w, k))
    return false;
  // k < n by the borrow of k - n, without an early exit on the first differing word.
  uint64_t borrow = 0;
  for (int i = 0; i < kScalarWords; ++i) {
    const unsigned __int128 d = static_cast<unsigned __int128>(w[i]) - n_[i] - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  const bool ok = borrow == 1 && mulWords(out, w, p) != 0;
  OPENSSL_cleanse(w, sizeof w);
  return ok;
}

bool CurveArith::addPoints(Affine& out, const Affine& p, const Affine& q) const {
  const FieldOps& F = f_;
  Elem lambda, t, x3, y3;
  if (p.x == q.x) {
    add(t, p.y, q.y);
    if (t != Elem{} || isZeroMask(p.x)) return false;  // q = -p, or doubling a point of order 2
    // Doubling: lambda = x + y/x, x3 = lambda^2 + lambda + a, y3 = x^2 + (lambda + 1) x3.
    F.inv(t, p.x);
    F.mul(lambda, p.y, t);
    add(lambda, lambda, p.x);
    F.sqr(x3, lambda);
    add(x3, x3, lambda);
    add(x3, x3, a_);
    F.sqr(y3, p.x);
    lambda[0] ^= 1;
    F.mul(t, lambda, x3);
    add(y3, y3, t);
  } else {
    // lambda = (y1 + y2)/(x1 + x2), x3 = lambda^2 + lambda + x1 + x2 + a, y3 = lambda (x1 + x3) + x3 + y1.
    add(t, p.x, q.x);
    F.inv(t, t);
    add(lambda, p.y, q.y);
    F.mul(lambda, lambda, t);
    F.sqr(x3, lambda);
    add(x3, x3, lambda);
    add(x3, x3, p.x);
    add(x3, x3, q.x);
    add(x3, x3, a_);
    add(t, p.x, x3);
    F.mul(y3, lambda, t);
    add(y3, y3, x3);
    add(y3, y3, p.y);
  }
  out.x = x3;
  out.y = y3;
  return true;
}

bool CurveArith::fromPoint(Affine& out, const EC_GROUP* g, const EC_POINT* p, BN_CTX* ctx) const {
  BnPtr x(BN_new()), y(BN_new());
  return x && y && !EC_POINT_is_at_infinity(g, p) && EC_POINT_get_affine_coordinates(g, p, x.get(), y.get(), ctx) &&
         f_.fromBn(out.x, x.get()) && f_.fromBn(out.y, y.get());
}

bool CurveArith::toPoint(EC_POINT* out, const EC_GROUP* g, const Affine& p, BN_CTX* ctx) const {
  BnPtr x(BN_new()), y(BN_new());
  return x && y && f_.toBn(x.get(), p.x) && f_.toBn(y.get(), p.y) &&
         EC_POINT_set_affine_coordinates(g, out, x.get(), y.get(), ctx);
}

}  // namespace ze::engine::dstu4145::gf2m
