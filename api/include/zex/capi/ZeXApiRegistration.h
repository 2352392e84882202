/* Registration calls: confirming, revoking and holding requests, reading the
 * database through a context. Plain C. */
#ifndef ZEX_CAPI_ZEXAPIREGISTRATION_H
#define ZEX_CAPI_ZEXAPIREGISTRATION_H

#include "zex/capi/ZeXApiTypes.h"

ZEX_CAPI_BEGIN

ZEX_CAPI_END

#endif
