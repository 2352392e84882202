// Exported container functions: each validates its container handle through
// the handle registry (a value that is not live answers 0xC080001D and is never
// dereferenced) and forwards to the handle's service object.
#include <cstring>
#include <memory>
#include <string>

#include <openssl/crypto.h>

#include "zelrtl2/tcstring.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeXCntHandles.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXFlatKeys.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/capi/ZeXApiContainers.h"
#include "zex/error_texts.h"
#include "zex/zlog.h"

// Wraps the container service object in C functions that answer with status codes. Nearly every
// call runs through withCsp, which holds the object while the call lasts and catches exceptions. A
// caller creates a handle, loads a container into it, works with its keys, certificates and
// requests, and ends it with the destroy call. Private keys leave as flat records filled by
// writeFlatKey, and the parameter calls cut their answer from the front of such a record. These
// records are handled as raw bytes, so a size that differs from its constant stops the build here.
static_assert(sizeof(TZeXPrivateKeyRecord) == ZEX_FLAT_KEY_RECORD_SIZE);
// defParams copies this many bytes from the front of a key record, so the two constants have to
// stay equal.
static_assert(ZEX_FLAT_PARAMS_SIZE == ZEX_FLAT_PARAMS_RECORD_SIZE);

namespace {

// Kinds of keys the key-change calls of the interface change.
constexpr uint32_t kSignKeys = 0x20000;

// Runs f on the handle's service object; no exception leaves the library.
template <class F>
ZEXSTATUS withCsp(HZeXCnt handle, const char* function, F&& f) {
  // Holds the service object until the call returns, so a destroy from another thread in the
  // meantime does not free it under f.
  auto csp = zexCspFromHandle(handle);
  if (csp == nullptr) return ZEX_E_BAD_HANDLE;
  try {
    return f(*csp);
  } catch (...) {
    // C callers cannot handle a C++ exception, so it ends here as a logged status. The function
    // argument serves just this message.
    return zexLog(ZEX_E_OPERATION, "Исключение в %s", function);
  }
}

// Type 0 and ZEX_CNT_TYPE ask for the same thing, and the object gets ZEX_CNT_TYPE in both cases.
// The type is checked before the pointer, so a wrong type together with a null handle answers
// ZEX_E_BAD_OBJECT_TYPE.
ZEXSTATUS createCnt(HZeXCnt* handle, int32_t type) {
  if (type != 0 && type != ZEX_CNT_TYPE) return ZEX_E_BAD_OBJECT_TYPE;
  if (handle == nullptr) return ZEX_E_MISSING_PARAM;
  try {
    // Until the release below this pointer owns the object, so an exception or a missing handle
    // value frees it on the way out.
    auto csp = std::make_unique<TZeX509Csp>();
    csp->setCntType(ZEX_CNT_TYPE);
    const HZeXCnt h = csp->initHandle();
    if (h == 0) return ZEX_E_NO_MEMORY;  // no handle value left in this process
    // From here on the object lives as long as its handle. Releasing it before the check of h
    // would leak it when no handle value is left.
    csp.release();
    *handle = h;
    return ZEX_OK;
  } catch (...) {
    return zexLog(ZEX_E_OPERATION, "Исключение в %s", "ZeX_CreateCnt");
  }
}

// The identifier of a hexadecimal text as an identifier record; false for a
// text that is not hexadecimal or gives fewer than 8 bytes.
bool idRecordOfHex(const char* hexId, uint8_t (&record)[ZEX_ID_RECORD_SIZE]) {
  // The bytes go in from index 1 because byte 0 takes their number, hence also the limit of one
  // less than the record size. The text 0102030405060708 gives n = 8 and a record that begins 08
  // 01 02.
  const int n = hex2bin(hexId, record + 1, ZEX_ID_RECORD_SIZE - 1);
  if (n < 8) return false;
  record[0] = static_cast<uint8_t>(n);
  return true;
}

// A flat private-key record of the key, with the container's identifier.
// A failure leaves the record cleared, not half written.
ZEXSTATUS writeFlatKey(TZeX509Csp& csp, TCPrivateEVPKey* key, TZeXPrivateKeyRecord* out) {
  // The clearing comes before the key check, so a caller without a key gets zeros with
  // ZEX_E_NO_KEY and not what an earlier call left in the buffer.
  std::memset(out, 0, sizeof *out);
  if (key == nullptr) return ZEX_E_NO_KEY;
  TCIdentifier id(static_cast<uint64_t>(csp.getContainerId()));
  const ZEXSTATUS st = writeKeyRecord(key, out, &id, true);
  // A record that failed halfway may already hold private key bytes, and OPENSSL_cleanse is a wipe
  // that the compiler does not remove.
  if (st != ZEX_OK) OPENSSL_cleanse(out, sizeof *out);
  return st;
}

// sign chooses between the signing and the agreement key, newKey between the new and the current
// one. There is no fallback from one to another: a key that is absent, or a handle without a
// context, ends in ZEX_E_NO_KEY from writeFlatKey.
ZEXSTATUS defPrivateKey(HZeXCnt handle, void* out, bool newKey, bool sign, const char* function) {
  return withCsp(handle, function, [&](TZeX509Csp& csp) {
    if (out == nullptr) return ZEX_E_MISSING_PARAM;
    TCBaseUserKeysContext* ctx = csp.ctx();
    TCPrivateEVPKey* key = nullptr;
    if (ctx != nullptr)
      key = sign ? (newKey ? ctx->newSignKey() : ctx->signKey()) : (newKey ? ctx->newAgreementKey() : ctx->agreementKey());
    return writeFlatKey(csp, key, static_cast<TZeXPrivateKeyRecord*>(out));
  });
}

// The parameters part of the current key's record, else the new key's.
ZEXSTATUS defParams(HZeXCnt handle, void* out, bool sign, const char* function) {
  return withCsp(handle, function, [&](TZeX509Csp& csp) {
    if (out == nullptr) return ZEX_E_MISSING_PARAM;
    TCBaseUserKeysContext* ctx = csp.ctx();
    TCPrivateEVPKey* key = nullptr;
    if (ctx != nullptr) {
      key = sign ? ctx->signKey() : ctx->agreementKey();
      // The new key steps in only when there is no current one, so a container whose first keys
      // still wait for their certificate can already give its parameters.
      if (key == nullptr) key = sign ? ctx->newSignKey() : ctx->newAgreementKey();
    }
    // Without a key the status depends on the kind: ZEX_E_MISSING_PARAM for signing, which is also
    // the answer to a null out, and ZEX_E_NO_DATA for agreement.
    if (key == nullptr) return sign ? ZEX_E_MISSING_PARAM : ZEX_E_NO_DATA;
    // The whole record holds the private key: it is wiped once its first part is copied.
    TZeXPrivateKeyRecord record;
    const ZEXSTATUS st = writeFlatKey(csp, key, &record);
    // On failure the caller's buffer stays untouched, unlike in defPrivateKey, where writeFlatKey
    // clears it.
    if (st == ZEX_OK) std::memcpy(out, &record, ZEX_FLAT_PARAMS_SIZE);
    OPENSSL_cleanse(&record, sizeof record);
    return st;
  });
}

// A list that does not exist counts as an empty one.
int listCount(const TCSBaseKeysList* list) { return list != nullptr ? list->count() : 0; }

// pick chooses the list to count. It is a plain function pointer, so the lambdas passed in cannot
// capture anything. A live handle without a context gives a count of 0 and ZEX_OK, not an error.
ZEXSTATUS countOf(HZeXCnt handle, int32_t* count, const char* function,
                  const TCSBaseKeysList* (*pick)(const TCBaseUserKeysContext&)) {
  return withCsp(handle, function, [&](TZeX509Csp& csp) {
    if (count == nullptr) return ZEX_E_MISSING_PARAM;
    const TCBaseUserKeysContext* ctx = csp.ctx();
    *count = ctx != nullptr ? listCount(pick(*ctx)) : 0;
    return ZEX_OK;
  });
}

}  // namespace

extern "C" {

// ---- Containers ---------------------------------------------------------------

ZEXAPISTATUS ZeX_CreateCnt(HZeXCnt* handle, int32_t type) { return createCnt(handle, type); }

ZEXAPISTATUS ZeX_DuplicateCnt(HZeXCnt* newHandle, HZeXCnt source) {
  return withCsp(source, "ZeX_DuplicateCnt", [&](TZeX509Csp& src) {
    if (newHandle == nullptr) return ZEX_E_MISSING_PARAM;
    // A source whose type was not set yet is duplicated as ZEX_CNT_TYPE.
    const int32_t type = src.cntType() == 0 ? ZEX_CNT_TYPE : src.cntType();
    HZeXCnt h = 0;
    const ZEXSTATUS st = createCnt(&h, type);
    if (st != ZEX_OK) return st;
    *newHandle = h;
    // Looks the new object up by its handle, so that it is held during the copy just as withCsp
    // holds the source.
    auto copy = zexCspFromHandle(h);
    if (copy == nullptr) return ZEX_E_BAD_HANDLE;
    // The new handle has already been given to the caller, who has to destroy it whatever status
    // the copy ends with.
    return src.duplicate(static_cast<TZeXBasicCSP&>(*copy));
  });
}

// Does without withCsp, since the answer of end() alone decides the status: a second destroy of
// the same handle gets ZEX_E_BAD_HANDLE.
ZEXAPISTATUS ZeX_DestroyCnt(HZeXCnt handle) {
  try {
    // Of two destroys one ends the handle; the object (and the database
    // connection it opened) goes with the last call still using it.
    return zexCspFromHandle(handle).end() ? ZEX_OK : ZEX_E_BAD_HANDLE;
  } catch (...) {
    return zexLog(ZEX_E_OPERATION, "Исключение в %s", "ZeX_DestroyCnt");
  }
}

// The type comes back in place of a status, so a good answer is not 0, and a bad handle is
// reported through the same value. Callers compare the result with the type they expect.
ZEXAPISTATUS ZeX_GetCntType(HZeXCnt handle) {
  return withCsp(handle, "ZeX_GetCntType", [](TZeX509Csp& csp) { return static_cast<ZEXSTATUS>(csp.cntType()); });
}

ZEXAPISTATUS ZeX_LoadCnt(HZeXCnt handle, const char* path, const char* password) {
  return withCsp(handle, "ZeX_LoadCnt", [&](TZeX509Csp& csp) {
    const ZEXSTATUS st = csp.load(path, password);
    // Takes bit 28 out of a failed status, so that 0xD0800005 becomes 0xC0800005; any other status
    // passes unchanged.
    return zexFailed(st) && (st & 0x10000000u) != 0 ? st & 0xEFFFFFFFu : st;
  });
}

// The handle is checked even here, so a dead one gets ZEX_E_BAD_HANDLE and just a live one learns
// that the call is not supported.
ZEXAPISTATUS ZeX_DecodeCnt(HZeXCnt handle, const void*, uint32_t, const char*) {
  return withCsp(handle, "ZeX_DecodeCnt", [](TZeX509Csp&) { return ZEX_E_NOT_SUPPORTED; });
}

// Neither password is looked at; ZeX_SetNewPassword is the call that saves a container under a new
// one.
ZEXAPISTATUS ZeX_ChangeCntPassword(HZeXCnt handle, const char*, const char*) {
  return withCsp(handle, "ZeX_ChangeCntPassword", [](TZeX509Csp&) { return ZEX_E_NOT_SUPPORTED; });
}

ZEXAPISTATUS ZeX_SetNewPassword(HZeXCnt handle, const char* newPassword) {
  return withCsp(handle, "ZeX_SetNewPassword", [&](TZeX509Csp& csp) {
    // This check has to come first, because the lines below use the context without a null check
    // of their own.
    if (csp.empty()) return ZEX_E_NOT_INITIALIZED;
    TCBaseUserKeysContext* ctx = csp.ctx();
    // The save below writes to the context's file name, so a container that is not a file has no
    // place to go.
    if (!ctx->isFile()) return ZEX_E_NOT_SUPPORTED;
    // No password would write the keys unencrypted.
    if (newPassword == nullptr || *newPassword == 0) return ZEX_E_MISSING_PARAM;
    // The password rules are applied before the save, so a refused password leaves both the file
    // and the handle as they were.
    if (!zexNewPasswordPasses(newPassword)) return ZEX_E_WRONG_PASSWORD_ENTERED;
    // The image goes to a temporary file that then replaces the old one, so a
    // failed save leaves the container as it was.
    const std::string name = ctx->fileName();
    const ZEXSTATUS st = ctx->save(name.c_str(), newPassword);
    // Later saves of this handle write with the new password, not the old one.
    if (st == ZEX_OK) ctx->cpy_dp(newPassword);
    return st;
  });
}

// Opens the update that _ZeX_EndUpdate closes. Its ZEX_OK says nothing about storing the changes;
// that result is the status of the closing call.
ZEXAPISTATUS _ZeX_BeginUpdate(HZeXCnt handle) {
  return withCsp(handle, "ZeX_BeginUpdate", [](TZeX509Csp& csp) {
    csp.beginUpdate();
    return ZEX_OK;
  });
}

ZEXAPISTATUS _ZeX_EndUpdate(HZeXCnt handle, bool log) {
  return withCsp(handle, "ZeX_EndUpdate", [&](TZeX509Csp& csp) {
    const ZEXSTATUS st = csp.endUpdate(true);
    // The two names are fetched just for the message. The status returned is that of the update,
    // whether it was logged or not.
    if (log) {
      const TCString cn = csp.commonName();
      const TCString name = csp.getContainerName();
      if (zexFailed(st))
        zexLog(st, "Cохранение контейнера личных ключей владельца '%s' по пути '%s'.%s!", cn.c_str(), name.c_str(),
               ZeX_GetTextByCode(st));
      else
        zexLog(st, "Контейнер личных ключей владельца '%s' успешно сохранен по пути '%s'", cn.c_str(), name.c_str());
    }
    return st;
  });
}

// ---- Stored certificates and requests -------------------------------------------

ZEXAPISTATUS ZeX_GetDefRootCertificate(HZeXCnt handle, void* out, uint32_t* length) {
  // The length pointer is checked inside the lambda, so a dead handle is reported ahead of a
  // missing length. A null out is not stopped here but passed on.
  return withCsp(handle, "ZeX_GetDefRootCertificate", [&](TZeX509Csp& csp) {
    return length == nullptr ? ZEX_E_MISSING_PARAM : csp.getDefRootCertificate(out, length);
  });
}

// The identifier has the form that idRecordOfHex builds: one byte with the length, then that many
// bytes.
ZEXAPISTATUS ZeX_GetStorageCertificate(HZeXCnt handle, void* out, uint32_t* length, const uint8_t* id) {
  return withCsp(handle, "ZeX_GetStorageCertificate", [&](TZeX509Csp& csp) {
    return length == nullptr ? ZEX_E_MISSING_PARAM : csp.getStorageCertificate(out, length, id);
  });
}

ZEXAPISTATUS ZeX_PutStorageCertificate(HZeXCnt handle, const void* der, uint32_t length) {
  return withCsp(handle, "ZeX_PutStorageCertificate", [&](TZeX509Csp& csp) {
    // An empty certificate is refused here and does not reach the service object.
    return der == nullptr || length == 0 ? ZEX_E_MISSING_PARAM : csp.putStorageCertificate(der, length);
  });
}

ZEXAPISTATUS ZeX_DeleteStorageCertificate(HZeXCnt handle, const uint8_t* id) {
  return withCsp(handle, "ZeX_DeleteStorageCertificate",
                 [&](TZeX509Csp& csp) { return csp.deleteStorageCertificate(id); });
}

ZEXAPISTATUS ZeX_EnumStorageCerts(HZeXCnt handle, ZeXEnumStorageFunc, void*) {
  return withCsp(handle, "ZeX_EnumStorageCerts",
                 [](TZeX509Csp& csp) { return static_cast<ZEXSTATUS>(csp.enumStorageCerts()); });
}

ZEXAPISTATUS ZeX_EnumStorageRequests(HZeXCnt handle, ZeXEnumStorageFunc, void*) {
  return withCsp(handle, "ZeX_EnumStorageRequests",
                 [](TZeX509Csp& csp) { return static_cast<ZEXSTATUS>(csp.enumStorageReqs()); });
}

ZEXAPISTATUS ZeX_GetStorageCertsCount(HZeXCnt handle, int32_t* count) {
  return countOf(handle, count, "ZeX_GetStorageCertsCount",
                 [](const TCBaseUserKeysContext& c) -> const TCSBaseKeysList* { return c.ctx_CertificatesList(); });
}

ZEXAPISTATUS ZeX_GetStorageRequestsCount(HZeXCnt handle, int32_t* count) {
  return countOf(handle, count, "ZeX_GetStorageRequestsCount",
                 [](const TCBaseUserKeysContext& c) -> const TCSBaseKeysList* { return c.ctx_RequestsList(); });
}

ZEXAPISTATUS ZeX_GetPrivateKeysCount(HZeXCnt handle, int32_t* count, bool newKeys) {
  // The choice is made by two separate calls, because a lambda that captured newKeys would not
  // convert to the function pointer countOf takes.
  if (newKeys)
    return countOf(handle, count, "ZeX_GetPrivateKeysCount",
                   [](const TCBaseUserKeysContext& c) -> const TCSBaseKeysList* { return c.ctx_NewKeysList(); });
  return countOf(handle, count, "ZeX_GetPrivateKeysCount",
                 [](const TCBaseUserKeysContext& c) -> const TCSBaseKeysList* { return c.ctx_ActKeysList(); });
}

ZEXAPISTATUS ZeX_GetStorageRequest(HZeXCnt handle, void*, uint32_t*, const uint8_t*) {
  return withCsp(handle, "ZeX_GetStorageRequest", [](TZeX509Csp&) { return ZEX_E_NOT_SUPPORTED; });
}

ZEXAPISTATUS ZeX_GetPutStorageRequest(HZeXCnt handle, const void*, uint32_t) {
  return withCsp(handle, "ZeX_GetPutStorageRequest", [](TZeX509Csp&) { return ZEX_E_NOT_SUPPORTED; });
}

ZEXAPISTATUS ZeX_GetCtxCertificate(HZeXCnt handle, void* out, uint32_t* length, const char* hexId) {
  return withCsp(handle, "ZeX_GetCtxCertificate", [&](TZeX509Csp& csp) {
    uint8_t id[ZEX_ID_RECORD_SIZE];
    // The text is parsed before the length pointer is checked, so a bad text with a null length
    // answers ZEX_E_PARSE. The record lives on the stack and is needed only for this one lookup.
    if (!idRecordOfHex(hexId, id)) return ZEX_E_PARSE;
    return length == nullptr ? ZEX_E_MISSING_PARAM : csp.getStorageCertificate(out, length, id);
  });
}

// The same operation as ZeX_PutStorageCertificate under a second name, so an exception is logged
// under that function's name.
ZEXAPISTATUS ZeX_PutCtxCertificate(HZeXCnt handle, const void* der, uint32_t length) {
  return ZeX_PutStorageCertificate(handle, der, length);
}

ZEXAPISTATUS ZeX_DeleteCtxCertificate(HZeXCnt handle, const char* hexId) {
  return withCsp(handle, "ZeX_DeleteCtxCertificate", [&](TZeX509Csp& csp) {
    uint8_t id[ZEX_ID_RECORD_SIZE];
    // A text such as 0102030405 gives only 5 bytes and is refused before anything is deleted.
    return idRecordOfHex(hexId, id) ? csp.deleteStorageCertificate(id) : ZEX_E_PARSE;
  });
}

ZEXAPISTATUS ZeX_EnumCtxCertificates(HZeXCnt handle, ZeXEnumStorageFunc callback, void* user) {
  return ZeX_EnumStorageCerts(handle, callback, user);
}

// ---- Default keys -----------------------------------------------------------------

ZEXAPISTATUS ZeX_GetDefSignPrivateKey(HZeXCnt handle, void* out, bool newKey) {
  return defPrivateKey(handle, out, newKey, true, "ZeX_GetDefSignPrivateKey");
}

// On success out holds a whole private-key record, so it needs ZEX_FLAT_KEY_RECORD_SIZE bytes, and
// wiping it afterwards is up to the caller.
ZEXAPISTATUS ZeX_GetDefEncodePrivateKey(HZeXCnt handle, void* out, bool newKey) {
  return defPrivateKey(handle, out, newKey, false, "ZeX_GetDefEncodePrivateKey");
}

ZEXAPISTATUS ZeX_GetDefSignParams(HZeXCnt handle, void* out) {
  return defParams(handle, out, true, "ZeX_GetDefSignParams");
}

// Writes ZEX_FLAT_PARAMS_SIZE bytes, and does so only on success; the private part of the record
// is not handed out.
ZEXAPISTATUS ZeX_GetDefEncodeParams(HZeXCnt handle, void* out) {
  return defParams(handle, out, false, "ZeX_GetDefEncodeParams");
}

ZEXAPISTATUS ZeX_GetDHEncodeKey(HZeXCnt handle, void*, uint32_t*, bool) {
  return withCsp(handle, "ZeX_GetDHEncodeKey", [](TZeX509Csp&) { return ZEX_E_NOT_SUPPORTED; });
}

ZEXAPISTATUS ZeX_GetDHEncodeKeyCrt(HZeXCnt handle, void*, uint32_t*, bool) {
  return withCsp(handle, "ZeX_GetDHEncodeKeyCrt", [](TZeX509Csp&) { return ZEX_E_NOT_SUPPORTED; });
}

ZEXAPISTATUS ZeX_AddDSTU4145EncodeKeys(HZeXCnt handle, void* out, uint32_t* length) {
  return withCsp(handle, "ZeX_AddDSTU4145EncodeKeys",
                 [&](TZeX509Csp& csp) { return csp.addEncodeKeys(out, length, nullptr); });
}

// ---- Planned key change -------------------------------------------------------------

ZEXAPISTATUS ZeX_NeedChangeDefaultKeys(HZeXCnt handle, int32_t days) {
  return withCsp(handle, "ZeX_NeedChangeDefaultKeys",
                 [&](TZeX509Csp& csp) { return csp.ZeX_NeedChangeDefaultKeys(days, nullptr); });
}

ZEXAPISTATUS ZeX_ChangeDefaultKeysEx(HZeXCnt handle, void* out, uint32_t* length) {
  return withCsp(handle, "ZeX_ChangeDefaultKeysEx", [&](TZeX509Csp& csp) {
    // The kind of keys is fixed here, as the C caller has no argument to choose another.
    return csp.ZeX_ChangeDefaultKeysEx(kSignKeys, out, length, nullptr, nullptr);
  });
}

// Kept equal to the Ex form by forwarding to it, so a change there reaches both names.
ZEXAPISTATUS ZeX_ChangeDefaultKeys(HZeXCnt handle, void* out, uint32_t* length) {
  return ZeX_ChangeDefaultKeysEx(handle, out, length);
}

ZEXAPISTATUS ZeX_NeedSearchNewKeysCertificate(HZeXCnt handle, uint8_t* id) {
  return withCsp(handle, "ZeX_NeedSearchNewKeysCertificate",
                 [&](TZeX509Csp& csp) { return csp.ZeX_NeedSearchNewKeysCertificate(id); });
}

ZEXAPISTATUS ZeX_ActivateDefaultNewKeys(HZeXCnt handle) {
  return withCsp(handle, "ZeX_ActivateDefaultNewKeys",
                 [](TZeX509Csp& csp) { return csp.ZeX_ActivateDefaultNewKeys(true); });
}

ZEXAPISTATUS ZeX_GetDefKeysRequestEx(HZeXCnt handle, void* out, uint32_t* length, uint32_t flags) {
  return withCsp(handle, "ZeX_GetDefKeysRequestEx", [&](TZeX509Csp& csp) {
    // A null out is a size query: the size comes back through length, which is therefore the one
    // pointer that must be given.
    return length == nullptr ? ZEX_E_MISSING_PARAM : csp.ZeX_GetDefKeysRequest(out, length, flags);
  });
}

// The Ex form with flags 0.
ZEXAPISTATUS ZeX_GetDefKeysRequest(HZeXCnt handle, void* out, uint32_t* length) {
  return ZeX_GetDefKeysRequestEx(handle, out, length, 0);
}

}  // extern "C"

// The list has a line for each function above except _ZeX_BeginUpdate and _ZeX_EndUpdate.
ZEX_EXPORT_BOTH(ZeX_CreateCnt)
ZEX_EXPORT_BOTH(ZeX_DuplicateCnt)
ZEX_EXPORT_BOTH(ZeX_DestroyCnt)
ZEX_EXPORT_BOTH(ZeX_GetCntType)
ZEX_EXPORT_BOTH(ZeX_LoadCnt)
ZEX_EXPORT_BOTH(ZeX_DecodeCnt)
ZEX_EXPORT_BOTH(ZeX_ChangeCntPassword)
ZEX_EXPORT_BOTH(ZeX_SetNewPassword)
ZEX_EXPORT_BOTH(ZeX_GetDefRootCertificate)
ZEX_EXPORT_BOTH(ZeX_GetStorageCertificate)
ZEX_EXPORT_BOTH(ZeX_PutStorageCertificate)
ZEX_EXPORT_BOTH(ZeX_DeleteStorageCertificate)
ZEX_EXPORT_BOTH(ZeX_EnumStorageCerts)
ZEX_EXPORT_BOTH(ZeX_EnumStorageRequests)
ZEX_EXPORT_BOTH(ZeX_GetStorageCertsCount)
ZEX_EXPORT_BOTH(ZeX_GetStorageRequestsCount)
ZEX_EXPORT_BOTH(ZeX_GetPrivateKeysCount)
ZEX_EXPORT_BOTH(ZeX_GetStorageRequest)
ZEX_EXPORT_BOTH(ZeX_GetPutStorageRequest)
ZEX_EXPORT_BOTH(ZeX_GetCtxCertificate)
ZEX_EXPORT_BOTH(ZeX_PutCtxCertificate)
ZEX_EXPORT_BOTH(ZeX_DeleteCtxCertificate)
ZEX_EXPORT_BOTH(ZeX_EnumCtxCertificates)
ZEX_EXPORT_BOTH(ZeX_GetDefSignPrivateKey)
ZEX_EXPORT_BOTH(ZeX_GetDefEncodePrivateKey)
ZEX_EXPORT_BOTH(ZeX_GetDefSignParams)
ZEX_EXPORT_BOTH(ZeX_GetDefEncodeParams)
ZEX_EXPORT_BOTH(ZeX_GetDHEncodeKey)
ZEX_EXPORT_BOTH(ZeX_GetDHEncodeKeyCrt)
ZEX_EXPORT_BOTH(ZeX_AddDSTU4145EncodeKeys)
ZEX_EXPORT_BOTH(ZeX_NeedChangeDefaultKeys)
ZEX_EXPORT_BOTH(ZeX_ChangeDefaultKeys)
ZEX_EXPORT_BOTH(ZeX_ChangeDefaultKeysEx)
ZEX_EXPORT_BOTH(ZeX_NeedSearchNewKeysCertificate)
ZEX_EXPORT_BOTH(ZeX_ActivateDefaultNewKeys)
ZEX_EXPORT_BOTH(ZeX_GetDefKeysRequest)
ZEX_EXPORT_BOTH(ZeX_GetDefKeysRequestEx)
