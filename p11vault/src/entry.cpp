// Entry points of the token storage library and the media types it serves.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "P11Module.h"
#include "P11Token.h"
#include "p11vault/p11vault.h"
#include "zex/ZeXDeviceServices.h"

namespace {

// Exposes the token storage as plain C functions: callers configure, load and unload one shared
// module object, walk its tokens, and create devices on it. A device character picks the media
// type, and any character besides the passive and HSM ones counts as an active token. Loading,
// slot enumeration and device creation each register the media types before anything else. A
// device from _createDevice goes back through _destroyDevice, which deletes it.
tagTZeXCFSMediatype mediaTypeOf(char devChar) {
  switch (devChar) {
    case ZEX_DEV_PASSIVE:
      return ZEX_MEDIA_PASSIVE_TOKEN;
    case ZEX_DEV_HSM:
      return ZEX_MEDIA_HSM_TOKEN;
    default:
      return ZEX_MEDIA_ACTIVE_TOKEN;
  }
}

// Added through the device services each time the device layer comes in: a
// type known already stays, and one asked before the API library's start-up
// is not lost for good.
void registerMedia() {
  const ZeXDeviceServices& devices = zexDeviceServices();
  devices.registerMedia({ZEX_MEDIA_ACTIVE_TOKEN, "P11", "Активный PKCS#11-токен", "", 0});
  devices.registerMedia({ZEX_MEDIA_PASSIVE_TOKEN, "P1P", "Пассивный PKCS#11-токен", "", 1});
  devices.registerMedia({ZEX_MEDIA_HSM_TOKEN, "HSM", "НSM-токен", "", 18});
}

}  // namespace

extern "C" {

ZEXSTATUS P11InitializeByDefList() {
  registerMedia();
  return p11::Module::instance().load();
}

void P11Deinitialize() { p11::Module::instance().unload(); }

void P11SetModulePath(const char* path) { p11::Module::instance().setPath(path); }

void P11SetDstuMechanisms(unsigned long keyType, unsigned long keyPairGen, unsigned long sign) {
  p11::DstuMechanisms m;
  m.keyType = keyType;
  m.keyPairGen = keyPairGen;
  m.sign = sign;
  p11::Module::instance().setDstuMechanisms(m);
}

const char* P11GetModulePath() {
  // The returned pointer aims into this thread's own string, so it holds until the same thread
  // asks again; a caller needing it longer must copy it.
  static thread_local std::string text;
  text = p11::Module::instance().path();
  return text.c_str();
}

ZEXSTATUS P11EnumSlots(char devChar, P11SlotFunc fn, void* user) {
  registerMedia();
  std::vector<p11::TokenEntry> all;
  const ZEXSTATUS st = p11::Module::instance().tokens(all);
  if (zexFailed(st)) return st;
  for (const auto& e : all) {
    // Zeroed first: strncpy stops one byte short of each field, so a text too long for it is cut
    // and still ends in a zero.
    P11SlotInfo info{};
    info.slotID = e.slot;
    strncpy(info.label, e.label().c_str(), sizeof info.label - 1);
    strncpy(info.serial, e.serial().c_str(), sizeof info.serial - 1);
    strncpy(info.model, e.model().c_str(), sizeof info.model - 1);
    info.mediaType = mediaTypeOf(devChar);
    // A false answer ends the walk early, yet the result is still ZEX_OK.
    if (fn != nullptr && !fn(&info, user)) break;
  }
  return ZEX_OK;
}

TZeXBaseDevStorage* _createDevice(const char* name, char devChar) {
  registerMedia();
  auto* dev = new (std::nothrow) TCP11ActiveToken(mediaTypeOf(devChar), devChar);
  if (dev) dev->setName(name);
  return dev;
}

void _destroyDevice(TZeXBaseDevStorage* device) { delete device; }

uint32_t _getOptions(char devChar) { return devChar == ZEX_DEV_PASSIVE ? 0 : P11_OPT_KEYS_ON_DEVICE; }
}
