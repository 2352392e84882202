/* Types shared by every part of the exported function interface. Plain C. */
#ifndef ZEX_CAPI_ZEXAPITYPES_H
#define ZEX_CAPI_ZEXAPITYPES_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "zex/capi/ZeXStatusCodes.h"

#ifdef __cplusplus
#define ZEX_CAPI_BEGIN extern "C" {
#define ZEX_CAPI_END }
#else
#define ZEX_CAPI_BEGIN
#define ZEX_CAPI_END
#endif

/* A status word: 0 success, top bits 11 error, 10 warning, 01 information.
 * The named values are in zex/capi/ZeXStatusCodes.h; ZeX_GetTextByCode gives
 * the text of any of them.
 *
 * What a bad argument answers, unless a function's own comment says otherwise:
 *   a handle that is not live, or of another kind    ZEX_E_BAD_HANDLE (0xC080001D)
 *   a required pointer, text or file name left null  ZEX_E_MISSING_PARAM (0xC0800005)
 *   a buffer too small (the size needed is returned) ZEX_E_BUFFER_TOO_SMALL (0xC0800006)
 *   a selector or kind number out of range           ZEX_E_NOT_SUPPORTED (0xC080000F)
 *   bytes that do not decode as the object asked for ZEX_E_ASN1_DECODE (0xC080000D)
 * A handle argument names what it must be: a container context (HZeXCnt), a
 * key template (HZeXPCHK) or a database connection (HZeXDB); giving none, or
 * one of another kind, answers ZEX_E_BAD_HANDLE for that argument. */
typedef uint32_t ZEXAPISTATUS;

/* Opaque handles. A value that does not designate a live object of the
 * expected kind answers 0xC080001D; it is never dereferenced. */
typedef uint32_t HZeXCnt;  /* key-container context ("hCtx") */
typedef uint32_t HZeXDB;   /* registration-database connection */
typedef uint32_t HZeXPCHK; /* parameter checker over a key template */

/* Inside the library: exports `name` a second time as `_name`, same address.
 * Use after the definition, at file scope. */
#ifdef __cplusplus
#define ZEX_EXPORT_BOTH(name) \
  extern "C" __typeof__(name) _##name __attribute__((alias(#name), visibility("default")));
#endif

#endif
