// Process-wide tables and keys: built once, never rewritten under a caller
// that holds a pointer to them, and safe to use from several threads.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zex/TCCtxBaseKeys.h"
#include "zex/default_keys.h"
#include "zex/gost28147.h"
#include "zex/zelmar_engine.h"

namespace {

std::vector<uint8_t> bytesAt(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// Replacing the old PDS S-box leaves the tables a caller already holds (in
// either form) as they were, and later reads see the new S-box.
TEST(SharedState, OldPdsReplacementLeavesHeldTablesWhole) {
  const uint8_t* unpacked = ZeX_GetOldPDS(false);
  const uint8_t* packed = ZeX_GetOldPDS(true);
  const std::vector<uint8_t> unpackedBefore = bytesAt(unpacked, 128);
  const std::vector<uint8_t> packedBefore = bytesAt(packed, 64);

  ZeX_SetOldPDS(getDefSBlock1(), true);
  EXPECT_EQ(unpackedBefore, bytesAt(unpacked, 128));
  EXPECT_EQ(packedBefore, bytesAt(packed, 64));
  EXPECT_EQ(bytesAt(getDefSBlock1(), 64), bytesAt(ZeX_GetOldPDS(true), 64));

  // The MAC follows the replacement: with DKE No.1 in place, the old-PDS MAC
  // of whole blocks is the default-S-box MAC.
  uint8_t key[32] = {3, 1, 4, 1, 5, 9, 2, 6};
  uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t a[8] = {}, b[8] = {};
  ZeX_makeImit(data, 2, key, a);
  ZeX_makeImitDS(data, 16, key, b);
  EXPECT_EQ(bytesAt(b, 8), bytesAt(a, 8));

  ZeX_SetOldPDS(unpackedBefore.data(), false);
  EXPECT_EQ(packedBefore, bytesAt(ZeX_GetOldPDS(true), 64));
}

// A key setting replaced at run time leaves the key a caller holds whole.
TEST(SharedState, KeySettingsLeaveHeldKeysWhole) {
  const uint8_t first[32] = {0x11, 0x22, 0x33};
  const uint8_t second[32] = {0x44, 0x55, 0x66};
  struct Slot {
    const char* name;
    const uint8_t* (*get)();
    void (*set)(const uint8_t*);
  } const slots[] = {{"cipher key", zexDefaultCipherKey, zexSetDefaultCipherKey},
                     {"identifier key", zexIdentifierKey, zexSetIdentifierKey}};
  for (const Slot& s : slots) {
    const std::vector<uint8_t> builtin = bytesAt(s.get(), 32);
    s.set(first);
    const uint8_t* held = s.get();
    s.set(second);
    EXPECT_EQ(bytesAt(first, 32), bytesAt(held, 32)) << s.name;
    EXPECT_EQ(bytesAt(second, 32), bytesAt(s.get(), 32)) << s.name;
    s.set(nullptr);
    EXPECT_EQ(builtin, bytesAt(s.get(), 32)) << s.name;
  }

  // The key record of the identifier key.
  zexSetIdentifierKey(first);
  const TCSBaseKey* held = getDefKeyPtr();
  zexSetIdentifierKey(second);
  EXPECT_EQ(bytesAt(first, 32), bytesAt(held->buffPtr(), 32));
  EXPECT_EQ(bytesAt(second, 32), bytesAt(getDefKeyPtr()->buffPtr(), 32));
  zexSetIdentifierKey(nullptr);
}

// Threads that start on the lazily built tables and caches at the same time
// get what one thread alone gets. (The thread-checking build of the tests
// runs this one too.)
TEST(SharedState, FirstUseFromManyThreadsMatchesOneThread) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(7 * i + 1);
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);

  struct Result {
    uint8_t imit[8] = {};
    uint8_t imitDs[8] = {};
    uint8_t packed[64] = {};
    uint8_t identifier[32] = {};
    bool engine = false;
  };
  auto work = [&](Result& r) {
    ZeX_makeImit(data.data(), data.size() / 8, key, r.imit);
    ZeX_makeImitDS(data.data(), data.size() - 3, key, r.imitDs);
    std::memcpy(r.packed, ZeX_GetOldPDS(true), 64);
    std::memcpy(r.identifier, getDefKeyPtr()->buffPtr(), 32);
    r.engine = ZeX_OSSLInit() == ZEX_OK && dstu34311_md() != nullptr && defUA_md() == dstu34311_md();
  };
  std::vector<Result> results(8);
  std::vector<std::thread> threads;
  for (Result& r : results) threads.emplace_back(work, std::ref(r));
  for (std::thread& t : threads) t.join();

  Result alone;
  work(alone);
  for (const Result& r : results) {
    EXPECT_EQ(bytesAt(alone.imit, 8), bytesAt(r.imit, 8));
    EXPECT_EQ(bytesAt(alone.imitDs, 8), bytesAt(r.imitDs, 8));
    EXPECT_EQ(bytesAt(alone.packed, 64), bytesAt(r.packed, 64));
    EXPECT_EQ(bytesAt(alone.identifier, 32), bytesAt(r.identifier, 32));
    EXPECT_EQ(alone.engine, r.engine);
  }
  EXPECT_TRUE(alone.engine);
}

}  // namespace
