#pragma once
// TCString: the system's text type. It holds bytes (UTF-8 text or binary data);
// its case functions fold Unicode letters (Latin, Greek, Cyrillic), never ASCII only.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "zelrtl2/export.h"

class ZRTL_API TCString {
 public:
  TCString() = default;
  TCString(const char* text);  // NOLINT: implicit like the documents' use; null gives empty
  TCString(const char* data, size_t length);
  TCString(std::string_view text);  // NOLINT
  TCString(const std::string& text);  // NOLINT
  TCString(const TCString&) = default;
  TCString(TCString&&) noexcept = default;
  virtual ~TCString();

  TCString& operator=(const TCString&) = default;
  TCString& operator=(TCString&&) noexcept = default;
  TCString& operator=(const char* text);
  TCString& operator=(std::string_view text);
  TCString& operator=(const std::string& text);
  TCString& operator+=(const TCString& text);
  TCString& operator+=(const char* text);
  TCString& operator+=(char c);
  friend ZRTL_API TCString operator+(const TCString& a, const TCString& b);
  friend ZRTL_API TCString operator+(const TCString& a, const char* b);
  friend ZRTL_API TCString operator+(const char* a, const TCString& b);
  bool operator==(const TCString& other) const { return s_ == other.s_; }
  bool operator==(const char* other) const;
  bool operator<(const TCString& other) const { return s_ < other.s_; }

  const char* c_str() const { return s_.c_str(); }
  int length() const { return static_cast<int>(s_.size()); }
  size_t size() const { return s_.size(); }
  bool isEmpty() const { return s_.empty(); }
  char* data() { return s_.data(); }
  const char* data() const { return s_.data(); }
  char operator[](size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  const std::string& str() const { return s_; }
  std::string_view view() const { return s_; }
  operator std::string_view() const { return s_; }  // NOLINT
  void clear() { s_.clear(); }
  void resize(size_t n) { s_.resize(n); }
  void reserve(size_t n) { s_.reserve(n); }

  // A number carried with the text (a status code of a log line, a language id...).
  intptr_t tag() const { return tag_; }
  void setTag(intptr_t tag) { tag_ = tag; }

  TCString& assign(const char* data, size_t length);
  TCString& assign(const char* text);
  // Number as text in the radix (2..36); letters in upper case unless told otherwise.
  TCString& assign(uint64_t value, int radix, bool upperCase = true);
  TCString& assignSigned(int64_t value, int radix = 10);

  // printf-style formatting; printf replaces the text, cat_printf appends. Returns the new length.
  int printf(const char* format, ...) ZRTL_PRINTF(2, 3);
  int cat_printf(const char* format, ...) ZRTL_PRINTF(2, 3);
  int vprintf(const char* format, va_list args);
  int cat_vprintf(const char* format, va_list args);
  static TCString format(const char* format, ...) ZRTL_PRINTF(1, 2);

  // 0 when equal, else negative or positive; IC folds letter case (Unicode).
  int compare(const char* other) const;
  int compareIC(const char* other) const;
  bool equalsIC(const char* other) const { return compareIC(other) == 0; }
  // Byte index of the first occurrence at or after `from`, -1 when absent.
  int pos(const char* sub, int from = 0) const;
  int posIC(const char* sub, int from = 0) const;
  int charPos(char c, int from = 0) const;
  int lastCharPos(char c) const;
  bool startsWith(const char* prefix) const;
  bool endsWith(const char* suffix) const;

  // Bytes [from, from+count); count < 0 means to the end; out-of-range parts are cut, never fail.
  TCString subString(int from, int count = -1) const;
  TCString& trim();  // both ends: blanks, tabs, CR, LF
  TCString& trimLeft();
  TCString& trimRight();
  TCString& toUpper();
  TCString& toLower();
  TCString upper() const;
  TCString lower() const;
  // Replaces occurrences of `what` by `with`; count < 0 all. Returns how many were replaced.
  int replace(const char* what, const char* with, int count = -1, bool ignoreCase = false);
  // Puts a backslash before every byte of the text that is one of `symbols`.
  TCString& addSymBSlash(const char* symbols);

  // Numbers: true when the whole text (blanks around allowed) reads in the radix; radix 0 picks
  // it from the prefix (0x hexadecimal, 0 octal, else decimal). On failure out = def.
  bool asInt(int32_t& out, int32_t def = 0, int radix = 10) const;
  bool asUInt(uint32_t& out, uint32_t def = 0, int radix = 10) const;
  bool asInt64(int64_t& out, int64_t def = 0, int radix = 10) const;
  bool asUInt64(uint64_t& out, uint64_t def = 0, int radix = 10) const;
  // "1", "yes", "true", "on" / "0", "no", "false", "off", any letter case.
  bool asBool(bool& out, bool def = false) const;
  int toInt(int def = 0, int radix = 10) const;

  // Text here is UTF-8 already: toUtf8 and fromUtf8 keep the bytes and answer whether they
  // are valid UTF-8. CP1251 is the 8-bit form of stored formats and of hashed texts.
  bool toUtf8() const { return isValidUtf8(); }
  bool fromUtf8() const { return isValidUtf8(); }
  bool isValidUtf8() const;
  bool toCp1251();    // UTF-8 -> CP1251 in place; false (text unchanged) when not representable
  bool fromCp1251();  // CP1251 -> UTF-8 in place

  // Base64 (RFC 4648, with padding) of the bytes; fromBase64 decodes `text` into this and
  // answers false (this left empty) on malformed input. Blanks and line breaks are skipped.
  TCString toBase64() const;
  bool fromBase64(std::string_view text);
  TCString& assignBase64(const void* data, size_t length);

  // Bytes to hexadecimal text (upper case by default) and back.
  TCString& assignBuffer(const void* data, size_t length, bool upperCase = true);
  // Grouped form: groups of `groupSize` bytes joined by `separator`.
  TCString& assignBufferEx(const void* data, size_t length, size_t groupSize, const char* separator,
                           bool upperCase = true);
  // Hexadecimal text of this string into out (at most size bytes); the number of bytes, or -1
  // when the text is not hexadecimal or needs more room. Separators ' ', ':', ',', '-' are skipped.
  int asBuffer(void* out, size_t size) const;
  bool asBuffer(std::vector<uint8_t>& out) const;

  // Dates as the system shows them: "dd.mm.yyyy" and "dd.mm.yyyy hh:mm:ss".
  TCString& assignDate(time_t t, bool local = true);
  TCString& assignDateTime(time_t t, bool local = true);

 private:
  std::string s_;
  intptr_t tag_ = 0;
};

// Hexadecimal text to bytes. An odd number of digits reads as with a leading zero.
// Returns the number of bytes written, -1 for a character that is not a hex digit or a
// result that does not fit in outSize. Separators ' ', ':', ',', '-' are skipped.
ZRTL_API int hex2bin(const char* hex, void* out, size_t outSize);
ZRTL_API TCString bin2hex(const void* data, size_t length, bool upperCase = true);

// Replaces `what` by `with` in text, at most `count` times (count < 0: all). Returns the count.
ZRTL_API int tcsReplaceString(TCString& text, const char* what, const char* with, int count = -1);

// Wildcard masks: '*' any run (also empty), '?' one character (UTF-8 aware). The IC form folds case.
ZRTL_API bool containsMask(const char* text, const char* mask);
ZRTL_API bool containsMaskIC(const char* text, const char* mask);

// HTML entities (&amp; &lt; &gt; &quot; &apos; &#NNN; &#xHH;) to characters, in place.
ZRTL_API TCString& htm2chrStr(TCString& text);

// Unicode simple case mapping of one code point (Latin, Latin-1, Latin Extended-A, Greek, Cyrillic).
ZRTL_API uint32_t zUnicodeToUpper(uint32_t cp);
ZRTL_API uint32_t zUnicodeToLower(uint32_t cp);

// One code point appended as UTF-8 (up to U+10FFFF; the caller keeps surrogates out).
ZRTL_API void appendUtf8(TCString& out, uint32_t cp);
