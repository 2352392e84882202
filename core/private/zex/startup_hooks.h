// The steps of the core's start-up and unload that the engine glue runs but
// folders above it own, and the keys' own start-up step. The core's load
// entry (core/startup) puts the steps in place before it binds the engine;
// until then none runs.
#pragma once

class ZeXCoreSteps {
 public:
  // After the engine's first binding, once per process: the methods of the
  // system's own extensions and qcStatements, then its private extension
  // methods (after the digest aliases of the DSTU 4145 signatures).
  virtual void ownExtensionMethods() const = 0;
  virtual void privateExtensionMethods() const = 0;
  // Unload, before OpenSSL is shut down.
  virtual void beforeUnload() const = 0;

 protected:
  ~ZeXCoreSteps() = default;
};
// The steps in place (ones that do nothing before the load entry runs).
const ZeXCoreSteps& zexCoreSteps();
// Puts steps in place (null: the ones that do nothing); gives the previous.
const ZeXCoreSteps* zexSetCoreSteps(const ZeXCoreSteps* steps);

extern "C" {
// The keys' fold of long octet strings to their 64-bit keys (load entry, first
// of the folders' steps: objects read at start may ask for their keys).
void installOctetFold();
}
