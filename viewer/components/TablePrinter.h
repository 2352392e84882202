#pragma once
// TCTablePrinter: prints a table page by page on a printer, with margins in millimetres. It
// does not know where the rows come from: for every row it asks OnGetRow with the row kind and
// number, and the handler fills the current row with cells (AddCell).
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPainter>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QPrinter;

enum TCCellTypes : int {
  ctPageHeader = 0,  // printed above the top margin
  ctTitle = 1,       // first page only
  ctTableHeader = 2,
  ctDataRow = 3,     // row number from 0
  ctPageFooter = 4,  // printed below the bottom margin
};

// One cell of the current row. An invalid frame colour means "none".
class TCPrintedCell {
 public:
  TCPrintedCell(const QString& text, int alignment, float widthPart, const QColor& color, const QFont& font,
                const QColor& fontColor);
  void SetFont(const QFont& f) { font = f; }

  QString text;
  int alignment;  // 0 left, 1 right, 2 centred
  QColor color;
  QColor frameColor;
  Qt::PenStyle penStyle = Qt::SolidLine;
  int penWidth = 1;
  float widthPart;  // share of the table width; 0 = an equal share
  int widthPx = -1;
  QFont font;
  QColor fontColor;
};

class TCCellsList {
 public:
  TCPrintedCell* At(int i) const { return cells_.at(static_cast<size_t>(i)).get(); }
  int Count() const { return static_cast<int>(cells_.size()); }
  TCPrintedCell* AddCell(const QString& text, int alignment, float widthPart, const QColor& color,
                         const QFont& font, const QColor& fontColor = Qt::black);
  void FreeAll() { cells_.clear(); }

 private:
  std::vector<std::unique_ptr<TCPrintedCell>> cells_;
};

class TCTablePrinter : public QObject {
  Q_OBJECT

 public:
  // Fills the current row of the given kind; setting cancel says "no such row".
  using GetRowHandler = std::function<void(TCTablePrinter* sender, TCCellTypes kind, int row, bool& cancel)>;

  explicit TCTablePrinter(QObject* parent = nullptr);
  ~TCTablePrinter() override;

  // The printer the table goes to (owned); a PDF file name makes it print to that file.
  QPrinter* printer() const { return printer_.get(); }

  int TopMargin() const { return top_; }
  int BottomMargin() const { return bottom_; }
  int LeftMargin() const { return left_; }
  int RightMargin() const { return right_; }
  // Margin changes are ignored while a document is printed.
  void SetTopMargin(int mm);
  void SetBottomMargin(int mm);
  void SetLeftMargin(int mm);
  void SetRightMargin(int mm);
  const QString& Title() const { return title_; }
  void SetTitle(const QString& t) { title_ = t; }
  bool PrintHeader() const { return printHeader_; }
  void SetPrintHeader(bool on) { printHeader_ = on; }
  bool PrintFooter() const { return printFooter_; }
  void SetPrintFooter(bool on) { printFooter_ = on; }
  bool RepeatTableHeader() const { return repeatHeader_; }
  void SetRepeatTableHeader(bool on) { repeatHeader_ = on; }
  bool PrintTableHeader() const { return printTableHeader_; }
  // Switching the table header off also switches its repetition off.
  void SetPrintTableHeader(bool on);
  bool PrintTitle() const { return printTitle_; }
  void SetPrintTitle(bool on) { printTitle_ = on; }
  QColor FrameColor() const { return frameColor_; }
  void SetFrameColor(const QColor& c) { frameColor_ = c; }
  const QFont& PrintFont() const { return printFont_; }
  void SetPrintFont(const QFont& f) { printFont_ = f; }
  const QColor& PrintFontColor() const { return printFontColor_; }
  void SetPrintFontColor(const QColor& c) { printFontColor_ = c; }
  int HorSpace() const { return horSpace_; }
  void SetHorSpace(int mm) { horSpace_ = mm; }
  int VertSpace() const { return vertSpace_; }
  void SetVertSpace(int mm) { vertSpace_ = mm; }
  void SetOnGetRow(GetRowHandler h) { onGetRow_ = std::move(h); }

  // True when a printer is known to the system, or the printer writes a PDF file.
  bool Available() const;
  bool GetIsPrinting() const { return printing_; }
  int PageNumber() const { return page_; }

  // Prints the whole table; false when nothing could be printed.
  bool Print();
  void Abort();
  TCPrintedCell* AddCell(const QString& text, int alignment, float widthPart, const QColor& color);
  TCCellsList& Cells() { return cells_; }

  // Paper size in millimetres, and millimetres to device pixels (300 per inch without a device).
  double PhisicalWidth() const;
  double PhisicalHeight() const;
  int MeasureUnitToPixelsHorz(double mm) const;
  int MeasureUnitToPixelsVert(double mm) const;
  // The printable rectangle of the current page in device pixels.
  QRect pageRect() const { return QRect(QPoint(pl_, pt_), QPoint(pr_ - 1, pb_ - 1)); }

 signals:
  void beginDoc();
  void endDoc();
  void abortDoc();
  void newPage();

 protected:
  bool NewPage();
  bool PrintPageTitles();
  bool GetRow(TCCellTypes kind, int row);
  // False when the row does not fit; with force a row that does not fit is cut at the
  // bottom edge instead.
  bool PrintRow(TCCellTypes kind, bool force = false);
  int CalcRowHeight();
  int CalcCellHeight(TCPrintedCell* cell);
  void PrintCell(TCPrintedCell* cell, int rowTop, int rowHeight);
  void CalcPageRect();

 private:
  bool BeginDoc();
  void EndDoc();

  std::unique_ptr<QPrinter> printer_;
  QPainter painter_;
  TCCellsList cells_;
  GetRowHandler onGetRow_;
  QString title_;
  int top_ = 20, bottom_ = 20, left_ = 25, right_ = 20;
  int horSpace_ = 1, vertSpace_ = 1;
  bool printHeader_ = false, printFooter_ = false, repeatHeader_ = false;
  bool printTableHeader_ = false, printTitle_ = false;
  bool printing_ = false;
  QColor frameColor_;
  QFont printFont_;
  QColor printFontColor_ = Qt::black;
  // Working state of the page being printed (device pixels).
  int page_ = 0;
  int pl_ = 0, pr_ = 0, pt_ = 0, pb_ = 0;
  int tableWidth_ = 0, hs_ = 0, vs_ = 0;
  int curX_ = 0, curY_ = 0;
  int rowsOnPage_ = 0;
};
