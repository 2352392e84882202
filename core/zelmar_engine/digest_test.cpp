// Digests and hash-then-sign.
#include "zex/digest.h"

#include <gtest/gtest.h>

#include "hex_test_util.h"

#include <cstring>
#include <string>
#include <vector>

#include <openssl/objects.h>

#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

using zex_test::toHex;


// Runs the whole begin, update, end sequence; a failing step gives "failed", which no hex digest
// can equal.
std::string digestOf(int nid, const std::string& text) {
  TZeXDigest d(nid);
  if (d.isEmpty() || d.begin() != ZEX_OK || d.update(text.data(), text.size()) != ZEX_OK || d.end() != ZEX_OK)
    return "failed";
  return toHex(d.hash(), static_cast<size_t>(d.size()));
}

TEST(Digest, ComputesByNidAndReportsShortRoom) {
  EXPECT_EQ(digestOf(NID_sha256, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  TZeXDigest d(NID_sha256);
  ASSERT_EQ(d.begin(), ZEX_OK);
  // No update came between begin and end, so the digest expected below is that of empty input.
  ASSERT_EQ(d.end(), ZEX_OK);
  uint8_t out[32];
  // Half of what SHA-256 needs. The refused call raises length to 32, and the second call succeeds
  // with that same variable.
  size_t length = 16;
  EXPECT_EQ(d.getHash(out, &length), ZEX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(d.getHash(out, &length), ZEX_OK);
  EXPECT_EQ(toHex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Digest, WithoutDigestAndUnknownNid) {
  TZeXDigest d(NID_sha1);
  // The constructor had already set SHA-1, so this shows that a failed init does not leave the
  // earlier digest in place.
  EXPECT_EQ(d.init(NID_uacurve0), ZEX_E_UNSUPPORTED_ALGORITHM);
  EXPECT_TRUE(d.isEmpty());
  EXPECT_EQ(d.begin(), ZEX_E_NOT_INITIALIZED);
  EXPECT_EQ(d.update("x", 1), ZEX_E_NOT_INITIALIZED);
  EXPECT_EQ(d.end(), ZEX_E_NOT_INITIALIZED);
  // The other calls report a status, but type has none to give and answers 0 when no digest is
  // set.
  EXPECT_EQ(d.type(), 0);
}

TEST(Digest, DefaultIsGost34311) {
  if (!dstu34311_md()) GTEST_SKIP() << "the engine has no GOST 34.311 digest yet";
  // A nid of 0 goes through the default in init, so no algorithm is named here.
  EXPECT_EQ(digestOf(0, "12345678901234567890123456789011"),
            "7686f3f4b113aadc97bca9ea054f41821f0676c5c28ffb987e41797a568e1ed4");
  TCG3411Hash g;
  EXPECT_EQ(g.type(), NID_dstu34311);
}

// A key bound to the hash-then-sign object; freed with the fixture.
class HashThenSign : public ::testing::Test {
 protected:
  // Drops the key reference after each test, including one that stopped at a failed assertion.
  void TearDown() override {
    signer_.releaseEVP_PKEY();
  }
  void bindEcKey() {
    EVP_PKEY* pkey = EVP_EC_gen("prime256v1");
    ASSERT_NE(pkey, nullptr);
    signer_.setEVP_PKEY(pkey);
    EVP_PKEY_free(pkey);  // the object holds its own reference
  }
  // Digest of the data through the object, then sign and verify. A changed
  // DSTU 4145 signature is a mismatch; a changed DER (ECDSA) one may also be
  // refused as undecodable.
  void signAndVerify(bool dstu = false) {
    const std::string data = "data to be signed";
    // A nid of 0 lets the bound key choose the digest, the same choice verify_data makes below.
    // With another digest here, the two verifications could not both succeed.
    ASSERT_TRUE(signer_.init_hesh(0));
    ASSERT_TRUE(signer_.update_hesh(data.data(), data.size()));
    uint8_t digest[ZEX_MAX_DIGEST];
    size_t digestLength = sizeof digest;
    ASSERT_TRUE(signer_.final_hesh(digest, &digestLength));

    uint8_t signature[ZEX_MAX_SIGNATURE];
    size_t signatureLength = sizeof signature;
    ASSERT_EQ(signer_.sign_hesh(digest, digestLength, signature, &signatureLength), ZEX_OK);
    EXPECT_EQ(signer_.verify_hesh(digest, digestLength, signature, signatureLength), ZEX_OK);
    // This starts from the data instead of the digest, so it also checks that verify_data arrives
    // at the same hash.
    EXPECT_EQ(signer_.verify_data(data.data(), data.size(), signature, signatureLength), ZEX_OK);

    // One flipped bit makes a well-formed digest that does not match: the answer must be
    // ZEX_E_VERIFY, not an operation error. The same flip below restores it, so the next check
    // fails because of the signature alone.
    digest[0] ^= 0x01;
    EXPECT_EQ(signer_.verify_hesh(digest, digestLength, signature, signatureLength), ZEX_E_VERIFY);
    digest[0] ^= 0x01;
    // The middle byte lies within the signature's numbers, away from the outer DER header at the
    // front.
    signature[signatureLength / 2] ^= 0x01;
    if (dstu)
      EXPECT_EQ(signer_.verify_hesh(digest, digestLength, signature, signatureLength), ZEX_E_VERIFY);
    else
      EXPECT_NE(signer_.verify_hesh(digest, digestLength, signature, signatureLength), ZEX_OK);
  }
  TZeXEVP_MD signer_;
};

TEST_F(HashThenSign, EcKeySignsAndVerifies) {
  bindEcKey();
  EXPECT_EQ(signer_.nid(), EVP_PKEY_EC);
  signAndVerify();
}

// The object keeps the key alive on its own: its holder may free or replace it
// between binding and signing; binding again drops the reference it held.
TEST_F(HashThenSign, HoldsItsOwnKeyReference) {
  EVP_PKEY* first = EVP_EC_gen("prime256v1");
  EVP_PKEY* second = EVP_EC_gen("prime256v1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(signer_.setEVP_PKEY(first));
  ASSERT_TRUE(signer_.setEVP_PKEY(first));  // the same key again: still one reference
  // From here the object's own reference is the only one left, so the signing below would use
  // freed memory if setEVP_PKEY had merely stored the pointer.
  EVP_PKEY_free(first);
  EXPECT_EQ(signer_.nid(), EVP_PKEY_EC);
  signAndVerify();

  ASSERT_TRUE(signer_.setEVP_PKEY(second));
  EVP_PKEY_free(second);
  // The test has given up its reference, but the object still holds one, so the address is valid
  // to compare.
  EXPECT_EQ(signer_.getEVP_PKEY(), second);
  signAndVerify();
  signer_.releaseEVP_PKEY();
  EXPECT_EQ(signer_.getEVP_PKEY(), nullptr);
}

TEST_F(HashThenSign, ShortRoomIsReportedWithTheNeededLength) {
  bindEcKey();
  ASSERT_TRUE(signer_.init_hesh(0));
  uint8_t digest[64];
  // Less than the 32 bytes of SHA-256, the default digest of this key. final_hesh checks the room
  // before finishing, which is why the second call can still produce the digest.
  size_t length = 16;
  EXPECT_FALSE(signer_.final_hesh(digest, &length));
  EXPECT_EQ(length, 32u);
  length = sizeof digest;
  ASSERT_TRUE(signer_.final_hesh(digest, &length)) << "the digest is still there to finish";
  EXPECT_EQ(toHex(digest, length), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  uint8_t signature[8];
  size_t signatureLength = sizeof signature;
  EXPECT_EQ(signer_.sign_hesh(digest, length, signature, &signatureLength), ZEX_E_BUFFER_TOO_SMALL);
  // An ECDSA signature varies in DER length from one signing to the next, so only a lower bound is
  // checked.
  EXPECT_GT(signatureLength, sizeof signature);
}

// A room of 0, or none, is the caller's word that the buffer holds the largest
// digest: the digest is copied and its length reported.
TEST_F(HashThenSign, NoRoomGivenMeansTheLargestDigestFits) {
  bindEcKey();
  const struct {
    const char* what;
    bool giveLength;
  } cases[] = {{"a room of 0", true}, {"no room", false}};
  for (const auto& c : cases) {
    // Each case needs its own init_hesh, since final_hesh finishes the context. Without an update,
    // the result is the digest of empty input.
    ASSERT_TRUE(signer_.init_hesh(0)) << c.what;
    uint8_t digest[ZEX_MAX_DIGEST] = {};
    size_t length = 0;
    ASSERT_TRUE(signer_.final_hesh(digest, c.giveLength ? &length : nullptr)) << c.what;
    if (c.giveLength) {
      EXPECT_EQ(length, 32u) << c.what;
    }
    EXPECT_EQ(toHex(digest, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855") << c.what;
  }
}

TEST_F(HashThenSign, WithoutKeyOrDigest) {
  uint8_t digest[32] = {}, signature[64] = {};
  size_t signatureLength = sizeof signature;
  // The missing key is reported before the missing digest, although both are absent here.
  EXPECT_EQ(signer_.verify_hesh(digest, 32, signature, 64), ZEX_E_NO_KEY);
  EXPECT_EQ(signer_.sign_hesh(digest, 32, signature, &signatureLength), ZEX_E_NO_KEY);
  // With neither a nid nor a key there is nothing to choose a digest from.
  EXPECT_FALSE(signer_.init_md(0));
  bindEcKey();
  EXPECT_EQ(signer_.sign_hesh(digest, 32, signature, &signatureLength), ZEX_E_CRYPTO_INIT) << "no digest chosen";
  // Binding a key starts no digest, so there is no context to finish.
  EXPECT_FALSE(signer_.final_hesh(digest, &signatureLength)) << "no digest started";
}

// Both byte orders of the key: the big-endian type counts as the little-endian
// one and signs over GOST 34.311.
TEST_F(HashThenSign, DstuKeySignsAndVerifies) {
  for (const int type : {NID_dstu4145le, NID_dstu4145be}) {
    SCOPED_TRACE(type);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
    EVP_PKEY* pkey = nullptr;
    // Each step runs only if the one before it succeeded. The curve is set between keygen_init and
    // keygen, because the key is made on the curve the context holds at that moment.
    const bool generated = ctx && EVP_PKEY_keygen_init(ctx) > 0 &&
                           EVP_PKEY_CTX_ctrl_str(ctx, "curve", "uacurve6") > 0 && EVP_PKEY_keygen(ctx, &pkey) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!generated || !dstu34311_md()) {
      // pkey may still be null here, which EVP_PKEY_free accepts.
      EVP_PKEY_free(pkey);
      GTEST_SKIP() << "the engine has no DSTU 4145 keys yet";
    }
    signer_.setEVP_PKEY(pkey);
    EVP_PKEY_free(pkey);
    // Holds for both rounds of the loop: the big-endian key reports the little-endian type as
    // well.
    EXPECT_EQ(signer_.nid(), NID_dstu4145le);

    ASSERT_TRUE(signer_.init_hesh(0));
    ASSERT_TRUE(signer_.update_hesh("abc", 3));
    uint8_t digest[ZEX_MAX_DIGEST];
    size_t digestLength = sizeof digest;
    ASSERT_TRUE(signer_.final_hesh(digest, &digestLength));
    // The digest the key chose by itself must equal the one computed by explicit nid.
    EXPECT_EQ(toHex(digest, digestLength), digestOf(NID_dstu34311, "abc"));

    signAndVerify(true);
  }
}

TEST(SignatureEncoding, OctetStringWrapping) {
  const uint8_t content[] = {1, 2, 3, 4, 5};
  size_t derLength = 0;
  uint8_t* der = TZeXEVP_MD::sign2asn(content, sizeof content, &derLength);
  ASSERT_NE(der, nullptr);
  // 04 is the OCTET STRING tag and 05 the length, followed by the five content bytes.
  EXPECT_EQ(toHex(der, derLength), "04050102030405");
  uint8_t back[8] = {};
  EXPECT_EQ(TZeXEVP_MD::asn2sign(der, derLength, back), sizeof content);
  EXPECT_EQ(0, std::memcmp(back, content, sizeof content));
  // The header still promises five bytes but only four remain, so decoding fails.
  EXPECT_EQ(TZeXEVP_MD::asn2sign(der, derLength - 1, nullptr), 0u) << "truncated";
  OPENSSL_free(der);
  // A valid DER INTEGER of value 5: well formed, but with tag 02 instead of 04.
  const uint8_t notOctets[] = {0x02, 0x01, 0x05};
  EXPECT_EQ(TZeXEVP_MD::asn2sign(notOctets, sizeof notOctets, nullptr), 0u);
}

}  // namespace
