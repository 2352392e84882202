// The process-wide CRL cache of the registration database: one entry per CRL
// issuer with its base CRL, its delta CRL, the issuer's certificate and a sorted
// index of the revoked serials. An entry is loaded from the database on the first
// question about its issuer and refreshed when asked again more than 20 seconds
// after its last check. A new CRL replaces the held one only when its signature
// verifies with the issuer's certificate.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "zelrtl2/locks.h"
#include "zelrtl2/tcstring.h"
#include "zex/Asn1OctetString.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeXCrl.h"
#include "zex/capi/ZeXApiDatabase.h"
#include "zex/status.h"
#include "zex/xml_node.h"

class TCXCertsChain;

// Revocation state of one serial, with the number of times it was listed on hold.
struct TZeX509LibRevInfo : TCRevokeInfo {
  uint32_t holdCount = 0;
};

// Status record a revocation answer fills: word 0 is the caller's.
struct TZeXCrlStatusRec {
  uint32_t reserved;
  uint32_t reason;
  uint32_t revDate;
  uint32_t invDate;
  uint32_t holdCount;
};
static_assert(sizeof(TZeXCrlStatusRec) == 20);

class TZeXLibCrlMap {
 public:
  TZeXLibCrlMap();
  ~TZeXLibCrlMap();
  TZeXLibCrlMap(const TZeXLibCrlMap&) = delete;
  TZeXLibCrlMap& operator=(const TZeXLibCrlMap&) = delete;

  // Entries are taken oldest first (the base's, then the delta's): a later
  // entry replaces an earlier one, except that a permanent revocation stays and
  // "remove from CRL" releases only a serial on hold.
  void load(TZeXCrl& crl);
  void merge(TZeXCrl& crl, int fromIndex);
  void update(TZeXCrl& crl);
  const TZeX509LibRevInfo* find(const char* serialText) const;
  // Serial text: upper-case hexadecimal, as a certificate row's SerialNumber.
  // -1 when absent, else the reason (the item copied when asked).
  int lookup(const char* serialText, TZeX509LibRevInfo* copy) const;
  void clear();

  const TCString& issuerKeyHex();
  int count() const;
  int entriesTaken() const { return entries_; }
  int64_t thisUpdate() const { return thisUpdate_; }
  long crlNumber() const { return crlNumber_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  TCASN1OctetString keyID_;
  TCString keyHex_;
  TCCriticalSection cs_;
  int64_t thisUpdate_ = 0;
  int entries_ = 0;
  long crlNumber_ = 0;
};

class TZeXCRLEntry : public TZeXCrl {
 public:
  TZeXCRLEntry();
  ~TZeXCRLEntry() override;

  ZEXSTATUS initialLoad(HZeXDB hDB, const char* issuerKeyHex);
  ZEXSTATUS refresh(HZeXDB hDB, const char* issuerKeyHex);
  ZEXSTATUS refreshCrl(HZeXDB hDB, TZeXCrl& crl, const char* id);
  ZEXSTATUS loadDelta(HZeXDB hDB, const char* deltaId);
  ZEXSTATUS verifyCrl(TZeXCrl& crl);
  void clear();

  TZeXLibCrlMap& map() { return map_; }
  TZeX509& issuer() { return issuer_; }
  int64_t checkTime() const { return checkTime_; }

 private:
  // Reads the stored CRL into a fresh object and checks it; null with *status set.
  std::unique_ptr<TZeXCrl> readChecked(HZeXDB hDB, const char* id, ZEXSTATUS* status);

  TZeXLibCrlMap map_;
  int64_t checkTime_ = 0;
  TZeX509 issuer_;
  std::unique_ptr<TZeXCrl> delta_;
};

class TZeXLibCrlList {
 public:
  TZeXLibCrlList();
  ~TZeXLibCrlList();
  TZeXLibCrlList(const TZeXLibCrlList&) = delete;
  TZeXLibCrlList& operator=(const TZeXLibCrlList&) = delete;

  ZEXSTATUS ensureEntry(HZeXDB hDB, const char* issuerKeyHex);
  // 0 not revoked; 0xC080002C revoked or on hold, with words 1 to 4 of out filled.
  ZEXSTATUS checkRecordStatus(HZeXDB hDB, const TZeXObjectRec* rec, TZeXCrlStatusRec* out);
  ZEXSTATUS checkCertStatus(HZeXDB hDB, const char* certId, TZeXCrlStatusRec* out);
  // Adds CA certificates of the cached issuers; the chain's count.
  int buildCAsChain(TCXCertsChain* chain, const TCFlags<unsigned>& flags, TZeX509* certificate);

  TZeXCRLEntry* findEntry(const char* issuerKeyHex);
  TZeXCRLEntry* entryAt(int i);
  int count() const;
  // Drops every entry (tests).
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide cache.
TZeXLibCrlList& zexCrlCache();

// The clock of the cache in Unix seconds; tests move it.
using ZeXCrlClock = int64_t (*)();
ZeXCrlClock zexSetCrlCacheClock(ZeXCrlClock clock);
