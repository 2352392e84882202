// Internal to the symmetric half of the engine's OpenSSL glue.
#pragma once

#include <openssl/engine.h>
#include <openssl/err.h>

namespace ze::engine::sym {

// Run-time NIDs of the objects the engine creates at bind time (stock NIDs
// 1154 and 1157 need no entry).
struct Nids {
  int kupyna256 = 0;
  int kupyna384 = 0;
  int kupyna512 = 0;
  int gost28147Ecb = 0;
  int kalyna256Cbc = 0;
};
const Nids& nids();

// Reasons of the engine's own error library.
enum Reason {
  kErrUnknownNid = 100,
  kErrBadSboxLength,
  kErrUnsupportedControl,
  kErrNoKey,
  kErrNoIv,
  kErrBadIvLength,
  kErrBadParameters,
  kErrPartialBlock,
  kErrBadPadding,
  kErrFinished,
  kErrRandom,
};
void raise(Reason reason);

// Each builds its method records once and fills the engine's callbacks.
bool bindDigests(ENGINE* e);
void unbindDigests();
bool bindCiphers(ENGINE* e);
void unbindCiphers();

}  // namespace ze::engine::sym
