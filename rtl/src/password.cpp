#include "zelrtl2/password.h"

#include "internal.h"
#include "zelrtl2/registry.h"

namespace {
constexpr const char* kPolicyKey = "Software\\Zelmar\\Common\\Password";
constexpr int kDefaultMin = 8;
}  // namespace

bool getPassMinMax(int* minLength, int* maxLength, TCString* testPassword) {
  uint32_t mn = kDefaultMin, mx = 0;
  TCString test;
  ZRegKey key;
  if (zRegOpenKey(ZREG_HKEY_CURRENT_USER, kPolicyKey, ZREG_READ, &key) == ZREG_OK) {
    if (zRegGetDWord(key, "MinLength", mn) != ZREG_OK) mn = kDefaultMin;
    if (zRegGetDWord(key, "MaxLength", mx) != ZREG_OK) mx = 0;
    if (zRegGetString(key, "TestPassword", test) != ZREG_OK) test.clear();
    zRegCloseKey(key);
  }
  // A maximum below the minimum would make every password fail; it counts as none.
  if (mn > 4096) mn = kDefaultMin;
  if (mx != 0 && mx < mn) mx = 0;
  if (minLength) *minLength = static_cast<int>(mn);
  if (maxLength) *maxLength = static_cast<int>(mx);
  if (testPassword) *testPassword = test;
  return true;
}

bool testPassword(const char* password, int minLength) {
  const std::string_view s = password ? password : "";
  if (minLength <= 0) return true;
  if (!zrtl::isValidUtf8(s)) return false;
  int chars = 0;
  bool letter = false, digit = false;
  for (size_t i = 0; i < s.size();) {
    const auto c = zrtl::decodeUtf8(s, i);
    i += c.len;
    ++chars;
    if (c.cp >= '0' && c.cp <= '9')
      digit = true;
    else if (zUnicodeToUpper(c.cp) != zUnicodeToLower(c.cp))
      letter = true;
  }
  return chars >= minLength && letter && digit;
}

TCString getKBLayoutNameSN3() { return TCString("eng"); }
TCString getKBLayoutName() { return TCString("English"); }
