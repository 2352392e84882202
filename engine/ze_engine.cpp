// Entry points of the dynamic engine: OpenSSL's "dynamic" engine loads this
// module by path and calls bind_engine.
#include "ze_engine_internal.h"

#include <string_view>

namespace ze::engine {
namespace {

int engineDestroy(ENGINE*) {
  unbindDstu4145();
  unbindSymmetric();
  return 1;
}

int bindAll(ENGINE* e, const char* id) {
  if (id != nullptr && std::string_view(id) != kEngineId) return 0;
  if (!ENGINE_set_id(e, kEngineId) || !ENGINE_set_name(e, kEngineName) ||
      !ENGINE_set_destroy_function(e, engineDestroy))
    return 0;
  if (!bindSymmetric(e)) return 0;
  if (!bindDstu4145(e)) return 0;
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
