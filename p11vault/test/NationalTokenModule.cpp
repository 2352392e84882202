// A PKCS#11 module for tests: SoftHSM2 (the module named by
// ZEX_TEST_NATIONAL_TARGET) with national DSTU 4145 mechanisms in front of it,
// as a token of the national makers offers them. Keys of those mechanisms live
// in this module's memory until C_Finalize and are made and used by the engine
// the process has loaded; everything else is SoftHSM2's. It also counts the
// logins and can act out a process stopped amid its object writes (see
// NationalTokenModule.h).
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

// Wraps a real PKCS#11 module by handing out a copy of its function table with some entries
// replaced. A replacement looks at the mechanism, the object handle or the session's state, then
// either serves the call from the maps below or forwards it to the target. C_GetFunctionList has
// to come first, since it fills g_target, through which the others forward. The maps and the write
// countdown are shared by all sessions under g_mu, which is not recursive and is released before a
// call is forwarded.
#define CK_PTR *
#define CK_DECLARE_FUNCTION(returnType, name) returnType name
#define CK_DECLARE_FUNCTION_POINTER(returnType, name) returnType(*name)
#define CK_CALLBACK_FUNCTION(returnType, name) returnType(*name)
#include <p11-kit/pkcs11.h>

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include "NationalTokenModule.h"
#include "zecommon/dstu_records.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Object {
  std::map<CK_ATTRIBUTE_TYPE, Bytes> attrs;
  // A plain pointer without reference counting: copies of an Object share it, and only
  // destroyObject and finalize free it. It stays null in public key objects.
  EVP_PKEY* key = nullptr;  // the private key of a private key object
};

std::mutex g_mu;
CK_FUNCTION_LIST* g_target = nullptr;
CK_FUNCTION_LIST g_list;
std::map<CK_OBJECT_HANDLE, Object> g_objects;
// The first pair gets 0x7F000000 for the public key and 0x7F000001 for the private one. Ownership
// is judged by presence in g_objects alone, so these numbers must not meet a handle of the
// target's.
CK_OBJECT_HANDLE g_next = 0x7F000000;
// Matches of a session's running search that findObjects has yet to hand out.
std::map<CK_SESSION_HANDLE, std::vector<CK_OBJECT_HANDLE>> g_found;
// The key a session's next C_Sign uses; a session without an entry here signs through the target.
std::map<CK_SESSION_HANDLE, CK_OBJECT_HANDLE> g_signing;

std::map<CK_OBJECT_HANDLE, Object>& objects() { return g_objects; }

std::atomic<unsigned long> g_logins{0};
long g_writesLeft = -1;  // object writes before the stop; -1: none (under g_mu)
bool g_stopped = false;

enum class Write { Goes, StopsHere, Stopped };

// Whether an object write goes ahead, under g_mu.
Write nextWrite() {
  // With g_writesLeft at 2, two writes go ahead, the third gets StopsHere and sets g_stopped, and
  // later ones get Stopped. Only the write that the stop falls on sees StopsHere, which lets
  // setAttributeValue do its damage once.
  if (g_stopped) return Write::Stopped;
  if (g_writesLeft < 0) return Write::Goes;
  if (g_writesLeft == 0) {
    g_stopped = true;
    return Write::StopsHere;
  }
  --g_writesLeft;
  return Write::Goes;
}

CK_RV login(CK_SESSION_HANDLE s, CK_USER_TYPE type, CK_UTF8CHAR* pin, CK_ULONG len) {
  // Counted before the target answers, so refused logins count too.
  ++g_logins;
  return g_target->C_Login(s, type, pin, len);
}

CK_RV createObject(CK_SESSION_HANDLE s, CK_ATTRIBUTE* t, CK_ULONG n, CK_OBJECT_HANDLE* h) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    // Asking uses up one write of the countdown, whether or not the target then accepts the
    // object.
    if (nextWrite() != Write::Goes) return CKR_DEVICE_REMOVED;
  }
  return g_target->C_CreateObject(s, t, n, h);
}

CK_RV finalize(void* reserved) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    // Public key objects hold a null key, which EVP_PKEY_free ignores. The maps are emptied before
    // the target is finalized, while g_next runs on, so old handles are not given out again.
    for (auto& [h, obj] : objects()) EVP_PKEY_free(obj.key);
    objects().clear();
    g_found.clear();
    g_signing.clear();
  }
  return g_target->C_Finalize(reserved);
}

bool ours(CK_OBJECT_HANDLE h) { return objects().count(h) != 0; }

Bytes bytesOf(const CK_ATTRIBUTE& a) {
  const auto* p = static_cast<const unsigned char*>(a.pValue);
  return Bytes(p, p + a.ulValueLen);
}

template <typename T>
Bytes valueBytes(T v) {
  // The value's bytes as they lie in memory. A search compares whole byte strings, so T must be
  // the exact type callers put in their templates, or the lengths would differ.
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

CK_RV getMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
  // The two numbers in the answer are the smallest and largest key size, and the flag names the
  // one operation each mechanism offers.
  if (type == kNationalKeyPairGen || type == kNationalSign) {
    *info = CK_MECHANISM_INFO{163, 431, type == kNationalKeyPairGen ? CKF_GENERATE_KEY_PAIR : CKF_SIGN};
    return CKR_OK;
  }
  return g_target->C_GetMechanismInfo(slot, type, info);
}

// A key of the parameters, made by the engine.
EVP_PKEY* generate(const Bytes& params) {
  const unsigned char* p = params.data();
  EVP_PKEY* paramsKey = d2i_KeyParams(NID_dstu4145le, nullptr, &p, static_cast<long>(params.size()));
  if (paramsKey == nullptr) return nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(paramsKey, nullptr);
  // A context that comes without generation data gets it filled in here from the decoded
  // parameters, before keygen_init runs. The group is duplicated because paramsKey, which owns the
  // original, is freed separately.
  if (ctx != nullptr && EVP_PKEY_CTX_get_data(ctx) == nullptr) {
    const auto* dk = static_cast<const DSTU_KEY*>(EVP_PKEY_get0(paramsKey));
    auto* rec = static_cast<DSTU_KEYGEN_DATA*>(OPENSSL_zalloc(sizeof(DSTU_KEYGEN_DATA)));
    if (rec != nullptr && dk != nullptr && (rec->group = EC_GROUP_dup(EC_KEY_get0_group(dk->ec))) != nullptr) {
      rec->pkeyNid = NID_dstu4145le;
      EVP_PKEY_CTX_set_data(ctx, rec);
    } else {
      OPENSSL_free(rec);
    }
  }
  EVP_PKEY* key = nullptr;
  // Any failure ends in a null key, which generateKeyPair reports as CKR_DOMAIN_PARAMS_INVALID.
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(paramsKey);
  return key;
}

CK_RV generateKeyPair(CK_SESSION_HANDLE s, CK_MECHANISM* mech, CK_ATTRIBUTE* pubT, CK_ULONG pubN,
                      CK_ATTRIBUTE* privT, CK_ULONG privN, CK_OBJECT_HANDLE* pubH, CK_OBJECT_HANDLE* privH) {
  if (mech == nullptr || mech->mechanism != kNationalKeyPairGen)
    return g_target->C_GenerateKeyPair(s, mech, pubT, pubN, privT, privN, pubH, privH);
  Object pub, priv;
  // Template values are copied, so the caller's buffers may go after the call; a type given twice
  // keeps its last value.
  for (CK_ULONG i = 0; i < pubN; ++i) pub.attrs[pubT[i].type] = bytesOf(pubT[i]);
  for (CK_ULONG i = 0; i < privN; ++i) priv.attrs[privT[i].type] = bytesOf(privT[i]);
  // Nothing enters the object map until the key exists, so these early returns leave no half-made
  // pair behind.
  if (pub.attrs.count(CKA_EC_PARAMS) == 0) return CKR_TEMPLATE_INCOMPLETE;
  EVP_PKEY* key = generate(pub.attrs[CKA_EC_PARAMS]);
  if (key == nullptr) return CKR_DOMAIN_PARAMS_INVALID;
  // The public key's octets: the DER OCTET STRING its SubjectPublicKeyInfo holds.
  X509_PUBKEY* xp = nullptr;
  X509_PUBKEY_set(&xp, key);
  // pk points into xp, so the octets are copied out before xp is freed.
  const unsigned char* pk = nullptr;
  int pkLen = 0;
  X509_PUBKEY_get0_param(nullptr, &pk, &pkLen, nullptr, xp);
  pub.attrs[CKA_EC_POINT] = Bytes(pk, pk + pkLen);
  X509_PUBKEY_free(xp);
  // Set after the templates were copied, so class and key type hold these values whatever the
  // caller passed.
  pub.attrs[CKA_CLASS] = valueBytes<CK_OBJECT_CLASS>(CKO_PUBLIC_KEY);
  priv.attrs[CKA_CLASS] = valueBytes<CK_OBJECT_CLASS>(CKO_PRIVATE_KEY);
  priv.attrs[CKA_KEY_TYPE] = valueBytes<CK_KEY_TYPE>(kNationalKeyType);
  pub.attrs[CKA_KEY_TYPE] = valueBytes<CK_KEY_TYPE>(kNationalKeyType);
  priv.key = key;
  std::lock_guard<std::mutex> g(g_mu);
  *pubH = g_next++;
  *privH = g_next++;
  objects()[*pubH] = pub;
  objects()[*privH] = priv;
  return CKR_OK;
}

CK_RV getAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, CK_ATTRIBUTE* t, CK_ULONG n) {
  std::unique_lock<std::mutex> g(g_mu);
  if (!ours(h)) {
    g.unlock();
    return g_target->C_GetAttributeValue(s, h, t, n);
  }
  // One bad attribute does not end the loop: the others are still filled in, and each failed one
  // is marked by its length. The code returned is that of the last failure, so a missing attribute
  // followed by a short buffer gives CKR_BUFFER_TOO_SMALL.
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < n; ++i) {
    const auto& attrs = objects()[h].attrs;
    auto it = attrs.find(t[i].type);
    if (it == attrs.end()) {
      t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
    } else if (t[i].pValue == nullptr) {
      // A null buffer asks for the size only, which lets the caller allocate and call again.
      t[i].ulValueLen = it->second.size();
    } else if (t[i].ulValueLen < it->second.size()) {
      t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_BUFFER_TOO_SMALL;
    } else {
      std::memcpy(t[i].pValue, it->second.data(), it->second.size());
      t[i].ulValueLen = it->second.size();
    }
  }
  return rv;
}

CK_RV setAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, CK_ATTRIBUTE* t, CK_ULONG n) {
  std::unique_lock<std::mutex> g(g_mu);
  const Write w = nextWrite();
  if (w != Write::Goes) {
    // SoftHSM2's file store rewrites the object's file in place: stopped
    // there, the object is lost.
    g.unlock();
    // Goes straight to the target's table, so this loss is not itself counted as a write. An
    // object held in this module keeps its old attributes, and later stopped changes destroy
    // nothing more.
    if (w == Write::StopsHere && !ours(h)) g_target->C_DestroyObject(s, h);
    return CKR_DEVICE_REMOVED;
  }
  if (!ours(h)) {
    g.unlock();
    return g_target->C_SetAttributeValue(s, h, t, n);
  }
  // An attribute the object lacked is added, not refused.
  for (CK_ULONG i = 0; i < n; ++i) objects()[h].attrs[t[i].type] = bytesOf(t[i]);
  return CKR_OK;
}

CK_RV destroyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h) {
  std::unique_lock<std::mutex> g(g_mu);
  // Counted before the owner of the handle is known, so deletions in both stores use up the
  // countdown.
  if (nextWrite() != Write::Goes) return CKR_DEVICE_REMOVED;
  auto it = objects().find(h);
  if (it == objects().end()) {
    g.unlock();
    return g_target->C_DestroyObject(s, h);
  }
  EVP_PKEY_free(it->second.key);
  objects().erase(it);
  return CKR_OK;
}

CK_RV findObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE* t, CK_ULONG n) {
  // The target's search starts first and stays open beside ours; if it is refused, no search is
  // recorded here either. findObjectsFinal closes both.
  const CK_RV rv = g_target->C_FindObjectsInit(s, t, n);
  if (rv != CKR_OK) return rv;
  std::lock_guard<std::mutex> g(g_mu);
  auto& found = g_found[s];
  found.clear();
  for (const auto& [h, obj] : objects()) {
    // Every template attribute must be present with equal bytes, so an empty template matches all
    // objects held here.
    bool match = true;
    for (CK_ULONG i = 0; i < n && match; ++i) {
      auto it = obj.attrs.find(t[i].type);
      match = it != obj.attrs.end() && it->second == bytesOf(t[i]);
    }
    if (match) found.push_back(h);
  }
  return CKR_OK;
}

CK_RV findObjects(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE* out, CK_ULONG max, CK_ULONG* count) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    auto& found = g_found[s];
    // Our matches go out before the target's, and one answer never mixes the two. With two matches
    // here and max 1, the first two calls give one each and the third reaches the target. A short
    // answer therefore does not mean the search is over; only a count of zero does.
    if (!found.empty()) {
      CK_ULONG n = 0;
      while (n < max && !found.empty()) {
        out[n++] = found.back();
        found.pop_back();
      }
      *count = n;
      return CKR_OK;
    }
  }
  return g_target->C_FindObjects(s, out, max, count);
}

CK_RV findObjectsFinal(CK_SESSION_HANDLE s) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_found.erase(s);
  }
  return g_target->C_FindObjectsFinal(s);
}

CK_RV signInit(CK_SESSION_HANDLE s, CK_MECHANISM* mech, CK_OBJECT_HANDLE h) {
  std::unique_lock<std::mutex> g(g_mu);
  if (!ours(h)) {
    g.unlock();
    return g_target->C_SignInit(s, mech, h);
  }
  // A public key object is refused here too, because its key is null.
  if (mech == nullptr || mech->mechanism != kNationalSign || objects()[h].key == nullptr)
    return CKR_KEY_TYPE_INCONSISTENT;
  g_signing[s] = h;
  return CKR_OK;
}

// r and s, each half big-endian, from the engine's OCTET STRING of their
// little-endian halves.
CK_RV sign(CK_SESSION_HANDLE s, CK_BYTE* data, CK_ULONG len, CK_BYTE* sig, CK_ULONG* sigLen) {
  std::unique_lock<std::mutex> g(g_mu);
  auto at = g_signing.find(s);
  if (at == g_signing.end()) {
    g.unlock();
    return g_target->C_Sign(s, data, len, sig, sigLen);
  }
  EVP_PKEY* key = objects()[at->second].key;
  g_signing.erase(at);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t n = 0;
  Bytes der;
  // The first EVP_PKEY_sign call only reports the size needed. If any step fails, der ends up
  // empty and the function returns CKR_FUNCTION_FAILED.
  if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, nullptr, &n, data, len) == 1) {
    der.resize(n);
    if (EVP_PKEY_sign(ctx, der.data(), &n, data, len) == 1) der.resize(n);
    else der.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  const unsigned char* p = der.data();
  ASN1_OCTET_STRING* os = der.empty() ? nullptr : d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(der.size()));
  if (os == nullptr) return CKR_FUNCTION_FAILED;
  const CK_ULONG half = static_cast<CK_ULONG>(os->length / 2);
  if (*sigLen < 2 * half) {
    ASN1_OCTET_STRING_free(os);
    *sigLen = 2 * half;
    return CKR_BUFFER_TOO_SMALL;
  }
  // Each half is reversed in its own place: with 64 octets half is 32, so sig[0] takes data[31],
  // sig[31] takes data[0], and sig[32] takes data[63].
  for (CK_ULONG i = 0; i < half; ++i) {
    sig[i] = os->data[half - 1 - i];
    sig[half + i] = os->data[2 * half - 1 - i];
  }
  *sigLen = 2 * half;
  ASN1_OCTET_STRING_free(os);
  return CKR_OK;
}

}  // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST** out) {
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> g(g_mu);
  // The target is loaded once; later calls return the same table, and a changed environment
  // variable then has no effect. While no target could be opened, each call tries again.
  if (g_target == nullptr) {
    const char* path = getenv("ZEX_TEST_NATIONAL_TARGET");
    void* h = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    auto get = h != nullptr ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(h, "C_GetFunctionList")) : nullptr;
    if (get == nullptr || get(&g_target) != CKR_OK || g_target == nullptr) return CKR_GENERAL_ERROR;
    // Entries not replaced below keep the target's own functions, so those calls bypass this
    // module altogether.
    g_list = *g_target;
    g_list.C_Finalize = finalize;
    g_list.C_GetMechanismInfo = getMechanismInfo;
    g_list.C_GenerateKeyPair = generateKeyPair;
    g_list.C_GetAttributeValue = getAttributeValue;
    g_list.C_SetAttributeValue = setAttributeValue;
    g_list.C_DestroyObject = destroyObject;
    g_list.C_FindObjectsInit = findObjectsInit;
    g_list.C_FindObjects = findObjects;
    g_list.C_FindObjectsFinal = findObjectsFinal;
    g_list.C_SignInit = signInit;
    g_list.C_Login = login;
    g_list.C_CreateObject = createObject;
    g_list.C_Sign = sign;
  }
  *out = &g_list;
  return CKR_OK;
}

extern "C" unsigned long ZeXTestTokenLogins() { return g_logins.load(); }

extern "C" void ZeXTestTokenStopAfter(long writes) {
  std::lock_guard<std::mutex> g(g_mu);
  // Clearing g_stopped as well lets a test revive the token: -1 restores normal writing, while 0
  // makes the very next write the one that stops.
  g_writesLeft = writes;
  g_stopped = false;
}
