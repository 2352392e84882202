/*
 * Reads JSON in two passes: a scanner turns the text into a flat token list, and a tree parser
 * then walks that list once to build nodes with decoded text. Tokens hold offsets into the text
 * plus the index of and a pointer to their parent token, so both passes need the same buffer. The
 * scanner keeps its place and the current parent in members between calls, so a new text needs
 * init() first. A negative result is an error; on success the scanner returns a token count and
 * the tree parser 0.
 */
#include "zex/json_parser.h"

#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at p (the caller made sure they are there).
unsigned hex4(const char* p) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) v = v * 16 + static_cast<unsigned>(hexDigit(p[i]));
  return v;
}

// The length is tested before any digit is read, so hex4 may run only after this returned true.
// Otherwise the -1 of hexDigit would be cast to a huge unsigned value.
bool isHex4(const char* p, int left) {
  if (left < 4) return false;
  for (int i = 0; i < 4; ++i)
    if (hexDigit(p[i]) < 0) return false;
  return true;
}

}  // namespace

TCString jsonUnescape(const char* text, int length) {
  TCString out;
  if (!text || length <= 0) return out;
  out.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    char c = text[i];
    // A backslash that is the very last byte has nothing to escape and is copied as it stands.
    if (c != '\\' || i + 1 >= length) {
      out += c;
      continue;
    }
    c = text[++i];
    switch (c) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        if (!isHex4(text + i + 1, length - i - 1)) {
          out += "\\u";
          break;
        }
        unsigned cp = hex4(text + i + 1);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate pairs with a following \uDC00..\uDFFF.
          if (i + 6 < length && text[i + 1] == '\\' && text[i + 2] == 'u' && isHex4(text + i + 3, length - i - 3)) {
            unsigned lo = hex4(text + i + 3);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              i += 6;
            } else {
              cp = 0xFFFD;
            }
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        appendUtf8(out, cp);
        break;
      }
      default: out += c; break;  // '"', '\\', '/'
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Scanner

TCJSNParser::TCJSNParser(int capacity) : TCNSCollectionOf<TCJSNToken>(capacity > 0 ? capacity : 16, 64) {
  TCJSNParser::init();
}

// A toksuper_ of -1 means that no container or key is open, so the next value is the top-level
// one.
void TCJSNParser::init() {
  freeAll();
  pos_ = 0;
  textLen_ = 0;
  toknext_ = 0;
  toksuper_ = -1;
  depth_ = 0;
  complete_ = false;
}

// The new token lands at index toknext_ - 1, which parse relies on when it makes a container or
// key the current parent. The caller still has to set parent and link.
TCJSNToken* TCJSNParser::jsn_alloc_token(TJSNType type, int start, int end) {
  auto* t = new TCJSNToken;
  t->type = type;
  t->start = start;
  t->end = end;
  insert(t);
  ++toknext_;
  return t;
}

// Decides from the current parent whether a value may start here. In {"a":1 2} the key's size is
// already 1 when the 2 arrives, so it is refused; an array takes any number of values, and nothing
// may follow a finished top-level value.
bool TCJSNParser::valueAllowed(bool isString) const {
  if (complete_) return false;
  if (toksuper_ < 0) return true;
  const TCJSNToken* s = tokens(toksuper_);
  if (s->type == JSN_OBJECT) return isString;  // key position
  if (s->type == JSN_STRING) return s->size == 0;
  return s->type == JSN_ARRAY;
}

void TCJSNParser::valueStarted() {
  if (toksuper_ >= 0) {
    TCJSNToken* s = tokens(toksuper_);
    s->size++;
  }
}

// The token's range leaves out the quotes: in {"k":1} the key spans 2 to 3. On success pos_ rests
// on the closing quote, which the loop in parse steps over; on failure it goes back to the opening
// quote.
int TCJSNParser::jsn_parse_string(const char* text, unsigned len) {
  const unsigned start = pos_;
  ++pos_;  // opening quote
  for (; pos_ < len && text[pos_] != '\0'; ++pos_) {
    const char c = text[pos_];
    if (c == '"') {
      TCJSNToken* t = jsn_alloc_token(JSN_STRING, static_cast<int>(start + 1), static_cast<int>(pos_));
      t->parent = toksuper_;
      t->link = toksuper_ >= 0 ? tokens(toksuper_) : nullptr;
      return 0;
    }
    // The escaped character is consumed here, so that \" does not end the string.
    if (c == '\\' && pos_ + 1 < len) {
      ++pos_;
      switch (text[pos_]) {
        case '"': case '/': case '\\': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u':
          for (int i = 0; i < 4; ++i) {
            ++pos_;
            if (pos_ >= len || text[pos_] == '\0') {
              pos_ = start;
              return JSN_ERROR_PART;
            }
            if (hexDigit(text[pos_]) < 0) {
              pos_ = start;
              return JSN_ERROR_INVAL;
            }
          }
          break;
        default:
          pos_ = start;
          return JSN_ERROR_INVAL;
      }
    }
  }
  pos_ = start;
  return JSN_ERROR_PART;
}

// A primitive ends only at a blank, comma or closing bracket, because at the end of the text more
// digits could still follow: "12" is partial, while "12\n" is one token.
int TCJSNParser::jsn_parse_primitive(const char* text, unsigned len) {
  const unsigned start = pos_;
  for (; pos_ < len && text[pos_] != '\0'; ++pos_) {
    const unsigned char c = static_cast<unsigned char>(text[pos_]);
    if (isBlank(static_cast<char>(c)) || c == ',' || c == ']' || c == '}') {
      TCJSNToken* t = jsn_alloc_token(JSN_PRIMITIVE, static_cast<int>(start), static_cast<int>(pos_));
      t->parent = toksuper_;
      t->link = toksuper_ >= 0 ? tokens(toksuper_) : nullptr;
      // Gives the delimiter back, as the loop in parse advances once more. Without this the ']' of
      // [1] would be skipped and the array would never close.
      --pos_;
      return 0;
    }
    if (c < 0x20 || c >= 0x7F) {
      pos_ = start;
      return JSN_ERROR_INVAL;
    }
  }
  pos_ = start;
  return JSN_ERROR_PART;
}

// A len of 0 means that the text is measured up to its terminating zero; a zero byte earlier in
// the text also ends the scan. The count starts from the tokens already held, so a continued parse
// returns their total.
int TCJSNParser::parse(const char* text, unsigned len) {
  if (!text) return 0;
  if (len == 0) len = static_cast<unsigned>(std::strlen(text));
  textLen_ = len;
  int count = toknext_;
  for (; pos_ < len && text[pos_] != '\0'; ++pos_) {
    const char c = text[pos_];
    switch (c) {
      case ' ': case '\t': case '\r': case '\n': break;
      case '{':
      case '[': {
        if (!valueAllowed(false) || depth_ >= JSN_MAX_DEPTH) return JSN_ERROR_INVAL;
        // The parent's size must be raised before toksuper_ moves to the new container, or the
        // container would count itself as its own child.
        valueStarted();
        TCJSNToken* t = jsn_alloc_token(c == '{' ? JSN_OBJECT : JSN_ARRAY, static_cast<int>(pos_), -1);
        t->parent = toksuper_;
        t->link = toksuper_ >= 0 ? tokens(toksuper_) : nullptr;
        toksuper_ = toknext_ - 1;
        ++depth_;
        ++count;
        break;
      }
      case '}':
      case ']': {
        if (toknext_ < 1 || complete_) return JSN_ERROR_INVAL;
        const TJSNType want = c == '}' ? JSN_OBJECT : JSN_ARRAY;
        // Climbs from the newest token through the parents to the innermost container whose end is
        // still -1. In {"k":[10,"s"]} the ']' goes from "s" straight to the array; the '}' then
        // passes the closed array and the key before it reaches the object.
        TCJSNToken* t = tokens(toknext_ - 1);
        for (;;) {
          if (t->start != -1 && t->end == -1) {
            if (t->type != want) return JSN_ERROR_INVAL;
            t->end = static_cast<int>(pos_ + 1);
            toksuper_ = t->parent;
            --depth_;
            if (t->parent == -1) complete_ = true;
            break;
          }
          if (t->parent == -1) break;
          t = tokens(t->parent);
        }
        break;
      }
      case '"': {
        if (!valueAllowed(true)) return JSN_ERROR_INVAL;
        const int r = jsn_parse_string(text, len);
        if (r < 0) return r;
        ++count;
        valueStarted();
        if (toksuper_ == -1) complete_ = true;
        break;
      }
      case ':':
        // Only a key (a string of an object, still without value) takes a value.
        if (toknext_ < 1 || tokens(toknext_ - 1)->type != JSN_STRING || tokens(toknext_ - 1)->size != 0 ||
            tokens(toknext_ - 1)->parent < 0 || tokens(tokens(toknext_ - 1)->parent)->type != JSN_OBJECT ||
            toksuper_ != tokens(toknext_ - 1)->parent)
          return JSN_ERROR_INVAL;
        // The key becomes the parent of the next value. A second colon then fails, since toksuper_
        // no longer equals the key's own parent.
        toksuper_ = toknext_ - 1;
        break;
      case ',':
        // After a key's value the object becomes the parent again, so that the next string is
        // taken as a key.
        if (toksuper_ != -1 && tokens(toksuper_)->type != JSN_ARRAY && tokens(toksuper_)->type != JSN_OBJECT)
          toksuper_ = tokens(toksuper_)->parent;
        break;
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': case 't': case 'f': case 'n': {
        if (!valueAllowed(false)) return JSN_ERROR_INVAL;
        const int r = jsn_parse_primitive(text, len);
        if (r < 0) return r;
        ++count;
        valueStarted();
        if (toksuper_ == -1) complete_ = true;
        break;
      }
      default: return JSN_ERROR_INVAL;
    }
  }
  for (int i = toknext_ - 1; i >= 0; --i) {
    const TCJSNToken* t = tokens(i);
    if (t->start != -1 && t->end == -1) return JSN_ERROR_PART;
  }
  // Every member of an object is a key with exactly one value.
  for (int i = 0; i < toknext_; ++i) {
    const TCJSNToken* t = tokens(i);
    // A key without a value gets past valueAllowed, because the string after it looks like another
    // key: {"a" "b"} is caught only here.
    if (t->link && t->link->type == JSN_OBJECT && (t->type != JSN_STRING || t->size != 1)) return JSN_ERROR_INVAL;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Tree nodes

namespace {

TCString tokenText(const TCJSNToken* t, const char* text) {
  if (!text || t->start < 0 || t->end < t->start) return TCString();
  if (t->type == JSN_STRING) return jsonUnescape(text + t->start, t->end - t->start);
  return TCString(text + t->start, static_cast<size_t>(t->end - t->start));
}

}  // namespace

// Only a string with a value under it becomes JSN_KEY. Storing the node in the token is what lets
// later tokens find their parent node through link.
void TCJSNode::init(TCJSNToken* token, const char* text) {
  type_ = token->type;
  valueType_ = token->type;
  TCString::operator=(tokenText(token, text));
  if (token->type == JSN_STRING && token->size > 0) type_ = JSN_KEY;
  token->node = this;
}

// An array takes each value as a new child node; other nodes store it in value_, and valueType_
// then tells the type of the value, not that of the key.
void TCJSNode::setValue(TCJSNToken* token, const char* text) {
  if (isArray()) {
    insert(new TCJSNode(token, text));
    return;
  }
  value_ = tokenText(token, text);
  valueType_ = token->type;
  token->node = this;
}

// The key node takes over the role of its container, and the container's token now points at it,
// so the members are attached directly under the key.
void TCJSNode::changeType(TCJSNToken* token) {
  type_ = token->type;
  token->node = this;
}

void TCJSNode::reset() {
  clear();
  TCString::clear();
  type_ = JSN_UNDEFINED;
  valueType_ = JSN_UNDEFINED;
  value_.clear();
}

int TCJSNode::level() const {
  int n = 0;
  for (const TCNSStringNode* p = parent(); p; p = p->parent()) ++n;
  return n;
}

// A plain array element has no key, so its text is kept as its name and returned from there.
const TCString& TCJSNode::value() const {
  if (type_ == JSN_OBJECT || type_ == JSN_ARRAY || type_ == JSN_KEY) return value_;
  return *this;
}

TCJSNode* TCJSNode::byPath(const char* path) const {
  return static_cast<TCJSNode*>(findPathNode(path, '\\'));
}

TCString TCJSNode::getStringValue(const char* path, const char* def) const {
  if (!path || !*path) return value();
  const TCJSNode* n = byPath(path);
  return n ? n->value() : TCString(def);
}

// The default is returned for a missing path and an empty value, and also for text that is no
// number, such as "x1".
int TCJSNode::getIntValue(const char* path, int def) const {
  const TCString v = getStringValue(path, "");
  if (v.isEmpty()) return def;
  int32_t out = def;
  v.asInt(out, def, 10);
  return out;
}

int TCJSNode::getHexValue(const char* path, int def) const {
  const TCString v = getStringValue(path, "");
  if (v.isEmpty()) return def;
  int32_t out = def;
  v.asInt(out, def, 16);
  return out;
}

// The default counts only when the value is missing or empty. Text outside the accepted words
// gives false even if def is true, for example 1 or "no".
bool TCJSNode::getBoolValue(const char* path, bool def) const {
  const TCString v = getStringValue(path, "").upper();
  if (v.isEmpty()) return def;
  return v == "TRUE" || v == "T" || v == "Y" || v == "YES";
}

int TCJSNode::getValueType(const char* path) const {
  if (!path || !*path) return valueType_;
  const TCJSNode* n = byPath(path);
  return n ? n->valueType_ : 0;
}

// Searches depth first and starts with this node, so a node is found before its descendants and an
// earlier branch before a later one.
TCJSNode* TCJSNode::firstThat(const char* name, bool ignoreCase) const {
  if (!name) return nullptr;
  if (ignoreCase ? compareIC(name) == 0 : compare(name) == 0) return const_cast<TCJSNode*>(this);
  for (int i = 0; i < childCount(); ++i)
    if (TCJSNode* n = at(i)->firstThat(name, ignoreCase)) return n;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Tree parser

TCJSParser::TCJSParser(int capacity) : TCJSNParser(capacity) {}

TCJSParser::~TCJSParser() {
  // The tokens point at the nodes and the nodes at nothing: free the tree first.
  root_.clear();
}

void TCJSParser::init() {
  badToken_ = nullptr;
  TCJSNParser::init();
  root_.reset();
}

int TCJSParser::parse(const char* text, unsigned len) {
  const int r = TCJSNParser::parse(text, len);
  if (r < 0) return r;
  return initJSTree(text);
}

int TCJSParser::initJSTree(const char* text) {
  // An empty text scans without error but leaves no token to make a root from; badToken_ is not
  // set in this case.
  if (toknext_ < 1) return JSN_ERROR_PART;
  // Tokens kept from an earlier text (a parse continued without init) may lie
  // past the end of this one: such a token cannot be placed.
  for (int i = 0; i < toknext_; ++i) {
    const TCJSNToken* t = tokens(i);
    if (t->end > static_cast<int>(textLen_) || t->start > static_cast<int>(textLen_)) {
      badToken_ = tokens(i);
      return JSN_ERROR_PART;
    }
  }
  const int bad = initJSTree_int(text, toknext_);
  // Zero cannot be mistaken for a bad index, because the loop that reports indexes starts at 1.
  if (bad == 0) return 0;
  badToken_ = tokens(bad);
  return JSN_ERROR_PART;
}

int TCJSParser::initJSTree_int(const char* text, int count) {
  root_.reset();
  root_.init(tokens(0), text);
  // init has just named the root with the source text of its whole container; the root is to have
  // no name.
  root_.TCString::clear();
  for (int i = 1; i < count; ++i) {
    TCJSNToken* t = tokens(i);
    // Tokens are stored in text order, so a parent's node exists before its children are reached.
    // A missing one means that the token cannot be placed.
    if (!t->link || !t->link->node) return i;
    TCJSNode* pn = t->link->node;
    const bool container = t->type == JSN_OBJECT || t->type == JSN_ARRAY;
    if (container && pn->type() == JSN_KEY) {
      pn->changeType(t);
    } else if (t->type == JSN_PRIMITIVE) {
      pn->setValue(t, text);
    } else if (t->size > 0) {
      // Keys with a value and non-empty containers inside arrays need a node that their children
      // can attach to. A token of size 0 is a finished value: for {"a":"x"}, "a" is inserted here
      // and "x" goes to setValue below.
      pn->insert(new TCJSNode(t, text));
    } else {
      pn->setValue(t, text);
    }
  }
  return 0;
}
