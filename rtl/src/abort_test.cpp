/*
 * Exercises the abort mark and the table of abort hooks. The hooks note their calls in gCalls or
 * write through the flag they are given, so a test can check both the order of calls and what a
 * later hook sees. The table and the mark belong to the whole process, so the fixture takes its
 * hooks out and clears the mark after each test.
 */
#include "zelrtl2/abort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<int> gCalls;

// The user pointer carries a small number here, not an address.
void recordAndKeep(int*, void* user) { gCalls.push_back(static_cast<int>(reinterpret_cast<intptr_t>(user))); }
void suppress(int* flag, void*) {
  gCalls.push_back(-1);
  *flag = 0;
}
void seeFlag(int* flag, void* user) { *static_cast<int*>(user) = *flag; }

class AbortHooks : public ::testing::Test {
 protected:
  void SetUp() override { gCalls.clear(); }
  void TearDown() override {
    // Numbers that are not registered just answer false; 0 to 31 covers those the tests use, also
    // after a test that stopped early.
    for (intptr_t i = 0; i < 32; ++i) removeOnAbortHook(recordAndKeep, reinterpret_cast<void*>(i));
    removeOnAbortHook(suppress, nullptr);
    setAbortring(0);
  }
};

}  // namespace

TEST_F(AbortHooks, MarkIsSetAndCleared) {
  EXPECT_EQ(getAbortring(), 0);
  setAbortring(1);
  EXPECT_NE(getAbortring(), 0);
  setAbortring(7);
  EXPECT_EQ(getAbortring(), 1);
  setAbortring(0);
  EXPECT_EQ(getAbortring(), 0);
}

// Without hooks the flag stays as it came; a hook that clears it keeps it clear for those after.
TEST_F(AbortHooks, HooksDecideTheBox) {
  int flag = 1;
  doOnAnbort(&flag);
  EXPECT_EQ(flag, 1);
  doOnAnbort(nullptr);  // no flag: nothing to write to, nothing breaks

  int seen = -5;
  ASSERT_TRUE(addOnAbortHook(recordAndKeep, reinterpret_cast<void*>(1)));
  ASSERT_TRUE(addOnAbortHook(suppress, nullptr));
  ASSERT_TRUE(addOnAbortHook(seeFlag, &seen));
  doOnAnbort(&flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(gCalls, (std::vector<int>{1, -1}));
  // This hook points at a local of the test and TearDown does not know it, so it must go here.
  ASSERT_TRUE(removeOnAbortHook(seeFlag, &seen));
}

TEST_F(AbortHooks, RegistrationRules) {
  EXPECT_FALSE(addOnAbortHook(nullptr, nullptr));
  ASSERT_TRUE(addOnAbortHook(recordAndKeep, reinterpret_cast<void*>(1)));
  EXPECT_FALSE(addOnAbortHook(recordAndKeep, reinterpret_cast<void*>(1)));  // the same twice
  EXPECT_TRUE(addOnAbortHook(recordAndKeep, reinterpret_cast<void*>(2)));   // other data: another hook
  EXPECT_TRUE(removeOnAbortHook(recordAndKeep, reinterpret_cast<void*>(1)));
  EXPECT_FALSE(removeOnAbortHook(recordAndKeep, reinterpret_cast<void*>(1)));
  int flag = 1;
  doOnAnbort(&flag);
  EXPECT_EQ(gCalls, (std::vector<int>{2}));

  // The table holds 16 hooks; a removed one frees its place.
  for (intptr_t i = 3; i < 18; ++i) ASSERT_TRUE(addOnAbortHook(recordAndKeep, reinterpret_cast<void*>(i))) << i;
  // Number 2 and the fifteen from 3 to 17 fill the table, so one more is refused.
  EXPECT_FALSE(addOnAbortHook(recordAndKeep, reinterpret_cast<void*>(18)));
  ASSERT_TRUE(removeOnAbortHook(recordAndKeep, reinterpret_cast<void*>(5)));
  EXPECT_TRUE(addOnAbortHook(recordAndKeep, reinterpret_cast<void*>(18)));
  gCalls.clear();
  doOnAnbort(&flag);
  EXPECT_EQ(gCalls.size(), 16u);
}
