// What a certificate profile needs around the subject of a certificate: the
// table of subject attributes the registration database tracks by bit, the
// rules that strip named attributes from the subject, the subject alternative
// name and the subject directory attributes before a certificate is issued,
// and the HTML table of a record's hidden attributes. The alignment of the two
// registration codes between the subject and the subject directory attributes
// comes with zex/ZeX509Routines.h.
#pragma once

#include <cstdint>

#include <openssl/x509.h>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeX509Routines.h"

class TZeX509Base;
class TZeX509Name;
class TX509v3ExtList;
class x509v3ext;
class TCXMLNode;

struct TZeXAttrDescriptor {
  const char* name;
  const char* caption;  // translation key, or null
  uint64_t mask;
};

inline constexpr uint64_t ZEX_ATTR_LOCK_PASSWORD = 0x20000000;

// The row, or null past the table's last attribute.
const TZeXAttrDescriptor* getAttrDescriptorByIndex(int index);
// The first row of that name; a name with a '.' is looked up by the part after it.
const TZeXAttrDescriptor* getAttrDescriptorByName(const char* name);
// The name of the row with exactly that mask, or null.
const char* getAttrNameByFlag(uint64_t mask);

// One rule: the target ("subject" or an extension's short name) is the string
// itself; the attributes are a comma-separated list of names.
class TCExcludedAttrExtDescriptor : public TCString {
 public:
  static constexpr int kAttrSize = 256;

  TCExcludedAttrExtDescriptor() = default;
  explicit TCExcludedAttrExtDescriptor(const char* target) : TCString(target ? target : "") {}
  explicit TCExcludedAttrExtDescriptor(const TCString& target) : TCString(target) {}

  // Keeps at most 255 bytes.
  void setAttributesList(const char* text);
  // Without blanks and tabs.
  void setAttrList(TCString& text);
  void getAttrList(char* buffer, int length) const;
  const char* attributes() const { return attributes_; }
  // Appends the name; null when it is already there, else the new list.
  const char* addAttribute(const char* name);
  // Removes every item equal to the name; true while items remain.
  bool removeAttribute(const char* name);
  // True when one item of the list is exactly the name.
  bool hasAttribute(const char* name) const;

 private:
  char attributes_[kAttrSize] = {};
};

class TCExcludedAttrList : public TCSortedStringList {
 public:
  TCExcludedAttrList();
  TCExcludedAttrList(const TCExcludedAttrList&) = delete;
  TCExcludedAttrList& operator=(const TCExcludedAttrList&) = delete;

  TCString* createString(const char* text) override;
  TCExcludedAttrExtDescriptor* at(int index) const {
    return static_cast<TCExcludedAttrExtDescriptor*>(TCStringList::at(index));
  }
  TCExcludedAttrExtDescriptor* findRule(const char* target) const;

  TCExcludedAttrExtDescriptor* addDescriptor(const char* target, const char* attrList);
  const char* addAttribute(const char* target, const char* name);
  // The rule's attributes after the removal; null when there is no such rule.
  const char* removeAttribute(const char* target, const char* name);

  // Rules from the children of the node; mask gets the bits of the named attributes.
  bool fromXML(TCXMLNode* node, uint64_t& mask);
  void copyFrom(const TCExcludedAttrList& other);
  bool equal(const TCExcludedAttrList& other) const;

  void processSubject(TZeX509Name& name) const;
  void processExtList(TX509v3ExtList& list) const;
  bool processExt(x509v3ext* ext, const TCExcludedAttrExtDescriptor& rule, TX509v3ExtList& list) const;
};

bool processSbjAltNameExt(x509v3ext* ext, const TCExcludedAttrExtDescriptor& rule, TX509v3ExtList& list);
bool processSbjDirAttrExt(x509v3ext* ext, const TCExcludedAttrExtDescriptor& rule, TX509v3ExtList& list);

// checkSubjCDAFields and checkSubjCDAFieldsExt: zex/ZeX509Routines.h.

// Phrase and question of a lock value "phrase|question"; true with a question.
bool splitLockPasswod(const TCString& value, TCString& phrase, TCString& question);

// What the hidden-attribute view reads of a database record.
class TZeXHiddenAttrSource {
 public:
  virtual ~TZeXHiddenAttrSource() = default;
  virtual uint64_t usedMask() const = 0;
  virtual TCString getStrValue(uint64_t bit) const = 0;
};
// The HTML table of the record's hidden attributes (values escaped).
TCString& getHiddenAttrsHTMLView(const TZeXHiddenAttrSource& record, TCString& out);
