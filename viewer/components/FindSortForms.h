#pragma once
// The find and sort dialogs of the list views: each is made for one question and destroyed
// after it, owned by the active window and centred on it.
#include <QDialog>
#include <QGroupBox>
#include <QStringList>

class QCheckBox;
class QGridLayout;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class THistoryEdit;
class TCAdvancedListView;

// A group of radio buttons with an item index, like the class library's radio group.
class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);
  int ItemIndex() const;
  void SetItemIndex(int i);
  QRadioButton* button(int i) const { return buttons_.value(i); }

 signals:
  void clicked(int index);

 private:
  QList<QRadioButton*> buttons_;
};

class TCFindForm : public QDialog {
  Q_OBJECT

 public:
  explicit TCFindForm(QWidget* owner);

  QLabel* Label1;
  THistoryEdit* SearchEdit;
  TRadioGroup* RadioGroup1;  // from the start / from the current row
  TRadioGroup* RadioGroup2;  // forward / backward
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;

  // Shows the from-start flag and direction as the forms do (from the start: forward).
  void setChoices(bool fromStart, bool forward);
  // Keeps the history under the value name; none: no history.
  void useHistory(const char* valueName);
  QString searchText() const;

  // Confirming with an empty search text keeps the form open.
  void accept() override;

 protected:
  void updateDirection();
  QGridLayout* grid_;
};

class TCFindInListForm : public TCFindForm {
  Q_OBJECT

 public:
  TCFindInListForm(QWidget* owner, TCAdvancedListView* view);
  QLabel* Label2;
  QComboBox* ComboBox1;
  QCheckBox* CheckBoxNoIgnoreCase;
};

class TSortListParsForm : public QDialog {
  Q_OBJECT

 public:
  TSortListParsForm(QWidget* owner, TCAdvancedListView* view);
  QLabel* Label1;
  QComboBox* ComboBox1;
  TRadioGroup* RadioGroup1;  // 0 descending, 1 ascending
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
};

// 0 when confirmed (the values then hold the choice), else nonzero and nothing changed.
int getSearchText(QString& text, bool& fromStart, bool& forward, const char* historyValueName);
// Runs the chosen search in the view; true when a row was found.
bool alvSearch(TCAdvancedListView* view, const char* historyValueName);
// 0 when confirmed (the values then hold the choice), else nonzero and nothing changed.
int getSortListPars(TCAdvancedListView* view, int& column, bool& ascending);
