// The CRL object: holding, reading and writing the OpenSSL CRL, numbers and
// dates, entries across a base CRL and its delta, verification, queries,
// database identifiers, distribution points, captions and views.
#include "zex/ZeXCrl.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "zelrtl2/datetime.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeXCrlMap.h"
#include "zex/ZeXHtml.h"
#include "zex/digest.h"
#include "zex/ossl_refs.h"
#include "zex/zlog.h"

namespace {

// Wraps one OpenSSL CRL and caches what is costly to read from it: the numbers, the key
// identifier, the reason codes and the captions. A new CRL arrives through set, d2i or pem_read,
// which drop those caches and rebuild the reasons; getters then fill the rest on first use. A base
// CRL may point at a delta it does not own, and the delta's entries continue the base's numbering,
// so indexed access and serial lookups run from one into the other. Locks go base first, then
// delta, and are taken again by nested calls, so the critical section must admit re-entry.
const char* tr(const char* text) { return zmrTranslateString(text); }

// CRL objects alive now: a certificate releases its CRL from the issuer role
// only while the CRL still exists.
std::mutex g_liveLock;
// A function-local set is built on first use, so a CRL created by another file's static
// constructor still finds it ready. Every access goes through g_liveLock.
std::unordered_set<const TZeXCrl*>& liveCrls() {
  static std::unordered_set<const TZeXCrl*> set;
  return set;
}
bool isLive(const TZeXCrl* crl) {
  std::lock_guard<std::mutex> g(g_liveLock);
  return liveCrls().count(crl) != 0;
}

// A time in the form a CRL carries: UTCTime while two digits say the year.
ASN1_TIME* crlTime(const TCASN1Time& t) {
  ASN1_TIME* utc = t.toUTCtime();
  if (utc != nullptr) return utc;
  return t.value() != nullptr ? ASN1_STRING_dup(t.value()) : nullptr;
}

}  // namespace

// ---- certificate side of the issuer link ---------------------------------------------

void TZeX509::setIssuedCrl(TZeXCrl* crl) {
  // Setting the same CRL again still renews the back link, because the CRL may have been given
  // another issuer in the meantime.
  if (issuedCrlRef_ == crl) {
    if (crl != nullptr) crl->setIssuerCrt(this);
    return;
  }
  // The old CRL is asked about before it is touched: the certificate keeps a bare pointer, which
  // may outlive the object it points at.
  if (issuedCrlRef_ != nullptr && isLive(issuedCrlRef_)) issuedCrlRef_->releaseIssuer(this);
  issuedCrlRef_ = crl;
  if (crl != nullptr) crl->setIssuerCrt(this);
}

// Clears the link only if this certificate is still the issuer. A CRL that has since been given to
// another certificate keeps the newer one.
void TZeXCrl::releaseIssuer(TZeX509* cert) {
  if (getIssuerCrt() == cert) setIssuerCrt(nullptr);
}

// ---- lock scope ------------------------------------------------------------------------

TZeXCrlLockScope::TZeXCrlLockScope(TZeXCrl& crl, bool withDelta) : crl_(crl), deltaRef_(nullptr) {
  crl_.cs_->enter();
  if (withDelta && crl_.deltaRef_ != nullptr) {
    // The scope remembers which delta it locked. TZeXCrl::set may cut deltaRef_ while the scope is
    // open, and the destructor must still unlock the delta that was locked here.
    deltaRef_ = crl_.deltaRef_;
    deltaRef_->lock(true);
  }
}

// Unlocks in the reverse order of locking: the delta first, then this CRL.
TZeXCrlLockScope::~TZeXCrlLockScope() {
  if (deltaRef_ != nullptr) deltaRef_->unlock(true);
  crl_.cs_->leave();
}

// Pairs with unlock for callers that cannot use a scope. The flag is passed on, so a delta that
// has a delta of its own locks that one too. Both calls need the same flag and an unchanged delta
// link, or the counts of enter and leave would differ.
void TZeXCrl::lock(bool withDelta) {
  cs_->enter();
  if (withDelta && deltaRef_ != nullptr) deltaRef_->lock(true);
}

void TZeXCrl::unlock(bool withDelta) {
  if (withDelta && deltaRef_ != nullptr) deltaRef_->unlock(true);
  cs_->leave();
}

// ---- construction ------------------------------------------------------------------------

TZeXCrl::TZeXCrl(int kind) {
  TZeXCrl::init(kind);
  crl_.reset(X509_CRL_new());
}

TZeXCrl::TZeXCrl(const char* fileName) {
  TZeXCrl::init(ZEX_KIND_CRL);
  // A file that cannot be read still leaves a usable object holding a new, blank CRL. Callers can
  // tell by empty(), which is true for a CRL without extensions.
  if (!read(fileName) && crl_ == nullptr) crl_.reset(X509_CRL_new());
}

TZeXCrl::TZeXCrl(const TZeXCrl& other) : TZeX509Base() {
  TZeXCrl::init(ZEX_KIND_CRL);
  *this = other;
}

// Copies the OpenSSL object in depth, so later changes to one side do not reach the other. The
// delta link is not copied; a delta already assigned here survives only if set finds the same
// authority key in both.
TZeXCrl& TZeXCrl::operator=(const TZeXCrl& other) {
  if (this == &other) return *this;
  set(const_cast<TZeXCrl&>(other).get(true));
  setIssuerCrt(const_cast<TZeXCrl&>(other).getIssuerCrt());
  // The file's size and time come along with its name, so fileModified answers for the copy as it
  // does for the source.
  fileSize_ = other.fileSize_;
  fileTime_ = other.fileTime_;
  fileName_ = other.fileName_;
  modified_ = other.modified_;
  return *this;
}

TZeXCrl::~TZeXCrl() {
  {
    std::lock_guard<std::mutex> g(g_liveLock);
    // Leaves the live set before anything is released, so that a certificate asking isLive from
    // here on no longer calls into this object.
    liveCrls().erase(this);
  }
  TZeXCrl::free();
}

void TZeXCrl::init(int kind) {
  TZeX509Base::init(kind);
  crl_.reset();
  modified_ = false;
  deltaRef_ = nullptr;
  // The critical section is made once and kept if init runs again, because replacing it could
  // destroy a lock that is in use.
  if (!cs_) cs_ = std::make_unique<TCCriticalSection>();
  blob_ = nullptr;
  fileSize_ = fileTime_ = 0;
  seqBase_ = 0;
  crlNumRead_ = baseNumRead_ = false;
  crlNum_.free();
  baseCrlNum_.free();
  reasons_.clear();
  std::lock_guard<std::mutex> g(g_liveLock);
  liveCrls().insert(this);
}

// ---- the OpenSSL object ---------------------------------------------------------------

void TZeXCrl::dropNumbers() {
  crlNumRead_ = baseNumRead_ = false;
  crlNum_.free();
  baseCrlNum_.free();
  keyID_.free();
  keyIDStr_.clear();
  tCapt_.clear();
  dropNames();
}

// Rebuilds reasons_ so that reasons_[i] belongs to entry i of the CRL's own list. Reading a reason
// means decoding an extension, which the lookups over long lists would otherwise repeat for each
// entry.
void TZeXCrl::numberEntries() {
  reasons_.clear();
  STACK_OF(X509_REVOKED)* list = crl_ != nullptr ? X509_CRL_get_REVOKED(crl_.get()) : nullptr;
  // OpenSSL answers -1 for a null stack, so a CRL without entries skips both the reserve and the
  // loop.
  int n = sk_X509_REVOKED_num(list);
  reasons_.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (int i = 0; i < n; ++i) reasons_.push_back(getRevRevokeReason(sk_X509_REVOKED_value(list, i)));
}

// Sets the number of this CRL's first entry. A base passes its own end here: with seqBase_ 0 and
// 100 entries, the delta starts at 100.
void TZeXCrl::initSequence(int base) {
  TZeXCrlLockScope l(*this, false);
  seqBase_ = base;
  numberEntries();
}

// Takes ownership of the CRL passed in. The caller must not free it afterwards; get(true) gives a
// suitable copy.
void TZeXCrl::set(X509_CRL* crl) {
  try {
    TZeXCrlLockScope l(*this, true);
    // Handing back the pointer already held must not reset the holder, as that would free the CRL
    // still in use.
    if (crl != crl_.get()) crl_.reset(crl);
    // The caches go before the key comparison below, otherwise the delta would be checked against
    // the key of the previous CRL.
    dropNumbers();
    seqBase_ = 0;
    numberEntries();
    if (deltaRef_ != nullptr) {
      const ASN1_OCTET_STRING* mine = getAuthorityKeyID();
      const ASN1_OCTET_STRING* theirs = deltaRef_->getAuthorityKeyID();
      // A delta is kept only if both key identifiers are present and equal. A missing identifier
      // on either side cuts the link too, since the two lists can then not be shown to come from
      // one authority.
      if (mine == nullptr || theirs == nullptr || ASN1_OCTET_STRING_cmp(mine, theirs) != 0) deltaRef_ = nullptr;
    }
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE  метод: 'TZeXCrl::set()'.");
  }
}

// Without duplicate the pointer stays the object's and dies with the next set, d2i, free or
// clearNextUpdate. With duplicate the caller gets a copy and must free it.
X509_CRL* TZeXCrl::get(bool duplicate) {
  if (!duplicate) return crl_.get();
  try {
    TZeXCrlLockScope l(*this, false);
    return crl_ != nullptr ? X509_CRL_dup(crl_.get()) : nullptr;
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE созадния копии СОС, метод: 'TZeXCrl::get()'.");
    return nullptr;
  }
}

// Hands out the same CRL, not a copy, with one more reference, which the caller must give back
// with X509_CRL_free. Changes made through either holder are seen by both.
X509_CRL* TZeXCrl::take_ref() {
  if (crl_ == nullptr) return nullptr;
  // The CRL structure of OpenSSL 3 is well over 192 bytes; its counter follows
  // the signed part and the signature.
  static const ZeXOsslRefCounter<X509_CRL> refs(X509_CRL_new, X509_CRL_up_ref, X509_CRL_free, 192);
  X509_CRL_up_ref(crl_.get());
  csOutDbgText(128, "X509_CRL_up_ref() = %d", refs.get(crl_.get()));
  return crl_.get();
}

// Releases the CRL and its caches but leaves fileName_ and the delta link in place. Afterwards
// crl_ is null, which the other methods check for.
void TZeXCrl::free() {
  try {
    TZeXCrlLockScope l(*this, false);
    crl_.reset();
    blob_ = nullptr;
    fileSize_ = fileTime_ = 0;
    reasons_.clear();
    dropNumbers();
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE, метод: 'TZeXCrl::free()'");
  }
}

void TZeXCrl::clean() {
  TZeX509Base::clean();
  fileName_.clear();
  tCapt_.clear();
  crlCapt_.clear();
  free();
  crl_.reset(X509_CRL_new());
  // The stored version is one less than the one it names: 1 stands for v2, the version that
  // permits CRL extensions.
  if (crl_ != nullptr) X509_CRL_set_version(crl_.get(), 1);
  modified_ = false;
  seqBase_ = 0;
}

// A CRL counts as empty when it has no extensions, whatever its entries. A version 1 list with 50
// revoked serials is therefore "empty" here, and the views and crl_number skip it.
bool TZeXCrl::empty() { return crl_ == nullptr || X509_CRL_get_ext_count(crl_.get()) == 0; }

// The list returned belongs to the CRL. A caller that changes it directly leaves reasons_ behind;
// reasonAt notices that by the size and rebuilds.
STACK_OF(X509_REVOKED)* TZeXCrl::revoked(bool create) {
  if (crl_ == nullptr) return nullptr;
  STACK_OF(X509_REVOKED)* list = X509_CRL_get_REVOKED(crl_.get());
  if (list != nullptr || !create) return list;
  // OpenSSL makes the list with its first entry only: add one and take it out.
  ze::X509RevokedPtr probe(X509_REVOKED_new());
  if (probe == nullptr || X509_CRL_add0_revoked(crl_.get(), probe.get()) != 1) return nullptr;
  list = X509_CRL_get_REVOKED(crl_.get());
  // Taken back out of the list, the probe is ours again and goes.
  sk_X509_REVOKED_pop(list);
  return list;
}

const STACK_OF(X509_EXTENSION)* TZeXCrl::extensions() {
  return crl_ != nullptr ? X509_CRL_get0_extensions(crl_.get()) : nullptr;
}

int TZeXCrl::signID_nid() { return crl_ != nullptr ? X509_CRL_get_signature_nid(crl_.get()) : 0; }

// ---- encoding and files ---------------------------------------------------------------------

int TZeXCrl::_do_i2d(unsigned char* out) {
  try {
    TZeXCrlLockScope l(*this, true);
    if (crl_ == nullptr) return 0;
    // OpenSSL moves the pointer past what it wrote, so a local copy is passed and the caller's
    // buffer address stays as it was.
    unsigned char* p = out;
    return i2d_X509_CRL(crl_.get(), &p);
  } catch (...) {
    zexLog(ZEX_E_ASN1_ENCODE, "Ошибка GPE при DER-кодировании СОС, метод TZeXCrl::_do_i2d() ");
    return 0;
  }
}

int TZeXCrl::derSize() {
  try {
    TZeXCrlLockScope l(*this, true);
    if (crl_ == nullptr) return 0;
    // A CRL changed since it was read is encoded afresh, not from the bytes read.
    if (modified_) i2d_re_X509_CRL_tbs(crl_.get(), nullptr);
    int n = i2d_X509_CRL(crl_.get(), nullptr);
    if (n == 0 || n == -1) {
      ERR_clear_error();
      zexLog(ZEX_E_ASN1_ENCODE, "Ошибка получения размера DER-кодированного СОС.");
      zexLog(ZEX_E_ASN1_ENCODE, "получения размера DER-кодированного СОС №%d. Функция i2d_X509_CRL вернула %d",
             static_cast<int>(crlNumber()), n);
    }
    // A failed encoding passes on OpenSSL's 0 or -1, so callers must test for a positive size
    // before reserving a buffer.
    return n;
  } catch (...) {
    zexLog(ZEX_E_ASN1_ENCODE, "Ошибка получения размера DER-кодированного СОС.");
    return 0;
  }
}

// Returns the position just after the CRL, so several encodings laid end to end can be read in
// turn. The old CRL is released before parsing: on null the object holds none, unlike pem_read,
// which keeps the old one when the text cannot be read.
const unsigned char* TZeXCrl::d2i(const unsigned char* der, long length) {
  // Names the stage under way, so that the log line in the handler tells where an exception arose.
  const char* step = "free";
  try {
    TZeXCrlLockScope l(*this, true);
    free();
    step = "clearCaches";
    clearCaches();
    fileName_.clear();
    step = "d2i_X509_CRL";
    if (der == nullptr || length <= 0) return nullptr;
    const unsigned char* p = der;
    crl_.reset(d2i_X509_CRL(nullptr, &p, length));
    if (crl_ == nullptr) {
      ERR_clear_error();
      return nullptr;
    }
    seqBase_ = 0;
    numberEntries();
    modified_ = false;
    return p;
  } catch (...) {
    zexLog(ZEX_E_ASN1_DECODE, "Ошибка GPE при DER-кодировании СОС на этапе '%s'.", step);
    return nullptr;
  }
}

bool TZeXCrl::pem_write(BIO* bio) { return crl_ != nullptr && PEM_write_bio_X509_CRL(bio, crl_.get()) == 1; }

bool TZeXCrl::pem_read(BIO* bio) {
  X509_CRL* c = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
  if (c == nullptr) {
    ERR_clear_error();
    return false;
  }
  // Parsing is done before the lock is taken and before the old CRL is replaced, so bad input
  // changes nothing.
  TZeXCrlLockScope l(*this, false);
  crl_.reset(c);
  dropNumbers();
  seqBase_ = 0;
  numberEntries();
  return true;
}

// Fills size and time together, or leaves both alone and answers false when the name is null or
// blank or the file cannot be examined.
bool TZeXCrl::fileStat(const char* name, int64_t& size, int64_t& time) {
  struct stat st {};
  if (name == nullptr || *name == '\0' || ::stat(name, &st) != 0) return false;
  size = static_cast<int64_t>(st.st_size);
  time = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool TZeXCrl::read(const char* fileName) {
  free();
  clearCaches();
  bool ok = TZeX509Base::read(fileName);
  if (ok && crl_ != nullptr) {
    // The name is stored after the load because d2i clears it.
    fileName_ = fileName;
    fileStat(fileName, fileSize_, fileTime_);
    modified_ = false;
  }
  return ok && crl_ != nullptr;
}

bool TZeXCrl::write(const char* fileName, bool pem) {
  if (crl_ == nullptr) return false;
  try {
    // The image is tried only for DER, since PEM needs a text form of its own.
    if (!pem && haseCachedBLOB()) {
      // The cached image holds these very bytes: no new encoding.
      TZeXCRLCacheBLOB* blob = blob_;
      if (blob->lock() == 0) {
        // isActual is asked again under the image's lock, because the image may have changed since
        // haseCachedBLOB looked. If it is stale or cannot be saved, control falls through to a
        // normal encoding.
        ZEXSTATUS st = blob->isActual(this) ? blob->save(fileName) : ZEX_E_NO_DATA;
        blob->unlock();
        if (st == 0) {
          TZeXCrlLockScope l(*this, false);
          fileName_ = fileName;
          fileStat(fileName, fileSize_, fileTime_);
          modified_ = false;
          return true;
        }
      }
    }
    TZeXCrlLockScope l(*this, false);
    if (!TZeX509Base::write(fileName, pem)) return false;
    fileName_ = fileName;
    fileStat(fileName, fileSize_, fileTime_);
    modified_ = false;
    return true;
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE, метод: 'TZeXCrl::write()'");
    return false;
  }
}

// Takes the file's present state as known, so that fileModified reports only changes made after
// this call.
bool TZeXCrl::updateFStat(const TCString& fileName) {
  fileName_ = fileName;
  return fileStat(fileName.c_str(), fileSize_, fileTime_);
}

// Compares size as well as time, so a rewrite within the clock's resolution is still noticed when
// the length differs. A file that has vanished, or a CRL with no file, counts as unmodified.
bool TZeXCrl::fileModified() {
  int64_t size = 0, time = 0;
  if (fileName_.isEmpty() || !fileStat(fileName_.c_str(), size, time)) return false;
  return size != fileSize_ || time != fileTime_;
}

bool TZeXCrl::fileUpdate(ZeXLoadCallback callback, void* user) {
  if (!fileModified()) return false;
  // The name is copied first: loading clears fileName_, and a pointer into it would not survive.
  TCString name = fileName_;
  return !zIsError(x509Load(name.c_str(), callback, user));
}

// Derives the name from the authority key, so CRLs of one key get the same name in a folder. The
// result is also stored as this CRL's file name, though nothing is written yet.
TCString TZeXCrl::autoFileName(const TCString& folder) {
  TCString name = getKeyID().toHex(false) + ".f_crl";
  fileName_ = folder.isEmpty() ? name : makePathName(folder.c_str(), name.c_str());
  return fileName_;
}

bool TZeXCrl::haseCachedBLOB() {
  // The pointer is loaded once, so the null test and the call see the same image even if another
  // thread clears blob_ between them.
  TZeXCRLCacheBLOB* blob = blob_.load();
  return blob != nullptr && blob->isActual(this);
}

// ---- numbers, dates, keys -----------------------------------------------------------------

const ASN1_INTEGER* TZeXCrl::crl_number() {
  TZeXCrlLockScope l(*this, false);
  if (!crlNumRead_) {
    if (empty()) return nullptr;
    int crit = 0;
    ze::Asn1IntegerPtr n(static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl_.get(), NID_crl_number, &crit, nullptr)));
    // OpenSSL sets crit to -1 when the extension is absent, which is ordinary and stays silent.
    // Another value with a null result means it is there but repeated or undecodable, and that is
    // logged.
    if (n != nullptr)
      crlNum_.set(n.release(), false);
    else if (crit != -1)
      zexLog(ZEX_E_SIGN, "%s", tr("Ошибка получения номера СОС"));
    ERR_clear_error();
    // Set even when no number was found, so that a missing or bad extension is decoded and logged
    // once, not on each call.
    crlNumRead_ = true;
  }
  return crlNum_.get(false);
}

// Gives 0 when there is no number and OpenSSL's -1 when the number does not fit a long, so neither
// is a real CRL number.
long TZeXCrl::crlNumber() {
  const ASN1_INTEGER* n = crl_number();
  return n != nullptr ? ASN1_INTEGER_get(n) : 0;
}

// Reads the delta CRL indicator, which names the base that the delta builds on. Caching and
// logging work as in crl_number.
const ASN1_INTEGER* TZeXCrl::base_crl_number() {
  TZeXCrlLockScope l(*this, false);
  if (!baseNumRead_) {
    if (crl_ == nullptr) return nullptr;
    int crit = 0;
    ze::Asn1IntegerPtr n(static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl_.get(), NID_delta_crl, &crit, nullptr)));
    if (n != nullptr)
      baseCrlNum_.set(n.release(), false);
    else if (crit != -1)
      zexLog(ZEX_E_SIGN, "%s", tr("Ошибка получения номера базового СОС"));
    ERR_clear_error();
    baseNumRead_ = true;
  }
  return baseCrlNum_.get(false);
}

long TZeXCrl::baseCrlNumber() {
  const ASN1_INTEGER* n = base_crl_number();
  return n != nullptr ? ASN1_INTEGER_get(n) : 0;
}

// Changes the cached number only; the extension inside the CRL stays as it is. The read flag is
// set so that crl_number does not replace the value with the one in the CRL.
void TZeXCrl::setCrlNumber(long n) {
  {
    TZeXCrlLockScope l(*this, false);
    crlNum_.setLong(n);
    crlNumRead_ = true;
  }
  // The delta is told as well, to keep its base number equal to this CRL's number.
  if (deltaRef_ != nullptr) deltaRef_->setBaseCrlNumber(n);
}

void TZeXCrl::setBaseCrlNumber(long n) {
  TZeXCrlLockScope l(*this, false);
  baseCrlNum_.setLong(n);
  baseNumRead_ = true;
}

// The highest number used so far by the pair: base 10 with delta 12 gives 12, so a following issue
// can continue from there.
long TZeXCrl::getPrevCrlNumber() {
  long own = crlNumber();
  long d = deltaRef_ != nullptr ? deltaRef_->crlNumber() : 0;
  return std::max(own, d);
}

// Without a delta, a number too large for a long, which crlNumber reports as -1, becomes 0.
long TZeXCrl::absCrlNumber() {
  long own = crlNumber();
  if (deltaRef_ == nullptr) return own < 0 ? 0 : own;
  return std::max(own, deltaRef_->crlNumber());
}

long TZeXCrl::deltaLongNumber() { return deltaRef_ != nullptr ? deltaRef_->crlNumber() : 0; }

TCASN1Integer TZeXCrl::getVersion() {
  try {
    return TCASN1Integer(crl_ != nullptr ? X509_CRL_get_version(crl_.get()) : 0L);
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE, метод: 'TZeXCrl::getVersion()'");
    return TCASN1Integer();
  }
}

// With a delta assigned, the delta's date replaces this one outright, even if it is null.
// lastUpdate_t differs: it takes the later of the two.
const ASN1_TIME* TZeXCrl::lastUpdate(bool withDelta) {
  if (withDelta && deltaRef_ != nullptr) return deltaRef_->lastUpdate(false);
  return crl_ != nullptr ? X509_CRL_get0_lastUpdate(crl_.get()) : nullptr;
}

const ASN1_TIME* TZeXCrl::nextUpdate(bool withDelta) {
  if (withDelta && deltaRef_ != nullptr) return deltaRef_->nextUpdate(false);
  return crl_ != nullptr ? X509_CRL_get0_nextUpdate(crl_.get()) : nullptr;
}

time_t TZeXCrl::lastUpdate_t(bool withDelta) {
  time_t own = lastUpdate(false) != nullptr ? getTime_t(lastUpdate(false), false) : 0;
  if (withDelta && deltaRef_ != nullptr) own = std::max(own, deltaRef_->lastUpdate_t(false));
  return own;
}

// An absent date counts as 0 and so loses to any later one. With the base due at 1000 and the
// delta at 1500 the answer is 1500.
time_t TZeXCrl::nextUpdate_t(bool withDelta) {
  time_t own = nextUpdate(false) != nullptr ? getTime_t(nextUpdate(false), false) : 0;
  if (withDelta && deltaRef_ != nullptr) own = std::max(own, deltaRef_->nextUpdate_t(false));
  return own;
}

TCASN1Time TZeXCrl::getLastUpdate() {
  const ASN1_TIME* t = lastUpdate(false);
  TCASN1Time out;
  if (t != nullptr) out.set(t, true); else out.free();
  return out;
}

TCASN1Time TZeXCrl::getNextUpdate() {
  const ASN1_TIME* t = nextUpdate(false);
  TCASN1Time out;
  if (t != nullptr) out.set(t, true); else out.free();
  return out;
}

void TZeXCrl::setLastUpdate(const TCASN1Time& t) {
  TZeXCrlLockScope l(*this, false);
  // OpenSSL copies the time in its set1 calls, so the converted value is released here at the end
  // of the scope.
  ze::Asn1TimePtr v(crlTime(t));
  if (crl_ != nullptr && v != nullptr) X509_CRL_set1_lastUpdate(crl_.get(), v.get());
  modified_ = true;
}

void TZeXCrl::setNextUpdate(const TCASN1Time& t) {
  TZeXCrlLockScope l(*this, false);
  ze::Asn1TimePtr v(crlTime(t));
  if (crl_ != nullptr && v != nullptr) X509_CRL_set1_nextUpdate(crl_.get(), v.get());
  modified_ = true;
}

void TZeXCrl::clearNextUpdate() {
  try {
    TZeXCrlLockScope l(*this, false);
    if (crl_ == nullptr || X509_CRL_get0_nextUpdate(crl_.get()) == nullptr) return;
    // OpenSSL cannot take the field out of a CRL: the CRL is made again
    // without it, with the same fields, entries (in order) and extensions.
    ze::X509CrlPtr made(X509_CRL_new());
    X509_CRL* c = made.get();
    if (c == nullptr) return;
    bool ok = X509_CRL_set_version(c, X509_CRL_get_version(crl_.get())) == 1 &&
              X509_CRL_set_issuer_name(c, X509_CRL_get_issuer(crl_.get())) == 1 &&
              (X509_CRL_get0_lastUpdate(crl_.get()) == nullptr ||
               X509_CRL_set1_lastUpdate(c, X509_CRL_get0_lastUpdate(crl_.get())) == 1);
    STACK_OF(X509_REVOKED)* list = X509_CRL_get_REVOKED(crl_.get());
    for (int i = 0; ok && i < sk_X509_REVOKED_num(list); ++i) {
      // Adding an entry hands it over, so each is duplicated first; the old CRL goes on owning its
      // own until the swap.
      ze::X509RevokedPtr e(X509_REVOKED_dup(sk_X509_REVOKED_value(list, i)));
      ok = e != nullptr && X509_CRL_add0_revoked(c, e.get()) == 1;
      if (ok) e.release();  // the new CRL holds it now
    }
    for (int i = 0; ok && i < X509_CRL_get_ext_count(crl_.get()); ++i)
      ok = X509_CRL_add_ext(c, X509_CRL_get_ext(crl_.get(), i), -1) == 1;
    if (!ok) return;
    // Pointers taken earlier from the old CRL end here. The cached reasons stay valid because the
    // entries keep their order.
    crl_ = std::move(made);
    modified_ = true;
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE, метод: 'TZeXCrl::clearNextUpdate()'");
  }
}

time_t TZeXCrl::getNextUpdateTime(bool localTime) {
  const ASN1_TIME* t = nextUpdate(false);
  return t != nullptr ? getTime_t(t, localTime) : 0;
}

// True once the next update is at most this many seconds away. With 3600 given, a CRL due in 3000
// seconds already counts, and one due in 4000 does not. A CRL without a next update never becomes
// due.
bool TZeXCrl::isSoonOrExpired(long seconds) {
  const ASN1_TIME* t = nextUpdate(false);
  return t != nullptr && std::time(nullptr) + seconds >= getTime_t(t, false);
}

bool TZeXCrl::isActual(time_t time, bool withDelta, long tolerance) {
  const ASN1_TIME* t = nextUpdate(false);
  if (t == nullptr) return true;
  if (time == 0) time = std::time(nullptr);
  // The tolerance extends the life of the CRL. Due at 1000 with a tolerance of 300, it still
  // passes at 1200, as 1000 is not below 900, and fails at 1400, as 1000 is below 1100.
  if (getTime_t(t, false) < time - tolerance) return false;
  // A delta without extensions is an unfilled one and does not make the pair outdated.
  if (withDelta && deltaRef_ != nullptr && !deltaRef_->empty()) return deltaRef_->isActual(time, false, tolerance);
  return true;
}

// Prefers the authority key identifier and falls back on the subject key identifier. When neither
// is usable it answers false and leaves keyID_ alone.
bool TZeXCrl::setup_keyID() {
  TZeXCrlLockScope l(*this, false);
  if (crl_ == nullptr) return false;
  ze::AuthKeyIdPtr akid(
      static_cast<AUTHORITY_KEYID*>(X509_CRL_get_ext_d2i(crl_.get(), NID_authority_key_identifier, nullptr, nullptr)));
  if (akid != nullptr && akid->keyid != nullptr) {
    // Copied, because the identifier is part of akid and is freed with it. The fallback below owns
    // its value and hands it over instead.
    keyID_.set(akid->keyid, true);
    keyIDStr_.clear();
    return true;
  }
  akid.reset();
  ze::Asn1OctetPtr skid(
      static_cast<ASN1_OCTET_STRING*>(X509_CRL_get_ext_d2i(crl_.get(), NID_subject_key_identifier, nullptr, nullptr)));
  ERR_clear_error();
  if (skid == nullptr) return false;
  keyID_.set(skid.release(), false);
  keyIDStr_.clear();
  return true;
}

// Turns an empty identifier into null, so that comparing code needs a single test. The value stays
// the object's and must not be freed.
const ASN1_OCTET_STRING* TZeXCrl::getAuthorityKeyID() {
  try {
    TCASN1OctetString& id = getKeyID();
    return id.empty() ? nullptr : id.value();
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE поиска идентификатора ключа метод: 'TZeXCrl::getAuthorityKeyID()'.");
    return nullptr;
  }
}

// Overrides the cached identifier without touching the CRL's extension. The text form is cleared
// because it was made from the old value.
void TZeXCrl::setAuthorityKeyID(const ASN1_OCTET_STRING* id) {
  TZeXCrlLockScope l(*this, false);
  keyID_.set(id, true);
  keyIDStr_.clear();
}

TCASN1OctetString TZeXCrl::getIssuerKeyID() { return getKeyID(); }

TCASN1Integer TZeXCrl::getSerial() { return TCASN1Integer(crlNumber()); }

X509_NAME* TZeXCrl::getSubjectName() {
  TZeX509* issuer = getIssuerCrt();
  // The issuer certificate's name comes first when one is linked; the CRL's own issuer field
  // serves otherwise. Either way the name is borrowed.
  if (issuer != nullptr && issuer->getCert() != nullptr) return issuer->getSubjectName();
  return crl_ != nullptr ? X509_CRL_get_issuer(crl_.get()) : nullptr;
}

// ---- entries ----------------------------------------------------------------------------------

int TZeXCrl::numRev() {
  STACK_OF(X509_REVOKED)* list = crl_ != nullptr ? X509_CRL_get_REVOKED(crl_.get()) : nullptr;
  int n = sk_X509_REVOKED_num(list);
  return n < 0 ? 0 : n;
}

// Delta entries count only if the delta is newer. Base number 5 with 100 entries and delta number
// 6 with 3 give 103; if the delta were also number 5, the total would be 100.
int TZeXCrl::totalRev() {
  int n = numRev();
  if (deltaRef_ != nullptr && deltaRef_->crlNumber() > crlNumber()) n += deltaRef_->numRev();
  return n;
}

X509_REVOKED* TZeXCrl::revoked_at(int i) {
  if (i < 0 || i >= numRev()) return nullptr;
  return sk_X509_REVOKED_value(X509_CRL_get_REVOKED(crl_.get()), i);
}

// One index runs over both lists. With 100 own entries, index 102 is entry 2 of the delta. Unlike
// totalRev it does not ask whether the delta is newer, so loops take their limit from totalRev.
X509_REVOKED* TZeXCrl::at(int i) {
  if (i < 0) return nullptr;
  int n = numRev();
  if (i < n) return revoked_at(i);
  return deltaRef_ != nullptr ? deltaRef_->at(i - n) : nullptr;
}

int TZeXCrl::reasonAt(int i) {
  if (i < 0) return -1;
  int n = numRev();
  if (i < n) {
    // A size that differs shows that the list was changed outside addRev, so the cache is rebuilt
    // before it is indexed.
    if (reasons_.size() != static_cast<size_t>(n)) numberEntries();
    return reasons_[static_cast<size_t>(i)];
  }
  return deltaRef_ != nullptr ? deltaRef_->reasonAt(i - n) : -1;
}

// For a delta entry the delta's own seqBase_ supplies the offset. With the base at 0 and 100
// entries, assignDeltaCrl gave the delta 100, so its entry 2 has number 102.
int TZeXCrl::sequenceAt(int i) {
  if (i < 0) return -1;
  int n = numRev();
  if (i < n) return seqBase_ + i;
  return deltaRef_ != nullptr ? deltaRef_->sequenceAt(i - n) : -1;
}

TCString& TZeXCrl::getSerialAt(TCString& out, int i) {
  TZeXCrlLockScope l(*this, true);
  X509_REVOKED* e = at(i);
  const ASN1_INTEGER* s = e != nullptr ? X509_REVOKED_get0_serialNumber(e) : nullptr;
  // When the index is out of range the caller's string is returned as it came in, so an old value
  // in it is not a sign of success.
  if (s == nullptr) return out;
  if (ASN1_STRING_length(s) <= 8)
    out.assignBuffer(ASN1_STRING_get0_data(s), static_cast<size_t>(ASN1_STRING_length(s)));
  else
    out = TCASN1Integer(s).toHex();
  return out;
}

// Covers this CRL's own entries only; an index beyond them gives a blank entry instead of going on
// into the delta.
TZeX509Rev TZeXCrl::getRev(int i) {
  TZeXCrlLockScope l(*this, false);
  X509_REVOKED* e = revoked_at(i);
  if (e == nullptr) return TZeX509Rev();
  TZeX509Rev r(e);
  r.setSequence(sequenceAt(i));
  return r;
}

bool TZeXCrl::addRev(const TZeX509Rev& entry) {
  try {
    TZeXCrlLockScope l(*this, false);
    // The entry is duplicated because the CRL takes over what is added. The caller's object keeps
    // its own, and the duplicate frees itself if OpenSSL refuses it.
    ze::X509RevokedPtr e(entry.get(true));
    if (crl_ != nullptr && e != nullptr) {
      // The cache must match before the append. Pushing one reason onto a list that was already
      // out of step would attach it to the wrong entry.
      if (reasons_.size() != static_cast<size_t>(numRev())) numberEntries();
      if (X509_CRL_add0_revoked(crl_.get(), e.get()) == 1) {
        X509_REVOKED* added = e.release();  // the CRL holds it now
        reasons_.push_back(getRevRevokeReason(added));
      }
    }
    // The delta's entries follow the base's in one numbering.
    if (deltaRef_ != nullptr) deltaRef_->initSequence(seqBase_ + numRev());
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE, метод: 'TZeXCrl::addRev()'");
  }
  modified_ = true;
  return true;
}

bool TZeXCrl::addV3ext(const X509_EXTENSION* ext) {
  try {
    TZeXCrlLockScope l(*this, false);
    // OpenSSL stores a copy, so the extension remains the caller's; the cast is there only because
    // the parameter is not const in its interface.
    if (crl_ != nullptr && ext != nullptr) X509_CRL_add_ext(crl_.get(), const_cast<X509_EXTENSION*>(ext), -1);
    // The new extension may be a CRL number, a delta indicator or a key identifier, so the values
    // cached from those are no longer reliable.
    dropNumbers();
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE, метод: 'TZeXCrl::addV3ext()'");
  }
  modified_ = true;
  return true;
}

bool TZeXCrl::addV3ext(const x509v3ext& ext) { return addV3ext(ext.isValid() ? ext.get(false) : nullptr); }

// Finds the first own entry for the serial and does not look into the delta or weigh later
// entries; getCurrentReason does that. A reason of 0 switches the filter off.
bool TZeXCrl::findRevoked(const TCASN1Integer& serial, TZeX509Rev& out, int reason) {
  TZeXCrlLockScope l(*this, false);
  const ASN1_INTEGER* s = serial.value();
  if (s == nullptr) return false;
  for (int i = 0; i < numRev(); ++i) {
    X509_REVOKED* e = revoked_at(i);
    if (ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(e), s) != 0) continue;
    if (reason != 0 && reasonAt(i) != reason) continue;
    out.set(e, true);
    out.setSequence(sequenceAt(i));
    return true;
  }
  return false;
}

// Moves the entries rather than copying them, so the delta ends up without any. With 100 entries
// here and 3 there, this CRL ends with 103 and the delta's numbering restarts at 103.
bool TZeXCrl::copyDeltaElements() {
  if (deltaRef_ == nullptr) return false;
  TZeXCrlLockScope l(*this, true);
  STACK_OF(X509_REVOKED)* from = deltaRef_->revoked(false);
  if (reasons_.size() != static_cast<size_t>(numRev())) numberEntries();
  while (sk_X509_REVOKED_num(from) > 0) {
    // Taking from the front keeps the order of the entries, on which foldSerial depends to tell
    // earlier from later.
    ze::X509RevokedPtr e(sk_X509_REVOKED_shift(from));
    if (crl_ != nullptr && X509_CRL_add0_revoked(crl_.get(), e.get()) == 1) {
      X509_REVOKED* moved = e.release();  // this CRL holds it now
      reasons_.push_back(getRevRevokeReason(moved));
    }
  }
  deltaRef_->modified_ = true;
  // Also rebuilds the delta's reasons, which still describe the entries that have just left it.
  deltaRef_->initSequence(seqBase_ + numRev());
  modified_ = true;
  return true;
}

void TZeXCrl::assignDeltaCrl(TZeXCrl* delta) {
  // A CRL that was its own delta would send at, lock and foldSerial into endless recursion.
  if (delta == this) return;
  // The delta is not owned: whoever made it must keep it alive until it is replaced or detached
  // with null.
  deltaRef_ = delta;
  if (delta != nullptr) {
    delta->setBaseCrlNumber(crlNumber());
    delta->initSequence(seqBase_ + numRev());
  }
  // The caption's wording depends on whether a delta is assigned.
  tCapt_.clear();
}

bool TZeXCrl::haseActualDelta() { return deltaRef_ != nullptr && deltaRef_->crlNumber() > crlNumber(); }

// Compares like with like: a delta is measured against the other side's delta, not its base. A
// missing counterpart loses, and equal numbers do not count as later.
bool TZeXCrl::isLatestThan(TZeXCrl* other) {
  if (other == nullptr) return true;
  if (isDelta()) {
    other = other->getDelta();
    if (other == nullptr) return true;
  }
  return other->crlNumber() < crlNumber();
}

// Compares issue dates, not numbers, and only between CRLs of the same authority key; otherwise
// the answer is null. On equal dates the other CRL is returned.
TZeXCrl* TZeXCrl::whoIsLatest(TZeXCrl* other) {
  if (other == nullptr) return nullptr;
  const ASN1_OCTET_STRING* a = getAuthorityKeyID();
  const ASN1_OCTET_STRING* b = other->getAuthorityKeyID();
  if (a == nullptr || b == nullptr || ASN1_OCTET_STRING_cmp(a, b) != 0) return nullptr;
  return lastUpdate_t(false) > other->lastUpdate_t(false) ? this : other;
}

bool TZeXCrl::issuing(bool withDelta) {
  bool on = issuing_.load();
  if (withDelta && deltaRef_ != nullptr) on = on || deltaRef_->issuing(false);
  return on;
}

// ---- verification -------------------------------------------------------------------------------

ZEXSTATUS TZeXCrl::verify(EVP_PKEY* key) {
  if (key == nullptr) return ZEX_E_NO_KEY;
  if (crl_ == nullptr) return ZEX_E_VERIFY;
  ze::EvpPkeyPtr signer(keyForSignature(key, X509_CRL_get_signature_nid(crl_.get())));
  // The result is compared with 1 because OpenSSL may also answer with a negative value for an
  // error, which must not pass for success.
  bool ok = signer != nullptr && X509_CRL_verify(crl_.get(), signer.get()) == 1;
  ERR_clear_error();
  return ok ? ZEX_OK : ZEX_E_VERIFY;
}

ZEXSTATUS TZeXCrl::x509verify(TZeX509* issuer) {
  try {
    TZeXCrlLockScope l(*this, false);
    // Calling verify with a null key gives the "no key" status, so a missing issuer or CRL is
    // reported the same way as a missing key.
    if (issuer == nullptr || issuer->getCert() == nullptr || crl_ == nullptr) return verify(nullptr);
    X509_NAME* subject = issuer->getSubjectName();
    X509_NAME* crlIssuer = X509_CRL_get_issuer(crl_.get());
    // The strict comparison comes first; isEquivalent gives names that differ in encoding or form
    // a second chance before the CRL is rejected.
    if (X509_NAME_cmp(subject, crlIssuer) != 0 && !TZeX509Name(subject).isEquivalent(TZeX509Name(crlIssuer)))
      return zexLog(ZEX_E_CERT_RIGHTS, "СОС не был издан \"%s\".", issuer->commonName().c_str());
    // For a certificate without a key usage extension OpenSSL returns all bits set, so such an
    // issuer passes. One that has the extension must list CRL signing.
    if ((X509_get_key_usage(issuer->getCert()) & KU_CRL_SIGN) == 0)
      return zexLog(ZEX_E_CERT_RIGHTS, "Сертификат \"%s\" не обладает полномочиями подписи СОС.",
                    issuer->commonName().c_str());
    return verify(issuer->getPubKey());
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE, метод: 'TZeXCrl::verify()'");
    return ZEX_E_OPERATION;
  }
}

// The new object has its own copy of the CRL and the file details, but no delta or issuer link,
// and its kind is the plain CRL even when this one is an archive.
TZeX509Base* TZeXCrl::duplicate() {
  auto c = std::make_unique<TZeXCrl>(ZEX_KIND_CRL);
  c->set(get(true));
  c->fileSize_ = fileSize_;
  c->fileTime_ = fileTime_;
  c->fileName_ = fileName_;
  c->modified_ = modified_;
  return c.release();  // the caller's
}

// ---- queries ---------------------------------------------------------------------------------------

void TZeXCrl::foldSerial(const ASN1_INTEGER* serial, int& state, X509_REVOKED*& entry) {
  TZeXCrlLockScope l(*this, false);
  for (int i = 0; i < numRev(); ++i) {
    X509_REVOKED* e = revoked_at(i);
    if (ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(e), serial) != 0) continue;
    // An entry without a reason code is revoked all the same (unspecified).
    int r = reasonAt(i) < 0 ? 0 : reasonAt(i);
    // A hold or a renewal after a final revocation changes nothing.
    if (!crlEntryTakesOver(state, r)) continue;
    state = r;
    entry = e;
  }
  // The entry handed back lies inside one of the two CRLs, so the caller must hold both locks for
  // as long as it uses it.
  if (deltaRef_ != nullptr) deltaRef_->foldSerial(serial, state, entry);
}

// Answers -1 when the serial is null or not listed, and 0 or more when it is; an entry without a
// reason code gives 0. Testing for a non-zero result would therefore be wrong.
int TZeXCrl::getCurrentReason(const TCASN1Integer& serial, TCRevokeInfo* info) {
  const ASN1_INTEGER* s = serial.value();
  if (s == nullptr) return -1;
  TZeXCrlLockScope l(*this, true);
  int state = -1;
  X509_REVOKED* entry = nullptr;
  foldSerial(s, state, entry);
  // Done inside the lock scope, because entry points into a CRL that another thread could replace
  // once the locks are gone.
  if (entry != nullptr && info != nullptr) info->set(entry);
  return state;
}

// The current reason is reported even when the new one is refused, so the caller can explain the
// refusal.
bool TZeXCrl::isCompartibleReasons(const TCASN1Integer& serial, int newReason, int* current) {
  int r = getCurrentReason(serial, nullptr);
  if (current != nullptr) *current = r;
  return isCompartibleCrlReasons(newReason, r);
}

int TZeXCrl::getLastReasonsVector(TCRevokeVector& vector) {
  TZeXCrlLockScope l(*this, true);
  // Each serial's entries folded in order, as getCurrentReason does, so that a
  // hold or a renewal never stands for a final revocation listed before it.
  TCRevokeVector own(numRev() > 0 ? numRev() : 1);
  for (int i = 0; i < numRev(); ++i) {
    TCRevokeInfo info(revoked_at(i));
    TCRevokeInfo* held = own.findMutable(info.serial);
    if (held == nullptr)
      own.insert(&info);
    else if (crlEntryTakesOver(std::max(held->reason, 0), std::max(info.reason, 0)))
      *held = info;
  }
  // Serials already in the vector are left as they are. To combine a pair, gather from the delta
  // first and from the base second, so that the newer state stands.
  for (int i = 0; i < own.count(); ++i)
    if (vector.find(own.at(i)->serial) == nullptr) vector.insert(own.at(i));
  return vector.count();
}

int TZeXCrl::getRevokesInfo_date(TCRevokeVector& vector, time_t since) {
  TZeXCrlLockScope l(*this, true);
  for (int i = totalRev() - 1; i >= 0; --i) {
    X509_REVOKED* e = at(i);
    // Walks back from the newest entry and stops at the first that is too old, so the list must be
    // in date order. With dates 10, 20, 30 and since 15 it takes 30 and 20, then ends at 10.
    if (e == nullptr || getRevokationDate(e, true) < since) break;
    TCRevokeInfo info(e);
    // Going backwards, the first entry met for a serial is its latest, so earlier ones are passed
    // over.
    if (vector.find(info.serial) == nullptr) vector.insert(&info);
  }
  return vector.count();
}

// Reads the entries from the given index on, in the joint numbering: with 103 in total and from
// 100, it takes the last three. A negative start means the beginning.
int TZeXCrl::getRevokesInfo(TCRevokeVector& vector, TCStringList& revokeIDs, int from) {
  int room = totalRev() - from;
  if (room > 0) vector.reserve(vector.count() + room);
  TZeXCrlLockScope l(*this, true);
  for (int i = from < 0 ? 0 : from; i < totalRev(); ++i) {
    X509_REVOKED* e = at(i);
    if (e == nullptr) break;
    TCRevokeInfo info(e);
    // Here the walk goes forwards, so a later entry replaces the earlier one for its serial.
    // revokeIDs still receives an identifier for each entry read, repeats included.
    if (TCRevokeInfo* old = vector.findMutable(info.serial))
      *old = info;
    else
      vector.insert(&info);
    revokeIDs.add(info.revokeID);
  }
  return vector.count();
}

// ---- identifiers ----------------------------------------------------------------------------------

TCString getDeltaDBIDStr(const TCString& id) {
  return id.length() >= 40 ? id.subString(0, id.length() / 2) : id;
}

bool isDeltaCrlDBIDStr(const char* id) { return id == nullptr || strlen(id) < 40; }

TCString TZeXCrl::getDBIDStr() {
  TCASN1OctetString& key = getKeyID();
  if (getClass() == ZEX_KIND_ARCH_CRL) {
    if (key.empty()) return TCString();
    // The record is 32 bytes of key, then the next update and the CRL number, 4 bytes each. A
    // shorter key leaves zeros behind it and a longer one is cut. Hashing all three gives
    // successive archived CRLs of one key different identifiers.
    uint8_t rec[40] = {};
    const ASN1_OCTET_STRING* k = key.value();
    int n = std::min(ASN1_STRING_length(k), 32);
    memcpy(rec, ASN1_STRING_get0_data(k), static_cast<size_t>(n));
    // The stored record keeps 32-bit fields: the time is taken unsigned, so
    // dates up to 2106 keep their value.
    uint32_t next = static_cast<uint32_t>(getNextUpdateTime(false));
    uint32_t number = static_cast<uint32_t>(crlNumber());
    for (int i = 0; i < 4; ++i) {
      // Written lowest byte first whatever the machine's byte order, so stored identifiers agree
      // everywhere. Number 258 becomes 02 01 00 00.
      rec[32 + i] = static_cast<uint8_t>(next >> (8 * i));
      rec[36 + i] = static_cast<uint8_t>(number >> (8 * i));
    }
    TCG3411Hash hash;
    uint8_t digest[64] = {};
    size_t len = sizeof(digest);
    if (hash.begin() != 0 || hash.update(rec, sizeof(rec)) != 0 || hash.end() != 0 ||
        hash.getHash(digest, &len) != 0)
      return TCString();
    TCString out;
    out.assignBuffer(digest, len);
    return out;
  }
  TCString id = key.toHex(false);
  return isDelta() ? getDeltaDBIDStr(id) : id;
}

// ---- distribution points --------------------------------------------------------------------------

void TZeXCrl::loadDCDP() {
  // One pass looks for both addresses, so finding either is enough not to parse again.
  if (empty() || !httpDCDP_.isEmpty() || !ldapDCDP_.isEmpty()) return;
  TZeXCrlLockScope l(*this, false);
  ze::CrlDistPointsPtr held(
      static_cast<CRL_DIST_POINTS*>(X509_CRL_get_ext_d2i(crl_.get(), NID_freshest_crl, nullptr, nullptr)));
  CRL_DIST_POINTS* points = held.get();
  ERR_clear_error();
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    DIST_POINT* dp = sk_DIST_POINT_value(points, i);
    // Type 0 is the full name form. The other form is relative to the issuer's name and holds no
    // address.
    if (dp->distpoint == nullptr || dp->distpoint->type != 0) continue;
    GENERAL_NAMES* names = dp->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, j);
      if (gn->type != GEN_URI) continue;
      TCString uri(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.uniformResourceIdentifier)),
                   static_cast<size_t>(ASN1_STRING_length(gn->d.uniformResourceIdentifier)));
      // The scheme is matched in lower case while the address keeps its spelling. If several
      // points share a scheme, the last one stays; an https address matches neither test.
      if (uri.lower().startsWith("ldap:")) ldapDCDP_ = uri;
      if (uri.lower().startsWith("http:")) httpDCDP_ = uri;
    }
  }
}

TCString TZeXCrl::getHttpDCDP() {
  if (httpDCDP_.isEmpty()) loadDCDP();
  return httpDCDP_;
}

TCString TZeXCrl::getLdapDCDP() {
  if (ldapDCDP_.isEmpty()) loadDCDP();
  return ldapDCDP_;
}

// ---- captions and views --------------------------------------------------------------------------

TCString TZeXCrl::tCapt() {
  TZeX509* issuer = getIssuerCrt();
  // Without an issuer nothing is cached, so the caption can still be made once a certificate is
  // linked.
  if (tCapt_.isEmpty() && issuer != nullptr) {
    tCapt_.printf(zexTrFmt("%s-СОС, издатель: %s"), deltaRef_ != nullptr ? tr("Базовый") : tr("Дельта"),
                  issuer->getSubjectSerial().c_str());
  }
  return tCapt_;
}

TCString TZeXCrl::crlCapt(bool capital) {
  // Only the delta wording has a capital form of its own, as the plain abbreviation is already in
  // capitals.
  auto plain = [&](bool cap) -> TCString {
    if (!isDelta()) return TCString(tr("СОС"));
    return TCString(tr(cap ? "Дельта-СОС" : "дельта-СОС"));
  };
  if (getClass() != ZEX_KIND_ARCH_CRL) return plain(capital);
  if (crlCapt_.isEmpty()) {
    TCString word = tr("архивный");
    crlCapt_ = TCString::format("%s %s", word.c_str(), plain(false).lower().c_str());
  }
  if (!capital) return crlCapt_;
  // The capital form starts with the Latin A in place of the first letter.
  TCString word = tr("архивный");
  // Finds how many bytes the first letter takes in UTF-8, so that it is cut off whole. The
  // Cyrillic letter starts with byte D0, which gives 2; a translation that starts with a plain
  // Latin letter gives 1.
  int first = (static_cast<unsigned char>(word[0]) >= 0xC0) ? (static_cast<unsigned char>(word[0]) >= 0xE0 ? 3 : 2) : 1;
  if (static_cast<unsigned char>(word[0]) >= 0xF0) first = 4;
  return TCString("A") + word.subString(first) + " " + plain(false).lower();
}

void TZeXCrl::setClass(int kind) {
  TCASN1Base::setClass(kind);
  // The cached caption belongs to the archive kind, so a change of kind must not leave it
  // standing.
  crlCapt_.clear();
}

TCString& TZeXCrl::printV3ext(TCString& out) {
  try {
    TZeXCrlLockScope l(*this, false);
    if (crl_ != nullptr) TX509v3ExtList(X509_CRL_get0_extensions(crl_.get())).getHtml(out, true);
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE, метод: 'TZeXCrl::printV3ext()'");
  }
  return out;
}

namespace {
// Appends the part shared by both views: issuer, dates, entry count and extensions. A next update
// that has passed is shown in red, judged by the present time with no tolerance.
void crlHead(TZeXCrl& crl, TCString& out) {
  htmlAddSectionHeader(out, tr("Издан"));
  if (X509_CRL* c = crl.get(false)) TZeX509Name(X509_CRL_get_issuer(c)).getHtml(out);
  out.cat_printf(zexTrFmt("<br><table><tr><td><b>Дата издания:</b></font></td><td>%s</td></tr>"),
                 crl.getLastUpdate().toPretty(true, true).c_str());
  if (crl.nextUpdate(false) != nullptr) {
    TCString next = crl.getNextUpdate().toPretty(true, true);
    if (crl.isActual(0, false, 0))
      out.cat_printf(zexTrFmt("<tr><td><b>Актуален до:</b></font></td><td>%s</td></tr>"), next.c_str());
    else
      out.cat_printf(zexTrFmt("<tr><td><b>Актуален до:</b></font></td><td><font color=\"red\">%s</font></td></tr>"),
                     next.c_str());
  }
  out.cat_printf(zexTrFmt("<tr><td><b>Количество элементов:</b></font></td><td>%d</td></tr></table>"),
                 crl.numRev());
  htmlAddSectionHeader(out, tr("Расширения"));
  crl.printV3ext(out);
}
}  // namespace

TCString& TZeXCrl::getView(TCString& html, bool, const char*) {
  if (empty()) return html;
  TZeXCrlLockScope l(*this, true);
  crlHead(*this, html);
  htmlAddSectionHeader(html, tr("Электронная подпись"));
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  // The signature and algorithm are borrowed from the CRL, so they are used under the lock and not
  // freed.
  X509_CRL_get0_signature(crl_.get(), &sig, &alg);
  htmlAddSignatureView(html, sig, alg);
  return html;
}

TCString& TZeXCrl::htmlView(TCString& out, bool compact) {
  if (empty()) return out;
  TZeXCrlLockScope l(*this, true);
  // A CRL with a delta assigned is titled as the base, one that is itself a delta as such, and
  // others get no extra word.
  const char* word = deltaRef_ != nullptr ? tr("базовом ") : isDelta() ? tr("дельта-") : "";
  out += "<body rigthmargin=\"10\">";
  // Set before the tables are produced, since it supplies the default padding for them.
  setDefHTMLCellPadding(compact ? 0 : 2);
  out.cat_printf(zexTrFmt("<blockquote><font  size=5 color=\"#083B7A\"><b>Информация о %sсписке отозванных "
                          "сертификатов</b></font></blckquote>"),
                 word);
  crlHead(*this, out);
  if (numRev() > 0) {
    htmlAddSectionHeader(out, tr("Список"));
    out += tr("<TABLE WIDTH=\"100%\" CELLSPACING=\"2\" CELLPADDING=\"2\" BORDER=\"0\"><b><tr bgcolor=\"#add8e6\">"
              "<td>№</td><td>Серийный №</td><td>Причина</td><td>Дата отзыва</td><td>Дата обнаружения</td></tr></b>");
    for (int i = 0; i < numRev(); ++i) {
      TCRevokeInfo info;
      info.simpleSet(revoked_at(i), true);
      TCString inv = info.invDate != 0 ? dateTimeStr(localToGM(static_cast<time_t>(info.invDate))) : TCString("_");
      out.cat_printf("<tr><td>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>", i + 1,
                     htmlEscaped(info.serial).c_str(), getRevokedReason(info.reason),
                     dateTimeStr(localToGM(static_cast<time_t>(info.revDate))).c_str(), inv.c_str());
    }
    out += "</table>";
  }
  // The delta's report follows in the same text with its own heading, and its entries are numbered
  // from 1 again.
  if (deltaRef_ != nullptr) deltaRef_->htmlView(out, compact);
  return out;
}

bool TZeXCrl::saveToHtml(const char* fileName) {
  TCString html;
  htmlView(html, false);
  TCStringList list;
  list.add(html);
  return list.saveToFile(fileName) == 0;
}

// ---- factory ---------------------------------------------------------------------------------

namespace {
// The new object belongs to whoever asked the factory for it. One maker serves both kinds because
// the constructor passes the kind on to init.
TZeX509Base* makeCrl(int kind) { return new TZeXCrl(kind); }
// The factory makes CRLs and archive CRLs as soon as the library is loaded.
const bool g_crlMakers = [] {
  registerZeXBaseMaker(ZEX_KIND_CRL, makeCrl);
  registerZeXBaseMaker(ZEX_KIND_ARCH_CRL, makeCrl);
  return true;
}();
}  // namespace
