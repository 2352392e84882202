/* Contexts, key generation, objects as DER, text and flat records, rights,
 * extension texts, verification and the log and debug hooks. Plain C. */
#ifndef ZEX_CAPI_ZEXAPIOBJECTS_H
#define ZEX_CAPI_ZEXAPIOBJECTS_H

#include "zex/capi/ZeXApiTypes.h"
#include "zex/ZeXObjectRec.h"

/* OpenSSL objects, by their structure tags (no OpenSSL header needed). */
struct x509_st;
struct X509_crl_st;
struct r_pkcs7_st;

ZEX_CAPI_BEGIN

/* Objects of a context (keyType / selector of the object functions). */
#define ZEX_SEL_REQUEST 1             /* own request, PKCS#10 */
#define ZEX_SEL_SIGNED_REQUEST 2      /* own request, signed form */
#define ZEX_SEL_CERTIFICATE 3         /* current own certificate */
#define ZEX_SEL_NEW_CERTIFICATE 4     /* new own certificate */
#define ZEX_SEL_ROOT 5                /* root certificate */
#define ZEX_SEL_ISSUER 6              /* issuer of the own certificate, from the container */
#define ZEX_SEL_KA_REQUEST 7          /* key-agreement request, PKCS#10 */
#define ZEX_SEL_KA_SIGNED_REQUEST 8   /* key-agreement request, signed form */
#define ZEX_SEL_KA_CERTIFICATE 9      /* current key-agreement certificate */
#define ZEX_SEL_KA_NEW_CERTIFICATE 10 /* new key-agreement certificate */

/* Modes of ZeX_CheckAdminCtx: each bit requires a right of the context's own
 * certificate, an extended key usage purpose of the system's own arc:
 *   1.3.6.1.4.1.99845.5.2.1 "Регистрация заявок" (certifies requests),
 *   1.3.6.1.4.1.99845.5.2.5 "Выдача стартовых сертификатов" (issues start certificates),
 *   1.3.6.1.4.1.99845.5.2.2 "Удостоверение запросов на отмену" (certifies revocations). */
#define ZEX_ADMIN_CERTIFIES_REQUESTS 1u    /* 1.3.6.1.4.1.99845.5.2.1, flag 0x2 */
#define ZEX_ADMIN_ISSUES_START_CERTS 2u    /* 1.3.6.1.4.1.99845.5.2.5, flag 0x2000 */
#define ZEX_ADMIN_CERTIFIES_REVOCATIONS 4u /* 1.3.6.1.4.1.99845.5.2.2, flag 0x80 */

/* One right (extended key usage) of an object: dotted OID, OpenSSL's short and
 * long names (null when OpenSSL does not know the OID). Non-zero stops. */
typedef int32_t (*ZeXRightFunc)(const char* oid, const char* shortName, const char* longName, void* user);
/* One extension of a certificate with its DER value. Non-zero stops. */
typedef int32_t (*ZeXExtFunc)(const char* oid, const char* shortName, const char* longName, const void* data,
                              uint32_t length, void* user);
/* Text view of an extension: at most size bytes (the terminator included) into
 * out; 0 when written. */
typedef int32_t (*ZeXPrintExtFunc)(const char* shortName, const void* data, uint32_t length, void* user,
                                   char* out, uint32_t size);
/* A line of the library's log with its status word. */
typedef void (*ZeXOnLogFunc)(void* user, uint32_t code, const char* text);
/* A line of the library's debug output. */
typedef void (*ZeXOnDebugFunc)(void* user, const char* text);

/* ---- contexts ---- */
ZEXAPISTATUS ZeX_CreateCtx(HZeXCnt* hCtx);
ZEXAPISTATUS ZeX_DuplicateCtx(HZeXCnt* hDst, HZeXCnt hSrc);
/* Closes the context's database connection, then destroys it. */
ZEXAPISTATUS ZeX_DestroyCtx(HZeXCnt hCtx);
/* Loads a container by path or device name; never prompts for a password.
 * Due new keys are put into service (0x40800005 when some were).
 * Bad arguments: path null 0xC0800005; a file that does not open, its system
 * error (0xC0400002 when missing); a wrong or null password 0xC0800018. */
ZEXAPISTATUS ZeX_LoadCtx(HZeXCnt hCtx, const char* path2cnt, const char* password);
/* Not supported: 0xC080000F for a live context. */
ZEXAPISTATUS ZeX_DecodeCtx(HZeXCnt hCtx, const void* data, uint32_t length, const char* password);

/* ---- keys ---- */
/* Not supported: 0xC080000F. */
ZEXAPISTATUS ZeX_GenerateKeys(void);
/* New keys and requests in a new container dstFileName from the profile of the
 * template behind hPCHK and the parameter string (NAME=value items).
 * Bad arguments: hCtx or hPCHK not live (no template opened) 0xC080001D;
 * params, dstFileName or password null or empty 0xC0800005; a parameter
 * missing or unknown to the profile 0xC0800005 (its text in the log); a file
 * container's password that fails the quality rule (getPassMinMax,
 * testPassword) 0xC080001A; a folder that cannot be written, its system error. */
ZEXAPISTATUS ZeX_GenerateKeysEx(HZeXCnt hCtx, HZeXPCHK hPCHK, int32_t profileID, const char* params,
                                const char* dstFileName, const char* password, uint32_t flags);
ZEXAPISTATUS ZeX_NeedChangeCtxKeys(HZeXCnt hCtx, int32_t days);
/* *kinds: 0x20000 signature keys, 0x10000 key-agreement keys to change. */
ZEXAPISTATUS ZeX_NeedChangeCtxKeysEx(HZeXCnt hCtx, int32_t days, uint32_t* kinds);
/* New signature keys and their signed request into out (*length: room in,
 * size out); with out null the request is not returned. */
ZEXAPISTATUS ZeX_ChangeCtxKeys(HZeXCnt hCtx, void* out, uint32_t* length);

/* ---- objects ---- */
/* DER of an object of the context; *length: room in, size out; out null with
 * too small a room is a size query. Bad arguments: length null 0xC0800005;
 * selector outside 1..10 0xC080000F; no such object 0xC0800019. */
ZEXAPISTATUS ZeX_GetX509Object(HZeXCnt hCtx, void* out, uint32_t* length, int32_t selector);
/* Text view of an object: with *size larger than the text, the text and its
 * terminator are copied and *size becomes their size; else *size becomes the
 * size needed and the result is 0xC0800006 (0 with out null: a size query). */
ZEXAPISTATUS ZeX_GetX509ObjectView(HZeXCnt hCtx, char* out, uint32_t* size, int32_t keyType, bool printForm);
/* Flat record of an object; rec->size must be at least 2409 (0xC080004B). */
ZEXAPISTATUS ZeX_GetX509ObjectDescriptor(HZeXCnt hCtx, TZeXObjectRec* rec, int32_t keyType);
/* The same for DER bytes of an object kind (2 certificate, 3 request, 6 CRL, ...). */
ZEXAPISTATUS ZeX_GetX509ObjectBufView(const void* der, uint32_t length, char* out, uint32_t* size, int32_t kind,
                                      bool printForm);
ZEXAPISTATUS ZeX_GetX509ObjectBufDescriptor(const void* der, uint32_t length, TZeXObjectRec* rec, int32_t kind);

/* ---- rights (extended key usages) ---- */
ZEXAPISTATUS ZeX_EnumCertRights(const void* der, uint32_t length, ZeXRightFunc callback, void* user);
/* Objects 1 to 5 of the context. */
ZEXAPISTATUS ZeX_EnumObjectRights(HZeXCnt hCtx, ZeXRightFunc callback, void* user, uint32_t selector);
/* right: a dotted OID, or a short name in any case. 0 present, 0xC0800005 absent. */
ZEXAPISTATUS ZeX_CheckCertRight(const void* der, uint32_t length, const char* right);
ZEXAPISTATUS ZeX_CheckObjectRight(HZeXCnt hCtx, const char* right, uint32_t selector);
/* mode: ZEX_ADMIN_ bits; 0xC0800023 when a required flag is missing. */
ZEXAPISTATUS ZeX_CheckAdminCtx(HZeXCnt hAdminCtx, uint32_t mode);
ZEXAPISTATUS ZeX_CheckAdminCtxInt(HZeXCnt hAdminCtx, uint32_t mode);

/* ---- extensions ---- */
/* oids: a list of dotted OIDs or names to report, null or empty for all. */
ZEXAPISTATUS ZeX_EnumCertExts(const void* der, uint32_t length, const char* oids, ZeXExtFunc callback, void* user);
/* Registers the text view of an extension named by OID, short name or both
 * (both: the object is registered first). */
ZEXAPISTATUS ZeX_RegisterPrintExtFunc(const char* oid, const char* sn, const char* ln, ZeXPrintExtFunc callback,
                                      void* user);
/* Size of the extension text buffer. */
int32_t ZeX_SetExtBufSize(int32_t size);

/* ---- verification ---- */
ZEXAPISTATUS ZeX_VerifyOSSL_X509(HZeXCnt hCtx, struct x509_st* certificate, struct x509_st* issuer);
ZEXAPISTATUS ZeX_VerifyOSSL_P7(HZeXCnt hCtx, struct r_pkcs7_st* object, struct x509_st* signer);
ZEXAPISTATUS ZeX_VerifyMemCRL(HZeXCnt hCtx, struct X509_crl_st* crl, struct x509_st* issuer);
/* 0xC0800002 when the file does not read as a CRL. */
ZEXAPISTATUS ZeX_VerifyFileCRL(HZeXCnt hCtx, const char* fileName, struct x509_st* issuer);
/* Not supported: 0xC080000F, whatever the arguments. */
ZEXAPISTATUS ZeX_VerifyOSSL_TSR(HZeXCnt hCtx, const void* response, uint32_t length, const void* data,
                                uint32_t dataLength);
ZEXAPISTATUS ZeX_CreateNSKZTimeStampReq(HZeXCnt hCtx, const void* data, uint32_t length, void* out,
                                        uint32_t* outLength);

/* ---- texts ---- */
const char* ZeX_GetAlgIDDescription(int32_t algID);
/* Text of a revocation reason (0..10, -1 not revoked, -2 unreadable serial). */
const char* ZeX_GetRevokeText(int32_t reason);

/* ---- log and debug hooks (process-wide; set while no other thread uses the library) ---- */
/* A null callback removes the hook and gives back the earlier output. */
ZEXAPISTATUS ZeX_SetOnLog(ZeXOnLogFunc callback, void* user);
ZeXOnLogFunc ZEX_GetOnLog(void** user);
ZEXAPISTATUS ZeX_SetOnDebug(ZeXOnDebugFunc callback, void* user);
ZeXOnDebugFunc ZEX_GetOnDebug(void** user);

ZEX_CAPI_END

#endif
