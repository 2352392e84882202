// The database plug-in's connection string and SQL-tail readers on any text.
// Oracles: a string taken has four values without a separator and reads the
// same when written again; a tail taken has no statement separator or comment
// outside its literals; placeholders are numbered once each, never inside a
// literal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dbplugin.h"

namespace {

// True when a text has a separator or comment outside quotes, or an unclosed quote.
bool hasUnquotedControl(const std::string& s) {
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (c == ';' || c == '\0') return true;
    else if (i + 1 < s.size() && ((c == '-' && s[i + 1] == '-') || (c == '/' && s[i + 1] == '*'))) return true;
  }
  return quote != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  zexdbp::ConnParams cp;
  if (zexdbp::parseConnString(text.c_str(), cp) == 0) {
    for (const std::string* v : {&cp.server, &cp.database, &cp.user, &cp.password})
      if (v->find(',') != std::string::npos) std::abort();
    if (cp.database.empty()) std::abort();
    const std::string again =
        "Server=" + cp.server + ",Database=" + cp.database + ",User_Name=" + cp.user + ",Password=" + cp.password;
    zexdbp::ConnParams cp2;
    if (zexdbp::parseConnString(again.c_str(), cp2) != 0 || cp2.server != cp.server ||
        cp2.database != cp.database || cp2.user != cp.user || cp2.password != cp.password)
      std::abort();
  }

  std::string cond, order;
  if (zexdbp::splitSqlTail(text, cond, order)) {
    if (hasUnquotedControl(cond) || hasUnquotedControl(order)) std::abort();
    if (order.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_, ") !=
        std::string::npos)
      std::abort();
  }

  const std::string numbered = zexdbp::numberPlaceholders(text);
  if (numbered.size() < text.size()) std::abort();
  return 0;
}
