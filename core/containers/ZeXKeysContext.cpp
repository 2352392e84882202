// The key container of one owner.
#include "zex/ZeXKeysContext.h"

#include "DevProgress.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include "zelrtl2/files.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/textcopy.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXDevStorage.h"
#include "zex/ZeXDeviceServices.h"
#include "zex/ZeXHtml.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXP12Bag.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXSignedReq.h"
#include "zex/ZeX509Req.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/zlog.h"

namespace {

// Keeps one owner's private keys, certificates and requests in six lists and moves them between
// memory and a PKCS#12 image in a file or on a device. The lists own the objects; the View_
// pointers only mark the current and next ones among them, so no view may outlive its object.
// Loading sorts keys into new, actual and previous by their requests and certificates, and adding
// a certificate binds it to its key and may put new keys into service. Changes set modified_, and
// update() writes them once updateCounter_ is back at zero.
const char* g_defPassword = "";
TCBaseUserKeysContext* g_defCtx = nullptr;

// Largest container file read into memory.
constexpr size_t kMaxImageFile = 64u << 20;

// Used when the caller gives no factory; the context argument is ignored because initDefCtxLists
// sets the owner afterwards.
TCSBaseKeysList* defaultFactory(unsigned char kind, TCBaseUserKeysContext*) { return new TCSBaseKeysList(kind); }

// An empty identifier matches nothing, so a missing id can never pick out a key that has none of
// its own.
bool sameId(const TCPrivateEVPKey* key, const TCIdentifier& id) {
  return key != nullptr && !id.empty() && key->keyID().compare(id) == 0;
}

// Returns a copy, not a reference. Callers pass the result to the delete methods, which still use
// the id after the buffer it came from has been freed. A null buffer or a missing id gives an
// empty identifier.
TCIdentifier idOf(const TCSBaseBuff* b) {
  const TCIdentifier* id = b != nullptr ? b->getID() : nullptr;
  return id != nullptr ? *id : TCIdentifier();
}

// Removes the item from the list without freeing it; false when absent.
bool detach(TCSBaseKeysList* list, TCSBaseBuff* item) { return item != nullptr && list->removeItem(item); }

}  // namespace

// ---- process-wide values -------------------------------------------------------------

void setCTXDef_p(const char* password) { g_defPassword = password != nullptr ? password : ""; }
// The pointer comes back as it was set, not as a copy. The string given to setCTXDef_p must stay
// alive, because clear() reads it for every container it resets.
const char* getCTXDef_p() { return g_defPassword; }
// The context is only remembered, not owned: whoever destroys it has to replace this pointer
// first.
void setDefKeyCtx(TCBaseUserKeysContext* ctx) { g_defCtx = ctx; }
TCBaseUserKeysContext* getDefKeyCtx() { return g_defCtx; }

// Decides between the file and the device path everywhere in this class: "keys.p12" is a file,
// while a name starting with '@', '#' or '$' goes to the device services. Null and empty names
// also give false, so callers that must tell "no name" from "device" test for that separately.
bool zexIsFileContainerName(const char* name) {
  return name != nullptr && *name != 0 && name[0] != '@' && name[0] != '#' && name[0] != '$';
}

// ---- construction ---------------------------------------------------------------------

TCBaseUserKeysContext::TCBaseUserKeysContext(bool shouldFree) : shouldFree_(shouldFree) {
  // The lists have to exist before clear(), which shuts them down and gives the remaining fields
  // and the password their starting values.
  initDefCtxLists(defaultFactory);
  clear();
}

// A null factory means plain lists. The factory is called with this object while it is still being
// constructed, so it may keep the pointer but must not rely on the context's state.
TCBaseUserKeysContext::TCBaseUserKeysContext(ZeXKeysListFactory factory) {
  initDefCtxLists(factory != nullptr ? factory : defaultFactory);
  clear();
}

void TCBaseUserKeysContext::initDefCtxLists(ZeXKeysListFactory factory) {
  // Position i in this table is position i in lists_, so reordering it would move the lists under
  // code that reaches them by index.
  static const unsigned char kKinds[6] = {ZEX_KL_NEW,      ZEX_KL_ACTUAL,       ZEX_KL_STORAGE,
                                          ZEX_KL_REQUESTS, ZEX_KL_CERTIFICATES, ZEX_KL_PREVIOUS};
  for (int i = 0; i < 6; ++i) {
    // The old list is destroyed before the factory runs, so two lists of one kind never exist side
    // by side.
    lists_[i].reset();
    lists_[i].reset(factory(kKinds[i], this));
    // A factory may decline a kind by returning null; a plain list takes its place, so after this
    // loop no slot is empty.
    if (lists_[i] == nullptr) lists_[i] = std::make_unique<TCSBaseKeysList>(kKinds[i]);
    lists_[i]->setOwner(this);
  }
}

// The lists are emptied and destroyed while the context's other members still exist, since each
// list holds a pointer to its owner. The password is wiped last because clear() writes the default
// one into the same buffer.
TCBaseUserKeysContext::~TCBaseUserKeysContext() {
  clear();
  for (std::unique_ptr<TCSBaseKeysList>& l : lists_) l.reset();
  OPENSSL_cleanse(password_, sizeof password_);
}

// The caller owns the result, which is marked with shouldFree.
TCBaseUserKeysContext* TCBaseUserKeysContext::newInstance() { return new TCBaseUserKeysContext(true); }

// Copies by writing a PKCS#12 image to memory and reading it into the target. Both steps use an
// empty password, so on success the target's stored password is empty too, not this container's.
ZEXSTATUS TCBaseUserKeysContext::duplicate(TCBaseUserKeysContext& target) {
  TCMemoryIOStream stream;
  ZEXSTATUS st = saveToStream(stream, "");
  if (st == ZEX_OK) {
    stream.seek(0);
    st = target.loadFromStream(stream, "");
  }
  // The image carries private keys without a password, so it is wiped whether or not the target
  // could read it.
  if (stream.size() > 0) OPENSSL_cleanse(stream.data(), stream.size());
  return st;
}

// ---- state ----------------------------------------------------------------------------

bool TCBaseUserKeysContext::passwordFits(const char* password) {
  // The length must be strictly below the room, which leaves a place for the terminating zero.
  // Null counts as fitting.
  return password == nullptr || std::strlen(password) < kPasswordRoom;
}

// Copies as much as fits and returns false when the password was cut. Callers that must not lose
// characters check passwordFits() beforehand.
bool TCBaseUserKeysContext::cpy_dp(const char* password) {
  copyText(password_, sizeof password_, password);
  return password == nullptr || std::strlen(password) < sizeof password_;
}

void TCBaseUserKeysContext::storePin(const char* pin) { cpy_dp(pin); }

void TCBaseUserKeysContext::setFileName(const char* name) { copyText(name_, sizeof name_, name); }

// The time is stamped in both directions, so a successful update() that lowers the mark also
// refreshes it.
void TCBaseUserKeysContext::setModified(bool on) {
  modified_ = on;
  updateTime_ = std::time(nullptr);
}

// Returns the container to its freshly built state without destroying the list objects. The views
// are dropped first, because shutting the lists down takes away the objects they point to. The
// password becomes the process default rather than empty.
void TCBaseUserKeysContext::clear() {
  userID_ = 0;
  rootCrtView_ = actCrtView_ = newCrtView_ = ownReqView_ = nullptr;
  actSignView_ = actAgreeView_ = newSignView_ = newAgreeView_ = nullptr;
  for (const std::unique_ptr<TCSBaseKeysList>& l : lists_)
    if (l != nullptr) l->shutDown();
  name_[0] = 0;
  cpy_dp(g_defPassword);
  modified_ = false;
  updateCounter_ = 0;
  flags_ = 0;
  pfxInfo_ = TZeXPfxInfo();
  fileStamp_ = TFileStamp();
  stampName_.clear();
  endSession();
}

// Drops keys, certificates and requests but keeps the container's identity: name, password, flags
// and file stamp stay, and so does the ZEX_KL_STORAGE list, which is not in the loop. Lowering
// modified_ means that update() will not write the emptied state by itself.
void TCBaseUserKeysContext::clearKeyObjects() {
  rootCrtView_ = actCrtView_ = newCrtView_ = ownReqView_ = nullptr;
  actSignView_ = actAgreeView_ = newSignView_ = newAgreeView_ = nullptr;
  for (TCSBaseKeysList* l : {ctx_NewKeysList(), ctx_ActKeysList(), ctx_RequestsList(), ctx_CertificatesList(),
                             ctx_PrevEncodeKeysList()})
    l->shutDown();
  modified_ = false;
  updateCounter_ = 0;
}

// Only private keys count: a container holding nothing but certificates or requests is empty here,
// and activateDueNewKeys() then answers ZEX_E_NO_DATA.
bool TCBaseUserKeysContext::empty() const {
  return ctx_NewKeysList()->count() == 0 && ctx_ActKeysList()->count() == 0 &&
         ctx_PrevEncodeKeysList()->count() == 0;
}

bool TCBaseUserKeysContext::isFile() const { return zexIsFileContainerName(name_); }

// The provider is kept as a view and passed on to the objects already marked. Certificates that
// become the root or one of the owner's later receive it in certificateAdded() and
// checkSelfCertificateRegistered().
void TCBaseUserKeysContext::setCSP(TZeX509Csp* csp) {
  cspView_ = csp;
  for (TCX509ObjBuffer* b : {rootCrtView_, actCrtView_, newCrtView_, ownReqView_})
    if (b != nullptr && b->object() != nullptr) b->object()->setCSP(csp);
}

// ---- loading ----------------------------------------------------------------------------

ZEXSTATUS TCBaseUserKeysContext::load(const char* name, const char* password) {
  // The old contents go even if the load then fails. Neither argument may point into this
  // container's own name or password buffer, since both are overwritten here before the arguments
  // are read.
  clear();
  if (name == nullptr || *name == 0) return ZEX_E_MISSING_PARAM;
  const ZEXSTATUS st = zexIsFileContainerName(name) ? fileLoad(name, password) : devLoad(name, password);
  if (st == ZEX_OK) {
    // Sorting the keys into lists is not a user's change, so a fresh load starts unmodified. The
    // name is set only on success; after a failure it stays empty.
    modified_ = false;
    setFileName(name);
  }
  return st;
}

// Reads a container file whole into the stream and leaves the position at its start. The stamp is
// written only on success, so a caller's old value survives a failed read.
ZEXSTATUS TCBaseUserKeysContext::readCtxData(const char* name, TCMemoryIOStream& stream, TFileStamp* stamp) {
  if (!zexIsFileContainerName(name)) return ZEX_E_NOT_SUPPORTED;
  std::vector<uint8_t> bytes;
  TFileStamp read;
  // A file above 64 MiB, that is 67108864 bytes, is refused instead of filling memory.
  const int e = readFileBuff(name, bytes, kMaxImageFile, read);
  if (e != 0) return zOsStatus(e);
  stream.clear();
  stream.write(bytes.data(), bytes.size());
  stream.seek(0);
  // The stream now has its own copy, so this one is wiped.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  if (stamp != nullptr) *stamp = read;
  return ZEX_OK;
}

ZEXSTATUS TCBaseUserKeysContext::fileLoad(const char* name, const char* password) {
  // The version read is remembered with the bytes, so a later save can tell whether another
  // program has written the file in between.
  TFileStamp stamp;
  TCMemoryIOStream stream;
  const ZEXSTATUS read = readCtxData(name, stream, &stamp);
  if (read != ZEX_OK) return read;
  const ZEXSTATUS st = loadFromStream(stream, password);
  if (stream.size() > 0) OPENSSL_cleanse(stream.data(), stream.size());
  if (st == ZEX_OK) {
    // The stamp is taken over only when the image could also be parsed. Name and stamp belong
    // together: fileSave() uses the stamp only if it writes to exactly this name.
    fileStamp_ = stamp;
    stampName_ = name;
  }
  return st;
}

ZEXSTATUS TCBaseUserKeysContext::loadFromStream(TCMemoryIOStream& stream, const char* password) {
  // A password the container cannot hold whole would be saved cut at the
  // next change; it is refused as save refuses it.
  if (!passwordFits(password)) return ZEX_E_MISSING_PARAM;
  // Keys first go into a temporary list, because their final list depends on certificates and
  // requests that are known only after the whole image is read. The reader gets both the context
  // and this list through rc.
  TCSBaseKeysList keys(ZEX_KL_NEW);
  keys.setOwner(this);
  TZeXP12ReadCtx rc;
  rc.ctx = this;
  rc.keys = &keys;
  // Reading starts at the current position, so a caller that has just written the stream must seek
  // back to 0 first.
  const size_t at = stream.position();
  const ZEXSTATUS st = zexP12Read(stream.data() + at, stream.size() - at, password, rc);
  if (st != ZEX_OK) return st;
  // The password is stored only after it has opened the image, so a wrong one leaves the stored
  // one alone.
  cpy_dp(password);
  parsePfxPrivateKeys(keys);
  return loaded();
}

// Marks the current and next signing and agreement keys. It has to follow parsePfxPrivateKeys(),
// which fills the two lists searched here.
ZEXSTATUS TCBaseUserKeysContext::loaded() {
  findSignEncodeKeys(&actSignView_, &actAgreeView_, ctx_ActKeysList());
  findSignEncodeKeys(&newSignView_, &newAgreeView_, ctx_NewKeysList());
  return ZEX_OK;
}

// Empties the temporary list into the container's lists. A key with a matching request is new,
// since its certificate has not come yet. Others are matched with certificates and sorted by
// validity date, and keys with neither go to the previous ones so that they can still be found by
// identifier.
void TCBaseUserKeysContext::parsePfxPrivateKeys(TCSBaseKeysList& keys) {
  TCSBaseKeysList* reqs = ctx_RequestsList();
  for (int i = 0; i < reqs->count(); ++i) {
    const int k = keys.indexById(idOf(reqs->at(i)));
    // No key for this request: the request stays in its list and the loop goes on.
    if (k < 0) continue;
    auto* key = static_cast<TCPrivateEVPKey*>(keys.remove(k));
    // The key takes the request context itself: it answers for the request.
    TCX509ObjBuffer* b = reqs->asObjBuffer(i);
    if (b != nullptr && b->asReqCtx() != nullptr) key->attach(b->object());
    // The key leaves one list before it enters the other, so it has one owner at a time. Being
    // gone from keys, it cannot be matched again by a certificate below.
    ctx_NewKeysList()->insert(key);
  }
  if (keys.count() == 0) return;
  TCSBaseKeysList* certs = ctx_CertificatesList();
  for (int i = 0; i < certs->count() && keys.count() > 0; ++i) {
    TZeX509* cert = certs->asX509(i);
    if (cert == nullptr) continue;
    int k = keys.indexById(idOf(certs->at(i)));
    if (k < 0) {
      const unsigned char* h = cert->sha1_hesh();
      // A SHA-1 hash is 20 bytes long. This lookup runs only when the key identifier found
      // nothing.
      if (h != nullptr) k = keys.indexById(TCIdentifier(h, 20));
      if (k < 0) continue;
      // Found by the certificate's hash (as other software names keys): from
      // now on the key goes by the certificate's key identifier.
      const ASN1_STRING* ski = cert->getKeyID().get(false);
      if (ski != nullptr && ASN1_STRING_length(ski) > 0) keys.asPrivateKey(k)->setKeyID(TCIdentifier(ski));
    }
    // The first certificate that matches takes the key out, so a later certificate with the same
    // identifier finds none and does not change where the key went.
    auto* key = static_cast<TCPrivateEVPKey*>(keys.remove(k));
    key->attach(cert);
    const int when = cert->checkDate();
    // A positive result files the key as new, a negative one as previous and zero as actual.
    if (when > 0) ctx_NewKeysList()->insert(key);
    else if (when < 0) ctx_PrevEncodeKeysList()->insert(key);
    else ctx_ActKeysList()->insert(key);
  }
  while (keys.count() > 0) ctx_PrevEncodeKeysList()->insert(keys.remove(0));
}

void TCBaseUserKeysContext::findSignEncodeKeys(TCPrivateEVPKey** sign, TCPrivateEVPKey** agree,
                                               TCSBaseKeysList* list) {
  *sign = nullptr;
  *agree = nullptr;
  // One pass picks the signing and the agreement key with the latest activation date. On a tie the
  // earlier entry stays, because the comparison is strict: with dates 10, 20, 20 the second key
  // wins.
  for (int i = 0; i < list->count(); ++i) {
    TCPrivateEVPKey* key = list->asPrivateKey(i);
    if (key == nullptr) continue;
    // Signing is tested first, so a key with both flags competes only for the signing slot and
    // leaves the agreement slot to others.
    TCPrivateEVPKey** slot = key->checkFlags(ZEX_KF_SIGN) ? sign
                             : key->checkFlags(ZEX_KF_KEY_AGREEMENT) ? agree
                                                                     : nullptr;
    if (slot == nullptr) continue;
    if (*slot == nullptr || key->getActDate() > (*slot)->getActDate()) *slot = key;
  }
}

// ---- saving ---------------------------------------------------------------------------

ZEXSTATUS TCBaseUserKeysContext::saveToStream(TCMemoryIOStream& stream, const char* password) {
  // Null and empty passwords mean the same: an image written with flags 0. With a password the two
  // lowest bits are set and bits 0xC are taken from flags_; flags_ of 0x6 gives 3 | 4 = 7.
  const bool withPassword = password != nullptr && *password != 0;
  const uint32_t flags = withPassword ? (3u | (flags_ & 0xCu)) : 0u;
  ze::Pkcs12Ptr p12(zexP12Write(*this, password, flags));
  if (!p12) {
    ERR_clear_error();
    return ZEX_E_OPERATION;
  }
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12.get(), &der);
  // i2d_PKCS12 allocates the buffer, and the deleter needs its length to wipe it before freeing.
  // On an error n is not positive, so the length passed is 0.
  ze::OsslClearBytesPtr image(der, ze::OsslClearFree{n > 0 ? static_cast<size_t>(n) : 0});
  p12.reset();
  if (n <= 0) {
    ERR_clear_error();
    return ZEX_E_ASN1_ENCODE;
  }
  stream.write(image.get(), static_cast<size_t>(n));
  return ZEX_OK;
}

ZEXSTATUS TCBaseUserKeysContext::fileSave(const char* name, const char* password) {
  if (!zexIsFileContainerName(name)) return ZEX_E_NOT_SUPPORTED;
  TCMemoryIOStream stream;
  ZEXSTATUS st = saveToStream(stream, password);
  // The file is the owner's only; a failed save leaves the old file whole. Saved over the file
  // it came from, the container must still be what is on disk: two programs that loaded it
  // would otherwise both be told their change is saved while the last one alone stays.
  if (st == ZEX_OK) {
    // The check for outside changes applies only to the file this container was last read from or
    // written to. Under another name there is no version to compare with, so null is passed.
    const bool sameFile = !stampName_.empty() && stampName_ == name;
    TFileStamp written;
    const int e = writeBuffIfUnchanged(name, stream.data(), stream.size(), 0600, sameFile ? &fileStamp_ : nullptr,
                                       &written);
    st = e == -ESTALE ? ZEX_E_CONTAINER_CHANGED : zOsStatus(e);
    if (st == ZEX_OK) {
      // The stamp moves on to the version just written; otherwise the next save would take our own
      // write for another program's.
      fileStamp_ = written;
      stampName_ = name;
    }
  }
  // An image saved without a password holds the keys in the open, so the buffer is wiped on
  // failure as well.
  if (stream.size() > 0) OPENSSL_cleanse(stream.data(), stream.size());
  return st;
}

ZEXSTATUS TCBaseUserKeysContext::doSave(const char* password, const char* name) {
  if (name == nullptr || *name == 0) return ZEX_E_MISSING_PARAM;
  return zexIsFileContainerName(name) ? fileSave(name, password) : devSave(name, password);
}

ZEXSTATUS TCBaseUserKeysContext::save(const char* name, const char* password) {
  if (!passwordFits(password)) return ZEX_E_MISSING_PARAM;
  const ZEXSTATUS st = doSave(password, name);
  // This compares addresses, not text: when the caller passed name_ itself, copying the buffer
  // onto itself is avoided.
  if (st == ZEX_OK && name != name_) setFileName(name);
  return st;
}

ZEXSTATUS TCBaseUserKeysContext::saveAs(const char* name, bool deleteOld) {
  if (name == nullptr || *name == 0) return ZEX_E_MISSING_PARAM;
  // Copies are needed because a successful save() overwrites name_, and the old name is wanted
  // afterwards for deletion.
  const std::string previous = name_;
  const std::string password = password_;
  const ZEXSTATUS st = save(name, password.c_str());
  // The old file goes only after the new one is saved. Case is ignored so that "A.pfx" and
  // "a.pfx", which may be one file, do not lead to deleting what was just written. Objects on a
  // device are left in place.
  if (st == ZEX_OK && deleteOld && !previous.empty() && strcasecmp(previous.c_str(), name) != 0 &&
      zexIsFileContainerName(previous.c_str()))
    deleteFile(previous.c_str());
  return st;
}

ZEXSTATUS TCBaseUserKeysContext::update() {
  // Answers ZEX_OK without writing when there is no name, nothing has changed or an outer update
  // is still open, so ZEX_OK does not prove that the medium is up to date.
  if (name_[0] == 0 || !modified_ || updateCounter_ > 0) return ZEX_OK;
  const ZEXSTATUS st = doSave(password_, name_);
  // The mark stays while the changes are not on disk.
  if (st == ZEX_OK) setModified(false);
  return st;
}

// Closes one level of nested updates, and only the outermost one writes: with the counter at 2 the
// first call returns at once and the second saves. With force, all levels are closed and written
// now.
ZEXSTATUS TCBaseUserKeysContext::endUpdate(bool force) {
  --updateCounter_;
  if (updateCounter_ > 0 && !force) return ZEX_OK;
  updateCounter_ = 0;
  return update();
}

// Drops the pending save, not the changes: the lists keep what was altered, but update() no longer
// sees a reason to write it.
void TCBaseUserKeysContext::cancelUpdate() {
  modified_ = false;
  updateCounter_ = 0;
}

namespace {

// Devices come from the services' createDevice(), so they go back through destroyDevice() and not
// through delete.
struct DeviceDel {
  void operator()(TZeXBaseDevStorage* d) const { zexDeviceServices().destroyDevice(d); }
};
using DevicePtr = std::unique_ptr<TZeXBaseDevStorage, DeviceDel>;

// A PIN of at most 64 characters; a longer one is refused rather than cut.
bool pinFits(const char* pin) { return TCBaseUserKeysContext::passwordFits(pin); }

}  // namespace

// Opens the device with the PIN, reads the stored object whole and parses it as an image without a
// password. The device is destroyed before the progress text is hidden, being declared after it.
ZEXSTATUS TCBaseUserKeysContext::devLoad(const char* name, const char* password) {
  cpy_dp("");
  if (zexIsFileContainerName(name)) return ZEX_E_NOT_SUPPORTED;
  if (!pinFits(password)) return ZEX_E_MISSING_PARAM;
  DevProgress progress("Чтение данных из устройства \"%s\"", name);
  DevicePtr dev(zexDeviceServices().createDevice(name));
  if (!dev) return ZEX_E_DEVICE_UNSUPPORTED;
  ZEXSTATUS st = dev->open(password != nullptr ? password : "");
  if (st == ZEX_OK) {
    // Only a PIN the medium took is kept.
    cpy_dp(password);
    // The wide size call is used because getObjectSize() cannot report more than 65535 bytes.
    uint32_t size = 0;
    st = dev->getObjectSizeEx(size);
    if (st == ZEX_OK) {
      std::vector<uint8_t> data(size);
      st = dev->readObject(data.data(), size);
      if (st == ZEX_OK) {
        TCMemoryIOStream stream;
        stream.write(data.data(), data.size());
        stream.seek(0);
        // The medium's PIN guards the image; the image itself has no password.
        st = loadFromStream(stream, "");
        // loadFromStream() has just stored the image's empty password, so the PIN has to be put
        // back for later saves to open the device.
        cpy_dp(password);
        if (stream.size() > 0) OPENSSL_cleanse(stream.data(), stream.size());
      }
      // The raw object holds the private keys without a password; it is wiped even after a failed
      // read, which may have filled part of it.
      if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
    }
  }
  modified_ = false;
  return st;
}

ZEXSTATUS TCBaseUserKeysContext::devSave(const char* name, const char* password) {
  if (zexIsFileContainerName(name)) return ZEX_E_NOT_SUPPORTED;
  if (!pinFits(password)) return ZEX_E_MISSING_PARAM;
  DevProgress progress("Запись данных в устройство \"%s\"", name);
  DevicePtr dev(zexDeviceServices().createDevice(name));
  if (!dev) return ZEX_E_DEVICE_UNSUPPORTED;
  TCMemoryIOStream stream;
  // The image is built before the device is opened, so a failure to encode never touches the
  // medium. The PIN is its only guard, hence the empty password.
  ZEXSTATUS st = saveToStream(stream, "");
  // A copy, because update() passes password_ itself here and cpy_dp() below would otherwise copy
  // that buffer onto itself.
  const std::string pin = password != nullptr ? password : "";
  if (st == ZEX_OK) st = dev->open(pin.c_str());
  // The new object replaces the old one only once it is written whole.
  if (st == ZEX_OK) st = dev->writeObject(stream.data(), static_cast<uint32_t>(stream.size()));
  if (stream.size() > 0) OPENSSL_cleanse(stream.data(), stream.size());
  // After a failed write the name, the PIN and modified_ stay as they were, so update() can try
  // again.
  if (st != ZEX_OK) return st;
  if (name != name_) setFileName(name);
  cpy_dp(pin.c_str());
  modified_ = false;
  return ZEX_OK;
}

ZEXSTATUS TCBaseUserKeysContext::devChangePin(const char* oldPassword, const char* newPassword,
                                              const char* deviceName, bool checkDefault) {
  const char* target = newPassword != nullptr ? newPassword : "";
  // The wanted PIN is already the stored one, so the device is not opened at all.
  if (std::strcmp(password_, target) == 0) return ZEX_OK;
  if (!pinFits(target) || !pinFits(oldPassword)) return ZEX_E_MISSING_PARAM;
  DevProgress progress("Смена пароля доступа к устройству \"%s\"", name_);
  // Without a device name the container's own name is used.
  DevicePtr dev(zexDeviceServices().createDevice(deviceName != nullptr && *deviceName ? deviceName : name_));
  if (!dev) return ZEX_E_DEVICE_UNSUPPORTED;
  const char* old = oldPassword != nullptr ? oldPassword : "";
  // With checkDefault, a PIN is changed on the device only if the old one is the default.
  // Otherwise the target is just remembered as the PIN to open the device with, and the device
  // itself is not asked whether it is right.
  if (checkDefault && !dev->isDefPass(old)) {
    cpy_dp(target);
    return ZEX_OK;
  }
  ZEXSTATUS st = dev->open(old);
  if (st == ZEX_OK) st = dev->changePin(target);
  // The stored PIN changes only after the device has accepted the new one, so the two stay in step
  // after a failure.
  if (st == ZEX_OK) cpy_dp(target);
  return st;
}

ZEXSTATUS TCBaseUserKeysContext::changePassword(const char* oldPassword, const char* newPassword,
                                                bool checkDefault) {
  // A container without a name has no device to ask, so it is treated like a file: the password is
  // simply stored here. Only a device name leads to a PIN change.
  if (isFile() || name_[0] == 0) {
    if (!passwordFits(newPassword)) return ZEX_E_MISSING_PARAM;
    cpy_dp(newPassword);
    return update();
  }
  return devChangePin(oldPassword, newPassword, nullptr, checkDefault);
}

ZEXSTATUS TCBaseUserKeysContext::checkChangeDevPassword(const char* name, const char* newPassword) {
  if (zexIsFileContainerName(name)) return ZEX_OK;
  // The stored PIN serves as the old one. It may be passed directly, because devChangePin()
  // overwrites the buffer only after its last use of the old PIN.
  return devChangePin(password_, newPassword, name, false);
}

ZEXSTATUS TCBaseUserKeysContext::initializeNewCtx(const char* password, bool checkDefault) {
  // A container that already has a device name keeps its PIN. Only unnamed and file containers get
  // the password set here.
  if (!isFile() && name_[0] != 0) return ZEX_OK;
  return changePassword("", password, checkDefault);
}

// ---- keys -------------------------------------------------------------------------------

ZEXSTATUS TCBaseUserKeysContext::genNewKeys(const TZeX509GenParams* params, TCPrivateEVPKey* key, uint32_t flags) {
  // Fills a key the caller owns. On failure the OpenSSL error queue is emptied, so that stale
  // entries do not show up in a later, unrelated check.
  if (params == nullptr || key == nullptr || !key->generate(*params)) {
    ERR_clear_error();
    return ZEX_E_KEY_GENERATION;
  }
  key->setFlags(flags);
  return ZEX_OK;
}

ZEXSTATUS TCBaseUserKeysContext::generateNewKeys(const TZeX509GenParams* params, TCPrivateEVPKey** key,
                                                 uint32_t flags) {
  if (params == nullptr) return ZEX_E_MISSING_PARAM;
  // The key stays owned here until it has been generated and given its identifier, so a failure
  // frees it and the list never holds a half-made key.
  auto made = std::make_unique<TCPrivateEVPKey>();
  const ZEXSTATUS st = genNewKeys(params, made.get(), flags);
  if (st != ZEX_OK) return st;
  // The identifier must be there before the insertion, because later lookups for requests and
  // certificates go by it.
  made->initID();
  TCPrivateEVPKey* k = made.release();
  ctx_NewKeysList()->insert(k);  // the list owns the key; the caller gets a view
  if (key != nullptr) *key = k;
  // This marks the change only; writing it is left to a later update() or save().
  setModified(true);
  return ZEX_OK;
}

ZEXSTATUS TCBaseUserKeysContext::generateNewSignKeys(const TZeX509GenParams* params, TCPrivateEVPKey* pattern) {
  // One next key at a time: the waiting one has to be put into service or deleted first. Explicit
  // parameters win over the pattern, and newSignView_ is written only when generation succeeds.
  if (newSignView_ != nullptr) return ZEX_E_NEXT_KEY_EXISTS;
  return params != nullptr ? generateNewKeys(params, &newSignView_, ZEX_KF_SIGN)
                           : generateNewKeysFromPattern(pattern, &newSignView_);
}

ZEXSTATUS TCBaseUserKeysContext::generateNewEncodeKeys(const TZeX509GenParams* params, TCPrivateEVPKey* pattern) {
  // The same rule as for signing keys, kept separately, so a waiting signing key does not block a
  // new agreement key.
  if (newAgreeView_ != nullptr) return ZEX_E_NEXT_KEY_EXISTS;
  return params != nullptr ? generateNewKeys(params, &newAgreeView_, ZEX_KF_KEY_AGREEMENT)
                           : generateNewKeysFromPattern(pattern, &newAgreeView_);
}

// Makes a key with the parameters of an existing one. Of the pattern's flags only signing and
// agreement are carried over, so its other properties do not pass to the new key.
ZEXSTATUS TCBaseUserKeysContext::generateNewKeysFromPattern(TCPrivateEVPKey* pattern, TCPrivateEVPKey** key) {
  if (pattern == nullptr) return ZEX_E_MISSING_PARAM;
  TZeX509GenParams params;
  if (!params.fromPattern(*pattern)) {
    ERR_clear_error();
    return ZEX_E_BAD_TEMPLATE;
  }
  return generateNewKeys(&params, key, pattern->getFlags() & (ZEX_KF_SIGN | ZEX_KF_KEY_AGREEMENT));
}

bool TCBaseUserKeysContext::alreadyGenerated(uint32_t kinds, bool newOnly) const {
  // A hit for either requested kind is enough. With newOnly the keys in service do not count, only
  // those waiting for activation.
  if ((kinds & ZEX_KK_SIGN) && (newSignView_ != nullptr || (!newOnly && actSignView_ != nullptr))) return true;
  if ((kinds & ZEX_KK_KEY_AGREEMENT) && (newAgreeView_ != nullptr || (!newOnly && actAgreeView_ != nullptr))) return true;
  return false;
}

EVP_PKEY* TCBaseUserKeysContext::zelmarGetEVP_Key(TCPrivateEVPKey* key) {
  return key != nullptr ? key->get(false) : nullptr;
}

EVP_PKEY* TCBaseUserKeysContext::zelmarGetEVP_SignKey(bool newKey) {
  return zelmarGetEVP_Key(newKey ? newSignView_ : actSignView_);
}

EVP_PKEY* TCBaseUserKeysContext::zelmarGetEVP_EncodeKey(bool newKey) {
  return zelmarGetEVP_Key(newKey ? newAgreeView_ : actAgreeView_);
}

TCPrivateEVPKey* TCBaseUserKeysContext::findPrivateKey(const TCIdentifier* keyID) {
  // No identifier means "the current signing key". That key is also tried before the lists, then
  // actual, new and previous keys are searched, so the first match in this order wins when an
  // identifier occurs twice.
  if (keyID == nullptr || keyID->empty() || sameId(actSignView_, *keyID)) return actSignView_;
  for (TCSBaseKeysList* l : {ctx_ActKeysList(), ctx_NewKeysList(), ctx_PrevEncodeKeysList()})
    if (auto* k = dynamic_cast<TCPrivateEVPKey*>(l->findById(*keyID))) return k;
  return nullptr;
}

EVP_PKEY* TCBaseUserKeysContext::selectPrivateKey(const TCIdentifier* keyID) {
  return zelmarGetEVP_Key(findPrivateKey(keyID));
}

TCPrivateEVPKey* TCBaseUserKeysContext::findPrivateEncodeKey(const TCIdentifier* id) {
  // No identifier means the current agreement key.
  if (id == nullptr || id->empty() || sameId(actAgreeView_, *id)) return actAgreeView_;
  // The signing key is accepted too, for data addressed to it. Then the previous keys come first
  // in the search, unlike in findPrivateKey().
  if (sameId(actSignView_, *id)) return actSignView_;
  for (TCSBaseKeysList* l : {ctx_PrevEncodeKeysList(), ctx_ActKeysList(), ctx_NewKeysList()})
    if (auto* k = dynamic_cast<TCPrivateEVPKey*>(l->findById(*id))) return k;
  return nullptr;
}

// Retires an agreement key to the front of the previous list, which keeps at most two keys, newest
// first. With A, B there, pushing C gives C, A, and B is deleted.
void TCBaseUserKeysContext::pushPrevEncodeKey(TCPrivateEVPKey* key) {
  if (key == nullptr) return;
  TCSBaseKeysList* prev = ctx_PrevEncodeKeysList();
  // A key with this identifier is already kept; nothing moves, and the current view stays as it
  // is.
  if (prev->indexById(key->keyID()) >= 0) return;
  if (key == actAgreeView_) actAgreeView_ = nullptr;
  // The key is taken out of the actual list without being freed and then handed to the previous
  // list, so it never has two owners.
  detach(ctx_ActKeysList(), key);
  prev->atInsert(0, key);
  while (prev->count() > 2) {
    auto* last = static_cast<TCPrivateEVPKey*>(prev->at(prev->count() - 1));
    // Views of the dropped key are cleared before it is freed.
    resetKeyPointers(last);
    prev->deleteBuff(last);
  }
  setModified(true);
}

void TCBaseUserKeysContext::resetKeyPointers(const TCPrivateEVPKey* key) {
  if (key == nullptr) return;
  for (TCPrivateEVPKey** p : {&actSignView_, &actAgreeView_, &newSignView_, &newAgreeView_})
    if (*p == key) *p = nullptr;
}

// The cached user number is dropped as well, because it may have been read from the object
// attached to this key; getUID() finds it again when asked.
void TCBaseUserKeysContext::checkPKeyDeletion(const TCPrivateEVPKey* key) {
  resetKeyPointers(key);
  userID_ = 0;
}

void TCBaseUserKeysContext::resetSelfBuffer(const TCX509ObjBuffer* buffer) {
  if (buffer == nullptr) return;
  for (TCX509ObjBuffer** p : {&rootCrtView_, &actCrtView_, &newCrtView_, &ownReqView_})
    if (*p == buffer) *p = nullptr;
}

// Moves the new keys of the given kinds into service. For each kind the old key is dealt with
// first, then the new one changes lists and the views follow. No new key at all is an error,
// whereas a kind that was asked for but has no new key is skipped. Nothing is saved here.
ZEXSTATUS TCBaseUserKeysContext::actualizeDefNewKeys(uint32_t kinds) {
  if (newSignView_ == nullptr && newAgreeView_ == nullptr) return ZEX_E_NO_KEY;
  // Zero means both kinds, without replacing certificates.
  if (kinds == 0) kinds = ZEX_KK_SIGN | ZEX_KK_KEY_AGREEMENT;
  const bool replace = (kinds & ZEX_KK_REPLACE_CERTS) != 0;
  if (newSignView_ != nullptr && (kinds & ZEX_KK_SIGN)) {
    if (actSignView_ != nullptr) {
      TCPrivateEVPKey* old = actSignView_;
      // The view is cleared before the deletion, and the agreement view too if one key served
      // both.
      actSignView_ = nullptr;
      if (old == actAgreeView_) actAgreeView_ = nullptr;
      ctx_ActKeysList()->deleteBuff(old);
    }
    TCX509ObjBuffer* own = getSelfActCrtBuff();
    TZeX509* ownCert = own != nullptr ? own->asX509() : nullptr;
    // The old own certificate goes only if it is a starting one or replacement was asked for;
    // otherwise it stays in the list and only the view moves on.
    if (ownCert != nullptr && (ownCert->isStart() || replace)) {
      // The issuer must be looked up while the own certificate still exists. It goes too unless it
      // is a CA certificate or the own certificate itself.
      TCX509ObjBuffer* issuer = findIssuer(ownCert);
      if (issuer != nullptr && issuer != own && issuer->asX509() != nullptr && !issuer->asX509()->isCA())
        deleteCertificate(idOf(issuer));
      deleteCertificate(idOf(own));
    }
    actCrtView_ = newCrtView_;
    newCrtView_ = nullptr;
    TCPrivateEVPKey* key = newSignView_;
    // Detached first, because the new list must not free the key and the actual list is about to
    // own it.
    detach(ctx_NewKeysList(), key);
    ctx_ActKeysList()->insert(key);
    actSignView_ = key;
    newSignView_ = nullptr;
    setModified(true);
  }
  if (newAgreeView_ != nullptr && (kinds & ZEX_KK_KEY_AGREEMENT)) {
    if (actAgreeView_ != nullptr) {
      TCPrivateEVPKey* old = actAgreeView_;
      TCX509ObjBuffer* cert = findCert(old);
      TZeX509* c = cert != nullptr ? cert->asX509() : nullptr;
      // The old agreement key has three ways out. With a certificate that is a starting one or is
      // being replaced, both are deleted. Otherwise the key is kept among the previous ones,
      // unless it is volatile and replacement was asked for, when it is deleted.
      if (c != nullptr && (c->isStart() || replace)) {
        deleteCertificate(idOf(cert));
        actAgreeView_ = nullptr;
        if (old == actSignView_) actSignView_ = nullptr;
        ctx_ActKeysList()->deleteBuff(old);
      } else if (!(old->isVolatile() && replace)) {
        pushPrevEncodeKey(old);
      } else {
        actAgreeView_ = nullptr;
        if (old == actSignView_) actSignView_ = nullptr;
        ctx_ActKeysList()->deleteBuff(old);
      }
    }
    TCPrivateEVPKey* key = newAgreeView_;
    // The next-certificate view can hold the agreement key's certificate when there was none for
    // signing. It is cleared so that it does not name a certificate already in service.
    if (newCrtView_ != nullptr && sameId(key, idOf(newCrtView_))) newCrtView_ = nullptr;
    detach(ctx_NewKeysList(), key);
    ctx_ActKeysList()->insert(key);
    actAgreeView_ = key;
    newAgreeView_ = nullptr;
    setModified(true);
  }
  return ZEX_OK;
}

ZEXSTATUS TCBaseUserKeysContext::activateDueNewKeys(bool replace) {
  if (empty()) return ZEX_E_NO_DATA;
  // A key is due once the container holds its certificate and the start of validity has come. A
  // key that still has only a request is not due.
  auto due = [this](TCPrivateEVPKey* key) {
    if (key == nullptr) return false;
    TCX509ObjBuffer* b = findCert(key);
    TZeX509* c = b != nullptr ? b->asX509() : nullptr;
    return c != nullptr && c->getNotBefore_time() <= std::time(nullptr);
  };
  uint32_t kinds = 0;
  if (due(newSignView_)) kinds |= ZEX_KK_SIGN;
  if (due(newAgreeView_)) kinds |= ZEX_KK_KEY_AGREEMENT;
  // Nothing due is a normal outcome, so the caller gets ZEX_OK and the container is not marked as
  // changed.
  if (kinds == 0) return ZEX_OK;
  if (replace) kinds |= ZEX_KK_REPLACE_CERTS;
  const ZEXSTATUS st = actualizeDefNewKeys(kinds);
  if (st != ZEX_OK) return st;
  const char* what = (kinds & ZEX_KK_SIGN) && (kinds & ZEX_KK_KEY_AGREEMENT) ? "ЭП и связи"
                     : (kinds & ZEX_KK_SIGN)                                 ? "ЭП"
                                                                             : "связи";
  // The owner's name for the log comes from the signing key's object, else from the agreement
  // key's; without either it is left blank.
  TZeX509Base* obj = actSignView_ != nullptr && actSignView_->attached() ? actSignView_->attached()
                     : actAgreeView_ != nullptr                      ? actAgreeView_->attached()
                                                                 : nullptr;
  zexLog(ZEX_I_NEW_KEYS_ACTIVATED, "Введены в действие очередные ключи %s владельца \"%s\"", zexTrFmt(what),
         obj != nullptr ? obj->commonName().c_str() : "");
  setModified(true);
  const ZEXSTATUS saved = update();
  // Success has its own status, ZEX_I_NEW_KEYS_ACTIVATED, which also travels out through
  // checkSelfCertificateRegistered(). Callers that compare with ZEX_OK alone would take an
  // activation for a failure.
  return saved == ZEX_OK ? ZEX_I_NEW_KEYS_ACTIVATED : saved;
}

uint64_t TCBaseUserKeysContext::getUID() {
  if (userID_ != 0) return userID_;
  // The first key that has an attached object decides, even if that object has no user number;
  // later keys are then not asked.
  for (TCPrivateEVPKey* k : {actSignView_, newSignView_, actAgreeView_, newAgreeView_}) {
    if (k == nullptr || k->attached() == nullptr) continue;
    TCASN1OctetString& uid = k->attached()->getUserID();
    const unsigned char* d = uid.getData();
    const int n = uid.empty() ? 0 : ASN1_STRING_length(uid.get(false));
    uint64_t v = 0;
    // The bytes are read lowest first and at most eight are used: 01 02 gives 0x0201, that is 513.
    // A result of 0 does not count as cached and is worked out again on the next call.
    for (int i = 0; d != nullptr && i < n && i < 8; ++i) v |= static_cast<uint64_t>(d[i]) << (8 * i);
    userID_ = v;
    break;
  }
  return userID_;
}

// The bits of set choose the lists: 1 new, 2 actual, 4 previous, so 5 gives new and previous keys.
// The identifiers are added to what the list already holds, and the count returned includes those
// entries.
int TCBaseUserKeysContext::getPrivatesKeysIDList(TCStringList& list, unsigned set) {
  const std::pair<unsigned, TCSBaseKeysList*> lists[] = {
      {1, ctx_NewKeysList()}, {2, ctx_ActKeysList()}, {4, ctx_PrevEncodeKeysList()}};
  for (const auto& [bit, l] : lists) {
    if (!(set & bit)) continue;
    for (int i = 0; i < l->count(); ++i) {
      const TCIdentifier* id = l->at(i)->getID();
      if (id != nullptr) list.add(new TCString(id->asHex()));
    }
  }
  return list.count();
}

ZEXSTATUS TCBaseUserKeysContext::deleteAllKeyData(const TCIdentifier& id) {
  bool found = false;
  for (TCSBaseKeysList* l : {ctx_NewKeysList(), ctx_ActKeysList(), ctx_PrevEncodeKeysList()}) {
    // A second key with the same identifier goes with the first.
    for (int pass = 0; pass < 2; ++pass) {
      // The id is used again after the key is freed, here and for the request and certificate
      // below, so it must not be a reference into the key.
      TCSBaseBuff* k = l->findById(id);
      if (k == nullptr) break;
      TCPrivateEVPKey** slots[4] = {&actSignView_, &actAgreeView_, &newSignView_, &newAgreeView_};
      bool held[4];
      // The views are compared while the key still exists, but cleared only once it is really
      // gone.
      for (int i = 0; i < 4; ++i) held[i] = *slots[i] == k;
      l->deleteBuff(k);
      // A key the medium would not give up stays, and so does everything of it.
      if (l->indexOf(k) >= 0) return l->lastStatus() != ZEX_OK ? l->lastStatus() : ZEX_E_OPERATION;
      for (int i = 0; i < 4; ++i)
        if (held[i]) *slots[i] = nullptr;
      found = true;
    }
    // The search ends with the first list that had the key, so the later lists are not touched.
    if (found) break;
  }
  if (!found) return ZEX_E_NO_KEY;
  setModified(true);
  if (deleteRequest(id, false) == ZEX_OK) return ZEX_OK;
  return deleteCertificate(id);
}

// ---- certificates and requests ------------------------------------------------------

ZEXSTATUS TCBaseUserKeysContext::addCertificate(TZeX509* certificate, bool replace) {
  if (certificate == nullptr) return ZEX_E_MISSING_PARAM;
  // Certificates are looked up by key identifier, so replacing means replacing the one for the
  // same key, whatever its serial number.
  const TCIdentifier id(certificate->getKeyID().get(false));
  if (replace && findCert(id) != nullptr) {
    // The old buffer goes away: nothing may point at it afterwards.
    TCX509ObjBuffer* old = findCert(id);
    resetSelfBuffer(old);
    for (TCPrivateEVPKey* k : {actSignView_, actAgreeView_, newSignView_, newAgreeView_})
      if (k != nullptr && k->attached() == old->object()) k->attach(nullptr);
  }
  return certificateAdded(ctx_CertificatesList()->addCertificate(certificate, replace), ZEX_E_ASN1_ENCODE);
}

ZEXSTATUS TCBaseUserKeysContext::addDERCertificate(const void* data, uint32_t length) {
  return certificateAdded(ctx_CertificatesList()->addDERCertificate(data, length), ZEX_E_ASN1_DECODE);
}

// After a certificate went into the list at index (negative: it did not, and the list's own
// status, else `failure`, is the answer): the first root becomes the container's root, and a
// certificate of one of our keys may put that key into service.
ZEXSTATUS TCBaseUserKeysContext::certificateAdded(int index, ZEXSTATUS failure) {
  // With a negative index nothing was added, so the container is not marked as changed.
  if (index < 0) return ctx_CertificatesList()->lastStatus() != ZEX_OK ? ctx_CertificatesList()->lastStatus() : failure;
  auto* b = ctx_CertificatesList()->asObjBuffer(index);
  if (b != nullptr && b->asX509() != nullptr && b->asX509()->isRootCA() && rootCrtView_ == nullptr) {
    rootCrtView_ = b;
    b->object()->setCSP(cspView_);
  }
  setModified(true);
  return checkSelfCertificateRegistered(idOf(b));
}

ZEXSTATUS TCBaseUserKeysContext::checkSelfCertificateRegistered(const TCIdentifier& id) {
  TCX509ObjBuffer* b = findCert(id);
  if (b == nullptr) return ZEX_OK;
  // Gives the certificate the current provider and makes the key answer for it instead of for its
  // request.
  auto bind = [&](TCPrivateEVPKey* key) {
    b->object()->setCSP(cspView_);
    key->attach(b->object());
  };
  if (sameId(actSignView_, id)) {
    actCrtView_ = b;
    bind(actSignView_);
  } else if (sameId(newSignView_, id)) {
    newCrtView_ = b;
    bind(newSignView_);
  } else if (sameId(actAgreeView_, id)) {
    // The certificate views belong to the signing key first. An agreement key's certificate fills
    // one only when it is empty, whereas a signing certificate above replaces what is there.
    if (actCrtView_ == nullptr) actCrtView_ = b;
    bind(actAgreeView_);
  } else if (sameId(newAgreeView_, id)) {
    if (newCrtView_ == nullptr) newCrtView_ = b;
    bind(newAgreeView_);
  }
  if (ownReqView_ != nullptr && idOf(ownReqView_).compare(id) == 0) ownReqView_ = nullptr;
  // The certificate has arrived, so its request is no longer needed. The key is already bound to
  // the certificate by now, so detaching the request's holders leaves that binding alone.
  if (ctx_RequestsList()->findById(id) != nullptr) deleteRequest(id, false);
  const ZEXSTATUS st = activateDueNewKeys(true);
  // A container without private keys may still collect certificates, so ZEX_E_NO_DATA is not an
  // error here.
  return st == ZEX_E_NO_DATA ? ZEX_OK : st;
}

ZEXSTATUS TCBaseUserKeysContext::deleteCertificate(const TCIdentifier& id) {
  TCX509ObjBuffer* b = findCert(id);
  if (b == nullptr) return ZEX_E_NO_KEY;
  // The holders are remembered because the deletion may fail, and then each of them has to get the
  // certificate back.
  std::vector<TCPrivateEVPKey*> holders;
  for (TCSBaseKeysList* l : {ctx_NewKeysList(), ctx_ActKeysList(), ctx_PrevEncodeKeysList()})
    for (int i = 0; i < l->count(); ++i) {
      TCPrivateEVPKey* k = l->asPrivateKey(i);
      if (k != nullptr && k->attached() != nullptr && k->attached() == b->object()) holders.push_back(k);
    }
  TCX509ObjBuffer** selfs[4] = {&rootCrtView_, &actCrtView_, &newCrtView_, &ownReqView_};
  bool held[4];
  // Recorded now and cleared only after the deletion has succeeded, so a certificate that stays
  // keeps its views.
  for (int i = 0; i < 4; ++i) held[i] = *selfs[i] == b;
  // Read before the deletion, since the log line is written when the object no longer exists.
  const TCString caption = b->object() != nullptr ? b->object()->getKindDescirption() : TCString();
  // The keys let go of the certificate before it is freed.
  for (TCPrivateEVPKey* k : holders) k->attach(nullptr);
  TCSBaseKeysList* certs = ctx_CertificatesList();
  certs->deleteBuff(b);
  if (certs->indexOf(b) >= 0) {
    // The medium kept its copy: the certificate stays here too, as it was.
    for (TCPrivateEVPKey* k : holders) k->attach(b->object());
    return certs->lastStatus() != ZEX_OK ? certs->lastStatus() : ZEX_E_OPERATION;
  }
  for (int i = 0; i < 4; ++i)
    if (held[i]) *selfs[i] = nullptr;
  zexLog(ZEX_I_CERT_REMOVED, "Сертификат ключей %s, id=%llX успешно удален из контейнера", caption.c_str(),
         static_cast<unsigned long long>(id.getIn64()));
  setModified(true);
  return ZEX_OK;
}

void TCBaseUserKeysContext::detachFrom(const TZeX509Base* object) {
  if (object == nullptr) return;
  for (TCSBaseKeysList* l : {ctx_NewKeysList(), ctx_ActKeysList(), ctx_PrevEncodeKeysList()})
    for (int i = 0; i < l->count(); ++i) {
      // Keys in all three lists are checked, not just the four marked ones, because any of them
      // may hold the object.
      TCPrivateEVPKey* k = l->asPrivateKey(i);
      if (k != nullptr && k->attached() == object) k->attach(nullptr);
    }
}

ZEXSTATUS TCBaseUserKeysContext::addRequest(TZeX509Base* request, bool replace) {
  if (request == nullptr) return ZEX_E_MISSING_PARAM;
  const int kind = request->getClass();
  // Only plain and signed requests are accepted; the kind is checked before anything is wrapped or
  // stored.
  if (kind != ZEX_KIND_REQ && kind != ZEX_KIND_SIGN_REQ) return ZEX_E_BAD_OBJECT_TYPE;
  if (request->empty()) return ZEX_E_MISSING_PARAM;
  TZeX509ReqCtx ctx;
  ctx.assignReq(request);
  if (ctx.empty()) return ZEX_E_ASN1_ENCODE;
  return storeRequest(ctx, replace);
}

ZEXSTATUS TCBaseUserKeysContext::addRequest(const void* data, uint32_t length, int type, bool replace) {
  if (data == nullptr || length == 0) return ZEX_E_MISSING_PARAM;
  std::unique_ptr<TZeX509Base> request;
  if (type == ZEX_KIND_REQ)
    request = std::make_unique<TZeX509Req>();
  else if (type == ZEX_KIND_SIGN_REQ)
    request = std::make_unique<TZeXSignedReq>();
  else
    return ZEX_E_BAD_OBJECT_TYPE;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The decoder returns the position after the request, so the length kept below is end - bytes:
  // if 300 bytes are given and the request ends after 280, then 280 are stored.
  const unsigned char* end = request->d2i(bytes, static_cast<long>(length));
  ERR_clear_error();
  if (end == nullptr || request->empty()) return ZEX_E_ASN1_DECODE;
  // The request's own bytes as given, without anything that follows them.
  TZeX509ReqCtx ctx;
  ctx.assignReq(bytes, static_cast<int>(end - bytes), type);
  if (ctx.empty()) return ZEX_E_ASN1_ENCODE;
  return storeRequest(ctx, replace);
}

ZEXSTATUS TCBaseUserKeysContext::storeRequest(TZeX509ReqCtx& request, bool replace) {
  int n = 0;
  // Both forms of addRequest() end here with one wrapped context, which is encoded again as DER
  // because the list takes bytes.
  ze::OsslBytesPtr der(request.i2d(&n));
  if (!der || n <= 0) return ZEX_E_ASN1_ENCODE;
  TCSBaseKeysList* reqs = ctx_RequestsList();
  const int existing = reqs->indexById(TCIdentifier(request.getKeyID().get(false)));
  if (replace && existing >= 0) {
    // The old buffer goes away: nothing may point at it afterwards.
    TCX509ObjBuffer* old = reqs->asObjBuffer(existing);
    resetSelfBuffer(old);
    // Keys outside the four views may hold the old request too, so all the key lists are searched.
    if (old != nullptr) detachFrom(old->object());
  }
  const int index = reqs->addRequest(der.get(), static_cast<uint32_t>(n), replace);
  der.reset();
  if (index < 0) return ZEX_E_ASN1_DECODE;
  setModified(true);
  // Binding to the key comes before update(), which may write the container at once.
  checkRequestIsSelf(index);
  return update();
}

// Binds a stored request to the new key it was made for. Keys in service are not considered, and
// ownReqView_ follows the signing key's request only.
void TCBaseUserKeysContext::checkRequestIsSelf(int requestIndex) {
  TCX509ObjBuffer* b = ctx_RequestsList()->asObjBuffer(requestIndex);
  if (b == nullptr || b->asReqCtx() == nullptr) return;
  const TCIdentifier id = idOf(b);
  bool changed = false;
  if (sameId(newSignView_, id)) {
    ownReqView_ = b;
    // Compared before attaching, so that storing the same object again does not produce a second
    // log line.
    changed = newSignView_->attached() != b->object();
    newSignView_->attach(b->object());
  } else if (sameId(newAgreeView_, id)) {
    changed = newAgreeView_->attached() != b->object();
    newAgreeView_->attach(b->object());
  }
  if (changed) {
    TZeX509Req* req = b->asReq();
    const TCString cn = req != nullptr ? req->commonName() : TCString();
    zexLog(ZEX_I_REQUEST_STORED, "Запрос на сертификат ключей %s владельца \"%s\" успешно сохранен в контейнере",
           zexTrFmt(sameId(newSignView_, id) ? "ЭП" : "связи"), cn.c_str());
  }
}

ZEXSTATUS TCBaseUserKeysContext::deleteRequest(const TCIdentifier& id, bool quiet) {
  TCSBaseKeysList* reqs = ctx_RequestsList();
  auto* b = dynamic_cast<TCX509ObjBuffer*>(reqs->findById(id));
  if (b == nullptr) return ZEX_E_NO_KEY;
  resetSelfBuffer(b);
  // The log line names the request's kind: from its key usage, else from the key it belongs to.
  TCString caption = b->object() != nullptr ? b->object()->getKindDescirption() : TCString();
  // The fallback below compares attached objects, so it has to run before detachFrom() breaks
  // those links.
  caption.trim();
  for (const auto& [key, word] : {std::pair{newSignView_, "ЭП"}, std::pair{actSignView_, "ЭП"},
                                  std::pair{newAgreeView_, "связи"}, std::pair{actAgreeView_, "связи"}})
    if (caption.isEmpty() && key != nullptr && key->attached() == b->object()) caption = zexTrFmt(word);
  // A key put into service before its certificate came may still hold the request.
  detachFrom(b->object());
  reqs->deleteBuff(b);
  setModified(true);
  if (!quiet)
    zexLog(ZEX_I_REQUEST_REMOVED, "Запрос на сертификат ключей %s, id=%llX, успешно удален из контейнера",
           caption.c_str(), static_cast<unsigned long long>(id.getIn64()));
  return update();
}

// Returns -1 for a malformed or unknown identifier and for an empty request, so the result must be
// tested before it is used as a kind.
int TCBaseUserKeysContext::getRequestClass(const char* idHex) const {
  TCX509ObjBuffer* b = getReq(idHex);
  TZeX509ReqCtx* ctx = b != nullptr ? b->asReqCtx() : nullptr;
  if (ctx == nullptr || ctx->empty()) return -1;
  return ctx->getType() == 1 ? ZEX_KIND_SIGN_REQ : ZEX_KIND_REQ;
}

TCX509ObjBuffer* TCBaseUserKeysContext::findCert(const TCIdentifier& id) const {
  return dynamic_cast<TCX509ObjBuffer*>(ctx_CertificatesList()->findById(id));
}

TCX509ObjBuffer* TCBaseUserKeysContext::findCert(const TCPrivateEVPKey* key) const {
  return key != nullptr ? findCert(key->keyID()) : nullptr;
}

TCX509ObjBuffer* TCBaseUserKeysContext::findCertReq(const TCIdentifier& id, bool request) const {
  return dynamic_cast<TCX509ObjBuffer*>((request ? ctx_RequestsList() : ctx_CertificatesList())->findById(id));
}

TCX509ObjBuffer* TCBaseUserKeysContext::findIssuer(TZeX509Base* object) const {
  if (object == nullptr) return nullptr;
  TCASN1OctetString issuer = object->getIssuerKeyID();
  // Only this container's certificates are searched; null means the issuer is not among them.
  return dynamic_cast<TCX509ObjBuffer*>(ctx_CertificatesList()->byKeyID(issuer.get(false)));
}

TCX509ObjBuffer* TCBaseUserKeysContext::getReq(const char* idHex) const {
  if (idHex == nullptr) return nullptr;
  TCIdentifier id;
  // Text that is not valid hex is treated like an unknown request, not reported as an error.
  if (id.fromHex(idHex) != ZEX_OK) return nullptr;
  return findCertReq(id, true);
}

TCX509ObjBuffer* TCBaseUserKeysContext::findRelatedPKIObject(const TCPrivateEVPKey* key) const {
  if (key == nullptr) return nullptr;
  TCX509ObjBuffer* c = findCert(key);
  // The certificate wins over the request, so the request is returned only while no certificate
  // has come.
  return c != nullptr ? c : findCertReq(key->keyID(), true);
}

TCX509ObjBuffer* TCBaseUserKeysContext::findEncodeReqBuff() const {
  return newAgreeView_ != nullptr ? findCertReq(newAgreeView_->keyID(), true) : nullptr;
}

TCX509ObjBuffer* TCBaseUserKeysContext::findEncodeCertBuff(bool newKey) const {
  return findCert(newKey ? newAgreeView_ : actAgreeView_);
}

TZeX509Base* TCBaseUserKeysContext::findEncodeKeyX509Object(bool newKey) const {
  // For a new key the order is the reverse of findRelatedPKIObject(): its request comes first,
  // then its certificate. If there is no new key, the result is null.
  if (newKey && newAgreeView_ != nullptr) {
    TCX509ObjBuffer* r = findEncodeReqBuff();
    if (r != nullptr && r->asReq() != nullptr) return r->asReq();
  }
  TCX509ObjBuffer* c = findEncodeCertBuff(newKey);
  return c != nullptr ? c->object() : nullptr;
}

// Fills only the views that are empty and never replaces one already set. The getters below call
// it on demand, so a view that finds nothing is searched for again at each call.
void TCBaseUserKeysContext::setupSelfBuffs() {
  if (actCrtView_ == nullptr && actSignView_ != nullptr) actCrtView_ = findCert(actSignView_);
  if (newCrtView_ == nullptr && newSignView_ != nullptr) {
    newCrtView_ = findCert(newSignView_);
    if (ownReqView_ == nullptr) ownReqView_ = findCertReq(newSignView_->keyID(), true);
  }
  if (rootCrtView_ == nullptr) {
    TCSBaseKeysList* certs = ctx_CertificatesList();
    for (int i = 0; i < certs->count(); ++i) {
      TZeX509* c = certs->asX509(i);
      // Starting certificates are passed over when the root is searched for, and the first
      // remaining root in list order is taken.
      if (c != nullptr && c->isRootCA() && !c->isStart()) {
        rootCrtView_ = certs->asObjBuffer(i);
        break;
      }
    }
  }
}

TCX509ObjBuffer* TCBaseUserKeysContext::getRootCrtBuff() {
  if (rootCrtView_ == nullptr) setupSelfBuffs();
  return rootCrtView_;
}

TCX509ObjBuffer* TCBaseUserKeysContext::getSelfActCrtBuff() {
  if (actCrtView_ == nullptr) setupSelfBuffs();
  return actCrtView_;
}

TCX509ObjBuffer* TCBaseUserKeysContext::getSelfNewCrtBuff() {
  if (newCrtView_ == nullptr) setupSelfBuffs();
  return newCrtView_;
}

TCX509ObjBuffer* TCBaseUserKeysContext::getSelfReqBuff() {
  if (ownReqView_ == nullptr) setupSelfBuffs();
  return ownReqView_;
}

// ---- protection info page -------------------------------------------------------------

namespace {

void labelRow(TCString& out, const char* label, const char* value) {
  // The value is escaped because it may contain characters such as '<' from a file name. The label
  // goes in as markup, so it must be a fixed text.
  out.cat_printf("<tr><td class=\"col-par\"><b>%s</b></td><td class=\"col-val\">%s</td></tr>",
                 zexTrFmt(label), htmlEscaped(value).c_str());
}

void numberRow(TCString& out, const char* label, int value) {
  out.cat_printf("<tr><td class=\"col-par\"><b>%s</b></td><td class=\"col-val\">%d</td></tr>", zexTrFmt(label),
                 value);
}

// Number 0 stands for "not known" and gives an empty string, as does a number OpenSSL has no name
// for.
const char* longName(int nid) {
  const char* ln = nid != 0 ? OBJ_nid2ln(nid) : nullptr;
  return ln != nullptr ? ln : "";
}

void pbeRows(TCString& out, const TZeXPbeInfo& pbe) {
  labelRow(out, "Схема PBE:", longName(pbe.scheme));
  if (pbe.scheme == NID_pbes2) {
    if (pbe.cipher != 0) labelRow(out, "Алгоритм шифрования:", longName(pbe.cipher));
    // In PBES2 the cipher and the hash function are separate parameters, so they get their own
    // rows; older schemes name both in one identifier. HMAC-SHA1 is the standard's default when
    // none is written.
    labelRow(out, "Функция деривации (PRF/Digest):", pbe.prf != 0 ? longName(pbe.prf) : "HMAC-SHA1");
  }
  if (pbe.iterations != 0) numberRow(out, "Число итераций:", pbe.iterations);
}

}  // namespace

// Builds the page from pfxInfo_ and the name alone, without opening the file again.
void TCBaseUserKeysContext::get_pfx_info(TCString& html) {
  init_std_html_header(html, zexTrFmt("Информация о PKCS#12 контейнере"));
  html += "<table width=95%>";
  labelRow(html, "Имя файла:", name_);
  // When neither a MAC digest nor an encryption scheme is known, one row says so, and the table is
  // closed here because the normal ending is skipped.
  if (pfxInfo_.macDigest == 0 && pfxInfo_.keys.scheme == 0 && pfxInfo_.certificates.scheme == 0) {
    html.cat_printf("<tr><td color=\"maroon\">%s</td></tr></table>",
                    zexTrFmt("Информация о параметрах шифрования отсутствует"));
    return;
  }
  if (pfxInfo_.macDigest != 0) {
    labelRow(html, "Алгоритм MAC:", longName(pfxInfo_.macDigest));
    if (pfxInfo_.macIterations != 0) numberRow(html, "Число итераций:", pfxInfo_.macIterations);
  }
  html.cat_printf("<tr><td> </td></tr><tr><td class=\"col-val\">%s</td></tr>",
                  zexTrFmt("<b>ПАРАМЕТРЫ ШИРОВАНИЯ ЛИЧНЫХ КЛЮЧЕЙ</b>"));
  // Keys and certificates are reported separately because a PKCS#12 file may protect them with
  // different schemes.
  pbeRows(html, pfxInfo_.keys);
  html.cat_printf("<tr><td> </td></tr><tr><td class=\"col-val\">%s</td></tr>",
                  zexTrFmt("<b>ПАРАМЕТРЫ ШИРОВАНИЯ СЕРТИФИКАТОВ</b>"));
  pbeRows(html, pfxInfo_.certificates);
  html += "</table>";
}
