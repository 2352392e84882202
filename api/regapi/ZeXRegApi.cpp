// Exported registration calls: each validates its handles, then works on the
// service objects behind them and the administrator's database connection.
#include <openssl/err.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "reg_internal.h"
#include "zelrtl2/log.h"
#include "zelrtl2/lists.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeXCntHandles.h"
#include "zex/ZeXDBCtx.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXRevReq.h"
#include "zex/ZeXSignedReq.h"
#include "zex/capi/ZeXApiObjects.h"
#include "zex/capi/ZeXApiRegistration.h"
#include "zex/zlog.h"


namespace {

// The request and enumeration traces below test kDbgDb and then write under kDbgApi, while the
// traces for opening and closing a connection write under kDbgDb directly.
constexpr uint32_t kDbgDb = 0x10;
constexpr uint32_t kDbgApi = 0x200;

// Widens the 32-bit handle to pointer width first, so that a variadic %p receives an argument of
// the type it expects.
const void* handlePtr(uint32_t h) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(h)); }

// The caller must fill in size before passing a record. A null pointer stops at the first test, a
// size of ZEX_OBJECT_REC_SIZE - 1 is refused, and an exact or larger size passes.
bool recordTooSmall(const TZeXObjectRec* rec) { return rec == nullptr || rec->size < ZEX_OBJECT_REC_SIZE; }

// The administrator's context with its rights for the mode and its certificates checked.
ZEXSTATUS adminContext(HZeXCnt hAdminCtx, uint32_t rights, ZeXCspUse& admin) {
  // The caller's admin is overwritten before any check, so it is null after ZEX_E_BAD_HANDLE but
  // set after a rights or certificate failure. Callers therefore go by the status, not by the
  // pointer.
  admin = zexCspFromHandle(hAdminCtx);
  if (admin == nullptr) return ZEX_E_BAD_HANDLE;
  ZEXSTATUS st = ZeX_CheckAdminCtx(hAdminCtx, rights);
  if (st != ZEX_OK) return st;
  return zexreg::adminCertificateCheck(admin);
}

// The connection handle is captured by value, so the returned function can outlive this call and
// keeps using that connection even if the context is later given another. It passes no record
// along with the object.
zexreg::StoreFn storeInto(HZeXDB hDB) {
  return [hDB](TZeX509Base& object, TZeX509* issuer, int status) {
    return putObjectIntoBase(hDB, object, issuer, status, nullptr);
  };
}

ZEXSTATUS decodeCertificate(const void* der, uint32_t length, TZeX509& cert) {
  if (der == nullptr || length == 0) return ZEX_E_ASN1_DECODE;
  // The outcome is judged by getCert() below, not by what d2i returns. The OpenSSL error queue
  // belongs to the thread, so it is emptied here to keep a failed parse from showing up in a
  // later, unrelated OpenSSL check.
  cert.d2i(static_cast<const unsigned char*>(der), static_cast<long>(length));
  ERR_clear_error();
  return cert.getCert() != nullptr ? ZEX_OK : ZEX_E_ASN1_DECODE;
}

// Signs the revocation request of the record's certificate and stores it with
// the record, unless the database holds one already.
ZEXSTATUS storeRevokeRequest(TZeX509Csp* admin, HZeXDB hDB, int reason, int64_t revocationDate,
                             int64_t invalidityDate, TZeXObjectRec* rec) {
  TZeX509 cert;
  // The certificate is loaded in full by the record's SubjectKeyID, because the request is built
  // from the certificate object and not from the flat record.
  ZEXSTATUS st = loadObjectFromBase(hDB, cert, rec->SubjectKeyID);
  if (st != ZEX_OK) return st;
  TZeXRevReq request;
  // Made unsigned first, to ask the database for it by its id.
  cert.setRevoked(reason, 0);
  // The status is held back until after the lookup below. A request already in the database
  // therefore answers ZEX_E_OBJECT_EXISTS even when making this one returned an error.
  st = zexreg::makeRevokeRequest(admin, cert, reason, revocationDate, invalidityDate, request);
  TZeXObjectRec existing;
  ZeXRec_Clear(&existing);
  // Only the success of the lookup matters; the record it fills is not used. Any other result
  // counts as "not there yet" and lets the call go on.
  if (ZeXDB_GetX509ObjDescriptor(hDB, request.getClass(), request.getDBIDStr().c_str(), &existing) == ZEX_OK)
    return ZEX_E_OBJECT_EXISTS;
  if (st != ZEX_OK) return st;
  // The administrator's own certificate is stored as the issuer of the request, and the caller's
  // record goes along with it.
  return putObjectIntoBase(hDB, request, admin->getSelfCrt(), zexreg::requestStatus(), rec);
}

// Shared by the lock calls and by ZeX_ProduseRevokeRequest for reasons 6 and 8. It turns a lock
// mode into a reason code after checking that the certificate's present state allows the change.
ZEXSTATUS produceLockRequest(HZeXCnt hAdminCtx, int32_t lockMode, TZeXObjectRec* rec) {
  auto admin = zexCspFromHandle(hAdminCtx);
  if (admin == nullptr) return ZEX_E_BAD_HANDLE;
  if (recordTooSmall(rec)) return ZEX_E_INCOMPATIBLE_PARAMS;
  const HZeXDB hDB = admin->hDBCtx();
  if (hDB == 0) return ZEX_E_NOT_INITIALIZED;
  if (rec->Flags & 0x2000000u) return ZEX_E_INCOMPATIBLE_PARAMS;
  // The same rights and certificate checks as every other revocation path.
  ZEXSTATUS st = adminContext(hAdminCtx, 4, admin);
  if (st != ZEX_OK) return st;
  // Bit 0x100 of Status marks a held certificate and is masked out before the comparison, so both
  // ZEX_CERT_VALID and ZEX_CERT_VALID | 0x100 pass here. Any other status ends the call.
  if ((rec->Status & ~0x100) != ZEX_CERT_VALID) return ZEX_E_INCOMPATIBLE_PARAMS;
  const bool held = (rec->Status & 0x100) != 0;
  int reason;
  // Only a real change of state is accepted. With Status equal to ZEX_CERT_VALID | 0x100, held is
  // true: a release gives reason 8, while a second hold falls through to
  // ZEX_E_INCOMPATIBLE_PARAMS, as does an unknown lock mode.
  if (lockMode == ZEX_LOCK_HOLD && !held) reason = 6;
  else if (lockMode == ZEX_LOCK_RELEASE && held) reason = 8;
  else return ZEX_E_INCOMPATIBLE_PARAMS;
  if (rec->Flags & ZEX_FLAG_START) {
    // A start certificate is held in the database only.
    rec->Status = lockMode == ZEX_LOCK_HOLD ? (rec->Status | 0x100) : (rec->Status & ~0x100);
    // No revocation request is made on this path; the reason chosen above has served only to check
    // the transition. The hold bit is changed in the caller's own record, which is then written
    // back.
    return putRecordIntoBase(hDB, rec);
  }
  // Holds and releases carry no dates, so both are passed as zero.
  return storeRevokeRequest(admin, hDB, reason, 0, 0, rec);
}

// The flat record of a DER certificate from the administrator's database,
// handed on to next.
template <typename F>
ZEXSTATUS withRecordOfCertificate(HZeXCnt hAdminCtx, const void* der, uint32_t length, F&& next) {
  auto admin = zexCspFromHandle(hAdminCtx);
  if (admin == nullptr) return ZEX_E_BAD_HANDLE;
  // The connection is checked before the DER is parsed, so without a database even malformed input
  // answers ZEX_E_NOT_INITIALIZED.
  if (admin->hDBCtx() == 0) return ZEX_E_NOT_INITIALIZED;
  TZeX509 cert;
  ZEXSTATUS st = decodeCertificate(der, length, cert);
  if (st != ZEX_OK) return st;
  TZeXObjectRec rec;
  // Clearing also leaves a size that passes recordTooSmall, which next relies on when it hands the
  // record to the checked calls.
  ZeXRec_Clear(&rec);
  // The row is looked up under class 2 by the certificate's key identifier. The record lives on
  // this stack frame, so next must not keep the pointer after it returns.
  st = ZeXDB_GetX509ObjDescriptor(admin->hDBCtx(), 2, cert.getKeyIDStr().c_str(), &rec);
  return st != ZEX_OK ? st : next(&rec);
}

// The records matching the filter through the context's connection; the
// debug line names the caller (and the filter's serial number when asked).
ZEXSTATUS enumerate(const char* name, bool withSerial, HZeXCnt hCtx, TZeXObjectRec* filter,
                    ZeXDBRecordCallback callback, void* user, int32_t type, int32_t option,
                    const TZeXDBDateBounds* bounds) {
  // The record is checked before the handle, so a short filter is reported even when the context
  // is bad too.
  if (recordTooSmall(filter)) return ZEX_E_INCOMPATIBLE_PARAMS;
  auto csp = zexCspFromHandle(hCtx);
  if (csp == nullptr) return ZEX_E_BAD_HANDLE;
  const HZeXDB hDB = csp->hDBCtx();
  if (hDB == 0) return ZEX_E_NOT_INITIALIZED;
  if (csCheckDebugFlags(kDbgDb)) {
    TCString line;
    // The precision in %.128s caps how much of the fixed record field is read, should it lack a
    // terminator within that length. The serial number below is capped at 64 in the same way.
    line.printf("%s, hCtx:%p, hDB:%X, UsedFields:%llX, ObjectClass:%d, ObjectPofileID:%d,ExternalUserID:%.128s", name,
                handlePtr(hCtx), hDB, static_cast<unsigned long long>(filter->usedFields), filter->objClass,
                filter->ObjectPofileID, filter->ExternalUserID);
    if (withSerial) line.cat_printf(", SerialNumber:%.64s", filter->SerialNumber);
    csOutDbgText(kDbgApi, "%s\n", line.c_str());
  }
  return doEnumDBX509Objects(hDB, filter, callback, user, type, option, bounds);
}

}  // namespace

// ---- database connection ------------------------------------------------------------------

ZEXAPISTATUS ZeX_OpenDataBaseInt(HZeXCnt hCtx, const char* szDataBaseName, const char* szDataBaseHost,
                                 const char* szDBLogin, const char* szDBPassword) {
  return zexGuarded("ZeX_OpenDataBaseInt", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    // An open connection is closed and its handle zeroed before the new one is tried. If the new
    // open fails, the context is left with no connection rather than with the old one or a closed
    // handle.
    if (csp->hDBCtx() != 0) {
      csOutDbgText(kDbgDb, "In ZeX_OpenDataBaseInt, hDB:%X, call ZeXDB_Close\n", csp->hDBCtx());
      ZeXDB_Close(csp->hDBCtx());
      csp->setHDBCtx(0);
    }
    HZeXDB hDB = 0;
    const ZEXSTATUS st = ZeXDB_OpenEx(&hDB, szDataBaseName, szDataBaseHost, szDBLogin, szDBPassword);
    // The context takes over the connection only on success; from then on ZeX_CloseDataBase or the
    // next open closes it.
    if (st == ZEX_OK) csp->setHDBCtx(hDB);
    // The password is never written out.
    csOutDbgText(kDbgDb,
                 "ZeX_OpenDataBaseInt, hCtx:%p, hDB:%X, szDataBaseName:%s, szDataBaseHost:%s, szDBLogin:%s, "
                 "result:%X\n",
                 handlePtr(hCtx), hDB, szDataBaseName ? szDataBaseName : "", szDataBaseHost ? szDataBaseHost : "",
                 szDBLogin ? szDBLogin : "", st);
    return st;
  });
}

ZEXAPISTATUS ZeX_OpenDataBase(HZeXCnt hCtx, const char* szDataBaseName, const char* szDataBaseHost,
                              const char* szDBLogin, const char* szDBPassword) {
  return ZeX_OpenDataBaseInt(hCtx, szDataBaseName, szDataBaseHost, szDBLogin, szDBPassword);
}

ZEXAPISTATUS ZeX_CloseDataBase(HZeXCnt hCtx) {
  return zexGuarded("ZeX_CloseDataBase", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    csOutDbgText(kDbgDb, "ZeX_CloseDataBase, hCtx=%p, csp->hDBCtx=%X\n", handlePtr(hCtx), csp->hDBCtx());
    // Closing with nothing open is not an error. Zeroing the handle makes a repeated close
    // harmless and makes later database calls answer ZEX_E_NOT_INITIALIZED.
    if (csp->hDBCtx() != 0) {
      ZeXDB_Close(csp->hDBCtx());
      csp->setHDBCtx(0);
    }
    return ZEX_OK;
  });
}

// Returns the mode after the call: true after setting true, false after setting false.
bool ZeX_SetCAMode(bool caMode) { return zexreg::setCAMode(caMode); }

// ---- confirmation ---------------------------------------------------------------------------

ZEXAPISTATUS ZeX_ConfirmUserRequestInt(HZeXCnt hAdminCtx, HZeXCnt hUserCtx, uint32_t mode, int32_t liveDays,
                                       const char* lockPassword) {
  return zexGuarded("ZeX_ConfirmUserRequestInt", [&]() -> ZEXSTATUS {
    ZeXCspUse admin;
    // The confirmation mode doubles as the set of rights demanded of the administrator, so new
    // mode bits also change what ZeX_CheckAdminCtx is asked for. The user's handle is looked up
    // only once the administrator has passed.
    ZEXSTATUS st = adminContext(hAdminCtx, mode, admin);
    if (st != ZEX_OK) return st;
    auto user = zexCspFromHandle(hUserCtx);
    if (user == nullptr) return ZEX_E_BAD_HANDLE;
    return zexreg::confirmUserRequest(admin, user, mode, liveDays, lockPassword, storeInto(admin->hDBCtx()));
  });
}

ZEXAPISTATUS ZeX_ConfirmUserRequest(HZeXCnt hAdminCtx, HZeXCnt hUserCtx, uint32_t mode, int32_t liveDays,
                                    const char* lockPassword) {
  if (csCheckDebugFlags(kDbgDb))
    csOutDbgText(kDbgApi, "ZeX_ConfirmUserRequest, hAdminCtx:%p, hUserCtx:%p, confirm_mode:%d, liveDays:%d\n",
                 handlePtr(hAdminCtx), handlePtr(hUserCtx), static_cast<int>(mode), liveDays);
  return ZeX_ConfirmUserRequestInt(hAdminCtx, hUserCtx, mode, liveDays, lockPassword);
}

ZEXAPISTATUS ZeX_ConfirmUserRequestA(HZeXCnt hAdminCtx, HZeXCnt hUserCtx) {
  return zexGuarded("ZeX_ConfirmUserRequestA", [&]() -> ZEXSTATUS {
    auto admin = zexCspFromHandle(hAdminCtx);
    auto user = zexCspFromHandle(hUserCtx);
    if (admin == nullptr || user == nullptr) return ZEX_E_BAD_HANDLE;
    const HZeXDB hDB = admin->hDBCtx();
    const zexreg::StoreFn store = storeInto(hDB);
    // Without a connection a null store is passed instead of one bound to handle 0, so the callee
    // can tell that there is no database to write to. The store is a local, and its address is
    // valid only during this call.
    return zexreg::confirmUserRequestA(admin, user, hDB != 0 ? &store : nullptr, zexreg::requestStatus());
  });
}

// ---- revocation and hold ----------------------------------------------------------------------

ZEXAPISTATUS ZeX_ProduseRevokeRequestCertNoDB(HZeXCnt hAdminCtx, int32_t reason, int64_t revocationDate,
                                              int64_t invalidityDate, const void* der, uint32_t length, void* out,
                                              uint32_t* size) {
  return zexGuarded("ZeX_ProduseRevokeRequestCertNoDB", [&]() -> ZEXSTATUS {
    auto admin = zexCspFromHandle(hAdminCtx);
    if (admin == nullptr) return ZEX_E_BAD_HANDLE;
    TZeX509 cert;
    ZEXSTATUS st = decodeCertificate(der, length, cert);
    if (st != ZEX_OK) return st;
    // With no database record at hand, the refusal test reads the flags of the decoded certificate
    // itself; ZeX_ProduseRevokeRequest applies the same test to the record's Flags.
    if (zexreg::revocationRefused(cert.getFlags())) return ZEX_E_INCOMPATIBLE_PARAMS;
    TZeXRevReq request;
    st = zexreg::makeRevokeRequest(admin, cert, reason, revocationDate, invalidityDate, request);
    if (st != ZEX_OK) return st;
    // A null out yields success and the needed length in size. A buffer one byte too short gets an
    // error, with size set back to the full length so that the caller can retry.
    return zexreg::derOut(request, out, size);
  });
}

ZEXAPISTATUS ZeX_ProduseRevokeRequest(HZeXCnt hAdminCtx, int32_t reason, int64_t revocationDate,
                                      int64_t invalidityDate, TZeXObjectRec* rec) {
  return zexGuarded("ZeX_ProduseRevokeRequest", [&]() -> ZEXSTATUS {
    if (recordTooSmall(rec)) return ZEX_E_INCOMPATIBLE_PARAMS;
    if (csCheckDebugFlags(kDbgDb))
      csOutDbgText(kDbgApi,
                   "ZeX_ProduseRevokeRequest,hAdminCtx:%p, revocationCode:%d, revocationDate:%lld, "
                   "invalidityDate:%lld\n",
                   handlePtr(hAdminCtx), reason, static_cast<long long>(revocationDate),
                   static_cast<long long>(invalidityDate));
    // Reasons 6 and 8 are a hold and its release, so they take the lock path with its state
    // checks. The caller's two dates are dropped there.
    if (reason == 6) return produceLockRequest(hAdminCtx, ZEX_LOCK_HOLD, rec);
    if (reason == 8) return produceLockRequest(hAdminCtx, ZEX_LOCK_RELEASE, rec);
    auto admin = zexCspFromHandle(hAdminCtx);
    if (admin == nullptr) return ZEX_E_BAD_HANDLE;
    const HZeXDB hDB = admin->hDBCtx();
    if (hDB == 0) return ZEX_E_NOT_INITIALIZED;
    if (zexreg::revocationRefused(rec->Flags)) return ZEX_E_INCOMPATIBLE_PARAMS;
    ZEXSTATUS st = adminContext(hAdminCtx, 4, admin);
    if (st != ZEX_OK) return st;
    // The hold bit is ignored, so a certificate on hold can still be revoked for good:
    // ZEX_CERT_VALID | 0x100 passes, while any other status is refused.
    if ((rec->Status & ~0x100) != ZEX_CERT_VALID) return ZEX_E_INCOMPATIBLE_PARAMS;
    return storeRevokeRequest(admin, hDB, reason, revocationDate, invalidityDate, rec);
  });
}

ZEXAPISTATUS ZeX_ProduseLockRequest(HZeXCnt hAdminCtx, int32_t lockMode, TZeXObjectRec* rec) {
  return zexGuarded("ZeX_ProduseLockRequest", [&] { return produceLockRequest(hAdminCtx, lockMode, rec); });
}

ZEXAPISTATUS ZeX_ProduseRevokeRequestCert(HZeXCnt hAdminCtx, int32_t reason, int64_t revocationDate,
                                          int64_t invalidityDate, const void* der, uint32_t length) {
  return zexGuarded("ZeX_ProduseRevokeRequestCert", [&]() -> ZEXSTATUS {
    if (csCheckDebugFlags(kDbgDb)) csOutDbgText(kDbgApi, "ZeX_ProduseRevokeRequestCert, hAdminCtx:%p", handlePtr(hAdminCtx));
    return withRecordOfCertificate(hAdminCtx, der, length, [&](TZeXObjectRec* rec) {
      // Going through the exported call keeps its checks and its routing of reasons 6 and 8, so a
      // DER certificate is treated just like a record.
      return ZeX_ProduseRevokeRequest(hAdminCtx, reason, revocationDate, invalidityDate, rec);
    });
  });
}

ZEXAPISTATUS ZeX_ProduseLockRequestCert(HZeXCnt hAdminCtx, int32_t lockMode, const void* der, uint32_t length) {
  return zexGuarded("ZeX_ProduseLockRequestCert", [&]() -> ZEXSTATUS {
    if (csCheckDebugFlags(kDbgDb)) csOutDbgText(kDbgApi, "ZeX_ProduseLockRequestCert, hAdminCtx:%p", handlePtr(hAdminCtx));
    return withRecordOfCertificate(hAdminCtx, der, length,
                                   [&](TZeXObjectRec* rec) { return produceLockRequest(hAdminCtx, lockMode, rec); });
  });
}

ZEXAPISTATUS ZeX_DeleteIssuedObject(HZeXCnt hAdminCtx, TZeXObjectRec* rec) {
  return zexGuarded("ZeX_DeleteIssuedObject", [&]() -> ZEXSTATUS {
    if (recordTooSmall(rec)) return ZEX_E_INCOMPATIBLE_PARAMS;
    auto admin = zexCspFromHandle(hAdminCtx);
    if (admin == nullptr) return ZEX_E_BAD_HANDLE;
    const HZeXDB hDB = admin->hDBCtx();
    if (hDB == 0) return ZEX_E_NOT_INITIALIZED;
    TZeXObjectRec stored;
    ZeXRec_Clear(&stored);
    // The stored row is fetched so that the issuer comes from the database; IssuerUID in the
    // caller's record is never consulted. A missing row ends the call with the lookup's own error.
    ZEXSTATUS st = ZeXDB_GetX509ObjDescriptor(hDB, rec->objClass, rec->SubjectKeyID, &stored);
    if (st != ZEX_OK) return st;
    TZeX509* own = admin->getSelfCrt();
    // An administrator may delete only what was issued under the same user identifier as their own
    // certificate. A context without a certificate of its own matches nothing.
    if (own == nullptr || std::strcmp(own->userIDStr().c_str(), stored.IssuerUID) != 0)
      return ZEX_E_UNKNOWN_CERTIFIER;
    return deleteObjectFromBase(hDB, rec);
  });
}

// ---- database reading ---------------------------------------------------------------------

ZEXAPISTATUS ZeX_EnumDBX509ObjectsEx(HZeXCnt hCtx, TZeXObjectRec* filter, ZeXDBRecordCallback callback, void* user,
                                     int32_t type, int32_t option, const TZeXDBDateBounds* bounds) {
  return zexGuarded("ZeX_EnumDBX509ObjectsEx", [&] {
    return enumerate("ZeX_EnumDBX509ObjectsEx", false, hCtx, filter, callback, user, type, option, bounds);
  });
}

ZEXAPISTATUS ZeX_EnumDBX509Objects(HZeXCnt hCtx, TZeXObjectRec* filter, ZeXDBRecordCallback callback, void* user) {
  return zexGuarded("ZeX_EnumDBX509Objects", [&] {
    // The short form fixes type at 3 and option at 0, sets no date bounds, and adds the serial
    // number to the debug line.
    return enumerate("ZeX_EnumDBX509Objects", true, hCtx, filter, callback, user, 3, 0, nullptr);
  });
}

ZEXAPISTATUS ZeX_GetDBX509Object(HZeXCnt hCtx, int32_t objClass, void* out, uint32_t* size, const char* id) {
  return zexGuarded("ZeX_GetDBX509Object", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    if (csp->hDBCtx() == 0) return ZEX_E_NOT_INITIALIZED;
    return ZeXDB_GetX509Object(csp->hDBCtx(), objClass, id, out, size);
  });
}

ZEXAPISTATUS ZeX_GetDBX509Record(HZeXCnt hCtx, int32_t objClass, const char* id, TZeXObjectRec* rec) {
  return zexGuarded("ZeX_GetDBX509Record", [&]() -> ZEXSTATUS {
    // The record is an output here, yet its size must be set beforehand, since it is what shows
    // that the caller's structure can hold the result.
    if (recordTooSmall(rec)) return ZEX_E_INCOMPATIBLE_PARAMS;
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    if (csp->hDBCtx() == 0) return ZEX_E_NOT_INITIALIZED;
    return ZeXDB_GetX509ObjDescriptor(csp->hDBCtx(), objClass, id, rec);
  });
}

// Exported by hand under the underscored name alone, which is why it is absent from the list at
// the end. The plain name must stay unexported.
extern "C" __attribute__((visibility("default"))) ZEXAPISTATUS _ZeX_CheckDBStatusUpdation(
    HZeXCnt hCtx, ZeXDBRecordCallback callback, void* user, int32_t c, int32_t d, int32_t e, int32_t f) {
  return zexGuarded("ZeX_CheckDBStatusUpdation", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    if (csp->hDBCtx() == 0) return ZEX_E_NOT_INITIALIZED;
    return checkDbStatusUpdation(csp->hDBCtx(), callback, user, c, d, e, f);
  });
}

// The chain of a certificate: the context's container first, then its database.
ZEXSTATUS loadChain(TZeX509Csp* csp, TCXCertsChain* chain, TZeX509* certificate) {
  // A null context is allowed: the chain is then sought with neither a container nor a database.
  if (csp == nullptr) return zexreg::loadChainWith(nullptr, chain, certificate, nullptr);
  const HZeXDB hDB = csp->hDBCtx();
  if (hDB == 0) return zexreg::loadChainWith(csp, chain, certificate, nullptr);
  const zexreg::ChainFetchFn fetch = [hDB](TZeX509& cert, const char* hexId) {
    return loadObjectFromBase(hDB, cert, hexId);
  };
  // The fetch function is a local passed by address, so loadChainWith may use it only until it
  // returns. A context without a connection took the branch above, with no fetch at all.
  return zexreg::loadChainWith(csp, chain, certificate, &fetch);
}

// Each call listed is visible under its plain name and with a leading underscore, both at one
// address. A new registration call needs its own line here to be found by both names.
ZEX_EXPORT_BOTH(ZeX_OpenDataBaseInt)
ZEX_EXPORT_BOTH(ZeX_OpenDataBase)
ZEX_EXPORT_BOTH(ZeX_CloseDataBase)
ZEX_EXPORT_BOTH(ZeX_SetCAMode)
ZEX_EXPORT_BOTH(ZeX_ConfirmUserRequest)
ZEX_EXPORT_BOTH(ZeX_ConfirmUserRequestInt)
ZEX_EXPORT_BOTH(ZeX_ConfirmUserRequestA)
ZEX_EXPORT_BOTH(ZeX_ProduseRevokeRequest)
ZEX_EXPORT_BOTH(ZeX_ProduseRevokeRequestCert)
ZEX_EXPORT_BOTH(ZeX_ProduseRevokeRequestCertNoDB)
ZEX_EXPORT_BOTH(ZeX_ProduseLockRequest)
ZEX_EXPORT_BOTH(ZeX_ProduseLockRequestCert)
ZEX_EXPORT_BOTH(ZeX_DeleteIssuedObject)
ZEX_EXPORT_BOTH(ZeX_EnumDBX509Objects)
ZEX_EXPORT_BOTH(ZeX_EnumDBX509ObjectsEx)
ZEX_EXPORT_BOTH(ZeX_GetDBX509Object)
ZEX_EXPORT_BOTH(ZeX_GetDBX509Record)
