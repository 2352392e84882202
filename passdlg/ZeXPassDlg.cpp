// The device layer's built-in password dialogs in Qt: the medium-access dialog
// and the new-password dialog with its quality box. The API library calls the
// two entries below when no password callback is registered.
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include "ZeXPassDlgPlugin.h"
#include "zelrtl2/password.h"
#include "zelrtl2/textcopy.h"
#include "zelrtl2/translate.h"

namespace {

// The longest password the medium-access dialog takes.
constexpr int kMaxAccessLength = 255;

// Source texts are UTF-8 char strings; a null pointer gives a null QString.
QString text8(const char* text) { return QString::fromUtf8(text); }

// Overwrites a password's characters before the string lets them go.
void wipe(QString& s) {
  for (QChar& c : s) c = QChar(u'\0');
  s.clear();
}

// Measures the password in UTF-8 bytes, not characters, since that is the form the caller's buffer
// receives. With size 64, 31 Cyrillic letters and a digit make 63 bytes and fit; 32 Cyrillic
// letters make 64 and do not, as the terminator needs a byte too.
bool fits(const QString& password, unsigned size) {
  QByteArray bytes = password.toUtf8();
  const bool fit = zexPasswordFits(static_cast<size_t>(bytes.size()), size);
  // OPENSSL_cleanse rather than memset, which the compiler may drop for a buffer about to be
  // freed.
  OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
  return fit;
}

// Hands the typed password to the caller's buffer whole; one that does not fit
// is not handed over at all.
bool handOver(const QString& password, char* buffer, unsigned size) {
  QByteArray bytes = password.toUtf8();
  const bool fit = zexPasswordFits(static_cast<size_t>(bytes.size()), size);
  // When the password does not fit, the buffer keeps whatever it held and the false result is the
  // only sign.
  if (fit) copyText(buffer, size, bytes.constData());
  OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
  return fit;
}

// Says that the password does not fit the caller's buffer, over the dialog that
// stays open for another one.
// A refusal under the password check's caption, modal over the whole program.
void passwordCheckBox(QWidget* owner, const QString& text, const char* objectName) {
  // The text arrives already translated. The box lives on the stack, and exec() blocks until the
  // user dismisses it.
  QMessageBox box(QMessageBox::Critical, text8(zmrTranslateString(ZEX_PASSDLG_QUALITY_CAPTION)), text,
                  QMessageBox::Ok, owner);
  box.setObjectName(QString::fromLatin1(objectName));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

// Returns nothing, so that done() can return this call directly and skip the base class. The focus
// goes back to the field only after the box is gone.
void refuseUnfitting(QDialog* dialog, unsigned size, QLineEdit* edit) {
  passwordCheckBox(dialog, QString::fromStdString(zexPassDlgRoomText(size)), "ZeXPassRoomBox");
  edit->setFocus();
}

QLabel* iconLabel(QWidget* owner, QStyle::StandardPixmap pixmap, const char* name) {
  auto* icon = new QLabel(owner);
  icon->setObjectName(QString::fromLatin1(name));
  icon->setPixmap(owner->style()->standardIcon(pixmap, nullptr, owner).pixmap(32, 32));
  return icon;
}

QLineEdit* passwordEdit(QWidget* owner, const char* name) {
  auto* edit = new QLineEdit(owner);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

// Writes the OK button through the reference into the dialog's own pointer. The text handlers use
// that pointer, so this must run before any text can change. OK starts disabled and only those
// handlers enable it.
QHBoxLayout* buttonRow(QDialog* dialog, const ZeXPassDlgTexts& texts, QPushButton*& ok) {
  ok = new QPushButton(text8(texts.okButton), dialog);
  ok->setObjectName(QStringLiteral("button1"));
  ok->setDefault(true);
  ok->setEnabled(false);
  auto* cancel = new QPushButton(text8(texts.cancelButton), dialog);
  cancel->setObjectName(QStringLiteral("button2"));
  // Both buttons end in the dialog's done(): accept() with Accepted, which triggers the fit check,
  // and reject() with Rejected, which passes straight through.
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  // Created without a parent; addLayout() in the dialog's constructor takes ownership.
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

// The medium-access dialog: OK once something is typed.
class AccessDialog : public QDialog {
 public:
  AccessDialog(QWidget* owner, const ZeXPassDlgTexts& texts, unsigned size) : QDialog(owner), size_(size) {
    setObjectName(QStringLiteral("ZeXPassAccessDialog"));
    setWindowTitle(text8(texts.accessCaption));
    setWindowModality(Qt::ApplicationModal);
    auto* label = new QLabel(text8(texts.accessLabel), this);
    label->setObjectName(QStringLiteral("label103"));
    edit_ = passwordEdit(this, "edit101");
    edit_->setMaxLength(kMaxAccessLength);
    // Keeps password_ in step with the field on every change, so done() and password() need not
    // ask the widget.
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
      wipe(password_);
      password_ = text.left(kMaxAccessLength);
      ok_->setEnabled(!password_.isEmpty());
    });
    auto* fields = new QVBoxLayout;
    fields->addWidget(label);
    fields->addWidget(edit_);
    auto* top = new QHBoxLayout;
    top->addWidget(iconLabel(this, QStyle::SP_DialogApplyButton, "icon111"), 0, Qt::AlignTop);
    top->addLayout(fields);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(buttonRow(this, texts, ok_));
  }
  ~AccessDialog() override {
    wipe(password_);
    // Clearing a non-empty field fires textChanged once more. That works because the members and
    // child widgets still exist in the destructor's body.
    edit_->clear();
  }
  // The reference is good only while the dialog lives; zexPassDlgGet uses it before its dialog
  // leaves scope.
  const QString& password() const { return password_; }
  // Accepting, rejecting and closing all arrive here. Returning without QDialog::done() keeps
  // exec() running, so an unfitting password leaves the same dialog open with its text. A
  // rejection is never checked, so the user can always leave.
  void done(int result) override {
    if (result == QDialog::Accepted && !fits(password_, size_)) return refuseUnfitting(this, size_, edit_);
    QDialog::done(result);
  }

 private:
  // Size of the caller's buffer in bytes, terminator included.
  unsigned size_;
  QLineEdit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
  QString password_;
};

// The new-password dialog: OK once the password's length lies between the
// limits and the confirmation equals it; the keyboard layout is shown beside.
class NewPasswordDialog : public QDialog {
 public:
  NewPasswordDialog(QWidget* owner, const ZeXPassDlgTexts& texts, int minLength, int maxLength, unsigned size)
      : QDialog(owner), minLength_(minLength), maxLength_(maxLength), size_(size) {
    setObjectName(QStringLiteral("ZeXNewPassDialog"));
    setWindowTitle(text8(texts.newCaption));
    setWindowModality(Qt::ApplicationModal);
    password_ = passwordEdit(this, "edit101");
    confirm_ = passwordEdit(this, "edit102");
    // The text is a placeholder; showLayout() replaces it before the constructor ends.
    layout_ = new QLabel(QStringLiteral("us"), this);
    layout_->setObjectName(QStringLiteral("label104"));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(text8(texts.newLabel), this), 0, 0);
    grid->addWidget(password_, 1, 0);
    grid->addWidget(new QLabel(text8(texts.confirmLabel), this), 2, 0);
    grid->addWidget(confirm_, 3, 0);
    grid->addWidget(layout_, 4, 0, Qt::AlignRight);
    auto* top = new QHBoxLayout;
    top->addWidget(iconLabel(this, QStyle::SP_DialogSaveButton, "icon112"), 0, Qt::AlignTop);
    top->addLayout(grid);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(buttonRow(this, texts, ok_));
    // One handler serves both fields, so the order in which they are filled does not matter.
    for (QLineEdit* e : {password_, confirm_}) connect(e, &QLineEdit::textChanged, this, [this] { edited(); });
    // The layout may change while the dialog is open: looked at every second
    // and on every change the user makes.
    auto* timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, [this] { showLayout(); });
    timer->start();
    showLayout();
  }
  ~NewPasswordDialog() override {
    password_->clear();
    confirm_->clear();
  }
  QString password() const { return password_->text(); }
  // The length limits in edited() count characters, so a password may satisfy them and still be
  // too many bytes. Forty characters, 36 of them Cyrillic, take 76 bytes and are refused here for
  // a 64-byte buffer.
  void done(int result) override {
    if (result == QDialog::Accepted && !fits(password_->text(), size_))
      return refuseUnfitting(this, size_, password_);
    QDialog::done(result);
  }

 private:
  void showLayout() { layout_->setText(text8(getKBLayoutNameSN3().c_str())); }
  void edited() {
    showLayout();
    const qsizetype length = password_->text().size();
    // A maximum of zero or less means no upper limit. Length is in UTF-16 units: six Cyrillic
    // letters, a hyphen and a digit count as 8, though they are 14 bytes in UTF-8.
    const bool fits = length >= minLength_ && (maxLength_ <= 0 || length <= maxLength_);
    ok_->setEnabled(fits && password_->text() == confirm_->text());
  }

  int minLength_;
  int maxLength_;
  unsigned size_;
  QLineEdit* password_ = nullptr;
  QLineEdit* confirm_ = nullptr;
  QLabel* layout_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// Dialogs are shown only inside an application with widgets and on its thread.
bool dialogsPossible() {
  // The cast gives null both when there is no application object and when it is one without
  // widgets.
  const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app != nullptr && QThread::currentThread() == app->thread();
}

// An open modal window comes first, so that a new dialog stacks above it instead of behind it. The
// result may be null, which leaves the dialog without an owner.
QWidget* ownerWindow() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zexPassDlgGet(char* buffer, unsigned size) {
  if (!dialogsPossible()) return ZEX_PASSDLG_NO_APP;
  // The size goes in so that the dialog can refuse a password while the user can still correct it;
  // handOver() repeats the same test before copying.
  AccessDialog dialog(ownerWindow(), zexPassDlgTexts(getCurrentLanguageID()), size);
  if (dialog.exec() != QDialog::Accepted) return ZEX_PASSDLG_CANCELLED;
  return handOver(dialog.password(), buffer, size) ? ZEX_PASSDLG_OK : ZEX_PASSDLG_CANCELLED;
}

extern "C" __attribute__((visibility("default"))) int zexPassDlgMake(char* buffer, unsigned size) {
  if (!dialogsPossible()) return ZEX_PASSDLG_NO_APP;
  int minLength = 0, maxLength = 0;
  // The limits are read once, so they stay the same for every round of the loop below.
  getPassMinMax(&minLength, &maxLength);
  const ZeXPassDlgTexts& texts = zexPassDlgTexts(getCurrentLanguageID());
  // Each round shows a fresh dialog with empty fields. The loop ends on cancel or on a password
  // that passes the quality test.
  for (;;) {
    QString password;
    {
      // The inner scope destroys the dialog before the quality box is shown, so ownerWindow()
      // cannot pick it as the box's owner.
      NewPasswordDialog dialog(ownerWindow(), texts, minLength, maxLength, size);
      if (dialog.exec() != QDialog::Accepted) return ZEX_PASSDLG_CANCELLED;
      password = dialog.password();
    }
    QByteArray bytes = password.toUtf8();
    // The dialog has checked length and equality only; quality is judged here, on the UTF-8 form.
    const bool passes = testPassword(bytes.constData(), minLength);
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    if (passes) {
      const bool handed = handOver(password, buffer, size);
      wipe(password);
      return handed ? ZEX_PASSDLG_OK : ZEX_PASSDLG_CANCELLED;
    }
    // Wiped before the box opens, because the box may wait for the user indefinitely.
    wipe(password);
    passwordCheckBox(ownerWindow(), text8(zmrTranslateString(ZEX_PASSDLG_QUALITY_TEXT)), "ZeXPassQualityBox");
  }
}
