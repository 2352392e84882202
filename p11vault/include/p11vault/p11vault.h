// The token storage library over PKCS#11: module configuration and the device
// entry points the device layer looks up by name.
#pragma once

#include <cstdint>

#include "zex/ZeXDevStorage.h"
#include "zex/status.h"

extern "C" {
// Loads the configured PKCS#11 module and initialises it; repeated calls are harmless.
ZEXSTATUS P11InitializeByDefList();
// Finalises and unloads the module (devices made before must be gone).
void P11Deinitialize();
// The module file (an absolute path); null or "" returns to the default:
// ZEX_PKCS11_MODULE from the environment, else SoftHSM2 where Debian installs it.
// Takes effect at the next load.
void P11SetModulePath(const char* path);
// The module file that the next load uses (a static text until the next change).
const char* P11GetModulePath();
// The module's national (DSTU 4145) key type, key-pair generation and signing
// mechanism: vendor numbers. All zero returns to the default:
// ZEX_PKCS11_DSTU_MECHANISMS from the environment ("type,generation,signing"),
// else none. Where the token's slot offers both mechanisms, DSTU 4145 keys are
// made and sign on the token; elsewhere they are kept there as private data
// objects and sign in this process after the login.
void P11SetDstuMechanisms(unsigned long keyType, unsigned long keyPairGen, unsigned long sign);

// One connected token as its slot reports it: texts without their blank padding.
// Known elsewhere as TCP11Slot.
struct P11SlotInfo {
  unsigned long slotID;
  char label[33];
  char serial[17];
  char model[17];
  uint32_t mediaType;  // the media type of the device kind asked for
};
using P11SlotFunc = bool (*)(const P11SlotInfo* info, void* user);
// Calls fn with each connected (initialised) token until it answers false; the media type
// is that of the device kind devChar. 0, or the status of loading the module.
ZEXSTATUS P11EnumSlots(char devChar, P11SlotFunc fn, void* user);

TZeXBaseDevStorage* _createDevice(const char* name, char devChar);
void _destroyDevice(TZeXBaseDevStorage* device);
uint32_t _getOptions(char devChar);
}

// Option bits of a device kind.
inline constexpr uint32_t P11_OPT_KEYS_ON_DEVICE = 0x1;  // keys are generated and used on the medium
