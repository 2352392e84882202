// Exported functions over one container context: its life cycle, key
// generation from a profile, the context's objects as DER, text views and flat
// records, rights, extension texts, verification and the planned key change.
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zelrtl2/log.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeXCntHandles.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXDevices.h"
#include "zex/nskz_pk7_lib.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXPchk.h"
#include "zex/capi/ZeXApiContainers.h"
#include "zex/capi/ZeXApiDatabase.h"
#include "zex/capi/ZeXApiObjects.h"
#include "zex/objects.h"
#include "zex/status.h"
#include "zex/zlog.h"
#if __has_include("zex/ZeXReqParamMaker.h")
#include "zex/ZeXReqParamMaker.h"
// Defined only when the header is found at compile time. ZeX_GenerateKeysEx then hands the work to
// the maker; otherwise it answers ZEX_E_NOT_SUPPORTED after the same argument checks.
#define ZEX_HAVE_REQ_PARAM_MAKER 1
#endif

namespace {

// The debug category of the lines written here; the output mask must contain this bit for them to
// be seen.
constexpr uint32_t kDbgApi = 0x200;
// Decides only whether ZeX_CheckAdminCtx writes its line; the line itself still goes out under
// kDbgApi.
constexpr uint32_t kDbgAdmin = 0x10;

// Widens the integer handle through uintptr_t so that it matches %p in the debug lines. The
// pointer is for printing and is not dereferenced.
void* handlePtr(HZeXCnt h) { return reinterpret_cast<void*>(static_cast<uintptr_t>(h)); }

// The DER of a context's object (selectors 1 to 10), in a buffer of its own.
ZEXSTATUS objectDer(TZeX509Csp* csp, int selector, std::vector<uint8_t>& der) {
  // Checked before the context is asked, so selectors such as 0, 11 or -3 end as "no such object".
  // selectorKind relies on this, since its default branch would call any number a certificate.
  if (selector < ZEX_SEL_REQUEST || selector > ZEX_SEL_KA_NEW_CERTIFICATE) return ZEX_E_NO_KEY;
  uint32_t length = 0;
  // The first call has no buffer and only asks for the length; the second fills a buffer of that
  // size. An error becomes ZEX_E_NO_KEY, but a status that is neither OK nor an error is passed on
  // as it is.
  ZEXSTATUS st = csp->ZeX_GetX509Object(nullptr, &length, selector);
  if (st != ZEX_OK) return zexIsError(st) ? ZEX_E_NO_KEY : st;
  if (length == 0) return ZEX_E_NO_KEY;
  der.resize(length);
  // At this point the object is known to exist, so every status other than OK, error or not,
  // becomes ZEX_E_NO_KEY.
  st = csp->ZeX_GetX509Object(der.data(), &length, selector);
  if (st != ZEX_OK) return ZEX_E_NO_KEY;
  // The second call may report a shorter length than the first; cutting the buffer keeps zero
  // bytes of the resize from reaching the decoder.
  der.resize(length);
  return ZEX_OK;
}

// The object kind of what a selector gives.
int selectorKind(int selector) {
  // The kind chooses the class that decodes the bytes, so it must agree with what the context
  // returns for that selector. Plain and signed requests have different classes; the remaining
  // selectors give certificates.
  switch (selector) {
    case ZEX_SEL_REQUEST:
    case ZEX_SEL_KA_REQUEST:
      return ZEX_KIND_REQ;
    case ZEX_SEL_SIGNED_REQUEST:
    case ZEX_SEL_KA_SIGNED_REQUEST:
      return ZEX_KIND_SIGN_REQ;
    default:
      return ZEX_KIND_X509;
  }
}

// An object of the kind decoded from DER bytes: 0xC0800011 for a kind
// without a class, 0xC080000D for bytes that do not decode.
ZEXSTATUS decodeObject(const void* der, uint32_t length, int kind, std::unique_ptr<TZeX509Base>& out) {
  // The object is built before the bytes are looked at, so an unknown kind with empty bytes
  // reports the bad kind, not a decoding error.
  std::unique_ptr<TZeX509Base> object(buildZeXBase(kind));
  if (object == nullptr) return ZEX_E_BAD_OBJECT_TYPE;
  // The upper limit keeps the cast to long below from turning negative where long has 32 bits.
  if (der == nullptr || length == 0 || length > 0x7FFFFFFFu) return ZEX_E_ASN1_DECODE;
  const unsigned char* p = static_cast<const unsigned char*>(der);
  const unsigned char* end = object->d2i(p, static_cast<long>(length));
  // A failed d2i leaves entries in OpenSSL's error queue for this thread; they are dropped so that
  // a later call does not take them for its own.
  ERR_clear_error();
  if (end == nullptr) return ZEX_E_ASN1_DECODE;
  // The result is handed over only after a successful decode; on every error the caller's pointer
  // stays as it was.
  out = std::move(object);
  return ZEX_OK;
}

// Goes through DER instead of borrowing the context's object: the caller gets an independent
// object that it owns, whatever happens to the context afterwards.
ZEXSTATUS contextObject(TZeX509Csp* csp, int selector, std::unique_ptr<TZeX509Base>& out) {
  std::vector<uint8_t> der;
  ZEXSTATUS st = objectDer(csp, selector, der);
  if (st != ZEX_OK) return st;
  // The container's own bytes: a failure here means they are damaged.
  st = decodeObject(der.data(), static_cast<uint32_t>(der.size()), selectorKind(selector), out);
  return st == ZEX_OK ? st : ZEX_E_NO_KEY;
}

// The view rule: the text and its terminator when they fit in *size; else
// *size is set to what is needed, an error only when a buffer was given.
ZEXSTATUS viewOut(const TCString& text, char* out, uint32_t* size) {
  if (size == nullptr) return ZEX_E_MISSING_PARAM;
  // The size counts the terminator. A text of 5 bytes needs 6: with *size 6 it is copied whole,
  // with *size 5 nothing is copied and *size becomes 6.
  const uint32_t need = static_cast<uint32_t>(text.size()) + 1;
  if (text.size() < *size) {
    // With enough room but no buffer nothing is written, not even *size. A caller that only wants
    // the length therefore has to start from 0.
    if (out != nullptr) {
      std::memcpy(out, text.c_str(), need);
      *size = need;
    }
    return ZEX_OK;
  }
  *size = need;
  // Without a buffer the call was a size query and succeeds; with one the caller expected text, so
  // the same situation is an error.
  return out != nullptr ? ZEX_E_BUFFER_TOO_SMALL : ZEX_OK;
}

// The text is built anew on each call, so a size query followed by a fetch formats the object
// twice.
ZEXSTATUS objectView(TZeX509Base* object, char* out, uint32_t* size, bool printForm) {
  TCString text;
  object->getView(text, printForm, nullptr);
  return viewOut(text, out, size);
}

// Fills an intermediate description from the object and copies that into the flat record. The
// record's size is not checked here; both callers run recordFits first.
ZEXSTATUS objectRecord(TZeX509Base* object, TZeXObjectRec* rec) {
  TZeX509ObjInfo info;
  info.assignObject(object, 0, 0, 0, nullptr);
  objectInfo2ObjectRec(rec, &info);
  return ZEX_OK;
}

// The caller must set rec->size before the call. A larger size is accepted, so a caller with a
// longer record still works.
bool recordFits(const TZeXObjectRec* rec) { return rec != nullptr && rec->size >= ZEX_OBJECT_REC_SIZE; }

// Walks the extended key usages of an object. want (when given) is looked
// for instead of calling back: a dotted OID exactly, or a short name in any case.
bool walkRights(TZeX509Base* object, ZeXRightFunc callback, void* user, const char* want) {
  // True is returned only when want is found. In callback mode the answer is false even after a
  // full walk, which is why the enumerating functions ignore it. An object without the extension
  // gives false and no calls.
  TX509v3ExtList* list = object->getExtList();
  x509v3ext* ext = list != nullptr ? list->byNid(NID_ext_key_usage) : nullptr;
  if (ext == nullptr) return false;
  X509_EXTENSION* raw = ext->get(false);
  // X509V3_EXT_d2i builds a new list that belongs to this function and is released at its end. A
  // value that does not decode counts as no rights.
  auto* eku = raw != nullptr ? static_cast<EXTENDED_KEY_USAGE*>(X509V3_EXT_d2i(raw)) : nullptr;
  ERR_clear_error();
  if (eku == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
    const ASN1_OBJECT* o = sk_ASN1_OBJECT_value(eku, i);
    // The name lives in this stack buffer, so a callback that wants to keep it must copy it before
    // returning.
    char oid[512];
    // The last argument asks for the dotted form even when OpenSSL knows a name. An entry that
    // cannot be written as text is skipped and does not end the walk.
    if (OBJ_obj2txt(oid, sizeof oid, o, 1) <= 0 || oid[0] == 0) continue;
    // An identifier OpenSSL does not know has no names; the callback then gets null for both the
    // short and the long name.
    const int nid = OBJ_obj2nid(o);
    const char* sn = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    const char* ln = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
    if (want != nullptr) {
      // The whole dotted text is compared, so 1.3.6.1.5.5.7.3 does not match 1.3.6.1.5.5.7.3.2.
      // The long name is not compared at all.
      if (std::strcmp(oid, want) == 0 || (sn != nullptr && TCString(sn).equalsIC(want))) {
        found = true;
        break;
      }
    } else if (callback != nullptr && callback(oid, sn, ln, user) != 0) {
      // A non-zero answer of the callback ends the walk. Leaving by break, not by return, lets the
      // list be freed below.
      break;
    }
  }
  sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  return found;
}

// Rights are read only from the objects up to the root selector. The selector is unsigned here, so
// a negative number from the caller becomes a huge one and is refused too.
ZEXSTATUS rightsObject(TZeX509Csp* csp, uint32_t selector, std::unique_ptr<TZeX509Base>& out) {
  if (selector < ZEX_SEL_REQUEST || selector > ZEX_SEL_ROOT) return ZEX_E_NO_KEY;
  return contextObject(csp, static_cast<int>(selector), out);
}

ZEXSTATUS checkAdmin(HZeXCnt hAdminCtx, uint32_t mode) {
  auto csp = zexCspFromHandle(hAdminCtx);
  if (csp == nullptr) return ZEX_E_BAD_HANDLE;
  TZeX509* own = csp->getSelfCrt();
  // A context that has no certificate of its own or is empty is "not initialized", even for mode
  // 0, which asks for no right.
  if (own == nullptr || csp->empty()) return ZEX_E_NOT_INITIALIZED;
  const unsigned flags = own->getFlags();
  // Pairs each bit a caller may ask for with the certificate flag that grants it. A new
  // administrator mode needs a row here, or its bit is ignored.
  static constexpr struct {
    uint32_t bit;
    unsigned flag;
  } kRules[] = {{ZEX_ADMIN_CERTIFIES_REQUESTS, ZEX_FLAG_CERTIFIES_REQUESTS},
                {ZEX_ADMIN_ISSUES_START_CERTS, ZEX_FLAG_ISSUES_START_CERTS},
                {ZEX_ADMIN_CERTIFIES_REVOCATIONS, ZEX_FLAG_CERTIFIES_REVOCATIONS}};
  // All requested bits must be granted; the first one lacking ends the check. Mode 5, for example,
  // asks for requests and revocations together, so a certificate with only one of these flags
  // fails. Mode 0 passes.
  for (const auto& r : kRules)
    if ((mode & r.bit) != 0 && (flags & r.flag) == 0) return ZEX_E_CERT_RIGHTS;
  return ZEX_OK;
}

// The CRL verified with a copy of the issuer bound to the context.
ZEXSTATUS checkCrl(TZeX509Csp* csp, TZeXCrl& crl, X509* issuer) {
  // Working on a copy keeps the binding to the context off the caller's certificate. A null issuer
  // gives a signer without a certificate, and x509verify decides what that means.
  TZeX509 signer(issuer != nullptr ? X509_dup(issuer) : nullptr);
  signer.setCSP(csp);
  return crl.x509verify(&signer);
}

// Answers "no password" at once: loading through the interface never prompts.
bool neverPrompt(void*, char*, unsigned) { return false; }

// The get-password callback of the process while loads run; the caller's
// own callback is back in place on every way out. Loads of several threads
// at once share one installation, so the last one out restores the original.
class NoPromptScope {
 public:
  // Only the step from 0 to 1 saves and replaces the callback. If thread B enters while A is
  // loading, depth goes from 1 to 2 and nothing is saved; otherwise B would store neverPrompt as
  // the callback to restore.
  NoPromptScope() {
    std::lock_guard<std::mutex> guard(lock());
    State& s = state();
    if (s.depth++ == 0) {
      // The function and its user pointer are saved together, since the program's callback is
      // useless without the data it was registered with.
      s.previous = getGPCBK(&s.previousUser);
      registerGPCBK(neverPrompt, nullptr);
    }
  }
  ~NoPromptScope() {
    std::lock_guard<std::mutex> guard(lock());
    State& s = state();
    // When A leaves, depth goes from 2 to 1 and prompting stays off for B; B brings it to 0 and
    // restores. A callback registered during a load is overwritten here, so programs should set
    // theirs between loads.
    if (--s.depth == 0) registerGPCBK(s.previous, s.previousUser);
  }
  // A copy would run the destructor twice for one constructor and bring the depth below the number
  // of running loads.
  NoPromptScope(const NoPromptScope&) = delete;
  NoPromptScope& operator=(const NoPromptScope&) = delete;

 private:
  // Shared by all scopes of the process and touched only while lock() is held.
  struct State {
    int depth = 0;
    ZeXPasswordFunc previous = nullptr;
    void* previousUser = nullptr;
  };
  // Being local to the function, the mutex is created on first use, which the language makes safe
  // between threads and independent of the order of static initialisation.
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static State& state() {
    static State s;
    return s;
  }
};

// The parameter string as the debug line shows it: secret values are hidden.
TCString paramsForLog(const char* params) {
  if (params == nullptr) return "(null)";
  static const char* const kSecret[] = {"LOCK_PASSWORD", "CHALLENGE_PASSWORD"};
  std::string out;
  const char* p = params;
  for (;;) {
    // A parameter ends at a semicolon, a line break or the end of the string, so end points at one
    // of these three.
    const char* end = p + std::strcspn(p, ";\n");
    // The search is limited to the current parameter; a piece without "=" must not borrow the one
    // of the next parameter.
    const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
    bool secret = false;
    if (eq != nullptr) {
      // Spaces around the name and its letter case are ignored, so " lock_password =x" is hidden
      // as well.
      TCString name(std::string(p, eq).c_str());
      name.trim();
      for (const char* s : kSecret) secret = secret || name.equalsIC(s);
    }
    // For a secret only the part up to and including "=" is copied. "EDRPOU=1;LOCK_PASSWORD=abc"
    // comes out as "EDRPOU=1;LOCK_PASSWORD=***".
    out.append(p, secret ? eq + 1 : end);
    if (secret) out += "***";
    // The terminator is tested before stepping on; otherwise the next round would read past the
    // string. Separators are copied unchanged.
    if (*end == 0) break;
    out += *end;
    p = end + 1;
  }
  return out.c_str();
}

}  // namespace

extern "C" {

// ---- contexts --------------------------------------------------------------------------

ZEXAPISTATUS ZeX_CreateCtx(HZeXCnt* hCtx) {
  return zexGuarded("ZeX_CreateCtx", [&] {
    const ZEXSTATUS st = ZeX_CreateCnt(hCtx, 0);
    // hCtx may be null here: ZeX_CreateCnt has then already produced the error, and the line must
    // still be written without reading through the pointer.
    csOutDbgText(kDbgApi, "ZeX_CreateCtx, hCtx:%p\n", handlePtr(hCtx != nullptr ? *hCtx : 0));
    return st;
  });
}

ZEXAPISTATUS ZeX_DuplicateCtx(HZeXCnt* hDst, HZeXCnt hSrc) {
  return zexGuarded("ZeX_DuplicateCtx", [&] {
    const ZEXSTATUS st = ZeX_DuplicateCnt(hDst, hSrc);
    csOutDbgText(kDbgApi, "ZeX_DuplicateCtx, hSrc:%p, hDst:%p\n", handlePtr(hSrc),
                 handlePtr(hDst != nullptr ? *hDst : 0));
    return st;
  });
}

ZEXAPISTATUS ZeX_DestroyCtx(HZeXCnt hCtx) {
  return zexGuarded("ZeX_DestroyCtx", [&] {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    // Read before the handle is ended, because the debug line below is written when the context
    // may no longer be used.
    const HZeXDB hDB = csp->hDBCtx();
    // Of two destroys one ends the handle; the object, and with it the
    // connection it opened, goes with the last call still using it.
    if (!csp.end()) return ZEX_E_BAD_HANDLE;
    csOutDbgText(kDbgApi, "ZeX_DestroyCtx, hCtx:%p, csp->hDBCtx:%X\n", handlePtr(hCtx), hDB);
    return ZEX_OK;
  });
}

ZEXAPISTATUS ZeX_LoadCtx(HZeXCnt hCtx, const char* path2cnt, const char* password) {
  return zexGuarded("ZeX_LoadCtx", [&] {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    // Must stand before the load: a wrong or missing password then fails at once. The scope lasts
    // to the end of the call, so the activation of new keys runs without prompts too.
    NoPromptScope noPrompt;
    const ZEXSTATUS st = csp->load(path2cnt, password);
    // The path and the result are logged; the password is left out on purpose and must stay out.
    csOutDbgText(kDbgApi, "ZeX_LoadCtx, hCtx:%p, path2cnt:%s, csp::load() result:%X\n", handlePtr(hCtx),
                 path2cnt != nullptr ? path2cnt : "(null)", st);
    // Any success status goes on, not just ZEX_OK. From here the caller sees the result of the
    // activation, not that of the load.
    if (!zexSucceeded(st)) return st;
    return csp->ZeX_ActivateDefaultNewKeys(true);
  });
}

ZEXAPISTATUS ZeX_DecodeCtx(HZeXCnt hCtx, const void* data, uint32_t length, const char* password) {
  return zexGuarded("ZeX_DecodeCtx", [&] { return ZeX_DecodeCnt(hCtx, data, length, password); });
}

// ---- keys ------------------------------------------------------------------------------

ZEXAPISTATUS ZeX_GenerateKeys(void) { return ZEX_E_NOT_SUPPORTED; }

ZEXAPISTATUS ZeX_GenerateKeysEx(HZeXCnt hCtx, HZeXPCHK hPCHK, int32_t profileID, const char* params,
                                const char* dstFileName, const char* password, uint32_t flags) {
  return zexGuarded("ZeX_GenerateKeysEx", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    // The parameters are checked against the profile before any key is made.
    ZEXSTATUS st = ZeX_PCHK_SetProfileID(hPCHK, profileID);
    // Parameters are checked only when the profile could be selected, because the check is made
    // against the selected profile. Statuses that are not errors do not stop the generation.
    if (!zexIsError(st)) st = ZeX_PCHK_CheckParamString(hPCHK, params, nullptr, 0);
    if (zexIsError(st)) return st;
    // The same checker handle also gives the template the maker works from.
    auto tmpl = TZeXP12APITemplate::fromHandle(hPCHK);
    if (tmpl == nullptr) return ZEX_E_BAD_HANDLE;
    // New keys go to a named container under a password: without a name they
    // would be written nowhere, without a password in the clear.
    if (dstFileName == nullptr || dstFileName[0] == '\0' || password == nullptr || password[0] == '\0')
      return ZEX_E_MISSING_PARAM;
    // Written after all checks have passed. The container password is not in the line, and the
    // parameters go through paramsForLog first.
    csOutDbgText(kDbgApi, "ZeX_GenerateKeysEx, hCtx:%p, params:'%s', cszDstFileName:%s\n", handlePtr(hCtx),
                 paramsForLog(params).c_str(), dstFileName != nullptr ? dstFileName : "(null)");
#ifdef ZEX_HAVE_REQ_PARAM_MAKER
    TCBaseRequestParamMaker maker;
    return maker.createNewCSP_ex(tmpl, profileID, params, dstFileName, password, csp, flags);
#else
    (void)password;
    (void)flags;
    return ZEX_E_NOT_SUPPORTED;
#endif
  });
}

ZEXAPISTATUS ZeX_NeedChangeCtxKeys(HZeXCnt hCtx, int32_t days) {
  return zexGuarded("ZeX_NeedChangeCtxKeys", [&] { return ZeX_NeedChangeDefaultKeys(hCtx, days); });
}

ZEXAPISTATUS ZeX_NeedChangeCtxKeysEx(HZeXCnt hCtx, int32_t days, uint32_t* kinds) {
  return zexGuarded("ZeX_NeedChangeCtxKeysEx", [&]() -> ZEXSTATUS {
    // Cleared before anything can fail, so that a caller with a bad handle reads 0 and not its own
    // old value.
    if (kinds != nullptr) *kinds = 0;
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    TZeNDefKeysChkInfo info;
    const ZEXSTATUS st = csp->ZeX_NeedChangeDefaultKeys(days, &info);
    // Copied before the status is looked at: the kinds are reported on failure as well.
    if (kinds != nullptr) *kinds = info.kinds;
    if (st != ZEX_OK) return st;
    // The signature key goes first. When both bits are set the result speaks for the signature key
    // alone, and the caller learns about the key-agreement key from kinds.
    if (info.kinds & 0x20000) return info.signStatus;
    if (info.kinds & 0x10000) return info.kaStatus;
    return ZEX_OK;
  });
}

ZEXAPISTATUS ZeX_ChangeCtxKeys(HZeXCnt hCtx, void* out, uint32_t* length) {
  return zexGuarded("ZeX_ChangeCtxKeys", [&]() -> ZEXSTATUS {
    // With a buffer the call is passed straight on. Without one the caller's length is not read at
    // all, so it may be null.
    if (out != nullptr) return ZeX_ChangeDefaultKeys(hCtx, out, length);
    // The caller does not want the request: it goes to a buffer of our own.
    std::vector<uint8_t> own(65536);
    uint32_t ownLength = static_cast<uint32_t>(own.size());
    return ZeX_ChangeDefaultKeys(hCtx, own.data(), &ownLength);
  });
}

// ---- objects ---------------------------------------------------------------------------

ZEXAPISTATUS ZeX_GetX509Object(HZeXCnt hCtx, void* out, uint32_t* length, int32_t selector) {
  // The statuses of the context reach the caller unchanged, whereas the view and descriptor
  // functions turn errors into ZEX_E_NO_KEY.
  return zexGuarded("ZeX_GetX509Object", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    return csp->ZeX_GetX509Object(out, length, selector);
  });
}

ZEXAPISTATUS ZeX_GetX509ObjectView(HZeXCnt hCtx, char* out, uint32_t* size, int32_t keyType, bool printForm) {
  return zexGuarded("ZeX_GetX509ObjectView", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    csOutDbgText(kDbgApi, "ZeX_GetX509ObjectView, hCtx:%p, keyType:%d, printForm:%d\n", handlePtr(hCtx), keyType,
                 printForm ? 1 : 0);
    if (size == nullptr) return ZEX_E_MISSING_PARAM;
    std::unique_ptr<TZeX509Base> object;
    // Despite its name keyType is an object selector, the same number that ZeX_GetX509Object
    // takes.
    const ZEXSTATUS st = contextObject(csp, keyType, object);
    if (st != ZEX_OK) return st;
    return objectView(object.get(), out, size, printForm);
  });
}

ZEXAPISTATUS ZeX_GetX509ObjectDescriptor(HZeXCnt hCtx, TZeXObjectRec* rec, int32_t keyType) {
  return zexGuarded("ZeX_GetX509ObjectDescriptor", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    csOutDbgText(kDbgApi, "ZeX_GetX509ObjectDescriptor, hCtx:%p, keyType:%d\n", handlePtr(hCtx), keyType);
    // The record is written whole: the caller's size field must say it fits.
    if (!recordFits(rec)) return ZEX_E_INCOMPATIBLE_PARAMS;
    std::unique_ptr<TZeX509Base> object;
    const ZEXSTATUS st = contextObject(csp, keyType, object);
    if (st != ZEX_OK) return st;
    return objectRecord(object.get(), rec);
  });
}

// Needs no context: the bytes come from the caller, so decoding errors are reported as they are
// and not as a lacking object.
ZEXAPISTATUS ZeX_GetX509ObjectBufView(const void* der, uint32_t length, char* out, uint32_t* size, int32_t kind,
                                      bool printForm) {
  return zexGuarded("ZeX_GetX509ObjectBufView", [&]() -> ZEXSTATUS {
    if (size == nullptr) return ZEX_E_MISSING_PARAM;
    std::unique_ptr<TZeX509Base> object;
    const ZEXSTATUS st = decodeObject(der, length, kind, object);
    if (st != ZEX_OK) return st;
    return objectView(object.get(), out, size, printForm);
  });
}

ZEXAPISTATUS ZeX_GetX509ObjectBufDescriptor(const void* der, uint32_t length, TZeXObjectRec* rec, int32_t kind) {
  return zexGuarded("ZeX_GetX509ObjectBufDescriptor", [&]() -> ZEXSTATUS {
    // Tested before decoding, so a record that is too small is reported even when the bytes are
    // broken as well.
    if (!recordFits(rec)) return ZEX_E_INCOMPATIBLE_PARAMS;
    std::unique_ptr<TZeX509Base> object;
    const ZEXSTATUS st = decodeObject(der, length, kind, object);
    if (st != ZEX_OK) return st;
    return objectRecord(object.get(), rec);
  });
}

// ---- rights ----------------------------------------------------------------------------

ZEXAPISTATUS ZeX_EnumCertRights(const void* der, uint32_t length, ZeXRightFunc callback, void* user) {
  return zexGuarded("ZeX_EnumCertRights", [&]() -> ZEXSTATUS {
    std::unique_ptr<TZeX509Base> cert;
    const ZEXSTATUS st = decodeObject(der, length, ZEX_KIND_X509, cert);
    if (st != ZEX_OK) return st;
    // The result is dropped: a certificate without extended key usages is a valid answer with no
    // calls, not an error.
    walkRights(cert.get(), callback, user, nullptr);
    return ZEX_OK;
  });
}

ZEXAPISTATUS ZeX_EnumObjectRights(HZeXCnt hCtx, ZeXRightFunc callback, void* user, uint32_t selector) {
  return zexGuarded("ZeX_EnumObjectRights", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    std::unique_ptr<TZeX509Base> object;
    const ZEXSTATUS st = rightsObject(csp, selector, object);
    if (st != ZEX_OK) return st;
    walkRights(object.get(), callback, user, nullptr);
    return ZEX_OK;
  });
}

ZEXAPISTATUS ZeX_CheckCertRight(const void* der, uint32_t length, const char* right) {
  return zexGuarded("ZeX_CheckCertRight", [&]() -> ZEXSTATUS {
    std::unique_ptr<TZeX509Base> cert;
    const ZEXSTATUS st = decodeObject(der, length, ZEX_KIND_X509, cert);
    if (st != ZEX_OK) return st;
    // An empty right and a right that is not there give the same code, so a caller cannot tell
    // them apart. Broken bytes are reported before either.
    if (right == nullptr || *right == 0) return ZEX_E_MISSING_PARAM;
    return walkRights(cert.get(), nullptr, nullptr, right) ? ZEX_OK : ZEX_E_MISSING_PARAM;
  });
}

ZEXAPISTATUS ZeX_CheckObjectRight(HZeXCnt hCtx, const char* right, uint32_t selector) {
  return zexGuarded("ZeX_CheckObjectRight", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    std::unique_ptr<TZeX509Base> object;
    const ZEXSTATUS st = rightsObject(csp, selector, object);
    if (st != ZEX_OK) return st;
    if (right == nullptr || *right == 0) return ZEX_E_MISSING_PARAM;
    return walkRights(object.get(), nullptr, nullptr, right) ? ZEX_OK : ZEX_E_MISSING_PARAM;
  });
}

ZEXAPISTATUS ZeX_CheckAdminCtxInt(HZeXCnt hAdminCtx, uint32_t mode) {
  return zexGuarded("ZeX_CheckAdminCtxInt", [&] { return checkAdmin(hAdminCtx, mode); });
}

ZEXAPISTATUS ZeX_CheckAdminCtx(HZeXCnt hAdminCtx, uint32_t mode) {
  return zexGuarded("ZeX_CheckAdminCtx", [&] {
    const ZEXSTATUS st = checkAdmin(hAdminCtx, mode);
    // The line needs two settings: this flag here, and kDbgApi in the mask for the output itself.
    if (csCheckDebugFlags(kDbgAdmin))
      csOutDbgText(kDbgApi, "ZeX_CheckAdminCtx, hAdminCtx:%p, mode:%X, result:%X\n", handlePtr(hAdminCtx), mode, st);
    return st;
  });
}

// ---- extensions ------------------------------------------------------------------------

ZEXAPISTATUS ZeX_EnumCertExts(const void* der, uint32_t length, const char* oids, ZeXExtFunc callback, void* user) {
  return zexGuarded("ZeX_EnumCertExts", [&]() -> ZEXSTATUS {
    std::unique_ptr<TZeX509Base> cert;
    const ZEXSTATUS st = decodeObject(der, length, ZEX_KIND_X509, cert);
    if (st != ZEX_OK) return st;
    TX509v3ExtList* list = cert->getExtList();
    // Having no extensions or nobody to tell is not an error; only bytes that do not decode are,
    // and that was settled above.
    if (list == nullptr || callback == nullptr) return ZEX_OK;
    return static_cast<ZEXSTATUS>(list->enumExts(oids, callback, user));
  });
}

ZEXAPISTATUS ZeX_RegisterPrintExtFunc(const char* oid, const char* sn, const char* ln, ZeXPrintExtFunc callback,
                                      void* user) {
  return zexGuarded("ZeX_RegisterPrintExtFunc", [&]() -> ZEXSTATUS {
    const bool hasOid = oid != nullptr && *oid != 0, hasSn = sn != nullptr && *sn != 0;
    // With both an identifier and a short name the object is created in OpenSSL's table; with one
    // of them it must be known already. A long name alone is not enough. Empty strings count as
    // absent.
    int nid = NID_undef;
    if (hasOid && hasSn)
      nid = dll_OBJ_create(oid, sn, ln);
    else if (hasOid)
      nid = OBJ_txt2nid(oid);
    else if (hasSn)
      nid = OBJ_sn2nid(sn);
    ERR_clear_error();
    if (nid == NID_undef) return ZEX_E_MISSING_PARAM;
    // The view is stored under the numeric identifier and not in a context, so it serves texts
    // made from plain bytes too.
    addExtViewCbk(nid, callback, user);
    return ZEX_OK;
  });
}

// Returns a size and not a status, so it catches exceptions itself; none may leave a C function.
// Failure is reported as 0.
int32_t ZeX_SetExtBufSize(int32_t size) {
  try {
    return allocPString(size);
  } catch (...) {
    return 0;
  }
}

// ---- verification ----------------------------------------------------------------------

ZEXAPISTATUS ZeX_VerifyOSSL_X509(HZeXCnt hCtx, X509* certificate, X509* issuer) {
  return zexGuarded("ZeX_VerifyOSSL_X509", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    return csp->verifyOSSL_X509(certificate, issuer);
  });
}

ZEXAPISTATUS ZeX_VerifyOSSL_P7(HZeXCnt hCtx, r_pkcs7_st* object, X509* signer) {
  return zexGuarded("ZeX_VerifyOSSL_P7", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    return csp->verifyOSSL_P7(object, signer);
  });
}

ZEXAPISTATUS ZeX_VerifyMemCRL(HZeXCnt hCtx, X509_CRL* crl, X509* issuer) {
  return zexGuarded("ZeX_VerifyMemCRL", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    if (crl == nullptr) return ZEX_E_MISSING_PARAM;
    TZeXCrl object(ZEX_KIND_CRL);
    // A duplicate is handed to the wrapper, so the CRL passed in stays the caller's to free.
    object.set(X509_CRL_dup(crl));
    return checkCrl(csp, object, issuer);
  });
}

ZEXAPISTATUS ZeX_VerifyFileCRL(HZeXCnt hCtx, const char* fileName, X509* issuer) {
  return zexGuarded("ZeX_VerifyFileCRL", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    TZeXCrl object(ZEX_KIND_CRL);
    // A null name, an absent file and a file that holds no CRL all give the same reading error.
    if (fileName == nullptr || !object.read(fileName)) return ZEX_E_READ;
    return checkCrl(csp, object, issuer);
  });
}

ZEXAPISTATUS ZeX_VerifyOSSL_TSR(HZeXCnt, const void*, uint32_t, const void*, uint32_t) { return ZEX_E_NOT_SUPPORTED; }

ZEXAPISTATUS ZeX_CreateNSKZTimeStampReq(HZeXCnt, const void*, uint32_t, void*, uint32_t*) {
  return ZEX_E_NOT_SUPPORTED;
}

// ---- texts -----------------------------------------------------------------------------

const char* ZeX_GetAlgIDDescription(int32_t) { return "ДСТУ 4145-2002"; }

// Like ZeX_SetExtBufSize it has no status to return: an exception becomes an empty text, so this
// failure does not reach the caller as null.
const char* ZeX_GetRevokeText(int32_t reason) {
  try {
    return getRevokedReason(reason);
  } catch (...) {
    return "";
  }
}

}  // extern "C"

// Each function is exported under its own name and under the same name with a leading underscore,
// both at one address. A new function of this interface needs a line here and an entry in the
// export test.
ZEX_EXPORT_BOTH(ZeX_CreateCtx)
ZEX_EXPORT_BOTH(ZeX_DuplicateCtx)
ZEX_EXPORT_BOTH(ZeX_DestroyCtx)
ZEX_EXPORT_BOTH(ZeX_LoadCtx)
ZEX_EXPORT_BOTH(ZeX_DecodeCtx)
ZEX_EXPORT_BOTH(ZeX_GenerateKeys)
ZEX_EXPORT_BOTH(ZeX_GenerateKeysEx)
ZEX_EXPORT_BOTH(ZeX_NeedChangeCtxKeys)
ZEX_EXPORT_BOTH(ZeX_NeedChangeCtxKeysEx)
ZEX_EXPORT_BOTH(ZeX_ChangeCtxKeys)
ZEX_EXPORT_BOTH(ZeX_GetX509Object)
ZEX_EXPORT_BOTH(ZeX_GetX509ObjectView)
ZEX_EXPORT_BOTH(ZeX_GetX509ObjectDescriptor)
ZEX_EXPORT_BOTH(ZeX_GetX509ObjectBufView)
ZEX_EXPORT_BOTH(ZeX_GetX509ObjectBufDescriptor)
ZEX_EXPORT_BOTH(ZeX_EnumCertRights)
ZEX_EXPORT_BOTH(ZeX_EnumObjectRights)
ZEX_EXPORT_BOTH(ZeX_CheckCertRight)
ZEX_EXPORT_BOTH(ZeX_CheckObjectRight)
ZEX_EXPORT_BOTH(ZeX_CheckAdminCtx)
ZEX_EXPORT_BOTH(ZeX_CheckAdminCtxInt)
ZEX_EXPORT_BOTH(ZeX_EnumCertExts)
ZEX_EXPORT_BOTH(ZeX_RegisterPrintExtFunc)
ZEX_EXPORT_BOTH(ZeX_SetExtBufSize)
ZEX_EXPORT_BOTH(ZeX_VerifyOSSL_X509)
ZEX_EXPORT_BOTH(ZeX_VerifyOSSL_P7)
ZEX_EXPORT_BOTH(ZeX_VerifyMemCRL)
ZEX_EXPORT_BOTH(ZeX_VerifyFileCRL)
ZEX_EXPORT_BOTH(ZeX_VerifyOSSL_TSR)
ZEX_EXPORT_BOTH(ZeX_CreateNSKZTimeStampReq)
ZEX_EXPORT_BOTH(ZeX_GetAlgIDDescription)
ZEX_EXPORT_BOTH(ZeX_GetRevokeText)
