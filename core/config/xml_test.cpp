// The XML node model, the event parser and the configuration-file parser.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "xml_test_util.h"
#include "zelrtl2/files.h"
#include "zex/cfg_macro.h"
#include "zex/status.h"
#include "zex/xml_node.h"
#include "zex/xml_parser.h"

namespace {

// Parses text into a tree the test owns.
std::unique_ptr<TCXMLNode> parse(const char* text, ZEXSTATUS* status = nullptr) {
  // The parser is local to this function, so its root is read and then cleared before the pointer
  // goes into the unique_ptr. That leaves the returned pointer as the one owner of the tree. A
  // caller that passes no status learns of a failure from the tree alone.
  TCXMLNodeParser p(true);
  const ZEXSTATUS r = p.doParse(text);
  if (status != nullptr) *status = r;
  TCXMLNode* root = p.rootPtr();
  p.setRoot(nullptr);
  return std::unique_ptr<TCXMLNode>(root);
}

std::string attr(TCXMLNode* n, const char* path) {
  TCXMLAttribute* a = n != nullptr ? n->getNodeAttribute(path) : nullptr;
  return a != nullptr ? a->value.str() : std::string("<none>");
}

}  // namespace

// ---- node model

TEST(XmlNode, PathsReachAttributesOfNestedNodes) {
  // In a path the backslash steps down to a child and the dot introduces an attribute name.
  // Without a dot the attribute read is val, so "a\b" gives 7 and "a\b.n" gives 9. A dot with
  // nothing after it finds no attribute. Names match in any case, which is why "c.x" reaches
  // element C, and a path may start with the name of the node it is called on.
  auto root = parse("<r><a><b val='7' n='9'/></a><C x='1'/></r>");
  ASSERT_TRUE(root);
  struct Case {
    const char* path;
    int expected;
  } cases[] = {
      {"a\\b", 7}, {"a\\b.n", 9}, {"a\\x", 5}, {"a\\b.", 5}, {".n", 5}, {"c.x", 1}, {"r\\a\\b", 7},
  };
  // The arguments after the path are the number base and the default. The default 5 is the value
  // of no attribute in the document, so a 5 can only mean that the lookup failed.
  for (const auto& c : cases) EXPECT_EQ(root->getIntAttr(c.path, 10, 5), c.expected) << c.path;
  TCXMLNode* b = root->findNode("a\\b");
  ASSERT_NE(b, nullptr);
  // A leading backslash starts the search at the top of the tree, whichever node is asked.
  EXPECT_EQ(b->findNode("\\"), root.get());
  EXPECT_EQ(b->findNode("\\a"), root->at(0));
  EXPECT_EQ(b->findNode("b"), b) << "a node's own name finds the node";
  EXPECT_EQ(root->findNode("a\\missing\\b"), nullptr);
  // Levels count from zero at the root: r is 0, a is 1 and b is 2.
  EXPECT_EQ(b->level(), 2);
  EXPECT_EQ(b->rootNode(), root.get());
}

TEST(XmlNode, BooleansReadByFirstCharacter) {
  TCXMLNode n("n", nullptr);
  struct Case {
    const char* value;
    int expected;  // 1 true, 0 false, -1 the default
  } cases[] = {{"Yes", 1}, {"true", 1}, {"1", 1}, {"Да", 1}, {"дА", 1}, {"no", 0},
               {"False", 0}, {"0", 0}, {"Нет", 0}, {"", -1}, {"x", -1}, {"Ї", -1}};
  // Each value is read with both defaults. A recognised value gives the same answer twice, while
  // an unrecognised or empty one gives back whichever default was passed, so true and then false
  // marks the -1 rows.
  for (const auto& c : cases) {
    // The same node serves all rows, so adding an attribute under an existing name has to replace
    // its value. If the first one stayed, each later row would still read "Yes".
    n.addAttribute("b", c.value);
    const bool asTrue = n.getBoolAttr("b", true), asFalse = n.getBoolAttr("b", false);
    if (c.expected < 0) {
      EXPECT_TRUE(asTrue && !asFalse) << c.value;
    } else {
      EXPECT_EQ(asTrue, c.expected == 1) << c.value;
      EXPECT_EQ(asFalse, c.expected == 1) << c.value;
    }
  }
  EXPECT_TRUE(n.getBoolAttr("missing", true));
}

TEST(XmlNode, NumbersAndStringsWithDefaults) {
  TCXMLNode n("n", nullptr);
  n.addAttribute("hex", "1f");
  n.addAttribute("big", "4294967295");
  n.addAttribute("bad", "12z");
  n.addAttribute("q", "say &quot;hi&quot;");
  n.addAttribute("empty", "");
  EXPECT_EQ(n.getIntAttr("hex", 16, -1), 31);
  // The whole text has to be a number. The trailing z makes "12z" unusable in base 10, and the
  // default comes back rather than 12.
  EXPECT_EQ(n.getIntAttr("bad", 10, -1), -1);
  // 4294967295 does not fit a signed int, yet it is not treated as bad input: all 32 bits come
  // through, and the cast back to unsigned recovers the value.
  EXPECT_EQ(static_cast<uint32_t>(n.getIntAttr("big", 10, 0)), 0xFFFFFFFFu);
  EXPECT_EQ(n.get_int64Attr("hex", 16, 0), 31u);
  // getStringAttr turns the entity into the character, while getStringAttrNC hands back the text
  // as it is stored. The default replaces only a missing attribute, never an empty one.
  EXPECT_EQ(n.getStringAttr("q", "d"), TCString("say \"hi\""));
  EXPECT_EQ(n.getStringAttrNC("q", "d"), TCString("say &quot;hi&quot;"));
  EXPECT_EQ(n.getStringAttr("empty", "d"), TCString(""));
  EXPECT_EQ(n.getStringAttr("none", "d"), TCString("d"));
  int i = 3;
  // On failure the output variable must keep what it held, here 3, so callers can preset it with
  // their own default.
  EXPECT_FALSE(n.getExistingIntAttr("bad", i));
  EXPECT_EQ(i, 3);
  EXPECT_TRUE(n.getExistingIntAttr("hex", i, 16));
  EXPECT_EQ(i, 31);
  EXPECT_EQ(n.getAttribute("HEX"), n.getAttribute("hex")) << "one attribute per name, any case";
}

TEST(XmlNode, MasksRecordWhichFieldsWerePresent) {
  auto root = parse("<r name='Ivan' num='0x10' empty=''/>");
  ASSERT_TRUE(root);
  // Each successful read adds its bit to the mask. At the end 0x1 for name and 0x8 for num make
  // 0x9; the bits 0x2 and 0x4 stay clear because an empty attribute counts as not present, just
  // like an absent one.
  TCFlags<uint64_t> mask;
  char buf[4] = "zzz";
  // Four bytes hold three characters and the terminator, so "Ivan" is cut to "Iva". The call still
  // succeeds and still sets its bit.
  EXPECT_TRUE(root->getStringAttribute("name", buf, sizeof buf, mask, 0x1));
  EXPECT_STREQ(buf, "Iva") << "the copy ends inside the buffer";
  EXPECT_FALSE(root->getStringAttribute("empty", buf, sizeof buf, mask, 0x2));
  EXPECT_FALSE(root->getStringAttribute("absent", buf, sizeof buf, mask, 0x4));
  unsigned num = 0;
  // No base is passed here: the 0x prefix in the text selects hexadecimal, so "0x10" is 16.
  EXPECT_TRUE(root->getNumAttribute("num", &num, mask, 0x8));
  EXPECT_EQ(num, 16u);
  EXPECT_EQ(mask.value(), 0x9u);

  // Writing works the other way round: the attribute is set only when the mask holds all the
  // requested bits. 0x2 does not cover 0x6, so the name stays "Ivan"; once 0x4 is added the mask
  // is 0x6 and the same call goes through.
  TCFlags<uint32_t> small(0x2);
  EXPECT_FALSE(root->setStringAttribute("name", "Petro", small, 0x6));
  EXPECT_EQ(attr(root.get(), "name"), "Ivan");
  small.set(0x4);
  EXPECT_TRUE(root->setStringAttribute("name", "Petro", small, 0x6));
  EXPECT_TRUE(root->setNumAttribute("count", 12, small, 0x2));
  EXPECT_EQ(attr(root.get(), "name"), "Petro");
  EXPECT_EQ(attr(root.get(), "count"), "12");
}

TEST(XmlNode, InheritsReplacesEarlierAttributesAndCopiesChildren) {
  // The position of __inherits among the attributes matters. It clears what came before it, so x
  // is lost, then takes over the attributes and children of the named node, and what follows is
  // added on top, so b survives.
  auto root = parse(
      "<r><base a='1'><c1/><c2 v='2'/></base>"
      "<item x='0' __inherits='\\base' b='3'/></r>");
  ASSERT_TRUE(root);
  TCXMLNode* item = root->findNode("item");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(attr(item, "a"), "1");
  EXPECT_EQ(attr(item, "b"), "3");
  EXPECT_EQ(attr(item, "x"), "<none>");
  ASSERT_EQ(item->nodesCount(), 2);
  EXPECT_EQ(*item->at(1), TCString("c2"));
  EXPECT_EQ(attr(item->at(1), "v"), "2");
  EXPECT_EQ(item->at(1)->level(), 2) << "copies take their new place's level";

  // Inheriting from an own ancestor copies a snapshot instead of growing forever.
  auto self = parse("<r><k><inner __inherits='\\'/></k></r>");
  ASSERT_TRUE(self);
  EXPECT_EQ(self->findNode("k\\inner")->nodesCount(), 1);
}

TEST(XmlNode, TreeEditing) {
  TCXMLNode root("root", nullptr);
  TCXMLNode* a = root.addChild(nullptr, "a");
  TCXMLNode* b = root.addChildAndAttribute("b", "k", "v");
  TCXMLNode* c = a->addChild(nullptr, "c");
  // A move past either end of the list returns false and changes nothing. With the children a and
  // b, a cannot go up; after b has moved up, b is first and cannot go up again.
  EXPECT_FALSE(a->moveUp());
  EXPECT_TRUE(b->moveUp());
  EXPECT_EQ(root.at(0), b);
  EXPECT_FALSE(b->moveUp());
  EXPECT_TRUE(b->moveDown());
  EXPECT_FALSE(b->moveDown());
  b->insert(c);  // moves c from a to b
  EXPECT_EQ(a->nodesCount(), 0);
  EXPECT_EQ(c->owner(), b);
  EXPECT_EQ(c->level(), 2);
  // The destructor has to unlink the node from its owner. Otherwise b would keep a pointer to
  // freed memory and release it a second time when the tree ends.
  delete c;  // leaves its owner's list
  EXPECT_EQ(b->nodesCount(), 0);
  // The duplicate is a separate tree without an owner, so the caller has to free it, here through
  // the unique_ptr.
  std::unique_ptr<TCXMLNode> copy(root.duplicate());
  EXPECT_EQ(copy->nodesCount(), 2);
  EXPECT_EQ(copy->owner(), nullptr);
  EXPECT_EQ(attr(copy.get(), "b.k"), "v");

  // An apostrophe is not allowed in an XML name. The encoded form begins with "_Ox", passes as a
  // name and can be turned back into the original text.
  root.assignHexName("Ім'я");
  EXPECT_TRUE(root.startsWith("_Ox"));
  EXPECT_EQ(root.textFromHex(), TCString("Ім'я"));
  EXPECT_TRUE(xmlIsName(root.c_str()));
  root.lock();
  EXPECT_TRUE(root.islocked());
  root.unlock();
  EXPECT_FALSE(root.islocked());
}

// A removed child leaves its parent alive and belongs to the remover: the
// parent's end must not free it, and freeing it later touches no parent.
TEST(XmlNode, RemovedChildOutlivesItsFormerParent) {
  // Declared outside the block so that it is destroyed after root. The child therefore lives on
  // past its former parent, and its own destruction comes last.
  std::unique_ptr<TCXMLNode> kept;
  {
    TCXMLNode root("root", nullptr);
    TCXMLNode* a = root.addChild(nullptr, "a");
    a->addChildAndAttribute("inner", "k", "v");
    root.addChild(nullptr, "b");
    ASSERT_TRUE(root.remove(a));
    // Ownership is taken only after remove has succeeded. Until then the node belongs to root, and
    // holding it here too would free it twice.
    kept.reset(a);
    EXPECT_FALSE(root.remove(a)) << "no longer a child";
    ASSERT_EQ(root.nodesCount(), 1);
    EXPECT_EQ(*root.at(0), TCString("b"));
    EXPECT_EQ(kept->owner(), nullptr);
  }
  EXPECT_EQ(attr(kept.get(), "inner.k"), "v");
}

TEST(XmlNode, TextPiecesAreRightTrimmedAndJoined) {
  TCXMLNode n("n", nullptr);
  // setValue appends to the text already there instead of replacing it, and cuts trailing blanks
  // from the piece it is given. "ab  " becomes "ab", and "cd" joins on directly. A length limits
  // how much of the piece is used, so 2 takes "ef" from "efgh".
  n.setValue("ab  ", 4);
  n.setValue("cd");
  EXPECT_EQ(n.getValue(), TCString("abcd"));
  n.setValue("efgh", 2);
  EXPECT_EQ(n.getValue(), TCString("abcdef"));
}

TEST(XmlNode, WriterOutputIsWellFormedAndReadsBack) {
  XmlTempDir dir;
  TCXMLNode root("config", nullptr);
  // One value gathers what is hard to carry: markup characters, both quotes, Cyrillic letters, a
  // ready-made entity, the end mark of a CDATA section and a tab. XML readers turn a raw tab in an
  // attribute value into a blank, so it survives only if it is written as a character reference.
  const char* hard = "a&b<c>d\"e'f Київ &quot; ]]> \t tab";
  root.addAttribute("v", hard);
  root.addAttribute("empty", "");
  TCXMLNode* t = root.addChild(nullptr, "text");
  t->setValue("x < y && z > \"w\" 'q' Ґанок");
  root.addChild(nullptr, "inline");
  TCStringList lines;
  ASSERT_TRUE(root.putStrings(&lines, -1, true));
  // A node without attributes, text or children is written as one closed tag, indented by two
  // blanks for its level below the root.
  EXPECT_EQ(TCString(lines.c_str(4)), TCString("  <inline />"));
  const std::string file = dir.file("out.xml");
  ASSERT_TRUE(root.saveToFile(file.c_str(), true));
  EXPECT_EQ(xmllintCheck(file), 0) << readAll(file);

  TCXMLNodeParser p(false);
  ASSERT_EQ(p.load(file.c_str()), 0u);
  TCXMLNode* back = p.rootPtr();
  // "&quot;" in a stored value is a double quote in the written file.
  TCString expected(hard);
  expected.replace("&quot;", "\"");
  EXPECT_EQ(back->getStringAttrNC("v", ""), expected);
  EXPECT_EQ(back->findNode("text")->getValue(), TCString("x < y && z > \"w\" 'q' Ґанок"));
  // root still stores the entity as text while the tree read back holds a plain quote. Storing the
  // decoded form in root removes this one expected difference before the two hashes are compared.
  root.addAttribute("v", expected.c_str());
  EXPECT_EQ(calcXMLNodeHeshStr(back), calcXMLNodeHeshStr(&root)) << "the same tree after a round trip";
}

TEST(XmlNode, WriterRefusesWhatXmlCannotCarry) {
  // Each row has a single defect: a control character in a value or in text, bytes that are not
  // UTF-8, a name starting with a digit, or a blank inside an element or attribute name.
  struct Case {
    const char* name;
    const char* attrName;
    const char* value;
    const char* text;
  } cases[] = {
      {"n", "a", "bell\x07", ""},
      {"n", "a", "ok", "nul\x01"},
      {"n", "a", "\xff\xfe", ""},
      {"1n", "a", "ok", ""},
      {"n m", "a", "ok", ""},
      {"n", "a b", "ok", ""},
  };
  for (const auto& c : cases) {
    // The node takes the unusable names and values without complaint. The refusal comes only when
    // the tree is written, through the result of putStrings.
    TCXMLNode n(c.name, nullptr);
    n.addAttribute(c.attrName, c.value);
    n.setValue(c.text);
    TCStringList lines;
    EXPECT_FALSE(n.putStrings(&lines, -1, true)) << c.name << " " << c.attrName;
  }
  // A line feed in a value is kept as a backslash, as stored masks expect.
  TCXMLNode n("n", nullptr);
  n.addAttribute("mask", "a\nb");
  TCStringList lines;
  ASSERT_TRUE(n.putStrings(&lines, -1, false));
  EXPECT_EQ(TCString(lines.c_str(0)), TCString("<n mask=\"a\\b\" />"));
}

// ---- event parser

namespace {

// Turns the parser callbacks into lists the tests can compare. Text arrives through two callbacks,
// and both append to pieces in call order, so joined() gives the text without depending on how the
// parser split it.
class Recorder : public TCXMLBaseParser {
 public:
  explicit Recorder(const char* filter = nullptr) : TCXMLBaseParser(filter) {}
  // The text comes with a length, and the copy relies on that instead of on a terminating zero.
  void doCharData(const char* text, int len) override { pieces.emplace_back(text, len); }
  void addChar(unsigned char c) override { pieces.emplace_back(1, static_cast<char>(c)); }
  bool parseLine(const char* name, const char**) override {
    tags.emplace_back(name);
    // Returning false declines the element and makes the parser stop. The name is recorded first,
    // so the declined element appears in tags as well.
    return std::strcmp(name, "halt") != 0;
  }
  std::string joined() const {
    std::string s;
    for (const auto& p : pieces) s += p;
    return s;
  }
  std::vector<std::string> pieces;
  std::vector<std::string> tags;
};

}  // namespace

TEST(XmlEventParser, CharacterDataLosesLeadingWhiteSpaceOfEachPiece) {
  struct Case {
    const char* doc;
    const char* expected;
  } cases[] = {
      {"<a>x</a>", "x"},
      {"<a>&amp;</a>", "&"},
      {"<a>  xyz</a>", "xyz"},
      {"<a>  \n\t  </a>", ""},
      {"<a>one\n  two</a>", "onetwo"},
  };
  for (const auto& c : cases) {
    Recorder r;
    ASSERT_EQ(r.doParse(c.doc), 0u) << c.doc;
    EXPECT_EQ(r.joined(), c.expected) << c.doc;
  }
  Recorder keep;
  keep.set_compatible(false);
  // In this mode the line feed survives with one blank in front of it, but the two blanks before
  // "two" are still removed. The compatible mode above drops the line feed too and gives "onetwo".
  ASSERT_EQ(keep.doParse("<a>one\n  two</a>"), 0u);
  EXPECT_EQ(keep.joined(), "one \ntwo") << "a kept line feed is announced by one blank";
}

TEST(XmlEventParser, DocumentCutShortIsAnErrorWithPosition) {
  LogCatcher log;
  Recorder r;
  EXPECT_EQ(r.doParse("<a>\n<b>text"), ZEX_E_PARSE);
  EXPECT_TRUE(log.has(ZEX_E_PARSE));
  EXPECT_EQ(r.errorLine(), 2);
  char buf[256];
  // rfind with start position 0 can match only at the beginning, so this checks the prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(std::string(r.getErrorText(buf, sizeof buf)).rfind("Error at 2:", 0), 0u) << buf;

  Recorder bad;
  EXPECT_EQ(bad.doParse("<a><b></a>"), ZEX_E_PARSE);
  EXPECT_EQ(bad.errorLine(), 1);
  // Counting from zero, <a> fills columns 0 to 2, <b> 3 to 5 and the two characters of the end
  // tag's opening 6 and 7. Column 8 is the name in </a>, which does not match the open b.
  EXPECT_EQ(bad.errorColumn(), 8);
  char small[12];
  // The message is cut to the buffer: 12 bytes give 11 characters and the terminator.
  EXPECT_EQ(std::strlen(bad.getErrorText(small, sizeof small)), sizeof small - 1);

  TCStringList lines;
  lines.add("<a>");
  lines.add("<b/>");
  Recorder cut;
  EXPECT_NE(cut.doParse(&lines), 0u) << "the lines end inside an element";
}

TEST(XmlEventParser, LineParseStopsAfterTheDecliningLineAndTagFilter) {
  TCStringList lines;
  lines.add("<r>");
  // halt is declined, yet b is still reported because it stands in the same line, and a line is
  // processed to its end. The next line is never fed, so c does not appear. Stopping this way
  // returns 0 even though r was not closed.
  lines.add("<a/><halt x='1'/><b/>");
  lines.add("<c/>");
  lines.add("</r>");
  Recorder r;
  EXPECT_EQ(r.doParse(&lines), 0u);
  EXPECT_EQ(r.tags, (std::vector<std::string>{"r", "a", "halt", "b"}));
  EXPECT_EQ(r.declinedTag(), TCString("halt x 1"));

  // The filter matches in any case and lets through the named element and what it contains. x
  // comes before it and is skipped; once the element closes the parser stops, so after is never
  // reported.
  Recorder filtered("Wanted");
  ASSERT_EQ(filtered.doParse("<r><x/><wanted><in/></wanted><after/></r>"), 0u);
  EXPECT_EQ(filtered.tags, (std::vector<std::string>{"wanted", "in"}));
  EXPECT_TRUE(filtered.stopped());
}

TEST(XmlEventParser, AttributeArrays) {
  // Names and values alternate and a null pointer ends the array. attrsCount counts the entries,
  // so three pairs give 6. A null name asks for val, which is found here as VAL.
  const char* attrs[] = {"name", "x", "VAL", "12", "n", "-7z", nullptr};
  EXPECT_EQ(attrsCount(attrs), 6);
  EXPECT_STREQ(getStringValue(attrs, nullptr), "12");
  EXPECT_STREQ(getStringValue(attrs, "NAME"), "x");
  EXPECT_EQ(getStringValue(attrs, "absent"), nullptr);
  // The number is read up to the first character that does not fit, so "-7z" gives -7. getIntAttr
  // on a node is stricter and would return its default for such text.
  EXPECT_EQ(getIntValue(attrs, "n"), -7);
  EXPECT_EQ(getIntValue(attrs, "absent"), 0);
  EXPECT_EQ(attrsCount(nullptr), 0);
}

TEST(XmlEventParser, LoadAndSaveKeepTheFileName) {
  XmlTempDir dir;
  LogCatcher log;
  const std::string f = dir.write("c.xml", "<r a='1'><b/></r>");
  TCXMLNodeParser p(false);
  ASSERT_EQ(p.load(f.c_str()), 0u);
  p.rootPtr()->addAttribute("a", "2");
  // A null name means the file that was loaded. An empty name is not taken that way: it is refused
  // with -1 below.
  EXPECT_EQ(p.save(nullptr), 0);
  TCXMLNodeParser again(false);
  ASSERT_EQ(again.load(f.c_str()), 0u);
  EXPECT_EQ(attr(again.rootPtr(), "a"), "2");
  EXPECT_EQ(p.save(""), -1);
  EXPECT_EQ(p.load(dir.file("missing.xml").c_str()), ZEX_E_READ);
  EXPECT_TRUE(log.has(ZEX_E_READ));
}

// ---- configuration parser

TEST(XmlConfig, IncludesDefinesAndSubstitutionsBuildOneTree) {
  XmlTempDir dir;
  LogCatcher log;
  dir.write("shared/parts/common.xml",
            "<common kind='shared'><__defines><inner>deep</inner></__defines><x v='$inner'/></common>");
  // In this document common.xml's root takes the place of its __include, the optional include of a
  // missing file disappears together with its child, and __subst brings in the children of templ
  // but not templ itself.
  const std::string main = dir.write(
      "main.xml",
      "<?xml version='1.0' encoding='utf-8'?>\n"
      "<config early='$host'>\n"
      "  <__defines><host>example.org</host><port>8080</port></__defines>\n"
      "  <server name='$host' port='$port' other='$missing'/>\n"
      "  <__include href='common.xml' onlyIfExists='no' extra='e'/>\n"
      "  <__include href='nowhere.xml' onlyIfExists='yes'><ignored/></__include>\n"
      "  <templ><a/><b k='1'/></templ>\n"
      "  <use><__subst href='\\templ'/></use>\n"
      "  <after/>\n"
      "</config>\n");
  // The included file is found through the search path: an absolute folder that lacks
  // it, then an entry below the including file's folder.
  registerCFGMacro("xcfgInclude", (dir.file("none") + ";./shared/parts").c_str());
  // The list of parsed files outlives a single parser, so it is emptied first; the count of 2
  // further down depends on this.
  clearParsedXCFGFiles();
  TCXMLNodeParser p(true);
  ASSERT_EQ(p.load(main.c_str()), 0u);
  // The macro is registered outside the parser, so it is removed again to keep this search path
  // away from the tests that follow.
  registerCFGMacro("xcfgInclude", nullptr);
  TCXMLNode* root = p.rootPtr();
  EXPECT_EQ(attr(root, "early"), "$host") << "defines act from where they stand";
  EXPECT_EQ(attr(root, "server.name"), "example.org");
  EXPECT_EQ(attr(root, "server.port"), "8080");
  EXPECT_EQ(attr(root, "server.other"), "$missing");
  TCXMLNode* common = root->findNode("common");
  ASSERT_NE(common, nullptr);
  EXPECT_TRUE(common->flags() & TCXMLNode::kIncluded);
  EXPECT_EQ(attr(common, "kind"), "shared");
  EXPECT_EQ(attr(common, "href"), "common.xml") << "the directive's attributes go onto the grafted root";
  EXPECT_EQ(attr(common, "extra"), "e");
  EXPECT_EQ(attr(common, "x.v"), "deep") << "an included file resolves its own defines";
  EXPECT_EQ(root->findNode("ignored"), nullptr);
  TCXMLNode* use = root->findNode("use");
  ASSERT_EQ(use->nodesCount(), 2);
  EXPECT_EQ(*use->at(0), TCString("a"));
  EXPECT_TRUE(use->at(1)->flags() & TCXMLNode::kSubstituted);
  EXPECT_EQ(attr(use, "b.k"), "1");
  EXPECT_NE(root->findNode("after"), nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < root->nodesCount(); ++i) names.push_back(root->at(i)->str());
  // The __defines node stays in the tree in its own place, while the directives leave only their
  // results behind.
  EXPECT_EQ(names, (std::vector<std::string>{"__defines", "server", "common", "templ", "use", "after"}));
  EXPECT_EQ(p.definesNode(), root->at(0));
  const TCStringList& files = parsedXCFGFiles();
  // The optional nowhere.xml was not opened, so it is not listed, and as the last check shows it
  // is not logged either.
  ASSERT_EQ(files.count(), 2);
  EXPECT_NE(files.find(main.c_str()), -1);
  EXPECT_NE(files.find(dir.file("shared/parts/common.xml").c_str()), -1);
  EXPECT_TRUE(log.entries.empty());
}

TEST(XmlConfig, DirectiveErrorsStopTheParse) {
  XmlTempDir dir;
  struct Case {
    const char* doc;
    uint32_t logged;
    const char* text;
  } cases[] = {
      {"<r><__bogus href='x'/></r>", ZEX_E_OPERATION, "__bogus"},
      {"<r><__bogus/></r>", 0xC0900001, "bogus"},
      {"<r><__include href='absent.xml'/></r>", ZEX_E_OPERATION, "absent.xml"},
      {"<r><__subst href='\\nothing'/></r>", ZEX_E_OPERATION, "nothing"},
  };
  for (const auto& c : cases) {
    LogCatcher log;
    const std::string f = dir.write("case.xml", c.doc);
    TCXMLNodeParser p(true);
    EXPECT_EQ(p.load(f.c_str()), ZEX_E_PARSE) << c.doc;
    EXPECT_TRUE(log.has(c.logged)) << c.doc;
    EXPECT_TRUE(log.hasText(c.text)) << c.doc;
  }
  // With directives off the same elements are ordinary nodes.
  TCXMLNodeParser off(true);
  off.setMacroMode(0);
  ASSERT_EQ(off.doParse("<r><__include href='absent.xml'/><__bogus/></r>"), 0u);
  EXPECT_NE(off.rootPtr()->findNode("__include"), nullptr);
  EXPECT_EQ(attr(off.rootPtr(), "__include.href"), "absent.xml");
}

TEST(XmlConfig, IncludeCyclesAndRunawayCopiesStop) {
  XmlTempDir dir;
  LogCatcher log;
  dir.write("a.xml", "<a><__include href='b.xml'/></a>");
  dir.write("b.xml", "<b><__include href='a.xml'/></b>");
  const std::string self = dir.write("self.xml", "<s><__include href='self.xml'/></s>");
  for (const std::string& f : {dir.file("a.xml"), self}) {
    TCXMLNodeParser p(true);
    EXPECT_EQ(p.load(f.c_str()), ZEX_E_PARSE) << f;
  }
  EXPECT_TRUE(log.hasText("a.xml"));

  // Every copy of the whole document doubles it: the copies stop at the bound.
  std::string doc = "<r><leaf/>";
  // Starting from one leaf, 40 doublings would ask for 2^40 leaves, about 10^12, so without a
  // bound the parse would run out of memory long before its end.
  for (int i = 0; i < 40; ++i) doc += "<__subst href='\\'/>";
  doc += "</r>";
  TCXMLNodeParser p(true);
  EXPECT_EQ(p.doParse(doc.c_str()), ZEX_E_PARSE);
  EXPECT_TRUE(log.hasText("\\"));

  // An include is never looked for in the working folder.
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  TCXMLNodeParser text(true);
  EXPECT_EQ(text.doParse("<r><__include href='b.xml'/></r>"), ZEX_E_PARSE);
  // The former folder is restored before dir deletes the temporary one; otherwise the process
  // would be left standing in a deleted folder.
  std::filesystem::current_path(cwd);
}

TEST(XmlConfig, Windows1251FileReadsAsUtf8Text) {
  XmlTempDir dir;
  TCString doc(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<r name=\"Київ\"><t>Ґанок і ще</t></r>\n");
  // The literal is UTF-8 in this source. The conversion works in place and makes the bytes agree
  // with the encoding named in the declaration before they are written.
  ASSERT_TRUE(doc.toCp1251());
  const std::string f = dir.write("cp.xml", doc.str());
  TCXMLNodeParser p(false);
  ASSERT_EQ(p.load(f.c_str()), 0u);
  EXPECT_TRUE(p.inputWasCp1251());
  EXPECT_EQ(attr(p.rootPtr(), "name"), "Київ");
  EXPECT_EQ(p.rootPtr()->findNode("t")->getValue(), TCString("Ґанок і ще"));
}

namespace {

// This is a format string that takes the encoding name, so a literal percent sign added here would
// have to be doubled. The empty hash attribute marks the file as one that gets a value, and the
// attributes b and a are out of alphabetical order so that a test can swap them.
const char* kHashed =
    "<?xml version=\"1.0\" encoding=\"%s\"?>\n"
    "<?xcfgFileInfo target=\"ca\" date=\"2024-01-02\" description=\"Центр\" hash=\"\"?>\n"
    "<cfg b=\"2\" a=\"Львів\">\n"
    "  <item v=\"1\">text</item>\n"
    "</cfg>\n";

// Replaces the first occurrence of from, and returns the document unchanged if it does not occur.
// When from is given, to must be given as well.
std::string hashedDoc(const char* encoding, const char* from = nullptr, const char* to = nullptr) {
  std::string s = TCString::format(kHashed, encoding).str();
  if (from != nullptr) {
    const size_t p = s.find(from);
    if (p != std::string::npos) s.replace(p, std::strlen(from), to);
  }
  return s;
}

// Writes the file, stores its integrity value and gives it back.
TCString storeHash(const std::string& file) {
  TCXMLNodeParser p(false);
  EXPECT_EQ(p.calculateHesh(file.c_str(), false), 0u);
  // A second parser reads the file again, so the returned value is what really reached the disk
  // and not what the first parser holds in memory.
  TCXMLNodeParser check(false);
  EXPECT_EQ(check.load(file.c_str()), 0u);
  return check.fileHash();
}

// False means either that the file did not load or that its value did not match; verification is
// tried only after a successful load.
bool verifies(const std::string& file) {
  TCXMLNodeParser p(false);
  return p.load(file.c_str()) == 0 && p.verifyHesh(nullptr);
}

}  // namespace

TEST(XmlConfig, IntegrityValueIsWrittenAndVerified) {
  XmlTempDir dir;
  const std::string f = dir.write("h.xml", hashedDoc("utf-8"));
  struct stat before {};
  ASSERT_EQ(stat(f.c_str(), &before), 0);
  const TCString hash = storeHash(f);
  ASSERT_FALSE(hash.isEmpty());
  EXPECT_TRUE(verifies(f));
  struct stat after {};
  ASSERT_EQ(stat(f.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the file is replaced, not rewritten in place";
  const std::string written = readAll(f);
  EXPECT_NE(written.find("description=\"Центр\" hash=\"" + hash.str() + "\"?>"), std::string::npos)
      << written;
  EXPECT_NE(written.find("<cfg b=\"2\" a=\"Львів\">\n  <item v=\"1\">text</item>"), std::string::npos)
      << "every other line stays as it was";

  // A second run finds the value right and leaves the file alone.
  ASSERT_EQ(stat(f.c_str(), &before), 0);
  TCXMLNodeParser again(false);
  EXPECT_EQ(again.calculateHesh(f.c_str(), true), 0u);
  ASSERT_EQ(stat(f.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // The stored value in lower case still verifies: one rule for both directions.
  std::string lower = written;
  const size_t p = lower.find(hash.str());
  for (size_t i = p; i < p + hash.str().size(); ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
  EXPECT_TRUE(verifies(dir.write("lower.xml", lower)));

  // What the value covers, and what it does not.
  struct Case {
    const char* from;
    const char* to;
    bool stillVerifies;
  } cases[] = {
      {"v=\"1\"", "v=\"2\"", false},
      {">text<", ">texT<", false},
      {"a=\"Львів\"", "a=\"Львов\"", false},
      {"<item", "<Item", false},
      {"b=\"2\" a=\"Львів\"", "a=\"Львів\" b=\"2\"", true},
      {"  <item", "\n\n      <item", true},
      {"date=\"2024-01-02\"", "date=\"2025-05-05\"", true},
  };
  for (const auto& c : cases) {
    std::string changed = written;
    const size_t at = changed.find(c.from);
    // Guards the replace below, which would throw on npos, and also catches a row that no longer
    // fits after an edit of the sample document.
    ASSERT_NE(at, std::string::npos) << c.from;
    changed.replace(at, std::strlen(c.from), c.to);
    EXPECT_EQ(verifies(dir.write("changed.xml", changed)), c.stillVerifies) << c.from << " -> " << c.to;
  }
}

TEST(XmlConfig, IntegrityValueIsTheSameForWindows1251AndUtf8Twins) {
  XmlTempDir dir;
  TCString cp(hashedDoc("windows-1251"));
  ASSERT_TRUE(cp.toCp1251());
  const std::string cpFile = dir.write("cp.xml", cp.str());
  const std::string utfFile = dir.write("utf.xml", hashedDoc("utf-8"));
  // The two files differ in their bytes and in the encoding they declare. Equal values mean that
  // the hash is taken over the decoded text and leaves the declaration out.
  const TCString a = storeHash(cpFile), b = storeHash(utfFile);
  EXPECT_FALSE(a.isEmpty());
  EXPECT_EQ(a, b);
  EXPECT_TRUE(verifies(cpFile));
  // The rewritten Windows-1251 file keeps its code page, the new instruction included.
  TCString back(readAll(cpFile));
  EXPECT_FALSE(back.isValidUtf8());
  ASSERT_TRUE(back.fromCp1251());
  EXPECT_NE(back.str().find("description=\"Центр\""), std::string::npos);
}

TEST(XmlConfig, IntegrityWithoutStoredValue) {
  XmlTempDir dir;
  LogCatcher log;
  const std::string f = dir.write("n.xml", hashedDoc("utf-8", " hash=\"\"", ""));
  TCXMLNodeParser p(false);
  ASSERT_EQ(p.load(f.c_str()), 0u);
  // A file without a stored value does not pass as verified: the call returns false and logs the
  // integrity status.
  EXPECT_FALSE(p.verifyHesh(nullptr));
  EXPECT_TRUE(log.has(ZEX_E_INTEGRITY));
  const std::string before = readAll(f);
  EXPECT_EQ(p.calculateHesh(f.c_str(), true), 0u);
  EXPECT_EQ(readAll(f), before) << "only files that carry a value get one";
  EXPECT_EQ(p.calculateHesh(dir.file("absent.xml").c_str(), false), ZEX_E_READ);
}

TEST(XmlConfig, FileInfoInstruction) {
  TCXMLNodeParser p(false);
  p.setFileInfo("", "d1", "desc \"quoted\"");
  // An empty target is left out of the instruction, while an empty date is still written, as the
  // last check shows. Double quotes in the description become apostrophes because the value itself
  // stands in double quotes.
  EXPECT_EQ(p.makeXCFGFileInfo(), TCString("<?xcfgFileInfo date=\"d1\" description=\"desc 'quoted'\" hash=\"\"?>"));
  ASSERT_EQ(p.doParse("<?xcfgFileInfo target=\"t\" date=\"\" description=\"x y\" hash=\"AB\" other=\"z\"?><r/>"), 0u);
  EXPECT_EQ(p.fileTarget(), TCString("t"));
  EXPECT_EQ(p.fileTime(), TCString(""));
  EXPECT_EQ(p.fileDescription(), TCString("x y"));
  EXPECT_EQ(p.fileHash(), TCString("AB"));
  EXPECT_EQ(p.makeXCFGFileInfo(), TCString("<?xcfgFileInfo target=\"t\" date=\"\" description=\"x y\" hash=\"AB\"?>"));
}

// Nesting is bounded as in the signature reader: a deeper document, or an include or a copy
// that would reach past the bound, stops the parse; a tree of any depth is freed without
// recursion.
TEST(XmlConfig, NestingIsBoundedAndDeepTreesAreFreed) {
  const auto nested = [](int depth, const std::string& inner = "") {
    std::string t;
    for (int i = 0; i < depth; ++i) t += "<a>";
    t += inner;
    for (int i = 0; i < depth; ++i) t += "</a>";
    return t;
  };
  const int bound = TCXMLNodeParser::kMaxDepth;
  XmlTempDir dir;
  dir.write("deep.xml", nested(bound - 10));
  // The sample itself stays within the limit: r and t add two levels to bound - 10, which makes
  // bound - 8.
  const std::string deepCopy = "<r><t>" + nested(bound - 10) + "</t>";
  struct Case {
    const char* what;
    std::string doc;
    ZEXSTATUS status;
  } const cases[] = {
      {"at the bound", nested(bound), ZEX_OK},
      {"one deeper", nested(bound + 1), ZEX_E_PARSE},
      {"far deeper", nested(200000), ZEX_E_PARSE},
      {"an include that fits", "<r>" + nested(5, "<__include href='deep.xml'/>") + "</r>", ZEX_OK},
      {"an include reaching past", "<r>" + nested(20, "<__include href='deep.xml'/>") + "</r>", ZEX_E_PARSE},
      {"a copy that fits", deepCopy + nested(5, "<__subst href='\\t'/>") + "</r>", ZEX_OK},
      {"a copy reaching past", deepCopy + nested(20, "<__subst href='\\t'/>") + "</r>", ZEX_E_PARSE},
  };
  for (const auto& c : cases) {
    LogCatcher log;
    const std::string f = dir.write("case.xml", c.doc);
    TCXMLNodeParser p(true);
    EXPECT_EQ(p.load(f.c_str()), c.status) << c.what;
    // The message about nesting must appear in exactly the failing rows, so a row cannot pass
    // because of some unrelated parse error.
    EXPECT_EQ(log.hasText("вложенности"), c.status != ZEX_OK) << c.what;
  }

  // A chain built through the node model, far deeper than any stack would take recursively.
  auto root = std::make_unique<TCXMLNode>("r", nullptr);
  TCXMLNode* n = root.get();
  // Nodes added directly are not held to kMaxDepth, which applies to parsing, so the destructor
  // has to cope with a depth the parser would refuse.
  for (int i = 0; i < 1000000; ++i) n = n->addChild(nullptr, "a");
  n->addChild(nullptr, "leaf");
  root.reset();
}
