// Plug-ins that lack entry points, and no plug-in at all. The binding's state
// is process-wide, so each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dbapi_internal.h"
#include "zex/ZeX509API.h"
#include "zex/ZeXDBCtx.h"

namespace {

int32_t noRows(void*, const TZeXObjectRec*) { return 0; }

// Exits 0 when every check held, else with the number of the first failure.
void openWithout(const char* plugin, ZEXSTATUS openExpected, ZEXSTATUS statusUpdateExpected) {
  zexDbSetPluginFile(plugin);
  HZeXDB h = 0;
  if (ZeXDB_OpenEx(&h, "db", nullptr, "u", "p") != openExpected) std::_Exit(1);
  if (openExpected != ZEX_OK) {
    if (h != 0) std::_Exit(2);
    // A later attempt tries again and answers the same.
    if (ZeXDB_OpenEx(&h, "db", nullptr, "u", "p") != openExpected) std::_Exit(3);
    std::_Exit(0);
  }
  if (checkDbStatusUpdation(h, noRows, nullptr, 0, 0, 0, 0) != statusUpdateExpected) std::_Exit(4);
  TZeXObjectRec rec;
  if (ZeXDB_GetX509ObjDescriptor(h, 2, "00", &rec) != 0xC0B01002u) std::_Exit(5);
  if (ZeXDB_Close(h) != ZEX_OK) std::_Exit(6);
  std::_Exit(0);
}

TEST(DbPluginVariants, WithoutTheOptionalStatusUpdateOnlyThatCheckFails) {
  EXPECT_EXIT(openWithout(ZE_TEST_DB_PLUGIN_NOSTATUS, ZEX_OK, ZEX_E_MODULE_ENTRY), ::testing::ExitedWithCode(0),
              "");
}

// The first open reports the missing support entries; the library stays loaded
// and later opens go on to the connection entry points.
void openWithoutSupport() {
  zexDbSetPluginFile(ZE_TEST_DB_PLUGIN_NOSUPPORT);
  HZeXDB h = 0;
  if (ZeXDB_OpenEx(&h, "db", nullptr, "u", "p") != ZEX_E_MODULE_ENTRY || h != 0) std::_Exit(1);
  if (ZeXDB_OpenEx(&h, "db", nullptr, "u", "p") != ZEX_OK || h == 0) std::_Exit(2);
  if (closeDbSupport() != ZEX_OK) std::_Exit(3);
  if (ZeXDB_Close(h) != ZEX_OK) std::_Exit(4);
  std::_Exit(0);
}

TEST(DbPluginVariants, WithoutSupportEntriesTheFirstOpenFails) {
  EXPECT_EXIT(openWithoutSupport(), ::testing::ExitedWithCode(0), "");
}

TEST(DbPluginVariants, MissingLibraryIsReportedAndTriedAgain) {
  EXPECT_EXIT(openWithout("/nonexistent/ZeX509db.so", ZEX_E_MODULE_LOAD, 0), ::testing::ExitedWithCode(0), "");
}

TEST(DbPluginVariants, ShutDownBeforeAnyBindingDoesNothing) { EXPECT_EQ(closeDbSupport(), ZEX_OK); }

}  // namespace
