// The container load prompt driven headless: file names normalised on OK and on leaving the
// edit, the bare device kind resolved with none, one or two SoftHSM2 tokens, the overwrite
// and write checks, the HSM kind after the option word, the command-line name, the password
// rules and aids, a wrong password, and the progress window while a token container opens.
#include <openssl/obj_mac.h>
#include <openssl/x509v3.h>

#include <ctime>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <vector>

#include "AppTestKit.h"
#include "DialogDriver.h"
#include "FlagsBox.h"
#include "NumberEdits.h"
#include "HistoryEdit.h"
#include "SoftHsmToken.h"
#include "TestSupport.h"
#include "dialogs/CommonDialogs.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "p11vault/p11vault.h"
#include "keygen/KeygenTestKit.h"
#include "prompt/LoadPrompt.h"
#include "zelrtl2/password.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXDevices.h"
#include "zex/capi/ZeXApiPchk.h"
#include "zex/status.h"

namespace {

using kgtest::makeContainer;

constexpr const char* kPassword = "pass12345";
constexpr const char* kPin = "pin12345";

// A SoftHSM2 store with the named tokens, and the device kinds started over it.
struct Tokens {
  zextest::SoftHsmStore store;
  explicit Tokens(const QStringList& labels) {
    // (an empty list: the device kinds alone)
    for (const QString& l : labels) ok = ok && store.initToken(l.toStdString(), kPin);
    ok = ok && ZeX_InitSupportedDevices();
  }
  ~Tokens() {
    ZeX_FreeSupportedDevices();
    P11Deinitialize();
  }
  bool ok = true;
};

// The prompt of the next modal dialog, or null.
TNctxLoadPaswordPrompt* promptOf(QDialog* d) { return qobject_cast<TNctxLoadPaswordPrompt*>(d); }

// Records every message window shown while it lives (text), answering with the button.
struct Boxes {
  QStringList texts;
  int answer = mrOk;
  void expect(int times = 1) {
    if (times <= 0) return;
    whenModal([this, times](QDialog* d) {
      auto* m = qobject_cast<TMessageViewForm*>(d);
      if (m == nullptr) return;
      texts << m->messageText()->text();
      d->done(answer);
      expect(times - 1);
    });
  }
};

// Sees the device-progress window appear.
struct ProgressSpy : QObject {
  QStringList shown;
  ProgressSpy() { qApp->installEventFilter(this); }
  ~ProgressSpy() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    // The text comes right after the window shows: taken from the events that follow.
    if (auto* f = qobject_cast<TCProgressForm*>(o))
      if (f->isVisible() && !f->CAnimText()->text().isEmpty() && !shown.contains(f->CAnimText()->text()))
        shown << f->CAnimText()->text();
    (void)e;
    return false;
  }
};

}  // namespace

class LoadPromptTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void fileNamesOnOk_data();
  void fileNamesOnOk();
  void noExtensionGetsPfxOnLeavingTheEdit();
  void browseForFileAndDevice();
  void bareKindWithTokens();
  void savingOverAFileAsks();
  void unwritableFolderRefused();
  void hsmKindFollowsTheOptions_data();
  void hsmKindFollowsTheOptions();
  void commandLineNameInTheFirstPromptOnly();
  void kindPlaceAndPathKeptPerMode();
  void passwordRules();
  void savingKeepsTheMinimumForAFileOnly_data();
  void savingKeepsTheMinimumForAFileOnly();
  void savingToATokenWithAShortPin();
  void passwordThatDoesNotFitIsRefused();
  void wrongPasswordAfterTheErrorBox();
  void progressWhileTheTokenContainerOpens();
  void pictures();

 private:
  std::unique_ptr<apptest::TestEnv> env_;
  TSelectDeviceFunc oldChooser_;
};

void LoadPromptTest::initTestCase() {
  apptest::startCore();
  initViewerPasswordLimits();
  installShowMessageFunc();
}

void LoadPromptTest::init() {
  env_ = std::make_unique<apptest::TestEnv>();
  setLoadPromptOptions(0);
  setCmdLineContainer("");
}

void LoadPromptTest::cleanup() {
  setSelectDeviceFunc(nullptr);
  setTestPassword(nullptr);
  env_.reset();
}

void LoadPromptTest::fileNamesOnOk_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("resolved");
  QTest::newRow("unknown extension becomes .pfx") << "a.key" << "a.pfx";
  QTest::newRow("known extension in any case stays") << "a.P12" << "a.P12";
  QTest::newRow(".zs2 stays") << "a.zs2" << "a.zs2";
  QTest::newRow(".p occurs in the list and stays") << "a.p" << "a.p";
  QTest::newRow("no extension: left to leaving the edit") << "a" << "a";
  QTest::newRow("only the last extension is replaced") << "my.keys.key" << "my.keys.pfx";
}

void LoadPromptTest::fileNamesOnOk() {
  QFETCH(QString, typed);
  QFETCH(QString, resolved);
  TCtxPtromptFrame frame;
  frame.fillTypes();
  frame.setLocationText(env_->path(typed));
  QCOMPARE(frame.validateLocation(QDialog::Accepted, QString()), int(QDialog::Accepted));
  QCOMPARE(frame.resolvedName, env_->path(resolved));
  QCOMPARE(frame.getLocationText(), env_->path(resolved));
}

void LoadPromptTest::noExtensionGetsPfxOnLeavingTheEdit() {
  TCtxPtromptFrame frame;
  frame.fillTypes();
  frame.setupHistory(QString());
  frame.setLocationText(env_->path("keys"));
  frame.leaveEdit();
  QCOMPARE(frame.getLocationText(), env_->path("keys.pfx"));
  QCOMPARE(frame.getType(), 0);
  // A device name keeps its text and brings its kind.
  frame.setLocationText(QStringLiteral("@:token"));
  frame.leaveEdit();
  QCOMPARE(frame.getLocationText(), QStringLiteral("@:token"));
  QCOMPARE(frame.getType(), int('@'));
}

void LoadPromptTest::bareKindWithTokens() {
  struct Case {
    const char* name;
    QStringList tokens;
    bool chooserAnswers;
    int result;
    QString resolved;
    int chooserCalls;
    bool errorBox;
  };
  const Case cases[] = {
      {"no token: the error box, prompt stays", {}, true, 0, "", 0, true},
      {"one token: taken without asking", {"only-one"}, true, QDialog::Accepted, "@:only-one", 0, false},
      {"two tokens: the chooser's pick", {"first-tok", "second-tok"}, true, QDialog::Accepted, "@:second-tok", 1, false},
      {"two tokens, chooser cancelled: prompt stays", {"first-tok", "second-tok"}, false, 0, "", 1, false},
  };
  for (const Case& c : cases) {
    Tokens tokens(c.tokens);
    QVERIFY2(tokens.ok, c.name);
    int calls = 0;
    QStringList offered;
    setSelectDeviceFunc([&](TCStringList& devices, TCString& name) {
      ++calls;
      for (int i = 0; i < devices.count(); ++i) offered << QString::fromUtf8(devices.c_str(i));
      if (!c.chooserAnswers) return false;
      // The slots come in no fixed order: the chooser picks by name.
      if (!offered.contains(QStringLiteral("second-tok"))) return false;
      name = "second-tok";
      return true;
    });
    for (const char* bare : {"@", "@:"}) {
      calls = 0;
      offered.clear();
      TCtxPtromptFrame frame;
      frame.fillTypes();
      frame.setLocationText(QString::fromLatin1(bare));
      Boxes boxes;
      if (c.errorBox) boxes.expect();
      const int result = frame.validateLocation(QDialog::Accepted, QString());
      QVERIFY2(result == c.result, c.name);
      if (c.result != 0) QVERIFY2(frame.resolvedName == c.resolved, qPrintable(frame.resolvedName));
      QVERIFY2(calls == c.chooserCalls, c.name);
      if (c.chooserCalls > 0) QVERIFY2(offered.size() == 2, c.name);
      QVERIFY2(boxes.texts.size() == (c.errorBox ? 1 : 0), c.name);
      if (c.errorBox)
        QCOMPARE(boxes.texts.value(0), QStringLiteral("Нет ни одного подключенного носителя выбранного типа!"));
    }
  }
  // Without a chooser installed the choice counts as cancelled.
  setSelectDeviceFunc(nullptr);
  Tokens two({"first-tok", "second-tok"});
  TCtxPtromptFrame frame;
  frame.setLocationText(QStringLiteral("@"));
  QCOMPARE(frame.validateLocation(QDialog::Accepted, QString()), 0);
}

void LoadPromptTest::browseForFileAndDevice() {
  QVERIFY(ZeX_InitSupportedDevices());
  TCtxPtromptFrame frame;
  frame.fillTypes();
  frame.setDefaultFileName(QStringLiteral("Мої_ключі.pfx"));
  QCOMPARE(frame.hsmLabel, QStringLiteral("Мої ключі"));
  ZeFileDialogRequest asked;
  const QString picked = env_->path("picked");
  ZeFileDialogHook old = setFileDialogHook([&](QWidget*, const ZeFileDialogRequest& req, QString& chosen) {
    asked = req;
    chosen = picked;
    return true;
  });
  frame.browseTitle = QStringLiteral("Загрузка");
  frame.browseClick();
  setFileDialogHook(old);
  QCOMPARE(asked.fileName, QStringLiteral("Мої_ключі.pfx"));
  QCOMPARE(asked.defaultExt, QStringLiteral("pfx"));
  QCOMPARE(asked.title, QStringLiteral("Загрузка"));
  QCOMPARE(frame.getLocationText(), picked + QStringLiteral(".pfx"));

  // A device kind: the chooser's bare name gets the kind and a colon; a cancel changes nothing.
  frame.setLocation(QStringLiteral("@:"));
  QCOMPARE(frame.getType(), int('@'));
  bool answer = true;
  setSelectDeviceFunc([&answer](TCStringList&, TCString& name) {
    if (answer) name = "chosen-tok";
    return answer;
  });
  frame.browseClick();
  QCOMPARE(frame.getLocationText(), QStringLiteral("@:chosen-tok"));
  answer = false;
  frame.browseClick();
  QCOMPARE(frame.getLocationText(), QStringLiteral("@:chosen-tok"));
  // The kind list: choosing a device kind writes its prefix, choosing the file kind empties.
  frame.flbx1->SetChecked('#');
  frame.kindListClosed();
  QCOMPARE(frame.getLocationText(), QStringLiteral("#:"));
  frame.flbx1->SetChecked(0);
  frame.kindListClosed();
  QCOMPARE(frame.getLocationText(), QString());
  ZeX_FreeSupportedDevices();
}

void LoadPromptTest::savingOverAFileAsks() {
  const QString path = env_->path("keys.pfx");
  QVERIFY(makeContainer(path.toUtf8().constData(), kPassword));
  const QByteArray before = apptest::readAll(path);
  for (int answer : {int(mrNo), int(mrYes)}) {
    TCtxPtromptFrame frame;
    frame.setFrameFlags(1);
    frame.fillTypes();
    frame.setLocationText(path);
    Boxes boxes;
    boxes.answer = answer;
    boxes.expect();
    const int result = frame.validateLocation(QDialog::Accepted, QString::fromLatin1(kPassword));
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY(boxes.texts[0].startsWith(QStringLiteral("Заменить обнаруженный файл контейнера личных ключей")));
    QCOMPARE(result, answer == mrYes ? int(QDialog::Accepted) : 0);
  }
  QCOMPARE(apptest::readAll(path), before);

  // Through the prompt: No keeps it open; then the user cancels.
  bool stillOpen = false;
  whenModal([&stillOpen](QDialog* d) {
    auto* p = promptOf(d);
    QVERIFY(p != nullptr);
    p->PasswordEdit->setText(QString::fromLatin1(kPassword));
    whenModal([&stillOpen, p](QDialog* box) {
      box->done(mrNo);
      QTimer::singleShot(30, p, [&stillOpen, p] {
        stillOpen = p->isVisible();
        p->reject();
      });
    });
    p->Button1->click();
  });
  setCmdLineContainer(path.toUtf8().constData());
  QString name;
  char password[33] = {};
  QVERIFY(!promptContainer(QStringLiteral("Сохранение"), name, password, 1, QString(), nullptr, sizeof password));
  QVERIFY(stillOpen);
}

void LoadPromptTest::unwritableFolderRefused() {
  // A user's own "name.tmp" beside it stays as it is.
  QDir().mkpath(env_->path("keys"));
  QFile own(env_->path("keys/new.pfx.tmp"));
  QVERIFY(own.open(QIODevice::WriteOnly));
  own.write("mine");
  own.close();
  TCtxPtromptFrame frame;
  frame.setFrameFlags(1);
  frame.fillTypes();
  frame.setLocationText(env_->path("keys/new.pfx"));
  QCOMPARE(frame.validateLocation(QDialog::Accepted, QString()), int(QDialog::Accepted));
  QCOMPARE(apptest::readAll(env_->path("keys/new.pfx.tmp")), QByteArray("mine"));
  QCOMPARE(QDir(env_->path("keys")).entryList(QDir::Files).size(), 1);

  // A folder that cannot take the file: refused with the message, nothing written.
  for (const QString& path : {env_->path("missing/new.pfx"), env_->path("keys/new.pfx.tmp/new.pfx")}) {
    frame.setLocationText(path);
    Boxes boxes;
    boxes.expect();
    QCOMPARE(frame.validateLocation(QDialog::Accepted, QString()), 0);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY(boxes.texts[0].startsWith(QStringLiteral("Программе не удалось создать тестовый файл")));
  }
  QVERIFY(!QDir(env_->path("missing")).exists());
  QCOMPARE(QDir(env_->path("keys")).entryList(QDir::Files).size(), 1);
}

void LoadPromptTest::hsmKindFollowsTheOptions_data() {
  QTest::addColumn<uint>("options");
  QTest::addColumn<uint>("flags");
  QTest::addColumn<bool>("offered");
  QTest::newRow("opening, options 0") << 0u << 0u << false;
  QTest::newRow("opening, options 8") << 8u << 0u << true;
  QTest::newRow("opening, options 16") << 16u << 0u << false;
  QTest::newRow("saving, options 8") << 8u << 1u << false;
  QTest::newRow("saving, options 16") << 16u << 1u << true;
  QTest::newRow("opening, options 24") << 24u << 0u << true;
}

void LoadPromptTest::hsmKindFollowsTheOptions() {
  QFETCH(uint, options);
  QFETCH(uint, flags);
  QFETCH(bool, offered);
  QVERIFY(ZeX_InitSupportedDevices());
  setLoadPromptOptions(options);
  TCtxPtromptFrame frame;
  frame.setFrameFlags(flags);
  frame.fillTypes();
  QCOMPARE(frame.flbx1->list()->ItemByValue('$') != nullptr, offered);
  QVERIFY(frame.flbx1->list()->ItemByValue('@') != nullptr);
  QVERIFY(frame.flbx1->list()->ItemByValue(0) != nullptr);
  ZeX_FreeSupportedDevices();
}

// The frame's storage keeps, per program and mode, the chosen kind and the place of the
// prompt and, when opening, the last path; a prompt for saving keeps its own kind and shows no
// path of an earlier one.
void LoadPromptTest::kindPlaceAndPathKeptPerMode() {
  Tokens tokens({QStringLiteral("tok1")});  // the device kinds are offered
  QVERIFY(tokens.ok);
  struct Seen {
    int kind = -1;
    QString text;
    QPoint place;
  };
  auto ask = [](uint32_t flags, const std::function<void(TNctxLoadPaswordPrompt*)>& act) {
    Seen seen;
    whenModal([&seen, act](QDialog* d) {
      auto* p = promptOf(d);
      seen = {p->frame->getType(), p->frame->getLocationText(), p->pos()};
      act(p);
    });
    QString name;
    promptContainer(QStringLiteral("Открытие"), name, nullptr, flags, QString(), nullptr, 0);
    return seen;
  };
  // Opening: a token chosen at a place of the user's.
  ask(0, [](TNctxLoadPaswordPrompt* p) {
    p->frame->setLocation(QStringLiteral("@:tok1"));
    p->move(123, 77);
    p->Button1->click();
  });
  // Saving: the kind chosen, the prompt cancelled.
  const Seen firstSave = ask(1, [](TNctxLoadPaswordPrompt* p) {
    p->frame->flbx1->SetChecked('#');
    p->frame->kindListClosed();
    p->move(40, 30);
    p->reject();
  });
  QCOMPARE(firstSave.kind, 0);
  QVERIFY(firstSave.text.isEmpty());

  const Seen open = ask(0, [](TNctxLoadPaswordPrompt* p) { p->reject(); });
  QCOMPARE(open.kind, int('@'));
  QCOMPARE(open.text, QStringLiteral("@:tok1"));
  QCOMPARE(open.place, QPoint(123, 77));
  const Seen save = ask(1, [](TNctxLoadPaswordPrompt* p) { p->reject(); });
  QCOMPARE(save.kind, int('#'));
  QCOMPARE(save.text, QStringLiteral("#:"));
  QCOMPARE(save.place, QPoint(40, 30));
}

void LoadPromptTest::commandLineNameInTheFirstPromptOnly() {
  const QString path = env_->path("cmd.pfx");
  setCmdLineContainer(path.toUtf8().constData());
  QStringList seen;
  // The second prompt saves: its own history, so only the command line could bring the name.
  for (uint32_t flags : {0u, 1u}) {
    whenModal([&seen](QDialog* d) {
      seen << promptOf(d)->frame->getLocationText();
      d->reject();
    });
    QString name;
    QVERIFY(!promptContainer(QStringLiteral("Открытие"), name, nullptr, flags, QString(), nullptr, 0));
  }
  QCOMPARE(seen.size(), 2);
  QCOMPARE(seen[0], path);
  QVERIFY(seen[1] != path);
  QVERIFY(cmdLineContainer().isEmpty());

  // A location opened comes back in the next prompt for opening, not in one for saving.
  const QString opened = env_->path("opened.pfx");
  whenModal([opened](QDialog* d) {
    auto* p = promptOf(d);
    p->frame->setLocationText(opened);
    p->Button1->click();
  });
  QString name;
  QVERIFY(promptContainer(QStringLiteral("Открытие"), name, nullptr, 0, QStringLiteral("_other"), nullptr, 0));
  QCOMPARE(name, opened);
  for (uint32_t flags : {0u, 1u}) {
    QString shown;
    whenModal([&shown](QDialog* d) {
      shown = promptOf(d)->frame->getLocationText();
      d->reject();
    });
    QVERIFY(!promptContainer(QStringLiteral("Снова"), name, nullptr, flags, QStringLiteral("_other"), nullptr, 0));
    QCOMPARE(shown, flags == 0 ? opened : QString());
  }
}

void LoadPromptTest::passwordRules() {
  TNctxLoadPaswordPrompt prompt(QStringLiteral("Загрузка"));
  prompt.setupLocationFrame();
  prompt.frame->setLocationText(env_->path("a.pfx"));
  prompt.PasswordEdit->setText(QStringLiteral("short"));
  QVERIFY(!prompt.Button1->isEnabled());
  // Opening: the timer enables OK whatever the length, so older short passwords still open.
  prompt.timerTick();
  QVERIFY(prompt.Button1->isEnabled());
  // Saving: the rule holds on every tick.
  prompt.promptFlags = 1;
  prompt.timerTick();
  QVERIFY(!prompt.Button1->isEnabled());
  prompt.PasswordEdit->setText(QStringLiteral("long enough"));
  prompt.timerTick();
  QVERIFY(prompt.Button1->isEnabled());
  prompt.frame->setLocationText(QString());
  prompt.timerTick();
  QVERIFY(!prompt.Button1->isEnabled());
  QCOMPARE(prompt.PasswordEdit->maxLength(), 32);
  QCOMPARE(prompt.PasswordEdit->echoMode(), QLineEdit::Password);

  // No test password: Ctrl+Alt+1 empties the field and a double click does nothing.
  prompt.frame->setLocationText(env_->path("a.pfx"));
  prompt.PasswordEdit->setText(QStringLiteral("typed text"));
  QTest::keyClick(&prompt, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
  QCOMPARE(prompt.PasswordEdit->text(), QString());
  prompt.PasswordEdit->setText(QStringLiteral("typed text"));
  QTest::mouseDClick(prompt.PasswordEdit, Qt::LeftButton);
  QCOMPARE(prompt.PasswordEdit->text(), QStringLiteral("typed text"));
  QCOMPARE(prompt.result(), 0);
  // With one: Ctrl+Alt+1 puts it in.
  setTestPassword("test-pass-1");
  QTest::keyClick(&prompt, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
  QCOMPARE(prompt.PasswordEdit->text(), QStringLiteral("test-pass-1"));
  setPromptSettingsTestPassword(QString());
  QTest::keyClick(&prompt, Qt::Key_3, Qt::ControlModifier | Qt::AltModifier);
  QCOMPARE(prompt.PasswordEdit->text(), QString());

  // Without a password field OK needs only a location.
  TNctxLoadPaswordPrompt bare(QStringLiteral("Без пароля"));
  bare.showPasswordField(false);
  bare.passwordChanged();
  QVERIFY(bare.Button1->isEnabled());
  QVERIFY(bare.PasswordEdit->isHidden());
}

void LoadPromptTest::savingKeepsTheMinimumForAFileOnly_data() {
  QTest::addColumn<QString>("location");
  QTest::addColumn<QString>("password");
  QTest::addColumn<bool>("enabled");
  // A new file container gets the typed password and keeps the minimum; a token target takes
  // its existing PIN, which may be shorter.
  QTest::newRow("file, short password") << QStringLiteral("a.pfx") << QStringLiteral("short") << false;
  QTest::newRow("file, long password") << QStringLiteral("a.pfx") << QStringLiteral("long enough") << true;
  QTest::newRow("active token, short PIN") << QStringLiteral("@:short-pin") << QStringLiteral("1234") << true;
  QTest::newRow("HSM token, short PIN") << QStringLiteral("$:short-pin") << QStringLiteral("1234") << true;
  QTest::newRow("no location") << QString() << QStringLiteral("1234") << false;
}

void LoadPromptTest::savingKeepsTheMinimumForAFileOnly() {
  QFETCH(QString, location);
  QFETCH(QString, password);
  QFETCH(bool, enabled);
  Tokens tokens({});  // the device kinds, so that a token name is no file name
  QVERIFY(tokens.ok);
  TNctxLoadPaswordPrompt prompt(QStringLiteral("Запись контейнера"));
  prompt.promptFlags = 1;
  prompt.setupLocationFrame();
  const bool file = location.endsWith(QStringLiteral(".pfx"));
  prompt.frame->setLocation(file ? env_->path(location) : location);
  prompt.PasswordEdit->setText(password);
  // The state holds over several ticks, not only until the next one.
  for (int tick = 0; tick < 3; ++tick) {
    prompt.timerTick();
    QCOMPARE(prompt.Button1->isEnabled(), enabled);
  }
}

// "Сохранить как" to a token whose PIN is shorter than the password minimum is confirmed with
// that PIN.
void LoadPromptTest::savingToATokenWithAShortPin() {
  zextest::SoftHsmStore store;
  QVERIFY(store.initToken("short-pin", "1234"));
  QVERIFY(ZeX_InitSupportedDevices());
  bool enabled = false;
  whenModal([&enabled](QDialog* d) {
    TNctxLoadPaswordPrompt* p = promptOf(d);
    if (p == nullptr) return d->reject();
    p->frame->setLocation(QStringLiteral("@:short-pin"));
    p->PasswordEdit->setText(QStringLiteral("1234"));
    p->timerTick();
    enabled = p->Button1->isEnabled();
    if (!enabled) return d->reject();
    p->Button1->click();
    if (p->isVisible()) d->reject();
  });
  QString name;
  char password[kPasswordBufferSize] = {};
  const bool confirmed = promptContainer(QStringLiteral("Запись контейнера"), name, password, 1, QString(), nullptr,
                                         sizeof password);
  ZeX_FreeSupportedDevices();
  P11Deinitialize();
  QVERIFY(enabled);
  QVERIFY(confirmed);
  QCOMPARE(name, QStringLiteral("@:short-pin"));
  QCOMPARE(QByteArray(password), QByteArray("1234"));
}

void LoadPromptTest::passwordThatDoesNotFitIsRefused() {
  // A password the caller's buffer cannot hold is refused in the prompt, with a message, and
  // the prompt stays open for another: never a silent cancel, never cut.
  const QString tooLong = QStringLiteral("пароль-з-кирилиці-довгий");  // 24 characters, 44 bytes
  QString message;
  bool stayed = false;
  whenModal([&](QDialog* d) {
    auto* p = promptOf(d);
    QVERIFY(p != nullptr);
    p->frame->setLocationText(env_->path("a.pfx"));
    p->PasswordEdit->setText(tooLong);
    whenModal([&message](QDialog* box) {
      if (auto* m = qobject_cast<TMessageViewForm*>(box)) message = m->messageText()->text();
      box->done(mrOk);
    });
    p->Button1->click();
    stayed = p->isVisible() && p->result() == 0;
    p->PasswordEdit->setText(QStringLiteral("fits-in-32"));
    p->Button1->click();
  });
  QString name;
  char password[33] = {};
  QVERIFY(promptContainer(QStringLiteral("Загрузка"), name, password, 0, QString(), nullptr, sizeof password));
  QVERIFY(stayed);
  QVERIFY2(message.startsWith(QStringLiteral("Пароль не помещается в 32 байт")), qPrintable(message));
  QCOMPARE(QByteArray(password), QByteArray("fits-in-32"));
  QCOMPARE(name, env_->path("a.pfx"));

  // The buffer of the program's callers takes the longest password of the limits.
  const QString letters(32, QChar(0x20AC));  // 32 characters of three bytes
  whenModal([&](QDialog* d) {
    auto* p = promptOf(d);
    p->frame->setLocationText(env_->path("a.pfx"));
    p->PasswordEdit->setText(letters);
    p->Button1->click();
  });
  std::vector<char> room(kPasswordBufferSize, '\x55');
  QVERIFY(promptContainer(QStringLiteral("Загрузка"), name, room.data(), 0, QString(), nullptr, room.size()));
  QCOMPARE(QString::fromUtf8(room.data()), letters);
}

void LoadPromptTest::wrongPasswordAfterTheErrorBox() {
  const QString path = env_->path("keys.pfx");
  QVERIFY(makeContainer(path.toUtf8().constData(), kPassword));
  QString errorText;
  whenModal([&errorText, path](QDialog* d) {
    auto* p = promptOf(d);
    QVERIFY(p != nullptr);
    QVERIFY(p->windowTitle().startsWith(QStringLiteral("Загрузка контейнера")));
    p->frame->setLocationText(path);
    p->PasswordEdit->setText(QStringLiteral("wrong-password"));
    whenModal([&errorText](QDialog* box) {
      if (auto* m = qobject_cast<TMessageViewForm*>(box)) errorText = m->messageText()->text();
      box->done(mrOk);
    });
    p->Button1->click();
  });
  TZeX509Csp csp;
  const uint32_t st = loadContainerForOpen(QStringLiteral("ключей"), csp, nullptr, QString(), 0);
  QCOMPARE(st, uint32_t(0xC0800018));
  QVERIFY2(errorText.startsWith(QStringLiteral("Загрузка контейнера %1. ").arg(path)), qPrintable(errorText));

  // The right password loads and lands in the caller's buffer.
  whenModal([path](QDialog* d) {
    auto* p = promptOf(d);
    p->frame->setLocationText(path);
    p->PasswordEdit->setText(QString::fromLatin1(kPassword));
    p->Button1->click();
  });
  char password[33] = {};
  QCOMPARE(loadContainerForOpen(QString(), csp, password, QString(), sizeof password), uint32_t(0));
  QCOMPARE(QByteArray(password), QByteArray(kPassword));

  whenModal([](QDialog* d) { d->reject(); });
  QCOMPARE(loadContainerForOpen(QString(), csp, nullptr, QString(), 0), kPromptCancelled);
}

void LoadPromptTest::progressWhileTheTokenContainerOpens() {
  Tokens tokens({"viewer-tok"});
  QVERIFY(tokens.ok);
  QVERIFY(makeContainer("@:viewer-tok", kPin));
  ProgressSpy spy;
  QString unexpected;
  whenModal([&unexpected](QDialog* d) {
    auto* p = promptOf(d);
    p->frame->setLocation(QStringLiteral("@"));
    p->PasswordEdit->setText(QString::fromLatin1(kPin));
    whenModal([&unexpected](QDialog* box) {
      if (auto* m = qobject_cast<TMessageViewForm*>(box)) unexpected = m->messageText()->text();
      box->reject();
    });
    p->Button1->click();
  });
  TZeX509Csp csp;
  QCOMPARE(loadContainerForOpen(QString(), csp, nullptr, QString(), 0), uint32_t(0));
  QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
  QCOMPARE(QString::fromUtf8(csp.getContainerName().c_str()), QStringLiteral("@:viewer-tok"));
  QVERIFY(!spy.shown.isEmpty());
  QVERIFY2(spy.shown.join('|').contains(QStringLiteral("Чтение данных из устройства")), qPrintable(spy.shown.join('|')));
  // Gone once the device is done.
  for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!(qobject_cast<TCProgressForm*>(w) && w->isVisible()));
}

void LoadPromptTest::pictures() {
  QVERIFY(ZeX_InitSupportedDevices());
  {
    TNctxLoadPaswordPrompt prompt(QStringLiteral("Загрузка контейнера ключей"));
    prompt.setupLocationFrame();
    prompt.frame->setLocation(QStringLiteral("/home/user/keys/Key-6.pfx"));
    prompt.PasswordEdit->setText(QStringLiteral("password"));
    QVERIFY(showActive(&prompt));
    QVERIFY(savePng(&prompt, QStringLiteral("prompt-file")));
    prompt.frame->setLocation(QStringLiteral("@:token"));
    QVERIFY(savePng(&prompt, QStringLiteral("prompt-device")));
    prompt.close();
  }
  ZeX_FreeSupportedDevices();
}

QTEST_MAIN(LoadPromptTest)
#include "load_prompt_test.moc"
