// Start-up of the API library for outside programs: the known profiles and
// their identifiers, the default profile, the ini settings, repeated calls.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "zelrtl2/log.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509API.h"
#include "zex/ZeX509AttrGetters.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXP12Bag.h"
#include "zex/ZeXReqParamMaker.h"
#include "zex/profiles.h"
#include "zex/xml_parser.h"

// The second spelling every exported name has.
extern "C" {
ZEXAPISTATUS _ZeX_Initalize(void);
ZEXAPISTATUS _ZeX_Deinitalize(void);
const char* _ZeX_GetProfileName(int32_t profileId);
}

namespace {

class IniFile {
 public:
  explicit IniFile(const std::string& text) {
    path_ = ::testing::TempDir() + "zexapi_" + std::to_string(getpid()) + ".ini";
    std::ofstream(path_) << text;
    setenv("ZEX_API_INI_FILE", path_.c_str(), 1);
  }
  ~IniFile() {
    std::remove(path_.c_str());
    unsetenv("ZEX_API_INI_FILE");
  }

 private:
  std::string path_;
};

class ApiStartup : public ::testing::Test {
 protected:
  void TearDown() override {
    csSetDbgOutMask(0);
    enableDebugLog("");
    setMDMapMode(dmmGost34311);
    setP12MaxIterations(0);
  }
};

TEST(KnownProfiles, TableRowsAndNames) {
  const TZeXKnownProfile* last = getKnownProfileInfo(22);
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->name, "pf_RRAdmin");
  EXPECT_EQ(last->id, 113);
  EXPECT_EQ(getKnownProfileInfo(23), nullptr);
  EXPECT_EQ(getKnownProfileInfo(-1), nullptr);
  EXPECT_STREQ(getKnownProfileInfo(20)->name, "pf_OPR id");
  struct Case {
    int id;
    const char* name;
  } cases[] = {{0, "По-умолчанию"}, {2, "Неизвестный профиль"}, {111, "Оператор регистрации"},
               {1, "Центр сертификации"}, {4, "Печать оpганизации"}, {-5, "Неизвестный профиль"}};
  for (const Case& c : cases) EXPECT_STREQ(ZeX_GetProfileName(c.id), c.name) << c.id;
  // Both exported spellings are the same function.
  EXPECT_STREQ(_ZeX_GetProfileName(111), ZeX_GetProfileName(111));
}

// The attribute getters are in place from load on: the object base's services
// answers without any start call.
TEST(KnownProfiles, AttributeGettersWiredAtLoad) {
  const ZeXAttrServices* inPlace = zexSetAttrServices(nullptr);
  zexSetAttrServices(inPlace);
  ASSERT_NE(inPlace, nullptr);
  ASSERT_NE(findXGetter("x509serialNumber"), nullptr);
}

TEST_F(ApiStartup, InitRegistersProfilesOnceAndDefaultProfile) {
  IniFile ini("");
  ASSERT_EQ(getDefPFList()->count(), 0);
  EXPECT_EQ(ZeX_Initalize(), ZEX_OK);
  const int nid = OBJ_txt2nid("1.3.6.1.4.1.99845.2.1.12.113");
  ASSERT_NE(nid, NID_undef);
  EXPECT_STREQ(OBJ_nid2sn(nid), "pf_RRAdmin");
  EXPECT_STREQ(OBJ_nid2ln(nid), "Удаленный администратор регистрации");

  TCXProfileDescriptor* def = getXProfileInt(0);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->caption.str(), "По-умолчанию");
  EXPECT_EQ(def->lifeDays, 365);
  EXPECT_EQ(def->templateName.str(), "default_e");
  EXPECT_NE(def->subject.findByName("postalAddress", false), nullptr);
  EXPECT_NE(def->subject.findByName("email", false), nullptr);
  EXPECT_NE(def->editedExts.findByPath(TCString("subjectAltName\\IP")), nullptr);
  EXPECT_NE(def->editedExts.findByPath(TCString("subjectDirectoryAttributes\\telephoneNumber")), nullptr);
  EXPECT_NE(def->presetExts.findByName("keyUsage", false), nullptr);
  // The print footer, its markup turned into tags.
  EXPECT_NE(def->footer.str().find("   Владелец:"), std::string::npos) << def->footer.str();
  EXPECT_NE(def->footer.str().find("<table width=\"100%\">"), std::string::npos);
  EXPECT_EQ(requestParamNames().count(), 35);

  // A second call registers nothing twice and keeps the profiles it finds.
  const int profiles = getDefPFList()->count();
  EXPECT_EQ(ZeX_Initalize(), ZEX_OK);
  EXPECT_EQ(getDefPFList()->count(), profiles);
  EXPECT_EQ(getXProfileInt(0), def);
  EXPECT_EQ(requestParamNames().count(), 35);
  EXPECT_EQ(ZeX_Deinitalize(), ZEX_OK);
  EXPECT_EQ(_ZeX_Initalize(), ZEX_OK);
}

// Profiles read from a profiles file stand beside the default one, and a
// later start call leaves them as they are.
TEST_F(ApiStartup, ProfilesFileAfterStart) {
  IniFile ini("");
  ASSERT_EQ(ZeX_Initalize(), ZEX_OK);
  TCXMLNodeParser parser(false);
  ASSERT_EQ(parser.doParse("<profiles><pf_user capt=\"Користувач\" id=\"3\" subj=\"CN,O,C=UA\">"
                           "<presetExts/><editedExts/></pf_user></profiles>"),
            ZEX_OK);
  ASSERT_EQ(registerXProfiles(parser.rootPtr()), 1);
  ASSERT_EQ(ZeX_Initalize(), ZEX_OK);
  ASSERT_NE(getXProfileInt(3), nullptr);
  EXPECT_EQ(getXProfileInt(3)->caption.str(), "Користувач");
  EXPECT_NE(getXProfileInt(0), nullptr);
}

TEST_F(ApiStartup, IniSettingsTable) {
  struct Case {
    const char* ini;
    uint32_t mask;
    const char* login;
    const char* password;
    bool singleToken;
    TCDSTU4145DigestMapMode md;
  } cases[] = {
      // Without a dbPassword key the password is the build's default; an empty key is empty.
      {"dbgFlags=8000\n", 0x8000, "sysdba", ZEX_DEFAULT_DB_PASSWORD, false, dmmGost34311},
      {"dbgFlags=0x10\ndbLogin=operator\ndbPassword=s3cret\n", 16, "operator", "s3cret", false, dmmGost34311},
      {"dbgFlags=zz\nuseSingleToken=Yes\ndbPassword=\n", 0, "sysdba", "", true, dmmGost34311},
      // "no" leaves the flag as the call before set it.
      {"useSingleToken=no\nalwaysDSTU7564=1\n", 0, "sysdba", ZEX_DEFAULT_DB_PASSWORD, true, dmmDstu7564},
      {"alwaysDSTU7564=no\n[other]\ndbLogin=elsewhere\ndbPassword=x\n", 0, "sysdba", ZEX_DEFAULT_DB_PASSWORD, true,
       dmmGost34311},
      {"dbgFlags=1f0g\nalwaysDSTU7564=True\n", 0x1f0, "sysdba", ZEX_DEFAULT_DB_PASSWORD, true, dmmDstu7564},
  };
  ASSERT_STRNE(ZEX_DEFAULT_DB_PASSWORD, "") << "the build gives a default password";
  for (const Case& c : cases) {
    setMDMapMode(dmmGost34311);
    IniFile ini(c.ini);
    ZeX_Initalize();
    const TZeXApiSettings& s = apiSettings();
    EXPECT_EQ(s.debugMask, c.mask) << c.ini;
    EXPECT_EQ(csGetDbgOutMask(), c.mask) << c.ini;
    EXPECT_STREQ(zexDefDbLogin(), c.login) << c.ini;
    EXPECT_STREQ(zexDefDbPassword(), c.password) << c.ini;
    EXPECT_EQ(s.singleToken, c.singleToken) << c.ini;
    EXPECT_EQ(getMDMapMode(), c.md) << c.ini;
  }
}

// The bound on a container file's key derivations: a positive number that
// fits 32 bits is taken, anything else (or no key) gives the default.
TEST_F(ApiStartup, ContainerIterationBoundFromIni) {
  const struct {
    const char* ini;
    uint32_t bound;
  } cases[] = {
      {"maxP12Iterations=5000000\n", 5000000},
      {"maxP12Iterations=2048\n", 2048},
      {"dbgFlags=0\n", ZEX_P12_MAX_ITERATIONS},
      {"maxP12Iterations=0\n", ZEX_P12_MAX_ITERATIONS},
      {"maxP12Iterations=-5\n", ZEX_P12_MAX_ITERATIONS},
      {"maxP12Iterations=12ab\n", ZEX_P12_MAX_ITERATIONS},
      {"maxP12Iterations=4294967296\n", ZEX_P12_MAX_ITERATIONS},
  };
  for (const auto& c : cases) {
    setP12MaxIterations(77);
    IniFile ini(c.ini);
    ZeX_Initalize();
    EXPECT_EQ(getP12MaxIterations(), c.bound) << c.ini;
  }
}

// Without an ini file the debug settings and the single-token flag go back to
// nothing; the login and password stay as an earlier call left them.
TEST_F(ApiStartup, MissingIniClearsDebugOnly) {
  {
    IniFile ini("dbgFlags=20\ndbLogin=op\nuseSingleToken=1\n");
    ZeX_Initalize();
    ASSERT_EQ(apiSettings().debugMask, 0x20u);
    ASSERT_TRUE(apiSettings().singleToken);
  }
  setenv("ZEX_API_INI_FILE", "/nonexistent/ZeX509API.ini", 1);
  ZeX_Initalize();
  unsetenv("ZEX_API_INI_FILE");
  EXPECT_EQ(apiSettings().debugMask, 0u);
  EXPECT_FALSE(apiSettings().singleToken);
  EXPECT_STREQ(apiSettings().debugFolder, "");
  EXPECT_STREQ(zexDefDbLogin(), "op");
}

// The debug folder reaches the runtime's debug log.
TEST_F(ApiStartup, DebugFolderGoesToTheRuntime) {
  const std::string dir = ::testing::TempDir() + "zexapi_dbg_" + std::to_string(getpid());
  IniFile ini("dbgFlags=200\ndbgDir=" + dir + "\n");
  ZeX_Initalize();
  EXPECT_STREQ(apiSettings().debugFolder, dir.c_str());
  EXPECT_EQ(getDebugLogFileName().str().rfind(dir, 0), 0u) << getDebugLogFileName().str();
  enableDebugLog("");
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Closing the database support without a bound plug-in is harmless, and the
// library stays usable.
TEST(ApiDeinit, ClosesDatabaseSupport) {
  EXPECT_EQ(ZeX_Deinitalize(), ZEX_OK);
  EXPECT_EQ(_ZeX_Deinitalize(), ZEX_OK);
  EXPECT_STREQ(ZeX_GetProfileName(111), "Оператор регистрации");
}

TEST(ApiOid, RegisterOID) {
  const int nid = ZeX_RegisterOID("1.3.6.1.4.1.99845.77.1", "zexTestOid", "Test object");
  ASSERT_NE(nid, NID_undef);
  EXPECT_EQ(ZeX_RegisterOID("1.3.6.1.4.1.99845.77.1", "other", "other"), nid);
  EXPECT_EQ(ZeX_RegisterOID("not an oid", "bad", "bad"), NID_undef);
  EXPECT_EQ(ZeX_RegisterOID(nullptr, nullptr, nullptr), NID_undef);
}

}  // namespace
