// The check control against a caller's flag word, and the tree edit box over nested entries.
#include <QCheckBox>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CheckControl.h"
#include "CompoundHistoryEdit.h"
#include "DateTimeEditors.h"
#include "EntrySupport.h"
#include "FlagsBox.h"
#include "NumberEdits.h"
#include "TestSupport.h"

namespace {

struct Messages {
  QStringList seen;
  ZeMessageHook old;
  Messages() {
    old = setComponentsMessageHook([this](QWidget*, const QString& t) { seen << t; });
  }
  ~Messages() { setComponentsMessageHook(old); }
};

}  // namespace

class CheckControlTest : public QObject {
  Q_OBJECT
  TempRegistry reg_;

 private slots:
  void initTestCase() { QVERIFY(registerTestDescriptors()); }

  void checkedFollowsAllBitsOfTheFlag_data() {
    QTest::addColumn<int>("flag");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<bool>("checked");
    QTest::newRow("one bit of two") << 6 << 4u << false;
    QTest::newRow("both bits") << 6 << 7u << true;
    QTest::newRow("single bit") << 1 << 1u << true;
    QTest::newRow("clear") << 1 << 0u << false;
  }
  void checkedFollowsAllBitsOfTheFlag() {
    QFETCH(int, flag);
    QFETCH(uint, flags);
    QFETCH(bool, checked);
    TCCheckControl c;
    c.SetFlag(flag);
    c.setChecked(flags);
    QCOMPARE(c.Checked(), checked);
    QCOMPARE(c.editor()->isEnabled(), checked);  // the editor only while the field is present
    unsigned int out = 0xF0;
    c.getChecked(out);
    QCOMPARE(out, checked ? 0xF0u | unsigned(flag) : 0xF0u & ~unsigned(flag));
  }

  void valuesByTypeAndFlags() {
    Messages msgs;
    QWidget form;
    auto* lay = new QVBoxLayout(&form);
    auto* num = new TCCheckControl(&form);
    num->setObjectName("num");
    num->SetType(xvtInt);
    num->SetCaption(QStringLiteral("Срок"));
    auto* text = new TCCheckControl(&form);
    text->setObjectName("text");
    text->SetCaption(QStringLiteral("Имя"));
    lay->addWidget(num);
    lay->addWidget(text);
    QVERIFY(showActive(&form));
    QVERIFY(num->asNumberEdit() && !num->asTextEdit());
    QVERIFY(text->asTextEdit());
    QCOMPARE(num->editor()->objectName(), QStringLiteral("ed_num"));
    QVERIFY(num->setNumValue(365, 0x10));
    QCOMPARE(num->Flag(), 0x10);
    QCOMPARE(num->Text(), TCString("365"));
    // Unchecked: the bits are cleared and the value is 0 (a 64-bit flag word keeps its top).
    uint64_t flags = 0xFFFF000000000010ull;
    unsigned value = 7;
    QVERIFY(num->getNumValue(&value, flags));
    QCOMPARE(value, 0u);
    QCOMPARE(flags, 0xFFFF000000000000ull);
    num->SetChecked(true);
    QVERIFY(num->getNumValue(&value, flags));
    QCOMPARE(value, 365u);
    QCOMPARE(flags, 0xFFFF000000000010ull);
    // Checked with an empty required text: false, and the field is reported.
    text->SetFlag(0x100);
    text->SetChecked(true);
    char buf[8];
    QVERIFY(!text->getStrValue(buf, sizeof buf, flags));
    QCOMPARE(msgs.seen.size(), 1);
    QVERIFY(msgs.seen[0].contains(QStringLiteral("Имя")));
    QVERIFY(text->setStrValue("Київський", 0x100));
    QVERIFY(text->getStrValue(buf, sizeof buf, flags));
    QCOMPARE(QByteArray(buf), QByteArray("Киї"));  // cut whole characters into 7 bytes
    QVERIFY(flags & 0x100);
    QVERIFY(!text->setNumValue(1, 2) || text->Text() == "1");
    // Read-only: the editor stays disabled while checked; back on when it is lifted.
    num->SetReadOnly(true);
    QVERIFY(!num->editor()->isEnabled());
    num->SetReadOnly(false);
    QVERIFY(num->editor()->isEnabled());
    QVERIFY(savePng(&form, QStringLiteral("check_controls")));
  }

  void typeChangesAndContainerFunctions() {
    TCCheckControl c;
    TCompoundEdit* first = c.editor();
    c.SetType(xvtNone);
    QCOMPARE(c.editor(), first);  // kept
    c.SetType(xvtString);
    QCOMPARE(c.editor(), first);  // the same type: nothing
    c.SetType(xvtBool);
    QVERIFY(c.asBoolEdit());
    QVERIFY(c.setNumValue(5, 1));
    QCOMPARE(c.asBoolEdit()->GetChecked(), 1u);
    QWidget box;
    auto* a = new TCCheckControl(&box);
    a->SetFlag(1);
    auto* inner = new QWidget(&box);
    auto* b = new TCCheckControl(inner);
    b->SetFlag(2);
    ccSetChecked(&box, 3);
    QVERIFY(a->Checked());
    QVERIFY(!b->Checked());  // not a direct child
    unsigned flags = 0;
    ccGetChecked(&box, flags);
    QCOMPARE(flags, 1u);
    ccGrayControls(&box, 0, false);
    QVERIFY(!a->checkBox()->isEnabled());
    QVERIFY(b->checkBox()->isEnabled());  // nested: ignored without deep
    ccGrayControls(&box, 0, true);
    QVERIFY(!b->checkBox()->isEnabled());
    ccGrayControls(&box, 3, true);
    QVERIFY(a->checkBox()->isEnabled() && b->checkBox()->isEnabled());
  }

  void treeShowsGroupsAndTheirEditors() {
    QWidget parent;
    parent.resize(300, 240);
    auto* tree = new TCTreeEditBox(&parent);
    QCOMPARE(tree->GetSplitterPos(), 100);  // a third of the parent
    tree->resize(300, 240);
    // A typed entry whose groups hold only plain entries: one root node.
    CaptionEntry ext("ext", xvtString, "  Расширения ");
    auto* usage = ext.add(new CaptionEntry("keyUsage", xvtString, "Использование"));
    usage->add(new CaptionEntry("usageBox", xvtSet, "Назначение", "digitalSignature"));
    ext.add(new CaptionEntry("plain", xvtString, "Простое", "p"));
    tree->setEntry(&ext);
    QCOMPARE(tree->getTree()->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->getTree()->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("Расширения"));
    QCOMPARE(root->childCount(), 1);
    QCOMPARE(root->child(0)->childCount(), 0);  // a set is one row of its group, not a node
    // The root is selected: a row for each of its sub-entries, the group's own included.
    QCOMPARE(tree->getEditors()->GetEditorCount(), 2);
    QVERIFY(tree->getEditors()->editorByName("keyUsage") && tree->getEditors()->editorByName("plain"));
    // Selecting the group shows its editors.
    tree->getTree()->setCurrentItem(root->child(0));
    QVERIFY(tree->getEditors()->editorByName("usageBox"));
    parent.show();
    QVERIFY(savePng(&parent, QStringLiteral("tree_edit_box")));
    // One node and auto-hide: only the editors show.
    CaptionEntry flat("flat", xvtString, "Плоское");
    flat.add(new CaptionEntry("a", xvtString, "А", "1"));
    tree->SetAutoHideTree(true);
    tree->setEntry(&flat);
    QVERIFY(tree->getTree()->isHidden());
    QCOMPARE(tree->getEditors()->GetEditorCount(), 1);
    // An untyped entry without groups: no nodes and no editors.
    CaptionEntry bare("bare", xvtNone, "Голое");
    bare.add(new CaptionEntry("a", xvtString, "А", "1"));
    tree->setEntry(&bare);
    QCOMPARE(tree->getTree()->topLevelItemCount(), 0);
    QCOMPARE(tree->getEditors()->GetEditorCount(), 0);
    tree->SetVertical(true);
    QCOMPARE(tree->splitter()->orientation(), Qt::Vertical);
  }
};

QTEST_MAIN(CheckControlTest)
#include "check_control_test.moc"
