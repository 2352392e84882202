// DSTU 4145 parameter structures: the algorithm identifiers of real keys decode
// to the right curve, field and S-box and encode back byte for byte.
#include "zex/dstu_key.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/objects.h>

#include <string>
#include <vector>

#include "zex/objects.h"

namespace {

// Reads two digits at a time, so "05ff" gives the bytes 05 and ff. The test i + 1 < size drops an
// odd last digit and also copes with an empty string, where size - 1 would wrap. A pair that does
// not start with a hex digit makes std::stoi throw.
std::vector<uint8_t> unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// 128 hex digits, that is the 64 bytes of a packed S-box. It must stay above kAlgCases, whose
// initialisers append it: within one source file, globals are constructed in order of definition.
const std::string kDke =
    "a9d6eb45f13c708280c4967b231f5eadf658eba4c037291d38d96bf025ca4e17"
    "f8e9720dc615b43a28975f0bc1dea36438b564ea2c179fd0123e6db8fac57904";

// One vector: the DER is both the input of the decoder and the expected output of the encoder, so
// it has to be exact to the byte.
struct AlgCase {
  const char* name;
  std::string der;  // the whole AlgorithmIdentifier
  int algNid;
  int curveNid;  // 0: explicit curve
};

// Other tests pick entries by position: [0] as a named curve and [4] as the explicit one. Add new
// cases at the end, or adjust those indexes.
const AlgCase kAlgCases[] = {
    {"le_M163_dke", "3060060b2a862402010101010301013051060d2a8624020101010103010102000440" + kDke,
     NID_dstu4145le, NID_uacurve0},
    {"le_M167_dke", "3060060b2a862402010101010301013051060d2a8624020101010103010102010440" + kDke,
     NID_dstu4145le, NID_uacurve1},
    {"le_M431_dke", "3060060b2a862402010101010301013051060d2a8624020101010103010102090440" + kDke,
     NID_dstu4145le, NID_uacurve9},
    {"be_M431_dke", "3062060d2a8624020101010103010101013051060d2a8624020101010103010102090440" + kDke,
     NID_dstu4145be, NID_uacurve9},
    {"be_explicit163_dke",
     "3081af060d2a86240201010101030101010130819d3059300f020200a33009020103020106020107020101041505"
     "ff6108462a2dc8210ab403925e638a19c1455d2102150400000000000000000002bec12be2262d39bcf14d0415"
     "072d867f93a93ac27df9ff01affe74885c8c5404200440" + kDke,
     NID_dstu4145be, 0},
};

// Owns the structure and frees it at the end of the scope, also when an ASSERT leaves the test
// early. It must not be copied: both copies would hold the same pointer and free it twice.
struct AlgorPtr {
  X509_ALGOR* p = nullptr;
  ~AlgorPtr() { X509_ALGOR_free(p); }
};
struct KeysPtr {
  DSTU_KEYS* p = nullptr;
  ~KeysPtr() { DSTU_KEYS_free(p); }
};

// d2i moves p past what it consumed, so comparing p with the end proves that no trailing bytes
// were left. EXPECT does not stop the test, therefore a caller still has to check the result for
// null.
X509_ALGOR* decodeAlgor(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  X509_ALGOR* a = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_EQ(p, der.data() + der.size());
  return a;
}

// The braces pick the vector's iterator-range constructor, since pointers cannot convert to
// uint8_t elements. The bytes are copied, so the result outlives the string.
std::vector<uint8_t> asBytes(const ASN1_STRING* s) {
  const unsigned char* d = ASN1_STRING_get0_data(s);
  return {d, d + ASN1_STRING_length(s)};
}

long asLong(const ASN1_INTEGER* i) { return ASN1_INTEGER_get(i); }

class DstuAlgorithmDer : public ::testing::TestWithParam<AlgCase> {};

TEST_P(DstuAlgorithmDer, DecodesAndEncodesBack) {
  const AlgCase& c = GetParam();
  const auto der = unhex(c.der);
  AlgorPtr alg{decodeAlgor(der)};
  ASSERT_NE(alg.p, nullptr);
  // The result is checked level by level with ASSERT before each dereference, because a null or a
  // wrong variant further up would make the later lines read through a bad pointer.
  KeysPtr keys{dstu_alg_decode(alg.p)};
  ASSERT_NE(keys.p, nullptr);
  EXPECT_EQ(keys.p->algorithm_nid, c.algNid);
  ASSERT_NE(keys.p->params, nullptr);
  ASSERT_NE(keys.p->params->sbox, nullptr);
  EXPECT_EQ(asBytes(keys.p->params->sbox), unhex(kDke));
  const DSTU_CurveSpec* curve = keys.p->params->curve;
  ASSERT_NE(curve, nullptr);
  if (c.curveNid != 0) {
    // The type says which member of the union is valid, hence ASSERT rather than EXPECT:
    // named_curve must not be read from a custom curve.
    ASSERT_EQ(curve->type, DSTU_CURVE_NAMED);
    EXPECT_EQ(OBJ_obj2nid(curve->curve.named_curve), c.curveNid);
  } else {
    // The standard's example curve: x^163 + x^7 + x^6 + x^3 + 1, A = 1.
    ASSERT_EQ(curve->type, DSTU_CURVE_CUSTOM);
    const DSTU_CustomCurveSpec* cc = curve->curve.custom_curve;
    EXPECT_EQ(asLong(cc->field->m), 163);
    ASSERT_EQ(cc->field->poly->type, DSTU_POLY_PENTANOMIAL);
    // The structure holds the middle exponents in ascending order, k = 3, j = 6, l = 7.
    // TCDSTUDomainPars gives them in descending order.
    EXPECT_EQ(asLong(cc->field->poly->poly.pentanomial->k), 3);
    EXPECT_EQ(asLong(cc->field->poly->poly.pentanomial->j), 6);
    EXPECT_EQ(asLong(cc->field->poly->poly.pentanomial->l), 7);
    EXPECT_EQ(asLong(cc->a), 1);
    EXPECT_EQ(asBytes(cc->b), unhex("05ff6108462a2dc8210ab403925e638a19c1455d21"));
    // The order n takes 21 bytes and does not fit a long, so it is compared as a hex string.
    // BN_bn2hex writes upper-case digits, unlike the lower-case vectors, and its string is
    // released with OPENSSL_free.
    BIGNUM* n = ASN1_INTEGER_to_BN(cc->n, nullptr);
    char* nHex = BN_bn2hex(n);
    EXPECT_STREQ(nHex, "0400000000000000000002BEC12BE2262D39BCF14D");
    OPENSSL_free(nHex);
    BN_free(n);
    EXPECT_EQ(asBytes(cc->bp), unhex("072d867f93a93ac27df9ff01affe74885c8c540420"));
  }

  AlgorPtr back{dstu_alg_encode(keys.p)};
  ASSERT_NE(back.p, nullptr);
  // With a null out pointer i2d allocates the buffer itself, and the test has to free it.
  unsigned char* out = nullptr;
  const int len = i2d_X509_ALGOR(back.p, &out);
  ASSERT_GT(len, 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), der);
  OPENSSL_free(out);
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Vectors, DstuAlgorithmDer, ::testing::ValuesIn(kAlgCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DstuAlgDecode, RefusesOtherAlgorithmsAndBadParameters) {
  // A DSTU 4145 with DSTU 7564 signature identifier is not a key algorithm.
  zexCreateSystemObjects();
  const int kdstu = zexNid(zexobj::k_dstu4145le);
  ASSERT_NE(kdstu, 0);
  AlgorPtr alg{X509_ALGOR_new()};
  // V_ASN1_UNDEF leaves the parameters field out altogether, which differs from an explicit ASN.1
  // NULL.
  X509_ALGOR_set0(alg.p, OBJ_nid2obj(kdstu), V_ASN1_UNDEF, nullptr);
  EXPECT_EQ(dstu_alg_decode(alg.p), nullptr);

  // The right algorithm with parameters that are not DSTU parameters.
  ASN1_STRING* junk = ASN1_STRING_new();
  const unsigned char bad[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  ASN1_STRING_set(junk, bad, sizeof bad);
  // The call replaces the earlier algorithm in the same object and takes ownership of junk, so
  // junk is not freed here. For V_ASN1_SEQUENCE the string holds the complete element, tag and
  // length included.
  X509_ALGOR_set0(alg.p, OBJ_nid2obj(NID_dstu4145le), V_ASN1_SEQUENCE, junk);
  EXPECT_EQ(dstu_alg_decode(alg.p), nullptr);
}

TEST(DstuAlgDecode, AcceptsKeyAgreementAndAbsentParameters) {
  zexCreateSystemObjects();
  const int ka = zexNid(zexobj::dstu4145_cofactorDH_kdf);
  ASSERT_NE(ka, 0);
  AlgorPtr alg{X509_ALGOR_new()};
  X509_ALGOR_set0(alg.p, OBJ_nid2obj(ka), V_ASN1_UNDEF, nullptr);
  KeysPtr keys{dstu_alg_decode(alg.p)};
  ASSERT_NE(keys.p, nullptr);
  EXPECT_EQ(keys.p->algorithm_nid, ka);
  // Absent parameters are no error: the keys come back with the algorithm NID set and params null,
  // so users of DSTU_KEYS must check params first.
  EXPECT_EQ(keys.p->params, nullptr);
}

TEST(InitDstuParams, NamedCurveWithSboxEncodesLikeRealKeys) {
  DSTU_AlgorithmParameters* params = DSTU_AlgorithmParameters_new();
  const auto dke = unhex(kDke);
  EXPECT_EQ(initDSTU_Params(params, NID_uacurve0, dke.data()), ZEX_OK);
  KeysPtr keys{DSTU_KEYS_new()};
  keys.p->algorithm_nid = NID_dstu4145le;
  // From here keys releases params, so there is no separate free. The plain pointer stays valid
  // for the second initDSTU_Params call below because keys lives to the end of the test.
  keys.p->params = params;
  AlgorPtr alg{dstu_alg_encode(keys.p)};
  unsigned char* out = nullptr;
  const int len = i2d_X509_ALGOR(alg.p, &out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), unhex(kAlgCases[0].der));
  OPENSSL_free(out);

  // A curve NID OpenSSL does not know: reported, S-box still set, no curve left.
  EXPECT_EQ(initDSTU_Params(params, 99999, dke.data()), ZEX_E_BAD_OBJECT_TYPE);
  // params still held the curve of the first, successful call, so a null here shows that a failed
  // call drops the old curve too.
  EXPECT_EQ(params->curve, nullptr);
  EXPECT_EQ(asBytes(params->sbox), dke);
}

std::vector<uint8_t> bufBytes(const TCSBaseBuff& b) {
  return {b.buffPtr(), b.buffPtr() + b.getSize()};
}

// alg is freed on return while the keys live on, so the decoded structure may not point into the
// identifier. The KeysPtr is built directly in the caller's variable, without a copy that would
// free twice.
KeysPtr decodeCase(const AlgCase& c) {
  AlgorPtr alg{decodeAlgor(unhex(c.der))};
  return KeysPtr{dstu_alg_decode(alg.p)};
}

// Works on a copy, since ASN1_OCTET_STRING_set replaces the content of the very string being read.
// The bytes 05 ff .. 21 become 21 .. ff 05.
void reverseInPlace(ASN1_OCTET_STRING* s) {
  std::vector<uint8_t> v = asBytes(s);
  std::vector<uint8_t> r(v.rbegin(), v.rend());
  ASN1_OCTET_STRING_set(s, r.data(), static_cast<int>(r.size()));
}

TEST(DomainPars, NamedCurveGivesCurveAndSboxOnly) {
  KeysPtr keys = decodeCase(kAlgCases[0]);
  TCDSTUDomainPars pars;
  EXPECT_EQ(pars.fromDSTU_KEYS(keys.p->params, keys.p->algorithm_nid), 0);
  EXPECT_TRUE(pars.isLittleEndian());
  EXPECT_EQ(pars.curveNid, NID_uacurve0);
  // For a named curve only the NID is filled in. Field size and coefficients stay zero or empty,
  // so code using them must test curveNid first.
  EXPECT_EQ(pars.m, 0);
  EXPECT_TRUE(pars.b.empty());
  EXPECT_EQ(bufBytes(pars.sbox), unhex(kDke));
}

TEST(DomainPars, ExplicitCurveReadsTheSameInBothByteOrders) {
  KeysPtr keys = decodeCase(kAlgCases[4]);
  TCDSTUDomainPars be;
  be.fromDSTU_KEYS(keys.p->params, NID_dstu4145be);
  EXPECT_FALSE(be.isLittleEndian());
  EXPECT_EQ(be.curveNid, 0);
  EXPECT_EQ(be.m, 163);
  // The pentanomial x^163 + x^7 + x^6 + x^3 + 1 gives 7, 6, 3: highest middle exponent first.
  EXPECT_EQ(be.exp1, 7);
  EXPECT_EQ(be.exp2, 6);
  EXPECT_EQ(be.exp3, 3);
  EXPECT_EQ(be.a, 1);
  EXPECT_EQ(bufBytes(be.b), unhex("05ff6108462a2dc8210ab403925e638a19c1455d21"));
  EXPECT_EQ(bufBytes(be.n), unhex("0400000000000000000002bec12be2262d39bcf14d"));
  EXPECT_EQ(bufBytes(be.bp), unhex("072d867f93a93ac27df9ff01affe74885c8c540420"));

  DSTU_CustomCurveSpec* cc = keys.p->params->curve->curve.custom_curve;
  // Only b and bp are octet strings whose byte order follows the algorithm. n is an ASN.1 INTEGER
  // with one fixed order, so it is left alone and must still read the same.
  reverseInPlace(cc->b);
  reverseInPlace(cc->bp);
  TCDSTUDomainPars le;
  le.fromDSTU_KEYS(keys.p->params, NID_dstu4145le);
  EXPECT_EQ(bufBytes(le.b), bufBytes(be.b));
  EXPECT_EQ(bufBytes(le.bp), bufBytes(be.bp));
  EXPECT_EQ(bufBytes(le.n), bufBytes(be.n));
}

TEST(DomainPars, TrinomialSetsOnlyTheFirstExponent) {
  KeysPtr keys = decodeCase(kAlgCases[4]);
  DSTU_BinaryField* field = keys.p->params->curve->curve.custom_curve->field;
  // The whole polynomial is replaced instead of changing its type in place: the type decides which
  // union member gets freed, and a changed type would release the pentanomial as something else.
  DSTU_Polynomial_free(field->poly);
  field->poly = DSTU_Polynomial_new();
  field->poly->type = DSTU_POLY_TRINOMIAL;
  field->poly->poly.k = ASN1_INTEGER_new();
  ASN1_INTEGER_set(field->poly->poly.k, 6);
  // Only the field is changed to x^167 + x^6 + 1. b, n and bp still belong to the 163-bit curve,
  // so the checks below look at field values alone.
  ASN1_INTEGER_set(field->m, 167);

  // The changed structure still encodes and decodes as a trinomial field.
  unsigned char* der = nullptr;
  const int len = i2d_DSTU_AlgorithmParameters(keys.p->params, &der);
  ASSERT_GT(len, 0);
  // d2i advances p, while der keeps the start of the buffer for OPENSSL_free.
  const unsigned char* p = der;
  DSTU_AlgorithmParameters* back = d2i_DSTU_AlgorithmParameters(nullptr, &p, len);
  OPENSSL_free(der);
  ASSERT_NE(back, nullptr);

  TCDSTUDomainPars pars;
  pars.exp2 = pars.exp3 = 9;  // leftovers of an earlier key must go
  pars.fromDSTU_KEYS(back, NID_dstu4145be);
  EXPECT_EQ(pars.m, 167);
  EXPECT_EQ(pars.exp1, 6);
  EXPECT_EQ(pars.exp2, 0);
  EXPECT_EQ(pars.exp3, 0);
  DSTU_AlgorithmParameters_free(back);
}

std::vector<uint8_t> derOf(const GOST28147_KEY* k) {
  unsigned char* out = nullptr;
  const int len = i2d_GOST28147_KEY(k, &out);
  // A failed encoding, with a length of zero or below, gives an empty vector instead of a range
  // with its end before its start.
  std::vector<uint8_t> v(out, out + (len > 0 ? len : 0));
  OPENSSL_free(out);
  return v;
}

TEST(GostStorageKey, ParametersOnlyWithAnSboxAndRoundTrip) {
  const auto dke = unhex(kDke);
  std::vector<uint8_t> bytes(32);
  // Gives 1, 8, 15 up to 31 * 7 + 1 = 218: no value wraps or repeats, so a shifted or swapped byte
  // shows in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  TCSBaseKey key(bytes.data(), 32);

  GOST28147_KEY* plain = privateKey2GostKey(key, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->params, nullptr);
  // SEQUENCE { OCTET STRING(32) }
  EXPECT_EQ(derOf(plain).size(), 2u + 2u + 32u);
  GOST28147_KEY_free(plain);

  TCSBlock sbox;
  sbox.setData(dke.data(), 64);
  GOST28147_KEY* withSbox = privateKey2GostKey(key, &sbox, nullptr);
  ASSERT_NE(withSbox, nullptr);
  ASSERT_NE(withSbox->params, nullptr);
  // Parameters are present because of the S-box alone, and their IV is then an empty string, not a
  // null pointer.
  EXPECT_EQ(ASN1_STRING_length(withSbox->params->iv), 0);
  EXPECT_EQ(asBytes(withSbox->params->sbox), dke);

  // Through DER and back to a storage key.
  const auto der = derOf(withSbox);
  GOST28147_KEY_free(withSbox);
  const unsigned char* p = der.data();
  GOST28147_KEY* decoded = d2i_GOST28147_KEY(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(derOf(decoded), der);
  TCSBaseKey back;
  TCSBlock backSbox;
  ASSERT_TRUE(gostKey2privateKey(decoded, back, backSbox));
  GOST28147_KEY_free(decoded);
  EXPECT_EQ(bufBytes(back), bytes);
  EXPECT_EQ(bufBytes(backSbox), dke);
  EXPECT_FALSE(gostKey2privateKey(nullptr, back, backSbox));
}

}  // namespace

namespace {

// printEC_KEY writes to a FILE, so the text goes through a temporary file. If that cannot be
// opened, the returned words differ from "", and the tests expecting no output fail instead of
// passing by accident.
std::string printed(const EVP_PKEY* key) {
  FILE* f = tmpfile();
  if (f == nullptr) return "no file";
  printEC_KEY(key, f);
  std::string text;
  // C requires a repositioning call between writing and reading on the same stream, and reading
  // has to start at the beginning.
  rewind(f);
  char buf[256];
  while (fgets(buf, sizeof buf, f) != nullptr) text += buf;
  fclose(f);
  return text;
}

// The EC key of a DSTU 4145 key is printed (curve and public point, never the
// private scalar); a key of another type prints nothing.
TEST(PrintEcKey, PrintsTheEcKeyOfDstuKeysOnly) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_dstu4145le, nullptr);
  ASSERT_NE(ctx, nullptr);
  EVP_PKEY* dstu = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "curve", OBJ_nid2sn(NID_uacurve0)), 1);
  ASSERT_EQ(EVP_PKEY_keygen(ctx, &dstu), 1);
  EVP_PKEY_CTX_free(ctx);

  const std::string text = printed(dstu);
  // rfind with position 0 can only match at the very start, so this checks that the text begins
  // with two spaces of indentation.
  EXPECT_EQ(text.rfind("  ", 0), 0u) << text;
  EXPECT_NE(text.find("pub:"), std::string::npos) << text;
  EXPECT_EQ(text.find("priv"), std::string::npos) << text;
  // Not the engine's own key text.
  EXPECT_EQ(text.find("DSTU 4145"), std::string::npos) << text;

  EVP_PKEY* ec = EVP_EC_gen("prime256v1");
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(printed(ec), "");
  EXPECT_EQ(printed(nullptr), "");
  EVP_PKEY_free(ec);
  EVP_PKEY_free(dstu);
}

}  // namespace
