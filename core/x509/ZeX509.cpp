// The certificate object.
#include "zex/ZeX509.h"
#include "zex/ZeX509Ext.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "zelrtl2/datetime.h"
#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXCspServices.h"
#include "zex/ZeXHtml.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXProfileServices.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"
#include "zex/ossl_ptr.h"
#include "zex/zlog.h"

namespace {

constexpr int kNidSerialNumber = 105;
// The warning period, in days, for a certificate whose profile gives none; see getChangeWarnDays.
constexpr int kDefaultWarnDays = 14;
constexpr long kDay = 86400;

const char* tr(const char* text) { return zmrTranslateString(text); }

// The version field counts from zero, so 2 means X.509 v3, the version that may carry extensions.
// Null when memory runs out.
X509* newEmptyCert() {
  X509* x = X509_new();
  if (x != nullptr) X509_set_version(x, 2);
  return x;
}

using ExtPtr = ze::X509ExtPtr;
using OctPtr = ze::Asn1OctetPtr;
using AlgPtr = ze::X509AlgorPtr;
using EkuPtr = ze::ExtKeyUsagePtr;

// An extension whose value is the DER of an item, made without an extension method.
X509_EXTENSION* extFromDer(int nid, bool critical, const unsigned char* der, int length) {
  // The bytes are copied into the octet string and from there into the extension, so der stays
  // with the caller, who also owns the result.
  OctPtr value(ASN1_OCTET_STRING_new());
  if (!value || !ASN1_OCTET_STRING_set(value.get(), der, length)) return nullptr;
  return X509_EXTENSION_create_by_NID(nullptr, nid, critical ? 1 : 0, value.get());
}

// Two missing values do not count as equal. Otherwise a certificate without key identifiers would
// pass for self-signed in isSelfSigned.
bool sameOctets(const ASN1_OCTET_STRING* a, const ASN1_OCTET_STRING* b) {
  return a != nullptr && b != nullptr && ASN1_OCTET_STRING_cmp(a, b) == 0;
}

// The part of an issuer's serialNumber that names the CA: upper case, without
// "UA-", up to the first "-".
TCString caPartOfSerial(TCString serial) {
  // Upper case comes first so that "ua-" is found as well: "ua-12345678-2015" becomes
  // "12345678-2015" and then "12345678". A number without a dash is returned whole.
  serial.toUpper();
  serial.replace("UA-", "");
  int dash = serial.charPos('-');
  return dash >= 0 ? serial.subString(0, dash) : serial;
}

// A copy of a certificate, also of one not signed yet (OpenSSL cannot encode
// that one, so its parts are copied one by one).
X509* dupCert(const X509* x) {
  if (x == nullptr) return nullptr;
  // X509_dup works by encoding and decoding, so the copy has freshly read values.
  // refreshExtensions relies on this.
  X509* copy = X509_dup(x);
  if (copy != nullptr) return copy;
  ERR_clear_error();
  auto* src = const_cast<X509*>(x);
  ze::X509Ptr parts(X509_new());
  X509* c = parts.get();
  // The chain stops at the first setter that fails. The setters copy their values, so the source
  // keeps its own parts; the signature is not among the parts carried over.
  bool ok = c != nullptr && X509_set_version(c, X509_get_version(src)) == 1 &&
            X509_set_serialNumber(c, X509_get_serialNumber(src)) == 1 &&
            X509_set_issuer_name(c, X509_get_issuer_name(src)) == 1 &&
            X509_set_subject_name(c, X509_get_subject_name(src)) == 1 &&
            X509_set1_notBefore(c, X509_get0_notBefore(src)) == 1 &&
            X509_set1_notAfter(c, X509_get0_notAfter(src)) == 1;
  if (ok) {
    EVP_PKEY* key = X509_get0_pubkey(src);
    // A certificate that has no readable key yet is copied without one, which is not an error.
    if (key != nullptr) ok = X509_set_pubkey(c, key) == 1;
  }
  // Position -1 appends, so the extensions keep their order.
  for (int i = 0; ok && i < X509_get_ext_count(src); ++i) ok = X509_add_ext(c, X509_get_ext(src, i), -1) == 1;
  ERR_clear_error();
  return ok ? parts.release() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and ownership

TZeX509::TZeX509() {
  TZeX509::init(ZEX_KIND_X509);
  ownCert_.reset(newEmptyCert());
  x509_ = ownCert_.get();
}

// Takes ownership of cert, as setCert does.
TZeX509::TZeX509(X509* cert) {
  TZeX509::init(ZEX_KIND_X509);
  setCert(cert);
}

TZeX509::TZeX509(const void* der, int len) {
  TZeX509::init(ZEX_KIND_X509);
  if (der != nullptr && len > 0) d2i(static_cast<const unsigned char*>(der), len);
}

TZeX509::TZeX509(const TCString& path) {
  TZeX509::init(ZEX_KIND_X509);
  read(path.c_str());
}

TZeX509::TZeX509(TZeX509Req* req) {
  TZeX509::init(ZEX_KIND_X509);
  fromRequest(req);
}

// The old certificate is dropped before the request is looked at, so a null request gives false
// and leaves a new, empty certificate.
bool TZeX509::fromRequest(TZeX509Req* req) {
  free();
  ownCert_.reset(newEmptyCert());
  x509_ = ownCert_.get();
  return req != nullptr && x509_ != nullptr && req->toX509(*this);
}

TZeX509::TZeX509(const TZeX509& other) : TZeX509Base() {
  TZeX509::init(ZEX_KIND_X509);
  // setCert runs init, which resets the revocation reason, the service and the status; they can be
  // copied only after it.
  setCert(dupCert(other.x509_));
  revReason_ = other.revReason_;
  setCSP(const_cast<TZeX509&>(other).getCSP());
  setStatus(const_cast<TZeX509&>(other).status());
  copyLockPassword(other);
}

TZeX509& TZeX509::operator=(const TZeX509& other) {
  // On self-assignment setCert would reset the reason, the service and the status before they are
  // read from the same object.
  if (this == &other) return *this;
  auto& o = const_cast<TZeX509&>(other);
  setCert(dupCert(other.x509_));
  revReason_ = other.revReason_;
  setCSP(o.getCSP());
  setStatus(o.status());
  copyLockPassword(other);
  flags_ = o.flags_;
  setIssuedCrl(other.issuedCrlRef_);
  return *this;
}

TZeX509::~TZeX509() { TZeX509::free(); }

// Resets the state around the certificate but leaves x509_ and ownCert_ alone; callers that hold a
// certificate call free() first.
void TZeX509::init(int kind) {
  TZeX509Base::init(kind);
  setIssuedCrl(nullptr);
  revReason_ = ZEX_REASON_NONE;
  revDate_ = 0;
  subjectSerial_.clear();
  setCSP(nullptr);
  clearFlags();
  setStatus(0);
}

// Takes ownership of cert; null leaves the object without a certificate. The pointer must not be
// the one already owned, because free() destroys that one before the new one is stored.
void TZeX509::setCert(X509* cert) {
  free();
  init(ZEX_KIND_X509);
  ownCert_.reset(cert);
  x509_ = cert;
  // Lets OpenSSL fill its cache of extension values now, before any lookup.
  if (x509_ != nullptr) X509_check_ca(x509_);
}

void TZeX509::free() {
  // A reference leaves the certificate it was made over to that one's owner.
  ownCert_.reset();
  x509_ = nullptr;
  cleanCache();
}

// Drops what was derived from the certificate or noted about it, so nothing read from an old
// certificate is answered for a new one. free() calls it after letting the certificate go.
void TZeX509::cleanCache() {
  TZeX509Base::clean();
  dropKeyIds();
  setIssuedCrl(nullptr);
  revReason_ = ZEX_REASON_NONE;
  revDate_ = 0;
  subjectSerial_.clear();
  clearFlags();
  setStatus(0);
}

void TZeX509::clean() {
  free();
  ownCert_.reset(newEmptyCert());
  x509_ = ownCert_.get();
}

// Without dup the pointer is borrowed: it ends with free() or setCert(), and also with a change of
// extensions or a signature, because refreshExtensions replaces an owned certificate by a re-read
// copy. With dup the caller owns the result.
X509* TZeX509::get(bool dup) const {
  if (x509_ == nullptr) return nullptr;
  return dup ? dupCert(x509_) : x509_;
}

// Empty here means not signed: a certificate that already has names and a key still counts as
// empty until a signature is in it.
bool TZeX509::empty() {
  if (x509_ == nullptr) return true;
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, x509_);
  return sig == nullptr || sig->length <= 0;
}

int TZeX509::_do_i2d(unsigned char* out) {
  if (x509_ == nullptr) return 0;
  // i2d_X509 moves the pointer it is given, so it works on a copy. With a null out only the size
  // is computed; a failure gives 0, not a negative number.
  unsigned char* p = out;
  int n = i2d_X509(x509_, out != nullptr ? &p : nullptr);
  return n > 0 ? n : 0;
}

int TZeX509::derSize() {
  if (x509_ == nullptr) return 0;
  int n = i2d_X509(x509_, nullptr);
  return n > 0 ? n : 0;
}

// Returns the position just after the certificate, so a caller can go on with the bytes that
// follow. The old certificate is freed first, so after a failure the object holds none.
const unsigned char* TZeX509::_do_d2i(const unsigned char* bytes, long length) {
  free();
  if (bytes == nullptr || length <= 0) return nullptr;
  const unsigned char* p = bytes;
  ownCert_.reset(d2i_X509(nullptr, &p, length));
  x509_ = ownCert_.get();
  if (x509_ == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  X509_check_ca(x509_);
  return p;
}

bool TZeX509::pem_write(BIO* bio) { return bio != nullptr && x509_ != nullptr && PEM_write_bio_X509(bio, x509_) == 1; }

// Unlike _do_d2i, a failed read keeps the current certificate, since setCert runs only once the
// PEM text has been parsed.
bool TZeX509::pem_read(BIO* bio) {
  if (bio == nullptr) return false;
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  if (x == nullptr) {
    ERR_clear_error();
    return false;
  }
  setCert(x);
  return true;
}

// Passes on the certificate alone, through the constructor from X509*; the revocation reason, the
// status and the service of this object are not handed over.
TZeX509Base* TZeX509::duplicate() { return new TZeX509(dupCert(x509_)); }

void TZeX509::markAsModified() {
  // Dropping the cached encoding makes the next i2d encode afresh.
  if (x509_ != nullptr) i2d_re_X509_tbs(x509_, nullptr);
}

// The result points into this object and is written again by the next call. The digest covers the
// whole encoded certificate, signature included.
const unsigned char* TZeX509::sha1_hesh() {
  if (x509_ == nullptr) return nullptr;
  unsigned int n = 0;
  // OpenSSL answers SHA-1 from the digest it keeps with the certificate.
  if (!X509_digest(x509_, EVP_sha1(), sha1_, &n) || n != sizeof(sha1_)) return nullptr;
  return sha1_;
}

// Orders like memcmp, with a missing digest before a present one: both missing give 0, only the
// own one present gives 1, only the argument present gives -1. The argument must have as many
// bytes as sha1_.
int TZeX509::cmp_hesh(const void* digest) {
  const unsigned char* own = sha1_hesh();
  if (own == nullptr || digest == nullptr) return own == digest ? 0 : (own ? 1 : -1);
  return std::memcmp(own, digest, sizeof(sha1_));
}

// ---------------------------------------------------------------------------
// Names, serial numbers, identifiers

X509_NAME* TZeX509::getSubjectName() { return x509_ != nullptr ? X509_get_subject_name(x509_) : nullptr; }

X509_NAME* TZeX509::getIssuerName() { return x509_ != nullptr ? X509_get_issuer_name(x509_) : nullptr; }

bool TZeX509::setSubjectName(const X509_NAME* name) {
  return x509_ != nullptr && X509_set_subject_name(x509_, name) == 1;
}

bool TZeX509::setIssuerName(const X509_NAME* name) {
  return x509_ != nullptr && X509_set_issuer_name(x509_, name) == 1;
}

void TZeX509::setSubject(const X509_NAME* name) {
  setSubjectName(name);
  // The cached serial number was read from the old name.
  subjectSerial_.clear();
  TZeX509Base::setSubject(name);
}

const ASN1_INTEGER* TZeX509::serialNumber() const {
  return x509_ != nullptr ? X509_get0_serialNumber(x509_) : nullptr;
}

TCASN1Integer TZeX509::getSerial() {
  const ASN1_INTEGER* serial = serialNumber();
  return serial != nullptr ? TCASN1Integer(serial, true) : TCASN1Integer();
}

bool TZeX509::setSerial(const TCASN1Integer& serial) {
  const ASN1_STRING* value = serial.value();
  return x509_ != nullptr && value != nullptr &&
         X509_set_serialNumber(x509_, const_cast<ASN1_INTEGER*>(value)) == 1;
}

TCString TZeX509::getSubjectSerial() {
  // The empty string marks the cache as not filled, so a subject without a serialNumber is
  // searched again on each call. Code that changes the subject must clear the cache.
  if (subjectSerial_.isEmpty() && x509_ != nullptr)
    subjectSerial_ = TZeX509Name(X509_get_subject_name(x509_)).getEntryByNid(kNidSerialNumber);
  return subjectSerial_;
}

// Reads both key identifiers once, on first use. The mark is set before reading, so a certificate
// without these extensions is not searched again; dropKeyIds must therefore run after a change of
// extensions.
void TZeX509::readKeyIds() const {
  if (idsRead_ || x509_ == nullptr) return;
  idsRead_ = true;
  skid_.reset(static_cast<ASN1_OCTET_STRING*>(X509_get_ext_d2i(x509_, NID_subject_key_identifier, nullptr, nullptr)));
  akid_.reset(static_cast<AUTHORITY_KEYID*>(X509_get_ext_d2i(x509_, NID_authority_key_identifier, nullptr, nullptr)));
  ERR_clear_error();
}

// Ends the pointers given out earlier by getSubjectKeyIdRef, getIssuerSubjectKeyID and getExtList.
void TZeX509::dropKeyIds() {
  extList_.reset();
  skid_.reset();
  akid_.reset();
  idsRead_ = false;
}

const ASN1_OCTET_STRING* TZeX509::getSubjectKeyIdRef() const {
  readKeyIds();
  return skid_.get();
}

bool TZeX509::setup_keyID() {
  if (x509_ == nullptr) return false;
  // The identifier in the certificate's own extension wins; the base class supplies one only when
  // there is none.
  const ASN1_OCTET_STRING* id = getSubjectKeyIdRef();
  if (id == nullptr) return TZeX509Base::setup_keyID();
  setSubjectKeyID(id, true);
  return true;
}

// Null also when the extension is there but names the issuer without a key identifier. The pointer
// belongs to this object.
const ASN1_OCTET_STRING* TZeX509::getIssuerSubjectKeyID() const {
  readKeyIds();
  return akid_ != nullptr ? akid_->keyid : nullptr;
}

TCASN1OctetString TZeX509::getIssuerKeyID() {
  const ASN1_OCTET_STRING* id = getIssuerSubjectKeyID();
  return id != nullptr ? TCASN1OctetString(id, true) : TCASN1OctetString();
}

bool TZeX509::setUserSerial(const TCASN1OctetString& id) {
  if (x509_ == nullptr || id.empty()) return false;
  const int nid = zexNid(zexobj::zelmarUID);
  if (nid == 0) return false;
  TCString hex = id.toHex(false);
  // The owner identifier is an OCTET STRING; an extension method for it takes
  // the hexadecimal text, else the value is encoded here.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, hex.c_str());
  if (ext == nullptr) {
    ERR_clear_error();
    const ASN1_STRING* v = id.value();
    unsigned char* der = nullptr;
    int n = i2d_ASN1_OCTET_STRING(v, &der);
    // Frees the encoding on every way out; extFromDer has copied the bytes by then.
    ze::OsslMemPtr<> held(der);
    if (n > 0) ext = extFromDer(nid, false, der, n);
  }
  return ext != nullptr && replaceExt(nid, ext);
}

int TZeX509::setupUserSerial() {
  if (x509_ == nullptr) return 1;
  const int nid = zexNid(zexobj::zelmarUID);
  // Read before either change below, so the extension and the subject get the same identifier.
  TCASN1OctetString id = getUserID();
  if (nid != 0 && X509_get_ext_by_NID(x509_, nid, -1) < 0 && !id.empty()) setUserSerial(id);
  TZeX509Name subject(X509_get_subject_name(x509_));
  if (subject.getEntryByNid(kNidSerialNumber).isEmpty() && !id.empty()) {
    TCString hex = id.toHex(false);
    X509_NAME_add_entry_by_NID(X509_get_subject_name(x509_), kNidSerialNumber, V_ASN1_IA5STRING,
                               reinterpret_cast<const unsigned char*>(hex.c_str()), hex.length(), -1, 0);
    // The name was changed in place and not through X509_set_subject_name, so the cached encoding
    // has to be dropped here; the cached serial number and the base class's subject are then
    // renewed too.
    markAsModified();
    subjectSerial_.clear();
    TZeX509Base::setSubject(X509_get_subject_name(x509_));
  }
  return 1;
}

// Equal authority key identifiers settle it. Otherwise the CA part of the issuers' serial numbers
// decides, so a CA that changed its key is still recognised: "UA-12345678-1" and "UA-12345678-2"
// both give "12345678".
bool TZeX509::issuedBySameCA(TZeX509* other) {
  if (other == nullptr) return false;
  const ASN1_OCTET_STRING* a = getIssuerSubjectKeyID();
  const ASN1_OCTET_STRING* b = other->getIssuerSubjectKeyID();
  if (sameOctets(a, b)) return true;
  TZeX509Name mine(getIssuerName());
  TZeX509Name theirs(other->getIssuerName());
  return caPartOfSerial(mine.getEntryByNid(kNidSerialNumber)) ==
         caPartOfSerial(theirs.getEntryByNid(kNidSerialNumber));
}

// Leaves the distinguished name of an LDAP address: "host/cn=CA,o=X?crl?base" gives "cn=CA,o=X".
// The query is cut off first so that a slash inside it is not taken for the last one.
TCString stripLDP_dn(const TCString& url) {
  int q = url.charPos('?');
  TCString head = q >= 0 ? url.subString(0, q) : url;
  int slash = head.lastCharPos('/');
  return slash >= 0 ? head.subString(slash + 1) : head;
}

// Bits of kinds choose the addresses: 1 LDAP, 2 HTTP, 4 FTP, 8 any other scheme, which includes
// HTTPS because the test is for "http:" with its colon. 256 shortens LDAP addresses to the name,
// and 1024 reads the freshest-CRL extension instead. So 3 collects LDAP and HTTP.
int TZeX509::getCDP(TCStringList& out, unsigned kinds) {
  if (x509_ == nullptr) return out.count();
  int nid = (kinds & 1024) ? NID_freshest_crl : NID_crl_distribution_points;
  ze::CrlDistPointsPtr held(static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(x509_, nid, nullptr, nullptr)));
  CRL_DIST_POINTS* points = held.get();
  if (points == nullptr) return 0;
  // Runs from the last point to the first, so the addresses come out in reverse order of the
  // extension.
  for (int i = sk_DIST_POINT_num(points) - 1; i >= 0; --i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points, i);
    // Type 0 is a full name; a point given relative to the CRL issuer's name has no address to
    // list. Of a full name, only the first entry is looked at below.
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
    const GENERAL_NAMES* names = point->distpoint->name.fullname;
    if (sk_GENERAL_NAME_num(names) <= 0) continue;
    const GENERAL_NAME* first = sk_GENERAL_NAME_value(names, 0);
    if (first->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = first->d.uniformResourceIdentifier;
    TCString url(reinterpret_cast<const char*>(uri->data), static_cast<size_t>(uri->length));
    TCString lower = url.lower();
    if (lower.startsWith("ldap:")) {
      if (kinds & 1) out.add((kinds & 256) ? stripLDP_dn(url) : url);
    } else if (lower.startsWith("http:")) {
      if (kinds & 2) out.add(url);
    } else if (lower.startsWith("ftp:")) {
      if (kinds & 4) out.add(url);
    } else if (kinds & 8) {
      out.add(url);
    }
  }
  // Counts the whole list, including entries that the caller had put there before.
  return out.count();
}

TCStringList* TZeX509::getEmails(TCStringList* out) {
  if (out == nullptr || x509_ == nullptr) return out;
  ze::EmailStackPtr emails(X509_get1_email(x509_));
  // A certificate without addresses gives a null stack, whose size is -1, so the loop does not
  // run.
  for (int i = 0; i < sk_OPENSSL_STRING_num(emails.get()); ++i) out->add(sk_OPENSSL_STRING_value(emails.get(), i));
  return out;
}

TCString TZeX509::getEmail(int i) {
  TCStringList all;
  getEmails(&all);
  // An index out of range gives an empty string, so callers can count up until they meet one.
  return i >= 0 && i < all.count() ? TCString(all.c_str(i)) : TCString();
}

int TZeX509::algID_nid() {
  if (x509_ == nullptr) return TZeX509Base::algID_nid();
  // Reads the algorithm from the key's identifier without decoding the key, so it also answers for
  // a key that OpenSSL cannot load.
  X509_PUBKEY* key = X509_get_X509_PUBKEY(x509_);
  const ASN1_OBJECT* obj = nullptr;
  if (key == nullptr || !X509_PUBKEY_get0_param(const_cast<ASN1_OBJECT**>(&obj), nullptr, nullptr, nullptr, key))
    return TZeX509Base::algID_nid();
  return OBJ_obj2nid(obj);
}

int TZeX509::signID_nid() { return x509_ != nullptr ? X509_get_signature_nid(x509_) : 0; }

// ---------------------------------------------------------------------------
// Validity

TCASN1Time TZeX509::getNotBefore() const {
  return x509_ != nullptr ? TCASN1Time(X509_get0_notBefore(x509_)) : TCASN1Time(static_cast<time_t>(0));
}

TCASN1Time TZeX509::getNotAfter() const {
  return x509_ != nullptr ? TCASN1Time(X509_get0_notAfter(x509_)) : TCASN1Time(static_cast<time_t>(0));
}

time_t TZeX509::getNotBefore_time(bool local) const {
  return x509_ != nullptr ? getTime_t(X509_get0_notBefore(x509_), local) : 0;
}

time_t TZeX509::getNotAfter_time(bool local) const {
  return x509_ != nullptr ? getTime_t(X509_get0_notAfter(x509_), local) : 0;
}

namespace {
// X.509 keeps dates up to 2049 as UTCTime, later ones as GeneralizedTime.
bool setCertTime(X509* x, const TCASN1Time& t, int (*setter)(X509*, const ASN1_TIME*)) {
  if (x == nullptr) return false;
  // toUTCtime makes a new string that is freed here, since the setters copy. When it gives none,
  // the time is stored in the form it already has.
  ze::Asn1StringPtr utc(t.toUTCtime());
  return utc != nullptr ? setter(x, utc.get()) == 1 : (t.value() != nullptr && setter(x, t.value()) == 1);
}
}  // namespace

bool TZeX509::setNotBefore(const TCASN1Time& t) { return setCertTime(x509_, t, X509_set1_notBefore); }

bool TZeX509::setNotAfter(const TCASN1Time& t) { return setCertTime(x509_, t, X509_set1_notAfter); }

// Gives 1 before the period, -1 after it and 0 within it. No certificate also gives 0, which is
// why getDefStatusAt tests for that case itself.
int TZeX509::checkDateAt(time_t at) const {
  if (x509_ == nullptr) return 0;
  // Valid from notBefore up to and including notAfter.
  if (ASN1_TIME_cmp_time_t(X509_get0_notBefore(x509_), at) == 1) return 1;
  int after = ASN1_TIME_cmp_time_t(X509_get0_notAfter(x509_), at);
  if (after == -1) return -1;
  return 0;
}

int TZeX509::getChangeWarnDays() {
  int days = profileChangeWarnDays();
  // A negative value means that the profile sets no period; see profileChangeWarnDays.
  return days >= 0 ? days : kDefaultWarnDays;
}

// Tells whether the certificate ends within the given days; 0 asks about now and -1 takes the
// warning period. With 14 days, a certificate ending in 10 days counts: its end minus 14 days lies
// four days back.
bool TZeX509::isExpired(int days) {
  if (x509_ == nullptr) return false;
  if (days == -1) days = getChangeWarnDays();
  return getNotAfter_time() - static_cast<time_t>(days) * kDay < today();
}

ZEXSTATUS TZeX509::isExpired_str(TCString& text, int days) {
  if (!isExpired(days)) return ZEX_OK;
  // The days asked for choose the status and the wording: any value but 0, also -1, gives the
  // warning, 0 the error. The text is left untouched when nothing is reported.
  ZEXSTATUS status = days != 0 ? ZEX_W_KEYS_EXPIRE_SOON : ZEX_E_KEYS_EXPIRED;
  text.printf(zexTrFmt("Сертификат ключей %s владельца \"%s\", S/N:%s, %s свое действие %s!"),
              getKindDescirption(0).c_str(), commonName().c_str(), getSerialStr().c_str(),
              days != 0 ? tr("окончит") : tr("окончил"), time_t2Str(getNotAfter_time(), 15).c_str());
  return status;
}

bool TZeX509::isExpired_l(int days) {
  TCString text;
  ZEXSTATUS status = isExpired_str(text, days);
  if (status == ZEX_OK) return false;
  // The finished text goes in as an argument, because a percent sign in an owner's name would
  // otherwise be read as a conversion.
  QV_HLogFmtText(status, "%s", text.c_str());
  return true;
}

// ---------------------------------------------------------------------------
// Status and flags

int TZeX509::getDefStatusAt(time_t at) const {
  // Without a certificate there are no dates to judge: no status.
  if (x509_ == nullptr) return 0;
  switch (checkDateAt(at)) {
    case 1: return ZEX_CERT_NOT_YET_VALID;
    case -1: return ZEX_CERT_EXPIRED;
    default: return ZEX_CERT_VALID;
  }
}

int TZeX509::getDefStatus() { return getDefStatusAt(std::time(nullptr)); }

// The dates are judged first: outside the validity period the result is "expired" or "not yet
// valid", whatever marks the certificate has. Within it a hold gives "blocked" and any other
// revocation reason "revoked".
int TZeX509::getStatusAt(time_t at) {
  int status = getDefStatusAt(at);
  if (status != ZEX_CERT_VALID) return status;
  if (isStart()) status = ZEX_CERT_START;
  // The revocation mark is judged last: it wins over the start mark.
  if (isRevoked()) status = revReason_ == ZEX_REASON_HOLD ? ZEX_CERT_BLOCKED : ZEX_CERT_REVOKED;
  return status;
}

// Also stores the result, which getStatusText and setRevoked then read through status().
int TZeX509::getStatus() {
  int status = getStatusAt(std::time(nullptr));
  setStatus(status);
  return status;
}

// A hold can be lifted, so it only adds a bit to the status that the dates give; any other reason
// replaces that status. Unlike getStatusAt, this lets a revocation win over the dates.
int TZeX509::getDBStatus() {
  if (!isRevoked()) return getDefStatus();
  if (revReason_ == ZEX_REASON_HOLD) return getDefStatus() | ZEX_CERT_DB_BLOCKED_BIT;
  return ZEX_CERT_REVOKED;
}

TCString TZeX509::getStatusText(bool lower) {
  TCString text = status() > 0 ? getXStatusText(status()) : TCString(tr("Не определенный статус"));
  if (lower) text.toLower();
  return text;
}

// Key usage and extended key usage in OpenSSL's bit layout, read from the
// extensions themselves: OpenSSL's cached values go stale while a certificate
// is being made and cannot be refreshed before it is signed.
unsigned TZeX509::getOSSLKeyUsage() const {
  if (x509_ == nullptr) return 0;
  ze::Asn1BitStringPtr ku(static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x509_, NID_key_usage, nullptr, nullptr)));
  // A certificate without the extension gives 0 here, whereas OpenSSL's X509_get_key_usage would
  // report every usage as allowed.
  if (ku == nullptr) return 0;
  // The first byte holds the low eight bits and the second goes above them: decipherOnly, 0x80 in
  // the second byte, becomes 0x8000, which is KU_DECIPHER_ONLY.
  unsigned bits = ku->length > 0 ? ku->data[0] : 0;
  if (ku->length > 1) bits |= static_cast<unsigned>(ku->data[1]) << 8;
  return bits;
}

unsigned TZeX509::getOSSLExtKeyUsage() const {
  if (x509_ == nullptr) return 0;
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509_, NID_ext_key_usage, nullptr, nullptr)));
  unsigned bits = 0;
  for (int i = 0; eku && i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    switch (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i))) {
      case NID_server_auth: bits |= XKU_SSL_SERVER; break;
      case NID_client_auth: bits |= XKU_SSL_CLIENT; break;
      case NID_email_protect: bits |= XKU_SMIME; break;
      case NID_code_sign: bits |= XKU_CODE_SIGN; break;
      case NID_ms_sgc:
      case NID_ns_sgc: bits |= XKU_SGC; break;
      case NID_OCSP_sign: bits |= XKU_OCSP_SIGN; break;
      case NID_time_stamp: bits |= XKU_TIMESTAMP; break;
      case NID_dvcs: bits |= XKU_DVCS; break;
      case NID_anyExtendedKeyUsage: bits |= XKU_ANYEKU; break;
      default: break;
    }
  }
  return bits;
}

// Asks for a signature as well, so a CA certificate still being made does not count as a CA.
bool TZeX509::isCA() const { return x509_ != nullptr && !emptyCert() && isIssuerCA(); }

bool TZeX509::canSign(bool strict) const {
  if (x509_ == nullptr || emptyCert()) return false;
  // Strict asks for the CA mark and the key usage together. Otherwise any nonzero answer of
  // X509_check_ca is enough, such as the one for self-signed version 1 certificates.
  return strict ? isIssuerCA() : X509_check_ca(x509_) != 0;
}

namespace {

// keyCertSign of a certificate's key usage; true without one. Some national
// software writes the usages in the string's last byte (a first byte with no
// usage, then zero bytes); that byte is read as the first one otherwise is.
bool keyUsageSignsCertificates(X509* x) {
  int critical = -1;
  ze::Asn1BitStringPtr ku(static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_key_usage, &critical, nullptr)));
  ERR_clear_error();
  // Absent; present more than once or unreadable gives no right.
  if (ku == nullptr) return critical == -1;
  const int n = ASN1_STRING_length(ku.get());
  const unsigned char* bits = ASN1_STRING_get0_data(ku.get());
  // The usage is 0x04. Bytes 06 pass the first test and 00 06 the second; 80 06 pass neither,
  // because a first byte with any usage in it rules out the reading from the last byte.
  const bool standard = n > 0 && (bits[0] & KU_KEY_CERT_SIGN) != 0;
  const bool lastByte = n > 1 && bits[0] == 0 && (bits[n - 1] & KU_KEY_CERT_SIGN) != 0;
  return standard || lastByte;
}

}  // namespace

// RFC 5280: the key of a certificate signs other certificates only when its
// basic constraints say cA TRUE and its key usage, when present, has keyCertSign.
bool TZeX509::signsCertificates(X509* x) {
  if (x == nullptr) return false;
  // Without basic constraints the answer is no, so a version 1 root does not count as a signer
  // here.
  ze::BasicConstraintsPtr bc(
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_basic_constraints, nullptr, nullptr)));
  const bool ca = bc != nullptr && bc->ca;
  ERR_clear_error();
  return ca && keyUsageSignsCertificates(x);
}

bool TZeX509::isIssuerCA() const { return signsCertificates(x509_); }

// Compares the two key identifiers and checks no signature; both extensions must be present.
bool TZeX509::isSelfSigned() const {
  if (x509_ == nullptr) return false;
  return sameOctets(getSubjectKeyIdRef(), getIssuerSubjectKeyID());
}

bool TZeX509::isSelfIssued() {
  return x509_ != nullptr && X509_NAME_cmp(X509_get_subject_name(x509_), X509_get_issuer_name(x509_)) == 0;
}

// Either sign of self-issue is enough, so a root without an authority key identifier is still
// found by its equal names.
bool TZeX509::isRootCA() { return (isSelfIssued() || isSelfSigned()) && isCA(); }

bool TZeX509::isStart() { return (getFlags() & ZEX_FLAG_START) != 0; }

bool TZeX509::isStart_l() {
  if (!isStart()) return false;
  zexLog(ZEX_W_START_KEYS, "Сертификат ключей %s владельца \"%s\" является стартовыми должен быть заменен.",
         getKindDescirption(0).c_str(), commonName().c_str());
  return true;
}

bool TZeX509::issueStartCerts() { return isCA() || (getFlags() & ZEX_FLAG_ISSUES_START_CERTS) != 0; }

// Three profile numbers are enough by themselves. Strict stops there; otherwise the right to sign
// requests counts too.
bool TZeX509::isRA(bool strict) {
  int id = profileID();
  if (id == 110 || id == 113 || id == 115) return true;
  return strict ? false : canSignRequests();
}

bool TZeX509::canSignRequests() { return (getFlags() & ZEX_FLAGS_SIGNS_REQUESTS) != 0; }

bool TZeX509::canSignRevRequests() { return (getFlags() & ZEX_FLAGS_SIGNS_REV_REQUESTS) != 0; }

bool TZeX509::isActiveEncodeKey() {
  // Asks for exactly ZEX_CERT_VALID, so start and blocked certificates are left out. getStatus
  // also stores the status it finds.
  return getStatus() == ZEX_CERT_VALID && (getFlags() & ZEX_FLAG_KEY_AGREEMENT) != 0;
}

namespace {

struct EkuFlag {
  // The document's number, not the NID of this process: it has to pass through zexNid before it is
  // compared.
  int docNid;
  unsigned flag;
};

// What each purpose of the extended key usage lets a key do.
constexpr EkuFlag kEkuFlags[] = {
    {NID_server_auth, ZEX_FLAG_VPN_SERVER},
    {NID_client_auth, ZEX_FLAG_VPN_CLIENT},
    {zexobj::UAExtKeyUsage_Stamp, ZEX_FLAG_SEAL},
    {zexobj::regRequests, ZEX_FLAG_CERTIFIES_REQUESTS},
    {zexobj::certRevRequests, ZEX_FLAG_CERTIFIES_REVOCATIONS},
    {zexobj::genNewKeys, ZEX_FLAG_KEY_GENERATION},
    {zexobj::tempStartCert, ZEX_FLAG_START},
    {zexobj::issueStartCerts, ZEX_FLAG_ISSUES_START_CERTS},
    {zexobj::nonPublic, ZEX_FLAG_NON_PUBLIC},
    {zexobj::hiddenCert, ZEX_FLAG_NON_PUBLIC},
    {zexobj::genKAKeys, ZEX_FLAG_GEN_KA_KEYS},
    {zexobj::certServiceDOV, ZEX_FLAG_CMP},
    {zexobj::issueOrdinaryCert, ZEX_FLAG_SIMPLE_CERT},
};

// The table above goes first; for other purposes the flags stored at registration are used, so an
// object registered with 0x40 gives 0x40.
unsigned ekuObjectFlags(int nid) {
  for (const auto& row : kEkuFlags)
    if (nid != 0 && zexNid(row.docNid) == nid) return row.flag;
  const OID_DESCRIPTOR_str* descr = OID_descrByNid(nid);
  return descr != nullptr ? descr->flags : 0;
}

}  // namespace

unsigned TZeX509::ownExtensionFlags() const {
  if (x509_ == nullptr) return 0;
  unsigned flags = 0;
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509_, NID_ext_key_usage, nullptr, nullptr)));
  for (int i = 0; eku && i < sk_ASN1_OBJECT_num(eku.get()); ++i)
    flags |= ekuObjectFlags(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i)));
  unsigned ku = getOSSLKeyUsage();
  if (ku & KU_DIGITAL_SIGNATURE) flags |= ZEX_FLAG_SIGNATURE;
  if (ku & KU_KEY_AGREEMENT) flags |= ZEX_FLAG_KEY_AGREEMENT;
  const int ka = zexNid(zexobj::kaParams);
  // Only the presence of the extension counts, not its value. The position may be 0, hence the
  // comparison with >= 0.
  if (ka != 0 && X509_get_ext_by_NID(x509_, ka, -1) >= 0) flags |= ZEX_FLAG_GEN_KA_KEYS;
  const int token = zexNid(zexobj::tokenInfo);
  if (token != 0 && X509_get_ext_by_NID(x509_, token, -1) >= 0) flags |= ZEX_FLAG_PROTECTED_MEDIUM;
  ERR_clear_error();
  return flags;
}

// Joins the flags of purposes and usages with those of the CA role. The CA flags depend on isCA
// and so appear only after signing; refreshExtensions clears the cached flags for this reason.
unsigned TZeX509::getEKUFlags() {
  if (x509_ == nullptr) return 0;
  // Until certificates keep an extension list, the purposes and usages the
  // list would report are read from the certificate itself.
  unsigned flags = getExtList() != nullptr ? TZeX509Base::getEKUFlags() : ownExtensionFlags();
  if (isCA()) flags |= isRootCA() ? ZEX_FLAGS_ROOT_CA : ZEX_FLAGS_CA;
  unsigned xku = getOSSLExtKeyUsage();
  if (xku & XKU_TIMESTAMP) flags |= ZEX_FLAG_TIME_STAMPS;
  if (xku & XKU_OCSP_SIGN) flags |= ZEX_FLAG_OCSP;
  if (getOSSLKeyUsage() & KU_CRL_SIGN) flags |= ZEX_FLAG_ISSUES_CRLS;
  return flags;
}

// The same test as empty(), but const, for the const methods isCA and canSign.
bool TZeX509::emptyCert() const {
  if (x509_ == nullptr) return true;
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, x509_);
  return sig == nullptr || sig->length <= 0;
}

int TZeX509::profileChangeWarnDays() {
  // The services give 0 when there is no period; it becomes -1 because getChangeWarnDays would
  // take 0 as a period of no days.
  const int days = zexProfileServices().changeWarnDays(profile());
  return days != 0 ? days : -1;
}

// ---------------------------------------------------------------------------
// Extensions

void TZeX509::refreshExtensions() {
  // OpenSSL keeps the encoding it read and does not notice changed extensions:
  // the next encoding must be made afresh.
  markAsModified();
  // Must come before the certificate is replaced: the extension list was filled from the old one.
  dropKeyIds();
  // It also keeps the values it read from the extensions; a certificate we own
  // is re-read so that its key identifiers, usages and CA mark follow the change.
  if (x509_ != nullptr && ownsCert()) {
    if (X509* fresh = dupCert(x509_)) {
      // Frees the old certificate, so pointers into it, such as names or the result of get(false),
      // end here. If no copy can be made the old one stays; a certificate held only by reference
      // is never replaced.
      ownCert_.reset(fresh);
      x509_ = fresh;
      X509_check_ca(x509_);
    }
  }
  // Both depend on the extensions and have to be worked out again.
  clearFlags();
  setStatus(0);
}

// Takes ownership of ext in every case. Null gives false and leaves the old extension in place, so
// callers can pass on a failed conversion unchecked.
bool TZeX509::replaceExt(int nid, X509_EXTENSION* ext) {
  ExtPtr owned(ext);
  if (x509_ == nullptr || !owned) return false;
  int at = X509_get_ext_by_NID(x509_, nid, -1);
  if (at >= 0) ExtPtr removed(X509_delete_ext(x509_, at));
  // Adds a copy at the end, so a replaced extension moves behind the others; the original is freed
  // by its holder.
  bool ok = X509_add_ext(x509_, owned.get(), -1) == 1;
  refreshExtensions();
  return ok;
}

// Adds a copy, so ext stays with the caller. An extension without a value is refused. Without
// replace, one with the same OID may already be there and stays.
int TZeX509::addV3ext(const X509_EXTENSION* ext, bool replace) {
  if (x509_ == nullptr || ext == nullptr) return 0;
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ext));
  if (value == nullptr || value->length <= 0) return 0;
  if (replace) {
    // Searched by object and not by NID, because an extension may have an OID for which OpenSSL
    // has no NID.
    int at = X509_get_ext_by_OBJ(x509_, X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext)), -1);
    if (at >= 0) ExtPtr removed(X509_delete_ext(x509_, at));
  }
  int ok = X509_add_ext(x509_, const_cast<X509_EXTENSION*>(ext), -1);
  refreshExtensions();
  return ok;
}

int TZeX509::addV3ext(const x509v3ext& ext, bool replace) {
  return ext.isValid() ? addV3ext(ext.get(false), replace) : 0;
}

bool TZeX509::setKAExtPars(X509_ALGOR* parameters) {
  const int nid = zexNid(zexobj::kaParams);
  if (parameters == nullptr || nid == 0) return false;
  unsigned char* der = nullptr;
  int n = i2d_X509_ALGOR(parameters, &der);
  ze::OsslMemPtr<> held(der);
  // A failed encoding becomes null here, which replaceExt refuses without touching the current
  // extension. The parameters stay with the caller.
  X509_EXTENSION* ext = n > 0 ? extFromDer(nid, false, der, n) : nullptr;
  return replaceExt(nid, ext);
}

namespace {
// Compares NIDs. The position is written only on a hit, so the caller sets its own starting value.
bool ekuHas(const EXTENDED_KEY_USAGE* eku, int nid, int* at = nullptr) {
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i)
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i)) == nid) {
      if (at) *at = i;
      return true;
    }
  return false;
}
}  // namespace

// False also means that the purpose was already there; the certificate then stays as it was and no
// re-read takes place.
bool TZeX509::addEKUFlag(int nid) {
  if (x509_ == nullptr || nid == 0) return false;
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509_, NID_ext_key_usage, nullptr, nullptr)));
  if (!eku) eku.reset(sk_ASN1_OBJECT_new_null());
  if (!eku || ekuHas(eku.get(), nid)) return false;
  ze::Asn1ObjectPtr obj(OBJ_dup(OBJ_nid2obj(nid)));
  // The list takes over the object only when the push succeeds; until then the holder frees it on
  // return.
  if (obj == nullptr || !sk_ASN1_OBJECT_push(eku.get(), obj.get())) return false;
  obj.release();  // the usage list holds it now
  // The 0 marks the new extension as not critical. The list is encoded into it, so the list itself
  // is freed on return.
  return replaceExt(NID_ext_key_usage, X509V3_EXT_i2d(NID_ext_key_usage, 0, eku.get()));
}

bool TZeX509::delEKUFlag(int nid) {
  if (x509_ == nullptr || nid == 0) return false;
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509_, NID_ext_key_usage, nullptr, nullptr)));
  int at = -1;
  if (!eku || !ekuHas(eku.get(), nid, &at)) return false;
  // sk_ASN1_OBJECT_delete takes the object out of the list and hands it back without freeing it.
  ze::Asn1ObjectPtr removed(sk_ASN1_OBJECT_delete(eku.get(), at));
  return replaceExt(NID_ext_key_usage, X509V3_EXT_i2d(NID_ext_key_usage, 0, eku.get()));
}

bool TZeX509::setTemporary() { return addEKUFlag(zexNid(zexobj::tempStartCert)); }

bool TZeX509::delTemporary() { return delEKUFlag(zexNid(zexobj::tempStartCert)); }

void TZeX509::printV3ext(TCString& html) {
  if (TX509v3ExtList* list = getExtList()) list->getHtml(html, true);
}

// Built on first use and owned by this object. A list with no entries is filled again at the next
// call, and dropKeyIds throws the list away when the extensions change.
TX509v3ExtList* TZeX509::getExtList() {
  if (x509_ == nullptr) return nullptr;
  if (extList_ == nullptr) extList_ = std::make_unique<TX509v3ExtList>();
  if (extList_->count() == 0) extList_->setStack(X509_get0_extensions(x509_));
  return extList_.get();
}

// ---------------------------------------------------------------------------
// Keys, signing, verifying

X509_PUBKEY* TZeX509::getX509_PUBKEY() { return x509_ != nullptr ? X509_get_X509_PUBKEY(x509_) : nullptr; }

EVP_PKEY* TZeX509::getPubKey() {
  EVP_PKEY* cached = TZeX509Base::getPubKey();
  if (cached != nullptr || x509_ == nullptr) return cached;
  // X509_get_pubkey gives a reference of its own, which pubKey_ then holds; callers of this method
  // must not free the result. A key that cannot be read gives null.
  ze::EvpPkeyPtr key(X509_get_pubkey(x509_));
  // The system works with DSTU 4145 keys in the little-endian form.
  if (key != nullptr && EVP_PKEY_get_id(key.get()) == NID_dstu4145be)
    key.reset(dstuKeyInOrder(key.get(), NID_dstu4145le));
  ERR_clear_error();
  pubKey_ = std::move(key);
  return pubKey_.get();
}

// Takes ownership of key. Null clears only the cached key, not the one in the certificate.
void TZeX509::setPubKey(EVP_PKEY* key) {
  pubKey_.reset(key);
  if (x509_ != nullptr && key != nullptr && X509_set_pubkey(x509_, key) == 1) markAsModified();
}

namespace {
ZEXSTATUS signWith(TZeX509& cert, X509* x, TCPrivateEVPKey* key, const char* label) {
  // get(false) lends the key, which stays with its owner.
  EVP_PKEY* pkey = key != nullptr ? key->get(false) : nullptr;
  if (pkey == nullptr) return ZEX_E_NO_PRIVATE_KEY;
  const EVP_MD* md = key->sign_md();
  csOutDbgText(0x20000, md ? "%s by digest: %s" : "%s by default digest", label, md ? EVP_MD_get0_name(md) : "");
  // A null digest lets OpenSSL take the key's default one.
  if (x == nullptr || X509_sign(x, pkey, md) <= 0) {
    ERR_clear_error();
    return ZEX_E_SIGN;
  }
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(nullptr, &alg, x);
  // alg points into the certificate, so the outer identifier is adjusted in place, after X509_sign
  // has written it.
  fixK384_NULL_digest(const_cast<X509_ALGOR*>(alg), md);
  return ZEX_OK;
}
}  // namespace

ZEXSTATUS TZeX509::sign(TZeX509Csp* csp) {
  ZEXSTATUS status = signWith(*this, x509_, csp != nullptr ? zexCspServices().signKey(csp) : nullptr, "TZeX509::sign");
  // With a signature the certificate can be encoded and re-read as a whole; its flags and status
  // must be found anew, since the CA role depends on being signed.
  if (status == ZEX_OK) refreshExtensions();
  return status;
}

ZEXSTATUS TZeX509::sign_ex(TZeX509Csp* csp, const ASN1_OCTET_STRING* keyId) {
  // Looks the key up by its identifier, where sign takes the service's signing key. Without a
  // service or a matching key the result is ZEX_E_NO_PRIVATE_KEY.
  TCPrivateEVPKey* key = csp != nullptr ? zexCspServices().findKey(csp, keyId) : nullptr;
  ZEXSTATUS status = signWith(*this, x509_, key, "TZeX509::sign_ex");
  if (status == ZEX_OK) refreshExtensions();
  return status;
}

namespace {

// OpenSSL refuses a certificate whose outer signature algorithm differs from
// the one inside the signed part. Some national issuers repeat the curve
// parameters in only one of the two; for DSTU 4145, whose verification takes
// the parameters from the key alone, the same algorithm with other parameters
// is checked over the signed part as it was received.
bool verifySameAlgorithm(X509* x, EVP_PKEY* key) {
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* outer = nullptr;
  X509_get0_signature(&sig, &outer, x);
  const X509_ALGOR* inner = X509_get0_tbs_sigalg(x);
  if (sig == nullptr || outer == nullptr || inner == nullptr) return false;
  const ASN1_OBJECT* a = nullptr;
  const ASN1_OBJECT* b = nullptr;
  X509_ALGOR_get0(&a, nullptr, nullptr, outer);
  X509_ALGOR_get0(&b, nullptr, nullptr, inner);
  // Goes on only when the algorithm is the same and its parameters differ. If the two are
  // identical, X509_verify has already judged this signature and its refusal stands.
  if (a == nullptr || b == nullptr || OBJ_cmp(a, b) != 0 || X509_ALGOR_cmp(outer, inner) == 0) return false;
  if (!isDSTU4145_nid(OBJ_obj2nid(a))) return false;
  int mdNid = NID_undef, pkNid = NID_undef;
  if (!OBJ_find_sigid_algs(OBJ_obj2nid(a), &mdNid, &pkNid)) return false;
  // Null when the signature algorithm names no separate digest; the key's own method then chooses.
  const EVP_MD* md = mdNid != NID_undef ? zexDigestByNid(mdNid) : nullptr;
  // The signed part as received: the first element of the certificate's DER.
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  ze::OsslMemPtr<> held(der);
  if (n <= 0) return false;
  const unsigned char* p = der;
  long len = 0;
  int tag = 0, cls = 0;
  bool ok = false;
  // ASN1_get_object reports an error by the bit 0x80 and moves p past the header, so after the
  // outer sequence p stands on the signed part.
  if (!(ASN1_get_object(&p, &len, &tag, &cls, n) & 0x80) && tag == V_ASN1_SEQUENCE) {
    const unsigned char* tbs = p;
    long room = n - (p - der);
    if (!(ASN1_get_object(&p, &len, &tag, &cls, room) & 0x80) && tag == V_ASN1_SEQUENCE) {
      // The signature covers the header too: with a header of 4 bytes and a content of 600, 604
      // bytes are checked, starting at tbs.
      size_t tbsLength = static_cast<size_t>(p - tbs) + static_cast<size_t>(len);
      ze::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
      ok = ctx != nullptr && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), sig->data, static_cast<size_t>(sig->length), tbs, tbsLength) == 1;
    }
  }
  return ok;
}

}  // namespace

ZEXSTATUS TZeX509::verify(EVP_PKEY* key) {
  if (key == nullptr) return ZEX_E_NO_KEY;
  // The caller's key stays untouched; the signature is checked with the key that keyForSignature
  // gives for its algorithm. Without a certificate there is none, and the result is ZEX_E_VERIFY.
  ze::EvpPkeyPtr signer(x509_ != nullptr ? keyForSignature(key, X509_get_signature_nid(x509_)) : nullptr);
  bool ok = signer != nullptr && (X509_verify(x509_, signer.get()) == 1 || verifySameAlgorithm(x509_, signer.get()));
  ERR_clear_error();
  return ok ? ZEX_OK : ZEX_E_VERIFY;
}

// Checks the issuer's rights first, then that it is the issuer, and the signature last, so the
// status and the log name the first reason for a refusal. A missing issuer gives ZEX_E_NO_KEY
// through verify(nullptr).
ZEXSTATUS TZeX509::x509verify(TZeX509* issuer) {
  if (issuer == nullptr || issuer->x509_ == nullptr) return verify(nullptr);
  // Only a CA, or an issuer of start certificates for a start certificate,
  // vouches for another key.
  if (!issuer->isIssuerCA() && !(isStart() && issuer->issueStartCerts()))
    return zexLog(ZEX_E_CERT_RIGHTS, "Ключ владельца \"%s\" не обладает полномочиями выдачи сертификатов.",
                  issuer->commonName().c_str());
  if (x509_ == nullptr) return verify(nullptr);
  // A refusal by OpenSSL is not final: names that isEquivalent accepts still go on to the
  // signature check, which decides.
  if (X509_check_issued(issuer->x509_, x509_) != X509_V_OK) {
    TZeX509Name issuerSubject(X509_get_subject_name(issuer->x509_));
    TZeX509Name ownIssuer(X509_get_issuer_name(x509_));
    if (!issuerSubject.isEquivalent(ownIssuer))
      return zexLog(ZEX_E_CERT_RIGHTS, "Cертификат \"%s\" не был издан \"%s\".", commonName().c_str(),
                    issuer->commonName().c_str());
  }
  return verify(issuer->getPubKey());
}

// True means different, as with a comparison function; if either certificate is missing they also
// count as different.
bool TZeX509::cmpIssuerAndSerial(TZeX509* other) {
  if (other == nullptr || x509_ == nullptr || other->x509_ == nullptr) return true;
  return X509_issuer_and_serial_cmp(x509_, other->x509_) != 0;
}

// ---------------------------------------------------------------------------
// Issuing and revocation

X509_EXTENSION* TZeX509::issuerExt(int nid, const char* value) {
  // The extensions made here point to this certificate's key, so without a subject key identifier
  // of its own there is nothing to build. The caller owns the result and hands it to replaceExt.
  if (x509_ == nullptr || X509_get_ext_by_NID(x509_, NID_subject_key_identifier, -1) < 0) return nullptr;
  X509V3_CTX ctx;
  // This certificate stands as the issuer in the context; values such as "issuer:copy" are taken
  // from it.
  X509V3_set_ctx(&ctx, x509_, nullptr, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) ERR_clear_error();
  return ext;
}

X509_EXTENSION* TZeX509::thisAuthKeyIdent() { return issuerExt(NID_authority_key_identifier, "keyid:always"); }

X509_EXTENSION* TZeX509::thisIssAltName() {
  // An issuer without alternative names would give an empty sequence, which
  // the profile of certificates does not allow.
  if (x509_ == nullptr || X509_get_ext_by_NID(x509_, NID_subject_alt_name, -1) < 0) return nullptr;
  return issuerExt(NID_issuer_alt_name, "issuer:copy");
}

// Both limits are days counted from now: 0 and 365 give a certificate that starts at once and
// lasts a year.
ZEXSTATUS TZeX509::produseCertificate(TZeX509* subject, int nbDays, int naDays) {
  time_t now = std::time(nullptr);
  return produseCertificateTM(subject, TCASN1Time(now + static_cast<time_t>(nbDays) * kDay),
                              TCASN1Time(now + static_cast<time_t>(naDays) * kDay));
}

ZEXSTATUS TZeX509::produseCertificateTM(TZeX509* subject, const TCASN1Time& notBefore,
                                        const TCASN1Time& notAfter) {
  if (subject == nullptr || subject->x509_ == nullptr) return ZEX_E_MISSING_PARAM;
  // A start certificate issues nothing. A key with full CA rights issues anything, and one that
  // may only issue start certificates marks the subject as temporary first, so that the limit
  // shows in what it signs.
  bool allowed = !isStart();
  if (allowed && !canSign(true)) {
    allowed = issueStartCerts();
    if (allowed) subject->setTemporary();
  }
  if (!allowed)
    return zexLog(ZEX_E_CERT_RIGHTS, "Ключ владельца \"%s\" не имеет полномочий для выработки сертификата \"%s\"",
                  commonName().c_str(), subject->commonName().c_str());
  subject->setNotBefore(notBefore);
  subject->setNotAfter(notAfter);
  subject->setupUserSerial();
  subject->setIssuerName(getSubjectName());
  // Runs after the dates are set, to cut them to this certificate's own period. Like the other
  // changes it must come before signing, because the signature covers them.
  subject->resetTimes(this);
  if (X509_EXTENSION* aki = thisAuthKeyIdent()) subject->replaceExt(NID_authority_key_identifier, aki);
  if (X509_EXTENSION* ian = thisIssAltName()) subject->replaceExt(NID_issuer_alt_name, ian);
  // The key is looked up by this certificate's key identifier, so the signature comes from the key
  // it describes.
  return subject->sign_ex(getCSP(), getSubjectKeyIdRef());
}

ZEXSTATUS TZeX509::mkSelfIssued(TZeX509Csp* csp, long notBefore, long notAfter) {
  if (x509_ == nullptr) return ZEX_E_MISSING_PARAM;
  const int uidNid = zexNid(zexobj::zelmarUID);
  if (uidNid != 0 && X509_get_ext_by_NID(x509_, uidNid, -1) < 0) {
    TCASN1OctetString id = getUserID();
    if (!id.empty()) setUserSerial(id);
  }
  setNotBefore(TCASN1Time(static_cast<time_t>(zexCspServices().adjustNotBefore(notBefore))));
  setNotAfter(TCASN1Time(static_cast<time_t>(notAfter)));
  setIssuerName(getSubjectName());
  // The certificate acts as its own issuer here, so it must already have its subject key
  // identifier; otherwise no authority key identifier is added.
  if (X509_EXTENSION* aki = thisAuthKeyIdent()) replaceExt(NID_authority_key_identifier, aki);
  if (X509_EXTENSION* ian = thisIssAltName()) replaceExt(NID_issuer_alt_name, ian);
  // A copy, because sign_ex ends in refreshExtensions, which frees the identifier that
  // getSubjectKeyIdRef points to.
  OctPtr ownId(getSubjectKeyIdRef() ? ASN1_OCTET_STRING_dup(getSubjectKeyIdRef()) : nullptr);
  ZEXSTATUS status = sign_ex(csp, ownId.get());
  if (zexFailed(status)) return status;
  return zexCspServices().storeCertificate(csp, this, true);
}

// Cuts the period to the issuer's: 2019 to 2035 under an issuer valid from 2020 to 2030 becomes
// 2020 to 2030. Gives 0 for no change, 1 for a changed end and 2 for a changed start, also when
// both changed; -1 when a certificate is missing.
int TZeX509::resetTimes(TZeX509* issuer) {
  if (issuer == nullptr || issuer->x509_ == nullptr || x509_ == nullptr) return -1;
  int result = 0;
  if (ASN1_TIME_compare(X509_get0_notAfter(x509_), X509_get0_notAfter(issuer->x509_)) > 0) {
    X509_set1_notAfter(x509_, X509_get0_notAfter(issuer->x509_));
    zexLog(ZEX_I_CERT_DATE_LIMITED,
           "Значение даты окончания действия сертификата ключей владельца \"%s\" ограничено датой окончания "
           "действия сертификата издателя %s.",
           commonName().c_str(), getNotAfter().toPretty().c_str());
    result = 1;
  }
  if (ASN1_TIME_compare(X509_get0_notBefore(x509_), X509_get0_notBefore(issuer->x509_)) < 0) {
    X509_set1_notBefore(x509_, X509_get0_notBefore(issuer->x509_));
    zexLog(ZEX_I_CERT_DATE_LIMITED,
           "Значение даты начала действия сертификата ключей владельца \"%s\" ограничено датой начала "
           "действия сертификата издателя %s.",
           commonName().c_str(), getNotBefore().toPretty().c_str());
    result = 2;
  }
  return result;
}

TCASN1Time TZeX509::getRevokedDate() const { return TCASN1Time(revDate_); }

void TZeX509::setRevoked(int reason, long date) {
  // A negative reason or "remove from CRL" lifts the revocation. The date is kept only while the
  // stored status has the blocked bit. Reason 0 is a revocation like the others.
  if (reason < 0 || reason == ZEX_REASON_REMOVE_FROM_CRL) {
    revReason_ = ZEX_REASON_NONE;
    revDate_ = (status() & ZEX_CERT_DB_BLOCKED_BIT) ? date : 0;
    return;
  }
  revReason_ = reason;
  // A date of 0 stands for today.
  revDate_ = date != 0 ? date : today();
}

// ---------------------------------------------------------------------------
// View

TCString& TZeX509::getView(TCString& html, bool print, const char* title) {
  if (x509_ == nullptr) {
    html += "????";
    return html;
  }
  // An unsigned certificate shows only this notice, even when its names and key are already filled
  // in.
  if (empty()) {
    html += tr("<<Сертификат отсутствует>>");
    return html;
  }
  html += "<body rigthmargin=\"10\">";
  setDefHTMLCellPadding(print ? 0 : 2);
  if (print) htmlAddProfileHeader(html, this);
  TCString kind = getKindDescirption(0);
  if (title != nullptr && *title != '\0') {
    html.cat_printf("<blockquote><font size=5 color=\"#083B7A\"><b>%s</b></font></blockquote>", title);
  } else if (getCurrentLanguageID() != 0) {
    html.cat_printf(zexTrFmt("<blockquote><font size=5 color=\"#083B7A\"><b>Информация о сертификате %s%s</b></font></blockquote>"),
                    kind.isEmpty() ? "" : tr("ключа"), kind.c_str());
  } else {
    html.cat_printf("<blockquote><font size=5 color=\"#083B7A\"><b>Information about the %s certificate</b></font></blockquote>",
                    kind.c_str());
  }
  htmlAddSectionHeader(html, tr("Владелец"));
  TZeX509Name(X509_get_subject_name(x509_)).getHtml(html);
  htmlAddSectionHeader(html, tr("Издан"));
  TZeX509Name(X509_get_issuer_name(x509_)).getHtml(html);

  // The rows are collected apart because the table around them is written only once they are
  // complete.
  TCString rows;
  TCASN1Integer serial = getSerial();
  if (!serial.isZero())
    rows.cat_printf(zexTrFmt("<tr><td><b>Серийный № сертификата :</b></td><td>%s (%s)</td></tr>"),
                    serial.toHex().c_str(), serial.toDec().c_str());
  rows += "<br>";
  // Green marks a certificate whose period has not begun yet; below, red marks one that has ended.
  rows.cat_printf(zexTrFmt("<br><tr><td><b>Действует с :</b></td><td><font color =\"%s\">%s</font></td></tr>"),
                  checkDate() == 1 ? "green" : "black", getNotBefore().toPretty().c_str());
  rows.cat_printf(zexTrFmt("<tr><td><b>Окончит действие : </b></td><td><font color =\"%s\">%s</font></td></tr>"),
                  isExpired(0) ? "red" : "black", getNotAfter().toPretty().c_str());
  htmlAddStatusRow(rows, this, print, static_cast<long>(revDate_));
  html.cat_printf("<table  cellspacing=\"0\" cellpadding=\"%d\">%s</table>", getDefHTMLCellPadding(), rows.c_str());

  TCString keyHeader;
  keyHeader.printf(zexTrFmt("Открытый ключ%s"), kind.c_str());
  htmlAddSectionHeader(html, keyHeader.c_str());
  getX509PubKeyView(html, X509_get_X509_PUBKEY(x509_), false);

  const int kaNid = zexNid(zexobj::kaParams);
  if (kaNid != 0) {
    AlgPtr ka(static_cast<X509_ALGOR*>(X509_get_ext_d2i(x509_, kaNid, nullptr, nullptr)));
    // X509_get_ext_d2i needs a registered method for the extension; when it gives nothing, the raw
    // value is decoded directly.
    if (!ka) ka.reset(decodeAlgExt(kaNid));
    if (ka) {
      htmlAddSectionHeader(html, tr("Параметры для генерации ключа связи"));
      getX509AlgParsView(html, ka.get(), false);
    }
  }
  htmlAddSectionHeader(html, tr("Расширения"));
  printV3ext(html);
  htmlAddSectionHeader(html, tr("Цифровая подпись"));
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(&sig, &alg, x509_);
  htmlAddSignatureView(html, sig, alg);
  // On screen the view ends with the flags, in print with the profile's footer, which matches the
  // profile header written at the start.
  if (!print)
    htmlAddFlagsSection(html, this);
  else
    htmlAddProfileFooter(html, this);
  html += "</body>";
  return html;
}

// Reads the extension's value straight as an algorithm identifier, without an extension method.
// The caller frees the result; null means that the extension is absent or cannot be read.
X509_ALGOR* TZeX509::decodeAlgExt(int nid) const {
  int at = x509_ != nullptr ? X509_get_ext_by_NID(x509_, nid, -1) : -1;
  if (at < 0) return nullptr;
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(x509_, at));
  const unsigned char* p = value->data;
  X509_ALGOR* alg = d2i_X509_ALGOR(nullptr, &p, value->length);
  if (alg == nullptr) ERR_clear_error();
  return alg;
}

// ---------------------------------------------------------------------------

TZeX509Ref::TZeX509Ref(X509* cert) : TZeX509() {
  // Drops the empty certificate that the base constructor made. cert goes into x509_ only and not
  // into ownCert_, so it is never freed here and must outlive this object.
  TZeX509::free();
  x509_ = cert;
  if (x509_ != nullptr) X509_check_ca(x509_);
}

TZeX509Ref::~TZeX509Ref() = default;
