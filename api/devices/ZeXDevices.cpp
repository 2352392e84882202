// Device layer of the API library: the storage object's base behaviour, the
// registry of device kinds with their libraries, media descriptors and callbacks.
#include "zex/ZeXDevices.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>

#include "ZeXPassPrompt.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zelrtl2/password.h"
#include "zelrtl2/textcopy.h"

namespace {

// A PIN buffer that is wiped when it goes.
struct PinBuffer {
  char text[ZEX_PIN_BUFFER_SIZE] = {};
  ~PinBuffer() { OPENSSL_cleanse(text, sizeof text); }
};

// One registered kind with its loaded library.
struct TZeXStorageDescriptorDLL : TZeXStorageDescriptor {
  // Each descriptor owns one reference to its module and gives it back in the destructor; a copy
  // would give it back twice, hence the deleted copy constructor. The two function pointers below
  // lead into the module and end with it.
  void* module = nullptr;
  ZeXCreateDeviceFunc create = nullptr;
  ZeXDestroyDeviceFunc destroy = nullptr;
  TZeXStorageDescriptorDLL() = default;
  TZeXStorageDescriptorDLL(const TZeXStorageDescriptorDLL&) = delete;
  ~TZeXStorageDescriptorDLL() { freeLibrary(module); }
};

// Held by pointer, so a descriptor keeps its address when the list grows. Removing an entry
// unloads its library reference.
std::vector<std::unique_ptr<TZeXStorageDescriptorDLL>>& kinds() {
  static std::vector<std::unique_ptr<TZeXStorageDescriptorDLL>> list;
  return list;
}

std::vector<TCMediaDescriptor>& mediaList() {
  static std::vector<TCMediaDescriptor> list;
  return list;
}

// Each function is stored with the user pointer it gets back on every call. A null function has
// its own meaning per kind: progress is dropped, a PIN request is refused, and the two password
// requests go to the built-in prompt.
struct Callbacks {
  ZeXShowProgressFunc show = nullptr;
  ZeXHideProgressFunc hide = nullptr;
  void* progressUser = nullptr;
  ZeXGetDevPinFunc pin = nullptr;
  void* pinUser = nullptr;
  ZeXPasswordFunc getPass = nullptr;
  void* getPassUser = nullptr;
  ZeXPasswordFunc makePass = nullptr;
  void* makePassUser = nullptr;
  bool devInitialized = false;
};
Callbacks& cb() {
  static Callbacks c;
  return c;
}

// The default for all kinds. Registration also puts its current value into the new kind, so a
// later change here does not alter a kind that already took a non-empty one.
TCString& defDevPassword() {
  static TCString p;
  return p;
}

TZeXStorageDescriptorDLL* kindOf(char devChar) {
  for (auto& k : kinds())
    if (k->devChar == devChar) return k.get();
  return nullptr;
}

// Only the first character decides; a null or empty path and an unregistered character give null,
// which callers read as "no device, a file".
TZeXStorageDescriptorDLL* kindOfPath(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  return kindOf(path[0]);
}

void* loadDeviceLibrary(const char* file) {
  // An absolute path that fails to load is not the end: the search below still runs.
  if (file[0] == '/') {
    void* m = loadLibraryEx(nullptr, file);
    if (m) return m;
  }
  // The API library's own folder first, then the program's.
  if (void* m = loadLibraryBeside(reinterpret_cast<const void*>(&ZeX_CreateDevice), file)) return m;
  return loadLibraryEx(nullptr, file);
}

// Owns a device for the length of one call.
struct DeviceGuard {
  // May be null when the path names no registered kind, so users check it first; the destructor
  // passes null on without harm, as ZeX_DestroyDevice ignores it.
  TZeXBaseDevStorage* dev;
  explicit DeviceGuard(const char* path) : dev(ZeX_CreateDevice(path)) {}
  ~DeviceGuard() { ZeX_DestroyDevice(dev); }
};

}  // namespace

// ---- Device kinds --------------------------------------------------------------------

ZEXSTATUS ZeX_RegisterDeviceKind(char devChar, const char* caption, const char* fileName) {
  if (devChar == '\0' || fileName == nullptr || fileName[0] == '\0') return ZEX_E_MISSING_PARAM;
  // The first registration of a character wins. Checked before loading, so a duplicate costs no
  // library reference.
  if (kindOf(devChar)) return ZEX_E_OBJECT_EXISTS;
  // One module may serve several kinds: each kind holds a reference of its own.
  void* module = loadDeviceLibrary(fileName);
  if (module == nullptr)
    return QV_HLogFmtText(ZEX_E_MODULE_LOAD, "Ошибка загрузки библиотеки устройств '%s': %s", fileName,
                          lastLibraryError().c_str());
  auto kind = std::make_unique<TZeXStorageDescriptorDLL>();
  // From here the descriptor owns the module, and any early return below unloads it.
  kind->module = module;
  kind->devChar = devChar;
  kind->caption = caption ? caption : "";
  kind->fileName = fileName;
  kind->defPassword = defDevPassword();
  kind->create = reinterpret_cast<ZeXCreateDeviceFunc>(getProcAddress(module, "_createDevice"));
  kind->destroy = reinterpret_cast<ZeXDestroyDeviceFunc>(getProcAddress(module, "_destroyDevice"));
  // Without "_createDevice" the module is unloaded with the descriptor.
  if (kind->create == nullptr)
    return QV_HLogFmtText(ZEX_E_MODULE_ENTRY, "Библиотека устройств '%s' не содержит функции '%s'", fileName,
                          "_createDevice");
  // An optional entry: without it the options keep the descriptor's initial value. It receives the
  // character because one library may answer differently for each kind it serves.
  if (auto opts = reinterpret_cast<ZeXGetOptionsFunc>(getProcAddress(module, "_getOptions")))
    kind->options = opts(devChar);
  kinds().push_back(std::move(kind));
  return ZEX_OK;
}

namespace {
// Set once the token library has started its PKCS#11 module. Closing a
// library that never started does nothing: at process exit that call would
// make the library set up state only to have it unmapped under its own
// exit handlers.
std::atomic<bool> p11Started{false};
}  // namespace

// Finds the library through the active-token kind, so that kind must be registered first. An entry
// point missing from the library is reported as ZEX_E_MODULE_ENTRY and leaves the start flag
// alone.
ZEXSTATUS ZeX_P11Initialize() {
  const TZeXStorageDescriptorDLL* kind = kindOf(ZEX_DEV_ACTIVE);
  if (kind == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  using InitFunc = ZEXSTATUS (*)();
  auto init = reinterpret_cast<InitFunc>(getProcAddress(kind->module, "P11InitializeByDefList"));
  if (init == nullptr) return ZEX_E_MODULE_ENTRY;
  // Raised before the call and whatever its result, so a start that fails is still followed by the
  // closing call.
  p11Started = true;
  return init();
}

ZEXSTATUS ZeX_P11Deinitialize() {
  const TZeXStorageDescriptorDLL* kind = kindOf(ZEX_DEV_ACTIVE);
  if (kind == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  using DoneFunc = void (*)();
  auto done = reinterpret_cast<DoneFunc>(getProcAddress(kind->module, "P11Deinitialize"));
  if (done == nullptr) return ZEX_E_MODULE_ENTRY;
  // Reads and lowers the flag in one step, so of several closing calls only one reaches the
  // library. The others, and a call with no start before it, still return ZEX_OK.
  if (p11Started.exchange(false)) done();
  return ZEX_OK;
}

namespace {
constexpr const char* kTokenLibrary = "libp11vault.so";
}

// Acts only on an empty registry: a kind registered earlier, by addHSMDevicesSupport for instance,
// keeps these three from being added. Results of the single registrations are not passed on; a
// library that did not load shows as a kind that is absent afterwards.
bool ZeX_InitSupportedDevices() {
  if (kinds().empty()) {
    ZeX_RegisterDeviceKind(ZEX_DEV_ACTIVE, "Активные PKCS#11-носители", kTokenLibrary);
    ZeX_RegisterDeviceKind(ZEX_DEV_PASSIVE, "Пассивные PKCS#11-носители", kTokenLibrary);
    ZeX_RegisterDeviceKind(ZEX_DEV_HSM, "НSM-токены", kTokenLibrary);
  }
  return true;
}

// False also when the kind is already there, because registering it again answers
// ZEX_E_OBJECT_EXISTS.
bool addHSMDevicesSupport() { return ZeX_RegisterDeviceKind(ZEX_DEV_HSM, "НSM-токены", kTokenLibrary) == ZEX_OK; }

// Unloads the device libraries, so devices must be destroyed before this: their code lives in
// those libraries, and ZeX_DestroyDevice looks the kind up here.
void ZeX_FreeSupportedDevices() { kinds().clear(); }

TZeXBaseDevStorage* ZeX_CreateDevice(const char* path) {
  TZeXStorageDescriptorDLL* kind = kindOfPath(path);
  if (kind == nullptr || kind->create == nullptr) return nullptr;
  // Skips the device character and the separator after it: "X:abc" gives "abc", while "X" and "X:"
  // both give an empty name. The length test keeps the pointer from passing the end of a
  // one-character path.
  const char* name = strlen(path) < 2 ? "" : path + 2;
  return kind->create(name, kind->devChar);
}

// Closes first, while the device is still whole, then hands it back to the library that created
// it, found again by the device's own character.
void ZeX_DestroyDevice(TZeXBaseDevStorage* device) {
  if (device == nullptr) return;
  device->close();
  TZeXStorageDescriptorDLL* kind = kindOf(device->devChar());
  if (kind && kind->destroy) kind->destroy(device);
}

bool ZeX_IsFileContainer(const char* name) { return kindOfPath(name) == nullptr; }

int ZeX_GetContainerType(const char* name) {
  // Through unsigned char, so that a character above 127 does not turn negative. 0 stands for a
  // file.
  return kindOfPath(name) ? static_cast<unsigned char>(name[0]) : 0;
}

uint32_t ZeX_GetStorageOptions(const char* name) {
  const TZeXStorageDescriptorDLL* kind = kindOfPath(name);
  return kind ? kind->options : 0;
}

int ZeX_GetSupportedDevices(TCStringList& list, bool addFile) {
  int n = 0;
  for (auto& k : kinds()) {
    // The tag carries the device character, from which a caller can build a path. The list is
    // added to, not emptied, and the result counts only the entries added here.
    list.addTag(k->caption.c_str(), static_cast<unsigned char>(k->devChar));
    ++n;
  }
  if (addFile) {
    list.add("Файл на диске");
    ++n;
  }
  return n;
}

// The list is emptied even when the path names no device, so the result is then 0 and no old
// entries remain.
int ZeX_GetDevicesList(const char* path, TCStringList& list, uint32_t flags) {
  list.freeAll();
  DeviceGuard g(path);
  if (g.dev) g.dev->getDevicesList(list, flags);
  return list.count();
}

// Succeeds only when exactly one medium is found; with several it refuses to choose. A path
// without a registered kind gives an empty list and so reports a missing medium as well. A null
// buffer turns the call into a plain test.
ZEXSTATUS ZeX_GetNearestConnected(const char* path, char* buffer, size_t size) {
  TCStringList list;
  const int n = ZeX_GetDevicesList(path, list, 0);
  if (n == 0) return ZEX_E_P11_NO_MEDIUM;
  if (n > 1) return ZEX_E_P11_SEVERAL;
  if (buffer) copyText(buffer, size, list.c_str(0));
  return ZEX_OK;
}

ZEXSTATUS ZeX_FileExistsEx(const char* path, const char* pin, TCString* idOut) {
  DeviceGuard g(path);
  if (g.dev == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  const ZEXSTATUS st = g.dev->open(pin);
  if (zexFailed(st)) return st;
  const bool exists = g.dev->existsObject();
  // Filled as soon as the medium opens, even if the object is missing, so the caller can name the
  // medium it looked at. If opening fails the text is left as it was.
  if (idOut) *idOut = g.dev->getMediaIDStr();
  // Returns the status of open rather than ZEX_OK, so a success code carrying more detail is kept.
  return exists ? st : ZEX_E_NO_KEY;
}

bool ZeX_FileExists(const char* path) { return zexSucceeded(ZeX_FileExistsEx(path, nullptr, nullptr)); }

ZEXSTATUS ZeX_CleanStorage(const char* path, const char* pin) {
  DeviceGuard g(path);
  // Nothing to clean is not a success: the caller asked for a medium that is not there.
  if (g.dev == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  ZEXSTATUS st = g.dev->open(pin);
  if (zexSucceeded(st)) st = g.dev->cleanStorage();
  return st;
}

ZEXSTATUS ZeX_TKN_CleanStorage(const char* path, const char* pin) { return ZeX_CleanStorage(path, pin); }

// Asks whether the medium is free for new keys, so the sense is turned round: an object that is
// found becomes the error ZEX_E_NEXT_KEY_EXISTS, and ZEX_E_NO_KEY becomes success. Other errors,
// such as a failed open, pass through.
ZEXSTATUS ZeX_TKN_AlreadyHaseKeys(const char* path, const char* pin) {
  const ZEXSTATUS st = ZeX_FileExistsEx(path, pin, nullptr);
  if (zexSucceeded(st)) return ZEX_E_NEXT_KEY_EXISTS;
  if (st == ZEX_E_NO_KEY) return ZEX_OK;
  return st;
}

ZEXSTATUS ZeX_TKN_ListTokens(ZeXListTokensFunc callback, void* user, char devChar) {
  const char path[3] = {devChar, ':', '\0'};
  TCStringList list;
  // The names are collected and the device is destroyed before the first callback runs, so the
  // callback may open devices itself. An unknown character gives an empty list and ZEX_OK.
  ZeX_GetDevicesList(path, list, 0);
  for (int i = 0; i < list.count(); ++i)
    if (callback && callback(list.c_str(i), user) != 0) return ZEX_E_CANCELLED;
  return ZEX_OK;
}

ZEXSTATUS ZeX_GetDeviceInfo(const char* path, TCString& text) {
  text.clear();
  DeviceGuard g(path);
  if (g.dev == nullptr) return ZEX_E_DEVICE_UNSUPPORTED;
  // Asked without opening the device, unlike the overload below, so no PIN plays a part.
  text = g.dev->getMediaIDStr();
  return ZEX_OK;
}

ZEXSTATUS ZeX_GetDeviceInfo(const char* path, TZeXDeviceDescriptor& descriptor) {
  DeviceGuard g(path);
  if (g.dev == nullptr) return ZEX_E_UNKNOWN_DEVICE;
  const ZEXSTATUS st = g.dev->open(nullptr);
  if (zexSucceeded(st)) {
    // Only this one bit is changed, and only after a successful open; the caller's other state
    // bits stay.
    if (g.dev->existsObject())
      descriptor.state |= ZEX_DEVSTATE_HAS_OBJECT;
    else
      descriptor.state &= ~ZEX_DEVSTATE_HAS_OBJECT;
  }
  return st;
}

// A null path asks for the general default and ignores the password given. Otherwise a non-empty
// password wins, an empty path returns the password as given, and only then come the kind's own
// default and, if that is empty, the general one.
TCString ZeX_CheckDefPassword(const char* path, const char* password) {
  if (path == nullptr) return defDevPassword();
  if ((password && password[0]) || path[0] == '\0') return TCString(password);
  const TZeXStorageDescriptorDLL* kind = kindOfPath(path);
  if (kind && !kind->defPassword.isEmpty()) return kind->defPassword;
  return defDevPassword();
}

bool ZeX_DevInitialized() { return cb().devInitialized; }
void ZeX_SetDevInitialized(bool on) { cb().devInitialized = on; }
void ZeX_SetDefDevPassword(const char* password) { defDevPassword() = password ? password : ""; }
TCString ZeX_GetDefDevPassword() { return defDevPassword(); }

bool ZeX_IsDefDevPassword(const char* pin) {
  const TCString& def = defDevPassword();
  // An empty default matches nothing, so an empty PIN is not taken for the default one.
  return !def.isEmpty() && pin != nullptr && def == pin;
}

// ---- Media types -------------------------------------------------------------------

void registerMediaDescriptor(const TCMediaDescriptor& descriptor) {
  for (const auto& d : mediaList())
    if (d.mediaType == descriptor.mediaType) return;
  mediaList().push_back(descriptor);
}

const TCMediaDescriptor* ZeX_GetTMediaDescriptor(uint32_t value, bool byOptions) {
  for (const auto& d : mediaList())
    if ((byOptions ? d.options : d.mediaType) == value) return &d;
  return nullptr;
}

const TCMediaDescriptor* ZeX_GetTMediaDescriptor(const char* name) {
  if (name == nullptr || strlen(name) < 3) return nullptr;
  // The first three characters are compared in upper case: "abc12" is looked up as "ABC". The
  // registered prefix is not converted, so it must be in upper case to be found.
  TCString prefix(name, 3);
  prefix.toUpper();
  for (const auto& d : mediaList())
    if (d.prefix == prefix) return &d;
  return nullptr;
}

TCString ZeX_GetTokenPfx(uint32_t value, bool byOptions) {
  const TCMediaDescriptor* d = ZeX_GetTMediaDescriptor(value, byOptions);
  return d ? d->prefix : TCString();
}

tagTZeXCFSMediatype ZeX_GetTokenType(const char* name) {
  const TCMediaDescriptor* d = ZeX_GetTMediaDescriptor(name);
  return d ? d->mediaType : 0;
}

TCString ZeX_GetTMediaCaption(tagTZeXCFSMediatype mediaType) {
  const TCMediaDescriptor* d = ZeX_GetTMediaDescriptor(mediaType, false);
  return d ? d->caption : TCString("Неизвестный тип устройства");
}

const char* ZeX_GetAPIVersionStr() {
  // Built once and kept for the life of the library, so the returned pointer needs no release.
  static const TCString text = TCString::format("ZeX509API v%d.%d.%d.%d", ZE_VERSION_MAJOR, ZE_VERSION_MINOR,
                                                ZE_VERSION_PATCH, ZE_VERSION_TWEAK);
  return text.c_str();
}

// ---- Callbacks -----------------------------------------------------------------------

void ZeX_SetDevPogress(ZeXShowProgressFunc show, ZeXHideProgressFunc hide, void* user) {
  cb().show = show;
  cb().hide = hide;
  cb().progressUser = user;
}

void st_ShowDevProgress(const char* text) {
  if (cb().show) cb().show(text, cb().progressUser);
}

void st_HideDevProgress() {
  if (cb().hide) cb().hide(cb().progressUser);
}

void ZeX_SetGetDevPin(ZeXGetDevPinFunc fn, void* user) {
  cb().pin = fn;
  cb().pinUser = user;
}

bool ZeX_GetDevPin(char* pinBuffer) {
  if (cb().pin == nullptr || pinBuffer == nullptr) return false;
  const bool ok = cb().pin(pinBuffer, cb().pinUser);
  // The callback is not told the size, so the buffer must hold ZEX_PIN_BUFFER_SIZE bytes. The last
  // one is set to zero even after a refusal, which bounds the text for whoever reads it.
  pinBuffer[ZEX_PIN_BUFFER_SIZE - 1] = '\0';
  return ok;
}

void registerPCBK(ZeXPasswordFunc getFn, void* getUser, ZeXPasswordFunc makeFn, void* makeUser) {
  registerGPCBK(getFn, getUser);
  registerMPCBK(makeFn, makeUser);
}

void registerGPCBK(ZeXPasswordFunc getFn, void* user) {
  cb().getPass = getFn;
  cb().getPassUser = user;
}

ZeXPasswordFunc getGPCBK(void** user) {
  if (user != nullptr) *user = cb().getPassUser;
  return cb().getPass;
}

void registerMPCBK(ZeXPasswordFunc makeFn, void* user) {
  cb().makePass = makeFn;
  cb().makePassUser = user;
}

namespace {
// Without a callback: the dialogs when a Qt application runs, else the
// terminal; with neither nothing is asked.
bool builtInPrompt(bool newPassword, char* buffer, unsigned size) {
  ZeXPromptAnswer answer = zexDialogPasswordPrompt(newPassword, buffer, size);
  // The terminal is tried only when no dialog could be shown. A dialog the user cancelled is an
  // answer and does not lead to a second question.
  if (answer == ZeXPromptAnswer::Unavailable) answer = zexTerminalPasswordPrompt(newPassword, buffer, size);
  return answer == ZeXPromptAnswer::Ok;
}
}  // namespace

// The last parameter goes unused: the callback receives the user pointer it was registered with.
// The size check comes first because size - 1 would wrap round for 0.
bool getPassSDKDlg(char* buffer, unsigned size, void*) {
  if (buffer == nullptr || size == 0) return false;
  if (cb().getPass == nullptr) return builtInPrompt(false, buffer, size);
  const bool ok = cb().getPass(cb().getPassUser, buffer, size);
  buffer[size - 1] = '\0';
  return ok;
}

// Only the minimum length is taken from the settings, so a change there applies to the next
// password without further steps.
bool zexNewPasswordPasses(const char* password) {
  int minLength = 0;
  getPassMinMax(&minLength, nullptr);
  return testPassword(password, minLength);
}

bool makePassSDKDlg(char* buffer, unsigned size, void*) {
  if (buffer == nullptr || size == 0) return false;
  if (cb().makePass == nullptr) return builtInPrompt(true, buffer, size);
  // The text is terminated before the check below reads it as a string.
  bool ok = cb().makePass(cb().makePassUser, buffer, size);
  buffer[size - 1] = '\0';
  // A callback's answer meets the rule a password typed into the dialog meets;
  // a refused one is not left behind in the buffer.
  if (ok && !zexNewPasswordPasses(buffer)) {
    OPENSSL_cleanse(buffer, size);
    ok = false;
  }
  return ok;
}

// The exported functions under their second name.
ZEX_EXPORT_BOTH(ZeX_InitSupportedDevices)
ZEX_EXPORT_BOTH(ZeX_IsFileContainer)
ZEX_EXPORT_BOTH(ZeX_GetContainerType)
ZEX_EXPORT_BOTH(ZeX_GetStorageOptions)
ZEX_EXPORT_BOTH(ZeX_GetNearestConnected)
ZEX_EXPORT_BOTH(ZeX_FileExists)
ZEX_EXPORT_BOTH(ZeX_CleanStorage)
ZEX_EXPORT_BOTH(ZeX_TKN_CleanStorage)
ZEX_EXPORT_BOTH(ZeX_TKN_AlreadyHaseKeys)
ZEX_EXPORT_BOTH(ZeX_TKN_ListTokens)
ZEX_EXPORT_BOTH(ZeX_GetTokenType)
ZEX_EXPORT_BOTH(ZeX_SetDevPogress)
ZEX_EXPORT_BOTH(ZeX_SetGetDevPin)
ZEX_EXPORT_BOTH(ZeX_GetDevPin)
ZEX_EXPORT_BOTH(getPassSDKDlg)
ZEX_EXPORT_BOTH(makePassSDKDlg)
