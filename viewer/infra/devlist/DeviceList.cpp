/*
 * Lets the user pick a token from a list, view its certificates, and be refused a token whose
 * contents the configuration does not allow. The entry points at the end run the dialog modally;
 * its accept path goes through checkTokenContents, and the chosen row leads back to the caller's
 * list by a stored index, since sorting moves the rows. Certificates are displayed through hooks
 * the program installs, so this code needs no viewer of its own. Sort column and direction are
 * shared by the whole process and outlive a dialog.
 */
#include "devlist/DeviceList.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

#include "HistoryEdit.h"
#include "compstate/CompStorage.h"
#include "dialogs/MessageView.h"
#include "p11vault/P11Slots.h"
#include "translation/FormsTranslation.h"
#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509List.h"
#include "zex/cfg_macro.h"
#include "zex/profiles.h"

namespace {

// A local static is built on first use, so a hook can be installed even while other global objects
// are still being initialised.
ZeViewTokenCertFunc& viewHook() {
  static ZeViewTokenCertFunc f;
  return f;
}
ZeShowTokenChainFunc& chainHook() {
  static ZeShowTokenChainFunc f;
  return f;
}

// The sort state every chooser of the process shares.
int gSortColumn = 0;
// Either 1 or -1: sortRows multiplies the comparison result by it, so 0 would make all rows equal.
int gSortDirection = 1;

// The format is translated before the name is put in, so the untranslated text is the lookup key
// and a translation has to keep the %s.
QString fmt(const char* format, const TCString& a) {
  return QString::fromUtf8(TCString::format(zmrTranslateString(format), a.c_str()).c_str());
}
// The arguments are filled in by position: a translation cannot swap the two %s without swapping
// the texts.
QString fmt(const char* format, const TCString& a, const TCString& b) {
  return QString::fromUtf8(TCString::format(zmrTranslateString(format), a.c_str(), b.c_str()).c_str());
}

void errorBox(const QString& text) { messageViewDlg(text, mtError, msgBtn(mbOK)); }

// Whether name is one of the names of the list (separated by commas, semicolons or blanks),
// case ignored: a profile "CA" must not pass because "CAOperator" is allowed.
bool namedIn(const TCString& list, const TCString& name) {
  // Runs of separators count as one and empty parts are dropped: "CA, Operator;;User" gives CA,
  // Operator and User.
  const QStringList names = QString::fromUtf8(list.c_str())
                                .split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
  const QString wanted = QString::fromUtf8(name.c_str()).trimmed();
  for (const QString& n : names)
    if (n.compare(wanted, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

// ---- certificates of a token

ZeViewTokenCertFunc setViewTokenCertHook(ZeViewTokenCertFunc view) {
  // The old hook is moved out and its place filled at once. Returning it lets a caller put it back
  // later.
  ZeViewTokenCertFunc old = std::move(viewHook());
  viewHook() = std::move(view);
  return old;
}

ZeShowTokenChainFunc setShowTokenChainHook(ZeShowTokenChainFunc show) {
  ZeShowTokenChainFunc old = std::move(chainHook());
  chainHook() = std::move(show);
  return old;
}

// A chain that loads but holds no certificates is reported like a failed load. Otherwise the
// result is true, even when no hook is installed and nothing appears.
bool showTokenCertificates(const char* tokenName) {
  TCXCertsChain chain;
  const ZEXSTATUS st = loadTokenCerts(tokenName, chain);
  if (zexFailed(st) || chain.count() == 0) {
    errorBox(zeTr("Ошибка загрузки списка сертификатов из выбранного токена!"));
    return false;
  }
  if (chain.count() == 1) {
    // A single certificate goes to the certificate viewer even when a chain window is installed.
    if (viewHook()) viewHook()(chain.at(0));
    return true;
  }
  if (chainHook()) {
    chainHook()(chain);
  } else if (viewHook()) {
    // Until the program has a chain window: each certificate in turn, the owner's first.
    for (int i = 0; i < chain.count(); ++i) viewHook()(chain.at(i));
  }
  return true;
}

// ---- content check

QString checkTokenContents(const char* tokenName) {
  // A null name is treated as an empty one, so the calls below get a valid string.
  const TCString name = tokenName ? tokenName : "";
  // This setting replaces the certificate rules instead of adding to them: each path inside the
  // block returns.
  if (getCFGMacroValue("onlyEmptyTokens") == "yes") {
    const ZEXSTATUS st = isTokenEmpty(name.c_str());
    // Tested before the general failure check so that present keys get their own message, whatever
    // zexFailed makes of this status.
    if (st == ZEX_W_P11_KEYS_PRESENT)
      return fmt("Выбранный HSM-токен %s уже содержит ключи, сгенерированые другой программой/системой! ", name);
    if (zexFailed(st)) return fmt("Ошибка загрузки данных HSM-токена %s!", name);
    return {};
  }
  TCXCertsChain chain;
  if (zexFailed(loadTokenCerts(name.c_str(), chain))) return fmt("Ошибка загрузки сертификата из выбранного HSM-токена %s!", name);
  // A token without certificates gives the certificate rules nothing to refuse.
  TZeX509* first = chain.count() > 0 ? chain.getFirst() : nullptr;
  if (first == nullptr) return {};
  // One common bit is enough to refuse. With a mask of 6, flags of 4 are refused and flags of 1
  // pass; a mask of 0 turns the rule off.
  const uint32_t mask = getGlobalIntValue("disabledTknCertFlags");
  if (mask != 0 && (first->getFlags() & mask) != 0)
    return fmt("Выбранный HSM-токен %s содержит сертификат ключей владельца '%s',обладающий недопустимыми для "
               "текущей программы полномочиями! ",
               name, first->commonName());
  // An empty list turns the profile rule off; otherwise the certificate's profile must equal one
  // of the listed names.
  const TCString allowed = getCFGMacroValue("tknCertProfile");
  if (!allowed.isEmpty()) {
    if (TCXProfileDescriptor* profile = first->profile(); profile != nullptr && !namedIn(allowed, *profile))
      return fmt("Выбранный HSM-токен %s содержит сертификат профиля '%s',недопустимого для текущей программы!", name,
                 *profile);
  }
  return {};
}

// ---- the dialog

int TSelDevForm::sortColumn() { return gSortColumn; }
int TSelDevForm::sortDirection() { return gSortDirection; }
// Affects the next sort. A dialog that is already open keeps its row order until its header is
// clicked.
void TSelDevForm::resetSort() {
  gSortColumn = 0;
  gSortDirection = 1;
}

// Builds the controls first, then the layout for the chosen mode, then the rows, and connects the
// signals last, so that filling the list does not call the handlers. entries_ is the base for the
// row indexes, so its order must not change while the dialog lives.
TSelDevForm::TSelDevForm(const TCStringList& entries, bool namesOnly, bool check, QWidget* owner)
    : QDialog(owner), entries_(entries), namesOnly_(namesOnly), check_(check) {
  setObjectName(QStringLiteral("SelDevForm"));
  setWindowTitle(zeTr("Выбор носителя"));
  resize(430, 300);

  pnl1_ = new QWidget(this);
  pnl1_->setObjectName(QStringLiteral("pnl1"));
  auto* searchLabel = new QLabel(zeTr("Подстрока для поиска носителя:"), pnl1_);
  hst1_ = new THistoryEdit(pnl1_);
  hst1_->setObjectName(QStringLiteral("hst1"));
  hst1_->RegInfo().SetKey("Software\\Zelmar\\SelDevForm");
  hst1_->RegInfo().SetValueName("hst1");
  hst1_->SetMaxHistCount(20);
  btn3_ = new QToolButton(pnl1_);
  btn3_->setObjectName(QStringLiteral("btn3"));
  btn3_->setArrowType(Qt::DownArrow);
  btn3_->setToolTip(zeTr("Искать  вперед"));
  btn4_ = new QToolButton(pnl1_);
  btn4_->setObjectName(QStringLiteral("btn4"));
  btn4_->setArrowType(Qt::UpArrow);
  btn4_->setToolTip(zeTr("Искать назад"));
  auto* searchRow = new QHBoxLayout(pnl1_);
  searchRow->setContentsMargins(0, 0, 0, 0);
  searchRow->addWidget(searchLabel);
  searchRow->addWidget(hst1_, 1);
  searchRow->addWidget(btn3_);
  searchRow->addWidget(btn4_);

  lv1_ = new QTreeWidget(this);
  lv1_->setObjectName(QStringLiteral("lv1"));
  lv1_->setRootIsDecorated(false);
  lv1_->setUniformRowHeights(true);
  lv1_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lv1_->setSelectionMode(QAbstractItemView::SingleSelection);
  lv1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lv1_->setContextMenuPolicy(Qt::CustomContextMenu);
  lv1_->header()->setSectionsClickable(true);
  // The selected row keeps its colour when the view loses focus.
  lv1_->setStyleSheet(QStringLiteral("QTreeView::item:selected { background: #CCDAE8; color: black; }"
                                     "QTreeView::item { border-right: 1px solid #D0D0D0; border-bottom: 1px solid #D0D0D0; }"));
  lv1_->setHeaderLabels({zeTr("Имя носителя"), zeTr("Название"), zeTr("Серийный №")});
  lv1_->setColumnWidth(0, 200);
  lv1_->setColumnWidth(1, 100);
  lv1_->setColumnWidth(2, 80);

  act1_ = new QAction(zeTr("Выбрать"), this);
  actInfo_ = new QAction(zeTr("Сертификат"), this);
  btn1_ = new QPushButton(act1_->text(), this);
  btn1_->setObjectName(QStringLiteral("btn1"));
  btn1_->setDefault(true);
  btn2_ = new QPushButton(zeTr("Отменить"), this);
  btn2_->setObjectName(QStringLiteral("btn2"));
  btnInfo_ = new QPushButton(actInfo_->text(), this);
  btnInfo_->setObjectName(QStringLiteral("btnInfo"));
  auto* pnl2 = new QHBoxLayout;
  pnl2->addWidget(btnInfo_);
  pnl2->addStretch(1);
  pnl2->addWidget(btn1_);
  pnl2->addWidget(btn2_);

  pm1_ = new QMenu(this);
  pm1_->addAction(actInfo_);
  pm1_->addSeparator();
  pm1_->addAction(act1_);

  auto* all = new QVBoxLayout(this);
  all->addWidget(pnl1_);
  all->addWidget(lv1_, 1);
  all->addLayout(pnl2);

  storage_ = new TCCompStorage(this);
  storage_->SetRegKey(QStringLiteral("Software\\Zelmar\\ZeX509"));
  storage_->SetValueName(QStringLiteral("SelDevForm"));
  storage_->SetStorePosition(true);
  storage_->SetStoredProps({QStringLiteral("lv1.Columns")});
  translator_ = new TCFormTranslator(this);
  translator_->SetDefLanguageID(1);
  translator_->SetPropsToChange(QString::fromLatin1(TCFormTranslator::kDefaultProps));

  // 1. The layout: one column sized to its header, or three stored apart from it.
  if (namesOnly_) {
    // Names-only lists drop from three columns to one; the code that sorts and searches therefore
    // checks columnCount().
    if (lv1_->columnCount() > 2) lv1_->setColumnCount(1);
    lv1_->header()->setStretchLastSection(true);
    lv1_->setColumnWidth(0, lv1_->header()->sectionSizeHint(0));
  } else {
    // The three-column form is kept under "SelDevForm_W", so its column widths and size do not
    // overwrite those of the names-only form.
    storage_->SetValueName(storage_->ValueName() + QStringLiteral("_W"));
  }
  // 2. One row per entry; the entry's index is the row's data.
  lv1_->setUpdatesEnabled(false);
  for (int i = 0; i < entries_.count(); ++i) {
    auto* item = new QTreeWidgetItem(lv1_);
    item->setText(0, QString::fromUtf8(entries_.at(i)->c_str()));
    // Sorting changes row numbers but not this index, which chosenIndex() returns and the entry
    // points use on their own list.
    item->setData(0, Qt::UserRole, i);
    if (!namesOnly_) {
      // The entry's tag carries a slot pointer, so a list shown in this mode must hold slots or
      // zero there. Zero leaves label and serial number empty.
      if (auto* slot = reinterpret_cast<TCP11Slot*>(entries_.at(i)->tag())) {
        item->setText(1, QString::fromUtf8(slot->getLabel().c_str()));
        item->setText(2, QString::fromUtf8(slot->getSerial().c_str()));
      }
    }
  }
  lv1_->setUpdatesEnabled(true);
  // 3. No search for names only or a short list.
  pnl1_->setVisible(!namesOnly_ && entries_.count() >= 10);

  connect(act1_, &QAction::triggered, this, &TSelDevForm::choose);
  connect(btn1_, &QPushButton::clicked, this, &TSelDevForm::choose);
  connect(btn2_, &QPushButton::clicked, this, &QDialog::reject);
  connect(actInfo_, &QAction::triggered, this, &TSelDevForm::showCertificates);
  connect(btnInfo_, &QPushButton::clicked, this, &TSelDevForm::showCertificates);
  connect(lv1_, &QTreeWidget::itemDoubleClicked, this, [this] { choose(); });
  connect(lv1_, &QTreeWidget::itemSelectionChanged, this, &TSelDevForm::updateActions);
  connect(lv1_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pm1_->popup(lv1_->viewport()->mapToGlobal(at)); });
  connect(lv1_->header(), &QHeaderView::sectionClicked, this, &TSelDevForm::headerClicked);
  // Each change of the text searches again from the top row, so a row that still matches stays the
  // hit while the user types on.
  connect(hst1_, &QComboBox::editTextChanged, this, [this] { searchFromStart(); });
  connect(btn3_, &QToolButton::clicked, this, &TSelDevForm::searchForward);
  connect(btn4_, &QToolButton::clicked, this, &TSelDevForm::searchBackward);
  // The shared sort state is applied here, so a new dialog opens in the order last chosen in
  // another one. updateActions() then sets the buttons for the selection, which is empty at first.
  sortRows();
  updateActions();
  // Called after the value name and columns are settled, because the storage works with both.
  storage_->Loaded();
  // Centred on the owner's screen, or the primary one without an owner. This is the place for a
  // first use: the storage restores a kept position later, when the window is shown. For 430 by
  // 300 on a free area of 1920 by 1040 at the origin, the corner is 745, 370.
  if (QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
    QRect r = geometry();
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
}

TSelDevForm::~TSelDevForm() = default;

// The button and the menu action of each command are separate objects, so both must be switched or
// the menu would offer what the button refuses.
void TSelDevForm::updateActions() {
  const bool one = lv1_->selectedItems().size() == 1;
  act1_->setEnabled(one);
  actInfo_->setEnabled(one);
  btn1_->setEnabled(one);
  btnInfo_->setEnabled(one);
}

// Gives the index in the entry list, not the row number, or -1 when no single row is selected.
int TSelDevForm::chosenIndex() const {
  const auto sel = lv1_->selectedItems();
  return sel.size() == 1 ? sel.first()->data(0, Qt::UserRole).toInt() : -1;
}

// Compares the stored index row by row, because the entry's row depends on the sort. An index that
// no row carries leaves the selection as it was.
void TSelDevForm::selectIndex(int entry) {
  for (int r = 0; r < lv1_->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = lv1_->topLevelItem(r);
    if (item->data(0, Qt::UserRole).toInt() == entry) {
      lv1_->setCurrentItem(item);
      item->setSelected(true);
      return;
    }
  }
}

QString TSelDevForm::entryText(QTreeWidgetItem* item) const { return item->text(0); }

// The buttons, the menu and a double click all end here. A refused token leaves the dialog open so
// that another can be picked.
void TSelDevForm::choose() {
  const auto sel = lv1_->selectedItems();
  if (sel.size() != 1) return;
  if (!namesOnly_ && check_) {
    // The byte array is kept in a variable because constData() points into it and the check uses
    // that pointer.
    const QByteArray name = entryText(sel.first()).toUtf8();
    const QString refusal = checkTokenContents(name.constData());
    if (!refusal.isEmpty()) {
      QV_HLogFmtText(kTokenCheckStatus, "%s", refusal.toUtf8().constData());
      errorBox(refusal);
      return;
    }
  }
  accept();
}

void TSelDevForm::showCertificates() {
  const auto sel = lv1_->selectedItems();
  if (sel.size() != 1) return;
  showTokenCertificates(entryText(sel.first()).toUtf8().constData());
}

// A second click on the same column reverses the order, and another column starts ascending: from
// column 0 ascending, a click on 0 gives descending, then a click on 2 gives column 2 ascending.
void TSelDevForm::headerClicked(int column) {
  if (column == gSortColumn) {
    gSortDirection = -gSortDirection;
  } else {
    gSortColumn = column;
    gSortDirection = 1;
  }
  sortRows();
}

void TSelDevForm::sortRows() {
  // A one-column list can meet a shared column of 1 or 2. It then sorts by the name and leaves the
  // shared value for the wider dialogs.
  const int column = gSortColumn < lv1_->columnCount() ? gSortColumn : 0;
  QList<QTreeWidgetItem*> rows;
  // Taking the rows out loses the current row and the selection, so both are noted first and set
  // again once the rows are back.
  QTreeWidgetItem* current = lv1_->currentItem();
  const auto selected = lv1_->selectedItems();
  while (lv1_->topLevelItemCount() > 0) rows.append(lv1_->takeTopLevelItem(0));
  // Rows with equal text keep their previous order, so sorting by serial number and then by name
  // leaves equal names ordered by serial number.
  std::stable_sort(rows.begin(), rows.end(), [column](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return a->text(column).compare(b->text(column), Qt::CaseInsensitive) * gSortDirection < 0;
  });
  lv1_->addTopLevelItems(rows);
  if (current) lv1_->setCurrentItem(current);
  for (QTreeWidgetItem* s : selected) s->setSelected(true);
}

// Expects text in lower case, as just the cells are converted here. Both bounds are included, and
// a start beyond the end gives no hit: going forward from row 5 with the last row 4, the loop does
// not run.
bool TSelDevForm::searchColumn(int column, const QString& text, int from, int to, int step) {
  if (column >= lv1_->columnCount()) return false;
  for (int r = from; step > 0 ? r <= to : r >= to; r += step) {
    QTreeWidgetItem* item = lv1_->topLevelItem(r);
    if (item == nullptr) continue;
    if (!item->text(column).toLower().contains(text)) continue;
    lv1_->clearSelection();
    lv1_->setCurrentItem(item);
    item->setSelected(true);
    lv1_->scrollToItem(item);
    lv1_->viewport()->update();
    return true;
  }
  return false;
}

// A column is searched through the whole range before the next is tried. If row 1 matches by name
// and row 7 by label, row 7 is the hit. An empty text finds nothing and leaves the selection
// alone.
bool TSelDevForm::search(bool forward, int start) {
  if (namesOnly_) return false;
  const QString text = hst1_->currentText().toLower();
  if (text.isEmpty()) return false;
  const int last = lv1_->topLevelItemCount() - 1;
  // The label column first, then the name, then the serial number.
  for (int column : {1, 0, 2})
    if (forward ? searchColumn(column, text, start, last, 1) : searchColumn(column, text, start, 0, -1)) return true;
  return false;
}

void TSelDevForm::searchFromStart() { search(true, 0); }

// Starts below the selected row so that repeated clicks move on. There is no wrap: after the last
// hit the selection stays.
void TSelDevForm::searchForward() {
  const auto sel = lv1_->selectedItems();
  search(true, sel.isEmpty() ? 0 : lv1_->indexOfTopLevelItem(sel.first()) + 1);
}

// Without a selection there is no row to go back from. From row 0 the start is -1 and the search
// ends at once.
void TSelDevForm::searchBackward() {
  const auto sel = lv1_->selectedItems();
  if (sel.isEmpty()) return;
  search(false, lv1_->indexOfTopLevelItem(sel.first()) - 1);
}

// ---- entry points

bool selectDevice(const TCStringList& devices, TCString& deviceName) {
  // deviceName works both ways: a leading '$' on entry asks for the three-column list, and
  // anything else, an empty name included, for names only.
  const bool full = !deviceName.isEmpty() && deviceName.c_str()[0] == '$';
  TSelDevForm form(devices, !full, true, dialogOwner());
  if (form.exec() != QDialog::Accepted) return false;
  const int i = form.chosenIndex();
  if (i < 0) return false;
  // Written only after a confirmed choice, so a cancelled dialog leaves the caller's name
  // untouched.
  deviceName = *devices.at(i);
  return true;
}

// Converts to UTF-8 and back around the other overload, which keeps the meaning of the leading '$'
// and leaves the name unchanged on cancel.
bool selectDevice(const TCStringList& devices, QString& deviceName) {
  TCString name(deviceName.toUtf8().constData());
  if (!selectDevice(devices, name)) return false;
  deviceName = QString::fromUtf8(name.c_str());
  return true;
}

// Returns the pointer held in the chosen entry's tag, without passing ownership. Null means
// cancelled, no single row selected, or an entry whose tag is zero.
TCP11Slot* selectTokenSlot(const TCStringList& slotList, bool check) {
  TSelDevForm form(slotList, false, check, dialogOwner());
  if (form.exec() != QDialog::Accepted) return nullptr;
  const int i = form.chosenIndex();
  return i < 0 ? nullptr : reinterpret_cast<TCP11Slot*>(slotList.at(i)->tag());
}
