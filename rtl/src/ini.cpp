/*
 * Reads and edits INI text held as sections of lines, and builds the Windows-style profile calls
 * on top of it. parse keeps each line's raw form beside its decoded key and value, and text joins
 * the raw forms again, so an edit changes just its own line. The reading calls load the file
 * afresh into a local TCIniData and copy the answer out. The writing calls take the process mutex,
 * then the folder lock, and load, change and save while holding both. Lookups ignore case and take
 * the first match.
 */
#include "zelrtl2/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

namespace {

// The file is rebuilt from raw, while key and value serve the lookups. Code that changes value
// must rebuild raw as well, as set does, or the change is lost on save. Comments, blank lines and
// broken lines have isEntry false and live on through raw alone.
struct Line {
  bool isEntry = false;
  std::string raw;  // the line as read (or as written for a new entry)
  std::string key;
  std::string value;
};

struct Section {
  // The trimmed text between the brackets. "[ Config ] ; x" is found as Config, while header still
  // writes the whole line back.
  std::string name;
  std::string header;  // the header line as read; empty for the top section
  std::vector<Line> lines;
};

// The result points into s, so the text behind s must outlive it.
std::string_view trimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// CP1251 text as UTF-8. The one byte CP1251 leaves undefined (0x98) becomes
// U+0098, as the Windows conversion makes it: the text is then UTF-8 whatever
// its bytes, and a file written back reads back as written.
std::string cp1251Text(const std::string& text) {
  std::string out, piece;
  size_t start = 0;
  for (;;) {
    // The pieces between the 0x98 bytes are converted one by one: "a\x98b" gives "a", then the
    // bytes C2 98, then "b". The piece after the last 0x98, possibly empty, ends the loop.
    const size_t undefinedAt = text.find('\x98', start);
    const std::string_view part =
        std::string_view(text).substr(start, undefinedAt == std::string::npos ? std::string::npos : undefinedAt - start);
    // A piece that fails to convert gives the whole input back unchanged rather than a
    // half-converted mix.
    if (!zrtl::cp1251ToUtf8(part, piece)) return text;
    out += piece;
    if (undefinedAt == std::string::npos) return out;
    out += "\xC2\x98";
    start = undefinedAt + 1;
  }
}

// A null name counts as the empty one, so a null section finds the top section.
bool sameName(const std::string& a, const char* b) { return TCString(a).compareIC(b ? b : "") == 0; }

// Serialises writes of this process; each write re-reads the file first.
std::mutex& writeLock() {
  // Never deleted, so the mutex is still valid for a write made while static objects are being
  // destroyed.
  static auto* m = new std::mutex;
  return *m;
}

// Serialises writers of other processes: a lock on the file's folder (the file itself is
// replaced by each write, so a lock on it would not hold across the rename).
class FolderLock {
 public:
  explicit FolderLock(const char* fileName) {
    std::string folder = fileName ? fileName : "";
    const size_t slash = folder.rfind('/');
    // "a/b.ini" locks "a", "/b.ini" locks "/", and a bare "b.ini" locks the current folder.
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A signal can interrupt the wait for the lock, so EINTR tries again; another error ends the
    // loop.
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    // Closing the descriptor lets go of the lock; -1 means that the folder could not be opened.
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time and drop the lock while the original
  // still counts on it.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

struct TCIniData::Impl {
  std::vector<Section> sections;

  // sections[0] is the top section, with an empty name and header, and it exists at all times.
  // parse recreates it and removeSection empties it instead of erasing it, so code may rely on
  // index 0.
  Impl() { sections.push_back(Section{}); }

  // The pointer is good until sections grows or shrinks; set fetches it again after adding a
  // section.
  Section* find(const char* name) {
    for (auto& s : sections)
      if (sameName(s.name, name)) return &s;
    return nullptr;
  }
  const Section* find(const char* name) const { return const_cast<Impl*>(this)->find(name); }
};

TCIniData::TCIniData() : d_(new Impl) {}
TCIniData::~TCIniData() { delete d_; }

// Replaces whatever was held before. A null data pointer counts as empty text, whatever length
// says. Leading byte order marks are dropped and are not written back by text().
void TCIniData::parse(const char* data, size_t length) {
  std::string text(data ? data : "", data ? length : 0);
  while (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // The choice is made for the whole text: one invalid UTF-8 sequence makes all of it CP1251. From
  // here on keys, values and raw lines are handled in the converted form.
  if (!zrtl::isValidUtf8(text)) text = cp1251Text(text);
  d_->sections.clear();
  d_->sections.push_back(Section{});
  Section* cur = &d_->sections.back();
  zrtl::forEachLine(text, [&](std::string_view rawLine) {
    const std::string raw(rawLine);
    const std::string_view t = trimView(raw);
    Line line;
    line.raw = raw;
    if (t.find('\0') != std::string_view::npos) {
      // A zero byte cannot be part of a name the callers pass in: a broken line.
    } else if (!t.empty() && t.front() == '[') {
      // The first closing bracket ends the name, and what follows it stays in the header alone.
      const size_t close = t.find(']');
      if (close != std::string_view::npos) {
        d_->sections.push_back(Section{std::string(trimView(t.substr(1, close - 1))), raw, {}});
        // push_back may move the sections, so cur has to be taken again after each one.
        cur = &d_->sections.back();
        return;
      }
      // "[name" without its bracket: a broken line, kept but not a section.
    } else if (!t.empty() && t.front() != ';' && t.front() != '#') {
      const size_t eq = t.find('=');
      // An equals sign in first place would mean an empty key, so "=no key" is kept as a plain
      // line. The first equals sign splits, so "a=b=c" has the key "a" and the value "b=c".
      if (eq != std::string_view::npos && eq > 0) {
        std::string_view v = trimView(t.substr(eq + 1));
        // One matching pair of quotes is taken off, after the trim, so blanks inside the quotes
        // survive. The length check keeps a value that is a single quote character as it is.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
          v = v.substr(1, v.size() - 2);
        line.isEntry = true;
        line.key = std::string(trimView(t.substr(0, eq)));
        line.value = std::string(v);
      }
    }
    cur->lines.push_back(std::move(line));
  });
}

// Returns 0 or a negative system error. A missing file loads as an empty one, which lets the first
// write create it. Files are read with a limit of 64 MiB. On an error the data held before stays
// untouched, since parse has not run.
int TCIniData::load(const char* fileName) {
  std::string data;
  const int r = zrtl::readWholeFile(fileName, data, 64u << 20);
  if (r == -ENOENT) {
    parse("", 0);
    return 0;
  }
  if (r != 0) return r;
  parse(data.data(), data.size());
  return 0;
}

// Each line ends in LF here, so a file read with CR LF line ends is written back with LF.
TCString TCIniData::text() const {
  std::string out;
  for (const auto& s : d_->sections) {
    if (!s.header.empty()) out += s.header + "\n";
    for (const auto& l : s.lines) out += l.raw + "\n";
  }
  return TCString(out);
}

int TCIniData::save(const char* fileName) const {
  const TCString t = text();
  return zrtl::writeFileAtomic(fileName, t.data(), t.size(), -1);
}

// value is left alone when nothing is found, so the caller can tell a missing key from an empty
// value by the result.
bool TCIniData::get(const char* section, const char* key, TCString& value) const {
  const Section* s = d_->find(section);
  if (!s || !key) return false;
  for (const auto& l : s->lines)
    if (l.isEntry && sameName(l.key, key)) {
      value = l.value;
      return true;
    }
  return false;
}

// Changes the first matching entry in place or adds a new one, creating the section at the end of
// the file when needed. The key is stored as given: writeProfileString rejects unusable keys
// before it calls here.
void TCIniData::set(const char* section, const char* key, const char* value) {
  if (!key) return;
  // A line break in a value would start a new line of the file; it becomes a blank.
  std::string v = value ? value : "";
  for (auto& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  Section* s = d_->find(section);
  if (!s) {
    const std::string name = section ? section : "";
    d_->sections.push_back(Section{name, "[" + name + "]", {}});
    s = &d_->sections.back();
  }
  // Values with blanks at the ends or enclosing quotes keep them only when quoted.
  std::string stored = v;
  // parse takes off blanks and one pair of quotes, so such values get an extra pair to lose. The
  // value "a" with its own quotes is stored as ""a"" and reads back with one pair.
  if (!v.empty() && (v.front() == ' ' || v.back() == ' ' || v.front() == '\t' || v.back() == '\t' ||
                     ((v.front() == '"' || v.front() == '\'') && v.size() >= 2 && v.back() == v.front())))
    stored = "\"" + v + "\"";
  for (auto& l : s->lines)
    if (l.isEntry && sameName(l.key, key)) {
      // The key keeps the spelling it has in the file, but blanks around the equals sign go: "Host
      // = x" becomes "Host=y".
      l.value = v;
      l.raw = l.key + "=" + stored;
      return;
    }
  Line line;
  line.isEntry = true;
  line.key = key;
  line.value = v;
  line.raw = line.key + "=" + stored;
  // After the last non-blank line of the section, so a blank line before the next section stays.
  size_t at = s->lines.size();
  while (at > 0 && trimView(s->lines[at - 1].raw).empty()) --at;
  s->lines.insert(s->lines.begin() + static_cast<long>(at), std::move(line));
}

// Removes the same first match that get would return. Comments and broken lines are not entries,
// so they cannot be removed by key.
bool TCIniData::removeKey(const char* section, const char* key) {
  Section* s = d_->find(section);
  if (!s || !key) return false;
  for (size_t i = 0; i < s->lines.size(); ++i)
    if (s->lines[i].isEntry && sameName(s->lines[i].key, key)) {
      s->lines.erase(s->lines.begin() + static_cast<long>(i));
      return true;
    }
  return false;
}

bool TCIniData::removeSection(const char* section) {
  for (size_t i = 0; i < d_->sections.size(); ++i)
    if (sameName(d_->sections[i].name, section)) {
      if (i == 0) {
        d_->sections[0].lines.clear();  // the top section has no header to remove
      } else {
        d_->sections.erase(d_->sections.begin() + static_cast<long>(i));
      }
      return true;
    }
  return false;
}

bool TCIniData::hasSection(const char* section) const { return d_->find(section) != nullptr; }

void TCIniData::sectionNames(TCStringList& out) const {
  for (size_t i = 0; i < d_->sections.size(); ++i) {
    const auto& s = d_->sections[i];
    // The top section is always present, so it is listed, under its empty name, only when it holds
    // an entry.
    if (i == 0 && std::none_of(s.lines.begin(), s.lines.end(), [](const Line& l) { return l.isEntry; })) continue;
    out.add(s.name.c_str());
  }
}

void TCIniData::keyNames(const char* section, TCStringList& out) const {
  if (const Section* s = d_->find(section))
    for (const auto& l : s->lines)
      if (l.isEntry) out.add(l.key.c_str());
}

namespace {

// size counts the terminating zero, the result does not. Ten characters into a buffer of 6 leave
// five and a zero, and the answer is 5.
uint32_t copyOut(const std::string& v, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  if (v.size() < size) {
    std::memcpy(buffer, v.data(), v.size());
    buffer[v.size()] = '\0';
    return static_cast<uint32_t>(v.size());
  }
  std::memcpy(buffer, v.data(), size - 1);
  buffer[size - 1] = '\0';
  return size - 1;
}

// "a\0b\0\0": a list cut to fit keeps the double zero and answers size-2, as Windows does.
uint32_t copyList(const TCStringList& items, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  // Handled apart because size - 2 below would wrap around for a size of 1.
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  std::string all;
  for (int i = 0; i < items.count(); ++i) {
    all += items.at(i)->str();
    all += '\0';
  }
  // all already ends each item with a zero, and one more closes the list. "k" and "long" make 7
  // bytes and need a buffer of 8; with 4, the two bytes "k\0" are copied, two zeros follow and the
  // answer is 2.
  if (all.size() + 1 <= size) {
    std::memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = '\0';
    if (all.empty()) buffer[1 < size ? 1 : 0] = '\0';
    return static_cast<uint32_t>(all.size());
  }
  std::memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

bool loadIni(const char* fileName, TCIniData& ini) { return fileName && *fileName && ini.load(fileName) == 0; }

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                 uint32_t size, const char* fileName) {
  TCIniData ini;
  const bool loaded = loadIni(fileName, ini);
  // A null section asks for the section names, whatever key is; a null key asks for the keys of
  // the section. A file that cannot be loaded gives an empty list.
  if (!section || !key) {
    TCStringList names;
    if (loaded) {
      if (!section)
        ini.sectionNames(names);
      else
        ini.keyNames(section, names);
    }
    return copyList(names, buffer, size);
  }
  TCString value;
  if (!loaded || !ini.get(section, key, value)) value = def ? def : "";
  return copyOut(value.str(), buffer, size);
}

int GetPrivateProfileInt(const char* section, const char* key, int def, const char* fileName) {
  TCIniData ini;
  TCString value;
  if (!section || !key || !loadIni(fileName, ini) || !ini.get(section, key, value)) return def;
  // The leading number of the text, as the Windows call reads it.
  std::string v = value.trim().str();
  size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
  int radix = 10;
  if (i + 1 < v.size() && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) radix = 16, i += 2;
  uint64_t n = 0;
  size_t digits = 0;
  for (; i < v.size(); ++i, ++digits) {
    const int d = zrtl::hexValue(v[i]);
    if (d < 0 || d >= radix) break;
    n = n * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    // Held at the 32-bit maximum on each round, so a long row of digits cannot overflow the 64-bit
    // sum.
    if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
  }
  // Text without a leading number, or a bare "0x", gives the default rather than 0.
  if (digits == 0) return def;
  const auto u = static_cast<uint32_t>(n);
  return neg ? -static_cast<int>(u) : static_cast<int>(u);
}

namespace {

// 0 or a negative system error; the locks are let go before the caller sets errno.
int writeProfileString(const char* section, const char* key, const char* value, const char* fileName) {
  // A null section is refused, but an empty one is valid and means the top section.
  if (!fileName || !*fileName || !section) return -EINVAL;
  // The file must be loaded after both locks are held. A copy read earlier could lack another
  // writer's change, and saving it would undo that change.
  std::lock_guard<std::mutex> g(writeLock());
  FolderLock folderLock(fileName);
  TCIniData ini;
  // A file that exists but cannot be read is never replaced: its contents would be lost.
  if (const int r = ini.load(fileName); r != 0) return r;
  // A null key removes the section and a null value removes the key. Removing something absent is
  // no error, and the file is saved all the same.
  if (!key) {
    ini.removeSection(section);
  } else if (!value) {
    ini.removeKey(section, key);
  } else {
    // These keys would not read back as written: "a=b" would become the key "a", and a leading
    // bracket, semicolon or hash sign would turn the entry into another kind of line.
    const std::string_view k = trimView(key);
    if (k.empty() || k.find('=') != std::string_view::npos || k.find('\n') != std::string_view::npos ||
        k.front() == '[' || k.front() == ';' || k.front() == '#')
      return -EINVAL;
    if (std::strpbrk(section, "]\r\n")) return -EINVAL;
    ini.set(section, std::string(k).c_str(), value);
  }
  return ini.save(fileName);
}

}  // namespace

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName) {
  const int r = writeProfileString(section, key, value, fileName);
  if (r != 0) errno = -r;
  return r == 0;
}

bool GetPrivateProfileStruct(const char* section, const char* key, void* data, uint32_t size, const char* fileName) {
  TCIniData ini;
  TCString value;
  if (!section || !key || !data || !loadIni(fileName, ini) || !ini.get(section, key, value)) return false;
  value.trim();
  // Two hex digits for each byte plus two for the sum: a struct of 5 bytes needs exactly 12
  // characters.
  if (value.size() != 2 * static_cast<size_t>(size) + 2) return false;
  std::vector<uint8_t> bytes(size + 1);
  // Each character must be a hex digit before hex2bin sees the text, so a blank in the middle is
  // refused.
  for (size_t i = 0; i < value.size(); ++i)
    if (zrtl::hexValue(value[i]) < 0) return false;
  if (hex2bin(value.c_str(), bytes.data(), bytes.size()) != static_cast<int>(size + 1)) return false;
  uint8_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  if (sum != bytes[size]) return false;
  // The caller's buffer is written once the length, the digits and the sum have all matched; a
  // failure leaves it as it was.
  std::memcpy(data, bytes.data(), size);
  return true;
}

bool WritePrivateProfileStruct(const char* section, const char* key, const void* data, uint32_t size,
                               const char* fileName) {
  if (!key) return WritePrivateProfileString(section, nullptr, nullptr, fileName);
  if (!data) return WritePrivateProfileString(section, key, nullptr, fileName);
  const auto* p = static_cast<const uint8_t*>(data);
  uint8_t sum = 0;
  // The sum is kept modulo 256: 01 02 03 FE FF add up to 0x203, stored as 03.
  for (uint32_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  TCString text = bin2hex(p, size) + bin2hex(&sum, 1);
  return WritePrivateProfileString(section, key, text.c_str(), fileName);
}

// Lists "key=value" items built from the decoded values, so comments, broken lines and enclosing
// quotes do not appear.
uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size, const char* fileName) {
  TCIniData ini;
  TCStringList lines;
  if (section && loadIni(fileName, ini)) {
    TCStringList keys;
    ini.keyNames(section, keys);
    for (int i = 0; i < keys.count(); ++i) {
      TCString v;
      ini.get(section, keys.c_str(i), v);
      lines.add(TCString(keys.c_str(i)) + "=" + v);
    }
  }
  return copyList(lines, buffer, size);
}

uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, const char* fileName) {
  return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, fileName);
}

bool GetPrivateProfileStrings(const char* section, const char* name, TCStringList& out, const char* fileName) {
  TCIniData ini;
  TCString value;
  if (!section || !name || !loadIni(fileName, ini)) return false;
  uint32_t count = 0;
  // The lines are found through name_count, then name_00, name_01 and so on. A missing or
  // unreadable count fails before out is touched.
  if (!ini.get(section, (TCString(name) + "_count").c_str(), value) || !value.asUInt(count, 0, 10)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    TCString line;
    // A missing or empty line ends the read with false, while the lines already added stay in out.
    if (!ini.get(section, TCString::format("%s_%02u", name, i).c_str(), line) || line.isEmpty()) return false;
    out.add(line);
  }
  return true;
}

bool WritePrivateProfileStrings(const char* section, const char* name, const TCStringList& lines,
                                const char* fileName) {
  if (!fileName || !*fileName || !section || !name || !*name) return false;
  // Takes the locks itself instead of calling WritePrivateProfileString for each line, which would
  // lock and save every time and, if called from here, lock the same mutex twice.
  std::lock_guard<std::mutex> g(writeLock());
  FolderLock folderLock(fileName);
  TCIniData ini;
  if (ini.load(fileName) != 0) return false;
  // One write for the whole list, so a reader never sees a count without its lines.
  ini.set(section, (TCString(name) + "_count").c_str(), TCString::format("%d", lines.count()).c_str());
  // Two digits are the least width, so index 100 gives name_100. Lines past the new count from a
  // longer earlier list stay in the file, and the count keeps readers from them.
  for (int i = 0; i < lines.count(); ++i) ini.set(section, TCString::format("%s_%02d", name, i).c_str(), lines.c_str(i));
  return ini.save(fileName) == 0;
}
