// Typed key lists and the DER buffers of certificates and requests.
#include "zex/ZeXKeysList.h"

#include <cstring>
#include <memory>
#include <new>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ossl_ptr.h"

namespace {
// Kind numbers as TCX509ObjBuffer keeps them in kind_. The first goes to buildZeXBase to make the
// certificate object; the second is stored by TCX509ReqBuffer and tested by asReqCtx.
constexpr int kCertificateKind = 2;
constexpr int kRequestContextKind = 11;
}  // namespace

// ---- TCX509ObjBuffer -----------------------------------------------------------

TCX509ObjBuffer::TCX509ObjBuffer(int kind) : TCDynBuff(256), kind_(kind) {
  // A negative kind leaves object_ empty, for a derived constructor to fill: TCX509ReqBuffer
  // passes -1 for this.
  if (kind >= 0) object_.reset(buildZeXBase(kind));
}

TCX509ObjBuffer::TCX509ObjBuffer(TZeX509Base* object) : TCDynBuff(256) {
  // The kind is read before set() takes the object over. A null object leaves kind_ at its initial
  // value.
  if (object != nullptr) kind_ = object->getClass();
  set(object);
}

TCX509ObjBuffer::~TCX509ObjBuffer() { shutDown(); }

// Drops bytes, identifier and object together, so that none of them describes something the buffer
// no longer holds. kind_ stays.
void TCX509ObjBuffer::shutDown() {
  free();
  length_ = 0;
  id_.clear();
  object_.reset();
}

// Takes ownership even when it returns false, so the caller must not delete the object afterwards.
// The bytes are rebuilt with i2d and the identifier from the object's key identifier. A null
// object, or one that does not encode, leaves the buffer without bytes and identifier.
bool TCX509ObjBuffer::set(TZeX509Base* object) {
  // The object already held may be passed again to refresh the bytes. Resetting to the same
  // pointer would delete it before i2d could read it.
  if (object != object_.get()) object_.reset(object);  // the buffer owns the object from here
  id_.clear();
  setSize(0);
  if (object == nullptr) return false;
  int n = 0;
  ze::OsslBytesPtr der(object->i2d(&n));
  if (!der || n <= 0) return false;
  const bool ok = setData(der.get(), static_cast<uint32_t>(n)) == ZEX_OK;
  const ASN1_STRING* kid = object->getKeyID().get(false);
  if (kid != nullptr) id_.set(kid);
  return ok;
}

// The reverse of set(): decodes the buffer's bytes into the object it already has. The object must
// therefore exist first, and the constructors below call setData before this.
ZEXSTATUS TCX509ObjBuffer::loaded() {
  if (object_ == nullptr) return ZEX_E_BAD_OBJECT_TYPE;
  if (buffPtr() == nullptr || getSize() == 0) return ZEX_E_ASN1_DECODE;
  const unsigned char* end = object_->d2i(buffPtr(), static_cast<long>(getSize()));
  if (end == nullptr) {
    // A failed decode leaves entries in OpenSSL's error queue, which a later, unrelated call could
    // report as its own.
    ERR_clear_error();
    return ZEX_E_ASN1_DECODE;
  }
  const ASN1_STRING* kid = object_->getKeyID().get(false);
  if (kid != nullptr && ASN1_STRING_length(kid) > 0) id_.set(kid);
  return ZEX_OK;
}

// The length works both ways. For a 300-byte item, *length 0 is a size query (ZEX_OK, 300
// returned), 100 gives ZEX_E_BUFFER_TOO_SMALL and 300, and 400 copies the bytes and is set to 300.
// With a null length nothing is checked, so the caller must have room for the whole item.
ZEXSTATUS TCX509ObjBuffer::getData(void* out, uint32_t* length) const {
  const uint32_t size = getSize();
  if (length != nullptr && *length < size) {
    const bool query = *length == 0;
    *length = size;
    return query ? ZEX_OK : ZEX_E_BUFFER_TOO_SMALL;
  }
  if (out != nullptr && size > 0) std::memcpy(out, buffPtr(), size);
  if (length != nullptr) *length = size;
  return ZEX_OK;
}

TZeX509* TCX509ObjBuffer::asX509() const { return dynamic_cast<TZeX509*>(object_.get()); }

TZeX509ReqCtx* TCX509ObjBuffer::asReqCtx() const {
  return kind_ == kRequestContextKind ? dynamic_cast<TZeX509ReqCtx*>(object_.get()) : nullptr;
}

// A request is reached only through its context. An empty context gives null as well, so callers
// test one pointer.
TZeX509Req* TCX509ObjBuffer::asReq() const {
  TZeX509ReqCtx* ctx = asReqCtx();
  return ctx != nullptr && !ctx->empty() ? ctx->getReq() : nullptr;
}

// Orders by identifier alone, never by bytes. Against a buffer without an identifier the result is
// 0 if this one is empty too, else 1.
int TCX509ObjBuffer::compare(const TCSBaseBuff& other) const {
  const TCIdentifier* theirs = other.getID();
  if (theirs == nullptr) return id_.empty() ? 0 : 1;
  return id_.compare(*theirs);
}

// Bytes and identifier are copied, but the object is decoded afresh from the copied bytes, so each
// buffer has its own object to delete. A buffer of another class is refused before anything
// changes.
bool TCX509ObjBuffer::copy(const TCSBaseBuff& other) {
  if (&other == this) return true;
  const auto* o = dynamic_cast<const TCX509ObjBuffer*>(&other);
  if (o == nullptr) return false;
  if (!TCDynBuff::copy(other)) return false;
  id_ = o->id_;
  if (object_ != nullptr) loaded();
  return true;
}

// ---- certificate and request buffers ---------------------------------------------

TCX509CertBuffer::TCX509CertBuffer() : TCX509ObjBuffer(kCertificateKind) {}

// A constructor returns no status, so a failed decode shows only in the object. That is why
// addDERCertificate looks at getCert() afterwards.
TCX509CertBuffer::TCX509CertBuffer(const void* data, uint32_t length) : TCX509ObjBuffer(kCertificateKind) {
  if (data != nullptr && length > 0 && setData(data, length) == ZEX_OK) loaded();
}

TCX509ReqBuffer::TCX509ReqBuffer() : TCX509ObjBuffer(-1) {
  // The context class lives in this library: no need to go through the factory.
  object_ = std::make_unique<TZeX509ReqCtx>();
  kind_ = kRequestContextKind;
}

// The default constructor runs first, because loaded() needs the context object to decode into.
TCX509ReqBuffer::TCX509ReqBuffer(const void* data, uint32_t length) : TCX509ReqBuffer() {
  if (data != nullptr && length > 0 && setData(data, length) == ZEX_OK) loaded();
}

ZEXSTATUS TCX509ReqBuffer::loaded() {
  const ZEXSTATUS st = TCX509ObjBuffer::loaded();
  if (st != ZEX_OK) return st;
  // A bare request became a context generated now: the buffer keeps that
  // context, so the list holds one form whatever it was read from.
  TZeX509ReqCtx* ctx = asReqCtx();
  int n = 0;
  ze::OsslBytesPtr der(ctx != nullptr ? ctx->i2d(&n) : nullptr);
  if (!der || n <= 0) return ZEX_E_ASN1_ENCODE;
  ZEXSTATUS result = ZEX_OK;
  // The bytes are replaced only when the new encoding differs. Equal length proves nothing, hence
  // the comparison of content.
  if (static_cast<uint32_t>(n) != getSize() || std::memcmp(der.get(), buffPtr(), static_cast<size_t>(n)) != 0)
    result = setData(der.get(), static_cast<uint32_t>(n));
  return result;
}

// ---- TCSBaseKeysList -------------------------------------------------------------

TCSBaseKeysList::TCSBaseKeysList(unsigned char kind) : TCNSCollection(4, 4), kind_(kind) {}

TCSBaseKeysList::~TCSBaseKeysList() { shutDown(); }

// The collection keeps items as void*. The cast back is what lets delete run the item's
// destructor.
void TCSBaseKeysList::freeItem(void* item) { delete static_cast<TCSBaseBuff*>(item); }

// Makes an empty item of the class that fits the list type, for a caller such as copy() to fill.
// Types not named here go to the creator_ callback. Without one the result is null, so callers
// must check it.
TCSBaseBuff* TCSBaseKeysList::buildBaseBuff() {
  switch (getType()) {
    case ZEX_KL_REQUESTS:
      return new TCX509ReqBuffer();
    case ZEX_KL_CERTIFICATES:
      return new TCX509CertBuffer();
    case ZEX_KL_SBOXES:
      return new TCSBlock();
    case ZEX_KL_STORAGE:
      return new TCPrivateKey();
    case ZEX_KL_NEW:
    case ZEX_KL_ACTUAL:
    case ZEX_KL_PREVIOUS:
      return new TCPrivateEVPKey();
    default:
      return creator_ != nullptr ? creator_(getType(), creatorUser_) : nullptr;
  }
}

bool TCSBaseKeysList::copy(const TCSBaseKeysList& other) {
  if (&other == this) return true;
  kind_ = other.kind_;
  bool ok = true;
  for (int i = 0; i < other.count(); ++i) {
    // The source list builds the item, since it may have a creator_ this list lacks. The cast is
    // needed because buildBaseBuff is not const.
    std::unique_ptr<TCSBaseBuff> item(const_cast<TCSBaseKeysList&>(other).buildBaseBuff());
    if (item == nullptr || !item->copy(*other.at(i))) {
      // One bad item does not stop the copy. The others still go in, and false says that the
      // result is partial.
      ok = false;
      continue;
    }
    insert(item.release());  // the list owns the copy
  }
  return ok;
}

// The typed accessors give null when the list type or the item class does not fit, so a caller
// tests the pointer and need not ask for the type first.
TCPrivateEVPKey* TCSBaseKeysList::asPrivateKey(int i) const {
  const unsigned char k = getType();
  if (k != ZEX_KL_NEW && k != ZEX_KL_ACTUAL && k != ZEX_KL_PREVIOUS) return nullptr;
  return dynamic_cast<TCPrivateEVPKey*>(atGet(i));
}

TCPrivateKey* TCSBaseKeysList::asGOSTKey(int i) const {
  return getType() == ZEX_KL_STORAGE ? dynamic_cast<TCPrivateKey*>(atGet(i)) : nullptr;
}

TCSBlock* TCSBaseKeysList::asSblock(int i) const {
  return getType() == ZEX_KL_SBOXES ? dynamic_cast<TCSBlock*>(atGet(i)) : nullptr;
}

// Has no test of the list type, because certificate and request lists both hold this class.
TCX509ObjBuffer* TCSBaseKeysList::asObjBuffer(int i) const { return dynamic_cast<TCX509ObjBuffer*>(atGet(i)); }

TZeX509* TCSBaseKeysList::asX509(int i) const {
  if (getType() != ZEX_KL_CERTIFICATES) return nullptr;
  TCX509ObjBuffer* b = asObjBuffer(i);
  return b != nullptr ? b->asX509() : nullptr;
}

TZeX509Req* TCSBaseKeysList::asTZeX509Req(int i) const {
  if (getType() != ZEX_KL_REQUESTS) return nullptr;
  TCX509ObjBuffer* b = asObjBuffer(i);
  return b != nullptr ? b->asReq() : nullptr;
}

// A linear search in which the first match wins. An empty identifier is refused at once, or it
// could match an item that has none.
int TCSBaseKeysList::indexById(const TCIdentifier& id) const {
  if (id.empty()) return -1;
  for (int i = 0; i < count(); ++i) {
    const TCIdentifier* own = at(i)->getID();
    if (own != nullptr && own->compare(id) == 0) return i;
  }
  return -1;
}

// A miss reaches atGet as -1 and has to come back as null, which byKeyID and its callers count on.
TCSBaseBuff* TCSBaseKeysList::findById(const TCIdentifier& id) const { return atGet(indexById(id)); }

TCSBaseBuff* TCSBaseKeysList::byKeyID(const ASN1_OCTET_STRING* id) const {
  if (id == nullptr || ASN1_STRING_length(id) <= 0) return nullptr;
  return findById(TCIdentifier(ASN1_STRING_get0_data(id), static_cast<uint32_t>(ASN1_STRING_length(id))));
}

TCX509ObjBuffer* TCSBaseKeysList::findCertSHA1(const void* id, size_t length) const {
  // A SHA-1 digest has 20 bytes. Any other length is refused, so the comparison below never reads
  // past the caller's data.
  if (getType() != ZEX_KL_CERTIFICATES || id == nullptr || length != 20) return nullptr;
  for (int i = 0; i < count(); ++i) {
    TZeX509* c = asX509(i);
    const unsigned char* h = c != nullptr ? c->sha1_hesh() : nullptr;
    if (h != nullptr && std::memcmp(h, id, 20) == 0) return asObjBuffer(i);
  }
  return nullptr;
}

namespace {
// The item a new buffer repeats: the one of its identifier; for a buffer
// without one (a certificate without a key identifier), an item without one
// holding the very same bytes.
int indexOfSame(const TCSBaseKeysList& list, const TCX509ObjBuffer& buffer) {
  const TCIdentifier* id = buffer.getID();
  // With an identifier the bytes are not compared. Two different certificates with the same key
  // identifier, such as a renewed one for the same key, count as the same item.
  if (id != nullptr && !id->empty()) return list.indexById(*id);
  if (buffer.buffPtr() == nullptr || buffer.getSize() == 0) return -1;
  for (int i = 0; i < list.count(); ++i) {
    const TCSBaseBuff* item = list.at(i);
    const TCIdentifier* own = item->getID();
    if ((own == nullptr || own->empty()) && item->buffPtr() != nullptr && item->getSize() == buffer.getSize() &&
        std::memcmp(item->buffPtr(), buffer.buffPtr(), buffer.getSize()) == 0)
      return i;
  }
  return -1;
}
}  // namespace

// Returns the index of the item that ends up in the list. Without replace the existing item wins,
// and the new buffer is deleted when this returns.
int TCSBaseKeysList::insertReplacing(std::unique_ptr<TCX509ObjBuffer> buffer, bool replace) {
  const int existing = indexOfSame(*this, *buffer);
  if (existing >= 0) {
    if (!replace) return existing;
    // The index is taken from the insert that follows, since a removal can shift positions.
    deleteBuffAt(existing);
  }
  return insert(buffer.release());  // the list owns the buffer
}

// The list gets a TZeX509 of its own, so the caller's object stays with the caller.
int TCSBaseKeysList::addCertificate(TZeX509* certificate, bool replace) {
  if (certificate == nullptr || certificate->getCert() == nullptr) return -1;
  X509* copy = certificate->get(true);
  if (copy == nullptr) return -1;
  auto buffer = std::make_unique<TCX509CertBuffer>();
  buffer->set(new TZeX509(copy));  // the buffer owns the certificate object
  if (buffer->getSize() == 0) return -1;
  return insertReplacing(std::move(buffer), replace);
}

// Never replaces: a repeated certificate gives the index of the one present.
// TZeXP11KeysContext::loadFromStream uses this to mark an item that came from the image.
int TCSBaseKeysList::addDERCertificate(const void* data, uint32_t length) {
  auto buffer = std::make_unique<TCX509CertBuffer>(data, length);
  if (buffer->asX509() == nullptr || buffer->asX509()->getCert() == nullptr) return -1;
  return insertReplacing(std::move(buffer), false);
}

int TCSBaseKeysList::addRequest(const void* data, uint32_t length, bool replace) {
  if (data == nullptr || length == 0) return -1;
  auto buffer = std::make_unique<TCX509ReqBuffer>(data, length);
  // Data that did not decode leaves the context empty, and such a buffer must not enter the list.
  if (buffer->asReqCtx() == nullptr || buffer->asReqCtx()->empty()) return -1;
  return insertReplacing(std::move(buffer), replace);
}

// Only frees the item. TCSP11TokenKeysList removes it from the token first and then comes here.
void TCSBaseKeysList::deleteBuff(TCSBaseBuff* item) {
  if (item == nullptr) return;
  freeItemPtr(item);
}

// Returns the index at which fn gave non-zero and stopped the walk, or -1 if it ran to the end. fn
// is also called with null for an item that asGOSTKey does not accept, so it must allow for that.
int TCSBaseKeysList::enumerateGOSTKeys(void* user, int (*fn)(void*, TCPrivateKey*)) const {
  if (fn == nullptr) return -1;
  for (int i = 0; i < count(); ++i)
    if (fn(user, asGOSTKey(i)) != 0) return i;
  return -1;
}

int TCSBaseKeysList::enumeratePrivateKeys(void* user, int (*fn)(void*, TCPrivateEVPKey*)) const {
  if (fn == nullptr) return -1;
  for (int i = 0; i < count(); ++i)
    if (fn(user, asPrivateKey(i)) != 0) return i;
  return -1;
}

namespace {
// The callback loadChain hands to the chain. user is the list to search, and the certificate found
// under keyId is put into cert.
ZEXSTATUS fetchIssuer(TZeX509* cert, void* user, const ASN1_OCTET_STRING* keyId, TZeX509*) {
  auto* list = static_cast<TCSBaseKeysList*>(user);
  auto* b = dynamic_cast<TCX509ObjBuffer*>(list->byKeyID(keyId));
  TZeX509* found = b != nullptr ? b->asX509() : nullptr;
  if (found == nullptr || found->getCert() == nullptr) return ZEX_E_CERT_NOT_FOUND;
  cert->setCert(found->get(true));
  return ZEX_OK;
}
}  // namespace

// The chain must really be a TCXCertsChain, since only that class has the load that takes a
// callback. Any other list is refused with the same code as a missing certificate.
ZEXSTATUS TCSBaseKeysList::loadChain(TZeX509List& chain, TZeX509* certificate) {
  if (certificate == nullptr) return ZEX_E_CERT_NOT_FOUND;
  auto* c = dynamic_cast<TCXCertsChain*>(&chain);
  if (c == nullptr) return ZEX_E_CERT_NOT_FOUND;
  return c->load(certificate, fetchIssuer, this);
}

// Follows the chain of the given certificate first. The root counts only if this list has an item
// with its key identifier. Otherwise, or without a certificate, the first root CA in list order is
// taken.
TCX509ObjBuffer* TCSBaseKeysList::findCARootRec(TZeX509* certificate, bool notYetValidOnly) {
  if (getType() != ZEX_KL_CERTIFICATES) return nullptr;
  if (certificate != nullptr) {
    TCXCertsChain chain;
    if (loadChain(chain, certificate) == ZEX_OK && chain.getRoot() != nullptr) {
      auto* b = dynamic_cast<TCX509ObjBuffer*>(byKeyID(chain.getRoot()->getKeyID().get(false)));
      if (b != nullptr) return b;
    }
  }
  for (int i = 0; i < count(); ++i) {
    TZeX509* c = asX509(i);
    if (c == nullptr || !c->isRootCA()) continue;
    // Only a checkDate() above zero passes. The filter belongs to this scan and is not applied to
    // a root found through the chain.
    if (notYetValidOnly && c->checkDate() <= 0) continue;
    return asObjBuffer(i);
  }
  return nullptr;
}
