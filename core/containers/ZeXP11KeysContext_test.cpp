// The key container on a SoftHSM2 token: keys made and used on the token, the
// image as the token's data object, certificates written to the token, and
// what outside PKCS#11 and OpenSSL tools see of it.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../x509/ZeX509_testkit.h"
#include "NationalTokenModule.h"
#include "SoftHsmToken.h"
#include "p11vault/p11vault.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXP11KeysContext.h"
#include "zex/ZeXDevToken.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"

using zextest::kUserPin;
using zextest::SoftHsmStore;

namespace {

constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";

std::vector<unsigned char> der(X509_REQ* r) {
  unsigned char* p = nullptr;
  const int n = i2d_X509_REQ(r, &p);
  std::vector<unsigned char> out(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return out;
}

std::vector<unsigned char> der(X509* x) {
  unsigned char* p = nullptr;
  const int n = i2d_X509(x, &p);
  std::vector<unsigned char> out(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return out;
}

void addSki(STACK_OF(X509_EXTENSION) * *exts, X509* x, const TCIdentifier& id) {
  ASN1_OCTET_STRING* ski = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(ski, id.buffPtr(), static_cast<int>(id.getSize()));
  if (exts != nullptr) X509V3_add1_i2d(exts, NID_subject_key_identifier, ski, 0, 0);
  if (x != nullptr) X509_add1_ext_i2d(x, NID_subject_key_identifier, ski, 0, 0);
  ASN1_OCTET_STRING_free(ski);
}

// A PKCS#10 request of the key, signed by it (on the token for token keys);
// usage, when given, its key usage extension.
ze::X509ReqPtr makeRequest(EVP_PKEY* key, const TCIdentifier& id, const char* cn, const char* usage = nullptr) {
  ze::X509ReqPtr r(X509_REQ_new());
  X509_REQ_set_version(r.get(), 0);
  X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(r.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_REQ_set_pubkey(r.get(), key);
  STACK_OF(X509_EXTENSION)* exts = nullptr;
  addSki(&exts, nullptr, id);
  if (usage != nullptr) {
    X509_EXTENSION* ku = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, usage);
    if (ku == nullptr) {
      sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
      return nullptr;
    }
    X509v3_add_ext(&exts, ku, -1);
    X509_EXTENSION_free(ku);
  }
  X509_REQ_add_extensions(r.get(), exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  if (X509_REQ_sign(r.get(), key, EVP_sha256()) <= 0) return nullptr;
  return r;
}

// An end-entity certificate of the key valid now, signed by the key itself;
// with start, a temporary start certificate.
ze::X509Ptr makeCert(EVP_PKEY* key, const TCIdentifier& id, const char* cn, bool start = false) {
  ze::X509Ptr x(X509_new());
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 42);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  X509_set_pubkey(x.get(), key);
  addSki(nullptr, x.get(), id);
  if (start) {
    EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
    sk_ASN1_OBJECT_push(eku, OBJ_txt2obj("1.3.6.1.4.1.99845.5.2.4", 1));
    X509_add1_ext_i2d(x.get(), NID_ext_key_usage, eku, 0, 0);
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  }
  if (X509_sign(x.get(), key, EVP_sha256()) <= 0) return nullptr;
  return x;
}

// A request signed by the container's new signature key with the digest that
// goes with it.
ze::X509ReqPtr nationalRequest(TZeXP11KeysContext& ctx, const char* cn) {
  TCPrivateEVPKey* key = ctx.newSignKey();
  EVP_PKEY* pkey = ctx.zelmarGetEVP_SignKey(true);
  if (key == nullptr || pkey == nullptr || key->sign_md() == nullptr) return nullptr;
  ze::X509ReqPtr r(X509_REQ_new());
  X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(r.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  STACK_OF(X509_EXTENSION)* exts = nullptr;
  addSki(&exts, nullptr, key->keyID());
  X509_REQ_add_extensions(r.get(), exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  if (X509_REQ_set_pubkey(r.get(), pkey) != 1 || X509_REQ_sign(r.get(), pkey, key->sign_md()) <= 0) return nullptr;
  return r;
}

TZeX509GenParams p256() {
  TZeX509GenParams params;
  params.setECDSANamedCurve(NID_X9_62_prime256v1);
  return params;
}

// Counts the token's objects of a class as pkcs11-tool lists them.
int toolCount(const std::string& label, const char* type) {
  std::string out;
  SoftHsmStore::run(std::string("pkcs11-tool --module ") + kModule + " --token-label '" + label + "' --login --pin " +
                        kUserPin + " --list-objects --type " + type,
                    &out);
  int n = 0;
  for (const char* mark : {"Object;", "Data object"})
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) ++n;
  return n;
}

bool allowCreate(const char*, void* user) { return *static_cast<bool*>(user); }

class TokenContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zextest::startCore(); }
  void SetUp() override {
    // The module sees the tokens there are when it starts.
    ASSERT_TRUE(store_.initToken("owner"));
    if (withBlankToken()) { ASSERT_TRUE(store_.initToken("blank")); }
    ASSERT_TRUE(ZeX_InitSupportedDevices());
  }
  virtual bool withBlankToken() const { return true; }
  void TearDown() override {
    set_OnCreateDataContainer(nullptr, nullptr);
    ZeX_FreeSupportedDevices();
    P11Deinitialize();
  }

  // A new container on the token with a signature key made there, its
  // request stored (and signed on the token) and saved to the token.
  void makeContainer(TZeXP11KeysContext& ctx, const char* name = "@:owner") {
    ctx.setFileName(name);
    ASSERT_EQ(ZEX_OK, ctx.initializeNewCtx(kUserPin, false));
    const TZeX509GenParams params = p256();
    ASSERT_EQ(ZEX_OK, ctx.generateNewSignKeys(&params, nullptr));
    ASSERT_NE(nullptr, ctx.newSignKey());
    EVP_PKEY* key = ctx.zelmarGetEVP_SignKey(true);
    ASSERT_NE(nullptr, key);
    auto req = makeRequest(key, ctx.newSignKey()->keyID(), "Token owner");
    ASSERT_NE(nullptr, req);
    const auto bytes = der(req.get());
    ASSERT_EQ(ZEX_OK, ctx.addRequest(bytes.data(), static_cast<uint32_t>(bytes.size()), 3, false));
    ASSERT_EQ(ZEX_OK, ctx.save(ctx.fileName(), kUserPin));
    ctx.endSession();
  }

  SoftHsmStore store_;
};

TEST_F(TokenContextTest, KeysMadeOnTheTokenSignRequestsAndCertificatesComeBackFromTheToken) {
  TCIdentifier id;
  {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    makeContainer(ctx);
    TCPrivateEVPKey* key = ctx.newSignKey();
    ASSERT_NE(nullptr, key);
    EXPECT_TRUE(key->checkFlags(ZEX_KF_SIGN | ZEX_KF_VOLATILE));
    id = key->keyID();
    // The private scalar never left the token.
    EVP_PKEY* pkey = ctx.zelmarGetEVP_SignKey(true);
    EXPECT_EQ(nullptr, EC_KEY_get0_private_key(EVP_PKEY_get0_EC_KEY(pkey)));
    // Asking again gives the same OpenSSL key: callers may hold it.
    EXPECT_EQ(pkey, ctx.zelmarGetEVP_SignKey(true));

    // The request signed on the token verifies with the stock tool.
    auto req = makeRequest(pkey, id, "Token owner");
    ASSERT_NE(nullptr, req);
    const std::string pem = store_.dir() + "/req.pem";
    {
      ze::BioPtr bio(BIO_new_file(pem.c_str(), "w"));
      ASSERT_EQ(1, PEM_write_bio_X509_REQ(bio.get(), req.get()));
    }
    std::string out;
    EXPECT_EQ(0, SoftHsmStore::run("openssl req -verify -noout -in " + pem, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("verify OK")) << out;
  }
  // The image keeps the request; the key itself is only on the token.
  EXPECT_EQ(1, toolCount("owner", "privkey"));
  EXPECT_EQ(0, toolCount("owner", "cert"));

  {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    ASSERT_EQ(ZEX_OK, ctx.load("@:owner", kUserPin));
    ASSERT_NE(nullptr, ctx.newSignKey());
    EXPECT_EQ(0, ctx.newSignKey()->keyID().compare(id));
    ASSERT_NE(nullptr, ctx.getSelfReqBuff());
    // The certificate of the key goes to the token; the key goes into service.
    auto cert = makeCert(ctx.zelmarGetEVP_SignKey(true), id, "Token owner");
    ASSERT_NE(nullptr, cert);
    const auto bytes = der(cert.get());
    // Information: the new key went into service.
    ASSERT_EQ(ZEX_I_NEW_KEYS_ACTIVATED, ctx.addDERCertificate(bytes.data(), static_cast<uint32_t>(bytes.size())));
    ASSERT_NE(nullptr, ctx.signKey());
    EXPECT_TRUE(ctx.findCert(id)->isVolatile());
    EXPECT_EQ(0, ctx.ctx_RequestsList()->count());
    ASSERT_EQ(ZEX_OK, ctx.update());
  }
  // Seen by another program, and read again from the token by a new process
  // of this one.
  EXPECT_EQ(1, toolCount("owner", "cert"));
  std::string out;
  EXPECT_EQ(0, SoftHsmStore::run("ZEX_TEST_KEY_ID=" + std::string(id.asHex().c_str()) +
                                     " /proc/" + std::to_string(getpid()) +
                                     "/exe --gtest_also_run_disabled_tests --gtest_filter=TokenChild.DISABLED_*",
                                 &out))
      << out;
  EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
  TZeXP11KeysContext again(false, ZEX_MEDIA_ACTIVE_TOKEN);
  ASSERT_EQ(ZEX_OK, again.load("@:owner", kUserPin));
  ASSERT_NE(nullptr, again.signKey());
  ASSERT_NE(nullptr, again.getSelfActCrtBuff());
  EXPECT_EQ(0, again.getSelfActCrtBuff()->getID()->compare(id));
  EXPECT_EQ(again.signKey()->attached(), again.getSelfActCrtBuff()->object());
  TCString model;
  again.getModelInfo(model);
  EXPECT_STREQ("SoftHSM v2", model.c_str());

  // Deleting the key takes the token's key pair and certificate with it.
  ASSERT_EQ(ZEX_OK, again.deleteAllKeyData(id));
  EXPECT_EQ(nullptr, again.signKey());
  EXPECT_EQ(0, again.ctx_CertificatesList()->count());
  EXPECT_EQ(0, toolCount("owner", "privkey"));
  EXPECT_EQ(0, toolCount("owner", "pubkey"));
  EXPECT_EQ(0, toolCount("owner", "cert"));
}

// The change of both kinds of keys on the token: the new key-agreement key signs
// its own request there, and read back it is still the key-agreement key, never
// taken for the signature key.
TEST_F(TokenContextTest, NewKeyAgreementKeySignsItsRequestAndIsNotTakenForTheSignatureKey) {
  TCIdentifier signId, kaId;
  {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    ctx.setFileName("@:owner");
    ASSERT_EQ(ZEX_OK, ctx.initializeNewCtx(kUserPin, false));
    const TZeX509GenParams params = p256();
    ASSERT_EQ(ZEX_OK, ctx.generateNewSignKeys(&params, nullptr));
    ASSERT_NE(nullptr, ctx.newSignKey());
    signId = ctx.newSignKey()->keyID();
    auto signReq = makeRequest(ctx.zelmarGetEVP_SignKey(true), signId, "Token owner", "critical,digitalSignature");
    ASSERT_NE(nullptr, signReq);
    const auto signBytes = der(signReq.get());
    ASSERT_EQ(ZEX_OK, ctx.addRequest(signBytes.data(), static_cast<uint32_t>(signBytes.size()), 3, false));
    ASSERT_EQ(ZEX_OK, ctx.generateNewEncodeKeys(&params, nullptr));
    TCPrivateEVPKey* ka = ctx.newAgreementKey();
    ASSERT_NE(nullptr, ka);
    EXPECT_TRUE(ka->checkFlags(ZEX_KF_KEY_AGREEMENT | ZEX_KF_VOLATILE));
    EXPECT_FALSE(ka->checkFlags(ZEX_KF_SIGN));
    kaId = ka->keyID();
    EVP_PKEY* key = ctx.zelmarGetEVP_EncodeKey(true);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(nullptr, EC_KEY_get0_private_key(EVP_PKEY_get0_EC_KEY(key)));
    auto req = makeRequest(key, kaId, "Token owner", "critical,keyAgreement");
    ASSERT_NE(nullptr, req) << "the key-agreement key did not sign its request on the token";
    EXPECT_EQ(1, X509_REQ_verify(req.get(), key));
    const auto bytes = der(req.get());
    ASSERT_EQ(ZEX_OK, ctx.addRequest(bytes.data(), static_cast<uint32_t>(bytes.size()), 3, false));
    ASSERT_EQ(ZEX_OK, ctx.save(ctx.fileName(), kUserPin));
    ctx.endSession();
  }
  EXPECT_EQ(2, toolCount("owner", "privkey"));

  TZeXP11KeysContext again(false, ZEX_MEDIA_ACTIVE_TOKEN);
  ASSERT_EQ(ZEX_OK, again.load("@:owner", kUserPin));
  ASSERT_NE(nullptr, again.newSignKey());
  ASSERT_NE(nullptr, again.newAgreementKey());
  EXPECT_EQ(0, again.newSignKey()->keyID().compare(signId));
  EXPECT_EQ(0, again.newAgreementKey()->keyID().compare(kaId));
  EXPECT_TRUE(again.newSignKey()->checkFlags(ZEX_KF_SIGN));
  EXPECT_FALSE(again.newSignKey()->checkFlags(ZEX_KF_KEY_AGREEMENT));
  EXPECT_TRUE(again.newAgreementKey()->checkFlags(ZEX_KF_KEY_AGREEMENT));
  EXPECT_FALSE(again.newAgreementKey()->checkFlags(ZEX_KF_SIGN));
  EXPECT_EQ(2, again.ctx_RequestsList()->count());
}

TEST_F(TokenContextTest, AStartCertificateStaysInTheImageAlone) {
  TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
  makeContainer(ctx);
  const TCIdentifier id = ctx.newSignKey()->keyID();
  auto cert = makeCert(ctx.zelmarGetEVP_SignKey(true), id, "Token owner", true);
  ASSERT_NE(nullptr, cert);
  const auto bytes = der(cert.get());
  ASSERT_TRUE(zexSucceeded(ctx.addDERCertificate(bytes.data(), static_cast<uint32_t>(bytes.size()))));
  ASSERT_NE(nullptr, ctx.findCert(id));
  EXPECT_FALSE(ctx.findCert(id)->isVolatile());
  ASSERT_EQ(ZEX_OK, ctx.save("@:owner", kUserPin));
  EXPECT_EQ(0, toolCount("owner", "cert"));
  TZeXP11KeysContext again(false, ZEX_MEDIA_ACTIVE_TOKEN);
  ASSERT_EQ(ZEX_OK, again.load("@:owner", kUserPin));
  ASSERT_NE(nullptr, again.findCert(id));
  ASSERT_NE(nullptr, again.findCert(id)->asX509());
  EXPECT_TRUE(again.findCert(id)->asX509()->isStart());
}

TEST_F(TokenContextTest, RefusedOpensAndMissingKeysGiveTheirStatusesAndLoseNothing) {
  {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    makeContainer(ctx);
  }
  struct Case {
    const char* name;
    const char* pin;
    ZEXSTATUS status;
  } cases[] = {
      {"@:owner", "9999", ZEX_E_WRONG_PIN},
      {"@:nobody", kUserPin, ZEX_E_P11_NO_MEDIUM},
      {"C:/not/a/token", kUserPin, ZEX_E_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    EXPECT_EQ(c.status, ctx.load(c.name, c.pin)) << c.name;
    EXPECT_TRUE(ctx.empty());
    EXPECT_STREQ("", ctx.dp()) << "a refused PIN is kept";
  }
  EXPECT_EQ(1, toolCount("owner", "privkey"));
  TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
  EXPECT_EQ(ZEX_OK, ctx.load("@:owner", kUserPin));
  EXPECT_NE(nullptr, ctx.newSignKey());

  // A token with no container: created only when the hook allows it, and then
  // the token still holds none of the container's keys.
  bool allow = false;
  set_OnCreateDataContainer(allowCreate, &allow);
  TZeXP11KeysContext blank(false, ZEX_MEDIA_ACTIVE_TOKEN);
  EXPECT_EQ(ZEX_E_P11_NO_OBJECT, blank.load("@:blank", kUserPin));
  EXPECT_EQ(0, toolCount("blank", "data"));
  allow = true;
  EXPECT_EQ(ZEX_E_NO_KEY, blank.load("@:blank", kUserPin));
  EXPECT_EQ(1, toolCount("blank", "data"));
}

// A token without the national mechanisms keeps the national keys all the
// same: a container made there finds its key on the token at the next load,
// not in its image, and signs with it.
TEST_F(TokenContextTest, NationalKeysLiveOnATokenWithoutTheirMechanism) {
  TCIdentifier id;
  {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    ctx.setFileName("@:owner");
    ASSERT_EQ(ZEX_OK, ctx.initializeNewCtx(kUserPin, false));
    TZeX509GenParams dstu;
    dstu.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
    ASSERT_EQ(ZEX_OK, ctx.generateNewSignKeys(&dstu, nullptr));
    ASSERT_NE(nullptr, ctx.newSignKey());
    EXPECT_TRUE(ctx.newSignKey()->checkFlags(ZEX_KF_SIGN | ZEX_KF_VOLATILE));
    id = ctx.newSignKey()->keyID();
    const auto req = nationalRequest(ctx, "National key");
    ASSERT_NE(nullptr, req);
    const auto bytes = der(req.get());
    ASSERT_EQ(ZEX_OK, ctx.addRequest(bytes.data(), static_cast<uint32_t>(bytes.size()), 3, false));
    ASSERT_EQ(ZEX_OK, ctx.save(ctx.fileName(), kUserPin));
    ctx.endSession();
  }
  // The image, the private key and its public half: data objects all three.
  EXPECT_EQ(0, toolCount("owner", "privkey"));
  EXPECT_EQ(3, toolCount("owner", "data"));

  TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
  ASSERT_EQ(ZEX_OK, ctx.load("@:owner", kUserPin));
  TCPrivateEVPKey* key = ctx.newSignKey();
  ASSERT_NE(nullptr, key);
  EXPECT_EQ(id, key->keyID());
  EXPECT_TRUE(key->checkFlags(ZEX_KF_SIGN | ZEX_KF_VOLATILE));
  EVP_PKEY* pkey = ctx.zelmarGetEVP_SignKey(true);
  ASSERT_NE(nullptr, pkey);
  EXPECT_EQ(pkey, ctx.zelmarGetEVP_SignKey(true));
  const auto req = nationalRequest(ctx, "Signed after the load");
  ASSERT_NE(nullptr, req);
  EXPECT_EQ(1, X509_REQ_verify(req.get(), pkey));
  ctx.endSession();
}

// A self-signed certificate without the key identifier extension, as stock
// tools make them without it; of a key of its own.
std::vector<unsigned char> certWithoutKeyId(const char* cn) {
  ze::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  ze::X509Ptr x(X509_new());
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 5);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  X509_set_pubkey(x.get(), key.get());
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) return {};
  return der(x.get());
}

// Certificates without a key identifier belong to no key of the token (a
// DSTU 4145 key kept as data objects here): each is held once through loads
// and saves, as in a file container, and none is written to the token as a
// key's. One the token holds already is not copied again at each load.
TEST_F(TokenContextTest, CertificatesWithoutAKeyIdentifierAreHeldOnceThroughLoadsAndSaves) {
  {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    ctx.setFileName("@:owner");
    ASSERT_EQ(ZEX_OK, ctx.initializeNewCtx(kUserPin, false));
    TZeX509GenParams dstu;
    dstu.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
    ASSERT_EQ(ZEX_OK, ctx.generateNewSignKeys(&dstu, nullptr));
    ASSERT_EQ(ZEX_OK, ctx.save(ctx.fileName(), kUserPin));
    // One such certificate put on the token directly.
    const auto onToken = certWithoutKeyId("On the token");
    ASSERT_FALSE(onToken.empty());
    ASSERT_EQ(ZEX_OK, ctx.token()->putCertifcate(nullptr, onToken.data(), static_cast<uint32_t>(onToken.size())));
    ctx.endSession();
  }
  ASSERT_EQ(1, toolCount("owner", "cert"));
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    ASSERT_EQ(ZEX_OK, ctx.load("@:owner", kUserPin));
    EXPECT_EQ(i, ctx.ctx_CertificatesList()->count());
    const auto bytes = certWithoutKeyId(("No key identifier " + std::to_string(i)).c_str());
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(zexSucceeded(ctx.addDERCertificate(bytes.data(), static_cast<uint32_t>(bytes.size()))));
    ASSERT_EQ(ZEX_OK, ctx.save("@:owner", kUserPin));
    ctx.endSession();
  }
  for (int again = 0; again < 2; ++again) {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    ASSERT_EQ(ZEX_OK, ctx.load("@:owner", kUserPin));
    EXPECT_EQ(4, ctx.ctx_CertificatesList()->count());
    ASSERT_EQ(ZEX_OK, ctx.save("@:owner", kUserPin));
    ctx.endSession();
  }
  EXPECT_EQ(1, toolCount("owner", "cert"));
}

class OnlyTokenTest : public TokenContextTest {
 protected:
  bool withBlankToken() const override { return false; }
};

TEST_F(OnlyTokenTest, AContainerOnTheOnlyTokenIsNamedByTheTokensIdentifier) {
  TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
  makeContainer(ctx, "@:");
  TZeXTokenStorage* tok = ctx.token();
  ASSERT_NE(nullptr, tok);
  const std::string expected = std::string("@:_") + tok->getMediaIDStr().c_str();
  EXPECT_EQ(expected, ctx.fileName());
  // The name finds the token again.
  TZeXP11KeysContext again(false, ZEX_MEDIA_ACTIVE_TOKEN);
  ASSERT_EQ(ZEX_OK, again.load(expected.c_str(), kUserPin));
  EXPECT_NE(nullptr, again.newSignKey());
}

TEST_F(TokenContextTest, AKeyTheTokenWillNotDeleteStaysInTheContainer) {
  TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
  makeContainer(ctx);
  TZeXP11KeysContext loaded(false, ZEX_MEDIA_ACTIVE_TOKEN);
  ASSERT_EQ(ZEX_OK, loaded.load("@:owner", kUserPin));
  const TCIdentifier id = loaded.newSignKey()->keyID();
  // The container now names a medium that is not connected: the token refuses
  // the deletion, and the key, its request and the token's key pair stay.
  loaded.setFileName("@:unplugged");
  EXPECT_EQ(ZEX_E_P11_NOT_OPEN, loaded.deleteAllKeyData(id));
  ASSERT_NE(nullptr, loaded.newSignKey());
  EXPECT_EQ(0, loaded.newSignKey()->keyID().compare(id));
  EXPECT_NE(nullptr, loaded.getSelfReqBuff());
  EXPECT_EQ(1, toolCount("owner", "privkey"));
}

TEST_F(TokenContextTest, HoldersShareOneContainerAndItsCopiesSignOnTheToken) {
  auto* ctx = new TZeXP11KeysContext(true, ZEX_MEDIA_ACTIVE_TOKEN);
  makeContainer(*ctx);
  TCBaseUserKeysContext* second = ctx->newInstance();
  EXPECT_EQ(ctx, second);
  EXPECT_EQ(2, ctx->refCount());
  ctx->freeInstanse();
  EXPECT_FALSE(ctx->shouldFree());

  // A copy holds the same keys, still signing on the token.
  TCBaseUserKeysContext copy;
  ASSERT_EQ(ZEX_OK, ctx->duplicate(copy));
  ASSERT_NE(nullptr, copy.newSignKey());
  EXPECT_EQ(0, copy.newSignKey()->keyID().compare(ctx->newSignKey()->keyID()));
  ASSERT_NE(nullptr, copy.getSelfReqBuff());
  EXPECT_NE(ctx->getSelfReqBuff(), copy.getSelfReqBuff());

  // Both holders sign at once; every signature verifies.
  EVP_PKEY* keys[2] = {ctx->zelmarGetEVP_SignKey(true), copy.zelmarGetEVP_SignKey(true)};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (EVP_PKEY* key : keys)
    threads.emplace_back([key, &good] {
      for (int i = 0; i < 10; ++i) {
        unsigned char digest[32] = {static_cast<unsigned char>(i)};
        unsigned char sig[128];
        size_t len = sizeof sig;
        ze::EvpPkeyCtxPtr pc(EVP_PKEY_CTX_new(key, nullptr));
        if (EVP_PKEY_sign_init(pc.get()) == 1 && EVP_PKEY_sign(pc.get(), sig, &len, digest, 32) == 1 &&
            EVP_PKEY_verify_init(pc.get()) == 1 && EVP_PKEY_verify(pc.get(), sig, len, digest, 32) == 1)
          ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(20, good.load());

  ctx->freeInstanse();
  EXPECT_TRUE(ctx->shouldFree());
  delete ctx;
}

TEST_F(TokenContextTest, AFileContainerCopiedToTheTokenPutsItsKeysThere) {
  ze::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  ASSERT_NE(nullptr, key);
  TCBaseUserKeysContext file;
  auto* k = new TCPrivateEVPKey(key.get(), true);
  k->initID();
  k->setFlags(ZEX_KF_SIGN);
  file.ctx_ActKeysList()->insert(k);
  file.loaded();
  auto cert = makeCert(key.get(), k->keyID(), "File owner");
  const auto bytes = der(cert.get());
  ASSERT_EQ(ZEX_OK, file.addDERCertificate(bytes.data(), static_cast<uint32_t>(bytes.size())));

  TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, ctx.duplicateFrom(ctx));
  ctx.setFileName("@:owner");
  ASSERT_EQ(ZEX_OK, ctx.initializeNewCtx(kUserPin, false));
  ASSERT_EQ(ZEX_OK, ctx.duplicateFrom(file));
  ASSERT_NE(nullptr, ctx.signKey());
  EXPECT_TRUE(ctx.signKey()->isVolatile());
  ASSERT_EQ(ZEX_OK, ctx.save("@:owner", kUserPin));
  ctx.endSession();
  EXPECT_EQ(1, toolCount("owner", "privkey"));
  EXPECT_EQ(1, toolCount("owner", "cert"));

  TZeXP11KeysContext again(false, ZEX_MEDIA_ACTIVE_TOKEN);
  ASSERT_EQ(ZEX_OK, again.load("@:owner", kUserPin));
  ASSERT_NE(nullptr, again.signKey());
  EVP_PKEY* onToken = again.zelmarGetEVP_SignKey(false);
  EXPECT_EQ(nullptr, EC_KEY_get0_private_key(EVP_PKEY_get0_EC_KEY(onToken)));
  // Signed on the token, checked with the key of the file.
  unsigned char digest[32] = {1, 2, 3};
  unsigned char sig[128];
  size_t len = sizeof sig;
  ze::EvpPkeyCtxPtr sc(EVP_PKEY_CTX_new(onToken, nullptr));
  ASSERT_EQ(1, EVP_PKEY_sign_init(sc.get()));
  ASSERT_EQ(1, EVP_PKEY_sign(sc.get(), sig, &len, digest, 32));
  ze::EvpPkeyCtxPtr vc(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_verify_init(vc.get()));
  EXPECT_EQ(1, EVP_PKEY_verify(vc.get(), sig, len, digest, 32));
}

// A data object anyone may write without the PIN, labelled as the image and
// holding a PKCS#12 of a root CA made with the stock tool, is not the
// container's: the owner's load finds no image.
TEST_F(TokenContextTest, APublicObjectLabelledAsTheImageIsNotLoaded) {
  {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    makeContainer(ctx);
  }
  const std::string tool = std::string("pkcs11-tool --module ") + kModule + " --token-label owner ";
  std::string out;
  ASSERT_EQ(0, SoftHsmStore::run(tool + "--login --pin " + kUserPin +
                                     " --delete-object --type data --label 'ZeX509 key container'",
                                 &out))
      << out;
  const std::string dir = store_.dir();
  ASSERT_EQ(0, SoftHsmStore::run("OPENSSL_CONF=/dev/null openssl req -x509 -newkey ec -pkeyopt "
                                 "ec_paramgen_curve:P-256 -nodes -keyout " +
                                     dir + "/root.key -out " + dir +
                                     "/root.pem -days 30 -subj '/CN=Forged Root CA' -addext "
                                     "basicConstraints=critical,CA:TRUE && OPENSSL_CONF=/dev/null openssl pkcs12 "
                                     "-export -nokeys -in " +
                                     dir + "/root.pem -certpbe NONE -nomac -passout pass: -out " + dir + "/forged.p12",
                                 &out))
      << out;
  ASSERT_EQ(0, SoftHsmStore::run(tool + "--write-object " + dir +
                                     "/forged.p12 --type data --label 'ZeX509 key container'",
                                 &out))
      << out;
  {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    EXPECT_EQ(ZEX_E_P11_NO_OBJECT, ctx.load("@:owner", kUserPin));
    EXPECT_EQ(nullptr, ctx.getRootCrtBuff());
  }
  // Allowed to, the load starts an image of its own beside the forged object.
  bool allow = true;
  set_OnCreateDataContainer(allowCreate, &allow);
  TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
  ASSERT_EQ(ZEX_OK, ctx.load("@:owner", kUserPin));
  EXPECT_EQ(nullptr, ctx.getRootCrtBuff());
  EXPECT_EQ(0, ctx.ctx_CertificatesList()->count());
}

// The test module in front of SoftHSM2 counts the logins: each may make
// SoftHSM2 rewrite its token file, which a kill at that moment loses.
class CountedLoginsTest : public TokenContextTest {
 protected:
  void SetUp() override {
    setenv("ZEX_TEST_NATIONAL_TARGET", kModule, 1);
    P11SetModulePath(ZE_NATIONAL_MODULE);
    TokenContextTest::SetUp();
  }
  void TearDown() override {
    TokenContextTest::TearDown();
    P11SetModulePath(nullptr);
  }
  static unsigned long logins() {
    void* h = dlopen(ZE_NATIONAL_MODULE, RTLD_NOW | RTLD_NOLOAD);
    auto fn = h != nullptr ? reinterpret_cast<ZeXTestTokenLoginsFn>(dlsym(h, "ZeXTestTokenLogins")) : nullptr;
    const unsigned long n = fn != nullptr ? fn() : 0;
    if (h != nullptr) dlclose(h);
    return n;
  }
};

// A change that reaches the token and the save that records it in the image
// log in once between them, and leave the token closed.
TEST_F(CountedLoginsTest, ATokenChangeAndItsSaveLogInOnce) {
  std::vector<unsigned char> own, other;
  TCIdentifier id;
  {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    makeContainer(ctx);
    id = ctx.newSignKey()->keyID();
    auto cert = makeCert(ctx.zelmarGetEVP_SignKey(true), id, "Token owner");
    ASSERT_NE(nullptr, cert);
    own = der(cert.get());
  }
  {
    ze::EvpPkeyPtr stranger(EVP_EC_gen("P-256"));
    ASSERT_NE(nullptr, stranger);
    ze::Asn1OctetPtr ski(ASN1_OCTET_STRING_new());
    const unsigned char bytes[20] = {0x5A, 0x5A, 0x5A, 0x5A};
    ASN1_OCTET_STRING_set(ski.get(), bytes, sizeof bytes);
    auto cert = makeCert(stranger.get(), TCIdentifier(ski.get()), "Someone else");
    ASSERT_NE(nullptr, cert);
    other = der(cert.get());
  }
  TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
  ASSERT_EQ(ZEX_OK, ctx.load("@:owner", kUserPin));
  ASSERT_EQ(0, ctx.token()->isOpened());
  struct Case {
    const char* name;
    const std::vector<unsigned char>* cert;
  } cases[] = {{"the certificate of another key, kept in the image", &other},
               {"the certificate of the token's key, written to the token", &own}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned long before = logins();
    ctx.beginUpdate();
    ASSERT_TRUE(zexSucceeded(ctx.addDERCertificate(c.cert->data(), static_cast<uint32_t>(c.cert->size()))));
    ASSERT_EQ(ZEX_OK, ctx.endUpdate(false));
    EXPECT_EQ(1u, logins() - before);
    EXPECT_EQ(0, ctx.token()->isOpened());
  }
  EXPECT_EQ(1, toolCount("owner", "cert"));
  TZeXP11KeysContext again(false, ZEX_MEDIA_ACTIVE_TOKEN);
  ASSERT_EQ(ZEX_OK, again.load("@:owner", kUserPin));
  EXPECT_EQ(2, again.ctx_CertificatesList()->count());
  ASSERT_NE(nullptr, again.findCert(id));
  EXPECT_TRUE(again.findCert(id)->isVolatile());
}

// Run by the test above in a process of its own, on the token it left.
TEST(TokenChild, DISABLED_ReadsTheCertificateStoredOnTheToken) {
  const char* hex = getenv("ZEX_TEST_KEY_ID");
  ASSERT_NE(nullptr, hex);
  TCIdentifier id;
  ASSERT_EQ(ZEX_OK, id.fromHex(hex));
  ASSERT_TRUE(ZeX_InitSupportedDevices());
  {
    TZeXP11KeysContext ctx(false, ZEX_MEDIA_ACTIVE_TOKEN);
    ASSERT_EQ(ZEX_OK, ctx.load("@:owner", kUserPin));
    ASSERT_NE(nullptr, ctx.signKey());
    EXPECT_EQ(0, ctx.signKey()->keyID().compare(id));
    ASSERT_NE(nullptr, ctx.findCert(id));
    EXPECT_TRUE(ctx.findCert(id)->isVolatile());
  }
  ZeX_FreeSupportedDevices();
  P11Deinitialize();
}

}  // namespace
