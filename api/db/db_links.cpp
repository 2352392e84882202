// What the core's object base needs of the registration database: filling the
// record of an object by a mask of fields. Put in place at the API library's
// load entry (installApiCoreLinks).
#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeXObjRecordServices.h"

namespace {

class DbObjRecordServices final : public ZeXObjRecordServices {
 public:
  ZEXSTATUS assignObjInfo(TZeX509ObjInfo* info, TZeX509Base* object, uint64_t mask) const override {
    if (info == nullptr || object == nullptr) return ZEX_E_MISSING_PARAM;
    info->assignObjectByFlags(object, mask);
    return ZEX_OK;
  }
};

constinit const DbObjRecordServices kObjRecordServices;

}  // namespace

void installDbCoreLinks() { zexSetObjRecordServices(&kObjRecordServices); }
