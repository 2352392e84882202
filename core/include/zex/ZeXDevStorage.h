// A key medium as the key containers see it: the storage object that device
// libraries implement (with the base behaviour of what a device does not
// override), what is known of a medium, and the statuses of the device and token layer. The containers
// get such objects through the device services (zex/ZeXDeviceServices.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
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
