// Date and time editors: value texts, Unix times in UTC and local time, the grayed state.
#include <QDateEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <ctime>

#include "DateTimeEditors.h"
#include "TestSupport.h"

namespace {
// 2024-01-31 23:59:59 UTC, one second before February. Two hours east it is already 01:59:59 on 1
// February, so mixing up UTC and local time shows in the date and not just in the hour.
constexpr time_t k20240131_235959Z = 1706745599;
}

// Two classes with different clocks are tested. TUXDatetimeEditor pairs a date and a time picker
// and counts its Unix time in UTC. TUXDateTimePicker holds one picker; as a date it converts
// between Unix time and the local day, as a time it counts seconds from midnight. The expected
// numbers depend on the time zone set in initTestCase, which Qt Test runs before the other slots.
class DateTimeEditorsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Two hours east of UTC all year: local and UTC dates differ late in the evening.
    qputenv("TZ", "EET-2");
    // In TZ the offset counts westwards, so -2 means two hours east, and without a second zone
    // name there is no summer time. The C library takes the new value up here, before the first
    // conversion.
    tzset();
  }

  void dateTimeEditorValueText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("full") << "20240131235959" << true << "20240131235959";
    QTest::newRow("leap day") << "20240229000001" << true << "20240229000001";
    // Missing minutes and seconds are taken as zero.
    QTest::newRow("hour only") << "2024013112" << true << "20240131120000";
    // An impossible date is refused as a whole: the valid time 12:00:00 is not taken over either,
    // and the starting value stays.
    QTest::newRow("30 February") << "20240230120000" << false << "20200101101010";
    QTest::newRow("hour 24") << "20240131240000" << false << "20200101101010";
    QTest::newRow("not digits") << "yesterday" << false << "20200101101010";
    QTest::newRow("empty") << "" << true << "20200101101010";
  }
  void dateTimeEditorValueText() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, readBack);
    TUXDatetimeEditor e;
    QVERIFY(e.setTextValue("20200101101010"));
    // Made after the starting value is set, so that first change is not counted.
    QSignalSpy changed(&e, &TCompoundEdit::changed);
    QCOMPARE(e.setTextValue(TCString(text.toStdString())), accepted);
    QCOMPARE(QString::fromUtf8(e.getTextValue().c_str()), readBack);
    // A new value moves the date picker and the time picker, yet listeners must hear of it once.
    QCOMPARE(changed.count(), readBack == "20200101101010" ? 0 : 1);  // one change per value
  }

  void dateTimeEditorUnixTimeIsUtc() {
    QWidget form;
    auto* e = new TUXDatetimeEditor(&form);
    e->resize(260, e->height());
    QVERIFY(showActive(&form));
    e->SetDateAndTime(k20240131_235959Z);
    QCOMPARE(e->datePicker()->date(), QDate(2024, 1, 31));
    QCOMPARE(e->timePicker()->time(), QTime(23, 59, 59));
    QCOMPARE(e->GetDateAndTime(), k20240131_235959Z);
    QCOMPARE(e->getTextValue(), TCString("20240131235959"));
    e->SetDateAndTime(0);  // leaves both pickers alone
    QCOMPARE(e->GetDateAndTime(), k20240131_235959Z);
    // The editor's own text follows the pickers.
    QVERIFY(e->text().contains(QLocale().toString(QTime(23, 59, 59), QStringLiteral("mm:ss"))));
    QVERIFY(e->GetDateEditWidth() > 7);
    QVERIFY(savePng(e, "datetime_editor"));

    // Keys typed into the time picker change the value.
    e->timePicker()->setFocus();
    // The arrow key steps the current section, so the hour is selected first: 23:59:59 becomes
    // 22:59:59.
    e->timePicker()->setCurrentSection(QDateTimeEdit::HourSection);
    QTest::keyClick(e->timePicker(), Qt::Key_Down);
    QCOMPARE(e->getTextValue(), TCString("20240131225959"));
    // The focus sits in an inner picker, and the editor as a whole must still count as focused.
    QVERIFY(e->isFocusHandle(e->timePicker()));
    QVERIFY(e->Focused());
  }

  void timePicker() {
    TUXDateTimePicker p;
    p.SetKind(TUXDateTimePicker::dtkTime);
    QSignalSpy changed(&p, &TCompoundEdit::changed);
    // 3661 is 3600 + 60 + 1, so 01:01:01. No time zone is applied to a time of day; the two hours
    // of this zone would have made it 03:01:01.
    p.SetUXDateTime(3661);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(p.DTPicker()->time(), QTime(1, 1, 1));
    QCOMPARE(p.GetUXDateTime(), time_t(3661));
    QCOMPARE(p.getTextValue(), TCString("010101"));
    QVERIFY(p.setTextValue("000000"));
    QCOMPARE(p.getTextValue(), TCString(""));  // midnight reads as no time
    const struct {
      const char* in;
      const char* out;
    } rows[] = {{"003015", "003015"}, {"003000", "003000"}, {"000015", "000015"}, {"120000", "120000"}};
    // Zero hours, minutes or seconds are fine as long as one field is not zero. A picker that
    // tested a single field would lose one of these rows, for example 00:30:00 or 00:00:15.
    for (const auto& r : rows) {
      QVERIFY(p.setTextValue(r.in));
      QCOMPARE(p.getTextValue(), TCString(r.out));
    }
    // Hour 25 and minute 60 are both out of range.
    QVERIFY(!p.setTextValue("256000"));  // no valid time: refused, unchanged
    QCOMPARE(p.getTextValue(), TCString("120000"));
    QVERIFY(p.setTextValue("12"));  // fewer than three fields: nothing happens
    QCOMPARE(p.getTextValue(), TCString("120000"));
    // 90000 seconds are 25 hours, past the 86399 of 23:59:59, so the value is ignored.
    p.SetUXDateTime(90000);  // no time of day
    QCOMPARE(p.getTextValue(), TCString("120000"));
    p.resize(120, p.height());
    QVERIFY(savePng(&p, "picker_time"));
  }

  void datePickerConvertsLocalTimeOnce() {
    TUXDateTimePicker p;
    QCOMPARE(p.GetKind(), TUXDateTimePicker::dtkDate);
    QVERIFY(p.setTextValue("20240131"));
    // A date reads back as a full 14-digit text with midnight as its time.
    QCOMPARE(p.getTextValue(), TCString("20240131000000"));
    QVERIFY(!p.setTextValue("20240230"));
    QCOMPARE(p.getTextValue(), TCString("20240131000000"));

    // 23:30 UTC on 31 January is already 1 February here; reading back gives local midnight.
    p.SetUXDateTime(1706743800);
    QCOMPARE(p.DTPicker()->date(), QDate(2024, 2, 1));
    const time_t midnight = p.GetUXDateTime();
    QCOMPARE(midnight, time_t(1706738400));  // 2024-02-01 00:00 local = 2024-01-31 22:00 UTC
    // What was read must give the same day when written again. Without the local conversion this
    // value, 22:00 UTC, would fall back to 31 January.
    p.SetUXDateTime(midnight);
    QCOMPARE(p.DTPicker()->date(), QDate(2024, 2, 1));

    // The limit goes through the same conversion: 23:30 UTC becomes the local day 1 February,
    // which reads back as its midnight.
    p.SetMinDate(1706743800);
    QCOMPARE(p.DTPicker()->minimumDate(), QDate(2024, 2, 1));
    QCOMPARE(p.GetMinDate(), time_t(1706738400));
    // Zero reads back as zero and not as the midnight of some day, so a caller can tell that no
    // limit is set.
    p.SetMinDate(0);
    QCOMPARE(p.GetMinDate(), time_t(0));
    p.resize(140, p.height());
    QVERIFY(savePng(&p, "picker_date"));
  }

  void grayedState() {
    QWidget form;
    auto* lay = new QVBoxLayout(&form);
    auto* p = new TUXDateTimePicker;
    auto* plain = new TUXDateTimePicker;
    lay->addWidget(p);
    lay->addWidget(plain);
    QVERIFY(showActive(&form));
    QSignalSpy grayed(p, &TUXDateTimePicker::grayedChanged);
    p->SetAutoGrayed(true);
    QVERIFY(p->setTextValue("20240131"));
    QVERIFY(!p->Grayed());
    QVERIFY(p->setTextValue(""));
    QVERIFY(p->Grayed());
    QVERIFY(!p->DTPicker()->isEnabled());
    QCOMPARE(p->getTextValue(), TCString(""));
    QVERIFY(savePng(p, "picker_grayed"));
    // A real time ends the grayed state by itself; the caller need not do it first.
    p->SetUXDateTime(1706743800);
    QVERIFY(!p->Grayed());
    QCOMPARE(p->getTextValue(), TCString("20240201000000"));
    p->SetUXDateTime(0);
    QVERIFY(p->Grayed());
    // The second text, the Unix time and the zero each switch the state. The first date text came
    // while the picker was not grayed and adds nothing.
    QCOMPARE(grayed.count(), 3);

    // A double click toggles the state only with AutoGrayed.
    QTest::mouseDClick(p->DTPicker(), Qt::LeftButton);
    // The inner picker was disabled when the double click landed on it, so the click has to be
    // noticed in spite of that; otherwise the user could not bring the date back with the mouse.
    QVERIFY(!p->Grayed());
    QSignalSpy plainGrayed(plain, &TUXDateTimePicker::grayedChanged);
    QTest::mouseDClick(plain->DTPicker(), Qt::LeftButton);
    QVERIFY(!plain->Grayed());
    QVERIFY(plain->DTPicker()->isEnabled());
    QCOMPARE(plainGrayed.count(), 0);
  }
};

QTEST_MAIN(DateTimeEditorsTest)
#include "datetime_editors_test.moc"
