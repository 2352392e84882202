// Slots, token sessions and token contents of the token storage library: what the device
// chooser and the HSM token dialogs need beyond the device entry points (initialising a
// token, administrator and user logins, user PINs, the slot directory with its empty slots,
// a token's keys and certificates).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zelrtl2/tcstring.h"
#include "zex/ZeXDevToken.h"

class TCXCertsChain;
class TZeX509List;

// A token holds keys: the answer of isTokenEmpty (a warning, not an error).
inline constexpr ZEXSTATUS ZEX_W_P11_KEYS_PRESENT = 0x80C00001;

// The token information of a slot, in the PKCS#11 layout (CK_TOKEN_INFO) with its flag bits.
struct TCP11TokenInfo {
  struct Version {
    unsigned char major;
    unsigned char minor;
  };
  unsigned char label[32];
  unsigned char manufacturerID[32];
  unsigned char model[16];
  unsigned char serialNumber[16];
  unsigned long flags;
  unsigned long maxSessionCount;
  unsigned long sessionCount;
  unsigned long maxRwSessionCount;
  unsigned long rwSessionCount;
  unsigned long maxPinLen;
  unsigned long minPinLen;
  unsigned long totalPublicMemory;
  unsigned long freePublicMemory;
  unsigned long totalPrivateMemory;
  unsigned long freePrivateMemory;
  Version hardwareVersion;
  Version firmwareVersion;
  unsigned char utcTime[16];
};

inline constexpr unsigned long P11_TOKEN_USER_PIN_INITIALIZED = 0x00000008;  // CKF_USER_PIN_INITIALIZED
inline constexpr unsigned long P11_TOKEN_INITIALIZED = 0x00000400;           // CKF_TOKEN_INITIALIZED
inline constexpr unsigned long P11_TOKEN_USER_PIN_LOCKED = 0x00040000;       // CKF_USER_PIN_LOCKED

// Test seam: called with every token information a slot object reads, before it keeps it
// (a test marks a PIN locked, which SoftHSM2 never does). Gives the previous seam.
using P11TokenInfoHook = void (*)(unsigned long slotID, TCP11TokenInfo& info);
P11TokenInfoHook P11SetTokenInfoHook(P11TokenInfoHook hook);

// One slot of the loaded module and its token. The slot carries the text of its last failed
// call (the PKCS#11 answer by name), shown after the step that failed.
class TCP11Slot {
 public:
  TCP11Slot() = default;

  // Binds to the slot and reads its token information. With a serial number the token is
  // looked for by it when the slot holds another token or none (SoftHSM2 moves a token it
  // initialised to a slot of its own from the next start on).
  ZEXSTATUS initSlot(int32_t media, unsigned long slotID, const char* serial = nullptr);
  // Reads the token information afresh (following the token by its serial number).
  ZEXSTATUS getTokenInfo();
  const TCP11TokenInfo& tokenInfo() const { return info_; }

  // Label and serial number without their blank padding.
  TCString getLabel() const;
  TCString getSerial() const;
  TCString getModel() const;
  // The token name: the device name of a container on it after "$:" (its label).
  TCString tokenName() const { return getLabel(); }
  unsigned long slotID() const { return slotID_; }
  int32_t mediaType() const { return media_; }
  bool isInitialized() const { return (info_.flags & P11_TOKEN_INITIALIZED) != 0; }

  // Closes every session of this program on the slot.
  ZEXSTATUS closeAllSession();

  // The text of the last failed call; empty after a success.
  const TCString& errorText() const { return error_; }
  // Keeps the text of a failed PKCS#11 call (rv) and gives its status.
  ZEXSTATUS fail(unsigned long rv, const char* call);
  ZEXSTATUS fail(ZEXSTATUS status, const char* call, const char* text);

 private:
  ZEXSTATUS readInfo();
  ZEXSTATUS findBySerial();

  int32_t media_ = 0;
  unsigned long slotID_ = 0;
  TCString serial_;  // the token this object follows, once known
  TCP11TokenInfo info_{};
  TCString error_;
};

// The slot directory of the module: slots with an initialised token, and with withEmpty
// also the slots whose token is not initialised yet.
class TCP11Slots {
 public:
  ZEXSTATUS load(int32_t media, bool withEmpty);
  int count() const { return static_cast<int>(slots_.size()); }
  TCP11Slot* at(int i) const { return slots_[static_cast<size_t>(i)].get(); }
  // The first slot whose token is not initialised; null when there is none.
  TCP11Slot* findEmpty() const;
  // The slot of the token with that serial number; null when there is none.
  TCP11Slot* findBySerial(const char* serial) const;

 private:
  std::vector<std::unique_ptr<TCP11Slot>> slots_;
};

// Option numbers of the token storage object.
inline constexpr int P11_OPTION_EMPTY_SLOTS = 18;  // 1: the directory lists empty slots too

// The token storage object: a device of the device layer with the slot directory of its
// module and a few options.
class TCP11TokenStorage : public TZeXTokenStorage {
 public:
  TCP11TokenStorage(tagTZeXCFSMediatype mediaType, char devChar);

  // Sets an option; false for an option the object does not know.
  bool setOption(int option, int value);
  int getOption(int option) const;
  // The slot directory, read afresh (slots of uninitialised tokens with option 18 set).
  TCP11Slots& directory();

 private:
  int emptySlots_ = 0;
  TCP11Slots directory_;
};

// A token storage object of the media type (the device kind of active tokens).
std::unique_ptr<TCP11TokenStorage> createP11TokenStorage(tagTZeXCFSMediatype mediaType);

// A session on a slot's token for the care of the token: initialisation, the administrator's
// (security officer's) and the user's login and the user PIN. Failures leave their text in
// the slot. The session is closed (after a logout) when the object goes.
class TCP11Token {
 public:
  TCP11Token() = default;
  ~TCP11Token();
  TCP11Token(const TCP11Token&) = delete;
  TCP11Token& operator=(const TCP11Token&) = delete;

  // Initialises the slot's token with the administrator PIN and the label (cut to 32 bytes),
  // then reads the slot's token information afresh.
  ZEXSTATUS initToken(TCP11Slot& slot, const char* soPin, const char* label);
  ZEXSTATUS startSession(TCP11Slot& slot, bool readWrite);
  // Logs in as the user, or with so as the security officer (administrator).
  ZEXSTATUS login(const char* pin, bool so);
  // Sets the user PIN (as the logged-in security officer).
  ZEXSTATUS setUserPin(const char* pin);
  void closeSession();

 private:
  TCP11Slot* slot_ = nullptr;
  unsigned long session_ = 0;
  bool open_ = false;
  bool loggedIn_ = false;
};

// Whether the token of that name holds no keys: 0, ZEX_W_P11_KEYS_PRESENT (keyId, when given,
// gets the hexadecimal identifier of the first key found), or an error status. Seen without
// login: public keys and keys not marked private.
ZEXSTATUS isTokenEmpty(const char* tokenName, TCString* keyId = nullptr);
// Adds the certificates of the token of that name to the chain, the owner's (end)
// certificate first, then its issuers, then the others. 0 or an error status.
ZEXSTATUS loadTokenCerts(const char* tokenName, TCXCertsChain& chain);
// The order loadTokenCerts gives the certificates read from a token.
void orderTokenCerts(TZeX509List& all, TCXCertsChain& chain);
