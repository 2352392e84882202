/*
 * Adds key changing, certificate revocation, sweeping, service requests and settings commands to
 * the container work frame. The existence of cmpClient is the shared switch: with it, new requests
 * go to the registration service and the menus offer sending; without it, requests are saved to
 * files. A key change runs from checkPlannedKeyChange or chgKeysExecute through changeKeysOfKind
 * to makeKeys, then afterKeysGenerated sends or saves the requests, and refreshView comes before
 * the grabbed log is shown. updateActions recomputes what is visible from the container, the
 * selected object and cmpClient, and ends in updateEnabledEx, which the menus also call as they
 * open. newPasswordChosen links loading and key making, so the new password is asked for once per
 * loaded container.
 */
#include "workspace/ViewPrivatesFrameEx.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <openssl/crypto.h>

#include "about/AboutBox.h"
#include "caconfig/CAConfig.h"
#include "dialogs/CommonDialogs.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "jcmp/ZeX509jCMP_CtxClient.h"
#include "keygen/RequestParamMaker.h"
#include "loggrab/LogGrabber.h"
#include "result/LogGrabView.h"
#include "settings/ViewerSettings.h"
#include "status/OwnerName.h"
#include "status/CAServerStatus.h"
#include "translation/FormsTranslation.h"
#include "update/UpdateParsDlg.h"
#include "views/KeyViewForm.h"
#include "workspace/CtxListsViewFrame.h"
#include "workspace/ViewCtxForm.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"
#include "zex/Asn1OctetString.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/asn1time.h"
#include "zex/p12Template.h"
#include "zex/profiles.h"

namespace {

QString tr8(const char* text) { return zmrTranslateStringUN(QString::fromUtf8(text)); }
QString q(const TCString& s) { return QString::fromUtf8(s.c_str()); }
// "%s" of a translated text, in order.
QString fill(QString text, std::initializer_list<QString> values) {
  // Each value takes the first "%s" still in the text, so the order of the list must follow the
  // order of the marks: "%s: %s" with {"a", "b"} becomes "a: b". Values beyond the last mark are
  // dropped, and marks without a value stay in the text.
  for (const QString& v : values) {
    const int at = text.indexOf(QStringLiteral("%s"));
    if (at < 0) break;
    text.replace(at, 2, v);
  }
  return text;
}
// The key-purpose text of an object ("ЭП", "связи").
QString purposeOf(TZeX509Base* object) { return q(object->getKindDescirption(0)).trimmed(); }

// kStartKeys is the signStatus that makes changeKeysByInfo replace signature and agreement keys in
// one run. kCancelled is the result that changeKeysOfKind passes on without an error message.
// kRequestRoom is the buffer size in bytes for reading one request out of the container.
constexpr uint32_t kStartKeys = 0x80800001u;
constexpr uint32_t kCancelled = 0xC0800024u;
constexpr int kRequestRoom = 16384;

// Tells the user why a command could not act on the container.
void refuse(const QString& text, const char* caption) {
  messageViewBox(nullptr, text, tr8(caption), MB_OK | MB_ICONWARNING);
}

// Commands that talk to the registration service say so when it is not set up.
bool serviceReady(bool ready, const char* caption) {
  // The flag is handed back unchanged, so a handler can both warn the user and leave with one
  // condition.
  if (!ready)
    refuse(tr8("Служба регистрации не используется: включите отправку запросов и задайте адрес службы в "
               "настройках программы."),
           caption);
  return ready;
}

// Clears a buffer it does not own when the scope ends, on early returns as well. OPENSSL_cleanse
// is used because a compiler may drop a plain memset of memory that is not read again. Declare it
// after the buffer, so that it is destroyed while the buffer still exists.
struct Wipe {
  char* p;
  size_t n;
  ~Wipe() { OPENSSL_cleanse(p, n); }
};

}  // namespace

TViewPrivatesFrameEx::TViewPrivatesFrameEx(QWidget* owner) : TViewPrivatesFrame(owner) {
  // The frame is the parent and so owns these actions; menus and toolbars that show them do not.
  // The name is an object name for lookup, and a null hint leaves the tool tip to Qt's default,
  // the caption.
  auto act = [this](const char* name, const char* caption, const char* hint) {
    auto* a = new QAction(tr8(caption), this);
    a->setObjectName(QString::fromLatin1(name));
    if (hint != nullptr) a->setToolTip(tr8(hint)), a->setStatusTip(tr8(hint));
    return a;
  };
  // The inherited parts the key-change frame shows otherwise.
  tlb1->setFixedHeight(46);
  tlb1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // The inherited print button keeps its place, hidden and without action; printing moves
  // to its own button further on. Hiding the shared action would hide it everywhere.
  {
    // The position must be read before the removal. Afterwards the same index names the action
    // that followed: with btnPrint at 3 of 6 actions, five remain and index 3 holds the former
    // number 4, so inserting before it restores the place. If the button was last or not found,
    // next is null and insertAction appends.
    const int printAt = tlb1->actions().indexOf(btnPrint);
    tlb1->removeAction(btnPrint);
    btnPrint = new QAction(PrintAction->text(), this);
    btnPrint->setObjectName(QStringLiteral("btnPrint"));
    btnPrint->setVisible(false);
    QAction* next = printAt >= 0 && printAt < tlb1->actions().size() ? tlb1->actions().at(printAt) : nullptr;
    tlb1->insertAction(next, btnPrint);
  }
  pgc1->setVisible(false);
  actLoad->setToolTip(tr8("Открыть cуществующий контейнер"));
  actImportSelfCertificate->setText(tr8("Получить сертификат"));
  actImportSelfCertificate->setToolTip(tr8("Получить сертификат|Зарегистрировать сертификат, соответствующий запросу, "
                                           "хранящемуся в контейнере."));
  actAddCert->setToolTip(tr8("Зарегистрировать сертификат(ы)|Записать сертификат открытых  ключей или цепочку "
                             "сертификатов из файла в текущий контейнер") +
                         QLatin1Char('\n'));

  actImportCertHTTP = act("actImportCertHTTP", "C использованием службы регистрации", nullptr);
  actSendSelReq = act("actSendSelReq", "Отправить на регистрацию", nullptr);
  actCheckStatus = act("actCheckStatus", "Статус запроса", nullptr);
  actCheckStatus->setVisible(false);
  actChgKeys = act("actChgKeys", "Сменить досрочно", nullptr);
  actAddEncodeKey = act("actAddEncodeKey", "Добавить ключи связи", nullptr);
  actLockCert = act("actLockCert", "Блокировать", nullptr);
  actEditUpdatePars = act("actEditUpdatePars", "Параметры обновления программы", nullptr);
  actAbout = act("actAbout", "О программе", nullptr);
  actCheckAndChangeKeys = act("actCheckAndChangeKeys", "Плановая смена ключей", "Проверить необходимость смены ключей");
  actEditContfig = act("actEditContfig", "Настройки", nullptr);
  actSweep = act("actSweep", "Очистить", nullptr);
  actDuplicate = act("actDuplicate", "Создать на основе", nullptr);
  actDuplicate->setVisible(false);
  actPfxInfo = act("actPfxInfo", "Инфо", nullptr);

  connect(actImportCertHTTP, &QAction::triggered, this, &TViewPrivatesFrameEx::importCertHttpExecute);
  connect(actSendSelReq, &QAction::triggered, this, &TViewPrivatesFrameEx::sendSelReqExecute);
  connect(actCheckStatus, &QAction::triggered, this, &TViewPrivatesFrameEx::checkStatusExecute);
  connect(actChgKeys, &QAction::triggered, this, &TViewPrivatesFrameEx::chgKeysExecute);
  connect(actAddEncodeKey, &QAction::triggered, this, &TViewPrivatesFrameEx::addEncodeKeyExecute);
  connect(actLockCert, &QAction::triggered, this, &TViewPrivatesFrameEx::lockCertExecute);
  connect(actEditUpdatePars, &QAction::triggered, this, &TViewPrivatesFrameEx::editUpdateParsExecute);
  connect(actUpdateNow, &QAction::triggered, this, &TViewPrivatesFrameEx::updateNowExecute);
  connect(actAbout, &QAction::triggered, this, &TViewPrivatesFrameEx::aboutExecute);
  // The argument true marks a check the user asked for, so an answer comes even when no keys are
  // due; the check after a load passes false and stays silent then.
  connect(actCheckAndChangeKeys, &QAction::triggered, this, [this] { checkPlannedKeyChange(true); });
  connect(actEditContfig, &QAction::triggered, this, &TViewPrivatesFrameEx::editConfigExecute);
  connect(actSweep, &QAction::triggered, this, &TViewPrivatesFrameEx::sweepExecute);
  connect(actPfxInfo, &QAction::triggered, this, &TViewPrivatesFrameEx::pfxInfoExecute);

  // btnDelete keeps its place but runs the early key change; deletion has its own button.
  const int deleteAt = tlb1->actions().indexOf(btnDelete);
  // Removed and put back by index in the same way as the print button above. The replacement is a
  // new action because hiding actDelete itself would also hide it in the other places that show
  // it.
  tlb1->removeAction(btnDelete);
  btnDelete = new QAction(actDelete->text(), this);
  btnDelete->setObjectName(QStringLiteral("btnDelete"));
  btnDelete->setVisible(false);
  connect(btnDelete, &QAction::triggered, this, &TViewPrivatesFrameEx::chgKeysExecute);
  QAction* after = deleteAt >= 0 && deleteAt < tlb1->actions().size() ? tlb1->actions().at(deleteAt) : nullptr;
  tlb1->insertAction(after, btnDelete);
  tlb1->addAction(actCheckStatus);
  btnCheckStatus = actCheckStatus;
  tlb1->addSeparator();
  btnImportCertTool = new QToolButton(tlb1);
  btnImportCertTool->setObjectName(QStringLiteral("btnImportCert"));
  btnImportCertTool->setText(tr8("Получить сертификат"));
  btnImportCertTool->setDefaultAction(actImportSelfCertificate);
  // addWidget returns the action that stands for the widget in the toolbar. Showing and hiding
  // must go through this action, since the toolbar layout decides the widget's own visibility;
  // that is why updateImportCommands works on btnImportCert and not on btnImportCertTool.
  btnImportCert = tlb1->addWidget(btnImportCertTool);
  btnImportCert->setVisible(false);
  tlb1->addAction(actChgKeys);
  btnChgKeys = actChgKeys;
  actChgKeys->setToolTip(tr8("Сменить ключи|Выполнить плановую смену одного или нескольких действующих личных ключей"));
  tlb1->addSeparator();
  tlb1->addAction(actLockCert);
  btnLockCert = actLockCert;
  btn5 = tlb1->addSeparator();
  btn5->setObjectName(QStringLiteral("btn5"));
  tlb1->addAction(PrintAction);
  btnPrintAction = PrintAction;
  tlb1->addSeparator();
  tlb1->addAction(actDelete);
  btnDeleteAction = actDelete;
  tlb1->addAction(actSweep);
  tlbtnSweep = actSweep;
  // The export button: a plain button, or a drop-down one while a request is selected.
  btnExportX509Tool = new QToolButton(tlb1);
  btnExportX509Tool->setObjectName(QStringLiteral("btnExportX509"));
  btnExportX509Tool->setDefaultAction(actExportX509);
  // The neighbour is found while actExportX509 is still in the toolbar, so the tool button that
  // replaces it lands in the same place. A null neighbour means that the action was last and the
  // button is appended.
  const int exportAt = tlb1->actions().indexOf(actExportX509);
  QAction* beforeExport = exportAt + 1 < tlb1->actions().size() ? tlb1->actions().at(exportAt + 1) : nullptr;
  tlb1->removeAction(actExportX509);
  btnExportX509 = tlb1->insertWidget(beforeExport, btnExportX509Tool);
  // At least as wide as the other buttons, and wider when the caption (a translation too) and
  // the drop-down arrow need it: a fixed width cut "Сохранить сертификат" at both ends.
  for (QToolButton* b : {btnExportX509Tool, btnImportCertTool}) {
    b->setMinimumWidth(120);
    b->setFixedHeight(36);
    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }

  // The container menu's additions and the service menu.
  QMenu* cont = mm1->findChild<QMenu*>(QStringLiteral("NContainer"));
  for (QAction* a : cont->actions()) {
    if (a == actExportX509) exportMenuItem = a;
    if (a == actImportSelfCertificate) importMenuItem = a;
  }
  // The menu items get their own entries so that they can become sub-menus.
  exportMenuItem = new QAction(actExportX509->text(), this);
  exportMenuItem->setObjectName(QStringLiteral("exportMenuItem"));
  // The shared action serves as the anchor for its replacement, so the insertion has to come
  // before the removal. The import entry below is handled the same way.
  cont->insertAction(actExportX509, exportMenuItem);
  cont->removeAction(actExportX509);
  importMenuItem = new QAction(actImportSelfCertificate->text(), this);
  importMenuItem->setObjectName(QStringLiteral("importMenuItem"));
  cont->insertAction(actImportSelfCertificate, importMenuItem);
  cont->removeAction(actImportSelfCertificate);
  QAction* closeItem = actClose;
  QAction* beforeClose = nullptr;
  {
    const QList<QAction*> items = cont->actions();
    const int at = items.indexOf(closeItem);
    // The additions go above the separator that precedes the close item, which keeps closing as a
    // group of its own. If the close item is first or not in the menu, closeItem itself is the
    // anchor.
    beforeClose = at > 0 ? items.at(at - 1) : closeItem;  // the separator before "Выход"
  }
  createKeysItem = new QAction(tr8("Создать ключи"), this);
  createKeysItem->setVisible(false);
  cont->insertAction(beforeClose, createKeysItem);
  cont->insertAction(beforeClose, actDuplicate);
  cont->insertSeparator(beforeClose)->setVisible(false);
  cont->insertSeparator(beforeClose);
  cont->insertAction(beforeClose, actCheckAndChangeKeys);
  cont->insertAction(beforeClose, actChgKeys);
  cont->insertAction(beforeClose, actAddEncodeKey);
  cont->insertAction(beforeClose, actSweep);
  cont->insertSeparator(beforeClose);
  cont->insertAction(beforeClose, actPfxInfo);
  NOpt = mm1->addMenu(tr8("Сервис"));
  NOpt->setObjectName(QStringLiteral("NOpt"));
  NOpt->addAction(actEditContfig);
  NOpt->addSeparator();
  NOpt->addAction(actEditUpdatePars);
  NOpt->addAction(actUpdateNow);
  NOpt->addSeparator();
  N31 = NOpt->addAction(tr8("Стиль... "));
  N31->setObjectName(QStringLiteral("N31"));
  connect(N31, &QAction::triggered, this, &TViewPrivatesFrameEx::styleExecute);
  NOpt->addSeparator();
  NOpt->addMenu(NLang);
  NOpt->addSeparator();
  NOpt->addAction(actAbout);
  // Enabling depends on the selection and the container, so it is worked out again each time one
  // of these menus opens and does not rely on the last updateActions.
  connect(NOpt, &QMenu::aboutToShow, this, &TViewPrivatesFrameEx::updateEnabledEx);
  connect(cont, &QMenu::aboutToShow, this, &TViewPrivatesFrameEx::updateEnabledEx);

  // These two are the drop-down menus of the toolbar buttons: updateActions attaches pm1 to the
  // export button for a selected request, and updateImportCommands attaches pm2 to the import
  // button while there is a service client.
  pm1 = new QMenu(this);
  pm1->setObjectName(QStringLiteral("pm1"));
  pm1->addAction(actSendSelReq);
  pm1->addAction(actExportX509);
  pm2 = new QMenu(this);
  pm2->setObjectName(QStringLiteral("pm2"));
  pm2->addAction(actImportCertHTTP);
  pm2->addAction(actImportSelfCertificate);
  // These handlers are for the plain form of the entries. updateExportMenu and
  // updateImportCommands disconnect them when an entry becomes a sub-menu and connect them again
  // when it turns back.
  connect(exportMenuItem, &QAction::triggered, this, &TViewPrivatesFrame::exportExecute);
  connect(importMenuItem, &QAction::triggered, this, &TViewPrivatesFrame::importSelfCertificateExecute);

  // setupCmpClient reads the flags, the mode and the address from the viewer settings, so they
  // have to be loaded first.
  loadViewerSettings();
  setupCmpClient();
  // These calls follow setupCmpClient because it ends in updateActions, which sets the same
  // visibilities; placed earlier, they could be overridden.
  actCheckStatus->setVisible(false);
  actChgKeys->setVisible(false);
  actLockCert->setVisible(false);
  registerCAServerMessages();
}

// The client was built on csp, which is held by the base class. Resetting it here ends it before
// the base part of the frame is taken down.
TViewPrivatesFrameEx::~TViewPrivatesFrameEx() { cmpClient.reset(); }

// Brings the client in line with the current settings. It runs from the constructor and again
// after the settings are edited, so it must work both with and without an existing client.
void TViewPrivatesFrameEx::setupCmpClient() {
  TCZivIzizizConfig& settings = viewerSettings();
  if ((settings.flags & TCZivIzizizConfig::kSendRequests) != 0) {
    // An existing client is kept and merely given the new mode, address and confirmation below, so
    // editing the settings does not replace the object.
    if (!cmpClient) cmpClient = std::make_unique<TZeXCspJCMPClient>(csp);
    cmpClient->setRecordMode(settings.cmpMode);
    // A mode other than 0 takes the address straight from the jCmp setting; mode 0 leaves it to
    // getJCMPServiceURL, which works it out from the settings.
    const TCString url = settings.cmpMode != 0 ? TCString(settings.jCmp) : getJCMPServiceURL(settings);
    cmpClient->setBaseURL(url.c_str());
    // The root a service sends is trusted only when the operator says so.
    if (const TRootConfirmation& confirm = clientRootConfirmation()) cmpClient->setRootConfirmation(confirm);
  } else {
    cmpClient.reset();
  }
  // This comes after the client is made or dropped, because the menus, the toolbar buttons and the
  // lock command take their form from whether cmpClient is set. The separators are tidied last,
  // when it is known which buttons are visible.
  updateActions();
  tidyToolbarSeparators(tlb1);
}

uint32_t TViewPrivatesFrameEx::loadContainer() {
  const uint32_t st = TViewPrivatesFrame::loadContainer();
  // A failed load leaves newPasswordChosen as it was and skips the key check. After a good load
  // the flag is cleared, so the first key change in this container asks for a new password.
  if (zexIsError(st)) return st;
  newPasswordChosen = false;
  // When the start-up option is on, the status of the key check becomes the status of the load, so
  // a caller can get an error although the container itself was loaded.
  return viewerStartup().startupCheckCtx ? checkPlannedKeyChange(false) : 0;
}

void TViewPrivatesFrameEx::attachListsFrame(TCtxListsViewFrame* tree) {
  TViewPrivatesFrame::attachListsFrame(tree);
  if (tree == nullptr) return;
  // Ties each tree menu item to a frame action, so the decisions made in updateActions and
  // updateEnabledEx hold in both places and the handlers exist once.
  const std::pair<QAction*, QAction*> pairs[] = {{tree->statusMI, actCheckStatus},
                                                 {tree->ChangeMI, actChgKeys},
                                                 {tree->addEncodeMI, actAddEncodeKey},
                                                 {tree->ActLockMI, actLockCert}};
  for (const auto& pair : pairs) {
    QAction* const item = pair.first;
    QAction* const action = pair.second;
    item->setText(action->text());
    connect(item, &QAction::triggered, action, &QAction::trigger);
    // State flows from the action to the item, while clicks go the other way. The item is the
    // context object of the connection, so the link ends when the tree's item is destroyed and the
    // lambda cannot touch a dead pointer.
    connect(action, &QAction::changed, item, [item, action] {
      item->setVisible(action->isVisible());
      item->setEnabled(action->isEnabled());
      item->setText(action->text());
    });
    // The changed signal reports later changes only, so the visibility at the time of attaching is
    // copied by hand.
    item->setVisible(action->isVisible());
  }
}

void TViewPrivatesFrameEx::showResult(const TCLogGrabber& grabber, unsigned flags, const QString& caption,
                                      const QString& note) {
  showOperationResult(grabber, flags, caption, note);
}

// ---- the planned key change

uint32_t TViewPrivatesFrameEx::checkPlannedKeyChange(bool asked) {
  // A missing or empty container counts as nothing to do and gives 0, so loading one is not
  // reported as a failure.
  if (csp == nullptr || csp->empty()) return 0;
  TCLogGrabber grabber;
  grabber.startLogGrab(true);
  TZeNDefKeysChkInfo info;
  // The check fills info.kinds with the key kinds that are due, and the log lines it writes are
  // grabbed, because they become the explanation shown above the question whether to change the
  // keys now.
  const uint32_t st = csp->ZeX_NeedChangeDefaultKeys(14, &info);
  grabber.stopLogGrab(false);
  if (zexIsError(st)) return st;
  if (info.kinds == 0) {
    if (asked)
      messageViewBox(nullptr, tr8("В текущем контейнере нет ключей, нуждающихся в плановой смене.\n"),
                     tr8("Смена ключей"), MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  if (showOperationResult(grabber, 10, tr8("Анализ состояния сертификатов в загруженном контейнере."),
                          tr8("Выполнить смену ключей сейчас?")) == mrYes)
    return runKeyChange(info);
  return 0;
}

uint32_t TViewPrivatesFrameEx::runKeyChange(TZeNDefKeysChkInfo& info) {
  TCLogGrabber grabber;
  grabber.startLogGrab(true);
  // The kinds are copied before the change because changeKeysByInfo may clear the agreement bit in
  // info. afterKeysGenerated needs the full set, or the agreement request made together with a
  // signature request would be neither sent nor saved.
  const uint32_t kinds = info.kinds;
  const uint32_t st = changeKeysByInfo(csp, info);
  if (!zexIsError(st)) {
    // Sending or saving and the refresh happen while the log is still grabbed, so the result
    // window covers them too. On an error nothing is shown here, since changeKeysOfKind has
    // reported it or the user has cancelled.
    afterKeysGenerated(kinds);
    refreshView();
    grabber.stopLogGrab(false);
    showResult(grabber, 16);
  }
  return st;
}

uint32_t TViewPrivatesFrameEx::changeKeysByInfo(TZeX509Csp* service, TZeNDefKeysChkInfo& info) {
  uint32_t st = 0;
  // The no-dialog bit is kept apart and added to both runs below, because each run is given its
  // own set of kinds instead of info.kinds.
  const uint32_t noDialog = info.kinds & kKeysNoDialog;
  if (info.kinds & kKeysSign) {
    TZeX509* cert = service->getSelfCrt();
    uint32_t kinds = kKeysSign;
    QString text = tr8("ключа ЭП");
    // With both kinds due and signStatus equal to kStartKeys, one run makes both key pairs, and
    // clearing the agreement bit skips the second block. With any other status the same two bits
    // give two runs, the signature first, and an error there returns before the agreement keys are
    // touched.
    if ((info.kinds & kKeysAgreement) && info.signStatus == kStartKeys) {
      kinds = kKeysSign | kKeysAgreement;
      text = tr8("стартовых ключей");
      info.kinds &= ~kKeysAgreement;
    }
    st = changeKeysOfKind(cert, kinds | noDialog, text, service);
    if (zexIsError(st)) return st;
  }
  if (info.kinds & kKeysAgreement) {
    TZeX509Base* object = service->ctx() ? service->ctx()->findEncodeKeyX509Object(false) : nullptr;
    // The object found for the agreement key may be a request. Class 2 marks a certificate, and
    // anything else becomes null, which makeKeys answers with an error status.
    TZeX509* cert = object != nullptr && object->getClass() == 2 ? static_cast<TZeX509*>(object) : nullptr;
    st = changeKeysOfKind(cert, kKeysAgreement | noDialog, tr8("ключа связи"), service);
  }
  return st;
}

uint32_t TViewPrivatesFrameEx::changeKeysOfKind(TZeX509* certificate, uint32_t kinds, const QString& text,
                                                TZeX509Csp* service) {
  const uint32_t st = makeKeys(certificate, kinds, service);
  // A cancelled run shows no message but is still returned, so the callers stop and do not send or
  // save requests that were never made.
  if (zexIsError(st) && st != kCancelled) showStatusError(st, fill(tr8("Смена %s"), {text}));
  return st;
}

// Makes new keys patterned on an existing certificate and its profile. Both are required, and a
// missing one gives its own error status before anything is prepared. A null service means the
// frame's own container.
uint32_t TViewPrivatesFrameEx::makeKeys(TZeX509* certificate, uint32_t kinds, TZeX509Csp* service) {
  if (service == nullptr) service = csp;
  if (certificate == nullptr) return 0xC0800019u;
  TCXProfileDescriptor* profile = certificate->profile();
  if (profile == nullptr) return 0xC0800046u;
  auto maker = std::make_unique<TCRequestParamMaker>(profile, service);
  maker->setPattern(certificate, true);
  TCFlags<unsigned long> options(ZEX_RPM_PASSWORD_CHANGE);
  if (kinds & kKeysNoDialog) options.set(ZEX_RPM_NO_DIALOG);
  // Only the first change after a load starts from the container's current password.
  char password[kPasswordBufferSize] = {};
  Wipe wipe{password, sizeof password};
  char* given = nullptr;
  // On the first change the maker gets the container's current password and the order to ask for a
  // new one. Later changes pass null and ask nothing, so replacing signature and agreement keys in
  // two runs brings up one password question.
  if (!newPasswordChosen) {
    options.set(ZEX_RPM_ASK_NEW_PASSWORD);
    if (service->ctx() != nullptr && service->ctx()->dp() != nullptr)
      strncpy(password, service->ctx()->dp(), sizeof password - 1);
    given = password;
  }
  uint32_t st = maker->loadTemplate();
  if (!zexIsError(st)) st = maker->prepare(options, given, nullptr);
  if (zexIsError(st)) return st;
  // Set after prepare has succeeded: if the user cancels or the preparation fails, the next
  // attempt asks for the password again.
  newPasswordChosen = true;
  return maker->generateKeys(service, kinds | ZEX_RPM_SIGNED_REQUEST, nullptr, 0);
}

// Passes new requests on by the route the settings chose. The kinds must be those that were
// generated, because they decide which requests the service client sends or which files are
// offered for saving.
void TViewPrivatesFrameEx::afterKeysGenerated(uint32_t kinds) {
  if (cmpClient) {
    uint32_t selection = JCMP_SEL_ALLOW_ISSUE;
    if (kinds & kKeysSign) selection |= JCMP_SEL_SIGN;
    if (kinds & kKeysAgreement) selection |= JCMP_SEL_KEY_AGREEMENT;
    cmpClient->sendGeneratedRequests(selection);
  } else {
    saveRequestFiles(kinds);
  }
}

void TViewPrivatesFrameEx::saveRequestFiles(uint32_t kinds) {
  // The signature request comes first. If its dialog is cancelled or its file cannot be written,
  // the agreement request is not offered. A signature request that cannot be read from the
  // container returns true and does not hold up the other one.
  if ((kinds & kKeysSign) && !saveRequestFile(ZEX_OBJ_SIGNED_REQUEST)) return;
  if (kinds & kKeysAgreement) saveRequestFile(ZEX_OBJ_KA_SIGNED_REQUEST);
}

bool TViewPrivatesFrameEx::saveRequestFile(int type) {
  std::vector<unsigned char> buffer(kRequestRoom);
  // The variable has two uses: it tells ZeX_GetX509Object how much room there is and afterwards
  // serves as the number of bytes to write to the file.
  uint32_t size = kRequestRoom;
  if (csp == nullptr || zexIsError(csp->ZeX_GetX509Object(buffer.data(), &size, type))) return true;
  const bool sign = type == ZEX_OBJ_SIGNED_REQUEST;
  // The suffix keeps the two requests of one container apart: the base name "mykeys" is offered as
  // "mykeys.rq7" for the signature key and "mykeys_ka.rq7" for the agreement key. The dialog can
  // change the name, so the messages below use it as it stands afterwards.
  QString name = requestBaseName() + QString::fromLatin1(sign ? ".rq7" : "_ka.rq7");
  const QString caption = tr8("Запись запроса на сертификат ключей ") + tr8(sign ? " ЭП" : " связи");
  if (!saveSignedRequestDialog(name, caption.toUtf8().constData())) return false;
  const int written = writeBuff(name.toUtf8().constData(), buffer.data(), size);
  const QString kind = tr8(sign ? "ЭП" : "связи");
  const QString owner = q(csp->commonName());
  if (written < 0) {
    showStatusError(zOsStatus(written),
                    fill(tr8("Сохранение запроса на сертификат ключа %s, владелец - \"%s\", в файл \"%s\""),
                         {kind, owner, name}));
    return false;
  }
  const QString text =
      fill(tr8("Запрос на сертификат ключа %s, владелец - \"%s\", сохранен в файл \"%s\""), {kind, owner, name});
  // The text goes in as an argument and not as the format, because an owner or file name may
  // contain percent signs.
  QV_HLogFmtText(0, "%s", text.toUtf8().constData());
  return true;
}

// ---- actions and their visibility

void TViewPrivatesFrameEx::updateImportCommands() {
  // A missing or empty container counts as having no requests, which hides the import button and
  // menu entry whether or not there is a service client.
  const int requests = csp != nullptr && !csp->empty() ? csp->reqCount() : 0;
  btnImportCert->setVisible(requests > 0);
  importMenuItem->setVisible(requests > 0);
  if (cmpClient) {
    // importSubMenu_ doubles as the record of which form the import commands have. The rebuilding
    // runs once per switch, although updateActions calls this method many times, so the
    // connections made here do not pile up.
    if (importSubMenu_ == nullptr) {
      importSubMenu_ = new QMenu(this);
      importSubMenu_->addAction(actImportCertHTTP);
      importSubMenu_->addAction(actImportSelfCertificate);
      actImportSelfCertificate->setText(tr8("Из файла..."));
      importMenuItem->setMenu(importSubMenu_);
      disconnect(importMenuItem, &QAction::triggered, nullptr, nullptr);
      // While a default action is set, a click triggers it. It is removed so that a click on the
      // button runs just the service import connected below, with the file import left to the
      // drop-down menu.
      btnImportCertTool->setDefaultAction(nullptr);
      btnImportCertTool->setText(tr8("Получить сертификат"));
      btnImportCertTool->setMenu(pm2);
      btnImportCertTool->setPopupMode(QToolButton::MenuButtonPopup);
      disconnect(btnImportCertTool, &QToolButton::clicked, nullptr, nullptr);
      connect(btnImportCertTool, &QToolButton::clicked, actImportCertHTTP, &QAction::trigger);
    }
    actSendSelReq->setVisible(requests > 0);
    actCheckStatus->setVisible(requests > 0);
  } else if (importSubMenu_ != nullptr) {
    importMenuItem->setMenu(nullptr);
    // Deleting the menu does not delete the two actions in it, because the frame is their parent
    // or they came from the base; the toolbar button goes on using actImportSelfCertificate.
    delete importSubMenu_;
    importSubMenu_ = nullptr;
    actImportSelfCertificate->setText(tr8("Получить сертификат"));
    connect(importMenuItem, &QAction::triggered, this, &TViewPrivatesFrame::importSelfCertificateExecute);
    disconnect(btnImportCertTool, &QToolButton::clicked, nullptr, nullptr);
    btnImportCertTool->setMenu(nullptr);
    btnImportCertTool->setPopupMode(QToolButton::DelayedPopup);
    btnImportCertTool->setDefaultAction(actImportSelfCertificate);
    actSendSelReq->setVisible(false);
    actCheckStatus->setVisible(false);
  } else {
    actSendSelReq->setVisible(false);
    actCheckStatus->setVisible(false);
  }
}

void TViewPrivatesFrameEx::updateExportMenu(QAction* item, bool plain) {
  if (item == nullptr) return;
  // This is a reference to the member, so the assignments below update the record for the right
  // entry. As above, a non-null pointer means that the entry is a sub-menu at present, and
  // repeated calls with the same form change nothing.
  QMenu*& sub = item == exportMenuItem ? exportSubMenu_ : treeSaveSubMenu_;
  if (plain) {
    if (sub == nullptr) return;
    item->setMenu(nullptr);
    delete sub;
    sub = nullptr;
    item->setText(actExportX509->text());
    // The unique connection keeps one click from running the export twice if the entry already has
    // this handler.
    connect(item, &QAction::triggered, this, &TViewPrivatesFrame::exportExecute, Qt::UniqueConnection);
    return;
  }
  if (sub != nullptr) return;
  disconnect(item, &QAction::triggered, this, &TViewPrivatesFrame::exportExecute);
  sub = new QMenu(this);
  sub->addAction(actSendSelReq);
  // This entry is created by the sub-menu and is deleted with it. It forwards to actExportX509, so
  // saving goes through the same command as elsewhere.
  QAction* save = sub->addAction(actExportX509->text());
  save->setToolTip(actExportX509->toolTip());
  connect(save, &QAction::triggered, actExportX509, &QAction::trigger);
  item->setMenu(sub);
}

void TViewPrivatesFrameEx::updateActions() {
  if (exportMenuItem == nullptr) return;  // the base's constructor is still running
  TCBaseUserKeysContext* ctx = csp != nullptr ? csp->ctx() : nullptr;
  TViewPrivatesFrame::updateActions();
  // Sets actCheckStatus from the number of requests. That value stands when no object is selected;
  // with one selected, the branches at the end replace it.
  updateImportCommands();
  actAddEncodeKey->setVisible(ctx == nullptr || !ctx->alreadyGenerated(kKeysAgreement, false));

  const bool treeShown = listsFrame_ != nullptr && listsFrame_->shown();
  const bool noCurrentKeys = ctx == nullptr || ctx->ctx_ActKeysList() == nullptr || ctx->ctx_ActKeysList()->count() == 0;
  if (noCurrentKeys) {
    actChgKeys->setVisible(false);
  } else if (!treeShown) {
    QWidget* page = pgc1->currentWidget();
    bool shown = true;
    // A page stops offering the change when the current object already has a successor: with
    // actCert set and nextCert null the command shows, with both set it is hidden. The pages ts[2]
    // and ts[3] do not offer it. While the tree is shown, the lists frame decides instead.
    if (page == ts[0]) shown = !(actCert != nullptr && nextCert != nullptr);
    else if (page == ts[1]) shown = !(actKaObject != nullptr && nextKaObject != nullptr);
    else if (page == ts[2] || page == ts[3]) shown = false;
    actChgKeys->setVisible(shown);
    if (shown) {
      actChgKeys->setText(tr8("Сменить ключи"));
      actChgKeys->setToolTip(tr8("Сменить ключи|Выполнить плановую смену одного или нескольких действующих личных ключей"));
    }
  } else {
    listsFrame_->updateChangeKeyAction(actChgKeys);
  }

  TZeX509Base* object = currentObject();
  auto* cert = object != nullptr && object->getClass() == 2 ? static_cast<TZeX509*>(object) : nullptr;
  // Reads the visibility of actChgKeys, so this has to follow the block that sets it. Locking
  // further needs the service client and a selected certificate that is valid and is not a start
  // certificate.
  actLockCert->setVisible(cmpClient != nullptr && actChgKeys->isVisible() && cert != nullptr && !cert->isStart() &&
                          cert->getStatus() == ZEX_CERT_VALID);
  setToolbarSeparatorVisible(btn5, actChgKeys->isVisible());

  QAction* treeSave = listsFrame_ != nullptr ? listsFrame_->saveMI : nullptr;
  // Without an object there is nothing to export, and the code below would use a null pointer. The
  // enabling is still refreshed before leaving.
  if (object == nullptr) {
    if (treeSave != nullptr) treeSave->setEnabled(false);
    exportMenuItem->setEnabled(false);
    updateEnabledEx();
    return;
  }
  if (treeSave != nullptr) treeSave->setEnabled(true);
  exportMenuItem->setEnabled(true);
  if (cmpClient && object->getClass() == 3) {
    updateExportMenu(exportMenuItem, false);
    updateExportMenu(treeSave, false);
    // The default action goes first, otherwise a click would save the file as well as send the
    // request. The button no longer takes its caption and tool tip from an action, so both are set
    // by hand.
    btnExportX509Tool->setDefaultAction(nullptr);
    btnExportX509Tool->setText(actSendSelReq->text());
    btnExportX509Tool->setToolTip(tr8("Сохранить отмеченный запрос в файл или отправить на регистрацию"));
    btnExportX509Tool->setMenu(pm1);
    btnExportX509Tool->setPopupMode(QToolButton::MenuButtonPopup);
    // This branch runs on each update while a request is selected. Without the disconnect the
    // connections would add up, and one click would send the request several times.
    disconnect(btnExportX509Tool, &QToolButton::clicked, nullptr, nullptr);
    connect(btnExportX509Tool, &QToolButton::clicked, actSendSelReq, &QAction::trigger);
    actExportX509->setText(tr8("Сохранить в файл"));
    actExportX509->setToolTip(tr8("Сохранить отмеченный запрос в виде файла формата PKCS#10 "));
    actCheckStatus->setVisible(viewerSettings().cmpMode == 0);
  } else {
    updateExportMenu(exportMenuItem, true);
    updateExportMenu(treeSave, true);
    // The caption of actExportX509 is brought up to date for the object before the two menu
    // entries copy it.
    updateExportCaption(object);
    exportMenuItem->setText(actExportX509->text());
    if (treeSave != nullptr) treeSave->setText(actExportX509->text());
    disconnect(btnExportX509Tool, &QToolButton::clicked, nullptr, nullptr);
    btnExportX509Tool->setMenu(nullptr);
    btnExportX509Tool->setPopupMode(QToolButton::DelayedPopup);
    btnExportX509Tool->setDefaultAction(actExportX509);
    actCheckStatus->setVisible(false);
  }
  updateEnabledEx();
}

// The enabling of the key-change frame's own commands.
void TViewPrivatesFrameEx::updateEnabledEx() {
  updateEnabled();
  TCBaseUserKeysContext* ctx = csp != nullptr ? csp->ctx() : nullptr;
  TZeX509Base* object = currentObject();
  const bool holds = csp != nullptr && !csp->empty();
  // The planned change needs a purpose with a current object and no next one, for signature or
  // agreement; on the signature side the current object must be a certificate. isHidden is asked
  // instead of isVisible because it reports an explicit hide and stays false while merely the
  // window is not yet shown.
  actCheckAndChangeKeys->setEnabled(holds && pgc1->isTabVisible(pgc1->indexOf(ts[0])) && !pgc1->isHidden() &&
                                    ((actCert != nullptr && actCert->getClass() == 2 && nextCert == nullptr) ||
                                     (actKaObject != nullptr && nextKaObject == nullptr)));
  actAddEncodeKey->setEnabled(object != nullptr);
  // A container whose sole object is the next agreement one is left out of sweeping.
  actSweep->setEnabled(holds && !(nextKaObject != nullptr && actCert == nullptr && nextCert == nullptr &&
                                  actKaObject == nullptr));
  actPfxInfo->setEnabled(holds && ctx != nullptr && ctx->isFile());
  actImportCertHTTP->setEnabled(holds && csp->reqCount() > 0);
  actCheckStatus->setEnabled(object != nullptr && object->getClass() == 3);
  actSendSelReq->setEnabled(actCheckStatus->isEnabled());
}

// Finds the certificate that an early change should replace. On a null result, why holds the text
// that the caller shows, so each failing path has to set it.
TZeX509* TViewPrivatesFrameEx::earlyChangeCertificate(QString& why) {
  const QString choose = tr8("Выберите сертификат действующего ключа, который нужно сменить.");
  const QString waiting = tr8("Новые ключи этого назначения уже сгенерированы и ожидают ввода в действие.");
  TZeX509Base* object = nullptr;
  if (listsFrame_ != nullptr && listsFrame_->shown()) {
    QTreeWidgetItem* node = listsFrame_->tv1->currentItem();
    // In the tree only direct children of the current keys node qualify; a selected group or an
    // entry below another node is turned away.
    if (node == nullptr || listsFrame_->actKeysNode() == nullptr || node->parent() != listsFrame_->actKeysNode()) {
      why = choose;
      return nullptr;
    }
    object = nodeObject(node);
  } else {
    object = currentObject();
    if (object == nullptr || (object != actCert && object != actKaObject)) {
      why = choose;
      return nullptr;
    }
    // New keys for the same purpose are already waiting, so another change is refused with its own
    // text and not with the request to choose a certificate.
    if ((object == actCert && nextCert != nullptr) || (object == actKaObject && nextKaObject != nullptr)) {
      why = waiting;
      return nullptr;
    }
  }
  if (object == nullptr || object->getClass() != 2) {
    why = choose;
    return nullptr;
  }
  return static_cast<TZeX509*>(object);
}

void TViewPrivatesFrameEx::chgKeysExecute() {
  const char* caption = "Смена ключей";
  if (csp == nullptr || csp->empty()) return refuse(tr8("Контейнер личных ключей не загружен."), caption);
  QString why;
  TZeX509* cert = earlyChangeCertificate(why);
  if (cert == nullptr) return refuse(why, caption);
  // Start certificates go through the planned check, which can replace signature and agreement
  // keys in one run, while the path below handles a single purpose.
  if (cert->isStart()) {
    checkPlannedKeyChange(true);
    return;
  }
  const uint32_t kinds = cert->getFlags() & (kKeysSign | kKeysAgreement);
  if (kinds == 0) {
    // Without key usage the certificate names neither signature nor key-agreement keys, so
    // there is nothing the change could make new keys for.
    refuse(fill(tr8("В сертификате ключей владельца \"%s\" не указано назначение ключей (ЭП или согласование "
                    "ключей): сменить эти ключи невозможно."),
                {q(ownerName(cert))}),
           caption);
    return;
  }
  // This also covers a choice made in the tree, where earlyChangeCertificate does not look for a
  // next object.
  if (csp->ctx()->alreadyGenerated(kinds, true)) {
    messageViewBox(nullptr,
                   fill(tr8("Запрос на сертификат ключа %s уже присутствует в данном контейнере!"), {purposeOf(cert)}),
                   tr8("Смена ключей"), MB_OK | MB_ICONERROR);
    return;
  }
  // The question and its log entry apply while isExpired(-1) is false. Otherwise the change starts
  // without asking, since there is no remaining term to give up.
  if (!cert->isExpired(-1)) {
    const QString word = tr8(cert->isForSign() ? "ЭП" : "связи");
    const QString name = q(cert->commonName());
    const QString text = fill(tr8("Сертификат ключей %s владельца \"%s\" окончит свое действие %s.\nВыполнить "
                                  "досрочную смену ключей?"),
                              {word, name, q(cert->getNotAfter().toPretty(true, false))});
    if (messageViewDlg(text, mtConfirmation, msgBtn(mbYes) | msgBtn(mbNo)) != mrYes) return;
    QV_HLogFmtText(0x40900006u, "%s",
                   fill(tr8("Инициирована досрочная смена ключей %s владельца \"%s\""), {word, name}).toUtf8().constData());
  }
  TCLogGrabber grabber;
  grabber.startLogGrab(true);
  uint32_t st = 0;
  if (kinds & kKeysSign) st = changeKeysOfKind(cert, kKeysSign, tr8("ключа ЭП"), csp);
  else st = changeKeysOfKind(cert, kKeysAgreement, tr8("ключа связи"), csp);
  // No message is needed: changeKeysOfKind has already shown the error, or the user has cancelled.
  if (zexIsError(st)) return;
  afterKeysGenerated(kinds);
  refreshView();
  grabber.stopLogGrab(false);
  showResult(grabber, 16);
}

void TViewPrivatesFrameEx::addEncodeKeyExecute() {
  if (csp == nullptr || csp->empty()) return;
  if (csp->ctx()->alreadyGenerated(kKeysAgreement, false)) {
    messageViewBox(nullptr, tr8("В текужем контенере уже присутсвтуют ключи связи!"), tr8("Генерация ключей"),
                   MB_OK | MB_ICONERROR);
    return;
  }
  TCLogGrabber grabber;
  grabber.startLogGrab(true);
  // There is no certificate to take the parameters from, so they come from the default template
  // file in the program folder. Without that file's contents no keys are made.
  const TCString file = getDefTemplateFileName(programFolder().c_str());
  TZeXP12Template pattern;
  uint32_t st = loadP12Template(file.c_str(), pattern);
  if (zexIsError(st)) {
    grabber.stopLogGrab(false);
    showStatusError(st, fill(tr8("Загрузка шаблона криптопараметров системы из файла \"%s\""), {q(file)}));
    return;
  }
  st = csp->addEncodeKeys(nullptr, nullptr, &pattern);
  if (zexIsError(st)) {
    grabber.stopLogGrab(false);
    showStatusError(st, tr8("Добавление ключей связи в контейнер"));
    return;
  }
  // Just the agreement kind is passed, so a signature request that may be in the container is not
  // sent or saved again.
  afterKeysGenerated(kKeysAgreement);
  refreshView();
  grabber.stopLogGrab(false);
  showResult(grabber, 16);
}

void TViewPrivatesFrameEx::lockCertExecute() {
  // A hidden command does nothing and says nothing. The checks below repeat the conditions of
  // updateActions because the selection may have changed since it last ran.
  if (!actLockCert->isVisible() || !serviceReady(cmpClient != nullptr, "Блокирование ключей")) return;
  TZeX509Base* object = currentObject();
  if (object == nullptr || object->getClass() != 2) {
    refuse(tr8("Выберите сертификат, который нужно блокировать."), "Блокирование ключей");
    return;
  }
  auto* cert = static_cast<TZeX509*>(object);
  if (cert->isStart()) {
    refuse(tr8("Стартовый сертификат не блокируется: его заменяет сертификат очередных ключей."),
           "Блокирование ключей");
    return;
  }
  if (cert->getStatus() != ZEX_CERT_VALID) {
    refuse(fill(tr8("Блокировать можно только действующий сертификат; статус сертификата ключей владельца "
                    "\"%s\": %s."),
                {q(ownerName(cert)), q(cert->getStatusText(true))}),
           "Блокирование ключей");
    return;
  }
  const QString text = fill(tr8("Сформировать запрос на блокирование сертификата ключа %s, владелец \"%s\"?\n"
                                "ВНИМАНИЕ! Отменить блокировку сможет только администратор ЦСК!"),
                            {purposeOf(cert), q(cert->commonName())});
  if (messageViewBox(nullptr, text, tr8("Блокирование ключей"), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  TCLogGrabber grabber;
  grabber.startLogGrab(true);
  const uint32_t st = cmpClient->sendRevocationRequest(cert, 6, 0);
  grabber.stopLogGrab(false);
  if (zexIsError(st)) showStatusError(st, tr8("Формирование запроса на блокирование сертификата"));
  else showResult(grabber, 16);
}

void TViewPrivatesFrameEx::sweepExecute() {
  if (csp == nullptr || csp->empty()) return;
  // The sweep also takes the previous key-agreement keys, which need not have ended yet.
  if (messageViewDlg(tr8("При выполнении функции очистки из контейнера будут удалены все просроченные ключи и "
                         "сертификаты, а также предыдущие ключи связи\n Продолжить?"),
                     mtConfirmation, msgBtn(mbYes) | msgBtn(mbNo)) != mrYes)
    return;
  TCLogGrabber grabber;
  grabber.startLogGrab(true);
  // The sweep runs inside one update, and the status of endUpdate is reported as that of saving
  // the container. The view is refreshed whatever the status, so it shows what the container now
  // holds.
  csp->beginUpdate();
  const int swept = csp->sweep();
  const uint32_t st = csp->endUpdate(false);
  refreshView();
  grabber.stopLogGrab(false);
  if (zexIsError(st)) showStatusError(st, tr8("Сохранение контейнера личных ключей"));
  else if (swept < 1) messageViewDlg(tr8("В контейнере нет данных, подлежащих очистке"), mtInformation, msgBtn(mbOK));
  else showResult(grabber, 1);
}

void TViewPrivatesFrameEx::pfxInfoExecute() {
  if (csp == nullptr || csp->empty() || csp->ctx() == nullptr || !csp->ctx()->isFile()) return;
  TCString html;
  csp->ctx()->get_pfx_info(html);
  showHtmlText(q(html), tr8("Информация о контейнере личных ключей"), 3);
}

void TViewPrivatesFrameEx::importCertHttpExecute() {
  if (csp == nullptr || csp->empty()) return;
  if (!serviceReady(cmpClient != nullptr, "Получить сертификат")) return;
  if (csp->reqCount() < 1) {
    refuse(tr8("В контейнере нет запросов на сертификат, по которым можно получить сертификат."),
           "Получить сертификат");
    return;
  }
  TCLogGrabber grabber;
  grabber.startLogGrab(true);
  // The outcome is not tested here: the user learns it from the grabbed log, which is shown in
  // either case after the refresh.
  cmpClient->loadIssuedCertificates(nullptr, 3);
  refreshView();
  grabber.stopLogGrab(false);
  showResult(grabber, 1);
}

void TViewPrivatesFrameEx::sendSelReqExecute() {
  TZeX509Base* object = currentObject();
  if (!serviceReady(cmpClient != nullptr, "Отправить на регистрацию")) return;
  if (object == nullptr || object->getClass() != 3) {
    refuse(tr8("Выберите запрос на сертификат, который нужно отправить на регистрацию."), "Отправить на регистрацию");
    return;
  }
  TCLogGrabber grabber;
  grabber.startLogGrab(true);
  // The request is named by its key identifier, so the client works on the container's copy and
  // not on the object the page displays.
  cmpClient->sendContainerRequest(object->getKeyID(), true);
  refreshView();
  grabber.stopLogGrab(false);
  showResult(grabber, 1);
}

void TViewPrivatesFrameEx::checkStatusExecute() {
  TZeX509Base* object = currentObject();
  if (!serviceReady(cmpClient != nullptr, "Статус запроса")) return;
  if (object == nullptr || object->getClass() != 3 || csp->ctx() == nullptr) {
    refuse(tr8("Выберите запрос на сертификат, статус которого нужно узнать."), "Статус запроса");
    return;
  }
  const TCASN1OctetString& keyId = object->getKeyID();
  // The selected object is matched to the container's own entry by key identifier, because the
  // kind that decides the type sent to the service is read from that entry. If no entry is found,
  // the query is not made.
  TCX509ObjBuffer* request = csp->ctx()->findCertReq(TCIdentifier(keyId), true);
  if (request == nullptr) {
    refuse(tr8("Выбранный запрос не найден среди запросов контейнера."), "Статус запроса");
    return;
  }
  const int type = request->kind() != 0 ? 8 : 3;
  const TCString id = keyId.toHex(false);
  int value = 0;
  TCString description;
  const uint32_t st = cmpClient->jcmpStatus(type, id.c_str(), value, &description);
  const QString purpose = purposeOf(object);
  const QString owner = q(ownerName(object));
  if (zexIsError(st)) {
    showStatusError(st, fill(tr8("Получение статуса запроса на сертификат ключа %s, владедец: \"%s\", id:%s"),
                             {purpose, owner, q(id)}));
    return;
  }
  messageViewBox(nullptr,
                 fill(tr8("Владелец:%s, ID:%s, тип: ключ %s, статус: \"%s\"\n"), {owner, q(id), purpose, q(description)}),
                 tr8("Статус запроса"), MB_OK | MB_ICONINFORMATION);
}

// The callback rebuilds the client from the edited settings, so turning the service on or off
// changes the menus without a restart.
void TViewPrivatesFrameEx::editConfigExecute() { editViewerConfig([this] { setupCmpClient(); }); }

// The update command stays visible only if the dialog returns something other than 0.
void TViewPrivatesFrameEx::editUpdateParsExecute() { actUpdateNow->setVisible(editUpdateParams(1) != 0); }

void TViewPrivatesFrameEx::updateNowExecute() { runUpdateFromGUI(window()); }

void TViewPrivatesFrameEx::styleExecute() { showStyleSelector(); }

void TViewPrivatesFrameEx::aboutExecute() {
  const QString title = q(appTitle());
  showAbout(2012, kWorkFrameAboutModules, title);
}
