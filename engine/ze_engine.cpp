// Entry points of the dynamic engine: OpenSSL's "dynamic" engine loads this
// module by path and calls bind_engine.
#include "ze_engine_internal.h"

#include <mutex>
#include <string_view>

namespace ze::engine {
namespace {

// Binding and releasing change the module's shared state (bind count, method
// records, registered names), so they never run at the same time.
std::mutex gBindLock;

int engineDestroy(ENGINE*) {
  std::lock_guard<std::mutex> lock(gBindLock);
  unbindDstu4145();
  unbindSymmetric();
  return 1;
}

// The id a loader asks for: ours, or the module's own path, which is what
// `openssl engine /path/to/ZeEngine.so` passes when it loads us by file.
bool isOurId(std::string_view id) {
  constexpr std::string_view kModuleFile = "ZeEngine.so";
  if (id == kEngineId) return true;
  const size_t slash = id.rfind('/');
  return slash != std::string_view::npos && id.substr(slash + 1) == kModuleFile;
}

// All or nothing: OpenSSL unloads the module when the bind fails, so nothing
// registered by a half that succeeded may stay behind pointing into it.
int bindAll(ENGINE* e, const char* id) {
  if (id != nullptr && !isOurId(id)) return 0;
  std::lock_guard<std::mutex> lock(gBindLock);
  if (!ENGINE_set_id(e, kEngineId) || !ENGINE_set_name(e, kEngineName) ||
      !ENGINE_set_destroy_function(e, engineDestroy))
    return 0;
  if (!bindSymmetric(e)) return 0;
  if (!bindDstu4145(e)) {
    unbindSymmetric();
    return 0;
  }
  return 1;
}

}  // namespace
}  // namespace ze::engine

extern "C" {
__attribute__((visibility("default"))) int bind_engine(ENGINE* e, const char* id,
                                                       const dynamic_fns* fns);
__attribute__((visibility("default"))) unsigned long v_check(unsigned long v);
}

IMPLEMENT_DYNAMIC_CHECK_FN()
IMPLEMENT_DYNAMIC_BIND_FN(ze::engine::bindAll)
