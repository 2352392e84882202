#pragma once
// Password rules of this process: length limits and an optional test password (a fixed
// password that test builds put into password fields). The program sets them at start;
// until then the minimum is 8, the maximum 0 (none) and there is no test password.
#include "zelrtl2/export.h"
#include "zelrtl2/tcstring.h"

// The limits (0 meaning none); testPassword (when given) gets the test password or empty.
ZRTL_API bool getPassMinMax(int* minLength, int* maxLength, TCString* testPassword = nullptr);
// A maximum below the minimum counts as none; negative values count as 0.
ZRTL_API void setPassMinMax(int minLength, int maxLength);
// Null or "" means none.
ZRTL_API void setTestPassword(const char* password);
// Quality test: at least minLength characters (UTF-8 characters, not bytes), and when
// minLength > 0 at least one letter and one digit. Empty or null fails when minLength > 0.
ZRTL_API bool testPassword(const char* password, int minLength);
// The three-letter name of the keyboard layout ("eng" here: no layout to ask).
ZRTL_API TCString getKBLayoutNameSN3();
ZRTL_API TCString getKBLayoutName();
