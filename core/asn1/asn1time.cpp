/*
 * Keeps a time as an ASN.1 string, by preference a GeneralizedTime, and converts it to and from
 * time_t, system time and display text. Setters build or convert a string and pass it to hold;
 * readers go through parse, which splits the text into Fields. A final Z marks the time as UTC and
 * anything else counts as local, and the conversions combine that mark with the caller's wish for
 * local or UTC. Constructors fall back to the current time when they get nothing usable.
 */
#include "zex/asn1time.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <openssl/err.h>

#include "zex/ossl_ptr.h"

namespace {

struct Fields {
  int year, month, day, hour, minute, second;
  bool gmt;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1 to 12, as it indexes the table; validDate tests it first for that reason.
int daysIn(int year, int month) {
  static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : d[month - 1];
}

// A date that exists, with a four-digit year, and a time of day.
bool validDate(int year, int month, int day, int hour, int minute, int second) {
  return year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= daysIn(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
         second >= 0 && second <= 59;
}

// "YYYYMMDDhhmmss" with an optional final "Z"; anything shorter fails.
bool parseText(const char* s, size_t n, Fields& f) {
  // The digits at 0 to 13 are read below, so this bound must hold. A UTCTime fails here or at the
  // digit test, since its zone starts at index 12.
  if (s == nullptr || n < 14) return false;
  for (int i = 0; i < 14; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  // Reads len digits from position at: for 20240201, num(4, 2) is 2.
  auto num = [s](int at, int len) {
    int v = 0;
    for (int i = 0; i < len; ++i) v = v * 10 + (s[at + i] - '0');
    return v;
  };
  f.year = num(0, 4);
  f.month = num(4, 2);
  f.day = num(6, 2);
  f.hour = num(8, 2);
  f.minute = num(10, 2);
  f.second = num(12, 2);
  // Just the last character decides; a fraction between the digits and the Z is ignored.
  f.gmt = s[n - 1] == 'Z';
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour <= 23 &&
         f.minute <= 59 && f.second <= 59;
}

bool parse(const ASN1_STRING* t, Fields& f) {
  if (t == nullptr || t->data == nullptr) return false;
  return parseText(reinterpret_cast<const char*>(t->data), static_cast<size_t>(t->length), f);
}

TCWinSysTime toSys(const Fields& f) {
  TCWinSysTime st;
  st.wYear = static_cast<uint16_t>(f.year);
  st.wMonth = static_cast<uint16_t>(f.month);
  st.wDay = static_cast<uint16_t>(f.day);
  st.wHour = static_cast<uint16_t>(f.hour);
  st.wMinute = static_cast<uint16_t>(f.minute);
  st.wSecond = static_cast<uint16_t>(f.second);
  return st;
}

// Counts the fields as if they were UTC, whatever f.gmt says; callers apply the zone shift. struct
// tm counts years from 1900 and months from 0.
time_t fieldsAsTimeT(const Fields& f) {
  struct tm tm = {};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  return timegm(&tm);
}

// The time as a UTC time_t, or as "local time as time_t" when local is asked.
time_t fieldsToTimeT(const Fields& f, bool local) {
  time_t v = fieldsAsTimeT(f);
  // A shift is needed just when the stored zone and the wanted one differ: UTC to local here,
  // local to UTC on the next line.
  if (f.gmt) return local ? gmToLocal(v) : v;
  return local ? v : localToGM(v);
}

// The caller owns the result. If the text cannot be stored, the smart pointer frees the string and
// null is returned.
ASN1_STRING* newTimeString(int type, const char* text) {
  ze::Asn1StringPtr s(ASN1_STRING_type_new(type));
  if (s && !ASN1_STRING_set(s.get(), text, static_cast<int>(strlen(text)))) return nullptr;
  return s.release();
}

// The result may point into buf, so buf has to live as long as the text is used.
const char* zoneText(bool local, bool gmt, TCString& buf) {
  if (local || !gmt) {
    buf = getTimeZoneStr();
    return buf.c_str();
  }
  return "GMT";
}

}  // namespace

TCASN1Time::TCASN1Time() { now(0); }
TCASN1Time::TCASN1Time(const ASN1_TIME* t) { set(t, true); }
// The base copy leaves no value if other had none, so the current time is put in.
TCASN1Time::TCASN1Time(const TCASN1Time& other) : TCASN1String(other) {
  if (str_ == nullptr) now(0);
}
TCASN1Time::TCASN1Time(const char* text) {
  if (!setString(text)) now(0);
}
TCASN1Time::TCASN1Time(time_t t, bool local) {
  set(t, local);
  if (str_ == nullptr) now(0);
}
TCASN1Time::TCASN1Time(const TCWinSysTime& st) {
  set(st);
  if (str_ == nullptr) now(0);
}
TCASN1Time::~TCASN1Time() = default;

ASN1_STRING* TCASN1Time::create() { return ASN1_GENERALIZEDTIME_new(); }

int TCASN1Time::derSize() { return derSizeWith(i2d_ASN1_TIME); }
int TCASN1Time::_do_i2d(unsigned char* out) { return derWriteWith(i2d_ASN1_TIME, out); }
// Accepts either time type. The decoded string is handed over with copy false, so set frees it or
// keeps it.
const unsigned char* TCASN1Time::_do_d2i(const unsigned char* bytes, long length) {
  const unsigned char* p = bytes;
  ASN1_TIME* v = d2i_ASN1_TIME(nullptr, &p, length);
  if (v == nullptr) return nullptr;
  set(v, false);
  return p;
}

// Null means the current time. Both time types are turned into a new GeneralizedTime; other
// strings, and times that do not convert, are kept as they are.
void TCASN1Time::set(const ASN1_STRING* t, bool copy) {
  if (t == nullptr) {
    now(0);
    return;
  }
  if (t == str_) return;
  // Taken over (copy false): the given string is ours from here on, kept as
  // it is or freed once its GeneralizedTime form is held.
  ze::Asn1StringPtr given(copy ? nullptr : const_cast<ASN1_STRING*>(t));
  ASN1_GENERALIZEDTIME* g = nullptr;
  if (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME)
    g = ASN1_TIME_to_generalizedtime(t, nullptr);
  if (g != nullptr) {
    hold(g);
    return;
  }
  // Ownership passes to the base setter here; without the release, given would free the string now
  // held.
  given.release();
  TCASN1String::set(t, copy);
}

bool TCASN1Time::setString(const char* text) {
  if (text == nullptr) return false;
  // Parsed into a separate string first, so text that OpenSSL rejects leaves the current value
  // alone.
  ze::Asn1StringPtr g(ASN1_GENERALIZEDTIME_new());
  if (!g || !ASN1_GENERALIZEDTIME_set_string(g.get(), text)) return false;
  hold(g.release());
  return true;
}

void TCASN1Time::set(time_t t, bool local) { set(TCWinSysTime(t, local)); }

// Writes the time with a final Z and keeps the held string's type where the year allows it: 2001
// in a UTCTime is written as 01, 1999 as 99.
void TCASN1Time::set(const TCWinSysTime& st) {
  int y = st.wYear;
  // Parts no calendar holds would make a text nothing reads back: keep the value.
  if (!validDate(y, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond)) return;
  char buf[32];
  bool generalized = str_ == nullptr || str_->type == V_ASN1_GENERALIZEDTIME;
  // Two digits cannot say a year outside 1950..2049 (RFC 5280), so such a year
  // goes out as GeneralizedTime whatever the value was.
  if (y < 1950 || y > 2049) generalized = true;
  if (generalized)
    snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", y, st.wMonth, st.wDay, st.wHour,
             st.wMinute, st.wSecond);
  else
    snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", y < 2000 ? y - 1900 : y - 2000,
             st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  ASN1_STRING* v = newTimeString(generalized ? V_ASN1_GENERALIZEDTIME : V_ASN1_UTCTIME, buf);
  if (v) hold(v);
}

// Takes the parts as UTC and stores a GeneralizedTime, whatever type was held. False means that
// the old value stays.
bool TCASN1Time::set(int year, int month, int day, int hour, int minute, int second) {
  if (!validDate(year, month, day, hour, minute, second)) return false;
  char buf[32];  // room for any int the format could meet, though validDate bounds them
  snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", year, month, day, hour, minute, second);
  ASN1_STRING* v = newTimeString(V_ASN1_GENERALIZEDTIME, buf);
  if (v == nullptr) return false;
  hold(v);
  return true;
}

// Does nothing if the text already has n characters. Otherwise a zeroed buffer of n + 1 bytes
// replaces the data and the length becomes 0, so the old text is gone.
void TCASN1Time::realloc(int n) {
  ASN1_STRING* v = get(true);
  if (v == nullptr || n < 0 || v->length >= n) return;
  unsigned char* d = static_cast<unsigned char*>(OPENSSL_zalloc(static_cast<size_t>(n) + 1));
  if (d == nullptr) return;
  // The string takes over d and frees its former data.
  ASN1_STRING_set0(v, d, 0);
}

void TCASN1Time::now(long seconds) { set(u_time() + seconds, false); }
// The leading colons reach the free function; without them the name would find this method.
void TCASN1Time::today(bool withTime) { set(::today(withTime), false); }

int TCASN1Time::ymdg(int& year, int& month, int& day, bool& gmt) const {
  int h, mi, s;
  return ymdg(year, month, day, h, mi, s, gmt);
}

// Returns 0 on success and 1 if the text does not parse, in which case the output arguments are
// left as they were.
int TCASN1Time::ymdg(int& year, int& month, int& day, int& hour, int& minute, int& second,
                     bool& gmt) const {
  Fields f;
  if (!parse(str_, f)) return 1;
  year = f.year;
  month = f.month;
  day = f.day;
  hour = f.hour;
  minute = f.minute;
  second = f.second;
  gmt = f.gmt;
  return 0;
}

// Text that does not parse gives 0, the same as the start of 1970.
time_t TCASN1Time::toTime_t(bool local) const {
  Fields f;
  return parse(str_, f) ? fieldsToTimeT(f, local) : 0;
}

// Difference in seconds, both taken as UTC; a time that does not parse counts as 0.
int TCASN1Time::compare(const TCASN1Time& other) const {
  // Times more than 68 years apart do not fit an int: keep the sign.
  long long d = static_cast<long long>(toTime_t(false)) - other.toTime_t(false);
  // 1900 and 2100 are over six billion seconds apart, past the int limit of 2147483647, and a
  // plain cast could flip the sign.
  if (d > INT_MAX) return INT_MAX;
  if (d < INT_MIN) return INT_MIN;
  return static_cast<int>(d);
}

int TCASN1Time::compare(const TCASN1String& other) const {
  // The temporary copy brings a UTCTime into the form that parse reads. If other has no value, the
  // copy holds the current time.
  TCASN1Time t(other.value());
  return compare(t);
}

// Returns a new string for the caller to free, or null for years outside 1950 to 2049 or text that
// does not parse.
ASN1_UTCTIME* TCASN1Time::toUTCtime() const {
  Fields f;
  if (!parse(str_, f) || f.year < 1950 || f.year > 2049) return nullptr;
  // The two-digit year and the seconds, then the zone as it was; UTCTime has no
  // fractions of a second, so those are dropped.
  const char* d = reinterpret_cast<const char*>(str_->data);
  // rest is where the zone starts. For 20240101120000.25Z it moves from 14 to 17, past the dot and
  // both digits.
  size_t n = static_cast<size_t>(str_->length), rest = 14;
  if (rest < n && d[rest] == '.')
    for (++rest; rest < n && d[rest] >= '0' && d[rest] <= '9';) ++rest;
  // Skips the century and takes twelve digits: 240101120000, to which the Z is then added.
  std::string text(d + 2, 12);
  text.append(d + rest, n - rest);
  return newTimeString(V_ASN1_UTCTIME, text.c_str());
}

bool TCASN1Time::isLocal() const {
  return str_ == nullptr || str_->length == 0 || str_->data[str_->length - 1] != 'Z';
}

TCWinSysTime TCASN1Time::asWinSysTime() const {
  TCWinSysTime st;
  // Asks for UTC, so a local time is shifted. If the text does not parse, st stays as constructed.
  getTime_tm_lcl(str_, &st, false);
  return st;
}

namespace {
// The shown form of a time: the date day first (dd.mm.yyyy, followed by a blank
// when alone) or year first (yyyy.mm.dd), then the time and the zone text.
TCString timeText(const ASN1_STRING* v, bool local, bool withTime, bool dayFirst,
                  const char* unparseable) {
  TCWinSysTime st;
  Fields f;
  // parse is called here as well because the zone text below needs f.gmt, which the system time
  // does not carry.
  if (!parse(v, f) || getTime_tm_lcl(v, &st, local) == nullptr) return unparseable;
  TCString s, zone;
  const char dateSep = getDateSeparator(), timeSep = getTimeSeparator();
  if (dayFirst)
    s.printf("%02d%c%02d%c%04d", st.wDay, dateSep, st.wMonth, dateSep, st.wYear);
  else
    s.printf("%04d%c%02d%c%02d", st.wYear, dateSep, st.wMonth, dateSep, st.wDay);
  if (withTime)
    s.cat_printf(" %02d%c%02d%c%02d %s", st.wHour, timeSep, st.wMinute, timeSep, st.wSecond,
                 zoneText(local, f.gmt, zone));
  else if (dayFirst)
    s += " ";
  return s;
}
}  // namespace

TCString TCASN1Time::toPretty(bool local, bool withTime) const {
  return timeText(str_, local, withTime, true, " - ");
}

TCString TCASN1Time::toSortable(bool local, bool withTime) const {
  return timeText(str_, local, withTime, false, "");
}

// The local form is ddmmyyyyhhmmss. The other is the stored text, cut to 15 characters: fourteen
// digits and the Z.
TCString TCASN1Time::toPlain(bool local) const {
  TCString s;
  if (local) {
    TCWinSysTime st;
    if (getTime_tm_lcl(str_, &st, true) == nullptr) return s;
    s.printf("%02d%02d%04d%02d%02d%02d", st.wDay, st.wMonth, st.wYear, st.wHour, st.wMinute,
             st.wSecond);
    return s;
  }
  if (str_ && str_->data)
    s.assign(reinterpret_cast<const char*>(str_->data),
             static_cast<size_t>(str_->length < 15 ? str_->length : 15));
  return s;
}

// ---- free functions --------------------------------------------------------------

struct tm* getTime_tm(const ASN1_TIME* t, struct tm* out) {
  // OpenSSL's ASN1_TIME_to_tm takes null as the current time, so null has to be refused before the
  // call.
  if (t == nullptr || out == nullptr) return nullptr;
  if (t->type != V_ASN1_UTCTIME && t->type != V_ASN1_GENERALIZEDTIME) return nullptr;
  return ASN1_TIME_to_tm(t, out) == 1 ? out : nullptr;
}

bool isGMT(const ASN1_TIME* t) {
  return t && t->data && t->length > 0 && t->data[t->length - 1] == 'Z';
}

time_t getStrTime_t(const char* text, bool local) {
  Fields f;
  if (text == nullptr || !parseText(text, strlen(text), f)) return 0;
  return fieldsToTimeT(f, local);
}

// Tries the fourteen-digit form first. A UTCTime such as 991231235959Z does not parse that way and
// goes through OpenSSL, which picks the century. Failure gives 0.
time_t getTime_t(const ASN1_TIME* t, bool local) {
  if (t == nullptr) return 0;
  Fields f;
  if (parse(t, f)) return fieldsToTimeT(f, local);
  struct tm tm;
  if (getTime_tm(t, &tm) == nullptr) return 0;
  time_t v = timegm(&tm);
  return local ? gmToLocal(v) : v;
}

// Fills out in the zone asked for and returns it, or returns null if the text does not parse or a
// conversion fails.
TCWinSysTime* getTime_tm_lcl(const ASN1_TIME* t, TCWinSysTime* out, bool local) {
  Fields f;
  if (out == nullptr || !parse(t, f)) return nullptr;
  if (f.gmt == !local) {
    *out = toSys(f);  // already in the zone asked for
    return out;
  }
  time_t v = fieldsAsTimeT(f);
  // Reached when the zones differ, so a UTC time here must be wanted as local, and the next line
  // handles the opposite case.
  if (f.gmt) return time_t2localtime(v, *out) ? out : nullptr;
  return time_t2systemtime(localToGM(v), *out) ? out : nullptr;
}

TCString getTimeZoneStr() {
  TCString s;
  // The offset is in seconds and the format forces a sign: 10800 gives GMT+3 and 0 gives GMT+0.
  s.printf("GMT%+d", static_cast<int>(getTimeZone() / 3600));
  return s;
}

// Writes the local day-first text, cut to n - 1 characters and terminated. A null t shows the
// current time.
char* generalizedTimeStr(const ASN1_TIME* t, char* out, int n) {
  if (out == nullptr || n <= 0) return out;
  TCASN1Time v(t);
  TCString s = v.toPretty(true, true);
  snprintf(out, static_cast<size_t>(n), "%s", s.c_str());
  return out;
}

const char* getLastOpenSLLErrorText() {
  // One buffer for each thread: the text is valid until the same thread calls again.
  static thread_local char text[256];
  // Peeking leaves the error in OpenSSL's queue for other readers. An empty queue gives null.
  unsigned long e = ERR_peek_last_error();
  if (e == 0) return nullptr;
  ERR_error_string_n(e, text, sizeof text);
  return text;
}
