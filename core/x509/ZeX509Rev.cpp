// One CRL entry, the reason texts and the revocation state records.
#include "zex/ZeX509Rev.h"

#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <vector>

#include "zelrtl2/datetime.h"
#include "zelrtl2/textcopy.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeXHtml.h"
#include "zex/default_keys.h"
#include "zex/gost28147.h"
#include "zex/objects.h"
#include "zex/zlog.h"

namespace {

const char* tr(const char* text) { return zmrTranslateString(text); }

// Byte 0 is the least significant, so {0x01, 0, 0, 0, 0, 0, 0, 0} gives 1 whatever the host's byte
// order; the MAC-based keys and identifiers stay the same across machines.
uint64_t le64(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

// The ENUMERATED value of a CRLReason extension: the short DER form is read
// in place, anything else goes through the decoder.
int reasonOfExtension(const X509_EXTENSION* ext) {
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ext));
  const unsigned char* p = ASN1_STRING_get0_data(data);
  int n = ASN1_STRING_length(data);
  // 0A 01 06 is read here as 6. A value byte of 0x80 or above has its sign bit set in DER, so it
  // is left to the decoder.
  if (n == 3 && p[0] == V_ASN1_ENUMERATED && p[1] == 1 && p[2] < 0x80) return p[2];
  ze::Asn1StringPtr e(d2i_ASN1_ENUMERATED(nullptr, &p, n));
  if (e == nullptr) return -1;
  long v = ASN1_ENUMERATED_get(e.get());
  // Negative values and those beyond an int become -1, the same answer as for an extension that
  // cannot be decoded.
  return v < 0 || v > 0x7FFFFFFF ? -1 : static_cast<int>(v);
}

// Reads a time extension of the entry. The nid must name one that decodes to a GeneralizedTime,
// since the cast is unchecked. A missing, undecodable or repeated extension makes the OpenSSL
// getter return null, and all of these end as 0.
time_t entryExtTime(const X509_REVOKED* e, int nid, bool local) {
  if (e == nullptr) return 0;
  ze::Asn1StringPtr t(static_cast<ASN1_GENERALIZEDTIME*>(X509_REVOKED_get_ext_d2i(e, nid, nullptr, nullptr)));
  if (t == nullptr) return 0;
  return getTime_t(t.get(), local);
}

// Hexadecimal text of the serial's content bytes, at most 40 characters.
void serialText(char (&out)[41], const X509_REVOKED* e) {
  const ASN1_INTEGER* s = X509_REVOKED_get0_serialNumber(e);
  TCString hex;
  if (s != nullptr) hex.assignBuffer(ASN1_STRING_get0_data(s), static_cast<size_t>(ASN1_STRING_length(s)));
  // The cut happens here: a 21-byte serial makes 42 digits, of which the first 40 are kept, so
  // records match serials by that prefix.
  copyText(out, sizeof(out), hex.c_str());
}

}  // namespace

uint64_t mapSerialNmber(const ASN1_INTEGER* serial) {
  if (serial == nullptr) return 0;
  int type = ASN1_STRING_type(serial);
  if (type != V_ASN1_INTEGER && type != V_ASN1_NEG_INTEGER) return 0;
  const unsigned char* p = ASN1_STRING_get0_data(serial);
  int n = ASN1_STRING_length(serial);
  if (n <= 8) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    // OpenSSL keeps the magnitude in the content and the sign in the type, so the two's complement
    // is formed here: content 01 with the negative type gives 0xFFFFFFFFFFFFFFFF.
    return type == V_ASN1_NEG_INTEGER ? ~v + 1 : v;
  }
  uint8_t mac[8] = {};
  if (ZeX_makeImitDS(p, static_cast<size_t>(n), zexIdentifierKey(), mac) != 0) return 0;
  return le64(mac);
}

// Tells whether newReason may follow currentReason in the revocation history. The current state
// picks the rule, and a repeat of the same code is refused before that, even for states that
// otherwise accept changes.
bool isCompartibleCrlReasons(int newReason, int currentReason) {
  if (newReason == currentReason) return false;
  switch (currentReason) {
    // These are end states: nothing may follow them, so 6 after 9 is refused.
    case 0: case 1: case 2: case 3: case 4: case 5: case 9:
      return false;
    case -1: case 8:
      // A certificate that is not revoked, or was already resumed, has no hold to lift, so 8 is
      // the one code refused here.
      return newReason != 8;
    default:
      // Code 6 lands here, which lets a hold be lifted by 8 or turned into a final revocation such
      // as 1. Nonstandard codes like 7 and 10 take the same path.
      return true;
  }
}

// Decides whether a later entry replaces the one held for the same serial. A held hold, removal or
// missing reason gives way to anything; a final reason gives way only to another final one. With 1
// held, a following hold is ignored while 4 takes over.
bool crlEntryTakesOver(int held, int next) {
  // Here 7 counts as final, whereas isCompartibleCrlReasons lets other codes follow it; the two
  // rules are separate and must not be merged blindly.
  const bool heldFinal = held >= 0 && held != ZEX_REV_HOLD && held != ZEX_REV_REMOVE_FROM_CRL;
  if (!heldFinal) return true;
  // A negative next, meaning no reason given, passes this test and so also replaces a final
  // reason.
  return next != ZEX_REV_HOLD && next != ZEX_REV_REMOVE_FROM_CRL;
}

// ---- facts of an OpenSSL entry ----------------------------------------------------

time_t getRevokationDate(const X509_REVOKED* e, bool local) {
  // 0 means there is no entry; local is handed on to the time conversion.
  return e != nullptr ? getTime_t(X509_REVOKED_get0_revocationDate(e), local) : 0;
}

time_t getInvalidityDate(const X509_REVOKED* e, bool local) {
  return entryExtTime(e, NID_invalidity_date, local);
}

int getRevRevokeReason(const X509_REVOKED* e) {
  if (e == nullptr) return -1;
  // Searching from -1 starts at the first extension, so if the reason were present twice the first
  // one would count.
  int at = X509_REVOKED_get_ext_by_NID(e, NID_crl_reason, -1);
  return at < 0 ? -1 : reasonOfExtension(X509_REVOKED_get_ext(e, at));
}

bool getRevokedSKID(const X509_REVOKED* e, char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  // Emptied before any check of the entry, so each later failure leaves a valid empty string in
  // the caller's buffer.
  out[0] = '\0';
  if (e == nullptr) return false;
  ze::Asn1OctetPtr id(
      static_cast<ASN1_OCTET_STRING*>(X509_REVOKED_get_ext_d2i(e, NID_subject_key_identifier, nullptr, nullptr)));
  if (id == nullptr) return false;
  size_t n = static_cast<size_t>(ASN1_STRING_length(id.get()));
  // Strictly less, to leave room for the end mark: an 8-byte identifier needs size 9. One that
  // does not fit is refused whole instead of being cut.
  bool fits = n < size;
  if (fits) {
    memcpy(out, ASN1_STRING_get0_data(id.get()), n);
    out[n] = '\0';
  }
  return fits;
}

// Takes the reason from the entry's own extension; the other overload spares a second parse when
// the caller already has it.
uint64_t getRevRecID(const X509_REVOKED* e) { return getRevRecID(e, getRevRevokeReason(e)); }

// Builds a 64-bit identifier from serial, revocation date and reason, so two entries equal in
// these three share it whatever other extensions they carry. 0 means no entry or a failed MAC.
uint64_t getRevRecID(const X509_REVOKED* e, int reason) {
  if (e == nullptr) return 0;
  const ASN1_INTEGER* s = X509_REVOKED_get0_serialNumber(e);
  const ASN1_TIME* t = X509_REVOKED_get0_revocationDate(e);
  // Serial content, date text, reason (32-bit little-endian). Entries too long
  // for a fixed buffer are taken whole rather than cut.
  std::vector<uint8_t> bytes;
  bytes.reserve(64);
  if (s != nullptr) bytes.insert(bytes.end(), ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
  if (t != nullptr) bytes.insert(bytes.end(), ASN1_STRING_get0_data(t), ASN1_STRING_get0_data(t) + ASN1_STRING_length(t));
  // A missing reason, -1, becomes FF FF FF FF and so differs from reason 0. Reason 6 is appended
  // as 06 00 00 00, independent of the host's byte order.
  uint32_t r = static_cast<uint32_t>(reason);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(r >> (8 * i)));
  uint8_t key[32] = {};
  // The key is the start of the message itself, zero-padded to 32 bytes, so the identifier can be
  // recomputed from the entry alone. A 2-byte serial with a 13-byte UTCTime and the reason gives
  // 19 bytes, leaving 13 zeros.
  memcpy(key, bytes.data(), bytes.size() < 32 ? bytes.size() : 32);
  uint8_t mac[8] = {};
  ZEXSTATUS st = ZeX_makeImitDS(bytes.data(), bytes.size(), key, mac);
  OPENSSL_cleanse(key, sizeof(key));
  return st == 0 ? le64(mac) : 0;
}

// ---- TZeX509Rev ------------------------------------------------------------------------

TZeX509Rev::TZeX509Rev() : TCASN1Base(ZEX_KIND_REVOKED), rev_(X509_REVOKED_new()) {}

// Works on a duplicate, so the caller's entry is neither changed nor owned.
TZeX509Rev::TZeX509Rev(const X509_REVOKED* e) : TCASN1Base(ZEX_KIND_REVOKED) {
  set(const_cast<X509_REVOKED*>(e), true);
}

// The default constructor must run first: both setters need an allocated entry and do nothing
// without one.
TZeX509Rev::TZeX509Rev(const TCASN1Integer& serial, const TCASN1Time& date) : TZeX509Rev() {
  setSerial(serial);
  setDate(date);
}

TZeX509Rev::TZeX509Rev(TZeX509* cert, unsigned reason, long date, long invalidity, bool flag)
    : TZeX509Rev() {
  if (date == 0) date = static_cast<long>(std::time(nullptr));
  // Must follow the default for date: with both given as 0, date becomes the current time and
  // invalidity takes that same value.
  if (invalidity == 0) invalidity = date;
  setDate(date, flag);
  if (cert != nullptr) {
    setSerial(cert->getSerial());
    commonName_ = cert->commonName();
  }
  // An unsigned value converted to -1 adds no reason extension, as setReason then touches just the
  // kept reason.
  setReason(static_cast<int>(reason));
  setInvalidityDate(TCASN1Time(static_cast<time_t>(invalidity), flag));
}

// The assignment does the copying; it finds an empty object here and gives it its own duplicate of
// the entry.
TZeX509Rev::TZeX509Rev(const TZeX509Rev& other) : TCASN1Base(other.kind_) { *this = other; }

TZeX509Rev& TZeX509Rev::operator=(const TZeX509Rev& other) {
  if (this == &other) return *this;
  set(other.rev_.get(), true);
  // These copies must come after set(), which recomputes reason_ from the extension and zeroes
  // id_. The kept reason can differ from the extension after setReason(-1), and the copy has to
  // show the same state.
  reason_ = other.reason_;
  sequence_ = other.sequence_;
  commonName_ = other.commonName_;
  id_ = other.id_;
  return *this;
}

TZeX509Rev::~TZeX509Rev() {
  // serialRef_ may point at the integer inside rev_, so it lets go before the members are
  // destroyed and the entry is freed.
  serialRef_.setRefTo(nullptr);
}

void TZeX509Rev::refreshReason() { reason_ = getRevRevokeReason(rev_.get()); }

void TZeX509Rev::set(X509_REVOKED* e, bool dup) {
  // The old entry may be freed below, so the reference into it is dropped first.
  serialRef_.setRefTo(nullptr);
  // Being handed the pointer it already owns, the object must stop here: resetting a smart pointer
  // to its own pointer frees the entry and keeps a dangling address.
  if (e == rev_.get() && !dup) return;
  // Without dup the entry is taken over.
  rev_.reset(dup && e != nullptr ? X509_REVOKED_dup(e) : e);
  id_ = 0;
  refreshReason();
}

// With dup the caller gets a copy to free; without it the object remains the owner. Changes made
// through the lent pointer do not reach reason_ or id_, so those may go stale.
X509_REVOKED* TZeX509Rev::get(bool dup) const {
  return dup && rev_ != nullptr ? X509_REVOKED_dup(rev_.get()) : rev_.get();
}

int TZeX509Rev::_do_i2d(unsigned char* out) {
  if (rev_ == nullptr) return 0;
  // The OpenSSL encoder moves the pointer it is given, so it works on a local one. The buffer must
  // hold at least derSize() bytes.
  unsigned char* p = out;
  return i2d_X509_REVOKED(rev_.get(), &p);
}

// With a null output OpenSSL just counts the bytes; no entry counts as 0.
int TZeX509Rev::derSize() { return rev_ != nullptr ? i2d_X509_REVOKED(rev_.get(), nullptr) : 0; }

const unsigned char* TZeX509Rev::_do_d2i(const unsigned char* bytes, long length) {
  serialRef_.setRefTo(nullptr);
  // The old entry goes before parsing starts, so a failed decode leaves the object empty instead
  // of holding the former contents.
  rev_.reset();
  id_ = 0;
  const unsigned char* p = bytes;
  rev_.reset(d2i_X509_REVOKED(nullptr, &p, length));
  refreshReason();
  // The decoder has moved p past the bytes it consumed, which tells the caller where the next
  // element starts.
  return rev_ != nullptr ? p : nullptr;
}

bool TZeX509Rev::setSerial(const TCASN1Integer& serial) {
  if (rev_ == nullptr || serial.value() == nullptr) return false;
  serialRef_.setRefTo(nullptr);
  // The serial is part of the identifier, so the stored one is discarded and id() computes it
  // anew.
  id_ = 0;
  return X509_REVOKED_set_serialNumber(rev_.get(), const_cast<ASN1_INTEGER*>(serial.value())) == 1;
}

const ASN1_INTEGER* TZeX509Rev::getSerialNum() const {
  return rev_ != nullptr ? X509_REVOKED_get0_serialNumber(rev_.get()) : nullptr;
}

// Returns the member wrapper, pointed at the integer inside the entry. Later calls return the same
// object, and set(), setSerial(), decoding and destruction detach it, so a caller who needs the
// value longer must copy it.
TCASN1Integer& TZeX509Rev::getSerial() {
  serialRef_.setRefTo(const_cast<ASN1_INTEGER*>(getSerialNum()));
  return serialRef_;
}

// These are the raw content bytes, not hexadecimal digits; the text may therefore hold zero bytes.
TCString TZeX509Rev::getSerialStr() const {
  const ASN1_INTEGER* s = getSerialNum();
  if (s == nullptr) return TCString();
  return TCString(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                  static_cast<size_t>(ASN1_STRING_length(s)));
}

void TZeX509Rev::setDate(long t, bool flag) { setDate(TCASN1Time(static_cast<time_t>(t), flag)); }

void TZeX509Rev::setDate(const TCASN1Time& t) {
  if (rev_ == nullptr) return;
  // UTCTime where two digits can say the year, GeneralizedTime beyond 2049.
  ze::Asn1StringPtr utc(t.toUTCtime());
  // The setter copies the time, so the converted one can be freed on return. A null conversion
  // falls back to the time as given.
  if (utc != nullptr) {
    X509_REVOKED_set_revocationDate(rev_.get(), utc.get());
  } else if (t.value() != nullptr) {
    X509_REVOKED_set_revocationDate(rev_.get(), const_cast<ASN1_TIME*>(t.value()));
  }
  id_ = 0;
}

TCASN1Time TZeX509Rev::getDate() const {
  const ASN1_TIME* t = rev_ != nullptr ? X509_REVOKED_get0_revocationDate(rev_.get()) : nullptr;
  // Without an entry the result is the epoch, time 0, so callers always get a usable object.
  return t != nullptr ? TCASN1Time(t) : TCASN1Time(static_cast<time_t>(0));
}

bool TZeX509Rev::setInvalidityDate(const TCASN1Time& t) {
  if (rev_ == nullptr || t.value() == nullptr) return false;
  // One invalidity date per entry: a second is refused rather than replacing the first. Checking
  // up front also keeps OpenSSL from queueing an error for the duplicate. id_ stays, as the
  // identifier does not cover this date.
  if (X509_REVOKED_get_ext_by_NID(rev_.get(), NID_invalidity_date, -1) >= 0) return false;
  return X509_REVOKED_add1_ext_i2d(rev_.get(), NID_invalidity_date, const_cast<ASN1_STRING*>(t.value()), 0,
                                   X509V3_ADD_DEFAULT) == 1;
}

// On false the caller's out is left untouched.
bool TZeX509Rev::getInvalidityDate(TCASN1Time& out) const {
  if (rev_ == nullptr) return false;
  ze::Asn1StringPtr t(
      static_cast<ASN1_GENERALIZEDTIME*>(X509_REVOKED_get_ext_d2i(rev_.get(), NID_invalidity_date, nullptr, nullptr)));
  if (t == nullptr) return false;
  out.set(t.get(), true);
  return true;
}

// Reads the extension afresh instead of returning reason_; the two differ after setReason(-1).
int TZeX509Rev::getReason() const { return getRevRevokeReason(rev_.get()); }

bool TZeX509Rev::setReason(int reason) {
  // -1 resets just the kept reason and reports false; an extension already in the entry stays and
  // getReason() still finds it.
  if (reason == -1) {
    reason_ = -1;
    return false;
  }
  if (rev_ == nullptr || X509_REVOKED_get_ext_by_NID(rev_.get(), NID_crl_reason, -1) >= 0) return false;
  ze::Asn1StringPtr e(ASN1_ENUMERATED_new());
  bool ok = e != nullptr && ASN1_ENUMERATED_set(e.get(), reason) == 1 &&
            X509_REVOKED_add1_ext_i2d(rev_.get(), NID_crl_reason, e.get(), 0, X509V3_ADD_DEFAULT) == 1;
  // The kept reason changes only once the extension is really in the entry, and the identifier
  // must follow because it covers the reason.
  if (ok) {
    reason_ = reason;
    id_ = 0;
  }
  return ok;
}

bool TZeX509Rev::setSubjectKeyID(const ASN1_OCTET_STRING* id) {
  if (rev_ == nullptr || id == nullptr) return false;
  if (X509_REVOKED_get_ext_by_NID(rev_.get(), NID_subject_key_identifier, -1) >= 0) return false;
  return X509_REVOKED_add1_ext_i2d(rev_.get(), NID_subject_key_identifier, const_cast<ASN1_OCTET_STRING*>(id), 0,
                                   X509V3_ADD_DEFAULT) == 1;
}

// Ownership depends on out: given a string, it is filled with a copy and returned; given null, a
// new string is returned that the caller must free. Null means no identifier or a failed copy.
ASN1_OCTET_STRING* TZeX509Rev::getSubjectKeyID(ASN1_OCTET_STRING* out) const {
  if (rev_ == nullptr) return nullptr;
  ze::Asn1OctetPtr id(static_cast<ASN1_OCTET_STRING*>(
      X509_REVOKED_get_ext_d2i(rev_.get(), NID_subject_key_identifier, nullptr, nullptr)));
  // Without the caller's string the decoded one is handed out.
  if (id == nullptr || out == nullptr) return id.release();
  bool ok = ASN1_STRING_set(out, ASN1_STRING_get0_data(id.get()), ASN1_STRING_length(id.get())) == 1;
  return ok ? out : nullptr;
}

TCString TZeX509Rev::getSubjectKeyIDStr() const {
  // The call without a target string passes ownership, so the smart pointer has to free it.
  ze::Asn1OctetPtr id(getSubjectKeyID(nullptr));
  if (id == nullptr) return TCString();
  return TCString(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id.get())),
                  static_cast<size_t>(ASN1_STRING_length(id.get())));
}

void TZeX509Rev::removeSKID_ext() {
  if (rev_ == nullptr) return;
  int at;
  // Deleting shifts the later indexes, so the search restarts from the beginning until none is
  // left. OpenSSL hands the removed extension back and the pointer frees it.
  while ((at = X509_REVOKED_get_ext_by_NID(rev_.get(), NID_subject_key_identifier, -1)) >= 0)
    ze::X509ExtPtr dropped(X509_REVOKED_delete_ext(rev_.get(), at));
}

bool TZeX509Rev::isCA() const {
  // The presence of the extension decides; its content is not decoded.
  return rev_ != nullptr && X509_REVOKED_get_ext_by_NID(rev_.get(), NID_basic_constraints, -1) >= 0;
}

bool TZeX509Rev::addExtension(const X509_EXTENSION* ext) {
  if (rev_ == nullptr || ext == nullptr) return false;
  // -1 appends at the end, and OpenSSL stores a copy, so the caller still owns ext.
  bool ok = X509_REVOKED_add_ext(rev_.get(), const_cast<X509_EXTENSION*>(ext), -1) == 1;
  if (ok) {
    // The added extension may itself be a reason code, so both derived values are renewed.
    refreshReason();
    id_ = 0;
  }
  return ok;
}

bool TZeX509Rev::addExtension(const x509v3ext* ext) {
  return ext != nullptr && ext->isValid() && addExtension(ext->get(false));
}

// Returns the length of the list, not the number added; refused extensions do not lower it.
int TZeX509Rev::addExtensions(const TX509v3ExtList& list) {
  for (int i = 0; i < list.count(); ++i) addExtension(list.at(i));
  return list.count();
}

uint64_t TZeX509Rev::id() {
  // Computed on first use. 0 doubles as "not computed", so a failure is tried again at the next
  // call. A method that changes serial, date or reason must set id_ back to 0.
  if (id_ == 0) id_ = getRevRecID(rev_.get());
  return id_;
}

bool TZeX509Rev::getRevokeID(uint64_t& out) {
  out = id();
  return out != 0;
}

TCString TZeX509Rev::getRevokeIDStr() {
  uint64_t v = id();
  TCString s;
  if (v != 0) s.assign(v, 16, true);
  return s;
}

bool TZeX509Rev::getRevokeIDStr(char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  TCString s = getRevokeIDStr();
  // Text exactly as long as the buffer is refused too, because the end mark needs one more byte.
  // An entry without an identifier gives an empty text and still succeeds.
  if (s.size() >= size) {
    out[0] = '\0';
    return false;
  }
  memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

TCString& TZeX509Rev::getDescription(TCString& out) const {
  TCASN1Integer serial(getSerialNum());
  TCASN1Time inv;
  bool hasInv = getInvalidityDate(inv);
  int reason = getReason();
  // The five lines keep a fixed order: serial, revocation date, reason, invalidity date or "-",
  // and "+" or "-" for the CA mark. A missing reason is shown as code 0.
  out.printf("%s\n%s\n%s\n%s\n%s", serial.toHex().c_str(), getDate().toSortable(true, true).c_str(),
             getRevokedReason(reason < 0 ? 0 : reason), hasInv ? inv.toSortable(true, true).c_str() : "-",
             isCA() ? "+" : "-");
  return out;
}

TCString TZeX509Rev::shortDescr() const {
  TCASN1Integer serial(getSerialNum());
  // Unlike getDescription, a missing reason goes in as -1 and gets the text of that code.
  return TCString::format(zexTrFmt("S/N: %s, причина: \"%s\", дата: %s"), serial.toHex().c_str(),
                          getRevokedReason(getReason()), getDate().toPretty(true, false).c_str());
}

// Appends to html and does not clear it, so a caller can build a page from several views.
TCString& TZeX509Rev::getView(TCString& html, bool, const char*) {
  if (!commonName_.isEmpty())
    htmlAddTwoColumnRow(html, tr("Владелец - "), htmlEscaped(commonName_.c_str()).c_str());
  html += "<table>";
  TCASN1Integer serial(getSerialNum());
  htmlAddTwoColumnRow(html, tr("Серийный номер"), serial.toHex().c_str());
  htmlAddTwoColumnRow(html, tr("Дата отзыва"), getDate().toPretty(true, true).c_str());
  TCASN1Time inv;
  if (getInvalidityDate(inv)) htmlAddTwoColumnRow(html, tr("Дата выявления"), inv.toPretty(true, true).c_str());
  htmlAddTwoColumnRow(html, tr("ID заявки"), getRevokeIDStr().c_str());
  html += "</table>";
  htmlAddSectionHeader(html, tr("Расширения"));
  if (rev_ != nullptr) TX509v3ExtList(X509_REVOKED_get0_extensions(rev_.get())).getHtml(html, true);
  return html;
}

// ---- records ---------------------------------------------------------------------------

void TCRevokeInfo::clear() { memset(this, 0, sizeof(*this)); }

// Clearing first means a null entry leaves an all-zero record. A missing reason is stored as 0,
// and revokeID stays empty because only set() fills it.
void TCRevokeInfo::simpleSet(const X509_REVOKED* e, bool localTime) {
  clear();
  if (e == nullptr) return;
  serialText(serial, e);
  int r = getRevRevokeReason(e);
  reason = r < 0 ? 0 : r;
  revDate = getRevokationDate(e, localTime);
  invDate = getInvalidityDate(e, localTime);
}

void TCRevokeInfo::set(const X509_REVOKED* e) {
  simpleSet(e, true);
  if (e == nullptr) return;
  TCString id;
  id.assign(getRevRecID(e), 16, true);
  copyText(revokeID, sizeof(revokeID), id.c_str());
}

namespace {
int compareRevokeInfo(const void* a, const void* b) {
  // Order and equality rest on the serial text alone, so two long serials with the same first 40
  // digits count as equal.
  return strcmp(static_cast<const TCRevokeInfo*>(a)->serial, static_cast<const TCRevokeInfo*>(b)->serial);
}
}  // namespace

TCRevokeVector::TCRevokeVector(int limit)
    : TCSortedVector(sizeof(TCRevokeInfo), limit > 0 ? limit : 1, 256, compareRevokeInfo) {}

const TCRevokeInfo* TCRevokeVector::find(const char* serialText) const {
  if (serialText == nullptr) return nullptr;
  TCRevokeInfo key;
  // The search text is cut to 40 characters just like the stored ones, so the full 42 digits of a
  // 21-byte serial still find their record.
  strncpy(key.serial, serialText, sizeof(key.serial) - 1);
  return static_cast<const TCRevokeInfo*>(TCSortedVector::find(&key));
}

// The serial must not be changed through this pointer, since the vector is sorted by it.
TCRevokeInfo* TCRevokeVector::findMutable(const char* serialText) {
  return const_cast<TCRevokeInfo*>(find(serialText));
}

int TCRevokeVector::getLastReason(const char* serialText) const {
  const TCRevokeInfo* r = find(serialText);
  // -1 means the serial is not listed. An entry listed without a reason gives 0, because simpleSet
  // stores it that way.
  return r != nullptr ? r->reason : -1;
}

void TZeCRLMapEntry::set(const X509_REVOKED* e, int seq) { set(e, seq, getRevRevokeReason(e)); }

// For callers that have already parsed the reason. A null entry gets key 0, and a negative reason
// is kept as 0.
void TZeCRLMapEntry::set(const X509_REVOKED* e, int seq, int entryReason) {
  key = e != nullptr ? mapSerialNmber(X509_REVOKED_get0_serialNumber(e)) : 0;
  reason = entryReason < 0 ? 0 : entryReason;
  sequence = seq;
}

void TZeX509RevInfo::set(const X509_REVOKED* e, int seq) {
  TZeCRLMapEntry::set(e, seq);
  // Both dates are kept in local time; gm_time() and toGMT() depend on that.
  revDate = getRevokationDate(e, true);
  invDate = getInvalidityDate(e, true);
}

// 0 means no date and is returned as it is, as the zone shift would turn it into a real-looking
// time.
time_t TZeX509RevInfo::gm_time() const { return revDate != 0 ? localToGM(static_cast<time_t>(revDate)) : 0; }

// Converts in place, so call it once: a second call, or gm_time() afterwards, would apply the zone
// shift again.
void TZeX509RevInfo::toGMT() {
  if (revDate != 0) revDate = localToGM(static_cast<time_t>(revDate));
  if (invDate != 0) invDate = localToGM(static_cast<time_t>(invDate));
}

// This record is the state held in the CRL, proposed the change asked for. A refusal writes its
// explanation to message if one is given; on success message is not touched.
bool TZeX509RevInfo::isCompartibleReasons(const TZeX509RevInfo& proposed, TCString* message,
                                          const char* ownerName) const {
  const char* owner = ownerName != nullptr ? ownerName : "";
  // set() stores 0 for an entry without a reason, so -1 marks a certificate that is not listed at
  // all. It can be revoked or held, but there is nothing to resume.
  if (reason == -1) {
    if (proposed.reason != -1 && proposed.reason != 8) return true;
    if (message != nullptr)
      message->printf(zexTrFmt("Cертификат ключей владельца \"%s\" не был заблокирован и не может быть возобновлен!"),
                      owner);
    return false;
  }
  if (isCompartibleCrlReasons(proposed.reason, reason)) {
    // Lifting a hold has to be dated no earlier than the hold. Equal times pass: with a hold at
    // 1500000000, a renewal at 1499999999 is refused and one at 1500000000 accepted. Both dates
    // must be on the same clock, local or GMT.
    if (proposed.reason == 8 && reason == 6 && proposed.revDate < revDate) {
      if (message != nullptr)
        message->printf(zexTrFmt("Дата возобновленя действия %s сертификата ключей владельца \"%s\", S/N:%llX, не "
                                 "может быть меньшей, содержащйся в СОС: %s!"),
                        gm_dateTimeStr(proposed.gm_time()).c_str(), owner, static_cast<unsigned long long>(key),
                        gm_dateTimeStr(gm_time()).c_str());
      return false;
    }
    return true;
  }
  if (message != nullptr)
    message->printf(zexTrFmt("Код причины \"%s\" для сертификата ключей владельца \"%s\", S/N:%llX, не совместим с "
                             "содержащимся в СОС: \"%s\"!"),
                    ::getRevokedReason(proposed.reason), owner, static_cast<unsigned long long>(key),
                    ::getRevokedReason(reason));
  return false;
}
