// The whole road of a key holder against the test registration centre (a program of its own,
// started for each road over an SQLite file or a database of the private PostgreSQL server):
// the program started with "-noupd" and a token container whose start certificates the centre
// issued, the PIN at the prompt, the summary tab, the planned change of both kinds of keys, the
// requests sent and issued (or loaded after a status query), the lock request, the sweep and
// the status query after it; then what stock tools see: the token's objects (pkcs11-tool), the
// new certificates (openssl verify against the centre's CA), the centre's rows (sqlite3, psql)
// and its CRL (openssl crl). Failures on the road lose nothing and are said.
// With ZE_ROAD_SHOTS set, a shot of the whole screen is kept after each step (run under a
// virtual X display).
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTabWidget>
#include <QTest>

#include "AppTestKit.h"
#include "RoadKit.h"
#include "SoftHsmToken.h"
#include "WorkspaceTestKit.h"
#include "centre_process.h"
#include "keygen/KeygenTestKit.h"
#include "keygen/RequestParamMaker.h"
#include "p11vault/p11vault.h"
#include "settings/ViewerSettings.h"
#include "workspace/ViewCtxForm.h"
#include "workspace/ViewPrivatesFrameEx.h"
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeX509Req.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/capi/ZeXApiPchk.h"

namespace {

constexpr const char* kToken = "road-tok";
constexpr const char* kContainer = "@:road-tok";
constexpr const char* kPin = "pin12345";
constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kOwner = "Тарас Власник";
constexpr const char* kFilePassword = "holder-pass1";
constexpr uint32_t kCancelled = 0xC0800024u;

QString hexOf(const TCASN1OctetString& id) { return QString::fromUtf8(id.toHex(false).c_str()); }

// The object classes of the registration database.
constexpr int kCert = 2, kCrl = 6, kSignedReq = 8, kRevReq = 9;

}  // namespace

class RoadTest : public QObject {
  Q_OBJECT
  std::unique_ptr<apptest::TestEnv> env_;
  QImage lastScreen_;
  int shotNo_ = 0;
  QString shotPrefix_;

  QString path(const QString& name) const { return env_->path(name); }
  int openssl(const QStringList& args, QString* out = nullptr) {
    QString text;
    const int rc = apptest::runOpenSSL(env_->dir.path(), args, text);
    if (out) *out = text;
    return rc;
  }
  bool shotsWanted() const { return !qgetenv("ZE_ROAD_SHOTS").isEmpty(); }

  // The window after a step; under a real display also the whole screen, which must not be
  // blank and must differ from the shot before.
  void shot(QWidget* window, const char* step) {
    QApplication::processEvents();
    QTest::qWait(shotsWanted() ? 300 : 10);
    const QString name = QStringLiteral("%1_%2_%3").arg(shotPrefix_).arg(++shotNo_, 2, 10, QLatin1Char('0')).arg(QLatin1String(step));
    window->grab().save(wstest::pngPath(name + QStringLiteral("_window.png")));
    if (!shotsWanted()) return;
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    QVERIFY(screen.save(wstest::pngPath(name + QStringLiteral("_screen.png"))));
    const QImage img = screen.toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 5)
      for (int x = 0; x < img.width(); x += 5) colours.insert(img.pixel(x, y));
    QVERIFY2(colours.size() > 8, qPrintable(name + QStringLiteral(": a blank screen")));
    QVERIFY2(lastScreen_.isNull() || img != lastScreen_, qPrintable(name + QStringLiteral(": same as the shot before")));
    lastScreen_ = img;
  }

  void useCentre(TViewPrivatesFrameEx* frame, const std::string& url) {
    TCZivIzizizConfig& s = viewerSettings();
    s.flags |= TCZivIzizizConfig::kSendRequests;
    qstrncpy(s.jCmp, url.c_str(), sizeof s.jCmp);
    s.cmpMode = 0;
    frame->setupCmpClient();
  }

  // One road: over PostgreSQL or SQLite, on a token or in a file container, with direct issue
  // allowed or not.
  void road(bool pg, bool token, bool direct);

 private slots:
  void initTestCase() {
    env_ = std::make_unique<apptest::TestEnv>();
    apptest::startCore();
    roadkit::writeRoadDescriptor();
    // The crypto-parameter template where the started program looks for it (its data folder).
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), -1);
    QVERIFY(kgtest::writeTemplate(path(QStringLiteral("zelmar/") + program), true));
  }
  void cleanupTestCase() { env_.reset(); }
  void init() {
    viewerStartup() = TViewerStartup();
    setCmdLineContainer("");
    lastScreen_ = QImage();
    shotNo_ = 0;
  }

  void roadOverSQLite() { road(false, false, true); }
  void roadOverPostgreSQL() { road(true, false, true); }
  void roadWithoutDirectIssue() { road(false, false, false); }
  void roadOnTheToken() { road(false, true, true); }
};

void RoadTest::road(bool pg, bool token, bool direct) {
  if (pg && roadkit::pgHost() == nullptr) QSKIP("no PostgreSQL server (run under scripts/with_pg.sh)");
  shotPrefix_ = QString::fromLatin1(token ? "token" : pg ? "pg" : direct ? "sqlite" : "sqlite_status");
  const QString work = path(shotPrefix_);
  QDir().mkpath(work);
  doneP11Lib();
  zextest::SoftHsmStore store;
  QVERIFY(store.initToken(kToken, kPin));
  QVERIFY(ZeX_InitSupportedDevices());

  roadkit::Database db(pg, work);
  zecentre::CentreProcess centre;
  std::vector<std::string> args = db.arguments();
  args.insert(args.end(), {"--work", (work + QStringLiteral("/centre")).toStdString()});
  if (!direct) args.push_back("--no-direct-issue");
  QCOMPARE(QString::fromStdString(centre.start(ZE_CENTRE_PROGRAM, args, (work + QStringLiteral("/url")).toStdString())),
           QString());
  const QString caFile = work + QStringLiteral("/centre/ca.cer");
  const QString container = token ? QString::fromLatin1(kContainer) : work + QStringLiteral("/holder.p12");
  const QString password = QString::fromLatin1(token ? kPin : kFilePassword);
  QCOMPARE(roadkit::makeStartContainer(container.toUtf8().constData(), password.toUtf8().constData(), kOwner,
                                       centre.url()),
           QString());
  QString dbFailure;
  QCOMPARE(db.rows(&dbFailure), (std::map<int, int>{{kCert, 3}, {kCrl, 1}}));

  // The program: "-noupd" and the container on the command line, the PIN at the prompt.
  QVERIFY(parseCommandLine({QStringLiteral("-noupd"), container}));
  roadkit::Driver driver;
  driver.passwords = {password};
  TZeXViewCtxForm form;
  QVERIFY2(form.startUp(true), qPrintable(driver.all()));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(driver.seen, QStringList{QStringLiteral("prompt")});
  auto* frame = dynamic_cast<TViewPrivatesFrameEx*>(form.workFrame());
  QVERIFY(frame != nullptr);
  TZeX509Csp* csp = frame->service();
  QVERIFY(csp->getSelfCrt() != nullptr && csp->getSelfCrt()->isStart());
  // The summary tab.
  QVERIFY(frame->pagesVisible());
  frame->pages()->setCurrentWidget(frame->sheet(0));
  QVERIFY(form.windowTitle().contains(QString::fromUtf8(kOwner)));
  shot(&form, "summary");

  // The planned change of both kinds of start keys, the requests to the centre.
  useCentre(frame, centre.url());
  const TCASN1OctetString startSign = csp->getSelfCrt()->getKeyID();
  driver.seen.clear();
  const uint32_t st = frame->checkPlannedKeyChange(true);
  bool ownerDialog = driver.all().contains(QStringLiteral("other:"));
  if (st == kCancelled && !ownerDialog) {
    // The owner dialog is not there yet: the change runs on the pattern's values without it.
    qWarning("no owner dialog: the key change runs without it");
    TZeNDefKeysChkInfo info;
    QVERIFY(!zexIsError(csp->ZeX_NeedChangeDefaultKeys(14, &info)));
    QCOMPARE(info.kinds, kKeysSign | kKeysAgreement);
    info.kinds |= kKeysNoDialog;
    driver.seen.clear();
    const uint32_t again = frame->runKeyChange(info);
    QVERIFY2(again == 0u, qPrintable(QString::number(again, 16) + QLatin1Char('\n') + driver.all()));
  } else {
    QVERIFY2(!zexIsError(st), qPrintable(QString::number(st, 16) + QLatin1Char('\n') + driver.all()));
  }
  TCBaseUserKeysContext* ctx = csp->ctx();
  const QString afterChange = driver.all();
  QVERIFY2(afterChange.contains(QStringLiteral("Сгенерирован очередной ключ  связи владельца \"Тарас Власник\"")),
           qPrintable(afterChange));
  shot(&form, "keys_changed");

  if (!direct) {
    // Registered, not issued: the new keys wait with their requests; the status query on a
    // request, then "Получить сертификат".
    QVERIFY(ctx->newSignKey() != nullptr && ctx->newAgreementKey() != nullptr);
    QCOMPARE(csp->reqCount(), 2);
    QVERIFY(csp->getSelfCrt()->isStart());
    frame->pages()->setCurrentWidget(frame->sheet(2));
    frame->updateActions();
    QVERIFY(frame->currentObject() != nullptr && frame->currentObject()->getClass() == 3);
    QVERIFY(frame->actCheckStatus->isVisible() && frame->actCheckStatus->isEnabled());
    driver.seen.clear();
    frame->actCheckStatus->trigger();
    QCOMPARE(driver.seen.size(), 1);
    QVERIFY2(driver.seen[0].startsWith(QStringLiteral("box:Владелец:Тарас Власник")), qPrintable(driver.all()));
    QVERIFY2(driver.seen[0].contains(QStringLiteral("статус: \"Запрос ожидает рассмотрения\"")), qPrintable(driver.all()));
    shot(&form, "status_of_request");
    driver.seen.clear();
    frame->actImportCertHTTP->trigger();
    QVERIFY2(driver.all().startsWith(QStringLiteral("result:")), qPrintable(driver.all()));
    frame->pages()->setCurrentWidget(frame->sheet(0));
    frame->updateActions();
  }
  // Issued: the new keys are current, their start certificates gone.
  QCOMPARE(csp->reqCount(), 0);
  TZeX509* signCert = csp->getSelfCrt();
  QVERIFY(signCert != nullptr && !signCert->isStart());
  QVERIFY(hexOf(signCert->getKeyID()) != hexOf(startSign));
  TZeX509Base* kaObject = ctx->findEncodeKeyX509Object(false);
  QVERIFY(kaObject != nullptr && kaObject->getClass() == 2);
  auto* kaCert = static_cast<TZeX509*>(kaObject);
  QVERIFY(!kaCert->isStart());
  QCOMPARE(QString::fromUtf8(signCert->commonName().c_str()), QString::fromUtf8(kOwner));
  const QString signId = hexOf(signCert->getKeyID()), kaId = hexOf(kaCert->getKeyID());
  const std::string signSerial = signCert->getSerialStr().str();
  QVERIFY(signCert->write((work + QStringLiteral("/sign.pem")).toUtf8().constData(), true));
  QVERIFY(kaCert->write((work + QStringLiteral("/ka.pem")).toUtf8().constData(), true));
  frame->refreshView();
  shot(&form, "issued");
  QCOMPARE(db.rows(&dbFailure), (std::map<int, int>{{kCert, 5}, {kCrl, 1}, {kSignedReq, 2}}));

  // The lock request of the new signature certificate (reason 6), shown on the summary tab.
  frame->pages()->setCurrentWidget(frame->sheet(0));
  frame->updateActions();
  QVERIFY(frame->actLockCert->isVisible());
  driver.seen.clear();
  frame->actLockCert->trigger();
  QCOMPARE(driver.seen.size(), 2);
  QVERIFY2(driver.seen[0].startsWith(QStringLiteral("box:Сформировать запрос на блокирование сертификата ключа ЭП, "
                                                    "владелец \"Тарас Власник\"?")),
           qPrintable(driver.all()));
  QVERIFY2(driver.seen[1].startsWith(QStringLiteral("result:")), qPrintable(driver.all()));
  shot(&form, "locked");
  QCOMPARE(db.rows(&dbFailure), (std::map<int, int>{{kCert, 5}, {kCrl, 1}, {kSignedReq, 2}, {kRevReq, 1}}));

  // The sweep.
  driver.seen.clear();
  QVERIFY(frame->actSweep->isEnabled());
  frame->actSweep->trigger();
  QVERIFY2(driver.seen.size() == 2, qPrintable(driver.all()));
  QVERIFY(driver.seen[0].contains(QStringLiteral("предыдущие ключи связи")));
  shot(&form, "swept");
  qDebug().noquote() << "sweep:" << driver.seen[1];

  // The status query of the locked certificate.
  QVERIFY(frame->client() != nullptr);
  int value = 0;
  TCString description;
  const ZEXSTATUS statusSt = frame->client()->jcmpStatus(2, signId.toUtf8().constData(), value, &description);
  qDebug().noquote() << "status of the locked certificate:" << Qt::hex << statusSt << Qt::dec << value
                     << QString::fromUtf8(description.c_str());
  form.close();
  QApplication::processEvents();

  // What stock tools see. The container: a file opens with openssl under its password; a
  // token lists the new keys and certificates with pkcs11-tool.
  QString out;
  if (token) {
    QCOMPARE(roadkit::shell(QStringLiteral("pkcs11-tool --module %1 --token-label %2 --login --pin %3 --list-objects")
                                .arg(QLatin1String(kModule), QLatin1String(kToken), password),
                            out),
             0);
    QVERIFY2(out.contains(signId, Qt::CaseInsensitive) && out.contains(kaId, Qt::CaseInsensitive), qPrintable(out));
  } else {
    QCOMPARE(openssl({"pkcs12", "-in", container, "-nokeys", "-passin", QStringLiteral("pass:") + password, "-out",
                      work + QStringLiteral("/all.pem")},
                     &out),
             0);
    QCOMPARE(openssl({"pkcs12", "-in", container, "-nocerts", "-nodes", "-passin", QStringLiteral("pass:") + password},
                     &out),
             0);
    QCOMPARE(out.count(QStringLiteral("-----BEGIN PRIVATE KEY-----")), 2);
  }
  // The new certificates verify against the centre's CA.
  for (const char* name : {"sign.pem", "ka.pem"}) {
    QCOMPARE(openssl({"verify", "-CAfile", caFile, work + QLatin1Char('/') + QLatin1String(name)}, &out), 0);
    QVERIFY2(out.contains(QStringLiteral(": OK")), qPrintable(out));
  }
  // The CRL issued after the lock lists the locked serial on hold and verifies with the CA.
  const QString crl = work + QStringLiteral("/centre/crl.crl");
  QCOMPARE(openssl({"crl", "-inform", "DER", "-in", crl, "-noout", "-text"}, &out), 0);
  QString serial = QString::fromStdString(signSerial).toUpper();
  while (serial.size() > 1 && serial.startsWith(QLatin1Char('0'))) serial.remove(0, 1);
  QVERIFY2(out.toUpper().contains(QStringLiteral("SERIAL NUMBER: ") + serial), qPrintable(out + serial));
  QVERIFY2(out.contains(QStringLiteral("Certificate Hold")), qPrintable(out));
  QCOMPARE(openssl({"crl", "-inform", "DER", "-in", crl, "-CAfile", caFile, "-noout"}, &out), 0);
  QVERIFY2(out.contains(QStringLiteral("verify OK")), qPrintable(out));
  // Exactly the rows the road made, after the centre ended.
  QVERIFY(centre.stop());
  QCOMPARE(db.rows(&dbFailure), (std::map<int, int>{{kCert, 5}, {kCrl, 1}, {kSignedReq, 2}, {kRevReq, 1}}));
  QVERIFY2(dbFailure.isEmpty(), qPrintable(dbFailure));
  setCmdLineContainer("");
  ZeX_FreeSupportedDevices();
  doneP11Lib();
}

QTEST_MAIN(RoadTest)
#include "road_test.moc"
