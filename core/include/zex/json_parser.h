// JSON reader in two layers: TCJSNParser records every value of a text as a
// token (type, position, children, parent) in one pass; TCJSParser builds from
// the tokens a tree of TCJSNode objects queried by path or name. Read only.
#pragma once

#include <cstdint>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"

enum TJSNType : int32_t {
  JSN_UNDEFINED = 0,
  JSN_OBJECT = 1,
  JSN_ARRAY = 2,
  JSN_STRING = 3,
  JSN_PRIMITIVE = 4,  // number, true, false, null
  JSN_KEY = 5,        // node type only
};

class TCJSNode;

struct TCJSNToken {
  TJSNType type = JSN_UNDEFINED;
  int start = -1;   // first character (a string: after the opening quote)
  int end = -1;     // one past the last (a string: its closing quote); -1 while open
  int size = 0;     // direct children: an object's keys, a key's value, an array's elements
  int parent = -1;  // index of the parent token
  TCJSNToken* link = nullptr;
  TCJSNode* node = nullptr;
};

// Results of parse besides the token count.
inline constexpr int JSN_ERROR_INVAL = -2;  // not JSON
inline constexpr int JSN_ERROR_PART = -3;   // the text ends too early
// Containers nested deeper than this are refused (-2): the tree is walked
// recursively, so depth is what bounds the stack.
inline constexpr int JSN_MAX_DEPTH = 512;

class TCJSNParser : public TCNSCollectionOf<TCJSNToken> {
 public:
  explicit TCJSNParser(int capacity = 64);
  ~TCJSNParser() override = default;

  virtual void init();
  // Scans text (len 0: up to its zero) from the current state: the number of
  // tokens, JSN_ERROR_INVAL or JSN_ERROR_PART. Only blanks may follow the
  // top-level value.
  virtual int parse(const char* text, unsigned len = 0);
  TCJSNToken* tokens(int i) const { return at(i); }
  int tokenCount() const { return toknext_; }

 protected:
  TCJSNToken* jsn_alloc_token(TJSNType type, int start, int end);
  int jsn_parse_string(const char* text, unsigned len);
  int jsn_parse_primitive(const char* text, unsigned len);

  unsigned pos_ = 0;
  unsigned textLen_ = 0;  // length of the text the last parse scanned
  int toknext_ = 0;
  int toksuper_ = -1;
  int depth_ = 0;
  bool complete_ = false;  // the top-level value has ended

 private:
  // A value begins here: refused after the top-level value, in an object's
  // key position (but a string) or as a key's second value.
  bool valueAllowed(bool isString) const;
  void valueStarted();
};

class TCJSNode : public TCNSStringNode {
 public:
  TCJSNode() = default;
  TCJSNode(TCJSNToken* token, const char* text) { init(token, text); }

  void init(TCJSNToken* token, const char* text);
  void setValue(TCJSNToken* token, const char* text);
  void changeType(TCJSNToken* token);
  // Back to an empty node: no name, no value, no children.
  void reset();

  const TCString& name() const { return *this; }
  int type() const { return type_; }
  bool isArray() const { return type_ == JSN_ARRAY; }
  int level() const;
  TCJSNode* at(int i) const { return static_cast<TCJSNode*>(child(i)); }
  // Objects, arrays and keys: the value field; strings and primitives: the name.
  const TCString& value() const;

  // Names joined by a backslash: "member\\caption".
  TCJSNode* byPath(const char* path) const;
  TCString getStringValue(const char* path, const char* def = "") const;
  int getIntValue(const char* path, int def = 0) const;
  int getHexValue(const char* path, int def = 0) const;
  // "TRUE", "T", "Y", "YES" in any case are true, any other text false.
  bool getBoolValue(const char* path, bool def = false) const;
  int getValueType(const char* path) const;
  // This node or the first descendant (depth first) of that name.
  TCJSNode* firstThat(const char* name, bool ignoreCase) const;

 private:
  int type_ = JSN_UNDEFINED;
  int valueType_ = JSN_UNDEFINED;
  TCString value_;
};

class TCJSParser : public TCJSNParser {
 public:
  explicit TCJSParser(int capacity = 64);
  ~TCJSParser() override;

  void init() override;
  // The scanner's result when negative; else 0, or JSN_ERROR_PART when there is
  // no token or a token cannot be placed in the tree (badToken()).
  int parse(const char* text, unsigned len = 0) override;
  int initJSTree(const char* text);
  int initJSTree_int(const char* text, int count);
  TCJSNode& root() { return root_; }
  const TCJSNode& root() const { return root_; }
  TCJSNToken* badToken() const { return badToken_; }

 private:
  TCJSNode root_;
  TCJSNToken* badToken_ = nullptr;  // one of the parser's own tokens, not owned apart
};

// The characters of a JSON string (between its quotes) with its escapes
// decoded; \u escapes become UTF-8 (a lone surrogate becomes U+FFFD).
TCString jsonUnescape(const char* text, int length);
