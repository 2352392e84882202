// Record filters: bounds, profiles, status sets, the SQL tail and matching.
#include "zex/ZeXDBFilter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <openssl/objects.h>

#include "zelrtl2/datetime.h"
#include "zelrtl2/files.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/fbox.h"
#include "zex/zlog.h"
#include "db_internal.h"

namespace {

// Pairs a status code, which fills a whole field, with a single bit, so that several statuses can
// be held in one 32-bit word.
struct StatusFlag {
  int32_t code;
  uint32_t flag;
};

// The bits run without a gap from 0x00010000 to 0x20000000 in the order of the codes. statusCodes
// walks parts of this run by class, so a new row has to fall within the right part.
const StatusFlag kStatusFlags[] = {
    {0x1001, 0x00010000}, {0x1002, 0x00020000}, {0x1003, 0x00040000}, {0x1004, 0x00080000},
    {0x1005, 0x00100000}, {0x1006, 0x00200000}, {0x1007, 0x00400000}, {0x1008, 0x00800000},
    {0x1009, 0x01000000}, {0x2001, 0x02000000}, {0x2002, 0x04000000}, {0x2005, 0x08000000},
    {0x2006, 0x10000000}, {0x2007, 0x20000000},
};

// Zero means the code has no flag. Codes with the lock bit are not in the table, so callers strip
// that bit first if they want the status beneath it.
uint32_t flagOfStatus(int32_t code) {
  for (const auto& s : kStatusFlags)
    if (s.code == code) return s.flag;
  return 0;
}

// Locked certified, valid and replaced certificates.
const int32_t kLockedCodes[] = {0x2101, 0x2102, 0x2107};

const char* const kBoundNames[dbbCount] = {
    "NotBeforeDateFrom",  "NotBeforeDateTo",  "NotAfterDateFrom",     "NotAfterDateTo",
    "RevokationDateFrom", "RevokationDateTo", "RegistrationDateFrom", "RegistrationDateTo",
};

constexpr int64_t kDay = 86400;

// A caller's extra SQL condition is taken only when it is made of identifiers,
// numbers, closed string literals (quotes doubled inside), comparison and
// arithmetic operators, commas and balanced parentheses: no statement separator,
// comment or other quoting can ride along.
bool safeSqlFragment(const char* s) {
  int depth = 0;
  // The loop header does not advance i. Each branch has to move it forward or return, or the scan
  // would not end.
  for (size_t i = 0; s[i] != '\0';) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (std::isalpha(c) || c == '_') {
      while (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_') ++i;
    } else if (std::isdigit(c)) {
      while (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.') ++i;
    } else if (c == '\'') {
      ++i;
      for (;;) {
        // A literal that reaches the end of the text without its closing quote is refused.
        if (s[i] == '\0') return false;
        if (s[i] == '\'') {
          if (s[i + 1] == '\'') {
            // A doubled quote is part of the text: in 'a''b' the scan steps over both and goes on,
            // so the literal ends at the last quote.
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
    } else if (c == '(') {
      ++depth;
      ++i;
    } else if (c == ')') {
      // Checked at each closing parenthesis and not just at the end: "a) or (b" has equal numbers
      // of both, but would close a parenthesis opened outside the fragment.
      if (--depth < 0) return false;
      ++i;
    } else if (c == '-' && s[i + 1] == '-') {
      // This test and the next must come before the operator list, because '-', '/' and '*' are
      // permitted one by one and a comment start would pass as two operators.
      return false;
    } else if (c == '/' && s[i + 1] == '*') {
      return false;
    } else if (std::strchr("=<>!+-*/,.", c) != nullptr) {
      ++i;
    } else {
      // What no branch knows, a semicolon or a double quote for instance, rejects the whole
      // fragment. Nothing is stripped or repaired.
      return false;
    }
  }
  return depth == 0;
}

}  // namespace

// ---- construction -------------------------------------------------------------------

TZeXDBFilter::TZeXDBFilter(unsigned objClass) {
  // Clearing comes first and the class is set after it, so that resetting the fields cannot undo
  // the constructor's argument.
  clear();
  class_ = static_cast<int32_t>(objClass);
  size_ = kFilterSize;
}

TZeXDBFilter::TZeXDBFilter(const TZeXDBFilter& src) : TZeXDBDescriptor() {
  // The size word marks a full filter: updateFrom looks at it in a source before it reads the
  // bounds and profiles.
  size_ = kFilterSize;
  copyFrom(&src);
}

TZeXDBFilter& TZeXDBFilter::operator=(const TZeXDBFilter& src) {
  copyFrom(&src);
  return *this;
}

// The profile list is a string the filter holds beyond the record's own fields, so it is released
// here.
TZeXDBFilter::~TZeXDBFilter() { freeStr(profiles_); }

// Sets back both layers: the record's fields through the base, then the filter's bounds, profiles,
// negations and SQL text. size_ is written after the base call so that the object still counts as
// a filter.
void TZeXDBFilter::clear() {
  TZeX509ObjInfo::clear();
  freeStr(profiles_);
  sql_.clear();
  size_ = kFilterSize;
  exFields_ = 0;
  std::fill(std::begin(bounds_), std::end(bounds_), 0);
  required_ = 0;
  negative_ = 0;
  arcType_ = 2;
}

// Releases the texts and drops the negations, but leaves the bounds and the built SQL as they are.
// Use clear to empty a filter for a new search.
void TZeXDBFilter::free() {
  TZeX509ObjInfo::free();
  freeStr(profiles_);
  negative_ = 0;
}

void TZeXDBFilter::copyFrom(const TZeX509ObjInfo* src) {
  // Copying a filter onto itself has to stop here, because clear below would wipe the source
  // before it is read.
  if (src == nullptr || src == this) return;
  const int cls = src->objClass();
  clear();
  class_ = cls;
  updateFrom(*src, 0);
}

// The mask applies to the record fields. Bounds and profiles come along whenever the source is a
// filter that has them set, and a bound the source lacks leaves this filter's own in place.
void TZeXDBFilter::updateFrom(const TZeX509ObjInfo& src, uint64_t mask) {
  TZeXDBDescriptor::updateFrom(src, mask);
  if (src.sizeWord() < kFilterSize) return;
  // The size word sorts out plain rows, and the cast then confirms the type before filter members
  // are read.
  const auto* fp = dynamic_cast<const TZeXDBFilter*>(&src);
  if (fp == nullptr) return;
  const TZeXDBFilter& f = *fp;
  for (int b = 0; b < dbbCount; ++b)
    if (f.exFields_ & (1u << b)) setBound(static_cast<TZeXDBBound>(b), f.bounds_[b]);
  if (f.used_ & ZEXF_PROFILES) setObjectProfiles(f.ObjectProfiles());
}

// ---- accessors ------------------------------------------------------------------------

void TZeXDBFilter::setObjectProfiles(const char* text) { setStrValue(profiles_, text, ZEXF_PROFILES, 129); }

// Zero removes a bound, so the epoch itself cannot serve as one. The bit 1 << b follows the
// numbering of the ZEXDSF_BOUND rows in the field vocabulary.
void TZeXDBFilter::setBound(TZeXDBBound b, int64_t t) {
  if (b < 0 || b >= dbbCount) return;
  bounds_[b] = t;
  if (t != 0) exFields_ |= 1u << b;
  else exFields_ &= ~(1u << b);
}

const char* TZeXDBFilter::boundName(TZeXDBBound b) { return b >= 0 && b < dbbCount ? kBoundNames[b] : ""; }

void TZeXDBFilter::set_negative(uint64_t bits, bool on, const char*) {
  if (on) negative_ |= bits;
  else negative_ &= ~bits;
}

// Both names are in the field vocabulary and lead to the same status bit. The class decides under
// which of them a filter's status is written.
const char* TZeXDBFilter::getStatusIniName() const {
  return class_ == 3 || class_ == 8 || class_ == 9 ? "ReqStatus" : "CertStatus";
}

TCString TZeXDBFilter::getTemplatePathname(const TCString& folder) const {
  return makePathName(folder.c_str(), getZeXClassName(class_));
}

// ---- algorithm ----------------------------------------------------------------------------

int TZeXDBFilter::mapSnToAlgNid(const char* sn) { return sn ? OBJ_sn2nid(sn) : NID_undef; }

const char* TZeXDBFilter::mapAlgNidToSn(int nid) { return OBJ_nid2sn(nid); }

// An empty name means the default algorithm, while a name OpenSSL does not know gives NID_undef.
// The two cases can be told apart.
int TZeXDBFilter::getAlgID() const {
  return AlgorithmID()[0] == '\0' ? kDefaultAlgNid : mapSnToAlgNid(AlgorithmID());
}

// An unknown number has no short name and empties the field, after which getAlgID answers with the
// default.
void TZeXDBFilter::setAlgID(int nid) {
  const char* sn = mapAlgNidToSn(nid);
  setAlgorithmID(sn ? sn : "");
}

// ---- status -----------------------------------------------------------------------------------

bool TZeXDBFilter::haseStatusMask() const { return (used_ & ZEXF_STATUS) && statusIsSet(); }

// Needs exactly one flag. A joined value or 0 finds no row and gives 0, which setStatusFlags uses
// to recognise a set.
int TZeXDBFilter::mapFlagsToStatus(uint32_t flag) {
  for (const auto& s : kStatusFlags)
    if (s.flag == flag) return s.code;
  return 0;
}

// A set is returned as stored, and a single code is turned into its flag: 0x2102 without the lock
// is 0x2002, which gives 0x04000000 plus ZEXSF_LOCKED. A code outside the table comes back
// unchanged.
uint32_t TZeXDBFilter::getStatusFlags() const {
  if (statusIsSet()) return static_cast<uint32_t>(status_);
  const uint32_t flag = flagOfStatus(status_ & ~ZEXST_LOCK_BIT);
  if (flag == 0) return static_cast<uint32_t>(status_);
  return flag | (isLocked() ? ZEXSF_LOCKED : 0);
}

// The reverse of getStatusFlags. One flag is stored as its plain code, so 0x04000000 becomes
// 0x2002, while 0x06000000 names two statuses and is stored as a set.
void TZeXDBFilter::setStatusFlags(uint32_t flags) {
  const uint32_t rest = flags & ~ZEXSF_LOCKED;
  const int code = mapFlagsToStatus(rest);
  if (code != 0) setStatus(code | ((flags & ZEXSF_LOCKED) ? ZEXST_LOCK_BIT : 0));
  else setStatus(static_cast<int32_t>(flags));
}

bool isStatusOf(uint32_t status, uint32_t flags) {
  const uint32_t flag = flagOfStatus(static_cast<int32_t>(status));
  return flag != 0 && (flags & flag) != 0;
}

void TZeXDBFilter::statusCodes(std::vector<int32_t>& codes) const {
  codes.clear();
  if (!statusIsSet()) return;
  uint32_t flags = static_cast<uint32_t>(status_);
  // The range for classes other than 2: the 0x10xx codes and, at its upper end, 0x2001. Class 2
  // starts at that same bit, so 0x2001 belongs to both ranges.
  uint32_t from = 0x00010000, to = 0x02000000;
  bool locked = false;
  if (class_ == 2) {
    from = 0x02000000;
    to = 0x40000000;
    locked = (flags & ZEXSF_LOCKED) != 0;
    // Taken out of the word so that it is not looked up as a status. It is answered at the end by
    // the three locked codes.
    flags &= ~ZEXSF_LOCKED;
  }
  for (uint32_t bit = from; bit != 0 && bit <= to; bit <<= 1)
    if (const int code = mapFlagsToStatus(flags & bit)) codes.push_back(code);
  // Added whichever statuses are chosen: for class 2, 0x04000000 with ZEXSF_LOCKED gives 0x2002,
  // 0x2101, 0x2102 and 0x2107.
  if (locked) codes.insert(codes.end(), std::begin(kLockedCodes), std::end(kLockedCodes));
}

void TZeXDBFilter::profileIDs(std::vector<int32_t>& ids) const {
  ids.clear();
  if (!(used_ & ZEXF_PROFILES)) return;
  TCStringList items;
  items.assignText(ObjectProfiles(), ",");
  for (int i = 0; i < items.count(); ++i) {
    TCString item(*items.at(i));
    item.trim();
    // Empty items, as between two commas, are passed over instead of counting as profile 0.
    if (item.isEmpty()) continue;
    // "0x0000" is how a list names objects without a profile, which the database
    // keeps as -1.
    if (item.compareIC("0x0000") == 0) {
      ids.push_back(-1);
      continue;
    }
    int64_t v = 0;
    // The range is tested before narrowing, since 4294967296 would otherwise turn into profile 0.
    // An item that is no such number is tried as a name below, and an unknown name adds nothing.
    if (item.asInt64(v, 0, 0) && v >= INT32_MIN && v <= INT32_MAX) {
      ids.push_back(static_cast<int32_t>(v));
      continue;
    }
    if (TCFlagsBoxDescriptor* d = findFBFields("ObjectPofileID")) {
      if (TCFBoxField* f = d->fieldByName(item.c_str())) ids.push_back(static_cast<int32_t>(f->value));
    }
  }
}

// ---- SQL ------------------------------------------------------------------------------------------

TCString& TZeXDBFilter::makeAdditionalSQLCondition(const char* extra) {
  // The text is built anew on each call, so repeated calls do not pile up conditions.
  sql_.clear();
  static const struct {
    TZeXDBBound bound;
    const char* column;
    const char* op;
  } kOrder[] = {
      {dbbRegistrationFrom, "RegistrationDate", ">="}, {dbbRegistrationTo, "RegistrationDate", "<="},
      {dbbNotBeforeFrom, "NotBeforeDate", ">="},       {dbbNotBeforeTo, "NotBeforeDate", "<="},
      {dbbNotAfterFrom, "NotAfterDate", ">="},         {dbbNotAfterTo, "NotAfterDate", "<="},
      {dbbRevokationFrom, "RevokationDate", ">="},     {dbbRevokationTo, "RevokationDate", "<="},
  };
  for (const auto& o : kOrder) {
    if (!(exFields_ & (1u << o.bound))) continue;
    // The registration upper bound takes in its whole day (matchRecord keeps the bound as it is).
    const int64_t v = bounds_[o.bound] + (o.bound == dbbRegistrationTo ? kDay : 0);
    // The joiner depends on what sql_ holds, so it is fetched before this condition is written
    // into it.
    const char* j = sqlJoiner(sql_);
    sql_.cat_printf("%s%s %s %lld", j, o.column, o.op, static_cast<long long>(v));
  }
  if (used_ & ZEXF_PROFILES) {
    std::vector<int32_t> ids;
    profileIDs(ids);
    const bool neg = is_negative(ZEXF_PROFILES);
    const char* j = sqlJoiner(sql_);
    // An empty "in()" is not valid SQL, so a constant takes its place: false for a plain list and
    // true for a negated one, which excludes nothing.
    if (ids.empty()) {
      // A list that names no profile: nothing is in it.
      sql_.cat_printf("%s%s", j, neg ? "1=1" : "0=1");
    } else {
      sql_.cat_printf("%sOBJECTPOFILEID%s in(", j, neg ? " not" : "");
      for (size_t i = 0; i < ids.size(); ++i) sql_.cat_printf("%s%d", i ? "," : "", ids[i]);
      sql_ += ")";
    }
  }
  makeAdditionalStatusSQLCondition();
  if (extra != nullptr && *extra != '\0') {
    if (safeSqlFragment(extra)) {
      // The text is added without a joiner, so the caller has to begin it with " AND " where other
      // conditions come before it.
      sql_ += extra;
    } else {
      zexLog(ZEX_E_BAD_STRUCTURE, "Условие фильтра отклонено: недопустимые символы");
      // A refused fragment makes the query return nothing. Leaving it out would return more rows
      // than the caller asked for.
      sql_.cat_printf("%s0=1", sqlJoiner(sql_));
    }
  }
  // The ordering must follow the last condition, so this comes after the status and the caller's
  // fragment.
  if (exFields_ & ((1u << dbbRegistrationFrom) | (1u << dbbRegistrationTo)))
    sql_ += " ORDER BY RegistrationDate DESC";
  return sql_;
}

TCString& TZeXDBFilter::makeAdditionalStatusSQLCondition() {
  if (!statusIsSet()) return sql_;
  // The plug-in must not also compare the status field as one value.
  used_ &= ~ZEXF_STATUS;
  // The bit stays off afterwards while status_ keeps the set. statusCodes asks statusIsSet again
  // at this point, so that test has to rest on status_ and not on the bit.
  std::vector<int32_t> codes;
  statusCodes(codes);
  const bool neg = is_negative(ZEXF_STATUS);
  const char* j = sqlJoiner(sql_);
  if (codes.empty()) {
    // No status of this class is in the set.
    sql_.cat_printf("%s%s", j, neg ? "1=1" : "0=1");
    return sql_;
  }
  // For class 2 and flags 0x06000000 the codes are 0x2001 and 0x2002, which gives "Status
  // in(8193,8194)".
  sql_.cat_printf("%sStatus%s in(", j, neg ? " not" : "");
  for (size_t i = 0; i < codes.size(); ++i) sql_.cat_printf("%s%d", i ? "," : "", codes[i]);
  sql_ += ")";
  return sql_;
}

// Readies a filter for the database: ranges, profiles and status sets go into the SQL text, and
// the remaining texts are turned into patterns in place. Call it once per filter, because the
// region gains a star on each pass.
void TZeXDBFilter::prepare(const char* extra) {
  makeAdditionalSQLCondition(extra);
  removeDumbMasks();
  toUpperCase();
}

// ---- matching -----------------------------------------------------------------------------------------

bool TZeXDBFilter::matchRecord(TZeXDBDescriptor& row) {
  if (exFields_ == 0) return true;
  // The order follows the bound numbers, each date once as lower and once as upper limit. That is
  // why an even index below means "from".
  const int64_t dates[dbbCount] = {row.NotBeforeDate(),  row.NotBeforeDate(),  row.NotAfterDate(),
                                   row.NotAfterDate(),   row.RevokationDate(), row.RevokationDate(),
                                   row.RegistrationDate(), row.RegistrationDate()};
  for (int b = 0; b < dbbCount; ++b) {
    if (!(exFields_ & (1u << b))) continue;
    const bool isFrom = (b % 2) == 0;
    // Both limits are inclusive. A row with no such date holds 0, so it fails a lower bound above
    // zero.
    if (isFrom ? dates[b] < bounds_[b] : dates[b] > bounds_[b]) return false;
  }
  return true;
}

bool TZeXDBFilter::matchRecFields(TZeXDBDescriptor& row) {
  // A status set is not one value: it is tested as a set below.
  const uint64_t savedUsed = used_;
  if (statusIsSet()) used_ &= ~ZEXF_STATUS;
  const bool fields = row.matchFieldsEx(this, true, negative_);
  used_ = savedUsed;
  if (!fields) return false;
  if (statusIsSet()) {
    std::vector<int32_t> codes;
    statusCodes(codes);
    const bool in = std::find(codes.begin(), codes.end(), row.Status()) != codes.end();
    // Refuses a row outside a plain set or inside a negated one. When no code fits the class the
    // list is empty, which gives the same outcome as "0=1" and "1=1" in the SQL.
    if (in == is_negative(ZEXF_STATUS)) return false;
  }
  if (used_ & ZEXF_PROFILES) {
    std::vector<int32_t> ids;
    profileIDs(ids);
    const bool in = std::find(ids.begin(), ids.end(), row.ObjectPofileID()) != ids.end();
    if (in == is_negative(ZEXF_PROFILES)) return false;
  }
  // The date bounds come last and are the one test here that negations do not touch.
  return matchRecord(row);
}

// ---- dates ----------------------------------------------------------------------------------------

namespace {

const TZeXDBBound kDateOrder[] = {dbbRegistrationFrom, dbbRegistrationTo, dbbNotBeforeFrom, dbbNotBeforeTo,
                                  dbbNotAfterFrom,     dbbNotAfterTo,     dbbRevokationFrom, dbbRevokationTo};

}  // namespace

// Converts just the bounds that are set, in place and without a mark that it was done. A second
// call would shift them again, so pair it with toLocalDatesPars.
void TZeXDBFilter::toGMTDatePars() {
  for (TZeXDBBound b : kDateOrder)
    if (exFields_ & (1u << b)) bounds_[b] = static_cast<int64_t>(localToGM(static_cast<time_t>(bounds_[b])));
}

void TZeXDBFilter::toLocalDatesPars() {
  for (TZeXDBBound b : kDateOrder)
    if (exFields_ & (1u << b)) bounds_[b] = static_cast<int64_t>(gmToLocal(static_cast<time_t>(bounds_[b])));
}

// ---- unique filters ----------------------------------------------------------------------------------

bool initUniqueFilter(const TZeXDBDescriptor& row, TCString& fields, TZeXDBFilter& filter) {
  // Changes the caller's string: fields joined by "+" become the comma list that the flag lookup
  // takes.
  fields.replace("+", ",");
  const uint64_t mask = static_cast<uint64_t>(fbFlagsByText("ZeXDBFields", fields.c_str(), true));
  if (mask == 0) return false;
  filter.updateFrom(row, mask);
  // A field the row leaves empty makes the filter unusable as a key, since without that condition
  // it would match more rows than meant. The filter has been changed even when the answer is
  // false.
  return (filter.usedFields() & mask) == mask;
}

// Commas separate the filters and "+" joins the fields within one: "A,B+C" asks for a filter on A
// and another on B and C together.
int initUniqueFilterList(const TZeXDBDescriptor& row, const TCString& list,
                         TCNSCollectionOf<TZeXDBFilter>* filters) {
  if (filters == nullptr) return 0;
  TCStringList items;
  items.assignText(list.c_str(), ",");
  for (int i = 0; i < items.count(); ++i) {
    TCString item(*items.at(i));
    item.trim();
    // A fresh filter for each item keeps the fields of one key out of the next. Items that name no
    // field, or one the row lacks, are left out.
    TZeXDBFilter tmp(2);
    if (!initUniqueFilter(row, item, tmp)) continue;
    // The collection takes a pointer and tmp ends with this pass, so what goes in is a copy from
    // the heap.
    auto* f = new TZeXDBFilter(2);
    f->copyFrom(&tmp);
    filters->insert(f);
  }
  // Counts the whole collection, including filters that were in it before the call.
  return filters->count();
}
