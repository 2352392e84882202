/*
 * Keeps a revocation request as a CRL entry inside the signed container p7_, with the decoded
 * entry at hand in rev_. Setting a container, reading a file and importing a PKCS#7 object end in
 * decodeEntry, which brings rev_ in line with p7_; setting an entry goes the other way and builds
 * the container from it. The common name is kept in rev_ apart from the entry, so decoding carries
 * it over and the additional-data methods store it separately. x509verifyRightsInt decides whether
 * a certificate's holder may request this revocation.
 */
#include "zex/ZeXRevReq.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeXHtml.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXPkcs7.h"

TZeXRevReq::TZeXRevReq() { init(ZEX_KIND_REV_REQ); }

TZeXRevReq::TZeXRevReq(X509_REVOKED* entry) : TZeXRevReq() { set(entry); }

TZeXRevReq::TZeXRevReq(const TZeX509Rev* entry) : TZeXRevReq() { setRevoked(entry); }

TZeXRevReq::TZeXRevReq(const TZeXRevReq& other) : TZeXRevReq() {
  TZeXRevReq::set(other.p7_.get());
  // The certificate is copied, since each object owns its own through a unique_ptr.
  if (other.revokedCert_ != nullptr) revokedCert_ = std::make_unique<TZeX509>(*other.revokedCert_);
}

TZeXRevReq::TZeXRevReq(NSKZ_PKCS7* p7) : TZeXRevReq() { TZeXRevReq::set(p7); }

TZeXRevReq::~TZeXRevReq() = default;

// The common name is saved before rev_ is replaced and put back afterwards. Without an entry rev_
// is emptied, so that an earlier one can't pass for the content of the new container.
bool TZeXRevReq::decodeEntry() {
  X509_REVOKED* e = getNSKZRevoked(p7_.get());
  if (e == nullptr) {
    TCString name = rev_.commonName();
    rev_ = TZeX509Rev();
    rev_.setCommonName(name);
    return false;
  }
  TCString name = rev_.commonName();
  rev_.set(e, false);
  rev_.setCommonName(name);
  return true;
}

// A null entry changes nothing. Otherwise rev_ is filled first, because the container is built
// from it, and no decoding is needed afterwards.
bool TZeXRevReq::set(X509_REVOKED* entry) {
  if (entry == nullptr) return false;
  rev_.set(entry, true);
  NSKZ_PKCS7* p7 = newNSKZRevReq(rev_.get(false));
  hold(p7);
  return p7 != nullptr;
}

// The result tells whether an entry was found in the container.
bool TZeXRevReq::set(NSKZ_PKCS7* p7) {
  TZeXNPkcs7::set(p7);
  return decodeEntry();
}

bool TZeXRevReq::read(const char* file) { return TZeXNPkcs7::read(file) && decodeEntry(); }

// The object stays owned here. With create, the first call makes an empty certificate for the
// caller to fill; without it, null means none was attached.
TZeX509* TZeXRevReq::revokedCert(bool create) {
  if (revokedCert_ == nullptr && create) revokedCert_ = std::make_unique<TZeX509>();
  return revokedCert_.get();
}

TCASN1Integer TZeXRevReq::getSerial() {
  const ASN1_INTEGER* serial = rev_.getSerialNum();
  return serial != nullptr ? TCASN1Integer(serial) : TCASN1Integer();
}

// The time is borrowed from the entry in rev_ and must not be freed by the caller.
const ASN1_TIME* TZeXRevReq::getRevokeTime(bool) {
  const X509_REVOKED* e = rev_.get(false);
  return e != nullptr ? X509_REVOKED_get0_revocationDate(e) : nullptr;
}

// Prefers the subject key identifier of the entry and falls back to the serial's bytes: serial
// 0x0102 gives the two octets 01 02. With neither, the identifier is empty and the result false.
bool TZeXRevReq::setup_keyID() {
  ze::Asn1OctetPtr id(rev_.getSubjectKeyID(nullptr));
  if (id != nullptr) {
    keyID_.set(id.release(), false);
  } else {
    TCASN1Integer serial = getSerial();
    const ASN1_STRING* s = serial.value();
    keyID_.clear();
    if (s != nullptr && s->length > 0) {
      ze::Asn1OctetPtr os(ASN1_OCTET_STRING_new());
      if (os != nullptr && ASN1_OCTET_STRING_set(os.get(), s->data, s->length)) keyID_.set(os.release(), false);
    }
  }
  return !keyID_.empty();
}

TZeX509Base* TZeXRevReq::duplicate() { return new TZeXRevReq(p7_.get()); }

// The name follows the base class data in the stream, so reading and writing must keep the same
// order.
ZEXSTATUS TZeXRevReq::readAdditionalData(TCMemoryIOStream& stream) {
  ZEXSTATUS status = TZeXNPkcs7::readAdditionalData(stream);
  if (zexFailed(status)) return status;
  TCString name;
  if (!stream.readString(name)) return ZEX_E_OBJECT_LOAD;
  rev_.setCommonName(name);
  return status;
}

ZEXSTATUS TZeXRevReq::writeAdditionalData(TCMemoryIOStream& stream) {
  ZEXSTATUS status = TZeXNPkcs7::writeAdditionalData(stream);
  if (zexFailed(status)) return status;
  return stream.writeString(commonName()) ? status : ZEX_E_OBJECT_SAVE;
}

namespace {
bool sameSerial(const ASN1_INTEGER* a, const ASN1_INTEGER* b) {
  // An empty serial names no certificate.
  return a != nullptr && b != nullptr && a->length > 0 && ASN1_INTEGER_cmp(a, b) == 0;
}

// The issuer named by the entry's certificate-issuer extension, or null.
bool entryIssuerIs(const X509_REVOKED* e, const X509_NAME* issuer) {
  ze::GeneralNamesPtr names(
      static_cast<GENERAL_NAMES*>(X509_REVOKED_get_ext_d2i(e, NID_certificate_issuer, nullptr, nullptr)));
  bool found = false;
  // When the extension is absent the count is -1 and the loop is skipped. Names other than
  // directory names can't match.
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()) && !found; ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names.get(), i);
    found = g->type == GEN_DIRNAME && X509_NAME_cmp(g->d.directoryName, issuer) == 0;
  }
  ERR_clear_error();
  return found;
}
}  // namespace

// Compares serials only; the issuer is checked by x509verifyRightsInt.
bool TZeXRevReq::isSameRequest(TZeX509* cert) {
  return cert != nullptr && sameSerial(rev_.getSerialNum(), cert->serialNumber());
}

bool TZeXRevReq::x509verifyRightsInt(TZeX509* cert) {
  if (cert == nullptr || cert->getCert() == nullptr) return false;
  // Certificates with authority over revocation pass whatever serial the entry names.
  if (cert->canSignRevRequests() || cert->isCA()) return true;
  // The holder revokes its own certificate: the same serial from the same
  // issuer, or the same key. A serial alone names a certificate of any CA.
  if (!isSameRequest(cert)) return false;
  const X509_REVOKED* e = rev_.get(false);
  const X509_NAME* issuer = X509_get_issuer_name(cert->getCert());
  // An attached certificate settles the question alone: if its issuer differs, the extension and
  // key identifier below are not consulted.
  if (revokedCert_ != nullptr && revokedCert_->getCert() != nullptr)
    return X509_NAME_cmp(X509_get_issuer_name(revokedCert_->getCert()), issuer) == 0;
  if (e != nullptr && entryIssuerIs(e, issuer)) return true;
  ze::Asn1OctetPtr id(rev_.getSubjectKeyID(nullptr));
  const ASN1_OCTET_STRING* own = cert->getSubjectKeyIdRef();
  // An empty identifier is ruled out first, because two empty ones would compare equal.
  return id != nullptr && own != nullptr && id->length > 0 && ASN1_OCTET_STRING_cmp(id.get(), own) == 0;
}

// Appends to html and leaves what is already there; without an entry only the notice is added.
TCString& TZeXRevReq::getView(TCString& html, bool, const char*) {
  if (rev_.empty()) {
    html += zmrTranslateString("<<Запрос отсутствует>>");
    return html;
  }
  TCString entry;
  html += rev_.getDescription(entry);
  html += "<p><table>";
  htmlAddStatusRow(html, this, false, 0);
  html += "</table></p>";
  getSignersView(html, false);
  return html;
}

ZEXSTATUS TZeXRevReq::importP7(TZeXPkcs7& p7, bool addCert) {
  ZEXSTATUS status = TZeXNPkcs7::importP7(p7, addCert);
  if (zexFailed(status)) return status;
  // The import itself may succeed with content that is no revocation entry, which is reported as a
  // bad structure.
  return decodeEntry() ? ZEX_OK : ZEX_E_BAD_STRUCTURE;
}

namespace {
TZeX509Base* makeRevReq(int) { return new TZeXRevReq(); }
// Registers the maker during static initialization, before main runs.
const bool g_revReqMaker = [] {
  registerZeXBaseMaker(ZEX_KIND_REV_REQ, makeRevReq);
  return true;
}();
}  // namespace
