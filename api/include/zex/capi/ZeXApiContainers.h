/* Containers: create, copy, load, destroy, stored certificates and requests,
 * default keys and the planned key change (container handles). Plain C. */
#ifndef ZEX_CAPI_ZEXAPICONTAINERS_H
#define ZEX_CAPI_ZEXAPICONTAINERS_H

#include "zex/capi/ZeXApiTypes.h"

ZEX_CAPI_BEGIN

/* The only container type made through the interface (a file container). */
#define ZEX_CNT_TYPE 17
/* Sizes of the flat key records: a private-key record, and the domain
 * parameters handed out alone (its first bytes). */
#define ZEX_FLAT_KEY_RECORD_SIZE 2473u
#define ZEX_FLAT_PARAMS_RECORD_SIZE 1184u
/* Room of an identifier record: a length byte and up to 255 bytes. */
#define ZEX_ID_RECORD_SIZE 257u

/* Called for each stored certificate or request with its DER; a non-zero
 * answer stops the walk. */
typedef int (*ZeXEnumStorageFunc)(const void* der, uint32_t length, void* user);

/* Buffers: *length is the room of out on entry and the size of the object on
 * return. A room that is too small answers 0xC0800006 with the size needed
 * (a room of 0 is a size query and answers 0). Identifier records (id) are a
 * length byte followed by that many identifier bytes. */

/* ---- Containers ---- */
/* type 0 or 17 (0 is taken as 17); other types 0xC0800011. */
ZEXAPISTATUS ZeX_CreateCnt(HZeXCnt* handle, int32_t type);
/* A copy of the source in a new container; when copying fails the new handle
 * is still issued and is the caller's to destroy. */
ZEXAPISTATUS ZeX_DuplicateCnt(HZeXCnt* newHandle, HZeXCnt source);
ZEXAPISTATUS ZeX_DestroyCnt(HZeXCnt handle);
/* The container type itself (17), or 0xC080001D for a bad handle. */
ZEXAPISTATUS ZeX_GetCntType(HZeXCnt handle);
ZEXAPISTATUS ZeX_LoadCnt(HZeXCnt handle, const char* path, const char* password);
/* Not offered: 0xC080000F for a live handle. */
ZEXAPISTATUS ZeX_DecodeCnt(HZeXCnt handle, const void* data, uint32_t length, const char* password);
ZEXAPISTATUS ZeX_ChangeCntPassword(HZeXCnt handle, const char* oldPassword, const char* newPassword);
/* Saves a file container under its own name with the new password (the old
 * file is replaced only once the new one is written); later saves use it. A
 * password that fails the quality rule (getPassMinMax, testPassword): 0xC080001A. */
ZEXAPISTATUS ZeX_SetNewPassword(HZeXCnt handle, const char* newPassword);
/* Exported with the leading underscore only. Changes made between the two are
 * saved once, at the end; with log the outcome is logged. */
ZEXAPISTATUS _ZeX_BeginUpdate(HZeXCnt handle);
ZEXAPISTATUS _ZeX_EndUpdate(HZeXCnt handle, bool log);

/* ---- Stored certificates and requests ---- */
ZEXAPISTATUS ZeX_GetDefRootCertificate(HZeXCnt handle, void* out, uint32_t* length);
/* id null or empty: the current own certificate. */
ZEXAPISTATUS ZeX_GetStorageCertificate(HZeXCnt handle, void* out, uint32_t* length, const uint8_t* id);
ZEXAPISTATUS ZeX_PutStorageCertificate(HZeXCnt handle, const void* der, uint32_t length);
ZEXAPISTATUS ZeX_DeleteStorageCertificate(HZeXCnt handle, const uint8_t* id);
/* Not offered: both answer -1 (0xFFFFFFFF) for a live handle and never call
 * back; use the counts and ZeX_GetStorageCertificate. */
ZEXAPISTATUS ZeX_EnumStorageCerts(HZeXCnt handle, ZeXEnumStorageFunc callback, void* user);
ZEXAPISTATUS ZeX_EnumStorageRequests(HZeXCnt handle, ZeXEnumStorageFunc callback, void* user);
ZEXAPISTATUS ZeX_GetStorageCertsCount(HZeXCnt handle, int32_t* count);
ZEXAPISTATUS ZeX_GetStorageRequestsCount(HZeXCnt handle, int32_t* count);
/* newKeys: keys waiting to be put into service; else the current keys. */
ZEXAPISTATUS ZeX_GetPrivateKeysCount(HZeXCnt handle, int32_t* count, bool newKeys);
/* Not offered: 0xC080000F for a live handle. */
ZEXAPISTATUS ZeX_GetStorageRequest(HZeXCnt handle, void* out, uint32_t* length, const uint8_t* id);
ZEXAPISTATUS ZeX_GetPutStorageRequest(HZeXCnt handle, const void* der, uint32_t length);
/* hexId: the certificate's key identifier in hexadecimal, at least 8 bytes
 * (else 0xC0800049). */
ZEXAPISTATUS ZeX_GetCtxCertificate(HZeXCnt handle, void* out, uint32_t* length, const char* hexId);
ZEXAPISTATUS ZeX_PutCtxCertificate(HZeXCnt handle, const void* der, uint32_t length);
ZEXAPISTATUS ZeX_DeleteCtxCertificate(HZeXCnt handle, const char* hexId);
ZEXAPISTATUS ZeX_EnumCtxCertificates(HZeXCnt handle, ZeXEnumStorageFunc callback, void* user);

/* ---- Default keys ---- */
/* out: ZEX_FLAT_KEY_RECORD_SIZE bytes. newKey: the key waiting to be put into
 * service; else the current one. No such key: 0xC0800019. */
ZEXAPISTATUS ZeX_GetDefSignPrivateKey(HZeXCnt handle, void* out, bool newKey);
ZEXAPISTATUS ZeX_GetDefEncodePrivateKey(HZeXCnt handle, void* out, bool newKey);
/* out: ZEX_FLAT_PARAMS_RECORD_SIZE bytes; the current key's parameters, else
 * the new key's. Neither key: 0xC0800005 (signature), 0xC0800007 (key
 * agreement). */
ZEXAPISTATUS ZeX_GetDefSignParams(HZeXCnt handle, void* out);
ZEXAPISTATUS ZeX_GetDefEncodeParams(HZeXCnt handle, void* out);
/* Not offered: 0xC080000F for a live handle. */
ZEXAPISTATUS ZeX_GetDHEncodeKey(HZeXCnt handle, void* out, uint32_t* length, bool newKey);
ZEXAPISTATUS ZeX_GetDHEncodeKeyCrt(HZeXCnt handle, void* out, uint32_t* length, bool newKey);
/* New key-agreement keys and their signed request (into out). */
ZEXAPISTATUS ZeX_AddDSTU4145EncodeKeys(HZeXCnt handle, void* out, uint32_t* length);

/* ---- Planned key change ---- */
/* 0, or 0x80800001 (start certificate) / 0x80800002 (expires within days). */
ZEXAPISTATUS ZeX_NeedChangeDefaultKeys(HZeXCnt handle, int32_t days);
/* New signature keys; their signed request goes to out. */
ZEXAPISTATUS ZeX_ChangeDefaultKeys(HZeXCnt handle, void* out, uint32_t* length);
ZEXAPISTATUS ZeX_ChangeDefaultKeysEx(HZeXCnt handle, void* out, uint32_t* length);
/* id: room for an identifier record (ZEX_ID_RECORD_SIZE); it receives the new
 * signature key's identifier, and 0xC0800019 says its certificate is not yet
 * in the container. */
ZEXAPISTATUS ZeX_NeedSearchNewKeysCertificate(HZeXCnt handle, uint8_t* id);
/* Puts new keys whose certificates are valid now into service (0x40800005). */
ZEXAPISTATUS ZeX_ActivateDefaultNewKeys(HZeXCnt handle);
/* The own request as the container keeps it: the DER of a request context
 * (the request with the time it was made). The flags choose nothing. The plain
 * PKCS#10 request comes from ZeX_GetX509Object with selector 1, its signed
 * form with selector 2. */
ZEXAPISTATUS ZeX_GetDefKeysRequest(HZeXCnt handle, void* out, uint32_t* length);
ZEXAPISTATUS ZeX_GetDefKeysRequestEx(HZeXCnt handle, void* out, uint32_t* length, uint32_t flags);

ZEX_CAPI_END

#endif
