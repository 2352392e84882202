#pragma once
// The update of the program and its service files from an update server: a signed XML update
// registry lists groups of files; every file whose registry revision is newer than the
// installed one is fetched into the update folder, its GOST 34.311 hash checked, and then
// copied into its destination folder, started, or only announced. Every log line of a run
// also goes to the update log in the update folder.
#include <cstdint>
#include <memory>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/status.h"

class TCXMLNode;
class TZeX509;
class TCASN1OctetString;

// Statuses of the update run.
inline constexpr ZEXSTATUS UPD_I_FILE_SAVED = 0x40800016;
inline constexpr ZEXSTATUS UPD_I_FILE_FETCHED = 0x40800021;
inline constexpr ZEXSTATUS UPD_I_UPDATE_AVAILABLE = 0x40800022;
inline constexpr ZEXSTATUS UPD_I_NO_CHECK_DUE = 0x40800028;

// Operations of updateApplication.
enum : int {
  UPD_OP_COMMAND = 0,   // on the operator's command
  UPD_OP_STARTUP = 1,   // the check at start
  UPD_OP_SERVICE = 3,   // the service files, from a given registry address
};

// Result flags of a run.
inline constexpr uint32_t UPD_RESULT_EXIT = 1;     // the program must close now
inline constexpr uint32_t UPD_RESULT_RESTART = 4;  // the program should be restarted (ask first)

// Update mode bits of the settings.
inline constexpr uint32_t UPD_MODE_AT_START = 1;
inline constexpr uint32_t UPD_MODE_ON_COMMAND = 2;

// Message-box flags the ask callback receives (the values of the system's message box).
inline constexpr unsigned UPD_MB_OK = 0x0;
inline constexpr unsigned UPD_MB_YESNO = 0x4;
inline constexpr unsigned UPD_MB_ICONERROR = 0x10;
inline constexpr unsigned UPD_MB_ICONQUESTION = 0x20;
inline constexpr int UPD_IDYES = 6;

// The caller's context of a run.
struct TCUpdationCtx {
  // Called after a file was started in run mode with the exit flag.
  void (*afterRun)(TCUpdationCtx* ctx) = nullptr;
  // Asks the user (and shows errors); answers the button pressed.
  int (*ask)(TCUpdationCtx* ctx, const char* text, unsigned flags) = nullptr;
  uintptr_t user = 0;
  uint32_t resultFlags = 0;
};
inline bool updationNeedsExit(const TCUpdationCtx* ctx) {
  return ctx != nullptr && (ctx->resultFlags & UPD_RESULT_EXIT) != 0;
}

// The update settings.
struct TCUpdationConfig {
  TCUpdationConfig();
  ~TCUpdationConfig();
  TCUpdationConfig(const TCUpdationConfig&) = delete;
  TCUpdationConfig& operator=(const TCUpdationConfig&) = delete;

  // Reads the section of the application from the settings file, else the empty section of
  // the revisions file; missing keys keep their defaults. Always succeeds.
  void read(const char* appl);
  // Writes every field into the application's section of the settings file (the proxy
  // credentials encrypted, and only with a proxy address and a user name); the proxy keys it
  // does not write are removed. A file that takes credentials is made readable by its owner
  // only. False when the file cannot be written, and when a credential does not fit its
  // stored form (nothing is written then).
  bool save(const char* appl) const;
  // The most bytes (UTF-8) of a proxy user name or password the stored form holds.
  static constexpr size_t kProxyCredentialRoom = 32;
  // True when a proxy user name or password of this many bytes can be saved.
  static bool proxyCredentialFits(const TCString& text) { return text.size() <= kProxyCredentialRoom; }
  // "lastCheck" into the application's section of the settings file.
  bool saveLastCheck(const char* appl) const;

  TCString fileName;       // the file the settings were read from
  uint32_t checkPeriod = 1;  // days
  uint32_t lastCheck = 0;    // seconds since 1970
  TCString href;           // registry address
  TCString proxy;
  TCString proxyUser;
  TCString proxyPassword;  // wiped when the settings go
  uint32_t mode = UPD_MODE_ON_COMMAND;
  TCString extCert;        // extra signer certificate, a file under "$ALLUSERS$/zelmar/"
};

// One file of the registry; the string is its file name.
class TCUPFileInfo : public TCString {
 public:
  static constexpr uint32_t kNone = 0, kCopy = 1, kRun = 2, kNotify = 3;  // modes
  static constexpr uint32_t kExit = 1, kExclusive = 2;                      // flags

  explicit TCUPFileInfo(const char* name) : TCString(name) {}

  TCString dest;          // destination folder
  TCString href;          // source address; empty: the registry's folder
  TCString description;
  uint32_t type = 0;      // 1 an XML module, 0 a plain file
  uint32_t mode = kNone;
  uint32_t revisionKind = 0;  // 1 a version number, 0 a date
  uint32_t flags = 0;
  TCString version;
  uint32_t revision = 0;        // of the registry
  uint8_t hash[32] = {};        // expected GOST 34.311 hash
  uint32_t installed = 0;       // installed revision
  bool fetched = false;         // counted by the fetch pass of this run
  TCString checkedCopy;         // the private copy its hash was checked on: what is copied or started

  // "description versions x" / "description of date" for messages.
  TCString describe() const;
};

// One run: the files this application takes from the registry.
class TCUpdateFilesList : public TCStringList {
 public:
  explicit TCUpdateFilesList(const char* appl);
  ~TCUpdateFilesList() override;
  TCString* createString(const char* text) override { return new TCUPFileInfo(text); }
  TCUPFileInfo* file(int index) const { return static_cast<TCUPFileInfo*>(at(index)); }

  // Update folder, settings and the check due for the operation; 0, UPD_I_NO_CHECK_DUE or an
  // error.
  ZEXSTATUS prepare(int operation, const char* registryAddress);
  // Verifies the signed registry file and reads it.
  ZEXSTATUS loadUpdateRegistry(const char* path);
  // Reads the files of the application from a verified "autoupdate" node (kept as a copy).
  ZEXSTATUS readRegistry(const TCXMLNode& autoupdate);
  // The installed revisions from the revisions file.
  void readInstalled();
  // The "modules" section of the revisions file: the registry revision of every file.
  bool writeRevisions() const;

  const TCString& appl() const { return appl_; }
  const TCString& updateFolder() const { return updateFolder_; }
  const TCString& revisionsFile() const { return revisionsFile_; }
  const TCString& registryPath() const { return registryPath_; }
  const TCString& baseAddress() const { return baseAddress_; }
  TCUpdationConfig& settings() { return settings_; }
  // The run's folder that only this user can write, made on first use under a fresh name in
  // the update folder (empty when it cannot be made): each file is checked on a copy there, and
  // that copy is what the run copies or starts. It goes with the list, unless a file was
  // started from it.
  const TCString& privateFolder();
  void keepPrivateFolder() { keepPrivate_ = true; }

 private:
  TCString appl_;
  TCString registryPath_;
  TCString updateFolder_;
  TCString revisionsFile_;
  TCString baseAddress_;
  TCUpdationConfig settings_;
  std::unique_ptr<TCXMLNode> autoupdate_;
  TCString privateFolder_;
  bool keepPrivate_ = false;
};

// The whole run. A status; UPD_I_NO_CHECK_DUE when no check is due.
ZEXSTATUS updateApplication(int operation, TCUpdationCtx* ctx, const char* appName, const char* registryAddress);
// The update mode of the settings (0 when they cannot be read).
uint32_t getUpdationMode();
// The start switch that turns the check at start off for every later reading of the settings.
void disableStartupUpdate();
// The start switch that keeps the configuration in the program's folder: APPLDATA, XCFG and PFT
// are taken there (the update folder stays where it is).
void setUpdateLocalConfig(bool on);
// The copy of the service files installed with the program (folders "xcfg" and "nctx"): the
// program folder itself when it holds them (a build tree, or a program folder kept with
// -lxcfg), else "<prefix>/share/zex509/<APPL>" of an installation whose program is in
// "<prefix>/bin". Empty when there is none.
TCString shippedServiceFilesFolder();
// Sets up the XCFG and PFT folders from the shipped copy (shipped; none: the one above): each
// file of its "xcfg" and "nctx" folders that the folder does not hold yet is copied there, so a
// new user starts with the installed files and an update later replaces them. Registers the
// application's macros first. The number of files copied.
int provideShippedServiceFiles(const char* shipped = nullptr);
// The fetch pass: the number of files fetched (or found fetched), or an error status.
int fetchUpdates(TCUpdateFilesList& list, TCUpdationCtx* ctx);
// The fetch pass and the apply pass.
ZEXSTATUS runUpdates(TCUpdateFilesList& list, int operation, TCUpdationCtx* ctx);

// Deletes the cached update files (the update log stays); 1 when the folder was listed.
int clearUpdateCache();
// The HTML page of the installed revisions.
TCString& moduleVersionsPage(TCString& html);

// The settings file "$ALLUSERS$/zelmar/ZeX509Updates.ini" and the revisions file of an
// application "<APPLDATA>/<appl>_vers.ini".
TCString updateSettingsFile();
TCString updateRevisionsFile(const char* appl);

// The signer's certificate of the registry by key identifier: the extra signer certificate,
// else the first of the built-in ones with that identifier. 0 when out was filled.
int updateSignerLookup(TZeX509* out, void* user, const TCASN1OctetString& keyId);
// The same over a given table of Base64 DER certificates (the built-in table by default).
int updateSignerLookupIn(TZeX509* out, const TZeX509* extra, const char* const* table, int count,
                         const TCASN1OctetString& keyId);
