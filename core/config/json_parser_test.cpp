// JSON reader: the token scanner's verdicts, the node tree and its typed getters.
#include <gtest/gtest.h>

#include <string>

#include "zex/json_parser.h"

namespace {

int scan(const char* text) {
  TCJSNParser p(4);
  return p.parse(text, static_cast<unsigned>(strlen(text)));
}

}  // namespace

TEST(JsonScanner, ValidAndInvalidTexts) {
  struct Case {
    const char* text;
    int result;  // token count or error
  } cases[] = {
      {"", 0},
      {"{\"a\":1}", 3},
      {"{\"a\":1 2}", JSN_ERROR_INVAL},  // a key with two values
      {"{1:2}", JSN_ERROR_INVAL},        // number as a key
      {"{\"a\" \"b\"}", JSN_ERROR_INVAL},  // key without colon and value
      {"{\"a\":{}}", 3},
      {"{{}}", JSN_ERROR_INVAL},          // object in a key position
      {"[\"a\":1]", JSN_ERROR_INVAL},     // colon in an array
      {"12", JSN_ERROR_PART},             // a primitive needs a delimiter
      {"12\n", 1},
      {"-1.5e3 ", 1},
      {"[true,false,null]", 4},
      {"[1,[2,[3,{}]]]", 7},
      {"\"\\u04ab\\\" \\/\\b\\f\\n\\r\\t\"", 1},
      {"\"\\u04a\"", JSN_ERROR_INVAL},     // three hex digits
      {"\"\\x41\"", JSN_ERROR_INVAL},      // unknown escape
      {"\"open", JSN_ERROR_PART},
      {"[1, 2", JSN_ERROR_PART},
      {"[1}", JSN_ERROR_INVAL},            // closing the wrong kind
      {"}", JSN_ERROR_INVAL},
      {"[1] ]", JSN_ERROR_INVAL},          // nothing may follow the top-level value
      {"{} x", JSN_ERROR_INVAL},
      {"{}{}", JSN_ERROR_INVAL},
      {"\"a\" \"b\"", JSN_ERROR_INVAL},
      {"[1] \r\n\t", 2},
      {"[tru\x01]", JSN_ERROR_INVAL},      // control byte in a primitive
      {"[1\xD0\x90]", JSN_ERROR_INVAL},    // non-ASCII in a primitive
      {"{\"Имя\":\"Київ\"}", 3},          // Cyrillic in strings is plain bytes
      {"'a'", JSN_ERROR_INVAL},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.text), c.result) << c.text;
}

TEST(JsonScanner, TokensCarryPositionsSizesAndParents) {
  TCJSNParser p(1);  // grows past its first capacity
  const char* text = "{\"k\":[10,\"s\"]}";
  ASSERT_EQ(p.parse(text), 5);
  struct Want {
    TJSNType type;
    int start, end, size, parent;
  } want[] = {{JSN_OBJECT, 0, 14, 1, -1},
              {JSN_STRING, 2, 3, 1, 0},
              {JSN_ARRAY, 5, 13, 2, 1},
              {JSN_PRIMITIVE, 6, 8, 0, 2},
              {JSN_STRING, 10, 11, 0, 2}};
  for (int i = 0; i < 5; ++i) {
    const TCJSNToken* t = p.tokens(i);
    EXPECT_EQ(t->type, want[i].type) << i;
    EXPECT_EQ(t->start, want[i].start) << i;
    EXPECT_EQ(t->end, want[i].end) << i;
    EXPECT_EQ(t->size, want[i].size) << i;
    EXPECT_EQ(t->parent, want[i].parent) << i;
    EXPECT_EQ(t->link, want[i].parent < 0 ? nullptr : p.tokens(want[i].parent)) << i;
  }
  // A second text needs init(); then the same text gives the same count.
  p.init();
  EXPECT_EQ(p.parse(text), 5);
}

TEST(JsonScanner, NestingIsBounded) {
  std::string deep(JSN_MAX_DEPTH, '[');
  deep += std::string(JSN_MAX_DEPTH, ']');
  EXPECT_EQ(scan(deep.c_str()), JSN_MAX_DEPTH);
  std::string deeper = "[" + deep + "]";
  EXPECT_EQ(scan(deeper.c_str()), JSN_ERROR_INVAL);
}

TEST(JsonTree, ShapeOfObjectsArraysAndKeys) {
  TCJSParser p(8);
  const char* text =
      "{\"pf\": {\"caption\": \"Профіль\", \"id\": 3, \"empty\": {},"
      " \"fields\": [{\"name\": \"A\"}, \"plain\", 7, []]}}";
  ASSERT_EQ(p.parse(text), 0);
  TCJSNode& root = p.root();
  EXPECT_EQ(root.type(), JSN_OBJECT);
  EXPECT_TRUE(root.name().isEmpty());
  ASSERT_EQ(root.childCount(), 1);
  TCJSNode* pf = root.at(0);
  EXPECT_EQ(pf->name(), "pf");
  EXPECT_EQ(pf->type(), JSN_OBJECT);  // a key standing for its object
  EXPECT_EQ(pf->level(), 1);
  EXPECT_EQ(root.getStringValue("pf\\caption", "-"), "Профіль");
  EXPECT_EQ(root.getValueType("pf\\caption"), JSN_STRING);
  EXPECT_EQ(root.getValueType("pf\\id"), JSN_PRIMITIVE);
  EXPECT_EQ(root.getValueType("pf\\nothing"), 0);
  EXPECT_EQ(root.byPath("pf\\empty")->type(), JSN_OBJECT);
  EXPECT_EQ(root.byPath("pf\\empty")->childCount(), 0);

  TCJSNode* fields = root.firstThat("fields", false);
  ASSERT_NE(fields, nullptr);
  EXPECT_TRUE(fields->isArray());
  ASSERT_EQ(fields->childCount(), 4);
  // A non-empty object element is named by its raw text; plain elements by their value.
  EXPECT_EQ(fields->at(0)->name(), "{\"name\": \"A\"}");
  EXPECT_EQ(fields->at(0)->getStringValue("name"), "A");
  EXPECT_EQ(fields->at(1)->name(), "plain");
  EXPECT_EQ(fields->at(1)->value(), "plain");
  EXPECT_EQ(fields->at(2)->name(), "7");
  EXPECT_EQ(fields->at(3)->name(), "[]");
  EXPECT_EQ(root.firstThat("FIELDS", false), nullptr);
  EXPECT_EQ(root.firstThat("FIELDS", true), fields);
}

TEST(JsonTree, EscapesDecodeAsJsonDefinesThem) {
  struct Case {
    const char* json;  // the value of key v
    const char* value;
  } cases[] = {
      {"\"a\\nb\"", "a\nb"},
      {"\"q\\\"\\\\\\/\"", "q\"\\/"},
      {"\"\\u0416\\u0436\"", "Жж"},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},   // surrogate pair
      {"\"\\ud83dx\"", "\xEF\xBF\xBDx"},             // lone high surrogate
      {"\"&amp;&lt;\"", "&amp;&lt;"},                // entities are not JSON escapes
      {"\"Київ\"", "Київ"},
  };
  for (const auto& c : cases) {
    TCJSParser p;
    const std::string text = std::string("{\"v\":") + c.json + "}";
    ASSERT_EQ(p.parse(text.c_str()), 0) << c.json;
    EXPECT_EQ(p.root().getStringValue("v"), c.value) << c.json;
  }
  // Keys and array elements decode the same way.
  TCJSParser p;
  ASSERT_EQ(p.parse("{\"a\\u0062\":[\"x\\ty\"]}"), 0);
  ASSERT_NE(p.root().byPath("ab"), nullptr);
  EXPECT_EQ(p.root().byPath("ab")->at(0)->name(), "x\ty");
}

TEST(JsonTree, TypedGetters) {
  TCJSParser p;
  ASSERT_EQ(p.parse("{\"n\":30,\"e\":\"\",\"h\":\"ff\",\"bad\":\"x1\","
                    "\"b1\":\"yes\",\"b2\":\"Y\",\"b3\":true,\"b4\":\"t\",\"b5\":1,\"b6\":\"no\"}"),
            0);
  const TCJSNode& r = p.root();
  EXPECT_EQ(r.getIntValue("n", 14), 30);
  EXPECT_EQ(r.getIntValue("absent", 14), 14);
  EXPECT_EQ(r.getIntValue("e", 14), 14);
  EXPECT_EQ(r.getIntValue("bad", 14), 14);
  EXPECT_EQ(r.getHexValue("h", 0), 255);
  for (const char* k : {"b1", "b2", "b3", "b4"}) EXPECT_TRUE(r.getBoolValue(k, false)) << k;
  for (const char* k : {"b5", "b6"}) EXPECT_FALSE(r.getBoolValue(k, true)) << k;
  EXPECT_TRUE(r.getBoolValue("absent", true));
  EXPECT_EQ(r.getStringValue("absent", "def"), "def");
}

TEST(JsonTree, FailuresAndReuse) {
  TCJSParser p;
  EXPECT_EQ(p.parse(""), JSN_ERROR_PART);  // no token
  EXPECT_EQ(p.badToken(), nullptr);
  p.init();
  EXPECT_EQ(p.parse("{\"a\":"), JSN_ERROR_PART);
  p.init();
  EXPECT_EQ(p.parse("[1,2] 3"), JSN_ERROR_INVAL);
  p.init();
  ASSERT_EQ(p.parse("[\"x\"]"), 0);
  EXPECT_EQ(p.root().childCount(), 1);
  p.init();
  EXPECT_EQ(p.root().childCount(), 0);
  ASSERT_EQ(p.parse("{\"only\":1}"), 0);
  EXPECT_EQ(p.root().getIntValue("only", 0), 1);
}

TEST(JsonTree, TokensOfAnEarlierTextAreNotReadFromAShorterOne) {
  // parse continues from the stored state: without init() the old tokens stay
  // and must not be read past the end of the new text.
  TCJSParser p;
  ASSERT_EQ(p.parse("{\"long key\": \"long value\"}"), 0);
  EXPECT_EQ(p.parse("[1]", 3), JSN_ERROR_PART);
  EXPECT_NE(p.badToken(), nullptr);
  p.init();
  EXPECT_EQ(p.parse("[1]", 3), 0);
}
