// The view windows with the test PKI's certificate, CRL and a request: pages per issuer, the
// CRL's list below the page, what print and save write, and the question buttons.
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include "AppTestKit.h"
#include "DialogDriver.h"
#include "TestSupport.h"
#include "crlview/CrlContentView.h"
#include "views/KeyViewForm.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXCrl.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509Routines.h"
#include "zex/objects.h"
#include "../../../core/x509/lang_testkit.h"

namespace {

QString utf(const TCString& s) { return QString::fromUtf8(s.c_str()); }

// Save and print answered without dialogs: the save goes to `path`, the print is recorded.
struct OutputHooks {
  // The save hook reads this at each call, so a case may set it long after the hooks are installed
  // and change it before the next save; while it is empty a save counts as cancelled.
  QString path;
  QStringList printed;
  // The installed hooks capture this object, so the destructor puts the former ones back;
  // otherwise a later save or print would call into a dead object.
  TKeyViewSaveHook oldSave;
  TKeyViewPrintHook oldPrint;
  OutputHooks() {
    oldSave = setKeyViewSaveHook([this](QWidget*) { return path; });
    oldPrint = setKeyViewPrintHook([this](QWidget*, const QString& html) {
      printed << html;
      return true;
    });
  }
  ~OutputHooks() {
    setKeyViewSaveHook(oldSave);
    setKeyViewPrintHook(oldPrint);
  }
};

// A CRL frame that counts how it is used.
struct CountingFrame : TCRLFrameHost {
  // Static, because the factory hands the frame to the window and the case keeps no pointer to it;
  // the values can still be read after the frame is freed.
  static inline int alive = 0;
  static inline TZeXCrl* last = nullptr;
  QWidget* w;
  // The label belongs to its Qt parent, so the destructor only lowers the count and leaves w
  // alone.
  explicit CountingFrame(QWidget* parent) : w(new QLabel(QStringLiteral("frame"), parent)) { ++alive; }
  ~CountingFrame() override { --alive; }
  QWidget* widget() override { return w; }
  void showCrl(TZeXCrl* crl) override { last = crl; }
};

}  // namespace

class KeyViewTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs this once before the cases, so both certificates are read a single time and then
  // shared.
  void initTestCase() {
    apptest::startCore();
    QVERIFY(root_.read(apptest::samplePath("testpki-root.cer").toUtf8().constData()));
    QVERIFY(user_.read(apptest::samplePath("testpki-userfiz.cer").toUtf8().constData()));
  }

  void certificatePages();
  void requestPagesAreCertifiers();
  void crlListAndSave();
  void crlFrameFromFactory();
  void questionButtons_data();
  void questionButtons();
  void certificatePageInUkrainian();

 private:
  // Shared by the cases: one that links an issuer has to unlink it again, or the link would carry
  // over into later cases.
  TZeX509 root_, user_;
};

void KeyViewTest::certificatePages() {
  apptest::TestEnv env;
  OutputHooks out;
  {
    // Without an issuer: one page, its tab hidden.
    TCViewZeX509BaseForm form;
    form.showObject(&user_);
    QCOMPARE(form.pages()->count(), 1);
    QVERIFY(form.pages()->tabBar()->isHidden());
    QVERIFY(form.crlPanel()->isHidden());
    QVERIFY(form.pages()->tabText(0).contains(QStringLiteral("владельца  \"%1\"").arg(utf(user_.commonName()))));
    QVERIFY(form.htmlView()->toPlainText().contains(utf(user_.commonName())));
  }
  // With the issuer: a second page for it; printing and saving follow the active page.
  user_.setIssuerCrt(&root_);
  TCViewZeX509BaseForm form;
  form.setWindowTitle(QStringLiteral("Сертификат"));
  form.showObject(&user_);
  // The pages are already built, so the link can go before the checks, which may leave the case
  // early on a failure. The window must still answer root_ for page 1 after this.
  user_.setIssuerCrt(nullptr);
  QCOMPARE(form.pages()->count(), 2);
  QVERIFY(!form.pages()->tabBar()->isHidden());
  QCOMPARE(form.pages()->tabText(1), QStringLiteral("Издатель: \"%1\"").arg(utf(root_.commonName())));
  QVERIFY(showActive(&form));
  QVERIFY(savePng(&form, "certificate"));
  QCOMPARE(form.activeObject(), &user_);
  form.pages()->setCurrentIndex(1);
  QVERIFY(savePng(&form, "certificate-issuer"));
  QCOMPARE(form.activeObject(), static_cast<TZeX509Base*>(&root_));
  out.path = env.path("issuer.html");
  form.saveClick();
  // Page 1 is active by now, so both outputs must match the issuer's own text, not that of user_,
  // which was the object passed to showObject.
  TCString rootPrint;
  root_.getView(rootPrint, true, nullptr);
  QCOMPARE(QString::fromUtf8(apptest::readAll(out.path)), utf(rootPrint));
  form.printClick();
  QCOMPARE(out.printed, QStringList{utf(rootPrint)});
  form.close();
}

void KeyViewTest::requestPagesAreCertifiers() {
  apptest::TestEnv env;
  QString log;
  const QString made = env.path("req.der");
  // The -nodes option leaves the new key without a passphrase, so nothing waits for input, and
  // -utf8 makes the Cyrillic name in -subj be read as UTF-8. The exit code must be 0 before the
  // file is used.
  QCOMPARE(apptest::runOpenSSL(env.dir.path(),
                               {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                "-keyout", env.path("key.pem"), "-subj", "/CN=Леся Українка", "-utf8", "-outform",
                                "DER", "-out", made},
                               log),
           0);
  TZeX509Req request;
  QVERIFY(request.read(made.toUtf8().constData()));
  request.setIssuerCrt(&root_);
  TCViewZeX509BaseForm form;
  form.showObject(&request);
  request.setIssuerCrt(nullptr);
  QCOMPARE(form.pages()->count(), 2);
  // For a request the second tab says "Удостоверитель", where a certificate's says "Издатель".
  QCOMPARE(form.pages()->tabText(1), QStringLiteral("Удостоверитель: \"%1\"").arg(utf(root_.commonName())));
  QVERIFY(form.pages()->tabText(0).contains(QStringLiteral("\"Леся Українка\"")));
  QVERIFY(showActive(&form));
  QVERIFY(savePng(&form, "request"));
  form.close();
}

void KeyViewTest::crlListAndSave() {
  apptest::TestEnv env;
  OutputHooks out;
  TZeXCrl crl;
  QVERIFY(crl.read(apptest::samplePath("testpki-full.crl").toUtf8().constData()));
  // The expected row count. It must be above zero, or an unfilled list would pass the row check
  // too.
  const int entries = sk_X509_REVOKED_num(crl.revoked(false));
  QVERIFY(entries > 0);
  TCViewZeX509BaseForm form;
  form.showObject(&crl);
  QVERIFY(!form.crlPanel()->isHidden());
  QVERIFY(form.crlFrame() != nullptr);
  // The cast works while the default frame is in use; a frame from another factory, such as
  // CountingFrame with its label, would give null here.
  auto* frame = qobject_cast<TCRLContentFrame*>(form.crlFrame()->widget());
  QVERIFY(frame != nullptr);
  QCOMPARE(frame->list()->rowCount(), entries);
  QVERIFY(showActive(&form));
  QVERIFY(savePng(&form, "crl"));

  // Saving writes the CRL's full list, not the page.
  out.path = env.path("crl.html");
  form.saveClick();
  TCString full;
  crl.htmlView(full, false);
  QCOMPARE(QString::fromUtf8(apptest::readAll(out.path)), utf(full));
  TCString page;
  crl.getView(page, false, nullptr);
  // Guards the comparison above: if the two texts were equal, it could not tell a saved list from
  // a saved page.
  QVERIFY(utf(full) != utf(page));

  // Another object in the same window hides the list again.
  form.showObject(&user_);
  QVERIFY(form.crlPanel()->isHidden());
  form.close();
}

void KeyViewTest::crlFrameFromFactory() {
  apptest::TestEnv env;
  TCRLFrameFactory old = setCrlFrameFactory([](QWidget* parent) { return new CountingFrame(parent); });
  TZeXCrl crl;
  QVERIFY(crl.read(apptest::samplePath("testpki-delta.crl").toUtf8().constData()));
  // Registered before the call, since viewX509Object returns only once its window is closed, and
  // this handler is what closes it.
  whenModal([](QDialog* d) {
    QCOMPARE(CountingFrame::alive, 1);
    if (QPushButton* b = buttonWithText(d, "Закрыть")) b->click();
  });
  const int result = viewX509Object(&crl, 3, QStringLiteral("СОС"));
  // Restored before the comparisons, because a failing QCOMPARE leaves the case at once and the
  // counting factory would stay set for later cases.
  setCrlFrameFactory(old);
  QCOMPARE(result, 2);
  QCOMPARE(CountingFrame::last, nullptr);  // given no CRL as the window closed
  QCOMPARE(CountingFrame::alive, 0);       // and freed with it
}

void KeyViewTest::questionButtons_data() {
  QTest::addColumn<bool>("ask");
  QTest::addColumn<QString>("press");
  QTest::addColumn<bool>("answer");
  QTest::newRow("view only, closed") << false << "Закрыть" << false;
  QTest::newRow("asked, done") << true << "Выполнить" << true;
  QTest::newRow("asked, stopped") << true << "Прекратить" << false;
}

void KeyViewTest::questionButtons() {
  QFETCH(bool, ask);
  QFETCH(QString, press);
  QFETCH(bool, answer);
  apptest::TestEnv env;
  // Filled while the window is open and compared after askInKeyView has returned. A hidden label
  // is recorded as an empty string, which is what the row without a question expects.
  QString title, label;
  bool okShown = false;
  whenModal([&](QDialog* d) {
    auto* form = qobject_cast<TKeyViewFormEx*>(d);
    title = d->windowTitle();
    label = form->topLabel()->isHidden() ? QString() : form->topLabel()->text();
    okShown = !form->okButton()->isHidden();
    savePng(d, ask ? "ask" : "view");
    if (QPushButton* b = buttonWithText(d, press)) b->click();
  });
  QCOMPARE(askInKeyView("<h3>Заявка</h3><p>текст</p>", ask, "Отправить заявку?", "Вопрос:"), answer);
  QCOMPARE(title, QString("Вопрос: Отправить заявку?"));
  QCOMPARE(okShown, ask);
  // The label repeats the window title between " \n" and " \n", so the caption built from prefix,
  // space and text is checked in both places.
  QCOMPARE(label, ask ? QString(" \nВопрос: Отправить заявку? \n") : QString());
}

// After the program chose Ukrainian the certificate's page shows its key usage in Ukrainian;
// the design language comes back afterwards for the other cases.
void KeyViewTest::certificatePageInUkrainian() {
  apptest::TestEnv env;
  // Declared before the form and alive to the end of the case, so the page is built while the
  // Ukrainian names are in force.
  const zextest::UkrainianBitNames uk;
  QVERIFY(uk.ok());
  TZeX509 cert;
  QVERIFY(cert.read(apptest::samplePath("jkurwa-self-signed-m257.cer").toUtf8().constData()));
  TCViewZeX509BaseForm form;
  form.showObject(&cert);
  QVERIFY(showActive(&form));
  QVERIFY(savePng(&form, "certificate-uk"));
  const QString page = form.htmlView()->toPlainText();
  QVERIFY2(page.contains(QStringLiteral("Цифровий підпис, Неспростовність")), qPrintable(page));
  QVERIFY2(!page.contains(QStringLiteral("Digital Signature")), qPrintable(page));
  form.close();
}

// The macro supplies a main with an application object, which the widgets need. The moc output is
// included below because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(KeyViewTest)
#include "key_view_test.moc"
