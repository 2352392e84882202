// The program's start: the command-line table, the exit paths of the start sequence (help,
// cancelled prompt, broken descriptor), the settings dialog at start, the application title,
// the translator of the main window, the prompt coming back after a wrong password, a
// container without data, the token-chooser flags, and each abnormal end in a child.
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QFile>
#include <QTest>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "AppTestKit.h"
#include "zelrtl2/translate.h"
#include "DialogDriver.h"
#include "WorkspaceTestKit.h"
#include "dialogs/CommonDialogs.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "prompt/LoadPrompt.h"
#include "settings/ViewerConfigForm.h"
#include "settings/ViewerSettings.h"
#include "translation/FormsTranslation.h"
#include "update/Updation.h"
#include "CompoundHistoryEdit.h"
#include "zelrtl2/abort.h"
#include "workspace/CtxListsViewFrame.h"
#include "workspace/ViewCtxForm.h"
#include "workspace/ViewPrivatesFrame.h"
#include "workspace/ViewPrivatesFrameEx.h"
#include "zex/cfg_macro.h"
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXDevices.h"
#include "SoftHsmToken.h"
#include "zex/capi/ZeXApiPchk.h"
#include "p11vault/p11vault.h"
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its header does not ship with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

constexpr const char* kPassword = "pass12345";

void answerPrompt(QDialog* d, const QString& password, const QString& location = QString()) {
  auto* p = qobject_cast<TNctxLoadPaswordPrompt*>(d);
  if (p == nullptr) return d->reject();
  if (!location.isEmpty()) p->frame->setLocationText(location);
  p->PasswordEdit->setText(password);
  p->okClick();
}
void pressOk(QDialog* d) { d->done(mrOk); }

}  // namespace

class ProgramTest : public QObject {
  Q_OBJECT
  std::unique_ptr<apptest::TestEnv> env_;

 private slots:
  // One folder for the whole run: the program's folders are worked out once per process.
  // The program runs in its design language here: the shipped translations have their own test.
  void initTestCase() {
    env_ = std::make_unique<apptest::TestEnv>();
    QVERIFY(storeLanguageID(1));
  }
  void cleanupTestCase() { env_.reset(); }
  void init() {
    apptest::startCore();
    viewerStartup() = TViewerStartup();
    setCmdLineContainer("");
  }

  void commandLine_data();
  void commandLine();
  void helpStopsBeforeAnyWindow();
  void cancelAtFirstPromptEndsQuietly();
  void brokenDescriptorEndsWithItsMessage();
  void wrongPasswordBringsThePromptBack();
  void containerWithoutDataOpensOnDetails();
  void tokenWithoutDataContainerAsks();
  void tokenChooserFlags();
  void abnormalEndsInAChild_data();
  void abnormalEndsInAChild();
  void abnormalEndNeverHangs_data();
  void abnormalEndNeverHangs();
  void handlerStackHasAGuardPage();
  void configAtStartSetsUpTheClient();
  void translatorMarksOtherWindows();
  void passwordDialogsCheckQuality();
};

void ProgramTest::commandLine_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("goesOn");
  QTest::addColumn<QString>("container");
  QTest::addColumn<bool>("config");
  QTest::addColumn<bool>("debug");
  QTest::addColumn<bool>("caHsm");
  QTest::newRow("/CONFIG acts as -config") << QStringList{"/CONFIG"} << true << "" << true << false << false;
  QTest::newRow("-Help shows the help") << QStringList{"-Help"} << false << "" << false << false << false;
  QTest::newRow("the second name wins, case kept")
      << QStringList{"/tmp/a.pfx", "/tmp/Keys/B.PFX"} << true << "/tmp/Keys/B.PFX" << false << false << false;
  QTest::newRow("unknown switch ignored") << QStringList{"-x", "k.pfx", "-y"} << true << "k.pfx" << false << false << false;
  QTest::newRow("empty argument skipped") << QStringList{"k.pfx", ""} << true << "k.pfx" << false << false << false;
  QTest::newRow("-dbg -? sets debug, then help") << QStringList{"-dbg", "-?", "-cahsm"} << false << "" << false << true
                                                 << false;
  QTest::newRow("-cahsm") << QStringList{"-CaHsm"} << true << "" << false << false << true;
}

void ProgramTest::commandLine() {
  QFETCH(QStringList, args);
  QFETCH(bool, goesOn);
  QFETCH(QString, container);
  wstest::Modal modal;
  modal.answers = {pressOk};
  modal.arm();
  QCOMPARE(parseCommandLine(args), goesOn);
  QCOMPARE(QString::fromUtf8(cmdLineContainer().c_str()), container);
  QTEST(viewerStartup().config, "config");
  QTEST(viewerStartup().debug, "debug");
  QTEST(viewerStartup().caHsm, "caHsm");
  if (!goesOn) {
    QTRY_COMPARE(modal.seen.size(), 1);
    QVERIFY(modal.seen[0].contains(QStringLiteral("Командная строка:")));
    QVERIFY(modal.seen[0].contains(QString(58, QLatin1Char(' ')) + QStringLiteral("c контейнером  личных ключей;")));
  } else {
    QTest::qWait(30);
    QVERIFY(modal.seen.isEmpty());
  }
}

void ProgramTest::helpStopsBeforeAnyWindow() {
  QVERIFY(!wstest::installShippedFiles().isEmpty());
  wstest::Modal modal;
  modal.answers = {pressOk};
  modal.arm();
  QCOMPARE(runViewerProgram({QStringLiteral("-dbg"), QStringLiteral("-?")}), 0);
  QCOMPARE(modal.seen.size(), 1);
  QVERIFY(modal.seen[0].startsWith(QStringLiteral("box:")));
  QVERIFY(viewerStartup().debug);
}

void ProgramTest::cancelAtFirstPromptEndsQuietly() {
  QVERIFY(!wstest::installShippedFiles().isEmpty());
  wstest::Modal modal;
  modal.answers = {[](QDialog* d) { d->reject(); }};
  modal.arm();
  QCOMPARE(runViewerProgram({QStringLiteral("-noupd")}), 0);
  QTest::qWait(50);
  QCOMPARE(modal.seen, QStringList{QStringLiteral("prompt")});
  // The program's title is kept for the about box; Qt's display name stays unset, as Qt would
  // add it to the title of every window and dialog.
  QCOMPARE(QString::fromUtf8(appTitle().c_str()), QStringLiteral("Модуль работы с ключевым контейнером"));
  QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
}

void ProgramTest::brokenDescriptorEndsWithItsMessage() {
  wstest::writeBrokenDescriptor();
  wstest::Modal modal;
  modal.answers = {pressOk};
  modal.arm();
  QCOMPARE(runViewerProgram({QStringLiteral("-noupd")}), 0);
  QCOMPARE(modal.seen.size(), 1);
  QVERIFY2(modal.seen[0].startsWith(QStringLiteral("box:")) && modal.seen[0].endsWith(QStringLiteral("!")),
           qPrintable(modal.seen[0]));
}

void ProgramTest::wrongPasswordBringsThePromptBack() {
  QVERIFY(!wstest::installShippedFiles().isEmpty());
  wstest::KeyCert ca, user;
  wstest::makeKeyCert(ca, "Test CA", nullptr, 365, true);
  wstest::makeKeyCert(user, "Петренко Петро", &ca);
  const QString file = env_->path("keys.pfx");
  QVERIFY(wstest::makeContainer(file, kPassword, &user, {&ca, &user}));
  setCmdLineContainer(file.toUtf8().constData());
  TZeXViewCtxForm form;
  wstest::Modal modal;
  // Each prompt after a wrong password comes back naming the container, the focus in the
  // password field.
  QStringList focus;
  const auto focused = [&focus](QDialog* d) {
    auto* p = qobject_cast<TNctxLoadPaswordPrompt*>(d);
    focus << (p == nullptr ? QStringLiteral("?")
                           : d->focusWidget() == p->PasswordEdit ? QStringLiteral("password")
                                                                 : QStringLiteral("elsewhere"));
  };
  modal.answers = {[&](QDialog* d) { focused(d), answerPrompt(d, QStringLiteral("wrong1234")); }, pressOk,
                   [&](QDialog* d) { focused(d), answerPrompt(d, QStringLiteral("wrong5678")); }, pressOk,
                   [&](QDialog* d) { focused(d), answerPrompt(d, QString::fromLatin1(kPassword)); }};
  modal.arm();
  const bool started = form.startUp(true);
  QVERIFY2(started, qPrintable(modal.seen.join(QLatin1Char('\n'))));
  QCOMPARE(modal.seen.size(), 5);
  QCOMPARE(modal.seen[0], QStringLiteral("prompt"));
  QCOMPARE(modal.seen[2], QStringLiteral("prompt"));
  QCOMPARE(modal.seen[4], QStringLiteral("prompt"));
  QCOMPARE(focus, (QStringList{QStringLiteral("password"), QStringLiteral("password"), QStringLiteral("password")}));
  QVERIFY(form.workFrame()->pagesVisible());
  QVERIFY(form.windowTitle().contains(QStringLiteral("Петренко Петро")));
  // The container names the main window alone: a dialog's title stays its own.
  QCOMPARE(form.windowTitle(), QStringLiteral("Работа с ключевым контейнером  владельца \"Петренко Петро\""));
  QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
  form.grab().save(wstest::pngPath(QStringLiteral("main_window_summary.png")));
}

namespace {
// A work frame whose load ends with a given status.
struct StatusFrame : TViewPrivatesFrame {
  uint32_t status;
  StatusFrame(QWidget* owner, uint32_t st) : TViewPrivatesFrame(owner), status(st) {}
  uint32_t loadContainer() override { return status; }
};
}  // namespace

void ProgramTest::containerWithoutDataOpensOnDetails() {
  QVERIFY(!wstest::installShippedFiles().isEmpty());
  TWorkFrameFactory old = setWorkFrameFactory([](QWidget* owner) { return new StatusFrame(owner, 0xC0800007u); });
  {
    TZeXViewCtxForm form;
    QVERIFY(form.startUp(true));
    QCOMPARE(form.pgc1->currentWidget(), form.ts2);
    QVERIFY(!form.pgc1->isTabVisible(form.pgc1->indexOf(form.ts1)));
    QVERIFY(form.pgc1->isTabVisible(form.pgc1->indexOf(form.ts2)));
    form.grab().save(wstest::pngPath(QStringLiteral("main_window_no_data.png")));
  }
  // Any other error ends the program; a warning goes on.
  for (auto [status, goesOn] : {std::pair{0xC0800019u, false}, std::pair{0xC0800024u, false}, std::pair{0x80800001u, true}}) {
    setWorkFrameFactory([status = status](QWidget* owner) { return new StatusFrame(owner, status); });
    TZeXViewCtxForm form;
    QCOMPARE(form.openContainer(), goesOn);
  }
  setWorkFrameFactory(old);
}

// A token without a data container: the program is asked whether to make one.
void ProgramTest::tokenWithoutDataContainerAsks() {
  QVERIFY(!wstest::installShippedFiles().isEmpty());
  doneP11Lib();  // the token library starts again over this test's tokens
  zextest::SoftHsmStore store;
  QVERIFY(store.initToken("nodata-tok", "pin12345"));
  QVERIFY(ZeX_InitSupportedDevices());
  setCmdLineContainer("@:nodata-tok");
  {
    TZeXViewCtxForm form;
    wstest::Modal modal;
    modal.answers = {[](QDialog* d) { answerPrompt(d, QStringLiteral("pin12345")); },
                     [](QDialog* d) { d->done(mrNo); }, pressOk};
    modal.arm();
    QVERIFY(!form.startUp(true));
    QCOMPARE(modal.seen.size(), 3);
    QVERIFY(modal.seen[1].contains(QStringLiteral("На токене '@:nodata-tok' отсутствует необходимый контейнер данных.")));
    QVERIFY(modal.seen[1].contains(QStringLiteral("Создать?")));
  }
  ZeX_FreeSupportedDevices();
  doneP11Lib();
}

void ProgramTest::tokenChooserFlags() {
  QVERIFY(!wstest::installShippedFiles().isEmpty());
  for (bool caHsm : {false, true}) {
    viewerStartup().caHsm = caHsm;
    TZeXViewCtxForm form;
    wstest::Modal modal;
    modal.arm();  // the prompt is cancelled
    QVERIFY(!form.openContainer());
    QCOMPARE(getGlobalIntValue("disabledTknCertFlags"), caHsm ? 1u : 0x600021u);
  }
}

namespace {
void keepBoxAway(int* showBox, void*) { *showBox = 0; }
enum class End { Terminate, Abort, Segv, Fpe, Bus, OtherThread };
}  // namespace

// Each abnormal end the platform lets the program see: the abort mark is set while the box
// is up, the runtime library's hooks may keep the box away, no box comes from a thread other
// than the application's, and the process always ends with exit code 3.
void ProgramTest::abnormalEndsInAChild_data() {
  QTest::addColumn<int>("how");
  QTest::addColumn<bool>("hooked");
  QTest::addColumn<bool>("boxShown");
  QTest::newRow("std::terminate") << int(End::Terminate) << false << true;
  QTest::newRow("abort()") << int(End::Abort) << false << true;
  QTest::newRow("SIGSEGV") << int(End::Segv) << false << true;
  QTest::newRow("SIGFPE") << int(End::Fpe) << false << true;
  QTest::newRow("SIGBUS") << int(End::Bus) << false << true;
  QTest::newRow("an abort hook keeps the box away") << int(End::Terminate) << true << false;
  QTest::newRow("a fault on another thread") << int(End::OtherThread) << false << false;
}

void ProgramTest::abnormalEndsInAChild() {
  QFETCH(int, how);
  QFETCH(bool, hooked);
  QFETCH(bool, boxShown);
  const QString boxFile = env_->path("box.txt");
  QFile::remove(boxFile);
  const pid_t pid = fork();
  if (pid == 0) {
    setAbortBoxHook([boxFile](const QString& caption, const QString& text) {
      QFile f(boxFile);
      if (f.open(QIODevice::WriteOnly))
        f.write((caption + QLatin1Char('|') + text + QLatin1Char('|') + QString::number(getAbortring())).toUtf8());
    });
    installAbortHook();
    if (hooked) addOnAbortHook(keepBoxAway, nullptr);
    switch (End(how)) {
      case End::Terminate: std::terminate();
      case End::Abort: abort();
      case End::Segv: raise(SIGSEGV); break;
      case End::Fpe: raise(SIGFPE); break;
      case End::Bus: raise(SIGBUS); break;
      case End::OtherThread: std::thread([] { raise(SIGSEGV); }).join(); break;
    }
    _exit(99);
  }
  int status = 0;
  QCOMPARE(waitpid(pid, &status, 0), pid);
  QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
  QCOMPARE(WEXITSTATUS(status), 3);
  QCOMPARE(QFile::exists(boxFile), boxShown);
  if (!boxShown) return;
  const QStringList box = QString::fromUtf8(apptest::readAll(boxFile)).split(QLatin1Char('|'));
  QCOMPARE(box.size(), 3);
  QCOMPARE(box[0], QStringLiteral("app_program_test"));
  QCOMPARE(box[1], QStringLiteral("Критическая ошибка! Работа программы будет завершено в аварийном режиме."));
  QCOMPARE(box[2], QStringLiteral("1"));
}

namespace {

enum class Stuck { TerminateBoxOpen, FaultBoxOpen, FaultOnAThreadQtDidNotStart };

// The child's exit status, or -1 when it had not ended within half a minute (it is then
// killed): an abnormal end that hangs fails the test instead of holding it up.
int endedWithin(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// In the child: what happened on the way out, one letter each ('B' a box, 'M' an allocation on
// the faulting thread once the fault was raised).
int traceFd = -1;
std::atomic<pid_t> faultingThread{0};
void trace(char c) { (void)!write(traceFd, &c, 1); }
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own bookkeeping (the stack bounds it looks up before a call that does not
// return) allocates too: that is no allocation of the program's.
bool bySanitizer() {
  void* frames[32];
  const int n = backtrace(frames, 32);
  for (int i = 1; i < n; ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr &&
        (std::strncmp(info.dli_sname, "__asan_", 7) == 0 || std::strncmp(info.dli_sname, "__ubsan_", 8) == 0))
      return true;
  }
  return false;
}
void noteAllocation(const volatile void*, size_t) {
  const pid_t t = faultingThread.load();
  if (t != 0 && static_cast<pid_t>(syscall(SYS_gettid)) == t && !bySanitizer()) trace('M');
}
void noteFree(const volatile void*) {}
#endif
void* faultHere(void*) {
  faultingThread.store(static_cast<pid_t>(syscall(SYS_gettid)));
  raise(SIGSEGV);
  return nullptr;
}

}  // namespace

// An abnormal end never waits longer than the watchdog (shortened here to a second): not with
// the box left open after std::terminate or a fault, and a fault on a thread Qt did not start
// neither shows a box nor allocates on its way out (a fault inside malloc would hang there).
void ProgramTest::abnormalEndNeverHangs_data() {
  QTest::addColumn<int>("how");
  QTest::newRow("std::terminate, box left open") << int(Stuck::TerminateBoxOpen);
  QTest::newRow("SIGSEGV, box left open") << int(Stuck::FaultBoxOpen);
  QTest::newRow("SIGSEGV on a thread Qt did not start") << int(Stuck::FaultOnAThreadQtDidNotStart);
}

void ProgramTest::abnormalEndNeverHangs() {
  QFETCH(int, how);
  int fds[2];
  QCOMPARE(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    traceFd = fds[1];
    setAbortWatchdogSeconds(1);
    setAbortBoxHook([](const QString&, const QString&) {
      trace('B');
      for (;;) pause();  // the user never answers
    });
    installAbortHook();
#if defined(__SANITIZE_ADDRESS__)
    void* warm[4];
    backtrace(warm, 4);  // the unwinder loads now, not inside the hook
    __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree);
#endif
    switch (Stuck(how)) {
      case Stuck::TerminateBoxOpen: std::terminate();
      case Stuck::FaultBoxOpen: raise(SIGSEGV); break;
      case Stuck::FaultOnAThreadQtDidNotStart: {
        pthread_t t;
        if (pthread_create(&t, nullptr, faultHere, nullptr) == 0) pthread_join(t, nullptr);
        break;
      }
    }
    _exit(99);
  }
  close(fds[1]);
  const int status = endedWithin(pid);
  QByteArray seen;
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<int>(n));
  close(fds[0]);
  QVERIFY2(status != -1, "the abnormal end hung");
  QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
  QCOMPARE(WEXITSTATUS(status), 3);
  QCOMPARE(seen, QByteArray(Stuck(how) == Stuck::FaultOnAThreadQtDidNotStart ? "" : "B"));
}

// The handler's stack has an inaccessible page below it, so overflowing it faults.
void ProgramTest::handlerStackHasAGuardPage() {
  const pid_t pid = fork();
  if (pid == 0) {
    installAbortHook();
    stack_t ss{};
    if (sigaltstack(nullptr, &ss) != 0 || ss.ss_sp == nullptr) _exit(10);
    const auto below = reinterpret_cast<quintptr>(ss.ss_sp) - 1;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) _exit(11);
    for (const QByteArray& line : maps.readAll().split('\n')) {
      const QList<QByteArray> f = line.split(' ');
      if (f.size() < 2) continue;
      const QList<QByteArray> range = f[0].split('-');
      bool ok1 = false, ok2 = false;
      const quintptr from = range.value(0).toULongLong(&ok1, 16), to = range.value(1).toULongLong(&ok2, 16);
      if (ok1 && ok2 && from <= below && below < to) _exit(f[1].startsWith("---") ? 0 : 1);
    }
    _exit(12);
  }
  int status = 0;
  QCOMPARE(waitpid(pid, &status, 0), pid);
  QVERIFY(WIFEXITED(status));
  QCOMPARE(WEXITSTATUS(status), 0);
}

// "-config": the settings saved at start take effect at once, so turning on the sending of
// requests makes the registration client.
void ProgramTest::configAtStartSetsUpTheClient() {
  QVERIFY(!wstest::installShippedFiles().isEmpty());
  disableStartupUpdate();
  viewerStartup().config = true;
  TZeXViewCtxForm form;
  auto* frame = qobject_cast<TViewPrivatesFrameEx*>(form.workFrame());
  QVERIFY(frame != nullptr);
  QVERIFY(frame->client() == nullptr);
  wstest::Modal modal;
  modal.answers = {[](QDialog* d) {
                     auto* f = qobject_cast<TZeXCViewerConfigForm*>(d);
                     if (f == nullptr) return d->reject();
                     f->sntpFrame->chk1->setChecked(true);  // no time server to ask
                     f->chedt1->setUCTextValue(QStringLiteral("http://ca.test/"));
                     f->chkSendRequests->setChecked(true);
                     f->btnOk->click();
                   },
                   [](QDialog* d) { d->reject(); }};
  modal.arm();
  QVERIFY(!form.startUp(true));  // the prompt was cancelled
  QCOMPARE(modal.seen, (QStringList{QStringLiteral("other:TZeXCViewerConfigForm"), QStringLiteral("prompt")}));
  QVERIFY(frame->client() != nullptr);
  // The later starts of this run find no client turned on.
  viewerSettings().flags &= ~TCZivIzizizConfig::kSendRequests;
  QVERIFY(saveViewerSettings());
  frame->setupCmpClient();
}

// The main window's translator is the program's first: every other window is translated
// (and marked) when it becomes active.
void ProgramTest::translatorMarksOtherWindows() {
  QVERIFY(!wstest::installShippedFiles().isEmpty());
  TZeXViewCtxForm form;
  QCOMPARE(TCFormTranslator::global(), form.cfrmtransl1);
  QDialog other;
  other.setObjectName(QStringLiteral("OtherForm"));
  other.show();
  other.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&other));
  QTRY_VERIFY(other.findChild<TCFormTranslMarker*>() != nullptr);
  QCOMPARE(other.findChildren<TCFormTranslMarker*>().size(), 1);
}

void ProgramTest::passwordDialogsCheckQuality() {
  initViewerPasswordLimits();
  installPasswordDialogs();
  // A new password without a digit is refused with a message and asked again.
  auto typeNew = [](const QString& text) {
    return [text](QDialog* d) {
      auto* f = qobject_cast<TMakePasswordForm*>(d);
      if (f == nullptr) return d->reject();
      f->PasswordEdit()->setText(text);
      f->PasswordConfirm()->setText(text);
      f->SaveButton()->click();
    };
  };
  wstest::Modal modal;
  modal.answers = {typeNew(QStringLiteral("abcdefgh")), pressOk, typeNew(QStringLiteral("abcd1234"))};
  modal.arm();
  char buffer[33] = {};
  QVERIFY(makeNewPasswordDlg(nullptr, buffer, sizeof buffer));
  QCOMPARE(QByteArray(buffer), QByteArray("abcd1234"));
  QCOMPARE(modal.seen.size(), 3);
  QVERIFY(modal.seen[1].startsWith(QStringLiteral("box:")));
  // The entry dialog hands the typed password over; cancelling gives none.
  whenModal([](QDialog* d) {
    d->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))->setText(QStringLiteral("typed123"));
    d->accept();
  });
  char got[16] = {};
  QVERIFY(getPasswordDlg(nullptr, got, sizeof got));
  QCOMPARE(QByteArray(got), QByteArray("typed123"));
  whenModal([](QDialog* d) { d->reject(); });
  QVERIFY(!getPasswordDlg(nullptr, got, sizeof got));
  // A password the caller's buffer cannot hold is refused with a message, and the dialog
  // stays open for another: never taken for a cancel.
  QString message;
  bool stayed = false;
  whenModal([&](QDialog* d) {
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
    QPushButton* ok = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    edit->setText(QStringLiteral("пароль-довгий"));  // 25 bytes
    whenModal([&message](QDialog* box) {
      if (auto* m = qobject_cast<TMessageViewForm*>(box)) message = m->messageText()->text();
      box->done(mrOk);
    });
    ok->click();
    stayed = d->isVisible();
    edit->setText(QStringLiteral("fits1234"));
    ok->click();
  });
  QVERIFY(getPasswordDlg(nullptr, got, sizeof got));
  QVERIFY(stayed);
  QVERIFY2(message.startsWith(QStringLiteral("Пароль не помещается в 15 байт")), qPrintable(message));
  QCOMPARE(QByteArray(got), QByteArray("fits1234"));
}

QTEST_MAIN(ProgramTest)
#include "program_test.moc"
