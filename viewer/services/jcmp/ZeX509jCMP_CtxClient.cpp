// The container-level registration client (see ZeX509jCMP_CtxClient.h).
#include "jcmp/ZeX509jCMP_CtxClient.h"

#include <openssl/err.h>

#include <memory>
#include <vector>

#include "jcmp/jcmp_status.h"
#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"
#include "zex/Asn1OctetString.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXRevReq.h"
#include "zex/ZeXSignedReq.h"

namespace {

// Certificate flag: the certificate may confirm revocation requests.
constexpr unsigned kMayConfirmRevocation = 0x80;
// Status under which a certified revocation request is logged.
constexpr ZEXSTATUS kRevocationSigned = 0x40800014;

const char* tr(const char* text) { return zmrTranslateString(text); }

// Finds a signer's certificate in the container for a signed request.
ZEXSTATUS containerCertFetch(TZeX509* cert, void* csp, TCASN1OctetString* keyId) {
  if (cert == nullptr || keyId == nullptr) return ZEX_E_MISSING_PARAM;
  return TZeX509Csp::getCspCertificateDefFunc(*cert, static_cast<TZeX509Csp*>(csp), keyId->get(false));
}

}  // namespace

TZeXCspJCMPClient::TZeXCspJCMPClient(TZeX509Csp* csp) : TCjCMPClient(""), csp_(csp) {}

TZeXCspJCMPClient::~TZeXCspJCMPClient() = default;

bool TZeXCspJCMPClient::hasContainer() const { return csp_ != nullptr && !csp_->empty(); }

ZEXSTATUS TZeXCspJCMPClient::jcmpIssuingRestrictions(uint32_t& flags) {
  if (recordMode_ != 0) {
    flags |= JCMP_IR_START_CONFIRMED | JCMP_IR_SELF_CONFIRMED;
    return ZEX_OK;
  }
  return TCjCMPClient::jcmpIssuingRestrictions(flags);
}

uint32_t TZeXCspJCMPClient::containerRequestKinds() {
  if (!hasContainer()) return 0;
  auto present = [this](int selector) {
    uint32_t length = 0;
    return csp_->ZeX_GetX509Object(nullptr, &length, selector) == ZEX_OK;
  };
  uint32_t kinds = 0;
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
  if (restrictions_ == 0) jcmpIssuingRestrictions(restrictions_);
  if ((restrictions_ & JCMP_IR_ISSUING_ENABLED) == 0) return false;
  TZeXSignedReq request;
  const bool decoded = request.d2i(static_cast<const unsigned char*>(data), static_cast<long>(size)) != nullptr;
  ERR_clear_error();
  if (!decoded) return false;
  if (request.numCert() <= 0) request.initCertList(containerCertFetch, csp_);
  if (request.lastIssuer() == nullptr) return false;
  const unsigned mode = request.getConfirmedMode();
  if ((mode & ZEX_CONFIRMED_START) && !(restrictions_ & JCMP_IR_START_CONFIRMED)) return false;
  if ((mode & ZEX_CONFIRMED_SELF) && !(restrictions_ & JCMP_IR_SELF_CONFIRMED)) return false;
  if (request.isPretermChanged() && !(restrictions_ & JCMP_IR_PRETERM_CHANGED)) return false;
  return true;
}

ZEXSTATUS TZeXCspJCMPClient::issueDirectly(const void* data, uint32_t size, const char* keyText) {
  const TZeXMKCertPars parameters(0, 0, JCMP_ISSUE_FULL_CHAIN);
  std::vector<uint8_t> issued(JCMP_ISSUED_ROOM);
  uint32_t issuedSize = JCMP_ISSUED_ROOM;
  int outType = 0;
  ZEXSTATUS st = jcmpIssue(ZEX_KIND_SIGN_REQ, data, size, outType, issued.data(), issuedSize, &parameters);
  if (issuedSize == 0) st = ZEX_E_CERT_NOT_FOUND;
  if (zexIsError(st)) return st;
  QV_HLogFmtText(st,
                 tr("Запрос на сертификат ключей  %s, владелец \"%s\",успешно удовлетворен на службе сертификатов, "
                    "расположенной по адресу: %s."),
                 keyText, csp_->commonName().c_str(), loggableURL(baseURL_.c_str()).c_str());
  if (outType == ZEX_KIND_X509) return csp_->putStorageCertificate(issued.data(), issuedSize);
  TCXCertsChain chain;
  st = chain.fromBin(issued.data(), issuedSize);
  if (!zexIsError(st)) csp_->saveCrtChain(chain, false);
  return st;
}

ZEXSTATUS TZeXCspJCMPClient::loadContainerRequest(uint32_t selection, void* buffer, uint32_t& size,
                                                  TCString& kindWord) {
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
  if ((containerRequestKinds() & wanted) == 0) {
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
  if (recordMode_ != 0) return cmpSendObject(request.data(), size, type, nullptr);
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
  if ((selection & (JCMP_SEL_SIGN | JCMP_SEL_KEY_AGREEMENT)) == 0) selection |= containerRequestKinds();
  const uint32_t common = selection & ~(JCMP_SEL_SIGN | JCMP_SEL_KEY_AGREEMENT);
  ZEXSTATUS st = ZEX_OK;
  if (selection & JCMP_SEL_KEY_AGREEMENT) st = sendRequestOfKind(common | JCMP_SEL_KEY_AGREEMENT);
  if (!zexIsError(st) && (selection & JCMP_SEL_SIGN)) st = sendRequestOfKind(common | JCMP_SEL_SIGN);
  return st;
}

ZEXSTATUS TZeXCspJCMPClient::sendContainerRequest(const TCASN1OctetString& keyId, bool allowIssue) {
  const TCString keyText = keyId.toHex(true);
  TCX509ObjBuffer* stored = hasContainer() ? csp_->container()->findCertReq(TCIdentifier(keyId), true) : nullptr;
  if (stored == nullptr)
    return QV_HLogFmtText(ZEX_E_NO_DATA,
                          tr("В текущем контейнере отсутствует требуемый запрос на сертификат c ID ключа:%s!"),
                          keyText.c_str());
  std::vector<uint8_t> request(JCMP_REQUEST_ROOM);
  uint32_t size = JCMP_REQUEST_ROOM;
  int type = ZEX_KIND_REQ;
  ZEXSTATUS st;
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

ZEXSTATUS TZeXCspJCMPClient::loadIssuedByRecord(uint32_t* counts, const TCStringList& ids) {
  TCXCertsChain chain;
  const ZEXSTATUS st = cmpSearchCertificates(ids, chain);
  if (zexIsError(st)) return st;
  for (int i = 0; i < ids.count(); ++i) {
    if (chain.byKeyIDStr(*ids.at(i)) != nullptr) {
      if (counts != nullptr) ++counts[0], ++counts[1];
    } else {
      jcmpReport(ZEX_E_CERT_NOT_FOUND, "В полученной цепочке отсутсвует требуемый сертификат с ID:%s.", ids.c_str(i));
    }
  }
  csp_->saveCrtChain(chain, false);
  return ZEX_OK;
}

ZEXSTATUS TZeXCspJCMPClient::loadIssuedCertificates(uint32_t* counts, uint32_t options) {
  if (!hasContainer()) return ZEX_E_NO_DATA;
  TCStringList ids;
  csp_->getReqsIDList(ids);
  if (recordMode_ != 0) return loadIssuedByRecord(counts, ids);
  ZEXSTATUS st = ZEX_OK;
  for (int i = 0; i < ids.count(); ++i) {
    const char* id = ids.c_str(i);
    TCX509ObjBuffer* stored = csp_->container()->getReq(id);
    if (stored == nullptr) continue;
    if (counts != nullptr) ++counts[0];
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
    TCXCertsChain chain;
    st = jcmpLoadChain(chain, id);
    if (zexIsError(st)) break;
    if (chain.byKeyIDStr(TCString(id)) != nullptr) {
      csp_->saveCrtChain(chain, false);
      if (counts != nullptr) ++counts[1];
    } else {
      st = jcmpReport(ZEX_E_CERT_NOT_FOUND, "В полученной цепочке отсутсвует требуемый сертификат с ID:%s.", id);
    }
  }
  return st;
}

ZEXSTATUS TZeXCspJCMPClient::sendRevocationRequest(TZeX509* certificate, int reason, time_t when) {
  if (!hasContainer()) return ZEX_E_NO_DATA;
  if (certificate == nullptr) return ZEX_E_MISSING_PARAM;
  TZeX509* signer = csp_->getSelfCrt();
  const ASN1_OCTET_STRING* subjectKey = certificate->getSubjectKeyIdRef();
  if ((signer == nullptr || (signer->getFlags() & kMayConfirmRevocation) == 0) && subjectKey != nullptr &&
      csp_->findPrivateKey(subjectKey) != nullptr) {
    signer = certificate;
    certificate->setCSP(csp_);
  }
  if (signer == nullptr)
    return QV_HLogFmtText(ZEX_E_NO_KEY,
                          tr("В контейнере ключей владельца \"%s\" отсутствуют необходимые ключи для выполнения данной "
                             "операции!"),
                          csp_->commonName().c_str());
  TZeX509Rev entry = certificate->makeRev(reason, static_cast<long>(when), 0, true);
  TZeXRevReq request(&entry);
  request.assignCommonName(certificate->commonName().c_str());
  // The request names the certificate it revokes, so that its holder may vouch for it.
  *request.revokedCert(true) = *certificate;
  const ZEXSTATUS signedStatus = request.x509Sign(signer);
  if (zexIsError(signedStatus))
    return QV_HLogFmtText(signedStatus, tr("Удостоверение запроса на отмену сертификата ключей владельца \"%s\", SN:%s"),
                          certificate->commonName().c_str(), certificate->getSerialStr().c_str());
  QV_HLogFmtText(kRevocationSigned,
                 tr("Удостоверен запрос на отмену сертификата ключей владельца \"%s\", SN:%s, код причины - %s"),
                 certificate->commonName().c_str(), certificate->getSerialStr().c_str(),
                 tr(getRevokedReason(reason)));
  if (recordMode_ == 0) {
    uint32_t options = 0;
    return jcmpRegisterObject(&request, options);
  }
  int length = 0;
  unsigned char* der = request.i2d(&length);
  if (der == nullptr || length <= 0) {
    OPENSSL_free(der);
    return QV_HLogFmtText(ZEX_E_ASN1_ENCODE, tr("Ошибка DER-кодирования %s"), request.getCaption().c_str());
  }
  const ZEXSTATUS st = cmpSendObject(der, static_cast<uint32_t>(length), request.getClass(), subjectKey);
  OPENSSL_free(der);
  return st;
}
