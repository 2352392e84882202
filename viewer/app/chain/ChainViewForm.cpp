/*
 * Shows a certificate chain as a sortable list, a tree of signers and an HTML page, with actions
 * to load, verify, save and print. The current list row drives the rest: listRowChanged stores the
 * certificate in selected_, rebuilds the tree, shows the page and updates the actions. List rows
 * and tree nodes hold plain pointers to certificates of chain_, so after the chain changes they
 * must be refilled before anything reads them. The two entry functions at the end construct the
 * form, adjust its actions, call prepare() and only then exec().
 */
#include "chain/ChainViewForm.h"

#include <openssl/objects.h>

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

#include "AdvancedListView.h"
#include "NumberEdits.h"
#include "about/AboutBox.h"
#include "compstate/CompStorage.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "translation/FormsTranslation.h"
#include "zelrtl2/datetime.h"
#include "zelrtl2/files.h"
#include "zelrtl2/messages.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Name.h"

namespace {

constexpr const char* kChainFilter =
    "Файлы цепочек(*.p7b)|*.p7b|PEM-файлы цепочек(*.pem)|*.pem|Все файлы|*.*";
// A certificate whose default status has this value gets a dark red row in fillList, ahead of the
// colours chosen by flags.
constexpr int kRevokedStatus = 8198;
// Rows of flag 0x10000 stand out on this background (blue-green-red 0xF8EADC).
const QColor kPaleBlue(0xDC, 0xEA, 0xF8);

QString q8(const TCString& text) { return QString::fromUtf8(text.c_str()); }

// The row carries its certificate as an integer made from the pointer, which stays correct when
// sorting moves rows. A row out of range gives null; the pointer is usable only while the chain
// still holds that certificate.
TZeX509* certOfRow(const TCAdvancedListView* list, int row) {
  if (row < 0 || row >= list->rowCount()) return nullptr;
  return reinterpret_cast<TZeX509*>(static_cast<intptr_t>(list->listModel()->row(row).data));
}

// Creates an action owned by the widget and registered on it. Callers may leave out the key.
QAction* makeAction(QWidget* owner, const char* name, const QString& caption, const QString& hint,
                    const QKeySequence& key = {}) {
  auto* a = new QAction(caption, owner);
  a->setObjectName(QLatin1String(name));
  // "Short|long" hints: the short one as tool tip, the long one in the status bar.
  const int bar = hint.indexOf(QLatin1Char('|'));
  // "Печатать|Печатать информацию" gives the tool tip "Печатать" and the longer text as status
  // tip; a hint without a bar serves as both.
  a->setToolTip(bar >= 0 ? hint.left(bar) : hint);
  a->setStatusTip(bar >= 0 ? hint.mid(bar + 1) : hint);
  if (!key.isEmpty()) {
    a->setShortcut(key);
    // Limits the key to the time when the owner or one of its children has the focus, so other
    // windows can use the same keys.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  }
  // A shortcut with this context works only for widgets the action has been added to, so the
  // parent given to the constructor is not enough.
  owner->addAction(a);
  return a;
}

// Compares points in time, since the displayed date texts need not sort in date order. Returning
// -1, 0 or 1 avoids squeezing a time_t difference into an int.
int compareDates(const QString& a, const QString& b) {
  const time_t x = str2udatetime(a.toUtf8().constData()), y = str2udatetime(b.toUtf8().constData());
  return x < y ? -1 : x > y ? 1 : 0;
}

void showBox(const QString& text, TMsgDlgType kind) { messageViewDlg(text, kind, msgBtn(mbOK)); }

}  // namespace

// The first matching test wins, so the order is the priority: flags 0x21 give "CA", not "TSP".
QString TChainViewForm::typeText(unsigned f) {
  if (f & 0x1) return QStringLiteral("CA");
  if (f & 0x200000) return QStringLiteral("OCSP");
  if (f & 0x20) return QStringLiteral("TSP");
  if (f & 0x400000) return QStringLiteral("CMP");
  if (f & 0x8000000) return QStringLiteral("VPN Server");
  if (f & 0x800000) return QStringLiteral("VPN Client");
  if (f & 0x2) return QStringLiteral("VPN Client");
  return QStringLiteral("-");
}

// Has its own priority order, different from typeText. For flags 0x200002 typeText answers "OCSP",
// while here the test for 0x2 comes first and gives 12.
int TChainViewForm::imageIndex(unsigned f) {
  if (f & 0x400) return 14;
  if (f & 0x1) return 10;
  if (f & (0x2 | 0x2000)) return 12;
  if (f & 0x200000) return 16;
  if (f & 0x20) return 4;
  if (f & 0x400000) return 13;
  if (f & 0x10000) return 8;
  if (f & 0x20000) return 9;
  return 2;
}

// Only a reference to the chain is kept, so the caller's chain must outlive the form, and loading
// here changes the caller's object.
TChainViewForm::TChainViewForm(TCXCertsChain& chain, QWidget* owner) : QDialog(owner), chain_(chain) {
  setObjectName(QStringLiteral("ChainViewForm"));
  setWindowTitle(QStringLiteral("Цепочка сертификатов"));
  resize(1004, 568);

  actOk = makeAction(this, "actOk", QStringLiteral("Продолжить"), QStringLiteral("Продолжить|Продолжить текущую операцию"),
                     QKeySequence(Qt::Key_Return));
  actCancel = makeAction(this, "actCancel", QStringLiteral("Отменить"),
                         QStringLiteral("Отменить текущую операцию|Отменить текущую операцию"),
                         QKeySequence(Qt::Key_Escape));
  actLoad = makeAction(this, "actLoad", QStringLiteral("Загрузить"),
                       QStringLiteral("Загрузить цепочку|Загрузить цепочку сертификатов"), QKeySequence(QStringLiteral("Ctrl+O")));
  actAdd = makeAction(this, "actAdd", QStringLiteral("Добавить посертификатно"),
                      QStringLiteral("Добавить посертификатно|Добавить в цепочку сертификаты по очереди"),
                      QKeySequence(Qt::Key_Insert));
  actSave = makeAction(this, "actSave", QStringLiteral("Сохранить"),
                       QStringLiteral("Сохранить цепочку|Сохранить цепочку в файл"), QKeySequence(QStringLiteral("Ctrl+S")));
  actPrint = makeAction(this, "actPrint", QStringLiteral("Печатать"),
                        QStringLiteral("Печатать|Печатать информацию о текущем сертификате"));
  actSaveCrt = makeAction(this, "actSaveCrt", QStringLiteral("Сохранить сертификат"),
                          QStringLiteral("Сохранить сертификат|Сохранить текущий сертификат в файл"));
  actSaveHTML = makeAction(this, "actSaveHTML", QStringLiteral("Сохранить в HTML"),
                           QStringLiteral("Сохранить в HTML|Сохранить информацию о текущем сертификате в HTML-файл"));
  actVerify = makeAction(this, "actVerify", QStringLiteral("Проверить"),
                         QStringLiteral("Проверить|Проверить цепочку сертификатов"));
  // Made without makeAction, as it has no hint and no key; it is reached through the help menu.
  actAbout = new QAction(QStringLiteral("О программе"), this);
  actAbout->setObjectName(QStringLiteral("actAbout"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  menu = new QMenuBar(this);
  menu->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* actions = menu->addMenu(QStringLiteral("Действия"));
  for (QAction* a : {actLoad, actSave, actAdd, actSaveCrt, actVerify, actOk, actCancel}) actions->addAction(a);
  QMenu* view = menu->addMenu(QStringLiteral("Просмотр"));
  view->addAction(actSaveHTML);
  view->addAction(actPrint);
  QMenu* help = menu->addMenu(QStringLiteral("Справка"));
  help->addAction(actAbout);
  layout->setMenuBar(menu);

  toolbar = new QToolBar(this);
  toolbar->setObjectName(QStringLiteral("ToolBar1"));
  toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  for (QAction* a : {actOk, actCancel}) toolbar->addAction(a);
  toolbar->addSeparator();
  for (QAction* a : {actLoad, actSave, actSaveCrt}) toolbar->addAction(a);
  toolbar->addSeparator();
  toolbar->addAction(actPrint);
  toolbar->addSeparator();
  toolbar->addAction(actVerify);
  // Has to follow the addAction calls, because findChildren sees only the buttons that already
  // exist.
  for (QToolButton* b : toolbar->findChildren<QToolButton*>()) b->setMinimumSize(126, 36);
  layout->addWidget(toolbar);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName(QStringLiteral("pnl1"));
  auto* left = new QSplitter(Qt::Vertical, split);
  left->setObjectName(QStringLiteral("pnl2"));
  lv1 = new TCAdvancedListView(left);
  lv1->setObjectName(QStringLiteral("lv1"));
  lv1->addColumn(QStringLiteral("Владелец"), 250);
  lv1->addColumn(QStringLiteral("Сер. № издателя"), 140);
  lv1->addColumn(QStringLiteral("Сер. № сертфиката"), 260);
  lv1->addColumn(QStringLiteral("Тип"), 40);
  lv1->addColumn(QStringLiteral("Действует с"), 110);
  lv1->addColumn(QStringLiteral("Действует по"), 110);
  lv1->addColumn(QStringLiteral("Алгоритм"), 100);
  // Columns 4 and 5 hold dates and are compared as times. Column 5 passes its arguments swapped,
  // so its order runs opposite to that of column 4. The other columns compare as text, ignoring
  // case.
  lv1->SetOnColumnsCompare([](TCAdvancedListView*, const QString& a, const QString& b, int column) {
    if (column == 4) return compareDates(a, b);
    if (column == 5) return compareDates(b, a);
    return QString::localeAwareCompare(a.toLower(), b.toLower());
  });
  auto* treePanel = new QWidget(left);
  treePanel->setObjectName(QStringLiteral("pnl3"));
  auto* treeLayout = new QVBoxLayout(treePanel);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  lblTree = new QLabel(QStringLiteral("Цепочка сертификатов ключа владельца"), treePanel);
  lblTree->setObjectName(QStringLiteral("lbl1"));
  tv1 = new QTreeWidget(treePanel);
  tv1->setObjectName(QStringLiteral("tv1"));
  tv1->setHeaderHidden(true);
  treeLayout->addWidget(lblTree);
  treeLayout->addWidget(tv1);
  html = new QTextBrowser(split);
  html->setObjectName(QStringLiteral("HtmlViewer1"));
  // A click on a link must not make the browser replace the certificate's page.
  html->setOpenLinks(false);
  // The page in Tahoma 8 (the nearest sans face where it is missing), preformatted text in Courier New.
  QFont pageFont(QStringLiteral("Tahoma"), 8);
  pageFont.setStyleHint(QFont::SansSerif);
  html->document()->setDefaultFont(pageFont);
  // Qt applies a default style sheet only to HTML set afterwards, so this has to come before the
  // first showPage.
  html->document()->setDefaultStyleSheet(QStringLiteral("pre, code, tt { font-family: 'Courier New', monospace; }"));
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);
  status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("StatusBar1"));
  layout->addWidget(status);

  // With this policy the context menu consists of the widget's own actions, which the addActions
  // calls supply.
  tv1->setContextMenuPolicy(Qt::ActionsContextMenu);
  tv1->addActions({actSaveCrt, actVerify});
  html->setContextMenuPolicy(Qt::ActionsContextMenu);
  html->addActions({actSaveCrt, actSaveHTML, actPrint});
  lv1->setContextMenuPolicy(Qt::ActionsContextMenu);
  lv1->addActions({actLoad, actSave, actAdd});
  // A QDialog does not pass status tips to a status bar as a QMainWindow does, so hovering shows
  // them explicitly. Only the entries of the first menu are connected here.
  for (QAction* a : actions->actions()) connect(a, &QAction::hovered, this, [this, a] { status->showMessage(a->statusTip()); });

  connect(actOk, &QAction::triggered, this, &TChainViewForm::okClick);
  connect(actCancel, &QAction::triggered, this, &QDialog::reject);
  connect(actVerify, &QAction::triggered, this, &TChainViewForm::verifyClick);
  connect(actLoad, &QAction::triggered, this, &TChainViewForm::loadClick);
  connect(actAdd, &QAction::triggered, this, &TChainViewForm::addClick);
  connect(actSave, &QAction::triggered, this, &TChainViewForm::saveClick);
  connect(actSaveCrt, &QAction::triggered, this, &TChainViewForm::saveCrtClick);
  connect(actPrint, &QAction::triggered, this, &TChainViewForm::printClick);
  connect(actSaveHTML, &QAction::triggered, this, &TChainViewForm::saveHtmlClick);
  connect(actAbout, &QAction::triggered, this, [] { showAbout(2020, kChainAboutModules); });
  // Bound to the present selection model; giving the view another model would replace that object
  // and lose this connection.
  connect(lv1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { listRowChanged(); });
  // Choosing a tree node changes only the page. The list row and selected_ stay as they are, so
  // actions that ask selectedCert() still work on the list's certificate. The item is null when
  // the tree loses its current node.
  connect(tv1, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item != nullptr) showPage(reinterpret_cast<TZeX509*>(item->data(0, Qt::UserRole).value<quintptr>()));
  });
  // Selected rows and (without focus) the selected tree node in the program's light blue.
  const QColor selected(0xCC, 0xDA, 0xE8);
  QPalette lp = lv1->palette();
  lp.setColor(QPalette::Highlight, selected);
  lp.setColor(QPalette::HighlightedText, QColor(0, 0, 0));
  lv1->setPalette(lp);
  QPalette tp = tv1->palette();
  tp.setColor(QPalette::Inactive, QPalette::Highlight, selected);
  tp.setColor(QPalette::Inactive, QPalette::HighlightedText, QColor(0, 0, 0));
  tv1->setPalette(tp);
  storage_ = new TCCompStorage(this);
  storage_->SetRegKey(QStringLiteral("Software\\Zelmar\\CX509"));
  storage_->SetValueName(QString::fromLatin1(TCCompStorage::kFormNameMacro));
  storage_->SetStorePosition(true);
  // The parts before the dots match the object names set above, so renaming a widget has to be
  // done in both places.
  storage_->SetStoredProps({QStringLiteral("pnl2.Width"), QStringLiteral("lv1.Height"), QStringLiteral("pnl3.Height")});
  // The captions above are given in the source language, so this comes after all of them are set;
  // texts assigned later go through zeTr themselves where they need translating.
  translateComponentProperties(this);
}

// Brings the whole window in line with the chain. It must run before exec() and again after the
// chain's content is replaced, with selected_ set to null first in that case.
void TChainViewForm::prepare() {
  setHtmlViewerColor(html);
  fillList();
  // Prefers the earlier selection, then the chain's first certificate, then simply its item 0.
  TZeX509* start = selected_ != nullptr ? selected_ : chain_.getFirst();
  if (start == nullptr && chain_.count() > 0) start = chain_.at(0);
  // Falls back to the top row when the wanted certificate is null or has no row. Making a row
  // current triggers listRowChanged, which fills the tree and the page.
  if (!selectCert(start) && lv1->rowCount() > 0) lv1->setCurrentIndex(lv1->listModel()->index(0, 0));
  // Needed for an empty chain, where no row becomes current and listRowChanged may not run.
  updateActions();
}

void TChainViewForm::fillList() {
  // Holds back repainting while rows are added, coloured and sorted.
  lv1->setUpdatesEnabled(false);
  lv1->listModel()->clear();
  for (int i = 0; i < chain_.count(); ++i) {
    TZeX509* c = chain_.at(i);
    // Skipped entries make row numbers differ from chain positions, one more reason why rows carry
    // the pointer.
    if (c == nullptr) continue;
    // Writes to the certificate itself, putting its status back to the default before the row is
    // built.
    c->setStatus(c->getDefStatus());
    const unsigned f = c->getFlags();
    TZeX509Name* issuer = c->getIssuer();
    // OBJ_nid2ln returns null for an identifier it does not know; the column is then left empty.
    const char* alg = OBJ_nid2ln(c->algID_nid());
    const QStringList texts{q8(c->commonName()),
                            issuer != nullptr ? q8(issuer->getEntryByNid(NID_serialNumber)) : QString(),
                            q8(c->getSerial().toHex()),
                            typeText(f),
                            q8(dateTimeStr(c->getNotBefore_time())),
                            q8(dateTimeStr(c->getNotAfter_time())),
                            QString::fromUtf8(alg != nullptr ? alg : "")};
    const int row = lv1->listModel()->addRow(texts, imageIndex(f), static_cast<qint64>(reinterpret_cast<intptr_t>(c)));
    // A default QColor is invalid, so a row matching none of the cases below keeps the normal text
    // colour. The first match decides: with both 0x200000 and 0x20 set the row is dark blue.
    QColor colour;
    if (c->getDefStatus() == kRevokedStatus)
      colour = QColor(0x80, 0, 0);
    else if (f & 0x200000)
      colour = QColor(0, 0, 0x80);
    else if (f & 0x400000)
      colour = QColor(0, 0x80, 0);
    else if (f & 0x20)
      colour = QColor(0, 0x80, 0x80);
    if (colour.isValid()) lv1->listModel()->setRowColor(row, colour);
    // Certificates of flag 0x10000 (without 0x20000) on the program's pale blue.
    if ((f & 0x10000) != 0 && (f & 0x20000) == 0) lv1->listModel()->setRowBackground(row, kPaleBlue);
  }
  // The first filling sorts by owner; later ones keep the column already chosen. Sorting has to
  // wait until the colours are set, because they are assigned by the row number addRow returned.
  if (lv1->SortColumn() < 0) lv1->SetSortColumn(0);
  else lv1->doSort(false);
  lv1->setUpdatesEnabled(true);
}

// Goes by the current row, not by the highlighted selection, and gives null when there is none.
TZeX509* TChainViewForm::selectedCert() const {
  const QModelIndex i = lv1->currentIndex();
  return i.isValid() ? certOfRow(lv1, i.row()) : nullptr;
}

// Compares pointers, so an equal certificate held in another object is not found. Returns false
// for null or when no row matches, which prepare uses to pick the top row.
bool TChainViewForm::selectCert(TZeX509* cert) {
  if (cert == nullptr) return false;
  for (int r = 0; r < lv1->rowCount(); ++r)
    if (certOfRow(lv1, r) == cert) {
      lv1->setCurrentIndex(lv1->listModel()->index(r, 0));
      return true;
    }
  return false;
}

// When no row is current, selected_ becomes null but the tree and the page keep their last
// content; loadClick clears them itself after a failed read.
void TChainViewForm::listRowChanged() {
  selected_ = selectedCert();
  if (selected_ != nullptr) {
    buildTree(selected_);
    showPage(selected_);
  }
  updateActions();
}

// Puts the chosen certificate at the root and nests each signer under the certificate it signed.
// For an owner signed by A, which is signed by self-signed B, the tree reads owner, A, B from the
// outside in.
void TChainViewForm::buildTree(TZeX509* cert) {
  tv1->setUpdatesEnabled(false);
  // Clearing and filling would otherwise emit currentItemChanged and show pages in between;
  // listRowChanged shows the right page itself afterwards. Signals resume when the function
  // returns.
  const QSignalBlocker quiet(tv1);
  tv1->clear();
  lblTree->setText(QStringLiteral("  Цепочка сертификатов ключей владельца \"%1\"").arg(q8(cert->commonName())));
  QTreeWidgetItem* parent = nullptr;
  QTreeWidgetItem* first = nullptr;
  // Each certificate appears once: two certificates that sign each other end the walk.
  std::vector<TZeX509*> path;
  for (TZeX509* c = cert; c != nullptr;) {
    path.push_back(c);
    auto* node = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tv1);
    node->setText(0, c == cert ? q8(c->commonName()) : q8(c->getCaption()));
    // The pointer stored here is what the currentItemChanged handler turns back into a
    // certificate.
    node->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(c)));
    node->setData(0, Qt::UserRole + 1, imageIndex(c->getFlags()));
    if (first == nullptr) first = node;
    parent = node;
    TZeX509* signer = chain_.findSigner(c);
    // The walk ends when the chain holds no signer for the certificate, or when the certificate
    // signed itself.
    if (signer == nullptr || signer == c) break;
    bool seen = false;
    // If A and B sign each other, the path is A, B when A comes up again as signer, and the loop
    // stops. Without this check it would not end.
    for (TZeX509* p : path) seen = seen || p == signer;
    if (seen) break;
    c = signer;
  }
  if (first != nullptr) tv1->expandItem(first), first->setExpanded(true);
  tv1->expandAll();
  tv1->setUpdatesEnabled(true);
}

void TChainViewForm::showPage(TZeX509* cert) {
  if (cert == nullptr) return;
  TCString page;
  cert->getView(page, false, nullptr);
  const QString text = q8(page);
  html->setHtml(text);
  // Collects the text that saveHtmlClick writes out; loadClick empties the collection before it
  // reads a new chain.
  pages_.append(text);
}

// Some actions need a current certificate, others only a chain with content. Adding is open only
// while the chain is empty, since addClick supplies its first certificate.
void TChainViewForm::updateActions() {
  const bool selected = selectedCert() != nullptr;
  const bool any = chain_.count() > 0;
  for (QAction* a : {actVerify, actSaveCrt, actPrint, actSaveHTML}) a->setEnabled(selected);
  actOk->setEnabled(any);
  actSave->setEnabled(any);
  actAdd->setEnabled(!any);
}

// Checks the selected certificate against the chain, while okClick checks the chain as a whole.
void TChainViewForm::verifyClick() {
  TZeX509* cert = selectedCert();
  if (cert == nullptr) return;
  const ZEXSTATUS st = chain_.verifyCert(cert, nullptr, nullptr);
  const QString name = q8(cert->commonName());
  if (!zexFailed(st)) {
    showBox(zeTr("Цепочка сертификатов ключей владельца \"%s\" проверена успешно.").replace(QStringLiteral("%s"), name),
            mtInformation);
  } else {
    QString text = zeTr("Проверка цепочки сертификата ключей владельца \"%s\"!\n %s!");
    // The first %s takes the owner's name and the next one the status message, so a translation
    // has to keep both in this order.
    text.replace(text.indexOf(QStringLiteral("%s")), 2, name);
    text.replace(text.indexOf(QStringLiteral("%s")), 2, q8(ZRTL_GetTextMessage(st)));
    showBox(text, mtError);
  }
}

// Closes the window only if the entire chain verifies; an empty chain is ignored and the window
// stays open.
void TChainViewForm::okClick() {
  if (chain_.count() == 0) return;
  // setResult only stores the code and does not close the dialog; a failed check puts it back to
  // 0, which equals Rejected.
  setResult(QDialog::Accepted);
  int index = 0;
  // Fills index with the position that the error text reports in place of %d.
  const ZEXSTATUS st = chain_.verify(&index, nullptr, nullptr);
  if (zexFailed(st)) {
    QString text = zeTr("Проверка %d-того сертификата цепочки !\n %s!");
    text.replace(text.indexOf(QStringLiteral("%d")), 2, QString::number(index));
    text.replace(text.indexOf(QStringLiteral("%s")), 2, q8(ZRTL_GetTextMessage(st)));
    showBox(text, mtError);
    setResult(0);
    return;
  }
  accept();
}

void TChainViewForm::setFileCaption(const QString& fileName) {
  setWindowTitle(zeTr("Цепочка сертификатов") + QStringLiteral(" \"%1\"").arg(fileName));
}

// Cancelling the file dialog leaves the present chain untouched. Once a file is chosen the old
// chain is dropped before reading, so a failed read ends with an empty window.
void TChainViewForm::loadClick() {
  QString name;
  if (!openFileDialog(name, QStringLiteral("Загрузка цепочки сертификатов"), QString::fromUtf8(kChainFilter),
                      QStringLiteral("p7b")))
    return;
  // Emptied through the chain's own clean, so its first and root marks go with the items.
  chain_.clean();
  // The pointer belonged to the chain just emptied, and prepare would otherwise try to select it
  // again.
  selected_ = nullptr;
  pages_.clear();
  // A file that reads without error but holds no certificates is treated as a failure too.
  if (chain_.readP7(TCString(name.toUtf8().constData())) && chain_.count() > 0) {
    setFileCaption(name);
    prepare();
  } else {
    // Removes whatever a failed read may have left behind, so that the refilled list comes out
    // empty.
    chain_.clean();
    fillList();
    tv1->clear();
    html->clear();
    updateActions();
    showBox(zeTr("Ошибка чтения цепочки из файла \"%s\"!").replace(QStringLiteral("%s"), name), mtError);
  }
}

void TChainViewForm::addClick() {
  TZeX509 cert;
  if (!loadCertificateFile("Загрузка первого сертификата цепочки", cert, false)) return;
  chain_.load(&cert, nullptr, nullptr);
  // With no earlier selection, prepare starts from the chain's first certificate.
  selected_ = nullptr;
  prepare();
}

void TChainViewForm::saveClick() {
  if (chain_.count() == 0) return;
  QString name;
  if (!saveFileDialog(name, QStringLiteral("Сохранение цепочки сертификатов"), QString::fromUtf8(kChainFilter),
                      QStringLiteral("p7b")))
    return;
  // The caption takes the new file name only after a successful write.
  if (chain_.writeP7(TCString(name.toUtf8().constData()), false))
    setFileCaption(name);
  else
    showBox(zeTr("Ошибка записи цепочки в файл \"%s\"!").replace(QStringLiteral("%s"), name), mtError);
}

void TChainViewForm::saveCrtClick() {
  if (TZeX509* cert = selectedCert()) saveCertificateAs(*cert);
}

// A current list row is required, but what gets printed is the page in view, which may belong to a
// tree node chosen later.
void TChainViewForm::printClick() {
  if (selectedCert() == nullptr) return;
  QPrinter printer;
  printer.setPageMargins(QMarginsF(2, 2, 2, 2), QPageLayout::Millimeter);
  // Presets a page range wide enough to cover the whole document until the user narrows it in the
  // dialog.
  printer.setFromTo(1, 9999);
  if (!runPrintDialog(this, &printer)) return;
  html->document()->print(&printer);
}

void TChainViewForm::saveHtmlClick() {
  if (selectedCert() == nullptr) return;
  ZeFileDialogRequest req;
  req.title = zeTr("Сохранить в HTML");
  req.filter = zeTr("HTML-файлы(*.html)|*.html");
  req.defaultExt = QStringLiteral("Html");
  req.forSave = true;
  QString path;
  if (!runFileDialog(this, req, path) || path.isEmpty()) return;
  // The temporary byte arrays live until the end of this statement, so the pointers are valid for
  // the duration of the call.
  saveStr(path.toUtf8().constData(), pages_.join(QString()).toUtf8().constData());
}

namespace {

// An invisible action disappears from menus, toolbar and context menus, and its shortcut stops
// working. updateActions changes only the enabled state, so prepare does not bring these back.
void hideEditing(TChainViewForm& form) {
  for (QAction* a : {form.actLoad, form.actAdd, form.actSave, form.actSaveCrt}) a->setVisible(false);
}

}  // namespace

// Viewing only: with the OK action hidden, the Return key does not start okClick either, and the
// cancel action is relabelled as the way to close. The dialog's result is not used.
void showTokenChain(TCXCertsChain& chain) {
  TChainViewForm form(chain, dialogOwner());
  hideEditing(form);
  form.actOk->setVisible(false);
  form.actCancel->setText(zeTr("Закрыть"));
  form.actCancel->setToolTip(zeTr("Закрыть окно"));
  form.actCancel->setStatusTip(zeTr("Закрыть окно"));
  // Called once the visibility of the actions is settled.
  tidyToolbarSeparators(form.toolbar);
  form.prepare();
  form.exec();
}

// Asks the user to confirm a chain already held by the caller. True means that okClick verified
// the whole chain; cancelling or closing the window gives false.
bool showChainToLoad(TCXCertsChain& chain) {
  TChainViewForm form(chain, dialogOwner());
  hideEditing(form);
  form.actOk->setVisible(true);
  // Set after the constructor has done its translation, so the text is translated here.
  form.setWindowTitle(zeTr("Загрузка цепочки сертификатов"));
  tidyToolbarSeparators(form.toolbar);
  form.prepare();
  return form.exec() == QDialog::Accepted;
}
