/*
 * Reads the tokens of the loaded PKCS#11 module, prepares new ones and looks into their contents.
 * A slot object follows its token by serial number when the slot number no longer fits, and keeps
 * the text of the last failed call for the caller. Administration runs through one session object:
 * start a read-write session, log in as security officer, then set the user PIN. Content checks
 * open a short read-only session of their own and never log in, so they work with what the token
 * shows publicly. The module is loaded on demand and shared by all of these paths.
 */
#include "p11vault/P11Slots.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "P11Module.h"
#include "P11Token.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509List.h"

// readInfo copies a CK_TOKEN_INFO over the public structure byte for byte. A difference in size or
// field offset, for instance from other packing, must stop the build here, not shift the fields at
// run time.
static_assert(sizeof(TCP11TokenInfo) == sizeof(CK_TOKEN_INFO), "token information keeps the PKCS#11 layout");
static_assert(offsetof(TCP11TokenInfo, flags) == offsetof(CK_TOKEN_INFO, flags));
static_assert(offsetof(TCP11TokenInfo, hardwareVersion) == offsetof(CK_TOKEN_INFO, hardwareVersion));
static_assert(offsetof(TCP11TokenInfo, utcTime) == offsetof(CK_TOKEN_INFO, utcTime));
// The copied flags field keeps the PKCS#11 bits, so the public flag constants must have the same
// values.
static_assert(P11_TOKEN_USER_PIN_LOCKED == CKF_USER_PIN_LOCKED && P11_TOKEN_INITIALIZED == CKF_TOKEN_INITIALIZED &&
              P11_TOKEN_USER_PIN_INITIALIZED == CKF_USER_PIN_INITIALIZED);

using p11::Module;

namespace {

// One process-wide hook, null until set. It is returned by reference so that the setter and
// readInfo work on the same variable.
P11TokenInfoHook& infoHook() {
  static P11TokenInfoHook hook = nullptr;
  return hook;
}

// PKCS#11 text fields have a fixed width, are padded with blanks and carry no terminator, so the
// length has to come from the caller. "ABC" and 29 blanks give "ABC"; a field of blanks only gives
// an empty string; blanks inside the text stay.
TCString trimmed(const unsigned char* text, size_t n) {
  size_t len = n;
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\0')) --len;
  return TCString(reinterpret_cast<const char*>(text), len);
}

// The names of the answers a token's care runs into; others by number.
TCString rvText(CK_RV rv) {
  static const struct {
    CK_RV rv;
    const char* name;
  } kNames[] = {
      {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
      {CKR_PIN_INVALID, "CKR_PIN_INVALID"},
      {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
      {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
      {CKR_SESSION_EXISTS, "CKR_SESSION_EXISTS"},
      {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
      {CKR_SESSION_READ_ONLY, "CKR_SESSION_READ_ONLY"},
      {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
      {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
      {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
      {CKR_TOKEN_WRITE_PROTECTED, "CKR_TOKEN_WRITE_PROTECTED"},
      {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
      {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"},
      {CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN"},
      {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
      {CKR_USER_TYPE_INVALID, "CKR_USER_TYPE_INVALID"},
      {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
      {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
      {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
      {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
      {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
      {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
      {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
      {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
  };
  for (const auto& n : kNames)
    if (n.rv == rv) return TCString(n.name);
  // A value outside the table, such as a vendor code, still gives a readable text: 0x80000001
  // becomes "CKR 0x80000001".
  return TCString::format("CKR 0x%08lX", static_cast<unsigned long>(rv));
}

// The slots of the module, with or without a present token.
ZEXSTATUS slotList(std::vector<CK_SLOT_ID>& out, CK_BBOOL present) {
  // The list is emptied first, so a module that fails to load leaves no slots of an earlier call
  // in it.
  out.clear();
  Module& m = Module::instance();
  const ZEXSTATUS st = m.load();
  if (zexFailed(st)) return st;
  CK_ULONG n = 0;
  // A null buffer asks for the count only; the second call fills a buffer of that size.
  CK_RV rv = m.fn()->C_GetSlotList(present, nullptr, &n);
  if (rv != CKR_OK) return p11::statusOf(rv);
  out.resize(n);
  if (n) {
    rv = m.fn()->C_GetSlotList(present, out.data(), &n);
    if (rv != CKR_OK) return p11::statusOf(rv);
    // A token may go between the two calls. The second call then reports fewer slots, and the
    // unused tail must not pass for slot number 0.
    out.resize(n);
  }
  return ZEX_OK;
}

// A read-only session on the token of that label, closed when it goes.
class ReadSession {
 public:
  // A null name counts as the empty label, which means the only connected token. The constructor
  // cannot return a failure, so the caller has to test status() before using handle().
  explicit ReadSession(const char* tokenName) {
    p11::TokenEntry e;
    status_ = Module::instance().findToken(tokenName ? tokenName : "", e);
    if (zexFailed(status_)) return;
    const CK_RV rv = Module::instance().fn()->C_OpenSession(e.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s_);
    if (rv != CKR_OK) {
      // The handle goes back to invalid so that the destructor does not close a session that was
      // never opened.
      s_ = CK_INVALID_HANDLE;
      status_ = p11::statusOf(rv);
    }
  }
  ~ReadSession() {
    // The function list is null once the module is unloaded, and there is nothing left to call
    // then.
    if (s_ != CK_INVALID_HANDLE && Module::instance().fn()) Module::instance().fn()->C_CloseSession(s_);
  }
  // A copy would close the same session a second time.
  ReadSession(const ReadSession&) = delete;
  ReadSession& operator=(const ReadSession&) = delete;
  ZEXSTATUS status() const { return status_; }
  CK_SESSION_HANDLE handle() const { return s_; }

 private:
  CK_SESSION_HANDLE s_ = CK_INVALID_HANDLE;
  ZEXSTATUS status_ = ZEX_OK;
};

// Two upper-case digits for each byte, leading zero included: 0A FF gives "0AFF".
TCString hexText(const p11::Bytes& b) {
  TCString s;
  for (unsigned char c : b) s += TCString::format("%02X", c);
  return s;
}

}  // namespace

// The previous hook is returned so that a caller can put it back later.
P11TokenInfoHook P11SetTokenInfoHook(P11TokenInfoHook hook) {
  P11TokenInfoHook old = infoHook();
  infoHook() = hook;
  return old;
}

// ---- slot

ZEXSTATUS TCP11Slot::fail(unsigned long rv, const char* call) {
  // Gives texts such as "C_OpenSession: CKR_TOKEN_NOT_PRESENT", while the returned status carries
  // the same answer for the program.
  error_ = TCString::format("%s: %s", call, rvText(rv).c_str());
  return p11::statusOf(rv);
}

// For failures without a PKCS#11 return value: the status passes through unchanged and the caller
// supplies the text.
ZEXSTATUS TCP11Slot::fail(ZEXSTATUS status, const char* call, const char* text) {
  error_ = TCString::format("%s: %s", call, text);
  return status;
}

// info_ is replaced only after a successful call. After a failure it still describes the token
// read before, so callers test the status before they trust getSerial().
ZEXSTATUS TCP11Slot::readInfo() {
  Module& m = Module::instance();
  const ZEXSTATUS st = m.load();
  if (zexFailed(st)) return fail(st, "C_Initialize", "module not loaded");
  CK_TOKEN_INFO info{};
  const CK_RV rv = m.fn()->C_GetTokenInfo(slotID_, &info);
  if (rv != CKR_OK) return fail(rv, "C_GetTokenInfo");
  std::memcpy(&info_, &info, sizeof info_);
  // The hook runs after the copy, on the stored information, at each successful read, including
  // the one after a search by serial number.
  if (infoHook()) infoHook()(slotID_, info_);
  return ZEX_OK;
}

// Looks for the token in the other slots when it was moved or the slots were renumbered. On a
// match slotID_ changes for good, and readInfo runs again so that info_ belongs to the new slot.
ZEXSTATUS TCP11Slot::findBySerial() {
  std::vector<CK_SLOT_ID> slots;
  const ZEXSTATUS st = slotList(slots, CK_TRUE);
  if (zexFailed(st)) return fail(st, "C_GetSlotList", "no slot list");
  for (CK_SLOT_ID s : slots) {
    CK_TOKEN_INFO info{};
    // A slot that cannot answer is passed over, so that one bad reader does not end the search.
    if (Module::instance().fn()->C_GetTokenInfo(s, &info) != CKR_OK) continue;
    if (trimmed(info.serialNumber, sizeof info.serialNumber) == serial_) {
      slotID_ = s;
      return readInfo();
    }
  }
  return fail(ZEX_E_P11_NO_MEDIUM, "C_GetTokenInfo", TCString::format("no token of serial %s", serial_.c_str()).c_str());
}

ZEXSTATUS TCP11Slot::initSlot(int32_t media, unsigned long slotID, const char* serial) {
  media_ = media;
  slotID_ = slotID;
  // Serial numbers read from a token come without padding, so the given one is trimmed before the
  // two are compared.
  serial_ = serial ? TCString(serial).trim() : TCString();
  error_.clear();
  ZEXSTATUS st = readInfo();
  // A given serial number outranks the slot number: if slot 3 now holds "B" and "A" was asked for,
  // the slot of "A" is searched. Without a serial number the slot number alone decides.
  if (!serial_.isEmpty() && (zexFailed(st) || getSerial() != serial_)) st = findBySerial();
  if (zexSucceeded(st)) {
    // The first read may have left an error text although the search then succeeded.
    error_.clear();
    // The serial number just read is adopted, so that later refreshes follow this token and not
    // whatever sits in the slot.
    if (serial_.isEmpty()) serial_ = getSerial();
  }
  return st;
}

ZEXSTATUS TCP11Slot::getTokenInfo() {
  error_.clear();
  ZEXSTATUS st = readInfo();
  // An uninitialised token gets its serial number when it is initialised.
  if (zexSucceeded(st) && serial_.isEmpty()) serial_ = getSerial();
  // An empty serial number starts no search, as it would match the first token without one.
  if (!serial_.isEmpty() && (zexFailed(st) || getSerial() != serial_)) st = findBySerial();
  if (zexSucceeded(st)) error_.clear();
  return st;
}

TCString TCP11Slot::getLabel() const { return trimmed(info_.label, sizeof info_.label); }
TCString TCP11Slot::getSerial() const { return trimmed(info_.serialNumber, sizeof info_.serialNumber); }
TCString TCP11Slot::getModel() const { return trimmed(info_.model, sizeof info_.model); }

// PKCS#11 closes every session this application has on the slot, those of other objects included,
// and the login ends with the last of them.
ZEXSTATUS TCP11Slot::closeAllSession() {
  Module& m = Module::instance();
  const ZEXSTATUS st = m.load();
  if (zexFailed(st)) return fail(st, "C_Initialize", "module not loaded");
  const CK_RV rv = m.fn()->C_CloseAllSessions(slotID_);
  if (rv != CKR_OK) return fail(rv, "C_CloseAllSessions");
  error_.clear();
  return ZEX_OK;
}

// ---- directory

ZEXSTATUS TCP11Slots::load(int32_t media, bool withEmpty) {
  // The old slot objects are destroyed here, so pointers from earlier findEmpty or findBySerial
  // calls end with each load.
  slots_.clear();
  std::vector<CK_SLOT_ID> ids;
  // All slots are asked for, occupied or not; those without a readable token drop out in the loop
  // when initSlot fails.
  const ZEXSTATUS st = slotList(ids, CK_FALSE);
  if (zexFailed(st)) return st;
  for (CK_SLOT_ID id : ids) {
    auto slot = std::make_unique<TCP11Slot>();
    // A slot without a token (or one that cannot answer) holds nothing to offer.
    if (zexFailed(slot->initSlot(media, id))) continue;
    if (!withEmpty && !slot->isInitialized()) continue;
    slots_.push_back(std::move(slot));
  }
  return ZEX_OK;
}

// Finds something only after a load with withEmpty set, since load otherwise leaves uninitialised
// tokens out. The directory keeps ownership of the result.
TCP11Slot* TCP11Slots::findEmpty() const {
  for (const auto& s : slots_)
    if (!s->isInitialized()) return s.get();
  return nullptr;
}

TCP11Slot* TCP11Slots::findBySerial(const char* serial) const {
  // Tokens not yet initialised may have an empty serial number, so an empty request must not match
  // one of them.
  if (serial == nullptr || serial[0] == '\0') return nullptr;
  for (const auto& s : slots_)
    if (s->getSerial() == serial) return s.get();
  return nullptr;
}

// ---- storage object

TCP11TokenStorage::TCP11TokenStorage(tagTZeXCFSMediatype mediaType, char devChar) : TZeXTokenStorage(devChar) {
  desc_.mediaType = mediaType;
}

bool TCP11TokenStorage::setOption(int option, int value) {
  if (option != P11_OPTION_EMPTY_SLOTS) return false;
  emptySlots_ = value;
  return true;
}

int TCP11TokenStorage::getOption(int option) const { return option == P11_OPTION_EMPTY_SLOTS ? emptySlots_ : 0; }

// Each call reads the slots anew and so ends the pointers taken from the previous directory. When
// the module gives no list, the directory is empty.
TCP11Slots& TCP11TokenStorage::directory() {
  directory_.load(static_cast<int32_t>(mediaType()), emptySlots_ != 0);
  return directory_;
}

// A media type other than the two tested here gets the active-token device character.
std::unique_ptr<TCP11TokenStorage> createP11TokenStorage(tagTZeXCFSMediatype mediaType) {
  const char devChar = mediaType == ZEX_MEDIA_HSM_TOKEN      ? ZEX_DEV_HSM
                       : mediaType == ZEX_MEDIA_PASSIVE_TOKEN ? ZEX_DEV_PASSIVE
                                                              : ZEX_DEV_ACTIVE;
  return std::make_unique<TCP11ActiveToken>(mediaType, devChar);
}

// ---- session

TCP11Token::~TCP11Token() { closeSession(); }

// May be called repeatedly: the flags are cleared even when the module is already unloaded. The
// logout comes before the close because it needs the open session.
void TCP11Token::closeSession() {
  CK_FUNCTION_LIST* f = Module::instance().fn();
  if (open_ && f) {
    if (loggedIn_) f->C_Logout(session_);
    f->C_CloseSession(session_);
  }
  open_ = false;
  loggedIn_ = false;
  session_ = 0;
}

// Initialising erases the token's objects. PKCS#11 refuses it with CKR_SESSION_EXISTS while the
// application has a session on the token, so sessions must be closed beforehand.
ZEXSTATUS TCP11Token::initToken(TCP11Slot& slot, const char* soPin, const char* label) {
  slot_ = &slot;
  Module& m = Module::instance();
  ZEXSTATUS st = m.load();
  if (zexFailed(st)) return slot.fail(st, "C_Initialize", "module not loaded");
  if (soPin == nullptr || soPin[0] == '\0') return slot.fail(ZEX_E_PIN_REQUIRED, "C_InitToken", "no PIN");
  // The label field is 32 bytes padded with blanks; a longer label is cut at a character.
  CK_UTF8CHAR field[32];
  std::memset(field, ' ', sizeof field);
  const size_t len = label ? std::strlen(label) : 0;
  // When the cut falls inside a UTF-8 character, the loop steps back to its first byte. With 31
  // Latin letters and one two-byte letter, len is 33 and take starts at 32; label[32] is a
  // continuation byte, so take becomes 31 and the last byte of the field stays blank.
  size_t take = len < sizeof field ? len : sizeof field;
  while (take < len && take > 0 && (static_cast<unsigned char>(label[take]) & 0xC0) == 0x80) --take;
  if (take) std::memcpy(field, label, take);
  const CK_RV rv = m.fn()->C_InitToken(slot.slotID(), reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(soPin)),
                                       static_cast<CK_ULONG>(std::strlen(soPin)), field);
  if (rv != CKR_OK) return slot.fail(rv, "C_InitToken");
  // Flags, label and possibly the serial number are new now, so the slot's information is read
  // again.
  return slot.getTokenInfo();
}

ZEXSTATUS TCP11Token::startSession(TCP11Slot& slot, bool readWrite) {
  closeSession();
  // The slot is borrowed, not owned: it must live as long as login and setUserPin may report
  // errors through it.
  slot_ = &slot;
  Module& m = Module::instance();
  const ZEXSTATUS st = m.load();
  if (zexFailed(st)) return slot.fail(st, "C_Initialize", "module not loaded");
  CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
  // PKCS#11 requires the serial flag on every session. The read-write flag is needed for a
  // security officer's login and for setting the user PIN.
  const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
  const CK_RV rv = m.fn()->C_OpenSession(slot.slotID(), flags, nullptr, nullptr, &h);
  if (rv != CKR_OK) return slot.fail(rv, "C_OpenSession");
  session_ = h;
  open_ = true;
  return ZEX_OK;
}

ZEXSTATUS TCP11Token::login(const char* pin, bool so) {
  if (!open_ || slot_ == nullptr) return ZEX_E_P11_NOT_OPEN;
  const CK_RV rv =
      Module::instance().fn()->C_Login(session_, so ? CKU_SO : CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin ? pin : "")),
                                       static_cast<CK_ULONG>(pin ? std::strlen(pin) : 0));
  if (rv != CKR_OK) return slot_->fail(rv, "C_Login");
  loggedIn_ = true;
  return ZEX_OK;
}

// C_InitPIN works only in a read-write session with the security officer logged in:
// startSession(slot, true), then login(pin, true), then this.
ZEXSTATUS TCP11Token::setUserPin(const char* pin) {
  if (!open_ || slot_ == nullptr) return ZEX_E_P11_NOT_OPEN;
  if (pin == nullptr || pin[0] == '\0') return slot_->fail(ZEX_E_PIN_REQUIRED, "C_InitPIN", "no PIN");
  const CK_RV rv = Module::instance().fn()->C_InitPIN(session_, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin)),
                                                      static_cast<CK_ULONG>(std::strlen(pin)));
  if (rv != CKR_OK) return slot_->fail(rv, "C_InitPIN");
  return ZEX_OK;
}

// ---- contents

ZEXSTATUS isTokenEmpty(const char* tokenName, TCString* keyId) {
  // ZEX_OK means that no keys are visible, ZEX_W_P11_KEYS_PRESENT that some are; other statuses
  // are failures and say nothing about the contents. keyId is left alone when nothing is found.
  ReadSession s(tokenName);
  if (zexFailed(s.status())) return s.status();
  // Private keys are usually hidden without a login, so the public half is looked for too and
  // betrays the pair.
  for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_SECRET_KEY}) {
    CK_ATTRIBUTE t{CKA_CLASS, &cls, sizeof cls};
    std::vector<CK_OBJECT_HANDLE> found;
    const ZEXSTATUS st = p11::findObjects(s.handle(), &t, 1, found);
    if (zexFailed(st)) return st;
    if (found.empty()) continue;
    if (keyId) {
      p11::Bytes id;
      // Cleared first, so that an unreadable identifier gives an empty text and not the caller's
      // old one. Only the first object found is reported.
      keyId->clear();
      if (zexSucceeded(p11::getAttr(s.handle(), found[0], CKA_ID, id))) *keyId = hexText(id);
    }
    return ZEX_W_P11_KEYS_PRESENT;
  }
  // DSTU 4145 keys kept as data objects show by their public half, labelled with the identifier.
  CK_OBJECT_CLASS data = CKO_DATA;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &data, sizeof data},
                      {CKA_APPLICATION, const_cast<char*>(p11::kDstuPublicKeyApp), strlen(p11::kDstuPublicKeyApp)}};
  std::vector<CK_OBJECT_HANDLE> found;
  const ZEXSTATUS st = p11::findObjects(s.handle(), t, 2, found);
  if (zexFailed(st)) return st;
  if (found.empty()) return ZEX_OK;
  if (keyId) {
    p11::Bytes label;
    keyId->clear();
    if (zexSucceeded(p11::getAttr(s.handle(), found[0], CKA_LABEL, label))) {
      // The label is already hexadecimal text; upper case gives it the same form as hexText does
      // for ordinary keys.
      std::string text(label.begin(), label.end());
      for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      *keyId = TCString(text.c_str());
    }
  }
  return ZEX_W_P11_KEYS_PRESENT;
}

void orderTokenCerts(TZeX509List& all, TCXCertsChain& chain) {
  if (all.count() == 0) return;
  // The owner's certificate is the one that signed none of the others.
  TZeX509* end = nullptr;
  for (int i = 0; i < all.count() && end == nullptr; ++i) {
    bool signsAnother = false;
    for (int k = 0; k < all.count() && !signsAnother; ++k)
      if (k != i && !all.at(k)->isSelfIssued() && all.findSigner(all.at(k)) == all.at(i)) signsAnother = true;
    if (!signsAnother) end = all.at(i);
  }
  // If each certificate signed another one, as in a ring of cross-certificates, the first serves
  // as the start.
  if (end == nullptr) end = all.at(0);
  chain.loadFromList(end, all);  // a chain without its root is still the token's chain
  // Certificates outside the owner's path are handed to the chain as well.
  for (int i = 0; i < all.count(); ++i) chain.addCert(all.at(i), true);
}

ZEXSTATUS loadTokenCerts(const char* tokenName, TCXCertsChain& chain) {
  ReadSession s(tokenName);
  if (zexFailed(s.status())) return s.status();
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  // Restricts the search to X.509, as a token may hold certificates of other types that the list
  // cannot parse.
  CK_CERTIFICATE_TYPE type = CKC_X_509;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_CERTIFICATE_TYPE, &type, sizeof type}};
  std::vector<CK_OBJECT_HANDLE> found;
  const ZEXSTATUS st = p11::findObjects(s.handle(), t, 2, found);
  if (zexFailed(st)) return st;
  TZeX509List all;
  // An object whose value is unreadable or empty is passed over, and the others still load.
  for (CK_OBJECT_HANDLE h : found) {
    p11::Bytes der;
    if (zexSucceeded(p11::getAttr(s.handle(), h, CKA_VALUE, der)) && !der.empty())
      all.addCertBuff(der.data(), static_cast<int>(der.size()));
  }
  // A token without certificates leaves the chain as it was, and the result is still ZEX_OK.
  orderTokenCerts(all, chain);
  return ZEX_OK;
}
