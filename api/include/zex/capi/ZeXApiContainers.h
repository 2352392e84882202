/* Containers: create, copy, load, destroy, stored certificates and requests,
 * default keys and the planned key change (container handles). Plain C. */
#ifndef ZEX_CAPI_ZEXAPICONTAINERS_H
#define ZEX_CAPI_ZEXAPICONTAINERS_H

#include "zex/capi/ZeXApiTypes.h"

ZEX_CAPI_BEGIN

ZEX_CAPI_END

#endif
