// Digests, ciphers and random of the engine.
#include "ze_engine_internal.h"

namespace ze::engine {
int bindSymmetric(ENGINE*) { return 1; }
void unbindSymmetric() {}
}  // namespace ze::engine
