/*
 * Exports the parameter checker as C functions that work on numeric handles. A caller creates a
 * template from bytes or a file, selects a profile, which loads the template's single checker,
 * then queries it and finally destroys the handle. Each call turns the handle into a use object
 * that keeps the template alive until the call returns, even if another thread destroys the handle
 * meanwhile. Functions that take a profile number themselves, and the enumerations, need no
 * selection.
 */
#include "zex/ZeXPchk.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <memory>

#include "zex/ZeX509Routines.h"
#include "zex/json_parser.h"

// Every function exported with and without a leading underscore.
#define ZEX_PCHK_ALIAS(name) extern "C" __typeof__(name) _##name __attribute__((alias(#name)));

TZeXP12APITemplate::TZeXP12APITemplate() { handle_ = zexHandleRegister(this, kTag); }

TZeXP12APITemplate::~TZeXP12APITemplate() {
  zexHandleRelease(handle_, kTag);
  tag_ = 0;
  handle_ = 0;
}

// The loaded parameters describe a profile of the old content, so they are dropped before new DER
// is read. A profile has to be selected again afterwards.
const unsigned char* TZeXP12APITemplate::d2i(const unsigned char* der, long length) {
  checker_.clear();
  return TZeXP12Template::d2i(der, length);
}

// The object found must also carry the expected tag and this very handle, otherwise the pointer in
// the result is null. The pointer is taken from use before use is moved into the result, which
// then holds the template for the caller.
ZeXUse<TZeXP12APITemplate> TZeXP12APITemplate::fromHandle(uint32_t handle) {
  ZeXHandleUse use(handle, kTag);
  auto* t = static_cast<TZeXP12APITemplate*>(use.object());
  return {std::move(use), t != nullptr && t->tag_ == kTag && t->handle_ == handle ? t : nullptr};
}

// A null template, or a profile without its own description, leads to an empty text and so to the
// built-in description with its warning. The text is cleared in case the failed lookup left
// something in it.
ZEXSTATUS initFromTemplate(TCJSAPIParsChecker& checker, const TZeXP12Template* tmpl, int profileId) {
  TCString text;
  if (tmpl == nullptr || !tmpl->getProfileParamsDescriptor(profileId, text)) text.clear();
  return checker.initFromDescription(text, profileId);
}

namespace {

// Warnings don't have both top bits set and so count as success.
bool isError(ZEXSTATUS s) { return (s & 0xC0000000u) == 0xC0000000u; }

// A template no caller can name would live, unreachable, until the process ends.
ZEXSTATUS create(uint32_t* handle, ZEXSTATUS (*read)(TZeXP12Template&, const void*, long), const void* a, long b) {
  if (handle == nullptr) return ZEX_E_MISSING_PARAM;
  auto t = std::make_unique<TZeXP12APITemplate>();
  if (t->handle() == 0) return ZEX_E_NO_MEMORY;  // no handle value left in this process
  const ZEXSTATUS s = read(*t, a, b);
  // Leaving here deletes the template, whose destructor gives its handle back, and *handle keeps
  // the caller's value. A warning goes on and is returned together with a usable handle.
  if (isError(s)) return s;
  *handle = t.release()->handle();
  return s;
}

// The checker with a selected profile, or the status that says why there is none.
ZeXUse<TZeXP12APITemplate> object(uint32_t handle) { return TZeXP12APITemplate::fromHandle(handle); }

}  // namespace

extern "C" {

ZEXSTATUS ZeX_PCHK_Create(uint32_t* handle, const unsigned char* bytes, uint32_t length) {
  // The lambdas capture nothing, so they convert to the plain function pointer create() takes; the
  // source travels through the untyped arguments.
  return create(
      handle,
      [](TZeXP12Template& t, const void* a, long b) {
        return d2iP12Template(static_cast<const unsigned char*>(a), b, t);
      },
      bytes, static_cast<long>(length));
}

ZEXSTATUS ZeX_PCHK_CreateFromFile(uint32_t* handle, const char* fileName) {
  return create(
      handle, [](TZeXP12Template& t, const void* a, long) { return loadP12Template(static_cast<const char*>(a), t); },
      fileName, 0);
}

ZEXSTATUS ZeX_PCHK_Destroy(uint32_t handle) {
  // Of two destroys one ends the handle; the template goes with the last call
  // still using it.
  return object(handle).end() ? ZEX_OK : ZEX_E_BAD_HANDLE;
}

ZEXSTATUS ZeX_PCHK_SetProfileID(uint32_t handle, int profileId) {
  auto t = object(handle);
  if (t == nullptr) return ZEX_E_BAD_HANDLE;
  // Selecting the current profile again keeps the loaded list. -1 is excluded because it marks a
  // checker with nothing selected, which would otherwise be answered with ZEX_OK while empty.
  if (t->checker().profileID() == profileId && profileId != -1) return ZEX_OK;
  // Loading appends to the list, so the old profile's parameters have to go first. If the load
  // fails, the old profile is not restored.
  t->checker().clear();
  return initFromTemplate(t->checker(), t, profileId);
}

ZEXSTATUS ZeX_PCHK_CheckParamString(uint32_t handle, const char* params, char* errBuf, uint32_t errSize) {
  auto t = object(handle);
  return t == nullptr ? ZEX_E_BAD_HANDLE : t->checker().checkParamString(params, errBuf, errSize);
}

ZEXSTATUS ZeX_PCHK_GetParamList(uint32_t handle, char* buf, uint32_t* size, uint32_t mask, char separator) {
  auto t = object(handle);
  return t == nullptr ? ZEX_E_BAD_HANDLE : t->checker().getParameterList(buf, size, mask, separator);
}

ZEXSTATUS ZeX_PCHK_GetParamCaption(uint32_t handle, const char* name, char* buf, uint32_t size) {
  auto t = object(handle);
  return t == nullptr ? ZEX_E_BAD_HANDLE : t->checker().getParameterCaption(buf, size, name);
}

ZEXSTATUS ZeX_PCHK_GetParamDefaultValue(uint32_t handle, const char* name, char* buf, uint32_t size) {
  auto t = object(handle);
  return t == nullptr ? ZEX_E_BAD_HANDLE : t->checker().getParameterDefValue(buf, size, name);
}

ZEXSTATUS ZeX_PCHK_GetParameterInfo(uint32_t handle, const char* name, TZeXParameterInfo* info) {
  auto t = object(handle);
  return t == nullptr ? ZEX_E_BAD_HANDLE : t->checker().getParameterInfo(info, name);
}

ZEXSTATUS ZeX_PCHK_GetProfileStartKeysLifeDays(uint32_t handle, int32_t* days) {
  auto t = object(handle);
  if (t == nullptr) return ZEX_E_BAD_HANDLE;
  // Without a loaded profile the checker still holds its 14-day default, which must not be passed
  // off as a profile's value.
  if (t->checker().count() == 0) return ZEX_E_NOT_INITIALIZED;
  if (days == nullptr) return ZEX_E_MISSING_PARAM;
  *days = t->checker().skLifeDays();
  return ZEX_OK;
}

ZEXSTATUS ZeX_PCHK_GetDomainParameters(uint32_t handle, int profileId, uint32_t kinds, unsigned char* out,
                                       uint32_t* length) {
  // Works from the template alone, so the selected profile plays no part. A null out asks for the
  // length.
  auto t = object(handle);
  return t == nullptr ? ZEX_E_BAD_HANDLE : getP11GeneratePars(*t, profileId, kinds, out, length);
}

// A zero keyAgreement also brings in the signature sets: for a profile with P-384 for signatures
// and P-256 for key agreement, 0 lists both and 1 lists only P-256.
ZEXSTATUS zexPchkEnumAlgs(uint32_t handle, ZeXPchkAlgFunc callback, void* user, int profileId, int keyAgreement) {
  auto t = object(handle);
  if (t == nullptr) return ZEX_E_BAD_HANDLE;
  if (callback == nullptr) return ZEX_E_MISSING_PARAM;
  struct Ctx {
    ZeXPchkAlgFunc fn;
    void* user;
  } ctx{callback, user};
  t->enumProfileCryptopars(
      [](void* u, PKCS12_CRYPTO_PARS* set, PKCS12_PROFILE_TEMPLATE*) -> ZEXSTATUS {
        auto* c = static_cast<Ctx*>(u);
        c->fn(getCryptoParsCaption(set).c_str(), c->user);  // the answer is not consulted
        return ZEX_OK;
      },
      &ctx, profileId, keyAgreement == 0);
  return ZEX_OK;
}

// Profiles that can't be read or named are skipped without failing the walk. The callback may
// destroy another template, but destroying the one being walked is refused.
ZEXSTATUS ZeX_PCHK_EnumProfiles(uint32_t handle, ZeXPchkProfileFunc callback, void* user, int withDefault) {
  auto t = object(handle);
  if (t == nullptr) return ZEX_E_BAD_HANDLE;
  if (callback == nullptr) return ZEX_E_MISSING_PARAM;
  for (int i = 0; i < t->profilesCount(); ++i) {
    const PKCS12_PROFILE_TEMPLATE* p = t->profileAt(i);
    if (p == nullptr || p->profile_id == nullptr) continue;
    char oid[128];
    const int n = OBJ_obj2txt(oid, sizeof oid, p->profile_id, 1);
    // OBJ_obj2txt returns the full length of the text even when it had to cut it, so a value of
    // sizeof oid or more means the dotted number is incomplete.
    if (n <= 0 || n >= static_cast<int>(sizeof oid)) continue;
    const int id = scanProfileID(TCString(oid));
    // Profile 0 is the default one and is shown only on request.
    if (id < 0 || (id == 0 && withDefault == 0)) continue;
    TCString caption;
    TCString json;
    if (t->getProfileParamsDescriptor(p, json)) {
      TCJSParser parser(64);
      if (parser.parse(json.c_str(), static_cast<unsigned>(json.size())) != 0 || parser.root().childCount() == 0)
        continue;
      const TCJSNode* top = parser.root().at(0);
      // The path is the profile's key, one backslash and "caption", for example pf_Seal\caption.
      caption = parser.root().getStringValue((top->name() + "\\caption").c_str(), "");
      if (caption.isEmpty()) continue;
    } else {
      if (withDefault == 0) continue;
      // Without a JSON description the caption comes from the profile's ASN.1 description. It is
      // copied by length, since such strings need not end in a zero.
      if (p->description != nullptr)
        caption.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(p->description)),
                       static_cast<size_t>(ASN1_STRING_length(p->description)));
    }
    // The caption is valid only during the callback, which must copy what it wants to keep.
    const int answer = callback(handle, id, caption.c_str(), user);
    if (answer != 0) return static_cast<ZEXSTATUS>(answer);
  }
  return ZEX_OK;
}

}  // extern "C"

// An alias can only name a symbol defined in the same translation unit, so these lines belong here
// with the definitions, and a new export needs its own line.
ZEX_PCHK_ALIAS(ZeX_PCHK_Create)
ZEX_PCHK_ALIAS(ZeX_PCHK_CreateFromFile)
ZEX_PCHK_ALIAS(ZeX_PCHK_Destroy)
ZEX_PCHK_ALIAS(ZeX_PCHK_SetProfileID)
ZEX_PCHK_ALIAS(ZeX_PCHK_CheckParamString)
ZEX_PCHK_ALIAS(ZeX_PCHK_GetParamList)
ZEX_PCHK_ALIAS(ZeX_PCHK_GetParamCaption)
ZEX_PCHK_ALIAS(ZeX_PCHK_GetParamDefaultValue)
ZEX_PCHK_ALIAS(ZeX_PCHK_GetParameterInfo)
ZEX_PCHK_ALIAS(ZeX_PCHK_GetProfileStartKeysLifeDays)
ZEX_PCHK_ALIAS(ZeX_PCHK_GetDomainParameters)
ZEX_PCHK_ALIAS(ZeX_PCHK_EnumProfiles)
