// Handle registry: live handles find their object, stale, forged and
// other-kind handles find nothing; a handle is ended once, after the calls of
// other threads that use it.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "zex/ZeXHandles.h"

TEST(Handles, LiveStaleForgedAndOtherKind) {
  constexpr uint32_t kA = zexHandleTag("P12T");
  constexpr uint32_t kB = zexHandleTag("WqA1");
  static_assert(kA == 0x54323150u);
  int a = 0, b = 0;
  const uint32_t ha = zexHandleRegister(&a, kA);
  const uint32_t hb = zexHandleRegister(&b, kB);
  ASSERT_NE(ha, 0u);
  ASSERT_NE(ha, hb);
  EXPECT_EQ(zexHandleObject(ha, kA), &a);
  EXPECT_EQ(zexHandleObject(hb, kB), &b);
  EXPECT_EQ(zexHandleObject(ha, kB), nullptr);  // another kind
  EXPECT_EQ(zexHandleObject(0, kA), nullptr);
  EXPECT_EQ(zexHandleObject(ha ^ 0x10u, kA), nullptr);  // forged
  EXPECT_FALSE(zexHandleRelease(ha, kB));
  EXPECT_TRUE(zexHandleRelease(ha, kA));
  EXPECT_EQ(zexHandleObject(ha, kA), nullptr);  // stale
  EXPECT_FALSE(zexHandleRelease(ha, kA));
  EXPECT_EQ(zexHandleRegister(nullptr, kA), 0u);
  EXPECT_TRUE(zexHandleRelease(hb, kB));
}

TEST(Handles, OneObjectManyTimesGetsDistinctHandles) {
  // Addresses whose low 32 bits meet give distinct handles all the same.
  int x = 0;
  std::set<uint32_t> seen;
  std::vector<uint32_t> handles;
  for (int i = 0; i < 100; ++i) {
    const uint32_t h = zexHandleRegister(&x, zexHandleTag("TEST"));
    EXPECT_TRUE(seen.insert(h).second);
    EXPECT_NE(h, 0u);
    handles.push_back(h);
  }
  for (uint32_t h : handles) {
    EXPECT_EQ(zexHandleObject(h, zexHandleTag("TEST")), &x);
    EXPECT_TRUE(zexHandleRelease(h, zexHandleTag("TEST")));
  }
}

TEST(Handles, ReleasedValueIsNeverIssuedAgain) {
  // The next object often takes the address of the one just freed: the handle
  // of the first must not come back to name the second.
  constexpr uint32_t kTag = zexHandleTag("PSCX");
  int slot = 0;
  std::set<uint32_t> released;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t h = zexHandleRegister(&slot, kTag);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(released.count(h), 0u) << "handle " << h << " issued twice";
    for (uint32_t old : released) ASSERT_EQ(zexHandleObject(old, kTag), nullptr);
    ASSERT_TRUE(zexHandleRelease(h, kTag));
    released.insert(h);
  }
}

// A call holding a use keeps the object while another thread ends the handle:
// the ender waits for it, and nothing finds the handle in the meantime.
TEST(Handles, ThreadEndingAHandleWaitsForAUseOfAnotherThread) {
  constexpr uint32_t kTag = zexHandleTag("TEST");
  int object = 0;
  const uint32_t h = zexHandleRegister(&object, kTag);
  ZeXHandleUse use(h, kTag);
  ASSERT_EQ(use.object(), &object);
  std::atomic<bool> ended{false};
  std::thread ender([&] {
    ZeXHandleUse own(h, kTag);
    ended = own.end();
  });
  // Once the ender has begun, the handle finds nothing, though it still waits.
  while (zexHandleObject(h, kTag) != nullptr) std::this_thread::yield();
  EXPECT_EQ(ZeXHandleUse(h, kTag).object(), nullptr);
  EXPECT_FALSE(zexHandleRelease(h, kTag));
  EXPECT_FALSE(use.end());  // another caller is ending it
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ended.load());
  use.reset();
  ender.join();
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(ZeXHandleUse(h, kTag).end());
}

// Two threads end one handle at once while a third uses it: exactly one ends it.
TEST(Handles, ConcurrentEndsOfOneHandleOneWins) {
  constexpr uint32_t kTag = zexHandleTag("TEST");
  constexpr int kRounds = 2000;
  std::barrier sync(3);
  std::atomic<uint32_t> target{0};
  std::atomic<bool> stop{false};
  bool won[kRounds][2] = {};
  auto ender = [&](int me) {
    for (int round = 0; round < kRounds; ++round) {
      sync.arrive_and_wait();
      won[round][me] = ZeXHandleUse(target.load(), kTag).end();
      sync.arrive_and_wait();
    }
  };
  std::thread user([&] {
    while (!stop.load()) {
      const ZeXHandleUse use(target.load(), kTag);
    }
  });
  std::thread enders[2] = {std::thread(ender, 0), std::thread(ender, 1)};
  int object = 0;
  for (int round = 0; round < kRounds; ++round) {
    target = zexHandleRegister(&object, kTag);
    sync.arrive_and_wait();
    sync.arrive_and_wait();
  }
  for (auto& t : enders) t.join();
  stop = true;
  user.join();
  int wrong = 0;
  for (const auto& w : won) wrong += w[0] == w[1];
  EXPECT_EQ(0, wrong);
}

// Ending a handle from inside a call on that handle in the same thread (a
// callback, say) would wait for itself: it is refused and the handle stays.
// The owner releasing it while deleting the object waits only for others.
TEST(Handles, ThreadInsideACallOnAHandleNeverWaitsForItself) {
  constexpr uint32_t kTag = zexHandleTag("TEST");
  int object = 0;
  const uint32_t h = zexHandleRegister(&object, kTag);
  ZeXHandleUse outer(h, kTag);
  ZeXHandleUse inner(h, kTag);
  EXPECT_FALSE(inner.end());
  EXPECT_EQ(zexHandleObject(h, kTag), &object);
  outer.reset();
  EXPECT_TRUE(inner.end());
  EXPECT_EQ(zexHandleObject(h, kTag), nullptr);

  const uint32_t h2 = zexHandleRegister(&object, kTag);
  ZeXHandleUse held(h2, kTag);
  EXPECT_TRUE(zexHandleRelease(h2, kTag));
  EXPECT_EQ(zexHandleObject(h2, kTag), nullptr);
  held.reset();
  EXPECT_EQ(ZeXHandleUse(h2, kTag).object(), nullptr);
}

// The typed view hands the object over to its one ender and converts to a raw
// pointer only while held in a variable.
TEST(Handles, TypedUseHandsTheObjectToItsEnder) {
  constexpr uint32_t kTag = zexHandleTag("TEST");
  auto* object = new int(5);
  const uint32_t h = zexHandleRegister(object, kTag);
  ZeXUse<int> use(ZeXHandleUse(h, kTag), static_cast<int*>(zexHandleObject(h, kTag)));
  const int* raw = use;
  EXPECT_EQ(raw, object);
  EXPECT_EQ(*use, 5);
  static_assert(!std::is_convertible_v<ZeXUse<int>, int*>);
  static_assert(std::is_convertible_v<ZeXUse<int>&, int*>);
  const std::unique_ptr<int> owned = use.end();
  EXPECT_EQ(owned.get(), object);
  EXPECT_EQ(use.get(), nullptr);
  EXPECT_EQ(ZeXUse<int>(ZeXHandleUse(h, kTag), nullptr).end(), nullptr);
}
