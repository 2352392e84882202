/* Registration-database connections and the ZeXDB_ functions. Plain C. */
#ifndef ZEX_CAPI_ZEXAPIDATABASE_H
#define ZEX_CAPI_ZEXAPIDATABASE_H

#include "zex/capi/ZeXApiTypes.h"

ZEX_CAPI_BEGIN

ZEX_CAPI_END

#endif
