// Exported database functions: each checks its handle and runs one operation
// of the plug-in binding.
#include <openssl/crypto.h>

#include <cstdarg>
#include <cstring>
#include <algorithm>
#include <memory>

#include "dbapi_internal.h"
#include "zelrtl2/log.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeXBasicCSP.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeXDBCtx.h"
#include "zex/ZeXDBFilter.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/TCCtxBaseKeys.h"

// ---- helpers -------------------------------------------------------------------------

namespace zexdbapi {

// Stands between callers with a handle and the database connection behind it: the handle is
// resolved, arguments are checked, and one method of the connection does the work. The use object
// from dbCtxFromHandle holds the connection for the length of a call, so it must stay in scope
// until the method returns. Binary key identifiers carry a length byte in front while the
// connection takes hex text, and two helpers convert between them. Searches in a key container
// take a separate path that walks the container's own certificates and needs no database.
int hexToKeyId(const char* text, uint8_t* out) {
  if (text == nullptr || out == nullptr) return -1;
  const size_t len = std::strlen(text);
  // At most 510 digits are taken, because the byte count has to fit in the single length byte. The
  // caller's buffer therefore needs up to 256 bytes.
  if (len == 0 || len % 2 != 0 || len / 2 > 255) return -1;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < len; i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return -1;
    // Bytes start at out[1], after the length: "0AFF" gives 2, 0x0A, 0xFF.
    out[1 + i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // Written last, so a bad digit leaves out[0] as it was, although bytes after it may already have
  // changed. Callers must go by the result, not by the buffer.
  out[0] = static_cast<uint8_t>(len / 2);
  return static_cast<int>(len / 2);
}

// The reverse of hexToKeyId. Null and a zero length both give an empty string; otherwise as many
// bytes as the first one says must be readable after it.
TCString keyIdToHex(const uint8_t* keyId) {
  TCString hex;
  if (keyId != nullptr && keyId[0] != 0) hex.assignBuffer(keyId + 1, keyId[0], true);
  return hex;
}

void wipe(TCString& text) {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
  // again. It has to run before clear, while the length still covers the secret.
  if (!text.isEmpty()) OPENSSL_cleanse(const_cast<char*>(text.c_str()), text.length());
  text.clear();
}

}  // namespace zexdbapi

namespace {

// Debug dump of a flat record: the used fields of the mask, as "label: value".
void dumpRecord(const char* title, const TZeXObjectRec* rec, uint32_t mask) {
  TCString fields;
  // The cast only fits the parameter type; the function reads the record and does not change it.
  // The upper mask half is 0, so with a nonzero mask, fields with bits from 32 up are left out.
  dbgFieldsInfo(const_cast<TZeXObjectRec*>(rec), mask, 0, title, fields);
  csOutDbgText(16, "%s: class %d, %s\n", title, rec->objClass, fields.c_str());
}

// Takes the place of the caller's user data while dumping is on, and carries the real callback,
// its data and a row counter. It lives on the stack of doEnumDBX509Objects, so it is valid only
// until loadRecords returns.
struct DumpingCallback {
  ZeXDBRecordCallback callback;
  void* userData;
  int n = 0;
};

int32_t dumpThenCall(void* context, const TZeXObjectRec* rec) {
  auto* c = static_cast<DumpingCallback*>(context);
  TCString title;
  // The counter is raised first, so the first row is titled "Rec   1".
  title.printf("Rec %3d", ++c->n);
  dumpRecord(title.c_str(), rec, 0x0BC6F409);
  // The caller's answer is passed on, so dumping does not change what the enumeration sees.
  return c->callback(c->userData, rec);
}

// The key-container service object behind a container handle, else null.
ZeXUse<TZeX509Csp> cspFromHandle(HZeXCnt hCtx) {
  ZeXUse<TZeXBasicCSP> base = zexBasicCspFromHandle(hCtx);
  // Gives null both for a dead handle and for a service object of another class, so callers need
  // one test for the two cases.
  TZeX509Csp* csp = dynamic_cast<TZeX509Csp*>(base.get());
  // The use moves into the result together with the pointer, which keeps the object held for as
  // long as the caller has the result.
  return {std::move(base), csp};
}

}  // namespace

// ---- class-level functions -----------------------------------------------------------

ZeXUse<TZeXDBCtx> dbCtxFromHandle(HZeXDB hDB) {
  ZeXHandleUse use(hDB, kZeXDBTag);
  // The cast from an untyped pointer relies on the tag: nothing but a TZeXDBCtx may be registered
  // under kZeXDBTag. The pointer is read before the use is moved away.
  auto* ctx = static_cast<TZeXDBCtx*>(use.object());
  // A registered context that is not valid is answered like a dead handle.
  return {std::move(use), ctx != nullptr && ctx->valid() ? ctx : nullptr};
}

ZEXSTATUS loadObjectFromBase(HZeXDB hDB, TZeX509Base& obj, const char* id) {
  auto ctx = dbCtxFromHandle(hDB);
  return ctx != nullptr ? ctx->loadObject(&obj, id) : ZEX_E_BAD_HANDLE;
}

ZEXSTATUS putObjectIntoBase(HZeXDB hDB, TZeX509Base& obj, TZeX509* issuer, int status, const TZeXObjectRec* rec) {
  auto ctx = dbCtxFromHandle(hDB);
  return ctx != nullptr ? ctx->putObject(obj, issuer, status, rec) : ZEX_E_BAD_HANDLE;
}

ZEXSTATUS putRecordIntoBase(HZeXDB hDB, TZeXObjectRec* rec) {
  auto ctx = dbCtxFromHandle(hDB);
  return ctx != nullptr ? ctx->putRecord(rec) : ZEX_E_BAD_HANDLE;
}

ZEXSTATUS deleteObjectFromBase(HZeXDB hDB, const TZeXObjectRec* rec) {
  auto ctx = dbCtxFromHandle(hDB);
  // The handle is tested before the arguments, so a dead handle with a null record reports the
  // handle.
  if (ctx == nullptr) return ZEX_E_BAD_HANDLE;
  if (rec == nullptr) return ZEX_E_MISSING_PARAM;
  // The key field of a caller's record may be full to its last byte. The copy is one byte longer
  // and zeroed, so the text always ends: only the field's own bytes are copied over it.
  char id[sizeof(rec->SubjectKeyID) + 1] = {};
  std::memcpy(id, rec->SubjectKeyID, sizeof(rec->SubjectKeyID));
  return ctx->deleteObject(rec->objClass, id);
}

ZEXSTATUS loadChain(HZeXDB hDB, TCXCertsChain* chain, TZeX509* certificate) {
  auto ctx = dbCtxFromHandle(hDB);
  return ctx != nullptr ? ctx->loadChain(chain, certificate) : ZEX_E_BAD_HANDLE;
}

// Compares each certificate of the container with the pattern and hands the identifiers of the
// matches to the callback. A missing container, pattern or list counts as nothing found: the
// answer is ZEX_OK with a count of 0. Both callback and count may be null.
ZEXSTATUS searchCertificatesInCtx(TCBaseUserKeysContext* container, TZeX509ObjInfo* pattern,
                                  ZeXDBKeyIdCallback callback, void* userData, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (container == nullptr || pattern == nullptr) return ZEX_OK;
  TCSBaseKeysList* list = container->ctx_CertificatesList();
  if (list == nullptr) return ZEX_OK;
  for (int i = 0; i < list->count(); ++i) {
    TZeX509* cert = list->asX509(i);
    if (cert == nullptr) continue;
    // A new row for each certificate, so nothing from one can take part in the match of the next.
    TZeXDBDescriptor row;
    if (!row.matchObject(cert, pattern, true)) continue;
    const TCIdentifier* id = list->at(i)->getID();
    if (id == nullptr) continue;
    uint8_t key[256] = {};
    // One byte holds the length, so a longer identifier is cut to 255 bytes. The buffer lives for
    // one pass of the loop; a callback that wants to keep the identifier must copy it.
    const uint32_t n = std::min<uint32_t>(id->getSize(), 255);
    key[0] = static_cast<uint8_t>(n);
    std::memcpy(key + 1, id->buffPtr(), n);
    if (callback != nullptr) callback(userData, key);
    // Counted without regard to the callback, so a caller can pass null and ask only for the
    // number of matches.
    if (count != nullptr) ++*count;
  }
  return ZEX_OK;
}

// Builds a filter from the pattern and the optional date bounds, then lets the connection feed the
// matching rows to the callback. The bounds pointer may be null, and a bound of 0 sets no limit.
ZEXSTATUS doEnumDBX509Objects(HZeXDB hDB, const TZeXObjectRec* pattern, ZeXDBRecordCallback callback,
                              void* userData, int type, int option, const TZeXDBDateBounds* bounds) {
  auto ctx = dbCtxFromHandle(hDB);
  if (ctx == nullptr) return ZEX_E_BAD_HANDLE;
  if (pattern == nullptr || callback == nullptr) return ZEX_E_MISSING_PARAM;
  TZeXDBFilter filter(ZEX_KIND_X509);
  objectRec2ObjectInfo(&filter, pattern);
  // The conversion above brings over the pattern's class, so a pattern without one needs the
  // certificate class put back here.
  if (filter.objClass() == 0) filter.setObjClass(ZEX_KIND_X509);
  if (bounds != nullptr) {
    // Pairs each bound with its filter setter through a member pointer; one loop then applies the
    // zero rule to all of them alike.
    struct {
      uint32_t value;
      void (TZeXDBFilter::*set)(int64_t);
    } const rows[] = {
        {bounds->RegistrationDateFrom, &TZeXDBFilter::setRegistrationDateFrom},
        {bounds->RegistrationDateTo, &TZeXDBFilter::setRegistrationDateTo},
        {bounds->NotBeforeDateFrom, &TZeXDBFilter::setNotBeforeDateFrom},
        {bounds->NotBeforeDateTo, &TZeXDBFilter::setNotBeforeDateTo},
        {bounds->NotAfterDateFrom, &TZeXDBFilter::setNotAfterDateFrom},
        {bounds->NotAfterDateTo, &TZeXDBFilter::setNotAfterDateTo},
        {bounds->RevokationDateFrom, &TZeXDBFilter::setRevokationDateFrom},
        {bounds->RevokationDateTo, &TZeXDBFilter::setRevokationDateTo},
    };
    // The words are unsigned Unix times, as the flat record's dates.
    for (const auto& r : rows)
      if (r.value != 0) (filter.*r.set)(static_cast<int64_t>(r.value));
  }
  if (csCheckDebugFlags(16)) {
    dumpRecord("doEnumDBX509Objects filter", pattern, 0x0BC42C1F);
    // The caller's callback goes inside the wrapper and the wrapper's address becomes the user
    // data, so dumpThenCall sees each row first. Filter, type and option are the same on both
    // paths.
    DumpingCallback dumping{callback, userData};
    return ctx->loadRecords(filter, dumpThenCall, &dumping, type, option);
  }
  return ctx->loadRecords(filter, callback, userData, type, option);
}

ZEXSTATUS checkDbStatusUpdation(HZeXDB hDB, ZeXDBRecordCallback callback, void* userData, int32_t a, int32_t b,
                                int32_t c, int32_t d) {
  auto ctx = dbCtxFromHandle(hDB);
  return ctx != nullptr ? ctx->checkStatusUpdation(callback, userData, a, b, c, d) : ZEX_E_BAD_HANDLE;
}

// ---- plain C functions -------------------------------------------------------------

extern "C" {

__attribute__((visibility("default"))) ZEXAPISTATUS ZeXDB_OpenEx(HZeXDB* hDB, const char* szDataBaseName,
                                                                 const char* szDataBaseHost, const char* szDBLogin,
                                                                 const char* szDBPassword) {
  if (hDB == nullptr) return ZEX_E_MISSING_PARAM;
  *hDB = 0;
  // The smart pointer owns the context until a handle exists, so each failing return below also
  // destroys it.
  auto ctx = std::make_unique<TZeXDBCtx>();
  if (ctx->buffer == nullptr) return ZEX_E_NO_MEMORY;
  const ZEXSTATUS st = ctx->openDbConnection(szDataBaseName, szDataBaseHost, szDBLogin, szDBPassword);
  if (st != ZEX_OK) return st;
  const HZeXDB h = zexHandleRegister(ctx.get(), kZeXDBTag);
  if (h == 0) return ZEX_E_NO_MEMORY;
  // Ownership is given up only after the registration succeeded; doing so earlier would leak the
  // context when no handle can be made. From here on the handle keeps it.
  ctx.release();
  *hDB = h;
  return ZEX_OK;
}
ZEX_EXPORT_BOTH(ZeXDB_OpenEx)

__attribute__((visibility("default"))) ZEXAPISTATUS ZeXDB_Open(HZeXDB* hDB, const char* szDataBaseName,
                                                               const char* szDataBaseHost) {
  // With a null login and password the connection uses the configured credentials.
  return ZeXDB_OpenEx(hDB, szDataBaseName, szDataBaseHost, nullptr, nullptr);
}
ZEX_EXPORT_BOTH(ZeXDB_Open)

__attribute__((visibility("default"))) ZEXAPISTATUS ZeXDB_Close(HZeXDB hDB) {
  // Of two closes one ends the handle. A connection still in use by another
  // call is closed when that call returns (its destructor closes it).
  const ZeXEnded<TZeXDBCtx> ended = dbCtxFromHandle(hDB).end();
  // Nothing was ended here: the handle was dead already, or another close came first.
  if (!ended) return ZEX_E_BAD_HANDLE;
  // A null object means the connection is still held by another call. The handle is ended all the
  // same, so the close counts as done.
  return ended.object != nullptr ? ended.object->close() : ZEX_OK;
}
ZEX_EXPORT_BOTH(ZeXDB_Close)

__attribute__((visibility("default"))) ZEXAPISTATUS ZeXDB_GetX509ObjDescriptor(HZeXDB hDB, int32_t objClass,
                                                                               const char* id, TZeXObjectRec* rec) {
  auto ctx = dbCtxFromHandle(hDB);
  // This form has no parameter for the extra word, hence the null; ZeXDB_GetCertificateDescriptor
  // passes one on.
  return ctx != nullptr ? ctx->getObjectRecord(objClass, id, rec, nullptr) : ZEX_E_BAD_HANDLE;
}
ZEX_EXPORT_BOTH(ZeXDB_GetX509ObjDescriptor)

__attribute__((visibility("default"))) ZEXAPISTATUS ZeXDB_GetX509Object(HZeXDB hDB, int32_t objClass,
                                                                        const char* id, void* buffer,
                                                                        uint32_t* size, ...) {
  auto ctx = dbCtxFromHandle(hDB);
  return ctx != nullptr ? ctx->getObjectImage(objClass, id, buffer, size) : ZEX_E_BAD_HANDLE;
}
ZEX_EXPORT_BOTH(ZeXDB_GetX509Object)

__attribute__((visibility("default"))) ZEXAPISTATUS ZeXDB_GetCertificate(HZeXDB hDB, const uint8_t* keyId,
                                                                         void* buffer, uint32_t* size, ...) {
  auto ctx = dbCtxFromHandle(hDB);
  if (ctx == nullptr) return ZEX_E_BAD_HANDLE;
  if (keyId == nullptr) return ZEX_E_MISSING_PARAM;
  const TCString id = zexdbapi::keyIdToHex(keyId);
  return ctx->getObjectImage(ZEX_KIND_X509, id.c_str(), buffer, size);
}
ZEX_EXPORT_BOTH(ZeXDB_GetCertificate)

__attribute__((visibility("default"))) ZEXAPISTATUS ZeXDB_GetCertificateDescriptor(HZeXDB hDB,
                                                                                   const uint8_t* keyId,
                                                                                   TZeXObjectRec* rec,
                                                                                   void* extra) {
  auto ctx = dbCtxFromHandle(hDB);
  if (ctx == nullptr) return ZEX_E_BAD_HANDLE;
  if (keyId == nullptr) return ZEX_E_MISSING_PARAM;
  const TCString id = zexdbapi::keyIdToHex(keyId);
  // The untyped pointer is used as a 32-bit word, so a caller who passes one must supply room for
  // a uint32_t.
  return ctx->getObjectRecord(ZEX_KIND_X509, id.c_str(), rec, static_cast<uint32_t*>(extra));
}
ZEX_EXPORT_BOTH(ZeXDB_GetCertificateDescriptor)

__attribute__((visibility("default"))) ZEXAPISTATUS ZeXDB_SearchCertificates(HZeXDB hDB,
                                                                             const TZeXObjectRec* pattern,
                                                                             ZeXDBKeyIdCallback callback,
                                                                             void* userData, int32_t option,
                                                                             bool flag) {
  auto ctx = dbCtxFromHandle(hDB);
  return ctx != nullptr ? ctx->selectCertificates(pattern, callback, userData, option, flag) : ZEX_E_BAD_HANDLE;
}
ZEX_EXPORT_BOTH(ZeXDB_SearchCertificates)

__attribute__((visibility("default"))) ZEXAPISTATUS ZeX_SearchCertificatesInCtx(HZeXCnt hCtx,
                                                                                TZeX509ObjInfo* pattern,
                                                                                ZeXDBKeyIdCallback callback,
                                                                                void* userData, int32_t* count) {
  auto csp = cspFromHandle(hCtx);
  if (csp == nullptr) return ZEX_E_BAD_HANDLE;
  // csp stays in scope for the whole search and so keeps the container's owner held while its list
  // is walked.
  return searchCertificatesInCtx(csp->container(), pattern, callback, userData, count);
}
ZEX_EXPORT_BOTH(ZeX_SearchCertificatesInCtx)

__attribute__((visibility("default"))) ZEXAPISTATUS ZeX_CtxGetCertificateDescriptor(HZeXCnt hCtx,
                                                                                    TZeXObjectRec* rec,
                                                                                    const uint8_t* keyId) {
  auto csp = cspFromHandle(hCtx);
  if (csp == nullptr) return ZEX_E_BAD_HANDLE;
  if (rec == nullptr || keyId == nullptr) return ZEX_E_MISSING_PARAM;
  TCBaseUserKeysContext* container = csp->container();
  TCSBaseKeysList* list = container != nullptr ? container->ctx_CertificatesList() : nullptr;
  // Unlike the search, which reports success with a count of 0, a request for one particular
  // certificate fails when there is no list.
  if (list == nullptr) return ZEX_E_CERT_NOT_FOUND;
  // The first byte is the length and the identifier follows it, the same form that the search
  // hands to its callback.
  const TCIdentifier id(keyId + 1, keyId[0]);
  const int at = list->indexById(id);
  TZeX509* cert = at >= 0 ? list->asX509(at) : nullptr;
  if (cert == nullptr) return ZEX_E_CERT_NOT_FOUND;
  TZeXDBDescriptor row;
  // There is no database row to take a status from, so the certificate's own default status is
  // used.
  row.assignObject(cert, 0, cert->getDefStatus(), 0, nullptr);
  objectInfo2ObjectRec(rec, &row);
  return ZEX_OK;
}
ZEX_EXPORT_BOTH(ZeX_CtxGetCertificateDescriptor)

}  // extern "C"
