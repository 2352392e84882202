// The owner-parameters dialog over makers of test profiles: the validators (mandatory values
// and alternatives, the e-mail rule, the length of the tax number), what leaving a node does
// (capitals, masks), name composition both ways, the region rule, the serial number of
// profiles 20 to 22, the aid keys, the password group, cancelling, and the maker's password
// change through the dialog.
#include <QLabel>
#include <QRegularExpression>
#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstring>

#include "AppTestKit.h"
#include "VisibleTexts.h"
#include "DialogDriver.h"
#include "EditorsBox.h"
#include "dialogs/CommonDialogs.h"
#include "KeygenTestKit.h"
#include "WorkspaceTestKit.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "keygen/EditUserParams.h"
#include "keygen/RequestParamMaker.h"
#include "workspace/ViewCtxForm.h"
#include "zex/ZeX509.h"
#include "zex/ZeXKeysContext.h"
#include "zex/capi/ZeXApiPchk.h"
#include "zex/objects.h"
#include "zelrtl2/translate.h"

namespace {

constexpr const char* kPassword = "pass12345";

using wstest::Modal;

// A maker of the profile with the dialog prepared over it.
struct Form {
  // Declared before the form, so it is destroyed after it: the form works on a pointer to this
  // maker and must not outlive it.
  TCRequestParamMaker maker;
  std::unique_ptr<TEditUserParmsForm> form;
  explicit Form(int profile, uint32_t flags = 0, TZeX509Csp* csp = nullptr) : maker(getXProfileInt(profile), csp) {
    maker.flags() = flags;
  }
  // Values and flags a test sets on the maker's entries before this call are what the editors
  // start with. The returned pointer stays owned by the Form and dies with it or with the next
  // open.
  TEditUserParmsForm* open() {
    form = std::make_unique<TEditUserParmsForm>();
    form->prepare(&maker);
    return form.get();
  }
  TCXEditsEntry* subject(const char* name) { return maker.nameList().findByName(name, false); }
  // A subject that may be left: the names filled.
  void names() {
    for (const char* n : {"SN", "GN", "CN"}) subject(n)->setValue("Петренко");
  }
  // Finds the top nodes of the extensions, such as subjectAltName, as well as entries shown inside
  // them, such as email.
  TCXEditsEntry* ext(const char* name) { return maker.editExtensions().findByName(name, true); }
  // Needs open to have run, and finds editors of the node now shown; a test that wants another
  // node's editor selects that node first.
  TCompoundEdit* editor(const char* name) { return form->CEditorsBox1->editorByName(name); }
  void type(const char* name, const QString& text) {
    TCompoundEdit* e = editor(name);
    // Inside a helper a failed QVERIFY records the failure and returns from the helper alone, so
    // the calling test runs on.
    QVERIFY(e != nullptr);
    e->setUCTextValue(text);
  }
};

// The message windows shown while running fn, each answered with OK.
QStringList boxesOf(const std::function<void()>& fn, int expected = 1) {
  Modal modal;
  for (int i = 0; i < expected; ++i) modal.answers.push_back([](QDialog* d) { d->done(mrOk); });
  modal.arm();
  fn();
  QStringList out;
  // Each seen window is recorded as a kind, a colon and the text: "box:Text" becomes "Text".
  // Without a colon indexOf gives -1, the cut starts at 0 and the whole string is kept.
  for (const QString& s : modal.seen) out << s.mid(s.indexOf(QLatin1Char(':')) + 1);
  return out;
}

}  // namespace

// One environment and one set of registered profiles serve all the tests, and some settings are
// global: profile flags, macros, the default and test passwords, the language. A test that changes
// one of them puts it back before it ends, or the tests after it would see the change.
class OwnerDialogTest : public QObject {
  Q_OBJECT
  std::unique_ptr<apptest::TestEnv> env_;

 private slots:
  void initTestCase() {
    // The environment is created before the core starts, and the profiles are registered last;
    // every later test builds its makers from them.
    env_ = std::make_unique<apptest::TestEnv>();
    apptest::startCore();
    initViewerPasswordLimits();
    QVERIFY(kgtest::registerProfiles());
  }
  // Releases the environment when the last test is done rather than when the test object itself is
  // destroyed.
  void cleanupTestCase() { env_.reset(); }

  void treeOfTheMaker();
  void mandatoryValuesAndAlternatives();
  void emailRule_data();
  void emailRule();
  void taxNumberLengthInCharacters_data();
  void taxNumberLengthInCharacters();
  void capitalsWhenTheNodeIsLeft();
  void halfFilledMaskKeepsTheNode();
  void nameComposedBothWays();
  void regionRule();
  void serialNumberOfProfiles_data();
  void serialNumberOfProfiles();
  void aidKeys();
  void taxNumberFillAndIdCard();
  void emailDomainOfTheCentre();
  void passwordGroupAndOk_data();
  void passwordGroupAndOk();
  void cancelAsks();
  void makePasswordCallback();
  void picture();
  void makerChangesThePasswordThroughTheDialog();
  void speaksUkrainian();
};

void OwnerDialogTest::treeOfTheMaker() {
  // Profile 30 has no editable extensions here, so the tree consists of the owner node alone;
  // profile 21 below adds the second top node.
  Form plain(30);
  plain.open();
  QCOMPARE(plain.form->tv1->topLevelItemCount(), 1);
  QCOMPARE(plain.form->tv1->topLevelItem(0)->text(0), QStringLiteral("Параметры владельца"));
  Form user(21);
  // Filled names let the owner node be left further down; with a mandatory name empty the move to
  // the extensions could be refused.
  user.names();
  TEditUserParmsForm* f = user.open();
  QCOMPARE(f->tv1->topLevelItemCount(), 2);
  QCOMPARE(f->tv1->topLevelItem(1)->text(0), QStringLiteral("Дополнения X.509"));
  QCOMPARE(f->tv1->topLevelItem(1)->childCount(), user.maker.editExtensions().count());
  QCOMPARE(f->tv1->currentItem(), f->tv1->topLevelItem(0));
  QCOMPARE(f->CEditorsBox1->entry(), &f->subjectEntry);
  // A node without data selects its first child.
  f->tv1->setCurrentItem(f->tv1->topLevelItem(1));
  QCOMPARE(f->tv1->currentItem(), f->tv1->topLevelItem(1)->child(0));
}

void OwnerDialogTest::mandatoryValuesAndAlternatives() {
  // The names stay empty on purpose: the first missing mandatory value is what the dialog must
  // report.
  Form u(21);
  TEditUserParmsForm* f = u.open();
  // The surname comes first and is missing: named by its label, without the required mark.
  QStringList seen = boxesOf([f] { QVERIFY(!f->validate()); });
  QCOMPARE(seen.size(), 1);
  // The label on the form ends with an asterisk for a required entry, and the last condition
  // checks that the quoted label in the message lost it.
  QVERIFY2(seen[0].startsWith(QStringLiteral("Параметр \"")) &&
               seen[0].endsWith(QStringLiteral("\" должен быть обязательно заполнен!")) &&
               !seen[0].contains(QStringLiteral("*\"")),
           qPrintable(seen[0]));
  // Validation also brings the user to the node that holds the faulty entry, here the owner node.
  QCOMPARE(f->tv1->currentItem(), f->nodeOf(&f->subjectEntry));
  // The common name may be replaced by an alternative of the extensions.
  u.subject("CN")->setAltList("DNS");
  u.type("SN", QStringLiteral("Петренко"));
  u.type("GN", QStringLiteral("Петро"));
  // Typing the surname and given name has just composed a common name by itself, so it must be
  // emptied after them, not before.
  u.type("CN", QString());
  seen = boxesOf([f] { QVERIFY(!f->validate()); });
  QCOMPARE(seen.size(), 1);
  // The comma shows that the message lists more than one label: the common name and its
  // alternative.
  QVERIFY2(seen[0].startsWith(QStringLiteral("Один из параметров: \"")) && seen[0].contains(QLatin1Char(',')),
           qPrintable(seen[0]));
  // Written straight to the entry, since the owner node is on show and the alternative belongs to
  // the extensions. One filled alternative is enough for validate to pass with no window.
  u.ext("DNS")->setValue("host.example.ua");
  seen = boxesOf([f] { QVERIFY(f->validate()); }, 0);
  QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));
  // Optional and disabled entries pass empty.
  u.subject("CN")->setAltList("");
  u.type("CN", QString());
  // Disabled and optional are tried one at a time: the first flag is cleared before the second is
  // set, so each has to excuse the empty value on its own.
  u.subject("CN")->setFlags(true, XEF_DISABLED);
  QVERIFY(f->validate());
  u.subject("CN")->setFlags(false, XEF_DISABLED);
  u.subject("CN")->setFlags(true, XEF_OPTIONAL);
  QVERIFY(f->validate());

  // An entry emptied on a key change passes empty only when the maker has a pattern.
  for (bool withPattern : {false, true}) {
    // A fresh maker for each round, as a pattern set in one round would otherwise still be there
    // in the next.
    Form c(30);
    wstest::KeyCert kc;
    wstest::makeKeyCert(kc, "Попередній", nullptr);
    // The duplicate gives this object a certificate of its own, separate from the one held by the
    // key pair.
    TZeX509 old(X509_dup(kc.cert));
    if (withPattern) c.maker.setPattern(&old, false);
    c.subject("CN")->setValue("");
    c.subject("CN")->setFlags(true, XEF_EMPTYIFCHANGE);
    TEditUserParmsForm* cf = c.open();
    bool passed = false;
    const QStringList boxes = boxesOf([&] { passed = cf->validate(); }, withPattern ? 0 : 1);
    // The flag alone does not excuse the empty name: without a pattern one message appears and
    // validation fails, with a pattern it passes silently.
    QCOMPARE(passed, withPattern);
    QCOMPARE(boxes.size(), withPattern ? 0 : 1);
  }
}

// An empty message means that the value must pass without a window; otherwise the window's text
// has to contain the message.
void OwnerDialogTest::emailRule_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("message");
  const QString bad = QStringLiteral("заполнено некорректно!");
  QTest::newRow("three characters") << QStringLiteral("a@b") << QString();
  QTest::newRow("empty") << QString() << QString();
  QTest::newRow("Cyrillic letters") << QStringLiteral("пошта@приклад.укр") << QString();
  QTest::newRow("begins with @") << QStringLiteral("@ab.ua") << bad;
  QTest::newRow("ends with @") << QStringLiteral("ab.ua@") << bad;
  QTest::newRow("two @") << QStringLiteral("a@b@c.ua") << bad;
  QTest::newRow("no @") << QStringLiteral("abc.ua") << bad;
  // The lower bound on length: "a@b" with three characters is accepted above, "a@" with two is
  // not.
  QTest::newRow("two characters") << QStringLiteral("a@") << bad;
  QTest::newRow("tilde") << QStringLiteral("a~b@c.ua") << QStringLiteral("не может содержать символ '~'!");
  QTest::newRow("brace") << QStringLiteral("a{b@c.ua") << QStringLiteral("не может содержать символ '{'!");
  // The expected text stops before the character itself, because DEL has no printable form.
  QTest::newRow("DEL") << QStringLiteral("ab@c.ua") + QChar(127) << QStringLiteral("не может содержать символ '");
  // Guards the edge of the refused range: z is code 122, directly below the brace at 123, and must
  // still be allowed.
  QTest::newRow("z passes") << QStringLiteral("zz@zz.ua") << QString();
}

void OwnerDialogTest::emailRule() {
  QFETCH(QString, value);
  QFETCH(QString, message);
  Form u(21);
  TEditUserParmsForm* f = u.open();
  TCXEditsEntry* email = u.ext("email");
  QVERIFY(email != nullptr);
  email->setValue(TCString(value.toUtf8().constData()));
  bool passed = false;
  const QStringList seen =
      boxesOf([&] { passed = f->checkEntry(email, u.ext("subjectAltName")); }, message.isEmpty() ? 0 : 1);
  QCOMPARE(passed, message.isEmpty());
  if (!message.isEmpty()) {
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen[0].contains(message), qPrintable(seen[0]));
  }
}

void OwnerDialogTest::taxNumberLengthInCharacters_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<bool>("passes");
  QTest::newRow("ten digits") << QStringLiteral("1234567890") << true;
  QTest::newRow("eleven digits") << QStringLiteral("12345678901") << false;
  // Ten letters take twenty bytes in UTF-8, so this row fails if the length is ever counted in
  // bytes.
  QTest::newRow("ten Cyrillic letters (twenty bytes)") << QStringLiteral("АБВГДЕЄЖЗИ") << true;
  // Thirteen characters as written; it passes only because the blanks round the ten digits are not
  // counted.
  QTest::newRow("ten with blanks round") << QStringLiteral("  1234567890 ") << true;
}

void OwnerDialogTest::taxNumberLengthInCharacters() {
  QFETCH(QString, value);
  QFETCH(bool, passes);
  Form u(21);
  TEditUserParmsForm* f = u.open();
  TCXEditsEntry* tin = u.ext("DRFOU_Code");
  QVERIFY(tin != nullptr);
  // The entry is given the tax number's identifier explicitly before the check, so the case does
  // not depend on what the profile assigned to it.
  tin->setNid(zexNid(zexobj::TIN));
  tin->setValue(TCString(value.toUtf8().constData()));
  bool passed = false;
  const QStringList seen =
      boxesOf([&] { passed = f->checkEntry(tin, u.ext("subjectDirectoryAttributes")); }, passes ? 0 : 1);
  QCOMPARE(passed, passes);
  if (!passes)
    QVERIFY2(seen.value(0).contains(QStringLiteral("должно быть длиной  не больше 10 символов!")),
             qPrintable(seen.value(0)));
}

void OwnerDialogTest::capitalsWhenTheNodeIsLeft() {
  Form u(21);
  TEditUserParmsForm* f = u.open();
  u.type("SN", QStringLiteral("Петренко"));
  u.type("GN", QStringLiteral("Петро"));
  u.type("O", QStringLiteral("зелмар"));
  u.type("OU", QStringLiteral("відділ"));
  u.type("title", QStringLiteral("директор"));
  u.type("L", QStringLiteral("місто"));
  // Choosing another node is what carries the typed text into the maker's entries, and the
  // capitals are made on the way. That is why the entries are read afterwards and not the editors.
  f->tv1->setCurrentItem(f->tv1->topLevelItem(1)->child(0));
  QCOMPARE(QString::fromUtf8(u.subject("O")->getValue().c_str()), QStringLiteral("Зелмар"));
  QCOMPARE(QString::fromUtf8(u.subject("OU")->getValue().c_str()), QStringLiteral("Відділ"));
  QCOMPARE(QString::fromUtf8(u.subject("title")->getValue().c_str()), QStringLiteral("Директор"));
  // The locality was typed in small letters too and stays so: the rule covers the organization,
  // the unit and the title, not each text of the node.
  QCOMPARE(QString::fromUtf8(u.subject("L")->getValue().c_str()), QStringLiteral("місто"));
}

void OwnerDialogTest::halfFilledMaskKeepsTheNode() {
  Form u(21);
  // The mask asks for three digits and shows an underscore for a blank place. It is set before
  // open, because the editor takes it from the entry.
  u.subject("O")->setInputMask("999;_");
  TEditUserParmsForm* f = u.open();
  // With the names in place, the mask is the only thing that can keep the node from being left.
  u.type("SN", QStringLiteral("Петренко"));
  u.type("GN", QStringLiteral("Петро"));
  TCompoundEdit* o = u.editor("O");
  QVERIFY(o->isMasked());
  // Two digits of three leave the mask half filled, neither complete nor empty, which is the state
  // the dialog refuses.
  o->setText(QStringLiteral("12"));
  QTreeWidgetItem* owner = f->tv1->currentItem();
  QStringList seen = boxesOf([f] { f->tv1->setCurrentItem(f->tv1->topLevelItem(1)->child(0)); });
  // The refused move puts the selection back on the owner node, so the user stays beside the field
  // to be corrected.
  QCOMPARE(f->tv1->currentItem(), owner);
  QVERIFY2(seen.value(0).contains(QStringLiteral("должен быть либо заполнен полностью, либо оставаться пустым!")),
           qPrintable(seen.join('\n')));
  o->setText(QString());
  seen = boxesOf([f] { f->tv1->setCurrentItem(f->tv1->topLevelItem(1)->child(0)); }, 0);
  QVERIFY(seen.isEmpty());
  QVERIFY(f->tv1->currentItem() != owner);
}

void OwnerDialogTest::nameComposedBothWays() {
  {
    // The order of the entries decides the direction. With the common name last it is composed
    // from the other two; with it first, as in profile 20 below, it is split into them.
    Form u(21);  // SN, GN, CN
    u.open();
    u.type("SN", QStringLiteral("Петренко"));
    u.type("GN", QStringLiteral("Петро Іванович"));
    QCOMPARE(u.editor("CN")->getUCTextValue(), QStringLiteral("Петренко Петро Іванович"));
  }
  Form u(20);  // CN, SN, GN
  u.open();
  u.type("CN", QStringLiteral("Петренко Петро Іванович"));
  QCOMPARE(u.editor("SN")->getUCTextValue(), QStringLiteral("Петренко"));
  // The split is at the first blank: one word goes to the surname and the whole rest, patronymic
  // included, to the given name.
  QCOMPARE(u.editor("GN")->getUCTextValue(), QStringLiteral("Петро Іванович"));
  // A common name of one word replaces the surname only; the given name filled before is not
  // emptied.
  u.type("CN", QStringLiteral("Сидоренко"));
  QCOMPARE(u.editor("SN")->getUCTextValue(), QStringLiteral("Сидоренко"));
  QCOMPARE(u.editor("GN")->getUCTextValue(), QStringLiteral("Петро Іванович"));
  // The key filter of the names: digits and signs are refused.
  TCompoundEdit* sn = u.editor("SN");
  sn->clear();
  sn->setFocus();
  // The filter acts on key presses, so the text is sent as separate keys to a focused, empty
  // editor. From "Ab1-" the digit is dropped while the hyphen, which double surnames need, is
  // kept.
  QTest::keyClicks(sn, QStringLiteral("Ab1-"));
  QCOMPARE(sn->text(), QStringLiteral("Ab-"));
}

void OwnerDialogTest::regionRule() {
  Form u(21);
  TEditUserParmsForm* f = u.open();
  TCompoundEdit* st = u.editor("ST");
  QVERIFY(st != nullptr);
  // The region is filled first, so that its being emptied by the choice of Київ can be seen.
  st->setUCTextValue(QStringLiteral("Львівська"));
  u.type("L", QStringLiteral("Київ"));
  QVERIFY(!st->isEnabled());
  QVERIFY(!f->CEditorsBox1->labelOf(st)->isEnabled());
  QVERIFY(st->getUCTextValue().isEmpty());
  // The flag on the entry matters as much as the greyed editor: it is what lets validate pass the
  // empty region.
  QVERIFY(u.subject("ST")->checkFlag(XEF_DISABLED));
  u.type("L", QStringLiteral("Львів"));
  QVERIFY(st->isEnabled());
  QVERIFY(!u.subject("ST")->checkFlag(XEF_DISABLED));
  // Choosing another city opens the field again but does not bring the former region back.
  QVERIFY(st->getUCTextValue().isEmpty());
}

void OwnerDialogTest::serialNumberOfProfiles_data() {
  QTest::addColumn<int>("profile");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("shown");
  // The fourth character after the last dash becomes the profile's number less 19. For profile 20
  // that is 1, so the digits 12345678 turn into 12315678; profiles 21 and 22 put 2 and 3 there.
  QTest::newRow("profile 20") << 20 << QStringLiteral("UA-12345678") << QStringLiteral("UA-12315678");
  QTest::newRow("profile 21") << 21 << QStringLiteral("UA-12345678") << QStringLiteral("UA-12325678");
  // Two dashes show that the last one counts: from it the fourth character is the final zero,
  // which becomes 3. Counting from the first dash would change a digit further left.
  QTest::newRow("profile 22") << 22 << QStringLiteral("A-B-0000") << QStringLiteral("A-B-0003");
  // With only three characters after the dash there is no fourth to replace, and the value stays
  // whole.
  QTest::newRow("three after the dash") << 22 << QStringLiteral("UA-123") << QStringLiteral("UA-123");
  QTest::newRow("other profile") << 30 << QStringLiteral("UA-12345678") << QStringLiteral("UA-12345678");
}

void OwnerDialogTest::serialNumberOfProfiles() {
  QFETCH(int, profile);
  QFETCH(QString, value);
  QFETCH(QString, shown);
  Form u(profile);
  // Set before the form opens, since the digit is put in while the dialog is being prepared, not
  // while the user types.
  u.subject("serialNumber")->setValue(TCString(value.toUtf8().constData()));
  u.open();
  QCOMPARE(u.editor("serialNumber")->getUCTextValue(), shown);
}

void OwnerDialogTest::aidKeys() {
  Form u(21, ZEX_RPM_ASK_NEW_PASSWORD);
  TEditUserParmsForm* f = u.open();
  // Some text is needed in the field, or the emptying by the next key could not be told from a
  // field that was never filled.
  f->PasswordEdit->setText(QStringLiteral("something"));
  // No test password in the policy: Ctrl+Alt+1 and a double click empty both fields.
  QTest::keyClick(u.editor("SN"), Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
  QVERIFY(f->PasswordEdit->text().isEmpty() && f->PasswordConfirm->text().isEmpty());
  // Ctrl+Alt+3: the settings' test password, none unless set.
  QTest::keyClick(u.editor("SN"), Qt::Key_3, Qt::ControlModifier | Qt::AltModifier);
  QVERIFY(f->PasswordEdit->text().isEmpty());
  setOwnerDialogTestPassword(QStringLiteral("Test1234"));
  QTest::keyClick(u.editor("SN"), Qt::Key_3, Qt::ControlModifier | Qt::AltModifier);
  QCOMPARE(f->PasswordEdit->text(), QStringLiteral("Test1234"));
  QCOMPARE(f->PasswordConfirm->text(), QStringLiteral("Test1234"));
  // The test password is global to the program, so it is cleared again for the tests that follow.
  setOwnerDialogTestPassword(QString());
  // Ctrl+Alt+N: a test user of this second.
  QTest::keyClick(u.editor("SN"), Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
  const QString cn = QString::fromUtf8(u.subject("CN")->getValue().c_str());
  QVERIFY2(QRegularExpression(QStringLiteral("^TestUser \\d{8}_?\\d{6}$")).match(cn).hasMatch(), qPrintable(cn));
  QCOMPARE(u.editor("CN")->getUCTextValue(), cn);
  const QString uid = QString::fromUtf8(u.ext("zelmarExtUserID")->getValue().c_str());
  // The user identifier is the same name without blanks: "TestUser 12345678_123456" gives
  // "TestUser12345678_123456".
  QCOMPARE(uid, QString(cn).remove(QLatin1Char(' ')));
  // The fields still held Test1234 when the key was pressed, so the new test user has emptied
  // them.
  QVERIFY(f->PasswordEdit->text().isEmpty());
}

void OwnerDialogTest::taxNumberFillAndIdCard() {
  Form u(21);
  u.names();
  // Both entries are set up before open: the tax number becomes mandatory, and the passport number
  // gets a mask of two characters and six digits.
  u.ext("DRFOU_Code")->setFlags(false, XEF_OPTIONAL);
  u.ext("zelmarPSPNumber")->setInputMask("XX999999;_");
  TEditUserParmsForm* f = u.open();
  f->tv1->setCurrentItem(f->nodeOf(u.ext("subjectDirectoryAttributes")));
  QVERIFY(f->CEditorsBox1->entry() == u.ext("subjectDirectoryAttributes"));
  // The passport number fills an empty tax number, transliterated and in capitals.
  u.type("zelmarPSPNumber", QStringLiteral("ав123456"));
  const QString filled = u.editor("DRFOU_Code")->getUCTextValue();
  // Only the two ends are compared: "ав" has to become "AV" and the six digits have to follow
  // unchanged.
  QVERIFY2(filled.startsWith(QStringLiteral("AV")) && filled.endsWith(QStringLiteral("123456")), qPrintable(filled));
  // A tax number typed already stays.
  u.type("DRFOU_Code", QStringLiteral("1234567890"));
  u.type("zelmarPSPNumber", QStringLiteral("ка654321"));
  QCOMPARE(u.editor("DRFOU_Code")->getUCTextValue(), QStringLiteral("1234567890"));
  // An UNZR makes the passport number the number of an ID card, and back.
  TCompoundEdit* psp = u.editor("zelmarPSPNumber");
  u.type("unzr", QStringLiteral("19900101-12345"));
  QCOMPARE(psp->inputMask(), QStringLiteral("999999999;_"));
  QCOMPARE(f->CEditorsBox1->labelOf(psp)->text(), QStringLiteral("№ ID-карты:"));
  // The old number, two letters and six digits, cannot fit a mask of nine digits, so it is dropped
  // with the change.
  QVERIFY(psp->getUCTextValue().isEmpty());
  // The node shown again keeps the card number with the card's mask.
  psp->setText(QStringLiteral("123456789"));
  f->tv1->setCurrentItem(f->nodeOf(&f->subjectEntry));
  QCOMPARE(QString::fromUtf8(u.ext("zelmarPSPNumber")->getValue().c_str()), QStringLiteral("123456789"));
  f->tv1->setCurrentItem(f->nodeOf(u.ext("subjectDirectoryAttributes")));
  // Fetched again because the node was left and shown anew; the pointer taken before belongs to
  // the earlier display of the node.
  psp = u.editor("zelmarPSPNumber");
  QCOMPARE(psp->getUCTextValue(), QStringLiteral("123456789"));
  QCOMPARE(psp->inputMask(), QStringLiteral("999999999;_"));
  // Emptying the UNZR returns the passport's mask and label, so the card form lasts only as long
  // as there is an UNZR.
  u.type("unzr", QString());
  QCOMPARE(psp->inputMask(), QStringLiteral("XX999999;_"));
  QVERIFY(f->CEditorsBox1->labelOf(psp)->text() != QStringLiteral("№ ID-карты:"));
}

void OwnerDialogTest::emailDomainOfTheCentre() {
  registerCFGMacro("CA_DOMAIN", "ca.example.ua");
  TCXProfileDescriptor* pd = getXProfileInt(21);
  // The descriptor is shared by all makers of profile 21, so the flag reaches the form made below
  // and has to be cleared again.
  pd->setFlags(4, true);
  {
    Form u(21);
    u.names();
    TEditUserParmsForm* f = u.open();
    f->tv1->setCurrentItem(f->nodeOf(u.ext("subjectAltName")));
    QCOMPARE(u.editor("email")->getUCTextValue(), QStringLiteral("@ca.example.ua"));
  }
  pd->setFlags(4, false);
  // The macro is still registered at this point, so the empty address shows that the flag, not the
  // missing domain, decides the filling.
  Form u(21);
  u.names();
  TEditUserParmsForm* f = u.open();
  f->tv1->setCurrentItem(f->nodeOf(u.ext("subjectAltName")));
  QVERIFY(u.editor("email")->getUCTextValue().isEmpty());
  unregisterCFGMacro("CA_DOMAIN");
}

void OwnerDialogTest::passwordGroupAndOk_data() {
  QTest::addColumn<uint>("flags");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("confirmation");
  QTest::addColumn<bool>("enabled");
  // Without bit 8 the group is hidden and the empty passwords do not hold back the OK button.
  QTest::newRow("group hidden") << 0u << QString() << QString() << true;
  QTest::newRow("empty") << 8u << QString() << QString() << false;
  QTest::newRow("short") << 8u << QStringLiteral("Pass1") << QStringLiteral("Pass1") << false;
  // Ten characters as typed but six without the outer blanks: the minimum length is measured on
  // the trimmed text.
  QTest::newRow("short once trimmed") << 8u << QStringLiteral("  Pass12  ") << QStringLiteral("  Pass12  ") << false;
  QTest::newRow("case differs") << 8u << QStringLiteral("Password1") << QStringLiteral("password1") << false;
  QTest::newRow("equal") << 8u << QStringLiteral("Password1") << QStringLiteral("Password1") << true;
  // Equality, unlike the length, is judged on the text as typed, so one leading blank is a
  // difference.
  QTest::newRow("blanks differ") << 8u << QStringLiteral(" Password1") << QStringLiteral("Password1") << false;
  // 136 is 128 + 8: the change bit only alters the group's title, and bit 8 is still needed to
  // show the group.
  QTest::newRow("change wording") << 136u << QStringLiteral("Password1") << QStringLiteral("Password1") << true;
  // Kept as typed; the limits count characters, so 32 Cyrillic letters (64 bytes) and 32
  // three-byte signs are taken whole.
  QTest::newRow("32 Cyrillic letters") << 8u << QString(32, QChar(0x416)) << QString(32, QChar(0x416)) << true;
  // These take 96 bytes in UTF-8, three for each sign, the widest case among the rows.
  QTest::newRow("32 three-byte signs") << 8u << QString(32, QChar(0x20AC)) << QString(32, QChar(0x20AC)) << true;
}

void OwnerDialogTest::passwordGroupAndOk() {
  QFETCH(uint, flags);
  QFETCH(QString, password);
  QFETCH(QString, confirmation);
  QFETCH(bool, enabled);
  Form u(21, flags);
  TEditUserParmsForm* f = u.open();
  QCOMPARE(f->passwordGroupShown(), (flags & 8) != 0);
  QCOMPARE(f->grpPassword->title(), (flags & 128) ? QStringLiteral("Смена пароля") : QStringLiteral("Ввод пароля"));
  f->PasswordEdit->setText(password);
  f->PasswordConfirm->setText(confirmation);
  QCOMPARE(f->btnOk->isEnabled(), enabled);
  // The action is checked beside the button, so that accepting by either way is allowed under the
  // same condition.
  QCOMPARE(f->actAccept->isEnabled(), enabled);
}

void OwnerDialogTest::cancelAsks() {
  Form u(21);
  TEditUserParmsForm* f = u.open();
  f->show();
  Modal no;
  // Answering No must leave the dialog open with the generation still going on; the second round
  // answers Yes to the same question.
  no.answers = {[](QDialog* d) { d->done(mrNo); }};
  no.arm();
  f->reject();
  QCOMPARE(no.seen.value(0), QStringLiteral("box:Отменить генерацию ключей?"));
  QVERIFY(f->isVisible());
  Modal yes;
  yes.answers = {[](QDialog* d) { d->done(mrYes); }};
  yes.arm();
  f->reject();
  QVERIFY(!f->isVisible());
  QCOMPARE(f->result(), int(QDialog::Rejected));
}

void OwnerDialogTest::makePasswordCallback() {
  char buffer[33] = {};
  {
    Form u(21);
    // The form has to be alive here: while it exists the password callbacks are its own, and its
    // destruction at the end of this block is part of the test.
    u.open();
    // No default container password set: the new-password dialog asks (cancelled here).
    setCTXDef_p("");
    Modal asked;
    asked.arm();
    QVERIFY(!makePassSDKDlg(buffer, sizeof buffer, nullptr));
    QCOMPARE(asked.seen, QStringList{QStringLiteral("other:TMakePasswordForm")});
    QCOMPARE(buffer[0], '\0');
    // The default of the settings answers without a dialog.
    static const char kDefault[] = "Default123";
    setCTXDef_p(kDefault);
    Modal none;
    none.arm();
    QVERIFY(makePassSDKDlg(buffer, sizeof buffer, nullptr));
    QCOMPARE(QByteArray(buffer), QByteArray(kDefault));
    QVERIFY(none.seen.isEmpty());
    // Emptied again, or the call after this block would be answered from the default and never
    // show its dialog.
    setCTXDef_p("");
  }
  // Once the dialog is gone, the program's own password dialogs are back.
  void* user = nullptr;
  // The form has been destroyed by now, and the callback registered is again the program's own.
  QVERIFY(getGPCBK(&user) == getPasswordDlg);
  Modal asked;
  asked.arm();
  QVERIFY(!makePassSDKDlg(buffer, sizeof buffer, nullptr));
  QCOMPARE(asked.seen, QStringList{QStringLiteral("other:TMakePasswordForm")});
}

void OwnerDialogTest::picture() {
  Form u(21, ZEX_RPM_ASK_NEW_PASSWORD | ZEX_RPM_PASSWORD_CHANGE);
  u.subject("SN")->setValue("Петренко");
  u.subject("GN")->setValue("Петро Іванович");
  u.subject("CN")->setValue("Петренко Петро Іванович");
  u.subject("O")->setValue("ТОВ \"Зелмар\"");
  u.subject("L")->setValue("Львів");
  TEditUserParmsForm* f = u.open();
  // The caption normally comes from the maker's prepare, which this test does not run, so it is
  // set by hand for the picture.
  f->setWindowTitle(QStringLiteral("Генерация ключей Користувач"));
  f->PasswordEdit->setText(QStringLiteral("Password1"));
  f->PasswordConfirm->setText(QStringLiteral("Password1"));
  // The subject's rows are labelled with the system's captions of the objects, not
  // libcrypto's names; a required entry carries the mark.
  QCOMPARE(f->CEditorsBox1->labelOf(u.editor("CN"))->text(),
           QString::fromUtf8(zexObjectCaption(NID_commonName)) + QStringLiteral("*:"));
  // Guards the comparison above, which would also hold if the caption function merely returned
  // libcrypto's name.
  QVERIFY(QString::fromUtf8(zexObjectCaption(NID_commonName)) != QStringLiteral("commonName"));
  QVERIFY2(f->CEditorsBox1->labelOf(u.editor("O"))->text().startsWith(QString::fromUtf8(zexObjectCaption(NID_organizationName))),
           qPrintable(f->CEditorsBox1->labelOf(u.editor("O"))->text()));
  f->show();
  QVERIFY(QTest::qWaitForWindowExposed(f));
  QVERIFY(f->grab().save(wstest::pngPath(QStringLiteral("owner_dialog.png"))));
  f->hide();
}

void OwnerDialogTest::makerChangesThePasswordThroughTheDialog() {
  // The maker's prepare loads this template before it shows the dialog; without it the call would
  // fail before any password was asked for.
  QVERIFY(kgtest::installShippedTemplate(env_->path(QStringLiteral("tmpl"))));
  const QString file = env_->path(QStringLiteral("change.pfx"));
  QVERIFY(kgtest::makeContainer(file.toUtf8().constData(), kPassword));
  TZeX509Csp csp;
  QCOMPARE(csp.load(file.toUtf8().constData(), kPassword), 0u);
  const QString typed = QStringLiteral(" NewPass12 ");
  // The full size is required: after a successful change prepare copies that many bytes back,
  // however short the password is.
  char password[kPasswordBufferSize] = {};
  std::strcpy(password, kPassword);
  {
    // Cancelled: the maker reports it and nothing changes.
    TCRequestParamMaker maker(getXProfileInt(21), &csp);
    TCFlags<unsigned long> options(ZEX_RPM_ASK_NEW_PASSWORD | ZEX_RPM_PASSWORD_CHANGE);
    Modal modal;
    // Two windows come in turn: the owner dialog is rejected, and the question whether to cancel
    // the generation is then answered Yes.
    modal.answers = {[](QDialog* d) { d->reject(); }, [](QDialog* d) { d->done(mrYes); }};
    modal.arm();
    QCOMPARE(maker.prepare(options, password, nullptr), 0xC0800024u);
    QCOMPARE(QByteArray(password), QByteArray(kPassword));
  }
  // Answer of the dialog: the names and the new password, typed with blanks round it.
  auto answer = [typed](QDialog* d) {
    auto* f = qobject_cast<TEditUserParmsForm*>(d);
    QVERIFY(f != nullptr);
    f->CEditorsBox1->editorByName("SN")->setUCTextValue(QStringLiteral("Петренко"));
    f->CEditorsBox1->editorByName("GN")->setUCTextValue(QStringLiteral("Петро"));
    // The common name is left untyped, as profile 21 composes it from the two names; the maker's
    // entry is checked for it below.
    f->PasswordEdit->setText(typed);
    f->PasswordConfirm->setText(typed);
    f->btnOk->click();
  };
  // A second maker over the same container, whose password is still the old one after the
  // cancelled attempt.
  TCRequestParamMaker maker(getXProfileInt(21), &csp);
  TCFlags<unsigned long> options(ZEX_RPM_ASK_NEW_PASSWORD | ZEX_RPM_PASSWORD_CHANGE);
  QString caption;
  // Armed before prepare, which blocks while the dialog is open; the title has to be read inside
  // the callback, while the dialog exists.
  whenModal([&](QDialog* d) {
    caption = d->windowTitle();
    answer(d);
  });
  QCOMPARE(maker.prepare(options, password, nullptr), 0u);
  QVERIFY2(caption.startsWith(QStringLiteral("Генерация ключей Користувач, алгоритм: ")), qPrintable(caption));
  // The buffer now holds the new password with both outer blanks, since it is trimmed for the
  // length check only.
  QCOMPARE(QByteArray(password), typed.toUtf8());
  QCOMPARE(QString::fromUtf8(maker.nameList().findByName("CN", false)->getValue().c_str()),
           QStringLiteral("Петренко Петро"));
  QCOMPARE(maker.generateKeys(&csp, ZEX_RPM_SIGN_KEY, nullptr, 0), 0u);
  // A fresh object reads the file from disk, so the old password failing and the new one opening
  // it show that the change was really saved.
  TZeX509Csp back;
  QVERIFY(back.load(file.toUtf8().constData(), kPassword) != 0u);
  QCOMPARE(back.load(file.toUtf8().constData(), password), 0u);
}

// The class is fully declared above, so the main function may stand before the definition of the
// last test.
QTEST_MAIN(OwnerDialogTest)

// In Ukrainian, as a new user sees it: the tree, the password group of a password change and
// the ID card's label, which the dialog sets after its form was translated, read in Ukrainian
// too, and nothing the dialog shows keeps a letter Ukrainian does not have.
void OwnerDialogTest::speaksUkrainian() {
  QCOMPARE(initTranslationSystem((QString::fromUtf8(ZE_BIN_DIR) + QStringLiteral("/ZeX509Translations.transl")).toUtf8().constData(), 2),
           0u);
  QCOMPARE(getCurrentLanguageID(), 2);
  // Built after the translations are loaded, because the form and its tree take their texts while
  // they are being made.
  Form u(21, ZEX_RPM_ASK_NEW_PASSWORD | ZEX_RPM_PASSWORD_CHANGE);
  // Filled names are needed for the walk below, which leaves the owner node.
  u.names();
  TEditUserParmsForm* f = u.open();
  f->resize(976, 595);
  f->show();
  QCOMPARE(f->tv1->topLevelItem(0)->text(0), QStringLiteral("Параметри власника"));
  QCOMPARE(f->tv1->topLevelItem(1)->text(0), QStringLiteral("Доповнення X.509"));
  QCOMPARE(f->grpPassword->title(), QStringLiteral("Зміна пароля"));
  QStringList left = apptest::russianTexts(apptest::visibleTexts(f));
  // Every node of the tree, with the ID card's number asked for on its node.
  for (QTreeWidgetItemIterator it(f->tv1); *it != nullptr; ++it) {
    f->tv1->setCurrentItem(*it);
    if (f->CEditorsBox1->entry() == u.ext("subjectDirectoryAttributes")) {
      u.type("unzr", QStringLiteral("19900101-12345"));
      QCOMPARE(f->CEditorsBox1->labelOf(u.editor("zelmarPSPNumber"))->text(), QStringLiteral("№ ID-картки:"));
      f->grab().save(wstest::pngPath(QStringLiteral("owner_dialog_uk.png")));
    }
    left += apptest::russianTexts(apptest::visibleTexts(f));
  }
  // Labels common to several nodes are collected once for each node visited, so repeats are
  // removed to keep a failure report short.
  left.removeDuplicates();
  f->hide();
  // Cleared before the final check, since a failing QVERIFY2 returns at once and would leave the
  // program in Ukrainian.
  clearTranslations();
  QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
}

#include "owner_dialog_test.moc"
