// DSTU 4145 key methods of the engine.
#include "ze_engine_internal.h"

namespace ze::engine {
int bindDstu4145(ENGINE*) { return 1; }
void unbindDstu4145() {}
}  // namespace ze::engine
