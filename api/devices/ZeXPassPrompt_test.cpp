// The device layer's terminal prompt for passwords: a child process on a
// pseudo-terminal of its own asks through the exported calls while the test
// types at the terminal and reads what it shows.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zelrtl2/password.h"
#include "zelrtl2/translate.h"
#include "zex/ZeXDevices.h"

namespace {

// Sets the current language through a translation table of that language.
void useLanguage(int language) {
  char path[] = "/tmp/zexpromptXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "@language " + std::to_string(language) + " test\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  ASSERT_EQ(initTranslationSystem(path, language), 0u);
  unlink(path);
  ASSERT_EQ(getCurrentLanguageID(), language);
}

// The child's answer: whether the call answered true, the buffer, and whether
// the terminal echoed again once the call was over.
struct Answer {
  bool ok = false;
  std::string password;
  bool echoAfter = false;
};

class TerminalPrompt {
 public:
  TerminalPrompt(bool newPassword, unsigned size) {
    int report[2];
    if (pipe(report) != 0) return;
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      close(report[0]);
      char buffer[256];
      memset(buffer, 'x', sizeof buffer);
      const bool ok = newPassword ? makePassSDKDlg(buffer, size, nullptr) : getPassSDKDlg(buffer, size, nullptr);
      termios t{};
      tcgetattr(STDIN_FILENO, &t);
      std::string out;
      out += ok ? '1' : '0';
      out += (t.c_lflag & ECHO) ? '1' : '0';
      out.append(buffer, strnlen(buffer, size));
      const bool written = write(report[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
      _exit(written ? 0 : 1);
    }
    close(report[1]);
    report_ = report[0];
  }
  ~TerminalPrompt() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (report_ >= 0) close(report_);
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
      if (poll(&p, 1, 60000) <= 0) break;
      const ssize_t n = read(report_, chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    Answer a;
    if (out.size() < 2) return a;
    a.ok = out[0] == '1';
    a.echoAfter = out[1] == '1';
    a.password = out.substr(2);
    return a;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int report_ = -1;
  bool reaped_ = false;
  std::string shown_;
  size_t seen_ = 0;
};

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
      {"Secret-77\n", 8, true, "Secret-"},  // cut to the room given
      {"\n", 64, false, ""},                // an empty line cancels
      {"\x04", 64, false, ""},              // so does the end of the input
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
    EXPECT_EQ(prompt.shown().find("Secret"), std::string::npos) << prompt.shown();
    EXPECT_EQ(prompt.shown().find("Пароль-"), std::string::npos) << prompt.shown();
  }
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
