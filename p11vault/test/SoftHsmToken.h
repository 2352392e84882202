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

  // What softhsm2-util --show-slots prints.
  static std::string showSlots() {
    std::string out;
    run("softhsm2-util --show-slots", &out);
    return out;
  }
  // The serial number softhsm2-util prints for the token of that label (printed before it).
  static std::string serialOf(const std::string& label) {
    const std::string out = showSlots();
    const size_t at = out.find("Label:            " + label + " ");
    if (at == std::string::npos) return {};
    const size_t s = out.rfind("Serial number:", at);
    if (s == std::string::npos) return {};
    size_t b = s + 14;
    while (out[b] == ' ') ++b;
    return out.substr(b, out.find('\n', b) - b);
  }
  // pkcs11-tool of the module, with its options following.
  static std::string tool(const std::string& module) { return "pkcs11-tool --module " + module + " "; }
  static bool havePkcs11Tool() { return run("command -v pkcs11-tool") == 0; }
  // Logs in to the token as the user with pkcs11-tool; true when the PIN is taken.
  static bool userLoginWorks(const std::string& module, const std::string& label, const std::string& pin) {
    return run(tool(module) + "--token-label '" + label + "' --login --pin '" + pin + "' --list-objects") == 0;
  }
  // Logs in as the security officer with pkcs11-tool (it needs a read-write session, which its
  // user PIN initialisation opens; the user PIN is set to userPin again).
  static bool soLoginWorks(const std::string& module, const std::string& label, const std::string& soPin,
                           const std::string& userPin) {
    return run(tool(module) + "--token-label '" + label + "' --login --login-type so --so-pin '" + soPin +
               "' --init-pin --new-pin '" + userPin + "'") == 0;
  }

 private:
  std::string dir_;
};

}  // namespace zextest
