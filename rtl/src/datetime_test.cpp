/*
 * Checks the conversions and texts against two fixed moments, one in winter and one in summer. The
 * fixture sets a zone with daylight saving for the process and puts the old one back afterwards,
 * so the expected local times do not depend on the machine.
 */
#include "zelrtl2/datetime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

// Kyiv time (UTC+2, UTC+3 in summer) so local conversions are seen to move the clock.
class KyivZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? tz : "";
    // An unset TZ and an empty one are different settings, so TearDown must know which it was.
    had_ = tz != nullptr;
    // The sign counts west of Greenwich, so -2 is two hours ahead of UTC; summer time runs from
    // the last Sunday of March to the last Sunday of October.
    setenv("TZ", "EET-2EEST,M3.5.0/3,M10.5.0/4", 1);
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

constexpr time_t kWinter = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr time_t kSummer = 1690000000;  // 2023-07-22 04:26:40 UTC

TEST_F(KyivZone, LocalAndUtcShifts) {
  // gmToLocal moves the number itself, so the difference is the zone's offset.
  EXPECT_EQ(gmToLocal(kWinter) - kWinter, 2 * 3600);
  EXPECT_EQ(gmToLocal(kSummer) - kSummer, 3 * 3600);
  for (time_t t : {kWinter, kSummer}) EXPECT_EQ(localToGM(gmToLocal(t)), t);
  EXPECT_EQ(localToGM(0), 0);
  EXPECT_EQ(gmToLocal(0), 0);
}

TEST_F(KyivZone, TextForms) {
  // Flags 15 give date, time, local clock and zone; 19 is the compact form, here in UTC.
  const struct {
    time_t t;
    uint32_t flags;
    const char* text;
  } cases[] = {
      {kWinter, TS_DATE, "14.11.2023"},
      {kWinter, TS_DATE | TS_TIME, "14.11.2023 22:13:20"},
      {kWinter, TS_DATE | TS_TIME | TS_LOCAL, "15.11.2023 00:13:20"},
      {kWinter, 15, "15.11.2023 00:13:20 GMT+2"},
      {kSummer, 15, "22.07.2023 07:26:40 GMT+3"},
      {kWinter, 19, "20231114_221320"},
      {kWinter, TS_TIME, "22:13:20"},
  };
  for (const auto& c : cases) EXPECT_EQ(time_t2Str(c.t, c.flags), c.text) << c.flags;
  EXPECT_EQ(dateTimeStr(kWinter), "15.11.2023 00:13:20");
  EXPECT_EQ(dateTimeStr(kWinter, 0), "15.11.2023");
  EXPECT_EQ(gm_dateTimeStr(kWinter), "14.11.2023 22:13:20 GMT");
  EXPECT_EQ(TCString().assignDate(kWinter, false), "14.11.2023");
  // Eight digits, an underscore and six digits.
  EXPECT_EQ(time_t2Str(0, 19).length(), 15);  // 0 means now
}

TEST_F(KyivZone, DateTextsReadBack) {
  // Text without seconds reads as 00:13:00, 20 seconds less; a date alone reads as midnight, 800
  // seconds less. The rows with 0 are texts that must be refused.
  const struct {
    const char* text;
    time_t t;
  } cases[] = {
      {"15.11.2023 00:13:20", kWinter},
      {" 15.11.2023 00:13:20 ", kWinter},
      {"15.11.2023 00:13", kWinter - 20},
      {"15.11.2023", kWinter - 13 * 60 - 20},
      {"31.02.2023", 0},
      {"15.11.23", 0},
      {"15.11.2023 00", 0},
      {"15.11.2023 25:00:00", 0},
      {"15-11-2023", 0},
      {"15.11.2023 00:13:20x", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(str2udatetime(c.text), c.t) << c.text;
  EXPECT_EQ(str2udatetime(dateTimeStr(kSummer).c_str()), kSummer);
}

TEST_F(KyivZone, CalendarRecords) {
  TCWinSysTime st;
  ASSERT_TRUE(time_t2systemtime(kWinter, st));
  EXPECT_EQ(st.wYear, 2023);
  EXPECT_EQ(st.wMonth, 11);
  EXPECT_EQ(st.wDay, 14);
  EXPECT_EQ(st.wHour, 22);
  EXPECT_EQ(st.wDayOfWeek, 2);  // Tuesday
  EXPECT_EQ(systemtime2time_t(st), kWinter);
  ASSERT_TRUE(time_t2localtime(kWinter, st));
  EXPECT_EQ(st.wDay, 15);
  EXPECT_EQ(st.asTime_t(true), kWinter);
  TCWinSysTime bad;
  bad.wYear = 2023, bad.wMonth = 2, bad.wDay = 29;
  EXPECT_EQ(bad.asTime_t(), -1);
  // 29 February exists in 2024 but not in 2023.
  bad.wYear = 2024;
  EXPECT_NE(bad.asTime_t(), -1);
  uint16_t d = 0, t = 0;
  UnixToDos(kWinter, &d, &t);
  EXPECT_EQ(d, ((2023 - 1980) << 9) | (11 << 5) | 15);
  EXPECT_EQ(t, (0 << 11) | (13 << 5) | 10);
}

TEST(RtlToday, MidnightAndNow) {
  const time_t now = u_time();
  const time_t d = today(false);
  EXPECT_EQ(d % 86400, 0);
  EXPECT_LE(d, now);
  EXPECT_GT(d + 86400, now);
  EXPECT_GE(today(true), now);
}

}  // namespace
