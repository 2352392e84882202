// The built-in password prompts of the device layer: the Qt dialogs of the
// plug-in beside the library, and the terminal prompt.
#include "ZeXPassPrompt.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <openssl/crypto.h>

#include "ZeXPassDlgPlugin.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zelrtl2/password.h"
#include "zelrtl2/textcopy.h"
#include "zelrtl2/translate.h"
#include "zex/status.h"

namespace {

// ---- the plug-in ----------------------------------------------------------------------

struct DialogPlugin {
  ZeXPassDlgGetFunc get = nullptr;
  ZeXPassDlgMakeFunc make = nullptr;
};

// Loaded once, on the first prompt in a Qt process, and kept: a module that
// brought Qt's widgets in is not unloaded under them.
const DialogPlugin& dialogPlugin() {
  static const DialogPlugin plugin = [] {
    DialogPlugin p;
    void* module = loadLibraryBeside(reinterpret_cast<const void*>(&zexDialogPasswordPrompt), ZEX_PASSDLG_MODULE);
    if (module == nullptr) {
      QV_HLogFmtText(ZEX_E_MODULE_LOAD, "Ошибка загрузки библиотеки '%s': %s", ZEX_PASSDLG_MODULE,
                     lastLibraryError().c_str());
      return p;
    }
    p.get = reinterpret_cast<ZeXPassDlgGetFunc>(getProcAddress(module, ZEX_PASSDLG_GET_ENTRY));
    p.make = reinterpret_cast<ZeXPassDlgMakeFunc>(getProcAddress(module, ZEX_PASSDLG_MAKE_ENTRY));
    return p;
  }();
  return plugin;
}

// Qt's core library in the process; the plug-in itself asks whether an
// application with widgets runs.
bool qtInProcess() { return dlsym(RTLD_DEFAULT, "qVersion") != nullptr; }

ZeXPromptAnswer fromPlugin(int answer) {
  switch (answer) {
    case ZEX_PASSDLG_OK:
      return ZeXPromptAnswer::Ok;
    case ZEX_PASSDLG_CANCELLED:
      return ZeXPromptAnswer::Cancelled;
    default:
      return ZeXPromptAnswer::Unavailable;
  }
}

// ---- the terminal ---------------------------------------------------------------------

// A line typed at the terminal, wiped when it goes.
struct SecretLine {
  char text[1024] = {};
  size_t length = 0;
  bool overflow = false;  // more was typed than the line holds
  ~SecretLine() { OPENSSL_cleanse(text, sizeof text); }
  bool operator==(const SecretLine& o) const {
    return overflow == o.overflow && length == o.length && CRYPTO_memcmp(text, o.text, length) == 0;
  }
};

// The signals that end or stop the process while it waits at the prompt: each
// first puts the terminal's echo back.
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr size_t kPromptSignalCount = sizeof kPromptSignals / sizeof kPromptSignals[0];
constexpr size_t kStopSignalAt = kPromptSignalCount - 1;
static_assert(kPromptSignals[kStopSignalAt] == SIGTSTP);

// What the handler needs; filled before the handlers go in, read-only while they are in.
struct PromptSignalState {
  int fd = -1;
  termios saved{};
  pthread_t thread{};
  std::atomic<int> caught{0};
};
static_assert(std::atomic<int>::is_always_lock_free);
PromptSignalState gPromptSignals;

extern "C" void onPromptSignal(int signal) {
  const int savedErrno = errno;
  tcsetattr(gPromptSignals.fd, TCSANOW, &gPromptSignals.saved);
  // An ending signal is not lost to a stop that comes after it.
  if (signal == SIGTSTP) {
    int none = 0;
    gPromptSignals.caught.compare_exchange_strong(none, signal);
  } else {
    gPromptSignals.caught.store(signal);
  }
  // A signal another thread took still has to wake the prompt.
  if (!pthread_equal(pthread_self(), gPromptSignals.thread)) pthread_kill(gPromptSignals.thread, signal);
  errno = savedErrno;
}

// Echo off on the terminal for one line, with the signals above caught for as
// long as it lives. The signals stay blocked except while waiting for input, so
// none slips in between a look at what was caught and the wait. At the end the
// saved settings and the previous handlers are put back and a signal caught on
// the way out is raised again, to take its usual course.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) : lock_(mutex()) {
    if (tcgetattr(fd, &gPromptSignals.saved) != 0) return;
    quiet_ = gPromptSignals.saved;
    quiet_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet_.c_lflag |= ECHONL;
    fd_ = fd;
    gPromptSignals.fd = fd;
    gPromptSignals.thread = pthread_self();
    gPromptSignals.caught.store(0);
    sigemptyset(&blocked_);
    for (int signal : kPromptSignals) sigaddset(&blocked_, signal);
    pthread_sigmask(SIG_BLOCK, &blocked_, &mask_);
    struct sigaction ours {};
    ours.sa_handler = onPromptSignal;
    ours.sa_mask = blocked_;
    for (size_t i = 0; i < kPromptSignalCount; ++i) {
      sigaction(kPromptSignals[i], nullptr, &previous_[i]);
      // An ignored signal ends nothing: it stays ignored.
      installed_[i] = previous_[i].sa_handler != SIG_IGN && sigaction(kPromptSignals[i], &ours, nullptr) == 0;
    }
    // Nothing typed before the prompt is taken for the password.
    tcsetattr(fd_, TCSAFLUSH, &quiet_);
  }
  ~QuietTerminal() {
    if (fd_ < 0) return;
    tcsetattr(fd_, TCSANOW, &gPromptSignals.saved);
    restoreHandlers();
    const int signal = gPromptSignals.caught.exchange(0);
    lock_.unlock();
    // Raised while still blocked, taken when the mask is put back.
    if (signal != 0) raise(signal);
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

  enum class Wait { Input, Resumed, Ended };
  // Waits for input. Resumed: the process was stopped and goes on, echo off
  // again; Ended: an ending signal came or the wait failed.
  Wait wait() {
    // Not a terminal: a plain read, nothing to put back.
    if (fd_ < 0) return Wait::Input;
    for (;;) {
      const int signal = gPromptSignals.caught.load();
      if (signal == SIGTSTP) {
        stopHere();
        return Wait::Resumed;
      }
      if (signal != 0) return Wait::Ended;
      // The signals are let in only for the wait itself.
      pollfd p{fd_, POLLIN, 0};
      const int n = ppoll(&p, 1, nullptr, &mask_);
      if (n > 0) return Wait::Input;
      if (n < 0 && errno != EINTR) return Wait::Ended;
    }
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  void restoreHandlers() {
    for (size_t i = 0; i < kPromptSignalCount; ++i)
      if (installed_[i]) sigaction(kPromptSignals[i], &previous_[i], nullptr);
  }
  // The stop as the previous handler would have it; on the way back echo goes off again.
  void stopHere() {
    gPromptSignals.caught.store(0);
    tcsetattr(fd_, TCSANOW, &gPromptSignals.saved);
    struct sigaction ours {};
    sigaction(SIGTSTP, &previous_[kStopSignalAt], &ours);
    raise(SIGTSTP);
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    pthread_sigmask(SIG_BLOCK, &blocked_, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    tcsetattr(fd_, TCSAFLUSH, &quiet_);
  }

  std::unique_lock<std::mutex> lock_;
  int fd_ = -1;
  termios quiet_{};
  sigset_t blocked_{};
  sigset_t mask_{};
  struct sigaction previous_[kPromptSignalCount] {};
  bool installed_[kPromptSignalCount] = {};
};

// The process's controlling terminal for the length of one prompt.
class Terminal {
 public:
  Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  bool isOpen() const { return fd_ >= 0; }

  void write(const char* text) const { write(text, strlen(text)); }
  void write(const char* text, size_t left) const {
    while (left > 0) {
      const ssize_t n = ::write(fd_, text, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text += n;
      left -= static_cast<size_t>(n);
    }
  }

  // Shows the prompt and reads one line with echo off; false at the end of the
  // input, on an error or when a signal ended the wait. What does not fit the
  // line is read and dropped, and the line says so.
  bool readSecret(const char* prompt, SecretLine& line) const {
    line.length = 0;
    line.overflow = false;
    bool ended = false;
    {
      QuietTerminal quiet(fd_);
      showPrompt(prompt);
      for (;;) {
        const QuietTerminal::Wait wait = quiet.wait();
        if (wait == QuietTerminal::Wait::Resumed) {
          // Back from a stop: the prompt again, on a line of its own.
          write("\n");
          showPrompt(prompt);
          continue;
        }
        char c = 0;
        const ssize_t n = wait == QuietTerminal::Wait::Input ? ::read(fd_, &c, 1) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ended = true;
          break;
        }
        if (c == '\n' || c == '\r') break;
        if (line.length + 1 < sizeof line.text)
          line.text[line.length++] = c;
        else
          line.overflow = true;
      }
      line.text[line.length] = '\0';
      // At the end of the input (or at a signal) the typed newline never came.
      if (ended) write("\n");
    }
    return !ended;
  }

 private:
  void showPrompt(const char* prompt) const {
    // A label's trailing blank does not go before the colon.
    size_t promptLength = strlen(prompt);
    while (promptLength > 0 && prompt[promptLength - 1] == ' ') --promptLength;
    write(prompt, promptLength);
    write(": ");
  }

  int fd_;
};

// Whether the typed line fits the caller's buffer whole; if not, says so.
bool fitsOrRefused(const Terminal& tty, const SecretLine& password, unsigned size) {
  const unsigned room = static_cast<unsigned>(std::min<size_t>(size, sizeof password.text));
  if (!password.overflow && zexPasswordFits(password.length, room)) return true;
  tty.write(zexPassDlgRoomText(room).c_str());
  tty.write("\n");
  return false;
}

size_t utf8Length(const char* text) {
  size_t n = 0;
  for (const char* p = text; *p; ++p)
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++n;
  return n;
}

// The rules of the new-password dialog: the length between the limits, then the quality test.
bool newPasswordPasses(const char* password) {
  int minLength = 0, maxLength = 0;
  getPassMinMax(&minLength, &maxLength);
  const size_t length = utf8Length(password);
  if (length < static_cast<size_t>(minLength)) return false;
  if (maxLength > 0 && length > static_cast<size_t>(maxLength)) return false;
  return testPassword(password, minLength);
}

}  // namespace

ZeXPromptAnswer zexDialogPasswordPrompt(bool newPassword, char* buffer, unsigned size) {
  if (!qtInProcess()) return ZeXPromptAnswer::Unavailable;
  const DialogPlugin& plugin = dialogPlugin();
  if (newPassword) return plugin.make ? fromPlugin(plugin.make(buffer, size)) : ZeXPromptAnswer::Unavailable;
  return plugin.get ? fromPlugin(plugin.get(buffer, size)) : ZeXPromptAnswer::Unavailable;
}

ZeXPromptAnswer zexTerminalPasswordPrompt(bool newPassword, char* buffer, unsigned size) {
  const Terminal tty;
  if (!tty.isOpen()) return ZeXPromptAnswer::Unavailable;
  const ZeXPassDlgTexts& texts = zexPassDlgTexts(getCurrentLanguageID());
  SecretLine password;
  if (!newPassword) {
    tty.write(texts.accessCaption);
    tty.write("\n");
    for (;;) {
      // An empty line cancels, as the dialog takes no empty password.
      if (!tty.readSecret(texts.accessLabel, password) || password.length == 0) return ZeXPromptAnswer::Cancelled;
      if (!fitsOrRefused(tty, password, size)) continue;
      copyText(buffer, size, password.text);
      return ZeXPromptAnswer::Ok;
    }
  }
  tty.write(texts.newCaption);
  tty.write("\n");
  SecretLine confirmation;
  for (;;) {
    if (!tty.readSecret(texts.newLabel, password) || password.length == 0) return ZeXPromptAnswer::Cancelled;
    if (!tty.readSecret(texts.confirmLabel, confirmation)) return ZeXPromptAnswer::Cancelled;
    if (!(password == confirmation)) {
      tty.write(texts.mismatch);
      tty.write("\n");
      continue;
    }
    if (!fitsOrRefused(tty, password, size)) continue;
    if (!newPasswordPasses(password.text)) {
      tty.write(zmrTranslateString(ZEX_PASSDLG_QUALITY_CAPTION));
      tty.write(": ");
      tty.write(zmrTranslateString(ZEX_PASSDLG_QUALITY_TEXT));
      tty.write("\n");
      continue;
    }
    copyText(buffer, size, password.text);
    return ZeXPromptAnswer::Ok;
  }
}
