// Key media and devices: the storage object that device libraries implement, the
// registry of device kinds reached by device path ("@:label", "#:label",
// "$:label"; anything else is a file), media descriptors, and the PIN, password
// and progress callbacks.
//
// The callbacks, the kind list and the media registry are process-wide and set
// up while a program starts, from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/capi/ZeXApiPchk.h"
#include "zex/status.h"

using tagTZeXCFSMediatype = uint32_t;

// Media types the token library serves.
inline constexpr tagTZeXCFSMediatype ZEX_MEDIA_ACTIVE_TOKEN = 0;
inline constexpr tagTZeXCFSMediatype ZEX_MEDIA_PASSIVE_TOKEN = 1;
inline constexpr tagTZeXCFSMediatype ZEX_MEDIA_HSM_TOKEN = 18;

// Device characters of the kinds registered at start.
inline constexpr char ZEX_DEV_ACTIVE = '@';
inline constexpr char ZEX_DEV_PASSIVE = '#';
inline constexpr char ZEX_DEV_HSM = '$';

// Room of a PIN buffer handed to the PIN callback (terminating zero included).
inline constexpr size_t ZEX_PIN_BUFFER_SIZE = 64;
// Bit of the state flags: the medium holds a container data object.
inline constexpr uint32_t ZEX_DEVSTATE_HAS_OBJECT = 0x4;
// How many times a wrong PIN is asked again before the answer stands.
inline constexpr int ZEX_PIN_RETRIES = 3;

// Facility 0x0C statuses of the device and token layer.
inline constexpr ZEXSTATUS ZEX_E_P11_MODULE = 0xC0C00301;      // the PKCS#11 module is not loaded
inline constexpr ZEXSTATUS ZEX_E_P11_NO_MEDIUM = 0xC0C00302;   // no medium connected (or none of that name)
inline constexpr ZEXSTATUS ZEX_E_P11_NO_OBJECT = 0xC0C00303;   // the medium holds no container object
inline constexpr ZEXSTATUS ZEX_E_P11_PIN_LOCKED = 0xC0C00304;  // the token has locked its PIN
inline constexpr ZEXSTATUS ZEX_E_P11_MECHANISM = 0xC0C00305;   // the token lacks the mechanism of the key
inline constexpr ZEXSTATUS ZEX_E_P11_NO_KEY = 0xC0C00306;      // no key or certificate of that identifier
inline constexpr ZEXSTATUS ZEX_E_P11_NOT_OPEN = 0xC0C00307;    // the token is not open
inline constexpr ZEXSTATUS ZEX_E_P11_SEVERAL = 0xC0C00308;     // several media connected
inline constexpr ZEXSTATUS ZEX_E_P11_TOO_LARGE = 0xC0C00309;   // an object larger than the caller's room
// Any other PKCS#11 return value, carried in the low 16 bits.
constexpr ZEXSTATUS zexP11Status(unsigned long rv) { return 0xC0C40000u | static_cast<uint32_t>(rv & 0xFFFF); }

// A medium: its name (the text) and what is known of it. The PIN is wiped when
// the descriptor is cleared or destroyed.
class TZeXDeviceDescriptor : public TCString {
 public:
  static constexpr size_t kText = 33;

  TZeXDeviceDescriptor() = default;
  TZeXDeviceDescriptor(const TZeXDeviceDescriptor&) = delete;
  TZeXDeviceDescriptor& operator=(const TZeXDeviceDescriptor&) = delete;
  ~TZeXDeviceDescriptor() override;
  // Empties the name, media type, the three texts and the flags.
  virtual void clear();

  tagTZeXCFSMediatype mediaType = 0;
  char mediaID[kText] = {};
  char pin[kText] = {};
  uint32_t state = 0;
  char descr[kText] = {};
  uint32_t flags = 0;
};

#pragma pack(push, 1)
struct TZeXCFSDevInfo {
  uint32_t mediaType;
  char mediaID[17];
  char descr[35];
  uint32_t state;
};
#pragma pack(pop)
static_assert(sizeof(TZeXCFSDevInfo) == 60);

class TZeXTokenStorage;

// A medium reached through a device library. The base answers "not offered"
// (0xC080000F) for what a device does not do.
class TZeXBaseDevStorage {
 public:
  using EnumFunc = bool (*)(const char* name, void* user);

  explicit TZeXBaseDevStorage(char devChar = 0) : devChar_(devChar) {}
  TZeXBaseDevStorage(const TZeXBaseDevStorage&) = delete;
  TZeXBaseDevStorage& operator=(const TZeXBaseDevStorage&) = delete;

  virtual ZEXSTATUS checkPinInt(const char* pin);
  virtual ZEXSTATUS enumDevices(EnumFunc fn, void* user, uint32_t flags);
  // Appends the names of the connected media; the count appended.
  virtual int getDevicesList(TCStringList& list, uint32_t flags);
  virtual ~TZeXBaseDevStorage();
  virtual void setName(const char* name);
  virtual ZEXSTATUS open(const char* pin);
  virtual void close();
  // checkPinInt, asked again through the PIN callback while the PIN is wrong, at
  // most ZEX_PIN_RETRIES times, so the library never locks a token by itself.
  virtual ZEXSTATUS checkPin(const char* pin);
  // The 16-bit size of the container object; 0xC0800043 when it is larger
  // (getObjectSizeEx gives any size).
  virtual ZEXSTATUS getObjectSize(uint16_t& size);
  virtual ZEXSTATUS readObject(void* buffer, uint32_t size);
  // Replaces the container object.
  virtual ZEXSTATUS writeObject(const void* data, uint32_t size);
  virtual bool existsObject();
  virtual ZEXSTATUS deleteObject();
  virtual ZEXSTATUS cleanStorage();
  virtual ZEXSTATUS changePin(const char* newPin);
  virtual ZEXSTATUS passChangedNotify(int kind, const char* oldPass, const char* newPass);
  virtual ZEXSTATUS getInfo(TZeXCFSDevInfo& info);
  virtual ZEXSTATUS setMediaType(tagTZeXCFSMediatype type);
  virtual uint32_t getOptions();
  virtual tagTZeXCFSMediatype getDeviceType(const char* name);
  virtual bool isDefPass(const char* pin);
  // Prefix of the media type followed by the medium identifier in upper case.
  virtual TCString getMediaIDStr();
  // Size of the container object without the 16-bit limit.
  virtual ZEXSTATUS getObjectSizeEx(uint32_t& size);
  // The token operations of a device that keeps keys; null for other devices.
  virtual TZeXTokenStorage* asToken() { return nullptr; }

  char devChar() const { return devChar_; }
  const TCString& name() const { return desc_; }
  const char* pinBuff() const { return desc_.pin; }
  bool logined() const { return desc_.pin[0] != '\0'; }
  tagTZeXCFSMediatype mediaType() const { return desc_.mediaType; }
  TZeXDeviceDescriptor& descriptor() { return desc_; }

 protected:
  char devChar_;
  TZeXDeviceDescriptor desc_;
};

// One device kind: its character, caption, library and default password.
struct TZeXStorageDescriptor {
  char devChar = 0;
  TCString caption;
  TCString fileName;
  TCString defPassword;
  uint32_t options = 0;
  uint32_t reserved = 0;
};

// A media type: its identifier prefix and captions.
struct TCMediaDescriptor {
  tagTZeXCFSMediatype mediaType = 0;
  TCString prefix;
  TCString caption;
  TCString text;
  uint32_t options = 0;
};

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
