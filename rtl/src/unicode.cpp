// UTF-8 decoding and simple case mapping without depending on the process's locale.
#include <iconv.h>

#include <cerrno>
#include <mutex>

#include "internal.h"
#include "zelrtl2/tcstring.h"

namespace zrtl {

// The index must be below the size. Any malformed sequence gives its first byte with length 1 and
// valid false, so a caller that steps by len always moves on and picks up at the next byte.
Utf8Char decodeUtf8(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t len;
  uint32_t cp;
  uint32_t minCp;
  // The lead byte sets the length and the top bits: 0xD0 0xAF gives 0x10, then 0x10 << 6 | 0x2F =
  // 0x42F.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, minCp = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, minCp = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, minCp = 0x10000;
  } else {
    // A continuation byte or 0xF8 and above cannot start a sequence.
    return {b0, 1, false};
  }
  if (i + len > s.size()) return {b0, 1, false};
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {b0, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, such as 0xC0 0xAF for 0x2F, which is below minCp 0x80, as well as
  // surrogates and values past the Unicode range.
  if (cp < minCp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {b0, 1, false};
  return {cp, len, true};
}

// The value is not checked: a surrogate would come out as three bytes that decodeUtf8 refuses.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Ranges where upper and lower case alternate: even code point upper, odd lower (or the reverse).
struct PairRange {
  uint32_t first, last;
  bool upperEven;
};
// Bounds are inclusive. The gaps hold letters that do not pair with their neighbour; 0x178 and
// 0x4C0 are mapped apart in the functions below.
constexpr PairRange kPairs[] = {
    {0x0100, 0x012F, true}, {0x0132, 0x0137, true}, {0x0139, 0x0148, false},
    {0x014A, 0x0177, true}, {0x0179, 0x017E, false}, {0x03D8, 0x03EF, true},
    {0x0460, 0x0481, true}, {0x048A, 0x04BF, true}, {0x04C1, 0x04CE, false},
    {0x04D0, 0x052F, true},
};

const PairRange* pairOf(uint32_t cp) {
  for (const auto& r : kPairs)
    if (cp >= r.first && cp <= r.last) return &r;
  return nullptr;
}

}  // namespace

}  // namespace zrtl

void appendUtf8(TCString& out, uint32_t cp) {
  std::string bytes;
  zrtl::appendUtf8(bytes, cp);
  out += TCString(bytes.data(), bytes.size());
}

// Maps one code point to one code point; whatever has no rule here comes back unchanged.
uint32_t zUnicodeToUpper(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  if (cp < 0x80) return cp;
  // 0xF7 is the division sign, which sits among the letters but has no case.
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
  if (cp == 0xFF) return 0x178;
  if (cp == 0xB5) return 0x39C;
  // Final sigma is left out because 0x3C2 - 0x20 is 0x3A2, which is not a letter.
  if (cp >= 0x3B1 && cp <= 0x3C9 && cp != 0x3C2) return cp - 0x20;
  if (cp == 0x3C2) return 0x3A3;  // final sigma
  // The accented letters are not at one fixed distance: 0x3AC is 0x26 above its capital, 0x3AD
  // only 0x25.
  if (cp >= 0x3AC && cp <= 0x3AF) {
    static const uint32_t m[] = {0x386, 0x388, 0x389, 0x38A};
    return m[cp - 0x3AC];
  }
  if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
  if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
  if (cp == 0x4CF) return 0x4C0;
  if (const auto* r = zrtl::pairOf(cp)) {
    const bool isEven = (cp % 2) == 0;
    // In an even-upper range an odd code point is lower case: 0x491 becomes 0x490.
    const bool isLower = r->upperEven ? !isEven : isEven;
    return isLower ? cp - 1 : cp;
  }
  return cp;
}

// Not a full inverse of zUnicodeToUpper: 0xB5 and final sigma 0x3C2 are lower case already and
// stay, though their capitals map to 0x3BC and 0x3C3.
uint32_t zUnicodeToLower(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp < 0x80) return cp;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  if (cp == 0x178) return 0xFF;
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 0x20;
  if (cp == 0x386) return 0x3AC;
  if (cp >= 0x388 && cp <= 0x38A) return cp + 0x25;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  if (cp == 0x4C0) return 0x4CF;
  if (const auto* r = zrtl::pairOf(cp)) {
    const bool isEven = (cp % 2) == 0;
    const bool isUpper = r->upperEven ? isEven : !isEven;
    return isUpper ? cp + 1 : cp;
  }
  return cp;
}

namespace zrtl {

std::string foldCase(std::string_view s, bool upper) {
  std::string out;
  // The mappings above keep the UTF-8 length of a letter, so this room is enough.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = decodeUtf8(s, i);
    if (!c.valid) {
      out += s[i];  // a stray byte stays as it is
    } else {
      appendUtf8(out, upper ? zUnicodeToUpper(c.cp) : zUnicodeToLower(c.cp));
    }
    i += c.len;
  }
  return out;
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = decodeUtf8(s, i);
    if (!c.valid) return false;
    i += c.len;
  }
  return true;
}

namespace {

bool convert(const char* to, const char* from, std::string_view in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result;
  // Four bytes for each input byte cover the longest result: a CP1251 byte needs at most three in
  // UTF-8.
  result.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = result.data();
  size_t dstLeft = result.size();
  bool ok = true;
  while (srcLeft > 0) {
    // A character that the target set cannot express, or a broken sequence, fails the whole
    // conversion.
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return false;
  // Cuts off the part of the buffer that iconv left unused.
  result.resize(result.size() - dstLeft);
  // The output is touched only on success, so a failed call leaves it as it was.
  out.swap(result);
  return true;
}

}  // namespace

bool cp1251ToUtf8(std::string_view in, std::string& out) { return convert("UTF-8", "CP1251", in, out); }
bool utf8ToCp1251(std::string_view in, std::string& out) { return convert("CP1251", "UTF-8", in, out); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace zrtl

namespace {

// Iterative wildcard match with one back-tracking point; code points so '?' takes a whole letter.
bool matchMask(std::string_view text, std::string_view mask) {
  size_t t = 0, m = 0;
  // starM is the mask position after the last '*', and starT the text position up to which that
  // star has taken letters.
  size_t starM = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (m < mask.size() && mask[m] == '*') {
      // The star first takes nothing; it grows only when the rest fails to match.
      starM = ++m;
      starT = t;
      continue;
    }
    if (m < mask.size()) {
      const auto tc = zrtl::decodeUtf8(text, t);
      const auto mc = zrtl::decodeUtf8(mask, m);
      if (mask[m] == '?' || (tc.len == mc.len && text.compare(t, tc.len, mask.substr(m, mc.len)) == 0)) {
        t += tc.len;
        m += mc.len;
        continue;
      }
    }
    if (starM == std::string_view::npos) return false;
    // The last star takes one more letter and the rest is tried again. For "abcbd" and "a*bd" the
    // star takes nothing, then "b", then "bc", after which "bd" fits.
    starT += zrtl::decodeUtf8(text, starT).len;
    t = starT;
    m = starM;
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

// The mask must cover the whole text: "b" does not match "abc", while "*b*" does. Null counts as
// empty, and an empty mask matches only an empty text.
bool containsMask(const char* text, const char* mask) {
  return matchMask(text ? text : "", mask ? mask : "");
}

// Both sides are folded to lower case first, which leaves '*' and '?' as they are.
bool containsMaskIC(const char* text, const char* mask) {
  return matchMask(zrtl::foldCase(text ? text : "", false), zrtl::foldCase(mask ? mask : "", false));
}
