// The key holder's road through the installed program in a real window (run under a virtual X
// display): the build installed into a new prefix, the test registration centre started as a
// person starts it, and a start container made with stock openssl and the installed engine (a
// DSTU 4145 key, its start certificate issued by the centre for openssl's own PKCS#10
// request). The program itself then runs from the prefix with an empty HOME, so it has only
// the files it ships, and a test driver loaded into it (LD_PRELOAD; the program is unchanged)
// walks the road at its windows, keeping a picture of each: the wrong password and its error,
// the right one, the centre's address in the settings, the change of both start keys, the
// status of a request, the certificate fetched, the lock request. Afterwards stock openssl
// opens the container under the new password and verifies its certificates against the
// centre's CA, and the centre's CRL holds the locked certificate.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "AppTestKit.h"
#include "centre_process.h"
#include "jcmp/ZeX509jCMPClient.h"
#include "zex/ZeX509Req.h"

namespace {

constexpr const char* kPassword = "holder-pass1";
constexpr const char* kWrongPassword = "wrong-pass1";
constexpr const char* kNewPassword = "NewPass12";
constexpr const char* kOwner = "Тарас Власник";
// The profile of the shipped descriptor's user (id 3), as the certificate-profile extension
// holds it: a SEQUENCE of the profile's OID 1.3.6.1.4.1.99845.2.1.12.3.
constexpr const char* kProfileExtension = "1.3.6.1.4.1.99845.5.1.1=DER:300E060C2B06010401868C0502010C03";
// The start purposes: a temporary start certificate whose change makes key-agreement keys too.
constexpr const char* kStartPurposes = "extendedKeyUsage=1.3.6.1.4.1.99845.5.2.4,1.3.6.1.4.1.99845.5.2.7";

struct Run {
  int code = -1;
  QString out;
};

Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int seconds,
        const QString& folder = QString()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  if (!folder.isEmpty()) p.setWorkingDirectory(folder);
  p.start(program, args);
  Run r;
  if (!p.waitForStarted(30000)) {
    r.out = program + QStringLiteral(" not started");
    return r;
  }
  if (!p.waitForFinished(seconds * 1000)) {
    p.kill();
    p.waitForFinished(30000);
    r.out = QString::fromUtf8(p.readAll()) + QStringLiteral("\n(killed after %1 s)").arg(seconds);
    return r;
  }
  r.out = QString::fromUtf8(p.readAll());
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return r;
}

QString text(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

class RoadInstalledTest : public QObject {
  Q_OBJECT
  QTemporaryDir work_;
  QString prefix_;
  QProcessEnvironment ossl_;

  QString path(const QString& name) const { return work_.filePath(name); }
  // Stock openssl with the installed engine loaded by the installed configuration.
  Run openssl(const QStringList& args) { return run(QStringLiteral("openssl"), args, ossl_, 120, work_.path()); }

 private slots:
  void initTestCase();
  void keyHolderRoad();
};

void RoadInstalledTest::initTestCase() {
  QVERIFY(work_.isValid());
  prefix_ = path(QStringLiteral("prefix"));
  const Run install = run(QString::fromUtf8(ZE_CMAKE_COMMAND),
                          {QStringLiteral("--install"), QString::fromUtf8(ZE_BUILD_DIR), QStringLiteral("--prefix"),
                           prefix_, QStringLiteral("--component"), QStringLiteral("runtime")},
                          QProcessEnvironment::systemEnvironment(), 300);
  QVERIFY2(install.code == 0, qPrintable(install.out));
  QVERIFY(QFile::exists(prefix_ + QStringLiteral("/bin/ZeX509_ZIVIziziz")));
  ossl_ = QProcessEnvironment::systemEnvironment();
  ossl_.insert(QStringLiteral("OPENSSL_CONF"), prefix_ + QStringLiteral("/share/zex509/openssl-zeengine.cnf"));
  if (QByteArray(ZE_ASAN_RUNTIME).size() > 0) {
    ossl_.insert(QStringLiteral("LD_PRELOAD"), QString::fromUtf8(ZE_ASAN_RUNTIME));
    ossl_.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:verify_asan_link_order=0"));
  }
}

void RoadInstalledTest::keyHolderRoad() {
  // The centre, as the README starts it, holding every request until asked for.
  zecentre::CentreProcess centre;
  const QString centreWork = path(QStringLiteral("centre"));
  QCOMPARE(QString::fromStdString(centre.start(ZE_CENTRE_PROGRAM,
                                               {"--db", path(QStringLiteral("centre.db")).toStdString(), "--work",
                                                centreWork.toStdString(), "--no-direct-issue"},
                                               path(QStringLiteral("centre.url")).toStdString())),
           QString());
  const QString ca = centreWork + QStringLiteral("/ca.cer");

  // The start container, made with stock openssl: the key, its start request, the start
  // certificate the centre issues for it, and the PKCS#12 file of the key with it.
  Run r = openssl({"genpkey", "-algorithm", "dstu4145le", "-pkeyopt", "curve:M257", "-out", "holder.key"});
  QVERIFY2(r.code == 0, qPrintable(r.out));
  r = openssl({"req", "-new", "-key", "holder.key", "-utf8", "-subj",
               QStringLiteral("/CN=%1/O=Тест/C=UA").arg(QString::fromUtf8(kOwner)), "-addext",
               "subjectKeyIdentifier=hash", "-addext", "keyUsage=critical,digitalSignature,nonRepudiation", "-addext",
               kStartPurposes, "-addext", kProfileExtension, "-outform", "DER", "-out", "start.p10"});
  QVERIFY2(r.code == 0, qPrintable(r.out));
  QFile p10File(path(QStringLiteral("start.p10")));
  QVERIFY(p10File.open(QIODevice::ReadOnly));
  const QByteArray p10 = p10File.readAll();
  apptest::startCore();
  TCjCMPClient client(centre.url().c_str());
  uint32_t options = 0;
  QCOMPARE(client.jcmpRegister(p10.constData(), static_cast<uint32_t>(p10.size()), 3, options), 0u);
  const TCString id = TZeX509Req(p10.constData(), static_cast<unsigned>(p10.size())).getKeyIDStr();
  QByteArray der(16384, 0);
  uint32_t size = static_cast<uint32_t>(der.size());
  QVERIFY2(client.jcmpLoad(2, id.c_str(), der.data(), size) == 0, client.message().c_str());
  der.resize(static_cast<int>(size));
  QFile startCert(path(QStringLiteral("start.der")));
  QVERIFY(startCert.open(QIODevice::WriteOnly));
  startCert.write(der);
  startCert.close();
  r = openssl({"x509", "-inform", "DER", "-in", "start.der", "-out", "start.pem"});
  QVERIFY2(r.code == 0, qPrintable(r.out));
  const QString container = path(QStringLiteral("holder.p12"));
  r = openssl({"pkcs12", "-export", "-inkey", "holder.key", "-in", "start.pem", "-certfile", ca, "-passout",
               QStringLiteral("pass:") + QLatin1String(kPassword), "-out", container});
  QVERIFY2(r.code == 0, qPrintable(r.out));

  // The program from the prefix, as a new user with nothing but an empty HOME.
  const QString home = path(QStringLiteral("home"));
  QVERIFY(QDir().mkpath(home));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* v : {"PUBLIC", "ALLUSERSPROFILE", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                        "ZEX_REGISTRY_FILE", "OPENSSL_CONF", "LD_PRELOAD"})
    env.remove(QString::fromLatin1(v));
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  // The sanitizer's runtime comes first among the loaded libraries, before the driver's.
  QStringList preload{QString::fromUtf8(ZE_ROAD_DRIVER)};
  if (QByteArray(ZE_ASAN_RUNTIME).size() > 0) preload.prepend(QString::fromUtf8(ZE_ASAN_RUNTIME));
  env.insert(QStringLiteral("LD_PRELOAD"), preload.join(QLatin1Char(':')));
  const QString report = path(QStringLiteral("road.txt"));
  env.insert(QStringLiteral("ZE_ROAD_REPORT"), report);
  const QString pictures = QString::fromUtf8(qgetenv("ZE_TEST_PNG_DIR"));
  env.insert(QStringLiteral("ZE_ROAD_PNG_DIR"), pictures.isEmpty() ? path(QStringLiteral("png")) : pictures);
  env.insert(QStringLiteral("ZE_ROAD_PASSWORD"), QString::fromLatin1(kPassword));
  env.insert(QStringLiteral("ZE_ROAD_WRONG_PASSWORD"), QString::fromLatin1(kWrongPassword));
  env.insert(QStringLiteral("ZE_ROAD_NEW_PASSWORD"), QString::fromLatin1(kNewPassword));
  env.insert(QStringLiteral("ZE_ROAD_CENTRE_URL"), QString::fromStdString(centre.url()));
  // No update check at the start: there is no update service here.
  const Run program =
      run(prefix_ + QStringLiteral("/bin/ZeX509_ZIVIziziz"), {QStringLiteral("-noupd"), container}, env, 720);
  const QString walked = text(report);
  qDebug().noquote() << walked;
  QVERIFY2(program.code == 0 && walked.trimmed().endsWith(QStringLiteral("PASS")),
           qPrintable(QStringLiteral("exit code %1\n%2\n%3").arg(program.code).arg(walked, program.out)));

  // The new user's folders came from the installed files; the address typed into the
  // settings is in the user's settings file.
  const QString shipped = prefix_ + QStringLiteral("/share/zex509/ZeX509_ZIVIziziz/");
  const QString user = home + QStringLiteral("/.local/share/zelmar/zelmar/ZeX509_ZIVIziziz/");
  for (const char* f : {"xcfg/ZeX509_ZIVIziziz.xcfg", "nctx/zex509Template2.pft"}) {
    const QByteArray installed = apptest::readAll(shipped + QLatin1String(f));
    QVERIFY2(!installed.isEmpty() && installed == apptest::readAll(user + QLatin1String(f)), f);
  }
  QVERIFY(text(home + QStringLiteral("/.local/share/zelmar/ZeX509_ZIVIziziz.ini"))
              .contains(QString::fromStdString(centre.url())));

  // What stock openssl sees: the container under the new password only, both new keys in it.
  QVERIFY(
      openssl({"pkcs12", "-in", container, "-nokeys", "-passin", QStringLiteral("pass:") + QLatin1String(kPassword)})
          .code != 0);
  r = openssl({"pkcs12", "-in", container, "-nocerts", "-nodes", "-passin",
               QStringLiteral("pass:") + QLatin1String(kNewPassword)});
  QVERIFY2(r.code == 0, qPrintable(r.out));
  QCOMPARE(r.out.count(QStringLiteral("-----BEGIN PRIVATE KEY-----")), 2);
  r = openssl(
      {"pkcs12", "-in", container, "-nokeys", "-passin", QStringLiteral("pass:") + QLatin1String(kNewPassword)});
  QVERIFY2(r.code == 0, qPrintable(r.out));
  // Each certificate of the container verifies against the centre's CA; the holder's two
  // are the new ones, the start certificate is gone.
  static const QRegularExpression pem(QStringLiteral("-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----"));
  int holder = 0;
  for (auto it = pem.globalMatch(r.out); it.hasNext();) {
    const QString file = path(QStringLiteral("cert%1.pem").arg(holder + 10));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(it.next().captured(0).toLatin1() + '\n');
    f.close();
    const Run verify = openssl({"verify", "-CAfile", ca, file});
    QVERIFY2(verify.code == 0 && verify.out.contains(QStringLiteral(": OK")), qPrintable(verify.out));
    const Run seen =
        openssl({"x509", "-in", file, "-noout", "-subject", "-ext", "extendedKeyUsage", "-nameopt", "utf8"});
    if (!seen.out.contains(QString::fromUtf8(kOwner))) continue;
    ++holder;
    QVERIFY2(!seen.out.contains(QStringLiteral("1.3.6.1.4.1.99845.5.2.4")), qPrintable(seen.out));
  }
  QCOMPARE(holder, 2);
  // The lock request reached the centre: its CRL holds a certificate on hold.
  r = openssl(
      {"crl", "-inform", "DER", "-in", centreWork + QStringLiteral("/crl.crl"), "-CAfile", ca, "-noout", "-text"});
  QVERIFY2(r.code == 0 && r.out.contains(QStringLiteral("Certificate Hold")), qPrintable(r.out));
  QVERIFY(centre.stop());
}

QTEST_GUILESS_MAIN(RoadInstalledTest)
#include "road_installed_test.moc"
