// Keys and certificates on a SoftHSM2 token: generated and used there, checked
// from a second token object (a second session) and against OpenSSL outside
// the token.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <strings.h>
#include <cctype>
#include <fstream>
#include <memory>
#include <thread>

#include <dlfcn.h>

#define CK_PTR *
#define CK_DECLARE_FUNCTION(returnType, name) returnType name
#define CK_DECLARE_FUNCTION_POINTER(returnType, name) returnType(*name)
#define CK_CALLBACK_FUNCTION(returnType, name) returnType(*name)
#include <p11-kit/pkcs11.h>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "NationalTokenModule.h"
#include "SoftHsmToken.h"
#include "engine_test_env.h"
#include "p11vault/P11Slots.h"
#include "p11vault/p11vault.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXDevToken.h"
#include "zex/dstu_key.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"

namespace {

using zextest::kUserPin;

struct DeviceDeleter {
  void operator()(TZeXBaseDevStorage* d) const { _destroyDevice(d); }
};
using DevicePtr = std::unique_ptr<TZeXBaseDevStorage, DeviceDeleter>;

DevicePtr openToken(const char* label, const char* pin = kUserPin) {
  DevicePtr d(_createDevice(label, ZEX_DEV_ACTIVE));
  EXPECT_EQ(d->open(pin), ZEX_OK);
  return d;
}

std::vector<unsigned char> sha256(const std::string& text) {
  std::vector<unsigned char> d(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return d;
}

// Signs the digest with the key (private half wherever it lives); empty on failure.
std::vector<unsigned char> signDigest(EVP_PKEY* key, const std::vector<unsigned char>& digest) {
  ze::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1)
    return {};
  std::vector<unsigned char> sig(len);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) != 1) return {};
  sig.resize(len);
  return sig;
}

// Verifies with a key decoded afresh from the DER public key: nothing of the token.
bool verifyOutside(EVP_PKEY* key, const std::vector<unsigned char>& digest, const std::vector<unsigned char>& sig) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  const unsigned char* p = der;
  ze::EvpPkeyPtr pub(d2i_PUBKEY(nullptr, &p, n));
  OPENSSL_free(der);
  ze::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(pub.get(), nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

// A self-signed certificate of the key, signed by it.
ze::X509Ptr selfSigned(EVP_PKEY* key, const char* cn) {
  ze::X509Ptr x(X509_new());
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  X509_set_pubkey(x.get(), key);
  if (X509_sign(x.get(), key, EVP_sha256()) <= 0) return nullptr;
  return x;
}

// Straight to the PKCS#11 module, past this library: makes token objects as an
// older version of it left them.
namespace p11direct {

// A read-write session of this process with the token of that label, opened
// through the module the library loaded (already initialised); logged in as
// the user when asked.
class Session {
 public:
  Session(const std::string& label, bool login) {
    lib_ = dlopen(P11GetModulePath(), RTLD_NOW);
    auto getList = lib_ != nullptr ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib_, "C_GetFunctionList")) : nullptr;
    if (getList == nullptr || getList(&f_) != CKR_OK) return;
    const CK_RV init = f_->C_Initialize(nullptr);
    if (init != CKR_OK && init != CKR_CRYPTOKI_ALREADY_INITIALIZED) return;
    CK_ULONG n = 0;
    f_->C_GetSlotList(CK_TRUE, nullptr, &n);
    std::vector<CK_SLOT_ID> slots(n);
    if (n == 0 || f_->C_GetSlotList(CK_TRUE, slots.data(), &n) != CKR_OK) return;
    for (CK_SLOT_ID slot : slots) {
      CK_TOKEN_INFO info{};
      if (f_->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
      std::string l(reinterpret_cast<const char*>(info.label), sizeof info.label);
      l.erase(l.find_last_not_of(' ') + 1);
      if (l != label ||
          f_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_) != CKR_OK)
        continue;
      if (!login) return;
      const CK_RV rv = f_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kUserPin)),
                                   std::strlen(kUserPin));
      if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) close();
      return;
    }
  }
  // The library's own session stays open, so closing this one keeps its login.
  ~Session() {
    close();
    if (lib_ != nullptr) dlclose(lib_);
  }
  bool ok() const { return session_ != CK_INVALID_HANDLE; }
  CK_FUNCTION_LIST* f() const { return f_; }
  CK_SESSION_HANDLE handle() const { return session_; }

 private:
  void close() {
    if (session_ != CK_INVALID_HANDLE) f_->C_CloseSession(session_);
    session_ = CK_INVALID_HANDLE;
  }
  void* lib_ = nullptr;
  CK_FUNCTION_LIST* f_ = nullptr;
  CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

// Sets a boolean attribute of the private key of that identifier on the token
// of that label.
bool setPrivateKeyBool(const std::string& label, const TCIdentifier& id, CK_ATTRIBUTE_TYPE type, bool value) {
  Session s(label, true);
  if (!s.ok()) return false;
  CK_FUNCTION_LIST* f = s.f();
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  std::vector<unsigned char> idBytes(id.buffPtr(), id.buffPtr() + id.getSize());
  CK_ATTRIBUTE find[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, idBytes.data(), idBytes.size()}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  bool ok = f->C_FindObjectsInit(s.handle(), find, 2) == CKR_OK;
  if (ok) {
    ok = f->C_FindObjects(s.handle(), &key, 1, &count) == CKR_OK && count == 1;
    f->C_FindObjectsFinal(s.handle());
  }
  CK_BBOOL v = value ? CK_TRUE : CK_FALSE;
  CK_ATTRIBUTE set{type, &v, sizeof v};
  return ok && f->C_SetAttributeValue(s.handle(), key, &set, 1) == CKR_OK;
}

// Puts a token data object of that application and label on the token: a
// public one needs no login, as anyone may place one; a private one does.
bool putData(const std::string& token, const char* app, const std::string& label,
             const std::vector<unsigned char>& value, bool isPrivate) {
  Session s(token, isPrivate);
  if (!s.ok()) return false;
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL yes = CK_TRUE, priv = isPrivate ? CK_TRUE : CK_FALSE;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_TOKEN, &yes, 1},
                      {CKA_PRIVATE, &priv, 1},
                      {CKA_APPLICATION, const_cast<char*>(app), std::strlen(app)},
                      {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                      {CKA_VALUE, const_cast<unsigned char*>(value.data()), value.size()}};
  CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
  return s.f()->C_CreateObject(s.handle(), t, sizeof t / sizeof t[0], &h) == CKR_OK;
}

}  // namespace p11direct

class TokenKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    P11SetModulePath(nullptr);
    ASSERT_TRUE(store_.initToken("keys"));
  }
  void TearDown() override { P11Deinitialize(); }

  // Generates a P-256 pair on the token through dev.
  std::unique_ptr<TCPrivateEVPKey> generate(TZeXBaseDevStorage& dev, bool keyAgreement = false) {
    TZeX509GenParams params;
    params.setECDSANamedCurve(NID_X9_62_prime256v1);
    auto key = std::make_unique<TCPrivateEVPKey>();
    EXPECT_EQ(dev.asToken()->generateNewKeys(params, *key, keyAgreement), ZEX_OK);
    return key;
  }
  zextest::SoftHsmStore store_;
};

TEST_F(TokenKeysTest, GeneratedKeyIsListedAndSignsOnTheToken) {
  auto dev = openToken("keys");
  auto key = generate(*dev);
  ASSERT_NE(key->get(), nullptr);
  EXPECT_TRUE(key->checkFlags(ZEX_KF_VOLATILE | ZEX_KF_SIGN));
  const TCIdentifier id = key->keyID();
  ASSERT_EQ(id.getSize(), 20u);
  dev->close();

  // A second object sees the key under its identifier.
  auto other = openToken("keys");
  EXPECT_EQ(other->asToken()->hasePrivateKey(id), 1);
  TCPrivateEVPKeyVector list;
  ASSERT_EQ(other->asToken()->loadPrivateKeyList(list), ZEX_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->getFlags() & 0x800000u, 0x800000u);
  EXPECT_EQ(list[0]->keyID(), id);
  EXPECT_EQ(list[0]->getType(), EVP_PKEY_EC);
  other->close();

  // Both records sign on the token, though their objects were closed: the PIN
  // that opened them logs in for the call.
  const auto digest = sha256("to be signed");
  for (TCPrivateEVPKey* k : {key.get(), list[0].get()}) {
    const auto sig = signDigest(k->get(), digest);
    ASSERT_FALSE(sig.empty());
    EXPECT_TRUE(verifyOutside(k->get(), digest, sig));
    auto changed = digest;
    changed[0] ^= 1;
    EXPECT_FALSE(verifyOutside(k->get(), changed, sig));
  }
  // The private scalar never left the token.
  EXPECT_EQ(EC_KEY_get0_private_key(EVP_PKEY_get0_EC_KEY(key->get())), nullptr);
}

TEST_F(TokenKeysTest, TokenSignatureVerifiesWithTheOpenSslTool) {
  auto dev = openToken("keys");
  auto key = generate(*dev);
  const auto digest = sha256("checked by the command-line tool");
  const auto sig = signDigest(key->get(), digest);
  ASSERT_FALSE(sig.empty());
  const std::string dir = store_.dir();
  {
    ze::BioPtr bio(BIO_new_file((dir + "/pub.pem").c_str(), "w"));
    ASSERT_EQ(PEM_write_bio_PUBKEY(bio.get(), key->get()), 1);
  }
  std::ofstream(dir + "/digest.bin", std::ios::binary).write(reinterpret_cast<const char*>(digest.data()), 32);
  std::ofstream(dir + "/sig.bin", std::ios::binary).write(reinterpret_cast<const char*>(sig.data()), sig.size());
  std::string out;
  EXPECT_EQ(zextest::SoftHsmStore::run("openssl pkeyutl -verify -pubin -inkey " + dir + "/pub.pem -in " + dir +
                                           "/digest.bin -sigfile " + dir + "/sig.bin",
                                       &out),
            0)
      << out;
}

TEST_F(TokenKeysTest, CertificatesAndKeysAreWrittenAndDeleted) {
  auto dev = openToken("keys");
  auto key = generate(*dev);
  const TCIdentifier id = key->keyID();
  auto cert = selfSigned(key->get(), "Token owner");
  ASSERT_NE(cert, nullptr);
  ASSERT_EQ(X509_verify(cert.get(), key->get()), 1);
  ASSERT_EQ(dev->asToken()->putCertifcate(cert.get(), nullptr, 0), ZEX_OK);
  // Writing it again replaces it rather than adding a second.
  ASSERT_EQ(dev->asToken()->putCertifcate(cert.get(), nullptr, 0), ZEX_OK);

  auto other = openToken("keys");
  TZeX509List certs;
  ASSERT_EQ(other->asToken()->loadCertList(certs), ZEX_OK);
  ASSERT_EQ(certs.count(), 1);
  EXPECT_EQ(X509_cmp(certs.at(0)->getCert(), cert.get()), 0);

  EXPECT_EQ(dev->asToken()->deleteCertificate(id), ZEX_OK);
  EXPECT_EQ(dev->asToken()->deleteCertificate(id), ZEX_E_P11_NO_KEY);
  TZeX509List none;
  ASSERT_EQ(other->asToken()->loadCertList(none), ZEX_OK);
  EXPECT_EQ(none.count(), 0);

  EXPECT_EQ(dev->asToken()->deleteKeys(id), ZEX_OK);
  EXPECT_EQ(other->asToken()->hasePrivateKey(id), 0);
  TCPrivateEVPKeyVector list;
  ASSERT_EQ(other->asToken()->loadPrivateKeyList(list), ZEX_OK);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(dev->asToken()->deleteKeys(id), ZEX_E_P11_NO_KEY);
  // The record whose token key is gone cannot sign any more.
  EXPECT_TRUE(signDigest(key->get(), sha256("x")).empty());
}

TEST_F(TokenKeysTest, KeyAgreementPairIsMarkedSo) {
  auto dev = openToken("keys");
  auto key = generate(*dev, true);
  EXPECT_TRUE(key->checkFlags(ZEX_KF_VOLATILE | ZEX_KF_KEY_AGREEMENT));
  EXPECT_FALSE(key->checkFlags(ZEX_KF_SIGN));
  TCPrivateEVPKeyVector list;
  ASSERT_EQ(dev->asToken()->loadPrivateKeyList(list), ZEX_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0]->checkFlags(ZEX_KF_KEY_AGREEMENT));
  EXPECT_FALSE(list[0]->checkFlags(ZEX_KF_SIGN));
}

// A key-agreement key signs its own certificate request, so the token lets it
// sign; still, read back it is a key-agreement key only, and the signature key
// beside it a signature key only, whether made on the token or stored there.
TEST_F(TokenKeysTest, KeyAgreementKeysSignAndKeepTheirRoleWhenReadBack) {
  auto dev = openToken("keys");
  auto signKey = generate(*dev, false);
  auto kaKey = generate(*dev, true);
  TCPrivateEVPKey stored(EVP_EC_gen("P-256"), false);
  stored.setFlags(ZEX_KF_KEY_AGREEMENT);
  ASSERT_EQ(dev->asToken()->storeKeys({&stored}, TZeX509List()), ZEX_OK);
  ASSERT_TRUE(stored.isVolatile());
  struct Case {
    const char* name;
    TCPrivateEVPKey* key;
    bool agreement;
  };
  const Case cases[] = {
      {"signature key made on the token", signKey.get(), false},
      {"key-agreement key made on the token", kaKey.get(), true},
      {"key-agreement key stored on the token", &stored, true},
  };

  auto other = openToken("keys");
  TCPrivateEVPKeyVector list;
  ASSERT_EQ(other->asToken()->loadPrivateKeyList(list), ZEX_OK);
  ASSERT_EQ(list.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCPrivateEVPKey* back = nullptr;
    for (const auto& k : list)
      if (k->keyID() == c.key->keyID()) back = k.get();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->checkFlags(ZEX_KF_KEY_AGREEMENT), c.agreement);
    EXPECT_EQ(back->checkFlags(ZEX_KF_SIGN), !c.agreement);
    // Both the record it was made with and the one read back sign on the token.
    for (TCPrivateEVPKey* k : {c.key, back}) {
      const auto digest = sha256(c.name);
      const auto sig = signDigest(k->get(), digest);
      ASSERT_FALSE(sig.empty());
      EXPECT_TRUE(verifyOutside(k->get(), digest, sig));
    }
  }
  // A key-agreement key signs its own request: the request verifies with the stock tool.
  ze::X509ReqPtr req(X509_REQ_new());
  X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Key agreement"), -1, -1, 0);
  ASSERT_EQ(X509_REQ_set_pubkey(req.get(), kaKey->get()), 1);
  ASSERT_GT(X509_REQ_sign(req.get(), kaKey->get(), EVP_sha256()), 0);
  const std::string pem = store_.dir() + "/ka_req.pem";
  {
    ze::BioPtr bio(BIO_new_file(pem.c_str(), "w"));
    ASSERT_EQ(PEM_write_bio_X509_REQ(bio.get(), req.get()), 1);
  }
  std::string out;
  EXPECT_EQ(zextest::SoftHsmStore::run("openssl req -verify -noout -in " + pem, &out), 0) << out;
}

// Key-agreement keys made before they could sign (CKA_SIGN false, CKA_DERIVE
// true) are still read as key-agreement keys.
TEST_F(TokenKeysTest, OlderKeyAgreementKeyThatCannotSignStillReadsAsKeyAgreement) {
  auto dev = openToken("keys");
  auto kaKey = generate(*dev, true);
  ASSERT_TRUE(p11direct::setPrivateKeyBool("keys", kaKey->keyID(), CKA_SIGN, false)) << "CKA_SIGN not changed";

  auto other = openToken("keys");
  TCPrivateEVPKeyVector list;
  ASSERT_EQ(other->asToken()->loadPrivateKeyList(list), ZEX_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->keyID(), kaKey->keyID());
  EXPECT_TRUE(list[0]->checkFlags(ZEX_KF_VOLATILE | ZEX_KF_KEY_AGREEMENT));
  EXPECT_FALSE(list[0]->checkFlags(ZEX_KF_SIGN));
  // The token holds it to what it was made for.
  EXPECT_TRUE(signDigest(list[0]->get(), sha256("refused")).empty());
}

TEST_F(TokenKeysTest, KeysTheTokenCannotHoldGiveAClearStatus) {
  auto dev = openToken("keys");
  TCPrivateEVPKey key;
  TZeX509GenParams rsa;
  rsa.setRSA_bits(2048);
  EXPECT_EQ(dev->asToken()->generateNewKeys(rsa, key, false), ZEX_E_P11_MECHANISM);
  TZeX509GenParams unknownCurve;
  unknownCurve.setECDSANamedCurve(NID_undef);
  EXPECT_NE(dev->asToken()->generateNewKeys(unknownCurve, key, false), ZEX_OK);
  TCPrivateEVPKeyVector list;
  ASSERT_EQ(dev->asToken()->loadPrivateKeyList(list), ZEX_OK);
  EXPECT_TRUE(list.empty());  // nothing half-made was left behind
}

TEST_F(TokenKeysTest, StoredSoftwareKeySignsOnTheTokenAfterwards) {
  ze::EvpPkeyPtr soft(EVP_EC_gen("P-256"));
  ASSERT_NE(soft, nullptr);
  auto cert = selfSigned(soft.get(), "Stored key");
  TCPrivateEVPKey key(soft.release(), false);
  key.setFlags(ZEX_KF_SIGN);
  TZeX509List certs;
  certs.addCert(cert.get(), true);

  auto dev = openToken("keys");
  ASSERT_EQ(dev->asToken()->storeKeys({&key}, certs), ZEX_OK);
  EXPECT_TRUE(key.isVolatile());
  EXPECT_EQ(EC_KEY_get0_private_key(EVP_PKEY_get0_EC_KEY(key.get())), nullptr);

  auto other = openToken("keys");
  EXPECT_EQ(other->asToken()->hasePrivateKey(key.keyID()), 1);
  TZeX509List back;
  ASSERT_EQ(other->asToken()->loadCertList(back), ZEX_OK);
  EXPECT_EQ(back.count(), 1);
  const auto digest = sha256("stored");
  const auto sig = signDigest(key.get(), digest);
  ASSERT_FALSE(sig.empty());
  EXPECT_TRUE(verifyOutside(key.get(), digest, sig));
}

TEST_F(TokenKeysTest, BindingNeedsTheTokenKey) {
  auto dev = openToken("keys");
  auto onToken = generate(*dev);
  // A record of the same public key, bound afresh, signs on the token.
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(onToken->get(), &der);
  const unsigned char* p = der;
  TCPrivateEVPKey copy(d2i_PUBKEY(nullptr, &p, n), false);
  OPENSSL_free(der);
  ASSERT_EQ(dev->asToken()->initPrivateKey(copy, nullptr), ZEX_OK);
  EXPECT_TRUE(copy.isVolatile());
  EXPECT_FALSE(signDigest(copy.get(), sha256("y")).empty());
  // A key the token does not hold is not bound.
  TCPrivateEVPKey stranger(EVP_EC_gen("P-256"), false);
  EXPECT_EQ(dev->asToken()->initPrivateKey(stranger, nullptr), ZEX_E_P11_NO_KEY);
}

TEST_F(TokenKeysTest, TokenNeverOpenedCannotSign) {
  auto dev = openToken("keys");
  auto key = generate(*dev);
  dev.reset();  // its PIN goes with it
  auto fresh = DevicePtr(_createDevice("keys", ZEX_DEV_ACTIVE));
  TCPrivateEVPKey copy(EVP_PKEY_dup(key->get()), false);
  EXPECT_EQ(fresh->asToken()->initPrivateKey(copy, nullptr), ZEX_E_P11_NOT_OPEN);
}

// What we put on the token is what a standard PKCS#11 tool sees, and a key the
// tool made there is listed and signs through us.
TEST_F(TokenKeysTest, OutsideToolSeesAndMakesTokenObjects) {
  if (zextest::SoftHsmStore::run("command -v pkcs11-tool") != 0) GTEST_SKIP() << "pkcs11-tool (opensc) is missing";
  auto dev = openToken("keys");
  const std::string image = "container image";
  ASSERT_EQ(dev->writeObject(image.data(), static_cast<uint32_t>(image.size())), ZEX_OK);
  auto key = generate(*dev);
  auto cert = selfSigned(key->get(), "Tool check");
  ASSERT_EQ(dev->asToken()->putCertifcate(cert.get(), nullptr, 0), ZEX_OK);
  dev->close();

  const std::string tool = std::string("pkcs11-tool --module ") + P11GetModulePath() +
                           " --token-label keys --login --pin " + kUserPin;
  std::string out;
  ASSERT_EQ(zextest::SoftHsmStore::run(tool + " --list-objects", &out), 0) << out;
  EXPECT_NE(out.find("ZeX509 key container"), std::string::npos) << out;
  EXPECT_NE(out.find("Private Key Object; EC"), std::string::npos) << out;
  EXPECT_NE(out.find("Certificate Object"), std::string::npos) << out;
  std::string hexId;
  for (uint32_t i = 0; i < key->keyID().getSize(); ++i) {
    char two[3];
    snprintf(two, sizeof two, "%02x", key->keyID().buffPtr()[i]);
    hexId += two;
  }
  EXPECT_NE(out.find("ID:         " + hexId), std::string::npos) << out;

  ASSERT_EQ(zextest::SoftHsmStore::run(tool + " --keypairgen --key-type EC:prime256v1 --id 0a0b --label outside", &out),
            0)
      << out;
  auto again = openToken("keys");
  TCPrivateEVPKeyVector list;
  ASSERT_EQ(again->asToken()->loadPrivateKeyList(list), ZEX_OK);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& k : list) {
    const auto digest = sha256("either key");
    const auto sig = signDigest(k->get(), digest);
    ASSERT_FALSE(sig.empty());
    EXPECT_TRUE(verifyOutside(k->get(), digest, sig));
  }
}

// An image left under the pending label by a write that stopped before its
// last step is found and kept, not lost at the next write.
TEST_F(TokenKeysTest, ImageOfAStoppedWriteIsKept) {
  if (zextest::SoftHsmStore::run("command -v pkcs11-tool") != 0) GTEST_SKIP() << "pkcs11-tool (opensc) is missing";
  const std::string file = store_.dir() + "/image.bin";
  std::ofstream(file, std::ios::binary) << "pending image";
  std::string out;
  ASSERT_EQ(zextest::SoftHsmStore::run(std::string("pkcs11-tool --module ") + P11GetModulePath() +
                                           " --token-label keys --login --pin " + kUserPin +
                                           " --write-object " + file +
                                           " --type data --private --label 'ZeX509 key container (pending)'",
                                       &out),
            0)
      << out;
  auto dev = openToken("keys");
  EXPECT_TRUE(dev->existsObject());
  uint32_t size = 0;
  ASSERT_EQ(dev->getObjectSizeEx(size), ZEX_OK);
  std::string back(size, '\0');
  ASSERT_EQ(dev->readObject(back.data(), size), ZEX_OK);
  EXPECT_EQ(back, "pending image");
}

TEST_F(TokenKeysTest, ThreadsSigningAndWritingThroughOneTokenObject) {
  auto dev = openToken("keys");
  auto key = generate(*dev);
  dev->asToken()->ebableMTMode(true);
  std::atomic<int> failures{0};
  auto signer = [&] {
    for (int i = 0; i < 10; ++i) {
      const auto digest = sha256("thread " + std::to_string(i));
      const auto sig = signDigest(key->get(), digest);
      if (sig.empty() || !verifyOutside(key->get(), digest, sig)) ++failures;
    }
  };
  auto writer = [&] {
    const std::string image(3000, 'w');
    for (int i = 0; i < 10; ++i) {
      if (dev->writeObject(image.data(), static_cast<uint32_t>(image.size())) != ZEX_OK) ++failures;
      if (dev->asToken()->hasePrivateKey(key->keyID()) != 1) ++failures;
    }
  };
  std::thread a(signer), b(signer), c(writer);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- DSTU 4145 keys ---------------------------------------------------------------

std::vector<unsigned char> pubDer(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  std::vector<unsigned char> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

bool hasPrivateHalf(EVP_PKEY* key) {
  const auto* k = static_cast<const DSTU_KEY*>(EVP_PKEY_get0(key));
  return k != nullptr && k->ec != nullptr && EC_KEY_get0_private_key(k->ec) != nullptr;
}

// The stock openssl command with the engine loaded.
std::string stockOpenssl(const std::string& args) {
  return ze::engine::test::commandEnv() + "openssl " + args + " -engine " + ze::engine::test::kEnginePath + " 2>&1";
}

// A request signed by the key, checked by the stock tool with the engine: its
// output, empty when it verified.
std::string stockVerifiesRequest(TCPrivateEVPKey& key, const std::string& file) {
  ze::X509ReqPtr req(X509_REQ_new());
  X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("DSTU token key"), -1, -1, 0);
  const EVP_MD* md = key.sign_md();
  if (md == nullptr) return "no digest";
  if (X509_REQ_set_pubkey(req.get(), key.get()) != 1 || X509_REQ_sign(req.get(), key.get(), md) <= 0) {
    ERR_clear_error();
    return "not signed";
  }
  {
    ze::BioPtr bio(BIO_new_file(file.c_str(), "w"));
    if (!bio || PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1) return "not written";
  }
  std::string out;
  const int rc = ze::engine::test::runCommand(stockOpenssl("req -verify -noout -in " + file), out);
  const bool ok = rc == 0 && out.find("verify OK") != std::string::npos && out.find("Sanitizer") == std::string::npos;
  return ok ? std::string() : "exit " + std::to_string(rc) + "\n" + out;
}

TCPrivateEVPKey* findKey(TCPrivateEVPKeyVector& list, const TCIdentifier& id) {
  for (auto& k : list)
    if (k->keyID() == id) return k.get();
  return nullptr;
}

// A DSTU 4145 key of one curve and signature kind, made for the token.
struct DstuCase {
  const char* name;
  int curve;
  int signNid;
  bool agreement;
};

// Makes the case's key for the token; the key comes back volatile, of its
// kind, with its identifier.
void makeDstuKey(TZeXBaseDevStorage& dev, const DstuCase& c, TCPrivateEVPKey& key) {
  TZeX509GenParams params;
  params.setDSTUNamedCurve(c.curve, c.signNid);
  ASSERT_EQ(dev.asToken()->generateNewKeys(params, key, c.agreement), ZEX_OK);
  ASSERT_TRUE(key.isDSTU4145Family());
  EXPECT_TRUE(key.checkFlags(ZEX_KF_VOLATILE | (c.agreement ? ZEX_KF_KEY_AGREEMENT : ZEX_KF_SIGN)));
  ASSERT_FALSE(key.keyID().empty());
}

// Without the national mechanisms (SoftHSM2 has none) DSTU 4145 keys of each
// curve the templates use are made for the token, read back by a new token
// object under login, and sign there; the stock tool verifies what they sign.
TEST_F(TokenKeysTest, DstuKeysAreMadeOnTheTokenReadBackAndSign) {
  const DstuCase cases[] = {
      {"uacurve6 signature key", NID_uacurve6, NID_dstu4145le, false},
      {"uacurve9 key-agreement key", NID_uacurve9, zexNid(zexobj::k_dstu4145le), true},
      {"uacurve9 signature key", NID_uacurve9, NID_dstu4145le, false},
  };
  for (const DstuCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCIdentifier id;
    std::vector<unsigned char> pub;
    {
      auto dev = openToken("keys");
      TCPrivateEVPKey key;
      makeDstuKey(*dev, c, key);
      if (HasFatalFailure()) return;
      id = key.keyID();
      pub = pubDer(key.get());
      ASSERT_FALSE(pub.empty());
    }
    // A new token object, a new session and login.
    auto other = openToken("keys");
    EXPECT_EQ(other->asToken()->hasePrivateKey(id), 1);
    TCPrivateEVPKeyVector list;
    ASSERT_EQ(other->asToken()->loadPrivateKeyList(list), ZEX_OK);
    TCPrivateEVPKey* back = findKey(list, id);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->checkFlags(ZEX_KF_VOLATILE));
    EXPECT_EQ(back->checkFlags(ZEX_KF_KEY_AGREEMENT), c.agreement);
    EXPECT_EQ(back->checkFlags(ZEX_KF_SIGN), !c.agreement);
    EXPECT_EQ(pubDer(back->get()), pub);
    ASSERT_TRUE(hasPrivateHalf(back->get()));
    const std::string verdict = stockVerifiesRequest(*back, store_.dir() + "/req.pem");
    EXPECT_TRUE(verdict.empty()) << verdict;
  }
  TCPrivateEVPKeyVector all;
  auto dev = openToken("keys");
  ASSERT_EQ(dev->asToken()->loadPrivateKeyList(all), ZEX_OK);
  EXPECT_EQ(all.size(), 3u);
}

// A software DSTU 4145 key stored on the token with its certificate: the token
// holds it under the login only, tells without login that it holds keys, binds
// a record of the public half by reading the private one back, and lets it go.
TEST_F(TokenKeysTest, StoredDstuKeyIsPrivateToTheLoginAndBindsAndGoes) {
  TZeX509GenParams params;
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  TCPrivateEVPKey key;
  ASSERT_TRUE(key.generate(params));
  ASSERT_TRUE(key.initID());
  key.setFlags(ZEX_KF_SIGN);
  const TCIdentifier id = key.keyID();
  const std::vector<unsigned char> pub = pubDer(key.get());
  {
    auto dev = openToken("keys");
    ASSERT_EQ(dev->asToken()->storeKeys({&key}, TZeX509List()), ZEX_OK);
    EXPECT_TRUE(key.isVolatile());
    // Storing it again keeps one copy on the token.
    TCPrivateEVPKey again(key);
    again.setFlags(ZEX_KF_VOLATILE, false);
    ASSERT_EQ(dev->asToken()->storeKeys({&again}, TZeX509List()), ZEX_OK);
    TCPrivateEVPKeyVector list;
    ASSERT_EQ(dev->asToken()->loadPrivateKeyList(list), ZEX_OK);
    EXPECT_EQ(list.size(), 1u);
  }
  TCString shownId;
  EXPECT_EQ(isTokenEmpty("keys", &shownId), ZEX_W_P11_KEYS_PRESENT);
  EXPECT_EQ(strcasecmp(shownId.c_str(), id.asHex().c_str()), 0) << shownId.c_str();
  if (zextest::SoftHsmStore::havePkcs11Tool()) {
    // Without the login an outside tool sees the public half only.
    std::string out;
    ASSERT_EQ(zextest::SoftHsmStore::run(std::string("pkcs11-tool --module ") + P11GetModulePath() +
                                             " --token-label keys --list-objects",
                                         &out),
              0)
        << out;
    EXPECT_NE(out.find("ZeX509 DSTU 4145 public key"), std::string::npos) << out;
    EXPECT_EQ(out.find("signature key"), std::string::npos) << out;
  }

  auto dev = openToken("keys");
  // A record of the public half alone gets the private half from the token.
  const unsigned char* p = pub.data();
  TCPrivateEVPKey copy(d2i_PUBKEY(nullptr, &p, static_cast<long>(pub.size())), false);
  copy.setKeyID(id);
  ASSERT_FALSE(hasPrivateHalf(copy.get()));
  ASSERT_EQ(dev->asToken()->initPrivateKey(copy, nullptr), ZEX_OK);
  EXPECT_TRUE(copy.isVolatile());
  ASSERT_TRUE(hasPrivateHalf(copy.get()));
  const std::string verdict = stockVerifiesRequest(copy, store_.dir() + "/stored.pem");
  EXPECT_TRUE(verdict.empty()) << verdict;
  // One the token does not hold is not bound.
  TCPrivateEVPKey stranger;
  ASSERT_TRUE(stranger.generate(params));
  EXPECT_EQ(dev->asToken()->initPrivateKey(stranger, nullptr), ZEX_E_P11_NO_KEY);
  EXPECT_FALSE(stranger.isVolatile());

  EXPECT_EQ(dev->asToken()->deleteKeys(id), ZEX_OK);
  EXPECT_EQ(dev->asToken()->hasePrivateKey(id), 0);
  EXPECT_EQ(isTokenEmpty("keys"), ZEX_OK);
  EXPECT_EQ(dev->asToken()->deleteKeys(id), ZEX_E_P11_NO_KEY);
}

constexpr const char* kSignKeyApp = "ZeX509 DSTU 4145 signature key";

// The PKCS#8 of a key, as a DSTU 4145 key is kept in a token's data object.
std::vector<unsigned char> pkcs8Der(TCPrivateEVPKey& key) {
  PKCS8_PRIV_KEY_INFO* p8 = key.getPKCS8();
  unsigned char* der = nullptr;
  const int n = p8 != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(p8, &der) : 0;
  PKCS8_PRIV_KEY_INFO_free(p8);
  std::vector<unsigned char> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// The label of a key's data objects: its identifier in hex.
std::string labelOf(const TCIdentifier& id) {
  std::string s = id.asHex().c_str();
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// A new software DSTU 4145 signature key with its identifier.
void softwareDstuKey(TCPrivateEVPKey& key) {
  TZeX509GenParams params;
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  ASSERT_TRUE(key.generate(params));
  ASSERT_TRUE(key.initID());
  key.setFlags(ZEX_KF_SIGN);
}

// A record of the public half alone, as bound before signing.
std::unique_ptr<TCPrivateEVPKey> publicRecord(const std::vector<unsigned char>& pub, const TCIdentifier& id) {
  const unsigned char* p = pub.data();
  auto record = std::make_unique<TCPrivateEVPKey>(d2i_PUBKEY(nullptr, &p, static_cast<long>(pub.size())), false);
  record->setKeyID(id);
  record->setSignPKeyID(NID_dstu4145le);
  return record;
}

// A data object holding another's DSTU 4145 key under the identifier of the
// owner's key (public to anyone) never becomes the owner's key: storing the
// owner's key writes and reads back its own objects, listing and binding give
// the owner's pair. One placed under the login (another's key, or a damaged
// object) is refused rather than taken, and so is a second private object.
TEST_F(TokenKeysTest, ADataObjectOfAnotherKeyNeverStandsInForTheOwnersDstuKey) {
  struct Case {
    const char* name;
    bool storedFirst;  // the owner's key is on the token before the object is placed
    bool isPrivate;    // the object is placed under the login
    ZEXSTATUS store, bind;
    bool listed;  // the owner's key is listed under its identifier
  };
  const Case cases[] = {
      {"public object before the copy", false, false, ZEX_OK, ZEX_OK, true},
      {"public object beside a stored key", true, false, ZEX_OK, ZEX_OK, true},
      {"private object of another key before the copy", false, true, ZEX_E_BAD_DATA_KEY, ZEX_E_BAD_DATA_KEY, false},
      {"second private object beside a stored key", true, true, ZEX_OK, ZEX_E_BAD_DATA_KEY, false},
  };
  TCPrivateEVPKey other;
  softwareDstuKey(other);
  if (HasFatalFailure()) return;
  const std::vector<unsigned char> otherP8 = pkcs8Der(other);
  ASSERT_FALSE(otherP8.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCPrivateEVPKey owner;
    softwareDstuKey(owner);
    if (HasFatalFailure()) return;
    const TCIdentifier id = owner.keyID();
    const std::vector<unsigned char> ownerPub = pubDer(owner.get());
    {
      auto dev = openToken("keys");
      if (c.storedFirst) {
        ASSERT_EQ(dev->asToken()->storeKeys({&owner}, TZeX509List()), ZEX_OK);
      }
      ASSERT_TRUE(p11direct::putData("keys", kSignKeyApp, labelOf(id), otherP8, c.isPrivate));
      if (!c.storedFirst) {
        EXPECT_EQ(dev->asToken()->storeKeys({&owner}, TZeX509List()), c.store);
        EXPECT_EQ(owner.isVolatile(), c.store == ZEX_OK);
      }
    }
    // A new token object under the owner's login.
    auto dev = openToken("keys");
    TCPrivateEVPKeyVector list;
    ASSERT_EQ(dev->asToken()->loadPrivateKeyList(list), ZEX_OK);
    int underId = 0;
    for (auto& k : list) {
      if (k->keyID() != id) continue;
      ++underId;
      EXPECT_EQ(pubDer(k->get()), ownerPub);
      EXPECT_TRUE(hasPrivateHalf(k->get()));
    }
    EXPECT_EQ(underId, c.listed ? 1 : 0);

    auto record = publicRecord(ownerPub, id);
    EXPECT_EQ(dev->asToken()->initPrivateKey(*record, nullptr), c.bind);
    EXPECT_EQ(pubDer(record->get()), ownerPub);
    EXPECT_EQ(hasPrivateHalf(record->get()), c.bind == ZEX_OK);
    EXPECT_EQ(record->isVolatile(), c.bind == ZEX_OK);
    // The same record kept in the other byte order, as a certificate of that form makes it.
    auto reversed = publicRecord(ownerPub, id);
    ASSERT_TRUE(reversed->convertDSTUType(NID_dstu4145be));
    ASSERT_NE(pubDer(reversed->get()), ownerPub);
    EXPECT_EQ(dev->asToken()->initPrivateKey(*reversed, nullptr), c.bind);
  }
}

// An empty identifier names no key on the token: it neither finds one nor
// deletes any.
TEST_F(TokenKeysTest, AnEmptyIdentifierNamesNoKey) {
  auto dev = openToken("keys");
  auto ec = generate(*dev);
  TCPrivateEVPKey dstu;
  softwareDstuKey(dstu);
  if (HasFatalFailure()) return;
  ASSERT_EQ(dev->asToken()->storeKeys({&dstu}, TZeX509List()), ZEX_OK);
  const TCIdentifier none;
  EXPECT_EQ(dev->asToken()->hasePrivateKey(none), 0);
  EXPECT_EQ(dev->asToken()->deleteKeys(none), ZEX_E_P11_NO_KEY);
  EXPECT_EQ(dev->asToken()->deleteCertificate(none), ZEX_E_P11_NO_KEY);
  TCPrivateEVPKeyVector list;
  ASSERT_EQ(dev->asToken()->loadPrivateKeyList(list), ZEX_OK);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(dev->asToken()->hasePrivateKey(ec->keyID()), 1);
  EXPECT_EQ(dev->asToken()->hasePrivateKey(dstu.keyID()), 1);
}

// Numbers of national mechanisms the module does not offer (SoftHSM2 has
// none) leave the key to the data objects.
TEST_F(TokenKeysTest, NationalMechanismsTheModuleLacksLeaveTheKeyToDataObjects) {
  P11SetDstuMechanisms(kNationalKeyType, kNationalKeyPairGen, kNationalSign);
  auto dev = openToken("keys");
  TZeX509GenParams params;
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  TCPrivateEVPKey key;
  EXPECT_EQ(dev->asToken()->generateNewKeys(params, key, false), ZEX_OK);
  EXPECT_TRUE(hasPrivateHalf(key.get()));
  P11SetDstuMechanisms(0, 0, 0);
}

// A module with the national mechanisms makes DSTU 4145 keys and signs with
// them itself: the private half never comes into this process, and what the
// token signs verifies with the stock tool.
class NationalTokenTest : public TokenKeysTest {
 protected:
  void SetUp() override {
    TokenKeysTest::SetUp();
    setenv("ZEX_TEST_NATIONAL_TARGET", P11GetModulePath(), 1);
    P11SetModulePath(ZE_NATIONAL_MODULE);
    P11SetDstuMechanisms(kNationalKeyType, kNationalKeyPairGen, kNationalSign);
  }
  void TearDown() override {
    TokenKeysTest::TearDown();
    P11SetDstuMechanisms(0, 0, 0);
    P11SetModulePath(nullptr);
  }
};

TEST_F(NationalTokenTest, KeysAreMadeAndSignOnTheToken) {
  const DstuCase cases[] = {
      {"uacurve6 signature key", NID_uacurve6, NID_dstu4145le, false},
      {"uacurve9 key-agreement key", NID_uacurve9, zexNid(zexobj::k_dstu4145le), true},
  };
  for (const DstuCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCIdentifier id;
    std::vector<unsigned char> pub;
    {
      auto dev = openToken("keys");
      TCPrivateEVPKey key;
      makeDstuKey(*dev, c, key);
      if (HasFatalFailure()) return;
      EXPECT_FALSE(hasPrivateHalf(key.get()));
      id = key.keyID();
      pub = pubDer(key.get());
      const std::string verdict = stockVerifiesRequest(key, store_.dir() + "/made.pem");
      EXPECT_TRUE(verdict.empty()) << verdict;
    }
    auto other = openToken("keys");
    EXPECT_EQ(other->asToken()->hasePrivateKey(id), 1);
    TCPrivateEVPKeyVector list;
    ASSERT_EQ(other->asToken()->loadPrivateKeyList(list), ZEX_OK);
    TCPrivateEVPKey* back = findKey(list, id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->checkFlags(ZEX_KF_KEY_AGREEMENT), c.agreement);
    EXPECT_EQ(back->checkFlags(ZEX_KF_SIGN), !c.agreement);
    EXPECT_EQ(pubDer(back->get()), pub);
    EXPECT_FALSE(hasPrivateHalf(back->get()));
    const std::string verdict = stockVerifiesRequest(*back, store_.dir() + "/back.pem");
    EXPECT_TRUE(verdict.empty()) << verdict;

    // A record of the public half alone is bound to the token's key.
    const unsigned char* p = pub.data();
    TCPrivateEVPKey copy(d2i_PUBKEY(nullptr, &p, static_cast<long>(pub.size())), false);
    copy.setKeyID(id);
    copy.setSignPKeyID(NID_dstu4145le);
    ASSERT_EQ(other->asToken()->initPrivateKey(copy, nullptr), ZEX_OK);
    EXPECT_TRUE(copy.isVolatile());
    const std::string bound = stockVerifiesRequest(copy, store_.dir() + "/bound.pem");
    EXPECT_TRUE(bound.empty()) << bound;

    // Once the token's key is gone the records sign no more.
    ASSERT_EQ(other->asToken()->deleteKeys(id), ZEX_OK);
    EXPECT_EQ(stockVerifiesRequest(copy, store_.dir() + "/gone.pem"), "not signed");
    ERR_clear_error();
  }
}

// Where the token keeps the key itself, a public data object placed under its
// identifier without the PIN is passed over: the record stays the token key's,
// its private half never in this process.
TEST_F(NationalTokenTest, APublicDataObjectDoesNotReplaceTheTokensKey) {
  TCPrivateEVPKey other;
  softwareDstuKey(other);
  if (HasFatalFailure()) return;
  auto dev = openToken("keys");
  TCPrivateEVPKey key;
  makeDstuKey(*dev, {"uacurve6 signature key", NID_uacurve6, NID_dstu4145le, false}, key);
  if (HasFatalFailure()) return;
  const TCIdentifier id = key.keyID();
  const std::vector<unsigned char> pub = pubDer(key.get());
  ASSERT_TRUE(p11direct::putData("keys", kSignKeyApp, labelOf(id), pkcs8Der(other), false));

  auto record = publicRecord(pub, id);
  ASSERT_EQ(dev->asToken()->initPrivateKey(*record, nullptr), ZEX_OK);
  EXPECT_EQ(pubDer(record->get()), pub);
  EXPECT_FALSE(hasPrivateHalf(record->get()));
  TCPrivateEVPKeyVector list;
  ASSERT_EQ(dev->asToken()->loadPrivateKeyList(list), ZEX_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(pubDer(list[0]->get()), pub);
  EXPECT_FALSE(hasPrivateHalf(list[0]->get()));
}

}  // namespace
