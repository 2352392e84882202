/*
 * Implements a string class over std::string, with number, hex, Base64, code page and HTML entity
 * conversions around it. Lengths and indexes count bytes, while case-insensitive work goes through
 * the zrtl helpers that understand UTF-8. The printf family funnels into cat_vprintf, and the
 * integer readers all narrow the result of one parser, parseNumber. The code page, Base64 and
 * vector hex conversions build their result in a local buffer and swap it in only on success; on
 * failure the previous value stays, except that fromBase64 empties the string.
 */
#include "zelrtl2/tcstring.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <locale.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "zelrtl2/datetime.h"

TCString::TCString(const char* text) : s_(text ? text : "") {}
// The explicit length lets the text hold NUL bytes; a null data gives an empty string whatever the
// length.
TCString::TCString(const char* data, size_t length) : s_(data ? std::string(data, length) : std::string()) {}
TCString::TCString(std::string_view text) : s_(text) {}
TCString::TCString(const std::string& text) : s_(text) {}
TCString::~TCString() = default;

TCString& TCString::operator=(const char* text) {
  s_ = text ? text : "";
  return *this;
}
TCString& TCString::operator=(std::string_view text) {
  s_ = text;
  return *this;
}
TCString& TCString::operator=(const std::string& text) {
  s_ = text;
  return *this;
}
TCString& TCString::operator+=(const TCString& text) {
  s_ += text.s_;
  return *this;
}
TCString& TCString::operator+=(const char* text) {
  if (text) s_ += text;
  return *this;
}
TCString& TCString::operator+=(char c) {
  s_ += c;
  return *this;
}
TCString operator+(const TCString& a, const TCString& b) { return TCString(a.s_ + b.s_); }
TCString operator+(const TCString& a, const char* b) { return TCString(a.s_ + (b ? b : "")); }
TCString operator+(const char* a, const TCString& b) { return TCString((a ? a : "") + b.s_); }
bool TCString::operator==(const char* other) const { return s_ == (other ? other : ""); }

TCString& TCString::assign(const char* data, size_t length) {
  if (data)
    s_.assign(data, length);
  else
    s_.clear();
  return *this;
}
TCString& TCString::assign(const char* text) { return *this = text; }

TCString& TCString::assign(uint64_t value, int radix, bool upperCase) {
  // Falling back to 10 keeps the division below from dividing by zero and the index within the 36
  // digits.
  if (radix < 2 || radix > 36) radix = 10;
  const char* digits = upperCase ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "0123456789abcdefghijklmnopqrstuvwxyz";
  // The longest result is UINT64_MAX in radix 2, which takes 64 digits.
  char buf[70];
  int n = 0;
  // The body runs once even for zero, which gives "0". Digits come out lowest first, so 42 fills
  // buf with '2', '4' and the loop below reads it backwards.
  do {
    buf[n++] = digits[value % static_cast<unsigned>(radix)];
    value /= static_cast<unsigned>(radix);
  } while (value != 0);
  s_.clear();
  while (n > 0) s_ += buf[--n];
  return *this;
}

TCString& TCString::assignSigned(int64_t value, int radix) {
  const bool neg = value < 0;
  // The magnitude is taken in unsigned arithmetic because INT64_MIN has no positive counterpart in
  // int64_t; here it gives 9223372036854775808.
  const uint64_t mag = neg ? (~static_cast<uint64_t>(value) + 1) : static_cast<uint64_t>(value);
  assign(mag, radix);
  if (neg) s_.insert(s_.begin(), '-');
  return *this;
}

int TCString::vprintf(const char* format, va_list args) {
  // The old text is gone before formatting starts, so args must not point into this string.
  s_.clear();
  return cat_vprintf(format, args);
}

namespace {
// Numbers are formatted the same whatever locale the program chose (a GUI sets the user's).
class CNumericLocale {
 public:
  CNumericLocale() {
    // Created once and kept for the life of the process, so later calls only switch to it.
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    // uselocale changes the calling thread alone. If newlocale failed, old_ stays null and the
    // destructor has nothing to restore.
    if (c) old_ = uselocale(c);
  }
  ~CNumericLocale() {
    if (old_) uselocale(old_);
  }

 private:
  locale_t old_ = nullptr;
};
}  // namespace

int TCString::cat_vprintf(const char* format, va_list args) {
  // Like the return at the end, this gives the length of the whole string and not the number of
  // characters added.
  if (!format) return length();
  CNumericLocale cLocale;
  va_list copy;
  // The measuring pass uses up its argument list, and the second pass needs the list from its
  // start again.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error (negative) or an empty result leaves the string as it was.
  if (n > 0) {
    const size_t old = s_.size();
    // The extra byte is room for the NUL that vsnprintf writes, and the second resize drops it:
    // adding 2 characters to "x=" goes to 5 bytes, then to 4.
    s_.resize(old + static_cast<size_t>(n) + 1);
    std::vsnprintf(s_.data() + old, static_cast<size_t>(n) + 1, format, args);
    s_.resize(old + static_cast<size_t>(n));
  }
  return length();
}

int TCString::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vprintf(format, args);
  va_end(args);
  return n;
}

int TCString::cat_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = cat_vprintf(format, args);
  va_end(args);
  return n;
}

TCString TCString::format(const char* format, ...) {
  TCString out;
  va_list args;
  va_start(args, format);
  out.vprintf(format, args);
  va_end(args);
  return out;
}

int TCString::compare(const char* other) const {
  // strcmp stops at a NUL inside the text, so bytes after it do not take part. The result is
  // reduced to -1, 0 or 1 because strcmp promises only the sign.
  const int r = std::strcmp(s_.c_str(), other ? other : "");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int TCString::compareIC(const char* other) const {
  // Both sides are folded to lower case and then compared by bytes, so the order is that of the
  // UTF-8 bytes and not of any alphabet.
  const std::string a = zrtl::foldCase(s_, false);
  const std::string b = zrtl::foldCase(other ? other : "", false);
  const int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int TCString::pos(const char* sub, int from) const {
  // A start equal to the size is allowed, so an empty sub is found at the very end.
  if (!sub || from < 0 || static_cast<size_t>(from) > s_.size()) return -1;
  const size_t p = s_.find(sub, static_cast<size_t>(from));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int TCString::posIC(const char* sub, int from) const {
  if (!sub || from < 0 || static_cast<size_t>(from) > s_.size()) return -1;
  // Folding keeps byte lengths for every letter of the table except a few (ÿ, µ): search the
  // folded text and map the index back by folding prefixes, so indexes stay in this text's bytes.
  const std::string needle = zrtl::foldCase(sub, false);
  // The end position itself is tried too, so an empty sub is found there just as pos does.
  for (size_t i = static_cast<size_t>(from); i <= s_.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character; a match may start only at the
    // beginning of one.
    if (i < s_.size() && (static_cast<unsigned char>(s_[i]) & 0xC0) == 0x80) continue;
    size_t j = i;
    std::string folded;
    // Folds whole characters from i until there are at least as many bytes as in the needle.
    // Overshooting means the needle would end inside a character, which the size test below
    // rejects.
    while (folded.size() < needle.size() && j < s_.size()) {
      const auto c = zrtl::decodeUtf8(s_, j);
      folded += zrtl::foldCase(std::string_view(s_).substr(j, c.len), false);
      j += c.len;
    }
    if (folded.compare(0, needle.size(), needle) == 0 && folded.size() == needle.size()) return static_cast<int>(i);
  }
  return -1;
}

int TCString::charPos(char c, int from) const {
  // Unlike pos, a start equal to the size is refused, since no character stands there.
  if (from < 0 || static_cast<size_t>(from) >= s_.size()) return -1;
  const size_t p = s_.find(c, static_cast<size_t>(from));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int TCString::lastCharPos(char c) const {
  const size_t p = s_.rfind(c);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

bool TCString::startsWith(const char* prefix) const { return prefix && s_.starts_with(prefix); }
bool TCString::endsWith(const char* suffix) const { return suffix && s_.ends_with(suffix); }

TCString TCString::subString(int from, int count) const {
  // Only the start is moved, the count is not shortened: (-3, 2) on "abcdef" gives "ab".
  if (from < 0) from = 0;
  if (static_cast<size_t>(from) >= s_.size() || count == 0) return TCString();
  // A negative count means the rest of the text.
  const size_t n = count < 0 ? std::string::npos : static_cast<size_t>(count);
  return TCString(s_.substr(static_cast<size_t>(from), n));
}

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

TCString& TCString::trimLeft() {
  size_t i = 0;
  while (i < s_.size() && isBlank(s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}
TCString& TCString::trimRight() {
  while (!s_.empty() && isBlank(s_.back())) s_.pop_back();
  return *this;
}
TCString& TCString::trim() { return trimRight().trimLeft(); }

TCString& TCString::toUpper() {
  s_ = zrtl::foldCase(s_, true);
  return *this;
}
TCString& TCString::toLower() {
  s_ = zrtl::foldCase(s_, false);
  return *this;
}
// toUpper returns a reference to the temporary, and the return value is copied from it before the
// temporary is destroyed.
TCString TCString::upper() const { return TCString(*this).toUpper(); }
TCString TCString::lower() const { return TCString(*this).toLower(); }

int TCString::replace(const char* what, const char* with, int count, bool ignoreCase) {
  // An empty pattern matches everywhere, so with an unlimited count the loop below might never
  // end.
  if (!what || !*what || count == 0) return 0;
  const std::string repl = with ? with : "";
  const size_t whatLen = std::strlen(what);
  int done = 0;
  int from = 0;
  while (count < 0 || done < count) {
    const int p = ignoreCase ? posIC(what, from) : pos(what, from);
    if (p < 0) break;
    // posIC may match a folded run of another byte length; measure it in this text.
    size_t len = whatLen;
    // Repeats the walk of posIC from the match, so it ends on the same character and j - p is the
    // matched length in unfolded bytes.
    if (ignoreCase) {
      const std::string needle = zrtl::foldCase(what, false);
      size_t j = static_cast<size_t>(p);
      std::string folded;
      while (folded.size() < needle.size() && j < s_.size()) {
        const auto c = zrtl::decodeUtf8(s_, j);
        folded += zrtl::foldCase(std::string_view(s_).substr(j, c.len), false);
        j += c.len;
      }
      len = j - static_cast<size_t>(p);
    }
    s_.replace(static_cast<size_t>(p), len, repl);
    // Continues after the inserted text, so replacing "a" with "aa" ends instead of matching its
    // own output.
    from = p + static_cast<int>(repl.size());
    ++done;
  }
  return done;
}

TCString& TCString::addSymBSlash(const char* symbols) {
  if (!symbols || !*symbols) return *this;
  std::string out;
  out.reserve(s_.size() + 8);
  for (char c : s_) {
    // strchr also finds the terminator of symbols, so without the first test each NUL in the text
    // would get a backslash.
    if (c != '\0' && std::strchr(symbols, c)) out += '\\';
    out += c;
  }
  s_.swap(out);
  return *this;
}

namespace {

// Reads the whole text as a number: blanks around, optional sign, radix prefix when radix is 0 or 16.
template <class U>
bool parseNumber(const std::string& s, int radix, bool allowNeg, bool& neg, U& mag) {
  // mag is set only on success, so callers must test the result before they use it.
  size_t i = 0, end = s.size();
  while (i < end && isBlank(s[i])) ++i;
  while (end > i && isBlank(s[end - 1])) --end;
  neg = false;
  if (i < end && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    if (neg && !allowNeg) return false;
    ++i;
  }
  if (radix == 0) {
    // The prefix counts only with something after it: a bare "0x" falls into the octal branch and
    // fails on the 'x', while a lone "0" is read as decimal.
    if (end - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      radix = 16;
      i += 2;
    } else if (end - i > 1 && s[i] == '0') {
      radix = 8;
      ++i;
    } else {
      radix = 10;
    }
  } else if (radix == 16 && end - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    i += 2;
  }
  // Catches blank text and a lone sign, where no digit is left to read.
  if (radix < 2 || radix > 36 || i >= end) return false;
  U value = 0;
  // Overflow is tested in two steps, before the multiplication and before the addition. For
  // 18446744073709551616 in 64 bits, the first 19 digits pass the limit 1844674407370955161, and
  // adding the last 6 is then refused.
  const U maxDiv = static_cast<U>(~U(0)) / static_cast<U>(radix);
  for (; i < end; ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      return false;
    if (d >= radix) return false;
    if (value > maxDiv) return false;
    const U next = value * static_cast<U>(radix);
    if (next > static_cast<U>(~U(0)) - static_cast<U>(d)) return false;
    value = next + static_cast<U>(d);
  }
  mag = value;
  return true;
}

}  // namespace

bool TCString::asUInt64(uint64_t& out, uint64_t def, int radix) const {
  bool neg;
  uint64_t mag;
  // Negative text is refused outright, "-0" included, rather than wrapped to a large value.
  if (!parseNumber<uint64_t>(s_, radix, false, neg, mag)) {
    out = def;
    return false;
  }
  out = mag;
  return true;
}

bool TCString::asInt64(int64_t& out, int64_t def, int radix) const {
  bool neg;
  uint64_t mag;
  // The negative range reaches one further, so 9223372036854775808 is accepted only with a minus
  // sign.
  if (!parseNumber<uint64_t>(s_, radix, true, neg, mag) ||
      mag > (neg ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX))) {
    out = def;
    return false;
  }
  // Complement plus one gives the two's complement pattern: 7 becomes 0xFFFFFFFFFFFFFFF9, which is
  // -7 as a signed value.
  out = neg ? static_cast<int64_t>(~mag + 1) : static_cast<int64_t>(mag);
  return true;
}

bool TCString::asUInt(uint32_t& out, uint32_t def, int radix) const {
  uint64_t v;
  // The inner default of 0 is never passed on: when the parse fails or the value does not fit, out
  // gets def instead.
  if (!asUInt64(v, 0, radix) || v > UINT32_MAX) {
    out = def;
    return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

bool TCString::asInt(int32_t& out, int32_t def, int radix) const {
  int64_t v;
  if (!asInt64(v, 0, radix) || v > INT32_MAX || v < INT32_MIN) {
    out = def;
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

int TCString::toInt(int def, int radix) const {
  int32_t v;
  // The result can be ignored because asInt sets v on both paths, to def on failure.
  asInt(v, def, radix);
  return v;
}

bool TCString::asBool(bool& out, bool def) const {
  // Works on a trimmed lower-case copy, so " Yes " is accepted and this string keeps its form.
  const TCString t = TCString(*this).trim().toLower();
  if (t == "1" || t == "yes" || t == "true" || t == "on" || t == "y") {
    out = true;
    return true;
  }
  if (t == "0" || t == "no" || t == "false" || t == "off" || t == "n") {
    out = false;
    return true;
  }
  out = def;
  return false;
}

bool TCString::isValidUtf8() const { return zrtl::isValidUtf8(s_); }

bool TCString::toCp1251() {
  std::string out;
  if (!zrtl::utf8ToCp1251(s_, out)) return false;
  s_.swap(out);
  return true;
}

bool TCString::fromCp1251() {
  std::string out;
  if (!zrtl::cp1251ToUtf8(s_, out)) return false;
  s_.swap(out);
  return true;
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

TCString& TCString::assignBase64(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // Joins 24 bits and cuts them into four 6-bit indexes: "foo" is 0x666F6F, which gives 25, 38,
    // 61, 47 and so "Zm9v".
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // One byte left fills two characters, the second padded with four zero bits: "f" gives "Zg==".
  // Two bytes fill three characters with two zero bits.
  if (length - i == 1) {
    const uint32_t v = uint32_t(p[i]) << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (length - i == 2) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  s_.swap(out);
  return *this;
}

TCString TCString::toBase64() const { return TCString().assignBase64(s_.data(), s_.size()); }

bool TCString::fromBase64(std::string_view text) {
  // s_ is not touched while decoding succeeds, so text may be a view of this same string.
  std::string out;
  // acc is never masked: old bits shift out at the top and only the lowest "bits" of them are
  // still pending. Over one group that count goes 6, 12 to 4, 10 to 2, 8 to 0.
  uint32_t acc = 0;
  int bits = 0;
  int quads = 0;  // characters of the current group of four, padding included
  int pad = 0;
  for (char c : text) {
    if (isBlank(c)) continue;
    if (c == '=') {
      // Padding only ends a group: at its third or fourth place, nothing but padding after.
      if (quads < 2) return s_.clear(), false;
      ++pad;
      ++quads;
      // Closing the group brings quads back to 0, so one more '=' fails the test above, as in
      // "Zg===".
      if (quads == 4) quads = 0;
      continue;
    }
    const int v = b64Value(c);
    if (v < 0 || pad > 0) return s_.clear(), false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    quads = (quads + 1) % 4;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A group left open must be completable: one lone character cannot hold a byte,
  // and with padding the group must be whole.
  if (quads == 1 || (pad > 0 && quads != 0) || pad > 2) return s_.clear(), false;
  // Leftover bits must be zero, else the text was not made by an encoder.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return s_.clear(), false;
  s_.swap(out);
  return true;
}

TCString& TCString::assignBuffer(const void* data, size_t length, bool upperCase) {
  return *this = bin2hex(data, length, upperCase);
}

TCString& TCString::assignBufferEx(const void* data, size_t length, size_t groupSize, const char* separator,
                                   bool upperCase) {
  // A zero step would keep the loop below from advancing, so it means one ungrouped run.
  if (groupSize == 0) return assignBuffer(data, length, upperCase);
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  for (size_t i = 0; i < length; i += groupSize) {
    if (i > 0 && separator) out += separator;
    // The last group may be short: 5 bytes in groups of 2 give 2, 2 and 1.
    out += bin2hex(p + i, std::min(groupSize, length - i), upperCase).str();
  }
  s_.swap(out);
  return *this;
}

// A NUL inside the text would end the C-string scan early and pass the rest
// unread: such a text is not hex.
int TCString::asBuffer(void* out, size_t size) const {
  return s_.find('\0') != std::string::npos ? -1 : hex2bin(s_.c_str(), out, size);
}

bool TCString::asBuffer(std::vector<uint8_t>& out) const {
  // Large enough for every digit count, odd ones rounded up included, and never empty, so hex2bin
  // gets a real pointer.
  std::vector<uint8_t> buf(s_.size() / 2 + 1);
  const int n = asBuffer(buf.data(), buf.size());
  if (n < 0) return false;
  buf.resize(static_cast<size_t>(n));
  out.swap(buf);
  return true;
}

TCString& TCString::assignDate(time_t t, bool local) {
  return *this = time_t2Str(t == 0 ? 0 : t, TS_DATE | (local ? TS_LOCAL : 0u));
}

TCString& TCString::assignDateTime(time_t t, bool local) {
  return *this = time_t2Str(t, TS_DATE | TS_TIME | (local ? TS_LOCAL : 0u));
}

namespace {
bool isHexSeparator(char c) { return c == ' ' || c == ':' || c == ',' || c == '-' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

// Runs over the text twice: the first pass checks each character and counts digits, so bad text or
// too little room returns -1 before any byte of out is written. Separators are skipped wherever
// they stand, even between the two digits of one byte.
int hex2bin(const char* hex, void* out, size_t outSize) {
  if (!hex) return 0;
  size_t digits = 0;
  for (const char* p = hex; *p; ++p) {
    if (isHexSeparator(*p)) continue;
    if (zrtl::hexValue(*p) < 0) return -1;
    ++digits;
  }
  // Rounds up, so the 3 digits of "ABC" need 2 bytes.
  const size_t n = (digits + 1) / 2;
  if (n > outSize || (n > 0 && !out)) return -1;
  auto* o = static_cast<uint8_t*>(out);
  size_t k = 0;
  bool high = (digits % 2) == 0;  // an odd count: the first digit is a whole low nibble
  uint8_t cur = 0;
  for (const char* p = hex; *p; ++p) {
    if (isHexSeparator(*p)) continue;
    const int v = zrtl::hexValue(*p);
    if (high) {
      cur = static_cast<uint8_t>(v << 4);
      high = false;
    } else {
      // With an odd count the first digit arrives here while cur is still 0: "ABC" stores 0x0A,
      // then 0xBC.
      o[k++] = static_cast<uint8_t>(cur | v);
      cur = 0;
      high = true;
    }
  }
  return static_cast<int>(n);
}

TCString bin2hex(const void* data, size_t length, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  out.resize(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return TCString(out);
}

int tcsReplaceString(TCString& text, const char* what, const char* with, int count) {
  return text.replace(what, with, count, false);
}

TCString& htm2chrStr(TCString& text) {
  // s refers to the text being changed, so the result is collected in out and assigned only after
  // the scan.
  const std::string& s = text.str();
  if (s.find('&') == std::string::npos) return text;
  static const struct {
    const char* name;
    uint32_t cp;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      const size_t semi = s.find(';', i + 1);
      // The distance limit leaves at most 9 characters between '&' and ';', so a plain ampersand
      // far from the next semicolon stays text.
      if (semi != std::string::npos && semi - i <= 10) {
        const std::string ent = s.substr(i + 1, semi - i - 1);
        uint32_t cp = 0;
        bool ok = false;
        if (!ent.empty() && ent[0] == '#') {
          TCString num(ent.substr(1));
          uint32_t v = 0;
          if (num.length() > 1 && (num[0] == 'x' || num[0] == 'X'))
            ok = TCString(ent.substr(2)).asUInt(v, 0, 16);
          else
            ok = num.asUInt(v, 0, 10);
          // Zero, the surrogate range and values above 0x10FFFF are not accepted as characters,
          // and such an entity stays as written.
          ok = ok && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
          cp = v;
        } else {
          for (const auto& n : kNamed)
            if (ent == n.name) cp = n.cp, ok = true;
        }
        if (ok) {
          zrtl::appendUtf8(out, cp);
          // Jumps past the entity in the source and never rescans the output, so "&amp;lt;"
          // becomes "&lt;" and not "<".
          i = semi + 1;
          continue;
        }
      }
    }
    // An ampersand that starts no known entity is copied like any other byte, and the scan goes on
    // right after it.
    out += s[i++];
  }
  text = out;
  return text;
}
