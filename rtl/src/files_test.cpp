#include "zelrtl2/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "test_util.h"
#include "zelrtl2/crc.h"

// Every fsync of the library passes here first: a test sees what is synced and may act at that
// moment, as another process would between a write and its rename.
std::function<void(int)> gOnFsync;

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  if (gOnFsync) gOnFsync(fd);
  return real(fd);
}

namespace {

std::string pathOfFd(int fd) {
  char buf[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string contentOf(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void put(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Names in the folder, hidden ones too.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A process number that no process has now: that of a child that has ended.
pid_t endedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// Environment variables restored when the test ends.
class SavedEnv {
 public:
  explicit SavedEnv(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = getenv(n);
      saved_.push_back({n, v != nullptr, v ? v : ""});
    }
  }
  ~SavedEnv() {
    for (const auto& e : saved_) {
      if (e.set) setenv(e.name, e.value.c_str(), 1);
      else unsetenv(e.name);
    }
  }

 private:
  struct Entry {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Entry> saved_;
};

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

TEST(RtlFiles, WritesSyncTheFolderOnceTheNewFileIsInPlace) {
  TempDir dir;
  const std::string f = dir.file("settings.ini");
  put(f, "old");
  bool folderSyncedAfterRename = false;
  gOnFsync = [&](int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && pathOfFd(fd) == dir.path())
      folderSyncedAfterRename = contentOf(f) == "new";
  };
  EXPECT_EQ(saveStr(f.c_str(), "new"), 0);
  gOnFsync = nullptr;
  EXPECT_TRUE(folderSyncedAfterRename);
  EXPECT_EQ(contentOf(f), "new");
}

TEST(RtlFiles, CopyWithoutReplaceKeepsAFileThatAppearsWhileItIsWritten) {
  TempDir dir;
  const std::string from = dir.file("shipped.xcfg");
  const std::string to = dir.file("user.xcfg");
  put(from, "shipped");
  // Another program writes the target after the copy found it missing, before the copy is in place.
  gOnFsync = [&](int fd) {
    if (pathOfFd(fd).find("/user.xcfg.tmp") != std::string::npos) put(to, "update");
  };
  EXPECT_EQ(copyFile(from.c_str(), to.c_str(), true), EEXIST);
  gOnFsync = nullptr;
  EXPECT_EQ(contentOf(to), "update");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"shipped.xcfg", "user.xcfg"}));
  // An existing target is refused at once; a missing one is made, and a plain copy replaces.
  EXPECT_EQ(copyFile(from.c_str(), to.c_str(), true), EEXIST);
  EXPECT_EQ(contentOf(to), "update");
  EXPECT_EQ(copyFile(from.c_str(), dir.file("new.xcfg").c_str(), true), 0);
  EXPECT_EQ(contentOf(dir.file("new.xcfg")), "shipped");
  EXPECT_EQ(copyFile(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(contentOf(to), "shipped");
}

TEST(RtlFiles, GuardedWriteRefusesAFileWrittenSinceItWasRead) {
  TempDir dir;
  const std::string f = dir.file("keys.pfx");
  put(f, "first");
  std::vector<uint8_t> a, b;
  TFileStamp stampA, stampB;
  ASSERT_EQ(readFileBuff(f.c_str(), a, 1024, stampA), 0);
  ASSERT_EQ(readFileBuff(f.c_str(), b, 1024, stampB), 0);
  EXPECT_EQ(std::string(a.begin(), a.end()), "first");
  EXPECT_TRUE(stampA.exists);
  EXPECT_EQ(stampA, stampB);
  // The first writer's version is written; the second, read before it, is refused and changes nothing.
  TFileStamp written;
  ASSERT_EQ(writeBuffIfUnchanged(f.c_str(), "by A", 4, 0600, &stampA, &written), 0);
  EXPECT_EQ(writeBuffIfUnchanged(f.c_str(), "by B", 4, 0600, &stampB, nullptr), -ESTALE);
  EXPECT_EQ(contentOf(f), "by A");
  // The writer goes on from what it wrote.
  EXPECT_EQ(writeBuffIfUnchanged(f.c_str(), "A again", 7, 0600, &written, &written), 0);
  EXPECT_EQ(contentOf(f), "A again");
  // A write of the same length in the same place is a change too.
  TFileStamp before;
  ASSERT_EQ(getFileStamp(f.c_str(), before), 0);
  EXPECT_EQ(before, written);
  put(f, "B again");
  EXPECT_EQ(writeBuffIfUnchanged(f.c_str(), "A third", 7, 0600, &written, nullptr), -ESTALE);
  EXPECT_EQ(contentOf(f), "B again");
  // Without a version to keep, or with the file gone, the write is made.
  EXPECT_EQ(writeBuffIfUnchanged(f.c_str(), "any", 3, 0600, nullptr, nullptr), 0);
  ASSERT_EQ(unlink(f.c_str()), 0);
  EXPECT_EQ(writeBuffIfUnchanged(f.c_str(), "again", 5, 0600, &stampA, nullptr), 0);
  EXPECT_EQ(contentOf(f), "again");
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(dir.file(".keys.pfx.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  TFileStamp missing;
  EXPECT_EQ(getFileStamp(dir.file("none").c_str(), missing), 0);
  EXPECT_FALSE(missing.exists);
}

TEST(RtlFiles, GuardedWriteRemovesTemporariesOfEndedWriters) {
  TempDir dir;
  const std::string f = dir.file("keys.pfx");
  const std::string ended = std::to_string(endedProcess());
  const std::string living = std::to_string(getppid());
  // A write killed before its rename leaves its temporary file: encrypted key data, 0600.
  for (const std::string& name : {"keys.pfx.tmp" + ended + "-1804289383", "keys.pfx.tmp" + living + "-42",
                                  "other.pfx.tmp" + ended + "-7", "keys.pfx.tmp" + ended + "-x", std::string("keys.pfx.tmp-1")})
    put(dir.file(name.c_str()), "left");
  EXPECT_EQ(writeBuffIfUnchanged(f.c_str(), "now", 3, 0600, nullptr, nullptr), 0);
  std::vector<std::string> kept{".keys.pfx.lock", "keys.pfx", "keys.pfx.tmp" + ended + "-x",
                                "keys.pfx.tmp" + living + "-42", "keys.pfx.tmp-1", "other.pfx.tmp" + ended + "-7"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(namesIn(dir.path()), kept);
}

TEST(RtlFolders, WithoutHomeTheAccountsHomeFolderIsTakenNeverTmp) {
  const SavedEnv saved{"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "PUBLIC", "ALLUSERSPROFILE"};
  const passwd* entry = getpwuid(getuid());
  if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') GTEST_SKIP() << "no home folder in the account entry";
  const std::string home = entry->pw_dir;
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    if (value) setenv("HOME", value, 1);
    else unsetenv("HOME");
    EXPECT_EQ(getHomeFolder(), home) << (value ? value : "(unset)");
    EXPECT_EQ(getUserDataFolder(), home + "/.local/share/zelmar");
    EXPECT_EQ(getUserConfigFolder(), home + "/.config/zelmar");
  }
  TempDir dir;
  setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(getHomeFolder(), dir.path());
  EXPECT_EQ(getUserDataFolder(), dir.path() + "/.local/share/zelmar");
  // The folder made for the user's settings is the user's alone.
  unsetenv("PUBLIC");
  EXPECT_EQ(getPublicFolder(), dir.path() + "/.local/share/zelmar");
  struct stat st {};
  ASSERT_EQ(stat(getPublicFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RtlFolders, AUserWithoutAnyHomeFolderGetsNoFolderAtAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take a user number without an account entry";
  uid_t uid = 54321;
  while (getpwuid(uid) != nullptr) ++uid;
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  // The child drops to that user in a folder it may write into: nothing may land there or in /tmp.
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("PUBLIC");
    unsetenv("ALLUSERSPROFILE");
    if (chdir(dir.path().c_str()) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(10);
    int fails = 0;
    fails += !getHomeFolder().isEmpty();
    fails += !getUserDataFolder().isEmpty();
    fails += !getUserConfigFolder().isEmpty();
    fails += !getPublicFolder().isEmpty();
    fails += !getAllUsersFolder().isEmpty();
    _exit(fails);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(RtlFolders, PrivateFoldersAreMadeForTheUserAndRefusedWhenOthersCanChangeThem) {
  TempDir dir;
  const std::string made = dir.file("a/b/c");
  ASSERT_EQ(checkPrivateDir(made.c_str()), 0);
  struct stat st {};
  for (const char* sub : {"a", "a/b", "a/b/c"}) {
    ASSERT_EQ(stat(dir.file(sub).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
  }
  EXPECT_EQ(checkPrivateDir(made.c_str()), 0);  // an existing one of the user's own
  // The folder itself open to others, or a folder above it open to all without the sticky bit
  // (where anyone may put a folder of the same name in its place).
  ASSERT_EQ(chmod(made.c_str(), 0770), 0);
  EXPECT_EQ(checkPrivateDir(made.c_str()), EPERM);
  ASSERT_EQ(chmod(made.c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir.file("a").c_str(), 0777), 0);
  EXPECT_EQ(checkPrivateDir(made.c_str()), EPERM);
  ASSERT_EQ(chmod(dir.file("a").c_str(), 01777), 0);
  EXPECT_EQ(checkPrivateDir(made.c_str()), 0);
  EXPECT_EQ(checkPrivateDir("relative/folder"), EINVAL);
  if (geteuid() != 0) return;
  // A folder another user made first, as in a shared /tmp, is never taken.
  const std::string planted = dir.file("planted");
  ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
  ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  EXPECT_EQ(checkPrivateDir(planted.c_str()), EPERM);
  EXPECT_EQ(checkPrivateDir((planted + "/zelmar").c_str()), EPERM);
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
