// The work frame over test containers: pages, tabs and captions; the password change, save
// as (file and token), certificate export and certificate-to-request checked with stock
// openssl; registration of certificates and chains; and the contents tree with its deletions.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <deque>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppTestKit.h"
#include "DialogDriver.h"
#include "NumberEdits.h"
#include "SoftHsmToken.h"
#include "WorkspaceTestKit.h"
#include "chain/ChainViewForm.h"
#include "dialogs/CommonDialogs.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "p11vault/p11vault.h"
#include "prompt/LoadPrompt.h"
#include "result/LogGrabView.h"
#include "views/KeyViewForm.h"
#include "workspace/CtxListsViewFrame.h"
#include "workspace/ViewPrivatesFrame.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXKeysContext.h"
#include "zex/capi/ZeXApiPchk.h"

namespace {

// Also handed to openssl as a pass: argument, so it has to stay plain text that a command line
// carries unchanged.
constexpr const char* kPassword = "pass12345";

using wstest::KeyCert;
using wstest::Modal;

// Modal takes one answer for each dialog, in the order the dialogs appear. These answers only end
// the dialog with a result code, so the code under test goes on as if that button had been
// pressed.
void pressOk(QDialog* d) { d->done(mrOk); }
void pressYes(QDialog* d) { d->done(mrYes); }
void pressNo(QDialog* d) { d->done(mrNo); }
void confirmView(QDialog* d) { d->done(1); }

// The file dialogs answer from a queue of names (empty: cancelled).
struct Files {
  // Taken from the front, one per dialog. An empty string uses up its place and cancels that
  // dialog alone, while an empty queue cancels every dialog that follows.
  std::deque<QString> names;
  QStringList titles;
  // The hook holds this object's address, so the object must live for as long as a file dialog can
  // open. The title is kept before the queue is looked at, so a cancelled dialog is counted in
  // titles too.
  Files() {
    setFileDialogHook([this](QWidget*, const ZeFileDialogRequest& req, QString& chosen) {
      titles << req.title;
      if (names.empty()) return false;
      chosen = names.front();
      names.pop_front();
      return !chosen.isEmpty();
    });
  }
  // The hook is global. Left in place, it would reach into a destroyed object at the next file
  // dialog of a later test.
  ~Files() { setFileDialogHook({}); }
};

// A certificate named `cn` of the key `ownKey` (a new one when null), naming `issuerName` as its
// issuer and the key of `issuerStandIn` as the issuer's key, signed with `signKey`.
void makeIssuedBy(KeyCert& out, const char* cn, const char* issuerName, const KeyCert& issuerStandIn,
                  EVP_PKEY* signKey, EVP_PKEY* ownKey = nullptr) {
  // The extra reference lets out and the owner of ownKey each release the key on their own. If the
  // reference can't be taken, a fresh P-256 key is used instead.
  if (ownKey != nullptr && EVP_PKEY_up_ref(ownKey) == 1)
    out.key = ownKey;
  else
    out.key = EVP_EC_gen("prime256v1");
  out.cert = X509_new();
  // The value 2 means X.509 version 3, the version that may carry the extensions added below.
  X509_set_version(out.cert, 2);
  // The first letter keeps the serial numbers apart: "A" gives 7000 + 65 = 7065 and "B" gives
  // 7066.
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), 7000 + cn[0]);
  X509_NAME* subject = X509_NAME_new();
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // The certificate takes its own copy of the name, so the local one is freed straight away. The
  // issuer name below is handled the same way.
  X509_set_subject_name(out.cert, subject);
  X509_NAME_free(subject);
  X509_NAME* issuer = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(issuerName), -1, -1, 0);
  X509_set_issuer_name(out.cert, issuer);
  X509_NAME_free(issuer);
  time_t now = time(nullptr);
  // Valid from one day before now until 365 days after it, so the certificate is in force while
  // the test runs.
  X509_time_adj_ex(X509_getm_notBefore(out.cert), -1, 0, &now);
  X509_time_adj_ex(X509_getm_notAfter(out.cert), 365, 0, &now);
  X509_set_pubkey(out.cert, out.key);
  wstest::addExt(out.cert, issuerStandIn.cert, NID_subject_key_identifier, "hash");
  wstest::addExt(out.cert, issuerStandIn.cert, NID_authority_key_identifier, "keyid:always");
  wstest::addExt(out.cert, issuerStandIn.cert, NID_basic_constraints, "critical,CA:TRUE");
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above; a change after this point would make it invalid. signKey need not belong to
  // issuerStandIn.
  X509_sign(out.cert, signKey, EVP_sha256());
}

// Runs fn in a child process; its exit code, or -1 when it has not ended within a minute (the
// child is then killed, so a walk that never ends fails the test instead of hanging it).
int endsInChild(const std::function<int()>& fn) {
  // The child works on a copy of the process, so nothing fn changes reaches the parent; only the
  // exit code comes back. That code has 8 bits, so fn should return a value from 0 to 255.
  const pid_t pid = fork();
  // _exit leaves at once, without the exit handlers and static destructors, which belong to the
  // parent's run of the test program.
  if (pid == 0) _exit(fn());
  if (pid < 0) return -1;
  int status = 0;
  // 6000 rounds of 10000 microseconds make the 60 seconds.
  for (int i = 0; i < 6000; ++i) {
    // With WNOHANG the call returns 0 while the child still runs. A child ended by a signal has no
    // exit code and is reported as -1, so a crash can't pass for a count.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  // The killed child still has to be waited for, or it would stay behind as a zombie.
  waitpid(pid, &status, 0);
  return -1;
}

// The number i names a sheet of the frame, not a tab position, so the position is looked up
// through the sheet's widget.
QString tabText(TViewPrivatesFrame& f, int i) { return f.pages()->tabText(f.pages()->indexOf(f.sheet(i))); }
bool tabShown(TViewPrivatesFrame& f, int i) { return f.pages()->isTabVisible(f.pages()->indexOf(f.sheet(i))); }

}  // namespace

// The certificates are made once in initTestCase and shared by the tests, which treat them as
// read-only. Each test writes container files under names of its own in the common directory, so
// the tests don't depend on one another's results.
class WorkFrameTest : public QObject {
  Q_OBJECT
  std::unique_ptr<apptest::TestEnv> env_;
  // ca_ is the issuer of the other three. ended_ is the one whose validity is already over.
  KeyCert ca_, user_, other_, ended_;

  QString dir() const { return env_->dir.path(); }
  QString path(const char* name) const { return env_->path(QString::fromLatin1(name)); }
  // A frame over the file container, loaded without the prompt.
  void open(TViewPrivatesFrame& frame, const QString& file, const char* password = kPassword) {
    // A failed QCOMPARE returns from this helper only; the calling test is marked as failed but
    // runs on, with a frame that has nothing loaded. The container is loaded before setContainer,
    // which here gets no prompt to take it from.
    QCOMPARE(frame.service()->load(file.toUtf8().constData(), password), 0u);
    frame.setContainer(nullptr, false);
  }
  // Runs openssl in the test directory and gives its exit code. The output is handed over whatever
  // the code is, so a failing check can show it.
  int openssl(const QStringList& args, QString* out = nullptr) {
    QString text;
    const int rc = apptest::runOpenSSL(dir(), args, text);
    if (out) *out = text;
    return rc;
  }

 private slots:
  // The environment is made first, since the paths of every test come from it, and the CA before
  // the certificates it signs.
  void initTestCase() {
    env_ = std::make_unique<apptest::TestEnv>();
    apptest::startCore();
    initViewerPasswordLimits();
    wstest::makeKeyCert(ca_, "Test CA", nullptr, 3650, true);
    wstest::makeKeyCert(user_, "Петренко Петро", &ca_);
    wstest::makeKeyCert(other_, "Іваненко Іван", &ca_);
    // The negative number of days puts the end of validity in the past, which gives the "ended"
    // page its content.
    wstest::makeKeyCert(ended_, "Сидоренко Сидір", &ca_, -5);
  }
  void cleanupTestCase() { env_.reset(); }

  void pagesTabsAndCaptions();
  void passwordChangeReadByOpenssl();
  void saveAsFileAndToken();
  void longPathAndPasswordsOfTheLimits();
  void certificateExportAndRequest();
  void registerCertificateAskingItsIssuer();
  void registerChainFileAndDuplicate();
  void issuerWalkEndsAtACertificateItHolds_data();
  void issuerWalkEndsAtACertificateItHolds();
  void ownCertificateRefusesAnotherKey();
  void failedReadsRegisterNothing();
  void privateKeyDeletion();
  void requestBaseNames();
  void contentsTreeGroupsAndDeletions();
};

void WorkFrameTest::pagesTabsAndCaptions() {
  const QString current = path("current.pfx");
  QVERIFY(wstest::makeContainer(current, kPassword, &user_, {&ca_, &user_}));
  {
    QWidget form;
    // The form owns the frame and deletes it at the end of the block, so it must not be deleted
    // here as well.
    auto* frame = new TViewPrivatesFrame(&form);
    (new QVBoxLayout(&form))->addWidget(frame);
    form.resize(900, 600);
    open(*frame, current);
    QVERIFY(frame->pagesVisible());
    QVERIFY(tabShown(*frame, 0));
    // One valid pair of key and certificate fills sheet 0 alone; the sheets with nothing to show
    // must lose their tabs.
    QVERIFY(!tabShown(*frame, 1) && !tabShown(*frame, 2) && !tabShown(*frame, 3));
    QCOMPARE(tabText(*frame, 0), QStringLiteral("Действующий сертификат ключа ЭП"));
    QCOMPARE(frame->pages()->currentWidget(), frame->sheet(0));
    QVERIFY(frame->view(0)->toPlainText().contains(QStringLiteral("Петренко Петро")));
    // The comparison is exact, and the two spaces before the word for the owner are part of the
    // expected title.
    QCOMPARE(form.windowTitle(), QStringLiteral("Работа с ключевым контейнером  владельца \"Петренко Петро\""));
    QCOMPARE(frame->currentObject(), frame->actCert);
    QCOMPARE(frame->actExportX509->text(), QStringLiteral("Сохранить сертификат"));
    form.grab().save(wstest::pngPath(QStringLiteral("frame_current.png")));
  }
  // Only a certificate that has ended: shown as the current page with its own prefix.
  const QString ended = path("ended.pfx");
  QVERIFY(wstest::makeContainer(ended, kPassword, &ended_, {&ca_, &ended_}));
  {
    TViewPrivatesFrame frame;
    open(frame, ended);
    QVERIFY(frame.pagesVisible());
    QVERIFY(tabShown(frame, 0));
    // The ended certificate takes the same sheet 0 as a valid one, so only the caption tells them
    // apart. Just its beginning is fixed here.
    QVERIFY(tabText(frame, 0).startsWith(QStringLiteral("Окончивший действие сертификат")));
    frame.resize(900, 600);
    frame.grab().save(wstest::pngPath(QStringLiteral("frame_ended.png")));
  }
  // An empty container hides the pages.
  const QString empty = path("empty.pfx");
  // No key and no certificates: the file still loads with status 0, which open() checks, so an
  // empty container is a valid state and not an error.
  QVERIFY(wstest::makeContainer(empty, kPassword, nullptr, {}));
  {
    TViewPrivatesFrame frame;
    open(frame, empty);
    QVERIFY(!frame.pagesVisible());
    QCOMPARE(frame.currentObject(), nullptr);
  }
}

// The change is judged from outside: openssl must open the file with the new password and fail
// with the old one, so a change made only in memory would not pass.
void WorkFrameTest::passwordChangeReadByOpenssl() {
  const QString file = path("chpass.pfx");
  QVERIFY(wstest::makeContainer(file, kPassword, &user_, {&ca_, &user_}));
  TViewPrivatesFrame frame;
  open(frame, file);
  QVERIFY(frame.actChagePassword->isEnabled());
  Modal modal;
  // The first answer fills in the form for the new password and the second closes the message
  // about success. Both fields get the same text, as the second confirms the first.
  modal.answers = {[](QDialog* d) {
                     auto* f = qobject_cast<TMakePasswordForm*>(d);
                     QVERIFY(f != nullptr);
                     f->PasswordEdit()->setText(QStringLiteral("newpass789"));
                     f->PasswordConfirm()->setText(QStringLiteral("newpass789"));
                     d->grab().save(wstest::pngPath(QStringLiteral("new_password.png")));
                     f->SaveButton()->click();
                   },
                   [](QDialog* d) {
                     d->grab().save(wstest::pngPath(QStringLiteral("password_changed_box.png")));
                     pressOk(d);
                   }};
  modal.arm();
  frame.changePasswordExecute();
  // value(1) gives an empty string when no second dialog came, so a missing message fails the
  // comparison instead of reading past the end of the list.
  QCOMPARE(modal.seen.value(1), QStringLiteral("box:Пароль контейнера сменен успешно"));
  QString out;
  QCOMPARE(openssl({"pkcs12", "-in", file, "-nokeys", "-passin", "pass:newpass789"}, &out), 0);
  QVERIFY2(out.contains(QStringLiteral("BEGIN CERTIFICATE")), qPrintable(out));
  // Any exit code but 0 will do: the old password must no longer open the file.
  QVERIFY(openssl({"pkcs12", "-in", file, "-nokeys", "-passin", QStringLiteral("pass:") + kPassword}) != 0);
}

void WorkFrameTest::saveAsFileAndToken() {
  const QString file = path("source.pfx");
  QVERIFY(wstest::makeContainer(file, kPassword, &user_, {&ca_, &user_}));
  TViewPrivatesFrame frame;
  TCtxListsViewFrame tree;
  frame.attachListsFrame(&tree);
  open(frame, file);
  QVERIFY(frame.actSave->isEnabled());
  const QString copy = path("copy.pfx");
  Modal modal;
  // The path is captured by value, so the answer keeps its own copy whenever the dialog calls it.
  modal.answers = {[copy](QDialog* d) {
    auto* p = qobject_cast<TNctxLoadPaswordPrompt*>(d);
    QVERIFY(p != nullptr);
    p->frame->setLocationText(copy);
    p->PasswordEdit->setText(QStringLiteral("copy1234"));
    d->grab().save(wstest::pngPath(QStringLiteral("save_as_prompt.png")));
    p->okClick();
  }};
  modal.arm();
  frame.saveExecute();
  // The whole list is compared, so any further box, such as an error message, would fail the test.
  QCOMPARE(modal.seen, QStringList{QStringLiteral("prompt")});
  // A separate object reads the copy back from disk under its own password, so the result doesn't
  // rest on what the frame holds in memory.
  TZeX509Csp check;
  QCOMPARE(check.load(copy.toUtf8().constData(), "copy1234"), 0u);
  QCOMPARE(QString::fromUtf8(check.commonName().c_str()), QStringLiteral("Петренко Петро"));

  // To a token: the token then holds the container and opens under its PIN.
  doneP11Lib();
  zextest::SoftHsmStore store;
  QVERIFY(store.initToken("frame-tok", "pin12345"));
  QVERIFY(ZeX_InitSupportedDevices());
  {
    Modal toToken;
    toToken.answers = {[](QDialog* d) {
                         auto* p = qobject_cast<TNctxLoadPaswordPrompt*>(d);
                         QVERIFY(p != nullptr);
                         // "@:" followed by the token's label stands where a file path would, and
                         // the password field carries the PIN.
                         p->frame->setLocationText(QStringLiteral("@:frame-tok"));
                         p->PasswordEdit->setText(QStringLiteral("pin12345"));
                         p->okClick();
                       },
                       pressYes, pressOk, pressOk};
    toToken.arm();
    frame.saveExecute();
    QVERIFY2(toToken.seen.value(0) == QStringLiteral("prompt"), qPrintable(toToken.seen.join('\n')));
  }
  TZeX509Csp onToken;
  const uint32_t st = onToken.load("@:frame-tok", "pin12345");
  QVERIFY2(st == 0u, qPrintable(QStringLiteral("status %1").arg(st, 0, 16)));
  QCOMPARE(QString::fromUtf8(onToken.commonName().c_str()), QStringLiteral("Петренко Петро"));
  // A device container may not be saved elsewhere while copying tokens is off.
  setCopyTokenAllowed(false);
  frame.updateEnabled();
  QVERIFY(!frame.actSave->isEnabled());
  setCopyTokenAllowed(true);
  // The frame now works on the token: its key is shown as the token's, and found again for deletion.
  QVERIFY(tree.actKeysNode() != nullptr);
  QTreeWidgetItem* keyNode = tree.actKeysNode()->child(0);
  // The "@" at the start marks a key held on a token; a key from a file container has a caption
  // without it.
  QVERIFY2(keyNode->text(0).startsWith(QLatin1Char('@')), qPrintable(keyNode->text(0)));
  tree.setShown(true);
  tree.tv1->setCurrentItem(keyNode);
  {
    Modal modal;
    // Answering No keeps the key. That the question appears at all shows that the selected node
    // led to the key on the token, and the false result shows that nothing was deleted.
    modal.answers = {pressNo};
    modal.arm();
    const bool deleted = tree.deleteSelected();
    QVERIFY2(!deleted, qPrintable(modal.seen.join('\n')));
    QVERIFY2(modal.seen.value(0).contains(QStringLiteral("Подтвердите удаление личного ключа подписи владельца")),
             qPrintable(modal.seen.join('\n')));
  }
  // Both objects that work on the token are cleared before the devices and the library are shut
  // down, so neither is left using a library that has ended.
  onToken.clear();
  frame.service()->clear();
  ZeX_FreeSupportedDevices();
  doneP11Lib();
}

// No path is cut: a location longer than the key library keeps (259 bytes) is refused in the
// prompt with a message, so nothing goes to the file its first 259 bytes name; one of 259
// bytes is saved to and used whole. A password of 32 letters takes 64 bytes and more in
// UTF-8, yet opens, saves and changes.
void WorkFrameTest::longPathAndPasswordsOfTheLimits() {
  // Each of these letters takes 2 bytes in UTF-8, so 30 letters make 60 bytes.
  const QString letters = QStringLiteral("ПарольВласникаКлючівДляПідпису");  // 30 letters
  // Two more letters of 2 bytes each: 60 + 4 = 64 bytes in 32 characters.
  const QString cyrillic = letters + QStringLiteral("її");                   // 64 bytes
  // The sign takes 3 bytes and the digit 1: 60 + 4 = 64 bytes again, this time with a character of
  // 3 bytes near the end.
  const QString withSign = letters + QStringLiteral("№1");                   // 64 bytes, a digit
  QCOMPARE(cyrillic.size(), 32);
  QCOMPARE(cyrillic.toUtf8().size(), 64);
  QCOMPARE(withSign.toUtf8().size(), 64);
  const QString source = path("cyrillic.pfx");
  QVERIFY(wstest::makeContainer(source, cyrillic.toUtf8().constData(), &user_, {&ca_, &user_}));
  // Builds an answer that types a location and a password and presses the button. It copies both
  // strings, so it can outlive the expressions they came from.
  const auto typeIn = [](const QString& location, const QString& password) {
    return [location, password](QDialog* d) {
      auto* p = qobject_cast<TNctxLoadPaswordPrompt*>(d);
      QVERIFY(p != nullptr);
      p->frame->setLocationText(location);
      p->PasswordEdit->setText(password);
      // A field with a length limit would drop the end of the text without a word, so what it kept
      // is compared before the button is pressed.
      QCOMPARE(p->PasswordEdit->text(), password);
      p->Button1->click();
    };
  };

  TViewPrivatesFrame frame;
  {
    Modal modal;
    modal.answers = {typeIn(source, cyrillic)};
    modal.arm();
    frame.loadExecute();
    QCOMPARE(modal.seen, QStringList{QStringLiteral("prompt")});
  }
  QVERIFY(frame.pagesVisible());
  QCOMPARE(QString::fromUtf8(frame.service()->commonName().c_str()), QStringLiteral("Петренко Петро"));

  // 240 letters stay below the usual limit of 255 bytes for one name, yet bring the full path over
  // 259. With a test directory of 25 bytes, chosen has 25 + 1 + 240 + 15 = 281 bytes.
  const QString folder = dir() + QLatin1Char('/') + QString(240, QLatin1Char('k'));
  QVERIFY(QDir().mkpath(folder));
  const QString chosen = folder + QStringLiteral("/owner-keys.pfx");
  QVERIFY(chosen.toUtf8().size() > 259);
  // The name a cutting save would write to. With a directory of 25 bytes it is that directory, a
  // slash and 233 letters "k", a file beside the long folder. It is filled with known text so that
  // any overwriting shows.
  const QString cut = QString::fromUtf8(chosen.toUtf8().left(259));
  QFile own(cut);
  QVERIFY(own.open(QIODevice::WriteOnly));
  own.write("the user's own text");
  own.close();
  {
    bool stayed = false;
    Modal modal;
    modal.answers = {[&](QDialog* d) {
                       typeIn(chosen, cyrillic)(d);
                       // Read after the button press and before reject(): the prompt must stay
                       // open after the refusal, so the user can correct the path without typing
                       // everything again.
                       stayed = d->isVisible();
                       d->reject();
                     },
                     pressOk};
    modal.arm();
    frame.saveExecute();
    QCOMPARE(modal.seen.size(), 2);
    QVERIFY2(modal.seen[1].startsWith(QStringLiteral("box:Путь к контейнеру '%1' длиннее 259 байт").arg(chosen)),
             qPrintable(modal.seen[1]));
    QVERIFY(stayed);
  }
  // Both halves are needed: the file under the cut name is untouched, and nothing was made under
  // the long name either.
  QCOMPARE(apptest::readAll(cut), QByteArray("the user's own text"));
  QVERIFY(!QFile::exists(chosen));

  // A path of 259 bytes is the one written, and later saves go there too.
  const QString fitting = cut.left(cut.size() - 4) + QStringLiteral(".pfx");
  QCOMPARE(fitting.toUtf8().size(), 259);
  {
    Modal modal;
    modal.answers = {typeIn(fitting, cyrillic)};
    modal.arm();
    frame.saveExecute();
    QCOMPARE(modal.seen, QStringList{QStringLiteral("prompt")});
  }
  QCOMPARE(apptest::readAll(cut), QByteArray("the user's own text"));
  TZeX509Csp saved;
  QCOMPARE(saved.load(fitting.toUtf8().constData(), cyrillic.toUtf8().constData()), 0u);
  saved.clear();

  // The password change takes such a password too.
  frame.service()->clear();
  open(frame, fitting, cyrillic.toUtf8().constData());
  {
    Modal modal;
    modal.answers = {[&](QDialog* d) {
                       auto* f = qobject_cast<TMakePasswordForm*>(d);
                       QVERIFY(f != nullptr);
                       f->PasswordEdit()->setText(withSign);
                       f->PasswordConfirm()->setText(withSign);
                       f->SaveButton()->click();
                     },
                     pressOk};
    modal.arm();
    frame.changePasswordExecute();
    QCOMPARE(modal.seen.value(1), QStringLiteral("box:Пароль контейнера сменен успешно"));
  }
  // Loading from the same path of 259 bytes under the new password shows that the change was
  // written there as well, not to a shortened name.
  QCOMPARE(saved.load(fitting.toUtf8().constData(), withSign.toUtf8().constData()), 0u);
}

// The file goes through openssl in both steps, so the exported certificate and the request are
// checked by a reader independent of the key library.
void WorkFrameTest::certificateExportAndRequest() {
  const QString file = path("export.pfx");
  QVERIFY(wstest::makeContainer(file, kPassword, &user_, {&ca_, &user_}));
  TViewPrivatesFrame frame;
  open(frame, file);
  Files files;
  const QString crt = path("exported.crt");
  files.names = {crt};
  frame.exportExecute();
  QString out;
  // The export is expected in DER. The utf8 option prints Cyrillic letters as they are; without it
  // they could come out escaped and the search for the name would fail.
  QCOMPARE(openssl({"x509", "-inform", "DER", "-in", crt, "-noout", "-subject", "-nameopt", "utf8"}, &out), 0);
  QVERIFY2(out.contains(QStringLiteral("Петренко Петро")), qPrintable(out));

  // The current certificate turned into a request that verifies with its own key.
  QVERIFY(frame.actToReq->isEnabled());
  const QString p10 = path("again.p10");
  files.names = {p10};
  Modal modal;
  modal.answers = {[](QDialog* d) {
                     d->grab().save(wstest::pngPath(QStringLiteral("to_request_view.png")));
                     confirmView(d);
                   },
                   pressOk};
  modal.arm();
  frame.toReqExecute();
  QVERIFY2(modal.seen.value(1).contains(QStringLiteral("сформирован PKCS#10-запрос")), qPrintable(modal.seen.join('\n')));
  // -verify checks the request's signature against the public key inside it, so it passes only if
  // the container's private key matching that public key made the signature. The output is checked
  // along with the exit code.
  QCOMPARE(openssl({"req", "-inform", "DER", "-in", p10, "-verify", "-noout", "-subject", "-nameopt", "utf8"}, &out), 0);
  QVERIFY2(out.contains(QStringLiteral("verify OK")) || out.contains(QStringLiteral("Certificate request self-signature verify OK")),
           qPrintable(out));
}

void WorkFrameTest::registerCertificateAskingItsIssuer() {
  // The container holds the user's key and certificate but not the issuer's.
  const QString file = path("reg.pfx");
  QVERIFY(wstest::makeContainer(file, kPassword, &user_, {&user_}));
  TViewPrivatesFrame frame;
  open(frame, file);
  const QString otherCrt = path("other.crt"), caCrt = path("ca.crt");
  QVERIFY(other_.writeDer(otherCrt));
  QVERIFY(ca_.writeDer(caCrt));
  Files files;
  // The order is that of the questions: first the certificate to register, then the issuer the
  // container turns out to lack.
  files.names = {otherCrt, caCrt};
  Modal modal;
  // The first two answers accept the views of the certificate and of its issuer, and the third
  // closes the result.
  modal.answers = {[](QDialog* d) {
                     d->grab().save(wstest::pngPath(QStringLiteral("register_view.png")));
                     confirmView(d);
                   },
                   confirmView, [](QDialog* d) {
                     d->grab().save(wstest::pngPath(QStringLiteral("register_result.png")));
                     d->done(2);
                   }};
  modal.arm();
  QVERIFY(frame.registerCertificateFile(QStringLiteral("Регистрация сертификата из файла"), nullptr));
  QCOMPARE(files.titles.size(), 2);
  QVERIFY2(files.titles[1].contains(QStringLiteral("Загрузка сертификата издателя")), qPrintable(files.titles[1]));
  QString out;
  QCOMPARE(openssl({"pkcs12", "-in", file, "-nokeys", "-passin", QStringLiteral("pass:") + kPassword}, &out), 0);
  // Three certificates: the user's, the one registered and its issuer. A count of 2 would mean
  // that the issuer was asked for but not stored.
  QVERIFY2(out.count(QStringLiteral("BEGIN CERTIFICATE")) == 3 && out.contains(QStringLiteral("CN = Test CA")),
           qPrintable(out));
}

void WorkFrameTest::registerChainFileAndDuplicate() {
  const QString file = path("chain.pfx");
  QVERIFY(wstest::makeContainer(file, kPassword, &user_, {&user_}));
  TViewPrivatesFrame frame;
  open(frame, file);
  // The extension is in capitals on purpose of the check: the file must still open as a chain,
  // which the cast to TChainViewForm below confirms.
  const QString otherPem = path("other.pem"), caPem = path("ca.pem"), p7b = path("chain.P7B");
  QVERIFY(other_.writePem(otherPem));
  QVERIFY(ca_.writePem(caPem));
  // Packs both certificates into a PKCS#7 file without a revocation list, so the issuer comes
  // along and a single file name is enough.
  QCOMPARE(openssl({"crl2pkcs7", "-nocrl", "-certfile", otherPem, "-certfile", caPem, "-outform", "DER", "-out", p7b}), 0);
  Files files;
  files.names = {p7b};
  Modal modal;
  modal.answers = {[](QDialog* d) {
                     auto* c = qobject_cast<TChainViewForm*>(d);
                     QVERIFY(c != nullptr);
                     d->grab().save(wstest::pngPath(QStringLiteral("chain_to_load.png")));
                     c->okClick();
                   },
                   [](QDialog* d) { d->done(2); }};
  modal.arm();
  QVERIFY(frame.registerCertificateFile(QStringLiteral("Регистрация"), nullptr));
  QString out;
  QCOMPARE(openssl({"pkcs12", "-in", file, "-nokeys", "-passin", QStringLiteral("pass:") + kPassword}, &out), 0);
  QVERIFY2(out.count(QStringLiteral("BEGIN CERTIFICATE")) == 3 && out.contains(QStringLiteral("CN = Test CA")),
           qPrintable(out));
  const int before = frame.service()->ctx()->ctx_CertificatesList()->count();

  // The same chain again adds nothing.
  files.names = {p7b};
  Modal again;
  again.answers = {[](QDialog* d) { qobject_cast<TChainViewForm*>(d)->okClick(); }, pressOk};
  again.arm();
  // A chain whose certificates are all present returns false with a message, and the count below
  // must not grow, so duplicates are not stored twice.
  QVERIFY(!frame.registerCertificateFile(QStringLiteral("Регистрация"), nullptr));
  QVERIFY2(again.seen.value(1).contains(QStringLiteral("Загруженный сертификат не соответствует ни одному очередному ключу!")),
           qPrintable(again.seen.join('\n')));
  QCOMPARE(frame.service()->ctx()->ctx_CertificatesList()->count(), before);
}

// kind picks the certificates to build, and length is the number the finished chain must hold: 1
// for a certificate that is its own issuer, 2 for a pair that point at each other.
void WorkFrameTest::issuerWalkEndsAtACertificateItHolds_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("length");
  QTest::newRow("self-issued certificate that is no CA") << 0 << 1;
  QTest::newRow("two certificates naming each other as issuer") << 1 << 2;
}

void WorkFrameTest::issuerWalkEndsAtACertificateItHolds() {
  QFETCH(int, kind);
  QFETCH(int, length);
  // The container holds every issuer the walk looks for, so no question is asked on the way.
  KeyCert first, second, keyOfB;
  if (kind == 0) {
    wstest::makeKeyCert(first, "Самовидана", nullptr);  // self-issued, CA:FALSE
  } else {
    // A names B (by name and key) as its issuer and B names A.
    wstest::makeKeyCert(keyOfB, "B", nullptr, 365, true);
    makeIssuedBy(first, "A", "B", keyOfB, keyOfB.key);
    makeIssuedBy(second, "B", "A", first, first.key, keyOfB.key);
  }
  const QString file = path(kind == 0 ? "selfissued.pfx" : "crossed.pfx");
  QVERIFY(kind == 0 ? wstest::makeContainer(file, kPassword, nullptr, {&first})
                    : wstest::makeContainer(file, kPassword, nullptr, {&first, &second}));
  TViewPrivatesFrame frame;
  open(frame, file);
  Files files;  // an issuer question would find no file and give up
  // A duplicate is wrapped, so first.cert itself remains for the comparison at the end.
  TZeX509 start(X509_dup(first.cert));
  // The premise of both cases: the walk can't stop because it has reached a root CA, so it has to
  // notice a certificate it already holds.
  QVERIFY(!start.isRootCA());
  // The walk runs in a child first, because in a circle it might never end. Only when the child
  // has returned the right count is it run again in this process, where the chain itself can be
  // looked at.
  const int walked = endsInChild([&frame, &start] {
    TCXCertsChain chain;
    frame.buildIssuerChain(&start, chain);
    return chain.count();
  });
  QCOMPARE(walked, length);
  TCXCertsChain chain;
  QVERIFY(frame.buildIssuerChain(&start, chain));
  QCOMPARE(chain.count(), length);
  // No file dialog was opened, so the chain came entirely from the container.
  QVERIFY(files.titles.isEmpty());
  // The chain starts with the certificate asked about, and its issuer follows.
  QCOMPARE(X509_cmp(chain.at(0)->getCert(), first.cert), 0);
  if (length == 2) QCOMPARE(X509_cmp(chain.at(1)->getCert(), second.cert), 0);
}

void WorkFrameTest::ownCertificateRefusesAnotherKey() {
  const QString file = path("own.pfx");
  QVERIFY(wstest::makeContainer(file, kPassword, &user_, {&ca_, &user_}));
  TViewPrivatesFrame frame;
  open(frame, file);
  const QString otherCrt = path("other-own.crt");
  QVERIFY(other_.writeDer(otherCrt));
  Files files;
  files.names = {otherCrt};
  Modal modal;
  modal.answers = {confirmView, pressOk};
  modal.arm();
  frame.importSelfCertificateExecute();
  QVERIFY2(modal.seen.value(1).contains(
               QStringLiteral("Загруженный сертификат не соответствует ни одному личному ключу, хранящемуся в контейнере!")),
           qPrintable(modal.seen.join('\n')));
  // Still the CA and the user's certificate: the one refused was viewed but not added.
  QCOMPARE(frame.service()->ctx()->ctx_CertificatesList()->count(), 2);
}

void WorkFrameTest::failedReadsRegisterNothing() {
  const QString file = path("bad.pfx");
  QVERIFY(wstest::makeContainer(file, kPassword, &user_, {&user_}));
  TViewPrivatesFrame frame;
  open(frame, file);
  const QString junk = path("junk.crt");
  QFile f(junk);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("not a certificate");
  f.close();
  Modal modal;
  modal.answers = {pressOk};
  modal.arm();
  // The file can be read but holds no certificate. One message and a false result are expected,
  // with no view of a certificate in between.
  QVERIFY(!frame.registerCertFile(junk, nullptr));
  QCOMPARE(modal.seen.size(), 1);
  // A chain whose certificate does not verify under its issuer registers nothing.
  KeyCert forged;
  wstest::makeKeyCert(forged, "Підробка", &other_);  // signed by a key that is no CA of the chain
  // The certificate now names the CA as its issuer but is signed again by the key of other_. The
  // names link up while the signature doesn't verify under the CA's key, so a check by name alone
  // would accept it.
  X509_set_issuer_name(forged.cert, X509_get_subject_name(ca_.cert));
  X509_sign(forged.cert, other_.key, EVP_sha256());
  TCXCertsChain chain;
  chain.addCert(forged.cert, true);
  chain.addCert(ca_.cert, true);
  Modal refuse;
  // The second answer is there in case a message follows the question. Only the result and the
  // number of certificates are checked.
  refuse.answers = {pressNo, pressOk};
  refuse.arm();
  const int before = frame.service()->ctx()->ctx_CertificatesList()->count();
  QVERIFY(!frame.registerChain(chain));
  QCOMPARE(frame.service()->ctx()->ctx_CertificatesList()->count(), before);
}

void WorkFrameTest::privateKeyDeletion() {
  // Two keys: the user's with its certificate and a second one without any.
  const QString file = path("twokeys.pfx");
  {
    TCBaseUserKeysContext ctx;
    ctx.ctx_ActKeysList()->insert(wstest::containerKey(user_, ZEX_KF_SIGN));
    ctx.ctx_ActKeysList()->insert(wstest::containerKey(other_, ZEX_KF_KEY_AGREEMENT));
    ctx.loaded();
    // Kept in a variable, since the pointer passed on the next line is valid only while the array
    // lives.
    const QByteArray der = user_.der();
    QCOMPARE(ctx.addDERCertificate(der.constData(), static_cast<uint32_t>(der.size())), 0u);
    QCOMPARE(ctx.save(file.toUtf8().constData(), kPassword), 0u);
  }
  TViewPrivatesFrame frame;
  TCtxListsViewFrame tree;
  frame.attachListsFrame(&tree);
  open(frame, file);
  tree.setShown(true);
  TZeX509 otherCert(X509_dup(other_.cert));
  // The second key has no certificate and therefore no owner's name to show; its node is captioned
  // with the key identifier in hex, and that is how it is found.
  const QString otherId = QString::fromUtf8(TCIdentifier(otherCert.getKeyID().get(false)).asHex().c_str());
  QTreeWidgetItem* node = nullptr;
  QTreeWidgetItemIterator it(tree.tv1);
  for (; *it; ++it)
    if ((*it)->text(0) == otherId) node = *it;
  QVERIFY2(node != nullptr, qPrintable(otherId));
  // The picture tells a key agreement key from a signing key, and the question below words it
  // accordingly.
  QCOMPARE(nodeImage(node), int(TCtxListsViewFrame::kImgKaKey));
  tree.tv1->setCurrentItem(node);
  QVERIFY(tree.canDelete());
  Modal modal;
  modal.answers = {pressYes, pressOk};
  modal.arm();
  frame.deleteExecute();
  QVERIFY2(modal.seen.value(0).contains(QStringLiteral("Подтвердите удаление личного ключа связи владельца")),
           qPrintable(modal.seen.join('\n')));
  QVERIFY(modal.seen.value(1).contains(QStringLiteral("успешно удален из контейнера.")));
  TCBaseUserKeysContext back;
  QCOMPARE(back.load(file.toUtf8().constData(), kPassword), 0u);
  // A loaded key may be sorted into any of these three lists, so their sum is compared: of the two
  // keys one must remain.
  QCOMPARE(back.ctx_ActKeysList()->count() + back.ctx_NewKeysList()->count() + back.ctx_PrevEncodeKeysList()->count(), 1);
  const TCIdentifier gone(otherCert.getKeyID().get(false));
  // The count alone would also fit if the wrong key had gone, so the deleted one is looked up by
  // its identifier too.
  QVERIFY(back.findPrivateKey(&gone) == nullptr);
}

void WorkFrameTest::requestBaseNames() {
  const QString file = path("names.keys.pfx");
  QVERIFY(wstest::makeContainer(file, kPassword, &user_, {&user_}));
  TViewPrivatesFrame frame;
  open(frame, file);
  // Only the last extension is dropped: "names.keys.pfx" gives "names.keys", with the directory
  // kept.
  QCOMPARE(frame.requestBaseName(), path("names.keys"));
  frame.service()->ctx()->setFileName("@:slot/token1");
  // For a token location the "@:" is removed and the slash becomes an underscore, so the result
  // can serve as a plain file name.
  QCOMPARE(frame.requestBaseName(), QStringLiteral("slot_token1"));
}

void WorkFrameTest::contentsTreeGroupsAndDeletions() {
  const QString file = path("tree.pfx");
  KeyCert ka;
  wstest::makeKeyCert(ka, "Ключ зв'язку", &ca_);
  // One key with its certificate, two more certificates and one storage key: just enough for each
  // deletion below to take a different way.
  QVERIFY(wstest::makeContainer(file, kPassword, &user_, {&ca_, &user_, &other_}, 1));
  QWidget host;
  host.resize(900, 500);
  auto* tabs = new QTabWidget(&host);
  (new QVBoxLayout(&host))->addWidget(tabs);
  auto* frame = new TViewPrivatesFrame(tabs);
  auto* tree = new TCtxListsViewFrame(tabs);
  tabs->addTab(frame, QStringLiteral("Кратко"));
  tabs->addTab(tree, QStringLiteral("Подробно"));
  // The tree's tab is brought to the front before the load, and setShown then tells the tree that
  // it is visible. After updateActions the frame offers deletion in place of loading and saving.
  tabs->setCurrentWidget(tree);
  frame->attachListsFrame(tree);
  open(*frame, file);
  tree->setShown(true);
  frame->updateActions();
  QVERIFY(frame->actDelete->isVisible());
  QVERIFY(!frame->actLoad->isVisible() && !frame->actSave->isVisible());
  QVERIFY(tree->certsNode() && tree->actKeysNode() && tree->storageKeysNode());
  QCOMPARE(tree->certsNode()->childCount(), 3);
  // A kind of object the container lacks gets no group node at all, so callers must expect a null
  // pointer here.
  QCOMPARE(tree->reqsNode(), nullptr);
  QVERIFY(tree->certsNode()->child(0)->text(0).contains(QLatin1String(" (")));
  QCOMPARE(nodeImage(tree->certsNode()), int(TCtxListsViewFrame::kImgCerts));
  QCOMPARE(nodeImage(tree->certsNode()->child(0)), int(TCtxListsViewFrame::kImgCerts));
  QCOMPARE(nodeImage(tree->actKeysNode()), int(TCtxListsViewFrame::kImgActKeys));
  QCOMPARE(nodeImage(tree->actKeysNode()->child(0)), int(TCtxListsViewFrame::kImgSignKey));
  QVERIFY(!tree->actKeysNode()->child(0)->text(0).startsWith(QLatin1Char('@')));
  QCOMPARE(nodeObject(tree->actKeysNode()->child(0))->commonName(), TCString("Петренко Петро"));
  // The group node shows the green hint, an object its page.
  tree->tv1->setCurrentItem(tree->certsNode());
  QVERIFY(tree->htmlvwr1->toPlainText().contains(QStringLiteral("Для просмотра выделите требуемый объект")));
  // A group is not an object, so selecting one must leave deletion off.
  QVERIFY(!tree->canDelete());
  tree->tv1->setCurrentItem(tree->storageKeysNode()->child(0));
  QVERIFY(tree->htmlvwr1->toPlainText().contains(QStringLiteral("256 бит")));
  host.grab().save(wstest::pngPath(QStringLiteral("tree_storage_key.png")));

  // Looks the node up by the start of its caption each time, because positions shift as
  // certificates go. Gives null when no caption fits.
  auto nodeOf = [tree](const QString& cn) -> QTreeWidgetItem* {
    for (int i = 0; i < tree->certsNode()->childCount(); ++i)
      if (tree->certsNode()->child(i)->text(0).startsWith(cn)) return tree->certsNode()->child(i);
    return nullptr;
  };
  // A certificate alone (no key of it in the container): one question.
  tree->tv1->setCurrentItem(nodeOf(QStringLiteral("Іваненко Іван")));
  QVERIFY(tree->canDelete());
  {
    Modal modal;
    modal.answers = {pressYes, pressOk};
    modal.arm();
    frame->deleteExecute();
    // Exactly the question and the result: with no key belonging to this certificate, nothing may
    // be asked about keys.
    QCOMPARE(modal.seen.size(), 2);
    QVERIFY(modal.seen[1].contains(QStringLiteral("успешно удален из контейнера.")));
  }
  QCOMPARE(tree->certsNode()->childCount(), 2);
  // The user's certificate with its key: asked twice; "Да" takes the key too.
  tree->tv1->setCurrentItem(nodeOf(QStringLiteral("Петренко Петро")));
  {
    Modal modal;
    modal.answers = {pressYes, pressYes, pressOk};
    modal.arm();
    frame->deleteExecute();
    QCOMPARE(modal.seen.size(), 3);
    QVERIFY(modal.seen[1].contains(QStringLiteral("Удалить личные ключи, связанные с  сертификатом")));
    QVERIFY(modal.seen[2].contains(QStringLiteral("и связанные с ним личные ключи успешно удалены из контейнера.")));
  }
  // The certificate's key was the only one in its group, so the group node has gone too.
  QCOMPARE(tree->actKeysNode(), nullptr);
  // The last storage key takes its group with it.
  tree->tv1->setCurrentItem(tree->storageKeysNode()->child(0));
  {
    Modal modal;
    modal.answers = {pressYes, pressOk};
    modal.arm();
    frame->deleteExecute();
    QVERIFY(modal.seen.value(1).contains(QStringLiteral("успешно удален из контейнера.")));
  }
  QCOMPARE(tree->storageKeysNode(), nullptr);
  // All of it was saved.
  TCBaseUserKeysContext back;
  QCOMPARE(back.load(file.toUtf8().constData(), kPassword), 0u);
  // Of three certificates two were deleted and the CA's remains. The container is read from disk,
  // so each deletion must have been saved without a separate save.
  QCOMPARE(back.ctx_CertificatesList()->count(), 1);
  QCOMPARE(back.ctx_ActKeysList()->count(), 0);
  QCOMPARE(back.ctx_StorageKeysList()->count(), 0);
  host.grab().save(wstest::pngPath(QStringLiteral("tree_after_deletions.png")));
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included because
// the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(WorkFrameTest)
#include "work_frame_test.moc"
