// The HSM token dialogs over SoftHSM2 tokens: what add, create, initialise, unblock, delete,
// export, reset and view do to the tokens (seen with softhsm2-util and pkcs11-tool) and to the
// list (saved through the host's callbacks), with the name checks and the pre-initialisation
// rules.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <deque>
#include <memory>

#include "AdvancedListView.h"
#include "CompoundHistoryEdit.h"
#include "DialogDriver.h"
#include "NumberEdits.h"
#include "RcTestDir.h"
#include "SoftHsmToken.h"
#include "TestSupport.h"
#include "devlist/DeviceList.h"
#include "dialogs/MessageView.h"
#include "hsmform/HSMListForm.h"
#include "p11vault/P11Slots.h"
#include "p11vault/p11vault.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXKeysContext.h"
#include "zex/cfg_macro.h"
#include "zelrtl2/password.h"

using zextest::kSoPin;
using zextest::kUserPin;
using zextest::SoftHsmStore;

namespace {

const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";
constexpr const char* kDefaultPin = "24682468";  // the program's default container password here
std::string module() { return P11GetModulePath(); }

// The list's storage: what the host keeps.
struct HostStore {
  int saves = 0;
  QString text;
  static uint32_t save(const TCStringList& lines, void* user) {
    auto* h = static_cast<HostStore*>(user);
    ++h->saves;
    h->text = QString::fromUtf8(lines.text().c_str());
    return 0;
  }
};

// Runs the steps on the modal dialogs as they come, one step per dialog.
using Step = std::function<void(QDialog*)>;
void dialogs(std::deque<Step> steps) {
  if (steps.empty()) return;
  auto rest = std::make_shared<std::deque<Step>>(std::move(steps));
  Step first = rest->front();
  rest->pop_front();
  whenModal([first, rest](QDialog* d) {
    dialogs(*rest);
    first(d);
  });
}

// A message box: its text is kept and its button pressed.
Step message(QString* text, TModalResult answer = mrOk) {
  return [text, answer](QDialog* d) {
    auto* m = qobject_cast<TMessageViewForm*>(d);
    QVERIFY2(m, qPrintable(d->metaObject()->className()));
    if (text) *text = m->messageText()->text();
    m->done(answer);
  };
}

// The properties dialog: name and administrator PIN, then "Выполнить".
Step props(const QString& name, const QString& pin, const QString& png = {}, QString* shownName = nullptr) {
  return [=](QDialog* d) {
    auto* p = qobject_cast<THsmTokenPropsDlg*>(d);
    QVERIFY2(p, qPrintable(d->metaObject()->className()));
    if (shownName) *shownName = p->chedt1()->getUCTextValue();
    p->chedt1()->setUCTextValue(name);
    p->adminPin()->setText(pin);
    p->confirmPin()->setText(pin);
    if (!png.isEmpty()) QVERIFY(savePng(p, png));
    p->okButton()->click();
  };
}

Step cancel() {
  return [](QDialog* d) { d->reject(); };
}

bool putCerts(const std::string& label, std::initializer_list<const char*> files) {
  for (const char* f : files)
    if (SoftHsmStore::run(SoftHsmStore::tool(module()) + "--token-label '" + label + "' --login --pin " + kUserPin +
                          " --write-object " + kSamples + f + " --type cert --label " + f) != 0)
      return false;
  return true;
}

bool putKeyPair(const std::string& label) {
  return SoftHsmStore::run(SoftHsmStore::tool(module()) + "--token-label '" + label + "' --login --pin " + kUserPin +
                           " --keypairgen --key-type EC:prime256v1 --id 0C0D --label k") == 0;
}

}  // namespace

class HsmListFormTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (!SoftHsmStore::havePkcs11Tool()) QSKIP("pkcs11-tool (opensc) is missing");
  }
  void init() {
    reg_ = std::make_unique<TempRegistry>();
    store_ = std::make_unique<SoftHsmStore>();
    P11SetModulePath(nullptr);
    setCTXDef_p(kDefaultPin);
    host_ = HostStore{};
    list_ = std::make_unique<TCHSMTokens>();
    list_->onSave = &HostStore::save;
    list_->userData = &host_;
  }
  void cleanup() {
    list_.reset();
    setCTXDef_p(nullptr);
    setHsmKeyLookup(nullptr);
    setViewTokenCertHook(nullptr);
    setShowTokenChainHook(nullptr);
    setFileDialogHook(nullptr);
    P11SetTokenInfoHook(nullptr);
    unregisterCFGMacro("onlyEmptyTokens");
    P11Deinitialize();
    store_.reset();
    reg_.reset();
  }

  // Adds the token of that label (already made by softhsm2-util) to the list as it is.
  TCHSMTokenDescriptor* listToken(const char* label, uint32_t flags = 0) {
    TCP11Slots dir;
    if (dir.load(0, false) != ZEX_OK) return nullptr;
    for (int i = 0; i < dir.count(); ++i)
      if (dir.at(i)->getLabel() == label) {
        TCHSMTokenDescriptor* d = list_->addNew();
        d->fillFromSlot(*dir.at(i));
        d->flags = flags;
        return d;
      }
    return nullptr;
  }

  // Without storage the process-wide list opens nothing; a failing load callback neither.
  void noDialogWithoutAList() {
    QString name = QStringLiteral("unchanged");
    QVERIFY(!editHSMTokens(name, true, QString()));
    TCHSMTokens failing;
    failing.onLoad = [](TCIniData&, void*) -> uint32_t { return 0xC0800049u; };
    rctest::LogCatcher log;
    QVERIFY(!editHSMTokens(failing, name, true, QString()));
    QCOMPARE(name, QStringLiteral("unchanged"));
    QVERIFY(log.has(0xC0800049u, "Загрузка списка HSM-токенов"));
  }

  // Create: the first empty slot gets the name, the administrator PIN and the program's default
  // user PIN, as softhsm2-util and pkcs11-tool see them; the list is saved.
  void createInitialisesTheFirstEmptySlot() {
    QVERIFY(store_->initToken("alpha"));
    THSMTokensForm form(*list_, true, QString());
    rctest::LogCatcher log;
    dialogs({props(QStringLiteral("Центр 1"), QStringLiteral("12345678"), QStringLiteral("props-create"))});
    form.actNew()->trigger();
    QCOMPARE(list_->count(), 1);
    const TCHSMTokenDescriptor* d = list_->at(0);
    QCOMPARE(std::string(d->nick.c_str()), std::string("Центр 1"));
    QCOMPARE(std::string(d->tokenName.c_str()), std::string("Центр 1"));
    QCOMPARE(std::string(d->serial.c_str()), SoftHsmStore::serialOf("Центр 1"));
    QVERIFY(d->modifyDate > 0);
    QCOMPARE(host_.saves, 1);
    QVERIFY(host_.text.contains(QStringLiteral("nick=Центр 1")));
    QVERIFY(log.has(0, "Выполнена инициализация HSM-токена 'Центр 1'"));
    QCOMPARE(form.alv1()->rowCount(), 1);
    QVERIFY(form.selected() == d);
    QVERIFY(SoftHsmStore::userLoginWorks(module(), "Центр 1", kDefaultPin));
    QVERIFY(!SoftHsmStore::soLoginWorks(module(), "Центр 1", kSoPin, kDefaultPin));
    QVERIFY(SoftHsmStore::soLoginWorks(module(), "Центр 1", "12345678", kDefaultPin));
    QVERIFY(showActive(&form));
    QVERIFY(savePng(&form, QStringLiteral("hsm-tokens-manage")));
  }

  // A failure after the token was initialised still keeps the token in the list and says so.
  void userPinFailureAfterInitialisation() {
    setCTXDef_p("");  // no default password: the user PIN cannot be set
    THSMTokensForm form(*list_, true, QString());
    QString shown;
    dialogs({props(QStringLiteral("half"), QStringLiteral("12345678")), message(&shown)});
    form.createToken();
    QVERIFY(shown.startsWith(QStringLiteral("Ошибка задания стартового пользовательского пароля к HSM-токену: 'C_InitPIN")));
    QVERIFY(shown.contains(QStringLiteral("HSM-токен 'half' инициализирован, но пользовательский пароль не задан!")));
    QCOMPARE(list_->count(), 1);
    QCOMPARE(host_.saves, 1);
    QVERIFY(SoftHsmStore::showSlots().find("half") != std::string::npos);
  }

  // Add offers only unlisted slots with a serial number; the token added is initialised and
  // selecting it asks nothing more.
  void addOffersUnlistedTokens() {
    QVERIFY(store_->initToken("alpha"));
    QVERIFY(store_->initToken("beta"));
    QVERIFY(store_->initToken("gamma"));
    QVERIFY(listToken("alpha"));
    listToken("gamma")->slot = 0x7654321;  // renumbered since it was listed
    THSMTokensForm form(*list_, true, QStringLiteral("Запрошенное"));
    for (int i = 0; i < list_->count(); ++i) QVERIFY(form.rowOf(list_->at(i)) >= 0);
    QStringList offered;
    QString shownName;
    dialogs({[&](QDialog* d) {
               auto* f = qobject_cast<TSelDevForm*>(d);
               QVERIFY(f);
               for (int r = 0; r < f->lv1()->topLevelItemCount(); ++r) offered << f->lv1()->topLevelItem(r)->text(0);
               f->selectIndex(0);
               f->btn1()->click();
             },
             props(QStringLiteral("Beta CA"), QString::fromLatin1(kSoPin), QString(), &shownName)});
    form.addToken();
    QCOMPARE(offered, QStringList{QStringLiteral("beta")});
    QCOMPARE(shownName, QStringLiteral("Запрошенное"));
    QCOMPARE(list_->count(), 3);
    QCOMPARE(std::string(list_->at(2)->nick.c_str()), std::string("Beta CA"));
    QCOMPARE(form.lastPrepared(), QStringLiteral("Beta CA"));
    QVERIFY(form.requestedNick().isEmpty());
    QCOMPARE(host_.saves, 1);
    QVERIFY(SoftHsmStore::showSlots().find("Beta CA") != std::string::npos);
    QVERIFY(form.selected() == list_->at(2));
    form.select();  // just prepared: no question
    QCOMPARE(form.result(), int(QDialog::Accepted));
  }

  // Initialising a listed token: a name of another listed token in the other letter case is
  // refused in the dialog; a wrong administrator PIN leaves the token and the name as they were.
  void initialiseListedToken() {
    QVERIFY(store_->initToken("alpha"));
    QVERIFY(store_->initToken("beta"));
    TCHSMTokenDescriptor* alpha = listToken("alpha");
    QVERIFY(listToken("beta"));
    THSMTokensForm form(*list_, true, QString());
    form.selectDescriptor(alpha);

    QString refused, failed;
    dialogs({[&](QDialog* d) {
               auto* p = qobject_cast<THsmTokenPropsDlg*>(d);
               QVERIFY(p);
               // "Выполнить" follows the agreement of the two fields after trimming; two empty
               // fields agree (a module with its own PIN keypad takes none here).
               const struct {
                 const char *pin, *confirm;
                 bool enabled;
               } cases[] = {{"", "", true}, {"1234", "", false}, {"", "  ", true},
                            {"1234", "12345", false}, {"1234", " 1234 ", true}};
               for (const auto& c : cases) {
                 p->adminPin()->setText(QString::fromLatin1(c.pin));
                 p->confirmPin()->setText(QString::fromLatin1(c.confirm));
                 QVERIFY2(p->okButton()->isEnabled() == c.enabled, c.confirm);
               }
               p->chedt1()->setUCTextValue(QStringLiteral("BETA"));
               dialogs({message(&refused), props(QStringLiteral("alpha"), QStringLiteral("00000000")), message(&failed)});
               p->okButton()->click();
             }});
    form.initializeSelected();
    QCOMPARE(refused, QStringLiteral("Слот с названием 'BETA' уже присутствует в списке!"));
    QCOMPARE(failed, QStringLiteral("Ошибка инициализации HSM-токена: 'C_InitToken: CKR_PIN_INCORRECT!'"));
    QCOMPARE(std::string(alpha->nick.c_str()), std::string("alpha"));
    QCOMPARE(host_.saves, 0);

    // A requested name of 63 characters is offered whole; cancel restores the name.
    const QString longNick(63, QChar(u'Ж'));
    THSMTokensForm named(*list_, true, longNick);
    named.selectDescriptor(alpha);
    QString shownName;
    dialogs({[&](QDialog* d) {
      shownName = qobject_cast<THsmTokenPropsDlg*>(d)->chedt1()->getUCTextValue();
      d->reject();
    }});
    named.initializeSelected();
    QCOMPARE(shownName, longNick);
    QCOMPARE(std::string(alpha->nick.c_str()), std::string("alpha"));

    dialogs({props(QStringLiteral("alpha renamed"), QString::fromLatin1(kSoPin))});
    form.initializeSelected();
    QCOMPARE(std::string(alpha->nick.c_str()), std::string("alpha renamed"));
    QCOMPARE(host_.saves, 1);
    QCOMPARE(form.alv1()->listModel()->row(form.rowOf(alpha)).texts.value(1), QStringLiteral("alpha renamed"));
    QVERIFY(SoftHsmStore::userLoginWorks(module(), "alpha renamed", kDefaultPin));
  }

  // Pre-initialisation rules for a token that holds keys.
  void tokensWithKeys() {
    QVERIFY(store_->initToken("keys"));
    QVERIFY(putKeyPair("keys"));
    TCHSMTokenDescriptor* d = listToken("keys");
    QVERIFY(d);
    THSMTokensForm form(*list_, true, QString());
    form.selectDescriptor(d);
    QString shown;

    registerCFGMacro("onlyEmptyTokens", "yes");
    dialogs({message(&shown)});
    form.initializeSelected();
    QVERIFY(shown.startsWith(QStringLiteral("Выбранный HSM-токен keys уже содержит ключи")));
    unregisterCFGMacro("onlyEmptyTokens");

    dialogs({message(&shown, mrNo)});  // keys of unknown origin: the user says no
    form.initializeSelected();
    QVERIFY(shown.contains(QStringLiteral("содержит ключи, которые были сгенерированы ранее")));

    d->flags = TCHSMTokenDescriptor::kActive;
    dialogs({message(&shown)});
    form.initializeSelected();
    QCOMPARE(shown, QStringLiteral("HSM-токен 'keys' содержит действующие ключи, утеря которых критична для "
                                   "функционрования системы, и на данном этапе не может быть инициализирован!"));

    QString askedId;
    setHsmKeyLookup([&](const QString& id, QString& cn, QString& caption) {
      askedId = id;
      cn = QStringLiteral("Оператор");
      caption = QStringLiteral("Оператор ЦСК");
      return kHsmKeyOwnProfile;
    });
    dialogs({message(&shown)});
    form.initializeSelected();
    QCOMPARE(askedId, QStringLiteral("0C0D"));
    QCOMPARE(shown, QStringLiteral("HSM-токен 'keys' содержит действующие ключи Оператор ЦСК 'Оператор', и на данном "
                                   "этапе не может быть инициализирован!"));
    setHsmKeyLookup([](const QString&, QString& cn, QString& caption) {
      cn = QStringLiteral("Абонент");
      caption = QStringLiteral("Абонентский");
      return kHsmKeyOtherProfile;
    });
    dialogs({message(&shown, mrYes), props(QStringLiteral("keys"), QString::fromLatin1(kSoPin))});
    form.initializeSelected();
    QVERIFY(shown.startsWith(QStringLiteral("Программа обнаружила действующий сертификат  Абонентский 'Абонент'")));
    QCOMPARE(isTokenEmpty("keys"), ZEX_OK);  // the initialisation took the keys
    QCOMPARE(host_.saves, 1);
  }

  // Unblocking: a token whose PIN is not locked is only reported; a locked one gets the new user
  // PIN (SoftHSM2 never locks, so the token information says it is).
  void unblock() {
    QVERIFY(store_->initToken("alpha"));
    TCHSMTokenDescriptor* d = listToken("alpha");
    THSMTokensForm form(*list_, true, QString());
    form.selectDescriptor(d);
    QString shown;
    dialogs({message(&shown)});
    form.unblockSelected();
    QCOMPARE(shown, QString::asprintf("HSM-токен 'alpha',id:%X, не был блокирован и не нуждается в сбросе "
                                      "пользовательского пароля!",
                                      unsigned(d->slot)));

    P11SetTokenInfoHook([](unsigned long, TCP11TokenInfo& info) { info.flags |= P11_TOKEN_USER_PIN_LOCKED; });
    dialogs({[&](QDialog* dlg) {
      auto* u = qobject_cast<THsmTokenUnlockDlg*>(dlg);
      QVERIFY(u);
      QCOMPARE(u->text()->text(), QString::asprintf("Разблокирование пароля HSM-токена 'alpha',id:%X", unsigned(d->slot)));
      QVERIFY(!u->okButton()->isEnabled());
      u->newPin()->setText(QStringLiteral("99887766"));
      u->confirmPin()->setText(QStringLiteral("99887766"));
      QVERIFY(!u->okButton()->isEnabled());  // no administrator PIN
      u->adminPin()->setText(QString::fromLatin1(kSoPin));
      QVERIFY(u->okButton()->isEnabled());
      QVERIFY(savePng(u, QStringLiteral("unblock")));
      u->okButton()->click();
    }});
    rctest::LogCatcher log;
    d->modifyDate = 0;
    form.unblockSelected();
    QVERIFY(SoftHsmStore::userLoginWorks(module(), "alpha", "99887766"));
    QVERIFY(!SoftHsmStore::userLoginWorks(module(), "alpha", kUserPin));
    // The new date is shown; the list itself is not written here.
    QVERIFY(d->modifyDate != 0);
    QCOMPARE(host_.saves, 0);
    QVERIFY(log.has(0, "Выполнено успешно разблокирование HSM-токена 'alpha'"));

    dialogs({[](QDialog* dlg) {
               auto* u = qobject_cast<THsmTokenUnlockDlg*>(dlg);
               u->adminPin()->setText(QStringLiteral("00000000"));
               u->newPin()->setText(QStringLiteral("1234"));
               u->confirmPin()->setText(QStringLiteral("1234"));
               u->okButton()->click();
             },
             message(&shown)});
    form.unblockSelected();
    QCOMPARE(shown, QStringLiteral("Ошибка подключения к HSM-токену: 'C_Login: CKR_PIN_INCORRECT!'"));
    QCOMPARE(host_.saves, 0);

    // A PIN as long as the field takes, of three-byte characters, reaches the token whole.
    const QString longPin(THsmPin::kMaxLength, QChar(0x20AC));
    bool typedWhole = false;
    dialogs({[&](QDialog* dlg) {
      auto* u = qobject_cast<THsmTokenUnlockDlg*>(dlg);
      QVERIFY(u);
      u->adminPin()->setText(QString::fromLatin1(kSoPin));
      u->newPin()->setText(longPin + longPin);
      u->confirmPin()->setText(longPin);
      typedWhole = u->newPin()->text() == longPin;
      u->okButton()->click();
    }});
    form.unblockSelected();
    QVERIFY(typedWhole);
    QVERIFY(SoftHsmStore::userLoginWorks(module(), "alpha", longPin.toStdString()));
    QVERIFY(!SoftHsmStore::userLoginWorks(module(), "alpha", longPin.left(42).toStdString()));
    QCOMPARE(host_.saves, 0);
  }

  // Delete, export, reset and view on listed tokens.
  void deleteExportResetView() {
    QVERIFY(store_->initToken("one"));
    QVERIFY(store_->initToken("two"));
    QVERIFY(putCerts("one", {"testpki-userfiz.cer"}));
    QVERIFY(putCerts("two", {"testpki-root.cer", "testpki-userfiz.cer"}));
    TCHSMTokenDescriptor* one = listToken("one");
    TCHSMTokenDescriptor* two = listToken("two");
    THSMTokensForm form(*list_, false, QString());
    QVERIFY(!form.pnl3()->isVisibleTo(&form));
    QVERIFY(!form.actAdd()->isVisible() && !form.actDelete()->isVisible() && !form.actInitialize()->isVisible());
    QVERIFY(!form.actOk()->isEnabled());
    QVERIFY(savePng(&form, QStringLiteral("hsm-tokens-choose")));

    // View: one certificate in the object view, two in the chain window.
    int views = 0, chains = 0;
    setViewTokenCertHook([&](TZeX509Base*) { return ++views, 1; });
    setShowTokenChainHook([&](TCXCertsChain& c) { chains += c.count() == 2; });
    form.selectDescriptor(one);
    form.actView()->trigger();
    form.selectDescriptor(two);
    form.actView()->trigger();
    QCOMPARE(views, 1);
    QCOMPARE(chains, 1);

    // Export: one line per token.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tokens.txt"));
    setFileDialogHook([&](QWidget*, const ZeFileDialogRequest& req, QString& chosen) {
      if (!req.forSave || req.defaultExt != QStringLiteral("txt")) return false;
      chosen = file;
      return true;
    });
    form.actExport()->trigger();
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QCOMPARE(text, QString::asprintf("name=one; caption=one; serial=%s; slot=%d\nname=two; caption=two; serial=%s; slot=%d\n",
                                     one->serial.c_str(), one->slot, two->serial.c_str(), two->slot));

    // Reset closes the sessions on the token.
    TCP11Slot slot;
    QCOMPARE(slot.initSlot(0, static_cast<unsigned long>(one->slot)), ZEX_OK);
    TCP11Token session;
    QCOMPARE(session.startSession(slot, false), ZEX_OK);
    form.selectDescriptor(one);
    form.actCloseAll()->trigger();
    QVERIFY(session.login(kUserPin, false) != ZEX_OK);

    // Delete asks, then drops the token and saves the list.
    THSMTokensForm manage(*list_, true, QString());
    manage.selectDescriptor(two);
    QString asked;
    dialogs({message(&asked, mrNo)});
    manage.actDelete()->trigger();
    QCOMPARE(list_->count(), 2);
    rctest::LogCatcher log;
    dialogs({message(&asked, mrYes)});
    manage.actDelete()->trigger();
    QCOMPARE(asked, QStringLiteral("Удалить HSM-токен 'two' из спика используемых ЦСК?"));
    QCOMPARE(list_->count(), 1);
    QCOMPARE(manage.alv1()->rowCount(), 1);
    QCOMPARE(host_.saves, 1);
    QVERIFY(log.has(0, "HSM-токен 'two' исключен из списка используемых ЦСК"));
  }

  // The hot keys fill the PIN fields with the runtime's test password; an empty name is refused;
  // the layout indicator names the layout.
  void pinDialogsHotKeysAndChecks() {
    setTestPassword("Test1234");
    TCHSMTokenDescriptor d;
    d.nick = "";
    d.tokenName = "tok";
    {
      THsmTokenPropsDlg p(d, nullptr);
      QCOMPARE(p.tokenNameEdit()->text(), QStringLiteral("tok"));
      QVERIFY(p.tokenNameEdit()->isReadOnly());
      QCOMPARE(p.layoutIndicator()->text(), QStringLiteral("eng"));
      QCOMPARE(p.layoutIndicator()->palette().color(QPalette::WindowText), QColor(Qt::black));
      QTest::keyClick(p.adminPin(), Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
      QCOMPARE(p.adminPin()->text(), QStringLiteral("Test1234"));
      QCOMPARE(p.confirmPin()->text(), QStringLiteral("Test1234"));
      QVERIFY(p.okButton()->isEnabled());
      QString shown;
      dialogs({message(&shown)});
      p.show();
      p.okButton()->click();
      QCOMPARE(shown, QStringLiteral("Заполните поле 'Название слота'"));
      QVERIFY(p.isVisible());
      QCOMPARE(p.result(), 0);
    }
    {
      THsmTokenUnlockDlg u(QStringLiteral("tok"), 0x1F, nullptr);
      QTest::keyClick(u.newPin(), Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
      QCOMPARE(u.newPin()->text(), QStringLiteral("Test1234"));
      QCOMPARE(u.confirmPin()->text(), QStringLiteral("Test1234"));
      QVERIFY(u.adminPin()->text().isEmpty());
      QVERIFY(!u.okButton()->isEnabled());
      QTest::keyClick(u.adminPin(), Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
      QCOMPARE(u.adminPin()->text(), QStringLiteral("Test1234"));
      QVERIFY(u.okButton()->isEnabled());
    }
    setTestPassword(nullptr);
  }

  // Choosing: in management mode a token not just prepared is offered an initialisation; the
  // device name is "$:" and the token name.
  void chooseAToken() {
    QVERIFY(store_->initToken("alpha"));
    QVERIFY(listToken("alpha"));
    QString asked, name;
    dialogs({[](QDialog* d) {
               auto* f = qobject_cast<THSMTokensForm*>(d);
               QVERIFY(f);
               QVERIFY(f->pnl3()->isVisible());
               f->selectDescriptor(f->alv1()->listModel()->rowCount() ? reinterpret_cast<TCHSMTokenDescriptor*>(
                                                                            f->alv1()->listModel()->row(0).data)
                                                                      : nullptr);
               f->actOk()->trigger();
             },
             message(&asked, mrNo)});
    QVERIFY(editHSMTokens(*list_, name, true, QString()));
    QCOMPARE(asked, QStringLiteral("Выполнить инициализацию носителя 'alpha' перед генерацией новых ключей?"));
    QCOMPARE(name, QStringLiteral("$:alpha"));
    dialogs({cancel()});
    QVERIFY(!editHSMTokens(*list_, name, false, QString()));

    // Yes initialises the token first; a cancelled initialisation keeps the dialog open.
    THSMTokensForm form(*list_, true, QString());
    form.selectDescriptor(list_->at(0));
    dialogs({message(&asked, mrYes), cancel()});
    form.select();
    QCOMPARE(form.result(), 0);
    dialogs({message(&asked, mrYes), props(QStringLiteral("alpha"), QString::fromLatin1(kSoPin))});
    form.select();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(host_.saves, 1);
    QVERIFY(SoftHsmStore::userLoginWorks(module(), "alpha", kDefaultPin));
  }

  // A name that another row of the view shows (a descriptor of the same slot passes the
  // dialog's own check) is refused after the dialog, which then comes again.
  void nameOfAnotherRowIsRefused() {
    QVERIFY(store_->initToken("alpha"));
    TCHSMTokenDescriptor* alpha = listToken("alpha");
    TCHSMTokenDescriptor* stale = list_->addNew();
    stale->assign(*alpha);
    stale->nick = "beta";
    THSMTokensForm form(*list_, true, QString());
    form.selectDescriptor(alpha);
    QString shown, again;
    dialogs({props(QStringLiteral("Beta"), QString::fromLatin1(kSoPin)), message(&shown), [&](QDialog* d) {
               again = qobject_cast<THsmTokenPropsDlg*>(d)->chedt1()->getUCTextValue();
               d->reject();
             }});
    form.initializeSelected();
    QCOMPARE(shown, QStringLiteral("HSM-токен с именем 'Beta'  уже присутсвует в списке!"));
    QCOMPARE(again, QStringLiteral("alpha"));
    QCOMPARE(std::string(alpha->nick.c_str()), std::string("alpha"));
    QCOMPARE(host_.saves, 0);
  }

 private:
  std::unique_ptr<TempRegistry> reg_;
  std::unique_ptr<SoftHsmStore> store_;
  std::unique_ptr<TCHSMTokens> list_;
  HostStore host_;
};

QTEST_MAIN(HsmListFormTest)
#include "hsm_list_form_test.moc"
