// The settings stores: both kinds behind the one interface, the ini and registry specifics,
// and the free registry functions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "stores/ConfigStores.h"
#include "zelrtl2/ini.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/registry.h"
#include "zelrtl2/translate.h"

namespace {

// The 23 Cyrillic letters take two bytes each and the two spaces one, 48 bytes in all, so the text
// fits the 128-byte buffer of ValuesRoundTrip.
const char kCyr[] = "Центр сертифікації ключів";  // UTF-8 inside

// A temporary folder and a registry file of its own for each test.
class StoreEnv {
 public:
  // mkdtemp writes the chosen name over the X's of tmpl in place, which is why a writable string
  // is passed. The variable belongs to the whole process, so two StoreEnv objects alive together
  // would share the later one's registry file.
  StoreEnv() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zinfra-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    setenv("ZEX_REGISTRY_FILE", file("registry").c_str(), 1);
  }
  // The error_code form of remove_all does not throw on a file system error, which matters in a
  // destructor.
  ~StoreEnv() {
    unsetenv("ZEX_REGISTRY_FILE");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Builds a path inside the test's folder; no file is created.
  std::string file(const char* name) const { return dir_ + "/" + name; }
  // Binary mode, so that tests compare the bytes as they were stored. A file that cannot be opened
  // reads as an empty string.
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::string dir_;
};

// ---- behaviour both stores share, run against each ----

struct StoreKind {
  // Becomes the suffix of the test names through the generator given to INSTANTIATE_TEST_SUITE_P,
  // so it must keep to characters gtest accepts in a test name.
  const char* name;
  std::function<std::unique_ptr<TCBaseCFGFile>(const StoreEnv&)> make;
};

std::unique_ptr<TCBaseCFGFile> makeIni(const StoreEnv& env) {
  return std::make_unique<TCIniFile>(env.file("settings.ini").c_str(), "Config");
}

// The environment is not used by name, as the registry file is found through the variable that
// StoreEnv has already set. EXPECT_TRUE stands here because the ASSERT forms need a function
// returning void.
std::unique_ptr<TCBaseCFGFile> makeReg(const StoreEnv&) {
  auto k = std::make_unique<TCRegKey>();
  EXPECT_TRUE(k->openKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\StoreTest", REGKEY_CREATE));
  return k;
}

class ConfigStoresShared : public ::testing::TestWithParam<StoreKind> {
 protected:
  // The order of these two members matters: env is built first, so the folder and the variable are
  // there when make opens the store, and it is destroyed last, after the store is gone.
  StoreEnv env;
  std::unique_ptr<TCBaseCFGFile> store = GetParam().make(env);
};

// The preset 1 and the default 7 are not among the stored numbers, so a match proves that the
// value came from the store.
TEST_P(ConfigStoresShared, ValuesRoundTrip) {
  struct {
    const char* name;
    uint32_t value;
  } ints[] = {{"zero", 0}, {"port", 8080}, {"all", 0xFFFFFFFFu}, {"top", 0x80000000u}};
  for (const auto& c : ints) {
    ASSERT_TRUE(store->putInt(c.name, c.value)) << c.name;
    uint32_t got = 1;
    EXPECT_TRUE(store->getInt(c.name, got, 7)) << c.name;
    EXPECT_EQ(got, c.value) << c.name;
  }
  // -1 goes in as 0xFFFFFFFF, and getSInt must give the same bits back as a signed number.
  int32_t neg = 0;
  ASSERT_TRUE(store->putInt("neg", static_cast<uint32_t>(-1)));
  EXPECT_TRUE(store->getSInt("neg", neg, 0));
  EXPECT_EQ(neg, -1);

  // The last text has two spaces in a row, which would show a store that folds white space.
  for (const char* text : {"127.0.0.1", kCyr, "з пробілами  всередині"}) {
    ASSERT_TRUE(store->putString("text", text));
    char buf[128] = {};
    EXPECT_TRUE(store->getString("text", buf, sizeof buf, "def"));
    EXPECT_STREQ(buf, text);
  }

  // Starts with a zero byte and holds bytes that are not valid UTF-8, so a store that handled the
  // block as plain text would lose or change it.
  const uint8_t blob[5] = {0, 1, 0xFE, 0x7F, 0x80};
  ASSERT_TRUE(store->putStruct("blob", blob, sizeof blob));
  uint8_t back[5] = {};
  EXPECT_TRUE(store->getStruct("blob", back, sizeof back));
  EXPECT_EQ(std::memcmp(blob, back, sizeof blob), 0);
  EXPECT_TRUE(store->exists());
}

TEST_P(ConfigStoresShared, MissingValuesGiveDefaults) {
  uint32_t v = 5;
  EXPECT_FALSE(store->getInt("none", v, 42));
  EXPECT_EQ(v, 42u);
  char buf[16];
  std::strcpy(buf, "junk");
  // The result is left unchecked because the two stores differ: after giving the default the ini
  // section answers true, and the registry answers false.
  store->getString("none", buf, sizeof buf, "127.0.0.1");
  EXPECT_STREQ(buf, "127.0.0.1");
  TCString t("before");
  store->getText("none", t, "fallback");
  EXPECT_EQ(t, "fallback");
  TCStringList list;
  EXPECT_FALSE(store->getStrings("hist", list));
  EXPECT_EQ(list.count(), 0);
}

// A shorter list written over a longer one replaces the count and its own lines but leaves the
// rest in place. The count therefore decides what is read back, not the lines found.
TEST_P(ConfigStoresShared, NumberedListsKeepLinesBeyondTheCount) {
  TCStringList three;
  three.add("перший");
  three.add("second");
  three.add("third");
  ASSERT_TRUE(store->putStrings("hist", three));
  uint32_t count = 0;
  char line[64];
  EXPECT_TRUE(store->getInt("hist_count", count, 0));
  EXPECT_EQ(count, 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(store->getString(TCString::format("hist_%02d", i).c_str(), line, sizeof line, nullptr));
    EXPECT_STREQ(line, three.c_str(i));
  }

  // Now hist_count is 2 while hist_02 still holds "third". Reading gives "a" and "b" after the
  // "kept" already in the list, three entries in all.
  TCStringList two;
  two.add("a");
  two.add("b");
  ASSERT_TRUE(store->putStrings("hist", two));
  EXPECT_TRUE(store->getString("hist_02", line, sizeof line, nullptr));
  EXPECT_STREQ(line, "third");

  TCStringList read;
  read.add("kept");  // reading appends
  EXPECT_TRUE(store->getStrings("hist", read));
  ASSERT_EQ(read.count(), 3);
  EXPECT_STREQ(read.c_str(1), "a");
  EXPECT_STREQ(read.c_str(2), "b");
}

// A line of a list may name a file: it comes back whole, however long.
TEST_P(ConfigStoresShared, ListLinesComeBackWhole) {
  TCStringList paths;
  // 6 + 1000 + 9 = 1015 bytes, far past the 259 that bound a section or value name: that limit
  // does not apply to values.
  paths.add(("/home/" + std::string(1000, 'p') + "/keys.pfx").c_str());
  paths.add("short");
  ASSERT_TRUE(store->putStrings("paths", paths));
  TCStringList read;
  EXPECT_TRUE(store->getStrings("paths", read));
  ASSERT_EQ(read.count(), 2);
  EXPECT_STREQ(read.c_str(0), paths.c_str(0));
  EXPECT_STREQ(read.c_str(1), "short");
}

// The count promises three lines, but hist_01 is absent. Reading ends at the gap with false, keeps
// "one", which it had already added, and does not go on to hist_02.
TEST_P(ConfigStoresShared, ListWithAMissingLineStopsThere) {
  ASSERT_TRUE(store->putInt("hist_count", 3));
  ASSERT_TRUE(store->putString("hist_00", "one"));
  ASSERT_TRUE(store->putString("hist_02", "three"));
  TCStringList read;
  EXPECT_FALSE(store->getStrings("hist", read));
  ASSERT_EQ(read.count(), 1);
  EXPECT_STREQ(read.c_str(0), "one");
}

// Two digits are the least width of a line number, not a limit: 7 gives big_07 and 100 gives
// big_100. The 101 lines run from 0 to 100, just enough to reach the third digit.
TEST_P(ConfigStoresShared, HundredAndMoreLinesUseThreeDigits) {
  TCStringList many;
  for (int i = 0; i < 101; ++i) many.add(TCString::format("line %d", i).c_str());
  ASSERT_TRUE(store->putStrings("big", many));
  char line[32];
  EXPECT_TRUE(store->getString("big_100", line, sizeof line, nullptr));
  EXPECT_STREQ(line, "line 100");
  EXPECT_TRUE(store->getString("big_07", line, sizeof line, nullptr));
  EXPECT_STREQ(line, "line 7");
}

// One byte of the buffer goes to the terminating zero. With three bytes of room the third would be
// the first half of the second letter, so it is dropped and one letter remains.
TEST_P(ConfigStoresShared, CutValueKeepsWholeCharacters) {
  ASSERT_TRUE(store->putString("cyr", "абв"));  // 6 bytes
  char buf[5];
  store->getString("cyr", buf, sizeof buf, nullptr);  // room for 4 bytes: two letters
  EXPECT_STREQ(buf, "аб");
  char tiny[4];
  store->getString("cyr", tiny, sizeof tiny, nullptr);  // room for 3 bytes: one letter
  EXPECT_STREQ(tiny, "а");
}

// Runs each shared test twice, once per store. A new kind of store joins by adding its StoreKind
// here.
INSTANTIATE_TEST_SUITE_P(Stores, ConfigStoresShared,
                         ::testing::Values(StoreKind{"ini", makeIni}, StoreKind{"registry", makeReg}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ini specifics ----

TEST(ConfigStoresIni, EmptyFileNameFailsEverythingAndLeavesBuffers) {
  StoreEnv env;
  TCIniFile ini("", "Config");
  char buf[8] = "keep";
  uint32_t v = 9;
  uint8_t blob[2] = {1, 2};
  // Nothing can be stored or read without a file name, yet getInt still sets its output to the
  // default. getStruct leaves its block as it was, while for a named file it zeroes the block
  // first, as StructOfAnotherSizeFails shows.
  TCStringList list;
  EXPECT_FALSE(ini.putInt("a", 1));
  EXPECT_FALSE(ini.getInt("a", v, 77));
  EXPECT_EQ(v, 77u);  // through getString, which fails: the default
  EXPECT_FALSE(ini.getString("a", buf, sizeof buf, "def"));
  EXPECT_STREQ(buf, "keep");
  EXPECT_FALSE(ini.putString("a", "x"));
  EXPECT_FALSE(ini.getStruct("a", blob, sizeof blob));
  EXPECT_EQ(blob[0], 1);
  EXPECT_FALSE(ini.putStruct("a", blob, sizeof blob));
  EXPECT_FALSE(ini.putStrings("l", list));
  EXPECT_FALSE(ini.getStrings("l", list));
  EXPECT_FALSE(ini.exists());
}

TEST(ConfigStoresIni, DefaultsAndEmptyValues) {
  StoreEnv env;
  const std::string path = env.file("a.ini");
  TCIniFile ini(path.c_str(), "Config");
  char buf[32] = "junk";
  EXPECT_TRUE(ini.getString("Server", buf, sizeof buf, "127.0.0.1"));
  EXPECT_STREQ(buf, "127.0.0.1");
  EXPECT_FALSE(ini.getString("Server", buf, sizeof buf, nullptr));
  EXPECT_STREQ(buf, "");
  ASSERT_TRUE(ini.putString("Empty", ""));
  EXPECT_FALSE(ini.getString("Empty", buf, sizeof buf, nullptr));
  // A value that is not a number: the default, and false.
  ASSERT_TRUE(ini.putString("Port", "80a"));
  uint32_t port = 0;
  EXPECT_FALSE(ini.getInt("Port", port, 443));
  EXPECT_EQ(port, 443u);
}

// Numbers are kept as unsigned decimals, so -1 appears in the file as 4294967295.
TEST(ConfigStoresIni, StoredFormIsReadableText) {
  StoreEnv env;
  const std::string path = env.file("a.ini");
  TCIniFile ini(path.c_str(), "Config");
  ASSERT_TRUE(ini.putInt("all", static_cast<uint32_t>(-1)));
  ASSERT_TRUE(ini.putString("Name", kCyr));
  const std::string text = StoreEnv::read(path);
  EXPECT_NE(text.find("[Config]"), std::string::npos);
  EXPECT_NE(text.find("all=4294967295"), std::string::npos);
  // The file is UTF-8, as other tools and the runtime library read it.
  EXPECT_NE(text.find(std::string("Name=") + kCyr), std::string::npos);
}

TEST(ConfigStoresIni, Cp1251FileReadsAsUnicodeText) {
  StoreEnv env;
  const std::string path = env.file("old.ini");
  TCString body("[Config]\nCaption=");
  body += kCyr;
  body += "\n";
  ASSERT_TRUE(body.toCp1251());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // store reads it. body has been turned into CP1251 bytes, while the caption is compared with the
  // UTF-8 original.
  std::ofstream(path, std::ios::binary) << body.str();
  TCIniFile ini(path.c_str(), "Config");
  TCString caption;
  EXPECT_TRUE(ini.getText("Caption", caption));
  EXPECT_EQ(caption, kCyr);
}

// exists answers for the section in hand, not for the file: after "One" is written, "Two" is still
// absent. open succeeds even before the file has been made, and erasing one section leaves the
// others.
TEST(ConfigStoresIni, SectionsExistEraseAndSwitch) {
  StoreEnv env;
  const std::string path = env.file("a.ini");
  TCIniFile ini(path.c_str(), "One");
  EXPECT_FALSE(ini.exists());
  EXPECT_TRUE(ini.open());
  ASSERT_TRUE(ini.putString("k", "1"));
  EXPECT_TRUE(ini.exists());
  EXPECT_TRUE(ini.setSection("Two"));
  EXPECT_EQ(ini.getSection(), "Two");
  EXPECT_FALSE(ini.exists());
  ASSERT_TRUE(ini.putString("k", "2"));
  ini.setSection("One");
  ini.eraseSection();
  EXPECT_FALSE(ini.exists());
  char buf[8];
  // The return value is the length of the text found, 1 for "2".
  EXPECT_EQ(GetPrivateProfileString("Two", "k", "", buf, sizeof buf, path.c_str()), 1u);
}

TEST(ConfigStoresIni, LongNamesAreCutAt259Bytes) {
  const std::string latin(300, 's');
  TCIniFile a("x.ini", latin.c_str());
  EXPECT_EQ(a.getSection().length(), 259);
  std::string cyr;
  // Two bytes a letter, so byte 259 would be the first half of the 130th letter. The cut steps
  // back to 129 letters, 258 bytes.
  for (int i = 0; i < 150; ++i) cyr += "ж";  // 300 bytes
  TCIniFile b("x.ini", cyr.c_str());
  EXPECT_EQ(b.getSection().length(), 258);  // a letter is not split
  EXPECT_TRUE(b.getSection().isValidUtf8());
}

// A file name is never cut: the first 259 bytes of a long path name another file.
TEST(ConfigStoresIni, LongFileNameIsKeptWhole) {
  StoreEnv env;
  // 250 bytes keep the folder's name within the usual limit of 255 for one path component. With an
  // 18-byte temporary folder such as /tmp/zinfra-XXXXXX, the first 259 bytes end after 240 of the
  // k's and so name a neighbour of this folder.
  const std::string folder = env.file(std::string(250, 'k').c_str());
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/settings.ini";
  ASSERT_GT(path.size(), 259u);
  const std::string cut = path.substr(0, 259);
  { std::ofstream(cut) << "mine"; }
  TCIniFile ini(path.c_str(), "S");
  EXPECT_EQ(std::string(ini.fileName().c_str()), path);
  ASSERT_TRUE(ini.putString("k", "v"));
  char buf[8] = {};
  ASSERT_TRUE(ini.getString("k", buf, sizeof buf, nullptr));
  EXPECT_STREQ(buf, "v");
  EXPECT_NE(StoreEnv::read(path).find("k=v"), std::string::npos);
  // The neighbour keeps its own text, which proves that the write went to the full path.
  EXPECT_EQ(StoreEnv::read(cut), "mine");
}

TEST(ConfigStoresIni, StructOfAnotherSizeFails) {
  StoreEnv env;
  const std::string path = env.file("a.ini");
  TCIniFile ini(path.c_str(), "S");
  const uint32_t four = 0x01020304;
  ASSERT_TRUE(ini.putStruct("v", &four, sizeof four));
  uint8_t eight[8];
  // Filled with a value other than zero, so that the zeroing by getStruct can be seen.
  std::memset(eight, 0xAA, sizeof eight);
  EXPECT_FALSE(ini.getStruct("v", eight, sizeof eight));
  EXPECT_EQ(eight[0], 0);  // zeroed before the read
}

// ---- registry specifics ----

TEST(ConfigStoresRegistry, NoOpenKeyTouchesNothing) {
  StoreEnv env;
  TCRegKey key;
  EXPECT_EQ(key.rootKey(), 0u);
  EXPECT_EQ(key.handle(), 0u);
  // Without a key even the default is withheld, unlike an ini section with no file name, whose
  // getInt sets it.
  uint32_t v = 9;
  char buf[8] = "keep";
  EXPECT_FALSE(key.getInt("a", v, 77));
  EXPECT_EQ(v, 9u);  // not even the default
  EXPECT_FALSE(key.getString("a", buf, sizeof buf, "def"));
  EXPECT_STREQ(buf, "keep");
  EXPECT_FALSE(key.putInt("a", 1));
  EXPECT_FALSE(key.putString("a", "x"));
  EXPECT_FALSE(key.putStruct("a", buf, 2));
}

TEST(ConfigStoresRegistry, OpenFlagsReadOnlyCreateAndSections) {
  StoreEnv env;
  TCRegKey key;
  // Read only wins over create: a missing key stays missing.
  EXPECT_FALSE(key.openKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\Missing", REGKEY_READ_ONLY | REGKEY_CREATE));
  EXPECT_FALSE(regKeyExists(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\Missing"));
  // With no flags a missing key is not created either: creation needs REGKEY_CREATE without
  // REGKEY_READ_ONLY.
  EXPECT_FALSE(key.openKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\Missing", 0));
  EXPECT_FALSE(key.exists());

  ASSERT_TRUE(key.openKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\A", REGKEY_CREATE));
  EXPECT_TRUE(key.exists());
  ASSERT_TRUE(key.putString("v", "in A"));
  // setSection keeps root and flags: B is created too.
  ASSERT_TRUE(key.setSection("Software\\Zelmar\\B"));
  EXPECT_EQ(key.getSection(), "Software\\Zelmar\\B");
  char buf[16] = "";
  // "v" was written in A, and after setSection the object works on B.
  EXPECT_FALSE(key.getString("v", buf, sizeof buf, nullptr));
  key.eraseSection();  // nothing for a key
  // The path is in lower case on purpose: key names match whatever their case, so this opens A
  // again.
  ASSERT_TRUE(key.openKey(ZREG_HKEY_CURRENT_USER, "software\\zelmar\\a", REGKEY_READ_ONLY));
  EXPECT_TRUE(key.getString("v", buf, sizeof buf, nullptr));
  EXPECT_STREQ(buf, "in A");
  EXPECT_FALSE(key.putString("w", "read only"));
  key.close();
  EXPECT_EQ(key.handle(), 0u);
}

// The stored type decides, not the content: the text "5" is not converted to a number, and a
// four-byte number is refused as binary although it would fit the buffer. Whoever calls openRegKey
// closes the key.
TEST(ConfigStoresRegistry, ValuesOfAnotherTypeGiveTheDefault) {
  StoreEnv env;
  ZRegKey k = 0;
  ASSERT_TRUE(openRegKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\T", k, REGKEY_CREATE));
  ASSERT_TRUE(writeRegDWord(k, "num", 5));
  ASSERT_TRUE(writeRegString(k, "txt", "5"));
  char buf[16] = "junk";
  EXPECT_FALSE(readRegString(k, "num", buf, sizeof buf, "dflt"));
  EXPECT_STREQ(buf, "dflt");
  uint32_t v = 1;
  EXPECT_FALSE(readRegDWord(k, "txt", v, 33));
  EXPECT_EQ(v, 33u);
  uint8_t bin[4];
  EXPECT_FALSE(readRegBinary(k, "num", bin, sizeof bin));
  const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(writeRegBinary(k, "six", six, sizeof six));
  EXPECT_FALSE(readRegBinary(k, "six", bin, sizeof bin));  // larger than the buffer
  zRegCloseKey(k);
}

TEST(ConfigStoresRegistry, DottedPathsSplitAtTheLastPoint) {
  StoreEnv env;
  // The key path itself has a point: the split gives the key "Software\Zelmar\my.viewer" and the
  // value "GUIStyle". The key did not exist before, so writing creates it.
  ASSERT_TRUE(writeRegPathString("Software\\Zelmar\\my.viewer.GUIStyle", "Тема"));
  EXPECT_TRUE(regKeyExists(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\my.viewer"));
  ZRegKey k = 0;
  TCString name;
  ASSERT_TRUE(openRegPath(0, "Software\\Zelmar\\my.viewer.GUIStyle", name, k, REGKEY_READ_ONLY));
  EXPECT_EQ(name, "GUIStyle");
  char buf[64];
  EXPECT_TRUE(readRegString(k, "GUIStyle", buf, sizeof buf, nullptr));
  EXPECT_STREQ(buf, "Тема");
  zRegCloseKey(k);

  // No point, no key path, no value name, and nothing at all. REGKEY_CREATE is passed so that a
  // refusal comes from the path and not from a missing key.
  for (const char* bad : {"NoPoint", ".GUIStyle", "Software\\Zelmar.", ""}) {
    EXPECT_FALSE(openRegPath(0, bad, name, k, REGKEY_CREATE)) << bad;
    EXPECT_FALSE(writeRegPathString(bad, "x")) << bad;
  }

  std::strcpy(buf, "untouched");
  EXPECT_FALSE(readRegPathString("Software\\Zelmar\\absent.GUIStyle", buf, sizeof buf, "def"));
  EXPECT_STREQ(buf, "untouched");  // no key: the buffer is not touched
  EXPECT_FALSE(readRegPathString("Software\\Zelmar\\my.viewer.Other", buf, sizeof buf, "def"));
  EXPECT_STREQ(buf, "def");  // key there, value missing: the default
}

// Filled by recordMessage. FailedCreationIsShownToTheUser expects a count of exactly 1, so another
// test that installs recordMessage has to leave g_shown at 0.
int g_shown = 0;
bool g_shownError = false;
std::string g_shownText;
int recordMessage(void*, const char* text, bool isError) {
  ++g_shown;
  g_shownError = isError;
  g_shownText = text;
  return 1;
}

TEST(ConfigStoresRegistry, FailedCreationIsShownToTheUser) {
  StoreEnv env;
  // A store file under a path that cannot exist: the creation fails on writing.
  setenv("ZEX_REGISTRY_FILE", "/proc/zinfra-none/registry", 1);
  // Replaces the message box, so the test needs no user to close it; the call at the end of the
  // test takes the recorder out again.
  zelSetShowMessageFunc(recordMessage, nullptr);
  ZRegKey k = 0;
  EXPECT_FALSE(openRegKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\X", k, REGKEY_CREATE));
  EXPECT_EQ(k, 0u);
  EXPECT_EQ(g_shown, 1);
  EXPECT_TRUE(g_shownError);
  EXPECT_FALSE(g_shownText.empty());
  // A plain open that fails is not shown.
  EXPECT_FALSE(openRegKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\X", k, 0));
  EXPECT_EQ(g_shown, 1);
  zelSetShowMessageFunc(nullptr, nullptr);
}

}  // namespace

// The box shown when a registry key cannot be made speaks the program's language: the texts of
// the numbers are the system's own, looked up in the translation table.
TEST(ConfigStoresRegistry, ErrorTextsSpeakTheProgramsLanguage) {
  // No table is loaded yet, so these are the built-in texts. 4242 stands for a number without a
  // text of its own.
  for (uint32_t code : std::initializer_list<uint32_t>{ZREG_E_NOT_FOUND, ZREG_E_ACCESS, ZREG_E_HANDLE,
                                                      ZREG_E_INVALID_PARAM, ZREG_E_IO, 4242u}) {
    const TCString text = regErrorText(code);
    bool latin = false;
    // Setting bit 0x20 folds capital Latin letters to small ones. The bytes of Cyrillic letters
    // have the high bit set and stay outside a to z.
    for (const char* p = text.c_str(); *p != '\0'; ++p) latin = latin || ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z');
    EXPECT_FALSE(latin) << text.c_str();
  }
  // A tab parts the source text from its translation. The language line is not counted, so two
  // pairs load. "Ошибка %u." is looked up with its placeholder, and the number is put in
  // afterwards.
  const char table[] =
      "@language 2 Uk\nОтказано в доступе.\tВідмовлено в доступі.\nОшибка %u.\tПомилка %u.\n";
  ASSERT_EQ(loadTranslationsFromText(table, sizeof table - 1, 2), 2);
  EXPECT_STREQ("Відмовлено в доступі.", regErrorText(ZREG_E_ACCESS).c_str());
  EXPECT_STREQ("Помилка 4242.", regErrorText(4242).c_str());
  // The table is shared by the whole program, so it must not stay behind for later tests.
  clearTranslations();
}
