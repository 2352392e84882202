#pragma once
// Private-profile (ini) files with the semantics the settings code relies on: section and
// key names case-insensitive (Unicode), keys before any section belong to the section ""
// (the empty name), values trimmed and stripped of one pair of enclosing quotes, lines that
// are neither "[section]", "key=value" nor a comment (';' or '#') skipped on reading and
// kept as they are when the file is written back. Files are UTF-8; a file that is not valid
// UTF-8 is read as CP1251 (and written back as UTF-8). Writes replace the file atomically
// under a lock on its folder, so writers in several processes lose nothing.
#include <cstddef>
#include <cstdint>

#include "zelrtl2/export.h"
#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"

// Windows semantics: section null gives all section names, key null all key names of the
// section, each ended by '\0', the list ended by a second '\0'. Returns the characters placed
// (without the final '\0'); a cut value gives size-1 (size-2 for a list). A missing key gives
// the default (null: empty).
ZRTL_API uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                                          char* buffer, uint32_t size, const char* fileName);
// Leading decimal digits of the value (optional sign, or "0x" hexadecimal); def when missing.
ZRTL_API int GetPrivateProfileInt(const char* section, const char* key, int def, const char* fileName);
// Key null deletes the section; value null deletes the key. False when the file cannot be
// written (errno then tells why: EINVAL for a name the file cannot hold).
ZRTL_API bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                                        const char* fileName);
// Structs: upper-case hexadecimal of the bytes followed by a one-byte sum; reading fails when
// the stored size differs, the text is not hexadecimal or the sum is wrong.
ZRTL_API bool GetPrivateProfileStruct(const char* section, const char* key, void* data, uint32_t size,
                                      const char* fileName);
ZRTL_API bool WritePrivateProfileStruct(const char* section, const char* key, const void* data,
                                        uint32_t size, const char* fileName);
// "key=value\0...\0\0" of the section; same return rule as the lists above.
ZRTL_API uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size,
                                           const char* fileName);
ZRTL_API uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, const char* fileName);

// Numbered lists: "<name>_count" holds the number of lines, "<name>_00", "<name>_01", ... the
// lines. Reading appends to out and stops (false) at a missing or empty line, keeping the lines
// read so far; writing leaves lines beyond the new count in place.
ZRTL_API bool GetPrivateProfileStrings(const char* section, const char* name, TCStringList& out,
                                       const char* fileName);
ZRTL_API bool WritePrivateProfileStrings(const char* section, const char* name, const TCStringList& lines,
                                         const char* fileName);

// The parsed form of an ini text, for callers that read many values at once.
class ZRTL_API TCIniData {
 public:
  TCIniData();
  ~TCIniData();
  TCIniData(const TCIniData&) = delete;
  TCIniData& operator=(const TCIniData&) = delete;

  // Parses bytes (UTF-8, else CP1251); never fails, broken lines are kept aside.
  void parse(const char* data, size_t length);
  // 0 when read (a missing file reads as empty), else a negative system error.
  int load(const char* fileName);
  // Atomic write; 0 or a negative system error.
  int save(const char* fileName) const;
  TCString text() const;

  bool get(const char* section, const char* key, TCString& value) const;
  void set(const char* section, const char* key, const char* value);
  bool removeKey(const char* section, const char* key);
  bool removeSection(const char* section);
  bool hasSection(const char* section) const;
  void sectionNames(TCStringList& out) const;
  void keyNames(const char* section, TCStringList& out) const;

 private:
  struct Impl;
  Impl* d_;
};
