/* Parameter checks over key templates, devices and tokens, status texts.
 * Plain C. */
#ifndef ZEX_CAPI_ZEXAPIPCHK_H
#define ZEX_CAPI_ZEXAPIPCHK_H

#include <stddef.h>

#include "zex/capi/ZeXApiTypes.h"

ZEX_CAPI_BEGIN

/* ---- Parameter checks (HZeXPCHK handles over a key template) ---- */

/* A caller's buffer describing one request parameter (267 bytes, packed). */
#pragma pack(push, 1)
typedef struct TZeXParameterInfo {
  uint32_t reserved;  /* the caller's; never read or written */
  uint32_t flags;     /* bit 0: optional */
  char caption[129];  /* at most 128 bytes, zero-terminated */
  char defValue[129];
  uint8_t zero;
} TZeXParameterInfo;
#pragma pack(pop)

/* Called with the caption of each algorithm set; the answer is not consulted. */
typedef int (*ZeXPchkAlgFunc)(const char* caption, void* user);
/* Called for each profile; a non-zero answer stops the walk and is returned. */
typedef int (*ZeXPchkProfileFunc)(uint32_t handle, int profileId, const char* caption, void* user);

ZEXAPISTATUS ZeX_PCHK_Create(uint32_t* handle, const unsigned char* bytes, uint32_t length);
/* A key template from a ".pft" file into *handle. Bad arguments: handle null
 * 0xC0800005; a file that cannot be read 0xC0800002; a file that is not a
 * template 0xC0800009. */
ZEXAPISTATUS ZeX_PCHK_CreateFromFile(uint32_t* handle, const char* fileName);
ZEXAPISTATUS ZeX_PCHK_Destroy(uint32_t handle);
/* Chooses the profile that the parameter calls read; call it first. A profile
 * the template does not describe: 0x80800005 (the built-in description). */
ZEXAPISTATUS ZeX_PCHK_SetProfileID(uint32_t handle, int profileId);
/* Checks a parameter string (NAME=value items separated by ';') against the
 * current profile; what is wrong goes into errBuf (may be null). A missing,
 * empty or unknown parameter, or a null string: 0xC0800005. */
ZEXAPISTATUS ZeX_PCHK_CheckParamString(uint32_t handle, const char* params, char* errBuf, uint32_t errSize);
/* Masks of ZeX_PCHK_GetParamList: which of the profile's parameters to name. */
#define ZEX_PCHK_LIST_MANDATORY 1u
#define ZEX_PCHK_LIST_OPTIONAL 2u
/* The names of the current profile's parameters in mask, separated by
 * separator (the text rules of the size queries apply). No profile set yet:
 * ZEX_E_NOT_INITIALIZED; size null: ZEX_E_MISSING_PARAM. */
ZEXAPISTATUS ZeX_PCHK_GetParamList(uint32_t handle, char* buf, uint32_t* size, uint32_t mask, char separator);
ZEXAPISTATUS ZeX_PCHK_GetParamCaption(uint32_t handle, const char* name, char* buf, uint32_t size);
ZEXAPISTATUS ZeX_PCHK_GetParamDefaultValue(uint32_t handle, const char* name, char* buf, uint32_t size);
ZEXAPISTATUS ZeX_PCHK_GetParameterInfo(uint32_t handle, const char* name, TZeXParameterInfo* info);
ZEXAPISTATUS ZeX_PCHK_GetProfileStartKeysLifeDays(uint32_t handle, int32_t* days);
ZEXAPISTATUS ZeX_PCHK_GetDomainParameters(uint32_t handle, int profileId, uint32_t kinds, unsigned char* out,
                                          uint32_t* length);
ZEXAPISTATUS ZeX_PCHK_EnumProfiles(uint32_t handle, ZeXPchkProfileFunc callback, void* user, int withDefault);
#ifndef __cplusplus
/* Exported with the leading underscore only (zexPchkEnumAlgs inside the library). */
ZEXAPISTATUS _ZeX_PCHK_EnumAlgs(uint32_t handle, ZeXPchkAlgFunc callback, void* user, int profileId,
                                int keyAgreement);
#endif

/* ---- Devices, tokens and password prompts ---- */
/* A device path is a device character, a colon and the medium name: '@' active
 * PKCS#11 media, '#' passive media, '$' HSM tokens; anything else is a file. */

typedef void (*ZeXShowProgressFunc)(const char* text, void* user);
typedef void (*ZeXHideProgressFunc)(void* user);
/* Fills the PIN buffer (64 bytes, zero-terminated); true when a PIN was entered. */
typedef bool (*ZeXGetDevPinFunc)(char* pin, void* user);
/* Called with each medium's name; a non-zero answer stops the listing. */
typedef int (*ZeXListTokensFunc)(const char* mediumName, void* user);

/* Registers '@', '#' and '$' served by the token library beside the API
 * library, once; true. */
bool ZeX_InitSupportedDevices(void);
bool ZeX_IsFileContainer(const char* name);
/* 0 for a file name, else the device character. */
int ZeX_GetContainerType(const char* name);
uint32_t ZeX_GetStorageOptions(const char* name);
ZEXAPISTATUS ZeX_GetNearestConnected(const char* path, char* buffer, size_t size);
/* True when the medium holds a container (asked without a PIN). */
bool ZeX_FileExists(const char* path);
ZEXAPISTATUS ZeX_CleanStorage(const char* path, const char* pin);
ZEXAPISTATUS ZeX_TKN_CleanStorage(const char* path, const char* pin);
/* 0xC0800016 when the medium already holds keys, 0 when it holds none. */
ZEXAPISTATUS ZeX_TKN_AlreadyHaseKeys(const char* path, const char* pin);
ZEXAPISTATUS ZeX_TKN_ListTokens(ZeXListTokensFunc callback, void* user, char devChar);
uint32_t ZeX_GetTokenType(const char* name);
void ZeX_SetDevPogress(ZeXShowProgressFunc show, ZeXHideProgressFunc hide, void* user);
void ZeX_SetGetDevPin(ZeXGetDevPinFunc fn, void* user);
/* Asks the PIN callback into a buffer of 64 bytes; false without one. */
bool ZeX_GetDevPin(char* pinBuffer);
/* A password through the program's prompt (registerGPCBK); without one, the
 * library's own: a dialog when a Qt application runs in the process (on its
 * thread), else a prompt with echo off on the process's terminal; false when
 * cancelled, and at once when there is neither. parentWindow is not used. */
bool getPassSDKDlg(char* buffer, unsigned size, void* parentWindow);
/* A new password, as getPassSDKDlg; the library's own prompts ask for it twice
 * and ask again while it fails the quality rule. A callback's answer that fails
 * the rule (getPassMinMax, testPassword) counts as none: false, the buffer wiped. */
bool makePassSDKDlg(char* buffer, unsigned size, void* parentWindow);
/* Exported with the leading underscore only. */
const char* _ZeX_GetAPIVersionStr(void);

/* Texts out of the library: *size is the room of out on entry; the text with
 * its terminating zero is copied when it fits, else 0xC0800006; *size becomes
 * the text's length plus one. A null out is a size query (0). */
/* The medium's identifier text (media-type prefix and identifier); 0
 * without a container object: 0xC0800019. */
ZEXAPISTATUS ZeX_FileExistsEx(const char* path, const char* pin, char* idOut, uint32_t* size);
ZEXAPISTATUS ZeX_GetDeviceInfo(const char* path, char* text, uint32_t* size);
/* The password to use for the path: the given one, else the device kind's
 * default, else the default setting. */
ZEXAPISTATUS ZeX_CheckDefPassword(const char* path, const char* password, char* out, uint32_t* size);
/* The identifier prefix of a media type (by its option value with byOptions). */
ZEXAPISTATUS ZeX_GetTokenPfx(uint32_t value, bool byOptions, char* out, uint32_t* size);

/* ---- Status texts ---- */
/* Text of a code of facility 0x08 (static, untranslated). */
const char* getNCTXErrorText(uint32_t code);
/* Text of any registered code; valid until the next call of the same function
 * on the same thread (each of the two keeps its own text). */
const char* ZeXGetErrorText(uint32_t code);
const char* ZeX_GetTextByCode(uint32_t code);
/* Logs the last OpenSSL error with the caller's text; the OpenSSL error number.
 * Exported with the leading underscore only. */
unsigned long _osslLogLastError(const char* text);

ZEX_CAPI_END

#endif
