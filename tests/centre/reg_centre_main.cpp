// The test registration centre as a program; see reg_centre.h for its switches.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "reg_centre.h"

int main(int argc, char** argv) {
  zecentre::Options options;
  std::string urlFile;
  const std::string e = zecentre::parseArguments(argc, argv, options, urlFile);
  if (!e.empty() || urlFile.empty()) {
    std::fprintf(stderr, "reg_centre: %s\n", e.empty() ? "--url-file is required" : e.c_str());
    return 2;
  }
  // The signals are taken by sigwait below: every thread started from here on
  // inherits the blocked set, so none of them is interrupted.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  zecentre::Centre centre(options);
  const std::string failed = centre.start();
  if (!failed.empty()) {
    std::fprintf(stderr, "reg_centre: %s\n", failed.c_str());
    return 1;
  }
  // Written whole under another name first: a reader never sees half a URL.
  const std::string tmp = urlFile + ".tmp";
  {
    std::ofstream f(tmp);
    f << centre.url() << "\n";
  }
  if (std::rename(tmp.c_str(), urlFile.c_str()) != 0) {
    std::fprintf(stderr, "reg_centre: URL file not written\n");
    return 1;
  }
  std::fprintf(stderr, "reg_centre: listening at %s (work folder %s)\n", centre.url().c_str(),
               centre.workDir().c_str());
  int sig = 0;
  sigwait(&stopSignals, &sig);
  centre.stop();
  return 0;
}
