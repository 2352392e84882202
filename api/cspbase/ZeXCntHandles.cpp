/*
 * Turns a container handle into a held TZeX509Csp, or null.
 */
#include "zex/ZeXCntHandles.h"

ZeXCspUse zexCspFromHandle(HZeXCnt handle) {
  ZeXUse<TZeXBasicCSP> base = zexBasicCspFromHandle(handle);
  TZeX509Csp* csp = dynamic_cast<TZeX509Csp*>(base.get());
  return {std::move(base), csp};
}
