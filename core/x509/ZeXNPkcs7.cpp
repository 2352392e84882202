/*
 * Keeps one signed NSKZ_PKCS7 envelope and does the work around it: DER and PEM coding, signing,
 * verifying, tag data and certificates. Decoded, imported or assigned envelopes enter through
 * hold, which also drops issuers_, the list of certificate objects built from the envelope on
 * demand. Signing drops that list as well, so the next lookup rebuilds it. Verification takes each
 * signer's key identifier, finds the certificate in the list, checks its rights and then the
 * signature. The tag data carries either a bare four-byte code or a longer record that starts with
 * a code, and the readers tell them apart by length.
 */
#include "zex/ZeXNPkcs7.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeXCspServices.h"
#include "zex/ZeXHtml.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXPkcs7.h"
#include "zex/zlog.h"

namespace {
using EnvelopePtr = ze::OsslPtr<NSKZ_PKCS7, NSKZ_PKCS7_free>;

TCString tr(const char* text) { return TCString(zmrTranslateString(text)); }
}  // namespace

// ---------------------------------------------------------------------------
// Reject record

TCRejectReqPars::TCRejectReqPars(const char* note, uint16_t v) : value(v) {
  // strncpy writes no terminator when the note fills the field, so the line below sets one in any
  // case. A longer note is cut at ZEX_REJECT_TEXT_MAX characters.
  if (note != nullptr) std::strncpy(text, note, ZEX_REJECT_TEXT_MAX);
  text[ZEX_REJECT_TEXT_MAX] = '\0';
}

// Ends the text of a record that was read as raw bytes. len counts from the start of the record,
// not of the text: with 8 bytes read, 6 of them code and value, the zero lands on text[2]. A
// length outside the record is ignored.
void TCRejectReqPars::tailTextZero(int len) {
  if (len >= 0 && len <= ZEX_REJECT_MAX_SIZE) reinterpret_cast<char*>(this)[len] = '\0';
}

// ---------------------------------------------------------------------------
// Construction and state

TZeXNPkcs7::TZeXNPkcs7() {
  init(ZEX_KIND_NSPKCS7);
  p7_.reset(NSKZ_PKCS7_new());
}

// Works on a copy made by set, so the caller keeps p7 and still has to free it.
TZeXNPkcs7::TZeXNPkcs7(NSKZ_PKCS7* p7) {
  init(ZEX_KIND_NSPKCS7);
  set(p7);
}

// The base part is built afresh, not copied, and the issuer list starts empty to be rebuilt from
// the duplicated envelope when needed.
TZeXNPkcs7::TZeXNPkcs7(const TZeXNPkcs7& other) : TZeX509Base() {
  init(ZEX_KIND_NSPKCS7);
  if (other.p7_ != nullptr) hold(NSKZ_PKCS7_dup(other.p7_.get()));
}

// The result of reading is not reported here; callers find out through empty().
TZeXNPkcs7::TZeXNPkcs7(const char* fileName) {
  init(ZEX_KIND_NSPKCS7);
  read(fileName);
}

// The qualified call names this class's own free, since a destructor can't reach an override in a
// derived class anyway.
TZeXNPkcs7::~TZeXNPkcs7() { TZeXNPkcs7::free(); }

void TZeXNPkcs7::init(int kind) { TZeX509Base::init(kind); }

// Takes ownership of p7. The list goes first because it describes the old envelope. Passing the
// pointer already held changes nothing; without that test reset would free the envelope and keep a
// dangling pointer.
void TZeXNPkcs7::hold(NSKZ_PKCS7* p7) {
  if (p7 == p7_.get()) return;
  issuers_.clean();
  p7_.reset(p7);
}

// Duplicates before the old envelope is released, so an object may be set from its own get(false).
// A null argument or a failed copy leaves the object without an envelope and returns false.
bool TZeXNPkcs7::set(NSKZ_PKCS7* p7) {
  EnvelopePtr copy(p7 != nullptr ? NSKZ_PKCS7_dup(p7) : nullptr);
  const bool made = copy != nullptr;
  hold(copy.release());
  ERR_clear_error();
  return made;
}

// With copy the caller owns the result. Without it the pointer stays this object's and ends with
// the next hold or free.
NSKZ_PKCS7* TZeXNPkcs7::get(bool copy) const {
  if (!copy || p7_ == nullptr) return p7_.get();
  return NSKZ_PKCS7_dup(p7_.get());
}

// An envelope whose structure exists but carries no data counts as empty too.
bool TZeXNPkcs7::empty() { return p7_ == nullptr || signedContent() == nullptr || getNSKZData(p7_.get()) == nullptr; }

void TZeXNPkcs7::free() {
  issuers_.clean();
  p7_.reset();
}

// Frees the content but initialises again with the present kind, so an object of another kind does
// not turn into a plain envelope.
void TZeXNPkcs7::clean() {
  TZeXNPkcs7::free();
  init(getClass());
}

// With a null out it just measures. Otherwise the encoder moves the local p, so the caller's
// pointer stays at the start of the buffer. Failure and a missing envelope both give 0.
int TZeXNPkcs7::_do_i2d(unsigned char* out) {
  if (p7_ == nullptr) return 0;
  unsigned char* p = out;
  const int n = i2d_NSKZ_PKCS7(p7_.get(), out != nullptr ? &p : nullptr);
  if (n <= 0) ERR_clear_error();
  return n > 0 ? n : 0;
}

int TZeXNPkcs7::derSize() { return _do_i2d(nullptr); }

// Returns the position just past the decoded value, so values lying one after another can be read
// in turn. Bytes that do not decode give null and leave the present envelope as it was. set makes
// its own copy, and decoded frees the original.
const unsigned char* TZeXNPkcs7::_do_d2i(const unsigned char* bytes, long length) {
  if (bytes == nullptr || length <= 0) return nullptr;
  const unsigned char* p = bytes;
  EnvelopePtr decoded(d2i_NSKZ_PKCS7(nullptr, &p, length));
  if (!decoded) {
    ERR_clear_error();
    return nullptr;
  }
  if (!set(decoded.get())) return nullptr;
  return p;
}

bool TZeXNPkcs7::pem_write(BIO* bio) {
  const bool ok = p7_ != nullptr && bio != nullptr && PEM_write_bio_NSKZ_PKCS7(bio, p7_.get()) == 1;
  ERR_clear_error();
  return ok;
}

bool TZeXNPkcs7::pem_read(BIO* bio) {
  if (bio == nullptr) return false;
  EnvelopePtr decoded(PEM_read_bio_NSKZ_PKCS7(bio, nullptr, nullptr, nullptr));
  ERR_clear_error();
  return decoded && set(decoded.get());
}

// ---------------------------------------------------------------------------
// Signers and data

TCASN1OctetString TZeXNPkcs7::getSignerKeyID(int i) const {
  const NSKZ_PKCS7_SIGNER_INFO* si = NSKZ_PKCS7_signer_at(signedContent(), i);
  return si != nullptr && si->subjectKeyIdentifier != nullptr ? TCASN1OctetString(si->subjectKeyIdentifier)
                                                               : TCASN1OctetString();
}

TCString TZeXNPkcs7::getSignerKeyIDStr(int i) const {
  const NSKZ_PKCS7_SIGNER_INFO* si = NSKZ_PKCS7_signer_at(signedContent(), i);
  TCString text;
  if (si != nullptr && si->subjectKeyIdentifier != nullptr)
    text.assignBuffer(si->subjectKeyIdentifier->data, static_cast<size_t>(si->subjectKeyIdentifier->length));
  return text;
}

// Prefers the certificate of the last issuer and falls back on the identifier written in the last
// signer record, so an answer is possible without certificates.
TCASN1OctetString TZeXNPkcs7::getIssuerKeyID() {
  if (TZeX509* last = lastIssuer()) return last->getKeyID();
  const int n = numOfSign();
  return n > 0 ? getSignerKeyID(n - 1) : TCASN1OctetString();
}

// The bytes remain the envelope's; they must not be freed, and they last no longer than it does.
// len is set to 0 when there is no data.
const unsigned char* TZeXNPkcs7::getData(unsigned& len) const {
  const ASN1_STRING* data = getNSKZData(p7_.get());
  len = data != nullptr ? static_cast<unsigned>(data->length) : 0;
  return data != nullptr ? data->data : nullptr;
}

bool TZeXNPkcs7::setTagData(const void* data, int len) {
  NSKZ_PKCS7_SIGNED* s = signedContent();
  return s != nullptr && NSKZ_PKCS7_set_tag_data(s, data, len) > 0;
}

bool TZeXNPkcs7::getTagData(void* data, int* len) const {
  NSKZ_PKCS7_SIGNED* s = signedContent();
  return s != nullptr && NSKZ_PKCS7_get_tag_data(s, data, len) > 0;
}

// Stores the low 32 bits, lowest byte first, whatever the machine's byte order: 0x12345678 becomes
// 78 56 34 12.
bool TZeXNPkcs7::setCode(long code) {
  const uint32_t v = static_cast<uint32_t>(code);
  const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  return setTagData(bytes, 4);
}

// Tries the bare code first and then the record, whose first field is also a code. code is set to
// 0 at once, so a failure does not leave the caller's old value.
bool TZeXNPkcs7::getCode(long& code) const {
  code = 0;
  int len = 4;
  NSKZ_PKCS7_SIGNED* s = signedContent();
  // A null buffer asks for the length alone. Exactly 4 bytes mean a bare code; another length goes
  // on to the record below.
  if (s != nullptr && NSKZ_PKCS7_get_tag_data(s, nullptr, &len) >= 0 && len == 4) {
    unsigned char b[4] = {};
    const bool ok = getTagData(b, &len);
    // The top byte is widened before its shift, because 0xC0 << 24 does not fit an int. The bytes
    // 19 00 90 C0 give 0xC0900019.
    if (ok) code = static_cast<long>(static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24));
    return ok;
  }
  TCRejectReqPars pars;
  if (!getRejectPars(pars)) return false;
  code = static_cast<long>(pars.code);
  return true;
}

// getSize limits the tag to the used part of the record, so a short text is not stored with its
// padding.
bool TZeXNPkcs7::setRejectInfo(const char* text, unsigned short value) {
  TCRejectReqPars pars(text, value);
  return setTagData(&pars, pars.getSize());
}

// Reads into a local record and copies it out on success, so pars is untouched on failure. The
// code is not compared here: another record of fitting length passes too, and isRejected tells
// them apart.
bool TZeXNPkcs7::getRejectPars(TCRejectReqPars& pars) const {
  TCRejectReqPars read;
  int len = ZEX_REJECT_MAX_SIZE;
  // A tag shorter than the code and value is no record.
  if (!getTagData(&read, &len) || len < 6) return false;
  // The stored text has no terminator of its own, so it is ended at the length just read before
  // anyone uses it as a string.
  read.tailTextZero(len);
  pars = read;
  return true;
}

// Both a readable record and the reject code are required. A bare four-byte tag holding that same
// code is therefore a status, not a rejection.
bool TZeXNPkcs7::isRejected(TCString* text) const {
  TCRejectReqPars pars;
  if (!getRejectPars(pars) || pars.code != ZEX_REJECT_CODE) return false;
  if (text != nullptr) *text = getRejectDescription();
  return true;
}

// Describes whatever record is readable without looking at its code; callers that need a real
// rejection ask isRejected first.
TCString TZeXNPkcs7::getRejectDescription() const {
  TCRejectReqPars pars;
  if (!getRejectPars(pars)) return TCString();
  if (!pars.haseText()) return tr("Регистрация запроса отклонена");
  return TCString::format(tr("Регистрация запроса отклонена, пояснение:'%s'").c_str(), pars.text);
}

TCString TZeXNPkcs7::getDescription() {
  if (getClass() == ZEX_KIND_REVOKED) return TCString::format("SN:%s", getSerialStr().c_str());
  return TCString::format(tr("владелец: '%s'").c_str(), commonName().c_str());
}

// ---------------------------------------------------------------------------
// Certificates

TZeX509* TZeXNPkcs7::getCert(int i) const {
  X509* x = NSKZ_PKCS7_get_cert(p7_.get(), i, 1);
  return x != nullptr ? new TZeX509(x) : nullptr;  // the caller's, with the certificate
}

// In both modes own holds one reference meant for the envelope. It is given up after a successful
// add, and otherwise drops the copy or the extra reference, so a refused certificate leaks
// nothing.
bool TZeXNPkcs7::addCert(TZeX509* cert, bool copy) {
  if (p7_ == nullptr || cert == nullptr || cert->getCert() == nullptr) return false;
  X509* x = cert->getCert();
  ze::X509Ptr own;
  if (copy) {
    own.reset(X509_dup(x));
    if (own == nullptr) return false;
  } else {
    // The envelope frees its certificates with itself: it takes a reference
    // of its own, so the certificate object keeps its one.
    X509_up_ref(x);
    own.reset(x);
  }
  if (NSKZ_PKCS7_add_certificate(p7_.get(), own.get()) == 1) {
    own.release();  // the envelope holds it now
    return true;
  }
  ERR_clear_error();
  return false;
}

// Each certificate gets a new wrapper, which is deleted here unless the chain kept it. The result
// counts the whole chain, including what it held before the call.
int TZeXNPkcs7::loadCertChain(TCXCertsChain& chain) const {
  for (int i = 0; i < numCert(); ++i)
    if (std::unique_ptr<TZeX509> c{getCert(i)}) {
      // The chain holds it only when this very object went in (not an equal one).
      if (chain.addCert(c.get(), false) >= 0 && chain.at(chain.indexOf(c.get())) == c.get()) c.release();
    }
  return chain.count();
}

// Refused certificates are passed over. The result is the number now in the envelope, which can
// differ from the length of the chain.
int TZeXNPkcs7::assignCertChain(const TCXCertsChain& chain) {
  for (int i = 0; i < chain.count(); ++i) addCert(chain.at(i), true);
  return numCert();
}

// Fills the list on first use. A filled list is handed out as it stands, including certificates
// fetched by a callback, while an empty one is built again on each call.
TZeX509List& TZeXNPkcs7::issuers() {
  if (issuers_.count() == 0) initCertList(nullptr, nullptr);
  return issuers_;
}

// Starts over from the envelope's own certificates, then asks the callback for each signer whose
// key identifier is still not covered. The first failing callback ends the loop and its status is
// returned; what was gathered by then stays in the list.
ZEXSTATUS TZeXNPkcs7::initCertList(ZeXSignerCertFetch callback, void* userData) {
  issuers_.clean();
  if (STACK_OF(X509)* certs = getCertStack()) issuers_.fromStack(certs);
  if (callback == nullptr) return ZEX_OK;
  ZEXSTATUS result = ZEX_OK;
  for (int i = 0; i < numOfSign(); ++i) {
    const NSKZ_PKCS7_SIGNER_INFO* si = NSKZ_PKCS7_signer_at(signedContent(), i);
    if (si == nullptr) return ZEX_E_MISSING_PARAM;
    if (issuers_.byKeyID(si->subjectKeyIdentifier) != nullptr) continue;
    auto cert = std::make_unique<TZeX509>();
    TCASN1OctetString keyId(si->subjectKeyIdentifier);
    result = callback(cert.get(), userData, &keyId);
    if (zexFailed(result)) break;
    if (issuers_.addCert(cert.get(), false) >= 0 && issuers_.indexOf(cert.get()) >= 0) cert.release();  // the list's
  }
  return result;
}

// The base class answers when there is no list at all. With a list, an index out of range gives
// null and does not fall back.
TZeX509* TZeXNPkcs7::getIssuerCrtNum(int i) {
  TZeX509List& list = issuers();
  if (list.count() == 0) return TZeX509Base::getIssuerCrtNum(i);
  return i >= 0 && i < list.count() ? list.at(i) : nullptr;
}

TZeX509* TZeXNPkcs7::lastIssuer() {
  TZeX509List& list = issuers();
  return list.count() > 0 ? list.at(list.count() - 1) : TZeX509Base::getIssuerCrt();
}

// This is the issuer field of the last issuer's certificate, not the name of its holder.
X509_NAME* TZeXNPkcs7::getIssuerName() {
  TZeX509* last = lastIssuer();
  return last != nullptr ? last->getIssuerName() : nullptr;
}

TZeX509* TZeXNPkcs7::findIssuerBySignNumber(int i) {
  const NSKZ_PKCS7_SIGNER_INFO* si = NSKZ_PKCS7_signer_at(signedContent(), i);
  return si != nullptr ? issuers().byKeyID(si->subjectKeyIdentifier) : nullptr;
}

// The match is made by subject key identifier alone. Finding a record says that the certificate's
// key is named as a signer; checking the signature is up to x509verify.
NSKZ_PKCS7_SIGNER_INFO* TZeXNPkcs7::findSignByCertificate(TZeX509* cert) const {
  if (cert == nullptr) return nullptr;
  return NSKZ_PKCS7_find_signer_by_keyid(NSKZ_PKCS7_get_signer_info(p7_.get()), cert->getSubjectKeyID());
}

// Each text is tagged with the address of the signer's identifier inside the envelope, so the tags
// hold just as long as that envelope. On an error the entries added so far remain in the list.
ZEXSTATUS TZeXNPkcs7::initIssuerIDList(TCStringList& list, bool withStart) {
  for (int i = 0; i < numOfSign(); ++i) {
    NSKZ_PKCS7_SIGNER_INFO* si = NSKZ_PKCS7_signer_at(signedContent(), i);
    if (si == nullptr || si->subjectKeyIdentifier == nullptr) return ZEX_E_MISSING_PARAM;
    TCString text;
    text.assignBuffer(si->subjectKeyIdentifier->data, static_cast<size_t>(si->subjectKeyIdentifier->length));
    list.addTag(text.c_str(), reinterpret_cast<intptr_t>(si->subjectKeyIdentifier));
  }
  if (withStart) {
    // Rebuilding without a callback drops certificates fetched earlier, so the start certificates
    // come from the envelope itself.
    initCertList(nullptr, nullptr);
    for (int i = 0; i < issuers_.count(); ++i)
      if (issuers_.at(i)->isStart()) list.add(issuers_.at(i)->getIssuerKeyIDStr());
  }
  return ZEX_OK;
}

// Works on the list as it stands and does not fill it, so initCertList or issuers must have run
// first. When several start certificates carry a lock password, the last one wins. Copies go into
// the envelope, and the list keeps its objects.
int TZeXNPkcs7::attachStartCerts() {
  int added = 0;
  for (int i = 0; i < issuers_.count(); ++i) {
    TZeX509* c = issuers_.at(i);
    if (!c->isStart()) continue;
    if (!c->getLockPassword().isEmpty()) setLockPassword(c->getLockPassword());
    if (addCert(c, true)) ++added;
  }
  return added;
}

int TZeXNPkcs7::detachServiceCertificates() {
  // Runs from the end because a removal shifts the entries behind it. Just the list shrinks; the
  // envelope keeps its certificates.
  for (int i = issuers_.count() - 1; i >= 0; --i)
    if (findSignByCertificate(issuers_.at(i)) == nullptr) issuers_.free(i);
  return issuers_.count();
}

// Gathers bits over the whole list: 2 for an RA certificate that can sign requests, 4 for another
// one that can, 1 for the request's own certificate when it can't, and 8 for signing revocation
// requests. One RA certificate able to do both gives 2 + 8 = 10.
unsigned TZeXNPkcs7::getConfirmInfo() {
  unsigned info = 0;
  TZeX509List& list = issuers();
  for (int i = 0; i < list.count(); ++i) {
    TZeX509* c = list.at(i);
    if (c->canSignRequests())
      info |= c->isRA(true) ? 2u : 4u;
    else if (isSelfRequest(c))
      info |= 1u;
    if (c->canSignRevRequests()) info |= 8u;
  }
  return info;
}

// Returns the first RA certificate that is also named as a signer. It remains the list's object,
// so the caller must not delete it.
TZeX509* TZeXNPkcs7::isRAConfirmed(bool strict) {
  TZeX509List& list = issuers();
  for (int i = 0; i < list.count(); ++i)
    if (list.at(i)->isRA(strict) && findSignByCertificate(list.at(i)) != nullptr) return list.at(i);
  return nullptr;
}

void TZeXNPkcs7::getSignersView(TCString& html, bool) {
  htmlAddSectionHeader(html, tr("Запрос удостоверен").c_str());
  html += tr("<table cellspaceing = 5 cellpadding = 1 ><tr><td><b>Владелец</b></td><td><b>ID ключа</b></td><td><b>Хеш</b></td></tr>");
  TZeX509List& list = issuers();
  for (int i = 0; i < list.count(); ++i) {
    TZeX509* c = list.at(i);
    const NSKZ_PKCS7_SIGNER_INFO* si = findSignByCertificate(c);
    // The algorithm comes from the signer record. A listed certificate that did not sign has no
    // record, so its own signature identifier is shown instead.
    const int nid = si != nullptr && si->sign_alg != nullptr ? OBJ_obj2nid(si->sign_alg->algorithm) : c->signID_nid();
    const char* alg = OBJ_nid2ln(nid);
    // The common name is free text from a certificate and has to be escaped. An unknown algorithm
    // gives a null name, which must not reach %s.
    html += TCString::format("<tr><td>%s</td><td>%s</td><td>%s</td></tr>", htmlEscaped(c->commonName().c_str()).c_str(),
                               c->getKeyIDStr().c_str(), alg != nullptr ? alg : "");
  }
  html += "</table>";
}

// ---------------------------------------------------------------------------
// Signing and verifying

bool TZeXNPkcs7::x509verifyRights(TZeX509* cert) {
  if (x509verifyRightsInt(cert)) return true;
  X509_NAME* subject = getSubjectName();
  zexLog(ZEX_E_CERT_RIGHTS, "%s",
         TCString::format(tr("Ключ владельца \"%s\" не имеет полномочий для удостоверения %s \"%s\"").c_str(),
                          cert != nullptr ? cert->commonName().c_str() : "", gi_caption().c_str(),
                          subject != nullptr ? getName(subject).c_str() : "")
             .c_str());
  return false;
}

namespace {
// Shared by both signing methods. A missing key gets its own status, which x509SignInt folds into
// ZEX_E_SIGN and x509Sign passes on.
ZEXSTATUS signWithKey(NSKZ_PKCS7* p7, TZeX509* cert, TCPrivateEVPKey* key) {
  EVP_PKEY* pkey = key != nullptr ? key->get(false) : nullptr;
  if (pkey == nullptr) return ZEX_E_NO_PRIVATE_KEY;
  const int ok = signNSKZRequestEx(p7, cert->getCert(), pkey, key->sign_md(), 0);
  ERR_clear_error();
  return ok == 1 ? ZEX_OK : ZEX_E_SIGN;
}
}  // namespace

// Signs with the key that the service object offers for signing and does not look for one matching
// the certificate. The rights check can be switched off by the caller.
ZEXSTATUS TZeXNPkcs7::x509SignInt(TZeX509* cert, bool checkRights) {
  if (p7_ == nullptr) return ZEX_E_NO_DATA;
  if (cert == nullptr) return ZEX_E_MISSING_PARAM;
  if (checkRights && !x509verifyRights(cert)) return ZEX_E_CERT_RIGHTS;
  TZeX509Csp* csp = cert->getCSP();
  if (csp == nullptr) return ZEX_E_MISSING_PARAM;
  ZEXSTATUS status = signWithKey(p7_.get(), cert, zexCspServices().signKey(csp));
  // The envelope has a new signer now, so the list is dropped and built again on next use.
  if (status == ZEX_OK) issuers_.clean();
  return status == ZEX_E_NO_PRIVATE_KEY ? ZEX_E_SIGN : status;
}

// Unlike x509SignInt, looks up the key by the certificate's subject key identifier. No service
// object, no identifier and no matching key all give ZEX_E_NO_PRIVATE_KEY, and the rights check
// can't be skipped.
ZEXSTATUS TZeXNPkcs7::x509Sign(TZeX509* cert) {
  if (p7_ == nullptr) return ZEX_E_NO_DATA;
  if (cert == nullptr) return ZEX_E_MISSING_PARAM;
  if (!x509verifyRights(cert)) return ZEX_E_CERT_RIGHTS;
  TZeX509Csp* csp = cert->getCSP();
  if (csp == nullptr) return ZEX_E_NO_PRIVATE_KEY;
  const ASN1_OCTET_STRING* id = cert->getSubjectKeyID();
  TCPrivateEVPKey* key = id != nullptr ? zexCspServices().findKey(csp, id) : nullptr;
  if (key == nullptr) return ZEX_E_NO_PRIVATE_KEY;
  ZEXSTATUS status = signWithKey(p7_.get(), cert, key);
  if (status == ZEX_OK) issuers_.clean();
  return status;
}

// Rights come before the signature: a certificate without them gives ZEX_E_CERT_RIGHTS even if the
// signature would match.
ZEXSTATUS TZeXNPkcs7::x509verify(TZeX509* cert) {
  if (p7_ == nullptr) return ZEX_E_NO_DATA;
  if (!x509verifyRights(cert)) return ZEX_E_CERT_RIGHTS;
  return verifyNSKZRequest(p7_.get(), cert->getCert());
}

ZEXSTATUS TZeXNPkcs7::verifyAll(int& index) {
  // Starting from a failure makes an envelope without signers fail instead of passing with nothing
  // checked.
  ZEXSTATUS result = ZEX_E_VERIFY;
  // On return index names the signer that failed, or equals the number of signers when each one
  // passed: 1 after one good signature.
  for (index = 0; index < numOfSign(); ++index) {
    const NSKZ_PKCS7_SIGNER_INFO* si = NSKZ_PKCS7_signer_at(signedContent(), index);
    if (si == nullptr) return ZEX_E_MISSING_PARAM;
    TZeX509* issuer = issuers().byKeyID(si->subjectKeyIdentifier);
    if (issuer == nullptr) return ZEX_E_CERT_NOT_FOUND;
    result = x509verify(issuer);
    if (zexFailed(result)) return result;
  }
  return result;
}

// Converts a standard message with its existing signature. The new envelope replaces the present
// one at the very end, so an early error return leaves this object unchanged.
ZEXSTATUS TZeXNPkcs7::importP7(TZeXPkcs7& p7, bool addCert) {
  const int n = p7.numCert();
  if (n <= 0) return ZEX_E_CERT_NOT_FOUND;
  X509* signer = nullptr;
  // Picks the first certificate that does not sign certificates, taking it for the end user's; if
  // each one does, the last is used. These pointers are borrowed from p7, hence the X509_dup
  // further down.
  for (int i = 0; i < n && signer == nullptr; ++i)
    if (!TZeX509::signsCertificates(p7.getX509(i, false))) signer = p7.getX509(i, false);
  if (signer == nullptr) signer = p7.getX509(n - 1, false);
  const ASN1_OCTET_STRING* data = p7.getOctetString();
  if (data == nullptr) return ZEX_E_NO_DATA;
  PKCS7_SIGNER_INFO* si = p7.findSignerInfo(signer);
  if (si == nullptr) return ZEX_E_NO_SIGNATURE;
  EnvelopePtr converted(createNSKZRequest(data, signer, si));
  ERR_clear_error();
  if (!converted) return ZEX_E_OPERATION;
  if (addCert) {
    ze::X509Ptr copy(X509_dup(signer));
    if (copy != nullptr && NSKZ_PKCS7_add_certificate(converted.get(), copy.get()) == 1)
      copy.release();  // the envelope holds it now
  }
  hold(converted.release());
  return ZEX_OK;
}
