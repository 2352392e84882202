// Configuration macros and named global integers.
//
// A macro is a name between two delimiters ('$' unless changed), e.g.
// $PROGRAMDIR$, replaced by its value when a text is used. Values are kept as
// lines NAME=value, unsubstituted; lookups substitute recursively. A macro whose
// value refers back to itself (directly or through others) fails the
// substitution with a logged status instead of recursing.
#pragma once

#include <cstdint>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"

// Supplies a value for a body the table does not hold; a string left empty
// counts as no value (the answer is not used).
using TCFGGetExtValueFunc = bool (*)(void* user, const char* body, TCString& value);

// Flags of substMacroValuesEx.
inline constexpr uint32_t CFG_SUBST_LOG_UNKNOWN = 1;   // log an unknown macro
inline constexpr uint32_t CFG_SUBST_STOP_UNKNOWN = 2;  // stop at an unknown macro, answer false
inline constexpr uint32_t CFG_SUBST_KEEP_UNKNOWN = 4;  // leave an unknown macro and go on after it

class TCFGMacroList : public TCStringList {
 public:
  TCFGMacroList();
  ~TCFGMacroList() override;

  void registerGetExtValue(TCFGGetExtValueFunc function, void* user);
  TCString* findMacro(const char* body) const;
  // Replaces the macro's line; a null value only removes it.
  void registerMacro(const char* name, const char* value);
  void unregisterMacro(const char* name);
  void registerMacros(const TCStringList& list);
  void registerMacros(const char* text, char separator);

  TCString getMacroValue(const char* name);
  bool substMacroValues(TCString& text, bool logErrors);
  bool substMacroValuesEx(TCString& text, uint32_t flags, int start, const char* defaultText);

 private:
  struct Expansion;
  bool valueOf(const char* body, TCString& value, Expansion& exp);
  bool subst(TCString& text, uint32_t flags, int start, const char* defaultText, Expansion& exp);

  TCFGGetExtValueFunc extFunc_ = nullptr;
  void* extUser_ = nullptr;
};

void registerCFGMacro(const char* name, const char* value);
void unregisterCFGMacro(const char* name);
void registerCFGMacros(const TCStringList& list);
TCString getCFGMacroValue(const char* name);
bool substCFGMacroValues(TCString& text, bool logErrors);
bool substCFGMacroValuesEx(TCString& text, uint32_t flags);
// The name with every delimiter character removed.
TCString getCFGMacroBody(const char* name);
void setCFGMacroPattern(char delimiter);
char getCFGMacroPattern();
TCFGMacroList& getGlobalCFGMacros();

// Named integers, kept in the macro table as upper-case hexadecimal text.
void registerGlobalIntValue(const char* name, uint32_t value);
uint32_t getGlobalIntValueEx(const char* name, int base);
uint32_t getGlobalIntValue(const char* name);

// Appends a table of the macros (name, stored value) not named in `excluded`
// (comma-separated).
TCString& htmlCFGMacroInfo(TCString& html, const char* excluded);
