// The key container of one owner: signature and key-agreement keys in
// generations (new, current, previous), certificate requests, certificates and
// GOST 28147 storage keys, kept as one PKCS#12 image in a file or on a medium.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include <openssl/asn1.h>

#include "zelrtl2/files.h"
#include "zelrtl2/lists.h"
#include "zelrtl2/streams.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeXKeysList.h"
#include "zex/status.h"

class TZeX509Csp;
class TZeX509GenParams;
class TZeX509Base;
class TZeX509;
class TZeX509ReqCtx;
class TCPrivateEVPKey;

// Key kinds of key changes and look-ups.
inline constexpr uint32_t ZEX_KK_SIGN = 0x20000;
inline constexpr uint32_t ZEX_KK_KEY_AGREEMENT = 0x10000;
inline constexpr uint32_t ZEX_KK_REPLACE_CERTS = 0x80000;
inline constexpr uint32_t ZEX_KK_EXISTING_ONLY = 0x8000;

// Container flags.
inline constexpr uint32_t ZEX_CF_PBES2_KEYS = 4;
inline constexpr uint32_t ZEX_CF_DSTU7564_MAC = 8;

// Password-based encryption found in an image (OpenSSL object numbers).
struct TZeXPbeInfo {
  int scheme = 0;
  int cipher = 0;
  int prf = 0;
  int iterations = 0;
};

struct TZeXPfxInfo {
  TZeXPbeInfo keys;
  TZeXPbeInfo certificates;
  int macDigest = 0;
  int macIterations = 0;
};

class TCBaseUserKeysContext;
using ZeXKeysListFactory = TCSBaseKeysList* (*)(unsigned char kind, TCBaseUserKeysContext* ctx);

class TCBaseUserKeysContext {
 public:
  static constexpr size_t kNameRoom = 260;
  static constexpr size_t kPasswordRoom = 65;

  explicit TCBaseUserKeysContext(bool shouldFree = false);
  explicit TCBaseUserKeysContext(ZeXKeysListFactory factory);
  TCBaseUserKeysContext(const TCBaseUserKeysContext&) = delete;
  TCBaseUserKeysContext& operator=(const TCBaseUserKeysContext&) = delete;

  // ---- virtual operations ----
  virtual void checkRequestIsSelf(int requestIndex);
  virtual ZEXSTATUS fileLoad(const char* name, const char* password);
  virtual ZEXSTATUS fileSave(const char* name, const char* password);
  virtual ZEXSTATUS devLoad(const char* name, const char* password);
  virtual ZEXSTATUS devSave(const char* name, const char* password);
  virtual ZEXSTATUS genNewKeys(const TZeX509GenParams* params, TCPrivateEVPKey* key, uint32_t flags);
  virtual ~TCBaseUserKeysContext();
  virtual bool shouldFree() { return shouldFree_; }
  virtual void freeInstanse() {}
  virtual ZEXSTATUS loaded();
  virtual ZEXSTATUS load(const char* name, const char* password);
  virtual ZEXSTATUS saveAs(const char* name, bool deleteOld);
  virtual ZEXSTATUS loadFromStream(TCMemoryIOStream& stream, const char* password);
  virtual ZEXSTATUS saveToStream(TCMemoryIOStream& stream, const char* password);
  virtual bool empty() const;
  virtual void setFileName(const char* name);
  virtual ZEXSTATUS changePassword(const char* oldPassword, const char* newPassword, bool checkDefault);
  virtual ZEXSTATUS initializeNewCtx(const char* password, bool checkDefault);
  virtual ZEXSTATUS duplicate(TCBaseUserKeysContext& target);
  virtual bool isActiveToken() { return false; }
  virtual void startSession() {}
  virtual void endSession() {}
  virtual EVP_PKEY* zelmarGetEVP_Key(TCPrivateEVPKey* key);
  virtual TCBaseUserKeysContext* newInstance();
  virtual void getModelInfo(TCString& text) {}

  void initDefCtxLists(ZeXKeysListFactory factory);

  // ---- lists and fields ----
  TCSBaseKeysList* ctx_NewKeysList() const { return lists_[0].get(); }
  TCSBaseKeysList* ctx_ActKeysList() const { return lists_[1].get(); }
  TCSBaseKeysList* ctx_StorageKeysList() const { return lists_[2].get(); }
  TCSBaseKeysList* ctx_RequestsList() const { return lists_[3].get(); }
  TCSBaseKeysList* ctx_CertificatesList() const { return lists_[4].get(); }
  TCSBaseKeysList* ctx_PrevEncodeKeysList() const { return lists_[5].get(); }
  const char* fileName() const { return name_; }
  const char* dp() const { return password_; }
  TZeX509Csp* getCSP() const { return cspView_; }
  void setCSP(TZeX509Csp* csp);
  bool modified() const { return modified_; }
  time_t updateTime() const { return updateTime_; }
  uint32_t flags() const { return flags_; }
  void setFlagBits(uint32_t bits, bool on) { flags_ = on ? (flags_ | bits) : (flags_ & ~bits); }
  TZeXPfxInfo& pfx_info() { return pfxInfo_; }
  void setShouldFree(bool on) { shouldFree_ = on; }
  int updateCounter() const { return updateCounter_; }
  void setUpdateCounter(int n) { updateCounter_ = n; }

  TCPrivateEVPKey* signKey() const { return actSignView_; }
  TCPrivateEVPKey* agreementKey() const { return actAgreeView_; }
  TCPrivateEVPKey* newSignKey() const { return newSignView_; }
  TCPrivateEVPKey* newAgreementKey() const { return newAgreeView_; }

  // ---- names, passwords and state ----
  // True when the whole password fitted (at most 64 characters).
  bool cpy_dp(const char* password);
  // True when the container can keep the password whole (at most 64 characters).
  static bool passwordFits(const char* password);
  void setModified(bool on);
  void clear();
  void clearKeyObjects();
  bool isFile() const;
  bool isActiveMode() const { return name_[0] == '$' || name_[0] == '@'; }
  bool isHSM() const { return name_[0] == '$'; }
  bool needChangeStatupPassword() const { return isFile() || isHSM(); }

  // ---- loading and saving ----
  ZEXSTATUS save(const char* name, const char* password);
  ZEXSTATUS doSave(const char* password, const char* name);
  ZEXSTATUS update();
  void beginUpdate() { ++updateCounter_; }
  ZEXSTATUS endUpdate(bool force);
  void cancelUpdate();
  ZEXSTATUS checkChangeDevPassword(const char* name, const char* newPassword);
  ZEXSTATUS devChangePin(const char* oldPassword, const char* newPassword, const char* deviceName,
                         bool checkDefault);
  static ZEXSTATUS readCtxData(const char* name, TCMemoryIOStream& stream, TFileStamp* stamp = nullptr);
  void get_pfx_info(TCString& html);

  // ---- keys ----
  ZEXSTATUS generateNewKeys(const TZeX509GenParams* params, TCPrivateEVPKey** key, uint32_t flags);
  ZEXSTATUS generateNewSignKeys(const TZeX509GenParams* params, TCPrivateEVPKey* pattern);
  ZEXSTATUS generateNewEncodeKeys(const TZeX509GenParams* params, TCPrivateEVPKey* pattern);
  ZEXSTATUS generateNewKeysFromPattern(TCPrivateEVPKey* pattern, TCPrivateEVPKey** key);
  bool alreadyGenerated(uint32_t kinds, bool newOnly) const;
  EVP_PKEY* zelmarGetEVP_SignKey(bool newKey);
  EVP_PKEY* zelmarGetEVP_EncodeKey(bool newKey);
  static void findSignEncodeKeys(TCPrivateEVPKey** sign, TCPrivateEVPKey** agree, TCSBaseKeysList* list);
  TCPrivateEVPKey* findPrivateKey(const TCIdentifier* keyID);
  EVP_PKEY* selectPrivateKey(const TCIdentifier* keyID);
  TCPrivateEVPKey* findPrivateEncodeKey(const TCIdentifier* id);
  void pushPrevEncodeKey(TCPrivateEVPKey* key);
  ZEXSTATUS actualizeDefNewKeys(uint32_t kinds);
  // Puts new keys whose certificates are valid now into service; 0x40800005
  // when some were, 0 when none is due, 0xC0800007 for an empty container.
  ZEXSTATUS activateDueNewKeys(bool replace);
  uint64_t getUID();
  int getPrivatesKeysIDList(TCStringList& list, unsigned set);
  ZEXSTATUS deleteAllKeyData(const TCIdentifier& id);
  // Drops every reference the container keeps to a key about to be deleted.
  void checkPKeyDeletion(const TCPrivateEVPKey* key);
  // Sorts keys read from an image into the generations (takes them from keys).
  void parsePfxPrivateKeys(TCSBaseKeysList& keys);

  // ---- certificates and requests ----
  ZEXSTATUS addCertificate(TZeX509* certificate, bool replace);
  ZEXSTATUS addDERCertificate(const void* data, uint32_t length);
  ZEXSTATUS checkSelfCertificateRegistered(const TCIdentifier& id);
  ZEXSTATUS deleteCertificate(const TCIdentifier& id);
  // Keeps the request (a PKCS#10 or signed request object) as a request
  // context generated now; an existing request of the same key is replaced
  // when replace is set, else kept.
  ZEXSTATUS addRequest(TZeX509Base* request, bool replace);
  // The same from the request's DER; type 3: PKCS#10, 8: signed request.
  ZEXSTATUS addRequest(const void* data, uint32_t length, int type, bool replace);
  ZEXSTATUS deleteRequest(const TCIdentifier& id, bool quiet);
  int getRequestClass(const char* idHex) const;
  TCX509ObjBuffer* findCert(const TCIdentifier& id) const;
  TCX509ObjBuffer* findCert(const TCPrivateEVPKey* key) const;
  TCX509ObjBuffer* findCertReq(const TCIdentifier& id, bool request) const;
  TCX509ObjBuffer* findIssuer(TZeX509Base* object) const;
  TCX509ObjBuffer* getReq(const char* idHex) const;
  TCX509ObjBuffer* findRelatedPKIObject(const TCPrivateEVPKey* key) const;
  TCX509ObjBuffer* findEncodeReqBuff() const;
  TCX509ObjBuffer* findEncodeCertBuff(bool newKey) const;
  TZeX509Base* findEncodeKeyX509Object(bool newKey) const;
  TCX509ObjBuffer* getRootCrtBuff();
  TCX509ObjBuffer* getSelfActCrtBuff();
  TCX509ObjBuffer* getSelfNewCrtBuff();
  TCX509ObjBuffer* getSelfReqBuff();
  void setupSelfBuffs();

 protected:
  void resetKeyPointers(const TCPrivateEVPKey* key);
  void resetSelfBuffer(const TCX509ObjBuffer* buffer);
  // Keys of the three key lists attached to the object let go of it.
  void detachFrom(const TZeX509Base* object);
  ZEXSTATUS storeRequest(TZeX509ReqCtx& request, bool replace);
  void storePin(const char* pin);
  ZEXSTATUS certificateAdded(int index, ZEXSTATUS failure);

  char name_[kNameRoom] = {};
  char password_[kPasswordRoom] = {};
  uint64_t userID_ = 0;
  // Views: the signing service belongs to the caller, the buffers and keys
  // below to lists_ (reset when the item leaves its list).
  TZeX509Csp* cspView_ = nullptr;
  TCX509ObjBuffer* rootCrtView_ = nullptr;
  TCX509ObjBuffer* actCrtView_ = nullptr;
  TCX509ObjBuffer* newCrtView_ = nullptr;
  TCX509ObjBuffer* ownReqView_ = nullptr;
  bool shouldFree_ = false;
  std::unique_ptr<TCSBaseKeysList> lists_[6];
  bool modified_ = false;
  time_t updateTime_ = 0;
  uint32_t flags_ = 0;
  TZeXPfxInfo pfxInfo_;
  TCPrivateEVPKey* actSignView_ = nullptr;
  TCPrivateEVPKey* actAgreeView_ = nullptr;
  TCPrivateEVPKey* newSignView_ = nullptr;
  TCPrivateEVPKey* newAgreeView_ = nullptr;
  int updateCounter_ = 0;
  // The version of the file last read or written under stampName_: a save there over a file
  // another program has written since would lose that program's change, and is refused.
  TFileStamp fileStamp_;
  std::string stampName_;
};

// The process default container password: a setting, empty by default (no
// built-in password). The caller keeps the text alive.
void setCTXDef_p(const char* password);
const char* getCTXDef_p();
void setDefKeyCtx(TCBaseUserKeysContext* ctx);
TCBaseUserKeysContext* getDefKeyCtx();
// A name of a file container (not a device path beginning with '@', '#' or '$').
bool zexIsFileContainerName(const char* name);
