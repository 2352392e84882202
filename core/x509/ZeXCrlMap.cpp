// The revocation map, the CRL cache image and the DER holder filled from it.
#include "zex/ZeXCrlMap.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>

#include "zelrtl2/files.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"
#include "zex/ZeXCrl.h"
#include "zex/ossl_ptr.h"
#include "zex/zlog.h"

namespace {

const char* tr(const char* text) { return zmrTranslateString(text); }

// Holds the map's lock for a scope. Methods nest these, as when update holds one while assign
// takes another, so the lock must let its own thread enter again. Where both locks are needed, the
// map's is taken before the CRL's; the opposite order could deadlock.
struct MapLock {
  explicit MapLock(TZeXCrlMap& m) : map(m) { map.lock(); }
  ~MapLock() { map.unlock(); }
  TZeXCrlMap& map;
};

// A non-negative serial of at most eight bytes fits the 64-bit key whole, so equal keys mean equal
// serials. Longer or negative ones are not exact, and a match by key needs confirming against the
// CRL.
bool keyIsExact(const ASN1_INTEGER* s) {
  return ASN1_STRING_length(s) <= 8 && ASN1_STRING_type(s) == V_ASN1_INTEGER;
}

}  // namespace

// ---- revocation map ------------------------------------------------------------------------

TZeXCrlMap::TZeXCrlMap() { entries_.reserve(4096); }
TZeXCrlMap::~TZeXCrlMap() = default;

// Within one serial the order is by sequence. assign relies on it: std::sort does not keep equal
// elements in place, and the rules for holds and renewals depend on which entry came first.
int TZeXCrlMap::compare4sort(const TZeCRLMapEntry& a, const TZeCRLMapEntry& b) {
  if (a.key != b.key) return a.key < b.key ? -1 : 1;
  return a.sequence < b.sequence ? -1 : a.sequence > b.sequence ? 1 : 0;
}

int TZeXCrlMap::compare(const TZeCRLMapEntry& a, const TZeCRLMapEntry& b) {
  return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
}

// The reference to the CRL stays. A later update therefore does not go through assign but reads
// the entries again from index 0, because lastNumRevoked_ is 0.
void TZeXCrlMap::clean() {
  MapLock l(*this);
  entries_.clear();
  lastNumRevoked_ = 0;
  crlNumber_ = 0;
  lastUpdate_ = nextUpdate_ = 0;
}

// Rebuilds the map: copies the CRL's entries, sorts them by key and sequence, then folds each run
// of equal keys into one record. The result is sorted with unique keys, as findIndex and
// updateDowm need.
void TZeXCrlMap::assign(TZeXCrl& crl) {
  MapLock l(*this);
  entries_.clear();
  lastNumRevoked_ = 0;
  TZeXCrlLockScope cl(crl, true);
  const int n = crl.totalRev();
  std::vector<TZeCRLMapEntry> all;
  all.reserve(static_cast<size_t>(n) + 1);
  for (int i = 0; i < n; ++i) {
    X509_REVOKED* e = crl.at(i);
    if (e == nullptr) break;
    TZeCRLMapEntry r;
    r.set(e, crl.sequenceAt(i), crl.reasonAt(i));
    all.push_back(r);
  }
  std::sort(all.begin(), all.end(),
            [](const TZeCRLMapEntry& a, const TZeCRLMapEntry& b) { return compare4sort(a, b) < 0; });
  // One record per serial: its newest entry, except that after a final
  // revocation a hold (6) or a renewal (8) changes nothing: the serial stays revoked.
  entries_.reserve(all.size() + 1);
  for (size_t i = 0; i < all.size();) {
    size_t j = i;
    // Folding starts from the oldest entry. With reasons 6, 8 the state goes from hold to 8; with
    // 1, 6, 8 it stays 1, since neither later entry takes over.
    TZeCRLMapEntry state = all[i];
    bool liftedHold = false;
    for (++j; j < all.size() && all[j].key == state.key; ++j) {
      const TZeCRLMapEntry& e = all[j];
      if (!crlEntryTakesOver(state.reason, e.reason)) continue;
      if (e.reason == ZEX_REV_REMOVE_FROM_CRL && state.reason == ZEX_REV_HOLD) liftedHold = true;
      state = e;
    }
    // A packed map leaves out a serial whose hold was lifted. The final state is tested too,
    // because 6, 8, 6 also lifted a hold but ends held and must stay. A lone 8 lifted nothing and
    // is kept.
    if (!(pack_ && liftedHold && state.reason == ZEX_REV_REMOVE_FROM_CRL)) entries_.push_back(state);
    i = j;
  }
  lastNumRevoked_ = n;
  crlRef_ = &crl;
  crlNumber_ = crl.absCrlNumber();
  lastUpdate_ = crl.lastUpdate_t(true);
  nextUpdate_ = crl.nextUpdate_t(true);
}

// A binary search, valid only while entries_ is sorted by key without duplicates. Returns -1 when
// the key is absent. Callers hold the map's lock.
int TZeXCrlMap::findIndex(uint64_t key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const TZeCRLMapEntry& e, uint64_t k) { return e.key < k; });
  return it != entries_.end() && it->key == key ? static_cast<int>(it - entries_.begin()) : -1;
}

// Applies the entries from index from onwards one at a time, by the rules assign uses on whole
// runs. It suits short additions: each insert or erase shifts the records behind it.
void TZeXCrlMap::updateDowm(TZeXCrl& crl, int from) {
  MapLock l(*this);
  TZeXCrlLockScope cl(crl, true);
  const int n = crl.totalRev();
  for (int i = from < 0 ? 0 : from; i < n; ++i) {
    X509_REVOKED* e = crl.at(i);
    if (e == nullptr) break;
    TZeCRLMapEntry r;
    r.set(e, crl.sequenceAt(i), crl.reasonAt(i));
    int at = findIndex(r.key);
    if (at >= 0) {
      TZeCRLMapEntry& held = entries_[static_cast<size_t>(at)];
      // This test comes before the general rule because a packed release removes the record
      // instead of replacing it. The continue matters: held refers to the erased place.
      if (r.reason == ZEX_REV_REMOVE_FROM_CRL) {
        if (held.reason == ZEX_REV_HOLD && pack_) {
          entries_.erase(entries_.begin() + at);
          continue;
        }
      }
      // A hold or a renewal after a final revocation changes nothing.
      if (!crlEntryTakesOver(held.reason, r.reason)) continue;
      held = r;
    } else {
      auto it = std::lower_bound(entries_.begin(), entries_.end(), r,
                                 [](const TZeCRLMapEntry& a, const TZeCRLMapEntry& b) { return a.key < b.key; });
      // Inserting at the lower bound keeps the order the next findIndex in this same loop depends
      // on.
      entries_.insert(it, r);
    }
  }
  lastNumRevoked_ = n;
}

// Brings the map up to date by reading only what was added since last time: with 2 entries seen
// and 4 in the CRL, indexes 2 and 3 are read. A map that has had no CRL is built in full by
// assign. A delta is refused before anything changes.
ZEXSTATUS TZeXCrlMap::update(TZeXCrl& crl) {
  if (crl.isDelta()) {
    zexLog(ZEX_E_NO_CRL, "%s", "TZeXCrlMap::update requied base crl reference!");
    return ZEX_E_NO_CRL;
  }
  MapLock l(*this);
  if (crlRef_ == nullptr) assign(crl);
  int total = crl.totalRev();
  if (lastNumRevoked_ < total) updateDowm(crl, lastNumRevoked_);
  crlRef_ = &crl;
  crlNumber_ = crl.absCrlNumber();
  lastUpdate_ = crl.lastUpdate_t(true);
  nextUpdate_ = crl.nextUpdate_t(true);
  return ZEX_OK;
}

// The pointer leads into entries_, so it holds only until the next assign, update or clean. No
// confirmation is made here: for a long serial the key alone does not prove a match.
const TZeCRLMapEntry* TZeXCrlMap::bySerial(uint64_t key) {
  MapLock l(*this);
  int at = findIndex(key);
  return at >= 0 ? &entries_[static_cast<size_t>(at)] : nullptr;
}

const TZeCRLMapEntry* TZeXCrlMap::bySerial(const ASN1_INTEGER* serial) {
  if (serial == nullptr) return nullptr;
  MapLock l(*this);
  const TZeCRLMapEntry* e = bySerial(mapSerialNmber(serial));
  if (e == nullptr || keyIsExact(serial) || crlRef_ == nullptr) return e;
  // Two long serials may share a MAC: the entry must carry this very serial.
  TZeXCrlLockScope cl(*crlRef_, true);
  // The record's sequence is the index of its entry in the CRL, so the full serial can be compared
  // there. A mismatch is answered as not listed.
  X509_REVOKED* r = crlRef_->at(e->sequence);
  if (r == nullptr || ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(r), serial) != 0) return nullptr;
  return e;
}

// Returns the reason on record, or -1 when the serial is not listed; info, if given, gets the same
// reason either way.
int TZeXCrlMap::getLastReason(uint64_t key, TZeX509RevInfo* info) {
  MapLock l(*this);
  const TZeCRLMapEntry* e = bySerial(key);
  if (e == nullptr) {
    if (info != nullptr) info->reason = -1;
    return -1;
  }
  if (info != nullptr && crlRef_ != nullptr) {
    TZeXCrlLockScope cl(*crlRef_, true);
    info->set(crlRef_->at(e->sequence), e->sequence);
    // Set after the CRL entry has filled info, so that the map's reason is the one reported.
    info->reason = e->reason;
  }
  return e->reason;
}

int TZeXCrlMap::getLastReason(const ASN1_INTEGER* serial, TZeX509RevInfo* info) {
  MapLock l(*this);
  const TZeCRLMapEntry* e = bySerial(serial);
  if (e == nullptr) {
    if (info != nullptr) info->reason = -1;
    return -1;
  }
  // The serial has been confirmed above, and keys are unique, so the search by key finds the same
  // record again.
  return getLastReason(e->key, info);
}

// Sixteen hex digits are the most a 64-bit key can hold, so longer texts are read as an INTEGER,
// leading zeros included. "0A" asks for serial 10. Text that is no number gives -2, apart from -1
// for a serial not listed.
int TZeXCrlMap::getLastReason(const TCString& serialText, TZeX509RevInfo* info) {
  TCString text = serialText;
  text.trim();
  if (text.length() >= 17) {
    TCASN1Integer serial;
    if (!serial.fromHex(text.c_str()) || serial.value() == nullptr) return -2;
    return getLastReason(serial.value(), info);
  }
  uint64_t key = 0;
  if (text.isEmpty() || !text.asUInt64(key, 0, 16)) return -2;
  return getLastReason(key, info);
}

time_t TZeXCrlMap::revoke_time(const TZeCRLMapEntry* entry) {
  if (entry == nullptr || crlRef_ == nullptr) return 0;
  TZeXCrlLockScope cl(*crlRef_, true);
  return getRevokationDate(crlRef_->at(entry->sequence), true);
}

// ---- cache image ---------------------------------------------------------------------------

TZeXCRLCacheBLOB::TZeXCRLCacheBLOB() : TCDynBuff(256), mutex_(false) {}
TZeXCRLCacheBLOB::~TZeXCRLCacheBLOB() = default;

// Returns 0 when the mutex was obtained, and only then may unlock be called. A thread may already
// hold it: assign_crl calls isActual under its own lock, so the mutex must allow re-entry.
ZEXSTATUS TZeXCRLCacheBLOB::lock() {
  if (mutex_.wait(timeoutMs_)) return 0;
  zexLog(ZEX_E_CRL_CACHE_TIMEOUT, "%s", tr("Тайм-аут получения досутпа к кеш-буферу СОС!"));
  return ZEX_E_CRL_CACHE_TIMEOUT;
}

void TZeXCRLCacheBLOB::unlock() { mutex_.release(); }

// Expects the caller to hold the mutex. Size 0 marks the image as absent, and isActual and
// isTheSame then answer false.
void TZeXCRLCacheBLOB::emptyImage() {
  setSize(0);
  crlNumber_ = 0;
  lastUpdate_ = 0;
  id_.clear();
}

TCString TZeXCRLCacheBLOB::id() {
  if (lock() != 0) return TCString();
  TCString s = id_;
  unlock();
  return s;
}

bool TZeXCRLCacheBLOB::isActual(TZeXCrl* crl) {
  if (crl == nullptr) return false;
  // One image may serve CRLs of several issuers, whose numbers meet: it holds
  // this CRL only when both the issuer and the number are this CRL's.
  long number = crl->crlNumber();
  TCString id = crl->getKeyIDStr();
  if (lock() != 0) return false;
  bool held = getSize() != 0 && crlNumber_.load() != 0 && crlNumber_.load() == number && id_ == id;
  unlock();
  return held;
}

bool TZeXCRLCacheBLOB::isTheSame(const TCString& text) {
  if (lock() != 0) return false;
  bool same = getSize() != 0 && id_ == text;
  unlock();
  return same;
}

// Replaces the image only if the CRL is of another issuer or newer than the one held. On success
// the CRL gets a reference to this image, which assign_crl uses later.
ZEXSTATUS TZeXCRLCacheBLOB::cacheCRL(TZeXCrl* crl) {
  if (crl == nullptr) return ZEX_E_NO_CRL;
  // The CRL's own facts are read before the mutex is taken: a CRL's section
  // is never held while waiting for the image.
  long number = crl->crlNumber();
  time_t last = crl->lastUpdate_t(false);
  TCString id = crl->getKeyIDStr();
  ZEXSTATUS st = lock();
  if (st != 0) return st;
  if (getSize() != 0 && id_ == id) {
    // An equal number counts as the same CRL and ends with success, without encoding or comparing
    // the content.
    if (number == crlNumber_.load()) {
      unlock();
      return 0;
    }
    // Only a CRL newer by number and by its last update replaces the image.
    if (number < crlNumber_.load() || last < lastUpdate_.load()) {
      unlock();
      return ZEX_E_CRL_OUTDATED;
    }
  }
  int size = crl->derSize();
  // The extra 16384 bytes let a CRL grow somewhat before the buffer must be enlarged again.
  if (size > 0 && getAllocSize() < static_cast<uint32_t>(size)) grow(static_cast<uint32_t>(size) + 16384);
  int written = size;
  unsigned char* out =
      size > 0 && getAllocSize() >= static_cast<uint32_t>(size) ? crl->i2d(&written, buffPtr()) : nullptr;
  // Success means the encoder wrote into this buffer and produced the length measured before.
  // Otherwise the buffer may be partly overwritten, so the earlier image is given up as well.
  if (out == nullptr || out != buffPtr() || written != size) {
    // An encoding made outside the image is dropped.
    ze::OsslMemPtr<> stray(out != buffPtr() ? out : nullptr);
    emptyImage();
    crl->clearCaches();
    unlock();
    zexLog(ZEX_E_ASN1_ENCODE, "%s", tr("Ошибка DER-кодирования СОС!"));
    return ZEX_E_ASN1_ENCODE;
  }
  setSize(static_cast<uint32_t>(size));
  id_ = id;
  crlNumber_ = number;
  lastUpdate_ = last;
  crl->setBlobRef(this);
  unlock();
  return 0;
}

ZEXSTATUS TZeXCRLCacheBLOB::save(const char* fileName) {
  if (getSize() == 0) return ZEX_E_MISSING_PARAM;
  return zOsStatus(writeBuff(fileName, buffPtr(), getSize()));
}

ZEXSTATUS TZeXCRLCacheBLOB::saveToStream(TCMemoryIOStream& stream) {
  ZEXSTATUS st = lock();
  if (st != 0) return st;
  long number = crlNumber_.load();
  // The stored form has a 32-bit number field.
  if (number < 0 || static_cast<unsigned long>(number) > 0xFFFFFFFFul) {
    unlock();
    return ZEX_E_BAD_SIZE;
  }
  // Layout: two bytes of kind, four of length, the DER, four of CRL number, hence ten bytes more
  // than the DER.
  bool ok = stream.writeUInt16(static_cast<uint16_t>(ZEX_KIND_CRL)) && stream.writeUInt32(getSize()) &&
            stream.write(buffPtr(), getSize()) == getSize() && stream.writeUInt32(static_cast<uint32_t>(number));
  unlock();
  return ok ? 0 : ZEX_E_OBJECT_SAVE;
}

ZEXSTATUS TZeXCRLCacheBLOB::loadFromStream(TCMemoryIOStream& stream) {
  uint16_t kind = 0;
  uint32_t length = 0;
  // The length is compared with the remaining bytes first, so the later subtraction cannot wrap
  // below zero. Four bytes must remain after the DER for the number.
  if (!stream.readUInt16(kind) || kind != ZEX_KIND_CRL || !stream.readUInt32(length) || length == 0 ||
      length > stream.size() - stream.position() || stream.size() - stream.position() - length < 4)
    return ZEX_E_BAD_STRUCTURE;
  const uint8_t* der = stream.data() + stream.position();
  // The bytes must be one whole CRL of the number the image names.
  TZeXCrl crl;
  const unsigned char* end = crl.d2i(der, static_cast<long>(length));
  if (end == nullptr || end != der + length) return ZEX_E_BAD_STRUCTURE;
  stream.seek(stream.position() + length);
  uint32_t number = 0;
  if (!stream.readUInt32(number) || static_cast<long>(number) != crl.crlNumber()) return ZEX_E_BAD_STRUCTURE;
  // The mutex is taken only after the input has passed its checks, so malformed input leaves the
  // present image as it was.
  ZEXSTATUS st = lock();
  if (st != 0) return st;
  if (getAllocSize() < length) grow(length + 16384);
  if (getAllocSize() < length) {
    unlock();
    return ZEX_E_NO_MEMORY;
  }
  memcpy(buffPtr(), der, length);
  setSize(length);
  id_ = crl.getKeyIDStr();
  crlNumber_ = static_cast<long>(number);
  lastUpdate_ = crl.lastUpdate_t(false);
  unlock();
  return 0;
}

// ---- DER holder --------------------------------------------------------------------------------

void TZeXCRLAsn1DER::assign_crl(TZeXCrl* crl) {
  free();
  if (crl == nullptr) return;
  delta_ = crl->isDelta();
  TZeXCRLCacheBLOB* blob = crl->blobRef();
  bool filled = false;
  if (blob != nullptr && blob->lock() == 0) {
    // The image may have been taken over by another CRL since this one was cached.
    if (blob->isActual(crl)) {
      // Copied with OpenSSL's allocator, the one i2d_X509_CRL uses below, so that take receives
      // the same kind of memory from both paths. If the allocation fails, the CRL is encoded
      // instead.
      unsigned char* copy = static_cast<unsigned char*>(OPENSSL_malloc(blob->getSize()));
      if (copy != nullptr) {
        memcpy(copy, blob->buffPtr(), blob->getSize());
        take(copy, static_cast<int>(blob->getSize()));
        crlNumber_ = blob->crlNumber();
        filled = true;
      }
    }
    // Released before the fallback enters the CRL's section, in keeping with the rule that the
    // image is not waited for from inside a CRL.
    blob->unlock();
  }
  if (!filled) {
    // Without an image (or when it is not obtained in time) the CRL is encoded itself.
    TZeXCrlLockScope l(*crl, false);
    crlNumber_ = crl->crlNumber();
    unsigned char* bytes = nullptr;
    int n = crl->get(false) != nullptr ? i2d_X509_CRL(crl->get(false), &bytes) : 0;
    if (n > 0) take(bytes, n);
  }
  const ASN1_TIME* t = crl->lastUpdate(false);
  if (t != nullptr) lastUpdate_.set(t, true);
  description_.printf(zexTrFmt("%s № %d, издатель-\"%s\""), crl->crlCapt(true).c_str(),
                      static_cast<int>(crlNumber_), crl->getCaption().c_str());
}

TCString TZeXCRLAsn1DER::description(bool capital) const {
  if (!capital || description_.isEmpty()) return description_;
  static const struct {
    const char* lower;
    const char* upper;
  } kCaps[] = {{"а", "А"}, {"б", "Б"}, {"д", "Д"}};
  // A Cyrillic letter is more than one byte in UTF-8, so the cut is made by the length of the
  // matched text. A description starting with any other letter is returned unchanged.
  for (const auto& c : kCaps)
    if (description_.startsWith(c.lower)) return TCString(c.upper) + description_.subString(static_cast<int>(strlen(c.lower)));
  return description_;
}
