// The viewer's request-parameter maker: the template and the pattern's parameters, prepare
// without the dialog, and a token container whose request carries the key-medium extension
// and the medium's usage name, read by stock openssl.
#include <QFile>
#include <QTest>
#include <cstring>

#include "AppTestKit.h"
#include "KeygenTestKit.h"
#include "caconfig/CAConfig.h"
#include "dialogs/CommonDialogs.h"
#include "SoftHsmToken.h"
#include "keygen/RequestParamMaker.h"
#include "p11vault/p11vault.h"
#include "zex/ZeX509Req.h"
#include "zex/objects.h"
#include "zex/ZeX509Ext.h"

namespace {

constexpr const char* kPassword = "pass12345";
constexpr const char* kPin = "pin12345";

// A token store with one token and the device kinds started over it.
struct Tokens {
  zextest::SoftHsmStore store;
  bool ok = true;
  explicit Tokens(const char* label) { ok = store.initToken(label, kPin) && ZeX_InitSupportedDevices(); }
  ~Tokens() {
    ZeX_FreeSupportedDevices();
    P11Deinitialize();
  }
};

}  // namespace

class RequestMakerTest : public QObject {
  Q_OBJECT
  std::unique_ptr<apptest::TestEnv> env_;

  QString path(const char* name) const { return env_->path(QString::fromLatin1(name)); }
  QString templateDir(const char* name) const {
    const QString d = path(name);
    QDir().mkpath(d);
    return d;
  }
  // openssl's text of the request; empty when it does not read or verify.
  QString requestText(const QByteArray& der, const char* name) {
    const QString file = path(name);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(der) != der.size()) return {};
    f.close();
    QString out;
    const int rc = apptest::runOpenSSL(
        env_->dir.path(),
        {QStringLiteral("req"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), file,
         QStringLiteral("-verify"), QStringLiteral("-text"), QStringLiteral("-noout")},
        out);
    return rc == 0 ? out : QStringLiteral("openssl failed: ") + out;
  }

 private slots:
  void initTestCase() {
    env_ = std::make_unique<apptest::TestEnv>();
    apptest::startCore();
    QVERIFY(kgtest::registerProfiles());
    // The usage name of a medium is registered at run time, as the configuration does.
    QVERIFY(dll_OBJ_create("1.3.6.1.4.1.19398.1.1.8.23", "davThokenAuthor", "davThokenAuthor") != NID_undef);
  }
  void cleanupTestCase() { env_.reset(); }

  void templateLoadedFromTheDataFolder();
  void patternParametersLeaveCryptoParsIdle();
  void noDialogKeepsThePassword();
  void tokenRequestNamesItsMedium_data();
  void tokenRequestNamesItsMedium();
};

void RequestMakerTest::templateLoadedFromTheDataFolder() {
  // No template in the folder: the status of the load, the lists stay empty.
  registerCFGMacro("APPLDATA", templateDir("empty").toUtf8().constData());
  {
    TCRequestParamMaker maker(getXProfileInt(21), nullptr);
    QVERIFY(maker.initCryptoPars() != 0u);
    QCOMPARE(maker.signParamsIndex(), -1);
    TZeXP12Template t;
    QVERIFY(TCRequestParamMaker::loadTemplateFile(t) != 0u);
  }
  QVERIFY(kgtest::installShippedTemplate(templateDir("dstu")));
  TCRequestParamMaker maker(getXProfileInt(21), nullptr);
  QCOMPARE(maker.initCryptoPars(), 0u);
  QCOMPARE(maker.signParamsIndex(), 0);
  QVERIFY(maker.signPars() != nullptr);
  QVERIFY(maker.encodePars() != nullptr);
  // Without a data folder, and with the local configuration, the program's folder holds it.
  const QString program = templateDir("program");
  QVERIFY(kgtest::installShippedTemplate(program));
  registerCFGMacro("PROGRAMDIR", program.toUtf8().constData());
  registerCFGMacro("APPLDATA", "");
  TZeXP12Template fromProgram;
  QCOMPARE(TCRequestParamMaker::loadTemplateFile(fromProgram), 0u);
  registerCFGMacro("APPLDATA", templateDir("empty").toUtf8().constData());
  TZeXP12Template none;
  QVERIFY(TCRequestParamMaker::loadTemplateFile(none) != 0u);
  setLocalConfigMode(true);
  TZeXP12Template local;
  QCOMPARE(TCRequestParamMaker::loadTemplateFile(local), 0u);
  setLocalConfigMode(false);
  unregisterCFGMacro("PROGRAMDIR");
}

void RequestMakerTest::patternParametersLeaveCryptoParsIdle() {
  // The certificate of a container's DSTU 4145 key.
  const QString file = path("pattern.pfx");
  QVERIFY(kgtest::makeContainer(file.toUtf8().constData(), kPassword));
  TZeX509Csp csp;
  QCOMPARE(csp.load(file.toUtf8().constData(), kPassword), 0u);
  const QByteArray der = kgtest::objectOf(csp, ZEX_OBJ_CERTIFICATE);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
  X509* x = d2i_X509(nullptr, &p, der.size());
  QVERIFY(x != nullptr);
  TZeX509 pattern(x);
  registerCFGMacro("APPLDATA", templateDir("empty").toUtf8().constData());
  TCRequestParamMaker maker(getXProfileInt(21), nullptr);
  maker.setPattern(&pattern, true);
  TZeX509GenParams* fromPattern = maker.signPars();
  QVERIFY(fromPattern != nullptr);
  // The template would not load here: a success shows that it was not read.
  QCOMPARE(maker.initCryptoPars(), 0u);
  QCOMPARE(maker.signPars(), fromPattern);
  QCOMPARE(maker.signParamsIndex(), -1);
}

void RequestMakerTest::noDialogKeepsThePassword() {
  QVERIFY(kgtest::installShippedTemplate(templateDir("dstu")));
  const QString file = path("nodialog.pfx");
  QVERIFY(kgtest::makeContainer(file.toUtf8().constData(), kPassword));
  TZeX509Csp csp;
  QCOMPARE(csp.load(file.toUtf8().constData(), kPassword), 0u);
  TCRequestParamMaker maker(getXProfileInt(21), &csp);
  QVERIFY(maker.addSubjectParameter("CN", "Петренко Петро"));
  QVERIFY(maker.addSubjectParameter("SN", "Петренко"));
  QVERIFY(maker.addSubjectParameter("GN", "Петро"));
  QVERIFY(maker.addExtParameter("email", "petro@example.ua"));
  maker.flags() = ZEX_RPM_PASSWORD_CHANGE;
  char password[kPasswordBufferSize] = {};
  std::strcpy(password, kPassword);
  // No dialog even though a new password is asked for: nothing changes the container's.
  TCFlags<unsigned long> options(ZEX_RPM_NO_DIALOG | ZEX_RPM_ASK_NEW_PASSWORD);
  QCOMPARE(maker.prepare(options, password, nullptr), 0u);
  QCOMPARE(QByteArray(password), QByteArray(kPassword));
  QCOMPARE(maker.flags(), ZEX_RPM_NO_DIALOG | ZEX_RPM_ASK_NEW_PASSWORD);
  QCOMPARE(maker.mediumId()[0], '\0');
  QCOMPARE(maker.generateKeys(&csp, ZEX_RPM_SIGN_KEY, nullptr, 0), 0u);
  TZeX509Csp back;
  QCOMPARE(back.load(file.toUtf8().constData(), kPassword), 0u);
  const QString text = requestText(kgtest::objectOf(back, ZEX_OBJ_REQUEST), "nodialog.p10");
  QVERIFY2(text.contains(QStringLiteral("verify OK")) || text.contains(QStringLiteral("Certificate Request")),
           qPrintable(text));
  QVERIFY2(text.contains(QStringLiteral("petro@example.ua")), qPrintable(text));
  // A file container: no key-medium extension.
  QVERIFY2(!text.contains(QStringLiteral("1.3.6.1.4.1.99845.5.1.2")), qPrintable(text));
}

void RequestMakerTest::tokenRequestNamesItsMedium_data() {
  QTest::addColumn<int>("profile");
  QTest::addColumn<bool>("usageName");
  QTest::newRow("user profile: the medium's usage name") << 21 << true;
  QTest::newRow("root profile: no usage name") << 1 << false;
}

void RequestMakerTest::tokenRequestNamesItsMedium() {
  QFETCH(int, profile);
  QFETCH(bool, usageName);
  // A medium type of its own with a usage name stands for the test token's media (found by
  // its prefix before the token library's own descriptor).
  registerMediaDescriptor({7, "P11", "Активний токен", "davThokenAuthor", 0});
  Tokens tokens("maker-tok");
  QVERIFY(tokens.ok);
  QVERIFY(kgtest::writeECTemplate(templateDir("ec")));
  QVERIFY(kgtest::makeContainer("@:maker-tok", kPin));
  TZeX509Csp csp;
  QCOMPARE(csp.load("@:maker-tok", kPin), 0u);
  TCRequestParamMaker maker(getXProfileInt(profile), &csp);
  QVERIFY(maker.addSubjectParameter("CN", "Токенів Тарас"));
  TCFlags<unsigned long> options(ZEX_RPM_NO_DIALOG);
  QCOMPARE(maker.prepare(options, nullptr, nullptr), 0u);
  const QString id = QString::fromUtf8(maker.mediumId());
  QVERIFY2(id.startsWith(QStringLiteral("P11")) && id.size() > 3, qPrintable(id));
  QCOMPARE(maker.generateKeys(&csp, ZEX_RPM_SIGN_KEY, nullptr, 0), 0u);
  const QString text = requestText(kgtest::objectOf(csp, ZEX_OBJ_REQUEST), "token.p10");
  QVERIFY2(text.contains(QStringLiteral("verify OK")), qPrintable(text));
  // The key-medium extension holds the medium's identifier.
  QVERIFY2(text.contains(QStringLiteral("1.3.6.1.4.1.99845.5.1.2")) || text.contains(QStringLiteral("tokenInfo")),
           qPrintable(text));
  // openssl dumps the unknown structure as text: the medium's prefix and its serial number.
  QVERIFY2(text.contains(QStringLiteral("P11")) && text.contains(id.mid(3)), qPrintable(text));
  QCOMPARE(
      text.contains(QStringLiteral("1.3.6.1.4.1.19398.1.1.8.23")) || text.contains(QStringLiteral("davThokenAuthor")),
      usageName);
  csp.clear();
}

QTEST_MAIN(RequestMakerTest)
#include "request_maker_test.moc"
