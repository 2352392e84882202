/*
 * Keeps a tree of keys with typed values in one binary file, in the manner of the Windows
 * registry. An open key is a number that stands for a path and a write flag; no store data stays
 * in memory between calls. A value operation turns the handle into its path, takes the lock, loads
 * and checks the whole store, works on that copy and, if it changed something, writes the whole
 * store back. Handles come from zRegOpenKey or zRegCreateKey and stay in the table until
 * zRegCloseKey.
 */
#include "zelrtl2/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "zelrtl2/crc.h"
#include "zelrtl2/datetime.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"

// Store image: "ZXREGST1", u32 key count, then per key: u32 path length, path, u32 value
// count, and per value: u32 name length, name, u32 type, u32 data length, data; last a u32
// CRC-32C of everything before it. Numbers are little-endian.

namespace {

constexpr char kMagic[8] = {'Z', 'X', 'R', 'E', 'G', 'S', 'T', '1'};
constexpr size_t kMaxName = 16383;      // as long as a key or value name may be
// 16 MiB, or 16777216 bytes; the setters and decode apply the same limit, so a value that was
// accepted can be loaded again.
constexpr size_t kMaxData = 16u << 20;  // one value

struct Value {
  std::string name;
  uint32_t type = 0;
  std::string data;
};

// Keys form a flat list and the tree lies only in their paths: "A\B" is a child of "A" because of
// its prefix, with no link between the two records.
struct Key {
  std::string path;  // as first written, components joined by '\'
  std::vector<Value> values;
};

struct Store {
  std::vector<Key> keys;  // the root ("") is implicit and may also be present

  // The pointer goes into the vector, so adding or erasing keys makes it invalid.
  Key* find(const std::string& path) {
    for (auto& k : keys)
      if (TCString(k.path).compareIC(path.c_str()) == 0) return &k;
    return nullptr;
  }
};

bool sameIC(const std::string& a, const char* b) { return TCString(a).compareIC(b) == 0; }

// ---- image

void putU32(std::string& out, uint32_t v) {
  // Shifting byte by byte gives the same file on any host: 0x100 is written as 00 01 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string encode(const Store& s) {
  std::string out(kMagic, sizeof kMagic);
  putU32(out, static_cast<uint32_t>(s.keys.size()));
  for (const auto& k : s.keys) {
    putU32(out, static_cast<uint32_t>(k.path.size()));
    out += k.path;
    putU32(out, static_cast<uint32_t>(k.values.size()));
    for (const auto& v : k.values) {
      putU32(out, static_cast<uint32_t>(v.name.size()));
      out += v.name;
      putU32(out, v.type);
      putU32(out, static_cast<uint32_t>(v.data.size()));
      out += v.data;
    }
  }
  // The checksum is computed before putU32 appends to the string, so it covers everything but
  // itself.
  putU32(out, zCrc32c(out.data(), out.size()));
  return out;
}

// Reads forward through a buffer it does not own. Each read checks what is left first and, on
// failure, does not move, so a false length in the image can't lead past the end.
struct Reader {
  const uint8_t* p;
  size_t left;
  bool u32(uint32_t& v) {
    if (left < 4) return false;
    v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    p += 4, left -= 4;
    return true;
  }
  bool bytes(std::string& out, size_t n) {
    if (left < n) return false;
    out.assign(reinterpret_cast<const char*>(p), n);
    p += n, left -= n;
    return true;
  }
};

// Sizes are checked both when a value is set and when the store is loaded; getNumber relies on
// this and indexes the bytes without a check of its own.
bool validType(uint32_t type, size_t size) {
  switch (type) {
    case ZREG_SZ:
    case ZREG_BINARY:
      return true;
    case ZREG_DWORD:
      return size == 4;
    case ZREG_QWORD:
      return size == 8;
    default:
      return false;
  }
}

// Builds the result in a local store and hands it over only at the end, so the caller's store is
// unchanged when the image is refused.
bool decode(const void* data, size_t size, Store& out) {
  const auto* b = static_cast<const uint8_t*>(data);
  // The smallest image is 16 bytes: magic 8, key count 4 and checksum 4. This also keeps the
  // subtractions below from wrapping.
  if (size < sizeof kMagic + 8 || std::memcmp(b, kMagic, sizeof kMagic) != 0) return false;
  Reader crcReader{b + size - 4, 4};
  uint32_t crc;
  crcReader.u32(crc);
  // Checked before any count or length is used, so ordinary damage is found here; the checks below
  // hold for an image whose checksum fits but whose structure does not.
  if (zCrc32c(b, size - 4) != crc) return false;
  Reader r{b + sizeof kMagic, size - sizeof kMagic - 4};
  uint32_t keyCount;
  if (!r.u32(keyCount)) return false;
  Store s;
  for (uint32_t i = 0; i < keyCount; ++i) {
    Key k;
    uint32_t len, valueCount;
    if (!r.u32(len) || len > kMaxName * 8 || !r.bytes(k.path, len) || !zrtl::isValidUtf8(k.path)) return false;
    // The comparison ignores case, so "A" and "a" count as the same key; lookups could reach only
    // the first of them.
    if (s.find(k.path)) return false;  // one key twice
    if (!r.u32(valueCount)) return false;
    for (uint32_t j = 0; j < valueCount; ++j) {
      Value v;
      uint32_t dataLen;
      if (!r.u32(len) || len > kMaxName || !r.bytes(v.name, len) || !zrtl::isValidUtf8(v.name)) return false;
      if (!r.u32(v.type) || !r.u32(dataLen) || dataLen > kMaxData || !r.bytes(v.data, dataLen)) return false;
      if (!validType(v.type, v.data.size())) return false;
      for (const auto& other : k.values)
        if (sameIC(other.name, v.name.c_str())) return false;
      k.values.push_back(std::move(v));
    }
    s.keys.push_back(std::move(k));
  }
  // Bytes left over before the checksum mean that the counts don't describe the whole image.
  if (r.left != 0) return false;
  out = std::move(s);
  return true;
}

// ---- file access

std::string storeFile() {
  const char* env = getenv("ZEX_REGISTRY_FILE");
  if (env && *env) return env;
  // Without a home folder there is no store (never one in whatever the current folder is).
  const TCString folder = getUserConfigFolder();
  return folder.isEmpty() ? std::string() : makePathName(folder.c_str(), "registry").str();
}

// Holds the store's lock file; every operation reads (and maybe writes) under it.
class FileLock {
 public:
  // A reader of a store that does not exist yet needs no lock and creates nothing.
  FileLock(const std::string& file, bool forWrite) {
    // With no store file, fd_ stays -1 and ok() is false, so the callers report an I/O error.
    if (file.empty()) return;
    if (!forWrite && access(file.c_str(), F_OK) != 0 && errno == ENOENT) {
      absent_ = true;
      return;
    }
    const TCString folder = extractFilePath(file.c_str());
    if (!folder.isEmpty()) checkDir(folder.c_str(), 0700);
    // The lock is on a file of its own because loadStore may rename the store file, and a lock on
    // that would go with the old file instead of the name. Each FileLock opens its own descriptor,
    // so flock also keeps threads of one process apart.
    fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      // A signal can interrupt the wait, which is then taken up again.
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
  }
  bool ok() const { return absent_ || fd_ >= 0; }

 private:
  int fd_ = -1;
  bool absent_ = false;
};

// Reads the store; a corrupt file is moved aside and the store starts empty.
uint32_t loadStore(const std::string& file, Store& s) {
  std::string data;
  // The last argument caps the file at 256 MiB. The caller must hold the FileLock, as a corrupt
  // file is renamed here.
  const int r = zrtl::readWholeFile(file.c_str(), data, 256u << 20);
  if (r == -ENOENT) {
    s = Store{};
    return ZREG_OK;
  }
  // Other read errors must not pass for an empty store, or the next save would replace keys that
  // merely couldn't be read.
  if (r != 0) return ZREG_E_IO;
  // A file of zero length counts as a new store, not as a corrupt one.
  if (data.empty()) {
    s = Store{};
    return ZREG_OK;
  }
  if (decode(data.data(), data.size(), s)) return ZREG_OK;
  const std::string aside = file + ".corrupt-" + time_t2Str(0, TS_DATE | TS_TIME | TS_COMPACT).str();
  std::string target = aside;
  // rename() replaces an existing target, so a free name is looked for first: a second corrupt
  // file within the same time stamp gets "-1", then "-2".
  for (int n = 1; access(target.c_str(), F_OK) == 0; ++n) target = aside + "-" + std::to_string(n);
  // If the file can't be moved, the operation fails; going on with an empty store would let the
  // next save overwrite the only copy.
  if (rename(file.c_str(), target.c_str()) != 0) return ZREG_E_IO;
  QV_HLogFmtText(0x80400000u | ZREG_E_IO, "Файл реестра '%s' поврежден и сохранен как '%s'", file.c_str(),
                 target.c_str());
  s = Store{};
  return ZREG_OK;
}

uint32_t saveStore(const std::string& file, const Store& s) {
  const std::string image = encode(s);
  return zrtl::writeFileAtomic(file.c_str(), image.data(), image.size(), 0600) == 0 ? ZREG_OK : ZREG_E_IO;
}

// ---- handles

struct Handle {
  std::string path;
  bool write;
};

// The mutex guards only this table and is held briefly. It may be taken while the file lock is
// held, but the file lock is not waited for under it; keep that order to avoid a deadlock.
struct Handles {
  std::mutex m;
  std::map<ZRegKey, Handle> open;
  ZRegKey next = 0x100;
};

Handles& handles() {
  static auto* h = new Handles;
  return *h;
}

// The path of a key, split into components; false for an empty component ("a\\b").
bool splitPath(const char* path, std::vector<std::string>& parts) {
  // Leading and trailing backslashes are dropped first, so "\Software\Zelmar\" gives "Software"
  // and "Zelmar".
  parts.clear();
  std::string p = path ? path : "";
  while (!p.empty() && p.front() == '\\') p.erase(0, 1);
  while (!p.empty() && p.back() == '\\') p.pop_back();
  // No components is a valid result and means the base key itself; zRegDeleteKey refuses it
  // separately.
  if (p.empty()) return true;
  if (!zrtl::isValidUtf8(p)) return false;
  size_t start = 0;
  for (;;) {
    const size_t bs = p.find('\\', start);
    const std::string part = p.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
    // The limit is in bytes, so a component in Cyrillic may have about 127 letters.
    if (part.empty() || part.size() > 255) return false;
    parts.push_back(part);
    if (bs == std::string::npos) break;
    start = bs + 1;
  }
  return true;
}

std::string joinPath(const std::string& base, const std::string& sub) {
  if (base.empty()) return sub;
  if (sub.empty()) return base;
  return base + "\\" + sub;
}

// Base path of a handle (the root gives ""); false for a handle that is not live.
bool basePath(ZRegKey key, std::string& path, bool* write = nullptr) {
  // The user's root has no entry in the table, is writable and needs no closing.
  if (key == ZREG_HKEY_CURRENT_USER) {
    path.clear();
    if (write) *write = true;
    return true;
  }
  auto& h = handles();
  std::lock_guard<std::mutex> g(h.m);
  const auto it = h.open.find(key);
  if (it == h.open.end()) return false;
  // The path is copied out under the mutex, since another thread may close the handle right after.
  path = it->second.path;
  if (write) *write = it->second.write;
  return true;
}

ZRegKey newHandle(const std::string& path, bool write) {
  auto& h = handles();
  std::lock_guard<std::mutex> g(h.m);
  ZRegKey k;
  do {
    k = h.next++;
    // Numbers stay from 0x100 to 0x7FFFFFFF, so a handle can't be 0, which marks failure, nor fall
    // among the predefined roots from 0x80000000 up. After a wrap the loop passes over numbers
    // still in use.
    if (h.next == 0 || h.next >= 0x80000000u) h.next = 0x100;
  } while (h.open.count(k));
  h.open[k] = Handle{path, write};
  return k;
}

// Shared by open and create. Opening never changes the store's keys, even when write access is
// asked for: the right is only noted in the handle and checked later by withKey.
uint32_t openOrCreate(ZRegKey root, const char* path, uint32_t access, ZRegKey* out, bool create, bool* created) {
  if (!out) return ZREG_E_INVALID_PARAM;
  *out = 0;
  if (created) *created = false;
  std::string base;
  // A predefined root other than the user's is reported as not found, while any other unknown
  // number is a bad handle.
  if (!basePath(root, base)) return root >= 0x80000000u ? ZREG_E_NOT_FOUND : ZREG_E_HANDLE;
  std::vector<std::string> parts;
  if (!splitPath(path, parts)) return ZREG_E_INVALID_PARAM;
  const bool write = (access & ZREG_WRITE) != 0;
  const std::string file = storeFile();
  FileLock lock(file, create);
  if (!lock.ok()) return ZREG_E_IO;
  Store s;
  // The if with an initializer returns on any code but ZREG_OK, relying on that being zero.
  if (const uint32_t r = loadStore(file, s)) return r;
  // Walk down, adopting the case of components that exist already.
  std::string cur = base;
  bool changed = false;
  for (const auto& part : parts) {
    const std::string next = joinPath(cur, part);
    if (const Key* k = s.find(next)) {
      cur = k->path;
      continue;
    }
    if (!create) return ZREG_E_NOT_FOUND;
    // Each missing level gets a record of its own: creating "Software\Zelmar\X" in an empty store
    // adds three keys. zRegEnumKeys needs this, as it lists only records that exist.
    s.keys.push_back(Key{next, {}});
    cur = next;
    changed = true;
  }
  if (!cur.empty() && !s.find(cur)) return ZREG_E_NOT_FOUND;  // a handle to a key deleted since
  if (changed) {
    // Saved before the handle is made, so a failed write leaves the caller with 0 and no entry in
    // the table.
    if (const uint32_t r = saveStore(file, s)) return r;
    if (created) *created = true;
  }
  *out = newHandle(cur, write || create);
  if (create && !write) {
    // Created for reading only: the handle still only reads.
    auto& h = handles();
    std::lock_guard<std::mutex> g(h.m);
    h.open[*out].write = false;
  }
  return ZREG_OK;
}

// Runs fn on the key's record under the lock; saves when fn says it changed something.
template <class Fn>
uint32_t withKey(ZRegKey key, bool forWrite, Fn fn) {
  std::string path;
  bool write = false;
  // The handle and its rights are checked before any file is touched, so a write through a
  // read-only handle does not even create the lock file.
  if (!basePath(key, path, &write)) return ZREG_E_HANDLE;
  if (forWrite && !write) return ZREG_E_ACCESS;
  const std::string file = storeFile();
  FileLock lock(file, forWrite);
  if (!lock.ok()) return ZREG_E_IO;
  Store s;
  if (const uint32_t r = loadStore(file, s)) return r;
  Key* k = s.find(path);
  if (!k) {
    if (!path.empty()) return ZREG_E_NOT_FOUND;
    // The added record lives only in this copy, so reading the root of an empty store writes
    // nothing. The pointer is taken after the insertion.
    s.keys.push_back(Key{"", {}});  // the root exists always
    k = &s.keys.back();
  }
  bool changed = false;
  const uint32_t r = fn(*k, s, changed);
  // An error from fn discards the copy, and with it whatever fn had altered.
  if (r == ZREG_OK && changed) return saveStore(file, s);
  return r;
}

Value* findValue(Key& k, const char* name) {
  for (auto& v : k.values)
    if (sameIC(v.name, name ? name : "")) return &v;
  return nullptr;
}

}  // namespace

uint32_t zRegOpenKey(ZRegKey root, const char* path, uint32_t access, ZRegKey* out) {
  return openOrCreate(root, path, access, out, false, nullptr);
}

uint32_t zRegCreateKey(ZRegKey root, const char* path, uint32_t access, ZRegKey* out, bool* created) {
  return openOrCreate(root, path, access, out, true, created);
}

uint32_t zRegCloseKey(ZRegKey key) {
  // Closing the root succeeds and does nothing, so callers may close whatever key they were given.
  if (key == ZREG_HKEY_CURRENT_USER) return ZREG_OK;
  auto& h = handles();
  std::lock_guard<std::mutex> g(h.m);
  return h.open.erase(key) ? ZREG_OK : ZREG_E_HANDLE;
}

bool zRegKeyExists(ZRegKey root, const char* path) {
  ZRegKey k;
  // Any failure gives false, so an unreadable store looks the same as a missing key.
  if (zRegOpenKey(root, path, ZREG_READ, &k) != ZREG_OK) return false;
  zRegCloseKey(k);
  return true;
}

uint32_t zRegDeleteKey(ZRegKey root, const char* path) {
  std::string base;
  if (!basePath(root, base)) return ZREG_E_HANDLE;
  std::vector<std::string> parts;
  // An empty path is refused, so neither the root nor the base key itself can be deleted this way.
  if (!splitPath(path, parts) || parts.empty()) return ZREG_E_INVALID_PARAM;
  std::string target = base;
  for (const auto& p : parts) target = joinPath(target, p);
  const std::string file = storeFile();
  FileLock lock(file, true);
  if (!lock.ok()) return ZREG_E_IO;
  Store s;
  if (const uint32_t r = loadStore(file, s)) return r;
  const Key* k = s.find(target);
  if (!k) return ZREG_E_NOT_FOUND;
  // The backslash ends the prefix at a component: deleting "A" takes "A\Deep" but leaves "AB".
  // Both strings are built before the erase, because k points into the vector that erase_if
  // rearranges.
  const std::string prefix = TCString(k->path + "\\").lower().str();
  const std::string exact = TCString(k->path).lower().str();
  std::erase_if(s.keys, [&](const Key& key) {
    const std::string l = TCString(key.path).lower().str();
    return l == exact || l.starts_with(prefix);
  });
  return saveStore(file, s);
}

uint32_t zRegQueryValue(ZRegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  return withKey(key, false, [&](Key& k, Store&, bool&) -> uint32_t {
    const Value* v = findValue(k, name);
    if (!v) return ZREG_E_NOT_FOUND;
    if (type) *type = v->type;
    // Without a size the caller can ask only for the type or for whether the value exists.
    if (!size) return data ? ZREG_E_INVALID_PARAM : ZREG_OK;
    const auto need = static_cast<uint32_t>(v->data.size());
    // The size alone is asked for. The lock is dropped between calls, so the value may have grown
    // by the next one; callers must still expect ZREG_E_MORE_DATA.
    if (!data) {
      *size = need;
      return ZREG_OK;
    }
    if (*size < need) {
      *size = need;
      return ZREG_E_MORE_DATA;
    }
    std::memcpy(data, v->data.data(), need);
    *size = need;
    return ZREG_OK;
  });
}

uint32_t zRegSetValue(ZRegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
  // The type is checked against the size here, so a ZREG_DWORD of 3 bytes is refused before the
  // store is opened.
  if ((size > 0 && !data) || size > kMaxData || !validType(type, size)) return ZREG_E_INVALID_PARAM;
  const std::string n = name ? name : "";
  if (n.size() > kMaxName || !zrtl::isValidUtf8(n)) return ZREG_E_INVALID_PARAM;
  return withKey(key, true, [&](Key& k, Store&, bool& changed) -> uint32_t {
    Value* v = findValue(k, n.c_str());
    if (!v) {
      k.values.push_back(Value{n, 0, {}});
      v = &k.values.back();
    }
    // Only type and data are replaced, so an existing value keeps the spelling of its name:
    // setting "PORT" over "Port" leaves "Port".
    v->type = type;
    v->data.assign(static_cast<const char*>(data ? data : ""), size);
    changed = true;
    return ZREG_OK;
  });
}

uint32_t zRegDeleteValue(ZRegKey key, const char* name) {
  return withKey(key, true, [&](Key& k, Store&, bool& changed) -> uint32_t {
    for (size_t i = 0; i < k.values.size(); ++i)
      if (sameIC(k.values[i].name, name ? name : "")) {
        k.values.erase(k.values.begin() + static_cast<long>(i));
        changed = true;
        return ZREG_OK;
      }
    return ZREG_E_NOT_FOUND;
  });
}

uint32_t zRegEnumValues(ZRegKey key, TCStringList& names) {
  return withKey(key, false, [&](Key& k, Store&, bool&) -> uint32_t {
    // Names are added to what the list already holds, in the order in which the values were first
    // set.
    for (const auto& v : k.values) names.add(v.name.c_str());
    return ZREG_OK;
  });
}

uint32_t zRegEnumKeys(ZRegKey key, TCStringList& names) {
  return withKey(key, false, [&](Key& k, Store& s, bool&) -> uint32_t {
    // For the root the prefix is empty and each path matches; the test for a backslash below then
    // leaves the top level.
    const std::string prefix = k.path.empty() ? std::string() : TCString(k.path + "\\").lower().str();
    for (const auto& other : s.keys) {
      if (other.path.empty()) continue;
      const std::string l = TCString(other.path).lower().str();
      if (!l.starts_with(prefix) || l.size() == prefix.size()) continue;
      const std::string rest = other.path.substr(prefix.size());
      // Only direct children are listed: under "Software\Zelmar", the rest "A" is added and
      // "A\Deep" is not.
      if (rest.find('\\') == std::string::npos) names.add(rest.c_str());
    }
    return ZREG_OK;
  });
}

namespace {
uint32_t getTyped(ZRegKey key, const char* name, uint32_t wanted, std::string& out) {
  return withKey(key, false, [&](Key& k, Store&, bool&) -> uint32_t {
    const Value* v = findValue(k, name);
    if (!v) return ZREG_E_NOT_FOUND;
    if (v->type != wanted) return ZREG_E_TYPE;
    // Written only on success, so the typed getters leave the caller's variable alone on a missing
    // value or a wrong type.
    out = v->data;
    return ZREG_OK;
  });
}
}  // namespace

uint32_t zRegGetString(ZRegKey key, const char* name, TCString& out) {
  std::string d;
  const uint32_t r = getTyped(key, name, ZREG_SZ, d);
  if (r == ZREG_OK) out = TCString(d);
  return r;
}

namespace {
// A little-endian number value of the wanted type.
template <class T>
uint32_t getNumber(ZRegKey key, const char* name, uint32_t wanted, T& out) {
  std::string d;
  const uint32_t r = getTyped(key, name, wanted, d);
  if (r == ZREG_OK) {
    T v = 0;
    // Goes from the highest byte down: 8443 is stored as FB 20 00 00, and v passes through 0, 0
    // and 0x20 to 0x20FB. The string has exactly sizeof(T) bytes, as validType saw to it.
    for (size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | static_cast<uint8_t>(d[i]));
    out = v;
  }
  return r;
}

template <class T>
uint32_t setNumber(ZRegKey key, const char* name, uint32_t type, T value) {
  uint8_t b[sizeof(T)];
  // The lowest byte goes first, the order getNumber reads back.
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  return zRegSetValue(key, name, type, b, sizeof(T));
}
}  // namespace

uint32_t zRegGetDWord(ZRegKey key, const char* name, uint32_t& out) { return getNumber(key, name, ZREG_DWORD, out); }
uint32_t zRegGetQWord(ZRegKey key, const char* name, uint64_t& out) { return getNumber(key, name, ZREG_QWORD, out); }

uint32_t zRegGetBinary(ZRegKey key, const char* name, TCString& out) {
  std::string d;
  const uint32_t r = getTyped(key, name, ZREG_BINARY, d);
  if (r == ZREG_OK) out = TCString(d);
  return r;
}

uint32_t zRegSetString(ZRegKey key, const char* name, const char* text) {
  const std::string t = text ? text : "";
  // The closing NUL is not stored: "42" takes two bytes, and zRegQueryValue gives back just these.
  return zRegSetValue(key, name, ZREG_SZ, t.data(), static_cast<uint32_t>(t.size()));
}

uint32_t zRegSetDWord(ZRegKey key, const char* name, uint32_t value) { return setNumber(key, name, ZREG_DWORD, value); }
uint32_t zRegSetQWord(ZRegKey key, const char* name, uint64_t value) { return setNumber(key, name, ZREG_QWORD, value); }

uint32_t zRegSetBinary(ZRegKey key, const char* name, const void* data, size_t size) {
  // Must come before the cast to 32 bits, where a size of 4294967297 would turn into 1 and pass
  // the later check.
  if (size > kMaxData) return ZREG_E_INVALID_PARAM;
  return zRegSetValue(key, name, ZREG_BINARY, data, static_cast<uint32_t>(size));
}

TCString zRegStoreFileName() { return TCString(storeFile()); }

bool zRegCheckImage(const void* data, size_t size) {
  Store s;
  // Decodes into a scratch store, so nothing on disk is touched. A zero-length image fails here,
  // although loadStore takes an empty file for a new store.
  return data && decode(data, size, s);
}
