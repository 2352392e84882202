// JSON parameter checker: reads a profile's JSON description of the request
// parameters (names, captions, defaults, optional flags) and checks parameter
// strings of NAME=value items against it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/capi/ZeXApiPchk.h"
#include "zex/status.h"

// One described parameter: the string is its name.
class TCJSParameter : public TCString {
 public:
  TCJSParameter() = default;
  explicit TCJSParameter(const char* name) : TCString(name) {}
  void clear();

  TCString& defValue() { return defValue_; }
  const TCString& defValue() const { return defValue_; }
  TCString& caption() { return caption_; }
  const TCString& caption() const { return caption_; }
  bool optional() const { return optional_ != 0; }
  void setOptional(bool on) { optional_ = on ? 1 : 0; }

 private:
  TCString defValue_;
  TCString caption_;
  uint8_t optional_ = 0;
};

static_assert(offsetof(TZeXParameterInfo, flags) == 4);
static_assert(offsetof(TZeXParameterInfo, caption) == 8);
static_assert(offsetof(TZeXParameterInfo, defValue) == 137);
static_assert(offsetof(TZeXParameterInfo, zero) == 266);
static_assert(sizeof(TZeXParameterInfo) == 267);

inline constexpr uint32_t ZEX_PARAM_OPTIONAL = 0x1;
// Masks of getParameterList.
inline constexpr unsigned ZEX_PLIST_MANDATORY = 0x1;
inline constexpr unsigned ZEX_PLIST_OPTIONAL = 0x2;

class TCJSAPIParsChecker : public TCStringList {
 public:
  TCJSAPIParsChecker();
  ~TCJSAPIParsChecker() override;

  // No description: profile id -1, every parameter freed.
  void clear();
  int profileID() const { return profileId_; }
  const TCString& name() const { return name_; }
  const TCString& caption() const { return caption_; }
  int skLifeDays() const { return skLifeDays_; }
  TCJSParameter* at(int i) const { return static_cast<TCJSParameter*>(TCStringList::at(i)); }
  TCJSParameter* byName(const TCString& name) const;

  // Reads a JSON description; ZEX_E_PARSE (logged) for a text that does not
  // parse, has no "fields" or a field without name.
  ZEXSTATUS setupParameterList(const TCString& json);
  // The description for the profile, with its id; the built-in one with
  // ZEX_W_BUILTIN_PARAM_DESCR when description is empty.
  ZEXSTATUS initFromDescription(const TCString& description, int profileId);
  ZEXSTATUS checkParamString(const char* params, char* errBuf, unsigned errSize);
  ZEXSTATUS getParameterList(char* buf, unsigned* size, unsigned mask, char separator);
  ZEXSTATUS getParameterCaption(char* buf, unsigned size, const char* name);
  ZEXSTATUS getParameterDefValue(char* buf, unsigned size, const char* name);
  ZEXSTATUS getParameterInfo(TZeXParameterInfo* info, const char* name);
  // True for a name that is not described.
  bool isParamOptional(const TCString& name) const;
  static bool haseParam(const TCStringList& names, const char* name);
  // The buffer rule of the exported functions (see the definition).
  static ZEXSTATUS copyString(const TCString& text, char* buf, unsigned* size);

 private:
  int profileId_ = -1;
  TCString name_;
  TCString caption_;
  int skLifeDays_ = 14;
};

// The built-in description used when a template has none for a profile.
const char* zexDefaultParamsDescription();
// At most size - 1 bytes of text into buf, ended with a zero and never cut
// inside a UTF-8 character; nothing at all when size is 0. True when it all fit.
bool zexCopyBounded(const TCString& text, char* buf, size_t size);
