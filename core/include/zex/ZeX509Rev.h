// One entry of a certificate revocation list and the small records with which
// the rest of the system asks whether a serial is revoked, why and since when.
//
// OpenSSL keeps an entry's reason and position opaque, so the entry object
// keeps its own copy of both beside the X509_REVOKED it holds. Times are
// 64-bit throughout; only stored formats narrow them, at their boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/ossl_ptr.h"
#include "zex/CAsn1Base.h"
#include "zex/asn1int.h"
#include "zex/asn1time.h"

class TZeX509;
class x509v3ext;
class TX509v3ExtList;

// Revocation reason codes (CRLReason values and the two of our own).
inline constexpr int ZEX_REV_UNREADABLE = -2;
inline constexpr int ZEX_REV_NOT_REVOKED = -1;
inline constexpr int ZEX_REV_UNSPECIFIED = 0;
inline constexpr int ZEX_REV_KEY_COMPROMISE = 1;
inline constexpr int ZEX_REV_CA_COMPROMISE = 2;
inline constexpr int ZEX_REV_AFFILIATION_CHANGED = 3;
inline constexpr int ZEX_REV_SUPERSEDED = 4;
inline constexpr int ZEX_REV_CESSATION = 5;
inline constexpr int ZEX_REV_HOLD = 6;
inline constexpr int ZEX_REV_REMOVE_FROM_CRL = 8;
inline constexpr int ZEX_REV_PRIVILEGE_WITHDRAWN = 9;

// Translated text of a reason code; codes without a text of their own give
// the text of a non-standard code.
const char* getRevokedReason(int code);

// 64-bit key of a serial number: up to 8 content bytes their value (negated
// for a negative INTEGER), longer ones a GOST 28147 MAC of all their bytes.
uint64_t mapSerialNmber(const ASN1_INTEGER* serial);
// Whether an entry with newReason may follow a published currentReason.
bool isCompartibleCrlReasons(int newReason, int currentReason);
// Whether a later entry of a serial (reason next; an entry without a reason
// code counts as unspecified) sets the state its earlier entries left (held:
// -1 before the first). A final revocation, any reason but a hold or a release
// from one, stands: a hold or release after it changes nothing, while another
// final reason takes its place. Every look-up of a serial folds its entries so.
bool crlEntryTakesOver(int held, int next);

// ---- facts of an OpenSSL entry ----------------------------------------------------
time_t getRevokationDate(const X509_REVOKED* e, bool local = false);
time_t getInvalidityDate(const X509_REVOKED* e, bool local = false);
// CRLReason value, -1 without the extension.
int getRevRevokeReason(const X509_REVOKED* e);
// Subject key identifier bytes as a zero-terminated text into out (size bytes
// of room); false and an empty out when absent or when it does not fit.
bool getRevokedSKID(const X509_REVOKED* e, char* out, size_t size);
// 64-bit identifier of the entry (serial, date and reason under a MAC); 0
// without an entry. reason: the entry's reason when already known.
uint64_t getRevRecID(const X509_REVOKED* e);
uint64_t getRevRecID(const X509_REVOKED* e, int reason);

// ---- the entry object ---------------------------------------------------------------
class TZeX509Rev : public TCASN1Base {
 public:
  TZeX509Rev();
  explicit TZeX509Rev(const X509_REVOKED* e);
  TZeX509Rev(const TCASN1Integer& serial, const TCASN1Time& date);
  // An entry for the certificate: date 0 is now, invalidity 0 the revocation
  // date; flag is passed to the time constructor with both times.
  TZeX509Rev(TZeX509* cert, unsigned reason, long date, long invalidity, bool flag);
  TZeX509Rev(const TZeX509Rev& other);
  TZeX509Rev& operator=(const TZeX509Rev& other);
  ~TZeX509Rev() override;

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;

  // Holds a duplicate (dup) or takes e over.
  void set(X509_REVOKED* e, bool dup);
  // The held entry, or a duplicate the caller frees.
  X509_REVOKED* get(bool dup = false) const;
  bool empty() const { return rev_ == nullptr; }

  // Reason and position kept beside the entry.
  int cachedReason() const { return reason_; }
  int sequence() const { return sequence_; }
  void setSequence(int n) { sequence_ = n; }

  bool setSerial(const TCASN1Integer& serial);
  const ASN1_INTEGER* getSerialNum() const;
  // Refers to the entry's own serial number.
  TCASN1Integer& getSerial();
  TCString getSerialStr() const;

  void setDate(long t, bool flag);
  void setDate(const TCASN1Time& t);
  TCASN1Time getDate() const;
  bool setInvalidityDate(const TCASN1Time& t);
  bool getInvalidityDate(TCASN1Time& out) const;

  int getReason() const;
  bool setReason(int reason);
  bool setSubjectKeyID(const ASN1_OCTET_STRING* id);
  // With out: the bytes copied into it and out returned; without: a new
  // string the caller frees. Null when absent.
  ASN1_OCTET_STRING* getSubjectKeyID(ASN1_OCTET_STRING* out = nullptr) const;
  TCString getSubjectKeyIDStr() const;
  void removeSKID_ext();
  bool isCA() const;
  bool addExtension(const X509_EXTENSION* ext);
  // A copy of the wrapped extension; nothing for an empty wrapper or no entry.
  bool addExtension(const x509v3ext* ext);
  // Every extension of the list, in its order; the list's count.
  int addExtensions(const TX509v3ExtList& list);

  const TCString& commonName() const { return commonName_; }
  void setCommonName(const TCString& name) { commonName_ = name; }

  uint64_t id();
  bool getRevokeID(uint64_t& out);
  TCString getRevokeIDStr();
  // The identifier text into out (size bytes of room); false when it does not fit.
  bool getRevokeIDStr(char* out, size_t size);

  TCString& getDescription(TCString& out) const;
  TCString shortDescr() const;
  TCString& getView(TCString& html, bool print = false, const char* title = nullptr);

 private:
  void refreshReason();
  ze::X509RevokedPtr rev_;
  int reason_ = -1;
  int sequence_ = -1;
  TCString commonName_;
  TCASN1Integer serialRef_;
  uint64_t id_ = 0;
};

// ---- revocation state records ---------------------------------------------------------

// One serial's published state, as the registration database and list views
// carry it.
struct TCRevokeInfo {
  char serial[41];
  int32_t reason;
  int64_t revDate;
  int64_t invDate;
  char revokeID[36];

  TCRevokeInfo() { clear(); }
  explicit TCRevokeInfo(const X509_REVOKED* e) { set(e); }
  explicit TCRevokeInfo(const TZeX509Rev& e) { set(e); }
  void clear();
  void set(const X509_REVOKED* e);
  void set(const TZeX509Rev& e) { set(e.get(false)); }
  // As set, without the identifier (list views need none).
  void simpleSet(const X509_REVOKED* e, bool localTime);
};

// Sorted by serial text (byte-wise); each serial once when filled by the CRL.
class TCRevokeVector : public TCSortedVector {
 public:
  explicit TCRevokeVector(int limit = 256);
  TCRevokeInfo* at(int index) { return static_cast<TCRevokeInfo*>(TCSortedVector::at(index)); }
  const TCRevokeInfo* find(const char* serialText) const;
  TCRevokeInfo* findMutable(const char* serialText);
  int getLastReason(const char* serialText) const;
};

// One serial of a revocation map: its key, reason and position in its CRL pair.
struct TZeCRLMapEntry {
  uint64_t key = 0;
  int32_t reason = 0;
  int32_t sequence = -1;

  TZeCRLMapEntry() = default;
  explicit TZeCRLMapEntry(const X509_REVOKED* e) { set(e); }
  void clear() {
    key = 0;
    reason = 0;
    sequence = -1;
  }
  // Without a known position the sequence stays -1.
  void set(const X509_REVOKED* e, int seq = -1);
  void set(const X509_REVOKED* e, int seq, int entryReason);
  void setSerialNumber(const ASN1_INTEGER* serial) { key = mapSerialNmber(serial); }
  const char* getRevokedReason() const { return ::getRevokedReason(reason); }
};

struct TZeX509RevInfo : TZeCRLMapEntry {
  // Local time, as the registration centre shows them; 0 when absent.
  int64_t revDate = 0;
  int64_t invDate = 0;

  TZeX509RevInfo() = default;
  explicit TZeX509RevInfo(const X509_REVOKED* e) { set(e); }
  explicit TZeX509RevInfo(const TZeX509Rev& e) { set(e); }
  void clear() {
    TZeCRLMapEntry::clear();
    revDate = invDate = 0;
  }
  void set(const X509_REVOKED* e, int seq = -1);
  void set(const TZeX509Rev& e) { set(e.get(false), e.sequence()); }
  time_t gm_time() const;
  bool empty() const { return revDate == 0; }
  void toGMT();
  // Whether proposed may follow this (published) state; on refusal the
  // reason goes into message when given.
  bool isCompartibleReasons(const TZeX509RevInfo& proposed, TCString* message,
                            const char* ownerName) const;
};
