#pragma once
// The program's own message window: every question and report of the viewer goes through
// it, so captions and buttons are translated and styled like the rest of the program.
#include <QDialog>
#include <QList>

#include "ZeTranslate.h"

class QLabel;
class QPushButton;
class QWidget;

// Message kinds: caption and picture of the window.
enum TMsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3 };

// Button bits, in the order the buttons appear left to right.
enum TMsgDlgBtn {
  mbYes = 0, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose
};
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons msgBtn(TMsgDlgBtn b) { return 1u << b; }

// Modal results of the buttons.
enum TModalResult {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
  mrClose = 8, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14
};

// Flags of the message-box call and its answers.
enum : unsigned {
  MB_OK = 0x00, MB_OKCANCEL = 0x01, MB_ABORTRETRYIGNORE = 0x02, MB_YESNOCANCEL = 0x03, MB_YESNO = 0x04,
  MB_RETRYCANCEL = 0x05, MB_CANCELTRYCONTINUE = 0x06,
  MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
  MB_TASKMODAL = 0x2000,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7, IDCLOSE = 8 };

class TMessageViewForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kButtonWidth = 75;
  static constexpr int kButtonHeight = 25;
  static constexpr int kTopSpace = 11;
  static constexpr int kLeftPanel = 81;
  static constexpr int kButtonPanel = 36;
  static constexpr int kMinHeight = 132;

  TMessageViewForm(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, QWidget* owner);

  QLabel* messageText() const { return text_; }
  const QList<QPushButton*>& buttons() const { return buttons_; }
  QPushButton* escapeButton() const { return escape_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 public slots:
  void reject() override;

 private:
  void fitText();
  void placeButtons();

  QLabel* picture_ = nullptr;
  QLabel* text_ = nullptr;
  QWidget* buttonPanel_ = nullptr;
  QList<QPushButton*> buttons_;
  QPushButton* escape_ = nullptr;
};

// Shows the message modally; the modal result of the button pressed (mrCancel when the window
// is closed by its title bar).
int messageViewDlg(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, int reserved = 0);
// The same window driven by message-box flags; the window argument is not used (the owner is
// the active window). The answer is an ID* value.
int messageViewBox(QWidget* window, const QString& text, const QString& caption, unsigned flags);

// Routes the runtime library's messages through the message window.
void installShowMessageFunc();

// The window a dialog of the program belongs to: the active window, else the main window.
QWidget* dialogOwner(QWidget* preferred = nullptr);
// The program's main window (the first top-level main window when none is set).
void setMainForm(QWidget* form);
QWidget* mainForm();
// Centres the dialog on the widget (the main window when null).
void centreOn(QWidget* dialog, QWidget* on);
// The message kind's translated caption; the button's translated caption.
QString messageKindCaption(TMsgDlgType kind);
QString buttonCaption(TMsgDlgBtn button);
