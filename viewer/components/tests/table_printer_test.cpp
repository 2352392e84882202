// The table printer on a PDF printer: pages, titles, repeated headers, margins, rows that do
// not fit and rows taller than a page.
#include <QPageLayout>
#include <QPrinter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "PrintSupport.h"
#include "TablePrinter.h"
#include "TestSupport.h"

namespace {

// A printer writing an A4 PDF whose whole paper is printable, so margins count from the edge.
void toPdf(TCTablePrinter& p, const QString& file) {
  p.printer()->setOutputFileName(file);
  p.printer()->setPageSize(QPageSize(QPageSize::A4));
  p.printer()->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// Gives a table header "HDR" and `rows` data rows "row N" (texts from `text` when set).
void feed(TCTablePrinter& p, int rows, std::function<QString(int)> text = {}) {
  p.SetOnGetRow([=](TCTablePrinter* s, TCCellTypes kind, int row, bool& cancel) {
    switch (kind) {
      case ctTableHeader:
        s->AddCell(QStringLiteral("HDR"), 2, 0.3f, Qt::lightGray);
        s->AddCell(QStringLiteral("Значення"), 2, 0.7f, Qt::lightGray);
        return;
      case ctTitle:
        s->AddCell(QStringLiteral("TITLE"), 2, 1.0f, Qt::white);
        return;
      case ctDataRow:
        if (row >= rows) {
          cancel = true;
          return;
        }
        s->AddCell(text ? text(row) : QStringLiteral("row %1").arg(row), 0, 0.3f, Qt::white);
        s->AddCell(QStringLiteral("v%1").arg(row), 1, 0.7f, Qt::white);
        return;
      default:
        cancel = true;
    }
  });
}

class ProbePrinter : public TCTablePrinter {
 public:
  using TCTablePrinter::CalcPageRect;
  using TCTablePrinter::CalcRowHeight;
};

}  // namespace

class TablePrinterTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString pdf(const char* name) { return dir_.filePath(QString::fromLatin1(name) + ".pdf"); }

 private slots:
  void emptyTablePrintsTitlesOfOnePage() {
    TCTablePrinter p;
    toPdf(p, pdf("empty"));
    p.SetPrintTitle(true);
    p.SetPrintTableHeader(true);
    feed(p, 0);
    QSignalSpy begin(&p, &TCTablePrinter::beginDoc), end(&p, &TCTablePrinter::endDoc);
    QVERIFY(p.Print());
    QCOMPARE(begin.count(), 1);
    QCOMPARE(end.count(), 1);
    QVERIFY(!p.GetIsPrinting());
    QCOMPARE(pdfPageCount(pdf("empty")), 1);
    const QStringList pages = pdfPageTexts(pdf("empty"));
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages[0].contains("TITLE") && pages[0].contains("HDR"));
  }

  // Every row printed once, in order, each page full before the next starts; the table
  // header on the first page only, or on every page.
  void rowsFlowOverPagesWithHeaders_data() {
    QTest::addColumn<bool>("repeat");
    QTest::newRow("first page only") << false;
    QTest::newRow("every page") << true;
  }
  void rowsFlowOverPagesWithHeaders() {
    QFETCH(bool, repeat);
    TCTablePrinter p;
    const QString file = pdf(repeat ? "repeat" : "once");
    toPdf(p, file);
    p.SetPrintTableHeader(true);
    p.SetRepeatTableHeader(repeat);
    feed(p, 200);
    QSignalSpy pagesSpy(&p, &TCTablePrinter::newPage);
    QVERIFY(p.Print());
    const int count = pdfPageCount(file);
    QVERIFY(count > 1);
    QCOMPARE(pagesSpy.count(), count);  // no page made and left empty
    const QStringList pages = pdfPageTexts(file);
    QCOMPARE(pages.size(), count);
    int next = 0;
    for (int i = 0; i < pages.size(); ++i) {
      QCOMPARE(pages[i].contains("HDR"), i == 0 || repeat);
      int onPage = 0;
      for (const QString& line : pages[i].split('\n')) {
        const QString t = line.trimmed();
        if (!t.startsWith("row ")) continue;
        QCOMPARE(t.section(' ', 1, 1).toInt(), next);
        ++next, ++onPage;
      }
      QVERIFY2(onPage > 0, "a page without rows");
    }
    QCOMPARE(next, 200);
  }

  void marginsAreMillimetresFromThePaperEdge() {
    TCTablePrinter p;
    const QString file = pdf("margins");
    toPdf(p, file);
    p.SetTopMargin(30);
    p.SetLeftMargin(40);
    p.SetRightMargin(20);
    p.SetFrameColor(Qt::black);  // the cells' frames mark the table's edges
    feed(p, 3);
    QVERIFY(p.Print());
    const QImage page = pdfPageImage(file, 1, 72, QStringLiteral("table_printer_margins"));
    QVERIFY(!page.isNull());
    const QPoint ink = firstInk(page);
    // 40 mm and 30 mm at 72 dpi, within two pixels for the frame's pen.
    QVERIFY2(qAbs(ink.x() - 113) <= 2, qPrintable(QString::number(ink.x())));
    QVERIFY2(qAbs(ink.y() - 85) <= 2, qPrintable(QString::number(ink.y())));
    int right = -1;
    for (int x = page.width() - 1; x >= 0 && right < 0; --x)
      for (int y = 0; y < page.height(); ++y)
        if (qGray(page.pixel(x, y)) < 250) {
          right = x;
          break;
        }
    QVERIFY2(qAbs((page.width() - 1 - right) - 57) <= 2, qPrintable(QString::number(right)));
  }

  void settingsRules() {
    TCTablePrinter p;
    QCOMPARE(p.TopMargin(), 20);
    QCOMPARE(p.LeftMargin(), 25);
    p.SetPrintTableHeader(true);
    p.SetRepeatTableHeader(true);
    p.SetPrintTableHeader(false);
    QVERIFY(!p.RepeatTableHeader());
    // A margin set while a document is printed keeps its former value.
    toPdf(p, pdf("busy"));
    feed(p, 1);
    int during = -1;
    connect(&p, &TCTablePrinter::newPage, [&] {
      p.SetLeftMargin(5);
      during = p.LeftMargin();
    });
    QVERIFY(p.Print());
    QCOMPARE(during, 25);
    p.SetLeftMargin(5);
    QCOMPARE(p.LeftMargin(), 5);
    // A second document while one is printed is refused.
    bool nested = true;
    connect(&p, &TCTablePrinter::endDoc, [&] { nested = p.Print(); });
    p.Print();
    QVERIFY(!nested);
  }

  void zeroSharesDivideTheWidthEqually() {
    ProbePrinter p;
    toPdf(p, pdf("shares"));
    p.CalcPageRect();
    const int width = p.pageRect().width();
    for (int i = 0; i < 3; ++i) p.AddCell(QStringLiteral("x"), 0, 0.0f, Qt::white);
    QVERIFY(p.CalcRowHeight() > 0);
    for (int i = 0; i < 3; ++i) QCOMPARE(p.Cells().At(i)->widthPx, width / 3);
    p.Cells().FreeAll();
    QCOMPARE(p.CalcRowHeight(), 0);  // an empty row
  }

  // A row taller than a whole page is cut on a page of its own; the rows after it follow
  // and no page is left empty.
  void rowTallerThanAPageIsCutOnce() {
    TCTablePrinter p;
    const QString file = pdf("tall");
    toPdf(p, file);
    QString tall;
    for (int i = 0; i < 400; ++i) tall += QStringLiteral("line%1\n").arg(i);
    feed(p, 3, [&](int row) { return row == 1 ? tall : QStringLiteral("row %1").arg(row); });
    QVERIFY(p.Print());
    QCOMPARE(pdfPageCount(file), 3);
    const QStringList pages = pdfPageTexts(file);
    QVERIFY(pages[0].contains("row 0"));
    QVERIFY(pages[1].contains("line0") && !pages[1].contains("line399"));
    QVERIFY(pages[2].contains("row 2"));
  }
};

QTEST_MAIN(TablePrinterTest)
#include "table_printer_test.moc"
