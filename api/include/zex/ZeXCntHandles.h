// Container handles (hCtx) of the exported interface, for the functions that
// take one: the live service object behind a handle.
#pragma once

#include "zex/ZeX509Csp.h"
#include "zex/ZeXBasicCSP.h"
#include "zex/status.h"
#include "zex/zlog.h"

// The service object of a live container handle, held for as long as the
// answer is kept (a destroy of the handle leaves it to this holder); empty for 0, a stale
// or a forged value and a handle of another kind (never dereferenced).
using ZeXCspUse = ZeXUse<TZeX509Csp>;
ZeXCspUse zexCspFromHandle(HZeXCnt handle);

// Runs an exported function's body; nothing thrown leaves the library.
template <typename F>
ZEXSTATUS zexGuarded(const char* name, F&& body) {
  try {
    return body();
  } catch (...) {
    return zexLog(ZEX_E_OPERATION, "Ошибка GPE, метод: '%s'", name);
  }
}
