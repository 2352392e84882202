/*
 * Implements a table that can be sorted, searched, exported to HTML and printed. The model holds
 * rows, columns and images and announces its changes to Qt, while the view keeps the sort, search
 * and export state. A header click runs through SetSortColumn and doSort to sortRows, which calls
 * back into compareRows for each comparison. Printing works by pull: the printer asks getPrintRow
 * for one row at a time, and a data row past the end cancels. The last search match is kept both
 * as lastMatch_ in the view and as the highlighted row in the model, and the view sets and clears
 * the two together.
 */
#include "AdvancedListView.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QToolTip>

#include "FindSortForms.h"
#include "NumberEdits.h"
#include "zelrtl2/datetime.h"

namespace {

// A function-local static is built on first use, so the hook can be set from other start-up code
// without depending on initialisation order.
ZePrintDialogHook& printDialogHook() {
  static ZePrintDialogHook hook;
  return hook;
}

// The quotes are part of the result, so callers put it straight after an attribute's equals sign:
// red 255, green 128, blue 0 gives "#FF8000" with its quotes.
QString htmlColor(const QColor& c) {
  return QStringLiteral("\"#%1%2%3\"")
      .arg(c.red(), 2, 16, QLatin1Char('0'))
      .arg(c.green(), 2, 16, QLatin1Char('0'))
      .arg(c.blue(), 2, 16, QLatin1Char('0'))
      .toUpper();
}

// Cell texts and the title are text, never markup.
QString esc(const QString& text) { return text.toHtmlEscaped(); }

// Uses the same codes as the alignment of a column in the model: 1 is right, 2 is centre and other
// values fall back to left.
const char* alignName(int a) { return a == 1 ? "RIGHT" : a == 2 ? "CENTER" : "LEFT"; }

// A number read from a cell: decimal (with sign and fraction) or hexadecimal after "0x".
bool readNumber(const QString& text, double& out) {
  const QString t = text.trimmed();
  bool ok = false;
  if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    // "0x1F" gives 31. A bare "0x" leaves nothing to convert, so ok becomes false.
    out = static_cast<double>(t.mid(2).toULongLong(&ok, 16));
    return ok;
  }
  out = t.toDouble(&ok);
  // A decimal comma is tried only after the plain form fails: "3,5" is read as 3.5, and "1,234" as
  // 1.234, not as a thousands group.
  if (!ok) out = QString(t).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
  return ok;
}

// Dates as the system writes them ("dd.mm.yyyy[ hh:mm[:ss]]") or in ISO form.
bool readDate(const QString& text, qint64& out) {
  const QByteArray b = text.trimmed().toUtf8();
  const time_t t = str2udatetime(b.constData());
  // Zero counts as "not recognised" and sends the text on to the ISO reader.
  if (t != 0) {
    out = t;
    return true;
  }
  const QDateTime iso = QDateTime::fromString(text.trimmed(), Qt::ISODate);
  if (!iso.isValid()) return false;
  out = iso.toSecsSinceEpoch();
  return true;
}

// Needs only operator<. A NaN is neither less nor greater, so it compares equal to everything.
template <class T>
int cmp3(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

// Hands back the previous hook so that a caller can restore it later. Setting an empty hook brings
// the real dialog back.
ZePrintDialogHook setPrintDialogHook(ZePrintDialogHook hook) {
  ZePrintDialogHook old = std::move(printDialogHook());
  printDialogHook() = std::move(hook);
  return old;
}

bool runPrintDialog(QWidget* parent, QPrinter* printer) {
  // A hook replaces the dialog completely, and its answer decides whether printing goes ahead.
  if (printDialogHook()) return printDialogHook()(parent, printer);
  QPrintDialog dlg(printer, parent);
  return dlg.exec() == QDialog::Accepted;
}

// ---------------------------------------------------------------- TCListModel

TCListModel::TCListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The table is flat: a valid parent is a row, and rows have no children. Without this test the
// tree view would find the whole table again under each row.
int TCListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TCListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TCListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const TCListRow& r = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      // A row may hold fewer texts than there are columns; value() then gives an empty string
      // instead of reading out of bounds.
      return r.texts.value(index.column());
    case Qt::TextAlignmentRole: {
      const int a = column(index.column()).alignment;
      return static_cast<int>((a == 1 ? Qt::AlignRight : a == 2 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    case Qt::DecorationRole:
      // The row image belongs to the first column only. An index outside the image list, such as
      // -1, means no image.
      if (index.column() == 0 && r.imageIndex >= 0 && r.imageIndex < images_.size()) return images_[r.imageIndex];
      return {};
    case Qt::ForegroundRole:
      // An unset colour is returned as an empty variant, which leaves the choice to the view's
      // palette.
      return r.textColor.isValid() ? QVariant(r.textColor) : QVariant();
    case Qt::BackgroundRole:
      // The last match stands out in the tooltip colour.
      if (index.row() == highlight_) return QToolTip::palette().color(QPalette::ToolTipBase);
      return r.backColor.isValid() ? QVariant(r.backColor) : QVariant();
    case Qt::FontRole:
      if (index.row() == highlight_) {
        QFont f;
        f.setUnderline(true);
        return f;
      }
      return {};
    default:
      return {};
  }
}

QVariant TCListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const TCListColumn& c = column(section);
  if (role == Qt::DisplayRole) return c.caption;
  if (role == Qt::DecorationRole && c.imageIndex >= 0 && c.imageIndex < images_.size()) return images_[c.imageIndex];
  return {};
}

int TCListModel::addColumn(const QString& caption, int width, int alignment) {
  // The new column's index is the old column count, and Qt must be told of it before the vector
  // grows. Existing rows are not padded; their cells in the new column read as empty.
  const int i = columnCount();
  beginInsertColumns({}, i, i);
  TCListColumn c;
  c.caption = caption;
  c.width = width;
  c.alignment = alignment;
  c.tag = i;
  columns_.push_back(c);
  endInsertColumns();
  return i;
}

// The index is not checked here, so it must name an existing column.
void TCListModel::setColumnImage(int i, int image) {
  columns_[static_cast<size_t>(i)].imageIndex = image;
  emit headerDataChanged(Qt::Horizontal, i, i);
}

void TCListModel::setColumnCaption(int i, const QString& caption) {
  columns_[static_cast<size_t>(i)].caption = caption;
  emit headerDataChanged(Qt::Horizontal, i, i);
}

int TCListModel::addRow(const QStringList& texts, int imageIndex, qint64 data) {
  return insertRow(rowCount(), texts, imageIndex, data);
}

int TCListModel::insertRow(int at, const QStringList& texts, int imageIndex, qint64 data) {
  // Positions out of range are pulled in: with 3 rows, 99 appends at 3 and -5 inserts at 0. The
  // position really used is returned.
  at = std::clamp(at, 0, rowCount());
  beginInsertRows({}, at, at);
  TCListRow r;
  // Each inserted row has at least one text, its caption in column 0, even when the caller passes
  // none.
  r.texts = texts.isEmpty() ? QStringList{QString()} : texts;
  r.imageIndex = imageIndex;
  r.data = data;
  rows_.insert(rows_.begin() + at, std::move(r));
  // The highlight stays with its row, not its position: with row 4 highlighted, an insertion at 2
  // or at 4 moves it to 5. With no highlight, -1 is below any position and stays.
  if (highlight_ >= at) ++highlight_;
  endInsertRows();
  return at;
}

bool TCListModel::removeRowAt(int r) {
  if (r < 0 || r >= rowCount()) return false;
  beginRemoveRows({}, r, r);
  rows_.erase(rows_.begin() + r);
  // Removing the highlighted row drops the highlight, and removing one above it shifts it up:
  // highlight 5 becomes 4 when row 2 goes.
  if (highlight_ == r)
    highlight_ = -1;
  else if (highlight_ > r)
    --highlight_;
  endRemoveRows();
  return true;
}

void TCListModel::clear() {
  // Only rows and highlight go; columns and images stay. A reset also makes attached views forget
  // their current row and selection.
  beginResetModel();
  rows_.clear();
  highlight_ = -1;
  endResetModel();
}

void TCListModel::setText(int r, int col, const QString& text) {
  if (r < 0 || r >= rowCount() || col < 0) return;
  // A short row is filled with empty texts up to the wanted column: setting column 3 of a row with
  // one text leaves it with four.
  QStringList& t = rows_[static_cast<size_t>(r)].texts;
  while (t.size() <= col) t << QString();
  t[col] = text;
  emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

void TCListModel::setSubItems(int r, const QStringList& subItems) {
  if (r < 0 || r >= rowCount()) return;
  QStringList& t = rows_[static_cast<size_t>(r)].texts;
  // Everything after the caption is replaced, so an empty list leaves the caption alone.
  t = QStringList{t.value(0)} + subItems;
  emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

void TCListModel::setRowImage(int r, int image) {
  if (r < 0 || r >= rowCount()) return;
  rows_[static_cast<size_t>(r)].imageIndex = image;
  // Only the first cell draws the row image, so only that cell needs repainting.
  emit dataChanged(index(r, 0), index(r, 0));
}

void TCListModel::setRowColor(int r, const QColor& c) {
  if (r < 0 || r >= rowCount()) return;
  rows_[static_cast<size_t>(r)].textColor = c;
  emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

void TCListModel::setRowBackground(int r, const QColor& c) {
  if (r < 0 || r >= rowCount()) return;
  rows_[static_cast<size_t>(r)].backColor = c;
  emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

void TCListModel::setHighlightRow(int r) {
  // Both the row losing the highlight and the one gaining it must be repainted. The range tests
  // let -1 serve as "no highlight".
  const int old = highlight_;
  highlight_ = r;
  if (old >= 0 && old < rowCount()) emit dataChanged(index(old, 0), index(old, columnCount() - 1));
  if (r >= 0 && r < rowCount()) emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

void TCListModel::sortRows(const std::function<int(const TCListRow&, const TCListRow&)>& compare) {
  const int n = rowCount();
  if (n < 2) return;
  // Must come before any row moves, because views save their state on this signal. The early
  // return above keeps it from being sent without a matching layoutChanged.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // A stable bottom-up merge sort of the row positions: it stays in bounds and terminates
  // even when the comparison is not a strict order (rows without the sort column compare
  // equal to every row).
  std::vector<int> order(static_cast<size_t>(n)), tmp(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  // Sorted runs double in length on each pass: 5 rows are merged with widths 1, 2 and 4.
  for (int width = 1; width < n; width *= 2) {
    for (int lo = 0; lo < n; lo += 2 * width) {
      // The ends are cut to n. With n = 5, width = 2 and lo = 4, both mid and hi are 5, so the
      // second run is empty and the last row is simply copied.
      const int mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      int a = lo, b = mid, k = lo;
      while (a < mid && b < hi) {
        const int l = order[static_cast<size_t>(a)], r = order[static_cast<size_t>(b)];
        // The right-hand row goes first only when it is strictly smaller. On a tie the left one
        // wins, which keeps equal rows in their former order.
        if (compare(rows_[static_cast<size_t>(r)], rows_[static_cast<size_t>(l)]) < 0)
          tmp[static_cast<size_t>(k++)] = order[static_cast<size_t>(b++)];
        else
          tmp[static_cast<size_t>(k++)] = order[static_cast<size_t>(a++)];
      }
      while (a < mid) tmp[static_cast<size_t>(k++)] = order[static_cast<size_t>(a++)];
      while (b < hi) tmp[static_cast<size_t>(k++)] = order[static_cast<size_t>(b++)];
    }
    // The merged pass becomes the input of the next one, so the final result is in order when the
    // loop ends.
    order.swap(tmp);
  }
  std::vector<TCListRow> sorted;
  sorted.reserve(static_cast<size_t>(n));
  std::vector<int> newPos(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // order holds each old position once, so each row is moved out exactly once.
    sorted.push_back(std::move(rows_[static_cast<size_t>(order[static_cast<size_t>(i)])]));
    // newPos is the inverse of order: for order {2, 0, 1}, old row 2 is now at 0, row 0 at 1 and
    // row 1 at 2.
    newPos[static_cast<size_t>(order[static_cast<size_t>(i)])] = i;
  }
  rows_.swap(sorted);
  if (highlight_ >= 0) highlight_ = newPos[static_cast<size_t>(highlight_)];
  // Qt's persistent indexes, which carry the selection and current row, are remapped so that they
  // follow their rows. This has to happen between the two layout signals.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  for (const QModelIndex& i : from) to << index(newPos[static_cast<size_t>(i.row())], i.column());
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------- TCursorSetter

TCursorSetter::TCursorSetter(Qt::CursorShape shape) {
  // Qt keeps override cursors on a stack, so nested instances work as long as each one is
  // destroyed. Events are processed to make the cursor visible at once; user input is held back so
  // that no click starts another action meanwhile.
  QApplication::setOverrideCursor(QCursor(shape));
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TCursorSetter::~TCursorSetter() {
  QApplication::restoreOverrideCursor();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// ---------------------------------------------------------------- settings

TTblExportsSettings::TTblExportsSettings(TCTablePrinter* p) : p_(p) {
  titleFont_ = QFont(QStringLiteral("Times New Roman"), 16);
  titleFont_.setBold(true);
  headerFont_.setBold(true);
  // Body font, body colour and border colour are handed to the printer, here and in the setters.
  // Title and header fonts stay in this object and are put on each cell by getPrintRow.
  p_->SetPrintFont(bodyFont_);
  p_->SetPrintFontColor(bodyFontColor_);
  p_->SetFrameColor(border_);
}

void TTblExportsSettings::SetBodyFont(const QFont& f, const QColor& c) {
  bodyFont_ = f;
  bodyFontColor_ = c;
  p_->SetPrintFont(f);
  p_->SetPrintFontColor(c);
}

void TTblExportsSettings::SetBorderColor(const QColor& c) {
  border_ = c;
  p_->SetFrameColor(c);
}

void TTblExportsSettings::SetExportTitle(const QString& t) {
  title_ = t;
  // An empty title also switches the printed title off.
  p_->SetPrintTitle(!t.isEmpty());
}

// ---------------------------------------------------------------- TCAdvancedListView

TCAdvancedListView::TCAdvancedListView(QWidget* parent)
    : QTreeView(parent),
      model_(new TCListModel(this)),
      printer_(new TCTablePrinter(this)),
      printSettings_(printer_),
      exports_(printer_) {
  // exports_ calls into the printer in its constructor, so printer_ must already be initialised
  // when exports_ is built.
  setModel(model_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  // Lets the tree take one row's height for all rows instead of measuring each, so rows must not
  // differ in height.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  header()->setSectionsClickable(true);
  header()->setStretchLastSection(false);
  connect(header(), &QHeaderView::sectionClicked, this, &TCAdvancedListView::ColClick);
  // The printer does not know the model; it calls back here for the cells of each header, footer,
  // title and data row.
  printer_->SetOnGetRow([this](TCTablePrinter* p, TCCellTypes kind, int row, bool& cancel) {
    getPrintRow(p, kind, row, cancel);
  });
}

TCAdvancedListView::~TCAdvancedListView() = default;

int TCAdvancedListView::addColumn(const QString& caption, int width, int alignment) {
  const int i = model_->addColumn(caption, width, alignment);
  // The header section exists only once the model has announced the column, so the width is set
  // after the insertion.
  header()->resizeSection(i, width);
  return i;
}

int TCAdvancedListView::columnWidth(int i) const {
  // Unknown and hidden columns count as width 0, which the width sums and the printing code rely
  // on.
  if (i < 0 || i >= columnCount()) return 0;
  if (header()->isSectionHidden(i)) return 0;
  return header()->sectionSize(i);
}

void TCAdvancedListView::setSmallImages(const QList<QIcon>& images) { model_->setImages(images); }

void TCAdvancedListView::setMultiSelect(bool on) {
  setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

// ---- sorting

void TCAdvancedListView::SetSortColumn(int n) {
  if (n >= columnCount()) {
    // A column that does not exist yet is only remembered: no sort runs and the direction stays.
    sortColumn_ = n;
    return;
  }
  const int old = sortColumn_;
  if (n == sortColumn_) {
    // Choosing the same column again flips the direction, while another column starts ascending.
    sortGrown_ = !sortGrown_;
  } else {
    sortColumn_ = n;
    sortGrown_ = true;
  }
  doSort(n != old);
}

void TCAdvancedListView::doSort(bool columnChanged) {
  if (sortColumn_ < 0) return;
  if (columnChanged) {
    for (int i = 0; i < columnCount(); ++i) {
      const int img = model_->column(i).imageIndex;
      // Only the sort images are removed; a column with a picture of its own keeps it. The test
      // for img >= 0 stops columns without an image from matching an unset sort image.
      if (img >= 0 && (img == incrImage_ || img == decrImage_)) model_->setColumnImage(i, -1);
    }
  }
  // The match is a row position and would point at another row after the sort, so it is dropped
  // first.
  lastMatch_ = -1;
  model_->setHighlightRow(-1);
  if (sortColumn_ < columnCount()) {
    model_->setColumnImage(sortColumn_, sortGrown_ ? incrImage_ : decrImage_);
    // Without images of its own the header shows Qt's arrow.
    header()->setSortIndicatorShown(incrImage_ < 0 && decrImage_ < 0);
    header()->setSortIndicator(sortColumn_, sortGrown_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    TCursorSetter wait;
    // A handler takes the place of the built-in sort and must reorder the rows itself. The wait
    // cursor lasts until this block ends.
    if (onSortItems_)
      onSortItems_(this);
    else
      sortItems();
  }
}

void TCAdvancedListView::sortItems() {
  model_->sortRows([this](const TCListRow& a, const TCListRow& b) { return compareRows(a, b); });
}

int TCAdvancedListView::compareRows(const TCListRow& a, const TCListRow& b) {
  const int n = sortColumn_;
  if (n < 0) return 0;
  // Descending order comes from swapping the two rows, so the rest of the method only has to
  // compare in ascending order.
  const TCListRow& x = sortGrown_ ? a : b;
  const TCListRow& y = sortGrown_ ? b : a;
  // A row without a text in the sort column equals every other row. Column 0 is exempt, since a
  // missing caption simply reads as empty.
  if (n > 0 && (x.texts.size() <= n || y.texts.size() <= n)) return 0;
  const QString tx = x.texts.value(n), ty = y.texts.value(n);
  // The texts arrive already swapped for the direction, so the handler must not reverse its result
  // for descending order.
  if (onCompare_) return onCompare_(this, tx, ty, n);
  const TCColumnSortType type = n < columnCount() ? model_->column(n).sortType : cstText;
  if (type == cstNumber) {
    double dx = 0, dy = 0;
    const bool okx = readNumber(tx, dx), oky = readNumber(ty, dy);
    if (okx && oky) return cmp3(dx, dy);
    // Ascending puts "abc" after 5. The swap above turns this round too, so descending puts "abc"
    // first. When neither text is a number, both go on to the text comparison.
    if (okx != oky) return okx ? -1 : 1;  // texts that are no numbers after the numbers
  } else if (type == cstDate) {
    qint64 dx = 0, dy = 0;
    const bool okx = readDate(tx, dx), oky = readDate(ty, dy);
    if (okx && oky) return cmp3(dx, dy);
    if (okx != oky) return okx ? -1 : 1;
  }
  // Built once per thread, because a comparison runs many times in a sort. Case is ignored, so
  // "abc" and "ABC" tie and keep their order.
  static thread_local QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  return collator.compare(tx, ty);
}

void TCAdvancedListView::ColClick(int column) { SetSortColumn(column); }

QString TCAdvancedListView::SortColumnCaption() const {
  if (sortColumn_ < 0 || sortColumn_ >= columnCount()) return {};
  return model_->column(sortColumn_).caption;
}

void TCAdvancedListView::SetSortColumnCaption(const QString& caption) {
  for (int i = 0; i < columnCount(); ++i)
    if (model_->column(i).caption == caption) {
      // The first column with this caption wins. Naming the current sort column flips its
      // direction, as a header click does; an unknown caption changes nothing.
      SetSortColumn(i);
      return;
    }
}

void TCAdvancedListView::SortDialog() {
  int column = sortColumn_ < 0 ? 0 : sortColumn_;
  bool ascending = sortGrown_;
  if (getSortListPars(this, column, ascending) != 0) return;
  if (column == sortColumn_ && ascending == sortGrown_) return;
  const bool changed = column != sortColumn_;
  // Both fields are set directly because SetSortColumn would flip or reset the direction picked in
  // the dialog.
  sortGrown_ = ascending;
  sortColumn_ = column;
  doSort(changed);
}

// ---- search

QString TCAdvancedListView::searchedText(int r) const {
  // A negative column searches the whole row. The separators keep a match from running across
  // cells: "ab" and "cd" become "ab|cd" plus a newline, in which "bc" is not found.
  if (searchColumn_ < 0) {
    QString t = model_->caption(r) + QLatin1Char('|');
    for (int k = 0; k < model_->subItemCount(r); ++k) t += model_->subItem(r, k) + QLatin1Char('\n');
    return t;
  }
  if (searchColumn_ == 0) return model_->caption(r);
  // Sub-items are counted from 0 after the caption, so column 3 is sub-item 2.
  return model_->subItem(r, searchColumn_ - 1);
}

int TCAdvancedListView::focusedRow() const {
  const QModelIndex i = currentIndex();
  return i.isValid() ? i.row() : -1;
}

QList<int> TCAdvancedListView::selectedRows() const {
  QList<int> out;
  if (!selectionModel()) return out;
  for (const QModelIndex& i : selectionModel()->selectedRows()) out << i.row();
  // The selection model gives no row order. Sorting makes the first entry the topmost row and lets
  // copying run from top to bottom.
  std::sort(out.begin(), out.end());
  return out;
}

void TCAdvancedListView::focusRow(int r) {
  const QModelIndex i = model_->index(r, 0);
  scrollTo(i);
  // With multiple selection only the current row moves and the user's selection is kept; otherwise
  // the row is selected as well.
  if (multiSelect())
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
  else
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  viewport()->update();
}

bool TCAdvancedListView::SearchText(const QString& text, bool fromStart, bool forward, bool next) {
  return SearchTextEx(text, fromStart, forward, next, -1);
}

bool TCAdvancedListView::SearchTextEx(const QString& text, bool fromStart, bool forward, bool next, int column) {
  // Stored even when the list is empty, so that SearchNext and SearchPrev stay with the same
  // column.
  searchColumn_ = column;
  TCursorSetter wait;
  const int n = rowCount();
  if (n == 0) {
    lastMatch_ = -1;
    model_->setHighlightRow(-1);
    return false;
  }
  findString_ = text;
  fromStart_ = fromStart;
  forward_ = forward;
  int start;
  if (fromStart) {
    start = 0;
    // A search from the start runs forward whatever direction was asked for, and that is also what
    // is remembered.
    forward = forward_ = true;
  } else {
    // The start is the focused row, else the topmost selected one, else the last match. From focus
    // 4, "next" begins at 5 going forward and at 3 going back. With none of the three, -1 plus 1
    // begins a forward "next" at row 0.
    start = focusedRow();
    if (start < 0) {
      const QList<int> sel = selectedRows();
      start = sel.isEmpty() ? lastMatch_ : sel.first();
    }
    // "Next" steps past the current row; a search from the start begins at the first row.
    if (next) start += forward ? 1 : -1;
  }
  // The search does not wrap: "next" from the last row gives start == n and ends as not found, as
  // does an empty text.
  if (!text.isEmpty() && start >= 0 && start < n) {
    const QString needle = ignoreCase_ ? text.toUpper() : text;
    for (int i = start; forward ? i < n : i >= 0; i += forward ? 1 : -1) {
      const QString hay = ignoreCase_ ? searchedText(i).toUpper() : searchedText(i);
      if (!hay.contains(needle)) continue;
      lastMatch_ = i;
      // Tells currentChanged that the search itself moves the current row, so the new match is not
      // cleared.
      searching_ = true;
      model_->setHighlightRow(i);
      focusRow(i);
      searching_ = false;
      return true;
    }
  }
  // A failed search also forgets the earlier match. The signal is sent here but not for an empty
  // list, which returned above.
  lastMatch_ = -1;
  model_->setHighlightRow(-1);
  emit valueNotFound(text);
  return false;
}

bool TCAdvancedListView::SearchNext() { return SearchTextEx(findString_, false, true, true, searchColumn_); }

bool TCAdvancedListView::SearchPrev() { return SearchTextEx(findString_, false, false, true, searchColumn_); }

bool TCAdvancedListView::SeachNextEnabled() const {
  const int f = focusedRow();
  // The last row has nothing after it and the search does not wrap, so "next" is off there.
  return !findString_.isEmpty() && f >= 0 && f != rowCount() - 1;
}

bool TCAdvancedListView::SeachPrevEnabled() const {
  const int f = focusedRow();
  return !findString_.isEmpty() && f > 0;
}

bool TCAdvancedListView::SearchItemDialog(bool inListForm, const char* historyValueName) {
  if (inListForm) {
    alvSearch(this, historyValueName);
  } else {
    QString text = findString_;
    bool fromStart = fromStart_, forward = forward_;
    // Only a result of 0 starts the search. It covers all columns, because SearchText passes -1 as
    // the column.
    if (getSearchText(text, fromStart, forward, historyValueName) == 0) SearchText(text, fromStart, forward, true);
  }
  // Reports whether a match stands now, so after a cancelled dialog an earlier match still gives
  // true.
  return lastMatch_ >= 0;
}

void TCAdvancedListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  // Once the user moves to another row the highlight goes.
  if (!searching_ && current.isValid() && current.row() != lastMatch_ && lastMatch_ >= 0) {
    lastMatch_ = -1;
    model_->setHighlightRow(-1);
  }
}

// ---- selection and clipboard

void TCAdvancedListView::SelectAll() {
  if (multiSelect()) selectAll();
}

void TCAdvancedListView::ClearSelection() { clearSelection(); }

QString TCAdvancedListView::item2String(int r) const {
  if (r < 0 || r >= rowCount()) return {};
  // Each text, the last included, is followed by a semicolon: caption "a" with sub-items "b" and
  // "c" gives "a;b;c;".
  QString t = model_->caption(r) + QLatin1Char(';');
  for (int k = 0; k < model_->subItemCount(r); ++k) t += model_->subItem(r, k) + QLatin1Char(';');
  return t;
}

void TCAdvancedListView::copySelectionToClipboard() {
  QString text;
  for (int r : selectedRows()) text += item2String(r) + QLatin1Char('\n');
  // With nothing selected the clipboard keeps what it had.
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TCAdvancedListView::ansiSetSubItemsText(int r, const QString& text) {
  QString t = text;
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // Only one closing line break is dropped: "a\r\nb\r\n" gives "a" and "b", but "a\n\n" gives "a"
  // and an empty text.
  if (t.endsWith(QLatin1Char('\n'))) t.chop(1);
  // Splitting an empty string would yield one empty sub-item, so that case is handled apart and
  // gives none.
  model_->setSubItems(r, t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n')));
}

void TCAdvancedListView::keyPressEvent(QKeyEvent* event) {
  if (!(event->modifiers() & Qt::ControlModifier)) {
    QTreeView::keyPressEvent(event);
    return;
  }
  const bool keypad = event->modifiers() & Qt::KeypadModifier;
  const int k = event->key();
  // The digits 3 and 1 act as copy and select all only when they come from the keypad.
  if (k == Qt::Key_Insert || k == Qt::Key_C || (keypad && k == Qt::Key_3))
    copySelectionToClipboard();
  else if (k == Qt::Key_A || (keypad && k == Qt::Key_1))
    SelectAll();
  event->accept();  // every key pressed with Ctrl stays here
}

// ---- export

int TCAdvancedListView::SaveToHTML_Ex(const QString& fileName, const QString& header, const QString& footer) {
  QFile f(fileName);
  // Opening empties an existing file at once, before the page is built.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return -1;
  const TTblExportsSettings& ex = exports_;
  const QString title = ex.ExportTitle();
  QString out;
  out += QLatin1String("<HTML>\n<HEAD>\n");
  out += QLatin1String("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\">\n");
  if (!title.isEmpty()) out += QStringLiteral("<TITLE>%1</TITLE>\n").arg(esc(title));
  out += QLatin1String("</HEAD>\n");
  if (!title.isEmpty())
    out += QStringLiteral("<FONT FACE=\"%1\" COLOR=%2 SIZE=4><P ALIGN = \"CENTER\"><B>%3</B></P></FONT>\n")
               .arg(esc(ex.TitleFont().family()), htmlColor(ex.TitleFontColor()), esc(title));
  // Header and footer go in as markup, without escaping, so the caller must escape any plain text
  // in them.
  out += header;
  out += QStringLiteral("<table BORDERCOLOR=%1 border=\"1\" cellspacing=\"0\" width=\"100%\">\n").arg(htmlColor(ex.BorderColor()));
  const int cols = columnCount();
  if (printSettings_.PrintTableHeader()) {
    // Widths become whole percentages of the sum: 100, 50 and 50 give 50, 25 and 25. The division
    // rounds down, and a sum of 0 gives 0 for each column.
    int sum = 0;
    for (int i = 0; i < cols; ++i) sum += columnWidth(i);
    out += QLatin1String("<tr>\n");
    for (int i = 0; i < cols; ++i)
      out += QStringLiteral("<td ALIGN=CENTER VALIGN=MIDDLE WIDTH=\"%1%\" nowrap BGCOLOR=%2><FONT FACE=\"%3\" COLOR=%4 SIZE=1><B>%5</B></FONT></td>\n")
                 .arg(sum > 0 ? columnWidth(i) * 100 / sum : 0)
                 .arg(htmlColor(ex.HeaderColor()), esc(ex.HeaderFont().family()), htmlColor(ex.HeaderFontColor()),
                      esc(model_->column(i).caption));
    out += QLatin1String("</tr>\n");
  }
  const QString body = htmlColor(ex.BodyColor()), face = esc(ex.BodyFont().family()), color = htmlColor(ex.BodyFontColor());
  for (int r = 0; r < rowCount(); ++r) {
    out += QLatin1String("<tr>\n");
    // All values go in with a single arg call, so a cell text containing "%1" is not taken for a
    // placeholder. The caption is centred whatever the column's alignment.
    out += QStringLiteral("<td ALIGN=CENTER VALIGN=MIDDLE BGCOLOR=%1><FONT FACE=\"%2\" COLOR=%3 SIZE=1>%4</FONT></td>\n")
               .arg(body, face, color, esc(model_->caption(r)));
    for (int k = 1; k < cols; ++k) {
      const QString align = QLatin1String(alignName(model_->column(k).alignment));
      // A missing text still gets an empty cell, which keeps the later columns in line.
      if (k - 1 < model_->subItemCount(r))
        out += QStringLiteral("<td ALIGN=%1 VALIGN=MIDDLE BGCOLOR=%2><FONT FACE=\"%3\" COLOR=%4 SIZE=1>%5</FONT></td>\n")
                   .arg(align, body, face, color, esc(model_->subItem(r, k - 1)));
      else
        out += QStringLiteral("<td ALIGN=%1 VALIGN=MIDDLE BGCOLOR=%2></td>\n").arg(align, body);
    }
    out += QLatin1String("</tr>\n");
  }
  out += QLatin1String("</table><p>\n");
  out += footer;
  out += QLatin1String("</HTML>\n");
  const QByteArray bytes = out.toUtf8();
  // Success needs both a complete write and a good flush, so a full disk is reported as -1.
  return f.write(bytes) == bytes.size() && f.flush() ? 0 : -1;
}

int TCAdvancedListView::SaveToHTML(const QString& header, const QString& footer) {
  ZeFileDialogRequest req;
  req.title = zeTr("Экспорт в HTML");
  if (!Title().isEmpty()) req.title += QLatin1Char('"') + Title() + QLatin1Char('"');
  req.filter = zeTr("HTML - файлы") + QLatin1String("|*.Htm");
  req.defaultExt = QStringLiteral("Htm");
  req.forSave = true;
  QString chosen;
  // Gives 1 when no file was chosen, which callers can tell from 0 for success and -1 for a failed
  // write.
  if (!runFileDialog(this, req, chosen)) return 1;
  const QFileInfo fi(chosen);
  // The last extension is replaced, not added to: "a.b.txt" becomes "a.b.Htm" in the same folder.
  const QString name = fi.dir().filePath(fi.completeBaseName() + QLatin1String(".Htm"));
  return SaveToHTML_Ex(name, header, footer);
}

// ---- printing

int TCAdvancedListView::CalcRowWidth() const {
  int sum = 0;
  for (int i = 0; i < columnCount(); ++i) sum += columnWidth(i);
  return sum;
}

bool TCAdvancedListView::Print(const QString& jobTitle) {
  if (!printer_->Available()) return false;
  printer_->SetTitle(jobTitle);
  return printer_->Print();
}

bool TCAdvancedListView::DefPrint() {
  // The dialog works on the same QPrinter that Print then uses, so the user's choices take effect.
  if (!runPrintDialog(this, printer_->printer())) return false;
  return Print(printSettings_.JobTitle());
}

void TCAdvancedListView::getPrintRow(TCTablePrinter* p, TCCellTypes kind, int row, bool& cancel) {
  const TTblExportsSettings& ex = exports_;
  const int sum = CalcRowWidth();
  // Column widths on paper are fractions of the visible width: 200 and 100 give about 0.67 and
  // 0.33.
  auto share = [&](int col) { return sum > 0 ? static_cast<float>(columnWidth(col)) / static_cast<float>(sum) : 0.0f; };
  switch (kind) {
    case ctPageHeader:
      if (onPageHeader_) onPageHeader_(this, p, cancel);
      return;
    case ctPageFooter:
      if (onPageFooter_) onPageFooter_(this, p, cancel);
      return;
    case ctTitle:
      if (onPrintTitle_) {
        onPrintTitle_(this, p, cancel);
      } else {
        // The title is one centred cell across the full width, share 1.0.
        TCPrintedCell* c = p->AddCell(ex.ExportTitle(), 2, 1.0f, Qt::white);
        c->font = ex.TitleFont();
        c->fontColor = ex.TitleFontColor();
      }
      return;
    case ctTableHeader:
      // Hidden (zero-width) columns are left out: a share of 0 would mean an equal share.
      for (int i = 0; i < columnCount(); ++i) {
        if (columnWidth(i) <= 0) continue;
        TCPrintedCell* c = p->AddCell(model_->column(i).caption, 2, share(i), ex.HeaderColor());
        c->font = ex.HeaderFont();
        c->fontColor = ex.HeaderFontColor();
      }
      return;
    case ctDataRow:
      // Rows count from 0, so the first request past the last row ends the table.
      if (row >= rowCount()) {
        cancel = true;
        return;
      }
      for (int i = 0; i < columnCount(); ++i) {
        if (columnWidth(i) <= 0) continue;
        const QString text = i == 0 ? model_->caption(row) : (i - 1 < model_->subItemCount(row) ? model_->subItem(row, i - 1) : QString());
        // Font and text colour are not set here because the settings already gave the body values
        // to the printer. The first column is centred, as in the HTML export.
        TCPrintedCell* c = p->AddCell(text, i == 0 ? 2 : model_->column(i).alignment, share(i), ex.BodyColor());
        c->frameColor = ex.BorderColor();
      }
      return;
  }
  // Reached only for a cell kind not handled above, which is refused.
  cancel = true;
}
