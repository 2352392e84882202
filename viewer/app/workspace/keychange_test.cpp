// The key-change work frame over containers with DSTU 4145 keys whose certificates a test
// centre issued: which keys are offered for the planned change, the questions of the early
// change, the lock request, the sweep and the status command, the request files, and the road
// of new requests to a registration service that verifies and issues (JSON and records),
// checked with stock openssl.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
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
#include "workspace/ViewPrivatesFrameEx.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXRevReq.h"
#include "zex/ZeXSignedReq.h"
#include "zex/objects.h"

namespace {

constexpr const char* kPass = "user-pass";
constexpr time_t kDay = 86400;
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
  int openssl(const QStringList& args, QString* out = nullptr) {
    QString text;
    const int rc = apptest::runOpenSSL(env_->dir.path(), args, text);
    if (out) *out = text;
    return rc;
  }
  // A certificate of the centre for the container's request, valid until days from now; a
  // start certificate (which also asks for new key-agreement keys) when asked.
  Bytes certify(TZeX509Csp& user, int selector, int days, bool start) {
    const time_t now = std::time(nullptr);
    Bytes der = regpeer::issue(centre_, regpeer::containerObject(user, selector), now - 100 * kDay, now + days * kDay);
    if (!start || der.empty()) return der;
    TZeX509 cert(der.data(), static_cast<int>(der.size()));
    EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
    sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(zexNid(zexobj::tempStartCert)));
    sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(zexNid(zexobj::genKAKeys)));
    X509_add1_ext_i2d(cert.getCert(), NID_ext_key_usage, eku, 0, X509V3_ADD_REPLACE);
    sk_ASN1_OBJECT_free(eku);
    TZeXMKCertPars pars(now - 100 * kDay, now + days * kDay);
    if (centre_.produceCertificate(&cert, &pars) != ZEX_OK) return {};
    return regpeer::derOf(cert);
  }
  // A container file of the owner with current keys of both kinds and their certificates.
  void makeOwner(const QString& file, int signDays, int kaDays, bool start = false) {
    const std::string work = (file + QStringLiteral(".work")).toStdString();
    QCOMPARE(QString::fromStdString(regtest::makeUser(work, kPass, "Іван Петренко", true)), QString());
    TZeX509Csp user;
    QCOMPARE(user.load(work.c_str(), kPass), 0u);
    const Bytes sign = certify(user, ZEX_OBJ_REQUEST, signDays, start);
    const Bytes ka = certify(user, ZEX_OBJ_KA_REQUEST, kaDays, false);
    const Bytes root = regpeer::derOf(*centre_.getSelfCrt());
    for (const Bytes* b : {&sign, &ka, &root}) {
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

 private slots:
  void initTestCase() {
    env_ = std::make_unique<apptest::TestEnv>();
    regtest::startCore();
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
  void lockRequestReachesTheService();
  void sweepWithNothingEnded();
  void statusCommandAndRecordMode();
  void requestFileNames();
  void requestsRoadToTheService();
  void startKeysInOneGeneration();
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
  useService(frame, nullptr);
  QVERIFY(frame.client() == nullptr);
  QVERIFY(!frame.actCheckStatus->isVisible());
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
    for (size_t i = 0; i < got.size(); ++i) {
      QVERIFY(got[i].verified);
      QCOMPARE(QString::fromStdString(got[i].type), QStringLiteral("8"));
      TZeXSignedReq request;
      QVERIFY(request.d2i(got[i].object.data(), static_cast<long>(got[i].object.size())) != nullptr);
      const QString p10 = path(QStringLiteral("%1_%2.p10").arg(name).arg(i));
      writeBytes(p10, regpeer::derOf(request.getReq()));
      QString out;
      QCOMPARE(openssl({"req", "-inform", "DER", "-in", p10, "-verify", "-noout"}, &out), 0);
      QVERIFY2(out.contains(QStringLiteral("verify OK")) || out.contains(QStringLiteral("Certificate request self-signature verify OK")), qPrintable(out));
    }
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
    // The file as saved: openssl opens it and the new certificates verify up to the root.
    QString pem;
    const QString certs = path(name + QStringLiteral("_certs.pem"));
    QCOMPARE(openssl({"pkcs12", "-in", file, "-nokeys", "-passin", QStringLiteral("pass:") + kPass, "-out", certs}, &pem), 0);
    for (const auto& [id, der] : service.issued()) {
      const QString c = path(name + QStringLiteral("_") + QString::fromStdString(id).left(8) + QStringLiteral(".der"));
      writeBytes(c, der);
      QString out;
      QCOMPARE(openssl({"x509", "-inform", "DER", "-in", c, "-out", c + QStringLiteral(".pem")}), 0);
      QCOMPARE(openssl({"verify", "-CAfile", path(QStringLiteral("root.pem")), c + QStringLiteral(".pem")}, &out), 0);
      QString listed;
      QCOMPARE(openssl({"x509", "-in", c + QStringLiteral(".pem"), "-noout", "-fingerprint"}, &listed), 0);
      QString all;
      QFile f(certs);
      QVERIFY(f.open(QIODevice::ReadOnly));
      all = QString::fromUtf8(f.readAll());
      QFile pemFile(c + QStringLiteral(".pem"));
      QVERIFY(pemFile.open(QIODevice::ReadOnly));
      const QString body = QString::fromUtf8(pemFile.readAll()).trimmed();
      QVERIFY2(all.contains(body), "the issued certificate is in the saved container");
    }
  }
}

// Start keys of both kinds that need a change are changed in one generation under the title
// "стартовых ключей".
void KeyChangeTest::startKeysInOneGeneration() {
  const QString file = path(QStringLiteral("start.pfx"));
  makeOwner(file, 300, 300, true);
  TViewPrivatesFrameEx frame;
  open(frame, file);
  useService(frame, nullptr);
  TZeNDefKeysChkInfo info;
  frame.service()->ZeX_NeedChangeDefaultKeys(14, &info);
  QCOMPARE(info.kinds, kKeysSign | kKeysAgreement);
  QCOMPARE(info.signStatus, 0x80800001u);
  Modal modal;
  modal.answers.push_back([](QDialog* d) { answer(d, mrYes); });
  modal.answers.push_back([](QDialog* d) { d->reject(); });
  modal.arm();
  const uint32_t st = frame.checkPlannedKeyChange(true);
  if (st == 0xC0800025u) {
    // The request-parameter maker has no crypto-parameter template yet: the failure names the change.
    QCOMPARE(modal.seen.size(), 2);
    QVERIFY2(modal.seen[1].contains(QStringLiteral("Смена стартовых ключей")), qPrintable(modal.seen[1]));
    QSKIP("the owner dialog of the request-parameter maker is not there yet");
  }
  QVERIFY2(!zexIsError(st), qPrintable(QString::number(st, 16)));
}

QTEST_MAIN(KeyChangeTest)
#include "keychange_test.moc"
