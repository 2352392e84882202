/*
 * Shows the certificates and requests of one key container on up to four HTML pages and runs the
 * commands that work on them. The constructor builds the actions, toolbar, menus and pages once;
 * loadContainer or setContainer then leads to refreshView, which picks the four objects, fills the
 * pages and ends in updateActions. The commands ask currentObject what they apply to: the attached
 * contents tree answers while it is shown, otherwise the page in front. The object pointers are
 * borrowed from the container, so they have to be renewed through refreshView after a change to
 * it. Files to register, single certificates and chains alike, end in registerChain, which
 * verifies first and then adds everything or nothing.
 */
#include "workspace/ViewPrivatesFrame.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <openssl/crypto.h>

#include "chain/ChainViewForm.h"
#include "dialogs/CommonDialogs.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "loggrab/LogGrabber.h"
#include "zelrtl2/lists.h"
#include "prompt/LoadPrompt.h"
#include "result/LogGrabView.h"
#include "translation/FormsTranslation.h"
#include "workspace/CtxListsViewFrame.h"
#include "zelrtl2/log.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/error_texts.h"

namespace {

QString tr8(const char* text) { return zmrTranslateStringUN(QString::fromUtf8(text)); }
QString q(const TCString& s) { return QString::fromUtf8(s.c_str()); }
QString q(const char* s) { return QString::fromUtf8(s ? s : ""); }

// Read by updateEnabled to decide whether a container held on a token may be saved elsewhere. The
// main window sets it at start from the system configuration.
bool g_copyToken = true;

// Gives false when the user cancels the dialog. The document is made only after the dialog, so its
// page count is not known yet, and 1 to 9999 stands as a range wide enough for it.
bool defaultPrint(QWidget* parent, const QString& html) {
  QPrinter printer;
  printer.setFromTo(1, 9999);
  QPrintDialog dlg(&printer, parent);
  dlg.setOption(QAbstractPrintDialog::PrintPageRange, true);
  if (dlg.exec() != QDialog::Accepted) return false;
  QTextDocument doc;
  doc.setHtml(html);
  doc.print(&printer);
  return true;
}
// The hook lives in a function-local static, made at the first call, so it can be replaced at any
// moment without depending on the order in which globals are initialised.
TFramePrintHook& printHook() {
  static TFramePrintHook hook = defaultPrint;
  return hook;
}

void infoBox(const QString& text) { messageViewDlg(text, mtInformation, msgBtn(mbOK)); }
void errorBox(const QString& text) { messageViewDlg(text, mtError, msgBtn(mbOK)); }

// Wipes a password buffer when the call that needed it is over.
struct Wipe {
  char* p;
  size_t n;
  // OPENSSL_cleanse is used because a plain memset on a buffer about to go out of scope may be
  // optimised away. The buffer must outlive this object, so declare the buffer first.
  ~Wipe() { OPENSSL_cleanse(p, n); }
};

}  // namespace

// Only stores the value: the save command follows it at the next updateEnabled.
void setCopyTokenAllowed(bool on) { g_copyToken = on; }
bool copyTokenAllowed() { return g_copyToken; }

// Gives the previous hook back so that a caller can restore it. An empty function puts the default
// printing back, which keeps printExecute from calling an empty std::function.
TFramePrintHook setFramePrintHook(TFramePrintHook hook) {
  TFramePrintHook old = printHook();
  printHook() = hook ? std::move(hook) : TFramePrintHook(defaultPrint);
  return old;
}

// The frame starts on its own service object, so csp is set before any container is opened. The
// actions come first, because the toolbar, the menus and the popup menu all share the same QAction
// objects: a change of text or state shows in each place at once.
TViewPrivatesFrame::TViewPrivatesFrame(QWidget* owner) : QFrame(owner), csp(&ownCsp) {
  setObjectName(QString());
  // Actions are children of the frame and are freed with it. Without a hint Qt derives the tool
  // tip from the caption.
  auto act = [this](const char* name, const char* caption, const char* hint) {
    auto* a = new QAction(tr8(caption), this);
    a->setObjectName(QString::fromLatin1(name));
    if (hint != nullptr) a->setToolTip(tr8(hint)), a->setStatusTip(tr8(hint));
    return a;
  };
  SaveHTMLAction = act("SaveHTMLAction", "Сохранить в HTML",
                       "Сохранить в HTML|Сохранить информацию о текущем объекте  в HTML-файл");
  PrintAction = act("PrintAction", "Печатать",
                    "Печать бумажного удостоверения|Печать бумажного удостоверения текущего объекта");
  actSave = act("actSave", "Сохранить как",
                "Сохранить как|Сохранить загруженный контйенер  на новый носитель (файл)");
  actLoad = act("actLoad", "Открыть", "Открыть новый контейнер");
  actExportX509 = act("actExportX509", "Сохранить запрос", nullptr);
  actClose = act("actClose", "Выход", "Закрыть окно");
  actChagePassword = act("actChagePassword", "Сменить пароль", "Сменить пароль|Сменить пароль шифрования контейнера");
  actToReq = act("actToReq", "Преобразовать сертификат в запрос", nullptr);
  actImportSelfCertificate = act("actImportSelfCertificate", "Зарегистрировать свой сертификат", nullptr);
  actAddCert = act("actAddCert", "Зарегистрировать сертификат",
                   "Зарегистрировать сертификат|Записать сертификат открытых ключей из файла в текущий контейнер");
  actDelete = act("actDelete", "Удалить", nullptr);
  // Hidden until updateActions finds the contents tree shown, the only place where deletion is
  // possible.
  actDelete->setVisible(false);
  actCreate = act("actCreate", "Создать", nullptr);
  actUpdateNow = act("actUpdateNow", "Обновить  сейчас", nullptr);
  // The main window shows it at start when the update mode is not zero.
  actUpdateNow->setVisible(false);

  connect(SaveHTMLAction, &QAction::triggered, this, &TViewPrivatesFrame::saveHtmlExecute);
  connect(PrintAction, &QAction::triggered, this, &TViewPrivatesFrame::printExecute);
  connect(actLoad, &QAction::triggered, this, &TViewPrivatesFrame::loadExecute);
  connect(actSave, &QAction::triggered, this, &TViewPrivatesFrame::saveExecute);
  connect(actExportX509, &QAction::triggered, this, &TViewPrivatesFrame::exportExecute);
  connect(actClose, &QAction::triggered, this, &TViewPrivatesFrame::closeExecute);
  connect(actChagePassword, &QAction::triggered, this, &TViewPrivatesFrame::changePasswordExecute);
  connect(actToReq, &QAction::triggered, this, &TViewPrivatesFrame::toReqExecute);
  connect(actImportSelfCertificate, &QAction::triggered, this, &TViewPrivatesFrame::importSelfCertificateExecute);
  connect(actAddCert, &QAction::triggered, this, &TViewPrivatesFrame::addCertExecute);
  connect(actDelete, &QAction::triggered, this, &TViewPrivatesFrame::deleteExecute);

  tlb1 = new QToolBar(this);
  tlb1->setObjectName(QStringLiteral("tlb1"));
  // Stays hidden here: the main window takes the toolbar over, as it does the menu bar, and makes
  // it visible there.
  tlb1->setVisible(false);
  toolbarGuard_ = tlb1;
  tlb1->addAction(actClose);
  tlb1->addSeparator();
  btnCreate = tlb1->addAction(actCreate->text());
  btnCreate->setVisible(false);
  tlb1->addAction(actLoad);
  // The same QAction as actLoad, not a copy. Hiding btnLoad therefore hides the menu item too, and
  // the same holds for btnSave, btnExportX509, btnPrint and btnDelete.
  btnLoad = actLoad;
  tlb1->addAction(actSave);
  btnSave = actSave;
  tlb1->addAction(actExportX509);
  btnExportX509 = actExportX509;
  tlb1->addSeparator();
  tlb1->addAction(PrintAction);
  btnPrint = PrintAction;
  tlb1->addSeparator()->setVisible(false);
  tlb1->addAction(actDelete);
  btnDelete = actDelete;

  mm1 = new QMenuBar(this);
  mm1->setObjectName(QStringLiteral("mm1"));
  mm1->setVisible(false);
  QMenu* cont = mm1->addMenu(tr8("Контейнер"));
  cont->setObjectName(QStringLiteral("NContainer"));
  cont->addAction(actLoad);
  cont->addAction(actSave);
  cont->addSeparator();
  actChagePassword1 = actChagePassword;
  cont->addAction(actChagePassword);
  cont->addSeparator();
  cont->addAction(actExportX509);
  cont->addAction(actToReq);
  cont->addAction(actImportSelfCertificate);
  cont->addSeparator();
  cont->addAction(actAddCert);
  actAddChain = cont->addAction(tr8("Зарегистрировать цепочку"));
  actAddChain->setVisible(false);
  cont->addSeparator();
  cont->addAction(actDelete);
  cont->addSeparator();
  cont->addAction(actClose);
  QMenu* viewMenu = mm1->addMenu(tr8("Просмотр"));
  viewMenu->setObjectName(QStringLiteral("NView"));
  viewMenu->addAction(SaveHTMLAction);
  viewMenu->addSeparator();
  viewMenu->addAction(PrintAction);
  // The language menu; the main window shows it and fills it.
  NLang = new QMenu(tr8("Язык интерфейса "), this);
  NLang->setObjectName(QStringLiteral("NLang"));
  NLang->menuAction()->setVisible(false);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->addAction(PrintAction);
  PopupMenu1->addAction(SaveHTMLAction);
  PopupMenu1->addAction(actSave);

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  pgc1 = new QTabWidget(this);
  pgc1->setObjectName(QStringLiteral("pgc1"));
  pgc1->setTabPosition(QTabWidget::South);
  lay->addWidget(pgc1);
  // Page i uses ts[i], htmlvwr[i] and tab index i together, and currentObject relies on the three
  // staying equal. The pages are: 0 the current certificate, 1 the current encryption key's
  // object, 2 the next certificate or request, 3 the next encryption key's object.
  for (int i = 0; i < 4; ++i) {
    ts[i] = new QWidget(pgc1);
    ts[i]->setObjectName(QStringLiteral("ts%1").arg(i + 1));
    auto* l = new QVBoxLayout(ts[i]);
    l->setContentsMargins(0, 0, 0, 0);
    htmlvwr[i] = new QTextBrowser(ts[i]);
    htmlvwr[i]->setObjectName(QStringLiteral("htmlvwr%1").arg(i + 1));
    htmlvwr[i]->setFont(QFont(QStringLiteral("Tahoma"), 8));
    htmlvwr[i]->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the coordinates of the browser's viewport, so it is the viewport
    // that maps it to the screen.
    connect(htmlvwr[i], &QWidget::customContextMenuRequested, this,
            [this, i](const QPoint& at) { PopupMenu1->popup(htmlvwr[i]->viewport()->mapToGlobal(at)); });
    setHtmlViewerColor(htmlvwr[i]);
    l->addWidget(htmlvwr[i]);
    // The caption stays empty until showObjectPage names the tab after its object.
    pgc1->addTab(ts[i], QString());
  }
  // Never shown: it only receives the HTML that printExecute prints.
  htmlv33 = new QTextBrowser(ts[1]);
  htmlv33->setVisible(false);
  // Connected after the tabs exist, because adding the first tab already emits currentChanged and
  // updateActions would run on a half-built frame.
  connect(pgc1, &QTabWidget::currentChanged, this, [this] { updateActions(); });

  captionFormat = QStringLiteral("Работа с ключевым контейнером  владельца \"%s\"");
  actToReq->setVisible(true);
  actImportSelfCertificate->setVisible(true);
  // Opening a menu recomputes the enabled state, so a container that changed without a call of
  // updateActions still gets correct menu items.
  for (QMenu* m : {cont, viewMenu})
    connect(m, &QMenu::aboutToShow, this, &TViewPrivatesFrame::updateEnabled);
  updateEnabled();
}

TViewPrivatesFrame::~TViewPrivatesFrame() {
  OPENSSL_cleanse(containerPassword, sizeof containerPassword);
  delete toolbarGuard_.data();  // the main window may have taken it; it is still ours
}

// Asks isHidden, not isVisible: the pages count as visible also while the frame itself lies on a
// tab of the main window that is not in front.
bool TViewPrivatesFrame::pagesVisible() const { return !pgc1->isHidden(); }

// A null service keeps the one in use; the frame stores the pointer and does not delete it. With
// onlyWhenChanged the pages are rebuilt only if the container's update time differs from the one
// refreshView noted. The tree is given the container in either case.
void TViewPrivatesFrame::setContainer(TZeX509Csp* service, bool onlyWhenChanged) {
  if (service != nullptr && service != csp) csp = service;
  TCBaseUserKeysContext* ctx = csp ? csp->ctx() : nullptr;
  if (!(onlyWhenChanged && ctx != nullptr && ctx->updateTime() == containerTime)) refreshView();
  if (listsFrame_ != nullptr) listsFrame_->showContainer(csp ? csp->ctx() : nullptr);
}

// Returns the status of the load, which the main window uses to decide whether to ask again, go on
// or give up.
uint32_t TViewPrivatesFrame::loadContainer() {
  // The typed password is needed only while the load runs.
  Wipe wipe{containerPassword, sizeof containerPassword};
  const uint32_t st =
      loadContainerForOpen(QString(), *csp, containerPassword, QString(), sizeof containerPassword);
  // A cancelled prompt returns before the pages or the tree are touched, so what was on screen
  // stays.
  if (st == kPromptCancelled) return st;
  // The tree gives up its container before the status is judged, so a failed load does not leave
  // it on the former one.
  if (listsFrame_ != nullptr) listsFrame_->showContainer(nullptr);
  if (zexIsError(st)) {
    // With the pages hidden, currentObject finds nothing on them.
    pgc1->setVisible(false);
    return st;
  }
  if (TZeX509* next = csp->getSelfNewCrt()) {
    // The name is copied before the activation, after which this certificate may no longer be the
    // container's new one.
    const TCString cn = next->commonName();
    // Only this one status brings the message. Any other result of the activation is passed over
    // in silence and the load goes on.
    if (csp->ZeX_ActivateDefaultNewKeys(true) == 0x40800005u)
      infoBox(tr8("Очередные ключи владельца \"%1\" успешно введены в действие.").arg(q(cn)));
  }
  refreshView();
  if (listsFrame_ != nullptr) listsFrame_->showContainer(csp->ctx());
  // One action serves both kinds of container, and its wording follows the same isFile test by
  // which changePasswordExecute chooses its steps.
  if (csp->ctx() != nullptr && csp->ctx()->isFile()) {
    actChagePassword->setText(tr8("Сменить пароль контейнера"));
    actChagePassword->setToolTip(tr8("Сменить пароль|Сменить пароль шифрования контейнера"));
  } else {
    actChagePassword->setText(tr8("Сменить пароль токена"));
    actChagePassword->setToolTip(tr8("Сменить пароль токена"));
  }
  return st;
}

// Attaching the same tree again returns at once, otherwise its signals would be connected twice
// and each command would run twice.
void TViewPrivatesFrame::attachListsFrame(TCtxListsViewFrame* tree) {
  if (tree == listsFrame_) return;
  listsFrame_ = tree;
  if (tree == nullptr) return;
  tree->saveMI->setText(actExportX509->text());
  connect(tree->saveMI, &QAction::triggered, this, &TViewPrivatesFrame::exportExecute);
  tree->deleteMI->setText(actDelete->text());
  connect(tree->deleteMI, &QAction::triggered, this, &TViewPrivatesFrame::deleteExecute);
  // tv1Change has to come first: it settles the tree's selected object, which updateActions then
  // reads through currentObject.
  connect(tree->tv1, &QTreeWidget::currentItemChanged, this, [this, tree](QTreeWidgetItem* node) {
    tree->tv1Change(node);
    updateActions();
  });
  // The selection can change while the current item stays the same, so this signal is followed as
  // well.
  connect(tree->tv1, &QTreeWidget::itemSelectionChanged, this, [this, tree] {
    tree->tv1Change(tree->tv1->currentItem());
    updateActions();
  });
  // These menu items of the tree have no handler in this frame.
  for (QAction* a : {tree->statusMI, tree->addEncodeMI, tree->ChangeMI, tree->ActLockMI}) a->setVisible(false);
}

// Rebuilds everything from the container. Without a container, or with an empty one, the pages are
// only hidden.
void TViewPrivatesFrame::refreshView() {
  if (csp == nullptr || csp->ctx() == nullptr || csp->ctx()->empty()) {
    pgc1->setVisible(false);
    return;
  }
  TCBaseUserKeysContext* ctx = csp->ctx();
  // The mark that setContainer compares in order to skip a needless rebuild.
  containerTime = ctx->updateTime();
  if (listsFrame_ != nullptr) listsFrame_->showContainer(ctx);
  // window() gives the frame itself when it has no parent window, and then there is no caption to
  // set.
  if (QWidget* form = window(); form != nullptr && form != this) {
    // The pattern is translated while it still holds %s; with the owner's name already in it the
    // text would not match its translation entry.
    QString caption = tr8(captionFormat.toUtf8().constData());
    caption.replace(QStringLiteral("%s"), q(csp->commonName()));
    // The window's own caption only: Qt adds an application display name to every window's
    // title, so the container's caption is not made that name.
    form->setWindowTitle(caption);
  }
  pgc1->setVisible(true);
  // All four are cleared first, since the old pointers may belong to objects the container no
  // longer has.
  actCert = nextCert = actKaObject = nextKaObject = nullptr;
  if (TCX509ObjBuffer* b = ctx->getSelfActCrtBuff()) actCert = b->object();
  // A new certificate takes precedence; the owner's request is shown only as long as there is
  // none.
  if (TCX509ObjBuffer* b = ctx->getSelfNewCrtBuff()) nextCert = b->object();
  else if (TCX509ObjBuffer* r = ctx->getSelfReqBuff()) nextCert = r->asReq();
  actKaObject = ctx->findEncodeKeyX509Object(false);
  nextKaObject = ctx->findEncodeKeyX509Object(true);
  // Only when all four are missing is a previous certificate looked for, and it then takes the
  // first page. If that fails too, the pages are hidden.
  if (!actCert && !nextCert && !actKaObject && !nextKaObject) {
    actCert = csp->getPrevX509Object();
    if (actCert == nullptr) {
      pgc1->setVisible(false);
      return;
    }
  }
  // Every page names its new object before any tab changes: hiding a tab makes another one
  // current, and the actions updated then must not read an object the container has freed.
  TZeX509Base* const shown[4] = {actCert, actKaObject, nextCert, nextKaObject};
  for (int i = 0; i < 4; ++i) htmlvwr[i]->setProperty("object", QVariant::fromValue(static_cast<void*>(shown[i])));
  // Each page that has an object brings itself to the front, so the last call wins and the order
  // runs from least to most important. With a current certificate and a pending request, page 2
  // comes up first and page 0 then covers it.
  showObjectPage(nextKaObject, htmlvwr[3], ts[3], true);
  showObjectPage(nextCert, htmlvwr[2], ts[2], true);
  showObjectPage(actKaObject, htmlvwr[1], ts[1], false);
  showObjectPage(actCert, htmlvwr[0], ts[0], false);
  // Called explicitly, because currentChanged is not emitted when the same tab stays in front with
  // a new object.
  updateActions();
  // Comes after updateActions, which decides which buttons are visible and so which separators are
  // still needed.
  tidyToolbarSeparators(tlb1);
}

// A null object hides the tab. Otherwise the caption, the text and the object property that
// currentObject reads are all set from the one object.
void TViewPrivatesFrame::showObjectPage(TZeX509Base* object, QTextBrowser* view, QWidget* sheet, bool next) {
  const int index = pgc1->indexOf(sheet);
  view->setProperty("object", QVariant::fromValue(static_cast<void*>(object)));
  if (object == nullptr) {
    pgc1->setTabVisible(index, false);
    return;
  }
  QString prefix;
  if (next) {
    // Class 3 is a request and class 2 a certificate; the casts throughout the frame depend on
    // these two values.
    prefix = tr8(object->getClass() == 3 ? "Запрос на сертификат" : "Очередной сертификат");
  } else {
    // Only a certificate has a validity date to check. Any other object on a current page gets the
    // ordinary caption.
    auto* cert = object->getClass() == 2 ? static_cast<TZeX509*>(object) : nullptr;
    prefix = tr8(cert != nullptr && cert->checkDate() < 0 ? "Окончивший действие сертификат" : "Действующий сертификат");
  }
  const QString purpose = q(object->getKindDescirption(0));
  // The three-argument arg fills all places in one pass, so a percent sign in the purpose text is
  // not taken for another place. An empty purpose leaves only the prefix.
  pgc1->setTabText(index, QStringLiteral("%1 %2%3").arg(prefix, purpose.isEmpty() ? QString() : tr8("ключа"), purpose));
  pgc1->setTabVisible(index, true);
  TCString html;
  object->getView(html, false);
  view->setHtml(q(html));
  pgc1->setCurrentIndex(index);
}

// Gives a borrowed pointer or null. While the tree is shown its answer is final: with nothing
// selected there, the page behind it is not used instead.
TZeX509Base* TViewPrivatesFrame::currentObject() const {
  if (listsFrame_ != nullptr && listsFrame_->shown()) return listsFrame_->selectedObject();
  if (!pgc1->isHidden() && pgc1->currentWidget() != nullptr) {
    const int i = pgc1->currentIndex();
    if (i >= 0 && i < 4 && pgc1->isTabVisible(i))
      return static_cast<TZeX509Base*>(htmlvwr[i]->property("object").value<void*>());
  }
  return nullptr;
}

// The object must not be null. For a certificate the caption becomes "Сохранить сертификат" and
// the tool tip "Сохранить сертификат в файл".
void TViewPrivatesFrame::updateExportCaption(TZeX509Base* object) {
  const bool cert = object->getClass() == 2;
  actExportX509->setProperty("imageIndex", cert ? 47 : 15);
  const QString caption = tr8("Сохранить %1").arg(tr8(cert ? "сертификат" : "запрос"));
  actExportX509->setText(caption);
  actExportX509->setToolTip(tr8("%1 в файл").arg(caption));
}

// Sets visibility, then the export caption, then the enabled state. Without an object the export
// action keeps its last caption and is merely disabled.
void TViewPrivatesFrame::updateActions() {
  const bool treeShown = listsFrame_ != nullptr && listsFrame_->shown();
  actDelete->setVisible(treeShown);
  btnLoad->setVisible(!treeShown);
  btnSave->setVisible(!treeShown);
  if (TZeX509Base* object = currentObject()) updateExportCaption(object);
  updateEnabled();
}

// The enabling of the commands (their update handlers).
void TViewPrivatesFrame::updateEnabled() {
  TZeX509Base* object = currentObject();
  TCBaseUserKeysContext* ctx = csp ? csp->ctx() : nullptr;
  const bool holds = csp != nullptr && !csp->empty();
  SaveHTMLAction->setEnabled(object != nullptr);
  actExportX509->setEnabled(object != nullptr);
  PrintAction->setEnabled(object != nullptr);
  // A file container can be saved whenever it is not empty and no active token. A container on a
  // token also needs copyTokenAllowed: with copying switched off, the file stays savable and the
  // token does not.
  actSave->setEnabled(holds && ctx != nullptr && !ctx->isActiveToken() && (copyTokenAllowed() || ctx->isFile()));
  actChagePassword->setEnabled(holds);
  actToReq->setEnabled(object != nullptr && object->getClass() == 2);
  actImportSelfCertificate->setEnabled(holds);
  actAddCert->setEnabled(holds);
  actDelete->setEnabled(listsFrame_ != nullptr && listsFrame_->shown() && listsFrame_->canDelete());
}

void TViewPrivatesFrame::saveHtmlExecute() {
  TZeX509Base* object = currentObject();
  if (object == nullptr) return;
  QString name;
  if (!saveFileDialog(name, tr8("Сохранить в HTML"), tr8("HTML-файлы(*.html)|*.html"), QStringLiteral("Html")))
    return;
  // The true form of the view is the one used for saving and printing; the pages on screen use
  // false.
  TCString html;
  object->getView(html, true);
  QFile f(name);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) f.write(html.c_str());
}

void TViewPrivatesFrame::printExecute() {
  TZeX509Base* object = currentObject();
  if (object == nullptr) return;
  TCString html;
  object->getView(html, true);
  htmlv33->setHtml(q(html));
  printHook()(this, q(html));
}

void TViewPrivatesFrame::loadExecute() {
  if (csp != nullptr) loadContainer();
}

// The view and the tree are rebuilt at the end in every case, also after a cancelled prompt or a
// failed save.
void TViewPrivatesFrame::saveExecute() {
  if (csp == nullptr || csp->empty()) return;
  QString name;
  char password[kPasswordBufferSize] = {};
  // Declared before the prompt so that the password is wiped on each way out.
  Wipe wipe{password, sizeof password};
  if (promptContainer(tr8("Запись контейнера"), name, password, 1, QString(), nullptr, sizeof password)) {
    const ZEXSTATUS st = csp->saveAs(name.toUtf8().constData(), password);
    if (zexIsError(st)) showStatusError(st, tr8("Запись контейнера в \"%1\"").arg(name));
  }
  refreshView();
  if (listsFrame_ != nullptr) listsFrame_->showContainer(csp->ctx());
}

// The class value is checked before each static_cast, which itself verifies nothing. Objects of
// other classes are ignored.
void TViewPrivatesFrame::exportExecute() {
  TZeX509Base* object = currentObject();
  if (object == nullptr) return;
  if (object->getClass() == 2) saveCertificateAs(*static_cast<TZeX509*>(object));
  else if (object->getClass() == 3) saveRequestAs(*static_cast<TZeX509Req*>(object));
}

void TViewPrivatesFrame::closeExecute() {
  if (QWidget* form = window(); form != nullptr && form != this) form->close();
}

// A file container takes the new password and is then written back to its own file; a failed
// change skips the writing. A token changes its password on the device, with no save step.
void TViewPrivatesFrame::changePasswordExecute() {
  if (csp == nullptr || csp->empty()) return;
  char fresh[kPasswordBufferSize] = {};
  Wipe wipe{fresh, sizeof fresh};
  // Any result but zero means that no new password was given, so nothing is changed.
  if (makePasswordDlg(fresh, sizeof fresh, tr8("Введите новый пароль"), this) != 0) return;
  TCBaseUserKeysContext* ctx = csp->ctx();
  ZEXSTATUS st;
  const char *okText, *stepText;
  if (ctx->isFile()) {
    st = ctx->changePassword(ctx->dp(), fresh, false);
    if (!zexIsError(st)) st = ctx->save(ctx->fileName(), fresh);
    okText = "Пароль контейнера сменен успешно";
    stepText = "Смена пароля контейнера.";
  } else {
    st = ctx->checkChangeDevPassword(ctx->fileName(), fresh);
    okText = "Пароль токена сменен успешно";
    stepText = "Смена пароля токена.";
  }
  if (zexIsError(st)) showStatusError(st, tr8(stepText));
  else infoBox(tr8(okText));
}

// Builds a request from the shown certificate for a later re-registration. The request lives only
// in this method: the user confirms it in the viewer and saves it to a file, and a refusal at
// either step ends the command without a message.
void TViewPrivatesFrame::toReqExecute() {
  TZeX509Base* object = currentObject();
  if (object == nullptr || object->getClass() != 2) return;
  auto* cert = static_cast<TZeX509*>(object);
  // A certificate without a service object gets this frame's before the request is made from it.
  if (cert->getCSP() == nullptr) cert->setCSP(csp);
  TZeX509Req request;
  if (request.fromExistX509(cert, TCString("zelmarUID;zelmarProfileID"), nullptr) != ZEX_OK) return;
  if (viewObjectWithOwner(&request, true, "Формирование") != 1) return;
  if (!saveRequestAs(request)) return;
  const QString text = tr8("На основе действующего сертификата ключей владельца \"%1\" сформирован PKCS#10-запрос "
                           "для последующей перерегистрации")
                           .arg(q(request.commonName()));
  QV_HLogFmtText(1, "%s", text.toUtf8().constData());
  infoBox(text);
}

// Passes the identifiers of the container's private keys, so that only a certificate or chain
// belonging to one of them is accepted.
void TViewPrivatesFrame::importSelfCertificateExecute() {
  if (csp == nullptr || csp->empty()) return;
  TCSortedStringList ids(16, 16, true);
  csp->ctx()->getPrivatesKeysIDList(ids, 3);
  registerCertificateFile(tr8("Загрузка сертификата ключей владельца \"%1\"").arg(q(csp->commonName())), &ids);
}

void TViewPrivatesFrame::addCertExecute() {
  if (csp == nullptr || csp->empty()) return;
  // A null list means that the certificate need not match a private key of the container.
  registerCertificateFile(tr8("Регистрация сертификата из файла"), nullptr);
}

// Checks again what updateEnabled checked, because the tree's own menu also leads here. The pages
// are rebuilt only if something was deleted.
void TViewPrivatesFrame::deleteExecute() {
  if (listsFrame_ == nullptr || !listsFrame_->shown() || !listsFrame_->canDelete()) return;
  if (listsFrame_->deleteSelected()) refreshView();
}

bool TViewPrivatesFrame::registerCertificateFile(const QString& caption, TCStringList* keyIds) {
  QString filter = tr8("Файлы сертификатов(crt)|*.crt|Файлы цепочек сертификатов(p7b)|*.p7b|Файлы сертификатов(cer)|"
                       "*.cer|Все файлы|*.*");
  QString ext = QStringLiteral("crt");
  // With several keys a chain file is the likelier source, so p7b becomes the first filter and the
  // default extension; with one key or no list it is crt.
  if (keyIds != nullptr && keyIds->count() > 1) {
    filter = tr8("Файлы цепочек сертификатов (*.p7b)|*.p7b|Файлы сертификатов (*.crt)|*.crt|Файлы сертификатов "
                 "(*.cer)|*.cer|Все файлы|*.*");
    ext = QStringLiteral("p7b");
  }
  QString file;
  if (!openFileDialog(file, caption, filter, ext)) return false;
  // The file's suffix decides, not the chosen filter, and its case does not matter: "KEYS.P7B" is
  // read as a chain. Every other suffix is read as a single certificate.
  if (QFileInfo(file).suffix().toLower() == QLatin1String("p7b")) return registerChainFile(file, keyIds);
  return registerCertFile(file, keyIds);
}

bool TViewPrivatesFrame::registerCertFile(const QString& file, TCStringList* keyIds) {
  auto cert = std::make_unique<TZeX509>();
  if (!cert->read(file.toUtf8().constData())) {
    showStatusError(kNoStatus, tr8("Ошибка загрузки сертификата ключей из файла \"%1\"").arg(file));
    return false;  // nothing was registered
  }
  // A result of 1 is the user's consent; any other closes the matter with nothing registered.
  if (viewObjectWithOwner(cert.get(), true, "Регистрация") != 1) return false;
  if (keyIds != nullptr && keyIds->find(cert->getKeyIDStr().c_str(), true) < 0) {
    errorBox(tr8("Загруженный сертификат не соответствует ни одному личному ключу, хранящемуся в контейнере!"));
    return true;
  }
  // A single certificate is extended to a chain, so both kinds of file go through the same
  // verification in registerChain.
  TCXCertsChain chain;
  if (!buildIssuerChain(cert.get(), chain)) return false;
  return registerChain(chain);
}

bool TViewPrivatesFrame::registerChainFile(const QString& file, TCStringList* keyIds) {
  TCXCertsChain chain;
  if (!chain.readP7(TCString(file.toUtf8().constData()))) {
    showStatusError(kNoStatus,
                    tr8("Ошибка загрузки цепочки сертификатов ключей из файла \"%1\"").arg(file));
    return true;
  }
  if (!showChainToLoad(chain)) return false;
  // One certificate that fits a private key is enough, since the others in the chain may be its
  // issuers.
  if (keyIds != nullptr && !chain.containsAnyCert(keyIds)) {
    errorBox(tr8("Загруженная цепочка не содержит ни одного сертификата, который бы соответствовал личным ключам, "
                 "хранящимся в контейнере!"));
    return false;
  }
  return registerChain(chain);
}

// Walks from the certificate up to a root, looking for each issuer in the container first and then
// asking the user. For A issued by B and B by root R, the chain receives A, B, R and the walk
// stops at R. The result is true even when the chain stays incomplete; registerChain judges that.
bool TViewPrivatesFrame::buildIssuerChain(TZeX509* certificate, TCXCertsChain& chain) {
  chain.addCert(certificate, true);
  TZeX509* current = certificate;
  // Owns the issuer loaded from a file. The next reset destroys it, which is why the walk goes on
  // from the chain's entry and not from this pointer.
  std::unique_ptr<TZeX509> asked;
  while (!current->isRootCA()) {
    TZeX509* issuer = nullptr;
    TCASN1OctetString issuerId = current->getIssuerKeyID();
    // A certificate that names no issuer key cannot be looked up, so the user is asked straight
    // away.
    if (!issuerId.empty() && csp->ctx() != nullptr)
      if (TCX509ObjBuffer* b = csp->ctx()->findCert(TCIdentifier(issuerId))) issuer = b->asX509();
    if (issuer == nullptr) {
      asked.reset(askIssuerCertificate(current));
      issuer = asked.get();
    }
    // The user supplied no issuer: the chain ends here, without its root.
    if (issuer == nullptr) break;
    // An issuer the chain already holds (a self-issued certificate that is no CA, two
    // certificates naming each other) would bring the walk back to where it was: it ends here.
    const int before = chain.count();
    const int index = chain.addCert(issuer, true);
    if (index < 0 || chain.count() == before) break;
    if (issuer->isRootCA()) break;
    current = chain.at(index);
  }
  return true;
}

// Repeats until the chosen file verifies the certificate or the user gives up, which returns null.
// The caller owns the returned object; a rejected candidate is freed before the next try.
TZeX509* TViewPrivatesFrame::askIssuerCertificate(TZeX509* certificate) {
  const QString caption = tr8("Загрузка сертификата издателя для ключей \"%1\"").arg(q(certificate->commonName()));
  for (;;) {
    auto issuer = std::make_unique<TZeX509>();
    if (!loadCertificateFile(caption.toUtf8().constData(), *issuer, true)) return nullptr;
    const ZEXSTATUS st = certificate->x509verify(issuer.get());
    if (!zexIsError(st)) return issuer.release();
    messageViewBox(nullptr,
                   tr8("Проверка сертификата ключей владельца \"%1\", издатель: \"%2\".%3!")
                       .arg(q(certificate->commonName()), q(issuer->commonName()), q(ZeXGetErrorText(st))),
                   tr8("Ошибка"), MB_OK | MB_ICONERROR);
  }
}

// Verifies the chain, then adds the certificates inside one container update. After beginUpdate
// each path must reach either endUpdate or cancelUpdate.
bool TViewPrivatesFrame::registerChain(TCXCertsChain& chain) {
  int failing = 0;
  const ZEXSTATUS checked = chain.verify(&failing);
  if (zexIsError(checked)) {
    // Only a broken chain may go on, and only after the user agrees; any other verification error
    // ends the registration.
    if (checked != ZEX_E_CHAIN_BROKEN) {
      // failing counts from zero while the message counts from one: 0 is reported as the first
      // certificate.
      showStatusError(checked, tr8("Проверка %1-го сертификата цепочки").arg(failing + 1));
      return false;
    }
    if (messageViewDlg(tr8("Зарегистрировать разорванную цепочку сертификатов без проверки?"), mtConfirmation,
                       msgBtn(mbYes) | msgBtn(mbNo)) != mrYes)
      return false;
  }
  TCLogGrabber grabber;
  // The log is collected from here on for the result window. Both ways out stop the collecting
  // before they show anything.
  grabber.startLogGrab(true);
  csp->beginUpdate();
  TCBaseUserKeysContext* ctx = csp->ctx();
  int added = 0;
  bool failed = false;
  for (int i = 0; i < chain.count() && !failed; ++i) {
    TZeX509* cert = chain.at(i);
    if (cert == nullptr) continue;
    // A certificate is skipped only if the container holds one with the same key and the same
    // issuer. The same key certified by another issuer is still added.
    TCX509ObjBuffer* have = ctx->findCert(TCIdentifier(cert->getKeyID()));
    if (have != nullptr && have->asX509() != nullptr &&
        have->asX509()->getIssuerKeyIDStr() == cert->getIssuerKeyIDStr())
      continue;
    if (csp->addCertificate(cert, true)) ++added;
    else failed = true;
  }
  ZEXSTATUS st;
  if (failed) {
    // One refused certificate takes the whole chain back.
    ctx->cancelUpdate();
    st = ZEX_E_OPERATION;
    grabber.stopLogGrab(false);
    showStatusError(st, tr8("Регистрация сертификата в контейнере"));
    return false;
  }
  st = csp->endUpdate(false);
  grabber.stopLogGrab(false);
  // Needed before anything else reads the pages, as the added certificates may have changed which
  // objects belong on them.
  if (added > 0) refreshView();
  if (zexIsError(st)) {
    showStatusError(st, tr8("Сохранение контейнера личных ключей"));
  } else if (added == 0) {
    showStatusError(kNoStatus, tr8("Загруженный сертификат не соответствует ни одному очередному ключу!"));
    // Replaces the successful status of endUpdate, so the return value is judged by this code when
    // nothing was added.
    st = 0xC080002Au;
  } else {
    showOperationResult(grabber, 17);
  }
  return !zexIsError(st);
}

// Proposes a file name without extension. A file container keeps its folder; a container on a
// device gives a bare name.
QString TViewPrivatesFrame::requestBaseName() const {
  TCBaseUserKeysContext* ctx = csp ? csp->ctx() : nullptr;
  if (ctx == nullptr) return QString();
  QString name = QString::fromUtf8(ctx->fileName());
  if (ctx->isFile()) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot counts as the start of an extension only after the last slash: "/home/u/key.dat"
    // becomes "/home/u/key", while "/home/u.d/key" stays whole because its dot is at 7 and its
    // slash at 9.
    if (dot > name.lastIndexOf(QLatin1Char('/'))) name.truncate(dot);
    return name;
  }
  // A device name loses its first two characters, so "X:ab/c" ends up as "ab_c" after the
  // replacement below.
  name.remove(0, 2);
  // A device name may carry a '/'; in a file name it would name a folder.
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  return name;
}
