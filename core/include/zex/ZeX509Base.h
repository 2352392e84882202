// The common base of the system's X.509 and PKCS objects (certificates,
// requests, request contexts, CRLs, PKCS#7 forms and what is built on them).
//
// The base fixes what every such object offers: DER, PEM and file input and
// output, captions and names, key and user identifiers, the serial number, the
// flags that tell what the object's key may do, the certificate profile,
// signing and verification through the key-container service object, the
// database record and the HTML view. It computes what follows from the others
// and leaves the format-specific parts to the derived classes.
#pragma once

#include <cstdint>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "zelrtl2/lists.h"
#include "zelrtl2/streams.h"
#include "zelrtl2/tcstring.h"
#include "zex/Asn1OctetString.h"
#include "zex/CAsn1Base.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/asn1int.h"
#include "zex/asn1time.h"
#include "zex/ossl_ptr.h"
#include "zex/status.h"

class TZeX509;
class TZeX509Base;
class TZeX509Name;
class TZeX509Csp;
class TX509v3ExtList;
class TCXProfileDescriptor;
class TZeX509ObjInfo;
struct TZeXCFSDevInfo;

// Flag bits the base computes (getFlags) or tests.
inline constexpr unsigned ZEX_OF_ISSUES_CERTS = 0x00000001;
inline constexpr unsigned ZEX_OF_LOCAL_ADMIN = 0x00000010;
inline constexpr unsigned ZEX_OF_TIME_STAMPS = 0x00000020;
inline constexpr unsigned ZEX_OF_UA_ENFORCED = 0x00000040;
inline constexpr unsigned ZEX_OF_DEF_ORDINARY = 0x00001000;
inline constexpr unsigned ZEX_OF_ISSUES_CRLS = 0x00004000;
inline constexpr unsigned ZEX_OF_TOKEN_INFO = 0x00008000;
inline constexpr unsigned ZEX_OF_KEY_AGREEMENT = 0x00010000;
inline constexpr unsigned ZEX_OF_SIGNATURE = 0x00020000;
inline constexpr unsigned ZEX_OF_KA_PARAMS = 0x00040000;
inline constexpr unsigned ZEX_OF_OCSP = 0x00200000;
inline constexpr unsigned ZEX_OF_CMP = 0x00400000;
inline constexpr unsigned ZEX_OF_NO_KEY_CONTROL = 0x01000000;
inline constexpr unsigned ZEX_OF_KEY_CONTROL = 0x02000000;
inline constexpr unsigned ZEX_OF_GENERATED_ON_AT = 0x04000000;
inline constexpr unsigned ZEX_OF_NON_PUBLIC = 0x20000000;
inline constexpr unsigned ZEX_OF_STORED_ON_PT = 0x80000000;

// Profile flags the base tests.
inline constexpr unsigned ZEX_PF_KEY_CONTROL = 0x4;
inline constexpr unsigned ZEX_PF_CA_LOCAL = 0x10;

// Called by x509Load with the object read and the caller's pointer.
using ZeXLoadCallback = ZEXSTATUS (*)(TZeX509Base* object, void* user);

// What the object base asks of the extension list, a class built after it on
// the same floor: the list's answers its derived values rest on, and the user
// serial made from an object's extensions and names. The extension list fills
// it in at the core's start-up (installExtListLinks); until then every answer
// is neutral (nothing found), never success on the missing class's behalf.
// The profile registry, the key media and the registration database come
// through zex/ZeXProfileServices.h, zex/ZeXMediaServices.h and
// zex/ZeXObjRecordServices.h.
class ZeXExtListServices {
 public:
  // NIDs are run-time NIDs.
  virtual bool extPresent(TX509v3ExtList* list, int nid) const = 0;
  // The extension's value as an OCTET STRING (new, the caller frees), or null.
  virtual ASN1_OCTET_STRING* extOctetString(TX509v3ExtList* list, int nid) const = 0;
  virtual unsigned ekuFlags(TX509v3ExtList* list) const = 0;
  virtual unsigned qcStatementFlags(TX509v3ExtList* list) const = 0;
  virtual bool isPrivateCert(TX509v3ExtList* list) const = 0;
  // First byte of the key usage, -1 without the extension.
  virtual int keyUsage(TX509v3ExtList* list) const = 0;
  virtual bool hasPolicySN(TX509v3ExtList* list, const char* shortName) const = 0;
  // The profile identifier's text; false without the extension.
  virtual bool profileIDStr(TX509v3ExtList* list, TCString& out) const = 0;
  virtual TCString mediaInfoStr(TX509v3ExtList* list) const = 0;
  virtual bool makeUserSerial(TZeX509Base* object, TCASN1OctetString& out) const = 0;

 protected:
  // Never deleted through the interface: the services are static objects, and
  // a trivial destructor keeps them callable until their library goes.
  ~ZeXExtListServices() = default;
};
// The services in place (the neutral ones before start-up).
const ZeXExtListServices& zexExtListServices();
// Puts services in place (null: the neutral ones again); gives the previous.
const ZeXExtListServices* zexSetExtListServices(const ZeXExtListServices* services);

// What the object base asks of the attribute getters: an attribute's value by
// its name ("ext_DRFOUCode", ...). Filled in at the core's start-up
// (initDefXAttrGetters); until then every value is empty.
class ZeXAttrServices {
 public:
  virtual TCString attribute(TZeX509Base* object, const char* name) const = 0;

 protected:
  // Never deleted through the interface: the services are static objects, and
  // a trivial destructor keeps them callable until their library goes.
  ~ZeXAttrServices() = default;
};
const ZeXAttrServices& zexAttrServices();
const ZeXAttrServices* zexSetAttrServices(const ZeXAttrServices* services);

class TZeX509Base : public TCASN1Base {
 public:
  TZeX509Base();
  TZeX509Base(const TZeX509Base&) = delete;
  TZeX509Base& operator=(const TZeX509Base&) = delete;
  ~TZeX509Base() override;

  ZEXSTATUS readAdditionalData(TCMemoryIOStream& stream) override;
  ZEXSTATUS writeAdditionalData(TCMemoryIOStream& stream) override;

  virtual void init(int kind);
  virtual bool setup_keyID();
  virtual bool setup_userID();
  virtual bool pem_write(BIO* bio) { return false; }
  virtual bool pem_read(BIO* bio) { return false; }
  virtual bool empty() { return true; }
  virtual void free() {}
  virtual void clean();
  virtual void setCSP(TZeX509Csp* csp) { cspRef_ = csp; }
  virtual TZeX509Csp* getCSP() { return cspRef_; }
  virtual TZeX509* getIssuerCrt() { return issuerCrtRef_; }
  virtual TZeX509* getIssuerCrtNum(int i) { return i == 0 ? issuerCrtRef_ : nullptr; }
  virtual int getIssuersCount() { return issuerCrtRef_ ? 1 : 0; }
  virtual TCString& getView(TCString& html, bool print = false, const char* title = nullptr) {
    return html;
  }
  virtual void setSubject(const X509_NAME* name);
  virtual X509_NAME* getSubjectName() { return nullptr; }
  virtual X509_NAME* getIssuerName();
  virtual ZEXSTATUS x509Load(const char* file, ZeXLoadCallback callback = nullptr,
                             void* user = nullptr);
  virtual ZEXSTATUS x509verify(TZeX509* issuer);
  virtual ZEXSTATUS sign(TZeX509Csp* csp) { return ZEX_E_NOT_SUPPORTED; }
  virtual ZEXSTATUS x509Sign(TZeX509* certificate);
  // Objects that carry a signature check it with keyForSignature(key, their signature NID),
  // so an issuer with a big-endian DSTU 4145 key verifies in the form it signed.
  virtual ZEXSTATUS verify(EVP_PKEY* key) { return ZEX_E_NOT_SUPPORTED; }
  virtual TZeX509Base* duplicate() { return nullptr; }
  virtual TCASN1OctetString& getKeyID();
  virtual TCASN1OctetString& getUserID();
  virtual TCASN1OctetString getIssuerKeyID() { return TCASN1OctetString(); }
  virtual ASN1_STRING* getSubjectKeyID() { return getKeyID().get(false); }
  virtual void setSubjectKeyID(const ASN1_STRING* id, bool copy = true);
  virtual TCASN1Integer getSerial();
  virtual int getRevokeReason() { return 0; }
  virtual const ASN1_TIME* getRevokeTime(bool local = false) { return nullptr; }
  virtual TCString getDBIDStr() { return getKeyIDStr(); }
  virtual TCString commonName();
  virtual TCString& getProfileIDStr(TCString& text);
  virtual TCString getEmail(int i) { return TCString(); }
  virtual TCStringList* getEmails(TCStringList* out) { return out; }
  virtual TX509v3ExtList* getExtList() { return nullptr; }
  virtual unsigned getEKUFlags();
  virtual unsigned getFlags();
  virtual int getDefStatus() { return 0; }
  virtual EVP_PKEY* getPubKey() { return pubKey_.get(); }
  virtual X509_PUBKEY* getX509_PUBKEY() { return nullptr; }
  virtual bool isSelfIssued() { return false; }
  virtual int algID_nid() { return 0; }
  virtual const char* algID_sn();
  virtual TCString getLockPassword() {
    return TCString(reinterpret_cast<const char*>(lockPassword_.data()), lockPassword_.size());
  }
  virtual TCString getCaption();
  virtual ZEXSTATUS appendDBDescriptor(TZeX509ObjInfo* info, uint64_t mask);
  virtual bool read(const char* file);
  virtual bool write(const char* file, bool pem = false);
  virtual bool write_to_pem(const char* file);
  virtual bool read_from_pem(const char* file);
  virtual int signID_nid() { return 0; }

  // ---- accessors ----
  int status() const { return status_; }
  void setStatus(int value) { status_ = value; }
  // The old password's block is wiped as the new one replaces it.
  void setLockPassword(const TCString& text) {
    TCSecureBytes fresh(text.c_str(), text.c_str() + text.size());
    lockPassword_.swap(fresh);
  }
  void copyLockPassword(const TZeX509Base& other) {
    TCSecureBytes fresh(other.lockPassword_);
    lockPassword_.swap(fresh);
  }
  void clearFlags() { flags_ = 0; }
  void setFlag(unsigned bits, bool on = true) { flags_ = on ? (flags_ | bits) : (flags_ & ~bits); }
  TZeX509Base* getPattern() const { return patternRef_; }
  void setPattern(TZeX509Base* object) { patternRef_ = object; }
  void* tag() const { return tag_; }
  void assignTag(void* pointer) { tag_ = pointer; }
  void setIssuerCrt(TZeX509* certificate) { issuerCrtRef_ = certificate; }

  // ---- names ----
  TZeX509Name* getSubject();
  TZeX509Name* getIssuer();
  // Common name; else surname and given name; else organisation.
  static TCString getName(const X509_NAME* name);
  TCString issuerName();
  TCString getCName();
  TCString getSubjectSerialNumber();
  bool getSubjStr(TCString& out, int nid, const char* prefix);
  bool get_INNStr(TCString& out, bool fromSubject);
  bool get_EDRPOUStr(TCString& out, bool fromSubject);

  // ---- identifiers ----
  TCString getKeyIDStr();
  TCString getIssuerKeyIDStr();
  TCString getSerialStr();
  TCString userIDStr();
  void new_getUserIDStr(TCString& out);
  void old_getUserIDStr(TCString& out);
  TCString getFilterUserIDStr();
  bool haseSameUserID(TZeX509Base* other);
  TCString fileNameFromID(const char* extension = nullptr);

  // ---- keys and algorithms ----
  const X509_ALGOR* keyAlgRef(const X509_ALGOR** alg);
  // Points the caller's string at the key bits (no copy); null without a key.
  ASN1_BIT_STRING* x509pubKeyRef(ASN1_BIT_STRING* str);
  const char* algID_ln();

  // ---- profile ----
  int fullProfileID();
  int profileID();
  TCXProfileDescriptor* profile();
  int getProfileID();
  bool isLocalAdmin();
  bool isZPKIControl();

  // ---- flags ----
  bool isForSign() { return (getFlags() & ZEX_OF_SIGNATURE) != 0; }
  bool isForKeyAgreement() { return (getFlags() & ZEX_OF_KEY_AGREEMENT) != 0; }
  bool isDefOrdinary() { return (getFlags() & ZEX_OF_DEF_ORDINARY) != 0; }
  bool generatedOnAT() { return (getFlags() & ZEX_OF_GENERATED_ON_AT) != 0; }
  bool storedOnPT() { return (getFlags() & ZEX_OF_STORED_ON_PT) != 0; }
  TCString getKindDescirption(unsigned flag = 0);

  // ---- key media ----
  bool getMediaInfo(TZeXCFSDevInfo* info);
  TCString getMediaInfoStr();

  // ---- input and output ----
  bool i2der(class TZeAsn1DER& holder);

 protected:
  // The subject serialNumber entry (empty without a subject).
  TCString subjectEntry(int nid);
  void dropNames();
  void setPubKeyRef(EVP_PKEY* key);
  // A PEM operation on the BIO; an exception inside is logged and answers false.
  bool pemGuarded(bool (TZeX509Base::*op)(BIO*), BIO* bio, const char* failText, const char* file);

  int status_ = 0;
  int fullProfileID_ = -1;
  // Members named ...Ref_ borrow: what they point at stays its owner's.
  TCXProfileDescriptor* profileRef_ = nullptr;
  unsigned flags_ = 0;
  TZeX509Csp* cspRef_ = nullptr;
  TZeX509* issuerCrtRef_ = nullptr;
  TCString keyIDStr_;
  TCString userIDStr_;
  std::unique_ptr<TZeX509Name> subject_;
  std::unique_ptr<TZeX509Name> issuer_;
  TCASN1OctetString userID_;
  TCASN1OctetString keyID_;
  TCSecureBytes lockPassword_;  // a secret: wiped when freed or replaced
  TCString caption_;
  TZeX509Base* patternRef_ = nullptr;
  ze::EvpPkeyPtr pubKey_;
  void* tag_ = nullptr;
};

// Text of what an object's key is for, from its flags.
TCString kindDescirption(unsigned flags);

// One DER buffer from OpenSSL's allocator.
class TZeAsn1DER {
 public:
  TZeAsn1DER() = default;
  TZeAsn1DER(const TZeAsn1DER&) = delete;
  TZeAsn1DER& operator=(const TZeAsn1DER&) = delete;
  ~TZeAsn1DER() { free(); }
  void free();
  // Takes over a buffer from OpenSSL's allocator.
  void take(unsigned char* der, int length);

  unsigned char* der = nullptr;
  int length = 0;
};

// Owns an object for the length of a block unless unlockObj is called.
class TZeX509BaseAPtr {
 public:
  explicit TZeX509BaseAPtr(TZeX509Base* object) : obj_(object) {}
  TZeX509BaseAPtr(const TZeX509BaseAPtr&) = delete;
  TZeX509BaseAPtr& operator=(const TZeX509BaseAPtr&) = delete;
  TZeX509Base* get() const { return obj_.get(); }
  TZeX509Base* operator->() const { return obj_.get(); }
  // Hands the object to the caller.
  TZeX509Base* unlockObj() { return obj_.release(); }

 private:
  std::unique_ptr<TZeX509Base> obj_;
};
