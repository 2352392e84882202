// The advanced list view: sorting by column kind, search with "not found", clipboard rows,
// HTML export checked by xmllint, printing to PDF, and the find and sort dialogs driven by keys.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPageLayout>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "AdvancedListView.h"
#include "FindSortForms.h"
#include "HistoryEdit.h"
#include "NumberEdits.h"
#include "PrintSupport.h"
#include "TestSupport.h"

namespace {

// Runs `f` on the modal dialog once it is shown.
void onModal(std::function<void(QWidget*)> f) {
  // A modal dialog blocks its caller in an event loop of its own, so a timer started beforehand is
  // what gets to act on it. The timer lives on the heap because onModal returns before the first
  // tick. It polls every 10 ms until a visible modal widget appears, so the call that opens the
  // dialog must come after onModal.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, f] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    // Stopped before f runs, since f sends keys and may let events through, and another tick would
    // run f again on the same dialog.
    timer->stop();
    timer->deleteLater();
    f(w);
  });
  timer->start(10);
}

// Names, sizes and dates, in an order that none of the columns sorts to.
void fill(TCAdvancedListView& v) {
  v.addColumn(QStringLiteral("Имя"), 120);
  v.addColumn(QStringLiteral("Размер"), 60, 1);
  v.addColumn(QStringLiteral("Дата"), 100);
  // As text, 10 and 100 would come before 9. As numbers, 0x20 counts as 32 and falls between 10
  // and 100.
  v.listModel()->column(1).sortType = cstNumber;
  // As text, 05.01.2024 would come second, right after 01.02.2023. As a date it is the latest of
  // the four.
  v.listModel()->column(2).sortType = cstDate;
  v.addRow({QStringLiteral("Бета"), QStringLiteral("10"), QStringLiteral("05.01.2024")});
  v.addRow({QStringLiteral("альфа"), QStringLiteral("9"), QStringLiteral("01.02.2023")});
  v.addRow({QStringLiteral("Гамма"), QStringLiteral("100"), QStringLiteral("31.12.2023 23:59:59")});
  v.addRow({QStringLiteral("delta"), QStringLiteral("0x20"), QStringLiteral("15.06.2023")});
}

// Reads the rows in the model's present order, so the result shows what a sort did. For a row too
// short to have column c, value() gives an empty string instead of reading past the end.
QStringList column(const TCAdvancedListView& v, int c) {
  QStringList out;
  for (int r = 0; r < v.rowCount(); ++r) out << v.listModel()->row(r).texts.value(c);
  return out;
}

// Clicks the middle of the section, away from the edges where a press would start a resize. The
// click goes to the header's viewport, which is the widget that receives its mouse events.
void clickHeader(TCAdvancedListView& v, int section) {
  QHeaderView* h = v.header();
  const QPoint at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
}

// A file that cannot be opened gives an empty string, so the caller's checks for expected text
// then fail.
QString readAll(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

// Each slot builds its own view, usually through fill(), and checks the model after driving the
// view by calls, clicks or keys. Slots that open a dialog queue the key strokes with onModal first
// and then make the blocking call. The temporary directory and the registry file belong to the
// test object, so they are shared by the slots and last until the program ends.
class AdvancedListViewTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  // Constructed with the test object, so the environment variable is set before the first slot
  // runs.
  TempRegistry reg_;

 private slots:
  void sortsEachColumnKindBothWays_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<QStringList>("ascending");
    QTest::newRow("text, case ignored") << 0 << QStringList{"delta", "альфа", "Бета", "Гамма"};
    QTest::newRow("number") << 1 << QStringList{"9", "10", "0x20", "100"};
    QTest::newRow("date") << 2 << QStringList{"01.02.2023", "15.06.2023", "31.12.2023 23:59:59", "05.01.2024"};
  }
  // One data row per sort type. The first click must select the column ascending even for column
  // 0, so a new view may not count as already sorted by it.
  void sortsEachColumnKindBothWays() {
    QFETCH(int, col);
    QFETCH(QStringList, ascending);
    TCAdvancedListView v;
    fill(v);
    v.resize(400, 200);
    QVERIFY(showActive(&v));
    clickHeader(v, col);  // a new column sorts ascending
    QCOMPARE(v.SortColumn(), col);
    QVERIFY(v.SortGrown());
    QCOMPARE(column(v, col), ascending);
    clickHeader(v, col);  // the same column again turns the order round
    QVERIFY(!v.SortGrown());
    // A plain reversal is the right expectation because no two values in a column are equal. With
    // ties, a stable sort would keep the tied rows in their earlier order.
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(column(v, col), descending);
    // The column number in the name keeps the data rows from overwriting each other's picture.
    QVERIFY(savePng(&v, QStringLiteral("list_sorted_%1").arg(col)));
  }

  // Sorting can be started by index or by caption, and a callback can replace the built-in
  // comparison. An index past the last column gives a null column.
  void sortByCaptionAndCustomCompare() {
    TCAdvancedListView v;
    fill(v);
    QCOMPARE(v.GetAColumn(2)->caption, QStringLiteral("Дата"));
    QVERIFY(!v.GetAColumn(3));
    v.SetSortColumnCaption(QStringLiteral("Размер"));
    QCOMPARE(v.SortColumn(), 1);
    QCOMPARE(v.SortColumnCaption(), QStringLiteral("Размер"));
    // The sign of the result decides the order: for "альфа" against "Бета" it is 4 - 5 = -1, so
    // the longer name goes first. The built-in text order would have put "delta" at the top.
    v.SetOnColumnsCompare([](TCAdvancedListView*, const QString& a, const QString& b, int) {
      return b.size() - a.size();  // longest first
    });
    v.SetSortColumn(0);
    QCOMPARE(column(v, 0).first(), QStringLiteral("альфа"));  // the stable first of the 5-letter names
    // Rows without the sort column's sub-item stay and compare equal; nothing is lost.
    TCAdvancedListView w;
    w.addColumn("a", 10);
    w.addColumn("b", 10);
    w.addRow({"x", "3"});
    w.addRow({"y"});
    w.addRow({"z", "1"});
    w.SetSortColumn(1);
    // The names are sorted before they are compared because the place of "y", which has no value
    // in the sort column, is left open. What is fixed is that z with 1 comes before x with 3.
    QStringList names = column(w, 0);
    std::sort(names.begin(), names.end());
    QCOMPARE(names, (QStringList{"x", "y", "z"}));
    QVERIFY(column(w, 0).indexOf("z") < column(w, 0).indexOf("x"));
  }

  // A search moves the focus to the row it finds and remembers it as the last match, from which
  // SearchNext and SearchPrev go on. The signal spy counts the failed searches, so its total grows
  // through the whole slot.
  void searchesForwardBackwardAndReportsNotFound() {
    TCAdvancedListView v;
    fill(v);
    QSignalSpy notFound(&v, &TCAdvancedListView::valueNotFound);
    QVERIFY(v.SearchText(QStringLiteral("БЕТ"), true, true, false));  // case ignored
    QCOMPARE(v.LastMatch(), 0);
    QCOMPARE(v.focusedRow(), 0);
    // The match was in column 0 but the underline is read from column 1, so the mark covers other
    // cells of the row too.
    QVERIFY(v.listModel()->data(v.listModel()->index(0, 1), Qt::FontRole).value<QFont>().underline());
    // The letter is Cyrillic, so rows 0, 1 and 2 match and "delta" with its Latin a does not. Two
    // steps forward and one back therefore end on row 1 without running off the list.
    QVERIFY(v.SearchTextEx(QStringLiteral("а"), true, true, false, 0));  // "Бета", in the caption column
    QVERIFY(v.SearchNext());
    QCOMPARE(v.LastMatch(), 1);
    QVERIFY(v.SearchNext());
    QCOMPARE(v.LastMatch(), 2);
    QVERIFY(v.SearchPrev());
    QCOMPARE(v.LastMatch(), 1);
    QVERIFY(notFound.isEmpty());
    // "|" joins the caption to the sub-items: it matches every row.
    int found = 0;
    // Matches rows 0 to 3, then the fifth attempt fails. That failure emits the signal once with
    // the searched text and resets the last match to -1.
    for (bool ok = v.SearchText("|", true, true, false); ok; ok = v.SearchNext()) ++found;
    QCOMPARE(found, 4);
    QCOMPARE(notFound.count(), 1);  // the step past the last row
    QCOMPARE(notFound.last().at(0).toString(), QStringLiteral("|"));
    QCOMPARE(v.LastMatch(), -1);
    // A sub-item column; case kept when asked.
    v.SetFindIgnoreCase(false);
    // Fails because the cell holds "Бета" with a capital, and this is the second "not found" after
    // the one for "|". The next search succeeds and adds none.
    QVERIFY(!v.SearchTextEx(QStringLiteral("бета"), true, true, false, 0));
    QVERIFY(v.SearchTextEx(QStringLiteral("2023 23"), true, true, false, 2));  // the date column
    QCOMPARE(v.LastMatch(), 2);
    QCOMPARE(notFound.count(), 2);
    // An empty list finds nothing and says nothing.
    TCAdvancedListView empty;
    QSignalSpy quiet(&empty, &TCAdvancedListView::valueNotFound);
    QVERIFY(!empty.SearchText("x", true, true, false));
    QVERIFY(quiet.isEmpty());
  }

  // A row's own background shows unless the row is the last search match.
  void rowBackgroundGivesWayToTheSearchMatch() {
    TCAdvancedListView v;
    fill(v);
    TCListModel* m = v.listModel();
    const QColor pale(0xDC, 0xEA, 0xF8);
    m->setRowBackground(1, pale);
    QCOMPARE(m->data(m->index(1, 2), Qt::BackgroundRole).value<QColor>(), pale);
    QVERIFY(!m->data(m->index(0, 0), Qt::BackgroundRole).isValid());
    m->setHighlightRow(1);
    QVERIFY(m->data(m->index(1, 0), Qt::BackgroundRole).value<QColor>() != pale);
    m->setHighlightRow(-1);
    QCOMPARE(m->data(m->index(1, 0), Qt::BackgroundRole).value<QColor>(), pale);
  }

  // In the copied text each cell is followed by ";" and each row by a line feed. Cells that a
  // short row lacks add nothing, so {"x"} becomes "x;" and not "x;;;".
  void copiesSelectedRowsAndConsumesCtrlKeys() {
    TCAdvancedListView v;
    v.addColumn("a", 50);
    v.addColumn("b", 50);
    v.addColumn("c", 50);
    v.addRow({"a", "b", "c"});
    v.addRow({"x"});
    v.addRow({"y"});
    // Needed for Ctrl+A to select more than one row.
    v.setMultiSelect(true);
    QVERIFY(showActive(&v));
    v.setFocus();
    QTest::keyClick(&v, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(v.countSelected(), 3);
    QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a;b;c;\nx;\ny;\n"));
    v.ClearSelection();
    v.selectionModel()->select(v.listModel()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    v.selectionModel()->select(v.listModel()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(&v, Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("x;\ny;\n"));
    v.setCurrentIndex(v.listModel()->index(1, 0));
    // An item view would normally jump to the first row on Ctrl+Home. The focus staying on row 1
    // shows that the key was consumed.
    QTest::keyClick(&v, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(v.focusedRow(), 1);
    // Both CR LF and a bare LF end a sub-item, and the final line feed does not start an empty
    // third one.
    v.ansiSetSubItemsText(1, QStringLiteral("p\r\nq\n"));
    QCOMPARE(v.item2String(1), QStringLiteral("x;p;q;"));
  }

  // Even rows fill all three columns and odd rows lack the last one, so both cell forms occur. The
  // odd rows also carry markup, quotes and Ukrainian letters that have to come out escaped or as
  // UTF-8.
  void exportsValidHtmlWithEveryRowEscaped() {
    TCAdvancedListView v;
    v.addColumn(QStringLiteral("Поле"), 100);
    v.addColumn(QStringLiteral("Значение"), 200, 1);
    v.addColumn(QStringLiteral("Примечание"), 100, 2);
    v.SetTitle(QStringLiteral("Список <сертификатов> & \"ключей\""));
    v.PrinterSettings().SetPrintTableHeader(true);
    const QString odd = QStringLiteral("<b>a&b</b> \"q\" Ґїє");
    for (int i = 0; i < 300; ++i)
      v.addRow(i % 2 ? QStringList{QStringLiteral("r%1").arg(i), odd} : QStringList{QStringLiteral("r%1").arg(i), "v", "n"});
    const QString file = dir_.filePath("list.htm");
    QCOMPARE(v.SaveToHTML_Ex(file, "<p>head</p>\n", "<p>foot</p>\n"), 0);
    bool ok = false;
    const QString lint = runTool("xmllint", {"--html", "--noout", file}, &ok);
    QVERIFY2(ok && lint.isEmpty(), qPrintable(lint));
    const QString html = readAll(file);
    QVERIFY(html.contains("charset=utf-8"));
    // 300 data rows and the header row, which is there because SetPrintTableHeader was turned on.
    QCOMPARE(html.count("<tr>"), 301);
    // The ">" and "</FONT>" around the name keep r1 from being found inside r10 or r100.
    for (int i = 0; i < 300; ++i) QVERIFY(html.contains(QStringLiteral(">r%1</FONT>").arg(i)));
    QVERIFY(html.contains("&lt;b&gt;a&amp;b&lt;/b&gt; &quot;q&quot; Ґїє"));
    QVERIFY(!html.contains("<b>a&b"));
    QVERIFY(html.contains("<TITLE>Список &lt;сертификатов&gt; &amp; &quot;ключей&quot;</TITLE>"));
    QVERIFY(html.contains("WIDTH=\"50%\""));  // 200 of 400
    // A row without the last sub-item gets an empty cell with the column's alignment.
    QVERIFY(html.contains("<td ALIGN=CENTER VALIGN=MIDDLE BGCOLOR=\"#FFFFFF\"></td>"));
    QVERIFY(html.contains("<p>head</p>\n<table BORDERCOLOR=\"#000000\""));
    // The directory does not exist, so the file cannot be created and the result is -1 instead of
    // 0.
    QCOMPARE(v.SaveToHTML_Ex(dir_.filePath("missing/dir/x.htm"), {}, {}), -1);
    // Through the save dialog: the chosen name gets the ".Htm" extension.
    ZeFileDialogHook old = setFileDialogHook([&](QWidget*, const ZeFileDialogRequest& req, QString& chosen) {
      if (!req.forSave || !req.title.endsWith("\"Список <сертификатов> & \"ключей\"\"")) return false;
      chosen = dir_.filePath("chosen.txt");
      return true;
    });
    QCOMPARE(v.SaveToHTML(QString(), QString()), 0);
    // The hook captures this slot's surroundings by reference, so it must not stay installed after
    // the slot returns.
    setFileDialogHook(old);
    QVERIFY(QFile::exists(dir_.filePath("chosen.Htm")));
  }

  // Prints to a PDF file and reads the text back page by page. The row names are padded to three
  // digits so that no name is part of another, as N1 would be of N10.
  void prints300RowsWithHeadersOnEveryPage() {
    TCAdvancedListView v;
    v.addColumn(QStringLiteral("Номер"), 80);
    v.addColumn(QStringLiteral("Субъект"), 240);
    v.addColumn(QStringLiteral("Скрытая"), 0);  // hidden: not printed
    v.addColumn(QStringLiteral("Дата"), 80, 1);
    for (int i = 0; i < 300; ++i)
      v.addRow({QStringLiteral("N%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("CN=Користувач %1").arg(i), "h",
                QStringLiteral("01.01.2024")});
    v.SetTitle(QStringLiteral("Реестр"));
    TTblPrintSettings& ps = v.PrinterSettings();
    ps.SetPrintTableHeader(true);
    ps.SetRepeatTableHeader(true);
    ps.SetJobTitle(QStringLiteral("job"));
    QPrinter* pr = v.tablePrinter()->printer();
    const QString file = dir_.filePath("list.pdf");
    pr->setOutputFileName(file);
    pr->setPageSize(QPageSize(QPageSize::A4));
    // With no margins on the printer itself, the offset measured at the end comes from the table's
    // own margins.
    pr->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    int dialogs = 0;
    // Counts the calls and accepts only the view's own printer, so the settings made above are the
    // ones that DefPrint uses.
    ZePrintDialogHook old = setPrintDialogHook([&](QWidget*, QPrinter* p) { return ++dialogs, p == pr; });
    QVERIFY(v.DefPrint());
    setPrintDialogHook(old);
    QCOMPARE(dialogs, 1);
    QCOMPARE(pr->docName(), QStringLiteral("job"));
    const QStringList pages = pdfPageTexts(file);
    const int count = pdfPageCount(file);
    QVERIFY(count >= 5);
    QCOMPARE(pages.size(), count);
    // Carries over from page to page: each page must go on with the row after the last one found.
    // A row lost at a page break stops the count there, and it never reaches 300.
    int next = 0;
    for (int p = 0; p < pages.size(); ++p) {
      QVERIFY(pages[p].contains(QStringLiteral("Субъект")));
      // The title belongs to the first page alone, while the column captions repeat.
      QCOMPARE(pages[p].contains(QStringLiteral("Реестр")), p == 0);
      QVERIFY(!pages[p].contains(QStringLiteral("Скрытая")));
      while (next < 300 && pages[p].contains(QStringLiteral("N%1").arg(next, 3, 10, QLatin1Char('0')))) ++next;
      QVERIFY2(p == pages.size() - 1 || next > 0, "rows out of order");
    }
    QCOMPARE(next, 300);
    // The whole table at the default margins: left 25 mm, top 20 mm (72 dpi: 71 and 57 pixels).
    const QImage page = pdfPageImage(file, 2, 72, QStringLiteral("list_print_page2"));
    const QPoint ink = firstInk(page);
    QVERIFY2(qAbs(ink.x() - 71) <= 2 && qAbs(ink.y() - 57) <= 2, qPrintable(QStringLiteral("%1,%2").arg(ink.x()).arg(ink.y())));
  }

  // ---- the dialogs, driven by keys

  void findFormReturnsTheChoice() {
    QString text = QStringLiteral("old");
    bool fromStart = true, forward = false;
    bool directionEnabled = true;
    bool stayedOpen = false;
    onModal([&](QWidget* w) {
      auto* f = qobject_cast<TCFindForm*>(w);
      QVERIFY(f);
      QCOMPARE(f->SearchEdit->currentText(), QStringLiteral("old"));
      QVERIFY(f->RadioGroup2->button(0)->isChecked());  // from the start: forward, whatever was asked
      directionEnabled = f->RadioGroup2->isEnabled();
      f->SearchEdit->lineEdit()->clear();
      QTest::keyClick(f->SearchEdit, Qt::Key_Return);  // empty: the form stays
      stayedOpen = f->isVisible();
      typeText(f->SearchEdit->lineEdit(), QStringLiteral("серт"));
      QTest::keyClick(f->RadioGroup1->button(1), Qt::Key_Space);  // from the current row
      QVERIFY(f->RadioGroup2->isEnabled());
      QTest::keyClick(f->RadioGroup2->button(1), Qt::Key_Space);  // backward
      QTest::keyClick(f->SearchEdit, Qt::Key_Return);
    });
    QCOMPARE(getSearchText(text, fromStart, forward, "testFind"), 0);
    QVERIFY(!directionEnabled);
    QVERIFY(stayedOpen);
    QCOMPARE(text, QStringLiteral("серт"));
    QVERIFY(!fromStart);
    QVERIFY(!forward);
    // Cancelled: nonzero and nothing changed; the history kept the earlier text.
    QStringList history;
    onModal([&](QWidget* w) {
      // This is a second form opened under the same name "testFind", so the text accepted in the
      // first one must have been stored outside the form.
      history = static_cast<TCFindForm*>(w)->SearchEdit->history();
      QTest::keyClick(w, Qt::Key_Escape);
    });
    QVERIFY(getSearchText(text, fromStart, forward, "testFind") != 0);
    QCOMPARE(text, QStringLiteral("серт"));
    QVERIFY(history.contains(QStringLiteral("серт")));
  }

  // Runs the dialog twice on one view to show that text, column and case setting carry over to the
  // second run.
  void inListFormSearchesTheView() {
    TCAdvancedListView v;
    fill(v);
    v.SetSearchInColumn(2);
    int preselected = -1;
    onModal([&](QWidget* w) {
      auto* f = qobject_cast<TCFindInListForm*>(w);
      QVERIFY(f);
      preselected = f->ComboBox1->currentIndex();
      typeText(f->SearchEdit->lineEdit(), QStringLiteral("гам"));
      QTest::keyClick(f->ComboBox1, Qt::Key_Home);  // "all columns"
      QTest::keyClick(f->CheckBoxNoIgnoreCase, Qt::Key_Space);
      QTest::keyClick(f->SearchEdit, Qt::Key_Return);
    });
    QVERIFY(!alvSearch(&v, nullptr));  // case now counts: "гам" is not "Гам"
    // Entry 0 of the box means all columns, so column 2 is entry 3. The other way round, entry 0
    // comes back as column -1.
    QCOMPARE(preselected, 3);
    QVERIFY(!v.FindIgnoreCase());
    QCOMPARE(v.SearchInColumn(), -1);
    onModal([&](QWidget* w) {
      auto* f = static_cast<TCFindInListForm*>(w);
      QCOMPARE(f->SearchEdit->currentText(), QStringLiteral("гам"));
      QCOMPARE(f->ComboBox1->currentIndex(), 0);
      // The form opens with the earlier text, and selecting it makes the typed text replace it
      // instead of adding to it.
      f->SearchEdit->lineEdit()->selectAll();
      typeText(f->SearchEdit->lineEdit(), QStringLiteral("Гам"));
      QTest::keyClick(f->SearchEdit, Qt::Key_Return);
    });
    QVERIFY(v.SearchItemDialog(true, nullptr));
    QCOMPARE(v.LastMatch(), 2);
  }

  // Here the box has no entry for all columns, so its index is the column number. Button 1 stands
  // for ascending and button 0 for descending.
  void sortFormReturnsTheChoice() {
    TCAdvancedListView v;
    fill(v);
    int col = 1;
    bool asc = true;
    onModal([&](QWidget* w) {
      auto* f = qobject_cast<TSortListParsForm*>(w);
      QVERIFY(f);
      QCOMPARE(f->ComboBox1->currentIndex(), 1);
      QVERIFY(f->RadioGroup1->button(1)->isChecked());
      QTest::keyClick(w, Qt::Key_Escape);
    });
    QVERIFY(getSortListPars(&v, col, asc) != 0);
    QCOMPARE(col, 1);
    QVERIFY(asc);
    // Through the view: column 2, descending.
    onModal([&](QWidget* w) {
      auto* f = static_cast<TSortListParsForm*>(w);
      QTest::keyClick(f->ComboBox1, Qt::Key_End);
      QTest::keyClick(f->RadioGroup1->button(0), Qt::Key_Space);
      QTest::keyClick(f->ComboBox1, Qt::Key_Return);
    });
    // Unlike getSortListPars, which hands back the choice, this also sorts the view, so the latest
    // date comes first.
    v.SortDialog();
    QCOMPARE(v.SortColumn(), 2);
    QVERIFY(!v.SortGrown());
    QCOMPARE(column(v, 2).first(), QStringLiteral("05.01.2024"));
  }

  // The forms are shown without being run modally, so no key driver is needed. The view is
  // declared first and so outlives the forms that point to it.
  void dialogsRendered() {
    TCAdvancedListView v;
    fill(v);
    TCFindInListForm f(nullptr, &v);
    TSortListParsForm s(nullptr, &v);
    f.show();
    s.show();
    QVERIFY(savePng(&f, QStringLiteral("find_in_list_form")));
    QVERIFY(savePng(&s, QStringLiteral("sort_form")));
  }
};

// Supplies main() with a QApplication, which must exist before the test object and its widgets are
// made.
QTEST_MAIN(AdvancedListViewTest)
#include "advanced_list_view_test.moc"
