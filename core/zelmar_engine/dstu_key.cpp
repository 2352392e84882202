// DSTU 4145 key records and the algorithm-identifier conversions.
#include "zex/dstu_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/objects.h>

#include <memory>

#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/zelmar_engine.h"

namespace {

using DstuKeyPtr = ze::OsslPtr<DSTU_KEY, DSTU_KEY_free>;
using DstuKeysPtr = ze::OsslPtr<DSTU_KEYS, DSTU_KEYS_free>;
using DstuParamsPtr = ze::OsslPtr<DSTU_AlgorithmParameters, DSTU_AlgorithmParameters_free>;
using CurveSpecPtr = ze::OsslPtr<DSTU_CurveSpec, DSTU_CurveSpec_free>;
using CustomCurvePtr = ze::OsslPtr<DSTU_CustomCurveSpec, DSTU_CustomCurveSpec_free>;
using GostKeyPtr = ze::OsslPtr<GOST28147_KEY, GOST28147_KEY_free>;

// Decodes only parameters stored as a SEQUENCE and gives null for anything else or for bytes that
// do not decode. The result is the caller's to free.
DSTU_AlgorithmParameters* decodeParams(const X509_ALGOR* alg) {
  int len = 0;
  const unsigned char* p = getX509_ALGOR_data(alg, &len, V_ASN1_SEQUENCE);
  return p != nullptr ? d2i_DSTU_AlgorithmParameters(nullptr, &p, len) : nullptr;
}

}  // namespace

extern "C" {

DSTU_KEY* DSTU_KEY_new() {
  // The memory starts zeroed, so if EC_KEY_new fails, the holder can pass the half-built record to
  // DSTU_KEY_free with data still null.
  DstuKeyPtr r(static_cast<DSTU_KEY*>(OPENSSL_zalloc(sizeof(DSTU_KEY))));
  if (!r) return nullptr;
  r->ec = EC_KEY_new();
  if (r->ec == nullptr) return nullptr;
  return r.release();  // the caller's
}

// A null key or data leaves that field as it was. Passing the pointer already held is also a
// no-op; without that check the record would free the value it is meant to keep.
void DSTU_KEY_set(DSTU_KEY* record, EC_KEY* key, void* data) {
  if (record == nullptr) return;
  // The record takes the new key and data over; the ones they replace go.
  if (key != nullptr && key != record->ec) ze::setOwned(record->ec, ze::EcKeyPtr(key));
  if (data != nullptr && data != record->data) ze::setOwned(record->data, ze::OsslMemPtr<void>(data));
}

void DSTU_KEY_free(DSTU_KEY* record) {
  if (record == nullptr) return;
  // data is released with OPENSSL_free, so whatever DSTU_KEY_set is given must come from OpenSSL's
  // allocator.
  OPENSSL_free(record->data);
  EC_KEY_free(record->ec);
  OPENSSL_free(record);
}

DSTU_KEYS* DSTU_KEYS_new() { return static_cast<DSTU_KEYS*>(OPENSSL_zalloc(sizeof(DSTU_KEYS))); }

// Frees the parameters and both octet strings with the record, so a pointer taken out of it must
// not be used afterwards. Fields never filled in are null, which these calls accept.
void DSTU_KEYS_free(DSTU_KEYS* record) {
  if (record == nullptr) return;
  DSTU_AlgorithmParameters_free(record->params);
  ASN1_OCTET_STRING_free(record->key);
  ASN1_OCTET_STRING_free(record->extra);
  OPENSSL_free(record);
}

// Gets the public part by having OpenSSL encode the key as an X509_PUBKEY and reading the
// algorithm and key bits back. The result is null for a key of another type or when the parameters
// do not decode.
DSTU_KEYS* getEVP_PKEY_DSTU_pubkey(EVP_PKEY* pkey) {
  if (pkey == nullptr) return nullptr;
  if (!isDSTU4145_nid(EVP_PKEY_get_base_id(pkey))) return nullptr;
  X509_PUBKEY* pub = nullptr;
  const int set = X509_PUBKEY_set(&pub, pkey);
  // obj, bits and alg below point into this structure, so it has to live until everything needed
  // has been decoded into the new record.
  ze::X509PubkeyPtr holder(pub);
  if (set != 1 || pub == nullptr) return nullptr;

  ASN1_OBJECT* obj = nullptr;
  const unsigned char* bits = nullptr;
  int bitsLen = 0;
  X509_ALGOR* alg = nullptr;
  if (X509_PUBKEY_get0_param(&obj, &bits, &bitsLen, &alg, pub) != 1) return nullptr;

  DstuKeysPtr keys(DSTU_KEYS_new());
  if (!keys) return nullptr;
  keys->algorithm_nid = OBJ_obj2nid(obj);
  // The key bits are themselves the DER of an OCTET STRING. When they do not decode, key stays
  // null although the record is still returned, so callers check it.
  if (bits != nullptr) keys->key = d2i_ASN1_OCTET_STRING(nullptr, &bits, bitsLen);
  keys->params = decodeParams(alg);
  if (keys->params == nullptr) return nullptr;
  return keys.release();  // the caller's
}

// The EC key of a DSTU 4145 key only. The private scalar is never printed: a
// copy with the curve and the public point goes to the file.
void printEC_KEY(const EVP_PKEY* pkey, FILE* file) {
  if (pkey == nullptr || file == nullptr || !isDSTU4145_nid(EVP_PKEY_get_base_id(pkey))) return;
  const auto* record = static_cast<const DSTU_KEY*>(EVP_PKEY_get0(const_cast<EVP_PKEY*>(pkey)));
  if (record == nullptr || record->ec == nullptr || EC_KEY_get0_group(record->ec) == nullptr) return;
  ze::EcKeyPtr shown(EC_KEY_new());
  // A group is needed before a public point can be set. The private scalar is not copied, so the
  // print has none to show.
  if (!shown || EC_KEY_set_group(shown.get(), EC_KEY_get0_group(record->ec)) != 1) return;
  if (const EC_POINT* q = EC_KEY_get0_public_key(record->ec)) EC_KEY_set_public_key(shown.get(), q);
  EC_KEY_print_fp(file, shown.get(), 2);
}

// Puts a named curve and, if given, a 64-byte sbox into params; a null sbox leaves the present one
// alone. With an unusable curve_nid the curve is removed and ZEX_E_BAD_OBJECT_TYPE returned, yet
// the sbox is still stored.
ZEXSTATUS initDSTU_Params(DSTU_AlgorithmParameters* params, int curve_nid, const uint8_t* sbox) {
  if (params == nullptr) return ZEX_E_MISSING_PARAM;
  ZEXSTATUS status = ZEX_OK;
  if (params->curve == nullptr) params->curve = DSTU_CurveSpec_new();
  if (params->curve == nullptr) return ZEX_E_NO_MEMORY;
  // The old alternative goes whatever the outcome: no stale curve survives.
  DSTU_CurveSpec* c = params->curve;
  // Both alternatives share one union, so type must tell which free function fits. The old value
  // is freed while type still describes it, and only then does type change.
  if (c->type == DSTU_CURVE_CUSTOM)
    ze::setOwned(c->curve.custom_curve, CustomCurvePtr());
  else
    ze::setOwned(c->curve.named_curve, ze::Asn1ObjectPtr());
  c->type = DSTU_CURVE_NAMED;
  ASN1_OBJECT* obj = OBJ_nid2obj(curve_nid);
  // An object without an encoded OID could not be written as a named curve, so a length of 0 is
  // refused along with an undefined nid.
  if (curve_nid == NID_undef || obj == nullptr || OBJ_length(obj) == 0)
    status = ZEX_E_BAD_OBJECT_TYPE;
  else
    c->curve.named_curve = obj;  // static object of OpenSSL's table
  if (c->curve.named_curve == nullptr) {
    // A CHOICE with no value cannot be encoded; drop the curve altogether.
    ze::setOwned(params->curve, CurveSpecPtr());
  }
  if (sbox != nullptr) {
    if (params->sbox == nullptr) params->sbox = ASN1_OCTET_STRING_new();
    if (params->sbox == nullptr || ASN1_OCTET_STRING_set(params->sbox, sbox, 64) != 1)
      return ZEX_E_NO_MEMORY;
  }
  return status;
}

DSTU_KEYS* dstu_alg_decode(const X509_ALGOR* alg) {
  if (alg == nullptr) return nullptr;
  const ASN1_OBJECT* obj = nullptr;
  int ptype = V_ASN1_UNDEF;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg);
  const int nid = OBJ_obj2nid(obj);
  const int kaNid = zexNid(zexobj::dstu4145_cofactorDH_kdf);
  // The key-agreement nid may be undefined, and an OID OpenSSL does not know also gives NID_undef.
  // Without the first half of that test, such an unknown OID would be accepted as key agreement.
  if (!isDSTU4145wsG34311_nid(nid) && !(kaNid != NID_undef && nid == kaNid)) return nullptr;
  DstuParamsPtr params;
  // Parameters that are absent or of another type leave params null and the call still succeeds; a
  // SEQUENCE that does not decode makes it fail.
  if (ptype == V_ASN1_SEQUENCE) {
    params.reset(decodeParams(alg));
    if (!params) return nullptr;
  }
  DstuKeysPtr keys(DSTU_KEYS_new());
  if (!keys) return nullptr;
  keys->algorithm_nid = nid;
  keys->params = params.release();  // the record owns them
  return keys.release();  // the caller's
}

// The reverse of dstu_alg_decode: null params give an identifier with its parameters left out.
// keys is only read and stays the caller's.
X509_ALGOR* dstu_alg_encode(const DSTU_KEYS* keys) {
  if (keys == nullptr) return nullptr;
  ASN1_OBJECT* obj = OBJ_nid2obj(keys->algorithm_nid);
  if (obj == nullptr) return nullptr;
  ze::X509AlgorPtr alg(X509_ALGOR_new());
  if (!alg) return nullptr;
  int ptype = V_ASN1_UNDEF;
  ze::Asn1StringPtr seq;
  if (keys->params != nullptr) {
    unsigned char* der = nullptr;
    const int len = i2d_DSTU_AlgorithmParameters(keys->params, &der);
    // The holder takes the buffer before the length is checked, so each later return frees it
    // unless the string has taken it over.
    ze::OsslBytesPtr written(der);
    if (len <= 0) return nullptr;
    seq.reset(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
    if (!seq) return nullptr;
    ASN1_STRING_set0(seq.get(), written.release(), len);  // the string owns the bytes
    ptype = V_ASN1_SEQUENCE;
  }
  // X509_ALGOR_set0 takes the string over only when it succeeds. That is why seq is released after
  // the check: on failure the holder still frees it.
  if (X509_ALGOR_set0(alg.get(), obj, ptype, seq.get()) != 1) return nullptr;
  seq.release();  // the algorithm owns its parameters
  return alg.release();  // the caller's
}

}  // extern "C"

// ---- TCDSTUDomainPars ----------------------------------------------------------

namespace {

constexpr int kMaxParamBytes = 256;

// A missing INTEGER reads as 0, the same value clear gives these fields. The result has 16 bits,
// so it suits field degrees and exponents, not the curve's large numbers.
int16_t small(const ASN1_INTEGER* i) { return i != nullptr ? static_cast<int16_t>(ASN1_INTEGER_get(i)) : 0; }

// An octet string of the key into a big-endian buffer (cut to 256 bytes).
void takeOctets(TCSBaseKey& out, const ASN1_OCTET_STRING* s, bool littleEndian) {
  if (s == nullptr) return;
  int len = ASN1_STRING_length(s);
  // tmp holds 256 bytes, so the cut must come before the copy.
  if (len > kMaxParamBytes) len = kMaxParamBytes;
  uint8_t tmp[kMaxParamBytes];
  const uint8_t* src = ASN1_STRING_get0_data(s);
  // Little-endian bytes are reversed: 01 02 03 becomes 03 02 01. Big-endian bytes are copied as
  // they stand.
  for (int i = 0; i < len; ++i) tmp[i] = littleEndian ? src[len - 1 - i] : src[i];
  out.setData(tmp, static_cast<uint32_t>(len));
}

}  // namespace

TCDSTUDomainPars::TCDSTUDomainPars() { clear(); }

TCDSTUDomainPars::~TCDSTUDomainPars() = default;

void TCDSTUDomainPars::clear() {
  m = exp1 = exp2 = exp3 = a = 0;
  b.clear();
  n.clear();
  bp.clear();
  algNid = curveNid = 0;
}

// Returns 0 on every path, so callers look at the fields to see what was found. algNid is set even
// without params. A named curve gives only curveNid, with the numbers left at 0 or empty; a custom
// curve fills the numbers and leaves curveNid 0.
int TCDSTUDomainPars::fromDSTU_KEYS(const DSTU_AlgorithmParameters* params, int algorithm_nid) {
  clear();
  algNid = algorithm_nid;
  if (params == nullptr) return 0;
  if (params->sbox != nullptr)
    sbox.setData(ASN1_STRING_get0_data(params->sbox),
                 static_cast<uint32_t>(ASN1_STRING_length(params->sbox)));
  const DSTU_CurveSpec* curve = params->curve;
  if (curve == nullptr) return 0;
  if (curve->type == DSTU_CURVE_NAMED) {
    curveNid = OBJ_obj2nid(curve->curve.named_curve);
    return 0;
  }
  const DSTU_CustomCurveSpec* c = curve->curve.custom_curve;
  if (c == nullptr) return 0;
  a = small(c->a);
  const bool le = isLittleEndian();
  takeOctets(b, c->b, le);
  // The order is an ASN.1 INTEGER, not an octet string, so it needs no byte-order switch:
  // BN_bn2bin writes it big-endian without leading zeros. An order over 256 bytes is not cut but
  // leaves n empty.
  if (ze::BnPtr order{ASN1_INTEGER_to_BN(c->n, nullptr)}) {
    const int bytes = BN_num_bytes(order.get());
    if (bytes <= kMaxParamBytes) {
      uint8_t tmp[kMaxParamBytes];
      BN_bn2bin(order.get(), tmp);
      n.setData(tmp, static_cast<uint32_t>(bytes));
    }
  }
  takeOctets(bp, c->bp, le);
  if (c->field != nullptr) {
    m = small(c->field->m);
    const DSTU_Polynomial* poly = c->field->poly;
    // A trinomial has one middle exponent, so exp2 and exp3 stay 0. The union holds a plain
    // INTEGER in this case and a pointer to three of them otherwise, so type is tested before
    // either is read.
    if (poly != nullptr && poly->type == DSTU_POLY_TRINOMIAL) {
      exp1 = small(poly->poly.k);
    } else if (poly != nullptr && poly->poly.pentanomial != nullptr) {
      exp1 = small(poly->poly.pentanomial->l);
      exp2 = small(poly->poly.pentanomial->j);
      exp3 = small(poly->poly.pentanomial->k);
    }
  }
  return 0;
}

// ---- GOST 28147 storage keys ----------------------------------------------------

GOST28147_KEY* privateKey2GostKey(const TCSBaseKey& key, const TCSBlock* sbox, GOST28147_KEY* gostKey) {
  // Holds a record only when the caller gave none, so a record made here is freed on failure and
  // the caller's own is never freed.
  GostKeyPtr created(gostKey == nullptr ? GOST28147_KEY_new() : nullptr);
  GOST28147_KEY* out = gostKey != nullptr ? gostKey : created.get();
  if (out == nullptr) return nullptr;
  bool ok = true;
  // A null or empty sbox leaves the record's parameters as they are; a new parameter structure is
  // made only when there is an sbox to store.
  if (sbox != nullptr && sbox->getSize() > 0) {
    if (out->params == nullptr) out->params = DSTU_Gost28147Parameters_new();
    ok = out->params != nullptr &&
         ASN1_OCTET_STRING_set(out->params->sbox, sbox->buffPtr(), static_cast<int>(sbox->getSize())) == 1;
  }
  ok = ok && ASN1_OCTET_STRING_set(out->key, key.buffPtr(), static_cast<int>(key.getSize())) == 1;
  if (!ok && created) return nullptr;
  created.release();  // the caller's when made here
  return out;
}

// sbox changes only when the record carries a nonempty one, so a caller can fill in a default
// beforehand. The result tells whether the key itself was taken over.
bool gostKey2privateKey(const GOST28147_KEY* gostKey, TCSBaseKey& key, TCSBlock& sbox) {
  if (gostKey == nullptr || gostKey->key == nullptr) return false;
  if (gostKey->params != nullptr && gostKey->params->sbox != nullptr &&
      ASN1_STRING_length(gostKey->params->sbox) > 0)
    sbox.setData(ASN1_STRING_get0_data(gostKey->params->sbox),
                 static_cast<uint32_t>(ASN1_STRING_length(gostKey->params->sbox)));
  return key.setData(ASN1_STRING_get0_data(gostKey->key),
                     static_cast<uint32_t>(ASN1_STRING_length(gostKey->key))) == ZEX_OK;
}
