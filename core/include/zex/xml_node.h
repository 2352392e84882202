// The in-memory XML element of the whole system: configuration files, profiles,
// flags-box descriptors and editable entries are read into and written from
// trees of these nodes.
//
// A node is a TCString holding its tag name, with attributes kept sorted by name
// (one per name, letter case folded), owned children in document order, a text,
// a non-owning pointer to its owner and a nesting level. Text is UTF-8 inside.
//
// Paths: node names separated by '\', an attribute name after the first '.'.
// A null path means the attribute "val" of this node.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"

// A flag word whose bits mark fields in use: a getter sets a field's bits when it
// reads a value, a setter writes only when every bit of the field is set.
template <class T>
class TCFlags {
 public:
  TCFlags(T value = 0) : value_(value) {}  // NOLINT: used as a plain word
  T value() const { return value_; }
  operator T() const { return value_; }  // NOLINT
  void set(T bits) { value_ |= bits; }
  void clear(T bits) { value_ &= ~bits; }
  void set(bool on, T bits) { on ? set(bits) : clear(bits); }
  bool checkAll(T bits) const { return (value_ & bits) == bits; }
  bool checkAny(T bits) const { return (value_ & bits) != 0; }

 private:
  T value_;
};

class TCXMLAttribute : public TCString {
 public:
  TCXMLAttribute(const char* name, const char* value) : TCString(name), value(value) {}
  ~TCXMLAttribute() override;

  // The value with every "&quot;" turned back into a double quote.
  TCString strValue() const;
  // By the first character: 0 F N f n Н н false; 1 T Y t y Д д true; else def.
  bool asBool(bool def) const;
  // The value read in radix 16; def when it does not read. The first argument is unused.
  int asInteger(int ignored, int def) const;

  TCString value;
};

class TCXMLNode : public TCString {
 public:
  static constexpr uint16_t kIncluded = 1;      // root of an included file
  static constexpr uint16_t kSubstituted = 2;   // copy made by a substitution
  static constexpr uint16_t kModified = 0x1000;

  TCXMLNode();
  // attrs: an expat attribute array (name, value, ..., null); applied as by the parser.
  TCXMLNode(const char* name, const char** attrs);
  // The name and a deep copy of src's attributes, text and children; no owner.
  TCXMLNode(const TCXMLNode& src);
  TCXMLNode& operator=(const TCXMLNode&) = delete;
  ~TCXMLNode() override;

  // ---- tree
  virtual TCXMLNode* duplicate() const;
  virtual TCXMLNode* newObject(const char* name);
  // newObject(name) inserted into parent (or this node when parent is null).
  virtual TCXMLNode* addChild(TCXMLNode* parent, const TCString& name);
  TCXMLNode* addChildAndAttribute(const char* name, const char* attrName, const char* attrValue);
  void copyFrom(const TCXMLNode& src);
  void insert(TCXMLNode* child);
  void atInsert(TCXMLNode* child, int index);
  bool remove(TCXMLNode* child);
  void setOwner(TCXMLNode* owner);
  TCXMLNode* owner() const { return owner_; }
  TCXMLNode* at(int i) const;
  int nodesCount() const { return static_cast<int>(children_.size()); }
  TCXMLNode* rootNode();
  void setLevel(int level);
  int level() const { return level_; }
  void freeAll(bool attrsToo);
  bool moveUp();
  bool moveDown();
  uint16_t flags() const { return flags_; }
  void setFlags(uint16_t bits, bool on);

  // ---- attributes
  TCXMLAttribute* getAttribute(const char* name) const;
  const TCSortedStringList& getAttributes() const { return attributes_; }
  TCXMLAttribute* value(const char* name) const { return getAttribute(name); }
  virtual void addAttribute(const char* name, const char* value);
  virtual void addNumAttribute(const char* name, unsigned int value);
  virtual void add_i64Attribute(const char* name, uint64_t value, int radix);
  // The parser's path: the value is macro-substituted, then stored.
  virtual void parcerAddAttribute(const char* name, const char* value);
  bool setAttributes(const char** attrs);
  bool addStrAttribute(const char* name, const char* value, const char* def);
  bool addIntAttribute(const char* name, int value, int def, int radix = 10);
  bool addBoolAttribute(const char* name, bool value, bool def);

  // ---- paths
  TCXMLAttribute* getNodeAttributeEx(const char* path, bool create);
  TCXMLAttribute* getNodeAttribute(const char* path) { return getNodeAttributeEx(path, false); }
  TCXMLNode* findNode(const char* path);
  TCXMLNode* _findNode(const char* name);

  // ---- typed getters
  virtual TCString getStringAttrNC(const char* path, const char* def);
  TCString& getPlainStringAttr(TCString& out, const char* path, const char* def);
  virtual TCString getStringAttr(const char* path, const char* def);
  virtual int getIntAttr(const char* path, int radix, int def);
  virtual uint64_t get_int64Attr(const char* path, int radix, uint64_t def);
  virtual bool getBoolAttr(const char* path, bool def);
  bool getExistingIntAttr(const char* path, int& out, int radix = 10);
  bool getExistingBoolAttr(const char* path, bool& out);
  TCString value_of(const char* path, const char* def);
  TCString value() const { return text_; }
  virtual const TCString& getValue() const { return text_; }
  // The text itself, for a reader that must append without trimming.
  TCString& text() { return text_; }

  // ---- typed access with masks of fields in use
  bool getStringAttribute(const char* path, char* buf, int len, TCFlags<uint64_t>& mask, uint64_t bits);
  bool getStringAttribute(const char* path, char* buf, int len, TCFlags<uint32_t>& mask,
                          unsigned int bits);
  bool getNumAttribute(const char* path, unsigned* out, TCFlags<uint64_t>& mask, uint64_t bits);
  bool getNumAttribute(const char* path, unsigned* out, TCFlags<uint32_t>& mask, unsigned int bits);
  bool setStringAttribute(const char* path, const char* value, const TCFlags<uint64_t>& mask,
                          uint64_t bits);
  bool setStringAttribute(const char* path, const char* value, const TCFlags<uint32_t>& mask,
                          unsigned int bits);
  bool setNumAttribute(const char* path, unsigned value, const TCFlags<uint64_t>& mask, uint64_t bits);
  bool setNumAttribute(const char* path, unsigned value, const TCFlags<uint32_t>& mask,
                       unsigned int bits);

  // ---- text: appended piece by piece, each piece right-trimmed
  virtual void setValue(const char* text, int len);
  virtual void setValue(const char* text);

  // ---- writing. False when a name is not an XML name or a value or text holds a
  // character XML 1.0 cannot carry; then nothing trustworthy was written.
  virtual bool putStrings(TCStringList* out, int level, bool indent);
  virtual bool putString(TCString& out, const TCString& indent, int level, const char* close);
  bool saveToFile(const char* name, bool indent);

  // Integrity walk: name, text, each attribute's name and value, children in order.
  // Attribute values are fed as their Windows-1251 bytes (UTF-8 when a character has none).
  virtual bool calcHesh(bool (*callback)(void* user, const void* data, int len), void* user);

  // ---- other
  void lock() { addAttribute("locked", "y"); }
  void unlock() { addAttribute("locked", "n"); }
  bool islocked() { return getBoolAttr("locked", false); }
  void assignHexName(const char* text);
  TCString textFromHex() const;
  void setModified(bool on) { setFlags(kModified, on); }
  bool isModified() const { return (flags_ & kModified) != 0; }
  bool isInline() const { return children_.empty() && text_.isEmpty(); }

 protected:
  TCSortedStringList attributes_;
  std::vector<std::unique_ptr<TCXMLNode>> children_;
  TCString text_;
  TCXMLNode* owner_ = nullptr;
  uint16_t flags_ = 0;
  int level_ = 0;
};

// Escaping of the writer (shared with other writers of XML text). False when the
// text holds a character XML 1.0 cannot carry or is not UTF-8.
bool xmlEscapeAttr(const char* text, TCString& out);
bool xmlEscapeText(const char* text, TCString& out);
bool xmlIsName(const char* name);
