// Handle registry: live handles find their object, stale, forged and
// other-kind handles find nothing.
#include <gtest/gtest.h>

#include <set>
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
