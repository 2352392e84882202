// Crypto-parameter templates: parameter sets and profiles for new keys, the
// ".pft" file they are kept in, and what the stock openssl tool reads of it.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../x509/ZeX509_testkit.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXP12Bag.h"
#include "zex/objects.h"
#include "zex/p12Template.h"

namespace {

// The tests build a small template in memory, then query, save, reload and damage it to pin how
// lookups and encodings behave. The fixture gives each test a fresh template holding three
// parameter sets and two profiles, so profile and set numbers in the assertions refer to what it
// adds. Algorithm identifiers come from the helpers, and the caller frees them. Templates are
// compared by their DER, while a lookup result is compared by pointer with the template's own
// entry.
std::string parsOid(int n) { return std::string(ZEX_P12T_PARS_ARC) + "." + std::to_string(n); }

// An EC algorithm identifier with explicit curve parameters (a SEQUENCE).
X509_ALGOR* explicitCurve(int curve) {
  // For V_ASN1_SEQUENCE the string holds the complete encoding, tag and length included, so the
  // curve's DER goes in unchanged. ASN1_STRING_set copies it, hence the free of der, while
  // X509_ALGOR_set0 takes ownership of seq, which must not be freed here.
  EC_GROUP* g = EC_GROUP_new_by_curve_name(curve);
  EC_GROUP_set_asn1_flag(g, OPENSSL_EC_EXPLICIT_CURVE);
  unsigned char* der = nullptr;
  const int n = i2d_ECPKParameters(g, &der);
  EC_GROUP_free(g);
  ASN1_STRING* seq = ASN1_STRING_new();
  ASN1_STRING_set(seq, der, n);
  OPENSSL_free(der);
  X509_ALGOR* a = X509_ALGOR_new();
  X509_ALGOR_set0(a, OBJ_nid2obj(NID_X9_62_id_ecPublicKey), V_ASN1_SEQUENCE, seq);
  return a;
}

X509_ALGOR* namedCurve(int curve) {
  X509_ALGOR* a = X509_ALGOR_new();
  X509_ALGOR_set0(a, OBJ_nid2obj(NID_X9_62_id_ecPublicKey), V_ASN1_OBJECT, OBJ_nid2obj(curve));
  return a;
}

// The INTEGER passes to the identifier through X509_ALGOR_set0 and is released with it.
X509_ALGOR* rsaBits(long bits) {
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASN1_INTEGER_set(i, bits);
  X509_ALGOR* a = X509_ALGOR_new();
  X509_ALGOR_set0(a, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_INTEGER, i);
  return a;
}

// i2d hands over a buffer that the caller must release with OPENSSL_free; the vector keeps a copy.
std::vector<unsigned char> derOf(const TZeXP12Template& t) {
  int n = 0;
  unsigned char* d = t.i2d(&n);
  std::vector<unsigned char> out(d, d + n);
  OPENSSL_free(d);
  return out;
}

// The process id keeps test processes running at the same time from sharing a file.
std::string tempFile(const char* name) { return ::testing::TempDir() + std::to_string(getpid()) + "_" + name; }

class TemplateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zextest::startCore(); }

  // Sets 0 (P-256, named), 1 (P-384, explicit), 2 (RSA 2048); profile 0 signs
  // with set 0, profile 5 signs with set 1 and agrees keys with 2 then 0.
  void SetUp() override {
    for (auto [alg, n, caption] : {std::tuple{namedCurve(NID_X9_62_prime256v1), 0, "Основні"},
                                   std::tuple{explicitCurve(NID_secp384r1), 1, "P-384"},
                                   std::tuple{rsaBits(2048), 2, ""}}) {
      // The number becomes the last arc of the set's OID, so set 1 is later found as parsOid(1).
      // The identifier is freed right after the call, so the template must not depend on the
      // caller's pointer.
      ASSERT_EQ(ZEX_OK, t_.addParameters(alg, n, caption));
      X509_ALGOR_free(alg);
    }
    // The third argument lists signature sets and the fourth key-agreement sets; null means the
    // profile makes no key-agreement choice.
    ASSERT_NE(nullptr, t_.addProfile(0, "Типовий профіль", "0", nullptr));
    ASSERT_NE(nullptr, t_.addProfile(5, "Печатка", "1", "2,x,0"));
  }

  TZeXP12Template t_;
};

TEST_F(TemplateTest, ProfilesChooseTheirParameterSets) {
  // A template built in memory has version 2; saving turns it into 1, which the file test checks.
  EXPECT_EQ(2, ASN1_INTEGER_get(t_.get()->version));
  EXPECT_EQ(t_.parByID(0), t_.findDefaultPars());
  EXPECT_EQ(t_.profileByID(0), t_.findDefaultProfile());
  struct Case {
    int profile;
    bool keyAgreement;
    int set;  // -1: none
  } cases[] = {
      {0, false, 0},
      {0, true, 0},  // no key-agreement choice: the default set
      {5, false, 1},
      {5, true, 2},  // the first of a sequence
      {9, false, 0},  // an unknown profile: the default profile's
  };
  // Trace for {5, true}: the text "2,x,0" was stored as sets 2 and 0, and the first one, set 2, is
  // returned.
  for (const Case& c : cases) {
    const PKCS12_CRYPTO_PARS* s = t_.searchCryptoPars(c.profile, c.keyAgreement);
    ASSERT_NE(nullptr, s) << c.profile;
    EXPECT_EQ(t_.parByID(c.set), s) << c.profile << " " << c.keyAgreement;
  }
  EXPECT_TRUE(t_.specifyKAPars(5));
  EXPECT_FALSE(t_.specifyKAPars(0));

  // "2,x,0": the numbers in order, as a sequence.
  const PKCS12_crypto_pars_id* ka = t_.profileByID(5)->ka_pars;
  // The type has to be checked before value.sarray is read, because value is a union. The
  // unreadable "x" is dropped, which leaves two entries.
  ASSERT_EQ(PKCS12T_PARS_SEQUENCE, ka->type);
  ASSERT_EQ(2, sk_ASN1_OBJECT_num(ka->value.sarray));
  EXPECT_EQ(0, OBJ_cmp(sk_ASN1_OBJECT_value(ka->value.sarray, 0), t_.parByID(2)->id));
  EXPECT_EQ(0, OBJ_cmp(sk_ASN1_OBJECT_value(ka->value.sarray, 1), t_.parByID(0)->id));
  EXPECT_EQ(0, OBJ_cmp(TZeXP12Template::ka_pars_id(t_.profileByID(5)), t_.parByID(2)->id));

  // Texts that name no set are refused and leave the profile as it was.
  for (const char* bad : {"x", "", "1.5", "x,y", "-1"}) {
    // Profile 5 already exists, so a refused call must not have half replaced it. "1.5" is refused
    // whole rather than read as set 1, the set the profile already signs with.
    EXPECT_EQ(nullptr, t_.addProfile(5, "other", bad, nullptr)) << bad;
    EXPECT_EQ(t_.parByID(1), t_.searchCryptoPars(5, false)) << bad;
  }

  TZeX509GenParams gp;
  ASSERT_EQ(ZEX_OK, t_.initCryptoParamters(gp, 5, false));
  EXPECT_STREQ(parsOid(1).c_str(), gp.paramsOID().c_str());
  EXPECT_STREQ("P-384", gp.caption().c_str());

  // The index is the number the set was added under, matching the last arc of its OID.
  TCP12CryptoParams p(t_.parByID(2));
  EXPECT_STREQ(parsOid(2).c_str(), p.oid().c_str());
  EXPECT_EQ(2, p.index());
}

TEST_F(TemplateTest, GenerationParametersComeOutAsDerOfTheParameterField) {
  uint32_t length = 0;
  // Flags of 0 ask for neither kind of parameters, which is an error even when only the length is
  // wanted.
  EXPECT_EQ(ZEX_E_MISSING_PARAM, getP11GeneratePars(t_, 5, 0, nullptr, &length));
  // Both kinds: the key-agreement parameters (set 2, an INTEGER).
  ASSERT_EQ(ZEX_OK, getP11GeneratePars(t_, 5, 0x30000, nullptr, &length));
  // The call with a null buffer only reports the size; the second call fills a buffer of that
  // size.
  std::vector<unsigned char> out(length);
  ASSERT_EQ(ZEX_OK, getP11GeneratePars(t_, 5, 0x30000, out.data(), &length));
  ASSERT_EQ(V_ASN1_INTEGER, out[0]);

  // Signature parameters: the curve's SEQUENCE, the same bytes as the set's.
  length = 0;
  ASSERT_EQ(ZEX_OK, getP11GeneratePars(t_, 5, 0x20000, nullptr, &length));
  // One byte too few must fail and write the needed size back into small, so a caller can allocate
  // and retry.
  uint32_t small = length - 1;
  std::vector<unsigned char> sig(length);
  EXPECT_EQ(ZEX_E_BUFFER_TOO_SMALL, getP11GeneratePars(t_, 5, 0x20000, sig.data(), &small));
  EXPECT_EQ(length, small);
  ASSERT_EQ(ZEX_OK, getP11GeneratePars(t_, 5, 0x20000, sig.data(), &length));
  EXPECT_EQ(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, sig[0]);
  // d2i_ECPKParameters advances the pointer it is given, so it gets a separate one.
  const unsigned char* p = sig.data();
  EC_GROUP* g = d2i_ECPKParameters(nullptr, &p, static_cast<long>(sig.size()));
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(384, EC_GROUP_order_bits(g));
  EC_GROUP_free(g);

  // An empty template has no default profile to fall back on, so the lookup fails at the profile.
  TZeXP12Template none;
  EXPECT_EQ(ZEX_E_BAD_KEY_PROFILE, getP11GeneratePars(none, 5, 0x20000, nullptr, &length));
}

TEST_F(TemplateTest, CaptionsDescriptionsCertificatesAndTimesSurviveTheFile) {
  ASSERT_EQ(1, t_.setProfileParamsDescriptor(5, "{\"CN\":{\"required\":true}}"));
  ASSERT_EQ(1, t_.setProfileParamsDescriptor(5, "{\"CN\":{}}"));  // replaced, not added
  EXPECT_EQ(0, t_.setProfileParamsDescriptor(7, "{}"));
  EXPECT_EQ(1, sk_PKCS12_PROFILE_ATTRIBUTE_num(t_.profileByID(5)->attributes));
  TCString text;
  // A failed lookup still fills the text, with a message, so callers must test the result and not
  // whether the text is empty.
  EXPECT_FALSE(t_.getProfileCaption(7, text));
  EXPECT_STREQ("Отсутствует описатель для профиля с ID=7", text.c_str());

  EVP_PKEY* key = EVP_EC_gen("P-256");
  auto cert = zextest::newCert({"Template owner"}, key);
  ASSERT_NE(nullptr, cert);
  ASSERT_GT(X509_sign(cert->getCert(), key, EVP_sha256()), 0);
  ASSERT_EQ(ZEX_OK, t_.addCertificate(cert.get()));
  // Adding the same certificate again gives an error code and leaves the count at 1.
  EXPECT_EQ(0xC0900007u, t_.addCertificate(cert.get()));
  EXPECT_EQ(1, t_.certsCount());
  const time_t when = 1700000000;
  EXPECT_EQ(when, t_.fixModificationTime(when));
  // Setting the time twice must leave one attribute, not two.
  EXPECT_EQ(when, t_.fixModificationTime(when));
  EXPECT_EQ(1, t_.attrsCount());

  const std::string file = tempFile("template.pft");
  ASSERT_EQ(ZEX_OK, saveP12Template(file.c_str(), t_));
  // Saving changes the version in t_ itself, not just in the file. The DER comparison below relies
  // on this: with version 2 still in memory, the two encodings would differ.
  EXPECT_EQ(1, ASN1_INTEGER_get(t_.get()->version));
  TZeXP12Template read;
  ASSERT_EQ(ZEX_OK, loadP12Template(file.c_str(), read));
  EXPECT_EQ(derOf(t_), derOf(read));
  ASSERT_TRUE(read.getProfileCaption(5, text));
  EXPECT_STREQ("Печатка", text.c_str());
  ASSERT_TRUE(read.getProfileParamsDescriptor(5, text));
  EXPECT_STREQ("{\"CN\":{}}", text.c_str());
  EXPECT_STREQ("Основні", getCryptoParsCaption(read.parByID(0)).c_str());
  EXPECT_EQ(when, read.getModificationTime());
  TZeX509List certs;
  EXPECT_EQ(1, read.getX509List(certs));
  EXPECT_EQ(0, X509_cmp(certs.at(0)->getCert(), cert->getCert()));

  // The stock tool reads the file as a PKCS#12 without MAC holding one secret bag.
  std::string cmd = "openssl pkcs12 -info -nomacver -noout -passin pass: -in '" + file + "' 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  EXPECT_EQ(0, pclose(pipe)) << out;
  EXPECT_NE(std::string::npos, out.find("PKCS7 Data")) << out;
  EXPECT_EQ(std::string::npos, out.find("Encrypted")) << out;
  std::remove(file.c_str());
  EVP_PKEY_free(key);
}

TEST_F(TemplateTest, FilesThatAreNotTemplatesAreRefusedOrIgnored) {
  EXPECT_EQ(ZEX_E_READ, loadP12Template(tempFile("missing.pft").c_str(), t_));
  const std::vector<unsigned char> junk = {0x30, 0x03, 0x02, 0x01, 0x03};
  EXPECT_EQ(ZEX_E_ASN1_DECODE, d2iP12Template(junk.data(), static_cast<long>(junk.size()), t_));

  // A PKCS#12 whose only secret bag is of another type: read, nothing taken.
  const std::vector<unsigned char> before = derOf(t_);
  PKCS12_SAFEBAG* bag = PKCS12_buff_pack_safebag(junk.data(), static_cast<int>(junk.size()),
                                                 zexNid(zexobj::p12RequestBag), NID_secretBag);
  ASSERT_NE(nullptr, bag);
  STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
  sk_PKCS12_SAFEBAG_push(bags, bag);
  STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
  // Packing encodes the bags into the PKCS7, so the stack and its bags can be freed afterwards;
  // the same holds for the safes below.
  sk_PKCS7_push(safes, PKCS12_pack_p7data(bags));
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  PKCS12* p12 = PKCS12_add_safes(safes, NID_pkcs7_data);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  EXPECT_EQ(ZEX_OK, d2iP12Template(der, n, t_));
  EXPECT_EQ(before, derOf(t_));
  OPENSSL_free(der);

  // A template bag whose value is no template.
  unsigned char* pft = nullptr;
  int length = 0;
  ASSERT_EQ(ZEX_OK, packP12Template(t_, &pft, &length));
  std::vector<unsigned char> image(pft, pft + length);
  OPENSSL_free(pft);
  // The version INTEGER inside the template becomes a BOOLEAN.
  const std::vector<unsigned char> version = {0x02, 0x01, 0x01};
  // The search finds the template's version because packing writes it as 1, while the enclosing
  // PKCS#12 carries version 3. Changing only the tag byte keeps every length valid, so the outer
  // layers still decode and the failure comes from the template.
  auto at = std::search(image.begin(), image.end(), version.begin(), version.end());
  ASSERT_NE(image.end(), at);
  *at = 0x01;
  TZeXP12Template broken;
  EXPECT_EQ(ZEX_E_ASN1_DECODE, d2iP12Template(image.data(), static_cast<long>(image.size()), broken));
  EXPECT_FALSE(broken.isGood());
}

TEST(TemplateDecoding, ATemplateThatWouldNotReadBackIsRefused) {
  // One parameter set whose algorithm parameter is a constructed [UNIVERSAL 0]:
  // OpenSSL would write it as an end-of-contents mark that nothing reads.
  const std::vector<unsigned char> odd = {
      0x30, 0x26, 0x02, 0x01, 0x02, 0x30, 0x1f, 0x30, 0x1d, 0x06, 0x0c, 0x2b, 0x06, 0x01, 0x04, 0x01,
      0x86, 0x8c, 0x05, 0x04, 0x01, 0x02, 0x00, 0x30, 0x0d, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d,
      0x02, 0x01, 0x20, 0x02, 0x08, 0x00, 0x30, 0x00};
  // The constructor has no status to return, so isGood() is the only sign of a failed decode.
  TZeXP12Template t(odd.data(), static_cast<long>(odd.size()));
  EXPECT_FALSE(t.isGood());
  // The same set with a NULL parameter reads.
  const std::vector<unsigned char> plain = {
      0x30, 0x24, 0x02, 0x01, 0x02, 0x30, 0x1d, 0x30, 0x1b, 0x06, 0x0c, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x86,
      0x8c, 0x05, 0x04, 0x01, 0x02, 0x00, 0x30, 0x0b, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
      0x05, 0x00, 0x30, 0x00};
  TZeXP12Template good(plain.data(), static_cast<long>(plain.size()));
  ASSERT_TRUE(good.isGood());
  EXPECT_EQ(1, good.parsCount());
  // A lone set serves as the default even though the template has no profiles.
  EXPECT_EQ(good.parAt(0), good.findDefaultPars());
}

TEST_F(TemplateTest, KeyAgreementParametersAreMatchedToTheCertificateKey) {
  TZeX509GenParams gp;
  // Matching does not fall back to the default set: profile 0 names no key-agreement sets and is
  // refused, although searchCryptoPars gives it set 0.
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, t_.findSutableKAParamters(gp, 0, t_.parByID(0)->parameters));
  // Profile 5 offers RSA first, then P-256: an EC certificate gets the EC set.
  X509_ALGOR* ec = namedCurve(NID_X9_62_prime256v1);
  ASSERT_EQ(ZEX_OK, t_.findSutableKAParamters(gp, 5, ec));
  EXPECT_STREQ(parsOid(0).c_str(), gp.paramsOID().c_str());
  X509_ALGOR_free(ec);
  X509_ALGOR* rsa = rsaBits(2048);
  // A fresh object ensures the OID checked below was not left over from the EC match.
  TZeX509GenParams forRsa;
  ASSERT_EQ(ZEX_OK, t_.findSutableKAParamters(forRsa, 5, rsa));
  EXPECT_STREQ(parsOid(2).c_str(), forRsa.paramsOID().c_str());
  X509_ALGOR_free(rsa);

  // A profile naming a set the template lacks.
  ASSERT_NE(nullptr, t_.addProfile(6, "Broken", "1,9", nullptr));
  int seen = 0;
  auto count = [](void* user, PKCS12_CRYPTO_PARS*, PKCS12_PROFILE_TEMPLATE*) -> ZEXSTATUS {
    ++*static_cast<int*>(user);
    return ZEX_OK;
  };
  // Here true selects the signature sets, the reverse of the flag of searchCryptoPars. The
  // callback runs for set 1, then the walk stops at set 9, so seen is 1. With false, profile 6 has
  // no list to walk.
  EXPECT_EQ(ZEX_E_BAD_OBJECT_TYPE, t_.enumProfileCryptopars(count, &seen, 6, true));
  EXPECT_EQ(1, seen);
  EXPECT_EQ(ZEX_E_MISSING_PARAM, t_.enumProfileCryptopars(count, &seen, 6, false));
  // An unknown profile is an error here, even though the default profile still exists at this
  // point.
  EXPECT_EQ(ZEX_E_BAD_KEY_PROFILE, t_.enumProfileCryptopars(count, &seen, 8, true));

  // Deleting profile 0 forgets the default profile.
  EXPECT_TRUE(t_.deleteProfile(0));
  // Profiles 5 and 6 remain, but neither is promoted to default. An unknown number such as 9
  // therefore finds nothing, even though set 0 is still there.
  EXPECT_EQ(nullptr, t_.findDefaultProfile());
  EXPECT_EQ(nullptr, t_.searchCryptoPars(9, false));
  EXPECT_FALSE(t_.deleteProfile(0));
}

}  // namespace
