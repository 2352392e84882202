// What the core's object base needs of the registration database: filling the
// record of an object by a mask of fields. Filled at the API library's load
// entry (installApiCoreLinks).
#include "zex/ZeX509Base.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeXApiStartup.h"

void installDbCoreLinks() {
  zexBaseLinks().assignObjInfo = [](TZeX509ObjInfo* info, TZeX509Base* object, uint64_t mask) -> ZEXSTATUS {
    if (info == nullptr || object == nullptr) return ZEX_E_MISSING_PARAM;
    info->assignObjectByFlags(object, mask);
    return ZEX_OK;
  };
}
