// The system descriptor's start sequence over small descriptors in a temporary folder:
// objects file, integrity of "zpkix", profiles (base, derived, orphan), defaults, flag
// descriptors and printable keys, and the choice of the descriptor's file by macros.
#include "sysdesc/SystemDescriptor.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <string>

#include "RcTestDir.h"
#include "zelrtl2/files.h"
#include "zelrtl2/password.h"
#include "zex/cfg_macro.h"
#include "zex/fbox.h"
#include "zex/objects.h"
#include "zex/p12Template.h"
#include "zex/profiles.h"
#include "zex/x509_ext_entries.h"
#include "zex/zelmar_engine.h"

namespace {

// This code and the next have both top bits set, the pattern that the shipped-descriptor test
// looks for when it scans the log for errors.
constexpr uint32_t kIntegrityBroken = 0xC0900003u;
constexpr uint32_t kSectionMissing = 0xC0900002u;

// The parts of a descriptor; the integrity value is worked out over "zpkix" by the fixture.
struct Descriptor {
  // The only part the hash covers. IntegrityOfZpkixIsChecked searches for the text ver="3" in it,
  // so the two must change together.
  std::string zpkix = R"(<zpkix ver="3"><policy oid="1.2.804.2.1.1.1.2.1"/></zpkix>)";
  std::string system = R"(<system usedefpass="yes"/>)";
  // Four cases of inheritance: a base profile, one derived without flags, one derived with a flag
  // of its own, and one whose base does not exist.
  std::string profiles = R"(<profiles>
      <pf_user capt="Користувач" id="21" subj="CN,O" flags="513"><presetExts/><editedExts/></pf_user>
      <pf_admin basedOn="pf_user" capt="Адміністратор" id="22"/>
      <pf_ca basedOn="pf_user" capt="Оператор" id="23"><profileFlags pfCALocal="yes"/></pf_ca>
      <pf_orphan basedOn="pf_nowhere" capt="Сирота" id="24"/>
    </profiles>)";
  std::string defs = R"(<defs><defCertLifeDays val="400"/></defs>)";
  std::string flags = R"(<sysConsts><flagDescriptors><rcTestFlags>
      <first val="1" capt="Перший"/><second val="2" capt="Другий"/>
    </rcTestFlags></flagDescriptors></sysConsts>)";
  // The second name matches no profile, so only pf_user can end up in the new-key list. The flag
  // cpytkn is left out on purpose: the tests read it to see the caller's default come back.
  std::string app = R"(<app><newKeys val="pf_user, pf_nowhere"/><flags startupCheckCtx="yes"/></app>)";
  std::string jcmp = R"(<jcmpURL val="svc/jcmp"/>)";

  // A part set to an empty string simply drops out of the text, which is how
  // MissingPartsOfTheDescriptor removes whole sections.
  std::string body() const {
    return "<ZeX509>" + zpkix + "<core>" + system + profiles + defs + flags + jcmp + "</core>" + app + "</ZeX509>";
  }
};

// Profiles live in a process-wide list, so the fixture empties it before and after each test.
// Otherwise a findProfile could succeed on what an earlier test loaded.
class SystemDescriptorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
  void SetUp() override { doneXProfiles(); }
  void TearDown() override { doneXProfiles(); }

  // Writes the descriptor with the integrity value of its "zpkix" subtree (or a given one).
  std::string writeDescriptor(const Descriptor& d, const std::string& name = "cfg/ZeX509.xcfg") {
    // Written twice under one name: first without a header, so that the hash can be worked out
    // over the parsed subtree, then again with the hash in front. Both passes use the same body,
    // so the value stays right for the final file.
    const std::string plain = dir.write(name, d.body());
    TCXMLNodeParser p(false);
    EXPECT_EQ(p.load(plain.c_str()), 0u);
    const TCString hash = calcXMLNodeHeshStr(p.nodes()->findNode("zpkix"));
    // The hash sits in a processing instruction outside "zpkix", so adding it does not change the
    // subtree it was worked out over.
    return dir.write(name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xcfgFileInfo date=\"\" description=\"\" hash=\"" +
                               std::string(hash.c_str()) + "\"?>\n" + d.body());
  }

  // Each test gets a fresh fixture object and with it a folder of its own, so an objects or print
  // file written by one test is not beside the descriptor of the next.
  rctest::TempDir dir;
};

TEST_F(SystemDescriptorTest, LoadsProfilesDefaultsAndFlagDescriptors) {
  const std::string file = writeDescriptor(Descriptor());
  rctest::LogCatcher log;
  ASSERT_TRUE(loadSystemConfig(file.c_str(), 1));
  EXPECT_TRUE(log.has(0, "Целостность описателя системы проверена успешно"));

  TCXProfileDescriptor* user = getDefPFList()->findProfile("pf_user");
  TCXProfileDescriptor* admin = getDefPFList()->findProfile("pf_admin");
  TCXProfileDescriptor* ca = getDefPFList()->findProfile("pf_ca");
  ASSERT_TRUE(user != nullptr && admin != nullptr && ca != nullptr);
  // A derived profile whose changes leave its flag word 0 takes the base's flags; one that
  // names flags of its own keeps only those.
  EXPECT_EQ(admin->flags, user->flags);
  // The descriptor names the base as "pf_user", while the profile keeps the base's number, here
  // 21.
  EXPECT_EQ(admin->basedOnID, 21);
  EXPECT_EQ(admin->caption, TCString("Адміністратор"));
  EXPECT_TRUE(ca->checkFlags(pfCALocal));
  EXPECT_NE(ca->flags, user->flags);
  // An orphan is left out and logged, yet the load as a whole still succeeds. Both the missing
  // base and the orphan's own name must appear in the log.
  EXPECT_EQ(getDefPFList()->findProfile("pf_orphan"), nullptr);
  EXPECT_TRUE(log.has(kSectionMissing, "pf_nowhere"));
  EXPECT_TRUE(log.has(kSectionMissing, "pf_orphan"));
  EXPECT_NE(getDefPFList()->defaultProfile(), nullptr) << "the built-in default profile is always there";

  // The 400 days of defCertLifeDays win over the 999 passed in.
  EXPECT_EQ(pfGetCertLifeDays(999, false), 400);
  ASSERT_EQ(newKeysItemList()->count(), 1);
  EXPECT_EQ(newKeysItemList()->at(0), user);
  // The names are looked up in rcTestFlags and their values combined: first is 1 and second is 2,
  // which gives 3.
  EXPECT_EQ(fbFlagsByText("rcTestFlags", "first,second", true), 3);

  // A path goes through the elements below the root and ends in a dot and the attribute's name. It
  // works with a leading backslash, as here, and without one, as in the app paths below.
  EXPECT_EQ(getSystemConfigString("\\core\\jcmpURL.val", "JCMP"), TCString("svc/jcmp"));
  EXPECT_EQ(getSystemConfigString("\\core\\updateURL.val", "update/updates.sxml"), TCString("update/updates.sxml"));
  EXPECT_TRUE(getSystemConfigBool("app\\flags.startupCheckCtx", false));
  EXPECT_FALSE(getSystemConfigBool("app\\flags.cpytkn", false));
}

TEST_F(SystemDescriptorTest, ValuesBeforeAnyLoadAreTheDefaults) {
  // The default here is true, the opposite of what the previous test passes for the same path, so
  // the answer can only be the caller's own value.
  EXPECT_TRUE(getSystemConfigBool("app\\flags.cpytkn", true));
  EXPECT_EQ(getSystemConfigString("\\core\\jcmpURL.val", "JCMP"), TCString("JCMP"));
}

// An edited "zpkix" fails the check; without the check flag, or with the switch off, the
// same file loads.
TEST_F(SystemDescriptorTest, IntegrityOfZpkixIsChecked) {
  Descriptor d;
  std::string file = writeDescriptor(d);
  std::string text = dir.read("cfg/ZeX509.xcfg");
  // Seven characters are replaced by seven, inside "zpkix" only. The header keeps the hash of the
  // old text, so the two no longer agree.
  text.replace(text.find("ver=\"3\""), 7, "ver=\"4\"");
  file = dir.write("cfg/ZeX509.xcfg", text);
  {
    // Each load has its own catcher in its own scope, since the second load expects no integrity
    // error and the first has just logged one.
    rctest::LogCatcher log;
    EXPECT_FALSE(loadSystemConfig(file.c_str(), 1));
    EXPECT_TRUE(log.has(kIntegrityBroken, "Нарушена целостность описателя системы!"));
    // The integrity check comes before the profiles in the start sequence, so a failed check
    // leaves none registered.
    EXPECT_EQ(getDefPFList()->findProfile("pf_user"), nullptr);
  }
  {
    rctest::LogCatcher log;
    EXPECT_TRUE(loadSystemConfig(file.c_str(), 0));
    EXPECT_FALSE(log.has(kIntegrityBroken));
  }
  // Emptied again because the load above registered pf_user; the profile found below must come
  // from the load with the switch off.
  doneXProfiles();
  setSystemConfigCheck(false);
  EXPECT_TRUE(loadSystemConfig(file.c_str(), 1));
  EXPECT_NE(getDefPFList()->findProfile("pf_user"), nullptr);
  // The switch is process-wide and has to be put back for later tests. The checks before it are
  // EXPECT and not ASSERT, so this line is reached even when they fail.
  setSystemConfigCheck(true);
}

TEST_F(SystemDescriptorTest, MissingPartsOfTheDescriptor) {
  rctest::LogCatcher log;
  EXPECT_FALSE(loadSystemConfig(dir.path("cfg/none.xcfg").c_str(), 1)) << "no file";

  Descriptor noProfiles;
  noProfiles.profiles.clear();
  EXPECT_FALSE(loadSystemConfig(writeDescriptor(noProfiles).c_str(), 1));
  EXPECT_TRUE(log.has(kSectionMissing, "core\\profiles"));

  // Without flag descriptors the sequence goes on and succeeds.
  Descriptor noFlags;
  noFlags.flags.clear();
  EXPECT_TRUE(loadSystemConfig(writeDescriptor(noFlags).c_str(), 1));
  EXPECT_TRUE(log.has(kSectionMissing, "sysConsts\\flagDescriptors"));
}

TEST_F(SystemDescriptorTest, UsedefpassOffSetsPasswordRules) {
  // Starts from limits other than 8 and 32, so that the values read below can only have been set
  // by the load.
  setPassMinMax(1, 0);
  Descriptor d;
  d.system = R"(<system usedefpass="no"/>)";
  ASSERT_TRUE(loadSystemConfig(writeDescriptor(d).c_str(), 1));
  int minLength = 0, maxLength = 0;
  // Filled beforehand so that the isEmpty check shows the call really overwrote it.
  TCString test("x");
  getPassMinMax(&minLength, &maxLength, &test);
  EXPECT_EQ(minLength, 8);
  EXPECT_EQ(maxLength, 32);
  EXPECT_TRUE(test.isEmpty());
}

// The objects file beside the descriptor registers its complete elements before the
// descriptor is read; a broken objects file changes nothing.
TEST_F(SystemDescriptorTest, ObjectsFileBesideTheDescriptor) {
  // The first element is complete, the second has no long name, and the third gives an
  // extended-key-usage value in place of a value type. That value is read as hexadecimal: "1A"
  // becomes 0x1A, which is 26.
  dir.write("cfg/ZeX509_objects.xcfg", R"(<objects>
      <rcTestObjA ln="Тестовий об'єкт А" oid="1.3.6.1.4.1.99845.77.1" valtype="str"/>
      <rcTestObjB oid="1.3.6.1.4.1.99845.77.2"/>
      <rcTestObjC ln="Тестовий об'єкт В" oid="1.3.6.1.4.1.99845.77.3" ekuValue="1A"/>
    </objects>)");
  ASSERT_TRUE(loadSystemConfig(writeDescriptor(Descriptor()).c_str(), 1));
  EXPECT_NE(OBJ_sn2nid("rcTestObjA"), NID_undef);
  EXPECT_EQ(OBJ_sn2nid("rcTestObjB"), NID_undef) << "no long name: not registered";
  ASSERT_NE(OID_descrBySN("rcTestObjC"), nullptr);
  EXPECT_EQ(OID_descrBySN("rcTestObjC")->flags, 0x1Au);

  // The markup breaks off inside a tag, so the objects file cannot be parsed, and the descriptor
  // must still load.
  dir.write("cfg/ZeX509_objects.xcfg", "<objects><broken");
  EXPECT_TRUE(loadSystemConfig(writeDescriptor(Descriptor()).c_str(), 1));
}

TEST_F(SystemDescriptorTest, ObjectNodesReadTheirAttributesAndFormats) {
  const std::string file = dir.write("objects.xcfg", R"(<objects>
      <rcCritObj ln="Критичне" oid="1.3.6.1.4.1.99845.77.10" valtype="str" critical="yes"/>
      <rcPlainObj ln="Звичайне" oid="1.3.6.1.4.1.99845.77.11" valtype="int"/>
      <rcNoOid ln="Без OID"/>
    </objects>)");
  TZeXOIDsList list;
  // With false the load only parses, so the test can call readAttributes on each node itself
  // before anything is registered.
  ASSERT_EQ(list.load(file.c_str(), false), 0u);
  ASSERT_EQ(list.count(), 3);
  ASSERT_TRUE(list.at(0)->readAttributes());
  EXPECT_TRUE(list.at(0)->critical());
  // Built up as "!" for critical, rcCritObj, "?", the type str, "|", the long name and ":". The
  // plain object below differs in having no "!".
  EXPECT_EQ(list.at(0)->extensionFormat(), TCString("!rcCritObj?str|Критичне:"));
  ASSERT_TRUE(list.at(1)->readAttributes());
  EXPECT_EQ(list.at(1)->extensionFormat(), TCString("rcPlainObj?int|Звичайне:"));
  EXPECT_FALSE(list.at(2)->readAttributes());
  EXPECT_FALSE(list.at(2)->registerObject(false));

  // Two of the three elements count, because rcNoOid lacks an identifier and is passed over
  // without stopping the loop.
  EXPECT_EQ(registerObjects(list, true), 2);
  // Read only after registration, since a node's number is 0 until then.
  const int nid = list.at(0)->nid();
  EXPECT_EQ(OBJ_sn2nid("rcCritObj"), nid);
  // A second registration keeps the number the core gave the first time.
  EXPECT_TRUE(list.at(0)->registerObject(true));
  EXPECT_EQ(list.at(0)->nid(), nid);

  // A second list parses the same file into new nodes that know nothing of the first registration.
  // They must still arrive at the same number.
  TZeXOIDsList again;
  ASSERT_EQ(again.load(file.c_str(), true), 0u);
  EXPECT_EQ(again.at(0)->nid(), nid);
}

TEST_F(SystemDescriptorTest, PrintableKeysInTheLanguagesFile) {
  Descriptor d;
  const std::string file = writeDescriptor(d);
  // Only the file name is kept from the suffixed name, so the print file lands beside the
  // descriptor, with the suffix of whatever language is current.
  dir.write("cfg/" + std::string(extractFileName(trAddFNLangSuffix("printKeys.xcfg").c_str()).c_str()),
            "<prints><pf_user><Header>[b]Заява[/b]</Header></pf_user></prints>");
  ASSERT_TRUE(loadSystemConfig(file.c_str(), 1));
  // Square-bracket tags in the print file come out as angle-bracket markup in the profile's
  // header.
  EXPECT_EQ(getDefPFList()->findProfile("pf_user")->header, TCString("<b>Заява</b>"));
}

TEST_F(SystemDescriptorTest, FileNameFromMacros) {
  const std::string folder = dir.path("xcfg");
  registerCFGMacro("XCFG", folder.c_str());
  registerCFGMacro("APPLFILENAME", "/opt/zelmar/ZeX509_ZIVIziziz");
  registerCFGMacro("APPL", "regcentre");
  TCString ldap;
  // APPL names a file that is not there: the program's own name decides.
  EXPECT_EQ(getSystemConfigFileName(&ldap), TCString(folder + "/ZeX509_ZIVIziziz.xcfg"));
  EXPECT_EQ(ldap, TCString(folder + "/ldap.xcfg"));
  dir.write("xcfg/regcentre.xcfg", "<ZeX509/>");
  EXPECT_EQ(getSystemConfigFileName(), TCString(folder + "/regcentre.xcfg"));
  // An empty APPL counts as not set, although regcentre.xcfg is still in the folder.
  registerCFGMacro("APPL", "");
  EXPECT_EQ(getSystemConfigFileName(), TCString(folder + "/ZeX509_ZIVIziziz.xcfg"));
}

// The descriptor the program ships, as the build sealed it beside the program: it loads with
// its check, every profile of it registers (the base and all derived ones), and the template
// shipped with it has parameters for each of them. One changed byte of "zpkix" fails the
// check; with the check off (the "-nch" switch) the same file loads.
TEST_F(SystemDescriptorTest, ShippedDescriptorLoadsWithItsCheck) {
  const std::string shipped = std::string(ZE_BIN_DIR) + "/xcfg/ZeX509_ZIVIziziz.xcfg";
  std::string text;
  {
    TCString raw;
    ASSERT_EQ(readFileBuff(shipped.c_str(), raw), 0) << shipped;
    // The text is kept for the end of the test, where one byte of it is changed.
    text = raw.str();
  }
  const int ids[] = {1, 3, 4, 5, 6, 7, 8, 10, 12, 20, 21, 22, 55, 56, 57, 58, 102, 103, 104, 110, 111, 112, 113};
  {
    rctest::LogCatcher log;
    ASSERT_TRUE(loadSystemConfig(shipped.c_str(), 1));
    EXPECT_TRUE(log.has(0, "Целостность описателя системы проверена успешно"));
    // A load can succeed and still log errors for single parts, so every line is checked for the
    // two top bits that mark a failure.
    for (const auto& l : rctest::LogCatcher::lines())
      EXPECT_NE(l.status & 0xC0000000u, 0xC0000000u) << std::hex << l.status << " " << l.text;
  }
  for (int id : ids) {
    TCXProfileDescriptor* p = getXProfileInt(id);
    ASSERT_NE(p, nullptr) << "profile " << id;
    EXPECT_FALSE(p->caption.isEmpty()) << id;
    EXPECT_GT(p->subject.count(), 0) << id;
  }
  EXPECT_NE(getXProfileInt(0), nullptr) << "the default profile";
  EXPECT_TRUE(getXProfileInt(5)->isDerived());
  EXPECT_TRUE(getXProfileInt(110)->flags & 0x10) << "the registration administrator is a local administrator";
  EXPECT_EQ(newKeysItemList()->count(), 5);
  EXPECT_EQ(getSystemConfigString("\\core\\jcmpURL.val", ""), TCString("JCMP"));
  EXPECT_EQ(getSystemConfigString("\\core\\updateURL.val", ""), TCString("update/updates.sxml"));
  EXPECT_TRUE(getSystemConfigBool("app\\flags.startupCheckCtx", false));
  EXPECT_TRUE(getSystemConfigBool("app\\flags.cpytkn", false));
  ASSERT_NE(findFBFields("RevokeReason"), nullptr);
  EXPECT_EQ(fbTextByFlag("RevokeReason", 6, false), TCString("certificateHold"));
  EXPECT_EQ(fbFlagsByText("ObjectPofileID", "pf_InetUser", false), 5u);
  EXPECT_NE(OBJ_sn2nid("qcp-natural"), NID_undef) << "the objects file beside it";
  EXPECT_FALSE(getXProfileInt(3)->footer.isEmpty()) << "the printed forms beside it";

  TZeXP12Template t;
  // The template is a separate file keyed by the same profile numbers. The loop below catches a
  // profile added to the descriptor and this list but not to the template.
  ASSERT_EQ(loadP12Template((std::string(ZE_BIN_DIR) + "/nctx/zex509Template2.pft").c_str(), t), 0u);
  for (int id : ids) {
    TCString caption;
    EXPECT_TRUE(t.getProfileCaption(id, caption)) << id;
    EXPECT_NE(t.getCryptoParamters(id, false), nullptr) << id;
    EXPECT_NE(t.getCryptoParamters(id, true), nullptr) << id;
  }

  // One byte of the covered subtree changed.
  const size_t at = text.find("1.2.804.2.1.1.1.2.1");
  ASSERT_NE(at, std::string::npos);
  // The identifier is 19 characters long, so offset 18 is its last digit: the final 1 becomes 9
  // and the length stays the same.
  text[at + 18] = '9';
  // The edited copy goes to the temporary folder, so the shipped file stays as it was.
  const std::string edited = dir.write("shipped/ZeX509_ZIVIziziz.xcfg", text);
  // Without this, profile 5 from the first load would still be there for the last lookup to find.
  doneXProfiles();
  {
    rctest::LogCatcher log;
    EXPECT_FALSE(loadSystemConfig(edited.c_str(), 1));
    EXPECT_TRUE(log.has(kIntegrityBroken, "Нарушена целостность описателя системы!"));
  }
  setSystemConfigCheck(false);
  EXPECT_TRUE(loadSystemConfig(edited.c_str(), 1));
  EXPECT_NE(getXProfileInt(5), nullptr);
  setSystemConfigCheck(true);
}

}  // namespace
