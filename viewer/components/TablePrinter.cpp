/*
 * Lays out and paints rows pulled one at a time from a callback. Print opens the document, NewPage
 * works out the page geometry and places the title rows, and data rows follow until the callback
 * cancels. Title and data rows share one cell list: GetRow empties it and has it filled, then
 * PrintRow measures and draws it. curY_ carries the vertical position from row to row, and a data
 * row that does not fit is requested again after the page break, so the callback must be able to
 * answer for the same number twice.
 */
#include "TablePrinter.h"

#include <QFontMetrics>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <cmath>

TCPrintedCell::TCPrintedCell(const QString& t, int align, float part, const QColor& c, const QFont& f,
                             const QColor& fc)
    : text(t), alignment(align), color(c), widthPart(part), font(f), fontColor(fc) {}

TCPrintedCell* TCCellsList::AddCell(const QString& text, int alignment, float widthPart, const QColor& color,
                                    const QFont& font, const QColor& fontColor) {
  cells_.push_back(std::make_unique<TCPrintedCell>(text, alignment, widthPart, color, font, fontColor));
  // The pointer stays valid while more cells are added, because the vector holds owning pointers;
  // FreeAll ends its life.
  return cells_.back().get();
}

TCTablePrinter::TCTablePrinter(QObject* parent)
    : QObject(parent), printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {}

TCTablePrinter::~TCTablePrinter() {
  if (printing_) Abort();
}

void TCTablePrinter::SetTopMargin(int mm) {
  // CalcPageRect reads the margins anew for every page, so a change in mid-document would shift
  // the later pages.
  if (!printing_) top_ = mm;
}
void TCTablePrinter::SetBottomMargin(int mm) {
  if (!printing_) bottom_ = mm;
}
void TCTablePrinter::SetLeftMargin(int mm) {
  if (!printing_) left_ = mm;
}
void TCTablePrinter::SetRightMargin(int mm) {
  if (!printing_) right_ = mm;
}

void TCTablePrinter::SetPrintTableHeader(bool on) {
  printTableHeader_ = on;
  if (!on) repeatHeader_ = false;
}

bool TCTablePrinter::Available() const {
  return printer_->outputFormat() == QPrinter::PdfFormat || !QPrinterInfo::availablePrinterNames().isEmpty();
}

double TCTablePrinter::PhisicalWidth() const {
  return printer_->pageLayout().fullRect(QPageLayout::Millimeter).width();
}

double TCTablePrinter::PhisicalHeight() const {
  return printer_->pageLayout().fullRect(QPageLayout::Millimeter).height();
}

int TCTablePrinter::MeasureUnitToPixelsHorz(double mm) const {
  const int dpi = printer_->logicalDpiX() > 0 ? printer_->logicalDpiX() : 300;
  return static_cast<int>(mm * dpi / 25.4);
}

int TCTablePrinter::MeasureUnitToPixelsVert(double mm) const {
  const int dpi = printer_->logicalDpiY() > 0 ? printer_->logicalDpiY() : 300;
  return static_cast<int>(mm * dpi / 25.4);
}

void TCTablePrinter::CalcPageRect() {
  const QPageLayout layout = printer_->pageLayout();
  const QRectF paper = layout.fullRect(QPageLayout::Millimeter);
  const QRectF printable = layout.paintRect(QPageLayout::Millimeter);
  // The unprintable strip on each side; the margins count from the paper's edges.
  const double offX = (paper.width() - printable.width()) / 2;
  const double offY = (paper.height() - printable.height()) / 2;
  // Gives the part of a margin left inside the printable area, in whole millimetres: a margin of
  // 20 with a strip of 4.2 gives 15, and a margin of 3 gives 0, so printing starts at the
  // printable edge.
  auto inner = [](double margin, double off) { return std::max(0.0, std::trunc(margin - off)); };
  pl_ = MeasureUnitToPixelsHorz(inner(left_, offX));
  pr_ = printer_->width() - MeasureUnitToPixelsHorz(inner(right_, offX));
  pt_ = MeasureUnitToPixelsVert(inner(top_, offY));
  pb_ = printer_->height() - MeasureUnitToPixelsVert(inner(bottom_, offY));
  hs_ = MeasureUnitToPixelsHorz(horSpace_);
  vs_ = MeasureUnitToPixelsVert(vertSpace_);
  curX_ = pl_;
  curY_ = pt_;
  tableWidth_ = pr_ - pl_;
}

bool TCTablePrinter::BeginDoc() {
  // Emitted before the title is read and the painter opens, so a handler can still change the
  // title, the margins and the printer's settings.
  emit beginDoc();
  printer_->setDocName(title_);
  if (!painter_.begin(printer_.get())) return false;
  painter_.setFont(printFont_);
  printing_ = true;
  return true;
}

void TCTablePrinter::EndDoc() {
  emit endDoc();
  painter_.end();
  printing_ = false;
}

void TCTablePrinter::Abort() {
  emit abortDoc();
  printer_->abort();
  if (painter_.isActive()) painter_.end();
  printing_ = false;
}

bool TCTablePrinter::Print() {
  if (!Available() || printing_) return false;
  page_ = 0;
  if (!BeginDoc()) return false;
  int n = 0;
  bool ok = NewPage();
  while (ok && GetRow(ctDataRow, n)) {
    // A row that cannot be placed even on a page of its own is cut there, so that the loop
    // never makes empty pages.
    if (PrintRow(ctDataRow, rowsOnPage_ == 0)) {
      ++n;
      ++rowsOnPage_;
      continue;
    }
    // n has not moved, so the same row is fetched again; the title rows of the new page have
    // replaced its cells by then.
    ok = NewPage();
  }
  EndDoc();
  return true;
}

bool TCTablePrinter::NewPage() {
  ++page_;
  rowsOnPage_ = 0;
  emit newPage();
  CalcPageRect();
  // Opening the painter already started the first page, so only later ones need an explicit page
  // break.
  if (page_ > 1) printer_->newPage();
  return PrintPageTitles();
}

bool TCTablePrinter::PrintPageTitles() {
  // A cancel for a title row that is switched on counts as failure and ends the data loop in
  // Print, unlike a switched-off row, which is skipped.
  auto row = [this](TCCellTypes kind) { return GetRow(kind, 0) && PrintRow(kind); };
  // The page header and footer leave curY_ alone; the title and table header advance it, so their
  // order here is their order on paper and data starts below them.
  if (printHeader_ && !row(ctPageHeader)) return false;
  if (printFooter_ && !row(ctPageFooter)) return false;
  if (page_ == 1) {
    if (printTitle_ && !row(ctTitle)) return false;
    if (printTableHeader_ && !row(ctTableHeader)) return false;
  } else if (repeatHeader_ && !row(ctTableHeader)) {
    return false;
  }
  return true;
}

bool TCTablePrinter::GetRow(TCCellTypes kind, int row) {
  cells_.FreeAll();
  if (!onGetRow_) return false;
  bool cancel = false;
  onGetRow_(this, kind, row, cancel);
  return !cancel;
}

bool TCTablePrinter::PrintRow(TCCellTypes kind, bool force) {
  // A row without cells takes no space but counts as printed, so Print goes on to the next number.
  if (cells_.Count() == 0) return true;
  int height = CalcRowHeight();
  int top = curY_;
  if (kind == ctPageHeader) {
    // The header grows upwards from the body: with pt_ at 400 and a height of 150 it starts at
    // 250.
    top = pt_ - height;
  } else if (kind == ctPageFooter) {
    top = pb_;
  } else {
    // With pb_ at 6000 and curY_ at 5900, a row 200 high is refused before anything is drawn or
    // moved; with force it is cut to 100.
    if (curY_ + height > pb_) {
      if (!force) return false;
      height = pb_ - curY_;
      if (height <= 0) return false;
    }
    curY_ += height;
  }
  curX_ = pl_;
  for (int i = 0; i < cells_.Count(); ++i) {
    TCPrintedCell* c = cells_.At(i);
    // The printer's frame colour is only a default: a colour set by the row handler wins, and page
    // headers, footers and titles get none.
    if ((kind == ctTableHeader || kind == ctDataRow) && !c->frameColor.isValid()) c->frameColor = frameColor_;
    PrintCell(c, top, height);
    curX_ += c->widthPx;
  }
  return true;
}

int TCTablePrinter::CalcCellHeight(TCPrintedCell* cell) {
  const QFontMetrics fm(cell->font, printer_.get());
  const int inner = std::max(1, cell->widthPx - 2 * hs_);
  // The huge height leaves width as the only limit, so the result is the full height of the
  // wrapped text. This needs widthPx, which CalcRowHeight sets just before the call.
  const QRect r = fm.boundingRect(QRect(0, 0, inner, 1 << 20), Qt::TextWordWrap, cell->text);
  return r.height();
}

int TCTablePrinter::CalcRowHeight() {
  const int n = cells_.Count();
  if (n == 0) return 0;
  int h = 0;
  for (int i = 0; i < n; ++i) {
    TCPrintedCell* c = cells_.At(i);
    // Padding is set aside before sharing and added back per cell, so parts that sum to 1 fill the
    // table. With width 1000, hs_ 10 and two cells, 960 is shared: 0.25 gives 240 + 20 = 260 and
    // 0.75 gives 720 + 20 = 740.
    if (c->widthPart == 0.0f)
      c->widthPx = tableWidth_ / n;
    else
      c->widthPx = static_cast<int>(c->widthPart * static_cast<float>(tableWidth_ - 2 * hs_ * n)) + 2 * hs_;
    h = std::max(h, CalcCellHeight(c));
  }
  return h + 2 * vs_;
}

void TCTablePrinter::PrintCell(TCPrintedCell* cell, int rowTop, int rowHeight) {
  painter_.save();
  painter_.setBrush(QBrush(cell->color, Qt::SolidPattern));
  // Without a frame colour the border is drawn in the fill colour and blends into the cell.
  const QColor frame = cell->frameColor.isValid() ? cell->frameColor : cell->color;
  painter_.setPen(QPen(frame, cell->penWidth, cell->penStyle));
  const QRect box(curX_, rowTop, cell->widthPx, rowHeight);
  painter_.drawRect(box);
  painter_.setFont(cell->font);
  painter_.setPen(cell->fontColor);
  const QRect text(QPoint(curX_ + hs_, rowTop + vs_), QPoint(curX_ + cell->widthPx - hs_, rowTop + rowHeight - vs_));
  const int align = cell->alignment == 1 ? Qt::AlignRight : cell->alignment == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
  // Keeps the text of a row cut by force from running past its box; restore lifts the clip for the
  // next cell.
  painter_.setClipRect(box);
  painter_.drawText(text, align | Qt::AlignTop | Qt::TextWordWrap, cell->text);
  painter_.restore();
}

TCPrintedCell* TCTablePrinter::AddCell(const QString& text, int alignment, float widthPart, const QColor& color) {
  // The font and colour are those set at this moment; the handler can still adjust the returned
  // cell, since measuring starts after it returns.
  return cells_.AddCell(text, alignment, widthPart, color, printFont_, printFontColor_);
}
