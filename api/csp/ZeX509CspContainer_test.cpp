// The service object over real containers: files in temporary folders and
// passive media on SoftHSM2 tokens; issuing for a registration centre with
// the test PKI root; the planned key change; the objects it hands out.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../core/x509/ZeX509_testkit.h"
#include "SoftHsmToken.h"
#include "p11vault/p11vault.h"
#include "zelrtl2/log.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXP11KeysContext.h"
#include "zex/ZeXPkcs7.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXSignedReq.h"

using namespace zextest;

namespace {

const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";

// A fresh folder per test, removed with all it holds.
struct TempDir : TestDir {
  TempDir() : TestDir("zexcsp") {}
};

// An unsigned certificate for the public key as newCert makes it, with the
// key's identifier as subject key identifier, and key usage in the bits given.
std::unique_ptr<TZeX509> certFor(const CertSpec& spec, EVP_PKEY* key, const TCIdentifier& keyId,
                                 const X509_NAME* subject = nullptr) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
  if (subject != nullptr) {
    X509_set_subject_name(x, subject);
  } else {
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_NID(name, NID_organizationName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Тест"), -1, -1, 0);
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.cn.c_str()), -1, -1, 0);
  }
  X509_set_pubkey(x, key);
  time_t now = std::time(nullptr);
  X509_time_adj_ex(X509_getm_notBefore(x), 0, 0, &now);
  X509_time_adj_ex(X509_getm_notAfter(x), 365, 0, &now);
  TCASN1OctetString ski = keyId.get();
  X509_add1_ext_i2d(x, NID_subject_key_identifier, ski.get(false), 0, X509V3_ADD_DEFAULT);
  if (spec.ca) addExt(x, NID_basic_constraints, "critical,CA:TRUE");
  if (spec.keyUsage != nullptr) addExt(x, NID_key_usage, spec.keyUsage);
  auto cert = std::make_unique<TZeX509>();
  cert->setCert(x);
  return cert;
}

// A certificate for the key issued by the authority for [now + nb, now + na] days.
std::unique_ptr<TZeX509> issueFor(Holder& ca, EVP_PKEY* key, const TCIdentifier& keyId, const char* cn,
                                  const char* usage, int nb, int na, long serial) {
  auto cert = certFor({cn, false, usage, serial}, key, keyId);
  const time_t now = std::time(nullptr);
  ca.cert->setCSP(&ca.csp);
  if (ca.cert->produseCertificateTM(cert.get(), TCASN1Time(now + nb * kDay), TCASN1Time(now + na * kDay)) != ZEX_OK)
    return nullptr;
  return cert;
}

// A PKCS#10 request over the key with its identifier as subject key identifier.
std::vector<uint8_t> requestFor(EVP_PKEY* key, const TCIdentifier& id) {
  X509_REQ* req = X509_REQ_new();
  X509_REQ_set_pubkey(req, key);
  X509_NAME_add_entry_by_NID(X509_REQ_get_subject_name(req), NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Запит"), -1, -1, 0);
  TCASN1OctetString ski = id.get();
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  sk_X509_EXTENSION_push(exts, X509V3_EXT_i2d(NID_subject_key_identifier, 0, ski.get(false)));
  sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage,
                                                   "critical,digitalSignature,nonRepudiation"));
  X509_REQ_add_extensions(req, exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  X509_REQ_sign(req, key, nullptr);
  unsigned char* der = nullptr;
  const int n = i2d_X509_REQ(req, &der);
  std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_REQ_free(req);
  ERR_clear_error();
  return out;
}

class CspContainer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }
  void SetUp() override {
    if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    root = std::make_unique<Holder>(CertSpec{"Тестовий ЦСК", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Dstu);
    ASSERT_TRUE(*root);
    ASSERT_EQ(ZEX_OK, root->selfIssue());
  }

  // A container file with the root and a current signature key whose
  // certificate is valid for [now + nb, now + na] days; also, when asked, a
  // current key-agreement key with its certificate.
  void writeContainer(const std::string& path, const char* password, int nb = -1, int na = 300,
                      bool withAgreement = false) {
    TCBaseUserKeysContext ctx;
    addKey(ctx, ZEX_KF_SIGN, "Підписувач", "critical,digitalSignature,nonRepudiation", nb, na, 2, signId);
    if (withAgreement) addKey(ctx, ZEX_KF_KEY_AGREEMENT, "Підписувач", "critical,keyAgreement", -2, 300, 3, agreeId);
    ASSERT_EQ(ZEX_OK, ctx.addCertificate(root->cert.get(), false));
    ctx.loaded();
    ASSERT_NE(nullptr, ctx.signKey());
    ASSERT_EQ(ZEX_OK, ctx.save(path.c_str(), password));
  }

  void addKey(TCBaseUserKeysContext& ctx, uint32_t flags, const char* cn, const char* usage, int nb, int na,
              long serial, TCIdentifier& id) {
    auto key = std::make_unique<TCPrivateEVPKey>(makeKey(KeyKind::Dstu), false);
    ASSERT_TRUE(key->initID());
    id = key->keyID();
    ASSERT_FALSE(id.empty());
    auto cert = issueFor(*root, key->get(false), id, cn, usage, nb, na, serial);
    ASSERT_TRUE(cert);
    key->setFlags(flags);
    key->attach(nullptr);
    ctx.ctx_ActKeysList()->insert(key.release());
    ctx.ctx_CertificatesList()->addCertificate(cert.get(), false);
  }

  std::unique_ptr<Holder> root;
  TCIdentifier signId, agreeId;
  TempDir dir;
};

// ---- the main road ------------------------------------------------------------------------

// Load, read the own objects, sign and verify, save elsewhere, change the
// password, close: the road every caller of a file container takes.
TEST_F(CspContainer, MainRoadOnAFileContainer) {
  const std::string path = dir / "own.p12", other = dir / "copy.p12";
  writeContainer(path, "first-pass");

  TZeX509Csp csp;
  EXPECT_EQ(ZEX_E_WRONG_PASSWORD, csp.load(path.c_str(), "wrong"));
  EXPECT_TRUE(csp.empty());
  ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "first-pass"));
  EXPECT_FALSE(csp.empty());
  EXPECT_STREQ(path.c_str(), csp.getContainerName().c_str());

  TZeX509* own = csp.getSelfCrt();
  ASSERT_NE(nullptr, own);
  EXPECT_EQ(&csp, own->getCSP());
  EXPECT_STREQ("Підписувач", own->commonName().c_str());
  ASSERT_NE(nullptr, csp.getRootCACrt());
  EXPECT_STREQ("Тестовий ЦСК", csp.getRootCACrt()->commonName().c_str());
  EXPECT_STREQ(own->getKeyIDStr().c_str(), csp.keyIDStr().c_str());
  EXPECT_EQ(signId.compare(csp.signPrivateKey()->keyID()), 0);

  // Data signed with the own key verifies with the own certificate, and only the data signed.
  const std::string data = "платіжне доручення 42";
  TZeXSign signature;
  ASSERT_EQ(ZEX_OK, csp.sign_data(data.data(), data.size(), signature));
  EXPECT_EQ(0, signature.id().compare(signId));
  EXPECT_EQ(ZEX_OK, csp.verify_data(data.data(), data.size(), signature, own));
  EXPECT_EQ(ZEX_E_VERIFY, csp.verify_data(data.data(), data.size() - 1, signature, own));
  EXPECT_EQ(ZEX_E_VERIFY, csp.verify_data(data.data(), data.size(), signature, csp.getRootCACrt()));

  // A digest made in steps and signed.
  ASSERT_EQ(ZEX_OK, csp.init_sign(nullptr, true));
  ASSERT_EQ(ZEX_OK, csp.update_hesh(data.data(), data.size()));
  uint8_t digest[ZEX_MAX_DIGEST];
  size_t n = sizeof digest;
  ASSERT_TRUE(csp.final_hesh(digest, &n));
  TZeXSign hashSignature;
  ASSERT_EQ(ZEX_OK, csp.sign_hesh(digest, n, hashSignature));
  ASSERT_EQ(ZEX_OK, csp.init_sign(own->getPubKey(), false));
  EXPECT_EQ(ZEX_OK, csp.verify_hesh(digest, n, hashSignature));

  // A new signature key and its request: the own request.
  TCIdentifier newId;
  ASSERT_EQ(ZEX_OK, csp.generateNewSignKeys(&newId, nullptr));
  const std::vector<uint8_t> req = requestFor(csp.ctx()->newSignKey()->get(false), newId);
  ASSERT_TRUE(csp.addRequest(req.data(), static_cast<uint32_t>(req.size()), 3, false));
  std::vector<uint8_t> back(req.size());
  uint32_t length = static_cast<uint32_t>(back.size());
  ASSERT_EQ(ZEX_OK, csp.ZeX_GetX509Object(back.data(), &length, ZEX_OBJ_REQUEST));
  EXPECT_EQ(req, back);

  // Saved elsewhere with another password: that copy is what later saves go to.
  ASSERT_EQ(ZEX_OK, csp.saveAs(other.c_str(), "second-pass"));
  EXPECT_STREQ(other.c_str(), csp.getContainerName().c_str());
  EXPECT_EQ(ZEX_E_WRONG_PASSWORD, csp.changePassword("first-pass", "third-pass3"));
  // A new password below the quality rule is refused; the file keeps its password.
  EXPECT_EQ(ZEX_E_WRONG_PASSWORD_ENTERED, csp.changePassword("second-pass", "third-pass"));
  ASSERT_EQ(ZEX_OK, csp.changePassword("second-pass", "third-pass3"));
  {
    TZeX509Csp copy;
    EXPECT_EQ(ZEX_E_WRONG_PASSWORD, copy.load(other.c_str(), "second-pass"));
    ASSERT_EQ(ZEX_OK, copy.load(other.c_str(), "third-pass3"));
    ASSERT_NE(nullptr, copy.getSelfCrt());
    EXPECT_EQ(0, copy.ctx()->newSignKey()->keyID().compare(newId));
    EXPECT_EQ(1, copy.reqCount());
    // The first file keeps its password.
    TZeX509Csp original;
    EXPECT_EQ(ZEX_OK, original.load(path.c_str(), "first-pass"));
  }

  EXPECT_EQ(ZEX_OK, csp.close());
  EXPECT_TRUE(csp.empty());
  EXPECT_EQ(nullptr, csp.getSelfCrt());
  EXPECT_EQ(ZEX_E_NO_KEY, csp.sign_data(data.data(), data.size(), signature));
}

// A request that will not be sent is cancelled: its new key and the request go,
// in memory and in the file; the current key stays.
// A container that holds a request and no certificate is named by the request's owner (the
// request is kept in its request context, which names no subject itself).
TEST_F(CspContainer, AContainerWithOnlyARequestIsNamedByIt) {
  const std::string path = dir / "request.p12";
  writeContainer(path, "request-pass1");
  TZeX509Csp csp;
  ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "request-pass1"));
  EXPECT_STREQ("Підписувач", csp.commonName().c_str());
  TCIdentifier newId;
  ASSERT_EQ(ZEX_OK, csp.generateNewSignKeys(&newId, nullptr));
  const std::vector<uint8_t> req = requestFor(csp.ctx()->newSignKey()->get(false), newId);
  ASSERT_TRUE(csp.addRequest(req.data(), static_cast<uint32_t>(req.size()), 3, false));
  // The current certificate gone, the request is all that names the owner.
  ASSERT_EQ(ZEX_OK, csp.ctx()->deleteCertificate(TCIdentifier(csp.getSelfCrt()->getKeyID().get(false))));
  ASSERT_EQ(nullptr, csp.getSelfCrt());
  ASSERT_EQ(nullptr, csp.getSelfNewCrt());
  ASSERT_NE(nullptr, csp.getSelfReqBuff());
  EXPECT_STREQ("Запит", csp.commonName().c_str());
}

TEST_F(CspContainer, CancellingARequestDropsItsKey) {
  const std::string path = dir / "cancel.p12";
  writeContainer(path, "cancel-pass1");
  TZeX509Csp csp;
  ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "cancel-pass1"));
  EXPECT_EQ(ZEX_E_MISSING_PARAM, csp.cancelReqGeneration(nullptr));

  TCIdentifier newId;
  ASSERT_EQ(ZEX_OK, csp.generateNewSignKeys(&newId, nullptr));
  const std::vector<uint8_t> req = requestFor(csp.ctx()->newSignKey()->get(false), newId);
  ASSERT_TRUE(csp.addRequest(req.data(), static_cast<uint32_t>(req.size()), 3, false));
  ASSERT_EQ(1, csp.reqCount());
  TZeX509Req request;
  ASSERT_NE(nullptr, request.d2i(req.data(), static_cast<long>(req.size())));

  ASSERT_EQ(ZEX_OK, csp.cancelReqGeneration(&request));
  EXPECT_EQ(0, csp.reqCount());
  EXPECT_EQ(nullptr, csp.ctx()->newSignKey());
  EXPECT_EQ(nullptr, csp.getSelfReq());
  EXPECT_EQ(0, signId.compare(csp.signPrivateKey()->keyID())) << "the current key stays";
  EXPECT_EQ(ZEX_E_NO_KEY, csp.cancelReqGeneration(&request)) << "nothing left of it";
  {
    TZeX509Csp reread;
    ASSERT_EQ(ZEX_OK, reread.load(path.c_str(), "cancel-pass1"));
    EXPECT_EQ(0, reread.reqCount());
    EXPECT_EQ(nullptr, reread.ctx()->newSignKey());
    EXPECT_NE(nullptr, reread.signPrivateKey());
  }
}

// The same road on a passive medium: the image is the token's data object.
TEST_F(CspContainer, MainRoadOnAPassiveMedium) {
  zextest::SoftHsmStore store;
  ASSERT_TRUE(store.initToken("svc-medium"));
  ASSERT_TRUE(ZeX_InitSupportedDevices());
  const std::string path = dir / "own.p12";
  const char* medium = "#:svc-medium";
  writeContainer(path, "file-pass");

  TZeX509Csp csp;
  ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "file-pass"));
  TCBaseUserKeysContext* fileCtx = csp.ctx();
  ASSERT_EQ(ZEX_OK, csp.saveAs(medium, zextest::kUserPin));
  // A passive medium holds a container of the file kind: the object stays.
  EXPECT_EQ(fileCtx, csp.ctx());
  EXPECT_STREQ(medium, csp.getContainerName().c_str());

  TZeX509Csp onMedium;
  EXPECT_NE(ZEX_OK, onMedium.load(medium, "0000"));
  ASSERT_EQ(ZEX_OK, onMedium.load(medium, zextest::kUserPin));
  ASSERT_NE(nullptr, onMedium.getSelfCrt());
  const std::string data = "на носії";
  TZeXSign signature;
  ASSERT_EQ(ZEX_OK, onMedium.sign_data(data.data(), data.size(), signature));
  EXPECT_EQ(ZEX_OK, onMedium.verify_data(data.data(), data.size(), signature, onMedium.getSelfCrt()));

  // A change through the service object lands on the medium.
  TCIdentifier agreement;
  ASSERT_EQ(ZEX_OK, onMedium.generateNewEncodeKeys(&agreement, nullptr));
  TZeX509Csp again;
  ASSERT_EQ(ZEX_OK, again.load(medium, zextest::kUserPin));
  // (Without a request or certificate yet, a read image keeps it among the previous keys.)
  EXPECT_NE(nullptr, again.ctx()->findPrivateKey(&agreement));
  EXPECT_EQ(ZEX_OK, again.close());
  ZeX_FreeSupportedDevices();
  P11Deinitialize();
}

// Token containers: keys made and kept on a SoftHSM2 token (EC keys, as the
// test token has no national mechanisms).
class CspToken : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }
  void SetUp() override {
    // The module sees the tokens there are when it starts.
    ASSERT_TRUE(store.initToken("svc-owner"));
    ASSERT_TRUE(store.initToken("svc-hsm"));
    ASSERT_TRUE(ZeX_InitSupportedDevices());
  }
  void TearDown() override {
    ZeX_FreeSupportedDevices();
    P11Deinitialize();
  }
  zextest::SoftHsmStore store;
  TempDir dir;
};

int kindOf(TCBaseUserKeysContext* ctx) {
  auto* token = dynamic_cast<TZeXP11KeysContext*>(ctx);
  return token == nullptr ? 0 : token->mediaType() == ZEX_MEDIA_HSM_TOKEN ? 2 : 1;
}

TEST_F(CspToken, SwitchingNamesBetweenKindsReplacesTheContainer) {
  TZeX509Csp csp;
  csp.setContainerName("@:svc-owner");
  TCBaseUserKeysContext* active = csp.ctx();
  EXPECT_EQ(1, kindOf(active));
  csp.setContainerName("@:svc-other");
  EXPECT_EQ(active, csp.ctx());
  EXPECT_STREQ("@:svc-other", csp.getContainerName().c_str());
  csp.setContainerName("$:svc-hsm");
  EXPECT_NE(active, csp.ctx());
  EXPECT_EQ(2, kindOf(csp.ctx()));
  csp.setContainerName((dir / "file.p12").c_str());
  EXPECT_EQ(0, kindOf(csp.ctx()));
  TCBaseUserKeysContext* file = csp.ctx();
  csp.setContainerName("#:svc-owner");
  EXPECT_EQ(file, csp.ctx());
}

TEST_F(CspToken, MainRoadOnATokenContainer) {
  // A file container with a software EC key and its self-issued certificate,
  // made through the service object.
  TZeX509Csp csp;
  TZeX509GenParams p256;
  p256.setECDSANamedCurve(NID_X9_62_prime256v1);
  TCIdentifier id;
  ASSERT_EQ(ZEX_OK, csp.generateNewSignKeys(&id, &p256));
  auto cert = certFor({"Власник токена", false, "critical,digitalSignature", 7}, csp.ctx()->newSignKey()->get(false), id);
  const time_t now = std::time(nullptr);
  ASSERT_TRUE(zexSucceeded(cert->mkSelfIssued(&csp, static_cast<long>(now - kDay), static_cast<long>(now + 300 * kDay))));
  ASSERT_NE(nullptr, csp.getSelfCrt());

  // Saved onto the token: the container is the token's from now on.
  EXPECT_NE(ZEX_OK, csp.saveAs("@:svc-owner", "0000"));
  EXPECT_EQ(0, kindOf(csp.ctx()));
  ASSERT_EQ(ZEX_OK, csp.saveAs("@:svc-owner", zextest::kUserPin));
  EXPECT_EQ(1, kindOf(csp.ctx()));
  EXPECT_TRUE(csp.signPrivateKey()->isVolatile());
  // A token container is not written to a file.
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, csp.saveAs((dir / "out.p12").c_str(), "pass"));
  csp.close();

  TZeX509Csp token;
  ASSERT_EQ(ZEX_OK, token.load("@:svc-owner", zextest::kUserPin));
  EXPECT_EQ(1, kindOf(token.ctx()));
  TZeX509* own = token.getSelfCrt();
  ASSERT_NE(nullptr, own);
  EXPECT_STREQ("Власник токена", own->commonName().c_str());
  const std::string data = "підписано на токені";
  TZeXSign signature;
  ASSERT_EQ(ZEX_OK, token.sign_data(data.data(), data.size(), signature));
  EXPECT_EQ(ZEX_OK, token.verify_data(data.data(), data.size(), signature, own));
  EXPECT_EQ(ZEX_E_VERIFY, token.verify_data(data.data(), data.size() - 2, signature, own));
  uint8_t digest[32] = {7, 7, 7};
  TZeXSign hashSignature;
  ASSERT_EQ(ZEX_OK, token.init_sign(nullptr, false));
  ASSERT_EQ(ZEX_OK, token.sign_hesh(digest, sizeof digest, hashSignature));
  ASSERT_EQ(ZEX_OK, token.init_sign(own->getPubKey(), false));
  EXPECT_EQ(ZEX_OK, token.verify_hesh(digest, sizeof digest, hashSignature));

  // A new key made on the token and its request: the own request.
  TCIdentifier newId;
  ASSERT_EQ(ZEX_OK, token.generateNewSignKeys(&newId, &p256));
  EXPECT_TRUE(token.ctx()->newSignKey()->isVolatile());
  const std::vector<uint8_t> req = requestFor(token.ctx()->zelmarGetEVP_SignKey(true), newId);
  ASSERT_FALSE(req.empty());
  ASSERT_TRUE(token.addRequest(req.data(), static_cast<uint32_t>(req.size()), 3, false));
  uint32_t length = 0;
  ASSERT_EQ(ZEX_OK, token.ZeX_GetX509Object(nullptr, &length, ZEX_OBJ_REQUEST));
  EXPECT_EQ(req.size(), length);

  ASSERT_EQ(ZEX_OK, token.changePassword(zextest::kUserPin, "2468"));
  EXPECT_EQ(ZEX_OK, token.close());
  EXPECT_TRUE(token.empty());

  TZeX509Csp again;
  EXPECT_NE(ZEX_OK, again.load("@:svc-owner", zextest::kUserPin));
  ASSERT_EQ(ZEX_OK, again.load("@:svc-owner", "2468"));
  ASSERT_NE(nullptr, again.getSelfCrt());
  ASSERT_NE(nullptr, again.ctx()->newSignKey());
  EXPECT_EQ(0, again.ctx()->newSignKey()->keyID().compare(newId));
  EXPECT_EQ(1, again.reqCount());
  EXPECT_EQ(ZEX_OK, again.close());
}

// Names of the same kind keep the container object; a load that fails leaves
// it in place, cleared.
TEST_F(CspContainer, NamesOfOneKindKeepTheContainerObject) {
  const std::string a = dir / "a.p12", b = dir / "b.p12";
  writeContainer(a, "pass-a");
  writeContainer(b, "pass-b");
  TZeX509Csp csp;
  EXPECT_EQ(nullptr, csp.ctx());
  ASSERT_EQ(ZEX_OK, csp.load(a.c_str(), "pass-a"));
  TCBaseUserKeysContext* first = csp.ctx();
  ASSERT_EQ(ZEX_OK, csp.load(b.c_str(), "pass-b"));
  EXPECT_EQ(first, csp.ctx());
  csp.setContainerName("#:any-medium");
  EXPECT_EQ(first, csp.ctx());
  EXPECT_NE(ZEX_OK, csp.load((dir / "missing.p12").c_str(), "pass-b"));
  EXPECT_EQ(first, csp.ctx());
  EXPECT_TRUE(csp.empty());
  EXPECT_EQ(nullptr, csp.getSelfCrt());
}

// ---- issuing for a registration centre ------------------------------------------------------

// The test PKI root's key as a registration centre's container holds it.
std::unique_ptr<TZeX509> testPkiRoot(EVP_PKEY** key) {
  const std::vector<uint8_t> der = readBytes(kSamples + "testpki-root.cer");
  auto cert = std::make_unique<TZeX509>(der.data(), static_cast<int>(der.size()));
  const std::vector<uint8_t> d = readBytes(kSamples + "testpki-root-privkey-le.bin");
  if (cert->getCert() == nullptr || d.size() != 32) return nullptr;
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_get_X509_PUBKEY(cert->getCert()));
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg);
  auto* priv = static_cast<unsigned char*>(OPENSSL_malloc(d.size()));
  std::memcpy(priv, d.data(), d.size());
  PKCS8_PRIV_KEY_INFO* p8 = PKCS8_PRIV_KEY_INFO_new();
  PKCS8_pkey_set0(p8, OBJ_dup(obj), 0, ptype, ASN1_STRING_dup(static_cast<const ASN1_STRING*>(pval)), priv,
                  static_cast<int>(d.size()));
  *key = EVP_PKCS82PKEY(p8);
  PKCS8_PRIV_KEY_INFO_free(p8);
  ERR_clear_error();
  return *key != nullptr ? std::move(cert) : nullptr;
}

// A registration centre holds the test PKI root's key. The root's own
// certificate has expired and carries its key-usage bits where OpenSSL does
// not read them, so the centre works with a certificate of the same key and
// subject made again now with ordinary key-usage bits (self-issued through
// the service object, which stores it in the container).
TEST_F(CspContainer, ARegistrationCentreIssuesWithTheTestPkiRoot) {
  const std::string rcPath = dir / "rc.p12";
  EVP_PKEY* key = nullptr;
  auto original = testPkiRoot(&key);
  ASSERT_TRUE(original) << "test PKI root key";
  {
    TZeX509Csp maker;
    auto* ctx = maker.container();
    auto* k = new TCPrivateEVPKey(key, false);
    k->setKeyID(TCIdentifier(original->getSubjectKeyIdRef()));
    k->setFlags(ZEX_KF_SIGN);
    ctx->ctx_ActKeysList()->insert(k);
    ctx->loaded();
    auto renewed = certFor({"", true, "critical,keyCertSign,cRLSign", 1}, X509_get0_pubkey(original->getCert()),
                           k->keyID(), X509_get_subject_name(original->getCert()));
    const time_t now = std::time(nullptr);
    ASSERT_EQ(ZEX_OK, renewed->mkSelfIssued(&maker, static_cast<long>(now - kDay), static_cast<long>(now + 900 * kDay)));
    ASSERT_EQ(ZEX_OK, maker.saveAs(rcPath.c_str(), "rc-pass"));
  }
  TZeX509Csp rc;
  ASSERT_EQ(ZEX_OK, rc.load(rcPath.c_str(), "rc-pass"));
  TZeX509* rootCert = rc.getSelfCrt();
  ASSERT_NE(nullptr, rootCert);
  EXPECT_EQ(&rc, rootCert->getCSP());
  EXPECT_EQ(0, std::strcmp(original->getKeyIDStr().c_str(), rootCert->getKeyIDStr().c_str()));

  // The subject's key is made by a second container.
  TZeX509GenParams params;
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  TZeX509Csp user;
  TCIdentifier userId;
  EXPECT_EQ(ZEX_E_MISSING_PARAM, user.generateNewSignKeys(&userId, nullptr));
  ASSERT_EQ(ZEX_OK, user.generateNewSignKeys(&userId, &params));
  EVP_PKEY* userKey = user.ctx()->newSignKey()->get(false);
  // Its PKCS#10 request is kept in that container and read back from there.
  EXPECT_EQ(nullptr, user.getSelfReq());
  const std::vector<uint8_t> reqDer = requestFor(userKey, userId);
  ASSERT_TRUE(user.addRequest(reqDer.data(), static_cast<uint32_t>(reqDer.size()), 3, false));
  TZeX509Req* request = user.getSelfReq();
  ASSERT_NE(nullptr, request);
  EXPECT_EQ(ZEX_OK, request->verify(nullptr));

  struct Case {
    const char* name;
    time_t notBefore;
    bool adjusted;
  };
  const time_t now = std::time(nullptr);
  const time_t midnight = now - now % kDay;
  for (const Case& c : {Case{"another day", midnight + 2 * kDay, false}, Case{"start of today", midnight, true}}) {
    SCOPED_TRACE(c.name);
    auto cert = std::make_unique<TZeX509>();
    TZeXMKCertPars pars(c.notBefore, now + 200 * kDay);
    const time_t before = std::time(nullptr);
    ASSERT_EQ(ZEX_OK, rc.produceCertificate(request, cert.get(), &pars));
    EXPECT_STREQ("Запит", cert->commonName().c_str());
    EXPECT_EQ(0, TCIdentifier(cert->getSubjectKeyIdRef()).compare(userId));
    if (c.adjusted) {
      EXPECT_GE(cert->getNotBefore_time(), before);
      EXPECT_LE(cert->getNotBefore_time(), std::time(nullptr));
    } else {
      EXPECT_EQ(c.notBefore, cert->getNotBefore_time());
    }
    // The signature is the test PKI root key's: the original root vouches for it too.
    EXPECT_EQ(ZEX_OK, cert->x509verify(rootCert));
    EXPECT_EQ(ZEX_OK, cert->x509verify(original.get()));
    EXPECT_NE(ZEX_OK, cert->verify(userKey));
    if (!c.adjusted) continue;
    // Stock openssl agrees.
    const std::string rootPem = dir / "root.pem", certPem = dir / "user.pem";
    ASSERT_TRUE(rootCert->write(rootPem.c_str(), true));
    ASSERT_TRUE(cert->write(certPem.c_str(), true));
    std::string out;
    EXPECT_EQ(0, runOpenSSL(dir.path(), "verify -CAfile '" + rootPem + "' '" + certPem + "'", out)) << out;
    EXPECT_NE(std::string::npos, out.find(": OK")) << out;
    // Its certificate puts the user's new key into service.
    ASSERT_TRUE(user.addCertificate(cert.get(), false));
    ASSERT_NE(nullptr, user.signPrivateKey());
    EXPECT_EQ(0, user.signPrivateKey()->keyID().compare(userId));
  }
  TZeXMKCertPars none;
  EXPECT_EQ(ZEX_E_MISSING_PARAM, rc.produceCertificate(static_cast<TZeX509*>(nullptr), &none));
  TZeX509 unused;
  EXPECT_EQ(ZEX_E_MISSING_PARAM, rc.produceCertificate(static_cast<TZeX509Req*>(nullptr), &unused, &none));
  TZeX509Csp emptyCentre;
  auto orphan = newCert({"Нікому", false, "critical,digitalSignature", 78}, userKey);
  EXPECT_EQ(ZEX_E_NO_KEY, emptyCentre.produceCertificate(orphan.get(), &none));
}

// A centre's own root made through the service object: its self-issued
// certificate is signed with the container's new key and stored there, the
// key goes into service, and CRLs are issued with it.
TEST_F(CspContainer, ASelfIssuedRootIsStoredInTheContainerAndIssuesCrls) {
  const std::string path = dir / "centre.p12";
  TZeX509Csp centre;
  centre.container()->cpy_dp("centre-pass");
  TZeX509GenParams params;
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  TCIdentifier id;
  ASSERT_EQ(ZEX_OK, centre.generateNewSignKeys(&id, &params));
  ASSERT_EQ(ZEX_OK, centre.saveAs(path.c_str(), "centre-pass"));
  auto cert = certFor({"Центр", true, "critical,keyCertSign,cRLSign", 5}, centre.ctx()->newSignKey()->get(false), id);
  const time_t now = std::time(nullptr);
  // Storing it put the key into service, which the answer tells.
  EXPECT_EQ(ZEX_I_NEW_KEYS_ACTIVATED,
            cert->mkSelfIssued(&centre, static_cast<long>(now - kDay), static_cast<long>(now + 365 * kDay)));
  ASSERT_NE(nullptr, centre.getSelfCrt());
  EXPECT_EQ(0, centre.signPrivateKey()->keyID().compare(id));
  EXPECT_EQ(nullptr, centre.ctx()->newSignKey());
  EXPECT_EQ(ZEX_OK, centre.getSelfCrt()->x509verify(centre.getSelfCrt()));

  TZeXCrl crl;
  ASSERT_EQ(ZEX_OK, centre.issueCrl(&crl, 0, -1));
  EXPECT_EQ(ZEX_OK, crl.x509verify(centre.getSelfCrt()));

  // What was stored reached the file.
  TZeX509Csp reread;
  ASSERT_EQ(ZEX_OK, reread.load(path.c_str(), "centre-pass"));
  ASSERT_NE(nullptr, reread.getSelfCrt());
  EXPECT_STREQ("Центр", reread.getSelfCrt()->commonName().c_str());
  EXPECT_NE(nullptr, reread.getRootCACrt());
}

// ---- the planned key change ---------------------------------------------------------------

TEST_F(CspContainer, KeyChangeRoad) {
  const std::string path = dir / "change.p12";
  // The signature certificate ends in 10 days; the key-agreement one in 300.
  writeContainer(path, "kc-pass", -1, 10, true);
  TZeX509Csp csp;
  ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "kc-pass"));
  {
    // An expired certificate of a key long gone.
    TCIdentifier oldId;
    auto oldKey = std::make_unique<TCPrivateEVPKey>(makeKey(KeyKind::Dstu), false);
    ASSERT_TRUE(oldKey->initID());
    auto expired = issueFor(*root, oldKey->get(false), oldKey->keyID(), "Старий", "critical,digitalSignature", -30,
                            -5, 9);
    ASSERT_TRUE(expired);
    ASSERT_TRUE(csp.addCertificate(expired.get(), false));
  }

  TZeNDefKeysChkInfo info;
  EXPECT_EQ(ZEX_W_KEYS_EXPIRE_SOON, csp.ZeX_NeedChangeDefaultKeys(30, &info));
  EXPECT_EQ(ZEX_KK_SIGN, info.kinds);
  EXPECT_EQ(ZEX_W_KEYS_EXPIRE_SOON, info.signStatus);
  EXPECT_EQ(static_cast<uint32_t>(csp.getSelfCrt()->getNotAfter_time()), info.signEnd);
  EXPECT_EQ(0u, info.kaStatus);
  EXPECT_EQ(ZEX_OK, csp.ZeX_NeedChangeDefaultKeys(5, &info));
  EXPECT_EQ(0u, info.kinds);

  // New keys of both kinds, DSTU 4145 like the keys they replace.
  TCIdentifier newSign, newAgree, again;
  ASSERT_EQ(ZEX_OK, csp.generateNewSignKeys(&newSign, nullptr));
  EXPECT_TRUE(csp.ctx()->newSignKey()->isDSTU4145Family());
  EXPECT_EQ(ZEX_E_NEXT_KEY_EXISTS, csp.generateNewSignKeys(nullptr, nullptr));
  ASSERT_EQ(ZEX_OK, csp.generateNewEncodeKeys(&newAgree, nullptr));
  EXPECT_TRUE(csp.ctx()->newAgreementKey()->isDSTU4145Family());
  // A new key-agreement key that exists already is the answer again.
  ASSERT_EQ(ZEX_OK, csp.generateNewEncodeKeys(&again, nullptr));
  EXPECT_EQ(0, again.compare(newAgree));
  TCIdentifier def;
  ASSERT_TRUE(csp.getContainersDefKeyID(&def, true));
  EXPECT_EQ(0, def.compare(newSign));
  // Once a new signature key exists the check has nothing to report.
  EXPECT_EQ(ZEX_OK, csp.ZeX_NeedChangeDefaultKeys(30, &info));

  uint8_t record[256] = {};
  EXPECT_EQ(ZEX_E_NO_KEY, csp.ZeX_NeedSearchNewKeysCertificate(record));
  EXPECT_EQ(0, TCIdentifier(record + 1, record[0]).compare(newSign));

  // Certificates for the new keys: the signature one from the day after
  // tomorrow, the key-agreement one from yesterday. They go straight into the
  // list, so that only the service object puts keys into service.
  // The certificates here start when they are issued: the new ones must start at a
  // later second than the ones they replace, or the keys would tie for current.
  for (const time_t issued = std::time(nullptr); std::time(nullptr) == issued;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto signCert = issueFor(*root, csp.ctx()->newSignKey()->get(false), newSign, "Підписувач",
                           "critical,digitalSignature,nonRepudiation", 2, 400, 10);
  auto agreeCert = issueFor(*root, csp.ctx()->newAgreementKey()->get(false), newAgree, "Підписувач",
                            "critical,keyAgreement", -1, 400, 11);
  ASSERT_TRUE(signCert && agreeCert);
  csp.ctx()->ctx_CertificatesList()->addCertificate(signCert.get(), false);
  csp.ctx()->ctx_CertificatesList()->addCertificate(agreeCert.get(), false);
  EXPECT_EQ(ZEX_OK, csp.ZeX_NeedSearchNewKeysCertificate(record));
  EXPECT_TRUE(csp.needActivateKey(csp.ctx()->newAgreementKey()));
  EXPECT_FALSE(csp.needActivateKey(csp.ctx()->newSignKey()));

  {
    LogCapture log;
    EXPECT_EQ(ZEX_I_NEW_KEYS_ACTIVATED, csp.ZeX_ActivateDefaultNewKeys(false));
    EXPECT_TRUE(log.has(ZEX_I_NEW_KEYS_ACTIVATED, "ключи связи владельца \"Підписувач\""));
  }
  EXPECT_EQ(0, csp.ctx()->agreementKey()->keyID().compare(newAgree));
  EXPECT_EQ(nullptr, csp.ctx()->newAgreementKey());
  EXPECT_EQ(0, csp.ctx()->newSignKey()->keyID().compare(newSign));
  EXPECT_EQ(0, csp.signPrivateKey()->keyID().compare(signId));
  EXPECT_EQ(ZEX_OK, csp.ZeX_ActivateDefaultNewKeys(false));  // nothing more is due

  ASSERT_EQ(1, csp.ctx()->ctx_PrevEncodeKeysList()->count());
  EXPECT_EQ(0, csp.ctx()->ctx_PrevEncodeKeysList()->at(0)->getID()->compare(agreeId));
  // The change reached the file.
  {
    TZeX509Csp reread;
    ASSERT_EQ(ZEX_OK, reread.load(path.c_str(), "kc-pass"));
    EXPECT_EQ(0, reread.ctx()->agreementKey()->keyID().compare(newAgree));
  }

  // Sweeping takes the previous key (with its certificate) and the expired certificate.
  const int certsBefore = csp.ctx()->ctx_CertificatesList()->count();
  EXPECT_EQ(2, csp.sweep());
  EXPECT_EQ(0, csp.ctx()->ctx_PrevEncodeKeysList()->count());
  EXPECT_EQ(certsBefore - 2, csp.ctx()->ctx_CertificatesList()->count());
  EXPECT_EQ(0, csp.sweep());
  TZeX509Csp swept;
  ASSERT_EQ(ZEX_OK, swept.load(path.c_str(), "kc-pass"));
  EXPECT_EQ(0, swept.ctx()->ctx_PrevEncodeKeysList()->count());
  EXPECT_EQ(certsBefore - 2, swept.ctx()->ctx_CertificatesList()->count());
}

// A key change that cannot be saved is taken back whole: the keys stay where
// they were, in memory and in the file. Either way in: activation asked for,
// or the certificate of the new key stored (which activates it).
TEST_F(CspContainer, AFailedKeyChangeLeavesTheContainerAsItWas) {
  const std::string path = dir / "keep.p12";
  writeContainer(path, "keep-pass", -1, 300, true);
  for (const bool byCertificate : {false, true}) {
    SCOPED_TRACE(byCertificate ? "certificate stored" : "activation asked for");
    TZeX509Csp csp;
    ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "keep-pass"));
    TCIdentifier newAgree;
    ASSERT_EQ(ZEX_OK, csp.generateNewEncodeKeys(&newAgree, nullptr));
    auto cert = issueFor(*root, csp.ctx()->newAgreementKey()->get(false), newAgree, "Підписувач",
                         "critical,keyAgreement", -1, 400, 12);
    ASSERT_TRUE(cert);
    if (!byCertificate) csp.ctx()->ctx_CertificatesList()->addCertificate(cert.get(), false);
    const int certsBefore = csp.ctx()->ctx_CertificatesList()->count();
    const std::vector<uint8_t> before = readBytes(path);

    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    tiny.rlim_cur = 16;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &tiny));
    const ZEXSTATUS st = byCertificate ? (csp.addCertificate(cert.get(), false) ? ZEX_OK : ZEX_E_WRITE)
                                       : csp.ZeX_ActivateDefaultNewKeys(true);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);

    EXPECT_TRUE(zexFailed(st)) << std::hex << st;
    ASSERT_NE(nullptr, csp.ctx()->agreementKey());
    EXPECT_EQ(0, csp.ctx()->agreementKey()->keyID().compare(agreeId));
    ASSERT_NE(nullptr, csp.ctx()->newAgreementKey());
    EXPECT_EQ(0, csp.ctx()->newAgreementKey()->keyID().compare(newAgree));
    EXPECT_EQ(0, csp.signPrivateKey()->keyID().compare(signId));
    EXPECT_EQ(certsBefore, csp.ctx()->ctx_CertificatesList()->count());
    EXPECT_STREQ(path.c_str(), csp.getContainerName().c_str());
    EXPECT_EQ(before, readBytes(path));
    // Given room again, the same change goes through.
    if (byCertificate) {
      EXPECT_TRUE(csp.addCertificate(cert.get(), false));
    } else {
      EXPECT_EQ(ZEX_I_NEW_KEYS_ACTIVATED, csp.ZeX_ActivateDefaultNewKeys(true));
    }
    ASSERT_NE(nullptr, csp.ctx()->agreementKey());
    EXPECT_EQ(0, csp.ctx()->agreementKey()->keyID().compare(newAgree));
    // Back to the container as written for the next way in.
    csp.close();
    writeContainer(path, "keep-pass", -1, 300, true);
  }
}

// ---- signed requests of the key change --------------------------------------------------

namespace {

std::vector<uint8_t> derOf(TZeX509Base& object) {
  int n = 0;
  unsigned char* p = object.i2d(&n);
  std::vector<uint8_t> v(p, p + (p != nullptr && n > 0 ? n : 0));
  OPENSSL_free(p);
  return v;
}

// Key-usage bits of a request, bit b (0 digitalSignature ... 4 keyAgreement) as 1 << b.
unsigned kuBits(X509_REQ* req) {
  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
  auto* bits = static_cast<ASN1_BIT_STRING*>(X509V3_get_d2i(exts, NID_key_usage, nullptr, nullptr));
  unsigned v = 0;
  for (int b = 0; bits != nullptr && b < 9; ++b)
    if (ASN1_BIT_STRING_get_bit(bits, b)) v |= 1u << b;
  ASN1_BIT_STRING_free(bits);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  return v;
}

bool sameKeyId(TCASN1OctetString id, const TCIdentifier& key) {
  return !id.empty() && TCIdentifier(id.get(false)).compare(key) == 0;
}

}  // namespace

// The planned change through the service object: both new keys, a signed
// request for each that verifies with the own certificate (and its PKCS#10
// form with stock openssl), both forms handed out, and the key-agreement key
// put into service once its certificate comes.
TEST_F(CspContainer, ChangingKeysMakesSignedRequestsThatVerify) {
  const std::string path = dir / "signed.p12";
  writeContainer(path, "sr-pass", -1, 10, true);
  TZeX509Csp csp;
  ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "sr-pass"));
  TZeNDefKeysChkInfo info;
  ASSERT_EQ(ZEX_W_KEYS_EXPIRE_SOON, csp.ZeX_NeedChangeDefaultKeys(30, &info));
  ASSERT_EQ(ZEX_KK_SIGN, info.kinds);

  std::vector<uint8_t> signReq(ZEX_REQUEST_BUFFER), kaReq(ZEX_REQUEST_BUFFER);
  uint32_t signLength = ZEX_REQUEST_BUFFER, kaLength = ZEX_REQUEST_BUFFER;
  ASSERT_EQ(ZEX_OK, csp.ZeX_ChangeDefaultKeysEx(info.kinds | ZEX_KK_KEY_AGREEMENT, signReq.data(), &signLength,
                                                kaReq.data(), &kaLength));
  signReq.resize(signLength);
  kaReq.resize(kaLength);
  TCPrivateEVPKey* newSign = csp.ctx()->newSignKey();
  TCPrivateEVPKey* newAgree = csp.ctx()->newAgreementKey();
  ASSERT_TRUE(newSign != nullptr && newAgree != nullptr);
  EXPECT_TRUE(newSign->isDSTU4145Family());
  EXPECT_TRUE(newAgree->isDSTU4145Family());
  EXPECT_EQ(2, csp.reqCount());
  TZeX509* own = csp.getSelfCrt();
  ASSERT_NE(nullptr, own);

  struct Case {
    const char* what;
    const std::vector<uint8_t>& der;
    TCIdentifier key;
    unsigned keyUsage;
    int plainKind, signedKind;
  };
  const Case cases[] = {
      {"signature", signReq, newSign->keyID(), 0x3, ZEX_OBJ_REQUEST, ZEX_OBJ_SIGNED_REQUEST},
      {"key agreement", kaReq, newAgree->keyID(), 0x10, ZEX_OBJ_KA_REQUEST, ZEX_OBJ_KA_SIGNED_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TZeXSignedReq signedReq;
    ASSERT_NE(nullptr, signedReq.d2i(c.der.data(), static_cast<long>(c.der.size())));
    // Signed by the own (still current) signature key, for the new key, in the owner's name.
    ASSERT_EQ(1, signedReq.numOfSign());
    EXPECT_TRUE(sameKeyId(signedReq.getSignerKeyID(0), signId));
    EXPECT_TRUE(sameKeyId(signedReq.getKeyID(), c.key));
    EXPECT_EQ(0, X509_NAME_cmp(signedReq.getSubjectName(), own->getSubjectName()));
    EXPECT_EQ(c.keyUsage, kuBits(signedReq.get()));
    EXPECT_EQ(ZEX_OK, signedReq.getReq().verify(nullptr));
    EXPECT_EQ(ZEX_OK, signedReq.x509verify(own));
    EXPECT_EQ(ZEX_OK, csp.verifyOSSL_P7(signedReq.get(false), nullptr));
    EXPECT_EQ(ZEX_OK, csp.verifyOSSL_P7(signedReq.get(false), own->getCert()));
    EXPECT_EQ(ZEX_E_MISSING_PARAM, csp.verifyOSSL_P7(signedReq.get(false), root->cert->getCert()));

    // The request it carries verifies with stock openssl too.
    const std::vector<uint8_t> plain = derOf(signedReq.getReq());
    const std::string file = dir / "request.der";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), plain.size());
    std::string text;
    EXPECT_EQ(0, runOpenSSL(dir.path(), "req -verify -noout -inform DER -in '" + file + "'", text)) << text;
    EXPECT_NE(std::string::npos, text.find("verify OK")) << text;

    // The container hands out the signed form as made and the request it carries.
    std::vector<uint8_t> out(ZEX_REQUEST_BUFFER);
    uint32_t length = static_cast<uint32_t>(out.size());
    ASSERT_EQ(ZEX_OK, csp.ZeX_GetX509Object(out.data(), &length, c.signedKind));
    EXPECT_EQ(c.der, std::vector<uint8_t>(out.begin(), out.begin() + length));
    length = static_cast<uint32_t>(out.size());
    ASSERT_EQ(ZEX_OK, csp.ZeX_GetX509Object(out.data(), &length, c.plainKind));
    EXPECT_EQ(plain, std::vector<uint8_t>(out.begin(), out.begin() + length));
  }
  // The own request comes as the container keeps it: the new signature key's
  // signed request in a request context, with the time it was made.
  {
    uint32_t length = 0;
    ASSERT_EQ(ZEX_OK, csp.ZeX_GetDefKeysRequest(nullptr, &length, 0)) << "a size query";
    std::vector<uint8_t> out(length);
    ASSERT_EQ(ZEX_OK, csp.ZeX_GetDefKeysRequest(out.data(), &length, 0x7));
    ASSERT_EQ(out.size(), length);
    const TCX509ObjBuffer* stored = csp.ctx()->getSelfReqBuff();
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(std::vector<uint8_t>(stored->buffPtr(), stored->buffPtr() + stored->getSize()), out);
    EXPECT_NE(signReq, out);
    TZeX509ReqCtx context;
    ASSERT_NE(nullptr, context.d2i(out.data(), static_cast<long>(out.size())));
    EXPECT_EQ(1, context.getType());
    unsigned n = static_cast<unsigned>(signReq.size());
    std::vector<uint8_t> carried(n);
    ASSERT_EQ(ZEX_OK, context.getP7ReqData(carried.data(), &n));
    EXPECT_EQ(signReq, carried);
    EXPECT_LE(std::abs(std::time(nullptr) - context.getGenTime()), 3600);
    // A buffer one byte short gets the size it needs.
    uint32_t small = length - 1;
    EXPECT_EQ(ZEX_E_BUFFER_TOO_SMALL, csp.ZeX_GetDefKeysRequest(out.data(), &small, 0));
    EXPECT_EQ(length, small);
  }

  // The file has both new keys with their requests.
  {
    TZeX509Csp reread;
    ASSERT_EQ(ZEX_OK, reread.load(path.c_str(), "sr-pass"));
    ASSERT_NE(nullptr, reread.ctx()->newSignKey());
    EXPECT_EQ(0, reread.ctx()->newSignKey()->keyID().compare(newSign->keyID()));
    ASSERT_NE(nullptr, reread.ctx()->newAgreementKey());
    EXPECT_EQ(0, reread.ctx()->newAgreementKey()->keyID().compare(newAgree->keyID()));
    EXPECT_EQ(2, reread.reqCount());
  }

  // Certificates come: the key-agreement one valid from yesterday goes into
  // service at once, the signature one from the day after tomorrow waits.
  const TCIdentifier signKeyId = newSign->keyID(), agreeKeyId = newAgree->keyID();
  auto signCert = issueFor(*root, newSign->get(false), signKeyId, "Підписувач",
                           "critical,digitalSignature,nonRepudiation", 2, 400, 20);
  auto agreeCert = issueFor(*root, newAgree->get(false), agreeKeyId, "Підписувач", "critical,keyAgreement", -1,
                            400, 21);
  ASSERT_TRUE(signCert && agreeCert);
  {
    LogCapture log;
    ASSERT_TRUE(csp.addCertificate(signCert.get(), false));
    ASSERT_TRUE(csp.addCertificate(agreeCert.get(), false));
    EXPECT_TRUE(log.has(ZEX_I_NEW_KEYS_ACTIVATED, "ключи связи владельца \"Підписувач\""));
  }
  ASSERT_NE(nullptr, csp.ctx()->agreementKey());
  EXPECT_EQ(0, csp.ctx()->agreementKey()->keyID().compare(agreeKeyId));
  EXPECT_EQ(nullptr, csp.ctx()->newAgreementKey());
  ASSERT_NE(nullptr, csp.ctx()->newSignKey());
  EXPECT_EQ(0, csp.ctx()->newSignKey()->keyID().compare(signKeyId));
  EXPECT_EQ(0, csp.signPrivateKey()->keyID().compare(signId));
  // The certificates took the place of the requests.
  EXPECT_EQ(0, csp.reqCount());
}

// Who signs the request and which certificates travel with it.
TEST_F(CspContainer, SignedRequestCarriesTheSignerOrItsChainAsAsked) {
  const std::string path = dir / "flags.p12";
  writeContainer(path, "fl-pass", -1, 300, true);
  TZeX509Csp csp;
  ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "fl-pass"));
  TZeX509* own = csp.getSelfCrt();
  ASSERT_NE(nullptr, own);
  TCX509ObjBuffer* agreementBuffer = csp.ctx()->findEncodeCertBuff(false);
  ASSERT_NE(nullptr, agreementBuffer);
  TZeX509* agreement = agreementBuffer->asX509();
  TCPrivateEVPKey key(makeKey(KeyKind::Dstu), false);
  ASSERT_TRUE(key.initID());
  TZeX509Req request;
  ASSERT_EQ(ZEX_OK, request.create(&key, TZeX509Name(own->getSubjectName()), nullptr));

  struct Case {
    uint32_t flags;
    const TCIdentifier& signer;
    std::vector<TZeX509*> certificates;
  };
  const Case cases[] = {
      {0, signId, {}},
      {1, signId, {own}},
      {2, signId, {own, root->cert.get()}},
      {4, agreeId, {}},
      {5, agreeId, {agreement}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    std::vector<uint8_t> out(ZEX_REQUEST_BUFFER);
    uint32_t length = static_cast<uint32_t>(out.size());
    ASSERT_EQ(ZEX_OK, csp.makeSignedRequest(&request, out.data(), &length, c.flags));
    TZeXSignedReq signedReq;
    ASSERT_NE(nullptr, signedReq.d2i(out.data(), length));
    ASSERT_EQ(1, signedReq.numOfSign());
    EXPECT_TRUE(sameKeyId(signedReq.getSignerKeyID(0), c.signer));
    ASSERT_EQ(static_cast<int>(c.certificates.size()), std::max(0, signedReq.numCert()));
    for (size_t i = 0; i < c.certificates.size(); ++i) {
      std::unique_ptr<TZeX509> carried(signedReq.getCert(static_cast<int>(i)));
      EXPECT_EQ(0, X509_cmp(carried->getCert(), c.certificates[i]->getCert())) << i;
    }
    EXPECT_EQ(ZEX_OK, csp.verifyOSSL_P7(signedReq.get(false), nullptr));
  }

  // Room: none asked for does nothing; too little gets the size needed.
  EXPECT_EQ(ZEX_OK, csp.makeSignedRequest(&request, nullptr, nullptr, 0));
  uint8_t small[16];
  uint32_t length = sizeof small;
  EXPECT_EQ(ZEX_E_BUFFER_TOO_SMALL, csp.makeSignedRequest(&request, small, &length, 0));
  EXPECT_GT(length, sizeof small);
  std::vector<uint8_t> exact(length);
  EXPECT_EQ(ZEX_OK, csp.makeSignedRequest(&request, exact.data(), &length, 0));

  // Nobody to sign with: an empty service object.
  TZeX509Csp empty;
  length = static_cast<uint32_t>(exact.size());
  EXPECT_EQ(ZEX_E_MISSING_PARAM, empty.makeSignedRequest(&request, exact.data(), &length, 0));

  // A PKCS#7 signature of the container carries its certificate with the
  // issuers from the container when the chain is asked for, once each.
  const std::string data = "документ";
  const unsigned withCerts = ZEX_P7_DEF_SIGN_MODE & ~static_cast<unsigned>(PKCS7_NOCERTS);
  struct Mode {
    unsigned flags;
    std::vector<TZeX509*> certificates;
  };
  const Mode modes[] = {
      {withCerts, {own}},
      {withCerts & ~static_cast<unsigned>(PKCS7_NOCHAIN), {own, root->cert.get()}},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.flags);
    TZeXPkcs7 p7;
    ASSERT_EQ(ZEX_OK, p7.signData(&csp, data.data(), static_cast<int>(data.size()), m.flags));
    ASSERT_EQ(static_cast<int>(m.certificates.size()), p7.numCert());
    for (size_t i = 0; i < m.certificates.size(); ++i) {
      std::unique_ptr<TZeX509> carried(p7.getCert(static_cast<int>(i)));
      EXPECT_EQ(0, X509_cmp(carried->getCert(), m.certificates[i]->getCert())) << i;
    }
    EXPECT_EQ(ZEX_OK, p7.x509verify(own));
  }
}

// A key change that cannot finish takes back what it made: no new key, no
// request, the file as it was. Then the change restricted to existing keys.
TEST_F(CspContainer, AKeyChangeThatCannotFinishLeavesTheContainerAsItWas) {
  const std::string path = dir / "undo.p12";
  writeContainer(path, "undo-pass", -1, 300, true);
  const std::vector<uint8_t> before = readBytes(path);
  struct Case {
    const char* what;
    uint32_t signRoom, kaRoom;
    bool fullDisk;
    ZEXSTATUS expected;
  };
  const Case cases[] = {
      {"signature request does not fit", 16, ZEX_REQUEST_BUFFER, false, ZEX_E_BUFFER_TOO_SMALL},
      {"key-agreement request does not fit", ZEX_REQUEST_BUFFER, 16, false, ZEX_E_BUFFER_TOO_SMALL},
      {"the container cannot be saved", ZEX_REQUEST_BUFFER, ZEX_REQUEST_BUFFER, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TZeX509Csp csp;
    ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "undo-pass"));
    std::vector<uint8_t> signOut(c.signRoom), kaOut(c.kaRoom);
    uint32_t signLength = c.signRoom, kaLength = c.kaRoom;
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    if (c.fullDisk) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit tiny = old;
      tiny.rlim_cur = 16;
      ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &tiny));
    }
    const ZEXSTATUS st = csp.ZeX_ChangeDefaultKeysEx(ZEX_KK_SIGN | ZEX_KK_KEY_AGREEMENT, signOut.data(),
                                                     &signLength, kaOut.data(), &kaLength);
    if (c.fullDisk) {
      setrlimit(RLIMIT_FSIZE, &old);
      signal(SIGXFSZ, SIG_DFL);
      EXPECT_TRUE(zexFailed(st)) << std::hex << st;
    } else {
      EXPECT_EQ(c.expected, st) << std::hex << st;
      // The room that would have been needed.
      EXPECT_GT(c.signRoom == 16 ? signLength : kaLength, 16u);
    }
    EXPECT_EQ(nullptr, csp.ctx()->newSignKey());
    EXPECT_EQ(nullptr, csp.ctx()->newAgreementKey());
    EXPECT_EQ(0, csp.ctx()->ctx_NewKeysList()->count());
    EXPECT_EQ(0, csp.reqCount());
    EXPECT_EQ(0, csp.signPrivateKey()->keyID().compare(signId));
    EXPECT_FALSE(csp.ctx()->modified());
    EXPECT_EQ(0, csp.ctx()->updateCounter());
    EXPECT_EQ(before, readBytes(path));
  }

  // Without a current key-agreement key, 0x8000 keeps the change to the
  // signature key; without buffers the requests go into local ones.
  const std::string signOnly = dir / "sign-only.p12";
  writeContainer(signOnly, "so-pass", -1, 300, false);
  TZeX509Csp csp;
  ASSERT_EQ(ZEX_OK, csp.load(signOnly.c_str(), "so-pass"));
  uint32_t signLength = 0, kaLength = 77;
  ASSERT_EQ(ZEX_OK, csp.ZeX_ChangeDefaultKeysEx(ZEX_KK_SIGN | ZEX_KK_KEY_AGREEMENT | ZEX_KK_EXISTING_ONLY, nullptr,
                                                &signLength, nullptr, &kaLength));
  EXPECT_GT(signLength, 0u);
  EXPECT_EQ(0u, kaLength);
  EXPECT_NE(nullptr, csp.ctx()->newSignKey());
  EXPECT_EQ(nullptr, csp.ctx()->newAgreementKey());
  EXPECT_EQ(1, csp.reqCount());
  // Nothing asked for: nothing made.
  EXPECT_EQ(ZEX_E_MISSING_PARAM, csp.ZeX_ChangeDefaultKeysEx(ZEX_KK_EXISTING_ONLY, nullptr, nullptr, nullptr,
                                                             nullptr));
  TZeX509Csp empty;
  EXPECT_EQ(ZEX_E_NO_DATA, empty.ZeX_ChangeDefaultKeysEx(ZEX_KK_SIGN, nullptr, nullptr, nullptr, nullptr));
}

// ---- objects handed out -----------------------------------------------------------------

TEST_F(CspContainer, ObjectsByKindWithSizeQueriesAndShortBuffers) {
  const std::string path = dir / "objects.p12";
  writeContainer(path, "obj-pass");
  TZeX509Csp csp;
  ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "obj-pass"));
  TCIdentifier newId;
  ASSERT_EQ(ZEX_OK, csp.generateNewSignKeys(&newId, nullptr));
  const std::vector<uint8_t> req = requestFor(csp.ctx()->newSignKey()->get(false), newId);
  ASSERT_TRUE(csp.addRequest(req.data(), static_cast<uint32_t>(req.size()), 3, false));

  auto der = [](TZeX509* c) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(c->getCert(), &p);
    std::vector<uint8_t> v(p, p + n);
    OPENSSL_free(p);
    return v;
  };
  struct Case {
    int kind;
    std::vector<uint8_t> expected;  // empty: not in the container
  };
  const Case cases[] = {
      {ZEX_OBJ_REQUEST, req},
      {ZEX_OBJ_SIGNED_REQUEST, {}},
      {ZEX_OBJ_CERTIFICATE, der(csp.getSelfCrt())},
      {ZEX_OBJ_NEW_CERTIFICATE, {}},
      {ZEX_OBJ_ROOT, der(root->cert.get())},
      {ZEX_OBJ_ISSUER, der(root->cert.get())},
  };
  TZeX509Csp empty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    uint32_t length = 0;
    if (c.expected.empty()) {
      EXPECT_EQ(ZEX_E_NO_KEY, csp.ZeX_GetX509Object(nullptr, &length, c.kind));
      continue;
    }
    // A size query: no buffer, no room.
    EXPECT_EQ(ZEX_OK, csp.ZeX_GetX509Object(nullptr, &length, c.kind));
    EXPECT_EQ(c.expected.size(), length);
    // Too little room: the needed length and nothing written past the room.
    std::vector<uint8_t> out(c.expected.size() + 1, 0xEE);
    length = static_cast<uint32_t>(c.expected.size() - 1);
    EXPECT_EQ(ZEX_E_BUFFER_TOO_SMALL, csp.ZeX_GetX509Object(out.data(), &length, c.kind));
    EXPECT_EQ(c.expected.size(), length);
    EXPECT_EQ(std::vector<uint8_t>(out.size(), 0xEE), out);
    length = static_cast<uint32_t>(out.size());
    ASSERT_EQ(ZEX_OK, csp.ZeX_GetX509Object(out.data(), &length, c.kind));
    EXPECT_EQ(c.expected, std::vector<uint8_t>(out.begin(), out.begin() + length));
    // An empty service object has none of them.
    length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(ZEX_E_NO_KEY, empty.ZeX_GetX509Object(out.data(), &length, c.kind));
  }
  uint32_t length = 100;
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, csp.ZeX_GetX509Object(nullptr, &length, 11));
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, csp.ZeX_GetX509Object(nullptr, &length, 0));

  // The own certificate by identifier record, and the root.
  uint8_t record[256];
  record[0] = static_cast<uint8_t>(signId.getSize());
  std::memcpy(record + 1, signId.buffPtr(), signId.getSize());
  std::vector<uint8_t> out(4096);
  length = static_cast<uint32_t>(out.size());
  ASSERT_EQ(ZEX_OK, csp.getStorageCertificate(out.data(), &length, record));
  EXPECT_EQ(der(csp.getSelfCrt()), std::vector<uint8_t>(out.begin(), out.begin() + length));
  length = static_cast<uint32_t>(out.size());
  EXPECT_EQ(ZEX_OK, csp.getDefRootCertificate(out.data(), &length));
  EXPECT_EQ(ZEX_E_CERT_NOT_FOUND, empty.getDefRootCertificate(out.data(), &length));
  // Key-change questions of an empty container.
  EXPECT_EQ(ZEX_E_NO_DATA, empty.ZeX_NeedChangeDefaultKeys(30, nullptr));
  EXPECT_EQ(ZEX_E_NO_DATA, empty.ZeX_ActivateDefaultNewKeys(true));
  EXPECT_EQ(ZEX_E_NO_DATA, empty.ZeX_GetDefKeysRequest(out.data(), &length, 0));
  EXPECT_EQ(ZEX_E_NO_DATA, empty.ZeX_NeedSearchNewKeysCertificate(record));
}

// ---- the list of service objects ---------------------------------------------------------------

TEST_F(CspContainer, TheListFindsByKeyAlgorithmAndFlagsAndKeepsADefault) {
  const std::string dstuPath = dir / "dstu.p12";
  writeContainer(dstuPath, "list-pass");
  TZeX509Csp dstu;
  ASSERT_EQ(ZEX_OK, dstu.load(dstuPath.c_str(), "list-pass"));
  // An ECDSA centre made in memory.
  Holder ec({"EC центр", true, "critical,keyCertSign,cRLSign", 40}, KeyKind::Ecdsa);
  ASSERT_TRUE(ec);
  TZeX509Csp ecCsp;
  {
    auto* ctx = new TCBaseUserKeysContext(true);
    auto* k = new TCPrivateEVPKey(ec.csp.signPrivateKey()->get(false), true);
    k->setKeyID(TCIdentifier(ec.cert->getSubjectKeyIdRef()));
    k->setFlags(ZEX_KF_SIGN);
    ctx->ctx_ActKeysList()->insert(k);
    ctx->loaded();
    ecCsp.setContainer(ctx);
    ASSERT_EQ(ZEX_OK, ec.cert->mkSelfIssued(&ecCsp, static_cast<long>(std::time(nullptr) - kDay),
                                            static_cast<long>(std::time(nullptr) + 300 * kDay)));
  }
  ASSERT_NE(nullptr, ecCsp.getSelfCrt());
  ecCsp.flags() = 0x3;

  TZeX509CspList list;
  EXPECT_EQ(nullptr, list.getDefault());
  TZeX509Csp* a = list.addCsp(&dstu);
  TZeX509Csp* b = list.addCsp(&ecCsp);
  ASSERT_TRUE(a && b);
  EXPECT_NE(&dstu, a);  // the list holds copies
  EXPECT_EQ(a, list.addCsp(&dstu));
  EXPECT_EQ(2, list.count());
  // A copy signs with the same keys.
  EXPECT_EQ(0, a->signPrivateKey()->keyID().compare(signId));
  EXPECT_EQ(0x3u, b->flags());

  EXPECT_EQ(a, list.byKeyIDStr(dstu.keyIDStr().c_str()));
  EXPECT_EQ(b, list.byKeyIDStr(ecCsp.keyIDStr().c_str()));
  EXPECT_EQ(nullptr, list.byKeyIDStr("00"));
  EXPECT_EQ(b, list.byAlgID(ecCsp.algIDStr().c_str()));
  EXPECT_EQ(a, list.byAlgID_nids(NID_dstu4145be, 0, true));  // byte orders count as one
  EXPECT_EQ(b, list.byAlgID_nids(EVP_PKEY_EC, 0, true));
  EXPECT_EQ(nullptr, list.byAlgID_nids(EVP_PKEY_EC, NID_sha1WithRSAEncryption, false));
  EXPECT_EQ(b, list.byAlgID_nidsFlag(EVP_PKEY_EC, 0, 0x1));
  EXPECT_EQ(nullptr, list.byAlgID_nidsFlag(NID_dstu4145le, 0, 0x1));
  // An issuer of another signature algorithm is still found by key alone.
  EXPECT_EQ(b, list.findSutableIssuer(EVP_PKEY_EC, NID_ecdsa_with_SHA512, 0x2));

  // The default: set, then moved to the last object when it goes.
  EXPECT_EQ(a, list.setDefault(&dstu));
  EXPECT_EQ(a, list.getDefault());
  list.freeCsp(a);
  EXPECT_EQ(b, list.getDefault());
  EXPECT_EQ(1, list.count());
  list.deleteCsp(ecCsp.keyIDStr().c_str());
  EXPECT_EQ(0, list.count());
  EXPECT_EQ(nullptr, list.getDefault());
}

}  // namespace
