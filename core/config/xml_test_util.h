/*
 * Ties outside state to the life of test objects: a folder on disk to XmlTempDir and the log
 * output function to LogCatcher. Paths from file() and write() are usable until their XmlTempDir
 * ends, which deletes everything below it. The log hook is a plain function that finds its catcher
 * through one static pointer, so two catchers must not live at the same time.
 */
#pragma once
// Shared by the configuration tests: a temporary folder, a log catcher, file helpers
// and the outside well-formedness checker.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zelrtl2/log.h"

class XmlTempDir {
 public:
  XmlTempDir() {
    // mkdtemp fills in the six X characters in place, so it needs a writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zexcfg-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~XmlTempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string f = file(name);
    std::filesystem::create_directories(std::filesystem::path(f).parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(f, std::ios::binary) << text;
    return f;
  }

 private:
  std::string path_;
};

inline std::string readAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Collects the statuses and lines logged while it lives.
class LogCatcher {
 public:
  LogCatcher() : previous_(csSetQV_HLogOutFunc(&LogCatcher::hook)) { current() = this; }
  ~LogCatcher() {
    csSetQV_HLogOutFunc(previous_);
    current() = nullptr;
  }
  bool has(uint32_t status) const {
    for (const auto& e : entries)
      if (e.first == status) return true;
    return false;
  }
  bool hasText(const std::string& part) const {
    for (const auto& e : entries)
      if (e.second.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::pair<uint32_t, std::string>> entries;

 private:
  static LogCatcher*& current() {
    static LogCatcher* c = nullptr;
    return c;
  }
  static void hook(ZLogLevel, uint32_t status, const char* text) {
    if (current() != nullptr) current()->entries.emplace_back(status, text ? text : "");
  }
  QV_HLogOutFunc previous_;
};

// 0 when the outside checker (xmllint) finds the file well-formed.
inline int xmllintCheck(const std::string& file) {
  const std::string cmd = "xmllint --noout '" + file + "' 2>/dev/null";
  return std::system(cmd.c_str());
}
