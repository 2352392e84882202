#include "zelrtl2/password.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "test_util.h"
#include "zelrtl2/registry.h"

namespace {

class PasswordPolicy : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ZEX_REGISTRY_FILE", dir_.file("registry").c_str(), 1); }
  void TearDown() override { unsetenv("ZEX_REGISTRY_FILE"); }
  TempDir dir_;
};

TEST_F(PasswordPolicy, DefaultsAndStoredSettings) {
  int mn = -1, mx = -1;
  TCString test("x");
  ASSERT_TRUE(getPassMinMax(&mn, &mx, &test));
  EXPECT_EQ(mn, 8);
  EXPECT_EQ(mx, 0);
  EXPECT_TRUE(test.isEmpty());
  ZRegKey k;
  ASSERT_EQ(zRegCreateKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\Common\\Password", ZREG_WRITE, &k), 0u);
  zRegSetDWord(k, "MinLength", 10);
  zRegSetDWord(k, "MaxLength", 32);
  zRegSetString(k, "TestPassword", "Test1234567");
  zRegCloseKey(k);
  ASSERT_TRUE(getPassMinMax(&mn, &mx, &test));
  EXPECT_EQ(mn, 10);
  EXPECT_EQ(mx, 32);
  EXPECT_EQ(test, "Test1234567");
}

TEST(PasswordQuality, LengthInCharactersLettersAndDigits) {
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
