// Time wrapper: the value is kept as GeneralizedTime; texts in UTC or local time.
#pragma once

#include <ctime>

#include "zelrtl2/datetime.h"
#include "zex/CAsn1Base.h"

class TCASN1Time : public TCASN1String {
 public:
  TCASN1Time();  // now
  explicit TCASN1Time(const ASN1_TIME* t);
  TCASN1Time(const TCASN1Time& other);
  explicit TCASN1Time(const char* text);
  explicit TCASN1Time(time_t t, bool local = false);
  explicit TCASN1Time(const TCWinSysTime& st);
  ~TCASN1Time() override;
  TCASN1Time& operator=(const TCASN1Time& o) {
    TCASN1String::operator=(o);
    return *this;
  }

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;
  ASN1_STRING* create() override;
  // A UTCTime is converted to GeneralizedTime; null sets the current time.
  void set(const ASN1_STRING* t, bool copy = true) override;
  bool setString(const char* text) override;
  // Difference of the two UTC times in seconds.
  int compare(const TCASN1Time& other) const;
  int compare(const TCASN1String& other) const override;

  void set(time_t t, bool local = false);
  void set(const TCWinSysTime& st);
  // False (value unchanged) for a date that does not exist.
  bool set(int year, int month, int day, int hour, int minute, int second);
  void realloc(int n);
  void now(long seconds = 0);
  void today(bool withTime);

  int ymdg(int& year, int& month, int& day, bool& gmt) const;
  int ymdg(int& year, int& month, int& day, int& hour, int& minute, int& second, bool& gmt) const;
  time_t toTime_t(bool local = false) const;
  // A new UTCTime (caller frees) for years 1950 to 2049, else null.
  ASN1_UTCTIME* toUTCtime() const;
  ASN1_UTCTIME* get_utc() const { return toUTCtime(); }
  bool isLocal() const;
  TCWinSysTime asWinSysTime() const;

  TCString toPretty(bool local = true, bool withTime = true) const;
  TCString toPlain(bool local) const;
  TCString toSortable(bool local = true, bool withTime = true) const;
};

// tm of a UTCTime or GeneralizedTime; null for another type or a bad text.
struct tm* getTime_tm(const ASN1_TIME* t, struct tm* out);
bool isGMT(const ASN1_TIME* t);
time_t getTime_t(const ASN1_TIME* t, bool local = false);
time_t getStrTime_t(const char* text, bool local = false);
TCWinSysTime* getTime_tm_lcl(const ASN1_TIME* t, TCWinSysTime* out, bool local);
TCString getTimeZoneStr();
char* generalizedTimeStr(const ASN1_TIME* t, char* out, int n);
const char* getLastOpenSLLErrorText();
