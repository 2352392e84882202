// Key media and devices: the registry of device kinds reached by device path
// ("@:label", "#:label", "$:label"; anything else is a file), media
// descriptors, and the PIN, password and progress callbacks. The storage object
// that device libraries implement is declared below the API library
// (zex/ZeXDevStorage.h), where the key containers see it.
//
// The callbacks, the kind list and the media registry are process-wide and set
// up while a program starts, from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/capi/ZeXApiPchk.h"
#include "zex/ZeXDevStorage.h"
#include "zex/ZeXDeviceServices.h"
#include "zex/status.h"

// One device kind: its character, caption, library and default password.
struct TZeXStorageDescriptor {
  char devChar = 0;
  TCString caption;
  TCString fileName;
  TCString defPassword;
  uint32_t options = 0;
  uint32_t reserved = 0;
};

// TCMediaDescriptor, a media type, is declared with the device services
// (zex/ZeXDeviceServices.h), through which device libraries add theirs.

// Entry points a device library exports.
extern "C" {
using ZeXCreateDeviceFunc = TZeXBaseDevStorage* (*)(const char* name, char devChar);
using ZeXDestroyDeviceFunc = void (*)(TZeXBaseDevStorage* device);
using ZeXGetOptionsFunc = uint32_t (*)(char devChar);
}

// ---- Device kinds and objects ---------------------------------------------------
// The exported device, token and password-prompt functions (C linkage) are
// declared in zex/capi/ZeXApiPchk.h; the class forms stay here.
// Registers the '$' kind alone.
bool addHSMDevicesSupport();
// Registers one kind served by the library file (absolute, else beside the API
// library, else beside the program): 0, 0xC0800044 when the library does not
// load, 0xC0800045 when it lacks "_createDevice", 0xC080004C when the character
// is registered already (the kind is then left as it was).
ZEXSTATUS ZeX_RegisterDeviceKind(char devChar, const char* caption, const char* fileName);
// The token library's start: "P11InitializeByDefList" of the library serving
// the active media; 0xC0800041 without that kind, 0xC0800045 without the call.
ZEXSTATUS ZeX_P11Initialize();
// Its close: "P11Deinitialize" of the same library; the same statuses.
ZEXSTATUS ZeX_P11Deinitialize();
// Unregisters every kind and unloads their libraries.
void ZeX_FreeSupportedDevices();

TZeXBaseDevStorage* ZeX_CreateDevice(const char* path);
void ZeX_DestroyDevice(TZeXBaseDevStorage* device);
int ZeX_GetSupportedDevices(TCStringList& list, bool addFile);
int ZeX_GetDevicesList(const char* path, TCStringList& list, uint32_t flags);
ZEXSTATUS ZeX_FileExistsEx(const char* path, const char* pin, TCString* idOut);
ZEXSTATUS ZeX_GetDeviceInfo(const char* path, TCString& text);
ZEXSTATUS ZeX_GetDeviceInfo(const char* path, TZeXDeviceDescriptor& descriptor);
TCString ZeX_CheckDefPassword(const char* path, const char* password);
bool ZeX_DevInitialized();
void ZeX_SetDevInitialized(bool on);
// The default password of device kinds (a setting, empty unless set).
void ZeX_SetDefDevPassword(const char* password);
TCString ZeX_GetDefDevPassword();
// Whether the PIN is that password (never when none is set); nothing is copied.
bool ZeX_IsDefDevPassword(const char* pin);

// ---- Media types -----------------------------------------------------------------
void registerMediaDescriptor(const TCMediaDescriptor& descriptor);
const TCMediaDescriptor* ZeX_GetTMediaDescriptor(uint32_t value, bool byOptions);
const TCMediaDescriptor* ZeX_GetTMediaDescriptor(const char* name);
TCString ZeX_GetTokenPfx(uint32_t value, bool byOptions);
TCString ZeX_GetTMediaCaption(tagTZeXCFSMediatype mediaType);
const char* ZeX_GetAPIVersionStr();

// ---- Callbacks ---------------------------------------------------------------------
using ZeXPasswordFunc = bool (*)(void* user, char* buffer, unsigned size);

void st_ShowDevProgress(const char* text);
void st_HideDevProgress();
void registerPCBK(ZeXPasswordFunc getFn, void* getUser, ZeXPasswordFunc makeFn, void* makeUser);
void registerGPCBK(ZeXPasswordFunc getFn, void* user);
// The get-password callback in place and its user value (null when none).
ZeXPasswordFunc getGPCBK(void** user);
void registerMPCBK(ZeXPasswordFunc makeFn, void* user);
// Whether a new container password meets the process's quality rule (the
// runtime's testPassword at its minimum length), wherever it comes from: the
// make-password callback, the new-password dialog or the caller.
bool zexNewPasswordPasses(const char* password);
