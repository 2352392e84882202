/*
 * Checks the password policy's defaults and setters, and the quality rule on a table of passwords.
 * The first test relies on the policy being untouched before it.
 */
#include "zelrtl2/password.h"

#include <gtest/gtest.h>

namespace {

TEST(PasswordPolicy, DefaultsAndWhatTheProgramSets) {
  int mn = -1, mx = -1;
  TCString test("x");
  ASSERT_TRUE(getPassMinMax(&mn, &mx, &test));
  EXPECT_EQ(mn, 8);
  EXPECT_EQ(mx, 0);
  EXPECT_TRUE(test.isEmpty());
  setPassMinMax(10, 32);
  setTestPassword("Test1234567");
  ASSERT_TRUE(getPassMinMax(&mn, &mx, &test));
  EXPECT_EQ(mn, 10);
  EXPECT_EQ(mx, 32);
  EXPECT_EQ(test, "Test1234567");
  setPassMinMax(12, 6);  // a maximum below the minimum: none
  setTestPassword(nullptr);
  ASSERT_TRUE(getPassMinMax(&mn, &mx, &test));
  EXPECT_EQ(mn, 12);
  EXPECT_EQ(mx, 0);
  EXPECT_TRUE(test.isEmpty());
}

TEST(PasswordQuality, LengthInCharactersLettersAndDigits) {
  // "пароль1" has 13 bytes but 7 characters, so it fails a minimum of 8. The last literal is split
  // because "\xFE" would otherwise take the following "abc" into its hex escape.
  const struct {
    const char* password;
    int min;
    bool ok;
  } cases[] = {
      {"abcdefg1", 8, true},  {"abcdef1", 8, false},  {"abcdefgh", 8, false}, {"12345678", 8, false},
      {"пароль12", 8, true},  {"пароль1", 8, false},  {"", 0, true},          {"", 1, false},
      {nullptr, 6, false},    {"\xFF\xFE" "abc123", 6, false},
  };
  for (const auto& c : cases) EXPECT_EQ(testPassword(c.password, c.min), c.ok) << (c.password ? c.password : "null");
}

}  // namespace
