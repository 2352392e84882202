/*
 * Lets an operator choose and manage the tokens of the HSM list through a list form and two PIN
 * dialogs. Each row of the form carries the address of a descriptor owned by the TCHSMTokens list,
 * so a row has to go before its descriptor is freed. Initialising runs from the check for existing
 * keys through the properties dialog to the token itself; then the descriptor is refilled from the
 * slot and the list saved. PINs leave the edit fields for THsmPin buffers and the fields are wiped
 * when their dialog closes. The entry points at the end load an empty list, run the form and
 * return the chosen token's device name.
 */
#include "hsmform/HSMListForm.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include <openssl/crypto.h>

#include "AdvancedListView.h"
#include "CompoundHistoryEdit.h"
#include "NumberEdits.h"
#include "ZeTranslate.h"
#include "compstate/CompStorage.h"
#include "devlist/DeviceList.h"
#include "dialogs/MessageView.h"
#include "p11vault/P11Slots.h"
#include "translation/FormsTranslation.h"
#include "zelrtl2/datetime.h"
#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/password.h"
#include "zelrtl2/translate.h"
#include "zex/ZeXKeysContext.h"
#include "zex/cfg_macro.h"

namespace {

// Overwrites the characters of a PIN field before the text lets them go.
void wipeEdit(QLineEdit* e) {
  QString t = e->text();
  for (QChar& c : t) c = QChar(u'\0');
  e->setText(t);
  e->clear();
}

// The format is translated before it is filled, so a translation must keep the same placeholders
// in the same order. Text arguments are UTF-8 C strings, as the result is read back as UTF-8.
template <class... A>
QString fmt(const char* format, const A&... args) {
  return QString::fromUtf8(TCString::format(zmrTranslateString(format), args...).c_str());
}

void errorBox(const QString& text) { messageViewDlg(text, mtError, msgBtn(mbOK)); }
bool askYesNo(const QString& text, TMsgDlgType kind) {
  return messageViewDlg(text, kind, msgBtn(mbYes) | msgBtn(mbNo)) == mrYes;
}

// A failed step with the text its slot carries: "%s: '%s!'".
void stepError(const char* step, const TCP11Slot& slot, const QString& tail = {}) {
  // The message is taken from the slot at the moment of the call. A caller that uses the slot
  // again after a failure must keep a copy of it from before, as initToken does.
  const QString text = QString::fromUtf8(
      TCString::format(zmrTranslateString("%s: '%s!'"), zmrTranslateString(step), slot.errorText().c_str()).c_str());
  errorBox(tail.isEmpty() ? text : text + QStringLiteral("\n") + tail);
}

QString runtimeTestPassword() {
  // Of the three values returned the two limits are dropped. An empty result means there is no
  // test password, and the callers then leave their fields as they are.
  int mn = 0, mx = 0;
  TCString test;
  getPassMinMax(&mn, &mx, &test);
  return QString::fromUtf8(test.c_str());
}

bool ctrlAlt(QEvent* event, int key) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* k = static_cast<QKeyEvent*>(event);
  // Shift is part of the mask so that Ctrl+Alt+Shift with the key does not match. Modifiers
  // outside the mask, such as the keypad mark, are ignored.
  const auto mods = k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  return mods == (Qt::ControlModifier | Qt::AltModifier) && k->key() == key;
}

QLineEdit* pinEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setEchoMode(QLineEdit::Password);
  e->setMaxLength(THsmPin::kMaxLength);
  return e;
}

TCFormTranslator* makeTranslator(QObject* owner) {
  auto* t = new TCFormTranslator(owner);
  t->SetDefLanguageID(1);
  t->SetPropsToChange(QString::fromLatin1(TCFormTranslator::kDefaultProps));
  return t;
}

ZeHsmKeyLookup& keyLookup() {
  // One lookup serves the whole process. Until one is set the function object is empty, which
  // checkBeforeInit treats as "key not found".
  static ZeHsmKeyLookup f;
  return f;
}

}  // namespace

// Returns the lookup that was in force so that the caller can put it back later. A moved-from
// function has no definite content, so the new value is assigned straight after.
ZeHsmKeyLookup setHsmKeyLookup(ZeHsmKeyLookup lookup) {
  ZeHsmKeyLookup old = std::move(keyLookup());
  keyLookup() = std::move(lookup);
  return old;
}

// ---- PIN buffer and layout indicator

void THsmPin::set(const QString& text) {
  // Zeroing the whole buffer first removes the tail of a longer earlier PIN and supplies the
  // terminating zero, since at most one byte less than the buffer's size is copied below.
  clear();
  QByteArray bytes = text.toUtf8();
  const size_t n = std::min(static_cast<size_t>(bytes.size()), sizeof data_ - 1);
  std::memcpy(data_, bytes.constData(), n);
  // The UTF-8 copy holds the PIN too, so it is overwritten before its memory is released.
  bytes.fill('\0');
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again.
void THsmPin::clear() { OPENSSL_cleanse(data_, sizeof data_); }

void startLayoutIndicator(QLabel* label, QTimer* timer) {
  // The layout name is polled five times a second. Black stands for "eng" and dark red for any
  // other layout, a warning that the hidden characters being typed may not be Latin.
  auto tick = [label] {
    const QString name = QString::fromUtf8(getKBLayoutNameSN3().c_str());
    label->setText(name);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, name == QStringLiteral("eng") ? QColor(Qt::black) : QColor(0x80, 0, 0));
    label->setPalette(p);
  };
  tick();
  timer->setInterval(200);
  // The label is the context of the connection, so the pointer held by the lambda is not used once
  // the label has been destroyed.
  QObject::connect(timer, &QTimer::timeout, label, tick);
  timer->start();
}

// ---- the two PIN dialogs

THsmPinDlg::THsmPinDlg(const char* pinName, QWidget* owner) : QDialog(owner) {
  pin_ = pinEdit(this, pinName);
  confirm_ = pinEdit(this, "confirmPin");
  // From here on a change of text calls updateOk, which uses ok_. No text may therefore be put
  // into the fields until the button has been created below.
  watch(pin_);
  watch(confirm_);
  layout_ = new QLabel(this);
  layout_->setObjectName(QStringLiteral("KBLayout"));
  layoutTimer_ = new QTimer(this);
  startLayoutIndicator(layout_, layoutTimer_);
  ok_ = new QPushButton(zeTr("Выполнить"), this);
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

// The wipes change the edits' text; what would follow a change is gone with the derived dialog.
THsmPinDlg::~THsmPinDlg() {
  // The edits are children of the dialog and are deleted by the base destructor after this body,
  // so the pointers are still good here.
  for (QLineEdit* e : watched_) {
    e->blockSignals(true);
    wipeEdit(e);
  }
}

void THsmPinDlg::updateOk() { ok_->setEnabled(okAllowed()); }

void THsmPinDlg::watch(QLineEdit* edit) {
  // Registering an edit does three things: its content is wiped when the dialog is destroyed, its
  // keys pass through eventFilter, and its changes update the OK button. A PIN field that is not
  // registered gets none of them.
  watched_ << edit;
  edit->installEventFilter(this);
  connect(edit, &QLineEdit::textChanged, this, &THsmPinDlg::updateOk);
}

void THsmPinDlg::layOut(QWidget* header, const QList<QPair<QString, QWidget*>>& rows, const QString& pinCaption) {
  // Called once, at the end of a derived constructor. The fields read by that class's okAllowed
  // must exist by then, because the last step asks it for the first state of the button.
  auto* cancel = new QPushButton(zeTr("Отменить"), this);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* grid = new QGridLayout;
  int row = 0;
  for (const auto& [caption, edit] : rows) {
    grid->addWidget(new QLabel(caption, this), row, 0);
    // The edits span two columns; in the confirmation row the second of them is left to the layout
    // indicator.
    grid->addWidget(edit, row++, 1, 1, 2);
  }
  grid->addWidget(new QLabel(pinCaption, this), row, 0);
  grid->addWidget(pin_, row++, 1, 1, 2);
  grid->addWidget(new QLabel(zeTr("Подтверждение"), this), row, 0);
  grid->addWidget(confirm_, row, 1);
  grid->addWidget(layout_, row, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  auto* all = new QVBoxLayout(this);
  if (header != nullptr) all->addWidget(header);
  all->addLayout(grid);
  all->addLayout(buttons);
  translator_ = makeTranslator(this);
  resize(380, sizeHint().height());
  // Sets the first state of the button: enabled for the token properties, where two empty PINs
  // agree, and disabled for unblocking, where PINs are required.
  updateOk();
}

bool THsmPinDlg::eventFilter(QObject* watched, QEvent* event) {
  // Ctrl+Alt+1 in a watched field fills the PIN and its confirmation with the test password. The
  // key is swallowed even when there is no such password, so no "1" gets into the field.
  const bool ours = std::any_of(watched_.begin(), watched_.end(), [watched](QLineEdit* e) { return e == watched; });
  if (ours && ctrlAlt(event, Qt::Key_1)) {
    const QString test = runtimeTestPassword();
    if (!test.isEmpty()) {
      pin_->setText(test);
      confirm_->setText(test);
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void THsmPinDlg::done(int r) {
  // Acceptance can also be asked for without a click on the button, so its state is checked again
  // here. A dialog that stays open keeps its layout timer running.
  if (r == QDialog::Accepted && !ok_->isEnabled()) return;
  layoutTimer_->stop();
  QDialog::done(r);
}

// ---- token properties

THsmTokenPropsDlg::THsmTokenPropsDlg(const TCHSMTokenDescriptor& descriptor, QWidget* owner)
    : THsmPinDlg("adminPin", owner), copy_(descriptor) {
  // The dialog works on its own copy of the descriptor, owning list included. Cancelling leaves
  // the caller's token untouched, and the list pointer allows the search for equal names in done.
  setObjectName(QStringLiteral("HsmTokenPropsDlg"));
  setWindowTitle(zeTr("Инициализация HSM-токена"));
  chedt1_ = new TCompoundHistoryEdit(this);
  chedt1_->setObjectName(QStringLiteral("chedt1"));
  chedt1_->SetMaxHistCount(20);
  chedt1_->SetRowsVisible(3);
  chedt1_->setRegParams("Software\\Zelmar\\HsmTokenPropsDlg", "chedt1", true);
  chedt1_->setUCTextValue(QString::fromUtf8(copy_.nick.c_str()));
  tokenName_ = new QLineEdit(QString::fromUtf8(copy_.tokenName.c_str()), this);
  tokenName_->setObjectName(QStringLiteral("tokenName"));
  tokenName_->setReadOnly(true);
  layOut(nullptr, {{zeTr("Название слота"), chedt1_}, {zeTr("Имя носителя"), tokenName_}},
         zeTr("Пароль администратора"));
}

// Two empty fields agree: a module that asks its PIN on its own keypad takes none here.
bool THsmTokenPropsDlg::okAllowed() const { return pin_->text().trimmed() == confirm_->text().trimmed(); }

void THsmTokenPropsDlg::done(int r) {
  if (r == QDialog::Accepted) {
    // Each return in this branch skips the base call, so the dialog stays open with what was
    // typed.
    if (!okButton()->isEnabled()) return;
    const QString name = chedt1_->getUCTextValue().trimmed();
    if (name.isEmpty()) {
      errorBox(zeTr("Заполните поле 'Название слота'"));
      return;
    }
    const QByteArray bytes = name.toUtf8();
    if (copy_.list != nullptr) {
      const TCHSMTokenDescriptor* same = copy_.list->findByNick(bytes.constData());
      // The list may find the token being edited itself, so a match in the same slot is allowed.
      // Changing "a" to "A" for the token in slot 7 finds slot 7 and passes; the same name in slot
      // 8 is refused.
      if (same != nullptr && same->slot != copy_.slot) {
        errorBox(fmt("Слот с названием '%s' уже присутствует в списке!", bytes.constData()));
        return;
      }
    }
    copy_.nick = TCString(name.left(TCHSMTokenDescriptor::kNickMax).toUtf8().constData());
    // The history takes names that passed the checks; refused ones have returned above.
    chedt1_->AddHistory();
  }
  THsmPinDlg::done(r);
}

// ---- unblocking

THsmTokenUnlockDlg::THsmTokenUnlockDlg(const QString& nick, int32_t slot, QWidget* owner)
    : THsmPinDlg("newPin", owner) {
  setObjectName(QStringLiteral("HsmTokenUnlockDlg"));
  setWindowTitle(zeTr("Разблокирование HSM-токена"));
  // The slot number is shown in hexadecimal, so slot 26 appears as 1A.
  text_ = new QLabel(fmt("Разблокирование пароля HSM-токена '%s',id:%X", nick.toUtf8().constData(), static_cast<unsigned>(slot)), this);
  text_->setAlignment(Qt::AlignCenter);
  admin_ = pinEdit(this, "adminPin");
  // The administrator's field has to exist and be watched before layOut, whose updateOk reads it
  // through okAllowed.
  watch(admin_);
  layOut(text_, {{zeTr("Пароль администратора"), admin_}}, zeTr("Новый пароль владельца"));
}

bool THsmTokenUnlockDlg::okAllowed() const {
  // The new PIN is compared without surrounding blanks because unblockSelected stores it trimmed.
  // Unlike the properties dialog, this one does not accept empty fields.
  const QString p = pin_->text().trimmed();
  return !p.isEmpty() && p == confirm_->text().trimmed() && !admin_->text().isEmpty();
}

// Ctrl+Alt+2 puts the test password into the administrator's PIN.
bool THsmTokenUnlockDlg::eventFilter(QObject* watched, QEvent* event) {
  // Key 2 is handled here first; other keys go on to the base filter, where key 1 fills the new
  // PIN and its confirmation.
  if ((watched == admin_ || watched == pin_ || watched == confirm_) && ctrlAlt(event, Qt::Key_2)) {
    const QString test = runtimeTestPassword();
    if (!test.isEmpty()) admin_->setText(test);
    return true;
  }
  return THsmPinDlg::eventFilter(watched, event);
}

// ---- the token list

THSMTokensForm::THSMTokensForm(TCHSMTokens& list, bool manage, const QString& requestedNick, QWidget* owner)
    : QDialog(owner), list_(list), manage_(manage), requestedNick_(requestedNick) {
  setObjectName(QStringLiteral("HSMTokensForm"));
  setWindowTitle(zeTr("Работа с HSM-токенами"));
  resize(720, 340);

  alv1_ = new TCAdvancedListView(this);
  alv1_->setObjectName(QStringLiteral("alv1"));
  alv1_->addColumn(zeTr("Имя носителя"), 120);
  alv1_->addColumn(zeTr("Название"), 250);
  alv1_->addColumn(zeTr("Серийный №"), 120);
  alv1_->addColumn(zeTr("Дата модификации"), 100);
  alv1_->listModel()->column(1).tag = 2;
  alv1_->listModel()->column(2).tag = 1;
  alv1_->SetSortColumn(2);
  alv1_->SetSearchInColumn(-1);
  alv1_->setSelectionMode(QAbstractItemView::SingleSelection);
  // This icon has index 0, the image that addRow and refreshRow give to active tokens; -1 leaves a
  // row without one.
  alv1_->setSmallImages({style()->standardIcon(QStyle::SP_DialogApplyButton)});
  alv1_->setStyleSheet(QStringLiteral("QTreeView::item:selected { background: #CCDAE8; color: black; }"));
  alv1_->setContextMenuPolicy(Qt::CustomContextMenu);
  TTblPrintSettings& print = alv1_->PrinterSettings();
  print.SetTopMargin(20);
  print.SetBottomMargin(20);
  print.SetLeftMargin(25);
  print.SetRightMargin(20);
  print.SetHorSpace(1);
  print.SetVertSpace(1);
  TTblExportsSettings& ex = alv1_->ExportsSettings();
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPixelSize(11);
  ex.SetBodyFont(tahoma, Qt::black);
  ex.SetHeaderFont(tahoma, Qt::white);
  ex.SetHeaderColor(QColor(0, 0, 0x80));
  ex.SetBodyColor(Qt::white);
  QFont times(QStringLiteral("Times New Roman"));
  times.setPixelSize(21);
  ex.SetTitleFont(times, Qt::blue);

  auto action = [this](const char* text) {
    auto* a = new QAction(zeTr(text), this);
    return a;
  };
  actOk_ = action("Выбрать");
  actCancel_ = action("Отменить");
  actAdd_ = action("Добавить");
  actNew_ = action("Создать");
  actView_ = action("Просмотреть");
  actInitialize_ = action("Инициализировать");
  actDelete_ = action("Удалить");
  actList_ = action("Список");
  actResetPin_ = action("Разблокировать");
  actCloseAll_ = action("Сбросить");
  actCloseAll_->setToolTip(zeTr("Закрыть все активные сессии  на HSM-модуле"));
  actExport_ = action("Сформировать реестр");
  actList_->setVisible(false);
  actNew_->setVisible(false);

  auto button = [](QAction* a, QWidget* parent) {
    auto* b = new QPushButton(a->text(), parent);
    b->setToolTip(a->toolTip());
    connect(b, &QPushButton::clicked, a, &QAction::trigger);
    // The changed signal does not say what has changed, so the button reads both states again.
    // This keeps the button and the menu entry of one action in step.
    connect(a, &QAction::changed, b, [a, b] {
      b->setEnabled(a->isEnabled());
      b->setVisible(a->isVisible());
    });
    // The signal reports later changes only, so an action hidden before its button is made needs
    // this first look.
    b->setVisible(a->isVisible());
    return b;
  };
  auto* right = new QVBoxLayout;
  QPushButton* okButton = button(actOk_, this);
  okButton->setDefault(true);
  right->addWidget(okButton);
  right->addWidget(button(actCancel_, this));
  right->addStretch(1);
  pnl3_ = new QWidget(this);
  pnl3_->setObjectName(QStringLiteral("pnl3"));
  auto* p3 = new QVBoxLayout(pnl3_);
  p3->setContentsMargins(0, 0, 0, 0);
  for (QAction* a : {actAdd_, actView_, actInitialize_, actDelete_, actList_, actResetPin_}) p3->addWidget(button(a, pnl3_));
  right->addWidget(pnl3_);
  auto* all = new QHBoxLayout(this);
  all->addWidget(alv1_, 1);
  all->addLayout(right);

  popup_ = new QMenu(this);
  popup_->addAction(actOk_);
  popup_->addSeparator();
  popup_->addAction(actAdd_);
  popup_->addSeparator();
  popup_->addAction(actView_);
  popup_->addSeparator();
  popup_->addAction(actInitialize_);
  popup_->addSeparator();
  popup_->addAction(actCloseAll_);
  popup_->addSeparator();
  popup_->addAction(actDelete_);
  popup_->addSeparator();
  popup_->addAction(actExport_);

  connect(actOk_, &QAction::triggered, this, &THSMTokensForm::select);
  connect(actCancel_, &QAction::triggered, this, &QDialog::reject);
  connect(actAdd_, &QAction::triggered, this, &THSMTokensForm::addToken);
  connect(actNew_, &QAction::triggered, this, &THSMTokensForm::createToken);
  connect(actView_, &QAction::triggered, this, &THSMTokensForm::viewSelected);
  connect(actInitialize_, &QAction::triggered, this, &THSMTokensForm::initializeSelected);
  connect(actDelete_, &QAction::triggered, this, &THSMTokensForm::deleteSelected);
  connect(actList_, &QAction::triggered, this, &THSMTokensForm::listSlots);
  connect(actResetPin_, &QAction::triggered, this, &THSMTokensForm::unblockSelected);
  connect(actCloseAll_, &QAction::triggered, this, &THSMTokensForm::resetSelected);
  connect(actExport_, &QAction::triggered, this, &THSMTokensForm::exportList);
  connect(alv1_, &QAbstractItemView::doubleClicked, this, [this] { select(); });
  connect(alv1_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popup_->popup(alv1_->viewport()->mapToGlobal(at)); });

  storage_ = new TCCompStorage(this);
  storage_->SetRegKey(QStringLiteral("Software\\Zelmar\\ZeX509"));
  storage_->SetValueName(QString::fromLatin1(TCCompStorage::kFormNameMacro));
  storage_->SetStorePosition(true);
  translator_ = makeTranslator(this);

  // The rows, then the management part by the flag.
  alv1_->setUpdatesEnabled(false);
  for (int i = 0; i < list_.count(); ++i) addRow(list_.at(i));
  alv1_->setUpdatesEnabled(true);
  alv1_->doSort(false);
  // Hiding the panel removes its buttons but not the entries of the context menu; the three
  // actions that alter the list or a token are therefore hidden as well.
  pnl3_->setVisible(manage_);
  for (QAction* a : {actAdd_, actDelete_, actInitialize_}) a->setVisible(manage_);
  connect(alv1_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &THSMTokensForm::updateActions);
  updateActions();
  storage_->Loaded();
  centreOn(this, nullptr);
}

THSMTokensForm::~THSMTokensForm() = default;

void THSMTokensForm::updateActions() {
  // These actions work on exactly one descriptor. With no row selected they are disabled, in the
  // buttons and the menu alike; adding and exporting need no selection and stay enabled.
  const bool one = alv1_->countSelected() == 1;
  for (QAction* a : {actDelete_, actInitialize_, actView_, actOk_, actResetPin_, actCloseAll_}) a->setEnabled(one);
}

int THSMTokensForm::addRow(TCHSMTokenDescriptor* d) {
  // The row keeps the descriptor's address as a number and does not own it. The texts follow the
  // column order: token name, nick, serial, date.
  const QStringList texts{QString::fromUtf8(d->tokenName.c_str()), QString::fromUtf8(d->nick.c_str()),
                          QString::fromUtf8(d->serial.c_str()),
                          QString::fromUtf8(dateTimeStr(static_cast<time_t>(d->modifyDate)).c_str())};
  return alv1_->listModel()->addRow(texts, d->isActive() ? 0 : -1, reinterpret_cast<qint64>(d));
}

void THSMTokensForm::refreshRow(int row) {
  // rowOf gives -1 for a descriptor without a row, so its result can be passed in unchecked.
  if (row < 0) return;
  auto* d = reinterpret_cast<TCHSMTokenDescriptor*>(alv1_->listModel()->row(row).data);
  TCListModel* m = alv1_->listModel();
  m->setText(row, 0, QString::fromUtf8(d->tokenName.c_str()));
  m->setSubItems(row, {QString::fromUtf8(d->nick.c_str()), QString::fromUtf8(d->serial.c_str()),
                       QString::fromUtf8(dateTimeStr(static_cast<time_t>(d->modifyDate)).c_str())});
  m->setRowImage(row, d->isActive() ? 0 : -1);
}

TCHSMTokenDescriptor* THSMTokensForm::selected() const {
  // The pointer belongs to the list and is good until that item is freed; null means that no
  // single row is selected.
  const QList<int> rows = alv1_->selectedRows();
  if (rows.size() != 1) return nullptr;
  return reinterpret_cast<TCHSMTokenDescriptor*>(alv1_->listModel()->row(rows.first()).data);
}

int THSMTokensForm::rowOf(const TCHSMTokenDescriptor* d) const {
  // Sorting moves the rows, so a descriptor's index in the list says nothing about its row and the
  // address has to be searched for.
  for (int r = 0; r < alv1_->rowCount(); ++r)
    if (reinterpret_cast<const TCHSMTokenDescriptor*>(alv1_->listModel()->row(r).data) == d) return r;
  return -1;
}

void THSMTokensForm::selectDescriptor(const TCHSMTokenDescriptor* d) {
  const int r = rowOf(d);
  if (r < 0) return;
  const QModelIndex index = alv1_->listModel()->index(r, 0);
  alv1_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  alv1_->setCurrentIndex(index);
  alv1_->scrollTo(index);
}

// ---- initialisation

bool THSMTokensForm::editProps(TCHSMTokenDescriptor& d, THsmPin& adminPin) {
  // Runs until the name is free or the user cancels. Each round opens a new dialog from the
  // unchanged descriptor, so a refused name and the PIN must be typed again.
  for (;;) {
    THsmTokenPropsDlg dlg(d, this);
    if (dlg.exec() != QDialog::Accepted) return false;
    TCHSMTokenDescriptor& copy = dlg.copy();
    // Either field would do, since the dialog closes with OK only when the PIN and its
    // confirmation agree after trimming.
    adminPin.set(dlg.confirmPin()->text().trimmed());
    bool taken = false;
    for (int r = 0; r < alv1_->rowCount() && !taken; ++r) {
      auto* other = reinterpret_cast<const TCHSMTokenDescriptor*>(alv1_->listModel()->row(r).data);
      // The descriptor itself is left out by address, not by slot as in the dialog, and case is
      // ignored. A token still being added has no row yet and is compared with all of them.
      taken = other != &d && other->nick.compareIC(copy.nick.c_str()) == 0;
    }
    if (taken) {
      adminPin.clear();
      errorBox(fmt("HSM-токен с именем '%s'  уже присутсвует в списке!", copy.nick.c_str()));
      continue;
    }
    d.assign(copy, true);
    return true;
  }
}

uint32_t THSMTokensForm::checkBeforeInit(const TCHSMTokenDescriptor& d) {
  // Returns 0 when the token may be initialised, kHsmCancelled when a rule or the user says no,
  // and otherwise the status of the failed check. An empty token passes without a question.
  TCString keyId;
  const ZEXSTATUS st = isTokenEmpty(d.tokenName.c_str(), &keyId);
  if (st == ZEX_OK) return 0;
  if (st == ZEX_W_P11_KEYS_PRESENT) {
    // With this setting a token holding keys is refused outright, before the key is looked up and
    // before the user is asked.
    if (getCFGMacroValue("onlyEmptyTokens") == "yes") {
      errorBox(fmt("Выбранный HSM-токен %s уже содержит ключи, сгенерированые другой программой/системой! ",
                   d.tokenName.c_str()));
      return kHsmCancelled;
    }
    QString commonName, caption;
    // Without a lookup function the key counts as unknown, and the decision falls to the token's
    // active flag and then to the user.
    const int found = keyLookup() ? keyLookup()(QString::fromUtf8(keyId.c_str()), commonName, caption) : kHsmKeyNotFound;
    const QByteArray cn = commonName.toUtf8(), cap = caption.toUtf8();
    if (found == kHsmKeyOwnProfile) {
      errorBox(fmt("HSM-токен '%s' содержит действующие ключи %s '%s', и на данном этапе не может быть инициализирован!",
                   d.tokenName.c_str(), cap.constData(), cn.constData()));
      return kHsmCancelled;
    }
    if (found == kHsmKeyOtherProfile) {
      const QString q = fmt("Программа обнаружила действующий сертификат  %s '%s', который соответсвует найденным ключам "
                            "HSM-токена '%s'. Инициализация данного носителя приведет к потере соответствующих личных "
                            "ключей. Выполнить инициализацию все равно?",
                            cap.constData(), cn.constData(), d.tokenName.c_str());
      return askYesNo(q, mtWarning) ? 0 : kHsmCancelled;
    }
    // Reached when the lookup placed the key in neither profile. The active flag then refuses
    // without a question; an inactive token may be initialised if the user accepts the loss of its
    // keys.
    if (d.isActive()) {
      errorBox(fmt("HSM-токен '%s' содержит действующие ключи, утеря которых критична для функционрования системы",
                   d.tokenName.c_str()) +
               zeTr(", и на данном этапе не может быть инициализирован!"));
      return kHsmCancelled;
    }
    const QString q = fmt("HSM-токен '%s' содержит ключи, которые были сгенерированы ранее, возможно в другой "
                          "системе.\nВыполнить инициализацию токена(обнаруженные ключи будут утеряны)?",
                          d.tokenName.c_str());
    return askYesNo(q, mtWarning) ? 0 : kHsmCancelled;
  }
  // Any other status leaves the content of the token unknown, so the failure is passed on and no
  // initialisation follows.
  errorBox(fmt("Контроль наличия ключей  на HSM-токене '%s': %s!", d.tokenName.c_str(), ZRTL_GetTextMessage(st).c_str()));
  return st;
}

uint32_t THSMTokensForm::initToken(TCHSMTokenDescriptor& d, TCP11Slot& slot, bool& initialised) {
  // This flag tells the callers whether the token has been changed. The status alone cannot: a
  // failure while setting the user PIN returns an error although the token is already initialised.
  initialised = false;
  THsmPin admin;
  if (!editProps(d, admin)) return kHsmCancelled;
  // Kept because fillFromSlot replaces the nick with the label read from the token. Twenty
  // Cyrillic letters take 40 bytes, of which a 32-byte label holds the first 16 letters; the
  // prefix test below then puts the full name back.
  const TCString chosenNick = d.nick;
  TCP11Token token;
  ZEXSTATUS st = token.initToken(slot, admin.c_str(), d.nick.c_str());
  if (zexFailed(st)) {
    stepError("Ошибка инициализации HSM-токена", slot);
    return st;
  }
  initialised = true;
  QV_HLogFmtText(0, zmrTranslateString("Выполнена инициализация HSM-токена '%s', '%s'"), slot.getLabel().c_str(),
                 slot.tokenName().c_str());
  const char* step = nullptr;
  st = token.startSession(slot, true);
  // PKCS#11 allows the user PIN to be set only in a read-write session in which the administrator
  // is logged in, hence this order of steps.
  if (zexSucceeded(st)) st = token.login(admin.c_str(), true);
  if (zexFailed(st)) {
    step = "Ошибка подключения к HSM-токену";
  } else {
    st = token.setUserPin(getCTXDef_p());
    if (zexFailed(st)) step = "Ошибка задания стартового пользовательского пароля к HSM-токену";
  }
  // The administrator's PIN has had its last use, so it is wiped before the slot is read again and
  // any message box waits for the user.
  admin.clear();
  token.closeSession();
  // The token is initialised whatever followed: the descriptor follows it.
  const TCP11Slot failedSlot = slot;
  // Initialisation changes the label and may change the serial and the slot, so the token data are
  // read again. The copy made above keeps the error text of the failed step for the message below.
  slot.getTokenInfo();
  d.fillFromSlot(slot);
  // The label holds 32 bytes; the name given in the list is kept whole.
  if (chosenNick.startsWith(d.nick.c_str())) d.nick = chosenNick;
  d.modifyDate = static_cast<int32_t>(time(nullptr));
  if (step != nullptr)
    stepError(step, failedSlot,
              fmt("HSM-токен '%s' инициализирован, но пользовательский пароль не задан!", d.tokenName.c_str()));
  // A status that is no failure becomes 0, so callers can compare with 0 and a warning does not
  // count as an error.
  return zexFailed(st) ? st : 0;
}

bool THSMTokensForm::initializeListed(TCHSMTokenDescriptor& d) {
  if (checkBeforeInit(d) != 0) return false;
  const TCString saved = d.nick;
  // The requested name is put into the descriptor so that the dialog offers it. The old nick is
  // restored on each path where the token was not initialised.
  if (!requestedNick_.isEmpty()) d.nick = TCString(requestedNick_.left(TCHSMTokenDescriptor::kNickMax).toUtf8().constData());
  TCP11Slot slot;
  if (zexFailed(slot.initSlot(d.media, static_cast<unsigned long>(d.slot), d.serial.c_str()))) {
    d.nick = saved;
    stepError("Ошибка подключения к HSM-токену", slot);
    return false;
  }
  bool initialised = false;
  const uint32_t st = initToken(d, slot, initialised);
  if (!initialised) {
    d.nick = saved;
    return false;
  }
  // Remembered so that select does not offer to initialise the same token a second time.
  lastPrepared_ = QString::fromUtf8(d.tokenName.c_str());
  refreshRow(rowOf(&d));
  // Saved even when the user PIN could not be set, because the descriptor already describes the
  // newly initialised token. The result still reports that failure.
  list_.save(true);
  return st == 0;
}

void THSMTokensForm::addPrepared(TCP11Slot& slot, bool check) {
  auto d = std::make_unique<TCHSMTokenDescriptor>();
  // Set before the dialog opens: the search for equal names there needs the owning list, although
  // the descriptor is not yet in it.
  d->list = &list_;
  d->fillFromSlot(slot);
  const int n = static_cast<int>(requestedNick_.size());
  // A requested name of 1 to 62 characters replaces the label read from the slot; an empty or
  // longer one leaves the label as the proposed name.
  if (n >= 1 && n <= TCHSMTokenDescriptor::kNickMax - 1) d->nick = TCString(requestedNick_.toUtf8().constData());
  // A slot chosen from those offered may hold keys and is checked; the blank slot used by
  // createToken is not. Until release below, each return frees the new descriptor.
  if (check && checkBeforeInit(*d) != 0) return;
  bool initialised = false;
  // The status is not needed: initToken has shown any error, and a token whose user PIN failed is
  // listed all the same, as it has been initialised.
  initToken(*d, slot, initialised);
  if (!initialised) return;
  if (check) {
    lastPrepared_ = QString::fromUtf8(d->tokenName.c_str());
    // The requested name has been offered for this token and must not be proposed for the next
    // one.
    requestedNick_.clear();
  }
  // From here the list owns the descriptor. It is inserted before the save so that the stored text
  // contains it.
  TCHSMTokenDescriptor* added = d.release();
  list_.insert(added);
  list_.save(true);
  addRow(added);
  selectDescriptor(added);
}

// ---- actions

void THSMTokensForm::select() {
  TCHSMTokenDescriptor* d = selected();
  if (d == nullptr) return;
  // In management mode a token not prepared in this form is offered for initialisation. "No"
  // accepts it as it is; "Yes" followed by a failure or a cancel keeps the form open.
  if (manage_ && QString::fromUtf8(d->tokenName.c_str()) != lastPrepared_) {
    const QString q = fmt("Выполнить инициализацию носителя '%s' перед генерацией новых ключей?", d->nick.c_str());
    if (askYesNo(q, mtConfirmation) && !initializeListed(*d)) return;
  }
  accept();
}

void THSMTokensForm::addToken() {
  // The storage owns the slots whose addresses are offered below, so it has to live until
  // addPrepared has returned.
  auto storage = createP11TokenStorage(ZEX_MEDIA_ACTIVE_TOKEN);
  storage->setOption(P11_OPTION_EMPTY_SLOTS, 1);
  TCP11Slots& dir = storage->directory();
  TCStringList offered;
  for (int i = 0; i < dir.count(); ++i) {
    TCP11Slot* s = dir.at(i);
    // The slot is compared through uint32_t because the list keeps it signed. Slot 0x80000001 is
    // held as a negative number, and widening that directly to a 64-bit unsigned long would set
    // the upper 32 bits and miss the match.
    bool listed = false;
    // A listed token may sit in another slot since SoftHSM2 renumbered it: its serial tells.
    for (int k = 0; k < list_.count() && !listed; ++k)
      listed = static_cast<unsigned long>(static_cast<uint32_t>(list_.at(k)->slot)) == s->slotID() ||
               (!list_.at(k)->serial.isEmpty() && list_.at(k)->serial == s->getSerial());
    if (listed || TCString(s->getSerial()).trim().isEmpty()) continue;
    offered.addTag(s->tokenName().c_str(), reinterpret_cast<intptr_t>(s));
  }
  // The tags carry the slot addresses, so the choice comes back as a slot; null ends the action
  // without a change.
  TCP11Slot* chosen = selectTokenSlot(offered, false);
  if (chosen == nullptr) return;
  addPrepared(*chosen, true);
}

void THSMTokensForm::createToken() {
  auto storage = createP11TokenStorage(ZEX_MEDIA_ACTIVE_TOKEN);
  storage->setOption(P11_OPTION_EMPTY_SLOTS, 1);
  // The first slot reported as empty is taken without asking, and with no keys to lose the check
  // is skipped in addPrepared.
  TCP11Slot* empty = storage->directory().findEmpty();
  if (empty == nullptr) {
    errorBox(zeTr("Ошибка поиска заготовки HSM-токена!"));
    return;
  }
  addPrepared(*empty, false);
}

void THSMTokensForm::initializeSelected() {
  if (TCHSMTokenDescriptor* d = selected()) initializeListed(*d);
}

void THSMTokensForm::viewSelected() {
  if (TCHSMTokenDescriptor* d = selected()) showTokenCertificates(d->tokenName.c_str());
}

void THSMTokensForm::deleteSelected() {
  TCHSMTokenDescriptor* d = selected();
  if (d == nullptr) return;
  if (!askYesNo(fmt("Удалить HSM-токен '%s' из спика используемых ЦСК?", d->nick.c_str()), mtConfirmation)) return;
  d->closeSession();
  // The row goes first, while its descriptor still exists: rowOf searches by address, and a row
  // left behind would carry a pointer to freed memory. The nick is copied for the log line for the
  // same reason.
  alv1_->listModel()->removeRowAt(rowOf(d));
  const TCString nick = d->nick;
  list_.freeItemPtr(d);
  // Only the list entry is removed; the token and its keys stay as they are. The log line is
  // written when the shortened list has been stored.
  if (list_.save(true)) QV_HLogFmtText(0, zmrTranslateString("HSM-токен '%s' исключен из списка используемых ЦСК"), nick.c_str());
  updateActions();
}

void THSMTokensForm::resetSelected() {
  TCHSMTokenDescriptor* d = selected();
  if (d == nullptr) return;
  TCP11Slot slot;
  // If the slot cannot be found, nothing is closed and no message appears.
  if (zexSucceeded(slot.initSlot(d->media, static_cast<unsigned long>(d->slot), d->serial.c_str()))) slot.closeAllSession();
}

void THSMTokensForm::unblockSelected() {
  TCHSMTokenDescriptor* d = selected();
  if (d == nullptr) return;
  TCP11Slot slot;
  if (zexFailed(slot.initSlot(d->media, static_cast<unsigned long>(d->slot), d->serial.c_str()))) return;
  // The locked flag reported by the token decides: unless it is set, the user is told that no
  // reset is needed and no PIN is asked for.
  if ((slot.tokenInfo().flags & P11_TOKEN_USER_PIN_LOCKED) == 0) {
    errorBox(fmt("HSM-токен '%s',id:%X, не был блокирован и не нуждается в сбросе пользовательского пароля!",
                 d->nick.c_str(), static_cast<unsigned>(d->slot)));
    return;
  }
  THsmPin admin, pin;
  {
    // The inner block ends the dialog before the token is used, so its PIN fields are already
    // wiped while the login runs.
    THsmTokenUnlockDlg dlg(QString::fromUtf8(d->nick.c_str()), d->slot, this);
    if (dlg.exec() != QDialog::Accepted) return;
    admin.set(dlg.adminPin()->text().trimmed());
    pin.set(dlg.newPin()->text().trimmed());
  }
  TCP11Token token;
  ZEXSTATUS st = token.startSession(slot, true);
  // The login is the administrator's, as the locked user PIN cannot open the token and only the
  // administrator may set a new one.
  if (zexSucceeded(st)) st = token.login(admin.c_str(), true);
  if (zexFailed(st)) {
    stepError("Ошибка подключения к HSM-токену", slot);
    return;
  }
  if (zexFailed(token.setUserPin(pin.c_str()))) {
    stepError("Ошибка задания пользовательского пароля к HSM-токену", slot);
    return;
  }
  token.closeSession();
  d->modifyDate = static_cast<int32_t>(time(nullptr));
  refreshRow(rowOf(d));
  // The list is not written here: the new date goes with the list's next save.
  QV_HLogFmtText(0, zmrTranslateString("Выполнено успешно разблокирование HSM-токена '%s', id:%X"), d->nick.c_str(),
                 static_cast<unsigned>(d->slot));
}

void THSMTokensForm::exportList() {
  ZeFileDialogRequest req;
  req.title = zeTr("Сформировать реестр");
  req.filter = zeTr("Текстовые файлы|*.txt|Все файлы|*.*");
  req.defaultExt = QStringLiteral("txt");
  req.forSave = true;
  QString chosen;
  if (!runFileDialog(this, req, chosen) || chosen.isEmpty()) return;
  TCStringList lines;
  // The lines follow the order of the list, not the sorting on screen, and the slot is decimal
  // here while the messages show it in hexadecimal.
  for (int i = 0; i < list_.count(); ++i) {
    const TCHSMTokenDescriptor* d = list_.at(i);
    lines.add(TCString::format("name=%s; caption=%s; serial=%s; slot=%d", d->tokenName.c_str(), d->nick.c_str(),
                               d->serial.c_str(), d->slot));
  }
  const QByteArray file = chosen.toUtf8();
  if (lines.saveToFile(file.constData()) != 0) errorBox(fmt("Ошибка записи в файл '%s'!", file.constData()));
}

void THSMTokensForm::listSlots() {
  auto storage = createP11TokenStorage(ZEX_MEDIA_ACTIVE_TOKEN);
  storage->setOption(P11_OPTION_EMPTY_SLOTS, 1);
  TCP11Slots& dir = storage->directory();
  TCStringList offered;
  for (int i = 0; i < dir.count(); ++i) offered.addTag(dir.at(i)->getLabel().c_str(), reinterpret_cast<intptr_t>(dir.at(i)));
  // The dialog serves for looking only: the returned slot is ignored and nothing in the list
  // changes.
  selectTokenSlot(offered, true);
}

// ---- entry points

bool editHSMTokens(TCHSMTokens& list, QString& deviceName, bool manage, const QString& requestedNick) {
  // A list that already has items is shown as it stands and not read again. An empty one is loaded
  // first, and a failed load ends the call before the form opens.
  if (list.count() == 0 && !list.load(true)) return false;
  THSMTokensForm form(list, manage, requestedNick, dialogOwner());
  // Cancelling leaves deviceName as it was, but it does not undo additions, deletions or
  // initialisations, which were carried out and saved as they were made.
  if (form.exec() != QDialog::Accepted) return false;
  // The selection is read from the form's own rows, so the form must still exist after it has
  // closed.
  const TCHSMTokenDescriptor* d = form.selected();
  if (d == nullptr) return false;
  deviceName = QStringLiteral("$:") + QString::fromUtf8(d->tokenName.c_str());
  return true;
}

bool editHSMTokens(QString& deviceName, bool manage, const QString& requestedNick) {
  return editHSMTokens(getHSMTokens(), deviceName, manage, requestedNick);
}
