// A temporary folder per test, with the per-user registry and the shared folders inside it,
// and a catcher of the log lines written while it lives.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zelrtl2/log.h"

namespace rctest {

// The environment variables set here belong to the whole process, so the object constructed last
// decides which folders later lookups see.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique name over the six X characters, so this has to be a writable
    // array.
    char tmpl[] = "/tmp/zex-rcconf-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("ZEX_REGISTRY_FILE", (dir_ + "/registry").c_str(), 1);
    std::filesystem::create_directories(dir_ + "/public");
    std::filesystem::create_directories(dir_ + "/allusers");
    setenv("PUBLIC", (dir_ + "/public").c_str(), 1);
    setenv("ALLUSERSPROFILE", (dir_ + "/allusers").c_str(), 1);
  }
  ~TempDir() {
    // Passing an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A copy would have its destructor remove the same folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Parent folders come first because ofstream does not create them. The temporary stream closes
  // at the end of its statement, so the file is complete on return.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = path(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // A file that cannot be opened reads as an empty string.
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

struct LogLine {
  uint32_t status;
  std::string text;
};

class LogCatcher {
 public:
  // The lines are static because the hook has no object to write to; each new catcher therefore
  // clears them.
  LogCatcher() { previous_ = csSetQV_HLogOutFunc(&LogCatcher::hook); lines().clear(); }
  // Nested catchers must end in reverse order for the right hook to come back.
  ~LogCatcher() { csSetQV_HLogOutFunc(previous_); }
  static std::vector<LogLine>& lines() {
    static std::vector<LogLine> all;
    return all;
  }
  // An empty part matches any text, so the status alone decides.
  bool has(uint32_t status, const std::string& part = "") const {
    for (const auto& l : lines())
      if (l.status == status && l.text.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static void hook(ZLogLevel, uint32_t status, const char* text) { lines().push_back({status, text ? text : ""}); }
  QV_HLogOutFunc previous_;
};

}  // namespace rctest
