// Helpers of the message tests: a temporary folder per test, files of bytes and
// the stock openssl command line (with the sanitizer runtime preloaded when the
// engine it may load is sanitized).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace msgstest {

using Bytes = std::vector<unsigned char>;

// A folder of its own for each test process, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    path_ = ::testing::TempDir() + "zex_" + tag + "_" + std::to_string(getpid());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline bool writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

inline bool writeText(const std::string& path, const std::string& text) {
  return writeFile(path, text.data(), text.size());
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path) {
  Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

// Runs "openssl <args>" with its output in the log file; the exit code.
inline int openssl(const std::string& args, const std::string& log, const std::string& extraEnv = "") {
  std::string env;
#ifdef ZE_ASAN_RUNTIME
  env = "LD_PRELOAD=" ZE_ASAN_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ";
#endif
  std::string cmd = env + extraEnv + " openssl " + args + " > " + log + " 2>&1";
  return std::system(cmd.c_str());
}

// An EC (P-256) key and a self-signed certificate with the given extensions.
inline bool makeEcCert(const TempDir& dir, const std::string& name, const std::string& cn, const std::string& ext) {
  std::string args = "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout " +
                     (dir / (name + ".key")) + " -out " + (dir / (name + ".pem")) + " -subj '/CN=" + cn +
                     "' -addext '" + ext + "'";
  return openssl(args, dir / (name + ".log")) == 0;
}

}  // namespace msgstest
