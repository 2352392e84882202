// The base behaviour of a medium's storage object (what a device does not
// override) and of the medium's descriptor. What it needs of the device layer
// above (the PIN asked again, the default password, the media prefix) comes
// through the device and media services.
#include "zex/ZeXDevStorage.h"

#include <cctype>
#include <cstring>

#include <openssl/crypto.h>

#include "zelrtl2/textcopy.h"
#include "zex/ZeXDeviceServices.h"
#include "zex/ZeXMediaServices.h"

namespace {

// A PIN buffer that is wiped when it goes.
struct PinBuffer {
  char text[ZEX_PIN_BUFFER_SIZE] = {};
  ~PinBuffer() { OPENSSL_cleanse(text, sizeof text); }
};

}  // namespace

// ---- TZeXDeviceDescriptor ------------------------------------------------------------

TZeXDeviceDescriptor::~TZeXDeviceDescriptor() { OPENSSL_cleanse(pin, sizeof pin); }

void TZeXDeviceDescriptor::clear() {
  TCString::clear();
  mediaType = 0;
  OPENSSL_cleanse(pin, sizeof pin);
  memset(mediaID, 0, sizeof mediaID);
  memset(descr, 0, sizeof descr);
  flags = 0;
}

// ---- TZeXBaseDevStorage ------------------------------------------------------------

TZeXBaseDevStorage::~TZeXBaseDevStorage() = default;

ZEXSTATUS TZeXBaseDevStorage::checkPinInt(const char*) { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TZeXBaseDevStorage::enumDevices(EnumFunc, void*, uint32_t) { return ZEX_E_NOT_SUPPORTED; }
int TZeXBaseDevStorage::getDevicesList(TCStringList&, uint32_t) { return 0; }
void TZeXBaseDevStorage::setName(const char* name) { static_cast<TCString&>(desc_) = name ? name : ""; }
ZEXSTATUS TZeXBaseDevStorage::open(const char*) { return ZEX_E_NOT_SUPPORTED; }
void TZeXBaseDevStorage::close() {}

ZEXSTATUS TZeXBaseDevStorage::checkPin(const char* pin) {
  ZEXSTATUS st = checkPinInt(pin);
  PinBuffer again;
  // A bounded number of asks: each wrong try counts against the token's own
  // retry counter, and the token's "locked" answer ends the loop at once.
  for (int i = 0; i < ZEX_PIN_RETRIES && st == ZEX_E_WRONG_PIN; ++i) {
    OPENSSL_cleanse(again.text, sizeof again.text);
    if (!zexDeviceServices().askPin(again.text)) break;
    st = checkPinInt(again.text);
  }
  return st;
}

ZEXSTATUS TZeXBaseDevStorage::getObjectSize(uint16_t& size) {
  uint32_t wide = 0;
  const ZEXSTATUS st = getObjectSizeEx(wide);
  if (zexFailed(st)) return st;
  if (wide > 0xFFFF) {
    size = 0xFFFF;
    return ZEX_E_BAD_SIZE;
  }
  size = static_cast<uint16_t>(wide);
  return st;
}

ZEXSTATUS TZeXBaseDevStorage::getObjectSizeEx(uint32_t&) { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TZeXBaseDevStorage::readObject(void*, uint32_t) { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TZeXBaseDevStorage::writeObject(const void*, uint32_t) { return ZEX_E_NOT_SUPPORTED; }
bool TZeXBaseDevStorage::existsObject() { return false; }
ZEXSTATUS TZeXBaseDevStorage::deleteObject() { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TZeXBaseDevStorage::cleanStorage() { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TZeXBaseDevStorage::changePin(const char*) { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TZeXBaseDevStorage::passChangedNotify(int, const char*, const char*) { return ZEX_OK; }

ZEXSTATUS TZeXBaseDevStorage::getInfo(TZeXCFSDevInfo& info) {
  ZEXSTATUS st = ZEX_OK;
  if (desc_.mediaID[0] == '\0') {
    st = open(nullptr);
    close();
    if (zexFailed(st)) return st;
  }
  memset(&info, 0, sizeof info);
  info.mediaType = desc_.mediaType;
  char id[sizeof info.mediaID];
  copyText(id, sizeof id, desc_.mediaID);
  for (char* p = id; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  memcpy(info.mediaID, id, sizeof id);
  copyText(info.descr, sizeof info.descr, desc_.descr);
  info.state = desc_.state;
  return st;
}

ZEXSTATUS TZeXBaseDevStorage::setMediaType(tagTZeXCFSMediatype type) {
  desc_.mediaType = type;
  return ZEX_OK;
}
uint32_t TZeXBaseDevStorage::getOptions() { return 0; }
tagTZeXCFSMediatype TZeXBaseDevStorage::getDeviceType(const char*) { return mediaType(); }

bool TZeXBaseDevStorage::isDefPass(const char* pin) {
  return zexDeviceServices().isDefaultPassword(pin);
}

TCString TZeXBaseDevStorage::getMediaIDStr() {
  for (char* p = desc_.mediaID; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return zexMediaServices().tokenPfx(static_cast<long>(desc_.mediaType), false) + desc_.mediaID;
}
