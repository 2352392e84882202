#pragma once
// TCompoundHistoryEdit: a one-line editor with a pop-up list of earlier entries kept in the
// registry. The pop-up (TCPopupListBox) is a top-level list that never takes the focus: the
// keys typed into the edit reach it through processKeyEvent, and a press anywhere outside it
// closes it and still reaches what was pressed.
#include <QListWidget>
#include <QPointer>
#include <QStringList>

#include "CompoundEdit.h"
#include "RegistryUtils.h"

class QToolButton;
class TCompoundHistoryEdit;

class TCPopupListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TCPopupListBox(QWidget* parent);
  ~TCPopupListBox() override;

  int RowsVisible() const { return rowsVisible_; }
  void SetRowsVisible(int n) { rowsVisible_ = n; }
  int CalcHeight();
  void ShowList(const QPoint& at);
  void HideList();
  bool GetDroppedDown() const { return isVisible(); }
  // Up/Down/Escape navigation; the selected index, or -1 when the key does nothing.
  int SelectNextItem(int key, Qt::KeyboardModifiers mods, bool& handled);
  // Selects the first line whose lower-case form begins with text (a lower-case text).
  void SelectItemBySubString(const QString& text);
  const QString& searchText() const { return search_; }

  // A key typed while the list is shown; true when the list consumed it.
  virtual bool processKeyEvent(QKeyEvent* event);
  virtual void doCancel();
  virtual void doOK();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

  QString search_;
  int rowsVisible_ = 3;
};

class TCComboEditListBox : public TCPopupListBox {
  Q_OBJECT

 public:
  explicit TCComboEditListBox(TCompoundHistoryEdit* edit);
  bool processKeyEvent(QKeyEvent* event) override;
  void doOK() override;

 private:
  void showSearchInEdit();
  TCompoundHistoryEdit* edit_;
};

class TCompoundHistoryEdit : public TCompoundEdit {
  Q_OBJECT

 public:
  explicit TCompoundHistoryEdit(QWidget* parent = nullptr);
  ~TCompoundHistoryEdit() override;

  int MaxHistCount() const { return maxHist_; }
  void SetMaxHistCount(int n);
  void setMaxHCount(int n) { maxHist_ = n; }
  bool SaveHistory() const { return saveHistory_; }
  void SetSaveHistory(bool on);
  bool SaveValue() const { return saveValue_; }
  void SetSaveValue(bool on) { saveValue_ = on; }
  bool LoadOnFocus() const { return loadOnFocus_; }
  void SetLoadOnFocus(bool on) { loadOnFocus_ = on; }
  bool NoDrop() const { return noDrop_; }
  void SetNoDrop(bool on) { noDrop_ = on; }
  bool TextAsHint() const { return textAsHint_; }
  void SetTextAsHint(bool on);
  TRegistryInfo& RegInfo() { return regInfo_; }

  int GetRowsVisible() const { return list_->RowsVisible(); }
  void SetRowsVisible(int n) { list_->SetRowsVisible(n); }
  QStringList GetItems() const;
  void SetItems(const QStringList& items);
  int GetItemIndex() const { return list_->currentRow(); }
  void SetItemIndex(int i) { list_->setCurrentRow(i); }
  bool GetButtonVisible() const;
  void SetButtonVisible(bool on);
  bool GetDroppedDown() const { return list_ && list_->GetDroppedDown(); }
  void SetDroppedDown(bool on);
  TCPopupListBox* list() const { return list_; }
  QToolButton* button() const { return button_; }

  void AddHistoryStr(const TCString& text);
  void AddHistory();
  void ClearHistory();
  bool Save();
  bool Load();
  void SetNewValueName(const TCString& name);
  void setRegParams(const TCString& key, const TCString& valueName, bool load);
  void getLBItem();
  virtual void getLBItemText(int index);
  bool usesBlankSymbol(QChar c) const;
  void BtnClick();

  bool UpdateEditRect(QRect& rect) override;
  bool setUCTextValue(const QString& text) override;
  QString getUCTextValue() override;
  void hideDropped() override;
  bool haseDropped() const override { return GetDroppedDown(); }

 signals:
  // Raised the first time a save of this edit fails.
  void historySaveFailed();

 protected:
  void Change() override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool keepsHistory() const;
  void placeButton();

  int maxHist_ = 20;
  bool saveHistory_ = false;
  bool saveValue_ = false;
  bool loadOnFocus_ = false;
  bool noDrop_ = false;
  bool textAsHint_ = false;
  bool modified_ = false;
  bool saveFailReported_ = false;
  TRegistryInfo regInfo_;
  QString candidate_;
  QToolButton* button_ = nullptr;
  TCComboEditListBox* list_ = nullptr;
};
