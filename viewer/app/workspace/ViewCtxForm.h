#pragma once
// The program's main window and start-up: the command line, the start sequence (debug log,
// settings dialog, update check, service files, system descriptor, the container), the
// password dialogs given to the key-container library, and the abnormal-end handler.
#include <QMainWindow>
#include <QStringList>
#include <functional>

class QStatusBar;
class QTabWidget;
class TCCompStorage;
class TCFormTranslator;
class TCtxListsViewFrame;
class TViewPrivatesFrame;
class TZeX509;

// ---- start-up values, set before the main window exists
struct TViewerStartup {
  bool caHsm = false;   // "-cahsm"
  bool config = false;  // "-config"
  bool debug = false;   // "-dbg"
  bool startupCheckCtx = true;
};
TViewerStartup& viewerStartup();
// Reads the arguments (without the program name); false when the help box was shown and the
// program is to end.
bool parseCommandLine(const QStringList& args);
// The help text of the command line.
QString commandLineHelp();
// The language of the start: the one chosen in the language menu, else Ukrainian (2); loads
// its translations.
void initProgramLanguage();

// Gives the key-container library the program's password dialogs (entry, and a new password
// checked for quality).
void installPasswordDialogs();
bool getPasswordDlg(void* user, char* buffer, unsigned size);
bool makeNewPasswordDlg(void* user, char* buffer, unsigned size);

// The question whether a root certificate a registration service sent may be trusted; the
// registration client of the work frame is given it.
bool confirmRootCertificate(TZeX509& root);
using TRootConfirmation = std::function<bool(TZeX509& root)>;
void setClientRootConfirmation(TRootConfirmation confirm);
const TRootConfirmation& clientRootConfirmation();

// The core library's question before a missing data container is made on a token.
bool askCreateDataContainer(const char* tokenName, void* user);

// The abnormal-end handler: sets the runtime library's abort mark, lets its abort hooks decide
// whether the critical-error box (through the box hook) is shown, then ends with exit code 3.
// installAbortHook makes it the handler of std::terminate and of the fatal signals (SIGABRT,
// SIGSEGV, SIGBUS, SIGILL, SIGFPE); a box is shown only on the application's thread.
using TAbortBoxHook = std::function<void(const QString& caption, const QString& text)>;
TAbortBoxHook setAbortBoxHook(TAbortBoxHook hook);
[[noreturn]] void abortHook();
void installAbortHook();
// Seconds after which an abnormal end that has not finished (a box left open, a handler stuck
// on a lock) ends the process regardless; 300 unless changed. Gives the previous value.
unsigned setAbortWatchdogSeconds(unsigned seconds);

// Wires the program's windows into the libraries' seams (device chooser, HSM token dialog,
// token views and chains, password dialogs, root question).
void installProgramSeams();

// Makes the work frame the main window hosts (the key-change frame replaces the plain one).
using TWorkFrameFactory = std::function<TViewPrivatesFrame*(QWidget* owner)>;
TWorkFrameFactory setWorkFrameFactory(TWorkFrameFactory factory);  // gives the previous one

class TZeXViewCtxForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TZeXViewCtxForm(QWidget* owner = nullptr);
  ~TZeXViewCtxForm() override;

  virtual bool openContainer();
  virtual bool startUp(bool open);
  void pgc1Change();

  TViewPrivatesFrame* workFrame() const { return workFrame_; }
  TCtxListsViewFrame* listsFrame() const { return listsFrame_; }

  QStatusBar* stat1;
  QTabWidget* pgc1;
  QWidget* ts1;
  QWidget* ts2;
  TCFormTranslator* cfrmtransl1;
  TCCompStorage* cmpstrg1;

 private:
  TViewPrivatesFrame* workFrame_;
  TCtxListsViewFrame* listsFrame_;
};

// The whole program after the application object exists; its exit code.
int runViewerProgram(const QStringList& args);
