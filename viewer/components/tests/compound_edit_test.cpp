// The base editor: value text, required-field check with its message and page switching,
// edit masks, password edits and key handlers.
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include "CompoundEdit.h"
#include "TestSupport.h"

namespace {

// An editor that narrows its text rectangle the way the editors with a button do.
class NarrowEdit : public TCompoundEdit {
 public:
  using TCompoundEdit::TCompoundEdit;
  // True tells the caller that r was changed. The right edge of a QRect is its last pixel, so an
  // editor 200 wide gets 200 - 30 - 1 = 169, which leaves pixels 170 to 199 outside, the 30
  // checked in passwordEditIsNeverNarrowed.
  bool UpdateEditRect(QRect& r) override {
    r.setRight(width() - 30 - 1);
    return true;
  }
};

// Catches the components' messages while it lives and puts the former hook back at the end. The
// hook captures this, so the object must stay where it was made. The tests declare it before the
// form, so it is destroyed after the form and still catches what the form's editors say on their
// way out.
struct Messages {
  QStringList seen;
  ZeMessageHook old;
  Messages() {
    old = setComponentsMessageHook([this](QWidget*, const QString& t) { seen << t; });
  }
  ~Messages() { setComponentsMessageHook(old); }
};

}  // namespace

// The tests drive real editors inside small forms. Where the keyboard focus matters the form is
// shown and activated first, because a widget in an inactive window does not get the focus.
// Messages are caught by a Messages object, so a test can also check that nothing was said. The
// history key suffix is shared by the process, and its test puts it back.
class CompoundEditTest : public QObject {
  Q_OBJECT

 private slots:
  void valueTextIsTrimmedAndAnyTextAccepted_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("plain") << "abc" << "abc";
    QTest::newRow("blanks around") << "  Київ \t" << "Київ";
    // The escape \x01 ends before the letter x, which is no hex digit, so the text is character 1,
    // the letter x and character 2. Control characters at the ends are trimmed like blanks.
    QTest::newRow("control chars") << QString("\x01x\x02") << "x";
    QTest::newRow("only blanks") << "   " << "";
  }
  void valueTextIsTrimmedAndAnyTextAccepted() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    TCompoundEdit e;
    QVERIFY(e.setTextValue(TCString(in.toStdString())));
    QCOMPARE(QString::fromUtf8(e.getTextValue().c_str()), out);
    QCOMPARE(e.getUCTextValue(), out);
  }

  void changedIsRaisedOncePerChange() {
    TCompoundEdit e;
    int n = 0;
    connect(&e, &TCompoundEdit::changed, [&] { ++n; });
    e.setTextValue("a");
    e.setTextValue("a");  // same text: no change
    e.setTextValue("b");
    // The step to "a" and the step to "b" count, the repeated "a" does not.
    QCOMPARE(n, 2);
  }

  void checkFilledSkipsHiddenAndDisabledFields() {
    Messages msgs;
    QWidget form;
    auto* hidden = new TCompoundEdit(&form);
    auto* disabled = new TCompoundEdit(&form);
    auto* normal = new TCompoundEdit(&form);
    hidden->hide();
    disabled->setEnabled(false);
    // Showing a form also shows its children, except those hidden explicitly, so the earlier
    // hide() keeps this field out of sight.
    QVERIFY(showActive(&form));
    QVERIFY(checkFilled(hidden, "", true, "x"));
    QVERIFY(checkFilled(disabled, "", true, "x"));
    // The message is switched off here, otherwise this one failing check would put a text into
    // msgs.seen and break the last line.
    QVERIFY(!checkFilled(normal, "   ", false, "x"));  // blanks count as empty
    QVERIFY(checkFilled(normal, " a ", true, "x"));
    QVERIFY(msgs.seen.isEmpty());
  }

  void checkFilledBringsNestedPagesForwardAndTells() {
    Messages msgs;
    QWidget form;
    auto* lay = new QVBoxLayout(&form);
    auto* outer = new QTabWidget;
    lay->addWidget(outer);
    outer->addTab(new QLabel("first"), "Outer 1");
    auto* outerPage = new QWidget;
    outer->addTab(outerPage, "Outer 2");
    auto* inner = new QTabWidget(outerPage);
    inner->addTab(new QLabel("inner first"), "Inner 1");
    auto* innerPage = new QWidget;
    inner->addTab(innerPage, "Inner 2");
    auto* field = new TCompoundEdit(innerPage);
    auto* other = new TCompoundEdit(&form);
    lay->addWidget(other);
    QVERIFY(showActive(&form));
    other->setFocus();
    // The nearest page above the widget is returned. Asked about the inner tab widget itself, the
    // function gives the page of the outer one, so repeated calls climb through nested tabs; a
    // widget outside of any tabs gives null.
    QCOMPARE(GetParentTabSheet(field), innerPage);
    QCOMPARE(GetParentTabSheet(inner), outerPage);
    QCOMPARE(GetParentTabSheet(other), nullptr);

    // Without the message nothing moves.
    QVERIFY(!field->isFilled(false, "Ім'я"));
    // A silent check must not disturb the user: the first outer page stays in front although the
    // field is empty.
    QCOMPARE(outer->currentIndex(), 0);
    QVERIFY(msgs.seen.isEmpty());

    // Now both levels have to turn. Bringing just the inner page forward would leave the field
    // invisible behind "Outer 1".
    QVERIFY(!field->isFilled(true, "Ім'я"));
    QCOMPARE(outer->currentWidget(), outerPage);
    QCOMPARE(inner->currentWidget(), innerPage);
    QCOMPARE(msgs.seen, QStringList{QString::fromUtf8("Поле \"Ім'я\" необходимо заполнить!")});
    // Retried, because the focus may arrive later through the event loop.
    QTRY_VERIFY(field->hasFocus());
    QVERIFY(savePng(&form, "required_field_page"));

    msgs.seen.clear();
    // A null field name selects the general wording instead of the one that quotes the name.
    QVERIFY(!checkFilled(field, "", true, nullptr));
    QCOMPARE(msgs.seen, QStringList{QString::fromUtf8("Данное поле необходимо заполнить!")});
  }

  void maskMismatchEmptiesTextOnLeaving() {
    QWidget form;
    auto* lay = new QVBoxLayout(&form);
    auto* e = new TCompoundEdit;
    auto* next = new TCompoundEdit;
    lay->addWidget(e);
    lay->addWidget(next);
    // Each 9 demands a digit, and the character after the semicolon is shown in places still
    // blank. text() leaves those blanks out but keeps the literal hyphen.
    e->setInputMask("999-999;_");
    QVERIFY(e->isMasked());
    QVERIFY(showActive(&form));
    e->setFocus();
    // Two of six digits do not satisfy the mask, so both are dropped when the focus moves on.
    QTest::keyClicks(e, "12");
    next->setFocus();
    QTRY_VERIFY(next->hasFocus());
    QCOMPARE(e->text(), QString("-"));  // only the literal is left
    QVERIFY(!e->hasAcceptableInput());
    e->setFocus();
    // Typing starts at the cursor, so it must stand at the first place for all six digits to fit.
    e->setCursorPosition(0);
    QTest::keyClicks(e, "123456");
    next->setFocus();
    QCOMPARE(e->text(), QString("123-456"));
  }

  void passwordEditIsNeverNarrowed() {
    // Both objects have the same UpdateEditRect. The echo mode is the one difference, so the
    // differing margins come from SetEditRect itself.
    NarrowEdit plain, pass;
    plain.resize(200, 24);
    pass.resize(200, 24);
    pass.setEchoMode(QLineEdit::Password);
    plain.SetEditRect();
    pass.SetEditRect();
    QCOMPARE(plain.textMargins().right(), 30);
    QCOMPARE(pass.textMargins().right(), 0);
    // The hint of a password edit stays what its owner set while the user types.
    pass.setToolTip("PIN");
    QTest::keyClicks(&pass, "secret");
    QCOMPARE(pass.toolTip(), QString("PIN"));
  }

  void keyHandlerAndColour() {
    QWidget form;
    auto* e = new TCompoundEdit(&form);
    QVERIFY(showActive(&form));
    QList<int> keys;
    e->SetKeyEvent([&](QWidget* sender, QKeyEvent* ev) {
      // A failing comparison returns from the lambda alone; the key is then not recorded, and the
      // check after the key click fails too.
      QCOMPARE(sender, static_cast<QWidget*>(e));
      keys << ev->key();
    });
    QTest::keyClick(e, Qt::Key_F2);
    QCOMPARE(keys, QList<int>{Qt::Key_F2});
    e->setText("required");
    e->setColor(QColor(255, 255, 160));
    QCOMPARE(e->getColor(), QColor(255, 255, 160));
    e->enable(false);
    QVERIFY(!e->isEnabled());
    e->enable(true);
    QVERIFY(savePng(e, "compound_edit_coloured"));
  }

  void historyKeySuffixIsProcessWide() {
    QCOMPARE(GetHistKeySuffix(), TCString(""));
    SetHistKeySuffix("user2");
    QCOMPARE(GetHistKeySuffix(), TCString("user2"));
    // Null puts back the value found at the start, so tests run later do not see "user2".
    SetHistKeySuffix(nullptr);
    QCOMPARE(GetHistKeySuffix(), TCString(""));
  }
};

QTEST_MAIN(CompoundEditTest)
#include "compound_edit_test.moc"
