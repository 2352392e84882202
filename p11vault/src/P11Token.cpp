/*
 * Stores a key container on a PKCS#11 token as a private data object and manages the session,
 * login and PIN this needs. Opening looks the token up by its label, opens a read-write session
 * and logs in; reading, writing and deleting the container are refused until that is done.
 * Session, login and PIN sit in one shared state under a recursive mutex, because public methods
 * call one another while holding it. Each save gets a higher generation number than the images
 * present, and readers take the highest. Nested session brackets keep the session open until the
 * outermost one ends.
 */
#include "P11Token.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "p11vault/p11vault.h"
#include "zelrtl2/log.h"
#include "zex/ZeXDeviceServices.h"
#include "zex/ossl_ptr.h"

namespace p11 {

namespace {
// The container image is a private data object under this label. A save writes
// the next generation whole before it removes the older ones, so no kill leaves
// the token without an image, and the only image is never rewritten in place.
constexpr const char* kObjectLabel = "ZeX509 key container";
// Older versions wrote a new image under this label and renamed it afterwards;
// an image left there is read as it is, never renamed.
constexpr const char* kPendingLabel = "ZeX509 key container (pending)";
// Written with each image but not searched for: images are found by class, privacy and label.
constexpr const char* kApplication = "ZeX509";
// The generation is the last arc of the image's CKA_OBJECT_ID under this arc.
// The module stores that attribute after the value, so an image showing its
// generation was written whole. Images of older versions have none: generation 0.
constexpr const char* kGenerationArc = "1.3.6.1.4.1.99845.5.4.6";

// Generation 3 becomes the arc with ".3" appended, in DER. An empty result means that encoding
// failed, and the caller must then not write an image.
p11::Bytes generationId(uint64_t generation) {
  const std::string text = std::string(kGenerationArc) + "." + std::to_string(generation);
  ze::Asn1ObjectPtr oid(OBJ_txt2obj(text.c_str(), 1));
  unsigned char* der = nullptr;
  const int n = oid ? i2d_ASN1_OBJECT(oid.get(), &der) : -1;
  // Takes over the buffer that OpenSSL allocated, so that it is freed on both returns, after the
  // bytes are copied.
  ze::OsslBytesPtr owned(der);
  if (n <= 0) return {};
  return p11::Bytes(der, der + n);
}

// Whatever is not exactly the arc plus one number counts as generation 0: an empty or broken
// identifier, a foreign arc, a number above 64 bits.
uint64_t generationOf(const p11::Bytes& der) {
  // The decoder moves the pointer it is given, so it gets a separate one.
  const unsigned char* p = der.data();
  ze::Asn1ObjectPtr oid(der.empty() ? nullptr : d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size())));
  char text[128] = {};
  if (!oid || OBJ_obj2txt(text, sizeof text, oid.get(), 1) <= 0) return 0;
  // The closing dot keeps a neighbouring arc out: without it, one ending in 61 would pass as
  // generation 1 under the arc ending in 6.
  const std::string prefix = std::string(kGenerationArc) + ".";
  if (std::strncmp(text, prefix.c_str(), prefix.size()) != 0) return 0;
  const char* first = text + prefix.size();
  const char* last = text + std::strlen(text);
  uint64_t generation = 0;
  const auto [end, ec] = std::from_chars(first, last, generation);
  // The number must reach the end of the text. For "7" it does; for "7.1" parsing stops at the
  // dot, so the result is 0.
  return ec == std::errc() && end == last ? generation : 0;
}
}  // namespace

// The last holder of the state is gone, so open session brackets no longer count and the session
// is closed by force.
TokenState::~TokenState() {
  release(true);
  forgetPin();
}

// Zeroes the whole buffer in a way the compiler may not drop. The copies of a new PIN rely on it:
// they fill at most all but the last byte, which stays zero as the terminator.
void TokenState::forgetPin() { OPENSSL_cleanse(pin, sizeof pin); }

// Opens the session once and then reuses it. The slot found here is also the one that login and
// logout name later, so entry must belong to the open session.
ZEXSTATUS TokenState::ensureSession() {
  if (session != CK_INVALID_HANDLE) return ZEX_OK;
  Module& m = Module::instance();
  ZEXSTATUS st = m.findToken(label, entry);
  if (zexFailed(st)) return st;
  found = true;
  // Read-write, because saving and deleting the container and changing the PIN all need it.
  const CK_RV rv = m.fn()->C_OpenSession(entry.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) {
    // Other methods take any other value for an open session, so a failed call must not leave one
    // behind.
    session = CK_INVALID_HANDLE;
    return statusOf(rv);
  }
  return ZEX_OK;
}

ZEXSTATUS TokenState::loginWith(const char* text) {
  ZEXSTATUS st = ensureSession();
  if (zexFailed(st)) return st;
  if (loggedIn) return ZEX_OK;
  st = Module::instance().login(session, entry.slot, text);
  if (zexSucceeded(st)) {
    loggedIn = true;
    // The text may be the stored PIN itself; clearing the buffer first would then wipe it before
    // the copy.
    if (text != pin) {
      forgetPin();
      strncpy(pin, text, sizeof pin - 1);
    }
  }
  return st;
}

// Without force an open session bracket keeps everything as it is. The stored PIN survives a
// release; forgetPin alone wipes it.
void TokenState::release(bool force) {
  if (!force && sessionDepth > 0) return;
  Module& m = Module::instance();
  if (session != CK_INVALID_HANDLE && m.fn()) {
    // Logs out through the module, which counts logins per token, so that another object's login
    // on the same token stays. It precedes the close because it needs the session.
    if (loggedIn) m.logout(session, entry.slot);
    m.fn()->C_CloseSession(session);
  }
  loggedIn = false;
  session = CK_INVALID_HANDLE;
}

}  // namespace p11

using p11::Module;

TCP11ActiveToken::TCP11ActiveToken(tagTZeXCFSMediatype mediaType, char devChar)
    : TCP11TokenStorage(mediaType, devChar), st_(std::make_shared<p11::TokenState>()) {}

// The state is shared and may outlive this object, so session and login are ended here and not
// left to the state's own destructor.
TCP11ActiveToken::~TCP11ActiveToken() {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  st_->sessionDepth = 0;
  st_->release(true);
}

void TCP11ActiveToken::setName(const char* name) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  // Another name of the token already found (its label, or "_" and its medium
  // identifier) keeps the session and the login.
  p11::TokenEntry same;
  // The slot number decides whether two names mean the same token. Without an open session there
  // is nothing to keep, and the general path below applies.
  if (name != nullptr && st_->label != name && st_->found && st_->session != CK_INVALID_HANDLE &&
      zexSucceeded(Module::instance().findToken(name, same)) && same.slot == st_->entry.slot) {
    // Only the name changes here: bracket depth, login and stored PIN stay valid because the token
    // is the same.
    TZeXBaseDevStorage::setName(name);
    st_->label = name;
    return;
  }
  // The session and the PIN belong to the former token and must not reach the new one. Setting the
  // current name again skips this and keeps the login; a null name always resets.
  if (name == nullptr || st_->label != name) {
    st_->sessionDepth = 0;
    st_->release(true);
    st_->found = false;
    st_->forgetPin();
  }
  TZeXBaseDevStorage::setName(name);
  st_->label = name ? name : "";
}

// Needs neither session nor login, so the token can be described before it is opened.
ZEXSTATUS TCP11ActiveToken::lookUp() {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  p11::TokenEntry e;
  const ZEXSTATUS st = Module::instance().findToken(st_->label, e);
  if (zexFailed(st)) return st;
  st_->entry = e;
  st_->found = true;
  const std::string serial = e.serial();
  const std::string model = e.model();
  // Cleared first and filled up to the last byte but one, so that both texts end in a zero and
  // keep nothing of a longer earlier value.
  memset(desc_.mediaID, 0, sizeof desc_.mediaID);
  memset(desc_.descr, 0, sizeof desc_.descr);
  strncpy(desc_.mediaID, serial.c_str(), sizeof desc_.mediaID - 1);
  strncpy(desc_.descr, model.c_str(), sizeof desc_.descr - 1);
  return ZEX_OK;
}

// A failure gives 0, the same as no token; enumDevices returns the status where the difference
// matters.
int TCP11ActiveToken::getDevicesList(TCStringList& list, uint32_t) {
  std::vector<p11::TokenEntry> all;
  if (zexFailed(Module::instance().tokens(all))) return 0;
  for (const auto& e : all) list.add(e.label().c_str());
  return static_cast<int>(all.size());
}

// A callback that returns false ends the walk early, which is still a success. The label is a
// temporary string valid during the call only, so a callback that needs it longer must copy it.
ZEXSTATUS TCP11ActiveToken::enumDevices(EnumFunc fn, void* user, uint32_t) {
  std::vector<p11::TokenEntry> all;
  const ZEXSTATUS st = Module::instance().tokens(all);
  if (zexFailed(st)) return st;
  for (const auto& e : all)
    if (fn && !fn(e.label().c_str(), user)) break;
  return ZEX_OK;
}

ZEXSTATUS TCP11ActiveToken::checkPinInt(const char* pin) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  return st_->loginWith(pin ? pin : "");
}

// Looks up the token, gets a session and logs in, in that order, since each step uses the result
// of the one before. With a login already present the PIN argument is not used.
ZEXSTATUS TCP11ActiveToken::open(const char* pin) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  ZEXSTATUS st = lookUp();
  if (zexFailed(st)) return st;
  st = st_->ensureSession();
  if (zexFailed(st)) return st;
  if (st_->loggedIn) return ZEX_OK;
  if (pin == nullptr || pin[0] == '\0') {
    // No PIN given: ask for one; with no one to ask the open is cancelled.
    char asked[ZEX_PIN_BUFFER_SIZE] = {};
    const bool have = zexDeviceServices().askPin(asked);
    st = have ? checkPin(asked) : ZEX_E_CANCELLED;
    // The typed PIN is wiped from the stack whether the login succeeded or not.
    OPENSSL_cleanse(asked, sizeof asked);
  } else {
    st = checkPin(pin);
  }
  // A failed login gives the session back, unless a session bracket still needs it.
  if (zexFailed(st)) st_->release(false);
  // The descriptor gets a mark that a PIN was accepted, not the PIN itself; strncpy fills the rest
  // of the field with zeros.
  if (zexSucceeded(st)) strncpy(desc_.pin, "*", sizeof desc_.pin);
  return st;
}

void TCP11ActiveToken::close() {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  st_->release(false);
  // Inside a session bracket the release does nothing and the login stays, so the mark must stay
  // with it.
  if (!st_->loggedIn) OPENSSL_cleanse(desc_.pin, sizeof desc_.pin);
}

// Takes no lock itself: callers already hold it, and keep it while they work with the session it
// confirmed.
ZEXSTATUS TCP11ActiveToken::needOpen() const {
  return st_->loggedIn && st_->session != CK_INVALID_HANDLE ? ZEX_OK : ZEX_E_P11_NOT_OPEN;
}

// Needs the login, as PKCS#11 does not show private objects before it. It also returns objects
// without a value, which lets writing and deleting clear those away.
ZEXSTATUS TCP11ActiveToken::findData(std::vector<CK_OBJECT_HANDLE>& out, const char* label) {
  // Private objects only: anyone may create a public one without the PIN.
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE t[] = {
      {CKA_CLASS, &cls, sizeof cls},
      {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_LABEL, const_cast<char*>(label), strlen(label)},
  };
  return p11::findObjects(st_->session, t, 3, out);
}

// Returns the images newest first, so callers take images[0] as the current one.
ZEXSTATUS TCP11ActiveToken::findImages(std::vector<p11::ImageObject>& out) {
  out.clear();
  CK_FUNCTION_LIST* f = Module::instance().fn();
  for (const char* label : {p11::kObjectLabel, p11::kPendingLabel}) {
    std::vector<CK_OBJECT_HANDLE> objs;
    const ZEXSTATUS st = findData(objs, label);
    if (zexFailed(st)) return st;
    for (CK_OBJECT_HANDLE o : objs) {
      // An object without its value is what a stopped write left: never an image.
      CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
      // A null value pointer asks for the length only, so no key material is read while the images
      // are being sorted out.
      if (f->C_GetAttributeValue(st_->session, o, &value, 1) != CKR_OK || value.ulValueLen == 0 ||
          value.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        continue;
      p11::Bytes id;
      const uint64_t generation = zexSucceeded(p11::getAttr(st_->session, o, CKA_OBJECT_ID, id)) ? p11::generationOf(id) : 0;
      // Comparing pointers is enough here, because the loop runs over these very constants.
      out.push_back(p11::ImageObject{o, generation, label == p11::kPendingLabel});
    }
  }
  // Foreign identifiers that failed to decode leave entries in the OpenSSL error queue, which a
  // later check would take for its own.
  ERR_clear_error();
  // Highest generation first, and at equal generations the ordinary label before the pending one.
  // Generations 0 pending, 0 ordinary and 2 sort as 2, 0 ordinary, 0 pending; full ties keep the
  // token's order.
  std::stable_sort(out.begin(), out.end(), [](const p11::ImageObject& a, const p11::ImageObject& b) {
    if (a.generation != b.generation) return a.generation > b.generation;
    return !a.pending && b.pending;
  });
  return ZEX_OK;
}

// Only writes to the log: public objects under the container's labels do not affect the read, and
// neither does a failure of this search.
void TCP11ActiveToken::reportPublicImages() {
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  for (const char* label : {p11::kObjectLabel, p11::kPendingLabel}) {
    CK_ATTRIBUTE t[] = {
        {CKA_CLASS, &cls, sizeof cls},
        {CKA_PRIVATE, &no, sizeof no},
        {CKA_LABEL, const_cast<char*>(label), strlen(label)},
    };
    std::vector<CK_OBJECT_HANDLE> objs;
    if (zexSucceeded(p11::findObjects(st_->session, t, 3, objs)) && !objs.empty())
      QV_HLogFmtText(ZEX_W_SKIPPED, "На носителе \"%s\" найдено открытых объектов \"%s\": %zu; они не читаются",
                     st_->label.c_str(), label, objs.size());
  }
}

ZEXSTATUS TCP11ActiveToken::getObjectSizeEx(uint32_t& size) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  size = 0;
  ZEXSTATUS st = needOpen();
  if (zexFailed(st)) return st;
  std::vector<p11::ImageObject> images;
  st = findImages(images);
  if (zexFailed(st)) return st;
  if (images.empty()) return ZEX_E_P11_NO_OBJECT;
  CK_ATTRIBUTE a{CKA_VALUE, nullptr, 0};
  const CK_RV rv = Module::instance().fn()->C_GetAttributeValue(st_->session, images[0].handle, &a, 1);
  if (rv != CKR_OK) return p11::statusOf(rv);
  // CK_ULONG has 64 bits on many platforms. A length of 0x100000000 would become 0 in the cast, so
  // it is refused.
  if (a.ulValueLen > 0xFFFFFFFFul) return ZEX_E_P11_TOO_LARGE;
  size = static_cast<uint32_t>(a.ulValueLen);
  return ZEX_OK;
}

// The caller gets no length back and so has to ask getObjectSizeEx for it first. A value larger
// than the buffer is refused whole, never cut.
ZEXSTATUS TCP11ActiveToken::readObject(void* buffer, uint32_t size) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  ZEXSTATUS st = needOpen();
  if (zexFailed(st)) return st;
  reportPublicImages();
  std::vector<p11::ImageObject> images;
  st = findImages(images);
  if (zexFailed(st)) return st;
  if (images.empty()) return ZEX_E_P11_NO_OBJECT;
  p11::Bytes value;
  st = p11::getAttr(st_->session, images[0].handle, CKA_VALUE, value);
  if (zexFailed(st)) return st;
  if (value.size() > size) {
    // The value is the key container, so the temporary copy is wiped on this path too, before its
    // memory is freed.
    OPENSSL_cleanse(value.data(), value.size());
    return ZEX_E_BUFFER_TOO_SMALL;
  }
  if (!value.empty()) memcpy(buffer, value.data(), value.size());
  OPENSSL_cleanse(value.data(), value.size());
  return ZEX_OK;
}

ZEXSTATUS TCP11ActiveToken::writeObject(const void* data, uint32_t size) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  ZEXSTATUS st = needOpen();
  if (zexFailed(st)) return st;
  CK_FUNCTION_LIST* f = Module::instance().fn();
  const CK_SESSION_HANDLE s = st_->session;
  std::vector<p11::ImageObject> images;
  st = findImages(images);
  if (zexFailed(st)) return st;
  // The list is sorted, so images[0] has the highest number: 4 and 3 on the token give 5. An empty
  // token starts at 1, which stays above the 0 of images without a generation.
  const uint64_t generation = images.empty() ? 1 : images[0].generation + 1;
  p11::Bytes id = p11::generationId(generation);
  if (id.empty()) return ZEX_E_ASN1_ENCODE;

  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  // CKA_TOKEN makes the object outlast the session, and CKA_PRIVATE hides it until login; findData
  // searches for that same privacy and label.
  CK_ATTRIBUTE t[] = {
      {CKA_CLASS, &cls, sizeof cls},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_MODIFIABLE, &yes, sizeof yes},
      {CKA_LABEL, const_cast<char*>(p11::kObjectLabel), strlen(p11::kObjectLabel)},
      {CKA_APPLICATION, const_cast<char*>(p11::kApplication), strlen(p11::kApplication)},
      {CKA_OBJECT_ID, id.data(), id.size()},
      {CKA_VALUE, const_cast<void*>(data), size},
  };
  CK_OBJECT_HANDLE created = CK_INVALID_HANDLE;
  const CK_RV rv = f->C_CreateObject(s, t, sizeof t / sizeof t[0], &created);
  // Nothing has been removed yet, so after a failed write the previous image is still the current
  // one.
  if (rv != CKR_OK) return QV_HLogFmtText(p11::statusOf(rv), "Ошибка записи объекта на носитель \"%s\": 0x%lX",
                                          st_->label.c_str(), rv);
  desc_.state |= ZEX_DEVSTATE_HAS_OBJECT;
  // The new image is whole and the newest: the older ones (and what stopped
  // writes left) go now; any left behind are removed by the next save.
  for (const char* label : {p11::kObjectLabel, p11::kPendingLabel}) {
    std::vector<CK_OBJECT_HANDLE> objs;
    // Failures from here on do not fail the save: the new image already has the highest generation
    // and wins over any that remain.
    if (zexFailed(findData(objs, label))) continue;
    for (CK_OBJECT_HANDLE o : objs) {
      // The new image has the same label and is among the objects found, so it must be left out.
      if (o == created) continue;
      const CK_RV gone = f->C_DestroyObject(s, o);
      if (gone != CKR_OK)
        QV_HLogFmtText(p11::statusOf(gone), "Прежний объект контейнера на носителе \"%s\" не удален: 0x%lX",
                       st_->label.c_str(), gone);
    }
  }
  return ZEX_OK;
}

// False also when the token is not open or the search fails, so it does not prove that the token
// holds no container.
bool TCP11ActiveToken::existsObject() {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  if (zexFailed(needOpen())) return false;
  std::vector<p11::ImageObject> images;
  return zexSucceeded(findImages(images)) && !images.empty();
}

ZEXSTATUS TCP11ActiveToken::deleteObject() {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  ZEXSTATUS st = needOpen();
  if (zexFailed(st)) return st;
  CK_FUNCTION_LIST* f = Module::instance().fn();
  // Every generation under both labels has to go, as a remaining older image would become the
  // current one.
  for (const char* label : {p11::kObjectLabel, p11::kPendingLabel}) {
    std::vector<CK_OBJECT_HANDLE> objs;
    st = findData(objs, label);
    if (zexFailed(st)) return st;
    for (CK_OBJECT_HANDLE o : objs) {
      const CK_RV rv = f->C_DestroyObject(st_->session, o);
      if (rv != CKR_OK) return p11::statusOf(rv);
    }
  }
  // Cleared only after all objects are gone; an early return above leaves the flag set. Having
  // nothing to delete is a success.
  desc_.state &= ~ZEX_DEVSTATE_HAS_OBJECT;
  return ZEX_OK;
}

// Cleaning removes the container object only: keys on the token belong to the
// token's owner and go one by one through deleteKeys.
ZEXSTATUS TCP11ActiveToken::cleanStorage() { return deleteObject(); }

// Without an old PIN the stored one is used, or the user is asked if there is no login yet.
ZEXSTATUS TCP11ActiveToken::changePin(const char* newPin) { return changePin(nullptr, newPin); }

ZEXSTATUS TCP11ActiveToken::changePin(const char* oldPin, const char* newPin) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  if (newPin == nullptr || newPin[0] == '\0') return ZEX_E_PIN_REQUIRED;
  ZEXSTATUS st = ZEX_OK;
  if (!st_->loggedIn) {
    st = open(oldPin);
    if (zexFailed(st)) return st;
  }
  // Chosen after the open: if the user typed the PIN there, the login has stored it, and it serves
  // as the old PIN here.
  const char* old = oldPin && oldPin[0] ? oldPin : st_->pin;
  const CK_RV rv = Module::instance().fn()->C_SetPIN(
      st_->session, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(old)), strlen(old),
      reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(newPin)), strlen(newPin));
  if (rv != CKR_OK) return p11::statusOf(rv);
  // The module compares later logins on this token with the PIN it remembers, so it must learn the
  // new one, or other objects would be refused with the right PIN.
  Module::instance().pinChanged(st_->entry.slot, newPin);
  st_->forgetPin();
  strncpy(st_->pin, newPin, sizeof st_->pin - 1);
  return ZEX_OK;
}

ZEXSTATUS TCP11ActiveToken::getInfo(TZeXCFSDevInfo& info) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  // Fills in the serial number and model before the base class reports them; no PIN is needed.
  const ZEXSTATUS st = lookUp();
  if (zexFailed(st)) return st;
  return TZeXBaseDevStorage::getInfo(info);
}

uint32_t TCP11ActiveToken::getOptions() { return _getOptions(devChar_); }

TCString TCP11ActiveToken::getMediaIDStr() {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  // Looks the token up only while no identifier is known; if that fails, the base class works with
  // the empty one.
  if (desc_.mediaID[0] == '\0') lookUp();
  return TZeXBaseDevStorage::getMediaIDStr();
}

// Opens a session but does not log in. Only a success is counted, so a failed call needs no
// matching endSession.
ZEXSTATUS TCP11ActiveToken::beginSession() {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  const ZEXSTATUS st = st_->ensureSession();
  if (zexSucceeded(st)) ++st_->sessionDepth;
  return st;
}

// With two nested brackets, the first end lowers the depth to 1 and the release does nothing; the
// second reaches 0 and closes. Extra calls do not take the depth below 0.
ZEXSTATUS TCP11ActiveToken::endSession(bool closeIt) {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  if (st_->sessionDepth > 0) --st_->sessionDepth;
  if (closeIt) st_->release(false);
  return ZEX_OK;
}

// Reports the login, not the session: after beginSession alone the answer is still 0.
int TCP11ActiveToken::isOpened() {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  return st_->loggedIn ? 1 : 0;
}

TCString TCP11ActiveToken::model() {
  std::lock_guard<std::recursive_mutex> g(st_->mu);
  // Uses the entry found earlier and asks the module only when there is none; moving to another
  // token clears found and so forces a new lookup.
  if (!st_->found && zexFailed(lookUp())) return TCString();
  return TCString(st_->entry.model());
}
