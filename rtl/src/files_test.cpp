#include "zelrtl2/files.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test_util.h"
#include "zelrtl2/crc.h"

namespace {

TEST(RtlPaths, JoinAndSplit) {
  const struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/a/b", "c.txt", "/a/b/c.txt"}, {"/a/b/", "/c.txt", "/a/b/c.txt"}, {"", "c", "c"},
      {"/a", "", "/a"},                {"/", "x", "/x"},                   {"C:\\Users\\Public", "r.p10", "C:/Users/Public/r.p10"},
  };
  for (const auto& c : cases) EXPECT_EQ(makePathName(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
  EXPECT_EQ(extractFileName("/x/y/z.crt"), "z.crt");
  EXPECT_EQ(extractFilePath("/x/y/z.crt"), "/x/y");
  EXPECT_EQ(extractFileExt("/x/y.d/z"), "");
  EXPECT_EQ(changeFileExt("/x/y.d/z.crt", ".der"), "/x/y.d/z.der");
  EXPECT_EQ(changeFileExt("/x/.hidden", ".der"), "/x/.hidden.der");
}

TEST(RtlFiles, WholeBufferWriteAndRead) {
  TempDir dir;
  const std::string f = dir.file("data.bin");
  const char bytes[] = {'a', 0, 'b', static_cast<char>(0xFF)};
  ASSERT_EQ(writeBuff(f.c_str(), bytes, sizeof bytes), 0);
  EXPECT_TRUE(fileExists(f.c_str()));
  TCString back;
  ASSERT_EQ(readFileBuff(f.c_str(), back), 0);
  EXPECT_EQ(back.str(), std::string(bytes, sizeof bytes));
  // Failures keep the caller's data and report a negative system error.
  TCString kept("kept");
  EXPECT_EQ(readFileBuff(dir.file("missing").c_str(), kept), -ENOENT);
  EXPECT_EQ(readFileBuff(dir.path().c_str(), kept), -EISDIR);
  EXPECT_EQ(readFileBuff(f.c_str(), kept, 2), -EFBIG);
  EXPECT_EQ(kept, "kept");
  EXPECT_EQ(writeBuff(dir.file("none/x").c_str(), bytes, 1), -ENOENT);
  EXPECT_FALSE(fileExists(dir.path().c_str()));
  EXPECT_FALSE(fileExists(nullptr));
}

TEST(RtlFiles, ReplacedFilesKeepTheirPermissions) {
  TempDir dir;
  const std::string f = dir.file("container.p12");
  ASSERT_EQ(writeBuff(f.c_str(), "one", 3), 0);
  const mode_t mask = umask(022);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  ASSERT_EQ(chmod(f.c_str(), 0600), 0);
  ASSERT_EQ(writeBuff(f.c_str(), "two", 3), 0);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A secret's file is the owner's alone from its creation on, and a replaced one
// loses wider permissions it had.
TEST(RtlFiles, GivenModeAppliesToNewAndReplacedFiles) {
  TempDir dir;
  const std::string f = dir.file("keys.pfx");
  struct stat st {};
  ASSERT_EQ(writeBuff(f.c_str(), "one", 3, 0600), 0);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(chmod(f.c_str(), 0644), 0);
  ASSERT_EQ(writeBuff(f.c_str(), "two", 3, 0600), 0);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TCString back;
  ASSERT_EQ(readFileBuff(f.c_str(), back), 0);
  EXPECT_EQ(back, "two");
}

TEST(RtlFiles, WritesNeverReplaceLinksDevicesOrFolders) {
  TempDir dir;
  // A link keeps pointing at its file, which gets the new content.
  const std::string real = dir.file("real.crt");
  const std::string link = dir.file("link.crt");
  ASSERT_EQ(writeBuff(real.c_str(), "old", 3), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_EQ(writeBuff(link.c_str(), "new", 3), 0);
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  TCString back;
  ASSERT_EQ(readFileBuff(real.c_str(), back), 0);
  EXPECT_EQ(back.str(), "new");
  // A device is written where it stands: a full one reports the failure and stays a device.
  EXPECT_EQ(writeBuff("/dev/full", "x", 1), -ENOSPC);
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(writeBuff("/dev/null", "x", 1), 0);
  // A folder is never replaced by a file.
  EXPECT_EQ(writeBuff(dir.path().c_str(), "x", 1), -EISDIR);
}

TEST(RtlFiles, FoldersAndCopies) {
  TempDir dir;
  const std::string deep = dir.file("a/b/c");
  EXPECT_EQ(checkDir(deep.c_str()), 0);
  EXPECT_TRUE(dirExists(deep.c_str()));
  EXPECT_EQ(checkDir(deep.c_str()), 0);
  const std::string src = dir.file("src"), dst = dir.file("a/dst");
  ASSERT_EQ(writeBuff(src.c_str(), "123", 3), 0);
  EXPECT_EQ(copyFile(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(copyFile(src.c_str(), dst.c_str(), true), EEXIST);
  EXPECT_EQ(copyFile(dir.file("missing").c_str(), dst.c_str()), ENOENT);
  TCString copied;
  EXPECT_EQ(readFileBuff(dst.c_str(), copied), 0);
  EXPECT_EQ(copied, "123");
}

TEST(RtlFiles, DateNamesNeverReplaceAnEarlierFile) {
  TempDir dir;
  const time_t t = 1700000000;
  const TCString first = fileNameFromDate(dir.path().c_str(), "req_", ".p10", t);
  EXPECT_TRUE(first.startsWith((dir.path() + "/req_20231114_").c_str())) << first.c_str();
  EXPECT_TRUE(first.endsWith(".p10"));
  ASSERT_EQ(writeBuff(first.c_str(), "x", 1), 0);
  const TCString second = fileNameFromDate(dir.path().c_str(), "req_", ".p10", t);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second.endsWith("_1.p10")) << second.c_str();
}

TEST(RtlModules, ProgramAndLibraryFolders) {
  const TCString main = getMainPathName();
  EXPECT_EQ(main[0], '/');
  EXPECT_EQ(getMainPathName("x.so"), main + "/x.so");
  EXPECT_EQ(getModuleFileName(), "rtl_files_test");
  // The runtime library lands in the deliverables folder.
  const TCString lib = getModuleFileNameOf(reinterpret_cast<const void*>(&zCrc32c));
  EXPECT_TRUE(lib.endsWith("/libzelrtl2.so")) << lib.c_str();
  EXPECT_EQ(getModulePathName(reinterpret_cast<const void*>(&zCrc32c)), ZE_BIN_DIR);
}

TEST(RtlModules, LoadsOnlyFromTheModulesFolder) {
  void* lib = loadLibraryBeside(reinterpret_cast<const void*>(&zCrc32c), "libzelrtl2.so");
  ASSERT_NE(lib, nullptr) << lastLibraryError().c_str();
  EXPECT_NE(getProcAddress(lib, "_Z7zCrc32cPKvmj"), nullptr);
  // A handle's folder: the same library found again beside itself.
  void* again = loadLibraryEx(lib, "libzelrtl2.so");
  EXPECT_NE(again, nullptr) << lastLibraryError().c_str();
  freeLibrary(again);
  freeLibrary(lib);
  // A bare system library name is not looked up on the search path.
  EXPECT_EQ(loadLibraryEx(nullptr, "libc.so.6"), nullptr);
  EXPECT_FALSE(lastLibraryError().isEmpty());
}

TEST(RtlFolders, PublicFolderFromEnvironmentOrUserData) {
  TempDir dir;
  const std::string pub = dir.file("pub");
  setenv("PUBLIC", pub.c_str(), 1);
  EXPECT_EQ(getPublicFolder(), pub);
  EXPECT_TRUE(dirExists(pub.c_str()));
  unsetenv("PUBLIC");
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  unsetenv("ALLUSERSPROFILE");
  EXPECT_EQ(getAllUsersFolder(), dir.file("zelmar"));
  EXPECT_TRUE(dirExists(dir.file("zelmar").c_str()));
  unsetenv("XDG_DATA_HOME");
}

TEST(RtlFolders, TransliteratedFileNames) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"Петренко Іван", "Petrenko_Ivan.crt"},
      {"Щука Ґанна Їжаківна", "Shchuka_Ganna_Yizhakivna.crt"},
      {"../../etc/passwd", "_._.._etc_passwd.crt"},
      {"Ім'я", "Imia.crt"},
      {"", "_.crt"},
  };
  for (const auto& c : cases) EXPECT_EQ(uaTranslitFileName(c.text, ".crt"), c.name) << c.text;
  EXPECT_EQ(uaTranslit("Ющенко Є. І., № 5"), "Yushchenko Ye. I., № 5");
  EXPECT_EQ(uaTranslit("Знам'янка Гайова Їжакевич"), "Znamianka Haiova Yizhakevych");
  char text[] = "a-b-c-";
  EXPECT_STREQ(removeChar(text, '-'), "abc");
}

}  // namespace
