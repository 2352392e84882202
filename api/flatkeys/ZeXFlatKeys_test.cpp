// Flat key records: the curve table, fields and point blocks, records of DSTU
// 4145 keys on a named and an explicit curve in both byte orders, and the way
// back from a record to an equal key.
#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXFlatKeys.h"
#include "zex/dstu_key.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

std::string hexOf(const TZeXKeyField& f) { return bin2hex(f.data, f.length).str(); }

std::vector<unsigned char> unhex(const char* hex) {
  std::vector<unsigned char> out(strlen(hex) / 2);
  out.resize(static_cast<size_t>(hex2bin(hex, out.data(), out.size())));
  return out;
}

// The standard's example curve over GF(2^163) with its own base point and
// S-box, as a big-endian algorithm identifier.
const char* kExplicit163Be =
    "3081af060d2a86240201010101030101010130819d3059300f020200a33009020103020106020107020101041505"
    "ff6108462a2dc8210ab403925e638a19c1455d2102150400000000000000000002bec12be2262d39bcf14d0415"
    "072d867f93a93ac27df9ff01affe74885c8c5404200440"
    "a9d6eb45f13c708280c4967b231f5eadf658eba4c037291d38d96bf025ca4e17"
    "f8e9720dc615b43a28975f0bc1dea36438b564ea2c179fd0123e6db8fac57904";

class FlatKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
  void SetUp() override {
    ENGINE* engine = nullptr;
    if (EVP_PKEY_asn1_find(&engine, NID_dstu4145le) == nullptr) GTEST_SKIP() << "engine without DSTU 4145 keys";
  }

  static bool generate(TCPrivateEVPKey& key, bool named) {
    TZeX509GenParams gp;
    if (named) {
      gp.setDSTUNamedCurve(NID_uacurve6, 0);
    } else {
      const auto der = unhex(kExplicit163Be);
      const unsigned char* p = der.data();
      X509_ALGOR* alg = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(der.size()));
      const bool ok = alg != nullptr && gp.setAlgorithm(alg, 0);
      X509_ALGOR_free(alg);
      if (!ok) return false;
    }
    return key.generate(gp) && key.initID();
  }

  static std::unique_ptr<TZeXPrivateKeyRecord> record(TCPrivateEVPKey& key, bool reverse, ZEXSTATUS want = ZEX_OK) {
    auto r = std::make_unique<TZeXPrivateKeyRecord>();
    std::memset(r.get(), 0, sizeof(*r));
    TCIdentifier id(static_cast<uint64_t>(0x1122334455667788ull));
    EXPECT_EQ(writeKeyRecord(&key, r.get(), &id, reverse), want);
    return r;
  }
};

}  // namespace

TEST(FlatKeyTable, RowsOfTheNamedCurves) {
  struct Row {
    uint32_t m, e1, e2, e3, a;
    int lb, ln, lx, ly;
  } rows[] = {
      {163, 7, 6, 3, 1, 21, 21, 21, 21}, {167, 6, 0, 0, 1, 21, 21, 21, 21}, {173, 10, 2, 1, 0, 22, 22, 22, 22},
      {179, 4, 2, 1, 1, 23, 23, 23, 23}, {191, 9, 0, 0, 1, 24, 24, 24, 24}, {233, 9, 4, 1, 1, 29, 30, 29, 29},
      // The base point of M257 that keys use has a 32-byte X.
      {257, 12, 0, 0, 0, 33, 32, 32, 33}, {307, 8, 4, 2, 1, 39, 39, 39, 39}, {367, 21, 0, 0, 1, 46, 46, 46, 46},
      {431, 5, 3, 1, 1, 54, 54, 54, 54},
  };
  for (int i = 0; i < 10; ++i) {
    const TZeXDomainParamsRecord* r = curveParams(i);
    ASSERT_NE(r, nullptr);
    const Row& w = rows[i];
    EXPECT_EQ(r->m, w.m) << i;
    EXPECT_EQ(r->exp1, w.e1) << i;
    EXPECT_EQ(r->exp2, w.e2) << i;
    EXPECT_EQ(r->exp3, w.e3) << i;
    EXPECT_EQ(r->a, w.a) << i;
    EXPECT_EQ(r->b.length, w.lb) << i;
    EXPECT_EQ(r->n.length, w.ln) << i;
    EXPECT_EQ(r->point.x.length, w.lx) << i;
    EXPECT_EQ(r->point.y.length, w.ly) << i;
    EXPECT_EQ(r->fieldBytes2, ((w.m + 7) & ~7u) * 2) << i;
  }
  EXPECT_EQ(hexOf(curveParams(0)->b), "05FF6108462A2DC8210AB403925E638A19C1455D21");
  EXPECT_EQ(hexOf(curveParams(0)->n), "0400000000000000000002BEC12BE2262D39BCF14D");
  EXPECT_EQ(curveParams(-1), nullptr);
  EXPECT_EQ(curveParams(10), nullptr);
}

TEST(FlatKeyFields, LengthsTheRecordCanHold) {
  TCDynBuff buf;
  std::vector<unsigned char> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);

  TZeXKeyField f;
  std::memset(&f, 0xEE, sizeof f);
  for (uint32_t n : {0u, 1u, 255u}) {
    buf.setData(bytes.data(), n);
    ASSERT_EQ(writeKeyField(&buf, &f), ZEX_OK) << n;
    EXPECT_EQ(f.length, n);
    EXPECT_EQ(std::memcmp(f.data, bytes.data(), n), 0);
  }
  // 256 bytes cannot be told by one length byte: refused, the field as it was.
  const TZeXKeyField before = f;
  buf.setData(bytes.data(), 256);
  EXPECT_EQ(writeKeyField(&buf, &f), ZEX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0);

  // Points: even lengths split in halves, odd ones and single ones go whole to X.
  TZeXPointBlock p;
  buf.setData(bytes.data(), 42);
  ASSERT_EQ(writePointBlock(&buf, &p, false), ZEX_OK);
  EXPECT_EQ(p.x.length, 21);
  EXPECT_EQ(p.y.length, 21);
  EXPECT_EQ(p.y.data[0], 21);
  buf.setData(bytes.data(), 43);
  ASSERT_EQ(writePointBlock(&buf, &p, false), ZEX_OK);
  EXPECT_EQ(p.x.length, 43);
  EXPECT_EQ(p.x.data[42], 42);
  EXPECT_EQ(p.y.length, 0);
  buf.setData(bytes.data(), 42);
  ASSERT_EQ(writePointBlock(&buf, &p, true), ZEX_OK);
  EXPECT_EQ(p.x.length, 42);
  EXPECT_EQ(p.y.length, 0);
  buf.setData(bytes.data(), 300);
  EXPECT_EQ(writePointBlock(&buf, &p, true), ZEX_E_BUFFER_TOO_SMALL);

  // Back from a field: any length the byte tells, 0 included.
  TZeXKeyField in{};
  in.length = 255;
  std::memcpy(in.data, bytes.data(), 255);
  TCStKey key;
  EXPECT_EQ(bigNumToBaseKey(reinterpret_cast<const unsigned char*>(&in), &key), &key);
  EXPECT_EQ(key.getSize(), 255u);
  EXPECT_EQ(std::memcmp(key.buffPtr(), bytes.data(), 255), 0);
  in.length = 0;
  TCDynBuff dyn;
  bigNumToBaseKey(reinterpret_cast<const unsigned char*>(&in), &dyn);
  EXPECT_EQ(dyn.getSize(), 0u);
}

TEST_F(FlatKeys, NamedCurveKeyIsBigEndianWhateverItsForm) {
  TCPrivateEVPKey le;
  ASSERT_TRUE(generate(le, true));
  ASSERT_EQ(le.getSaveType(), NID_dstu4145le);
  EVP_PKEY* bePkey = dstuKeyInOrder(le.get(), NID_dstu4145be);
  ASSERT_NE(bePkey, nullptr);
  TCPrivateEVPKey be(bePkey, false);
  ASSERT_TRUE(be.initID());
  ASSERT_EQ(be.getSaveType(), NID_dstu4145be);

  auto rl = record(le, true);
  auto rb = record(be, true);
  // The row of M257 with its word recomputed from m: 528, not the 512 of its field size.
  EXPECT_EQ(std::memcmp(&rl->params, curveParams(6), offsetof(TZeXDomainParamsRecord, fieldBytes2)), 0);
  EXPECT_EQ(rl->params.fieldBytes2, 528u);
  // Parameters, S-box, public and private key: the same bytes for both forms.
  EXPECT_EQ(std::memcmp(rl.get(), rb.get(), offsetof(TZeXPrivateKeyRecord, identifier)), 0);
  EXPECT_EQ(rl->reserved1, 0u);
  EXPECT_EQ(rl->publicKey.y.length, 0);
  EXPECT_EQ(hexOf(rl->identifier), "8877665544332211");
  EXPECT_EQ(hexOf(rl->keyId), bin2hex(le.keyID().buffPtr(), le.keyID().getSize()).str());
  // The S-box the parameters carry, unpacked.
  TCDSTUDomainPars pars;
  DSTU_KEYS* keys = getEVP_PKEY_DSTU_pubkey(le.get());
  ASSERT_NE(keys, nullptr);
  pars.fromDSTU_KEYS(keys->params, keys->algorithm_nid);
  const std::vector<unsigned char> publicLe(keys->key->data, keys->key->data + keys->key->length);
  DSTU_KEYS_free(keys);
  if (!pars.sbox.empty()) {
    EXPECT_EQ(std::memcmp(rl->sbox, pars.sbox.get(), 128), 0);
  }

  // Without reversal the little-endian key keeps its own order.
  auto raw = record(le, false);
  EXPECT_EQ(std::memcmp(&raw->params, &rl->params, sizeof(rl->params)), 0);  // the table's numbers
  ASSERT_EQ(raw->publicKey.x.length, publicLe.size());
  EXPECT_EQ(std::memcmp(raw->publicKey.x.data, publicLe.data(), publicLe.size()), 0);
  const ASN1_OCTET_STRING* d = le.privateKey();
  ASSERT_EQ(raw->privateKey.length, d->length);
  EXPECT_EQ(std::memcmp(raw->privateKey.data, d->data, static_cast<size_t>(d->length)), 0);
  std::vector<unsigned char> reversed(d->data, d->data + d->length);
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(std::memcmp(rl->privateKey.data, reversed.data(), reversed.size()), 0);

  // The first 1184 bytes are the parameter record handed out alone.
  EXPECT_EQ(ZEX_FLAT_PARAMS_SIZE, 1184u);

  // Back to a key: the curve by its row, the S-box, and the big-endian public octets.
  int index = -1;
  for (int i = 0; i < 10; ++i)
    if (std::memcmp(curveParams(i), &rl->params, offsetof(TZeXDomainParamsRecord, point)) == 0) index = i;
  ASSERT_EQ(index, 6);
  TCSBlock sbox;
  sbox.set(rl->sbox);
  DSTU_KEYS* back = DSTU_KEYS_new();
  back->params = DSTU_AlgorithmParameters_new();
  back->algorithm_nid = NID_dstu4145be;
  initDSTU_Params(back->params, NID_uacurve0 + index, sbox.empty() ? nullptr : sbox.buffPtr());
  X509_ALGOR* alg = dstu_alg_encode(back);
  ASSERT_NE(alg, nullptr);
  TCStKey pub;
  bigNumToBaseKey(reinterpret_cast<const unsigned char*>(&rl->publicKey.x), &pub);
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, pub.buffPtr(), static_cast<int>(pub.getSize()));
  unsigned char* der = nullptr;
  const int derLen = i2d_ASN1_OCTET_STRING(os, &der);
  X509_PUBKEY* xpub = make_X509_PUBKEY(alg, der, derLen);
  ASSERT_NE(xpub, nullptr);
  EVP_PKEY* rebuilt = X509_PUBKEY_decode(xpub);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(rebuilt, be.get()), 1);
  // And the private octets are the big-endian key's.
  EXPECT_EQ(rl->privateKey.length, be.privateKey()->length);
  EXPECT_EQ(std::memcmp(rl->privateKey.data, be.privateKey()->data, rl->privateKey.length), 0);
  EVP_PKEY_free(rebuilt);
  X509_PUBKEY_free(xpub);
  OPENSSL_free(der);
  ASN1_OCTET_STRING_free(os);
  X509_ALGOR_free(alg);
  DSTU_KEYS_free(back);
}

TEST_F(FlatKeys, ExplicitCurveKey) {
  TCPrivateEVPKey key;
  ASSERT_TRUE(generate(key, false));
  ASSERT_EQ(key.getSaveType(), NID_dstu4145le);
  auto r = record(key, true);
  const TZeXDomainParamsRecord& p = r->params;
  EXPECT_EQ(p.m, 163u);
  EXPECT_EQ(p.exp1, 7u);
  EXPECT_EQ(p.exp2, 6u);
  EXPECT_EQ(p.exp3, 3u);
  EXPECT_EQ(p.a, 1u);
  EXPECT_EQ(hexOf(p.b), "05FF6108462A2DC8210AB403925E638A19C1455D21");
  EXPECT_EQ(hexOf(p.n), "0400000000000000000002BEC12BE2262D39BCF14D");
  EXPECT_EQ(p.fieldBytes2, 336u);
  // The compressed base point has an odd length: kept whole, no byte dropped.
  EXPECT_EQ(p.point.x.length, 21);
  EXPECT_EQ(p.point.y.length, 0);
  const std::string pointBe = hexOf(p.point.x);

  // Without reversal B and the point come in the key's little-endian order; n never turns.
  auto raw = record(key, false);
  std::vector<unsigned char> b(p.b.data, p.b.data + p.b.length);
  std::reverse(b.begin(), b.end());
  EXPECT_EQ(std::memcmp(raw->params.b.data, b.data(), b.size()), 0);
  EXPECT_EQ(hexOf(raw->params.n), hexOf(p.n));
  std::vector<unsigned char> pt(p.point.x.data, p.point.x.data + 21);
  std::reverse(pt.begin(), pt.end());
  EXPECT_EQ(std::memcmp(raw->params.point.x.data, pt.data(), pt.size()), 0);

  // The big-endian form of the key gives the same record.
  EVP_PKEY* bePkey = dstuKeyInOrder(key.get(), NID_dstu4145be);
  ASSERT_NE(bePkey, nullptr);
  TCPrivateEVPKey be(bePkey, false);
  ASSERT_TRUE(be.initID());
  auto rb = record(be, true);
  EXPECT_EQ(std::memcmp(r.get(), rb.get(), offsetof(TZeXPrivateKeyRecord, identifier)), 0);
  EXPECT_EQ(hexOf(rb->params.point.x), pointBe);
}

TEST_F(FlatKeys, MissingKeysAndCurves) {
  TCPrivateEVPKey empty;
  TZeXPrivateKeyRecord r{};
  EXPECT_EQ(writeKeyRecord(&empty, &r, nullptr, true), ZEX_E_NO_KEY);
  EXPECT_EQ(writeKeyRecord(nullptr, &r, nullptr, true), ZEX_E_NO_KEY);
  EXPECT_EQ(writePublicKey(nullptr, &r, true), ZEX_E_NO_KEY);
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  EXPECT_EQ(writePublicKey(ec, &r, true), ZEX_E_NO_KEY);
  EVP_PKEY_free(ec);

  // A public key alone has no private octets.
  TCPrivateEVPKey key;
  ASSERT_TRUE(generate(key, true));
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key.get(), &der);
  const unsigned char* p = der;
  EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, len);
  OPENSSL_free(der);
  ASSERT_NE(pub, nullptr);
  TCPrivateEVPKey pubOnly(pub, false);
  EXPECT_EQ(writeKeyRecord(&pubOnly, &r, nullptr, true), ZEX_E_NO_KEY);
  EXPECT_EQ(r.privateKey.length, 0);

  TCDSTUDomainPars pars;
  pars.curveNid = NID_uacurve9 + 1;
  EXPECT_EQ(writeDomainParams(&pars, &r), ZEX_E_BAD_CURVE);
}
