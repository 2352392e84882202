/*
 * Keeps a certificate request in two forms, the signed envelope in p7_ and the request in req_. An
 * incoming envelope or file is stored first and then decoded by decodeReq, while a bare request is
 * copied into req_ and wrapped in a new envelope. Who vouches for it is judged from the
 * certificates in issuers(). getConfirmedMode sums them up in confirmedMode_ and in bits of
 * flags_, so code that tests those bits calls it first.
 */
#include "zex/ZeXSignedReq.h"

#include <openssl/err.h>

#include <ctime>
#include <memory>

#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeXHtml.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXProfileServices.h"

namespace {
// Days before a certificate's expiry in which a key change is on time, for a
// request without a profile.
constexpr int kDefaultChangeWarnDays = 31;
constexpr time_t kDaySeconds = 86400;
}  // namespace

TZeXSignedReq::TZeXSignedReq() { init(ZEX_KIND_SIGN_REQ); }

TZeXSignedReq::TZeXSignedReq(const TZeX509Req* req) : TZeXSignedReq() {
  setReq(req);
  if (req != nullptr) setLockPassword(const_cast<TZeX509Req*>(req)->getLockPassword());
}

TZeXSignedReq::TZeXSignedReq(const TZeXSignedReq& other) : TZeXSignedReq() {
  TZeXSignedReq::set(other.p7_.get());
  setLockPassword(const_cast<TZeXSignedReq&>(other).getLockPassword());
}

TZeXSignedReq::TZeXSignedReq(NSKZ_PKCS7* p7) : TZeXSignedReq() { TZeXSignedReq::set(p7); }

TZeXSignedReq::TZeXSignedReq(const char* fileName) : TZeXSignedReq() { read(fileName); }

TZeXSignedReq::~TZeXSignedReq() = default;

bool TZeXSignedReq::decodeReq() {
  // The mode was worked out for the previous envelope; 0 makes getConfirmedMode look at the
  // signers again.
  confirmedMode_ = 0;
  X509_REQ* r = getNSKZReq(p7_.get());
  if (r == nullptr) {
    req_.free();
    return false;
  }
  req_.set(r);
  return true;
}

bool TZeXSignedReq::set(X509_REQ* req) {
  if (req == nullptr) return false;
  // Copied through its DER, as the request object copies.
  X509_REQ* copy = TZeX509Req(req).get(true);
  if (copy == nullptr) return false;
  req_.set(copy);
  confirmedMode_ = 0;
  // Built from req_ rather than the caller's pointer, so the envelope and the kept request come
  // from the same copy.
  NSKZ_PKCS7* p7 = newNSKZSignedReq(req_.get(false));
  hold(p7);
  return p7 != nullptr;
}

bool TZeXSignedReq::set(NSKZ_PKCS7* p7) {
  TZeXNPkcs7::set(p7);
  return decodeReq();
}

bool TZeXSignedReq::read(const char* file) { return TZeXNPkcs7::read(file) && decodeReq(); }

bool TZeXSignedReq::empty() { return TZeXNPkcs7::empty() || req_.empty(); }

void TZeXSignedReq::free() {
  TZeXNPkcs7::free();
  req_.free();
  confirmedMode_ = 0;
}

void TZeXSignedReq::clean() {
  TZeXNPkcs7::clean();
  req_.clean();
  confirmedMode_ = 0;
  init(ZEX_KIND_SIGN_REQ);
}

// The caller owns the result. It is made from the envelope alone, so unlike the copy constructor
// this does not pass on the lock password.
TZeX509Base* TZeXSignedReq::duplicate() { return new TZeXSignedReq(p7_.get()); }

TCString TZeXSignedReq::getLockPassword() {
  if (!req_.empty()) return req_.getLockPassword();
  return TZeXNPkcs7::getLockPassword();
}

bool TZeXSignedReq::isSelfRequest(TZeX509* cert) {
  if (cert == nullptr) return false;
  // An empty serial-number attribute or an absent identifier matches nothing.
  TCString own = getSubjectSerialNumber();
  if (!own.isEmpty() && own == cert->getSubjectSerialNumber()) return true;
  TCASN1OctetString& mine = getUserID();
  TCASN1OctetString& theirs = cert->getUserID();
  if (mine.empty() || theirs.empty()) return false;
  const ASN1_STRING* v = mine.value();
  // An identifier of nothing but zero bytes counts as absent: 00 00 on both sides is no match, 00
  // 07 on both sides is one. A null value leaves allZero true and so fails too.
  bool allZero = true;
  for (int i = 0; v != nullptr && i < v->length; ++i) allZero = allZero && v->data[i] == 0;
  return !allZero && mine == theirs;
}

bool TZeXSignedReq::isSameRequest(TZeX509* cert) {
  if (cert == nullptr) return false;
  TCASN1OctetString& mine = getKeyID();
  return !mine.empty() && mine == cert->getKeyID();
}

bool TZeXSignedReq::isChangeRequest(TZeX509* cert) {
  if (cert == nullptr || !isSelfRequest(cert) || algID_nid() != cert->algID_nid()) return false;
  // Equal signing flags are enough, even when both are false. If they differ, shared key agreement
  // still counts: a certificate for signing and agreement matches a request for agreement alone.
  const bool samePurpose = cert->isForSign() == isForSign() ||
                           (cert->isForKeyAgreement() && isForKeyAgreement());
  return samePurpose && profileID() == cert->profileID();
}

bool TZeXSignedReq::x509verifyRightsInt(TZeX509* cert) {
  return cert != nullptr && (cert->canSignRequests() || isSelfRequest(cert) || cert->isCA());
}

unsigned TZeXSignedReq::getConfirmedMode() {
  // Only a nonzero mode is kept. While no signer has a known role, each call goes through the list
  // again.
  if (confirmedMode_ != 0) return confirmedMode_;
  TZeX509List& list = issuers();
  if (list.count() == 0) return 0;
  const time_t now = std::time(nullptr);
  // A profile's period stands as it is, 0 included; only without a profile the default.
  const TCXProfileDescriptor* pd = profile();
  const int warnDays = pd != nullptr ? zexProfileServices().changeWarnDays(pd) : kDefaultChangeWarnDays;
  for (int i = 0; i < list.count(); ++i) {
    TZeX509* c = list.at(i);
    if (isChangeRequest(c)) {
      // With 31 days, a certificate that expires in 45 days gives a start 14 days ahead, so the
      // change is early; one that expires in 20 days gives a start 11 days ago, so it is not.
      const time_t warnFrom = c->getNotAfter_time() - static_cast<time_t>(warnDays) * kDaySeconds;
      if (now < warnFrom) flags_ |= ZEX_OF_PRETERM_CHANGE;
    }
    if (isSelfRequest(c)) confirmedMode_ |= ZEX_CONFIRMED_SELF;
    if (c->isStart()) confirmedMode_ |= ZEX_CONFIRMED_START;
    if (c->isRA(true)) confirmedMode_ |= ZEX_CONFIRMED_RA;
    if (c->isCA()) confirmedMode_ |= ZEX_CONFIRMED_CA;
    if (c->isExpired(0)) flags_ |= ZEX_OF_EXPIRED_SIGNER;
  }
  return confirmedMode_;
}

bool TZeXSignedReq::isPretermChanged() {
  // Called for the bits it sets in flags_; the mode itself is not needed here.
  getConfirmedMode();
  return (flags_ & ZEX_OF_PRETERM_CHANGE) != 0;
}

bool TZeXSignedReq::haseExpiredSigners() {
  getConfirmedMode();
  return (flags_ & ZEX_OF_EXPIRED_SIGNER) != 0;
}

bool TZeXSignedReq::isSelfIssued() {
  TZeX509List& list = issuers();
  for (int i = 0; i < list.count(); ++i)
    if (isSelfRequest(list.at(i))) return true;
  return false;
}

// True when each expired issuer is the requester's own certificate, or none is expired. The index
// is that of the last expired one, or -1, and counts only on true: an expired own certificate
// followed by an expired foreign one returns false with index 0.
bool TZeXSignedReq::isExpiredSelfCertOnlyOrNone(int& index) {
  index = -1;
  TZeX509List& list = issuers();
  for (int i = 0; i < list.count(); ++i) {
    if (!list.at(i)->isExpired(0)) continue;
    if (!isSelfRequest(list.at(i))) return false;
    index = i;
  }
  return true;
}

time_t TZeXSignedReq::getPrevCertNATime(bool local) {
  for (int i = 0; i < numCert(); ++i) {
    // getCert hands over an object that must be deleted, hence the unique_ptr. The first match
    // decides, and 0 means there was none.
    std::unique_ptr<TZeX509> c(getCert(i));
    if (c && isSelfRequest(c.get()) && !c->isStart()) return c->getNotAfter_time(local);
  }
  return 0;
}

bool TZeXSignedReq::findIssuer(TZeX509* out) {
  if (out == nullptr) return false;
  TZeX509* found = TZeX509Base::getIssuerCrt();
  if (found == nullptr) {
    // Second try, when the base lookup finds nothing: the issuer is picked from the signers'
    // certificates by its key identifier.
    TCASN1OctetString id = getIssuerKeyID();
    found = id.empty() ? nullptr : issuers().byKeyID(id.value());
  }
  if (found == nullptr) return false;
  *out = *found;
  return true;
}

TCString& TZeXSignedReq::getView(TCString& html, bool full, const char* title) {
  if (empty()) {
    html += zmrTranslateString("<<Запрос отсутствует>>");
    return html;
  }
  if (full)
    htmlAddProfileHeader(html, this);
  else
    getConfirmedMode();
  TCString why;
  if (isRejected(&why))
    html += TCString::format("<p align =\"center\"><b><font color=\"maroon\">%s</font></b></p>", why.c_str());
  // req_ draws the body of the view, so it needs the envelope's status before getView runs.
  req_.setStatus(status());
  req_.getView(html, false, title);
  if (flags_ & ZEX_OF_EXPIRED_SIGNER)
    html += zmrTranslateString(
        "<p align =\"left\"><font color=\"maroon\"><b>Просрочен сертификат удостоверителя</b></font></p>");
  if (flags_ & ZEX_OF_PRETERM_CHANGE)
    html += zmrTranslateString(
        "<p align =\"left\"><font color=\"DarkGreen\"><b>Запрос сгенерирован досрочно</b></font></p>");
  getSignersView(html, full);
  if (full) htmlAddProfileFooter(html, this);
  return html;
}

ZEXSTATUS TZeXSignedReq::importP7(TZeXPkcs7& p7, bool addCert) {
  ZEXSTATUS status = TZeXNPkcs7::importP7(p7, addCert);
  if (zexFailed(status)) return status;
  // An envelope can be imported well and still carry no request, which is reported as a bad
  // structure.
  return decodeReq() ? ZEX_OK : ZEX_E_BAD_STRUCTURE;
}

namespace {
TZeX509Base* makeSignedReq(int) { return new TZeXSignedReq(); }
// The constant exists so that its initializer runs at start-up and registers the maker for this
// kind.
const bool g_signedReqMaker = [] {
  registerZeXBaseMaker(ZEX_KIND_SIGN_REQ, makeSignedReq);
  return true;
}();
}  // namespace
