/* Registration calls: confirming, revoking and holding requests, reading the
 * database through a context. Plain C.
 *
 * A registration centre works with two contexts: the administrator's, whose
 * container holds the centre's own certificate and root and which has a
 * database connection (ZeX_OpenDataBase), and the user's, whose container
 * holds the owner's requests. Dates are Unix times, 0 meaning now. */
#ifndef ZEX_CAPI_ZEXAPIREGISTRATION_H
#define ZEX_CAPI_ZEXAPIREGISTRATION_H

#include "zex/capi/ZeXApiTypes.h"
#include "zex/capi/ZeXApiDatabase.h"
#include "zex/ZeXObjectRec.h"

ZEX_CAPI_BEGIN

/* Confirmation modes: the action in bits 0..2, and not storing. */
#define ZEX_CONFIRM_SIGN 1u     /* the request is signed by the administrator */
#define ZEX_CONFIRM_ISSUE 2u    /* a certificate is issued for the request */
#define ZEX_CONFIRM_NO_DB 0x100u /* nothing is stored in the database */

/* Lock modes of ZeX_ProduseLockRequest. */
#define ZEX_LOCK_HOLD 1
#define ZEX_LOCK_RELEASE 2

/* Opens the context's database connection (closing one open before). A null
 * login or password takes the library's configured ones. */
ZEXAPISTATUS ZeX_OpenDataBaseInt(HZeXCnt hCtx, const char* szDataBaseName, const char* szDataBaseHost,
                                 const char* szDBLogin, const char* szDBPassword);
ZEXAPISTATUS ZeX_OpenDataBase(HZeXCnt hCtx, const char* szDataBaseName, const char* szDataBaseHost,
                              const char* szDBLogin, const char* szDBPassword);
ZEXAPISTATUS ZeX_CloseDataBase(HZeXCnt hCtx);

/* Certification-centre mode (process-wide, off at start): requests are then
 * stored with status 0x1003 instead of 0x1004. Returns the mode set. */
bool ZeX_SetCAMode(bool caMode);

/* Confirms the user's requests: signs them (mode 1) or issues certificates
 * valid from now for liveDays + 1 days (mode 2), stores what it made unless
 * mode has 0x100, and puts the result into the user's container. The
 * administrator needs the rights of the mode (ZeX_CheckAdminCtx). lockPassword
 * (else the request's challenge password) locks the stored object. */
ZEXAPISTATUS ZeX_ConfirmUserRequest(HZeXCnt hAdminCtx, HZeXCnt hUserCtx, uint32_t mode, int32_t liveDays,
                                    const char* lockPassword);
ZEXAPISTATUS ZeX_ConfirmUserRequestInt(HZeXCnt hAdminCtx, HZeXCnt hUserCtx, uint32_t mode, int32_t liveDays,
                                       const char* lockPassword);
/* The older confirmation: the requests are signed, stored when the
 * administrator has a connection, and the CA certificates given to the user. */
ZEXAPISTATUS ZeX_ConfirmUserRequestA(HZeXCnt hAdminCtx, HZeXCnt hUserCtx);

/* Revocation request for the certificate of the database record (reason 6
 * holds, 8 releases: see ZeX_ProduseLockRequest), signed by the
 * administrator and stored. The record is a flat record of at least 2409
 * bytes (its size field), as read from the database. */
ZEXAPISTATUS ZeX_ProduseRevokeRequest(HZeXCnt hAdminCtx, int32_t reason, int64_t revocationDate,
                                      int64_t invalidityDate, TZeXObjectRec* rec);
/* The same for a certificate given as DER (found in the database by its key). */
ZEXAPISTATUS ZeX_ProduseRevokeRequestCert(HZeXCnt hAdminCtx, int32_t reason, int64_t revocationDate,
                                          int64_t invalidityDate, const void* der, uint32_t length);
/* The signed revocation request's DER, nothing stored: *size gives the room of
 * out and receives the length; too small gives 0xC0800006 (0 with out null). */
ZEXAPISTATUS ZeX_ProduseRevokeRequestCertNoDB(HZeXCnt hAdminCtx, int32_t reason, int64_t revocationDate,
                                              int64_t invalidityDate, const void* der, uint32_t length, void* out,
                                              uint32_t* size);
/* Hold (1) or release (2) of the record's certificate. */
ZEXAPISTATUS ZeX_ProduseLockRequest(HZeXCnt hAdminCtx, int32_t lockMode, TZeXObjectRec* rec);
ZEXAPISTATUS ZeX_ProduseLockRequestCert(HZeXCnt hAdminCtx, int32_t lockMode, const void* der, uint32_t length);
/* Deletes the record's object when the administrator issued it. */
ZEXAPISTATUS ZeX_DeleteIssuedObject(HZeXCnt hAdminCtx, TZeXObjectRec* rec);

/* Stores a signed request sent in by an owner, after checking its signer. */
ZEXAPISTATUS ZeX_SaveRequestInDB(HZeXCnt hCtx, const void* der, uint32_t length);
/* Takes the certificates issued for the container's waiting requests from the
 * database: 0x40800001 some added, 0x80800004 none found, 0 none waits. */
ZEXAPISTATUS ZeX_CheckRegisterNewCert(HZeXCnt hCtx);
/* Changes the keys of the kinds (0x20000 signature, 0x10000 key agreement)
 * and stores their new requests when the context has a connection. */
ZEXAPISTATUS ZeX_ChangeCtxKeysEx(HZeXCnt hCtx, uint32_t kinds);
/* Changes the signature keys and stores the new request. */
ZEXAPISTATUS ZeX_ChangeCtxKeysDB(HZeXCnt hCtx);

/* Records matching the filter (its used fields), one callback each. */
ZEXAPISTATUS ZeX_EnumDBX509Objects(HZeXCnt hCtx, TZeXObjectRec* filter, ZeXDBRecordCallback callback, void* user);
ZEXAPISTATUS ZeX_EnumDBX509ObjectsEx(HZeXCnt hCtx, TZeXObjectRec* filter, ZeXDBRecordCallback callback, void* user,
                                     int32_t type, int32_t option, const TZeXDBDateBounds* bounds);
/* The stored DER of the object of that class (0: certificate) and id. */
ZEXAPISTATUS ZeX_GetDBX509Object(HZeXCnt hCtx, int32_t objClass, void* out, uint32_t* size, const char* id);
ZEXAPISTATUS ZeX_GetDBX509Record(HZeXCnt hCtx, int32_t objClass, const char* id, TZeXObjectRec* rec);
/* Exported only under this name. */
ZEXAPISTATUS _ZeX_CheckDBStatusUpdation(HZeXCnt hCtx, ZeXDBRecordCallback callback, void* user, int32_t c,
                                        int32_t d, int32_t e, int32_t f);

/* Revocation state of the certificate with that database id (its key
 * identifier in hexadecimal) from the CRL cache: 0 not revoked, 0xC080002C
 * revoked or held. out receives the reason, revocation and invalidity dates;
 * result (20 bytes) the whole status record. */
ZEXAPISTATUS ZeX_CheckCertCRLStatus(HZeXCnt hCtx, const char* certificateId, uint32_t out[3]);
ZEXAPISTATUS ZeX_CheckCertCRLStatusEx(HZeXCnt hCtx, const char* certificateId, void* result);
ZEXAPISTATUS ZeX_CheckRecCRLStatus(HZeXCnt hCtx, TZeXObjectRec* rec, void* result);

ZEX_CAPI_END

#endif
