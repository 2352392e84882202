/*
 * Shared behaviour of objects that carry a subject name, a public key and X.509 extensions: names,
 * identifiers, profile, flags, verification and file input and output. The contents come from
 * methods such as getSubjectName(), getExtList(), d2i() and i2d(), and the getters here derive
 * text and numbers from them. Many results are cached in members on first use, with an empty,
 * null, zero or negative value meaning "not known yet", so clean() has to run when the contents
 * change. Extension, attribute and profile lookups go through replaceable service slots that give
 * neutral answers until a real service is set.
 */
#include "zex/ZeX509Base.h"

#include <atomic>
#include <cstring>
#include <vector>

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "zelrtl2/files.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeXMediaServices.h"
#include "zex/ZeXObjRecordServices.h"
#include "zex/ZeXProfileServices.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"
#include "zex/zlog.h"

#if __has_include("zex/ZeX509.h")
#include "zex/ZeX509.h"
#include "zex/seam.h"
#define ZEX_HAVE_CERTIFICATE 1
#endif

namespace {

// The certificate class derives from the base; without it nothing reaches an
// issuer certificate.
TZeX509Base* asBase(TZeX509* c) {
#ifdef ZEX_HAVE_CERTIFICATE
  return c;
#else
  (void)c;
  return nullptr;
#endif
}

// Returns the first entry with this nid as UTF-8, or an empty string if the name is null, the
// entry is absent or the conversion fails. Callers therefore can't tell a missing entry from an
// empty one.
TCString entryText(const X509_NAME* name, int nid) {
  TCString s;
  if (name == nullptr || nid <= 0) return s;
  // Passing -1 starts the search before the first entry; 0 would skip entry 0.
  int i = X509_NAME_get_index_by_NID(name, nid, -1);
  if (i < 0) return s;
  const ASN1_STRING* v = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char* utf8 = nullptr;
  int n = v ? ASN1_STRING_to_UTF8(&utf8, v) : -1;
  // ASN1_STRING_to_UTF8 allocates the buffer, so it is held here for release on return. After a
  // failure the pointer is still null and n is negative.
  ze::OsslMemPtr<> held(utf8);
  if (n > 0) s.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
  return s;
}

// Empty text counts as not hex, so setup_userID() never sends an empty serial to fromHex().
bool isHexText(const TCString& s) {
  if (s.isEmpty()) return false;
  for (char c : s.view())
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

namespace {
// The answers before the registry is started: nothing is known of profiles.
class NeutralProfileServices final : public ZeXProfileServices {
 public:
  TCXProfileDescriptor* findProfile(int) const override { return nullptr; }
  unsigned flags(const TCXProfileDescriptor*) const override { return 0; }
  int id(const TCXProfileDescriptor*) const override { return -1; }
  TCString captionInt(int) const override { return TCString(); }
  void uidInfo(const TCXProfileDescriptor*, TCString&, TCString&) const override {}
  TCString printText(const TCXProfileDescriptor*, bool) const override { return TCString(); }
  int changeWarnDays(const TCXProfileDescriptor*) const override { return 0; }
  void excludeAttributes(const TCXProfileDescriptor*, TX509v3ExtList&, TZeX509Name&) const override {}
  int mergeExtEntries(TX509v3ExtList&, TCXExtList*) const override { return -1; }
};
constinit const NeutralProfileServices kNeutralProfileServices;
// constinit fixes the slot at compile time, so code that runs during the start-up of other static
// objects already finds the neutral service and not an unset pointer.
constinit ZeXSeamSlot<ZeXProfileServices> gProfileServices{kNeutralProfileServices};
}  // namespace

const ZeXProfileServices& zexProfileServices() { return gProfileServices.get(); }

const ZeXProfileServices* zexSetProfileServices(const ZeXProfileServices* services) {
  return gProfileServices.set(services);
}

namespace {
// The answers before the extension list is started: nothing found.
class NeutralExtListServices final : public ZeXExtListServices {
 public:
  bool extPresent(TX509v3ExtList*, int) const override { return false; }
  ASN1_OCTET_STRING* extOctetString(TX509v3ExtList*, int) const override { return nullptr; }
  unsigned ekuFlags(TX509v3ExtList*) const override { return 0; }
  unsigned qcStatementFlags(TX509v3ExtList*) const override { return 0; }
  bool isPrivateCert(TX509v3ExtList*) const override { return false; }
  // -1 stands for "no key usage known". As a bit mask it would have every bit set, so callers must
  // check the sign before testing bits, as getFlags() does.
  int keyUsage(TX509v3ExtList*) const override { return -1; }
  bool hasPolicySN(TX509v3ExtList*, const char*) const override { return false; }
  bool profileIDStr(TX509v3ExtList*, TCString&) const override { return false; }
  TCString mediaInfoStr(TX509v3ExtList*) const override { return TCString(); }
  bool makeUserSerial(TZeX509Base*, TCASN1OctetString&) const override { return false; }
};
class NeutralAttrServices final : public ZeXAttrServices {
 public:
  TCString attribute(TZeX509Base*, const char*) const override { return TCString(); }
};
constinit const NeutralExtListServices kNeutralExtListServices;
constinit const NeutralAttrServices kNeutralAttrServices;
constinit ZeXSeamSlot<ZeXExtListServices> gExtListServices{kNeutralExtListServices};
constinit ZeXSeamSlot<ZeXAttrServices> gAttrServices{kNeutralAttrServices};
}  // namespace

const ZeXExtListServices& zexExtListServices() { return gExtListServices.get(); }

const ZeXExtListServices* zexSetExtListServices(const ZeXExtListServices* services) {
  return gExtListServices.set(services);
}

const ZeXAttrServices& zexAttrServices() { return gAttrServices.get(); }

const ZeXAttrServices* zexSetAttrServices(const ZeXAttrServices* services) { return gAttrServices.set(services); }

// ---- life ------------------------------------------------------------------------

TZeX509Base::TZeX509Base() : TCASN1Base(ZEX_KIND_BASE) { TZeX509Base::init(ZEX_KIND_BASE); }

// Defined here because the unique_ptr members need the complete TZeX509Name type to delete their
// objects.
TZeX509Base::~TZeX509Base() = default;

void TZeX509Base::init(int kind) {
  setClass(kind);
  status_ = 0;
  profileRef_ = nullptr;
  flags_ = 0;
  cspRef_ = nullptr;
  issuerCrtRef_ = nullptr;
  pubKey_.reset();
  patternRef_ = nullptr;
  // Negative means not found yet; 0 is a valid stored value, so it can't serve as the marker.
  fullProfileID_ = -1;
}

// Forgets the cached values so that the next getter works them out from the current contents.
// status_, cspRef_ and patternRef_ are kept, unlike in init(). A new cache member has to be
// cleared here too, or it would outlive the contents it came from.
void TZeX509Base::clean() {
  profileRef_ = nullptr;
  issuerCrtRef_ = nullptr;
  fullProfileID_ = -1;
  // Flags follow from the contents just as the other caches do.
  flags_ = 0;
  keyIDStr_.clear();
  userIDStr_.clear();
  userID_.free();
  keyID_.free();
  caption_.clear();
  dropNames();
  pubKey_.reset();
}

void TZeX509Base::dropNames() {
  subject_.reset();
  issuer_.reset();
}

// The caller keeps its own reference. The count is raised before reset() drops the old key, so
// passing the key already held doesn't destroy it.
void TZeX509Base::setPubKeyRef(EVP_PKEY* key) {
  if (key) EVP_PKEY_up_ref(key);
  pubKey_.reset(key);
}

ZEXSTATUS TZeX509Base::readAdditionalData(TCMemoryIOStream& stream) {
  uint32_t v = 0;
  if (!stream.readUInt32(v)) return ZEX_E_OBJECT_LOAD;
  // The status travels as an unsigned 32-bit value and is cast back here: -1 is written as
  // 4294967295 and read as -1 again.
  status_ = static_cast<int>(v);
  return ZEX_OK;
}

ZEXSTATUS TZeX509Base::writeAdditionalData(TCMemoryIOStream& stream) {
  return stream.writeUInt32(static_cast<uint32_t>(status_)) ? ZEX_OK : ZEX_E_OBJECT_SAVE;
}

// ---- names -----------------------------------------------------------------------

TCString TZeX509Base::getName(const X509_NAME* name) {
  TCString s = entryText(name, NID_commonName);
  if (s.isEmpty()) {
    s = entryText(name, NID_surname);
    if (!s.isEmpty()) {
      TCString given = entryText(name, NID_givenName);
      if (!given.isEmpty()) s += " " + given;
    }
  }
  if (s.isEmpty()) s = entryText(name, NID_organizationName);
  return s;
}

namespace {
// The name object made on first use, and filled again while it has no entries.
TZeX509Name* nameFrom(std::unique_ptr<TZeX509Name>& held, const X509_NAME* name) {
  if (held == nullptr)
    held = std::make_unique<TZeX509Name>(name);
  else if (held->empty())
    held->set(name);
  // The object stays owned by the holder, so for getSubject() the pointer is valid only until
  // dropNames() or clean().
  return held.get();
}
}  // namespace

TZeX509Name* TZeX509Base::getSubject() { return nameFrom(subject_, getSubjectName()); }

// With a non-empty issuer certificate linked, this is that certificate's own subject object, which
// lives and changes with the certificate. Otherwise a name held by this object is used.
TZeX509Name* TZeX509Base::getIssuer() {
  TZeX509Base* issuer = asBase(issuerCrtRef_);
  if (issuer && !issuer->empty()) return issuer->getSubject();
  return nameFrom(issuer_, getIssuerName());
}

void TZeX509Base::setSubject(const X509_NAME* name) {
  if (subject_)
    subject_->set(name);
  else
    subject_ = std::make_unique<TZeX509Name>(name);
}

// Without a linked issuer the object's own subject name is the answer, as if it had issued itself.
X509_NAME* TZeX509Base::getIssuerName() {
  TZeX509Base* issuer = asBase(issuerCrtRef_);
  return issuer ? issuer->getSubjectName() : getSubjectName();
}

TCString TZeX509Base::subjectEntry(int nid) { return entryText(getSubjectName(), nid); }

TCString TZeX509Base::commonName() { return getName(getSubjectName()); }
TCString TZeX509Base::issuerName() { return getName(getIssuerName()); }
TCString TZeX509Base::getCName() { return subjectEntry(NID_commonName); }
TCString TZeX509Base::getSubjectSerialNumber() { return subjectEntry(NID_serialNumber); }

bool TZeX509Base::getSubjStr(TCString& out, int nid, const char* prefix) {
  TCString v = subjectEntry(nid);
  size_t plen = prefix ? strlen(prefix) : 0;
  // The value must be longer than the prefix: with "TINUA-", the entry "TINUA-12345" gives
  // "12345", while a bare "TINUA-" of 6 characters gives nothing. A null or empty prefix accepts
  // the whole entry.
  if (!v.isEmpty() && (plen == 0 || v.startsWith(prefix)) && v.size() > plen)
    out = v.subString(static_cast<int>(plen));
  return !out.isEmpty();
}

bool TZeX509Base::get_INNStr(TCString& out, bool fromSubject) {
  if (fromSubject) return getSubjStr(out, NID_serialNumber, "TINUA-");
  out = zexAttrServices().attribute(this, "ext_DRFOUCode");
  return !out.isEmpty();
}

bool TZeX509Base::get_EDRPOUStr(TCString& out, bool fromSubject) {
  if (fromSubject) return getSubjStr(out, NID_organizationIdentifier, "NTRUA-");
  out = zexAttrServices().attribute(this, "ext_EDRPOUCode");
  return !out.isEmpty();
}

TCString TZeX509Base::getCaption() {
  if (caption_.isEmpty()) {
    // The separator is written with or without a serial number: stored
    // descriptions and lists compare captions in this one form.
    caption_ = commonName() + ", " + getSubjectSerialNumber();
  }
  return caption_;
}

// ---- identifiers -----------------------------------------------------------------

bool TZeX509Base::setup_keyID() {
  TX509v3ExtList* list = getExtList();
  if (list == nullptr) return false;
  ASN1_OCTET_STRING* id = zexExtListServices().extOctetString(list, NID_subject_key_identifier);
  if (id == nullptr) return false;
  // The second argument is the copy flag, as in setSubjectKeyID(); false asks for no copy. The hex
  // text is dropped with it because it was made from the former identifier.
  keyID_.set(id, false);
  keyIDStr_.clear();
  return true;
}

TCASN1OctetString& TZeX509Base::getKeyID() {
  if (keyID_.empty()) setup_keyID();
  return keyID_;
}

void TZeX509Base::setSubjectKeyID(const ASN1_STRING* id, bool copy) {
  keyID_.set(id, copy);
  keyIDStr_.clear();
}

// Tries the user identifier extension first, then the subject serial number. A serial that is
// plain hex is decoded directly; an empty, prefixed or non-hex one is left to makeUserSerial(),
// which derives the identifier by its own means.
bool TZeX509Base::setup_userID() {
  const ZeXExtListServices& l = zexExtListServices();
  TX509v3ExtList* list = getExtList();
  if (list) {
    if (ASN1_OCTET_STRING* id = l.extOctetString(list, zexNid(zexobj::zelmarUID))) {
      userID_.set(id, false);
      return true;
    }
  }
  TCString serial = getSubjectSerialNumber();
  if (serial.isEmpty() || serial.startsWith("TINUA-") || serial.startsWith("UA-") ||
      !isHexText(serial)) {
    return l.makeUserSerial(this, userID_);
  }
  return userID_.fromHex(serial.c_str());
}

TCASN1OctetString& TZeX509Base::getUserID() {
  if (userID_.empty()) setup_userID();
  return userID_;
}

// The serial number here is the key identifier read as an integer, not a field of its own.
TCASN1Integer TZeX509Base::getSerial() { return getKeyID().asSerialNumber(); }

TCString TZeX509Base::getKeyIDStr() {
  if (keyIDStr_.isEmpty()) keyIDStr_ = getKeyID().toHex(false);
  return keyIDStr_;
}

TCString TZeX509Base::getIssuerKeyIDStr() { return getIssuerKeyID().toHex(false); }
TCString TZeX509Base::getSerialStr() { return getSerial().toHex(); }

void TZeX509Base::new_getUserIDStr(TCString& out) {
  out.clear();
  TCString serial = getSubjectSerialNumber();
  // An object that issues certificates is identified by its serial entry as it stands, even if
  // that is empty; userIDStr() then falls back to the hex form. getFlags() may compute and cache
  // the flags at this point.
  if (serial.startsWith("NTRUA-") || (getFlags() & ZEX_OF_ISSUES_CERTS)) {
    out = serial;
    return;
  }
  TCString drfo = zexAttrServices().attribute(this, "ext_DRFOUCode");
  if (!drfo.isEmpty()) out = "TINUA-" + drfo;
}

void TZeX509Base::old_getUserIDStr(TCString& out) { out = getUserID().toHex(false); }

// Prefers the readable form and uses the hex of getUserID() only when that is empty. If both are
// empty nothing is cached, and the next call tries again.
TCString TZeX509Base::userIDStr() {
  if (userIDStr_.isEmpty()) {
    new_getUserIDStr(userIDStr_);
    if (userIDStr_.isEmpty()) old_getUserIDStr(userIDStr_);
  }
  return userIDStr_;
}

TCString TZeX509Base::getFilterUserIDStr() {
  TCString s = userIDStr();
  // A personal "TINUA-" identifier is replaced by "+" and the hex form, so the filter text doesn't
  // contain the code itself. Other identifiers pass through unchanged.
  if (s.pos("TINUA-") >= 0) {
    TCString old;
    old_getUserIDStr(old);
    s = "+" + old;
  }
  return s;
}

bool TZeX509Base::haseSameUserID(TZeX509Base* other) {
  if (other == nullptr) return false;
  TCString a, b;
  new_getUserIDStr(a);
  other->new_getUserIDStr(b);
  // Two objects without identifiers are not the same user.
  if (!a.isEmpty() && a == b) return true;
  // The readable forms may differ or be missing, so the binary identifiers decide. Both strings
  // are overwritten here, and nothing from the first comparison carries over.
  old_getUserIDStr(a);
  other->old_getUserIDStr(b);
  return !a.isEmpty() && a == b;
}

TCString TZeX509Base::fileNameFromID(const char* extension) {
  TCString id = getKeyIDStr();
  // Without a key identifier the result is empty, not a bare extension such as ".cer", so callers
  // can test for it.
  if (id.isEmpty()) return id;
  return id + "." + (extension ? extension : def_ext());
}

// ---- keys and algorithms -----------------------------------------------------------

const X509_ALGOR* TZeX509Base::keyAlgRef(const X509_ALGOR** alg) {
  X509_PUBKEY* pk = getX509_PUBKEY();
  X509_ALGOR* a = nullptr;
  // The get0 call hands out a pointer into the public key structure. The caller must not free it,
  // and it is valid only as long as that key.
  if (pk == nullptr || X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &a, pk) != 1) a = nullptr;
  if (alg) *alg = a;
  return a;
}

// Points str at the key bytes inside the X509_PUBKEY without copying. str must not free or change
// them, nor be used after the key is gone. Only data and length are set; on failure str is
// untouched and null is returned.
ASN1_BIT_STRING* TZeX509Base::x509pubKeyRef(ASN1_BIT_STRING* str) {
  X509_PUBKEY* pk = getX509_PUBKEY();
  const unsigned char* data = nullptr;
  int len = 0;
  if (str == nullptr || pk == nullptr ||
      X509_PUBKEY_get0_param(nullptr, &data, &len, nullptr, pk) != 1)
    return nullptr;
  str->data = const_cast<unsigned char*>(data);
  str->length = len;
  return str;
}

const char* TZeX509Base::algID_sn() { return OBJ_nid2sn(mapDSTU_PB_nid(algID_nid())); }
const char* TZeX509Base::algID_ln() { return OBJ_nid2ln(algID_nid()); }

ZEXSTATUS TZeX509Base::x509verify(TZeX509* issuer) {
  TZeX509Base* b = asBase(issuer);
  // A null issuer and one that can't be reached through the base class give different codes, so
  // the caller can tell a missing issuer from an unsupported build.
  if (b == nullptr) return issuer ? ZEX_E_NOT_SUPPORTED : ZEX_E_ISSUER_NOT_FOUND;
  return verify(b->getPubKey());
}

ZEXSTATUS TZeX509Base::x509Sign(TZeX509* certificate) {
  TZeX509Base* b = asBase(certificate);
  if (b == nullptr) return certificate ? ZEX_E_NOT_SUPPORTED : ZEX_E_ISSUER_NOT_FOUND;
  return sign(b->getCSP());
}

// ---- profile -----------------------------------------------------------------------

TCString& TZeX509Base::getProfileIDStr(TCString& text) {
  TX509v3ExtList* list = getExtList();
  if (list) zexExtListServices().profileIDStr(list, text);
  return text;
}

int TZeX509Base::fullProfileID() {
  if (fullProfileID_ >= 0) return fullProfileID_;
  TCString text;
  getProfileIDStr(text);
  int dot = text.lastCharPos('.');
  if (dot < 0) return -1;
  int32_t v = -1;
  if (!text.subString(dot + 1).asInt(v, -1, 10) || v < 0) return -1;
  fullProfileID_ = v;
  return v;
}

int TZeX509Base::profileID() {
  int full = fullProfileID();
  // Only the low byte selects the profile: 276 is 256 + 20 and gives 20. A full value of 0 doesn't
  // count as a profile here and goes on to the guess from flags.
  if (full > 0) return full & 0xFF;
  int k = getClass();
  if (k == ZEX_KIND_X509 || k == ZEX_KIND_REQ || k == ZEX_KIND_SIGN_REQ) {
    // getFlags() must not be called here: it asks isZPKIControl() and isLocalAdmin(), which come
    // back to this method, and the calls would never end. While getFlags() is running flags_ is
    // still 0, so the extended key usage is read directly.
    unsigned w = flags_ ? flags_ : getEKUFlags();
    constexpr unsigned kCA = ZEX_OF_ISSUES_CRLS | ZEX_OF_ISSUES_CERTS;
    // Both issuing flags are needed; an object with only one of them goes on to the service
    // checks. Those run in a fixed order, so time stamping wins over OCSP, and OCSP over CMP.
    if ((w & kCA) == kCA) return 1;
    if (w & ZEX_OF_TIME_STAMPS) return 20;
    if (w & ZEX_OF_OCSP) return 21;
    if (w & ZEX_OF_CMP) return 22;
  }
  return full;
}

TCXProfileDescriptor* TZeX509Base::profile() {
  // Only a profile that was found is remembered. A null result is looked up again, so a profile
  // service set later can still supply it.
  if (profileRef_ == nullptr) profileRef_ = zexProfileServices().findProfile(profileID());
  return profileRef_;
}

int TZeX509Base::getProfileID() {
  TCXProfileDescriptor* p = profile();
  // 0 means that no profile was found, whereas profileID() may return -1 or a number that has no
  // descriptor.
  return p ? zexProfileServices().id(p) : 0;
}

bool TZeX509Base::isLocalAdmin() {
  // A negative number means no profile could be worked out, so the lookup is skipped.
  if (profileID() < 0) return false;
  TCXProfileDescriptor* p = profile();
  return p && (zexProfileServices().flags(p) & ZEX_PF_CA_LOCAL);
}

bool TZeX509Base::isZPKIControl() {
  if (profileID() < 0) return false;
  TCXProfileDescriptor* p = profile();
  return p && (zexProfileServices().flags(p) & ZEX_PF_KEY_CONTROL);
}

// ---- flags -------------------------------------------------------------------------

unsigned TZeX509Base::getEKUFlags() {
  TX509v3ExtList* list = getExtList();
  return list ? zexExtListServices().ekuFlags(list) : 0;
}

// Gathers the flags from the extensions and the profile and caches them. Zero doubles as "not
// computed", so an object whose flags are really zero is examined again on each call.
unsigned TZeX509Base::getFlags() {
  if (flags_) return flags_;
  unsigned f = getEKUFlags();
  const ZeXExtListServices& l = zexExtListServices();
  if (TX509v3ExtList* list = getExtList()) {
    auto has = [&](int docNid) { return l.extPresent(list, zexNid(docNid)); };
    if (has(zexobj::kaParams)) f |= ZEX_OF_KA_PARAMS;
    f |= l.qcStatementFlags(list);
    if (has(zexobj::tokenInfo)) f |= ZEX_OF_TOKEN_INFO;
    if (l.isPrivateCert(list)) f |= ZEX_OF_NON_PUBLIC;
    int ku = l.keyUsage(list);
    // Guards against the -1 that means no key usage: tested as a mask it would switch on
    // signature, key agreement and both issuing flags.
    if (ku > 0) {
      if (ku & KU_DIGITAL_SIGNATURE) f |= ZEX_OF_SIGNATURE;
      if (ku & KU_KEY_AGREEMENT) f |= ZEX_OF_KEY_AGREEMENT;
      // For certificates the CRL and certificate signing bits are not taken from key usage, so
      // their issuing flags can come only from the service results merged above. Requests and
      // other kinds do take them from here.
      if (getClass() != ZEX_KIND_X509) {
        if (ku & KU_CRL_SIGN) f |= ZEX_OF_ISSUES_CRLS;
        if (ku & KU_KEY_CERT_SIGN) f |= ZEX_OF_ISSUES_CERTS;
      }
    }
    if (l.hasPolicySN(list, "UAEnforced")) f |= ZEX_OF_UA_ENFORCED;
    // One of the two key control flags is set whenever there is an extension list. The profile is
    // looked up through profileID(), which relies on flags_ not being stored until the end.
    f |= isZPKIControl() ? ZEX_OF_KEY_CONTROL : ZEX_OF_NO_KEY_CONTROL;
    if (isLocalAdmin()) f |= ZEX_OF_LOCAL_ADMIN;
  }
  flags_ = f;
  return f;
}

TCString kindDescirption(unsigned flags) {
  const char* text = "";
  // The two key purposes are looked at together first; the certificate issuer text is used only
  // when neither is set. An object that signs and also issues certificates is therefore described
  // by its signature.
  unsigned ks = flags & (ZEX_OF_KEY_AGREEMENT | ZEX_OF_SIGNATURE);
  if (ks == ZEX_OF_KEY_AGREEMENT)
    text = " связи";
  else if (ks == ZEX_OF_SIGNATURE)
    text = " ЭП";
  else if (ks)
    text = " ЭП и связи";
  else if (flags & ZEX_OF_ISSUES_CERTS)
    text = " (К)НЕДП";
  return *text ? TCString(zmrTranslateString(text)) : TCString();
}

// The argument is ignored; the description follows from the object's own flags.
TCString TZeX509Base::getKindDescirption(unsigned) { return kindDescirption(getFlags()); }

// ---- key media and database --------------------------------------------------------

bool TZeX509Base::getMediaInfo(TZeXCFSDevInfo* info) {
  TX509v3ExtList* list = getExtList();
  return info && list && zexMediaServices().mediaInfo(list, info);
}

TCString TZeX509Base::getMediaInfoStr() {
  TX509v3ExtList* list = getExtList();
  return list ? zexExtListServices().mediaInfoStr(list) : TCString();
}

ZEXSTATUS TZeX509Base::appendDBDescriptor(TZeX509ObjInfo* info, uint64_t mask) {
  return zexObjRecordServices().assignObjInfo(info, this, mask);
}

// ---- input and output --------------------------------------------------------------

void TZeAsn1DER::free() {
  // Hands the buffer to a holder that releases it on return, while the record is reset at once. A
  // second call finds null and does nothing.
  ze::OsslMemPtr<> former(der);  // the DER is OpenSSL's memory, owned by this record
  der = nullptr;
  length = 0;
}

// Takes ownership of bytes, which must be OpenSSL memory and not the buffer already held, since
// that one is released first. With null the length becomes 0 whatever n says.
void TZeAsn1DER::take(unsigned char* bytes, int n) {
  free();
  der = bytes;
  length = bytes ? n : 0;
}

bool TZeX509Base::i2der(TZeAsn1DER& holder) {
  // Emptied before encoding, so after a failure the holder has no bytes left from an earlier
  // object.
  holder.free();
  int n = 0;
  unsigned char* der = i2d(&n);
  if (der == nullptr) return false;
  holder.take(der, n);
  return true;
}

// Loads DER or PEM without being told which. The former contents go first, even if the file then
// can't be read, so a failed load doesn't bring the old object back.
bool TZeX509Base::read(const char* file) {
  free();
  if (file == nullptr || *file == '\0') return false;
  std::vector<uint8_t> bytes;
  if (readFileBuff(file, bytes) != 0) {
    zexLog(ZEX_E_READ, "Ошибка чтения данных при загрузке %s из файла '%s'.", gi_caption().c_str(),
           file);
    return false;
  }
  if (!bytes.empty() && d2i(bytes.data(), static_cast<long>(bytes.size())) != nullptr) return true;
  // Not DER: the same file may hold the PEM form.
  free();
  return read_from_pem(file);
}

// Keeps exceptions from the PEM methods away from callers, who expect a bool. Only an exception is
// logged here; a plain false from op is passed on without a message.
bool TZeX509Base::pemGuarded(bool (TZeX509Base::*op)(BIO*), BIO* bio, const char* failText,
                             const char* file) {
  try {
    return (this->*op)(bio);
  } catch (...) {
    // failText takes the genitive caption and the file name.
    zexLog(ZEX_E_OPERATION, failText, gi_caption().c_str(), file);
    return false;
  }
}

bool TZeX509Base::read_from_pem(const char* file) {
  if (file == nullptr || *file == '\0') return false;
  ze::BioPtr held(BIO_new_file(file, "r"));
  BIO* bio = held.get();
  if (bio == nullptr) {
    zexLog(ZEX_E_OPERATION, "Ошибка открытия файла '%s' при загрузке %s.", file,
           gi_caption().c_str());
    return false;
  }
  return pemGuarded(&TZeX509Base::pem_read, bio, "Ошибка GPE при загрузке %s из файла: '%s'.", file);
}

bool TZeX509Base::write(const char* file, bool pem) {
  if (file == nullptr || *file == '\0') return false;
  if (pem) return write_to_pem(file);
  TZeAsn1DER der;
  if (!i2der(der)) {
    zexLog(ZEX_E_OPERATION, "Ошибка ASN1-кодирования %s при записи в файл '%s'.",
           gi_caption().c_str(), file);
    return false;
  }
  // writeBuff replaces the file through a temporary one, so a failed write
  // leaves the old file whole.
  if (writeBuff(file, der.der, static_cast<size_t>(der.length)) != 0) {
    zexLog(ZEX_E_OPERATION, "Ошибка сохранения %s в файл '%s'.", gi_caption().c_str(), file);
    return false;
  }
  return true;
}

bool TZeX509Base::write_to_pem(const char* file) {
  if (file == nullptr || *file == '\0') return false;
  // The PEM text is made in memory first and then replaces the file in one
  // step, so a failure on the way never leaves half a file.
  ze::BioPtr held(BIO_new(BIO_s_mem()));
  BIO* bio = held.get();
  if (bio == nullptr) {
    zexLog(ZEX_E_OPERATION, "Ошибка открытия файла '%s' при сохранении %s.", file,
           gi_caption().c_str());
    return false;
  }
  bool ok = pemGuarded(&TZeX509Base::pem_write, bio, "Ошибка GPE при записи %s в файл '%s'.", file);
  if (ok) {
    char* data = nullptr;
    // The data pointer belongs to the memory BIO, so held has to live until writeBuff() is done. A
    // length of zero or less counts as failure, and an existing file is not replaced by an empty
    // one.
    long n = BIO_get_mem_data(bio, &data);
    if (n <= 0 || writeBuff(file, data, static_cast<size_t>(n)) != 0) {
      zexLog(ZEX_E_OPERATION, "Ошибка открытия файла '%s' при сохранении %s.", file,
             gi_caption().c_str());
      ok = false;
    }
  }
  return ok;
}

// The callback runs only after a successful read, and its status becomes the result. If it reports
// an error, the loaded contents are not released here.
ZEXSTATUS TZeX509Base::x509Load(const char* file, ZeXLoadCallback callback, void* user) {
  if (!read(file)) return ZEX_E_READ;
  return callback ? callback(this, user) : ZEX_OK;
}
