// The new-password dialog, the progress window and the visual style: driven from the test,
// rendered to PNG files.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include "DialogDriver.h"
#include "TestSupport.h"
#include "dialogs/CommonDialogs.h"
#include "dialogs/MessageView.h"
#include "stores/ConfigStores.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/password.h"

namespace {

TMakePasswordForm* asPasswordForm(QDialog* d) { return qobject_cast<TMakePasswordForm*>(d); }

// Total of error messages seen by countErrors. The hook is a plain function, so the count lives in
// a global, and a test sets it to zero before relying on it.
int g_errors = 0;
int countErrors(void*, const char*, bool isError) {
  // The bool adds 1 for an error and 0 for a warning, so only errors move the counter.
  g_errors += isError;
  return 1;
}

// Reads the style name straight from the registry, so the tests can tell what was stored from what
// is active. A failed read gives an empty string, which fails a comparison with a style name.
QString storedStyle() {
  char buf[64] = "";
  return readRegPathString(guiStyleRegPath().toUtf8().constData(), buf, sizeof buf, nullptr)
             ? QString::fromUtf8(buf)
             : QString();
}

}  // namespace

class CommonDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before each test function. The password limits and test passwords are
  // settings of the whole process, so they are put back here and no test inherits those of the one
  // before it.
  void init() {
    reg_.reset(new TempRegistry);
    setPassMinMax(8, 0);
    setTestPassword(nullptr);
    setSettingsTestPasswords(QString(), QString());
  }
  void cleanup() { reg_.reset(); }

  void saveButtonFollowsLengthAndMatch() {
    setPassMinMax(8, 12);
    TMakePasswordForm form(QStringLiteral("Пароль контейнера"), nullptr);
    QCOMPARE(form.PasswordEdit()->maxLength(), 12);
    QCOMPARE(form.PasswordEdit()->echoMode(), QLineEdit::Password);
    QVERIFY(!form.SaveButton()->isEnabled());
    // Both fields hold the same seven characters, so the minimum of 8 is the only rule that can
    // keep the button disabled.
    QTest::keyClicks(form.PasswordEdit(), "abcdef1");
    QTest::keyClicks(form.PasswordConfirm(), "abcdef1");
    QVERIFY(!form.SaveButton()->isEnabled());  // seven characters
    // Now the lengths are 8 and 7: the first field is long enough, and only the mismatch holds the
    // button back.
    QTest::keyClicks(form.PasswordEdit(), "2");
    QVERIFY(!form.SaveButton()->isEnabled());  // not equal
    QTest::keyClicks(form.PasswordConfirm(), "2");
    QVERIFY(form.SaveButton()->isEnabled());
    QVERIFY(!form.LayoutName()->text().isEmpty());
    form.show();
    QVERIFY(savePng(&form, QStringLiteral("make-password")));

    // The limits must be set before the form is built. A minimum of 0 accepts two empty fields at
    // once, and a maximum of 0 leaves the field at its own limit of 31 characters.
    setPassMinMax(0, 0);
    TMakePasswordForm free(QStringLiteral("x"), nullptr);
    QVERIFY(free.SaveButton()->isEnabled());
    QCOMPARE(free.PasswordEdit()->maxLength(), 31);
  }

  void poorPasswordKeepsTheDialogOpen() {
    QString messageCaption, messageText;
    bool stayed = false, focused = false;
    // The handler is armed before makePasswordDlg, because that call returns only when the dialog
    // is finished. What the handler sees is kept in locals and compared after the call.
    whenModal([&](QDialog* d) {
      TMakePasswordForm* f = asPasswordForm(d);
      // Inside a lambda QVERIFY leaves only the lambda; the test function itself goes on.
      QVERIFY(f);
      // Eight equal characters satisfy both the length and the match, so the button is enabled and
      // only the quality check can refuse them.
      f->PasswordEdit()->setText("aaaaaaaa");
      f->PasswordConfirm()->setText("aaaaaaaa");
      // The second handler must be in place before the click below, which does not return until
      // the message window is closed.
      whenModal([&](QDialog* box) {
        messageCaption = box->windowTitle();
        messageText = box->findChild<QLabel*>(QStringLiteral("MessageText"))->text();
        QVERIFY(savePng(box, QStringLiteral("poor-password")));
        buttonWithText(box, QStringLiteral("Принять"))->click();
      });
      f->SaveButton()->click();  // the message window runs inside
      stayed = f->isVisible();
      focused = f->focusWidget() == f->PasswordEdit();
      // The same dialog now gets an acceptable password. This second save is what ends the outer
      // modal call with 0.
      f->PasswordEdit()->setText("Пароль123");
      f->PasswordConfirm()->setText("Пароль123");
      f->SaveButton()->click();
    });
    char out[64];
    QCOMPARE(makePasswordDlg(out, sizeof out, QStringLiteral("Новий пароль")), 0);
    QCOMPARE(messageCaption, QStringLiteral("Ошибка"));
    QCOMPARE(messageText, QStringLiteral("Пароль имеет плохое качество!"));
    QVERIFY(stayed);
    QVERIFY(focused);
    QCOMPARE(QString::fromUtf8(out), QStringLiteral("Пароль123"));
  }

  // Covers the two answers of makePasswordDlg, 0 for a saved password and 1 for a cancelled
  // dialog, and checks that a cancelled call leaves the caller's buffer as it was.
  void answersAndBufferRoom() {
    whenModal([](QDialog* d) { d->reject(); });
    char out[64] = "keep";
    QCOMPARE(makePasswordDlg(out, sizeof out, QStringLiteral("c")), 1);
    QCOMPARE(QByteArray(out), QByteArray("keep"));
    // A password longer than the caller's room is not handed out: it is refused in the
    // dialog with a message, and the dialog stays open for another.
    QString message;
    bool stayed = false;
    whenModal([&](QDialog* d) {
      asPasswordForm(d)->PasswordEdit()->setText("Secret12345");
      asPasswordForm(d)->PasswordConfirm()->setText("Secret12345");
      whenModal([&message](QDialog* box) {
        message = box->findChild<QLabel*>(QStringLiteral("MessageText"))->text();
        buttonWithText(box, QStringLiteral("Принять"))->click();
      });
      asPasswordForm(d)->SaveButton()->click();
      stayed = d->isVisible();
      // The refusal left the dialog open, so it has to be cancelled here for makePasswordDlg to
      // return.
      d->reject();
    });
    // Eight bytes hold seven and the terminator, while "Secret12345" needs eleven and the
    // terminator.
    char small[8] = "keep";
    QCOMPARE(makePasswordDlg(small, sizeof small, QStringLiteral("c")), 1);
    QCOMPARE(QByteArray(small), QByteArray("keep"));
    QVERIFY(stayed);
    QVERIFY2(message.startsWith(QStringLiteral("Пароль не помещается в 7 байт")), qPrintable(message));
    // The program's buffer takes a password as long as the field allows, of any characters.
    const QString wide = QString(15, QChar(u'Ж')) + QString(15, QChar(0x20AC)) + QLatin1Char('1');  // 76 bytes
    whenModal([&wide](QDialog* d) {
      asPasswordForm(d)->PasswordEdit()->setText(wide);
      asPasswordForm(d)->PasswordConfirm()->setText(wide);
      asPasswordForm(d)->SaveButton()->click();
    });
    // The 31 characters fill the field. In UTF-8 they take 15*2 + 15*3 + 1 = 76 bytes, so with the
    // terminator kPasswordBufferSize has to be at least 77.
    char room[kPasswordBufferSize];
    QCOMPARE(makePasswordDlg(room, sizeof room, QStringLiteral("c")), 0);
    QCOMPARE(QString::fromUtf8(room), wide);
  }

  void testPasswordAids() {
    // Without a test password a double click does nothing.
    {
      TMakePasswordForm form(QStringLiteral("c"), nullptr);
      form.show();
      QTest::mouseDClick(form.PasswordEdit(), Qt::LeftButton);
      QVERIFY(form.isVisible());
      QVERIFY(form.PasswordEdit()->text().isEmpty());
      QTest::keyClick(form.PasswordEdit(), Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
      QVERIFY(form.PasswordEdit()->text().isEmpty());
    }
    // Ctrl+Alt+2 enters the first of these and Ctrl+Alt+3 the second. Each key is pressed in one
    // field and checked in the other, which shows that both fields are filled.
    setSettingsTestPasswords("12345678", "aB3$efGh");
    {
      TMakePasswordForm form(QStringLiteral("c"), nullptr);
      QTest::keyClick(form.PasswordEdit(), Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
      QCOMPARE(form.PasswordConfirm()->text(), QStringLiteral("12345678"));
      QTest::keyClick(form.PasswordConfirm(), Qt::Key_3, Qt::ControlModifier | Qt::AltModifier);
      QCOMPARE(form.PasswordEdit()->text(), QStringLiteral("aB3$efGh"));
    }
    // The runtime library's test password: Ctrl+Alt+1, and a double click that saves it
    // even though it would fail the quality test.
    setTestPassword("testtest");
    whenModal([](QDialog* d) {
      TMakePasswordForm* f = asPasswordForm(d);
      QTest::keyClick(f->PasswordEdit(), Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
      // A mismatch cancels the dialog, so makePasswordDlg returns 1 and the comparison after the
      // call fails instead of the test waiting in an open dialog.
      if (f->PasswordConfirm()->text() != QStringLiteral("testtest")) return d->reject();
      // Emptied so that the text saved below can only come from the double click.
      f->PasswordEdit()->clear();
      QTest::mouseDClick(f->PasswordEdit(), Qt::LeftButton);
    });
    char out[32];
    QCOMPARE(makePasswordDlg(out, sizeof out, QStringLiteral("c")), 0);
    QCOMPARE(QByteArray(out), QByteArray("testtest"));
  }

  void progressFlags() {
    TCProgressForm p;
    QVERIFY(p.isHidden());
    p.showProgressText(QStringLiteral("Зчитування токена…"));
    QVERIFY(p.isVisible());
    QVERIFY(p.width() >= TCProgressForm::kMinWidth && p.height() >= TCProgressForm::kMinHeight);
    QVERIFY(p.bar()->isHidden());
    // The new text is shown and the previous one goes to the saved texts. Further down 0x01 alone
    // also changes the text.
    QVERIFY(p.progress(QStringLiteral("Генерація ключа"), 0, 0x11, 0));
    QCOMPARE(p.CAnimText()->text(), QStringLiteral("Генерація ключа"));
    QCOMPARE(p.savedTexts(), QStringList{"Зчитування токена…"});
    // An empty text with these flags leaves the label alone and shows the bar at 3 of 10.
    QVERIFY(p.progress(QString(), 3, 0x06, 10));
    QVERIFY(p.bar()->isVisible());
    QCOMPARE(p.bar()->maximum(), 10);
    QCOMPARE(p.bar()->value(), 3);
    QVERIFY(savePng(&p, QStringLiteral("progress")));
    // Takes the saved text back into the label, which empties the saved list, and hides the bar.
    QVERIFY(p.progress(QString(), 0, 0x20 | 0x40, 0));
    QCOMPARE(p.CAnimText()->text(), QStringLiteral("Зчитування токена…"));
    QVERIFY(p.savedTexts().isEmpty());
    QVERIFY(p.bar()->isHidden());
    QVERIFY(p.progress(QString(), 0, 0x20, 0));  // nothing saved: the text stays
    QCOMPARE(p.CAnimText()->text(), QStringLiteral("Зчитування токена…"));
    // A long text makes the label taller.
    const int before = p.height();
    p.progress(QStringLiteral("дуже довгий текст ").repeated(30), 0, 0x01, 0);
    QVERIFY(p.height() > before);
    // A call with no flags at all hides the window.
    QVERIFY(p.progress(QString(), 0, 0, 0));
    QVERIFY(p.isHidden());
  }

  void styleIsLoadedAppliedAndStored() {
    // The hook counts the message about the unknown style, so the test needs no handler for a
    // window.
    zelSetShowMessageFunc(countErrors, nullptr);
    g_errors = 0;
    QVERIFY(guiStyleRegPath().startsWith(QStringLiteral("Software\\Zelmar\\")));
    QVERIFY(guiStyleRegPath().endsWith(QStringLiteral(".GUIStyle")));
    QWidget view;
    auto* html = new QTextBrowser(&view);
    // The browser gets a red palette of its own first; the base colour checked below shows that
    // loading a style overrides it.
    html->setPalette(QPalette(Qt::red));
    view.show();

    loadGUIStyle(QStringLiteral("Light Sky Blue"));  // nothing stored yet: the default
    QCOMPARE(activeGuiStyle(), QStringLiteral("Light Sky Blue"));
    QCOMPARE(storedStyle(), QStringLiteral("Light Sky Blue"));
    QCOMPARE(html->palette().color(QPalette::Base), QColor(0xFF, 0xFF, 0xFC));

    // A stored name wins over the default passed to loadGUIStyle.
    QVERIFY(writeRegPathString(guiStyleRegPath().toUtf8().constData(), "Graphite"));
    loadGUIStyle(QStringLiteral("Light Sky Blue"));
    QCOMPARE(activeGuiStyle(), QStringLiteral("Graphite"));
    QVERIFY(savePng(&view, QStringLiteral("style-graphite")));

    // An unknown stored name is refused with a message; the style in force stays.
    QVERIFY(writeRegPathString(guiStyleRegPath().toUtf8().constData(), "No Such Style"));
    loadGUIStyle(QStringLiteral("Light Sky Blue"));
    QCOMPARE(g_errors, 1);
    QCOMPARE(activeGuiStyle(), QStringLiteral("Graphite"));
    // The refused name is also replaced in the registry by the style still in force.
    QCOMPARE(storedStyle(), QStringLiteral("Graphite"));
    zelSetShowMessageFunc(nullptr, nullptr);
  }

  void styleChooser() {
    applyGUIStyle(QStringLiteral("Sand"), false);
    // The guarded pointer turns null when the form is destroyed, which the last check of this test
    // waits for.
    QPointer<TSelectVSFForm> f = showStyleSelector();
    QVERIFY(f && f->isVisible());
    QCOMPARE(showStyleSelector(), f.data());  // one chooser at a time
    QCOMPARE(f->startingStyle(), QStringLiteral("Sand"));
    QStringList shown;
    for (int i = 0; i < f->list()->topLevelItemCount(); ++i) shown << f->list()->topLevelItem(i)->text(0);
    QStringList sorted = shown;
    sorted.sort(Qt::CaseInsensitive);
    QCOMPARE(shown, sorted);
    QCOMPARE(f->list()->currentItem()->text(0), QStringLiteral("Sand"));
    QVERIFY(savePng(f, QStringLiteral("style-chooser")));

    f->list()->setCurrentItem(f->list()->findItems(QStringLiteral("Graphite"), Qt::MatchFixedString).first());
    buttonWithText(f, QStringLiteral("Установить"))->click();
    QCOMPARE(activeGuiStyle(), QStringLiteral("Graphite"));
    QCOMPARE(f->appliedStyle(), QStringLiteral("Graphite"));
    QCOMPARE(storedStyle(), QStringLiteral("Graphite"));  // stored at once

    // Escape undoes the applied Graphite both on screen and in the registry. The form object
    // outlives it, since its close button is still clicked below.
    QTest::keyClick(f, Qt::Key_Escape);  // back to the style it started with
    QCOMPARE(activeGuiStyle(), QStringLiteral("Sand"));
    QCOMPARE(storedStyle(), QStringLiteral("Sand"));

    // The style is changed without the chooser, so the stored value below shows that closing
    // stores the active style and not the starting one.
    applyGUIStyle(QStringLiteral("Windows"), false);
    buttonWithText(f, QStringLiteral("Закрыть"))->click();
    QCOMPARE(storedStyle(), QStringLiteral("Windows"));  // and again when it closes
    // The form need not be gone when the click returns, so this check keeps processing events
    // until it is.
    QTRY_VERIFY(f.isNull());
  }

 private:
  // The temporary registry of the running test. cleanup empties it, so the old one is gone before
  // init makes the next.
  std::unique_ptr<TempRegistry> reg_;
};

// The class with Q_OBJECT is defined in a source file, so the .moc include below is needed to
// bring in its meta-object code.
QTEST_MAIN(CommonDialogsTest)
#include "common_dialogs_test.moc"
