// The key-container service object.
#include "zex/ZeX509Csp.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zelrtl2/log.h"
#include "zelrtl2/streams.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXNPkcs7.h"
#include "zex/ZeXP11KeysContext.h"
#include "zex/ZeXPkcs7.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXSignedReq.h"
#include "zex/ZeXDevToken.h"
#include "zex/error_texts.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/p12Template.h"
#include "zex/zelmar_engine.h"
#include "zex/zlog.h"

namespace {

bool g_noAjTime = false;
constexpr time_t kDay = 86400;

// Kinds of container a name asks for: 0 file or passive medium, 1 active
// token, 2 HSM token; 3 stands for "no container yet".
constexpr int kKindFile = 0;
constexpr int kKindToken = 1;
constexpr int kKindHsm = 2;
constexpr int kKindNone = 3;

int kindOfName(const char* name) {
  if (name == nullptr) return kKindFile;
  if (name[0] == '$') return kKindHsm;
  if (name[0] == '@') return kKindToken;
  return kKindFile;
}

int kindOfCtx(const TCBaseUserKeysContext* ctx) {
  if (ctx == nullptr) return kKindNone;
  const auto* token = dynamic_cast<const TZeXP11KeysContext*>(ctx);
  if (token == nullptr) return kKindFile;
  return token->mediaType() == ZEX_MEDIA_HSM_TOKEN ? kKindHsm : kKindToken;
}

TCBaseUserKeysContext* newContainerOfKind(int kind) {
  switch (kind) {
    case kKindToken: return new TZeXP11KeysContext(true, ZEX_MEDIA_ACTIVE_TOKEN);
    case kKindHsm: return new TZeXP11KeysContext(true, ZEX_MEDIA_HSM_TOKEN);
    default: return new TCBaseUserKeysContext(true);
  }
}

// An identifier record: a length byte followed by the identifier bytes.
bool idFromRecord(const uint8_t* record, TCIdentifier& id) {
  if (record == nullptr || record[0] == 0) return false;
  id.setData(record + 1, record[0]);
  return true;
}

TCIdentifier idOfBuffer(const TCSBaseBuff* b) {
  const TCIdentifier* id = b != nullptr ? b->getID() : nullptr;
  return id != nullptr ? *id : TCIdentifier();
}

ZEXSTATUS copyOut(const void* bytes, uint32_t size, void* out, uint32_t* length) {
  if (length == nullptr) return ZEX_E_MISSING_PARAM;
  if (*length < size) {
    // A null buffer asks for the size.
    const bool query = out == nullptr || *length == 0;
    *length = size;
    return query ? ZEX_OK : ZEX_E_BUFFER_TOO_SMALL;
  }
  if (out != nullptr && size > 0) std::memcpy(out, bytes, size);
  *length = size;
  return ZEX_OK;
}

ZEXSTATUS copyBuffer(const TCX509ObjBuffer* b, void* out, uint32_t* length) {
  if (b == nullptr || b->getSize() == 0) return ZEX_E_NO_KEY;
  return copyOut(b->buffPtr(), b->getSize(), out, length);
}

// The request of a stored request buffer, whatever form the container keeps
// it in (a request context, or the bare request): its PKCS#10 DER (for a
// signed request, the request it carries) or its signed form.
bool requestDer(const TCX509ObjBuffer* b, bool signedForm, std::vector<uint8_t>& der) {
  der.clear();
  if (b == nullptr || b->getSize() == 0) return false;
  TZeX509ReqCtx rc;
  const bool read = rc.d2i(b->buffPtr(), static_cast<long>(b->getSize())) != nullptr && !rc.empty();
  ERR_clear_error();
  if (!read) return false;
  unsigned n = 0;
  ZEXSTATUS st = signedForm ? rc.getP7ReqData(nullptr, &n) : rc.getP10ReqData(nullptr, &n);
  if (st != ZEX_E_BUFFER_TOO_SMALL || n == 0) return false;
  der.resize(n);
  st = signedForm ? rc.getP7ReqData(der.data(), &n) : rc.getP10ReqData(der.data(), &n);
  if (st != ZEX_OK) der.clear();
  der.resize(st == ZEX_OK ? n : 0);
  return !der.empty();
}

// Copies of the container's generations, put back when an operation that
// changes several of them at once fails half-way. An image would not do: a
// container read from an image sorts its keys by their certificates' dates,
// not into the generations they were in.
class CtxSnapshot {
 public:
  explicit CtxSnapshot(TCBaseUserKeysContext* ctx) : ctx_(ctx) {
    // Token containers keep keys on the medium, which copies cannot restore.
    if (ctx_ == nullptr || ctx_->isActiveToken()) return;
    taken_ = true;
    for (int i = 0; i < kLists; ++i) {
      TCSBaseKeysList* l = list(i);
      copies_[i] = std::make_unique<TCSBaseKeysList>(l->getType());
      taken_ = taken_ && copies_[i]->copy(*l);
    }
    modified_ = ctx_->modified();
    counter_ = ctx_->updateCounter();
  }
  CtxSnapshot(const CtxSnapshot&) = delete;
  CtxSnapshot& operator=(const CtxSnapshot&) = delete;

  void restore(TZeX509Csp* csp) {
    if (!taken_) return;
    // Empties the generations, requests and certificates and forgets every
    // pointer into them; storage keys stay (nothing here changes them).
    ctx_->clearKeyObjects();
    for (int i = 0; i < kLists; ++i) list(i)->copy(*copies_[i]);
    // The copied keys still name objects of the lists just emptied.
    for (TCSBaseKeysList* keys : {ctx_->ctx_NewKeysList(), ctx_->ctx_ActKeysList(), ctx_->ctx_PrevEncodeKeysList()})
      for (int k = 0; k < keys->count(); ++k) {
        TCPrivateEVPKey* key = keys->asPrivateKey(k);
        if (key == nullptr) continue;
        TCX509ObjBuffer* related = ctx_->findRelatedPKIObject(key);
        key->attach(related != nullptr ? related->object() : nullptr);
      }
    ctx_->loaded();
    ctx_->setModified(modified_);
    ctx_->setUpdateCounter(counter_);
    ctx_->setCSP(csp);
  }

 private:
  static constexpr int kLists = 5;
  TCSBaseKeysList* list(int i) const {
    switch (i) {
      case 0: return ctx_->ctx_NewKeysList();
      case 1: return ctx_->ctx_ActKeysList();
      case 2: return ctx_->ctx_RequestsList();
      case 3: return ctx_->ctx_CertificatesList();
      default: return ctx_->ctx_PrevEncodeKeysList();
    }
  }

  TCBaseUserKeysContext* ctx_;
  std::unique_ptr<TCSBaseKeysList> copies_[kLists];
  bool modified_ = false;
  int counter_ = 0;
  bool taken_ = false;
};

// Keeps the token of a token container open for the length of an operation
// that makes keys there (a loaded container leaves its token closed).
class TokenSession {
 public:
  explicit TokenSession(TCBaseUserKeysContext* ctx) {
    auto* tc = dynamic_cast<TZeXP11KeysContext*>(ctx);
    token_ = tc != nullptr ? tc->token() : nullptr;
    if (token_ == nullptr || token_->isOpened() == 1) {
      token_ = nullptr;
      return;
    }
    status_ = token_->open(ctx->dp());
    if (status_ != ZEX_OK) token_ = nullptr;
  }
  ~TokenSession() {
    if (token_ != nullptr) token_->close();
  }
  TokenSession(const TokenSession&) = delete;
  TokenSession& operator=(const TokenSession&) = delete;
  ZEXSTATUS status() const { return status_; }

 private:
  TZeXTokenStorage* token_ = nullptr;
  ZEXSTATUS status_ = ZEX_OK;
};

// One key change: its steps run inside an update bracket, so the container is
// saved once at the end. Unless it is committed and saved, every new key made
// since it began goes again (with the request stored for it) and the modified
// mark and bracket depth are put back: the container is left as it was.
class KeyChange {
 public:
  explicit KeyChange(TCBaseUserKeysContext* ctx)
      : ctx_(ctx), counter_(ctx->updateCounter()), modified_(ctx->modified()) {
    TCSBaseKeysList* fresh = ctx_->ctx_NewKeysList();
    for (int i = 0; i < fresh->count(); ++i) known_.push_back(idOfBuffer(fresh->at(i)));
    TCSBaseKeysList* reqs = ctx_->ctx_RequestsList();
    for (int i = 0; i < reqs->count(); ++i) knownReqs_.push_back(reqs->at(i));
    ctx_->beginUpdate();
  }
  ~KeyChange() {
    if (!done_) undo();
  }
  KeyChange(const KeyChange&) = delete;
  KeyChange& operator=(const KeyChange&) = delete;

  ZEXSTATUS commit() {
    done_ = true;
    ctx_->setModified(true);
    const ZEXSTATUS st = ctx_->endUpdate(false);
    if (zexFailed(st)) undo();
    return st;
  }

 private:
  void undo() {
    done_ = true;
    // Nothing below may save: the bracket stays open until the end.
    ctx_->setUpdateCounter(counter_ + 1);
    TCSBaseKeysList* fresh = ctx_->ctx_NewKeysList();
    for (int i = fresh->count() - 1; i >= 0; --i) {
      if (i >= fresh->count()) continue;
      const TCIdentifier id = idOfBuffer(fresh->at(i));
      bool old = false;
      for (const TCIdentifier& k : known_) old = old || k.compare(id) == 0;
      if (old) continue;
      ctx_->deleteRequest(id, true);
      ctx_->deleteAllKeyData(id);
    }
    // A request stored here that named no key of the container.
    TCSBaseKeysList* reqs = ctx_->ctx_RequestsList();
    for (int i = reqs->count() - 1; i >= 0; --i) {
      TCSBaseBuff* r = reqs->at(i);
      bool old = false;
      for (const TCSBaseBuff* k : knownReqs_) old = old || k == r;
      if (old) continue;
      const TCIdentifier id = idOfBuffer(r);
      if (id.empty() || ctx_->deleteRequest(id, true) != ZEX_OK) reqs->deleteBuff(r);
    }
    ctx_->setUpdateCounter(counter_);
    ctx_->setModified(modified_);
  }

  TCBaseUserKeysContext* ctx_;
  std::vector<TCIdentifier> known_;
  std::vector<const TCSBaseBuff*> knownReqs_;
  int counter_;
  bool modified_;
  bool done_ = false;
};

// The buffer a request is made into: the caller's, or (when it gives none) a
// local one of the size the interface promises.
struct RequestOut {
  RequestOut(void* out, uint32_t* length) : callerLength(length) {
    if (out != nullptr && length != nullptr) {
      data = static_cast<uint8_t*>(out);
      room = *length;
    } else {
      local.resize(ZEX_REQUEST_BUFFER);
      data = local.data();
      room = ZEX_REQUEST_BUFFER;
    }
  }
  // The size to the caller (also when it gave no buffer).
  void report() const {
    if (callerLength != nullptr) *callerLength = room;
  }
  uint32_t* callerLength;
  std::vector<uint8_t> local;
  uint8_t* data = nullptr;
  uint32_t room = 0;
};

}  // namespace

// ---- construction and the container ------------------------------------------------

TZeX509Csp::TZeX509Csp() = default;

TZeX509Csp::TZeX509Csp(const TZeX509Csp& other) { copyFrom(other); }

namespace {
ZeXCspDbCloseFn gDbCloser = nullptr;
}  // namespace

void zexSetCspDbCloser(ZeXCspDbCloseFn close) { gDbCloser = close; }

TZeX509Csp::~TZeX509Csp() {
  // The registration-database connection opened for this context goes with
  // it, however the context is destroyed.
  if (hDBCtx() != 0 && gDbCloser != nullptr) gDbCloser(hDBCtx());
  setHDBCtx(0);
  freeContainer();
}

TCBaseUserKeysContext* TZeX509Csp::container() {
  if (ctx_ == nullptr) {
    ctx_ = new TCBaseUserKeysContext(true);
    ctx_->setCSP(this);
  }
  return ctx_;
}

void TZeX509Csp::setContainerName(const char* name) {
  const int kind = kindOfName(name);
  if (kind != kindOfCtx(ctx_)) {
    setContainer(newContainerOfKind(kind));
  }
  ctx_->setFileName(name);
}

void TZeX509Csp::setContainer(TCBaseUserKeysContext* ctx) {
  const int counter = ctx_ != nullptr ? ctx_->updateCounter() : 0;
  if (ctx != nullptr && ctx == ctx_) {
    clearCaches();
    ctx_->setCSP(this);
    return;
  }
  freeContainer();
  clear();
  ctx_ = ctx;
  if (ctx_ != nullptr) {
    ctx_->setCSP(this);
    ctx_->setUpdateCounter(counter);
  }
}

void TZeX509Csp::freeContainer() {
  if (ctx_ == nullptr) return;
  TCBaseUserKeysContext* ctx = ctx_;
  ctx_ = nullptr;
  ctx->freeInstanse();
  if (ctx->getCSP() == this) ctx->setCSP(nullptr);
  if (ctx->shouldFree()) delete ctx;
  clearCaches();
}

TCBaseUserKeysContext* TZeX509Csp::takeAwayCtx() {
  TCBaseUserKeysContext* ctx = ctx_;
  ctx_ = nullptr;
  if (ctx != nullptr && ctx->getCSP() == this) ctx->setCSP(nullptr);
  clear();
  return ctx;
}

void TZeX509Csp::clear() {
  freeContainer();
  clearCaches();
  evpMd_.clear();
}

void TZeX509Csp::clearCaches() {
  selfReq_.reset();
  keyIDStr_.clear();
  algIDStr_.clear();
  keyIDRead_ = algIDRead_ = false;
}

ZEXSTATUS TZeX509Csp::copyFrom(const TZeX509Csp& other) {
  if (&other == this) return ZEX_OK;
  TCBaseUserKeysContext* source = other.ctx_;
  TCBaseUserKeysContext* copy = nullptr;
  if (source != nullptr) {
    // A file container is copied into a new one without name or password,
    // so the copy never writes over the original; a token container hands
    // out itself with one reference more.
    copy = source->newInstance();
    source->duplicate(*copy);
  }
  clearCaches();
  setContainer(copy);
  flags_ = other.flags_;
  return ZEX_OK;
}

ZEXSTATUS TZeX509Csp::duplicate(TZeX509Csp& other) {
  if (&other == this) return ZEX_E_BAD_OBJECT_TYPE;
  return container()->duplicate(*other.container());
}

TCString TZeX509Csp::getContainerName() const { return ctx_ != nullptr ? TCString(ctx_->fileName()) : TCString(); }

bool TZeX509Csp::empty() const { return ctx_ == nullptr || ctx_->empty(); }

uint64_t TZeX509Csp::getContainerId() const { return empty() ? 0 : ctx_->getUID(); }

// ---- loading and saving -------------------------------------------------------------

ZEXSTATUS TZeX509Csp::load(const char* name, const char* pin) {
  if (name == nullptr || *name == 0) return ZEX_E_MISSING_PARAM;
  setContainerName(name);
  clearCaches();
  const ZEXSTATUS st = container()->load(name, pin);
  if (st == ZEX_OK) ctx_->setCSP(this);
  return st;
}

ZEXSTATUS TZeX509Csp::close() {
  if (ctx_ == nullptr) return ZEX_OK;
  const ZEXSTATUS st = updateCtx();
  ctx_->clear();
  clearCaches();
  evpMd_.clear();
  return st;
}

ZEXSTATUS TZeX509Csp::updateCtx() {
  if (ctx_ == nullptr || ctx_->updateCounter() > 0) return ZEX_OK;
  return ctx_->update();
}

void TZeX509Csp::beginUpdate() { container()->beginUpdate(); }

ZEXSTATUS TZeX509Csp::endUpdate(bool force) { return container()->endUpdate(force); }

ZEXSTATUS TZeX509Csp::saveAs(const char* name, const char* pin) {
  if (name == nullptr || *name == 0) return ZEX_E_MISSING_PARAM;
  const int type = ZeX_GetContainerType(name);
  if (type == '@' || type == '$') return saveToToken(name, pin, type == '$');
  TCBaseUserKeysContext* ctx = container();
  const ZEXSTATUS st = ctx->save(name, pin);
  // Later saves go to the new place with the password it was saved with.
  if (st == ZEX_OK) ctx->cpy_dp(pin != nullptr ? pin : "");
  return st;
}

ZEXSTATUS TZeX509Csp::saveToToken(const char* name, const char* pin, bool hsm) {
  // An HSM token gets the HSM media type, as a container chosen by name does.
  auto fresh = std::make_unique<TZeXP11KeysContext>(true, hsm ? ZEX_MEDIA_HSM_TOKEN : ZEX_MEDIA_ACTIVE_TOKEN);
  fresh->setFileName(name);
  TZeXTokenStorage* token = fresh->token();
  ZEXSTATUS st = token != nullptr ? token->open(pin != nullptr ? pin : "") : ZEX_E_DEVICE_UNSUPPORTED;
  if (st != ZEX_OK) return iLogError(st, "Запись контейнера на носитель \"%s\"", name);
  fresh->cpy_dp(pin != nullptr ? pin : "");
  st = fresh->duplicateFrom(*container());
  if (st == ZEX_OK) st = fresh->update();
  token->close();
  if (st != ZEX_OK) return st;
  // The CSP takes the container over (it is made to be freed with it).
  setContainer(fresh.release());
  return ZEX_OK;
}

ZEXSTATUS TZeX509Csp::changePassword(const char* oldPassword, const char* newPassword) {
  TCBaseUserKeysContext* ctx = container();
  // A file container's password is known here: the old one must be it. A
  // medium checks its PIN itself.
  if (ctx->isFile()) {
    const char* old = oldPassword != nullptr ? oldPassword : "";
    const size_t n = std::strlen(old);
    if (n != std::strlen(ctx->dp()) || CRYPTO_memcmp(old, ctx->dp(), n) != 0) return ZEX_E_WRONG_PASSWORD;
    if (!zexNewPasswordPasses(newPassword)) return ZEX_E_WRONG_PASSWORD_ENTERED;
  }
  ZEXSTATUS st = ctx->changePassword(oldPassword, newPassword, false);
  if (zexFailed(st)) return st;
  ctx->setModified(true);
  return updateCtx();
}

// ---- objects of the container --------------------------------------------------------

TZeX509* TZeX509Csp::bound(TCX509ObjBuffer* buffer) {
  TZeX509* c = buffer != nullptr ? buffer->asX509() : nullptr;
  if (c != nullptr) c->setCSP(this);
  return c;
}

TZeX509* TZeX509Csp::getSelfCrt() {
  if (ctx_ == nullptr) return nullptr;
  TCX509ObjBuffer* b = ctx_->getSelfActCrtBuff();
  if (b == nullptr) b = ctx_->findEncodeCertBuff(false);
  return bound(b);
}

TZeX509* TZeX509Csp::getSelfNewCrt() {
  if (ctx_ == nullptr) return nullptr;
  TCX509ObjBuffer* b = ctx_->getSelfNewCrtBuff();
  if (b == nullptr) b = ctx_->findEncodeCertBuff(true);
  return bound(b);
}

TCX509ObjBuffer* TZeX509Csp::getSelfReqBuff() {
  if (ctx_ == nullptr) return nullptr;
  TCX509ObjBuffer* b = ctx_->getSelfReqBuff();
  return b != nullptr ? b : ctx_->findEncodeReqBuff();
}

TZeX509Req* TZeX509Csp::getSelfReq() {
  if (selfReq_ == nullptr) {
    std::vector<uint8_t> der;
    if (!requestDer(getSelfReqBuff(), false, der)) return nullptr;
    auto req = std::make_unique<TZeX509Req>(der.data(), static_cast<unsigned>(der.size()));
    if (req->get(false) == nullptr) return nullptr;
    req->setCSP(this);
    selfReq_ = std::move(req);
  }
  return selfReq_.get();
}

TZeX509* TZeX509Csp::getRootCACrt() { return ctx_ != nullptr ? bound(ctx_->getRootCrtBuff()) : nullptr; }

TZeX509Base* TZeX509Csp::getActiveX509Object() {
  if (TZeX509* c = getSelfCrt()) return c;
  if (TZeX509* c = getSelfNewCrt()) return c;
  TCX509ObjBuffer* r = getSelfReqBuff();
  return r != nullptr ? r->object() : nullptr;
}

TZeX509Base* TZeX509Csp::getPrevX509Object() {
  if (ctx_ == nullptr) return nullptr;
  TCSBaseKeysList* prev = ctx_->ctx_PrevEncodeKeysList();
  TCPrivateEVPKey* last = prev->count() > 0 ? prev->asPrivateKey(prev->count() - 1) : nullptr;
  return last != nullptr ? last->attached() : nullptr;
}

TZeX509Base* TZeX509Csp::getContanedX509Object() {
  TZeX509Base* o = getActiveX509Object();
  return o != nullptr ? o : getPrevX509Object();
}

TCString TZeX509Csp::commonName() {
  TZeX509Base* o = getContanedX509Object();
  if (o == nullptr) return TCString();
  // A container's own request is kept in its request context, which carries no subject of its
  // own: the owner is named by the request inside it.
  if (auto* rc = dynamic_cast<TZeX509ReqCtx*>(o); rc != nullptr && !rc->empty())
    if (TZeX509Req* req = rc->getReq()) return req->commonName();
  return o->commonName();
}

TCString TZeX509Csp::findKeyID() {
  TZeX509Base* o = getContanedX509Object();
  return o != nullptr ? o->getKeyIDStr() : TCString();
}

int TZeX509Csp::getProfileID() {
  if (empty()) return 0;
  TZeX509Base* o = getContanedX509Object();
  return o != nullptr ? o->getProfileID() : 0;
}

uint64_t TZeX509Csp::getUserID() {
  TZeX509Base* o = getSelfCrt();
  if (o == nullptr) o = getSelfNewCrt();
  if (o == nullptr) {
    TCX509ObjBuffer* r = getSelfReqBuff();
    o = r != nullptr ? r->object() : nullptr;
  }
  if (o == nullptr) return 0;
  TCASN1OctetString& uid = o->getUserID();
  const unsigned char* d = uid.getData();
  const int n = uid.empty() ? 0 : ASN1_STRING_length(uid.get(false));
  uint64_t v = 0;
  for (int i = 0; d != nullptr && i < n && i < 8; ++i) v |= static_cast<uint64_t>(d[i]) << (8 * i);
  return v;
}

const TCString& TZeX509Csp::keyIDStr() {
  if (!keyIDRead_) {
    keyIDStr_ = findKeyID();
    keyIDRead_ = !keyIDStr_.isEmpty();
  }
  return keyIDStr_;
}

const TCString& TZeX509Csp::algIDStr() {
  if (!algIDRead_) {
    TZeX509Base* o = getContanedX509Object();
    const char* sn = o != nullptr ? o->algID_sn() : nullptr;
    algIDStr_ = sn != nullptr ? sn : "";
    algIDRead_ = !algIDStr_.isEmpty();
  }
  return algIDStr_;
}

int TZeX509Csp::algID_nid() {
  TZeX509Base* o = getContanedX509Object();
  return o != nullptr ? o->algID_nid() : 0;
}

int TZeX509Csp::signID_nid() {
  TZeX509Base* o = getContanedX509Object();
  return o != nullptr ? o->signID_nid() : 0;
}

bool TZeX509Csp::isForKDSTU4145() { return isKDSTU4145_nid(signID_nid()); }

bool TZeX509Csp::isSutable4SignThis(int keyAlgorithm, int signatureAlgorithm, bool activeOnly) {
  TZeX509Base* o = activeOnly ? getActiveX509Object() : getContanedX509Object();
  if (o == nullptr) return false;
  if (map_dstu_nid(o->algID_nid()) != map_dstu_nid(keyAlgorithm)) return false;
  if (signatureAlgorithm == 0) return true;
  const int own = o->signID_nid();
  if (isKDSTU4145_nid(own) && isKDSTU4145_nid(signatureAlgorithm)) return true;
  return own == signatureAlgorithm;
}

// ---- certificates and requests in the container ------------------------------------

// A certificate of a new key may put that key into service at once: when the result cannot be
// saved, the generations go back as they were.
ZEXSTATUS TZeX509Csp::storeCertificate(const std::function<ZEXSTATUS(TCBaseUserKeysContext*)>& add) {
  TCBaseUserKeysContext* ctx = container();
  CtxSnapshot before(ctx);
  ctx->beginUpdate();
  const ZEXSTATUS st = add(ctx);
  if (zexFailed(st)) {
    ctx->cancelUpdate();
    return st;
  }
  clearCaches();
  const ZEXSTATUS saved = ctx->endUpdate(false);
  if (zexFailed(saved)) before.restore(this);
  return zexFailed(saved) ? saved : st;
}

ZEXSTATUS TZeX509Csp::putStorageCertificate(TZeX509* certificate, bool replace) {
  if (certificate == nullptr || certificate->getCert() == nullptr) return ZEX_E_MISSING_PARAM;
  return storeCertificate([&](TCBaseUserKeysContext* ctx) { return ctx->addCertificate(certificate, replace); });
}

ZEXSTATUS TZeX509Csp::putStorageCertificate(const void* der, uint32_t length) {
  if (der == nullptr || length == 0) return ZEX_E_MISSING_PARAM;
  return storeCertificate([&](TCBaseUserKeysContext* ctx) { return ctx->addDERCertificate(der, length); });
}

bool TZeX509Csp::addCertificate(TZeX509* certificate, bool replace) {
  const TCString cn = certificate != nullptr ? certificate->commonName() : TCString();
  const ZEXSTATUS st = putStorageCertificate(certificate, replace);
  TCString text;
  text.printf(zexTrFmt("Добавление в контейнер сертификата \"%s\""), cn.c_str());
  if (!logError(text.c_str(), st)) return false;
  zexLog(ZEX_I_CERT_FOUND_IN_DB, "%s ключей %s владельца \"%s\" успешно записан в контейнер c id=%llX",
         zexTrFmt(certificate->isRootCA() ? "Корневой сертификат" : "Сертификат"),
         certificate->getKindDescirption().c_str(), cn.c_str(), static_cast<unsigned long long>(getContainerId()));
  return true;
}

int TZeX509Csp::saveCrtChain(TZeX509List& chain, bool replace) {
  int stored = 0;
  for (int i = 0; i < chain.count(); ++i)
    if (addCertificate(chain.at(i), replace)) ++stored;
  return stored;
}

ZEXSTATUS TZeX509Csp::loadChain(TZeX509List& chain) {
  return container()->ctx_CertificatesList()->loadChain(chain, getSelfCrt());
}

ZEXSTATUS TZeX509Csp::getCertificate(TZeX509& certificate, const ASN1_OCTET_STRING* keyId) {
  if (ctx_ == nullptr || keyId == nullptr) return ZEX_E_CERT_NOT_FOUND;
  TCX509ObjBuffer* b = ctx_->findCert(TCIdentifier(keyId));
  TZeX509* c = b != nullptr ? b->asX509() : nullptr;
  if (c == nullptr) return ZEX_E_CERT_NOT_FOUND;
  certificate = *c;
  return ZEX_OK;
}

ZEXSTATUS TZeX509Csp::getCspCertificateDefFunc(TZeX509& certificate, TZeX509Csp* csp,
                                                const ASN1_OCTET_STRING* keyId) {
  return csp != nullptr ? csp->getCertificate(certificate, keyId) : ZEX_E_CERT_NOT_FOUND;
}

ZEXSTATUS TZeX509Csp::deleteStorageCertificate(const uint8_t* id) {
  TCIdentifier key;
  if (!idFromRecord(id, key)) return ZEX_E_MISSING_PARAM;
  const ZEXSTATUS st = container()->deleteCertificate(key);
  if (zexFailed(st)) return st;
  clearCaches();
  return updateCtx();
}

ZEXSTATUS TZeX509Csp::getStorageCertificate(void* out, uint32_t* length, const uint8_t* id) {
  if (ctx_ == nullptr) return ZEX_E_CERT_NOT_FOUND;
  TCIdentifier key;
  TCX509ObjBuffer* b = idFromRecord(id, key) ? ctx_->findCert(key) : ctx_->getSelfActCrtBuff();
  if (b == nullptr) return ZEX_E_CERT_NOT_FOUND;
  return b->getData(out, length);
}

ZEXSTATUS TZeX509Csp::getDefRootCertificate(void* out, uint32_t* length) {
  TCX509ObjBuffer* b = ctx_ != nullptr ? ctx_->getRootCrtBuff() : nullptr;
  if (b == nullptr) return ZEX_E_CERT_NOT_FOUND;
  return b->getData(out, length);
}

ZEXSTATUS TZeX509Csp::putStorageRequest(const void* data, uint32_t length, int type) {
  const ZEXSTATUS st = container()->addRequest(data, length, type, true);
  if (zexFailed(st)) return st;
  clearCaches();
  return updateCtx();
}

bool TZeX509Csp::addRequest(const void* der, uint32_t length, int type, bool replace) {
  ZEXSTATUS st = container()->addRequest(der, length, type, replace);
  if (!zexFailed(st)) st = updateCtx();
  clearCaches();
  TCString cn;
  if (TCX509ObjBuffer* r = getSelfReqBuff())
    if (r->object() != nullptr) cn = r->object()->commonName();
  TCString text;
  text.printf(zexTrFmt("Добавление в контейнер запроса на сертификат \"%s\""), cn.c_str());
  return logError(text.c_str(), st);
}

int TZeX509Csp::reqCount() { return ctx_ != nullptr ? ctx_->ctx_RequestsList()->count() : 0; }

TCX509ObjBuffer* TZeX509Csp::getReqAt(int i) {
  return ctx_ != nullptr ? ctx_->ctx_RequestsList()->asObjBuffer(i) : nullptr;
}

int TZeX509Csp::getReqsIDList(TCStringList& list) {
  if (ctx_ == nullptr) return list.count();
  TCSBaseKeysList* reqs = ctx_->ctx_RequestsList();
  TCSBaseKeysList* current = ctx_->ctx_ActKeysList();
  for (int i = 0; i < reqs->count(); ++i) {
    const TCIdentifier id = idOfBuffer(reqs->at(i));
    if (current->indexById(id) < 0) list.add(id.asHex());
  }
  return list.count();
}

ZEXSTATUS TZeX509Csp::deleteAllKeyData(const TCIdentifier& keyId) {
  const ZEXSTATUS st = container()->deleteAllKeyData(keyId);
  clearCaches();
  return st;
}

ZEXSTATUS TZeX509Csp::cancelReqGeneration(TZeX509Req* request) {
  if (request == nullptr) return ZEX_E_MISSING_PARAM;
  return deleteAllKeyData(TCIdentifier(request->getKeyID()));
}

int TZeX509Csp::sweep() {
  if (ctx_ == nullptr) return 0;
  int deleted = 0;
  ctx_->beginUpdate();
  TCSBaseKeysList* prev = ctx_->ctx_PrevEncodeKeysList();
  while (prev->count() > 0) {
    const int before = prev->count();
    const TCIdentifier id = idOfBuffer(prev->at(0));
    ctx_->deleteAllKeyData(id);
    if (prev->count() == before) {
      // A key that cannot go (its medium refused) stays; the rest go on.
      prev->deleteBuffAt(0);
      if (prev->count() == before) break;
    }
    ++deleted;
  }
  TCSBaseKeysList* certs = ctx_->ctx_CertificatesList();
  for (int i = certs->count() - 1; i >= 0; --i) {
    TZeX509* c = certs->asX509(i);
    if (c == nullptr || !c->isExpired_l(0)) continue;
    if (ctx_->deleteCertificate(idOfBuffer(certs->at(i))) == ZEX_OK) ++deleted;
  }
  clearCaches();
  ctx_->endUpdate(false);
  return deleted;
}

ZEXSTATUS TZeX509Csp::ZeX_GetX509Object(void* out, uint32_t* length, int kind) {
  if (length == nullptr) return ZEX_E_MISSING_PARAM;
  TCBaseUserKeysContext* ctx = ctx_;
  TCX509ObjBuffer* b = nullptr;
  // Requests are handed out as PKCS#10 or as their signed form, not in the
  // form the container keeps them in.
  auto request = [&](TCX509ObjBuffer* r, bool signedForm) {
    std::vector<uint8_t> der;
    if (!requestDer(r, signedForm, der)) return ZEX_E_NO_KEY;
    return copyOut(der.data(), static_cast<uint32_t>(der.size()), out, length);
  };
  switch (kind) {
    case ZEX_OBJ_REQUEST:
    case ZEX_OBJ_SIGNED_REQUEST:
      return ctx != nullptr ? request(ctx->getSelfReqBuff(), kind == ZEX_OBJ_SIGNED_REQUEST) : ZEX_E_NO_KEY;
    case ZEX_OBJ_KA_REQUEST:
    case ZEX_OBJ_KA_SIGNED_REQUEST:
      return ctx != nullptr ? request(ctx->findEncodeReqBuff(), kind == ZEX_OBJ_KA_SIGNED_REQUEST) : ZEX_E_NO_KEY;
    case ZEX_OBJ_CERTIFICATE:
      b = ctx != nullptr ? ctx->getSelfActCrtBuff() : nullptr;
      break;
    case ZEX_OBJ_NEW_CERTIFICATE:
      b = ctx != nullptr ? ctx->getSelfNewCrtBuff() : nullptr;
      break;
    case ZEX_OBJ_ROOT:
      b = ctx != nullptr ? ctx->getRootCrtBuff() : nullptr;
      break;
    case ZEX_OBJ_ISSUER: {
      TZeX509* own = getSelfCrt();
      if (own == nullptr) own = getSelfNewCrt();
      b = own != nullptr ? ctx->findIssuer(own) : nullptr;
      break;
    }
    case ZEX_OBJ_KA_CERTIFICATE:
      b = ctx != nullptr ? ctx->findEncodeCertBuff(false) : nullptr;
      break;
    case ZEX_OBJ_KA_NEW_CERTIFICATE:
      b = ctx != nullptr ? ctx->findEncodeCertBuff(true) : nullptr;
      break;
    default:
      return ZEX_E_NOT_SUPPORTED;
  }
  return copyBuffer(b, out, length);
}

// ---- signing and hashing -----------------------------------------------------------------

TCPrivateEVPKey* TZeX509Csp::usable(TCPrivateEVPKey* key) {
  // A key kept on a token is bound to it before anyone signs with it.
  if (key != nullptr && ctx_ != nullptr) ctx_->zelmarGetEVP_Key(key);
  return key;
}

TCPrivateEVPKey* TZeX509Csp::signPrivateKey() { return ctx_ != nullptr ? usable(ctx_->signKey()) : nullptr; }

TCPrivateEVPKey* TZeX509Csp::findPrivateKey(const ASN1_OCTET_STRING* keyId) {
  if (keyId == nullptr) return signPrivateKey();
  if (ctx_ == nullptr) return nullptr;
  const TCIdentifier id(keyId);
  return usable(ctx_->findPrivateKey(&id));
}

ZEXSTATUS TZeX509Csp::init_sign(EVP_PKEY* key, bool initHash) {
  if (key == nullptr) {
    TCPrivateEVPKey* own = signPrivateKey();
    key = own != nullptr ? own->get(false) : nullptr;
  }
  if (key == nullptr) return ZEX_E_NO_KEY;
  evpMd_.setEVP_PKEY(key);
  if (!evpMd_.init_md(0)) return ZEX_E_CRYPTO_INIT;
  if (initHash && !evpMd_.init_hesh(0)) return ZEX_E_CRYPTO_INIT;
  return ZEX_OK;
}

ZEXSTATUS TZeX509Csp::update_hesh(const void* data, size_t length) {
  return evpMd_.update_hesh(data, length) ? ZEX_OK : ZEX_E_CRYPTO_OPERATION;
}

bool TZeX509Csp::final_hesh(uint8_t* out, size_t* length) { return evpMd_.final_hesh(out, length); }

ZEXSTATUS TZeX509Csp::sign_hesh(const uint8_t* hash, size_t length, TZeXSign& signature) {
  uint8_t buffer[ZEX_MAX_SIGNATURE];
  size_t n = sizeof(buffer);
  ZEXSTATUS status = evpMd_.sign_hesh(hash, length, buffer, &n);
  if (status != ZEX_OK) return status;
  if (n > ZEX_SIGN_RECORD_MAX) {
    OPENSSL_cleanse(buffer, n);
    return ZEX_E_BUFFER_TOO_SMALL;
  }
  status = signature.setData(buffer, static_cast<uint32_t>(n));
  return status == ZEX_OK ? ZEX_OK : ZEX_E_BUFFER_TOO_SMALL;
}

ZEXSTATUS TZeX509Csp::verify_hesh(const uint8_t* hash, size_t length, const TZeXSign& signature) {
  return evpMd_.verify_hesh(hash, length, signature.buffPtr(), signature.getSize());
}

ZEXSTATUS TZeX509Csp::sign_data(const void* data, size_t length, TZeXSign& signature) {
  ZEXSTATUS st = init_sign(nullptr, false);
  if (st != ZEX_OK) return st;
  uint8_t buffer[ZEX_MAX_SIGNATURE];
  size_t n = sizeof(buffer);
  st = evpMd_.sign_data(data, length, buffer, &n);
  if (st != ZEX_OK) return st;
  if (n > ZEX_SIGN_RECORD_MAX) return ZEX_E_BUFFER_TOO_SMALL;
  st = signature.setData(buffer, static_cast<uint32_t>(n));
  if (st != ZEX_OK) return ZEX_E_BUFFER_TOO_SMALL;
  signature.id() = ctx_->signKey()->keyID();
  return ZEX_OK;
}

ZEXSTATUS TZeX509Csp::verify_data(const void* data, size_t length, const TZeXSign& signature,
                                  TZeX509* certificate) {
  EVP_PKEY* pub = certificate != nullptr ? certificate->getPubKey() : nullptr;
  if (pub == nullptr) return ZEX_E_NO_KEY;
  const ZEXSTATUS st = init_sign(pub, false);
  if (st != ZEX_OK) return st;
  return evpMd_.verify_data(data, length, signature.buffPtr(), signature.getSize());
}

ZEXSTATUS TZeX509Csp::genRandom(void* buffer, size_t length) {
  if (length == 0) return ZEX_OK;
  if (buffer == nullptr) return ZEX_E_MISSING_PARAM;
  return RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(length)) == 1 ? ZEX_OK
                                                                                         : ZEX_E_CRYPTO_OPERATION;
}

int TZeX509Csp::signKeyMD_nid(bool digest) {
  TCPrivateEVPKey* key = signPrivateKey();
  if (key == nullptr) return 0;
  if (!digest) return key->getType();
  const EVP_MD* md = key->sign_md();
  return md != nullptr ? EVP_MD_get_type(md) : 0;
}

int TZeX509Csp::get_sign_md_nid() {
  TCPrivateEVPKey* key = signPrivateKey();
  return key != nullptr ? key->get_md_nid() : -1;
}

void TZeX509Csp::set_sign_md_nid(int nid) {
  if (TCPrivateEVPKey* key = signPrivateKey()) key->set_md_nid(nid);
}

bool TZeX509Csp::diff_sign_md_nid(int nid) {
  const int own = get_sign_md_nid();
  return own > 0 && own != nid;
}

ZEXSTATUS TZeX509Csp::verifyZeX509Base(TZeX509Base* object) {
  if (object == nullptr) return ZEX_E_MISSING_PARAM;
  TCX509ObjBuffer* b = ctx_ != nullptr ? ctx_->findIssuer(object) : nullptr;
  TZeX509* issuer = bound(b);
  if (issuer == nullptr) return ZEX_E_ISSUER_NOT_FOUND;
  return object->x509verify(issuer);
}

ZEXSTATUS TZeX509Csp::verifyOSSL_X509(X509* x509, X509* issuer) {
  if (x509 == nullptr) return ZEX_E_MISSING_PARAM;
  TZeX509 object(X509_dup(x509));
  if (issuer == nullptr) return verifyZeX509Base(&object);
  TZeX509 signer(X509_dup(issuer));
  signer.setCSP(this);
  return object.x509verify(&signer);
}

time_t TZeX509Csp::ajustCertNBDate(time_t t) {
  if (g_noAjTime) return t;
  time_t now = std::time(nullptr);
  if (t / kDay == now / kDay) return now;
  return t;
}

ZEXSTATUS TZeX509Csp::verifyOSSL_P7(r_pkcs7_st* p7, X509* signer) {
  if (p7 == nullptr) return ZEX_E_MISSING_PARAM;
  TZeXNPkcs7 object(p7);
  if (signer != nullptr) {
    TZeX509 certificate(X509_dup(signer));
    certificate.setCSP(this);
    return object.x509verify(&certificate);
  }
  // The certificate of the last signer's key: an envelope that carries a
  // chain names its root as last issuer, which signed nothing here.
  TCASN1OctetString keyId = object.getSignerKeyID(object.numOfSign() - 1);
  TCX509ObjBuffer* b = ctx_ != nullptr && !keyId.empty() ? ctx_->findCert(TCIdentifier(keyId.get(false))) : nullptr;
  TZeX509* certificate = bound(b);
  if (certificate == nullptr) return ZEX_E_ISSUER_NOT_FOUND;
  return object.x509verify(certificate);
}

void TZeX509Csp::set_noAjTime(bool off) { g_noAjTime = off; }

// ---- issue ----------------------------------------------------------------------------

ZEXSTATUS TZeX509Csp::produceCertificate(TZeX509Req* request, TZeX509* certificate,
                                          const TZeXMKCertPars* parameters) {
  if (request == nullptr || certificate == nullptr || parameters == nullptr) return ZEX_E_MISSING_PARAM;
  if (!certificate->fromRequest(request)) return ZEX_E_ASN1_DECODE;
  return produceCertificate(certificate, parameters);
}

ZEXSTATUS TZeX509Csp::produceCertificate(TZeX509* certificate, const TZeXMKCertPars* parameters) {
  if (certificate == nullptr || parameters == nullptr) return ZEX_E_MISSING_PARAM;
  TZeX509* issuer = getSelfCrt();
  if (issuer == nullptr) return ZEX_E_NO_KEY;
  const time_t notBefore = ajustCertNBDate(parameters->notBefore);
  return issuer->produseCertificateTM(certificate, TCASN1Time(notBefore), TCASN1Time(parameters->notAfter));
}

ZEXSTATUS TZeX509Csp::issueCrl(TZeXCrl* crl, long lastUpdate, long nextUpdate) {
  if (crl == nullptr) return ZEX_E_MISSING_PARAM;
  return crl->issue(this, nextUpdate == -1 ? 0 : nextUpdate, lastUpdate);
}

// ---- new keys and key change -------------------------------------------------------------

ZEXSTATUS TZeX509Csp::generateNewSignKeys(TCIdentifier* keyId, const TZeX509GenParams* params) {
  TCBaseUserKeysContext* ctx = container();
  TokenSession session(ctx);
  if (session.status() != ZEX_OK) return session.status();
  const ZEXSTATUS st = ctx->generateNewSignKeys(params, ctx->signKey());
  if (st != ZEX_OK) return st;
  if (keyId != nullptr && ctx->newSignKey() != nullptr) *keyId = ctx->newSignKey()->keyID();
  clearCaches();
  return st;
}

ZEXSTATUS TZeX509Csp::generateNewEncodeKeys(TCIdentifier* keyId, const TZeX509GenParams* params) {
  TCBaseUserKeysContext* ctx = container();
  TokenSession session(ctx);
  if (session.status() != ZEX_OK) return session.status();
  ctx->beginUpdate();
  TZeX509GenParams defaults;
  if (params == nullptr) {
    defaults.setDSTUNamedCurve(NID_uacurve9, NID_dstu4145le);
    params = &defaults;
  }
  ZEXSTATUS st = ctx->generateNewEncodeKeys(params, ctx->agreementKey());
  if (st == ZEX_E_NEXT_KEY_EXISTS) st = ZEX_OK;
  if (st != ZEX_OK || ctx->newAgreementKey() == nullptr) {
    ctx->cancelUpdate();
    return st != ZEX_OK ? st : ZEX_E_KEY_GENERATION;
  }
  if (keyId != nullptr) *keyId = ctx->newAgreementKey()->keyID();
  clearCaches();
  return ctx->endUpdate(false);
}

ZEXSTATUS TZeX509Csp::activateNextKeys(uint32_t kinds) {
  TCBaseUserKeysContext* ctx = container();
  CtxSnapshot before(ctx);
  ZEXSTATUS st = ctx->actualizeDefNewKeys(kinds);
  if (st == ZEX_OK) st = updateCtx();
  clearCaches();
  // Either the whole change is in the container (and saved) or none of it.
  if (zexFailed(st)) before.restore(this);
  return st;
}

// ---- signed requests of the key change ----------------------------------------------------

ZEXSTATUS TZeX509Csp::makeSignedRequest(TZeX509Req* request, void* out, uint32_t* length, uint32_t flags) {
  if (length == nullptr) return ZEX_OK;
  if (request == nullptr || request->empty() || ctx_ == nullptr) return ZEX_E_MISSING_PARAM;
  TCX509ObjBuffer* own = (flags & 4) != 0 ? nullptr : ctx_->getSelfActCrtBuff();
  if (own == nullptr) own = ctx_->findEncodeCertBuff(false);
  TZeX509* signer = bound(own);
  if (signer == nullptr) return ZEX_E_MISSING_PARAM;
  TokenSession session(ctx_);
  if (session.status() != ZEX_OK) return session.status();

  TZeXSignedReq signedReq(request);
  ZEXSTATUS st = signedReq.x509Sign(signer);
  if (st != ZEX_OK) return st;
  if ((flags & 1) != 0 || signer->isStart()) {
    signedReq.addCert(signer, true);
  } else if ((flags & 2) != 0) {
    TCXCertsChain chain;
    st = ctx_->ctx_CertificatesList()->loadChain(chain, signer);
    if (zexFailed(st)) return st;
    signedReq.assignCertChain(chain);
  }
  int n = 0;
  const ze::OsslBytesPtr der(signedReq.i2d(&n));
  if (der == nullptr || n <= 0) return ZEX_E_ASN1_ENCODE;
  const uint32_t size = static_cast<uint32_t>(n);
  if (out == nullptr || *length < size) {
    *length = size;
    return ZEX_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, der.get(), size);
  *length = size;
  return ZEX_OK;
}

ZEXSTATUS TZeX509Csp::storeSignedRequest(TCPrivateEVPKey* key, X509_NAME* subject, TX509v3ExtList& extensions,
                                          void* out, uint32_t* length, uint32_t flags) {
  if (key == nullptr) return ZEX_E_KEY_GENERATION;
  usable(key);
  TZeX509Req request;
  ZEXSTATUS st = request.create(key, TZeX509Name(subject), &extensions);
  if (st != ZEX_OK) return st;
  RequestOut buffer(out, length);
  st = makeSignedRequest(&request, buffer.data, &buffer.room, flags);
  buffer.report();
  if (st != ZEX_OK) return st;
  st = ctx_->addRequest(buffer.data, buffer.room, 8, false);
  clearCaches();
  return st;
}

ZEXSTATUS TZeX509Csp::doChangeKeys(TCPrivateEVPKey* key, void* out, uint32_t* length, uint32_t flags) {
  if (key == nullptr) return ZEX_E_MISSING_PARAM;
  TCBaseUserKeysContext* ctx = container();
  TZeX509* certificate = dynamic_cast<TZeX509*>(key->attached());
  if (certificate == nullptr) certificate = bound(ctx->findCert(key));
  if (certificate == nullptr || certificate->getCert() == nullptr) return ZEX_E_MISSING_PARAM;
  // The new request keeps what the certificate says of its owner, without the
  // start mark and the key-agreement parameters of the old key.
  TX509v3ExtList extensions(X509_get0_extensions(certificate->getCert()));
  extensions.delEKUTempFlag();
  if (const int kaParams = zexNid(zexobj::kaParams)) extensions.delByNid(kaParams);

  TokenSession session(ctx);
  if (session.status() != ZEX_OK) return session.status();
  KeyChange change(ctx);
  TCPrivateEVPKey* fresh = nullptr;
  ZEXSTATUS st;
  if (key == ctx->signKey() && ctx->newSignKey() == nullptr) {
    st = ctx->generateNewSignKeys(nullptr, key);
    fresh = ctx->newSignKey();
  } else if (key == ctx->agreementKey() && ctx->newAgreementKey() == nullptr) {
    st = ctx->generateNewEncodeKeys(nullptr, key);
    fresh = ctx->newAgreementKey();
  } else {
    st = ctx->generateNewKeysFromPattern(key, &fresh);
  }
  clearCaches();
  if (st != ZEX_OK) return st;
  st = storeSignedRequest(fresh, certificate->getSubjectName(), extensions, out, length, flags);
  if (zexFailed(st)) return st;
  return change.commit();
}

ZEXSTATUS TZeX509Csp::genEncodeRequest(TZeX509* certificate, void* out, uint32_t* length, bool signWithKeyAgreement,
                                        const TZeXP12Template* pattern) {
  if (certificate == nullptr || certificate->getCert() == nullptr) return ZEX_E_MISSING_PARAM;
  TCBaseUserKeysContext* ctx = container();
  TX509v3ExtList extensions(X509_get0_extensions(certificate->getCert()));
  TZeX509GenParams params;
  if (const ze::X509AlgorPtr kaParams{extensions.getKAExtPars()}) {
    if (!params.setAlgorithm(kaParams.get(), certificate->signID_nid())) return ZEX_E_BAD_TEMPLATE;
  } else if (pattern != nullptr) {
    X509_ALGOR* keyAlg = nullptr;
    X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &keyAlg, X509_get_X509_PUBKEY(certificate->getCert()));
    const ZEXSTATUS st = pattern->findSutableKAParamters(params, certificate->getProfileID(), keyAlg);
    if (st != ZEX_OK) return st;
  } else {
    params.setDSTUNamedCurve(NID_uacurve9, NID_dstu4145le);
  }
  // A key-agreement certificate: key agreement only, no key-agreement key of its own.
  extensions.chageKU(16, 3);
  for (const int obj : {zexobj::kaPublicKey, zexobj::kaParams})
    if (const int nid = zexNid(obj)) extensions.delByNid(nid);
  extensions.delEKUTempFlag();

  TokenSession session(ctx);
  if (session.status() != ZEX_OK) return session.status();
  KeyChange change(ctx);
  ZEXSTATUS st = generateNewEncodeKeys(nullptr, &params);
  if (st != ZEX_OK) return st;
  st = storeSignedRequest(ctx->newAgreementKey(), certificate->getSubjectName(), extensions, out, length,
                          signWithKeyAgreement ? 4 : 0);
  if (zexFailed(st)) return st;
  return change.commit();
}

ZEXSTATUS TZeX509Csp::addEncodeKeys(void* out, uint32_t* length, const TZeXP12Template* pattern) {
  TZeX509* own = getSelfCrt();
  if (own == nullptr) return ZEX_E_NO_KEY;
  return genEncodeRequest(own, out, length, false, pattern);
}

ZEXSTATUS TZeX509Csp::ZeX_ChangeDefaultKeysEx(uint32_t kinds, void* signOut, uint32_t* signLength, void* kaOut,
                                              uint32_t* kaLength, const std::function<ZEXSTATUS()>& beforeSave) {
  if (empty()) return ZEX_E_NO_DATA;
  TCBaseUserKeysContext* ctx = ctx_;
  if ((kinds & ZEX_KK_EXISTING_ONLY) != 0) {
    if (ctx->signKey() == nullptr) kinds &= ~ZEX_KK_SIGN;
    if (ctx->agreementKey() == nullptr) kinds &= ~ZEX_KK_KEY_AGREEMENT;
  }
  // Both changes or neither: a key-agreement change that fails takes the new
  // signature key back too.
  KeyChange change(ctx);
  ZEXSTATUS result = ZEX_E_MISSING_PARAM;
  if ((kinds & ZEX_KK_SIGN) != 0) {
    if (getSelfCrt() == nullptr) return ZEX_E_NO_KEY;
    result = doChangeKeys(ctx->signKey(), signOut, signLength, 0);
    if (zexFailed(result)) return result;
  } else if (signLength != nullptr) {
    *signLength = 0;
  }
  if ((kinds & ZEX_KK_KEY_AGREEMENT) != 0) {
    TZeX509* agreement = bound(ctx->findEncodeCertBuff(false));
    result = agreement != nullptr ? genEncodeRequest(agreement, kaOut, kaLength, false, nullptr)
                                  : addEncodeKeys(kaOut, kaLength, nullptr);
  } else if (kaLength != nullptr) {
    *kaLength = 0;
  }
  if (zexFailed(result)) return result;
  if (beforeSave) {
    const ZEXSTATUS st = beforeSave();
    if (zexFailed(st)) return st;
  }
  const ZEXSTATUS saved = change.commit();
  return zexFailed(saved) ? saved : result;
}

bool TZeX509Csp::needActivateKey(TCPrivateEVPKey* key, TCString* cn) {
  if (key == nullptr || ctx_ == nullptr) return false;
  TCX509ObjBuffer* b = ctx_->findCert(key);
  TZeX509* c = b != nullptr ? b->asX509() : nullptr;
  if (c == nullptr || c->getNotBefore_time() > std::time(nullptr)) return false;
  if (cn != nullptr) *cn = c->commonName();
  return true;
}

ZEXSTATUS TZeX509Csp::ZeX_NeedChangeDefaultKeys(int days, TZeNDefKeysChkInfo* info) {
  TZeNDefKeysChkInfo local;
  TZeNDefKeysChkInfo& r = info != nullptr ? *info : local;
  r = TZeNDefKeysChkInfo();
  if (empty()) return ZEX_E_NO_DATA;
  ZEXSTATUS result = ZEX_OK;
  TCX509ObjBuffer* kaBuff = ctx_->findEncodeCertBuff(false);
  TZeX509* ka = bound(kaBuff);
  if (ka != nullptr && ctx_->newAgreementKey() == nullptr) {
    if (ka->isStart_l()) {
      r.kinds |= ZEX_KK_KEY_AGREEMENT;
      r.kaStatus = ZEX_W_START_KEYS;
    } else if (ka->isExpired_l(days)) {
      r.kinds |= ZEX_KK_KEY_AGREEMENT;
      r.kaStatus = ZEX_W_KEYS_EXPIRE_SOON;
      r.kaEnd = static_cast<uint32_t>(ka->getNotAfter_time());
    } else {
      r.kinds = 0;
    }
    if (r.kaStatus != 0) result = r.kaStatus;
  }
  TZeX509* own = getSelfCrt();
  if (own == nullptr || ctx_->newSignKey() != nullptr || own == ka) return result;
  if (own->isStart_l()) {
    r.kinds |= ZEX_KK_SIGN;
    r.signEnd = static_cast<uint32_t>(own->getNotAfter_time());
    r.signStatus = ZEX_W_START_KEYS;
    if (own->getFlags() & ZEX_FLAG_GEN_KA_KEYS) {
      r.kinds |= ZEX_KK_KEY_AGREEMENT;
      r.kaStatus = ZEX_W_START_KEYS;
    }
  } else if (own->isExpired_l(days)) {
    if (days == 0) return ZEX_E_KEYS_EXPIRED;
    r.kinds |= ZEX_KK_SIGN;
    r.signEnd = static_cast<uint32_t>(own->getNotAfter_time());
    r.signStatus = ZEX_W_KEYS_EXPIRE_SOON;
  }
  return r.signStatus != 0 ? r.signStatus : result;
}

ZEXSTATUS TZeX509Csp::ZeX_ActivateDefaultNewKeys(bool replace) {
  if (empty()) return ZEX_E_NO_DATA;
  TCString cn;
  uint32_t kinds = 0;
  if (needActivateKey(ctx_->newSignKey(), &cn)) kinds |= ZEX_KK_SIGN;
  if (needActivateKey(ctx_->newAgreementKey(), cn.isEmpty() ? &cn : nullptr)) kinds |= ZEX_KK_KEY_AGREEMENT;
  if (kinds == 0) return ZEX_OK;
  if (replace) kinds |= ZEX_KK_REPLACE_CERTS;
  const ZEXSTATUS st = activateNextKeys(kinds);
  if (zexFailed(st)) return st;
  const char* what = (kinds & ZEX_KK_SIGN) && (kinds & ZEX_KK_KEY_AGREEMENT) ? "ЭП и связи"
                     : (kinds & ZEX_KK_SIGN)                                 ? "ЭП"
                                                                             : "связи";
  zexLog(ZEX_I_NEW_KEYS_ACTIVATED, "Введены в действие очередные ключи %s владельца \"%s\"", zexTrFmt(what),
         cn.c_str());
  return ZEX_I_NEW_KEYS_ACTIVATED;
}

ZEXSTATUS TZeX509Csp::ZeX_GetDefKeysRequest(void* out, uint32_t* length, uint32_t /*flags*/) {
  if (empty()) return ZEX_E_NO_DATA;
  // The request as the container keeps it: the request context with the time
  // it was made. The plain request and its signed form come from
  // ZeX_GetX509Object.
  return copyBuffer(ctx_->getSelfReqBuff(), out, length);
}

ZEXSTATUS TZeX509Csp::ZeX_NeedSearchNewKeysCertificate(uint8_t* id) {
  if (empty()) return ZEX_E_NO_DATA;
  TCPrivateEVPKey* key = ctx_->newSignKey();
  if (key == nullptr) return ZEX_OK;
  if (id != nullptr) {
    const TCIdentifier& kid = key->keyID();
    id[0] = static_cast<uint8_t>(kid.getSize());
    if (kid.getSize() > 0) std::memcpy(id + 1, kid.buffPtr(), kid.getSize());
  }
  return ctx_->findCert(key) == nullptr ? ZEX_E_NO_KEY : ZEX_OK;
}

bool TZeX509Csp::getContainersDefKeyID(TCIdentifier* id, bool newKey) {
  TCPrivateEVPKey* key = ctx_ == nullptr ? nullptr : newKey ? ctx_->newSignKey() : ctx_->signKey();
  if (key == nullptr) return false;
  if (id != nullptr) *id = key->keyID();
  return true;
}

// ---- error logging -----------------------------------------------------------------------

ZEXSTATUS TZeX509Csp::iLogError(ZEXSTATUS status, const char* format, ...) {
  if (!zexIsError(status)) return status;
  TCString text;
  va_list args;
  va_start(args, format);
  text.vprintf(zexTrFmt(format), args);
  va_end(args);
  QV_HLogFmtText(status, "%s. %s", text.c_str(), ZeX_GetTextByCode(status));
  return status;
}

bool TZeX509Csp::logError(const char* text, ZEXSTATUS status) {
  if (!zexIsError(status)) return true;
  QV_HLogFmtText(status, "%s. %s", text != nullptr ? text : "", ZeX_GetTextByCode(status));
  return false;
}

// ---- the list of service objects -----------------------------------------------------------

TZeX509CspList::TZeX509CspList() : TCNSCollection(4, 4) {}

TZeX509CspList::~TZeX509CspList() {
  default_ = nullptr;
  shutDown();
}

void TZeX509CspList::freeItem(void* item) { delete static_cast<TZeX509Csp*>(item); }

void* TZeX509CspList::newItem() { return new TZeX509Csp(); }

TZeX509Csp* TZeX509CspList::byKeyIDStr(const char* text) const {
  if (text == nullptr) return nullptr;
  for (int i = 0; i < count(); ++i)
    if (at(i)->keyIDStr() == text) return at(i);
  return nullptr;
}

TZeX509Csp* TZeX509CspList::byAlgID(const char* text) const {
  if (text == nullptr) return nullptr;
  for (int i = 0; i < count(); ++i)
    if (at(i)->algIDStr() == text) return at(i);
  return nullptr;
}

TZeX509Csp* TZeX509CspList::byAlgID_nids(int keyAlgorithm, int signatureAlgorithm, bool activeOnly) const {
  for (int i = 0; i < count(); ++i)
    if (at(i)->isSutable4SignThis(keyAlgorithm, signatureAlgorithm, activeOnly)) return at(i);
  return nullptr;
}

TZeX509Csp* TZeX509CspList::byAlgID_nidsFlag(int keyAlgorithm, int signatureAlgorithm, uint32_t flags) const {
  for (int i = 0; i < count(); ++i) {
    TZeX509Csp* csp = at(i);
    if (!csp->isSutable4SignThis(keyAlgorithm, signatureAlgorithm, false)) continue;
    if ((csp->flags() & flags) == flags) return csp;
  }
  return nullptr;
}

TZeX509Csp* TZeX509CspList::findSutableIssuer(int keyAlgorithm, int signatureAlgorithm, uint32_t flags) const {
  TZeX509Csp* csp = byAlgID_nidsFlag(keyAlgorithm, signatureAlgorithm, flags);
  if (csp == nullptr && signatureAlgorithm != 0) csp = byAlgID_nidsFlag(keyAlgorithm, 0, flags);
  return csp;
}

TZeX509Csp* TZeX509CspList::addCsp(TZeX509Csp* csp) {
  if (csp == nullptr) return nullptr;
  if (TZeX509Csp* held = byKeyIDStr(csp->keyIDStr().c_str())) return held;
  auto* copy = new TZeX509Csp(*csp);
  insert(copy);
  return copy;
}

void TZeX509CspList::freeCsp(TZeX509Csp* csp) {
  const int i = indexOf(csp);
  if (i < 0) return;
  const bool wasDefault = csp == default_;
  free(i);
  if (wasDefault || default_ == nullptr) default_ = count() > 0 ? at(count() - 1) : nullptr;
}

void TZeX509CspList::deleteCsp(const char* keyIDText) {
  if (TZeX509Csp* csp = byKeyIDStr(keyIDText)) freeCsp(csp);
}

TZeX509Csp* TZeX509CspList::setDefault(TZeX509Csp* csp) {
  TZeX509Csp* held = addCsp(csp);
  if (held != nullptr) default_ = held;
  return held;
}
