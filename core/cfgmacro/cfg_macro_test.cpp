// Configuration macros and global integers. The test runs with ALLUSERSPROFILE
// set (see sources.cmake).
#include "zex/cfg_macro.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zelrtl2/files.h"
#include "zelrtl2/log.h"

namespace {

// Captures the log lines of one test.
class Macros : public ::testing::Test {
 protected:
  // The captured lines live in a static shared by the whole fixture, so each test starts by
  // emptying it. The hook that was installed before is kept so that TearDown can put it back.
  void SetUp() override {
    lines().clear();
    previous_ = csSetQV_HLogOutFunc([](ZLogLevel, uint32_t status, const char* text) {
      lines().push_back(std::to_string(status) + " " + text);
    });
  }
  void TearDown() override { csSetQV_HLogOutFunc(previous_); }
  // Static because the log hook is a lambda without captures and can reach the buffer only through
  // a static member.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  // Runs the extended substitution from position 0 on a private copy of the text, so the caller
  // compares the returned string and reads the result flag through ok when it asks for it.
  static std::string subst(TCFGMacroList& list, const char* text, uint32_t flags, bool* ok = nullptr,
                           const char* def = nullptr) {
    TCString t(text);
    const bool r = list.substMacroValuesEx(t, flags, 0, def);
    if (ok) *ok = r;
    return t.str();
  }
  QV_HLogOutFunc previous_ = nullptr;
};

// With PUBLIC unset, addBuiltins falls back to ALLUSERSPROFILE for it, so both names must give the
// same folder. A set PUBLIC would win over that fallback, hence the skip.
TEST_F(Macros, BuiltinsFromTheEnvironment) {
  const char* publicDir = std::getenv("PUBLIC");
  if (publicDir && *publicDir) GTEST_SKIP() << "PUBLIC is set in this environment";
  EXPECT_EQ(getCFGMacroValue("PUBLIC").str(), "/tmp/zex-allusers-test");
  EXPECT_EQ(getCFGMacroValue("$ALLUSERS$").str(), "/tmp/zex-allusers-test");
  EXPECT_EQ(getCFGMacroValue("PROGRAMDIR").str(), getMainPathName().str());
}

// Names pass through getCFGMacroBody, which drops the delimiters, so "$ZEXT_DATA$" and "ZEXT_DATA"
// reach the same entry.
TEST_F(Macros, RegistrationByNameOrMacroAndRemoval) {
  registerCFGMacro("$ZEXT_DATA$", "/srv/data");
  EXPECT_NE(getGlobalCFGMacros().findMacro("ZEXT_DATA"), nullptr) << "stored under the bare name";
  EXPECT_EQ(getCFGMacroValue("ZEXT_DATA").str(), "/srv/data");
  EXPECT_EQ(getCFGMacroValue("$ZEXT_DATA$").str(), "/srv/data");
  registerCFGMacro("ZEXT_DATA", "/srv/other");
  EXPECT_EQ(getCFGMacroValue("ZEXT_DATA").str(), "/srv/other");
  // A null value only removes the old entry; nothing is added in its place.
  registerCFGMacro("ZEXT_DATA", nullptr);
  EXPECT_EQ(getGlobalCFGMacros().findMacro("ZEXT_DATA"), nullptr);
  EXPECT_TRUE(getCFGMacroValue("ZEXT_DATA").isEmpty());
}

TEST_F(Macros, NestedValuesAndUnknownMacros) {
  TCFGMacroList list;
  // Items are trimmed after the split, so the spaces around the CFG item reach neither its name
  // nor its value. Values are stored unexpanded and resolved on reading: FILE gives
  // $CFG$/main.xml, then $ROOT$/etc/main.xml, then /opt/z/etc/main.xml.
  list.registerMacros("ROOT=/opt/z; CFG=$ROOT$/etc ;FILE=$CFG$/main.xml", ';');
  EXPECT_EQ(list.getMacroValue("FILE").str(), "/opt/z/etc/main.xml");

  TCString text("load $FILE$ and $CFG$");
  EXPECT_TRUE(list.substMacroValues(text, true));
  EXPECT_EQ(text.str(), "load /opt/z/etc/main.xml and /opt/z/etc");

  // A delimiter without a partner opens no macro, so the text stays as it is and the call still
  // succeeds.
  TCString lone("price 5$ only");
  EXPECT_TRUE(list.substMacroValues(lone, true));
  EXPECT_EQ(lone.str(), "price 5$ only");

  // Replacements made before the unknown macro stay in the text although the call returns false.
  TCString unknown("$ROOT$/$NOPE$/x");
  EXPECT_FALSE(list.substMacroValues(unknown, true));
  EXPECT_EQ(unknown.str(), "/opt/z/$NOPE$/x");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find("'$NOPE$'"), std::string::npos) << lines()[0];
}

TEST_F(Macros, FlagsOfTheExtendedSubstitution) {
  TCFGMacroList list;
  list.registerMacro("K", "v");
  // An unknown macro makes the result false in every row, even when a default takes its place. The
  // last $K$ is replaced in the STOP row too, because the first hit replaces all occurrences at
  // once, including those behind $U$. In the last row the default wins over KEEP.
  struct {
    uint32_t flags;
    const char* def;
    const char* expected;
    bool ok;
    size_t logged;
  } cases[] = {
      {CFG_SUBST_KEEP_UNKNOWN, nullptr, "v-$U$-v", false, 0},
      {0, nullptr, "v--v", false, 0},
      {CFG_SUBST_STOP_UNKNOWN, nullptr, "v-$U$-v", false, 0},
      {CFG_SUBST_LOG_UNKNOWN | CFG_SUBST_KEEP_UNKNOWN, nullptr, "v-$U$-v", false, 1},
      {CFG_SUBST_KEEP_UNKNOWN, "d", "v-d-v", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    lines().clear();
    bool ok = true;
    EXPECT_EQ(subst(list, "$K$-$U$-$K$", c.flags, &ok, c.def), c.expected);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(lines().size(), c.logged);
  }
}

// Expanding A opens B, whose value names A while A is still on the stack; that fails the whole
// substitution, so the outer text is never rewritten and stays short.
TEST_F(Macros, SelfReferenceEndsWithFalseAndALog) {
  TCFGMacroList list;
  list.registerMacro("A", "x$B$");
  list.registerMacro("B", "y$A$");
  list.registerMacro("SELF", "[$SELF$]");
  for (const char* text : {"$A$", "go $SELF$"}) {
    SCOPED_TRACE(text);
    lines().clear();
    TCString t(text);
    EXPECT_FALSE(list.substMacroValues(t, true));
    ASSERT_FALSE(lines().empty());
    // rfind with position 0 matches only at the start of the line, where the hook puts the status
    // in decimal.
    EXPECT_EQ(lines()[0].rfind(std::to_string(0xC0800026u) + " ", 0), 0u) << lines()[0];
    EXPECT_LT(t.size(), 64u);
  }
  EXPECT_TRUE(list.getMacroValue("SELF").isEmpty());
}

// Level n expands to 8 << n bytes. L17 is exactly 1 << 20 and still fits; L18 would be twice that
// and stops the expansion of L24.
TEST_F(Macros, ValuesThatDoubleAtEveryLevelStop) {
  TCFGMacroList list;
  list.registerMacro("L0", "xxxxxxxx");
  for (int i = 1; i <= 24; ++i)
    list.registerMacro(("L" + std::to_string(i)).c_str(),
                       ("$L" + std::to_string(i - 1) + "$$L" + std::to_string(i - 1) + "$").c_str());
  TCString text("$L24$");
  EXPECT_FALSE(list.substMacroValues(text, true));
  EXPECT_FALSE(lines().empty());
  TCString small("$L3$");
  EXPECT_TRUE(list.substMacroValues(small, true));
  EXPECT_EQ(small.size(), 64u);

  // One value of half the limit is allowed; a text naming it many times is not.
  TCString once("$L16$");
  EXPECT_TRUE(list.substMacroValues(once, true));
  EXPECT_EQ(once.size(), 8u << 16);
  std::string many;
  for (int i = 0; i < 64; ++i) many += "$L16$ ";
  TCString repeated(many.c_str());
  lines().clear();
  // All 64 occurrences would be replaced in one step, giving over 32 MiB. The length is worked out
  // before the text is touched, so the refusal leaves it unchanged.
  EXPECT_FALSE(list.substMacroValues(repeated, true));
  EXPECT_FALSE(lines().empty());
  EXPECT_EQ(repeated.str(), many) << "left as it was";
}

// Few replacements in a long text cost as much as many in a short one: the work
// of one substitution is bounded, not only its replacements and its length.
TEST_F(Macros, WorkOfOneSubstitutionIsBounded) {
  // Each replacement is charged twice the text plus the result, about 1.8 million bytes here, so
  // the budget of 16 << 20 runs out at the ninth of the 40 macros, far below the replacement and
  // length limits.
  TCFGMacroList list;
  std::string text(600u << 10, '.');
  for (int i = 0; i < 40; ++i) {
    const std::string name = "M" + std::to_string(i);
    list.registerMacro(name.c_str(), "v");
    text += "$" + name + "$";
  }
  TCString t(text.c_str());
  EXPECT_FALSE(list.substMacroValues(t, true));
  EXPECT_FALSE(lines().empty());

  // The same macros in a short text are replaced.
  TCString shortText("$M0$$M1$$M39$");
  EXPECT_TRUE(list.substMacroValues(shortText, true));
  EXPECT_EQ(shortText.str(), "vvv");

  // A value with a macro of an empty name that its own delimiters re-create.
  TCFGMacroList looping;
  looping.registerMacros("=XXXXXXXXXXXXXXXX$.A\b$", ';');
  const char raw[] = "\n\xca\0\x08$$\0\0$\xa4\xa4%\0\0\n";
  // The explicit size keeps the zero bytes inside the input and leaves out only the literal's
  // terminator.
  TCString input(raw, sizeof raw - 1);
  looping.substMacroValuesEx(input, 0, 0, "-");
  EXPECT_LE(input.size(), 1u << 20);
}

// A macro is matched by all its bytes: one with a zero byte inside replaces
// itself, not every delimiter of the text.
TEST_F(Macros, MacroWithAZeroByteReplacesOnlyItself) {
  // The body of two zero bytes is looked up as a C string, so it reads as the empty name and finds
  // "=V", while the replacement still matches all four bytes of the macro.
  TCFGMacroList list;
  list.registerMacros("=V", ';');
  const char raw[] = "x$\0\0$y$";
  TCString text(raw, sizeof raw - 1);
  list.substMacroValuesEx(text, CFG_SUBST_KEEP_UNKNOWN, 0, nullptr);
  EXPECT_EQ(text.str(), "xVy$");
}

TEST_F(Macros, ExternalValuesAndGlobalIntegers) {
  TCFGMacroList list;
  // The callback is asked only when the table gives no value, and gets the name without
  // delimiters. Its return value is not looked at: leaving value empty is what marks the name as
  // unknown.
  list.registerGetExtValue(
      [](void* user, const char* body, TCString& value) {
        if (std::string(body) == "EXT") value = static_cast<const char*>(user);
        return true;
      },
      const_cast<char*>("from outside"));
  EXPECT_EQ(list.getMacroValue("EXT").str(), "from outside");
  EXPECT_TRUE(list.getMacroValue("OTHER").isEmpty());

  // Integers are stored as upper-case hexadecimal text, 30 as "1E", so they must be read back in
  // base 16. Text that does not parse and a name that is not set both give 0.
  registerGlobalIntValue("HTTP_TIMEOUT", 30);
  EXPECT_EQ(getCFGMacroValue("HTTP_TIMEOUT").str(), "1E");
  EXPECT_EQ(getGlobalIntValue("HTTP_TIMEOUT"), 30u);
  registerGlobalIntValue("disabledTknCertFlags", 0xABCDEF01);
  EXPECT_EQ(getGlobalIntValue("disabledTknCertFlags"), 0xABCDEF01u);
  EXPECT_EQ(getGlobalIntValueEx("HTTP_TIMEOUT", 10), 0u) << "1E is not decimal";
  EXPECT_EQ(getGlobalIntValue("NOT_SET"), 0u);
}

TEST_F(Macros, HtmlListSkipsExcludedNames) {
  registerCFGMacro("ZEXT_SHOWN", "1");
  registerCFGMacro("ZEXT_HIDDEN", "2");
  registerCFGMacro("ZEXT_MARKUP", "<b>R&D</b>");
  TCString html;
  // The excluded list is split at commas and trimmed, so the space before PROGRAMDIR does not stop
  // it from matching.
  htmlCFGMacroInfo(html, "ZEXT_HIDDEN, PROGRAMDIR");
  EXPECT_GE(html.pos("<tr><td>ZEXT_SHOWN</td><td>1</td></tr>"), 0);
  EXPECT_GE(html.pos("<tr><td>ZEXT_MARKUP</td><td>&lt;b&gt;R&amp;D&lt;/b&gt;</td></tr>"), 0)
      << "values are text, not mark-up";
  EXPECT_LT(html.pos("ZEXT_HIDDEN"), 0);
  EXPECT_LT(html.pos("PROGRAMDIR"), 0);
  EXPECT_TRUE(html.startsWith("<table>") && html.endsWith("</table>"));
}

}  // namespace
