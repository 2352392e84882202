// The container-level registration client (see ZeX509jCMP_CtxClient.h).
#include "jcmp/ZeX509jCMP_CtxClient.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "jcmp/jcmp_status.h"
#include "status/OwnerName.h"
#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"
#include "zex/Asn1OctetString.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXRevReq.h"
#include "zex/ZeXSignedReq.h"
#include "zex/ossl_ptr.h"

namespace {

// Certificate flag: the certificate may confirm revocation requests.
constexpr unsigned kMayConfirmRevocation = 0x80;
// Status under which a certified revocation request is logged.
constexpr ZEXSTATUS kRevocationSigned = 0x40800014;

const char* tr(const char* text) { return zmrTranslateString(text); }

// Finds a signer's certificate in the container for a signed request.
ZEXSTATUS containerCertFetch(TZeX509* cert, void* csp, TCASN1OctetString* keyId) {
  // The untyped pointer must be a TZeX509Csp, because it is cast without a check; mayIssueDirectly
  // passes csp_ for it.
  if (cert == nullptr || keyId == nullptr) return ZEX_E_MISSING_PARAM;
  return TZeX509Csp::getCspCertificateDefFunc(*cert, static_cast<TZeX509Csp*>(csp), keyId->get(false));
}

// Whether two public keys are one key (DSTU 4145 keys compared in one byte order).
bool sameKey(EVP_PKEY* a, EVP_PKEY* b) {
  if (a == nullptr || b == nullptr) return false;
  // The converted keys belong to these pointers and are freed on return. Where no converted key
  // came back, the comparison uses the key as it was given.
  ze::EvpPkeyPtr ordered[2] = {ze::EvpPkeyPtr(dstuKeyInOrder(a, NID_dstu4145le)),
                               ze::EvpPkeyPtr(dstuKeyInOrder(b, NID_dstu4145le))};
  // EVP_PKEY_eq answers 1 for equal keys, 0 for different ones and a negative value when they
  // cannot be compared. Testing for 1 makes the last case a mismatch too.
  const int same = EVP_PKEY_eq(ordered[0] ? ordered[0].get() : a, ordered[1] ? ordered[1].get() : b);
  ERR_clear_error();
  return same == 1;
}

// Issuers of a received chain taken from the container's certificates: by the
// authority key identifier, else by the issuer name.
ZEXSTATUS containerIssuer(TZeX509* out, void* userData, const ASN1_OCTET_STRING* keyId, TZeX509* subject) {
  TCSBaseKeysList* certs = static_cast<TCBaseUserKeysContext*>(userData)->ctx_CertificatesList();
  // The whole list is searched by key identifier before names are tried. With a name match at
  // index 0 and an identifier match at index 3, the certificate at 3 is taken, which matters when
  // an issuer has renewed its key under the same name. A null keyId matches nothing in the first
  // pass, and out is written on a match alone.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < certs->count(); ++i) {
      TZeX509* c = certs->asX509(i);
      if (c == nullptr || c->getCert() == nullptr) continue;
      const ASN1_OCTET_STRING* ski = c->getSubjectKeyIdRef();
      const bool match = pass == 0 ? keyId != nullptr && ski != nullptr && ASN1_OCTET_STRING_cmp(ski, keyId) == 0
                                   : subject != nullptr && subject->getIssuerName() != nullptr &&
                                         X509_NAME_cmp(c->getSubjectName(), subject->getIssuerName()) == 0;
      if (match) {
        *out = *c;
        return ZEX_OK;
      }
    }
  }
  return ZEX_E_CERT_NOT_FOUND;
}

// The roots the container trusts: the root CA certificates it holds (a start
// certificate is none).
std::vector<TZeX509*> containerRoots(TCBaseUserKeysContext* ctx) {
  // The pointers are borrowed from the container's list, so the result must be used before that
  // list changes. checkChain does so: its callers save certificates after it has returned.
  std::vector<TZeX509*> roots;
  TCSBaseKeysList* certs = ctx->ctx_CertificatesList();
  for (int i = 0; i < certs->count(); ++i) {
    TZeX509* c = certs->asX509(i);
    if (c != nullptr && c->getCert() != nullptr && c->isRootCA() && !c->isStart()) roots.push_back(c);
  }
  return roots;
}

}  // namespace

// The container is held as a plain pointer that this class does not free, so it must outlive the
// client. A null pointer is allowed and counts as having no container.
TZeXCspJCMPClient::TZeXCspJCMPClient(TZeX509Csp* csp) : TCjCMPClient(""), csp_(csp) {}

TZeXCspJCMPClient::~TZeXCspJCMPClient() = default;

bool TZeXCspJCMPClient::hasContainer() const { return csp_ != nullptr && !csp_->empty(); }

ZEXSTATUS TZeXCspJCMPClient::jcmpIssuingRestrictions(uint32_t& flags) {
  if (recordMode_ != 0) {
    // In record mode the service is not asked. The two bits are added and the others stay as the
    // caller had them, so JCMP_IR_ISSUING_ENABLED is not granted here.
    flags |= JCMP_IR_START_CONFIRMED | JCMP_IR_SELF_CONFIRMED;
    return ZEX_OK;
  }
  return TCjCMPClient::jcmpIssuingRestrictions(flags);
}

uint32_t TZeXCspJCMPClient::containerRequestKinds() {
  if (!hasContainer()) return 0;
  // The null buffer asks for presence alone, and the length that comes back is dropped.
  auto present = [this](int selector) {
    uint32_t length = 0;
    return csp_->ZeX_GetX509Object(nullptr, &length, selector) == ZEX_OK;
  };
  uint32_t kinds = 0;
  // The signed form wins over the bare PKCS#10 one, and the P10 bit is set only when the bare form
  // is all there is. A container with a bare signature request and a signed key agreement request
  // gives JCMP_SEL_SIGN, JCMP_SEL_SIGN_P10 and JCMP_SEL_KEY_AGREEMENT.
  if (present(ZEX_OBJ_SIGNED_REQUEST))
    kinds |= JCMP_SEL_SIGN;
  else if (present(ZEX_OBJ_REQUEST))
    kinds |= JCMP_SEL_SIGN | JCMP_SEL_SIGN_P10;
  if (present(ZEX_OBJ_KA_SIGNED_REQUEST))
    kinds |= JCMP_SEL_KEY_AGREEMENT;
  else if (present(ZEX_OBJ_KA_REQUEST))
    kinds |= JCMP_SEL_KEY_AGREEMENT | JCMP_SEL_KA_P10;
  return kinds;
}

bool TZeXCspJCMPClient::mayIssueDirectly(const void* data, uint32_t size) {
  // The restrictions are kept between calls, and zero means not known yet, so an answer that
  // leaves them at zero is asked for again next time. The returned status is not needed: without
  // the enabling bit the answer is no, and the callers register the request instead.
  if (restrictions_ == 0) jcmpIssuingRestrictions(restrictions_);
  if ((restrictions_ & JCMP_IR_ISSUING_ENABLED) == 0) return false;
  TZeXSignedReq request;
  const bool decoded = request.d2i(static_cast<const unsigned char*>(data), static_cast<long>(size)) != nullptr;
  ERR_clear_error();
  if (!decoded) return false;
  // A request that carries no certificates gets its signers from the container, because the test
  // for the last issuer needs them.
  if (request.numCert() <= 0) request.initCertList(containerCertFetch, csp_);
  if (request.lastIssuer() == nullptr) return false;
  const unsigned mode = request.getConfirmedMode();
  // Each property of the request needs its own permission bit. With restrictions of 1056 (1024 +
  // 32) a self-confirmed request passes, while a start-confirmed one is refused because bit 16 is
  // clear.
  if ((mode & ZEX_CONFIRMED_START) && !(restrictions_ & JCMP_IR_START_CONFIRMED)) return false;
  if ((mode & ZEX_CONFIRMED_SELF) && !(restrictions_ & JCMP_IR_SELF_CONFIRMED)) return false;
  if (request.isPretermChanged() && !(restrictions_ & JCMP_IR_PRETERM_CHANGED)) return false;
  return true;
}

ZEXSTATUS TZeXCspJCMPClient::issueDirectly(const void* data, uint32_t size, const char* keyText) {
  const TZeXMKCertPars parameters(0, 0, JCMP_ISSUE_FULL_CHAIN);
  std::vector<uint8_t> issued(JCMP_ISSUED_ROOM);
  // This holds the room of the buffer on the way in and the size of the received object on the way
  // out.
  uint32_t issuedSize = JCMP_ISSUED_ROOM;
  int outType = 0;
  ZEXSTATUS st = jcmpIssue(ZEX_KIND_SIGN_REQ, data, size, outType, issued.data(), issuedSize, &parameters);
  // An answer without bytes means no certificate, even if the exchange itself succeeded. The steps
  // below rely on having data.
  if (issuedSize == 0) st = ZEX_E_CERT_NOT_FOUND;
  if (zexIsError(st)) return st;
  QV_HLogFmtText(st,
                 tr("Запрос на сертификат ключей  %s, владелец \"%s\",успешно удовлетворен на службе сертификатов, "
                    "расположенной по адресу: %s."),
                 keyText, csp_->commonName().c_str(), loggableURL(baseURL_.c_str()).c_str());
  // The request is decoded from the very bytes that were sent, to get the key identifier and the
  // public key the answer is measured against.
  TZeXSignedReq request;
  const bool decoded = request.d2i(static_cast<const unsigned char*>(data), static_cast<long>(size)) != nullptr;
  ERR_clear_error();
  if (!decoded) return ZEX_E_ASN1_DECODE;
  TCXCertsChain chain;
  // A single certificate is wrapped as a chain of one, so that both reply forms pass the same two
  // checks; other types are read as a serialized chain.
  if (outType == ZEX_KIND_X509) {
    TZeX509 single(issued.data(), static_cast<int>(issuedSize));
    ERR_clear_error();
    if (single.getCert() == nullptr) return ZEX_E_ASN1_DECODE;
    chain.addCert(&single, true);
  } else {
    st = chain.fromBin(issued.data(), issuedSize);
    if (zexIsError(st)) return st;
  }
  // Nothing reaches the container unless it is this request's certificate and chains to a trusted root.
  ZEXSTATUS checked = checkIssuedKey(chain, request.getReq().getKeyIDStr(), request.getPubKey());
  if (!zexFailed(checked)) checked = checkChain(chain);
  if (zexFailed(checked)) return checked;
  // A single certificate is stored from its received bytes and the storing gives the result. For a
  // chain the result is the status of reading it.
  if (outType == ZEX_KIND_X509) return csp_->putStorageCertificate(issued.data(), issuedSize);
  csp_->saveCrtChain(chain, false);
  return st;
}

ZEXSTATUS TZeXCspJCMPClient::loadContainerRequest(uint32_t selection, void* buffer, uint32_t& size,
                                                  TCString& kindWord) {
  // Key agreement wins when both kind bits are set, so a caller wanting both has to call once for
  // each kind, as sendGeneratedRequests does. The kind word is set before anything can fail and is
  // there for the messages.
  const bool agreement = (selection & JCMP_SEL_KEY_AGREEMENT) != 0;
  int selector;
  if (agreement) {
    kindWord = tr("связи");
    selector = (selection & JCMP_SEL_KA_P10) ? ZEX_OBJ_KA_REQUEST : ZEX_OBJ_KA_SIGNED_REQUEST;
  } else {
    kindWord = tr("ЭП");
    selector = (selection & JCMP_SEL_SIGN_P10) ? ZEX_OBJ_REQUEST : ZEX_OBJ_SIGNED_REQUEST;
  }
  const uint32_t wanted = agreement ? JCMP_SEL_KEY_AGREEMENT : JCMP_SEL_SIGN;
  // The kind bit is set for either form, so this test does not tell which one is present. If only
  // the signed request exists and the PKCS#10 one is asked for, the test passes and the load below
  // gives the status.
  if ((containerRequestKinds() & wanted) == 0) {
    // The absence is logged on demand, but the caller gets ZEX_E_NO_DATA either way.
    if (selection & JCMP_SEL_LOG_MISSING)
      QV_HLogFmtText(ZEX_E_NO_DATA, tr("В текущем контейнере отсутствует требуемый запрос на сертификат ключа %s!"),
                     kindWord.c_str());
    return ZEX_E_NO_DATA;
  }
  const ZEXSTATUS st = csp_->ZeX_GetX509Object(buffer, &size, selector);
  if (zexIsError(st))
    QV_HLogFmtText(st, tr("Загрузка запроса на сертификат ключей %s, владелец \"%s\". %s!"), kindWord.c_str(),
                   csp_->commonName().c_str(), ZRTL_GetTextMessage(st).c_str());
  return st;
}

ZEXSTATUS TZeXCspJCMPClient::sendRequestOfKind(uint32_t selection) {
  std::vector<uint8_t> request(JCMP_REQUEST_ROOM);
  uint32_t size = JCMP_REQUEST_ROOM;
  TCString kindWord;
  ZEXSTATUS st = loadContainerRequest(selection, request.data(), size, kindWord);
  if (zexIsError(st)) return st;
  // The form follows the PKCS#10 flag of the kind being sent.
  const uint32_t p10 = (selection & JCMP_SEL_KEY_AGREEMENT) ? JCMP_SEL_KA_P10 : JCMP_SEL_SIGN_P10;
  const int type = (selection & p10) ? ZEX_KIND_REQ : ZEX_KIND_SIGN_REQ;
  // Record mode is decided first, so such a request is neither issued directly nor registered. The
  // null identifier makes cmpSendObject take the key identifier from the request itself.
  if (recordMode_ != 0) return cmpSendObject(request.data(), size, type, nullptr);
  // The order of the tests matters: mayIssueDirectly may ask the service, so it runs last, and
  // only for a signed request whose caller allows issuing. Once direct issuing is chosen, its
  // failure is returned and registration is not tried.
  if (type == ZEX_KIND_SIGN_REQ && (selection & JCMP_SEL_ALLOW_ISSUE) && mayIssueDirectly(request.data(), size))
    return issueDirectly(request.data(), size, kindWord.c_str());
  uint32_t options = 0;
  st = jcmpRegister(request.data(), size, type, options);
  if (!zexIsError(st))
    QV_HLogFmtText(st,
                   tr("Запрос на сертификат ключей  %s, владелец \"%s\", успешно отправлен на службу сертификатов, "
                      "расположенную по адресу: %s."),
                   kindWord.c_str(), csp_->commonName().c_str(), loggableURL(baseURL_.c_str()).c_str());
  return st;
}

ZEXSTATUS TZeXCspJCMPClient::sendGeneratedRequests(uint32_t selection) {
  if (!hasContainer()) return ZEX_E_NO_DATA;
  // A selection that names no kind takes what the container holds, together with the form bits.
  // With nothing there either, both sends are skipped and the result is ZEX_OK.
  if ((selection & (JCMP_SEL_SIGN | JCMP_SEL_KEY_AGREEMENT)) == 0) selection |= containerRequestKinds();
  // Each call must carry one kind bit, while the form bits may stay, as each kind reads its own.
  // For JCMP_SEL_SIGN, JCMP_SEL_SIGN_P10 and JCMP_SEL_KEY_AGREEMENT the common part is
  // JCMP_SEL_SIGN_P10: the first call sends the signed key agreement request, the second the bare
  // signature request.
  const uint32_t common = selection & ~(JCMP_SEL_SIGN | JCMP_SEL_KEY_AGREEMENT);
  ZEXSTATUS st = ZEX_OK;
  if (selection & JCMP_SEL_KEY_AGREEMENT) st = sendRequestOfKind(common | JCMP_SEL_KEY_AGREEMENT);
  // The signature request goes second, and not at all when sending the key agreement request
  // failed.
  if (!zexIsError(st) && (selection & JCMP_SEL_SIGN)) st = sendRequestOfKind(common | JCMP_SEL_SIGN);
  return st;
}

ZEXSTATUS TZeXCspJCMPClient::sendContainerRequest(const TCASN1OctetString& keyId, bool allowIssue) {
  const TCString keyText = keyId.toHex(true);
  // Having no container is treated like having no such request, so both end in the same message.
  TCX509ObjBuffer* stored = hasContainer() ? csp_->container()->findCertReq(TCIdentifier(keyId), true) : nullptr;
  if (stored == nullptr)
    return QV_HLogFmtText(ZEX_E_NO_DATA,
                          tr("В текущем контейнере отсутствует требуемый запрос на сертификат c ID ключа:%s!"),
                          keyText.c_str());
  std::vector<uint8_t> request(JCMP_REQUEST_ROOM);
  uint32_t size = JCMP_REQUEST_ROOM;
  int type = ZEX_KIND_REQ;
  ZEXSTATUS st;
  // A stored request comes in two shapes. A request context gives its own data, and its type 1
  // marks the signed form; otherwise the buffer gives the data and the class of its object
  // decides. Whatever is not recognised as signed goes out as a plain request.
  if (TZeX509ReqCtx* rc = stored->asReqCtx()) {
    unsigned length = JCMP_REQUEST_ROOM;
    st = rc->getReqData(request.data(), &length);
    size = length;
    if (rc->getType() == 1) type = ZEX_KIND_SIGN_REQ;
  } else {
    st = stored->getData(request.data(), &size);
    if (stored->object() != nullptr && stored->object()->getClass() == ZEX_KIND_SIGN_REQ) type = ZEX_KIND_SIGN_REQ;
  }
  if (zexIsError(st)) return st;
  // The identifier is known here and is passed on, so cmpSendObject does not decode the request to
  // find it.
  if (recordMode_ != 0) return cmpSendObject(request.data(), size, type, keyId.value());
  if (allowIssue && type == ZEX_KIND_SIGN_REQ && mayIssueDirectly(request.data(), size))
    return issueDirectly(request.data(), size, TCString::format(tr(", ID ключа:%s,"), keyText.c_str()).c_str());
  uint32_t options = 0;
  st = jcmpRegister(request.data(), size, type, options);
  if (!zexIsError(st))
    QV_HLogFmtText(st, tr("Запрос на сертификат ключей владельца %s, ID:%s, успешно передан для дальнейшей регистрации."),
                   csp_->commonName().c_str(), keyText.c_str());
  return st;
}

ZEXSTATUS TZeXCspJCMPClient::checkIssuedKey(TCXCertsChain& chain, const TCString& keyIdText, EVP_PKEY* requestKey) {
  // The certificate is looked up by the identifier of the request, so other certificates in the
  // chain do not disturb the check. A null requestKey never equals a key in sameKey, so a request
  // whose key cannot be had is refused rather than let through.
  TZeX509* issued = chain.byKeyIDStr(keyIdText);
  if (issued == nullptr)
    return jcmpReport(ZEX_E_CERT_NOT_FOUND, "В полученной цепочке отсутсвует требуемый сертификат с ID:%s.",
                      keyIdText.c_str());
  // The key identifier alone names the key; the certificate must carry the key itself.
  if (!sameKey(issued->getPubKey(), requestKey))
    return jcmpReport(ZEX_E_CERT_NOT_FOUND,
                      "Открытый ключ полученного сертификата \"%s\" с ID:%s не совпадает с ключом запроса.",
                      issued->commonName().c_str(), keyIdText.c_str());
  return ZEX_OK;
}

ZEXSTATUS TZeXCspJCMPClient::checkChain(TCXCertsChain& chain) {
  TCBaseUserKeysContext* ctx = csp_->container();
  // Checked on a copy completed from the container, so that what is stored
  // afterwards is only what was received.
  TCXCertsChain full;
  for (int i = 0; i < chain.count(); ++i) full.addCert(chain.at(i), true);
  // The count is read again on each turn, so issuers that addChain appends are completed in their
  // turn, up to the top.
  for (int i = 0; i < full.count(); ++i) {
    const ZEXSTATUS st = full.addChain(full.at(i), containerIssuer, ctx);
    if (zexFailed(st))
      return jcmpReport(ZEX_E_CHAIN_BROKEN, "Проверка полученной цепочки сертификата \"%s\". %s!",
                        full.at(i)->commonName().c_str(), ZRTL_GetTextMessage(ZEX_E_CHAIN_BROKEN).c_str());
  }
  int index = -1;
  const ZEXSTATUS verified = full.verify(&index);
  if (zexFailed(verified)) {
    // The index starts at -1 and may stay there when the failure belongs to no single certificate.
    // The range test guards at(), and the message then names no owner.
    TZeX509* failed = index >= 0 && index < full.count() ? full.at(index) : nullptr;
    if (failed == nullptr)
      return jcmpReport(verified, "Проверка полученной цепочки сертификатов. %s!", ZRTL_GetTextMessage(verified).c_str());
    return jcmpReport(verified, "Проверка сертификата ключей владельца \"%s\", id:%s. %s!", ownerName(failed).c_str(),
                      failed->getKeyIDStr().c_str(), ZRTL_GetTextMessage(verified).c_str());
  }
  // Every certificate now leads to a self-issued top of the chain; each top
  // must be a root the container holds, or, while it holds none, one the
  // operator takes.
  const std::vector<TZeX509*> roots = containerRoots(ctx);
  for (int i = 0; i < full.count(); ++i) {
    TZeX509* top = full.at(i);
    // Only a certificate that is its own signer is tested. In a chain of leaf, intermediate and
    // root, the leaf is signed by the intermediate and the intermediate by the root, so both are
    // passed over and the root alone is compared.
    if (full.findSigner(top) != top) continue;
    bool trusted = false;
    // Whole certificates are compared, so one that merely shares the name or key identifier of a
    // held root is not accepted.
    for (TZeX509* root : roots) trusted = trusted || X509_cmp(root->getCert(), top->getCert()) == 0;
    // The callback is asked only while the container holds no root at all. Once it holds one, an
    // unknown top is refused without a question, and so it is when no callback is set.
    if (!trusted && roots.empty() && confirmRoot_) trusted = confirmRoot_(*top);
    if (!trusted)
      return jcmpReport(ZEX_E_UNKNOWN_ROOT, "Корневой сертификат \"%s\" полученной цепочки, id:%s. %s!",
                        top->commonName().c_str(), top->getKeyIDStr().c_str(),
                        ZRTL_GetTextMessage(ZEX_E_UNKNOWN_ROOT).c_str());
  }
  return ZEX_OK;
}

ZEXSTATUS TZeXCspJCMPClient::loadIssuedByRecord(uint32_t* counts, const TCStringList& ids) {
  TCXCertsChain chain;
  // One search covers all the requests, so everything received is judged together and nothing is
  // saved before the last check has passed.
  const ZEXSTATUS st = cmpSearchCertificates(ids, chain);
  if (zexIsError(st)) return st;
  uint32_t found = 0;
  for (int i = 0; i < ids.count(); ++i) {
    if (chain.byKeyIDStr(*ids.at(i)) == nullptr) {
      // A missing certificate is reported and skipped, as its request may simply not be served
      // yet; the others are still taken.
      jcmpReport(ZEX_E_CERT_NOT_FOUND, "В полученной цепочке отсутсвует требуемый сертификат с ID:%s.", ids.c_str(i));
      continue;
    }
    // A certificate named for a request but not carrying its key refuses the whole reply.
    TCX509ObjBuffer* stored = csp_->container()->getReq(ids.c_str(i));
    TZeX509Req* request = stored != nullptr ? stored->asReq() : nullptr;
    // A request no longer found in the container gives a null key, which checkIssuedKey refuses.
    const ZEXSTATUS checked = checkIssuedKey(chain, *ids.at(i), request != nullptr ? request->getPubKey() : nullptr);
    if (zexFailed(checked)) return checked;
    ++found;
  }
  if (chain.count() > 0) {
    const ZEXSTATUS checked = checkChain(chain);
    if (zexFailed(checked)) return checked;
  }
  // The array needs two elements. Both grow by the number of matched certificates: with three
  // identifiers and one certificate missing, each grows by 2. The loop in loadIssuedCertificates
  // differs, counting requests tried in the first and chains saved in the second.
  if (counts != nullptr) counts[0] += found, counts[1] += found;
  csp_->saveCrtChain(chain, false);
  return ZEX_OK;
}

ZEXSTATUS TZeXCspJCMPClient::loadIssuedCertificates(uint32_t* counts, uint32_t options) {
  if (!hasContainer()) return ZEX_E_NO_DATA;
  TCStringList ids;
  csp_->getReqsIDList(ids);
  if (recordMode_ != 0) return loadIssuedByRecord(counts, ids);
  ZEXSTATUS st = ZEX_OK;
  // This keeps the first refusal, because st is overwritten by the requests that follow.
  ZEXSTATUS refused = ZEX_OK;
  for (int i = 0; i < ids.count(); ++i) {
    const char* id = ids.c_str(i);
    TCX509ObjBuffer* stored = csp_->container()->getReq(id);
    if (stored == nullptr) continue;
    if (counts != nullptr) ++counts[0];
    // Asking for the status first spares the load for a request that is not issued yet. That is no
    // failure: it is reported and the run goes on, while an error of the exchange ends the loop.
    if (options & JCMP_LOAD_ASK_STATUS) {
      int value = 0;
      TCString description;
      st = jcmpStatus(ZEX_KIND_SIGN_REQ, id, value, &description);
      if (zexIsError(st)) break;
      if (value != JCMP_STATUS_ISSUED) {
        TZeX509Base* request = stored->asReq() != nullptr ? static_cast<TZeX509Base*>(stored->asReq()) : stored->object();
        st = jcmpReport(st,
                        "Запрос на сертификат ключа %s, владелец \"%s\", имеет статус \"%s\". Загрузка сертификата "
                        "будет пропущена.",
                        request != nullptr ? request->getKindDescirption().c_str() : "",
                        request != nullptr ? request->commonName().c_str() : "", description.c_str());
        continue;
      }
    }
    // A fresh chain for each request keeps the certificates of one reply from completing or
    // spoiling the check of the next.
    TCXCertsChain chain;
    st = jcmpLoadChain(chain, id);
    if (zexIsError(st)) break;
    TZeX509Req* request = stored->asReq();
    st = checkIssuedKey(chain, TCString(id), request != nullptr ? request->getPubKey() : nullptr);
    if (!zexFailed(st)) st = checkChain(chain);
    if (zexFailed(st)) {
      // Reported and skipped; the run still answers with the refusal.
      if (refused == ZEX_OK) refused = st;
      continue;
    }
    // Each chain is saved as soon as it has passed, so certificates already stored remain when a
    // later exchange fails.
    csp_->saveCrtChain(chain, false);
    if (counts != nullptr) ++counts[1];
  }
  // A failure in st is returned as it is; otherwise an earlier refusal comes out. If the first
  // request is refused and the second saved, st ends as a success and the result is the refusal of
  // the first.
  return zexFailed(st) || refused == ZEX_OK ? st : refused;
}

ZEXSTATUS TZeXCspJCMPClient::sendRevocationRequest(TZeX509* certificate, int reason, time_t when) {
  if (!hasContainer()) return ZEX_E_NO_DATA;
  if (certificate == nullptr) return ZEX_E_MISSING_PARAM;
  TZeX509* signer = csp_->getSelfCrt();
  const ASN1_OCTET_STRING* subjectKey = certificate->getSubjectKeyIdRef();
  // The container's own certificate signs if it carries the flag. Otherwise the certificate being
  // revoked signs for itself, provided its private key is in the container. If that key is absent
  // too, the own certificate stays the signer, so the error below means that there is neither.
  if ((signer == nullptr || (signer->getFlags() & kMayConfirmRevocation) == 0) && subjectKey != nullptr &&
      csp_->findPrivateKey(subjectKey) != nullptr) {
    signer = certificate;
    // This changes the caller's object: the certificate is tied to the container so that signing
    // can reach the private key there.
    certificate->setCSP(csp_);
  }
  if (signer == nullptr)
    return QV_HLogFmtText(ZEX_E_NO_KEY,
                          tr("В контейнере ключей владельца \"%s\" отсутствуют необходимые ключи для выполнения данной "
                             "операции!"),
                          csp_->commonName().c_str());
  // The entry is declared before the request that is given its address, so it is destroyed after
  // it.
  TZeX509Rev entry = certificate->makeRev(reason, static_cast<long>(when), 0, true);
  TZeXRevReq request(&entry);
  request.assignCommonName(certificate->commonName().c_str());
  // The request names the certificate it revokes, so that its holder may vouch for it.
  *request.revokedCert(true) = *certificate;
  const ZEXSTATUS signedStatus = request.x509Sign(signer);
  if (zexIsError(signedStatus))
    return QV_HLogFmtText(signedStatus, tr("Удостоверение запроса на отмену сертификата ключей владельца \"%s\", SN:%s"),
                          certificate->commonName().c_str(), certificate->getSerialStr().c_str());
  // The signing is logged before sending, so this line alone does not say that the request was
  // delivered.
  QV_HLogFmtText(kRevocationSigned,
                 tr("Удостоверен запрос на отмену сертификата ключей владельца \"%s\", SN:%s, код причины - %s"),
                 certificate->commonName().c_str(), certificate->getSerialStr().c_str(),
                 tr(getRevokedReason(reason)));
  if (recordMode_ == 0) {
    uint32_t options = 0;
    return jcmpRegisterObject(&request, options);
  }
  int length = 0;
  // The encoded bytes are allocated for the caller and must be freed with OPENSSL_free on both
  // paths, after cmpSendObject has used them; a null pointer is allowed there.
  unsigned char* der = request.i2d(&length);
  if (der == nullptr || length <= 0) {
    OPENSSL_free(der);
    return QV_HLogFmtText(ZEX_E_ASN1_ENCODE, tr("Ошибка DER-кодирования %s"), request.getCaption().c_str());
  }
  // The record is filed under the key identifier of the certificate being revoked. If that
  // certificate has none, the null makes cmpSendObject decode the request and look for an
  // identifier in it.
  const ZEXSTATUS st = cmpSendObject(der, static_cast<uint32_t>(length), request.getClass(), subjectKey);
  OPENSSL_free(der);
  return st;
}
