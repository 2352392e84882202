#pragma once
// The container load prompt: where a container is (a file, or a key device named by its kind
// character '@', '#' or '$', a colon and the device's name) and under which password; the
// location frame inside it (kind, path with history, device choice, normalised file names,
// overwrite and write checks), the device-progress window, and the load that follows.
#include <QDialog>
#include <QFrame>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;
class TCCompStorage;
class TCFlagsBox;
class THistoryEdit;
class TZeX509Csp;

// ---- process-wide values

// Taken (and emptied) by the next prompt, which shows it.
void setCmdLineContainer(const char* name);
TCString cmdLineContainer();
// Option word: 8 offers HSM tokens when opening, 16 when saving, 32 picks an HSM token in the
// HSM token dialog instead of the device chooser.
void setLoadPromptOptions(uint32_t options);
uint32_t loadPromptOptions();
bool testLoadPromptOptions(uint32_t mask);
// The test password of the program's settings put in by Ctrl+Alt+3 (none unless set).
void setPromptSettingsTestPassword(const QString& password);

// The device chooser: picks one of the names; on true `name` is the chosen one, on false it is
// left alone. `name` comes in as the location text. Without a chooser the choice is cancelled.
using TSelectDeviceFunc = std::function<bool(TCStringList& devices, TCString& name)>;
TSelectDeviceFunc setSelectDeviceFunc(TSelectDeviceFunc chooser);  // gives the previous one
// The HSM token dialog: on true `name` is the chosen token's device name. saving: new keys
// go onto the token; label: the name proposed for a new token. Without one: cancelled.
using TEditHSMTokensFunc = std::function<bool(TCString& name, bool saving, const TCString& label)>;
TEditHSMTokensFunc setEditHSMTokensFunc(TEditHSMTokensFunc editor);

// Status of a cancelled prompt.
inline constexpr uint32_t kPromptCancelled = 0xC0800024u;

class TCtxPtromptFrame : public QFrame {
  Q_OBJECT

 public:
  explicit TCtxPtromptFrame(QWidget* parent = nullptr);
  ~TCtxPtromptFrame() override;

  void setFrameFlags(uint32_t flags) { frameFlags = flags; }
  void setPlainEditKinds(const QString& kinds) { plainEditKinds = kinds; }
  void fillTypes();
  void setupHistory(const QString& suffix);
  void setLocation(const QString& text);
  void setDefaultFileName(const QString& name);
  void setHsmLabel(const QString& text) { hsmLabel = text; }
  QString getLocationText() const;
  void setLocationText(const QString& text);
  int getType() const { return kind_; }
  void setType(int kind);
  int typeOfText() const;
  QWidget* activeEdit() const;
  QString normalizeLocation();
  // The modal result to close with, or 0 to keep the prompt open.
  int validateLocation(int modalResult, const QString& password);
  bool checkOverwrite(const QString& name, const QString& password);
  bool checkWritable(const QString& name);
  static QString joinDeviceName(const QString& prefix, const QString& device);

  // Handlers of the controls (public so that the prompt and tests can run them).
  void kindListClosed();
  void leaveEdit();
  void browseClick();
  void showEditFor(int kind);

  std::function<void(TCtxPtromptFrame* sender, int kind)> onTypeChanged;
  QString resolvedName;
  void* devUserData = nullptr;
  uint32_t frameFlags = 0;
  QString hsmLabel;
  QString defaultFileName;
  QString plainEditKinds;
  // Title of the browse dialog (the prompt's caption).
  QString browseTitle;

  QLabel* lbl2;
  TCFlagsBox* flbx1;
  QLabel* lbl1;
  THistoryEdit* hstEditFN;
  QLineEdit* edtFN;
  QToolButton* btn1;
  // Keeps the chosen kind, the place of the window and, when opening, the last path, per
  // program and mode (the key grows by setupHistory's name).
  TCCompStorage* cmpstrg1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool chooseDevice(const QString& text, QString& chosen);
  bool saving() const { return (frameFlags & 1) != 0; }

  int kind_ = 0;
  bool plainShown_ = false;
};

class TNctxLoadPaswordPrompt : public QDialog {
  Q_OBJECT

 public:
  TNctxLoadPaswordPrompt(const QString& caption, QWidget* owner = nullptr);
  ~TNctxLoadPaswordPrompt() override;

  virtual void setPassword(const QString& text);
  void showPasswordField(bool shown);
  bool passwordShown() const { return (promptFlags & 2) == 0; }
  void setupLocationFrame();

  void timerTick();
  void passwordChanged();
  void okClick();

  uint32_t promptFlags = 0;  // 1 saving, 2 no password asked
  // The caller's password buffer in bytes with the terminator (0: any length): a longer
  // password is refused with a message, and the prompt stays open.
  size_t passwordRoom = 0;
  QString historySuffix;
  TCtxPtromptFrame* frame;
  QLineEdit* PasswordEdit;
  QLabel* Label1;
  QPushButton* Button1;
  QPushButton* Button2;
  QTimer* Timer1;
  QLabel* Image1;
  QWidget* pnl1;
  QLabel* pnl2;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Shows the prompt. On true (OK) the resolved name is in name, whole, and, when a password
// buffer was given, the password in it (passwordSize bytes with the terminator; see
// kPasswordBufferSize); a password that does not fit is refused in the prompt with a
// message, never cut. False only when the prompt was cancelled. flags: 1 saving.
bool promptContainer(const QString& caption, QString& name, char* passwordBuffer, uint32_t flags,
                     const QString& historySuffix, void* devUserData, size_t passwordSize);
// Prompts and loads the container into csp; the load's status, kPromptCancelled when the
// prompt was cancelled. The password goes to the caller's buffer when one is given.
uint32_t loadContainerDlg(const QString& kindText, TZeX509Csp& csp, uint32_t flags, char* passwordBuffer,
                          const QString& historySuffix, size_t passwordSize);
inline uint32_t loadContainerForOpen(const QString& kindText, TZeX509Csp& csp, char* passwordBuffer,
                                     const QString& historySuffix, size_t passwordSize) {
  return loadContainerDlg(kindText, csp, 0, passwordBuffer, historySuffix, passwordSize);
}

// The device-progress callbacks the prompt registers with the key-container library.
void showDevProgress(const char* text, void* user);
void hideDevProgress(void* user);
