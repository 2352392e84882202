// What the core's object base needs of the registration database: filling the
// record of an object by a mask of fields.
#include "zex/ZeX509Base.h"
#include "zex/ZeX509ObjInfo.h"

namespace {

void installDBLinks() {
  zexBaseLinks().assignObjInfo = [](TZeX509ObjInfo* info, TZeX509Base* object, uint64_t mask) -> ZEXSTATUS {
    if (info == nullptr || object == nullptr) return ZEX_E_MISSING_PARAM;
    info->assignObjectByFlags(object, mask);
    return ZEX_OK;
  };
}

[[maybe_unused]] const bool kInstalled = (installDBLinks(), true);

}  // namespace
