/*
 * Holds the ladder and the point addition to OpenSSL's generic curve arithmetic. The fixture
 * builds a CurveArith and an EC_GROUP for the same named curve, and test points are kept in both
 * forms, EC_POINT and Affine. Results return through toPoint and are compared by EC_POINT_cmp, so
 * a wrong y is noticed as well as a wrong x. Further tests cover the ends of the scalar range,
 * refused scalars, sums at infinity and the shared instances.
 */
#include "dstu4145_ladder.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace ze::engine::dstu4145::gf2m {
namespace {

using Mul = FieldOps::Mul;

class LadderMatchesGeneric : public ::testing::TestWithParam<std::tuple<int, Mul>> {
 protected:
  void SetUp() override {
    curve_ = &namedCurves()[std::get<0>(GetParam())];
    if (std::get<1>(GetParam()) == Mul::Clmul && !cpuHasClmul()) GTEST_SKIP() << "no carry-less multiply on this CPU";
    arith_ = std::make_unique<CurveArith>(*curve_, std::get<1>(GetParam()));
    g_ = newNamedGroup(curve_->nid);
    ASSERT_TRUE(g_);
    // Borrowed from g_, so it's valid just as long as g_ lives and must not be freed.
    n_ = EC_GROUP_get0_order(g_.get());
    // The constructor returns early with orderBits() at 0 when a table entry can't be read, so
    // this also catches a broken row.
    ASSERT_EQ(arith_->orderBits(), BN_num_bits(n_));
  }

  // A random point of order n (a random multiple of G) in both forms.
  void randomPoint(EC_POINT* p, Affine& a) {
    BnPtr j(BN_new());
    ASSERT_TRUE(BN_rand_range(j.get(), n_));
    // Keeps j in [1, n-1]; zero would give the point at infinity, which fromPoint refuses.
    if (BN_is_zero(j.get())) BN_one(j.get());
    ASSERT_TRUE(EC_POINT_mul(g_.get(), p, nullptr, EC_GROUP_get0_generator(g_.get()), j.get(), ctx_.get()));
    ASSERT_TRUE(arith_->fromPoint(a, g_.get(), p, ctx_.get()));
  }

  // k*P by the ladder against EC_POINT_mul.
  void checkMul(const BIGNUM* k, const EC_POINT* p, const Affine& pa) {
    EcPointPtr want(EC_POINT_new(g_.get())), got(EC_POINT_new(g_.get()));
    ASSERT_TRUE(EC_POINT_mul(g_.get(), want.get(), nullptr, p, k, ctx_.get()));
    Affine r;
    ASSERT_TRUE(arith_->mul(r, k, pa)) << curve_->name;
    // EC_POINT_set_affine_coordinates rejects coordinates that don't satisfy the curve equation,
    // so a bad y recovery usually stops here, before the comparison.
    ASSERT_TRUE(arith_->toPoint(got.get(), g_.get(), r, ctx_.get())) << curve_->name << ": result off the curve";
    char* kh = BN_bn2hex(k);
    const std::string ks(kh);
    OPENSSL_free(kh);
    ASSERT_EQ(0, EC_POINT_cmp(g_.get(), want.get(), got.get(), ctx_.get())) << curve_->name << " k=" << ks;
  }

  const NamedCurve* curve_ = nullptr;
  std::unique_ptr<CurveArith> arith_;
  EcGroupPtr g_;
  const BIGNUM* n_ = nullptr;
  BnCtxPtr ctx_{BN_CTX_new()};
};

TEST_P(LadderMatchesGeneric, RandomScalarsAndPoints) {
  EcPointPtr p(EC_POINT_new(g_.get()));
  Affine pa;
  BnPtr k(BN_new());
  for (int i = 0; i < 150; ++i) {
    // A new point every tenth round: 15 points with up to 10 scalars each.
    if (i % 10 == 0) {
      randomPoint(p.get(), pa);
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(BN_rand_range(k.get(), n_));
    // mul refuses k = 0, so checkMul would report a failure that isn't one.
    if (BN_is_zero(k.get())) continue;
    checkMul(k.get(), p.get(), pa);
    if (HasFatalFailure()) return;
  }
}

// The ends of the scalar range: long runs of leading zero bits, and k = n - 1
// where the ladder's second point reaches infinity (kP = -P).
TEST_P(LadderMatchesGeneric, EdgeScalars) {
  EcPointPtr p(EC_POINT_new(g_.get()));
  Affine pa;
  randomPoint(p.get(), pa);
  BnPtr k(BN_new());
  auto fromN = [&](long delta) {
    BN_copy(k.get(), n_);
    // The word functions take unsigned amounts, hence the negated delta: fromN(-1) leaves n - 1 in
    // k.
    delta < 0 ? BN_sub_word(k.get(), static_cast<BN_ULONG>(-delta)) : BN_add_word(k.get(), delta);
  };
  for (long d : {-1L, -2L, -3L}) {
    fromN(d);
    checkMul(k.get(), p.get(), pa);
  }
  // Small scalars keep the ladder at the point at infinity through nearly all of its rounds.
  for (BN_ULONG w : {1UL, 2UL, 3UL, 0xFFFFFFFFUL}) {
    BN_set_word(k.get(), w);
    checkMul(k.get(), p.get(), pa);
  }
  BN_zero(k.get());
  // A single one just below the top position: for a 163-bit order k = 2^161, which is surely below
  // n.
  BN_set_bit(k.get(), BN_num_bits(n_) - 2);
  checkMul(k.get(), p.get(), pa);
}

TEST_P(LadderMatchesGeneric, ScalarsOutOfRangeAreRefused) {
  Affine r;
  BnPtr k(BN_new());
  BN_zero(k.get());
  EXPECT_FALSE(arith_->mul(r, k.get(), arith_->generator()));
  // n has an allowed bit length, so it passes the width test and is refused by the borrow of k -
  // n, which is 0 for k = n.
  BN_copy(k.get(), n_);
  EXPECT_FALSE(arith_->mul(r, k.get(), arith_->generator()));
  BN_set_negative(k.get(), 1);
  EXPECT_FALSE(arith_->mul(r, k.get(), arith_->generator()));
}

TEST_P(LadderMatchesGeneric, PointAddition) {
  EcPointPtr p(EC_POINT_new(g_.get())), q(EC_POINT_new(g_.get())), want(EC_POINT_new(g_.get())),
      got(EC_POINT_new(g_.get()));
  Affine pa, qa, r;
  for (int i = 0; i < 20; ++i) {
    randomPoint(p.get(), pa);
    randomPoint(q.get(), qa);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(EC_POINT_add(g_.get(), want.get(), p.get(), q.get(), ctx_.get()));
    ASSERT_TRUE(arith_->addPoints(r, pa, qa));
    ASSERT_TRUE(arith_->toPoint(got.get(), g_.get(), r, ctx_.get()));
    ASSERT_EQ(0, EC_POINT_cmp(g_.get(), want.get(), got.get(), ctx_.get()));
    // Doubling.
    ASSERT_TRUE(EC_POINT_dbl(g_.get(), want.get(), p.get(), ctx_.get()));
    // Equal x and equal y send addPoints into its doubling branch.
    ASSERT_TRUE(arith_->addPoints(r, pa, pa));
    ASSERT_TRUE(arith_->toPoint(got.get(), g_.get(), r, ctx_.get()));
    ASSERT_EQ(0, EC_POINT_cmp(g_.get(), want.get(), got.get(), ctx_.get()));
  }
  // P + (-P) is the point at infinity.
  Affine neg = pa;
  // On these curves -P = (x, x + y), so the operands share x but differ in y, which addPoints
  // reports as an infinite sum.
  add(neg.y, pa.x, pa.y);
  EXPECT_FALSE(arith_->addPoints(r, pa, neg));
}

TEST(LadderNamed, EveryNamedCurveHasASharedInstance) {
  for (const NamedCurve& c : namedCurves()) {
    const CurveArith* a = CurveArith::named(c.nid);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a, CurveArith::named(c.nid));
    EXPECT_EQ(a->field().degree(), c.field.m);
  }
  // A binary curve OpenSSL knows but the table doesn't hold, so the lookup must end in null.
  EXPECT_EQ(CurveArith::named(NID_sect283r1), nullptr);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, Mul>>& info) {
  return std::string(namedCurves()[std::get<0>(info.param)].name) +
         (std::get<1>(info.param) == Mul::Clmul ? "_Clmul" : "_Portable");
}

// Index and multiplier combine to 20 runs per test; the Clmul half is skipped in SetUp on a CPU
// without the instruction.
INSTANTIATE_TEST_SUITE_P(NamedCurves, LadderMatchesGeneric,
                         ::testing::Combine(::testing::Range(0, 10), ::testing::Values(Mul::Portable, Mul::Clmul)),
                         caseName);

}  // namespace
}  // namespace ze::engine::dstu4145::gf2m
