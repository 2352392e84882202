#include "zex/ZeXCntHandles.h"

TZeX509Csp* zexCspFromHandle(HZeXCnt handle) { return dynamic_cast<TZeX509Csp*>(zexBasicCspFromHandle(handle)); }
