/*
 * Keeps the translation table of the process, which maps source texts to entries, and the id of
 * its current language. Text from a caller or a file is parsed into a fresh table outside the lock
 * and then swapped in whole under the exclusive lock, while lookups take the shared one. The
 * user's stored language choice goes through the registry calls instead and is read into
 * gCurrentLanguage only while no language is set.
 */
#include "zelrtl2/translate.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "zelrtl2/files.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/registry.h"

namespace {

using Table = std::unordered_map<std::string, std::unique_ptr<TCTranslationEntry>>;

struct Translations {
  // Guards the members below: shared for lookups, exclusive for the swap of a loaded table.
  std::shared_mutex m;
  std::unique_ptr<Table> table = std::make_unique<Table>();
  // Tables replaced by a reload stay alive: callers may hold the texts they were given.
  std::vector<std::unique_ptr<Table>> retired;
  // Names from the valid @language lines of the last loaded text, also of blocks whose entries
  // were not taken.
  std::map<int, std::string> languages;
};

// Made on first use and never destroyed, so texts handed out can still be read while static
// objects are torn down at exit.
Translations& tr() {
  static auto* t = new Translations;
  return *t;
}

constexpr const char* kLangKey = "Software\\Zelmar\\Common";
constexpr const char* kLangValue = "LanguageID";
// Stored ids are accepted only from 0 to 0xFFFF, so this negative mark cannot be mistaken for one.
constexpr int kNoLanguage = -1000;
// The language of this process: the one whose table was loaded, else the stored choice read
// once (a stored change takes effect at the next start), else the default.
std::atomic<int> gCurrentLanguage{kNoLanguage};

// An escaped character other than t, n and r stands for itself, so a doubled backslash gives one;
// a single backslash at the very end is kept.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The conversions of a printf format in order ("%-5s %LX" gives "s LX"): a translation is
// used as a format, so it must ask for exactly the arguments the source asks for.
std::string conversions(std::string_view f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    if (++i >= f.size()) break;
    if (f[i] == '%') continue;
    // Flags, width and precision are dropped, but a '*' takes an argument of its own and is kept:
    // "%*d" gives "*d ".
    while (i < f.size() && std::strchr("-+ #0123456789.*$'", f[i])) {
      if (f[i] == '*') out += '*';
      ++i;
    }
    std::string spec;
    while (i < f.size() && std::strchr("hlLqjzt", f[i])) spec += f[i++];
    if (i < f.size()) spec += f[i];
    out += spec + ' ';
  }
  return out;
}

}  // namespace

const char16_t* TCTranslationEntry::wideText() const {
  std::call_once(wideOnce_, [this] {
    const std::string_view t = translation.view();
    for (size_t i = 0; i < t.size();) {
      const auto c = zrtl::decodeUtf8(t, i);
      i += c.len;
      // An invalid byte has length 1, so each one becomes its own U+FFFD.
      const uint32_t cp = c.valid ? c.cp : 0xFFFD;
      // Above the 16-bit range a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which
      // gives 0xD83D and 0xDE00.
      if (cp >= 0x10000) {
        wide_ += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        wide_ += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        wide_ += static_cast<char16_t>(cp);
      }
    }
  });
  return wide_.c_str();
}

// The entry outlives the lock released here, because a reload retires its table and does not free
// it.
const TCTranslationEntry* zmrFindTranslation(const char* text) {
  if (!text) return nullptr;
  auto& t = tr();
  std::shared_lock<std::shared_mutex> g(t.m);
  const auto it = t.table->find(text);
  return it == t.table->end() ? nullptr : it->second.get();
}

// Without a translation the caller's own pointer comes back, null included, so the result then
// lives only as long as that text.
const char* zmrTranslateString(const char* text) {
  const TCTranslationEntry* e = zmrFindTranslation(text);
  return e ? e->translation.c_str() : text;
}

// Returns the number of accepted lines. A source given twice counts twice, and its last
// translation wins.
int loadTranslationsFromText(const char* data, size_t length, int language) {
  auto table = std::make_unique<Table>();
  std::map<int, std::string> languages;
  const std::string_view text(data ? data : "", data ? length : 0);
  int current = -1;
  int taken = 0;
  zrtl::forEachLine(text, [&](std::string_view line) {
    if (line.empty() || line[0] == '#') return;
    if (line.starts_with("@language")) {
      // "@language <id> <name>"
      TCString rest(line.substr(9));
      rest.trim();
      const int sp = rest.charPos(' ');
      int32_t id;
      if (!TCString(rest.subString(0, sp)).asInt(id, -1)) {
        // An unreadable id closes the block before it, so the lines that follow are not filed
        // under the previous language.
        current = -1;
        return;
      }
      current = id;
      languages[id] = sp < 0 ? std::string() : TCString(rest.subString(sp + 1)).trim().str();
      return;
    }
    if (current != language) return;
    // The split comes before unescaping, so a tab inside a text must be written as \t.
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0) return;
    const std::string source = unescape(line.substr(0, tab));
    const std::string target = unescape(line.substr(tab + 1));
    if (!zrtl::isValidUtf8(source) || !zrtl::isValidUtf8(target)) return;
    // "%s %d" translated as "%s %s" gives "s d " against "s s ", and the line is dropped.
    if (conversions(source) != conversions(target)) return;
    auto e = std::make_unique<TCTranslationEntry>();
    e->source = source;
    e->translation = target;
    (*table)[source] = std::move(e);
    ++taken;
  });
  auto& t = tr();
  std::unique_lock<std::shared_mutex> g(t.m);
  // Each load keeps one more table in memory, even when the new one is empty.
  t.retired.push_back(std::move(t.table));
  t.table = std::move(table);
  t.languages = std::move(languages);
  return taken;
}

// The old table is retired like in any load, and the next getCurrentLanguageID reads the stored
// choice again.
void clearTranslations() {
  loadTranslationsFromText("", 0, -1);
  gCurrentLanguage = kNoLanguage;
}

uint32_t initTranslationSystem(const char* filePath, int language) {
  TCString data;
  // At most 64 MiB is read. On failure the earlier table and language stay in force.
  const int r = readFileBuff(filePath, data, 64u << 20);
  if (r != 0) return zOsStatus(r);
  loadTranslationsFromText(data.data(), data.size(), language);
  gCurrentLanguage = language;
  return 0;
}

uint32_t initTranslationSystemDefPath(const char* fileName, int language, int) {
  if (!fileName || !*fileName) return zOsStatus(22);
  // The path found through this function's own address comes first; the main path is tried only
  // when no file exists there.
  const TCString beside = getModulePathName(reinterpret_cast<const void*>(&initTranslationSystemDefPath), fileName);
  if (fileExists(beside.c_str())) return initTranslationSystem(beside.c_str(), language);
  return initTranslationSystem(getMainPathName(fileName).c_str(), language);
}

int getStoredLanguageID(int defaultId) {
  ZRegKey key;
  if (zRegOpenKey(ZREG_HKEY_CURRENT_USER, kLangKey, ZREG_READ, &key) != ZREG_OK) return defaultId;
  uint32_t id = 0;
  // A negative id stored through the unsigned cast reads back above 0xFFFF and gives the default.
  const bool read = zRegGetDWord(key, kLangValue, id) == ZREG_OK && id <= 0xFFFF;
  zRegCloseKey(key);
  return read ? static_cast<int>(id) : defaultId;
}

namespace {
int storedLanguage() { return getStoredLanguageID(ZRTL_DEFAULT_LANGUAGE); }
}  // namespace

int getCurrentLanguageID() {
  int id = gCurrentLanguage.load();
  if (id == kNoLanguage) {
    int expected = kNoLanguage;
    // Sets the language only if none was set meanwhile, so a table loaded during the registry read
    // keeps its id.
    gCurrentLanguage.compare_exchange_strong(expected, storedLanguage());
    id = gCurrentLanguage.load();
  }
  return id;
}

bool storeLanguageID(int language) {
  ZRegKey key;
  if (zRegCreateKey(ZREG_HKEY_CURRENT_USER, kLangKey, ZREG_WRITE, &key) != ZREG_OK) return false;
  const bool ok = zRegSetDWord(key, kLangValue, static_cast<uint32_t>(language)) == ZREG_OK;
  zRegCloseKey(key);
  return ok;
}

// Appends to the list in ascending id order, with the id as tag; on false the list is left as it
// was.
bool getSupportedLanguages(TCStringList& out) {
  auto& t = tr();
  std::shared_lock<std::shared_mutex> g(t.m);
  if (t.languages.empty()) return false;
  for (const auto& [id, name] : t.languages) out.addTag(name.c_str(), id);
  return true;
}
