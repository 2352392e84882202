// The media and object-record services in place and the neutral ones used
// before the API library's start-up puts its own.
#include <atomic>

#include "zex/ZeXMediaServices.h"
#include "zex/ZeXObjRecordServices.h"
#include "zex/seam.h"

namespace {

// Keeps one process-wide slot for the media services and one for the object-record services, each
// starting on a neutral implementation that answers with empty text, zero, false or "not
// supported". The getters hand out whatever the slot holds, and the setters pass it another
// implementation, so code that asks before start-up gets a harmless answer.
class NeutralMediaServices final : public ZeXMediaServices {
 public:
  TCString tokenPfx(long, bool) const override { return TCString(); }
  long tokenType(const char*) const override { return 0; }
  TCString tokenEKUName(long, bool) const override { return TCString(); }
  bool mediaInfo(TX509v3ExtList*, TZeXCFSDevInfo*) const override { return false; }
  TCString apiVersionStr() const override { return TCString(); }
};

class NeutralObjRecordServices final : public ZeXObjRecordServices {
 public:
  ZEXSTATUS assignObjInfo(TZeX509ObjInfo*, TZeX509Base*, uint64_t) const override { return ZEX_E_NOT_SUPPORTED; }
};

constinit const NeutralMediaServices kNeutralMedia;
constinit const NeutralObjRecordServices kNeutralObjRecord;
// Constant initialisation puts the slot in place before any static constructor runs, so an early
// getter call already finds the neutral service.
constinit ZeXSeamSlot<ZeXMediaServices> gMedia{kNeutralMedia};
constinit ZeXSeamSlot<ZeXObjRecordServices> gObjRecord{kNeutralObjRecord};

}  // namespace

const ZeXMediaServices& zexMediaServices() { return gMedia.get(); }

const ZeXMediaServices* zexSetMediaServices(const ZeXMediaServices* services) { return gMedia.set(services); }

const ZeXObjRecordServices& zexObjRecordServices() { return gObjRecord.get(); }

const ZeXObjRecordServices* zexSetObjRecordServices(const ZeXObjRecordServices* services) {
  return gObjRecord.set(services);
}
