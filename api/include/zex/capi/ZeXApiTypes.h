/* Types shared by every part of the exported function interface. Plain C. */
#ifndef ZEX_CAPI_ZEXAPITYPES_H
#define ZEX_CAPI_ZEXAPITYPES_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define ZEX_CAPI_BEGIN extern "C" {
#define ZEX_CAPI_END }
#else
#define ZEX_CAPI_BEGIN
#define ZEX_CAPI_END
#endif

/* A status word: 0 success, top bits 11 error, 10 warning, 01 information. */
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
