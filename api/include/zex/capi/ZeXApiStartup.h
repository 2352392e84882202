/* API start-up, settings, registered object identifiers and profile names. Plain C. */
#ifndef ZEX_CAPI_ZEXAPISTARTUP_H
#define ZEX_CAPI_ZEXAPISTARTUP_H

#include "zex/capi/ZeXApiTypes.h"

ZEX_CAPI_BEGIN

ZEX_CAPI_END

#endif
