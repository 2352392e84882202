/*
 * Looks up the translation of a log format and uses it only when its conversions equal those of
 * the source text, so that the caller's arguments still fit.
 */
#include "zex/zlog.h"

#include <cstdarg>
#include <string>
#include <string_view>

#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"

namespace {

// The conversions of a format in order ("%%" skipped), as one string.
std::string conversions(const char* format) {
  // For example "%-5s, %%: %d" gives "%-5s%d"; flags, widths and length modifiers count too.
  std::string out;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    out += '%';
    while (*p && std::string_view("diouxXeEfFgGaAcspn").find(*p) == std::string_view::npos) out += *p++;
    if (!*p) break;
    out += *p;
  }
  return out;
}

}  // namespace

const char* zexTrFmt(const char* format) {
  if (!format) return "";
  const char* translated = zmrTranslateString(format);
  if (!translated || translated == format) return format;
  return conversions(translated) == conversions(format) ? translated : format;
}

// Returns the status unchanged, so a caller can log and return in one statement.
uint32_t zexLog(uint32_t status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  QV_HLogVFmtText(status, zexTrFmt(format), args);
  va_end(args);
  return status;
}
