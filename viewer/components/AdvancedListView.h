#pragma once
// TCAdvancedListView: the program's report-style list view. The rows live in TCListModel (a
// model of our own, apart from the view) so that sorting and searching work without pixels;
// the view adds sorting by a clicked column, text search with a "not found" signal and a
// highlighted last match, copy of the selected rows, HTML export and printing.
#include <QAbstractTableModel>
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <QTreeView>
#include <functional>
#include <vector>

#include "TablePrinter.h"

class QPrinter;

// How the built-in comparison reads a column's texts.
enum TCColumnSortType { cstText, cstNumber, cstDate };

struct TCListColumn {
  QString caption;
  TCColumnSortType sortType = cstText;
  int width = 50;
  int alignment = 0;  // 0 left, 1 right, 2 centred
  int tag = 0;
  int imageIndex = -1;
};

struct TCListRow {
  QStringList texts;  // the caption, then the sub-items
  int imageIndex = -1;
  qint64 data = 0;
  QColor textColor;  // invalid: the view's own
  QColor backColor;  // invalid: the view's own
};

class TCListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TCListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  int addColumn(const QString& caption, int width, int alignment = 0);
  TCListColumn& column(int i) { return columns_[static_cast<size_t>(i)]; }
  const TCListColumn& column(int i) const { return columns_[static_cast<size_t>(i)]; }
  void setColumnImage(int i, int image);
  void setColumnCaption(int i, const QString& caption);

  // Appends (or inserts at `at`) a row with the caption and sub-items; gives its index.
  int addRow(const QStringList& texts, int imageIndex = -1, qint64 data = 0);
  int insertRow(int at, const QStringList& texts, int imageIndex = -1, qint64 data = 0);
  bool removeRowAt(int row);
  void clear();
  const TCListRow& row(int i) const { return rows_[static_cast<size_t>(i)]; }
  QString caption(int r) const { return row(r).texts.value(0); }
  int subItemCount(int r) const { return static_cast<int>(row(r).texts.size()) - 1; }
  QString subItem(int r, int k) const { return row(r).texts.value(k + 1); }
  void setText(int r, int col, const QString& text);
  void setSubItems(int r, const QStringList& subItems);
  void setRowImage(int r, int image);
  void setRowColor(int r, const QColor& c);
  void setRowBackground(int r, const QColor& c);

  // Reorders the rows stably by less (a negative result means a before b).
  void sortRows(const std::function<int(const TCListRow& a, const TCListRow& b)>& compare);

  void setImages(const QList<QIcon>& images) { images_ = images; }
  void setHighlightRow(int row);
  int highlightRow() const { return highlight_; }

 private:
  std::vector<TCListColumn> columns_;
  std::vector<TCListRow> rows_;
  QList<QIcon> images_;
  int highlight_ = -1;
};

// Shows a cursor for the life of the object (the hourglass during long operations).
class TCursorSetter {
 public:
  explicit TCursorSetter(Qt::CursorShape shape = Qt::WaitCursor);
  ~TCursorSetter();
  TCursorSetter(const TCursorSetter&) = delete;
  TCursorSetter& operator=(const TCursorSetter&) = delete;
};

// A print dialog through this hook (tests answer it headless); true means "print".
using ZePrintDialogHook = std::function<bool(QWidget* parent, QPrinter* printer)>;
ZePrintDialogHook setPrintDialogHook(ZePrintDialogHook hook);  // gives the previous hook
bool runPrintDialog(QWidget* parent, QPrinter* printer);

class TCAdvancedListView;

// Print settings: every value is the table printer's own.
class TTblPrintSettings {
 public:
  explicit TTblPrintSettings(TCTablePrinter* p) : p_(p) {}
  int TopMargin() const { return p_->TopMargin(); }
  void SetTopMargin(int v) { p_->SetTopMargin(v); }
  int BottomMargin() const { return p_->BottomMargin(); }
  void SetBottomMargin(int v) { p_->SetBottomMargin(v); }
  int LeftMargin() const { return p_->LeftMargin(); }
  void SetLeftMargin(int v) { p_->SetLeftMargin(v); }
  int RightMargin() const { return p_->RightMargin(); }
  void SetRightMargin(int v) { p_->SetRightMargin(v); }
  int HorSpace() const { return p_->HorSpace(); }
  void SetHorSpace(int v) { p_->SetHorSpace(v); }
  int VertSpace() const { return p_->VertSpace(); }
  void SetVertSpace(int v) { p_->SetVertSpace(v); }
  QString JobTitle() const { return p_->Title(); }
  void SetJobTitle(const QString& v) { p_->SetTitle(v); }
  bool PrintHeader() const { return p_->PrintHeader(); }
  void SetPrintHeader(bool v) { p_->SetPrintHeader(v); }
  bool PrintFooter() const { return p_->PrintFooter(); }
  void SetPrintFooter(bool v) { p_->SetPrintFooter(v); }
  bool RepeatTableHeader() const { return p_->RepeatTableHeader(); }
  void SetRepeatTableHeader(bool v) { p_->SetRepeatTableHeader(v); }
  bool PrintTitle() const { return p_->PrintTitle(); }
  void SetPrintTitle(bool v) { p_->SetPrintTitle(v); }
  bool PrintTableHeader() const { return p_->PrintTableHeader(); }
  void SetPrintTableHeader(bool v) { p_->SetPrintTableHeader(v); }

 private:
  TCTablePrinter* p_;
};

// HTML export fonts and colours; a font and its colour go together.
class TTblExportsSettings {
 public:
  explicit TTblExportsSettings(TCTablePrinter* p);
  const QFont& BodyFont() const { return bodyFont_; }
  QColor BodyFontColor() const { return bodyFontColor_; }
  void SetBodyFont(const QFont& f, const QColor& c);
  QColor BorderColor() const { return border_; }
  void SetBorderColor(const QColor& c);
  QColor HeaderColor() const { return header_; }
  void SetHeaderColor(const QColor& c) { header_ = c; }
  QColor BodyColor() const { return body_; }
  void SetBodyColor(const QColor& c) { body_ = c; }
  const QFont& HeaderFont() const { return headerFont_; }
  QColor HeaderFontColor() const { return headerFontColor_; }
  void SetHeaderFont(const QFont& f, const QColor& c) { headerFont_ = f, headerFontColor_ = c; }
  const QFont& TitleFont() const { return titleFont_; }
  QColor TitleFontColor() const { return titleFontColor_; }
  void SetTitleFont(const QFont& f, const QColor& c) { titleFont_ = f, titleFontColor_ = c; }
  const QString& ExportTitle() const { return title_; }
  // The printer prints a title exactly when there is one.
  void SetExportTitle(const QString& t);

 private:
  TCTablePrinter* p_;
  QFont bodyFont_, headerFont_, titleFont_;
  QColor bodyFontColor_ = Qt::black, headerFontColor_ = Qt::white, titleFontColor_ = Qt::blue;
  QColor border_ = Qt::black, header_ = QColor(0, 0, 0x80), body_ = Qt::white;
  QString title_;
};

class TCAdvancedListView : public QTreeView {
  Q_OBJECT

 public:
  using ColumnsCompare = std::function<int(TCAdvancedListView* sender, const QString& a, const QString& b, int column)>;
  using PrintRowEvent = std::function<void(TCAdvancedListView* sender, TCTablePrinter* printer, bool& cancel)>;

  explicit TCAdvancedListView(QWidget* parent = nullptr);
  ~TCAdvancedListView() override;

  TCListModel* listModel() const { return model_; }
  int addColumn(const QString& caption, int width, int alignment = 0);
  int addRow(const QStringList& texts, int imageIndex = -1) { return model_->addRow(texts, imageIndex); }
  int rowCount() const { return model_->rowCount(); }
  int columnCount() const { return model_->columnCount(); }
  void setSmallImages(const QList<QIcon>& images);
  void setMultiSelect(bool on);
  bool multiSelect() const { return selectionMode() == QAbstractItemView::ExtendedSelection; }

  // ---- sorting
  int SortColumn() const { return sortColumn_; }
  void SetSortColumn(int n);
  bool SortGrown() const { return sortGrown_; }
  void SetSortGrown(bool on) { sortGrown_ = on; }
  int SortIncrImageIndex() const { return incrImage_; }
  void SetSortIncrImageIndex(int i) { incrImage_ = i; }
  int SortDecrImageIndex() const { return decrImage_; }
  void SetSortDecrImageIndex(int i) { decrImage_ = i; }
  QString SortColumnCaption() const;
  void SetSortColumnCaption(const QString& caption);
  void doSort(bool columnChanged);
  virtual void sortItems();
  // Compares two rows the way the view sorts them.
  int compareRows(const TCListRow& a, const TCListRow& b);
  void ColClick(int column);
  void SortDialog();
  void SetOnColumnsCompare(ColumnsCompare f) { onCompare_ = std::move(f); }
  void SetOnSortItems(std::function<void(TCAdvancedListView*)> f) { onSortItems_ = std::move(f); }

  // ---- search
  int SearchInColumn() const { return searchColumn_; }
  void SetSearchInColumn(int c) { searchColumn_ = c; }
  bool FindIgnoreCase() const { return ignoreCase_; }
  void SetFindIgnoreCase(bool on) { ignoreCase_ = on; }
  const QString& FindString() const { return findString_; }
  bool SearchFrom() const { return fromStart_; }
  bool SearchDirection() const { return forward_; }
  int LastMatch() const { return lastMatch_; }
  bool SearchText(const QString& text, bool fromStart, bool forward, bool next);
  bool SearchTextEx(const QString& text, bool fromStart, bool forward, bool next, int column);
  bool SearchNext();
  bool SearchPrev();
  bool SeachNextEnabled() const;
  bool SeachPrevEnabled() const;
  bool SearchItemDialog(bool inListForm, const char* historyValueName);
  // The text a search looks at in a row.
  QString searchedText(int row) const;

  // ---- rows, selection, clipboard
  int focusedRow() const;
  QList<int> selectedRows() const;
  int countSelected() const { return static_cast<int>(selectedRows().size()); }
  void SelectAll();
  void ClearSelection();
  QString item2String(int row) const;
  void copySelectionToClipboard();
  void ansiSetSubItemsText(int row, const QString& text);

  // ---- export and printing
  QString Title() const { return exports_.ExportTitle(); }
  void SetTitle(const QString& t) { exports_.SetExportTitle(t); }
  TTblPrintSettings& PrinterSettings() { return printSettings_; }
  TTblExportsSettings& ExportsSettings() { return exports_; }
  TCTablePrinter* tablePrinter() const { return printer_; }
  int SaveToHTML(const QString& fileName) { return SaveToHTML_Ex(fileName, {}, {}); }
  // 0, or -1 when the file cannot be created.
  int SaveToHTML_Ex(const QString& fileName, const QString& header, const QString& footer);
  // Asks for the file name first; 0, -1 on failure, 1 when cancelled.
  int SaveToHTML(const QString& header, const QString& footer);
  bool Print(const QString& jobTitle);
  bool DefPrint();
  void SetOnGetPageHeader(PrintRowEvent f) { onPageHeader_ = std::move(f); }
  void SetOnGetPageFooter(PrintRowEvent f) { onPageFooter_ = std::move(f); }
  void SetOnPrintTitle(PrintRowEvent f) { onPrintTitle_ = std::move(f); }
  int CalcRowWidth() const;
  // The widths the view shows its columns with.
  int columnWidth(int i) const;
  // The column with that index, or null.
  TCListColumn* GetAColumn(int i) { return i >= 0 && i < columnCount() ? &model_->column(i) : nullptr; }

 signals:
  void valueNotFound(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void getPrintRow(TCTablePrinter* p, TCCellTypes kind, int row, bool& cancel);

  TCListModel* model_;

 private:
  void focusRow(int row);

  TCTablePrinter* printer_;
  TTblPrintSettings printSettings_;
  TTblExportsSettings exports_;
  ColumnsCompare onCompare_;
  std::function<void(TCAdvancedListView*)> onSortItems_;
  PrintRowEvent onPageHeader_, onPageFooter_, onPrintTitle_;
  int sortColumn_ = -1;
  int incrImage_ = -1, decrImage_ = -1;
  bool sortGrown_ = false;
  int searchColumn_ = -1;
  bool ignoreCase_ = true;
  QString findString_;
  bool fromStart_ = true;
  bool forward_ = true;
  int lastMatch_ = -1;
  bool searching_ = false;
};
