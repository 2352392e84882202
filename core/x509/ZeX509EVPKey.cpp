// Private keys: generation, PKCS#8, identifiers, attachment and the digest choice.
#include "zex/ZeX509EVPKey.h"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509GenParams.h"
#include "zex/dstu_key.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

// One setting for the whole process. def_sign_nid_for, init_dstuID and sign_md read it at the
// moment they run, so changing it alters later choices but not an identifier that a key has
// already stored.
TCDSTU4145DigestMapMode g_mdMapMode = dmmGost34311;

// These are the library's own object codes, not OpenSSL NIDs. They have to go through zexNid
// before they are compared with a NID or handed to OpenSSL.
constexpr int kDocKdstu256 = zexobj::k_dstu4145le;
constexpr int kDocKdstu384 = zexobj::k384_dstu4145le;
constexpr int kDocKdstu512 = zexobj::k512_dstu4145le;

// An algorithm identifier's parameter when it is a SEQUENCE value with data.
bool sequenceBytes(const X509_ALGOR* alg, const unsigned char** data, int* length) {
  *data = getX509_ALGOR_data(alg, length, V_ASN1_SEQUENCE);
  return *data != nullptr && *length > 0;
}

// OpenSSL-allocated bytes of a private number, wiped before they are freed.
struct ClearFree {
  // The deleter wipes exactly this many bytes, so it must be given the real buffer length when the
  // pointer is made. With the default 0 the buffer would be freed without being wiped.
  size_t length = 0;
  void operator()(unsigned char* p) const { OPENSSL_clear_free(p, length); }
};
using SecretBytes = std::unique_ptr<unsigned char, ClearFree>;

// Flips stored bytes between the two key types' orders; the engine never flips, it reads numbers in its type's order.
void reverseOctets(ASN1_OCTET_STRING* s) {
  if (s == nullptr) return;
  const int len = ASN1_STRING_length(s);
  unsigned char* d = ASN1_STRING_data(s);
  // Swaps from both ends towards the middle: 01 02 03 has len / 2 = 1, so one swap gives 03 02 01
  // and the middle byte stays. Empty and one-byte strings come out unchanged.
  for (int i = 0; i < len / 2; ++i) std::swap(d[i], d[len - 1 - i]);
}

// DER of DSTU 4145 parameters in the other byte order: an explicit curve's B and
// base point are written in the key's byte order, a named curve is the same in both.
ASN1_STRING* flippedParams(const X509_ALGOR* alg) {
  const unsigned char* p = nullptr;
  int len = 0;
  // Only a non-empty SEQUENCE can hold DSTU parameters. An absent parameter or a bare object
  // identifier gives null, which both rewriting functions below treat as failure.
  if (!sequenceBytes(alg, &p, &len)) return nullptr;
  ze::OsslPtr<DSTU_AlgorithmParameters, DSTU_AlgorithmParameters_free> params(
      d2i_DSTU_AlgorithmParameters(nullptr, &p, len));
  if (params == nullptr) return nullptr;
  // The flip works on the decoded structure rather than on the DER, because only the contents of
  // these two fields turn round. Tags, lengths and the other fields must keep their places.
  if (params->curve != nullptr && params->curve->type == DSTU_CURVE_CUSTOM) {
    reverseOctets(params->curve->curve.custom_curve->b);
    reverseOctets(params->curve->curve.custom_curve->bp);
  }
  unsigned char* bytes = nullptr;
  const int derLen = i2d_DSTU_AlgorithmParameters(params.get(), &bytes);
  // The encoder allocates the buffer because bytes starts as null. It is held from here so that
  // the early returns below free it.
  ze::OsslMemPtr<> der(bytes);
  if (derLen <= 0) return nullptr;
  ASN1_STRING* out = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  if (out == nullptr) return nullptr;
  ASN1_STRING_set0(out, der.release(), derLen);  // the string owns the DER now
  return out;
}

// A parameters-only key of the same type as src.
EVP_PKEY* paramsCopy(const EVP_PKEY* src) {
  if (src == nullptr) return nullptr;
  ze::EvpPkeyPtr k(EVP_PKEY_new());
  if (k == nullptr) return nullptr;
  // The type has to be set before the parameters are copied, so that the empty key has a method
  // able to receive them. No public or private number is carried over.
  if (EVP_PKEY_set_type(k.get(), EVP_PKEY_get_id(src)) != 1 || EVP_PKEY_copy_parameters(k.get(), src) != 1)
    return nullptr;
  return k.release();
}


}  // namespace

// ---- DSTU 4145 byte order ----------------------------------------------------------

namespace {

// A DSTU 4145 key's number (an OCTET STRING in DER: the private d or the
// compressed public point) in the other byte order, as new DER; null on failure.
unsigned char* flippedNumber(const unsigned char* der, int len, int* outLen) {
  // The decoded string may be a private number, so it sits in a holder that clears it on release.
  // Reversal keeps the length, so the new DER is as long as a minimal encoding of the input.
  ze::Asn1OctetClearPtr n(d2i_ASN1_OCTET_STRING(nullptr, &der, len));
  if (n == nullptr) return nullptr;
  reverseOctets(n.get());
  unsigned char* out = nullptr;
  *outLen = i2d_ASN1_OCTET_STRING(n.get(), &out);
  return *outLen > 0 ? out : nullptr;
}

// The private number in the other byte order: PKCS#8 carries d itself.
unsigned char* flippedRaw(const unsigned char* raw, int len, int* outLen) {
  // An empty number is refused, which leaves outLen untouched. The caller starts it at 0 and owns
  // the OpenSSL-allocated result.
  if (raw == nullptr || len <= 0) return nullptr;
  auto* out = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(len)));
  if (out == nullptr) return nullptr;
  for (int i = 0; i < len; ++i) out[i] = raw[len - 1 - i];
  *outLen = len;
  return out;
}

// The key rewritten through PKCS#8 (keys with a private part) in the given type.
EVP_PKEY* privateInOrder(const EVP_PKEY* key, int type) {
  ze::Pkcs8InfoPtr p8(EVP_PKEY2PKCS8(key));
  const unsigned char* pk = nullptr;
  int pkLen = 0;
  const X509_ALGOR* alg = nullptr;
  // pk and alg point into p8 and are not copies, so p8 must outlive the two flips that read them.
  const bool ok = p8 != nullptr && PKCS8_pkey_get0(nullptr, &pk, &pkLen, &alg, p8.get()) == 1;
  int derLen = 0;
  unsigned char* raw = ok ? flippedRaw(pk, pkLen, &derLen) : nullptr;
  // derLen has been filled by flippedRaw on the line before, so the deleter gets the true length
  // and wipes the number on each failure path.
  SecretBytes der(raw, ClearFree{static_cast<size_t>(derLen)});
  ze::Asn1StringPtr params(ok ? flippedParams(alg) : nullptr);
  // Both flipped values are independent copies by now, so the PKCS#8 record with the original
  // private number can go at once.
  p8.reset();
  ze::Pkcs8InfoPtr out(der != nullptr && params != nullptr ? PKCS8_PRIV_KEY_INFO_new() : nullptr);
  // The record takes over params and der only when this call succeeds. On failure the holders
  // still own them, and releasing them earlier would leak both.
  if (out == nullptr ||
      PKCS8_pkey_set0(out.get(), OBJ_nid2obj(type), 0, V_ASN1_SEQUENCE, params.get(), der.get(), derLen) != 1)
    return nullptr;
  // Both are the new record's now.
  params.release();
  der.release();
  // The decoder is chosen by the algorithm identifier in the record. That was set to the target
  // type, so the resulting key has that type and reads the number in its order.
  return EVP_PKCS82PKEY(out.get());
}

// The key rewritten through its X.509 public-key form in the given type. The
// new form goes through DER: a public-key record keeps the key it was made from.
EVP_PKEY* publicInOrder(EVP_PKEY* key, int type) {
  X509_PUBKEY* made = nullptr;
  const bool set = X509_PUBKEY_set(&made, key) == 1;
  // Takes ownership before the result is checked, so a record allocated by a call that failed is
  // still freed.
  ze::X509PubkeyPtr pub(made);
  const unsigned char* bits = nullptr;
  int bitsLen = 0;
  X509_ALGOR* alg = nullptr;
  const bool ok = set && X509_PUBKEY_get0_param(nullptr, &bits, &bitsLen, &alg, pub.get()) == 1;
  int derLen = 0;
  // The key bits of a DSTU 4145 public key are themselves the DER of an OCTET STRING. The flip
  // therefore decodes, reverses and encodes again; turning the raw bits round would also move the
  // tag and length.
  ze::OsslMemPtr<> der(ok ? flippedNumber(bits, bitsLen, &derLen) : nullptr);
  ze::Asn1StringPtr params(ok ? flippedParams(alg) : nullptr);
  pub.reset();
  ze::X509PubkeyPtr out(der != nullptr && params != nullptr ? X509_PUBKEY_new() : nullptr);
  if (out == nullptr ||
      X509_PUBKEY_set0_param(out.get(), OBJ_nid2obj(type), V_ASN1_SEQUENCE, params.get(), der.get(), derLen) != 1)
    return nullptr;
  // Both are the new record's now.
  params.release();
  der.release();
  unsigned char* outDer = nullptr;
  const int outLen = i2d_X509_PUBKEY(out.get(), &outDer);
  ze::OsslMemPtr<> outHeld(outDer);
  // d2i_PUBKEY advances the pointer it is given, so it gets a separate one and outHeld keeps the
  // start of the buffer for freeing.
  const unsigned char* q = outDer;
  return outLen > 0 ? d2i_PUBKEY(nullptr, &q, outLen) : nullptr;
}

}  // namespace

// Returns a key of the wanted DSTU 4145 type as a reference the caller must free, even when the
// key already has that type. Null means that either type is not DSTU 4145 with GOST 34.311, or
// that the rewrite failed.
EVP_PKEY* dstuKeyInOrder(EVP_PKEY* key, int type) {
  if (key == nullptr || !isDSTU4145wsG34311_nid(type) || !isDSTU4145wsG34311_nid(EVP_PKEY_get_id(key)))
    return nullptr;
  if (EVP_PKEY_get_id(key) == type) {
    EVP_PKEY_up_ref(key);
    return key;
  }
  const auto* dk = static_cast<const DSTU_KEY*>(EVP_PKEY_get0(key));
  // The route depends on whether a private number is present: PKCS#8 cannot be made without one,
  // and the X.509 form would silently drop it.
  const bool hasPrivate = dk != nullptr && dk->ec != nullptr && EC_KEY_get0_private_key(dk->ec) != nullptr;
  EVP_PKEY* converted = hasPrivate ? privateInOrder(key, type) : publicInOrder(key, type);
  // Failure is reported by null alone. This empties the thread's whole OpenSSL error queue,
  // including entries queued before the call.
  if (converted == nullptr) ERR_clear_error();
  return converted;
}

// Matches the key's byte order to the one named by the signature algorithm. A key that needs no
// change, or is not of this family, comes back with an extra reference, so the caller frees the
// result in either case. Null means no key or a failed conversion.
EVP_PKEY* keyForSignature(EVP_PKEY* key, int signatureNid) {
  if (key == nullptr) return nullptr;
  int mdNid = NID_undef, pkNid = NID_undef;
  const int keyNid = EVP_PKEY_get_id(key);
  if (isDSTU4145wsG34311_nid(keyNid) && OBJ_find_sigid_algs(signatureNid, &mdNid, &pkNid) == 1 &&
      pkNid != keyNid && isDSTU4145wsG34311_nid(pkNid))
    return dstuKeyInOrder(key, pkNid);
  EVP_PKEY_up_ref(key);
  return key;
}

// ---- Digest-map mode and the choice of signature and digest ---------------------

TCDSTU4145DigestMapMode getMDMapMode() { return g_mdMapMode; }

void setMDMapMode(TCDSTU4145DigestMapMode mode) { g_mdMapMode = mode; }

// Half the signature size decides: 104 gives 52 and the 256-bit form, 106 gives 53 and the 512-bit
// form. The 384-bit form is not chosen here.
int kdstu_sign_nid_for(int keySize) {
  return zexNid(keySize / 2 < 53 ? kDocKdstu256 : kDocKdstu512);
}

// keySize is the largest DER signature, so half of it is a little more than one number. P-256 has
// 72, giving 36 and SHA-256; P-384 has 104, giving 52 and SHA-384; P-521 has 139, giving 69 and
// SHA-512.
int ecdsa_sign_nid_for(int keySize) {
  const int h = keySize / 2;
  if (h <= 36) return NID_sha256;
  if (h <= 64) return NID_sha384;
  return NID_sha512;
}

// The answer is a digest NID in some cases and a signature NID in others: the kdstu_sign_nid_for
// branches name a signature. sign_md relies on this and looks for a matching digest when the NID
// names none.
int def_sign_nid_for(int type, int keySize) {
  if (type == EVP_PKEY_EC) return ecdsa_sign_nid_for(keySize);
  if (type == NID_dstu4145le)
    return g_mdMapMode != dmmGost34311 ? kdstu_sign_nid_for(keySize) : NID_dstu34311;
  if (isKDSTU4145_nid(type)) return kdstu_sign_nid_for(keySize);
  return NID_sha256;
}

int md_of_dstu_sign(int signNid) {
  // An undefined input must not reach the comparisons, where it would equal any identifier that
  // zexNid itself resolves to NID_undef. It takes the default digest instead, as does every NID
  // not matched below.
  if (signNid != NID_undef) {
    if (signNid == zexNid(kDocKdstu256)) return zexNid(zexobj::dstu7564_256);
    if (signNid == zexNid(kDocKdstu384)) return zexNid(zexobj::dstu7564_384);
    if (signNid == zexNid(kDocKdstu512)) return zexNid(zexobj::dstu7564_512);
  }
  return NID_dstu34311;
}

// Fills in the 384-bit signature identifier when the algorithm has none and the digest is the
// 384-bit DSTU 7564 one. The return value is the NID found before the change, so NID_undef does
// not mean that nothing was written.
int fixK384_NULL_digest(X509_ALGOR* alg, const EVP_MD* md) {
  if (alg == nullptr) return NID_undef;
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  const int before = OBJ_obj2nid(obj);
  const int k384 = zexNid(kDocKdstu384);
  const int d384 = zexNid(zexobj::dstu7564_384);
  if (before == NID_undef && md != nullptr && d384 != NID_undef && k384 != NID_undef &&
      EVP_MD_get_type(md) == d384)
    X509_ALGOR_set0(alg, OBJ_nid2obj(k384), 0, nullptr);  // type 0: the parameter stays
  return before;
}

const ZeXMdListItem* getAvailibleMD_list(int type) {
  // The DSTU table is filled on each call because zexNid gives its NIDs at run time. The caller
  // gets a pointer to static storage, must not free it, and reads entries up to the {0, 0} one.
  // The second number is the digest length in bytes.
  static ZeXMdListItem dstu[4];
  static const ZeXMdListItem sha[] = {{NID_sha256, 32}, {NID_sha384, 48}, {NID_sha512, 64}, {0, 0}};
  if (type == EVP_PKEY_RSA || type == EVP_PKEY_EC) return sha;
  if (type == NID_dstu4145le || isKDSTU4145_nid(type)) {
    dstu[0] = {NID_dstu34311, 32};
    dstu[1] = {zexNid(zexobj::dstu7564_256), 32};
    dstu[2] = {zexNid(zexobj::dstu7564_512), 64};
    dstu[3] = {0, 0};
    return dstu;
  }
  return nullptr;
}

EC_KEY* eckey_byCurveName(int curveNid, EC_KEY* key) {
  ze::EcGroupPtr g(EC_GROUP_new_by_curve_name(curveNid));
  if (g == nullptr) return nullptr;
  // With this flag the curve is encoded by its object identifier instead of by explicit
  // parameters.
  EC_GROUP_set_asn1_flag(g.get(), OPENSSL_EC_NAMED_CURVE);
  // A key made here goes with the answer; the caller's key stays the caller's.
  ze::EcKeyPtr made(key == nullptr ? EC_KEY_new() : nullptr);
  EC_KEY* k = key != nullptr ? key : made.get();
  // EC_KEY_set_group stores its own copy of the group, so g can be freed on return.
  if (k == nullptr || EC_KEY_set_group(k, g.get()) != 1) return nullptr;
  made.release();
  return k;
}

// Accepts the two forms an EC parameter takes: a SEQUENCE is decoded as EC parameters, an OBJECT
// is looked up as a named curve. A null algorithm leaves ptype undefined and ends in the decode
// error. The caller owns the key, which has a group but no numbers yet.
EC_KEY* eckey_fromAlgor(const X509_ALGOR* alg) {
  int ptype = V_ASN1_UNDEF;
  const void* pval = nullptr;
  if (alg != nullptr) X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  if (ptype == V_ASN1_SEQUENCE && pval != nullptr) {
    const auto* s = static_cast<const ASN1_STRING*>(pval);
    const unsigned char* p = ASN1_STRING_get0_data(s);
    EC_KEY* k = d2i_ECParameters(nullptr, &p, ASN1_STRING_length(s));
    if (k == nullptr) ERR_raise_data(ERR_LIB_EC, EC_R_DECODE_ERROR, "ZeX509EVPKey");
    return k;
  }
  if (ptype == V_ASN1_OBJECT && pval != nullptr) {
    EC_KEY* k = eckey_byCurveName(OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(pval)), nullptr);
    if (k == nullptr) ERR_raise_data(ERR_LIB_EC, EC_R_UNKNOWN_GROUP, "ZeX509EVPKey");
    return k;
  }
  ERR_raise_data(ERR_LIB_EC, EC_R_DECODE_ERROR, "ZeX509EVPKey");
  return nullptr;
}

// ---- TCPrivateEVPKey --------------------------------------------------------------

TCPrivateEVPKey::TCPrivateEVPKey(int type) : TCDynBuff(0) { create(type); }

// With upRef the caller keeps its own reference; without it this object takes over the caller's
// and will free it.
TCPrivateEVPKey::TCPrivateEVPKey(EVP_PKEY* pkey, bool upRef) : TCDynBuff(0) {
  if (pkey != nullptr && upRef) EVP_PKEY_up_ref(pkey);
  pkey_.reset(pkey);
}

TCPrivateEVPKey::TCPrivateEVPKey(const TCPrivateEVPKey& other) : TCDynBuff(0) {
  clear();
  copy(other);
}

TCPrivateEVPKey& TCPrivateEVPKey::operator=(const TCPrivateEVPKey& other) {
  if (this != &other) copy(other);
  return *this;
}

TCPrivateEVPKey::~TCPrivateEVPKey() { free(); }

void TCPrivateEVPKey::freeKeys() {
  pubCache_.reset();
  privCache_.reset();  // a secret: wiped
}

// The callback must run while the key is still alive, hence before the reset. The cached octets go
// too, since they were derived from that key; the identifier, date and bag attributes stay until
// clear().
void TCPrivateEVPKey::free() {
  if (pkey_ && onFree_ != nullptr) onFree_(pkey_.get());
  pkey_.reset();
  freeKeys();
}

// Goes further than free() and also drops the attachment, identifier, date and bag attributes.
// signNid_ and mdNid_ are left as they were.
void TCPrivateEVPKey::clear() {
  TCDynBuff::clear();
  free();
  attachedRef_ = nullptr;
  id_.clear();
  actDate_ = 0;
  bagAttrs_.reset();
}

bool TCPrivateEVPKey::setBagAttribute(const X509_ATTRIBUTE* attribute) {
  if (attribute == nullptr) return false;
  // Copied before the old attribute of the same type is removed, so passing one that is already in
  // this bag still works.
  ze::X509AttrPtr copy(X509_ATTRIBUTE_dup(attribute));
  if (!copy) return false;
  if (!bagAttrs_) bagAttrs_.reset(sk_X509_ATTRIBUTE_new_null());
  if (!bagAttrs_) return false;
  const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(const_cast<X509_ATTRIBUTE*>(attribute));
  const int at = X509at_get_attr_by_OBJ(bagAttrs_.get(), type, -1);
  if (at >= 0) ze::X509AttrPtr removed(X509at_delete_attr(bagAttrs_.get(), at));
  if (sk_X509_ATTRIBUTE_push(bagAttrs_.get(), copy.get()) <= 0) return false;
  copy.release();
  return true;
}

bool TCPrivateEVPKey::copy(const TCSBaseBuff& other) {
  const auto* src = dynamic_cast<const TCPrivateEVPKey*>(&other);
  if (src == nullptr) return false;
  if (src == this) return true;
  // Held before the record is cleared, in case both share the key.
  ze::EvpPkeyPtr key(src->pkey_.get());
  if (key) EVP_PKEY_up_ref(key.get());
  // Bagged attributes copied first, so that a failure leaves this record as it was.
  ze::X509AttrStackPtr attrs;
  if (src->bagAttrs_) {
    attrs.reset(sk_X509_ATTRIBUTE_deep_copy(src->bagAttrs_.get(), X509_ATTRIBUTE_dup, X509_ATTRIBUTE_free));
    if (!attrs) return false;
  }
  // Bytes, flags and handle (clears this object first).
  if (!TCDynBuff::copy(other)) return false;
  pkey_ = std::move(key);
  bagAttrs_ = std::move(attrs);
  attachedRef_ = src->attachedRef_;
  id_ = src->id_;
  actDate_ = src->actDate_;
  signNid_ = src->signNid_;
  mdNid_ = src->mdNid_;
  return true;
}

// Type 0 asks for an empty record and counts as success. Otherwise the key has a type but no
// parameters or numbers, ready for generate to fill or replace.
bool TCPrivateEVPKey::create(int type) {
  clear();
  if (type == 0) return true;
  pkey_.reset(EVP_PKEY_new());
  if (!pkey_ || EVP_PKEY_set_type(pkey_.get(), type) != 1) {
    pkey_.reset();
    return false;
  }
  return true;
}

// Without paramsOnly the object takes over the caller's reference. With it the caller keeps the
// key and only a parameters copy is stored.
bool TCPrivateEVPKey::set(EVP_PKEY* pkey, bool paramsOnly) {
  free();
  pkey_.reset(paramsOnly ? paramsCopy(pkey) : pkey);
  return pkey_ != nullptr;
}

// Ownership depends on the flag: with paramsOnly the caller must free the new key, without it the
// pointer is borrowed and lasts no longer than this object's hold on it.
EVP_PKEY* TCPrivateEVPKey::get(bool paramsOnly) const {
  return paramsOnly ? paramsCopy(pkey_.get()) : pkey_.get();
}

int TCPrivateEVPKey::getType() const { return pkey_ != nullptr ? _EVP_PKEY_id(pkey_.get()) : 0; }

int TCPrivateEVPKey::getSaveType() const { return pkey_ != nullptr ? EVP_PKEY_get_id(pkey_.get()) : 0; }

bool TCPrivateEVPKey::isDSTU4145Family() const { return isDSTU4145_nid(getType()); }

int TCPrivateEVPKey::getEVP_PKEY_size() const {
  return pkey_ != nullptr ? EVP_PKEY_get_size(pkey_.get()) : 0;
}

PKCS8_PRIV_KEY_INFO* TCPrivateEVPKey::getPKCS8() const {
  return pkey_ != nullptr ? EVP_PKEY2PKCS8(pkey_.get()) : nullptr;
}

bool TCPrivateEVPKey::fromPKCS8(const PKCS8_PRIV_KEY_INFO* p8) {
  clear();
  if (p8 == nullptr) return false;
  pkey_.reset(EVP_PKCS82PKEY(p8));
  if (pkey_ == nullptr) return false;
  // The system keeps DSTU 4145 keys in the little-endian form.
  if (EVP_PKEY_get_id(pkey_.get()) == NID_dstu4145be && !convertDSTUType(NID_dstu4145le)) {
    free();
    return false;
  }
  return true;
}

bool TCPrivateEVPKey::convertDSTUType(int type) {
  if (pkey_ == nullptr) return false;
  // Answers early so that the cached octets survive when nothing changes. The family check makes a
  // request for, say, RSA fail even on an RSA key.
  if (isDSTU4145wsG34311_nid(type) && EVP_PKEY_get_id(pkey_.get()) == type) return true;
  EVP_PKEY* converted = dstuKeyInOrder(pkey_.get(), type);
  if (converted == nullptr) return false;
  pkey_.reset(converted);
  // The caches hold octets in the old byte order and must be built again from the converted key.
  freeKeys();
  return true;
}

// Built on first use from the PKCS#8 private-key field and kept until freeKeys(). The pointer
// belongs to this object; null means there is no key or no private part could be exported.
const ASN1_OCTET_STRING* TCPrivateEVPKey::privateKey() {
  if (privCache_ == nullptr && pkey_ != nullptr) {
    ze::Pkcs8InfoPtr p8(getPKCS8());
    const unsigned char* pk = nullptr;
    int pkLen = 0;
    if (p8 != nullptr && PKCS8_pkey_get0(nullptr, &pk, &pkLen, nullptr, p8.get()) == 1) {
      privCache_.reset(ASN1_OCTET_STRING_new());
      if (privCache_ && ASN1_OCTET_STRING_set(privCache_.get(), pk, pkLen) != 1) privCache_.reset();
    }
  }
  return privCache_.get();
}

const ASN1_OCTET_STRING* TCPrivateEVPKey::publicKey() {
  if (pubCache_ == nullptr && pkey_ != nullptr) {
    ze::X509PubkeyPtr pub(getPubKey());
    if (pub != nullptr) pubCache_.reset(getX509PublicKey(pub.get()));
  }
  return pubCache_.get();
}

X509_PUBKEY* TCPrivateEVPKey::getPubKey() const {
  if (pkey_ == nullptr) return nullptr;
  X509_PUBKEY* pub = nullptr;
  if (X509_PUBKEY_set(&pub, pkey_.get()) != 1) return nullptr;
  return pub;
}

bool TCPrivateEVPKey::initID() {
  // The identifier is computed once. A later change of digest or mode has no effect until clear()
  // empties it.
  if (!id_.empty()) return true;
  const int type = getType();
  if (type == EVP_PKEY_RSA || type == EVP_PKEY_EC) {
    ze::X509PubkeyPtr pub(getPubKey());
    const unsigned char* bits = nullptr;
    int len = 0;
    if (pub != nullptr && X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, pub.get()) == 1) {
      unsigned char md[SHA_DIGEST_LENGTH];
      // RSA and EC identifiers are the 20-byte SHA-1 of the public-key bits alone, without the
      // algorithm identifier or the BIT STRING header.
      SHA1(bits, static_cast<size_t>(len), md);
      id_.setData(md, sizeof md);
    }
  } else if (isDSTU4145_nid(type)) {
    init_dstuID();
  } else {
    return false;
  }
  return !id_.empty();
}

bool TCPrivateEVPKey::init_dstuID() {
  const ASN1_OCTET_STRING* pub = publicKey();
  if (pub == nullptr) return false;
  // An explicit digest wins over the one implied by the signature. With neither set, md is GOST
  // 34.311, and then the process-wide mode alone can still select DSTU 7564.
  const int md = mdNid_ != 0 ? mdNid_ : md_of_dstu_sign(signNid_);
  const unsigned char* data = ASN1_STRING_get0_data(pub);
  const size_t len = static_cast<size_t>(ASN1_STRING_length(pub));
  if (md != NID_dstu34311 || g_mdMapMode == dmmDstu7564)
    id_.asD7564Hesh(data, len);
  else
    id_.asG34311Hesh(data, len);
  return true;
}

bool TCPrivateEVPKey::attach(TZeX509Base* object) {
  attachedRef_ = object;
  if (object == nullptr) return false;
  setFlags(ZEX_KF_SIGN);
  const unsigned flags = object->getFlags();
  if (flags & ZEX_OF_KEY_AGREEMENT) {
    // Signing was switched on above as the default. It is taken back only when the object allows
    // key agreement and does not allow signatures; with both allowed, both flags stay.
    if (!(flags & ZEX_OF_SIGNATURE)) setFlags(ZEX_KF_SIGN, false);
    setFlags(ZEX_KF_KEY_AGREEMENT);
  }
  if (object->getClass() == ZEX_KIND_X509) {
    if (auto* cert = dynamic_cast<TZeX509*>(object)) actDate_ = cert->getNotBefore_time();
    fixInvalidLEParams();
  }
  if (isKDSTU4145_nid(object->signID_nid())) signNid_ = kdstu_sign_nid_for(getEVP_PKEY_size());
  return true;
}

// An identifier of the DSTU 7564 kind is replaced by the one that fits this key's size, so the
// returned value can differ from nid.
int TCPrivateEVPKey::setSignPKeyID(int nid) {
  signNid_ = isKDSTU4145_nid(nid) ? kdstu_sign_nid_for(getEVP_PKEY_size()) : nid;
  return signNid_;
}

const EVP_MD* TCPrivateEVPKey::sign_md() {
  // An explicit digest that OpenSSL can find ends the search. If it cannot be found, the choice
  // goes on as though none had been set.
  if (mdNid_ != 0) {
    const char* sn = OBJ_nid2sn(mdNid_);
    if (const EVP_MD* md = sn != nullptr ? EVP_get_digestbyname(sn) : nullptr) return md;
  }
  const int type = getType();
  // This call also updates signNid_. Other key types get it recomputed each time; a little-endian
  // DSTU key keeps the value it had, unless the mode asks for DSTU 7564.
  if (type != NID_dstu4145le)
    signNid_ = def_sign_nid_for(type, getEVP_PKEY_size());
  else if (g_mdMapMode == dmmDstu7564)
    signNid_ = kdstu_sign_nid_for(getEVP_PKEY_size());
  if (signNid_ == 0) return nullptr;
  const char* sn = OBJ_nid2sn(signNid_);
  const EVP_MD* md = sn != nullptr ? EVP_get_digestbyname(sn) : nullptr;
  // A DSTU 4145 key identifier names no digest of its own: take the digest that goes with it.
  return md != nullptr ? md : dstu_sign_md(signNid_);
}

bool TCPrivateEVPKey::missingParams() const {
  return pkey_ == nullptr || EVP_PKEY_missing_parameters(pkey_.get()) != 0;
}

void TCPrivateEVPKey::fixInvalidLEParams() {
  if (attachedRef_ == nullptr || pkey_ == nullptr) return;
  // The form the object stores its key in: its key object is always the
  // little-endian one.
  int type = NID_undef;
  // The stored public-key record is asked first because its algorithm identifier shows the byte
  // order actually written. The key object is used only when there is no such record.
  if (X509_PUBKEY* stored = attachedRef_->getX509_PUBKEY()) {
    ASN1_OBJECT* obj = nullptr;
    if (X509_PUBKEY_get0_param(&obj, nullptr, nullptr, nullptr, stored) == 1) type = OBJ_obj2nid(obj);
  } else if (EVP_PKEY* pub = attachedRef_->getPubKey()) {
    type = EVP_PKEY_get_id(pub);
  }
  if (isDSTU4145wsG34311_nid(type) && isDSTU4145wsG34311_nid(getSaveType()) && type != getSaveType())
    convertDSTUType(type);
}

bool TCPrivateEVPKey::generate(const TZeX509GenParams& genParams) {
  clear();
  if (!create(genParams.type(true))) return false;
  // Two questions to the parameters: type(true) gave the type of the key object, type(false) gives
  // the value that selects the generation branch below and stays as the signature choice.
  signNid_ = genParams.type(false);
  if (genParams.md_nid() != 0) mdNid_ = genParams.md_nid();
  bool ok = false;
  if (signNid_ == EVP_PKEY_RSA) {
    ze::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey_.get(), nullptr));
    EVP_PKEY* key = nullptr;
    ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), genParams.RSA_bits()) == 1 &&
         EVP_PKEY_keygen(ctx.get(), &key) == 1;
    // Generation returns a separate key, which replaces the empty one. The context holds its own
    // reference to the old key, so this order is allowed.
    if (ok) pkey_.reset(key);
  } else if (signNid_ == EVP_PKEY_EC) {
    ze::EcKeyPtr ec(genParams.params() != nullptr ? eckey_fromAlgor(genParams.params())
                                                  : eckey_byCurveName(genParams.namedCurve(), nullptr));
    ok = ec != nullptr && EC_KEY_generate_key(ec.get()) == 1 && EVP_PKEY_assign_EC_KEY(pkey_.get(), ec.get()) == 1;
    if (ok) ec.release();  // the key holds it now
  } else if (signNid_ == NID_dstu4145le || isKDSTU4145_nid(signNid_)) {
    ok = generateDSTU(genParams);
  }
  if (!ok) free();
  return ok;
}

bool TCPrivateEVPKey::generateDSTU(const TZeX509GenParams& genParams) {
  ze::EvpPkeyPtr paramsKey;
  if (const X509_ALGOR* alg = genParams.params()) {
    const unsigned char* p = nullptr;
    int len = 0;
    if (!sequenceBytes(alg, &p, &len)) return false;
    // Parameters written for the big-endian form are turned round first: the
    // new key is a little-endian one.
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    ze::Asn1StringPtr flipped(OBJ_obj2nid(obj) == NID_dstu4145be ? flippedParams(alg) : nullptr);
    if (flipped != nullptr) {
      p = ASN1_STRING_get0_data(flipped.get());
      len = ASN1_STRING_length(flipped.get());
    }
    // The parameters travel to the engine in the key of the generation context.
    paramsKey.reset(d2i_KeyParams(NID_dstu4145le, nullptr, &p, len));
    if (paramsKey == nullptr) return false;
  } else {
    // Without given parameters the empty key made by create() serves as the context's key, under a
    // second reference so that paramsKey and pkey_ can each free theirs.
    EVP_PKEY_up_ref(pkey_.get());
    paramsKey.reset(pkey_.get());
  }
  ze::EvpPkeyCtxPtr ctxHeld(EVP_PKEY_CTX_new(paramsKey.get(), nullptr));
  EVP_PKEY_CTX* ctx = ctxHeld.get();
  bool ok = ctx != nullptr;
  // A record the engine has already put in the context is left alone. Ours has to be in place
  // before keygen_init runs.
  if (ok && genParams.params() != nullptr && EVP_PKEY_CTX_get_data(ctx) == nullptr) {
    // The generation record: the key type and a curve group of its own, which
    // the engine frees with the context.
    const auto* dk = static_cast<const DSTU_KEY*>(EVP_PKEY_get0(paramsKey.get()));
    const EC_GROUP* g = dk != nullptr && dk->ec != nullptr ? EC_KEY_get0_group(dk->ec) : nullptr;
    ze::OsslMemPtr<DSTU_KEYGEN_DATA> rec(
        g != nullptr ? static_cast<DSTU_KEYGEN_DATA*>(OPENSSL_zalloc(sizeof(DSTU_KEYGEN_DATA))) : nullptr);
    // Without the record the parameters still travel in the context's key.
    if (rec != nullptr && (rec->group = EC_GROUP_dup(g)) != nullptr) {
      rec->pkeyNid = NID_dstu4145le;
      EVP_PKEY_CTX_set_data(ctx, rec.release());
    }
  }
  ok = ok && EVP_PKEY_keygen_init(ctx) == 1;
  // A named curve is passed as a string control, which needs the context to be set up for
  // generation first, hence after keygen_init.
  if (ok && genParams.params() == nullptr) {
    const char* curve = OBJ_nid2sn(genParams.namedCurve());
    ok = curve != nullptr && EVP_PKEY_CTX_ctrl_str(ctx, "curve", curve) == 1;
  }
  EVP_PKEY* made = nullptr;
  ok = ok && EVP_PKEY_keygen(ctx, &made) == 1;
  ze::EvpPkeyPtr key(made);
  if (!ok) return false;
  pkey_ = std::move(key);
  return true;
}

// A type of 0 becomes -1, which lets the control apply to any key type; the second -1 does the
// same for the operation. A null context gives -2, OpenSSL's value for an unsupported command.
int TCPrivateEVPKey::doPKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int type, int cmd, int p1, void* p2) {
  if (ctx == nullptr) {
    ERR_raise_data(ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED, "ZeX509EVPKey");
    return -2;
  }
  // EVP_PKEY_CTX_ctrl queues "command not supported" itself for a missing control or -2.
  return EVP_PKEY_CTX_ctrl(ctx, type != 0 ? type : -1, -1, cmd, p1, p2);
}
