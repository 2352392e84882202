/*
 * Runs the registry against a store file in a temporary folder, chosen through the environment
 * variable that the store reads on each operation. The tests go through the public functions, and
 * one also reads the values back in a helper process, which shows that they reached the file.
 * Others cover wrong types, bad handles and paths, deleted keys, a damaged file and several
 * writers at once.
 */
#include "zelrtl2/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"

namespace {

// The folder belongs to the fixture object, so each test begins without a store file. The variable
// and the log function are global to the process and are put back in TearDown.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZEX_REGISTRY_FILE", file_.c_str(), 1);
    prevLog_ = csSetQV_HLogOutFunc([](ZLogLevel, uint32_t, const char*) {});  // quiet corrupt-file notes
  }
  void TearDown() override {
    csSetQV_HLogOutFunc(prevLog_);
    unsetenv("ZEX_REGISTRY_FILE");
  }
  ZRegKey create(const char* path) {
    ZRegKey k = 0;
    EXPECT_EQ(zRegCreateKey(ZREG_HKEY_CURRENT_USER, path, ZREG_WRITE, &k), ZREG_OK) << path;
    return k;
  }
  // Runs the helper as a second process on the same store; gives what it printed.
  std::string readInOtherProcess(const char* key, const char* name, const char* type) {
    // Single quotes keep the shell from treating the backslashes in key paths as escapes. The
    // helper inherits the environment and so opens the same file.
    const std::string cmd = std::string("'") + RTL_REG_HELPER + "' '" + key + "' '" + name + "' " + type;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
  }
  TempDir dir_;
  // Must be declared after dir_, since members are initialized in that order. The "cfg" folder
  // does not exist yet, so the first write has to make it.
  std::string file_ = dir_.file("cfg/registry");
  QV_HLogOutFunc prevLog_ = nullptr;
};

TEST_F(RegistryStore, ValuesAreSeenByASecondProcessWhateverTheCase) {
  const ZRegKey k = create("software\\zelmar\\X");
  ASSERT_EQ(zRegSetString(k, "Server", "ca.example.ua"), ZREG_OK);
  ASSERT_EQ(zRegSetDWord(k, "Port", 8443), ZREG_OK);
  ASSERT_EQ(zRegSetQWord(k, "Big", 0x123456789ABCull), ZREG_OK);
  // Each set has already saved the store; closing only frees the handle.
  zRegCloseKey(k);
  EXPECT_EQ(readInOtherProcess("Software\\Zelmar\\x", "server", "sz"), "ca.example.ua");
  EXPECT_EQ(readInOtherProcess("SOFTWARE\\ZELMAR\\X", "PORT", "dword"), "8443");
  // The decimal form of 0x123456789ABC, which doesn't fit in 32 bits, so both halves must survive.
  EXPECT_EQ(readInOtherProcess("Software\\Zelmar\\x", "big", "qword"), "20015998343868");
  // The wrong type fails, also in the other process.
  EXPECT_EQ(readInOtherProcess("Software\\Zelmar\\x", "Server", "dword"), "error 1629");
  EXPECT_EQ(readInOtherProcess("Software\\Zelmar\\y", "Server", "sz"), "error 2");
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // Only the owner may read or write the store.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryStore, TypedReadsRefuseOtherTypes) {
  const ZRegKey k = create("Software\\Zelmar\\Types");
  zRegSetString(k, "s", "42");
  zRegSetDWord(k, "d", 42);
  const uint8_t bin[] = {0, 1, 2};
  zRegSetBinary(k, "b", bin, sizeof bin);
  uint32_t d = 7;
  uint64_t q = 7;
  TCString s("kept");
  EXPECT_EQ(zRegGetDWord(k, "s", d), ZREG_E_TYPE);
  // A refused read leaves the caller's variable as it was.
  EXPECT_EQ(d, 7u);
  EXPECT_EQ(zRegGetQWord(k, "d", q), ZREG_E_TYPE);
  EXPECT_EQ(zRegGetString(k, "d", s), ZREG_E_TYPE);
  EXPECT_EQ(zRegGetString(k, "b", s), ZREG_E_TYPE);
  EXPECT_EQ(s, "kept");
  EXPECT_EQ(zRegGetBinary(k, "B", s), ZREG_OK);
  // The explicit length matters: the data begins with a zero byte, at which a plain C string would
  // end.
  EXPECT_EQ(s.str(), std::string("\0\1\2", 3));
  EXPECT_EQ(zRegGetDWord(k, "missing", d), ZREG_E_NOT_FOUND);
  // Raw query: size first, then a buffer too small, then the data.
  uint32_t type = 0, size = 0;
  EXPECT_EQ(zRegQueryValue(k, "s", &type, nullptr, &size), ZREG_OK);
  EXPECT_EQ(type, static_cast<uint32_t>(ZREG_SZ));
  EXPECT_EQ(size, 2u);
  char one[1];
  uint32_t small = 1;
  EXPECT_EQ(zRegQueryValue(k, "s", &type, one, &small), ZREG_E_MORE_DATA);
  // On ZREG_E_MORE_DATA the size needed comes back, so the caller can allocate and ask again.
  EXPECT_EQ(small, 2u);
  EXPECT_EQ(zRegSetValue(k, "bad", ZREG_DWORD, bin, 3), ZREG_E_INVALID_PARAM);
  EXPECT_EQ(zRegSetValue(k, "bad", 77, bin, 3), ZREG_E_INVALID_PARAM);
  zRegCloseKey(k);
}

TEST_F(RegistryStore, KeysKeepTheCaseFirstWrittenAndCanBeDeleted) {
  zRegCloseKey(create("Software\\Zelmar\\A\\Deep"));
  // "SOFTWARE\zelmar" matches the existing "Software\Zelmar", so only "b" is new and the listing
  // below gives "A,b".
  zRegCloseKey(create("SOFTWARE\\zelmar\\b"));
  ZRegKey z;
  ASSERT_EQ(zRegOpenKey(ZREG_HKEY_CURRENT_USER, "software\\ZELMAR", ZREG_READ, &z), ZREG_OK);
  TCStringList subkeys;
  ASSERT_EQ(zRegEnumKeys(z, subkeys), ZREG_OK);
  EXPECT_EQ(subkeys.text(","), "A,b");
  EXPECT_EQ(zRegSetDWord(z, "x", 1), ZREG_E_ACCESS);  // opened for reading
  zRegCloseKey(z);
  EXPECT_TRUE(zRegKeyExists(ZREG_HKEY_CURRENT_USER, "software\\zelmar\\a\\deep"));
  // Deleting a key takes its subkeys along, while the sibling "b" stays.
  EXPECT_EQ(zRegDeleteKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\a"), ZREG_OK);
  EXPECT_FALSE(zRegKeyExists(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\A\\Deep"));
  EXPECT_TRUE(zRegKeyExists(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\B"));
  EXPECT_EQ(zRegDeleteKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\a"), ZREG_E_NOT_FOUND);
}

TEST_F(RegistryStore, ReadingAMissingStoreCreatesNothing) {
  ZRegKey k;
  EXPECT_EQ(zRegOpenKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar", ZREG_READ, &k), ZREG_E_NOT_FOUND);
  uint32_t v;
  // The root can be read without a store; it is only the value that is missing.
  EXPECT_EQ(zRegGetDWord(ZREG_HKEY_CURRENT_USER, "x", v), ZREG_E_NOT_FOUND);
  // Reading must not leave even the folder behind, and so no lock file either.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("cfg")));
}

TEST_F(RegistryStore, BadHandlesRootsAndPaths) {
  ZRegKey k = 0;
  uint32_t d;
  EXPECT_EQ(zRegGetDWord(12345, "x", d), ZREG_E_HANDLE);
  EXPECT_EQ(zRegCloseKey(12345), ZREG_E_HANDLE);
  EXPECT_EQ(zRegOpenKey(0x80000002u, "Software", ZREG_READ, &k), ZREG_E_NOT_FOUND);  // only the user's root
  // The C++ literal holds two backslashes in a row, thus an empty component, which is a bad path
  // rather than a missing key.
  EXPECT_EQ(zRegOpenKey(ZREG_HKEY_CURRENT_USER, "Software\\\\Zelmar", ZREG_READ, &k), ZREG_E_INVALID_PARAM);
  EXPECT_EQ(zRegOpenKey(ZREG_HKEY_CURRENT_USER, "Software\\Missing", ZREG_READ, &k), ZREG_E_NOT_FOUND);
  EXPECT_EQ(zRegOpenKey(ZREG_HKEY_CURRENT_USER, "x", ZREG_READ, nullptr), ZREG_E_INVALID_PARAM);
  const ZRegKey live = create("Software\\Zelmar\\Gone");
  EXPECT_EQ(zRegDeleteKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\Gone"), ZREG_OK);
  EXPECT_EQ(zRegSetDWord(live, "x", 1), ZREG_E_NOT_FOUND);  // its key was deleted meanwhile
  zRegCloseKey(live);
}

TEST_F(RegistryStore, CorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
  const ZRegKey k = create("Software\\Zelmar\\X");
  ASSERT_EQ(zRegSetDWord(k, "v", 1), ZREG_OK);
  zRegCloseKey(k);
  TCString image;
  ASSERT_EQ(readFileBuff(file_.c_str(), image), 0);
  // The length stays the same and a single bit changes, so the checksum has to find it.
  image.data()[image.size() / 2] ^= 0x40;  // one flipped bit
  ASSERT_EQ(writeBuff(file_.c_str(), image.data(), image.size()), 0);
  // Checking an image only looks at the bytes; the file is moved aside by the next call, the first
  // to load the store.
  EXPECT_FALSE(zRegCheckImage(image.data(), image.size()));
  EXPECT_FALSE(zRegKeyExists(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\X"));
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("cfg")))
    if (e.path().filename().string().starts_with("registry.corrupt-")) aside.push_back(e.path().string());
  ASSERT_EQ(aside.size(), 1u);
  TCString kept;
  ASSERT_EQ(readFileBuff(aside[0].c_str(), kept), 0);
  EXPECT_EQ(kept.str(), image.str());  // the bad file itself, unchanged
  // The store works again.
  const ZRegKey again = create("Software\\Zelmar\\X");
  EXPECT_EQ(zRegSetDWord(again, "v", 2), ZREG_OK);
  zRegCloseKey(again);
}

// Each set loads, changes and writes the whole store. Without one lock around all three steps, two
// writers could start from the same copy and the later save would drop the other's value.
TEST_F(RegistryStore, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      ZRegKey k;
      // A thread that fails just stops; its missing values then show in the count below.
      if (zRegCreateKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\Many", ZREG_WRITE, &k) != ZREG_OK) return;
      // The names differ by thread and step, from "t0_0" to "t3_9", so 4 threads with 10 values
      // each must give 40.
      for (int i = 0; i < 10; ++i) zRegSetDWord(k, TCString::format("t%d_%d", t, i).c_str(), static_cast<uint32_t>(i));
      zRegCloseKey(k);
    });
  for (auto& th : threads) th.join();
  ZRegKey k;
  ASSERT_EQ(zRegOpenKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\Many", ZREG_READ, &k), ZREG_OK);
  TCStringList names;
  zRegEnumValues(k, names);
  EXPECT_EQ(names.count(), 40);
  zRegCloseKey(k);
}

}  // namespace
