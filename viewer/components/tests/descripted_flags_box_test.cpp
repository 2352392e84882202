// The flags box built from a flags-box descriptor file: its lines, its text form and its value
// texts (number, descriptor names, value texts), bit 63 included.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "DescriptedFlagsBox.h"
#include "TestSupport.h"
#include "zex/fbox.h"
#include "zex/xml_parser.h"

// A small XML file is written, parsed and registered once, and the boxes then find their lines by
// name. A box maps between three things: a 64-bit mask from GetChecked, the captions in its text,
// and a value text whose form is chosen by SetConvertValue and SetMultiValues. The mask is what
// the tests compare across these forms. The descriptors are shared by the process, so initTestCase
// has to register them before a box asks for a name.
class DescriptedFlagsBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The directory and the parser go away at the end of this method, so the registered
    // descriptors have to outlive both.
    QTemporaryDir dir;
    const QString path = dir.filePath("boxes.xml");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<boxes>\n"
            "  <usageBox>\n"
            "    <digitalSignature val=\"0x1\" capt=\"Цифровий підпис\"/>\n"
            "    <nonRepudiation val=\"0x2\" capt=\"Неспростовність\"/>\n"
            "    <keyAgreement val=\"0x10\" capt=\"Узгодження ключів\"/>\n"
            "    <top val=\"0x8000000000000000\" capt=\"Біт 63\"/>\n"
            "  </usageBox>\n"
            "  <reasonBox>\n"
            "    <unspecified val=\"0\" capt=\"Не вказано\"/>\n"
            "    <keyCompromise val=\"1\" capt=\"Компрометація ключа\"/>\n"
            "    <superseded val=\"4\" capt=\"Заміна\"/>\n"
            "  </reasonBox>\n"
            "</boxes>\n");
    // The file is still buffered, and closing it writes the bytes out before the parser opens it
    // by path.
    f.close();
    TCXMLNodeParser p(false);
    QCOMPARE(p.load(path.toUtf8().constData()), 0u);
    addXMLFBDescriptors(p.rootPtr());
    QVERIFY(findFBFields("usageBox"));
  }

  void linesAndTextFromDescriptor() {
    TCDescriptedFlagsBox box;
    box.SetName("usageBox");
    QCOMPARE(box.list()->count(), 4);
    // 0x11 is 0x1 + 0x10, the first and third lines, and the shifted one adds the fourth; 0x2
    // stays off. The one must be 64 bits wide, since shifting a plain int by 63 is undefined.
    box.SetChecked(0x11 | (uint64_t{1} << 63));
    QCOMPARE(box.text(), QString::fromUtf8("[Цифровий підпис,Узгодження ключів,Біт 63]"));
    QCOMPARE(box.getTextValue(), TCString("0x8000000000000011"));
    box.resize(260, box.height());
    QVERIFY(savePng(&box, "descripted_flags_box"));
    TCDescriptedFlagsBox none;
    none.SetName("noSuchBox");
    // An unknown name leaves the box empty instead of failing.
    QCOMPARE(none.list()->count(), 0);
  }

  void valueTexts_data() {
    QTest::addColumn<int>("mode");  // 0 number, 1 names, 2 value texts
    QTest::addColumn<QString>("in");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("out");
    QTest::newRow("hex") << 0 << "0x12" << true << quint64(0x12) << "0x12";
    QTest::newRow("dollar") << 0 << "$10" << true << quint64(0x10) << "0x10";
    QTest::newRow("decimal") << 0 << "16" << true << quint64(16) << "0x10";
    QTest::newRow("bit 63") << 0 << "0x8000000000000000" << true << (quint64(1) << 63) << "0x8000000000000000";
    QTest::newRow("zero shows nothing") << 0 << "0" << true << quint64(0) << "";
    // A refused text still clears the box: 0x2 was checked before the call, and the expected value
    // is 0.
    QTest::newRow("no number") << 0 << "abc" << false << quint64(0) << "";
    QTest::newRow("empty") << 0 << "" << false << quint64(0) << "";
    // The names come back in descriptor order, not in the order given, and a name without a line
    // is skipped: 0x10 + 0x1 = 0x11.
    QTest::newRow("names") << 1 << "keyAgreement,digitalSignature,nobody" << true << quint64(0x11)
                           << "digitalSignature,keyAgreement";
    QTest::newRow("name of bit 63") << 1 << "top" << true << (quint64(1) << 63) << "top";
    // The codes are picked out from between other words. Written back, 0x12 splits into 0x2 and
    // 0x10, each with four hex digits.
    QTest::newRow("value texts") << 2 << "0x0002 and 0x0010" << true << quint64(0x12) << "0x0002,0x0010";
  }
  void valueTexts() {
    QFETCH(int, mode);
    QFETCH(QString, in);
    QFETCH(bool, accepted);
    QFETCH(quint64, value);
    QFETCH(QString, out);
    TCDescriptedFlagsBox box;
    box.SetName("usageBox");
    // In mode 0 both switches stay off, and the value text is one number.
    box.SetConvertValue(mode == 1);
    box.SetMultiValues(mode == 2);
    // Something is checked beforehand, so the rows show that a new text replaces the old choice.
    box.SetChecked(0x2);
    // The expected 0x12 contains 0x2; left checked, that bit would hide a failure to read "0x0002"
    // from the text.
    if (mode == 2) box.SetChecked(0);
    QCOMPARE(box.setTextValue(TCString(in.toStdString())), accepted);
    QCOMPARE(box.GetChecked(), value);
    QCOMPARE(QString::fromUtf8(box.getTextValue().c_str()), out);
    QCOMPARE(box.getUCTextValue(), out);
  }

  void singleChoiceByName() {
    TCDescriptedFlagsBox box;
    box.SetListType(clsSingleSelection);
    box.SetName("reasonBox");
    box.SetConvertValue(true);
    // True does not prove that a line was chosen, as the unknown name further down is accepted
    // too.
    QVERIFY(box.setTextValue("superseded"));
    // The val attribute of the chosen line is returned, here 4, and not its position 2 in the
    // list.
    QCOMPARE(box.GetChecked(), quint64(4));
    QCOMPARE(box.text(), QString::fromUtf8("[Заміна]"));
    QCOMPARE(box.getTextValue(), TCString("superseded"));
    QVERIFY(box.setTextValue("unknownReason"));  // no such name: the choice stays
    QCOMPARE(box.GetChecked(), quint64(4));
  }
};

QTEST_MAIN(DescriptedFlagsBoxTest)
#include "descripted_flags_box_test.moc"
