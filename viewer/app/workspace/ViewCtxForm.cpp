#include "workspace/ViewCtxForm.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <openssl/crypto.h>

#include "caconfig/CAConfig.h"
#include "chain/ChainViewForm.h"
#include "compstate/CompStorage.h"
#include "devlist/DeviceList.h"
#include "dialogs/CommonDialogs.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "hsmform/HSMListForm.h"
#include "prompt/LoadPrompt.h"
#include "settings/ViewerSettings.h"
#include "sysdesc/SystemDescriptor.h"
#include "tokenviews/TokenViews.h"
#include "translation/FormsTranslation.h"
#include "update/UpdateAsk.h"
#include "update/Updation.h"
#include "workspace/CtxListsViewFrame.h"
#include "workspace/ViewPrivatesFrame.h"
#include "workspace/ViewPrivatesFrameEx.h"
#include "zelrtl2/abort.h"
#include "zelrtl2/log.h"
#include "zelrtl2/password.h"
#include "zelrtl2/files.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXP11KeysContext.h"
#include "zex/cfg_macro.h"

namespace {

QString tr8(const char* text) { return zmrTranslateStringUN(QString::fromUtf8(text)); }

TRootConfirmation& rootConfirmation() {
  static TRootConfirmation f;
  return f;
}

void defaultAbortBox(const QString& caption, const QString& text) {
  messageViewBox(nullptr, text, caption, MB_OK | MB_ICONERROR);
}
TAbortBoxHook& abortBox() {
  static TAbortBoxHook hook = defaultAbortBox;
  return hook;
}

TWorkFrameFactory& frameFactory() {
  static TWorkFrameFactory f;
  return f;
}

int updateAsk(TCUpdationCtx* ctx, const char* text, unsigned flags) { return updateAskMessageBox(ctx, text, flags); }

}  // namespace

// ---- command line

TViewerStartup& viewerStartup() {
  static TViewerStartup s;
  return s;
}

QString commandLineHelp() {
  const QStringList lines = {
      QStringLiteral("Командная строка:"),
      QStringLiteral("ZeX509_ZIVIziziz.exe <имя контейнера личных ключей> [-noupd] [-norest] [-?]  где:"),
      QStringLiteral("    имя контейнера личных ключей - полный путь к файлу или имя ностителя"),
      QString(58, QLatin1Char(' ')) + QStringLiteral("c контейнером  личных ключей;"),
      QStringLiteral("    -noupd  - не проверять наличие обновлений при старте;"),
      QStringLiteral("    -norest - не восстанавливать сохраненные размеры и позицию"),
      QString(14, QLatin1Char(' ')) + QStringLiteral("окон и элементов управления в процессе работы программы;"),
      QStringLiteral("    -cahsm  - разрешить работу со служебными HSM-токенами ЦСК (OCSP, TSA и т.д.);"),
      QStringLiteral("    -config - показать диалог редактирования конфигурации в процессе старта;"),
      QStringLiteral("    -dbg - включить вывод отладочной информации в файл журнала    -?, или -h, или -help - вывод "
                     "данного окна справки."),
  };
  return lines.join(QLatin1Char('\n'));
}

namespace {

enum class Switch { None, NoUpd, NoRest, CaHsm, Config, NoCheck, LocalConfig, Debug, Help };

Switch switchOf(const QString& lowered) {
  static const std::pair<const char*, Switch> table[] = {
      {"-noupd", Switch::NoUpd}, {"-norest", Switch::NoRest}, {"-cahsm", Switch::CaHsm},
      {"-config", Switch::Config}, {"-nch", Switch::NoCheck}, {"-lxcfg", Switch::LocalConfig},
      {"-dbg", Switch::Debug}, {"-?", Switch::Help}, {"-h", Switch::Help}, {"-help", Switch::Help}};
  for (const auto& [name, sw] : table)
    if (lowered == QLatin1String(name)) return sw;
  return Switch::None;
}

}  // namespace

bool parseCommandLine(const QStringList& args) {
  TViewerStartup& s = viewerStartup();
  for (const QString& arg : args) {
    if (arg.isEmpty()) continue;
    QString sw = arg;
    if (sw.startsWith(QLatin1Char('/'))) sw[0] = QLatin1Char('-');
    sw = sw.toLower();
    const Switch known = switchOf(sw);
    // Here '/' also begins every absolute path: "/x" is a switch only when it names one.
    if (!sw.startsWith(QLatin1Char('-')) || (arg.startsWith(QLatin1Char('/')) && known == Switch::None)) {
      setCmdLineContainer(arg.toUtf8().constData());
      continue;
    }
    switch (known) {
      case Switch::NoUpd: disableStartupUpdate(); break;
      case Switch::NoRest: cstNoRestoreComponens(true); break;
      case Switch::CaHsm: s.caHsm = true; break;
      case Switch::Config: s.config = true; break;
      case Switch::NoCheck: setSystemConfigCheck(false); break;
      case Switch::LocalConfig:
        // The settings file, the service files and the templates all in the program's folder.
        setLocalConfigMode(true);
        setUpdateLocalConfig(true);
        break;
      case Switch::Debug: s.debug = true; break;
      case Switch::Help:
        messageViewDlg(zmrTranslateStringUN(commandLineHelp()), mtInformation, msgBtn(mbOK));
        return false;
      case Switch::None: break;  // an unknown switch is ignored
    }
  }
  return true;
}

// ---- password dialogs of the key-container library

bool getPasswordDlg(void*, char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return false;
  QDialog dlg(QApplication::activeWindow());
  dlg.setObjectName(QStringLiteral("PasswordEntryForm"));
  dlg.setWindowTitle(tr8("Ввод пароля"));
  auto* lay = new QVBoxLayout(&dlg);
  lay->addWidget(new QLabel(tr8("Введите пароль:"), &dlg));
  auto* edit = new QLineEdit(&dlg);
  edit->setObjectName(QStringLiteral("PasswordEdit"));
  edit->setEchoMode(QLineEdit::Password);
  lay->addWidget(edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  // A password the caller's buffer cannot hold is said so, and the dialog stays open.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, [&dlg, edit, size] {
    QByteArray typed = edit->text().toUtf8();
    const bool fits = static_cast<unsigned>(typed.size()) < size;
    OPENSSL_cleanse(typed.data(), typed.size());
    if (fits) return dlg.accept();
    messageViewDlg(tr8("Пароль не помещается в %1 байт (буква кириллицы занимает два байта)!").arg(size - 1), mtError,
                   msgBtn(mbOK));
    edit->setFocus();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  lay->addWidget(buttons);
  const bool ok = dlg.exec() == QDialog::Accepted;
  QByteArray typed = edit->text().toUtf8();
  edit->clear();
  bool fits = ok && static_cast<unsigned>(typed.size()) < size;
  if (fits) {
    memcpy(buffer, typed.constData(), typed.size());
    buffer[typed.size()] = '\0';
  }
  OPENSSL_cleanse(typed.data(), typed.size());
  return fits;
}

bool makeNewPasswordDlg(void*, char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return false;
  for (;;) {
    if (makePasswordDlg(buffer, size, tr8("Введите новый пароль"), QApplication::activeWindow()) != 0) {
      OPENSSL_cleanse(buffer, size);
      return false;
    }
    int minLength = 0, maxLength = 0;
    getPassMinMax(&minLength, &maxLength);
    if (testPassword(buffer, minLength)) return true;
    OPENSSL_cleanse(buffer, size);
    messageViewDlg(tr8("Пароль должен содержать не менее %1 символов, в том числе буквы и цифры!").arg(minLength),
                   mtError, msgBtn(mbOK));
  }
}

void installPasswordDialogs() { registerPCBK(getPasswordDlg, nullptr, makeNewPasswordDlg, nullptr); }

// ---- questions

bool confirmRootCertificate(TZeX509& root) {
  const QString text = tr8("Получен корневой сертификат \"%1\", которого нет в контейнере.\nСчитать его доверенным?")
                           .arg(QString::fromUtf8(root.commonName().c_str()));
  return messageViewDlg(text, mtConfirmation, msgBtn(mbYes) | msgBtn(mbNo)) == mrYes;
}
void setClientRootConfirmation(TRootConfirmation confirm) { rootConfirmation() = std::move(confirm); }
const TRootConfirmation& clientRootConfirmation() { return rootConfirmation(); }

bool askCreateDataContainer(const char* tokenName, void*) {
  QString text = tr8("На токене '%s' отсутствует необходимый контейнер данных.\nСоздать?");
  text.replace(QStringLiteral("%s"), QString::fromUtf8(tokenName ? tokenName : ""));
  return messageViewDlg(text, mtConfirmation, msgBtn(mbYes) | msgBtn(mbNo)) == mrYes;
}

// ---- abnormal end

namespace {

// What the box needs, made while nothing has gone wrong yet: the handler itself allocates
// nothing before it knows that it may show the box.
QString& abortCaption() {
  static QString caption;
  return caption;
}
QString& abortText() {
  static QString text;
  return text;
}

QString programFileName() {
  const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  return path.section(QLatin1Char('/'), -1);
}

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The application's thread, as installAbortHook found it (0: not installed, the main thread).
std::atomic<pid_t> appThreadId{0};

// Widgets live on the application's thread only: from any other thread no box can be shown.
// The thread is told by its id alone: asking Qt on a thread it did not start would make a
// thread object (an allocation, which hangs when the fault came from inside malloc).
bool boxPossibleHere() {
  const pid_t app = appThreadId.load();
  return currentThreadId() == (app != 0 ? app : getpid());
}

// A box waits for the user; a handler stuck on a lock the fault left taken must still end.
std::atomic<unsigned> watchdogSeconds{300};
void watchdogExpired(int) { std::_Exit(3); }

void armWatchdog() {
  struct sigaction sa {};
  sa.sa_handler = watchdogExpired;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(watchdogSeconds.load());
}

void terminateHandler() {
  armWatchdog();
  abortHook();
}

void fatalSignal(int) { terminateHandler(); }

QString defaultAbortText() {
  return QStringLiteral("Критическая ошибка! Работа программы будет завершено в аварийном режиме.");
}

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// The handler's own stack, with an inaccessible page below it, so that an overflow of the
// handler's stack faults instead of writing over whatever lies below.
bool installAltStack() {
  static char* stackBase = nullptr;
  static size_t stackSize = 0;
  if (stackBase == nullptr) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = size_t{1} << 20;
    void* m = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) return false;
    if (mprotect(m, page, PROT_NONE) != 0) {
      munmap(m, size + page);
      return false;
    }
    stackBase = static_cast<char*>(m) + page;
    stackSize = size;
  }
  stack_t ss{};
  ss.ss_sp = stackBase;
  ss.ss_size = stackSize;
  return sigaltstack(&ss, nullptr) == 0;
}

}  // namespace

TAbortBoxHook setAbortBoxHook(TAbortBoxHook hook) {
  TAbortBoxHook old = abortBox();
  abortBox() = hook ? std::move(hook) : TAbortBoxHook(defaultAbortBox);
  return old;
}

unsigned setAbortWatchdogSeconds(unsigned seconds) { return watchdogSeconds.exchange(seconds); }

void abortHook() {
  static std::atomic<bool> inside{false};
  // A second abnormal end while the first is reported (in the box, or on another thread)
  // ends the process at once.
  if (!inside.exchange(true)) {
    setAbortring(1);
    int showBox = 1;
    doOnAnbort(&showBox);
    if (showBox != 0 && boxPossibleHere()) {
      // Not installed: nothing was made beforehand.
      if (abortCaption().isEmpty()) abortCaption() = programFileName();
      if (abortText().isEmpty())
        abortText() = defaultAbortText();
      abortBox()(abortCaption(), abortText());
    }
    setAbortring(0);
  }
  std::_Exit(3);
}

void installAbortHook() {
  abortCaption() = programFileName();
  abortText() = defaultAbortText();
  appThreadId.store(currentThreadId());
  std::set_terminate(terminateHandler);
  // The handler runs on a stack of its own, so a stack overflow still reaches it.
  installAltStack();
  struct sigaction sa {};
  sa.sa_handler = fatalSignal;
  sigemptyset(&sa.sa_mask);
  // A fault inside the handler comes back to it, finds it running and ends the process.
  sa.sa_flags = SA_ONSTACK | SA_NODEFER;
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
}

void installProgramSeams() {
  // The token windows, the chain window and the load prompt's device choosers.
  installTokenViews();
  installPasswordDialogs();
  setClientRootConfirmation(confirmRootCertificate);
}

// ---- main window

TWorkFrameFactory setWorkFrameFactory(TWorkFrameFactory factory) {
  TWorkFrameFactory old = std::move(frameFactory());
  frameFactory() = std::move(factory);
  return old;
}

TZeXViewCtxForm::TZeXViewCtxForm(QWidget* owner) : QMainWindow(owner) {
  setObjectName(QStringLiteral("ZeXViewCtxForm"));
  setWindowTitle(tr8("Модуль работы с ключевым контейнером"));
  resize(1072, 598);
  stat1 = new QStatusBar(this);
  stat1->setObjectName(QStringLiteral("stat1"));
  setStatusBar(stat1);
  pgc1 = new QTabWidget(this);
  pgc1->setObjectName(QStringLiteral("pgc1"));
  ts1 = new QWidget(pgc1);
  ts1->setObjectName(QStringLiteral("ts1"));
  ts2 = new QWidget(pgc1);
  ts2->setObjectName(QStringLiteral("ts2"));
  pgc1->addTab(ts1, tr8("Кратко"));
  pgc1->addTab(ts2, tr8("Подробно"));
  cfrmtransl1 = new TCFormTranslator(this);
  cfrmtransl1->setObjectName(QStringLiteral("cfrmtransl1"));
  cfrmtransl1->SetDefLanguageID(1);
  cfrmtransl1->SetPropsToChange(QStringLiteral("Caption,Hint,Items"));
  cfrmtransl1->SetActive(true);
  cfrmtransl1->SetUseMarkers(true);
  cmpstrg1 = new TCCompStorage(this);
  cmpstrg1->setObjectName(QStringLiteral("cmpstrg1"));
  cmpstrg1->SetRegKey(QStringLiteral("Software\\Zelmar\\ZeX509\\ZivIziziz\\"));
  cmpstrg1->SetValueName(QStringLiteral("%FORMNAME%"));
  cmpstrg1->SetStorePosition(true);

  workFrame_ = frameFactory() ? frameFactory()(this) : new TViewPrivatesFrameEx(this);
  workFrame_->setObjectName(QStringLiteral("workFrame"));
  setMenuBar(workFrame_->mm1);
  workFrame_->mm1->setVisible(true);
  // A frame with a service menu holds the language item there; else it is the last menu.
  if (workFrame_->NLang->menuAction()->associatedObjects().isEmpty()) workFrame_->mm1->addMenu(workFrame_->NLang);
  workFrame_->tlb1->setVisible(true);
  workFrame_->tlb1->setParent(this);
  addToolBar(Qt::TopToolBarArea, workFrame_->tlb1);
  auto* l1 = new QVBoxLayout(ts1);
  l1->setContentsMargins(0, 0, 0, 0);
  l1->addWidget(workFrame_);
  translateComponentProperties(workFrame_);
  workFrame_->NLang->menuAction()->setVisible(true);
  cfrmtransl1->newLangMenuItem(workFrame_->NLang);

  listsFrame_ = new TCtxListsViewFrame(this);
  auto* l2 = new QVBoxLayout(ts2);
  l2->setContentsMargins(0, 0, 0, 0);
  l2->addWidget(listsFrame_);
  workFrame_->attachListsFrame(listsFrame_);
  translateComponentProperties(listsFrame_);

  setCentralWidget(pgc1);
  pgc1->setVisible(true);
  pgc1->setCurrentWidget(ts1);
  connect(pgc1, &QTabWidget::currentChanged, this, &TZeXViewCtxForm::pgc1Change);
  setLoadPromptOptions(24);
  cmpstrg1->Loaded();
  // The window's controls exist: its translator fills the language menu, translates the
  // window and, as the program's first translator, translates every other window when it
  // becomes active.
  cfrmtransl1->Loaded();
}

TZeXViewCtxForm::~TZeXViewCtxForm() = default;

void TZeXViewCtxForm::pgc1Change() {
  listsFrame_->setShown(pgc1->currentWidget() == ts2);
  workFrame_->updateActions();
  tidyToolbarSeparators(workFrame_->tlb1);
}

bool TZeXViewCtxForm::openContainer() {
  registerGlobalIntValue("disabledTknCertFlags", viewerStartup().caHsm ? 1u : 0x600021u);
  set_OnCreateDataContainer(askCreateDataContainer, nullptr);
  uint32_t st;
  do {
    st = workFrame_->loadContainer();
  } while (st == 0xC0800018u);
  if (!zIsError(st)) return true;
  if (st == 0xC0800007u) {
    pgc1->setCurrentWidget(ts2);
    pgc1->setTabVisible(pgc1->indexOf(ts1), false);
    ts1->setVisible(false);
    return true;
  }
  return false;
}

bool TZeXViewCtxForm::startUp(bool open) {
  installShowMessageFunc();
  if (viewerStartup().debug) {
    csSetDbgOutMask(0x98034000u);
    enableDebugLog(getDefDBGLogDir(1).c_str());
  }
  show();
  repaint();
  if (viewerStartup().config) {
    // Saved settings take effect at once: the registration client follows flag 0x10000.
    editViewerConfig([this] {
      if (auto* frame = qobject_cast<TViewPrivatesFrameEx*>(workFrame_)) frame->setupCmpClient();
    });
  }
  // A new user's folders start from the files installed with the program; the update below
  // and the service-file update replace them afterwards.
  provideShippedServiceFiles();
  {
    TCUpdationCtx ctx;
    ctx.ask = updateAsk;
    updateApplication(UPD_OP_STARTUP, &ctx, nullptr, nullptr);
    if (updationNeedsExit(&ctx)) return false;
  }
  const TCString registry = viewerUpdateRegistryURL();
  if (!registry.isEmpty()) {
    QV_HLogFmtText(0, "%s", "Поиск обновлений служебных файлов...");
    TCUpdationCtx ctx;
    updateApplication(UPD_OP_SERVICE, &ctx, nullptr, registry.c_str());
  }
  const TCString descriptor = getSystemConfigFileName();
  if (!loadSystemConfig(descriptor.c_str(), 1)) {
    messageViewDlg(QString::fromUtf8(ZRTL_lastMesage().c_str()) + QStringLiteral("!"), mtError, msgBtn(mbOK));
    return false;
  }
  workFrame_->actUpdateNow->setVisible(getUpdationMode() != 0);
  viewerStartup().startupCheckCtx = getSystemConfigBool("app\\flags.startupCheckCtx", true);
  setCopyTokenAllowed(getSystemConfigBool("app\\flags.cpytkn", true));
  return open ? openContainer() : true;
}

// The settings, system files and update settings live in the user's own folders. Without a home
// folder there is none, and a folder other users share must never stand in for it.
static bool userFoldersKnown() {
  if (!getUserDataFolder().isEmpty() && !getUserConfigFolder().isEmpty()) return true;
  const char* text = zmrTranslateString(
      "Не удалось определить домашнюю папку пользователя: переменная окружения HOME не задана, "
      "а учетная запись пользователя ее не указывает. Программа не может быть запущена");
  std::fprintf(stderr, "%s.\n", text);
  const QString platform = QGuiApplication::platformName();
  if (platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal"))
    QMessageBox::critical(nullptr, QString(), QString::fromUtf8(text) + QStringLiteral("."));
  return false;
}

// The language chosen in the language menu takes effect here, at the next start.
void initProgramLanguage() { ZeX_IntTranslations(getStoredLanguageID(2), 0); }

int runViewerProgram(const QStringList& args) {
  loadGUIStyle(QStringLiteral("Light Sky Blue"));
  initProgramLanguage();
  // Checked in the program's language, which is known from here on.
  if (!userFoldersKnown()) return 1;
  if (!parseCommandLine(args)) return 0;
  // The program's title, which the about box shows. It is not made Qt's application display
  // name, which Qt would add to the title of every window and dialog.
  appTitle() = tr8("Модуль работы с ключевым контейнером").toUtf8().constData();
  installProgramSeams();
  initViewerPasswordLimits();
  int code = 0;
  try {
    TZeXViewCtxForm form;
    if (form.startUp(true)) code = QApplication::exec();
    else form.close();
  } catch (const std::exception& e) {
    // An exception that escaped the window is shown, and the program still ends in order.
    messageViewDlg(QString::fromUtf8(e.what()), mtError, msgBtn(mbOK));
    code = 0;
  }
  doneP11Lib();
  return code;
}
