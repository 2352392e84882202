// Editable entries: named, typed values that a user or a program edits (one
// attribute of a subject name, one extension or one of its parameters, one field
// of a request-parameter set or of a database filter). An entry may own a list of
// sub-entries, so entries form trees. The GUI builds one editor per entry from its
// type, flags, caption, alternatives, input mask and maximum length.
//
// Entry name form: name, then optionally "?", an optional "~" (optional entry), an
// optional "#" (disabled) and a type name, e.g. "CN?~str".
#pragma once

#include <cstdint>
#include <memory>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/xml_node.h"

enum TCEditsEntryType : int32_t {
  xvtUndef = -1,
  xvtNone = 0,
  xvtString = 1,
  xvtBool = 2,
  xvtInt = 3,
  xvtDate = 4,
  xvtDateTime = 5,
  xvtBinary = 6,
  xvtObject = 7,
  xvtEnum = 8,
  xvtSet = 9,
  xvtTime = 10,
  xvtFlags = 11,
  xvtBinFile = 12,
  xvtAuxiliary = 13,
  xvtSimple = 14,
  xvtPassw = 15,
  xvtSequence = 16,
  xvtNumSet = 17,
};

// Flag bits of an entry.
inline constexpr int XEF_OPTIONAL = 0x001;
inline constexpr int XEF_DISABLED = 0x002;
inline constexpr int XEF_RDONLY = 0x004;
inline constexpr int XEF_NOSTAN = 0x010;
inline constexpr int XEF_EMPTYIFCHANGE = 0x020;
inline constexpr int XEF_NOCHECKINPUT = 0x200;
inline constexpr int XEF_NEGATIVE = 0x400;
inline constexpr int XEF_CANNEGATIVE = 0x800;

// Debug mask of the entries' debug lines.
inline constexpr uint32_t XEDITS_DBG_MASK = 0x2000;

class TCXEditsList;
class TCXEditsEntry;
using TCXEditsEnumFunc = int (*)(const TCXEditsEntry* entry, void* context);

class TCXEditsEntry : public TCString {
 public:
  TCXEditsEntry();
  explicit TCXEditsEntry(const char* text);
  explicit TCXEditsEntry(int);
  TCXEditsEntry(const TCXEditsEntry& src);
  TCXEditsEntry& operator=(const TCXEditsEntry&) = delete;
  ~TCXEditsEntry() override;

  // ---- virtual operations
  virtual TCString longName() const { return {}; }
  virtual TCString snByNid(int nid) const { return {}; }
  virtual int nidBySN(const char* name) const { return -1; }
  virtual void setName(const char* text);
  virtual TCEditsEntryType getValueType() const { return type_; }
  virtual TCXEditsEntry* duplicate(TCXEditsEntry* dst = nullptr) const;
  virtual void copyTo(TCXEditsEntry* dst) const;
  virtual TCXEditsEntry* newEntry() const;
  virtual TCXEditsList* newSubEntries() const;
  virtual bool fromXML(TCXMLNode* element) { return true; }
  // The element written under parent, or null when this kind of entry has no XML form.
  virtual TCXMLNode* toXML(TCXMLNode* parent) { return nullptr; }
  virtual void clearValues(bool deep);
  virtual bool checkEmpty(bool recursive, TCStringList* missing);

  // ---- fields
  TCString& Value() { return value_; }
  const TCString& getAltList() const { return alt_; }
  void setAltList(const TCString& alt) { alt_ = alt; }
  // The mask with every line feed turned into a backslash (in the stored mask too).
  const TCString& getInputMask();
  void setInputMask(const char* mask) { mask_ = mask; }
  int getMaxLength() const { return maxLen_; }
  void setMaxLength(int n) { maxLen_ = n; }
  int getNid() const { return nid_; }
  void setNid(int nid) { nid_ = nid; }
  void setValueType(TCEditsEntryType t) { type_ = t; }
  TCXEditsList* subEntries() const { return sub_.get(); }
  TCXEditsList* getSubEntries();
  bool isSimple() const;
  int flags() const { return flags_; }
  void setFlagsWord(int flags) { flags_ = flags; }
  bool checkFlag(int bits) const { return (flags_ & bits) != 0; }
  void setFlags(bool on, int bits) { flags_ = on ? (flags_ | bits) : (flags_ & ~bits); }
  bool enabled() const { return !checkFlag(XEF_DISABLED); }
  void disable(bool on) { setFlags(on, XEF_DISABLED); }

  // ---- values
  TCString getValue();
  void setValue(const TCString& text);
  TCString getSeqValue();
  TCString longName_nf() const;
  bool canEmpty() const;
  bool canBeNegative() const;
  bool equal(const TCXEditsEntry& other) const;
  TCXEditsEntry* findByName(const char* name, bool recursive);
  int enumerateEnties(TCXEditsEnumFunc callback, void* context, bool recursive) const;

  // ---- dates: Unix time (or a time of day below 86400) and the stored digits
  bool setUxDateTime(int64_t t);
  bool getUxDateTime(int64_t& t) const;
  bool ymd(short* year, short* month, short* day, short* hour, short* minute, short* second) const;

  // ---- typed access to sub-entries by name (the entry itself matches too)
  bool setTextValue_nf(const char* name, const char* text, bool negative);
  bool setNumValue_nf(const char* name, uint32_t value, bool negative);
  bool setTextValue(const char* name, const char* text, const TCFlags<uint64_t>& used, uint64_t bits);
  bool setNumValue(const char* name, uint32_t value, const TCFlags<uint64_t>& used, uint64_t bits);
  bool setTextValue(const char* name, const char* text, const TCFlags<uint32_t>& used, uint32_t bits);
  bool setNumValue(const char* name, uint32_t value, const TCFlags<uint32_t>& used, uint32_t bits);
  // The buffer holds outSize bytes; a value that does not fit is not copied (false).
  bool getTextValue(const char* name, char* out, size_t outSize, TCFlags<uint64_t>& used, uint64_t bits);
  bool getTextValue(const char* name, char* out, size_t outSize, TCFlags<uint32_t>& used, uint32_t bits);
  bool getNumValue(const char* name, int32_t& out, TCFlags<uint64_t>& used, uint64_t bits);
  bool getNumValue(const char* name, int32_t& out, TCFlags<uint32_t>& used, uint32_t bits);
  bool getNumValue(const char* name, uint32_t& out, TCFlags<uint64_t>& used, uint64_t bits);
  bool getNumValue(const char* name, uint32_t& out, TCFlags<uint32_t>& used, uint32_t bits);
  template <class T>
  bool getNValue(const char* name, uint32_t* out, TCFlags<T>& used, T bits);
  bool getN64Value(const char* name, uint64_t* out, TCFlags<uint64_t>& used, uint64_t bits);

 protected:
  // The number read from this entry's value by its type; false when it does not read.
  bool readNumber(uint32_t& out, bool& zeroRead) const;
  bool readNumber64(const char* descName, uint64_t& out) const;
  void writeNumber(const char* descName, uint32_t value);

  TCEditsEntryType type_ = xvtString;
  std::unique_ptr<TCXEditsList> sub_;
  int nid_ = 0;
  TCString value_;
  TCString alt_;
  TCString mask_;
  int maxLen_ = 0;
  int flags_ = 0;
};

class TCXEditsList : public TCStringList {
 public:
  TCXEditsList();
  ~TCXEditsList() override;
  TCXEditsList(const TCXEditsList&) = delete;
  TCXEditsList& operator=(const TCXEditsList&) = delete;

  TCXEditsEntry* at(int index) const { return static_cast<TCXEditsEntry*>(TCStringList::at(index)); }
  virtual TCString oneLine(char sep, char lead);
  virtual TCXEditsEntry* newEntry(const char* text);
  virtual bool fromXML(TCXMLNode* element) { return true; }
  virtual void toXML(TCXMLNode* parent) {}

  TCXEditsEntry* addEntry(const TCXEditsEntry* entry);
  int copyEnries(const TCXEditsList& other);
  bool deleteEntry(const TCXEditsEntry* entry);
  void deleteEntries(const TCXEditsList& other);
  bool delByName(const char* name, bool recursive);
  TCXEditsEntry* findByName(const char* name, bool recursive) const;
  TCXEditsEntry* entrybyNid(int nid) const;
  TCXEditsEntry* findByPath(const TCString& path) const;
  bool setValue(int nid, const TCString& value);
  bool getValue(int nid, TCString& out) const;
  bool setValue(const TCString& name, const TCString& value);
  bool getValue(const TCString& name, TCString& out) const;
  bool addValue(const TCString& name, const TCString& value, TCEditsEntryType type);
  bool equal(const TCXEditsList* other) const;
  void fromShortNames(const char* text);
  TCString bkOneLine(char sep, char lead);
  int enumerateEnties(TCXEditsEnumFunc callback, void* context, bool recursive) const;
  bool checkEmpty(bool recursive, TCStringList* missing);
};

TCEditsEntryType xvtByName(const char* name);
const char* xvtByType(TCEditsEntryType type);
// Parses the entry name form; name is a buffer of 1024 bytes. Returns text itself when
// it holds no "?", else name.
const char* xvtParseName(const char* text, char* name, TCEditsEntryType& type, int& flags);
// True when the text names Kyiv or Sevastopol (any spelling the system knows).
bool strIsKiev(const char* text);
