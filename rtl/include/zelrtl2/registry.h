#pragma once
// The per-user registry store: one typed store in a file (ZEX_REGISTRY_FILE, else
// $XDG_CONFIG_HOME/zelmar/registry, else ~/.config/zelmar/registry). Only the current user's
// root exists. Key paths keep their backslashes and match case-insensitively; the case first
// written is kept. Every call reads the file afresh, so other processes' writes are seen;
// writes take a file lock and replace the file atomically (mode 0600). A corrupt file is moved
// aside ("<file>.corrupt-<time>") and the store starts empty.
// Results are 0 or a Windows-style error number (below).
#include <cstddef>
#include <cstdint>

#include "zelrtl2/export.h"
#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"

using ZRegKey = uint32_t;
constexpr ZRegKey ZREG_HKEY_CURRENT_USER = 0x80000001u;

enum ZRegType : uint32_t {
  ZREG_NONE = 0,
  ZREG_SZ = 1,
  ZREG_BINARY = 3,
  ZREG_DWORD = 4,
  ZREG_QWORD = 11,
};

enum : uint32_t {
  ZREG_OK = 0,
  ZREG_E_NOT_FOUND = 2,         // key or value missing, or a root other than the current user's
  ZREG_E_ACCESS = 5,            // write through a read-only handle
  ZREG_E_HANDLE = 6,            // not a live handle
  ZREG_E_IO = 1016,             // the file cannot be read or written
  ZREG_E_INVALID_PARAM = 87,
  ZREG_E_MORE_DATA = 234,       // the buffer is too small; size gives what is needed
  ZREG_E_TYPE = 1629,           // the value is of another type
  ZREG_E_NO_MORE_ITEMS = 259,
};

enum : uint32_t {
  ZREG_READ = 1,     // open for reading only
  ZREG_WRITE = 2,    // open for reading and writing
};

// Opens an existing key (path relative to root; "" the root itself).
ZRTL_API uint32_t zRegOpenKey(ZRegKey root, const char* path, uint32_t access, ZRegKey* out);
// Opens the key, creating it and its parents when missing; created (when given) tells which.
ZRTL_API uint32_t zRegCreateKey(ZRegKey root, const char* path, uint32_t access, ZRegKey* out,
                                bool* created = nullptr);
ZRTL_API uint32_t zRegCloseKey(ZRegKey key);
// Deletes the key with its values and subkeys.
ZRTL_API uint32_t zRegDeleteKey(ZRegKey root, const char* path);
ZRTL_API bool zRegKeyExists(ZRegKey root, const char* path);

// Raw access. Query: type and data; with data null or *size too small, *size gets the size
// needed (ZREG_E_MORE_DATA when data was given).
ZRTL_API uint32_t zRegQueryValue(ZRegKey key, const char* name, uint32_t* type, void* data,
                                 uint32_t* size);
ZRTL_API uint32_t zRegSetValue(ZRegKey key, const char* name, uint32_t type, const void* data,
                               uint32_t size);
ZRTL_API uint32_t zRegDeleteValue(ZRegKey key, const char* name);
// Names of the key's values / subkeys, in the order stored.
ZRTL_API uint32_t zRegEnumValues(ZRegKey key, TCStringList& names);
ZRTL_API uint32_t zRegEnumKeys(ZRegKey key, TCStringList& names);

// Typed access: reading a value of another type gives ZREG_E_TYPE.
ZRTL_API uint32_t zRegGetString(ZRegKey key, const char* name, TCString& out);
ZRTL_API uint32_t zRegGetDWord(ZRegKey key, const char* name, uint32_t& out);
ZRTL_API uint32_t zRegGetQWord(ZRegKey key, const char* name, uint64_t& out);
ZRTL_API uint32_t zRegGetBinary(ZRegKey key, const char* name, TCString& out);
ZRTL_API uint32_t zRegSetString(ZRegKey key, const char* name, const char* text);
ZRTL_API uint32_t zRegSetDWord(ZRegKey key, const char* name, uint32_t value);
ZRTL_API uint32_t zRegSetQWord(ZRegKey key, const char* name, uint64_t value);
ZRTL_API uint32_t zRegSetBinary(ZRegKey key, const char* name, const void* data, size_t size);

// The store's file name (the environment is read on each call).
ZRTL_API TCString zRegStoreFileName();
// Checks a store image (the decoder the store runs on its file); used by the fuzz target.
// True when the bytes are a well-formed store.
ZRTL_API bool zRegCheckImage(const void* data, size_t size);
