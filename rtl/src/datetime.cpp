/*
 * Converts Unix times to calendar records, DOS date words and display text, and records and text
 * back, in UTC or in the process's local zone. Times become fields through localtime_r or
 * gmtime_r; records and date texts go back through asTime_t, which checks the ranges before mktime
 * or timegm sees them. A time of 0 is special in several places: the zone shifts hand it back
 * unchanged, time_t2Str takes it as now, and str2udatetime returns it for text it cannot read.
 */
#include "zelrtl2/datetime.h"

#include <sys/time.h>

#include <cstdio>

namespace {

bool toFields(time_t t, bool local, struct tm& out) {
  return local ? localtime_r(&t, &out) != nullptr : gmtime_r(&t, &out) != nullptr;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && leap(y)) ? 29 : d[m - 1];
}

}  // namespace

TCWinSysTime::TCWinSysTime(time_t t, bool local) { set(t, local); }

// A time that cannot be split into fields leaves the record as it was, without a report.
void TCWinSysTime::set(time_t t, bool local) {
  struct tm f {};
  if (!toFields(t, local, f)) return;
  wYear = static_cast<uint16_t>(f.tm_year + 1900);
  wMonth = static_cast<uint16_t>(f.tm_mon + 1);
  wDayOfWeek = static_cast<uint16_t>(f.tm_wday);
  wDay = static_cast<uint16_t>(f.tm_mday);
  wHour = static_cast<uint16_t>(f.tm_hour);
  wMinute = static_cast<uint16_t>(f.tm_min);
  wSecond = static_cast<uint16_t>(f.tm_sec);
  wMilliseconds = 0;
}

TCWinSysTime TCWinSysTime::now(bool local) {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  TCWinSysTime st(tv.tv_sec, local);
  st.wMilliseconds = static_cast<uint16_t>(tv.tv_usec / 1000);
  return st;
}

// The month must be tested before daysIn, which uses it as an index. The weekday is not looked at.
bool TCWinSysTime::isValid() const {
  return wYear >= 1601 && wYear <= 30827 && wMonth >= 1 && wMonth <= 12 && wDay >= 1 && wDay <= daysIn(wYear, wMonth) &&
         wHour < 24 && wMinute < 60 && wSecond < 60 && wMilliseconds < 1000;
}

// Gives -1 for a record out of range; without that check mktime would quietly turn 31 February
// into a day in March.
time_t TCWinSysTime::asTime_t(bool local) const {
  if (!isValid()) return -1;
  struct tm f {};
  f.tm_year = wYear - 1900;
  f.tm_mon = wMonth - 1;
  f.tm_mday = wDay;
  f.tm_hour = wHour;
  f.tm_min = wMinute;
  f.tm_sec = wSecond;
  // Lets mktime find out from the zone rules whether daylight saving time applies.
  f.tm_isdst = -1;
  return local ? mktime(&f) : timegm(&f);
}

time_t u_time() { return time(nullptr); }

time_t today(bool withTime) {
  const time_t now = time(nullptr);
  // Cuts at midnight UTC, not at local midnight.
  return withTime ? now : now - (now % 86400);
}

long getTimeZone() {
  const time_t now = time(nullptr);
  struct tm f {};
  localtime_r(&now, &f);
  return f.tm_gmtoff;
}

// The argument holds local clock fields as if they were UTC: gmtime_r reads them out and mktime
// takes them as local. In a zone at UTC+2, 00:13:20 becomes 22:13:20 of the day before.
time_t localToGM(time_t localAsTimeT) {
  if (localAsTimeT == 0) return 0;
  struct tm f {};
  if (!gmtime_r(&localAsTimeT, &f)) return localAsTimeT;
  f.tm_isdst = -1;
  return mktime(&f);
}

time_t gmToLocal(time_t utc) {
  if (utc == 0) return 0;
  struct tm f {};
  if (!localtime_r(&utc, &f)) return utc;
  return timegm(&f);
}

// The conversion is tried here first because set() does not tell when it fails.
bool time_t2systemtime(time_t t, TCWinSysTime& out) {
  struct tm f {};
  if (!gmtime_r(&t, &f)) return false;
  out.set(t, false);
  return true;
}

bool time_t2localtime(time_t t, TCWinSysTime& out) {
  struct tm f {};
  if (!localtime_r(&t, &f)) return false;
  out.set(t, true);
  return true;
}

time_t systemtime2time_t(const TCWinSysTime& st) { return st.asTime_t(false); }

void UnixToDos(time_t t, uint16_t* dosDate, uint16_t* dosTime) {
  struct tm f {};
  localtime_r(&t, &f);
  // DOS years count from 1980, so 2023 is stored as 43.
  const int year = f.tm_year + 1900 < 1980 ? 0 : f.tm_year + 1900 - 1980;
  if (dosDate) *dosDate = static_cast<uint16_t>((year << 9) | ((f.tm_mon + 1) << 5) | f.tm_mday);
  // Seconds are kept in steps of two: 20 is stored as 10.
  if (dosTime) *dosTime = static_cast<uint16_t>((f.tm_hour << 11) | (f.tm_min << 5) | (f.tm_sec / 2));
}

char getDateSeparator() { return '.'; }
char getTimeSeparator() { return ':'; }

TCString time_t2Str(time_t t, uint32_t flags) {
  if (t == 0) t = time(nullptr);
  if ((flags & (TS_DATE | TS_TIME)) == 0) flags |= TS_DATE | TS_TIME;
  const bool local = (flags & TS_LOCAL) != 0;
  struct tm f {};
  if (!toFields(t, local, f)) return TCString(" - ");
  TCString out;
  const bool compact = (flags & TS_COMPACT) != 0;
  if (flags & TS_DATE) {
    if (compact)
      out.printf("%04d%02d%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
    else
      out.printf("%02d%c%02d%c%04d", f.tm_mday, getDateSeparator(), f.tm_mon + 1, getDateSeparator(),
                 f.tm_year + 1900);
  }
  if (flags & TS_TIME) {
    if (!out.isEmpty()) out += compact ? "_" : " ";
    if (compact)
      out.cat_printf("%02d%02d%02d", f.tm_hour, f.tm_min, f.tm_sec);
    else
      out.cat_printf("%02d%c%02d%c%02d", f.tm_hour, getTimeSeparator(), f.tm_min, getTimeSeparator(),
                     f.tm_sec);
  }
  if (flags & TS_ZONE) {
    if (local)
      out.cat_printf(" GMT%+ld", f.tm_gmtoff / 3600);
    else
      out += " GMT";
  }
  return out;
}

TCString dateTimeStr(time_t t, int withTime) {
  return time_t2Str(t, TS_DATE | TS_LOCAL | (withTime ? TS_TIME : 0u));
}

TCString gm_dateTimeStr(time_t t, bool withTime) {
  return time_t2Str(t, TS_DATE | TS_ZONE | (withTime ? TS_TIME : 0u));
}

TCString utime2str(time_t t) { return time_t2Str(t, TS_TIME | TS_LOCAL); }

time_t str2udatetime(const char* text) {
  if (!text) return 0;
  int f[6] = {0, 0, 0, 0, 0, 0};
  // Fields and the separator that must follow each: "dd.mm.yyyy hh:mm:ss".
  const char kSep[] = {getDateSeparator(), getDateSeparator(), ' ', getTimeSeparator(), getTimeSeparator(), '\0'};
  static const int kDigits[] = {2, 2, 4, 2, 2, 2};
  const char* p = text;
  while (*p == ' ') ++p;
  int fields = 0;
  for (; fields < 6; ++fields) {
    int n = 0, v = 0;
    while (*p >= '0' && *p <= '9' && n < kDigits[fields]) v = v * 10 + (*p++ - '0'), ++n;
    // The year needs all four digits; day, month and clock fields may have one.
    if (n == 0 || (fields == 2 && n != 4)) return 0;
    f[fields] = v;
    if (*p != kSep[fields]) break;
    if (*p) ++p;
  }
  while (*p == ' ') ++p;
  if (*p != '\0' || fields < 2 || fields == 3) return 0;  // a date, with hours and minutes at least
  TCWinSysTime st;
  st.wDay = static_cast<uint16_t>(f[0]);
  st.wMonth = static_cast<uint16_t>(f[1]);
  st.wYear = static_cast<uint16_t>(f[2]);
  st.wHour = static_cast<uint16_t>(f[3]);
  st.wMinute = static_cast<uint16_t>(f[4]);
  st.wSecond = static_cast<uint16_t>(f[5]);
  const time_t t = st.asTime_t(true);
  // Times before 1970 come out negative and count as unreadable, like the -1 of an impossible
  // date.
  return t < 0 ? 0 : t;
}
