// The built-in password prompts of the device layer: the Qt dialogs of the
// plug-in beside the library, and the terminal prompt.
#include "ZeXPassPrompt.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  ~SecretLine() { OPENSSL_cleanse(text, sizeof text); }
  bool operator==(const SecretLine& o) const {
    return length == o.length && CRYPTO_memcmp(text, o.text, length) == 0;
  }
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
  // input or on an error. What does not fit the line is read and dropped.
  bool readSecret(const char* prompt, SecretLine& line) const {
    termios saved{};
    const bool tty = tcgetattr(fd_, &saved) == 0;
    if (tty) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
      quiet.c_lflag |= ECHONL;
      // Nothing typed before the prompt is taken for the password.
      tcsetattr(fd_, TCSAFLUSH, &quiet);
    }
    // A label's trailing blank does not go before the colon.
    size_t promptLength = strlen(prompt);
    while (promptLength > 0 && prompt[promptLength - 1] == ' ') --promptLength;
    write(prompt, promptLength);
    write(": ");
    line.length = 0;
    bool ended = false;
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(fd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = true;
        break;
      }
      if (c == '\n' || c == '\r') break;
      if (line.length + 1 < sizeof line.text) line.text[line.length++] = c;
    }
    line.text[line.length] = '\0';
    if (tty) tcsetattr(fd_, TCSANOW, &saved);
    // At the end of the input the typed newline never came.
    if (ended) write("\n");
    return !ended;
  }

 private:
  int fd_;
};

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
    // An empty line cancels, as the dialog takes no empty password.
    if (!tty.readSecret(texts.accessLabel, password) || password.length == 0) return ZeXPromptAnswer::Cancelled;
    copyText(buffer, size, password.text);
    return ZeXPromptAnswer::Ok;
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
