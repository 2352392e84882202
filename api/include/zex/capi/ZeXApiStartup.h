/* API start-up, settings, registered object identifiers and profile names. Plain C. */
#ifndef ZEX_CAPI_ZEXAPISTARTUP_H
#define ZEX_CAPI_ZEXAPISTARTUP_H

#include "zex/capi/ZeXApiTypes.h"

ZEX_CAPI_BEGIN

/* Prepares the library for an outside program: the known key profiles and the
 * default one (once), the request-parameter names, the settings of the ini file
 * "ZeX509API.ini" beside the library (every call) and the token library.
 * 0, or 0xC0800054 when the national engine is missing (the steps are done). */
ZEXAPISTATUS ZeX_Initalize(void);
/* Closes the registration database's plug-in support and the token library
 * (ZeX_Initalize starts it again); the library stays usable. 0. */
ZEXAPISTATUS ZeX_Deinitalize(void);
/* Registers an object identifier; its numeric identifier, 0 on failure. */
int32_t ZeX_RegisterOID(const char* oid, const char* shortName, const char* longName);
/* The caption of a known key profile (translated); the text belongs to the
 * library and is not freed by the caller. */
const char* ZeX_GetProfileName(int32_t profileId);

ZEX_CAPI_END

#endif
