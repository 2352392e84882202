// Linked into every fuzz target: a target that has the core library in the
// process but no national engine would only ever reach the refusal paths of
// DSTU 4145, GOST and the national containers, so it stops at start instead.
// The core is looked up at run time: targets without it need no engine.
#include <dlfcn.h>
#include <openssl/engine.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

__attribute__((constructor)) void requireNationalEngine() {
  // The core's own signatures (its headers are not on every target's path).
  using Getter = ENGINE* (*)();
  using Init = uint32_t (*)();
  const auto engine = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "getZelmarEngine"));
  if (engine == nullptr || engine() != nullptr) return;
  // The core binds the engine as it loads; one more try in case it started too early.
  if (const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "ZeX_OSSLInit")); init != nullptr) init();
  if (engine() != nullptr) return;
  Dl_info info{};
  const char* core = dladdr(reinterpret_cast<void*>(engine), &info) != 0 && info.dli_fname != nullptr
                         ? info.dli_fname
                         : "the core library";
  std::fprintf(stderr,
               "fuzz: engine missing: ZeEngine.so could not be bound beside %s; "
               "build the ZeEngine target into the same folder\n",
               core);
  _exit(2);
}

}  // namespace
