// Keys and certificates kept on the token. A key record bound to the token holds
// the public half in OpenSSL; its private-key operations go to the token through
// an EC key method that finds the token's key by identifier.
#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "P11Token.h"
#include "zelrtl2/log.h"
#include "zelrtl2/streams.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeX509List.h"
#include "zex/dstu_key.h"
#include "zex/ossl_ptr.h"

using p11::Bytes;
using p11::ecPublicKey;
using ze::Asn1OctetPtr;
using ze::EcGroupPtr;
using ze::EcKeyPtr;
using ze::EcPointPtr;
using ze::EvpPkeyPtr;
using ze::X509Ptr;
using p11::Module;

namespace {

// Login for the length of one call: an open token stays as it is; a closed one
// is logged in with the PIN that last opened it and closed again afterwards.
class Access {
 public:
  explicit Access(p11::TokenState& s) : s_(s) {
    if (s_.loggedIn) return;
    if (s_.pin[0] == '\0') {
      status_ = ZEX_E_P11_NOT_OPEN;
      return;
    }
    status_ = s_.loginWith(s_.pin);
    opened_ = zexSucceeded(status_);
  }
  ~Access() {
    if (opened_) s_.release(false);
  }
  ZEXSTATUS status() const { return status_; }

 private:
  p11::TokenState& s_;
  ZEXSTATUS status_ = ZEX_OK;
  bool opened_ = false;
};

CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE t, const void* p, size_t n) {
  return CK_ATTRIBUTE{t, const_cast<void*>(p), static_cast<CK_ULONG>(n)};
}

Bytes idBytes(const TCIdentifier& id) { return Bytes(id.buffPtr(), id.buffPtr() + id.getSize()); }

// Objects of a class and identifier; an empty identifier names no object.
ZEXSTATUS findById(CK_SESSION_HANDLE s, CK_OBJECT_CLASS cls, const Bytes& id, std::vector<CK_OBJECT_HANDLE>& out) {
  out.clear();
  if (id.empty()) return ZEX_OK;
  CK_ATTRIBUTE t[] = {attr(CKA_CLASS, &cls, sizeof cls), attr(CKA_ID, id.data(), id.size())};
  return p11::findObjects(s, t, 2, out);
}

// Private key objects of that identifier, or of any with a null one. Only
// private token objects count: anyone may put public objects on a token
// without its PIN, a private key object among them.
ZEXSTATUS findPrivateKeys(CK_SESSION_HANDLE s, const Bytes* id, std::vector<CK_OBJECT_HANDLE>& out) {
  out.clear();
  if (id != nullptr && id->empty()) return ZEX_OK;
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE t[] = {attr(CKA_CLASS, &cls, sizeof cls), attr(CKA_TOKEN, &yes, 1), attr(CKA_PRIVATE, &yes, 1),
                      id != nullptr ? attr(CKA_ID, id->data(), id->size()) : attr(CKA_ID, nullptr, 0)};
  return p11::findObjects(s, t, id != nullptr ? 4 : 3, out);
}

}  // namespace

// An EC public key from the token's DER parameters and point (a DER OCTET
// STRING, or the bare point as some modules give it).
EVP_PKEY* p11::ecPublicKey(const Bytes& params, const Bytes& point) {
  const unsigned char* p = params.data();
  EcGroupPtr group(d2i_ECPKParameters(nullptr, &p, static_cast<long>(params.size())));
  if (!group) return nullptr;
  EcKeyPtr ec(EC_KEY_new());
  EcPointPtr pt(EC_POINT_new(group.get()));
  bool ok = ec && pt && EC_KEY_set_group(ec.get(), group.get()) == 1;
  if (ok) {
    const unsigned char* q = point.data();
    Asn1OctetPtr os(d2i_ASN1_OCTET_STRING(nullptr, &q, static_cast<long>(point.size())));
    if (os && q == point.data() + point.size())
      ok = EC_POINT_oct2point(group.get(), pt.get(), os->data, static_cast<size_t>(os->length), nullptr) == 1;
    else
      ok = EC_POINT_oct2point(group.get(), pt.get(), point.data(), point.size(), nullptr) == 1;
  }
  ok = ok && EC_KEY_set_public_key(ec.get(), pt.get()) == 1;
  if (!ok) return nullptr;
  EvpPkeyPtr pkey(EVP_PKEY_new());
  if (!pkey || EVP_PKEY_assign_EC_KEY(pkey.get(), ec.get()) != 1) return nullptr;
  ec.release();
  return pkey.release();
}

EVP_PKEY* p11::dstuPublicKey(const Bytes& params, const Bytes& point) {
  if (params.empty() || point.empty()) return nullptr;
  // The key's octets go into the SubjectPublicKeyInfo as a DER OCTET STRING.
  Bytes octets;
  const unsigned char* q = point.data();
  Asn1OctetPtr whole(d2i_ASN1_OCTET_STRING(nullptr, &q, static_cast<long>(point.size())));
  if (whole && q == point.data() + point.size()) {
    octets = point;
  } else {
    Asn1OctetPtr os(ASN1_OCTET_STRING_new());
    unsigned char* der = nullptr;
    const int n = os && ASN1_OCTET_STRING_set(os.get(), point.data(), static_cast<int>(point.size())) == 1
                      ? i2d_ASN1_OCTET_STRING(os.get(), &der)
                      : 0;
    if (n > 0) octets.assign(der, der + n);
    OPENSSL_free(der);
    if (octets.empty()) return nullptr;
  }
  X509_PUBKEY* xp = X509_PUBKEY_new();
  ASN1_STRING* ps = ASN1_STRING_new();
  auto* pk = static_cast<unsigned char*>(OPENSSL_memdup(octets.data(), octets.size()));
  bool ok = xp != nullptr && ps != nullptr && pk != nullptr &&
            ASN1_STRING_set(ps, params.data(), static_cast<int>(params.size())) == 1;
  if (ok && X509_PUBKEY_set0_param(xp, OBJ_nid2obj(NID_dstu4145le), V_ASN1_SEQUENCE, ps, pk,
                                   static_cast<int>(octets.size())) == 1) {
    ps = nullptr;
    pk = nullptr;
  } else {
    ok = false;
  }
  ASN1_STRING_free(ps);
  OPENSSL_free(pk);
  unsigned char* der = nullptr;
  const int n = ok ? i2d_X509_PUBKEY(xp, &der) : 0;
  X509_PUBKEY_free(xp);
  EVP_PKEY* out = nullptr;
  if (n > 0) {
    const unsigned char* p = der;
    out = d2i_PUBKEY(nullptr, &p, n);
  }
  OPENSSL_free(der);
  return out;
}

namespace {

// The DER EC parameters of a key, of a named curve or of an algorithm's parameter.
bool ecParamsDer(const EC_GROUP* group, Bytes& out) {
  unsigned char* der = nullptr;
  const int n = i2d_ECPKParameters(group, &der);
  if (n <= 0) return false;
  out.assign(der, der + n);
  OPENSSL_free(der);
  return true;
}

bool ecPointDer(const EC_KEY* ec, Bytes& out) {
  unsigned char* raw = nullptr;
  const size_t n = EC_KEY_key2buf(ec, POINT_CONVERSION_UNCOMPRESSED, &raw, nullptr);
  if (n == 0) return false;
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  bool ok = os && ASN1_OCTET_STRING_set(os, raw, static_cast<int>(n)) == 1;
  OPENSSL_free(raw);
  unsigned char* der = nullptr;
  const int len = ok ? i2d_ASN1_OCTET_STRING(os, &der) : 0;
  ASN1_OCTET_STRING_free(os);
  if (len <= 0) return false;
  out.assign(der, der + len);
  OPENSSL_free(der);
  return true;
}

// ---- Binding of an OpenSSL EC key to the token ------------------------------------

struct Binding {
  std::shared_ptr<p11::TokenState> state;
  Bytes id;
};

void freeBinding(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Binding*>(ptr); }

// A copied key (EVP_PKEY_dup, EC_KEY_dup) gets a binding of its own.
int dupBinding(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** fromD, int, long, void*) {
  if (fromD != nullptr && *fromD != nullptr) *fromD = new Binding(*static_cast<Binding*>(*fromD));
  return 1;
}

int bindingIndex() {
  static const int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, dupBinding, freeBinding);
  return index;
}

// Signs the hash with the bound key on the token by the given mechanism; the
// token answers r and s, each half as long, big-endian (as PKCS#11 gives EC
// signatures).
ECDSA_SIG* signOnToken(Binding* b, CK_MECHANISM_TYPE mechanism, const unsigned char* dgst, int dlen) {
  std::lock_guard<std::recursive_mutex> g(b->state->mu);
  Access access(*b->state);
  if (zexFailed(access.status())) {
    QV_HLogFmtText(access.status(), "Носитель \"%s\" закрыт: подпись ключом носителя невозможна",
                   b->state->label.c_str());
    return nullptr;
  }
  std::vector<CK_OBJECT_HANDLE> keys;
  if (zexFailed(findPrivateKeys(b->state->session, &b->id, keys)) || keys.empty()) {
    QV_HLogFmtText(ZEX_E_P11_NO_KEY, "Личный ключ не найден на носителе \"%s\"", b->state->label.c_str());
    return nullptr;
  }
  CK_FUNCTION_LIST* f = Module::instance().fn();
  CK_MECHANISM mech{mechanism, nullptr, 0};
  CK_RV rv = f->C_SignInit(b->state->session, &mech, keys[0]);
  unsigned char sig[2 * 80];
  CK_ULONG sigLen = sizeof sig;
  if (rv == CKR_OK)
    rv = f->C_Sign(b->state->session, const_cast<unsigned char*>(dgst), static_cast<CK_ULONG>(dlen), sig, &sigLen);
  if (rv != CKR_OK || sigLen == 0 || sigLen % 2 != 0) {
    QV_HLogFmtText(p11::statusOf(rv), "Ошибка подписи на носителе \"%s\": 0x%lX", b->state->label.c_str(), rv);
    return nullptr;
  }
  ECDSA_SIG* out = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(sig, static_cast<int>(sigLen / 2), nullptr);
  BIGNUM* s = BN_bin2bn(sig + sigLen / 2, static_cast<int>(sigLen / 2), nullptr);
  if (out == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(out, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(out);
    return nullptr;
  }
  return out;
}

using SignFn = ECDSA_SIG* (*)(const unsigned char*, int, const BIGNUM*, const BIGNUM*, EC_KEY*);

// OpenSSL's own EC method with its signing taken by signFn.
EC_KEY_METHOD* methodSigningWith(SignFn signFn) {
  EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_get_default_method());
  int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*, const BIGNUM*,
              EC_KEY*) = nullptr;
  int (*setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
  EC_KEY_METHOD_get_sign(m, &sign, &setup, nullptr);
  EC_KEY_METHOD_set_sign(m, sign, setup, signFn);
  return m;
}

ECDSA_SIG* tokenSign(const unsigned char* dgst, int dlen, const BIGNUM*, const BIGNUM*, EC_KEY* eckey) {
  auto* b = static_cast<Binding*>(EC_KEY_get_ex_data(eckey, bindingIndex()));
  return b != nullptr ? signOnToken(b, CKM_ECDSA, dgst, dlen) : nullptr;
}

// Signing runs on the token; everything else as OpenSSL's own method does it.
const EC_KEY_METHOD* tokenMethod() {
  static EC_KEY_METHOD* method = methodSigningWith(tokenSign);
  return method;
}

// A new key of the public half of pkey whose signing goes to the token's key id.
EVP_PKEY* boundKey(EVP_PKEY* pkey, const std::shared_ptr<p11::TokenState>& state, const Bytes& id) {
  const EC_KEY* src = EVP_PKEY_get0_EC_KEY(pkey);
  if (src == nullptr) return nullptr;
  EcKeyPtr ec(EC_KEY_new());
  if (!ec || EC_KEY_set_method(ec.get(), tokenMethod()) != 1 ||
      EC_KEY_set_group(ec.get(), EC_KEY_get0_group(src)) != 1 ||
      EC_KEY_set_public_key(ec.get(), EC_KEY_get0_public_key(src)) != 1)
    return nullptr;
  auto* b = new Binding{state, id};
  if (EC_KEY_set_ex_data(ec.get(), bindingIndex(), b) != 1) {
    delete b;
    return nullptr;
  }
  EVP_PKEY* out = EVP_PKEY_new();
  if (out && EVP_PKEY_assign_EC_KEY(out, ec.get()) == 1) {
    ec.release();
    return out;
  }
  EVP_PKEY_free(out);
  return nullptr;
}

// A DSTU 4145 key made with the national mechanisms signs on the token: the
// engine hands the hash to the key's EC method.
ECDSA_SIG* nationalSign(const unsigned char* dgst, int dlen, const BIGNUM*, const BIGNUM*, EC_KEY* eckey) {
  auto* b = static_cast<Binding*>(EC_KEY_get_ex_data(eckey, bindingIndex()));
  if (b == nullptr) return nullptr;
  const p11::DstuMechanisms m = Module::instance().dstuMechanisms();
  if (!m.given()) {
    QV_HLogFmtText(ZEX_E_P11_MECHANISM, "Механизм подписи ДСТУ 4145 носителя не задан");
    return nullptr;
  }
  return signOnToken(b, m.sign, dgst, dlen);
}

const EC_KEY_METHOD* nationalMethod() {
  static EC_KEY_METHOD* method = methodSigningWith(nationalSign);
  return method;
}

const Binding* dstuBinding(EVP_PKEY* pkey) {
  const auto* k = pkey != nullptr ? static_cast<const DSTU_KEY*>(EVP_PKEY_get0(pkey)) : nullptr;
  return k != nullptr && k->ec != nullptr ? static_cast<const Binding*>(EC_KEY_get_ex_data(k->ec, bindingIndex()))
                                          : nullptr;
}

// A new DSTU 4145 key of the public half of pkey whose signing goes to the
// token's national key of that identifier.
EVP_PKEY* boundDstuKey(EVP_PKEY* pkey, const std::shared_ptr<p11::TokenState>& state, const Bytes& id) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(pkey, &der);
  const unsigned char* p = der;
  EvpPkeyPtr pub(n > 0 ? d2i_PUBKEY(nullptr, &p, n) : nullptr);
  OPENSSL_free(der);
  const auto* k = pub ? static_cast<const DSTU_KEY*>(EVP_PKEY_get0(pub.get())) : nullptr;
  if (k == nullptr || k->ec == nullptr || EC_KEY_set_method(k->ec, nationalMethod()) != 1) return nullptr;
  auto* b = new Binding{state, id};
  if (EC_KEY_set_ex_data(k->ec, bindingIndex(), b) != 1) {
    delete b;
    return nullptr;
  }
  return pub.release();
}

// The national mechanisms, when the token's slot offers both.
bool nationalOffered(CK_SLOT_ID slot, p11::DstuMechanisms& m) {
  m = Module::instance().dstuMechanisms();
  if (!m.given()) return false;
  CK_FUNCTION_LIST* f = Module::instance().fn();
  CK_MECHANISM_INFO gen{}, sign{};
  return f->C_GetMechanismInfo(slot, m.keyPairGen, &gen) == CKR_OK && (gen.flags & CKF_GENERATE_KEY_PAIR) != 0 &&
         f->C_GetMechanismInfo(slot, m.sign, &sign) == CKR_OK && (sign.flags & CKF_SIGN) != 0;
}

// The DER parameters of a new DSTU 4145 key, as its SubjectPublicKeyInfo
// carries them; false for parameters of the big-endian form, which the system
// does not make keys of.
bool dstuParamsDer(const TZeX509GenParams& params, Bytes& out) {
  EvpPkeyPtr paramsKey;
  if (const X509_ALGOR* alg = params.params()) {
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR_get0(&obj, &ptype, &pval, alg);
    if (OBJ_obj2nid(obj) != NID_dstu4145le || ptype != V_ASN1_SEQUENCE) return false;
    const auto* seq = static_cast<const ASN1_STRING*>(pval);
    out.assign(ASN1_STRING_get0_data(seq), ASN1_STRING_get0_data(seq) + ASN1_STRING_length(seq));
    return !out.empty();
  }
  const char* curve = OBJ_nid2sn(params.namedCurve());
  ze::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(NID_dstu4145le, nullptr));
  EVP_PKEY* made = nullptr;
  if (curve == nullptr || !ctx || EVP_PKEY_paramgen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_ctrl_str(ctx.get(), "curve", curve) != 1 || EVP_PKEY_paramgen(ctx.get(), &made) != 1)
    return false;
  paramsKey.reset(made);
  unsigned char* der = nullptr;
  const int n = i2d_KeyParams(paramsKey.get(), &der);
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  return n > 0;
}

ZEXSTATUS mechanismMissing(const char* what, int type) {
  return QV_HLogFmtText(ZEX_E_P11_MECHANISM, "Носитель не поддерживает %s ключей типа %s", what,
                        OBJ_nid2sn(type) ? OBJ_nid2sn(type) : "?");
}

// ---- DSTU 4145 keys kept as data objects ----------------------------------------------
// The engine signs with them in this process once they are read back under the
// token's login.

std::string hexOf(const Bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

bool fromHex(const Bytes& text, Bytes& out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const int c = text[k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

bool dstuHasPrivate(EVP_PKEY* pkey) {
  const auto* k = pkey != nullptr ? static_cast<const DSTU_KEY*>(EVP_PKEY_get0(pkey)) : nullptr;
  return k != nullptr && k->ec != nullptr && EC_KEY_get0_private_key(k->ec) != nullptr;
}

// Data objects of that application: token objects labelled with the key
// identifier in hex, of that identifier or of any with a null one (an empty
// one names none). The halves that hold a private key must be private objects:
// anyone may put public ones on a token without its PIN.
ZEXSTATUS findDstu(CK_SESSION_HANDLE s, const char* app, bool isPrivate, const Bytes* id,
                   std::vector<CK_OBJECT_HANDLE>& out) {
  out.clear();
  if (id != nullptr && id->empty()) return ZEX_OK;
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  const std::string label = id != nullptr ? hexOf(*id) : std::string();
  std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, &cls, sizeof cls), attr(CKA_TOKEN, &yes, 1),
                                 attr(CKA_APPLICATION, app, strlen(app))};
  if (isPrivate) t.push_back(attr(CKA_PRIVATE, &yes, 1));
  if (id != nullptr) t.push_back(attr(CKA_LABEL, label.data(), label.size()));
  return p11::findObjects(s, t.data(), static_cast<CK_ULONG>(t.size()), out);
}

struct DstuObjects {
  std::vector<CK_OBJECT_HANDLE> priv, pub;
  bool agreement = false;
};

ZEXSTATUS findDstuKey(CK_SESSION_HANDLE s, const Bytes& id, DstuObjects& out) {
  ZEXSTATUS st = findDstu(s, p11::kDstuSignKeyApp, true, &id, out.priv);
  std::vector<CK_OBJECT_HANDLE> agreement;
  if (zexSucceeded(st)) st = findDstu(s, p11::kDstuAgreementKeyApp, true, &id, agreement);
  if (zexSucceeded(st)) st = findDstu(s, p11::kDstuPublicKeyApp, false, &id, out.pub);
  out.agreement = out.priv.empty() && !agreement.empty();
  out.priv.insert(out.priv.end(), agreement.begin(), agreement.end());
  return st;
}

// The key of a private data object, in the system's little-endian form, with
// the signature algorithm it was made for.
ZEXSTATUS readDstu(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, TCPrivateEVPKey& out) {
  Bytes der;
  ZEXSTATUS st = p11::getAttr(s, h, CKA_VALUE, der);
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* p8 = zexSucceeded(st) ? d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()))
                                             : nullptr;
  OPENSSL_cleanse(der.data(), der.size());
  if (zexFailed(st)) return st;
  const bool ok = p8 != nullptr && out.fromPKCS8(p8) && dstuHasPrivate(out.get());
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (!ok) return ZEX_E_BAD_DATA_KEY;
  Bytes oid;
  if (zexSucceeded(p11::getAttr(s, h, CKA_OBJECT_ID, oid)) && !oid.empty()) {
    const unsigned char* q = oid.data();
    ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &q, static_cast<long>(oid.size()));
    if (obj != nullptr && OBJ_obj2nid(obj) != NID_undef) out.setSignPKeyID(OBJ_obj2nid(obj));
    ASN1_OBJECT_free(obj);
  }
  return ZEX_OK;
}

// Whether the identifier is the key's own: a digest of its public key, GOST
// 34.311 or DSTU 7564 by the digest the key was made for, of the key in
// either byte order. No other key has it.
bool dstuKeyHasId(TCPrivateEVPKey& key, const Bytes& id) {
  auto digestOf = [&id](TCPrivateEVPKey& k) {
    const ASN1_OCTET_STRING* pub = k.publicKey();
    if (pub == nullptr || id.empty()) return false;
    const unsigned char* data = ASN1_STRING_get0_data(pub);
    const auto len = static_cast<size_t>(ASN1_STRING_length(pub));
    TCIdentifier gost, dstu;
    return (gost.asG34311Hesh(data, len) && idBytes(gost) == id) ||
           (dstu.asD7564Hesh(data, len) && idBytes(dstu) == id);
  };
  if (digestOf(key)) return true;
  TCPrivateEVPKey other(key);
  return other.convertDSTUType(NID_dstu4145be) && digestOf(other);
}

// Whether two DSTU 4145 keys have one public key, whichever byte order each is kept in.
bool samePublicKey(EVP_PKEY* a, EVP_PKEY* b) {
  const auto* ka = a != nullptr ? static_cast<const DSTU_KEY*>(EVP_PKEY_get0(a)) : nullptr;
  const auto* kb = b != nullptr ? static_cast<const DSTU_KEY*>(EVP_PKEY_get0(b)) : nullptr;
  if (ka == nullptr || kb == nullptr || ka->ec == nullptr || kb->ec == nullptr) return false;
  const EC_GROUP* ga = EC_KEY_get0_group(ka->ec);
  const EC_GROUP* gb = EC_KEY_get0_group(kb->ec);
  const EC_POINT* pa = EC_KEY_get0_public_key(ka->ec);
  const EC_POINT* pb = EC_KEY_get0_public_key(kb->ec);
  return ga != nullptr && gb != nullptr && pa != nullptr && pb != nullptr && EC_GROUP_cmp(ga, gb, nullptr) == 0 &&
         EC_POINT_cmp(ga, pa, pb, nullptr) == 0;
}

Bytes publicDer(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = key != nullptr ? i2d_PUBKEY(key, &der) : 0;
  Bytes out;
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

// The key of the one private data object of that identifier, refused unless it
// is the key of that identifier (and, given `expected`, has its public key):
// ZEX_E_P11_NO_KEY without such an object, ZEX_E_BAD_DATA_KEY for several or for
// another key, logged with the object's label.
ZEXSTATUS readDstuOf(CK_SESSION_HANDLE s, const std::string& token, const Bytes& id, const DstuObjects& found,
                     TCPrivateEVPKey& out, EVP_PKEY* expected = nullptr) {
  const std::string label = hexOf(id);
  if (found.priv.empty()) return ZEX_E_P11_NO_KEY;
  if (found.priv.size() > 1)
    return QV_HLogFmtText(ZEX_E_BAD_DATA_KEY, "На носителе \"%s\" несколько личных ключей \"%s\"", token.c_str(),
                          label.c_str());
  const ZEXSTATUS st = readDstu(s, found.priv[0], out);
  if (zexFailed(st))
    return QV_HLogFmtText(st, "Личный ключ \"%s\" на носителе \"%s\" не читается", label.c_str(), token.c_str());
  if (!dstuKeyHasId(out, id) || (expected != nullptr && !samePublicKey(out.get(), expected))) {
    out.clear();
    return QV_HLogFmtText(ZEX_E_BAD_DATA_KEY, "Объект \"%s\" на носителе \"%s\" хранит чужой ключ", label.c_str(),
                          token.c_str());
  }
  return ZEX_OK;
}

// Writes the pair as a private data object and a public one.
ZEXSTATUS storeDstu(CK_SESSION_HANDLE s, TCPrivateEVPKey& key, const Bytes& id, bool agreement) {
  // Wiped whichever way this returns.
  TCSecureBytes secret;
  if (PKCS8_PRIV_KEY_INFO* p8 = key.getPKCS8()) {
    unsigned char* der = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    const ze::OsslClearBytesPtr owned(der, ze::OsslClearFree{n > 0 ? static_cast<size_t>(n) : 0});
    if (n > 0) secret.assign(der, der + n);
    PKCS8_PRIV_KEY_INFO_free(p8);
  }
  const Bytes pub = publicDer(key.get());
  // The signature algorithm the key was made for: its digest signs with the key.
  Bytes signAlg;
  if (const ASN1_OBJECT* obj = key.getSignNID() != 0 ? OBJ_nid2obj(key.getSignNID()) : nullptr) {
    unsigned char* o = nullptr;
    const int len = i2d_ASN1_OBJECT(obj, &o);
    if (len > 0) signAlg.assign(o, o + len);
    OPENSSL_free(o);
  }
  if (secret.empty() || pub.empty()) return ZEX_E_ASN1_ENCODE;
  const std::string label = hexOf(id);
  const char* app = agreement ? p11::kDstuAgreementKeyApp : p11::kDstuSignKeyApp;
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE privT[] = {
      attr(CKA_CLASS, &cls, sizeof cls),          attr(CKA_TOKEN, &yes, 1),
      attr(CKA_PRIVATE, &yes, 1),                 attr(CKA_MODIFIABLE, &no, 1),
      attr(CKA_APPLICATION, app, strlen(app)),    attr(CKA_LABEL, label.data(), label.size()),
      attr(CKA_VALUE, secret.data(), secret.size()),    attr(CKA_OBJECT_ID, signAlg.data(), signAlg.size()),
  };
  CK_ATTRIBUTE pubT[] = {
      attr(CKA_CLASS, &cls, sizeof cls),
      attr(CKA_TOKEN, &yes, 1),
      attr(CKA_PRIVATE, &no, 1),
      attr(CKA_MODIFIABLE, &no, 1),
      attr(CKA_APPLICATION, p11::kDstuPublicKeyApp, strlen(p11::kDstuPublicKeyApp)),
      attr(CKA_LABEL, label.data(), label.size()),
      attr(CKA_VALUE, pub.data(), pub.size()),
  };
  CK_FUNCTION_LIST* f = Module::instance().fn();
  CK_OBJECT_HANDLE privH = CK_INVALID_HANDLE, pubH = CK_INVALID_HANDLE;
  const CK_ULONG privN = sizeof privT / sizeof privT[0] - (signAlg.empty() ? 1 : 0);
  CK_RV rv = f->C_CreateObject(s, privT, privN, &privH);
  if (rv == CKR_OK) {
    rv = f->C_CreateObject(s, pubT, sizeof pubT / sizeof pubT[0], &pubH);
    if (rv != CKR_OK) f->C_DestroyObject(s, privH);
  }
  if (rv != CKR_OK) return QV_HLogFmtText(p11::statusOf(rv), "Ошибка записи ключа на носитель: 0x%lX", rv);
  return ZEX_OK;
}

}  // namespace

ZEXSTATUS TCP11ActiveToken::initPrivateKey(TCPrivateEVPKey& key, void*) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  EVP_PKEY* pkey = key.get();
  if (pkey == nullptr) return ZEX_E_NO_KEY;
  if (key.isDSTU4145Family()) return bindDstu(key);
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_EC) return mechanismMissing("подпись", key.getType());
  if (!key.initID()) return ZEX_E_NO_KEY;
  const Bytes id = idBytes(key.keyID());
  // A key already bound to this token stays as it is: callers may hold its
  // OpenSSL key.
  if (const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(pkey)) {
    const auto* b = static_cast<const Binding*>(EC_KEY_get_ex_data(ec, bindingIndex()));
    if (b != nullptr && b->state == st_ && b->id == id) {
      key.setFlags(ZEX_KF_VOLATILE);
      return ZEX_OK;
    }
  }
  Access access(*st_);
  if (zexFailed(access.status())) return access.status();
  if (hasePrivateKey(key.keyID()) != 1) return ZEX_E_P11_NO_KEY;
  EVP_PKEY* bound = boundKey(pkey, st_, id);
  if (bound == nullptr) return ZEX_E_CRYPTO_INIT;
  key.set(bound);
  key.setFlags(ZEX_KF_VOLATILE);
  return ZEX_OK;
}

// A DSTU 4145 key of the token: a record without its private half gets it from
// the token; either way the token must hold the key. A key object of the
// national mechanisms is the key where there is one; else the key kept as a
// private data object, which must be the record's own.
ZEXSTATUS TCP11ActiveToken::bindDstu(TCPrivateEVPKey& key) {
  if (!key.initID()) return ZEX_E_NO_KEY;
  Access access(*st_);
  if (zexFailed(access.status())) return access.status();
  const Bytes id = idBytes(key.keyID());
  std::vector<CK_OBJECT_HANDLE> national;
  ZEXSTATUS st = findPrivateKeys(st_->session, &id, national);
  if (zexFailed(st)) return st;
  if (!national.empty()) {
    // It signs on the token.
    const Binding* b = dstuBinding(key.get());
    if (b == nullptr || b->state != st_ || b->id != id) {
      EVP_PKEY* bound = boundDstuKey(key.get(), st_, id);
      if (bound == nullptr) return ZEX_E_CRYPTO_INIT;
      key.set(bound);
    }
    key.setFlags(ZEX_KF_VOLATILE);
    return ZEX_OK;
  }
  DstuObjects found;
  st = findDstuKey(st_->session, id, found);
  if (zexFailed(st)) return st;
  TCPrivateEVPKey stored;
  st = readDstuOf(st_->session, st_->label, id, found, stored, key.get());
  if (zexFailed(st)) return st;
  if (!dstuHasPrivate(key.get())) {
    EVP_PKEY* pkey = stored.get();
    EVP_PKEY_up_ref(pkey);
    key.set(pkey);
    if (key.getSignNID() == 0) key.setSignPKeyID(stored.getSignNID());
  }
  key.setFlags(ZEX_KF_VOLATILE);
  return ZEX_OK;
}

namespace {
// Names a key pair just made on the token by the identifier of its public half
// (already in key) and binds key to the pair, so that it signs there.
ZEXSTATUS nameAndBindPair(const std::shared_ptr<p11::TokenState>& state, CK_OBJECT_HANDLE pubH,
                          CK_OBJECT_HANDLE privH, EVP_PKEY* pub,
                          EVP_PKEY* (*bind)(EVP_PKEY*, const std::shared_ptr<p11::TokenState>&, const Bytes&),
                          bool isKeyAgreement, TCPrivateEVPKey& key) {
  if (!key.initID()) return ZEX_E_KEY_GENERATION;
  const Bytes id = idBytes(key.keyID());
  CK_ATTRIBUTE idA = attr(CKA_ID, id.data(), id.size());
  CK_FUNCTION_LIST* f = Module::instance().fn();
  if (f->C_SetAttributeValue(state->session, pubH, &idA, 1) != CKR_OK ||
      f->C_SetAttributeValue(state->session, privH, &idA, 1) != CKR_OK)
    return ZEX_E_KEY_GENERATION;
  EVP_PKEY* bound = bind(pub, state, id);
  if (bound == nullptr) return ZEX_E_CRYPTO_INIT;
  key.set(bound);
  key.setFlags(ZEX_KF_VOLATILE | (isKeyAgreement ? ZEX_KF_KEY_AGREEMENT : ZEX_KF_SIGN));
  return ZEX_OK;
}
}  // namespace

ZEXSTATUS TCP11ActiveToken::generateNational(const TZeX509GenParams& params, const p11::DstuMechanisms& m,
                                             const Bytes& dstuParams, TCPrivateEVPKey& key, bool isKeyAgreement) {
  CK_FUNCTION_LIST* f = Module::instance().fn();
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE, sign = CK_TRUE, derive = isKeyAgreement ? CK_TRUE : CK_FALSE;
  CK_KEY_TYPE kt = m.keyType;
  // The parameters go as EC parameters do: the DER of the algorithm's parameters.
  CK_ATTRIBUTE pubT[] = {
      attr(CKA_KEY_TYPE, &kt, sizeof kt), attr(CKA_TOKEN, &yes, 1),   attr(CKA_PRIVATE, &no, 1),
      attr(CKA_VERIFY, &sign, 1),         attr(CKA_DERIVE, &derive, 1),
      attr(CKA_EC_PARAMS, dstuParams.data(), dstuParams.size()),
  };
  CK_ATTRIBUTE privT[] = {
      attr(CKA_KEY_TYPE, &kt, sizeof kt), attr(CKA_TOKEN, &yes, 1), attr(CKA_PRIVATE, &yes, 1),
      attr(CKA_SENSITIVE, &yes, 1),       attr(CKA_EXTRACTABLE, &no, 1), attr(CKA_SIGN, &sign, 1),
      attr(CKA_DERIVE, &derive, 1),
  };
  CK_MECHANISM mech{m.keyPairGen, nullptr, 0};
  CK_OBJECT_HANDLE pubH = CK_INVALID_HANDLE, privH = CK_INVALID_HANDLE;
  const CK_RV rv = f->C_GenerateKeyPair(st_->session, &mech, pubT, sizeof pubT / sizeof pubT[0], privT,
                                        sizeof privT / sizeof privT[0], &pubH, &privH);
  if (rv != CKR_OK) return QV_HLogFmtText(p11::statusOf(rv), "Ошибка генерации ключей на носителе: 0x%lX", rv);
  auto undo = [&](ZEXSTATUS s) {
    f->C_DestroyObject(st_->session, privH);
    f->C_DestroyObject(st_->session, pubH);
    key.clear();
    return s;
  };
  Bytes point;
  ZEXSTATUS st = p11::getAttr(st_->session, pubH, CKA_EC_POINT, point);
  if (zexFailed(st)) return undo(st);
  EVP_PKEY* pub = p11::dstuPublicKey(dstuParams, point);
  if (pub == nullptr) return undo(ZEX_E_KEY_GENERATION);
  key.clear();
  key.set(pub);
  // As a key made here: the signature algorithm and digest of the parameters.
  key.setSignPKeyID(params.type(false));
  if (params.md_nid() != 0) key.set_md_nid(params.md_nid());
  const ZEXSTATUS named = nameAndBindPair(st_, pubH, privH, pub, boundDstuKey, isKeyAgreement, key);
  return zexFailed(named) ? undo(named) : ZEX_OK;
}

ZEXSTATUS TCP11ActiveToken::generateNewKeys(const TZeX509GenParams& params, TCPrivateEVPKey& key, bool isKeyAgreement) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  ZEXSTATUS st = needOpen();
  if (zexFailed(st)) return st;
  const int type = params.type(true);
  if (type == NID_dstu4145le) {
    p11::DstuMechanisms national;
    Bytes dstuParams;
    if (nationalOffered(st_->entry.slot, national) && dstuParamsDer(params, dstuParams))
      return generateNational(params, national, dstuParams, key, isKeyAgreement);
    // Made here by the engine and kept on the token as data objects.
    if (!key.generate(params) || !key.initID()) {
      key.clear();
      return QV_HLogFmtText(ZEX_E_KEY_GENERATION, "Ошибка генерации ключей ДСТУ 4145 для носителя \"%s\"",
                            st_->label.c_str());
    }
    st = storeDstu(st_->session, key, idBytes(key.keyID()), isKeyAgreement);
    if (zexFailed(st)) {
      key.clear();
      return st;
    }
    key.setFlags(ZEX_KF_VOLATILE | (isKeyAgreement ? ZEX_KF_KEY_AGREEMENT : ZEX_KF_SIGN));
    return ZEX_OK;
  }
  if (type != EVP_PKEY_EC) return mechanismMissing("генерацию", type);
  Bytes ecParams;
  if (params.namedCurve() != 0) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(params.namedCurve());
    const bool ok = group && ecParamsDer(group, ecParams);
    EC_GROUP_free(group);
    if (!ok) return ZEX_E_BAD_CURVE;
  } else if (const X509_ALGOR* alg = params.params()) {
    EC_KEY* ec = eckey_fromAlgor(alg);
    const bool ok = ec && ecParamsDer(EC_KEY_get0_group(ec), ecParams);
    EC_KEY_free(ec);
    if (!ok) return ZEX_E_BAD_CURVE;
  } else {
    return ZEX_E_MISSING_PARAM;
  }
  CK_FUNCTION_LIST* f = Module::instance().fn();
  CK_MECHANISM_INFO info{};
  if (f->C_GetMechanismInfo(st_->entry.slot, CKM_EC_KEY_PAIR_GEN, &info) != CKR_OK ||
      !(info.flags & CKF_GENERATE_KEY_PAIR))
    return mechanismMissing("генерацию", type);

  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // A key-agreement key signs too: it signs its own certificate request. What
  // tells the kinds apart on the token is CKA_DERIVE, which signature keys lack.
  CK_BBOOL sign = CK_TRUE;
  CK_BBOOL derive = isKeyAgreement ? CK_TRUE : CK_FALSE;
  CK_ATTRIBUTE pubT[] = {
      attr(CKA_TOKEN, &yes, 1), attr(CKA_PRIVATE, &no, 1), attr(CKA_VERIFY, &sign, 1), attr(CKA_DERIVE, &derive, 1),
      attr(CKA_EC_PARAMS, ecParams.data(), ecParams.size()),
  };
  CK_ATTRIBUTE privT[] = {
      attr(CKA_TOKEN, &yes, 1), attr(CKA_PRIVATE, &yes, 1),   attr(CKA_SENSITIVE, &yes, 1),
      attr(CKA_EXTRACTABLE, &no, 1), attr(CKA_SIGN, &sign, 1), attr(CKA_DERIVE, &derive, 1),
  };
  CK_MECHANISM mech{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE pubH = CK_INVALID_HANDLE, privH = CK_INVALID_HANDLE;
  CK_RV rv = f->C_GenerateKeyPair(st_->session, &mech, pubT, sizeof pubT / sizeof pubT[0], privT,
                                  sizeof privT / sizeof privT[0], &pubH, &privH);
  if (rv != CKR_OK) return QV_HLogFmtText(p11::statusOf(rv), "Ошибка генерации ключей на носителе: 0x%lX", rv);
  auto undo = [&](ZEXSTATUS s) {
    f->C_DestroyObject(st_->session, privH);
    f->C_DestroyObject(st_->session, pubH);
    return s;
  };
  Bytes point;
  st = p11::getAttr(st_->session, pubH, CKA_EC_POINT, point);
  if (zexFailed(st)) return undo(st);
  EVP_PKEY* pub = ecPublicKey(ecParams, point);
  if (pub == nullptr) return undo(ZEX_E_KEY_GENERATION);
  key.clear();
  key.set(pub);
  const ZEXSTATUS named = nameAndBindPair(st_, pubH, privH, pub, boundKey, isKeyAgreement, key);
  return zexFailed(named) ? undo(named) : ZEX_OK;
}

ZEXSTATUS TCP11ActiveToken::loadPrivateKeyList(TCPrivateEVPKeyVector& list) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  ZEXSTATUS st = needOpen();
  if (zexFailed(st)) return st;
  std::vector<CK_OBJECT_HANDLE> keys;
  st = findPrivateKeys(st_->session, nullptr, keys);
  if (zexFailed(st)) return st;
  const p11::DstuMechanisms national = Module::instance().dstuMechanisms();
  // Where the national mechanisms keep a key, that object is the key.
  std::vector<Bytes> nationalIds;
  for (CK_OBJECT_HANDLE h : keys) {
    Bytes id, keyType, canSign, canDerive;
    if (zexFailed(p11::getAttr(st_->session, h, CKA_ID, id)) || id.empty()) continue;
    if (zexFailed(p11::getAttr(st_->session, h, CKA_KEY_TYPE, keyType)) || keyType.size() != sizeof(CK_KEY_TYPE))
      continue;
    CK_KEY_TYPE kt;
    memcpy(&kt, keyType.data(), sizeof kt);
    if (national.given() && kt == national.keyType && kt != CKK_EC) {
      nationalIds.push_back(id);
      loadNational(h, id, list);
      continue;
    }
    if (kt != CKK_EC) continue;  // the kinds of key this library signs with
    // The public half: the public key object, else the certificate of that identifier.
    EVP_PKEY* pub = nullptr;
    std::vector<CK_OBJECT_HANDLE> pubs;
    Bytes params, point;
    if (zexSucceeded(findById(st_->session, CKO_PUBLIC_KEY, id, pubs)) && !pubs.empty() &&
        zexSucceeded(p11::getAttr(st_->session, pubs[0], CKA_EC_PARAMS, params)) &&
        zexSucceeded(p11::getAttr(st_->session, pubs[0], CKA_EC_POINT, point)))
      pub = ecPublicKey(params, point);
    if (pub == nullptr && zexSucceeded(p11::getAttr(st_->session, h, CKA_EC_PARAMS, params)) &&
        zexSucceeded(p11::getAttr(st_->session, h, CKA_EC_POINT, point)))
      pub = ecPublicKey(params, point);
    if (pub == nullptr) {
      std::vector<CK_OBJECT_HANDLE> certs;
      Bytes der;
      if (zexSucceeded(findById(st_->session, CKO_CERTIFICATE, id, certs)) && !certs.empty() &&
          zexSucceeded(p11::getAttr(st_->session, certs[0], CKA_VALUE, der))) {
        const unsigned char* p = der.data();
        X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        if (x) pub = X509_get_pubkey(x.get());
      }
    }
    if (pub == nullptr) {
      QV_HLogFmtText(ZEX_W_SKIPPED, "Открытый ключ для личного ключа носителя \"%s\" не найден", st_->label.c_str());
      continue;
    }
    EVP_PKEY* bound = boundKey(pub, st_, id);
    EVP_PKEY_free(pub);
    if (bound == nullptr) continue;
    auto k = std::make_unique<TCPrivateEVPKey>(bound, false);
    k->initID();
    // A key that may derive is a key-agreement key, whether it may sign (its own
    // request) or not (as made before); only the others are signature keys.
    uint32_t flags = ZEX_KF_VOLATILE;
    if (zexSucceeded(p11::getAttr(st_->session, h, CKA_DERIVE, canDerive)) && !canDerive.empty() && canDerive[0])
      flags |= ZEX_KF_KEY_AGREEMENT;
    else if (zexSucceeded(p11::getAttr(st_->session, h, CKA_SIGN, canSign)) && !canSign.empty() && canSign[0])
      flags |= ZEX_KF_SIGN;
    k->setFlags(flags);
    list.push_back(std::move(k));
  }
  // Keys kept as private data objects; each is listed under the identifier of
  // its label only when it is the key of that identifier and the only one there.
  struct Kept {
    CK_OBJECT_HANDLE h;
    Bytes id;
    bool agreement;
  };
  std::vector<Kept> kept;
  for (const char* app : {p11::kDstuSignKeyApp, p11::kDstuAgreementKeyApp}) {
    std::vector<CK_OBJECT_HANDLE> objs;
    st = findDstu(st_->session, app, true, nullptr, objs);
    if (zexFailed(st)) return st;
    for (CK_OBJECT_HANDLE h : objs) {
      Bytes label, id;
      if (zexFailed(p11::getAttr(st_->session, h, CKA_LABEL, label)) || !fromHex(label, id)) {
        QV_HLogFmtText(ZEX_W_SKIPPED, "Личный ключ носителя \"%s\" без идентификатора пропущен", st_->label.c_str());
        continue;
      }
      kept.push_back({h, id, app == p11::kDstuAgreementKeyApp});
    }
  }
  for (const Kept& one : kept) {
    if (std::find(nationalIds.begin(), nationalIds.end(), one.id) != nationalIds.end()) continue;
    DstuObjects found;
    for (const Kept& other : kept)
      if (other.id == one.id) found.priv.push_back(other.h);
    auto k = std::make_unique<TCPrivateEVPKey>();
    if (zexFailed(readDstuOf(st_->session, st_->label, one.id, found, *k))) continue;
    // The identifier it was stored under: it depends on the digest the key was made for.
    TCIdentifier tid;
    tid.setData(one.id.data(), static_cast<uint32_t>(one.id.size()));
    k->setKeyID(tid);
    k->setFlags(ZEX_KF_VOLATILE | (one.agreement ? ZEX_KF_KEY_AGREEMENT : ZEX_KF_SIGN));
    list.push_back(std::move(k));
  }
  return ZEX_OK;
}

// A national key of the token: its public half from its public key object,
// else from its certificate; its identifier the token's.
void TCP11ActiveToken::loadNational(CK_OBJECT_HANDLE h, const Bytes& id, TCPrivateEVPKeyVector& list) {
  EvpPkeyPtr pub;
  std::vector<CK_OBJECT_HANDLE> pubs;
  Bytes params, point, canDerive;
  if (zexSucceeded(findById(st_->session, CKO_PUBLIC_KEY, id, pubs)) && !pubs.empty() &&
      zexSucceeded(p11::getAttr(st_->session, pubs[0], CKA_EC_PARAMS, params)) &&
      zexSucceeded(p11::getAttr(st_->session, pubs[0], CKA_EC_POINT, point)))
    pub.reset(p11::dstuPublicKey(params, point));
  if (!pub) {
    std::vector<CK_OBJECT_HANDLE> certs;
    Bytes der;
    if (zexSucceeded(findById(st_->session, CKO_CERTIFICATE, id, certs)) && !certs.empty() &&
        zexSucceeded(p11::getAttr(st_->session, certs[0], CKA_VALUE, der))) {
      const unsigned char* p = der.data();
      X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
      if (x) pub.reset(X509_get_pubkey(x.get()));
    }
  }
  EVP_PKEY* bound = pub ? boundDstuKey(pub.get(), st_, id) : nullptr;
  if (bound == nullptr) {
    QV_HLogFmtText(ZEX_W_SKIPPED, "Открытый ключ для личного ключа носителя \"%s\" не найден", st_->label.c_str());
    return;
  }
  auto k = std::make_unique<TCPrivateEVPKey>(bound, false);
  TCIdentifier tid;
  tid.setData(id.data(), static_cast<uint32_t>(id.size()));
  k->setKeyID(tid);
  k->setSignPKeyID(NID_dstu4145le);
  const bool agreement =
      zexSucceeded(p11::getAttr(st_->session, h, CKA_DERIVE, canDerive)) && !canDerive.empty() && canDerive[0];
  k->setFlags(ZEX_KF_VOLATILE | (agreement ? ZEX_KF_KEY_AGREEMENT : ZEX_KF_SIGN));
  list.push_back(std::move(k));
}

ZEXSTATUS TCP11ActiveToken::loadCertList(TZeX509List& list) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  ZEXSTATUS st = needOpen();
  if (zexFailed(st)) return st;
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE ct = CKC_X_509;
  CK_ATTRIBUTE t[] = {attr(CKA_CLASS, &cls, sizeof cls), attr(CKA_CERTIFICATE_TYPE, &ct, sizeof ct)};
  std::vector<CK_OBJECT_HANDLE> certs;
  st = p11::findObjects(st_->session, t, 2, certs);
  if (zexFailed(st)) return st;
  for (CK_OBJECT_HANDLE h : certs) {
    Bytes der;
    if (zexSucceeded(p11::getAttr(st_->session, h, CKA_VALUE, der)) && !der.empty())
      list.addCertBuff(der.data(), static_cast<int>(der.size()));
  }
  return ZEX_OK;
}

int TCP11ActiveToken::hasePrivateKey(const TCIdentifier& id) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  Access access(*st_);
  if (zexFailed(access.status())) return 0;
  const Bytes b = idBytes(id);
  std::vector<CK_OBJECT_HANDLE> keys;
  if (zexSucceeded(findPrivateKeys(st_->session, &b, keys)) && !keys.empty()) return 1;
  DstuObjects dstu;
  return zexSucceeded(findDstuKey(st_->session, b, dstu)) && !dstu.priv.empty() ? 1 : 0;
}

namespace {
ZEXSTATUS destroyAll(CK_SESSION_HANDLE s, const std::vector<CK_OBJECT_HANDLE>& objs) {
  for (CK_OBJECT_HANDLE o : objs) {
    const CK_RV rv = Module::instance().fn()->C_DestroyObject(s, o);
    if (rv != CKR_OK) return p11::statusOf(rv);
  }
  return ZEX_OK;
}
}  // namespace

ZEXSTATUS TCP11ActiveToken::deleteKeys(const TCIdentifier& id) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  Access access(*st_);
  if (zexFailed(access.status())) return access.status();
  const Bytes b = idBytes(id);
  std::vector<CK_OBJECT_HANDLE> priv, pub;
  DstuObjects dstu;
  ZEXSTATUS st = findById(st_->session, CKO_PRIVATE_KEY, b, priv);
  if (zexSucceeded(st)) st = findById(st_->session, CKO_PUBLIC_KEY, b, pub);
  if (zexSucceeded(st)) st = findDstuKey(st_->session, b, dstu);
  if (zexFailed(st)) return st;
  priv.insert(priv.end(), dstu.priv.begin(), dstu.priv.end());
  pub.insert(pub.end(), dstu.pub.begin(), dstu.pub.end());
  if (priv.empty() && pub.empty()) return ZEX_E_P11_NO_KEY;
  st = destroyAll(st_->session, priv);
  return zexSucceeded(st) ? destroyAll(st_->session, pub) : st;
}

ZEXSTATUS TCP11ActiveToken::deleteCertificate(const TCIdentifier& id) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  Access access(*st_);
  if (zexFailed(access.status())) return access.status();
  std::vector<CK_OBJECT_HANDLE> certs;
  const ZEXSTATUS st = findById(st_->session, CKO_CERTIFICATE, idBytes(id), certs);
  if (zexFailed(st)) return st;
  if (certs.empty()) return ZEX_E_P11_NO_KEY;
  return destroyAll(st_->session, certs);
}

ZEXSTATUS TCP11ActiveToken::putCertifcate(X509* x509, const unsigned char* der, uint32_t length) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  Bytes value;
  X509Ptr parsed;
  if (der != nullptr && length > 0) {
    value.assign(der, der + length);
    if (x509 == nullptr) {
      const unsigned char* p = der;
      parsed.reset(d2i_X509(nullptr, &p, static_cast<long>(length)));
      x509 = parsed.get();
    }
  } else if (x509 != nullptr) {
    unsigned char* out = nullptr;
    const int n = i2d_X509(x509, &out);
    if (n <= 0) return ZEX_E_ASN1_ENCODE;
    value.assign(out, out + n);
    OPENSSL_free(out);
  }
  if (x509 == nullptr || value.empty()) return ZEX_E_ASN1_DECODE;
  // The identifier its key has in a key record, so that keys and certificates meet.
  TCPrivateEVPKey pub(X509_get_pubkey(x509), false);
  if (!pub.initID()) return ZEX_E_BAD_DATA_KEY;
  const Bytes id = idBytes(pub.keyID());

  Access access(*st_);
  if (zexFailed(access.status())) return access.status();
  std::vector<CK_OBJECT_HANDLE> old;
  ZEXSTATUS st = findById(st_->session, CKO_CERTIFICATE, id, old);
  if (zexFailed(st)) return st;

  auto derOf = [](const auto* obj, auto i2d) {
    unsigned char* out = nullptr;
    const int n = i2d(obj, &out);
    Bytes b;
    if (n > 0) b.assign(out, out + n);
    OPENSSL_free(out);
    return b;
  };
  const Bytes subject = derOf(X509_get_subject_name(x509), i2d_X509_NAME);
  const Bytes issuer = derOf(X509_get_issuer_name(x509), i2d_X509_NAME);
  const Bytes serial = derOf(X509_get0_serialNumber(x509), i2d_ASN1_INTEGER);
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE ct = CKC_X_509;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE t[] = {
      attr(CKA_CLASS, &cls, sizeof cls),        attr(CKA_CERTIFICATE_TYPE, &ct, sizeof ct),
      attr(CKA_TOKEN, &yes, 1),                 attr(CKA_PRIVATE, &no, 1),
      attr(CKA_ID, id.data(), id.size()),       attr(CKA_SUBJECT, subject.data(), subject.size()),
      attr(CKA_ISSUER, issuer.data(), issuer.size()), attr(CKA_SERIAL_NUMBER, serial.data(), serial.size()),
      attr(CKA_VALUE, value.data(), value.size()),
  };
  CK_OBJECT_HANDLE created;
  const CK_RV rv = Module::instance().fn()->C_CreateObject(st_->session, t, sizeof t / sizeof t[0], &created);
  if (rv != CKR_OK) return QV_HLogFmtText(p11::statusOf(rv), "Ошибка записи сертификата на носитель: 0x%lX", rv);
  // The one kept before goes once the new one is there.
  return destroyAll(st_->session, old);
}

ZEXSTATUS TCP11ActiveToken::putCertificatesOf(const p11::Bytes& id, const TZeX509List& certificates) {
  for (int i = 0; i < certificates.count(); ++i) {
    X509* x = certificates.at(i) ? certificates.at(i)->getCert() : nullptr;
    if (x == nullptr) continue;
    TCPrivateEVPKey certKey(X509_get_pubkey(x), false);
    if (!certKey.initID() || idBytes(certKey.keyID()) != id) continue;
    const ZEXSTATUS st = putCertifcate(x, nullptr, 0);
    if (zexFailed(st)) return st;
  }
  return ZEX_OK;
}

ZEXSTATUS TCP11ActiveToken::storeKeys(const std::vector<TCPrivateEVPKey*>& keys, const TZeX509List& certificates) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  ZEXSTATUS st = needOpen();
  if (zexFailed(st)) return st;
  CK_FUNCTION_LIST* f = Module::instance().fn();
  for (TCPrivateEVPKey* key : keys) {
    if (key == nullptr || key->get() == nullptr || key->isVolatile()) continue;  // on a token already
    if (key->isDSTU4145Family()) {
      if (!dstuHasPrivate(key->get())) return mechanismMissing("запись", key->getType());
      if (!key->initID()) return ZEX_E_NO_KEY;
      const Bytes id = idBytes(key->keyID());
      DstuObjects there;
      st = findDstuKey(st_->session, id, there);
      if (zexFailed(st)) return st;
      // A key stored before stays as it is: the token holds one copy.
      const bool ka = key->checkFlags(ZEX_KF_KEY_AGREEMENT) && !key->checkFlags(ZEX_KF_SIGN);
      if (there.priv.empty()) {
        st = storeDstu(st_->session, *key, id, ka);
        if (zexSucceeded(st)) st = findDstuKey(st_->session, id, there);
        if (zexFailed(st)) return st;
      }
      // Kept only once the token gives this very key back under the login.
      TCPrivateEVPKey back;
      st = readDstuOf(st_->session, st_->label, id, there, back, key->get());
      if (zexSucceeded(st)) st = putCertificatesOf(id, certificates);
      if (zexFailed(st)) return st;
      key->setFlags(ZEX_KF_VOLATILE);
      continue;
    }
    const EC_KEY* ec = EVP_PKEY_get_base_id(key->get()) == EVP_PKEY_EC ? EVP_PKEY_get0_EC_KEY(key->get()) : nullptr;
    if (ec == nullptr || EC_KEY_get0_private_key(ec) == nullptr) return mechanismMissing("запись", key->getType());
    if (!key->initID()) return ZEX_E_NO_KEY;
    const Bytes id = idBytes(key->keyID());
    Bytes params, point;
    if (!ecParamsDer(EC_KEY_get0_group(ec), params) || !ecPointDer(ec, point)) return ZEX_E_ASN1_ENCODE;
    const int order = EC_GROUP_order_bits(EC_KEY_get0_group(ec));
    Bytes secret((order + 7) / 8);
    if (BN_bn2binpad(EC_KEY_get0_private_key(ec), secret.data(), static_cast<int>(secret.size())) < 0)
      return ZEX_E_BAD_DATA_KEY;
    const bool ka = key->checkFlags(ZEX_KF_KEY_AGREEMENT) && !key->checkFlags(ZEX_KF_SIGN);
    CK_OBJECT_CLASS privC = CKO_PRIVATE_KEY, pubC = CKO_PUBLIC_KEY;
    CK_KEY_TYPE kt = CKK_EC;
    // Both kinds sign (a key-agreement key its own request); CKA_DERIVE marks key agreement.
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE, sign = CK_TRUE, derive = ka ? CK_TRUE : CK_FALSE;
    CK_ATTRIBUTE privT[] = {
        attr(CKA_CLASS, &privC, sizeof privC), attr(CKA_KEY_TYPE, &kt, sizeof kt), attr(CKA_TOKEN, &yes, 1),
        attr(CKA_PRIVATE, &yes, 1), attr(CKA_SENSITIVE, &yes, 1), attr(CKA_EXTRACTABLE, &no, 1),
        attr(CKA_SIGN, &sign, 1), attr(CKA_DERIVE, &derive, 1), attr(CKA_ID, id.data(), id.size()),
        attr(CKA_EC_PARAMS, params.data(), params.size()), attr(CKA_VALUE, secret.data(), secret.size()),
    };
    CK_ATTRIBUTE pubT[] = {
        attr(CKA_CLASS, &pubC, sizeof pubC), attr(CKA_KEY_TYPE, &kt, sizeof kt), attr(CKA_TOKEN, &yes, 1),
        attr(CKA_PRIVATE, &no, 1), attr(CKA_VERIFY, &sign, 1), attr(CKA_ID, id.data(), id.size()),
        attr(CKA_EC_PARAMS, params.data(), params.size()), attr(CKA_EC_POINT, point.data(), point.size()),
    };
    CK_OBJECT_HANDLE privH, pubH;
    CK_RV rv = f->C_CreateObject(st_->session, privT, sizeof privT / sizeof privT[0], &privH);
    OPENSSL_cleanse(secret.data(), secret.size());
    if (rv != CKR_OK) return QV_HLogFmtText(p11::statusOf(rv), "Ошибка записи ключа на носитель: 0x%lX", rv);
    rv = f->C_CreateObject(st_->session, pubT, sizeof pubT / sizeof pubT[0], &pubH);
    if (rv != CKR_OK) {
      f->C_DestroyObject(st_->session, privH);
      return p11::statusOf(rv);
    }
    st = putCertificatesOf(id, certificates);
    if (zexFailed(st)) return st;
    // From now on the record signs on the token.
    EVP_PKEY* bound = boundKey(key->get(), st_, id);
    if (bound == nullptr) return ZEX_E_CRYPTO_INIT;
    key->set(bound);
    key->setFlags(ZEX_KF_VOLATILE);
  }
  return ZEX_OK;
}
