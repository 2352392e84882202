// The XML event parser over expat and the configuration-file parser.
#include "zex/xml_parser.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <expat.h>

#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zex/cfg_macro.h"
#include "zex/default_keys.h"
#include "zex/gost28147.h"
#include "zex/zlog.h"

namespace {

// Larger configuration files than this are not configuration files.
constexpr size_t kMaxXmlFile = 64u << 20;

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The pointer is the `this` that initParser registers with XML_SetUserData, so the expat callbacks
// below reach the parser that owns the expat handle.
TCXMLBaseParser* self(void* user) { return static_cast<TCXMLBaseParser*>(user); }

void XMLCALL startCb(void* user, const XML_Char* name, const XML_Char** attrs) {
  self(user)->onStartTag(name, attrs);
}
void XMLCALL endCb(void* user, const XML_Char* name) { self(user)->onEndTag(name); }
void XMLCALL charCb(void* user, const XML_Char* text, int len) { self(user)->onCharData(text, len); }
// Expat sends here the markup that has no handler of its own. A lone whitespace character is
// dropped, so onData sees no call for it.
void XMLCALL defaultCb(void* user, const XML_Char* text, int len) {
  if (len == 1 && isWs(text[0])) return;
  self(user)->onData(text, len);
}

// The encoding named by an XML declaration at the start of the data, or empty.
std::string declaredEncoding(const char* data, size_t length) {
  std::string_view v(data, length);
  // A UTF-8 byte order mark may precede the declaration. Left in place, it would make the "<?xml"
  // test below fail.
  if (v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
  if (v.substr(0, 5) != "<?xml") return {};
  const size_t end = v.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view decl = v.substr(0, end);
  const size_t e = decl.find("encoding");
  if (e == std::string_view::npos) return {};
  // 8 is the length of "encoding". For `encoding = "cp1251"` the loop then strips ` = `, the quote
  // is remembered, and the text up to the next such quote, cp1251, is returned.
  decl.remove_prefix(e + 8);
  while (!decl.empty() && (isWs(decl[0]) || decl[0] == '=')) decl.remove_prefix(1);
  if (decl.empty() || (decl[0] != '"' && decl[0] != '\'')) return {};
  const char q = decl[0];
  decl.remove_prefix(1);
  const size_t close = decl.find(q);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(0, close));
}

bool isCp1251Name(const std::string& enc) {
  const TCString e(enc);
  return e.equalsIC("windows-1251") || e.equalsIC("cp1251") || e.equalsIC("cp-1251") ||
         e.equalsIC("x-cp1251");
}

// ---- process-wide state

std::vector<TCXMLNodeParser*>& macroParsers() {
  // Holds the live macro parsers in order of construction, without owning them: the
  // TCXMLNodeParser constructor adds an entry and its destructor takes it out.
  static std::vector<TCXMLNodeParser*> v;
  return v;
}

TCStringList& parsedFiles() {
  static TCStringList list;
  return list;
}

// Null, empty and already listed names are ignored. Names are compared as passed, without
// resolving them through realpath.
void addParsedFile(const char* name) {
  if (name != nullptr && *name != 0 && parsedFiles().find(name) < 0) parsedFiles().add(name);
}

TCXMLFileIncludedFunc gOnIncluded = nullptr;
void* gOnIncludedUser = nullptr;
TCXMLRefSubstedFunc gOnSubsted = nullptr;
void* gOnSubstedUser = nullptr;

// Resolves links and ".." so that one file reached by two paths compares equal in the include
// cycle check. If realpath fails, the path is returned as given.
std::string realPathOf(const char* path) {
  char buf[PATH_MAX];
  return ::realpath(path, buf) != nullptr ? std::string(buf) : std::string(path);
}

// Counts the node itself too: a node with two leaf children gives 3. substNode charges this number
// against the copy limit.
size_t countNodes(const TCXMLNode* n) {
  size_t c = 1;
  for (int i = 0; i < n->nodesCount(); ++i) c += countNodes(n->at(i));
  return c;
}

// Levels of a subtree: 1 for a leaf.
int heightOf(const TCXMLNode* n) {
  int height = 0;
  // An explicit stack replaces recursion. Each entry carries its own level, so the order of
  // visiting does not matter: a node with a child and a grandchild yields levels 1, 2 and 3, and
  // the result is 3.
  std::vector<std::pair<const TCXMLNode*, int>> pending{{n, 1}};
  while (!pending.empty()) {
    const auto [node, level] = pending.back();
    pending.pop_back();
    height = std::max(height, level);
    for (int i = 0; i < node->nodesCount(); ++i) pending.emplace_back(node->at(i), level + 1);
  }
  return height;
}

bool isDirective(const char* name, const char* what) { return std::strcmp(name, what) == 0; }

// Feeds one piece of a node's content to the TZeXImitMaker that calcXMLNodeHesh passes as user.
// Empty pieces are skipped.
bool macCallback(void* user, const void* data, int len) {
  if (len > 0) static_cast<TZeXImitMaker*>(user)->update(data, static_cast<size_t>(len));
  return true;
}

// A value written into the instruction: the reader takes the text between two
// double quotes, so quotes (and the instruction's end) cannot stand in it.
TCString instructionValue(const TCString& v) {
  TCString s = v;
  // For example, `a "b"?>` becomes `a 'b'? >`. Without this, onProcessigInstuction would end the
  // value at the first inner quote.
  s.replace("\"", "'");
  s.replace("?>", "? >");
  return s;
}

}  // namespace

// ---- attribute arrays

int attrsCount(const char** attrs) {
  // Names and values are counted separately, so two attributes give 4. A null array gives 0.
  int n = 0;
  if (attrs != nullptr)
    while (attrs[n] != nullptr) ++n;
  return n;
}

// A null name means "val". Names are matched without regard to case and the first match wins. The
// result points into attrs and is valid no longer than that array; null means that the attribute
// is absent.
const char* getStringValue(const char** attrs, const char* name) {
  if (attrs == nullptr) return nullptr;
  const char* want = name != nullptr ? name : "val";
  const int n = attrsCount(attrs);
  for (int i = 0; i + 1 < n; i += 2)
    if (TCString(attrs[i]).equalsIC(want)) return attrs[i + 1];
  return nullptr;
}

// A missing attribute and text that does not start with a number both give 0, so the caller cannot
// tell them from a real zero. "12abc" gives 12.
long getIntValue(const char** attrs, const char* name) {
  const char* v = getStringValue(attrs, name);
  return v != nullptr ? std::atol(v) : 0;
}

TCString xmlInputToUtf8(const char* data, size_t length, bool* converted) {
  TCString t(data, length);
  // Text is taken as cp1251 when its declaration says so, or when its bytes are not valid UTF-8
  // whatever the declaration says. Undeclared plain ASCII passes unchanged.
  const bool cp = isCp1251Name(declaredEncoding(data, length)) || !t.isValidUtf8();
  if (cp) t.fromCp1251();
  if (converted != nullptr) *converted = cp;
  return t;
}

// ---- TCXMLBaseParser

TCXMLBaseParser::TCXMLBaseParser(const char* tagFilter) {
  if (tagFilter != nullptr) tagFilter_ = tagFilter;
  TCXMLBaseParser::clear();
  skipLineFeeds_ = true;
}

TCXMLBaseParser::~TCXMLBaseParser() { TCXMLBaseParser::clear(); }

// Resets the state of one parse. fileName_, tagFilter_ and skipLineFeeds_ are left alone: load
// sets fileName_ before doParse, which comes through here, and the name is still needed for
// messages and for finding includes.
void TCXMLBaseParser::clear() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
  parser_ = nullptr;
  depth_ = errorLine_ = errorColumn_ = status_ = 0;
  modified_ = stop_ = skipping_ = false;
  declinedTag_.clear();
}

int TCXMLBaseParser::initParser(unsigned char) {
  clear();
  // Must follow clear(), which resets the flag. With a tag filter, parsing starts in the skipping
  // state and onStartTag ends it at the first matching element.
  skipping_ = !tagFilter_.isEmpty();
  // A non-null encoding_ takes precedence over the encoding declared in the document. That matters
  // because xmlInputToUtf8 converts the bytes without editing the declaration.
  parser_ = XML_ParserCreate(encoding_);
  if (parser_ == nullptr) {
    // -1 is not an expat error code. getErrorText checks for it before asking expat for a message.
    status_ = -1;
    return -1;
  }
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, startCb, endCb);
  XML_SetDefaultHandler(parser_, defaultCb);
  XML_SetCharacterDataHandler(parser_, charCb);
  return 0;
}

// Copies position and code out of expat while the handle still exists, so getErrorText needs no
// live parser.
void TCXMLBaseParser::setStatusFromParser() {
  errorLine_ = static_cast<int>(XML_GetCurrentLineNumber(parser_));
  errorColumn_ = static_cast<int>(XML_GetCurrentColumnNumber(parser_));
  status_ = static_cast<int>(XML_GetErrorCode(parser_));
}

// XML_FALSE makes the stop final: XML_Parse then returns XML_STATUS_ERROR, so a handler that calls
// this turns the whole doParse into a failure. The handler itself still runs on, and must return
// on its own.
void TCXMLBaseParser::abortParse() {
  if (parser_ != nullptr) XML_StopParser(parser_, XML_FALSE);
}

// Null text is parsed as an empty document, which expat rejects for having no root element. Any
// expat error gives ZEX_E_PARSE; the exact code stays in status_.
ZEXSTATUS TCXMLBaseParser::doParse(const char* text) {
  bool cp = false;
  const TCString utf8 = xmlInputToUtf8(text ? text : "", text ? std::strlen(text) : 0, &cp);
  status_ = initParser(0);
  if (status_ != 0) return ZEX_E_OPERATION;
  inputCp1251_ = cp;
  // The input is closed with this one call: a document cut short is an XML error.
  if (XML_Parse(parser_, utf8.data(), utf8.length(), XML_TRUE) != XML_STATUS_ERROR) return 0;
  setStatusFromParser();
  char err[256];
  zexLog(ZEX_E_PARSE, "Файл: \"%s\".Ошибка XML:%s!", fileName_.c_str(), getErrorText(err, sizeof err));
  return ZEX_E_PARSE;
}

// Feeds the lines to one expat parser piece by piece. Unlike the text version, it returns the raw
// expat code on an error. Each line is converted on its own, and one converted line is enough to
// set inputCp1251_.
ZEXSTATUS TCXMLBaseParser::doParse(TCStringList* lines) {
  status_ = initParser(0);
  if (status_ != 0) return static_cast<ZEXSTATUS>(status_);
  inputCp1251_ = false;
  const int n = lines != nullptr ? lines->count() : 0;
  char err[256];
  for (int i = 0; i < n; ++i) {
    bool cp = false;
    TCString line = xmlInputToUtf8(lines->c_str(i), std::strlen(lines->c_str(i)), &cp);
    inputCp1251_ = inputCp1251_ || cp;
    // Lines are lines of one document: their ends separate what they hold.
    line += '\n';
    if (XML_Parse(parser_, line.data(), line.length(), XML_FALSE) == XML_STATUS_ERROR) {
      setStatusFromParser();
      TCString shown(lines->c_str(i));
      zexLog(ZEX_E_PARSE, "Строка: \"%s\".Ошибка XML:%s!", shown.trim().c_str(),
             getErrorText(err, sizeof err));
      return static_cast<ZEXSTATUS>(status_);
    }
    // stop_ is set when parseLine declines a tag or the filtered element closes. That counts as
    // success, and the rest of the document is neither read nor checked.
    if (stop_) return 0;
  }
  // The empty final piece tells expat that the input has ended. Elements still open are reported
  // here, not in the loop.
  if (XML_Parse(parser_, "", 0, XML_TRUE) == XML_STATUS_ERROR) {
    setStatusFromParser();
    zexLog(ZEX_E_PARSE, "Строка: \"%s\".Ошибка XML:%s!", "", getErrorText(err, sizeof err));
    return static_cast<ZEXSTATUS>(status_);
  }
  return 0;
}

// Returns the buffer it was given, so the call can stand directly among the arguments of a log
// call. Long text is cut to size. A typical result is `Error at 3:7. mismatched tag!`.
char* TCXMLBaseParser::getErrorText(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return buffer;
  if (status_ == -1) {
    std::snprintf(buffer, size, "%s", "Couldn't allocate memory for parser");
  } else {
    const XML_LChar* e = XML_ErrorString(static_cast<XML_Error>(status_));
    std::snprintf(buffer, size, "Error at %d:%d. %s!", errorLine_, errorColumn_, e ? e : "");
  }
  return buffer;
}

void TCXMLBaseParser::onStartTag(const char* name, const char** attrs) {
  // Elements outside the filtered one do not reach doStartTag, so depth_ counts from the filtered
  // element. With the filter "b", `<a><b>` leaves depth_ at 1.
  if (skipping_) {
    if (!tagFilter_.equalsIC(name)) return;
    skipping_ = false;
  }
  doStartTag(name, attrs);
}

void TCXMLBaseParser::onEndTag(const char* name) {
  if (skipping_) return;
  // Skipping is switched on before doEndTag, which still runs for this closing tag and so balances
  // the depth_ raised by its start.
  if (!tagFilter_.isEmpty() && tagFilter_.equalsIC(name)) {
    skipping_ = true;
    stop_ = true;
  }
  doEndTag(name);
}

// Strips leading blanks, and passes nothing on when the piece is all blank. With skipLineFeeds_
// set, "  \n x" arrives as "x". Otherwise the first line feed calls addChar(' ') and ends the
// stripping, so doCharData gets the text from that line feed on. Expat may deliver one text in
// several pieces, and each is stripped separately.
void TCXMLBaseParser::onCharData(const char* text, int len) {
  int i = 0;
  while (i < len) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '\n') {
      if (!skipLineFeeds_) {
        addChar(' ');
        break;
      }
      ++i;
    } else {
      break;
    }
  }
  if (i < len) doCharData(text + i, len - i);
}

// depth_ rises even when parseLine declines the tag. The declined tag is kept as plain words: `<a
// x="1">` is stored as "a x 1".
void TCXMLBaseParser::doStartTag(const char* name, const char** attrs) {
  ++depth_;
  if (parseLine(name, attrs)) return;
  declinedTag_ = name;
  for (int i = 0; attrs != nullptr && attrs[i] != nullptr; ++i) {
    declinedTag_ += ' ';
    declinedTag_ += attrs[i];
  }
  stop_ = true;
}

void TCXMLBaseParser::doEndTag(const char*) { --depth_; }

ZEXSTATUS TCXMLBaseParser::load(const char* fileName) {
  TCString data;
  const int r = readFileBuff(fileName ? fileName : "", data, kMaxXmlFile);
  if (r == -ENOENT || r == -EACCES || r == -EISDIR || r == -ENOTDIR) {
    return zexLog(ZEX_E_READ, "Ошибка открытия файла \"%s\"", fileName ? fileName : "");
  }
  if (r != 0) return zexLog(ZEX_E_READ, "Ошибка чтения файла \"%s\"", fileName ? fileName : "");
  // Set before parsing, because error messages and the lookup of relative includes use it.
  fileName_ = fileName;
  // NUL bytes cannot stand in XML: the text ends there and expat reports what is cut off.
  return doParse(data.c_str());
}

int TCXMLBaseParser::save(const char* fileName) {
  TCStringList lines;
  toXML(&lines, false);
  // A null name means the file last loaded or saved. fileName_ takes the new name after a
  // successful write, so a failed save leaves it as it was.
  const TCString name = fileName != nullptr ? TCString(fileName) : fileName_;
  if (name.isEmpty()) return -1;
  if (lines.saveToFile(name.c_str()) != 0) {
    csLogFmtText(static_cast<uint32_t>(-1), "File \"%s\" save error", name.c_str());
    return -1;
  }
  fileName_ = name;
  modified_ = false;
  return 0;
}

// ---- TCXMLNodeParser

TCXMLNodeParser::TCXMLNodeParser(bool asMacroParser) : TCXMLBaseParser(nullptr) {
  if (asMacroParser) {
    isMacroParser_ = true;
    // Read before push_back; afterwards currentMacroParser() would return this very parser.
    previousMacroParser_ = currentMacroParser();
    macroParsers().push_back(this);
  }
}

TCXMLNodeParser::~TCXMLNodeParser() {
  root_.reset();
  if (isMacroParser_) {
    // Removed wherever it stands, so parsers destroyed out of order leave no dangling one.
    auto& v = macroParsers();
    for (auto it = v.begin(); it != v.end(); ++it)
      if (*it == this) {
        v.erase(it);
        break;
      }
  }
}

void TCXMLNodeParser::clear() {
  TCXMLBaseParser::clear();
  root_.reset();
  // Both point into the tree just released, so they must be cleared together with root_.
  // depthBase_, substBase_ and includeChain_ are kept on purpose: includeFile sets them on a child
  // before initParser, which would otherwise wipe them.
  defines_ = current_ = nullptr;
  date_.clear();
  description_.clear();
  hash_.clear();
  target_.clear();
  substCopied_ = 0;
  skipDepth_ = 0;
  tooDeep_ = false;
}

int TCXMLNodeParser::initParser(unsigned char mode) {
  const int r = TCXMLBaseParser::initParser(mode);
  if (r != 0) return r;
  // Has to come after the base call, which creates parser_. The lambda captures nothing and so
  // converts to the plain function pointer expat wants.
  XML_SetProcessingInstructionHandler(parser_, [](void* user, const XML_Char* target, const XML_Char* data) {
    static_cast<TCXMLNodeParser*>(user)->onProcessigInstuction(target, data);
  });
  return 0;
}

void TCXMLNodeParser::doCharData(const char* text, int len) {
  if (skipDepth_ > 0 || current_ == nullptr) return;
  current_->setValue(text, len);
}

void TCXMLNodeParser::addChar(unsigned char c) {
  if (skipDepth_ > 0 || current_ == nullptr) return;
  // The space is added to a value already begun, so a line feed before the first text does not
  // become a leading blank.
  if (!current_->getValue().isEmpty()) current_->text() += static_cast<char>(c);
}

void TCXMLNodeParser::doStartTag(const char* name, const char** attrs) {
  // Inside a skipped include, elements are merely counted. `<__include><a/></__include>` takes
  // skipDepth_ through 1, 2, 1 and 0.
  if (skipDepth_ > 0) {
    ++skipDepth_;
    return;
  }
  if (tooDeep_) return;
  // depth_ is still the parent's here, as the base doStartTag raises it later. The new element
  // would stand at depthBase_ + depth_ + 1, which may equal kMaxDepth but not exceed it.
  if (depthBase_ + depth_ >= kMaxDepth) {
    refuseDepth();
    return;
  }
  // The root element does not go through substIncludes, so a directive in that place is kept as an
  // ordinary node.
  if (root_ == nullptr) {
    root_.reset(createNode(name, attrs));
    current_ = root_.get();
  } else {
    // Negative: there is no element to open. Zero: an ordinary element, added as a child.
    // Positive: an included tree was grafted and is already current_, so the base call below sets
    // the directive's attributes on its root.
    const int r = substIncludes(name, attrs);
    if (r < 0) {
      setupMacros();
      return;
    }
    if (r == 0 && current_ != nullptr) {
      current_ = current_->addChild(current_, name);
      current_->setLevel(depth_);
    }
  }
  setupMacros();
  TCXMLBaseParser::doStartTag(name, attrs);
}

void TCXMLNodeParser::doEndTag(const char* name) {
  if (skipDepth_ > 0) {
    --skipDepth_;
    return;
  }
  // An expanded __subst neither raised depth_ nor changed current_, so its closing tag must be
  // ignored too. Otherwise current_ would move up one level too far.
  if (tooDeep_ || (canSubstRefs() && isDirective(name, "__subst"))) return;
  TCXMLBaseParser::doEndTag(name);
  if (current_ != nullptr) current_ = current_->owner();
}

bool TCXMLNodeParser::parseLine(const char*, const char** attrs) {
  if (current_ != nullptr) current_->setAttributes(attrs);
  return true;
}

void TCXMLNodeParser::setupMacros() {
  // The first __defines element becomes the macro table and later ones do not replace it. The root
  // of an included file can serve too, as doStartTag calls this after grafting.
  if (defines_ == nullptr && current_ != nullptr && current_->compare("__defines") == 0)
    defines_ = current_;
}

int TCXMLNodeParser::substIncludes(const char* name, const char** attrs) {
  // With macro mode off, or for a name without the "__" prefix, the element is ordinary. Beyond
  // this point an unknown directive aborts the parse.
  if (macroMode_ == 0 || std::strlen(name) < 2 || std::strncmp(name, "__", 2) != 0) return 0;
  if (isDirective(name, "__defines")) return 0;
  const TCString href(getStringValue(attrs, "href"));
  // Checked before the mode tests below, so a directive without href aborts the parse even where
  // its expansion is switched off.
  if (href.isEmpty()) {
    QV_HLogFmtText(0xC0900001, zexTrFmt("В директиве \"%s\" отсутствует ссылка!"), name + 2);
    abortParse();
    return -1;
  }
  if (isDirective(name, "__include")) {
    if (!canSubstIncludes()) return 0;
    return includeFile(name, attrs, href);
  }
  if (isDirective(name, "__subst")) {
    if (!canSubstRefs()) return 0;
    substNode(href);
    // Returns -1 on success as well: the copies are already under current_, and the directive
    // itself gets no node.
    return -1;
  }
  zexLog(ZEX_E_OPERATION, "Неизвестная дирректива:  \"%s\"!", name);
  abortParse();
  return -1;
}

int TCXMLNodeParser::includeFile(const char*, const char** attrs, const TCString& href) {
  const char* oie = getStringValue(attrs, "onlyIfExists");
  // strchr also finds the terminating zero of its string, so an empty value would count as yes
  // without the last test. "yes", "True" and "1" enable the option; "no" and "0" do not.
  const bool onlyIfExists = oie != nullptr && std::strchr("yYTt1", oie[0]) != nullptr && oie[0] != 0;
  const TCString path = findXCFGFile(extractFilePath(fileName_.c_str()), href);
  if (path.isEmpty()) {
    if (onlyIfExists) {
      // Counts the directive element itself; its closing tag brings the counter back to 0.
      skipDepth_ = 1;
      return -1;
    }
    zexLog(ZEX_E_OPERATION, "Ошибка поиска включаемого файла '%s'!", href.c_str());
    abortParse();
    return -1;
  }
  const std::string real = realPathOf(path.c_str());
  // includeChain_ holds the files now being parsed, from the outermost to this one. A file
  // including itself through another is refused, while including the same file twice in succession
  // is allowed. Reaching kMaxIncludeDepth is reported with the same message.
  bool cycle = static_cast<int>(includeChain_.size()) >= kMaxIncludeDepth;
  for (const std::string& f : includeChain_) cycle = cycle || f == real;
  if (cycle) {
    zexLog(ZEX_E_OPERATION, "Циклическое включение файла '%s'!", path.c_str());
    abortParse();
    return -1;
  }
  // Being a macro parser, the child is what currentMacroParser() returns until it is destroyed on
  // leaving this function.
  auto child = std::make_unique<TCXMLNodeParser>(true);
  child->set_compatible(skipLineFeeds_);
  child->setMacroMode(macroMode_);
  child->assignNodeCreator(nodeCreator_);
  child->includeChain_ = includeChain_;
  // The copy limit is shared by the whole include tree. With 100 copied before this file and 50 in
  // it, the child starts from 150; its own count is added back after load, even if load fails.
  child->substBase_ = substBase_ + substCopied_;
  // The included root stands where the directive element stands.
  child->depthBase_ = depthBase_ + depth_;
  if (child->initParser(0) != 0) {
    zexLog(ZEX_E_OPERATION, "Ошибка инициализации дочернего парсера!");
    abortParse();
    return -1;
  }
  const ZEXSTATUS r = child->load(path.c_str());
  substCopied_ += child->substCopied_;
  if (r != 0 || child->rootPtr() == nullptr) {
    abortParse();
    return -1;
  }
  // The pointer is taken before setRoot(nullptr), since the tree has to outlive the child parser.
  // From then on the parent tree is to own it.
  TCXMLNode* grafted = child->rootPtr();
  child->setRoot(nullptr);
  addParsedFile(path.c_str());
  grafted->setFlags(TCXMLNode::kIncluded, true);
  if (current_ != nullptr) current_->insert(grafted);
  // Elements written inside the directive now land in the included root, and the directive's
  // closing tag moves current_ back to its owner.
  current_ = grafted;
  if (gOnIncluded != nullptr) gOnIncluded(this, path.c_str(), grafted, gOnIncludedUser);
  return 1;
}

void TCXMLNodeParser::substNode(const TCString& href) {
  TCXMLNode* target = current_ != nullptr ? current_->findNode(href.c_str()) : nullptr;
  if (target == nullptr) {
    zexLog(ZEX_E_OPERATION, "Макроподстановка \"%s\" не найдена!", href.c_str());
    abortParse();
    return;
  }
  // Copies are made from a snapshot of the target's children before any is inserted:
  // the target may be an ancestor of the node that receives them.
  std::vector<std::unique_ptr<TCXMLNode>> copies;
  bool tooMany = false;
  int height = 0;
  for (int i = 0; i < target->nodesCount() && !tooMany; ++i) {
    // Counting follows duplication, so the limit is noticed after the copy that crosses it. All
    // copies are still held by unique_ptr, so on refusal they are freed and the tree is unchanged.
    std::unique_ptr<TCXMLNode> c(target->at(i)->duplicate());
    substCopied_ += countNodes(c.get());
    tooMany = substBase_ + substCopied_ > kMaxSubstNodes;
    height = std::max(height, heightOf(c.get()));
    copies.push_back(std::move(c));
  }
  // The copies go under the current node, which stands at the current depth.
  if (!tooMany && depthBase_ + depth_ + height > kMaxDepth) {
    refuseDepth();
    return;
  }
  if (tooMany) {
    zexLog(ZEX_E_OPERATION, "Макроподстановка \"%s\" превышает допустимый размер!", href.c_str());
    abortParse();
    return;
  }
  for (std::unique_ptr<TCXMLNode>& c : copies) {
    c->setFlags(TCXMLNode::kSubstituted, true);
    current_->insert(c.release());
  }
}

void TCXMLNodeParser::refuseDepth() {
  // Expat may still deliver the end of an empty element after a stop. With this flag set,
  // doStartTag and doEndTag leave depth_ and current_ alone.
  tooDeep_ = true;
  zexLog(ZEX_E_OPERATION, "Файл: \"%s\". Превышена допустимая глубина вложенности элементов (%d)!", fileName_.c_str(),
         kMaxDepth);
  abortParse();
}

// For "$name" the value becomes that of the node found as "name" under defines_. The replacement
// is not expanded again. On false the value is untouched.
bool TCXMLNodeParser::substMacro(TCString& value) {
  if (defines_ == nullptr || value.length() < 1 || value[0] != '$') return false;
  TCXMLNode* n = defines_->findNode(value.c_str() + 1);
  if (n == nullptr) return false;
  value = n->getValue();
  return true;
}

void TCXMLNodeParser::onProcessigInstuction(const char* target, const char* data) {
  if (target == nullptr || std::strcmp(target, "xcfgFileInfo") != 0 || data == nullptr) return;
  const std::string d(data);
  size_t p = 0;
  // Reads name="value" pairs. For `date="x" hash="AB"` the first turn finds eq 4, q1 5 and q2 7,
  // and the next starts at 8 with " hash", whose blank is trimmed. An incomplete pair ends the
  // loop, keeping those already read.
  while (p < d.size()) {
    const size_t eq = d.find('=', p);
    if (eq == std::string::npos) break;
    const size_t q1 = d.find('"', eq);
    if (q1 == std::string::npos) break;
    const size_t q2 = d.find('"', q1 + 1);
    if (q2 == std::string::npos) break;
    TCString name(d.substr(p, eq - p));
    TCString value(d.substr(q1 + 1, q2 - q1 - 1));
    doProcessigInstuction(name.trim(), value.trim());
    p = q2 + 1;
  }
}

bool TCXMLNodeParser::doProcessigInstuction(const TCString& name, const TCString& value) {
  if (name == "date") date_ = value;
  else if (name == "description") description_ = value;
  else if (name == "hash") hash_ = value;
  else if (name == "target") target_ = value;
  else return false;
  return true;
}

TCXMLNode* TCXMLNodeParser::createNode(const char* name, const char** attrs) {
  return nodeCreator_ != nullptr ? nodeCreator_(name, attrs) : new TCXMLNode(name, attrs);
}

// Creates the root on demand, so the result is not null after a successful creation. The name is
// used at that moment and ignored if a root exists.
TCXMLNode* TCXMLNodeParser::getRoot(const char* name) {
  if (root_ == nullptr) root_.reset(createNode(name ? name : "", nullptr));
  return root_.get();
}

TCXMLNode* TCXMLNodeParser::createChild(TCXMLNode* parent, const char* name) {
  TCXMLNode* n = createNode(name, nullptr);
  (parent != nullptr ? parent : getRoot(nullptr))->insert(n);
  return n;
}

void TCXMLNodeParser::setFileInfo(const char* target, const char* date, const char* description) {
  target_ = target;
  date_ = date;
  description_ = description;
}

void TCXMLNodeParser::toXML(TCStringList* out, bool append) {
  // Without a tree, out keeps its old contents even when append is false.
  if (root_ == nullptr || out == nullptr) return;
  if (!append) out->freeAll();
  root_->putStrings(out, -1, true);
}

ZEXSTATUS TCXMLNodeParser::load(const char* fileName) {
  // The file enters the chain for the duration of its own parse, so includes can be checked
  // against it, and leaves afterwards whether parsing succeeded or not.
  includeChain_.push_back(realPathOf(fileName ? fileName : ""));
  const ZEXSTATUS r = TCXMLBaseParser::load(fileName);
  includeChain_.pop_back();
  if (zexSucceeded(r)) addParsedFile(fileName);
  return r;
}

int TCXMLNodeParser::save(const char* fileName) {
  if (root_ == nullptr) return -1;
  const TCString name = fileName != nullptr ? TCString(fileName) : fileName_;
  if (name.isEmpty()) return -1;
  TCStringList lines;
  // A tree that cannot be written as well-formed XML is not written at all.
  if (!root_->putStrings(&lines, -1, true) || lines.saveToFile(name.c_str()) != 0) {
    csLogFmtText(static_cast<uint32_t>(-1), "File \"%s\" save error", name.c_str());
    return -1;
  }
  fileName_ = name;
  modified_ = false;
  // The tree keeps its own modified mark, which is cleared together with the parser's once the
  // file is written.
  root_->setModified(false);
  return 0;
}

TCString TCXMLNodeParser::makeXCFGFileInfo() const {
  TCString s("<?xcfgFileInfo");
  // target is written when set, whereas date, description and hash are written even when empty.
  if (!target_.isEmpty()) s.cat_printf(" target=\"%s\"", instructionValue(target_).c_str());
  s.cat_printf(" date=\"%s\" description=\"%s\" hash=\"%s\"?>", instructionValue(date_).c_str(),
               instructionValue(description_).c_str(), instructionValue(hash_).c_str());
  return s;
}

bool TCXMLNodeParser::verifyHesh(const char* path) {
  // A null path checks the whole tree, otherwise the node found by path. The stored value comes
  // from the document's own instruction, and a failed calculation gives an empty string, which
  // counts as a mismatch.
  if (root_ == nullptr) return false;
  TCXMLNode* node = path != nullptr ? root_->findNode(path) : root_.get();
  if (node == nullptr) return false;
  if (hash_.isEmpty()) {
    zexLog(ZEX_E_INTEGRITY, "В файле '%s' отсутствует значение хеш-функциии", fileName_.c_str());
    return false;
  }
  // The same rule as calculateHesh uses to decide whether the stored value is right.
  const TCString h = calcXMLNodeHeshStr(node);
  return !h.isEmpty() && h.equalsIC(hash_.c_str());
}

ZEXSTATUS TCXMLNodeParser::calculateHesh(const char* fileName, bool onlyIfHashed) {
  TCString raw;
  if (readFileBuff(fileName ? fileName : "", raw, kMaxXmlFile) != 0)
    return zexLog(ZEX_E_READ, "Ошибка чтения файла \"%s\"", fileName ? fileName : "");
  fileName_ = fileName;
  includeChain_.push_back(realPathOf(fileName));
  // Parses directly instead of calling load, because raw must keep the file's original bytes for
  // the rewrite below.
  const ZEXSTATUS r = doParse(raw.c_str());
  includeChain_.pop_back();
  if (zexIsError(r)) return r;
  if (onlyIfHashed && hash_.isEmpty()) return 0;
  addParsedFile(fileName);
  const TCString h = calcXMLNodeHeshStr(root_.get());
  if (h.isEmpty()) return ZEX_E_OPERATION;
  // A value that is already right leaves the file unwritten.
  if (h.equalsIC(hash_.c_str())) return 0;
  hash_ = h;
  // The instruction's line is replaced as a whole; every other byte stays as it was.
  const std::string& s = raw.str();
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    end = end == std::string::npos ? s.size() : end;
    size_t lineEnd = end;
    // The carriage return is kept out of the replaced range, so a CRLF line end survives the
    // rewrite.
    if (lineEnd > start && s[lineEnd - 1] == '\r') --lineEnd;
    if (s.substr(start, lineEnd - start).find("<?xcfgFileInfo") != std::string::npos) {
      TCString info = makeXCFGFileInfo();
      // The fields were read from text converted to UTF-8, while raw is still in cp1251. The new
      // line must match the bytes around it.
      if (inputWasCp1251()) info.toCp1251();
      const std::string out = s.substr(0, start) + info.str() + s.substr(lineEnd);
      return writeBuff(fileName, out.data(), out.size()) == 0 ? 0 : ZEX_E_WRITE;
    }
    start = end + 1;
  }
  // No line holds the instruction: nothing is written, and the new value stands in hash_ alone.
  return 0;
}

// ---- free functions

const TCStringList& parsedXCFGFiles() { return parsedFiles(); }
void clearParsedXCFGFiles() { parsedFiles().freeAll(); }

void setOnFileIncluded(TCXMLFileIncludedFunc fn, void* user) {
  gOnIncluded = fn;
  gOnIncludedUser = user;
}

void setOnXMLRefSubsted(TCXMLRefSubstedFunc fn, void* user) {
  gOnSubsted = fn;
  gOnSubstedUser = user;
}

TCXMLRefSubstedFunc getOnXMLRefSubsted(void** user) {
  if (user != nullptr) *user = gOnSubstedUser;
  return gOnSubsted;
}

TCXMLNodeParser* currentMacroParser() {
  auto& v = macroParsers();
  // The most recently constructed macro parser still alive; during an include that is the child,
  // not the including parser.
  return v.empty() ? nullptr : v.back();
}

bool xmlSubstMacro(TCString& value) {
  if (value.isEmpty() || value[0] != '$') return false;
  TCXMLNodeParser* p = currentMacroParser();
  // Only the innermost parser is asked; definitions held by outer parsers are not searched.
  return p != nullptr && p->substMacro(value);
}

// Looks in the including file's folder first, then through the entries of the xcfgInclude macro in
// order; the first existing file wins. An empty result means not found.
TCString findXCFGFile(const TCString& folder, const TCString& name) {
  if (name.isEmpty()) return {};
  // Never relative to the working folder: a text parsed without a file has no folder.
  if (!folder.isEmpty()) {
    const TCString direct = makePathName(folder.c_str(), name.c_str());
    if (fileExists(direct.c_str())) return direct;
  }
  const TCString search = getCFGMacroValue("xcfgInclude");
  if (search.isEmpty()) return {};
  TCStringList entries;
  entries.assignText(search.c_str(), ";");
  for (int i = 0; i < entries.count(); ++i) {
    TCString e = *entries.at(i);
    e.trim();
    if (e.isEmpty()) continue;
    // Entries starting with a dot are relative to the including file's folder: with /etc/app,
    // "../common" and a.xml the candidate is /etc/common/a.xml. Without a folder they are skipped.
    if (e[0] == '.') {
      if (folder.isEmpty()) continue;
      e = makePathName(folder.c_str(), e.c_str());
    }
    const TCString candidate(
        std::filesystem::path(makePathName(e.c_str(), name.c_str()).str()).lexically_normal().string());
    if (fileExists(candidate.c_str())) return candidate;
  }
  return {};
}

uint64_t calcXMLNodeHesh(TCXMLNode* node) {
  if (node == nullptr) return 0;
  TZeXImitMaker mac(zexConfigIntegrityKey(), nullptr);
  if (mac.begin() != 0) return 0;
  if (!node->calcHesh(macCallback, &mac)) return 0;
  uint8_t out[8] = {};
  if (mac.get(out) != 0) return 0;
  uint64_t v = 0;
  // The first byte ends up lowest: bytes 34 12 followed by zeros give 0x1234. Changing this order
  // would invalidate the values stored in files.
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
  return v;
}

TCString calcXMLNodeHeshStr(TCXMLNode* node) {
  const uint64_t v = calcXMLNodeHesh(node);
  TCString s;
  // Zero is what calcXMLNodeHesh returns on failure, so it becomes an empty string, which
  // verifyHesh and calculateHesh treat as an error.
  if (v != 0) s.assign(v, 16);
  return s;
}
