// X.509 editable entries: the entry text, the editable subject name with OpenSSL's
// own name printing, and the XML form of entries (both writers and both readers).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "xml_test_util.h"
#include "zex/ZeX509Name.h"
#include "zex/objects.h"
#include "zex/x509_entries.h"
#include "zex/xml_parser.h"

namespace {

// Independent check of a name: OpenSSL prints it in RFC 2253 form, last entry first. Taking
// ASN1_STRFLGS_ESC_MSB out of the flags leaves Cyrillic as plain UTF-8 instead of hex escapes, so
// expected texts can be written literally.
std::string opensslPrint(const TZeX509Name& name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  X509_NAME_print_ex(bio.get(), name.get(), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
  // freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Hands the tree to the test. The parser must let go of its root before it is destroyed, or the
// returned pointer and the parser would both own it. A parse error is reported but does not stop
// the test.
std::unique_ptr<TCXMLNode> parse(const std::string& text) {
  TCXMLNodeParser p(false);
  EXPECT_EQ(p.doParse(text.c_str()), 0u) << text;
  TCXMLNode* root = p.rootPtr();
  p.setRoot(nullptr);
  return std::unique_ptr<TCXMLNode>(root);
}

}  // namespace

TEST(X509Entry, EntryTextGivesCriticalMarkCaptionAndValue) {
  // Uses all the parts of an entry text at once: mark, name, type, caption and value.
  TCX509Entry e("!CN?str|Common name=Ivan");
  EXPECT_TRUE(e.isCritical());
  EXPECT_EQ(e, TCString("CN"));
  EXPECT_EQ(e.getValueType(), xvtString);
  EXPECT_EQ(e.getCaption(), TCString("Common name"));
  EXPECT_EQ(e.getValue(), TCString("Ivan"));
  EXPECT_EQ(e.getNid(), NID_commonName);
  EXPECT_EQ(e.getName(), TCString("Common name"));
  // The long name is the system's caption of the object, not libcrypto's name.
  EXPECT_EQ(e.longName(), TCString(zexObjectCaption(NID_commonName)));
  // Guards the separation: longName must not fall back to libcrypto's own long name for a known
  // object.
  EXPECT_NE(e.longName(), TCString("commonName"));

  TCX509Entry byNid(NID_commonName);
  EXPECT_EQ(byNid, TCString("CN"));
  EXPECT_EQ(byNid.getValueType(), xvtString);

  // Only the first equals sign separates, and the bar after it belongs to the value, so no caption
  // arises and getName gives the bare name.
  TCX509Entry plain("O=a=b|c");
  EXPECT_EQ(plain, TCString("O"));
  EXPECT_EQ(plain.getValue(), TCString("a=b|c")) << "the value is cut off at the first '='";
  EXPECT_EQ(plain.getValueType(), xvtString) << "untyped names take the type of their object";
  EXPECT_EQ(plain.getName(), TCString("O"));

  // With no object behind the name there is no system caption, so longName has to take the entry's
  // own.
  TCX509Entry own("myField|Моє поле");
  EXPECT_EQ(own.getNid(), NID_undef);
  EXPECT_EQ(own.longName(), TCString("Моє поле"));

  TCX509ExtPrameter param("pathlen?int");
  EXPECT_EQ(param.longName(), TCString("pathlen")) << "a parameter without caption is captioned by name";

  TCX509Entry copy(e);
  EXPECT_TRUE(copy.isCritical());
  EXPECT_EQ(copy.getCaption(), TCString("Common name"));
  // duplicate goes through the base pointer, so the cast proves that the copy kept the derived
  // class and, with it, the caption.
  std::unique_ptr<TCXEditsEntry> dup(e.duplicate());
  EXPECT_NE(dynamic_cast<TCX509Entry*>(dup.get()), nullptr);
  EXPECT_EQ(static_cast<TCX509Entry*>(dup.get())->getCaption(), TCString("Common name"));
}

TEST(X509NameList, ConvertsToADistinguishedNameOpenSSLPrints) {
  // Five names but four values: OU is left blank on purpose, to see it dropped from the built
  // name.
  TCX509NameList list("C,O,OU,CN,serialNumber");
  ASSERT_EQ(list.count(), 5);
  list.setValue(NID_countryName, "UA");
  list.setValue(NID_organizationName, "ТОВ \"Ромашка\", Київ");
  list.setValue(NID_commonName, "Іван Петренко");
  list.setValue(NID_serialNumber, "1234");
  TZeX509Name name;
  list.getX509name(name);
  EXPECT_EQ(name.entryCount(), 4) << "an empty value stays out of the name";
  // OpenSSL lists the entries in reverse and escapes the quotes and the comma inside O; the list's
  // own bkOneLine below gives the same order without escapes.
  EXPECT_EQ(opensslPrint(name),
            "serialNumber=1234,CN=Іван Петренко,O=ТОВ \\\"Ромашка\\\"\\, Київ,C=UA");

  TCX509NameList back(name);
  EXPECT_EQ(back.count(), 4);
  EXPECT_EQ(back.bkOneLine(',', 0), TCString("serialNumber=1234,CN=Іван Петренко,O=ТОВ \"Ромашка\", Київ,C=UA"));
  std::unique_ptr<TZeX509Name> again(back.asX509name());
  // Closes the circle from name to list and back to a name.
  EXPECT_TRUE(again->isEquivalent(name));

  // The name has a CN but no L. Updating therefore fills CN and leaves the locality typed in,
  // while valuesFromName afterwards blanks it.
  TCX509NameList partial("CN,L");
  partial.setValue(NID_localityName, "Львів");
  partial.updateValuesFromName(name);
  TCString v;
  partial.getValue(NID_commonName, v);
  EXPECT_EQ(v, TCString("Іван Петренко"));
  partial.getValue(NID_localityName, v);
  EXPECT_EQ(v, TCString("Львів"));
  partial.valuesFromName(name);
  partial.getValue(NID_localityName, v);
  EXPECT_EQ(v, TCString(""));

  TCX509NameList slash;
  // Splits into "ignored", "C=UA", "CN=Ivan", "O=" and "=x". The first is skipped by position, the
  // last two because the value or the name is missing.
  slash.parseOSSLOneLine("ignored/C=UA/CN=Ivan/O=/=x");
  EXPECT_EQ(slash.oneLine(',', 0), TCString("C=UA,CN=Ivan"));
}

TEST(X509NameList, ValuesPreparedForDistinguishedNameText) {
  // The cases cover the comma turned into a blank, a plain cut, the escaping order, the other
  // special characters, and a cut inside a two-byte letter. For "x\y" in the third case the
  // backslash must be doubled once only.
  struct Case {
    const char* in;
    int maxLen;
    const char* out;
  } cases[] = {
      {"a,b=c", 0, "a b\\=c"},
      {"abcdef", 3, "abc"},
      {"x\\y\"z", 0, "x\\\\y\\\"z"},
      {"+<>#;", 0, "\\+\\<\\>\\#\\;"},
      {"Київ", 3, "К"},  // never half a letter
  };
  // Each case gets a fresh list, because prepareValues2DN rewrites the value in place.
  for (const auto& c : cases) {
    TCX509NameList list("CN");
    list.at(0)->setValue(c.in);
    list.prepareValues2DN(c.maxLen);
    EXPECT_EQ(list.at(0)->getValue(), TCString(c.out)) << c.in;
  }
}

TEST(X509NameList, ObjectNameHtmlAndSubItems) {
  TZeX509Name name;
  name.addEntryByNid(NID_commonName, "Ivan");
  name.addEntryByNid(NID_organizationName, "Org");
  // A single attribute whose value holds a comma, so getObjectName has to split it into two parts.
  name.addEntryByNid(NID_organizationalUnitName, "A, B");
  EXPECT_EQ(getObjectName(name, "CN,O", ";"), TCString("CN=Ivan; O=Org"));
  // The separator starts with a blank and ends without one: before its removal the text is " OU=B
  // / OU=A /", and taking off " /" and the leading blank leaves the expected result.
  EXPECT_EQ(getObjectName(name, "OU", " /"), TCString("OU=B / OU=A")) << "values from the last to the first";
  EXPECT_EQ(getObjectName(name, "L", ";"), TCString(""));

  TCX509NameList list(name);
  // Markup and an ampersand in a value, to show that getHTML writes them as text and not as tags.
  list.at(0)->setValue("<b>Ivan</b> & Co");
  const TCString html = list.getHTML(true);
  EXPECT_EQ(html.pos("<b>Ivan"), -1) << html.c_str();
  EXPECT_NE(html.pos("&lt;b&gt;Ivan&lt;/b&gt; &amp; Co"), -1) << html.c_str();
  EXPECT_TRUE(html.startsWith((std::string("<table><tr><td><b>") + zexObjectCaption(NID_commonName) + " :</b></td>").c_str()))
      << html.c_str();
  EXPECT_FALSE(list.getHTML(false).startsWith("<table>"));

  // The filter names C, which this name lacks: the sub-items show a dash line in its place, so
  // positions still match the filter.
  TCX509NameList filter("O,C");
  TCString items;
  name.getX509NameSubItems(items, &filter);
  EXPECT_EQ(items, TCString("Org\n-\n"));
  TCString items2;
  name.getX509NameSubItems(items2, "CN,C");
  EXPECT_EQ(items2, TCString("Ivan\n-\n"));
  TCString table;
  name.getHtml(table, &filter);
  // Rows read with the system's captions, never OpenSSL's long names.
  EXPECT_NE(table.pos(zexObjectCaption(NID_organizationName)), -1) << table.c_str();
  EXPECT_EQ(table.pos("organizationName"), -1) << table.c_str();
  // CN is in the name but not in the filter, so its row must be missing.
  EXPECT_EQ(table.pos(zexObjectCaption(NID_commonName)), -1) << table.c_str();
}

TEST(X509EntryList, SelectingAndMaskingEntries) {
  TCX509EntryList src("CN,O,L");
  src.setValue(TCString("CN"), TCString("Ivan"));
  src.setValue(TCString("O"), TCString("Org"));
  TCX509EntryList picked;
  // The names differ in case and order from the source, and X does not exist. The result follows
  // the request in both order and spelling.
  src.getEntries(picked, "o, cn, X");
  ASSERT_EQ(picked.count(), 2);
  EXPECT_EQ(picked.oneLine(',', 0), TCString("o=Org,cn=Ivan"));
  TCX509EntryList masked;
  src.maskEntries(masked, "L,CN,ST");
  // Masking follows the source's order instead, so CN precedes L although L was asked for first;
  // ST is unknown and comes last without a value.
  EXPECT_EQ(masked.oneLine(',', 0), TCString("CN=Ivan,L=,ST="));
  TCX509EntryList everything;
  src.maskEntries(everything, "");
  EXPECT_EQ(everything.count(), 3);
  // CN is present already and the piece after the last comma is empty, so only street is added.
  src.append("CN, street,");
  EXPECT_EQ(src.count(), 4);
}

// A stub entry stands for a list someone else owns: the lists it stood for
// outlive it, whichever it stood for last.
TEST(X509StubListEntry, ListsItStandsForOutliveIt) {
  TCX509EntryList first("CN,O");
  TCX509EntryList second("L");
  {
    // The inner scope ends the stub's life while both lists are still in use below.
    TCX509StubListEntry stub(first);
    EXPECT_EQ(stub.subEntries(), &first);
    EXPECT_EQ(stub.getSubEntries(), &first);
    // Switching lists must let go of the first without freeing it.
    stub.setList(second);
    EXPECT_EQ(stub.subEntries(), &second);
  }
  EXPECT_EQ(first.count(), 2);
  // Writing to the list after the stub is gone shows that it is still alive, not merely that its
  // count can be read.
  second.setValue(TCString("L"), TCString("Kyiv"));
  EXPECT_EQ(second.oneLine(',', 0), TCString("L=Kyiv"));
}

TEST(X509EntryXml, ReadersAndWritersFollowTheAttributeTable) {
  // The same element goes to both readers, which treat opts differently: the overlay stops at it,
  // while the building reader lets the flag attributes decide afterwards.
  auto el = parse("<e opts='3' optional='no'/>");
  TCX509Entry overlay("e?str");
  overlay.updateFromXML(el.get());
  EXPECT_EQ(overlay.flags(), 3) << "opts wins over the flag attributes";
  TCX509Entry built;
  built.fromXMLNode(el.get());
  // Bits 1 and 2 from opts are cleared by the missing or negative attributes, and canNegative is
  // on by default.
  EXPECT_EQ(built.flags(), XEF_CANNEGATIVE);
  EXPECT_EQ(built.getValueType(), xvtUndef);

  // Untyped: the text form says "undef", which reads back as untyped; the node form is silent.
  TCString text;
  ASSERT_TRUE(built.toXML(text, 0));
  EXPECT_EQ(text, TCString("<e type=\"undef\"/>\n"));
  // Holder on the stack: the node made by toXML hangs below it, so the test does not free it
  // itself.
  TCXMLNode holder("h", nullptr);
  TCXMLNode* n = built.toXML(&holder);
  EXPECT_EQ(n->getAttribute("type"), nullptr);
  EXPECT_EQ(n->getStringAttrNC("canNegative", ""), TCString("yes"));

  // Read-only without disabled is written by both writers and lost by both readers.
  TCX509Entry ro("r?str");
  // Sets only the read-only bit, so canNegative is off and appears as "no" in the text form.
  ro.setFlags(true, XEF_RDONLY);
  TCString roText;
  // Level 1 gives the two leading blanks in the expected text.
  ASSERT_TRUE(ro.toXML(roText, 1));
  EXPECT_EQ(roText, TCString("  <r type=\"str\" rdOnly=\"yes\" canNegative=\"no\"/>\n"));
  TCXMLNode h2("h", nullptr);
  TCXMLNode* roNode = ro.toXML(&h2);
  EXPECT_EQ(roNode->getStringAttrNC("rdOnly", ""), TCString("yes"));
  // Runs the same checks on the parsed text form and on a copy of the node form. Both expressions
  // yield raw pointers, which owned takes over at the start of each pass.
  for (TCXMLNode* src : {parse(roText.str()).release(), roNode->duplicate()}) {
    std::unique_ptr<TCXMLNode> owned(src);
    TCX509Entry back;
    back.fromXMLNode(owned.get());
    EXPECT_FALSE(back.checkFlag(XEF_RDONLY));
    TCX509Entry over("r?str");
    over.updateFromXML(owned.get());
    EXPECT_FALSE(over.checkFlag(XEF_RDONLY));
  }
  // The counterpart of the case above: disabled does come back, and brings read-only along.
  auto dis = parse("<d disabled='yes'/>");
  TCX509Entry d;
  d.fromXMLNode(dis.get());
  EXPECT_TRUE(d.checkFlag(XEF_DISABLED) && d.checkFlag(XEF_RDONLY));

  // A caption that names an object by its long name gives the entry that object.
  auto byCaption = parse("<myCN capt='commonName' val='x'/>");
  TCX509Entry c;
  c.fromXMLNode(byCaption.get());
  EXPECT_EQ(c.getNid(), NID_commonName);
  EXPECT_EQ(c.getValue(), TCString("x"));
  auto textValue = parse("<O>  Org  </O>");
  TCX509Entry t;
  t.fromXMLNode(textValue.get());
  EXPECT_EQ(t.getValue(), TCString("Org")) << "the element's text stands in for a missing val";
}

TEST(X509EntryXml, EveryTypeRoundTripsThroughBothForms) {
  XmlTempDir dir;
  TCX509EntryList list;
  // Goes through every value type by its number, so a type added within this range is covered
  // without a new case.
  for (int t = xvtUndef; t <= xvtNumSet; ++t) {
    const std::string name = std::string("f") + std::to_string(t + 1);
    TCXEditsEntry* e = list.addEntry((name + "?" + xvtByType(static_cast<TCEditsEntryType>(t))).c_str());
    // Set explicitly because parsing the text replaces an undefined type with the type of the
    // object, and the undefined case would otherwise be lost.
    e->setValueType(static_cast<TCEditsEntryType>(t));
    // Sets and sequences are left out because their value is made of members; they get entries of
    // their own below. The text holds every character XML needs escaped plus a non-ASCII letter.
    if (t != xvtSet && t != xvtSequence) e->setValue("v&<\"'> Ї");
    e->setAltList("a,b");
    e->setInputMask("99\n99");
    // canNegative has to be on for the flags to match later: the reader turns it on when the
    // attribute is missing.
    e->setFlags(true, XEF_CANNEGATIVE | XEF_NOSTAN);
    static_cast<TCX509Entry*>(e)->getCaption() = "Cap & <co>";
    static_cast<TCX509Entry*>(e)->extInitString() = "init $val";
  }
  TCXEditsEntry* set = list.addEntry("members?set");
  // For a set, assigning the value creates the members CN and O, which are counted after reading
  // back.
  set->setValue("CN,O");
  TCXEditsEntry* seq = list.addEntry("seqf?seq");
  set->setFlags(true, XEF_CANNEGATIVE | XEF_NOSTAN);
  seq->setFlags(true, XEF_CANNEGATIVE | XEF_NOSTAN);
  // The cast reaches the addEntry that takes an entry text; the sub-entry list creates itself on
  // the first request.
  static_cast<TCX509EntryList*>(seq->getSubEntries())->addEntry("a?int=1");
  static_cast<TCX509EntryList*>(seq->getSubEntries())->addEntry("b?~str=x y");

  // Text form: well-formed for the outside checker, and the building reader gets the list back.
  TCString text;
  ASSERT_TRUE(list.toXML(text, "entries", 0));
  const std::string file = dir.write("entries.xml", text.str());
  // An outside tool checks the text, so an error that this writer and this parser share would
  // still be noticed.
  EXPECT_EQ(xmllintCheck(file), 0) << text.c_str();
  EXPECT_NE(text.pos("<members type=\"set\" val=\"CN,O\" noStan=\"yes\"/>"), -1) << text.c_str();
  TCXMLNodeParser p(false);
  ASSERT_EQ(p.load(file.c_str()), 0u);
  TCX509EntryList back;
  ASSERT_TRUE(back.fromXML(p.rootPtr()));
  ASSERT_EQ(back.count(), list.count());
  for (int i = 0; i < list.count(); ++i) {
    TCXEditsEntry* a = list.at(i);
    TCXEditsEntry* b = back.at(i);
    EXPECT_EQ(b->getValue(), a->getValue()) << a->c_str();
    // A typeless "none" entry is written without a type and reads back untyped.
    if (a->getValueType() != xvtNone) {
      EXPECT_EQ(b->getValueType(), a->getValueType()) << a->c_str();
    }
    // The last two entries, members and seqf, were added after the loop and have no caption.
    if (i < list.count() - 2) {
      EXPECT_EQ(static_cast<TCX509Entry*>(b)->getCaption(), TCString("Cap & <co>")) << a->c_str();
    }
    EXPECT_EQ(b->getAltList(), a->getAltList()) << a->c_str();
  }
  EXPECT_TRUE(back.findByName("seqf", false)->subEntries() != nullptr);
  // No child elements were written for the set, so its two members must have been rebuilt from
  // val.
  EXPECT_TRUE(back.findByName("members", false)->subEntries()->count() == 2);

  // Node form, written to a file by the node model.
  TCXMLNode root("entries", nullptr);
  list.toXML(&root);
  EXPECT_EQ(root.findNode("members")->nodesCount(), 0) << "set members are its value, not elements";
  const std::string nodeFile = dir.file("nodes.xml");
  ASSERT_TRUE(root.saveToFile(nodeFile.c_str(), true));
  EXPECT_EQ(xmllintCheck(nodeFile), 0) << readAll(nodeFile);
  TCXMLNodeParser p2(false);
  ASSERT_EQ(p2.load(nodeFile.c_str()), 0u);
  TCX509EntryList back2;
  ASSERT_TRUE(back2.fromXML(p2.rootPtr()));
  ASSERT_EQ(back2.count(), list.count());
  for (int i = 0; i < list.count(); ++i) {
    TCXEditsEntry* a = list.at(i);
    TCXEditsEntry* b = back2.at(i);
    EXPECT_EQ(b->getValue(), a->getValue()) << a->c_str();
    // The node form is compared more closely than the text form above: flags, input mask and init
    // string are checked as well.
    EXPECT_EQ(b->flags(), a->flags()) << a->c_str();
    EXPECT_EQ(b->getInputMask(), a->getInputMask()) << a->c_str();
    if (i < list.count() - 2) {
      EXPECT_EQ(static_cast<TCX509Entry*>(b)->extInitString(), TCString("init $val")) << a->c_str();
    }
  }
  EXPECT_TRUE(back2.findByName("f1", false)->getValueType() == xvtUndef);
}

TEST(X509EntryXml, ListReaderDropsEntriesThatFail) {
  // An entry whose sub-entry list cannot be read fails; its siblings stay.
  class Picky : public TCX509Entry {
   public:
    using TCX509Entry::TCX509Entry;
    // Reading succeeds in the base, and the name then forces the failure, so the list sees an
    // entry that is filled but refused.
    bool fromXML(TCXMLNode* el) override { return TCX509Entry::fromXML(el) && *this != "bad"; }
  };
  class PickyList : public TCX509EntryList {
   public:
    TCXEditsEntry* newEntry(const char* text) override { return new Picky(text); }
  };
  // Three elements, of which the second fails: two entries remain, and the list as a whole still
  // reports false.
  auto el = parse("<l><a/><bad/><c><x optional='yes'/></c></l>");
  PickyList list;
  EXPECT_FALSE(list.fromXML(el.get()));
  EXPECT_EQ(list.count(), 2);
  // The only member of c is optional, which makes c optional although its own element does not say
  // so.
  EXPECT_TRUE(list.findByName("c", false)->checkFlag(XEF_OPTIONAL)) << "all members may stay empty";
  TCString empty;
  TCX509EntryList none;
  // A list without entries is written as a single closed element, indented for level 1.
  ASSERT_TRUE(none.toXML(empty, "tag", 1));
  EXPECT_EQ(empty, TCString("  <tag/>\n"));
}
