// The update settings dialog driven headless: the check-box rule, saving with its validation
// and what the settings reader gets back, the cache and revisions buttons, and the update at
// the operator's command against a loopback update server with the restart question.
#include <openssl/obj_mac.h>
#include <openssl/x509v3.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "AppTestKit.h"
#include "CheckBoxes.h"
#include "CompoundHistoryEdit.h"
#include "DialogDriver.h"
#include "TestSupport.h"
#include "dialogs/MessageView.h"
#include "update/UpdateParsDlg.h"
#include "update/UpdateParsForms.h"
#include "update/Updation.h"
#include "update/test_http_peer.h"
#include "views/KeyViewForm.h"
#include "zelrtl2/ini.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXMemCsp.h"
#include "zex/cfg_macro.h"
#include "zex/digest.h"
#include "zex/xml_parser.h"
#include "zex/xml_signer.h"

namespace {

QString utf(const TCString& s) { return QString::fromUtf8(s.c_str()); }

// Runs act on the next program message window, so a message never waits for a person. The
// watch ends with the guard, so a message that never came cannot reach a later case.
void whenMessage(QObject* guard, std::function<void(TMessageViewForm*)> act, int triesLeft = 1000) {
  // Polls every 5 ms, about five seconds in all with 1000 tries. The timer also fires inside the
  // nested event loop of a modal box, which is how the watch reaches a message while the code that
  // opened it is blocked. The guard is the timer's context object, so destroying it cancels the
  // pending poll.
  QTimer::singleShot(5, guard, [guard, act, triesLeft] {
    auto* m = qobject_cast<TMessageViewForm*>(QApplication::activeModalWidget());
    if (m && m->isVisible())
      act(m);
    else if (triesLeft > 0)
      whenMessage(guard, act, triesLeft - 1);
  });
}

// Clicks the message window's button with the caption, recording the text.
std::function<void(TMessageViewForm*)> answer(QStringList* seen, const QString& button) {
  // Without a button of that caption the box is rejected, so a wrong caption fails a later check
  // and does not leave the test hanging in the modal loop. The list behind seen must outlive the
  // watch.
  return [seen, button](TMessageViewForm* m) {
    *seen << m->messageText()->text();
    QPushButton* b = buttonWithText(m, button);
    if (b)
      b->click();
    else
      m->reject();
  };
}

QString iniValue(const QString& file, const char* section, const char* key) {
  TCIniData ini;
  if (ini.load(file.toUtf8().constData()) != 0) return QStringLiteral("<unreadable>");
  TCString v;
  return ini.get(section, key, v) ? utf(v) : QStringLiteral("<none>");
}

// A DSTU 4145 key with a self-issued certificate in a service object of its own: the signer
// of the update registry.
struct RegistrySigner {
  // Declared before cert so that it is destroyed after it: the certificate is given a pointer to
  // this object.
  TZeXMemCsp csp;
  std::unique_ptr<TZeX509> cert;

  // Builds the certificate by hand with OpenSSL, then lets mkSelfIssued complete it with the key
  // held in csp. The steps depend on each other: the public key is set before the extensions, and
  // the extensions before the key is registered.
  bool make() {
    TZeX509GenParams params;
    params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
    TCPrivateEVPKey key;
    if (!key.generate(params)) return false;
    EVP_PKEY* pkey = key.get(false);
    if (pkey == nullptr) return false;
    // A reference of its own, because key gives up its hold when it is destroyed on return; the
    // failure path below releases it again.
    EVP_PKEY_up_ref(pkey);
    X509* x = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_NAME_add_entry_by_NID(X509_get_subject_name(x), NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Оновлення"), -1, -1, 0);
    X509_set_pubkey(x, pkey);
    X509V3_CTX ctx;
    // The certificate is both issuer and subject here. The "hash" value below is computed from the
    // subject's public key, so X509_set_pubkey must already have run.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair<int, const char*>{NID_subject_key_identifier, "hash"},
                                     {NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      if (ext == nullptr) {
        X509_free(x);
        EVP_PKEY_free(pkey);
        return false;
      }
      // X509_add_ext stores a copy, so the extension is freed here on each pass.
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
    cert = std::make_unique<TZeX509>();
    cert->setCert(x);
    // The key is registered under the certificate's subject key identifier, which exists only
    // because the loop above added that extension.
    csp.addKey(pkey, cert->getSubjectKeyIdRef());
    cert->setCSP(&csp);
    const time_t now = std::time(nullptr);
    // Valid from a day ago to 30 days ahead, so the present moment lies well inside the period.
    const ZEXSTATUS s = cert->mkSelfIssued(&csp, static_cast<long>(now - 86400), static_cast<long>(now + 86400 * 30));
    cert->setCSP(&csp);
    return s == ZEX_OK;
  }

  // The registry text signed; empty on failure.
  QByteArray sign(const QByteArray& text, const QString& out) {
    TCXMLNodeParser p(true);
    p.setMacroMode(0);
    if (p.doParse(text.constData()) != ZEX_OK) return {};
    TCXMLNode* root = p.rootPtr();
    // Detaches the tree from the parser before the signer works on it; root keeps pointing to it.
    p.setRoot(nullptr);
    TZeXMLSigner s(&csp);
    // The signer writes to the out path, and the returned bytes are that file read back.
    if (s.signXMLNode(root, out.toUtf8().constData()) != ZEX_OK) return {};
    return apptest::readAll(out);
  }
};

// Lower-case hex of the digest, as the registry's hesh attribute is filled in updateNow. n goes
// into getHash as the room in the buffer and comes back as the digest's length, so only the bytes
// really written are converted.
QString g3411Hex(const QByteArray& data) {
  TCG3411Hash h;
  h.begin();
  h.update(data.constData(), static_cast<size_t>(data.size()));
  h.end();
  uint8_t out[64];
  size_t n = sizeof(out);
  h.getHash(out, &n);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(n)).toHex());
}

// The lookup also covers algorithms supplied by engines, so it fails when the engine for DSTU 4145
// has not been loaded; updateNow then skips itself.
bool haveDstuEngine() {
  ENGINE* engine = nullptr;
  return EVP_PKEY_asn1_find(&engine, NID_dstu4145le) != nullptr;
}

}  // namespace

// Each case works in a folder of its own: init creates the environment and re-registers the
// application's macros, and the helpers derive the settings file, section name and revisions file
// from them. No case may rely on settings left by another.
class UpdateParsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { apptest::startCore(); }
  void init();
  void cleanup();

  void checkBoxRule();
  void emptyAddressIsRefused();
  void savedSettingsReadBack();
  void failedWriteKeepsTheDialogOpen();
  void tooLongProxyCredentialKeepsTheDialogOpen();
  void cacheClearingKeepsTheLog();
  void versionsPage_data();
  void versionsPage();
  void updateNow_data();
  void updateNow();

 private:
  QString settingsFile() const { return env_->path(QStringLiteral("zelmar/ZeX509Updates.ini")); }
  QString appl() const { return utf(getCFGMacroValue("APPL")); }
  QString revisionsFile() const { return utf(updateRevisionsFile(getCFGMacroValue("APPL").c_str())); }
  // Writes one key straight into the settings file, bypassing the dialog. A failing QVERIFY leaves
  // only this helper: the failure is recorded, but the calling case runs on.
  void setting(const char* key, const QString& value) {
    QDir().mkpath(env_->path(QStringLiteral("zelmar")));
    QVERIFY(WritePrivateProfileString(appl().toUtf8().constData(), key, value.toUtf8().constData(),
                                      settingsFile().toUtf8().constData()));
  }

  // Held by pointer so that init can replace it for each case and cleanup can remove the folder
  // with it.
  std::unique_ptr<apptest::TestEnv> env_;
};

void UpdateParsTest::init() {
  env_ = std::make_unique<apptest::TestEnv>();
  QVERIFY(env_->dir.isValid());
  // A proxy configured on the machine must not come between the update run and the loopback
  // server.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(v);
  registerCFGMacro("ALLUSERS", env_->dir.path().toUtf8().constData());
  // The application's folders follow this test's folder.
  for (const char* m : {"APPL", "APPLDATA", "APPLDATA_NAME", "XCFG", "PFT", "UPDATES", "PROGRAMDIR", "APPLFILENAME"})
    unregisterCFGMacro(m);
  registerGlobalIntValue("HTTP_TIMEOUT", 5);
  // Called for its side effect, after the macros have been unregistered: it registers them again,
  // now for this case's folder, and appl() depends on that.
  getUpdationMode();
  QVERIFY(!appl().isEmpty());
}

// Destroying the environment deletes the temporary folder with everything the case wrote.
void UpdateParsTest::cleanup() { env_.reset(); }

void UpdateParsTest::checkBoxRule() {
  setting("updationMode", QStringLiteral("0"));
  TCUpdateParsDlg dlg;
  TEditUpdateParsFrm* f = dlg.frame();
  f->loadSettings();
  f->applyCheckRule();
  const QList<QWidget*> others{f->lbl1, f->chedt1, f->lbl2, f->edt1, f->lbl3, f->grp1,
                               f->lbl4, f->chedt2, f->lbl5, f->edt2, f->lbl6, f->edt3};
  // True only if all twelve widgets are in the given state. allEnabled(false) is therefore
  // stronger than !allEnabled(true), which a single disabled widget would satisfy.
  auto allEnabled = [&](bool on) {
    for (QWidget* w : others)
      if (w->isEnabled() != on) return false;
    return true;
  };
  QVERIFY(showActive(&dlg));
  QCOMPARE(f->checkedMode(), 0u);
  QVERIFY(allEnabled(false));
  // Disabled edits take the button-face colour, enabled ones the window colour.
  const QPalette app = QApplication::palette(f->chedt1);
  QCOMPARE(f->chedt1->palette().color(QPalette::Active, QPalette::Base), app.color(QPalette::Active, QPalette::Button));

  // The clicks build on one another, starting from mode 0: 3, 3, 2, 0, 2. In the second step the
  // click unticks box 1 and the rule ticks it again before the mode is read.
  struct Step {
    int box;
    uint32_t mode;
    bool enabled;
  } const steps[] = {
      {0, 3, true},   // only "at start" ticked: "on command" comes along
      {1, 3, true},   // "on command" cannot go while "at start" stays
      {0, 2, true},   // "at start" off
      {1, 0, false},  // both clear: nothing else is usable
      {1, 2, true},
  };
  for (const auto& s : steps) {
    f->chckbxs1->GetButtons(s.box)->click();
    QCOMPARE(f->checkedMode(), s.mode);
    QVERIFY(allEnabled(s.enabled));
  }
  QCOMPARE(f->chedt1->palette().color(QPalette::Active, QPalette::Base), app.color(QPalette::Active, QPalette::Base));
  QCOMPARE(f->chckbxs1->GetButtons(0)->text(), QStringLiteral("При старте программы"));
  QCOMPARE(f->chckbxs1->GetButtons(1)->text(), QStringLiteral("По команде оператора"));

  // With both clear the empty address is accepted, since it cannot be edited.
  f->chckbxs1->GetButtons(1)->click();
  f->chedt1->setText(QString());
  QStringList seen;
  QObject guard;
  // No message is expected, yet the watch is armed: if one came it would be answered and recorded
  // in seen, where otherwise the click would block in the modal box.
  whenMessage(&guard, answer(&seen, QStringLiteral("OK")));
  dlg.btn1->click();
  QCOMPARE(dlg.result(), int(QDialog::Accepted));
  QVERIFY(seen.isEmpty());
  QCOMPARE(iniValue(settingsFile(), appl().toUtf8().constData(), "updationMode"), QStringLiteral("0"));
  QCOMPARE(iniValue(settingsFile(), appl().toUtf8().constData(), "href"), QString());
}

void UpdateParsTest::emptyAddressIsRefused() {
  setting("updationMode", QStringLiteral("2"));
  setting("href", QStringLiteral("http://old/registry.sxml"));
  QStringList seen;
  QObject guard;
  // Set inside the modal callback and checked after the dialog has closed, since a failing check
  // in there would leave only the lambda and not the test.
  bool stayed = false, focused = false;
  whenModal([&](QDialog* d) {
    auto* dlg = qobject_cast<TCUpdateParsDlg*>(d);
    if (!dlg) return d->reject();
    QVERIFY(savePng(dlg, QStringLiteral("update_pars_dialog")));
    dlg->frame()->chedt1->setText(QStringLiteral("   "));
    // Armed before the click, because the click does not return until the message box is closed.
    whenMessage(&guard, answer(&seen, QStringLiteral("OK")));
    dlg->btn1->click();
    stayed = dlg->isVisible() && dlg->result() == 0;
    focused = dlg->focusWidget() == dlg->frame()->chedt1;
    // The second attempt succeeds and ends the dialog; the blanks around the address check that
    // the stored value is trimmed.
    dlg->frame()->chedt1->setText(QStringLiteral(" http://new/registry.sxml "));
    dlg->btn1->click();
  });
  QCOMPARE(editUpdateParams(1), 2);
  QCOMPARE(seen, QStringList{QStringLiteral("Данное поле необходимо заполнить!")});
  QVERIFY(stayed);
  QVERIFY(focused);
  QCOMPARE(iniValue(settingsFile(), appl().toUtf8().constData(), "href"), QStringLiteral("http://new/registry.sxml"));

  // Cancelling gives 1001 and writes nothing.
  setting("checkPeriod", QStringLiteral("4"));
  whenModal([](QDialog* d) {
    if (auto* dlg = qobject_cast<TCUpdateParsDlg*>(d)) {
      // A changed period followed by cancel: the 4 written to the file beforehand must survive.
      dlg->frame()->edt1->setValue(9);
      dlg->btn2->click();
    } else {
      d->reject();
    }
  });
  QCOMPARE(editUpdateParams(1), 1001);
  QCOMPARE(iniValue(settingsFile(), appl().toUtf8().constData(), "checkPeriod"), QStringLiteral("4"));

  // On a page of a tab set that is not in front, the refusal brings the page forward.
  QTabWidget tabs;
  tabs.addTab(new QLabel(QStringLiteral("first")), QStringLiteral("1"));
  auto* page = new QWidget;
  auto* frame = new TEditUpdateParsFrm(page);
  (new QVBoxLayout(page))->addWidget(frame);
  tabs.addTab(page, QStringLiteral("2"));
  // The file still holds mode 2, so the rule enables the address field and the empty text is
  // refused. With mode 0 the field would be disabled and validate would let it pass.
  frame->loadSettings();
  frame->applyCheckRule();
  frame->chedt1->setText(QString());
  QVERIFY(showActive(&tabs));
  QCOMPARE(tabs.currentIndex(), 0);
  seen.clear();
  whenMessage(&guard, answer(&seen, QStringLiteral("OK")));
  QVERIFY(!frame->saveSettings());
  QCOMPARE(tabs.currentWidget(), page);
  QCOMPARE(seen.size(), 1);
}

void UpdateParsTest::savedSettingsReadBack() {
  // extCert and lastCheck have no control in the dialog; they are planted here to check that every
  // save carries them through.
  setting("extCert", QStringLiteral("signer.cer"));
  setting("lastCheck", QStringLiteral("12345"));
  const QByteArray sec = appl().toUtf8();
  // The cases run in order on one file, each starting from what the one before saved. Ticking box
  // 0 in the first gives mode 3, the next two leave it alone, and the last click unticks it, which
  // leaves 2. The last two flags say what must reach the file: credentials need both a proxy and a
  // user name, so a password typed without a user name is dropped.
  struct Case {
    const char* what;
    int tick;  // the box clicked after loading, -1 none
    int period;
    QString href, proxy, user, password;
    uint32_t mode;
    bool proxyKept, credentialsKept;
  } const cases[] = {
      {"everything", 0, 7, QStringLiteral(" http://upd.local/r.sxml "), QStringLiteral("proxy.local:3128"),
       QStringLiteral(" оператор "), QStringLiteral("пароль-1"), 3, true, true},
      {"proxy without a user", -1, 3, QStringLiteral("http://upd.local/r2.sxml"), QStringLiteral("proxy.local:8080"),
       QString(), QStringLiteral("пароль-1"), 3, true, false},
      {"user again", -1, 3, QStringLiteral("http://upd.local/r2.sxml"), QStringLiteral("proxy.local:8080"),
       QStringLiteral("інший"), QStringLiteral("p2"), 3, true, true},
      {"no proxy", 0, 1, QStringLiteral("http://upd.local/r3.sxml"), QString(), QStringLiteral("інший"),
       QStringLiteral("p2"), 2, false, false},
  };
  for (const auto& c : cases) {
    bool shownBack = true;
    whenModal([&](QDialog* d) {
      auto* dlg = qobject_cast<TCUpdateParsDlg*>(d);
      if (!dlg) return d->reject();
      TEditUpdateParsFrm* f = dlg->frame();
      if (c.tick >= 0) f->chckbxs1->GetButtons(c.tick)->click();
      f->edt1->setValue(c.period);
      f->chedt1->setText(c.href);
      f->chedt2->setText(c.proxy);
      f->edt2->setText(c.user);
      f->edt3->setText(c.password);
      dlg->btn1->click();
    });
    QCOMPARE(editUpdateParams(1), int(c.mode));
    // The settings reader gets the values back, trimmed and decrypted.
    TCUpdationConfig back;
    // A fresh object read from the file, so the comparison does not lean on anything the closed
    // dialog still held.
    back.read(sec.constData());
    QCOMPARE(back.mode, c.mode);
    QCOMPARE(back.checkPeriod, uint32_t(c.period));
    QCOMPARE(utf(back.href), c.href.trimmed());
    QCOMPARE(utf(back.proxy), c.proxyKept ? c.proxy : QString());
    QCOMPARE(utf(back.proxyUser), c.credentialsKept ? c.user.trimmed() : QString());
    QCOMPARE(utf(back.proxyPassword), c.credentialsKept ? c.password : QString());
    QCOMPARE(utf(back.extCert), QStringLiteral("signer.cer"));
    QCOMPARE(back.lastCheck, 12345u);
    // Keys no longer written are gone, and no credential is in the clear.
    const QString text = QString::fromUtf8(apptest::readAll(settingsFile()));
    QCOMPARE(iniValue(settingsFile(), sec.constData(), "proxy") != QStringLiteral("<none>"), c.proxyKept);
    QCOMPARE(iniValue(settingsFile(), sec.constData(), "proxy_id") != QStringLiteral("<none>"), c.credentialsKept);
    QCOMPARE(iniValue(settingsFile(), sec.constData(), "proxy_bp") != QStringLiteral("<none>"), c.credentialsKept);
    // The whole text is searched as well, because the checks by key would miss a credential
    // written under some other name.
    QVERIFY2(!text.contains(QStringLiteral("пароль-1")) && !text.contains(QStringLiteral("оператор")), c.what);

    // The dialog shows what was saved.
    whenModal([&](QDialog* d) {
      auto* dlg = qobject_cast<TCUpdateParsDlg*>(d);
      if (!dlg) return d->reject();
      TEditUpdateParsFrm* f = dlg->frame();
      // The expected credentials come from the values read back, not from those typed: where they
      // were dropped, both fields must come up empty.
      shownBack = f->checkedMode() == c.mode && f->edt1->value() == c.period &&
                  f->chedt1->text() == c.href.trimmed() && f->edt2->text() == utf(back.proxyUser) &&
                  f->edt3->text() == utf(back.proxyPassword) && f->edt3->echoMode() == QLineEdit::Password;
      // Cancelled so that this second look writes nothing and the next case starts from the file
      // just checked.
      dlg->reject();
    });
    QCOMPARE(editUpdateParams(1), 1001);
    QVERIFY2(shownBack, c.what);
  }
  // The saved addresses went into the histories.
  TCUpdateParsDlg dlg;
  // A new dialog has to fetch the entries with Load, so finding the address shows that it was
  // stored and not merely remembered by the earlier field.
  dlg.frame()->chedt1->Load();
  QVERIFY(dlg.frame()->chedt1->GetItems().contains(QStringLiteral("http://upd.local/r3.sxml")));
}

void UpdateParsTest::failedWriteKeepsTheDialogOpen() {
  // A file where the settings folder should be: the settings cannot be written.
  QFile blocker(env_->path(QStringLiteral("zelmar")));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QStringList seen;
  QObject guard;
  bool stayed = false;
  whenModal([&](QDialog* d) {
    auto* dlg = qobject_cast<TCUpdateParsDlg*>(d);
    if (!dlg) return d->reject();
    // With an address filled in, validation passes whatever mode the defaults give, and the write
    // itself is what fails.
    dlg->frame()->chedt1->setText(QStringLiteral("http://upd.local/r.sxml"));
    whenMessage(&guard, answer(&seen, QStringLiteral("OK")));
    dlg->btn1->click();
    stayed = dlg->isVisible();
    // The dialog is still open after the refused save; without this exec would not return.
    dlg->reject();
  });
  QCOMPARE(editUpdateParams(1), 1001);
  QVERIFY(stayed);
  QCOMPARE(seen.size(), 1);
  QVERIFY2(seen[0].contains(QStringLiteral("ZeX509Updates.ini")), qPrintable(seen[0]));
}

void UpdateParsTest::tooLongProxyCredentialKeepsTheDialogOpen() {
  // Saved credentials that fit; then a user name or password over 32 bytes is typed.
  const QByteArray sec = appl().toUtf8();
  const QString user32 = QStringLiteral("ОператорВідділу12");  // 17 characters, 32 bytes
  QCOMPARE(user32.toUtf8().size(), 32);
  whenModal([&](QDialog* d) {
    auto* dlg = qobject_cast<TCUpdateParsDlg*>(d);
    if (!dlg) return d->reject();
    dlg->frame()->chedt1->setText(QStringLiteral("http://upd.local/r.sxml"));
    dlg->frame()->chedt2->setText(QStringLiteral("proxy.local:3128"));
    dlg->frame()->edt2->setText(user32);
    dlg->frame()->edt3->setText(QStringLiteral("s3cret-proxy-pw"));
    dlg->btn1->click();
  });
  // This save must succeed: it provides the file that each case below compares against.
  QVERIFY(editUpdateParams(1) != 1001);
  const QByteArray saved = apptest::readAll(settingsFile());
  // The limit is in bytes, not characters: the 22 Cyrillic letters of the second case take 44
  // bytes and are refused, while 22 Latin ones would fit. The third case is a single byte over,
  // with a password that fits, so the focus must go to the user name.
  struct Case {
    const char* what;
    QString user, password;
    bool passwordFocused;
  } const cases[] = {
      {"password of 40 bytes", QStringLiteral("operator"), QStringLiteral("Correct-Horse-Battery-Staple-2024-Kyiv!!"),
       true},
      {"Cyrillic password of 22 characters", QStringLiteral("operator"), QStringLiteral("ПарольДляПроксіСервера"),
       true},
      {"user name of 33 bytes", user32 + QLatin1Char('x'), QStringLiteral("s3cret"), false},
  };
  for (const auto& c : cases) {
    QStringList seen;
    QObject guard;
    bool stayed = false, focused = false;
    whenModal([&](QDialog* d) {
      auto* dlg = qobject_cast<TCUpdateParsDlg*>(d);
      if (!dlg) return d->reject();
      TEditUpdateParsFrm* f = dlg->frame();
      f->edt2->setText(c.user);
      f->edt3->setText(c.password);
      whenMessage(&guard, answer(&seen, QStringLiteral("OK")));
      dlg->btn1->click();
      stayed = dlg->isVisible();
      // Read after the message box has closed and before the dialog does, which is when the
      // operator would see the cursor.
      focused = dlg->focusWidget() == (c.passwordFocused ? f->edt3 : f->edt2);
      dlg->reject();
    });
    QCOMPARE(editUpdateParams(1), 1001);
    QVERIFY2(stayed, c.what);
    QVERIFY2(focused, c.what);
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen[0].contains(QStringLiteral("32 байт")), qPrintable(seen[0]));
    // The credentials saved before are untouched.
    QCOMPARE(apptest::readAll(settingsFile()), saved);
    TCUpdationConfig back;
    back.read(sec.constData());
    QCOMPARE(utf(back.proxyUser), user32);
    QCOMPARE(utf(back.proxyPassword), QStringLiteral("s3cret-proxy-pw"));
  }
  // Both read bits must be clear, so neither the group nor others can read the file holding the
  // proxy credentials.
  QCOMPARE(QFileInfo(settingsFile()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
}

void UpdateParsTest::cacheClearingKeepsTheLog() {
  const QString folder = utf(getCFGMacroValue("UPDATES"));
  QVERIFY(QDir().mkpath(folder));
  for (const char* name : {"a.bin", "registry.sxml", "updateLog.txt"}) {
    QFile f(QDir(folder).filePath(QLatin1String(name)));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  TCUpdateParsDlg dlg;
  dlg.frame()->loadSettings();
  // The button needs no running modal loop: its handler clears the cache directly, within the
  // click.
  dlg.btn3->click();
  // The exact list is compared, so the two other files must be gone and the log must still be
  // there.
  QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("updateLog.txt")});
}

void UpdateParsTest::versionsPage_data() {
  QTest::addColumn<bool>("withDate");
  QTest::addColumn<QStringList>("present");
  QTest::addColumn<QStringList>("absent");
  // The module entries are in the file for this row too; without the time of the last update the
  // page must show the red notice and no table at all.
  QTest::newRow("no time of the last update")
      << false << QStringList{QStringLiteral("color=red"), QStringLiteral("Информация о обновлениях отсутсвует!")}
      << QStringList{QStringLiteral("Tool.DLL"), QStringLiteral("<table")};
  TCString date;
  // The same number that cfg.xml gets in versionsPage, there as hexadecimal text. Formatting it
  // with the same library call keeps the expected text independent of the machine's time zone.
  date.assignDateTime(0x65000000);
  QTest::newRow("revisions") << true
                             << QStringList{QStringLiteral("<tr><td>Tool.DLL</td><td>1.2.3.4</td></tr>"),
                                            QStringLiteral("<tr><td>cfg.xml</td><td>") + utf(date) +
                                                QStringLiteral("</td></tr>"),
                                            QStringLiteral("<tr><td>small.dat</td><td>00ff</td></tr>"),
                                            QStringLiteral("Дата последнего обновления")}
                             << QStringList{QStringLiteral("bad.dat"), QStringLiteral("color=red")};
}

void UpdateParsTest::versionsPage() {
  QFETCH(bool, withDate);
  QFETCH(QStringList, present);
  QFETCH(QStringList, absent);
  const QByteArray rev = revisionsFile().toUtf8();
  QVERIFY(QDir().mkpath(QFileInfo(revisionsFile()).path()));
  const std::pair<const char*, const char*> modules[] = {
      {"Tool.DLL", "1020304"}, {"cfg.xml", "65000000"}, {"small.dat", "00ff"}, {"bad.dat", "xyz"}};
  for (const auto& [name, value] : modules) QVERIFY(WritePrivateProfileString("modules", name, value, rev.constData()));
  if (withDate) QVERIFY(WritePrivateProfileString("", "lastUpdated", "1700000000", rev.constData()));

  QString page, caption;
  // The click on btn4 below blocks until this callback has closed the window, so page and caption
  // are filled by the time they are compared.
  whenModal([&](QDialog* d) {
    if (auto* view = qobject_cast<TKeyViewFormEx*>(d)) {
      page = view->remembered();
      caption = view->windowTitle();
      if (withDate) savePng(view, QStringLiteral("update_versions_page"));
    }
    d->reject();
  });
  TCUpdateParsDlg dlg;
  dlg.frame()->loadSettings();
  dlg.btn4->click();
  QCOMPARE(caption, QStringLiteral("Информация об обновлении программы"));
  for (const QString& p : present) QVERIFY2(page.contains(p), qPrintable(p + QLatin1Char('\n') + page));
  for (const QString& p : absent) QVERIFY2(!page.contains(p), qPrintable(p + QLatin1Char('\n') + page));
}

void UpdateParsTest::updateNow_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("restart now") << true;
  QTest::newRow("later") << false;
}

// Runs a complete update against a local server: a signed registry names one file, the run fetches
// and copies it, and the restart question is answered according to the row. A second run with the
// same registry must then stay silent.
void UpdateParsTest::updateNow() {
  QFETCH(bool, yes);
  if (!haveDstuEngine()) QSKIP("no DSTU 4145 engine");
  RegistrySigner signer;
  QVERIFY(signer.make());
  QVERIFY(QDir().mkpath(env_->path(QStringLiteral("zelmar"))));
  // The extCert setting below refers to this certificate by its bare file name.
  QVERIFY(signer.cert->write(env_->path(QStringLiteral("zelmar/signer.cer")).toUtf8().constData()));

  std::mutex m;
  std::map<std::string, std::string> files;
  std::vector<std::string> served;
  // Declared after the mutex and the containers its handler refers to, so it is destroyed before
  // them. The handler logs each path, including those it answers with 404.
  TestHttpPeer peer([&](const std::string& head) {
    const size_t sp = head.find(' ');
    // Takes the text between the first two spaces: "GET /upd/a.txt HTTP/1.1" has them at 3 and 14,
    // which gives the 10 characters "/upd/a.txt".
    const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    std::lock_guard<std::mutex> g(m);
    served.push_back(path);
    const auto it = files.find(path);
    return it == files.end() ? TestHttpPeer::reply(404, "Not Found", "") : TestHttpPeer::reply(200, "OK", it->second);
  });
  // One file copied with the exit flag: the run asks for the restart.
  const QString dest = env_->path(QStringLiteral("dest"));
  // The registry's hash is computed from these same bytes that the server hands out, so the two
  // must be changed together.
  const QByteArray content = "нова редакція";
  const QByteArray registry =
      QStringLiteral("<autoupdate href=\"\"><files><g1 dest=\"%1\" mode=\"copy\" exit=\"y\" description=\"Група\">"
                     "<a.txt hesh=\"%2\" revision=\"2\"/></g1></files><applications><%3 files=\"a.txt\"/>"
                     "</applications></autoupdate>")
          .arg(dest, g3411Hex(content), appl())
          .toUtf8();
  const QByteArray signedRegistry = signer.sign(registry, env_->path(QStringLiteral("registry.sxml")));
  QVERIFY(!signedRegistry.isEmpty());
  files["/upd/a.txt"] = content.toStdString();
  files["/upd/registry.sxml"] = signedRegistry.toStdString();
  setting("updationMode", QStringLiteral("2"));
  setting("extCert", QStringLiteral("signer.cer"));
  // Can only be written now, since the address comes from the running server.
  setting("href", QString::fromStdString(peer.base() + "/upd/registry.sxml"));

  QMainWindow main;
  main.setWindowTitle(QStringLiteral("main"));
  QVERIFY(showActive(&main));
  QStringList seen;
  QObject guard;
  // Armed before the run, which blocks in the question until it is answered.
  whenMessage(&guard, [&](TMessageViewForm* box) {
    if (yes) savePng(box, QStringLiteral("update_restart_question"));
    answer(&seen, yes ? QStringLiteral("Да") : QStringLiteral("Нет"))(box);
  });
  runUpdateFromGUI(&main);
  QCOMPARE(apptest::readAll(QDir(dest).filePath(QStringLiteral("a.txt"))), content);
  {
    std::lock_guard<std::mutex> g(m);
    // The exact sequence is checked: the registry first, then the file it lists, and no other
    // request.
    QCOMPARE(served, (std::vector<std::string>{"/upd/registry.sxml", "/upd/a.txt"}));
  }
  QCOMPARE(seen.size(), 1);
  QVERIFY2(seen[0].contains(QStringLiteral("необходимо перезагрузить программу")), qPrintable(seen[0]));
  // Closing hides the window, so it must be gone after yes and still visible after no.
  QCOMPARE(main.isVisible(), !yes);

  // Nothing newer: no question, the window stays as it is.
  main.show();
  seen.clear();
  // Answers yes on purpose: an unexpected question would be recorded and would also close the
  // window, so both checks at the end would notice it.
  whenMessage(&guard, answer(&seen, QStringLiteral("Да")));
  runUpdateFromGUI(&main);
  // Lets the event loop turn for several polling intervals, so a message that appears late is
  // still caught by the watch.
  QTest::qWait(50);
  QVERIFY(seen.isEmpty());
  QVERIFY(main.isVisible());
}

QTEST_MAIN(UpdateParsTest)
#include "update_pars_test.moc"
