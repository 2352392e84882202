/*
 * Builds the find and sort dialogs and asks one modal question per call. An entry point makes a
 * form on the stack, fills its controls from the caller's values or the view's last search, and
 * runs exec. The controls are read back after acceptance; cancelling leaves the caller's values
 * and the view's search settings as they were. History is loaded before the starting text is set,
 * so that text has the last word. The radio groups report clicks but not indexes set by code, so
 * dependent controls are refreshed by hand.
 */
#include "FindSortForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "AdvancedListView.h"
#include "CompoundEdit.h"
#include "HistoryEdit.h"

namespace {

// The active window owns a dialog; a dialog over no window has no owner.
QWidget* dialogOwner() {
  // An open modal dialog comes first, so a question asked from inside it is stacked over it and
  // not over a window it blocks.
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  return QApplication::activeWindow();
}

// The row has no parent yet: the caller must add it to a layout, which then owns it. The leading
// stretch pushes the buttons to the right.
QHBoxLayout* buttonRow(QPushButton* a, QPushButton* b, QPushButton* c) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(a);
  row->addWidget(b);
  row->addWidget(c);
  return row;
}

}  // namespace

// ---------------------------------------------------------------- TRadioGroup

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
  auto* lay = new QVBoxLayout(this);
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], this);
    lay->addWidget(b);
    buttons_ << b;
    // QRadioButton::clicked fires for a user's click and not for setChecked, so SetItemIndex emits
    // nothing.
    connect(b, &QRadioButton::clicked, this, [this, i] { emit clicked(i); });
  }
}

// Gives -1 while no button is checked, as is the case right after construction.
int TRadioGroup::ItemIndex() const {
  for (int i = 0; i < buttons_.size(); ++i)
    if (buttons_[i]->isChecked()) return i;
  return -1;
}

void TRadioGroup::SetItemIndex(int i) {
  // An index out of range keeps the current choice. Checking one button unchecks its siblings,
  // because radio buttons of one parent exclude each other.
  if (i >= 0 && i < buttons_.size()) buttons_[i]->setChecked(true);
}

// ---------------------------------------------------------------- TCFindForm

TCFindForm::TCFindForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("CFindForm"));
  setWindowTitle(zeTr("Найти значение"));
  Label1 = new QLabel(zeTr("&Строка для поиска"), this);
  SearchEdit = new THistoryEdit(this);
  SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
  SearchEdit->RegInfo().SetKey("Software\\Zelmar\\Search");
  SearchEdit->RegInfo().SetValueName("SearchEdit");
  SearchEdit->setMaxHCount(20);
  Label1->setBuddy(SearchEdit);
  RadioGroup1 = new TRadioGroup(zeTr("&Искать"), {zeTr("С начала"), zeTr("От текущей позиции")}, this);
  RadioGroup2 = new TRadioGroup(zeTr("&Направление поиска"), {zeTr("Вперед"), zeTr("Назад")}, this);
  Button1 = new QPushButton(zeTr("&Искать"), this);
  Button1->setDefault(true);
  Button2 = new QPushButton(zeTr("&Отменить"), this);
  Button3 = new QPushButton(zeTr("&Справка"), this);
  Button3->hide();
  // accept is virtual, so this connection ends in TCFindForm::accept with its test for an empty
  // text.
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  connect(RadioGroup1, &TRadioGroup::clicked, this, [this] { updateDirection(); });

  auto* top = new QVBoxLayout(this);
  grid_ = new QGridLayout;
  grid_->addWidget(Label1, 0, 0);
  grid_->addWidget(SearchEdit, 0, 1);
  auto* groups = new QHBoxLayout;
  groups->addWidget(RadioGroup1);
  groups->addWidget(RadioGroup2);
  top->addLayout(grid_);
  top->addLayout(groups);
  top->addLayout(buttonRow(Button1, Button2, Button3));
  RadioGroup1->SetItemIndex(0);
  RadioGroup2->SetItemIndex(0);
  updateDirection();
}

// The direction can be chosen when searching from the current position, index 1; otherwise the
// group is greyed but keeps its index.
void TCFindForm::updateDirection() { RadioGroup2->setEnabled(RadioGroup1->ItemIndex() == 1); }

void TCFindForm::setChoices(bool fromStart, bool forward) {
  RadioGroup1->SetItemIndex(fromStart ? 0 : 1);
  // From the start the direction shows as forward whatever was passed: (true, false) gives indexes
  // 0 and 0, (false, false) gives 1 and 1.
  RadioGroup2->SetItemIndex(fromStart || forward ? 0 : 1);
  updateDirection();
}

void TCFindForm::useHistory(const char* valueName) {
  if (!valueName || !*valueName) return;
  SearchEdit->SetSaveHistory(true);
  SearchEdit->SetNewValueName(valueName);
  SearchEdit->Load();
}

QString TCFindForm::searchText() const { return SearchEdit->currentText(); }

void TCFindForm::accept() {
  if (searchText().isEmpty()) return;
  // Reached after the empty test and before closing, so cancelled texts stay out of the history.
  SearchEdit->AddHistoryStr(SearchEdit->GetHText());
  QDialog::accept();
}

// ---------------------------------------------------------------- TCFindInListForm

TCFindInListForm::TCFindInListForm(QWidget* owner, TCAdvancedListView* view) : TCFindForm(owner) {
  setObjectName(QStringLiteral("CFindInListForm"));
  setWindowTitle(zeTr("Найти запись"));
  Button1->setText(zeTr("&Найти"));
  RadioGroup2->setTitle(zeTr("Н&аправление поиска"));
  Label2 = new QLabel(zeTr("&В колонке "), this);
  ComboBox1 = new QComboBox(this);
  // Entry 0 stands for all columns, so column i sits at entry i + 1; alvSearch converts both ways.
  ComboBox1->addItem(zeTr("Все колонки"));
  for (int i = 0; view && i < view->columnCount(); ++i) ComboBox1->addItem(view->listModel()->column(i).caption);
  Label2->setBuddy(ComboBox1);
  CheckBoxNoIgnoreCase = new QCheckBox(zeTr("Учитывать &регистр"), this);
  grid_->addWidget(Label2, 1, 0);
  grid_->addWidget(ComboBox1, 1, 1);
  grid_->addWidget(CheckBoxNoIgnoreCase, 2, 1);
}

// ---------------------------------------------------------------- TSortListParsForm

TSortListParsForm::TSortListParsForm(QWidget* owner, TCAdvancedListView* view) : QDialog(owner) {
  setObjectName(QStringLiteral("SortListParsForm"));
  setWindowTitle(zeTr("Cортировка записей"));
  Label1 = new QLabel(zeTr("&Сортировать по колонке"), this);
  ComboBox1 = new QComboBox(this);
  // Here the entry number is the column number, with no entry for all columns.
  for (int i = 0; view && i < view->columnCount(); ++i) ComboBox1->addItem(view->listModel()->column(i).caption);
  Label1->setBuddy(ComboBox1);
  RadioGroup1 = new TRadioGroup(zeTr("Направление"), {zeTr("По &убыванию"), zeTr("По &возрастанию")}, this);
  Button1 = new QPushButton(zeTr("&Применить"), this);
  Button1->setDefault(true);
  Button2 = new QPushButton(zeTr("&Отменить"), this);
  Button3 = new QPushButton(zeTr("&Справка"), this);
  Button3->hide();
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(Label1);
  row->addWidget(ComboBox1, 1);
  top->addLayout(row);
  top->addWidget(RadioGroup1);
  top->addLayout(buttonRow(Button1, Button2, Button3));
}

// ---------------------------------------------------------------- entry points

int getSearchText(QString& text, bool& fromStart, bool& forward, const char* historyValueName) {
  TCFindForm form(dialogOwner());
  form.useHistory(historyValueName);
  form.setChoices(fromStart, forward);
  form.SearchEdit->setEditText(text);
  if (form.exec() != QDialog::Accepted) return 1;
  fromStart = form.RadioGroup1->ItemIndex() == 0;
  forward = form.RadioGroup2->ItemIndex() == 0;
  text = form.searchText();
  return 0;
}

bool alvSearch(TCAdvancedListView* view, const char* historyValueName) {
  if (!view) return false;
  TCFindInListForm form(dialogOwner(), view);
  form.useHistory(historyValueName);
  form.setChoices(view->SearchFrom(), view->SearchDirection());
  // Column -1 becomes entry 0. The bound covers a remembered column the view no longer has: with 3
  // columns there are 4 entries, so column 5 gives 6 and is cut to entry 3.
  form.ComboBox1->setCurrentIndex(qBound(0, view->SearchInColumn() + 1, form.ComboBox1->count() - 1));
  form.CheckBoxNoIgnoreCase->setChecked(!view->FindIgnoreCase());
  if (!view->FindString().isEmpty()) form.SearchEdit->setEditText(view->FindString());
  if (form.exec() != QDialog::Accepted) return false;
  view->SetFindIgnoreCase(!form.CheckBoxNoIgnoreCase->isChecked());
  // Entry 0 turns back into column -1. A false result means either a cancelled form or a search
  // without a match.
  return view->SearchTextEx(form.searchText(), form.RadioGroup1->ItemIndex() == 0,
                            form.RadioGroup2->ItemIndex() == 0, false, form.ComboBox1->currentIndex() - 1);
}

int getSortListPars(TCAdvancedListView* view, int& column, bool& ascending) {
  TSortListParsForm form(dialogOwner(), view);
  // A column of -1 selects nothing, and confirming without a choice then returns -1.
  form.ComboBox1->setCurrentIndex(column);
  form.RadioGroup1->SetItemIndex(ascending ? 1 : 0);
  if (form.exec() != QDialog::Accepted) return 1;
  column = form.ComboBox1->currentIndex();
  ascending = form.RadioGroup1->ItemIndex() == 1;
  return 0;
}
