#pragma once
// The revoked entries of a CRL under its page: a list of the entries with a filter panel.
// TCSimleCrlView keeps one small record per shown entry (its position in the CRL and its
// invalidity date), filters them with a record filter of the registration database and
// sorts them by a column; TCRLContentFrame shows them with the filter editors beside.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "AdvancedListView.h"
#include "CompoundHistoryEdit.h"
#include "DateTimeEditors.h"
#include "FlagsBox.h"

class QAction;
class QCheckBox;
class QPushButton;
class TCCompStorage;
class TZeXCrl;
class TZeXDBDescriptor;
class TZeXDBFilter;

// Column tags of the entries list.
inline constexpr int kCrlColSerial = 0x400;
inline constexpr int kCrlColRevDate = 0x10000;
inline constexpr int kCrlColReason = 0x80000;
inline constexpr int kCrlColInvDate = 0x20000;
inline constexpr int kCrlColIndex = 0x4000000;

// The file that keeps the column widths of the program's list views (one section per view):
// for saving always the one under PUBLIC; for loading the one under PUBLIC, else the one under
// the APPLDATA macro's folder, else none (empty).
QString columnWidthsFile(bool forSave);

class TCSimleCrlView {
 public:
  struct Item {
    int32_t sequence;  // position of the entry in the CRL (base entries, then the delta's)
    int64_t invDate;   // invalidity date, local
  };

  TCSimleCrlView();
  ~TCSimleCrlView();
  TCSimleCrlView(const TCSimleCrlView&) = delete;
  TCSimleCrlView& operator=(const TCSimleCrlView&) = delete;

  // Makes the list show this model: columns, stored widths, sorting by a click.
  void bind(TCAdvancedListView* list);
  TCAdvancedListView* list() const { return list_; }
  // The CRL stays the caller's; null empties the model.
  void setCrl(TZeXCrl* crl);
  TZeXCrl* crl() const { return crl_; }
  TZeXDBFilter& filter() { return *filter_; }
  void rebuild();

  int count() const { return static_cast<int>(items_.size()); }
  const Item& item(int i) const { return items_[static_cast<size_t>(i)]; }
  int sortKey() const { return sortKey_; }
  // Sorts by the column tag (ascending or not) and refreshes the list.
  void sortBy(int tag, bool ascending);
  // Texts of shown row n: serial, revocation date, reason, invalidity date, index.
  QStringList rowTexts(int n) const;
  int rowImage(int n) const;

  void loadWidths();
  void saveWidths();

 private:
  int compare(const Item& a, const Item& b) const;
  void insertSorted(const Item& it);
  void fillList();

  std::vector<Item> items_;
  int sortKey_ = kCrlColIndex;
  bool ascending_ = true;
  TCAdvancedListView* list_ = nullptr;
  TZeXCrl* crl_ = nullptr;
  std::unique_ptr<TZeXDBFilter> filter_;
  std::unique_ptr<TZeXDBDescriptor> row_;
};

// The editors of the filter panel carry their value as a "Text" property, so the stored
// component state can keep it.
class TCRLSerialEdit : public TCompoundHistoryEdit {
  Q_OBJECT
  Q_PROPERTY(QString Text READ getUCTextValue WRITE setText)
 public:
  using TCompoundHistoryEdit::TCompoundHistoryEdit;
  void setText(const QString& t) { setUCTextValue(t); }
};

class TCRLReasonBox : public TCFlagsBox {
  Q_OBJECT
  Q_PROPERTY(qulonglong Checked READ checkedValue WRITE setCheckedValue)
 public:
  using TCFlagsBox::TCFlagsBox;
  qulonglong checkedValue() const { return GetChecked(); }
  void setCheckedValue(qulonglong v) { SetChecked(v); }
};

class TCRLDateEdit : public TUXDatetimeEditor {
  Q_OBJECT
  Q_PROPERTY(QString Text READ getUCTextValue WRITE setText)
 public:
  using TUXDatetimeEditor::TUXDatetimeEditor;
  void setText(const QString& t) { setUCTextValue(t); }
};

class TCRLContentFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TCRLContentFrame(QWidget* parent = nullptr);
  ~TCRLContentFrame() override;

  // Shows the entries of the CRL (kept by the caller), null for none.
  void setCrl(TZeXCrl* crl);

  TCAdvancedListView* list() const { return alv1_; }
  TCSimleCrlView& model() { return model_; }
  QCheckBox* serialCheck() const { return chk1_; }
  QCheckBox* reasonCheck() const { return chk2_; }
  QCheckBox* fromCheck() const { return chk3_; }
  QCheckBox* toCheck() const { return chk4_; }
  TCRLSerialEdit* serialEdit() const { return chedt3_; }
  TCRLReasonBox* reasonBox() const { return reason_; }
  TCRLDateEdit* fromEdit() const { return from_; }
  TCRLDateEdit* toEdit() const { return to_; }
  QPushButton* filterButton() const { return btnFilter_; }
  QPushButton* resetButton() const { return btnReset_; }

  void applyFilter();
  void resetFilter();

 private:
  void updateEditors();

  TCAdvancedListView* alv1_;
  QCheckBox *chk1_, *chk2_, *chk3_, *chk4_;
  TCRLSerialEdit* chedt3_;
  TCRLReasonBox* reason_;
  TCRLDateEdit *from_, *to_;
  QAction *actFilter_, *actReset_;
  QPushButton *btnFilter_, *btnReset_;
  TCCompStorage* storage_;
  TCSimleCrlView model_;
};
