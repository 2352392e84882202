/* Registration-database connections and the ZeXDB_ functions. Plain C.
 *
 * A connection is an HZeXDB handle: 0 and a handle closed before answer
 * 0xC080001D. Objects are named by their class (2 certificate, 6 CRL ...; 0
 * means certificate) and their database id, which for a certificate is its
 * key identifier as upper-case hexadecimal text. Binary key identifiers are a
 * length byte followed by that many bytes. */
#ifndef ZEX_CAPI_ZEXAPIDATABASE_H
#define ZEX_CAPI_ZEXAPIDATABASE_H

#include "zex/capi/ZeXApiTypes.h"
#include "zex/ZeXObjectRec.h"

#ifdef __cplusplus
class TZeX509ObjInfo;
#else
typedef struct TZeX509ObjInfo TZeX509ObjInfo;
#endif

ZEX_CAPI_BEGIN

/* Called once per certificate found, with its key identifier (length byte,
 * then the bytes); the bytes live only for the call. */
typedef void (*ZeXDBKeyIdCallback)(void* userData, const uint8_t* keyId);
/* Called once per database row; the record lives only for the call. The
 * answer goes back to the database plug-in. */
typedef int32_t (*ZeXDBRecordCallback)(void* userData, const TZeXObjectRec* rec);

/* Date bounds of a record enumeration: Unix times in UTC, 0 sets no bound. */
#pragma pack(push, 1)
typedef struct TZeXDBDateBounds {
  uint32_t reserved; /* not read */
  uint32_t RegistrationDateFrom;
  uint32_t RegistrationDateTo;
  uint32_t NotBeforeDateFrom;
  uint32_t NotBeforeDateTo;
  uint32_t NotAfterDateFrom;
  uint32_t NotAfterDateTo;
  uint32_t RevokationDateFrom;
  uint32_t RevokationDateTo;
} TZeXDBDateBounds;
#pragma pack(pop)

/* Opens a connection; *hDB is 0 unless it succeeds. A null login or password
 * takes the library's configured database login and password. An empty
 * database name gives 0xC0800005; a missing plug-in 0xC0800044, a plug-in
 * without a required entry point 0xC0800045. */
ZEXAPISTATUS ZeXDB_OpenEx(HZeXDB* hDB, const char* szDataBaseName, const char* szDataBaseHost,
                          const char* szDBLogin, const char* szDBPassword);
ZEXAPISTATUS ZeXDB_Open(HZeXDB* hDB, const char* szDataBaseName, const char* szDataBaseHost);
/* Disconnects and frees; the handle is dead afterwards. */
ZEXAPISTATUS ZeXDB_Close(HZeXDB hDB);

/* The flat record of the object of that class and id. */
ZEXAPISTATUS ZeXDB_GetX509ObjDescriptor(HZeXDB hDB, int32_t objClass, const char* id, TZeXObjectRec* rec);
/* The object's DER image; *size gives the buffer's size and receives the
 * image's. A buffer too small gives 0xC0800006 with the size needed in *size.
 * A further argument is accepted and not used. */
ZEXAPISTATUS ZeXDB_GetX509Object(HZeXDB hDB, int32_t objClass, const char* id, void* buffer, uint32_t* size,
                                 ...);
/* The same for the certificate with that binary key identifier. */
ZEXAPISTATUS ZeXDB_GetCertificate(HZeXDB hDB, const uint8_t* keyId, void* buffer, uint32_t* size, ...);
/* The flat record of the certificate with that binary key identifier; extra
 * receives a word of the plug-in's when given. */
ZEXAPISTATUS ZeXDB_GetCertificateDescriptor(HZeXDB hDB, const uint8_t* keyId, TZeXObjectRec* rec, void* extra);
/* Certificates of the database that match the pattern's used fields ('*' and
 * '?' wildcards in texts); option and flag go to the plug-in. */
ZEXAPISTATUS ZeXDB_SearchCertificates(HZeXDB hDB, const TZeXObjectRec* pattern, ZeXDBKeyIdCallback callback,
                                      void* userData, int32_t option, bool flag);

/* Certificates of a context's key container (not the database) matching the
 * pattern, letter case ignored; *count (when given) receives their number. */
ZEXAPISTATUS ZeX_SearchCertificatesInCtx(HZeXCnt hCtx, TZeX509ObjInfo* pattern, ZeXDBKeyIdCallback callback,
                                         void* userData, int32_t* count);
/* The flat record of the certificate with that binary key identifier in the
 * context's container; 0xC080002A when it holds none. */
ZEXAPISTATUS ZeX_CtxGetCertificateDescriptor(HZeXCnt hCtx, TZeXObjectRec* rec, const uint8_t* keyId);

ZEX_CAPI_END

#endif
