// The certificate chain window over chains made by stock openssl: a .p7b of crl2pkcs7 with its
// signer tree and verification, a tampered certificate named by its index, a saved chain read
// back by openssl, the signer walk's stops, the sorting of the validity columns, the pages
// saved as HTML, the two ways the window is shown, and its about box.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QTreeWidget>

#include "AdvancedListView.h"
#include "AppTestKit.h"
#include "DialogDriver.h"
#include "NumberEdits.h"
#include "TestSupport.h"
#include "about/AboutBox.h"
#include "chain/ChainViewForm.h"
#include "dialogs/MessageView.h"
#include "zelrtl2/datetime.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509List.h"

namespace {

// Answers every file dialog with the path given (empty: cancelled).
struct FileAnswer {
  // Read when a file dialog opens, not when the hook is installed, so a test can change it between
  // two clicks, as the failing save in savedChainIsReadByOpenssl does.
  QString path;
  // The hook that was active before. Restoring it lets these objects nest: when an inner one goes
  // out of scope, the outer one answers again.
  ZeFileDialogHook old;
  FileAnswer() {
    // The hook keeps a pointer to this object, so the object must stay where it is until the
    // destructor takes the hook out.
    old = setFileDialogHook([this](QWidget*, const ZeFileDialogRequest&, QString& chosen) {
      chosen = path;
      return !path.isEmpty();
    });
  }
  ~FileAnswer() { setFileDialogHook(old); }
};

// Runs the action and gives the text of the message window it shows (closed with OK).
QString messageOf(const std::function<void()>& action) {
  QString text;
  // Set up before the action runs, because the action is expected to block inside the window's
  // modal loop. The text is captured by reference and is filled before the action returns.
  whenModal([&text](QDialog* d) {
    if (auto* m = qobject_cast<TMessageViewForm*>(d)) text = m->messageText()->text();
    // Done for a dialog of another type too: the text then stays empty and the caller's check
    // fails.
    d->reject();
  });
  action();
  return text;
}

// Measures the depth of the tree, not its size: it follows the first child from the first top
// item, and siblings do not count. A user with its CA below gives 2, an empty tree 0.
int nodeCount(QTreeWidget* tree) {
  int n = 0;
  for (QTreeWidgetItem* i = tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr; i != nullptr;
       i = i->childCount() > 0 ? i->child(0) : nullptr)
    ++n;
  return n;
}

// Finds the first row whose caption equals the name exactly, or -1. Tests look rows up this way
// because the row order need not be the order in which certificates were added.
int rowOf(TCAdvancedListView* list, const QString& owner) {
  for (int r = 0; r < list->rowCount(); ++r)
    if (list->listModel()->caption(r) == owner) return r;
  return -1;
}

}  // namespace

// The tests share one folder of keys and certificates made by initTestCase. Each test builds its
// own chain and window, and files with changed contents get new names, so no test disturbs the
// input of another.
class ChainViewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void typeAndImageTables_data();
  void typeAndImageTables();
  void loadsOpensslBundleAndVerifies_data();
  void loadsOpensslBundleAndVerifies();
  void tamperedChainNamesTheIndex();
  void savedChainIsReadByOpenssl();
  void failedLoadLeavesTheChainEmpty();
  void signerWalkStops();
  void endOfValiditySortsLatestFirst();
  void pagesSavedAsHtmlInOrder();
  void chainToLoadAndTokenChain();
  void aboutNamesTheChainWindowsModules();

 private:
  // Gives the output of openssl, or an empty string when it fails. A successful command that
  // prints nothing also gives an empty string, so use ok() where only success matters.
  QString run(const QStringList& args) {
    QString out;
    const int rc = apptest::runOpenSSL(env_.dir.path(), args, out);
    if (rc != 0) qWarning("openssl %s: %s", qPrintable(args.join(' ')), qPrintable(out));
    return rc == 0 ? out : QString();
  }
  bool ok(const QStringList& args) {
    QString out;
    const bool good = apptest::runOpenSSL(env_.dir.path(), args, out) == 0;
    if (!good) qWarning("openssl %s: %s", qPrintable(args.join(' ')), qPrintable(out));
    return good;
  }
  // A CA and a user it issued (EC P-256), DER files in the test folder.
  bool makeEcPki();
  // The bundle of the certificate files, made by crl2pkcs7.
  bool bundle(const QStringList& certs, const QString& out, bool pem = false);
  QString p(const char* name) const { return env_.path(QLatin1String(name)); }

  // A member, so that the files made once in initTestCase stay available to the later tests.
  apptest::TestEnv env_;
  bool pki_ = false;
  // Common names read from the sample certificates, which the data rows then expect in the window
  // instead of fixed text.
  QString userfizName_, rootName_;
};

void ChainViewTest::initTestCase() {
  apptest::startCore();
  pki_ = makeEcPki();
  // When initTestCase fails, Qt Test runs none of the other tests, so they can rely on the key and
  // certificate files without checking for them.
  QVERIFY(pki_);
  TZeX509 userfiz, root;
  QVERIFY(userfiz.read(apptest::samplePath("testpki-userfiz.cer").toUtf8().constData()));
  QVERIFY(root.read(apptest::samplePath("testpki-root.cer").toUtf8().constData()));
  userfizName_ = QString::fromUtf8(userfiz.commonName().c_str());
  rootName_ = QString::fromUtf8(root.commonName().c_str());
}

// The commands depend on each other and && stops at the first failure: the CA key and certificate
// must exist before the user's request can be signed. Other tests rely on the values here: serial
// 77, and 30 days for the CA against 20 for the user.
bool ChainViewTest::makeEcPki() {
  // With -nodes the private keys are written unencrypted, so openssl does not stop to ask for a
  // passphrase.
  const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
  return ok(QStringList{"req", "-x509"} + ec +
            QStringList{"-keyout", p("ca.key"), "-subj", "/CN=Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-days", "30", "-out", p("ca.pem")}) &&
         ok(QStringList{"req"} + ec + QStringList{"-keyout", p("user.key"), "-subj", "/CN=Test User", "-out", p("user.csr")}) &&
         ok({"x509", "-req", "-in", p("user.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-set_serial", "77",
             "-days", "20", "-outform", "DER", "-out", p("user.der")}) &&
         ok({"x509", "-in", p("ca.pem"), "-outform", "DER", "-out", p("ca.der")});
}

bool ChainViewTest::bundle(const QStringList& certs, const QString& out, bool pem) {
  // Without -nocrl, crl2pkcs7 would expect a CRL as its input. The arguments are used only for the
  // DER form; a PEM chain is put together from pemChain below.
  QStringList args{"crl2pkcs7", "-nocrl", "-outform", "DER", "-out", out};
  QByteArray pemChain;
  for (const QString& c : certs) {
    // crl2pkcs7 reads PEM certificate files.
    const QString pemFile = env_.path(QFileInfo(c).fileName() + QStringLiteral(".pem"));
    // The conversion is kept and reused by file name alone: user.der becomes user.der.pem once. A
    // certificate with other contents therefore needs another file name, or the earlier PEM would
    // go into the bundle.
    if (!QFile::exists(pemFile) && !ok({"x509", "-inform", "DER", "-in", c, "-out", pemFile})) return false;
    args << "-certfile" << pemFile;
    pemChain += apptest::readAll(pemFile);
  }
  if (!pem) return ok(args);
  // A PEM chain file: the certificates one after another, as "openssl x509" writes them.
  QFile f(out);
  // A short write counts as failure. The file is flushed and closed when f goes out of scope,
  // before the caller opens it.
  return f.open(QIODevice::WriteOnly) && f.write(pemChain) == pemChain.size();
}

// Type text and image are chosen independently, each with its own precedence, so the rows with two
// bits set show which one wins.
void ChainViewTest::typeAndImageTables_data() {
  QTest::addColumn<uint>("flags");
  QTest::addColumn<QString>("type");
  QTest::addColumn<int>("image");
  QTest::newRow("none") << 0u << "-" << 2;
  QTest::newRow("CA wins over OCSP") << (0x1u | 0x200000u) << "CA" << 10;
  QTest::newRow("OCSP") << 0x200000u << "OCSP" << 16;
  QTest::newRow("TSP") << 0x20u << "TSP" << 4;
  QTest::newRow("CMP") << 0x400000u << "CMP" << 13;
  // Has a type text of its own but the same image, 2, as a certificate with no flags.
  QTest::newRow("VPN server") << 0x8000000u << "VPN Server" << 2;
  QTest::newRow("VPN client bit 0x2") << 0x2u << "VPN Client" << 12;
  // Bit 0x1 still decides the text, "CA", while 0x400 takes the image: 14 instead of the 10 that
  // the CA row above expects.
  QTest::newRow("image 0x400 first") << (0x400u | 0x1u) << "CA" << 14;
  // The same image as bit 0x2, yet no type text: the image alone does not tell the type.
  QTest::newRow("image 0x2000") << 0x2000u << "-" << 12;
  QTest::newRow("image 0x10000") << 0x10000u << "-" << 8;
  QTest::newRow("image 0x20000") << 0x20000u << "-" << 9;
}

void ChainViewTest::typeAndImageTables() {
  QFETCH(uint, flags);
  QTEST(TChainViewForm::typeText(flags), "type");
  QTEST(TChainViewForm::imageIndex(flags), "image");
}

void ChainViewTest::loadsOpensslBundleAndVerifies_data() {
  QTest::addColumn<QStringList>("certs");
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("ca");
  QTest::addColumn<bool>("pem");
  QTest::newRow("EC, DER bundle") << QStringList{p("user.der"), p("ca.der")} << "Test User" << "Test CA" << false;
  // The CA comes first here, the reverse of the row above, so the signer path must come from the
  // certificates and not from their order in the file.
  QTest::newRow("EC, PEM chain") << QStringList{p("ca.der"), p("user.der")} << "Test User" << "Test CA" << true;
  // The names are already filled in, because Qt Test runs initTestCase before it asks for the data
  // rows.
  QTest::newRow("DSTU 4145 test PKI, DER bundle")
      << QStringList{apptest::samplePath("testpki-userfiz.cer"), apptest::samplePath("testpki-root.cer")}
      << userfizName_ << rootName_ << false;
}

void ChainViewTest::loadsOpensslBundleAndVerifies() {
  QFETCH(QStringList, certs);
  QFETCH(QString, user);
  QFETCH(QString, ca);
  QFETCH(bool, pem);
  const QString file = env_.path(pem ? "chain.pem" : "chain.p7b");
  QVERIFY(bundle(certs, file, pem));

  TCXCertsChain chain;
  TChainViewForm form(chain);
  form.prepare();
  // An empty chain cannot be continued with but can be added to. After the load below both are the
  // other way round.
  QVERIFY(!form.actOk->isEnabled());
  QVERIFY(form.actAdd->isEnabled());
  FileAnswer answer;
  answer.path = file;
  form.loadClick();
  QCOMPARE(chain.count(), 2);
  QCOMPARE(form.lv1->rowCount(), 2);
  QVERIFY(form.windowTitle().contains(QStringLiteral("\"%1\"").arg(file)));
  QVERIFY(form.actOk->isEnabled() && !form.actAdd->isEnabled());

  // The user's signer path: the user, then the CA.
  const int userRow = rowOf(form.lv1, user);
  QVERIFY(userRow >= 0);
  // Making the row current is what rebuilds the tree and its label, which the next checks read.
  form.lv1->setCurrentIndex(form.lv1->listModel()->index(userRow, 0));
  QCOMPARE(nodeCount(form.tv1), 2);
  QCOMPARE(form.tv1->topLevelItem(0)->text(0), user);
  QVERIFY(form.lblTree->text().contains(QStringLiteral("\"%1\"").arg(user)));
  // The sample root carries no certificate-signing bits: its type shows "-".
  if (user == QLatin1String("Test User")) {
    // Sub-items are counted after the caption, so sub-item n is list column n + 1: the type,
    // sub-item 2, is in column 3.
    QCOMPARE(form.lv1->listModel()->subItem(rowOf(form.lv1, ca), 2), QStringLiteral("CA"));
    // Serial numbers are shown in hexadecimal: 77 = 4 * 16 + 13, which is 4D.
    QCOMPARE(form.lv1->listModel()->subItem(userRow, 1), QStringLiteral("4D"));  // serial 77
    QCOMPARE(form.lv1->listModel()->subItem(userRow, 5), QStringLiteral("id-ecPublicKey"));
  }

  const QString text = messageOf([&form] { form.verifyClick(); });
  QVERIFY2(text.contains(QStringLiteral("проверена успешно")) && text.contains(user), qPrintable(text));
  form.show();
  // Closes with Accepted only because the chain verifies; tamperedChainNamesTheIndex covers the
  // refusal.
  form.okClick();
  QCOMPARE(form.result(), int(QDialog::Accepted));
  if (!pem) {
    // Accepting has hidden the dialog, so it is shown again before its picture is taken.
    QVERIFY(showActive(&form));
    form.lv1->setCurrentIndex(form.lv1->listModel()->index(userRow, 0));
    QVERIFY(savePng(&form, QStringLiteral("chain-window")));
  }
  form.close();
}

void ChainViewTest::tamperedChainNamesTheIndex() {
  QByteArray der = apptest::readAll(p("user.der"));
  QVERIFY(!der.isEmpty());
  // A DER certificate ends with its signature, so the third byte from the end belongs to the
  // signature value and not to a length or the signed part. XOR with a non-zero value always
  // changes it: the certificate still parses and keeps its name, but its signature no longer
  // matches.
  der[der.size() - 3] = char(der[der.size() - 3] ^ 0x5A);  // inside the signature
  QFile f(p("bad.der"));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(der);
  // Closed before bundle() runs, so that openssl, a separate process, sees the changed bytes on
  // disk.
  f.close();
  QVERIFY(bundle({p("bad.der"), p("ca.der")}, p("bad.p7b")));

  TCXCertsChain chain;
  TChainViewForm form(chain);
  FileAnswer answer;
  answer.path = p("bad.p7b");
  form.prepare();
  form.loadClick();
  QCOMPARE(chain.count(), 2);
  // Starts outside the valid range, so a verification that fails without naming a certificate is
  // caught by the range check below.
  int index = -1;
  QVERIFY(zexFailed(chain.verify(&index)));
  QVERIFY(index >= 0 && index < chain.count());
  // The index counts in the chain, not in the rows of the list, so it is looked up through
  // chain.at().
  QCOMPARE(QString::fromUtf8(chain.at(index)->commonName().c_str()), QStringLiteral("Test User"));

  form.show();
  // Continuing verifies first. On failure the message names the index and the window stays open
  // without an accepted result.
  const QString text = messageOf([&form] { form.okClick(); });
  QVERIFY2(text.startsWith(QStringLiteral("Проверка %1-того сертификата цепочки").arg(index)), qPrintable(text));
  QVERIFY(form.isVisible());
  QVERIFY(form.result() != QDialog::Accepted);
  form.close();
}

void ChainViewTest::savedChainIsReadByOpenssl() {
  TCXCertsChain chain;
  TZeX509 user, ca;
  QVERIFY(user.read(p("user.der").toUtf8().constData()));
  QVERIFY(ca.read(p("ca.der").toUtf8().constData()));
  chain.addCert(&user, true);
  chain.addCert(&ca, true);
  TChainViewForm form(chain);
  form.prepare();
  FileAnswer answer;
  answer.path = p("saved.p7b");
  form.saveClick();
  QVERIFY(form.windowTitle().contains(QStringLiteral("saved.p7b")));
  const QString out = run({"pkcs7", "-inform", "DER", "-in", p("saved.p7b"), "-print_certs", "-noout"});
  // Matches openssl's own spacing around the equals sign, so a change in how it prints names would
  // fail this check even with a correct file.
  QVERIFY2(out.contains(QStringLiteral("subject=CN = Test User")) && out.contains(QStringLiteral("subject=CN = Test CA")),
           qPrintable(out));
  // Exactly two subjects: nothing was written twice or added.
  QCOMPARE(out.count(QStringLiteral("subject=")), 2);

  // The national test PKI as well: openssl (with our engine) lists both certificates.
  {
    TCXCertsChain dstu;
    TZeX509 userfiz, root;
    QVERIFY(userfiz.read(apptest::samplePath("testpki-userfiz.cer").toUtf8().constData()));
    QVERIFY(root.read(apptest::samplePath("testpki-root.cer").toUtf8().constData()));
    dstu.addCert(&userfiz, true);
    dstu.addCert(&root, true);
    TChainViewForm dstuForm(dstu);
    dstuForm.prepare();
    // Takes over from the outer answer until this block ends; its destructor then gives the
    // dialogs back to the outer one, which the failing save below uses.
    FileAnswer to;
    to.path = p("dstu.p7b");
    dstuForm.saveClick();
    const QString listed = run({"pkcs7", "-inform", "DER", "-in", p("dstu.p7b"), "-print_certs", "-noout"});
    QCOMPARE(listed.count(QStringLiteral("subject=")), 2);
    // Named by their (ASCII) serial-number attributes; openssl escapes the Cyrillic names.
    QVERIFY2(listed.contains(QStringLiteral("serialNumber = 9834567812")) &&
                 listed.contains(QStringLiteral("serialNumber = UA-123456789-4312")),
             qPrintable(listed));
  }

  // A folder that does not exist: the error names the file and the caption stays.
  const QString title = form.windowTitle();
  answer.path = p("no/such/folder/x.p7b");
  const QString text = messageOf([&form] { form.saveClick(); });
  QVERIFY2(text.startsWith(QStringLiteral("Ошибка записи цепочки в файл")), qPrintable(text));
  // The caption takes the new file name only once the save has succeeded, so it still names
  // saved.p7b.
  QCOMPARE(form.windowTitle(), title);
}

void ChainViewTest::failedLoadLeavesTheChainEmpty() {
  TCXCertsChain chain;
  TZeX509 ca;
  QVERIFY(ca.read(p("ca.der").toUtf8().constData()));
  // The chain starts with one certificate, so the zero count below shows that a failed load also
  // drops what was there before.
  chain.addCert(&ca, true);
  TChainViewForm form(chain);
  form.prepare();
  QFile junk(p("junk.p7b"));
  QVERIFY(junk.open(QIODevice::WriteOnly));
  junk.write("not a chain");
  junk.close();
  FileAnswer answer;
  answer.path = p("junk.p7b");
  const QString text = messageOf([&form] { form.loadClick(); });
  QVERIFY2(text.startsWith(QStringLiteral("Ошибка чтения цепочки из файла")), qPrintable(text));
  QCOMPARE(chain.count(), 0);
  QVERIFY(chain.getFirst() == nullptr);
  QCOMPARE(form.lv1->rowCount(), 0);
  // With no certificates left there is nothing to continue with or verify.
  QVERIFY(!form.actOk->isEnabled() && !form.actVerify->isEnabled());
}

void ChainViewTest::signerWalkStops() {
  // Two certificates that sign each other: A issued by B's key, B issued by A's key.
  const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
  // The self-signed certificates only supply a key and an issuer name for A and B. The chains
  // under test use the .der files made in the next loop.
  for (const char* n : {"A", "B"})
    QVERIFY(ok(QStringList{"req", "-x509"} + ec +
               QStringList{"-keyout", p(n) + ".key", "-subj", QStringLiteral("/CN=Mutual %1").arg(n), "-days", "5",
                           "-out", p(n) + ".self"}));
  for (auto [subject, issuer] : {std::pair{"A", "B"}, std::pair{"B", "A"}}) {
    // Turns the self-signed certificate back into a request with the same name and key, which the
    // other party then signs.
    QVERIFY(ok({"x509", "-x509toreq", "-in", p(subject) + ".self", "-signkey", p(subject) + ".key", "-out",
                p(subject) + ".csr"}));
    // Gives A.der issued by B and B.der issued by A. Neither is self-signed, so following issuers
    // would go A, B, A and on without end unless the walk remembers where it has been.
    QVERIFY(ok({"x509", "-req", "-in", p(subject) + ".csr", "-CA", p(issuer) + ".self", "-CAkey", p(issuer) + ".key",
                "-set_serial", "9", "-days", "5", "-outform", "DER", "-out", p(subject) + ".der"}));
  }
  struct Case {
    const char* name;
    QStringList files;
    QString selected;
    int nodes;
  };
  // One case for each way the walk ends: a certificate that is its own signer, a signer that is
  // not in the chain, and a signer already in the path. The last gives 2 nodes, A and then B.
  const Case cases[] = {
      {"self-signed: one node", {p("ca.der")}, "Test CA", 1},
      {"signer missing: ends at the certificate", {p("user.der")}, "Test User", 1},
      {"mutual signers: each once", {p("A.der"), p("B.der")}, "Mutual A", 2},
  };
  for (const Case& c : cases) {
    TCXCertsChain chain;
    for (const QString& f : c.files) {
      TZeX509 x;
      QVERIFY2(x.read(f.toUtf8().constData()), c.name);
      chain.addCert(&x, true);
    }
    TChainViewForm form(chain);
    form.prepare();
    const int row = rowOf(form.lv1, c.selected);
    QVERIFY2(row >= 0, c.name);
    form.lv1->setCurrentIndex(form.lv1->listModel()->index(row, 0));
    QVERIFY2(nodeCount(form.tv1) == c.nodes, c.name);
  }
}

void ChainViewTest::endOfValiditySortsLatestFirst() {
  TCXCertsChain chain;
  TZeX509 user, ca;
  QVERIFY(user.read(p("user.der").toUtf8().constData()));  // 20 days
  QVERIFY(ca.read(p("ca.der").toUtf8().constData()));      // 30 days
  chain.addCert(&user, true);
  chain.addCert(&ca, true);
  TChainViewForm form(chain);
  form.prepare();
  form.lv1->SetSortGrown(true);
  form.lv1->ColClick(5);
  // A click may reverse the direction, so a second one is made if the order is no longer growing.
  // The check below confirms the result.
  if (!form.lv1->SortGrown()) form.lv1->ColClick(5);
  QVERIFY(form.lv1->SortGrown());
  // Growing order in this column puts the later end first: the CA with 30 days stands above the
  // user with 20.
  QCOMPARE(form.lv1->listModel()->caption(0), QStringLiteral("Test CA"));
  form.lv1->ColClick(4);
  if (!form.lv1->SortGrown()) form.lv1->ColClick(4);
  // Both start within the same second or the CA first: never the user before an earlier CA.
  const time_t a = str2udatetime(form.lv1->listModel()->subItem(0, 3).toUtf8().constData());
  // Sub-item 3 is the text of column 4, the one just sorted. It is turned back into a time so that
  // dates are compared, not strings.
  const time_t b = str2udatetime(form.lv1->listModel()->subItem(1, 3).toUtf8().constData());
  // Unlike the end of validity, the start sorts earliest first. Equal times are allowed because
  // both certificates may be made within one second.
  QVERIFY(a <= b);
}

void ChainViewTest::pagesSavedAsHtmlInOrder() {
  TCXCertsChain chain;
  TZeX509 user, ca;
  QVERIFY(user.read(p("user.der").toUtf8().constData()));
  QVERIFY(ca.read(p("ca.der").toUtf8().constData()));
  chain.addCert(&user, true);
  chain.addCert(&ca, true);
  TChainViewForm form(chain);
  form.prepare();
  const int first = form.lv1->currentIndex().row();
  // With two rows, 1 - first is the other one: 0 gives 1 and 1 gives 0.
  form.lv1->setCurrentIndex(form.lv1->listModel()->index(1 - first, 0));
  form.lv1->setCurrentIndex(form.lv1->listModel()->index(first, 0));
  // The page shown by prepare(), the other certificate's page, then the first again. Going back
  // adds a page even though the same one was shown before.
  QCOMPARE(form.pagesShown().size(), 3);
  QVERIFY(form.pagesShown()[0] != form.pagesShown()[1]);
  QCOMPARE(form.pagesShown()[0], form.pagesShown()[2]);
  FileAnswer answer;
  answer.path = p("pages.html");
  form.saveHtmlClick();
  // The saved file is the pages joined in viewing order with nothing between them, the repeated
  // page included.
  QCOMPARE(QString::fromUtf8(apptest::readAll(answer.path)), form.pagesShown().join(QString()));
}

void ChainViewTest::chainToLoadAndTokenChain() {
  TCXCertsChain chain;
  TZeX509 user, ca;
  QVERIFY(user.read(p("user.der").toUtf8().constData()));
  QVERIFY(ca.read(p("ca.der").toUtf8().constData()));
  chain.addCert(&user, true);
  chain.addCert(&ca, true);

  // True when a visible separator comes first or directly follows another visible one. Hidden
  // actions are skipped, so two separators with only hidden buttons between them count as
  // adjacent. A separator at the end is not reported.
  auto visibleSeparatorsAdjacent = [](QToolBar* bar) {
    bool lastSep = true;  // a leading separator counts as well
    for (QAction* a : bar->actions()) {
      if (!a->isVisible()) continue;
      if (a->isSeparator() && lastSep) return true;
      lastSep = a->isSeparator();
    }
    return false;
  };

  // Set after the checks inside the window, so the test also fails if the window never opened or a
  // check there ended the callback early.
  bool checked = false;
  whenModal([&](QDialog* d) {
    auto* form = qobject_cast<TChainViewForm*>(d);
    QVERIFY(form != nullptr);
    QCOMPARE(form->windowTitle(), QStringLiteral("Загрузка цепочки сертификатов"));
    QVERIFY(form->actOk->isVisible());
    for (QAction* a : {form->actLoad, form->actAdd, form->actSave, form->actSaveCrt}) QVERIFY(!a->isVisible());
    QVERIFY(!visibleSeparatorsAdjacent(form->toolbar));
    checked = true;
    form->actOk->trigger();
  });
  QVERIFY(showChainToLoad(chain));
  QVERIFY(checked);

  // The same valid chain, but the window is dismissed: the result depends on how it was closed,
  // not on the chain alone.
  whenModal([](QDialog* d) { d->reject(); });
  QVERIFY(!showChainToLoad(chain));

  // Cleared again, or the value left by the first window would hide a second one that never
  // opened.
  checked = false;
  whenModal([&](QDialog* d) {
    auto* form = qobject_cast<TChainViewForm*>(d);
    QVERIFY(form != nullptr);
    QVERIFY(!form->actOk->isVisible());
    QCOMPARE(form->actCancel->text(), QStringLiteral("Закрыть"));
    QCOMPARE(form->actCancel->toolTip(), QStringLiteral("Закрыть окно"));
    for (QAction* a : {form->actLoad, form->actAdd, form->actSave, form->actSaveCrt}) QVERIFY(!a->isVisible());
    QVERIFY(!visibleSeparatorsAdjacent(form->toolbar));
    QVERIFY(form->actVerify->isVisible() && form->actPrint->isVisible());
    checked = true;
    form->actCancel->trigger();
  });
  showTokenChain(chain);
  QVERIFY(checked);
  QCOMPARE(chain.count(), 2);  // the caller's chain, untouched
}

// "О программе" of the chain window: years from 2020 and the window's own list of libraries
// (its crypto provider caption, no PKCS#11 library), with no title of its own.
void ChainViewTest::aboutNamesTheChainWindowsModules() {
  const QString dir = env_.path("about");
  QVERIFY(QDir().mkpath(dir));
  // The PKCS#11 library is put in the folder on purpose: it must stay out of the list although it
  // is there to be found.
  for (const char* name : {"program", "libZeX509Core.so", "libp11vault.so", "ZeEngine.so"}) {
    QFile f(dir + QLatin1Char('/') + QLatin1String(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("@(#)ZeXVersion 1.2.3.4");
  }
  // A static setting that outlives this test, so it has to be reset below.
  TNAboutForm::setProgramPathForTests(dir + QStringLiteral("/program"));
  TCXCertsChain chain;
  TChainViewForm form(chain);
  QString maker, title;
  QStringList modules;
  whenModal([&](QDialog* d) {
    auto* f = qobject_cast<TNAboutForm*>(d);
    QVERIFY(f);
    maker = f->makerLine()->text();
    title = f->titleLine()->text();
    // Copied while the box is open, because the checks run after it has closed.
    for (int r = 0; r < f->versions()->rowCount(); ++r) modules << f->versions()->listModel()->caption(r);
    d->reject();
  });
  form.actAbout->trigger();
  // Reset before the checks, since a failing check returns from the function and would leave the
  // test path set.
  TNAboutForm::setProgramPathForTests({});
  // The end of the span is the current year, so the expected text is computed and not fixed.
  QVERIFY2(maker.contains(aboutYearSpan(2020, QDate::currentDate().year())), qPrintable(maker));
  // With no title of its own, the box shows the application's display name.
  QCOMPARE(title, QGuiApplication::applicationDisplayName());
  QCOMPARE(modules, (QStringList{QStringLiteral("Версия программы"), QStringLiteral("Библиотека криптоядра"),
                                 QStringLiteral("Библиотека криптопровайдера OpenSSL")}));
}

// Supplies main() with the application object the windows need, and runs the private slots in the
// order they are declared. The moc include after it is required because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_MAIN(ChainViewTest)
#include "chain_view_test.moc"
