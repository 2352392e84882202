// Editable entries and their lists.
#include "zex/dn_utils.h"

#include <cstring>
#include <string>
#include <vector>

#include "zelrtl2/datetime.h"
#include "zelrtl2/log.h"
#include "zex/fbox.h"

namespace {

// Keeps typed name and value entries that can nest, and converts their values between text,
// numbers, dates and lists of member names. Plain values are stored as text and parsed on request,
// while the value of a set or sequence is rebuilt from its sub-entries. An entry's name may carry
// its type and flags, which setName splits off. The named getters and setters search the tree
// depth first, convert the value, and use a bit mask to tell which fields were read or are to be
// written. Lists copy entries on adding and merge or subtract them by name; the emptiness check
// gathers the whole tree into one record before it decides.
constexpr const char* kTypeNames[] = {"none", "str",   "bool", "int",     "date", "datetime",
                                      "bin",  "obj",   "enum", "set",     "time", "flags",
                                      "binFile", "aux", "smp", "passw",   "seq",  "nset"};
// A name's index in the table is its TCEditsEntryType value, so names must stay in the enum's
// order. The count follows the table by itself.
constexpr int kTypeCount = static_cast<int>(sizeof kTypeNames / sizeof kTypeNames[0]);
constexpr size_t kMaxName = 1023;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte Cyrillic letter
// counts once.
size_t utf8Chars(const TCString& s) {
  size_t n = 0;
  for (char c : s.str())
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Cuts a text to at most n bytes without splitting a UTF-8 character.
std::string cutUtf8(const std::string& s, size_t n) {
  // Past this return s[n] exists, so the loop may look at the first byte to be dropped. While that
  // is a continuation byte, the cut moves left: "Дн" is four bytes, and a limit of 3 falls inside
  // the second letter and becomes 2.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// The length is tested first, so a short string gives false and is not read past its end.
bool allDigits(const std::string& s, size_t from, size_t count) {
  if (s.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// std::stoi throws when it finds no number, so callers check the range with allDigits first.
int digits(const std::string& s, size_t from, size_t count) { return std::stoi(s.substr(from, count)); }

// The signed read comes first so that "-1" is accepted, stored as 0xFFFFFFFF. The unsigned read
// then covers values above 2147483647.
bool readInt32(const TCString& t, int radix, uint32_t& out) {
  int32_t v;
  if (t.asInt(v, 0, radix)) {
    out = static_cast<uint32_t>(v);
    return true;
  }
  return t.asUInt(out, 0, radix);
}

// The unsigned read comes first here, and the signed one serves negative text: "-1" becomes the
// value with all 64 bits set.
bool readInt64(const TCString& t, int radix, uint64_t& out) {
  if (t.asUInt64(out, 0, radix)) return true;
  int64_t v;
  if (!t.asInt64(v, 0, radix)) return false;
  out = static_cast<uint64_t>(v);
  return true;
}

// One record travels through the whole walk, so a city found in one entry can affect a region
// entry found anywhere else. missing may be null; then the names are not collected.
struct CheckRecord {
  bool result = true;
  bool kiev = false;
  TCStringList* missing = nullptr;
};

void checkOne(TCXEditsEntry* e, bool recursive, CheckRecord& rec);

void checkList(TCXEditsList* list, bool recursive, CheckRecord& rec) {
  if (list == nullptr) return;
  for (int i = 0; i < list->count(); ++i) checkOne(list->at(i), recursive, rec);
}

// An entry that may be empty is not tested itself, but its sub-entries still are.
void checkOne(TCXEditsEntry* e, bool recursive, CheckRecord& rec) {
  if (!e->canEmpty()) {
    const TCString v = e->getValue();
    // An empty "L" does not match a city and falls through to the missing branch like any other
    // required entry.
    if (*e == "L" && strIsKiev(v.c_str())) {
      rec.kiev = true;
      csOutDbgText(XEDITS_DBG_MASK, "Subject attrs hase 'Kiev' found");
    } else if (v.isEmpty()) {
      rec.result = false;
      if (rec.missing != nullptr) rec.missing->add(*e);
      csOutDbgText(XEDITS_DBG_MASK, "Add missin attr '%s'", e->c_str());
    }
  }
  if (recursive) checkList(e->subEntries(), true, rec);
}

// Runs after the walk because "ST" may come before or after "L". With L "Київ" and ST empty, the
// walk leaves the list {"ST"} and result false; removing ST empties the list and turns the result
// to true. The exemption works through the list, so it needs one from the caller.
bool finishCheck(CheckRecord& rec) {
  if (rec.missing != nullptr && rec.kiev) {
    const int st = rec.missing->find("ST");
    if (st >= 0) {
      rec.missing->free(st);
      csOutDbgText(XEDITS_DBG_MASK,
                   "Subject attrs hase 'Kiev' value, missing attr 'ST' excluded from list ");
    }
    // Other missing names keep the count above zero and the result false. The count includes
    // whatever the caller's list held before the check.
    if (rec.missing->count() == 0) rec.result = true;
  }
  return rec.result;
}

// Entries stay in place at every depth; their text and their negative mark are what gets reset.
void clearSubValues(TCXEditsList* list) {
  if (list == nullptr) return;
  for (int i = 0; i < list->count(); ++i) {
    TCXEditsEntry* e = list->at(i);
    e->Value().clear();
    e->setFlags(false, XEF_NEGATIVE);
    clearSubValues(e->subEntries());
  }
}

}  // namespace

// ---- free functions

TCEditsEntryType xvtByName(const char* name) {
  // Null and unknown names both give xvtUndef; letter case is ignored.
  if (name == nullptr) return xvtUndef;
  for (int i = 0; i < kTypeCount; ++i)
    if (TCString(kTypeNames[i]).equalsIC(name)) return static_cast<TCEditsEntryType>(i);
  return xvtUndef;
}

// The range test guards the table lookup, as type can hold values outside it.
const char* xvtByType(TCEditsEntryType type) {
  return type >= 0 && type < kTypeCount ? kTypeNames[type] : "undef";
}

// Splits "name?~#type": "~" marks the entry optional, "#" disabled, in that order. "CN?~#str"
// gives the name "CN", both flags and type 1. A missing "~" clears the optional flag, while a
// missing "#" leaves the disabled flag as it was.
const char* xvtParseName(const char* text, char* name, TCEditsEntryType& type, int& flags) {
  if (text == nullptr) return text;
  const char* q = std::strchr(text, '?');
  // Without "?" the buffer is not filled and the flags keep their values. The result is then the
  // input text itself, so callers must use the returned pointer and not the buffer.
  if (q == nullptr) {
    type = xvtUndef;
    return text;
  }
  // The cut leaves room for the terminating zero in a buffer of kMaxName + 1 bytes, the size that
  // name must have.
  const std::string n = cutUtf8(std::string(text, static_cast<size_t>(q - text)), kMaxName);
  if (name != nullptr) std::memcpy(name, n.c_str(), n.size() + 1);
  const char* p = q + 1;
  if (*p == '~') {
    flags |= XEF_OPTIONAL;
    ++p;
  } else {
    flags &= ~XEF_OPTIONAL;
  }
  if (*p == '#') {
    flags |= XEF_DISABLED;
    ++p;
  }
  type = xvtByName(p);
  return name;
}

// Matches anywhere in the text, so a prefix such as "м. " does no harm. Sevastopol counts too, so
// an address there also needs no ST.
bool strIsKiev(const char* text) {
  const TCString t = TCString(text).lower();
  for (const char* city : {"киев", "київ", "kyiv", "kiev", "kiyv", "севастополь", "sevastopol"})
    if (t.pos(city) >= 0) return true;
  return false;
}

// ---- TCXEditsEntry

TCXEditsEntry::TCXEditsEntry() = default;

TCXEditsEntry::TCXEditsEntry(const char* text) { TCXEditsEntry::setName(text); }

// The argument is ignored; the entry starts with its default fields.
TCXEditsEntry::TCXEditsEntry(int) {}

// The copy gets tag 0 and sub-entries of its own, since copyTo duplicates them and does not share
// the list.
TCXEditsEntry::TCXEditsEntry(const TCXEditsEntry& src) : TCString(src) {
  setTag(0);
  src.copyTo(this);
}

TCXEditsEntry::~TCXEditsEntry() = default;

void TCXEditsEntry::setName(const char* text) {
  const char* t = text != nullptr ? text : "";
  char name[kMaxName + 1];
  const char* n = xvtParseName(t, name, type_, flags_);
  // The name is cut again because text without "?" comes back from the parser at full length. The
  // nid lookup follows, as it reads the new name.
  TCString::operator=(cutUtf8(n, kMaxName));
  nid_ = nidBySN(c_str());
}

// With a null dst the new object comes from newEntry and belongs to the caller.
TCXEditsEntry* TCXEditsEntry::duplicate(TCXEditsEntry* dst) const {
  if (dst == nullptr) dst = newEntry();
  copyTo(dst);
  return dst;
}

void TCXEditsEntry::copyTo(TCXEditsEntry* dst) const {
  if (dst == nullptr || dst == this) return;
  static_cast<TCString&>(*dst) = static_cast<const TCString&>(*this);
  dst->flags_ = flags_;
  dst->nid_ = nid_;
  // The type must be set before the value, because setValue chooses between plain text and
  // sub-entries by the type.
  dst->type_ = type_;
  dst->alt_ = alt_;
  dst->mask_ = mask_;
  dst->maxLen_ = maxLen_;
  // getValue is not const, as it refreshes the cached text of a set; hence the cast.
  auto* self = const_cast<TCXEditsEntry*>(this);
  if (isSimple()) {
    dst->setValue(self->getValue());
  } else {
    // Members are copied as entries: a sequence's value text cannot rebuild its fields.
    dst->getSubEntries()->copyEnries(*sub_);
  }
}

TCXEditsEntry* TCXEditsEntry::newEntry() const { return new TCXEditsEntry(); }

TCXEditsList* TCXEditsEntry::newSubEntries() const { return new TCXEditsList(); }

// Creates the list on first use and keeps ownership. subEntries(), by contrast, may give null,
// which the walkers here check for.
TCXEditsList* TCXEditsEntry::getSubEntries() {
  if (sub_ == nullptr) sub_.reset(newSubEntries());
  return sub_.get();
}

// A list that exists but is empty counts as no list.
bool TCXEditsEntry::isSimple() const { return sub_ == nullptr || sub_->count() == 0; }

const TCString& TCXEditsEntry::getInputMask() {
  mask_.replace("\n", "\\");
  return mask_;
}

// A set's value is its member names joined by commas, so members A and B give "A,B". The text is
// rebuilt on each call and replaces value_, so members changed directly are still seen.
TCString TCXEditsEntry::getValue() {
  if (type_ == xvtSequence) return getSeqValue();
  if (type_ == xvtSet && sub_ != nullptr) {
    TCString v;
    for (int i = 0; i < sub_->count(); ++i) {
      if (i > 0) v += ",";
      v += *sub_->at(i);
    }
    value_ = v;
  }
  return value_;
}

TCString TCXEditsEntry::getSeqValue() {
  if (sub_ == nullptr) return value_;
  TCString v;
  for (int i = 0; i < sub_->count(); ++i) {
    TCXEditsEntry* e = sub_->at(i);
    // Fields print as "name:value|", nested values included; the last "|" is cut below. Fields a=1
    // and b=2 give "a:1|b:2".
    v.cat_printf("%s:%s|", e->c_str(), e->getValue().c_str());
  }
  if (!v.isEmpty()) v.resize(v.size() - 1);
  return v;
}

// For a set or sequence the text is read as a list of names that replaces the present sub-entries;
// value_ is not touched.
void TCXEditsEntry::setValue(const TCString& text) {
  if (type_ == xvtSet || type_ == xvtSequence) {
    getSubEntries()->fromShortNames(text.c_str());
    return;
  }
  value_ = text;
}

TCString TCXEditsEntry::longName_nf() const {
  TCString n = longName();
  if (!canEmpty()) n += "*";
  return n;
}

bool TCXEditsEntry::canEmpty() const {
  // Types numbered below 1, such as "none", hold no value and so are never required.
  if (getValueType() < 1) return true;
  return checkFlag(XEF_OPTIONAL);
}

// The flag has effect just for the listed types; a date or boolean cannot be negative even with it
// set.
bool TCXEditsEntry::canBeNegative() const {
  switch (getValueType()) {
    case xvtString: case xvtInt: case xvtEnum: case xvtSet: case xvtFlags: case xvtNumSet:
      return checkFlag(XEF_CANNEGATIVE);
    default:
      return false;
  }
}

bool TCXEditsEntry::equal(const TCXEditsEntry& other) const {
  if (compare(other.c_str()) != 0 || flags_ != other.flags_ || nid_ != other.nid_ ||
      type_ != other.type_)
    return false;
  auto* a = const_cast<TCXEditsEntry*>(this);
  auto* b = const_cast<TCXEditsEntry*>(&other);
  if (a->getValue() != b->getValue() || alt_ != other.alt_ || mask_ != other.mask_ ||
      maxLen_ != other.maxLen_)
    return false;
  // When either side has no list the entries are equal only if neither has one, so an empty list
  // and an absent list count as different.
  if (sub_ == nullptr || other.sub_ == nullptr) return sub_ == other.sub_;
  return sub_->equal(other.sub_.get());
}

// The entry itself is tried before its descendants, so an outer match hides an inner one of the
// same name. Without recursive no descendant is searched.
TCXEditsEntry* TCXEditsEntry::findByName(const char* name, bool recursive) {
  if (name != nullptr && equalsIC(name)) return this;
  if (recursive && sub_ != nullptr) return sub_->findByName(name, true);
  return nullptr;
}

// Visits the descendants, not the entry itself.
int TCXEditsEntry::enumerateEnties(TCXEditsEnumFunc callback, void* context, bool recursive) const {
  return sub_ != nullptr ? sub_->enumerateEnties(callback, context, recursive) : 0;
}

void TCXEditsEntry::clearValues(bool deep) {
  value_.clear();
  if (!deep || sub_ == nullptr) return;
  // A set's members are its value, so clearing removes them. Other types keep their sub-entries as
  // fields and lose just the contents. Without deep a set still reads as before, because getValue
  // rebuilds it from the members.
  if (type_ == xvtSet) {
    sub_->freeAll();
    return;
  }
  clearSubValues(sub_.get());
}

bool TCXEditsEntry::checkEmpty(bool recursive, TCStringList* missing) {
  CheckRecord rec;
  rec.missing = missing;
  checkOne(this, recursive, rec);
  return finishCheck(rec);
}

// ---- dates

bool TCXEditsEntry::setUxDateTime(int64_t t) {
  // Zero means no date: it succeeds and leaves the present value alone.
  if (t == 0) return true;
  const TCEditsEntryType type = getValueType();
  if (type != xvtDate && type != xvtDateTime && type != xvtTime) return false;
  TCWinSysTime st;
  // One day in seconds divides the two meanings. From 86400 up t is a moment and is converted to
  // local time; below that it is a time of day: 45296 gives 12:34:56, stored as "123456".
  if (t >= 86400) {
    if (!time_t2localtime(static_cast<time_t>(t), st)) return false;
  } else {
    // A time of day carries no date: it fits only a time entry.
    if (type != xvtTime) return false;
    st.wHour = static_cast<uint16_t>(t / 3600);
    st.wMinute = static_cast<uint16_t>((t % 3600) / 60);
    st.wSecond = static_cast<uint16_t>(t % 60);
  }
  switch (type) {
    case xvtDate:
      // The six zeros fill the time part, since ymd demands 14 digits for a plain date as well.
      value_.printf("%04d%02d%02d000000", st.wYear, st.wMonth, st.wDay);
      break;
    case xvtDateTime:
      value_.printf("%04d%02d%02d%02d%02d%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                    st.wSecond);
      break;
    default:
      value_.printf("%02d%02d%02d", st.wHour, st.wMinute, st.wSecond);
  }
  return true;
}

// Null pointers are skipped. Fields are written as they pass, so after a false result the ones
// before the bad field are already set: month 13 in 2024 leaves year 2024 and month 0. When the
// first 14 characters are not digits nothing is written.
bool TCXEditsEntry::ymd(short* year, short* month, short* day, short* hour, short* minute,
                        short* second) const {
  const std::string& v = value_.str();
  if (!allDigits(v, 0, 14)) return false;
  if (year) *year = 0;
  if (month) *month = 0;
  if (day) *day = 0;
  const int f[6] = {digits(v, 0, 4), digits(v, 4, 2), digits(v, 6, 2),
                    digits(v, 8, 2), digits(v, 10, 2), digits(v, 12, 2)};
  if (year) *year = static_cast<short>(f[0]);
  if (f[1] < 1 || f[1] > 12) return false;
  if (month) *month = static_cast<short>(f[1]);
  if (f[2] < 1 || f[2] > 31) return false;
  if (day) *day = static_cast<short>(f[2]);
  if (f[3] > 23) return false;
  if (hour) *hour = static_cast<short>(f[3]);
  if (f[4] > 59) return false;
  if (minute) *minute = static_cast<short>(f[4]);
  if (f[5] > 59) return false;
  if (second) *second = static_cast<short>(f[5]);
  return true;
}

bool TCXEditsEntry::getUxDateTime(int64_t& t) const {
  const TCEditsEntryType type = getValueType();
  if (type == xvtDate || type == xvtDateTime) {
    short y, mo, d, h, mi, s;
    if (!ymd(&y, &mo, &d, &h, &mi, &s)) return false;
    TCWinSysTime st;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(mo);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(mi);
    st.wSecond = static_cast<uint16_t>(s);
    const time_t r = st.asTime_t(true);
    // -1 is the failure mark of time_t, so t stays unchanged.
    if (r == -1) return false;
    t = r;
    return true;
  }
  if (type == xvtTime) {
    const std::string& v = value_.str();
    if (!allDigits(v, 0, 6)) return false;
    // Seconds since midnight: "013000" gives 1 * 3600 + 30 * 60 = 5400.
    t = digits(v, 0, 2) * 3600 + digits(v, 2, 2) * 60 + digits(v, 4, 2);
    return true;
  }
  return false;
}

// ---- numbers

void TCXEditsEntry::writeNumber(const char* descName, uint32_t value) {
  switch (getValueType()) {
    case xvtNone:
      type_ = xvtInt;
      [[fallthrough]];
    case xvtString: case xvtBool: case xvtInt: case xvtEnum: case xvtFlags:
      value_.printf("%u", value);
      break;
    case xvtDate: case xvtDateTime: case xvtTime:
      setUxDateTime(value);
      break;
    case xvtSet:
      setValue(fbTextByFlag(descName, value, true));
      break;
    default:
      break;
  }
}

bool TCXEditsEntry::readNumber(uint32_t& out, bool& zeroRead) const {
  zeroRead = false;
  auto* self = const_cast<TCXEditsEntry*>(this);
  switch (getValueType()) {
    case xvtInt:
      // Decimal first, hexadecimal when that fails: "10" is ten, "1F" is 31.
      return readInt32(value_, 10, out) || readInt32(value_, 16, out);
    case xvtEnum: case xvtFlags: {
      uint32_t v;
      // The reverse order from integers: here "10" reads as hexadecimal and gives 16.
      if (!readInt32(value_, 16, v) && !readInt32(value_, 10, v)) return false;
      out = v;
      // A zero is reported through zeroRead with a false result, so the caller can store it
      // without counting the field as given.
      zeroRead = v == 0;
      return v != 0;
    }
    case xvtDate: case xvtDateTime: case xvtTime: {
      int64_t t;
      if (!getUxDateTime(t)) return false;
      out = static_cast<uint32_t>(t);
      return true;
    }
    case xvtSet: {
      // Turns the member names back into bits through the descriptor named like the entry; -1
      // means that this failed.
      const int64_t v = fbFlagsByText(c_str(), self->getValue().c_str(), true);
      if (v == -1) return false;
      out = static_cast<uint32_t>(v);
      return true;
    }
    case xvtBool: {
      bool b;
      if (!value_.asBool(b, false)) return false;
      out = b ? 1 : 0;
      return true;
    }
    default:
      return false;
  }
}

template <class T>
bool TCXEditsEntry::getNValue(const char* name, uint32_t* out, TCFlags<T>& used, T bits) {
  // Cleared first, so a missing entry or unreadable value leaves the field marked as not given.
  used.clear(bits);
  TCXEditsEntry* e = findByName(name, true);
  if (e == nullptr) return false;
  uint32_t v = 0;
  bool zero = false;
  const bool ok = e->readNumber(v, zero);
  // An enum or flags value of zero is still written to out, although its bits stay clear and the
  // result is false.
  if ((ok || zero) && out != nullptr) *out = v;
  if (ok) used.set(bits);
  return ok;
}

// The template body lives in this file, so the two mask widths are instantiated here for callers
// elsewhere to link against.
template bool TCXEditsEntry::getNValue<uint32_t>(const char*, uint32_t*, TCFlags<uint32_t>&, uint32_t);
template bool TCXEditsEntry::getNValue<uint64_t>(const char*, uint32_t*, TCFlags<uint64_t>&, uint64_t);

bool TCXEditsEntry::readNumber64(const char* descName, uint64_t& out) const {
  auto* self = const_cast<TCXEditsEntry*>(this);
  switch (getValueType()) {
    case xvtInt:
      return readInt64(value_, 10, out) || readInt64(value_, 16, out);
    case xvtEnum: case xvtFlags: {
      uint64_t v = 0;
      // Zero counts as not given when it comes from a number. A member name found below overrides
      // the number and is accepted even when its value is 0.
      bool ok = (readInt64(value_, 16, v) || readInt64(value_, 10, v)) && v != 0;
      // A member name of the descriptor that bears the entry's name reads as its value.
      const int64_t named = fbFlagsByText(descName, value_.c_str(), false);
      if (named != -1) {
        v = static_cast<uint64_t>(named);
        ok = true;
      }
      if (ok) out = v;
      return ok;
    }
    case xvtDate: case xvtDateTime: case xvtTime: {
      int64_t t;
      if (!getUxDateTime(t)) return false;
      out = static_cast<uint64_t>(t);
      return true;
    }
    case xvtSet: {
      const int64_t v = fbFlagsByText(c_str(), self->getValue().c_str(), true);
      if (v == -1) return false;
      out = static_cast<uint64_t>(v);
      return true;
    }
    case xvtBool: {
      bool b;
      if (!value_.asBool(b, false)) return false;
      out = b ? 1 : 0;
      return true;
    }
    default:
      return false;
  }
}

bool TCXEditsEntry::getN64Value(const char* name, uint64_t* out, TCFlags<uint64_t>& used, uint64_t bits) {
  used.clear(bits);
  TCXEditsEntry* e = findByName(name, true);
  if (e == nullptr) return false;
  uint64_t v = 0;
  // Unlike getNValue, nothing is written to out unless the read succeeds, so a zero enum leaves
  // the caller's value as it was.
  if (!e->readNumber64(name, v)) return false;
  if (out != nullptr) *out = v;
  used.set(bits);
  return true;
}

bool TCXEditsEntry::getNumValue(const char* name, int32_t& out, TCFlags<uint64_t>& used, uint64_t bits) {
  // The signed and unsigned forms of one integer type may alias, and the bit pattern is kept:
  // 0xFFFFFFFF arrives as -1.
  return getNValue(name, reinterpret_cast<uint32_t*>(&out), used, bits);
}
bool TCXEditsEntry::getNumValue(const char* name, int32_t& out, TCFlags<uint32_t>& used, uint32_t bits) {
  return getNValue(name, reinterpret_cast<uint32_t*>(&out), used, bits);
}
bool TCXEditsEntry::getNumValue(const char* name, uint32_t& out, TCFlags<uint64_t>& used, uint64_t bits) {
  return getNValue(name, &out, used, bits);
}
bool TCXEditsEntry::getNumValue(const char* name, uint32_t& out, TCFlags<uint32_t>& used, uint32_t bits) {
  return getNValue(name, &out, used, bits);
}

// ---- texts by name

bool TCXEditsEntry::setTextValue_nf(const char* name, const char* text, bool negative) {
  TCXEditsEntry* e = findByName(name, true);
  if (e == nullptr) return false;
  e->setValue(text);
  e->setFlags(negative, XEF_NEGATIVE);
  return true;
}

bool TCXEditsEntry::setNumValue_nf(const char* name, uint32_t value, bool negative) {
  TCXEditsEntry* e = findByName(name, true);
  if (e == nullptr) return false;
  // The searched name doubles as the descriptor name for sets.
  e->writeNumber(name, value);
  e->setFlags(negative, XEF_NEGATIVE);
  return true;
}

bool TCXEditsEntry::setTextValue(const char* name, const char* text, const TCFlags<uint64_t>& used,
                                 uint64_t bits) {
  // A field whose bits are not all set is skipped and counts as success; false is left for a name
  // that is not in the tree.
  return used.checkAll(bits) ? setTextValue_nf(name, text, false) : true;
}

bool TCXEditsEntry::setNumValue(const char* name, uint32_t value, const TCFlags<uint64_t>& used,
                                uint64_t bits) {
  return used.checkAll(bits) ? setNumValue_nf(name, value, false) : true;
}

// The 32-bit form leaves the negative mark alone, while the 64-bit form clears it.
bool TCXEditsEntry::setTextValue(const char* name, const char* text, const TCFlags<uint32_t>& used,
                                 uint32_t bits) {
  if (!used.checkAll(bits)) return true;
  TCXEditsEntry* e = findByName(name, true);
  if (e == nullptr) return false;
  e->setValue(text);
  return true;
}

bool TCXEditsEntry::setNumValue(const char* name, uint32_t value, const TCFlags<uint32_t>& used,
                                uint32_t bits) {
  if (!used.checkAll(bits)) return true;
  TCXEditsEntry* e = findByName(name, true);
  if (e == nullptr) return false;
  e->writeNumber(name, value);
  return true;
}

namespace {

template <class T>
bool getText(TCXEditsEntry* self, const char* name, char* out, size_t outSize, TCFlags<T>& used, T bits) {
  used.clear(bits);
  TCXEditsEntry* e = self->findByName(name, true);
  if (e == nullptr) return false;
  const TCString v = e->getValue();
  // An empty value is a success with the bits clear and out untouched, so the caller must look at
  // the mask before using the buffer.
  if (v.isEmpty()) return true;
  // The terminating zero needs room too: "abc" takes 4 bytes. A text that does not fit is refused
  // whole, leaving an empty string, not a cut one.
  if (out == nullptr || v.size() + 1 > outSize) {
    if (out != nullptr && outSize > 0) out[0] = 0;
    return false;
  }
  std::memcpy(out, v.c_str(), v.size() + 1);
  used.set(bits);
  return true;
}

}  // namespace

bool TCXEditsEntry::getTextValue(const char* name, char* out, size_t outSize, TCFlags<uint64_t>& used,
                                 uint64_t bits) {
  return getText<uint64_t>(this, name, out, outSize, used, bits);
}

bool TCXEditsEntry::getTextValue(const char* name, char* out, size_t outSize, TCFlags<uint32_t>& used,
                                 uint32_t bits) {
  return getText<uint32_t>(this, name, out, outSize, used, bits);
}

// ---- TCXEditsList

TCXEditsList::TCXEditsList() = default;

TCXEditsList::~TCXEditsList() { shutDown(); }

TCXEditsEntry* TCXEditsList::newEntry(const char* text) { return new TCXEditsEntry(text); }

// The caller keeps its entry. A name already present is updated in place and not added twice, and
// the result points to the list's own entry.
TCXEditsEntry* TCXEditsList::addEntry(const TCXEditsEntry* entry) {
  if (entry == nullptr) return nullptr;
  const int i = find(entry->c_str(), true);
  if (i >= 0) {
    entry->copyTo(at(i));
    return at(i);
  }
  TCXEditsEntry* copy = entry->duplicate(nullptr);
  insert(copy);
  return copy;
}

int TCXEditsList::copyEnries(const TCXEditsList& other) {
  // Copying a list onto itself would change nothing, so it ends here with the present count.
  if (&other == this) return count();
  for (int i = 0; i < other.count(); ++i) addEntry(other.at(i));
  return count();
}

// Subtracts by name. When both entries have sub-entries, the listed ones are removed first, and
// the entry goes only if none remain: A{x,y} minus A{x} leaves A{y}.
bool TCXEditsList::deleteEntry(const TCXEditsEntry* entry) {
  if (entry == nullptr) return false;
  const int i = find(entry->c_str(), true);
  if (i < 0) return false;
  TCXEditsEntry* mine = at(i);
  if (mine->subEntries() != nullptr && entry->subEntries() != nullptr)
    mine->subEntries()->deleteEntries(*entry->subEntries());
  if (mine->isSimple()) free(i);
  return true;
}

void TCXEditsList::deleteEntries(const TCXEditsList& other) {
  // Needed because the loop would delete from the list it is walking. delByName gets here too when
  // the entry found has sub-entries, as it hands over the list's own entry.
  if (&other == this) {
    freeAll();
    return;
  }
  for (int i = 0; i < other.count(); ++i) deleteEntry(other.at(i));
}

bool TCXEditsList::delByName(const char* name, bool recursive) {
  TCXEditsEntry* e = findByName(name, recursive);
  return e != nullptr && deleteEntry(e);
}

TCXEditsEntry* TCXEditsList::findByName(const char* name, bool recursive) const {
  for (int i = 0; i < count(); ++i)
    if (TCXEditsEntry* e = at(i)->findByName(name, recursive)) return e;
  return nullptr;
}

TCXEditsEntry* TCXEditsList::entrybyNid(int nid) const {
  for (int i = 0; i < count(); ++i)
    if (at(i)->getNid() == nid) return at(i);
  return nullptr;
}

// Walks a path such as "A\B\C" one level per call. With no backslash, or one in first place, the
// whole text is taken as a name; a trailing one names an entry that must have sub-entries.
TCXEditsEntry* TCXEditsList::findByPath(const TCString& path) const {
  const int sep = path.charPos('\\');
  if (sep <= 0) {
    const int i = find(path.c_str(), true);
    return i >= 0 ? at(i) : nullptr;
  }
  const int i = find(path.subString(0, sep).c_str(), true);
  if (i < 0 || at(i)->isSimple()) return nullptr;
  const TCString rest = path.subString(sep + 1);
  return rest.isEmpty() ? at(i) : at(i)->subEntries()->findByPath(rest);
}

bool TCXEditsList::setValue(int nid, const TCString& value) {
  TCXEditsEntry* e = entrybyNid(nid);
  if (e == nullptr) return false;
  e->setValue(value);
  return true;
}

bool TCXEditsList::getValue(int nid, TCString& out) const {
  TCXEditsEntry* e = entrybyNid(nid);
  if (e == nullptr) return false;
  out = e->getValue();
  return true;
}

bool TCXEditsList::setValue(const TCString& name, const TCString& value) {
  const int i = find(name.c_str(), false);
  if (i < 0) return false;
  at(i)->setValue(value);
  return true;
}

bool TCXEditsList::getValue(const TCString& name, TCString& out) const {
  const int i = find(name.c_str(), false);
  if (i < 0) return false;
  out = at(i)->getValue();
  return true;
}

bool TCXEditsList::addValue(const TCString& name, const TCString& value, TCEditsEntryType type) {
  // An existing entry just takes the new value and keeps its type; type applies to new entries.
  if (setValue(name, value)) return true;
  TCXEditsEntry* e = newEntry(name.c_str());
  // Set before the value, as a set or sequence spreads its text into sub-entries.
  e->setValueType(type);
  e->setValue(value);
  insert(e);
  return true;
}

// Entries are compared by position, so the same entries in another order are not equal.
bool TCXEditsList::equal(const TCXEditsList* other) const {
  if (other == nullptr || other->count() != count()) return false;
  for (int i = 0; i < count(); ++i)
    if (!at(i)->equal(*other->at(i))) return false;
  return true;
}

void TCXEditsList::fromShortNames(const char* text) {
  // The old entries go before text is read, so text must not point into one of them.
  freeAll();
  TCStringList parts;
  parts.assignText(text != nullptr ? text : "", ",;");
  for (int i = 0; i < parts.count(); ++i) {
    TCString piece = *parts.at(i);
    piece.trim();
    if (piece.isEmpty()) continue;
    // One or two characters are taken as a short code and put in capitals: "cn; street" gives "CN"
    // and "street".
    if (utf8Chars(piece) <= 2) piece.toUpper();
    insert(newEntry(piece.c_str()));
  }
}

TCString TCXEditsList::oneLine(char sep, char lead) {
  TCString s;
  for (int i = 0; i < count(); ++i) {
    TCXEditsEntry* e = at(i);
    TCString v = e->getValue();
    // A comma inside a value would split it: it travels as "&сm;" (Cyrillic es).
    v.replace(",", "&\xD1\x81m;");
    // A non-zero lead stands before each entry: with '/' and ',' the line reads "/CN=a,/O=b", once
    // the last separator is cut.
    if (lead != 0) {
      s.cat_printf("%c%s=%s%c", lead, e->c_str(), v.c_str(), sep);
    } else {
      s.cat_printf("%s=%s%c", e->c_str(), v.c_str(), sep);
    }
  }
  if (!s.isEmpty() && s[s.size() - 1] == sep) s.resize(s.size() - 1);
  return s;
}

// Runs from the last entry to the first and, unlike oneLine, leaves commas inside values as they
// are.
TCString TCXEditsList::bkOneLine(char sep, char lead) {
  TCString s;
  for (int i = count() - 1; i >= 0; --i) {
    TCXEditsEntry* e = at(i);
    const TCString v = e->getValue();
    if (lead != 0) {
      s.cat_printf("%c%s=%s%c", lead, e->c_str(), v.c_str(), sep);
    } else {
      s.cat_printf("%s=%s%c", e->c_str(), v.c_str(), sep);
    }
  }
  if (!s.isEmpty() && s[s.size() - 1] == ',') s.resize(s.size() - 1);
  return s;
}

// An entry is reported before its sub-entries. It is used again after the callback when recursive
// is set, so the callback must not free it.
int TCXEditsList::enumerateEnties(TCXEditsEnumFunc callback, void* context, bool recursive) const {
  for (int i = 0; i < count(); ++i) {
    TCXEditsEntry* e = at(i);
    if (callback != nullptr) callback(e, context);
    if (recursive) {
      const int r = e->enumerateEnties(callback, context, true);
      if (r != 0) return r;
    }
  }
  return 0;
}

// All entries of the list share one record, so a city in "L" here excuses an "ST" beside it. With
// recursive, nested entries join the same decision.
bool TCXEditsList::checkEmpty(bool recursive, TCStringList* missing) {
  CheckRecord rec;
  rec.missing = missing;
  checkList(this, recursive, rec);
  return finishCheck(rec);
}
