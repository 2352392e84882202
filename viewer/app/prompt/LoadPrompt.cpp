/*
 * Asks the user where a key container is and what password opens it, then hands both back or loads
 * the container at once. The way in is loadContainerDlg, which calls promptContainer; that sets
 * the dialog's flags and history suffix, prepares the location frame, and runs the dialog. The
 * frame holds the location as text in one of two edits, together with a kind code that follows the
 * text or the kind list. On accept, the text is turned into resolvedName and checked for length,
 * device and overwriting, and that name is what the caller gets. The command-line name, the option
 * bits, the two device callbacks and the progress form are shared by the whole process.
 */
#include "prompt/LoadPrompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstring>
#include <memory>
#include <vector>

#include "FlagsBox.h"
#include "HistoryEdit.h"
#include "compstate/CompStorage.h"
#include "NumberEdits.h"
#include "dialogs/CommonDialogs.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "translation/FormsTranslation.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/password.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXKeysContext.h"
#include "zex/capi/ZeXApiPchk.h"
#include "zex/status.h"

namespace {

constexpr uint32_t kDebugMask = 0x20004000u;

// A function-local static is built on the first call, so the setters below work whatever the order
// of static initialisation. promptContainer empties this name once it has used it, so it serves
// one prompt.
TCString& cmdLine() {
  static TCString name;
  return name;
}
// Bits tested here: 8 offers the '$' kind when opening, 16 offers it when saving, and 32 sends
// browsing of '$' names to the HSM editor instead of the device chooser.
uint32_t g_options = 0;
QString& settingsTestPassword() {
  static QString p;
  return p;
}
// Empty until setSelectDeviceFunc fills it. Callers test it first and treat a missing chooser like
// a cancelled choice.
TSelectDeviceFunc& deviceChooser() {
  static TSelectDeviceFunc f;
  return f;
}
TEditHSMTokensFunc& hsmEditor() {
  static TEditHSMTokensFunc f;
  return f;
}
// Created by the first showDevProgress and destroyed by hideDevProgress; null in between.
std::unique_ptr<TCProgressForm>& progressForm() {
  static std::unique_ptr<TCProgressForm> form;
  return form;
}

// The pointer from b8(x).constData() lives only to the end of the full expression, so it is used
// directly inside calls and not stored.
QString q8(const TCString& t) { return QString::fromUtf8(t.c_str()); }
QByteArray b8(const QString& t) { return t.toUtf8(); }

int minPasswordLength() {
  int minLength = 0, maxLength = 0;
  getPassMinMax(&minLength, &maxLength, nullptr);
  return minLength;
}

QString runtimeTestPassword() {
  int minLength = 0, maxLength = 0;
  TCString test;
  getPassMinMax(&minLength, &maxLength, &test);
  return q8(test);
}

// Replaces the first "%s" (or "%d") of the text.
QString fill(QString text, const QString& value) {
  // Two characters are replaced, the '%' and whatever follows it. A text without '%', or with one
  // only as its last character, comes back unchanged.
  const int at = text.indexOf(QLatin1Char('%'));
  if (at >= 0 && at + 1 < text.size()) text.replace(at, 2, value);
  return text;
}

void errorBox(const QString& text) { messageViewDlg(text, mtError, msgBtn(mbOK)); }

// The two-argument arg() fills both places in one pass, so a "%2" inside the first text is not
// taken for a placeholder.
void libraryError(uint32_t status, const QString& text) {
  errorBox(QStringLiteral("%1\n%2").arg(text, q8(ZRTL_GetTextMessage(status))));
}

bool isFileName(const QString& name) { return ZeX_IsFileContainer(b8(name).constData()); }

// Fills the list and returns the library's result as the device count; the caller's name goes only
// into the debug log.
int devicesOf(const QString& name, TCStringList& list, const char* caller) {
  csOutDbgText(kDebugMask, "**%s, Call ZeX_GetDevicesList", caller);
  const int n = ZeX_GetDevicesList(b8(name).constData(), list, 0);
  csOutDbgText(kDebugMask, "**ZeX_GetDevicesList result: %d", n);
  return n;
}

// The characters are overwritten before the release, since clear() alone would give the memory
// back with the text still in it.
void wipe(QString& s) {
  s.fill(QChar(0));
  s.clear();
}

void wipe(QByteArray& b) {
  b.fill(0);
  b.clear();
}

}  // namespace

// Null becomes an empty name, which promptContainer takes as no name given.
void setCmdLineContainer(const char* name) { cmdLine() = name != nullptr ? name : ""; }
TCString cmdLineContainer() { return cmdLine(); }
void setLoadPromptOptions(uint32_t options) { g_options = options; }
uint32_t loadPromptOptions() { return g_options; }
// True only when all the bits of the mask are set; a mask of 0 gives true.
bool testLoadPromptOptions(uint32_t mask) { return (g_options & mask) == mask; }
void setPromptSettingsTestPassword(const QString& password) { settingsTestPassword() = password; }

// Hands back the previous chooser so that a caller can restore it later. The move leaves the
// stored function in an unspecified state, hence the assignment straight after it.
TSelectDeviceFunc setSelectDeviceFunc(TSelectDeviceFunc chooser) {
  TSelectDeviceFunc old = std::move(deviceChooser());
  deviceChooser() = std::move(chooser);
  return old;
}

TEditHSMTokensFunc setEditHSMTokensFunc(TEditHSMTokensFunc editor) {
  TEditHSMTokensFunc old = std::move(hsmEditor());
  hsmEditor() = std::move(editor);
  return old;
}

// Runs as a callback from the key library. The form is made on the first message and reused until
// hideDevProgress; a null text shows as an empty line.
void showDevProgress(const char* text, void*) {
  auto& form = progressForm();
  if (!form) form = std::make_unique<TCProgressForm>(nullptr);
  form->showProgressText(QStringLiteral("\n") + QString::fromUtf8(text != nullptr ? text : ""));
  form->show();
  // Lets the form paint while the calling code still holds the thread. User input stays queued, so
  // a click cannot start another operation in the middle of the current one.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Does nothing when no form exists; the next progress message builds a fresh one.
void hideDevProgress(void*) { progressForm().reset(); }

// ---- location frame

TCtxPtromptFrame::TCtxPtromptFrame(QWidget* parent) : QFrame(parent) {
  // The stored-property strings "flbx1.Checked" and "hstEditFN.Text" refer to controls by these
  // object names, so renaming a control means changing its string as well.
  setObjectName(QStringLiteral("CtxPtromptFrame"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(4, 4, 4, 4);
  lbl2 = new QLabel(QStringLiteral("Тип"), this);
  lbl2->setObjectName(QStringLiteral("lbl2"));
  flbx1 = new TCFlagsBox(this);
  flbx1->setObjectName(QStringLiteral("flbx1"));
  flbx1->SetListType(clsSingleSelection);
  flbx1->SetHideListOnSelect(true);
  flbx1->SetSortType(stData);
  flbx1->SetRowsVisible(10);
  lbl1 = new QLabel(QStringLiteral("Путь"), this);
  lbl1->setObjectName(QStringLiteral("lbl1"));
  hstEditFN = new THistoryEdit(this);
  hstEditFN->setObjectName(QStringLiteral("hstEditFN"));
  hstEditFN->SetMaxHistCount(20);
  hstEditFN->SetSaveHistory(true);
  hstEditFN->RegInfo().SetKey("\\Software\\Zelmar\\OpenNCTX");
  // Shares a grid cell with hstEditFN; showEditFor keeps exactly one of the two visible.
  edtFN = new QLineEdit(this);
  edtFN->setObjectName(QStringLiteral("edtFN"));
  edtFN->hide();
  btn1 = new QToolButton(this);
  btn1->setObjectName(QStringLiteral("btn1"));
  btn1->setText(QStringLiteral("..."));
  grid->addWidget(lbl2, 0, 0);
  grid->addWidget(flbx1, 0, 1, 1, 2);
  grid->addWidget(lbl1, 1, 0);
  grid->addWidget(hstEditFN, 1, 1);
  grid->addWidget(edtFN, 1, 1);
  grid->addWidget(btn1, 1, 2);
  grid->setColumnStretch(1, 1);
  // The combo box and its inner line edit are separate widgets and either can lose the focus, so
  // both are watched.
  hstEditFN->installEventFilter(this);
  if (hstEditFN->lineEdit() != nullptr) hstEditFN->lineEdit()->installEventFilter(this);
  edtFN->installEventFilter(this);
  connect(flbx1, &TCFlagsBox::listHide, this, [this] { kindListClosed(); });
  connect(btn1, &QToolButton::clicked, this, [this] { browseClick(); });

  cmpstrg1 = new TCCompStorage(this);
  cmpstrg1->setObjectName(QStringLiteral("cmpstrg1"));
  cmpstrg1->SetRegKey(QStringLiteral("Software\\Zelmar\\CX509"));
  cmpstrg1->SetValueName(QString::fromLatin1(TCCompStorage::kFormNameMacro));
  cmpstrg1->SetStorePosition(true);
  cmpstrg1->SetStoredProps({QStringLiteral("flbx1.Checked")});
  // Asked from another dialog, the frame keeps its state apart from the main window's prompts.
  QWidget* active = QApplication::activeWindow();
  // An active window other than the main form gives the value name, for example "X" gives
  // "X_prFrm".
  if (active != nullptr && active != mainForm())
    cmpstrg1->SetValueName(active->objectName() + QStringLiteral("_prFrm"));
  // Still the default name: the enclosing window's object name is used. That window must therefore
  // have its name before the frame is built, as the prompt's constructor arranges.
  if (parent != nullptr && cmpstrg1->ValueName() == QLatin1String(TCCompStorage::kFormNameMacro))
    cmpstrg1->SetValueName(parent->window()->objectName());
  // A first restore under the general key; setupHistory restores again once the key and the
  // property list are specific to the prompt.
  cmpstrg1->restore();
}

TCtxPtromptFrame::~TCtxPtromptFrame() {
  // The history is written only when it has a value name to go under. The kind and position are
  // stored in either case.
  if (hstEditFN->SaveHistory() && !hstEditFN->RegInfo().ValueName().isEmpty()) hstEditFN->Save();
  cmpstrg1->store();
}

bool TCtxPtromptFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut &&
      (watched == edtFN || watched == hstEditFN || watched == hstEditFN->lineEdit())) {
    // Moving between the history edit and its own line is not leaving it.
    auto* fe = static_cast<QFocusEvent*>(event);
    QWidget* next = QApplication::focusWidget();
    // The exception covers the history edit and its children only; a focus loss of the plain edit
    // always counts as leaving.
    const bool inside = next != nullptr && (next == hstEditFN || hstEditFN->isAncestorOf(next)) &&
                        watched != edtFN;
    // Opening a popup, such as the history list, also takes the focus but does not end the
    // editing.
    if (!inside && fe->reason() != Qt::PopupFocusReason) leaveEdit();
  }
  return QFrame::eventFilter(watched, event);
}

// Rebuilds the kind list from the devices the library supports. Each entry's tag is the kind's
// character code and becomes the item's data, so the checked item is the kind itself.
void TCtxPtromptFrame::fillTypes() {
  const bool offerHsm = testLoadPromptOptions(saving() ? 16 : 8);
  TCStringList kinds;
  ZeX_GetSupportedDevices(kinds, true);
  flbx1->Clear();
  for (int i = 0; i < kinds.count(); ++i) {
    const TCString* entry = kinds.at(i);
    const int kind = static_cast<int>(entry->tag());
    // The '$' kind appears only when the option bit for the current direction, saving or opening,
    // is set.
    if (kind == '$' && !offerHsm) continue;
    flbx1->AddItem(zeTr(entry->c_str()), static_cast<uint64_t>(kind));
  }
  // Clear() removed the items, so the current kind is checked again in the new list.
  flbx1->SetChecked(static_cast<uint64_t>(kind_));
}

// Call once per frame: the name is appended to the existing registry key, so a second call would
// nest one key inside another.
void TCtxPtromptFrame::setupHistory(const QString& suffix) {
  QString name = q8(changeFileExt(getModuleFileName().c_str(), "")) + suffix;
  // Saving has a history and state of its own. With the suffix "A" the name ends in "A_Sv" and the
  // history value in "A_Sv_CtxPathHistory".
  if (saving()) name += QStringLiteral("_Sv");
  cmpstrg1->SetRegKey(cmpstrg1->RegKey() + QLatin1Char('\\') + name);
  hstEditFN->SetNewValueName(TCString(b8(name + QStringLiteral("_CtxPathHistory")).constData()));
  hstEditFN->SetSaveHistory(true);
  hstEditFN->Load();
  // The edit starts empty, so when opening, a path can only come from the restore below.
  hstEditFN->setEditText(QString());
  // Opening: the last path comes back with its kind; saving: the kind alone.
  if (!saving()) {
    // The property has to be in the list before restore() runs, or the last path would not be read
    // back.
    QStringList props = cmpstrg1->GetStoredProps();
    if (!props.contains(QStringLiteral("hstEditFN.Text"))) props << QStringLiteral("hstEditFN.Text");
    cmpstrg1->SetStoredProps(props);
  }
  cmpstrg1->restore();
  // Takes the restored check mark over into kind_. A restored path of the same kind stays;
  // otherwise the text becomes the bare prefix of the kind, or empty for kind 0.
  kindListClosed();
  showEditFor(255);
}

// Picks the plain or the history edit for a kind; 255 stands for the current kind_. A kind gets
// the plain edit when its character occurs in plainEditKinds, and kind 0 never does.
void TCtxPtromptFrame::showEditFor(int kind) {
  if (kind == 255) kind = kind_;
  const bool plain = kind != 0 && !plainEditKinds.isEmpty() && plainEditKinds.contains(QChar(kind));
  if (plain != plainShown_) {
    // The text is read before plainShown_ flips and written after it, because both accessors
    // choose the edit by that flag. In another order the typed text would stay behind in the
    // hidden edit.
    const QString text = getLocationText();
    plainShown_ = plain;
    setLocationText(text);
  }
  edtFN->setVisible(plain);
  hstEditFN->setVisible(!plain);
  // An empty edit gets the prefix of its kind, so '@' gives "@:". Kind 0 has no prefix.
  if (kind_ != 0 && getLocationText().isEmpty()) setLocationText(QStringLiteral("%1:").arg(QChar(kind_)));
}

QString TCtxPtromptFrame::getLocationText() const {
  return (plainShown_ ? edtFN->text() : hstEditFN->currentText()).trimmed();
}

void TCtxPtromptFrame::setLocationText(const QString& text) {
  if (plainShown_)
    edtFN->setText(text);
  else
    hstEditFN->setEditText(text);
}

QWidget* TCtxPtromptFrame::activeEdit() const {
  return plainShown_ ? static_cast<QWidget*>(edtFN) : static_cast<QWidget*>(hstEditFN);
}

// Empty text counts as kind 0, the one for which browsing opens a file dialog; otherwise the
// library judges by the text.
int TCtxPtromptFrame::typeOfText() const {
  const QString text = getLocationText();
  return text.isEmpty() ? 0 : ZeX_GetContainerType(b8(text).constData());
}

// The text goes in first: setType may switch edits, and it then carries this text across. With the
// edit still empty it would write a bare prefix.
void TCtxPtromptFrame::setLocation(const QString& text) {
  setLocationText(text);
  setType(ZeX_GetContainerType(b8(text).constData()));
}

void TCtxPtromptFrame::setType(int kind) {
  if (kind == kind_) return;
  // The callback runs while kind_ still holds the old kind, so it can compare the two. An
  // unchanged kind has already returned above.
  if (onTypeChanged) onTypeChanged(this, kind);
  kind_ = kind;
  flbx1->SetChecked(static_cast<uint64_t>(kind));
  showEditFor(kind);
}

// Unlike setType, this calls onTypeChanged each time the list closes, even when the kind stays the
// same.
void TCtxPtromptFrame::kindListClosed() {
  const int chosen = static_cast<int>(flbx1->GetChecked());
  if (onTypeChanged) onTypeChanged(this, chosen);
  // Text that already belongs to the chosen kind is kept, so closing the list on the same kind
  // does not wipe a typed device name.
  if (chosen == typeOfText()) {
    kind_ = chosen;
    return;
  }
  kind_ = chosen;
  showEditFor(chosen);
  // Comes after showEditFor, so the new prefix lands in the edit that is now visible. The text of
  // the former kind is dropped.
  setLocationText(chosen != 0 ? QStringLiteral("%1:").arg(QChar(chosen)) : QString());
}

// Completes a file name without an extension, "keys" becoming "keys.pfx", and then brings the kind
// into line with what was typed.
void TCtxPtromptFrame::leaveEdit() {
  QString text = getLocationText();
  if (!text.isEmpty() && isFileName(text) && QFileInfo(text).suffix().isEmpty()) {
    text += QStringLiteral(".pfx");
    setLocationText(text);
  }
  setType(typeOfText());
}

// Derives the HSM label from the file name: "my_keys.pfx" gives "my keys". A name without an
// extension is used whole, again with spaces for underscores.
void TCtxPtromptFrame::setDefaultFileName(const QString& name) {
  defaultFileName = name;
  hsmLabel = QFileInfo(name).completeBaseName().replace(QLatin1Char('_'), QLatin1Char(' '));
  if (QFileInfo(name).suffix().isEmpty()) hsmLabel = name;
  hsmLabel.replace(QLatin1Char('_'), QLatin1Char(' '));
}

// The name is both the chooser's starting value and its result; chosen is written only when the
// chooser accepts.
bool TCtxPtromptFrame::chooseDevice(const QString& text, QString& chosen) {
  TCStringList devices;
  devicesOf(text, devices, "Button3Click");
  TCString name(b8(text).constData());
  if (!deviceChooser() || !deviceChooser()(devices, name)) return false;
  chosen = q8(name);
  return true;
}

void TCtxPtromptFrame::browseClick() {
  if (kind_ == 0) {
    ZeFileDialogRequest req;
    req.title = browseTitle;
    req.defaultExt = QStringLiteral("pfx");
    req.filter = zeTr(
        "Файловые контейнеры(*.pfx)|*.pfx|Файловые контейнеры(*.p12)|*.p12|Файловые контейнеры(*.zs2)|*.zs2|"
        "Все файлы|*.*");
    req.fileName = defaultFileName;
    QString chosen;
    // Cancelling the file dialog leaves the location as it was.
    if (!runFileDialog(this, req, chosen) || chosen.isEmpty()) return;
    setLocationText(chosen);
    // Setting the text from code is no focus change, so the completion and kind update of leaving
    // the edit are run by hand.
    leaveEdit();
    return;
  }
  const QString text = getLocationText();
  QString chosen;
  const bool namesHsm = text.startsWith(QLatin1Char('$'));
  // The HSM editor needs both a '$' name or kind and option bit 32; everything else goes to the
  // general device chooser.
  if ((!namesHsm && kind_ != '$') || !testLoadPromptOptions(32)) {
    if (!chooseDevice(text.isEmpty() ? QStringLiteral("%1:").arg(QChar(kind_)) : text, chosen)) return;
  } else {
    TCString name(b8(text).constData());
    if (!hsmEditor() || !hsmEditor()(name, saving(), TCString(b8(hsmLabel).constData()))) return;
    chosen = q8(name);
  }
  // A result without the kind's character gets the prefix: kind '@' and "tok" give "@:tok".
  if (!chosen.startsWith(QChar(kind_))) chosen = QStringLiteral("%1:%2").arg(QChar(kind_)).arg(chosen);
  setLocationText(chosen);
}

// Returns the location that will be used and writes any changed extension back to the edit, so the
// user sees the final name.
QString TCtxPtromptFrame::normalizeLocation() {
  QString text = getLocationText();
  if (!text.isEmpty() && isFileName(text)) {
    const QFileInfo info(text);
    const QString ext = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix().toLower();
    // An empty extension occurs within the list too: only leaving the edit adds ".pfx".
    if (!QStringLiteral(".pfx .p12 .zs2").contains(ext)) {
      // A different extension is replaced, not kept: "my.keys" loses its five last characters and
      // becomes "my.pfx".
      text = text.left(text.size() - ext.size()) + QStringLiteral(".pfx");
      setLocationText(text);
    }
  }
  return text;
}

// Joins without doubling the colon: "@" or "@:" with "tok" gives "@:tok". A prefix that does not
// start with '#', '$' or '@' is dropped and the device name stands alone.
QString TCtxPtromptFrame::joinDeviceName(const QString& prefix, const QString& device) {
  if (!prefix.isEmpty() && QStringLiteral("#$@").contains(prefix.at(0))) {
    QString r = prefix;
    if (prefix.size() < 2 || prefix.at(1) != QLatin1Char(':')) r += QLatin1Char(':');
    return r + device;
  }
  return device;
}

// Returns the given modal result when the location is accepted and 0 when the prompt must stay
// open. The accepted name is left in resolvedName.
int TCtxPtromptFrame::validateLocation(int modalResult, const QString& password) {
  resolvedName = normalizeLocation();
  // The key library keeps a container's name in a field of its own: a longer name would be
  // cut there, and a later save would go to another file. Refused here instead.
  if (static_cast<size_t>(b8(resolvedName).size()) >= TCBaseUserKeysContext::kNameRoom) {
    // The limit counts UTF-8 bytes, so a Cyrillic letter takes two. The message names one byte
    // less than the room, which the terminating zero needs.
    errorBox(zeTr("Путь к контейнеру '%1' длиннее %2 байт и не может быть принят. Выберите более короткий путь.")
                 .arg(resolvedName, QString::number(TCBaseUserKeysContext::kNameRoom - 1)));
    return 0;
  }
  int result = modalResult;
  // More than two characters means that something follows a prefix such as "@:", so the target is
  // already named. A bare prefix goes on to the search for connected devices.
  if (isFileName(resolvedName) || resolvedName.size() > 2) {
    if (!checkOverwrite(resolvedName, password)) result = 0;
    return result;
  }
  TCStringList devices;
  const int n = devicesOf(resolvedName, devices, "Button1Click");
  if (n == 0) {
    errorBox(zeTr("Нет ни одного подключенного носителя выбранного типа!"));
    return 0;
  }
  // A single connected device is taken without asking.
  if (n == 1) {
    resolvedName = joinDeviceName(resolvedName, QString::fromUtf8(devices.c_str(0)));
  } else {
    TCString name(b8(resolvedName).constData());
    if (!deviceChooser() || !deviceChooser()(devices, name)) return 0;
    // The chooser may answer with or without the prefix. For the location "@:", the answer "@:tok"
    // is cut after the colon to "tok", so both forms end as "@:tok".
    resolvedName = joinDeviceName(resolvedName, q8(name).startsWith(resolvedName.left(1)) && q8(name).size() > 2
                                                    ? q8(name).mid(q8(name).indexOf(QLatin1Char(':')) + 1)
                                                    : q8(name));
  }
  if (!checkOverwrite(resolvedName, password)) result = 0;
  return result;
}

// True lets the prompt close. Opening passes at once; saving first looks for existing keys, and
// may ask the user or clean the device.
bool TCtxPtromptFrame::checkOverwrite(const QString& name, const QString& password) {
  if (!saving()) return true;
  const bool file = isFileName(name);
  bool exists = false;
  if (file) {
    exists = fileExists(b8(name).constData());
  } else {
    csOutDbgText(kDebugMask, "**CheckOverwrite, Call ZeX_FileExistsEx");
    QByteArray pin = b8(password);
    const uint32_t st = ZeX_FileExistsEx(b8(name).constData(), pin.constData(), nullptr);
    wipe(pin);
    csOutDbgText(kDebugMask, "**ZeX_FileExistsEx result: %d ", static_cast<int>(st));
    // ZEX_E_NO_KEY is the normal answer for a device without such keys. Any other failure leaves
    // open what the device holds, so the save stops with a message.
    if (st == ZEX_E_NO_KEY) {
      exists = false;
    } else if (st == 0) {
      exists = true;
    } else {
      libraryError(st, fill(zeTr("Поиск аналогичных ключей на носителе '%s'"), name));
      return false;
    }
  }
  // Only a new target gets the write test; an existing file or device goes to the questions below.
  if (!exists) return checkWritable(name);
  if (file)
    return messageViewDlg(fill(zeTr("Заменить обнаруженный файл контейнера личных ключей '%s'?"), name),
                          mtConfirmation, msgBtn(mbYes) | msgBtn(mbNo)) == mrYes;
  // An HSM token that already holds keys is refused whatever the user answers; the message sends
  // them to the token list to initialise it.
  if (name.startsWith(QLatin1Char('$'))) {
    messageViewDlg(fill(zeTr("На HSM-токене '%s' обнаружены сгенерированные ранее ключи.\nДля повторного "
                               "использования токена необходимо произвести инициализацию носителя в окне работы со "
                               "списком HSM-токенов."),
                        name),
                   mtConfirmation, msgBtn(mbOK));
    return false;
  }
  if (messageViewDlg(fill(zeTr("На носителе '%s' обнаружены ключи аналогичного назначения.\nПеред записью ключей "
                                 "носитель будет очищен от аналогичных данных."),
                          name),
                     mtConfirmation, msgBtn(mbOK) | msgBtn(mbCancel)) != mrOk)
    return false;
  // Cleaning happens here, while the prompt is still open and before the caller has written
  // anything. If it fails, the prompt stays open.
  QByteArray pin = b8(password);
  const uint32_t st = ZeX_CleanStorage(b8(name).constData(), pin.constData());
  wipe(pin);
  return !zexFailed(st);
}

// Tests the folder by creating a file next to the target and deleting it again; device names pass
// without a test.
bool TCtxPtromptFrame::checkWritable(const QString& name) {
  if (!isFileName(name)) return true;
  // A test file of a name of its own: a user's "name.tmp" is never touched.
  QByteArray path = b8(name + QStringLiteral(".XXXXXX.tmp"));
  // The 4 is the length of ".tmp", the part after the six X characters that mkstemps replaces. The
  // name ends up in path's own buffer, which the unlink below relies on.
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0) {
    errorBox(fill(zeTr("Программе не удалось создать тестовый файл в указанной в пути к контейнеру: '%s' папке. "
                         "Проверьте доступность данной папки для записи или введите другой путь."),
                  QFileInfo(name).absolutePath()));
    return false;
  }
  ::close(fd);
  ::unlink(path.constData());
  return true;
}

// ---- prompt

TNctxLoadPaswordPrompt::TNctxLoadPaswordPrompt(const QString& caption, QWidget* owner)
    : QDialog(owner != nullptr ? owner : dialogOwner()) {
  // Set before the frame is built, because the frame may take its storage name from this window.
  setObjectName(QStringLiteral("NctxLoadPaswordPrompt"));
  // The callbacks are free functions that hold no pointer to this dialog, so they can stay
  // registered after it closes.
  ZeX_SetDevPogress(&showDevProgress, &hideDevProgress, nullptr);
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  pnl1 = new QWidget(this);
  pnl1->setObjectName(QStringLiteral("pnl1"));
  auto* frameLayout = new QVBoxLayout(pnl1);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  frame = new TCtxPtromptFrame(pnl1);
  frame->browseTitle = caption;
  frameLayout->addWidget(frame);
  layout->addWidget(pnl1);

  auto* passRow = new QHBoxLayout;
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Label1 = new QLabel(QStringLiteral("Пароль "), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
  PasswordEdit->setEchoMode(QLineEdit::Password);
  QFont bold = PasswordEdit->font();
  bold.setBold(true);
  PasswordEdit->setFont(bold);
  // A default that stands only if getPassMinMax below reports no maximum.
  PasswordEdit->setMaxLength(31);
  pnl2 = new QLabel(QStringLiteral("УКР"), this);
  pnl2->setObjectName(QStringLiteral("pnl2"));
  pnl2->setFrameShape(QFrame::Panel);
  pnl2->setFrameShadow(QFrame::Sunken);
  passRow->addWidget(Image1);
  passRow->addWidget(Label1);
  passRow->addWidget(PasswordEdit, 1);
  passRow->addWidget(pnl2);
  layout->addLayout(passRow);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  Button1 = new QPushButton(QStringLiteral("&Выполнить"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Button1->setEnabled(false);
  Button2 = new QPushButton(QStringLiteral("&Отменить"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  layout->addLayout(buttons);
  resize(460, sizeHint().height());

  // Polling picks up keyboard layout changes and keeps the accept button in step with the
  // location, the target type and the password.
  Timer1 = new QTimer(this);
  Timer1->setInterval(200);
  connect(Timer1, &QTimer::timeout, this, &TNctxLoadPaswordPrompt::timerTick);
  Timer1->start();
  connect(Button1, &QPushButton::clicked, this, &TNctxLoadPaswordPrompt::okClick);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  connect(PasswordEdit, &QLineEdit::textChanged, this, &TNctxLoadPaswordPrompt::passwordChanged);
  // Location edits share the password's handler, since the button depends on both.
  connect(frame->hstEditFN, &QComboBox::editTextChanged, this, &TNctxLoadPaswordPrompt::passwordChanged);
  connect(frame->edtFN, &QLineEdit::textChanged, this, &TNctxLoadPaswordPrompt::passwordChanged);
  for (QWidget* w : std::initializer_list<QWidget*>{PasswordEdit, frame->hstEditFN, frame->hstEditFN->lineEdit(), frame->edtFN})
    if (w != nullptr) w->installEventFilter(this);
  // Fills the layout indicator at once instead of after the first interval.
  timerTick();
  int minLength = 0, maxLength = 0;
  getPassMinMax(&minLength, &maxLength, nullptr);
  if (maxLength != 0) PasswordEdit->setMaxLength(maxLength);
  // Comes after all the controls exist, so that each of them can be translated.
  translateComponentProperties(this);
  passwordChanged();
  if (QWidget* main = mainForm()) centreOn(this, main);
}

TNctxLoadPaswordPrompt::~TNctxLoadPaswordPrompt() {
  // The typed password leaves no copy in the prompt's controls.
  PasswordEdit->setText(QString(PasswordEdit->text().size(), QChar(0)));
  PasswordEdit->clear();
}

void TNctxLoadPaswordPrompt::setPassword(const QString& text) { PasswordEdit->setText(text); }

void TNctxLoadPaswordPrompt::showPasswordField(bool shown) {
  // isHidden() tells whether the field was hidden explicitly. isVisible() would be false for a
  // dialog not yet shown, and the height would never shrink. The test also keeps a second call
  // from shrinking it again.
  if (!shown && !PasswordEdit->isHidden()) {
    resize(width(), height() - PasswordEdit->height() - 10);
    Button1->setEnabled(true);
  }
  if (!shown) promptFlags |= 2;
  PasswordEdit->setVisible(shown);
  Label1->setVisible(shown);
  pnl2->setVisible(shown);
}

// promptFlags and historySuffix must be set before this call. The frame gets its flags first,
// because both the kind list and the history name depend on whether it is saving.
void TNctxLoadPaswordPrompt::setupLocationFrame() {
  frame->setFrameFlags(promptFlags);
  frame->fillTypes();
  frame->setupHistory(historySuffix);
}

void TNctxLoadPaswordPrompt::timerTick() {
  const TCString layout = getKBLayoutNameSN3();
  pnl2->setText(q8(layout).toUpper());
  QPalette p = pnl2->palette();
  // Black for the "eng" layout, dark red for others, as a hint before a hidden password is typed.
  p.setColor(QPalette::WindowText, layout == TCString("eng") ? QColor(0, 0, 0) : QColor(0x80, 0, 0));
  pnl2->setPalette(p);
  const QString location = frame->getLocationText();
  bool enable = !location.isEmpty();
  // Saving to a file sets a new password, which must not be shorter than the minimum; a device
  // target takes its existing PIN, whatever its length.
  if (enable && (promptFlags & 1) != 0 && passwordShown() && isFileName(location))
    enable = PasswordEdit->text().trimmed().size() >= minPasswordLength();
  Button1->setEnabled(enable);
}

void TNctxLoadPaswordPrompt::passwordChanged() {
  frame->hstEditFN->setToolTip(frame->hstEditFN->currentText());
  frame->edtFN->setToolTip(frame->edtFN->text());
  if (!passwordShown()) {
    Button1->setEnabled(true);
    return;
  }
  // Applies the minimum to every target, while timerTick applies it only when saving to a file.
  // The next tick sets the button again by its own rule, so change the two together.
  Button1->setEnabled(PasswordEdit->text().trimmed().size() >= minPasswordLength() &&
                      !frame->getLocationText().isEmpty());
}

void TNctxLoadPaswordPrompt::okClick() {
  QString password = PasswordEdit->text();
  // A passwordRoom of 0 means that no buffer waits for the password, so there is nothing to check.
  if (passwordShown() && passwordRoom > 0) {
    QByteArray bytes = b8(password);
    // Strictly less, to leave a byte for the terminating zero: a room of 32 takes 31 Latin letters
    // but only 15 Cyrillic ones.
    const bool fits = static_cast<size_t>(bytes.size()) < passwordRoom;
    wipe(bytes);
    if (!fits) {
      wipe(password);
      errorBox(fill(zeTr("Пароль не помещается в %s байт (буква кириллицы занимает два байта)!"),
                    QString::number(passwordRoom - 1)));
      PasswordEdit->setFocus();
      return;
    }
  }
  const int result = frame->validateLocation(QDialog::Accepted, password);
  wipe(password);
  // The location was refused or the user declined; the prompt stays open with its fields intact.
  if (result == 0) return;
  // Only paths from the history edit are remembered; kinds shown in the plain edit leave no entry.
  if (frame->activeEdit() == frame->hstEditFN)
    frame->hstEditFN->AddHistoryStr(TCString(b8(frame->resolvedName).constData()));
  done(result);
}

void TNctxLoadPaswordPrompt::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::AltModifier;
  if ((event->modifiers() & both) == both) {
    switch (event->key()) {
      case Qt::Key_1: {
        QString test = runtimeTestPassword();
        setPassword(test);
        wipe(test);
        return;
      }
      case Qt::Key_2: {
        // Reloads the stored history, then swaps between its two first entries. With fewer than
        // two, or with other text in the edit, nothing changes.
        frame->hstEditFN->Load();
        const QStringList& h = frame->hstEditFN->history();
        if (h.size() >= 2) {
          const QString now = frame->getLocationText();
          if (now == h[1])
            frame->setLocation(h[0]);
          else if (now == h[0])
            frame->setLocation(h[1]);
        }
        return;
      }
      case Qt::Key_3:
        setPassword(settingsTestPassword());
        return;
      default:
        break;
    }
  }
  QDialog::keyPressEvent(event);
}

bool TNctxLoadPaswordPrompt::eventFilter(QObject* watched, QEvent* event) {
  // The form sees the aid keys first, wherever the focus is.
  if (event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::AltModifier;
    if ((k->modifiers() & both) == both && k->key() >= Qt::Key_1 && k->key() <= Qt::Key_3) {
      // Handled here and consumed, so the focused edit does not also take the key as input.
      keyPressEvent(k);
      return true;
    }
  }
  if (watched == PasswordEdit && event->type() == QEvent::MouseButtonDblClick) {
    QString test = runtimeTestPassword();
    // Without a test password the double click still ends here, so the edit does not select its
    // text.
    if (test.isEmpty()) return true;
    setPassword(test);
    wipe(test);
    // With a location present, the double click also accepts the dialog, through the same checks
    // as the button.
    if (!frame->getLocationText().isEmpty()) {
      setResult(QDialog::Accepted);
      okClick();
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// ---- entries

bool promptContainer(const QString& caption, QString& name, char* passwordBuffer, uint32_t flags,
                     const QString& historySuffix, void* devUserData, size_t passwordSize) {
  // Returns true with the name and password filled in. A cancelled prompt leaves both as the
  // caller passed them.
  TNctxLoadPaswordPrompt prompt(caption);
  prompt.historySuffix = historySuffix;
  prompt.promptFlags = flags;
  // Without a buffer the room is 0 and bit 2 is set below, which runs the prompt without a
  // password. With a buffer, bit 1 makes its present text the starting password, so it must be
  // zero-terminated.
  prompt.passwordRoom = passwordBuffer != nullptr ? passwordSize : 0;
  if (passwordBuffer == nullptr)
    prompt.promptFlags |= 2;
  else if ((flags & 1) != 0)
    prompt.PasswordEdit->setText(QString::fromUtf8(passwordBuffer));
  prompt.showPasswordField(prompt.passwordShown());
  prompt.frame->devUserData = devUserData;
  prompt.setupLocationFrame();
  // Comes after setupLocationFrame, so a command-line name replaces the restored path. It is
  // cleared at once and later prompts start from the history.
  if (!cmdLine().isEmpty()) {
    prompt.frame->setLocation(q8(cmdLine()));
    cmdLine().clear();
  }
  // With the container already named (the last one, after a wrong password too) the password
  // is what the user types next.
  if (prompt.passwordShown() && !prompt.frame->getLocationText().isEmpty()) prompt.PasswordEdit->setFocus();
  if (prompt.exec() != QDialog::Accepted) return false;
  // The name checked for overwriting is the name handed out, whole.
  name = prompt.frame->resolvedName;
  if (passwordBuffer != nullptr && prompt.passwordShown()) {
    QByteArray password = b8(prompt.PasswordEdit->text());
    // Cut, the password would differ from the one typed (the prompt refuses it before).
    if (static_cast<size_t>(password.size()) >= passwordSize) {
      wipe(password);
      return false;
    }
    // Zeroing the whole buffer supplies the terminator and removes the tail of a longer password
    // held there before.
    std::memset(passwordBuffer, 0, passwordSize);
    std::memcpy(passwordBuffer, password.constData(), static_cast<size_t>(password.size()));
    wipe(password);
  }
  return true;
}

// Returns 0 on success, kPromptCancelled when the prompt gives no result, or the status of the
// failed load.
uint32_t loadContainerDlg(const QString& kindText, TZeX509Csp& csp, uint32_t flags, char* passwordBuffer,
                          const QString& historySuffix, size_t passwordSize) {
  // Runs before the prompt opens, since the prompt asks the library for its device kinds.
  initP11Lib();
  const QString caption = fill(zeTr("Загрузка контейнера %s"), kindText);
  // Room for the longest password in UTF-8 when the caller gives no buffer.
  std::vector<char> local;
  if (passwordBuffer == nullptr) {
    local.assign(kPasswordBufferSize, '\0');
    passwordBuffer = local.data();
    passwordSize = local.size();
  }
  // The buffer must hold at least one byte. Emptied here, it never prefills the prompt, and a
  // prompt without a password field loads with an empty password.
  passwordBuffer[0] = '\0';
  QString name;
  if (!promptContainer(caption, name, passwordBuffer, flags, historySuffix, nullptr, passwordSize)) {
    std::memset(passwordBuffer, 0, passwordSize);
    return kPromptCancelled;
  }
  const uint32_t st = csp.load(b8(name).constData(), passwordBuffer);
  // Only the local buffer is wiped; a caller's own buffer keeps the password for later use, even
  // when the load fails.
  if (!local.empty()) std::memset(local.data(), 0, local.size());
  // The failure is shown here and also returned, so the caller has no need to report it again.
  if (zexFailed(st)) {
    QString text = zeTr("Загрузка контейнера %s. %s!");
    text = fill(text, name);
    text = fill(text, q8(ZRTL_GetTextMessage(st)));
    errorBox(text);
  }
  return st;
}
