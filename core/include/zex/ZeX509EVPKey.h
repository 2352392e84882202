// TCPrivateEVPKey: the system's private key (an OpenSSL EVP_PKEY inside a key
// record) with its identifier, the object it is attached to, its signature and
// digest choice; the process-wide DSTU 4145 digest-map mode and the choice of
// signature and digest identifiers by key type and size.
//
// NIDs here are run-time NIDs: the DSTU 4145 with DSTU 7564 forms and the DSTU
// 7564 digests are objects created at start (zexNid of zexobj::...).
#pragma once

#include <ctime>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "zex/TCCtxBaseKeys.h"
#include "zex/ossl_ptr.h"

class TZeX509Base;
class TZeX509GenParams;

// 0: DSTU 4145 keys sign with GOST 34.311; 1: with a DSTU 7564 digest chosen by
// key size, and their identifiers are DSTU 7564 hashes.
enum TCDSTU4145DigestMapMode { dmmGost34311 = 0, dmmDstu7564 = 1 };

TCDSTU4145DigestMapMode getMDMapMode();
void setMDMapMode(TCDSTU4145DigestMapMode mode);

// Default signature NID for a key type and key size in bytes (EVP_PKEY_get_size).
int def_sign_nid_for(int type, int keySize);
// DSTU 4145 with DSTU 7564-256 when half the key size is below 53, else -512.
int kdstu_sign_nid_for(int keySize);
// SHA-256 up to 36 bytes a half, SHA-384 up to 64, else SHA-512.
int ecdsa_sign_nid_for(int keySize);
// The digest of a DSTU 4145 signature NID (GOST 34.311 unless a DSTU 7564 form).
int md_of_dstu_sign(int signNid);
// After signing: an algorithm identifier left without a known OID by a DSTU
// 7564-384 signature gets the OID of its signature form. The NID found before.
int fixK384_NULL_digest(X509_ALGOR* alg, const EVP_MD* md);

struct ZeXMdListItem {
  int nid;
  int size;
};
// Digests a key type signs with, ended by {0, 0}; null for other types.
const ZeXMdListItem* getAvailibleMD_list(int type);

// An EC key from an algorithm identifier whose parameter is DER EC parameters
// or a named curve; null with an EC error otherwise.
EC_KEY* eckey_fromAlgor(const X509_ALGOR* alg);
// The given key (or a new one) with the group of the named curve; null on failure.
EC_KEY* eckey_byCurveName(int curveNid, EC_KEY* key);

// A new reference to the DSTU 4145 key in the byte order of type (1158 or 1159):
// its parameters and numbers rewritten, the private part kept when it has one
// (a key already of that type comes back itself). Null for other keys or types.
EVP_PKEY* dstuKeyInOrder(EVP_PKEY* key, int type);
// A new reference to the key for checking a signature of signatureNid: keys are
// handed out little-endian, while an issuer with a big-endian key signs in that
// form. Null only when the key cannot be brought to that form.
EVP_PKEY* keyForSignature(EVP_PKEY* key, int signatureNid);

class TCPrivateEVPKey : public TCDynBuff {
 public:
  using OnFree = void (*)(EVP_PKEY* pkey);

  explicit TCPrivateEVPKey(int type = 0);
  // Takes the key; with upRef the caller keeps its own reference.
  TCPrivateEVPKey(EVP_PKEY* pkey, bool upRef);
  TCPrivateEVPKey(const TCPrivateEVPKey& other);
  TCPrivateEVPKey& operator=(const TCPrivateEVPKey& other);
  ~TCPrivateEVPKey() override;

  void free() override;
  void clear() override;
  // Copies the record, the key (private part included: both share it), the
  // attachment, identifier, activation date and signature NID. False unless
  // other is a TCPrivateEVPKey, the target then unchanged.
  bool copy(const TCSBaseBuff& other) override;
  const TCIdentifier* getID() const override { return &id_; }

  bool create(int type);
  // Takes the key, or with paramsOnly a new key holding only its parameters.
  bool set(EVP_PKEY* pkey, bool paramsOnly = false);
  // The key (still owned here), or with paramsOnly a new parameters-only key
  // that the caller owns.
  EVP_PKEY* get(bool paramsOnly = false) const;
  int getType() const;
  int getSaveType() const;
  bool isDSTU4145Family() const;
  int getEVP_PKEY_size() const;
  void freeKeys();
  void setOnFree(OnFree callback) { onFree_ = callback; }

  PKCS8_PRIV_KEY_INFO* getPKCS8() const;
  bool fromPKCS8(const PKCS8_PRIV_KEY_INFO* p8);
  const ASN1_OCTET_STRING* privateKey();
  const ASN1_OCTET_STRING* publicKey();
  X509_PUBKEY* getPubKey() const;

  // Attributes of the key's bag that travel with the key into the next image:
  // its CSP name and LocalKeySet (kept only when the key has them). Null: none.
  const STACK_OF(X509_ATTRIBUTE)* bagAttributes() const { return bagAttrs_.get(); }
  // Keeps a copy of the attribute in place of one of the same type; false when
  // no copy could be made.
  bool setBagAttribute(const X509_ATTRIBUTE* attribute);

  const TCIdentifier& keyID() const { return id_; }
  void setKeyID(const TCIdentifier& id) { id_ = id; }
  bool initID();
  bool init_dstuID();

  TZeX509Base* attached() const { return attachedRef_; }
  bool attach(TZeX509Base* object);
  time_t getActDate() const { return actDate_; }

  int getSignNID() const { return signNid_; }
  int setSignPKeyID(int nid);
  int get_md_nid() const { return mdNid_; }
  void set_md_nid(int nid) { mdNid_ = nid; }
  const EVP_MD* sign_md();

  bool missingParams() const;
  // Follows the byte order (1158 or 1159) of the attached object's public key.
  void fixInvalidLEParams();
  // Re-encodes the key in the other DSTU 4145 byte order (type 1158 or 1159).
  bool convertDSTUType(int type);

  bool generate(const TZeX509GenParams& genParams);
  bool generateDSTU(const TZeX509GenParams& genParams);

  static int doPKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int type, int cmd, int p1, void* p2);

 private:
  void takeOver(const TCPrivateEVPKey& other);

  ze::EvpPkeyPtr pkey_;
  TZeX509Base* attachedRef_ = nullptr;
  TCIdentifier id_;
  time_t actDate_ = 0;
  ze::Asn1OctetPtr pubCache_;
  ze::Asn1OctetClearPtr privCache_;  // a secret: wiped when freed
  ze::X509AttrStackPtr bagAttrs_;
  int signNid_ = 0;
  int mdNid_ = 0;
  OnFree onFree_ = nullptr;
};
