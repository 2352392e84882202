// Handle registry: live handles find their object, stale, forged and
// other-kind handles find nothing; a handle is ended once and at once, and its
// object goes with the last call that uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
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

// Counts the disposals of an object handed to the registry.
void countDisposal(void* counter) { ++*static_cast<std::atomic<int>*>(counter); }

// A call holding a use keeps the object while another thread ends the handle:
// the ender returns at once, nothing finds the handle from then on, and the
// object goes when that use is dropped.
TEST(Handles, ThreadEndingAHandleLeavesTheObjectToAUseOfAnotherThread) {
  constexpr uint32_t kTag = zexHandleTag("TEST");
  int object = 0;
  std::atomic<int> disposed{0};
  const uint32_t h = zexHandleRegister(&object, kTag);
  ZeXHandleUse use(h, kTag);
  ASSERT_EQ(use.object(), &object);
  bool ended = false;
  bool last = true;
  std::thread ender([&] {
    ZeXHandleUse own(h, kTag);
    ended = own.end(countDisposal, &disposed, &last);
  });
  ender.join();  // never waits for the use above
  EXPECT_TRUE(ended);
  EXPECT_FALSE(last) << "another call still used it";
  EXPECT_EQ(zexHandleObject(h, kTag), nullptr);
  EXPECT_EQ(ZeXHandleUse(h, kTag).object(), nullptr);
  EXPECT_FALSE(zexHandleRelease(h, kTag));
  EXPECT_FALSE(use.end());  // another caller ended it
  EXPECT_EQ(use.object(), &object) << "the use still holds the object";
  EXPECT_EQ(disposed.load(), 0);
  use.reset();
  EXPECT_EQ(disposed.load(), 1) << "the last use disposes of it";
  EXPECT_FALSE(ZeXHandleUse(h, kTag).end());

  // Without another use the ender disposes of it at once, or takes it over.
  const uint32_t h2 = zexHandleRegister(&object, kTag);
  EXPECT_TRUE(ZeXHandleUse(h2, kTag).end(countDisposal, &disposed));
  EXPECT_EQ(disposed.load(), 2);
  const uint32_t h3 = zexHandleRegister(&object, kTag);
  EXPECT_TRUE(ZeXHandleUse(h3, kTag).end(countDisposal, &disposed, &last));
  EXPECT_TRUE(last);
  EXPECT_EQ(disposed.load(), 2) << "the caller took it over";
}

// Two threads, each inside a call on its own handle, end each other's handle
// (a callback dropping another object): neither waits for the other, each
// ends the handle it named, and each object is disposed of once, by the
// thread whose call used it last.
TEST(Handles, ConcurrentCrossEndsFromInsideCallsNeverWait) {
  constexpr uint32_t kTag = zexHandleTag("TEST");
  constexpr int kRounds = 500;
  int objects[2] = {};
  std::atomic<int> disposed[2] = {0, 0};
  std::barrier sync(2);
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t handles[2] = {zexHandleRegister(&objects[0], kTag), zexHandleRegister(&objects[1], kTag)};
    bool ended[2] = {};
    auto walk = [&](int me) {
      ZeXHandleUse mine(handles[me], kTag);
      sync.arrive_and_wait();  // both inside their calls
      ended[me] = ZeXHandleUse(handles[1 - me], kTag).end(countDisposal, &disposed[1 - me]);
      sync.arrive_and_wait();  // both ended the other's handle while still inside
    };
    std::thread a(walk, 0);
    std::thread b(walk, 1);
    a.join();
    b.join();
    if (!ended[0] || !ended[1]) ++wrong;
    for (uint32_t h : handles) EXPECT_EQ(zexHandleObject(h, kTag), nullptr);
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(disposed[0].load(), kRounds);
  EXPECT_EQ(disposed[1].load(), kRounds);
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
  const ZeXEnded<int> owned = use.end();
  EXPECT_TRUE(owned);
  EXPECT_EQ(owned.object.get(), object);
  EXPECT_EQ(use.get(), nullptr);
  EXPECT_FALSE(ZeXUse<int>(ZeXHandleUse(h, kTag), nullptr).end());

  // Ended while another use holds it: the ender gets no object, and the
  // object is deleted when that use is dropped (the sanitizers see it freed
  // once).
  const uint32_t h2 = zexHandleRegister(new int(7), kTag);
  auto typed = [&] { return ZeXUse<int>(ZeXHandleUse(h2, kTag), static_cast<int*>(zexHandleObject(h2, kTag))); };
  std::barrier sync(2);
  std::thread holder([&] {
    const ZeXUse<int> held = typed();
    sync.arrive_and_wait();  // held
    sync.arrive_and_wait();  // ended meanwhile
    EXPECT_EQ(*held, 7);
  });
  sync.arrive_and_wait();
  const ZeXEnded<int> handedOver = typed().end();
  EXPECT_TRUE(handedOver);
  EXPECT_EQ(handedOver.object, nullptr);
  EXPECT_FALSE(typed().end());
  sync.arrive_and_wait();
  holder.join();
}
