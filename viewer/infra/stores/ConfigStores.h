#pragma once
// Settings stores of the viewer: one abstract interface (TCBaseCFGFile) over an ini file
// section (TCIniFile) and a key of the per-user registry store (TCRegKey), and the free
// registry functions the GUI style store and the component storage use. Results are plain
// booleans; nothing is logged. Text is UTF-8, as the runtime library keeps it in both stores.
#include <cstdint>

#include "zelrtl2/lists.h"
#include "zelrtl2/registry.h"
#include "zelrtl2/tcstring.h"

// Room of a section or key name, the terminating zero included: longer names are cut to 259
// bytes. A file name is kept whole: cut, it would name another file.
constexpr int CFG_NAME_SIZE = 260;

class TCBaseCFGFile {
 public:
  TCBaseCFGFile() = default;
  TCBaseCFGFile(const TCBaseCFGFile&) = delete;
  TCBaseCFGFile& operator=(const TCBaseCFGFile&) = delete;
  virtual ~TCBaseCFGFile() = default;

  virtual bool putInt(const char* name, uint32_t value);
  // True when a stored value was converted.
  virtual bool getInt(const char* name, uint32_t& out, uint32_t def);
  virtual bool getStruct(const char* name, void* buffer, uint32_t size);
  virtual bool putStruct(const char* name, const void* data, uint32_t size);
  // buffer gets at most size-1 bytes and a terminating zero; def may be null.
  virtual bool getString(const char* name, char* buffer, uint32_t size, const char* def);
  virtual bool putString(const char* name, const char* text);
  // Numbered lists: "<name>_count" and "<name>_00", "<name>_01", ... Reading appends.
  virtual bool getStrings(const char* name, TCStringList& list);
  virtual bool putStrings(const char* name, const TCStringList& list);
  virtual bool exists();
  virtual bool open();
  virtual void close();
  virtual bool setSection(const char* section);
  virtual TCString getSection() const;
  virtual void eraseSection();

  // Convenience for callers that keep TCString: getString through a buffer of size bytes;
  // out is set only when the store put text into the buffer (as getString leaves it).
  bool getText(const char* name, TCString& out, const char* def = nullptr, uint32_t size = 4096);
  // The signed form of getInt.
  bool getSInt(const char* name, int32_t& out, int32_t def);
};

// One section of an ini file; a value object, no opening needed.
class TCIniFile : public TCBaseCFGFile {
 public:
  TCIniFile(const char* fileName, const char* section);

  bool putInt(const char* name, uint32_t value) override;
  bool getInt(const char* name, uint32_t& out, uint32_t def) override;
  bool getStruct(const char* name, void* buffer, uint32_t size) override;
  bool putStruct(const char* name, const void* data, uint32_t size) override;
  bool getString(const char* name, char* buffer, uint32_t size, const char* def) override;
  bool putString(const char* name, const char* text) override;
  bool exists() override;
  bool open() override;
  void close() override;
  bool setSection(const char* section) override;
  TCString getSection() const override;
  void eraseSection() override;

  const TCString& fileName() const { return fileName_; }

 private:
  TCString fileName_;
  TCString section_;
};

// One key of the registry store, held open between openKey/open and close.
class TCRegKey : public TCBaseCFGFile {
 public:
  TCRegKey() = default;
  ~TCRegKey() override;

  // Closes the key in hand, keeps the three and opens (flags: REGKEY_READ_ONLY, REGKEY_CREATE).
  bool openKey(ZRegKey root, const char* path, uint32_t flags);

  bool putInt(const char* name, uint32_t value) override;
  bool getInt(const char* name, uint32_t& out, uint32_t def) override;
  bool getStruct(const char* name, void* buffer, uint32_t size) override;
  bool putStruct(const char* name, const void* data, uint32_t size) override;
  bool getString(const char* name, char* buffer, uint32_t size, const char* def) override;
  bool putString(const char* name, const char* text) override;
  bool exists() override;
  bool open() override;
  void close() override;
  bool setSection(const char* path) override;
  TCString getSection() const override;

  ZRegKey rootKey() const { return root_; }
  ZRegKey handle() const { return key_; }
  uint32_t openFlags() const { return flags_; }

 private:
  ZRegKey root_ = 0;
  ZRegKey key_ = 0;
  uint32_t flags_ = 0;
  TCString path_;
};

// Flags of openRegKey.
enum : uint32_t {
  REGKEY_READ_ONLY = 1,  // open for reading; no creation
  REGKEY_CREATE = 2,     // create the key when it is missing
};

// Opens the key; a failed creation is also shown to the user. True when open.
bool openRegKey(ZRegKey root, const char* path, ZRegKey& out, uint32_t flags);
bool regKeyExists(ZRegKey root, const char* path);
// String value into buffer (cut at a whole character); when missing or of another type the
// default (when given) goes into the buffer and the result is false.
bool readRegString(ZRegKey key, const char* name, char* buffer, uint32_t size, const char* def);
bool readRegDWord(ZRegKey key, const char* name, uint32_t& out, uint32_t def);
// True when a binary value of at most size bytes was read.
bool readRegBinary(ZRegKey key, const char* name, void* buffer, uint32_t size);
bool writeRegString(ZRegKey key, const char* name, const char* text);
bool writeRegDWord(ZRegKey key, const char* name, uint32_t value);
bool writeRegBinary(ZRegKey key, const char* name, const void* data, uint32_t size);

// "<key path>.<value name>", split at the last point; root 0 is the current user's.
bool openRegPath(ZRegKey root, const char* dottedPath, TCString& valueName, ZRegKey& out, uint32_t flags);
bool writeRegPathString(const char* dottedPath, const char* text, ZRegKey root = 0);
bool readRegPathString(const char* dottedPath, char* buffer, uint32_t size, const char* def,
                       ZRegKey root = 0);

// The user-facing text of a registry store error number.
TCString regErrorText(uint32_t error);
// Byte length of text cut to at most maxBytes without splitting a UTF-8 character.
size_t utf8CutLength(const char* text, size_t length, size_t maxBytes);
