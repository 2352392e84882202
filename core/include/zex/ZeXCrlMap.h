// What makes repeated questions and serving of one CRL cheap: the revocation
// map (one record per serial, sorted by its 64-bit key, built from a base CRL
// and its delta and kept up to date), the cache image (the CRL's DER kept
// under a mutex, with a stream form for storage) and a DER holder filled from
// the image.
//
// Lock order: the map's section before the CRL's; the image's mutex (waited
// for at most its time-out) before a CRL's section, never after one.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <vector>

#include "zelrtl2/locks.h"
#include "zelrtl2/streams.h"
#include "zelrtl2/tcstring.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Rev.h"
#include "zex/asn1time.h"

class TZeXCrl;

inline constexpr uint32_t ZEX_E_CRL_CACHE_TIMEOUT = 0xC090001A;

class TZeXCrlMap {
 public:
  TZeXCrlMap();
  ~TZeXCrlMap();
  TZeXCrlMap(const TZeXCrlMap&) = delete;
  TZeXCrlMap& operator=(const TZeXCrlMap&) = delete;

  void lock() { cs_.enter(); }
  void unlock() { cs_.leave(); }
  void clean();
  void assign(TZeXCrl& crl);
  ZEXSTATUS update(TZeXCrl& crl);
  void updateDowm(TZeXCrl& crl, int from);

  // Records stay where they are until the map changes.
  const TZeCRLMapEntry* bySerial(uint64_t key);
  // A serial whose key is a MAC is confirmed against the CRL's own entry.
  const TZeCRLMapEntry* bySerial(const ASN1_INTEGER* serial);
  const TZeCRLMapEntry* bySerial(const TCASN1Integer& serial) { return bySerial(serial.value()); }

  int getLastReason(uint64_t key, TZeX509RevInfo* info = nullptr);
  int getLastReason(const ASN1_INTEGER* serial, TZeX509RevInfo* info = nullptr);
  int getLastReason(const TCASN1Integer& serial, TZeX509RevInfo* info = nullptr) {
    return getLastReason(serial.value(), info);
  }
  // Hexadecimal serial text; -2 when it is not a number.
  int getLastReason(const TCString& serialText, TZeX509RevInfo* info = nullptr);
  time_t revoke_time(const TZeCRLMapEntry* entry);

  int count() const { return static_cast<int>(entries_.size()); }
  const TZeCRLMapEntry* at(int i) const {
    return i >= 0 && i < count() ? &entries_[static_cast<size_t>(i)] : nullptr;
  }
  int lastNumRevoked() const { return lastNumRevoked_; }
  long crlNumber() const { return crlNumber_; }
  time_t lastUpdate() const { return lastUpdate_; }
  time_t nextUpdate() const { return nextUpdate_; }
  TZeXCrl* crl() const { return crlRef_; }
  void setPackStatus(bool on) { pack_ = on; }
  bool packStatus() const { return pack_; }

  static int compare4sort(const TZeCRLMapEntry& a, const TZeCRLMapEntry& b);
  static int compare(const TZeCRLMapEntry& a, const TZeCRLMapEntry& b);

 private:
  int findIndex(uint64_t key) const;
  TCCriticalSection cs_;
  // Sorted by key; one record a key. Kept in one block for fast searches.
  std::vector<TZeCRLMapEntry> entries_;
  int lastNumRevoked_ = 0;
  long crlNumber_ = 0;
  TZeXCrl* crlRef_ = nullptr;
  time_t lastUpdate_ = 0;
  time_t nextUpdate_ = 0;
  bool pack_ = false;
};

class TZeXCRLCacheBLOB : public TCDynBuff {
 public:
  TZeXCRLCacheBLOB();
  ~TZeXCRLCacheBLOB() override;
  TZeXCRLCacheBLOB(const TZeXCRLCacheBLOB&) = delete;
  TZeXCRLCacheBLOB& operator=(const TZeXCRLCacheBLOB&) = delete;

  // 0 when the mutex was obtained in time, else the time-out status (logged).
  ZEXSTATUS lock();
  void unlock();
  void setLockTimeout(uint32_t ms) { timeoutMs_ = ms; }

  // Encodes the CRL into the image unless it holds that number already; a CRL
  // older (by number or by its last update) than the one held is refused.
  ZEXSTATUS cacheCRL(TZeXCrl* crl);
  // True when the image holds this CRL: its issuer's key identifier and its number.
  bool isActual(TZeXCrl* crl);
  bool isTheSame(const TCString& id);
  TCString id();
  long crlNumber() const { return crlNumber_.load(); }
  time_t lastUpdate() const { return lastUpdate_.load(); }

  // The DER alone into a file (callers hold the lock).
  ZEXSTATUS save(const char* fileName);
  // Stream form: kind (16 bits), DER length (32), DER, CRL number (32), little-endian.
  ZEXSTATUS saveToStream(TCMemoryIOStream& stream);
  // Reads the stream form back; the DER must be one CRL of the number given.
  ZEXSTATUS loadFromStream(TCMemoryIOStream& stream);

 private:
  void emptyImage();
  TCAMutex mutex_;
  uint32_t timeoutMs_ = 10000;
  TCString id_;
  std::atomic<long> crlNumber_{0};
  std::atomic<time_t> lastUpdate_{0};
};

class TZeXCRLAsn1DER : public TZeAsn1DER {
 public:
  TZeXCRLAsn1DER() = default;
  explicit TZeXCRLAsn1DER(TZeXCrl* crl) { assign_crl(crl); }
  void assign_crl(TZeXCrl* crl);
  TCString description(bool capital = false) const;
  bool isDelta() const { return delta_; }
  long crlNumber() const { return crlNumber_; }
  const TCASN1Time& lastUpdate() const { return lastUpdate_; }

 private:
  bool delta_ = false;
  long crlNumber_ = 0;
  TCASN1Time lastUpdate_;
  TCString description_;
};
