// Editable extensions: an extension entry with its parameters, the list of them that
// builds OpenSSL extensions for a request or certificate and reads values back, and
// the registered list that tells how extension values are shown as text.
//
// Extension line: optional "!" (critical), the extension's entry text up to ":", then
// comma-separated parameter entry texts: "!basicConstraints:CA?bool|Authority,pathlen?int".
// Extension format text: such lines separated by line feeds or backslashes.
#pragma once

#include "zex/x509_entries.h"

class x509v3ext;
class TX509v3ExtList;

class TCX509ExtEntry : public TCX509Entry {
 public:
  TCX509ExtEntry();
  explicit TCX509ExtEntry(const char* text);
  TCX509ExtEntry(const TCX509ExtEntry& src);
  ~TCX509ExtEntry() override;

  // Empties the name and frees every parameter.
  void clear();
  TCEditsEntryType getValueType() const override;
  TCXEditsEntry* newEntry() const override;
  TCXEditsList* newSubEntries() const override;
  bool fromXML(TCXMLNode* element) override;

  TCX509ExtPrameter* at(int i) const;
  TCX509ExtPrameter* byName(const char* name) const;
  int paramCount() const;
  bool parse(const char* line);
  // The value in OpenSSL's configuration syntax; empty when a parameter value holds a
  // separator or line break that would add a field or a line.
  TCString paramString();
  bool parseExtValue(const TCString& text);
  bool getValueFromExt(x509v3ext* ext);
  // Built extensions belong to the caller; null when nothing could be built.
  x509v3ext* createV3Ext();
  x509v3ext* createSubjectAltNameV3Ext();
  x509v3ext* createSimpleExt();
  bool getExtensionTextView(const x509v3ext* ext, TCString& out);
  bool haseMethod() const;
};

class TCXExtList : public TCX509EntryList {
 public:
  TCXExtList();
  ~TCXExtList() override;

  TCX509ExtEntry* at(int i) const { return dynamic_cast<TCX509ExtEntry*>(TCX509EntryList::at(i)); }
  TCXEditsEntry* newEntry(const char* text) override;
  // A new entry parsed from an extension line, or null (nothing inserted).
  TCXEditsEntry* addEntry(const char* line) override;
  using TCX509EntryList::addEntry;
  virtual void moveFrom(TCXExtList* src, bool replace);

  bool parse(const char* text);
  TCX509ExtEntry* findEntry(const TCString& name) const;
  bool setValueTo(int nid, bool critical, const char* text);
  int getExtValues(TX509v3ExtList* exts);
};

TCXExtList* getRegisteredExtList();
// The caller keeps ownership of the list it sets; null restores the built-in list.
void setRegisteredExtList(TCXExtList* list);
void registerExtensionFormat(const char* text);
bool getExtensionTextView(const x509v3ext* ext, TCString& out);

// Largest file an xvtBinFile entry reads into an extension.
inline constexpr size_t kMaxBinFileExt = 1u << 20;
