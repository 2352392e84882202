// The log grabber: what it captures with the codes, what reaches the output installed before
// it, and nested and repeated starts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loggrab/LogGrabber.h"

namespace {

// The output installed before any grabber: records what reaches it.
std::vector<std::pair<uint32_t, std::string>> gBelow;
void belowOutput(ZLogLevel, uint32_t status, const char* text) { gBelow.emplace_back(status, text); }

class LogGrab : public ::testing::Test {
 protected:
  void SetUp() override {
    gBelow.clear();
    saved_ = csSetQV_HLogOutFunc(&belowOutput);
  }
  void TearDown() override { csSetQV_HLogOutFunc(saved_); }

  static std::vector<std::pair<uint32_t, std::string>> linesOf(const TCLogGrabber& g) {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (int i = 0; i < g.lines().count(); ++i)
      out.emplace_back(static_cast<uint32_t>(g.lines().at(i)->tag()), g.lines().at(i)->str());
    return out;
  }
  using Lines = std::vector<std::pair<uint32_t, std::string>>;

  QV_HLogOutFunc saved_ = nullptr;
};

TEST_F(LogGrab, KeepsLinesWithCodesAfterStopAndPassesThemOn) {
  {
    TCLogGrabber g;
    EXPECT_TRUE(g.isCurrent());
    QV_HLogFmtText(0x40800005, "ключі %s", "введено");
    QV_HLogFmtText(0xC0800024, "скасовано");
    csOutDbgText(0xFFFFFFFF, "debug lines never pass the log output");
    QV_HLogFmtText(0x80800001, "warning");
    g.stopLogGrab(false);
    EXPECT_FALSE(g.isCurrent());
    QV_HLogFmtText(0, "after the stop");
    const Lines want = {{0x40800005, "ключі введено"}, {0xC0800024, "скасовано"}, {0x80800001, "warning"}};
    EXPECT_EQ(linesOf(g), want);
    // Every line also reached the output below, the one after the stop too.
    Lines all = want;
    all.emplace_back(0, "after the stop");
    EXPECT_EQ(gBelow, all);
    EXPECT_EQ(csGetHLogOutFunc(), &belowOutput);
  }
  EXPECT_EQ(csGetHLogOutFunc(), &belowOutput);
}

TEST_F(LogGrab, SecondStartWhileCurrentKeepsLinesAndInstallsOnce) {
  TCLogGrabber g;
  QV_HLogFmtText(1, "one");
  g.startLogGrab(true);
  QV_HLogFmtText(2, "two");
  EXPECT_EQ(linesOf(g), (Lines{{1, "one"}, {2, "two"}}));
  // Installed once: a single stop brings the output below back and each line went down once.
  g.stopLogGrab(false);
  EXPECT_EQ(csGetHLogOutFunc(), &belowOutput);
  EXPECT_EQ(gBelow.size(), 2u);
  // Starting again with clear drops the old lines.
  g.startLogGrab(true);
  QV_HLogFmtText(3, "three");
  EXPECT_EQ(linesOf(g), (Lines{{3, "three"}}));
}

TEST_F(LogGrab, NestedGrabbersEitherStopOrder) {
  for (bool innerFirst : {true, false}) {
    gBelow.clear();
    auto outer = std::make_unique<TCLogGrabber>();
    QV_HLogFmtText(1, "outer");
    auto inner = std::make_unique<TCLogGrabber>();
    EXPECT_TRUE(inner->isCurrent());
    EXPECT_FALSE(outer->isCurrent());
    QV_HLogFmtText(2, "inner");
    EXPECT_EQ(linesOf(*inner), (Lines{{2, "inner"}}));
    if (innerFirst) {
      inner.reset();
      // The outer grabber captures again and lines still reach the output below.
      EXPECT_TRUE(outer->isCurrent());
      QV_HLogFmtText(3, "outer again");
      EXPECT_EQ(linesOf(*outer), (Lines{{1, "outer"}, {3, "outer again"}}));
      outer.reset();
    } else {
      outer.reset();
      EXPECT_TRUE(inner->isCurrent());
      QV_HLogFmtText(3, "inner again");
      EXPECT_EQ(linesOf(*inner), (Lines{{2, "inner"}, {3, "inner again"}}));
      inner.reset();
    }
    EXPECT_EQ(csGetHLogOutFunc(), &belowOutput) << innerFirst;
    QV_HLogFmtText(4, "no grabber");
    EXPECT_EQ(gBelow.size(), 4u) << innerFirst;
  }
}

TEST_F(LogGrab, WithoutOutputBelowLinesAreOnlyCaptured) {
  csSetQV_HLogOutFunc(nullptr);
  TCLogGrabber g;
  QV_HLogFmtText(0xC0800026, "error %d", 5);
  EXPECT_EQ(linesOf(g), (Lines{{0xC0800026, "error 5"}}));
  g.stopLogGrab(false);
  EXPECT_EQ(csGetHLogOutFunc(), nullptr);
}

}  // namespace
