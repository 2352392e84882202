#pragma once
// Files, paths and modules. Paths use '/'; a Windows '\' in a name coming from a stored
// setting is turned into '/' by makePathName.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "zelrtl2/export.h"
#include "zelrtl2/tcstring.h"

// Joins folder and name with exactly one '/'; an empty part gives the other one.
ZRTL_API TCString makePathName(const char* folder, const char* name);
ZRTL_API bool fileExists(const char* fileName);  // a regular file
ZRTL_API bool dirExists(const char* folder);
// Creates the folder with its parents (missing ones with mode, less the umask); 0 when it
// exists afterwards, else a system error number.
ZRTL_API int checkDir(const char* folder, unsigned mode = 0755);
// A folder for this user's own settings and keys: made with its parents (0700) when missing,
// and taken only when no other user can change what it holds. 0, EPERM when the folder is not
// this user's or others may write into it, or when a folder above it is another user's or open
// to all without the sticky bit; else the error of making it.
ZRTL_API int checkPrivateDir(const char* folder);
// 0 or a system error number; failIfExists never replaces a target, not even one that appears
// while the copy is written (EEXIST, the file found there kept).
ZRTL_API int copyFile(const char* from, const char* to, bool failIfExists = false);
ZRTL_API int deleteFile(const char* fileName);

// Writes the whole buffer (temporary file, then rename): 0 or a negative system error.
// mode >= 0 gives the file those permissions from its creation on (0600 for secrets);
// mode < 0 keeps those of the file replaced (a new one: 0666 less the umask).
ZRTL_API int writeBuff(const char* fileName, const void* data, size_t length, int mode = -1);
// The text (without its terminating zero) as the whole file; as writeBuff.
ZRTL_API int saveStr(const char* fileName, const char* text);
// Removes every occurrence of c from the zero-terminated text in place; gives the text.
ZRTL_API char* removeChar(char* text, char c);
// Reads the whole file: 0 or a negative system error (-EFBIG above maxSize).
ZRTL_API int readFileBuff(const char* fileName, TCString& out, size_t maxSize = 256u << 20);
ZRTL_API int readFileBuff(const char* fileName, std::vector<uint8_t>& out, size_t maxSize = 256u << 20);

// One version of a file on disk. A write through writeBuff puts a new file in place, so a
// file written in any way since gives another stamp.
struct TFileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const TFileStamp&) const = default;
};
// The stamp of the file as it stands: 0 (a missing file: exists false) or a negative system error.
ZRTL_API int getFileStamp(const char* fileName, TFileStamp& stamp);
// Reads the whole file as readFileBuff and gives the stamp of the version read.
ZRTL_API int readFileBuff(const char* fileName, std::vector<uint8_t>& out, size_t maxSize, TFileStamp& stamp);
// Writes as writeBuff while holding the lock file ".<name>.lock" beside it, so such writes of one
// file follow one another. With expected, a file that stands there and is not that version is
// left as it is: -ESTALE. Temporary files of earlier writes of this file whose writer is gone
// are removed. written (when given) receives the stamp of the file written.
ZRTL_API int writeBuffIfUnchanged(const char* fileName, const void* data, size_t length, int mode,
                                  const TFileStamp* expected, TFileStamp* written);

ZRTL_API TCString extractFileName(const char* path);  // after the last '/'
ZRTL_API TCString extractFilePath(const char* path);  // before the last '/', without it
ZRTL_API TCString changeFileExt(const char* path, const char* ext);  // ext with its dot, or empty
ZRTL_API TCString extractFileExt(const char* path);  // with its dot, or empty

// Folder of the running program (/proc/self/exe) joined with name; no name gives the folder.
ZRTL_API TCString getMainPathName(const char* name = nullptr);
// The program's folder.
inline TCString getModulePath() { return getMainPathName(); }
// The program's file name without its folder.
ZRTL_API TCString getModuleFileName();
// Full file name of the shared object (or program) that holds the address.
ZRTL_API TCString getModuleFileNameOf(const void* address);
// Folder of the shared object holding the address, joined with name.
ZRTL_API TCString getModulePathName(const void* address, const char* name = nullptr);

// Loads name from the folder of module (a handle from dlopen / loadLibraryEx; null: the
// program's folder). Absolute paths only, never a search path. Null when it fails.
ZRTL_API void* loadLibraryEx(void* module, const char* name);
// Same, the folder being that of the shared object holding the address.
ZRTL_API void* loadLibraryBeside(const void* address, const char* name);
ZRTL_API void* getProcAddress(void* library, const char* symbol);
ZRTL_API void freeLibrary(void* library);
ZRTL_API TCString lastLibraryError();

// "<folder>/<prefix>YYYYMMDD_HHMMSS<ext>" in local time; when that file exists a counter
// "_N" is added before the extension so an earlier file is never replaced.
ZRTL_API TCString fileNameFromDate(const char* folder, const char* prefix, const char* ext = "",
                                   time_t t = 0);

// The user's home folder: HOME when it is an absolute path, else the home folder of the user's
// account entry; empty when neither gives one (no shared folder stands in for it).
ZRTL_API TCString getHomeFolder();
// The folders that stand in for %PUBLIC% and %ALLUSERSPROFILE%: the environment variable when
// set, else $XDG_DATA_HOME/zelmar (or ~/.local/share/zelmar), created 0700 on first use.
// Empty, like the two below, when there is no home folder to put them in.
ZRTL_API TCString getPublicFolder();
ZRTL_API TCString getAllUsersFolder();
ZRTL_API TCString getUserDataFolder();    // $XDG_DATA_HOME/zelmar
ZRTL_API TCString getUserConfigFolder();  // $XDG_CONFIG_HOME/zelmar

// Ukrainian and Russian letters in Latin (the national transliteration); others unchanged.
ZRTL_API TCString uaTranslit(const char* text);
// A file name made of a text in Latin letters (transliterated as above, characters unsafe in
// file names replaced by '_', no leading '.'), with ext appended.
ZRTL_API TCString uaTranslitFileName(const char* text, const char* ext = "");
