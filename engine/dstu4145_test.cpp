/*
 * Tests the DSTU 4145 layer from building curves up to signing, verifying and key agreement.
 * Tables drive most of it: base-point octets for the named curves, signature vectors with fixed
 * one-time keys, and curve parameters that must be refused. Other tests make random keys and check
 * properties that hold for any key, such as both sides deriving one secret. The last part runs
 * each curve with and without its name to compare the two arithmetic paths. Refused calls leave
 * entries in OpenSSL's error queue, so tests clear it afterwards, and also beforehand where they
 * assert that an error was raised.
 */
#include "dstu4145.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace ze::engine::dstu4145 {
namespace {

// BN_hex2bn allocates the number because b starts as null, and returns 0 when it can't read the
// text. EXPECT is used since the ASSERT macros can't stand in a function that returns a value.
BnPtr hex(const char* h) {
  BIGNUM* b = nullptr;
  EXPECT_GT(BN_hex2bn(&b, h), 0) << h;
  return BnPtr(b);
}

std::string toHex(const BIGNUM* b) {
  // OpenSSL allocates the string, so it's copied and then released with OPENSSL_free; plain delete
  // or free would be the wrong match.
  char* s = BN_bn2hex(b);
  std::string r(s);
  OPENSSL_free(s);
  return r;
}

// Little-endian octets of a number, as the LE forms write it.
std::string leHex(const BIGNUM* b, int len) {
  std::vector<uint8_t> v(len);
  // Pads with zeros up to len and returns -1 if the number needs more octets, so the comparison
  // with len catches a number that is too wide.
  EXPECT_EQ(len, BN_bn2lebinpad(b, v.data(), len));
  static const char* d = "0123456789abcdef";
  std::string r;
  // Bytes run from the lowest up, but within a byte the high digit comes first: 0x0102 with len 3
  // gives "020100".
  for (uint8_t c : v) r += {d[c >> 4], d[c & 15]};
  return r;
}

// A group whose generator is given in affine form (the examples use their own points).
EcGroupPtr groupWithPoint(const Field& f, int a, const char* b, const char* n, const char* px, const char* py) {
  BnPtr p(BN_new()), ab(BN_new());
  // The list ends at its first -1. The trinomial {167, 1, 0, 0} gives {167, 1, 0, -1, 0, -1},
  // where the last two entries are never read; the pentanomial {163, 3, 6, 7} gives {163, 7, 6, 3,
  // 0, -1}.
  const int arr[] = {f.m, f.isTrinomial() ? f.k : f.l, f.isTrinomial() ? 0 : f.j, f.isTrinomial() ? -1 : f.k, 0, -1};
  EXPECT_TRUE(BN_GF2m_arr2poly(arr, p.get()));
  BN_set_word(ab.get(), a);
  EcGroupPtr g(EC_GROUP_new_curve_GF2m(p.get(), ab.get(), hex(b).get(), nullptr));
  EcPointPtr pt(EC_POINT_new(g.get()));
  // This call fails for a point off the curve, so a typing error in b, px or py of a vector shows
  // up here and not as a puzzling signature mismatch.
  EXPECT_TRUE(EC_POINT_set_affine_coordinates(g.get(), pt.get(), hex(px).get(), hex(py).get(), nullptr));
  EXPECT_TRUE(EC_GROUP_set_generator(g.get(), pt.get(), hex(n).get(), nullptr));
  return g;
}

// A named curve with its compressed base point in hex, lowest octet first and padded to the full
// field width; a 163-bit field takes 21 octets, so 42 digits.
struct CurveRow {
  int nid;
  const char* gCompressedLe;
};

// Also feeds FastPathTest, which reads just the NID; a row added here therefore runs in both
// suites.
const CurveRow kCurveRows[] = {
    {NID_uacurve0, "be2358f3a3f8da297223c4a583e94cd75d5ff8e202"},
    {NID_uacurve1, "54cd218b01a2b2303d0a91032819686a7853661f7a"},
    {NID_uacurve2, "ca8973d381917a56ad2fa28f44f0ad6ecc9b611ad404"},
    {NID_uacurve3, "027d2c02674695a99b81487fc56dd22b4b4651fe06ba06"},
    {NID_uacurve4, "2871ebda76fefcc2b5b958acd2a612794afff262b7144171"},
    {NID_uacurve5, "96fe5eb2ee03d02827f345351d76313c5bf38d11a13bf8cdb626a5cd3f00"},
    {NID_uacurve6, "b60fd2d8dce8a93423c6101bca91c47a007e6c300b26cd556c9b0e7d20ef292a00"},
    {NID_uacurve7, "aa32726e2dc0523c7467316d279b237a085a82cd5cf76bd1f1921e4c9824021a299d188bee1602"},
    {NID_uacurve8, "a0b9b34135374abf789f109ae512feb53996e081a60c401ae87b3e41767a1961f9d3e09aa9498cf012d5dd6e4a32"},
    {NID_uacurve9,
     "7c857c94c5433bfd991e17c22684065850a9a249ed7bc249ae5a4e878689f872ef7ad524082ec3038e9aede7ba6ba13381d979ba621a"},
};

class NamedCurveTest : public ::testing::TestWithParam<CurveRow> {};

// Each table row is a valid curve by the explicit checks, and the standard's
// compression of its base point gives the published octets and back.
TEST_P(NamedCurveTest, PassesExplicitChecksAndCompressesBasePoint) {
  const CurveRow& row = GetParam();
  const NamedCurve* c = namedCurveByNid(row.nid);
  ASSERT_NE(nullptr, c);
  EcGroupPtr g = newNamedGroup(row.nid);
  ASSERT_TRUE(g);
  EXPECT_EQ(row.nid, EC_GROUP_get_curve_name(g.get()));
  EXPECT_EQ(1, EC_GROUP_check(g.get(), nullptr));
  // With b nonzero and m odd, the number of points is 2 mod 4 for a = 1 and divisible by 4 for a =
  // 0, so with a prime order n of nearly full size the cofactors are 2 and 4.
  EXPECT_TRUE(BN_is_word(EC_GROUP_get0_cofactor(g.get()), c->a == 1 ? 2 : 4));

  BnPtr comp(BN_new());
  ASSERT_TRUE(compressPoint(g.get(), EC_GROUP_get0_generator(g.get()), comp.get(), nullptr));
  EXPECT_EQ(row.gCompressedLe, leHex(comp.get(), fieldBytes(g.get())));
  EcPointPtr back(EC_POINT_new(g.get()));
  ASSERT_TRUE(decompressPoint(g.get(), comp.get(), back.get(), nullptr));
  // Compares whole points, so the compressed form must carry enough to tell y from x + y, the two
  // values that share one x.
  EXPECT_EQ(0, EC_POINT_cmp(g.get(), back.get(), EC_GROUP_get0_generator(g.get()), nullptr));

  // Rebuilds the curve from its bare parameters, with the compressed number just computed as the
  // base point, so both constructors are held to the same result.
  EcGroupPtr ex = newExplicitGroup(c->field, c->a, hex(c->b).get(), hex(c->n).get(), comp.get());
  ASSERT_TRUE(ex) << ERR_reason_error_string(ERR_peek_last_error());
  // EC_GROUP_cmp gives 0 for equal, 1 for different and -1 on error. The mask with ~0 changes none
  // of these, so an error fails the test too.
  EXPECT_EQ(0, EC_GROUP_cmp(g.get(), ex.get(), nullptr) & ~0);  // same curve, point and order
}

INSTANTIATE_TEST_SUITE_P(AllTen, NamedCurveTest, ::testing::ValuesIn(kCurveRows));

// Signature vectors: curve, key, hash integer H, one-time key e, expected r and s.
struct SignRow {
  // The name becomes part of the test name, where GoogleTest allows letters, digits and
  // underscores; it must also be unique in the table.
  const char* name;
  Field field;
  int a;
  const char* b;
  const char* n;
  const char* px;  // null: the named curve's base point
  const char* py;
  // Zero selects the explicit parameters above; any other value selects a named curve, and the
  // fields from field to py are then ignored.
  int nid;
  const char* d;
  const char* qx;  // null when the source gives no public key
  const char* hash;
  // The one-time key is normally random. Fixing it makes the signature repeatable, which is what
  // allows r and s to be compared with printed values.
  const char* e;
  const char* r;
  const char* s;
};

const char* kM431B =
    "3CE10490F6A708FC26DFE8C3D27C4F94E690134D5BFF988D8D28AAEAEDE975936C66BAC536B18AE2DC312CA493117DAA469C640CAF3";
const char* kM431N =
    "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFBA3175458009A8C0A724F02F81AA8A1FCBAF80D90C7A95110504CF";

// The standard's example must stay first, because the ExplicitCurve test takes row 0. Rows with a
// zero NID bring their own curve and base point; the others leave those columns empty and null.
const SignRow kSignRows[] = {
    {"StandardExample163", {163, 3, 6, 7}, 1, "5FF6108462A2DC8210AB403925E638A19C1455D21",
     "400000000000000000002BEC12BE2262D39BCF14D", "72D867F93A93AC27DF9FF01AFFE74885C8C540420",
     "0224A9C3947852B97C5599D5F4AB81122ADC3FD9B", 0, "183F60FDF7951FF47D67193F8D073790C1C9B5A3E",
     "057DE7FDE023FF929CB6AC785CE4B79CF64ABDC2DA",
     "09C9C44277910C9AAEE486883A2EB95B7180166DDF73532EEB76EDAEF52247FF",
     "1025E40BD97DB012B7A1D79DE8E12932D247F61C6", "274EA2C0CAA014A0D80A424F59ADE7A93068D08A7",
     "2100D86957331832B8E8C230F5BD6A332B3615ACA"},
    {"Bc173", {173, 1, 2, 10}, 0, "108576C80499DB2FC16EDDF6853BBB278F6B6FB437D9",
     "800000000000000000000189B4E67606E3825BB2831", "BE6628EC3E67A91A4E470894FBA72B52C515F8AEE9",
     "D9DEEDF655CF5412313C11CA566CDC71F4DA57DB45C", 0, "955CD7E344303D1034E66933DC21C8044D42ADB8", nullptr,
     "0137187EA862117EF1484289470ECAC802C5A651FDA8", "137449348C1249971759D99C252FFE1E14D8B31F",
     "13AE89746386709CDBD237CC5EC20CA30004A82EAD8", "3597912CDD093B3E711CCB74A79D3C4AB4C7CCCDC60"},
    {"Bc283", {283, 5, 7, 12}, 1, "27B680AC8B8596DA5A4AF8A19A0303FCA97FD7645309FA2A581485AF6263E313B79A2F5",
     "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEF90399660FC938A90165B042A7CEFADB307",
     "4D95820ACE761110824CE425C8089129487389B7F0E0A9D043DDC0BB0A4CC9EB25",
     "954C9C4029B2C62DE35C2B9C2A164984BF1101951E3A68ED03DF234DDE5BB2013152F2", 0,
     "B844EEAF15213E4BAD4FB84796D68F2448DB8EB7B4621EC0D51929874892C43E", nullptr,
     "0137187EA862117EF1484289470ECAC802C5A651FDA8",
     "245383CB3AD41BF30F5F7E8FBA858509B2D5558C92D539A6D994BFA98BC6940E",
     "12A5EDCC38D92208FF23036D75B000C7E4BC0F9AF2D40B35F15D6FD15E01234E67781A8",
     "2DE0775577F75B643CF5AFC80D4FE10B21100690F17E2CAB7BDC9B50EC87C5727AEB515"},
    {"Bc431", {431, 1, 3, 5}, 1, kM431B, kM431N,
     "9548BCDF314CEEEAF099C780FFEFBF93F9FE5B5F55547603C9C8FC1A2774170882B3BE35E892C6D4296B8DEA282EC30FB344272791",
     "4C6CBD7C62A8EEEFDE17A8B5E196E49A22CE6DE128ABD9FBD81FA4411AD5A38E2A810BEDE09A7C6226BCDCB4A4A5DA37B4725E00AA74",
     0, "D0F97354E314191FD773E2404F478C8AEE0FF5109F39E6F37D1FEEC8B2ED1691D84C9882CC729E716A71CC013F66CAC60E29E22C",
     nullptr, "0137187EA862117EF1484289470ECAC802C5A651FDA8",
     "C4224DBBD800988DBAA39DE838294C345CDA5F5929D1174AA8D9340A5E79D10ACADE6B53CF873E7301A3871C2073AD75AB530457",
     "1911FEFB1F494BEBCF8DFFDF5276946FF9C9F662192EE18C718DB47310A439C784FE07577B16E1EDBE16179876E0792A634F1C9C3A2E",
     "3852170EE801C2083C52F1EA77B987A5432ACECD9C654F064E87BF179E0A397151EDBCA430082E43BD38A67B55424B5BBC7F2713F620"},
    {"NamedM257", {}, 0, nullptr, nullptr, nullptr, nullptr, NID_uacurve6,
     "77FD46E42B36B76F551426CAFCECDD2F8F4E0DF00EA62886E4343D59DA35FB0FBF",
     "01466BFAB55C54604D05E81FDD989C1A9DC2B8BDF6FDC9292F1AFC03CE776F2B0B",
     "09C9C44277910C9AAEE486883A2EB95B7180166DDF73532EEB76EDAEF52247FF",
     "29A585739F458AE951D39292F2171D7658AEB636D4A9A2F9AA6C4D04AED5BF61",
     "4AF794A4A352DC399142799B6BDF1C989865BB666F711A248429BCEE2E11BC20",
     "53D079D74DC18E39EC77624A53D37E94139F7532B102FB0F25F7FAC47225CC44"},
    {"NamedM431", {}, 0, nullptr, nullptr, nullptr, nullptr, NID_uacurve9,
     "B307AF47E9D37D53A9FCBF6D6E9E09340F580F903FE48A84BBF77B0BF7AB379507E04CE4A8EA29124910F1AB161A0E690B3AC1329609",
     "7182F9A71CAB6ACC5F650A3DFD3ADF0052F385F5E2C32C158DF234A394E37AA78FFC5B4ADCB37628FDB574A6D747A76436DD288327E3",
     "09C9C44277910C9AAEE486883A2EB95B7180166DDF73532EEB76EDAEF52247FF",
     "11192EA98A66020ED4ED319299F8FA0654F05C7313F9CB8BE5FC1972E0CD9ABB111EC61671BB4E5D812389C7D49BBEFEE36B180778EB",
     // The source prints s||r as one string of two 54-byte halves.
     "167A47E45FC11FE1F8340900DA1544D5C281F03AB13F9940571D61EABEF2F78CD8C46F89EA1A055BF5381A53712890CE76D17FF99244",
     "2478B995ED4E4405B40BDE52C41AFDDD5E23806909D1F5E5A36A0994A497C53120CD94CC0CCB952BCA4B31598677B95254EA9BBFF189"},
    {"JkurwaM257", {}, 0, nullptr, nullptr, nullptr, nullptr, NID_uacurve6,
     "2A45EAFE4CD469F811737780C57253360FBCC58E134C9A1FDCD10B0E4529A143",
     "00AFF3EE09CB429284985849E20DE5742E194AA631490F62BA88702505629A6589",
     "6845214B63288A832A772E1FE6CB6C7D3528569E29A8B3584370FDC65F474242",
     "7A32849E569C8888F25DE6F69A839D75057383F473ACF559ABD3C5D683294CEB",
     "491FA1EF75EAEF75E1F20CF3918993AB37E06005EA8E204BC009A1FA61BB0FB2",
     "0CCC6816453A903A1B641DF999011177DF420D21A72236D798532AEF42E224AB"},
};

class SignVectorTest : public ::testing::TestWithParam<SignRow> {
 protected:
  // Builds a fresh group for each test. A null result isn't checked here but by the caller's
  // ASSERT_TRUE.
  EcGroupPtr group() const {
    const SignRow& v = GetParam();
    return v.nid ? newNamedGroup(v.nid) : groupWithPoint(v.field, v.a, v.b, v.n, v.px, v.py);
  }
};

TEST_P(SignVectorTest, ReproducesPublicKeyAndSignatureAndVerifies) {
  const SignRow& v = GetParam();
  EcGroupPtr g = group();
  ASSERT_TRUE(g);
  BnPtr d = hex(v.d), h = hex(v.hash), e = hex(v.e), r(BN_new()), s(BN_new()), qx(BN_new());
  EcPointPtr q(EC_POINT_new(g.get()));
  // One source prints d unreduced (longer than n); the key is d mod n.
  BnCtxPtr ctx(BN_CTX_new());
  // Leaves d unchanged when it's already below n, so the step is harmless for the other rows.
  ASSERT_TRUE(BN_nnmod(d.get(), d.get(), EC_GROUP_get0_order(g.get()), ctx.get()));
  ASSERT_TRUE(publicFromPrivate(g.get(), d.get(), q.get(), nullptr));
  if (v.qx != nullptr) {
    // The rows give x alone, and Q and -Q share it, so this can't notice a wrong sign of Q; the
    // verify call further down does.
    ASSERT_TRUE(EC_POINT_get_affine_coordinates(g.get(), q.get(), qx.get(), nullptr, nullptr));
    EXPECT_EQ(0, BN_cmp(qx.get(), hex(v.qx).get())) << toHex(qx.get());
  }
  ASSERT_TRUE(sign(g.get(), d.get(), h.get(), e.get(), r.get(), s.get(), nullptr));
  // EXPECT lets the test go on after a mismatch, so one run shows both r and s as computed.
  EXPECT_EQ(0, BN_cmp(r.get(), hex(v.r).get())) << toHex(r.get());
  EXPECT_EQ(0, BN_cmp(s.get(), hex(v.s).get())) << toHex(s.get());
  EXPECT_TRUE(verify(g.get(), q.get(), h.get(), r.get(), s.get(), nullptr));

  // A different hash, or a signature with one bit changed, fails.
  BnPtr h2(BN_dup(h.get()));
  // Works on a copy, since h itself is needed again for the check with the changed s.
  BN_add_word(h2.get(), 1);
  EXPECT_FALSE(verify(g.get(), q.get(), h2.get(), r.get(), s.get(), nullptr));
  // From here on s is no longer the good signature; any check that needs it must come earlier.
  BN_add_word(s.get(), 1);
  EXPECT_FALSE(verify(g.get(), q.get(), h.get(), r.get(), s.get(), nullptr));
  ERR_clear_error();
}

INSTANTIATE_TEST_SUITE_P(Vectors, SignVectorTest, ::testing::ValuesIn(kSignRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The standard's example curve passes the explicit checks with its own base point.
TEST(ExplicitCurve, StandardExampleCurveIsAccepted) {
  const SignRow& v = kSignRows[0];
  // The last argument is a compressed point, and the row's x is passed as one. P and -P share x
  // and have the same order, so whichever y is recovered makes a valid base point.
  EXPECT_TRUE(newExplicitGroup(v.field, v.a, hex(v.b).get(), hex(v.n).get(), hex(v.px).get()));
}

// One set of curve parameters that newExplicitGroup must refuse; g is the base point in compressed
// form.
struct BadCurveRow {
  const char* name;
  Field field;
  int a;
  const char* b;
  const char* n;
  const char* g;
};

// A good parameter set that most rows below start from, so that a refusal can be traced to the
// value they change. kM163G is the octet string of the NID_uacurve0 row read from its last byte to
// its first.
const char* kM163B = "5FF6108462A2DC8210AB403925E638A19C1455D21";
const char* kM163N = "400000000000000000002BEC12BE2262D39BCF14D";
const char* kM163G = "2E2F85F5DD74CE983A5C4237229DAF8A3F35823BE";

// Each row should fail for the reason in its name. OrderTooSmall uses 0xD = 13, a prime, so a
// primality test alone doesn't catch it. OrderNotPrime is the good n plus 2. ExponentsOutOfOrder
// names the same polynomial as the good field, with the middle exponents listed from high to low.
// OtherB differs from the good b in a single bit.
const BadCurveRow kBadCurves[] = {
    // x^2 + x + 1 divides x^167 + x + 1 (167 = 2 mod 3).
    {"ReducibleTrinomial", {167, 1, 0, 0}, 1, "6EE3CEEB230811759F20518A0930F1A4315A827DAC",
     "3FFFFFFFFFFFFFFFFFFFFFB12EBCC7D7F29FF7701F", "7A1F6653786A68192803910A3D30B2A2018B21CD54"},
    {"EvenDegree", {164, 3, 6, 7}, 1, kM163B, kM163N, kM163G},
    {"TooSmallField", {131, 2, 3, 8}, 1, "1", kM163N, kM163G},
    {"ExponentsOutOfOrder", {163, 7, 6, 3}, 1, kM163B, kM163N, kM163G},
    {"OrderNotPrime", {163, 3, 6, 7}, 1, kM163B, "400000000000000000002BEC12BE2262D39BCF14F", kM163G},
    {"OrderTooSmall", {163, 3, 6, 7}, 1, kM163B, "D", kM163G},
    {"WrongOrderForPoint", {163, 3, 6, 7}, 1, kM163B, "3FFFFFFFFFFFFFFFFFFFFFB12EBCC7D7F29FF7701F", kM163G},
    {"ZeroB", {163, 3, 6, 7}, 1, "0", kM163N, kM163G},
    {"AOutOfRange", {163, 3, 6, 7}, 2, kM163B, kM163N, kM163G},
    {"OtherB", {163, 3, 6, 7}, 1, "5FF6108462A2DC8210AB403925E638A19C1455D23", kM163N, kM163G},
};

class BadCurveTest : public ::testing::TestWithParam<BadCurveRow> {};

TEST_P(BadCurveTest, IsRefusedWithAnError) {
  const BadCurveRow& v = GetParam();
  // Without this an entry left by an earlier test would satisfy the check for an error below.
  ERR_clear_error();
  EXPECT_FALSE(newExplicitGroup(v.field, v.a, hex(v.b).get(), hex(v.n).get(), hex(v.g).get()));
  // A refusal must also say why: returning null with an empty error queue counts as a failure.
  EXPECT_NE(0u, ERR_peek_error());
  ERR_clear_error();
}

INSTANTIATE_TEST_SUITE_P(Cases, BadCurveTest, ::testing::ValuesIn(kBadCurves),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Irreducibility, KnownPolynomials) {
  for (const NamedCurve& c : namedCurves()) EXPECT_TRUE(isIrreducible(c.field)) << c.name;
  EXPECT_FALSE(isIrreducible({167, 1, 0, 0}));
  EXPECT_TRUE(isIrreducible({8, 1, 3, 4}));   // x^8 + x^4 + x^3 + x + 1
  // Even degrees are fine for this function, which judges the polynomial alone; refusing an even m
  // is a separate rule, covered by the EvenDegree row.
  EXPECT_TRUE(isIrreducible({6, 3, 0, 0}));   // x^6 + x^3 + 1, the 9th cyclotomic polynomial
  // x^4 + x^2 + 1 has just even exponents, and over GF(2) such a polynomial is the square of
  // another one.
  EXPECT_FALSE(isIrreducible({4, 2, 0, 0}));  // (x^2 + x + 1)^2
  // This one has no root in GF(2), as both x = 0 and x = 1 give 1, so a search for linear factors
  // alone would take it for irreducible.
  EXPECT_FALSE(isIrreducible({5, 1, 0, 0}));  // (x^2 + x + 1)(x^3 + x^2 + 1)
}

class KeyTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they're declared, so g must stay above q1 and q2, whose
  // initialisers use it.
  EcGroupPtr g = newNamedGroup(NID_uacurve6);
  BnPtr d1{BN_new()}, d2{BN_new()};
  EcPointPtr q1{EC_POINT_new(g.get())}, q2{EC_POINT_new(g.get())};
  void SetUp() override {
    // Two independent key pairs on one curve: the second serves as the wrong key for signatures
    // and as the peer for key agreement.
    ASSERT_TRUE(randomPrivate(g.get(), d1.get()) && randomPrivate(g.get(), d2.get()));
    ASSERT_TRUE(publicFromPrivate(g.get(), d1.get(), q1.get(), nullptr));
    ASSERT_TRUE(publicFromPrivate(g.get(), d2.get(), q2.get(), nullptr));
  }
};

TEST_F(KeyTest, RandomSignaturesVerify) {
  BnPtr h = hex("6845214B63288A832A772E1FE6CB6C7D3528569E29A8B3584370FDC65F474242"), r(BN_new()), s(BN_new());
  // A null one-time key makes sign choose its own, so r and s differ from run to run and can be
  // checked just by verify.
  ASSERT_TRUE(sign(g.get(), d1.get(), h.get(), nullptr, r.get(), s.get(), nullptr));
  EXPECT_TRUE(verify(g.get(), q1.get(), h.get(), r.get(), s.get(), nullptr));
  EXPECT_FALSE(verify(g.get(), q2.get(), h.get(), r.get(), s.get(), nullptr));
  // A hash of zero is signed as h = 1.
  BnPtr zero(BN_new()), one = hex("1");
  ASSERT_TRUE(sign(g.get(), d1.get(), zero.get(), nullptr, r.get(), s.get(), nullptr));
  // Verifying against 1 rather than 0 shows which value was really signed.
  EXPECT_TRUE(verify(g.get(), q1.get(), one.get(), r.get(), s.get(), nullptr));
  ERR_clear_error();
}

TEST_F(KeyTest, OutOfRangeSignatureHalvesAreRefused) {
  BnPtr h = hex("01"), r(BN_new()), s(BN_new());
  ASSERT_TRUE(sign(g.get(), d1.get(), h.get(), nullptr, r.get(), s.get(), nullptr));
  const BIGNUM* n = EC_GROUP_get0_order(g.get());
  // n itself is the smallest value above the allowed range [1, n-1], so it tests the upper bound
  // exactly, as zero tests the lower one.
  BnPtr zero(BN_new()), big(BN_dup(n));
  // Each case pairs one bad half with the good other half, so neither range check can hide behind
  // the other.
  struct {
    const BIGNUM* r;
    const BIGNUM* s;
  } cases[] = {{zero.get(), s.get()}, {r.get(), zero.get()}, {big.get(), s.get()}, {r.get(), big.get()}};
  for (auto& c : cases) {
    // Cleared on each round, so that every case has to raise an error of its own.
    ERR_clear_error();
    EXPECT_FALSE(verify(g.get(), q1.get(), h.get(), c.r, c.s, nullptr));
    EXPECT_NE(0u, ERR_peek_error());
  }
  ERR_clear_error();
}

TEST_F(KeyTest, BothSidesDeriveTheSameSecret) {
  std::vector<uint8_t> z1, z2;
  ASSERT_TRUE(sharedSecret(g.get(), d1.get(), q2.get(), z1, nullptr));
  ASSERT_TRUE(sharedSecret(g.get(), d2.get(), q1.get(), z2, nullptr));
  // The secret has the full width of a field element: 257 bits need 33 octets.
  EXPECT_EQ(33u, z1.size());
  EXPECT_EQ(z1, z2);
}

TEST_F(KeyTest, SmallOrderAndOffCurvePeersAreRefused) {
  // x = 0 decompresses to the point of order 2.
  BnPtr zero(BN_new());
  EcPointPtr t(EC_POINT_new(g.get()));
  ASSERT_TRUE(decompressPoint(g.get(), zero.get(), t.get(), nullptr));
  std::vector<uint8_t> z;
  // Multiples of an order-2 point are either the point itself or infinity, so an accepted secret
  // would depend on no more than the parity of d1.
  EXPECT_FALSE(sharedSecret(g.get(), d1.get(), t.get(), z, nullptr));
  // Adding the order-2 point to a good key leaves the subgroup of order n.
  ASSERT_TRUE(EC_POINT_add(g.get(), t.get(), t.get(), q2.get(), nullptr));
  // The sum still satisfies the curve equation, so checking that alone isn't enough. Since n is
  // odd, n * (T + Q2) = T, not infinity, and that is what gives the point away.
  EXPECT_FALSE(sharedSecret(g.get(), d1.get(), t.get(), z, nullptr));
  EXPECT_FALSE(checkPublicPoint(g.get(), t.get(), nullptr));
  ERR_clear_error();
}

TEST(Decompression, XWithoutPointIsRefused) {
  EcGroupPtr g = newNamedGroup(NID_uacurve0);
  EcPointPtr p(EC_POINT_new(g.get()));
  BnPtr x(BN_new());
  int refused = 0;
  // Starts at 2 because x = 0 is a special case with its own test; the range holds 38 values.
  for (int v = 2; v < 40; ++v) {
    BN_set_word(x.get(), v);
    if (!decompressPoint(g.get(), x.get(), p.get(), nullptr)) {
      ++refused;
      continue;
    }
    // An accepted x must yield a real point, not merely a successful return.
    EXPECT_EQ(1, EC_POINT_is_on_curve(g.get(), p.get(), nullptr));
  }
  // Around 19 refusals are to be expected from 38 values, so a bound of 5 leaves a wide margin.
  // The inputs are fixed, so the count doesn't vary between runs.
  EXPECT_GT(refused, 5);  // about half of all x have no point
  // x still holds 39, the last value of the loop. With bit 163 added it's at least 2^163 and no
  // longer an element of the 163-bit field.
  BN_set_bit(x.get(), 163);
  EXPECT_FALSE(decompressPoint(g.get(), x.get(), p.get(), nullptr));
  ERR_clear_error();
}

}  // namespace
}  // namespace ze::engine::dstu4145

namespace ze::engine::dstu4145 {
namespace {

// Named curves sign, verify and derive keys through the engine's own ladder;
// the same curve without its name takes OpenSSL's generic path. Both must give
// the same public key and, for one one-time key, the same signature, and each
// must accept the other's signatures.
class FastPathTest : public ::testing::TestWithParam<CurveRow> {};

TEST_P(FastPathTest, MatchesTheGenericPath) {
  EcGroupPtr fast = newNamedGroup(GetParam().nid);
  ASSERT_TRUE(fast);
  // A copy differs from the original in nothing but the name removed below, so any difference in
  // results comes from the arithmetic path.
  EcGroupPtr generic(EC_GROUP_dup(fast.get()));
  ASSERT_TRUE(generic);
  EC_GROUP_set_curve_name(generic.get(), NID_undef);
  const BIGNUM* n = EC_GROUP_get0_order(fast.get());
  BnPtr d(BN_new()), e(BN_new()), h(BN_new()), r1(BN_new()), s1(BN_new()), r2(BN_new()), s2(BN_new()),
      x1(BN_new()), x2(BN_new());
  // Each point is created from the group it's later used with; OpenSSL may treat a point and a
  // group with different curve names as incompatible, so don't mix them.
  EcPointPtr q1(EC_POINT_new(fast.get())), q2(EC_POINT_new(generic.get()));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(randomPrivate(fast.get(), d.get()));
    // e is drawn like a private key because it needs the same range, [1, n-1].
    ASSERT_TRUE(randomPrivate(fast.get(), e.get()));
    ASSERT_TRUE(BN_rand(h.get(), 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
    ASSERT_TRUE(publicFromPrivate(fast.get(), d.get(), q1.get(), nullptr));
    ASSERT_TRUE(publicFromPrivate(generic.get(), d.get(), q2.get(), nullptr));
    ASSERT_TRUE(EC_POINT_get_affine_coordinates(fast.get(), q1.get(), x1.get(), nullptr, nullptr));
    ASSERT_TRUE(EC_POINT_get_affine_coordinates(generic.get(), q2.get(), x2.get(), nullptr, nullptr));
    ASSERT_EQ(0, BN_cmp(x1.get(), x2.get()));
    ASSERT_TRUE(sign(fast.get(), d.get(), h.get(), e.get(), r1.get(), s1.get(), nullptr));
    ASSERT_TRUE(sign(generic.get(), d.get(), h.get(), e.get(), r2.get(), s2.get(), nullptr));
    // With d, h and e equal on both sides, r and s are fully determined, so the paths must agree
    // to the bit.
    ASSERT_EQ(0, BN_cmp(r1.get(), r2.get()));
    ASSERT_EQ(0, BN_cmp(s1.get(), s2.get()));
    // Random one-time keys, verified across the paths.
    ASSERT_TRUE(sign(fast.get(), d.get(), h.get(), nullptr, r1.get(), s1.get(), nullptr));
    // q2 came from the generic path and the signature from the ladder, so this also shows that the
    // two public keys agree in y, which the comparison of x above can't tell.
    ASSERT_TRUE(verify(generic.get(), q2.get(), h.get(), r1.get(), s1.get(), nullptr));
    ASSERT_TRUE(verify(fast.get(), q1.get(), h.get(), r1.get(), s1.get(), nullptr));
    ASSERT_TRUE(sign(generic.get(), d.get(), h.get(), nullptr, r2.get(), s2.get(), nullptr));
    ASSERT_TRUE(verify(fast.get(), q1.get(), h.get(), r2.get(), s2.get(), nullptr));
    // A changed signature fails on both.
    BN_add_word(s1.get(), 1);
    // If s was n - 1, the sum is n and would be refused by range alone, which says nothing about
    // the curve arithmetic, so that case is left out.
    if (BN_cmp(s1.get(), n) < 0) {
      EXPECT_FALSE(verify(fast.get(), q1.get(), h.get(), r1.get(), s1.get(), nullptr));
      EXPECT_FALSE(verify(generic.get(), q2.get(), h.get(), r1.get(), s1.get(), nullptr));
    }
    ERR_clear_error();
  }
}

// sG + rQ at infinity (Q = G, r = n - 1, s = 1) is a bad signature, not a crash.
TEST_P(FastPathTest, SumAtInfinityIsABadSignature) {
  EcGroupPtr g = newNamedGroup(GetParam().nid);
  const BIGNUM* n = EC_GROUP_get0_order(g.get());
  BnPtr h(BN_new()), r(BN_dup(n)), s(BN_new());
  BN_set_word(h.get(), 12345);
  // (n-1) * G = -G, so the two terms are G and -G: the same x with different y. The hash value
  // plays no part, because there is no x of the sum to combine it with.
  BN_sub_word(r.get(), 1);
  BN_set_word(s.get(), 1);
  EXPECT_FALSE(verify(g.get(), EC_GROUP_get0_generator(g.get()), h.get(), r.get(), s.get(), nullptr));
  ERR_clear_error();
}

// The same instance name as for NamedCurveTest is allowed, since the two belong to different
// suites.
INSTANTIATE_TEST_SUITE_P(AllTen, FastPathTest, ::testing::ValuesIn(kCurveRows));

}  // namespace
}  // namespace ze::engine::dstu4145
