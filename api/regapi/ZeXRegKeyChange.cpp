// Key change of a context with the registration database: the signed requests
// of the new keys go into the database in the same step as the change. The
// container is saved only once they are stored, and stored requests are taken
// out of the database again when the change fails after all, so the container
// and the database never disagree about the keys that exist.
#include "reg_internal.h"
#include "zelrtl2/tcstring.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeXCntHandles.h"
#include "zex/ZeXDBCtx.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXSignedReq.h"
#include "zex/capi/ZeXApiRegistration.h"
#include "zex/zlog.h"

namespace {

// Profiles whose owners' key-change requests wait in the registration
// centre's own queue.
bool centreQueueProfile(int profile) { return profile == 110 || profile == 111; }

// The signed form of a request the container holds.
bool signedFormOf(TCX509ObjBuffer* buffer, TZeXSignedReq& out) {
  TZeX509ReqCtx* ctx = buffer != nullptr ? buffer->asReqCtx() : nullptr;
  return ctx != nullptr && ctx->asP7Req(&out) && !out.empty();
}

// Stores the signed request under its signer with the key-change status, and
// remembers it so that it can be taken out again.
ZEXSTATUS storeKeyChangeRequest(HZeXDB hDB, TZeXSignedReq& request, TZeX509* signer, zexreg::StoredObjects* stored) {
  const int status = centreQueueProfile(signer->profileID()) ? zexreg::kStatusRAMode : zexreg::kStatusKeyChange;
  const ZEXSTATUS st = putObjectIntoBase(hDB, request, signer, status, nullptr);
  if (st == ZEX_OK && stored != nullptr) stored->push_back({request.getClass(), request.getDBIDStr().upper().c_str()});
  return st;
}

// The kinds a change of these kinds really makes: with 0x8000 only those whose
// current key exists (as the service object narrows them).
uint32_t changedKinds(TZeX509Csp* csp, uint32_t kinds) {
  TCBaseUserKeysContext* ctx = csp->ctx();
  if ((kinds & ZEX_KK_EXISTING_ONLY) != 0 && ctx != nullptr) {
    if (ctx->signKey() == nullptr) kinds &= ~ZEX_KK_SIGN;
    if (ctx->agreementKey() == nullptr) kinds &= ~ZEX_KK_KEY_AGREEMENT;
  }
  return kinds;
}

}  // namespace

namespace zexreg {

ZEXSTATUS storeNewKeyRequestInDb(HZeXDB hDB, TZeX509Csp* container, TCPrivateEVPKey* key, StoredObjects* stored) {
  if (key == nullptr || container == nullptr || container->ctx() == nullptr) return ZEX_E_NO_KEY;
  TCBaseUserKeysContext* ctx = container->ctx();
  TZeXSignedReq request;
  if (!signedFormOf(ctx->findCertReq(key->keyID(), true), request)) return ZEX_E_NO_KEY;
  TCIdentifier signerId(request.getIssuerKeyID());
  TCX509ObjBuffer* signerBuffer = signerId.empty() ? nullptr : ctx->findCert(signerId);
  TZeX509* signer = signerBuffer != nullptr ? signerBuffer->asX509() : nullptr;
  if (signer == nullptr) return ZEX_E_ISSUER_NOT_FOUND;
  const ZEXSTATUS st = storeKeyChangeRequest(hDB, request, signer, stored);
  if (st != ZEX_OK) return st;
  // The last letter of the first word is a Latin "c" in the system's own text.
  zexLog(ZEX_I_NEW_KEYS_REQUEST_IN_DB,
         "Запроc на сертификат очередных ключей%s владельца \"%s\" успешно сохранен в базу данных",
         request.getKindDescirption().c_str(), request.commonName().c_str());
  return ZEX_OK;
}

void takeBack(HZeXDB hDB, const StoredObjects& stored) {
  for (const StoredObject& object : stored) {
    TZeXObjectRec rec;
    ZeXRec_Clear(&rec);
    if (ZeXDB_GetX509ObjDescriptor(hDB, object.objClass, object.id.c_str(), &rec) == ZEX_OK)
      deleteObjectFromBase(hDB, &rec);
  }
}

}  // namespace zexreg

ZEXAPISTATUS ZeX_ChangeCtxKeysEx(HZeXCnt hCtx, uint32_t kinds) {
  return zexGuarded("ZeX_ChangeCtxKeysEx", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    const HZeXDB hDB = csp->hDBCtx();
    if (hDB == 0) return csp->ZeX_ChangeDefaultKeysEx(kinds, nullptr, nullptr, nullptr, nullptr);
    zexreg::StoredObjects stored;
    const ZEXSTATUS st = csp->ZeX_ChangeDefaultKeysEx(kinds, nullptr, nullptr, nullptr, nullptr, [&]() -> ZEXSTATUS {
      const uint32_t changed = changedKinds(csp, kinds);
      TCBaseUserKeysContext* ctx = csp->ctx();
      ZEXSTATUS r = ZEX_OK;
      if ((changed & ZEX_KK_SIGN) != 0) r = zexreg::storeNewKeyRequestInDb(hDB, csp, ctx->newSignKey(), &stored);
      if (r == ZEX_OK && (changed & ZEX_KK_KEY_AGREEMENT) != 0)
        r = zexreg::storeNewKeyRequestInDb(hDB, csp, ctx->newAgreementKey(), &stored);
      return r;
    });
    if (zexFailed(st)) zexreg::takeBack(hDB, stored);
    return st;
  });
}

ZEXAPISTATUS ZeX_ChangeCtxKeysDB(HZeXCnt hCtx) {
  return zexGuarded("ZeX_ChangeCtxKeysDB", [&]() -> ZEXSTATUS {
    auto csp = zexCspFromHandle(hCtx);
    if (csp == nullptr) return ZEX_E_BAD_HANDLE;
    const HZeXDB hDB = csp->hDBCtx();
    if (hDB == 0) return ZEX_E_NOT_INITIALIZED;
    TZeX509* own = csp->getSelfCrt();
    if (own == nullptr) return ZEX_E_NO_KEY;
    if (own->checkDate() != 0) return ZEX_E_CERT_STATUS;
    ZEXSTATUS st = ZeX_CheckCertCRLStatusEx(hCtx, own->getDBIDStr().upper().c_str(), nullptr);
    if (zexFailed(st)) return st;
    zexreg::StoredObjects stored;
    st = csp->ZeX_ChangeDefaultKeysEx(ZEX_KK_SIGN, nullptr, nullptr, nullptr, nullptr, [&]() -> ZEXSTATUS {
      TZeXSignedReq request;
      if (!signedFormOf(csp->getSelfReqBuff(), request)) return ZEX_E_NO_KEY;
      TZeX509* signer = csp->getSelfCrt();
      if (signer == nullptr) return ZEX_E_NO_KEY;
      const ZEXSTATUS r = storeKeyChangeRequest(hDB, request, signer, &stored);
      if (r != ZEX_OK) return r;
      zexLog(ZEX_I_NEW_KEYS_REQUEST_IN_DB,
             "Запроc на сертификат очередных ключей владельца \"%s\" успешно сохранен в базу данных",
             request.commonName().c_str());
      return ZEX_OK;
    });
    if (zexFailed(st)) zexreg::takeBack(hDB, stored);
    return st;
  });
}

ZEX_EXPORT_BOTH(ZeX_ChangeCtxKeysEx)
ZEX_EXPORT_BOTH(ZeX_ChangeCtxKeysDB)
