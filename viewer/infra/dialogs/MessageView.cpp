/*
 * Shows modal messages with a chosen picture and set of buttons, and picks the owner and position
 * for them and for other dialogs. messageViewDlg takes a kind and a button mask and returns the
 * modal result, while messageViewBox translates Windows message box flags into the same form and
 * its result back into an ID code. Both build a TMessageViewForm, which sizes itself to the text
 * before laying out its buttons. installShowMessageFunc routes the runtime library's messages into
 * messageViewBox, and the main form reference is shared by the functions that choose owner and
 * position.
 */
#include "dialogs/MessageView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"

namespace {

// Ties one button's caption to the result the form closes with and the code messageViewBox
// returns. Rows with a box result of 0 belong to buttons that messageViewBox does not offer.
struct ButtonRow {
  const char* caption;
  int modalResult;
  int boxResult;
};

// Row = bit number of the button set.
const ButtonRow kButtons[] = {
    {"Да", mrYes, IDYES},
    {"Нет", mrNo, IDNO},
    {"Принять", mrOk, IDOK},
    {"Отменить", mrCancel, IDCANCEL},
    {"Прекратить", mrAbort, IDABORT},
    {"Повторить", mrRetry, IDRETRY},
    {"Игнорировать", mrIgnore, IDIGNORE},
    {"Все", mrAll, 0},
    {"Нет для всех", mrNoToAll, 0},
    {"Да для всех", mrYesToAll, 0},
    {"Справка", mrNone, 0},
    {"Закрыть", mrClose, IDCLOSE},
};
constexpr int kButtonCount = sizeof kButtons / sizeof kButtons[0];

// Indexed by TMsgDlgType, like kPictures in the form's constructor, so the order of both must
// follow the enum.
const char* const kKindCaptions[] = {"Предупреждение", "Ошибка", "Информация", "Подтверждение"};

// QPointer turns null when the registered form is destroyed, and mainForm then falls back to its
// search.
QPointer<QWidget>& mainFormRef() {
  static QPointer<QWidget> form;
  return form;
}

// Passes only an icon flag, so the button bits are zero and the message gets a single OK button.
int showMessageHook(void*, const char* text, bool isError) {
  return messageViewBox(nullptr, QString::fromUtf8(text),
                        isError ? zeTr("Ошибка!") : zeTr("Внимание!"),
                        isError ? MB_ICONERROR : MB_ICONWARNING);
}

// Client width at which the window stops growing: the screen's, so a huge text stays on it.
int maxClientWidth(const QWidget* w) {
  const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  // The fixed value stands in when there is no screen; fitText needs a finite limit for its loop
  // to end.
  return s ? s->availableGeometry().width() - 16 : 4096;
}

}  // namespace

QString messageKindCaption(TMsgDlgType kind) {
  // A kind outside the table is shown as an error; the constructor picks the picture by the same
  // rule.
  const int k = kind >= mtWarning && kind <= mtConfirmation ? kind : mtError;
  return zeTr(kKindCaptions[k]);
}

QString buttonCaption(TMsgDlgBtn button) {
  return button >= 0 && button < kButtonCount ? zeTr(kButtons[button].caption) : QString();
}

void setMainForm(QWidget* form) { mainFormRef() = form; }

// The registered form wins, even when hidden; otherwise the first top-level QMainWindow is taken.
// The result can be null.
QWidget* mainForm() {
  if (mainFormRef()) return mainFormRef();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(w)) return w;
  return nullptr;
}

// An active modal dialog comes before the active window, so a message raised from a dialog belongs
// to that dialog and stays above it.
QWidget* dialogOwner(QWidget* preferred) {
  if (preferred) return preferred;
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  return mainForm();
}

// Uses the size the dialog has at the moment of the call, so it belongs after the sizing. A hidden
// or absent form is replaced by the primary screen.
void centreOn(QWidget* dialog, QWidget* on) {
  if (!on) on = mainForm();
  QRect area;
  if (on && on->isVisible())
    area = on->frameGeometry();
  else if (const QScreen* s = QGuiApplication::primaryScreen())
    area = s->availableGeometry();
  // For an area of 1000 by 800 at the origin, center() is (499, 399), and a dialog of 330 by 120
  // moves to (334, 339).
  if (area.isValid()) dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

// Order matters at the end: fitText chooses the size from the text, then placeButtons may widen it
// and fixes it.
TMessageViewForm::TMessageViewForm(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, QWidget* owner)
    : QDialog(owner) {
  setObjectName(QStringLiteral("MessageViewForm"));
  setWindowTitle(messageKindCaption(kind));
  setWindowFlags((windowFlags() | Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);

  static const QStyle::StandardPixmap kPictures[] = {QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
                                                     QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion};
  const int k = kind >= mtWarning && kind <= mtConfirmation ? kind : mtError;
  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("Picture"));
  picture_->setPixmap(style()->standardIcon(kPictures[k], nullptr, this).pixmap(48, 48));
  picture_->setFixedSize(48, 48);

  text_ = new QLabel(text, this);
  text_->setObjectName(QStringLiteral("MessageText"));
  text_->setWordWrap(true);
  // Keeps Qt from reading angle brackets in a message as markup.
  text_->setTextFormat(Qt::PlainText);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  buttonPanel_ = new QWidget(this);
  buttonPanel_->setObjectName(QStringLiteral("ButtonPanel"));
  // Buttons are created in table order, whatever order the caller combined the bits in, and
  // placeButtons keeps that order from left to right.
  for (int bit = 0; bit < kButtonCount; ++bit) {
    if (!(buttons & (1u << bit))) continue;
    auto* b = new QPushButton(zeTr(kButtons[bit].caption), buttonPanel_);
    const int result = kButtons[bit].modalResult;
    b->setProperty("modalResult", result);
    b->setFixedSize(kButtonWidth, kButtonHeight);
    // Otherwise a focused button would become the default one in a dialog; Enter on the focused
    // button is handled in keyPressEvent instead.
    b->setAutoDefault(false);
    if (result == mrYes || result == mrOk) b->setDefault(true);
    if (result == mrAbort || result == mrClose) escape_ = b;
    connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
    buttons_ << b;
  }
  // A single button answers Escape whatever its result is, so a plain notice can be dismissed from
  // the keyboard.
  if (buttons_.size() == 1) escape_ = buttons_.first();

  resize(330, kMinHeight);
  fitText();
  placeButtons();
}

// Widens the window step by step until the needed height is below a third of the width, or the
// screen limit is reached. If 130 pixels are needed throughout, widths 330, 351 and 372 give 110,
// 117 and 124 and fail; 393 gives 131 and ends the loop.
void TMessageViewForm::fitText() {
  const QFontMetrics fm(text_->font());
  const int rightMargin = 10;
  int width = this->width();
  const int widest = maxClientWidth(this);
  for (;;) {
    const int textWidth = width - kLeftPanel - rightMargin;
    const QRect r = fm.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, text_->text());
    const int needed = kButtonPanel + kTopSpace + r.height() + 4;
    // A word that cannot be wrapped makes the measured width exceed the text column; the window
    // then grows by the excess at once.
    if (r.width() > textWidth) width = qMin(widest, width + r.width() - textWidth + 2);
    if (needed < width / 3 || width >= widest) {
      resize(width, qMax(kMinHeight, needed));
      break;
    }
    width = qMin(widest, width + 21);
  }
  picture_->move((kLeftPanel - 48) / 2, kTopSpace);
  text_->setGeometry(kLeftPanel, kTopSpace, this->width() - kLeftPanel - rightMargin,
                     height() - kTopSpace - kButtonPanel - 2);
}

// Places the buttons from the right edge leftwards, starting with the last. The window is widened
// only if the row does not fit; at exactly the needed width the first button starts at x = 12.
void TMessageViewForm::placeButtons() {
  const int gap = 12;
  const int needed = 2 + int(buttons_.size()) * (kButtonWidth + gap);
  if (needed > width()) resize(needed, height());
  buttonPanel_->setGeometry(0, height() - kButtonPanel, width(), kButtonPanel);
  int right = buttonPanel_->width() - 2;
  for (int i = int(buttons_.size()) - 1; i >= 0; --i) {
    buttons_[i]->move(right - kButtonWidth, 6);
    right -= kButtonWidth + gap;
  }
  setMinimumHeight(kMinHeight);
  // Freezes the size, so later changes to text or buttons would not resize the window.
  setFixedSize(size());
}

void TMessageViewForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    // Only a cancel-like button answers Escape; without one the key does nothing.
    if (escape_) escape_->click();
    e->accept();
    return;
  }
  // The focused button goes before the default one: with the focus moved to No, Enter answers No
  // even though Yes is the default.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    for (QPushButton* b : buttons_)
      if (b->hasFocus()) {
        b->click();
        e->accept();
        return;
      }
    for (QPushButton* b : buttons_)
      if (b->isDefault()) {
        b->click();
        e->accept();
        return;
      }
  }
  QDialog::keyPressEvent(e);
}

// Closed by the title bar: the answer is Cancel, whatever the buttons were.
void TMessageViewForm::reject() { done(mrCancel); }

int messageViewDlg(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, int) {
  QWidget* owner = dialogOwner();
  TMessageViewForm form(text, kind, buttons, owner);
  // The owner may be a dialog on top, but the message is centred on the main form whenever there
  // is one.
  centreOn(&form, mainForm() ? mainForm() : owner);
  const int r = form.exec();
  return r;
}

int messageViewBox(QWidget*, const QString& text, const QString& caption, unsigned flags) {
  TMsgDlgType kind;
  // Only the icon and button bits are read, so flags such as MB_TASKMODAL have no effect here.
  // Without a known icon the message counts as an error.
  switch (flags & 0xF0) {
    case MB_ICONQUESTION: kind = mtConfirmation; break;
    case MB_ICONWARNING: kind = mtWarning; break;
    case MB_ICONINFORMATION: kind = mtInformation; break;
    default: kind = mtError; break;
  }
  TMsgDlgButtons set;
  switch (flags & 0x0F) {
    case MB_OKCANCEL: set = msgBtn(mbOK) | msgBtn(mbCancel); break;
    case MB_ABORTRETRYIGNORE: set = msgBtn(mbAbort) | msgBtn(mbRetry) | msgBtn(mbIgnore); break;
    case MB_YESNOCANCEL: set = msgBtn(mbYes) | msgBtn(mbNo) | msgBtn(mbCancel); break;
    case MB_YESNO: set = msgBtn(mbYes) | msgBtn(mbNo); break;
    case MB_RETRYCANCEL: set = msgBtn(mbRetry) | msgBtn(mbCancel); break;
    case MB_CANCELTRYCONTINUE: set = msgBtn(mbOK) | msgBtn(mbCancel) | msgBtn(mbRetry); break;
    default: set = msgBtn(mbOK); break;
  }
  QWidget* owner = dialogOwner();
  TMessageViewForm form(text, kind, set, owner);
  // Replaces the title that the constructor derived from the kind.
  form.setWindowTitle(caption);
  centreOn(&form, mainForm() ? mainForm() : owner);
  const int r = form.exec();
  // Translates the modal result back. Closing by the title bar yields mrCancel and so IDCANCEL,
  // even for a Yes/No set; callers must not expect only the codes of the buttons shown.
  for (const ButtonRow& row : kButtons)
    if (row.modalResult == r) return row.boxResult;
  return IDCLOSE;
}

// From this call on, messages sent through zelShowMessage, such as the unknown style notice of
// trySetGuiStyle, appear in this form.
void installShowMessageFunc() { zelSetShowMessageFunc(showMessageHook, nullptr); }
