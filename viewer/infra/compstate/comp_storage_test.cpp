// Stored window state and control properties: the registry layout, the value kinds, the
// corrections of a restored window, references between forms and the hooks on the window.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QWidget>

#include "TestSupport.h"
#include "compstate/CompStorage.h"
#include "stores/ConfigStores.h"

// A control with one property of each kind the storage knows.
class Knobs : public QWidget {
  Q_OBJECT
 public:
  // Registered with the meta-object system, so a value can be stored by its member name: Gamma is
  // expected in the registry as the text "Gamma", not as 2.
  enum Mode { Alpha, Beta, Gamma };
  Q_ENUM(Mode)
  enum Part { PartA = 1, PartB = 2, PartC = 4 };
  // The members are single bits, so a set can be taken apart into names: PartA | PartC is 5 and is
  // expected as "PartA,PartC".
  Q_DECLARE_FLAGS(Parts, Part)
  Q_FLAG(Parts)
  Q_PROPERTY(Mode mode MEMBER mode)
  Q_PROPERTY(Parts parts READ getParts WRITE setParts)
  Q_PROPERTY(bool Flag MEMBER flag)
  Q_PROPERTY(int Count MEMBER count)
  Q_PROPERTY(qlonglong Big MEMBER big)
  Q_PROPERTY(QString Title MEMBER title)
  Q_PROPERTY(double Ratio MEMBER ratio)
  Q_PROPERTY(QStringList Lines MEMBER lines)
  Q_PROPERTY(QLabel* Buddy MEMBER buddy)

 public:
  using QWidget::QWidget;
  Parts getParts() const { return parts; }
  void setParts(Parts p) { parts = p; }
  Mode mode = Alpha;
  Parts parts;
  bool flag = false;
  int count = 0;
  qlonglong big = 0;
  QString title;
  double ratio = 0;
  QStringList lines;
  QLabel* buddy = nullptr;
};
// Makes PartA | PartC a Parts value instead of a plain int. It has to stand after the class, at
// the scope that holds it.
Q_DECLARE_OPERATORS_FOR_FLAGS(Knobs::Parts)

namespace {

// The default RegKey joined with the object name most forms here carry. A test that changes either
// must look under another key.
const char kKey[] = "Software\\Zelmar\\MainForm";

// The marker is both the starting value and the default given to getText, so a key that does not
// open and a value that cannot be read as text look the same to the caller.
TCString regText(const char* key, const char* name) {
  TCRegKey k;
  TCString t("<missing>");
  if (k.openKey(ZREG_HKEY_CURRENT_USER, key, REGKEY_READ_ONLY)) k.getText(name, t, "<missing>");
  return t;
}

// Success is reported apart from the value, so a stored 0 can be told from a value that is not
// there.
bool regInt(const char* key, const char* name, uint32_t& out) {
  TCRegKey k;
  return k.openKey(ZREG_HKEY_CURRENT_USER, key, REGKEY_READ_ONLY) && k.getInt(name, out, 0);
}

// Creates the key if need be and stops at the first failed write. Negative numbers go in as their
// 32-bit pattern: -3000 is written as 0xFFFFF448 and has to come back as a signed coordinate.
bool putInts(const char* key, std::initializer_list<std::pair<const char*, int>> values) {
  TCRegKey k;
  if (!k.openKey(ZREG_HKEY_CURRENT_USER, key, REGKEY_CREATE)) return false;
  for (const auto& v : values)
    if (!k.putInt(v.first, static_cast<uint32_t>(v.second))) return false;
  return true;
}

}  // namespace

// Each test builds its own forms against a temporary registry and compares both sides: what
// store() wrote, read back through a separate TCRegKey, and what restore() put into the controls.
// Between the two the tests change the controls, so a restore that did nothing would be noticed.
class CompStorageTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before every test function and data row. The switch belongs to the process
  // and missingKeyRestoresNothing leaves it on, so without the reset here the later restores would
  // succeed without reading.
  void init() {
    reg_.reset(new TempRegistry);
    cstNoRestoreComponens(false);
  }
  void cleanup() { reg_.reset(); }

  // The window is not shown, so the numbers come straight from setGeometry. Place and size are
  // kept as integers and the window state as a name, with the form's name in front of each value
  // name.
  void formStateLayout() {
    QWidget form;
    form.setObjectName("MainForm");
    form.setGeometry(40, 50, 320, 200);
    TCCompStorage st(&form);
    st.SetStorePosition(true);
    st.SetStoreState(true);
    QCOMPARE(st.getValName(), QStringLiteral("MainForm"));
    QVERIFY(st.store());
    uint32_t v = 0;
    const struct { const char* name; uint32_t value; } expect[] = {
        {"MainForm.Left", 40}, {"MainForm.Top", 50}, {"MainForm.Width", 320}, {"MainForm.Height", 200}};
    for (const auto& e : expect) {
      QVERIFY2(regInt(kKey, e.name, v), e.name);
      QCOMPARE(v, e.value);
    }
    QCOMPARE(regText(kKey, "MainForm.WindowState"), TCString("wsNormal"));
    // A numbers stays a number: reading it as text fails.
    QCOMPARE(regText(kKey, "MainForm.Left"), TCString("<missing>"));
  }

  // The limits follow the primary screen, so the rows are computed from its size. On a 1920 by
  // 1080 screen "too-wide" stores 2020 and expects 1910, "too-high" stores 1080 and expects 1025,
  // and "top-beyond" stores 1075 and expects 1.
  void restoredWindowIsKeptOnTheScreen_data() {
    const QSize s = QGuiApplication::primaryScreen()->geometry().size();
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<QRect>("restored");
    QTest::newRow("as-stored") << QRect(30, 40, 300, 200) << QRect(30, 40, 300, 200);
    QTest::newRow("left-off-screen") << QRect(-3000, 40, 300, 200) << QRect(1, 40, 300, 200);
    QTest::newRow("top-beyond") << QRect(30, s.height() - 5, 300, 200) << QRect(30, 1, 300, 200);
    // A size of zero is replaced by 600 by 400, while the stored place is kept.
    QTest::newRow("no-size") << QRect(30, 40, 0, 0) << QRect(30, 40, 600, 400);
    QTest::newRow("too-wide") << QRect(2, 40, s.width() + 100, 200) << QRect(2, 40, s.width() - 10, 200);
    // A top of 0 is accepted as it stands; just the height is cut, to 55 less than the screen's.
    QTest::newRow("too-high") << QRect(30, 0, 300, s.height()) << QRect(30, 0, 300, s.height() - 55);
  }
  // The values are written by hand instead of by store(), because a real window could not easily
  // be brought to these sizes. restore() is called directly, so showing the window plays no part.
  void restoredWindowIsKeptOnTheScreen() {
    QFETCH(QRect, stored);
    QFETCH(QRect, restored);
    QVERIFY(putInts(kKey, {{"MainForm.Left", stored.x()}, {"MainForm.Top", stored.y()},
                           {"MainForm.Width", stored.width()}, {"MainForm.Height", stored.height()}}));
    QWidget form;
    form.setObjectName("MainForm");
    TCCompStorage st(&form);
    st.SetStorePosition(true);
    QVERIFY(st.restore());
    QCOMPARE(QRect(form.pos(), form.size()), restored);
  }

  void missingKeyRestoresNothing() {
    QWidget form;
    form.setObjectName("Nowhere");
    form.setGeometry(10, 20, 300, 200);
    TCCompStorage st(&form);
    st.SetStorePosition(true);
    QVERIFY(!st.restore());
    QCOMPARE(form.geometry().topLeft(), QPoint(10, 20));
    cstNoRestoreComponens(true);
    QVERIFY(st.restore());  // the switch reports success without reading
  }

  // A plain property becomes a value in the form's key, while Columns gets a subkey named after
  // the entry, with one value per column under a three-digit index from 000.
  void propertyEntriesAndTheirValueNames() {
    QWidget form;
    form.setObjectName("MainForm");
    auto* pnl1 = new QWidget(&form);
    pnl1->setObjectName("pnl1");
    auto* lv1 = new QTreeView(pnl1);
    lv1->setObjectName("lv1");
    QStandardItemModel model(0, 3);
    lv1->setModel(&model);
    lv1->setColumnWidth(0, 111);
    lv1->setColumnWidth(1, 122);
    lv1->setColumnWidth(2, 133);
    auto* list = new QTreeView(&form);
    list->setObjectName("alvCertListView");
    list->resize(250, 90);

    TCCompStorage st(&form);
    st.SetStoredProps({"alvCertListView.Width", "pnl1.lv1.Columns:[Width]", "nosuch.Width", "pnl1.nosuch.Width"});
    QVERIFY(!st.store());  // two entries name nothing; the others are stored all the same
    uint32_t v = 0;
    QVERIFY(regInt(kKey, "alvCertListView.Width", v));
    QCOMPARE(v, 250u);
    const char sub[] = "Software\\Zelmar\\MainForm\\pnl1.lv1.Columns";
    QVERIFY(regInt(sub, "Item000.Width", v));
    QCOMPARE(v, 111u);
    QVERIFY(regInt(sub, "Item002.Width", v));
    QCOMPARE(v, 133u);

    // Both widths are moved away from the stored ones, so the comparisons below can pass only if
    // restore() writes them back.
    lv1->setColumnWidth(0, 50);
    list->resize(10, 90);
    // Unlike store(), restore() is expected to succeed although two of the entries still name
    // nothing.
    QVERIFY(st.restore());
    QCOMPARE(lv1->columnWidth(0), 111);
    QCOMPARE(list->width(), 250);
  }

  // One property of each scalar kind goes out and back. The checks on the raw registry text fix
  // the stored format, since a change of it would make settings that users already have
  // unreadable.
  void valueKindsRoundTrip() {
    QWidget form;
    form.setObjectName("MainForm");
    auto* k = new Knobs(&form);
    k->setObjectName("knobs");
    k->mode = Knobs::Gamma;
    k->parts = Knobs::PartA | Knobs::PartC;
    k->flag = true;
    // A negative value checks that the sign survives storage as an unsigned 32-bit number.
    k->count = -5;
    k->big = 0x1234567890LL;
    k->title = QStringLiteral("Підпис «ключа»");
    k->ratio = 0.5;
    TCCompStorage st(&form);
    st.SetStoredProps({"knobs.mode", "knobs.parts", "knobs.Flag", "knobs.Count", "knobs.Big", "knobs.Title",
                       "knobs.Ratio"});
    QVERIFY(!st.store());  // a floating-point property cannot be stored
    QCOMPARE(regText(kKey, "knobs.mode"), TCString("Gamma"));
    QCOMPARE(regText(kKey, "knobs.parts"), TCString("PartA,PartC"));
    QCOMPARE(regText(kKey, "knobs.Flag"), TCString("True"));
    QCOMPARE(regText(kKey, "knobs.Title"), TCString("Підпис «ключа»"));
    uint32_t v = 0;
    QVERIFY(regInt(kKey, "knobs.Big", v));
    QCOMPARE(v, 0x34567890u);  // the low half only

    // Back to the defaults, so that each comparison after the restore shows a value that was read.
    k->mode = Knobs::Alpha;
    k->parts = {};
    k->flag = false;
    k->count = 0;
    k->big = 0;
    k->title.clear();
    QVERIFY(st.restore());
    QCOMPARE(k->mode, Knobs::Gamma);
    QCOMPARE(k->parts, Knobs::PartA | Knobs::PartC);
    QCOMPARE(k->flag, true);
    QCOMPARE(k->count, -5);
    // 0x1234567890 comes back as 0x34567890: the upper part, 0x12, is lost in the 32-bit value.
    QCOMPARE(k->big, 0x34567890LL);
    QCOMPARE(k->title, QStringLiteral("Підпис «ключа»"));

    // A text that names no member fails that property alone.
    QVERIFY(st.saveString("Delta", "knobs.mode"));
    // An empty text is valid for a set and means no flags, in contrast to the unknown name given
    // to the enumeration.
    QVERIFY(st.saveString("", "knobs.parts"));
    // Beta and PartB differ from the stored values, so a mode left alone still reads Beta while
    // the cleared set turns from 2 to 0.
    k->mode = Knobs::Beta;
    k->parts = Knobs::PartB;
    QVERIFY(st.restore());
    QCOMPARE(k->mode, Knobs::Beta);
    QCOMPARE(int(k->parts), 0);  // the empty set
  }

  // Storing three lines and then one overwrites str000 and leaves str001 and str002 behind. The
  // separate Count, now 1, is what keeps those old lines out of the restored list.
  void stringListsKeepStaleLinesButRestoreTheCount() {
    QWidget form;
    form.setObjectName("MainForm");
    auto* k = new Knobs(&form);
    k->setObjectName("knobs");
    k->lines = QStringList{"один", "два", "три"};
    TCCompStorage st(&form);
    st.SetStoredProps({"knobs.Lines"});
    QVERIFY(st.store());
    k->lines = QStringList{"лише один"};
    QVERIFY(st.store());
    const char sub[] = "Software\\Zelmar\\MainForm\\knobs.Lines";
    QCOMPARE(regText(sub, "str000"), TCString("лише один"));
    QCOMPARE(regText(sub, "str002"), TCString("три"));
    k->lines.clear();
    QVERIFY(st.restore());
    QCOMPARE(k->lines, QStringList{"лише один"});
    // A missing line stops the list there.
    QVERIFY(putInts(sub, {{"Count", 4}}));
    // With Count at 4, str000 to str002 are found and str003 is not, so three lines come back and
    // restore() still succeeds.
    QVERIFY(st.restore());
    QCOMPARE(k->lines, (QStringList{"лише один", "два", "три"}));
  }

  // A component of the same form is stored by its bare name, and one of another form with that
  // form's name in front. Both forms must be alive at restore for the name to lead back to a
  // pointer.
  void referencesToComponentsOfOtherForms() {
    QWidget form;
    form.setObjectName("MainForm");
    auto* local = new QLabel(&form);
    local->setObjectName("localLabel");
    auto* k = new Knobs(&form);
    k->setObjectName("knobs");
    QWidget other;
    other.setObjectName("OtherForm");
    auto* target = new QLabel(&other);
    target->setObjectName("target");

    TCCompStorage st(&form);
    st.SetStoredProps({"knobs.Buddy"});
    k->buddy = target;
    QVERIFY(st.store());
    QCOMPARE(regText(kKey, "knobs.Buddy"), TCString("OtherForm.target"));
    k->buddy = nullptr;
    QVERIFY(st.restore());
    QCOMPARE(k->buddy, target);

    k->buddy = local;
    QVERIFY(st.store());
    QCOMPARE(regText(kKey, "knobs.Buddy"), TCString("localLabel"));
    k->buddy = target;
    QVERIFY(st.restore());
    QCOMPARE(k->buddy, local);

    QVERIFY(st.saveString("Gone.nothing", "knobs.Buddy"));
    QVERIFY(st.restore());
    QCOMPARE(k->buddy, local);  // names nothing: unchanged
  }

  // restore() and store() are not called here, nor is Loaded(): the window's own show and close
  // have to trigger them. The three windows share the name Dlg and thus one key, so each part
  // starts from the width the one before it left.
  void hookedWindowRestoresOnShowAndStoresOnClose() {
    QVERIFY(putInts("Software\\Zelmar\\Dlg", {{"Dlg.Left", 70}, {"Dlg.Top", 80}, {"Dlg.Width", 310}, {"Dlg.Height", 210}}));
    auto* dlg = new QWidget;
    dlg->setObjectName("Dlg");
    auto* st = new TCCompStorage(dlg);
    st->SetStorePosition(true);
    dlg->show();
    QCOMPARE(dlg->size(), QSize(310, 210));
    dlg->resize(400, 300);
    dlg->close();
    uint32_t v = 0;
    QVERIFY(regInt("Software\\Zelmar\\Dlg", "Dlg.Width", v));
    QCOMPARE(v, 400u);
    delete dlg;

    // The no-restore switch: opens at the design size, stores all the same.
    cstNoRestoreComponens(true);
    QWidget again;
    again.setObjectName("Dlg");
    again.resize(222, 111);
    // Declared after its window, so it is destroyed first and does not outlive the window it
    // watches.
    TCCompStorage st2(&again);
    st2.SetStorePosition(true);
    again.show();
    QCOMPARE(again.size(), QSize(222, 111));
    again.close();
    QVERIFY(regInt("Software\\Zelmar\\Dlg", "Dlg.Width", v));
    QCOMPARE(v, 222u);

    // A manual storage leaves the window alone.
    cstNoRestoreComponens(false);
    QWidget manual;
    manual.setObjectName("Dlg");
    manual.resize(123, 45);
    TCCompStorage st3(&manual);
    st3.SetStorePosition(true);
    // Set after construction but before show(), so the flag has to be honoured when the window
    // events arrive.
    st3.SetManual(true);
    manual.show();
    QCOMPARE(manual.size(), QSize(123, 45));
    manual.resize(99, 45);
    manual.close();
    QVERIFY(regInt("Software\\Zelmar\\Dlg", "Dlg.Width", v));
    // Still 222 from the previous window: neither the width of 123 at show nor the 99 at close was
    // written.
    QCOMPARE(v, 222u);
  }

  // Loading before the key exists gives the default, and the first save creates the key. The
  // largest 32-bit number is saved to show that it is not taken for a failure.
  void singleValuesAndKeyNames() {
    QWidget form;
    form.setObjectName("MainForm");
    TCCompStorage st(&form);
    QCOMPARE(st.loadString("Name", "за замовчуванням"), TCString("за замовчуванням"));  // no key yet
    QCOMPARE(st.loadInt("Num", 17), 17u);
    QVERIFY(st.saveString(QStringLiteral("Сховище"), QStringLiteral("Name")));
    QVERIFY(st.saveInt(0xFFFFFFFFu, "Num"));
    QCOMPARE(st.loadString("Name", ""), TCString("Сховище"));
    QCOMPARE(st.loadInt("Num", 0), 0xFFFFFFFFu);
    QCOMPARE(st.loadString("Other", "d"), TCString("d"));

    // A backslash at the end of the key and one at the start of the name must still give a single
    // separator in the path.
    st.SetRegKey("Software\\Zelmar\\");
    st.SetValueName("\\Custom");
    QCOMPARE(st.keyPath(), QStringLiteral("Software\\Zelmar\\Custom"));
    // The name is looked up at each call, so emptying it brings back the owner's object name at
    // once.
    st.SetValueName("");
    QCOMPARE(st.keyPath(), QStringLiteral("Software\\Zelmar\\MainForm"));
  }

 private:
  std::unique_ptr<TempRegistry> reg_;
};

// Supplies main() with an application object, which must exist before a widget is made. The moc
// output is included below because the classes with Q_OBJECT are defined in this source and not in
// a header.
QTEST_MAIN(CompStorageTest)
#include "comp_storage_test.moc"
