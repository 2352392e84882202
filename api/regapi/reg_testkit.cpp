// Containers for the registration tests (see reg_testkit.h).
#include "reg_testkit.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

#ifndef ZE_SHARED_DIR
// Builds the key container files the registration tests start from. makeCentre and makeUser both
// start the core, fill a TZeX509Csp in memory and write it with saveAs, so a failure on the way
// leaves no file from that call. makeCentre joins the sample root certificate with the private key
// testRootKey rebuilds from raw bytes, while makeUser generates new keys and has requestFor encode
// a PKCS#10 request for each. Both report failure as text naming the step, and an empty string
// means success.
#define ZE_SHARED_DIR "../shared"
#endif

namespace regtest {

namespace {

constexpr time_t kDay = 86400;

// The context names x as both issuer and subject, so extension text that refers to either resolves
// within the certificate itself. X509_add_ext stores a copy, which is why ext is freed here. Text
// that does not parse gives false and leaves x unchanged.
bool addExt(X509* x, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  return true;
}

std::string oidText(int docNid) {
  // The final 1 in OBJ_obj2txt asks for the dotted number even when the object has a name, a form
  // the extended key usage text in makeCentre can carry for any registered purpose.
  char text[128] = {};
  OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(zexNid(docNid)), 1);
  return text;
}

// The PKCS#10 request of the key with its identifier as subject key identifier.
// The certificate-profile extension: a SEQUENCE holding the profile's OID.
X509_EXTENSION* profileExtension(const char* oid) {
  // With 1 as second argument only dotted numbers are read. A name gives null, n stays 0 and the
  // function returns null.
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  const int n = obj != nullptr ? i2d_ASN1_OBJECT(obj, nullptr) : 0;
  // 127 is the largest length one DER length byte can hold, so the SEQUENCE header is always two
  // bytes. For the OID 1.2.3 the object encodes as 06 02 2A 03, n is 4 and the value becomes 30 04
  // 06 02 2A 03.
  if (n <= 0 || n > 127) {
    ASN1_OBJECT_free(obj);
    return nullptr;
  }
  std::vector<unsigned char> value{0x30, static_cast<unsigned char>(n)};
  value.resize(2 + static_cast<size_t>(n));
  // i2d_ASN1_OBJECT moves the pointer it is given past what it wrote, so it gets p and not the
  // vector's own pointer.
  unsigned char* p = value.data() + 2;
  i2d_ASN1_OBJECT(obj, &p);
  ASN1_OBJECT_free(obj);
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, value.data(), static_cast<int>(value.size()));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, zexNid(zexobj::zelmarProfileID), 0, os);
  ASN1_OCTET_STRING_free(os);
  return ext;
}

std::vector<unsigned char> requestFor(EVP_PKEY* key, const TCIdentifier& id, const char* cn, const char* usage,
                                      const char* challenge, const char* profileOid) {
  X509_REQ* req = X509_REQ_new();
  X509_REQ_set_pubkey(req, key);
  X509_NAME* name = X509_REQ_get_subject_name(req);
  X509_NAME_add_entry_by_NID(name, NID_organizationName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Тест"), -1, -1, 0);
  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1,
                             -1, 0);
  // The subject key identifier is the identifier the container gave the key, so request and key
  // can be matched by it.
  TCASN1OctetString ski = id.get();
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  sk_X509_EXTENSION_push(exts, X509V3_EXT_i2d(NID_subject_key_identifier, 0, ski.get(false)));
  sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, usage));
  if (profileOid != nullptr)
    if (X509_EXTENSION* profile = profileExtension(profileOid)) sk_X509_EXTENSION_push(exts, profile);
  // The extensions are encoded into a request attribute here, so the stack and its items are still
  // this function's to free.
  X509_REQ_add_extensions(req, exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  if (challenge != nullptr)
    X509_REQ_add1_attr_by_NID(req, NID_pkcs9_challengePassword, MBSTRING_UTF8,
                              reinterpret_cast<const unsigned char*>(challenge), -1);
  // Signing comes after the subject, extensions and challenge password, since the signature covers
  // them all; a later change would invalidate it. The null digest leaves the choice to the key's
  // own method.
  X509_REQ_sign(req, key, nullptr);
  unsigned char* der = nullptr;
  const int n = i2d_X509_REQ(req, &der);
  // A failed encoding gives n of 0 or less and so an empty vector, not an error.
  std::vector<unsigned char> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_REQ_free(req);
  ERR_clear_error();
  return out;
}

}  // namespace

Bytes derOf(TCASN1Base& object) {
  int n = 0;
  unsigned char* der = object.i2d(&n);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

std::string base64Of(const Bytes& der) {
  TCString t;
  t.assignBase64(der.data(), der.size());
  return t.str();
}

Bytes fromBase64(const std::string& text) {
  TCString t;
  t.fromBase64(text);
  return Bytes(t.str().begin(), t.str().end());
}

void startCore() {
  // The flag is set before the work, so a later call returns at once and the core is started a
  // single time per process.
  static bool started = false;
  if (started) return;
  started = true;
  zexCreateSystemObjects();
  ZeX_OSSLInit();
}

std::vector<unsigned char> sample(const char* name) {
  std::ifstream f(std::string(ZE_SHARED_DIR) + "/vectors/samples/" + name, std::ios::binary);
  // A file that cannot be opened gives an empty vector; callers check the size instead of a
  // status.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

ze::EvpPkeyPtr testRootKey(X509* root) {
  const std::vector<unsigned char> d = sample("testpki-root-privkey-le.bin");
  if (root == nullptr || d.size() != 32) return nullptr;
  // The raw private value in the root's own domain parameters.
  X509_ALGOR* alg = nullptr;
  // alg points into the root certificate and is borrowed, so root must stay alive until the copies
  // below are made.
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_get_X509_PUBKEY(root));
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg);
  // PKCS8_pkey_set0 takes this buffer over and frees it with OpenSSL's allocator, so it has to
  // come from OPENSSL_malloc and not from the vector.
  auto* priv = static_cast<unsigned char*>(OPENSSL_malloc(d.size()));
  if (priv == nullptr) return nullptr;
  std::copy(d.begin(), d.end(), priv);
  ze::Pkcs8InfoPtr p8(PKCS8_PRIV_KEY_INFO_new());
  // The object and the parameter string are duplicated because the PKCS#8 structure will own them;
  // passing the certificate's own pointers would free them twice.
  PKCS8_pkey_set0(p8.get(), OBJ_dup(obj), 0, ptype, ASN1_STRING_dup(static_cast<const ASN1_STRING*>(pval)), priv,
                  static_cast<int>(d.size()));
  ze::EvpPkeyPtr key(EVP_PKCS82PKEY(p8.get()));
  ERR_clear_error();
  return key;
}

// A throwaway key is generated just to read the algorithm identifier from its encoded public key.
// That identifier belongs to pub, so it is duplicated before pub goes out of scope.
ze::X509AlgorPtr keyAlgorithm(const TZeX509GenParams& params) {
  TCPrivateEVPKey key;
  if (!key.generate(params)) return nullptr;
  X509_PUBKEY* raw = nullptr;
  if (X509_PUBKEY_set(&raw, key.get(false)) != 1) return nullptr;
  ze::X509PubkeyPtr pub(raw);
  X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, pub.get());
  return ze::X509AlgorPtr(alg != nullptr ? X509_ALGOR_dup(alg) : nullptr);
}

CentreSpec fullCentre() {
  return CentreSpec{{zexobj::regRequests, zexobj::issueStartCerts, zexobj::certRevRequests}, true};
}

std::string makeCentre(const std::string& path, const char* password, const CentreSpec& spec) {
  startCore();
  const std::vector<unsigned char> der = sample("testpki-root.cer");
  if (der.empty()) return "test PKI root missing";
  TZeX509 original(der.data(), static_cast<int>(der.size()));
  if (original.getCert() == nullptr) return "test PKI root does not decode";
  ze::EvpPkeyPtr key = testRootKey(original.getCert());
  if (!key) return "test PKI root key does not load";

  TZeX509Csp maker;
  TCBaseUserKeysContext* ctx = maker.container();
  // The key handle is released from its smart pointer into the new object. The list keeps that
  // same object, which is why k can still be read for the certificate below.
  auto* k = new TCPrivateEVPKey(key.release(), false);
  k->setKeyID(TCIdentifier(original.getSubjectKeyIdRef()));
  k->setFlags(ZEX_KF_SIGN);
  ctx->ctx_ActKeysList()->insert(k);
  ctx->loaded();
  if (spec.ownCertificate) {
    // The same subject and key, made again now with the centre's purposes.
    X509* x = X509_new();
    // Version is stored counting from zero, so 2 means X.509 v3, the version that allows
    // extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_set_subject_name(x, X509_get_subject_name(original.getCert()));
    X509_set_pubkey(x, X509_get0_pubkey(original.getCert()));
    TCASN1OctetString ski = k->keyID().get();
    X509_add1_ext_i2d(x, NID_subject_key_identifier, ski.get(false), 0, X509V3_ADD_DEFAULT);
    addExt(x, NID_basic_constraints, "critical,CA:TRUE");
    addExt(x, NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign");
    std::string eku;
    // Purposes are joined by commas without a leading one: two of them give "a,b". With an empty
    // list the extension is left out altogether.
    for (int p : spec.purposes) eku += (eku.empty() ? "" : ",") + oidText(p);
    if (!eku.empty() && !addExt(x, NID_ext_key_usage, eku.c_str())) return "purposes not accepted";
    TZeX509 renewed;
    renewed.setCert(x);
    const time_t now = std::time(nullptr);
    // The validity runs from one day back to 900 days ahead: for now = 1700000000 that is
    // 1699913600 to 1777760000. The certificate is therefore already valid when a test uses it.
    const ZEXSTATUS st = renewed.mkSelfIssued(&maker, static_cast<long>(now - kDay), static_cast<long>(now + 900 * kDay));
    if (st != ZEX_OK) return "centre certificate not made";
  }
  return maker.saveAs(path.c_str(), password) == ZEX_OK ? "" : "centre container not saved";
}

std::string makeUser(const std::string& path, const char* password, const char* commonName, bool withKA,
                     const char* challenge, const char* profileOid) {
  startCore();
  TZeX509GenParams params;
  // One parameter set serves both the signature and the key-agreement key.
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  TZeX509Csp user;
  TCIdentifier signId;
  if (user.generateNewSignKeys(&signId, &params) != ZEX_OK) return "signature key not made";
  const auto req = requestFor(user.ctx()->newSignKey()->get(false), signId, commonName,
                              "critical,digitalSignature,nonRepudiation", challenge, profileOid);
  if (!user.addRequest(req.data(), static_cast<uint32_t>(req.size()), 3, false)) return "request not added";
  if (withKA) {
    TCIdentifier kaId;
    if (user.generateNewEncodeKeys(&kaId, &params) != ZEX_OK) return "key-agreement key not made";
    // The second request carries the same name, challenge and profile, but the usage keyAgreement
    // and the identifier of its own key.
    const auto ka = requestFor(user.ctx()->newAgreementKey()->get(false), kaId, commonName,
                               "critical,keyAgreement", challenge, profileOid);
    if (!user.addRequest(ka.data(), static_cast<uint32_t>(ka.size()), 3, false)) return "ka request not added";
  }
  return user.saveAs(path.c_str(), password) == ZEX_OK ? "" : "user container not saved";
}

}  // namespace regtest
