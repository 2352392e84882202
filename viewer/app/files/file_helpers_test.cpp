// The workspace's file helpers against real files of the test PKI: what they propose, what
// they write (read back by stock openssl), how they report failures and ask again.
#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <functional>

#include "AppTestKit.h"
#include "CompoundHistoryEdit.h"
#include "DialogDriver.h"
#include "NumberEdits.h"
#include "TestSupport.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "zelrtl2/messages.h"
#include "views/KeyViewForm.h"
#include "zelrtl2/files.h"
#include "zelrtl2/password.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Req.h"

namespace {

// Answers the file dialogs from a list of names in turn (an empty name cancels) and records
// what each dialog was asked.
struct DialogScript {
  QStringList answers;
  QList<ZeFileDialogRequest> asked;
  ZeFileDialogHook previous;
  DialogScript() {
    previous = setFileDialogHook([this](QWidget*, const ZeFileDialogRequest& req, QString& chosen) {
      asked << req;
      if (answers.isEmpty()) return false;
      chosen = answers.takeFirst();
      return !chosen.isEmpty();
    });
  }
  ~DialogScript() { setFileDialogHook(previous); }
};

// Presses the first button of the captions found on each modal window that comes, in order,
// saving a picture of each; records the window titles.
struct ModalScript {
  QStringList titles;
  void answer(const QStringList& buttons, const QString& png) {
    if (buttons.isEmpty()) return;
    const QStringList rest = buttons.mid(1);
    whenModal([this, buttons, rest, png](QDialog* d) {
      titles << d->windowTitle();
      savePng(d, png + QString::number(titles.size()));
      if (QPushButton* b = buttonWithText(d, buttons.first())) b->click();
      else d->reject();
      answer(rest, png);
    });
  }
};

}  // namespace

class FileHelpersTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { apptest::startCore(); }

  void proposedNames();
  void saveCertificateForms_data();
  void saveCertificateForms();
  void saveCertificateFailureAsksAgain();
  void saveRequestForms_data();
  void saveRequestForms();
  void loadCertificateConfirmAndRefuse();
  void dialogTexts();
  void statusErrorTexts_data();
  void statusErrorTexts();
  void tidySeparators_data();
  void tidySeparators();
  void tidySeparatorsAgain();
  void regionEditor();
  void pageColourAndLimits();
};

void FileHelpersTest::proposedNames() {
  apptest::TestEnv env;
  // The test PKI's root has no certificate-signing bit in its key usage, so a CA is made here.
  QString out;
  const QString caPath = env.path("ca.der");
  QCOMPARE(apptest::runOpenSSL(env.dir.path(),
                               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                "-keyout", env.path("ca.key"), "-subj", "/CN=Тестовий ЦСК/serialNumber=UA-12345678",
                                "-utf8", "-addext", "basicConstraints=critical,CA:TRUE", "-days", "30", "-outform", "DER", "-out", caPath},
                               out),
           0);
  TZeX509 ca, user;
  QVERIFY(ca.read(caPath.toUtf8().constData()));
  QVERIFY(user.read(apptest::samplePath("testpki-userfiz.cer").toUtf8().constData()));
  QVERIFY(ca.isCA());
  QVERIFY(!user.isCA());
  // A CA is named by its subject serial number, a user by the transliterated common name.
  QCOMPARE(proposedCertificateFileName(ca), QString("UA-12345678.crt"));
  const QString userName = proposedCertificateFileName(user);
  QCOMPARE(userName, QString::fromUtf8(uaTranslitFileName(user.commonName().c_str(), ".crt").c_str()));
  QVERIFY(userName.size() > 4);
  for (QChar c : userName) QVERIFY2(c.unicode() < 128, qPrintable(userName));  // no Cyrillic left

  // The save dialog starts at the proposed name.
  DialogScript files;
  QVERIFY(!saveCertificateAs(user));  // cancelled: no message, false
  QCOMPARE(files.asked.size(), 1);
  QCOMPARE(files.asked[0].fileName, userName);
}

void FileHelpersTest::saveCertificateForms_data() {
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<bool>("pem");
  QTest::newRow("crt is DER") << "user.crt" << false;
  QTest::newRow("upper-case PEM") << "user.PEM" << true;
  QTest::newRow("other extension is DER") << "user.cer" << false;
}

void FileHelpersTest::saveCertificateForms() {
  QFETCH(QString, fileName);
  QFETCH(bool, pem);
  apptest::TestEnv env;
  TZeX509 user;
  QVERIFY(user.read(apptest::samplePath("testpki-userfiz.cer").toUtf8().constData()));
  DialogScript files;
  const QString path = env.path(fileName);
  files.answers << path;
  QVERIFY(saveCertificateAs(user));
  const QByteArray bytes = apptest::readAll(path);
  QCOMPARE(bytes.startsWith("-----BEGIN CERTIFICATE-----"), pem);
  if (!pem) QCOMPARE(bytes, apptest::readAll(apptest::samplePath("testpki-userfiz.cer")));

  QString out;
  QCOMPARE(apptest::runOpenSSL(env.dir.path(),
                               {"x509", "-inform", pem ? "PEM" : "DER", "-in", path, "-noout", "-serial"}, out),
           0);
  QVERIFY2(out.contains(QString::fromUtf8(user.getSerialStr().c_str()), Qt::CaseInsensitive), qPrintable(out));
}

void FileHelpersTest::saveCertificateFailureAsksAgain() {
  apptest::TestEnv env;
  TZeX509 user;
  QVERIFY(user.read(apptest::samplePath("testpki-userfiz.cer").toUtf8().constData()));
  DialogScript files;
  const QString good = env.path("again.crt");
  files.answers << env.path("no-such-folder/user.crt") << good;
  ModalScript boxes;
  boxes.answer({"OK"}, "save-error");
  QVERIFY(saveCertificateAs(user));
  QCOMPARE(files.asked.size(), 2);
  QCOMPARE(boxes.titles.size(), 1);  // one error window between the two dialogs
  QVERIFY(QFile::exists(good));
}

void FileHelpersTest::saveRequestForms_data() {
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<bool>("pem");
  QTest::newRow("p10 is DER") << "req.p10" << false;
  QTest::newRow("pem") << "req.pem" << true;
}

void FileHelpersTest::saveRequestForms() {
  QFETCH(QString, fileName);
  QFETCH(bool, pem);
  apptest::TestEnv env;
  // A request made by stock openssl, read by the core, saved by the helper, read again by openssl.
  QString out;
  const QString made = env.path("made.der");
  QCOMPARE(apptest::runOpenSSL(env.dir.path(),
                               {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                "-keyout", env.path("key.pem"), "-subj", "/CN=Тарас Шевченко", "-utf8",
                                "-outform", "DER", "-out", made},
                               out),
           0);
  TZeX509Req request;
  QVERIFY(request.read(made.toUtf8().constData()));

  DialogScript files;
  const QString path = env.path(fileName);
  files.answers << path;
  QVERIFY(saveRequestAs(request));
  QCOMPARE(files.asked.size(), 1);
  QCOMPARE(files.asked[0].defaultExt, QString("p10"));
  QVERIFY(files.asked[0].fileName.endsWith(".p10"));
  QVERIFY(!files.asked[0].filter.contains("rq7"));
  const QByteArray bytes = apptest::readAll(path);
  QCOMPARE(bytes.startsWith("-----BEGIN CERTIFICATE REQUEST-----"), pem);
  if (!pem) QCOMPARE(bytes, apptest::readAll(made));
  QCOMPARE(apptest::runOpenSSL(env.dir.path(),
                               {"req", "-inform", pem ? "PEM" : "DER", "-in", path, "-verify", "-noout"}, out),
           0);
  QVERIFY2(out.contains("OK"), qPrintable(out));
}

void FileHelpersTest::loadCertificateConfirmAndRefuse() {
  apptest::TestEnv env;
  const QString junk = env.path("junk.crt");
  {
    QFile f(junk);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a certificate");
  }
  const QString user = apptest::samplePath("testpki-userfiz.cer");

  // A file that is no certificate is reported and asked again; the view confirms.
  {
    DialogScript files;
    files.answers << junk << user;
    ModalScript windows;
    windows.answer({"OK", "Загрузка"}, "load-confirm");
    TZeX509 out;
    QVERIFY(loadCertificateFile("Корневой сертификат", out, true));
    QCOMPARE(windows.titles.size(), 2);
    QVERIFY(windows.titles[1].contains(QString::fromUtf8(out.commonName().c_str())));
    QCOMPARE(out.getSerialStr(), TZeX509(user.toUtf8().constData()).getSerialStr());
    QCOMPARE(files.asked[0].title, QString("Корневой сертификат"));
  }
  // Refusing in the view asks for a file again; cancelling that gives false.
  {
    DialogScript files;
    files.answers << user << QString();
    ModalScript windows;
    windows.answer({"Прекратить"}, "load-refuse");
    TZeX509 out;
    QVERIFY(!loadCertificateFile("Сертификат", out, true));
    QCOMPARE(files.asked.size(), 2);
    QCOMPARE(windows.titles.size(), 1);
    QVERIFY(out.empty());
  }
  // Without confirm nothing is shown.
  {
    DialogScript files;
    files.answers << user;
    TZeX509 out;
    QVERIFY(loadCertificateFile(nullptr, out, false));
    QCOMPARE(files.asked[0].title, QString("Загрузка сертификата"));
    QVERIFY(!out.empty());
  }
}

void FileHelpersTest::dialogTexts() {
  DialogScript files;
  QString name;
  QVERIFY(!openCertificateDialog(name));
  QVERIFY(!saveCertificateDialog(name));
  QVERIFY(!saveP10Dialog(name, true));
  QVERIFY(!saveSignedRequestDialog(name, "Запись заявки"));
  QCOMPARE(files.asked.size(), 4);
  QCOMPARE(files.asked[0].filter, QString("Файлы сертификатов (*.crt)|*.crt|Файлы сертификатов (*.cer)|*.cer|"
                                          "PEM-файлы сертификатов(*.pem)|*.pem|Все файлы|*.*"));
  QVERIFY(!files.asked[0].forSave);
  QCOMPARE(files.asked[1].title, QString("Запись сертификата"));
  QVERIFY(files.asked[1].forSave);
  QCOMPARE(files.asked[2].filter, QString("Файлы простых заявок на сертификат (*.p10)|*.p10|"
                                          "Файлы зарегистрированных заявок (*.rq7)|*.rq7|Все файлы|*.*"));
  QCOMPARE(files.asked[2].title, QString("Запись запроса"));
  QCOMPARE(files.asked[3].title, QString("Запись заявки"));
  QCOMPARE(files.asked[3].defaultExt, QString("rq7"));
}

// The error window names a status once, with its text when the registry has one, and shows a
// step that failed without a status by its text alone.
void FileHelpersTest::statusErrorTexts_data() {
  QTest::addColumn<uint>("status");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("shown");
  const QString known = QString::fromUtf8(ZRTL_GetTextMessage(0xC0800002u).c_str());
  QVERIFY(!known.startsWith(QStringLiteral("Status")));
  QTest::newRow("no status") << 0xFFFFFFFFu << QStringLiteral("Загрузка") << QStringLiteral("Загрузка");
  QTest::newRow("known status") << 0xC0800002u << QStringLiteral("Загрузка")
                                << QStringLiteral("Загрузка\n\n0xC0800002: ") + known;
  QTest::newRow("unknown status") << 0xC0F00123u << QStringLiteral("Загрузка")
                                  << QStringLiteral("Загрузка\n\n0xC0F00123");
  QTest::newRow("text already holds the status text")
      << 0xC0800002u << QStringLiteral("Загрузка. ") + known + QStringLiteral("!")
      << QStringLiteral("Загрузка. ") + known + QStringLiteral("!\n\n0xC0800002");
  QTest::newRow("system error") << zOsStatus(2) << QStringLiteral("Запись")
                                << QStringLiteral("Запись\n\n0xC0400002: ") +
                                       QString::fromUtf8(ZRTL_GetTextMessage(zOsStatus(2)).c_str());
}

void FileHelpersTest::statusErrorTexts() {
  QFETCH(uint, status);
  QFETCH(QString, text);
  QFETCH(QString, shown);
  const QString got = statusErrorText(status, text);
  QCOMPARE(got, shown);
  QVERIFY(!got.contains(QStringLiteral("Status 0x")));
}

namespace {

// Items: 'b' visible button, 'h' hidden button, '|' visible separator, '_' hidden separator.
void fillToolbar(QToolBar& bar, const QString& items) {
  for (QChar c : items) {
    QAction* a = c == '|' || c == '_' ? bar.addSeparator() : bar.addAction(QStringLiteral("x"));
    a->setVisible(c == 'b' || c == '|');
  }
}

QString toolbarItems(const QToolBar& bar) {
  QString got;
  for (QAction* a : bar.actions())
    got += a->isSeparator() ? (a->isVisible() ? '|' : '_') : (a->isVisible() ? 'b' : 'h');
  return got;
}

}  // namespace

void FileHelpersTest::tidySeparators_data() {
  QTest::addColumn<QString>("items");
  QTest::addColumn<QString>("expected");
  QTest::newRow("separators made neighbours by hidden buttons") << "b|h|b" << "b_h|b";
  QTest::newRow("three in a row keep the last") << "b|||b" << "b__|b";
  QTest::newRow("nothing to tidy") << "b|b|b" << "b|b|b";
  QTest::newRow("trailing separator after hidden stays") << "b|h" << "b|h";
  QTest::newRow("a hidden separator stays hidden") << "b_b" << "b_b";
  QTest::newRow("a hidden separator between two counts for nothing") << "b|_|b" << "b__|b";
}

void FileHelpersTest::tidySeparators() {
  QFETCH(QString, items);
  QFETCH(QString, expected);
  QToolBar bar;
  fillToolbar(bar, items);
  const QList<QAction*> before = bar.actions();
  tidyToolbarSeparators(&bar);
  QCOMPARE(toolbarItems(bar), expected);
  // Nothing is taken off the toolbar: callers keep pointers to its separators.
  QCOMPARE(bar.actions(), before);
}

void FileHelpersTest::tidySeparatorsAgain() {
  QToolBar bar;
  fillToolbar(bar, QStringLiteral("b|h|b"));
  const QList<QAction*> items = bar.actions();
  QPointer<QAction> first = items[1];
  tidyToolbarSeparators(&bar);
  QCOMPARE(toolbarItems(bar), QString("b_h|b"));

  // The button between comes back: so does the separator the tidying hid.
  items[2]->setVisible(true);
  tidyToolbarSeparators(&bar);
  QVERIFY(!first.isNull());
  QCOMPARE(toolbarItems(bar), QString("b|b|b"));
  items[2]->setVisible(false);
  tidyToolbarSeparators(&bar);
  QCOMPARE(toolbarItems(bar), QString("b_h|b"));

  // A separator its owner hides stays hidden, even one the tidying had hidden before.
  setToolbarSeparatorVisible(items[1], false);
  items[2]->setVisible(true);
  tidyToolbarSeparators(&bar);
  QCOMPARE(toolbarItems(bar), QString("b_b|b"));
  // Shown again by its owner, it is still tidied away next to another separator.
  items[2]->setVisible(false);
  setToolbarSeparatorVisible(items[1], true);
  tidyToolbarSeparators(&bar);
  QCOMPARE(toolbarItems(bar), QString("b_h|b"));
  items[2]->setVisible(true);
  tidyToolbarSeparators(&bar);
  QCOMPARE(toolbarItems(bar), QString("b|b|b"));
}

void FileHelpersTest::regionEditor() {
  TempRegistry reg;
  QWidget form;
  auto& edit = *new TCompoundHistoryEdit(&form);
  edit.AddHistoryStr("стара");
  setupRegionEditor(&edit);
  QVERIFY(edit.isReadOnly());
  QVERIFY(!edit.SaveHistory());
  QCOMPARE(edit.GetRowsVisible(), 10);
  const QStringList items = edit.GetItems();
  // Each region goes to the top of the history as it is added; none is dropped by the limit.
  QCOMPARE(items.size(), 25);
  QCOMPARE(items.first(), QString("Автономна Республіка Крим"));
  QCOMPARE(items.at(1), QString("Вінницька"));
  QCOMPARE(regionNames().size(), 25);
  QVERIFY(!items.contains("стара"));

  QLineEdit plain;
  plain.setText("x");
  setupRegionEditor(&plain);
  QVERIFY(!plain.isReadOnly());
  QCOMPARE(plain.text(), QString("x"));
  QString name("n"), profile("p");
  QCOMPARE(checkKeyCertInDatabase("0A0B", name, profile), 0);
  QCOMPARE(name, QString("n"));
}

void FileHelpersTest::pageColourAndLimits() {
  QTextBrowser view;
  QLineEdit other;
  QVERIFY(setHtmlViewerColor(&view));
  QVERIFY(!setHtmlViewerColor(&other));
  QCOMPARE(view.palette().color(QPalette::Base), QColor(255, 255, 252));

  setTestPassword("12345678");
  initViewerPasswordLimits();
  int lo = 0, hi = 0;
  TCString test;
  QVERIFY(getPassMinMax(&lo, &hi, &test));
  QCOMPARE(lo, 8);
  QCOMPARE(hi, 32);
  QVERIFY(test.isEmpty());
  QVERIFY(!propertyFramesReadOnly());
}

QTEST_MAIN(FileHelpersTest)
#include "file_helpers_test.moc"
