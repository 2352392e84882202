// The countdown timer: remaining-time texts, the execute event and restart, pause and resume,
// and holding the count while a modal dialog is open.
#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "InteractiveTimer.h"
#include "TestSupport.h"

// The tests run real timers on the event loop with intervals of 5 or 10 ms. They poll with
// QTRY_VERIFY or wait a fixed time, so they check orders and limits, not exact tick times.
class InteractiveTimerTest : public QObject {
  Q_OBJECT

 private slots:
  // A zero hour or minute part is left out, but the seconds part stays even at zero: 3600 gives
  // hours and "0" seconds with no minutes between.
  void remainTexts_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("seconds") << 5 << QString::fromUtf8("5 cек.");
    QTest::newRow("zero") << 0 << QString::fromUtf8("0 cек.");
    QTest::newRow("61") << 61 << QString::fromUtf8("1 мин.1 cек.");
    QTest::newRow("3723") << 3723 << QString::fromUtf8("1 ч.2 мин.3 cек.");
    QTest::newRow("3600") << 3600 << QString::fromUtf8("1 ч.0 cек.");
  }
  void remainTexts() {
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(TCInteactiveTimer::remainText(seconds), text);
  }

  void countsDownFiresAndStartsAgain() {
    TCInteactiveTimer t;
    QCOMPARE(t.interval(), 1000);
    QVERIFY(!t.isActive());
    t.setInterval(10);  // whole "seconds" of 10 ms keep the test fast
    QStringList events;
    connect(&t, &TCInteactiveTimer::showRemain, [&](const QString& text, int s) {
      events << QString("%1:%2").arg(s).arg(text);
    });
    connect(&t, &TCInteactiveTimer::execute, [&] {
      // The count is already back at the full period when execute arrives, so a slot that reads
      // remaining() sees 3, not 0.
      QCOMPARE(t.remaining(), 3);
      events << "execute";
    });
    t.SetPeriod(3);
    QVERIFY(t.isActive());
    // A period of 3 gives two texts, 2 and 1, and the third tick fires execute instead of showing
    // 0. Five events therefore cover one full round and the start of the next.
    QTRY_VERIFY(events.size() >= 5);
    t.SetPeriod(0);
    QVERIFY(!t.isActive());
    // Further ticks may land before the poll notices the fifth event, so only the first five are
    // compared.
    QCOMPARE(events.mid(0, 5), (QStringList{QString::fromUtf8("2:2 cек."), QString::fromUtf8("1:1 cек."), "execute",
                                            QString::fromUtf8("2:2 cек."), QString::fromUtf8("1:1 cек.")}));
  }

  void negativePeriodNeverFires() {
    TCInteactiveTimer t;
    t.setInterval(5);
    QSignalSpy exec(&t, &TCInteactiveTimer::execute);
    QSignalSpy remain(&t, &TCInteactiveTimer::showRemain);
    t.SetPeriod(-2);
    QVERIFY(!t.isActive());
    t.start();  // even when started by hand
    QTest::qWait(60);
    QCOMPARE(exec.count(), 0);
    QCOMPARE(remain.count(), 0);
  }

  void pauseAndResume() {
    TCInteactiveTimer t;
    t.setInterval(5);
    t.SetPeriod(100);
    t.Pause();
    QVERIFY(!t.isActive());
    // The value is taken after Pause, so the comparison holds however many ticks came before it.
    const int left = t.remaining();
    QTest::qWait(40);
    QCOMPARE(t.remaining(), left);
    t.Resume();
    QVERIFY(t.isActive());
    QTRY_VERIFY(t.remaining() < left);
    // Resume after a pause of a stopped timer leaves it stopped.
    TCInteactiveTimer s;
    s.Pause();
    s.Resume();
    QVERIFY(!s.isActive());
  }

  void holdsWhileAModalDialogIsOpen() {
    QWidget mainForm;
    QVERIFY(showActive(&mainForm));
    TCInteactiveTimer t;
    t.setInterval(10);
    t.SetOnlyIfIdle(true);
    t.SetMainForm(&mainForm);
    t.SetPeriod(1000);
    QTRY_VERIFY(t.remaining() < 1000);

    int atOpen = -1, atClose = -1;
    QDialog dlg(&mainForm);
    // A zero-delay shot armed before exec() runs inside the dialog's own event loop, when the
    // dialog is already the active modal widget.
    QTimer::singleShot(0, &dlg, [&] {
      QVERIFY(QApplication::activeModalWidget() == &dlg);
      atOpen = t.remaining();
      // 120 ms leaves room for about twelve 10 ms ticks, enough for a count that was not held to
      // show.
      QTimer::singleShot(120, &dlg, [&] {
        atClose = t.remaining();
        dlg.accept();
      });
    });
    dlg.exec();
    QVERIFY(atOpen > 0);
    QCOMPARE(atClose, atOpen);  // no tick counted while the dialog was up
    QTRY_VERIFY(t.remaining() < atClose);

    // Without OnlyIfIdle the count goes on under the dialog.
    t.SetOnlyIfIdle(false);
    QDialog dlg2(&mainForm);
    QTimer::singleShot(0, &dlg2, [&] {
      atOpen = t.remaining();
      QTimer::singleShot(120, &dlg2, [&] {
        atClose = t.remaining();
        dlg2.accept();
      });
    });
    dlg2.exec();
    QVERIFY(atClose < atOpen);
  }
};

QTEST_MAIN(InteractiveTimerTest)
#include "interactive_timer_test.moc"
