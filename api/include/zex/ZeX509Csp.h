// The key-container service object: the one door to a key container. It
// decides by the container name whether the container is a file, a passive
// medium or an active token, owns the container, and signs, hashes and
// verifies for every object of the core library: certificates, CRLs and
// PKCS#7 forms never reach a private key themselves, they ask the service
// object they carry. It also issues certificates and CRLs for a registration
// centre, generates new keys and puts them into service.
//
// The container look-ups the core's objects use are virtual, so that a
// service object over keys held elsewhere (TZeXMemCsp, in tests) can answer
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeXBasicCSP.h"
#include "zex/digest.h"
#include "zex/status.h"

class TCBaseUserKeysContext;
class TCIdentifier;
class TCPrivateEVPKey;
class TCX509ObjBuffer;
class TZeX509;
class TZeX509Base;
class TZeX509GenParams;
class TZeX509List;
class TZeX509Req;
class TX509v3ExtList;
class TZeXCrl;
class TZeXP12Template;
class TZeXSign;
struct r_pkcs7_st;

// A 32-bit options word.
class TZeXOptsStr {
 public:
  TZeXOptsStr() = default;
  explicit TZeXOptsStr(uint32_t options) : options_(options) {}
  uint32_t& options() { return options_; }
  uint32_t options() const { return options_; }

 private:
  uint32_t options_ = 0;
};

// Parameters of certificate issue: the validity asked for and options.
class TZeXMKCertPars : public TZeXOptsStr {
 public:
  TZeXMKCertPars() = default;
  TZeXMKCertPars(time_t notBefore, time_t notAfter, uint32_t options = 0)
      : TZeXOptsStr(options), notBefore(notBefore), notAfter(notAfter) {}
  time_t notBefore = 0;
  time_t notAfter = 0;
};

// Result of the planned key-change check.
struct TZeNDefKeysChkInfo {
  uint32_t kinds = 0;        // 0x20000 signature keys, 0x10000 key-agreement keys
  uint32_t signStatus = 0;   // 0x80800001 start certificate, 0x80800002 expiring
  uint32_t kaStatus = 0;
  uint32_t signEnd = 0;      // end of the signature certificate (seconds since 1970)
  uint32_t kaEnd = 0;        // end of the key-agreement certificate
};

// Kinds of ZeX_GetX509Object.
enum TZeXContainerObject : int {
  ZEX_OBJ_REQUEST = 1,
  ZEX_OBJ_SIGNED_REQUEST = 2,
  ZEX_OBJ_CERTIFICATE = 3,
  ZEX_OBJ_NEW_CERTIFICATE = 4,
  ZEX_OBJ_ROOT = 5,
  ZEX_OBJ_ISSUER = 6,
  ZEX_OBJ_KA_REQUEST = 7,
  ZEX_OBJ_KA_SIGNED_REQUEST = 8,
  ZEX_OBJ_KA_CERTIFICATE = 9,
  ZEX_OBJ_KA_NEW_CERTIFICATE = 10,
};

// Largest signature a signature record takes.
inline constexpr size_t ZEX_SIGN_RECORD_MAX = 4096;
// Room of the buffers requests are made into when the caller gives none.
inline constexpr uint32_t ZEX_REQUEST_BUFFER = 32768;

// Closes a registration-database connection (ZeXDB_Close). The database calls
// stand above this object's floor; the library's load entry lends the call.
using ZeXCspDbCloseFn = uint32_t (*)(HZeXDB);
void zexSetCspDbCloser(ZeXCspDbCloseFn close);

class TZeX509Csp : public TZeXBasicCSP {
 public:
  TZeX509Csp();
  // A service object over a copy of the other's container (a token container
  // is shared, one reference more).
  TZeX509Csp(const TZeX509Csp& other);
  TZeX509Csp& operator=(const TZeX509Csp&) = delete;
  virtual ~TZeX509Csp();

  // ---- Keys and certificates of the container (the core's objects ask these) ----
  // The current signature key; null when the container has none.
  virtual TCPrivateEVPKey* signPrivateKey();
  // The private key whose certificate has this subject key identifier (null:
  // the current signature key); null when there is none.
  virtual TCPrivateEVPKey* findPrivateKey(const ASN1_OCTET_STRING* keyId);
  // The current own certificate (else the certificate of the current
  // key-agreement key), bound to this service object; null when none.
  virtual TZeX509* getSelfCrt();
  // Stores a copy of the certificate in the container (replacing one with the
  // same key identifier when asked); 0 or the container's status.
  virtual ZEXSTATUS putStorageCertificate(TZeX509* certificate, bool replace);

  // ---- Virtual operations of the service object ----
  // Copies this container into the other service object's container.
  virtual ZEXSTATUS duplicate(TZeX509Csp& other);
  // The same for an object known by its handle; any other kind: 0xC0800011.
  ZEXSTATUS duplicate(TZeXBasicCSP& other) override {
    auto* csp = dynamic_cast<TZeX509Csp*>(&other);
    return csp != nullptr ? duplicate(*csp) : ZEX_E_BAD_OBJECT_TYPE;
  }
  // The certificate made from the request, issued by this container's own certificate.
  virtual ZEXSTATUS produceCertificate(TZeX509Req* request, TZeX509* certificate, const TZeXMKCertPars* parameters);
  // The certificate, issued by this container's own certificate.
  virtual ZEXSTATUS produceCertificate(TZeX509* certificate, const TZeXMKCertPars* parameters);
  // Issues the CRL with this container's own certificate (-1 next update: 0).
  virtual ZEXSTATUS issueCrl(TZeXCrl* crl, long lastUpdate, long nextUpdate);
  // Frees the container and empties the cached texts.
  virtual void clear();
  virtual ZEXSTATUS addIssuersExtensions(TZeX509* certificate) { return ZEX_OK; }
  virtual ZEXSTATUS copyFrom(const TZeX509Csp& other);

  // ---- The container ----
  // The container, a new file container on first use.
  TCBaseUserKeysContext* container();
  // The container, or null when none was made yet.
  TCBaseUserKeysContext* ctx() const { return ctx_; }
  // Chooses the kind of container the name needs ('$' HSM token, '@' active
  // token, anything else a file or a passive medium): a container of another
  // kind is replaced, one of the same kind kept; then the container takes the name.
  void setContainerName(const char* name);
  // Takes the container over (bound to this object), freeing the old one;
  // the old one's update counter carries over.
  void setContainer(TCBaseUserKeysContext* ctx);
  void freeContainer();
  // The container, forgotten by this object without being freed.
  TCBaseUserKeysContext* takeAwayCtx();
  TCString getContainerName() const;
  bool empty() const;
  uint64_t getContainerId() const;
  uint32_t& flags() { return flags_; }

  // ---- Loading and saving ----
  ZEXSTATUS load(const char* name, const char* pin);
  ZEXSTATUS open(const char* name, const char* pin) { return load(name, pin); }
  // Saves pending changes, then empties the container.
  ZEXSTATUS close();
  ZEXSTATUS updateCtx();
  void beginUpdate();
  ZEXSTATUS endUpdate(bool force);
  // Saves the container under another name: a file (or passive medium) with
  // the password given, or a token that then holds the container.
  ZEXSTATUS saveAs(const char* name, const char* pin);
  ZEXSTATUS changePassword(const char* oldPassword, const char* newPassword);

  // ---- Objects of the container ----
  TZeX509* getSelfNewCrt();
  // The DER buffer of the own request (else of the new key-agreement key's request).
  TCX509ObjBuffer* getSelfReqBuff();
  // The own request (else the new key-agreement key's) as a PKCS#10 request
  // object, read from the container; null when there is none.
  TZeX509Req* getSelfReq();
  TZeX509* getRootCACrt();
  TZeX509Base* getActiveX509Object();
  TZeX509Base* getPrevX509Object();
  TZeX509Base* getContanedX509Object();
  TCString commonName();
  TCString findKeyID();
  int getProfileID();
  uint64_t getUserID();
  const TCString& keyIDStr();
  const TCString& algIDStr();
  int algID_nid();
  int signID_nid();
  bool isForKDSTU4145();
  bool isSutable4SignThis(int keyAlgorithm, int signatureAlgorithm, bool activeOnly);

  ZEXSTATUS putStorageCertificate(const void* der, uint32_t length);
  // Stores the certificate and logs the outcome; true on success.
  bool addCertificate(TZeX509* certificate, bool replace);
  // addCertificate for each certificate in order; how many were stored.
  int saveCrtChain(TZeX509List& chain, bool replace);
  ZEXSTATUS loadChain(TZeX509List& chain);
  // A copy of the certificate with that key identifier (0xC080002A: none).
  ZEXSTATUS getCertificate(TZeX509& certificate, const ASN1_OCTET_STRING* keyId);
  static ZEXSTATUS getCspCertificateDefFunc(TZeX509& certificate, TZeX509Csp* csp, const ASN1_OCTET_STRING* keyId);
  // id: an identifier record, a length byte and that many identifier bytes.
  ZEXSTATUS deleteStorageCertificate(const uint8_t* id);
  // No id: the current own certificate. *length: room of out in, size out.
  ZEXSTATUS getStorageCertificate(void* out, uint32_t* length, const uint8_t* id);
  ZEXSTATUS getDefRootCertificate(void* out, uint32_t* length);
  // type 3: PKCS#10, 8: signed request.
  ZEXSTATUS putStorageRequest(const void* data, uint32_t length, int type);
  int enumStorageCerts() { return -1; }
  int enumStorageReqs() { return -1; }
  bool addRequest(const void* der, uint32_t length, int type, bool replace);
  int reqCount();
  TCX509ObjBuffer* getReqAt(int i);
  // Hexadecimal identifiers of the requests whose key is not a current key.
  int getReqsIDList(TCStringList& list);
  ZEXSTATUS deleteAllKeyData(const TCIdentifier& keyId);
  // Drops a request that will not be sent: its key and all that goes with it.
  ZEXSTATUS cancelReqGeneration(TZeX509Req* request);
  // Deletes every previous key with its data and every expired certificate;
  // how many keys and certificates went.
  int sweep();
  // Copies one object's DER (kinds: TZeXContainerObject). *length: room in,
  // size out; a null out with too small a room is a size query.
  ZEXSTATUS ZeX_GetX509Object(void* out, uint32_t* length, int kind);

  // ---- Hash-then-sign with a key of the container ----
  // Binds the hash-then-sign context to key (null: the current signature key)
  // and, with initHash, starts the digest that goes with it.
  ZEXSTATUS init_sign(EVP_PKEY* key, bool initHash);
  ZEXSTATUS update_hesh(const void* data, size_t length);
  // Finishes the digest; *length: the room of out in, the digest length out.
  bool final_hesh(uint8_t* out, size_t* length);
  // Signs a digest with the bound key into the signature record.
  ZEXSTATUS sign_hesh(const uint8_t* hash, size_t length, TZeXSign& signature);
  ZEXSTATUS verify_hesh(const uint8_t* hash, size_t length, const TZeXSign& signature);
  // Signs data with the current signature key; the record carries its identifier.
  ZEXSTATUS sign_data(const void* data, size_t length, TZeXSign& signature);
  ZEXSTATUS verify_data(const void* data, size_t length, const TZeXSign& signature, TZeX509* certificate);
  ZEXSTATUS genRandom(void* buffer, size_t length);
  TZeXEVP_MD& evp_md() { return evpMd_; }
  // The current signature key's type, or with digest its signing digest.
  int signKeyMD_nid(bool digest);
  int get_sign_md_nid();
  void set_sign_md_nid(int nid);
  bool diff_sign_md_nid(int nid);
  // Verifies the object with the certificate of its issuer's key from the container.
  ZEXSTATUS verifyZeX509Base(TZeX509Base* object);
  ZEXSTATUS verifyOSSL_X509(X509* x509, X509* issuer);
  // Verifies a copy of an own signed envelope with the signer's certificate
  // (null: the certificate of its signer's key from the container).
  ZEXSTATUS verifyOSSL_P7(r_pkcs7_st* p7, X509* signer);

  // notBefore of a new certificate: a time on the current calendar day
  // becomes the current time, unless switched off.
  static time_t ajustCertNBDate(time_t t);
  static void set_noAjTime(bool off);

  // ---- New keys and key change ----
  ZEXSTATUS generateNewSignKeys(TCIdentifier* keyId, const TZeX509GenParams* params);
  ZEXSTATUS generateNewEncodeKeys(TCIdentifier* keyId, const TZeX509GenParams* params);
  ZEXSTATUS activateNextKeys(uint32_t kinds);
  // The request in an own envelope signed with the own certificate (flag 4,
  // or no own certificate: the current key-agreement key's), which goes into
  // the envelope with flag 1 or when it is a start certificate, else with
  // flag 2 its chain from the container. The envelope's DER to out; *length:
  // room in, size out (too little room: 0xC0800006 and the size).
  ZEXSTATUS makeSignedRequest(TZeX509Req* request, void* out, uint32_t* length, uint32_t flags);
  // A new key on the pattern of key (whose certificate gives the subject and
  // the extensions of the new request), its signed request stored in the
  // container and handed out. A failure leaves the container as it was.
  ZEXSTATUS doChangeKeys(TCPrivateEVPKey* key, void* out, uint32_t* length, uint32_t flags);
  // A new key-agreement key for the owner of certificate and its signed
  // request (signed with the current key-agreement key when asked), stored
  // and handed out. A failure leaves the container as it was.
  ZEXSTATUS genEncodeRequest(TZeX509* certificate, void* out, uint32_t* length, bool signWithKeyAgreement,
                             const TZeXP12Template* pattern);
  // genEncodeRequest for the own certificate.
  ZEXSTATUS addEncodeKeys(void* out, uint32_t* length, const TZeXP12Template* pattern);
  // Planned key change: new keys of the kinds asked for (0x20000 signature,
  // 0x10000 key agreement; with 0x8000 only kinds whose current key exists)
  // and their signed requests. Either every asked change is made or none.
  // beforeSave, when given, runs once the new keys and requests are in the
  // container but not yet saved; its failure takes the whole change back.
  ZEXSTATUS ZeX_ChangeDefaultKeysEx(uint32_t kinds, void* signOut, uint32_t* signLength, void* kaOut,
                                    uint32_t* kaLength, const std::function<ZEXSTATUS()>& beforeSave = {});
  // Whether the key has a certificate whose notBefore has come (its common name to cn).
  bool needActivateKey(TCPrivateEVPKey* key, TCString* cn = nullptr);
  ZEXSTATUS ZeX_NeedChangeDefaultKeys(int days, TZeNDefKeysChkInfo* info);
  ZEXSTATUS ZeX_ActivateDefaultNewKeys(bool replace);
  // The own request's stored DER (a request context); the flags choose nothing.
  ZEXSTATUS ZeX_GetDefKeysRequest(void* out, uint32_t* length, uint32_t flags);
  // id: room for an identifier record (a length byte and up to 255 bytes).
  ZEXSTATUS ZeX_NeedSearchNewKeysCertificate(uint8_t* id);
  bool getContainersDefKeyID(TCIdentifier* id, bool newKey);

  // ---- Error logging ----
  // Errors are logged with the formatted text and the status text; any status is returned.
  static ZEXSTATUS iLogError(ZEXSTATUS status, const char* format, ...);
  // Logs text with the status when it is an error; whether it was not.
  static bool logError(const char* text, ZEXSTATUS status);

 private:
  void clearCaches();
  // One certificate addition inside an update bracket, taken back when it cannot be saved.
  ZEXSTATUS storeCertificate(const std::function<ZEXSTATUS(TCBaseUserKeysContext*)>& add);
  ZEXSTATUS saveToToken(const char* name, const char* pin, bool hsm);
  TZeX509* bound(TCX509ObjBuffer* buffer);
  // Makes, signs and stores the request of a new key; see doChangeKeys.
  ZEXSTATUS storeSignedRequest(TCPrivateEVPKey* key, X509_NAME* subject, TX509v3ExtList& extensions, void* out,
                               uint32_t* length, uint32_t flags);
  TCPrivateEVPKey* usable(TCPrivateEVPKey* key);

  TCBaseUserKeysContext* ctx_ = nullptr;
  TZeXEVP_MD evpMd_;
  std::unique_ptr<TZeX509Req> selfReq_;
  TCString keyIDStr_;
  TCString algIDStr_;
  bool keyIDRead_ = false;
  bool algIDRead_ = false;
  uint32_t flags_ = 0;
};

// A list of service objects with look-ups by key identifier and algorithm and
// a default one. The list owns its objects.
class TZeX509CspList : public TCNSCollection {
 public:
  TZeX509CspList();
  ~TZeX509CspList() override;
  TZeX509CspList(const TZeX509CspList&) = delete;
  TZeX509CspList& operator=(const TZeX509CspList&) = delete;

  void freeItem(void* item) override;
  void* newItem() override;
  TZeX509Csp* at(int i) const { return static_cast<TZeX509Csp*>(TCNSCollection::at(i)); }

  TZeX509Csp* byKeyIDStr(const char* text) const;
  TZeX509Csp* byAlgID(const char* text) const;
  TZeX509Csp* byAlgID_nids(int keyAlgorithm, int signatureAlgorithm, bool activeOnly) const;
  TZeX509Csp* byAlgID_nidsFlag(int keyAlgorithm, int signatureAlgorithm, uint32_t flags) const;
  TZeX509Csp* findSutableIssuer(int keyAlgorithm, int signatureAlgorithm, uint32_t flags) const;
  TZeX509Csp* getDefault() const { return default_; }
  // The object with csp's key identifier, else a copy of csp appended.
  TZeX509Csp* addCsp(TZeX509Csp* csp);
  void freeCsp(TZeX509Csp* csp);
  void deleteCsp(const char* keyIDText);
  TZeX509Csp* setDefault(TZeX509Csp* csp);

 private:
  TZeX509Csp* default_ = nullptr;
};
