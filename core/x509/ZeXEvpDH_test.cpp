// Key agreement: both sides derive the same key; peers of another type, on
// another curve or undecodable are refused; long secrets are hashed.
#include "zex/ZeXEvpDH.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <vector>

#include "zex/ZeX509GenParams.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

// Checks key agreement end to end: two TZeXEvpDH objects are initialized on a curve, exchange DER
// public keys and must reach the same 32-byte key. The helpers repeat the derivation directly
// through EVP, so the expected key does not come from the code under test. Tests that need the
// GOST 34.311 digest or an engine with DSTU 4145 keys skip themselves when it is absent. Refusals
// are checked by status code.
class KeyAgreement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
  // The lookup stores an engine reference in e when an engine supplies the key method, and
  // ENGINE_finish must give it back. A built-in method leaves e null.
  static bool haveDstuEngine() {
    ENGINE* e = nullptr;
    const bool found = EVP_PKEY_asn1_find(&e, NID_dstu4145le) != nullptr;
    if (e != nullptr) ENGINE_finish(e);
    return found;
  }

  // Uses the two-call protocol: the null buffer makes the first call store the needed size in len
  // and report a short buffer, and the second call reads len as the room available. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  static std::vector<unsigned char> selfDer(TZeXEvpDH& dh) {
    int len = 0;
    EXPECT_EQ(dh.getSelfDERPubKey(nullptr, &len), ZEX_E_BUFFER_TOO_SMALL);
    std::vector<unsigned char> der(len);
    EXPECT_EQ(dh.getSelfDERPubKey(der.data(), &len), ZEX_OK);
    return der;
  }

  // The raw shared secret, as the engine or OpenSSL derives it.
  static std::vector<unsigned char> rawSecret(TZeXEvpDH& own, TZeXEvpDH& peer) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own.key().get(), nullptr);
    size_t len = 0;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, peer.key().get());
    // With a null buffer the derivation only reports the size; the second call may lower len,
    // hence the resize after it.
    EVP_PKEY_derive(ctx, nullptr, &len);
    std::vector<unsigned char> z(len);
    EVP_PKEY_derive(ctx, z.data(), &len);
    z.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return z;
  }

  // A secret longer than 32 bytes becomes its GOST 34.311 hash.
  static void expectHashedSecret(TZeXEvpDH& a, TZeXEvpDH& b, const unsigned char* key32,
                                 size_t secretSize) {
    const auto z = rawSecret(a, b);
    // The size must be over 32, or getDERDerivedGOSTKey copies the secret and the hash comparison
    // below does not apply.
    ASSERT_EQ(z.size(), secretSize);
    unsigned char h[EVP_MAX_MD_SIZE];
    unsigned int hl = 0;
    ASSERT_EQ(EVP_Digest(z.data(), z.size(), h, &hl, dstu34311_md(), nullptr), 1);
    EXPECT_EQ(std::vector<unsigned char>(key32, key32 + 32), std::vector<unsigned char>(h, h + 32));
  }

  // A failed ASSERT here leaves only this helper; the calling test goes on.
  static void initEc(TZeXEvpDH& dh, int curve) {
    TZeX509GenParams gp;
    gp.setECDSANamedCurve(curve);
    ASSERT_EQ(dh.initialize(gp), ZEX_OK);
  }
  static void initDstu(TZeXEvpDH& dh, int curve) {
    TZeX509GenParams gp;
    gp.setDSTUNamedCurve(curve, 0);
    ASSERT_EQ(dh.initialize(gp), ZEX_OK);
  }
};

// A P-256 secret is exactly 32 bytes, the longest that is copied and not hashed, so this pins the
// boundary.
TEST_F(KeyAgreement, SecretOf32BytesIsUsedAsItIs) {
  TZeXEvpDH a, b;
  initEc(a, NID_X9_62_prime256v1);
  initEc(b, NID_X9_62_prime256v1);
  unsigned char ka[32], kb[32];
  const auto derA = selfDer(a), derB = selfDer(b);
  ASSERT_EQ(a.getDERDerivedGOSTKey(derB.data(), static_cast<int>(derB.size()), ka), ZEX_OK);
  ASSERT_EQ(b.getDERDerivedGOSTKey(derA.data(), static_cast<int>(derA.size()), kb), ZEX_OK);
  EXPECT_EQ(std::vector<unsigned char>(ka, ka + 32), std::vector<unsigned char>(kb, kb + 32));
  EXPECT_EQ(std::vector<unsigned char>(ka, ka + 32), rawSecret(a, b));
}

TEST_F(KeyAgreement, RefusesOtherCurveOtherTypeAndBadDer) {
  TZeXEvpDH a, other;
  initEc(a, NID_X9_62_prime256v1);
  initEc(other, NID_secp384r1);
  unsigned char k[32];
  const auto derOther = selfDer(other);
  // Both keys are EC, so the type check passes and the curve comparison has to refuse.
  EXPECT_EQ(a.getDERDerivedGOSTKey(derOther.data(), static_cast<int>(derOther.size()), k),
            ZEX_E_INCOMPATIBLE_PARAMS);

  TZeXEvpDH rsa;
  TZeX509GenParams gp;
  gp.setRSA_bits(1024);
  ASSERT_EQ(rsa.initialize(gp), ZEX_OK);
  const auto derRsa = selfDer(rsa);
  // RSA fails earlier, at the comparison of key types.
  EXPECT_EQ(a.getDERDerivedGOSTKey(derRsa.data(), static_cast<int>(derRsa.size()), k),
            ZEX_E_INCOMPATIBLE_PARAMS);

  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  // Decoding comes before the type and curve checks, so undecodable input has its own status.
  EXPECT_EQ(a.getDERDerivedGOSTKey(junk, sizeof junk, k), ZEX_E_ASN1_DECODE);

  TZeXEvpDH empty;
  gp.setECDSANamedCurve(NID_undef);
  EXPECT_EQ(empty.initialize(gp), ZEX_E_KEY_GENERATION);
}

TEST_F(KeyAgreement, PeerFromOwnOctetsIsTheOwnPublicKey) {
  TZeXEvpDH a;
  initEc(a, NID_X9_62_prime256v1);
  // The caller owns the returned key and frees it.
  EVP_PKEY* peer = a.peerFromPubKey(a.getPubKey());
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(peer, a.key().get()), 1);
  EVP_PKEY_free(peer);
  EXPECT_EQ(TZeXEvpDH::getDHNamedCurveID(NID_dstu4145be), NID_uacurve9);
  EXPECT_EQ(TZeXEvpDH::getDHNamedCurveID(EVP_PKEY_EC), 0);
}

TEST_F(KeyAgreement, LongSecretIsHashedWithGost34311) {
  if (dstu34311_md() == nullptr) GTEST_SKIP() << "no GOST 34.311 digest bound";
  TZeXEvpDH a, b;
  initEc(a, NID_secp521r1);
  initEc(b, NID_secp521r1);
  unsigned char k[32];
  const auto derB = selfDer(b);
  ASSERT_EQ(a.getDERDerivedGOSTKey(derB.data(), static_cast<int>(derB.size()), k), ZEX_OK);
  // The secret is one field element: 521 bits round up to 66 bytes.
  expectHashedSecret(a, b, k, 66);
}

TEST_F(KeyAgreement, DstuKeysAgreeAndRefuseAnotherCurve) {
  if (!haveDstuEngine()) GTEST_SKIP() << "engine without DSTU 4145 keys";
  TZeXEvpDH a, b, other;
  initDstu(a, NID_uacurve9);
  initDstu(b, NID_uacurve9);
  initDstu(other, NID_uacurve6);
  unsigned char ka[32], kb[32];
  const auto derA = selfDer(a), derB = selfDer(b), derOther = selfDer(other);
  ASSERT_EQ(a.getDERDerivedGOSTKey(derB.data(), static_cast<int>(derB.size()), ka), ZEX_OK);
  ASSERT_EQ(b.getDERDerivedGOSTKey(derA.data(), static_cast<int>(derA.size()), kb), ZEX_OK);
  EXPECT_EQ(std::vector<unsigned char>(ka, ka + 32), std::vector<unsigned char>(kb, kb + 32));
  // The 431-bit curve gives a 54-byte secret: the key is its GOST 34.311 hash.
  expectHashedSecret(a, b, ka, 54);
  EXPECT_EQ(a.getDERDerivedGOSTKey(derOther.data(), static_cast<int>(derOther.size()), ka),
            ZEX_E_INCOMPATIBLE_PARAMS);

  EVP_PKEY* peer = a.peerFromPubKey(b.getPubKey());
  ASSERT_NE(peer, nullptr);
  // For DSTU keys peerFromPubKey takes its other path, wrapping the point in a DER OCTET STRING
  // first.
  EXPECT_EQ(EVP_PKEY_eq(peer, b.key().get()), 1);
  EVP_PKEY_free(peer);

  // x = 0 is the point of order 2: on the curve, but no public key.
  X509_PUBKEY* own = a.key().getPubKey();
  X509_ALGOR* alg = nullptr;
  // alg points into own, so own is freed only after bad has been built from it.
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, own);
  // The tag and length of a DER OCTET STRING; the resize then adds 54 zero bytes as the point, 56
  // in all.
  std::vector<unsigned char> bits = {0x04, 54};
  bits.resize(2 + 54, 0);
  X509_PUBKEY* bad = make_X509_PUBKEY(alg, bits.data(), static_cast<int>(bits.size()));
  X509_PUBKEY_free(own);
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(bad, &der);
  X509_PUBKEY_free(bad);
  ASSERT_GT(len, 0);
  // Any failure is accepted, since the point may be refused while decoding, at validation or in
  // the derivation.
  EXPECT_NE(a.getDERDerivedGOSTKey(der, len, ka), ZEX_OK);
  OPENSSL_free(der);

  // The peer's key written big-endian is the same key: the same secret.
  EVP_PKEY* peerLe = b.peerFromPubKey(b.getPubKey());
  ASSERT_NE(peerLe, nullptr);
  EVP_PKEY* peerBe = dstuKeyInOrder(peerLe, NID_dstu4145be);
  EVP_PKEY_free(peerLe);
  ASSERT_NE(peerBe, nullptr);
  unsigned char* beDer = nullptr;
  const int beLen = i2d_PUBKEY(peerBe, &beDer);
  EVP_PKEY_free(peerBe);
  ASSERT_GT(beLen, 0);
  unsigned char kbe[32];
  // The key identifiers differ only in byte order here, so this goes through the conversion to the
  // own key's order before the curves are compared.
  EXPECT_EQ(a.getDERDerivedGOSTKey(beDer, beLen, kbe), ZEX_OK);
  OPENSSL_free(beDer);
  // Compared with kb because ka has since been the output buffer of refused calls.
  EXPECT_EQ(std::vector<unsigned char>(kbe, kbe + 32), std::vector<unsigned char>(kb, kb + 32));
}

}  // namespace
