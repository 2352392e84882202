// The device layer's terminal prompt for passwords: a child process on a
// pseudo-terminal of its own asks through the exported calls while the test
// types at the terminal and reads what it shows.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "zelrtl2/password.h"
#include "zelrtl2/translate.h"
#include "zex/ZeXDevices.h"

namespace {

// Sets the current language through a translation table of that language.
void useLanguage(int language, const std::string& entries = {}) {
  char path[] = "/tmp/zexpromptXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "@language " + std::to_string(language) + " test\n" + entries;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  ASSERT_EQ(initTranslationSystem(path, language), 0u);
  unlink(path);
  ASSERT_EQ(getCurrentLanguageID(), language);
}

// The child's answer: whether the call answered true, the buffer, whether the
// terminal echoed again once the call was over, and how the signal handlers
// stood afterwards.
struct Answer {
  bool ok = false;
  std::string password;
  bool echoAfter = false;
  bool ownHandlerRan = false;  // the program's own SIGINT handler was called
  bool handlersBack = false;   // every handler the prompt touches is as before it
  int status = 0;              // how the child ended
};

// How the child stands before it asks.
enum class Sigint { Default, Own, Ignored };
struct ChildSetup {
  bool newPassword = false;
  unsigned size = 64;
  Sigint sigint = Sigint::Default;
  // The prompt runs as a job in the foreground of a small shell that notes on
  // the terminal when the job stops and lets it go on when the test says so;
  // without a shell around it a stop signal is dropped by the kernel.
  bool jobControl = false;
};

constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
volatile sig_atomic_t gOwnSigintRan = 0;
void onOwnSigint(int) { gOwnSigintRan = 1; }

// The shell's side: waits for the job, notes each stop and continues the job
// when a byte comes on control; ends as the job ended.
[[noreturn]] void runShell(pid_t job, int control) {
  setpgid(job, job);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) _exit(2);
    if (!WIFSTOPPED(status)) _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    const char note[] = "[stopped]\n";
    if (write(STDOUT_FILENO, note, sizeof note - 1) < 0) _exit(4);
    char c = 0;
    if (read(control, &c, 1) != 1) _exit(5);
    kill(-job, SIGCONT);
  }
}

[[noreturn]] void runPrompt(const ChildSetup& setup, int report) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  struct sigaction own {};
  own.sa_handler = setup.sigint == Sigint::Own ? onOwnSigint : setup.sigint == Sigint::Ignored ? SIG_IGN : SIG_DFL;
  sigaction(SIGINT, &own, nullptr);
  struct sigaction before[std::size(kPromptSignals)] {};
  for (size_t i = 0; i < std::size(kPromptSignals); ++i) sigaction(kPromptSignals[i], nullptr, &before[i]);
  char buffer[2048];
  memset(buffer, 'x', sizeof buffer);
  const bool ok = setup.newPassword ? makePassSDKDlg(buffer, setup.size, nullptr)
                                    : getPassSDKDlg(buffer, setup.size, nullptr);
  bool handlersBack = true;
  for (size_t i = 0; i < std::size(kPromptSignals); ++i) {
    struct sigaction now {};
    sigaction(kPromptSignals[i], nullptr, &now);
    handlersBack = handlersBack && now.sa_handler == before[i].sa_handler;
  }
  termios t{};
  tcgetattr(STDIN_FILENO, &t);
  std::string out;
  out += ok ? '1' : '0';
  out += (t.c_lflag & ECHO) ? '1' : '0';
  out += gOwnSigintRan ? '1' : '0';
  out += handlersBack ? '1' : '0';
  out.append(buffer, strnlen(buffer, setup.size));
  const bool written = write(report, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  _exit(written ? 0 : 1);
}

class TerminalPrompt {
 public:
  TerminalPrompt(bool newPassword, unsigned size) : TerminalPrompt(ChildSetup{newPassword, size}) {}
  explicit TerminalPrompt(const ChildSetup& setup) {
    int report[2], control[2];
    if (pipe(report) != 0) return;
    if (pipe(control) != 0) {
      close(report[0]);
      close(report[1]);
      return;
    }
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      close(report[0]);
      close(control[1]);
      if (setup.jobControl) {
        const pid_t job = fork();
        if (job > 0) {
          close(report[1]);
          runShell(job, control[0]);
        }
        // The job takes the terminal, as a shell hands it to a job it runs in the foreground.
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
      }
      runPrompt(setup, report[1]);
    }
    close(report[1]);
    close(control[0]);
    report_ = report[0];
    control_ = control[1];
  }
  ~TerminalPrompt() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (report_ >= 0) close(report_);
    if (control_ >= 0) close(control_);
  }
  bool started() const { return pid_ > 0 && master_ >= 0 && report_ >= 0; }

  // Reads what the terminal shows until text has appeared since the last wait.
  bool waitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const size_t at = shown_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) return shown_.find(text, seen_) != std::string::npos;
      shown_.append(chunk, static_cast<size_t>(n));
    }
  }
  void type(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void send(int signal) const { kill(pid_, signal); }
  // Lets the stopped job of the shell go on.
  void resume() { ASSERT_EQ(write(control_, "c", 1), 1); }
  bool echoOn() const {
    termios t{};
    tcgetattr(master_, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  // All the terminal showed, read to the end.
  const std::string& shown() {
    waitFor("\x01never shown\x01");
    return shown_;
  }
  Answer finish() {
    std::string out;
    char chunk[256];
    for (;;) {
      pollfd p{report_, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) {
        // Still at the prompt after all that time: the case failed, the child goes.
        kill(pid_, SIGKILL);
        break;
      }
      const ssize_t n = read(report_, chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    Answer a;
    waitpid(pid_, &a.status, 0);
    reaped_ = true;
    if (out.size() < 4) return a;
    a.ok = out[0] == '1';
    a.echoAfter = out[1] == '1';
    a.ownHandlerRan = out[2] == '1';
    a.handlersBack = out[3] == '1';
    a.password = out.substr(4);
    return a;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int report_ = -1;
  int control_ = -1;
  bool reaped_ = false;
  std::string shown_;
  size_t seen_ = 0;
};

std::string repeated(const char* piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

class PasswordPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerPCBK(nullptr, nullptr, nullptr, nullptr);
    setPassMinMax(8, 0);
  }
  void TearDown() override {
    clearTranslations();
    setPassMinMax(8, 0);
  }
};

TEST_F(PasswordPromptTest, TerminalTakesThePasswordWithEchoOff) {
  useLanguage(1);
  struct Case {
    const char* typed;
    unsigned size;
    bool ok;
    const char* password;
  } const cases[] = {
      {"Secret-77\n", 64, true, "Secret-77"},
      {"Пароль-2026\n", 64, true, "Пароль-2026"},
      {"\n", 64, false, ""},    // an empty line cancels
      {"\x04", 64, false, ""},  // so does the end of the input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TerminalPrompt prompt(false, c.size);
    ASSERT_TRUE(prompt.started());
    ASSERT_TRUE(prompt.waitFor("Доступ к носителю ключей"));
    ASSERT_TRUE(prompt.waitFor("Введите пароль доступа к носителю: "));
    EXPECT_FALSE(prompt.echoOn());
    prompt.type(c.typed);
    const Answer a = prompt.finish();
    EXPECT_EQ(a.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(a.password, c.password);
    }
    EXPECT_TRUE(a.echoAfter) << "echo is back once the password is in";
    EXPECT_TRUE(a.handlersBack);
    EXPECT_EQ(prompt.shown().find("Secret"), std::string::npos) << prompt.shown();
    EXPECT_EQ(prompt.shown().find("Пароль-"), std::string::npos) << prompt.shown();
  }
}

// A password whose bytes do not fit the caller's buffer is never cut: the prompt
// says so and asks again; one that just fits is taken whole.
TEST_F(PasswordPromptTest, TerminalRefusesAPasswordThatDoesNotFit) {
  const std::string fitting = repeated("Ж", 31) + "7";  // 63 bytes
  struct Case {
    const char* what;
    bool newPassword;
    int language;
    unsigned size;
    std::string tooLong;
    const char* refusal;
  } const cases[] = {
      {"ASCII over the buffer", false, 1, 64, repeated("a", 70),
       "Пароль не помещается в 63 байт (буква кириллицы занимает два байта)!"},
      // 32 Cyrillic letters are 64 bytes, one more than the buffer holds.
      {"Cyrillic, one byte over", false, 1, 64, repeated("Ж", 31) + "77",
       "Пароль не помещается в 63 байт (буква кириллицы занимает два байта)!"},
      {"longer than a typed line holds", false, 1, 2048, repeated("a", 1100),
       "Пароль не помещается в 1023 байт (буква кириллицы занимает два байта)!"},
      {"new password, translated", true, 2, 64, repeated("Ж", 36) + "2026",
       "Пароль не вміщується в 63 байт (літера кирилиці займає два байти)!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useLanguage(c.language, c.language != 2 ? std::string()
                                            : "Пароль не помещается в %s байт (буква кириллицы занимает два байта)!\t"
                                              "Пароль не вміщується в %s байт (літера кирилиці займає два байти)!\n");
    setPassMinMax(8, 0);
    TerminalPrompt prompt(c.newPassword, c.size);
    ASSERT_TRUE(prompt.started());
    const char* label = c.newPassword ? "Введіть новий пароль ключів: " : "Введите пароль доступа к носителю: ";
    for (const std::string& typed : {c.tooLong, fitting}) {
      ASSERT_TRUE(prompt.waitFor(label));
      prompt.type(typed + "\n");
      if (c.newPassword) {
        ASSERT_TRUE(prompt.waitFor("Підтвердіть новий пароль: "));
        prompt.type(typed + "\n");
      }
      if (typed == c.tooLong) {
        ASSERT_TRUE(prompt.waitFor(c.refusal)) << prompt.shown();
      }
    }
    const Answer a = prompt.finish();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.password, fitting);
    EXPECT_TRUE(a.echoAfter);
  }
}

// A signal that ends the program at the prompt finds the terminal's echo back
// on before it takes its usual course.
TEST_F(PasswordPromptTest, EchoIsBackWhenASignalEndsTheProgramAtThePrompt) {
  useLanguage(1);
  struct Case {
    const char* what;
    const char* typed;  // a key typed at the terminal, else the signal sent
    int signal;
  } const cases[] = {
      {"Ctrl-C", "\x03", SIGINT},
      {"Ctrl-\\", "\x1c", SIGQUIT},
      {"SIGTERM", nullptr, SIGTERM},
      {"SIGHUP", nullptr, SIGHUP},
  };
  for (const bool newPassword : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (newPassword ? ", new password" : ""));
      TerminalPrompt prompt(newPassword, 64);
      ASSERT_TRUE(prompt.started());
      ASSERT_TRUE(prompt.waitFor(newPassword ? "Введите новый пароль: " : "Введите пароль доступа к носителю: "));
      ASSERT_FALSE(prompt.echoOn());
      if (c.typed != nullptr)
        prompt.type(c.typed);
      else
        prompt.send(c.signal);
      const Answer a = prompt.finish();
      ASSERT_TRUE(WIFSIGNALED(a.status)) << a.status;
      EXPECT_EQ(WTERMSIG(a.status), c.signal);
      EXPECT_TRUE(prompt.echoOn());
    }
  }
}

// The program's own disposition of a signal stays in force: its handler is
// called once the terminal is back (the prompt then answers "cancelled"), an
// ignored signal stays ignored, and the handlers are as before afterwards.
TEST_F(PasswordPromptTest, ThePreviousHandlersStayInForce) {
  useLanguage(1);
  {
    SCOPED_TRACE("own handler");
    TerminalPrompt prompt(ChildSetup{false, 64, Sigint::Own});
    ASSERT_TRUE(prompt.started());
    ASSERT_TRUE(prompt.waitFor("Введите пароль доступа к носителю: "));
    prompt.type("Secr\x03");
    const Answer a = prompt.finish();
    ASSERT_TRUE(WIFEXITED(a.status));
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.ownHandlerRan);
    EXPECT_TRUE(a.echoAfter);
    EXPECT_TRUE(a.handlersBack);
  }
  {
    SCOPED_TRACE("ignored");
    TerminalPrompt prompt(ChildSetup{false, 64, Sigint::Ignored});
    ASSERT_TRUE(prompt.started());
    ASSERT_TRUE(prompt.waitFor("Введите пароль доступа к носителю: "));
    prompt.type("\x03Secret-77\n");
    const Answer a = prompt.finish();
    ASSERT_TRUE(WIFEXITED(a.status));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.password, "Secret-77");
    EXPECT_TRUE(a.handlersBack);
  }
}

// Ctrl-Z at the prompt: the job stops with echo on; when it goes on, echo is
// off again and the prompt asks anew.
TEST_F(PasswordPromptTest, StoppedAtThePromptEchoesUntilItGoesOn) {
  useLanguage(1);
  ChildSetup setup;
  setup.jobControl = true;
  TerminalPrompt prompt(setup);
  ASSERT_TRUE(prompt.started());
  ASSERT_TRUE(prompt.waitFor("Введите пароль доступа к носителю: "));
  ASSERT_FALSE(prompt.echoOn());
  prompt.type("\x1a");
  ASSERT_TRUE(prompt.waitFor("[stopped]"));
  ASSERT_TRUE(prompt.echoOn()) << "echo is on while the job is stopped";
  prompt.resume();
  ASSERT_TRUE(prompt.waitFor("Введите пароль доступа к носителю: "));
  EXPECT_FALSE(prompt.echoOn());
  prompt.type("Secret-77\n");
  const Answer a = prompt.finish();
  ASSERT_TRUE(WIFEXITED(a.status)) << a.status;
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.password, "Secret-77");
  EXPECT_TRUE(a.echoAfter);
  EXPECT_TRUE(a.handlersBack);
  EXPECT_EQ(prompt.shown().find("Secret"), std::string::npos) << prompt.shown();
}

// The new password is asked twice; a confirmation that differs, a length out of
// the limits and a password that fails the quality test are refused and asked again.
TEST_F(PasswordPromptTest, TerminalAsksForANewPasswordUntilItPasses) {
  useLanguage(2);
  setPassMinMax(8, 12);
  TerminalPrompt prompt(true, 64);
  ASSERT_TRUE(prompt.started());
  ASSERT_TRUE(prompt.waitFor("Завдання нового пароля"));
  struct Step {
    const char* first;
    const char* second;
    const char* answer;
  } const refused[] = {
      {"Secret-77\n", "Secret-78\n", "Паролі не збігаються"},
      {"secret-pass\n", "secret-pass\n", "Введенный Вами пароль не соответствует текущим требованиям качества!"},
      {"Secret-777777\n", "Secret-777777\n", "Введенный Вами пароль не соответствует текущим требованиям качества!"},
  };
  for (const Step& s : refused) {
    SCOPED_TRACE(s.first);
    ASSERT_TRUE(prompt.waitFor("Введіть новий пароль ключів: "));
    EXPECT_FALSE(prompt.echoOn());
    prompt.type(s.first);
    ASSERT_TRUE(prompt.waitFor("Підтвердіть новий пароль: "));
    EXPECT_FALSE(prompt.echoOn());
    prompt.type(s.second);
    ASSERT_TRUE(prompt.waitFor(s.answer));
  }
  ASSERT_TRUE(prompt.waitFor("Введіть новий пароль ключів: "));
  prompt.type("Secret-7777\n");
  ASSERT_TRUE(prompt.waitFor("Підтвердіть новий пароль: "));
  prompt.type("Secret-7777\n");
  const Answer a = prompt.finish();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.password, "Secret-7777");
  EXPECT_TRUE(a.echoAfter);
  EXPECT_EQ(prompt.shown().find("ecret-7"), std::string::npos) << prompt.shown();
}

TEST_F(PasswordPromptTest, NewPasswordPromptEndsWithTheInput) {
  useLanguage(1);
  TerminalPrompt prompt(true, 64);
  ASSERT_TRUE(prompt.started());
  ASSERT_TRUE(prompt.waitFor("Задание нового пароля"));
  ASSERT_TRUE(prompt.waitFor("Введите новый пароль: "));
  prompt.type("Secret-77\n");
  ASSERT_TRUE(prompt.waitFor("Подтвердите новый пароль: "));
  prompt.type("\x04");
  const Answer a = prompt.finish();
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.echoAfter);
}

// Without a terminal and without a Qt application nothing is asked and nothing blocks.
TEST_F(PasswordPromptTest, WithoutTerminalNothingIsAsked) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // no controlling terminal from here on
    char buffer[32];
    const bool asked = getPassSDKDlg(buffer, sizeof buffer, nullptr) || makePassSDKDlg(buffer, sizeof buffer, nullptr);
    _exit(asked ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
