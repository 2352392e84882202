// Configuration macros and named global integers.
#include "zex/cfg_macro.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zelrtl2/files.h"
#include "zex/html_text.h"
#include "zex/status.h"
#include "zex/zlog.h"

namespace {

char gDelimiter = '$';

// Limits of one substitution: a value that keeps re-creating macros (without
// naming itself) must not loop for ever, nor values that double at every level
// grow without bound.
constexpr int kMaxReplacements = 4096;
constexpr size_t kMaxTextLength = 1u << 20;
// Bytes scanned and copied by one substitution, nested values included: few
// replacements in a long text cost as much as many in a short one, and the two
// limits above alone let a short input run for minutes.
constexpr size_t kMaxWork = 16u << 20;

const char* envValue(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

void addBuiltins(TCFGMacroList& list) {
  // The documents' folders; the runtime library supplies this platform's
  // defaults when the variables are unset.
  const char* allUsersEnv = envValue("ALLUSERSPROFILE");
  const char* publicEnv = envValue("PUBLIC");
  TCString publicDir = publicEnv ? TCString(publicEnv) : allUsersEnv ? TCString(allUsersEnv) : getPublicFolder();
  TCString allUsersDir = allUsersEnv ? TCString(allUsersEnv) : getAllUsersFolder();
  list.add(TCString::format("PUBLIC=%s", publicDir.c_str()));
  list.add(TCString::format("ALLUSERS=%s", allUsersDir.c_str()));
  list.add(TCString::format("PROGRAMDIR=%s", getMainPathName().c_str()));
}

// The global table, with the built-in macros added on first use while empty.
TCFGMacroList& globalTable() {
  static TCFGMacroList table;
  static bool builtinsAdded = false;
  if (!builtinsAdded) {
    builtinsAdded = true;
    if (table.count() == 0) addBuiltins(table);
  }
  return table;
}

// Position of the next delimiter at or after from, -1 when none.
int nextDelimiter(const TCString& text, int from) { return text.charPos(gDelimiter, from); }

// Length of the text once every occurrence of the macro is replaced by the value.
// The macro is matched by all its bytes (a zero byte inside it included).
size_t lengthAfterReplacing(const TCString& text, const TCString& macro, size_t valueLength) {
  const std::string& t = text.str();
  const std::string& m = macro.str();
  size_t length = t.size();
  for (size_t p = t.find(m); p != std::string::npos; p = t.find(m, p + m.size()))
    length += valueLength - m.size();
  return length;
}

// Every occurrence of the macro replaced by the value, in one pass over the text:
// replacing in place would move the rest of the text once per occurrence.
TCString replacedAll(const TCString& text, const TCString& macro, const TCString& value, size_t length) {
  const std::string& t = text.str();
  const std::string& m = macro.str();
  std::string out;
  out.reserve(length);
  size_t from = 0;
  for (size_t p = t.find(m); p != std::string::npos; p = t.find(m, from)) {
    out.append(t, from, p - from);
    out += value.str();
    from = p + m.size();
  }
  out.append(t, from, std::string::npos);
  return TCString(out);
}

}  // namespace

// Bodies being expanded (to catch a value that refers back to itself) and the
// replacements made so far.
struct TCFGMacroList::Expansion {
  std::vector<std::string> stack;
  int replacements = 0;
  size_t work = 0;      // bytes scanned and copied so far
  bool failed = false;  // a cycle or a limit: the whole substitution fails

  // Counts bytes of work; false once the budget is spent.
  bool charge(size_t bytes) {
    work += bytes;
    return work <= kMaxWork;
  }
};

TCFGMacroList::TCFGMacroList() = default;
TCFGMacroList::~TCFGMacroList() = default;

void TCFGMacroList::registerGetExtValue(TCFGGetExtValueFunc function, void* user) {
  extFunc_ = function;
  extUser_ = user;
}

TCString* TCFGMacroList::findMacro(const char* body) const {
  if (!body) return nullptr;
  for (int i = 0; i < count(); ++i)
    if (name(i).compare(body) == 0) return at(i);
  return nullptr;
}

void TCFGMacroList::unregisterMacro(const char* name) {
  const TCString body = getCFGMacroBody(name);
  for (int i = 0; i < count(); ++i)
    if (this->name(i).compare(body.c_str()) == 0) {
      free(i);
      return;
    }
}

void TCFGMacroList::registerMacro(const char* name, const char* value) {
  if (!name) return;
  unregisterMacro(name);
  if (value) add(TCString::format("%s=%s", getCFGMacroBody(name).c_str(), value));
}

void TCFGMacroList::registerMacros(const TCStringList& list) {
  for (int i = 0; i < list.count(); ++i) registerMacro(list.name(i).c_str(), list.value(i).c_str());
}

void TCFGMacroList::registerMacros(const char* text, char separator) {
  const char separators[2] = {separator, '\0'};
  TCStringList items;
  items.assignText(text ? text : "", separators);
  for (int i = 0; i < items.count(); ++i) items.at(i)->trim();
  registerMacros(items);
}

bool TCFGMacroList::valueOf(const char* body, TCString& value, Expansion& exp) {
  value.clear();
  if (const TCString* line = findMacro(body)) {
    const int eq = line->charPos('=');
    if (eq >= 0) value = line->subString(eq + 1);
  }
  if (value.isEmpty() && extFunc_) extFunc_(extUser_, body, value);
  if (value.isEmpty()) return true;
  for (const std::string& open : exp.stack)
    if (open == body) {
      zexLog(ZEX_E_OPERATION, "Циклическая ссылка макроподстановки '%c%s%c'!", gDelimiter, body,
             gDelimiter);
      exp.failed = true;
      value.clear();
      return false;
    }
  exp.stack.emplace_back(body);
  subst(value, CFG_SUBST_LOG_UNKNOWN | CFG_SUBST_STOP_UNKNOWN, 0, nullptr, exp);
  exp.stack.pop_back();
  if (exp.failed) value.clear();
  return !exp.failed;
}

bool TCFGMacroList::subst(TCString& text, uint32_t flags, int start, const char* defaultText,
                          Expansion& exp) {
  bool allReplaced = true;
  int pos = start < 0 ? 0 : start;
  for (;;) {
    const int first = nextDelimiter(text, pos);
    if (first < 0) return allReplaced;
    const int second = nextDelimiter(text, first + 1);
    if (second < 0) return allReplaced;
    const TCString macro = text.subString(first, second - first + 1);
    const TCString body = text.subString(first + 1, second - first - 1);
    auto stop = [&] {
      zexLog(ZEX_E_OPERATION, "Ошибка замены макропостановки '%s' в строке: '%s'!", macro.c_str(),
             text.c_str());
      exp.failed = true;
      return false;
    };
    if (!exp.charge(static_cast<size_t>(second - pos) + macro.size())) return stop();

    TCString value;
    if (!valueOf(body.c_str(), value, exp)) return false;
    if (!value.isEmpty()) {
      // Every occurrence is replaced at once: the limits hold for all of them.
      // Counting the occurrences scans the text, replacing them copies the result.
      const size_t after = lengthAfterReplacing(text, macro, value.size());
      if (++exp.replacements > kMaxReplacements || after > kMaxTextLength ||
          !exp.charge(text.size() * 2 + after))
        return stop();
      text = replacedAll(text, macro, value, after);
      pos = first;  // everything before holds no macro; the value may bring new ones
      continue;
    }

    allReplaced = false;
    if (flags & CFG_SUBST_LOG_UNKNOWN)
      zexLog(ZEX_E_OPERATION, "Ошибка замены макропостановки '%s' в строке: '%s'!", macro.c_str(),
             text.c_str());
    if (flags & CFG_SUBST_STOP_UNKNOWN) return false;
    // Dropping or defaulting the macro copies the text.
    if ((!(flags & CFG_SUBST_KEEP_UNKNOWN) || defaultText) && !exp.charge(text.size())) return stop();
    if (defaultText) {
      text = text.subString(0, first) + defaultText + text.subString(second + 1);
      pos = first + static_cast<int>(std::strlen(defaultText));
    } else if (flags & CFG_SUBST_KEEP_UNKNOWN) {
      pos = second + 1;
    } else {
      text = text.subString(0, first) + text.subString(second + 1);
      pos = first;
    }
  }
}

TCString TCFGMacroList::getMacroValue(const char* name) {
  Expansion exp;
  TCString value;
  valueOf(getCFGMacroBody(name).c_str(), value, exp);
  return value;
}

bool TCFGMacroList::substMacroValues(TCString& text, bool logErrors) {
  Expansion exp;
  return subst(text, (logErrors ? CFG_SUBST_LOG_UNKNOWN : 0) | CFG_SUBST_STOP_UNKNOWN, 0, nullptr, exp);
}

bool TCFGMacroList::substMacroValuesEx(TCString& text, uint32_t flags, int start, const char* defaultText) {
  Expansion exp;
  return subst(text, flags, start, defaultText, exp);
}

// ---- Global table -----------------------------------------------------------------

TCFGMacroList& getGlobalCFGMacros() { return globalTable(); }
void registerCFGMacro(const char* name, const char* value) { globalTable().registerMacro(name, value); }
void unregisterCFGMacro(const char* name) { globalTable().unregisterMacro(name); }
void registerCFGMacros(const TCStringList& list) { globalTable().registerMacros(list); }
TCString getCFGMacroValue(const char* name) { return globalTable().getMacroValue(name); }
bool substCFGMacroValues(TCString& text, bool logErrors) {
  return globalTable().substMacroValues(text, logErrors);
}
bool substCFGMacroValuesEx(TCString& text, uint32_t flags) {
  return globalTable().substMacroValuesEx(text, flags, 0, nullptr);
}

TCString getCFGMacroBody(const char* name) {
  TCString body;
  for (const char* p = name ? name : ""; *p; ++p)
    if (*p != gDelimiter) body += *p;
  return body;
}

void setCFGMacroPattern(char delimiter) { gDelimiter = delimiter; }
char getCFGMacroPattern() { return gDelimiter; }

void registerGlobalIntValue(const char* name, uint32_t value) {
  registerCFGMacro(name, TCString::format("%X", value).c_str());
}

uint32_t getGlobalIntValueEx(const char* name, int base) {
  const TCString text = getCFGMacroValue(name);
  uint32_t value = 0;
  if (text.isEmpty() || !text.asUInt(value, 0, base)) return 0;
  return value;
}

uint32_t getGlobalIntValue(const char* name) { return getGlobalIntValueEx(name, 16); }

TCString& htmlCFGMacroInfo(TCString& html, const char* excluded) {
  TCStringList skip;
  if (excluded && *excluded) skip.assignText(excluded, ",");
  for (int i = 0; i < skip.count(); ++i) skip.at(i)->trim();
  const TCFGMacroList& table = globalTable();
  html += "<table>";
  for (int i = 0; i < table.count(); ++i) {
    const TCString name = table.name(i);
    if (skip.find(name.c_str()) >= 0) continue;
    // Names and values come from configuration files and the environment.
    html.cat_printf("<tr><td>%s</td><td>%s</td></tr>", htmlEscaped(name.c_str()).c_str(),
                    htmlEscaped(table.value(i).c_str()).c_str());
  }
  html += "</table>";
  return html;
}
