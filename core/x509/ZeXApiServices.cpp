// The media and object-record services in place and the neutral ones used
// before the API library's start-up puts its own.
#include <atomic>

#include "zex/ZeXMediaServices.h"
#include "zex/ZeXObjRecordServices.h"

namespace {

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
std::atomic<const ZeXMediaServices*> gMedia{nullptr};
std::atomic<const ZeXObjRecordServices*> gObjRecord{nullptr};

}  // namespace

const ZeXMediaServices& zexMediaServices() {
  const ZeXMediaServices* s = gMedia.load(std::memory_order_acquire);
  return s != nullptr ? *s : kNeutralMedia;
}

const ZeXMediaServices* zexSetMediaServices(const ZeXMediaServices* services) {
  return gMedia.exchange(services, std::memory_order_acq_rel);
}

const ZeXObjRecordServices& zexObjRecordServices() {
  const ZeXObjRecordServices* s = gObjRecord.load(std::memory_order_acquire);
  return s != nullptr ? *s : kNeutralObjRecord;
}

const ZeXObjRecordServices* zexSetObjRecordServices(const ZeXObjRecordServices* services) {
  return gObjRecord.exchange(services, std::memory_order_acq_rel);
}
