/*
 * Checks the string class and its helper functions mostly with tables of input and expected
 * result, walked by one loop per test. The cases sit at the edges: Base64 tails and padding, odd
 * hex digit counts, the limits of the integer types, letters of several bytes, and text with NUL
 * or invalid UTF-8 bytes. Failing calls are also checked for what they leave in the output, which
 * may be the old value, the default or an empty string.
 */
#include "zelrtl2/tcstring.h"

#include <gtest/gtest.h>

#include "zelrtl2/textcopy.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string allBytes() {
  std::string s;
  // The result includes NUL and every byte above 0x7F, so code that stops at a terminator or
  // mishandles signed char shows up.
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// Fixed arrays of the C interfaces: cut, always terminated, nothing of an older value left.
TEST(RtlCopyText, CutsTerminatesAndClearsTheRest) {
  char out[6];
  // Filled with a visible byte, so anything copyText fails to clear stands out.
  std::memset(out, 'x', sizeof out);
  copyText(out, sizeof out, "abcdefgh");
  // The length is given explicitly because a std::string built from the bare literal would stop at
  // the first NUL.
  EXPECT_EQ(std::string(out, sizeof out), std::string("abcde\0", 6));
  copyText(out, sizeof out, "ab");
  EXPECT_EQ(std::string(out, sizeof out), std::string("ab\0\0\0\0", 6));
  copyText(out, sizeof out, nullptr);
  EXPECT_EQ(std::string(out, sizeof out), std::string(6, '\0'));
  out[0] = 'x';
  copyText(out, 0, "ab");  // no room: untouched
  EXPECT_EQ(out[0], 'x');
  // Room for one byte holds only the terminator.
  copyText(out, 1, "ab");
  EXPECT_EQ(out[0], '\0');
}

TEST(TCStringBase64, AllByteValuesRoundTripAtEveryTailLength) {
  const std::string bytes = allBytes();
  // 256, 255 and 254 bytes leave 1, 0 and 2 bytes after the full groups of three, which covers
  // each padding form.
  for (size_t cut = 0; cut < 3; ++cut) {
    const TCString src(bytes.data(), bytes.size() - cut);
    TCString back;
    ASSERT_TRUE(back.fromBase64(src.toBase64().view())) << cut;
    EXPECT_EQ(back.str(), src.str()) << cut;
  }
}

TEST(TCStringBase64, KnownVectors) {
  const struct {
    const char* plain;
    const char* b64;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TCString(c.plain).toBase64(), c.b64);
    TCString back;
    ASSERT_TRUE(back.fromBase64(c.b64)) << c.b64;
    EXPECT_EQ(back, c.plain);
  }
  TCString wrapped;
  // Line breaks are skipped, so text wrapped into lines decodes as one run.
  EXPECT_TRUE(wrapped.fromBase64("Zm9v\r\nYmFy\n"));
  EXPECT_EQ(wrapped, "foobar");
}

TEST(TCStringBase64, MalformedTextIsRefusedAndLeavesEmpty) {
  // Among these, "Zg=" leaves its group open, "Zm=v" has data after padding, and "Zh==" has a last
  // character whose four unused bits are 0001 instead of zero.
  for (const char* bad : {"Z", "Zg=", "Z===", "=Zg=", "Zg==Zg", "Zm9v!", "Zh==", "Zm9vY", "Zg===", "Zm=v"}) {
    TCString out("previous");
    EXPECT_FALSE(out.fromBase64(bad)) << bad;
    EXPECT_TRUE(out.isEmpty()) << bad;
  }
}

TEST(TCStringHex, AllByteValuesRoundTrip) {
  const std::string bytes = allBytes();
  TCString hex;
  hex.assignBuffer(bytes.data(), bytes.size());
  EXPECT_EQ(hex.length(), 512);
  EXPECT_EQ(hex.subString(0, 8), "00010203");
  // Without a count the rest is taken: 496 / 2 = 248 = 0xF8, so these are the last 8 bytes.
  EXPECT_EQ(hex.subString(496), "F8F9FAFBFCFDFEFF");
  std::vector<uint8_t> back;
  ASSERT_TRUE(hex.asBuffer(back));
  EXPECT_EQ(std::string(back.begin(), back.end()), bytes);
  std::vector<uint8_t> lower;
  ASSERT_TRUE(TCString().assignBuffer(bytes.data(), bytes.size(), false).asBuffer(lower));
  EXPECT_EQ(std::string(lower.begin(), lower.end()), bytes);
  // Malformed text fails and leaves the caller's bytes alone, a NUL inside included.
  for (const std::string& bad : {std::string("0G"), std::string("0A\0zz", 5), std::string("0A\0", 3)}) {
    EXPECT_FALSE(TCString(bad).asBuffer(lower)) << bad;
    // lower still holds the 256 bytes decoded above, so the size shows that the failed call did
    // not replace them.
    EXPECT_EQ(lower.size(), 256u);
  }
}

TEST(TCStringHex, Hex2binCases) {
  // room is the size told to hex2bin, which may be less than the real array. "0x12" is refused
  // because 'x' is neither a digit nor a separator.
  const struct {
    const char* text;
    size_t room;
    int result;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"", 4, 0, {}},
      {"0aBc", 4, 2, {0x0A, 0xBC}},
      {"ABC", 4, 2, {0x0A, 0xBC}},  // odd count: a leading zero
      {"0A:BC 12-34,56", 8, 5, {0x0A, 0xBC, 0x12, 0x34, 0x56}},
      {"0G", 4, -1, {}},
      {"0x12", 4, -1, {}},
      {"010203", 2, -1, {}},  // does not fit
  };
  for (const auto& c : cases) {
    uint8_t out[8] = {};
    EXPECT_EQ(hex2bin(c.text, out, c.room), c.result) << c.text;
    // A failed or empty conversion has no bytes to compare, and -1 must not be used as a length.
    if (c.result > 0) {
      EXPECT_EQ(std::vector<uint8_t>(out, out + c.result), c.bytes) << c.text;
    }
  }
}

TEST(TCStringHex, GroupedForm) {
  const uint8_t b[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(TCString().assignBufferEx(b, 5, 2, ","), "0102,0304,05");
  EXPECT_EQ(TCString().assignBufferEx(b, 5, 1, ":", false), "01:02:03:04:05");
}

TEST(TCStringCase, FoldsUkrainianRussianAndLatinLetters) {
  // Each pair is tested in both directions, so a letter fits here only if its upper and lower
  // forms map back to each other.
  const struct {
    const char* lower;
    const char* upper;
  } cases[] = {
      {"ґєії", "ҐЄІЇ"},
      {"київ", "КИЇВ"},
      {"щастя ёж", "ЩАСТЯ ЁЖ"},
      {"abc xyz 123", "ABC XYZ 123"},
      {"àéîõü", "ÀÉÎÕÜ"},
      {"łśź", "ŁŚŹ"},
      {"αβγ", "ΑΒΓ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TCString(c.lower).toUpper(), c.upper) << c.lower;
    EXPECT_EQ(TCString(c.upper).toLower(), c.lower) << c.upper;
    EXPECT_EQ(TCString(c.lower).compareIC(c.upper), 0) << c.lower;
  }
  // Bytes that are not UTF-8 pass through unchanged.
  const char raw[] = {'a', static_cast<char>(0xFF), 'b', 0};
  // The literal is split because "\xFFB" would be read as one longer hex escape.
  EXPECT_EQ(TCString(raw).toUpper().str(), std::string("A\xFF" "B"));
}

TEST(TCStringSearch, PositionsAndSubstrings) {
  const TCString s("Сертифікат ключа SN=12");
  // Expected positions come from std::string::find, since Cyrillic letters take two bytes and
  // counting letters would give the wrong index.
  EXPECT_EQ(s.pos("SN"), static_cast<int>(s.str().find("SN")));
  EXPECT_EQ(s.pos("sn"), -1);
  EXPECT_EQ(s.posIC("КЛЮЧА"), static_cast<int>(s.str().find("ключа")));
  // Byte 5 is the second half of the third letter, so the search also has to start properly from
  // inside a character.
  EXPECT_EQ(s.posIC("sn=", 5), static_cast<int>(s.str().find("SN")));
  EXPECT_EQ(s.charPos('='), static_cast<int>(s.str().find('=')));
  EXPECT_EQ(s.charPos('#'), -1);
  EXPECT_EQ(s.pos("SN", 1000), -1);
  EXPECT_EQ(TCString("abcdef").subString(2, 3), "cde");
  EXPECT_EQ(TCString("abcdef").subString(4, 100), "ef");
  EXPECT_EQ(TCString("abcdef").subString(10, 1), "");
  EXPECT_EQ(TCString("abcdef").subString(-3, 2), "ab");
  EXPECT_EQ(TCString(" \t x y \r\n").trim(), "x y");
  EXPECT_LT(TCString("a").compare("b"), 0);
  // The exact 1 is checked: null counts as empty text and the result is reduced to -1, 0 or 1.
  EXPECT_EQ(TCString("a").compare(nullptr), 1);
}

TEST(TCStringFormat, PrintfReplacesAndCatAppends) {
  TCString s("old");
  s.printf("%s=%d", "x", 42);
  EXPECT_EQ(s, "x=42");
  s.cat_printf(", 0x%08X", 0xC0800026u);
  EXPECT_EQ(s, "x=42, 0xC0800026");
  const std::string longText(5000, 'z');
  s.printf("[%s]", longText.c_str());
  // 5000 letters and two brackets; the text is measured before it is written, so nothing is cut.
  EXPECT_EQ(s.length(), 5002);
}

TEST(TCStringNumbers, ReadWholeTextOrFail) {
  // -99 is the default passed to asInt, so rows that must fail expect it as their value. "017"
  // gives 15 because radix 0 reads a leading zero as octal.
  const struct {
    const char* text;
    int radix;
    bool ok;
    int32_t value;
  } ints[] = {
      {"42", 10, true, 42},       {" -7 ", 10, true, -7},     {"0x1F", 0, true, 31},
      {"1f", 16, true, 31},       {"0x1f", 16, true, 31},     {"017", 0, true, 15},
      {"12a", 10, false, -99},    {"", 10, false, -99},       {"-", 10, false, -99},
      {"2147483647", 10, true, 2147483647}, {"2147483648", 10, false, -99},
      {"-2147483648", 10, true, INT32_MIN},
  };
  for (const auto& c : ints) {
    int32_t v = 0;
    EXPECT_EQ(TCString(c.text).asInt(v, -99, c.radix), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  uint32_t u = 0;
  EXPECT_TRUE(TCString("4294967295").asUInt(u, 1));
  EXPECT_EQ(u, 4294967295u);
  EXPECT_FALSE(TCString("4294967296").asUInt(u, 1));
  // One above the 32-bit maximum fails, and u holds the default 1 instead of a wrapped 0.
  EXPECT_EQ(u, 1u);
  EXPECT_FALSE(TCString("-1").asUInt(u, 2));
  uint64_t u64 = 0;
  EXPECT_TRUE(TCString("FFFFFFFFFFFFFFFF").asUInt64(u64, 0, 16));
  EXPECT_EQ(u64, UINT64_MAX);
  // This is UINT64_MAX + 1, which only the check before the last addition catches.
  EXPECT_FALSE(TCString("18446744073709551616").asUInt64(u64, 0, 10));
  int64_t i64 = 0;
  EXPECT_TRUE(TCString("-9223372036854775808").asInt64(i64));
  EXPECT_EQ(i64, INT64_MIN);
  bool b = false;
  EXPECT_TRUE(TCString(" Yes ").asBool(b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(TCString("maybe").asBool(b, true));
  EXPECT_TRUE(b);
  EXPECT_EQ(TCString().assign(0xABCDEFull, 16), "ABCDEF");
  // INT64_MIN is the one value whose magnitude does not fit in int64_t.
  EXPECT_EQ(TCString().assignSigned(INT64_MIN), "-9223372036854775808");
}

TEST(TCStringEdit, ReplaceEscapeAndEntities) {
  TCString t("0x0000,0x0000,5");
  EXPECT_EQ(tcsReplaceString(t, "0x0000", "-1", 1), 1);
  EXPECT_EQ(t, "-1,0x0000,5");
  EXPECT_EQ(tcsReplaceString(t, "0x0000", "0x0000 0x0000"), 1);  // the replacement is not searched again
  EXPECT_EQ(t, "-1,0x0000 0x0000,5");
  TCString ic("Ключ КЛЮЧ ключ");
  // The pattern is lower case while the middle word is upper case, and each two-byte letter must
  // be replaced whole.
  EXPECT_EQ(ic.replace("ключ", "k", -1, true), 3);
  EXPECT_EQ(ic, "k k k");
  EXPECT_EQ(TCString("a=b+c;d").addSymBSlash("=+<>#;"), "a\\=b\\+c\\;d");
  // 1169 is 0x491, the letter ґ, and 0x456 is і. The unknown name and the lone ampersand at the
  // end must come through unchanged.
  TCString h("&lt;a&gt; &amp;&#1169;&#x456; &bogus; &");
  EXPECT_EQ(htm2chrStr(h), "<a> &ґі &bogus; &");
}

TEST(TCStringMask, Wildcards) {
  // Only the row with "пет*" differs between the two columns. "*sip*" makes the matcher try again
  // after the first "si" is followed by another 's', and '?' has to take the two bytes of ґ as one
  // character.
  const struct {
    const char* text;
    const char* mask;
    bool match;
    bool matchIC;
  } cases[] = {
      {"Петренко", "Пет*", true, true},   {"Петренко", "пет*", false, true}, {"Петренко", "*енк?", true, true},
      {"abc", "a?c", true, true},         {"abc", "a?d", false, false},      {"", "*", true, true},
      {"abc", "", false, false},          {"aXbXc", "*b*c", true, true},     {"mississippi", "*sip*", true, true},
      {"ґ", "?", true, true},             {"abc", "abcd", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsMask(c.text, c.mask), c.match) << c.text << " ~ " << c.mask;
    EXPECT_EQ(containsMaskIC(c.text, c.mask), c.matchIC) << c.text << " ~ " << c.mask;
  }
}

TEST(TCStringEncoding, Cp1251RoundTrip) {
  TCString s("Ґанок їжака");
  ASSERT_TRUE(s.toCp1251());
  EXPECT_EQ(static_cast<uint8_t>(s[0]), 0xA5);  // Ґ in CP1251
  // 0xA5 is a continuation byte in UTF-8 and cannot begin a character, so the converted text is no
  // longer valid.
  EXPECT_FALSE(s.isValidUtf8());
  ASSERT_TRUE(s.fromCp1251());
  EXPECT_EQ(s, "Ґанок їжака");
  TCString chinese("中");
  EXPECT_FALSE(chinese.toCp1251());
  // CP1251 has no such character, and the failed conversion must leave the text as it was.
  EXPECT_EQ(chinese, "中");
}

}  // namespace
