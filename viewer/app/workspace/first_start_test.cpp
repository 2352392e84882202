// The program's first start as a new user has it: the program itself, started with an empty
// HOME and none of the folder variables, sets up its folders from the files shipped beside it
// and loads their descriptor with its integrity check; files already there (an update's) stay.
// With -lxcfg, from a copy of the program folder, it reads them where they are and makes none
// in HOME. Each start is watched through its debug log (-dbg) and ended at the load prompt.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "AppTestKit.h"
#include "sysdesc/SystemDescriptor.h"

namespace {

const QString kProgram = QStringLiteral("ZeX509_ZIVIziziz");

QString userData(const QString& home) { return home + QStringLiteral("/.local/share/zelmar"); }
QString userAppData(const QString& home) { return userData(home) + QStringLiteral("/zelmar/") + kProgram; }

// The log's line of the descriptor's integrity check, in the design language or translated.
bool checkLogged(const QString& log) {
  return log.contains(QStringLiteral("описателя системы")) || log.contains(QStringLiteral("описувача системи"));
}
// The check passed: its line is there and no error of the descriptor (0xC09000xx).
bool checkPassed(const QString& log) { return checkLogged(log) && !log.contains(QStringLiteral("[0xC09000")); }

// Starts the program of the folder with the arguments and a new HOME; waits until its debug log
// has the line of the descriptor's check (either way), then ends it. The log's text.
QString startUntilChecked(const QString& folder, const QString& home, QStringList args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* v : {"PUBLIC", "ALLUSERSPROFILE", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "ZEX_REGISTRY_FILE"})
    env.remove(QString::fromLatin1(v));
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  args << QStringLiteral("-noupd") << QStringLiteral("-dbg");
  p.start(folder + QLatin1Char('/') + kProgram, args);
  if (!p.waitForStarted(30000)) return QStringLiteral("not started");
  QString log;
  for (int i = 0; i < 1200 && p.state() == QProcess::Running; ++i) {
    QDirIterator it(userData(home) + QStringLiteral("/log/program"), {QStringLiteral("zelrtl2-*.log")});
    log.clear();
    while (it.hasNext()) log += QString::fromUtf8(apptest::readAll(it.next()));
    if (checkLogged(log)) break;
    QTest::qWait(100);
  }
  p.kill();
  p.waitForFinished(30000);
  return log;
}

bool sameFile(const QString& a, const QString& b) {
  const QByteArray x = apptest::readAll(a);
  return !x.isEmpty() && x == apptest::readAll(b);
}

}  // namespace

class FirstStartTest : public QObject {
  Q_OBJECT

 private slots:
  void newUserGetsTheShippedFiles();
  void localConfigFromACopyOfTheProgramFolder();
};

void FirstStartTest::newUserGetsTheShippedFiles() {
  const apptest::TestEnv env;  // this process's own folders; the program gets none of them
  QTemporaryDir home;
  const QString bin = QString::fromUtf8(ZE_BIN_DIR);
  QString log = startUntilChecked(bin, home.path(), {});
  QVERIFY2(checkPassed(log), qPrintable(log));
  for (const char* f : {"xcfg/ZeX509_ZIVIziziz.xcfg", "xcfg/ZeX509_objects.xcfg", "xcfg/printKeys.xcfg",
                        "xcfg/printKeys_2.xcfg", "nctx/zex509Template2.pft"})
    QVERIFY2(sameFile(bin + QLatin1Char('/') + QLatin1String(f), userAppData(home.path()) + QLatin1Char('/') + QLatin1String(f)),
             f);

  // What the user got loads with its check here too.
  apptest::startCore();
  QVERIFY(loadSystemConfig((userAppData(home.path()) + QStringLiteral("/xcfg/ZeX509_ZIVIziziz.xcfg")).toUtf8().constData(), 1));

  // A file that an update put there since is kept at the next start.
  const QString updated = userAppData(home.path()) + QStringLiteral("/xcfg/printKeys.xcfg");
  {
    QFile f(updated);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<printKeys/>");
  }
  QDir(userData(home.path()) + QStringLiteral("/log")).removeRecursively();
  log = startUntilChecked(bin, home.path(), {});
  QVERIFY2(checkPassed(log), qPrintable(log));
  QCOMPARE(apptest::readAll(updated), QByteArray("<printKeys/>"));
}

void FirstStartTest::localConfigFromACopyOfTheProgramFolder() {
  QTemporaryDir home, copy;
  QProcess cp;
  cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), QString::fromUtf8(ZE_BIN_DIR) + QStringLiteral("/."), copy.path()});
  QVERIFY(cp.waitForFinished(120000) && cp.exitCode() == 0);
  const QString log = startUntilChecked(copy.path(), home.path(), {QStringLiteral("-lxcfg")});
  QVERIFY2(checkPassed(log), qPrintable(log));
  // The data folder is the program folder: nothing of it under HOME.
  QVERIFY(!QDir(userAppData(home.path()) + QStringLiteral("/xcfg")).exists());
  QVERIFY(!QDir(userAppData(home.path()) + QStringLiteral("/nctx")).exists());
}

QTEST_MAIN(FirstStartTest)
#include "first_start_test.moc"
