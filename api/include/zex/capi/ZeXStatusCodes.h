/* Status words of the exported interface, as named constants for C programs.
 *
 * A status is an unsigned 32-bit word: 0 is success; 0xC0000000 and up an
 * error; 0x80000000..0xBFFFFFFF a warning; 0x40000000..0x7FFFFFFF information.
 * Test success as ZEX_SUCCEEDED(status): warnings and information pass.
 * ZeXGetErrorText and ZeX_GetTextByCode give the text of any of them.
 *
 * The values are those of the libraries' own table (zex/status.h and
 * zex/ZeXDevices.h); a test of the build fails if one differs. Plain C99. */
#ifndef ZEX_CAPI_ZEXSTATUSCODES_H
#define ZEX_CAPI_ZEXSTATUSCODES_H

/* C++ code takes the same names from zex/status.h and zex/ZeXDevices.h. */
#ifndef __cplusplus

#define ZEX_SUCCEEDED(s) ((uint32_t)(s) < 0xC0000000u)
#define ZEX_FAILED(s) ((uint32_t)(s) >= 0xC0000000u)

#define ZEX_OK 0u

/* Facility 0x08: information */
#define ZEX_I_CERT_FOUND_IN_DB 0x40800001u /* certificate for a request found and added */
#define ZEX_I_CERT_REMOVED 0x40800002u /* certificate removed / CRL cache result */
#define ZEX_I_REQUEST_STORED 0x40800003u
#define ZEX_I_REQUEST_REMOVED 0x40800004u
#define ZEX_I_NEW_KEYS_ACTIVATED 0x40800005u
#define ZEX_I_NEW_KEY_GENERATED 0x4080001Bu
#define ZEX_I_NEW_KEYS_REQUEST_IN_DB 0x4080001Cu
#define ZEX_I_CERT_DATE_LIMITED 0x40800020u

/* Facility 0x08: warnings */
#define ZEX_W_START_KEYS 0x80800001u
#define ZEX_W_KEYS_EXPIRE_SOON 0x80800002u
#define ZEX_W_SKIPPED 0x80800003u
#define ZEX_W_NO_CERTS_IN_DB 0x80800004u
#define ZEX_W_BUILTIN_PARAM_DESCR 0x80800005u

/* Facility 0x08: errors */
#define ZEX_E_NO_MEMORY 0xC0800001u
#define ZEX_E_READ 0xC0800002u
#define ZEX_E_WRITE 0xC0800003u
#define ZEX_E_BAD_CURVE 0xC0800004u
#define ZEX_E_MISSING_PARAM 0xC0800005u
#define ZEX_E_BUFFER_TOO_SMALL 0xC0800006u
#define ZEX_E_NO_DATA 0xC0800007u
#define ZEX_E_ENCRYPT 0xC0800008u
#define ZEX_E_DECRYPT 0xC0800009u
#define ZEX_E_BAD_DATA_KEY 0xC080000Au
#define ZEX_E_ASN1_ENCODE 0xC080000Cu
#define ZEX_E_ASN1_DECODE 0xC080000Du
#define ZEX_E_INTEGRITY 0xC080000Eu
#define ZEX_E_NOT_SUPPORTED 0xC080000Fu
#define ZEX_E_KEY_GENERATION 0xC0800010u
#define ZEX_E_BAD_OBJECT_TYPE 0xC0800011u
#define ZEX_E_HASH 0xC0800012u
#define ZEX_E_FILE_OPEN 0xC0800013u
#define ZEX_E_BAD_STRUCTURE 0xC0800014u
#define ZEX_E_NO_ENCRYPTION_KEY 0xC0800015u
#define ZEX_E_NEXT_KEY_EXISTS 0xC0800016u
#define ZEX_E_UNSUPPORTED_ALGORITHM 0xC0800017u
#define ZEX_E_WRONG_PASSWORD 0xC0800018u
#define ZEX_E_NO_KEY 0xC0800019u
#define ZEX_E_WRONG_PASSWORD_ENTERED 0xC080001Au
#define ZEX_E_CRYPTO_INIT 0xC080001Bu
#define ZEX_E_CRYPTO_OPERATION 0xC080001Cu
#define ZEX_E_BAD_HANDLE 0xC080001Du
#define ZEX_E_DATA_ENCRYPTED 0xC080001Eu
#define ZEX_E_KEYS_EXPIRED 0xC080001Fu
#define ZEX_E_SIGN 0xC0800020u
#define ZEX_E_VERIFY 0xC0800021u
#define ZEX_E_KEY_NOT_USABLE 0xC0800022u
#define ZEX_E_CERT_RIGHTS 0xC0800023u
#define ZEX_E_CANCELLED 0xC0800024u
#define ZEX_E_NOT_INITIALIZED 0xC0800025u
#define ZEX_E_OPERATION 0xC0800026u
#define ZEX_E_NO_DH_KEY 0xC0800027u
#define ZEX_E_NO_DKE 0xC0800028u
#define ZEX_E_NO_CIPHER_PARAMS 0xC0800029u
#define ZEX_E_CERT_NOT_FOUND 0xC080002Au
#define ZEX_E_ISSUER_NOT_FOUND 0xC080002Bu
#define ZEX_E_CERT_STATUS 0xC080002Cu
#define ZEX_E_ISSUER_STATUS 0xC080002Du
#define ZEX_E_UNKNOWN_CERTIFIER 0xC080002Eu
#define ZEX_E_UNKNOWN_OWNER 0xC080002Fu
#define ZEX_E_UNKNOWN_ROOT 0xC0800030u
#define ZEX_E_CHAIN_BROKEN 0xC0800031u
#define ZEX_E_OBJECT_LOAD 0xC0800032u
#define ZEX_E_OBJECT_SAVE 0xC0800033u
#define ZEX_E_DEVICE_OPEN 0xC080003Cu
#define ZEX_E_DEVICE_LOCK 0xC080003Du
#define ZEX_E_WRONG_PIN 0xC080003Fu
#define ZEX_E_ACCESS_DENIED 0xC0800040u
#define ZEX_E_DEVICE_UNSUPPORTED 0xC0800041u
#define ZEX_E_PIN_REQUIRED 0xC0800042u
#define ZEX_E_BAD_SIZE 0xC0800043u
#define ZEX_E_MODULE_LOAD 0xC0800044u
#define ZEX_E_MODULE_ENTRY 0xC0800045u
#define ZEX_E_BAD_KEY_PROFILE 0xC0800046u
#define ZEX_E_NO_CRL 0xC0800047u
#define ZEX_E_OBJECT_DELETE 0xC0800048u
#define ZEX_E_PARSE 0xC0800049u
#define ZEX_E_UNKNOWN_DEVICE 0xC080004Au
#define ZEX_E_INCOMPATIBLE_PARAMS 0xC080004Bu
#define ZEX_E_OBJECT_EXISTS 0xC080004Cu
#define ZEX_E_CRL_OUTDATED 0xC080004Du
#define ZEX_E_CERTIFIER_OUTDATED 0xC080004Eu
#define ZEX_E_ISSUER_OUTDATED 0xC080004Fu
#define ZEX_E_BAD_TEMPLATE 0xC0800050u
#define ZEX_E_JOURNAL_WRITE 0xC0800051u
#define ZEX_E_NO_SIGNATURE 0xC0800052u
#define ZEX_E_NO_PRIVATE_KEY 0xC0800053u
#define ZEX_E_ENGINE_LOAD 0xC0800054u
/* A container file was written by another program after it was loaded: the save is refused. */
#define ZEX_E_CONTAINER_CHANGED 0xC0800055u

/* Facility 0x0B: registration database (returned by the database plug-in) */
#define ZEXDB_E_NOT_INITIALIZED 0xC0B01001u
#define ZEXDB_E_CONNECT 0xC0B01002u
#define ZEXDB_E_DISCONNECT 0xC0B01003u
#define ZEXDB_E_NOT_FOUND 0xC0B01004u
#define ZEXDB_E_STATEMENT 0xC0B01005u
#define ZEXDB_E_NO_TABLE 0xC0B01006u
#define ZEXDB_E_NO_FIELD 0xC0B01007u
#define ZEXDB_E_TYPE_MISMATCH 0xC0B01008u
#define ZEXDB_E_KEY_VIOLATION 0xC0B01009u
#define ZEXDB_E_NULL_POINTER 0xC0B0100Au
#define ZEXDB_E_BUFFER_TOO_SMALL 0xC0B0100Bu
#define ZEXDB_E_LOGIN 0xC0B0100Cu
#define ZEXDB_E_INTERNAL 0xC0B0100Du
#define ZEXDB_E_UPDATE_CONFLICT 0xC0B0100Eu
#define ZEXDB_E_CHECK 0xC0B0100Fu
#define ZEXDB_E_SET_FIELD 0xC0B01010u
#define ZEXDB_E_NO_CONFIG 0xC0B01011u

/* Facility 0x0C: key media (PKCS#11 tokens) */
#define ZEX_E_P11_MODULE 0xC0C00301u /* the PKCS#11 module is not loaded */
#define ZEX_E_P11_NO_MEDIUM 0xC0C00302u /* no medium connected (or none of that name) */
#define ZEX_E_P11_NO_OBJECT 0xC0C00303u /* the medium holds no container object */
#define ZEX_E_P11_PIN_LOCKED 0xC0C00304u /* the token has locked its PIN */
#define ZEX_E_P11_MECHANISM 0xC0C00305u /* the token lacks the mechanism of the key */
#define ZEX_E_P11_NO_KEY 0xC0C00306u /* no key or certificate of that identifier */
#define ZEX_E_P11_NOT_OPEN 0xC0C00307u /* the token is not open */
#define ZEX_E_P11_SEVERAL 0xC0C00308u /* several media connected */
#define ZEX_E_P11_TOO_LARGE 0xC0C00309u /* an object larger than the caller's room */

#endif /* __cplusplus */
#endif
