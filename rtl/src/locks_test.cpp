/*
 * Tests of both locks using short-lived helper threads, because a recursive lock never refuses its
 * own holder. Each helper is joined before its result is read, so the outcome does not depend on
 * scheduling.
 */
#include "zelrtl2/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(TCCriticalSection, IsRecursiveAndExcludesOtherThreads) {
  TCCriticalSection cs;
  cs.enter();
  cs.enter();  // the same thread again
  // Starting from true, the flag can turn false only through the failed attempt.
  std::atomic<bool> otherGot{true};
  std::thread([&] { otherGot = cs.tryEnter(); }).join();
  EXPECT_FALSE(otherGot);
  cs.leave();
  cs.leave();
  std::thread([&] {
    otherGot = cs.tryEnter();
    if (otherGot) cs.leave();
  }).join();
  EXPECT_TRUE(otherGot);
}

TEST(TCCriticalSection, GuardsACounter) {
  TCCriticalSection cs;
  int counter = 0;
  std::thread a([&] {
    for (int i = 0; i < 10000; ++i) {
      TCLock l(cs);
      ++counter;
    }
  });
  for (int i = 0; i < 10000; ++i) {
    TCLock l(cs);
    ++counter;
  }
  a.join();
  // A lost update from unguarded increments would leave the sum below 20000.
  EXPECT_EQ(counter, 20000);
}

TEST(TCAMutex, TimesOutWhileHeldElsewhere) {
  TCAMutex m;
  ASSERT_TRUE(m.wait(0));
  EXPECT_TRUE(m.wait(10));  // recursive for its holder
  std::atomic<bool> got{true};
  std::thread([&] {
    const auto start = std::chrono::steady_clock::now();
    got = m.wait(50);
    // The limit is 40 for a wait of 50, leaving slack for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_FALSE(m.release());  // not its to release
  }).join();
  EXPECT_FALSE(got);
  EXPECT_TRUE(m.release());
  EXPECT_TRUE(m.release());
  // Two waits took two releases, so a third has nothing to release.
  EXPECT_FALSE(m.release());
  std::thread([&] {
    got = m.wait(1000);
    if (got) m.release();
  }).join();
  EXPECT_TRUE(got);
}

}  // namespace
