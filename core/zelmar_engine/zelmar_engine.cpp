// Start-up and unload of the core library, the binding of the national engine
// and the thin layer through which the core reaches the national algorithms.
#include "zex/zelmar_engine.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "zelrtl2/files.h"
#include "zex/cfg_macro.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/ossl_refs.h"
#include "zex/startup_hooks.h"
#include "zex/zlog.h"
#include "zex/seam.h"

namespace {
// The steps before the load entry puts the core's in place: none.
class NoCoreSteps final : public ZeXCoreSteps {
 public:
  void ownExtensionMethods() const override {}
  void privateExtensionMethods() const override {}
  void beforeUnload() const override {}
};
constinit const NoCoreSteps kNoCoreSteps;
constinit ZeXSeamSlot<ZeXCoreSteps> gCoreSteps{kNoCoreSteps};
}  // namespace

const ZeXCoreSteps& zexCoreSteps() { return gCoreSteps.get(); }

const ZeXCoreSteps* zexSetCoreSteps(const ZeXCoreSteps* steps) { return gCoreSteps.set(steps); }

namespace {

// Start-up, unload and the engine folder change under one lock; the caches
// that any thread may fill or read on first use are atomics.
std::mutex gInitLock;
std::atomic<ENGINE*> gEngine{nullptr};
std::atomic<const RAND_METHOD*> gRandMethod{nullptr};
std::atomic<const EVP_MD*> gDstu7564_256{nullptr};
std::atomic<const EVP_MD*> gDstu7564_384{nullptr};
std::atomic<const EVP_MD*> gDstu7564_512{nullptr};
std::atomic<const EVP_MD*> gDstu34311{nullptr};
std::atomic<const EVP_MD*> gDefUA{nullptr};
std::atomic<const EVP_MD*> gDefNonUA{nullptr};
std::string gEngineHome;
bool gEngineHomeSet = false;
std::atomic<int> gPlyBadExtNid{0};
bool gAliasesRegistered = false;
bool gUnloadRegistered = false;

CRYPTO_malloc_fn gSavedMalloc = nullptr;
CRYPTO_realloc_fn gSavedRealloc = nullptr;
CRYPTO_free_fn gSavedFree = nullptr;

std::mutex gAmethLock;
const EVP_PKEY_ASN1_METHOD* gDstuAmeth = nullptr;
ENGINE* gDstuAmethEngine = nullptr;
const EVP_PKEY_METHOD* gDstuPmeth = nullptr;

constexpr const char* kConfigFormat =
    "openssl_conf = openssl_def\n\n[openssl_def]\nengines = engine_section\n\n[engine_section]\n"
    "zelmar_engine = zelmar_engine_section\n\n[zelmar_engine_section]\nengine_id = %s\n"
    "dynamic_path = %s \ndefault_algorithms = ALL\n\n";

std::string lastOpenSSLErrorText() {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return buf;
}

// The engine library: in the engine folder when one is set, else beside the
// core library; then in the PROGRAMDIR folder. Empty (and logged) when absent.
TCString findEngineLibrary() {
  TCString folder;
  if (gEngineHomeSet) {
    folder = gEngineHome.c_str();
  } else {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&findEngineLibrary), &info) && info.dli_fname)
      folder = extractFilePath(info.dli_fname);
  }
  if (!folder.isEmpty()) {
    TCString path = makePathName(folder.c_str(), ZEX_ENGINE_FILE);
    if (fileExists(path.c_str())) return path;
  }
  folder = getCFGMacroValue("PROGRAMDIR");
  TCString path = makePathName(folder.c_str(), ZEX_ENGINE_FILE);
  if (fileExists(path.c_str())) return path;
  zexLog(ZEX_E_CRYPTO_INIT,
         "В папке '%s' отсутствует библиотека поддержки национальных стандартов '%s'!",
         folder.c_str(), ZEX_ENGINE_FILE);
  return TCString();
}

ENGINE* engineById() {
  ERR_set_mark();
  ENGINE* e = ENGINE_by_id(ZEX_ENGINE_ID);
  ERR_pop_to_mark();
  return e;
}

ENGINE* loadEngine() {
  if (ENGINE* known = engineById()) return known;
  const TCString file = findEngineLibrary();
  if (file.isEmpty()) return nullptr;
  const TCString text = zexEngineConfigText(ZEX_ENGINE_ID, file.c_str());

  ze::OsslPtr<CONF, NCONF_free> conf(NCONF_new(nullptr));
  if (!conf) return nullptr;
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  ENGINE_load_builtin_engines();
  OPENSSL_load_builtin_modules();

  ze::BioPtr bio(BIO_new_mem_buf(text.c_str(), -1));
  ENGINE* e = nullptr;
  if (!bio) {
    zexLog(ZEX_E_CRYPTO_INIT, "Инициализация Zelmar Engine. NCONF_load_bio:  %s", lastOpenSSLErrorText().c_str());
  } else if (NCONF_load_bio(conf.get(), bio.get(), nullptr) <= 0) {
    zexLog(ZEX_E_CRYPTO_INIT, "Инициализация Zelmar Engine. NCONF_load_bio:  %s", lastOpenSSLErrorText().c_str());
  } else if (CONF_modules_load(conf.get(), nullptr, 0) <= 0) {
    zexLog(ZEX_E_CRYPTO_INIT, "Инициализация Zelmar Engine. CONF_modules_load: %s",
           lastOpenSSLErrorText().c_str());
  } else if ((e = engineById()) != nullptr) {
    ENGINE_set_default(e, ENGINE_METHOD_ALL);
    ENGINE_set_default_pkey_meths(e);
    ENGINE_set_default_pkey_asn1_meths(e);
  } else {
    zexLog(ZEX_E_CRYPTO_INIT, "Инициализация Zelmar Engine. Не удалось загрузить engine с id 'zelmar_engine'!");
  }
  ERR_clear_error();
  return e;
}

void addDigestAlias(const char* alias, const char* name) {
  OBJ_NAME_add(alias, OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS, name);
}

// Aliases and extension methods go in once per process, whatever the number of
// successful bindings.
void registerAliases() {
  if (gAliasesRegistered) return;
  gAliasesRegistered = true;
  addDigestAlias("ecdsa-with-SHA256", "SHA256");
  addDigestAlias("ecdsa-with-SHA384", "SHA384");
  addDigestAlias("ecdsa-with-SHA512", "SHA512");
  X509V3_EXT_add_alias(NID_freshest_crl, NID_crl_distribution_points);
  if (const int ownerId = zexNid(zexobj::zelmarUID)) X509V3_EXT_add_alias(ownerId, NID_subject_key_identifier);
  X509V3_EXT_add_alias(NID_delta_crl, NID_crl_number);
  zexCoreSteps().ownExtensionMethods();
  addDigestAlias("k_dstu4145le", "dstu7564-256");
  addDigestAlias("k384_dstu4145le", "dstu7564-384");
  addDigestAlias("k512_dstu4145le", "dstu7564-512");
  zexCoreSteps().privateExtensionMethods();
}

// Two threads may both look a digest up at first; they find the same one.
const EVP_MD* cachedDigest(std::atomic<const EVP_MD*>& cache, const char* name) {
  if (const EVP_MD* md = cache.load(std::memory_order_acquire)) return md;
  const EVP_MD* md = zexDigestByNid(OBJ_sn2nid(name));
  if (!md) {
    ERR_set_mark();
    md = EVP_get_digestbyname(name);
    ERR_pop_to_mark();
  }
  if (md) cache.store(md, std::memory_order_release);
  return md;
}

// A digest or cipher of a NID: by its short name, else from the bound engine.
template <class Method>
const Method* methodByNid(int nid, const Method* (*byName)(const char*), const Method* (*fromEngine)(ENGINE*, int)) {
  if (nid == NID_undef) return nullptr;
  ERR_set_mark();
  const char* sn = OBJ_nid2sn(nid);
  const Method* m = sn ? byName(sn) : nullptr;
  if (ENGINE* e = gEngine.load(); !m && e) m = fromEngine(e, nid);
  ERR_pop_to_mark();
  return m;
}

void* coreMalloc(size_t n, const char*, int) { return std::malloc(n); }
void* coreRealloc(void* p, size_t n, const char*, int) { return std::realloc(p, n); }
void coreFree(void* p, const char*, int) { std::free(p); }

// Unload: runs from OpenSSL's own exit hook, before OpenSSL frees its state,
// whatever the order of the process's other exit handlers.
void coreUnload() {
  zexCoreSteps().beforeUnload();
  ZeX_OSSLCleanup();
}

// Once per process. The core stays mapped from here on, since OpenSSL keeps
// the address of the handler until it exits.
void registerUnload() {
  if (gUnloadRegistered) return;
  gUnloadRegistered = true;
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&coreUnload), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  OPENSSL_atexit(coreUnload);
}


}  // namespace

TCString zexEngineConfigText(const char* engineId, const char* fileName) {
  TCString path = fileName ? fileName : "";
  path.replace("\\", "/");
  // A folder name may hold characters the configuration parser reads as a
  // comment, a variable, a quote or a line end: they are escaped so the name
  // stays whole and cannot add lines of its own.
  TCString escaped;
  for (const char* p = path.c_str(); *p; ++p) {
    switch (*p) {
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '#': case '$': case '"': case '\'':
        escaped += '\\';
        escaped += *p;
        break;
      default: escaped += *p;
    }
  }
  return TCString::format(kConfigFormat, engineId ? engineId : "", escaped.c_str());
}

extern "C" {

ZEXSTATUS ZeX_OSSLInit() {
  if (gEngine.load()) return ZEX_OK;
  std::lock_guard<std::mutex> lock(gInitLock);
  if (gEngine.load()) return ZEX_OK;
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  zexCreateSystemObjects();
  if (!gPlyBadExtNid.load())
    gPlyBadExtNid = dll_OBJ_create("1.3.6.1.5.5.7.0.18.3", "ply_badExt", "ply bad extension");

  gEngine = loadEngine();
  registerUnload();
  if (!gEngine.load()) {
    zexLog(ZEX_E_ENGINE_LOAD, "Ошибка загрузки 'ZeEngine.so '");
    return ZEX_E_ENGINE_LOAD;
  }
  registerAliases();
  return ZEX_OK;
}

void ZeX_OSSLCleanup() {
  std::lock_guard<std::mutex> lock(gInitLock);
  CONF_modules_unload(1);
  if (ENGINE* engine = gEngine.load()) {
    // Out of every default table and the engine list, so that the last
    // reference frees the engine (and unloads its module) here.
    ENGINE_unregister_ciphers(engine);
    ENGINE_unregister_digests(engine);
    ENGINE_unregister_RAND(engine);
    ENGINE_unregister_pkey_meths(engine);
    ENGINE_unregister_pkey_asn1_meths(engine);
    ENGINE_unregister_RSA(engine);
    ENGINE_unregister_DSA(engine);
    ENGINE_unregister_DH(engine);
    ENGINE_unregister_EC(engine);
    // OpenSSL keeps the default random engine it picked; let it pick again.
    RAND_set_rand_method(nullptr);
    ENGINE_remove(engine);
    {
      std::lock_guard<std::mutex> amethLock(gAmethLock);
      ENGINE_finish(gDstuAmethEngine);
      gDstuAmethEngine = nullptr;
      gDstuAmeth = nullptr;
      gDstuPmeth = nullptr;
    }
    gEngine = nullptr;
    ENGINE_free(engine);  // the process-wide reference taken at start-up
    // What came from the engine is gone with it.
    gRandMethod = nullptr;
    gDstu7564_256 = nullptr;
    gDstu7564_384 = nullptr;
    gDstu7564_512 = nullptr;
    gDstu34311 = nullptr;
    gDefUA = nullptr;
  }
  gAliasesRegistered = false;  // the extension aliases go with the table below
  ERR_remove_thread_state(nullptr);
  X509V3_EXT_cleanup();
  ASN1_STRING_TABLE_cleanup();
  ERR_clear_error();
}

const char* zmr_set_engineHome(const char* folder) {
  std::lock_guard<std::mutex> lock(gInitLock);
  gEngineHomeSet = folder != nullptr && *folder != '\0';
  gEngineHome = gEngineHomeSet ? folder : "";
  return folder;
}

ENGINE* getZelmarEngine() { return gEngine.load(); }

ZEXSTATUS ZeX_GenRandom(void* buffer, int length) {
  ENGINE* engine = gEngine.load();
  if (!engine) return ZEX_E_CRYPTO_INIT;
  const RAND_METHOD* method = gRandMethod.load(std::memory_order_acquire);
  if (!method) {
    method = ENGINE_get_RAND(engine);
    gRandMethod.store(method, std::memory_order_release);
  }
  if (!method || !method->bytes) return ZEX_E_CRYPTO_INIT;
  if (length <= 0) return ZEX_OK;
  if (!buffer) return ZEX_E_MISSING_PARAM;
  return method->bytes(static_cast<unsigned char*>(buffer), length) == 1 ? ZEX_OK : ZEX_E_CRYPTO_OPERATION;
}

const EVP_MD* dstu7564_256_md() { return cachedDigest(gDstu7564_256, "dstu7564-256"); }
const EVP_MD* dstu7564_384_md() { return cachedDigest(gDstu7564_384, "dstu7564-384"); }
const EVP_MD* dstu7564_512_md() { return cachedDigest(gDstu7564_512, "dstu7564-512"); }
const EVP_MD* dstu34311_md() { return cachedDigest(gDstu34311, "dstu34311"); }

const EVP_MD* defUA_md() {
  const EVP_MD* md = gDefUA.load();
  return md ? md : dstu34311_md();
}
const EVP_MD* set_defUA_md(const EVP_MD* md) { return gDefUA = md; }
const EVP_MD* defNonUA_md() {
  const EVP_MD* md = gDefNonUA.load();
  return md ? md : EVP_sha1();
}
const EVP_MD* set_defNonUA_md(const EVP_MD* md) { return gDefNonUA = md; }

const EVP_MD* dstu_sign_md(int nid) {
  if (nid == NID_undef) return nullptr;
  if (nid == NID_dstu34311 || nid == NID_dstu4145le || nid == NID_dstu4145be) return dstu34311_md();
  if (nid == zexNid(zexobj::k_dstu4145le)) return dstu7564_256_md();
  if (nid == zexNid(zexobj::k384_dstu4145le)) return dstu7564_384_md();
  if (nid == zexNid(zexobj::k512_dstu4145le)) return dstu7564_512_md();
  return nullptr;
}

const EVP_MD* zexDigestByNid(int nid) { return methodByNid(nid, EVP_get_digestbyname, ENGINE_get_digest); }

const EVP_CIPHER* zexCipherByNid(int nid) { return methodByNid(nid, EVP_get_cipherbyname, ENGINE_get_cipher); }

bool isDSTU4145wsG34311_nid(int nid) { return nid == NID_dstu4145le || nid == NID_dstu4145be; }

bool isKDSTU4145_nid(int nid) {
  return nid != NID_undef && (nid == zexNid(zexobj::k_dstu4145le) || nid == zexNid(zexobj::k384_dstu4145le) ||
                              nid == zexNid(zexobj::k512_dstu4145le));
}

bool isDSTU4145_nid(int nid) { return isDSTU4145wsG34311_nid(nid) || isKDSTU4145_nid(nid); }

int mapDSTU4145Sign_nid(int nid) { return isDSTU4145_nid(nid) ? NID_dstu4145le : nid; }
int mapDSTU_PB_nid(int nid) { return mapDSTU4145Sign_nid(nid); }

// Only the big-endian form folds into the key type: the build's further
// identifier 1070 is a stock cipher here.
int map_dstu_nid(int nid) { return nid == NID_dstu4145be ? NID_dstu4145le : nid; }

X509_ALGOR* X509_PUBKEY_getAlg(X509_PUBKEY* pubkey) {
  X509_ALGOR* alg = nullptr;
  if (!pubkey || !X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, pubkey)) return nullptr;
  return alg;
}

int getX509_ALGOR_nid(const X509_ALGOR* alg) {
  if (!alg) return NID_undef;
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return map_dstu_nid(OBJ_obj2nid(obj));
}

const unsigned char* getX509_ALGOR_data(const X509_ALGOR* alg, int* length, int type) {
  if (!alg) return nullptr;
  int ptype = V_ASN1_UNDEF;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  // Only string-valued parameters carry bytes.
  if (ptype != type || !pval || type == V_ASN1_OBJECT || type == V_ASN1_NULL || type == V_ASN1_BOOLEAN ||
      type == V_ASN1_UNDEF)
    return nullptr;
  const auto* s = static_cast<const ASN1_STRING*>(pval);
  if (length) *length = ASN1_STRING_length(s);
  return ASN1_STRING_get0_data(s);
}

ASN1_OCTET_STRING* getX509PublicKey(X509_PUBKEY* pubkey) {
  const unsigned char* bits = nullptr;
  int length = 0;
  X509_ALGOR* alg = nullptr;
  if (!pubkey || !X509_PUBKEY_get0_param(nullptr, &bits, &length, &alg, pubkey)) return nullptr;
  // An EC point is never wrapped, though its first byte (4) reads as an OCTET STRING tag and
  // the next one as a length: about one key in 256 would otherwise lose its first two bytes.
  if (getX509_ALGOR_nid(alg) != NID_X9_62_id_ecPublicKey) {
    const unsigned char* p = bits;
    ERR_set_mark();
    ze::Asn1OctetPtr key(d2i_ASN1_OCTET_STRING(nullptr, &p, length));
    ERR_pop_to_mark();
    if (key && p == bits + length) return key.release();  // the caller's
  }
  ze::Asn1OctetPtr key(ASN1_OCTET_STRING_new());
  if (key && !ASN1_OCTET_STRING_set(key.get(), bits, length)) return nullptr;
  return key.release();  // the caller's
}

X509_PUBKEY* make_X509_PUBKEY(const X509_ALGOR* alg, const unsigned char* key, int length) {
  if (!alg || length < 0 || (length > 0 && !key)) return nullptr;
  const ASN1_OBJECT* obj = nullptr;
  int ptype = V_ASN1_UNDEF;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg);

  ze::X509PubkeyPtr pub(X509_PUBKEY_new());
  ze::Asn1ObjectPtr objCopy(OBJ_dup(obj));
  ze::Asn1StringPtr seqParam;
  ze::Asn1ObjectPtr oidParam;
  void* paramCopy = nullptr;
  int paramType = V_ASN1_UNDEF;
  if (ptype == V_ASN1_SEQUENCE && pval) {
    seqParam.reset(ASN1_STRING_dup(static_cast<const ASN1_STRING*>(pval)));
    paramCopy = seqParam.get();
    paramType = paramCopy ? V_ASN1_SEQUENCE : V_ASN1_UNDEF;
  } else if (ptype == V_ASN1_OBJECT && pval) {
    oidParam.reset(OBJ_dup(static_cast<const ASN1_OBJECT*>(pval)));
    paramCopy = oidParam.get();
    paramType = paramCopy ? V_ASN1_OBJECT : V_ASN1_UNDEF;
  } else if (ptype == V_ASN1_NULL) {
    paramType = V_ASN1_NULL;
  }
  ze::OsslBytesPtr keyCopy(static_cast<unsigned char*>(OPENSSL_malloc(length > 0 ? length : 1)));
  if (keyCopy && length > 0) std::memcpy(keyCopy.get(), key, length);
  if (!pub || !objCopy || !keyCopy ||
      !X509_PUBKEY_set0_param(pub.get(), objCopy.get(), paramType, paramCopy, keyCopy.get(), length))
    return nullptr;
  // The key structure owns the copies now.
  objCopy.release();
  seqParam.release();
  oidParam.release();
  keyCopy.release();
  return pub.release();  // the caller's
}

EVP_PKEY* X509_PUBKEY_decode(X509_PUBKEY* pubkey) {
  const int nid = getX509_ALGOR_nid(X509_PUBKEY_getAlg(pubkey));
  // Decoded from its DER form: OpenSSL picks the key type from the OID and lets
  // its decoder (or the engine's key ASN.1 method) read the key.
  unsigned char* der = nullptr;
  const int derLength = pubkey ? i2d_X509_PUBKEY(pubkey, &der) : -1;
  ze::OsslBytesPtr written(der);
  ze::EvpPkeyPtr pkey;
  ERR_set_mark();
  if (derLength > 0) {
    const unsigned char* p = written.get();
    pkey.reset(d2i_PUBKEY(nullptr, &p, derLength));
  }
  ERR_pop_to_mark();
  written.reset();
  if (pkey) return pkey.release();  // the caller's
  // A key type without a public-key decoder ("method not supported") is not
  // told apart here: OpenSSL 3.0 neither shows whether a type's ASN.1 method
  // has such a decoder nor keeps the reason its decoding failed with, so that
  // case is reported as a decode error.
  ENGINE* e = nullptr;
  const int reason = (nid != NID_undef && EVP_PKEY_asn1_find(&e, nid)) ? X509_R_PUBLIC_KEY_DECODE_ERROR
                                                                      : X509_R_UNSUPPORTED_ALGORITHM;
  ENGINE_finish(e);
  ERR_new();
  ERR_set_debug("zelmar_engine", 0, "X509_PUBKEY_decode");
  ERR_set_error(ERR_LIB_X509, reason, nullptr);
  return nullptr;
}

int _EVP_PKEY_id(const EVP_PKEY* pkey) { return pkey ? map_dstu_nid(EVP_PKEY_get_id(pkey)) : NID_undef; }

extern "C++" {
namespace {
// The key structure of OpenSSL 3 is well over 96 bytes; its counter sits in the first half.
const ZeXOsslRefCounter<EVP_PKEY>& pkeyRefs() {
  static const ZeXOsslRefCounter<EVP_PKEY> refs(EVP_PKEY_new, EVP_PKEY_up_ref, EVP_PKEY_free, 96);
  return refs;
}
}  // namespace
}  // extern "C++"

int EVP_PKEY_get_refs(const EVP_PKEY* pkey) { return pkeyRefs().get(pkey); }

void EVP_PKEY_set_refs(EVP_PKEY* pkey, int count) { pkeyRefs().set(pkey, count); }

bool checkEngAmeth() {
  std::lock_guard<std::mutex> lock(gAmethLock);
  ENGINE* e = nullptr;
  gDstuAmeth = EVP_PKEY_asn1_find(&e, NID_dstu4145le);
  ENGINE_finish(gDstuAmethEngine);
  gDstuAmethEngine = e;
  gDstuPmeth = e ? ENGINE_get_pkey_meth(e, NID_dstu4145le) : nullptr;
  if (!gDstuAmeth) return false;
  int id = 0, flags = 0;
  EVP_PKEY_asn1_get0_info(&id, nullptr, &flags, nullptr, nullptr, gDstuAmeth);
  return (flags & ASN1_PKEY_ALIAS) != 0 || id != NID_dstu4145le;
}

unsigned char* ec_reverceBuf(const unsigned char* source, unsigned char* target, int length) {
  if (!source || !target || length <= 0) return target;
  if (source == target) {
    // In place: swap from both ends, whatever the length.
    for (int i = 0, j = length - 1; i < j; ++i, --j) std::swap(target[i], target[j]);
  } else {
    for (int i = 0; i < length; ++i) target[i] = source[length - 1 - i];
  }
  return target;
}

void setMemFunc() {
  CRYPTO_get_mem_functions(&gSavedMalloc, &gSavedRealloc, &gSavedFree);
  // OpenSSL takes new functions only before its first allocation; later calls are refused.
  if (gSavedMalloc) CRYPTO_set_mem_functions(coreMalloc, coreRealloc, coreFree);
}

void resetMemFunc() {
  if (gSavedMalloc) CRYPTO_set_mem_functions(gSavedMalloc, gSavedRealloc, gSavedFree);
}

int zexPlyBadExtNid() { return gPlyBadExtNid; }

}  // extern "C"
