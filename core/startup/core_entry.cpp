// The core's load entry: it puts in place the steps that the engine glue runs
// for the folders above it, binds the engine, registers the system's objects
// and then runs each folder's start-up step, lowest folder first.
#include "zex/ZeX509AttrGetters.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeXOwnExt.h"
#include "zex/config_startup.h"
#include "zex/objects.h"
#include "zex/startup_hooks.h"
#include "zex/zelmar_engine.h"

namespace {

class CoreSteps final : public ZeXCoreSteps {
 public:
  void ownExtensionMethods() const override { addOwnExtensionMethods(); }
  void privateExtensionMethods() const override { set_zmr_ext_methods(); }
  void beforeUnload() const override { freeProfileRegistry(); }
};
constinit const CoreSteps kCoreSteps;

__attribute__((constructor)) void coreLoad() {
  zexSetCoreSteps(&kCoreSteps);
  ZeX_OSSLInit();
  ZeXRegisterObjects();
  installOctetFold();
  initDefXAttrGetters();
  zexInstallExtListLinks();
  installExtEntryHooks();
  installProfileServices();
}

}  // namespace
