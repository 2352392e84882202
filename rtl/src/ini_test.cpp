/*
 * Checks the profile calls and TCIniData against real files. Most tests use a fixture that gives
 * each one its own settings file, write text into it or through the calls, and read the result
 * back by the same calls or as plain text. Together they fix the parsing rules, the answers for
 * buffers that are too small, the refused writes with their errno, the text encoding, and the
 * locking between processes.
 */
#include "zelrtl2/ini.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "test_util.h"
#include "zelrtl2/files.h"

namespace {

class IniFile : public ::testing::Test {
 protected:
  void write(const std::string& text) { ASSERT_EQ(writeBuff(file_.c_str(), text.data(), text.size()), 0); }
  std::string read() {
    TCString t;
    readFileBuff(file_.c_str(), t);
    return t.str();
  }
  // Values are cut at 255 bytes here, so longer ones need a direct call with a larger buffer.
  std::string get(const char* section, const char* key, const char* def = nullptr) {
    char buf[256];
    GetPrivateProfileString(section, key, def, buf, sizeof buf, file_.c_str());
    return buf;
  }
  TempDir dir_;
  // Built from dir_, so it must be declared after it: members are initialised in order of
  // declaration. The file itself does not exist until a test writes it.
  std::string file_ = dir_.file("settings.ini");
};

// Each line stands for one parsing rule: a key above the first section, a comment, blanks around
// the equals sign, quotes, non-ASCII names, and three broken lines that must be kept without
// becoming keys or sections.
const char kSample[] =
    "top=level value\n"
    "; comment=not a key\n"
    "[Config]\n"
    "Host = 127.0.0.1 \n"
    "Name=\"  quoted  \"\n"
    "Мова=українська\n"
    "broken line without equals\n"
    "[unclosed section\n"
    "=no key\n"
    "Port=0x1F\n"
    "\n"
    "[Історія]\n"
    "hist_count=2\n";

// Port follows "[unclosed section" in the sample but is still found in Config, since a header
// without its closing bracket starts no section. The "dflt" rows show lines that must not turn
// into keys.
TEST_F(IniFile, SectionsAndKeysIgnoreCaseAndTopKeysWork) {
  write(kSample);
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"", "top", "level value"},        {"config", "HOST", "127.0.0.1"}, {"CONFIG", "name", "  quoted  "},
      {"Config", "МОВА", "українська"}, {"ІСТОРІЯ", "Hist_Count", "2"}, {"Config", "port", "0x1F"},
      {"Config", "; comment", "dflt"},   {"Config", "broken line without equals", "dflt"},
      {"unclosed section", "Port", "dflt"}, {"Missing", "x", "dflt"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.section, c.key, "dflt"), c.value) << c.section << "/" << c.key;
  EXPECT_EQ(GetPrivateProfileInt("Config", "Port", 7, file_.c_str()), 31);
  EXPECT_EQ(GetPrivateProfileInt("Config", "Host", 7, file_.c_str()), 127);  // the leading number
  // The value trims to "quoted", which has no leading digit, so the default comes back.
  EXPECT_EQ(GetPrivateProfileInt("Config", "Name", 7, file_.c_str()), 7);
  EXPECT_EQ(GetPrivateProfileInt("Config", "none", -5, file_.c_str()), -5);
}

TEST_F(IniFile, MissingValuesGiveTheDefault) {
  char buf[32] = "untouched";
  EXPECT_EQ(GetPrivateProfileString("s", "k", "127.0.0.1", buf, sizeof buf, file_.c_str()), 9u);
  EXPECT_STREQ(buf, "127.0.0.1");
  EXPECT_EQ(GetPrivateProfileString("s", "k", nullptr, buf, sizeof buf, file_.c_str()), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(GetPrivateProfileString("s", "k", "x", buf, sizeof buf, dir_.path().c_str()), 1u);  // a folder
}

TEST_F(IniFile, CutValuesAndListsFollowTheWindowsRule) {
  write("[A]\nk=0123456789\nlong=1\n[B]\n[C]\nx=1\n");
  char buf[6];
  EXPECT_EQ(GetPrivateProfileString("A", "k", nullptr, buf, sizeof buf, file_.c_str()), 5u);
  EXPECT_STREQ(buf, "01234");
  char names[32];
  const uint32_t n = GetPrivateProfileSectionNames(names, sizeof names, file_.c_str());
  // The explicit length of 6 is needed because the list holds zeros, at the first of which a plain
  // literal would end. B is listed although it has no keys; the top section has no entry and is
  // left out.
  EXPECT_EQ(std::string(names, n), std::string("A\0B\0C\0", 6));
  EXPECT_EQ(names[n], '\0');
  char small[4];
  // The full list "k\0long\0" does not fit in 4 bytes, so two bytes of it stay and the last two
  // are the closing zeros.
  EXPECT_EQ(GetPrivateProfileString("A", nullptr, nullptr, small, sizeof small, file_.c_str()), 2u);
  EXPECT_EQ(small[2], '\0');
  EXPECT_EQ(small[3], '\0');
  char section[32];
  const uint32_t s = GetPrivateProfileSection("a", section, sizeof section, file_.c_str());
  // 12 characters and a zero, then 6 and a zero, make 20.
  EXPECT_EQ(std::string(section, s), std::string("k=0123456789\0long=1\0", 20));
}

// Covers each kind of edit on one file: replacing a value, adding a key, adding a section, writing
// to the top section, removing a key and removing a section. The text is then searched for the
// lines that no edit was aimed at.
TEST_F(IniFile, WritesKeepOtherLinesAndAreReadBack) {
  write(kSample);
  ASSERT_TRUE(WritePrivateProfileString("CONFIG", "host", "10.0.0.1", file_.c_str()));
  ASSERT_TRUE(WritePrivateProfileString("Config", "New", " padded ", file_.c_str()));
  ASSERT_TRUE(WritePrivateProfileString("Нова", "ключ", "значення", file_.c_str()));
  ASSERT_TRUE(WritePrivateProfileString("", "top2", "v", file_.c_str()));
  ASSERT_TRUE(WritePrivateProfileString("Config", "Port", nullptr, file_.c_str()));
  ASSERT_TRUE(WritePrivateProfileString("Історія", nullptr, nullptr, file_.c_str()));
  EXPECT_EQ(get("Config", "Host"), "10.0.0.1");
  EXPECT_EQ(get("Config", "new"), " padded ");
  EXPECT_EQ(get("нова", "КЛЮЧ"), "значення");
  EXPECT_EQ(get("", "top2"), "v");
  EXPECT_EQ(get("Config", "Port", "gone"), "gone");
  EXPECT_EQ(get("Історія", "hist_count", "gone"), "gone");
  const std::string text = read();
  EXPECT_NE(text.find("Host=10.0.0.1"), std::string::npos);  // the stored spelling of the key stays
  EXPECT_NE(text.find("broken line without equals\n"), std::string::npos);
  EXPECT_NE(text.find("; comment=not a key\n"), std::string::npos);
  EXPECT_NE(text.find("[unclosed section\n"), std::string::npos);
}

TEST_F(IniFile, WritesThatWouldBreakTheFileAreRefusedOrNeutralised) {
  EXPECT_FALSE(WritePrivateProfileString("s", "a=b", "v", file_.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("s", "[x", "v", file_.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("s]", "k", "v", file_.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", ""));
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", dir_.file("no/such/x.ini").c_str()));
  // The line breaks become blanks, so the text meant as a section and a key stays inside the one
  // value.
  ASSERT_TRUE(WritePrivateProfileString("s", "k", "line1\n[evil]\ninjected=1", file_.c_str()));
  EXPECT_EQ(get("evil", "injected", "none"), "none");
  EXPECT_EQ(get("s", "k"), "line1 [evil] injected=1");
}

// A refused write leaves the reason in errno, so a caller can say why the file was not written.
TEST_F(IniFile, RefusedWriteTellsWhy) {
  const struct {
    // Each row fails at a different point. The missing folder loads as an empty file and fails in
    // the save, the folder path fails in the load, the bad key is refused after the load, and the
    // empty name before the locks.
    const char* what;
    std::string file;
    const char* key;
    int error;
  } cases[] = {
      {"missing folder", dir_.file("no/such/x.ini"), "k", ENOENT},
      {"a folder in place of the file", dir_.path(), "k", EISDIR},
      {"a key the file cannot hold", file_, "a=b", EINVAL},
      {"no file name", "", "k", EINVAL},
  };
  for (const auto& c : cases) {
    // Cleared first, so a value left by the row before cannot pass for this one.
    errno = 0;
    EXPECT_FALSE(WritePrivateProfileString("s", c.key, "v", c.file.c_str())) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
}

TEST_F(IniFile, Cp1251FileIsReadAsText) {
  TCString text("[Розділ]\nКлюч=Значення\n");
  // After this the bytes are no longer valid UTF-8, which is what makes parse take the CP1251
  // path. The lookup with UTF-8 names in another case then shows that names were converted too.
  ASSERT_TRUE(text.toCp1251());
  write(text.str());
  EXPECT_EQ(get("розділ", "ключ"), "Значення");
}

// A CP1251 file with the byte CP1251 leaves undefined (0x98) is still read as
// CP1251 (the byte as U+0098), so what is written back reads back the same
// once the line holding that byte is changed.
TEST(IniText, Cp1251WithItsUndefinedByteRoundTrips) {
  TCString cyrillic("Ключ=Значення");
  ASSERT_TRUE(cyrillic.toCp1251());
  // The literal is split because b is a hex digit: written as one, the escape would take it in as
  // part of the number.
  const std::string text = "[Config]\n" + cyrillic.str() + "\nkey=a\x98" "b\n";
  TCIniData ini;
  ini.parse(text.data(), text.size());
  TCString value;
  ASSERT_TRUE(ini.get("config", "ключ", value));
  EXPECT_EQ(value, "Значення");
  ASSERT_TRUE(ini.get("config", "key", value));
  EXPECT_EQ(value.str(), "a\xC2\x98" "b");

  ini.set("Config", "key", "value");
  const TCString once = ini.text();
  TCIniData again;
  again.parse(once.data(), once.size());
  // The first text is UTF-8 after the conversion, so parsing it again must change nothing.
  EXPECT_EQ(again.text(), once);
  EXPECT_EQ(once.str(), "[Config]\nКлюч=Значення\nkey=value\n");
}

TEST_F(IniFile, NumberedLists) {
  TCStringList three;
  three.assignText("a,b,c", ",");
  ASSERT_TRUE(WritePrivateProfileStrings("Hist", "hist", three, file_.c_str()));
  EXPECT_EQ(get("Hist", "hist_count"), "3");
  EXPECT_EQ(get("Hist", "hist_02"), "c");
  TCStringList two;
  two.assignText("x,y", ",");
  ASSERT_TRUE(WritePrivateProfileStrings("Hist", "hist", two, file_.c_str()));
  // The shorter list sets the count to 2 and rewrites hist_00 and hist_01, nothing more.
  EXPECT_EQ(get("Hist", "hist_02"), "c");  // beyond the count: left in place
  TCStringList back;
  back.add("kept");
  EXPECT_TRUE(GetPrivateProfileStrings("hist", "HIST", back, file_.c_str()));
  // Reading appends, so the item that was there before stays in front.
  EXPECT_EQ(back.text(","), "kept,x,y");
  ASSERT_TRUE(WritePrivateProfileString("Hist", "hist_01", nullptr, file_.c_str()));
  TCStringList partial;
  EXPECT_FALSE(GetPrivateProfileStrings("Hist", "hist", partial, file_.c_str()));
  // The read stops at the missing hist_01, after hist_00 was added.
  EXPECT_EQ(partial.text(","), "x");
  TCStringList none;
  EXPECT_FALSE(GetPrivateProfileStrings("Hist", "other", none, file_.c_str()));
  EXPECT_EQ(none.count(), 0);
}

// Both processes load, change and save the same file 25 times. The mutex works within one process,
// so it is the folder lock that keeps one from saving over the other's key.
TEST_F(IniFile, WritersInTwoProcessesLoseNothing) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  const char* who = child == 0 ? "child" : "parent";
  for (int i = 0; i < 25; ++i)
    WritePrivateProfileString("S", TCString::format("%s%d", who, i).c_str(), "v", file_.c_str());
  // Leaves without running destructors or exit handlers, so the child neither cleans up the shared
  // folder nor goes on with the remaining tests.
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  char keys[4096];
  const uint32_t n = GetPrivateProfileString("S", nullptr, nullptr, keys, sizeof keys, file_.c_str());
  int count = 0;
  // Each key name in the list ends in one zero, so counting zeros counts the keys: 25 from each
  // process.
  for (uint32_t i = 0; i < n; ++i) count += keys[i] == '\0';
  EXPECT_EQ(count, 50);
}

TEST_F(IniFile, StructsCarryASum) {
  const uint8_t data[5] = {1, 2, 3, 0xFE, 0xFF};
  ASSERT_TRUE(WritePrivateProfileStruct("S", "blob", data, sizeof data, file_.c_str()));
  EXPECT_EQ(get("S", "blob"), "010203FEFF03");
  uint8_t back[5] = {};
  ASSERT_TRUE(GetPrivateProfileStruct("s", "BLOB", back, sizeof back, file_.c_str()));
  EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
  // A size of 4 calls for 10 characters, but 12 are stored.
  uint8_t wrongSize[4];
  EXPECT_FALSE(GetPrivateProfileStruct("S", "blob", wrongSize, sizeof wrongSize, file_.c_str()));
  // A wrong sum, letters that are not hex digits, and a blank in a text of the right length.
  for (const char* bad : {"010203FEFF04", "010203FEFFZZ", "01 0203FEFF0"}) {
    ASSERT_TRUE(WritePrivateProfileString("S", "bad", bad, file_.c_str()));
    EXPECT_FALSE(GetPrivateProfileStruct("S", "bad", back, sizeof back, file_.c_str())) << bad;
  }
}

}  // namespace
