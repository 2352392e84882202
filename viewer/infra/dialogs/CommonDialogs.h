#pragma once
// The common dialogs of the viewer: the new-password dialog, the borderless progress window,
// and the choice, storage and application of the visual style.
#include <QColor>
#include <QDialog>
#include <QStringList>
#include <cstddef>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

// ---- new password ----

// A buffer for the longest password the program's limits allow (32 characters) in UTF-8, up
// to four bytes a character, with its terminating zero.
inline constexpr size_t kPasswordBufferSize = 4 * 32 + 1;

class TMakePasswordForm : public QDialog {
  Q_OBJECT

 public:
  TMakePasswordForm(const QString& caption, QWidget* owner);
  ~TMakePasswordForm() override;

  QLineEdit* PasswordEdit() const { return password_; }
  QLineEdit* PasswordConfirm() const { return confirm_; }
  QPushButton* SaveButton() const { return save_; }
  QLabel* LayoutName() const { return layout_; }
  // The caller's buffer in bytes with the terminator (0: any length): a longer password is
  // refused with a message, and the dialog stays open.
  void setPasswordRoom(size_t bytes) { room_ = bytes; }

 public slots:
  void done(int r) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void editChanged(QLineEdit* changed);
  void fillBoth(const QString& password);

  QLineEdit* password_ = nullptr;
  QLineEdit* confirm_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* layout_ = nullptr;
  QTimer* layoutTimer_ = nullptr;
  int minLength_ = 0;
  size_t room_ = 0;
};

// Asks for a new password twice. 0 when one was saved (copied into out as UTF-8 with a
// terminating zero), 1 when cancelled. One that does not fit into outSize bytes is refused
// in the dialog, with a message.
int makePasswordDlg(char* out, size_t outSize, const QString& caption, QWidget* owner = nullptr);
// The two test passwords of the program's settings for the hidden Ctrl+Alt+2 and Ctrl+Alt+3
// aids (eight digits; eight characters of digits, letters of both cases and a sign). None
// is built in; empty turns the aid off.
void setSettingsTestPasswords(const QString& eightDigits, const QString& eightChars);

// ---- progress ----

class TCProgressForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMinWidth = 402;
  static constexpr int kMinHeight = 73;
  enum : unsigned {
    pfSetText = 0x01, pfPosition = 0x02, pfMaximum = 0x04, pfPushText = 0x10, pfPopText = 0x20, pfHideBar = 0x40
  };

  explicit TCProgressForm(QWidget* owner = nullptr);

  void showProgressText(const QString& text);
  // By the flag bits above; no bit at all hides the window. Always true.
  bool progress(const QString& text, int position, unsigned flags, int maximum);

  QLabel* CAnimText() const { return text_; }
  QProgressBar* bar() const { return bar_; }
  const QStringList& savedTexts() const { return saved_; }
  void setHideOnDeactivate(bool on) { hideOnDeactivate_ = on; }
  // While positive, losing activation brings the window back on top instead of hiding it.
  void setStayOnTopCount(int n) { stayOnTop_ = n; }

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void setText(const QString& text);

  QLabel* picture_ = nullptr;
  QLabel* text_ = nullptr;
  QWidget* panel_ = nullptr;
  QProgressBar* bar_ = nullptr;
  bool hideOnDeactivate_ = true;
  int stayOnTop_ = 0;
  QStringList saved_;
};

// ---- visual style ----

// The styles the program offers (a table of named themes over one Qt style).
QStringList guiStyleNames();
QString activeGuiStyle();
// Sets the style; an unknown name is reported through the runtime library's message hook
// and the style in force stays. True when set.
bool trySetGuiStyle(const QString& name);

// Reads the stored style (the default when none), applies it and stores it again.
void loadGUIStyle(const QString& defaultStyle);
void applyGUIStyle(const QString& name, bool store);
void storeGUIStyle();
// The registry path of the stored style: "Software\Zelmar\<program>.GUIStyle".
QString guiStyleRegPath();
// Background of the program's HTML views; given back to every view after a style change.
void setHtmlPageColor(const QColor& c);
QColor htmlPageColor();

class TSelectVSFForm : public QDialog {
  Q_OBJECT

 public:
  explicit TSelectVSFForm(QWidget* owner = nullptr);

  QTreeWidget* list() const { return list_; }
  QString startingStyle() const { return starting_; }
  QString appliedStyle() const { return applied_; }
  void applySelected();
  void backToStart();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void selectName(const QString& name);

  QTreeWidget* list_ = nullptr;
  QPushButton* apply_ = nullptr;
  QString starting_;
  QString applied_;
};

// Shows the one style chooser without waiting (created when there is none).
TSelectVSFForm* showStyleSelector();
