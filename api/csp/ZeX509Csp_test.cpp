// Hash-then-sign through the service object, and the service object over keys
// in memory: key look-up by identifier, the certificate store and the
// adjustment of a new certificate's start date.
#include "zex/ZeX509Csp.h"

#include <gtest/gtest.h>

#include <string>

#include "../../core/x509/ZeX509_testkit.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeXMemCsp.h"

using namespace zextest;

namespace {

class CspSigning : public ::testing::TestWithParam<KeyKind> {
 protected:
  static void SetUpTestSuite() { startCore(); }
  void SetUp() override {
    if (GetParam() == KeyKind::Dstu && !haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
  }
};

INSTANTIATE_TEST_SUITE_P(Keys, CspSigning, ::testing::Values(KeyKind::Ecdsa, KeyKind::Dstu),
                         [](const auto& info) { return std::string(kindName(info.param)); });

TEST_P(CspSigning, HashSignVerify) {
  TZeXMemCsp csp;
  EVP_PKEY* key = makeKey(GetParam());
  ASSERT_NE(key, nullptr);
  csp.addKey(key, nullptr);

  const std::string data = "data to be signed";
  ASSERT_EQ(csp.init_sign(nullptr, true), ZEX_OK);
  ASSERT_EQ(csp.update_hesh(data.data(), data.size()), ZEX_OK);
  uint8_t digest[ZEX_MAX_DIGEST];
  size_t length = sizeof(digest);
  ASSERT_TRUE(csp.final_hesh(digest, &length));
  ASSERT_GT(length, 0u);

  TZeXSign signature;
  ASSERT_EQ(csp.sign_hesh(digest, length, signature), ZEX_OK);
  EXPECT_GT(signature.getSize(), 0u);
  EXPECT_EQ(csp.verify_hesh(digest, length, signature), ZEX_OK);
  digest[0] ^= 1;
  EXPECT_EQ(csp.verify_hesh(digest, length, signature), ZEX_E_VERIFY);

  // A digest too short for the room given is refused without copying.
  ASSERT_EQ(csp.init_sign(nullptr, true), ZEX_OK);
  size_t small = 4;
  EXPECT_FALSE(csp.final_hesh(digest, &small));
}

// The key record re-encodes its key in the other byte order after signing was
// set up (as attaching it to a big-endian certificate does): the signature is
// still made, with the key the context took a reference to.
TEST(Csp, SigningSurvivesTheRecordReencodingItsKey) {
  startCore();
  if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
  TZeXMemCsp csp;
  EVP_PKEY* key = makeKey(KeyKind::Dstu);
  ASSERT_NE(key, nullptr);
  csp.addKey(key, nullptr);
  ASSERT_EQ(csp.init_sign(nullptr, true), ZEX_OK);
  EVP_PKEY* bound = csp.evp_md().getEVP_PKEY();
  ASSERT_TRUE(csp.signPrivateKey()->convertDSTUType(NID_dstu4145be));
  ASSERT_NE(csp.signPrivateKey()->get(false), bound);

  uint8_t digest[32] = {1};
  TZeXSign signature;
  ASSERT_EQ(csp.sign_hesh(digest, sizeof digest, signature), ZEX_OK);
  EXPECT_EQ(csp.verify_hesh(digest, sizeof digest, signature), ZEX_OK);
}

TEST(Csp, WithoutKeys) {
  startCore();
  TZeX509Csp plain;
  EXPECT_EQ(plain.signPrivateKey(), nullptr);
  EXPECT_EQ(plain.init_sign(nullptr, true), ZEX_E_NO_KEY);
  EXPECT_EQ(plain.getSelfCrt(), nullptr);
  TZeXMemCsp empty;
  EXPECT_EQ(empty.init_sign(nullptr, false), ZEX_E_NO_KEY);
  EXPECT_EQ(empty.getSelfCrt(), nullptr);
  EXPECT_EQ(empty.putStorageCertificate(nullptr, true), ZEX_E_MISSING_PARAM);
}

TEST(Csp, KeysAndCertificatesInMemory) {
  startCore();
  Holder root({"Root CA", true, "critical,keyCertSign", 1}, KeyKind::Ecdsa);
  ASSERT_EQ(root.selfIssue(), ZEX_OK);
  const ASN1_OCTET_STRING* id = root.cert->getSubjectKeyIdRef();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(root.csp.findPrivateKey(id), root.csp.signPrivateKey());
  EXPECT_EQ(root.csp.findPrivateKey(nullptr), root.csp.signPrivateKey());
  ASN1_OCTET_STRING* other = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(other, reinterpret_cast<const unsigned char*>("\x01\x02"), 2);
  EXPECT_EQ(root.csp.findPrivateKey(other), nullptr);
  ASN1_OCTET_STRING_free(other);

  // The self-issued certificate is stored once and bound to the service object.
  TZeX509* own = root.csp.getSelfCrt();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->getCSP(), &root.csp);
  EXPECT_EQ(root.csp.putStorageCertificate(root.cert.get(), false), ZEX_OK);
  EXPECT_EQ(root.csp.putStorageCertificate(root.cert.get(), true), ZEX_OK);
  EXPECT_EQ(root.csp.certificates().count(), 1);
}

TEST(Csp, StartDateOfANewCertificate) {
  time_t now = std::time(nullptr);
  time_t midnight = now - now % kDay;
  EXPECT_GE(TZeX509Csp::ajustCertNBDate(midnight), now);
  EXPECT_EQ(TZeX509Csp::ajustCertNBDate(midnight - kDay), midnight - kDay);
  EXPECT_EQ(TZeX509Csp::ajustCertNBDate(midnight + 2 * kDay), midnight + 2 * kDay);
  TZeX509Csp::set_noAjTime(true);
  EXPECT_EQ(TZeX509Csp::ajustCertNBDate(midnight), midnight);
  TZeX509Csp::set_noAjTime(false);
}

}  // namespace
