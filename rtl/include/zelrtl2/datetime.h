#pragma once
// Time. time_t values are UTC unless a name says local; "local time as time_t" (the
// documents' habit) is the UTC value shifted by the zone offset, see localToGM/gmToLocal.
#include <cstdint>
#include <ctime>

#include "zelrtl2/export.h"
#include "zelrtl2/tcstring.h"

// The calendar-fields record of the system's date functions (field names as the system knows them).
struct ZRTL_API TCWinSysTime {
  uint16_t wYear = 1970, wMonth = 1, wDayOfWeek = 4, wDay = 1;
  uint16_t wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
  TCWinSysTime() = default;
  explicit TCWinSysTime(time_t t, bool local = false);
  void set(time_t t, bool local = false);
  static TCWinSysTime now(bool local = false);
  // The record read as UTC (or as local time); -1 when the fields make no valid date.
  time_t asTime_t(bool local = false) const;
  bool isValid() const;
};

ZRTL_API time_t u_time();  // now, UTC
// Now (withTime) or today's 00:00:00 UTC.
ZRTL_API time_t today(bool withTime = true);
ZRTL_API long getTimeZone();  // seconds east of UTC now (daylight saving included)
ZRTL_API time_t localToGM(time_t localAsTimeT);
ZRTL_API time_t gmToLocal(time_t utc);

ZRTL_API bool time_t2systemtime(time_t t, TCWinSysTime& out);  // UTC fields
ZRTL_API bool time_t2localtime(time_t t, TCWinSysTime& out);   // local fields
ZRTL_API time_t systemtime2time_t(const TCWinSysTime& st);     // inverse of time_t2systemtime
// MS-DOS date and time words of a time (local).
ZRTL_API void UnixToDos(time_t t, uint16_t* dosDate, uint16_t* dosTime);

// The separators of the date fields and of the time fields in every date and
// time text of the system (this library's and its callers'), and the ones the
// date reader expects.
ZRTL_API char getDateSeparator();
ZRTL_API char getTimeSeparator();

// Flags of time_t2Str: which parts and how.
enum : uint32_t {
  TS_DATE = 0x1,      // dd.mm.yyyy
  TS_TIME = 0x2,      // hh:mm:ss
  TS_LOCAL = 0x4,     // in local time (else UTC)
  TS_ZONE = 0x8,      // " GMT+h" / " GMT" after
  TS_COMPACT = 0x10,  // yyyymmdd / hhmmss with no separators (for names)
};
// t = 0 means now. Flags 15: local date and time with zone; 19: compact date and time (UTC).
ZRTL_API TCString time_t2Str(time_t t, uint32_t flags);
ZRTL_API TCString dateTimeStr(time_t t, int withTime = 1);  // local, "dd.mm.yyyy hh:mm:ss"
ZRTL_API TCString gm_dateTimeStr(time_t t, bool withTime = true);  // UTC, with " GMT"
ZRTL_API TCString utime2str(time_t t);  // local "hh:mm:ss"
// Reads "dd.mm.yyyy", "dd.mm.yyyy hh:mm" or "dd.mm.yyyy hh:mm:ss" (the forms above) as local
// time; 0 when the text is not such a date.
ZRTL_API time_t str2udatetime(const char* text);
