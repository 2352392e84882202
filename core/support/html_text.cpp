// Escaping of outside text for mark-up.
#include "zex/html_text.h"

// One pass over the source text, so the ampersand of an entity just written is not escaped again;
// null gives an empty string.
TCString htmlEscaped(const char* text) {
  TCString out;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}
