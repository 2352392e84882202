// The whole road of a key holder against the test registration centre (a program of its own,
// started for each road over an SQLite file or a database of the private PostgreSQL server):
// the program started with "-noupd" and a container whose start certificates the centre issued
// (a file, or a SoftHSM2 token), the password at the prompt, the summary tab, the planned change
// of the start keys with the owner dialog (another organisation, a new password), the requests
// sent and issued (or loaded after a status query), the lock request, the sweep and a status
// query; then what stock tools see: the container (openssl pkcs12, pkcs11-tool), the new
// certificates (openssl verify against the centre's CA), the centre's rows (sqlite3, psql) and
// its CRL (openssl crl). Failures on the road lose nothing and are said.
// With ZE_ROAD_SHOTS set, a shot of the whole screen is kept after each step (run under a
// virtual X display).
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "AppTestKit.h"
#include "RoadKit.h"
#include "SoftHsmToken.h"
#include "WorkspaceTestKit.h"
#include "centre_process.h"
#include "EditorsBox.h"
#include "keygen/EditUserParams.h"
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

// The token of each token road (the token library sees the tokens there are when it starts).
constexpr const char* kTokens[] = {"road-tok", "road-ka-tok"};
constexpr const char* kPin = "pin12345";
constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kOwner = "Тарас Власник";
constexpr const char* kFilePassword = "holder-pass1";
// What the holder types into the owner dialog: another organisation and a new password.
constexpr const char* kNewOrganisation = "Тест Нова";
constexpr const char* kNewPassword = "NewPass12";
constexpr uint32_t kCancelled = 0xC0800024u;

QString hexOf(const TCASN1OctetString& id) { return QString::fromUtf8(id.toHex(false).c_str()); }

// The object classes of the registration database.
constexpr int kCert = 2, kCrl = 6, kSignedReq = 8, kRevReq = 9;

// A registration service that cuts every reply short: the head promises more bytes than come,
// then the connection closes.
class CutReplyServer {
 public:
  CutReplyServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
          const ssize_t r = recv(c, buf, sizeof buf, 0);
          if (r <= 0) break;
          got.append(buf, static_cast<size_t>(r));
        }
        ++served_;
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n{\"result\":{\"co";
        send(c, head.data(), head.size(), MSG_NOSIGNAL);
        shutdown(c, SHUT_RDWR);
        close(c);
      }
    });
  }
  ~CutReplyServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int served() const { return served_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> served_{0};
  std::thread thread_;
};

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class RoadTest : public QObject {
  Q_OBJECT
  std::unique_ptr<apptest::TestEnv> env_;
  std::unique_ptr<zextest::SoftHsmStore> tokens_;
  QImage lastScreen_;
  int shotNo_ = 0;
  QString shotPrefix_;

  QString path(const QString& name) const { return env_->path(name); }
  int openssl(const QStringList& args, QString* out = nullptr) { return env_->openssl(args, out); }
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

  // The crypto-parameter template where the started program looks for it: the shipped one,
  // but EC sets for keys on the test token, which has no national mechanisms.
  void useTemplate(bool token) {
    const QString data = wstest::programDataFolder(QString::fromUtf8(qgetenv("PUBLIC")), wstest::thisProgram());
    QVERIFY(token ? kgtest::writeECTemplate(data) : kgtest::installShippedTemplate(data));
  }

  // One road: over PostgreSQL or SQLite, on a token or in a file container, with direct issue
  // allowed or not, with start keys of both kinds or of the signature alone.
  void road(bool pg, bool token, bool direct, bool withKa = true);

 private slots:
  void initTestCase() {
    env_ = std::make_unique<apptest::TestEnv>();
    apptest::startCore();
    // The program starts on the system files a user gets.
    QVERIFY(!wstest::installShippedFiles().isEmpty());
  }
  void cleanupTestCase() {
    if (tokens_) {
      ZeX_FreeSupportedDevices();
      doneP11Lib();
      tokens_.reset();
    }
    env_.reset();
  }
  void init() {
    viewerStartup() = TViewerStartup();
    setCmdLineContainer("");
    lastScreen_ = QImage();
    shotNo_ = 0;
  }

  void roadOverSQLite() { road(false, false, true); }
  void roadOverPostgreSQL() { road(true, false, true); }
  void roadWithoutDirectIssue() { road(false, false, false); }
  void roadOnTheToken() { road(false, true, true, false); }
  void tokenKeyAgreementChange() { road(false, true, true, true); }
  void failuresLoseNothing_data();
  void failuresLoseNothing();
};

void RoadTest::road(bool pg, bool token, bool direct, bool withKa) {
  if (pg && roadkit::pgHost() == nullptr) QSKIP("no PostgreSQL server (run under scripts/with_pg.sh)");
  shotPrefix_ = QString::fromLatin1(token ? (withKa ? "token_ka" : "token") : pg ? "pg" : direct ? "sqlite" : "sqlite_status");
  const QString work = path(shotPrefix_);
  QDir().mkpath(work);
  // The token library starts once over a store with a token for each token road.
  const QString label = QString::fromLatin1(kTokens[withKa ? 1 : 0]);
  if (token && !tokens_) {
    doneP11Lib();
    tokens_ = std::make_unique<zextest::SoftHsmStore>();
    for (const char* t : kTokens) QVERIFY(tokens_->initToken(t, kPin));
    QVERIFY(ZeX_InitSupportedDevices());
  }

  useTemplate(token);
  roadkit::Database db(pg, work);
  zecentre::CentreProcess centre;
  std::vector<std::string> args = db.arguments();
  args.insert(args.end(), {"--work", (work + QStringLiteral("/centre")).toStdString()});
  if (!direct) args.push_back("--no-direct-issue");
  QCOMPARE(QString::fromStdString(centre.start(ZE_CENTRE_PROGRAM, args, (work + QStringLiteral("/url")).toStdString())),
           QString());
  const QString caFile = work + QStringLiteral("/centre/ca.cer");
  const QString container = token ? QStringLiteral("@:") + label : work + QStringLiteral("/holder.p12");
  const QString password = QString::fromLatin1(token ? kPin : kFilePassword);
  QCOMPARE(roadkit::makeStartContainer(container.toUtf8().constData(), password.toUtf8().constData(), kOwner,
                                       centre.url(), withKa),
           QString());
  // The rows of the centre by then: the CA's and the start certificates, the first CRL.
  const int kinds = withKa ? 2 : 1;
  QString dbFailure;
  QCOMPARE(db.rows(&dbFailure), (std::map<int, int>{{kCert, 1 + kinds}, {kCrl, 1}}));

  // The program: "-noupd" and the container on the command line, the PIN at the prompt. The
  // start keys are offered for the change at once; the holder puts it off until the centre's
  // address is set.
  QVERIFY(parseCommandLine({QStringLiteral("-noupd"), container}));
  roadkit::Driver driver;
  driver.passwords = {password};
  driver.changeNow = false;
  TZeXViewCtxForm form;
  QVERIFY2(form.startUp(true), qPrintable(driver.all()));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QVERIFY2(driver.seen.size() == 2 && driver.seen[0] == QStringLiteral("prompt") &&
               driver.seen[1].startsWith(QStringLiteral("result:")) &&
               driver.seen[1].endsWith(QStringLiteral("|Выполнить смену ключей сейчас?")),
           qPrintable(driver.all()));
  driver.changeNow = true;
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
  bool ownerDialog = false;
  driver.other = [&](QDialog* d) {
    auto* f = qobject_cast<TEditUserParmsForm*>(d);
    if (f == nullptr) return d->reject();
    ownerDialog = true;
    TCompoundEdit* o = f->CEditorsBox1->editorByName("O");
    QVERIFY(o != nullptr);
    o->setUCTextValue(QString::fromUtf8(kNewOrganisation));
    f->PasswordEdit->setText(QString::fromLatin1(kNewPassword));
    f->PasswordConfirm->setText(QString::fromLatin1(kNewPassword));
    shot(f, "owner_dialog");
    QVERIFY(f->btnOk->isEnabled());
    f->btnOk->click();
    // OK refused (its box is in what the driver saw): closed past the cancel question, so the
    // road fails on the change instead of answering the dialog again and again.
    if (f->isVisible()) wstest::closeWithoutQuestions(f);
  };
  const uint32_t st = frame->checkPlannedKeyChange(true);
  driver.other = nullptr;
  QVERIFY2(ownerDialog, qPrintable(driver.all()));
  const QString newPassword = QString::fromLatin1(kNewPassword);
  QVERIFY2(!zexIsError(st), qPrintable(QString::number(st, 16) + QLatin1Char('\n') + driver.all()));
  TCBaseUserKeysContext* ctx = csp->ctx();
  const QString afterChange = driver.all();
  QVERIFY2(afterChange.contains(withKa ? QStringLiteral("Сгенерирован очередной ключ  связи владельца \"Тарас Власник\"")
                                      : QStringLiteral("Сгенерирован очередной ключ  ЭП владельца \"Тарас Власник\"")),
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
    QVERIFY2(driver.seen[0].contains(QStringLiteral("статус: \"Сертификат издан\"")), qPrintable(driver.all()));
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
  std::vector<TZeX509*> newCerts{signCert};
  if (withKa) {
    TZeX509Base* kaObject = ctx->findEncodeKeyX509Object(false);
    QVERIFY(kaObject != nullptr && kaObject->getClass() == 2);
    newCerts.push_back(static_cast<TZeX509*>(kaObject));
    QVERIFY(!newCerts[1]->isStart());
  }
  QCOMPARE(QString::fromUtf8(signCert->commonName().c_str()), QString::fromUtf8(kOwner));
  // The edited subject is in the new certificates; they are kept for openssl.
  QStringList newIds, newFiles;
  for (TZeX509* c : newCerts) {
    char o[128] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(c->getCert()), NID_organizationName, o, sizeof o);
    QCOMPARE(QString::fromUtf8(o), QString::fromUtf8(kNewOrganisation));
    newIds << hexOf(c->getKeyID());
    newFiles << work + QStringLiteral("/new%1.pem").arg(newFiles.size());
    QVERIFY(c->write(newFiles.last().toUtf8().constData(), true));
  }
  const QString signId = newIds[0];
  const std::string signSerial = signCert->getSerialStr().str();
  frame->refreshView();
  shot(&form, "issued");
  QCOMPARE(db.rows(&dbFailure), (std::map<int, int>{{kCert, 1 + 2 * kinds}, {kCrl, 1}, {kSignedReq, kinds}}));

  // The lock request of the new signature certificate (reason 6), shown on the summary tab.
  frame->pages()->setCurrentWidget(frame->sheet(0));
  frame->updateActions();
  QVERIFY(frame->actLockCert->isVisible());
  driver.seen.clear();
  // The main window does not change with the lock or the sweep: the shots show their windows.
  driver.before = [&](QDialog* d) { shot(d, driver.seen.size() == 1 ? "lock_question" : "lock_result"); };
  frame->actLockCert->trigger();
  driver.before = nullptr;
  QCOMPARE(driver.seen.size(), 2);
  QVERIFY2(driver.seen[0].startsWith(QStringLiteral("box:Сформировать запрос на блокирование сертификата ключа ЭП, "
                                                    "владелец \"Тарас Власник\"?")),
           qPrintable(driver.all()));
  QVERIFY2(driver.seen[1].startsWith(QStringLiteral("result:")), qPrintable(driver.all()));
  QCOMPARE(db.rows(&dbFailure), (std::map<int, int>{{kCert, 1 + 2 * kinds}, {kCrl, 1}, {kSignedReq, kinds}, {kRevReq, 1}}));

  // The sweep.
  driver.seen.clear();
  QVERIFY(frame->actSweep->isEnabled());
  driver.before = [&](QDialog* d) { shot(d, driver.seen.size() == 1 ? "sweep_question" : "sweep_said"); };
  frame->actSweep->trigger();
  driver.before = nullptr;
  QVERIFY2(driver.seen.size() == 2, qPrintable(driver.all()));
  QVERIFY(driver.seen[0].contains(QStringLiteral("предыдущие ключи связи")));
  // The start keys went when the new ones came into service: nothing is left to sweep.
  QCOMPARE(driver.seen[1], QStringLiteral("box:В контейнере нет данных, подлежащих очистке"));

  // The status query of the locked certificate, through the program's client.
  QVERIFY(frame->client() != nullptr);
  int value = 0;
  TCString description;
  QCOMPARE(frame->client()->jcmpStatus(2, signId.toUtf8().constData(), value, &description), 0u);
  QVERIFY2(value == ZEX_CERT_BLOCKED, description.c_str());
  QCOMPARE(QString::fromUtf8(description.c_str()), QStringLiteral("Сертификат блокирован"));
  form.close();
  QApplication::processEvents();

  // What stock tools see. The container: a file opens with openssl under its password; a
  // token lists the new keys and certificates with pkcs11-tool.
  QString out;
  if (token) {
    QCOMPARE(roadkit::shell(QStringLiteral("pkcs11-tool --module %1 --token-label %2 --login --pin %3 --list-objects")
                                .arg(QLatin1String(kModule), label, newPassword),
                            out),
             0);
    // The new keys and their certificates, listed under the new PIN.
    QVERIFY2(out.count(QStringLiteral("Private Key Object")) >= kinds, qPrintable(out));
    for (const QString& id : newIds) {
      const QRegularExpression key(QStringLiteral("Private Key Object[^\\n]*\\n(?:[^\\n]+\\n)*?\\s+ID:\\s+") + id,
                                   QRegularExpression::CaseInsensitiveOption);
      const QRegularExpression cert(QStringLiteral("Certificate Object[^\\n]*\\n(?:[^\\n]+\\n)*?\\s+ID:\\s+") + id,
                                    QRegularExpression::CaseInsensitiveOption);
      QVERIFY2(out.contains(key) && out.contains(cert), qPrintable(id + QLatin1Char('\n') + out));
    }
  } else {
    QVERIFY(openssl({"pkcs12", "-in", container, "-nokeys", "-passin", QStringLiteral("pass:") + password}) != 0);
    QCOMPARE(openssl({"pkcs12", "-in", container, "-nokeys", "-passin", QStringLiteral("pass:") + newPassword, "-out",
                      work + QStringLiteral("/all.pem")},
                     &out),
             0);
    QCOMPARE(openssl({"pkcs12", "-in", container, "-nocerts", "-nodes", "-passin", QStringLiteral("pass:") + newPassword},
                     &out),
             0);
    QCOMPARE(out.count(QStringLiteral("-----BEGIN PRIVATE KEY-----")), 2);
  }
  // The new certificates verify against the centre's CA.
  for (const QString& file : newFiles) {
    QCOMPARE(openssl({"verify", "-CAfile", caFile, file}, &out), 0);
    QVERIFY2(out.contains(QStringLiteral(": OK")), qPrintable(out));
  }
  // The CRL issued after the lock lists the locked serial on hold and verifies with the CA.
  const QString crl = work + QStringLiteral("/centre/crl.crl");
  QCOMPARE(openssl({"crl", "-inform", "DER", "-in", crl, "-noout", "-text"}, &out), 0);
  QString serial = QString::fromStdString(signSerial).toUpper();
  while (serial.size() > 1 && serial.startsWith(QLatin1Char('0'))) serial.remove(0, 1);
  // openssl prints whole bytes: a leading zero digit may stand before the serial.
  QVERIFY2(out.toUpper().contains(QRegularExpression(QStringLiteral("SERIAL NUMBER: 0*") + serial + QStringLiteral("\\s"))),
           qPrintable(out + serial));
  QVERIFY2(out.contains(QStringLiteral("Certificate Hold")), qPrintable(out));
  QCOMPARE(openssl({"crl", "-inform", "DER", "-in", crl, "-CAfile", caFile, "-noout"}, &out), 0);
  QVERIFY2(out.contains(QStringLiteral("verify OK")), qPrintable(out));
  // Exactly the rows the road made, after the centre ended.
  QVERIFY(centre.stop());
  QCOMPARE(db.rows(&dbFailure), (std::map<int, int>{{kCert, 1 + 2 * kinds}, {kCrl, 1}, {kSignedReq, kinds}, {kRevReq, 1}}));
  QVERIFY2(dbFailure.isEmpty(), qPrintable(dbFailure));
  setCmdLineContainer("");
  // The token's device objects go with the container that holds them, before the library ends.
  if (token) csp->clear();
}

// Failures on the road: the centre gone before the requests go (connection refused), a reply
// cut short, a registration refused, a wrong password at the prompt. The container is
// unchanged, or holds exactly the new keys with their requests beside the start keys still in
// service; the program says what happened.
void RoadTest::failuresLoseNothing_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("said");
  QTest::newRow("centre stopped") << "stopped" << "Couldn't connect to server";
  QTest::newRow("reply cut short") << "cut" << "transfer closed";
  QTest::newRow("registration refused") << "refused" << "Ошибка выполнения запроса 'Зарегистрировать запрос': регистрация запрещена";
  QTest::newRow("wrong password") << "password" << "Неверный пароль шифрования данных!";
}

void RoadTest::failuresLoseNothing() {
  QFETCH(QString, kind);
  QFETCH(QString, said);
  shotPrefix_ = QStringLiteral("failure_") + kind;
  const QString work = path(shotPrefix_);
  QDir().mkpath(work);
  useTemplate(false);
  roadkit::Database db(false, work);
  zecentre::CentreProcess centre;
  std::vector<std::string> args = db.arguments();
  args.insert(args.end(), {"--work", (work + QStringLiteral("/centre")).toStdString()});
  QCOMPARE(QString::fromStdString(centre.start(ZE_CENTRE_PROGRAM, args, (work + QStringLiteral("/url")).toStdString())),
           QString());
  const QString container = work + QStringLiteral("/holder.p12");
  const QString password = QString::fromLatin1(kFilePassword);
  QCOMPARE(roadkit::makeStartContainer(container.toUtf8().constData(), kFilePassword, kOwner, centre.url()), QString());
  const QByteArray before = fileBytes(container);
  std::string url = centre.url();
  if (kind == QLatin1String("refused")) {
    // The same centre again over the same database, now refusing every registration.
    QVERIFY(centre.stop());
    args.push_back("--refuse-register");
    args.insert(args.end(), {"--accept", "none"});
    QCOMPARE(QString::fromStdString(centre.start(ZE_CENTRE_PROGRAM, args, (work + QStringLiteral("/url")).toStdString())),
             QString());
    url = centre.url();
  }
  CutReplyServer cut;
  if (kind == QLatin1String("cut")) url = cut.url();

  QVERIFY(parseCommandLine({QStringLiteral("-noupd"), container}));
  roadkit::Driver driver;
  if (kind == QLatin1String("password")) {
    driver.passwords = {QStringLiteral("wrong-pass1")};  // then cancelled
    TZeXViewCtxForm form;
    QVERIFY(!form.startUp(true));
    QVERIFY2(driver.seen.size() >= 3, qPrintable(driver.all()));
    QCOMPARE(driver.seen[0], QStringLiteral("prompt"));
    QVERIFY2(driver.seen[1].startsWith(QStringLiteral("box:")) && driver.seen[1].contains(said), qPrintable(driver.all()));
    QCOMPARE(driver.seen.last(), QStringLiteral("prompt"));
    qDebug().noquote() << driver.all();
    QCOMPARE(fileBytes(container), before);
    return;
  }
  driver.passwords = {password};
  driver.changeNow = false;  // the change offered at the start is put off
  TZeXViewCtxForm form;
  QVERIFY2(form.startUp(true), qPrintable(driver.all()));
  form.show();
  auto* frame = dynamic_cast<TViewPrivatesFrameEx*>(form.workFrame());
  QVERIFY(frame != nullptr);
  TZeX509Csp* csp = frame->service();
  useCentre(frame, url);
  if (kind == QLatin1String("stopped")) QVERIFY(centre.stop());
  driver.seen.clear();
  TZeNDefKeysChkInfo info;
  QVERIFY(!zexIsError(csp->ZeX_NeedChangeDefaultKeys(14, &info)));
  info.kinds |= kKeysNoDialog;
  QCOMPARE(frame->runKeyChange(info), 0u);
  const QString text = driver.all();
  qDebug().noquote() << text;
  shot(&form, "after_failure");
  QVERIFY2(text.contains(said), qPrintable(text));
  if (kind == QLatin1String("cut")) QVERIFY(cut.served() > 0);
  // Said: the result window shows the failure of the sending.
  QVERIFY2(text.contains(QStringLiteral("result:")) && text.contains(QStringLiteral("Ошибка")), qPrintable(text));
  form.close();

  // The file: the start keys in service and the new keys with exactly their two requests.
  TZeX509Csp back;
  QCOMPARE(back.load(container.toUtf8().constData(), kFilePassword), 0u);
  QVERIFY(back.getSelfCrt() != nullptr && back.getSelfCrt()->isStart());
  QCOMPARE(back.reqCount(), 2);
  QVERIFY(back.ctx()->newSignKey() != nullptr);
  QVERIFY(back.ctx()->newAgreementKey() != nullptr);
  for (const TCPrivateEVPKey* k : {back.ctx()->newSignKey(), back.ctx()->newAgreementKey()})
    QVERIFY(back.ctx()->findCertReq(k->keyID(), true) != nullptr);
  setCmdLineContainer("");
}

QTEST_MAIN(RoadTest)
#include "road_test.moc"
