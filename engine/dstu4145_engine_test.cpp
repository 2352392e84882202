// DSTU 4145 through the loaded engine and plain OpenSSL calls: key
// generation on every curve, the DER forms, signing, verification of the
// sample PKI, key agreement, printing and refusal of bad input.
#include "dstu4145_engine.h"

#include "dstu4145.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_env.h"
#include "sbox.h"
#include "sym_test_support.h"
#include "ze_engine_internal.h"

namespace ze::engine {
namespace {

using dstu4145::OsslFree;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY_free>>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslFree<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OsslFree<X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, OsslFree<X509_CRL_free>>;
using BioPtr = std::unique_ptr<BIO, OsslFree<BIO_free>>;
using Bytes = std::vector<unsigned char>;

// Fixture shared by the tests below. Its helpers are static and never assert: a failed step comes
// back as a null pointer, an empty vector or a negative code, and the calling test decides what
// that means. Comparing two results of digestSign or derive therefore proves something only once
// one of them is known not to be empty.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs without the engine. The
    // reason is read from the error queue before the next line empties it.
    ASSERT_NE(nullptr, test::zeEngine()) << ERR_reason_error_string(ERR_peek_last_error());
    // Several tests assert that a refusal leaves an entry in the error queue. Starting from an
    // empty queue makes sure that entry is their own and not a leftover from loading the engine.
    ERR_clear_error();
  }
  void TearDown() override { ERR_clear_error(); }

  // Looks the digest up by name, which gives null unless a digest of that name is registered with
  // OpenSSL. The engine must therefore be loaded first, as SetUp does.
  static const EVP_MD* gost() { return EVP_get_digestbyname("dstu34311"); }

  // Generates a key pair on a named curve, passing the curve by its short name through the string
  // control. The type picks the little-endian or big-endian key algorithm. Returns null if any
  // step fails, and otherwise a key that the caller owns.
  static PkeyPtr generate(int nid, int type = NID_dstu4145le) {
    CtxPtr ctx(EVP_PKEY_CTX_new_id(type, nullptr));
    EVP_PKEY* k = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_ctrl_str(ctx.get(), "curve", OBJ_nid2sn(nid)) != 1 || EVP_PKEY_keygen(ctx.get(), &k) != 1)
      return nullptr;
    return PkeyPtr(k);
  }

  // Signs in the usual two calls: the first, without a buffer, asks for the length, and the second
  // signs. Returns an empty vector on failure. The length of the result also tells the form: on
  // uacurve6 it is 66 bytes for an OCTET STRING and 64 for bare halves.
  static Bytes digestSign(EVP_PKEY* key, const EVP_MD* md, const Bytes& data) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t len = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1)
      return {};
    Bytes sig(len);
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) return {};
    // The second call writes the length it really used into len, which may be less than the first
    // call announced, so the buffer is cut to it.
    sig.resize(len);
    return sig;
  }

  // Returns 1 only for a good signature. A refusal may be 0 or negative, depending on whether the
  // signature was well formed, so tests that expect a refusal compare with "not 1" and not with 0.
  static int digestVerify(EVP_PKEY* key, const EVP_MD* md, const Bytes& sig, const Bytes& data) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) return -1;
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size());
  }

  // Computes the shared secret from own's private key and peer's public key. The peer is handed
  // over before the length is asked, and an unfit peer is already refused at that step. Returns an
  // empty vector on any failure.
  static Bytes derive(EVP_PKEY* own, EVP_PKEY* peer) {
    CtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1)
      return {};
    Bytes z(len);
    if (EVP_PKEY_derive(ctx.get(), z.data(), &len) != 1) return {};
    z.resize(len);
    return z;
  }

  static Bytes publicDer(EVP_PKEY* k) {
    unsigned char* p = nullptr;
    const int n = i2d_PUBKEY(k, &p);
    // On failure n is not positive and p is still null, so the range is empty and the caller gets
    // an empty vector.
    Bytes v(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return v;
  }

  static PkeyPtr fromPublicDer(const Bytes& der) {
    // The d2i functions advance the pointer they are given, so a local one is passed and der stays
    // usable by the caller. Null comes back both for broken DER and for a key that the engine
    // refuses to decode.
    const unsigned char* p = der.data();
    return PkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  }

  static Bytes readFile(const std::string& name) {
    // A file that cannot be opened reads as an empty vector. Callers notice because they assert on
    // the size or because parsing the empty input fails.
    std::ifstream f((std::string(ZE_SHARED_DIR) + "/vectors/samples/") + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
};

const Bytes kMessage = {'D', 'S', 'T', 'U', ' ', '4', '1', '4', '5'};

using test::commandEnv;
using test::runCommand;

// The parameter is the NID of the curve, so each curve is reported as a test of its own.
class EveryCurveTest : public EngineTest, public ::testing::WithParamInterface<int> {};

// Takes two keys on the same curve through every operation. Key b serves first as the wrong key
// for a's signature and then as the other side of the key agreement.
TEST_P(EveryCurveTest, GeneratesSignsRoundTripsAndAgrees) {
  PkeyPtr a = generate(GetParam());
  PkeyPtr b = generate(GetParam());
  ASSERT_TRUE(a && b) << ERR_reason_error_string(ERR_peek_last_error());
  ASSERT_NE(nullptr, gost());

  Bytes sig = digestSign(a.get(), gost(), kMessage);
  ASSERT_FALSE(sig.empty());
  EXPECT_EQ(1, digestVerify(a.get(), gost(), sig, kMessage));
  // Key b lies on the same curve as a, so the parameters match and only the public point can make
  // the check fail.
  EXPECT_NE(1, digestVerify(b.get(), gost(), sig, kMessage));

  // Public key through SubjectPublicKeyInfo DER.
  PkeyPtr pub = fromPublicDer(publicDer(a.get()));
  ASSERT_TRUE(pub);
  EXPECT_EQ(1, EVP_PKEY_eq(a.get(), pub.get()));
  EXPECT_EQ(1, digestVerify(pub.get(), gost(), sig, kMessage));

  // Private key through PKCS#8 DER.
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(a.get());
  // The key is written to bytes and parsed again before it is turned into an EVP_PKEY, so the
  // result depends on the DER alone and shares no structure with the original key.
  ASSERT_NE(nullptr, p8);
  unsigned char* der = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  // The parser moves p, while der must keep pointing at the start of the block because the block
  // is freed through it.
  const unsigned char* p = der;
  p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len);
  // The buffer holds the private key, so it is wiped as well as freed. This must wait until the
  // parser has read it.
  OPENSSL_clear_free(der, len);
  ASSERT_NE(nullptr, p8);
  PkeyPtr priv(EVP_PKCS82PKEY(p8));
  PKCS8_PRIV_KEY_INFO_free(p8);
  ASSERT_TRUE(priv);
  EXPECT_EQ(1, EVP_PKEY_eq(a.get(), priv.get()));
  // EVP_PKEY_eq above compares public keys only. Signing with the decoded key and verifying with
  // the original one shows that the private number survived as well.
  EXPECT_EQ(1, digestVerify(a.get(), gost(), digestSign(priv.get(), gost(), kMessage), kMessage));

  // Both sides of the key agreement get the same secret of ceil(m/8) bytes.
  Bytes z1 = derive(a.get(), b.get()), z2 = derive(b.get(), pub.get());
  // Two failed derivations would both be empty and would compare equal, so one of them is checked
  // first.
  ASSERT_FALSE(z1.empty());
  EXPECT_EQ(z1, z2);
  // Adding 8 and not 7 before the division gives a multiple of eight one more byte: 256 bits give
  // 264 / 8 = 33, where the usual rounding gives 32. For the 430 bits of uacurve9 the result is
  // 438 / 8 = 54.
  EXPECT_EQ(static_cast<size_t>((EVP_PKEY_get_bits(a.get()) + 8) / 8), z1.size());
}

// The short name of the curve becomes part of the test name, where gtest accepts only letters,
// digits and underscores and needs each name to be unique.
INSTANTIATE_TEST_SUITE_P(AllTen, EveryCurveTest,
                         ::testing::Values(NID_uacurve0, NID_uacurve1, NID_uacurve2, NID_uacurve3, NID_uacurve4,
                                           NID_uacurve5, NID_uacurve6, NID_uacurve7, NID_uacurve8, NID_uacurve9),
                         [](const auto& info) { return std::string(OBJ_nid2sn(info.param)); });

// ---- the sample PKI ---------------------------------------------------------

X509Ptr parseCert(const Bytes& der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

CrlPtr parseCrl(const Bytes& der) {
  const unsigned char* p = der.data();
  return CrlPtr(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
}

// One changed digit in the first time value (minutes of thisUpdate or notBefore)
// keeps the DER valid but changes the signed data.
Bytes withFlippedTime(Bytes der) {
  // Looks for the tag and length bytes of a UTCTime (0x17, 13 characters) or a GeneralizedTime
  // (0x18, 15 characters). Writing the bound as i + 2 < size, and not as size - 2, keeps the
  // unsigned arithmetic from wrapping on short input.
  for (size_t i = 0; i + 2 < der.size(); ++i) {
    if (der[i] == 0x17 && der[i + 1] == 0x0d) {
      // In YYMMDDHHMMSSZ the character at offset 8 is the tens digit of the minutes. Flipping its
      // lowest bit swaps 0 with 1, 2 with 3 and 4 with 5, so the digit stays within 0 to 5 and the
      // time stays valid.
      der[i + 2 + 8] ^= 1;
      return der;
    }
    if (der[i] == 0x18 && der[i + 1] == 0x0f) {
      // The same digit sits two places further on here, since YYYYMMDDHHMMSSZ has a four-digit
      // year.
      der[i + 2 + 10] ^= 1;
      return der;
    }
  }
  // A non-fatal failure is used because gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one.
  ADD_FAILURE() << "no time value";
  return der;
}

// One object of the sample PKI together with the certificate whose key must verify it. A
// self-signed certificate names itself as the issuer. The crl flag chooses the parser and the
// verify call in verifyObject.
struct SampleRow {
  const char* name;
  const char* file;
  const char* issuer;
  bool crl;
};

const SampleRow kSamples[] = {
    {"RootSelfSigned", "testpki-root.cer", "testpki-root.cer", false},
    {"UserByRoot", "testpki-userfiz.cer", "testpki-root.cer", false},
    {"FullCrl", "testpki-full.crl", "testpki-root.cer", true},
    {"DeltaCrl", "testpki-delta.crl", "testpki-root.cer", true},
    {"JkurwaSelfSigned", "jkurwa-self-signed-m257.cer", "jkurwa-self-signed-m257.cer", false},
};

// The signed part of a certificate and its signature checked with EVP calls.
// X509_verify refuses, before any signature check, a certificate whose outer
// signature algorithm differs from the one inside (the test root carries the
// curve parameters in the outer one only), so such a certificate is checked here.
int verifyTbs(const Bytes& der, X509* cert, EVP_PKEY* key) {
  const unsigned char* p = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  // ASN1_get_object steps p over a tag and length and reports an error by the 0x80 bit of its
  // result. After this call p is past the header of the outer SEQUENCE.
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) & 0x80) return -1;
  // The signature covers the signed part with its own tag and length, so the start is kept before
  // the next call steps over that header.
  const unsigned char* tbs = p;
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) & 0x80) return -1;
  // p now points at the content, so p + len is its end, and measuring from tbs counts the header
  // too. With a 4-byte header and 256 bytes of content this gives 260.
  const size_t tbsLen = static_cast<size_t>(p + len - tbs);
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(&sig, &alg, cert);
  int mdNid = 0, keyNid = 0;
  // The digest is taken from the signature algorithm in the certificate. The lookup succeeds only
  // if the pairing of that OID with a digest and a key type is registered with OpenSSL.
  if (!OBJ_find_sigid_algs(OBJ_obj2nid(alg->algorithm), &mdNid, &keyNid)) return -1;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_get_digestbynid(mdNid), nullptr, key) != 1) return -1;
  return EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(sig), ASN1_STRING_length(sig), tbs, tbsLen);
}

class SampleTest : public EngineTest, public ::testing::WithParamInterface<SampleRow> {
 protected:
  // Checks the row's object with the given key and returns the OpenSSL result. An object that does
  // not parse gives -100, which cannot be mistaken for the 0 of a signature that does not match.
  int verifyObject(const Bytes& der, EVP_PKEY* key) {
    if (GetParam().crl) {
      CrlPtr crl = parseCrl(der);
      return crl ? X509_CRL_verify(crl.get(), key) : -100;
    }
    X509Ptr cert = parseCert(der);
    if (!cert) return -100;
    const X509_ALGOR* outer = nullptr;
    X509_get0_signature(nullptr, &outer, cert.get());
    // Makes the same comparison as X509_verify would. When the two algorithm identifiers differ,
    // verifyTbs does the check, and otherwise the normal library call is the one tested.
    if (X509_ALGOR_cmp(outer, X509_get0_tbs_sigalg(cert.get())) != 0) return verifyTbs(der, cert.get(), key);
    return X509_verify(cert.get(), key);
  }
};

TEST_P(SampleTest, VerifiesWithIssuerAndFailsWhenChanged) {
  X509Ptr issuer = parseCert(readFile(GetParam().issuer));
  ASSERT_TRUE(issuer);
  // The key belongs to the issuer certificate, which therefore has to stay alive for the whole
  // test. Null means that the public key could not be decoded.
  EVP_PKEY* key = X509_get0_pubkey(issuer.get());
  ASSERT_NE(nullptr, key) << ERR_reason_error_string(ERR_peek_last_error());
  EXPECT_EQ(NID_dstu4145le, EVP_PKEY_get_id(key));
  const Bytes der = readFile(GetParam().file);
  ASSERT_FALSE(der.empty());
  EXPECT_EQ(1, verifyObject(der, key)) << ERR_reason_error_string(ERR_peek_last_error());
  // Demands exactly 0 and not just "not 1": the changed object must still parse and reach the
  // signature check, and that check must find a mismatch. A parse failure or an internal error
  // would be negative.
  EXPECT_EQ(0, verifyObject(withFlippedTime(der), key));
}

INSTANTIATE_TEST_SUITE_P(Files, SampleTest, ::testing::ValuesIn(kSamples),
                         [](const auto& info) { return std::string(info.param.name); });

// A sample certificate's private key, read from its little-endian file into a
// PKCS#8 of the certificate's algorithm identifier and OCTET STRING d.
PkeyPtr samplePrivateKey(X509* cert, const Bytes& d) {
  // Copies the algorithm identifier of the certificate's key, including its curve parameters, so
  // that the private key gets the same curve and S-box. Returns null on failure.
  X509_PUBKEY* xpub = X509_get_X509_PUBKEY(cert);
  X509_ALGOR* alg = nullptr;
  if (!X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, xpub)) return nullptr;
  const ASN1_STRING* params = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(nullptr, &ptype, reinterpret_cast<const void**>(&params), alg);
  // Writes the length as a single byte, which is valid DER only for up to 127 bytes. The sample
  // keys have 32, so the header is 04 20.
  Bytes octets = {0x04, static_cast<unsigned char>(d.size())};
  octets.insert(octets.end(), d.begin(), d.end());
  PKCS8_PRIV_KEY_INFO* p8 = PKCS8_PRIV_KEY_INFO_new();
  // The PKCS#8 structure takes over the body and later releases it with OpenSSL's allocator, so it
  // gets a heap copy and not the vector's memory. The parameters are duplicated in the next call
  // because the original belongs to the certificate.
  unsigned char* body = static_cast<unsigned char*>(OPENSSL_memdup(octets.data(), octets.size()));
  if (!PKCS8_pkey_set0(p8, OBJ_nid2obj(NID_dstu4145le), 0, V_ASN1_SEQUENCE, ASN1_STRING_dup(params), body,
                       static_cast<int>(octets.size()))) {
    // Ownership passes to the PKCS#8 only when the call succeeds, so after a failure the body is
    // still ours to free.
    OPENSSL_free(body);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return nullptr;
  }
  // The structure holds nothing but d and the parameters, so the public key of the result has to
  // be computed from d.
  PkeyPtr priv(EVP_PKCS82PKEY(p8));
  PKCS8_PRIV_KEY_INFO_free(p8);
  return priv;
}

// The private keys that come with the test PKI match its certificates.
TEST_F(EngineTest, SamplePrivateKeysSignForTheirCertificates) {
  for (const char* stem : {"testpki-root", "testpki-userfiz"}) {
    X509Ptr cert = parseCert(readFile(std::string(stem) + ".cer"));
    ASSERT_TRUE(cert);
    EVP_PKEY* pub = X509_get0_pubkey(cert.get());
    const Bytes d = readFile(std::string(stem) + "-privkey-le.bin");
    ASSERT_EQ(32u, d.size());
    PkeyPtr priv = samplePrivateKey(cert.get(), d);
    ASSERT_TRUE(priv) << ERR_reason_error_string(ERR_peek_last_error());
    // This compares the point computed from d with the point in the certificate. A wrong byte
    // order in reading d would give a different point and fail here.
    EXPECT_EQ(1, EVP_PKEY_eq(pub, priv.get())) << stem;
    EXPECT_EQ(1, X509_check_private_key(cert.get(), priv.get()));
  }
}

// Key agreement between the two sample keys gives, on both sides, the x of
// (h*d)*Q as ceil(m/8) big-endian bytes: worked out here with plain point
// arithmetic, so a lost cofactor or a reversed byte order shows.
TEST_F(EngineTest, SampleKeysAgreeOnTheCofactorSecret) {
  X509Ptr root = parseCert(readFile("testpki-root.cer"));
  X509Ptr user = parseCert(readFile("testpki-userfiz.cer"));
  ASSERT_TRUE(root && user);
  const Bytes dRoot = readFile("testpki-root-privkey-le.bin");
  PkeyPtr rootPriv = samplePrivateKey(root.get(), dRoot);
  PkeyPtr userPriv = samplePrivateKey(user.get(), readFile("testpki-userfiz-privkey-le.bin"));
  ASSERT_TRUE(rootPriv && userPriv);
  // Not checked for being empty here: the comparison with xOf(4), which always has 33 bytes, would
  // fail for an empty secret.
  const Bytes z = derive(rootPriv.get(), X509_get0_pubkey(user.get()));
  EXPECT_EQ(z, derive(userPriv.get(), X509_get0_pubkey(root.get())));

  // Borrows the record inside the user certificate's key, which gives direct access to the group
  // and the public point. Both stay valid only as long as that certificate does.
  const DstuKey* peer = static_cast<const DstuKey*>(EVP_PKEY_get0(X509_get0_pubkey(user.get())));
  const EC_GROUP* g = EC_KEY_get0_group(peer->ec);
  // The private key file is little-endian, hence BN_lebin2bn. k starts as d of the root key and is
  // changed by every call of xOf.
  dstu4145::BnPtr k(BN_lebin2bn(dRoot.data(), static_cast<int>(dRoot.size()), nullptr)), x(BN_new());
  dstu4145::EcPointPtr p(EC_POINT_new(g));
  auto xOf = [&](unsigned cofactor) {
    Bytes out(33);
    // Multiplies k in place, so the calls build on each other and their order matters: xOf(1)
    // leaves d, and the following xOf(4) makes it 4d. Called the other way round, xOf(1) would
    // also compute with 4d.
    BN_mul_word(k.get(), cofactor);
    EXPECT_TRUE(EC_POINT_mul(g, p.get(), nullptr, EC_KEY_get0_public_key(peer->ec), k.get(), nullptr));
    EXPECT_TRUE(EC_POINT_get_affine_coordinates(g, p.get(), x.get(), nullptr, nullptr));
    // Pads with leading zeros to a fixed 33 bytes, as the secret has. The call returns the padded
    // length, or -1 if the number does not fit.
    EXPECT_EQ(33, BN_bn2binpad(x.get(), out.data(), 33));
    return out;
  };
  // The factor 4 below is written out by hand, so the cofactor of the sample curve is confirmed
  // first.
  EXPECT_EQ(4u, BN_get_word(EC_GROUP_get0_cofactor(g)));  // M257 has A = 0
  const Bytes plain = xOf(1);
  EXPECT_EQ(xOf(4), z);
  // Shows that the cofactor makes a difference for these keys, so the comparison above could not
  // have passed with a secret computed without it.
  EXPECT_NE(plain, z);
}

// ---- signing X.509 objects ----------------------------------------------------

X509Ptr selfSigned(EVP_PKEY* key, const EVP_MD* md) {
  // Builds a certificate with the same subject and issuer and one hour of validity. It has no
  // extensions, so the default version 1 is enough. Returns null if signing fails.
  X509Ptr x(X509_new());
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("ДСТУ"), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  X509_set_pubkey(x.get(), key);
  // Signing comes last because it covers the encoded fields, and a field set afterwards would
  // break the signature. X509_sign returns the signature length, so success is a positive number
  // and not 1.
  return X509_sign(x.get(), key, md) > 0 ? std::move(x) : nullptr;
}

// A digest name and the signature algorithm that a certificate signed with that digest must carry,
// as a dotted OID.
struct SignAlgRow {
  const char* digest;
  const char* signatureOid;
};

class X509SignTest : public EngineTest, public ::testing::WithParamInterface<SignAlgRow> {};

TEST_P(X509SignTest, SignedCertificateCarriesTheAlgorithmAndVerifies) {
  const EVP_MD* md = EVP_get_digestbyname(GetParam().digest);
  ASSERT_NE(nullptr, md) << GetParam().digest;
  PkeyPtr key = generate(NID_uacurve6);
  X509Ptr x = selfSigned(key.get(), md);
  ASSERT_TRUE(x) << ERR_reason_error_string(ERR_peek_last_error());
  char oid[64];
  // The final 1 asks for dotted digits. Without it the result would be the registered name
  // whenever OpenSSL knows the OID.
  OBJ_obj2txt(oid, sizeof oid, X509_get0_tbs_sigalg(x.get())->algorithm, 1);
  EXPECT_STREQ(GetParam().signatureOid, oid);
  // No NULL parameters in the signature algorithm, as in real certificates.
  int ptype = 0;
  X509_ALGOR_get0(nullptr, &ptype, nullptr, X509_get0_tbs_sigalg(x.get()));
  EXPECT_EQ(V_ASN1_UNDEF, ptype);

  unsigned char* der = nullptr;
  const int len = i2d_X509(x.get(), &der);
  Bytes bytes(der, der + len);
  OPENSSL_free(der);
  X509Ptr back = parseCert(bytes);
  ASSERT_TRUE(back);
  // Verifies with the key taken from the parsed copy, so both the public key and the signed bytes
  // have gone through DER.
  EXPECT_EQ(1, X509_verify(back.get(), X509_get0_pubkey(back.get())));
}

INSTANTIATE_TEST_SUITE_P(Digests, X509SignTest,
                         ::testing::Values(SignAlgRow{"dstu34311", "1.2.804.2.1.1.1.1.3.1.1"},
                                           SignAlgRow{"dstu7564-256", "1.2.804.2.1.1.1.1.3.6.1.1"},
                                           SignAlgRow{"dstu7564-512", "1.2.804.2.1.1.1.1.3.6.3.1"}));

// The chain check that `openssl verify` makes: a certificate issued by a DSTU
// 4145 root, the root trusted. (The sample test PKI cannot serve here: its
// key usage bits lie outside the first two octets, which OpenSSL takes for an
// empty key usage and so for an invalid certificate.)
TEST_F(EngineTest, IssuedCertificateVerifiesAgainstTrustedRoot) {
  // The root and the user key lie on different curves, so the chain check has to take the curve
  // from each certificate's own key.
  PkeyPtr caKey = generate(NID_uacurve9), userKey = generate(NID_uacurve6);
  ASSERT_TRUE(caKey && userKey);
  // Makes a version 3 certificate with a basic constraints extension. A null issuer means
  // self-signed: the certificate then serves as its own issuer, for the name and for the extension
  // context alike.
  auto make = [&](EVP_PKEY* subjectKey, const char* cn, X509* issuer, EVP_PKEY* signer, const char* bc) {
    X509Ptr x(X509_new());
    X509_set_version(x.get(), X509_VERSION_3);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // The subject name must already be set at this point, because a self-signed certificate copies
    // its own subject here.
    X509_set_issuer_name(x.get(), X509_get_subject_name(issuer != nullptr ? issuer : x.get()));
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
    // Validity starts a minute in the past, so a certificate checked right after it is made cannot
    // count as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_set_pubkey(x.get(), subjectKey);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer != nullptr ? issuer : x.get(), x.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, bc);
    X509_add_ext(x.get(), ext, -1);
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_EXTENSION_free(ext);
    return X509_sign(x.get(), signer, gost()) > 0 ? std::move(x) : nullptr;
  };
  X509Ptr root = make(caKey.get(), "Root", nullptr, caKey.get(), "critical,CA:TRUE");
  ASSERT_TRUE(root);
  X509Ptr user = make(userKey.get(), "User", root.get(), caKey.get(), "critical,CA:FALSE");
  ASSERT_TRUE(user);
  std::unique_ptr<X509_STORE, OsslFree<X509_STORE_free>> store(X509_STORE_new());
  // Declared after the store so that it is destroyed before it: the context uses the store without
  // owning it.
  std::unique_ptr<X509_STORE_CTX, OsslFree<X509_STORE_CTX_free>> ctx(X509_STORE_CTX_new());
  ASSERT_EQ(1, X509_STORE_add_cert(store.get(), root.get()));
  // By default OpenSSL does not check the signature of a trusted self-signed root. With this flag
  // it does, so the root's own signature is verified along with the user certificate's.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_CHECK_SS_SIGNATURE);
  ASSERT_EQ(1, X509_STORE_CTX_init(ctx.get(), store.get(), user.get(), nullptr));
  EXPECT_EQ(1, X509_verify_cert(ctx.get())) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));

  // A certificate signed by another key does not chain.
  X509Ptr forged = make(userKey.get(), "User", root.get(), userKey.get(), "critical,CA:FALSE");
  ASSERT_EQ(1, X509_STORE_CTX_init(ctx.get(), store.get(), forged.get(), nullptr));
  // The forged certificate names the root as its issuer, so the root is still found by name and
  // only the signature can break the chain.
  EXPECT_NE(1, X509_verify_cert(ctx.get()));
}

// ---- the S-box of the parameters reaches the digest -----------------------------

TEST_F(EngineTest, SignatureHashUsesTheKeysSbox) {
  // A key whose parameters carry another S-box: take a generated key's
  // parameters and rewrite its S-box through PKCS#8.
  PkeyPtr key = generate(NID_uacurve6);
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key.get());
  const unsigned char* body = nullptr;
  int bodyLen = 0;
  const X509_ALGOR* alg = nullptr;
  ASSERT_TRUE(PKCS8_pkey_get0(nullptr, &body, &bodyLen, &alg, p8));
  const ASN1_STRING* params = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(nullptr, &ptype, reinterpret_cast<const void**>(&params), alg);
  ASSERT_EQ(V_ASN1_SEQUENCE, ptype);
  // Works on a copy, because params still points into p8.
  Bytes pder(ASN1_STRING_get0_data(params), ASN1_STRING_get0_data(params) + ASN1_STRING_length(params));
  ASSERT_GE(pder.size(), 64u);
  // The packed S-box takes the last 64 bytes of the parameters. Overwriting it with another of the
  // same size leaves every DER length correct, and the check above keeps end() - 64 inside the
  // buffer.
  std::copy(testParamPacked().begin(), testParamPacked().end(), pder.end() - 64);
  ASN1_STRING* np = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  ASN1_STRING_set(np, pder.data(), static_cast<int>(pder.size()));
  PKCS8_PRIV_KEY_INFO* p8b = PKCS8_PRIV_KEY_INFO_new();
  ASSERT_TRUE(PKCS8_pkey_set0(p8b, OBJ_nid2obj(NID_dstu4145le), 0, V_ASN1_SEQUENCE, np,
                              static_cast<unsigned char*>(OPENSSL_memdup(body, bodyLen)), bodyLen));
  // alg, params and body all point into p8, so it can be released only now that both have been
  // copied into the new structure.
  PKCS8_PRIV_KEY_INFO_free(p8);
  PkeyPtr other(EVP_PKCS82PKEY(p8b));
  PKCS8_PRIV_KEY_INFO_free(p8b);
  ASSERT_TRUE(other);

  // Nothing in this call mentions an S-box, so the digest can learn it only from the key.
  const Bytes sig = digestSign(other.get(), gost(), kMessage);
  ASSERT_FALSE(sig.empty());
  EXPECT_EQ(1, digestVerify(other.get(), gost(), sig, kMessage));

  // The same signature checks against the test-S-box hash and not the DKE one.
  auto hashWith = [&](const PackedSbox* sbox) {
    MdCtxPtr m(EVP_MD_CTX_new());
    Bytes h(32);
    unsigned len = 0;
    EVP_DigestInit_ex(m.get(), gost(), nullptr);
    // The S-box has to be in place before any data is hashed, so it is set between init and
    // update. A null argument leaves the digest with its default.
    if (sbox != nullptr) EVP_MD_CTX_ctrl(m.get(), kCtrlSetSbox, 64, const_cast<uint8_t*>(sbox->data()));
    EVP_DigestUpdate(m.get(), kMessage.data(), kMessage.size());
    EVP_DigestFinal_ex(m.get(), h.data(), &len);
    return h;
  };
  auto verifyHash = [&](const Bytes& h) {
    // Checks against a ready-made hash with no digest involved, so the engine has no chance to
    // hash the message itself. This tells which hash the signature really covers.
    CtxPtr ctx(EVP_PKEY_CTX_new(other.get(), nullptr));
    EVP_PKEY_verify_init(ctx.get());
    return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), h.data(), h.size());
  };
  EXPECT_EQ(1, verifyHash(hashWith(&testParamPacked())));
  // Needed because signing and verifying that both ignored the key's S-box would still agree with
  // each other in the round trip above.
  EXPECT_NE(1, verifyHash(hashWith(nullptr)));
}

// ---- bad input ---------------------------------------------------------------

TEST_F(EngineTest, BadPublicKeysAreRefused) {
  PkeyPtr key = generate(NID_uacurve6);
  const Bytes der = publicDer(key.get());
  ASSERT_FALSE(der.empty());
  // The last 33 bytes are the compressed point; find an x with no point.
  Bytes off = der;
  bool refused = false;
  // About half of all field elements are the x of some curve point, so a single altered value may
  // well be accepted. Trying up to 63 values leaves practically no chance that every one of them
  // decodes.
  for (int v = 1; v < 64 && !refused; ++v) {
    off[off.size() - 1] = static_cast<unsigned char>(v);
    off[off.size() - 2] ^= 0x5a;
    refused = !fromPublicDer(off);
  }
  EXPECT_TRUE(refused);
  // A refusal must also leave a reason in the error queue and not just return null.
  EXPECT_NE(0u, ERR_peek_error());
  ERR_clear_error();
  // Truncated DER.
  Bytes cut(der.begin(), der.end() - 5);
  EXPECT_FALSE(fromPublicDer(cut));
  ERR_clear_error();
}

TEST_F(EngineTest, BadSignaturesFailVerification) {
  PkeyPtr key = generate(NID_uacurve6);
  Bytes sig = digestSign(key.get(), gost(), kMessage);
  // The layout is 04 40, then 32 bytes of r, then 32 bytes of s. The cases below rely on these
  // offsets: r takes bytes 2 to 33 and s bytes 34 to 65.
  ASSERT_EQ(66u, sig.size());
  struct Case {
    const char* name;
    Bytes sig;
  };
  Bytes zeroR = sig, zeroS = sig, bigS = sig, odd = sig, oversized = sig;
  std::fill(zeroR.begin() + 2, zeroR.begin() + 34, 0);
  std::fill(zeroS.begin() + 34, zeroS.end(), 0);
  // With every byte at 0xff the value is the largest that 32 bytes can hold, whichever byte order
  // is used to read it.
  std::fill(bigS.begin() + 34, bigS.end(), 0xff);
  odd.pop_back();
  // One byte was dropped, so the length byte is lowered from 64 to 63 to match. The OCTET STRING
  // itself stays well formed, and the fault lies only in content that cannot be split into two
  // equal halves.
  odd[1] = 63;
  // The header still announces 64 bytes, so the added byte lies outside the OCTET STRING.
  oversized.push_back(0);
  const Case cases[] = {{"zero r", zeroR}, {"zero s", zeroS}, {"s above n", bigS}, {"odd length", odd},
                        {"trailing byte", oversized}, {"empty", {}}};
  for (const Case& c : cases) {
    EXPECT_NE(1, digestVerify(key.get(), gost(), c.sig, kMessage)) << c.name;
    ERR_clear_error();
  }
}

TEST_F(EngineTest, PeersOnOtherCurvesOrOutsideTheSubgroupAreRefused) {
  PkeyPtr a = generate(NID_uacurve6), other = generate(NID_uacurve9), bad = generate(NID_uacurve6);
  // A point of order 2n: a good public key plus the point of order 2.
  const DstuKey* kb = static_cast<const DstuKey*>(EVP_PKEY_get0(bad.get()));
  const EC_GROUP* g = EC_KEY_get0_group(kb->ec);
  dstu4145::EcPointPtr t(EC_POINT_new(g));
  dstu4145::BnPtr zero(BN_new());
  // The compressed value 0 decodes to the point with x = 0. On a binary curve the negative of (x,
  // y) is (x, x + y), so this point is its own negative and has order 2.
  ASSERT_TRUE(dstu4145::decompressPoint(g, zero.get(), t.get(), nullptr));
  ASSERT_TRUE(EC_POINT_add(g, t.get(), t.get(), EC_KEY_get0_public_key(kb->ec), nullptr));
  // Changes the key inside bad through the borrowed record. The new point lies on the curve but
  // outside the subgroup of order n.
  ASSERT_EQ(1, EC_KEY_set_public_key(kb->ec, t.get()));
  for (EVP_PKEY* peer : {other.get(), bad.get()}) {
    CtxPtr ctx(EVP_PKEY_CTX_new(a.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_derive_init(ctx.get()));
    // The refusal has to come when the peer is set. With cofactor 4 the added point of order 2
    // vanishes in the multiplication, so the derived secret would be the same as with the good key
    // and would show nothing.
    EXPECT_NE(1, EVP_PKEY_derive_set_peer(ctx.get(), peer));
    EXPECT_NE(0u, ERR_peek_error());
    ERR_clear_error();
  }
}

TEST_F(EngineTest, UnknownCurveNameIsRefused) {
  CtxPtr ctx(EVP_PKEY_CTX_new_id(NID_dstu4145le, nullptr));
  ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx.get()));
  // This is a curve that OpenSSL itself knows, so the refusal shows that the control accepts only
  // the engine's own curves and not any valid name.
  EXPECT_NE(1, EVP_PKEY_CTX_ctrl_str(ctx.get(), "curve", "prime256v1"));
  EVP_PKEY* k = nullptr;
  // After the refused control no curve has been chosen. Generation must fail then and must not
  // fall back to some default curve.
  EXPECT_NE(1, EVP_PKEY_keygen(ctx.get(), &k));
  EXPECT_EQ(nullptr, k);
}

// ---- key generation from parameters ---------------------------------------------

TEST_F(EngineTest, KeysComeFromParameterKeysAndFromTheCallersRecord) {
  // Parameters first, then keys from a context made from them.
  CtxPtr pctx(EVP_PKEY_CTX_new_id(NID_dstu4145le, nullptr));
  EVP_PKEY* params = nullptr;
  ASSERT_EQ(1, EVP_PKEY_paramgen_init(pctx.get()));
  // Sets the curve by NID through the numeric control, where generate uses the string form. The -1
  // accepts any key type, and the operation mask limits the control to parameter generation.
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl(pctx.get(), -1, EVP_PKEY_OP_PARAMGEN, kCtrlDstuCurve, NID_uacurve3, nullptr));
  ASSERT_EQ(1, EVP_PKEY_paramgen(pctx.get(), &params));
  PkeyPtr paramKey(params);
  EXPECT_EQ(1, EVP_PKEY_missing_parameters(paramKey.get()) == 0);
  CtxPtr kctx(EVP_PKEY_CTX_new(paramKey.get(), nullptr));
  EVP_PKEY* k = nullptr;
  // This context is never told a curve, so the curve of the new key can come only from the
  // parameter key.
  ASSERT_EQ(1, EVP_PKEY_keygen_init(kctx.get()));
  ASSERT_EQ(1, EVP_PKEY_keygen(kctx.get(), &k));
  PkeyPtr key(k);
  EXPECT_EQ(1, EVP_PKEY_parameters_eq(paramKey.get(), key.get()));
  EXPECT_EQ(178, EVP_PKEY_get_bits(key.get()));

  // The core library's record (key type, a curve group handed over, 0) as the context's data.
  struct Record {
    // The engine reads this memory as its own record type, so the order and types of the three
    // fields must stay as they are.
    int nid;
    EC_GROUP* group;
    int zero;
  };
  auto* rec = static_cast<Record*>(OPENSSL_zalloc(sizeof(Record)));
  rec->nid = NID_dstu4145le;
  // The generated key is a temporary that dies at the end of this statement and takes its group
  // with it, so the record gets a duplicate.
  rec->group = EC_GROUP_dup(EC_KEY_get0_group(static_cast<DstuKey*>(EVP_PKEY_get0(generate(NID_uacurve9).get()))->ec));
  CtxPtr rctx(EVP_PKEY_CTX_new_id(NID_dstu4145le, nullptr));
  ASSERT_EQ(1, EVP_PKEY_keygen_init(rctx.get()));
  // No curve control is called on this context, so the size checked below can come only from the
  // group in the record.
  EVP_PKEY_CTX_set_data(rctx.get(), rec);  // the context owns it from here
  k = nullptr;
  ASSERT_EQ(1, EVP_PKEY_keygen(rctx.get(), &k));
  PkeyPtr fromRecord(k);
  EXPECT_EQ(430, EVP_PKEY_get_bits(fromRecord.get()));
}

TEST_F(EngineTest, KeyChecksFindAMismatchedPair) {
  PkeyPtr a = generate(NID_uacurve6), b = generate(NID_uacurve6);
  CtxPtr ctx(EVP_PKEY_CTX_new(a.get(), nullptr));
  // The three checks first pass on the untouched pair, so a later failure can be put down to the
  // swapped point.
  EXPECT_EQ(1, EVP_PKEY_param_check(ctx.get()));
  EXPECT_EQ(1, EVP_PKEY_public_check(ctx.get()));
  EXPECT_EQ(1, EVP_PKEY_check(ctx.get()));
  // A key record holding another key's public point fails the pair check.
  DstuKey* ka = static_cast<DstuKey*>(EVP_PKEY_get0(a.get()));
  const DstuKey* kb = static_cast<const DstuKey*>(EVP_PKEY_get0(b.get()));
  ASSERT_EQ(1, EC_KEY_set_public_key(ka->ec, EC_KEY_get0_public_key(kb->ec)));
  // The context refers to the same key and sees the change. The point of b is a valid public key
  // on this curve, so the public check still passes and only the comparison with the private
  // number fails.
  EXPECT_EQ(1, EVP_PKEY_public_check(ctx.get()));
  EXPECT_NE(1, EVP_PKEY_check(ctx.get()));
}

// Runs one of the EVP print functions into a memory BIO and returns the text. It returns an empty
// string on failure, in which no expected text can be found.
std::string printed(int (*fn)(BIO*, const EVP_PKEY*, int, ASN1_PCTX*), EVP_PKEY* k) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (fn(bio.get(), k, 0, nullptr) != 1) return {};
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &p);
  // The data of a memory BIO has no terminating zero, so the length is passed explicitly.
  return std::string(p, n);
}

// ---- explicit curves ------------------------------------------------------------

using test::unhex;
// Must be defined before kExplicit, whose rows append it: objects in one source file are
// initialised in the order of their definitions.
const std::string kDke = test::kDke1Hex;

// A curve given by its numbers instead of a name. keyNid chooses the key type and with it the byte
// order, params is the DER of the parameters in hex, and printedField is text that the printed
// form must contain.
struct ExplicitRow {
  const char* name;
  int keyNid;
  std::string params;
  int sameAsNamed;  // the named curve with the same numbers, or 0
  const char* printedField;
};

const ExplicitRow kExplicit[] = {
    // M257 written out, little-endian, as a key container of jkurwa's tests carries it.
    {"LittleEndianM257", NID_dstu4145le,
     "3081b9307530070202010102010c020100042110bee3db6aea9e1f86578c45c12594ff942394a7d738f9187e6515017294f4ce0102210080"
     "0000000000000000000000000000006759213af182e987d3e17714907d470d0421b60fd2d8dce8a93423c6101bca91c47a007e6c300b26cd"
     "556c9b0e7d20ef292a000440" + kDke,
     NID_uacurve6, "Curve: explicit, field x^257 + x^12 + 1, A = 0"},
    // The standard's example curve, big-endian (the algorithm identifier form of the vectors).
    {"BigEndianStandard163", NID_dstu4145be,
     "30819d3059300f020200a33009020103020106020107020101041505ff6108462a2dc8210ab403925e638a19c1455d21021504000000000"
     "00000000002bec12be2262d39bcf14d0415072d867f93a93ac27df9ff01affe74885c8c5404200440" + kDke,
     0, "Curve: explicit, field x^163 + x^7 + x^6 + x^3 + 1, A = 1"},
};

class ExplicitCurveTest : public EngineTest, public ::testing::WithParamInterface<ExplicitRow> {};

TEST_P(ExplicitCurveTest, KeysSignRoundTripAndAgreeWithNamedCurveKeys) {
  const Bytes der = unhex(GetParam().params);
  const unsigned char* p = der.data();
  PkeyPtr params(d2i_KeyParams(GetParam().keyNid, nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(params) << ERR_reason_error_string(ERR_peek_last_error());
  // The key is generated from the parsed parameters, so it takes over the explicit curve.
  CtxPtr ctx(EVP_PKEY_CTX_new(params.get(), nullptr));
  EVP_PKEY* k = nullptr;
  ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx.get()));
  ASSERT_EQ(1, EVP_PKEY_keygen(ctx.get(), &k));
  PkeyPtr key(k);
  // If signing fails, the signature is empty and the verification refuses it, so this one line
  // covers both steps.
  EXPECT_EQ(1, digestVerify(key.get(), gost(), digestSign(key.get(), gost(), kMessage), kMessage));
  EXPECT_NE(std::string::npos, printed(EVP_PKEY_print_params, key.get()).find(GetParam().printedField));

  // The parameters are written back as they came, inside the public key's algorithm identifier.
  const Bytes spki = publicDer(key.get());
  // The whole parameter DER must occur byte for byte. Replacing the explicit numbers by the name
  // of an equal curve would fail here.
  EXPECT_NE(spki.end(), std::search(spki.begin(), spki.end(), der.begin(), der.end()));
  PkeyPtr pub = fromPublicDer(spki);
  ASSERT_TRUE(pub);
  EXPECT_EQ(1, EVP_PKEY_eq(key.get(), pub.get()));

  if (GetParam().sameAsNamed != 0) {
    // One key describes the curve by its numbers and the other by its name. Agreement works only
    // if the two are compared by their values and not by how they were written.
    PkeyPtr named = generate(GetParam().sameAsNamed, GetParam().keyNid);
    Bytes z1 = derive(key.get(), named.get()), z2 = derive(named.get(), key.get());
    ASSERT_FALSE(z1.empty());
    EXPECT_EQ(z1, z2);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ExplicitCurveTest, ::testing::ValuesIn(kExplicit),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the big-endian form -------------------------------------------------------

TEST_F(EngineTest, BigEndianKeysSignAndRoundTrip) {
  PkeyPtr be = generate(NID_uacurve9, NID_dstu4145be);
  ASSERT_TRUE(be);
  EXPECT_EQ(NID_dstu4145be, EVP_PKEY_get_id(be.get()));
  PkeyPtr pub = fromPublicDer(publicDer(be.get()));
  ASSERT_TRUE(pub);
  // The byte order is part of the key type, so the type has to survive the trip through DER or the
  // point would be read the wrong way round.
  EXPECT_EQ(NID_dstu4145be, EVP_PKEY_get_id(pub.get()));
  EXPECT_EQ(1, digestVerify(pub.get(), gost(), digestSign(be.get(), gost(), kMessage), kMessage));
  X509Ptr x = selfSigned(be.get(), gost());
  ASSERT_TRUE(x);
  EXPECT_EQ(1, X509_verify(x.get(), be.get()));
}

// ---- printing ------------------------------------------------------------------

TEST_F(EngineTest, PrintsCurvePointAndParameters) {
  PkeyPtr key = generate(NID_uacurve6);
  const std::string pub = printed(EVP_PKEY_print_public, key.get());
  EXPECT_NE(std::string::npos, pub.find("M257")) << pub;
  EXPECT_NE(std::string::npos, pub.find("pub (compressed):"));
  EXPECT_NE(std::string::npos, pub.find("DKE No.1"));
  // Printing the public part must not show the private key, even though this key holds one.
  EXPECT_EQ(std::string::npos, pub.find("priv:"));
  EXPECT_NE(std::string::npos, printed(EVP_PKEY_print_private, key.get()).find("priv:"));
  EXPECT_NE(std::string::npos, printed(EVP_PKEY_print_params, key.get()).find("Curve: M257"));

  X509Ptr root = parseCert(readFile("testpki-root.cer"));
  BioPtr bio(BIO_new(BIO_s_mem()));
  ASSERT_EQ(1, X509_print_ex(bio.get(), root.get(), 0, 0));
  char* p = nullptr;
  const std::string text(p, BIO_get_mem_data(bio.get(), &p));
  EXPECT_NE(std::string::npos, text.find("DSTU 4145 Public-Key")) << text;
}

}  // namespace
}  // namespace ze::engine


namespace ze::engine {
namespace {

// A SignerInfo carries the two halves without the OCTET STRING around them:
// a key announced to a PKCS#7 SignerInfo signs in that form and names its own
// algorithm there.
TEST_F(EngineTest, SignerInfoSignaturesAreTheRawHalves) {
  PkeyPtr key = generate(NID_uacurve6);
  Bytes der = digestSign(key.get(), gost(), kMessage);
  ASSERT_EQ(66u, der.size());
  EXPECT_EQ(1, digestVerify(key.get(), gost(), der, kMessage));
  Bytes bad = der;
  // Byte 5 lies behind the two header bytes, so the encoding stays valid and only the first half
  // changes.
  bad[5] ^= 1;
  EXPECT_NE(1, digestVerify(key.get(), gost(), bad, kMessage));
  ERR_clear_error();

  PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
  X509* x = X509_new();
  // PKCS7_SIGNER_INFO_set takes the issuer name and serial number from this certificate, so an
  // otherwise empty one is enough.
  X509_set_pubkey(x, key.get());
  // This call announces the key: it asks the key's method to fill in the signature algorithm, and
  // that request switches the next signature to the bare form.
  ASSERT_EQ(1, PKCS7_SIGNER_INFO_set(si, x, key.get(), gost()));
  X509_ALGOR* sigAlg = nullptr;
  PKCS7_SIGNER_INFO_get0_algs(si, nullptr, nullptr, &sigAlg);
  EXPECT_EQ(NID_dstu4145le, OBJ_obj2nid(sigAlg->algorithm));
  // digestSign creates a fresh context, so the announcement must be remembered outside it. It
  // applies to one signature only: this call gives 64 bytes and the next one 66 again.
  Bytes announced = digestSign(key.get(), gost(), kMessage);
  ASSERT_EQ(64u, announced.size());
  // The header of an OCTET STRING of 64 bytes. With it in front, the bare halves must pass the
  // ordinary check, which shows that only the wrapping differs.
  Bytes wrapped = {0x04, 0x40};
  wrapped.insert(wrapped.end(), announced.begin(), announced.end());
  EXPECT_EQ(1, digestVerify(key.get(), gost(), wrapped, kMessage)) << "the halves a certificate would carry";
  // Only the announced signature takes that form.
  EXPECT_EQ(66u, digestSign(key.get(), gost(), kMessage).size());
  PKCS7_SIGNER_INFO_free(si);
  X509_free(x);
}

// One signature has one encoding. A certificate carries the OCTET STRING of
// the halves, a SignerInfo the bare halves; a bare check of a hash (PKCS#7's)
// tells them apart by length. The halves of another length, extra bytes or
// another form in the place of the other are refused.
TEST_F(EngineTest, EachSignatureHasOneEncoding) {
  PkeyPtr key = generate(NID_uacurve6);
  ASSERT_TRUE(key);
  const Bytes der = digestSign(key.get(), gost(), kMessage);
  ASSERT_EQ(66u, der.size());
  const Bytes raw(der.begin() + 2, der.end());
  Bytes padded = {0x04, 0x42};  // each half one zero byte longer
  // Each half gets its zero at the end, where it does not change a number stored little-endian.
  // Such an input can be refused only because of its length, 2 * 33 = 66 = 0x42.
  padded.insert(padded.end(), raw.begin(), raw.begin() + 32);
  padded.push_back(0);
  padded.insert(padded.end(), raw.begin() + 32, raw.end());
  padded.push_back(0);
  const Bytes rawPadded(padded.begin() + 2, padded.end());
  // 81 40 is the long form of length 64. BER allows it, but DER demands the shortest form, which
  // is the single byte 40.
  Bytes longLength = {0x04, 0x81, 0x40};
  longLength.insert(longLength.end(), raw.begin(), raw.end());
  Bytes trailing = der;
  trailing.push_back(0);

  Bytes hash(32);
  unsigned hashLen = 0;
  ASSERT_EQ(1, EVP_Digest(kMessage.data(), kMessage.size(), hash.data(), &hashLen, gost(), nullptr));
  // How the signature is checked: as a certificate's, as an announced SignerInfo's, or
  // as a bare hash check.
  enum class Check { Object, SignerInfo, Hash };
  auto check = [&](Check how, const Bytes& sig) {
    // A bare hash check has no message digest and no announcement, so the length of the signature
    // is the only hint to its form.
    if (how == Check::Hash) {
      CtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
      if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return -1;
      return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), hash.data(), hashLen);
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestVerifyInit(ctx.get(), &pctx, gost(), nullptr, key.get()) != 1) return -1;
    // For verification the announcement is made on the context and not on the key, so it ends with
    // this one check. pctx belongs to the digest context and must not be freed.
    if (how == Check::SignerInfo &&
        EVP_PKEY_CTX_ctrl(pctx, -1, EVP_PKEY_OP_VERIFY, EVP_PKEY_CTRL_PKCS7_SIGN, 0, nullptr) != 1)
      return -1;
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), kMessage.data(), kMessage.size());
  };
  const struct {
    const char* name;
    // Only a reference, so the vectors above must outlive the table.
    const Bytes& sig;
    bool object, signerInfo, hash;
  } cases[] = {
      {"OCTET STRING", der, true, false, true},
      {"bare halves", raw, false, true, true},
      {"OCTET STRING of padded halves", padded, false, false, false},
      {"padded bare halves", rawPadded, false, false, false},
      {"OCTET STRING with a long-form length", longLength, false, false, false},
      {"OCTET STRING and a trailing byte", trailing, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing with 1 counts both 0 and a negative result as a refusal.
    EXPECT_EQ(c.object, check(Check::Object, c.sig) == 1);
    EXPECT_EQ(c.signerInfo, check(Check::SignerInfo, c.sig) == 1);
    EXPECT_EQ(c.hash, check(Check::Hash, c.sig) == 1);
    ERR_clear_error();
  }
}

// Stock `openssl verify` with the engine: a certificate verifies with the
// signature as it was signed, and with no other encoding of the same halves.
TEST_F(EngineTest, StockVerifyTakesOnlyTheSignedEncodingOfACertificate) {
  PkeyPtr caKey = generate(NID_uacurve6), userKey = generate(NID_uacurve6);
  ASSERT_TRUE(caKey && userKey);
  auto make = [&](EVP_PKEY* subjectKey, const char* cn, X509* issuer, const char* bc, const char* ku) {
    X509Ptr x(X509_new());
    X509_set_version(x.get(), X509_VERSION_3);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x.get(), X509_get_subject_name(issuer != nullptr ? issuer : x.get()));
    // The two certificates carry the same issuer name, so they get different serial numbers: 1 for
    // the CA and 2 for the leaf.
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), issuer != nullptr ? 2 : 1);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_set_pubkey(x.get(), subjectKey);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer != nullptr ? issuer : x.get(), x.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_basic_constraints, bc}, std::pair{NID_key_usage, ku}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(x.get(), ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signs with the CA key in both cases, which makes the CA self-signed and the leaf issued by
    // it.
    return X509_sign(x.get(), caKey.get(), gost()) > 0 ? std::move(x) : nullptr;
  };
  X509Ptr ca = make(caKey.get(), "CA", nullptr, "critical,CA:TRUE", "critical,keyCertSign,cRLSign");
  X509Ptr leaf = make(userKey.get(), "Leaf", ca.get(), "critical,CA:FALSE", "critical,digitalSignature");
  ASSERT_TRUE(ca && leaf);

  // The process id in the name keeps test runs that take place at the same time out of each
  // other's files.
  const std::string dir = ::testing::TempDir() + "ze_dstu_sig_forms_" + std::to_string(getpid()) + "/";
  ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "'").c_str()));
  auto writePem = [&](X509* x, const std::string& name) {
    BioPtr out(BIO_new_file((dir + name).c_str(), "w"));
    // The file BIO is closed when the lambda returns, so the PEM is completely written before the
    // openssl command reads it.
    return out && PEM_write_bio_X509(out.get(), x) == 1;
  };
  ASSERT_TRUE(writePem(ca.get(), "ca.pem"));
  // The leaf with only its signature BIT STRING rewritten: the signed part stays.
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, leaf.get());
  ASSERT_NE(signature, nullptr);
  const Bytes der(signature->data, signature->data + signature->length);
  ASSERT_EQ(66u, der.size());
  const Bytes raw(der.begin() + 2, der.end());
  Bytes padded = {0x04, 0x42};
  padded.insert(padded.end(), raw.begin(), raw.begin() + 32);
  padded.push_back(0);
  padded.insert(padded.end(), raw.begin() + 32, raw.end());
  padded.push_back(0);
  const Bytes rawPadded(padded.begin() + 2, padded.end());
  const struct {
    const char* name;
    const Bytes& sig;
    bool verifies;
  } cases[] = {
      {"leaf", der, true},
      {"leaf-raw", raw, false},
      {"leaf-padded", padded, false},
      {"leaf-rawpadded", rawPadded, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from a fresh copy, so the leaf keeps its original signature and no row sees
    // the changes of another.
    X509Ptr copy(X509_dup(leaf.get()));
    ASSERT_TRUE(copy);
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, copy.get());
    // The accessor returns a const pointer into the copy, hence the cast. The call copies the
    // bytes, so the vector behind c.sig is not modified.
    ASSERT_EQ(1, ASN1_BIT_STRING_set(const_cast<ASN1_BIT_STRING*>(sig), const_cast<unsigned char*>(c.sig.data()),
                                     static_cast<int>(c.sig.size())));
    const std::string file = std::string(c.name) + ".pem";
    ASSERT_TRUE(writePem(copy.get(), file));
    std::string output;
    // Error output is merged into the captured text so that a failing row shows the reason given
    // by openssl. An exit code of 0 means that the certificate was verified.
    const int rc = runCommand(commandEnv() + "openssl verify -engine " + test::kEnginePath + " -CAfile " + dir +
                                  "ca.pem " + dir + file + " 2>&1",
                              output);
    EXPECT_EQ(c.verifies, rc == 0) << output;
    // A sanitizer abort also gives a non-zero exit code and would pass for a refusal in the rows
    // that expect one, so the output is searched for its report.
    EXPECT_EQ(std::string::npos, output.find("Sanitizer")) << output;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace ze::engine
