/* The exported function interface of the API library: plain C functions over
 * 32-bit handles and status codes. Outside programs include this one header
 * and link to ZeX509API (and ZeX509Core). Usable from C99 and C++.
 *
 * Every function named ZeX_Name here is also exported as _ZeX_Name at the same
 * address, unless its declaration says it exists only with the underscore. */
#ifndef ZEX_ZEX509API_H
#define ZEX_ZEX509API_H

#include "zex/capi/ZeXApiTypes.h"
#include "zex/ZeXObjectRec.h"
#include "zex/capi/ZeXApiStartup.h"
#include "zex/capi/ZeXApiPchk.h"
#include "zex/capi/ZeXApiContainers.h"
#include "zex/capi/ZeXApiObjects.h"
#include "zex/capi/ZeXApiDatabase.h"
#include "zex/capi/ZeXApiRegistration.h"

#endif
