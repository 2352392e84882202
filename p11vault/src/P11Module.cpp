/*
 * Loads one PKCS#11 library for the whole process and shares its function table, its token list
 * and its login state. Module::load picks the library path, opens the library and publishes the
 * table in fn_; tokens() loads on demand and findToken() builds on it. login(), logout() and
 * pinChanged() keep one counted record per slot in logins_, guarded by mu_. The free functions
 * getAttr() and findObjects() do not load anything: they return ZEX_E_P11_MODULE while no module
 * is loaded. Failures reported by the PKCS#11 calls mostly become ZEXSTATUS values through
 * statusOf().
 */
#include "P11Module.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zex/ZeXDevStorage.h"

namespace p11 {

namespace {

// Where Debian installs SoftHSM2's module.
constexpr const char* kDefaultModules[] = {
    "/usr/lib/softhsm/libsofthsm2.so",
    "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
};

// PKCS#11 info fields have a fixed width, are blank-padded and need no terminator, so the length
// must be passed in. "KEY 1" followed by 27 blanks in a 32-byte label gives "KEY 1"; a field of
// blanks alone gives an empty string.
std::string padded(const unsigned char* text, size_t n) {
  std::string s(reinterpret_cast<const char*>(text), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

ZEXSTATUS statusOf(CK_RV rv) {
  switch (rv) {
    case CKR_OK:
      return ZEX_OK;
    case CKR_PIN_INCORRECT:
    // A PIN of impossible length is reported the same way as a wrong one.
    case CKR_PIN_LEN_RANGE:
      return ZEX_E_WRONG_PIN;
    case CKR_PIN_LOCKED:
      return ZEX_E_P11_PIN_LOCKED;
    case CKR_USER_NOT_LOGGED_IN:
      return ZEX_E_P11_NOT_OPEN;
    case CKR_MECHANISM_INVALID:
    case CKR_KEY_TYPE_INCONSISTENT:
    case CKR_DOMAIN_PARAMS_INVALID:
    case CKR_CURVE_NOT_SUPPORTED:
      return ZEX_E_P11_MECHANISM;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_DEVICE_REMOVED:
    case CKR_SLOT_ID_INVALID:
      return ZEX_E_P11_NO_MEDIUM;
    case CKR_HOST_MEMORY:
      return ZEX_E_NO_MEMORY;
    default:
      return zexP11Status(rv);
  }
}

std::string TokenEntry::label() const { return padded(info.label, sizeof info.label); }
std::string TokenEntry::serial() const { return padded(info.serialNumber, sizeof info.serialNumber); }
std::string TokenEntry::model() const { return padded(info.model, sizeof info.model); }

Module& Module::instance() {
  // Never destroyed: at process exit the loaded module's own static objects may
  // be gone before ours, so no destructor may call into it. Closing the module
  // is P11Deinitialize's work (ZeX_Deinitalize calls it).
  static Module* const m = new Module();
  return *m;
}

// Null or empty returns the choice to the environment and the defaults. A module that is already
// loaded stays in use until unload().
void Module::setPath(const char* path) {
  std::lock_guard<std::mutex> g(mu_);
  path_ = path ? path : "";
}

// The order is setPath(), then ZEX_PKCS11_MODULE, then the first default that exists. With none on
// disk the first default is still returned, so the load error has a path to name.
std::string Module::path() const {
  std::lock_guard<std::mutex> g(mu_);
  if (!path_.empty()) return path_;
  if (const char* env = getenv("ZEX_PKCS11_MODULE"); env && env[0]) return env;
  for (const char* p : kDefaultModules)
    if (fileExists(p)) return p;
  return kDefaultModules[0];
}

void Module::setDstuMechanisms(const DstuMechanisms& m) {
  std::lock_guard<std::mutex> g(mu_);
  dstu_ = m;
}

// Values set by the program win over the environment, which must hold exactly three
// comma-separated numbers: key type, key pair generation, signature. Base 0 lets strtoul take
// decimal, 0x hex or leading-0 octal, so "0x10,17,022" gives 16, 17 and 18.
DstuMechanisms Module::dstuMechanisms() const {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (dstu_.given()) return dstu_;
  }
  DstuMechanisms m;
  const char* env = getenv("ZEX_PKCS11_DSTU_MECHANISMS");
  if (env == nullptr || env[0] == '\0') return m;
  unsigned long v[3] = {};
  const char* p = env;
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    v[i] = strtoul(p, &end, 0);
    // An empty field, a missing comma or trailing text discards the whole setting, so "1,,3" gives
    // the same result as an unset variable, never a partly filled one.
    if (end == p || (i < 2 && *end != ',') || (i == 2 && *end != '\0')) return DstuMechanisms();
    p = end + 1;
  }
  m.keyType = v[0];
  m.keyPairGen = v[1];
  m.sign = v[2];
  return m;
}

ZEXSTATUS Module::load() {
  // path() takes mu_ itself and std::mutex is not recursive, so this must come before the lock
  // below.
  const std::string file = path();
  std::lock_guard<std::mutex> g(mu_);
  if (fn_) return ZEX_OK;
  // Only an absolute path: a bare name would be looked for along the search path.
  if (file.empty() || file[0] != '/')
    return QV_HLogFmtText(ZEX_E_P11_MODULE, "Модуль PKCS#11 задан не полным путем: \"%s\"", file.c_str());
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr)
    return QV_HLogFmtText(ZEX_E_P11_MODULE, "Ошибка загрузки модуля PKCS#11 \"%s\": %s", file.c_str(), dlerror());
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(h, "C_GetFunctionList"));
  CK_FUNCTION_LIST* list = nullptr;
  if (getList == nullptr || getList(&list) != CKR_OK || list == nullptr) {
    dlclose(h);
    return QV_HLogFmtText(ZEX_E_P11_MODULE, "Модуль PKCS#11 \"%s\" не содержит C_GetFunctionList", file.c_str());
  }
  // Threads of the program call the module at once (token objects each hold
  // their own lock only): the module locks for itself.
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = list->C_Initialize(&args);
  // Another user of the library in this process may have initialised it already; that counts as
  // success.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    dlclose(h);
    return QV_HLogFmtText(ZEX_E_P11_MODULE, "Ошибка инициализации модуля PKCS#11 \"%s\": 0x%lX", file.c_str(), rv);
  }
  // The members are set only once everything has succeeded, so after a failure the next load()
  // starts afresh.
  handle_ = h;
  fn_ = list;
  return ZEX_OK;
}

void Module::unload() {
  std::lock_guard<std::mutex> g(mu_);
  // The function table lies inside the library, so C_Finalize has to run before dlclose.
  if (fn_) fn_->C_Finalize(nullptr);
  if (handle_) dlclose(handle_);
  fn_ = nullptr;
  handle_ = nullptr;
  logins_.clear();
}

ZEXSTATUS Module::tokens(std::vector<TokenEntry>& out) {
  out.clear();
  ZEXSTATUS st = load();
  if (zexFailed(st)) return st;
  CK_ULONG n = 0;
  // The first call, without a buffer, only asks for the count; the second fills the list and may
  // return fewer slots, hence the resize.
  CK_RV rv = fn_->C_GetSlotList(CK_TRUE, nullptr, &n);
  if (rv != CKR_OK) return statusOf(rv);
  std::vector<CK_SLOT_ID> slots(n);
  if (n) {
    rv = fn_->C_GetSlotList(CK_TRUE, slots.data(), &n);
    if (rv != CKR_OK) return statusOf(rv);
    slots.resize(n);
  }
  for (CK_SLOT_ID s : slots) {
    TokenEntry e;
    e.slot = s;
    // One unreadable token, such as one just pulled out, does not spoil the list of the others.
    if (fn_->C_GetTokenInfo(s, &e.info) != CKR_OK) continue;
    // A slot whose token is not initialised holds no medium to speak of.
    if (!(e.info.flags & CKF_TOKEN_INITIALIZED)) continue;
    out.push_back(e);
  }
  return ZEX_OK;
}

ZEXSTATUS Module::findToken(const std::string& label, TokenEntry& out) {
  std::vector<TokenEntry> all;
  const ZEXSTATUS st = tokens(all);
  if (zexFailed(st)) return st;
  // An empty label means "the only token there is": none or several is an error, not a guess.
  if (label.empty()) {
    if (all.empty()) return ZEX_E_P11_NO_MEDIUM;
    if (all.size() > 1) return ZEX_E_P11_SEVERAL;
    out = all[0];
    return ZEX_OK;
  }
  for (const auto& e : all)
    if (e.label() == label) {
      out = e;
      return ZEX_OK;
    }
  // "_" and the medium identifier (a media-type prefix and the serial number,
  // upper case): the name a container on an unnamed token gets.
  if (label.size() > 1 && label[0] == '_') {
    std::string wanted = label.substr(1);
    for (char& c : wanted) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const auto& e : all) {
      std::string serial = e.serial();
      for (char& c : serial) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      // At most three characters may precede the serial number. For serial "ab12", "_xyzAB12"
      // leaves 7 - 4 = 3 and matches, while a four-character prefix does not. An empty serial is
      // skipped because it would match any short name.
      if (serial.empty() || wanted.size() < serial.size() || wanted.size() - serial.size() > 3) continue;
      if (wanted.compare(wanted.size() - serial.size(), serial.size(), serial) == 0) {
        out = e;
        return ZEX_OK;
      }
    }
  }
  return ZEX_E_P11_NO_MEDIUM;
}

// PKCS#11 login state belongs to the token and is shared by all the application's sessions on it,
// so logins are counted per slot. Only the first reaches the token; later ones just raise the
// count. The pin must be a non-null, terminated string.
ZEXSTATUS Module::login(CK_SESSION_HANDLE session, CK_SLOT_ID slot, const char* pin) {
  std::lock_guard<std::mutex> g(mu_);
  if (fn_ == nullptr) return ZEX_E_P11_MODULE;
  auto it = std::find_if(logins_.begin(), logins_.end(), [&](auto& l) { return l.slot == slot; });
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(pin), strlen(pin), digest);
  if (it != logins_.end()) {
    // The token does not check a PIN while it is logged in: compare it with the
    // one that logged in, so a wrong PIN is refused as the token would.
    if (CRYPTO_memcmp(digest, it->pinDigest, sizeof digest) != 0) return ZEX_E_WRONG_PIN;
    ++it->count;
    return ZEX_OK;
  }
  auto call = [&] {
    return fn_->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin)),
                        static_cast<CK_ULONG>(strlen(pin)));
  };
  CK_RV rv = call();
  if (rv == CKR_USER_ALREADY_LOGGED_IN) {
    // Logged in by someone we do not count: log in again so the PIN is checked.
    fn_->C_Logout(session);
    rv = call();
  }
  // A failed login leaves no record, so the next attempt goes to the token again.
  if (rv != CKR_OK) return statusOf(rv);
  Login l;
  l.slot = slot;
  l.count = 1;
  memcpy(l.pinDigest, digest, sizeof digest);
  logins_.push_back(l);
  return ZEX_OK;
}

// Each successful login() needs one logout(). After two logins the first logout only lowers the
// count to 1; the second logs the token out for all sessions and drops the record, so the next PIN
// is checked by the token itself.
void Module::logout(CK_SESSION_HANDLE session, CK_SLOT_ID slot) {
  std::lock_guard<std::mutex> g(mu_);
  if (fn_ == nullptr) return;
  auto it = std::find_if(logins_.begin(), logins_.end(), [&](auto& l) { return l.slot == slot; });
  if (it == logins_.end()) return;
  if (--it->count == 0) {
    fn_->C_Logout(session);
    logins_.erase(it);
  }
}

// Without this, login() on a slot still in use would go on accepting the old PIN and refuse the
// new one.
void Module::pinChanged(CK_SLOT_ID slot, const char* pin) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& l : logins_)
    if (l.slot == slot) SHA256(reinterpret_cast<const unsigned char*>(pin), strlen(pin), l.pinDigest);
}

// Asks for the length first, then reads the value into a buffer of that size.
ZEXSTATUS getAttr(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type, Bytes& out) {
  CK_FUNCTION_LIST* f = Module::instance().fn();
  if (f == nullptr) return ZEX_E_P11_MODULE;
  CK_ATTRIBUTE a{type, nullptr, 0};
  CK_RV rv = f->C_GetAttributeValue(s, o, &a, 1);
  if (rv != CKR_OK) return statusOf(rv);
  // This marker is the largest CK_ULONG, not a size, so it must be caught before the buffer is
  // allocated.
  if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return zexP11Status(CKR_ATTRIBUTE_TYPE_INVALID);
  out.assign(a.ulValueLen, 0);
  a.pValue = out.data();
  rv = f->C_GetAttributeValue(s, o, &a, 1);
  if (rv != CKR_OK) return statusOf(rv);
  out.resize(a.ulValueLen);
  return ZEX_OK;
}

// Handles are fetched in batches of 32 until a short one: 70 objects arrive as 32, 32 and 6, and
// 64 take a third, empty batch. On an error out may keep the handles found so far.
ZEXSTATUS findObjects(CK_SESSION_HANDLE s, CK_ATTRIBUTE* tmpl, CK_ULONG count, std::vector<CK_OBJECT_HANDLE>& out) {
  out.clear();
  CK_FUNCTION_LIST* f = Module::instance().fn();
  if (f == nullptr) return ZEX_E_P11_MODULE;
  CK_RV rv = f->C_FindObjectsInit(s, tmpl, count);
  if (rv != CKR_OK) return statusOf(rv);
  CK_OBJECT_HANDLE batch[32];
  CK_ULONG n = 0;
  do {
    rv = f->C_FindObjects(s, batch, 32, &n);
    if (rv != CKR_OK) break;
    out.insert(out.end(), batch, batch + n);
  } while (n == 32);
  // Runs after a failed search too, since a search left open would make the session's next
  // C_FindObjectsInit fail.
  f->C_FindObjectsFinal(s);
  return statusOf(rv);
}

}  // namespace p11
