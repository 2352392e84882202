/*
 * Reads, replaces and names files, finds the folders of the program, its modules and the user,
 * loads libraries, and turns Ukrainian text into Latin file names. File contents are written by
 * zrtl::writeFileAtomic, which fills a temporary file beside the target and renames it;
 * writeBuffIfUnchanged puts a lock file and a comparison of stamps around that. Reads go through
 * zrtl::readWholeFile. The sign of a status differs: the read and write functions return 0 or a
 * negative errno, while checkDir, checkPrivateDir, copyFile and deleteFile return a positive one.
 */
#include "zelrtl2/files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "zelrtl2/datetime.h"

namespace zrtl {

namespace {

// 0 or the errno of the first failed write.
int writeAll(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, p + done, length - done);
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than asked; the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Devices and pipes cannot be replaced by a rename: they are written where they stand.
int writeInPlace(const char* fileName, const void* data, size_t length) {
  const int fd = open(fileName, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  int err = writeAll(fd, data, length);
  // Some errors show up only at close; an earlier one is kept, as it is the cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  return -err;
}

}  // namespace

namespace {

// A link is followed, so the file it names is replaced and the link stays.
std::string resolvedTarget(const char* fileName) {
  struct stat old {};
  if (lstat(fileName, &old) == 0 && S_ISLNK(old.st_mode)) {
    if (char* resolved = realpath(fileName, nullptr)) {
      std::string target = resolved;
      free(resolved);
      return target;
    }
  }
  return fileName;
}

// "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is kept over a power cut only once its folder is on disk too. 0 or an errno;
// a folder this user may not open (no read right) or a file system that cannot sync folders
// (EINVAL) leaves nothing more to do.
int syncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int err = fsync(fd) != 0 && errno != EINVAL ? errno : 0;
  ::close(fd);
  return err;
}

// Puts the written temporary file in place. Without replace the target's name is taken only when
// it is free at that moment (EEXIST otherwise): a file that appeared meanwhile stays.
int putInPlace(const std::string& tmp, const std::string& target, bool replace) {
  if (replace) return rename(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the flag is not supported here; others, EEXIST among them, are the
  // answer itself.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without that rename: a second name that cannot replace either.
  if (link(tmp.c_str(), target.c_str()) != 0) return errno;
  // Both names now stand for the same file, so dropping the temporary one leaves the target.
  unlink(tmp.c_str());
  return 0;
}

}  // namespace

// Returns 0 or a negative errno. A regular or new target is never seen half written: the data goes
// to a temporary file, is synced, and takes the target's name in one step. A negative mode keeps
// the permissions of an existing file. With replace off, an existing target gives -EEXIST.
int writeFileAtomic(const char* fileName, const void* data, size_t length, int mode, bool replace) {
  if (!fileName || !*fileName) return -EINVAL;
  if (length > 0 && !data) return -EINVAL;
  const std::string target = resolvedTarget(fileName);
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  // Only an early answer; putInPlace decides again at the moment the name is taken.
  if (exists && !replace) return -EEXIST;
  if (exists && S_ISDIR(old.st_mode)) return -EISDIR;
  if (exists && !S_ISREG(old.st_mode)) return writeInPlace(target.c_str(), data, length);
  // A file that is replaced keeps its permissions; a new one gets the usual ones (0666 less
  // the umask, which open applies) unless the caller fixes them.
  if (mode < 0 && exists) mode = static_cast<int>(old.st_mode & 07777);
  std::string tmp;
  int fd = -1;
  // Only a name already in use is tried again; other errors end the write at once.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    // The temporary file stands in the target's folder because a rename cannot cross file systems.
    // tmpSuffixOf reads this name pattern back, so the two must change together.
    tmp = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(random());
    // With a fixed mode the file starts as 0600, so others cannot open it before fchmod sets the
    // final rights.
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode >= 0 ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return -errno;
  }
  if (fd < 0) return -EEXIST;
  int err = 0;
  // fchmod is not cut by the umask, so the mode arrives exactly as given.
  if (mode >= 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
  if (err == 0) err = writeAll(fd, data, length);
  // The data must be on disk before the rename, or a power cut could leave the new name on
  // incomplete contents.
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) err = putInPlace(tmp, target, replace);
  if (err != 0) {
    unlink(tmp.c_str());
    return -err;
  }
  // A failure here is still reported, though the target already has its new contents.
  return -syncFolder(folderOf(target));
}

// Seconds and nanoseconds join in one number, so two changes within the same second can still be
// told apart.
TFileStamp stampOf(const struct stat& st) {
  TFileStamp s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

int readWholeFile(const char* fileName, std::string& out, size_t maxSize, TFileStamp* stamp) {
  if (!fileName || !*fileName) return -EINVAL;
  const int fd = open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
    ::close(fd);
    return -e;
  }
  // Taken from the open descriptor, so it describes the file being read even if the name is given
  // to another one meanwhile. Taken before the reading, so a later change shows up against it.
  if (stamp) *stamp = stampOf(st);
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return -e;
    }
    if (n == 0) break;
    // A file of exactly maxSize bytes passes. The bytes read are counted, not the size reported at
    // opening, so a file that grows meanwhile is stopped too.
    if (data.size() + static_cast<size_t>(n) > maxSize) {
      ::close(fd);
      return -EFBIG;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // The caller's string changes only here, after the whole file was read.
  out.swap(data);
  return 0;
}

}  // namespace zrtl

// Joins with one slash, whatever the two parts bring: "/a//" and "/b" give "/a/b". Backslashes
// count as slashes. If one part is empty the other comes back alone, so an empty folder leaves a
// relative name relative.
TCString makePathName(const char* folder, const char* name) {
  std::string f = folder ? folder : "";
  std::string n = name ? name : "";
  for (auto& c : f)
    if (c == '\\') c = '/';
  for (auto& c : n)
    if (c == '\\') c = '/';
  if (f.empty()) return TCString(n);
  if (n.empty()) return TCString(f);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  size_t i = 0;
  while (i < n.size() && n[i] == '/') ++i;
  if (f != "/") f += '/';
  f.append(n, i, std::string::npos);
  return TCString(f);
}

// True for regular files only, also through a link; folders and devices give false.
bool fileExists(const char* fileName) {
  struct stat st {};
  return fileName && *fileName && stat(fileName, &st) == 0 && S_ISREG(st.st_mode);
}

bool dirExists(const char* folder) {
  struct stat st {};
  return folder && *folder && stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the missing folders from the top down: "/a/b" tries "/a" and then "/a/b". The mode goes
// only to folders made here; those already there keep theirs.
int checkDir(const char* folder, unsigned mode) {
  if (!folder || !*folder) return EINVAL;
  if (dirExists(folder)) return 0;
  std::string path = folder;
  // Starting at 1 steps over a leading slash, which would otherwise give an empty name.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno;
    }
  }
  // mkdir answers EEXIST for a plain file of that name as well, so the end result is checked.
  return dirExists(folder) ? 0 : ENOTDIR;
}

// Takes absolute paths only. Missing folders are made with mode 0700, then the whole way down is
// checked, as folders that were already there may have other owners or rights.
int checkPrivateDir(const char* folder) {
  if (!folder || *folder != '/') return EINVAL;
  const int err = checkDir(folder, 0700);
  if (err != 0) return err;
  const uid_t me = geteuid();
  // Whoever may rename or replace a folder on the way controls what lies below it: each one
  // above must be root's or this user's, and one open to all must keep others' names apart
  // (the sticky bit, as /tmp).
  const std::string path = folder;
  struct stat st {};
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    if (stat(path.substr(0, i).c_str(), &st) != 0) return errno;
    if (st.st_uid != 0 && st.st_uid != me) return EPERM;
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) return EPERM;
  }
  if (stat(folder, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // The last folder must belong to this user; root as owner, enough for those above, is not enough
  // here.
  return st.st_uid == me && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 ? 0 : EPERM;
}

// The whole source is held in memory, and the copy takes the source's permission bits, also over
// an existing file.
int copyFile(const char* from, const char* to, bool failIfExists) {
  if (!from || !to) return EINVAL;
  // Saves reading the source when the target is already there; the replace argument below enforces
  // the rule at the write itself.
  if (failIfExists && access(to, F_OK) == 0) return EEXIST;
  std::string data;
  const int r = zrtl::readWholeFile(from, data, SIZE_MAX);
  if (r != 0) return -r;
  struct stat st {};
  const int mode = stat(from, &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  // The write returns a negative errno, this function a positive one.
  return -zrtl::writeFileAtomic(to, data.data(), data.size(), mode, !failIfExists);
}

// A link is removed itself; the file it names stays.
int deleteFile(const char* fileName) {
  if (!fileName) return EINVAL;
  return unlink(fileName) == 0 ? 0 : errno;
}

// A null text writes an empty file.
int saveStr(const char* fileName, const char* text) {
  return writeBuff(fileName, text, text ? std::strlen(text) : 0);
}

// Works in place: the write position never passes the read position, so no byte is lost before it
// is read. "a-b-c" without '-' becomes "abc".
char* removeChar(char* text, char c) {
  if (!text) return text;
  char* w = text;
  for (const char* r = text; *r; ++r)
    if (*r != c) *w++ = *r;
  *w = '\0';
  return text;
}

int writeBuff(const char* fileName, const void* data, size_t length, int mode) {
  return zrtl::writeFileAtomic(fileName, data, length, mode < 0 ? -1 : mode);
}

int readFileBuff(const char* fileName, TCString& out, size_t maxSize) {
  std::string data;
  const int r = zrtl::readWholeFile(fileName, data, maxSize);
  if (r == 0) out = TCString(std::move(data));
  return r;
}

int readFileBuff(const char* fileName, std::vector<uint8_t>& out, size_t maxSize) {
  TFileStamp unused;
  return readFileBuff(fileName, out, maxSize, unused);
}

// A missing file is not an error: the result is 0 with a default stamp. Other failures leave the
// stamp unchanged.
int getFileStamp(const char* fileName, TFileStamp& stamp) {
  if (!fileName || !*fileName) return -EINVAL;
  struct stat st {};
  if (stat(fileName, &st) != 0) {
    if (errno != ENOENT) return -errno;
    stamp = TFileStamp();
    return 0;
  }
  stamp = zrtl::stampOf(st);
  return 0;
}

// Contents and stamp are handed over together and only on success, so the stamp can later serve as
// `expected` in writeBuffIfUnchanged.
int readFileBuff(const char* fileName, std::vector<uint8_t>& out, size_t maxSize, TFileStamp& stamp) {
  std::string data;
  TFileStamp read;
  const int r = zrtl::readWholeFile(fileName, data, maxSize, &read);
  if (r != 0) return r;
  out.assign(data.begin(), data.end());
  if (!data.empty()) {
    // volatile keeps the compiler from dropping writes to a buffer that is about to be freed.
    volatile char* p = data.data();
    for (size_t i = 0; i < data.size(); ++i) p[i] = 0;
  }
  stamp = read;
  return 0;
}

namespace {

// The digits of a process number and a random number, as writeFileAtomic names its files.
bool tmpSuffixOf(const char* suffix, pid_t& pid) {
  char* end = nullptr;
  errno = 0;
  const long p = std::strtol(suffix, &end, 10);
  // "123-456" gives process 123. Zero and negative numbers are refused because kill would take
  // them as process groups.
  if (errno != 0 || end == suffix || *end != '-' || p <= 0) return false;
  const char* digits = end + 1;
  if (!*digits) return false;
  for (const char* c = digits; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  pid = static_cast<pid_t>(p);
  return true;
}

// Temporary files of the target left by writers that ended before their rename (a kill, a
// power cut). Run under the target's lock, so no locked write of it is under way; a file of a
// process that still lives is kept.
void removeStaleTemporaries(const std::string& target) {
  const std::string folder = zrtl::folderOf(target);
  const size_t slash = target.rfind('/');
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    pid_t pid = 0;
    // Files with this process's own number are kept, since another thread may be writing one.
    if (!tmpSuffixOf(e->d_name + prefix.size(), pid) || pid == getpid()) continue;
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone proves it is
    // gone; a refusal for lack of rights means it still runs.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

}  // namespace

// Writes only if the file still has the stamp the caller saw, else returns -ESTALE. Comparison and
// write happen under one lock, so of two callers with the same stamp the second is refused. The
// lock binds only writers that come through this function.
int writeBuffIfUnchanged(const char* fileName, const void* data, size_t length, int mode, const TFileStamp* expected,
                         TFileStamp* written) {
  if (!fileName || !*fileName) return -EINVAL;
  // The link is resolved before the lock is named, so a writer using the link and one using the
  // file itself meet at the same lock.
  const std::string target = zrtl::resolvedTarget(fileName);
  const size_t slash = target.rfind('/');
  const std::string lockName = slash == std::string::npos
                                   ? "." + target + ".lock"
                                   : target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".lock";
  // For "/x/a" the lock file is "/x/.a.lock". It is left in place: were it deleted, a waiting
  // writer and a new one could hold locks on two different files.
  const int lock = open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return -errno;
  while (flock(lock, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(lock);
    return -e;
  }
  TFileStamp now;
  int r = getFileStamp(target.c_str(), now);
  // No expected stamp means no comparison, and a file that has vanished is written anew.
  if (r == 0 && expected && now.exists && !(now == *expected)) r = -ESTALE;
  if (r == 0) {
    removeStaleTemporaries(target);
    r = zrtl::writeFileAtomic(target.c_str(), data, length, mode);
  }
  // Read before the lock is dropped, so that it does not pick up the work of the next writer.
  if (r == 0 && written && getFileStamp(target.c_str(), *written) != 0) *written = TFileStamp();
  ::close(lock);  // closing drops the lock
  return r;
}

TCString extractFileName(const char* path) {
  if (!path) return TCString();
  const char* slash = std::strrchr(path, '/');
  return TCString(slash ? slash + 1 : path);
}

TCString extractFilePath(const char* path) {
  if (!path) return TCString();
  const char* slash = std::strrchr(path, '/');
  if (!slash) return TCString();
  if (slash == path) return TCString("/");
  return TCString(path, static_cast<size_t>(slash - path));
}

// The extension comes with its dot: "a.tar.gz" gives ".gz". A dot at the start marks a hidden
// name, so ".profile" has none.
TCString extractFileExt(const char* path) {
  const TCString name = extractFileName(path);
  const int dot = name.lastCharPos('.');
  return dot <= 0 ? TCString() : name.subString(dot);
}

// The dot is looked for in the name only, so dots in folders stay: "a.b/c.txt" with ".bak" keeps 9
// - 5 + 1 = 5 bytes and gives "a.b/c.bak". The new extension must bring its own dot; null removes
// the old one.
TCString changeFileExt(const char* path, const char* ext) {
  if (!path) return TCString();
  const TCString name = extractFileName(path);
  const int dot = name.lastCharPos('.');
  TCString base(path);
  if (dot > 0) base = base.subString(0, base.length() - name.length() + dot);
  return base + (ext ? ext : "");
}

namespace {
std::string selfExe() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink does not terminate the text, so its length comes from n.
  return std::string(buf, static_cast<size_t>(n));
}
}  // namespace

TCString getMainPathName(const char* name) {
  const TCString folder = extractFilePath(selfExe().c_str());
  return (name && *name) ? makePathName(folder.c_str(), name) : folder;
}

// Gives the program's bare file name, while getModuleFileNameOf gives a full path.
TCString getModuleFileName() { return extractFileName(selfExe().c_str()); }

TCString getModuleFileNameOf(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return TCString();
  // The program itself may be reported by its bare name; ask the kernel then.
  if (!std::strchr(info.dli_fname, '/')) return TCString(selfExe());
  char resolved[4096];
  if (realpath(info.dli_fname, resolved)) return TCString(resolved);
  return TCString(info.dli_fname);
}

TCString getModulePathName(const void* address, const char* name) {
  const TCString file = getModuleFileNameOf(address);
  if (file.isEmpty()) return TCString();
  const TCString folder = extractFilePath(file.c_str());
  return (name && *name) ? makePathName(folder.c_str(), name) : folder;
}

namespace {
// Kept per thread. Only a failed load writes it, so a later success leaves the old text in place.
thread_local std::string tLastDlError;

void* openAbsolute(const TCString& folder, const char* name) {
  if (!name || !*name) return nullptr;
  std::string n = name;
  for (auto& c : n)
    if (c == '\\') c = '/';
  // Only the file's own name: the folder is fixed by the caller, never a search path.
  const TCString path = n[0] == '/' ? TCString(n) : makePathName(folder.c_str(), n.c_str());
  // dlopen searches the library folders for a name without a slash, so anything not absolute is
  // refused before it gets there.
  if (path.isEmpty() || path[0] != '/') {
    tLastDlError = "not an absolute path: " + path.str();
    return nullptr;
  }
  // RTLD_NOW makes missing symbols fail here and not at a later call; RTLD_LOCAL keeps the
  // library's symbols from serving libraries loaded after it.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    tLastDlError = e ? e : "dlopen failed";
  }
  return h;
}
}  // namespace

void* loadLibraryEx(void* module, const char* name) {
  TCString folder;
  if (module) {
    // The folder of the module behind the handle: dlinfo gives its link map.
    struct link_map* lm = nullptr;
    // The program itself has an empty name in its link map, so its handle falls back to the
    // program's folder.
    if (dlinfo(module, RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_name && lm->l_name[0] == '/')
      folder = extractFilePath(lm->l_name);
    else
      folder = getMainPathName();
  } else {
    folder = getMainPathName();
  }
  return openAbsolute(folder, name);
}

// If no module holds the address the folder is empty, and openAbsolute then refuses a relative
// name.
void* loadLibraryBeside(const void* address, const char* name) {
  return openAbsolute(getModulePathName(address), name);
}

// A null handle must not reach dlsym, which would take it as a search through the loaded global
// symbols.
void* getProcAddress(void* library, const char* symbol) {
  if (!library || !symbol) return nullptr;
  return dlsym(library, symbol);
}

void freeLibrary(void* library) {
  if (library) dlclose(library);
}

TCString lastLibraryError() { return TCString(tLastDlError); }

// Prefix "log_" and ".txt" give "log_20231115_001320.txt", then "log_20231115_001320_1.txt" if
// that is taken. A time of 0 means now. Nothing is created, so the name is free only at the moment
// of the test.
TCString fileNameFromDate(const char* folder, const char* prefix, const char* ext, time_t t) {
  const TCString stamp = time_t2Str(t, TS_DATE | TS_TIME | TS_LOCAL | TS_COMPACT);
  const TCString base = makePathName(folder, (TCString(prefix) + stamp).c_str());
  const char* e = ext ? ext : "";
  TCString name = base + e;
  for (int n = 1; access(name.c_str(), F_OK) == 0 && n < 10000; ++n) name = base + TCString::format("_%d", n) + e;
  return name;
}

namespace {

// A relative value of the variable is ignored in favour of the fallback below the home folder. The
// path is only put together here, not created.
TCString xdgFolder(const char* var, const char* fallback) {
  const char* v = getenv(var);
  TCString base;
  if (v && *v == '/') {
    base = v;
  } else {
    const TCString home = getHomeFolder();
    if (home.isEmpty()) return TCString();
    base = makePathName(home.c_str(), fallback);
  }
  return makePathName(base.c_str(), "zelmar");
}

// A folder named by the variable is used as given, without the subfolder that xdgFolder adds.
TCString envFolder(const char* var) {
  const char* v = getenv(var);
  if (v && *v) {
    checkDir(v);
    return TCString(v);
  }
  // The user's own folder holds settings: no one else's to read.
  const TCString folder = getUserDataFolder();
  if (!folder.isEmpty()) checkDir(folder.c_str(), 0700);
  return folder;
}

}  // namespace

TCString getHomeFolder() {
  const char* home = getenv("HOME");
  if (home && *home == '/') return TCString(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384u);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int err = 0;
  // ERANGE means the buffer is too small for the user's entry; it doubles until it reaches 1 MiB.
  while ((err = getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (err != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return TCString();
  // pw_dir points into buf, so the text must be copied before buf goes away.
  return TCString(found->pw_dir);
}

TCString getUserDataFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
TCString getUserConfigFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }
TCString getPublicFolder() { return envFolder("PUBLIC"); }
TCString getAllUsersFolder() { return envFolder("ALLUSERSPROFILE"); }

TCString uaTranslit(const char* text) {
  // Ukrainian national transliteration, with the Russian letters it lacks.
  // Letters with a second form at the start of a word (є ї й ю я) give it in `initial`.
  static const struct {
    uint32_t cp;
    const char* latin;
    const char* initial;
  } kTable[] = {
      {0x430, "a", nullptr},    {0x431, "b", nullptr},  {0x432, "v", nullptr},  {0x433, "h", nullptr},
      {0x491, "g", nullptr},    {0x434, "d", nullptr},  {0x435, "e", nullptr},  {0x454, "ie", "ye"},
      {0x436, "zh", nullptr},   {0x437, "z", nullptr},  {0x438, "y", nullptr},  {0x456, "i", nullptr},
      {0x457, "i", "yi"},       {0x439, "i", "y"},      {0x43A, "k", nullptr},  {0x43B, "l", nullptr},
      {0x43C, "m", nullptr},    {0x43D, "n", nullptr},  {0x43E, "o", nullptr},  {0x43F, "p", nullptr},
      {0x440, "r", nullptr},    {0x441, "s", nullptr},  {0x442, "t", nullptr},  {0x443, "u", nullptr},
      {0x444, "f", nullptr},    {0x445, "kh", nullptr}, {0x446, "ts", nullptr}, {0x447, "ch", nullptr},
      {0x448, "sh", nullptr},   {0x449, "shch", nullptr}, {0x44C, "", nullptr}, {0x44E, "iu", "yu"},
      {0x44F, "ia", "ya"},      {0x44B, "y", nullptr},  {0x44D, "e", nullptr},  {0x451, "io", "yo"},
      {0x44A, "", nullptr},     {'\'', "", nullptr},    {0x2BC, "", nullptr},   {0x2019, "", nullptr},
  };
  // Chooses between the two forms of a letter: "Юлія" becomes "Yuliia", with "yu" at the start but
  // "ia" at the end.
  bool wordStart = true;
  std::string out;
  const std::string_view s = text ? text : "";
  for (size_t i = 0; i < s.size();) {
    const auto c = zrtl::decodeUtf8(s, i);
    const std::string_view piece = s.substr(i, c.len);
    i += c.len;
    const uint32_t lower = zUnicodeToLower(c.cp);
    const bool upper = c.valid && lower != c.cp;
    bool done = false;
    for (const auto& e : kTable) {
      if (c.valid && e.cp == lower) {
        std::string l = (wordStart && e.initial) ? e.initial : e.latin;
        // Only the first Latin letter is raised, so a capital "Щ" gives "Shch". The soft sign has
        // no letter to raise, hence the test for empty.
        if (upper && !l.empty()) l[0] = static_cast<char>(l[0] - 'a' + 'A');
        out += l;
        done = true;
        break;
      }
    }
    // Characters without an entry, and bytes that are not valid UTF-8, pass through unchanged.
    if (!done) out += piece;
    // Table entries, other letters with case and digits keep the word going; anything else ends
    // it. The apostrophe is in the table, so "м'ята" gives "miata", while a letter after a hyphen
    // takes its initial form.
    wordStart = !(c.valid && (done || zUnicodeToUpper(c.cp) != zUnicodeToLower(c.cp) || (c.cp >= '0' && c.cp <= '9')));
  }
  return TCString(out);
}

TCString uaTranslitFileName(const char* text, const char* ext) {
  const TCString latin = uaTranslit(text);
  std::string out;
  for (char ch : latin.str()) {
    const auto u = static_cast<unsigned char>(ch);
    // The test runs byte by byte, so a character of three bytes leaves three underscores: "Акт №1"
    // becomes "Akt____1". Checking for ASCII first keeps the locale out of isalnum.
    out += (u < 0x80 && (isalnum(u) || ch == '-' || ch == '_' || ch == '.')) ? ch : '_';
  }
  // No hidden or parent-folder names.
  if (!out.empty() && out[0] == '.') out[0] = '_';
  if (out.empty()) out.push_back('_');
  // The extension is added as given, after the replacement, so its characters are not filtered.
  if (ext) out.append(ext);
  return TCString(out);
}
