// The registration centre's configuration in "ZeXCA.ini" of a temporary data folder: defaults,
// the values written and read back (passwords encrypted), the read rules of single keys, the
// choice of the data folder, the derived service addresses and the working folders.
#include "caconfig/CAConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "RcTestDir.h"
#include "stores/ConfigStores.h"
#include "zelrtl2/files.h"
#include "zelrtl2/ini.h"
#include "zex/cfg_macro.h"
#include "zex/gost28147.h"
#include "zex/zelmar_engine.h"

namespace {

// Fixture whose tests share a temporary folder per test but also process-wide state: macros,
// environment variables, the local-config mode and the time-control record. A test that changes
// such state has to put it back, or a later test in the same process sees it. The tests expect the
// data folder at "public" inside the temporary folder, and at "allusers" once PUBLIC is unset.
class CAConfigTest : public ::testing::Test {
 protected:
  // Runs once for the suite, ahead of the tests that encrypt or decrypt settings.
  static void SetUpTestSuite() { ZeX_OSSLInit(); }
  void SetUp() override {
    // With the macro set, programFolder() gives this temporary folder and not the folder of the
    // test binary, so nothing is read from or copied out of the real program folder.
    registerCFGMacro("PROGRAMDIR", dir.path("program").c_str());
    checkDir(dir.path("program").c_str());
    // A value inherited from the caller's shell would end up in hsmAddress on load.
    unsetenv("PKCS11_PROXY_SOCKET");
    setLocalConfigMode(false);
  }
  // Repeats the reset of SetUp because a failed ASSERT can leave a test while local mode is still
  // on.
  void TearDown() override { setLocalConfigMode(false); }

  // The data folder's settings file with the lines of its "Config" section.
  std::string writeConfig(const std::string& lines) { return dir.write("public/ZeXCA.ini", "[Config]\n" + lines); }
  // Keys every complete file has, so that a read counts as good.
  static std::string counted() {
    // A case appends its own lines to these, all within the one "Config" section. Dropping
    // localDataDir, for instance, makes load() give false.
    return "LdapPort=389\nUserID=op\nUserEmail=op@example.ua\nlocalDataDir=/tmp/rc-data\ndbDir=/var/db\n";
  }
  // Reads the stored text straight from the file, past TZexCaConfig, so that encrypted values are
  // seen in their stored form. A missing key gives an empty string.
  std::string iniValue(const char* key) {
    char buf[512] = {};
    GetPrivateProfileString("Config", key, "", buf, sizeof buf, dir.path("public/ZeXCA.ini").c_str());
    return buf;
  }

  rctest::TempDir dir;
};

TEST_F(CAConfigTest, DefaultsOfANewObject) {
  TZexCaConfig c;
  EXPECT_EQ(c.flags, TZexCaConfig::kUseMail);
  EXPECT_STREQ(c.ldapAddress, "127.0.0.1");
  EXPECT_EQ(c.ldapPort, 389);
  EXPECT_STREQ(c.smtpHost, "127.0.0.1");
  EXPECT_EQ(c.smtpPort, 25);
  EXPECT_EQ(c.pop3Port, 110);
  EXPECT_EQ(c.mailTimeOut, 15);
  EXPECT_EQ(c.serverPort, 831);
  EXPECT_STREQ(c.modulePath, dir.path("program").c_str());
  // The default local data folder takes its last part from the running program's file name without
  // extension, so the expected path is built from the module name and not written out.
  const std::string stem = changeFileExt(getModuleFileName().c_str(), "").c_str();
  EXPECT_EQ(c.localDataFolder(), TCString(dir.path("allusers/Zelmar/" + stem)));
  EXPECT_EQ(c.settingsFileName(), TCString("ZeXCA.ini"));
  EXPECT_STREQ(caDataName(), "RCAData");
  // The size covers the object without its virtual table pointer, hence the subtraction. Both
  // sides move together when a field is added.
  EXPECT_EQ(c.settingsSize(), static_cast<int>(sizeof(TZexCaConfig) - sizeof(void*)));
  EXPECT_EQ(c.inputMasks(), TCString("*.p7m,*.crl,*.ok?"));
  EXPECT_EQ(c.crlMasks(), TCString("*.crl,*.iz3,*.iz1"));
  EXPECT_TRUE(c.hasServer());
  EXPECT_FALSE(c.isUsable()) << "flags 0x40001 are not set";
  TZexCaConfig named("OtherData");
  EXPECT_STREQ(caDataName(), "OtherData");
}

// Everything saved reads back; secrets are stored encrypted and a 32-character secret comes
// back with 31 characters.
TEST_F(CAConfigTest, SaveAndLoadRoundTrip) {
  TZexCaConfig c;
  // Proves that the values read back further down come from this save and not from an earlier
  // file.
  ASSERT_FALSE(c.fileExists());
  cfgSetText(c.ldapAddress, sizeof c.ldapAddress, "ldap.example.ua");
  c.ldapPort = 636;
  cfgSetText(c.ldapLogin, sizeof c.ldapLogin, "cn=admin");
  // The text has 32 characters but ldapPassword has 32 bytes including the closing zero, so
  // cfgSetText already cuts it to 31 before anything is saved. The check after loading therefore
  // compares with the first 31 characters.
  const std::string secret32 = "0123456789abcdefghijklmnopqrstuv";
  cfgSetText(c.ldapPassword, sizeof c.ldapPassword, secret32.c_str());
  // Eleven Cyrillic letters of two bytes each and one space make 23 bytes, which fits the 32 bytes
  // that are encrypted.
  cfgSetText(c.mailPassword, sizeof c.mailPassword, "пароль пошти");
  cfgSetText(c.db.password, sizeof c.db.password, "db-secret");
  cfgSetText(c.db.serverAddress, sizeof c.db.serverAddress, "db.example.ua");
  cfgSetText(c.db.dbDir, sizeof c.db.dbDir, "/var/lib/zelmar/db");
  cfgSetText(c.db.user, sizeof c.db.user, "registrar");
  cfgSetText(c.localDataDir, sizeof c.localDataDir, dir.path("data").c_str());
  cfgSetText(c.mailUser, sizeof c.mailUser, "operator");
  cfgSetText(c.userEmail, sizeof c.userEmail, "operator@example.ua");
  cfgSetText(c.cmpServiceAddress, sizeof c.cmpServiceAddress, "https://ca.example.ua/api");
  c.httpTimeout = 30;
  c.scanPeriod = 7;
  c.maxRecsLoadCount = 5000;
  c.msgPerSeance = 42;
  // The switch lives in the shared record and not in the object; save() turns it into the flag bit
  // kTimeControlOff, which the check of the stored "flags" expects.
  getSNTPSettings().off = 1;
  cfgSetText(getSNTPSettings().server, 85, "ntp.example.ua");
  rctest::LogCatcher log;
  ASSERT_TRUE(c.save());
  EXPECT_TRUE(log.has(0x4090000Eu, "ZeXCA.ini"));
  // Saving also publishes settings to the rest of the process, as macros and global values, so a
  // changed address or timeout is visible there without another load.
  EXPECT_EQ(getCFGMacroValue("CONFIG"), TCString(dir.path("public/ZeXCA.ini")));
  EXPECT_EQ(getCFGMacroValue("jCMP_URI"), TCString("https://ca.example.ua/api"));
  EXPECT_EQ(getGlobalIntValue("HTTP_TIMEOUT"), 30u);

  // Secrets: 33 bytes in the checksummed hexadecimal form, never the text itself.
  const std::string stored = iniValue("caIniData1");
  // Two hexadecimal digits for each of the 33 bytes give 66, and two more for the checksum give
  // 68.
  EXPECT_EQ(stored.size(), 2u * 33 + 2);
  // Digits 64 and 65 are byte 32, the closing zero. Encryption covers bytes 0 to 31 only, so this
  // byte is stored as it is.
  EXPECT_EQ(stored.substr(64, 2), "00");
  const std::string raw = dir.read("public/ZeXCA.ini");
  for (const char* s : {"0123456789abcdef", "db-secret", "пароль"}) EXPECT_EQ(raw.find(s), std::string::npos) << s;
  // The flags are stored as decimal text: 0x800000 + 0x80 is 8388608 + 128, so "8388736".
  EXPECT_EQ(iniValue("flags"), std::to_string(TZexCaConfig::kUseMail | TZexCaConfig::kTimeControlOff));

  // Without this reset the record would still hold the values set before saving, and the
  // time-control checks below would pass even if load() restored nothing.
  setSNTPDefaults(getSNTPSettings());
  TZexCaConfig back;
  ASSERT_TRUE(back.load());
  EXPECT_STREQ(back.ldapAddress, "ldap.example.ua");
  EXPECT_EQ(back.ldapPort, 636);
  EXPECT_EQ(std::string(back.ldapPassword), secret32.substr(0, 31));
  EXPECT_STREQ(back.mailPassword, "пароль пошти");
  EXPECT_STREQ(back.db.password, "db-secret");
  EXPECT_STREQ(back.db.dbDir, "/var/lib/zelmar/db");
  EXPECT_EQ(back.scanPeriod, 7);
  EXPECT_EQ(back.maxRecsLoadCount, 5000);
  EXPECT_EQ(back.msgPerSeance, 42);
  EXPECT_EQ(back.httpTimeout, 30);
  EXPECT_EQ(getSNTPSettings().off, 1);
  EXPECT_STREQ(getSNTPSettings().server, "ntp.example.ua");
  // Loading publishes the local data folder as the macro DATA.
  EXPECT_EQ(getCFGMacroValue("DATA"), TCString(dir.path("data")));
  EXPECT_TRUE(log.has(0, "Настройки программы успешно загружены"));
}

// Each case rewrites the file with the counted keys plus its own lines and loads it into a new
// object, so the cases don't depend on each other. Values too small to be useful are replaced
// (scan period 3 gives 5, client check 1 gives 0), while 0 is kept. 65537 is 0x10001, whose low 16
// bits are 1.
TEST_F(CAConfigTest, ReadRulesOfSingleKeys) {
  struct Case {
    const char* what;
    std::string lines;
    void (*check)(const TZexCaConfig& c);
  } cases[] = {
      {"scan period 3 becomes 5", "ScanPeriod=3\n", [](const TZexCaConfig& c) { EXPECT_EQ(c.scanPeriod, 5); }},
      {"scan period 0 stays", "ScanPeriod=0\n", [](const TZexCaConfig& c) { EXPECT_EQ(c.scanPeriod, 0); }},
      {"client check 1 becomes 0", "ClientCheckTimeout=1\n",
       [](const TZexCaConfig& c) { EXPECT_EQ(c.clientCheckTimeout, 0); }},
      {"client check 2 stays", "ClientCheckTimeout=2\n",
       [](const TZexCaConfig& c) { EXPECT_EQ(c.clientCheckTimeout, 2); }},
      {"missing keys take the table's defaults", "",
       [](const TZexCaConfig& c) {
         // The default for a missing key differs from the constructor's: 10 here, 15 in a new
         // object.
         EXPECT_EQ(c.mailTimeOut, 10);
         EXPECT_EQ(c.msgPerSeance, 100);
         EXPECT_EQ(c.maxRecsLoadCount, 200000);
         EXPECT_STREQ(c.db.user, "sysdba");
         EXPECT_EQ(c.httpTimeout, 1);
         EXPECT_TRUE(c.testConfigFlags(TZexCaConfig::kUseMail));
       }},
      {"queue address without useEMail: no mail, no e-mail address read", "rbMQAddress=amqp://mq\n",
       [](const TZexCaConfig& c) {
         // The file does hold UserEmail, yet the field stays empty, because a queue address
         // without useEMail turns mail off and the address is then not read. Without a queue
         // address, mail is on by default.
         EXPECT_FALSE(c.testConfigFlags(TZexCaConfig::kUseMail));
         EXPECT_STREQ(c.userEmail, "");
       }},
      {"useEMail 1 with a queue", "rbMQAddress=amqp://mq\nuseEMail=1\n",
       [](const TZexCaConfig& c) { EXPECT_STREQ(c.userEmail, "op@example.ua"); }},
      {"messages per session keep their low 16 bits", "msgPerseance=65537\n",
       [](const TZexCaConfig& c) { EXPECT_EQ(c.msgPerSeance, 1); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    writeConfig(counted() + k.lines);
    TZexCaConfig c;
    // Neither the constructor's 15 nor the read default 10, so finding 10 afterwards proves that
    // load() wrote the field.
    c.mailTimeOut = -1;
    EXPECT_TRUE(c.load());
    k.check(c);
  }
}

TEST_F(CAConfigTest, CountedKeysDecideTheResult) {
  rctest::LogCatcher log;
  TZexCaConfig c;
  EXPECT_FALSE(c.load()) << "no file";
  EXPECT_TRUE(log.has(0xC0800026u, "ZeXCA.ini"));

  writeConfig("LdapPort=389\nlocalDataDir=/tmp/x\ndbDir=/db\n");  // no mail user nor address
  EXPECT_FALSE(c.load());
  writeConfig("LdapPort=389\nlocalDataDir=/tmp/x\ndbDir=/db\nUserID=op\nuseEMail=0\n");  // no address needed
  EXPECT_TRUE(c.load());
  // 536870912 is 0x20000000, kMailOptional. With it the load succeeds although both UserID and
  // UserEmail are missing.
  writeConfig("LdapPort=389\nlocalDataDir=/tmp/x\ndbDir=/db\nflags=536870912\n");  // mail optional
  EXPECT_TRUE(c.load());
  writeConfig("LdapPort=389\nUserID=op\ndbDir=/db\n");  // no local data folder
  EXPECT_FALSE(c.load());
}

// A path is never cut to its field: one read from the file that does not fit is refused (the
// field keeps nothing of it, the load fails, the log says why); a data folder of any length
// is used whole.
TEST_F(CAConfigTest, PathsThatDoNotFitAreRefusedNotCut) {
  const std::string longPath = "/tmp/" + std::string(300, 'd');
  // 5 + 254 bytes are 259, the longest path that leaves room for the closing zero in a 260-byte
  // field.
  const std::string fits = "/tmp/" + std::string(254, 'd');  // 259 bytes
  struct Case {
    const char* key;
    char* (*field)(TZexCaConfig& c);
    // True when a refused path makes the whole load fail; for the other keys the refusal is logged
    // and load() still succeeds.
    bool counted;
  } const cases[] = {
      {"localDataDir", [](TZexCaConfig& c) { return c.localDataDir; }, true},
      {"dbDir", [](TZexCaConfig& c) { return c.db.dbDir; }, true},
      {"InputDir", [](TZexCaConfig& c) { return c.inputDir; }, false},
      {"LdapKeyFile", [](TZexCaConfig& c) { return c.ldapKeyFile; }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    // The complete file without the key's own line, which the case gives.
    std::string base = counted();
    const size_t at = base.find(std::string(k.key) + "=");
    // Erases from the key up to and including its line end, so the file has a single line for the
    // key and the result doesn't depend on which of two duplicates is read.
    if (at != std::string::npos) base.erase(at, base.find('\n', at) + 1 - at);
    writeConfig(base + k.key + "=" + fits + "\n");
    TZexCaConfig c;
    EXPECT_TRUE(c.load());
    EXPECT_EQ(std::string(k.field(c)), fits);
    writeConfig(base + k.key + "=" + longPath + "\n");
    rctest::LogCatcher log;
    TZexCaConfig d;
    // The value the constructor gave, taken before load() for the comparison below.
    const std::string before = k.field(d);
    EXPECT_EQ(d.load(), !k.counted);
    // The first 259 bytes are what a cut path would have left in the field.
    EXPECT_NE(std::string(k.field(d)), longPath.substr(0, 259));
    if (std::string(k.key) == "localDataDir") { EXPECT_EQ(std::string(k.field(d)), before) << "the default stays"; }
    EXPECT_TRUE(log.has(0xC0800026u, longPath.c_str()));
  }
  // The data folder holds any length.
  const std::string deep = dir.path("public/" + std::string(280, 'p'));
  checkDir(deep.c_str());
  // The folder name alone has 280 characters, more than a 260-byte field could hold. PUBLIC is
  // process-wide and is set back at the end of the test.
  setenv("PUBLIC", deep.c_str(), 1);
  TZexCaConfig c;
  initConfigLocation(c);
  EXPECT_STREQ(configDataFolder(), deep.c_str());
  EXPECT_EQ(c.fileName(), TCString((deep + "/ZeXCA.ini").c_str()));
  setenv("PUBLIC", dir.path("public").c_str(), 1);
}

TEST_F(CAConfigTest, HsmAddressFromTheEnvironment) {
  writeConfig(counted());
  setenv("PKCS11_PROXY_SOCKET", "tcp://127.0.0.1:2345", 1);
  TZexCaConfig c;
  ASSERT_TRUE(c.load());
  EXPECT_STREQ(c.hsmAddress, "tcp://127.0.0.1:2345");
  // The address is also published as the macro HSM_URI.
  EXPECT_EQ(getCFGMacroValue("HSM_URI"), TCString("tcp://127.0.0.1:2345"));
  unsetenv("PKCS11_PROXY_SOCKET");
}

// With "-lxcfg" the program folder holds the file; otherwise a file shipped there is copied
// into the data folder once.
TEST_F(CAConfigTest, DataFolderChoiceAndFirstCopy) {
  // The file exists only in the program folder at first, and the value "shipped" marks where a
  // loaded setting came from.
  dir.write("program/ZeXCA.ini", "[Config]\n" + counted() + "LdapAddress=shipped\n");
  TZexCaConfig c;
  setLocalConfigMode(true);
  ASSERT_TRUE(c.load());
  EXPECT_STREQ(configDataFolder(), dir.path("program").c_str());
  EXPECT_STREQ(c.ldapAddress, "shipped");
  // Local mode reads the file in place and copies nothing to the data folder.
  EXPECT_FALSE(fileExists(dir.path("public/ZeXCA.ini").c_str()));

  setLocalConfigMode(false);
  // fileExists() does more than look: it chooses the data folder anew after the mode change and
  // makes the first copy. The two checks after it rely on that.
  EXPECT_TRUE(c.fileExists());
  EXPECT_STREQ(configDataFolder(), dir.path("public").c_str());
  ASSERT_TRUE(fileExists(dir.path("public/ZeXCA.ini").c_str()));
  // Gives the copy a different value, so that a second copying would show up as "shipped" after
  // the next load.
  writeConfig(counted() + "LdapAddress=local\n");
  EXPECT_TRUE(c.fileExists());
  ASSERT_TRUE(c.load());
  EXPECT_STREQ(c.ldapAddress, "local") << "the copy is made once";

  unsetenv("PUBLIC");
  initConfigLocation(c);
  EXPECT_STREQ(configDataFolder(), dir.path("allusers").c_str());
}

// A slash is put between the address and the path only where the address doesn't already end in
// one, and an empty address gives an empty result, not a bare path.
TEST_F(CAConfigTest, ServiceAddresses) {
  const struct {
    const char* address;
    const char* jcmp;
    const char* update;
  } cases[] = {
      {"https://ca.example.ua/api", "https://ca.example.ua/api/JCMP", "https://ca.example.ua/api/update/updates.sxml"},
      {"https://ca.example.ua/", "https://ca.example.ua/JCMP", "https://ca.example.ua/update/updates.sxml"},
      {"", "", ""},
  };
  TZexCaConfig c;
  for (const auto& k : cases) {
    cfgSetText(c.cmpServiceAddress, sizeof c.cmpServiceAddress, k.address);
    EXPECT_EQ(getJCMPServiceURL(c), TCString(k.jcmp));
    EXPECT_EQ(getUpdateRegistryURL(c), TCString(k.update));
  }
  // The base class has no address of its own, so the result is empty here too.
  TZeXCABaseConfig base;
  EXPECT_EQ(getJCMPServiceURL(base), TCString());
  EXPECT_EQ(getViewerConfig(), nullptr);
  setViewerConfig(&base);
  EXPECT_EQ(getViewerConfig(), &base);
  // The published pointer refers to a local object, so it has to be cleared before that object
  // goes out of scope.
  setViewerConfig(nullptr);
}

TEST_F(CAConfigTest, WorkingFolders) {
  TZexCaConfig c;
  cfgSetText(c.localDataDir, sizeof c.localDataDir, dir.path("rc").c_str());
  // Together with the argument true below, this asks for the optional folders as well: "crlArch"
  // and "CAKeys".
  c.setConfigFlags(TZexCaConfig::kKeepCrlArchive, true);
  ASSERT_TRUE(c.makeFolders(true));
  for (const char* f : {"rc/Logs", "rc/Temp/mailIn/mailBox", "rc/Temp/mailOut/mailBox", "rc/bad", "rc/CAKeys", "rc/crlArch"})
    EXPECT_TRUE(dirExists(dir.path(f).c_str())) << f;
  // A plain file occupies the path, so no folder can be made at or below it and makeFolders() has
  // to report failure.
  dir.write("blocked", "a file where a folder should be");
  cfgSetText(c.localDataDir, sizeof c.localDataDir, dir.path("blocked").c_str());
  EXPECT_FALSE(c.makeFolders(false));
}

TEST_F(CAConfigTest, SecretsAreGost28147EcbOfThePaddedText) {
  uint8_t buffer[33] = {};
  std::memcpy(buffer, "secret", 6);
  encryptSetting("ignored", buffer, 1);
  // The text is 6 bytes and the other 26 are zero. The padding is part of what is encrypted, so
  // the expected buffer must be zeroed in the same way: 32 bytes, or four cipher blocks of 8.
  uint8_t expected[32] = {};
  std::memcpy(expected, "secret", 6);
  // The null key selects the core's default key, and a result of 0 means success.
  ASSERT_EQ(Gost28147ecb(1, expected, 32, nullptr, getDefSBlock1()), 0u);
  EXPECT_EQ(std::memcmp(buffer, expected, 32), 0);
  EXPECT_EQ(buffer[32], 0);
  // A different login, here null, still decrypts the text, which shows that it has no influence on
  // the result.
  encryptSetting(nullptr, buffer, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "secret");
}

TEST(CfgText, CutsAtAWholeCharacter) {
  char field[6];
  // Five bytes are free beside the closing zero. Two letters take four, and the fifth could hold
  // only half of the third letter, so that letter is dropped whole.
  cfgSetText(field, sizeof field, "абв");  // 6 bytes: only two letters fit with the zero
  EXPECT_STREQ(field, "аб");
  // Null counts as empty text and clears what the field held.
  cfgSetText(field, sizeof field, nullptr);
  EXPECT_STREQ(field, "");
}

}  // namespace
