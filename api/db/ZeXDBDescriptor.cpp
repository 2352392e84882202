// The database row: deleted mark, field texts by bit, revocation and hold,
// wildcard matching, and the field vocabulary of the filters' text forms.
#include <cstring>

#include "zelrtl2/datetime.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/dn_utils.h"
#include "db_internal.h"

namespace {

// The mark is the address of this array, not its text: isDeleted compares pointers, so another
// string with the same letters would not count.
const char kDeletedMark[] = "deleted";

// The bits column has two meanings. In a ZEXDSF_FIELD row it is a record field bit, and in a
// ZEXDSF_BOUND row it is 1 << bound as in the filter's exFields_, so a number means nothing
// without its kind. ZEXF_STATUS occurs in three rows under different names, and their order
// matters to the lookup by flag.
const TZeXDBFieldDescr kVocabulary[] = {
    {"SubjectCommonName", ZEXF_SUBJECT_CN, ZEXDSF_FIELD},
    {"SubjectOrganizationName", ZEXF_SUBJECT_O, ZEXDSF_FIELD},
    {"SubjectOrganizationalUnitName", ZEXF_SUBJECT_OU, ZEXDSF_FIELD},
    {"SubjectSerialNumber", ZEXF_SUBJECT_UID, ZEXDSF_FIELD},
    {"IssuerCommonName", ZEXF_ISSUER_CN, ZEXDSF_FIELD},
    {"IssuerOrganizationName", ZEXF_ISSUER_O, ZEXDSF_FIELD},
    {"IssuerOrganizationalUnitName", ZEXF_ISSUER_OU, ZEXDSF_FIELD},
    {"IssuerSerialNumber", ZEXF_ISSUER_SERIAL, ZEXDSF_FIELD},
    {"SubjectEMail", ZEXF_SUBJECT_EMAIL, ZEXDSF_FIELD},
    {"IssuerEMail", ZEXF_ISSUER_EMAIL, ZEXDSF_FIELD},
    {"SerialNumber", ZEXF_SERIAL, ZEXDSF_FIELD},
    {"IssuerUID", ZEXF_ISSUER_UID, ZEXDSF_FIELD},
    {"SubjectKeyID", ZEXF_SUBJECT_KEYID, ZEXDSF_FIELD},
    {"IssuerKeyID", ZEXF_ISSUER_KEYID, ZEXDSF_FIELD},
    {"Status", ZEXF_STATUS, ZEXDSF_FIELD},
    {"RevokeReason", ZEXF_REVOKE_REASON, ZEXDSF_FIELD},
    {"Flags", ZEXF_FLAGS, ZEXDSF_FIELD},
    {"AlgorithmID", ZEXF_ALGORITHM, ZEXDSF_FIELD},
    {"ExternalUserID", ZEXF_EXT_USER_ID, ZEXDSF_FIELD},
    {"EDRPOUCode", ZEXF_EDRPOU, ZEXDSF_FIELD},
    {"ObjectPofileID", ZEXF_PROFILE_ID, ZEXDSF_FIELD},
    {"DRFOUCode", ZEXF_DRFOU, ZEXDSF_FIELD},
    {"PSPNumber", ZEXF_PSP_NUMBER, ZEXDSF_FIELD},
    {"CardID", ZEXF_CARD_ID, ZEXDSF_FIELD},
    {"Title", ZEXF_TITLE, ZEXDSF_FIELD},
    {"UNZR", ZEXF_UNZR, ZEXDSF_FIELD},
    {"TelephoneNumber", ZEXF_TELEPHONE, ZEXDSF_FIELD},
    {"Locality", ZEXF_LOCALITY, ZEXDSF_FIELD},
    {"StateOrProv", ZEXF_STATE, ZEXDSF_FIELD},
    {"TokenSerial", ZEXF_TOKEN_SERIAL, ZEXDSF_FIELD},
    {"NotBeforeDateFrom", 0x01, ZEXDSF_BOUND},
    {"NotBeforeDateTo", 0x02, ZEXDSF_BOUND},
    {"NotAfterDateFrom", 0x04, ZEXDSF_BOUND},
    {"NotAfterDateTo", 0x08, ZEXDSF_BOUND},
    {"RevokationDateFrom", 0x10, ZEXDSF_BOUND},
    {"RevokationDateTo", 0x20, ZEXDSF_BOUND},
    {"RegistrationDateFrom", 0x40, ZEXDSF_BOUND},
    {"RegistrationDateTo", 0x80, ZEXDSF_BOUND},
    {"CertStatus", ZEXF_STATUS, ZEXDSF_FIELD},
    {"ReqStatus", ZEXF_STATUS, ZEXDSF_FIELD},
    {"RevokationDate", ZEXF_REVOKATION_DATE, ZEXDSF_FIELD},
    {"ObjectProfiles", ZEXF_PROFILES, ZEXDSF_FIELD},
};
// Pins the number of rows, so adding or removing a name fails the build until this count is
// changed on purpose.
static_assert(sizeof(kVocabulary) / sizeof(kVocabulary[0]) == 42);

}  // namespace

// The array is static and stays owned by this module. The caller gets its length through count and
// must not free or change it.
const TZeXDBFieldDescr* dsfFields(int& count) {
  count = static_cast<int>(sizeof(kVocabulary) / sizeof(kVocabulary[0]));
  return kVocabulary;
}

// Names compare without regard to case. Null and an unknown name both give null, so the result has
// to be tested before use.
const TZeXDBFieldDescr* dsfField_byName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const auto& row : kVocabulary)
    if (TCString(row.name).compareIC(name) == 0) return &row;
  return nullptr;
}

// The mask must equal a row's bits, so two field bits joined together find nothing. With several
// names for one bit the first row wins: ZEXF_STATUS gives "Status", while "CertStatus" and
// "ReqStatus" are found by name.
const TZeXDBFieldDescr* dsfField_byFlag(uint64_t mask, bool dateBound) {
  const int kind = dateBound ? ZEXDSF_BOUND : ZEXDSF_FIELD;
  for (const auto& row : kVocabulary)
    if (row.bits == mask && row.kind == kind) return &row;
  return nullptr;
}

// ---- construction ------------------------------------------------------------------

TZeXDBDescriptor::TZeXDBDescriptor() = default;

TZeXDBDescriptor::TZeXDBDescriptor(int objClass) { class_ = objClass; }

// Takes just the class, the key id and, on request, the status, which makes a light key for
// finding a row rather than a copy of it. A null source leaves a default row.
TZeXDBDescriptor::TZeXDBDescriptor(const TZeXDBDescriptor* src, bool withStatus) {
  if (src == nullptr) return;
  class_ = src->class_;
  setSubjectKeyID(src->SubjectKeyID());
  if (withStatus) setStatus(src->status_);
}

// The base starts empty and copyFrom fills it, so the image is left with the source here as well.
TZeXDBDescriptor::TZeXDBDescriptor(const TZeXDBDescriptor& src) : TZeX509ObjInfo() { copyFrom(&src); }

// Sets the three values that isDeleted tests together. The base destructor runs after this body,
// so it has to leave class_ and size_ alone for the mark to hold.
TZeXDBDescriptor::~TZeXDBDescriptor() {
  // Written through volatile so the marks survive the end of the object's life:
  // a holder of a stale pointer can still tell a destroyed row.
  *reinterpret_cast<const char* volatile*>(&deleted_) = kDeletedMark;
  *reinterpret_cast<volatile int32_t*>(&class_) = 0;
  *reinterpret_cast<volatile uint32_t*>(&size_) = 0;
}

// Meant to be asked of a row whose life has ended, so the dynamic-type check is off.
__attribute__((no_sanitize("vptr"))) bool TZeXDBDescriptor::isDeleted() const { return class_ == 0 && size_ == 0 && deleted_ == kDeletedMark; }

// TZeXDBFilter has its own version, which calls this one first and then adds its bounds and
// profiles.
void TZeXDBDescriptor::updateFrom(const TZeX509ObjInfo& src, uint64_t bits) { getFrom(src, bits); }

void TZeXDBDescriptor::assignIssuer(const TZeXDBDescriptor& src, uint64_t bits) { setIssuer(src, bits); }

void TZeXDBDescriptor::copyFrom(const TZeX509ObjInfo* src) {
  // Without taking the image the source is only read.
  TZeX509ObjInfo::copyFrom(const_cast<TZeX509ObjInfo*>(src), false);
}

int TZeXDBDescriptor::compare(const TZeX509ObjInfo* other, uint64_t bit) const {
  return compareByField(other, bit);
}

// Zero means "not computed yet". Once set, the id is kept, so a later change of class or key id is
// not reflected in it.
void TZeXDBDescriptor::initRowID() {
  if (rowID_ == 0) rowID_ = getRecRowID(this);
}

// Zero is how a row stores a missing date, so it is shown as a dash and not as a day in 1970.
TCString TZeXDBDescriptor::strDateTime(int64_t t, bool withTime) {
  if (t == 0) return "-";
  TCString s;
  return withTime ? s.assignDateTime(static_cast<time_t>(t)) : s.assignDate(static_cast<time_t>(t));
}

TCString TZeXDBDescriptor::getRevReasonStr() const {
  // The comparison is exact. A revoked row that is also held has the lock bit on top and gives an
  // empty text.
  if (status_ != ZEXST_REVOKED) return "";
  const char* text = getRevokedReason(revokeReason_);
  return text ? text : "";
}

// ---- revocation ----------------------------------------------------------------------

bool TZeXDBDescriptor::doRevoke(int reason, int64_t localTime) {
  // Taken before the switch and without regard to the lock bit, because the release branch clears
  // that bit and still has to know whether a revocation lies underneath.
  const bool revoked = (status_ & ~ZEXST_LOCK_BIT) == ZEXST_REVOKED;
  switch (reason) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 9:
      // Repeating the reason on a plainly revoked row changes nothing, which keeps the first
      // revocation date. A held revoked row does not stop here: it becomes plainly revoked with a
      // new date.
      if (status_ == ZEXST_REVOKED && revokeReason_ == reason) return false;
      // Assigned and not joined, so the former status goes away together with a hold.
      status_ = ZEXST_REVOKED;
      // The caller passes local time while the row keeps GMT, hence the conversion here and in the
      // hold branch.
      setRevokationDate(static_cast<int64_t>(localToGM(static_cast<time_t>(localTime))));
      setRevokeReason(reason);
      break;
    case 6:
      // A hold on a revoked row would overwrite its revocation date.
      if (isLocked() || revoked) return false;
      // The status under the hold stays readable: in the tests a valid row becomes 0x2102. The
      // reason is left as it was, since a hold is told by the bit.
      status_ |= ZEXST_LOCK_BIT;
      setRevokationDate(static_cast<int64_t>(localToGM(static_cast<time_t>(localTime))));
      break;
    case 8: case -1:
      // Releasing a held row takes away just the lock bit and so brings back the status beneath
      // it. A row without a hold is set to valid whatever its status was.
      if (isLocked()) {
        status_ &= ~ZEXST_LOCK_BIT;
        // Lifting the hold of a revoked row leaves its revocation as it was.
        if (revoked) break;
      } else {
        status_ = ZEXST_VALID;
      }
      // -1 stands for "no reason", as 0 is itself one of the accepted reasons. The date is cleared
      // along with it.
      setRevokeReason(-1);
      setRevokationDate(0);
      break;
    // Other reasons, such as 7 or 11, leave the row untouched and report no change.
    default:
      return false;
  }
  // status_ was changed directly above. Passing it through the setter brings its bit in usedFields
  // into line with the new value.
  setStatus(status_);
  return true;
}

bool TZeXDBDescriptor::isNoDelivered(const char* address) const {
  // A row counts as not delivered when flag 0x800 is set or when it has no issuer e-mail at all.
  const bool notDelivered = (flags_ & 0x800) != 0 || IssuerEMail()[0] == '\0';
  if (!notDelivered) return false;
  // A null address asks about the row in general. Otherwise the address has to equal the row's,
  // case aside, so a row with an empty e-mail answers yes just to an empty address.
  return address == nullptr || TCString(IssuerEMail()).compareIC(address) == 0;
}

// ---- fields by bit ---------------------------------------------------------------------

const char* TZeXDBDescriptor::getStrCharValue(uint64_t bit) const {
  // A bit without a text field gives an empty string and not null, so the result can be used
  // directly.
  const TextField* f = textFieldByBit(bit);
  return f ? textOf(*f) : "";
}

// Expects exactly one bit, since a joined mask matches no case. The first four values print as
// unsigned, so a stored -1 reads 4294967295, while dates keep their sign.
TCString TZeXDBDescriptor::getStrValue(uint64_t bit) const {
  TCString s;
  switch (bit) {
    case ZEXF_STATUS: return s.assign(static_cast<uint32_t>(status_), 10);
    case ZEXF_FLAGS: return s.assign(flags_, 10);
    case ZEXF_PROFILE_ID: return s.assign(static_cast<uint32_t>(profileID_), 10);
    case ZEXF_REVOKE_REASON: return s.assign(static_cast<uint32_t>(revokeReason_), 10);
    case ZEXF_REGISTRATION_DATE: return s.assignSigned(registrationDate_);
    case ZEXF_REVOKATION_DATE: return s.assignSigned(revokationDate_);
    case ZEXF_NOT_AFTER: return s.assignSigned(notAfter_);
    case ZEXF_NOT_BEFORE: return s.assignSigned(notBefore_);
    default: return getStrCharValue(bit);
  }
}

bool TZeXDBDescriptor::setStrFlgValue(const char* text, uint64_t bit) {
  if (text == nullptr) return false;
  if (const TextField* f = textFieldByBit(bit)) setStrValue(textRef(*f), text, f->bit, f->width + 1);
  const TCString t(text);
  uint64_t number = 0;
  const bool decimal = t.asUInt64(number, 0, 10);
  uint64_t ignored = 0;
  // Text that is hexadecimal but not decimal, such as "1A", is refused before a number is stored.
  // Text that is neither goes on as 0.
  if (!decimal && t.asUInt64(ignored, 0, 16)) return false;
  if (!decimal) number = 0;
  // Going through uint32_t keeps the low 32 bits: 4294967295 turns back into -1, so what
  // getStrValue prints for a reason can be read in again.
  const auto n32 = static_cast<int32_t>(static_cast<uint32_t>(number));
  const auto n64 = static_cast<int64_t>(number);
  switch (bit) {
    case ZEXF_STATUS: setStatus(n32); break;
    case ZEXF_FLAGS: setFlags(static_cast<uint32_t>(number)); break;
    case ZEXF_PROFILE_ID: setObjectPofileID(n32); break;
    case ZEXF_REVOKE_REASON: setRevokeReason(n32); break;
    case ZEXF_REGISTRATION_DATE: setRegistrationDate(n64); break;
    case ZEXF_REVOKATION_DATE: setRevokationDate(n64); break;
    case ZEXF_NOT_AFTER: setNotAfterDate(n64); break;
    case ZEXF_NOT_BEFORE: setNotBeforeDate(n64); break;
    default: break;
  }
  // Set once more because a setter given 0 may have cleared it. The bit makes "equals 0" a real
  // condition when the record serves as a pattern.
  used_ |= bit;
  return true;
}

// The bits may be joined, and the same value then goes to each named field. The 32-bit fields take
// its low half.
void TZeXDBDescriptor::setLongFlgValue(int64_t value, uint64_t bits) {
  if (bits & ZEXF_NOT_BEFORE) setNotBeforeDate(value);
  if (bits & ZEXF_NOT_AFTER) setNotAfterDate(value);
  if (bits & ZEXF_REVOKATION_DATE) setRevokationDate(value);
  if (bits & ZEXF_REGISTRATION_DATE) setRegistrationDate(value);
  if (bits & ZEXF_REVOKE_REASON) setRevokeReason(static_cast<int32_t>(value));
  if (bits & ZEXF_PROFILE_ID) setObjectPofileID(static_cast<int32_t>(value));
  if (bits & ZEXF_FLAGS) setFlags(static_cast<uint32_t>(value));
  if (bits & ZEXF_STATUS) setStatus(static_cast<int32_t>(value));
}

// ---- patterns ---------------------------------------------------------------------------

void TZeXDBDescriptor::removeDumbMasks() {
  // Each bit listed here must have a text field, because the loop uses the result of
  // textFieldByBit without testing it.
  static const uint64_t kExamined[] = {
      ZEXF_SUBJECT_CN, ZEXF_SUBJECT_O, ZEXF_SUBJECT_OU, ZEXF_SUBJECT_UID, ZEXF_ISSUER_CN, ZEXF_ISSUER_O,
      ZEXF_ISSUER_OU, ZEXF_ISSUER_SERIAL, ZEXF_SUBJECT_EMAIL, ZEXF_ISSUER_EMAIL, ZEXF_SERIAL,
      ZEXF_ISSUER_UID, ZEXF_SUBJECT_KEYID, ZEXF_ISSUER_KEYID, ZEXF_ALGORITHM, ZEXF_EXT_USER_ID, ZEXF_EDRPOU,
      ZEXF_DRFOU, ZEXF_PSP_NUMBER, ZEXF_TOKEN_SERIAL, ZEXF_LOCK_PASSWORD, ZEXF_CARD_ID, ZEXF_TITLE,
      ZEXF_STATE, ZEXF_LOCALITY, ZEXF_ADDRESS};
  for (uint64_t bit : kExamined) {
    const TextField* f = textFieldByBit(bit);
    TCString t(textOf(*f));
    // A lone star would match whatever is stored, so the condition is dropped: the empty text also
    // clears the bit. The trim makes " * " count too, and width + 1 leaves room for the closing
    // zero.
    if (t.trim() == "*") setStrValue(textRef(*f), "", bit, f->width + 1);
    if (bit == ZEXF_STATE && (used_ & ZEXF_STATE)) {
      // A region matches its longer spellings too. A full field keeps its text:
      // there is no room for the star.
      TCString s(StateOrProv());
      // "Київська" becomes "Київська*". A region that was just a star has lost its bit above and
      // gets none. Prepare a pattern once, since a further pass appends another star.
      if (s.length() < f->width) setStateOrProv((s + "*").c_str());
    }
  }
  for (uint64_t bit : {ZEXF_SUBJECT_KEYID, ZEXF_ISSUER_KEYID, ZEXF_SERIAL, ZEXF_ISSUER_SERIAL}) {
    const TextField* f = textFieldByBit(bit);
    TCString t(textOf(*f));
    // A value typed with colons becomes a prefix: "01:A2:FF" turns into "01A2FF*". One typed
    // without colons stays as it is and has to match in full.
    if (t.charPos(':') < 0) continue;
    t.replace(":", "");
    t += "*";
    setStrValue(textRef(*f), t.c_str(), bit, f->width + 1);
  }
}

void TZeXDBDescriptor::toUpperCase() {
  int n = 0;
  const TextField* f = textFields(n);
  for (int i = 0; i < n; ++i) {
    // These fields keep their spelling. For the algorithm this is essential: the filter turns its
    // short name into a number through OpenSSL, whose lookup is case-sensitive.
    if (f[i].bit == ZEXF_ALGORITHM || f[i].bit == ZEXF_UNZR || f[i].bit == ZEXF_TELEPHONE) continue;
    // A reference to the pointer and not a copy, so that setStrValue works on the record's own
    // field. The upper-case text is built in a separate string first, as the old one is its
    // source.
    char*& field = textRef(f[i]);
    if (field == nullptr || field[0] == '\0') continue;
    const TCString up = TCString(field).upper();
    setStrValue(field, up.c_str(), f[i].bit, f[i].width + 1);
  }
}

namespace {

bool maskTest(const char* text, const char* mask, bool ignoreCase) {
  return ignoreCase ? containsMaskIC(text, mask) : containsMask(text, mask);
}

}  // namespace

// The pattern's used bits decide what is compared, so an empty or null pattern matches. A row has
// to pass each compared field. The bits in negative turn the result of their field round, but have
// no effect on a field the pattern leaves unset.
bool TZeXDBDescriptor::matchFieldsEx(const TZeX509ObjInfo* p, bool ignoreCase, uint64_t negative) const {
  if (p == nullptr) return true;
  const uint64_t m = p->usedFields();
  auto pass = [&](uint64_t bit, bool result) { return (negative & bit) ? !result : result; };
  // The row may have more flags than asked for, but must have those: 0x2 against a pattern of 0x6
  // gives 2, not 6, and fails.
  if ((m & ZEXF_FLAGS) && !pass(ZEXF_FLAGS, (flags_ & p->Flags()) == p->Flags())) return false;
  // Compares with one value. A filter holding a set of statuses takes this bit off before the call
  // and tests the set itself.
  if ((m & ZEXF_STATUS) && !pass(ZEXF_STATUS, status_ == p->Status())) return false;
  if ((m & ZEXF_REVOKE_REASON) && !pass(ZEXF_REVOKE_REASON, revokeReason_ == p->RevokeReason())) return false;
  if ((m & ZEXF_PROFILE_ID) && !pass(ZEXF_PROFILE_ID, profileID_ == p->ObjectPofileID())) return false;
  auto texts = [&](std::initializer_list<uint64_t> bits) {
    for (uint64_t bit : bits) {
      if (!(m & bit)) continue;
      // One descriptor serves both records, so the same member is read from the row and from the
      // pattern. The pattern's text is the mask and must stay the second argument.
      const TextField* f = textFieldByBit(bit);
      if (!pass(bit, maskTest(textOf(*f), p->textOf(*f), ignoreCase))) return false;
    }
    return true;
  };
  if (!texts({ZEXF_EXT_USER_ID, ZEXF_SUBJECT_CN, ZEXF_SUBJECT_O, ZEXF_SUBJECT_OU, ZEXF_SUBJECT_UID,
              ZEXF_ISSUER_CN, ZEXF_ISSUER_O, ZEXF_ISSUER_OU, ZEXF_ISSUER_SERIAL, ZEXF_SUBJECT_EMAIL,
              ZEXF_ISSUER_EMAIL, ZEXF_SERIAL, ZEXF_ISSUER_UID, ZEXF_SUBJECT_KEYID, ZEXF_ISSUER_KEYID}))
    return false;
  // Dates are compared for equality to the second. Ranges are handled by the filter's matchRecord.
  if ((m & ZEXF_NOT_BEFORE) && !pass(ZEXF_NOT_BEFORE, notBefore_ == p->NotBeforeDate())) return false;
  if ((m & ZEXF_NOT_AFTER) && !pass(ZEXF_NOT_AFTER, notAfter_ == p->NotAfterDate())) return false;
  if ((m & ZEXF_REVOKATION_DATE) && !pass(ZEXF_REVOKATION_DATE, revokationDate_ == p->RevokationDate()))
    return false;
  if ((m & ZEXF_REGISTRATION_DATE) &&
      !pass(ZEXF_REGISTRATION_DATE, registrationDate_ == p->RegistrationDate()))
    return false;
  // Text fields missing from both lists, such as title, region and locality, do not influence the
  // outcome even when the pattern sets them.
  return texts({ZEXF_ALGORITHM, ZEXF_EDRPOU, ZEXF_DRFOU, ZEXF_PSP_NUMBER, ZEXF_TOKEN_SERIAL});
}

bool TZeXDBDescriptor::matchFields(const TZeX509ObjInfo* pattern, bool ignoreCase) const {
  return matchFieldsEx(pattern, ignoreCase, 0);
}

bool TZeXDBDescriptor::matchObject(TZeX509Base* obj, const TZeX509ObjInfo* pattern, bool ignoreCase) {
  if (obj == nullptr) return false;
  // The row is overwritten with the object's data and today's registration date before it is
  // tested, and it keeps them afterwards whether or not it matched. A null object is refused
  // earlier and leaves the row as it was.
  assignObject(obj, static_cast<int64_t>(today(false)), obj->getDefStatus(), 0, nullptr);
  return matchFields(pattern, ignoreCase);
}

// ---- free routines -------------------------------------------------------------------------

bool setDateTimeAttr(TCXMLNode* node, const char* name, int64_t t, TCFlags<uint32_t>& flags, uint32_t bit,
                     int valueType) {
  if (node == nullptr || name == nullptr) return false;
  TCXEditsEntry entry(name);
  entry.setValueType(static_cast<TCEditsEntryType>(valueType));
  // A time that cannot be put into the chosen form ends the call before the node is touched, so no
  // half-written attribute is left.
  if (!entry.setUxDateTime(t)) return false;
  node->setStringAttribute(name, entry.getValue().c_str(), flags, bit);
  return true;
}

bool getDateTimeAttr(TCXMLNode* node, const char* name, int64_t* t, TCFlags<uint32_t>& flags, uint32_t bit,
                     int valueType) {
  if (node == nullptr || name == nullptr || t == nullptr) return false;
  // The buffer is one byte longer than the limit given to the read and starts zeroed, so the text
  // is terminated even at 64 characters.
  char buffer[65] = {};
  if (!node->getStringAttribute(name, buffer, 64, flags, bit)) return false;
  TCXEditsEntry entry(name);
  entry.setValueType(static_cast<TCEditsEntryType>(valueType));
  entry.setValue(buffer);
  int64_t v = 0;
  if (entry.getUxDateTime(v)) {
    *t = v;
    return true;
  }
  // The text was there but is no date, so it is read again as a plain number. The bit is cleared
  // first so that just this second read can leave it set. *t is written on success alone.
  flags.clear(bit);
  unsigned n = 0;
  if (!node->getNumAttribute(name, &n, flags, bit)) return false;
  *t = n;
  return true;
}

// Both ends are included, and fromBit must be a single bit because it is shifted along. Value 0x15
// from 2 to 8 gives 1, as just 4 is set there. A zero start gives 0.
int countBits(uint32_t value, uint32_t fromBit, uint32_t toBit) {
  int n = 0;
  // The walk stops when the bit leaves the 32-bit word.
  for (uint64_t b = fromBit; b != 0 && b <= toBit && b <= 0xFFFFFFFFu; b <<= 1)
    if (value & b) ++n;
  return n;
}

// Ask for the joiner before adding the condition: the first one gets a plain space, later ones "
// AND ". Asked afterwards, even the first would count as joined.
const char* sqlJoiner(const TCString& sql) { return sql.isEmpty() ? " " : " AND "; }
