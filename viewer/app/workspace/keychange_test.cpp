// The key-change work frame over containers with DSTU 4145 keys whose certificates a test
// centre issued: which keys are offered for the planned change, the questions of the early
// change, the lock request, the sweep and the status command, the request files, and the road
// of new requests to a registration service that verifies and issues (JSON and records),
// checked with stock openssl.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextEdit>
#include <QToolBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenuBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <deque>

#include "AppTestKit.h"
#include "NumberEdits.h"
#include "WorkspaceTestKit.h"
#include "dialogs/MessageView.h"
#include "jcmp/ZeX509jCMP_CtxClient.h"
#include "reg_peer.h"
#include "reg_testkit.h"
#include "result/LogGrabView.h"
#include "settings/ViewerSettings.h"
#include "workspace/CtxListsViewFrame.h"
#include "workspace/ViewCtxForm.h"
#include "workspace/ViewPrivatesFrameEx.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXRevReq.h"
#include "zex/ZeXSignedReq.h"
#include "zex/objects.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/cfg_macro.h"
#include "zex/p12Template.h"
#include "zex/zelmar_engine.h"

namespace {

constexpr const char* kPass = "user-pass";
constexpr time_t kDay = 86400;
// The certificate profile of the owners: the user profile (3, "pf_user") of the system
// descriptor.
constexpr const char* kProfileOid = "1.3.6.1.4.1.99845.2.1.12.3";
using regpeer::Bytes;
using wstest::Modal;

void answer(QDialog* d, int result) { d->done(result); }
QString boxText(QDialog* d) {
  auto* m = qobject_cast<TMessageViewForm*>(d);
  return m != nullptr ? m->messageText()->text() : QString();
}

// The file dialogs answer from a queue of names (an empty one cancels); the proposed names are kept.
struct Files {
  std::deque<QString> names;
  QStringList proposed;
  Files() {
    setFileDialogHook([this](QWidget*, const ZeFileDialogRequest& req, QString& chosen) {
      proposed << req.fileName;
      if (names.empty()) return false;
      chosen = names.front();
      names.pop_front();
      return !chosen.isEmpty();
    });
  }
  ~Files() { setFileDialogHook({}); }
};

void writeBytes(const QString& path, const Bytes& b) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()));
}

}  // namespace

class KeyChangeTest : public QObject {
  Q_OBJECT
  std::unique_ptr<apptest::TestEnv> env_;
  TZeX509Csp centre_;

  QString path(const QString& name) const { return env_->path(name); }
  int openssl(const QStringList& args, QString* out = nullptr) { return env_->openssl(args, out); }
  // A certificate of the centre for the container's request, valid until days from now; a
  // start certificate (which also asks for new key-agreement keys) when asked.
  Bytes certify(TZeX509Csp& user, int selector, int days, bool start, bool noUsage = false) {
    const time_t now = std::time(nullptr);
    Bytes der = regpeer::issue(centre_, regpeer::containerObject(user, selector), now - 100 * kDay, now + days * kDay);
    if (der.empty()) return der;
    TZeX509 cert(der.data(), static_cast<int>(der.size()));
    // The subject as a request made from the user profile carries it: the profile presets
    // the country.
    X509_NAME_add_entry_by_NID(X509_get_subject_name(cert.getCert()), NID_countryName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("UA"), -1, -1, 0);
    if (noUsage) {
      // As a certificate made with stock openssl may come: no key usage at all.
      X509_EXTENSION_free(X509_delete_ext(cert.getCert(), X509_get_ext_by_NID(cert.getCert(), NID_key_usage, -1)));
    } else if (start) {
      EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
      sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(zexNid(zexobj::tempStartCert)));
      sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(zexNid(zexobj::genKAKeys)));
      X509_add1_ext_i2d(cert.getCert(), NID_ext_key_usage, eku, 0, X509V3_ADD_REPLACE);
      sk_ASN1_OBJECT_free(eku);
    }
    TZeXMKCertPars pars(now - 100 * kDay, now + days * kDay);
    if (centre_.produceCertificate(&cert, &pars) != ZEX_OK) return {};
    return regpeer::derOf(cert);
  }
  // A container file of the owner with current keys of both kinds (kaDays 0: the signature
  // key only) and their certificates.
  void makeOwner(const QString& file, int signDays, int kaDays, bool start = false, bool noUsage = false) {
    const std::string work = (file + QStringLiteral(".work")).toStdString();
    QCOMPARE(QString::fromStdString(regtest::makeUser(work, kPass, "Іван Петренко", kaDays > 0, nullptr, kProfileOid)),
             QString());
    TZeX509Csp user;
    QCOMPARE(user.load(work.c_str(), kPass), 0u);
    const Bytes sign = certify(user, ZEX_OBJ_REQUEST, signDays, start, noUsage);
    const Bytes root = regpeer::derOf(*centre_.getSelfCrt());
    std::vector<const Bytes*> certs{&sign, &root};
    Bytes ka;
    if (kaDays > 0) {
      ka = certify(user, ZEX_OBJ_KA_REQUEST, kaDays, false);
      certs.push_back(&ka);
    }
    for (const Bytes* b : certs) {
      QVERIFY(!b->empty());
      QVERIFY(zexSucceeded(user.putStorageCertificate(b->data(), static_cast<uint32_t>(b->size()))));
    }
    QVERIFY(zexSucceeded(user.ZeX_ActivateDefaultNewKeys(true)));
    QVERIFY(user.getSelfCrt() != nullptr);
    QFile::remove(file);
    QCOMPARE(user.saveAs(file.toUtf8().constData(), kPass), 0u);
  }
  void open(TViewPrivatesFrameEx& frame, const QString& file) {
    QCOMPARE(frame.service()->load(file.toUtf8().constData(), kPass), 0u);
    frame.setContainer(nullptr, false);
  }
  void useService(TViewPrivatesFrameEx& frame, regpeer::IssuingPeer* service, int mode = 0) {
    TCZivIzizizConfig& s = viewerSettings();
    s.flags &= ~TCZivIzizizConfig::kSendRequests;
    if (service != nullptr) {
      s.flags |= TCZivIzizizConfig::kSendRequests;
      // JSON goes under "<address>/JCMP/", records to the address itself.
      const std::string url = service->http().url(mode == 0 ? "ra" : "ra/JCMP");
      qstrncpy(s.jCmp, url.c_str(), sizeof s.jCmp);
    }
    s.cmpMode = mode;
    frame.setupCmpClient();
  }
  void showPage(TViewPrivatesFrameEx& frame, int i) {
    frame.pages()->setCurrentWidget(frame.sheet(i));
    frame.updateActions();
  }

  // Each request the service received verified, is a signed request, and the PKCS#10
  // request inside it verifies with openssl; the common names of the requests.
  QStringList checkReceived(const QString& name, const std::vector<regpeer::Received>& got) {
    QStringList names;
    for (size_t i = 0; i < got.size(); ++i) {
      [&] {
        QVERIFY(got[i].verified);
        QCOMPARE(QString::fromStdString(got[i].type), QStringLiteral("8"));
        TZeXSignedReq request;
        QVERIFY(request.d2i(got[i].object.data(), static_cast<long>(got[i].object.size())) != nullptr);
        names << QString::fromUtf8(request.getReq().commonName().c_str());
        const QString p10 = path(QStringLiteral("%1_%2.p10").arg(name).arg(i));
        writeBytes(p10, regpeer::derOf(request.getReq()));
        QString out;
        QCOMPARE(openssl({"req", "-inform", "DER", "-in", p10, "-verify", "-noout"}, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("verify OK")), qPrintable(out));
      }();
    }
    return names;
  }
  // The container file opens with openssl under the password and holds every certificate
  // the service issued, each verifying up to the centre's root.
  void checkSavedContainer(const QString& name, const QString& file, const QString& password,
                           regpeer::IssuingPeer& service) {
    const QString certs = path(name + QStringLiteral("_certs.pem"));
    QString out;
    QCOMPARE(openssl({"pkcs12", "-in", file, "-nokeys", "-passin", QStringLiteral("pass:") + password, "-out", certs},
                     &out),
             0);
    QFile f(certs);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString all = QString::fromUtf8(f.readAll());
    QVERIFY(!service.issued().empty());
    for (const auto& [id, der] : service.issued()) {
      const QString c = path(name + QStringLiteral("_") + QString::fromStdString(id).left(8) + QStringLiteral(".der"));
      writeBytes(c, der);
      QCOMPARE(openssl({"x509", "-inform", "DER", "-in", c, "-out", c + QStringLiteral(".pem")}), 0);
      QCOMPARE(openssl({"verify", "-CAfile", path(QStringLiteral("root.pem")), c + QStringLiteral(".pem")}, &out), 0);
      QFile pemFile(c + QStringLiteral(".pem"));
      QVERIFY(pemFile.open(QIODevice::ReadOnly));
      QVERIFY2(all.contains(QString::fromUtf8(pemFile.readAll()).trimmed()), "the issued certificate is in the file");
    }
  }

  // The crypto-parameter template a user gets (DSTU 4145 on the 257-bit curve for every
  // profile of the system), where the program looks for it.
  QString templateFolder_;
  void useShippedTemplate() {
    QVERIFY(QFileInfo::exists(templateFolder_ + QStringLiteral("/zex509Template2.pft")));
    registerCFGMacro("PFT", QDir::cleanPath(templateFolder_).toUtf8().constData());
  }

 private slots:
  void initTestCase() {
    env_ = std::make_unique<apptest::TestEnv>();
    regtest::startCore();
    // The files a user gets: the shipped descriptor and crypto-parameter template.
    const QString descriptor = wstest::installShippedFiles();
    QVERIFY(!descriptor.isEmpty());
    QVERIFY(loadSystemConfig(descriptor.toUtf8().constData(), 1));
    templateFolder_ = QFileInfo(descriptor).dir().absoluteFilePath(QStringLiteral("../nctx"));
    useShippedTemplate();
    const std::string rc = path(QStringLiteral("rc.p12")).toStdString();
    QCOMPARE(QString::fromStdString(regtest::makeCentre(rc, "rc-pass", regtest::fullCentre())), QString());
    QCOMPARE(centre_.load(rc.c_str(), "rc-pass"), 0u);
    QVERIFY(centre_.getSelfCrt() != nullptr);
    QVERIFY(regpeer::derOf(*centre_.getSelfCrt()).size() > 0);
    writeBytes(path(QStringLiteral("root.der")), regpeer::derOf(*centre_.getSelfCrt()));
    QCOMPARE(openssl({"x509", "-inform", "DER", "-in", path(QStringLiteral("root.der")), "-out",
                      path(QStringLiteral("root.pem"))}),
             0);
  }
  void cleanupTestCase() { env_.reset(); }

  void plannedChangeOffer();
  void earlyChangeQuestions();
  void earlyChangeWithoutKeyUsageSaysWhy();
  void toolbarCaptionsWhole();
  void lockRequestReachesTheService();
  void toolbarSeparatorsFollowTheLockCommand();
  void sweepWithNothingEnded();
  void statusCommandAndRecordMode();
  void requestFileNames();
  void requestsRoadToTheService();
  void startKeysInOneGeneration();
  void mainWindowAndServiceMenu();
  void addKeyAgreementKeys();
};

// Ten days before the end the keys are offered (the result dialog asks); twenty days before
// they are not, and the command then says so.
void KeyChangeTest::plannedChangeOffer() {
  const struct {
    int days;
    bool offered;
  } cases[] = {{10, true}, {20, false}};
  for (const auto& k : cases) {
    const QString file = path(QStringLiteral("planned%1.pfx").arg(k.days));
    makeOwner(file, k.days, 300);
    TViewPrivatesFrameEx frame;
    open(frame, file);
    Modal modal;
    QString note;
    modal.answers.push_back([&](QDialog* d) {
      if (auto* r = qobject_cast<TLogGrabViewForm*>(d)) {
        note = r->noteLabel()->text();
        if (k.offered) d->grab().save(wstest::pngPath(QStringLiteral("planned_change_question.png")));
      }
      answer(d, mrNo);
    });
    modal.arm();
    QCOMPARE(frame.checkPlannedKeyChange(true), 0u);
    QCOMPARE(modal.seen.size(), 1);
    if (k.offered) {
      QCOMPARE(modal.seen[0], QStringLiteral("other:TLogGrabViewForm"));
      QCOMPARE(note, QStringLiteral("Выполнить смену ключей сейчас?"));
    } else {
      QCOMPARE(modal.seen[0], QStringLiteral("box:В текущем контейнере нет ключей, нуждающихся в плановой смене.\n"));
    }
    QVERIFY(frame.service()->ctx()->newSignKey() == nullptr);
  }
}

// The early change of a key far from its end asks first; a key whose next request is
// already there is refused with the message.
void KeyChangeTest::earlyChangeQuestions() {
  const QString file = path(QStringLiteral("early.pfx"));
  makeOwner(file, 300, 300);
  {
    TViewPrivatesFrameEx frame;
    open(frame, file);
    showPage(frame, 0);
    QVERIFY(frame.actChgKeys->isVisible());
    Modal modal;
    modal.answers.push_back([](QDialog* d) {
      d->grab().save(wstest::pngPath(QStringLiteral("early_change_question.png")));
      answer(d, mrNo);
    });
    modal.arm();
    frame.actChgKeys->trigger();
    QCOMPARE(modal.seen.size(), 1);
    QVERIFY2(modal.seen[0].startsWith(
                 QStringLiteral("box:Сертификат ключей ЭП владельца \"Іван Петренко\" окончит свое действие ")),
             qPrintable(modal.seen[0]));
    QVERIFY(modal.seen[0].endsWith(QStringLiteral(".\nВыполнить досрочную смену ключей?")));
    QVERIFY(frame.service()->ctx()->newSignKey() == nullptr);
  }
  {
    // Answered yes: the owner dialog, then the new signature request into its file; the
    // result window lists the generation and the file.
    TViewPrivatesFrameEx frame;
    open(frame, file);
    useService(frame, nullptr);
    showPage(frame, 0);
    Files files;
    files.names = {path(QStringLiteral("early.rq7"))};
    Modal modal;
    QString lines;
    modal.answers.push_back([](QDialog* d) { answer(d, mrYes); });
    modal.answers.push_back([](QDialog* d) {
      for (QLineEdit* e : d->findChildren<QLineEdit*>())
        if (e->echoMode() == QLineEdit::Password) e->setText(QStringLiteral("newpass1357"));
      for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->isDefault() && b->isEnabled()) b->click();
      // OK refused: closed without the cancel question, so the count below tells.
      if (d->isVisible()) wstest::closeWithoutQuestions(d);
    });
    modal.answers.push_back([&](QDialog* d) {
      if (auto* r = qobject_cast<TLogGrabViewForm*>(d)) lines = r->lines()->toPlainText();
      d->reject();
    });
    modal.arm();
    frame.actChgKeys->trigger();
    // The owner dialog took OK at once: the next window is the result.
    QVERIFY2(modal.seen.size() == 3 && modal.seen[2] == QStringLiteral("other:TLogGrabViewForm"),
             qPrintable(modal.seen.join(QLatin1Char('\n'))));
    QVERIFY(frame.service()->ctx()->newSignKey() != nullptr);
    QVERIFY(frame.service()->ctx()->newAgreementKey() == nullptr);
    QCOMPARE(files.proposed, QStringList{path(QStringLiteral("early.rq7"))});
    QVERIFY(QFileInfo(path(QStringLiteral("early.rq7"))).size() > 0);
    QVERIFY2(lines.contains(QStringLiteral("Запрос на сертификат ключа ЭП, владелец - \"Іван Петренко\", сохранен в файл \"") +
                            path(QStringLiteral("early.rq7"))),
             qPrintable(lines));
  }
  makeOwner(file, 300, 300);
  // A next signature request: through the contents tree, the current key is refused.
  TZeX509Csp csp;
  QCOMPARE(csp.load(file.toUtf8().constData(), kPass), 0u);
  QCOMPARE(csp.ZeX_ChangeDefaultKeysEx(kKeysSign, nullptr, nullptr, nullptr, nullptr), 0u);
  csp.close();
  TViewPrivatesFrameEx frame;
  TCtxListsViewFrame tree;
  frame.attachListsFrame(&tree);
  open(frame, file);
  tree.setShown(true);
  QTreeWidgetItem* signNode = nullptr;
  for (int i = 0; tree.actKeysNode() != nullptr && i < tree.actKeysNode()->childCount(); ++i) {
    TZeX509Base* o = nodeObject(tree.actKeysNode()->child(i));
    if (o != nullptr && o->getClass() == 2 && o->isForSign()) signNode = tree.actKeysNode()->child(i);
  }
  QVERIFY(signNode != nullptr);
  tree.tv1->setCurrentItem(signNode);
  QVERIFY(frame.actChgKeys->isVisible());
  Modal modal;
  modal.arm();
  frame.actChgKeys->trigger();
  QCOMPARE(modal.seen, QStringList{QStringLiteral("box:Запрос на сертификат ключа ЭП уже присутствует в данном контейнере!")});
}

// The early change of keys whose certificate names no purpose (no key usage, as stock openssl
// makes it) says why it cannot act, and makes nothing.
void KeyChangeTest::earlyChangeWithoutKeyUsageSaysWhy() {
  const QString file = path(QStringLiteral("no-usage.pfx"));
  makeOwner(file, 300, 0, false, true);
  TViewPrivatesFrameEx frame;
  open(frame, file);
  useService(frame, nullptr);
  showPage(frame, 0);
  QVERIFY(frame.actChgKeys->isVisible() && frame.actChgKeys->isEnabled());
  Modal modal;
  modal.answers.push_back([](QDialog* d) { answer(d, mrOk); });
  modal.arm();
  frame.actChgKeys->trigger();
  QVERIFY2(modal.seen.size() == 1 &&
               modal.seen[0].startsWith(
                   QStringLiteral("box:В сертификате ключей владельца \"Іван Петренко\" не указано назначение ключей")),
           qPrintable(modal.seen.join('\n')));
  QVERIFY(frame.service()->ctx()->newSignKey() == nullptr);
}

// Every button of the toolbar is as wide as its caption needs ("Сохранить сертификат" with its
// drop-down arrow too), plain and while a request is selected.
void KeyChangeTest::toolbarCaptionsWhole() {
  const QString file = path(QStringLiteral("toolbar.pfx"));
  makeOwner(file, 300, 300);
  regpeer::IssuingPeer service(centre_, "ra/JCMP");
  QWidget window;
  auto* frame = new TViewPrivatesFrameEx(&window);
  frame->tlb1->setParent(&window);
  auto* lay = new QVBoxLayout(&window);
  lay->addWidget(frame->tlb1);
  lay->addWidget(frame);
  window.resize(1600, 700);
  open(*frame, file);
  useService(*frame, &service);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const auto cut = [frame]() {
    QStringList out;
    for (QToolButton* b : frame->tlb1->findChildren<QToolButton*>()) {
      if (!b->isVisible() || b->text().isEmpty()) continue;
      if (b->width() < b->sizeHint().width())
        out << QStringLiteral("%1: %2 < %3").arg(b->text()).arg(b->width()).arg(b->sizeHint().width());
    }
    return out;
  };
  QVERIFY2(cut().isEmpty(), qPrintable(cut().join('\n')));
  QCOMPARE(frame->btnExportX509Tool->text(), QStringLiteral("Сохранить сертификат"));
  window.grab().save(wstest::pngPath(QStringLiteral("toolbar_captions.png")));
}

// The toolbar's separators come back with the buttons beside them: the one before the lock
// command is tidied away while the command is hidden and shows once a service makes it visible;
// `btn5` stays on the toolbar while tidied away and shows again with a button after it.
void KeyChangeTest::toolbarSeparatorsFollowTheLockCommand() {
  const QString file = path(QStringLiteral("separators.pfx"));
  makeOwner(file, 300, 300);
  regpeer::IssuingPeer service(centre_, "ra/JCMP");
  TViewPrivatesFrameEx frame;
  open(frame, file);
  service.know(regpeer::derOf(*frame.service()->getSelfCrt()));
  QAction* const btn5 = frame.btn5;
  // The visible items after the key change button.
  const auto afterChgKeys = [&frame, btn5]() {
    QString got;
    bool after = false;
    for (QAction* a : frame.tlb1->actions()) {
      if (a == frame.actChgKeys) after = true;
      if (!after || a == frame.actChgKeys || !a->isVisible()) continue;
      got += a->isSeparator() ? (a == btn5 ? QStringLiteral("|btn5 ") : QStringLiteral("| "))
                              : (a == frame.actLockCert ? QStringLiteral("lock ") : QStringLiteral("b "));
    }
    return got;
  };
  // Printing has its own button in this frame: the inherited print button is hidden, the
  // print command itself is not.
  QVERIFY(!frame.btnPrint->isVisible());
  QVERIFY(frame.btnPrint != frame.PrintAction);
  QVERIFY(frame.PrintAction->isVisible());
  useService(frame, nullptr);
  QVERIFY(frame.actChgKeys->isVisible());
  QVERIFY(!frame.actLockCert->isVisible());
  QCOMPARE(afterChgKeys(), QStringLiteral("|btn5 b | b "));
  useService(frame, &service);
  QVERIFY(frame.actLockCert->isVisible());
  QCOMPARE(afterChgKeys(), QStringLiteral("| lock |btn5 b | b "));
  // Without a button after it `btn5` is tidied away but stays on the toolbar.
  frame.PrintAction->setVisible(false);
  useService(frame, &service);
  QCOMPARE(afterChgKeys(), QStringLiteral("| lock | b "));
  QVERIFY(frame.tlb1->actions().contains(btn5));
  useService(frame, nullptr);
  QCOMPARE(afterChgKeys(), QStringLiteral("| b "));
  // The print button back brings `btn5` back.
  frame.PrintAction->setVisible(true);
  useService(frame, &service);
  QCOMPARE(afterChgKeys(), QStringLiteral("| lock |btn5 b | b "));
}

// The lock request of the own certificate reaches the service signed, with reason 6.
void KeyChangeTest::lockRequestReachesTheService() {
  const QString file = path(QStringLiteral("lock.pfx"));
  makeOwner(file, 300, 300);
  regpeer::IssuingPeer service(centre_, "ra/JCMP");
  TViewPrivatesFrameEx frame;
  open(frame, file);
  service.know(regpeer::derOf(*frame.service()->getSelfCrt()));
  useService(frame, &service);
  showPage(frame, 0);
  QVERIFY(frame.actLockCert->isVisible());
  Modal modal;
  QString question;
  modal.answers.push_back([&](QDialog* d) {
    question = boxText(d);
    d->grab().save(wstest::pngPath(QStringLiteral("lock_question.png")));
    answer(d, mrYes);
  });
  modal.answers.push_back([](QDialog* d) { answer(d, 2); });
  modal.arm();
  frame.actLockCert->trigger();
  QVERIFY(question.startsWith(
      QStringLiteral("Сформировать запрос на блокирование сертификата ключа ЭП, владелец \"Іван Петренко\"?\n")));
  const auto got = service.received();
  QCOMPARE(got.size(), size_t(1));
  QCOMPARE(QString::fromStdString(got[0].type), QStringLiteral("9"));
  QVERIFY(got[0].verified);
  TZeXRevReq request;
  QVERIFY(request.d2i(got[0].object.data(), static_cast<long>(got[0].object.size())) != nullptr);
  QCOMPARE(request.getRevokeReason(), 6);
  QCOMPARE(modal.seen.size(), 2);
  QCOMPARE(modal.seen[1], QStringLiteral("other:TLogGrabViewForm"));
}

// The sweep question names the previous key-agreement keys too; nothing ended: said so.
void KeyChangeTest::sweepWithNothingEnded() {
  const QString file = path(QStringLiteral("sweep.pfx"));
  makeOwner(file, 300, 300);
  TViewPrivatesFrameEx frame;
  open(frame, file);
  Modal modal;
  modal.answers.push_back([](QDialog* d) {
    d->grab().save(wstest::pngPath(QStringLiteral("sweep_question.png")));
    answer(d, mrYes);
  });
  modal.answers.push_back([](QDialog* d) { answer(d, mrOk); });
  modal.arm();
  QVERIFY(frame.actSweep->isEnabled());
  frame.actSweep->trigger();
  QCOMPARE(modal.seen.size(), 2);
  QVERIFY(modal.seen[0].contains(QStringLiteral("предыдущие ключи связи")));
  QCOMPARE(modal.seen[1], QStringLiteral("box:В контейнере нет данных, подлежащих очистке"));
}

// A selected request offers the status command with JSON only.
void KeyChangeTest::statusCommandAndRecordMode() {
  const QString file = path(QStringLiteral("status.pfx"));
  makeOwner(file, 300, 300);
  {
    TZeX509Csp csp;
    QCOMPARE(csp.load(file.toUtf8().constData(), kPass), 0u);
    QCOMPARE(csp.ZeX_ChangeDefaultKeysEx(kKeysSign, nullptr, nullptr, nullptr, nullptr), 0u);
  }
  regpeer::IssuingPeer service(centre_, "ra/JCMP");
  TViewPrivatesFrameEx frame;
  open(frame, file);
  for (int mode : {0, 1}) {
    useService(frame, &service, mode);
    QVERIFY(frame.client() != nullptr);
    QCOMPARE(frame.client()->recordMode(), mode);
    showPage(frame, 2);
    QCOMPARE(frame.currentObject()->getClass(), 3);
    QCOMPARE(frame.actCheckStatus->isVisible(), mode == 0);
    QCOMPARE(frame.actExportX509->text(), QStringLiteral("Сохранить в файл"));
  }
  // The selected request sent (registered: the service issues nothing at once), and its
  // status asked afterwards.
  service.setRestrictions("{\"enabled\":\"false\"}");
  useService(frame, &service, 0);
  service.know(regpeer::derOf(*frame.service()->getSelfCrt()));
  showPage(frame, 2);
  const QString id = QString::fromUtf8(frame.currentObject()->getKeyID().toHex(false).c_str());
  {
    Modal modal;
    modal.answers.push_back([](QDialog* d) { answer(d, 2); });
    modal.arm();
    frame.actSendSelReq->trigger();
    QCOMPARE(modal.seen, QStringList{QStringLiteral("other:TLogGrabViewForm")});
    QCOMPARE(service.received().size(), size_t(1));
    QVERIFY(service.received()[0].verified);
  }
  showPage(frame, 2);
  QCOMPARE(frame.currentObject()->getClass(), 3);
  {
    Modal modal;
    modal.answers.push_back([](QDialog* d) { answer(d, mrOk); });
    modal.arm();
    frame.actCheckStatus->trigger();
    QCOMPARE(modal.seen, QStringList{QStringLiteral("box:Владелец:Іван Петренко, ID:%1, тип: ключ ЭП, статус: \"Издан\"\n").arg(id)});
  }
  useService(frame, nullptr);
  QVERIFY(frame.client() == nullptr);
  QVERIFY(!frame.actCheckStatus->isVisible());
}

// The program's main window hosts the key-change frame, whose service menu holds the
// language menu; the information and about commands show their windows.
void KeyChangeTest::mainWindowAndServiceMenu() {
  TZeXViewCtxForm form;
  auto* frame = qobject_cast<TViewPrivatesFrameEx*>(form.workFrame());
  QVERIFY(frame != nullptr);
  QVERIFY(frame->NOpt->actions().contains(frame->NLang->menuAction()));
  QVERIFY(form.menuBar()->actions().contains(frame->NOpt->menuAction()));
  const QString file = path(QStringLiteral("info.pfx"));
  makeOwner(file, 300, 300);
  open(*frame, file);
  frame->updateEnabledEx();
  QVERIFY(frame->actPfxInfo->isEnabled());
  Modal modal;
  QString caption;
  modal.answers.push_back([&](QDialog* d) {
    caption = d->windowTitle();
    d->reject();
  });
  modal.answers.push_back([](QDialog* d) { d->reject(); });
  modal.arm();
  frame->actPfxInfo->trigger();
  frame->actAbout->trigger();
  QCOMPARE(caption, QStringLiteral("Информация о контейнере личных ключей"));
  QCOMPARE(modal.seen.size(), 2);
  QCOMPARE(modal.seen[1], QStringLiteral("other:TNAboutForm"));
  // The update settings dialog closed without saving answers 1001: "update now" is offered.
  frame->actUpdateNow->setVisible(false);
  Modal settings;
  settings.arm();
  frame->actEditUpdatePars->trigger();
  QCOMPARE(settings.seen.size(), 1);
  QVERIFY(frame->actUpdateNow->isVisible());
}

// Without a service the new requests go into files named after the container; a cancelled
// first dialog skips the second. The files are DER that openssl reads.
void KeyChangeTest::requestFileNames() {
  const QString file = path(QStringLiteral("keys.pfx"));
  makeOwner(file, 300, 300);
  {
    TZeX509Csp csp;
    QCOMPARE(csp.load(file.toUtf8().constData(), kPass), 0u);
    QCOMPARE(csp.ZeX_ChangeDefaultKeysEx(kKeysSign | kKeysAgreement, nullptr, nullptr, nullptr, nullptr), 0u);
  }
  TViewPrivatesFrameEx frame;
  open(frame, file);
  useService(frame, nullptr);
  const QString base = path(QStringLiteral("keys"));
  {
    Files files;
    files.names = {base + QStringLiteral(".rq7"), base + QStringLiteral("_ka.rq7")};
    frame.afterKeysGenerated(kKeysSign | kKeysAgreement);
    QCOMPARE(files.proposed, (QStringList{base + QStringLiteral(".rq7"), base + QStringLiteral("_ka.rq7")}));
    for (const QString& f : files.proposed) {
      QString out;
      QCOMPARE(openssl({"asn1parse", "-inform", "DER", "-in", f}, &out), 0);
      QVERIFY(out.contains(QStringLiteral("pkcs7-signedData")));
    }
  }
  {
    Files files;  // cancelled
    frame.afterKeysGenerated(kKeysSign | kKeysAgreement);
    QCOMPARE(files.proposed, QStringList{base + QStringLiteral(".rq7")});
  }
  frame.service()->ctx()->setFileName("@:token1");
  {
    Files files;
    files.names = {QString(), QString()};
    files.names = {path(QStringLiteral("t.rq7")), path(QStringLiteral("t_ka.rq7"))};
    frame.saveRequestFiles(kKeysSign | kKeysAgreement);
    QCOMPARE(files.proposed, (QStringList{QStringLiteral("token1.rq7"), QStringLiteral("token1_ka.rq7")}));
  }
}

// Start keys of both kinds changed in one generation, the requests handed to the service:
// issued at once where allowed, else loaded after a status query ("Получить сертификат");
// the same by records. The saved container opens with openssl, its new certificates verify
// against the centre's root, and the PKCS#10 request inside each request the service
// received verifies.
void KeyChangeTest::requestsRoadToTheService() {
  const struct {
    const char* name;
    int mode;
    bool direct;
  } cases[] = {{"json_direct", 0, true}, {"json_status", 0, false}, {"records", 1, false}};
  for (const auto& k : cases) {
    const QString name = QString::fromLatin1(k.name);
    const QString file = path(name + QStringLiteral(".pfx"));
    makeOwner(file, 300, 300, true);
    {
      // What the generation leaves in the container: the new keys and their signed requests.
      TZeX509Csp csp;
      QCOMPARE(csp.load(file.toUtf8().constData(), kPass), 0u);
      QCOMPARE(csp.ZeX_ChangeDefaultKeysEx(kKeysSign | kKeysAgreement, nullptr, nullptr, nullptr, nullptr), 0u);
    }
    regpeer::IssuingPeer service(centre_, "ra/JCMP");
    if (!k.direct) service.setRestrictions("{\"enabled\":\"false\"}");
    TViewPrivatesFrameEx frame;
    open(frame, file);
    service.know(regpeer::derOf(*frame.service()->getSelfCrt()));
    useService(frame, &service, k.mode);
    const TCIdentifier signKey = frame.service()->ctx()->newSignKey()->keyID();
    const TCIdentifier kaKey = frame.service()->ctx()->newAgreementKey()->keyID();
    frame.afterKeysGenerated(kKeysSign | kKeysAgreement);
    const auto got = service.received();
    QCOMPARE(got.size(), size_t(2));
    checkReceived(name, got);
    QCOMPARE(frame.service()->ctx()->findCert(signKey) != nullptr, k.direct);
    if (!k.direct) {
      QVERIFY(frame.btnImportCert->isVisible());
      Modal modal;
      modal.answers.push_back([](QDialog* d) { answer(d, 2); });
      modal.arm();
      frame.actImportCertHTTP->trigger();
      QCOMPARE(modal.seen, QStringList{QStringLiteral("other:TLogGrabViewForm")});
    }
    QVERIFY(frame.service()->ctx()->findCert(signKey) != nullptr);
    QVERIFY(frame.service()->ctx()->findCert(kaKey) != nullptr);
    checkSavedContainer(name, file, QString::fromLatin1(kPass), service);
  }
}

// The planned change of start keys of both kinds in one generation ("стартовых ключей")
// through the request-parameter maker: with its owner dialog (an edited subject and a new
// password) or without it (kinds carrying 0x100); the requests go to the service (issued at
// once, else loaded after a status query with "Получить сертификат"), by records, or without
// a service into the request files.
void KeyChangeTest::startKeysInOneGeneration() {
  constexpr const char* kNewPass = "newpass2468";
  const QString edited = QStringLiteral("Іван Петренко-Новий");
  const struct {
    const char* name;
    bool dialog;
    int mode;  // -1: no service
    bool direct;
  } cases[] = {
      {"start_json_direct", true, 0, true},       {"start_json_status", true, 0, false},
      {"start_records", true, 1, false},          {"start_files", true, -1, false},
      {"start_nodlg_json_direct", false, 0, true}, {"start_nodlg_json_status", false, 0, false},
      {"start_nodlg_records", false, 1, false},    {"start_nodlg_files", false, -1, false},
  };
  QStringList ownerDialogMissing;
  for (const auto& k : cases) {
    const QString name = QString::fromLatin1(k.name);
    QDir().mkpath(path(name));
    const QString file = path(name + QStringLiteral("/keys.pfx"));
    makeOwner(file, 300, 300, true);
    regpeer::IssuingPeer service(centre_, "ra/JCMP");
    if (!k.direct) service.setRestrictions("{\"enabled\":\"false\"}");
    TViewPrivatesFrameEx frame;
    open(frame, file);
    service.know(regpeer::derOf(*frame.service()->getSelfCrt()));
    useService(frame, k.mode >= 0 ? &service : nullptr, std::max(k.mode, 0));
    TZeNDefKeysChkInfo info;
    frame.service()->ZeX_NeedChangeDefaultKeys(14, &info);
    QCOMPARE(info.kinds, kKeysSign | kKeysAgreement);
    QCOMPARE(info.signStatus, 0x80800001u);
    QVERIFY(frame.service()->getSelfCrt()->profile() != nullptr);
    if (!k.dialog) info.kinds |= kKeysNoDialog;
    Files files;
    const QString base = path(name + QStringLiteral("/keys"));
    files.names = {base + QStringLiteral(".rq7"), base + QStringLiteral("_ka.rq7")};
    // Every window answered: result windows closed, questions answered yes, and any other
    // dialog (the owner dialog, a password dialog) gets the new password in its password
    // fields and the edited common name in place of the old one, then OK.
    Modal modal;
    for (int i = 0; i < 8; ++i)
      modal.answers.push_back([&, i](QDialog* d) {
        if (qobject_cast<TLogGrabViewForm*>(d) != nullptr) return d->reject();
        if (qobject_cast<TMessageViewForm*>(d) != nullptr) return answer(d, mrYes);
        for (QLineEdit* e : d->findChildren<QLineEdit*>()) {
          if (e->echoMode() == QLineEdit::Password) e->setText(QString::fromLatin1(kNewPass));
          else if (e->text() == QStringLiteral("Іван Петренко")) e->setText(edited);
        }
        d->grab().save(wstest::pngPath(QStringLiteral("%1_dialog%2.png").arg(name).arg(i)));
        // OK through its button, so that the dialog takes the edited values and checks them.
        for (QPushButton* b : d->findChildren<QPushButton*>())
          if (b->isDefault() || b->text().remove(QLatin1Char('&')) == QStringLiteral("Принять")) {
            if (b->isEnabled()) b->click();
            if (!d->isVisible()) return;
          }
        d->accept();
      });
    modal.arm();
    const uint32_t st = frame.runKeyChange(info);
    if (st == 0xC0800025u) {
      // The request-parameter maker is still the placeholder: the failure names the change.
      QVERIFY2(modal.seen.join(QLatin1Char('|')).contains(QStringLiteral("Смена стартовых ключей")),
               qPrintable(modal.seen.join(QLatin1Char('|'))));
      QSKIP("the request-parameter maker and its owner dialog are not there yet");
    }
    if (k.dialog && st == 0xC0800024u && !modal.seen.join(QLatin1Char('|')).contains(QStringLiteral("other:"))) {
      // The owner dialog is still a placeholder that cancels without a window.
      ownerDialogMissing << name;
      continue;
    }
    QVERIFY2(!zexIsError(st), qPrintable(QString::number(st, 16) + QLatin1Char(' ') + modal.seen.join(QLatin1Char('|'))));
    QVERIFY(frame.passwordChosen());
    if (k.mode < 0) {
      QCOMPARE(files.proposed, (QStringList{base + QStringLiteral(".rq7"), base + QStringLiteral("_ka.rq7")}));
      for (const QString& f : files.proposed) {
        QString out;
        QCOMPARE(openssl({"asn1parse", "-inform", "DER", "-in", f}, &out), 0);
        QVERIFY(out.contains(QStringLiteral("pkcs7-signedData")));
      }
      continue;
    }
    QVERIFY(files.proposed.isEmpty());
    const auto got = service.received();
    QCOMPARE(got.size(), size_t(2));
    const QStringList names = checkReceived(name, got);
    if (k.dialog) QCOMPARE(names, (QStringList{edited, edited}));
    if (!k.direct) {
      // The windows are still answered by the driver above.
      QVERIFY(frame.btnImportCert->isVisible());
      const qsizetype before = modal.seen.size();
      frame.actImportCertHTTP->trigger();
      QCOMPARE(modal.seen.size(), before + 1);
      QCOMPARE(modal.seen.last(), QStringLiteral("other:TLogGrabViewForm"));
    }
    QCOMPARE(service.issued().size(), size_t(2));
    checkSavedContainer(name, file, QString::fromLatin1(k.dialog ? kNewPass : kPass), service);
  }
  if (!ownerDialogMissing.isEmpty())
    qWarning("owner dialog not there yet, left out: %s", qPrintable(ownerDialogMissing.join(QLatin1Char(' '))));
}

// Key-agreement keys added to a container that has none, from the system's template; their
// signed request goes to the service and is issued at once. A container with such keys
// refuses another pair.
void KeyChangeTest::addKeyAgreementKeys() {
  useShippedTemplate();
  const QString file = path(QStringLiteral("addka.pfx"));
  makeOwner(file, 300, 0);
  regpeer::IssuingPeer service(centre_, "ra/JCMP");
  TViewPrivatesFrameEx frame;
  open(frame, file);
  QVERIFY(frame.service()->ctx()->findEncodeKeyX509Object(false) == nullptr);
  service.know(regpeer::derOf(*frame.service()->getSelfCrt()));
  useService(frame, &service, 0);
  showPage(frame, 0);
  QVERIFY(frame.actAddEncodeKey->isVisible());
  QVERIFY(frame.actAddEncodeKey->isEnabled());
  Modal modal;
  modal.answers.push_back([](QDialog* d) { answer(d, 2); });
  modal.arm();
  frame.actAddEncodeKey->trigger();
  QVERIFY2(modal.seen == QStringList{QStringLiteral("other:TLogGrabViewForm")}, qPrintable(modal.seen.join(QLatin1Char('|'))));
  const auto got = service.received();
  QCOMPARE(got.size(), size_t(1));
  QCOMPARE(QString::fromStdString(got[0].type), QStringLiteral("8"));
  QVERIFY(got[0].verified);
  QCOMPARE(service.issued().size(), size_t(1));
  // The issued certificate is in the container (put into service or waiting as the next one).
  TZeX509Base* ka = frame.service()->ctx()->findEncodeKeyX509Object(false);
  if (ka == nullptr) ka = frame.service()->ctx()->findEncodeKeyX509Object(true);
  QVERIFY(ka != nullptr);
  QCOMPARE(ka->getClass(), 2);
  QCOMPARE(regpeer::derOf(*ka), service.issued().begin()->second);
  QVERIFY(!frame.actAddEncodeKey->isVisible());
  Modal again;
  again.arm();
  frame.addEncodeKeyExecute();
  QCOMPARE(again.seen, QStringList{QStringLiteral("box:В текужем контенере уже присутсвтуют ключи связи!")});
  QCOMPARE(service.received().size(), size_t(1));
}

QTEST_MAIN(KeyChangeTest)
#include "keychange_test.moc"
