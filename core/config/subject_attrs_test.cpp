// Subject attribute descriptors, excluded-attribute rules over names and
// extensions, the alignment of registration codes, and the hidden-attribute view.
#include "zex/subject_attrs.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <string>

#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXOwnExt.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

// The set-up runs once, before the first test of the suite. The tests need it because they look up
// NIDs through zexNid and match attributes by registered short names.
class SubjectAttrsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
};

// The missing names each probe a different loose match: "C" is a prefix of a row name, "Email"
// differs in case and "CNX" is longer than "CN".
TEST_F(SubjectAttrsTest, DescriptorTableLookups) {
  struct Case {
    const char* name;
    int index;  // -1: not found
  } const cases[] = {
      {"lockPassword", 0}, {"CN", 1},  {"EDRPOU_Code", 7}, {"x.EDRPOU_Code", 7}, {"telephoneNumber", 14},
      {"C", -1},           {"Email", -1}, {"CNX", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TZeXAttrDescriptor* d = getAttrDescriptorByName(c.name);
    // Comparing addresses pins down the exact row. Comparing names could not tell row 7 from row
    // 8, as both are "EDRPOU_Code".
    EXPECT_EQ(d, c.index < 0 ? nullptr : getAttrDescriptorByIndex(c.index));
  }
  // Only the part after the first point counts.
  EXPECT_EQ(getAttrDescriptorByName("any.prefix.EDRPOU_Code"), nullptr);
  // The table ends with its last attribute: the terminator is no row.
  EXPECT_NE(getAttrDescriptorByIndex(14), nullptr);
  // The table has 15 rows, so 14 is the last valid index.
  EXPECT_EQ(getAttrDescriptorByIndex(15), nullptr);
  EXPECT_EQ(getAttrDescriptorByIndex(-1), nullptr);
  // This mask belongs to the second "EDRPOU_Code" row, which lookup by name does not reach.
  EXPECT_STREQ(getAttrNameByFlag(0x2000000), "EDRPOU_Code");
  EXPECT_STREQ(getAttrNameByFlag(0x200000000ull), "telephoneNumber");
  // 0x3 joins the bits of CN and O, and a joined mask matches no row.
  EXPECT_EQ(getAttrNameByFlag(0x3), nullptr);
}

// The steps build on one another: "subject" is created by addAttribute, emptied by
// removeAttribute, and then used empty in the copy check at the end.
TEST_F(SubjectAttrsTest, RuleListsAddAndRemoveWholeNames) {
  TCExcludedAttrList list;
  TCString text(" email ,\tdirName.O");
  list.addDescriptor("subjectAltName", text.c_str());
  EXPECT_STREQ(list.findRule("subjectAltName")->attributes(), "email,dirName.O");
  // Null because "email" is already in the list; the stored text is unchanged.
  EXPECT_EQ(list.addAttribute("subjectAltName", "email"), nullptr);
  EXPECT_STREQ(list.addAttribute("subject", "title"), "title");
  EXPECT_STREQ(list.removeAttribute("subjectAltName", "email"), "dirName.O");
  EXPECT_EQ(list.removeAttribute("nothing", "email"), nullptr);
  TCExcludedAttrExtDescriptor* subject = list.findRule("subject");
  // False says the list is now empty, not that the removal failed.
  EXPECT_FALSE(subject->removeAttribute("title"));
  EXPECT_STREQ(subject->attributes(), "");
  // Whole names only: "mail" is no item of "email".
  TCExcludedAttrExtDescriptor rule("subjectAltName");
  rule.setAttributesList("emailAddress,dirName.O");
  EXPECT_FALSE(rule.hasAttribute("email"));
  EXPECT_FALSE(rule.hasAttribute("mail"));
  EXPECT_TRUE(rule.hasAttribute("dirName.O"));
  // A list longer than the field is cut, and stays terminated.
  std::string longText(400, 'a');
  rule.setAttributesList(longText.c_str());
  // 255 characters and the closing NUL fill the field.
  EXPECT_EQ(std::string(rule.attributes()).size(), 255u);
  char small[8];
  rule.getAttrList(small, sizeof small);
  // An eight-byte buffer takes seven letters and the NUL.
  EXPECT_STREQ(small, "aaaaaaa");

  TCExcludedAttrList copy;
  copy.copyFrom(list);
  EXPECT_TRUE(copy.equal(list));
  // Both lists still hold the same targets, and only the text of "subject" differs, "OU" against
  // an empty one. This shows that equal looks past the targets and that the copy has rules of its
  // own.
  copy.addAttribute("subject", "OU");
  EXPECT_FALSE(copy.equal(list));
}

// The subject directory attributes: a rule deletes the attributes it names by
// whole short name and the extension goes when none is left.
TEST_F(SubjectAttrsTest, DirectoryAttributesRuleDeletesNamedAttributes) {
  const int tin = zexNid(zexobj::TIN);
  const int edrpou = zexNid(zexobj::EDRPOU_Code);
  // Builds two extensions: directory attributes with both codes, and a key usage that no rule
  // names and that must survive each run. The stack is freed here after addExt, so the list does
  // not depend on it.
  auto makeList = [&](TX509v3ExtList& list) {
    SUBJECT_DIRECTORY_ATTRIBUTES* attrs = sk_X509_ATTRIBUTE_new_null();
    sk_X509_ATTRIBUTE_push(attrs, X509_ATTRIBUTE_create_by_NID(nullptr, tin, V_ASN1_PRINTABLESTRING, "1234567890", 10));
    sk_X509_ATTRIBUTE_push(attrs, X509_ATTRIBUTE_create_by_NID(nullptr, edrpou, V_ASN1_PRINTABLESTRING, "12345678", 8));
    list.addExt(NID_subject_directory_attributes, attrs, false);
    SUBJECT_DIRECTORY_ATTRIBUTES_free(attrs);
    list.addExt(NID_key_usage, TCString("digitalSignature"), nullptr);
  };
  {
    TX509v3ExtList list;
    makeList(list);
    TCExcludedAttrList rules;
    rules.addDescriptor("subjectDirectoryAttributes", "TIN,EDRPOU");  // EDRPOU is no whole name here
    rules.processExtList(list);
    // One attribute is left, so the extension is rewritten and not dropped, and the count stays at
    // two.
    ASSERT_EQ(list.count(), 2);
    // d2i hands out a decoded structure that the test has to free.
    auto* left = static_cast<SUBJECT_DIRECTORY_ATTRIBUTES*>(list.byNid(NID_subject_directory_attributes)->d2i());
    ASSERT_NE(left, nullptr);
    ASSERT_EQ(sk_X509_ATTRIBUTE_num(left), 1);
    EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(left, 0))), edrpou);
    SUBJECT_DIRECTORY_ATTRIBUTES_free(left);
  }
  {
    TX509v3ExtList list;
    makeList(list);
    TCExcludedAttrList rules;
    rules.addDescriptor("subjectDirectoryAttributes", "TIN,EDRPOU_Code");
    rules.processExtList(list);
    // Both attributes are named, so the directory extension goes and the key usage moves up to
    // index 0.
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.at(0)->nid(), NID_key_usage);
  }
  TZeX509Name name;
  name.addEntryByNid(NID_commonName, "Іван");
  name.addEntryByNid(NID_title, "Директор");
  TCExcludedAttrList subjectRules;
  // The name has no "street" entry, which must not stop or disturb the removal of the title.
  subjectRules.addDescriptor("subject", "title,street");
  subjectRules.processSubject(name);
  EXPECT_EQ(name.entryCount(), 1);
}

// Registration codes: the subject's code goes into the directory attributes,
// and a directory code into the subject.
TEST_F(SubjectAttrsTest, RegistrationCodesAreAligned) {
  const int edrpou = zexNid(zexobj::EDRPOU_Code);
  {
    TZeX509Req req;
    TZeX509Name name;
    name.addEntryByNid(NID_commonName, "Фірма");
    // The code follows the "NTRUA-" prefix, and the directory attribute is expected to hold just
    // "12345678".
    name.addEntryByNid(NID_organizationIdentifier, "NTRUA-12345678");
    req.setSubject(name.get(false));
    STACK_OF(X509_EXTENSION)* stack = sk_X509_EXTENSION_new_null();
    EXPECT_TRUE(checkSubjCDAFieldsExt(&req, stack));
    // The stack began empty, so this one extension was added by the call.
    ASSERT_EQ(sk_X509_EXTENSION_num(stack), 1);
    TX509v3ExtList list(stack);
    auto* attrs = static_cast<SUBJECT_DIRECTORY_ATTRIBUTES*>(list.at(0)->d2i());
    ASSERT_NE(attrs, nullptr);
    ASSERT_EQ(sk_X509_ATTRIBUTE_num(attrs), 1);
    X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(a)), edrpou);
    const ASN1_STRING* v = X509_ATTRIBUTE_get0_type(a, 0)->value.asn1_string;
    // The string is built from pointer and length, because ASN.1 string data is not to be read as
    // NUL-terminated text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), ASN1_STRING_length(v)), "12345678");
    SUBJECT_DIRECTORY_ATTRIBUTES_free(attrs);
    sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free);
  }
  {
    TZeX509Req req;
    TZeX509Name name;
    name.addEntryByNid(NID_commonName, "Фірма");
    req.setSubject(name.get(false));
    TX509v3ExtList list;
    SUBJECT_DIRECTORY_ATTRIBUTES* attrs = sk_X509_ATTRIBUTE_new_null();
    sk_X509_ATTRIBUTE_push(attrs, X509_ATTRIBUTE_create_by_NID(nullptr, edrpou, V_ASN1_PRINTABLESTRING, "87654321", 8));
    list.addExt(NID_subject_directory_attributes, attrs, false);
    SUBJECT_DIRECTORY_ATTRIBUTES_free(attrs);
    STACK_OF(X509_EXTENSION)* stack = list.makeExtStack();
    EXPECT_TRUE(checkSubjCDAFieldsExt(&req, stack));
    // In this direction the prefix is put back: the directory code "87654321" becomes
    // "NTRUA-87654321" in the subject.
    EXPECT_EQ(req.getSubject()->getEntryByNid(NID_organizationIdentifier), TCString("NTRUA-87654321"));
    // The existing extension is enough; no second one may appear.
    EXPECT_EQ(sk_X509_EXTENSION_num(stack), 1);
    sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free);
  }
  // With neither a request nor a stack there is nothing to align, and that counts as success.
  EXPECT_TRUE(checkSubjCDAFieldsExt(nullptr, nullptr));
}

// The three bits cover the view's branches: the lock value, a row with its own caption (0x100) and
// a row captioned by OpenSSL (0x1). The fixed values carry markup characters to exercise escaping.
class Record : public TZeXHiddenAttrSource {
 public:
  uint64_t usedMask() const override { return ZEX_ATTR_LOCK_PASSWORD | 0x100 | 0x1; }
  TCString getStrValue(uint64_t bit) const override {
    if (bit == ZEX_ATTR_LOCK_PASSWORD) return lock;
    if (bit == 0x100) return "<script>alert(1)</script>@x.ua";
    return "Іван & Co";
  }
  TCString lock;
};

TEST_F(SubjectAttrsTest, HiddenAttributesViewSplitsTheLockValueAndEscapes) {
  TCString phrase, question;
  EXPECT_TRUE(splitLockPasswod("слово|питання?", phrase, question));
  EXPECT_EQ(phrase, TCString("слово"));
  EXPECT_EQ(question, TCString("питання?"));
  EXPECT_FALSE(splitLockPasswod("без питання", phrase, question));
  EXPECT_EQ(phrase, TCString("без питання"));
  // The bar is there but nothing follows it, so there is no question to report.
  EXPECT_FALSE(splitLockPasswod("слово|", phrase, question));

  Record r;
  // Splits into the phrase with markup in it and the question after the bar.
  r.lock = "тиша<b>|де?";
  TCString html;
  getHiddenAttrsHTMLView(r, html);
  const std::string s = html.c_str();
  EXPECT_EQ(s.rfind("<table cellspacing=0 cellpadding=5 width = 95%>", 0), 0u) << s;
  // A single percent sign shows that the doubled one in the row format went through formatting.
  EXPECT_NE(s.find("<td width = 25%><b>"), std::string::npos) << s;
  // The question's row comes before the phrase's, the reverse of their order in the stored value.
  EXPECT_LT(s.find("де?"), s.find("тиша&lt;b&gt;")) << s;
  EXPECT_EQ(s.find("<script>"), std::string::npos) << s;
  EXPECT_NE(s.find("Іван &amp; Co"), std::string::npos) << s;
  // Eight is the length of the closing tag, so nothing may follow it.
  EXPECT_EQ(s.substr(s.size() - 8), "</table>");

  // Without a bar the view takes its one-row branch, and the whole value must appear there.
  r.lock = "тільки фраза";
  getHiddenAttrsHTMLView(r, html);
  EXPECT_NE(std::string(html.c_str()).find("тільки фраза"), std::string::npos);
}

}  // namespace
