// Automatic-certification rules: setters and their bits, the XML form (with
// enclosing elements), copying from filters and rules, the editable entries.
#include "zex/ZeXACFilter.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "zex/dn_utils.h"
#include "zex/objects.h"
#include "zex/xml_node.h"
#include "zex/zelmar_engine.h"

namespace {

// Tests TZeXACFilter by comparing the attributes it writes with expected maps of names and texts.
// ruleAttributes writes a rule into a fresh element and keeps just the rule's own names, so
// attributes of the filter part do not disturb a comparison. fullRule and kFullAttributes describe
// the same rule, once as setter calls and once as text, and a change to one needs the same change
// to the other. The tests cover the setters and their bits, reading with nested elements, merging
// and copying, and the editable entries.
std::map<std::string, std::string> attributes(TCXMLNode& e) {
  std::map<std::string, std::string> out;
  for (int i = 0; i < e.getAttributes().count(); ++i) {
    auto* a = static_cast<TCXMLAttribute*>(e.getAttributes().at(i));
    out[a->c_str()] = a->value.c_str();
  }
  return out;
}

// The names repeat the spelling of the rule table letter for letter, IssuerPofileID included; a
// name that differed would drop out of the comparisons.
const std::set<std::string> kRuleNames = {"NBDays", "IssuerPofileID", "IssuerCertStatus", "IssuerFlags",
                                          "PrevCertStatus", "PrevCertFlags", "ReqDateFlags",
                                          "RevokeCertToChangeDays", "issueAs", "lifeDays", "TemplateID"};

std::map<std::string, std::string> ruleAttributes(TZeXACFilter& rule) {
  TCXMLNode e("rule", nullptr);
  rule.toXML(&e);
  std::map<std::string, std::string> rules;
  for (const auto& [name, value] : attributes(e))
    if (kRuleNames.count(name)) rules[name] = value;
  return rules;
}

// The values are all non-zero, because a setter given 0 clears its bit and the value would then be
// missing from the XML.
TZeXACFilter fullRule() {
  TZeXACFilter r;
  r.setSubjectCommonName("Петро*");
  r.NBDays = 3;
  r.setIssuerProfile(110);
  r.setIssuerStatus(0x04000000);
  r.setIssuerFlags(0x2);
  r.setPrevStatus(0x08000000);
  r.setPrevFlags(0x20000);
  r.setReqDateCheckFlags(ZEXAC_EXPIRED_SIGNER | ZEXAC_PRESHEDULE_GEN);
  r.setRevokeCertToChangeDays(7);
  r.setCertIssuingMode(ZEXAC_ISSUE_AS_NEDP);
  r.setReqTemplateID(42);
  r.setCertLifeDays(365);
  return r;
}

// The numbers are written in decimal: 0x04000000 gives 67108864, 0x08000000 gives 134217728 and
// 0x20000 gives 131072. ReqDateFlags is 0x180000, the two flags of fullRule together.
const std::map<std::string, std::string> kFullAttributes = {
    {"NBDays", "3"},           {"IssuerPofileID", "110"}, {"IssuerCertStatus", "67108864"},
    {"IssuerFlags", "2"},      {"PrevCertStatus", "134217728"}, {"PrevCertFlags", "131072"},
    {"ReqDateFlags", "1572864"}, {"RevokeCertToChangeDays", "7"}, {"issueAs", "1"},
    {"lifeDays", "365"},       {"TemplateID", "42"}};

TEST(AutoCertRule, SettersFollowTheirBits) {
  TZeXACFilter r;
  EXPECT_EQ(r.objClass(), 2);
  EXPECT_EQ(r.exFields(), 0u);
  // The days value is written without a bit, so a fresh rule has exactly this one rule attribute.
  EXPECT_EQ(ruleAttributes(r), (std::map<std::string, std::string>{{"NBDays", "0"}}));

  // Ties a setter to the field it fills and the bit it raises. The bits in the table are literal
  // numbers, so a changed constant makes the test fail.
  struct Case {
    void (TZeXACFilter::*setter)(unsigned long);
    uint32_t TZeXACFilter::*member;
    uint32_t bit;
  };
  const Case cases[] = {
      {&TZeXACFilter::setIssuerProfile, &TZeXACFilter::IssuerProfile, 0x100},
      {&TZeXACFilter::setIssuerStatus, &TZeXACFilter::IssuerStatus, 0x200},
      {&TZeXACFilter::setIssuerFlags, &TZeXACFilter::IssuerFlags, 0x400},
      {&TZeXACFilter::setPrevStatus, &TZeXACFilter::PrevStatus, 0x800},
      {&TZeXACFilter::setPrevFlags, &TZeXACFilter::PrevFlags, 0x1000},
      {&TZeXACFilter::setReqDateCheckFlags, &TZeXACFilter::ReqDateFlags, 0x2000},
      {&TZeXACFilter::setRevokeCertToChangeDays, &TZeXACFilter::RevokeCertToChangeDays, 0x4000},
      {&TZeXACFilter::setCertIssuingMode, &TZeXACFilter::CertIssuingMode, 0x8000},
      {&TZeXACFilter::setReqTemplateID, &TZeXACFilter::ReqTemplateID, 0x10000},
      {&TZeXACFilter::setCertLifeDays, &TZeXACFilter::CertLifeDays, 0x20000},
  };
  r.setNotAfterDateTo(1700000000);  // a date bound keeps its own bit throughout
  for (const Case& c : cases) {
    (r.*c.setter)(5);
    EXPECT_EQ(r.*c.member, 5u);
    // 0x8 is the bit of the date bound, so after setIssuerProfile(5) the mask is 0x108. Each pass
    // ends by setting 0, which keeps one case's bit out of the next.
    EXPECT_EQ(r.exFields(), 0x8u | c.bit);
    (r.*c.setter)(0);
    EXPECT_EQ(r.exFields(), 0x8u);
  }

  // A lifetime set to 0 leaves the XML.
  TZeXACFilter life;
  life.setCertLifeDays(30);
  EXPECT_EQ(ruleAttributes(life).count("lifeDays"), 1u);
  life.setCertLifeDays(0);
  EXPECT_EQ(ruleAttributes(life), (std::map<std::string, std::string>{{"NBDays", "0"}}));
}

TEST(AutoCertRule, XmlReadsBackAndInnerRuleValuesWin) {
  TZeXACFilter r = fullRule();
  EXPECT_EQ(ruleAttributes(r), kFullAttributes);

  TCXMLNode e("rule", nullptr);
  r.toXML(&e);
  TZeXACFilter back;
  // Gives the target an older lifetime, which the 365 from the XML has to replace.
  back.setCertLifeDays(9);
  ASSERT_EQ(back.fromXML(&e), 0u);
  EXPECT_EQ(ruleAttributes(back), kFullAttributes);
  EXPECT_EQ(back.exFields(), r.exFields());
  EXPECT_STREQ(back.SubjectCommonName(), "Петро*");

  // An element's own rule value wins over the enclosing one; for the filter's
  // fields the enclosing element wins.
  const char* outer[] = {"lifeDays", "30", "NBDays", "1", "SubjectCommonName", "Outer", nullptr};
  const char* inner[] = {"lifeDays", "10", "SubjectCommonName", "Inner", "TemplateID", "0x10", nullptr};
  TCXMLNode group("group", outer);
  auto* child = new TCXMLNode("rule", inner);
  // The insertion links the child to the group, and fromXML follows that link upwards to find the
  // group's attributes.
  group.insert(child);
  TZeXACFilter nested;
  ASSERT_EQ(nested.fromXML(child), 0u);
  EXPECT_EQ(nested.CertLifeDays, 10u);
  // The inner element has no NBDays, so the value of the group stays.
  EXPECT_EQ(nested.NBDays, 1u);
  // The text 0x10 is read as hexadecimal.
  EXPECT_EQ(nested.ReqTemplateID, 16u);
  // NBDays was read too but has no bit, so just the lifetime and the template show in the mask.
  EXPECT_EQ(nested.exFields(), ZEXAC_LIFE_DAYS | ZEXAC_TEMPLATE_ID);
  EXPECT_STREQ(nested.SubjectCommonName(), "Outer");
}

TEST(AutoCertRule, UpdateFromFiltersAndRules) {
  // From a plain filter: the filter part only.
  TZeXDBFilter plain(2);
  plain.setTitle("Директор");
  TZeXACFilter r = fullRule();
  // The source is not a TZeXACFilter, so updateFrom stops after the filter part and even the days
  // value stays at 3.
  r.updateFrom(plain, 0);
  EXPECT_STREQ(r.Title(), "Директор");
  EXPECT_EQ(ruleAttributes(r), kFullAttributes);

  // From another rule: the days value always, the rule values whose bit is set.
  TZeXACFilter src;
  src.NBDays = 12;
  src.setCertLifeDays(90);
  TZeXACFilter dst = fullRule();
  dst.updateFrom(src, 0);
  EXPECT_EQ(dst.NBDays, 12u);
  EXPECT_EQ(dst.CertLifeDays, 90u);
  // The source has no template bit, so the 42 of the target survives the merge.
  EXPECT_EQ(dst.ReqTemplateID, 42u);
  TZeXACFilter noBits;
  noBits.NBDays = 4;
  // With no rule bit set in the source, the days go from 12 to 4 and the lifetime of 90 stays.
  dst.updateFrom(noBits, 0);
  EXPECT_EQ(dst.NBDays, 4u);
  EXPECT_EQ(dst.CertLifeDays, 90u);

  // Copies carry the rule values.
  TZeXACFilter copy(r);
  EXPECT_EQ(ruleAttributes(copy), kFullAttributes);
  TZeXACFilter assigned;
  assigned = r;
  EXPECT_EQ(ruleAttributes(assigned), kFullAttributes);
  EXPECT_EQ(assigned.exFields(), r.exFields());

  // A value read as 0 is still a value: its copies write it too.
  TCXMLNode e("rule", nullptr);
  // The XML is the way to get a value of 0 with its bit set: the setter would clear the bit.
  e.addNumAttribute("issueAs", 0u);
  e.addNumAttribute("lifeDays", 30u);
  TZeXACFilter read;
  read.fromXML(&e);
  const std::map<std::string, std::string> written = {{"NBDays", "0"}, {"issueAs", "0"}, {"lifeDays", "30"}};
  ASSERT_EQ(ruleAttributes(read), written);
  TZeXACFilter readCopy(read);
  EXPECT_EQ(ruleAttributes(readCopy), written);
  // The target still holds the full rule here, so the assignment also has to drop values that the
  // source lacks, such as the template 42.
  assigned = read;
  EXPECT_EQ(ruleAttributes(assigned), written);
  EXPECT_EQ(assigned.exFields(), read.exFields());
}

// The text joins name and kind with a question mark, as in lifeDays?int; findByName is later given
// the name alone.
TCXEditsEntry* addEntry(TCXEditsEntry& root, const std::string& text) {
  TCXEditsEntry* e = root.getSubEntries()->newEntry(text.c_str());
  root.getSubEntries()->insert(e);
  return e;
}

// The filter's own numeric entries, then the rule's except those left out.
void addEntries(TCXEditsEntry& root, const std::string& leftOut) {
  for (const char* name : {"SubjectCommonName?str", "CertStatus?set", "RevokeReason?int", "Flags?int",
                           "RevokationDate?datetime"})
    addEntry(root, name);
  // The filter itself names its bounds, so a bound added before dbbCount gets its entry here
  // without a change.
  for (int b = 0; b < dbbCount; ++b)
    addEntry(root, std::string(TZeXDBFilter::boundName(static_cast<TZeXDBBound>(b))) + "?datetime");
  for (const auto& [name, value] : kFullAttributes)
    if (name != leftOut) addEntry(root, name + "?int");
}

TEST(AutoCertRule, EditableEntries) {
  // The status set's entry reads through the flags-box vocabularies.
  zexCreateSystemObjects();
  ZeX_OSSLInit();
  initFBDescriptors();
  TCXEditsEntry root("rule?seq");
  addEntries(root, "");
  TZeXACFilter r = fullRule();
  r.setStatusFlags(0x04000000 | 0x08000000 | ZEXSF_LOCKED);
  r.setRevokeReason(1);
  r.setFlags(4);
  r.setRevokationDate(1700000000);
  // Every bound gets a date of its own, 86400 seconds, or one day, after the one before.
  for (int b = 0; b < dbbCount; ++b) r.setBound(static_cast<TZeXDBBound>(b), 1700006400 + 86400 * b);
  ASSERT_TRUE(r.setEntryValues(&root));
  EXPECT_EQ(root.findByName("lifeDays", true)->getValue(), "365");
  EXPECT_EQ(root.findByName("NBDays", true)->getValue(), "3");
  TZeXACFilter back;
  EXPECT_TRUE(back.getEntryValues(&root));
  EXPECT_EQ(ruleAttributes(back), kFullAttributes);

  // A value whose bit is clear is not written.
  TZeXACFilter cleared = fullRule();
  cleared.setReqTemplateID(0);
  // 77 is neither the old 42 nor the cleared 0, so a write of either would show.
  root.findByName("TemplateID", true)->setValue("77");
  cleared.setEntryValues(&root);
  EXPECT_EQ(root.findByName("TemplateID", true)->getValue(), "77");

  // Names the entry to leave out, the result getEntryValues must then give, and the bit that must
  // be gone. For NBDays that bit is 0, as it has none.
  struct Case {
    const char* leftOut;
    bool result;
    uint32_t clearedBit;
  };
  for (const Case& c : {Case{"TemplateID", true, ZEXAC_TEMPLATE_ID}, Case{"lifeDays", true, ZEXAC_LIFE_DAYS},
                        Case{"PrevCertFlags", false, ZEXAC_PREV_FLAGS}, Case{"NBDays", false, 0}}) {
    SCOPED_TRACE(c.leftOut);
    TCXEditsEntry partial("rule?seq");
    addEntries(partial, c.leftOut);
    ASSERT_TRUE(r.setEntryValues(&partial));
    // Starts from a full rule, so the bit of the missing entry is set beforehand and the reading
    // has to clear it.
    TZeXACFilter got = fullRule();
    EXPECT_EQ(got.getEntryValues(&partial), c.result);
    EXPECT_EQ(got.exFields() & c.clearedBit, 0u);
    // Putting the cleared bit into both sides takes it out of the comparison, so this line demands
    // that all the other bits equal those of the rule that was written.
    EXPECT_EQ(got.exFields() | c.clearedBit, r.exFields() | c.clearedBit);
  }
}

}  // namespace
