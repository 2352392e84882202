// Shared between the two halves of the engine's OpenSSL glue.
#pragma once

#include <openssl/engine.h>

#include "zecommon/sbox.h"

namespace ze::engine {

inline constexpr const char* kEngineId = "ZeEngine";
inline constexpr const char* kEngineName = "Zelmar national algorithms engine";

// Control codes understood by the engine's methods (EVP_CIPHER_CTX_ctrl,
// EVP_MD_CTX_ctrl). The S-box is passed in its packed 64-byte form.
using common::kCtrlGetSbox;
using common::kCtrlSetSbox;

// Long names of the DSTU 7564 digest objects when the engine creates them.
// Stock CMS and PKCS#7 look a digest up by its long name cut to 49 bytes, so
// these fit that and differ within it (the captions "ДСТУ 7564:2014 в режиме
// 'Купина-NNN'" all cut to the same "...'Купина-", and the signer then fell
// back to GOST 34.311 while naming DSTU 7564).
inline constexpr const char* kKupyna256Name = "ДСТУ 7564:2014 'Купина-256'";
inline constexpr const char* kKupyna384Name = "ДСТУ 7564:2014 'Купина-384'";
inline constexpr const char* kKupyna512Name = "ДСТУ 7564:2014 'Купина-512'";

// Digests, ciphers and random (registers its objects, methods and names).
int bindSymmetric(ENGINE* e);
void unbindSymmetric();

// DSTU 4145 key methods, key ASN.1 methods and signature algorithms.
// Runs after bindSymmetric, so the digest objects already exist.
int bindDstu4145(ENGINE* e);
void unbindDstu4145();

}  // namespace ze::engine
