/*
 * Holds the fixed-size field routines to OpenSSL's BN_GF2m_* functions, which serve as the
 * reference. The fixture takes a curve index and a multiplier, and each test feeds BIGNUM inputs
 * to one shared check that goes in through fromBn, runs mul, sqr and inv, and comes back through
 * toBn for comparison. Standalone tests cover what the bridges and supports() must turn down. A
 * fatal assertion leaves just the helper it sits in, so the loops ask HasFatalFailure() before
 * going on.
 */
#include "dstu4145_field.h"

#include <openssl/bn.h>

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace ze::engine::dstu4145::gf2m {
namespace {

using Mul = FieldOps::Mul;

// Exponents in falling order, closed by -1, as the BN_GF2m_*_arr calls expect: {163, 3, 6, 7}
// becomes {163, 7, 6, 3, 0, -1}.
std::vector<int> polyArr(const Field& f) {
  if (f.isTrinomial()) return {f.m, f.k, 0, -1};
  return {f.m, f.l, f.j, f.k, 0, -1};
}

std::string hexOf(const BIGNUM* b) {
  char* s = BN_bn2hex(b);
  std::string r(s);
  OPENSSL_free(s);
  return r;
}

// Inputs worth a look beside random ones: the extremes of the field and
// values whose products fold through every word of the reduction.
std::vector<BnPtr> edgeValues(int m) {
  std::vector<BnPtr> v;
  auto add = [&](auto fill) {
    BnPtr b(BN_new());
    fill(b.get());
    v.push_back(std::move(b));
  };
  add([](BIGNUM* b) { BN_zero(b); });
  add([](BIGNUM* b) { BN_one(b); });
  add([](BIGNUM* b) { BN_set_word(b, 2); });
  // x^(m-1), the highest degree an element can have; its square has degree 2m - 2, the most the
  // reduction ever has to fold.
  add([m](BIGNUM* b) { BN_zero(b); BN_set_bit(b, m - 1); });
  add([m](BIGNUM* b) {  // all ones
    BN_zero(b);
    // 2^m - 1 sets bits 0 to m - 1 and is the largest number fromBn accepts.
    BN_set_bit(b, m);
    BN_sub_word(b, 1);
  });
  add([m](BIGNUM* b) {  // the top word full
    BN_zero(b);
    // The start is the lowest bit of the top word: for m = 163, 162 / 64 * 64 = 128, so bits 128
    // to 162 are set.
    for (int i = (m - 1) / 64 * 64; i < m; ++i) BN_set_bit(b, i);
  });
  return v;
}

class FieldMatchesGeneric : public ::testing::TestWithParam<std::tuple<int, Mul>> {
 protected:
  void SetUp() override {
    curve_ = &namedCurves()[std::get<0>(GetParam())];
    if (std::get<1>(GetParam()) == Mul::Clmul && !cpuHasClmul()) GTEST_SKIP() << "no carry-less multiply on this CPU";
    ASSERT_TRUE(FieldOps::supports(curve_->field));
    ops_ = std::make_unique<FieldOps>(curve_->field, std::get<1>(GetParam()));
    // FieldOps falls back to Portable without an error, so without this check a Clmul case could
    // pass while testing the wrong multiplier.
    ASSERT_EQ(ops_->usesClmul(), std::get<1>(GetParam()) == Mul::Clmul);
    arr_ = polyArr(curve_->field);
  }

  // Our result against BN_GF2m_* on the same inputs.
  void check(const BIGNUM* a, const BIGNUM* b) {
    Elem ea{}, eb{}, er{};
    ASSERT_TRUE(ops_->fromBn(ea, a));
    ASSERT_TRUE(ops_->fromBn(eb, b));
    BnPtr want(BN_new()), got(BN_new());
    ops_->mul(er, ea, eb);
    ASSERT_TRUE(BN_GF2m_mod_mul_arr(want.get(), a, b, arr_.data(), ctx_.get()));
    ASSERT_TRUE(ops_->toBn(got.get(), er));
    ASSERT_EQ(0, BN_cmp(want.get(), got.get())) << curve_->name << " mul " << hexOf(a) << " * " << hexOf(b);
    ops_->sqr(er, ea);
    ASSERT_TRUE(BN_GF2m_mod_sqr_arr(want.get(), a, arr_.data(), ctx_.get()));
    ASSERT_TRUE(ops_->toBn(got.get(), er));
    ASSERT_EQ(0, BN_cmp(want.get(), got.get())) << curve_->name << " sqr " << hexOf(a);
    ops_->inv(er, ea);
    ASSERT_TRUE(ops_->toBn(got.get(), er));
    // Zero has no inverse to ask OpenSSL for; inv is a power of a, so it must give 0 here.
    if (BN_is_zero(a)) {
      ASSERT_TRUE(BN_is_zero(got.get())) << curve_->name << " inverse of zero";
    } else {
      ASSERT_TRUE(BN_GF2m_mod_inv_arr(want.get(), a, arr_.data(), ctx_.get()));
      ASSERT_EQ(0, BN_cmp(want.get(), got.get())) << curve_->name << " inv " << hexOf(a);
    }
    // In place, as the ladder calls them.
    Elem ip = ea;
    // The output is also an input, so mul must not write a word of the result before it has
    // finished reading the operands.
    ops_->mul(ip, ip, eb);
    Elem ref{};
    ops_->mul(ref, ea, eb);
    ASSERT_EQ(ref, ip);
  }

  const NamedCurve* curve_ = nullptr;
  std::unique_ptr<FieldOps> ops_;
  std::vector<int> arr_;
  BnCtxPtr ctx_{BN_CTX_new()};
};

TEST_P(FieldMatchesGeneric, RandomElements) {
  const int m = curve_->field.m;
  BnPtr a(BN_new()), b(BN_new());
  for (int i = 0; i < 3000; ++i) {
    // At most m random bits, so the value stays below 2^m and fits the bridge.
    ASSERT_TRUE(BN_rand(a.get(), m, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
    ASSERT_TRUE(BN_rand(b.get(), m, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
    check(a.get(), b.get());
    if (HasFatalFailure()) return;
  }
}

TEST_P(FieldMatchesGeneric, EdgeElements) {
  const std::vector<BnPtr> v = edgeValues(curve_->field.m);
  // Six values give 36 ordered pairs, so each product is also tried with its operands exchanged.
  for (const BnPtr& a : v)
    for (const BnPtr& b : v) {
      check(a.get(), b.get());
      if (HasFatalFailure()) return;
    }
}

TEST(FieldBridges, RefuseNumbersWiderThanTheField) {
  const Field f = namedCurves()[0].field;
  FieldOps ops(f);
  BnPtr big(BN_new());
  // 2^m is the first number that doesn't fit; its negative must be refused as well.
  ASSERT_TRUE(BN_set_bit(big.get(), f.m));
  Elem e{};
  EXPECT_FALSE(ops.fromBn(e, big.get()));
  BN_set_negative(big.get(), 1);
  EXPECT_FALSE(ops.fromBn(e, big.get()));
}

TEST(FieldBridges, ExplicitShapesOutsideTheFastPathAreRefused) {
  EXPECT_FALSE(FieldOps::supports(Field{661, 7, 0, 0}));   // wider than the fixed size
  EXPECT_FALSE(FieldOps::supports(Field{163, 120, 0, 0}));  // middle term too close to m
  for (const NamedCurve& c : namedCurves()) EXPECT_TRUE(FieldOps::supports(c.field)) << c.name;
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, Mul>>& info) {
  return std::string(namedCurves()[std::get<0>(info.param)].name) +
         (std::get<1>(info.param) == Mul::Clmul ? "_Clmul" : "_Portable");
}

// Ten curve indexes times two multipliers run each TEST_P 20 times; the range must stay within
// namedCurves().
INSTANTIATE_TEST_SUITE_P(NamedCurves, FieldMatchesGeneric,
                         ::testing::Combine(::testing::Range(0, 10), ::testing::Values(Mul::Portable, Mul::Clmul)),
                         caseName);

}  // namespace
}  // namespace ze::engine::dstu4145::gf2m
