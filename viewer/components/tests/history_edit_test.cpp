// History edits and the registry functions: the stored layout, defaults, limits, the
// history carried across two widget instances, pop-up list keys and incremental search.
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "CompoundHistoryEdit.h"
#include "HistoryEdit.h"
#include "RegistryUtils.h"
#include "TestSupport.h"

namespace {

QString readValue(const char* key, const char* name) {
  ZRegKey k = 0;
  TCString v;
  if (zRegOpenKey(ZREG_HKEY_CURRENT_USER, key, ZREG_READ, &k) != ZREG_OK) return "<no key>";
  if (zRegGetString(k, name, v) != ZREG_OK) v = "<no value>";
  zRegCloseKey(k);
  return QString::fromUtf8(v.c_str());
}

void writeValue(const char* key, const char* name, const char* text) {
  ZRegKey k = 0;
  QCOMPARE(zRegCreateKey(ZREG_HKEY_CURRENT_USER, key, ZREG_WRITE, &k), ZREG_OK);
  zRegSetString(k, name, text);
  zRegCloseKey(k);
}

// A form with a history edit and a second edit to move the focus to.
struct Form {
  QWidget w;
  TCompoundHistoryEdit* edit;
  QLineEdit* other;
  explicit Form(const char* formName = "CInputForm", const char* editName = "hedt1") {
    w.setObjectName(formName);
    auto* lay = new QVBoxLayout(&w);
    edit = new TCompoundHistoryEdit(&w);
    edit->setObjectName(editName);
    other = new QLineEdit(&w);
    lay->addWidget(edit);
    lay->addWidget(other);
    w.resize(240, 80);
  }
  // Types the text into the edit and leaves it, as a user does.
  void enter(const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    other->setFocus();
  }
};

}  // namespace

class HistoryEditTest : public QObject {
  Q_OBJECT

 private slots:
  void registryFunctions() {
    TempRegistry reg;
    ZRegKey k = 0;
    QCOMPARE(zRegCreateKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\T", ZREG_WRITE, &k), ZREG_OK);
    int i = 0;
    QCOMPARE(regReadInt(k, "missing", i, 42), -1);
    QCOMPARE(i, 42);
    QCOMPARE(regWriteInt(k, "n", -7), 0);
    QCOMPARE(regReadInt(k, "n", i, 0), 0);
    QCOMPARE(i, -7);

    // A value of exactly len characters comes back cut to len - 1; a missing one gives the default.
    char buf[6];
    QCOMPARE(regWriteString(k, "s", "abcdef"), 0);
    QCOMPARE(regReadString(k, "s", buf, 6, "d"), 0);
    QCOMPARE(QByteArray(buf), QByteArray("abcde"));
    QCOMPARE(regReadString(k, "nope", buf, 6, "dflt"), -1);
    QCOMPARE(QByteArray(buf), QByteArray("dflt"));
    QCOMPARE(regWriteString(k, "u", "їжак"), 0);  // never cut inside a letter
    QCOMPARE(regReadString(k, "u", buf, 6, ""), 0);
    QCOMPARE(QString::fromUtf8(buf), QString::fromUtf8("їж"));
    QCOMPARE(regReadInt(k, "s", i, 3), -1);  // a string is no integer
    QCOMPARE(i, 3);

    const unsigned char bin[4] = {1, 2, 3, 4};
    unsigned char back[4] = {};
    QCOMPARE(regWriteBin(k, "b", bin, 4), 0);
    QCOMPARE(regReadBin(k, "b", back, 4), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(back), 4), QByteArray("\x01\x02\x03\x04", 4));

    QStringList list{"one", "два", "three"};
    QCOMPARE(regWriteStringList(k, "L", &list), 0);
    QStringList back2;
    QCOMPARE(regReadStringList(k, "L", &back2), 0);
    QCOMPARE(back2, list);
    // Lines come back whole, however long: a line may be a path.
    const QStringList paths{QStringLiteral("/tmp/") + QString(2000, QLatin1Char('p')),
                            QStringLiteral("/tmp/") + QString(1500, QChar(u'ж'))};
    QCOMPARE(regWriteStringList(k, "P", &paths), 0);
    QCOMPARE(regReadStringList(k, "P", &back2), 0);
    QCOMPARE(back2, paths);
    // Count 5 but no line 2: -1 with lines 0 and 1 read.
    regWriteInt(k, "G_Count", 5);
    regWriteString(k, "G_Value_0", "a");
    regWriteString(k, "G_Value_1", "b");
    QCOMPARE(regReadStringList(k, "G", &back2), -1);
    QCOMPARE(back2, (QStringList{"a", "b"}));
    // A list name that leaves no room for its value names is refused.
    const QByteArray longName(125, 'n');
    QCOMPARE(regWriteStringList(k, longName.constData(), &list), -1);
    zRegCloseKey(k);

    QVERIFY(existRegistryEntry("Software\\Zelmar\\T", 0));
    QVERIFY(existRegistryEntry("software\\zelmar\\t", ZREG_HKEY_CURRENT_USER));
    QVERIFY(!existRegistryEntry("Software\\Zelmar\\None", 0));
    QCOMPARE(mkRootKey(hkCURRENT_USER), ZREG_HKEY_CURRENT_USER);
  }

  void defaultsAndStoredLayout() {
    TempRegistry reg;
    Form f;
    QVERIFY(!f.edit->GetButtonVisible());
    f.edit->SetSaveHistory(true);
    QVERIFY(f.edit->GetButtonVisible());
    QCOMPARE(f.edit->RegInfo().Key(), TCString("Software\\Zelmar\\CInputForm"));
    QCOMPARE(f.edit->RegInfo().ValueName(), TCString("hedt1"));
    QVERIFY(showActive(&f.w));
    QVERIFY(savePng(&f.w, "history_edit_empty"));
    f.enter("earlier");
    f.enter("later");
    QCOMPARE(readValue("Software\\Zelmar\\CInputForm", "hedt1"), QString("later\r\nearlier\r\n"));
    QCOMPARE(readValue("Software\\Zelmar\\CInputForm", "hedt1_value"), QString("<no value>"));

    // Clearing the list and saving writes nothing.
    f.edit->ClearHistory();
    QVERIFY(f.edit->Save());
    QCOMPARE(readValue("Software\\Zelmar\\CInputForm", "hedt1"), QString("later\r\nearlier\r\n"));
  }

  void historySurvivesTheWidgetWithSuffixAndValue() {
    TempRegistry reg;
    struct Suffix {
      Suffix() { SetHistKeySuffix("op1"); }
      ~Suffix() { SetHistKeySuffix(""); }
    } suffix;
    {
      Form f;
      f.edit->setRegParams("Software\\Zelmar\\Search", "find", false);
      f.edit->SetSaveValue(true);
      QVERIFY(showActive(&f.w));
      f.enter("alpha");
      f.enter("Beta");
      f.enter("gamma");
      f.enter("BETA");  // same text in other letters: moved to the head, not doubled
      f.edit->setFocus();
      f.edit->selectAll();
      QTest::keyClicks(f.edit, "current");
    }  // closing the form leaves the edit: the history and the value are saved
    QCOMPARE(readValue("Software\\Zelmar\\Search\\op1", "find"), QString("current\r\nBETA\r\ngamma\r\nalpha\r\n"));
    QCOMPARE(readValue("Software\\Zelmar\\Search\\op1", "find_value"), QString("current"));
    QCOMPARE(readValue("Software\\Zelmar\\Search", "find"), QString("<no value>"));

    Form g;
    g.edit->setRegParams("Software\\Zelmar\\Search", "find", false);
    g.edit->SetSaveValue(true);
    QVERIFY(showActive(&g.w));
    g.edit->setFocus();
    QTRY_COMPARE(g.edit->GetItems(), (QStringList{"current", "BETA", "gamma", "alpha"}));
    QCOMPARE(g.edit->text(), QString("current"));  // the stored value
    // An edit destroyed while another control has the focus saves its history, not its value.
    g.other->setFocus();
    g.edit->setText("late");
    delete g.edit;
    QCOMPARE(readValue("Software\\Zelmar\\Search\\op1", "find"), QString("late\r\ncurrent\r\nBETA\r\ngamma\r\nalpha\r\n"));
    QCOMPARE(readValue("Software\\Zelmar\\Search\\op1", "find_value"), QString("current"));
  }

  void sizeLimits() {
    TempRegistry reg;
    Form f;
    f.edit->SetSaveHistory(true);
    f.edit->SetMaxHistCount(5);
    f.edit->SetItems({"l0", "l1", "l2", "l3", "l4"});
    QVERIFY(showActive(&f.w));
    f.enter("new");
    QCOMPARE(f.edit->GetItems(), (QStringList{"new", "l0", "l1", "l2", "l3"}));
    f.edit->SetMaxHistCount(2);
    QCOMPARE(f.edit->GetItems(), (QStringList{"new", "l0"}));
    f.edit->SetMaxHistCount(0);
    QVERIFY(f.edit->GetItems().isEmpty());
    f.enter("ignored");
    QVERIFY(!f.edit->GetItems().contains("ignored"));
    QCOMPARE(readValue("Software\\Zelmar\\CInputForm", "hedt1"), QString("new\r\nl0\r\nl1\r\nl2\r\nl3\r\n"));

    // A stored history longer than the limit is cut to it when read.
    writeValue("Software\\Zelmar\\Long", "v", "a\r\nb\r\n\r\nc\r\nd\r\n");
    Form g;
    g.edit->setRegParams("Software\\Zelmar\\Long", "v", false);
    g.edit->setMaxHCount(3);
    QVERIFY(g.edit->Load());
    QCOMPARE(g.edit->GetItems(), (QStringList{"a", "b", "c"}));

    // Without a parent nothing is added.
    TCompoundHistoryEdit lone;
    lone.AddHistoryStr("x");
    QVERIFY(lone.GetItems().isEmpty());
  }

  void passwordHistoryIsNotKept() {
    TempRegistry reg;
    Form f;
    f.edit->SetSaveHistory(true);
    f.edit->SetSaveValue(true);
    f.edit->setEchoMode(QLineEdit::Password);
    QVERIFY(showActive(&f.w));
    f.enter("s3cret");
    QVERIFY(f.edit->GetItems().isEmpty());
    QVERIFY(!existRegistryEntry("Software\\Zelmar\\CInputForm", 0));
  }

  void failedSaveIsReportedOnce() {
    TempRegistry reg;
    // The store's file would lie below a plain file: every write fails.
    QFile blocker(reg.dir.filePath("plain"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("ZEX_REGISTRY_FILE", reg.dir.filePath("plain/registry").toUtf8());
    Form f;
    f.edit->SetSaveHistory(true);
    QSignalSpy failed(f.edit, &TCompoundHistoryEdit::historySaveFailed);
    QVERIFY(showActive(&f.w));
    f.enter("one");
    f.enter("two");
    QCOMPARE(failed.count(), 1);
    QCOMPARE(f.edit->GetItems(), (QStringList{"two", "one"}));  // the list itself is kept
  }

  void componentNameAndMaskValue() {
    Form f;
    f.edit->setText("hedt1");  // as a designer leaves a new component
    QCOMPARE(f.edit->text(), QString());
    f.edit->setInputMask("99.99;_");
    f.edit->setText("12");
    QCOMPARE(f.edit->getUCTextValue(), QString());  // blanks still showing: no value
    f.edit->setText("1234");
    QCOMPARE(f.edit->getUCTextValue(), QString("12.34"));
    QVERIFY(f.edit->setUCTextValue(""));  // an empty text leaves a masked edit alone
    QCOMPARE(f.edit->getUCTextValue(), QString("12.34"));
    QVERIFY(f.edit->usesBlankSymbol('_'));
    TCompoundHistoryEdit plain;
    QVERIFY(plain.usesBlankSymbol(QChar(0)));
    QVERIFY(!plain.usesBlankSymbol('_'));
  }

  void popupListKeysAndSearch() {
    Form f;
    f.edit->SetButtonVisible(true);
    f.edit->SetItems({"alpha", "Каштан", "кавун", "ґанок", "Єнот"});
    QVERIFY(showActive(&f.w));
    f.edit->setFocus();

    // Closed list: Up without Ctrl does nothing, Ctrl+Down steps and fills the edit.
    QTest::keyClick(f.edit, Qt::Key_Up);
    QCOMPARE(f.edit->text(), QString());
    QTest::keyClick(f.edit, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(f.edit->text(), QString("alpha"));
    QTest::keyClick(f.edit, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(f.edit, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(f.edit->GetItemIndex(), 2);
    f.edit->setText("typed over");
    QTest::keyClick(f.edit, Qt::Key_Escape);  // puts the selected line back
    QCOMPARE(f.edit->text(), QString("кавун"));

    // The button opens the list; typed letters search it in any case.
    f.edit->clear();
    QTest::mouseClick(f.edit->button(), Qt::LeftButton);
    QVERIFY(f.edit->GetDroppedDown());
    QVERIFY(savePng(f.edit->list(), "history_popup_open"));
    typeText(f.edit, "ка");
    QCOMPARE(f.edit->list()->currentItem()->text(), QString("Каштан"));
    typeText(f.edit, "в");
    QCOMPARE(f.edit->list()->currentItem()->text(), QString("кавун"));
    QTest::keyClick(f.edit, Qt::Key_Return);
    QVERIFY(!f.edit->GetDroppedDown());
    QCOMPARE(f.edit->text(), QString("кавун"));
    QCOMPARE(f.edit->selectedText(), QString("кавун"));

    // Ukrainian letters outside the Russian alphabet extend the search too.
    f.edit->clear();
    f.edit->SetDroppedDown(true);
    typeText(f.edit, "є");
    QCOMPARE(f.edit->list()->currentItem()->text(), QString("Єнот"));
    // A click outside closes the list and still reaches what was clicked.
    QTest::mouseClick(f.other, Qt::LeftButton);
    QVERIFY(!f.edit->GetDroppedDown());

    // Ctrl+D with the list open empties the list (not the registry).
    f.edit->setFocus();
    f.edit->SetDroppedDown(true);
    QTest::keyClick(f.edit, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(f.edit->list()->count(), 0);
    f.edit->SetDroppedDown(false);
    f.edit->SetNoDrop(true);
    f.edit->SetDroppedDown(true);
    QVERIFY(!f.edit->GetDroppedDown());
  }

  void readOnlyPickListOpensOnEntering() {
    Form f;
    f.edit->SetItems({"first", "second", "third"});
    f.edit->setReadOnly(true);
    QVERIFY(showActive(&f.w));
    f.other->setFocus();
    f.edit->setFocus();
    QTRY_VERIFY(f.edit->GetDroppedDown());
    QTest::keyClicks(f.edit, "th");
    QCOMPARE(f.edit->text(), QString("th"));  // the search text is shown in a read-only edit
    QTest::keyClick(f.edit, Qt::Key_Backspace);
    QCOMPARE(f.edit->text(), QString("t"));
    QTest::keyClick(f.edit, Qt::Key_Down);
    QTest::keyClick(f.edit, Qt::Key_Return);
    QCOMPARE(f.edit->text(), QString("first"));
    // Enter on a closed list moves to the next control.
    QTest::keyClick(f.edit, Qt::Key_Return);
    QTRY_VERIFY(f.other->hasFocus());
  }

  void comboHistoryEdit() {
    TempRegistry reg;
    {
      QWidget form;
      form.setObjectName("FindForm");
      auto* lay = new QVBoxLayout(&form);
      auto* h = new THistoryEdit(&form);
      h->setObjectName("hedFind");
      auto* other = new QLineEdit(&form);
      lay->addWidget(h);
      lay->addWidget(other);
      h->SetSaveHistory(true);
      QCOMPARE(h->RegInfo().Key(), TCString("Software\\Zelmar\\FindForm"));
      QCOMPARE(h->RegInfo().ValueName(), TCString("hedFind"));
      QVERIFY(showActive(&form));
      h->SetHText("first");
      h->setFocus();
      h->lineEdit()->selectAll();
      QTest::keyClicks(h, "Second");
      other->setFocus();
      QCOMPARE(readValue("Software\\Zelmar\\FindForm", "hedFind"), QString("Second\r\nfirst\r\n"));
      QVERIFY(savePng(&form, "combo_history_edit"));
    }
    QWidget form;
    form.setObjectName("FindForm");
    auto* h = new THistoryEdit(&form);
    h->setObjectName("hedFind");
    h->SetSaveHistory(true);
    QVERIFY(h->Load());
    QCOMPARE(h->count(), 2);
    QCOMPARE(h->itemText(0), QString("Second"));
    h->SetNewValueName("other");
    QCOMPARE(h->count(), 0);

    // A stored history of long paths (a location prompt's) comes back whole, each path as saved.
    QStringList paths;
    QString text;
    for (int i = 0; i < 5; ++i) {
      paths << QStringLiteral("/home/оператор/%1/keys-%2.pfx").arg(QString(2000, QChar(u'к'))).arg(i);
      text += paths.last() + QStringLiteral("\r\n");
    }
    writeValue("Software\\Zelmar\\FindForm", "paths", text.toUtf8().constData());
    h->SetNewValueName("paths");
    QVERIFY(h->Load());
    QCOMPARE(h->history(), paths);
  }
};

QTEST_MAIN(HistoryEditTest)
#include "history_edit_test.moc"
