#pragma once
// Helpers shared by the library's own sources; not part of the public interface.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zelrtl2/files.h"

struct stat;

namespace zrtl {

// Decodes one UTF-8 sequence at s[i]; advances i. An invalid byte gives itself with len 1 and
// valid=false so that callers pass it through unchanged.
struct Utf8Char {
  uint32_t cp;
  size_t len;
  bool valid;
};
Utf8Char decodeUtf8(std::string_view s, size_t i);
void appendUtf8(std::string& out, uint32_t cp);
std::string foldCase(std::string_view s, bool upper);
bool isValidUtf8(std::string_view s);
// CP1251 <-> UTF-8 through iconv; false when a character has no mapping.
bool cp1251ToUtf8(std::string_view in, std::string& out);
bool utf8ToCp1251(std::string_view in, std::string& out);
int hexValue(char c);

// Calls fn(line) for each line of text (LF or CR LF; CRs before the LF dropped).
template <class Fn>
void forEachLine(std::string_view text, Fn fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
  }
}
// Whole-file write through a temporary file and rename, the folder synced after: 0 or -errno.
// mode < 0 keeps the permissions of the file replaced (new files: 0666 less the umask). Without
// replace an existing target is never replaced, not even one that appears meanwhile (-EEXIST).
int writeFileAtomic(const char* fileName, const void* data, size_t length, int mode, bool replace = true);
// stamp (when given) receives the version of the file read.
int readWholeFile(const char* fileName, std::string& out, size_t maxSize, TFileStamp* stamp = nullptr);
TFileStamp stampOf(const struct stat& st);

}  // namespace zrtl
