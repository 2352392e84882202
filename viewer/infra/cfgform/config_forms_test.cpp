// The settings dialogs' frame: required fields keep the dialog open on their page, the
// server address goes to and from a settings object, the time-control frame edits the shared
// record, and property frames are made by name.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "DialogDriver.h"
#include "TestSupport.h"
#include "caconfig/CAConfig.h"
#include "cfgform/ConfigForms.h"
#include "dialogs/MessageView.h"
#include "zelrtl2/registry.h"

namespace {

// What the message window said, and its answer given by pressing its only button.
struct Told {
  QString text;
  QString title;
  int times = 0;
};

// Must be called before the action that opens the message, since that window is modal and the
// action does not return until it is answered. The Told object has to outlive the callback.
void answerRequired(Told* told) {
  whenModal([told](QDialog* d) {
    // For a window of another class the text stays empty, so the comparison in the test fails
    // instead of passing by chance.
    if (auto* form = qobject_cast<TMessageViewForm*>(d)) told->text = form->messageText()->text();
    told->title = d->windowTitle();
    ++told->times;
    d->accept();
  });
}

}  // namespace

class ConfigFormsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { reg_ = std::make_unique<TempRegistry>(); }
  void cleanup() { reg_.reset(); }

  // An address of blanks counts as empty: the message is shown, the page "Сервер" comes to the
  // front with the focus in the address, and the dialog stays open until an address is given.
  void blankAddressKeepsTheDialogOpen() {
    TZeXBaseConfigForm form;
    // A second page is put in front so that the switch back to the server page can be observed.
    auto* other = new QWidget();
    form.PageControl1->addTab(other, QStringLiteral("Другое"));
    form.PageControl1->setCurrentWidget(other);
    QVERIFY(showActive(&form));
    form.hedt1->setEditText(QStringLiteral("   "));
    Told told;
    answerRequired(&told);
    form.btnOk->click();
    QCOMPARE(told.times, 1);
    QCOMPARE(told.text, QStringLiteral("Данное поле необходимо обязательно заполнить!"));
    QCOMPARE(told.title, QStringLiteral("Ошибка"));
    QVERIFY(form.isVisible());
    // Rejected is also the result of a dialog that has not ended, so the visibility check above is
    // what proves that it stayed open.
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QCOMPARE(form.PageControl1->currentWidget(), form.ts1);
    QWidget* focus = form.focusWidget();
    // An editable combo box may pass the focus to its inner line edit, so either widget is
    // accepted.
    QVERIFY(focus == form.hedt1 || focus == form.hedt1->lineEdit());
    QVERIFY(savePng(&form, QStringLiteral("server-page")));

    form.hedt1->setEditText(QStringLiteral("ca.example.ua:831"));
    form.btnOk->click();
    // The count is still 1: a filled address closes the dialog without a second message.
    QCOMPARE(told.times, 1);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
  }

  void cancelClosesWithoutCheck() {
    TZeXBaseConfigForm form;
    QVERIFY(showActive(&form));
    // This empty address would stop the save button, but the cancel button goes straight to
    // reject().
    form.hedt1->setEditText(QString());
    Told told;
    form.btnCancel->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QCOMPARE(told.times, 0);
  }

  // Fields the user cannot reach do not hold the dialog.
  void unreachableFieldsPass() {
    // The form is never shown here, so the checks rest on explicit hiding and not on what is
    // visible on the screen.
    TConfigFormTemplate form;
    auto* page = new QWidget();
    auto* edit = new QLineEdit(page);
    form.PageControl1->addTab(page, QStringLiteral("Сторінка"));
    edit->setEnabled(false);
    QVERIFY(TConfigFormTemplate::checkRequiredField(&form, edit, page));
    edit->setEnabled(true);
    edit->hide();
    QVERIFY(TConfigFormTemplate::checkRequiredField(&form, edit, page));
    // The edit is shown again so that the hidden tab alone is the reason for the next pass.
    edit->show();
    form.PageControl1->setTabVisible(0, false);
    QVERIFY(TConfigFormTemplate::checkRequiredField(&form, edit, page));
    // The text is set before the tab returns; a reachable empty field would open the modal message
    // and halt the test.
    edit->setText(QStringLiteral("x"));
    form.PageControl1->setTabVisible(0, true);
    QVERIFY(TConfigFormTemplate::checkRequiredField(&form, edit, page));
  }

  void serverAddressToAndFromSettings() {
    TZeXBaseConfigForm form;
    QCOMPARE(form.hedt1->currentText(), QStringLiteral("127.0.0.1:831"));
    TZexCaConfig config;
    form.hedt1->setEditText(QStringLiteral("  ldap.example.ua  "));
    form.storeServerAddress(config);
    QCOMPARE(QString::fromUtf8(config.ldapAddress), QStringLiteral("ldap.example.ua"));
    // 200 letters are more than the field holds; the stored length is one less than its size,
    // which leaves room for the terminating null.
    form.hedt1->setEditText(QString(200, QLatin1Char('a')));
    form.storeServerAddress(config);
    QCOMPARE(int(strlen(config.ldapAddress)), int(sizeof config.ldapAddress) - 1);
    cfgSetText(config.ldapAddress, sizeof config.ldapAddress, "10.0.0.5");
    form.loadServerAddress(config);
    QCOMPARE(form.hedt1->currentText(), QStringLiteral("10.0.0.5"));
    QCOMPARE(form.hedt1->RegInfo().ValueName(), TCString("serv_addrHistory"));
    QCOMPARE(form.hedt1->RegInfo().Key(), TCString("Software\\Zelmar\\ZexCAClient"));
  }

  void timeControlFrame() {
    TConfigFormTemplate form;
    auto* page = new QWidget();
    auto* frame = new TCSNTPCfgFrame(page);
    // The server page is added first and so is the current one, which makes the later switch to
    // the frame's page visible.
    form.PageControl1->addTab(new QWidget(), QStringLiteral("Сервер"));
    form.PageControl1->addTab(page, QStringLiteral("Контроль даты и времени"));
    QCOMPARE(frame->nedt1->GetValue(), uint64_t(123));

    TZeXSNTPSettings record;
    setSNTPDefaults(record);
    record.off = 1;
    loadSNTPFrame(frame, record);
    QVERIFY(frame->chk1->isChecked());
    // loadSNTPFrame has run chk1Click itself, so the fields are already disabled without a click.
    QVERIFY(!frame->hstrydt1->isEnabled() && !frame->nedt1->isEnabled() && !frame->lbl4->isEnabled());
    QVERIFY2(checkSNTPFrame(frame, page), "time control off: no server needed");

    // click() sends the clicked signal, unlike setChecked(), so this goes through the same handler
    // as a user's click.
    frame->chk1->click();
    QVERIFY(frame->hstrydt1->isEnabled() && frame->nedt2->isEnabled());
    Told told;
    answerRequired(&told);
    QVERIFY(!checkSNTPFrame(frame, page));
    QCOMPARE(told.times, 1);
    QCOMPARE(form.PageControl1->currentWidget(), page);

    frame->hstrydt1->setEditText(QStringLiteral(" ntp.example.ua "));
    frame->nedt1->SetValue(70000);
    frame->nedt2->SetValue(90);
    QVERIFY(checkSNTPFrame(frame, page));
    storeSNTPFrame(frame, record);
    QCOMPARE(record.off, uint8_t(0));
    QCOMPARE(QString::fromUtf8(record.server), QStringLiteral("ntp.example.ua"));
    // The port is kept in 16 bits: 70000 - 65536 = 4464.
    QCOMPARE(record.port, uint16_t(70000 & 0xFFFF));
    QCOMPARE(record.drift, uint16_t(90));
    QVERIFY(showActive(&form));
    QVERIFY(savePng(&form, QStringLiteral("time-control")));
  }

  void propertyFramesByName() {
    QWidget owner;
    QList<QWidget*> out;
    // The list starts with one frame, so the counts below include it wherever the text holds a
    // name.
    out.append(new QWidget(&owner));
    QCOMPARE(createPropertyFrames("", &owner, out), 0);
    QCOMPARE(createPropertyFrames(" , ", &owner, out), 0);
    QCOMPARE(out.size(), 1);
    QCOMPARE(createPropertyFrames("nowhere,elsewhere", &owner, out), 1);

    registerPropertyFrame("LockFrame", [](QWidget* o) {
      auto* f = new QLabel(QStringLiteral("Пароль блокировки"), o);
      f->setObjectName(QStringLiteral("lockFrame"));
      return static_cast<QWidget*>(f);
    });
    // Two names match without regard to blanks and case, each making its own frame: 1 + 2 = 3.
    QCOMPARE(createPropertyFrames("nowhere, lockframe ,LOCKFRAME", &owner, out), 3);
    QCOMPARE(out.at(1)->objectName(), QStringLiteral("lockFrame"));
    QCOMPARE(out.at(2)->parentWidget(), &owner);
    QVERIFY(unregisterPropertyFrame("LOCKframe"));
    // The name is no longer known, so nothing is added and the count stays 3.
    QCOMPARE(createPropertyFrames("lockframe", &owner, out), 3);
  }

 private:
  std::unique_ptr<TempRegistry> reg_;
};

QTEST_MAIN(ConfigFormsTest)
#include "config_forms_test.moc"
