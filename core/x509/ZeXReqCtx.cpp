/*
 * Stores one certificate request as DER inside a small ASN.1 record with a version and a
 * generation time, and hands it back raw or parsed. Requests come in through assignReq, set or
 * d2i; the data getters read the stored bytes through heldDer, while flags, public key and
 * identifiers go through getReq, which parses on demand. The parsed request in req_ is only a
 * cache of ctx_, so the code that replaces the stored request drops it first. Type 0 is a plain
 * PKCS#10 request and type 1 a signed one with the PKCS#10 inside.
 */
#include "zex/ZeXReqCtx.h"

#include <openssl/err.h>

#include <cstring>
#include <vector>

#include "zex/ZeX509Req.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXSignedReq.h"
#include "zex/asn1time.h"

extern "C" {

// Both alternatives share one union member, so only the tag tells them apart. The type field is
// the index in this table, 0 or 1, and -1 while nothing is chosen; swapping the rows would change
// what getType reports.
ASN1_CHOICE(ZEX_REQ_STRING) = {
    ASN1_EXP(ZEX_REQ_STRING, value.req, ASN1_OCTET_STRING, 0),
    ASN1_EXP(ZEX_REQ_STRING, value.req, ASN1_OCTET_STRING, 1),
} ASN1_CHOICE_END(ZEX_REQ_STRING)

ASN1_SEQUENCE(ZEX_REQ_EVP) = {
    ASN1_SIMPLE(ZEX_REQ_EVP, version, LONG),
    ASN1_SIMPLE(ZEX_REQ_EVP, reqDateTime, ASN1_GENERALIZEDTIME),
    ASN1_SIMPLE(ZEX_REQ_EVP, reqs, ZEX_REQ_STRING),
} ASN1_SEQUENCE_END(ZEX_REQ_EVP)

IMPLEMENT_ASN1_FUNCTIONS(ZEX_REQ_STRING)
IMPLEMENT_ASN1_FUNCTIONS(ZEX_REQ_EVP)

ZEX_REQ_EVP* ZEX_REQ_EVP_dup(const ZEX_REQ_EVP* ctx) {
  // The copy is made by encoding and decoding again, so it shares no memory with the source.
  return static_cast<ZEX_REQ_EVP*>(ASN1_item_dup(ASN1_ITEM_rptr(ZEX_REQ_EVP), ctx));
}

}  // extern "C"

TZeX509ReqCtx::TZeX509ReqCtx() { init(ZEX_KIND_REQ_CTX); }

TZeX509ReqCtx::~TZeX509ReqCtx() { TZeX509ReqCtx::free(); }

void TZeX509ReqCtx::freeCtx() {
  ctx_.reset();
}

void TZeX509ReqCtx::freeReq() {
  req_.reset();
}

void TZeX509ReqCtx::free() {
  freeCtx();
  freeReq();
}

void TZeX509ReqCtx::clean() {
  TZeX509ReqCtx::free();
  TZeX509Base::clean();
}

// Keeps an existing context as it is. A failed allocation leaves ctx_ null, so callers test it
// afterwards.
void TZeX509ReqCtx::allocate() {
  if (ctx_ != nullptr) return;
  ctx_.reset(ZEX_REQ_EVP_new());
  if (ctx_ != nullptr) ctx_->version = 0;
}

// Takes ownership of ctx. The context already held is let through untouched, because clean would
// free it before it could be stored again.
void TZeX509ReqCtx::set(ZEX_REQ_EVP* ctx) {
  if (ctx == ctx_.get()) return;
  TZeX509ReqCtx::clean();
  ctx_.reset(ctx);
}

// With copy the result belongs to the caller; without it the pointer stays owned here and ends
// with the next set, clean or d2i.
ZEX_REQ_EVP* TZeX509ReqCtx::get(bool copy) const {
  return copy && ctx_ != nullptr ? ZEX_REQ_EVP_dup(ctx_.get()) : ctx_.get();
}

// Zero stands for the current time, so the epoch itself can't be set. A missing context is created
// first.
void TZeX509ReqCtx::setGenTime(long t) {
  allocate();
  if (ctx_ == nullptr) return;
  const time_t when = t != 0 ? static_cast<time_t>(t) : std::time(nullptr);
  ASN1_GENERALIZEDTIME_set(ctx_->reqDateTime, when);
}

time_t TZeX509ReqCtx::getGenTime() const {
  if (ctx_ == nullptr || ctx_->reqDateTime == nullptr) return 0;
  struct tm tm {};
  if (ASN1_TIME_to_tm(ctx_->reqDateTime, &tm) != 1) return 0;
  // The broken-down time is in UTC, so mktime would shift it by the local zone.
  return timegm(&tm);
}

// Copies the bytes without parsing them; kind alone picks the alternative. A kind that is neither
// request form only gets the context dated now.
void TZeX509ReqCtx::assignReq(const void* der, int len, int kind) {
  allocate();
  freeReq();
  // The identifiers and flags cached from the previous request go with it.
  TZeX509Base::clean();
  if (ctx_ == nullptr) return;
  setGenTime(0);
  if (kind != ZEX_KIND_REQ && kind != ZEX_KIND_SIGN_REQ) return;
  ze::Asn1OctetPtr os(ASN1_OCTET_STRING_new());
  if (os == nullptr || !ASN1_OCTET_STRING_set(os.get(), static_cast<const unsigned char*>(der), len)) return;
  ZEX_REQ_STRING* s = ctx_->reqs;
  // The old string is freed on return, after the union points to the new one. One owner serves
  // both old types because they share the member; type -1 means there is nothing to free.
  ze::Asn1OctetPtr previous(s->type >= 0 ? s->value.req : nullptr);
  s->type = kind == ZEX_KIND_REQ ? 0 : 1;
  s->value.req = os.release();  // the context holds it now
}

void TZeX509ReqCtx::assignReq(TZeX509Base* request) {
  if (request == nullptr) return;
  unsigned char buffer[16384];
  int len = sizeof(buffer);
  unsigned char* der = request->i2d(&len, buffer);
  if (der == nullptr) return;
  // A request larger than the buffer comes in a buffer of its own.
  ze::OsslMemPtr<> own(der != buffer ? der : nullptr);
  assignReq(der, len, request->getClass());
}

// The pointer is borrowed from ctx_. Null covers both no context and no chosen alternative, so the
// getters need just one test.
const ASN1_OCTET_STRING* TZeX509ReqCtx::heldDer() const {
  if (ctx_ == nullptr || ctx_->reqs == nullptr || ctx_->reqs->type < 0) return nullptr;
  return ctx_->reqs->value.req;
}

int TZeX509ReqCtx::getType() const { return ctx_ != nullptr && ctx_->reqs != nullptr ? ctx_->reqs->type : -1; }

// Counts the bytes of the stored request's DER, not the bits of its key.
int TZeX509ReqCtx::getKeySize() const {
  const ASN1_OCTET_STRING* der = heldDer();
  return der != nullptr ? der->length : 0;
}

bool TZeX509ReqCtx::empty() {
  const ASN1_OCTET_STRING* der = heldDer();
  return der == nullptr || der->length == 0;
}

// On entry len is the room, on return the size. For a 500-byte request, room 100 gives "too small"
// and sets len to 500; a second call with 500 copies the data.
ZEXSTATUS TZeX509ReqCtx::getReqData(void* buf, unsigned* len) const {
  const ASN1_OCTET_STRING* der = heldDer();
  if (der == nullptr || der->length == 0) return ZEX_E_NO_KEY;
  const unsigned need = static_cast<unsigned>(der->length);
  // The copy is made only into room the caller names.
  if (len == nullptr) return ZEX_E_BUFFER_TOO_SMALL;
  if (*len < need) {
    *len = need;
    return ZEX_E_BUFFER_TOO_SMALL;
  }
  // A null buffer with enough room named succeeds and only reports the size.
  if (buf != nullptr) std::memcpy(buf, der->data, need);
  *len = need;
  return ZEX_OK;
}

ZEXSTATUS TZeX509ReqCtx::getP7ReqData(void* buf, unsigned* len) const {
  if (getType() != 1) return ZEX_E_NO_KEY;
  return getReqData(buf, len);
}

// A plain request is returned byte for byte. For a signed one the inner PKCS#10 is parsed out and
// encoded again, under the same room rules as getReqData.
ZEXSTATUS TZeX509ReqCtx::getP10ReqData(void* buf, unsigned* len) {
  if (getType() == 0) return getReqData(buf, len);
  TZeX509Req req;
  if (!asP10Req(&req)) return ZEX_E_PARSE;
  const int size = req.derSize();
  if (size <= 0) return ZEX_E_ASN1_ENCODE;
  if (len == nullptr) return ZEX_E_BUFFER_TOO_SMALL;
  if (*len < static_cast<unsigned>(size)) {
    *len = static_cast<unsigned>(size);
    return ZEX_E_BUFFER_TOO_SMALL;
  }
  if (buf != nullptr) {
    int n = static_cast<int>(*len);
    unsigned char* out = req.i2d(&n, static_cast<unsigned char*>(buf));
    if (out == nullptr) return ZEX_E_ASN1_ENCODE;
    // Anywhere but in the caller's buffer is a failure.
    if (out != buf) {
      ze::OsslMemPtr<> own(out);
      return ZEX_E_ASN1_ENCODE;
    }
  }
  *len = static_cast<unsigned>(size);
  return ZEX_OK;
}

bool TZeX509ReqCtx::asP10Req(TZeX509Req* out) const {
  const ASN1_OCTET_STRING* der = heldDer();
  if (out == nullptr || der == nullptr || der->length == 0) return false;
  if (getType() == 0) return out->d2i(der->data, der->length) != nullptr;
  TZeXSignedReq sreq;
  if (sreq.d2i(der->data, der->length) == nullptr || sreq.getReq().empty()) return false;
  // A copy is asked for because sreq, which holds the request, goes away on return.
  out->set(sreq.getReq().get(true));
  return !out->empty();
}

bool TZeX509ReqCtx::asP7Req(TZeXSignedReq* out) const {
  const ASN1_OCTET_STRING* der = heldDer();
  if (out == nullptr || der == nullptr || der->length == 0 || getType() != 1) return false;
  return out->d2i(der->data, der->length) != nullptr;
}

// Parses at the first call and keeps the result, which stays owned here. After a failed parse req_
// is still empty, so the next call tries again.
TZeX509Req* TZeX509ReqCtx::getReq() {
  if (req_ == nullptr) req_ = std::make_unique<TZeX509Req>();
  if (req_->empty() && !asP10Req(req_.get())) return nullptr;
  return req_.get();
}

unsigned TZeX509ReqCtx::getFlags() {
  TZeX509Req* r = getReq();
  return r != nullptr ? r->getFlags() : 0;
}

EVP_PKEY* TZeX509ReqCtx::getPubKey() {
  TZeX509Req* r = getReq();
  return r != nullptr ? r->getPubKey() : TZeX509Base::getPubKey();
}

int TZeX509ReqCtx::signID_nid() {
  TZeX509Req* r = getReq();
  return r != nullptr ? r->signID_nid() : TZeX509Base::signID_nid();
}

bool TZeX509ReqCtx::setup_keyID() {
  TZeX509Req* r = getReq();
  if (r == nullptr) return false;
  keyID_ = r->getKeyID();
  return true;
}

bool TZeX509ReqCtx::setup_userID() {
  TZeX509Req* r = getReq();
  if (r == nullptr) return false;
  userID_ = r->getUserID();
  return true;
}

TZeX509Base* TZeX509ReqCtx::duplicate() {
  auto copy = std::make_unique<TZeX509ReqCtx>();
  // Only the context is copied; the duplicate parses its request when first asked.
  if (ctx_ != nullptr) copy->set(ZEX_REQ_EVP_dup(ctx_.get()));
  return copy.release();  // the caller's
}

int TZeX509ReqCtx::_do_i2d(unsigned char* out) {
  if (ctx_ == nullptr) return 0;
  // The encoder moves the pointer it is given, so it gets a local one. A null out only measures
  // the size.
  unsigned char* p = out;
  const int n = i2d_ZEX_REQ_EVP(ctx_.get(), out != nullptr ? &p : nullptr);
  if (n <= 0) ERR_clear_error();
  return n > 0 ? n : 0;
}

int TZeX509ReqCtx::derSize() { return _do_i2d(nullptr); }

// Tries the context form first, then PKCS#10, then a signed request. The old content is gone even
// when all three fail.
const unsigned char* TZeX509ReqCtx::_do_d2i(const unsigned char* bytes, long length) {
  TZeX509ReqCtx::clean();
  if (bytes == nullptr || length <= 0) return nullptr;
  const unsigned char* p = bytes;
  if (ZEX_REQ_EVP* ctx = d2i_ZEX_REQ_EVP(nullptr, &p, length)) {
    ctx_.reset(ctx);
    // Points just past the context, so bytes that follow it are left to the caller.
    return p;
  }
  ERR_clear_error();
  // A bare PKCS#10 or signed request becomes a context generated now; the
  // whole input is taken as that request.
  TZeX509Req req;
  if (req.d2i(bytes, length) != nullptr) {
    assignReq(bytes, static_cast<int>(length), ZEX_KIND_REQ);
    return bytes + length;
  }
  TZeXSignedReq sreq;
  // Signed data that parses but carries no request is turned down.
  if (sreq.d2i(bytes, length) != nullptr && !sreq.getReq().empty()) {
    assignReq(bytes, static_cast<int>(length), ZEX_KIND_SIGN_REQ);
    return bytes + length;
  }
  ERR_clear_error();
  return nullptr;
}

namespace {
TZeX509Base* makeReqCtx(int) { return new TZeX509ReqCtx(); }
// The initializer runs during static initialization and registers the maker, so an object can be
// built from its kind number; the flag itself carries no information.
const bool g_reqCtxMaker = [] {
  registerZeXBaseMaker(ZEX_KIND_REQ_CTX, makeReqCtx);
  return true;
}();
}  // namespace
