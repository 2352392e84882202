/* Parameter checks over key templates, devices and tokens, status texts.
 * Plain C. */
#ifndef ZEX_CAPI_ZEXAPIPCHK_H
#define ZEX_CAPI_ZEXAPIPCHK_H

#include "zex/capi/ZeXApiTypes.h"

ZEX_CAPI_BEGIN

ZEX_CAPI_END

#endif
