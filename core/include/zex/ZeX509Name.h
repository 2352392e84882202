// TZeX509Name: a distinguished name (subject or issuer) over one OpenSSL X509_NAME.
//
// Adds the system's rule for the string type of new entries, entry values as
// text, the slash, comma and line-per-entry text forms, a case-insensitive
// equivalence test, the owner's caption and the HTML table of object views.
#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include <openssl/x509.h>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/ossl_ptr.h"
#include "zex/CAsn1Base.h"

class TCX509NameList;

class TZeX509Name : public TCASN1Base {
 public:
  // Which entries (by NID) an HTML table shows; null: all of them.
  using NidFilter = std::function<bool(int nid)>;

  TZeX509Name();
  explicit TZeX509Name(const X509_NAME* name);
  TZeX509Name(const TZeX509Name& other);
  TZeX509Name& operator=(const TZeX509Name& other);
  ~TZeX509Name() override;

  int _do_i2d(unsigned char* out) override;
  // Null on failure, the name then being empty.
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;
  // One "sn=value" line per entry; 1.
  virtual int write_fp(FILE* file);
  // Reads one "sn=value" line (at most 179 characters) and adds it; 1, or 0 at
  // the end of the file.
  virtual int read_fp(FILE* file);

  // The held name is never null.
  TZeX509Name& set(const X509_NAME* name);
  void clean();
  // The held name (still owned here), or a duplicate the caller owns.
  X509_NAME* get(bool dup = false) const;
  bool empty() const { return entryCount() == 0; }
  int entryCount() const;

  bool addEntryByNid(int nid, const TCString& text);
  bool addEntryByName(const TCString& sn, const TCString& text);
  TCString getEntry(int index) const;
  TCString getEntryByNid(int nid) const;
  TCString commonName() const { return getEntryByNid(NID_commonName); }
  static int getNidByName(const TCString& text);
  TCString entryBySn(const TCString& text) const;
  int nid(int index) const;
  // Short name, long name and value of the entry; false outside the range.
  bool entryList(int index, TCStringList& out) const;
  int delEntry(int index);
  int delEntryByNid(int nid);
  int delEntryBySN(const char* sn);
  int cleanupEmptyFields();

  TCString oneLine() const;
  TCString asDn() const;
  void fromOneLine(const TCString& text);
  // For each NID in order the value of this name's first entry with it, or "-";
  // one per line.
  TCString& getX509NameSubItems(TCString& out, const std::vector<int>& nids) const;
  // The same for the entries of an editable name list, or of one built from the
  // description (short names separated by ',' or ';').
  TCString& getX509NameSubItems(TCString& out, TCX509NameList* list) const;
  TCString& getX509NameSubItems(TCString& out, const char* descr) const;

  // Same entries by NID with values equal ignoring case, in any order.
  bool isEquivalent(const TZeX509Name& other) const;
  bool operator==(const TZeX509Name& other) const { return isEquivalent(other); }
  // OpenSSL's comparison of the canonical encodings (not the negation of ==).
  bool operator!=(const TZeX509Name& other) const;
  // Common name, else organisation, else organisational unit.
  TCString getCName() const;

  TCString& getHtml(TCString& html, const NidFilter* filter = nullptr) const;
  // Only the entries whose NID the editable name list holds.
  TCString& getHtml(TCString& html, TCX509NameList* filter) const;
  TCString& get2colsHtml(TCString& html, int rows, int count, const NidFilter* filter) const;
  int addTableEntry(TCString& html, int index, int count, const NidFilter* filter,
                    const char* prefix) const;

 private:
  ze::X509NamePtr name_;
};
