// Key-generation parameters: the setters, the type read for a new key, the
// caption fallbacks and parameters taken from a template set or an existing key.
#include "zex/ZeX509GenParams.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <string>

#include "keys_test_support.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/objects.h"
#include "zex/p12Template.h"

namespace {

class GenParams : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each one.
  static void SetUpTestSuite() { zexCreateSystemObjects(); }
};

// X509_ALGOR_set0 takes ownership of pval, so callers free only the returned structure. With
// V_ASN1_NULL, pval is nullptr.
X509_ALGOR* algor(int nid, int ptype, void* pval) {
  X509_ALGOR* a = X509_ALGOR_new();
  X509_ALGOR_set0(a, OBJ_nid2obj(nid), ptype, pval);
  return a;
}

// DSTU 4145 big-endian key identifier with a named curve as its parameters.
X509_ALGOR* dstuBeAlgor() {
  const unsigned char params[] = {0x30, 0x0f, 0x06, 0x0d, 0x2a, 0x86, 0x24, 0x02, 0x01,
                                  0x01, 0x01, 0x01, 0x03, 0x01, 0x01, 0x02, 0x06};
  // The sequence is carried already encoded in an ASN1_STRING. ASN1_STRING_set copies the local
  // array, and algor() then takes the string over.
  ASN1_STRING* s = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  ASN1_STRING_set(s, params, sizeof params);
  return algor(NID_dstu4145be, V_ASN1_SEQUENCE, s);
}

// Passing a null output pointer makes i2d_X509_ALGOR allocate the buffer, hence OPENSSL_free after
// copying. A negative length, which signals an encoding error, becomes an empty string.
std::string der(const X509_ALGOR* alg) {
  unsigned char* out = nullptr;
  const int len = i2d_X509_ALGOR(alg, &out);
  std::string s(reinterpret_cast<char*>(out), len > 0 ? len : 0);
  OPENSSL_free(out);
  return s;
}

TEST_F(GenParams, BigEndianIdentifierIsStoredAsLittleEndianType) {
  X509_ALGOR* alg = dstuBeAlgor();
  TZeX509GenParams gp;
  // A nid of 0 is NID_undef, so the type has to be read from the identifier itself.
  ASSERT_TRUE(gp.setAlgorithm(alg, 0));
  EXPECT_EQ(gp.type(false), NID_dstu4145le);
  ASSERT_NE(gp.params(), nullptr);
  // Equal encodings show that the stored identifier is still the big-endian one, although type()
  // reports the little-endian NID.
  EXPECT_EQ(der(gp.params()), der(alg));
  EXPECT_NE(gp.params(), alg);  // a copy
  X509_ALGOR_free(alg);
}

TEST_F(GenParams, RsaIdentifierWithBitCount) {
  ASN1_INTEGER* bits = ASN1_INTEGER_new();
  ASN1_INTEGER_set(bits, 2048);
  X509_ALGOR* alg = algor(NID_rsaEncryption, V_ASN1_INTEGER, bits);
  TZeX509GenParams gp;
  ASSERT_TRUE(gp.setAlgorithm(alg, 0));
  EXPECT_EQ(gp.type(false), EVP_PKEY_RSA);
  EXPECT_EQ(gp.RSA_bits(), 2048);
  // The bit count alone describes an RSA key, so no identifier is kept.
  EXPECT_EQ(gp.params(), nullptr);
  X509_ALGOR_free(alg);
}

TEST_F(GenParams, TypeForKeyFoldsDstu7564Forms) {
  const int k384 = zexNid(zexobj::k384_dstu4145le);
  ASSERT_NE(k384, 0);
  TZeX509GenParams gp;
  // Sets the type directly, without the mapping done by setAlgorithm(), so the unfolded NID can
  // still be seen with forKey false.
  gp.setType(k384);
  EXPECT_EQ(gp.type(true), NID_dstu4145le);
  EXPECT_EQ(gp.type(false), k384);

  gp.setDSTUNamedCurve(NID_uacurve9, 0);
  EXPECT_EQ(gp.type(false), NID_dstu4145le);
  EXPECT_EQ(gp.namedCurve(), NID_uacurve9);
  EXPECT_EQ(gp.signID_nid(), 0);
}

TEST_F(GenParams, CaptionFallbacksAndClearKeepsTexts) {
  TZeX509GenParams gp;
  gp.setECDSANamedCurve(NID_X9_62_prime256v1);
  // No parameter set has been applied yet, so the caption comes from the last fallback, the
  // algorithm's long name.
  EXPECT_STREQ(gp.caption().c_str(), OBJ_nid2ln(EVP_PKEY_EC));

  PKCS12_CRYPTO_PARS* set = PKCS12_CRYPTO_PARS_new();
  set->id = OBJ_txt2obj("1.3.6.1.4.1.99845.4.1.2.3", 1);
  // The new set may already hold an allocated identifier, which is released before the pointer is
  // replaced.
  X509_ALGOR_free(set->parameters);
  set->parameters = dstuBeAlgor();
  set->caption = ASN1_UTF8STRING_new();
  // A length of -1 makes OpenSSL measure the text with strlen, giving its UTF-8 byte count.
  ASN1_STRING_set(set->caption, "Підпис М257", -1);
  ASSERT_TRUE(gp.setPKCS12pars(set));
  EXPECT_EQ(gp.type(false), NID_dstu4145le);
  EXPECT_STREQ(gp.caption().c_str(), "Підпис М257");
  EXPECT_STREQ(gp.paramsOID().c_str(), "1.3.6.1.4.1.99845.4.1.2.3");
  // Gives the digest a non-zero value so that the check after clear() proves a reset.
  gp.set_md_nid(NID_sha256);
  gp.clear();
  EXPECT_EQ(gp.type(false), 0);
  EXPECT_EQ(gp.md_nid(), 0);
  EXPECT_EQ(gp.params(), nullptr);
  EXPECT_STREQ(gp.caption().c_str(), "Підпис М257");
  EXPECT_STREQ(gp.paramsOID().c_str(), "1.3.6.1.4.1.99845.4.1.2.3");

  // A set without caption: the long name of its id when OpenSSL knows it.
  ASN1_UTF8STRING_free(set->caption);
  // The set is freed as a whole at the end, so a dangling caption pointer here would be freed
  // twice.
  set->caption = nullptr;
  ASN1_OBJECT_free(set->id);
  set->id = OBJ_nid2obj(NID_uacurve6);
  // A fresh object has no caption yet, so the expected name cannot be left over from gp.
  TZeX509GenParams named;
  ASSERT_TRUE(named.setPKCS12pars(set));
  EXPECT_STREQ(named.caption().c_str(), OBJ_nid2ln(NID_uacurve6));

  // RSA without a bit count cannot be generated.
  X509_ALGOR_free(set->parameters);
  // V_ASN1_NULL carries no INTEGER, so there is no bit count to take from this identifier.
  set->parameters = algor(NID_rsaEncryption, V_ASN1_NULL, nullptr);
  EXPECT_FALSE(named.setPKCS12pars(set));
  PKCS12_CRYPTO_PARS_free(set);
}

TEST_F(GenParams, FromExistingKeyRepeatsItsCurve) {
  EVP_PKEY* old = EVP_EC_gen("secp384r1");
  ASSERT_NE(old, nullptr);
  TZeX509GenParams gp;
  // An EC key goes through the identifier in its public key, so the curve arrives in params() and
  // not as a separate curve number.
  ASSERT_TRUE(gp.fromEVP(old));
  EXPECT_EQ(gp.type(false), EVP_PKEY_EC);
  ASSERT_NE(gp.params(), nullptr);

  TCPrivateEVPKey fresh;
  ASSERT_TRUE(fresh.generate(gp));
  EXPECT_EQ(fresh.getType(), EVP_PKEY_EC);
  // Compares only the domain parameters, here the curve. The two keys themselves are different,
  // and 1 means a match.
  EXPECT_EQ(EVP_PKEY_parameters_eq(fresh.get(), old), 1);
  EVP_PKEY_free(old);

  EVP_PKEY* rsa = EVP_RSA_gen(1024);
  // Reusing gp after the EC key also checks that the earlier type is replaced: it ends as RSA with
  // 1024 bits.
  ASSERT_TRUE(gp.fromEVP(rsa));
  EXPECT_EQ(gp.type(false), EVP_PKEY_RSA);
  EXPECT_EQ(gp.RSA_bits(), 1024);
  EVP_PKEY_free(rsa);
}

TEST_F(GenParams, FromCertificateRepeatsItsKey) {
  EVP_PKEY* ec = EVP_EC_gen("secp384r1");
  TZeX509 cert(certFor(ec, "critical,digitalSignature", ec));
  TZeX509GenParams gp;
  ASSERT_TRUE(gp.fromX509(&cert));
  // The type is that of the certificate's public key, not of its signature algorithm.
  EXPECT_EQ(gp.type(false), EVP_PKEY_EC);
  TCPrivateEVPKey fresh;
  ASSERT_TRUE(fresh.generate(gp));
  EXPECT_EQ(EVP_PKEY_parameters_eq(fresh.get(), ec), 1);

  EVP_PKEY* rsa = EVP_RSA_gen(1024);
  // Built with both an RSA and an EC key; the checks below expect the RSA one, passed first, to
  // determine type and size.
  TZeX509 rsaCert(certFor(rsa, "critical,digitalSignature", ec));
  ASSERT_TRUE(gp.fromX509(&rsaCert));
  EXPECT_EQ(gp.type(false), EVP_PKEY_RSA);
  EXPECT_EQ(gp.RSA_bits(), 1024);
  EVP_PKEY_free(rsa);
  EVP_PKEY_free(ec);
}

}  // namespace
