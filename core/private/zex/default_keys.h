// Built-in GOST 28147 keys of the library, kept as settings in this one place:
// the key that encryption uses when a caller gives none, and the key under which
// identifiers of keys and objects are computed as MACs. Both are secrets of the
// installation: never log or show them.
#pragma once

#include <cstdint>

extern "C" {
// The current 32-byte keys (never null).
const uint8_t* zexDefaultCipherKey();
const uint8_t* zexIdentifierKey();
// The key of the integrity value of configuration files.
const uint8_t* zexConfigIntegrityKey();
// Replace a key by 32 caller bytes; null restores the built-in value.
void zexSetDefaultCipherKey(const uint8_t* key32);
void zexSetIdentifierKey(const uint8_t* key32);
void zexSetConfigIntegrityKey(const uint8_t* key32);
}
