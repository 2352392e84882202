// Test tokens: a SoftHSM2 store in a temporary folder, reached through
// SOFTHSM2_CONF, with tokens made by softhsm2-util.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zextest {

inline constexpr const char* kSoPin = "87654321";
inline constexpr const char* kUserPin = "1111";

class SoftHsmStore {
 public:
  SoftHsmStore() {
    char tmpl[] = "/tmp/zex-p11-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directory(dir_ + "/tokens");
    std::ofstream(dir_ + "/softhsm2.conf") << "directories.tokendir = " << dir_ << "/tokens\n"
                                           << "objectstore.backend = file\nlog.level = ERROR\n";
    setenv("SOFTHSM2_CONF", (dir_ + "/softhsm2.conf").c_str(), 1);
  }
  ~SoftHsmStore() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Makes a token in the first free slot; true when softhsm2-util succeeded.
  bool initToken(const std::string& label, const std::string& pin = kUserPin) {
    return run("softhsm2-util --init-token --free --label '" + label + "' --so-pin " + kSoPin + " --pin " + pin) ==
           0;
  }

  // Runs a command with the store's environment; its exit status, and output in out.
  static int run(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    size_t n;
    std::string text;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    if (out) *out = text;
    return pclose(p);
  }

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace zextest
