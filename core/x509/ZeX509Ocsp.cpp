/*
 * Wraps OpenSSL's OCSP request and response structures as ASN.1 objects that can be built,
 * decoded, encoded and queried. A request is made from a certificate and its issuer, and its
 * identifier later finds the matching answer in a response. The response object holds the outer
 * structure, a basic body decoded from it on demand, and the signer accepted by the last
 * successful verify. These belong together: replacing the outer structure, or handing it out for
 * change, drops the other two. Statuses can be read without a verified signature, so callers must
 * ask about the two separately.
 */
#include "zex/ZeX509Ocsp.h"

#include <openssl/err.h>

#include "der_io.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/zelmar_engine.h"

TZeXOCSPRequest::TZeXOCSPRequest() : TCASN1Base(ZEX_KIND_OCSP_REQ) {}

// The result of create is not kept, so a caller sees a failure as certID(0) being null.
TZeXOCSPRequest::TZeXOCSPRequest(TZeX509* cert, TZeX509* issuer, const EVP_MD* md)
    : TCASN1Base(ZEX_KIND_OCSP_REQ) {
  create(cert, issuer, md);
}

TZeXOCSPRequest::TZeXOCSPRequest(const unsigned char* der, int length) : TCASN1Base(ZEX_KIND_OCSP_REQ) {
  d2i(der, length);
}

TZeXOCSPRequest::~TZeXOCSPRequest() = default;

// Each successful call appends one identifier to the same request, so two calls leave certID(0)
// and certID(1). A false result means that no identifier was added.
bool TZeXOCSPRequest::create(TZeX509* cert, TZeX509* issuer, const EVP_MD* md) {
  if (cert == nullptr || issuer == nullptr || cert->getCert() == nullptr || issuer->getCert() == nullptr) return false;
  if (md == nullptr) {
    // With no digest given, the algorithm of the certificate asked about decides, not that of its
    // issuer.
    int nid = cert->algID_nid();
    md = (nid == NID_dstu4145le || nid == NID_dstu4145be) ? defUA_md() : defNonUA_md();
  }
  if (md == nullptr || req() == nullptr) return false;
  // OCSP_request_add0_id takes the identifier over only when it succeeds. Until then id owns it
  // and frees it on the failure path.
  ze::OcspCertIdPtr id(OCSP_cert_to_id(md, cert->getCert(), issuer->getCert()));
  if (id == nullptr) return false;
  if (OCSP_request_add0_id(req(), id.get()) == nullptr) return false;
  id.release();  // the request holds it now
  return true;
}

// The structure is made on first use, so an object that was never filled still encodes, as an
// empty request.
OCSP_REQUEST* TZeXOCSPRequest::req() {
  if (!req_) req_.reset(OCSP_REQUEST_new());
  return req_.get();
}

// Without duplicate the pointer is borrowed and dies with this object or its next free(). A
// duplicate belongs to the caller.
OCSP_REQUEST* TZeXOCSPRequest::get(bool duplicate) {
  if (!duplicate) return req();
  return static_cast<OCSP_REQUEST*>(ASN1_item_dup(ASN1_ITEM_rptr(OCSP_REQUEST), req()));
}

// Tests req_ and not req(), so that asking an empty object does not create a request as a side
// effect.
OCSP_ONEREQ* TZeXOCSPRequest::oneReq(int i) {
  if (!req_ || i < 0 || i >= OCSP_request_onereq_count(req_.get())) return nullptr;
  return OCSP_request_onereq_get0(req_.get(), i);
}

OCSP_CERTID* TZeXOCSPRequest::certID(int i) {
  OCSP_ONEREQ* one = oneReq(i);
  return one == nullptr ? nullptr : OCSP_onereq_get0_id(one);
}

void TZeXOCSPRequest::free() { req_.reset(); }

int TZeXOCSPRequest::derSize() { return ze::heldToDer<OCSP_REQUEST>(req(), i2d_OCSP_REQUEST, nullptr); }

int TZeXOCSPRequest::_do_i2d(unsigned char* out) { return ze::heldToDer<OCSP_REQUEST>(req(), i2d_OCSP_REQUEST, out); }

// The old request goes before decoding starts, so a failed decode cannot leave earlier content
// that looks like the new one.
const unsigned char* TZeXOCSPRequest::_do_d2i(const unsigned char* bytes, long length) {
  free();
  return ze::heldFromDer(req_, d2i_OCSP_REQUEST, bytes, length);
}

// ---------------------------------------------------------------------------

TZeXOCSPResponse::TZeXOCSPResponse() : TCASN1Base(ZEX_KIND_OCSP_RESP) {}

TZeXOCSPResponse::TZeXOCSPResponse(const unsigned char* der, int length) : TCASN1Base(ZEX_KIND_OCSP_RESP) {
  d2i(der, length);
}

// With duplicate false this object takes ownership and the caller must not free the response. With
// true the caller keeps its own. A null response leaves the object empty.
TZeXOCSPResponse::TZeXOCSPResponse(OCSP_RESPONSE* response, bool duplicate) : TCASN1Base(ZEX_KIND_OCSP_RESP) {
  if (response == nullptr) return;
  resp_.reset(duplicate ? static_cast<OCSP_RESPONSE*>(ASN1_item_dup(ASN1_ITEM_rptr(OCSP_RESPONSE), response))
                        : response);
}

TZeXOCSPResponse::~TZeXOCSPResponse() = default;

OCSP_RESPONSE* TZeXOCSPResponse::resp() {
  if (!resp_) resp_.reset(OCSP_RESPONSE_new());
  return resp_.get();
}

// The duplicate branch returns early and leaves the trust alone, since changes to a copy cannot
// reach the held response.
OCSP_RESPONSE* TZeXOCSPResponse::get(bool duplicate) {
  if (duplicate) return static_cast<OCSP_RESPONSE*>(ASN1_item_dup(ASN1_ITEM_rptr(OCSP_RESPONSE), resp()));
  // Whoever may change the held response takes it out of what was verified; the
  // cached body is a decoded copy and would no longer match it either.
  dropTrust();
  body_.reset();
  return resp();
}

void TZeXOCSPResponse::free() {
  dropTrust();
  body_.reset();
  resp_.reset();
}

int TZeXOCSPResponse::derSize() { return ze::heldToDer<OCSP_RESPONSE>(resp(), i2d_OCSP_RESPONSE, nullptr); }

int TZeXOCSPResponse::_do_i2d(unsigned char* out) { return ze::heldToDer<OCSP_RESPONSE>(resp(), i2d_OCSP_RESPONSE, out); }

const unsigned char* TZeXOCSPResponse::_do_d2i(const unsigned char* bytes, long length) {
  free();
  return ze::heldFromDer(resp_, d2i_OCSP_RESPONSE, bytes, length);
}

// This is the status of the OCSP exchange as a whole. What was said about a certificate comes from
// certStatus or findStatus.
int TZeXOCSPResponse::status() {
  return resp_ ? OCSP_response_status(resp_.get()) : ZEX_OCSP_NO_RESPONSE;
}

// A response without a readable basic body, such as an error answer, gives null. Nothing is cached
// then, so the next call tries again, and the error queue is cleared so that this does not surface
// elsewhere.
OCSP_BASICRESP* TZeXOCSPResponse::body() {
  if (!body_ && resp_) {
    body_.reset(OCSP_response_get1_basic(resp_.get()));
    ERR_clear_error();
  }
  return body_.get();
}

OCSP_SINGLERESP* TZeXOCSPResponse::singleResp(int i) {
  OCSP_BASICRESP* b = body();
  if (b == nullptr || i < 0 || i >= OCSP_resp_count(b)) return nullptr;
  return OCSP_resp_get0(b, i);
}

// The outputs are reset first, so they hold -1 and null when there is no entry i. The times
// returned point into the cached body: they must not be freed and become invalid once get(false),
// free() or a new decode drops it.
int TZeXOCSPResponse::certStatus(int i, int* reason, ASN1_GENERALIZEDTIME** revoked,
                                 ASN1_GENERALIZEDTIME** thisUpdate, ASN1_GENERALIZEDTIME** nextUpdate) {
  if (reason != nullptr) *reason = -1;
  if (revoked != nullptr) *revoked = nullptr;
  if (thisUpdate != nullptr) *thisUpdate = nullptr;
  if (nextUpdate != nullptr) *nextUpdate = nullptr;
  OCSP_SINGLERESP* single = singleResp(i);
  if (single == nullptr) return ZEX_OCSP_NO_SINGLE_RESPONSE;
  return OCSP_single_get0_status(single, reason, revoked, thisUpdate, nextUpdate);
}

// Finds the first entry with an equal identifier. The comparison covers the digest algorithm too,
// so an identifier made with SHA-256 does not match an entry made with SHA-1 for the same
// certificate.
OCSP_SINGLERESP* TZeXOCSPResponse::findSingleResp(OCSP_CERTID* id) {
  OCSP_BASICRESP* b = body();
  if (b == nullptr || id == nullptr) return nullptr;
  int i = OCSP_resp_find(b, id, -1);
  return i < 0 ? nullptr : OCSP_resp_get0(b, i);
}

int TZeXOCSPResponse::findStatus(OCSP_CERTID* id) {
  OCSP_SINGLERESP* single = findSingleResp(id);
  if (single == nullptr) return ZEX_OCSP_NO_SINGLE_RESPONSE;
  return OCSP_single_get0_status(single, nullptr, nullptr, nullptr, nullptr);
}

// Earlier trust is dropped before anything can fail, so a failed second call leaves the response
// unverified. Success concerns the signature alone: the update times and the certificate's status
// are for the caller to judge.
ZEXSTATUS TZeXOCSPResponse::verify(TZeX509* responder) {
  dropTrust();
  X509* cert = responder == nullptr ? nullptr : responder->getCert();
  OCSP_BASICRESP* b = body();
  if (cert == nullptr || b == nullptr) return ZEX_E_NO_SIGNATURE;
  try {
    ze::X509StorePtr store(X509_STORE_new());
    ze::X509StackPtr certs(sk_X509_new_null());
    // The stack needs a reference of its own, because freeing it releases its certificates while
    // the responder object still uses this one. Until the push succeeds, ref holds that reference.
    if (!store || !certs || !X509_up_ref(cert)) return ZEX_E_NO_MEMORY;
    ze::X509Ptr ref(cert);
    if (sk_X509_push(certs.get(), ref.get()) <= 0) return ZEX_E_NO_MEMORY;
    ref.release();  // the stack holds the reference now
    // The signer must be the named responder (never a certificate the response
    // carries), and naming it is the trust: no chain is built above it.
    int ok = OCSP_basic_verify(b, certs.get(), store.get(), OCSP_NOINTERN | OCSP_TRUSTOTHER);
    ERR_clear_error();
    if (ok != 1) return ZEX_E_VERIFY;
    // A second reference, for signer_, lets the accepted certificate outlive the responder object.
    X509_up_ref(cert);
    signer_.reset(cert);
    return ZEX_OK;
  } catch (...) {
    return ZEX_E_OPERATION;
  }
}

// ---------------------------------------------------------------------------

TCString getOCSPRespStatusText(int status) {
  switch (status) {
    case OCSP_RESPONSE_STATUS_SUCCESSFUL:
      return zmrTranslateString("Успешная обработка");
    case OCSP_RESPONSE_STATUS_MALFORMEDREQUEST:
      return zmrTranslateString("Неверный формат OCSP-запроса");
    case OCSP_RESPONSE_STATUS_INTERNALERROR:
      return zmrTranslateString("Внутренняя ошибка OCSP-сервера");
    case OCSP_RESPONSE_STATUS_TRYLATER:
      return zmrTranslateString("OCSP-сервер занят, повторите попытку позже");
    case OCSP_RESPONSE_STATUS_SIGREQUIRED:
      return zmrTranslateString("Требуется подписать OCSP-запрос");
    case OCSP_RESPONSE_STATUS_UNAUTHORIZED:
      return zmrTranslateString("Ошибка авторизации OCSP-запроса");
    case ZEX_OCSP_NO_RESPONSE:
      return zmrTranslateString("Неверный формат отклика");
    // Codes without a text, such as 4, which OCSP leaves unassigned, give an empty string.
    default:
      return TCString();
  }
}

TCString getOCSPCertStatusText(int status, bool verified) {
  const char* text = nullptr;
  switch (status) {
    case V_OCSP_CERTSTATUS_GOOD:
      text = "Действителен";
      break;
    case V_OCSP_CERTSTATUS_REVOKED:
      text = "Отозван";
      break;
    case V_OCSP_CERTSTATUS_UNKNOWN:
      text = "Неизвестен";
      break;
    case ZEX_OCSP_NO_SINGLE_RESPONSE:
      text = "Нет ответа о сертификате";
      break;
    // Returning here keeps an unknown code from producing the unverified suffix with no status
    // before it.
    default:
      return TCString();
  }
  TCString out = zmrTranslateString(text);
  if (!verified) out += zmrTranslateString(" (подпись не проверена)");
  return out;
}
