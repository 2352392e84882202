/*
 * Stores named settings behind one interface, either in a section of an ini file or in a registry
 * key. The base class builds lists, signed numbers and sized texts from the virtual get and put
 * calls, so both stores share that code. The ini store passes its file and section with every call
 * and needs no opening, while the registry store works through a handle that must be open before
 * values can move. The free registry functions do the work for that store and also serve single
 * values addressed by a dotted path. Texts too long for a buffer are cut at a whole UTF-8
 * character.
 */
#include "stores/ConfigStores.h"

#include <cstring>
#include <vector>

#include "zelrtl2/ini.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"

namespace {

constexpr uint32_t kLineSize = 65536;  // one line of a numbered list (any path fits)
constexpr uint32_t kIntTextSize = 65; // an integer as text: at most 64 characters

// A null name becomes an empty one, and a long name is cut to leave one byte of CFG_NAME_SIZE for
// the terminator.
TCString cutName(const char* text) {
  const size_t len = text ? std::strlen(text) : 0;
  return TCString(text ? text : "", utf8CutLength(text, len, CFG_NAME_SIZE - 1));
}

// Copies text into buffer, cut at a whole character, terminated; nothing for size 0.
void copyCut(char* buffer, uint32_t size, const char* text, size_t length) {
  // With size 0 there is no room even for the terminator, and size - 1 below would wrap to a huge
  // limit.
  if (!buffer || size == 0) return;
  const size_t n = utf8CutLength(text, length, size - 1);
  if (n) std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// Length of text without an incomplete character at its end.
size_t completeUtf8Length(const char* text, size_t n) {
  // Walks back over continuation bytes, so that start - 1 becomes the index of the last byte that
  // begins a character.
  size_t start = n;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  // Without any lead byte there is no character to measure, so the length stays as it is.
  if (start == 0) return n;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // For the bytes 41 D0 the lead D0 needs 2 bytes but has 1, so the result is 1. For 41 D0 9F it
  // has both, and all 3 bytes stay.
  return n - (start - 1) < need ? start - 1 : n;
}

}  // namespace

// Returns at most maxBytes. When the text is too long, text[n] is the first byte to be dropped:
// for 41 D0 9F and a limit of 2 it is the continuation byte 9F, so n steps back to 1 and the
// two-byte character goes as a whole.
size_t utf8CutLength(const char* text, size_t length, size_t maxBytes) {
  if (length <= maxBytes) return length;
  size_t n = maxBytes;
  // Step back over continuation bytes to the start of the character that would be split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// ---- TCBaseCFGFile: the base answers "not supported" except for the shared list code ----

bool TCBaseCFGFile::putInt(const char*, uint32_t) { return false; }
bool TCBaseCFGFile::getInt(const char*, uint32_t&, uint32_t) { return false; }
bool TCBaseCFGFile::getStruct(const char*, void*, uint32_t) { return false; }
bool TCBaseCFGFile::putStruct(const char*, const void*, uint32_t) { return false; }
bool TCBaseCFGFile::getString(const char*, char*, uint32_t, const char*) { return false; }
bool TCBaseCFGFile::putString(const char*, const char*) { return false; }
bool TCBaseCFGFile::exists() { return false; }
bool TCBaseCFGFile::open() { return false; }
void TCBaseCFGFile::close() {}
// Accepts any name but keeps nothing, so getSection still answers with an empty text.
bool TCBaseCFGFile::setSection(const char*) { return true; }
TCString TCBaseCFGFile::getSection() const { return TCString(); }
void TCBaseCFGFile::eraseSection() {}

// A list is stored as name_count plus name_00, name_01 and so on. Lines are appended to what the
// caller's list already holds, and those read before a failure stay in it. A stored count of 0 is
// a success.
bool TCBaseCFGFile::getStrings(const char* name, TCStringList& list) {
  uint32_t count = 0;
  if (!getInt((TCString(name) + "_count").c_str(), count, 0)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // Room for any path, so that a line that names a file is never cut.
    TCString line;
    // The index has at least two digits: 7 gives _07 and 100 gives _100. Emptiness is tested
    // separately because the registry store reports success for a value that is present but empty.
    if (!getText(TCString::format("%s_%02u", name, i).c_str(), line, "", kLineSize) || line.isEmpty()) return false;
    list.add(line.c_str());
  }
  return true;
}

// The count goes first, so a failure on a later line leaves the new count in place. Lines of a
// longer earlier list are not erased, but getStrings stops at the count and does not read them.
bool TCBaseCFGFile::putStrings(const char* name, const TCStringList& list) {
  if (!putInt((TCString(name) + "_count").c_str(), static_cast<uint32_t>(list.count()))) return false;
  for (int i = 0; i < list.count(); ++i)
    if (!putString(TCString::format("%s_%02d", name, i).c_str(), list.c_str(i))) return false;
  return true;
}

// The size includes the terminator, so at most size - 1 bytes come back.
bool TCBaseCFGFile::getText(const char* name, TCString& out, const char* def, uint32_t size) {
  if (size == 0) return false;
  // The buffer starts with the caller's text, so a store that leaves it untouched leaves out as it was.
  std::vector<char> buf(size, '\0');
  copyCut(buf.data(), size, out.data(), out.size());
  const bool ok = getString(name, buf.data(), size, def);
  // Done on failure too, because the store may have put the default into the buffer.
  out = TCString(buf.data());
  return ok;
}

// The value passes through the unsigned call bit for bit: -1 travels as 0xFFFFFFFF and comes back
// as -1. Setting v first gives the caller def even when the store returns without writing
// anything.
bool TCBaseCFGFile::getSInt(const char* name, int32_t& out, int32_t def) {
  uint32_t v = static_cast<uint32_t>(def);
  const bool ok = getInt(name, v, static_cast<uint32_t>(def));
  out = static_cast<int32_t>(v);
  return ok;
}

// ---- TCIniFile ----

TCIniFile::TCIniFile(const char* fileName, const char* section)
    : fileName_(fileName != nullptr ? fileName : ""), section_(cutName(section)) {}

// The result tells whether the buffer holds any text, not whether the key exists: a missing key
// with a non-empty default gives true, and a key stored empty gives false. The registry store
// differs, returning false when it falls back to the default.
bool TCIniFile::getString(const char* name, char* buffer, uint32_t size, const char* def) {
  if (fileName_.isEmpty() || !buffer || size == 0) return false;
  const uint32_t n = GetPrivateProfileString(section_.c_str(), name, def ? def : "", buffer, size,
                                             fileName_.c_str());
  // A value cut to the buffer may end inside a character: drop the broken tail.
  if (n == size - 1) buffer[completeUtf8Length(buffer, n)] = '\0';
  return buffer[0] != '\0';
}

bool TCIniFile::putString(const char* name, const char* text) {
  if (fileName_.isEmpty()) return false;
  // Null is stored as an empty value, since a null text would ask the profile function to delete
  // the key.
  return WritePrivateProfileString(section_.c_str(), name, text ? text : "", fileName_.c_str());
}

// The null default makes a missing key read as empty, which leads to def and false. Text that is
// present is parsed as a decimal number, and the parser decides the result.
bool TCIniFile::getInt(const char* name, uint32_t& out, uint32_t def) {
  char text[kIntTextSize];
  if (getString(name, text, sizeof text, nullptr)) return TCString(text).asUInt(out, def, 10);
  out = def;
  return false;
}

bool TCIniFile::putInt(const char* name, uint32_t value) {
  return putString(name, TCString::format("%u", value).c_str());
}

bool TCIniFile::getStruct(const char* name, void* buffer, uint32_t size) {
  if (fileName_.isEmpty() || !buffer) return false;
  // Cleared first, so the caller's old bytes do not pass for data that was read.
  std::memset(buffer, 0, size);
  return GetPrivateProfileStruct(section_.c_str(), name, buffer, size, fileName_.c_str());
}

// Null data is accepted only together with size 0.
bool TCIniFile::putStruct(const char* name, const void* data, uint32_t size) {
  if (fileName_.isEmpty() || (!data && size)) return false;
  return WritePrivateProfileStruct(section_.c_str(), name, data, size, fileName_.c_str());
}

// A null key name asks for the names of the keys in the section, so a section without keys counts
// as absent. The names themselves are not used, and it does not matter if they are cut to the
// buffer.
bool TCIniFile::exists() {
  if (fileName_.isEmpty()) return false;
  char names[256];
  return GetPrivateProfileString(section_.c_str(), nullptr, nullptr, names, sizeof names,
                                 fileName_.c_str()) > 0;
}

bool TCIniFile::open() { return true; }
void TCIniFile::close() {}

bool TCIniFile::setSection(const char* section) {
  section_ = cutName(section);
  return true;
}

TCString TCIniFile::getSection() const { return section_; }

void TCIniFile::eraseSection() {
  // A null key name removes the section together with all its keys.
  if (!fileName_.isEmpty()) WritePrivateProfileString(section_.c_str(), nullptr, nullptr, fileName_.c_str());
}

// ---- TCRegKey ----

TCRegKey::~TCRegKey() { close(); }

// Root, path and flags are remembered even if opening fails, so that open can try again and
// setSection can move to another path under the same root.
bool TCRegKey::openKey(ZRegKey root, const char* path, uint32_t flags) {
  close();
  root_ = root;
  path_ = cutName(path);
  flags_ = flags;
  return open();
}

bool TCRegKey::open() {
  // openRegKey overwrites the handle with 0, so one still open has to be closed before that or it
  // would leak.
  close();
  return openRegKey(root_, path_.c_str(), key_, flags_);
}

void TCRegKey::close() {
  if (key_) zRegCloseKey(key_);
  // Zero marks the key as closed, which makes a second close, such as the one in the destructor,
  // do nothing.
  key_ = 0;
}

// Looks through a handle of its own, so key_ stays as it is, open or closed.
bool TCRegKey::exists() { return regKeyExists(root_, path_.c_str()); }

// The remembered flags apply again: with REGKEY_CREATE and without REGKEY_READ_ONLY, moving to a
// missing key creates it.
bool TCRegKey::setSection(const char* path) { return openKey(root_, path, flags_); }

TCString TCRegKey::getSection() const { return path_; }

bool TCRegKey::putInt(const char* name, uint32_t value) { return key_ && writeRegDWord(key_, name, value); }

bool TCRegKey::putString(const char* name, const char* text) { return key_ && writeRegString(key_, name, text); }

bool TCRegKey::putStruct(const char* name, const void* data, uint32_t size) {
  return key_ && writeRegBinary(key_, name, data, size);
}

// Without an open key this returns false before the read, so def is not applied and out keeps its
// value; getString below does the same with its buffer.
bool TCRegKey::getInt(const char* name, uint32_t& out, uint32_t def) {
  return key_ && readRegDWord(key_, name, out, def);
}

bool TCRegKey::getString(const char* name, char* buffer, uint32_t size, const char* def) {
  return key_ && readRegString(key_, name, buffer, size, def);
}

bool TCRegKey::getStruct(const char* name, void* buffer, uint32_t size) {
  return key_ && readRegBinary(key_, name, buffer, size);
}

// ---- free registry functions ----

TCString regErrorText(uint32_t error) {
  // The system's texts for these numbers, in the user's language.
  switch (error) {
    case ZREG_E_NOT_FOUND: return zmrTranslateString("Не удается найти указанный файл.");
    case ZREG_E_ACCESS: return zmrTranslateString("Отказано в доступе.");
    case ZREG_E_HANDLE: return zmrTranslateString("Неверный дескриптор.");
    case ZREG_E_INVALID_PARAM: return zmrTranslateString("Параметр задан неверно.");
    case ZREG_E_IO:
      return zmrTranslateString(
          "Операция ввода-вывода, инициированная системным реестром, завершилась неустранимым сбоем. "
          "Системный реестр не может прочитать, записать или сбросить на диск один из файлов, "
          "содержащих образ системного реестра.");
    default: return TCString::format(zmrTranslateString("Ошибка %u."), error);
  }
}

// Tries to open first and creates the key only when asked to. On failure out is 0, which callers
// can take as "no key".
bool openRegKey(ZRegKey root, const char* path, ZRegKey& out, uint32_t flags) {
  out = 0;
  uint32_t access = ZREG_WRITE;
  if (flags & REGKEY_READ_ONLY) {
    access = ZREG_READ;
    // Reading wins over creating, so a read-only call does not add a missing key.
    flags &= ~REGKEY_CREATE;
  }
  const char* p = path ? path : "";
  if (zRegOpenKey(root, p, access, &out) == ZREG_OK) return true;
  out = 0;
  if (!(flags & REGKEY_CREATE)) return false;
  const uint32_t r = zRegCreateKey(root, p, access, &out);
  if (r == ZREG_OK) return true;
  out = 0;
  // Only a failed creation shows a message; a failed open is silent, which keeps existence checks
  // quiet.
  zelShowMessage(regErrorText(r).c_str(), true);
  return false;
}

// Any failure to open for reading gives false, including a refusal of access.
bool regKeyExists(ZRegKey root, const char* path) {
  ZRegKey k = 0;
  if (!openRegKey(root, path, k, REGKEY_READ_ONLY)) return false;
  zRegCloseKey(k);
  return true;
}

// A value that had to be cut still counts as read. With a null def a missing value leaves the
// buffer untouched, and getText relies on that to keep the caller's text.
bool readRegString(ZRegKey key, const char* name, char* buffer, uint32_t size, const char* def) {
  TCString v;
  if (zRegGetString(key, name, v) == ZREG_OK) {
    copyCut(buffer, size, v.data(), v.size());
    return true;
  }
  if (def) copyCut(buffer, size, def, std::strlen(def));
  return false;
}

bool readRegDWord(ZRegKey key, const char* name, uint32_t& out, uint32_t def) {
  uint32_t v = 0;
  if (zRegGetDWord(key, name, v) == ZREG_OK) {
    out = v;
    return true;
  }
  out = def;
  return false;
}

// A value larger than the buffer is refused, not cut. A shorter one fills only its own bytes and
// its size is not reported, so the caller should preset the rest of the buffer.
bool readRegBinary(ZRegKey key, const char* name, void* buffer, uint32_t size) {
  TCString v;
  if (zRegGetBinary(key, name, v) != ZREG_OK || v.size() > size || (!buffer && v.size())) return false;
  if (v.size()) std::memcpy(buffer, v.data(), v.size());
  return true;
}

bool writeRegString(ZRegKey key, const char* name, const char* text) {
  return zRegSetString(key, name, text ? text : "") == ZREG_OK;
}

bool writeRegDWord(ZRegKey key, const char* name, uint32_t value) {
  return zRegSetDWord(key, name, value) == ZREG_OK;
}

bool writeRegBinary(ZRegKey key, const char* name, const void* data, uint32_t size) {
  return zRegSetBinary(key, name, data, size) == ZREG_OK;
}

// The last dot separates the value name from the key path: "A.B.C" gives the key "A.B" and the
// value "C". A path with no dot, with nothing before its last dot or with nothing after it is
// refused. On success the caller owns the handle and must close it.
bool openRegPath(ZRegKey root, const char* dottedPath, TCString& valueName, ZRegKey& out, uint32_t flags) {
  out = 0;
  const TCString path(dottedPath);
  const int dot = path.lastCharPos('.');
  if (dot <= 0 || dot + 1 >= path.length()) return false;
  valueName = path.subString(dot + 1);
  // A root of 0 stands for the current user's branch.
  return openRegKey(root ? root : ZREG_HKEY_CURRENT_USER, path.subString(0, dot).c_str(), out, flags);
}

// Creates the key if it is missing, and closes it whether or not the write succeeds.
bool writeRegPathString(const char* dottedPath, const char* text, ZRegKey root) {
  TCString name;
  ZRegKey k = 0;
  if (!openRegPath(root, dottedPath, name, k, REGKEY_CREATE)) return false;
  const bool ok = writeRegString(k, name.c_str(), text);
  zRegCloseKey(k);
  return ok;
}

bool readRegPathString(const char* dottedPath, char* buffer, uint32_t size, const char* def, ZRegKey root) {
  TCString name;
  ZRegKey k = 0;
  // If the key cannot be opened the buffer is left alone; def is used only when the key opens but
  // the value cannot be read.
  if (!openRegPath(root, dottedPath, name, k, REGKEY_READ_ONLY)) return false;
  const bool ok = readRegString(k, name.c_str(), buffer, size, def);
  zRegCloseKey(k);
  return ok;
}
