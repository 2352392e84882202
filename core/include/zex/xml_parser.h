// Reading XML: the event parser base over expat, and the configuration-file
// parser that builds a TCXMLNode tree with includes ("__include"), subtree
// copies ("__subst"), defines ("__defines" and '$' attribute values) and the
// xcfgFileInfo instruction with its integrity value.
//
// Text is UTF-8 inside; a file that declares windows-1251 (or is not valid
// UTF-8) is converted from Windows-1251 before expat sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/status.h"
#include "zex/xml_node.h"

struct XML_ParserStruct;
using TCXMLParserHandle = XML_ParserStruct*;

// Attribute arrays of expat: name, value, ..., null.
int attrsCount(const char** attrs);
// The first value whose name equals `name` ignoring case; null name means "val".
const char* getStringValue(const char** attrs, const char* name);
long getIntValue(const char** attrs, const char* name);

// Text of the input as expat must see it: UTF-8. Windows-1251 input (declared, or
// not valid UTF-8) is converted; `converted` tells which happened.
TCString xmlInputToUtf8(const char* data, size_t length, bool* converted = nullptr);

class TCXMLBaseParser {
 public:
  explicit TCXMLBaseParser(const char* tagFilter);
  virtual ~TCXMLBaseParser();
  TCXMLBaseParser(const TCXMLBaseParser&) = delete;
  TCXMLBaseParser& operator=(const TCXMLBaseParser&) = delete;

  virtual void clear();
  virtual void onStartTag(const char* name, const char** attrs);
  virtual void onEndTag(const char* name);
  virtual void onCharData(const char* text, int len);
  virtual void doCharData(const char* text, int len) {}
  virtual void addChar(unsigned char c) {}
  virtual void doStartTag(const char* name, const char** attrs);
  virtual void doEndTag(const char* name);
  virtual void onData(const char* text, int len) {}
  // Each line is handed to expat in order; after the last line the input is closed,
  // so a document cut short is an error. 0, -1 (no parser) or expat's error code.
  virtual ZEXSTATUS doParse(TCStringList* lines);
  // The whole text at once: 0, 0xC0800026 (no parser) or 0xC0800049 (XML error).
  virtual ZEXSTATUS doParse(const char* text);
  virtual int initParser(unsigned char mode);
  virtual void toXML(TCStringList* out, bool flag) {}
  virtual ZEXSTATUS load(const char* fileName);
  virtual int save(const char* fileName);
  virtual bool validate() { return true; }
  virtual bool parseLine(const char* name, const char** attrs) { return true; }

  // "Error at line:column. text!" of the last error; the buffer's size is given.
  char* getErrorText(char* buffer, size_t size) const;
  void set_compatible(bool skipLineFeeds) { skipLineFeeds_ = skipLineFeeds; }
  bool compatible() const { return skipLineFeeds_; }
  TCXMLParserHandle parser() const { return parser_; }
  int status() const { return status_; }
  int errorLine() const { return errorLine_; }
  int errorColumn() const { return errorColumn_; }
  const TCString& fileName() const { return fileName_; }
  const TCString& declinedTag() const { return declinedTag_; }
  bool stopped() const { return stop_; }
  bool modified() const { return modified_; }
  int depth() const { return depth_; }
  // True when the text given to the last parse came from Windows-1251 bytes.
  bool inputWasCp1251() const { return inputCp1251_; }

 protected:
  // Stops the parse for good: expat's current call fails with "aborted".
  void abortParse();
  void setStatusFromParser();

  bool skipping_ = false;
  bool skipLineFeeds_ = true;
  bool modified_ = false;
  int status_ = 0;
  int errorColumn_ = 0;
  int errorLine_ = 0;
  const char* encoding_ = "UTF-8";
  TCString tagFilter_;
  TCString declinedTag_;
  TCString fileName_;
  bool stop_ = false;
  int depth_ = 0;
  bool inputCp1251_ = false;
  TCXMLParserHandle parser_ = nullptr;
};

class TCXMLNodeParser;
using TCXMLNodeCreator = TCXMLNode* (*)(const char* name, const char** attrs);
using TCXMLFileIncludedFunc = void (*)(TCXMLNodeParser* parser, const char* path, TCXMLNode* root,
                                       void* user);
using TCXMLRefSubstedFunc = void (*)(TCXMLNodeParser* parser, const char* href, TCXMLNode* node,
                                     void* user);

class TCXMLNodeParser : public TCXMLBaseParser {
 public:
  // Bits of the macro mode.
  static constexpr int kIncludes = 1;
  static constexpr int kSubsts = 2;
  // Bounds that stop a file from growing without end: nested includes, and nodes
  // copied by "__subst" in one parse.
  static constexpr int kMaxIncludeDepth = 32;
  static constexpr size_t kMaxSubstNodes = 100000;
  // Nesting of the tree built, included files and copies counted in: the walks over a tree
  // recurse, so a hostile file must not nest without end.
  static constexpr int kMaxDepth = 256;

  explicit TCXMLNodeParser(bool asMacroParser);
  ~TCXMLNodeParser() override;

  void clear() override;
  void doCharData(const char* text, int len) override;
  void addChar(unsigned char c) override;
  void doStartTag(const char* name, const char** attrs) override;
  void doEndTag(const char* name) override;
  void onData(const char* text, int len) override {}
  int initParser(unsigned char mode) override;
  void toXML(TCStringList* out, bool append) override;
  ZEXSTATUS load(const char* fileName) override;
  int save(const char* fileName) override;
  bool parseLine(const char* name, const char** attrs) override;
  virtual bool doProcessigInstuction(const TCString& name, const TCString& value);
  virtual TCXMLNode* createNode(const char* name, const char** attrs);

  TCXMLNode* getRoot(const char* name);
  TCXMLNode* createChild(TCXMLNode* parent, const char* name);
  TCXMLNode* nodes() const { return root_.get(); }
  TCXMLNode* rootPtr() const { return root_.get(); }
  // Replaces the root pointer without freeing the old root (the caller takes
  // it); the parser owns the new one.
  void setRoot(TCXMLNode* node) {
    (void)root_.release();
    root_.reset(node);
  }
  TCXMLNode* currentNode() const { return current_; }
  TCXMLNode* definesNode() const { return defines_; }
  void setMacroMode(int mode) { macroMode_ = mode; }
  int macroMode() const { return macroMode_; }
  bool canSubstIncludes() const { return (macroMode_ & kIncludes) != 0; }
  bool canSubstRefs() const { return (macroMode_ & kSubsts) != 0; }
  void assignNodeCreator(TCXMLNodeCreator fn) { nodeCreator_ = fn; }
  const TCString& fileTime() const { return date_; }
  const TCString& fileDescription() const { return description_; }
  const TCString& fileHash() const { return hash_; }
  const TCString& fileTarget() const { return target_; }
  void setFileInfo(const char* target, const char* date, const char* description);

  // True when the stored hash equals the value of the root (or the node at path).
  bool verifyHesh(const char* path);
  TCString makeXCFGFileInfo() const;
  // Computes the integrity value of the file and writes it into its instruction line.
  ZEXSTATUS calculateHesh(const char* fileName, bool onlyIfHashed);

  // Resolves a '$' attribute value through the defines node. False when unchanged.
  bool substMacro(TCString& value);

 protected:
  void onProcessigInstuction(const char* target, const char* data);
  // -1 drop the element, 0 ordinary node, 1 an include was grafted.
  int substIncludes(const char* name, const char** attrs);
  int includeFile(const char* name, const char** attrs, const TCString& href);
  void substNode(const TCString& href);
  // Logs that the nesting bound is reached and stops the parse.
  void refuseDepth();
  void setupMacros();

  std::unique_ptr<TCXMLNode> root_;
  // Nodes of root_'s tree.
  TCXMLNode* defines_ = nullptr;
  TCXMLNode* current_ = nullptr;
  TCString date_;
  TCString description_;
  TCString hash_;
  TCString target_;
  TCXMLNodeParser* previousMacroParser_ = nullptr;
  bool isMacroParser_ = false;
  int macroMode_ = kIncludes | kSubsts;
  TCXMLNodeCreator nodeCreator_ = nullptr;
  // Files being read by the includes that led here (real paths), to refuse a cycle.
  std::vector<std::string> includeChain_;
  size_t substCopied_ = 0;
  // Nodes copied by the parsers whose includes led here.
  size_t substBase_ = 0;
  // Depth of a skipped optional include element still open (0: none).
  int skipDepth_ = 0;
  // Nesting above this parser's root: that of the include element a child parser reads for.
  int depthBase_ = 0;
  // Set once the nesting bound stopped the parse.
  bool tooDeep_ = false;

  friend struct TCXMLNodeParserAccess;
};

// Process-wide state of the configuration parser.
const TCStringList& parsedXCFGFiles();
void clearParsedXCFGFiles();
void setOnFileIncluded(TCXMLFileIncludedFunc fn, void* user);
void setOnXMLRefSubsted(TCXMLRefSubstedFunc fn, void* user);
TCXMLRefSubstedFunc getOnXMLRefSubsted(void** user);
TCXMLNodeParser* currentMacroParser();

// Substitutes a '$' value through the current macro parser; false when unchanged.
bool xmlSubstMacro(TCString& value);

// Full name of an included file: folder joined with name, else the entries of the
// macro "xcfgInclude" (';'-separated; an entry beginning with '.' is below folder).
// Empty when none exists.
TCString findXCFGFile(const TCString& folder, const TCString& name);

// Integrity value of a subtree (GOST 28147 MAC under the integrity key), 0 on failure,
// and its upper-case hexadecimal text (empty for 0).
uint64_t calcXMLNodeHesh(TCXMLNode* node);
TCString calcXMLNodeHeshStr(TCXMLNode* node);
// The key is zexConfigIntegrityKey() (zex/default_keys.h).
