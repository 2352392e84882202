#pragma once
// Password rules. The limits and the test password come from the registry key
// "Software\Zelmar\Common\Password" (values "MinLength", "MaxLength", "TestPassword"), else
// minimum 8, maximum 0 (none) and no test password.
#include "zelrtl2/export.h"
#include "zelrtl2/tcstring.h"

// The limits (0 meaning none); testPassword (when given) gets the test password or empty.
ZRTL_API bool getPassMinMax(int* minLength, int* maxLength, TCString* testPassword = nullptr);
// Quality test: at least minLength characters (UTF-8 characters, not bytes), and when
// minLength > 0 at least one letter and one digit. Empty or null fails when minLength > 0.
ZRTL_API bool testPassword(const char* password, int minLength);
// The three-letter name of the keyboard layout ("eng" here: no layout to ask).
ZRTL_API TCString getKBLayoutNameSN3();
ZRTL_API TCString getKBLayoutName();
