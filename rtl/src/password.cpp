/*
 * Holds the program's password policy and judges the quality of a password. The policy is one
 * object for the process, read and written under its mutex. The quality check does not consult it:
 * the caller passes the minimum length, usually taken from the policy beforehand.
 */
#include "zelrtl2/password.h"

#include <mutex>
#include <string>

#include "internal.h"
#include "zelrtl2/streams.h"

namespace {

struct Policy {
  std::mutex m;
  int minLength = 8;
  int maxLength = 0;
  std::string testPassword;
};

Policy& policy() {
  // Not freed at exit, so code that runs during static destruction can still use it.
  static auto* p = new Policy;
  return *p;
}

}  // namespace

bool getPassMinMax(int* minLength, int* maxLength, TCString* testPassword) {
  auto& p = policy();
  std::lock_guard<std::mutex> g(p.m);
  if (minLength) *minLength = p.minLength;
  if (maxLength) *maxLength = p.maxLength;
  if (testPassword) *testPassword = p.testPassword;
  return true;
}

void setPassMinMax(int minLength, int maxLength) {
  auto& p = policy();
  std::lock_guard<std::mutex> g(p.m);
  p.minLength = minLength < 0 ? 0 : minLength;
  // A maximum below the minimum would make every password fail.
  p.maxLength = (maxLength <= 0 || maxLength < p.minLength) ? 0 : maxLength;
}

void setTestPassword(const char* password) {
  auto& p = policy();
  std::lock_guard<std::mutex> g(p.m);
  // The old text is wiped before it goes.
  zrtlWipe(p.testPassword.data(), p.testPassword.size());
  p.testPassword = password ? password : "";
}

bool testPassword(const char* password, int minLength) {
  const std::string_view s = password ? password : "";
  // With no minimum asked for, even a null or malformed password passes.
  if (minLength <= 0) return true;
  if (!zrtl::isValidUtf8(s)) return false;
  int chars = 0;
  bool letter = false, digit = false;
  for (size_t i = 0; i < s.size();) {
    // Length counts code points, not bytes: "пароль12" is 14 bytes but 8 characters.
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
