/* Contexts, key generation, objects as DER, text and flat records, rights,
 * extension texts, verification and the log and debug hooks. Plain C. */
#ifndef ZEX_CAPI_ZEXAPIOBJECTS_H
#define ZEX_CAPI_ZEXAPIOBJECTS_H

#include "zex/capi/ZeXApiTypes.h"

ZEX_CAPI_BEGIN

ZEX_CAPI_END

#endif
