// Key-generation parameters.
#include "zex/ZeX509GenParams.h"

#include <openssl/objects.h>

#include "zex/ZeX509Base.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/zelmar_engine.h"

namespace {

// The RSA bit count an RSA algorithm identifier carries as an INTEGER parameter; 0 when none.
long rsaBitsOf(const X509_ALGOR* alg) {
  int ptype = V_ASN1_UNDEF;
  const void* pval = nullptr;
  // The returned type and value point into alg and are not owned here. Identifiers whose
  // parameters are ASN.1 NULL or absent fail the INTEGER test below and give 0, which the caller
  // reads as no bit count.
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  if (ptype != V_ASN1_INTEGER || pval == nullptr) return 0;
  return ASN1_INTEGER_get(static_cast<const ASN1_INTEGER*>(pval));
}

// The object pointer is borrowed from alg, so nothing is freed. An identifier OpenSSL does not
// know gives NID_undef.
int algNid(const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return OBJ_obj2nid(obj);
}

}  // namespace

TZeX509GenParams::TZeX509GenParams() { clear(); }

TZeX509GenParams::TZeX509GenParams(const TZeX509GenParams& other) { *this = other; }

// The copy is deep: alg_ gets its own duplicate, so both objects can be changed or destroyed
// independently. The self-assignment test must come first, since freeAlgParams() would otherwise
// free the very structure about to be duplicated.
TZeX509GenParams& TZeX509GenParams::operator=(const TZeX509GenParams& other) {
  if (this == &other) return *this;
  freeAlgParams();
  flags_ = other.flags_;
  alg_.reset(other.alg_ != nullptr ? X509_ALGOR_dup(other.alg_.get()) : nullptr);
  rsaBits_ = other.rsaBits_;
  type_ = other.type_;
  curve_ = other.curve_;
  caption_ = other.caption_;
  paramsOid_ = other.paramsOid_;
  signNid_ = other.signNid_;
  mdNid_ = other.mdNid_;
  return *this;
}

TZeX509GenParams::~TZeX509GenParams() { freeAlgParams(); }

void TZeX509GenParams::freeAlgParams() {
  alg_.reset();
}

// Resets the numeric fields and the stored identifier but leaves caption_ and paramsOid_ alone.
// The setters below start with this call, so both texts survive a change of algorithm.
void TZeX509GenParams::clear() {
  freeAlgParams();
  flags_ = 0;
  rsaBits_ = type_ = curve_ = signNid_ = mdNid_ = 0;
}

const char* TZeX509GenParams::algSN() const { return OBJ_nid2sn(type_); }

const char* TZeX509GenParams::algLN() const { return OBJ_nid2ln(type_); }

// With forKey set, the DSTU 4145 variants accepted by isKDSTU4145_nid collapse into
// NID_dstu4145le; other types pass through unchanged.
int TZeX509GenParams::type(bool forKey) const {
  return forKey && isKDSTU4145_nid(type_) ? NID_dstu4145le : type_;
}

int TZeX509GenParams::setNamedCurve(int type, int curve) {
  clear();
  type_ = map_dstu_nid(type);
  curve_ = curve;
  return curve;
}

void TZeX509GenParams::setDSTUNamedCurve(int curve, int signNid) {
  setNamedCurve(NID_dstu4145le, curve);
  // Has to follow setNamedCurve(), whose clear() zeroes signNid_.
  signNid_ = signNid;
}

void TZeX509GenParams::setECDSANamedCurve(int curve) { setNamedCurve(EVP_PKEY_EC, curve); }

void TZeX509GenParams::setRSA_bits(int bits) {
  clear();
  type_ = EVP_PKEY_RSA;
  rsaBits_ = bits;
}

// A non-zero nid overrides the identifier's own and also skips the RSA bit-count reading. alg must
// not be the structure this object already holds, because clear() frees that before alg is read.
bool TZeX509GenParams::setAlgorithm(const X509_ALGOR* alg, int nid) {
  clear();
  if (alg == nullptr) return false;
  if (nid == NID_undef) {
    nid = algNid(alg);
    if (nid == EVP_PKEY_RSA) {
      // An INTEGER parameter of 2048 ends as rsaBits_ 2048 with alg_ null. Without a positive
      // count the RSA identifier is copied below like any other.
      const long bits = rsaBitsOf(alg);
      if (bits > 0) {
        setRSA_bits(static_cast<int>(bits));
        return true;
      }
    }
  }
  type_ = map_dstu_nid(nid);
  // The caller keeps ownership of alg. Only type_ is mapped, so the copy retains the original
  // identifier and parameters.
  alg_.reset(X509_ALGOR_dup(alg));
  return alg_ != nullptr;
}

// setPKCS12pars is defined with the crypto-parameter templates
// (core/containers/p12Template.cpp), where the parameter set's structure is.

bool TZeX509GenParams::fromPattern(const TCPrivateEVPKey& privateKey) {
  if (privateKey.getType() == EVP_PKEY_RSA) {
    setRSA_bits(EVP_PKEY_get_bits(privateKey.get()));
    return true;
  }
  ze::X509PubkeyPtr pub(privateKey.getPubKey());
  if (pub == nullptr) return false;
  // alg points inside pub, which stays alive until the function returns; setAlgorithm() duplicates
  // it before then.
  X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, pub.get());
  // A signature NID of 0 means none is set, and the key's own type is used instead.
  const int sign = privateKey.getSignNID();
  return setAlgorithm(alg, sign != 0 ? sign : privateKey.getType());
}

bool TZeX509GenParams::fromEVP(EVP_PKEY* pkey) {
  if (pkey == nullptr) return false;
  const TCPrivateEVPKey key(pkey, true);
  return fromPattern(key);
}

bool TZeX509GenParams::fromX509(TZeX509Base* object) {
  if (object == nullptr) return false;
  if (object->algID_nid() == EVP_PKEY_RSA) {
    EVP_PKEY* key = object->getPubKey();
    if (key == nullptr) return false;
    setRSA_bits(EVP_PKEY_get_bits(key));
    return true;
  }
  X509_PUBKEY* pub = object->getX509_PUBKEY();
  if (pub == nullptr) return false;
  X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, pub);
  // The signature NID replaces the key algorithm only when it is a DSTU 4145 one. For an ordinary
  // EC certificate it would name a signature scheme, while type_ needs the key type.
  const int sign = object->signID_nid();
  return setAlgorithm(alg, isKDSTU4145_nid(sign) ? sign : object->algID_nid());
}

// Fills caption_ on first use, which is why the method is not const. A text already present wins,
// then the long name of paramsOid_ if OpenSSL knows it, then the algorithm's long name. The result
// is kept, so a later change of type alone does not alter it.
const TCString& TZeX509GenParams::caption() {
  if (caption_.isEmpty() && !paramsOid_.isEmpty()) {
    const int nid = OBJ_txt2nid(paramsOid_.c_str());
    if (nid != NID_undef) caption_ = OBJ_nid2ln(nid);
  }
  if (caption_.isEmpty() && algLN() != nullptr) caption_ = algLN();
  return caption_;
}
