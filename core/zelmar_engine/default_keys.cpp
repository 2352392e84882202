#include "zex/default_keys.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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

// A key set at run time is a record of its own: callers that took the
// pointer to an earlier key keep reading that key whole, never a mixture.
// Records are kept (and wiped at exit), since a pointer may still be held.
struct KeyRecord {
  uint8_t key[32];
  ~KeyRecord() { OPENSSL_cleanse(key, sizeof key); }
};

struct KeySlot {
  const uint8_t* builtin;
  std::atomic<const uint8_t*> current;
};

struct KeyStore {
  std::mutex lock;
  std::vector<std::unique_ptr<KeyRecord>> records;
  KeySlot cipher{kBuiltinCipherKey, {kBuiltinCipherKey}};
  KeySlot identifier{kBuiltinIdentifierKey, {kBuiltinIdentifierKey}};
  KeySlot configIntegrity{kBuiltinConfigIntegrityKey, {kBuiltinConfigIntegrityKey}};
};

KeyStore& keyStore() {
  static KeyStore store;
  return store;
}

void setKey(KeySlot& slot, const uint8_t* key) {
  KeyStore& store = keyStore();
  std::lock_guard<std::mutex> lock(store.lock);
  if (key == nullptr) {
    slot.current.store(slot.builtin, std::memory_order_release);
    return;
  }
  if (std::memcmp(slot.current.load(), key, 32) == 0) return;
  auto record = std::make_unique<KeyRecord>();
  std::memcpy(record->key, key, sizeof record->key);
  slot.current.store(record->key, std::memory_order_release);
  store.records.push_back(std::move(record));
}

}  // namespace

extern "C" {

const uint8_t* zexDefaultCipherKey() { return keyStore().cipher.current.load(std::memory_order_acquire); }
const uint8_t* zexIdentifierKey() { return keyStore().identifier.current.load(std::memory_order_acquire); }

void zexSetDefaultCipherKey(const uint8_t* key32) { setKey(keyStore().cipher, key32); }
const uint8_t* zexConfigIntegrityKey() {
  return keyStore().configIntegrity.current.load(std::memory_order_acquire);
}
void zexSetConfigIntegrityKey(const uint8_t* key32) { setKey(keyStore().configIntegrity, key32); }
void zexSetIdentifierKey(const uint8_t* key32) { setKey(keyStore().identifier, key32); }

}  // extern "C"
