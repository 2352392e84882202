// Container handles (hCtx) of the exported interface, for the functions that
// take one: the live service object behind a handle.
#pragma once

#include "zex/ZeX509Csp.h"
#include "zex/ZeXBasicCSP.h"

// The service object of a live container handle; null for 0, a stale or a
// forged value and a handle of another kind (never dereferenced).
TZeX509Csp* zexCspFromHandle(HZeXCnt handle);
