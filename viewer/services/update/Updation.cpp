/*
 * Finds, fetches, checks and applies program updates listed in a signed XML registry.
 * updateApplication registers the folder macros, opens the log and builds a TCUpdateFilesList;
 * prepare() vets the update folder and reads the settings, fetchUpdates brings in the registry and
 * the outdated files, and runUpdates then copies, starts or announces them. Applying begins after
 * the fetch pass has ended without an error, and works on private copies whose hash was checked.
 * The macros, the extra signer certificate, the log handle and two switches are process-wide, and
 * paths are built from the macros, so these must be registered first.
 */
#include "update/Updation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jcmp/ZeX509jCMPClient.h"
#include "update/WinHTTP.h"
#include "zelrtl2/datetime.h"
#include "zelrtl2/files.h"
#include "zelrtl2/ini.h"
#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Routines.h"
#include "zex/cfg_macro.h"
#include "zex/digest.h"
#include "zex/xml_parser.h"
#include "zex/xml_signer.h"

// The deployment's signer certificates of update registries (Base64 DER), defined beside this
// file so that a deployment replaces them without touching the update code.
extern const char* const kUpdateSigners[3];

namespace {

constexpr const char* kSettingsName = "ZeX509Updates.ini";
constexpr const char* kModules = "modules";
constexpr const char* kUpdateLog = "updateLog.txt";
// Bound on one decoded entry of the signer table; updateSignerLookupIn passes over a longer one as
// unreadable.
constexpr size_t kMaxSignerDer = 16384;
// The run's private folder in the update folder (see TCUpdateFilesList::privateFolder).
constexpr const char* kPrivatePrefix = ".checked-";
// Update registries and XML modules are read whole into memory: the largest taken, unless the
// global integer "UPD_MAX_XML_SIZE" (bytes) says otherwise.
constexpr uint32_t kDefaultMaxXmlSize = 16u << 20;

// Applied by TCUpdationConfig::read to the mode it has just loaded, so settings read before the
// switch was set keep their start-up bit.
bool gStartupDisabled = false;
// Looked at by registerFolders while it builds the paths; macros already registered do not follow
// a later change.
bool gLocalConfig = false;

// Makes the file (created empty when missing) readable and writable by its owner only.
bool ownerOnlyFile(const char* fileName) {
  // The mode 0600 given here counts only for a file this call creates. An existing one keeps its
  // permissions, which is why they are tested and narrowed below, on the descriptor, so that the
  // test and the change concern the same file.
  const int fd = ::open(fileName, O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be exactly
  // 0600. A file that is not regular, or whose mode this user may not change, gives false.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  ((st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  return ok;
}

// ---- configuration macros

TCString programName() {
  // Cuts the last extension only: "a.b.exe" gives "a.b". A dot at position 0 belongs to the name,
  // so ".viewer" stays whole instead of becoming empty.
  TCString name = getModuleFileName();
  const int dot = name.lastCharPos('.');
  return dot > 0 ? name.subString(0, dot) : name;
}

// Expands macros in a copy of the text. The outcome of the substitution is not reported here,
// unlike in readRegistry, where a failure rejects the registry.
TCString substituted(const char* text) {
  TCString s(text);
  substCFGMacroValues(s, true);
  return s;
}

// Rebuilds all macros that depend on the application name. APPL is registered first so that an
// APPLDATA_NAME text that refers to it expands with the new name; without APPLDATA_NAME the
// application name itself names the data folder.
void registerFolders(const TCString& appl) {
  registerCFGMacro("APPL", appl.c_str());
  TCString dataName = getCFGMacroValue("APPLDATA_NAME");
  if (dataName.isEmpty()) dataName = appl;
  const TCString shared = makePathName(makePathName(getCFGMacroValue("ALLUSERS").c_str(), "zelmar").c_str(),
                                       substituted(dataName.c_str()).c_str());
  const TCString program = getMainPathName();
  // Local configuration moves APPLDATA, and with it XCFG and PFT, to the program folder. UPDATES
  // is built from the shared folder in both cases.
  const TCString data = gLocalConfig ? program : shared;
  registerCFGMacro("APPLDATA", data.c_str());
  registerCFGMacro("XCFG", makePathName(data.c_str(), "xcfg").c_str());
  registerCFGMacro("PFT", makePathName(data.c_str(), "nctx").c_str());
  registerCFGMacro("UPDATES", makePathName(shared.c_str(), "updates").c_str());
}

// Can be called repeatedly. The first call registers everything, using the program's own name when
// none is given; a later call does something only when it names a different application, and then
// replaces the folder macros. A null or empty name therefore never disturbs an application that is
// already set.
void registerUpdateMacros(const char* name) {
  const TCString current = getCFGMacroValue("APPL");
  const TCString wanted = name != nullptr && *name != '\0' ? TCString(name) : programName();
  if (current.isEmpty()) {
    registerCFGMacro("PROGRAMDIR", getMainPathName().c_str());
    registerCFGMacro("APPLFILENAME", getModuleFileName().c_str());
    registerFolders(wanted);
  } else if (name != nullptr && *name != '\0' && !(current == wanted)) {
    registerFolders(wanted);
  }
}

// A setting of 0 counts as absent, so the result is never 0. That matters because openRegular and
// fetchFile take a limit of 0 as no limit at all.
uint64_t maxXmlSize() {
  const uint32_t v = getGlobalIntValue("UPD_MAX_XML_SIZE");
  return v != 0 ? v : kDefaultMaxXmlSize;
}

// An address as it may be logged: credentials in it are masked.
TCString shownAddress(const TCString& address) { return TCjCMPClient::loggableURL(address.c_str()); }

// The update folder holds what is checked and then copied or started: it is made when missing,
// and an existing one is used only when no other user can change what it holds.
// 0, EPERM for a folder that fails that, or the error of making it.
int trustedUpdateFolder(const TCString& folder) { return checkPrivateDir(folder.c_str()); }

// ---- the update log

FILE* gUpdateLog = nullptr;

// Installed as the log output by UpdateLogScope. Each message is flushed at once, so the file
// already holds it if the process ends soon after, as it may when an update asks the program to
// close.
void updateLogOutput(ZLogLevel level, uint32_t status, const char* text) {
  if (gUpdateLog == nullptr) return;
  const TCString when = dateTimeStr(u_time());
  if (level == ZLOG_ERROR)
    std::fprintf(gUpdateLog, "%s Ошибка %08X. %s.\n", when.c_str(), status, text != nullptr ? text : "");
  else
    std::fprintf(gUpdateLog, "%s %08X %s.\n", when.c_str(), status, text != nullptr ? text : "");
  std::fflush(gUpdateLog);
}

// Opens the update log and installs it as the output for the length of one run.
class UpdateLogScope {
 public:
  UpdateLogScope() {
    // An output the program installed itself, or a log opened by an enclosing run, takes
    // precedence: this scope then owns nothing and its destructor leaves both alone.
    if (csGetHLogOutFunc() != nullptr || gUpdateLog != nullptr) return;
    const TCString folder = getCFGMacroValue("UPDATES");
    const TCString path = makePathName(folder.c_str(), kUpdateLog);
    // The log lies in the update folder, so it is opened only when that folder passes the same
    // check as in prepare(). Append mode keeps the entries of earlier runs.
    if (trustedUpdateFolder(folder) == 0) gUpdateLog = std::fopen(path.c_str(), "a");
    if (gUpdateLog == nullptr) {
      // Failing to open the log does not stop the run; updateApplication goes on without it.
      QV_HLogFmtText(ZEX_E_OPERATION, "Ошибка создания файла протокола обновлений '%s'!", path.c_str());
      return;
    }
    // Set only after the file is open, so the destructor closes just what this scope opened.
    owner_ = true;
    csSetQV_HLogOutFunc(&updateLogOutput);
  }
  ~UpdateLogScope() {
    if (!owner_) return;
    // The output is taken out before the file is closed, so no message can reach a closed handle.
    // If other code has installed its own output meanwhile, that one stays.
    if (csGetHLogOutFunc() == &updateLogOutput) csSetQV_HLogOutFunc(nullptr);
    std::fclose(gUpdateLog);
    gUpdateLog = nullptr;
  }
  // A copy would close the same file a second time.
  UpdateLogScope(const UpdateLogScope&) = delete;
  UpdateLogScope& operator=(const UpdateLogScope&) = delete;

 private:
  bool owner_ = false;
};

// ---- the extra signer certificate, kept for the process

struct ExtraSigner {
  // Path the certificate was read from, after macro substitution; it decides whether the cached
  // certificate can be used again.
  TCString path;
  std::unique_ptr<TZeX509> cert;
};
// Created on first use and shared by the whole process: prepare() fills it through
// loadExtraSigner, and updateSignerLookup reads it while a registry is being verified.
ExtraSigner& extraSigner() {
  static ExtraSigner s;
  return s;
}

// The settings name the certificate first; if they do not, the "extCert" key outside any section
// of the revisions file does. With neither, a certificate left from an earlier run is dropped, so
// it cannot go on vouching for registries.
void loadExtraSigner(const TCUpdationConfig& settings, const TCString& revisionsFile) {
  TCString name = settings.extCert;
  if (name.isEmpty()) {
    TCIniData ini;
    ini.load(revisionsFile.c_str());
    ini.get("", "extCert", name);
    name.trim();
  }
  ExtraSigner& s = extraSigner();
  if (name.isEmpty()) {
    s.path.clear();
    s.cert.reset();
    return;
  }
  const TCString path =
      makePathName(makePathName(getCFGMacroValue("ALLUSERS").c_str(), "zelmar").c_str(), substituted(name.c_str()).c_str());
  // The same path is not read again, so new contents under an unchanged name are not noticed while
  // the certificate is cached. After a failed read cert is null, and the next run tries the file
  // again.
  if (s.cert != nullptr && s.path == path) return;
  s.path = path;
  s.cert = std::make_unique<TZeX509>();
  if (!s.cert->read(path.c_str())) {
    // An unreadable certificate is logged but does not end the run: the look-up then has the
    // built-in table alone.
    s.cert.reset();
    QV_HLogFmtText(ZEX_E_READ, "Ошибка чтения сертификата для проверки обновлений из файла '%s'!", path.c_str());
  }
}

// ---- files

// The part after the last '/' (else after the last '\', else the whole text).
TCString lastNameOf(const TCString& address) {
  // The backslash is tried only when there is no slash at all: "a\b.xml" gives "b.xml", while
  // "a/b\c.xml" gives "b\c.xml", which isPlainFileName then refuses.
  int at = address.lastCharPos('/');
  if (at < 0) at = address.lastCharPos('\\');
  return at >= 0 ? address.subString(at + 1) : address;
}

// A file name of the registry must stay inside the folders it is joined with.
bool isPlainFileName(const TCString& name) {
  // Both separators are refused, as are "." and "..", so joining the name with a folder cannot
  // lead to a parent or to another folder.
  return !name.isEmpty() && !(name == ".") && !(name == "..") && name.charPos('/') < 0 && name.charPos('\\') < 0;
}

// write() may take fewer bytes than offered, so the loop advances by what was taken: of 65536
// bytes with 4096 taken, 61440 are offered next.
int writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without setting an error would loop forever, so it is reported as
    // EIO.
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// Copies an open file from its current offset into another, feeding the bytes to the hash
// when one is given. 0 or an errno.
int copyBytes(int from, int to, TCG3411Hash* hash) {
  // One buffer of 65536 bytes serves the whole file, which keeps memory use independent of the
  // file size.
  std::vector<char> buffer(64u << 10);
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // The hash is fed from the same buffer that is written next, so it describes exactly the bytes
    // that land in the copy.
    if (hash != nullptr && hash->update(buffer.data(), static_cast<size_t>(n)) != ZEX_OK) return EIO;
    const int err = writeAll(to, buffer.data(), static_cast<size_t>(n));
    if (err != 0) return err;
  }
}

// Opens a regular file for reading: the descriptor, or -1 with errno set (EFBIG above limit
// bytes, when a limit is given).
int openRegular(const char* path, uint64_t limit) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // Type and size are read from the open descriptor, not from the path, so they belong to the file
  // that will be read. Anything that is not a regular file gives EISDIR, whatever it is.
  int err = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EISDIR : 0;
  if (err == 0 && limit != 0 && static_cast<uint64_t>(st.st_size) > limit) err = EFBIG;
  if (err == 0) return fd;
  close(fd);
  // close() may change errno, so the error found earlier is put back after it for the caller.
  errno = err;
  return -1;
}

// Copies a file into target through a new file beside it that then takes its place: a
// replaced file keeps its permissions, a new one gets the usual ones. Streamed, so a file of
// any size is never held in memory. 0 or an errno.
int copyFileTo(const char* source, const std::string& target) {
  const int from = openRegular(source, 0);
  if (from < 0) return errno;
  struct stat old {};
  // Looked up before the new file is made, because its permissions must be known before the rename
  // removes the old entry.
  const bool replaces = stat(target.c_str(), &old) == 0;
  std::string temp;
  int to = -1;
  for (int attempt = 0; to < 0 && attempt < 100; ++attempt) {
    // The new file lies beside the target because rename() works only within one file system.
    // O_EXCL makes a name that is already taken fail with EEXIST, and another random name is
    // tried, up to 100 times; a different error ends the attempts at once.
    temp = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(random());
    to = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (to < 0 && errno != EEXIST) break;
  }
  if (to < 0) {
    const int err = errno;
    close(from);
    return err;
  }
  // Permissions are set before any byte is written, so the contents of a restricted file are never
  // exposed under wider ones. For a new target the mode stays 0666 reduced by the umask.
  int err = replaces && fchmod(to, old.st_mode & 07777) != 0 ? errno : 0;
  if (err == 0) err = copyBytes(from, to, nullptr);
  close(from);
  // close() can report a write error that write() did not, so it must succeed before the rename
  // puts the file in place. An error found earlier is kept in preference to it.
  if (close(to) != 0 && err == 0) err = errno;
  // rename() swaps the directory entry in one step: a reader sees the old file or the complete new
  // one, and a process that has the old file open keeps it.
  if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) unlink(temp.c_str());
  return err;
}

// The target keeps the last name of the source. For a checked update this is the name from the
// registry, since the private copy is stored under that name. Failures are logged here, so callers
// need not report them again.
ZEXSTATUS copyInto(const TCString& source, const TCString& folder) {
  const TCString target = makePathName(folder.c_str(), extractFileName(source.c_str()).c_str());
  int err = checkDir(folder.c_str());
  if (err == 0) err = copyFileTo(source.c_str(), target.str());
  if (err == 0) return ZEX_OK;
  const ZEXSTATUS s = zOsStatus(err);
  QV_HLogFmtText(s, "Копирование файла '%s' в  '%s'. %s!", source.c_str(), folder.c_str(),
                 ZRTL_GetTextMessage(s).c_str());
  return s;
}

// Fetches an address into the folder: HTTP through the downloader, anything else as a local path.
// A reply above limit bytes (0: none) is refused.
ZEXSTATUS fetchFile(const TCString& address, const TCString& folder, const TCUpdationConfig& settings,
                    uint64_t limit) {
  // Exceptions of the downloader and of the path handling are turned into a status here, because
  // the passes work with status values only.
  try {
    if (address.startsWith("http")) {
      TCWinHTTP http;
      http.setReplyLimit(limit);
      return http.winHttpFetch(address.c_str(), folder.c_str(), &settings);
    }
    TCString local(address);
    // Local addresses may be written with backslashes; they are turned into slashes before the
    // path is used.
    local.replace("\\", "/");
    return copyInto(local, folder);
  } catch (...) {
    return QV_HLogFmtText(ZEX_E_OPERATION, "Получение файла по ссылке '%s'. Ошибка выполнения операции!",
                          shownAddress(address).c_str());
  }
}

// Adapter that lets calcHesh feed an XML tree into a TCG3411Hash; false reports a failed update
// back to it.
bool hashFeed(void* user, const void* data, int length) {
  return static_cast<TCG3411Hash*>(user)->update(data, static_cast<size_t>(length)) == ZEX_OK;
}

// Makes the private copy of a file of the update folder: the file is opened once and its bytes
// go under its name into the run's private folder, through the hash when one is given. 0 or an
// errno.
int makePrivateCopy(const TCString& path, const TCString& copy, TCG3411Hash* hash, uint64_t limit) {
  const int from = openRegular(path.c_str(), limit);
  if (from < 0) return errno;
  // A copy of the same name may remain from an earlier check in this run, for instance when a file
  // was checked, found stale and fetched again. It must go first, because O_EXCL refuses an
  // existing name.
  unlink(copy.c_str());
  const int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int err = to < 0 ? errno : copyBytes(from, to, hash);
  close(from);
  if (to >= 0 && close(to) != 0 && err == 0) err = errno;
  // A partial copy is removed. When the open itself failed, nothing was created by this call and
  // nothing is unlinked.
  if (err != 0 && to >= 0) unlink(copy.c_str());
  return err;
}

// Checks a file of the update folder on a private copy, which is then what the run copies or
// starts (f.checkedCopy): whatever happens to the file in the update folder after its check
// never reaches the apply pass. 0 when the copy has the expected hash; quiet leaves a failure
// unlogged.
ZEXSTATUS checkFileHash(TCUPFileInfo& f, TCUpdateFilesList& list, bool quiet) {
  // Cleared first, so that on every failing path the field is empty and startFile cannot start a
  // copy from an earlier check.
  f.checkedCopy.clear();
  const TCString path = makePathName(list.updateFolder().c_str(), f.c_str());
  const TCString& privateFolder = list.privateFolder();
  const TCString copy = makePathName(privateFolder.c_str(), f.c_str());
  TCG3411Hash hash;
  if (hash.begin() != ZEX_OK) return ZEX_E_OPERATION;
  const bool xml = f.type == 1;
  // An XML module is copied without hashing, since its hash is taken over the parsed tree below,
  // and with the size limit, since it is read into memory. Other files are hashed while being
  // copied and have no limit. A private folder that could not be made shows up as EACCES.
  const int err = privateFolder.isEmpty() ? EACCES : makePrivateCopy(path, copy, xml ? nullptr : &hash, xml ? maxXmlSize() : 0);
  if (err != 0) {
    const ZEXSTATUS s = zOsStatus(err);
    if (quiet) return s;
    return QV_HLogFmtText(s, "Вычисление хеш-функции файла '%s'.%s!", path.c_str(), ZRTL_GetTextMessage(s).c_str());
  }
  if (xml) {
    TCXMLNodeParser parser(true);
    parser.setMacroMode(0);
    TCXMLNode* root = nullptr;
    // The tree is loaded from the private copy, not from the update folder, so the hash concerns
    // the very file that will be applied.
    if (parser.load(copy.c_str()) != ZEX_OK || (root = parser.nodes()) == nullptr || !root->calcHesh(&hashFeed, &hash)) {
      unlink(copy.c_str());
      if (quiet) return ZEX_E_OPERATION;
      return QV_HLogFmtText(ZEX_E_OPERATION, "Ошибка вычисления хеш-функции xml-модуля '%s'!", path.c_str());
    }
  }
  uint8_t digest[ZEX_MAX_DIGEST] = {};
  size_t length = sizeof(digest);
  // ZEX_E_INTEGRITY stands here for "digest computed, not yet matched": it is what remains if the
  // comparison below fails, while a failed computation gives ZEX_E_OPERATION.
  ZEXSTATUS s = hash.end() == ZEX_OK && hash.getHash(digest, &length) == ZEX_OK ? ZEX_E_INTEGRITY : ZEX_E_OPERATION;
  // The length is compared before the bytes, so a digest of another size never counts as a match
  // on its first bytes.
  if (s == ZEX_E_INTEGRITY && length == sizeof(f.hash) && CRYPTO_memcmp(digest, f.hash, sizeof(f.hash)) == 0) {
    // The only place where the field gets a path: a non-empty checkedCopy means that the hash of
    // that file matched.
    f.checkedCopy = copy;
    return ZEX_OK;
  }
  unlink(copy.c_str());
  if (quiet || s != ZEX_E_INTEGRITY) return s;
  return QV_HLogFmtText(ZEX_E_INTEGRITY, "Контроль хеш-функции модуля '%s'.%s!", f.c_str(),
                        ZRTL_GetTextMessage(ZEX_E_INTEGRITY).c_str());
}

// Starts the program detached from this process, with no arguments. 0 or the error number of
// making the process or of loading the program.
int spawnDetached(const char* path) {
  int pipeFds[2];
  // The pipe carries the error number of a failed start. Both ends close on exec, so a successful
  // execv closes the last write end and the parent reads end of file; a failure sends errno
  // instead.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child < 0) {
    const int err = errno;
    close(pipeFds[0]);
    close(pipeFds[1]);
    return err;
  }
  if (child == 0) {
    // A second fork leaves the program to init, so this process never keeps a zombie of it.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        const int err = errno;
        (void)!write(pipeFds[1], &err, sizeof(err));
      }
      // _exit rather than exit: the child shares copies of the parent's stdio buffers and exit
      // handlers, which must not be flushed or run twice.
      _exit(0);
    }
    char* argv[] = {const_cast<char*>(path), nullptr};
    execv(path, argv);
    const int err = errno;
    (void)!write(pipeFds[1], &err, sizeof(err));
    _exit(127);
  }
  // The parent must close its own write end before reading, or the read would never see end of
  // file after a successful start.
  close(pipeFds[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(pipeFds[0], &err, sizeof(err));
  } while (n < 0 && errno == EINTR);
  close(pipeFds[0]);
  // Reaps the intermediate child, which exits right after the second fork, so the wait is short
  // and does not depend on how long the started program runs.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // A whole int means a failed fork or exec; zero bytes mean the program was loaded. It says
  // nothing about how the program fares afterwards.
  return n == static_cast<ssize_t>(sizeof(err)) ? err : 0;
}

// Starts the private copy the hash was checked on.
ZEXSTATUS startFile(const TCUPFileInfo& f, TCUpdateFilesList& list, TCUpdationCtx* ctx) {
  // Only checkFileHash sets this path, so an unchecked file arrives here empty and ends as ENOENT
  // without anything being started.
  const TCString& path = f.checkedCopy;
  // Fetched files carry no execute permission; the run mode of a verified registry asks for it.
  int err = path.isEmpty() ? ENOENT : chmod(path.c_str(), 0700) == 0 ? 0 : errno;
  // Reached only after the mode change worked; otherwise execv would fail for lack of execute
  // permission.
  if (err == 0) err = spawnDetached(path.c_str());
  if (err == 0) {
    // The started program may still read its file (a script is read by its interpreter).
    list.keepPrivateFolder();
    QV_HLogFmtText(0, "Запущено обновление '%s'.", f.describe().c_str());
    return ZEX_OK;
  }
  const TCString text = TCString::format(zmrTranslateString("Запуск обновления '%s'. %s!"), path.c_str(),
                                         ZRTL_GetTextMessage(zOsStatus(err)).c_str());
  QV_HLogFmtText(ZEX_E_OPERATION, "%s", text.c_str());
  // The dialog is optional: without a context or an ask callback the failure is reported in the
  // log and by the returned status alone.
  if (ctx != nullptr && ctx->ask != nullptr) ctx->ask(ctx, text.c_str(), UPD_MB_OK | UPD_MB_ICONERROR);
  return ZEX_E_OPERATION;
}

TCString versionText(uint32_t v) {
  return TCString::format("%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

}  // namespace

// ---- public helpers

TCString updateSettingsFile() {
  return makePathName(makePathName(getCFGMacroValue("ALLUSERS").c_str(), "zelmar").c_str(), kSettingsName);
}

TCString updateRevisionsFile(const char* appl) {
  // Depends on APPLDATA, so registerUpdateMacros must have run; local configuration moves this
  // file along with the other application data.
  return makePathName(getCFGMacroValue("APPLDATA").c_str(), TCString::format("%s_vers.ini", appl).c_str());
}

TCString shippedServiceFilesFolder() {
  const TCString program = getMainPathName();
  // One of the two subfolders is enough for a folder to count as holding the shipped files.
  const auto holdsFiles = [](const TCString& folder) {
    return dirExists(makePathName(folder.c_str(), "xcfg").c_str()) ||
           dirExists(makePathName(folder.c_str(), "nctx").c_str());
  };
  if (holdsFiles(program)) return program;
  registerUpdateMacros(nullptr);
  // For an installed program the files are sought beside its folder: with the program in /usr/bin
  // this gives /usr/share/zex509/ followed by the APPL name. An empty result means that neither
  // place has them.
  const std::filesystem::path prefix = std::filesystem::path(program.c_str()).parent_path();
  const TCString installed((prefix / "share" / "zex509" / getCFGMacroValue("APPL").c_str()).string().c_str());
  return holdsFiles(installed) ? installed : TCString();
}

// Fills the user's folders with shipped files and returns how many were copied. Files already
// present are left as they are, so it can run at each start without undoing an update; a missing
// source folder or a failed copy is passed over.
int provideShippedServiceFiles(const char* shipped) {
  registerUpdateMacros(nullptr);
  const TCString from = shipped != nullptr && *shipped != '\0' ? TCString(shipped) : shippedServiceFilesFolder();
  if (from.isEmpty()) return 0;
  int copied = 0;
  for (const auto& [sub, macro] : {std::pair{"xcfg", "XCFG"}, std::pair{"nctx", "PFT"}}) {
    const TCString target = getCFGMacroValue(macro);
    const std::filesystem::path source(makePathName(from.c_str(), sub).c_str());
    // The error_code overloads report failures without throwing, so an unreadable folder leads to
    // fewer copies rather than to an exception.
    std::error_code ec;
    if (target.isEmpty() || !std::filesystem::is_directory(source, ec)) continue;
    // A folder another user can change is not filled from here: what it holds may be that
    // user's, and a copy beside it would pass for the user's own set.
    if (checkPrivateDir(target.c_str()) != 0) continue;
    for (const auto& entry : std::filesystem::directory_iterator(source, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      const TCString to = makePathName(target.c_str(), entry.path().filename().string().c_str());
      if (fileExists(to.c_str())) continue;
      // Never over a file put there meanwhile (an update run): copyFile keeps what it finds.
      if (copyFile(entry.path().string().c_str(), to.c_str(), true) == 0) ++copied;
    }
  }
  return copied;
}

// Takes effect at the next read of the settings; ones already loaded keep their mode.
void disableStartupUpdate() { gStartupDisabled = true; }

// Must be called before the macros are first registered, since registerUpdateMacros does not
// rebuild the folders while the application name stays the same.
void setUpdateLocalConfig(bool on) { gLocalConfig = on; }

// ---- settings

TCUpdationConfig::TCUpdationConfig() : lastCheck(static_cast<uint32_t>(u_time())) {}

// The password is overwritten before its memory is released; OPENSSL_cleanse is used because a
// plain memset before a release may be optimised away.
TCUpdationConfig::~TCUpdationConfig() {
  if (!proxyPassword.isEmpty()) OPENSSL_cleanse(proxyPassword.data(), proxyPassword.size());
}

// Settings come whole from one source: the application's section in the shared settings file if it
// has at least one key, otherwise the part outside sections of the revisions file. Keys are not
// mixed between the two.
void TCUpdationConfig::read(const char* appl) {
  const TCString settingsFile = updateSettingsFile();
  TCIniData settingsIni;
  TCStringList keys;
  if (fileExists(settingsFile.c_str()) && settingsIni.load(settingsFile.c_str()) == 0) settingsIni.keyNames(appl, keys);
  TCIniData revisionsIni;
  const bool own = keys.count() > 0;
  fileName = own ? settingsFile : updateRevisionsFile(appl);
  if (!own) revisionsIni.load(fileName.c_str());
  const TCIniData& ini = own ? settingsIni : revisionsIni;
  const char* sec = own ? appl : "";
  TCString v;
  uint32_t number = 0;
  // The mode is kept in hexadecimal, as save() writes it. If it is absent or unreadable, "enabled"
  // stands in, a non-zero value switching on both modes; with neither key the mode keeps its
  // previous value.
  if (ini.get(sec, "updationMode", v) && v.trim().asUInt(number, 0, 16)) {
    mode = number;
  } else if (ini.get(sec, "enabled", v)) {
    mode = v.trim().toInt(0) != 0 ? (UPD_MODE_AT_START | UPD_MODE_ON_COMMAND) : 0;
  }
  checkPeriod = ini.get(sec, "checkPeriod", v) && v.trim().asUInt(number) ? number : 0;
  // Without a stored time the result is 0, not the current time set by the constructor, so for
  // ordinary periods the check is due at once.
  lastCheck = ini.get(sec, "lastCheck", v) && v.trim().asUInt(number) ? number : 0;
  href.clear();
  if (ini.get(sec, "href", v)) href = v.trim();
  extCert.clear();
  if (ini.get(sec, "extCert", v)) extCert = v.trim();
  proxy.clear();
  proxyUser.clear();
  // The object may be read into more than once, so an earlier password is wiped before it is
  // replaced.
  if (!proxyPassword.isEmpty()) OPENSSL_cleanse(proxyPassword.data(), proxyPassword.size());
  proxyPassword.clear();
  if (ini.get(sec, "proxy", v)) proxy = v.trim();
  // The order matters: the proxy address is needed to decode the user name, and the decoded user
  // name to decode the password. A missing or unreadable earlier value leaves the later ones
  // empty.
  if (!proxy.isEmpty() && ini.get(sec, "proxy_id", v)) proxyUser = enlp(proxy, v.trim(), false);
  if (!proxyUser.isEmpty() && ini.get(sec, "proxy_bp", v)) proxyPassword = enlp(proxyUser, v.trim(), false);
  // Done last, after either key may have set the bit.
  if (gStartupDisabled) mode &= ~UPD_MODE_AT_START;
}

bool TCUpdationConfig::save(const char* appl) const {
  const TCString file = updateSettingsFile();
  // Credentials are stored only together with a proxy address, because the address takes part in
  // encoding the user name, and the user name in encoding the password.
  const bool credentials = !proxy.isEmpty() && !proxyUser.isEmpty();
  TCString storedUser, storedPassword;
  // Everything that can refuse the credentials happens before the first key is written, so a
  // refusal leaves the stored settings as they were.
  if (credentials) {
    // A credential the stored form cannot hold would be written empty: refused instead.
    if (!proxyCredentialFits(proxyUser) || !proxyCredentialFits(proxyPassword)) return false;
    storedUser = enlp(proxy, proxyUser, true);
    storedPassword = enlp(proxyUser, proxyPassword, true);
    if (storedUser.isEmpty() || storedPassword.isEmpty()) return false;
  }
  checkDir(extractFilePath(file.c_str()).c_str(), 0700);
  // The folder is shared by all users: the file gets the credentials only once no one else
  // can read it (a replaced file keeps its permissions).
  if (credentials && !ownerOnlyFile(file.c_str())) return false;
  // Each write depends on the success of the one before, so the first failure ends the saving. The
  // file may then hold some new and some old values; the caller learns of it by false.
  bool ok = WritePrivateProfileString(appl, "updationMode", TCString::format("%X", mode).c_str(), file.c_str());
  ok = ok && WritePrivateProfileString(appl, "checkPeriod", TCString::format("%u", checkPeriod).c_str(), file.c_str());
  ok = ok && WritePrivateProfileString(appl, "lastCheck", TCString::format("%u", lastCheck).c_str(), file.c_str());
  ok = ok && WritePrivateProfileString(appl, "href", href.c_str(), file.c_str());
  if (ok && !extCert.isEmpty()) ok = WritePrivateProfileString(appl, "extCert", extCert.c_str(), file.c_str());
  // Keys not written now go: an old proxy or old credentials would otherwise stay in force
  // after the operator cleared them.
  if (ok) {
    ok = WritePrivateProfileString(appl, "proxy", proxy.isEmpty() ? nullptr : proxy.c_str(), file.c_str());
  }
  if (ok && !proxy.isEmpty() && !proxyUser.isEmpty()) {
    ok = WritePrivateProfileString(appl, "proxy_id", storedUser.c_str(), file.c_str()) &&
         WritePrivateProfileString(appl, "proxy_bp", storedPassword.c_str(), file.c_str());
  } else if (ok) {
    // A null value stands for removing the key. This branch also covers a proxy without a user
    // name, so credentials of a former user do not outlive it.
    ok = WritePrivateProfileString(appl, "proxy_id", nullptr, file.c_str()) &&
         WritePrivateProfileString(appl, "proxy_bp", nullptr, file.c_str());
  }
  return ok;
}

// Writes this one key, so a run does not write back the rest of its settings, among them an
// address that prepare() took from the caller instead of from the file.
bool TCUpdationConfig::saveLastCheck(const char* appl) const {
  const TCString file = updateSettingsFile();
  checkDir(extractFilePath(file.c_str()).c_str(), 0700);
  return WritePrivateProfileString(appl, "lastCheck", TCString::format("%u", lastCheck).c_str(), file.c_str());
}

// Gives the effective mode, with the start-up bit already removed if start-up updates were
// disabled. 0 stands for no application name as well as for updates switched off.
uint32_t getUpdationMode() {
  registerUpdateMacros(nullptr);
  const TCString appl = getCFGMacroValue("APPL");
  if (appl.isEmpty()) return 0;
  TCUpdationConfig settings;
  settings.read(appl.c_str());
  return settings.mode;
}

// ---- one file

TCString TCUPFileInfo::describe() const {
  TCString text = description.isEmpty() ? TCString(c_str()) : description;
  // The same 32-bit number is read in two ways: with kind 1 as four version bytes, otherwise as a
  // time in seconds.
  if (revisionKind == 1) {
    text.cat_printf(zmrTranslateString(" версии %s"), versionText(revision).c_str());
  } else {
    TCString when;
    when.assignDateTime(static_cast<time_t>(revision));
    text.cat_printf(zmrTranslateString(" редакции от %s"), when.c_str());
  }
  return text;
}

// ---- signer look-up

int updateSignerLookupIn(TZeX509* out, const TZeX509* extra, const char* const* table, int count,
                         const TCASN1OctetString& keyId) {
  // The extra certificate is tried before the table, so it wins when both hold the same key
  // identifier.
  if (extra != nullptr) {
    TZeX509 copy;
    copy = *extra;
    if (copy.getKeyID().compare(keyId) == 0) {
      *out = copy;
      return 0;
    }
  }
  // The status when nothing matches is that of the last entry looked at: ZEX_E_PARSE if that entry
  // was unreadable, ZEX_E_CERT_NOT_FOUND if it held another key or the table is empty. An
  // unreadable entry does not stop the search.
  ZEXSTATUS last = ZEX_E_CERT_NOT_FOUND;
  for (int i = 0; i < count; ++i) {
    TCString der;
    const char* text = table[i] != nullptr ? table[i] : "";
    TZeX509 cert;
    if (!der.fromBase64(text) || der.isEmpty() || der.size() > kMaxSignerDer ||
        cert.d2i(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size())) == nullptr) {
      last = ZEX_E_PARSE;
      continue;
    }
    if (cert.getKeyID().compare(keyId) != 0) {
      last = ZEX_E_CERT_NOT_FOUND;
      continue;
    }
    *out = cert;
    return 0;
  }
  return static_cast<int>(last);
}

// Callback for the signature check in loadUpdateRegistry. It sees the extra certificate that
// prepare() loaded, so prepare() must come before the registry is verified. The 3 must match the
// size of kUpdateSigners.
int updateSignerLookup(TZeX509* out, void*, const TCASN1OctetString& keyId) {
  return updateSignerLookupIn(out, extraSigner().cert.get(), kUpdateSigners, 3, keyId);
}

// ---- the run's list

TCUpdateFilesList::TCUpdateFilesList(const char* appl) : appl_(appl) {
  // The path is fixed here, so the macros must be registered before the list is built and later
  // changes to them do not affect it.
  revisionsFile_ = updateRevisionsFile(appl);
}

TCUpdateFilesList::~TCUpdateFilesList() {
  shutDown();
  // The checked copies live as long as the list. They stay behind only after startFile has asked
  // for it; clearUpdateCache removes such folders later.
  if (!privateFolder_.isEmpty() && !keepPrivate_) {
    std::error_code ec;
    std::filesystem::remove_all(privateFolder_.c_str(), ec);
  }
}

const TCString& TCUpdateFilesList::privateFolder() {
  // Made on first need, so a run without outdated files creates none. After a failure the name
  // stays empty, which checkFileHash reports as EACCES, and the next call tries again.
  if (privateFolder_.isEmpty() && !updateFolder_.isEmpty()) {
    // A fresh name, made with no rights for anyone else.
    std::string name = makePathName(updateFolder_.c_str(), TCString::format("%sXXXXXX", kPrivatePrefix).c_str()).str();
    // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, which
    // is why it is given a writable string.
    if (mkdtemp(name.data()) != nullptr) privateFolder_ = name;
  }
  return privateFolder_;
}

// Must succeed before anything is fetched: it sets the update folder, the settings and the extra
// signer. UPD_I_NO_CHECK_DUE is an answer, not a failure, and updateApplication decides what to do
// with it.
ZEXSTATUS TCUpdateFilesList::prepare(int operation, const char* registryAddress) {
  updateFolder_ = getCFGMacroValue("UPDATES");
  const int folderError = trustedUpdateFolder(updateFolder_);
  if (folderError == EPERM)
    return QV_HLogFmtText(ZEX_E_MISSING_PARAM,
                          "Папка обновлений '%s' принадлежит другому пользователю или доступна для записи другим."
                          "Обновление программы производится не будет",
                          updateFolder_.c_str());
  if (folderError != 0)
    return QV_HLogFmtText(ZEX_E_MISSING_PARAM,
                          "Ошибка создания папки обновлений '%s'.Обновление программы производится не будет",
                          updateFolder_.c_str());
  settings_.read(appl_.c_str());
  loadExtraSigner(settings_, revisionsFile_);
  // The caller's address replaces the configured one for this run, and so has to be set after the
  // settings are read.
  if (registryAddress != nullptr && *registryAddress != '\0') settings_.href = registryAddress;
  if (operation == UPD_OP_COMMAND) return (settings_.mode & UPD_MODE_ON_COMMAND) != 0 ? ZEX_OK : UPD_I_NO_CHECK_DUE;
  if (operation == UPD_OP_SERVICE) return ZEX_OK;
  // Signed 64-bit arithmetic allows a last check that lies in the future: the difference is then
  // negative and no check is due.
  const int64_t since = static_cast<int64_t>(u_time()) - settings_.lastCheck;
  // The period is in days: 7 means 604800 seconds, and 0 makes a check due at each start. The
  // product is computed in 64 bits because in 32 it would wrap from 49711 days on.
  if ((settings_.mode & UPD_MODE_AT_START) == 0 || since < static_cast<int64_t>(settings_.checkPeriod) * 86400)
    return UPD_I_NO_CHECK_DUE;
  QV_HLogFmtText(0, "Проверка наличия обновлений программы...");
  return ZEX_OK;
}

ZEXSTATUS TCUpdateFilesList::loadUpdateRegistry(const char* path) {
  TZeXMLSigner signer(&updateSignerLookup, nullptr);
  // Nothing of the registry is used before its signature has been verified, as the file hashes and
  // run modes in it decide what is copied and started.
  const ZEXSTATUS s = signer.verifyXMLFile(path);
  if (s != ZEX_OK) return QV_HLogLibFmtText(s, "Загрузка и проверка реестра обновлений \"%s\"", path);
  // The content is taken from the signer that verified it and not from a second reading of the
  // file.
  TCXMLNode* object = signer.getObject(false);
  TCXMLNode* autoupdate = object != nullptr ? object->findNode("autoupdate") : nullptr;
  if (autoupdate == nullptr)
    return QV_HLogFmtText(ZEX_E_MISSING_PARAM, "В реестре обновлений \"%s\" отсутствует требуемый объект 'autoupdate'!",
                          path);
  registryPath_ = path;
  return readRegistry(*autoupdate);
}

ZEXSTATUS TCUpdateFilesList::readRegistry(const TCXMLNode& node) {
  // The signer that owns the verified tree is local to loadUpdateRegistry, so the list keeps its
  // own duplicate.
  autoupdate_.reset(node.duplicate());
  TCXMLNode& au = *autoupdate_;
  // Entries of a previously read registry are dropped, so a second load does not add to the first.
  freeAll();
  const TCString hrefText = au.getStringAttr("href", "");
  baseAddress_ = hrefText;
  if (!substCFGMacroValues(baseAddress_, true))
    return QV_HLogFmtText(ZEX_E_PARSE, "Ошибка замены макроподстановок в строке  '%s'!", shownAddress(hrefText).c_str());
  TCXMLNode* files = au.findNode("files");
  // The comparison with the node itself guards against a search that returns its starting point;
  // the same test is made for the two sections below.
  if (files == nullptr || files == &au)
    return QV_HLogFmtText(ZEX_E_PARSE, "Отсутствует секция '%s' в файле '%s'!", "files", registryPath_.c_str());

  // Names the registry assigns to this application. If its section or its list is missing, that is
  // logged but is no error: the list stays empty, no file is taken, and the run ends with no
  // updates.
  TCStringList wanted;
  TCXMLNode* apps = au.findNode("applications");
  TCXMLNode* app = apps != nullptr && apps != &au ? apps->findNode(appl_.c_str()) : nullptr;
  if (app == nullptr || app == apps) {
    QV_HLogFmtText(ZEX_E_PARSE, "Отсутствует секция '%s' в файле '%s'!",
                   apps == nullptr ? "applications" : appl_.c_str(), registryPath_.c_str());
  } else {
    const TCString list = app->getStringAttr("files", "");
    if (list.isEmpty())
      QV_HLogFmtText(ZEX_E_PARSE, "Отсутствует атрибут '%s' в секции '%s' файла '%s'!", "files", appl_.c_str(),
                     registryPath_.c_str());
    TCStringList names;
    // Blanks around the commas are allowed and empty parts are dropped: "a.dll, ,b.xml" gives the
    // two names "a.dll" and "b.xml".
    names.assignText(list.c_str(), ",");
    for (int i = 0; i < names.count(); ++i) {
      TCString name(*names.at(i));
      if (!name.trim().isEmpty()) wanted.add(name);
    }
  }

  for (int g = 0; g < files->nodesCount(); ++g) {
    TCXMLNode* group = files->at(g);
    TCString dest = group->getStringAttr("dest", "");
    substCFGMacroValues(dest, true);
    TCString source = group->getStringAttr("href", "");
    // A group without its own address uses the registry's base address; if that is empty too,
    // fetchUpdates falls back to the folder the registry came from.
    if (source.isEmpty()) source = baseAddress_;
    const uint32_t type = group->getStringAttr("type", "").equalsIC("xml") ? 1 : 0;
    // An unknown or missing mode becomes kNone, for which runUpdates logs that no action is set
    // and leaves the file alone.
    const TCString modeText = group->getStringAttr("mode", "");
    const uint32_t mode = modeText.equalsIC("copy")     ? TCUPFileInfo::kCopy
                          : modeText.equalsIC("run")    ? TCUPFileInfo::kRun
                          : modeText.equalsIC("notify") ? TCUPFileInfo::kNotify
                                                        : TCUPFileInfo::kNone;
    const uint32_t revisionKind = group->getStringAttr("revision", "").equalsIC("version") ? 1 : 0;
    const uint32_t flags = (group->getBoolAttr("exit", false) ? TCUPFileInfo::kExit : 0) |
                           (group->getBoolAttr("exclusive", false) ? TCUPFileInfo::kExclusive : 0);
    const TCString groupDescription = group->getStringAttr("description", "");
    for (int n = 0; n < group->nodesCount(); ++n) {
      TCXMLNode* node = group->at(n);
      if (wanted.find(node->c_str(), true) < 0) continue;
      // The name is joined with the update folder, the private folder and the destination. Since
      // the test follows the selection, only names this application asked for are reported.
      if (!isPlainFileName(*node)) {
        QV_HLogFmtText(ZEX_E_PARSE, "Недопустимое имя файла '%s' в реестре обновлений '%s'!", node->c_str(),
                       registryPath_.c_str());
        continue;
      }
      auto* f = new TCUPFileInfo(node->c_str());
      f->dest = dest;
      f->href = source;
      f->type = type;
      f->mode = mode;
      f->revisionKind = revisionKind;
      f->flags = flags;
      f->description = node->getStringAttr("description", "");
      if (f->description.isEmpty()) f->description = groupDescription + " " + node->c_str();
      f->version = node->getStringAttr("version", "");
      const TCString hesh = node->getStringAttr("hesh", "");
      // If the text is not valid hexadecimal, the field is cleared so that no partly converted
      // bytes remain in it.
      if (hex2bin(hesh.c_str(), f->hash, sizeof(f->hash)) < 0) std::memset(f->hash, 0, sizeof(f->hash));
      // Hexadecimal. A missing revision gives 0, which is never above the installed one, so
      // fetchUpdates passes over such a file.
      f->revision = static_cast<uint32_t>(node->get_int64Attr("revision", 16, 0));
      // Exclusive files go to the front, because fetchUpdates stops after the first outdated one:
      // it is handled alone and the others wait for a later run. Of several exclusive files the
      // last one listed comes first.
      if ((flags & TCUPFileInfo::kExclusive) != 0)
        atInsert(0, f);
      else
        TCStringList::insert(f);
    }
  }
  return ZEX_OK;
}

void TCUpdateFilesList::readInstalled() {
  TCIniData ini;
  ini.load(revisionsFile_.c_str());
  for (int i = 0; i < count(); ++i) {
    TCUPFileInfo* f = file(i);
    TCString v;
    uint32_t revision = 0;
    // An unknown or unreadable revision counts as 0, so a file with any revision above 0 is taken
    // as outdated.
    f->installed = ini.get(kModules, f->c_str(), v) && v.trim().asUInt(revision, 0, 16) ? revision : 0;
  }
}

bool TCUpdateFilesList::writeRevisions() const {
  checkDir(extractFilePath(revisionsFile_.c_str()).c_str(), 0700);
  TCIniData ini;
  // Loaded first so that the other contents of the file, such as settings kept outside sections,
  // survive the saving.
  ini.load(revisionsFile_.c_str());
  ini.removeSection(kModules);
  for (int i = 0; i < count(); ++i)
    ini.set(kModules, file(i)->c_str(), TCString::format("%X", file(i)->revision).c_str());
  return ini.save(revisionsFile_.c_str()) == 0;
}

// ---- the passes

int fetchUpdates(TCUpdateFilesList& list, TCUpdationCtx*) {
  // Returns the number of files ready to apply, or a failure status that is negative as an int.
  // One failing file ends the pass, and runUpdates then applies none of those already fetched.
  TCUpdationConfig& settings = list.settings();
  ZEXSTATUS s = fetchFile(settings.href, list.updateFolder(), settings, maxXmlSize());
  if (s != ZEX_OK) return static_cast<int>(s);
  const TCString registryName = lastNameOf(settings.href);
  // The registry was stored under the last part of its address, so an address ending in a slash
  // gives no usable name.
  if (!isPlainFileName(registryName))
    return static_cast<int>(QV_HLogFmtText(ZEX_E_MISSING_PARAM, "Ошибка определения имени файла из URL '%s'!",
                                           shownAddress(settings.href).c_str()));
  const TCString registry = makePathName(list.updateFolder().c_str(), registryName.c_str());
  s = list.loadUpdateRegistry(registry.c_str());
  if (s != ZEX_OK) return static_cast<int>(s);
  list.readInstalled();
  const int slash = settings.href.lastCharPos('/');
  // Cut before the last slash: "upd/reg.xml" gives "upd", to which the slash and the file name are
  // added below.
  const TCString registryFolder = slash >= 0 ? settings.href.subString(0, slash) : TCString();
  int fetched = 0;
  for (int i = 0; i < list.count(); ++i) {
    TCUPFileInfo* f = list.file(i);
    // Equal or newer installed revisions are passed over, so a registry with lower revisions does
    // not bring older files back.
    if (f->installed >= f->revision) continue;
    const TCString folder = f->href.isEmpty() ? registryFolder : f->href;
    const TCString source = TCString::format("%s/%s", folder.c_str(), f->c_str());
    // A good file may already lie in the update folder from an earlier run, so it is checked first
    // and quietly; a miss is normal here and leads to a download. The second check does log,
    // because a fresh file with a wrong hash is a real failure.
    if (checkFileHash(*f, list, true) != ZEX_OK) {
      s = fetchFile(source, list.updateFolder(), settings, f->type == 1 ? maxXmlSize() : 0);
      if (s == ZEX_OK) s = checkFileHash(*f, list, false);
      if (s != ZEX_OK) return static_cast<int>(s);
    }
    QV_HLogFmtText(UPD_I_FILE_FETCHED, "Обновленный файл '%s' успешно загружен из '%s'.", f->describe().c_str(),
                   shownAddress(source).c_str());
    // Marks the file for runUpdates; at this point checkedCopy holds its verified copy.
    f->fetched = true;
    ++fetched;
    // Only an exclusive file that was outdated gets this far; one already installed was passed
    // over above and does not hold back the rest.
    if ((f->flags & TCUPFileInfo::kExclusive) != 0) break;
  }
  return fetched;
}

ZEXSTATUS runUpdates(TCUpdateFilesList& list, int operation, TCUpdationCtx* ctx) {
  const int fetched = fetchUpdates(list, ctx);
  // Returning here leaves the time of the last check unchanged, so a start-up check that failed is
  // still due at the next start.
  if (fetched < 0) return static_cast<ZEXSTATUS>(fetched);
  if (operation != UPD_OP_SERVICE) {
    // Recorded before anything is applied: a cancelled or failed installation still counts as a
    // check. Service runs leave the schedule alone.
    list.settings().lastCheck = static_cast<uint32_t>(u_time());
    list.settings().saveLastCheck(list.appl().c_str());
  }
  if (fetched == 0) {
    QV_HLogFmtText(0, "Обновления отсутствуют.");
    return ZEX_OK;
  }
  for (int i = 0; i < list.count(); ++i) {
    TCUPFileInfo* f = list.file(i);
    if (!f->fetched) continue;
    const bool exits = (f->flags & TCUPFileInfo::kExit) != 0;
    switch (f->mode) {
      case TCUPFileInfo::kCopy: {
        // A missing destination or a failed copy affects this file only; the loop goes on with the
        // next one.
        if (f->dest.isEmpty()) {
          QV_HLogFmtText(ZEX_E_MISSING_PARAM, "Не задана папка для записи обновленного файла '%s'!",
                         f->describe().c_str());
          break;
        }
        // The source is the checked private copy, not the file in the update folder.
        if (copyInto(f->checkedCopy, f->dest) != ZEX_OK) break;
        QV_HLogFmtText(UPD_I_FILE_SAVED, "Обновленный файл '%s' успешно сохранен в папку '%s'.",
                       f->describe().c_str(), f->dest.c_str());
        // Reached only after the copy has succeeded, so a failed copy leaves the installed
        // revision as it was.
        f->installed = f->revision;
        list.writeRevisions();
        if (exits && operation == UPD_OP_COMMAND && ctx != nullptr)
          ctx->resultFlags |= UPD_RESULT_EXIT | UPD_RESULT_RESTART;
        break;
      }
      case TCUPFileInfo::kRun:
        if (exits) {
          // Set before the question so that the caller is told to close even when there is no ask
          // callback.
          if (ctx != nullptr) ctx->resultFlags |= UPD_RESULT_EXIT;
          if (ctx != nullptr && ctx->ask != nullptr) {
            const TCString question = TCString::format(
                zmrTranslateString("Для запуска обновления '%s' необходимо закрыть текущую программу.\nСделать это сейчас?"),
                f->describe().c_str());
            if (ctx->ask(ctx, question.c_str(), UPD_MB_YESNO | UPD_MB_ICONQUESTION) != UPD_IDYES) {
              QV_HLogFmtText(ZEX_E_CANCELLED, "Запуск обновления '%s' был отменен.", f->describe().c_str());
              // Refusing clears all result flags, including those set by files copied earlier in
              // this loop, and ends the pass.
              ctx->resultFlags = 0;
              return ZEX_E_CANCELLED;
            }
            ctx->resultFlags &= ~UPD_RESULT_RESTART;
          }
          const ZEXSTATUS s = startFile(*f, list, ctx);
          if (s != ZEX_OK) return s;
          // Called once the program has been started, and only for files that require this program
          // to close.
          if (ctx != nullptr && ctx->afterRun != nullptr) ctx->afterRun(ctx);
          if ((f->flags & TCUPFileInfo::kExclusive) != 0) return ZEX_OK;
        } else {
          // Without the exit flag nothing is asked and the loop goes on after the start; a failed
          // start still ends the pass, as in the branch above.
          const ZEXSTATUS s = startFile(*f, list, ctx);
          if (s != ZEX_OK) return s;
        }
        break;
      case TCUPFileInfo::kNotify:
        QV_HLogFmtText(UPD_I_UPDATE_AVAILABLE, "Доступно обновление  '%s' %s.", f->describe().c_str(), f->c_str());
        break;
      default:
        QV_HLogFmtText(ZEX_E_MISSING_PARAM, "Не задано действие для обновляемого файла '%s'!", f->describe().c_str());
        break;
    }
  }
  return ZEX_OK;
}

// The order is fixed: the macros give the log its folder, and the log is declared before the list
// so that it is still open while the list is destroyed. An empty or null name means the running
// program.
ZEXSTATUS updateApplication(int operation, TCUpdationCtx* ctx, const char* appName, const char* registryAddress) {
  registerUpdateMacros(appName);
  // The platform check of older systems has no counterpart here: every system takes updates.
  UpdateLogScope log;
  const TCString appl = getCFGMacroValue("APPL");
  if (appl.isEmpty()) return QV_HLogFmtText(ZEX_E_MISSING_PARAM, "Не задано имя обновления  текущего приложения!");
  TCUpdateFilesList list(appl.c_str());
  const ZEXSTATUS s = list.prepare(operation, registryAddress);
  if (s != ZEX_OK && s != UPD_I_NO_CHECK_DUE) return s;
  // A command run goes on although no check is due; start-up and service runs stop here. The
  // result flags are reset only after this point, so an early return leaves the caller's value as
  // it was.
  if (s == UPD_I_NO_CHECK_DUE && operation != UPD_OP_COMMAND) return s;
  if (ctx != nullptr) ctx->resultFlags = 0;
  return runUpdates(list, operation, ctx);
}

// ---- the cache and the page of revisions

int clearUpdateCache() {
  // Needs UPDATES to be registered already. Returns 0 when the folder is unknown or cannot be
  // listed, otherwise 1, even if some entry could not be deleted.
  const TCString folder = getCFGMacroValue("UPDATES");
  if (folder.isEmpty()) return 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.c_str(), ec);
  if (ec) return 0;
  for (const auto& entry : it) {
    std::error_code e2;
    // The private folders that runs which started a file left behind go too.
    if (entry.is_directory(e2) && entry.path().filename().string().rfind(kPrivatePrefix, 0) == 0) {
      std::filesystem::remove_all(entry.path(), e2);
      continue;
    }
    if (!entry.is_regular_file(e2)) continue;
    const TCString name(entry.path().filename().string());
    // A search within the name, ignoring case, so a file whose name merely contains the log's name
    // is kept as well.
    if (name.posIC(kUpdateLog) >= 0) continue;
    deleteFile(entry.path().string().c_str());
  }
  QV_HLogFmtText(0, "Кешированные ранее файлы обновлений успешно удалены из локальной папки");
  return 1;
}

TCString& moduleVersionsPage(TCString& html) {
  html.clear();
  const TCString file = updateRevisionsFile(getCFGMacroValue("APPL").c_str());
  TCIniData ini;
  ini.load(file.c_str());
  TCString v;
  uint32_t lastUpdated = 0;
  // Without a usable update time the page consists of the notice alone; with a time but no modules
  // it is empty.
  if (!ini.get("", "lastUpdated", v) || !v.trim().asUInt(lastUpdated) || lastUpdated == 0) {
    html = zmrTranslateString(
        "<blockquote><font size=5 color=red><b>Информация о обновлениях отсутсвует!</b></font></blockquote>");
    return html;
  }
  TCStringList keys;
  ini.keyNames(kModules, keys);
  if (keys.count() == 0) return html;
  TCString when;
  when.assignDateTime(static_cast<time_t>(lastUpdated));
  // The text passes through printf, hence the doubled percent signs in the table widths.
  html.printf(zmrTranslateString(
                  "<blockquote><font size=5 color=navy><b>Информация о обновлениях программы</b></font></blockquote>"
                  "<br><b>Дата последнего обновления</b>:<font color=navy> %s</font><p><table width = 80%%><tr><td "
                  "width=60%% ><b>Имя файла</td><td width=40%%>    <b>Редакция</b></td></tr>"),
              when.c_str());
  for (int i = 0; i < keys.count(); ++i) {
    const char* name = keys.c_str(i);
    TCString value;
    ini.get(kModules, name, value);
    uint32_t revision = 0;
    // Entries whose value is not a hexadecimal number get no row.
    if (!TCString(value).trim().asUInt(revision, 0, 16)) continue;
    TCString shown;
    if ((revision >> 24) != 0) {
      const TCString n(name);
      if (n.lower().endsWith(".exe") || n.lower().endsWith(".dll"))
        shown = versionText(revision);
      else
        shown.assignDateTime(static_cast<time_t>(revision));
    } else {
      shown = value;
    }
    html.cat_printf("<tr><td>%s</td><td>%s</td></tr>", name, shown.c_str());
  }
  html += "</table></p>";
  return html;
}
