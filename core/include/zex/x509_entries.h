// Editable entries for X.509: entries whose names are OpenSSL objects (subject
// attributes, extensions and their parameters), lists of them, and the editable
// subject name that converts to and from a distinguished name. Entries are kept in
// XML (one element per entry, settings as attributes, sub-entries as children).
//
// X.509 entry text: optional "!" (critical), the entry name form ("CN?~str"),
// optionally "|" and a caption, optionally "=" and a value: "!CN?str|Common name=Ivan".
#pragma once

#include "zex/dn_utils.h"

class TZeX509Name;

class TCX509Entry : public TCXEditsEntry {
 public:
  TCX509Entry();
  explicit TCX509Entry(const char* text);
  explicit TCX509Entry(int nid);
  TCX509Entry(const TCX509Entry& src);
  ~TCX509Entry() override;

  TCString longName() const override;
  TCString snByNid(int nid) const override;
  int nidBySN(const char* name) const override;
  void setName(const char* text) override;
  void copyTo(TCXEditsEntry* dst) const override;
  TCXEditsEntry* newEntry() const override;
  TCXEditsList* newSubEntries() const override;
  // Building reader with sub-entries.
  bool fromXML(TCXMLNode* element) override;
  // Node writer: the new child element of parent.
  TCXMLNode* toXML(TCXMLNode* parent) override;

  // Building reader without sub-entries; overlay reader (changes only what the element states).
  bool fromXMLNode(TCXMLNode* element);
  bool updateFromXML(TCXMLNode* element);
  // Text writer: appends the entry as indented XML text. False (nothing written) when
  // the name cannot be an element name or a value holds what XML cannot carry.
  bool toXML(TCString& out, int level);

  // The caption when there is one, else the name.
  const TCString& getName() const { return caption_.isEmpty() ? static_cast<const TCString&>(*this) : caption_; }
  TCString& getCaption() { return caption_; }
  TCString& extInitString() { return init_; }
  bool isCritical() const { return critical_; }
  void setCritical(bool on) { critical_ = on; }

 protected:
  TCString caption_;
  TCString init_;
  bool critical_ = false;
};

// A parameter of an extension: its long name is its caption.
class TCX509ExtPrameter : public TCX509Entry {
 public:
  TCX509ExtPrameter();
  explicit TCX509ExtPrameter(int nid);
  explicit TCX509ExtPrameter(const char* text);
  TCX509ExtPrameter(const TCX509ExtPrameter& src);
  ~TCX509ExtPrameter() override;
  TCString longName() const override;
  TCXEditsEntry* newEntry() const override;
};

// An entry that stands for an existing list: its sub-entries are that list, not owned.
class TCX509StubListEntry : public TCXEditsEntry {
 public:
  TCX509StubListEntry();
  explicit TCX509StubListEntry(TCXEditsList& list);
  ~TCX509StubListEntry() override;
  void setList(TCXEditsList& list) { setListPtr(&list); }
  void setListPtr(TCXEditsList* list);
  TCXEditsEntry* newEntry() const override;
};

class TCX509EntryList : public TCXEditsList {
 public:
  TCX509EntryList();
  explicit TCX509EntryList(const char* names);
  ~TCX509EntryList() override;

  TCXEditsEntry* newEntry(const char* text) override;
  bool fromXML(TCXMLNode* element) override;
  void toXML(TCXMLNode* parent) override;
  using TCXEditsList::addEntry;
  virtual TCXEditsEntry* addEntry(const char* text);

  void append(const char* names);
  void getEntries(TCX509EntryList& dst, const char* names) const;
  void maskEntries(TCX509EntryList& dst, const char* names) const;
  bool toXML(TCString& out, const char* tag, int level);
};

// The editable subject name.
class TCX509NameList : public TCX509EntryList {
 public:
  TCX509NameList();
  explicit TCX509NameList(const char* names);
  explicit TCX509NameList(const TZeX509Name& name);
  ~TCX509NameList() override;

  void assignName(const TZeX509Name& name);
  void valuesFromName(const TZeX509Name& name);
  void updateValuesFromName(const TZeX509Name& name);
  void getX509name(TZeX509Name& name);
  TZeX509Name* asX509name();
  // Escapes every value for a distinguished-name text and cuts it to maxLen (> 0).
  void prepareValues2DN(int maxLen);
  void parseOSSLOneLine(const char* text);
  // Rows of long name and value, escaped for mark-up.
  TCString getHTML(bool table);
};

TCString getObjectName(const TZeX509Name& name, const char* names, const char* sep);
TCEditsEntryType valueTypeByNID(int nid);
TCEditsEntryType valueTypeBy_SN(const char* sn, bool lookup);
// The OpenSSL long name of a short name, or null.
const char* OBJ_sn2ln(const char* sn);
