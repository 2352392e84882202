// The key container on an active PKCS#11 medium.
#include "zex/ZeXP11KeysContext.h"

#include "DevProgress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "zelrtl2/textcopy.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXDeviceServices.h"
#include "zex/ZeXP12Bag.h"
#include "zex/ZeXDevToken.h"
#include "zex/ossl_ptr.h"
#include "zex/zlog.h"

namespace {

// One callback for the whole process. create_empty_container asks it before writing to a token
// that has no container object, and without it nothing is created.
ZeXOnCreateDataContainer g_onCreate = nullptr;
void* g_onCreateUser = nullptr;

// The lists that hold private keys. For them deleteBuff removes keys from the token, not just a
// certificate.
bool isKeyList(unsigned char kind) { return kind == ZEX_KL_NEW || kind == ZEX_KL_ACTUAL || kind == ZEX_KL_PREVIOUS; }

TCSBaseKeysList* tokenListFactory(unsigned char kind, TCBaseUserKeysContext* ctx) {
  // The base constructor runs first: the list keeps the container and asks it
  // for the token only once the container is whole.
  return new TCSP11TokenKeysList(kind, ctx);
}

// A PIN of at most 64 characters; a longer one is refused rather than cut.
bool pinFits(const char* pin) { return TCBaseUserKeysContext::passwordFits(pin); }

// Opens the token for one operation and closes it afterwards, unless it was
// open already (then it stays open).
class TokenOpen {
 public:
  TokenOpen(TZeXTokenStorage* token, const char* pin) : tokenView_(token) {
    // Must be read before open(). Afterwards the token would look open already, and the destructor
    // would never close it.
    wasOpen_ = tokenView_->isOpened() == 1;
    status_ = tokenView_->open(pin != nullptr ? pin : "");
  }
  ~TokenOpen() {
    if (!wasOpen_) tokenView_->close();
  }
  ZEXSTATUS status() const { return status_; }
  TokenOpen(const TokenOpen&) = delete;
  TokenOpen& operator=(const TokenOpen&) = delete;

 private:
  TZeXTokenStorage* tokenView_;  // the container's token
  bool wasOpen_ = false;
  ZEXSTATUS status_ = ZEX_OK;
};

// The device character of a name, else that of the media type.
char devCharOf(const char* name, uint32_t mediaType) {
  // The name decides before the media type, but only with one of the two known characters. A null
  // name, an empty one or another prefix falls through to the media type.
  if (name != nullptr && (name[0] == ZEX_DEV_ACTIVE || name[0] == ZEX_DEV_HSM)) return name[0];
  return mediaType == ZEX_MEDIA_HSM_TOKEN ? ZEX_DEV_HSM : ZEX_DEV_ACTIVE;
}

}  // namespace

void set_OnCreateDataContainer(ZeXOnCreateDataContainer fn, void* user) {
  g_onCreate = fn;
  g_onCreateUser = user;
}

// ---- TCSP11TokenKeysList ----------------------------------------------------------

TCSP11TokenKeysList::TCSP11TokenKeysList(unsigned char kind, TCBaseUserKeysContext* ctx)
    : TCSBaseKeysList(kind), ctxView_(ctx) {}

TCSP11TokenKeysList::~TCSP11TokenKeysList() = default;

// Asked anew on each call and not kept, because the container can exchange its device when it gets
// another name. A container of another class gives null.
TZeXTokenStorage* TCSP11TokenKeysList::token() const {
  auto* ctx = dynamic_cast<TZeXP11KeysContext*>(ctxView_);
  return ctx != nullptr ? ctx->token() : nullptr;
}

// Writes a certificate to the token only if the token holds its private key, then marks it with
// ZEX_KF_VOLATILE as the token's. In the other cases the index comes back unchanged and the item
// stays as it was. Only a failed write gives -1, with the cause in lastStatus_.
int TCSP11TokenKeysList::putOnToken(int index) {
  auto* b = asObjBuffer(index);
  TZeX509* x = b != nullptr ? b->asX509() : nullptr;
  if (x == nullptr || x->getCert() == nullptr || b->isVolatile() || getType() != ZEX_KL_CERTIFICATES) return index;
  // A start certificate belongs to the image alone.
  if (x->isStart()) return index;
  TZeXTokenStorage* tok = token();
  if (tok == nullptr) return index;
  // Comes before the first question to the token, so that the same login can serve this query, the
  // write and the later save.
  if (auto* ctx = dynamic_cast<TZeXP11KeysContext*>(ctxView_)) ctx->holdLoginForSave();
  // Anything but 1 counts as no key, and the certificate is then left out of the token.
  if (tok->hasePrivateKey(*b->getID()) != 1) return index;
  const ZEXSTATUS st = tok->putCertifcate(x->getCert(), b->buffPtr(), b->getSize());
  if (st != ZEX_OK) {
    lastStatus_ = st;
    return -1;
  }
  b->setFlags(ZEX_KF_VOLATILE);
  return index;
}

// Adds through the base list, then writes to the token; an item this call created goes again
// when the token refuses it, while one that was there before stays.
template <typename Add>
int TCSP11TokenKeysList::addAndPut(Add add) {
  lastStatus_ = ZEX_OK;
  // Pointers are noted, not the count. When replace swaps one item in a list of three, the count
  // is three before and after, yet the item is new and must go again if the token refuses it.
  std::vector<void*> before;
  for (int i = 0; i < count(); ++i) before.push_back(at(i));
  const int index = add();
  if (index < 0) return index;
  TCSBaseBuff* item = at(index);
  const bool fresh = std::find(before.begin(), before.end(), item) == before.end();
  const int put = putOnToken(index);
  if (put < 0 && fresh) freeItemPtr(item);
  return put;
}

int TCSP11TokenKeysList::addCertificate(TZeX509* certificate, bool replace) {
  return addAndPut([&] { return TCSBaseKeysList::addCertificate(certificate, replace); });
}

int TCSP11TokenKeysList::addDERCertificate(const void* data, uint32_t length) {
  return addAndPut([&] { return TCSBaseKeysList::addDERCertificate(data, length); });
}

// The token comes first and the list second. If the token refuses, the item stays in the list and
// lastStatus_ says why, so the two do not drift apart. An item without the volatile flag is not on
// the token and is simply freed.
void TCSP11TokenKeysList::deleteBuff(TCSBaseBuff* item) {
  lastStatus_ = ZEX_OK;
  if (item == nullptr) return;
  if (!item->isVolatile()) {
    TCSBaseKeysList::deleteBuff(item);
    return;
  }
  TZeXTokenStorage* tok = token();
  if (auto* ctx = dynamic_cast<TZeXP11KeysContext*>(ctxView_)) ctx->holdLoginForSave();
  const TCIdentifier id = item->getID() != nullptr ? *item->getID() : TCIdentifier();
  const TCString medium = tok != nullptr ? tok->getMediaIDStr() : TCString();
  if (isKeyList(getType())) {
    ZEXSTATUS st = tok != nullptr ? tok->deleteKeys(id) : ZEX_E_DEVICE_UNSUPPORTED;
    if (st == ZEX_E_P11_NO_KEY) st = ZEX_OK;  // gone from the token already
    if (st != ZEX_OK) {
      lastStatus_ = zexLog(st, "Личные ключи, ID:%s, не удалены с носителя %s", id.asHex().c_str(), medium.c_str());
      return;
    }
    auto* key = dynamic_cast<TCPrivateEVPKey*>(item);
    // A key may have a request context attached, or nothing. Only an attached certificate leads to
    // a delete of the certificate on the token as well.
    auto* cert = key != nullptr ? dynamic_cast<TZeX509*>(key->attached()) : nullptr;
    if (cert != nullptr) {
      zexLog(ZEX_OK, "Личные ключи, владелец: \"%s\", ID:%s, удалены с носителя %s", cert->commonName().c_str(),
             id.asHex().c_str(), medium.c_str());
      const ZEXSTATUS cs = tok->deleteCertificate(id);
      if (cs != ZEX_OK && cs != ZEX_E_P11_NO_KEY)
        zexLog(cs, "Сертификат ключей, ID:%s, не удален с носителя %s", id.asHex().c_str(), medium.c_str());
      TCBaseUserKeysContext* owner = getOwner();
      TCSBaseBuff* certBuff = owner != nullptr ? owner->ctx_CertificatesList()->findById(id) : nullptr;
      if (certBuff != nullptr) certBuff->setFlags(ZEX_KF_VOLATILE, false);
    } else {
      zexLog(ZEX_OK, "Личные ключи, ID:%s, удалены с носителя %s", id.asHex().c_str(), medium.c_str());
    }
  } else if (getType() == ZEX_KL_CERTIFICATES) {
    ZEXSTATUS st = tok != nullptr ? tok->deleteCertificate(id) : ZEX_E_DEVICE_UNSUPPORTED;
    // An object the token no longer has counts as deleted, or its item could never leave the list.
    if (st == ZEX_E_P11_NO_KEY) st = ZEX_OK;
    if (st != ZEX_OK) {
      lastStatus_ =
          zexLog(st, "Сертификат ключей, ID:%s, не удален с носителя %s", id.asHex().c_str(), medium.c_str());
      return;
    }
  }
  TCSBaseKeysList::deleteBuff(item);
}

// ---- TZeXP11KeysContext -------------------------------------------------------------

TZeXP11KeysContext::TZeXP11KeysContext(bool shouldFree, uint32_t mediaType)
    : TCBaseUserKeysContext(tokenListFactory), mediaType_(mediaType) {
  setShouldFree(shouldFree);
}

// The device was made by zexDeviceServices(), so it goes back there and not to a plain delete.
void TZeXP11KeysContext::DeviceRelease::operator()(TZeXBaseDevStorage* device) const {
  zexDeviceServices().destroyDevice(device);
}

TZeXP11KeysContext::~TZeXP11KeysContext() {
  // Closes the token through dev_, so it has to run before the device is reset.
  releaseHeldLogin();
  // The device goes before the base container clears its lists, as it always has.
  dev_.reset();
}

// Binds the container to the medium a name stands for. The device is rebuilt only when the device
// character changes or it is no token; another label on the same device just renames it. A null
// name or the name of a file container leaves the label alone.
TZeXTokenStorage* TZeXP11KeysContext::tokenFor(const char* name) {
  const char dc = devCharOf(name, mediaType_);
  if (dev_ != nullptr && (dev_->devChar() != dc || dev_->asToken() == nullptr)) {
    releaseHeldLogin();
    dev_.reset();
  }
  if (dev_ == nullptr) {
    const char path[3] = {dc, ':', 0};
    dev_.reset(zexDeviceServices().createDevice(path));
    if (dev_ == nullptr) return nullptr;
  }
  if (name != nullptr && !zexIsFileContainerName(name)) {
    // The label is what follows the two-character prefix: "@:card" gives "card", and "@:" gives an
    // empty label.
    const char* label = std::strlen(name) > 2 ? name + 2 : "";
    if (std::strcmp(dev_->name().c_str(), label) != 0) {
      // A login held for a save belongs to the medium the container had.
      releaseHeldLogin();
      dev_->setName(label);
    }
  }
  return dev_->asToken();
}

TZeXTokenStorage* TZeXP11KeysContext::token() {
  // The token already bound stays bound: only loading, saving and naming the
  // container move it to another medium.
  if (dev_ != nullptr) return dev_->asToken();
  // Without a name yet, null is passed and the media type alone picks the device.
  return tokenFor(name_[0] != 0 ? name_ : nullptr);
}

ZEXSTATUS TZeXP11KeysContext::fileLoad(const char*, const char*) { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TZeXP11KeysContext::fileSave(const char*, const char*) { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TZeXP11KeysContext::saveAs(const char*, bool) { return ZEX_E_NOT_SUPPORTED; }

// Naming the container also binds its token. genNewKeys calls the base version directly because it
// wants only the text changed.
void TZeXP11KeysContext::setFileName(const char* name) {
  TCBaseUserKeysContext::setFileName(name);
  if (name != nullptr && !zexIsFileContainerName(name)) tokenFor(name);
}

void TZeXP11KeysContext::startSession() {
  if (TZeXTokenStorage* t = token()) t->beginSession();
}

void TZeXP11KeysContext::endSession() {
  // Reading the image clears the container, which must not end the load's session.
  if (inLoad_ > 0 || dev_ == nullptr || dev_->asToken() == nullptr) return;
  dev_->asToken()->endSession(true);
}

// Opens the token with the stored PIN and leaves it open, so that changes to the lists and the
// save after them need one login. It reports nothing: if the login fails, the token call that
// follows gives the error. loginHeld_ is set only for a login made here, so releaseHeldLogin never
// closes one that somebody else opened.
void TZeXP11KeysContext::holdLoginForSave() {
  if (loginHeld_ || inLoad_ > 0 || password_[0] == 0) return;
  TZeXTokenStorage* tok = token();
  // An open token needs no login of its own.
  if (tok == nullptr || tok->isOpened() == 1) return;
  if (tok->beginSession() != ZEX_OK) return;
  if (tok->open(password_) != ZEX_OK) {
    // The session has begun by now, so a refused PIN must end it again.
    tok->endSession(true);
    return;
  }
  loginHeld_ = true;
}

// Undoes holdLoginForSave in reverse order: close, then end the session. Without a held login it
// does nothing, so it can be called at any time, even twice.
void TZeXP11KeysContext::releaseHeldLogin() {
  if (!loginHeld_) return;
  loginHeld_ = false;
  if (dev_ == nullptr || dev_->asToken() == nullptr) return;
  dev_->asToken()->close();
  dev_->asToken()->endSession(true);
}

// The old content goes before the name is checked, so a failed load leaves no earlier container
// behind. A login held for a save is dropped too, and changes not saved are lost.
ZEXSTATUS TZeXP11KeysContext::load(const char* name, const char* pin) {
  releaseHeldLogin();
  clear();
  if (name == nullptr || *name == 0) return ZEX_E_MISSING_PARAM;
  if (zexIsFileContainerName(name)) return ZEX_E_NOT_SUPPORTED;
  if (tokenFor(name) == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  // The session spans the whole of devLoad. There must be no return between this line and
  // endSession(), which has to run after a failure too.
  startSession();
  const ZEXSTATUS st = devLoad(name, pin);
  if (st == ZEX_OK) {
    modified_ = false;
    setFileName(name);
  }
  endSession();
  return st;
}

// Writes a PKCS#12 structure without any safes to the token. Its length goes back in size, so
// devLoad can read it like any other image.
ZEXSTATUS TZeXP11KeysContext::create_empty_container(const char* name, uint32_t& size) {
  // A missing callback and a refusal give the same code the token gave, so the caller of devLoad
  // sees an ordinary missing object.
  if (g_onCreate == nullptr || !g_onCreate(name, g_onCreateUser)) return ZEX_E_P11_NO_OBJECT;
  TZeXTokenStorage* tok = token();
  if (tok == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  ze::Pkcs7StackPtr safes(sk_PKCS7_new_null());
  ze::Pkcs12Ptr p12(safes ? PKCS12_add_safes(safes.get(), NID_pkcs7_data) : nullptr);
  safes.reset();
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PKCS12 allocates the output itself. The OsslBytesPtr on the next
  // line takes it over before any return.
  const int n = p12 ? i2d_PKCS12(p12.get(), &der) : -1;
  ze::OsslBytesPtr image(der);
  p12.reset();
  if (n <= 0) {
    ERR_clear_error();
    return ZEX_E_ASN1_ENCODE;
  }
  size = static_cast<uint32_t>(n);
  return tok->writeObject(image.get(), size);
}

ZEXSTATUS TZeXP11KeysContext::devLoad(const char* name, const char* pin) {
  if (name == nullptr || zexIsFileContainerName(name)) return ZEX_E_NOT_SUPPORTED;
  if (!pinFits(pin)) return ZEX_E_MISSING_PARAM;
  // The former PIN is forgotten before the new one is tried, so after a refusal no PIN is stored
  // at all.
  cpy_dp("");
  TZeXTokenStorage* tok = tokenFor(name);
  if (tok == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  DevProgress progress("Чтение данных из устройства \"%s\"", name);
  TokenOpen open(tok, pin);
  // A PIN the token refused is not kept.
  if (open.status() != ZEX_OK) return open.status();
  uint32_t size = 0;
  ZEXSTATUS st = tok->getObjectSizeEx(size);
  // Only a missing object leads to creation. Other errors go to the caller, so an object that
  // merely could not be read is not overwritten.
  if (st == ZEX_E_P11_NO_OBJECT) st = create_empty_container(name, size);
  if (st == ZEX_OK) {
    std::vector<uint8_t> data(size);
    st = tok->readObject(data.data(), size);
    if (st == ZEX_OK) {
      TCMemoryIOStream stream;
      stream.write(data.data(), data.size());
      stream.seek(0);
      // The token's PIN guards the image; the image itself has no password.
      st = loadFromStream(stream, "");
      if (stream.size() > 0) OPENSSL_cleanse(stream.data(), stream.size());
    }
    // Wiped whether the read worked or not. OPENSSL_cleanse is used because a compiler may drop a
    // memset on memory that is about to be freed.
    if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
  }
  // Has to follow loadFromStream, which stores the image's empty password. The token accepted this
  // PIN, so it is kept even if the image could not be read.
  cpy_dp(pin);
  modified_ = false;
  return st;
}

// Joins two sources, the image in the stream and the objects on the token. Private keys of both
// are gathered in keys, while certificates end up in the container's own list. At least one key
// must be the token's, or the load fails.
ZEXSTATUS TZeXP11KeysContext::loadFromStream(TCMemoryIOStream& stream, const char* password) {
  if (!passwordFits(password)) return ZEX_E_MISSING_PARAM;
  TZeXTokenStorage* tok = token();
  if (tok == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  // The name survives the read, which clears the container.
  const std::string name = name_;
  // A local list that owns what it gathers, so an early return frees the keys collected so far.
  TCSBaseKeysList keys(ZEX_KL_NEW);
  keys.setOwner(this);
  TZeXP12ReadCtx rc;
  rc.ctx = this;
  rc.keys = &keys;
  // Reading starts at the stream's position and not at zero, so a caller that has just written the
  // stream must seek back first.
  const size_t at = stream.position();
  // While this is above zero, endSession and holdLoginForSave do nothing, so the read cannot
  // disturb the login the load runs under.
  ++inLoad_;
  ZEXSTATUS st = zexP12Read(stream.data() + at, stream.size() - at, password, rc);
  --inLoad_;
  copyText(name_, sizeof name_, name.c_str());
  // An image without data is accepted, because the keys may all be on the token.
  if (st != ZEX_OK && st != ZEX_E_NO_DATA) return st;
  TCPrivateEVPKeyVector onToken;
  st = tok->loadPrivateKeyList(onToken);
  if (st != ZEX_OK) return st;
  for (auto& k : onToken) keys.insert(k.release());
  bool any = false;
  // The volatile flag marks a key as the token's. Keys found only in the image do not count here.
  for (int i = 0; i < keys.count() && !any; ++i) any = keys.at(i)->isVolatile();
  if (!any)
    return zexLog(ZEX_E_NO_KEY, "На носителе \"%s\" нет личных ключей контейнера",
                  tok->getMediaIDStr().c_str());
  // The token's certificates join those of the image, marked as the token's.
  TZeX509List certs;
  st = tok->loadCertList(certs);
  if (st != ZEX_OK) return st;
  TCSBaseKeysList* list = ctx_CertificatesList();
  for (int i = 0; i < certs.count(); ++i) {
    X509* x = certs.at(i) != nullptr ? certs.at(i)->getCert() : nullptr;
    unsigned char* der = nullptr;
    const int n = x != nullptr ? i2d_X509(x, &der) : -1;
    ze::OsslBytesPtr written(der);
    // A certificate that does not encode is passed over, and the others still load.
    if (n <= 0) continue;
    // The base method is called by name, because the override would try to write the certificate
    // straight back to the token. If the image had the same one, its index comes back, so it is
    // marked and not doubled.
    const int index = list->TCSBaseKeysList::addDERCertificate(written.get(), static_cast<uint32_t>(n));
    written.reset();
    if (index >= 0) list->at(index)->setFlags(ZEX_KF_VOLATILE);
  }
  cpy_dp(password);
  parsePfxPrivateKeys(keys);
  return loaded();
}

// Builds the image first and opens the token only when that worked, so an encoding error never
// touches the medium. A token already open, for instance through a held login, is used as it is
// and closed by releaseHeldLogin at the end.
ZEXSTATUS TZeXP11KeysContext::devSave(const char* name, const char* pin) {
  if (name == nullptr || zexIsFileContainerName(name)) return ZEX_E_NOT_SUPPORTED;
  if (!pinFits(pin)) return ZEX_E_MISSING_PARAM;
  // A copy of the PIN, since the caller may pass password_ itself, and later steps must not change
  // the text under it.
  const std::string pinText = pin != nullptr ? pin : "";
  TZeXTokenStorage* tok = tokenFor(name);
  if (tok == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  DevProgress progress("Запись данных в устройство \"%s\"", name);
  TCMemoryIOStream stream;
  // Token keys stay out of the image: the writer leaves them to the token.
  ZEXSTATUS st = saveToStream(stream, "");
  if (st == ZEX_OK) {
    TokenOpen open(tok, pinText.c_str());
    st = open.status();
    // The new object replaces the old one only once it is written whole.
    if (st == ZEX_OK) st = tok->writeObject(stream.data(), static_cast<uint32_t>(stream.size()));
  }
  if (stream.size() > 0) OPENSSL_cleanse(stream.data(), stream.size());
  // The save the held login waited for is over.
  releaseHeldLogin();
  // After a failure modified_ is not cleared, so the container still counts as unsaved if it was
  // so before.
  if (st != ZEX_OK) return st;
  cpy_dp(pinText.c_str());
  modified_ = false;
  return ZEX_OK;
}

ZEXSTATUS TZeXP11KeysContext::genNewKeys(const TZeX509GenParams* params, TCPrivateEVPKey* key, uint32_t flags) {
  if (params == nullptr || key == nullptr) return ZEX_E_MISSING_PARAM;
  TZeXTokenStorage* tok = token();
  if (tok == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  // The login made for generating the keys stays open for the save that should follow.
  holdLoginForSave();
  const ZEXSTATUS st = tok->generateNewKeys(*params, *key, (flags & ZEX_KF_KEY_AGREEMENT) != 0);
  // The volatile flag makes the key the token's for the rest of the code: zelmarGetEVP_Key
  // prepares it there, and deleteBuff removes it from there.
  key->setFlags(flags | ZEX_KF_VOLATILE);
  if (st == ZEX_OK && std::strlen(name_) <= 2) {
    // A container on "@:" takes the name of the token it was made on. The
    // token object already is that token, so only the text changes.
    char text[kNameRoom];
    // With device character "@" and medium ID 123 the text is "@:_123". A longer result is cut to
    // the room of the name.
    std::snprintf(text, sizeof text, "%c:_%s", dev_->devChar(), tok->getMediaIDStr().c_str());
    TCBaseUserKeysContext::setFileName(text);
  }
  return st;
}

// A key on the token has to be prepared by the token before the base class hands out its EVP_PKEY.
// The status of that step is not used here, and the base result is what the caller gets.
EVP_PKEY* TZeXP11KeysContext::zelmarGetEVP_Key(TCPrivateEVPKey* key) {
  if (key != nullptr && key->isVolatile())
    if (TZeXTokenStorage* tok = token()) tok->initPrivateKey(*key, nullptr);
  return TCBaseUserKeysContext::zelmarGetEVP_Key(key);
}

ZEXSTATUS TZeXP11KeysContext::initializeNewCtx(const char* pin, bool) {
  releaseHeldLogin();
  TZeXTokenStorage* tok = token();
  if (tok == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  // An open token returns before the cleaning below, so its data storage is wiped only when this
  // call opened it.
  if (tok->isOpened() == 1) return ZEX_OK;
  if (!pinFits(pin)) return ZEX_E_MISSING_PARAM;
  // No TokenOpen here: the token stays open after the return, for the work on the new container.
  const ZEXSTATUS st = tok->open(pin != nullptr ? pin : "");
  if (st != ZEX_OK) return st;
  cpy_dp(pin);
  startSession();
  // A new container starts from an empty data storage on the token.
  const ZEXSTATUS cleaned = tok->cleanStorage();
  // A failed cleaning is logged but does not fail the call, whose result is that of opening the
  // token.
  if (cleaned != ZEX_OK) zexLog(cleaned, "Данные контейнера на носителе \"%s\" не удалены", name_);
  return st;
}

ZEXSTATUS TZeXP11KeysContext::changePassword(const char* oldPin, const char* newPin, bool) {
  // A null or empty old PIN means the stored one. Both PINs are copied because cpy_dp below writes
  // to password_, which a caller's pointer may refer to.
  const std::string old = oldPin != nullptr && *oldPin != 0 ? oldPin : password_;
  const std::string fresh = newPin != nullptr ? newPin : "";
  if (!pinFits(fresh.c_str())) return ZEX_E_MISSING_PARAM;
  TZeXTokenStorage* tok = token();
  if (tok == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  TokenOpen open(tok, old.c_str());
  if (open.status() != ZEX_OK) return open.status();
  // Compared only after the token was opened with the old PIN, so asking for the same PIN never
  // reaches changePin.
  if (fresh == old) return ZEX_OK;
  const ZEXSTATUS st = tok->changePin(old.c_str(), fresh.c_str());
  if (st == ZEX_OK) cpy_dp(fresh.c_str());
  return st;
}

// Copies a container from another medium onto this token in three steps: read the source's image
// into this container, store its keys and certificates on the token, then mark the certificates
// that are now there. A source that is an active token is refused.
ZEXSTATUS TZeXP11KeysContext::duplicateFrom(TCBaseUserKeysContext& source) {
  if (source.isActiveToken())
    return zexLog(ZEX_E_NOT_SUPPORTED, "Носитель-источник '%s' является активным и копированию не подлежит!",
                  source.fileName());
  TZeXTokenStorage* tok = token();
  if (tok == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  TCMemoryIOStream stream;
  ZEXSTATUS st = source.saveToStream(stream, "");
  if (st == ZEX_OK) {
    // Reading the image changes both name and PIN, but this container has to keep its own, so they
    // are saved here and put back after the read.
    const std::string name = name_;
    const std::string pin = password_;
    stream.seek(0);
    ++inLoad_;
    // The base version is called, because the one of this class demands keys already on the token,
    // and these are stored there only further down.
    st = TCBaseUserKeysContext::loadFromStream(stream, "");
    --inLoad_;
    copyText(name_, sizeof name_, name.c_str());
    cpy_dp(pin.c_str());
  }
  if (stream.size() > 0) OPENSSL_cleanse(stream.data(), stream.size());
  if (st != ZEX_OK) return st;
  std::vector<TCPrivateEVPKey*> keys;
  for (TCSBaseKeysList* l : {ctx_ActKeysList(), ctx_NewKeysList()})
    for (int i = 0; i < l->count(); ++i)
      if (TCPrivateEVPKey* k = l->asPrivateKey(i)) keys.push_back(k);
  TZeX509List certs;
  TCSBaseKeysList* list = ctx_CertificatesList();
  for (int i = 0; i < list->count(); ++i)
    if (TZeX509* x = list->asX509(i)) certs.addCert(x, true);
  {
    // The inner block closes the token again, if it was opened here, before the flags are set.
    TokenOpen open(tok, password_);
    st = open.status();
    if (st == ZEX_OK) st = tok->storeKeys(keys, certs);
  }
  if (st != ZEX_OK) return st;
  // The certificates of the stored keys are the token's now.
  for (TCPrivateEVPKey* k : keys) {
    // A key without the volatile flag is not the token's, so its certificate is left as it is.
    TCSBaseBuff* c = k->isVolatile() ? list->findById(k->keyID()) : nullptr;
    // A start certificate is never marked as the token's, the same rule putOnToken follows.
    if (c != nullptr && !(list->asX509(list->indexOf(c)) != nullptr && list->asX509(list->indexOf(c))->isStart()))
      c->setFlags(ZEX_KF_VOLATILE);
  }
  // The token has the keys now, but its image has not been written yet. The flag keeps that save
  // due.
  setModified(true);
  return ZEX_OK;
}

// Hands out this same container and counts the user instead of making a copy. Each call needs its
// own freeInstanse, or shouldFree stays false.
TCBaseUserKeysContext* TZeXP11KeysContext::newInstance() {
  ++refs_;
  return this;
}

void TZeXP11KeysContext::freeInstanse() {
  int n = refs_.load();
  // Lowers the count but never below zero. With a separate test and decrement, two threads could
  // both see 1 and leave -1. Here the slower one fails the exchange, gets the new value 0 in n and
  // stops.
  while (n > 0 && !refs_.compare_exchange_weak(n, n - 1)) {
  }
}

// As long as users are counted, the container may not be freed. At zero the flag given to the
// constructor decides.
bool TZeXP11KeysContext::shouldFree() { return refs_.load() <= 0 ? TCBaseUserKeysContext::shouldFree() : false; }

// Fills the target with copies of the items of all six lists, then repairs the links between keys
// and certificates and carries over name, PIN, flags and PFX data. The target's former content is
// lost.
ZEXSTATUS TZeXP11KeysContext::duplicate(TCBaseUserKeysContext& target) {
  // Comes before the test for the same object, so the token is switched even if nothing is copied.
  if (TZeXTokenStorage* tok = token()) tok->ebableMTMode(true);
  if (&target == this) return ZEX_OK;
  target.clear();
  // Index i pairs this array with the next one, so both must name the lists in the same order. A
  // swap would put items into a list of another type.
  TCSBaseKeysList* mine[6] = {ctx_NewKeysList(),     ctx_ActKeysList(),      ctx_StorageKeysList(),
                              ctx_RequestsList(),    ctx_CertificatesList(), ctx_PrevEncodeKeysList()};
  TCSBaseKeysList* theirs[6] = {target.ctx_NewKeysList(),     target.ctx_ActKeysList(),
                                target.ctx_StorageKeysList(), target.ctx_RequestsList(),
                                target.ctx_CertificatesList(), target.ctx_PrevEncodeKeysList()};
  bool ok = true;
  for (int i = 0; i < 6; ++i) {
    // Items go in as they are: nothing is written to or removed from a token here.
    for (int j = 0; j < mine[i]->count(); ++j) {
      std::unique_ptr<TCSBaseBuff> item(mine[i]->buildBaseBuff());
      if (item == nullptr || !item->copy(*mine[i]->at(j))) {
        // The item is left out and the rest goes on. The target is completed all the same, and
        // ZEX_E_OPERATION at the end tells that something is missing.
        ok = false;
        continue;
      }
      theirs[i]->insert(item.release());  // the target's list owns the copy
    }
  }
  // The copied keys point at this container's objects: they take the copy's.
  for (TCSBaseKeysList* l : {target.ctx_NewKeysList(), target.ctx_ActKeysList(), target.ctx_PrevEncodeKeysList()})
    for (int i = 0; i < l->count(); ++i) {
      TCPrivateEVPKey* k = l->asPrivateKey(i);
      if (k == nullptr) continue;
      // Detached first, so that a key without a match in the target does not keep a pointer into
      // this container, which may be gone before the copy.
      k->attach(nullptr);
      TCX509ObjBuffer* c = target.findCert(k->keyID());
      // A certificate is preferred, and a request is looked up only when there is none for this
      // key.
      TCX509ObjBuffer* r = c == nullptr ? target.findCertReq(k->keyID(), true) : nullptr;
      if (c != nullptr && c->object() != nullptr) k->attach(c->object());
      else if (r != nullptr && r->asReqCtx() != nullptr) k->attach(r->object());
    }
  target.setFileName(name_);
  target.cpy_dp(password_);
  // Clearing all bits first makes the flags equal. Setting alone would only add: target 5 and
  // source 2 would give 7 instead of 2.
  target.setFlagBits(0xFFFFFFFFu, false);
  target.setFlagBits(flags_, true);
  target.pfx_info() = pfxInfo_;
  target.loaded();
  target.setupSelfBuffs();
  // Comes last, so that a change mark left by the steps above does not make a fresh copy look
  // unsaved.
  target.setModified(false);
  return ok ? ZEX_OK : ZEX_E_OPERATION;
}

// Without a token the text is emptied, so the caller never sees an earlier model name.
void TZeXP11KeysContext::getModelInfo(TCString& text) {
  TZeXTokenStorage* tok = token();
  text = tok != nullptr ? tok->model() : TCString();
}
