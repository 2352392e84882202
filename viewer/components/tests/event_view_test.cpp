// The event log view: kinds and colours, the row limit, the log file, HTML, and the runtime
// library's log and debug hooks taken over by a chain of views, with lines from worker threads.
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "CheckBoxes.h"
#include "EventView.h"
#include "FlagsBox.h"
#include "PrintSupport.h"
#include "TestSupport.h"
#include "zelrtl2/log.h"

namespace {

// The log hook is a plain function without a context argument, so its lines go to a static list.
// The list outlives the test, which is why it is cleared before use.
std::vector<std::string>& seenByOldHook() {
  static std::vector<std::string> v;
  return v;
}
// Keeps the text and drops level and code; the test asks just which lines still arrive, and how
// often.
void oldHook(ZLogLevel, uint32_t, const char* text) { seenByOldHook().emplace_back(text); }

// A file that cannot be opened reads as no text, so the line counts of the callers fail instead of
// the helper.
QString readAll(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Rows from top to bottom as the view shows them, so the direction of the view decides whether the
// newest comes first.
QStringList texts(const TEventView& v) {
  QStringList out;
  for (int r = 0; r < v.rowCount(); ++r) out << v.eventText(r);
  return out;
}

}  // namespace

// Rows enter a view in two ways: directly by addText, or through the global log and debug hooks
// once the view has joined them. Hooks, debug mask and default log file belong to the process, so
// the tests that change the hook or the mask keep the old one and put it back. The files go to the
// temporary directory of the class.
class EventViewTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    // Before the default log file name is first computed.
    qputenv("ALLUSERSPROFILE", dir_.path().toUtf8());
  }

  void kindsColoursAndCodeTexts_data() {
    QTest::addColumn<uint>("code");
    QTest::addColumn<int>("image");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("byCode");
    QTest::addColumn<QString>("codeText");
    // The colour normally follows the kind of row, blue for an event and red for an error.
    // Coloured by code, this row and the next turn the same bright red, while the small code 15
    // stays blue.
    QTest::newRow("event") << 0x80000001u << 2 << QColor(0, 0, 0x80) << QColor(Qt::red) << "80000001";
    QTest::newRow("error") << 0xC0800024u << 1 << QColor(0x80, 0, 0) << QColor(Qt::red) << "C0800024";
    QTest::newRow("message") << 0u << 0 << QColor(Qt::black) << QColor(Qt::black) << "-";
    QTest::newRow("positive") << 0x15u << 2 << QColor(0, 0, 0x80) << QColor(0, 0, 0x80) << "00000015";
  }
  void kindsColoursAndCodeTexts() {
    QFETCH(uint, code);
    QFETCH(int, image);
    QFETCH(QColor, colour);
    QFETCH(QColor, byCode);
    QFETCH(QString, codeText);
    TEventView v;
    QVERIFY(v.addText(QStringLiteral("подія"), code));
    const TCListRow& r = v.listModel()->row(0);
    QCOMPARE(r.imageIndex, image);
    QCOMPARE(r.textColor, colour);
    QCOMPARE(v.codeText(0), codeText);
    v.SetColorItems(true);
    // Rows already in the list are coloured again, so the row is fetched anew here instead of
    // through the earlier reference.
    QCOMPARE(v.listModel()->row(0).textColor, byCode);
  }

  void rowLimitDirectionAndLastTexts() {
    TEventView v;
    v.SetEventCount(3);
    for (int i = 1; i <= 4; ++i) v.addText(QStringLiteral("e%1").arg(i), i);
    QCOMPARE(texts(v), (QStringList{"e4", "e3", "e2"}));  // newest on top, the first one gone
    // Turning the direction empties the view, so the rows have to be added again. Now the newest
    // is at the bottom, and the limit removes e1 from the top.
    v.SetDirection(true);
    QCOMPARE(v.rowCount(), 0);
    for (int i = 1; i <= 4; ++i) v.addText(QStringLiteral("e%1").arg(i), i);
    QCOMPARE(texts(v), (QStringList{"e2", "e3", "e4"}));
    QCOMPARE(v.getLastEventText(), QStringLiteral("e4"));
    v.addText(QStringLiteral("broken"), 0xC0800024u);
    QCOMPARE(v.getLastErrorText(), QStringLiteral("Ошибка № C0800024.\nbroken"));
    v.ShowErrors = false;
    // A suppressed error returns false, gets no row and does not replace the last error text.
    QVERIFY(!v.addText(QStringLiteral("hidden"), 0xC0800005u));
    QVERIFY(!texts(v).contains("hidden"));
    QCOMPARE(v.getLastErrorText(), QStringLiteral("Ошибка № C0800024.\nbroken"));
  }

  void logFileAndHtml() {
    TEventView v;
    v.addText(QStringLiteral("перша"), 0);
    v.addText(QStringLiteral("друга"), 0x80000002u);
    QCOMPARE(v.flushCurrentEvents(), -1);  // no file
    QCOMPARE(v.enableLoggin(), 0);  // the default file, with every current row at once
    const QString def = TEventView::getDefDbgFileName();
    QVERIFY(def.startsWith(dir_.path()) && def.endsWith(".dbg.txt"));
    QStringList lines = readAll(def).split('\n', Qt::SkipEmptyParts);
    // Both rows existed before logging began and are still written.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith(" |    - | перша"));  // oldest first
    QVERIFY(lines[1].endsWith(" | 80000002 | друга"));
    v.ShowErrors = false;
    v.addText(QStringLiteral("not shown"), 0xC0800001u);
    v.addText(QStringLiteral("третя"), 0x80000003u);
    v.addText(QStringLiteral("четверта"), 0);
    v.disableLoggin();
    v.addText(QStringLiteral("after"), 1);
    lines = readAll(def).split('\n', Qt::SkipEmptyParts);
    // Two lines are added to the first two. The suppressed error is not written, and neither is
    // the text added after logging was switched off.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[2].endsWith(" | 80000003 |третя"));
    // Lines written as they happen differ from those written at the start: code 0 appears as eight
    // zeros instead of a dash, and no blank follows the last bar.
    QVERIFY(lines[3].endsWith(" | 00000000 |четверта"));
    QCOMPARE(v.saveToFile(dir_.filePath("events.txt")), 0);
    // The HTML is found beside the name that was given, with the ending .Htm; the case matters
    // where the file system tells it apart.
    const QString html = dir_.filePath("events.Htm");
    bool ok = false;
    const QString lint = runTool("xmllint", {"--html", "--noout", html}, &ok);
    QVERIFY2(ok && lint.isEmpty(), qPrintable(lint));
    QVERIFY(readAll(html).contains(QStringLiteral("друга")));
    QCOMPARE(v.enableLoggin(dir_.filePath("no/such/dir/x.txt")), -1);
  }

  // Two views in the log chain, the second leaving makes the first the head again; the hook
  // that was there before keeps getting every line and is back when the last view leaves.
  void logChainTakesOverAndGivesBack() {
    // Stands in for a hook that some other part of the program set before the views came.
    const QV_HLogOutFunc saved = csSetQV_HLogOutFunc(oldHook);
    seenByOldHook().clear();
    {
      // Locals are destroyed in reverse order, so b leaves first while a is still in the chain.
      TEventView a, b;
      a.show(), b.show();
      QVERIFY(a.SetRtlLoggin(true));
      QVERIFY(b.SetRtlLoggin(true));
      QV_HLogFmtText(0xC0800011u, "both %d", 1);
      QCOMPARE(texts(a), QStringList{"both 1"});
      QCOMPARE(texts(b), QStringList{"both 1"});
      QVERIFY(b.SetRtlLoggin(false));
      QV_HLogFmtText(0x80000000u, "only a");
      QCOMPARE(a.rowCount(), 2);
      // After leaving, b keeps its one row and gets no more, while a goes on.
      QCOMPARE(b.rowCount(), 1);
      QCOMPARE(a.listModel()->row(0).imageIndex, int(TEventView::kEvent));
      QVERIFY(b.SetRtlLoggin(true));
      // b is destroyed while in the chain: a still gets lines, nothing points at b.
    }
    QVERIFY(csGetLogOutFunc() == &oldHook);
    // With two views in the chain the old hook still got "both 1" once and not once per view.
    QCOMPARE(seenByOldHook(), (std::vector<std::string>{"both 1", "only a"}));
    csSetQV_HLogOutFunc(saved);
  }

  void debugLinesShowAsMessages() {
    TEventView v;
    v.show();
    const uint32_t oldMask = csSetDbgOutMask(0x200);
    QVERIFY(v.SetRtlDbgMessaging(true));
    csOutDbgText(0x200, "debug %s", "line");
    // 0x400 has no bit in common with the mask 0x200, so this line is dropped before it reaches
    // the view.
    csOutDbgText(0x400, "filtered");
    QVERIFY(v.SetRtlDbgMessaging(false));
    csOutDbgText(0x200, "after");
    // Put back before the comparisons, because a failing one leaves the test at once and the mask
    // would stay changed for the next tests.
    csSetDbgOutMask(oldMask);
    QCOMPARE(texts(v), QStringList{"debug line"});
    QCOMPARE(v.codeText(0), QStringLiteral("-"));
  }

  // Lines logged by worker threads reach the view through the GUI thread, while views are
  // made and destroyed in the chain.
  void linesFromWorkerThreads() {
    TEventView v;
    // Well above the 200 lines sent, so no row is lost to the limit and the final count means
    // something.
    v.SetEventCount(1000);
    v.RefreshMode = evNone;
    v.show();
    QVERIFY(v.SetRtlLoggin(true));
    // Written by the worker and read by the loop below, hence atomic.
    std::atomic<int> sent{0};
    std::thread worker([&] {
      for (int i = 0; i < 200; ++i) {
        QV_HLogFmtText(i % 2 ? 0xC0800001u : 0x80000001u, "worker %d", i);
        ++sent;
        // The pauses stretch the 200 lines over at least a tenth of a second, so views come and go
        // while lines are still arriving.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    for (int i = 0; i < 20 && sent < 200; ++i) {
      auto* other = new TEventView;
      other->show();
      other->SetRtlLoggin(true);
      // Lets queued lines be delivered while the extra view still exists; the delete then takes it
      // out of a busy chain.
      QCoreApplication::processEvents();
      delete other;
    }
    worker.join();
    // After the join everything has been sent, but rows may still be waiting for the GUI thread.
    // The last line is awaited before the rows are counted.
    QTRY_VERIFY(texts(v).contains("worker 199"));
    int workerRows = 0;
    for (int r = 0; r < v.rowCount(); ++r)
      if (v.eventText(r).startsWith("worker ")) {
        ++workerRows;
        // "worker " has seven characters, so "worker 13" gives 13. Odd numbers were sent as errors
        // and even ones as events, which shows that code and text stayed together.
        const int n = v.eventText(r).mid(7).toInt();
        QCOMPARE(v.listModel()->row(r).imageIndex, int(n % 2 ? TEventView::kError : TEventView::kEvent));
      }
    QCOMPARE(workerRows, 200);
    v.SetRtlLoggin(false);
    QCoreApplication::processEvents();
  }

  void debugDialogAppliesTheChoice() {
    TEventView v;
    const uint32_t oldMask = csSetDbgOutMask(0);
    QSignalSpy changed(&v, &TEventView::dbgParsChanged);
    // showDebugDialog waits in its own event loop, so the answer must be queued before the call.
    // The timer fires inside that loop and works on the open dialog.
    QTimer::singleShot(0, [] {
      auto* d = qobject_cast<TEvDiagDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      d->Output->SetChecked(1);  // on screen
      QTest::keyClick(d->ApplyButton, Qt::Key_Space);
    });
    QVERIFY(v.showDebugDialog());
    QCOMPARE(changed.count(), 1);
    // The 1 checked in the dialog has reached the view, and with it the view has started to take
    // debug lines.
    QCOMPARE(v.RTLDbgFlags(), 1u);
    QVERIFY(v.RtlDbgMessaging());
    v.SetRtlDbgMessaging(false);
    csSetDbgOutMask(oldMask);
    // A second dialog made just for the picture; its choice is not applied to a view.
    TEvDiagDialog dlg(nullptr);
    dlg.show();
    QVERIFY(savePng(&dlg, QStringLiteral("event_debug_dialog")));
  }

  void rendered() {
    TEventView v;
    v.resize(600, 160);
    v.addText(QStringLiteral("Повідомлення"), 0);
    v.addText(QStringLiteral("Подія"), 0x80000001u);
    v.addText(QStringLiteral("Помилка"), 0xC0800024u);
    v.SearchText(QStringLiteral("Под"), true, true, false);
    QVERIFY(showActive(&v));
    QVERIFY(savePng(&v, QStringLiteral("event_view")));
    v.createDefMenu();
    QCOMPARE(v.menu()->actions().size(), 5);
  }
};

QTEST_MAIN(EventViewTest)
#include "event_view_test.moc"
