// CRL cache of the registration database: per issuer the base CRL, its delta,
// the issuer's certificate and a sorted index of revoked serials.
#include "zex/ZeXCrlCache.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "zex/ZeX509List.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeXDBCtx.h"
#include "zex/asn1int.h"
#include "zex/error_texts.h"
#include "zex/zlog.h"

namespace {

// Revocation reason codes as certificates use them: 6 puts a certificate on hold, 8 takes it off
// the list again. The first feeds the hold counter, the second makes answer() report a listed
// serial as not revoked.
constexpr int kReasonHold = 6;
constexpr int kReasonRemove = 8;
// An entry checked less than this many seconds ago is answered from memory, without reading the
// database.
constexpr int64_t kRefreshSeconds = 20;
constexpr uint32_t kFlagIssuerOneUp = 0x8;

int64_t systemClock() { return static_cast<int64_t>(std::time(nullptr)); }
// Time checks on CRLs go through this pointer by way of now(), so replacing it moves expiry and
// the refresh interval together.
ZeXCrlClock gClock = systemClock;
int64_t now() { return gClock(); }

// The serial's text as a certificate row gives it (TZeX509Base::getSerialStr).
void serialKey(char (&out)[41], const X509_REVOKED* e) {
  const TCString hex = TCASN1Integer(X509_REVOKED_get0_serialNumber(e)).toHex();
  // The buffer holds 40 characters and the zero, which is room for a 20-byte serial in hex; longer
  // text is cut to fit.
  const size_t n = std::min<size_t>(hex.length(), sizeof(out) - 1);
  std::memcpy(out, hex.c_str(), n);
  out[n] = '\0';
}

// A row field may fill its whole width with no closing zero, so the length is bounded by the
// width.
TCString textOf(const char* field, size_t width) { return TCString(field, strnlen(field, width)); }

TCString statusText(ZEXSTATUS st) { return ZeXGetErrorText(st); }

// 0 while the CRL is in force; past its next update 0xC080004D, logged.
ZEXSTATUS currentness(TZeXCrl& crl) {
  if (crl.isActual(static_cast<time_t>(now()), false)) return ZEX_OK;
  const TCString delta = crl.isDelta() ? TCString(zexTrFmt("дельта-")) : TCString();
  return zexLog(ZEX_E_CRL_OUTDATED, "Проверка %sСОС \"%s\" издателя ID:%s. %s", delta.c_str(), crl.crlCapt().c_str(),
                crl.getKeyIDStr().c_str(), statusText(ZEX_E_CRL_OUTDATED).c_str());
}

}  // namespace

// Null puts the system clock back. The former clock is returned so that the caller can restore it.
ZeXCrlClock zexSetCrlCacheClock(ZeXCrlClock clock) {
  ZeXCrlClock old = gClock;
  gClock = clock != nullptr ? clock : systemClock;
  return old;
}

// ---- revocation map ------------------------------------------------------------------

struct TZeXLibCrlMap::Impl {
  std::vector<TZeX509LibRevInfo> items;  // sorted by serial text, byte-wise

  // The first item not less than the serial: the match if there is one, else the place where
  // inserting keeps the order. The comparison is case-sensitive, so a serial must come in the same
  // letter case as the stored keys.
  std::vector<TZeX509LibRevInfo>::iterator lower(const char* serial) {
    return std::lower_bound(items.begin(), items.end(), serial, [](const TZeX509LibRevInfo& a, const char* s) {
      return std::strcmp(a.serial, s) < 0;
    });
  }
  // The result points into the vector, so an insertion or a clear makes it stale.
  TZeX509LibRevInfo* find(const char* serial) {
    auto it = lower(serial);
    return it != items.end() && std::strcmp(it->serial, serial) == 0 ? &*it : nullptr;
  }

  // One entry, taken after every earlier one.
  void take(const X509_REVOKED* e, int reason) {
    // An entry without a reason code is revoked all the same (unspecified).
    if (reason < 0) reason = ZEX_REV_UNSPECIFIED;
    TZeX509LibRevInfo fresh;
    static_cast<TCRevokeInfo&>(fresh).set(e);
    // Set after the copy from the CRL entry, so the reason passed in is the one that stays.
    fresh.reason = reason;
    serialKey(fresh.serial, e);
    auto it = lower(fresh.serial);
    if (it == items.end() || std::strcmp(it->serial, fresh.serial) != 0) {
      // The counter tells how many times the serial was put on hold, starting with this entry.
      fresh.holdCount = reason == kReasonHold ? 1 : 0;
      items.insert(it, fresh);
      return;
    }
    TZeX509LibRevInfo& held = *it;
    // A hold or a release after a final revocation changes nothing.
    if (!crlEntryTakesOver(held.reason, reason)) return;
    // Worked out before the assignment below overwrites the whole record. If a hold, a release and
    // a second hold are each taken over, the count goes 1, 1, 2; a later final revocation keeps
    // the 2.
    const uint32_t holds = held.holdCount + (reason == kReasonHold ? 1 : 0);
    held = fresh;
    held.holdCount = holds;
  }
};

TZeXLibCrlMap::TZeXLibCrlMap() : impl_(std::make_unique<Impl>()) { impl_->items.reserve(1024); }
TZeXLibCrlMap::~TZeXLibCrlMap() = default;

// The text is made from the key identifier on first use and kept. Without an identifier it stays
// empty, and load() drops the old text when the identifier changes.
const TCString& TZeXLibCrlMap::issuerKeyHex() {
  if (keyHex_.isEmpty() && !keyID_.empty()) keyHex_ = keyID_.toHex(false);
  return keyHex_;
}

int TZeXLibCrlMap::count() const { return static_cast<int>(impl_->items.size()); }

// The issuer's identifier and its text are left alone, so an emptied map still names its issuer.
void TZeXLibCrlMap::clear() {
  TCLock guard(cs_);
  impl_->items.clear();
  thisUpdate_ = 0;
  entries_ = 0;
  crlNumber_ = 0;
}

// Rebuilds the map by walking the CRL's positions in order. The order matters because take() lets
// a later entry for a serial replace an earlier one.
void TZeXLibCrlMap::load(TZeXCrl& crl) {
  clear();
  keyID_ = crl.getKeyID();
  keyHex_.clear();
  issuerKeyHex();
  TCLock guard(cs_);
  // Held over the whole walk, since the entries are read through pointers the CRL gives out. Here
  // and in merge() the map's lock is taken first, then the CRL's.
  TZeXCrlLockScope crlLock(crl, true);
  const int total = crl.totalRev();
  for (int i = 0; i < total; ++i) {
    if (const X509_REVOKED* e = crl.at(i)) impl_->take(e, crl.reasonAt(i));
  }
  // Counts positions in the CRL, not serials: one listed twice adds two here but one to count().
  entries_ = total;
  thisUpdate_ = static_cast<int64_t>(crl.lastUpdate_t(false));
  crlNumber_ = crl.crlNumber();
}

// Adds to what the map holds, beginning at the first position not yet taken: after 10 entries,
// fromIndex is 10. Starting lower would take entries again and could count a hold twice. A
// negative index starts at 0.
void TZeXLibCrlMap::merge(TZeXCrl& crl, int fromIndex) {
  TCLock guard(cs_);
  TZeXCrlLockScope crlLock(crl, true);
  const int total = crl.totalRev();
  for (int i = std::max(fromIndex, 0); i < total; ++i) {
    if (const X509_REVOKED* e = crl.at(i)) impl_->take(e, crl.reasonAt(i));
  }
  entries_ = total;
  thisUpdate_ = static_cast<int64_t>(crl.lastUpdate_t(false));
  crlNumber_ = crl.absCrlNumber();
}

void TZeXLibCrlMap::update(TZeXCrl& crl) {
  // Entry positions across a base and its delta shift whenever either is
  // replaced (a new delta restates the old one's entries), so the map is
  // rebuilt rather than extended past the entries taken before.
  load(crl);
}

// The pointer is good until the next load, merge or clear of the map; lookup() can hand out a copy
// instead.
const TZeX509LibRevInfo* TZeXLibCrlMap::find(const char* serialText) const {
  if (serialText == nullptr) return nullptr;
  return impl_->find(serialText);
}

// Returns -1 for a serial that is absent or null and leaves the copy untouched. Any other value is
// the reason of a listed entry, 0 and the release code included, so callers must test for a
// negative result.
int TZeXLibCrlMap::lookup(const char* serialText, TZeX509LibRevInfo* copy) const {
  const TZeX509LibRevInfo* item = find(serialText);
  if (item == nullptr) return -1;
  if (copy != nullptr) *copy = *item;
  return item->reason;
}

// ---- cache entry -------------------------------------------------------------------

TZeXCRLEntry::TZeXCRLEntry() : TZeXCrl(ZEX_KIND_CRL) {}

TZeXCRLEntry::~TZeXCRLEntry() {
  assignDeltaCrl(nullptr);
  clear();
}

void TZeXCRLEntry::clear() {
  map_.clear();
  // The base CRL holds a plain pointer to the delta, so it is detached before the delta is freed.
  assignDeltaCrl(nullptr);
  delta_.reset();
  clean();
  issuer_.cleanCache();
  // Zero means never checked, so the next refresh goes to the database.
  checkTime_ = 0;
}

// Needs issuer_ loaded beforehand, as the signature is checked against it. Expiry is looked at
// only after the signature holds, so a bad signature is reported as such even on an outdated list.
ZEXSTATUS TZeXCRLEntry::verifyCrl(TZeXCrl& crl) {
  ZEXSTATUS st = crl.x509verify(&issuer_);
  // A CRL past its next update no longer tells the present state.
  if (st == ZEX_OK && !crl.isActual(static_cast<time_t>(now()))) st = ZEX_E_CRL_OUTDATED;
  if (st != ZEX_OK) {
    const TCString delta = crl.isDelta() ? TCString(zexTrFmt("дельта-")) : TCString();
    zexLog(st, "Проверка %sСОС \"%s\" издателя ID:%s. %s", delta.c_str(), crl.crlCapt().c_str(),
           crl.getKeyIDStr().c_str(), statusText(st).c_str());
  }
  return st;
}

// Gives a CRL together with ZEX_OK, or null with the reason in *status, so callers may test
// either.
std::unique_ptr<TZeXCrl> TZeXCRLEntry::readChecked(HZeXDB hDB, const char* id, ZEXSTATUS* status) {
  auto crl = std::make_unique<TZeXCrl>(ZEX_KIND_CRL);
  *status = loadObjectFromBase(hDB, *crl, id);
  if (*status == ZEX_OK) *status = verifyCrl(*crl);
  if (*status != ZEX_OK) crl.reset();
  return crl;
}

// Fills an entry in a fixed order: base CRL, issuer's certificate, check of the base, delta, and
// last the map. A success may also be ZEX_I_CERT_REMOVED, when a delta was attached, so callers
// test with zexIsError() and not against ZEX_OK.
ZEXSTATUS TZeXCRLEntry::initialLoad(HZeXDB hDB, const char* id) {
  checkTime_ = 0;
  ZEXSTATUS st = loadObjectFromBase(hDB, *this, id);
  if (st != ZEX_OK) {
    zexLog(st, "Загрузка СОС из БД ЦР, ID:%s. %s", id, statusText(st).c_str());
    return st;
  }
  // The certificate is stored under the same id as the CRL and must be in place before either list
  // is verified.
  st = loadObjectFromBase(hDB, issuer_, id);
  if (st != ZEX_OK) {
    zexLog(st, "Загрузка сертификата издателя %s из БД ЦР, ID:%s. %s", crlCapt().c_str(), id,
           statusText(st).c_str());
    return st;
  }
  st = verifyCrl(*this);
  if (st == ZEX_OK) st = loadDelta(hDB, getDeltaDBIDStr(TCString(id)).c_str());
  if (zexIsError(st)) return st;
  checkTime_ = now();
  // Comes after the delta is attached, so that its entries are taken into the map too.
  map_.update(*this);
  return st;
}

// Having no delta in the database is normal and gives ZEX_OK. ZEX_I_CERT_REMOVED tells the caller
// that a delta was attached and the map must be rebuilt.
ZEXSTATUS TZeXCRLEntry::loadDelta(HZeXDB hDB, const char* deltaId) {
  auto ctx = dbCtxFromHandle(hDB);
  if (ctx == nullptr) return ZEX_E_BAD_HANDLE;
  TZeXObjectRec row;
  if (ctx->getObjectRecord(ZEX_KIND_CRL, deltaId, &row, nullptr) != ZEX_OK) return ZEX_OK;
  // For a CRL the row's Status holds its number, so a delta no newer than the held one is passed
  // over without being read.
  if (delta_ != nullptr && delta_->crlNumber() >= row.Status) return ZEX_OK;
  ZEXSTATUS st = ZEX_OK;
  auto crl = std::make_unique<TZeXCrl>(ZEX_KIND_CRL);
  st = loadObjectFromBase(hDB, *crl, deltaId);
  if (st != ZEX_OK) {
    zexLog(ZEX_E_NO_CRL, "Загрузка дельта-СОС из БД ЦР, ID:%s. %s!", deltaId, statusText(st).c_str());
    return st;
  }
  if ((st = verifyCrl(*crl)) != ZEX_OK) return st;
  // Only a delta of this base (a newer number) is taken.
  if (!crl->isDelta() || crl->crlNumber() <= crlNumber()) return ZEX_OK;
  // The base lets go of the old delta before the move below frees it.
  assignDeltaCrl(nullptr);
  delta_ = std::move(crl);
  assignDeltaCrl(delta_.get());
  return ZEX_I_CERT_REMOVED;
}

// Works for the base and the delta alike. ZEX_OK means the held list stays and is in force,
// ZEX_I_CERT_REMOVED that it was replaced; an outdated, missing or unverifiable list gives an
// error.
ZEXSTATUS TZeXCRLEntry::refreshCrl(HZeXDB hDB, TZeXCrl& crl, const char* id) {
  auto ctx = dbCtxFromHandle(hDB);
  if (ctx == nullptr) return ZEX_E_BAD_HANDLE;
  TZeXObjectRec row;
  if (ctx->getObjectRecord(ZEX_KIND_CRL, id, &row, nullptr) != ZEX_OK) {
    // Makes the next refresh ask the database again instead of answering from memory.
    checkTime_ = 0;
    return ZEX_E_NO_CRL;
  }
  // An equal number in the row spares reading and verifying the list; what is left to check is its
  // expiry.
  if (row.Status == crl.crlNumber()) return currentness(crl);
  // The held CRL is replaced only by one that verifies.
  ZEXSTATUS st = ZEX_OK;
  std::unique_ptr<TZeXCrl> fresh = readChecked(hDB, id, &st);
  if (fresh == nullptr) return st;
  // Never step back to an older list; one of the same number replaces only an outdated one.
  if (fresh->crlNumber() < crl.crlNumber()) return currentness(crl);
  if (fresh->crlNumber() == crl.crlNumber() && currentness(crl) == ZEX_OK) return ZEX_OK;
  // The link to the delta is read before set() and put back after it, so a replaced base keeps its
  // delta.
  TZeXCrl* delta = crl.getDelta();
  crl.set(fresh->take_ref());
  if (delta != nullptr) crl.assignDeltaCrl(delta);
  return ZEX_I_CERT_REMOVED;
}

// With a check at second 1000, a call at 1019 is answered from memory and one at 1020 goes to the
// database. The base is refreshed before the delta, because a new delta is accepted by comparing
// its number with the base's.
ZEXSTATUS TZeXCRLEntry::refresh(HZeXDB hDB, const char* id) {
  // Between refreshes the held lists still have to be in force: a list past
  // its next update answers as outdated, as it would when read afresh.
  if (checkTime_ != 0 && now() - checkTime_ < kRefreshSeconds)
    return isActual(static_cast<time_t>(now()), true) ? ZEX_OK : ZEX_E_CRL_OUTDATED;
  ZEXSTATUS st = refreshCrl(hDB, *this, id);
  if (zexIsError(st)) return st;
  bool changed = st == ZEX_I_CERT_REMOVED;
  const TCString deltaId = getDeltaDBIDStr(TCString(id));
  st = delta_ != nullptr ? refreshCrl(hDB, *delta_, deltaId.c_str()) : loadDelta(hDB, deltaId.c_str());
  if (zexIsError(st)) {
    // A delta that vanished from the database leaves the base alone in force.
    if (delta_ == nullptr || st != ZEX_E_NO_CRL) return st;
    assignDeltaCrl(nullptr);
    delta_.reset();
    st = ZEX_I_CERT_REMOVED;
  }
  changed = changed || st == ZEX_I_CERT_REMOVED;
  if (delta_ != nullptr) assignDeltaCrl(delta_.get());
  checkTime_ = now();
  // Rebuilding walks both lists in full, so it is done only when one of them changed.
  if (changed) map_.update(*this);
  return ZEX_OK;
}

// ---- cache -------------------------------------------------------------------------

struct TZeXLibCrlList::Impl {
  // Held by pointer, so an entry's address stays the same while the vector grows; clear() ends it.
  std::vector<std::unique_ptr<TZeXCRLEntry>> entries;
};

TZeXLibCrlList::TZeXLibCrlList() : impl_(std::make_unique<Impl>()) { impl_->entries.reserve(4); }
TZeXLibCrlList::~TZeXLibCrlList() = default;

int TZeXLibCrlList::count() const { return static_cast<int>(impl_->entries.size()); }
void TZeXLibCrlList::clear() { impl_->entries.clear(); }

// Letter case is ignored here, unlike in the search for serials.
TZeXCRLEntry* TZeXLibCrlList::findEntry(const char* issuerKeyHex) {
  if (issuerKeyHex == nullptr) return nullptr;
  for (auto& e : impl_->entries)
    if (e->map().issuerKeyHex().equalsIC(issuerKeyHex)) return e.get();
  return nullptr;
}

// Brings the issuer's entry up to date, or builds it on first demand. A new entry joins the list
// only once it has loaded and its key matches, so a failed load leaves nothing behind and is tried
// afresh on the next call.
ZEXSTATUS TZeXLibCrlList::ensureEntry(HZeXDB hDB, const char* issuerKeyHex) {
  if (dbCtxFromHandle(hDB).get() == nullptr) return ZEX_E_BAD_HANDLE;
  if (TZeXCRLEntry* e = findEntry(issuerKeyHex)) return e->refresh(hDB, issuerKeyHex);
  auto fresh = std::make_unique<TZeXCRLEntry>();
  const ZEXSTATUS st = fresh->initialLoad(hDB, issuerKeyHex);
  if (zexIsError(st)) return st;
  // An entry is found again by its CRL's key identifier: one that names
  // another issuer than the id it was stored under is not kept.
  if (!fresh->map().issuerKeyHex().equalsIC(issuerKeyHex)) return ZEX_E_UNKNOWN_CERTIFIER;
  impl_->entries.push_back(std::move(fresh));
  return st;
}

namespace {

// ZEX_OK means not revoked, ZEX_E_CERT_STATUS revoked or on hold; other errors mean the state
// could not be found out. The output record is written only in the revoked case.
ZEXSTATUS answer(TZeXLibCrlList& list, HZeXDB hDB, const char* issuerKey, const char* serial,
                 TZeXCrlStatusRec* out) {
  if (issuerKey == nullptr || *issuerKey == '\0') return ZEX_E_UNKNOWN_CERTIFIER;
  if (ZEXSTATUS st = list.ensureEntry(hDB, issuerKey); zexIsError(st)) return st;
  TZeXCRLEntry* e = list.findEntry(issuerKey);
  if (e == nullptr) return ZEX_E_UNKNOWN_CERTIFIER;
  TZeX509LibRevInfo info;
  // The map compares serials byte by byte, so the text is brought to upper case first.
  const int reason = e->map().lookup(TCString(serial).upper().c_str(), &info);
  if (reason < 0 || reason == kReasonRemove) return ZEX_OK;
  if (out != nullptr) {
    out->reason = static_cast<uint32_t>(info.reason);
    out->revDate = static_cast<uint32_t>(info.revDate);
    out->invDate = static_cast<uint32_t>(info.invDate);
    out->holdCount = info.holdCount;
  }
  return ZEX_E_CERT_STATUS;
}

}  // namespace

// Takes the issuer from the record as it stands; the one-up flag is followed only in
// checkCertStatus().
ZEXSTATUS TZeXLibCrlList::checkRecordStatus(HZeXDB hDB, const TZeXObjectRec* rec, TZeXCrlStatusRec* out) {
  if (rec == nullptr) return ZEX_E_MISSING_PARAM;
  const TCString issuer = textOf(rec->IssuerKeyID, sizeof(rec->IssuerKeyID));
  const TCString serial = textOf(rec->SerialNumber, sizeof(rec->SerialNumber));
  return answer(*this, hDB, issuer.c_str(), serial.c_str(), out);
}

// Finds the issuer and serial through the certificate's row. A missing row leaves the issuer
// empty, which ends as an unknown certifier.
ZEXSTATUS TZeXLibCrlList::checkCertStatus(HZeXDB hDB, const char* certId, TZeXCrlStatusRec* out) {
  auto ctx = dbCtxFromHandle(hDB);
  if (ctx == nullptr) return ZEX_E_BAD_HANDLE;
  if (certId == nullptr) return ZEX_E_MISSING_PARAM;
  TZeXObjectRec row;
  TCString issuer;
  TCString serial;
  if (ctx->getObjectRecord(ZEX_KIND_X509, certId, &row, nullptr) == ZEX_OK) {
    serial = textOf(row.SerialNumber, sizeof(row.SerialNumber));
    issuer = textOf(row.IssuerKeyID, sizeof(row.IssuerKeyID));
    if (row.Flags & kFlagIssuerOneUp) {
      // The CRLs of such a certificate are those of its issuer's issuer.
      TZeXObjectRec up;
      // Only the issuer moves one level up; the serial looked for is still the certificate's own.
      // If the issuer's row is missing, the issuer is cleared so that the wrong CRL is not asked.
      if (ctx->getObjectRecord(ZEX_KIND_X509, issuer.c_str(), &up, nullptr) == ZEX_OK)
        issuer = textOf(up.IssuerKeyID, sizeof(up.IssuerKeyID));
      else
        issuer.clear();
    }
  }
  if (issuer.isEmpty()) {
    zexLog(ZEX_E_UNKNOWN_CERTIFIER, "Ошибка определения идентификатора ключей издателя сертификата с ID:%s",
           certId);
    return ZEX_E_UNKNOWN_CERTIFIER;
  }
  return answer(*this, hDB, issuer.c_str(), serial.c_str(), out);
}

namespace {

// Callback for addChain(): finds an issuer among the cached certificates by its subject key
// identifier. The list to search arrives as userData.
ZEXSTATUS cachedIssuer(TZeX509* cert, void* userData, const ASN1_OCTET_STRING* keyId, TZeX509* /*subject*/) {
  auto* list = static_cast<TZeXLibCrlList*>(userData);
  if (cert == nullptr || keyId == nullptr) return ZEX_E_ISSUER_NOT_FOUND;
  for (int i = 0;; ++i) {
    TZeXCRLEntry* e = list->entryAt(i);
    if (e == nullptr) break;
    const ASN1_STRING* ski = e->issuer().getSubjectKeyID();
    if (ski != nullptr && ASN1_STRING_cmp(ski, keyId) == 0) {
      *cert = e->issuer();
      return ZEX_OK;
    }
  }
  return ZEX_E_ISSUER_NOT_FOUND;
}

}  // namespace

// Null for an index out of range, which is what ends the loop in cachedIssuer().
TZeXCRLEntry* TZeXLibCrlList::entryAt(int i) {
  return i >= 0 && i < count() ? impl_->entries[static_cast<size_t>(i)].get() : nullptr;
}

// Adds the certificate's own chain (0x1) and cached issuers: all valid ones (0x8), self-issued
// ones (0x4), or those whose serial number attribute matches the issuer's (0x2). The result is the
// chain's total length, including what it held before.
int TZeXLibCrlList::buildCAsChain(TCXCertsChain* chain, const TCFlags<unsigned>& flags, TZeX509* certificate) {
  if (chain == nullptr) return 0;
  TCString prefix;
  if (certificate != nullptr) {
    if (flags.checkAny(0x1)) chain->addChain(certificate, cachedIssuer, this);
    if (flags.value() == 0) return chain->count();
    if (TZeX509Name* issuerName = certificate->getIssuer()) {
      prefix = issuerName->getEntryByNid(NID_serialNumber).upper();
      const size_t dash = prefix.str().rfind('-');
      // Cuts at the last dash, so "12345678-2017" becomes "12345678" and "AB-12-3" becomes
      // "AB-12".
      if (dash != std::string::npos) prefix = prefix.subString(0, static_cast<int>(dash));
    }
  }
  for (auto& e : impl_->entries) {
    TZeX509& ca = e->issuer();
    if (ca.getCert() == nullptr || ca.getDefStatus() != ZEXST_VALID) continue;
    // The tests run from widest to narrowest and an issuer is added by the first that fits. A
    // self-issued one without 0x4 can still come in through the prefix test.
    if (flags.checkAny(0x8)) {
      chain->addCert(&ca, true);
    } else if (ca.isSelfIssued() && flags.checkAny(0x4)) {
      chain->addCert(&ca, true);
    } else if (flags.checkAny(0x2) && ca.getSubjectSerialNumber().upper().startsWith(prefix.c_str())) {
      chain->addChain(&ca, cachedIssuer, this);
    }
  }
  return chain->count();
}

TZeXLibCrlList& zexCrlCache() {
  // Built with the library and destroyed with it, entries and all.
  static TZeXLibCrlList cache;
  return cache;
}
