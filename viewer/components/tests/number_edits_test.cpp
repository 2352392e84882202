// Number, file-name and object-identifier edits.
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "NumberEdits.h"
#include "TestSupport.h"

namespace {

// Collects the texts that would go to message boxes for as long as the object lives, then puts the
// former hook back. The hook captures this object's address, so it must not be copied or moved
// while installed.
struct Messages {
  QStringList seen;
  ZeMessageHook old;
  Messages() {
    old = setComponentsMessageHook([this](QWidget*, const QString& t) { seen << t; });
  }
  ~Messages() { setComponentsMessageHook(old); }
};

// Stands for the edit's two switches: Unsigned and Hex turn on one each, and Signed leaves both
// off.
enum Mode { Signed, Unsigned, Hex };

}  // namespace

// QTest columns and QFETCH carry values as QVariant, which needs the enum declared as a metatype.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Mode)

class NumberEditsTest : public QObject {
  Q_OBJECT

 private slots:
  // What a text reads as, and what the edit shows once the change handling has run.
  void valueOfText_data() {
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("shown");
    // Must equal the default that valueOfText sets, since rejected texts are expected to read as
    // it.
    const quint64 def = 9;
    // An empty text or a lone sign reads as the default but stays on show, because it may be the
    // start of a number still being typed.
    QTest::newRow("empty") << Signed << "" << def << "";
    QTest::newRow("minus alone") << Signed << "-" << def << "-";
    QTest::newRow("plus alone") << Signed << "+" << def << "+";
    QTest::newRow("canonical") << Signed << "1234" << quint64(1234) << "1234";
    // Only the canonical spelling counts: "007" is not trimmed to 7 but replaced by the default's
    // text.
    QTest::newRow("leading zeros") << Signed << "007" << def << "9";
    // Values travel as 64 unsigned bits, so -12 is expected as its two's complement pattern.
    QTest::newRow("negative") << Signed << "-12" << quint64(-12) << "-12";
    QTest::newRow("plus sign") << Signed << "+5" << def << "9";
    QTest::newRow("inner blank") << Signed << "1 2" << def << "9";
    QTest::newRow("letters") << Signed << "12abc" << def << "9";
    QTest::newRow("int64 min") << Signed << "-9223372036854775808" << quint64(0x8000000000000000ull)
                               << "-9223372036854775808";
    // This is one above the largest signed value, 9223372036854775807. Overflow gives the default,
    // neither a wrapped nor a clamped number.
    QTest::newRow("signed overflow") << Signed << "9223372036854775808" << def << "9";
    QTest::newRow("unsigned max") << Unsigned << "18446744073709551615" << ~quint64(0) << "18446744073709551615";
    QTest::newRow("unsigned overflow") << Unsigned << "18446744073709551616" << def << "9";
    QTest::newRow("unsigned negative") << Unsigned << "-1" << def << "9";
    // Lower-case digits are accepted and only rewritten in upper case, so the value stays 255
    // instead of falling back to the default.
    QTest::newRow("hex lower") << Hex << "ff" << quint64(255) << "FF";
    QTest::newRow("hex prefix") << Hex << "0xFF" << def << "9";
    QTest::newRow("hex bit 63") << Hex << "8000000000000000" << quint64(0x8000000000000000ull) << "8000000000000000";
  }
  void valueOfText() {
    QFETCH(Mode, mode);
    QFETCH(QString, text);
    QFETCH(quint64, value);
    QFETCH(QString, shown);
    TCNumberEdit e;
    e.SetIsUnsigned(mode == Unsigned);
    e.SetAllowHex(mode == Hex);
    e.SetDefault(9);
    // The spy comes after the setters because SetDefault can rewrite the text itself, and that
    // change is not under test.
    QSignalSpy changed(&e, &TCompoundEdit::changed);
    QVERIFY(e.setTextValue(TCString(text.toStdString())));
    QCOMPARE(e.GetValue(), value);
    QCOMPARE(e.text(), shown);
    QCOMPARE(QString::fromUtf8(e.getTextValue().c_str()), shown);
    QVERIFY(changed.count() <= 1);  // one change, however the text was rewritten
  }

  void newEditShowsZeroAndValueText() {
    TCNumberEdit e;
    QCOMPARE(e.text(), QString("0"));
    e.SetValue(quint64(-5));
    QCOMPARE(e.text(), QString("-5"));
    e.SetIsUnsigned(true);
    // The same bits now read as 2^64 - 5. Val2Text follows the current mode, and with both
    // switches on the hexadecimal form wins.
    QCOMPARE(e.Val2Text(quint64(-5)), QString("18446744073709551611"));
    e.SetAllowHex(true);
    QCOMPARE(e.Val2Text(0xABCull), QString("ABC"));
  }

  void typedKeysAreFiltered() {
    QWidget form;
    auto* lay = new QVBoxLayout(&form);
    auto* dec = new TCNumberEdit;
    auto* uns = new TCNumberEdit;
    auto* hex = new TCNumberEdit;
    uns->SetIsUnsigned(true);
    hex->SetAllowHex(true);
    for (auto* e : {dec, uns, hex}) lay->addWidget(e);
    QVERIFY(showActive(&form));
    // A new edit shows "0", so each is cleared first, or the typed digits would join that zero.
    for (auto* e : {dec, uns, hex}) {
      e->setFocus();
      e->clear();
    }
    QTest::keyClicks(dec, "1a2 ");
    QCOMPARE(dec->text(), QString("12"));
    QTest::keyClick(dec, Qt::Key_Backspace);
    QCOMPARE(dec->text(), QString("1"));
    // The key itself gets through the filter, since a minus may start a number. It is the
    // resulting text that is turned down.
    QTest::keyClick(dec, '-');  // "1-" is no number: the default's text
    QCOMPARE(dec->text(), QString("0"));
    dec->clear();
    QTest::keyClicks(dec, "-4");
    QCOMPARE(dec->text(), QString("-4"));
    // An unsigned edit drops both signs at the key, so only the digit arrives.
    QTest::keyClicks(uns, "-+3");
    QCOMPARE(uns->text(), QString("3"));
    QTest::keyClicks(hex, "fEg");
    QCOMPARE(hex->text(), QString("FE"));
  }

  void boundsAndValidate() {
    Messages msgs;
    QWidget form;
    auto* lay = new QVBoxLayout(&form);
    auto* tabs = new QTabWidget;
    lay->addWidget(tabs);
    tabs->addTab(new QWidget, "first");
    auto* page = new QWidget;
    tabs->addTab(page, "second");
    // The edit sits on the second tab while the first is showing, so a loud validation has to
    // bring its page to the front before it can take the focus.
    auto* e = new TCNumberEdit(page);
    QVERIFY(showActive(&form));
    QVERIFY(!e->UseBounds());
    e->setText("50");
    QVERIFY(e->validate(true));  // equal bounds: always valid
    e->SetMinValue(1);
    e->SetMaxValue(10);
    QVERIFY(e->UseBounds());
    QCOMPARE(e->text(), QString("50"));  // out-of-range values stay in the text
    // With false the check is silent: no message and no change of tab. With true it reports,
    // switches to the page and moves the focus.
    QVERIFY(!e->validate(false));
    QVERIFY(msgs.seen.isEmpty());
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(!e->validate(true));
    QCOMPARE(msgs.seen, QStringList{QString::fromUtf8("Значение поля должно лежать между 1 и 10!")});
    QCOMPARE(tabs->currentWidget(), page);
    // Focus may arrive only after further events, hence the polling.
    QTRY_VERIFY(e->hasFocus());
    e->setColor(QColor(255, 200, 200));
    QVERIFY(savePng(e, "number_edit_out_of_range"));
    e->setText("7");
    QVERIFY(e->validate(true));

    // 500 is cut to the upper bound 10, and setting a default also replaces the "7" in the text.
    e->SetDefault(500);  // the default is kept within the bounds
    QCOMPARE(e->Default(), quint64(10));
    QCOMPARE(e->text(), QString("10"));
    QCOMPARE(e->CheckBounds(0), quint64(1));
    QCOMPARE(e->CheckBounds(5), quint64(5));

    // Signed bounds compare as signed numbers: -5..5 holds -3 and not 6.
    TCNumberEdit s;
    s.SetMinValue(quint64(-5));
    s.SetMaxValue(5);
    s.setText("-3");
    QVERIFY(s.validate(false));
    s.setText("6");
    QVERIFY(!s.validate(false));
    QCOMPARE(s.CheckBounds(quint64(-9)), quint64(-5));
    // The same bits in an unsigned edit are 18446744073709551611..5: an empty range.
    s.SetIsUnsigned(true);
    // As an unsigned number the lower bound is far above 3, so 3 fails although it lies under the
    // upper bound 5.
    s.setText("3");
    QVERIFY(!s.validate(false));
  }

  void conversionButton() {
    QWidget form;
    auto* e = new TCNumberEdit(&form);
    e->resize(140, 26);
    QVERIFY(showActive(&form));
    QVERIFY(!e->AllowConversion());
    e->SetAllowConversion(true);
    QVERIFY(e->AllowConversion());
    QCOMPARE(e->button()->text(), QString("&d"));
    QCOMPARE(e->button()->toolTip(), QString::fromUtf8("Десятичный"));
    // The right text margin keeps the digits from running under the button.
    QVERIFY(e->textMargins().right() >= e->button()->width());
    e->SetValue(255);
    QVERIFY(savePng(e, "number_edit_decimal"));
    // A click changes the notation and keeps the value: the text 255 becomes FF, and GetValue
    // still gives 255.
    QTest::mouseClick(e->button(), Qt::LeftButton);
    QCOMPARE(e->text(), QString("FF"));
    QVERIFY(e->AllowHex());
    QCOMPARE(e->button()->text(), QString("&h"));
    QCOMPARE(e->button()->toolTip(), QString::fromUtf8("Шестнадцатиричный"));
    QCOMPARE(e->GetValue(), quint64(255));
    QVERIFY(savePng(e, "number_edit_hex"));
    e->SetAllowConversion(false);
    QVERIFY(!e->button());
    // Hexadecimal without a button creates one; the text is not converted.
    TCNumberEdit h;
    h.SetValue(16);
    h.SetAllowHex(true);
    QVERIFY(h.AllowConversion());
    QCOMPARE(h.text(), QString("16"));
  }

  // An identifier needs two arcs or more, a first arc of 0 to 2 and no zero-led arcs. Under 0 and
  // 1 the second arc ends at 39, because the encoding joins the first two as 40 * first + second:
  // 1.40 would give 80, the same as 2.0.
  void oidEdit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("rsa") << "1.2.840.113549.1.1.1" << true;
    QTest::newRow("national arc") << "1.2.804.2.1.1.1.1.3.1.1" << true;
    QTest::newRow("leading dot") << ".1.2" << false;
    QTest::newRow("trailing dot") << "1.2." << false;
    QTest::newRow("empty arc") << "1..2" << false;
    QTest::newRow("one arc") << "1" << false;
    QTest::newRow("first arc 3") << "3.1" << false;
    QTest::newRow("second arc 39") << "0.39" << true;
    QTest::newRow("second arc 40 under 1") << "1.40" << false;
    QTest::newRow("second arc under 2") << "2.999.1" << true;
    QTest::newRow("zero-led arc") << "1.02" << false;
  }
  void oidEdit() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    TCOIDEdit e;
    e.setText(text);
    QCOMPARE(e.validate(), valid);
  }

  void oidEditTakesOnlyDigitsAndDots() {
    QWidget form;
    auto* e = new TCOIDEdit(&form);
    QVERIFY(showActive(&form));
    e->setFocus();
    // The blank and both letters are dropped one by one while the rest goes in, which leaves
    // "1.2.34".
    typeText(e, "1.2 a.3ж4");
    QCOMPARE(e->text(), QString("1.2.34"));
    QTest::keyClick(e, Qt::Key_Backspace);
    QCOMPARE(e->text(), QString("1.2.3"));
    QVERIFY(savePng(e, "oid_edit"));
  }

  void fileEditSaveChoosesNewFileAndAsksBeforeOverwriting() {
    QTemporaryDir dir;
    QWidget form;
    auto* e = new TCFileNameEdit(&form);
    e->resize(220, 26);
    e->UsedForSave = true;
    e->DlgTitle = "Save request";
    e->DlgFilter = "Requests|*.p10|All|*";
    e->DlgDefExt = "p10";
    QVERIFY(showActive(&form));
    QVERIFY(savePng(e, "file_name_edit"));

    const QString fresh = dir.filePath("new.p10");
    bool sawTitle = false;
    // Armed before the click, because the click does not return until the modal dialog is closed.
    onModal([&](QWidget* w) {
      auto* dlg = qobject_cast<QFileDialog*>(w);
      QVERIFY(dlg);
      sawTitle = dlg->windowTitle() == "Save request";
      typeFileName(dlg, fresh);
      // QFileDialog declares accept() protected. Through the QDialog base it is public, and the
      // virtual call still reaches the file dialog's version.
      static_cast<QDialog*>(dlg)->accept();
    });
    QTest::mouseClick(e->button(), Qt::LeftButton);
    QVERIFY(sawTitle);
    QCOMPARE(e->text(), fresh);

    // An existing file: the dialog asks before overwriting it.
    const QString existing = dir.filePath("old.p10");
    // Opening for writing and closing at once leaves an empty file, enough for the name to exist.
    QFile f(existing);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    bool asked = false;
    onModal([&](QWidget* w) {
      auto* dlg = qobject_cast<QFileDialog*>(w);
      QVERIFY(dlg);
      typeFileName(dlg, existing);
      // The second watcher has to be set before accept(), which blocks while the question is open.
      // It is armed with the file dialog on top, so it waits for a box above that one.
      onModal([&](QWidget* box) {
        asked = box != dlg;
        if (auto* mb = qobject_cast<QMessageBox*>(box)) mb->button(QMessageBox::Yes)->click();
      });
      static_cast<QDialog*>(dlg)->accept();
    });
    QTest::mouseClick(e->button(), Qt::LeftButton);
    QVERIFY(asked);
    QCOMPARE(e->text(), existing);
  }

  void fileEditOpenNeedsAnExistingFile() {
    QTemporaryDir dir;
    QWidget form;
    auto* e = new TCFileNameEdit(&form);
    e->setText("unchanged");
    QVERIFY(showActive(&form));
    bool refused = false;
    onModal([&](QWidget* w) {
      auto* dlg = qobject_cast<QFileDialog*>(w);
      QVERIFY(dlg);
      typeFileName(dlg, dir.filePath("absent.cer"));
      onModal([&](QWidget* box) {
        refused = box != dlg;  // the dialog says the file is not there
        if (auto* mb = qobject_cast<QMessageBox*>(box)) mb->done(0);
      });
      static_cast<QDialog*>(dlg)->accept();
      // A refused name leaves the dialog open, so it is closed here. Otherwise the click below
      // would never return.
      if (dlg->isVisible()) dlg->reject();
    });
    QTest::mouseClick(e->button(), Qt::LeftButton);
    QVERIFY(refused);
    QCOMPARE(e->text(), QString("unchanged"));
  }

 private:
  // Types a name into the dialog's file-name field, as a user does. (The
  // dialog's selectFile leaves a focused field alone once the folder's list
  // is loaded, so it would keep the name the dialog opened with.)
  static void typeFileName(QFileDialog* dlg, const QString& path) {
    // This is the object name of the line edit in Qt's own dialog; a native platform dialog would
    // have no such child.
    auto* field = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(field);
    field->setText(path);
  }

  // Runs fn on the modal dialog as soon as one is open above the current one.
  void onModal(std::function<void(QWidget*)> fn, int tries = 200) {
    // The dialog open at this moment is remembered so that fn does not run on it.
    QWidget* before = QApplication::activeModalWidget();
    // Polls every 10 ms, about two seconds in all with 200 tries, then gives up without a failure.
    // Callers therefore have fn set a flag and check it afterwards.
    QTimer::singleShot(10, this, [this, fn, tries, before] {
      QWidget* m = QApplication::activeModalWidget();
      if (m && m != before)
        fn(m);
      else if (tries > 0)
        onModal(fn, tries - 1);
    });
  }
};

// The moc output is included below because the Q_OBJECT class is defined in this source and not in
// a header.
QTEST_MAIN(NumberEditsTest)
#include "number_edits_test.moc"
