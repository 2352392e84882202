// The editors box: one typed editor per entry type, values written in and read back, negation
// buttons, enabled state, required marks, history kept in the registry, and the events.
#include <QLabel>
#include <QTest>

#include "CompoundHistoryEdit.h"
#include "DateTimeEditors.h"
#include "DescriptedFlagsBox.h"
#include "EditorsBox.h"
#include "EntrySupport.h"
#include "FlagsBox.h"
#include "NumberEdits.h"
#include "TestSupport.h"

namespace {

// Values are UTF-8 inside the entries; as QString they can be compared with the Cyrillic literals.
QString valueOf(TCXEditsEntry* e) { return QString::fromUtf8(e->getValue().c_str()); }

// A subject with one sub-entry of every type.
struct Subject {
  CaptionEntry root{"subject", xvtNone, "Субъект"};
  Subject() {
    root.add(new CaptionEntry("CN", xvtString, "Имя", "Іван Петренко"));
    root.add(new CaptionEntry("ca", xvtBool, "Центр", "TRUE", XEF_OPTIONAL));
    root.add(new CaptionEntry("serial", xvtInt, "Номер", "42"));
    root.add(new CaptionEntry("notBefore", xvtDate, "С", "20240105000000"));
    root.add(new CaptionEntry("validTo", xvtDateTime, "По", "20240105123456"));
    root.add(new CaptionEntry("file", xvtBinary, "Файл", "/tmp/key.der"));
    root.add(new CaptionEntry("policy", xvtObject, "Политика", "1.2.804.2.1.1.1"));
    // For the set types the entry name is also the name of the flags descriptor, so reasonBox and
    // usageBox cannot be renamed freely.
    root.add(new CaptionEntry("reasonBox", xvtEnum, "Причина", "0x4"));
    root.add(new CaptionEntry("usageBox", xvtSet, "Назначение", "digitalSignature,keyAgreement"));
    root.add(new CaptionEntry("at", xvtTime, "Время", "123456"));
    root.add(new CaptionEntry("pin", xvtPassw, "Пароль", "secret"));
    // This entry and the next are here to be passed over: of 13 sub-entries, 11 get a row.
    root.add(new CaptionEntry("seq", xvtSequence, "Последовательность"));
    root.add(new CaptionEntry("none", xvtNone, "Пусто", "x"));
  }
  TCXEditsEntry* sub(const char* name) { return root.subEntries()->findByName(name, false); }
};

}  // namespace

// The box turns an entry tree into rows of label, editor and optional negation button. setEntry
// builds the rows and fills them, getValues writes the texts back into the entries, and
// updateEditor carries a change of one entry into its row. The tests watch both ends, the widgets
// and the entries. The temporary registry is shared by the whole class, so a test that saves
// history needs entry names which the other tests do not use.
class EditorsBoxTest : public QObject {
  Q_OBJECT
  TempRegistry reg_;

 private slots:
  // The flags editors fill their lines from the registered descriptors, so these must exist before
  // the first one is made.
  void initTestCase() { QVERIFY(registerTestDescriptors()); }

  void factoryMakesTheEditorOfEachType_data() {
    // The type travels through the table as a plain int, which QFETCH handles without registering
    // the enum, and is cast back for the call.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("cls");
    QTest::newRow("none") << int(xvtNone) << "";
    QTest::newRow("undefined") << int(xvtUndef) << "";
    QTest::newRow("string") << int(xvtString) << "TCompoundHistoryEdit";
    QTest::newRow("bool") << int(xvtBool) << "TCBoolBox";
    QTest::newRow("int") << int(xvtInt) << "TCNumberEdit";
    QTest::newRow("date") << int(xvtDate) << "TUXDateTimePicker";
    QTest::newRow("time") << int(xvtTime) << "TUXDateTimePicker";
    QTest::newRow("datetime") << int(xvtDateTime) << "TUXDatetimeEditor";
    QTest::newRow("binary") << int(xvtBinary) << "TCFileNameEdit";
    QTest::newRow("object") << int(xvtObject) << "TCOIDEdit";
    QTest::newRow("enum") << int(xvtEnum) << "TCDescriptedFlagsBox";
    QTest::newRow("set") << int(xvtSet) << "TCDescriptedFlagsBox";
    QTest::newRow("flags") << int(xvtFlags) << "TCDescriptedFlagsBox";
    QTest::newRow("numset") << int(xvtNumSet) << "TCDescriptedFlagsBox";
    QTest::newRow("password") << int(xvtPassw) << "TCompoundEdit";
    QTest::newRow("auxiliary") << int(xvtAuxiliary) << "TCompoundHistoryEdit";
    // The factory does make an editor for a sequence; it is the box that gives a sequence no row,
    // as valuesGoInAndComeBack shows.
    QTest::newRow("sequence") << int(xvtSequence) << "TCompoundHistoryEdit";
  }
  void factoryMakesTheEditorOfEachType() {
    QFETCH(int, type);
    QFETCH(QString, cls);
    QWidget owner;
    // All rows use the name of a real descriptor, so the flags types have lines to show; the other
    // types take it just as their object name.
    TCompoundEdit* e = createCEditor(&owner, static_cast<TCEditsEntryType>(type), "usageBox");
    if (cls.isEmpty()) {
      QVERIFY(!e);
      return;
    }
    QVERIFY(e);
    QCOMPARE(QString::fromLatin1(e->metaObject()->className()), cls);
    QCOMPARE(e->parentWidget(), &owner);
    QVERIFY(e->isHidden());
    QCOMPARE(e->objectName(), QStringLiteral("usageBox"));
    if (auto* f = qobject_cast<TCDescriptedFlagsBox*>(e)) {
      QCOMPARE(f->list()->count(), 3);  // the descriptor named like the editor
      QCOMPARE(f->ListType(), type == xvtEnum ? clsSingleSelection : clsCheckboxes);
      // The four flags types share one class and differ in these switches: an enum allows one
      // choice, a set reads and writes names, a numset writes a list of codes, and plain flags
      // give one number.
      QCOMPARE(f->ConvertValue(), type == xvtSet);
      QCOMPARE(f->MultiValues(), type == xvtNumSet);
    }
    // A password gets the plain editor and not the one with history, so what is typed is not
    // offered again later.
    if (type == xvtPassw) QCOMPARE(e->echoMode(), QLineEdit::Password);
  }

  // Every typed sub-entry gets its row with its value; edited texts go back into the entries.
  void valuesGoInAndComeBack() {
    Subject s;
    TCEditorsBox box;
    box.resize(420, 300);
    box.setEntry(&s.root);
    QCOMPARE(box.GetEditorCount(), 11);  // no row for the sequence and the untyped entry
    QVERIFY(!box.editorByName("seq") && !box.editorByName("none"));
    // The index counts rows and not sub-entries. Controls, entries and labels must agree on it
    // although two sub-entries were skipped.
    for (int i = 0; i < box.GetEditorCount(); ++i) {
      TCompoundEdit* ed = box.GetControls(i);
      TCXEditsEntry* e = box.entryAt(i);
      QCOMPARE(box.editorOfEntry(e), ed);
      QCOMPARE(box.labelOf(ed)->text(), QString::fromUtf8(e->longName().c_str()) + ":");
      QCOMPARE(ed->getTextValue(), e->getValue());  // every value reached its editor
    }
    QCOMPARE(box.editorByName("usageBox")->text(), QStringLiteral("[Цифровий підпис,Узгодження ключів]"));
    // Filling the editors from the entries does not count as a change by the user.
    QVERIFY(!box.isModified());
    // Edit: keys into the text editor, values into the others.
    QVERIFY(showActive(&box));
    TCompoundEdit* cn = box.editorByName("CN");
    cn->setFocus();
    // The typed text has to replace the old name, not to be inserted into it.
    cn->selectAll();
    typeText(cn, QStringLiteral("  Петро Іваненко "));
    QVERIFY(box.isModified());
    QVERIFY(box.editorByName("serial")->setTextValue("-7"));
    // The Ukrainian word for no is understood, and the entry gets the fixed word FALSE.
    QVERIFY(box.editorByName("ca")->setTextValue("ні"));
    // The same call ends in different texts: the set stores the name nonRepudiation for 0x2, while
    // the enum below stores the number 0x1.
    static_cast<TCFlagsBox*>(box.editorByName("usageBox"))->SetChecked(0x2);
    static_cast<TCFlagsBox*>(box.editorByName("reasonBox"))->SetChecked(0x1);
    QVERIFY(box.getValues());
    QCOMPARE(valueOf(s.sub("CN")), QStringLiteral("Петро Іваненко"));  // trimmed
    QCOMPARE(valueOf(s.sub("serial")), QStringLiteral("-7"));
    QCOMPARE(valueOf(s.sub("ca")), QStringLiteral("FALSE"));
    QCOMPARE(valueOf(s.sub("usageBox")), QStringLiteral("nonRepudiation"));
    QCOMPARE(valueOf(s.sub("reasonBox")), QStringLiteral("0x1"));
    // An editor nobody touched writes its value back unchanged, here with the seconds kept.
    QCOMPARE(valueOf(s.sub("validTo")), QStringLiteral("20240105123456"));
    QVERIFY(savePng(&box, QStringLiteral("editors_box_all_types")));
    // The same entry again only refreshes the values; another entry reads back the first.
    s.sub("serial")->setValue("9");
    box.setEntry(&s.root);
    QCOMPARE(box.editorByName("serial")->text(), QStringLiteral("9"));
    CaptionEntry single("O", xvtString, "Организация", "ТОВ");
    // getValues is not called after this edit; the switch to another entry has to store the 10.
    box.editorByName("serial")->setTextValue("10");
    box.setEntry(&single);
    QCOMPARE(valueOf(s.sub("serial")), QStringLiteral("10"));
    QCOMPARE(box.GetEditorCount(), 1);  // a simple entry: one row for itself
    // single is declared after the box and so destroyed before it. Reset removes its row while the
    // entry still exists.
    box.Reset();
    QCOMPARE(box.GetEditorCount(), 0);
    // The row widgets are gone at once, without a turn of the event loop.
    QVERIFY(box.client()->findChildren<QWidget*>().isEmpty());
  }

  void negationButtonsAndEnabledState() {
    CaptionEntry root("r", xvtNone, "R");
    // OU may be negated but has no text, L starts negated, and ST is disabled and may not be
    // negated. Each stands for one case of the checks that follow.
    auto* ou = root.add(new CaptionEntry("OU", xvtString, "Отдел", "", XEF_CANNEGATIVE | XEF_OPTIONAL));
    auto* l = root.add(new CaptionEntry("L", xvtString, "Город", "Київ", XEF_CANNEGATIVE | XEF_NEGATIVE));
    auto* st = root.add(new CaptionEntry("ST", xvtString, "Область", "x", XEF_DISABLED));
    TCEditorsBox box;
    box.resize(400, 200);
    box.SetShowNegButtons(true);
    box.setEntry(&root);
    QVERIFY(box.btnByName("OU") && box.btnByName("L"));
    QVERIFY(!box.btnByName("ST"));  // may not be negated
    QVERIFY(box.btnByName("L")->isChecked());
    QVERIFY(!box.editorByName("ST")->isEnabled());
    QVERIFY(!box.labelOf(box.editorByName("ST"))->isEnabled());
    QVERIFY(showActive(&box));
    // An empty editor: the button cannot stay down.
    QTest::mouseClick(box.btnByName("OU"), Qt::LeftButton);
    // There is nothing to negate in an empty editor, so the click is undone, and the flag of the
    // entry stays clear as well.
    QVERIFY(!box.btnByName("OU")->isChecked());
    QVERIFY(!ou->checkFlag(XEF_NEGATIVE));
    // Releasing and pressing again follows into the entry.
    QTest::mouseClick(box.btnByName("L"), Qt::LeftButton);
    // L started with its button down, so the first click releases it. The flag changes with the
    // click, without a call of getValues.
    QVERIFY(!l->checkFlag(XEF_NEGATIVE));
    QTest::mouseClick(box.btnByName("L"), Qt::LeftButton);
    QVERIFY(l->checkFlag(XEF_NEGATIVE));
    QVERIFY(savePng(&box, QStringLiteral("editors_box_negation")));
    // "~" in the text releases and disables the button.
    box.editorByName("L")->setFocus();
    typeText(box.editorByName("L"), QStringLiteral("~"));
    QVERIFY(!box.btnByName("L")->isChecked());
    QVERIFY(!box.btnByName("L")->isEnabled());
    // The entry changes; the row follows.
    st->disable(false);
    l->setFlags(true, XEF_NEGATIVE);
    // Each updated row takes its state from its entry: ST can be edited again, and the button of
    // L, released by the "~", goes down.
    box.updateEditor(st);
    box.updateEditor(l);
    QVERIFY(box.editorByName("ST")->isEnabled());
    QVERIFY(box.btnByName("L")->isChecked());
    // Read-only editors are disabled, and enabled again.
    box.SetReadOnly(true);
    QVERIFY(!box.editorByName("L")->isEnabled());
    box.SetReadOnly(false);
    QVERIFY(box.editorByName("L")->isEnabled());
    // Without the buttons: none, and editors start one pixel right of the label column.
    TCEditorsBox plain;
    plain.resize(400, 200);
    plain.setEntry(&root);
    QVERIFY(!plain.btnByName("L"));
    // The editors start after a label column of about a third of the width. For contents 400 wide
    // it is 383 / 3 = 127 in whole numbers, plus 20, so 147, and an editor begins at 148 or
    // further right.
    const int labelColumn = (plain.contentsRect().width() - 17) / 3 + 20;
    QVERIFY(plain.editorByName("L")->x() >= labelColumn + 1);
  }

  // A click on a date's label grays the picker (and the label); on other labels it focuses.
  void labelClicks() {
    CaptionEntry root("r", xvtNone, "R");
    root.add(new CaptionEntry("from", xvtDate, "С", "20240105000000"));
    root.add(new CaptionEntry("CN", xvtString, "Имя", "a"));
    TCEditorsBox box;
    box.resize(400, 200);
    box.setEntry(&root);
    QVERIFY(showActive(&box));
    auto* picker = qobject_cast<TUXDateTimePicker*>(box.editorByName("from"));
    // The entry has a date, so the picker starts active and the first click on its label has
    // something to gray.
    QVERIFY(picker && !picker->Grayed());
    QLabel* label = box.labelOf(picker);
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(picker->Grayed());
    // The gray is put into the palette of the label, so it can be checked there.
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::gray));
    QCOMPARE(box.editorByName("from")->getTextValue(), TCString());
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(!picker->Grayed());
    QTest::mouseClick(box.labelOf(box.editorByName("CN")), Qt::LeftButton);
    QTRY_VERIFY(box.editorByName("CN")->hasFocus());
    // Rows count from 0: the date is row 0 and CN is row 1.
    QCOMPARE(box.currentEditorIndex(), 1);
  }

  void requiredMarksAndNamesAlike() {
    CaptionEntry root("r", xvtNone, "R");
    // An entry is required unless it has XEF_OPTIONAL. This one gets the star, and the second CN,
    // which is optional, does not.
    auto* first = root.add(new CaptionEntry("CN", xvtString, "Имя", "a"));
    root.add(new CaptionEntry("O", xvtString, "Организация", "", XEF_OPTIONAL));
    auto* second = root.add(new CaptionEntry("CN", xvtString, "Имя 2", "b", XEF_OPTIONAL));
    TCEditorsBox box;
    box.MarkRequiredFields = true;
    box.setEntry(&root);
    QCOMPARE(box.labelOf(box.editorOfEntry(first))->text(), QStringLiteral("Имя*:"));
    QCOMPARE(box.labelOf(box.editorOfEntry(second))->text(), QStringLiteral("Имя 2:"));
    // A name that occurs twice leads to the first row. For the second one the entry itself must be
    // the key.
    QCOMPARE(box.editorByName("CN"), box.editorOfEntry(first));
    QVERIFY(box.editorOfEntry(second) != box.editorOfEntry(first));
    // The two rows get different texts, so storing by name instead of by entry would put a value
    // into the wrong CN.
    box.editorOfEntry(second)->setTextValue("c");
    box.editorOfEntry(first)->setTextValue(" ");
    QVERIFY(box.getValues());
    QCOMPARE(valueOf(second), QStringLiteral("c"));
    // getValues has just succeeded although a required field is blank. Completeness is a separate
    // question, and the caller has to ask it here.
    QCOMPARE(box.haseNotFilled(), box.editorOfEntry(first));  // required and blank
  }

  void eventsRefuseRowsAndRewriteValues() {
    CaptionEntry root("r", xvtNone, "R");
    auto* cn = root.add(new CaptionEntry("CN", xvtString, "Имя", "a"));
    auto* o = root.add(new CaptionEntry("O", xvtString, "Организация", "b"));
    auto* set = root.add(new CaptionEntry("usageBox", xvtSet, "Назначение", "digitalSignature"));
    TCEditorsBox box;
    // Runs before a row is made. The references let it rewrite the caption, to which the box then
    // adds its colon, and false refuses the row.
    box.OnBeforeCreateEditor = [](TCEditorsBox*, TCEditsEntryType&, TCString& name, TCString& caption, TCString&) {
      caption = caption + " (!)";
      return !(name == "O");
    };
    // Sees the text on its way from the editor to the entry and may change it; the editor itself
    // keeps what was typed.
    box.OnGetEditorValue = [](TCEditorsBox*, TCompoundEdit*, TCString& v) {
      v = v.upper();
      return true;
    };
    box.setEntry(&root);
    QCOMPARE(box.GetEditorCount(), 2);
    QCOMPARE(box.labelOf(box.editorByName("CN"))->text(), QStringLiteral("Имя (!):"));
    QVERIFY(qobject_cast<TCDescriptedFlagsBox*>(box.editorByName("usageBox")));  // a set: one row for itself
    box.editorByName("CN")->setTextValue("змінено");
    // The refused row is missing: the others are still stored.
    QVERIFY(!box.getValues());
    QCOMPARE(valueOf(cn), QStringLiteral("ЗМІНЕНО"));
    // The refused entry keeps its old value instead of being emptied.
    QCOMPARE(valueOf(o), QStringLiteral("b"));
    // The rewriting also reaches the names which the flags box produced, since it works on the
    // finished value text.
    QCOMPARE(valueOf(set), QStringLiteral("DIGITALSIGNATURE"));
  }

  // A text entry's history is kept under the editors' key and comes back in a new box.
  void historyPersists() {
    CaptionEntry root("r", xvtNone, "R");
    root.add(new CaptionEntry("histOrg", xvtString, "Организация", ""));
    root.add(new CaptionEntry("histNone", xvtString, "Без истории", "", 0x100));
    {
      // This box ends with the inner block. What the second box shows can therefore come from the
      // registry and not from a living editor.
      TCEditorsBox box;
      box.resize(400, 200);
      box.HistoryPrefix = "pref";
      box.setEntry(&root);
      QVERIFY(showActive(&box));
      for (const char* name : {"histOrg", "histNone"}) {
        TCompoundEdit* e = box.editorByName(name);
        e->setFocus();
        typeText(e, QStringLiteral("ТОВ Зелмар"));
        // Moving on takes the focus from the editor, as a user would by leaving the field after
        // typing.
        box.focusNext(e);
        if (!box.currentEditor()) box.setFocus();
      }
      // Makes sure that this editor has been left as well before the box is destroyed.
      box.editorByName("histNone")->clearFocus();
    }
    TCEditorsBox again;
    again.HistoryPrefix = "pref";
    again.setEntry(&root);
    auto* org = qobject_cast<TCompoundHistoryEdit*>(again.editorByName("histOrg"));
    QVERIFY(org);
    // The value name is the prefix and the entry name joined by an underscore, and the key below
    // ends in the entry name. Changing either one loses the saved lists.
    QCOMPARE(org->RegInfo().ValueName(), TCString("pref_histOrg"));
    QCOMPARE(org->RegInfo().Key(), TCString("software\\zelmar\\X509Editors\\histOrg"));
    QVERIFY(org->GetItems().contains(QStringLiteral("ТОВ Зелмар")));
    auto* none = qobject_cast<TCompoundHistoryEdit*>(again.editorByName("histNone"));
    QVERIFY(!none->SaveHistory());
    // The same text was typed and left here as in histOrg, so an empty list shows that nothing was
    // kept for this entry.
    QVERIFY(none->GetItems().isEmpty());
  }
};

QTEST_MAIN(EditorsBoxTest)
#include "editors_box_test.moc"
