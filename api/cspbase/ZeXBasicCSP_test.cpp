// Identity of service objects behind container handles: a handle is issued
// once, finds its object while it lives, and a stale, forged, zero or
// other-kind value finds nothing.
#include "zex/ZeXBasicCSP.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "zex/ZeXCntHandles.h"

TEST(BasicCsp, HandleIsIssuedOnceAndFindsItsObjectUntilDestroyed) {
  auto csp = std::make_unique<TZeX509Csp>();
  EXPECT_EQ(csp->kindTag(), 0x58435350u);  // "PSCX"
  EXPECT_EQ(csp->ownHandle(), 0u);
  EXPECT_EQ(csp->cntType(), 0);
  EXPECT_EQ(csp->hDBCtx(), 0u);

  const HZeXCnt h = csp->initHandle();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(csp->initHandle(), h);
  EXPECT_EQ(csp->getUHandle(), h);
  EXPECT_EQ(csp->ownHandle(), h);
  EXPECT_EQ(zexCspFromHandle(h), csp.get());
  EXPECT_EQ(validateHZeX(csp.get(), h), csp.get());
  EXPECT_EQ(validateHZeX(csp.get(), h ^ 1u), nullptr);
  EXPECT_EQ(validateHZeX(nullptr, h), nullptr);

  // A copy is another object: no handle of its own until it asks for one.
  TZeX509Csp copy(*csp);
  EXPECT_EQ(copy.ownHandle(), 0u);
  const HZeXCnt hc = copy.initHandle();
  EXPECT_NE(hc, h);
  EXPECT_EQ(zexCspFromHandle(hc), &copy);

  csp.reset();
  EXPECT_EQ(zexCspFromHandle(h), nullptr);  // stale
  EXPECT_EQ(zexBasicCspFromHandle(h), nullptr);
}

TEST(BasicCsp, ValuesThatAreNotLiveContainerHandlesFindNothing) {
  TZeX509Csp csp;
  const HZeXCnt live = csp.initHandle();
  int other = 0;
  const uint32_t otherKind = zexHandleRegister(&other, zexHandleTag("P12T"));
  const struct {
    const char* what;
    uint32_t value;
  } cases[] = {
      {"zero", 0},
      {"forged next to a live one", live + 1},
      {"forged far away", live ^ 0x80000000u},
      {"all ones", 0xFFFFFFFFu},
      {"handle of another kind", otherKind},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zexCspFromHandle(c.value), nullptr);
    EXPECT_EQ(zexBasicCspFromHandle(c.value), nullptr);
  }
  // The live object's pointer with a wrong handle, and a pointer that the
  // handle does not stand for, are refused without reading through them.
  EXPECT_EQ(validateHZeX(reinterpret_cast<TZeXBasicCSP*>(&other), live), nullptr);
  EXPECT_TRUE(zexHandleRelease(otherKind, zexHandleTag("P12T")));
}

TEST(BasicCsp, DuplicateNeedsAServiceObjectAsTarget) {
  TZeXBasicCSP plain;
  TZeXBasicCSP target;
  EXPECT_EQ(plain.duplicate(target), ZEX_E_NOT_SUPPORTED);
  TZeX509Csp csp;
  EXPECT_EQ(csp.duplicate(static_cast<TZeXBasicCSP&>(target)), ZEX_E_BAD_OBJECT_TYPE);
}

TEST(BasicCsp, ThreadsIssueAndDropHandlesAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::vector<HZeXCnt>> issued(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&issued, t] {
      std::vector<std::unique_ptr<TZeXBasicCSP>> objects;
      for (int i = 0; i < kEach; ++i) {
        objects.push_back(std::make_unique<TZeXBasicCSP>());
        const HZeXCnt h = objects.back()->initHandle();
        if (zexBasicCspFromHandle(h).get() != objects.back().get()) return;
        issued[t].push_back(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<HZeXCnt> all;
  for (const auto& list : issued) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kEach));
    all.insert(list.begin(), list.end());
  }
  // The objects died with their threads: every handle is stale now.
  for (HZeXCnt h : all) EXPECT_EQ(zexBasicCspFromHandle(h), nullptr);
}
