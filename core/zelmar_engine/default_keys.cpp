#include "zex/default_keys.h"

#include <cstring>

#include <openssl/crypto.h>

namespace {

// Built-in values; an installation may replace them at start-up.
constexpr uint8_t kBuiltinCipherKey[32] = {
    0x5a, 0x3c, 0x91, 0x0e, 0x7b, 0xd4, 0x22, 0x68, 0xc1, 0x9f, 0x3a, 0x57, 0xe0, 0x14, 0x8d, 0xb6,
    0x4f, 0x72, 0x1d, 0xa9, 0x36, 0xeb, 0x80, 0x5c, 0x0b, 0xf7, 0x63, 0x2e, 0x94, 0xc8, 0x19, 0xd5};
constexpr uint8_t kBuiltinIdentifierKey[32] = {
    0x1e, 0x8b, 0x47, 0xd2, 0x6c, 0x05, 0xf3, 0x9a, 0x31, 0xbe, 0x74, 0x0f, 0xc6, 0x58, 0xa2, 0x2d,
    0x93, 0x4a, 0xe7, 0x16, 0x7f, 0xc0, 0x35, 0x89, 0xdb, 0x62, 0x0c, 0xa5, 0x48, 0xf1, 0x27, 0xbc};
constexpr uint8_t kBuiltinConfigIntegrityKey[32] = {
    0xa7, 0x52, 0x0d, 0xe9, 0x3b, 0x86, 0xf4, 0x1c, 0x60, 0xd8, 0x2f, 0x95, 0x4e, 0xb1, 0x77, 0x0a,
    0xc3, 0x18, 0x6d, 0xfa, 0x29, 0x84, 0x5e, 0xb7, 0x03, 0xcc, 0x91, 0x46, 0xe2, 0x3f, 0x7a, 0xd0};

uint8_t gCipherKey[32];
uint8_t gConfigIntegrityKey[32];
bool gConfigIntegrityKeySet = false;
uint8_t gIdentifierKey[32];
bool gCipherKeySet = false;
bool gIdentifierKeySet = false;

void setKey(uint8_t* target, bool& set, const uint8_t* key) {
  OPENSSL_cleanse(target, 32);
  set = key != nullptr;
  if (set) std::memcpy(target, key, 32);
}

}  // namespace

extern "C" {

const uint8_t* zexDefaultCipherKey() { return gCipherKeySet ? gCipherKey : kBuiltinCipherKey; }
const uint8_t* zexIdentifierKey() { return gIdentifierKeySet ? gIdentifierKey : kBuiltinIdentifierKey; }

void zexSetDefaultCipherKey(const uint8_t* key32) {
  setKey(gCipherKey, gCipherKeySet, key32);
}
const uint8_t* zexConfigIntegrityKey() {
  return gConfigIntegrityKeySet ? gConfigIntegrityKey : kBuiltinConfigIntegrityKey;
}
void zexSetConfigIntegrityKey(const uint8_t* key32) {
  setKey(gConfigIntegrityKey, gConfigIntegrityKeySet, key32);
}
void zexSetIdentifierKey(const uint8_t* key32) {
  setKey(gIdentifierKey, gIdentifierKeySet, key32);
}

}  // extern "C"
