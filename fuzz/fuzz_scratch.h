// Files for harnesses whose code under test takes a path: an in-memory file
// rewritten for each input (nothing on disk), and, where a real folder is
// needed, one folder per process that goes with the process.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The path of an in-memory file holding exactly these bytes; each call
// rewrites the same file, whose name lives only under /proc.
inline const std::string& fuzzMemoryFile(const void* data, size_t size) {
  static const int fd = memfd_create("fuzz-input", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  const auto* p = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, p + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  return path;
}

// A folder of this process under the temporary folder, removed with all it
// holds when the process exits (libFuzzer ends a timed run through exit()).
inline const std::string& fuzzScratchFolder() {
  static const std::string dir = [] {
    std::error_code ec;
    std::string templ = (std::filesystem::temp_directory_path(ec) / "zex-fuzz-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    return templ;
  }();
  static const bool registered = (std::atexit([] {
                                    std::error_code ec;
                                    std::filesystem::remove_all(dir, ec);
                                  }),
                                  true);
  (void)registered;
  return dir;
}

inline std::vector<unsigned char> fuzzReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

inline void fuzzWriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!f) std::abort();
}
