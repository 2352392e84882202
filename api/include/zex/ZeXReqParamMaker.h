// The request-parameter maker: everything a new key pair and its certificate
// request need (the key profile, the editable subject and extensions, the
// crypto-parameter template with the profile's parameter sets, the container
// service object). It generates the signature and key-agreement keys in the
// container, makes their PKCS#10 requests (and, on request, the signed
// requests) and stores them there. Outside programs drive it with a parameter
// string of NAME=value items; the GUI derives its own maker from this class.
#pragma once

#include <cstdint>
#include <memory>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/CAsn1Base.h"
#include "zex/ZeX509Ext.h"
#include "zex/p12Template.h"
#include "zex/profiles.h"
#include "zex/status.h"
#include "zex/x509_entries.h"
#include "zex/x509_ext_entries.h"

class TCPrivateEVPKey;
class TZeX509;
class TZeX509Csp;
class TZeX509GenParams;
class TZeX509Req;

// Flags of generateKeys and the createNewCSP operations.
inline constexpr uint32_t ZEX_RPM_SIGNED_REQUEST = 0x10;   // also the signed request of each key
inline constexpr uint32_t ZEX_RPM_KEEP_KU = 0x20;          // the signature request's key usage stays
inline constexpr uint32_t ZEX_RPM_KA_IN_SIGN_REQ = 0x1000; // key-agreement parameters as an extension
inline constexpr uint32_t ZEX_RPM_KA_KEY = 0x10000;        // make the key-agreement key
inline constexpr uint32_t ZEX_RPM_SIGN_KEY = 0x20000;      // make the signature key
inline constexpr uint32_t ZEX_RPM_KEEP_ENC_USAGE = 0x40000;
// Not a key kind: lets createNewCSP_ex replace a container that already holds keys.
inline constexpr uint32_t ZEX_RPM_OVERWRITE = 0x80000000u;

// Arc of the key profiles' object identifiers (the profile id is appended):
// the known profiles are registered under it, and a profile made from the
// default one for an unknown id is named by it.
inline constexpr const char* ZEX_PROFILE_OID_FMT = "1.3.6.1.4.1.99845.2.1.12.%d";

class TCBaseRequestParamMaker {
 public:
  TCBaseRequestParamMaker();
  TCBaseRequestParamMaker(TCXProfileDescriptor* profile, TZeX509Csp* csp);
  TCBaseRequestParamMaker(const TCBaseRequestParamMaker&) = delete;
  TCBaseRequestParamMaker& operator=(const TCBaseRequestParamMaker&) = delete;
  virtual ~TCBaseRequestParamMaker();

  // ---- accessors ----
  TZeX509Csp* getCsp() const { return csp_; }
  void setCsp(TZeX509Csp* csp) { csp_ = csp; }
  TCX509NameList& nameList() { return nameList_; }
  TCXExtList& editExtensions() { return editExtensions_; }
  TCXExtList& fullExtensions() { return fullExtensions_; }
  TCXProfileDescriptor* profile() const { return profile_; }
  TX509v3ExtList& x509Extensions() { return x509Extensions_; }
  TZeXP12Template& p12Template() { return ownTemplate_; }
  TZeXP12Template* usedTemplate() const { return template_; }
  TZeX509* pattern() const { return pattern_; }
  TZeX509GenParams* signPars() const { return signPars_.get(); }
  TZeX509GenParams* encodePars() const { return encodePars_.get(); }
  int signParamsIndex() const { return signParamsIndex_; }
  int kaParamsIndex() const { return kaParamsIndex_; }
  const TCString& caption() const { return caption_; }
  const TCString& challengePassword() const { return challengePassword_; }
  uint32_t& flags() { return flags_; }

  void setProfile(TCXProfileDescriptor* profile);
  // The registered profile with that id; 0xC0800046 when none.
  ZEXSTATUS setProfileID(int id);

  // ---- parameter sets ----
  void freeSignPars();
  void freeEncodePars();
  static void set_params_md_nid(TZeX509GenParams* params, int nid);
  ZEXSTATUS selectSignPars(int index, int mdNid);
  ZEXSTATUS selectKAPars(int index, int mdNid);
  ZEXSTATUS setParamsByNid(int nid, bool sign);
  ZEXSTATUS initCtxCryptoPars(int profileId, int signIndex, int kaIndex);
  TZeX509GenParams* findSutableEncodeDomainPars(TZeX509GenParams* out);

  // ---- subject and extensions ----
  static bool addParameter(const char* path, const TCString& value, TCXEditsList* list);
  bool addSubjectParameter(const char* path, const TCString& value);
  bool addExtParameter(const char* path, const TCString& value);
  bool addEKUFlag(const TCString& names);
  bool addCustomExt(const TCString& text);
  void assignChallengePassword(const char* text);
  ZEXSTATUS setParameter(const TCString& name, const TCString& value);
  ZEXSTATUS setReqParams(const char* text);
  ZEXSTATUS prepareParams(const TCFlags<unsigned long>& flags);
  void setPattern(TZeX509* crt, bool withKeyPars);
  ZEXSTATUS checkReqObligatoryPars(TZeX509Req* req, bool unused);
  int checkProfileExtsInReq(TZeX509Req* req);

  // ---- keys and requests ----
  ZEXSTATUS generateKeys(TZeX509Csp* csp, uint32_t flags, TZeX509Req* req, int unused);
  ZEXSTATUS signOwnRequest(TZeX509Csp* csp, TZeX509Req* req, uint32_t flags);
  void add_tokenExt(TZeX509Csp* csp, TCPrivateEVPKey* key, TCString& mediumName);
  ZEXSTATUS createNewCSP0(const char* templateFile, const char* containerName, const char* password,
                          TZeX509Csp* csp, uint32_t flags, int profileId, int signIndex, int kaIndex);
  // A new container named containerName, protected by password, with the keys
  // and requests the flags ask for, from the template's parameter sets of the
  // profile and the parameter string. A container that already holds keys is
  // refused with 0xC0800016 unless ZEX_RPM_OVERWRITE is given.
  ZEXSTATUS createNewCSP_ex(TZeXP12Template* tmpl, int profileId, const char* params, const char* containerName,
                            const char* password, TZeX509Csp* csp, uint32_t flags);

 private:
  ZEXSTATUS setProfileOrDefault(int profileId);
  ZEXSTATUS finishNewCSP(TZeX509Csp* csp, uint32_t flags);
  ZEXSTATUS selectPars(bool sign, int index, int mdNid);

  TCX509NameList nameList_;
  TCXExtList editExtensions_;
  TCXExtList fullExtensions_;
  TCXProfileDescriptor* profile_ = nullptr;
  TX509v3ExtList x509Extensions_;
  TCString caption_;
  TZeX509* pattern_ = nullptr;
  TZeX509Csp* csp_ = nullptr;
  TZeXP12Template ownTemplate_;
  TZeXP12Template* template_ = &ownTemplate_;
  TCString challengePassword_;
  std::unique_ptr<TZeX509GenParams> signPars_;
  std::unique_ptr<TZeX509GenParams> encodePars_;
  TCString profileCaption_;
  int signParamsIndex_ = -1;
  int kaParamsIndex_ = -1;
  TCOSSLStack signParamSets_;  // copies of the profile's sets, owned
  TCOSSLStack kaParamSets_;
  uint32_t flags_ = 0;
};

// setFlagsValue: adds or removes the flag sub-entry of an extension entry.
void setFlagsValue(TCXExtList* list, const char* ext, const char* flag, unsigned flags, unsigned mask,
                   const char* type, bool removeEmpty);

// ---- the request-parameter name table ----
using TCXSetGenReqFunc = bool (*)(const char* target, const TCString& value, TCBaseRequestParamMaker* maker);

class TCXSetGenReqValue : public TCString {
 public:
  TCXSetGenReqValue(const char* name, const char* target, TCXSetGenReqFunc handler)
      : TCString(name), target(target), handler(handler) {}
  const char* target;
  TCXSetGenReqFunc handler;
};

// Fills the process-wide table (later calls update the entries in place).
void registerRequestParamNames();
// The table; empty until registerRequestParamNames.
TCStringList& requestParamNames();
// Frees the table's entries (unload).
void freeRequestParamNames();
// The short name of an OID text, registering an unknown OID as "sn<digits>";
// false when that fails.
bool rightToShortName(const TCString& oidText, TCString& out);
