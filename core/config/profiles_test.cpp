// Certificate profiles read from XML (a base and a derived one), written back
// and read again, the registry and its list for new keys, template file names,
// and a request turned into a certificate under a profile's excluded attributes.
#include "zex/profiles.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "xml_test_util.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Req.h"
#include "zex/cfg_macro.h"
#include "zex/objects.h"
#include "zex/xml_parser.h"
#include "zex/zelmar_engine.h"

namespace {

// Five profile elements, of which two can be registered. pf_orphan names a base that does not
// exist, pf_nocapt has no capt, and pf_nopreset has no presetExts element. pf_user fills nearly
// every attribute so that pf_admin, which sets few, shows what a derived profile takes over. The
// tests below rely on the ids 21 to 25 and on these exact texts.
const char* kProfilesXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles>
  <pf_user capt="Користувач" g_capt="користувача" shCapt="Корист." id="21" subj="CN,O,OU,title,serialNumber,C=UA"
           template="user_e" lifeDays="730" changeWarn="30" startLifeDays="10" uniqueFields="CN,serialNumber"
           prevUniqueFields="CN" uidMask="CN,serialNumber" ekuFlags="issueOrdinaryCert,emailProtection,clientAuth"
           reqPropsEditors="lock" flags="513">
    <profileFlags pfKeyControl="yes" pfLockPassRequired="yes"/>
    <presetExts>
      <keyUsage type="set" crit="yes" val="digitalSignature,nonRepudiation"/>
      <extendedKeyUsage type="set" val="emailProtection"/>
    </presetExts>
    <editedExts>
      <subjectAltName type="seq">
        <email type="str" optional="yes"/>
      </subjectAltName>
    </editedExts>
    <QCStatements val="qcCompliance,qcSSCD"/>
    <certExcludedAttributes>
      <subject val="title, OU"/>
      <subjectAltName val="email,dirName.O"/>
    </certExcludedAttributes>
  </pf_user>
  <pf_admin basedOn="pf_user" capt="Адміністратор" id="22" lifeDays="365">
    <profileFlags pfCALocal="yes"/>
  </pf_admin>
  <pf_orphan basedOn="pf_nowhere" capt="Сирота" id="23"/>
  <pf_nocapt id="24" subj="CN"><presetExts/><editedExts/></pf_nocapt>
  <pf_nopreset capt="Без розширень" id="25" subj="CN"><editedExts/></pf_nopreset>
</profiles>
)";

// The first three flags are on by default and the XML does not mention them; the last two are on
// because profileFlags says "yes". A change to the defaults or to pf_user's profileFlags has to be
// matched here.
constexpr unsigned kUserFlags = pfStoreFullChain | pfMayBeForSign | pfSDACompartible | pfKeyControl | pfLockPassRequired;

class ProfilesTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, while SetUp and TearDown run around each test.
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
  // The registry is shared by the whole process, so it is emptied before and after each test.
  // Otherwise ids such as 3 or 21 left by one test would change the counts and look-ups of the
  // next.
  void SetUp() override { doneXProfiles(); }
  void TearDown() override { doneXProfiles(); }

  // Reads and registers the profiles of the text; the parser keeps the nodes.
  int load(TCXMLNodeParser& parser, const std::string& text) {
    // Returns -1 when the text cannot be parsed, which stays distinct from 0, the count when the
    // text parses but no profile is accepted.
    const std::string file = dir.write("profiles.xml", text);
    if (parser.load(file.c_str()) != 0) return -1;
    return registerXProfiles(parser.rootPtr());
  }

  // gtest builds a new fixture object for each test, so each test gets its own directory object.
  XmlTempDir dir;
};

// The base reads as written, the derived one is the base with its changes,
// the broken ones are refused with their status, and nothing else is registered.
TEST_F(ProfilesTest, BaseAndDerivedProfilesReadIntoDescriptors) {
  TCXMLNodeParser parser(false);
  // Must exist before load, because the refusals it looks for are logged during registration.
  LogCatcher log;
  // The result counts accepted profiles, not elements: five are read, pf_user and pf_admin are
  // accepted. A refused profile does not stop the others.
  ASSERT_EQ(load(parser, kProfilesXml), 2);
  EXPECT_TRUE(log.hasText("pf_nowhere"));
  EXPECT_TRUE(log.has(0xC0900002));
  EXPECT_TRUE(log.has(0xC0900001));
  // A refused profile must leave no half-read descriptor behind under its id.
  EXPECT_EQ(getXProfileInt(23), nullptr);
  EXPECT_EQ(getXProfileInt(24), nullptr);
  EXPECT_EQ(getXProfileInt(25), nullptr);

  TCXProfileDescriptor* base = getDefPFList()->findProfile("pf_user");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->caption, TCString("Користувач"));
  EXPECT_EQ(base->genitiveCaption, TCString("користувача"));
  EXPECT_EQ(base->shortCaption, TCString("Корист."));
  EXPECT_EQ(base->id, 21);
  // A profile that is not derived is its own base, so baseID gives its own id.
  EXPECT_EQ(base->baseID(), 21);
  // The identifier is a fixed prefix with the profile's id as the last arc: id 21 ends in
  // ".12.21", and the derived profile with id 22 ends in ".12.22".
  EXPECT_EQ(base->profileOID, TCString("1.3.6.1.4.1.99845.2.1.12.21"));
  EXPECT_NE(base->profileNID, 0);
  // The subj list "CN,O,OU,title,serialNumber,C=UA" gives six entries. The last one also carries a
  // preset value, which getValue returns.
  EXPECT_EQ(base->subject.count(), 6);
  TCString c;
  EXPECT_TRUE(base->subject.getValue(TCString("C"), c));
  EXPECT_EQ(c, TCString("UA"));
  EXPECT_EQ(base->templateName, TCString("user_e"));
  EXPECT_EQ(base->lifeDays, 730);
  EXPECT_EQ(base->changeWarn, 30);
  EXPECT_EQ(base->startLifeDays, 10);
  // "flags" 513 gives the whole word, then every named flag or its default wins.
  EXPECT_EQ(base->flags, kUserFlags);
  EXPECT_EQ(base->uniqueFields, TCString("CN,serialNumber"));
  EXPECT_EQ(base->ekuFlags, TCString("issueOrdinaryCert,emailProtection,clientAuth"));
  EXPECT_EQ(base->qcStatements, TCString("qcCompliance,qcSSCD"));
  // No attribute of the XML gives this value: it is capt in upper case, not shCapt.
  EXPECT_EQ(base->uidCaption, TCString("КОРИСТУВАЧ"));
  ASSERT_EQ(base->excludedAttrs.count(), 2);
  // The XML has "title, OU" with a blank after the comma; the stored rule has it removed.
  EXPECT_STREQ(base->excludedAttrs.findRule("subject")->attributes(), "title,OU");
  // Both rules, subject and subjectAltName, are folded into this single mask.
  EXPECT_EQ(base->excludedAttrMask, 0x80000000u | 0x4u | 0x100u | 0x2u);
  ASSERT_NE(base->presetExts.findByName("keyUsage", false), nullptr);
  // isCritical belongs to TCX509Entry while findByName returns the more general entry type, hence
  // the cast. The assertion before it rules out a null pointer.
  EXPECT_TRUE(static_cast<TCX509Entry*>(base->presetExts.findByName("keyUsage", false))->isCritical());
  // Registration put the profile's identifier into its preset extensions.
  TCXEditsEntry* pid = base->presetExts.findByName("zelmarProfileID", false);
  ASSERT_NE(pid, nullptr);
  EXPECT_EQ(pid->getValue(), base->profileOID);
  ASSERT_NE(base->editedExts.findByName("subjectAltName", false), nullptr);

  TCXProfileDescriptor* derived = getXProfileInt(22);
  ASSERT_NE(derived, nullptr);
  EXPECT_STREQ(derived->c_str(), "pf_admin");
  EXPECT_TRUE(derived->isDerived());
  EXPECT_EQ(derived->basedOnID, 21);
  EXPECT_EQ(derived->caption, TCString("Адміністратор"));
  // Captions are not inherited. pf_admin gives only capt, so the short and genitive forms fall
  // back to its own caption and not to the base's "Корист." or "користувача".
  EXPECT_EQ(derived->shortCaption, derived->caption);
  EXPECT_EQ(derived->genitiveCaption, derived->caption);
  // Flags are not inherited either, and the defaults that are on for pf_user are not applied: only
  // the flag named in pf_admin's own profileFlags is set.
  EXPECT_EQ(derived->flags, pfCALocal);
  EXPECT_EQ(derived->lifeDays, 365);
  // Only lifeDays is given by pf_admin; the warning and start periods come from pf_user.
  EXPECT_EQ(derived->changeWarn, 30);
  EXPECT_EQ(derived->startLifeDays, 10);
  EXPECT_TRUE(derived->subject.equal(&base->subject));
  EXPECT_TRUE(derived->editedExts.equal(&base->editedExts));
  EXPECT_TRUE(derived->excludedAttrs.equal(base->excludedAttrs));
  EXPECT_EQ(derived->qcStatements, base->qcStatements);
  // The preset extended key usage leaves the profile's own list.
  EXPECT_EQ(derived->ekuFlags, TCString("issueOrdinaryCert,clientAuth"));
  EXPECT_EQ(derived->presetExts.findByName("zelmarProfileID", false)->getValue(),
            TCString("1.3.6.1.4.1.99845.2.1.12.22"));
  // Compares pointers: the look-up by identifier must return the same descriptor as the look-up by
  // id, not an equal copy.
  EXPECT_EQ(getXProfileStr("1.3.6.1.4.1.99845.2.1.12.22"), derived);

  // Objects of the profiles answer through the object base.
  EXPECT_EQ(pfGetChangeWarnDays(22), 30);
  // No profile has id 99, so the general default is returned instead of an error.
  EXPECT_EQ(pfGetChangeWarnDays(99), ZEX_DEF_CHANGE_WARN_DAYS);
}

// Written and read again, the profiles are equal; the file is well-formed.
TEST_F(ProfilesTest, WrittenProfilesReadBackEqual) {
  TCXMLNodeParser parser(false);
  LogCatcher quiet;
  ASSERT_EQ(load(parser, kProfilesXml), 2);
  TCXProfileDescriptor* admin = getXProfileInt(22);
  ASSERT_NE(admin, nullptr);
  admin->setFlags(pfMayBeForSign, false);  // a default-true flag cleared must survive
  TCXMLNode root("profiles", nullptr);
  for (const char* name : {"pf_user", "pf_admin"}) {
    // The name "x" is only a placeholder. saveProfileToXML puts the profile's name on the node,
    // which is why the profiles are found by name after the second reading. The base is written
    // first, in the same order as in the source text.
    TCXMLNode* node = root.addChild(nullptr, "x");
    ASSERT_TRUE(saveProfileToXML(getDefPFList()->findProfile(name), node));
  }
  const std::string file = dir.file("written.xml");
  ASSERT_TRUE(root.saveToFile(file.c_str(), true));
  EXPECT_EQ(xmllintCheck(file), 0) << readAll(file);
  const std::string text = readAll(file);
  EXPECT_NE(text.find("basedOn=\"pf_user\""), std::string::npos) << text;
  EXPECT_NE(text.find("pfMayBeForSign=\"no\""), std::string::npos) << text;
  // Registration adds this extension by itself, so the writer leaves it out and reading the file
  // back adds it again.
  EXPECT_EQ(text.find("zelmarProfileID"), std::string::npos) << text;

  // Both descriptors are copied before doneXProfiles empties the registry; from there on the test
  // compares with the copies and no longer uses the admin pointer.
  TCXProfileDescriptor user(*getDefPFList()->findProfile("pf_user"));
  TCXProfileDescriptor adminCopy(*admin);
  doneXProfiles();
  TCXMLNodeParser again(false);
  ASSERT_EQ(again.load(file.c_str()), 0u);
  ASSERT_EQ(registerXProfiles(again.rootPtr()), 2);
  // The streamed message is evaluated only when the check fails. Reading the last log entry is
  // possible because the refused profiles of the first load have already logged.
  EXPECT_TRUE(getDefPFList()->findProfile("pf_user")->equal(user)) << quiet.entries.back().second;
  EXPECT_TRUE(getDefPFList()->findProfile("pf_admin")->equal(adminCopy)) << quiet.entries.back().second;
  EXPECT_FALSE(getXProfileInt(22)->checkFlags(pfMayBeForSign));

}

// Every flag against its default: a profile of its own takes all but the 0x4000 bit (that
// one comes with its native caption), a derived one all but pfOldStyle and pfNewCtxAsNCTX;
// the writer names the 0x4000 bit as the caption reader does.
TEST_F(ProfilesTest, EachFlagIsTakenByTheReadersThatTakeIt) {
  // pf_all sets each of its 17 flags against the default: "no" for the three that are on by
  // default, "yes" for the other fourteen. A flag that the reader ignores therefore shows up as a
  // wrong bit.
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles>
  <pf_all capt="Усі" id="31" subj="CN">
    <profileFlags pfKeyControl="yes" pfNoAddPIDExt="yes" pfAddCertPolicy="yes" pfSFDisabled="yes" pfCALocal="yes"
      pfStoreFullChain="no" pfOldStyle="yes" pfMayBeForSign="no" pfMayBeForKeyAgreement="yes"
      pfAjustNotBeforeTime="yes" pfNewCtxAsNCTX="yes" pfLockPassRequired="yes" pfSDACompartible="no"
      pfAlwaysOrdinaryCerts="yes" pfUseNTRUAinUserID="yes" pfPBES2Containers="yes" pfHeshCaption4UserID="yes"/>
    <presetExts/><editedExts/>
  </pf_all>
  <pf_sub basedOn="pf_all" capt="Похідний" id="32">
    <profileFlags pfOldStyle="yes" pfNewCtxAsNCTX="yes" pfHeshCaption4UserID="yes" pfSFDisabled="yes"
      pfPBES2Containers="yes" pfStoreFullChain="no"/>
  </pf_sub>
</profiles>
)";
  TCXMLNodeParser parser(false);
  LogCatcher quiet;
  ASSERT_EQ(load(parser, xml), 2);
  const TCXProfileDescriptor* own = getXProfileInt(31);
  const TCXProfileDescriptor* sub = getXProfileInt(32);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(sub, nullptr);
  // Thirteen of the fourteen "yes" flags arrive; pfHeshCaption4UserID is the one not taken. The
  // three set to "no" are absent.
  EXPECT_EQ(own->flags, pfKeyControl | pfNoAddPIDExt | pfAddCertPolicy | pfSFDisabled | pfCALocal | pfOldStyle |
                            pfMayBeForKeyAgreement | pfAjustNotBeforeTime | pfNewCtxAsNCTX | pfLockPassRequired |
                            pfAlwaysOrdinaryCerts | pfUseNTRUAinUserID | pfPBES2Containers);
  // Of the six flags named, pfOldStyle and pfNewCtxAsNCTX are ignored and pfStoreFullChain is
  // "no", which leaves three. None of the base's other flags, such as pfKeyControl, comes through.
  EXPECT_EQ(sub->flags, pfHeshCaption4UserID | pfSFDisabled | pfPBES2Containers);

  // Both profiles go into one file, so the searches below cover the two together. pfOldStyle "yes"
  // can only come from pf_all, and "no" only from pf_sub.
  TCXMLNode root("profiles", nullptr);
  ASSERT_TRUE(saveProfileToXML(own, root.addChild(nullptr, "x")));
  ASSERT_TRUE(saveProfileToXML(sub, root.addChild(nullptr, "y")));
  const std::string file = dir.file("flags.xml");
  ASSERT_TRUE(root.saveToFile(file.c_str(), true));
  const std::string text = readAll(file);
  // The profile of its own writes what differs from the defaults, the derived one every flag.
  for (const char* written : {"pfStoreFullChain=\"no\"", "pfOldStyle=\"yes\"", "pfOldStyle=\"no\"",
                              "nativeCapt4UID=\"yes\"", "pfMayBeForSign=\"no\""})
    EXPECT_NE(text.find(written), std::string::npos) << written << "\n" << text;
  EXPECT_EQ(text.find("nativeCapt4UID=\"no\""), std::string::npos) << text;
  EXPECT_EQ(text.find("pfHeshCaption4UserID"), std::string::npos) << text;
}

// Registry look-ups, replacement by id, and the list for new keys, which
// loses a profile that leaves the registry instead of keeping a dangling entry.
TEST_F(ProfilesTest, RegistryFindsReplacesAndKeepsNewKeysListValid) {
  // The descriptor is created with new and handed to registerXProfile; the test never deletes it.
  auto make = [](const char* name, int id) {
    auto* pd = new TCXProfileDescriptor(name, (std::string("Профіль ") + name).c_str(), "", id, "CN");
    // Zero means no warning period of its own, so that pfGetChangeWarnDays(3) below has to return
    // the general default.
    pd->changeWarn = 0;
    return pd;
  };
  ASSERT_TRUE(registerXProfile(make("pf_a", 3)));
  ASSERT_TRUE(registerXProfile(make("pf_b", 7)));
  ASSERT_TRUE(registerXProfile(make("pf_default", 0)));
  // Id 0 marks the default profile. Its caption is reported as empty even though make gave it one.
  EXPECT_EQ(getDefPFList()->defaultProfile(), getXProfileInt(0));
  EXPECT_TRUE(getProfileCaptionInt(0).isEmpty());
  EXPECT_EQ(getProfileCaptionInt(3), TCString("Профіль pf_a"));
  // Blanks around names are ignored, the unknown name is skipped without failing the call, and the
  // rest become ids in the order given.
  EXPECT_EQ(profileNames2values(" pf_a , pf_nowhere ,pf_b "), TCString("3,7"));
  EXPECT_EQ(pfGetChangeWarnDays(3), ZEX_DEF_CHANGE_WARN_DAYS);

  pfSetDefCertLifeDays(400);
  // pf_a has no life time of its own. With false the default of 400 stands in, also for an unknown
  // id or an empty string; with true there is no fallback and the result is 0.
  EXPECT_EQ(pfGetCertLifeDays(3, false), 400);
  EXPECT_EQ(pfGetCertLifeDays(3, true), 0);
  EXPECT_EQ(pfGetCertLifeDays(99, false), 400);
  EXPECT_EQ(pfGetCertLifeDaysStr("", false), 400);
  // Puts the default back so that the 400 days do not stay in force after these checks.
  pfSetDefCertLifeDays(0);

  // The calls add to the list and do not replace it or drop duplicates: the first adds pf_a and
  // skips the unknown name, the second adds pf_a again and pf_b, which makes three entries.
  initNewKeysItemList("pf_a, pf_nowhere");
  initNewKeysItemList("pf_a,pf_b");
  EXPECT_EQ(newKeysItemList()->count(), 3);
  EXPECT_TRUE(isUsableProfile(3));
  EXPECT_FALSE(isUsableProfile(0));

  // Another profile with id 3 replaces pf_a, which leaves the list.
  ASSERT_TRUE(registerXProfile(make("pf_c", 3)));
  EXPECT_EQ(getDefPFList()->findProfile("pf_a"), nullptr);
  EXPECT_STREQ(getXProfileInt(3)->c_str(), "pf_c");
  int threes = 0;
  for (int i = 0; getXProfileAt(i) != nullptr; ++i) threes += getXProfileAt(i)->id == 3;
  EXPECT_EQ(threes, 1);
  // Both entries of pf_a go at once, 3 - 2 = 1, and pf_b remains. The new profile does not take
  // over the place in the list, so id 3 is no longer usable for new keys.
  EXPECT_EQ(newKeysItemList()->count(), 1);
  EXPECT_FALSE(isUsableProfile(3));
  // The result is the number of profiles removed, so a second call with the same id gives 0.
  EXPECT_EQ(unRegisterXProfile(7), 1);
  EXPECT_EQ(newKeysItemList()->count(), 0);
  EXPECT_EQ(unRegisterXProfile(7), 0);
  EXPECT_EQ(unRegisterXProfile(0), 1);
  EXPECT_EQ(getDefPFList()->defaultProfile(), nullptr);

  int seen = 0;
  // The lambda captures nothing, so the counter travels through the user pointer. Only pf_c is
  // still registered at this point.
  pfEnumerate(&seen, [](void* user, TCXProfileDescriptor*) {
    ++*static_cast<int*>(user);
    return false;
  });
  EXPECT_EQ(seen, 1);
}

// Template files: the profile's own when it exists, else the default, which
// the "PFT" macro moves.
TEST_F(ProfilesTest, TemplateFileNames) {
  const std::string folder = dir.path();
  dir.write("nctx/own.pft", "x");
  TCXProfileDescriptor own("pf_t", "T", "", 5, "CN");
  own.templateName = "own";
  // The caller gives only the base folder; the "nctx" subfolder and the ".pft" extension are added
  // to templateName.
  EXPECT_EQ(std::string(own.getTemplateFileName(folder.c_str()).c_str()), folder + "/nctx/own.pft");
  own.templateName = "missing";
  // The test never writes the default template, so its name is returned without the file having to
  // be there.
  EXPECT_EQ(std::string(own.getTemplateFileName(folder.c_str()).c_str()), folder + "/nctx/zex509Template2.pft");
  registerCFGMacro("PFT", "/opt/templates");
  // The macro's value takes the place of both the folder argument and its "nctx" subfolder.
  EXPECT_EQ(std::string(getDefTemplateFileName(folder.c_str()).c_str()), "/opt/templates/zex509Template2.pft");
  // While the macro is registered, it overrides the folder of every default template look-up, so
  // it is removed at once.
  unregisterCFGMacro("PFT");
}

// Print header and footer: the profile's own child, else "default"; brackets become mark-up.
TEST_F(ProfilesTest, PrintHeaderAndFooterComeFromTheProfileOrTheDefault) {
  TCXMLNodeParser parser(false);
  LogCatcher quiet;
  ASSERT_EQ(load(parser, kProfilesXml), 2);
  const std::string file = dir.write("prints.xml", R"(<prints>
  <default><Header>[b]Заява[/b]</Header><footer>[i]Підпис[/i]</footer></default>
  <pf_admin><Header>[h1]Адміністратор[/h1]</Header></pf_admin>
</prints>)");
  TCXMLNodeParser prints(false);
  ASSERT_EQ(prints.load(file.c_str()), 0u);
  // Has to follow the registration, since it fills the header and footer of descriptors that are
  // already registered.
  initXMLProfilePrints(prints.rootPtr());
  TCXProfileDescriptor* user = getXProfileInt(21);
  TCXProfileDescriptor* admin = getXProfileInt(22);
  EXPECT_EQ(user->header, TCString("<b>Заява</b>"));
  EXPECT_EQ(user->footer, TCString("<i>Підпис</i>"));
  EXPECT_EQ(admin->header, TCString("<h1>Адміністратор</h1>"));
  // The default applies to the whole element, not part by part: pf_admin has an element of its own
  // without a footer, so the footer stays empty.
  EXPECT_TRUE(admin->footer.isEmpty());
}

// A request of a profile turned into a certificate loses what the profile
// strips: subject attributes, e-mail names and one attribute of a directory name.
TEST_F(ProfilesTest, CertificateFromRequestLosesTheProfilesExcludedAttributes) {
  TCXMLNodeParser parser(false);
  LogCatcher quiet;
  ASSERT_EQ(load(parser, kProfilesXml), 2);
  TCXProfileDescriptor* pd = getXProfileInt(21);

  TZeX509Name subject;
  subject.addEntryByNid(NID_commonName, "Петренко");
  subject.addEntryByNid(NID_organizationalUnitName, "Відділ");
  subject.addEntryByNid(NID_title, "Бухгалтер");
  TX509v3ExtList exts;
  // This extension carries the profile's identifier and ties the request to pf_user; req.profile()
  // is checked against pd below.
  x509v3ext* pidExt = exts.addExt(zexNid(zexobj::zelmarProfileID), pd->profileOID, nullptr);
  ASSERT_TRUE(pidExt != nullptr && pidExt->isValid());
  // The directory name: O and CN; only O is stripped.
  {
    GENERAL_NAMES* names = GENERAL_NAMES_new();
    // GENERAL_NAME_set0_value hands the value over to the name, and the push hands the name to the
    // stack. The single GENERAL_NAMES_free below therefore releases mail, dn and dns too, and they
    // must not be freed separately.
    auto add = [&](int type, void* value) {
      GENERAL_NAME* gn = GENERAL_NAME_new();
      GENERAL_NAME_set0_value(gn, type, value);
      sk_GENERAL_NAME_push(names, gn);
    };
    ASN1_IA5STRING* mail = ASN1_IA5STRING_new();
    ASN1_STRING_set(mail, "a@b.ua", -1);
    add(GEN_EMAIL, mail);
    X509_NAME* dn = X509_NAME_new();
    // MBSTRING_UTF8 is needed for the Cyrillic text. The last arguments take the length from the
    // terminating zero, append at the end and start a new RDN.
    X509_NAME_add_entry_by_txt(dn, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Фірма"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(dn, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Каса"), -1, -1, 0);
    add(GEN_DIRNAME, dn);
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    ASN1_STRING_set(dns, "host.ua", -1);
    add(GEN_DNS, dns);
    exts.addExt(NID_subject_alt_name, names, false);
    GENERAL_NAMES_free(names);
  }
  TCPrivateEVPKey key(EVP_EC_gen("P-256"), false);
  key.initID();
  TZeX509Req req;
  ASSERT_EQ(req.create(&key, subject, &exts), ZEX_OK);
  ASSERT_EQ(req.profile(), pd);
  EXPECT_TRUE(req.isZPKIControl());
  EXPECT_FALSE(req.isLocalAdmin());

  // The stripping happens while the certificate is built from the request; no further call is
  // needed before the checks.
  TZeX509 cert(&req);
  TZeX509Name* made = cert.getSubject();
  EXPECT_EQ(made->getEntryByNid(NID_commonName), TCString("Петренко"));
  EXPECT_TRUE(made->getEntryByNid(NID_title).isEmpty());
  EXPECT_TRUE(made->getEntryByNid(NID_organizationalUnitName).isEmpty());
  // Returns a newly decoded copy that the caller must free, or null when the extension is missing
  // or occurs more than once.
  auto* san = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.getCert(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(san, nullptr);
  // Three names went in: e-mail, directory name and DNS. The e-mail is dropped and the others keep
  // their order, at positions 0 and 1.
  ASSERT_EQ(sk_GENERAL_NAME_num(san), 2);
  EXPECT_EQ(sk_GENERAL_NAME_value(san, 0)->type, GEN_DIRNAME);
  X509_NAME* dn = sk_GENERAL_NAME_value(san, 0)->d.directoryName;
  // The directory name itself survives and loses only O, so CN moves up to index 0. The search
  // starts from -1 to include the first entry. dn belongs to san and must not be used after the
  // free below.
  EXPECT_EQ(X509_NAME_entry_count(dn), 1);
  EXPECT_EQ(X509_NAME_get_index_by_NID(dn, NID_commonName, -1), 0);
  EXPECT_EQ(sk_GENERAL_NAME_value(san, 1)->type, GEN_DNS);
  GENERAL_NAMES_free(san);
  // The 30 days are pf_user's changeWarn, so the certificate still finds its profile after the
  // stripping.
  EXPECT_EQ(cert.getChangeWarnDays(), 30);
}

}  // namespace
