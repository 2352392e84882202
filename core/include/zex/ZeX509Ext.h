// X.509 extensions of the system's objects: one wrapper per OpenSSL extension
// and the owning list every certificate, request and CRL keeps. The list builds
// extensions from values and from OpenSSL's configuration syntax, hands them to
// OpenSSL as a stack, renders them as text and mark-up, and knows the
// extensions the system reads flags from (extended key usage, key usage, QC
// statements, the non-public mark, key-agreement parameters, distribution
// points).
#pragma once

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/Asn1OctetString.h"
#include "zex/ossl_ptr.h"

class TCX509ExtEntry;
class TCXExtList;

class x509v3ext {
 public:
  x509v3ext();
  x509v3ext(int nid, void* value, bool critical);
  // Wraps the extension (taken over), or a copy of it.
  x509v3ext(X509_EXTENSION* ext, bool copy);
  x509v3ext(const x509v3ext& other);
  x509v3ext& operator=(const x509v3ext& other);
  x509v3ext(int nid, const TCString& value, v3_ext_ctx* ctx);
  x509v3ext(int nid, const char* name, const char* section);
  virtual ~x509v3ext();

  // From OpenSSL's configuration syntax ("critical,digitalSignature", ...);
  // without a context a blank one is used. Holds an empty extension when
  // nothing could be made.
  void create(int nid, const TCString& value, v3_ext_ctx* ctx);
  // From a section: name is "@section", body the section's lines.
  void createConf(int nid, const char* name, const char* section);
  void set(const X509_EXTENSION* ext);
  void setX509_Ext(X509_EXTENSION* ext);
  X509_EXTENSION* take();

  X509_EXTENSION* get(bool copy) const;
  const ASN1_OBJECT* obj() const;
  int nid() const;
  const char* sn() const;
  const char* ln() const;
  TCString oid() const;
  TCString getObject() const { return ln() ? ln() : ""; }
  TCString getObjectView() const;
  bool getCritical() const;
  bool isValid() const;
  bool haseMethod() const;
  // The decoded value (the caller frees it with the extension's method), or null.
  void* d2i() const;

  // The raw text of the value, as the registered view, the entries' view or
  // OpenSSL's printer gives it.
  TCString& getExtStrValue(TCString& out) const;
  TCString getValue(bool postProcess) const;
  TCString postProcessTextValue(const TCString& text) const;
  TCString getHtml(bool skipEmpty) const;

 private:
  void changed();
  TCString& rawText(TCString& out, bool escape) const;

  ze::X509ExtPtr ext_;
  // Borrowed from ext_, dropped by changed().
  mutable const ASN1_OBJECT* obj_ = nullptr;
  mutable const char* sn_ = nullptr;
};

class TX509v3ExtList : public TCNSCollection {
 public:
  TX509v3ExtList();
  explicit TX509v3ExtList(const STACK_OF(X509_EXTENSION)* stack);
  TX509v3ExtList(const TX509v3ExtList&) = delete;
  TX509v3ExtList& operator=(const TX509v3ExtList&) = delete;
  ~TX509v3ExtList() override;

  void freeItem(void* item) override;
  x509v3ext* at(int index) const { return static_cast<x509v3ext*>(TCNSCollection::at(index)); }

  void setStack(const STACK_OF(X509_EXTENSION)* stack);
  void setFrom(const TX509v3ExtList& other);
  void clear() { freeAll(); }

  x509v3ext* byNid(int nid) const;
  x509v3ext* by_sn(const char* shortName) const;
  void* d2iExt(int nid) const;
  ASN1_OCTET_STRING* get_id_os(int nid) const;
  TCASN1OctetString getID(int nid) const;

  // Each replaces the extension of the NID (the new one goes to the end).
  x509v3ext* addExt(int nid, void* value, bool critical);
  x509v3ext* addExt(int nid, const TCString& value, v3_ext_ctx* ctx);
  // Takes the extension over; null for none.
  x509v3ext* addExt(X509_EXTENSION* ext);
  // From editable extension entries: defined beside the entries' classes.
  x509v3ext* addExt(TCX509ExtEntry* entry);
  x509v3ext* mergeExt(TCXExtList* entries, const char* name);
  int mergeExts(TCXExtList* entries);
  bool delByNid(int nid);

  STACK_OF(X509_EXTENSION)* makeExtStack() const;
  int pushIntoStack(STACK_OF(X509_EXTENSION)** stack) const;
  TCString& getHtml(TCString& html, bool skipEmpty) const;

  // Extended key usage.
  unsigned getEKUFlags() const;
  bool isTLSCert() const;
  bool addEKUFlag(int nid);
  bool addEKUTempFlag();
  bool haseEKUTempFlag() const;
  x509v3ext* delEKUObjects(const int* nids);
  x509v3ext* delEKUObjectsBySns(const char* shortNames);
  x509v3ext* delEKUTempFlag();
  x509v3ext* delEKUIsHiddenFlag();
  x509v3ext* delEKUIssueOrdinaryCert();
  bool addEKUTokenObject();
  void debugEKUFlags(const char* prefix) const;

  // Key usage: first byte, second byte shifted left by 8.
  unsigned getKU() const;
  int chageKU(unsigned set, unsigned clear);

  // QC statements.
  unsigned getQCStatementFlags() const;
  x509v3ext* addQCStatements(const char* text);
  x509v3ext* delQCStatement(const char* shortName);

  X509_ALGOR* getKAExtPars() const;
  x509v3ext* setKAExtPars(X509_ALGOR* parameters);
  bool set_private_certMarc(bool on);
  bool is_private_cert() const;

  using EnumCallback = int (*)(const char* oid, const char* shortName, const char* longName,
                               const void* data, unsigned length, void* userData);
  int enumExts(const char* oids, EnumCallback callback, void* userData) const;
  int doEnumExts(const TCString& oid, EnumCallback callback, void* userData) const;
};

// Extended key usage objects.
bool addExtKUFlag(STACK_OF(ASN1_OBJECT)* stack, int nid);
bool delExtKUFlag(STACK_OF(ASN1_OBJECT)* stack, int nid);

// Text views applications register for extensions OpenSSL cannot print; the
// view writes at most `size` bytes (NUL included) into out and answers 0.
using ZeXExtViewCallback = int (*)(const char* shortName, const void* data, unsigned length,
                                   void* userData, char* out, unsigned size);
extern "C" {
bool addExtViewCbk(int nid, ZeXExtViewCallback callback, void* userData);
int allocPString(int size);
}

// The editable extension entries' text view of an extension; they register it
// when they load.
using ZeXEntriesTextView = bool (*)(const x509v3ext& ext, TCString& out);
ZeXEntriesTextView setExtEntriesTextView(ZeXEntriesTextView view);

// Selection flags of getCDPList.
inline constexpr unsigned ZEX_CDP_LDAP = 1;
inline constexpr unsigned ZEX_CDP_HTTP = 2;
inline constexpr unsigned ZEX_CDP_FTP = 4;
inline constexpr unsigned ZEX_CDP_OTHER = 8;
inline constexpr unsigned ZEX_CDP_LDAP_DN = 256;
inline constexpr unsigned ZEX_CDP_FRESHEST = 1024;
int getCDPList(const STACK_OF(X509_EXTENSION)* extensions, TCStringList& list, unsigned flags,
               int nid);
void addExtensionsPoint(TCString& text, int& counter, const char* fmt, const char* urls);
// Re-encodes subject directory attributes through the editable entries;
// defined beside the entries' classes.
X509_EXTENSION* repackSDAExt(X509_EXTENSION* extension, TCXExtList& edits);

// Fills the object base's extension services (at start-up).
void zexInstallExtListLinks();
