/*
 * Takes a new password twice, shows progress in a frameless window, and applies, stores and offers
 * the visual themes. A password goes from the two edits through editChanged, which gates the save
 * button, then through done, which can refuse it and keep the form open; makePasswordDlg copies an
 * accepted one out. Theme names go through trySetGuiStyle, which records the active name, and
 * storeGUIStyle writes that record, not the requested name, to the registry. The active name, the
 * HTML page colour and the pointer to the open chooser live in function-local statics shared by
 * the theme functions and the chooser window.
 */
#include "dialogs/CommonDialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>

#include "dialogs/MessageView.h"
#include "stores/ConfigStores.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/password.h"

namespace {

// Overwrites the characters of a password before the string lets them go.
void wipe(QString& s) {
  for (QChar& c : s) c = QChar(u'\0');
  s.clear();
}

// Function-local statics are built on first use, so setSettingsTestPasswords may be called at any
// point of start-up. Until then both strings are empty, and fillBoth ignores an empty string.
QString& settingsDigits() {
  static QString s;
  return s;
}
QString& settingsChars() {
  static QString s;
  return s;
}

// Asks the runtime library on every call instead of keeping a copy; the length limits that come
// back from the same call are dropped here.
QString runtimeTestPassword() {
  int mn = 0, mx = 0;
  TCString test;
  getPassMinMax(&mn, &mx, &test);
  return QString::fromUtf8(test.c_str());
}

}  // namespace

// ---- new password ----

void setSettingsTestPasswords(const QString& eightDigits, const QString& eightChars) {
  settingsDigits() = eightDigits;
  settingsChars() = eightChars;
}

// The length limits are read first, because the edits' maximum and the starting state of the save
// button depend on them. Every widget and the timer get a parent, so Qt deletes them together with
// the form.
TMakePasswordForm::TMakePasswordForm(const QString& caption, QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("MakePasswordForm"));
  setWindowTitle(caption);
  int mn = 0, mx = 0;
  getPassMinMax(&mn, &mx, nullptr);
  minLength_ = mn;

  auto* picture = new QLabel(this);
  picture->setPixmap(style()->standardIcon(QStyle::SP_DialogSaveButton, nullptr, this).pixmap(32, 32));
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("PasswordEdit"));
  confirm_ = new QLineEdit(this);
  confirm_->setObjectName(QStringLiteral("PasswordConfirm"));
  for (QLineEdit* e : {password_, confirm_}) {
    e->setEchoMode(QLineEdit::Password);
    // Without a positive upper limit the edits stop at 31 characters. This counts characters, not
    // UTF-8 bytes; done checks the bytes.
    e->setMaxLength(mx > 0 ? mx : 31);
    // The form sees the events of both edits before they do, which lets eventFilter swallow its
    // key combinations.
    e->installEventFilter(this);
  }
  layout_ = new QLabel(this);
  layout_->setObjectName(QStringLiteral("KBLayout"));
  layout_->setText(QString::fromUtf8(getKBLayoutName().c_str()));
  layoutTimer_ = new QTimer(this);
  // The layout name is polled five times a second, so a switch made while the dialog is open shows
  // up without any key press in the form.
  layoutTimer_->setInterval(200);
  connect(layoutTimer_, &QTimer::timeout, this,
          [this] { layout_->setText(QString::fromUtf8(getKBLayoutName().c_str())); });
  layoutTimer_->start();

  save_ = new QPushButton(zeTr("&Сохранить"), this);
  save_->setDefault(true);
  // No textChanged has fired yet, so the starting state is set by hand: two empty fields match,
  // and they are acceptable only when the minimum is zero.
  save_->setEnabled(minLength_ == 0);
  auto* cancel = new QPushButton(zeTr("&Отменить"), this);
  connect(save_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(password_, &QLineEdit::textChanged, this, [this] { editChanged(password_); });
  connect(confirm_, &QLineEdit::textChanged, this, [this] { editChanged(confirm_); });

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(zeTr("Пароль:"), this), 0, 0);
  grid->addWidget(password_, 0, 1);
  grid->addWidget(new QLabel(zeTr("Подтверждение:"), this), 1, 0);
  grid->addWidget(confirm_, 1, 1);
  grid->addWidget(layout_, 2, 1, Qt::AlignRight);
  auto* top = new QHBoxLayout;
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save_);
  buttons->addWidget(cancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addLayout(buttons);
  centreOn(this, owner);
}

TMakePasswordForm::~TMakePasswordForm() {
  QString p = password_->text(), c = confirm_->text();
  wipe(p);
  wipe(c);
}

// Checking the length of the changed field alone is enough, because the button also needs both
// texts to be equal. With a minimum of 6, "abcdef" against "abc" keeps it disabled; once both read
// "abcdef" it is enabled.
void TMakePasswordForm::editChanged(QLineEdit* changed) {
  save_->setEnabled(changed->text().size() >= minLength_ && password_->text() == confirm_->text());
}

// Each setText fires textChanged, so the save button is evaluated twice and the second call sees
// equal texts. An empty password leaves whatever the user has typed.
void TMakePasswordForm::fillBoth(const QString& password) {
  if (password.isEmpty()) return;
  password_->setText(password);
  confirm_->setText(password);
}

// Handles the test password aids of both fields; everything else goes on to the base class.
// Returning true stops the event, so the digit of a handled combination is not typed even when
// fillBoth had nothing to fill in.
bool TMakePasswordForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == password_ || watched == confirm_) {
    if (event->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(event);
      // Other modifiers, such as the keypad's, are masked out before the comparison, while Shift
      // is kept so that Ctrl+Alt+Shift does not match.
      const auto mods = k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
      if (mods == (Qt::ControlModifier | Qt::AltModifier)) {
        switch (k->key()) {
          case Qt::Key_1: fillBoth(runtimeTestPassword()); return true;
          case Qt::Key_2: fillBoth(settingsDigits()); return true;
          case Qt::Key_3: fillBoth(settingsChars()); return true;
          default: break;
        }
      }
    } else if (event->type() == QEvent::MouseButtonDblClick && watched == password_) {
      // A double click in the first field fills both and accepts at once. It calls done directly,
      // so the state of the save button plays no part, and a refusal there still leaves the form
      // open. With no test password the click keeps its normal meaning of selecting text.
      const QString test = runtimeTestPassword();
      if (!test.isEmpty()) {
        fillBoth(test);
        done(QDialog::Accepted);
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Both buttons end up here through accept and reject. Only acceptance is checked; returning before
// QDialog::done keeps the dialog and its exec loop running, so the user can correct the password.
void TMakePasswordForm::done(int r) {
  if (r == QDialog::Accepted) {
    const QString pw = password_->text();
    QByteArray utf8 = pw.toUtf8();
    // Strictly less, because the terminating zero needs a byte too. With room for 33 bytes, 16
    // Cyrillic letters take 32 and fit, 17 take 34 and are refused, and the message names 32 as
    // the limit. A room of 0 switches the check off.
    const bool fits = room_ == 0 || static_cast<size_t>(utf8.size()) < room_;
    utf8.fill('\0');
    if (!fits) {
      messageViewBox(this, zeTr("Пароль не помещается в %1 байт (буква кириллицы занимает два байта)!").arg(room_ - 1),
                     zeTr("Ошибка"), MB_TASKMODAL | MB_ICONERROR);
      password_->setFocus();
      return;
    }
    const QString test = runtimeTestPassword();
    // A password equal to a non-empty runtime test password skips the quality check; any other
    // must pass it.
    if (test.isEmpty() || pw != test) {
      QByteArray bytes = pw.toUtf8();
      const bool good = testPassword(bytes.constData(), 6);
      // The temporary bytes are overwritten before the message box can hold up this function.
      bytes.fill('\0');
      if (!good) {
        messageViewBox(this, zeTr("Пароль имеет плохое качество!"), zeTr("Ошибка"), MB_TASKMODAL | MB_ICONERROR);
        password_->setFocus();
        return;
      }
    }
  }
  // Reached only when the dialog really closes, so after a refusal the layout name goes on being
  // refreshed.
  layoutTimer_->stop();
  QDialog::done(r);
}

// Returns 1 without touching out when the user cancels, and also when out is null or outSize is 0.
int makePasswordDlg(char* out, size_t outSize, const QString& caption, QWidget* owner) {
  TMakePasswordForm form(caption, dialogOwner(owner));
  // Must come before exec, since done compares the password with this size while the dialog is
  // still open.
  form.setPasswordRoom(outSize);
  if (form.exec() != QDialog::Accepted) return 1;
  QByteArray pw = form.PasswordEdit()->text().toUtf8();
  // Checked again because a size of 0 means any length to the form, and out may be null. The
  // strict comparison leaves the index pw.size() free for the terminator.
  const bool fits = out && static_cast<size_t>(pw.size()) < outSize;
  if (fits) {
    std::memcpy(out, pw.constData(), static_cast<size_t>(pw.size()));
    out[pw.size()] = '\0';
  }
  pw.fill('\0');
  form.PasswordEdit()->clear();
  form.PasswordConfirm()->clear();
  return fits ? 0 : 1;
}

// ---- progress ----

TCProgressForm::TCProgressForm(QWidget* owner) : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog) {
  // The window is a panel with picture and text above a bar that starts hidden. The panel has the
  // stretch factor, so it takes the height the bar does not use.
  setObjectName(QStringLiteral("CProgressForm"));
  setMinimumSize(kMinWidth, kMinHeight);
  panel_ = new QWidget(this);
  picture_ = new QLabel(panel_);
  picture_->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload, nullptr, this).pixmap(32, 32));
  picture_->setFixedSize(32, 32);
  text_ = new QLabel(panel_);
  text_->setObjectName(QStringLiteral("CAnimText"));
  text_->setAlignment(Qt::AlignCenter);
  text_->setWordWrap(true);
  auto* row = new QHBoxLayout(panel_);
  row->setContentsMargins(8, 8, 8, 8);
  row->addWidget(picture_, 0, Qt::AlignVCenter);
  row->addWidget(text_, 1);
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(12);
  bar_->hide();
  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(1, 1, 1, 1);
  all->setSpacing(0);
  all->addWidget(panel_, 1);
  all->addWidget(bar_);
  resize(kMinWidth, kMinHeight);
  centreOn(this, mainForm());
}

// Measures the wrapped text in a rectangle far higher than needed, so that only the width limits
// it, and turns the result into minimum heights that adjustSize then follows.
void TCProgressForm::setText(const QString& text) {
  text_->setText(text);
  // The label as high as its wrapped text; the window follows.
  const int width = qMax(text_->width(), kMinWidth - 64);
  const QRect r = text_->fontMetrics().boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text);
  text_->setMinimumHeight(r.height() + 2);
  // The 16 extra pixels are the upper and lower margins of the row layout; the two have to be
  // changed together.
  panel_->setMinimumHeight(r.height() + 2 + 2 * 8);
  adjustSize();
  // Paints at once instead of waiting for the event loop, which a caller busy with long work may
  // not reach soon.
  repaint();
}

void TCProgressForm::showProgressText(const QString& text) {
  if (isHidden()) show();
  setText(text);
}

// Bits are handled in a fixed order: saving the text, changing it, then the bar. Setting a text
// wins over restoring one, and hiding the bar wins over moving it. A call without any bit hides
// the window but keeps the saved texts.
bool TCProgressForm::progress(const QString& text, int position, unsigned flags, int maximum) {
  if (flags == 0) {
    hide();
    return true;
  }
  if (isHidden()) show();
  // Saved before the new text is set, so pfPushText with pfSetText keeps the old text, not the new
  // one.
  if (flags & pfPushText) saved_.append(text_->text());
  if (flags & pfSetText)
    setText(text);
  else if ((flags & pfPopText) && !saved_.isEmpty())
    setText(saved_.takeFirst());
  if (flags & pfHideBar) {
    bar_->hide();
  } else if (flags & (pfPosition | pfMaximum)) {
    bar_->show();
    // The maximum goes first because QProgressBar ignores a value outside its range: with the
    // default maximum of 100, moving to 200 of 500 would have no effect the other way round.
    if (flags & pfMaximum) bar_->setMaximum(maximum);
    if (flags & pfPosition) bar_->setValue(position);
    // Lets the bar repaint and input be handled during long work. Other handlers can run inside
    // this call, so the caller must expect re-entry.
    QCoreApplication::processEvents();
  }
  return true;
}

// Acts only when a visible window has just lost activation. Hiding is the default; the stay-on-top
// count is looked at only after setHideOnDeactivate(false).
void TCProgressForm::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() != QEvent::ActivationChange || isActiveWindow() || !isVisible()) return;
  if (hideOnDeactivate_) {
    hide();
  } else if (stayOnTop_ > 0) {
    QCoreApplication::processEvents();
    raise();
  }
}

// ---- visual style ----

namespace {

// A window colour of 0 marks the whole row as having no palette; trySetGuiStyle tests that field
// alone, so a row with colours needs a non-zero one there.
struct Theme {
  const char* name;
  // Window, window text, base, text, button, highlight (0 keeps the style's own palette).
  QRgb window, windowText, base, text, button, highlight;
};

// Names of the themes are stored in the registry: rows may be added, never renamed.
const Theme kThemes[] = {
    {"Windows", 0, 0, 0, 0, 0, 0},
    {"Light Sky Blue", 0xEAF4FC, 0x10202F, 0xFFFFFF, 0x10202F, 0xD6E9F8, 0x3D8BD1},
    {"Graphite", 0x2E3135, 0xE6E6E6, 0x1F2124, 0xE6E6E6, 0x3A3E43, 0x5A8FD0},
    {"Sand", 0xF4EEDF, 0x2D2615, 0xFFFCF3, 0x2D2615, 0xE8DDC2, 0xB5832E},
};

// Empty until trySetGuiStyle succeeds for the first time; storeGUIStyle and backToStart treat
// empty as nothing to do.
QString& activeStyleName() {
  static QString name;
  return name;
}

QColor& pageColor() {
  // 0xFCFFFF as a Windows colour value: blue FC, green FF, red FF.
  static QColor c(0xFF, 0xFF, 0xFC);
  return c;
}

// Ignores case and returns a pointer into the static table, or null for an unknown name.
const Theme* findTheme(const QString& name) {
  for (const Theme& t : kThemes)
    if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0) return &t;
  return nullptr;
}

void repaintHtmlViews() {
  for (QWidget* top : QApplication::topLevelWidgets())
    for (QTextBrowser* v : top->findChildren<QTextBrowser*>()) {
      // Works on a copy of the view's own palette and changes only the base colour, so its other
      // colours stay as they are.
      QPalette p = v->palette();
      p.setColor(QPalette::Base, pageColor());
      v->setPalette(p);
    }
}

// The chooser deletes itself on closing, and QPointer then turns null, which tells
// showStyleSelector to create a new one.
QPointer<TSelectVSFForm>& chooser() {
  static QPointer<TSelectVSFForm> f;
  return f;
}

}  // namespace

QStringList guiStyleNames() {
  QStringList names;
  for (const Theme& t : kThemes) names << QString::fromLatin1(t.name);
  return names;
}

QString activeGuiStyle() { return activeStyleName(); }

// An unknown name changes nothing. Otherwise the style is set first, because the palette starts
// from the standard one of the style then in force, and the theme's colours are laid over it.
bool trySetGuiStyle(const QString& name) {
  const Theme* t = findTheme(name);
  if (!t) {
    zelShowMessage((zeTr("Стиль не найден: ") + name).toUtf8().constData(), true);
    return false;
  }
  if (QStyle* s = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(s);
  QPalette p = QApplication::style()->standardPalette();
  if (t->window) {
    // QColor ignores the alpha byte of a QRgb, so the table's values without alpha still give
    // opaque colours.
    p.setColor(QPalette::Window, QColor(t->window));
    p.setColor(QPalette::WindowText, QColor(t->windowText));
    p.setColor(QPalette::Base, QColor(t->base));
    p.setColor(QPalette::AlternateBase, QColor(t->button));
    p.setColor(QPalette::Text, QColor(t->text));
    p.setColor(QPalette::Button, QColor(t->button));
    p.setColor(QPalette::ButtonText, QColor(t->windowText));
    p.setColor(QPalette::Highlight, QColor(t->highlight));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(t->base));
    p.setColor(QPalette::ToolTipText, QColor(t->text));
  }
  QApplication::setPalette(p);
  // Records the spelling of the table, so "graphite" is remembered and stored as "Graphite".
  activeStyleName() = QString::fromLatin1(t->name);
  return true;
}

// An invalid colour restores the default. The value is only stored here; open views receive it
// when applyGUIStyle next runs.
void setHtmlPageColor(const QColor& c) { pageColor() = c.isValid() ? c : QColor(0xFF, 0xFF, 0xFC); }
QColor htmlPageColor() { return pageColor(); }

QString guiStyleRegPath() {
  // Only the last suffix is dropped, so view.2.exe gives a key ending in "view.2.GUIStyle".
  // Renaming the executable therefore starts a separate setting.
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  return QStringLiteral("Software\\Zelmar\\%1.GUIStyle").arg(program);
}

void storeGUIStyle() {
  const QString name = activeGuiStyle();
  if (!name.isEmpty()) writeRegPathString(guiStyleRegPath().toUtf8().constData(), name.toUtf8().constData());
}

// With an unknown name the old style stays active, and it is that one which gets stored, so a bad
// name does not reach the registry.
void applyGUIStyle(const QString& name, bool store) {
  trySetGuiStyle(name);
  if (store) storeGUIStyle();
  // A style change resets the views' background.
  repaintHtmlViews();
}

// The buffer starts out holding the default. Clearing it and copying at most 255 bytes guarantees
// a terminating zero even for a longer default. An empty result leaves the current style alone.
void loadGUIStyle(const QString& defaultStyle) {
  char buf[256];
  const QByteArray def = defaultStyle.toUtf8();
  std::memset(buf, 0, sizeof buf);
  std::strncpy(buf, def.constData(), sizeof buf - 1);
  readRegPathString(guiStyleRegPath().toUtf8().constData(), buf, sizeof buf, def.constData());
  const QString name = QString::fromUtf8(buf);
  if (!name.isEmpty()) applyGUIStyle(name, true);
}

// Deletes itself on closing, so it has to be created with new. The style in force is remembered at
// the start for backToStart.
TSelectVSFForm::TSelectVSFForm(QWidget* owner) : QDialog(owner, Qt::Tool) {
  setObjectName(QStringLiteral("SelectVSFForm"));
  setWindowTitle(zeTr("Выбор стиля"));
  setAttribute(Qt::WA_DeleteOnClose);
  list_ = new QTreeWidget(this);
  list_->setColumnCount(1);
  list_->setHeaderLabels({zeTr("Имя стиля")});
  list_->setRootIsDecorated(false);
  list_->setSortingEnabled(true);
  list_->sortByColumn(0, Qt::AscendingOrder);
  apply_ = new QPushButton(zeTr("Установить"), this);
  auto* back = new QPushButton(zeTr(" Отменить"), this);
  auto* close = new QPushButton(zeTr("Закрыть"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(apply_);
  buttons->addWidget(back);
  buttons->addWidget(close);
  auto* all = new QVBoxLayout(this);
  all->addWidget(list_);
  all->addLayout(buttons);

  starting_ = activeGuiStyle();
  for (const QString& n : guiStyleNames()) new QTreeWidgetItem(list_, QStringList{n});
  selectName(starting_);
  // The first selection is made before the signal is connected, so the button state is set by hand
  // here.
  apply_->setEnabled(list_->currentItem() != nullptr);
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { apply_->setEnabled(list_->currentItem()); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { applySelected(); });
  connect(apply_, &QPushButton::clicked, this, &TSelectVSFForm::applySelected);
  connect(back, &QPushButton::clicked, this, &TSelectVSFForm::backToStart);
  connect(close, &QPushButton::clicked, this, &QWidget::close);

  resize(260, 300);
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    // Puts the window into the upper right corner: on an available area 1920 pixels wide starting
    // at 0, right() is 1919 and the 260 pixel window starts at 1659.
    move(a.right() - width(), a.top());
  }
}

// MatchFixedString ignores case by default, as findTheme does. A name that is not in the list
// keeps the current selection.
void TSelectVSFForm::selectName(const QString& name) {
  const auto found = list_->findItems(name, Qt::MatchFixedString);
  if (found.isEmpty()) return;
  list_->setCurrentItem(found.first());
  list_->scrollToItem(found.first());
}

void TSelectVSFForm::applySelected() {
  QTreeWidgetItem* item = list_->currentItem();
  if (!item) return;
  const QString name = item->text(0);
  applyGUIStyle(name, true);
  // applyGUIStyle returns nothing, so success is read from the style now in force; after a failure
  // applied_ keeps its previous value.
  if (activeGuiStyle().compare(name, Qt::CaseInsensitive) == 0) {
    applied_ = activeGuiStyle();
    selectName(applied_);
  }
}

// Restores the registry value as well as the look. It does nothing when no style was active as the
// window opened.
void TSelectVSFForm::backToStart() {
  if (!starting_.isEmpty()) {
    applyGUIStyle(starting_, true);
    selectName(starting_);
  }
}

// Escape undoes the choice and leaves the window open; QDialog's own handling would have closed
// it.
void TSelectVSFForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    backToStart();
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TSelectVSFForm::closeEvent(QCloseEvent* e) {
  storeGUIStyle();
  QDialog::closeEvent(e);
}

// The window is not modal, so the call returns at once and a second call raises the same window.
// The returned pointer dies with the window when the user closes it.
TSelectVSFForm* showStyleSelector() {
  if (!chooser()) chooser() = new TSelectVSFForm(nullptr);
  chooser()->show();
  chooser()->raise();
  return chooser();
}
