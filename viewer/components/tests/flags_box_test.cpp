// Flags boxes: the text form, 64-bit values, single choice, disabled lines, the drop-down
// driven by keys and mouse, and the boolean box.
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "FlagsBox.h"
#include "TestSupport.h"

namespace {

// Drives a flags box, its drop-down list and the boolean box through calls and simulated input,
// then compares several views of one state: the mask from GetChecked(), the bracketed caption text
// and the check marks of the lines. Each test builds its own widgets, so the tests share just this
// constant and the two helpers below and can run in any order. The constant is the top bit of a
// 64-bit mask; the cast comes before the shift because shifting a plain int by 63 is undefined.
constexpr uint64_t kBit63 = uint64_t{1} << 63;

// Reads the check marks from the lines, in list order, so a test can tell them apart from what the
// box shows as text. It also reveals a checked line of value 0, which adds nothing to the mask.
QStringList checkedCaptions(TCFlagsBox& box) {
  QStringList out;
  for (int i = 0; i < box.list()->count(); ++i)
    if (box.list()->isChecked(box.list()->itemAtIndex(i))) out << box.list()->itemAtIndex(i)->text(0);
  return out;
}

QStringList enabledCaptions(TCFlagsBox& box) {
  QStringList out;
  for (int i = 0; i < box.list()->count(); ++i)
    if (box.list()->ItemEnabled(box.list()->itemAtIndex(i))) out << box.list()->itemAtIndex(i)->text(0);
  return out;
}

}  // namespace

// Qt Test runs each private slot as a separate test; boolBox_data() is not a test itself but
// supplies the rows for boolBox().
class FlagsBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void lineValuesText() {
    // The 3 is the item's type, not a number of columns. The item starts with no columns and gains
    // column 0 when the first value is set.
    QTreeWidgetItem item(3);
    const struct {
      const char* text;
      quint64 value;
    } rows[] = {{"0x10", 16},    {"$1F", 31}, {"16", 16}, {"", 0}, {"zz", 0}, {"0x", 0},
                {"0xFFFFFFFFFFFFFFFF", ~quint64(0)}, {"-1", 0}};
    // The same item is reused, so a text that can't be read must give 0 and not the value of the
    // row before: "zz" follows "" and "-1" follows the all-ones value.
    for (const auto& r : rows) {
      fbxSetSbItemValue(&item, QString(r.text), 0);
      QCOMPARE(fbxGetSbItemValue(&item, 0), r.value);
    }
    // The text has at least four hex digits and grows beyond that: 1 is padded to 0x0001, while
    // 0x12345 keeps its five digits.
    QCOMPARE(fbxValueText(1), QString("0x0001"));
    QCOMPARE(fbxValueText(0x12345), QString("0x12345"));
    QCOMPARE(fbxValueText(kBit63), QString("0x8000000000000000"));
    QCOMPARE(fbxGetSbItemValue(&item, 5), quint64(0));  // no such sub-item
    fbxSetItemFlags(&item, 1, true);
    QCOMPARE(fbxGetItemFlags(&item), 1);
    fbxSetItemFlags(&item, 1, false);
    QCOMPARE(fbxGetItemFlags(&item), 0);
  }

  void textFormAndValues() {
    TCFlagsBox box;
    QSignalSpy changed(&box, &TCompoundEdit::changed);
    QSignalSpy checked(&box, &TCFlagsBox::itemChecked);
    box.AddItem("a", 1);
    box.AddItem("b", 2);
    box.AddItem("", 8);  // a line without caption is never shown in the text
    box.AddItem("top", kBit63);
    box.AddItem("c", 4);
    QCOMPARE(box.text(), QString("[]"));
    // 5 is 1 | 4, so "a" and "c" get checked. "c" was added last but its value 4 sorts it ahead of
    // the captionless 8 and of "top".
    box.SetChecked(5);
    QCOMPARE(box.GetChecked(), quint64(5));
    QCOMPARE(box.text(), QString("[a,c]"));  // lines are kept in value order
    box.SetChecked(kBit63 | 8 | 2);
    QCOMPARE(box.GetChecked(), kBit63 | 8 | 2);
    QCOMPARE(box.text(), QString("[b,top]"));
    // The line of the highest value reports last, and the signal carries only 32 bits, so bit 63
    // arrives as 0. A receiver that needs the full mask has to call GetChecked().
    QCOMPARE(checked.last().at(1).value<uint32_t>(), 0u);  // low 32 bits of bit 63's value
    changed.clear();
    // Blanks around names are dropped and the unknown "nobody" is skipped without failing the
    // call. The checks of "b" and of the captionless 8 go, and the whole replacement emits changed
    // once.
    QVERIFY(box.setTextValue(" [ a , nobody,  top ] "));
    QCOMPARE(box.text(), QString("[a,top]"));
    QCOMPARE(box.GetChecked(), kBit63 | 1);
    QCOMPARE(changed.count(), 1);
    QVERIFY(box.setTextValue("[]"));
    QCOMPARE(box.GetChecked(), kBit63 | 1);  // "[]" leaves the lines alone
    // A bare name without brackets is accepted, and letter case does not matter.
    QVERIFY(box.setTextValue("B"));
    QCOMPARE(box.GetChecked(), quint64(2));

    // Adding a value twice keeps one line with the later caption.
    box.AddItem("bee", 2);
    QCOMPARE(box.list()->count(), 5);
    box.UpdateText();
    QCOMPARE(box.text(), QString("[bee]"));
  }

  void singleSelectionKeepsOneChoice() {
    TCFlagsBox box;
    box.SetListType(clsSingleSelection);
    box.AddItem("zero", 0);
    box.AddItem("one", 1);
    box.AddItem("big", kBit63);
    box.SetChecked(1);
    QCOMPARE(checkedCaptions(box), QStringList{"one"});
    // In single selection the value must equal that of a line: 7 contains bit 1, yet it neither
    // selects "one" afresh nor clears it.
    box.SetChecked(7);  // no such line: nothing changes
    QCOMPARE(box.GetChecked(), quint64(1));
    box.SetChecked(kBit63);
    QCOMPARE(box.GetChecked(), kBit63);
    // Two names are given but one choice survives, here the later. The captions are compared
    // because "zero" has value 0 and would not show in the mask.
    QVERIFY(box.setTextValue("[zero,one]"));
    QCOMPARE(checkedCaptions(box), QStringList{"one"});
    QCOMPARE(box.text(), QString("[one]"));
  }

  void doubleClickStepsThroughChoices() {
    QWidget form;
    auto* box = new TCFlagsBox(&form);
    box->SetListType(clsSingleSelection);
    box->AddItem("A", 1);
    box->AddItem("B", 2);
    box->AddItem("C", 4);
    QVERIFY(showActive(&form));
    box->SetChecked(2);
    // Each double click moves to the next line and wraps at the end: B to C, then C to A.
    QTest::mouseDClick(box, Qt::LeftButton);
    QCOMPARE(box->text(), QString("[C]"));
    QTest::mouseDClick(box, Qt::LeftButton);
    QCOMPARE(box->text(), QString("[A]"));
  }

  void disabledItemsAndExclusion() {
    TCFlagsBox box;
    for (quint64 v : {1, 2, 4, 6}) box.AddItem(QString::number(v), v);
    box.SetDisabledItems(3);
    QCOMPARE(enabledCaptions(box), (QStringList{"4", "6"}));
    box.SetDisabledItems(0);
    QCOMPARE(enabledCaptions(box), (QStringList{"1", "2", "4", "6"}));
    // EnableItem() addresses the line of value 4 alone, so 6 stays enabled although it contains
    // that bit.
    box.EnableItem(4, false);
    QCOMPARE(enabledCaptions(box), (QStringList{"1", "2", "6"}));
    box.EnableItems(2, false);
    QCOMPARE(enabledCaptions(box), (QStringList{"1"}));

    // A line with an exclusion mask unchecks the lines within it when the user checks it.
    TCFlagsBox ex;
    ex.AddItem("any", 1);
    ex.AddItem("low", 2);
    ex.AddItem("high", 4);
    // Row 0 excludes 6, that is 2 | 4, so checking "any" must clear both "low" and "high".
    ex.list()->SetExcludedAt(0, 6);
    ex.SetChecked(6);
    // LVClick() takes no argument, so the line to act on has to be made current first.
    ex.list()->setCurrentItem(ex.list()->itemAtIndex(0));
    ex.list()->LVClick();
    QCOMPARE(ex.text(), QString("[any]"));
  }

  void dropDownWithKeysAndMouse() {
    QWidget form;
    auto* lay = new QVBoxLayout(&form);
    auto* box = new TCFlagsBox;
    auto* other = new QLineEdit;
    lay->addWidget(box);
    lay->addWidget(other);
    box->SetRowsVisible(4);
    box->AddItem("digitalSignature", 1);
    box->AddItem("nonRepudiation", 2);
    box->AddItem("keyEncipherment", 4, false);
    box->AddItem("keyAgreement", 8);
    QVERIFY(showActive(&form));
    QVERIFY(savePng(box, "flags_box_closed"));
    QSignalSpy shown(box, &TCFlagsBox::listShow);
    QSignalSpy hidden(box, &TCFlagsBox::listHide);

    box->setFocus();
    QCOMPARE(box->getColor(), box->ColorFocus());
    // Space has two meanings: it opens a closed list, and in an open one it toggles the current
    // line.
    QTest::keyClick(box, Qt::Key_Space);  // opens
    QVERIFY(box->GetDroppedDown());
    QCOMPARE(shown.count(), 1);
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Space);  // checks the current line
    const QString first = box->text();
    // Either line passes, so the test does not depend on which line is current when the list
    // opens.
    QVERIFY(first == "[digitalSignature]" || first == "[nonRepudiation]");
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Space);
    // One comma means two captions: the second Space added a line and kept the first.
    QVERIFY(box->text().count(',') == 1);
    QVERIFY(savePng(box->list(), "flags_box_open"));
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(!box->GetDroppedDown());
    QCOMPARE(hidden.count(), 1);

    // The mouse: a press on a line's check box toggles it; a disabled line refuses.
    box->SetChecked(0);
    QTest::keyClick(box, Qt::Key_Down, Qt::ControlModifier);
    QVERIFY(box->GetDroppedDown());
    TCCheckListView* list = box->list();
    // Gives a point 6 pixels inside the row's left edge, which falls on the check box, in the
    // viewport coordinates that mouseClick() needs.
    auto at = [&](int row) {
      const QRect r = list->visualItemRect(list->itemAtIndex(row));
      return QPoint(r.left() + 6, r.center().y());
    };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(3));
    QCOMPARE(box->GetChecked(), quint64(8));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(2));  // disabled
    QCOMPARE(box->GetChecked(), quint64(8));
    // Half the list's width lies past the check box. Row 0 adds 1 to the 8 already checked, giving
    // 9.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(list->width() / 2, at(0).y()));
    QCOMPARE(box->GetChecked(), quint64(9));  // a click on the caption picks the line too
    // A press elsewhere closes the list and still reaches its target.
    QTest::mouseClick(other, Qt::LeftButton);
    QVERIFY(!box->GetDroppedDown());
    QCOMPARE(box->text(), QString("[digitalSignature,keyAgreement]"));
    QVERIFY(savePng(box, "flags_box_checked"));

    // The button toggles the list.
    QTest::mouseClick(box->button(), Qt::LeftButton);
    QVERIFY(box->GetDroppedDown());
    // The second click must leave the list closed; closing on the press and opening again on the
    // same click would fail here.
    QTest::mouseClick(box->button(), Qt::LeftButton);
    QVERIFY(!box->GetDroppedDown());
    other->setFocus();
    // The colour is polled while events are processed, so it may change after setFocus() returns.
    QTRY_COMPARE(box->getColor(), box->ColorNoFocus());
  }

  void popupMenuActions() {
    TCFlagsBox box;
    box.AddItem("a", 1);
    box.AddItem("b", 2, false);
    box.AddItem("c", 4);
    QVERIFY(box.list()->popupMenu());
    // The actions are taken by position: 0 checks all, 1 unchecks all, 2 inverts. Reordering the
    // menu breaks this test.
    const QList<QAction*> acts = box.list()->popupMenu()->actions();
    QCOMPARE(acts.size(), 3);
    acts[0]->trigger();
    QCOMPARE(box.GetChecked(), quint64(5));  // all enabled lines
    box.SetChecked(1);
    // Inverting starts from 1: "a" goes off and "c" comes on, giving 4. The disabled "b" is left
    // out, otherwise the result would be 6.
    acts[2]->trigger();
    QCOMPARE(box.GetChecked(), quint64(4));
    acts[1]->trigger();
    QCOMPARE(box.GetChecked(), quint64(0));
    box.SetListType(clsSingleSelection);
    QVERIFY(!box.list()->popupMenu());
  }

  void boolBox_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("value");
    QTest::newRow("так upper") << "ТАК" << true << "TRUE";
    QTest::newRow("так mixed") << "Так" << true << "TRUE";
    QTest::newRow("да") << "Да" << true << "TRUE";
    QTest::newRow("yes") << "YES" << true << "TRUE";
    QTest::newRow("1") << "1" << true << "TRUE";
    QTest::newRow("ні") << "НІ" << true << "FALSE";
    QTest::newRow("false") << "False" << true << "FALSE";
    // Blanks are not trimmed here, unlike in the text of a flags box.
    QTest::newRow("leading blank") << " yes" << false << "FALSE";
    QTest::newRow("other") << "maybe" << false << "FALSE";
  }
  void boolBox() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, value);
    TCBoolBox box;
    QCOMPARE(box.list()->count(), 2);
    QCOMPARE(box.getTextValue(), TCString("FALSE"));
    QCOMPARE(box.setTextValue(TCString(text.toStdString())), accepted);
    QCOMPARE(QString(box.getTextValue().c_str()), value);
    box.resize(130, box.height());
    if (value == "TRUE") QVERIFY(savePng(&box, "bool_box_true"));
  }

  void assignItems() {
    TCFlagsBox box;
    // Each string is a caption, a comma and a value. "ignored" has no comma and makes no line, yet
    // RowsVisible() is 3 with two lines in the list.
    box.AssignItems({"alpha,0x0001", "beta,0x0010", "ignored"});
    QCOMPARE(box.list()->count(), 2);
    QCOMPARE(box.RowsVisible(), 3);
    box.SetChecked(0x10);
    QCOMPARE(box.text(), QString("[beta]"));
    box.Clear();
    QCOMPARE(box.list()->count(), 0);
    QCOMPARE(box.text(), QString("[beta]"));  // the text stays
  }
};

// Supplies main() with an application object, which widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(FlagsBoxTest)
#include "flags_box_test.moc"
