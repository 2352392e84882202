/*
 * Runs the program as a child process and learns from the first line of its URL file that it is
 * ready. The process id is kept from the fork until the child has been reaped and then goes back
 * to -1, which lets start() be called again and makes a further stop() do nothing.
 */
#include "centre_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace zecentre {

namespace {

// Waits for the child up to the time; true with its status once it ended.
bool waitFor(pid_t pid, int& status, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string CentreProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::string& urlFile, int timeoutSeconds) {
  if (pid_ > 0) return "already running";
  // A file left from an earlier run would otherwise be taken for the new program's URL.
  unlink(urlFile.c_str());
  std::vector<std::string> args{program, "--url-file", urlFile};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into args, which must not change from here until execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) return "fork failed";
  if (pid_ == 0) {
    // Killed with the test process, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would come, so the child ends itself.
    if (getppid() != parent) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream f(urlFile);
    std::string line;
    // The file may exist before its line is written, so an empty one means wait on.
    if (f && std::getline(f, line) && !line.empty()) {
      url_ = line;
      return "";
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped here; its id may be reused and must not be signalled later.
      pid_ = -1;
      return "the centre ended before it wrote its URL";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return "no URL from the centre in time";
}

bool CentreProcess::stop() {
  if (pid_ <= 0) return false;
  int status = 0;
  kill(pid_, SIGTERM);
  bool clean = false;
  if (waitFor(pid_, status, std::chrono::seconds(30))) {
    clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } else {
    kill(pid_, SIGKILL);
    // Reaps the killed child, so that no zombie stays behind.
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  url_.clear();
  return clean;
}

CentreProcess::~CentreProcess() { stop(); }

}  // namespace zecentre
