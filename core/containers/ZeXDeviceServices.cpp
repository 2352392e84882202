// The device services in place and the neutral ones used before the API
// library's start-up puts its own.
#include "zex/ZeXDeviceServices.h"
#include "zex/seam.h"

#include <atomic>

namespace {

class NeutralDeviceServices final : public ZeXDeviceServices {
 public:
  TZeXBaseDevStorage* createDevice(const char*) const override { return nullptr; }
  void destroyDevice(TZeXBaseDevStorage*) const override {}
  void showProgress(const char*) const override {}
  void hideProgress() const override {}
  bool askPin(char*) const override { return false; }
  bool isDefaultPassword(const char*) const override { return false; }
  void registerMedia(const TCMediaDescriptor&) const override {}
};

constinit const NeutralDeviceServices kNeutralDeviceServices;
constinit ZeXSeamSlot<ZeXDeviceServices> gDeviceServices{kNeutralDeviceServices};

}  // namespace

const ZeXDeviceServices& zexDeviceServices() { return gDeviceServices.get(); }

const ZeXDeviceServices* zexSetDeviceServices(const ZeXDeviceServices* services) {
  return gDeviceServices.set(services);
}
