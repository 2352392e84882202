// Test fixture helper: runs the centre program in a child process for one
// test. start() waits for the URL file; the destructor ends the program
// (SIGTERM, then SIGKILL), and the child is also killed when the test process
// dies, so no centre outlives a failed test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zecentre {

class CentreProcess {
 public:
  CentreProcess() = default;
  ~CentreProcess();
  CentreProcess(const CentreProcess&) = delete;
  CentreProcess& operator=(const CentreProcess&) = delete;

  // Runs the program with the arguments (the URL file is added); the text of
  // what failed, empty once the URL is known.
  std::string start(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& urlFile, int timeoutSeconds = 60);
  // SIGTERM and a wait; true when it ended by itself with exit code 0.
  bool stop();
  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace zecentre
