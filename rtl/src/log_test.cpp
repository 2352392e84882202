/*
 * Tests of logging through recording hooks that store what they are given. The fixture swaps in
 * those hooks and a zero mask before each test and restores the previous ones afterwards, so a
 * test that wants debug lines must set the mask itself. Log calls are then compared with the
 * recorded entries, debug lines with the mask, and the debug file with its contents on disk.
 */
#include "zelrtl2/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"
#include "zelrtl2/files.h"

namespace {

struct Seen {
  ZLogLevel level;
  uint32_t status;
  std::string text;
};
// The hooks are plain function pointers without a user argument, so their records have to live in
// globals.
std::vector<Seen> gSeen;
std::vector<std::string> gShown;

void recordLog(ZLogLevel level, uint32_t status, const char* text) { gSeen.push_back({level, status, text}); }
void recordDisplay(const char* text) { gShown.emplace_back(text); }

// Installs the recording hooks and puts back whatever was there.
class LogHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    gShown.clear();
    prevLog_ = csSetQV_HLogOutFunc(recordLog);
    prevDisplay_ = csSetDisplayFunc(recordDisplay);
    prevMask_ = csSetDbgOutMask(0);
  }
  void TearDown() override {
    csSetQV_HLogOutFunc(prevLog_);
    csSetDisplayFunc(prevDisplay_);
    csSetDbgOutMask(prevMask_);
    // The file setting is global too. Switching it off keeps later tests from writing into a
    // temporary folder.
    enableDebugLog(nullptr);
  }
  QV_HLogOutFunc prevLog_ = nullptr;
  CSDisplayFunc prevDisplay_ = nullptr;
  uint32_t prevMask_ = 0;
};

TEST_F(LogHooks, StatusTopBitsDecideTheKind) {
  const struct {
    uint32_t status;
    ZLogLevel level;
  } cases[] = {
      {0xC0800026u, ZLOG_ERROR}, {0x80800002u, ZLOG_WARNING}, {0x40800001u, ZLOG_INFO}, {0u, ZLOG_INFO},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QV_HLogFmtText(c.status, "code %X in %s", c.status, "test"), c.status);
    // This one is an ASSERT because back() on an empty vector is undefined.
    ASSERT_FALSE(gSeen.empty());
    EXPECT_EQ(gSeen.back().level, c.level);
    EXPECT_EQ(gSeen.back().status, c.status);
    EXPECT_EQ(gSeen.back().text, TCString::format("code %X in test", c.status).str());
  }
  // The last case logged status 0, so the remembered text is "code 0 in test".
  EXPECT_EQ(ZRTL_lastMesage(), TCString::format("code %X in test", 0u));
  EXPECT_EQ(csGetHLogOutFunc(), &recordLog);
}

TEST_F(LogHooks, DebugLinesPassOnlyThroughTheMask) {
  csOutDbgText(0x200, "hidden %d", 1);
  EXPECT_TRUE(gShown.empty());
  csSetDbgOutMask(0x10 | 0x200);
  EXPECT_TRUE(csCheckDebugFlags(0x200));
  EXPECT_FALSE(csCheckDebugFlags(0x2000));
  csOutDbgText(0x200, "shown %d", 2);
  csOutDbgText(0x2000, "hidden %d", 3);
  ASSERT_EQ(gShown.size(), 1u);
  EXPECT_EQ(gShown[0], "shown 2");
}

TEST_F(LogHooks, DebugLogFileGetsTheLines) {
  TempDir dir;
  const std::string folder = dir.file("dbg");
  ASSERT_TRUE(enableDebugLog(folder.c_str()));
  csSetDbgOutMask(0x80);
  csOutDbgText(0x80, "CRL line %s", "x");
  // Log calls ignore the mask, so this line reaches the file whatever bits are set.
  QV_HLogFmtText(0xC0800005u, "error line");
  TCString data;
  ASSERT_EQ(readFileBuff(getDebugLogFileName().c_str(), data), 0);
  EXPECT_GE(data.pos("CRL line x"), 0);
  EXPECT_GE(data.pos("[0xC0800005] error line"), 0);
  // No folder can be created at this place under /proc, so enabling must report failure.
  EXPECT_FALSE(enableDebugLog("/proc/no/such/place"));
}

TEST_F(LogHooks, MaskDescriptionsCanBeReplaced) {
  const ZDbgMaskDescriptor* d = nullptr;
  const int n = getDbgMaskDesctiptors(&d);
  ASSERT_GT(n, 0);
  const uint32_t mask = d[0].mask;
  EXPECT_TRUE(setDbgMaskDescription(mask, "переклад"));
  // The list is fetched again because the replacement may have moved the text that d[0] pointed
  // to.
  getDbgMaskDesctiptors(&d);
  EXPECT_STREQ(d[0].text, "переклад");
  EXPECT_FALSE(setDbgMaskDescription(0x1, "none"));
}

}  // namespace
