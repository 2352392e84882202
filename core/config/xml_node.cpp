// The XML node model: tree, attributes, paths, typed access and the writer.
#include "zex/xml_node.h"

#include <algorithm>
#include <cstring>

#include "zelrtl2/files.h"
#include "zelrtl2/translate.h"
#include "zex/xml_parser.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One UTF-8 code point at s[i]; 0 length for a malformed sequence.
uint32_t decodeUtf8(const unsigned char* s, size_t n, size_t i, size_t& len) {
  // The lead byte gives the length and the top bits, and each following byte adds six more. For D0
  // 98, need is 2 and cp starts at 0x10; (0x10 << 6) | 0x18 gives 0x418.
  const unsigned char c = s[i];
  len = 0;
  if (c < 0x80) {
    len = 1;
    return c;
  }
  size_t need;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    need = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    need = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    need = 4;
    cp = c & 0x07;
  } else {
    // A continuation byte in first place (80 to BF) or a lead byte from F8 up ends here, with len
    // still 0.
    return 0;
  }
  // The length is checked before the following bytes are read, so a sequence cut off at the end of
  // the text counts as malformed.
  if (i + need > n) return 0;
  for (size_t k = 1; k < need; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  // The smallest code point allowed for each length, indexed by need, rejects overlong forms: C0
  // AF would decode to 0x2F, which is below 0x80. Surrogates and values above 0x10FFFF are refused
  // as well.
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  len = need;
  return cp;
}

// Writes the text with the given escapes; false for characters XML 1.0 cannot carry.
bool escapeXml(const char* text, TCString& out, bool attr) {
  // out is emptied first and filled again at the very end, so a refused text leaves it empty and
  // not half written. A null text counts as empty and succeeds.
  out.clear();
  if (text == nullptr) return true;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  std::string r;
  r.reserve(n + 8);
  for (size_t i = 0; i < n;) {
    size_t len;
    const uint32_t cp = decodeUtf8(s, n, i, len);
    if (len == 0 || cp == 0xFFFE || cp == 0xFFFF) return false;
    switch (cp) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"':
        if (attr) r += "&quot;"; else r += '"';
        break;
      case '\'':
        if (attr) r += "&apos;"; else r += '\'';
        break;
      // A line feed in a value is kept in stored files as a backslash (input masks rely on it).
      case '\n': r += attr ? "\\" : "\n"; break;
      // A raw carriage return would be turned into a line feed by an XML parser, so it is written
      // as a character reference in both forms.
      case '\r': r += "&#13;"; break;
      // Parsers turn a raw tab in an attribute into a space, so there it needs a reference; in
      // text it survives as it is.
      case '\t': r += attr ? "&#9;" : "\t"; break;
      default:
        // The remaining control characters may not appear in XML 1.0 even as references, so the
        // whole text is refused.
        if (cp < 0x20) return false;
        r.append(text + i, len);
    }
    i += len;
  }
  out = r;
  return true;
}

bool isNameStart(uint32_t cp) {
  // From 0xC0 upward this accepts everything except the multiplication sign, the division sign and
  // two noncharacters. Cyrillic names therefore pass.
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_' || cp == ':' ||
         (cp >= 0xC0 && cp != 0xD7 && cp != 0xF7 && cp != 0xFFFE && cp != 0xFFFF);
}
bool isNameChar(uint32_t cp) {
  return isNameStart(cp) || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.' || cp == 0xB7;
}

// Attribute name of a path (see the header): splits into a node part and an attribute name.
// False when the path names nothing.
bool splitPath(const char* path, TCString& nodePath, TCString& attr) {
  if (path == nullptr) {
    nodePath.clear();
    attr = "val";
    return true;
  }
  // The dot parts node from attribute: "a\b.c" gives node "a\b" and attribute "c". Without a dot,
  // a path holding a backslash names a node and its "val" attribute, while a plain word names an
  // attribute of the current node. ".c" and "a." are refused because one half is empty.
  const TCString p(path);
  const int dot = p.charPos('.');
  if (dot < 0) {
    if (p.charPos('\\') < 0) {
      nodePath.clear();
      attr = p;
    } else {
      nodePath = p;
      attr = "val";
    }
    return true;
  }
  nodePath = p.subString(0, dot);
  attr = p.subString(dot + 1);
  return !nodePath.isEmpty() && !attr.isEmpty();
}

// Unix-like number conversion of the runtime library with default 0 on failure.
bool readInt(const TCString& text, int radix, int32_t& out) {
  // out is written on success alone, so a caller's value survives text that is not a number.
  // "4294967295" in radix 10 does not fit a signed int; the unsigned attempt below accepts it and
  // it is returned as -1.
  int32_t v;
  if (text.asInt(v, 0, radix)) {
    out = v;
    return true;
  }
  // Values above INT_MAX written as unsigned (flag words) read as their bit pattern.
  uint32_t u;
  if (text.asUInt(u, 0, radix)) {
    out = static_cast<int32_t>(u);
    return true;
  }
  return false;
}

}  // namespace

bool xmlEscapeAttr(const char* text, TCString& out) { return escapeXml(text, out, true); }
bool xmlEscapeText(const char* text, TCString& out) {
  // The escaped form is thrown away when a CDATA section is used, but this call still has to come
  // first: it rejects characters that CDATA cannot hold either.
  if (!escapeXml(text, out, false)) return false;
  // The reader trims each piece of character data, and every entity is a piece of its
  // own: a text with mark-up characters goes into a CDATA section, which stays one piece.
  if (std::strpbrk(text, "&<>") == nullptr) return true;
  TCString body(text);
  // The closing mark cannot stand inside a section, so it is split over two. "a]]>b" becomes
  // "a]]]]><![CDATA[>b", which reads back as the same text.
  body.replace("]]>", "]]]]><![CDATA[>");
  out = "<![CDATA[" + body + "]]>";
  return true;
}

bool xmlIsName(const char* name) {
  if (name == nullptr || *name == 0) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(name);
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < n;) {
    size_t len;
    const uint32_t cp = decodeUtf8(s, n, i, len);
    // The first code point has a narrower set than the rest: digits, the hyphen and the dot are
    // accepted from the second one on. Malformed UTF-8 makes the name invalid.
    if (len == 0 || !(i == 0 ? isNameStart(cp) : isNameChar(cp))) return false;
    i += len;
  }
  return true;
}

// ---- TCXMLAttribute

TCXMLAttribute::~TCXMLAttribute() = default;

// A stored value may still hold &quot; as text. putString decodes it through here before escaping;
// otherwise the ampersand would be escaped again and the file would hold &amp;quot;.
TCString TCXMLAttribute::strValue() const {
  TCString s = value;
  s.replace("&quot;", "\"");
  return s;
}

// The first letter alone decides, so "yes", "True" and "10" are true while "no" and "0x1" are
// false. An empty value or an unknown first letter gives def.
bool TCXMLAttribute::asBool(bool def) const {
  const std::string& v = value.str();
  if (v.empty()) return def;
  switch (v[0]) {
    case '0': case 'F': case 'N': case 'f': case 'n': return false;
    case '1': case 'T': case 'Y': case 't': case 'y': return true;
    default: break;
  }
  // Cyrillic Н н (no) and Д д (yes), as UTF-8.
  if (v.compare(0, 2, "\xD0\x9D") == 0 || v.compare(0, 2, "\xD0\xBD") == 0) return false;
  if (v.compare(0, 2, "\xD0\x94") == 0 || v.compare(0, 2, "\xD0\xB4") == 0) return true;
  return def;
}

int TCXMLAttribute::asInteger(int, int def) const {
  int32_t v;
  return readInt(value, 16, v) ? v : def;
}

// ---- TCXMLNode

TCXMLNode::TCXMLNode() : attributes_(8, 8, true) {}

TCXMLNode::TCXMLNode(const char* name, const char** attrs) : TCString(name), attributes_(8, 8, true) {
  if (attrs != nullptr) setAttributes(attrs);
}

// The copy stands outside any tree: copyFrom brings attributes, text, flags, level and duplicated
// children, but not the owner.
TCXMLNode::TCXMLNode(const TCXMLNode& src) : TCString(src), attributes_(8, 8, true) {
  setTag(0);
  copyFrom(src);
}

TCXMLNode::~TCXMLNode() {
  // A node deleted while still in a tree must first leave its parent. The parent's unique_ptr
  // would otherwise delete it a second time.
  if (owner_ != nullptr) owner_->remove(this);
  freeAll(true);
}

TCXMLNode* TCXMLNode::duplicate() const { return new TCXMLNode(*this); }

TCXMLNode* TCXMLNode::newObject(const char* name) { return new TCXMLNode(name, nullptr); }

// The tree owns the new node from insert on, so the returned pointer is for use and must not be
// deleted while the node stays there. A null parent means this node.
TCXMLNode* TCXMLNode::addChild(TCXMLNode* parent, const TCString& name) {
  TCXMLNode* n = newObject(name.c_str());
  (parent != nullptr ? parent : this)->insert(n);
  return n;
}

TCXMLNode* TCXMLNode::addChildAndAttribute(const char* name, const char* attrName, const char* attrValue) {
  TCXMLNode* n = addChild(nullptr, name);
  n->addAttribute(attrName, attrValue);
  return n;
}

void TCXMLNode::copyFrom(const TCXMLNode& src) {
  // Copying a node onto itself would free the attributes before they are read.
  if (&src == this) return;
  // A snapshot of the source first: src may be an ancestor of this node, whose
  // children then grow while they are copied.
  std::vector<std::unique_ptr<TCXMLNode>> copies;
  copies.reserve(src.children_.size());
  for (const std::unique_ptr<TCXMLNode>& c : src.children_) copies.emplace_back(c->duplicate());
  // Attributes, text, flags and level are replaced, while the copied children are added behind
  // those already present. The node's own name stays as it was.
  attributes_.freeAll();
  for (int i = 0; i < src.attributes_.count(); ++i) {
    const auto* a = static_cast<const TCXMLAttribute*>(src.attributes_.at(i));
    attributes_.insert(new TCXMLAttribute(a->c_str(), a->value.c_str()));
  }
  text_ = src.text_;
  flags_ = src.flags_;
  // The level has to be set before the children go in, because insert gives each of them level_ +
  // 1.
  level_ = src.level_;
  for (std::unique_ptr<TCXMLNode>& c : copies) insert(c.release());
}

// Takes ownership of the child. A null child or the node itself is ignored.
void TCXMLNode::insert(TCXMLNode* child) {
  if (child == nullptr || child == this) return;
  // The old parent gives the child up first, so that one unique_ptr at a time holds it.
  if (child->owner_ != nullptr) child->owner_->remove(child);
  child->owner_ = this;
  children_.emplace_back(child);
  child->setLevel(level_ + 1);
}

void TCXMLNode::atInsert(TCXMLNode* child, int index) {
  if (child == nullptr || child == this) return;
  if (child->owner_ != nullptr) child->owner_->remove(child);
  child->owner_ = this;
  // The index is limited after the removal above, which may have shortened this very list. Moving
  // a child to index 3 within a parent of three leaves two others, so 3 becomes 2 and the child
  // goes last.
  index = std::clamp(index, 0, nodesCount());
  children_.emplace(children_.begin() + index, child);
}

// Returns false for null and for a node whose owner is another one, and changes nothing then.
bool TCXMLNode::remove(TCXMLNode* child) {
  if (child == nullptr || child->owner_ != this) return false;
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const std::unique_ptr<TCXMLNode>& c) { return c.get() == child; });
  // The child leaves the tree alive: whoever removes it owns it now.
  if (it != children_.end()) {
    (void)it->release();
    children_.erase(it);
  }
  child->owner_ = nullptr;
  return true;
}

// Sets the back link alone and leaves the new owner's child list untouched. remove() copes with
// such a node: it finds no entry to release and just clears the link.
void TCXMLNode::setOwner(TCXMLNode* owner) {
  if (owner_ != nullptr) owner_->remove(this);
  owner_ = owner;
}

TCXMLNode* TCXMLNode::at(int i) const {
  return i >= 0 && i < nodesCount() ? children_[static_cast<size_t>(i)].get() : nullptr;
}

TCXMLNode* TCXMLNode::rootNode() {
  TCXMLNode* n = this;
  while (n->owner_ != nullptr) n = n->owner_;
  return n;
}

// The whole subtree is renumbered, since putStrings takes its indentation from the stored level.
void TCXMLNode::setLevel(int level) {
  level_ = level;
  for (const std::unique_ptr<TCXMLNode>& c : children_) c->setLevel(level + 1);
}

void TCXMLNode::freeAll(bool attrsToo) {
  // Without recursion: every node's children are taken over before the node is deleted, so a
  // tree of any depth is freed in this one frame.
  std::vector<std::unique_ptr<TCXMLNode>> pending;
  // After the swap this node has no children, whatever the destructors below do.
  pending.swap(children_);
  while (!pending.empty()) {
    std::unique_ptr<TCXMLNode> n = std::move(pending.back());
    pending.pop_back();
    // The parent may already be deleted at this point. With the link cleared, the node's
    // destructor does not call remove() on it.
    n->owner_ = nullptr;
    // The children move to the waiting list before n goes out of scope, so its destructor finds
    // nothing below it and does not descend.
    for (std::unique_ptr<TCXMLNode>& c : n->children_) pending.push_back(std::move(c));
    n->children_.clear();
  }
  if (attrsToo) attributes_.freeAll();
}

bool TCXMLNode::moveUp() {
  if (owner_ == nullptr) return false;
  auto& v = owner_->children_;
  auto it = std::find_if(v.begin(), v.end(), [this](const std::unique_ptr<TCXMLNode>& c) { return c.get() == this; });
  // The first child has no place to move up to, so the order stays and the result is false.
  if (it == v.begin() || it == v.end()) return false;
  // The owning pointers change places in the list; the nodes themselves do not move, so pointers
  // to them stay valid.
  std::iter_swap(it, it - 1);
  return true;
}

bool TCXMLNode::moveDown() {
  if (owner_ == nullptr) return false;
  auto& v = owner_->children_;
  auto it = std::find_if(v.begin(), v.end(), [this](const std::unique_ptr<TCXMLNode>& c) { return c.get() == this; });
  if (it == v.end() || it + 1 == v.end()) return false;
  std::iter_swap(it, it + 1);
  return true;
}

// Switches the given bits and leaves the others: flags 0x05 with bits 0x04 off become 0x01.
void TCXMLNode::setFlags(uint16_t bits, bool on) {
  flags_ = on ? static_cast<uint16_t>(flags_ | bits) : static_cast<uint16_t>(flags_ & ~bits);
}

// ---- attributes

TCXMLAttribute* TCXMLNode::getAttribute(const char* name) const {
  if (name == nullptr) return nullptr;
  const int i = attributes_.find(name, true);
  return i < 0 ? nullptr : static_cast<TCXMLAttribute*>(attributes_.at(i));
}

void TCXMLNode::addAttribute(const char* name, const char* value) {
  if (name == nullptr) return;
  // An attribute that getAttribute finds is overwritten in place, so adding it again changes the
  // value and not the count.
  if (TCXMLAttribute* a = getAttribute(name)) {
    a->value = value;
    return;
  }
  attributes_.insert(new TCXMLAttribute(name, value));
}

void TCXMLNode::addNumAttribute(const char* name, unsigned int value) {
  addAttribute(name, TCString::format("%u", value).c_str());
}

void TCXMLNode::add_i64Attribute(const char* name, uint64_t value, int radix) {
  TCString t;
  t.assign(value, radix);
  addAttribute(name, t.c_str());
}

// Macros in the value are replaced before it is stored. setAttributes goes through here, while
// addAttribute stores the text as given.
void TCXMLNode::parcerAddAttribute(const char* name, const char* value) {
  TCString v(value);
  xmlSubstMacro(v);
  addAttribute(name, v.c_str());
}

bool TCXMLNode::setAttributes(const char** attrs) {
  if (attrs == nullptr) return true;
  // The array holds names and values in turn and ends with null. A last name without a value is
  // not added.
  for (int i = 0; attrs[i] != nullptr && attrs[i + 1] != nullptr; i += 2) {
    // The position of this name matters: copyFrom drops the attributes set before it, while those
    // after it override inherited ones. The path is resolved from this node, so other nodes are
    // within reach once this one is in their tree. A path that finds nothing is passed over.
    if (TCString(attrs[i]).equalsIC("__inherits")) {
      TCXMLNode* base = findNode(attrs[i + 1]);
      // Inheriting from an own ancestor or from itself would copy the node into itself.
      if (base != nullptr && base != this) copyFrom(*base);
      continue;
    }
    parcerAddAttribute(attrs[i], attrs[i + 1]);
  }
  return true;
}

bool TCXMLNode::addStrAttribute(const char* name, const char* value, const char* def) {
  // A value equal to the default is not written and gives false. The comparison ignores case, so
  // "Yes" with default "yes" is left out.
  if (TCString(value).equalsIC(def ? def : "")) return false;
  addAttribute(name, value);
  return true;
}

bool TCXMLNode::addIntAttribute(const char* name, int value, int def, int radix) {
  if (value == def) return false;
  if (radix == 10) {
    addAttribute(name, TCString::format("%d", value).c_str());
  } else {
    // The cast keeps negative numbers at 32 bits: -1 in radix 16 becomes eight F digits and not
    // sixteen, and readInt turns them back into -1.
    add_i64Attribute(name, static_cast<uint32_t>(value), radix);
  }
  return true;
}

bool TCXMLNode::addBoolAttribute(const char* name, bool value, bool def) {
  if (value == def) return false;
  addAttribute(name, value ? "yes" : "no");
  return true;
}

// ---- paths

TCXMLAttribute* TCXMLNode::getNodeAttributeEx(const char* path, bool create) {
  // create adds a missing attribute with an empty value, but not a missing node: a path whose node
  // part is not found gives null either way.
  TCString nodePath, attr;
  if (!splitPath(path, nodePath, attr)) return nullptr;
  TCXMLNode* n = nodePath.isEmpty() ? this : findNode(nodePath.c_str());
  if (n == nullptr) return nullptr;
  TCXMLAttribute* a = n->getAttribute(attr.c_str());
  if (a == nullptr && create) {
    n->addAttribute(attr.c_str(), "");
    a = n->getAttribute(attr.c_str());
  }
  return a;
}

TCXMLNode* TCXMLNode::_findNode(const char* name) {
  // The node itself is tried first, so a path may begin with the name of the node it starts from.
  // Among the children an exact match beats one that differs in case: with "Item" and "item"
  // present, "item" finds the second.
  if (compare(name) == 0) return this;
  for (const std::unique_ptr<TCXMLNode>& c : children_)
    if (c->compare(name) == 0) return c.get();
  for (const std::unique_ptr<TCXMLNode>& c : children_)
    if (c->equalsIC(name)) return c.get();
  return nullptr;
}

TCXMLNode* TCXMLNode::findNode(const char* path) {
  if (path == nullptr) return nullptr;
  TCXMLNode* n = this;
  const char* p = path;
  // A leading backslash starts the search at the root, and a backslash alone means the root. An
  // empty path gives this node.
  if (*p == '\\') {
    n = rootNode();
    ++p;
    if (*p == 0) return n;
  }
  while (n != nullptr && *p != 0) {
    const char* e = std::strchr(p, '\\');
    // Each part is looked up from the node found for the part before it. For "a\b", "a" is found
    // first, then "b" from there; a part that is not found ends the search with null.
    const TCString part = e ? TCString(p, static_cast<size_t>(e - p)) : TCString(p);
    n = n->_findNode(part.c_str());
    if (e == nullptr) break;
    p = e + 1;
  }
  return n;
}

// ---- typed getters

TCString TCXMLNode::getStringAttrNC(const char* path, const char* def) {
  // Gives the stored value untouched. getPlainStringAttr also decodes &quot;, and getStringAttr
  // translates the result on top of that.
  TCXMLAttribute* a = getNodeAttribute(path);
  return a != nullptr ? a->value : TCString(def);
}

TCString& TCXMLNode::getPlainStringAttr(TCString& out, const char* path, const char* def) {
  TCXMLAttribute* a = getNodeAttribute(path);
  out = a != nullptr ? a->strValue() : TCString(def);
  return out;
}

TCString TCXMLNode::getStringAttr(const char* path, const char* def) {
  TCString s;
  getPlainStringAttr(s, path, def);
  // The default passes through the translation too, because it is already in s when no attribute
  // was found.
  if (!s.isEmpty()) s = zmrTranslateString(s.c_str());
  return s;
}

int TCXMLNode::getIntAttr(const char* path, int radix, int def) {
  TCXMLAttribute* a = getNodeAttribute(path);
  int32_t v;
  // A missing attribute and one that is not a number both give def; getExistingIntAttr is the call
  // that reports either case as failure.
  return a != nullptr && readInt(a->value, radix, v) ? v : def;
}

uint64_t TCXMLNode::get_int64Attr(const char* path, int radix, uint64_t def) {
  TCXMLAttribute* a = getNodeAttribute(path);
  uint64_t v;
  return a != nullptr && a->value.asUInt64(v, def, radix) ? v : def;
}

bool TCXMLNode::getBoolAttr(const char* path, bool def) {
  TCXMLAttribute* a = getNodeAttribute(path);
  return a != nullptr ? a->asBool(def) : def;
}

bool TCXMLNode::getExistingIntAttr(const char* path, int& out, int radix) {
  TCXMLAttribute* a = getNodeAttribute(path);
  int32_t v;
  // out is left alone on failure, so the caller can preset it.
  if (a == nullptr || !readInt(a->value, radix, v)) return false;
  out = v;
  return true;
}

bool TCXMLNode::getExistingBoolAttr(const char* path, bool& out) {
  TCXMLAttribute* a = getNodeAttribute(path);
  if (a == nullptr) return false;
  // An attribute that exists with an unrecognised value gives false in out, yet the call still
  // returns true.
  out = a->asBool(false);
  return true;
}

TCString TCXMLNode::value_of(const char* path, const char* def) {
  // The result is the node's text and not an attribute. An empty or null path means this node, and
  // def is used when the node is not found.
  TCXMLNode* n = path == nullptr || *path == 0 ? this : findNode(path);
  return n != nullptr ? n->value() : TCString(def);
}

// ---- masks

namespace {

// An empty value counts as missing: buf and mask stay as they were. Longer text is cut to leave
// room for the zero, so "abcde" with len 4 is stored as "abc". The bits in mask tell the caller
// which fields were filled.
template <class T>
bool getStr(TCXMLNode& n, const char* path, char* buf, int len, TCFlags<T>& mask, T bits) {
  const TCString s = n.getStringAttr(path, "");
  if (s.isEmpty() || buf == nullptr || len <= 0) return false;
  const size_t take = std::min(static_cast<size_t>(len - 1), s.size());
  std::memcpy(buf, s.c_str(), take);
  buf[take] = 0;
  mask.set(bits);
  return true;
}

template <class T>
bool getNum(TCXMLNode& n, const char* path, unsigned* out, TCFlags<T>& mask, T bits) {
  TCXMLAttribute* a = n.getNodeAttribute(path);
  uint32_t v;
  if (a == nullptr || !a->value.asUInt(v, 0, 0)) return false;
  // out may be null, in which case the call just checks the number and sets the mask bits.
  if (out != nullptr) *out = v;
  mask.set(bits);
  return true;
}

}  // namespace

bool TCXMLNode::getStringAttribute(const char* path, char* buf, int len, TCFlags<uint64_t>& mask,
                                   uint64_t bits) {
  return getStr<uint64_t>(*this, path, buf, len, mask, bits);
}
bool TCXMLNode::getStringAttribute(const char* path, char* buf, int len, TCFlags<uint32_t>& mask,
                                   unsigned int bits) {
  return getStr<uint32_t>(*this, path, buf, len, mask, bits);
}
bool TCXMLNode::getNumAttribute(const char* path, unsigned* out, TCFlags<uint64_t>& mask, uint64_t bits) {
  return getNum<uint64_t>(*this, path, out, mask, bits);
}
bool TCXMLNode::getNumAttribute(const char* path, unsigned* out, TCFlags<uint32_t>& mask,
                                unsigned int bits) {
  return getNum<uint32_t>(*this, path, out, mask, bits);
}

bool TCXMLNode::setStringAttribute(const char* path, const char* value, const TCFlags<uint64_t>& mask,
                                   uint64_t bits) {
  // The counterpart of the reading side: a field is written when all of its bits are set in mask.
  // The node has to exist already, while the attribute is created if needed.
  if (!mask.checkAll(bits)) return false;
  TCXMLAttribute* a = getNodeAttributeEx(path, true);
  if (a == nullptr) return false;
  a->value = value;
  return true;
}
bool TCXMLNode::setStringAttribute(const char* path, const char* value,
                                   const TCFlags<uint32_t>& mask, unsigned int bits) {
  if (!mask.checkAll(bits)) return false;
  TCXMLAttribute* a = getNodeAttributeEx(path, true);
  if (a == nullptr) return false;
  a->value = value;
  return true;
}
bool TCXMLNode::setNumAttribute(const char* path, unsigned value, const TCFlags<uint64_t>& mask,
                                uint64_t bits) {
  return setStringAttribute(path, TCString::format("%u", value).c_str(), mask, bits);
}
bool TCXMLNode::setNumAttribute(const char* path, unsigned value, const TCFlags<uint32_t>& mask,
                                unsigned int bits) {
  return setStringAttribute(path, TCString::format("%u", value).c_str(), mask, bits);
}

// ---- text

void TCXMLNode::setValue(const char* text, int len) {
  if (text == nullptr || len <= 0) return;
  // Pieces from expat are not zero-terminated: only len bytes may be read.
  const void* nul = std::memchr(text, 0, static_cast<size_t>(len));
  // The piece ends at the first zero byte or after len bytes, whichever comes first. Trailing
  // blanks are then cut, so "ab \n" adds "ab" and a piece of nothing but blanks adds nothing.
  size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text)
                            : static_cast<size_t>(len);
  while (n > 0 && isBlank(text[n - 1])) --n;
  // Pieces are appended, because a parser may deliver the text of one element in several calls.
  text_ += TCString(text, n);
}

void TCXMLNode::setValue(const char* text) {
  if (text != nullptr) setValue(text, static_cast<int>(std::strlen(text)));
}

// ---- writing

bool TCXMLNode::putString(TCString& out, const TCString& indent, int, const char* close) {
  // The name is checked before anything is written, since names cannot be escaped and a bad one
  // would break the file.
  if (!xmlIsName(c_str())) return false;
  out = indent;
  out += "<";
  out += *this;
  for (int i = 0; i < attributes_.count(); ++i) {
    const auto* a = static_cast<const TCXMLAttribute*>(attributes_.at(i));
    TCString v;
    if (!xmlIsName(a->c_str()) || !xmlEscapeAttr(a->strValue().c_str(), v)) return false;
    out.cat_printf(" %s=\"%s\"", a->c_str(), v.c_str());
  }
  // A given close text replaces the normal ending; otherwise an inline node is closed on the same
  // line.
  out += close != nullptr ? close : (isInline() ? " />" : ">");
  return true;
}

bool TCXMLNode::putStrings(TCStringList* out, int, bool indent) {
  if (out == nullptr) return false;
  // Two spaces per level; a negative level counts as 0, as the cast to size_t would turn it into a
  // huge length.
  const TCString ind(std::string(indent ? static_cast<size_t>(std::max(level_, 0)) * 2 : 0, ' '));
  TCString line;
  if (!putString(line, ind, level_, nullptr)) return false;
  out->add(line);
  for (const std::unique_ptr<TCXMLNode>& c : children_)
    if (!c->putStrings(out, level_ + 1, indent)) return false;
  // Text is written after all children, so its position between them is not kept.
  if (!text_.isEmpty()) {
    TCString t;
    if (!xmlEscapeText(text_.c_str(), t)) return false;
    out->add(ind + " " + t);
  }
  // An inline node was already closed by putString, so an end tag here would be one too many.
  if (!isInline()) out->add(TCString::format("%s</%s>", ind.c_str(), c_str()));
  return true;
}

bool TCXMLNode::saveToFile(const char* name, bool indent) {
  TCStringList lines;
  // The lines are gathered in full before the file is touched, so a tree that cannot be written
  // leaves an existing file as it is.
  if (!putStrings(&lines, -1, indent)) return false;
  return lines.saveToFile(name) == 0;
}

// ---- integrity walk

bool TCXMLNode::calcHesh(bool (*callback)(void* user, const void* data, int len), void* user) {
  if (callback == nullptr) return false;
  // The order is name, text, attributes, then children depth first. A digest fed from these calls
  // depends on it, so any reordering changes the result for the same tree. The first false from
  // the callback stops the whole walk.
  bool go = callback(user, c_str(), length());
  if (go && !text_.isEmpty()) go = callback(user, text_.c_str(), text_.length());
  for (int i = 0; go && i < attributes_.count(); ++i) {
    const auto* a = static_cast<const TCXMLAttribute*>(attributes_.at(i));
    go = callback(user, a->c_str(), a->length());
    if (!go) break;
    // Values take part as 8-bit Windows-1251 bytes, as files of that code page hold them.
    TCString v = a->value;
    // The conversion works on a copy, so the stored value keeps its encoding.
    v.toCp1251();
    go = callback(user, v.c_str(), v.length());
  }
  for (size_t i = 0; go && i < children_.size(); ++i) go = children_[i]->calcHesh(callback, user);
  return go;
}

// ---- other

void TCXMLNode::assignHexName(const char* text) {
  // Turns any text into a valid XML name by writing its bytes as hex after a fixed prefix: "AB"
  // becomes "_Ox4142". textFromHex reverses this.
  TCString hex;
  hex.assignBuffer(text, text ? std::strlen(text) : 0);
  TCString::operator=("_Ox" + hex);
}

TCString TCXMLNode::textFromHex() const {
  if (length() <= 3 || !startsWith("_Ox")) return *this;
  // "_Ox4142" has seven characters, so (7 - 3) / 2 gives two bytes. An odd last digit is ignored,
  // and at most 1023 bytes are decoded.
  const size_t bytes = std::min<size_t>(static_cast<size_t>(length() - 3) / 2, 1023);
  std::vector<uint8_t> buf(bytes);
  const int n = hex2bin(subString(3, static_cast<int>(bytes * 2)).c_str(), buf.data(), buf.size());
  // A name that merely starts like an encoded one but holds other characters than hex digits is
  // returned unchanged.
  if (n < 0) return *this;
  return TCString(zmrTranslateString(TCString(reinterpret_cast<const char*>(buf.data()),
                                              static_cast<size_t>(n)).c_str()));
}
