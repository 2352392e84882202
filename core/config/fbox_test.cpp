// Flags-box descriptors: conversions, the registry and the XML form.
#include <gtest/gtest.h>

#include <memory>

#include "xml_test_util.h"
#include "zex/fbox.h"
#include "zex/xml_parser.h"

namespace {

// A = 1, B = 4 (hidden), C = 8, Z = 0.
TCFlagsBoxDescriptor sample(const char* name = "sample") {
  // Z has the value zero but also a name, so it does not end the array; the empty element after it
  // does.
  const TCFBoxField fields[] = {{"A", "Cap A", 1},
                                {"B", "Cap B", 4, 1},
                                {"C", "Cap C", 8},
                                {"Z", "Cap Z", 0},
                                {}};
  return TCFlagsBoxDescriptor(name, fields);
}

std::unique_ptr<TCXMLNode> parse(const char* text) {
  TCXMLNodeParser p(false);
  // EXPECT is used because a fatal ASSERT needs a function that returns void. A caller must check
  // the pointer itself.
  EXPECT_EQ(p.doParse(text), 0u);
  TCXMLNode* root = p.rootPtr();
  // The root is taken out of the parser before the parser is destroyed, so the returned unique_ptr
  // is left as its owner.
  p.setRoot(nullptr);
  return std::unique_ptr<TCXMLNode>(root);
}

}  // namespace

TEST(FlagsBox, NamesAndCaptionsFromValues) {
  const TCFlagsBoxDescriptor d = sample();
  struct Case {
    int64_t value;
    bool multi;
    const char* names;
    const char* captions;
  } cases[] = {
      {13, true, "A,B,C", "Cap A,Cap B,Cap C"},  // hidden fields count in a set
      {4, false, "", ""},                        // but not as a single value
      {2, true, "", ""},                         // bits without a field are skipped
      {8, false, "C", "Cap C"},
      {0, false, "Z", "Cap Z"},
      {-1, true, "A,B,C", "Cap A,Cap B,Cap C"},
      {9, false, "", ""},
  };
  // The row with 9 shows the difference between the modes: fields 1 and 8 both exist, but a single
  // lookup needs one field equal to 9. For -1 all 64 bits are set and only those with a field give
  // names; Z is absent because zero has no bit.
  for (const auto& c : cases) {
    EXPECT_EQ(d.textByFlag(c.value, c.multi), TCString(c.names)) << c.value << c.multi;
    EXPECT_EQ(d.captionByFlag(c.value, c.multi), TCString(c.captions)) << c.value << c.multi;
  }
}

TEST(FlagsBox, ValuesFromNames) {
  const TCFlagsBoxDescriptor d = sample();
  struct Case {
    const char* text;
    bool multi;
    int64_t value;
  } cases[] = {
      {"A,C", true, 9}, {"a,c", true, 9}, {"A,X", true, 1}, {"X", true, 0}, {"", true, 0},
      {"X", false, -1}, {"c", false, 8},  {"A, C", true, 1},  // pieces are not trimmed
  };
  // "X" gives 0 in a list and -1 alone. In "A, C" the second piece starts with a space, so only A
  // counts and the result is 1.
  for (const auto& c : cases) EXPECT_EQ(d.flagsByText(c.text, c.multi), c.value) << c.text;
  EXPECT_EQ(d.valueByName("B"), 4);
  EXPECT_EQ(d.captionByName("nope"), TCString(""));
}

TEST(FlagsBox, CaptionsFromNamesAndNumbers) {
  const TCFlagsBoxDescriptor d = sample();
  EXPECT_EQ(d.captionByNames("A,X,C", true), TCString("Cap A, Cap C"));
  EXPECT_EQ(d.captionByNames("A,C,X", true), TCString("Cap A, Cap C")) << "no dangling separator";
  EXPECT_EQ(d.captionByNames("B", false), TCString(""));
  EXPECT_EQ(d.captionByNames("B", true), TCString("Cap B"));
  // The text "zz" is skipped as no number. In the next check 4 is the value of the hidden B, and
  // numbers are looked up singly, so only C remains.
  EXPECT_EQ(d.captionByValues("1,zz,8"), TCString("Cap A, Cap C"));
  EXPECT_EQ(d.captionByValues("0x8,4"), TCString("Cap C"));
  TCFlagsBoxDescriptor hex("hex");
  // One field is 16 and the other 10, so the caption returned for "10" reveals which base was
  // used.
  hex.addField("S", "Sixteen", 16);
  hex.addField("T", "Ten", 10);
  EXPECT_EQ(hex.captionByValue("10", false), TCString("Sixteen")) << "hexadecimal is read first";
  EXPECT_EQ(hex.captionByValue("zz", false), TCString(""));
}

TEST(FlagsBox, FieldsAreUniqueByNameInFirstOrder) {
  TCFlagsBoxDescriptor d = sample();
  // The name differs from C only in letter case, so the field is replaced at its index 2 and the
  // count stays at four.
  d.addField("c", "New C", 32);
  ASSERT_EQ(d.values().count(), 4);
  EXPECT_EQ(d.values().at(2)->caption, TCString("New C"));
  EXPECT_EQ(d.values().at(2)->value, 32u);
  TCFlagsBoxDescriptor other("o");
  other.addField("A", "Other A", 64);
  other.addField("D", "Cap D", 16);
  // The other descriptor offers A as 64 and D as 16. Only D is new, which makes five fields and
  // leaves A at 1.
  d.updateFrom(&other);
  ASSERT_EQ(d.values().count(), 5);
  EXPECT_EQ(d.valueByName("A"), 1) << "existing fields stay";
  EXPECT_EQ(d.valueByName("D"), 16);
  EXPECT_FALSE(d.addFields(nullptr));
}

TEST(FlagsBox, RegistryAndAliases) {
  const TCFBoxField fields[] = {{"R1", "One", 1}, {"R2", "Two", 2}, {}};
  // The registry lives as long as the process and is shared with the other tests, so the names
  // used here must not occur elsewhere; "noSuchBox" must stay unregistered.
  TCFlagsBoxDescriptor* d = addFBFields("regTest", fields);
  EXPECT_EQ(findFBFields("REGTEST"), d);
  EXPECT_EQ(fbTextByFlag("regTest", 3, true), TCString("R1,R2"));
  EXPECT_EQ(fbCaptionByFlag("regTest", 2, false), TCString("Two"));
  EXPECT_EQ(fbFlagsByText("regTest", "R2", false), 2);
  EXPECT_EQ(fbCaptionByNames("regTest", "R1,R2", true), TCString("One, Two"));
  EXPECT_EQ(fbCaptionByValues("regTest", "2"), TCString("Two"));
  EXPECT_EQ(fbCaptionByValue("regTest", "1", false), TCString("One"));
  // Without a descriptor: the number, the text itself, nothing or all ones.
  EXPECT_EQ(fbTextByFlag("noSuchBox", 12, true), TCString("12"));
  EXPECT_EQ(fbCaptionByFlag("noSuchBox", -3, false), TCString("-3"));
  EXPECT_EQ(fbCaptionByValue("noSuchBox", "t", false), TCString("t"));
  EXPECT_EQ(fbCaptionByNames("noSuchBox", "x", true), TCString(""));
  EXPECT_EQ(fbFlagsByText("noSuchBox", "x", true), -1);

  // A failed alias must not leave a descriptor behind: the next call would then find the name
  // taken and return true without copying any field.
  EXPECT_FALSE(addFBAlias("noSuchBox", "regAlias"));
  EXPECT_TRUE(addFBAlias("regTest", "regAlias"));
  TCFlagsBoxDescriptor* alias = findFBFields("regAlias");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->aliasName(), TCString("regTest"));
  EXPECT_EQ(alias->values().count(), 2);
  // Only the first element, R1, is passed, and it overwrites itself. The added R3 is what makes
  // the original differ from the alias, which keeps its two fields.
  addFBField("regTest", fields);  // changes the original only
  const TCFBoxField extra("R3", "Three", 4);
  addFBField("regTest", &extra);
  EXPECT_TRUE(addFBAlias("regTest", "regAlias")) << "an existing name is left as it is";
  EXPECT_EQ(findFBFields("regAlias")->values().count(), 2);
}

TEST(FlagsBox, XmlReadingAndWriting) {
  auto root = parse(
      "<boxes>"
      "  <xmlBox><F1 val='0x10' capt='Sixteen'/><F0 val='0' capt='Zero'/><Fbad val='abc' capt='x'/>"
      "    <Fnocap val='2'/><Fnoval capt='y'/><Fbig val='0xFFFFFFFFFFFFFFFF' capt='All'/></xmlBox>"
      "  <xmlBoxAlias alias='xmlBox'/>"
      "</boxes>");
  ASSERT_TRUE(root);
  // Fbad, Fnocap and Fnoval each lack a usable number or an attribute, so F1, F0 and Fbig remain.
  // These three are also what the alias copies.
  addXMLFBDescriptors(root.get());
  TCFlagsBoxDescriptor* d = findFBFields("xmlBox");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->textByFlag(16, false), TCString("F1"));
  EXPECT_EQ(d->valueByName("F0"), 0);
  EXPECT_EQ(d->fieldByName("Fbad"), nullptr);
  EXPECT_EQ(d->fieldByName("Fnocap"), nullptr);
  EXPECT_EQ(d->fieldByName("Fnoval"), nullptr);
  ASSERT_NE(d->fieldByName("Fbig"), nullptr);
  // The value exceeds the signed range, so it is checked as unsigned on the field itself;
  // valueByName would give -1.
  EXPECT_EQ(d->fieldByName("Fbig")->value, ~uint64_t{0});
  EXPECT_EQ(findFBFields("xmlBoxAlias")->values().count(), 3);

  // A second load keeps the first values and adds new names.
  auto again = parse("<b><xmlBox><F1 val='0x20' capt='Other'/><F2 val='0x40' capt='Sixty-four'/></xmlBox></b>");
  addXMLFBDescriptors(again.get());
  // The second file offers 32 for F1, but the 16 from the first load stays; only F2, 0x40 or 64,
  // is new.
  EXPECT_EQ(d->valueByName("F1"), 16);
  EXPECT_EQ(d->valueByName("F2"), 64);

  // Written form, with a caption that needs escaping, read back by the outside checker and by us.
  d->addField("Amp", "a & b < \"c\"", 0x80);
  TCStringList lines;
  // XML needs a single root element, and the writer produces only the descriptors, so the test
  // adds the outer pair. The output holds the whole registry, including whatever other tests have
  // registered.
  lines.add("<boxes>");
  toXMLAllFBDescriptors(lines);
  lines.add("</boxes>");
  EXPECT_NE(lines.find("        <F1 val = \"0x10\" capt = \"Sixteen\"/>"), -1);
  EXPECT_NE(lines.find("    <xmlBoxAlias alias =\"xmlBox\" />"), -1);
  XmlTempDir dir;
  const std::string file = dir.file("boxes.xml");
  ASSERT_EQ(lines.saveToFile(file.c_str()), 0);
  EXPECT_EQ(xmllintCheck(file), 0) << readAll(file);
  TCXMLNodeParser p(false);
  ASSERT_EQ(p.load(file.c_str()), 0u);
  // This descriptor is not in the registry, so what it holds comes from the file alone and not
  // from a merge with the fields still in memory.
  TCFlagsBoxDescriptor back("back");
  fromXMLFBDescriptor(p.rootPtr()->findNode("xmlBox"), &back);
  EXPECT_EQ(back.captionByName("Amp"), TCString("a & b < \"c\""));
  // -1 is the value with all bits set and not a sign of a missing field. The equal counts below
  // confirm that no field was lost, including F0, whose zero is written as "0x0" and read as a
  // value.
  EXPECT_EQ(back.valueByName("Fbig"), -1);
  EXPECT_EQ(back.values().count(), d->values().count());
}
