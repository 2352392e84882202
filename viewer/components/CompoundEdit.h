#pragma once
// TCompoundEdit: the base of the typed editors. Owners set and read the edited value as text
// through its virtual operations without knowing the editor's kind.
#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <functional>

#include "zelrtl2/tcstring.h"

#include "ZeTranslate.h"

class QKeyEvent;

// Every message the controls show goes through this hook, so a program can route it to its
// own message box and tests can run headless. The default is a modal QMessageBox.
using ZeMessageHook = std::function<void(QWidget* parent, const QString& text)>;
ZeMessageHook setComponentsMessageHook(ZeMessageHook hook);  // gives the previous hook
void showComponentsError(QWidget* parent, const QString& text);

// Blanks and control characters removed at both ends.
QString zeTrimmed(const QString& text);

class TCompoundEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(QColor EditorColor READ getColor WRITE setColor)

 public:
  // A key-down handler: sender (the editor or one of its inner controls) and the event.
  using KeyHandler = std::function<void(QWidget* sender, QKeyEvent* event)>;

  explicit TCompoundEdit(QWidget* parent = nullptr);
  ~TCompoundEdit() override;

  // May narrow the text rectangle (client coordinates); true when it is to be applied.
  virtual bool UpdateEditRect(QRect& rect);
  // True when the widget is this editor or one of its inner parts.
  virtual bool isFocusHandle(const QWidget* widget) const;
  virtual void SetKeyEvent(KeyHandler handler);
  // The value in its 8-bit text form (UTF-8 here); false when the text is not accepted.
  virtual bool setTextValue(const TCString& text);
  virtual TCString getTextValue();
  virtual bool setUCTextValue(const QString& text);
  virtual QString getUCTextValue();
  virtual QColor getColor() const;
  virtual void setColor(const QColor& color);
  virtual void enable(bool on);
  virtual void hideDropped() {}
  virtual bool haseDropped() const { return false; }

  // Applies UpdateEditRect as text margins (a password edit is never narrowed).
  void SetEditRect();
  bool isMasked() const { return !inputMask().isEmpty(); }
  bool isFilled(bool showMessage, const char* fieldName);

 signals:
  // Raised once for every change of the value text.
  void changed();

 protected:
  // The change notification; the base raises `changed`.
  virtual void Change();
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Routes the key-down events of an inner control to the installed handler.
  void watchKeys(QWidget* widget);

  KeyHandler keyHandler_;
  bool destroying_ = false;

 private:
  void onTextChanged();
};

// True when the field counts as filled; otherwise, when asked, brings the field into view,
// tells the user and focuses it.
bool checkFilled(QWidget* control, const QString& text, bool showMessage, const char* fieldName);
// The nearest tab page (a page of a QTabWidget) among the control's parents; null when none.
QWidget* GetParentTabSheet(QWidget* control);
// The process-wide suffix of the registry keys of history edits (empty at start).
void SetHistKeySuffix(const char* suffix);
TCString GetHistKeySuffix();
