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
  kErrPaddingRoom,
};
void raise(Reason reason);

// The engine's method callback over one table of methods: with no method
// pointer, the list of NIDs; else the method of the NID, or an error.
template <class Method, int N>
int methodOfNid(Method* const (&methods)[N], const int (&nidList)[N], const Method** method, const int** nids,
                int nid) {
  if (method == nullptr) {
    *nids = nidList;
    return N;
  }
  for (int i = 0; i < N; ++i) {
    if (nidList[i] == nid && methods[i] != nullptr) {
      *method = methods[i];
      return 1;
    }
  }
  *method = nullptr;
  raise(kErrUnknownNid);
  return 0;
}

// Takes back the names EVP_add_digest / EVP_add_cipher registered for a NID
// (OBJ_NAME_TYPE_MD_METH or OBJ_NAME_TYPE_CIPHER_METH), before the method goes.
void removeNames(int nid, int nameType);

// Each builds its method records once and fills the engine's callbacks.
bool bindDigests(ENGINE* e);
void unbindDigests();
bool bindCiphers(ENGINE* e);
void unbindCiphers();

}  // namespace ze::engine::sym
