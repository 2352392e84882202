/*
 * Builds time-stamp requests and reads and checks the responses to them, on top of OpenSSL's TS
 * structures. A request is filled by fromData, which hashes and hands over to fromDigest, or by
 * decoding DER; setPolicy adds a policy to the request held at that moment. A response is decoded,
 * queried, and put to two independent checks: verify asks whether the given authority signed the
 * token, matches whether the token answers a given request, so a caller who needs both must call
 * both. A verification result lasts until the response is verified again, decoded anew, freed or
 * handed out for changes.
 */
#include "zex/ZeX509Tsp.h"

#include <iterator>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>

#include "der_io.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/zelmar_engine.h"

namespace {

using TsMsgImprintPtr = ze::OsslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using TsVerifyCtxPtr = ze::OsslPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;

// A positive INTEGER of 64 random bits with its leading zero bytes dropped.
ze::Asn1IntegerPtr makeNonce(int bits) {
  // The upper bound keeps the rounded-up byte count within buf: 64 bits take 8 bytes, 65 take 9,
  // and 511 take all 64.
  if (bits <= 0 || bits >= 512) return nullptr;
  unsigned char buf[64];
  int len = (bits + 7) / 8;
  if (RAND_bytes(buf, len) != 1) return nullptr;
  int skip = 0;
  while (skip < len && buf[skip] == 0) ++skip;
  ze::BnPtr bn(BN_bin2bn(buf + skip, len - skip, nullptr));
  // Wiped before the null check, so the random bytes leave the stack on the failure path too.
  OPENSSL_cleanse(buf, sizeof buf);
  if (!bn) return nullptr;
  return ze::Asn1IntegerPtr(BN_to_ASN1_INTEGER(bn.get(), nullptr));
}

// Accepts null so that the readers below can pass resp_.get() of an empty object. The result
// belongs to the response and must not be freed.
TS_TST_INFO* tstInfo(TS_RESP* r) { return r == nullptr ? nullptr : TS_RESP_get_tst_info(r); }

}  // namespace

// ---------------------------------------------------------------------------

TZeXTSPRequest::TZeXTSPRequest() : TCASN1Base(ZEX_KIND_TSP_REQ) {}

TZeXTSPRequest::TZeXTSPRequest(const void* digest, unsigned length, const EVP_MD* md, bool nonce)
    : TCASN1Base(ZEX_KIND_TSP_REQ) {
  fromDigest(digest, length, md, nonce);
}

TZeXTSPRequest::TZeXTSPRequest(const unsigned char* der, int length) : TCASN1Base(ZEX_KIND_TSP_REQ) {
  d2i(der, length);
}

TZeXTSPRequest::~TZeXTSPRequest() = default;

// After free() or a failed decode the next call starts a fresh version 1 request, so callers get
// null only when allocation fails.
TS_REQ* TZeXTSPRequest::req() {
  if (!req_) {
    req_.reset(TS_REQ_new());
    if (req_) TS_REQ_set_version(req_.get(), 1);
  }
  return req_.get();
}

// With duplicate the caller owns the copy and frees it; without it the pointer stays owned by this
// object and dies with the next free() or decode.
TS_REQ* TZeXTSPRequest::get(bool duplicate) { return duplicate ? TS_REQ_dup(req()) : req(); }

void TZeXTSPRequest::free() { req_.reset(); }

int TZeXTSPRequest::derSize() { return ze::heldToDer<TS_REQ>(req(), i2d_TS_REQ, nullptr); }

int TZeXTSPRequest::_do_i2d(unsigned char* out) { return ze::heldToDer<TS_REQ>(req(), i2d_TS_REQ, out); }

// The old request goes first, so a failed decode cannot leave earlier content that looks like the
// new input.
const unsigned char* TZeXTSPRequest::_do_d2i(const unsigned char* bytes, long length) {
  free();
  return ze::heldFromDer(req_, d2i_TS_REQ, bytes, length);
}

// Fills the imprint of the held request and leaves its policy alone. The TS setters copy what they
// are given, so the local algorithm, imprint and nonce are freed here on every path, and the
// caller's digest need not outlive the call. With nonce false the nonce field is not touched.
bool TZeXTSPRequest::fromDigest(const void* digest, unsigned length, const EVP_MD* md, bool nonce) {
  if (md == nullptr) md = defUA_md();
  if (md == nullptr || digest == nullptr || length == 0 || req() == nullptr) return false;
  ze::X509AlgorPtr algo(X509_ALGOR_new());
  TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
  if (!algo || !imprint) return false;
  ASN1_OBJECT* oid = OBJ_nid2obj(EVP_MD_get_type(md));
  // A digest type without an identifier maps to OpenSSL's "undefined" object, which is not null
  // but has an empty encoding; the length test refuses it.
  if (oid == nullptr || OBJ_length(oid) == 0) return false;
  // The algorithm takes over oid, which is fine for an object from OpenSSL's table, since freeing
  // such an object does nothing. V_ASN1_NULL writes an explicit NULL parameter instead of leaving
  // the field out, which changes the DER.
  if (X509_ALGOR_set0(algo.get(), oid, V_ASN1_NULL, nullptr) != 1) return false;
  if (TS_MSG_IMPRINT_set_algo(imprint.get(), algo.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(), static_cast<unsigned char*>(const_cast<void*>(digest)),
                             static_cast<int>(length)) != 1 ||
      TS_REQ_set_msg_imprint(req(), imprint.get()) != 1)
    return false;
  if (!nonce) return true;
  ze::Asn1IntegerPtr value = makeNonce(64);
  return value && TS_REQ_set_nonce(req(), value.get()) == 1;
}

// The default digest is settled before hashing, so the algorithm named in the imprint is the one
// that made the hash. Empty data is accepted, even as a null pointer with length 0.
bool TZeXTSPRequest::fromData(const void* data, unsigned length, const EVP_MD* md, bool nonce) {
  if (md == nullptr) md = defUA_md();
  if (md == nullptr || (data == nullptr && length != 0)) return false;
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data, length, hash, &size, md, nullptr) != 1 || size == 0 || size > 64) return false;
  return fromDigest(hash, size, md, nonce);
}

bool TZeXTSPRequest::setPolicy(const char* policy, bool byName) {
  if (policy == nullptr || req() == nullptr) return false;
  // The last argument of OBJ_txt2obj means "dotted form only", the reverse of byName. With byName
  // false "commonName" is refused; with it true both names and dotted numbers are taken. A text
  // that does not parse leaves the earlier policy in place.
  ze::Asn1ObjectPtr oid(OBJ_txt2obj(policy, byName ? 0 : 1));
  return oid && TS_REQ_set_policy_id(req(), oid.get()) == 1;
}

// ---------------------------------------------------------------------------

TZeXTSPResponse::TZeXTSPResponse() : TCASN1Base(ZEX_KIND_TSP_RESP) {}

TZeXTSPResponse::TZeXTSPResponse(const unsigned char* der, int length) : TCASN1Base(ZEX_KIND_TSP_RESP) {
  d2i(der, length);
}

// Without duplicate this object takes ownership and the caller must no longer free the response. A
// null response gives an empty object.
TZeXTSPResponse::TZeXTSPResponse(TS_RESP* response, bool duplicate) : TCASN1Base(ZEX_KIND_TSP_RESP) {
  if (response != nullptr) resp_.reset(duplicate ? TS_RESP_dup(response) : response);
}

TZeXTSPResponse::~TZeXTSPResponse() = default;

// Creates an empty response on demand for get and the encoders. The query methods test resp_
// directly instead, so asking an empty object for its status does not create one.
TS_RESP* TZeXTSPResponse::resp() {
  if (!resp_) resp_.reset(TS_RESP_new());
  return resp_.get();
}

TS_RESP* TZeXTSPResponse::get(bool duplicate) {
  // Whoever changes the held response takes it out of what was verified.
  if (!duplicate) dropTrust();
  // A copy leaves the verification standing, because changes to it cannot reach the held response.
  // The caller frees the copy.
  return duplicate ? TS_RESP_dup(resp()) : resp();
}

void TZeXTSPResponse::free() {
  dropTrust();
  resp_.reset();
}

int TZeXTSPResponse::derSize() { return ze::heldToDer<TS_RESP>(resp(), i2d_TS_RESP, nullptr); }

int TZeXTSPResponse::_do_i2d(unsigned char* out) { return ze::heldToDer<TS_RESP>(resp(), i2d_TS_RESP, out); }

const unsigned char* TZeXTSPResponse::_do_d2i(const unsigned char* bytes, long length) {
  // Going through free() drops the verification along with the old response, even when the new
  // bytes then fail to decode.
  free();
  return ze::heldFromDer(resp_, d2i_TS_RESP, bytes, length);
}

// Answers -1 when there is no response or no status in it, which stays clear of the status values
// 0 to 5 that have texts.
int TZeXTSPResponse::status() {
  if (!resp_) return -1;
  TS_STATUS_INFO* info = TS_RESP_get_status_info(resp_.get());
  const ASN1_INTEGER* st = info == nullptr ? nullptr : TS_STATUS_INFO_get0_status(info);
  return st == nullptr ? -1 : static_cast<int>(ASN1_INTEGER_get(st));
}

bool TZeXTSPResponse::haseFailure(int bit) {
  if (!resp_ || bit < 0) return false;
  TS_STATUS_INFO* info = TS_RESP_get_status_info(resp_.get());
  const ASN1_BIT_STRING* bits = info == nullptr ? nullptr : TS_STATUS_INFO_get0_failure_info(info);
  // Bits count from the most significant one of the first byte, so bit 2 is mask 0x20 there. A bit
  // past the end of the string reads as unset.
  return bits != nullptr && ASN1_BIT_STRING_get_bit(bits, bit) == 1;
}

bool TZeXTSPResponse::hasToken() { return tstInfo(resp_.get()) != nullptr; }

bool TZeXTSPResponse::genTime(struct tm* out) {
  TS_TST_INFO* info = tstInfo(resp_.get());
  const ASN1_GENERALIZEDTIME* t = info == nullptr ? nullptr : TS_TST_INFO_get_time(info);
  // ASN1_TIME_to_tm fills in the current time when given a null time, so a missing token must be
  // caught first. The result is in UTC: convert it with timegm, not mktime.
  return t != nullptr && out != nullptr && ASN1_TIME_to_tm(t, out) == 1;
}

// Hexadecimal text, because a serial may be wider than any native integer. Digits come in pairs:
// serial 11 gives "0B". Without a token the text is empty.
TCString TZeXTSPResponse::serial() {
  TS_TST_INFO* info = tstInfo(resp_.get());
  const ASN1_INTEGER* s = info == nullptr ? nullptr : TS_TST_INFO_get_serial(info);
  if (s == nullptr) return TCString();
  ze::BnPtr bn(ASN1_INTEGER_to_BN(s, nullptr));
  ze::OsslMemPtr<char> hex(bn ? BN_bn2hex(bn.get()) : nullptr);
  return TCString(hex.get());
}

// The number belongs to the held response; do not free it or keep it past the next decode or
// free().
const ASN1_INTEGER* TZeXTSPResponse::nonce() {
  TS_TST_INFO* info = tstInfo(resp_.get());
  return info == nullptr ? nullptr : TS_TST_INFO_get_nonce(info);
}

// Trust is dropped first and signer_ set last, so every early return, and the catch, leaves the
// response unverified. Only the signature and its signer are judged here, not the status or the
// request.
ZEXSTATUS TZeXTSPResponse::verify(TZeX509* authority) {
  dropTrust();
  X509* cert = authority == nullptr ? nullptr : authority->getCert();
  PKCS7* token = resp_ ? TS_RESP_get_token(resp_.get()) : nullptr;
  if (cert == nullptr || token == nullptr) return ZEX_E_NO_SIGNATURE;
  try {
    ze::X509StorePtr store(X509_STORE_new());
    ze::X509StackPtr certs(sk_X509_new_null());
    // The store takes its own reference to the certificate but the stack push does not, hence the
    // extra one, held by ref until the push succeeds.
    if (!store || !certs || X509_STORE_add_cert(store.get(), cert) != 1 || !X509_up_ref(cert)) return ZEX_E_NO_MEMORY;
    ze::X509Ptr ref(cert);
    if (sk_X509_push(certs.get(), ref.get()) <= 0) return ZEX_E_NO_MEMORY;
    ref.release();  // the stack holds the reference now
    // The authority's certificate is the anchor itself: no chain above it is asked for.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    X509* found = nullptr;
    // The certs stack supplies the signer's certificate when the token carries none, as with
    // requests built here, which do not ask for it. The signer comes back with a reference of its
    // own.
    int ok = TS_RESP_verify_signature(token, certs.get(), store.get(), &found);
    ze::X509Ptr signer(found);
    // A certificate carried in the token that chains to the authority is not the authority.
    bool same = ok == 1 && signer != nullptr && X509_cmp(signer.get(), cert) == 0;
    signer.reset();
    // Empties the error queue so that a failed check is not mistaken for the error of a later
    // OpenSSL call.
    ERR_clear_error();
    if (!same) return ZEX_E_VERIFY;
    // signer_ gets its own reference, so the certificate outlives the caller's authority object.
    X509_up_ref(cert);
    signer_.reset(cert);
    return ZEX_OK;
  } catch (...) {
    return ZEX_E_OPERATION;
  }
}

ZEXSTATUS TZeXTSPResponse::matches(TZeXTSPRequest& request) {
  if (!resp_) return ZEX_E_NO_DATA;
  // The context made from a request compares the imprint, and the policy and nonce where the
  // request has them, but leaves out the signature. The response's status must also be a granting
  // one.
  TsVerifyCtxPtr ctx(TS_REQ_to_TS_VERIFY_CTX(request.req(), nullptr));
  if (!ctx) return ZEX_E_NO_MEMORY;
  int ok = TS_RESP_verify_response(ctx.get(), resp_.get());
  ERR_clear_error();
  return ok == 1 ? ZEX_OK : ZEX_E_VERIFY;
}

TCString TZeXTSPResponse::statusView() {
  TCString text = getTSPRespStatusText(status());
  // The suffix, saying that the signature is not checked, is added even to an empty status text,
  // so an empty object shows the suffix alone.
  if (!isVerified()) text += zmrTranslateString(" (подпись не проверена)");
  return text;
}

// ---------------------------------------------------------------------------

TCString getTSPRespStatusText(int status) {
  // The index is the status value itself, so the order is fixed: 3 gives the "try again later"
  // text, while 6 and -1 fall outside and give an empty string.
  static const char* const kTexts[] = {
      "Выработана успешно", "Выработана с изменениями", "Отклонена",
      "Ожидание ответа, повторите попытку позже", "Ожидает отзыва", "Отозван",
  };
  if (status < 0 || status >= static_cast<int>(std::size(kTexts))) return TCString();
  return zmrTranslateString(kTexts[status]);
}

TCString getTSPRespFailureText(int bit) {
  // Failure bits are sparse, so they are looked up by value rather than used as an index. Bit 1
  // has no row and gives an empty string.
  static const struct {
    int bit;
    const char* text;
  } kTexts[] = {
      {TS_INFO_BAD_ALG, "Неизвестный или неподдерживаемый алгоритм хеш-функции"},
      {TS_INFO_BAD_REQUEST, "Транзакция не разрешена или не поддерживается"},
      {TS_INFO_BAD_DATA_FORMAT, "Некорректный формат запроса"},
      {TS_INFO_TIME_NOT_AVAILABLE, "Источник времени недоступен"},
      {TS_INFO_UNACCEPTED_POLICY, "Запрашиваемая политика не поддерживается"},
      {TS_INFO_UNACCEPTED_EXTENSION, "Запрашиваемое расширение не поддерживается"},
      {TS_INFO_ADD_INFO_NOT_AVAILABLE, "Запрашиваемая дополнительная информация неизвестна или недоступна"},
      {TS_INFO_SYSTEM_FAILURE, "Запрос не может быть обработан из-за сбоя системы"},
  };
  for (const auto& row : kTexts)
    if (row.bit == bit) return zmrTranslateString(row.text);
  return TCString();
}
