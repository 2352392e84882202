#pragma once
// TCCheckControl: one optional field of a flag-controlled record, a check box standing for
// bits of a caller's flag word followed by one typed editor. TCTreeEditBox: an editable entry
// with nested groups shown as a tree beside an editors box.
#include <QFrame>
#include <cstdint>

#include "EditorsBox.h"

class QCheckBox;
class QHBoxLayout;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class TCNumberEdit;
class TCBoolBox;
class TCFileNameEdit;
class TUXDatetimeEditor;
class TUXDateTimePicker;
class TCompoundHistoryEdit;
class TCFlagsBox;

class TCCheckControl : public QFrame {
  Q_OBJECT

 public:
  explicit TCCheckControl(QWidget* parent = nullptr);
  ~TCCheckControl() override;

  QString Caption() const;
  // The caption; the check box column becomes as wide as the text plus the box.
  void SetCaption(const QString& text);
  int Flag() const { return flag_; }
  void SetFlag(int f) { flag_ = f; }
  int LabelWidth() const;
  void SetLabelWidth(int w);
  bool Checked() const;
  void SetChecked(bool on);
  TCEditsEntryType Type() const { return type_; }
  void SetType(TCEditsEntryType type);
  TCString Text() const { return getTextValue(); }
  bool MustBeFilled() const { return mustBeFilled_; }
  void SetNeedFill(bool on) { mustBeFilled_ = on; }
  bool ReadOnly() const { return readOnly_; }
  // A read-only field's editor is disabled; false enables it again while the box is checked.
  void SetReadOnly(bool on);

  QCheckBox* checkBox() const { return box_; }
  TCompoundEdit* editor() const { return editor_; }
  TCNumberEdit* asNumberEdit() const;
  TCBoolBox* asBoolEdit() const;
  TCFileNameEdit* asFileNameEdit() const;
  TUXDateTimePicker* asUXDateTimePicker() const;
  TUXDatetimeEditor* asUXDatetimeEdit() const;
  TCompoundHistoryEdit* asTextEdit() const;
  TCFlagsBox* asFlagsBox() const;

  void getChecked(unsigned int& flags) const;
  void setChecked(unsigned int flags);
  void enable(bool on);
  void Gray(unsigned int flags);
  void enableEdit(bool on);
  // Lets a text field keep its history under the editors' registry key.
  void Loaded();
  bool setTextValue(const TCString& text);
  TCString getTextValue() const;
  bool setNumValue(unsigned int value, unsigned int flag);
  bool setStrValue(const char* text, unsigned int flag);
  bool getNumValue(unsigned int* value, uint64_t& flags);
  bool getStrValue(char* buffer, int size, uint64_t& flags);
  bool isFilled(bool showMessage, const char* fieldName);
  void freeEdit();

 signals:
  void chkClick(TCCheckControl* sender);

 private:
  void checkedClick();
  bool isGrayed() const;

  QHBoxLayout* layout_;
  QCheckBox* box_;
  TCompoundEdit* editor_ = nullptr;
  TCEditsEntryType type_ = xvtString;
  int flag_ = 0;
  bool mustBeFilled_ = true;
  bool readOnly_ = false;
};

// Over the check controls that are direct children of the container (and, for the graying
// with deep, of every nested widget).
void ccSetChecked(QWidget* container, unsigned int flags);
void ccGetChecked(QWidget* container, unsigned int& flags);
void ccGrayControls(QWidget* container, unsigned int flags, bool deep);

class TCTreeEditBox : public QFrame {
  Q_OBJECT

 public:
  explicit TCTreeEditBox(QWidget* parent = nullptr);
  ~TCTreeEditBox() override;

  void setEntry(TCXEditsEntry* entry);
  TCXEditsEntry* getEntry() const { return entry_; }
  QTreeWidget* getTree() const { return tree_; }
  TCEditorsBox* getEditors() const { return editors_; }
  void initTreeView();
  void checkTreeVisible();
  bool AutoHideTree() const { return autoHide_; }
  void SetAutoHideTree(bool on);
  bool GetVertical() const { return vertical_; }
  void SetVertical(bool on);
  int GetSplitterPos() const { return splitterPos_; }
  void SetSplitterPos(int pos);
  bool GetReadOnly() const { return editors_->ReadOnly(); }
  void SetReadOnly(bool on) { editors_->SetReadOnly(on); }
  bool GetShowNegButtons() const { return editors_->ShowNegButtons(); }
  void SetShowNegButtons(bool on) { editors_->SetShowNegButtons(on); }
  void SetOnGetEditorValue(TCEditorsBox::ValueEvent f) { editors_->OnGetEditorValue = std::move(f); }
  QSplitter* splitter() const { return splitter_; }

 private:
  void initTreeNodes(TCXEditsEntry* entry, QTreeWidgetItem* parent);
  void tv1Change(QTreeWidgetItem* node);
  void realign();

  bool vertical_ = false;
  bool autoHide_ = false;
  int splitterPos_ = 0;
  QSplitter* splitter_;
  QTreeWidget* tree_;
  TCEditorsBox* editors_;
  TCXEditsEntry* entry_ = nullptr;
};
