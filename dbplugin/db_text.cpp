// Connection string and SQL text helpers of the database plug-in.
#include <openssl/crypto.h>

#include <cctype>
#include <cstring>
#include <strings.h>

#include "dbplugin.h"

namespace zexdbp {

// The text is borrowed, not copied, so s must outlive the Param. A null pointer is bound as an
// empty string of length 0.
Param Param::text(const char* s) {
  Param r;
  r.kind = kText;
  r.p = s != nullptr ? s : "";
  r.n = std::strlen(r.p);
  return r;
}

ConnParams::~ConnParams() {
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
}

// All four keys must appear exactly once, in whatever order and letter case; only Database must
// have a value. On failure out may already hold some of the values.
ZEXSTATUS parseConnString(const char* text, ConnParams& out) {
  if (text == nullptr) return ZEXDB_E_NULL_POINTER;
  static const char* const kKeys[] = {"Server", "Database", "User_Name", "Password"};
  std::string* const targets[] = {&out.server, &out.database, &out.user, &out.password};
  bool seen[4] = {};
  int parts = 0;
  const char* p = text;
  for (;;) {
    const char* end = std::strchr(p, ',');
    const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    // The first '=' ends the key, so a value may contain more of them: "Password=a=b" yields
    // "a=b". An empty string or a trailing comma leaves a part without '=' and is refused.
    const char* eq = static_cast<const char*>(std::memchr(p, '=', len));
    if (eq == nullptr || ++parts > 4) return ZEXDB_E_NO_CONFIG;
    // Keys may carry blanks around them; values are taken as they are.
    const char* k = p;
    const char* kEnd = eq;
    while (k < kEnd && std::isspace(static_cast<unsigned char>(*k))) ++k;
    while (kEnd > k && std::isspace(static_cast<unsigned char>(kEnd[-1]))) --kEnd;
    int which = -1;
    for (int i = 0; i < 4; ++i)
      if (std::strlen(kKeys[i]) == static_cast<size_t>(kEnd - k) &&
          strncasecmp(kKeys[i], k, static_cast<size_t>(kEnd - k)) == 0)
        which = i;
    if (which < 0 || seen[which]) return ZEXDB_E_NO_CONFIG;
    seen[which] = true;
    targets[which]->assign(eq + 1, static_cast<size_t>(p + len - (eq + 1)));
    if (end == nullptr) break;
    p = end + 1;
  }
  // Unknown and repeated keys were refused above, so four parts mean that every key was given.
  if (parts != 4) return ZEXDB_E_NO_CONFIG;
  if (out.server == "(null)") out.server.clear();
  if (out.database.empty()) return ZEXDB_E_NO_CONFIG;
  return 0;
}

// Turns each '?' outside quotes into $1, $2 and so on, from left to right: "a = ? AND b = '?'"
// becomes "a = $1 AND b = '?'".
std::string numberPlaceholders(const std::string& sql) {
  std::string r;
  r.reserve(sql.size() + 16);
  int n = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and reopens: same result
      r += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      r += c;
    } else if (c == '?') {
      r += '$';
      r += std::to_string(++n);
    } else {
      r += c;
    }
  }
  return r;
}

namespace {

void trim(std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  s = s.substr(b, e - b);
}

// Matches whole words in either letter case: "ORDER" is not found in "REORDER" or "order_no".
bool isWordAt(const std::string& s, size_t i, const char* word) {
  const size_t n = std::strlen(word);
  if (i + n > s.size() || strncasecmp(s.c_str() + i, word, n) != 0) return false;
  const bool before = i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_');
  const bool after =
      i + n == s.size() || !(std::isalnum(static_cast<unsigned char>(s[i + n])) || s[i + n] == '_');
  return before && after;
}

}  // namespace

// Splits "a = 1 order by b, c desc" into the condition "a = 1" and the ordering "b, c desc". An
// empty tail succeeds with both empty. After false the outputs may be partly filled and must not
// be used.
bool splitSqlTail(const std::string& tail, std::string& condition, std::string& orderBy) {
  condition.clear();
  orderBy.clear();
  int depth = 0;
  char quote = 0;
  size_t orderAt = std::string::npos;
  for (size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';' || c == '\\' || c == '\0') {
      return false;
    } else if ((c == '-' && i + 1 < tail.size() && tail[i + 1] == '-') ||
               (c == '/' && i + 1 < tail.size() && tail[i + 1] == '*')) {
      return false;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Checked at every step, because "a) OR (b" balances in total yet closes a parenthesis it
      // never opened.
      if (--depth < 0) return false;
    } else if (depth == 0 && isWordAt(tail, i, "ORDER")) {
      // Only the outermost level counts, so an ORDER BY inside a parenthesised subquery stays in
      // the condition.
      orderAt = i;
    }
  }
  if (quote != 0 || depth != 0) return false;
  if (orderAt == std::string::npos) {
    condition = tail;
    trim(condition);
    return true;
  }
  condition = tail.substr(0, orderAt);
  std::string rest = tail.substr(orderAt + 5);
  trim(rest);
  if (!isWordAt(rest, 0, "BY")) return false;
  orderBy = rest.substr(2);
  trim(orderBy);
  trim(condition);
  // The ordering list names columns only.
  if (orderBy.empty()) return false;
  // DESC and ASC pass as plain letters; a call such as lower(b), a quoted name or a dot is
  // refused.
  for (char c : orderBy)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ',' || c == ' ')) return false;
  return true;
}

}  // namespace zexdbp
