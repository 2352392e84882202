/*
 * Carries an edited value as text and reports each change of it, with helpers that demand a filled
 * field and show messages. The 8-bit calls convert and go through the QString calls, so an editor
 * that overrides the QString pair changes both forms. A change runs from textChanged through
 * onTextChanged to the virtual Change, until destroying_ stops it. isFilled takes its text from
 * getTextValue and leaves the verdict to checkFilled. The message hook and the history suffix are
 * process-wide; of the two, the suffix is guarded by a mutex.
 */
#include "CompoundEdit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <mutex>

#include "zelrtl2/translate.h"

namespace {

ZeMessageHook& messageHook() {
  static ZeMessageHook hook;
  return hook;
}

std::mutex& suffixMutex() {
  static std::mutex m;
  return m;
}

TCString& histKeySuffix() {
  static TCString suffix;
  return suffix;
}

}  // namespace

ZeMessageHook setComponentsMessageHook(ZeMessageHook hook) {
  // The previous hook is handed back so that a caller can put it in again later; an empty one
  // restores the QMessageBox.
  ZeMessageHook old = std::move(messageHook());
  messageHook() = std::move(hook);
  return old;
}

void showComponentsError(QWidget* parent, const QString& text) {
  if (messageHook()) {
    messageHook()(parent, text);
    return;
  }
  QMessageBox::critical(parent, QString(), text, QMessageBox::Ok);
}

QString zeTr(const char* text) { return QString::fromUtf8(zmrTranslateString(text)); }

QString zeTrimmed(const QString& text) {
  qsizetype b = 0, e = text.size();
  auto blank = [](QChar c) { return c.isSpace() || c.unicode() < 0x20 || c.category() == QChar::Other_Control; };
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.mid(b, e - b);
}

TCompoundEdit::TCompoundEdit(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textChanged, this, &TCompoundEdit::onTextChanged);
}

TCompoundEdit::~TCompoundEdit() { destroying_ = true; }

bool TCompoundEdit::UpdateEditRect(QRect&) { return false; }

bool TCompoundEdit::isFocusHandle(const QWidget* widget) const { return widget == this; }

void TCompoundEdit::SetKeyEvent(KeyHandler handler) {
  keyHandler_ = std::move(handler);
  watchKeys(this);
}

void TCompoundEdit::watchKeys(QWidget* widget) {
  if (widget) {
    widget->removeEventFilter(this);
    widget->installEventFilter(this);
  }
}

bool TCompoundEdit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && keyHandler_) {
    keyHandler_(qobject_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
  }
  // The handler returns nothing, so it cannot stop the key by a result; the base filter's answer
  // decides whether the widget gets it.
  return QLineEdit::eventFilter(watched, event);
}

bool TCompoundEdit::setTextValue(const TCString& text) {
  return setUCTextValue(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

TCString TCompoundEdit::getTextValue() { return TCString(getUCTextValue().toStdString()); }

bool TCompoundEdit::setUCTextValue(const QString& text) {
  setText(text);
  return true;
}

QString TCompoundEdit::getUCTextValue() { return zeTrimmed(text()); }

QColor TCompoundEdit::getColor() const { return palette().color(QPalette::Base); }

void TCompoundEdit::setColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::Base, color);
  setPalette(p);
}

void TCompoundEdit::enable(bool on) { setEnabled(on); }

void TCompoundEdit::SetEditRect() {
  // A password edit keeps its whole text area.
  if (echoMode() != QLineEdit::Normal) return;
  QRect r = rect();
  if (!UpdateEditRect(r)) return;
  // QRect::right() is the last pixel inside, hence the 1: a width of 100 and a right edge of 79
  // give a margin of 20, and an untouched rectangle gives 0.
  const int right = qMax(0, width() - r.right() - 1);
  setTextMargins(0, 0, right, 0);
}

bool TCompoundEdit::isFilled(bool showMessage, const char* fieldName) {
  const TCString t = getTextValue();
  return checkFilled(this, QString::fromUtf8(t.c_str()), showMessage, fieldName);
}

void TCompoundEdit::onTextChanged() {
  if (destroying_) return;
  Change();
}

void TCompoundEdit::Change() { emit changed(); }

void TCompoundEdit::focusOutEvent(QFocusEvent* event) {
  // Leaving with a text that does not fit the mask empties it; no error is raised.
  if (isMasked() && !hasAcceptableInput()) setText(QString());
  QLineEdit::focusOutEvent(event);
}

QWidget* GetParentTabSheet(QWidget* control) {
  if (!control) return nullptr;
  // A QTabWidget keeps its pages in an inner QStackedWidget, so a page is recognised by its parent
  // and grandparent. The walk starts above the control, so passing a tab widget finds the next
  // page outwards.
  for (QWidget* w = control->parentWidget(); w; w = w->parentWidget()) {
    QWidget* stack = w->parentWidget();
    if (stack && qobject_cast<QStackedWidget*>(stack) && qobject_cast<QTabWidget*>(stack->parentWidget()))
      return w;
  }
  return nullptr;
}

bool checkFilled(QWidget* control, const QString& text, bool showMessage, const char* fieldName) {
  // isHidden() tells only of a widget hidden by itself, so a field on a tab page in the background
  // is still required, while isEnabled() also follows disabled parents.
  if (!control) return true;
  // Hidden and disabled fields are never required.
  if (control->isHidden() || !control->isEnabled()) return true;
  if (!zeTrimmed(text).isEmpty()) return true;
  if (!showMessage) return false;
  QWidget* form = control->window();
  if (!form || form == control) return false;

  // Bring the field into view: its page first, then every page that holds that page's tabs.
  for (QWidget* page = GetParentTabSheet(control); page;) {
    auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget());
    tabs->setCurrentWidget(page);
    page = GetParentTabSheet(tabs);
  }

  QString msg;
  if (fieldName && *fieldName)
    msg = QString::fromUtf8(zmrTranslateString("Поле \"%s\"")).replace("%s", QString::fromUtf8(fieldName));
  else
    msg = zeTr("Данное поле");
  msg += zeTr(" необходимо заполнить!");
  showComponentsError(form, msg);
  // Focus comes after the message, as a modal box would take it away again.
  control->setFocus();
  return false;
}

void SetHistKeySuffix(const char* suffix) {
  // The getter returns a copy made under the same lock, so no reader holds a reference into the
  // shared string while it is assigned.
  std::lock_guard<std::mutex> lock(suffixMutex());
  histKeySuffix() = suffix ? suffix : "";
}

TCString GetHistKeySuffix() {
  std::lock_guard<std::mutex> lock(suffixMutex());
  return histKeySuffix();
}
