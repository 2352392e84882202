// Helpers of the registration-client tests: a temporary folder with the
// per-test environment, stock tools run through the shell, sample files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "reg_peer.h"

#ifndef ZE_SHARED_DIR
#define ZE_SHARED_DIR "../shared"
#endif

namespace jcmptest {

// A fresh folder, removed with all it holds; unless told otherwise the
// registry file and the profile folders of the process point into it.
class TempDir {
 public:
  explicit TempDir(bool environment = true) {
    std::string t = ::testing::TempDir() + "jcmp_XXXXXX";
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    if (mkdtemp(b.data()) != nullptr) path_ = b.data();
    if (!environment) return;
    setenv("ZEX_REGISTRY_FILE", (path_ + "/registry").c_str(), 1);
    setenv("PUBLIC", path_.c_str(), 1);
    setenv("ALLUSERSPROFILE", path_.c_str(), 1);
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

inline void writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::vector<unsigned char> sample(const char* name) {
  return readFile(std::string(ZE_SHARED_DIR) + "/vectors/samples/" + name);
}

// Runs a shell command; its standard output, and its exit code in rc.
inline std::string run(const std::string& command, int& rc) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    rc = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The eight-byte head of a record reply: command and result, little-endian.
inline std::vector<uint8_t> replyHead(uint32_t command, uint32_t result) {
  std::vector<uint8_t> h(8);
  for (int i = 0; i < 4; ++i) {
    h[i] = static_cast<uint8_t>(command >> (8 * i));
    h[4 + i] = static_cast<uint8_t>(result >> (8 * i));
  }
  return h;
}

using regpeer::chainP7;

}  // namespace jcmptest
