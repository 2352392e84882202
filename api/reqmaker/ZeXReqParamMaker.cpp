// The request-parameter maker and the table of request-parameter names.
#include "zex/ZeXReqParamMaker.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXKeysContext.h"
#include "zex/error_texts.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/zlog.h"

namespace {

// Turns a profile, a parameter template and named text values into keys and certificate requests
// inside a container. setReqParams splits the text, setParameter finds each name in a shared
// table, and its handler changes the subject list, an extension list, the challenge password or
// the parameter sets. generateKeys merges the extension lists, makes the keys, encodes their
// requests and can wrap them as signed requests. The two createNewCSP calls put checks, template
// loading and an update bracket around this. The table must be registered before names are looked
// up, and a profile set before values, since values go only into entries the lists already have.
constexpr const char* kGenCaption = "Генерация ключей %s";
constexpr const char* kEnforcedPolicy = "certificatePolicies?set:1.2.804.2.1.1.1.2.2";
// Room for one signed request, 16384 bytes; signOwnRequest passes it as the buffer size.
constexpr uint32_t kSignedRequestRoom = 0x4000;

// Anything but these three spellings counts as no. The handlers still accept such a value and
// simply add nothing, so DIGITAL_STAMP with "no" is a success without effect.
bool isYesValue(const TCString& value) {
  return value.equalsIC("yes") || value.equalsIC("true") || value == "1";
}

// A whole decimal number (optional sign), nothing else.
bool readDecimal(const TCString& text, int& out) {
  const char* s = text.c_str();
  if (*s == 0) return false;
  char* end = nullptr;
  // strtol sets errno only on failure, so an old value has to be cleared first or it would be
  // taken for an overflow.
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  // Each test stops a different input: errno a number too big for long, end == s text without
  // digits, *end text such as "12x", and the bounds a value that fits long but not int.
  if (errno != 0 || end == s || *end != 0 || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// Items of a comma list, trimmed, empty ones dropped.
std::vector<TCString> commaItems(const TCString& text) {
  TCStringList parts;
  parts.assignText(text.c_str(), ",");
  std::vector<TCString> out;
  for (int i = 0; i < parts.count(); ++i) {
    TCString item = *parts.at(i);
    item.trim();
    // An item of blanks is empty after trimming, so "a, ,b" gives two items, a and b.
    if (!item.isEmpty()) out.push_back(item);
  }
  return out;
}

// ---- handlers of the name table ----

bool hSubject(const char* target, const TCString& value, TCBaseRequestParamMaker* m) {
  return m->addSubjectParameter(target, value);
}

bool hExtension(const char* target, const TCString& value, TCBaseRequestParamMaker* m) {
  return m->addExtParameter(target, value);
}

bool hStamp(const char*, const TCString& value, TCBaseRequestParamMaker* m) {
  if (isYesValue(value)) m->addEKUFlag("UAExtKeyUsage_Stamp");
  return true;
}

bool hHidden(const char*, const TCString& value, TCBaseRequestParamMaker* m) {
  if (isYesValue(value)) m->addEKUFlag("hiddenCert");
  return true;
}

bool hCustomExt(const char*, const TCString& value, TCBaseRequestParamMaker* m) { return m->addCustomExt(value); }

bool hEnforced(const char*, const TCString& value, TCBaseRequestParamMaker* m) {
  if (isYesValue(value)) m->fullExtensions().addEntry(kEnforcedPolicy);
  return true;
}

// LOCK_PASSWORD and CHALLENGE_PASSWORD both end here, so when a text has both, the later one
// stands.
bool hPassword(const char*, const TCString& value, TCBaseRequestParamMaker* m) {
  TCString v = value;
  v.trim();
  m->assignChallengePassword(v.c_str());
  return true;
}

// The index counts from 0 through the sets initCtxCryptoPars collected, so the sets must be loaded
// before this parameter is applied.
bool hSignIndex(const char*, const TCString& value, TCBaseRequestParamMaker* m) {
  int index = 0;
  return readDecimal(value, index) && m->selectSignPars(index, 0) == ZEX_OK;
}

// Where the profile has no key-agreement sets, selectPars answers ZEX_E_NOT_SUPPORTED and the
// parameter is refused.
bool hKAIndex(const char*, const TCString& value, TCBaseRequestParamMaker* m) {
  int index = 0;
  return readDecimal(value, index) && m->selectKAPars(index, 0) == ZEX_OK;
}

// Usages OpenSSL does not know are reported, never dropped from what the
// caller asked for.
bool hExtKeyUsage(const char*, const TCString& value, TCBaseRequestParamMaker* m) {
  TCString names;
  for (const TCString& item : commaItems(value)) {
    int nid = NID_undef;
    // A dot marks the item as an OID; without one it is taken as a short name.
    if (item.charPos('.') < 0) {
      nid = OBJ_sn2nid(item.c_str());
    } else {
      // An OID that does not parse leaves entries in OpenSSL's error queue. The mark removes just
      // those and keeps what was queued before.
      ERR_set_mark();
      const ze::Asn1ObjectPtr o(OBJ_txt2obj(item.c_str(), 1));
      nid = o != nullptr ? OBJ_obj2nid(o.get()) : NID_undef;
      ERR_pop_to_mark();
    }
    if (nid == NID_undef) {
      zexLog(ZEX_E_PARSE, "Неизвестное назначение ключа \"%s\"", item.c_str());
      // Returning before addEKUFlag means that one unknown usage leaves the extension as it was,
      // even when the items before it were good.
      return false;
    }
    if (!names.isEmpty()) names += ",";
    // Each usage is rewritten to its short name, so 1.3.6.1.5.5.7.3.2 becomes clientAuth and
    // addEKUFlag can recognise it as already present.
    names += OBJ_nid2sn(nid);
  }
  if (!names.isEmpty()) m->addEKUFlag(names);
  return true;
}

bool setDigest(TZeX509GenParams* params, const TCString& value) {
  const int nid = OBJ_sn2nid(value.c_str());
  if (nid == NID_undef || params == nullptr) return false;
  // National digests come from the engine, not from OpenSSL's own table.
  if (EVP_get_digestbynid(nid) == nullptr) {
    ENGINE* e = ENGINE_get_digest_engine(nid);
    if (e == nullptr) return false;
    // ENGINE_get_digest_engine returns a working reference that must be given back. It is asked
    // for only to learn whether some engine supplies the digest.
    ENGINE_finish(e);
  }
  params->set_md_nid(nid);
  return true;
}

// The digest is written into the currently selected set, so one must exist already. Choosing
// another index later builds a new object without this digest, so in a parameter text the index
// has to come before sign_md; the same holds for ka_md.
bool hSignMd(const char*, const TCString& value, TCBaseRequestParamMaker* m) { return setDigest(m->signPars(), value); }
bool hKaMd(const char*, const TCString& value, TCBaseRequestParamMaker* m) { return setDigest(m->encodePars(), value); }

// target is the path of the entry the handler fills; it is empty for handlers that ignore it.
struct NameRow {
  const char* name;
  const char* target;
  TCXSetGenReqFunc handler;
};

// A backslash in a target separates an extension from its part, as in subjectAltName\email. A new
// parameter needs a row here and, for hSubject and hExtension, an entry of that path in the
// profile's lists.
const NameRow kNames[] = {
    {"COMMON_NAME", "CN", hSubject},
    {"COUNTRY_NAME", "C", hSubject},
    {"GIVEN_NAME", "GN", hSubject},
    {"LOCALITY_NAME", "L", hSubject},
    {"STATE_OR_PROVINCE_NAME", "ST", hSubject},
    {"STREET_ADDRESS", "street", hSubject},
    {"POSTAL_ADDRESS", "postalAddress", hSubject},
    {"SURNAME", "SN", hSubject},
    {"TITLE", "title", hSubject},
    {"ORGANIZATION_NAME", "O", hSubject},
    {"ORGANIZATIONAL_UNIT_NAME", "OU", hSubject},
    {"POSTAL_CODE", "postalCode", hSubject},
    {"DRFOU", "subjectDirectoryAttributes\\DRFOU_Code", hExtension},
    {"EDRPOU", "subjectDirectoryAttributes\\EDRPOU_Code", hExtension},
    {"UNZR", "subjectDirectoryAttributes\\unzr", hExtension},
    {"TELEPHONE_NUMBER", "subjectDirectoryAttributes\\telephoneNumber", hExtension},
    {"EXTERNAL_USER_ID", "zelmarExtUserID", hExtension},
    {"MAIL", "subjectAltName\\email", hExtension},
    {"DNS", "subjectAltName\\DNS", hExtension},
    // Entry names carry no blanks: a trailing one would never find the entry.
    {"IP", "subjectAltName\\IP", hExtension},
    {"PASSPORT", "subjectDirectoryAttributes\\zelmarPSPNumber", hExtension},
    {"DIGITAL_STAMP", "", hStamp},
    {"CUSTOM_EXT", "", hCustomExt},
    {"HIDDEN", "", hHidden},
    {"CARD_ID", "subjectDirectoryAttributes\\cardID", hExtension},
    {"ENFORSED", "", hEnforced},
    {"SERIAL", "serialNumber", hSubject},
    {"LOCK_PASSWORD", "", hPassword},
    {"CHALLENGE_PASSWORD", "", hPassword},
    {"SIGN_PARAMS_INDEX", "", hSignIndex},
    {"KA_PARAMS_INDEX", "", hKAIndex},
    {"NTRUA_ORGANIZATION_ID", "organizationIdentifier", hSubject},
    {"EXTENDED_KEY_USAGE", "", hExtKeyUsage},
    {"sign_md", "", hSignMd},
    {"ka_md", "", hKaMd},
};

// One table for the whole process, created at first use and empty until registerRequestParamNames
// runs.
TCStringList& nameTable() {
  static TCStringList table;
  return table;
}

void freeCryptoPars(void* set) { PKCS12_CRYPTO_PARS_free(static_cast<PKCS12_CRYPTO_PARS*>(set)); }

// Callback for the template's enumeration; user is the list to fill. Sets are duplicated so that
// the list can own its items apart from the template.
ZEXSTATUS collectPars(void* user, PKCS12_CRYPTO_PARS* set, PKCS12_PROFILE_TEMPLATE*) {
  auto* list = static_cast<TCOSSLStack*>(user);
  std::unique_ptr<PKCS12_CRYPTO_PARS, ze::OsslFree<PKCS12_CRYPTO_PARS_free>> copy(
      set != nullptr ? PKCS12_CRYPTO_PARS_dup(set) : nullptr);
  // The list owns what it took (it frees its items with freeCryptoPars).
  if (copy != nullptr && list->insert(copy.get()) > 0) (void)copy.release();
  return ZEX_OK;
}

// Gives null for an index out of range; the set stays owned by the list.
PKCS12_CRYPTO_PARS* setAt(const TCOSSLStack& list, int i) {
  return i >= 0 && i < list.getCount() ? static_cast<PKCS12_CRYPTO_PARS*>(list.at(i)) : nullptr;
}

// Encodes the request for the container.
std::vector<unsigned char> requestDER(TZeX509Req* req) {
  std::vector<unsigned char> out;
  X509_REQ* x = req != nullptr ? req->get() : nullptr;
  if (x == nullptr) return out;
  unsigned char* bytes = nullptr;
  const int n = i2d_X509_REQ(x, &bytes);
  const ze::OsslBytesPtr der(bytes);
  // An encoding failure gives an empty vector.
  if (n > 0) out.assign(der.get(), der.get() + n);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The name table

void registerRequestParamNames() {
  TCStringList& t = nameTable();
  for (const NameRow& r : kNames) {
    // A name already in the table has its row updated in place, so registering again makes no
    // duplicates.
    const int i = t.find(r.name, false);
    if (i >= 0) {
      auto* e = static_cast<TCXSetGenReqValue*>(t.at(i));
      e->target = r.target;
      e->handler = r.handler;
    } else {
      // The cast goes through TCString* because the list hands its items back as TCString and the
      // void* must hold that base address. The table owns the new object until
      // freeRequestParamNames.
      t.add(static_cast<void*>(static_cast<TCString*>(new TCXSetGenReqValue(r.name, r.target, r.handler))));
    }
  }
}

TCStringList& requestParamNames() { return nameTable(); }

void freeRequestParamNames() { nameTable().freeAll(); }

bool rightToShortName(const TCString& oidText, TCString& out) {
  ERR_set_mark();
  // OBJ_txt2nid reads names as well as dotted numbers, so a right given as clientAuth also passes.
  // The mark discards the errors that an unknown one leaves behind.
  const int known = OBJ_txt2nid(oidText.c_str());
  ERR_pop_to_mark();
  if (known != NID_undef) {
    out = OBJ_nid2sn(known);
    return true;
  }
  TCString digits = oidText;
  digits.replace(".", "");
  out = TCString("sn") + digits;
  return dll_OBJ_create(oidText.c_str(), out.c_str(), oidText.c_str()) != NID_undef;
}

void setFlagsValue(TCXExtList* list, const char* ext, const char* flag, unsigned flags, unsigned mask,
                   const char* type, bool removeEmpty) {
  if (list == nullptr) return;
  // All bits of the mask must be set for the flag to count as on: with mask 0x3, flags 0x1 is off
  // and 0x7 is on.
  const bool on = (flags & mask) == mask;
  TCString text;
  // The line has the list's own syntax: keyUsage, set and digitalSignature give
  // "keyUsage?set:digitalSignature".
  text.printf("%s?%s:%s", ext, type, flag);
  TCXEditsEntry* existing = list->findByName(ext, false);
  if (existing == nullptr) {
    if (on) list->addEntry(text.c_str());
    return;
  }
  TCXEditsList* subs = existing->getSubEntries();
  if (on) {
    if (subs->findByName(flag, false) == nullptr) {
      // Parsed as a line of the list, so that the flag becomes the entry's parameter.
      TCX509ExtEntry made;
      if (made.parse(text.c_str()) && made.paramCount() > 0) subs->addEntry(made.at(0));
    }
  } else {
    subs->delByName(flag, false);
    // An extension left without flags goes only when the caller asked for it; otherwise it stays
    // as an empty entry.
    if (subs->count() == 0 && removeEmpty) list->deleteEntry(existing);
  }
}

// ---------------------------------------------------------------------------
// Construction

TCBaseRequestParamMaker::TCBaseRequestParamMaker() {
  // collectPars hands its copies to these lists, so they need the matching free function before
  // the first set is inserted.
  signParamSets_.setFree(freeCryptoPars);
  kaParamSets_.setFree(freeCryptoPars);
}

// Delegating first gives the parameter lists their free function even when profile is null. In
// that case the name and extension lists stay empty.
TCBaseRequestParamMaker::TCBaseRequestParamMaker(TCXProfileDescriptor* profile, TZeX509Csp* csp)
    : TCBaseRequestParamMaker() {
  csp_ = csp;
  if (profile == nullptr) return;
  profile_ = profile;
  profile->intNameList(nameList_);
  profile->intEditExtList(editExtensions_);
  profile->intExtList(fullExtensions_);
  caption_.printf(zexTrFmt(kGenCaption), profile->caption.c_str());
}

TCBaseRequestParamMaker::~TCBaseRequestParamMaker() {
  nameList_.freeAll();
  editExtensions_.freeAll();
  fullExtensions_.freeAll();
  x509Extensions_.clear();
}

// The lists are emptied and filled anew from the profile, so values entered before are lost. A
// profile therefore has to be set before setReqParams or setPattern, not after. Null leaves no
// profile and empty lists.
void TCBaseRequestParamMaker::setProfile(TCXProfileDescriptor* profile) {
  profile_ = profile;
  nameList_.freeAll();
  editExtensions_.freeAll();
  fullExtensions_.freeAll();
  if (profile == nullptr) return;
  profile->intNameList(nameList_);
  profile->intEditExtList(editExtensions_);
  profile->intExtList(fullExtensions_);
  caption_.printf(kGenCaption, profile->caption.c_str());
}

ZEXSTATUS TCBaseRequestParamMaker::setProfileID(int id) {
  TCXProfileDescriptor* pd = getXProfileInt(id);
  // An unknown id changes nothing: the current profile and its values stay.
  if (pd == nullptr) return ZEX_E_BAD_KEY_PROFILE;
  setProfile(pd);
  return ZEX_OK;
}

// ---------------------------------------------------------------------------
// Parameter sets

void TCBaseRequestParamMaker::freeSignPars() {
  signPars_.reset();
  // -1 matches no valid index, so the next selection builds the set afresh.
  signParamsIndex_ = -1;
}

void TCBaseRequestParamMaker::freeEncodePars() {
  encodePars_.reset();
  kaParamsIndex_ = -1;
}

// A nid of 0 means no wish, and the digest the set came with is kept.
void TCBaseRequestParamMaker::set_params_md_nid(TZeX509GenParams* params, int nid) {
  if (params != nullptr && nid != 0) params->set_md_nid(nid);
}

// Shared body for signature and key-agreement sets: the three references pick the members, and the
// rest is the same for both.
ZEXSTATUS TCBaseRequestParamMaker::selectPars(bool sign, int index, int mdNid) {
  int& selected = sign ? signParamsIndex_ : kaParamsIndex_;
  std::unique_ptr<TZeX509GenParams>& params = sign ? signPars_ : encodePars_;
  TCOSSLStack& sets = sign ? signParamSets_ : kaParamSets_;
  // Selecting the current index again keeps the object, so a digest set on it earlier survives
  // unless mdNid names another.
  if (index == selected && params != nullptr) {
    set_params_md_nid(params.get(), mdNid);
    return ZEX_OK;
  }
  if (!sign && sets.getCount() == 0) return ZEX_E_NOT_SUPPORTED;
  // The old set is dropped before the index is checked, so after a failed selection no parameters
  // remain and nothing can be generated from a stale choice.
  if (sign) freeSignPars();
  else freeEncodePars();
  ZEXSTATUS st = ZEX_OK;
  if (index < 0 || index >= sets.getCount()) {
    // A negative index and one past the end are told apart: with two sets, -1 gives
    // ZEX_E_OPERATION and 2 gives ZEX_E_INCOMPATIBLE_PARAMS.
    st = index < 0 ? ZEX_E_OPERATION : ZEX_E_INCOMPATIBLE_PARAMS;
  } else {
    auto made = std::make_unique<TZeX509GenParams>();
    if (!made->setPKCS12pars(setAt(sets, index))) {
      st = ZEX_E_OPERATION;
    } else {
      params = std::move(made);
      selected = index;
      set_params_md_nid(params.get(), mdNid);
    }
  }
  if (zexFailed(st)) {
    TCString text;
    text.printf(zexTrFmt(sign ? "Инициализация криптопараметров подписи для профиля \"%s\", id: %d. %s!"
                              : "Инициализация криптопараметров согласования ключей для профиля \"%s\", id: %d. %s!"),
                profileCaption_.c_str(), index, ZeXGetErrorText(st));
    QV_HLogFmtText(st, "%s", text.c_str());
  }
  return st;
}

ZEXSTATUS TCBaseRequestParamMaker::selectSignPars(int index, int mdNid) { return selectPars(true, index, mdNid); }
ZEXSTATUS TCBaseRequestParamMaker::selectKAPars(int index, int mdNid) { return selectPars(false, index, mdNid); }

ZEXSTATUS TCBaseRequestParamMaker::setParamsByNid(int nid, bool sign) {
  if (nid == 0) return ZEX_OK;
  TCOSSLStack& sets = sign ? signParamSets_ : kaParamSets_;
  // When no set has the wanted nid, index 0 stands, so the first set is selected rather than an
  // error returned.
  int index = 0;
  for (int i = 0; i < sets.getCount(); ++i)
    if (setAt(sets, i)->id != nullptr && OBJ_obj2nid(setAt(sets, i)->id) == nid) {
      index = i;
      break;
    }
  return sign ? selectSignPars(index, 0) : selectKAPars(index, 0);
}

ZEXSTATUS TCBaseRequestParamMaker::initCtxCryptoPars(int profileId, int signIndex, int kaIndex) {
  if (template_ == nullptr || !template_->isGood())
    return zexLog(ZEX_E_NOT_INITIALIZED, "Не инициализирован шаблон криптопараметров системы!");
  template_->enumProfileCryptopars(collectPars, &signParamSets_, profileId, true);
  template_->enumProfileCryptopars(collectPars, &kaParamSets_, profileId, false);
  profileCaption_ = getProfileCaptionInt(profileId);
  // The template's own caption is used only if the program knows none for the profile. It appears
  // in the error texts, so it is fixed before the first selection.
  if (profileCaption_.isEmpty()) template_->getProfileCaption(profileId, profileCaption_);
  const ZEXSTATUS st = selectSignPars(signIndex, 0);
  // Key-agreement sets are selected only if the template prescribes them for this profile;
  // otherwise the result of the signature selection is final.
  if (st == ZEX_OK && template_->specifyKAPars(profileId)) return selectKAPars(kaIndex, 0);
  return st;
}

// Looks for key-agreement domain parameters in order: the pattern certificate's own key if it
// serves key agreement alone, the parameters a start certificate carries in an extension, then the
// template's for the current profile. The result is out itself, filled, or null when no source
// fits.
TZeX509GenParams* TCBaseRequestParamMaker::findSutableEncodeDomainPars(TZeX509GenParams* out) {
  if (out == nullptr) return nullptr;
  if (pattern_ != nullptr) {
    if (pattern_->isForKeyAgreement() && !pattern_->isForSign()) {
      const X509_ALGOR* alg = nullptr;
      if (pattern_->keyAlgRef(&alg) != nullptr && out->setAlgorithm(alg, 0)) return out;
    } else if (pattern_->isStart()) {
      const ze::X509AlgorPtr ka(x509Extensions_.getKAExtPars());
      const bool ok = ka != nullptr && out->setAlgorithm(ka.get(), 0);
      if (ok) return out;
    }
  }
  if (template_ != nullptr && profile_ != nullptr &&
      template_->initCryptoParamters(*out, profile_->id, true) == ZEX_OK)
    return out;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Subject and extensions

bool TCBaseRequestParamMaker::addParameter(const char* path, const TCString& value, TCXEditsList* list) {
  if (list == nullptr || path == nullptr) return false;
  // The value goes to an entry found by path or, failing that, by name. No entry is created, so a
  // parameter the profile does not provide for is refused.
  TCXEditsEntry* e = list->findByPath(TCString(path));
  if (e == nullptr) e = list->findByName(path, true);
  if (e == nullptr) return false;
  e->setValue(value);
  return true;
}

bool TCBaseRequestParamMaker::addSubjectParameter(const char* path, const TCString& value) {
  return addParameter(path, value, &nameList_);
}

bool TCBaseRequestParamMaker::addExtParameter(const char* path, const TCString& value) {
  return addParameter(path, value, &editExtensions_);
}

// Each name is added once, compared whole: "Auth" is not "clientAuth".
bool TCBaseRequestParamMaker::addEKUFlag(const TCString& names) {
  TCXEditsEntry* e = fullExtensions_.findByName("extendedKeyUsage", false);
  if (e == nullptr) {
    TCString text;
    text.printf("extendedKeyUsage?set:%s", names.c_str());
    fullExtensions_.addEntry(text.c_str());
    return true;
  }
  // New names are appended to the present text: "serverAuth" with "serverAuth,clientAuth" asked
  // for becomes "serverAuth,clientAuth".
  TCString value = e->getValue();
  const std::vector<TCString> have = commaItems(value);
  for (const TCString& name : commaItems(names)) {
    bool present = false;
    for (const TCString& h : have) present = present || h == name;
    if (present) continue;
    if (!value.isEmpty()) value += ",";
    value += name;
  }
  e->setValue(value);
  return true;
}

bool TCBaseRequestParamMaker::addCustomExt(const TCString& text) {
  if (text.length() < 2) return false;
  const bool critical = text.c_str()[0] == '!';
  const TCString body = critical ? text.subString(1) : text;
  const int colon = body.charPos(':');
  // This refuses both a missing colon (-1) and an empty OID (0).
  if (colon <= 0) return false;
  const TCString oid = body.subString(0, colon);
  const TCString value = body.subString(colon + 1);
  if (value.isEmpty()) return false;
  TCString sn;
  if (!rightToShortName(oid, sn)) return false;
  TCXEditsEntry* e = fullExtensions_.findByName(sn.c_str(), false);
  if (e == nullptr) {
    TCString line;
    line.printf(critical ? "!%s?bin:" : "%s?bin:", sn.c_str());
    e = fullExtensions_.addEntry(line.c_str());
    if (e == nullptr) return false;
    // The value is set apart from the parsed line, so characters in it are not read as entry
    // syntax.
    e->setValue(value);
    return true;
  }
  e->setValue(value);
  return e->isSimple();
}

void TCBaseRequestParamMaker::assignChallengePassword(const char* text) { challengePassword_ = text ? text : ""; }

// An unregistered name and a value its handler refuses both give ZEX_E_PARSE; a caller cannot tell
// them apart by status.
ZEXSTATUS TCBaseRequestParamMaker::setParameter(const TCString& name, const TCString& value) {
  TCStringList& t = nameTable();
  const int i = t.find(name.c_str(), true);
  if (i < 0) return ZEX_E_PARSE;
  auto* e = static_cast<TCXSetGenReqValue*>(t.at(i));
  return e->handler != nullptr && e->handler(e->target, value, this) ? ZEX_OK : ZEX_E_PARSE;
}

ZEXSTATUS TCBaseRequestParamMaker::setReqParams(const char* text) {
  TCStringList items;
  items.assignText(text != nullptr ? text : "", ";\n");
  bool skipRegion = false;
  // A pass of its own, because the locality may stand after the region in the text. When the city
  // is Kyiv, the region parameter is then skipped wherever it appears.
  for (int i = 0; i < items.count(); ++i)
    if (items.name(i) == "LOCALITY_NAME" && strIsKiev(items.value(i).c_str())) skipRegion = true;
  TCString rights;
  bool haveRights = false;
  for (int i = 0; i < items.count(); ++i) {
    // Empty items, such as the one after a closing semicolon, are skipped, whereas an item lacking
    // its name or its value stops the call.
    if (items.at(i)->isEmpty()) continue;
    const TCString name = items.name(i);
    const TCString value = items.value(i);
    if (name.isEmpty() || value.isEmpty()) return ZEX_E_BAD_STRUCTURE;
    if (name.equalsIC("CUSTOM_RIGTHS")) {
      // Rights are put aside and added after the loop, so they follow all other usages. If the
      // name occurs twice, the last value counts.
      rights = value;
      haveRights = true;
      continue;
    }
    if (name.equalsIC("STATE_OR_PROVINCE_NAME") && skipRegion) continue;
    const ZEXSTATUS st = setParameter(name, value);
    // The first refused parameter ends the call. Those before it stay applied, so the maker should
    // not be used on as if nothing had been set. The number in the message counts items from 0,
    // empty ones included.
    if (zexFailed(st)) {
      TCString line;
      line.printf(zexTrFmt("Строка %d. Обработка параметра \"%s\". %s"), i, name.c_str(), ZeXGetErrorText(st));
      return QV_HLogFmtText(st, "%s", line.c_str());
    }
  }
  if (haveRights) {
    for (const TCString& item : commaItems(rights)) {
      TCString sn;
      if (!rightToShortName(item, sn)) return ZEX_E_PARSE;
      addEKUFlag(sn);
    }
  }
  return ZEX_OK;
}

ZEXSTATUS TCBaseRequestParamMaker::prepareParams(const TCFlags<unsigned long>&) {
  // Edited values must reach the full list first, since only the full list is merged into the
  // extensions the requests are made with.
  fullExtensions_.moveFrom(&editExtensions_, true);
  x509Extensions_.mergeExts(&fullExtensions_);
  return ZEX_OK;
}

// Prefills the maker from an existing certificate for a key change: extensions, subject and, with
// withKeyPars, the key parameters. The pointer is kept for findSutableEncodeDomainPars, so the
// certificate must outlive that use.
void TCBaseRequestParamMaker::setPattern(TZeX509* crt, bool withKeyPars) {
  pattern_ = crt;
  if (crt == nullptr) return;
  if (TX509v3ExtList* exts = crt->getExtList()) x509Extensions_.setFrom(*exts);
  x509Extensions_.delEKUTempFlag();
  // These extensions of the old certificate are not carried into the new request. They go before
  // the lists take their values below, or they would come back through them.
  for (int nid : {NID_basic_constraints, NID_qcStatements, NID_certificate_policies, zexNid(zexobj::kaParams),
                  zexNid(zexobj::tokenInfo)})
    if (nid != NID_undef) x509Extensions_.delByNid(nid);
  x509Extensions_.delEKUObjectsBySns(
      "davThokenCristal,davThokenAlmaz,davThokenAuthor,davThokenDBOIToken,davThokenAvestKey,davThokenEfitKey,"
      "davThokenTEllipse3,davThokenIDCard,davThokenGryada61,davThokenIDHUB,davThokenGryada301,"
      "davThokenAuthor338,davThokenZelmarHSM");
  editExtensions_.getExtValues(&x509Extensions_);
  fullExtensions_.getExtValues(&x509Extensions_);
  if (TZeX509Name* subject = crt->getSubject()) nameList_.valuesFromName(*subject);
  caption_.printf(zexTrFmt("Смена ключей%s %s, владелец: \"%s\""), crt->getKindDescirption(false).c_str(),
                  profile_ != nullptr ? profile_->caption.c_str() : "", crt->commonName().c_str());
  if (!withKeyPars) return;
  // Parameters already chosen take precedence; the certificate's fill only an empty place.
  if (crt->isForSign() && signPars_ == nullptr) {
    auto p = std::make_unique<TZeX509GenParams>();
    if (p->fromX509(crt)) signPars_ = std::move(p);
  }
  if (encodePars_ == nullptr) {
    auto p = std::make_unique<TZeX509GenParams>();
    bool ok = false;
    if (crt->isForKeyAgreement()) {
      // A certificate for key agreement gives its own key's parameters; another one can still give
      // them through its extension.
      ok = p->fromX509(crt);
    } else if (const ze::X509AlgorPtr ka{x509Extensions_.getKAExtPars()}) {
      ok = p->setAlgorithm(ka.get(), 0);
      const int type = p->type(true);
      const int signNid = crt->signID_nid();
      const bool dstuKey = type == NID_dstu4145le || type == NID_dstu4145be;
      const bool dstuSign = signNid == NID_dstu4145le || signNid == NID_dstu4145be;
      // When the signature is DSTU 4145 but the extension's parameters have another type, they
      // take the signature's type, little or big endian alike.
      if (ok && !dstuKey && dstuSign) p->setType(signNid);
    }
    if (ok) encodePars_ = std::move(p);
  }
}

// Checks the request against its own profile. Doing so switches the maker to that profile and
// discards values entered before. A request without a known profile passes unchecked.
ZEXSTATUS TCBaseRequestParamMaker::checkReqObligatoryPars(TZeX509Req* req, bool) {
  if (req == nullptr) return ZEX_OK;
  TCXProfileDescriptor* pd = req->profile();
  if (pd == nullptr) return ZEX_OK;
  setProfile(pd);
  if (TX509v3ExtList* exts = req->getExtList()) editExtensions_.getExtValues(exts);
  if (TZeX509Name* subject = req->getSubject()) nameList_.valuesFromName(*subject);
  TCStringList missing;
  // Both checks run before either result is looked at, so missing collects empty extensions and
  // empty names for one message.
  const bool extsEmpty = editExtensions_.checkEmpty(true, &missing);
  const bool namesEmpty = nameList_.checkEmpty(true, &missing);
  if (!extsEmpty && !namesEmpty) return ZEX_OK;
  // Fields the profile hides are struck from the list; if nothing else was missing, the request
  // passes.
  pd->removeHiddenMissingAttrs(&missing);
  if (missing.count() == 0) return ZEX_OK;
  TCString text;
  text.printf(zexTrFmt("Контроль заполнения полей %s в запросе на сертификат ключей владельца \"%s\". Не заполнены поля: "),
              zexTrFmt("атрибутов"), req->commonName().c_str());
  for (int i = 0; i < missing.count(); ++i) {
    // The message shows OpenSSL's long name, or the entry's own name where there is none.
    const char* ln = OBJ_sn2ln(missing.c_str(i));
    text += "\"";
    text += ln != nullptr ? ln : missing.c_str(i);
    text += "\"";
    if (i + 1 < missing.count()) text += ",";
  }
  return QV_HLogFmtText(ZEX_E_MISSING_PARAM, "%s", text.c_str());
}

// Returns how many of the profile's extensions were added to the request. Like
// checkReqObligatoryPars it switches the maker to the request's profile. The work is done on a
// copy, and the request is touched only if something was added.
int TCBaseRequestParamMaker::checkProfileExtsInReq(TZeX509Req* req) {
  if (req == nullptr || req->profile() == nullptr) return 0;
  setProfile(req->profile());
  TX509v3ExtList* exts = req->getExtList();
  if (exts == nullptr) return 0;
  TX509v3ExtList added;
  added.setFrom(*exts);
  int n = 0;
  for (int i = 0; i < fullExtensions_.count(); ++i) {
    TCX509ExtEntry* e = fullExtensions_.at(i);
    // An extension the request already has wins over the profile's. Entries with nid 0 cannot be
    // compared and are tried each time.
    if (e == nullptr || (e->getNid() != 0 && added.byNid(e->getNid()) != nullptr)) continue;
    if (added.addExt(e) != nullptr) ++n;
  }
  if (n > 0) req->assignExtentions(&added);
  return n;
}

// ---------------------------------------------------------------------------
// Keys and requests

void TCBaseRequestParamMaker::add_tokenExt(TZeX509Csp* csp, TCPrivateEVPKey* key, TCString& mediumName) {
  if (key == nullptr || (key->getFlags() & ZEX_KF_VOLATILE) == 0) return;
  const int nid = zexNid(zexobj::tokenInfo);
  // The extension list is shared by both keys of generateKeys, so a token mark added for the
  // signature key is not added again for the key-agreement key.
  if (nid == NID_undef || x509Extensions_.byNid(nid) != nullptr) return;
  if (mediumName.isEmpty()) {
    TCString name = csp != nullptr ? csp->getContainerName() : TCString();
    if (name.length() <= 2) return;
    // The two-character prefix and the underscores are removed: "A:tok_12" gives "tok12". Names of
    // up to two characters have nothing left after a prefix and add no extension.
    if (name.c_str()[1] == ':') name = name.subString(2);
    name.replace("_", "");
    mediumName = name;
  }
  x509Extensions_.addExt(nid, mediumName, nullptr);
}

namespace {

// What generateKeys made so far, so that a failure can take it back.
struct MadeKeys {
  std::vector<TCIdentifier> ids;
  void undo(TCBaseUserKeysContext* ctx) {
    if (ctx == nullptr) return;
    for (const TCIdentifier& id : ids) {
      ctx->deleteAllKeyData(id);
      // One key can have several requests, so deletion repeats until none is found.
      while (ctx->deleteRequest(id, true) == ZEX_OK) {
      }
    }
  }
};

}  // namespace

// Makes the signature key, the key-agreement key or both, as flags say, each with its PKCS#10
// request. A given req receives the signature request; the key-agreement request stays local. The
// calls between beginUpdate and endUpdate must leave through fail, or the bracket stays open and
// half-made keys remain.
ZEXSTATUS TCBaseRequestParamMaker::generateKeys(TZeX509Csp* csp, uint32_t flags, TZeX509Req* req, int) {
  if (csp == nullptr) return ZEX_E_MISSING_PARAM;
  TCBaseUserKeysContext* ctx = csp->container();
  // Counter and modified mark are read before beginUpdate, so that fail restores the state the
  // caller had, including a bracket of the caller's own.
  const int counterBefore = ctx->updateCounter();
  const bool modifiedBefore = ctx->modified();
  MadeKeys made;
  // A failure takes back the keys and requests made here and closes the
  // bracket opened here without writing the container.
  auto fail = [&](ZEXSTATUS st) {
    made.undo(csp->container());
    TCBaseUserKeysContext* c = csp->container();
    c->setUpdateCounter(counterBefore);
    c->setModified(modifiedBefore);
    return st;
  };

  csp->beginUpdate();
  prepareParams(TCFlags<unsigned long>());
  const int profileId = profile_ != nullptr ? profile_->id : 0;
  if (profileId == 1) {
    x509Extensions_.chageKU(0x60, 0x17);
    // The usage bits of profile 1 are fixed just above; the flag keeps the signature step below
    // from changing them again.
    flags |= ZEX_RPM_KEEP_KU;
  }
  if (flags & ZEX_RPM_SIGN_KEY) {
    if (flags & ZEX_RPM_KA_IN_SIGN_REQ) {
      // With this flag the signature request carries the key-agreement parameters as an extension,
      // so a template without them ends the call before any key is made.
      const X509_ALGOR* ka = template_ != nullptr ? template_->getCryptoParamters(profileId, true) : nullptr;
      if (ka == nullptr) {
        TCString text;
        text.printf(zexTrFmt("Инициализация криптопараметров для ключей связи профиля \"%s\". %s!"),
                    profileCaption_.c_str(), ZeXGetErrorText(ZEX_E_MISSING_PARAM));
        return fail(QV_HLogFmtText(ZEX_E_MISSING_PARAM, "%s", text.c_str()));
      }
      x509Extensions_.setKAExtPars(const_cast<X509_ALGOR*>(ka));  // encoded, not taken over
    }
    if (!(flags & ZEX_RPM_KEEP_KU)) x509Extensions_.chageKU(0x3, (flags & ZEX_RPM_KEEP_ENC_USAGE) ? 0 : 0x1C);
    std::unique_ptr<TZeX509Req> local;
    if (req == nullptr) {
      local = std::make_unique<TZeX509Req>();
      req = local.get();
    }
    req->assignChallengePassword(challengePassword_.c_str());
    TCIdentifier id;
    ZEXSTATUS st = csp->generateNewSignKeys(&id, signPars_.get());
    if (zexFailed(st)) return fail(st);
    // The identifier is noted as soon as the key exists, so every later failure removes the key
    // too.
    made.ids.push_back(id);
    TCPrivateEVPKey* key = csp->container()->newSignKey();
    TCString medium;
    add_tokenExt(csp, key, medium);
    std::unique_ptr<TZeX509Name> subject(nameList_.asX509name());
    if (key == nullptr || subject == nullptr) return fail(ZEX_E_MISSING_PARAM);
    st = req->create(key, *subject, &x509Extensions_);
    if (zexFailed(st)) return fail(st);
    const std::vector<unsigned char> der = requestDER(req);
    csp->addRequest(der.data(), static_cast<uint32_t>(der.size()), 3, false);
    if (flags & ZEX_RPM_SIGNED_REQUEST) {
      st = signOwnRequest(csp, req, flags);
      if (zexFailed(st)) return fail(st);
    }
  }
  if (flags & ZEX_RPM_KA_KEY) {
    // The extensions are those the signature step left behind, and only the usage is switched.
    // That is why this step comes second.
    if (!(flags & ZEX_RPM_KEEP_ENC_USAGE)) x509Extensions_.chageKU(0x10, 0x3);
    TZeX509GenParams local;
    const TZeX509GenParams* params = encodePars_.get();
    // Without selected parameters a search is made only for signed requests; otherwise the
    // generator gets null.
    if (params == nullptr && (flags & ZEX_RPM_SIGNED_REQUEST)) params = findSutableEncodeDomainPars(&local);
    TZeX509Req kaReq;
    kaReq.assignChallengePassword(challengePassword_.c_str());
    TCIdentifier id;
    ZEXSTATUS st = csp->generateNewEncodeKeys(&id, params);
    if (zexFailed(st)) return fail(st);
    made.ids.push_back(id);
    TCPrivateEVPKey* key = csp->container()->newAgreementKey();
    TCString medium;
    add_tokenExt(csp, key, medium);
    std::unique_ptr<TZeX509Name> subject(nameList_.asX509name());
    if (key == nullptr || subject == nullptr) return fail(ZEX_E_MISSING_PARAM);
    st = kaReq.create(key, *subject, &x509Extensions_);
    if (zexFailed(st)) return fail(st);
    const std::vector<unsigned char> der = requestDER(&kaReq);
    csp->addRequest(der.data(), static_cast<uint32_t>(der.size()), 3, false);
    if (flags & ZEX_RPM_SIGNED_REQUEST) {
      st = signOwnRequest(csp, &kaReq, flags);
      if (zexFailed(st)) return fail(st);
    }
  }
  return csp->endUpdate(false);
}

// The signed request is stored first; the PKCS#10 request of the same key
// goes only once the signed one is in, so a failure loses neither.
ZEXSTATUS TCBaseRequestParamMaker::signOwnRequest(TZeX509Csp* csp, TZeX509Req* req, uint32_t flags) {
  if (csp == nullptr || req == nullptr) return ZEX_E_MISSING_PARAM;
  std::vector<unsigned char> buffer(kSignedRequestRoom);
  uint32_t size = kSignedRequestRoom;
  ZEXSTATUS st = csp->makeSignedRequest(req, buffer.data(), &size, flags);
  if (zexFailed(st)) return st;
  TCBaseUserKeysContext* ctx = csp->container();
  const TCIdentifier id(req->getKeyID());
  // The count tells replacement from addition. From 2 to 3 means the signed request stands beside
  // the PKCS#10 one, which is then deleted. If it stays at 2, it took the old one's place, and
  // deleting by the same identifier would lose it.
  const int before = ctx->ctx_RequestsList()->count();
  // A signed request that names the same key replaces the PKCS#10 one in place.
  st = ctx->addRequest(buffer.data(), size, 8, true);
  if (zexFailed(st)) return st;
  if (ctx->ctx_RequestsList()->count() > before && !id.empty()) ctx->deleteRequest(id, true);
  return ZEX_OK;
}

// For a profile the program does not know, the descriptor of profile 0 is given the wanted number
// and the OID formed from it, so that requests name the profile asked for. Only a missing default
// makes this fail.
ZEXSTATUS TCBaseRequestParamMaker::setProfileOrDefault(int profileId) {
  if (setProfileID(profileId) == ZEX_OK) return ZEX_OK;
  TCXProfileDescriptor* def = getXProfileInt(0);
  if (def == nullptr) return ZEX_E_BAD_KEY_PROFILE;
  if (profileId != 0) {
    def->id = profileId;
    char oid[64];
    std::snprintf(oid, sizeof oid, ZEX_PROFILE_OID_FMT, profileId);
    def->setNewProfileObject(oid);
  }
  setProfile(def);
  return ZEX_OK;
}

namespace {

uint32_t adjustFlags(uint32_t flags) {
  // The overwrite mark is about the file, not the keys.
  if ((flags & ~ZEX_RPM_OVERWRITE) == 0) return flags | ZEX_RPM_SIGN_KEY;
  // Key-agreement parameters inside the signature request replace a separate key. If the caller
  // named both of these but no signature key, no key flag is left and namesAKey refuses the call.
  if (flags & ZEX_RPM_KA_IN_SIGN_REQ) flags &= ~ZEX_RPM_KA_KEY;
  return flags;
}

// Flags that, once adjusted, name no key would save a new container without
// keys and report success: refused before anything is made.
bool namesAKey(uint32_t flags) { return (flags & (ZEX_RPM_SIGN_KEY | ZEX_RPM_KA_KEY)) != 0; }

// A container that already holds keys under this name is kept unless the
// caller asked to replace it.
ZEXSTATUS checkTarget(const char* name, const char* password, uint32_t flags) {
  // A file container's password is new here: it meets the quality rule. A
  // medium keeps the PIN it has.
  if (ZeX_IsFileContainer(name) && !zexNewPasswordPasses(password)) return ZEX_E_WRONG_PASSWORD_ENTERED;
  // Overwriting waives only the check for existing keys; the password rule above has been applied
  // by then. Without a name there is no target to look at.
  if ((flags & ZEX_RPM_OVERWRITE) || name == nullptr || *name == 0) return ZEX_OK;
  if (ZeX_IsFileContainer(name)) return fileExists(name) ? ZEX_E_NEXT_KEY_EXISTS : ZEX_OK;
  return ZeX_TKN_AlreadyHaseKeys(name, password) == ZEX_E_NEXT_KEY_EXISTS ? ZEX_E_NEXT_KEY_EXISTS : ZEX_OK;
}

}  // namespace

// Expects template_ to be set and the caller's update bracket to be open, as both createNewCSP
// calls arrange, and closes that bracket on success and failure alike.
ZEXSTATUS TCBaseRequestParamMaker::finishNewCSP(TZeX509Csp* csp, uint32_t flags) {
  TCBaseUserKeysContext* ctx = csp->container();
  // One less than now is the counter before the caller's beginUpdate. On failure generateKeys goes
  // back to its own entry value, say 1, and this function then to 0, which closes the caller's
  // bracket as well.
  const int counterBefore = ctx->updateCounter() - 1;
  ZEXSTATUS st = generateKeys(csp, flags & ~ZEX_RPM_OVERWRITE, nullptr, 0);
  if (zexFailed(st)) {
    // Nothing of the new container reaches its file.
    TCBaseUserKeysContext* c = csp->container();
    c->setUpdateCounter(counterBefore < 0 ? 0 : counterBefore);
    c->setModified(false);
    return st;
  }
  TZeX509List chain;
  // The template's certificates are stored while the bracket is still open, so they are part of
  // the same update as the keys.
  if (template_->getX509List(chain) > 0) csp->saveCrtChain(chain, true);
  return csp->endUpdate(false);
}

// Everything that can be refused without touching the container comes before beginUpdate and
// returns directly. From there on a failure has to cancel the update. The template is read from
// the file into the maker's own object.
ZEXSTATUS TCBaseRequestParamMaker::createNewCSP0(const char* templateFile, const char* containerName,
                                                 const char* password, TZeX509Csp* csp, uint32_t flags, int profileId,
                                                 int signIndex, int kaIndex) {
  if (csp == nullptr) return ZEX_E_MISSING_PARAM;
  csp->setContainerName(containerName);
  flags = adjustFlags(flags);
  if (!namesAKey(flags)) return ZEX_E_INCOMPATIBLE_PARAMS;
  if (csp->container()->alreadyGenerated(flags, false)) return ZEX_E_NEXT_KEY_EXISTS;
  ZEXSTATUS st = checkTarget(containerName, password, flags);
  if (zexFailed(st)) return st;
  template_ = &ownTemplate_;
  st = loadP12Template(templateFile, ownTemplate_);
  if (zexFailed(st)) return st;
  st = initCtxCryptoPars(profileId, signIndex, kaIndex);
  if (zexFailed(st)) return st;
  csp->beginUpdate();
  st = csp->container()->initializeNewCtx(password, true);
  // With profile 0 no descriptor is loaded here, and the maker keeps the profile and lists it
  // already has.
  if (st == ZEX_OK && profileId != 0) st = setProfileOrDefault(profileId);
  if (zexFailed(st)) {
    csp->container()->cancelUpdate();
    return st;
  }
  return finishNewCSP(csp, flags);
}

// Works like createNewCSP0 but with a template the caller owns, which must live as long as the
// maker uses it, and with request parameters as text. The first set of each kind is selected at
// the start; an index in the text can still choose another.
ZEXSTATUS TCBaseRequestParamMaker::createNewCSP_ex(TZeXP12Template* tmpl, int profileId, const char* params,
                                                   const char* containerName, const char* password, TZeX509Csp* csp,
                                                   uint32_t flags) {
  if (csp == nullptr || tmpl == nullptr) return ZEX_E_MISSING_PARAM;
  template_ = tmpl;
  flags = adjustFlags(flags);
  if (!namesAKey(flags)) return ZEX_E_INCOMPATIBLE_PARAMS;
  if (csp->container()->alreadyGenerated(flags, false)) return ZEX_E_NEXT_KEY_EXISTS;
  ZEXSTATUS st = checkTarget(containerName, password, flags);
  if (zexFailed(st)) return st;
  csp->setContainerName(containerName);
  st = initCtxCryptoPars(profileId, 0, 0);
  if (zexFailed(st)) return st;
  csp->beginUpdate();
  st = csp->container()->initializeNewCtx(password, true);
  if (st == ZEX_OK) st = setProfileOrDefault(profileId);
  // The parameters come after the profile because setting a profile rebuilds the lists they are
  // written to.
  if (st == ZEX_OK) st = setReqParams(params);
  if (zexFailed(st)) {
    csp->container()->cancelUpdate();
    return st;
  }
  return finishNewCSP(csp, flags);
}
