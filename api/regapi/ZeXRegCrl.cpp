// Registration calls that ask the CRL cache: revocation states, storing the
// signed requests owners send in, picking up certificates issued for a
// container's requests.
#include <openssl/err.h>

#include <cstring>

#include "reg_internal.h"
#include "zelrtl2/lists.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXCntHandles.h"
#include "zex/ZeXCrlCache.h"
#include "zex/ZeXDBCtx.h"
#include "zex/ZeXSignedReq.h"
#include "zex/capi/ZeXApiRegistration.h"
#include "zex/zlog.h"

namespace {

// Fills csp for the caller, who must keep it for as long as the database handle taken from it is
// used. ZEX_OK means that both the context and its database handle are there.
ZEXSTATUS contextWithDb(HZeXCnt hCtx, ZeXCspUse& csp) {
  csp = zexCspFromHandle(hCtx);
  if (csp == nullptr) return ZEX_E_BAD_HANDLE;
  return csp->hDBCtx() != 0 ? ZEX_OK : ZEX_E_NOT_INITIALIZED;
}

// The issuer must be in the database, valid and not revoked; then the request
// must verify with it.
ZEXSTATUS saveSignedRequestInDb(HZeXCnt hCtx, TZeXSignedReq& request) {
  ZeXCspUse csp;
  ZEXSTATUS st = contextWithDb(hCtx, csp);
  if (st != ZEX_OK) return st;
  const HZeXDB hDB = csp->hDBCtx();
  // Identifiers are put into upper case before a database lookup, here and in
  // ZeX_CheckRegisterNewCert.
  const TCString issuerId = request.getIssuerKeyIDStr().upper();
  TZeX509 issuer;
  if (issuerId.isEmpty() || loadObjectFromBase(hDB, issuer, issuerId.c_str()) != ZEX_OK) return ZEX_E_ISSUER_NOT_FOUND;
  if (issuer.getDefStatus() != ZEX_CERT_VALID) return ZEX_E_ISSUER_STATUS;
  st = ZeX_CheckCertCRLStatusEx(hCtx, issuerId.c_str(), nullptr);
  // A bad certificate status is renamed so that the caller can tell that the issuer failed, not
  // the request. Other codes pass through as they are.
  if (st == ZEX_E_CERT_STATUS) return ZEX_E_ISSUER_STATUS;
  if (st != ZEX_OK) return st;
  st = request.x509verify(&issuer);
  if (st != ZEX_OK) return st;
  // Reached only after the signature has verified, so nothing is written for a request that fails
  // any step above.
  return putObjectIntoBase(hDB, request, &issuer, 0, nullptr);
}

}  // namespace

// The record starts zeroed and is copied out whatever the check answers, so result can be read
// after a failure as well. It must have room for a whole TZeXCrlStatusRec, or be null when only
// the status matters.
ZEXAPISTATUS ZeX_CheckCertCRLStatusEx(HZeXCnt hCtx, const char* certificateId, void* result) {
  return zexGuarded("ZeX_CheckCertCRLStatusEx", [&]() -> ZEXSTATUS {
    ZeXCspUse csp;
    const ZEXSTATUS st = contextWithDb(hCtx, csp);
    if (st != ZEX_OK) return st;
    TZeXCrlStatusRec rec{};
    const ZEXSTATUS r = zexCrlCache().checkCertStatus(csp->hDBCtx(), certificateId, &rec);
    if (result != nullptr) std::memcpy(result, &rec, sizeof rec);
    return r;
  });
}

// The same check for callers who want three plain numbers: the reason, the revocation date and the
// invalidity date, in that order.
ZEXAPISTATUS ZeX_CheckCertCRLStatus(HZeXCnt hCtx, const char* certificateId, uint32_t out[3]) {
  return zexGuarded("ZeX_CheckCertCRLStatus", [&]() -> ZEXSTATUS {
    ZeXCspUse csp;
    const ZEXSTATUS st = contextWithDb(hCtx, csp);
    if (st != ZEX_OK) return st;
    TZeXCrlStatusRec rec{};
    const ZEXSTATUS r = zexCrlCache().checkCertStatus(csp->hDBCtx(), certificateId, &rec);
    if (out != nullptr) {
      out[0] = rec.reason;
      out[1] = rec.revDate;
      out[2] = rec.invDate;
    }
    return r;
  });
}

ZEXAPISTATUS ZeX_CheckRecCRLStatus(HZeXCnt hCtx, TZeXObjectRec* rec, void* result) {
  return zexGuarded("ZeX_CheckRecCRLStatus", [&]() -> ZEXSTATUS {
    // The size the caller wrote into the record is checked before anything else in it is used. A
    // shorter record is refused.
    if (rec == nullptr || rec->size < ZEX_OBJECT_REC_SIZE) return ZEX_E_INCOMPATIBLE_PARAMS;
    ZeXCspUse csp;
    const ZEXSTATUS st = contextWithDb(hCtx, csp);
    if (st != ZEX_OK) return st;
    TZeXCrlStatusRec out{};
    const ZEXSTATUS r = zexCrlCache().checkRecordStatus(csp->hDBCtx(), rec, &out);
    if (result != nullptr) std::memcpy(result, &out, sizeof out);
    return r;
  });
}

ZEXAPISTATUS ZeX_SaveRequestInDB(HZeXCnt hCtx, const void* der, uint32_t length) {
  return zexGuarded("ZeX_SaveRequestInDB", [&]() -> ZEXSTATUS {
    if (der == nullptr || length == 0) return ZEX_E_ASN1_DECODE;
    TZeXSignedReq request;
    const bool read = request.d2i(static_cast<const unsigned char*>(der), static_cast<long>(length)) != nullptr;
    // Parsing errors are reported by the return code alone, so the OpenSSL queue is emptied on
    // both outcomes.
    ERR_clear_error();
    // Bytes that parse but give an empty request are refused as well.
    if (!read || request.empty()) return ZEX_E_ASN1_DECODE;
    return saveSignedRequestInDb(hCtx, request);
  });
}

// Looks in the database for a certificate under the identifier of each request in the container
// and adds those it finds, all within one update bracket.
ZEXAPISTATUS ZeX_CheckRegisterNewCert(HZeXCnt hCtx) {
  return zexGuarded("ZeX_CheckRegisterNewCert", [&]() -> ZEXSTATUS {
    ZeXCspUse csp;
    const ZEXSTATUS st = contextWithDb(hCtx, csp);
    if (st != ZEX_OK) return st;
    TCStringList ids;
    // Without requests there is nothing to wait for, which counts as success and not as the
    // warning below.
    if (csp->getReqsIDList(ids) == 0) return ZEX_OK;
    ZEXSTATUS result = ZEX_W_NO_CERTS_IN_DB;
    csp->beginUpdate();
    for (int i = 0; i < ids.count(); ++i) {
      TZeX509 cert;
      // A request with no certificate yet is normal and must not stop the others.
      if (loadObjectFromBase(csp->hDBCtx(), cert, ids.at(i)->upper().c_str()) != ZEX_OK) continue;
      // One added certificate is enough: with three requests and one match the answer is
      // ZEX_I_CERT_FOUND_IN_DB.
      if (csp->addCertificate(&cert, true)) result = ZEX_I_CERT_FOUND_IN_DB;
    }
    const ZEXSTATUS end = csp->endUpdate(false);
    // An error on closing the bracket outranks the result, since certificates that were found may
    // then not have been saved.
    return zexIsError(end) ? end : result;
  });
}

int initCAsChain(TCXCertsChain* chain, const TCFlags<unsigned int>& flags, TZeX509* certificate) {
  return zexCrlCache().buildCAsChain(chain, flags, certificate);
}

ZEX_EXPORT_BOTH(ZeX_CheckCertCRLStatusEx)
ZEX_EXPORT_BOTH(ZeX_CheckCertCRLStatus)
ZEX_EXPORT_BOTH(ZeX_CheckRecCRLStatus)
ZEX_EXPORT_BOTH(ZeX_SaveRequestInDB)
ZEX_EXPORT_BOTH(ZeX_CheckRegisterNewCert)
