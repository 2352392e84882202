// Private keys: the choice of signature and digest identifiers, copies that keep
// the private part, PKCS#8, identifiers and, with the engine, DSTU 4145 keys on
// every named curve in both byte orders.
#include "zex/ZeX509EVPKey.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zex/ZeX509.h"
#include "keys_test_support.h"
#include "zex/ZeX509GenParams.h"
#include "zex/dstu_key.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

// Shared fixture: TearDown puts the digest map mode back to dmmGost34311, because the mode is set
// by a free function and not on a key. Without that, a test that switches to dmmDstu7564 would
// change the digests and identifiers expected by the tests after it.
class EvpKey : public ::testing::Test {
 protected:
  // DstuKeys inherits this, so in one process the two calls run again for that suite and have to
  // tolerate being repeated.
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
  void TearDown() override { setMDMapMode(dmmGost34311); }
  // EVP_PKEY_asn1_find stores a functional engine reference in e when an engine supplies the
  // method. It has to be given back with ENGINE_finish, whatever the answer is.
  static bool haveDstuEngine() {
    ENGINE* e = nullptr;
    const bool found = EVP_PKEY_asn1_find(&e, NID_dstu4145le) != nullptr;
    if (e != nullptr) ENGINE_finish(e);
    return found;
  }
};

// One row of the size table: the size handed to both pickers and the identifier expected from
// each.
struct SizeCase {
  int keySize;
  int kdstuDoc;  // document number of the DSTU 7564 form
  // Already a libcrypto NID, so it is compared directly, whereas kdstuDoc first goes through
  // zexNid.
  int ecdsa;
};

TEST_F(EvpKey, SignatureIdentifiersBySize) {
  // The sizes sit on both sides of the limits. The DSTU form changes between 104 and 106, that is
  // where half the size goes from 52 to 53; the ECDSA digest changes between 72 and 74 and again
  // between 128 and 132.
  const SizeCase cases[] = {
      {72, zexobj::k_dstu4145le, NID_sha256},  {74, zexobj::k_dstu4145le, NID_sha384},
      {104, zexobj::k_dstu4145le, NID_sha384}, {106, zexobj::k512_dstu4145le, NID_sha384},
      {128, zexobj::k512_dstu4145le, NID_sha384}, {132, zexobj::k512_dstu4145le, NID_sha512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keySize);
    EXPECT_EQ(kdstu_sign_nid_for(c.keySize), zexNid(c.kdstuDoc));
    EXPECT_EQ(ecdsa_sign_nid_for(c.keySize), c.ecdsa);
  }
  // 1568 is never chosen by size.
  EXPECT_EQ(md_of_dstu_sign(zexNid(zexobj::k384_dstu4145le)), zexNid(zexobj::dstu7564_384));
  EXPECT_EQ(md_of_dstu_sign(NID_dstu4145le), NID_dstu34311);

  // In the mode the fixture leaves behind, a DSTU key gets the bare digest identifier. After the
  // switch below, the same two arguments give a combined signature identifier instead.
  EXPECT_EQ(def_sign_nid_for(NID_dstu4145le, 64), NID_dstu34311);
  setMDMapMode(dmmDstu7564);
  EXPECT_EQ(def_sign_nid_for(NID_dstu4145le, 64), zexNid(zexobj::k_dstu4145le));
  // The 384 form passed in is not kept: size 128 has the half 64, which is above the limit, so the
  // 512 form comes out.
  EXPECT_EQ(def_sign_nid_for(zexNid(zexobj::k384_dstu4145le), 128), zexNid(zexobj::k512_dstu4145le));
  EXPECT_EQ(def_sign_nid_for(EVP_PKEY_EC, 132), NID_sha512);
  EXPECT_EQ(def_sign_nid_for(EVP_PKEY_RSA, 256), NID_sha256);
}

TEST_F(EvpKey, DigestListsByType) {
  // The list ends at an entry whose nid is 0, here after three digests. A type without digests
  // gives a null pointer and not an empty list, so callers must check before indexing.
  const ZeXMdListItem* dstu = getAvailibleMD_list(NID_dstu4145le);
  ASSERT_NE(dstu, nullptr);
  EXPECT_EQ(dstu[0].nid, NID_dstu34311);
  EXPECT_EQ(dstu[1].nid, zexNid(zexobj::dstu7564_256));
  EXPECT_EQ(dstu[2].nid, zexNid(zexobj::dstu7564_512));
  EXPECT_EQ(dstu[2].size, 64);
  EXPECT_EQ(dstu[3].nid, 0);
  EXPECT_EQ(getAvailibleMD_list(EVP_PKEY_EC)[1].nid, NID_sha384);
  EXPECT_EQ(getAvailibleMD_list(NID_X25519), nullptr);
}

// The return value is the identifier found before any change. An unknown algorithm therefore
// returns NID_undef although the structure holds the 384 identifier afterwards, and a known one is
// left as it was.
TEST_F(EvpKey, Fix384OnlyWhenTheIdentifierIsUnknown) {
  const EVP_MD* d384 = EVP_get_digestbynid(zexNid(zexobj::dstu7564_384));
  if (d384 == nullptr) GTEST_SKIP() << "no DSTU 7564 digests bound";
  X509_ALGOR* known = X509_ALGOR_new();
  X509_ALGOR_set0(known, OBJ_nid2obj(NID_dstu4145le), V_ASN1_UNDEF, nullptr);
  EXPECT_EQ(fixK384_NULL_digest(known, d384), NID_dstu4145le);
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, known);
  EXPECT_EQ(OBJ_obj2nid(obj), NID_dstu4145le);
  X509_ALGOR_free(known);

  X509_ALGOR* unknown = X509_ALGOR_new();
  // The last argument 1 accepts dotted numbers only. The OID has no NID, which is the case that
  // triggers the rewrite, and the algorithm owns the new object from here on.
  X509_ALGOR_set0(unknown, OBJ_txt2obj("1.3.6.1.4.1.99845.9.9.9", 1), V_ASN1_UNDEF, nullptr);
  EXPECT_EQ(fixK384_NULL_digest(unknown, d384), NID_undef);
  // The getter lends a pointer into the structure, so the object is read again after the rewrite
  // and before the algorithm is freed.
  X509_ALGOR_get0(&obj, nullptr, nullptr, unknown);
  EXPECT_EQ(OBJ_obj2nid(obj), zexNid(zexobj::k384_dstu4145le));
  X509_ALGOR_free(unknown);
}

TEST_F(EvpKey, CopyKeepsThePrivatePartAndRefusesOtherRecords) {
  // With false the record takes over the new key, and the test does not free it. Tests that pass
  // true keep their own reference and release it themselves.
  TCPrivateEVPKey key(EVP_EC_gen("prime256v1"), false);
  key.setSignPKeyID(NID_sha256);
  ASSERT_TRUE(key.initID());
  TCPrivateEVPKey copy(key);
  ASSERT_NE(copy.get(), nullptr);
  ASSERT_NE(copy.privateKey(), nullptr);
  EXPECT_EQ(ASN1_STRING_cmp(copy.privateKey(), key.privateKey()), 0);
  EXPECT_EQ(copy.keyID(), key.keyID());
  EXPECT_EQ(copy.getSignNID(), NID_sha256);

  TCDynBuff other;
  other.setData("abc", 3);
  // A plain buffer is no key record. The copy must fail before touching the target, so the key and
  // identifier it held are checked again below.
  EXPECT_FALSE(copy.copy(other));
  EXPECT_NE(copy.get(), nullptr);
  EXPECT_EQ(copy.keyID(), key.keyID());

  // Parameters only, when asked for plainly.
  EVP_PKEY* params = key.get(true);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(EVP_PKEY_parameters_eq(params, key.get()), 1);
  TCPrivateEVPKey holder;
  EXPECT_TRUE(holder.set(params, true));
  EXPECT_EQ(holder.privateKey(), nullptr);
  // get(true) hands out an object the caller must free, unlike get() without an argument, whose
  // result is used here as borrowed.
  EVP_PKEY_free(params);
}

// The record's bytes grow in steps (set, read from a stream, copied from a
// larger record); the key it holds stays through each, and every block given up
// is freed (the leak checker sees one that is not).
TEST_F(EvpKey, GrowingTheRecordKeepsItsKey) {
  TCPrivateEVPKey record(EVP_EC_gen("prime256v1"), false);
  // Kept for comparing by address: the steps below must leave this very object in the record, not
  // merely an equal key.
  EVP_PKEY* const key = record.get();
  ASSERT_NE(key, nullptr);

  struct Stream {
    std::vector<unsigned char> bytes;
    size_t pos = 0;
    // Gives at most what is left and 0 at the end. With 4004 bytes stored and 4096 asked for, it
    // copies 4004 and returns that count.
    static int read(void* ctx, void* buf, int n) {
      auto* s = static_cast<Stream*>(ctx);
      const size_t k = std::min(s->bytes.size() - s->pos, static_cast<size_t>(n));
      std::memcpy(buf, s->bytes.data() + s->pos, k);
      s->pos += k;
      return static_cast<int>(k);
    }
  };
  // The pattern runs 1, 8, 15 and wraps at a byte: index 37 gives 260, stored as 4. As 7 is odd it
  // repeats only after 256 bytes, so a shifted or lost piece shows up in the comparison.
  auto stepped = [](size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 1);
    return v;
  };

  // A first fill, a large step and a step of a single byte, so that growing is tried by much and
  // by little.
  for (const size_t n : {16u, 300u, 301u}) {
    SCOPED_TRACE(n);
    const std::vector<unsigned char> bytes = stepped(n);
    ASSERT_EQ(record.setData(bytes.data(), static_cast<uint32_t>(n)), ZEX_OK);
    EXPECT_EQ(record.get(), key);
    EXPECT_EQ(record.getSize(), n);
    EXPECT_EQ(std::memcmp(record.buffPtr(), bytes.data(), n), 0);
  }

  Stream in;
  const uint32_t n = 4000;
  // The stream starts with the length in four bytes, lowest first: 4000 is 0x0FA0, so the header
  // is A0 0F 00 00. The record must hold only the body after reading.
  in.bytes = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8), 0, 0};
  const std::vector<unsigned char> body = stepped(n);
  in.bytes.insert(in.bytes.end(), body.begin(), body.end());
  ASSERT_EQ(record.read(Stream::read, &in), ZEX_OK);
  EXPECT_EQ(record.get(), key);
  EXPECT_EQ(std::memcmp(record.buffPtr(), body.data(), n), 0);

  // Copying a larger record takes the other's key: the copy holds it after growing.
  TCPrivateEVPKey larger(EVP_EC_gen("prime256v1"), false);
  // 9000 bytes exceed the 4000 now in the record, which forces the copy to grow its block.
  const std::vector<unsigned char> more = stepped(9000);
  ASSERT_EQ(larger.setData(more.data(), 9000), ZEX_OK);
  ASSERT_TRUE(record.copy(larger));
  EXPECT_EQ(record.get(), larger.get());
  EXPECT_EQ(record.getSize(), 9000u);
}

TEST_F(EvpKey, Pkcs8RoundTripAndEcIdentifier) {
  TZeX509GenParams gp;
  gp.setECDSANamedCurve(NID_secp384r1);
  TCPrivateEVPKey key;
  ASSERT_TRUE(key.generate(gp));
  // With no signature identifier set, the key type itself is returned, while the digest follows
  // the curve: the 384-bit curve gives SHA-384.
  EXPECT_EQ(key.getSignNID(), EVP_PKEY_EC);
  EXPECT_EQ(EVP_MD_get_type(key.sign_md()), NID_sha384);
  PKCS8_PRIV_KEY_INFO* p8 = key.getPKCS8();
  TCPrivateEVPKey back;
  ASSERT_TRUE(back.fromPKCS8(p8));
  // Freed before the new key is used, so the comparisons below also fail if that key still leans
  // on the PKCS#8 structure.
  PKCS8_PRIV_KEY_INFO_free(p8);
  EXPECT_EQ(EVP_PKEY_eq(back.get(), key.get()), 1);
  ASSERT_TRUE(back.initID());
  EXPECT_EQ(back.keyID().getSize(), 20u);
  ASSERT_TRUE(key.initID());
  EXPECT_EQ(back.keyID(), key.keyID());
}

// ---- DSTU 4145 keys through the engine ---------------------------------------------

struct DstuForm {
  int curve;
  int type;  // the byte order the key is made in
};

// Ten curves in two byte orders make twenty cases. The loop counts through the NIDs, so the curve
// identifiers from NID_uacurve0 to NID_uacurve9 have to be consecutive.
std::vector<DstuForm> allForms() {
  std::vector<DstuForm> v;
  for (int c = NID_uacurve0; c <= NID_uacurve9; ++c)
    for (int t : {NID_dstu4145le, NID_dstu4145be}) v.push_back({c, t});
  return v;
}

class DstuKeys : public EvpKey, public ::testing::WithParamInterface<DstuForm> {};

// Generation yields the little-endian form, so the big-endian cases are reached by converting the
// fresh key before it is written out.
TEST_P(DstuKeys, GeneratedKeyGoesThroughPkcs8AndPublicKeyDer) {
  if (!haveDstuEngine()) GTEST_SKIP() << "engine without DSTU 4145 keys";
  const DstuForm f = GetParam();
  TZeX509GenParams gp;
  gp.setDSTUNamedCurve(f.curve, 0);
  TCPrivateEVPKey key;
  ASSERT_TRUE(key.generate(gp));
  EXPECT_EQ(key.getSaveType(), NID_dstu4145le);
  EXPECT_FALSE(key.missingParams());
  if (f.type == NID_dstu4145be) {
    ASSERT_TRUE(key.convertDSTUType(NID_dstu4145be));
  }
  // getSaveType follows the conversion, while getType names the little-endian type for both forms.
  EXPECT_EQ(key.getSaveType(), f.type);
  EXPECT_EQ(key.getType(), NID_dstu4145le);

  // PKCS#8 and back; a big-endian key is read back as the little-endian type.
  PKCS8_PRIV_KEY_INFO* p8 = key.getPKCS8();
  ASSERT_NE(p8, nullptr);
  TCPrivateEVPKey back;
  ASSERT_TRUE(back.fromPKCS8(p8));
  PKCS8_PRIV_KEY_INFO_free(p8);
  EXPECT_EQ(back.getSaveType(), NID_dstu4145le);
  // EVP_PKEY_eq does not report keys of different types as equal, so the original is turned back
  // to the order in which the PKCS#8 reader returned its copy.
  ASSERT_TRUE(key.convertDSTUType(NID_dstu4145le));
  EXPECT_EQ(EVP_PKEY_eq(back.get(), key.get()), 1);
  EXPECT_EQ(ASN1_STRING_cmp(back.privateKey(), key.privateKey()), 0);

  // Public-key DER and back.
  X509_PUBKEY* pub = key.getPubKey();
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(pub, &der);
  X509_PUBKEY_free(pub);
  ASSERT_GT(len, 0);
  // d2i moves the pointer it is given; der must stay at the start of the block for OPENSSL_free.
  const unsigned char* p = der;
  X509_PUBKEY* again = d2i_X509_PUBKEY(nullptr, &p, len);
  OPENSSL_free(der);
  ASSERT_NE(again, nullptr);
  // X509_PUBKEY_get returns a reference of its own, which outlives the structure freed next and is
  // released separately.
  EVP_PKEY* pubKey = X509_PUBKEY_get(again);
  X509_PUBKEY_free(again);
  ASSERT_NE(pubKey, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(pubKey, key.get()), 1);
  EVP_PKEY_free(pubKey);
}

INSTANTIATE_TEST_SUITE_P(NamedCurves, DstuKeys, ::testing::ValuesIn(allForms()),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ, hence the curve's short name with a suffix for the byte
                           // order.
                           return std::string(OBJ_nid2sn(info.param.curve)) +
                                  (info.param.type == NID_dstu4145le ? "_le" : "_be");
                         });

TEST_F(EvpKey, DigestMapModePicksDigestAndIdentifier) {
  if (!haveDstuEngine() || dstu7564_256_md() == nullptr) GTEST_SKIP() << "no DSTU engine";
  TZeX509GenParams gp;
  gp.setDSTUNamedCurve(NID_uacurve6, 0);  // 257 bits: EVP_PKEY_get_size 64 or more
  TCPrivateEVPKey key;
  ASSERT_TRUE(key.generate(gp));
  EXPECT_EQ(EVP_MD_get_type(key.sign_md()), NID_dstu34311);
  EXPECT_EQ(key.getSignNID(), NID_dstu4145le);
  ASSERT_TRUE(key.initID());
  TCIdentifier g34311;
  g34311.asG34311Hesh(key.publicKey()->data, key.publicKey()->length);
  EXPECT_EQ(key.keyID(), g34311);

  // From here the same key pair is seen through new records: k2 shows the choice of digest and
  // signature, and k3 wraps the bare key and works out its identifier afresh.
  setMDMapMode(dmmDstu7564);
  TCPrivateEVPKey k2(key);
  // Guards the expectation below: half a size under 53 selects the 256-bit digest, so 104 would
  // still pass and 106 would not.
  ASSERT_EQ(k2.getEVP_PKEY_size() / 2 < 53, true);
  EXPECT_EQ(EVP_MD_get_type(k2.sign_md()), zexNid(zexobj::dstu7564_256));
  EXPECT_EQ(k2.getSignNID(), zexNid(zexobj::k_dstu4145le));
  TCPrivateEVPKey k3(key.get(), true);
  ASSERT_TRUE(k3.initID());
  TCIdentifier d7564;
  d7564.asD7564Hesh(key.publicKey()->data, key.publicKey()->length);
  EXPECT_EQ(k3.keyID(), d7564);
}

// Takes two digits at a time: "05ff" gives 5 and 255. A single digit left at the end is dropped.
std::vector<unsigned char> unhex(const char* hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    const char b[3] = {hex[i], hex[i + 1], 0};
    out.push_back(static_cast<unsigned char>(strtol(b, nullptr, 16)));
  }
  return out;
}

// The standard's example curve (GF(2^163)) written for the big-endian form, with DKE No.1.
const char* kExplicit163Be =
    "3081af060d2a86240201010101030101010130819d3059300f020200a33009020103020106020107020101041505"
    "ff6108462a2dc8210ab403925e638a19c1455d2102150400000000000000000002bec12be2262d39bcf14d0415"
    "072d867f93a93ac27df9ff01affe74885c8c5404200440"
    "a9d6eb45f13c708280c4967b231f5eadf658eba4c037291d38d96bf025ca4e17"
    "f8e9720dc615b43a28975f0bc1dea36438b564ea2c179fd0123e6db8fac57904";

// Generation parameters of the explicit curve above.
bool explicitCurve(TZeX509GenParams& gp) {
  const auto der = unhex(kExplicit163Be);
  const unsigned char* p = der.data();
  X509_ALGOR* alg = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(der.size()));
  // A failed decode makes the result false without calling setAlgorithm. The algorithm is freed
  // right after, so gp must not keep pointers into it.
  const bool ok = alg != nullptr && gp.setAlgorithm(alg, 0);
  X509_ALGOR_free(alg);
  return ok;
}

TEST_F(EvpKey, GenerationFromExplicitParametersOfTheOtherByteOrder) {
  if (!haveDstuEngine()) GTEST_SKIP() << "engine without DSTU 4145 keys";
  TZeX509GenParams gp;
  ASSERT_TRUE(explicitCurve(gp));
  TCPrivateEVPKey key;
  ASSERT_TRUE(key.generate(gp));
  EXPECT_EQ(key.getSaveType(), NID_dstu4145le);

  DSTU_KEYS* keys = getEVP_PKEY_DSTU_pubkey(key.get());
  ASSERT_NE(keys, nullptr);
  TCDSTUDomainPars pars;
  // The domain parameters are read before the key structure is freed, and the checks below rely on
  // pars holding its own data.
  pars.fromDSTU_KEYS(keys->params, keys->algorithm_nid);
  DSTU_KEYS_free(keys);
  EXPECT_EQ(pars.curveNid, 0);
  EXPECT_EQ(pars.m, 163);
  EXPECT_EQ(pars.exp1, 7);
  // B is expected in the byte order in which the big-endian parameters spell it, although the key
  // was made little-endian. 163 bits need 21 bytes.
  const auto b = unhex("05ff6108462a2dc8210ab403925e638a19c1455d21");
  EXPECT_EQ(std::vector<unsigned char>(pars.b.buffPtr(), pars.b.buffPtr() + pars.b.getSize()), b);
  EXPECT_EQ(pars.sbox.getSize(), 64u);

  // The key prints itself, indented.
  FILE* f = tmpfile();
  printEC_KEY(key.get(), f);
  EXPECT_GT(ftell(f), 0);
  rewind(f);
  char first[8] = {};
  ASSERT_NE(fgets(first, sizeof first, f), nullptr);
  // rfind with start 0 can match only at the very beginning, so this asks whether the first line
  // starts with two spaces.
  EXPECT_EQ(std::string(first).rfind("  ", 0), 0u);
  fclose(f);
}

TEST_F(EvpKey, ContextControlAndChosenDigest) {
  EXPECT_EQ(TCPrivateEVPKey::doPKEY_CTX_ctrl(nullptr, 0, EVP_PKEY_CTRL_MD, 0, nullptr), -2);
  EVP_PKEY* ec = EVP_EC_gen("prime256v1");
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ec, nullptr);
  // A digest can be set only on a context that already has an operation, so signing is started
  // before the control calls.
  ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
  EXPECT_EQ(TCPrivateEVPKey::doPKEY_CTX_ctrl(ctx, EVP_PKEY_EC, 0x7777, 0, nullptr), -2);
  EXPECT_EQ(TCPrivateEVPKey::doPKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_CTRL_MD, 0,
                                             const_cast<EVP_MD*>(EVP_sha384())),
            1);
  EVP_PKEY_CTX_free(ctx);

  TCPrivateEVPKey key(ec, false);
  key.set_md_nid(NID_sha512);
  EXPECT_EQ(EVP_MD_get_type(key.sign_md()), NID_sha512);
}

TEST_F(EvpKey, AttachToKeyAgreementOnlyCertificate) {
  EVP_PKEY* ec = EVP_EC_gen("prime256v1");
  TZeX509 ka(certFor(ec, "critical,keyAgreement", ec));
  TCPrivateEVPKey key(ec, true);
  // A refused null must leave the key usable, as the next line attaches a real certificate to the
  // same object.
  EXPECT_FALSE(key.attach(nullptr));
  ASSERT_TRUE(key.attach(&ka));
  EXPECT_TRUE(key.checkFlags(ZEX_KF_KEY_AGREEMENT));
  EXPECT_FALSE(key.checkFlags(ZEX_KF_SIGN));
  EXPECT_EQ(key.getActDate(), 1700000000);

  TZeX509 both(certFor(ec, "critical,digitalSignature,keyAgreement", ec));
  TCPrivateEVPKey key2(ec, true);
  ASSERT_TRUE(key2.attach(&both));
  EXPECT_TRUE(key2.checkFlags(ZEX_KF_KEY_AGREEMENT | ZEX_KF_SIGN));
  EVP_PKEY_free(ec);
}

TEST_F(EvpKey, AttachFollowsTheCertificateByteOrder) {
  if (!haveDstuEngine()) GTEST_SKIP() << "engine without DSTU 4145 keys";
  TZeX509GenParams gp;
  gp.setDSTUNamedCurve(NID_uacurve6, 0);
  TCPrivateEVPKey be;
  ASSERT_TRUE(be.generate(gp));
  ASSERT_TRUE(be.convertDSTUType(NID_dstu4145be));
  EVP_PKEY* signer = EVP_EC_gen("prime256v1");
  TZeX509 cert(certFor(be.get(), "critical,digitalSignature", signer));
  EVP_PKEY_free(signer);

  TCPrivateEVPKey key(be.get(), true);
  // The key is turned to little-endian first, so the big-endian type seen after attach can come
  // only from the certificate.
  ASSERT_TRUE(key.convertDSTUType(NID_dstu4145le));
  ASSERT_TRUE(key.attach(&cert));
  EXPECT_EQ(key.getSaveType(), NID_dstu4145be);
  // The certificate hands out its key in the little-endian form, the same point.
  ASSERT_NE(cert.getPubKey(), nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(cert.getPubKey()), NID_dstu4145le);
  EVP_PKEY* le = dstuKeyInOrder(key.get(), NID_dstu4145le);
  ASSERT_NE(le, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(le, cert.getPubKey()), 1);
  EVP_PKEY_free(le);
}

// Public-key DER of a key without its private part.
std::vector<unsigned char> publicDer(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key, &der);
  // If encoding fails, der stays null and the length counts as 0, so the result is an empty
  // vector.
  std::vector<unsigned char> out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// Writing only the public part and reading it back drops the private one. The caller owns the new
// key.
EVP_PKEY* publicOnly(EVP_PKEY* key) {
  const auto der = publicDer(key);
  const unsigned char* p = der.data();
  return d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
}

// Both byte orders of public and private keys, on a named and an explicit curve
// (whose B and base point turn round with the key).
TEST_F(EvpKey, ByteOrderConversionOfPublicAndPrivateKeys) {
  if (!haveDstuEngine()) GTEST_SKIP() << "engine without DSTU 4145 keys";
  TZeX509GenParams named, expl;
  named.setDSTUNamedCurve(NID_uacurve6, 0);
  ASSERT_TRUE(explicitCurve(expl));
  for (const TZeX509GenParams* gp : {&named, &expl}) {
    SCOPED_TRACE(gp == &named ? "named curve" : "explicit curve");
    TCPrivateEVPKey key;
    ASSERT_TRUE(key.generate(*gp));
    EVP_PKEY* pubLe = publicOnly(key.get());
    ASSERT_NE(pubLe, nullptr);
    EVP_PKEY* pubBe = dstuKeyInOrder(pubLe, NID_dstu4145be);
    ASSERT_NE(pubBe, nullptr);
    EXPECT_EQ(EVP_PKEY_get_id(pubBe), NID_dstu4145be);
    const auto le = publicDer(pubLe), be = publicDer(pubBe);
    // The two orders must encode differently, and converting back must restore the first encoding
    // byte for byte.
    EXPECT_NE(le, be);
    EVP_PKEY* back = dstuKeyInOrder(pubBe, NID_dstu4145le);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(publicDer(back), le);
    EXPECT_EQ(EVP_PKEY_eq(back, pubLe), 1);

    // A key with its private part keeps it; the public part matches the public-only form.
    EVP_PKEY* privBe = dstuKeyInOrder(key.get(), NID_dstu4145be);
    ASSERT_NE(privBe, nullptr);
    EXPECT_EQ(publicDer(privBe), be);
    TCPrivateEVPKey holder(privBe, false);
    ASSERT_TRUE(holder.convertDSTUType(NID_dstu4145le));
    ASSERT_NE(holder.privateKey(), nullptr);
    EXPECT_EQ(ASN1_STRING_cmp(holder.privateKey(), key.privateKey()), 0);

    // A key already of that type comes back itself; other types are refused.
    EVP_PKEY* same = dstuKeyInOrder(pubLe, NID_dstu4145le);
    EXPECT_EQ(same, pubLe);
    // The same object comes back with an added reference, since pubLe is still used after this
    // free. Callers can therefore release the result in either case.
    EVP_PKEY_free(same);
    EXPECT_EQ(dstuKeyInOrder(pubLe, EVP_PKEY_EC), nullptr);

    // A signature decides the form of the key that checks it.
    EVP_PKEY* forBe = keyForSignature(pubLe, NID_dstu4145be);
    ASSERT_NE(forBe, nullptr);
    EXPECT_EQ(publicDer(forBe), be);
    EVP_PKEY_free(forBe);
    EVP_PKEY* forLe = keyForSignature(pubLe, NID_dstu4145le);
    EXPECT_EQ(forLe, pubLe);
    EVP_PKEY_free(forLe);
    EVP_PKEY_free(back);
    EVP_PKEY_free(pubBe);
    EVP_PKEY_free(pubLe);
  }
  EVP_PKEY* ec = EVP_EC_gen("prime256v1");
  EXPECT_EQ(dstuKeyInOrder(ec, NID_dstu4145le), nullptr);
  // Unlike dstuKeyInOrder, which refuses a key of another type, this one hands it back unchanged
  // with a reference to be freed.
  EVP_PKEY* forEc = keyForSignature(ec, NID_dstu4145be);
  EXPECT_EQ(forEc, ec);
  EVP_PKEY_free(forEc);
  EXPECT_EQ(keyForSignature(nullptr, NID_dstu4145le), nullptr);
  EVP_PKEY_free(ec);
}

}  // namespace
