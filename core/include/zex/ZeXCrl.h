// The certificate revocation list: one OpenSSL X509_CRL in the object base,
// with its CRL and base CRL numbers, its entries (each with the reason and
// position the revocation map relies on), an attached delta CRL answering
// together with it, verification, queries, views, issuing and the dump.
//
// Locks: a CRL's critical section before its delta's; the revocation map's
// before the CRL's; the cache image's mutex before a CRL's, never after.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include <openssl/x509.h>

#include "zelrtl2/locks.h"
#include "zelrtl2/tcstring.h"
#include "zex/ossl_ptr.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Rev.h"

class TZeX509;
class TZeX509Csp;
class TZeXCRLCacheBLOB;

class TZeXCrl : public TZeX509Base {
 public:
  explicit TZeXCrl(int kind = ZEX_KIND_CRL);
  explicit TZeXCrl(const char* fileName);
  TZeXCrl(const TZeXCrl& other);
  TZeXCrl& operator=(const TZeXCrl& other);
  ~TZeXCrl() override;

  // ---- object base operations ----
  int _do_i2d(unsigned char* out) override;
  const unsigned char* d2i(const unsigned char* der, long length) override;
  int derSize() override;
  void init(int kind) override;
  bool setup_keyID() override;
  bool pem_write(BIO* bio) override;
  bool pem_read(BIO* bio) override;
  bool empty() override;
  void free() override;
  void clean() override;
  TCString& getView(TCString& html, bool print = false, const char* title = nullptr) override;
  X509_NAME* getSubjectName() override;
  ZEXSTATUS x509verify(TZeX509* issuer) override;
  ZEXSTATUS sign(TZeX509Csp* csp) override;
  ZEXSTATUS x509Sign(TZeX509* issuer) override;
  ZEXSTATUS verify(EVP_PKEY* key) override;
  TZeX509Base* duplicate() override;
  TCASN1OctetString getIssuerKeyID() override;
  TCASN1Integer getSerial() override;
  TCString getDBIDStr() override;
  bool read(const char* fileName) override;
  bool write(const char* fileName, bool pem = false) override;
  int signID_nid() override;

  // ---- the OpenSSL object ----
  // Takes crl over; a delta of another issuer is detached.
  void set(X509_CRL* crl);
  X509_CRL* get(bool duplicate = false);
  X509_CRL* take_ref();
  STACK_OF(X509_REVOKED)* revoked(bool create = false);
  const STACK_OF(X509_EXTENSION)* extensions();

  // ---- files ----
  void setFileName(const TCString& name) { fileName_ = name; }
  const TCString& getFileName() const { return fileName_; }
  bool modified() const { return modified_; }
  void setModified(bool on) { modified_ = on; }
  bool updateFStat(const TCString& fileName);
  bool fileModified();
  bool fileUpdate(ZeXLoadCallback callback = nullptr, void* user = nullptr);
  TCString autoFileName(const TCString& folder);
  void setBlobRef(TZeXCRLCacheBLOB* blob) { blob_.store(blob); }
  TZeXCRLCacheBLOB* blobRef() const { return blob_.load(); }
  void clearCaches() { blob_.store(nullptr); }
  bool haseCachedBLOB();

  // ---- numbers, dates, keys ----
  const ASN1_INTEGER* crl_number();
  long crlNumber();
  const ASN1_INTEGER* base_crl_number();
  long baseCrlNumber();
  bool isDelta() { return base_crl_number() != nullptr; }
  int getCRLType() { return isDelta() ? 2 : 1; }
  void setCrlNumber(long n);
  void setBaseCrlNumber(long n);
  long getPrevCrlNumber();
  long absCrlNumber();
  long deltaLongNumber();
  TCASN1Integer getVersion();
  const ASN1_TIME* lastUpdate(bool withDelta = false);
  const ASN1_TIME* nextUpdate(bool withDelta = false);
  time_t lastUpdate_t(bool withDelta = false);
  time_t nextUpdate_t(bool withDelta = false);
  TCASN1Time getLastUpdate();
  TCASN1Time getNextUpdate();
  void setLastUpdate(const TCASN1Time& t);
  void setNextUpdate(const TCASN1Time& t);
  void clearNextUpdate();
  time_t getNextUpdateTime(bool localTime = false);
  bool isOrdered() { return nextUpdate(false) != nullptr; }
  bool isSoonOrExpired(long seconds);
  // time: UTC seconds, 0 now; a CRL without next update is always actual.
  bool isActual(time_t time = 0, bool withDelta = false, long tolerance = 0);
  const ASN1_OCTET_STRING* getAuthorityKeyID();
  void setAuthorityKeyID(const ASN1_OCTET_STRING* id);

  // ---- entries ----
  int numRev();
  int totalRev();
  // Own entry i (null out of range).
  X509_REVOKED* revoked_at(int i);
  // Entry i across the pair: own entries, then the delta's.
  X509_REVOKED* at(int i);
  // Reason and sequence kept beside entry i across the pair.
  int reasonAt(int i);
  int sequenceAt(int i);
  TCString& getSerialAt(TCString& out, int i);
  TZeX509Rev getRev(int i);
  bool addRev(const TZeX509Rev& entry);
  bool addV3ext(const X509_EXTENSION* ext);
  // A copy of the wrapped extension (nothing for an empty wrapper); marks modified.
  bool addV3ext(const x509v3ext& ext);
  bool findRevoked(const TCASN1Integer& serial, TZeX509Rev& out, int reason = 0);
  bool copyDeltaElements();
  void assignDeltaCrl(TZeXCrl* delta);
  TZeXCrl* getDelta() const { return deltaRef_; }
  bool haseActualDelta();
  bool isLatestThan(TZeXCrl* other);
  TZeXCrl* whoIsLatest(TZeXCrl* other);
  void initSequence(int base);

  // ---- queries ----
  int getCurrentReason(const TCASN1Integer& serial, TCRevokeInfo* info = nullptr);
  bool isCompartibleReasons(const TCASN1Integer& serial, int newReason, int* current = nullptr);
  int getLastReasonsVector(TCRevokeVector& vector);
  int getRevokesInfo(TCRevokeVector& vector, TCStringList& revokeIDs, int from = 0);
  int getRevokesInfo_date(TCRevokeVector& vector, time_t since);

  // ---- delta-CRL distribution points ----
  TCString getHttpDCDP();
  TCString getLdapDCDP();
  void setHttpDCDP(const char* url) { httpDCDP_ = url; }
  void setLdapDCDP(const char* url) { ldapDCDP_ = url; }
  void loadDCDP();

  // ---- captions and views ----
  TCString tCapt();
  TCString crlCapt(bool capital = false);
  void setClass(int kind);
  TCString& htmlView(TCString& out, bool compact = false);
  TCString& printV3ext(TCString& out);
  bool saveToHtml(const char* fileName);

  // ---- issuing ----
  ZEXSTATUS issue(TZeX509Csp* csp, long nextUpdate, long lastUpdate);
  void createCrl(TZeX509* issuer, long lastUpdate, long nextUpdate);
  bool makeDump(const char* folder, const char* source = nullptr);
  bool issuing(bool withDelta = false);

  // ---- locking ----
  void lock(bool withDelta = false);
  void unlock(bool withDelta = false);

  // Called by the certificate that takes or gives up the issuer role.
  void releaseIssuer(TZeX509* cert);

 private:
  friend class TZeXCrlLockScope;
  void numberEntries();
  // Latest state of a serial over the own entries, then the delta's.
  void foldSerial(const ASN1_INTEGER* serial, int& state, X509_REVOKED*& entry);
  void dropNumbers();
  bool fileStat(const char* name, int64_t& size, int64_t& time);
  bool writeExtension(int nid, void* value, bool critical);

  ze::X509CrlPtr crl_;
  TCASN1Integer crlNum_;
  TCASN1Integer baseCrlNum_;
  bool crlNumRead_ = false;
  bool baseNumRead_ = false;
  TCString fileName_;
  int64_t fileSize_ = 0;
  int64_t fileTime_ = 0;
  bool modified_ = false;
  std::unique_ptr<TCCriticalSection> cs_;
  // The delta CRL stays its owner's (assignDeltaCrl).
  TZeXCrl* deltaRef_ = nullptr;
  TCString httpDCDP_;
  TCString ldapDCDP_;
  TCString tCapt_;
  TCString crlCapt_;
  // Set by the cache image under its own mutex, read by writers of the CRL.
  std::atomic<TZeXCRLCacheBLOB*> blob_{nullptr};
  std::atomic<bool> issuing_{false};
  int seqBase_ = 0;
  // Reasons of the own entries in list order; rebuilt when the list changed
  // behind our back (through revoked() or get()).
  std::vector<int> reasons_;
};

// Holds a CRL's lock (with its delta when asked) for a scope.
class TZeXCrlLockScope {
 public:
  TZeXCrlLockScope(TZeXCrl& crl, bool withDelta);
  ~TZeXCrlLockScope();
  TZeXCrlLockScope(const TZeXCrlLockScope&) = delete;
  TZeXCrlLockScope& operator=(const TZeXCrlLockScope&) = delete;

 private:
  TZeXCrl& crl_;
  TZeXCrl* deltaRef_;
};

// Database identifiers of CRLs: a delta's is the first half of its base's.
TCString getDeltaDBIDStr(const TCString& id);
bool isDeltaCrlDBIDStr(const char* id);
