/*
 * Splits the control between an edit and a list. The box derives from the compound edit and passes
 * list settings straight to its list object, which holds the type, sort order, value display and
 * dropped state, so the box has no second copy to keep in step. Flag values travel as 64-bit
 * numbers but rest in the tree items as text, and the free functions at the top convert between
 * the two. Each class holds a pointer to the other and is its friend, so a change to the private
 * state of one has to be checked against the other. The boolean box reuses all of this and adds a
 * text form of the value.
 */
#pragma once
// Flags boxes: a read-only edit showing "[caption,caption]" with a drop-down check list that
// edits a 64-bit set of flags (or one choice out of several).
#include <QPointer>
#include <QTreeWidget>
#include <cstdint>

#include "CompoundEdit.h"

class QMenu;
class QToolButton;
// Declared ahead because the list keeps a pointer back to its box while the box, defined further
// down, keeps one to the list.
class TCFlagsBox;

enum TCCheckListType { clsCheckboxes, clsSingleSelection };
// A new list starts with stData, as the initialiser of sort_ shows.
enum TCListSortType { stNone, stData, stText };

// A line stores: its data word (bit 0: disabled) and, as sub-items, the value text
// ("0x" + at least 4 upper-case hex digits) and the exclusion mask text.
int fbxGetItemFlags(const QTreeWidgetItem* item);
// The data word is a set of bits, so the call takes a mask: a mask of 1 addresses the disabled
// bit.
void fbxSetItemFlags(QTreeWidgetItem* item, int mask, bool on);
void fbxSetSbItemValue(QTreeWidgetItem* item, const QString& text, int index);
// Numbers are held as text: 10 becomes "0x000A", and fbxGetSbItemValue reads that back as 10.
void fbxSetSbItemValue(QTreeWidgetItem* item, uint64_t value, int index);
// The sub-item read as a 64-bit number (decimal, or hex after "0x" or "$"); 0 when missing.
uint64_t fbxGetSbItemValue(const QTreeWidgetItem* item, int index);
QString fbxValueText(uint64_t value);

class TCCheckListView : public QTreeWidget {
  Q_OBJECT

 public:
  explicit TCCheckListView(TCFlagsBox* box);
  ~TCCheckListView() override;

  void AddItem(const QString& caption, uint64_t value, bool enabled);
  void SetChecked(uint64_t value);
  uint64_t GetChecked() const;
  void ClearChecked();
  void checkItem(QTreeWidgetItem* item, bool state);
  void checkItems(bool state);
  bool isChecked(const QTreeWidgetItem* item) const;
  void EnableItem(uint64_t value, bool enable);
  void EnableItems(uint64_t mask, bool enable);
  QTreeWidgetItem* ItemByValue(uint64_t value) const;
  QTreeWidgetItem* ItemByCaption(const QString& caption) const;
  // Gives null for an index outside 0 to count() - 1, as topLevelItem does.
  QTreeWidgetItem* itemAtIndex(int i) const { return topLevelItem(i); }
  int count() const { return topLevelItemCount(); }
  bool ItemEnabled(const QTreeWidgetItem* item) const;
  // Sub-item 0 is the value and sub-item 1 the exclusion mask. The inline accessors below rely on
  // this order, so it must match whatever fills the item.
  uint64_t GetItemValue(const QTreeWidgetItem* item) const { return fbxGetSbItemValue(item, 0); }
  uint64_t GetValueAt(int i) const;
  uint64_t GetItemExcluded(const QTreeWidgetItem* item) const { return fbxGetSbItemValue(item, 1); }
  uint64_t GetItemExcludedAt(int i) const;
  void SetItemExcluded(QTreeWidgetItem* item, uint64_t mask) { fbxSetSbItemValue(item, mask, 1); }
  void SetExcludedAt(int i, uint64_t mask);
  void ExcludeOther(QTreeWidgetItem* item);
  TCCheckListType type() const { return type_; }
  void SetType(TCCheckListType type);
  void SetSortType(TCListSortType sort);
  TCListSortType sortType() const { return sort_; }
  int RowsVisible() const { return rowsVisible_; }
  // Only stores the number; this call does not resize a list that is already open.
  void SetRowsVisible(int n) { rowsVisible_ = n; }
  bool GetValuesVisible() const { return valuesVisible_; }
  void SetValuesVisible(bool on);
  int CalcHeight();
  void SetupView();
  void ShowList(const QPoint& at);
  void HideList();
  void LVExit();
  void LVClick();
  bool droppedDown() const { return dropped_; }
  QMenu* popupMenu() const { return menu_; }
  void initPopupMenu();
  void clearLines();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Lets the box reach the private state below, such as changedItem_ and the look of a line.
  friend class TCFlagsBox;
  void applyLook(QTreeWidgetItem* item);
  void resort();
  bool lessThan(const QTreeWidgetItem* a, const QTreeWidgetItem* b) const;

  TCFlagsBox* box_;
  int rowsVisible_ = 2;
  bool valuesVisible_ = false;
  TCCheckListType type_ = clsCheckboxes;
  TCListSortType sort_ = stData;
  // A plain pointer that does not own the item. Tree items are not QObjects, so QPointer cannot
  // track them, and the pointer must not be used after its line is deleted.
  QTreeWidgetItem* changedItem_ = nullptr;
  bool dropped_ = false;
  bool pressHandled_ = false;
  // Starts as null, so popupMenu() can return null until a menu is set.
  QMenu* menu_ = nullptr;
};

class TCFlagsBox : public TCompoundEdit {
  Q_OBJECT
  // The checked values, as a component storage keeps them.
  Q_PROPERTY(qulonglong Checked READ GetChecked WRITE SetChecked)

 public:
  explicit TCFlagsBox(QWidget* parent = nullptr);
  ~TCFlagsBox() override;

  // Here a line is enabled unless the caller says otherwise; the list's own AddItem has no such
  // default.
  void AddItem(const QString& caption, uint64_t value, bool enabled = true);
  void SetChecked(uint64_t value);
  uint64_t GetChecked() const;
  void EnableItem(uint64_t value, bool enable);
  void EnableItems(uint64_t mask, bool enable);
  void SetDisabledItems(uint64_t mask);
  void UpdateText();
  QString GetCheckedText() const;
  void AssignItems(const QStringList& lines);
  void Clear();

  // This accessor and the ones below use list_ without a check, so the list must exist before any
  // of them is called.
  TCCheckListType ListType() const { return list_->type(); }
  void SetListType(TCCheckListType t) { list_->SetType(t); }
  int RowsVisible() const { return list_->RowsVisible(); }
  void SetRowsVisible(int n) { list_->SetRowsVisible(n); }
  bool ValuesVisible() const { return list_->GetValuesVisible(); }
  void SetValuesVisible(bool on) { list_->SetValuesVisible(on); }
  TCListSortType SortType() const { return list_->sortType(); }
  void SetSortType(TCListSortType s) { list_->SetSortType(s); }
  QColor ColorNoFocus() const { return colorNoFocus_; }
  void SetColorNoFocus(const QColor& c);
  QColor ColorFocus() const { return colorFocus_; }
  // Only stores the colour and asks for no repaint.
  void SetColorFocus(const QColor& c) { colorFocus_ = c; }
  bool HideListOnSelect() const { return hideOnSelect_; }
  void SetHideListOnSelect(bool on) { hideOnSelect_ = on; }
  TCCheckListView* list() const { return list_; }
  QToolButton* button() const { return button_; }

  void SetDroppedDown(bool on);
  // The list owns the dropped state; haseDropped() gives the same answer through the base class
  // interface.
  bool GetDroppedDown() const { return list_->droppedDown(); }
  void BtnClick();
  void DoDblClick();
  bool Focused() const;

  bool isFocusHandle(const QWidget* widget) const override;
  bool UpdateEditRect(QRect& rect) override;
  void hideDropped() override;
  bool haseDropped() const override { return GetDroppedDown(); }

 signals:
  void listShow();
  void listHide();
  // A line's check state changed through the box's own operations (low 32 bits of its value).
  void itemChecked(QTreeWidgetItem* item, uint32_t value);

 protected:
  void Change() override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TCCheckListView;
  bool rewriteText();

  TCCheckListView* list_;
  QToolButton* button_;
  QColor colorNoFocus_, colorFocus_;
  bool hideOnSelect_ = false;
  bool updating_ = false;
  // Kept apart from lastDisabled_ because 0 is itself a possible mask and cannot also mean that
  // none was set.
  bool lastDisabledSet_ = false;
  uint64_t lastDisabled_ = 0;
};

// A flags box with the two lines "Нет" and "Да" that reads and writes a boolean as text.
class TCBoolBox : public TCFlagsBox {
  Q_OBJECT

 public:
  explicit TCBoolBox(QWidget* parent = nullptr);
  void init();
  bool setTextValue(const TCString& text) override;
  TCString getTextValue() override;
};
