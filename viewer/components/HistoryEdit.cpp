/*
 * Keeps the trimmed edit text as a candidate and turns it into a history entry when focus leaves,
 * when the text is set by SetHText, or when the widget is destroyed. Adding an entry reorders the
 * list in memory and saves it at once; gaining focus reads it back and refills the drop-down.
 * Registry access happens only after saving is switched on and both a key and a value name are
 * set. The combo rows are just a view of history_, and refilling them must not disturb the edit
 * text or the candidate.
 */
#include "HistoryEdit.h"

#include <QLineEdit>

#include "CompoundEdit.h"
#include "zelrtl2/log.h"

THistoryEdit::THistoryEdit(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Stops the combo from adding rows by itself on Enter; the rows come from history_ alone.
  setInsertPolicy(QComboBox::NoInsert);
  connect(this, &QComboBox::editTextChanged, this, &THistoryEdit::Change);
}

THistoryEdit::~THistoryEdit() {
  // The history is saved one last time, the value is not.
  saveValue_ = false;
  // Does nothing when the candidate is empty or the maximum is 0.
  AddHistory();
}

TCString THistoryEdit::GetHText() const { return TCString(currentText().toStdString()); }

void THistoryEdit::SetHText(const TCString& text) {
  setEditText(QString::fromUtf8(text.c_str()));
  // Sets the candidate again, because setEditText raises no change when the text is already the
  // same.
  AddHistoryStr(text);
}

void THistoryEdit::Change(const QString& text) {
  candidate_ = zeTrimmed(text);
  hidePopup();
  emit changed();
}

// Fills in only what is still blank, so a key or name set earlier through RegInfo() stays. The
// widget must already sit in its form, and both must be named, or the defaults cannot tell one
// edit from another.
void THistoryEdit::SetSaveHistory(bool on) {
  saveHistory_ = on;
  if (!on) return;
  if (regInfo_.Key().isEmpty()) {
    QWidget* form = window();
    const QString formName = form && form != this ? form->objectName() : QString();
    regInfo_.SetKey(formName.isEmpty() ? TCString("Software\\Zelmar")
                                       : TCString("Software\\Zelmar\\") + formName.toStdString());
  }
  if (regInfo_.ValueName().isEmpty()) regInfo_.SetValueName(objectName().toStdString());
}

void THistoryEdit::SetMaxHistCount(int n) {
  if (n == maxHist_) return;
  // Rows go from the end, where the oldest entries are.
  maxHist_ = n;
  while (count() > qMax(0, n)) removeItem(count() - 1);
}

void THistoryEdit::AddHistoryStr(const TCString& text) {
  candidate_ = zeTrimmed(QString::fromUtf8(text.c_str()));
  AddHistory();
}

// Moves the candidate to the front, newest first, ignoring case, so the latest spelling wins. With
// a maximum of 3, adding "d" to a, b, c drops c and gives d, a, b; adding "b" instead gives b, a,
// c.
void THistoryEdit::AddHistory() {
  if (maxHist_ == 0 || candidate_.isEmpty()) return;
  for (int i = 0; i < history_.size(); ++i) {
    if (QString::localeAwareCompare(history_[i].toLower(), candidate_.toLower()) == 0) {
      history_.removeAt(i);
      break;
    }
  }
  if (history_.size() >= maxHist_) history_.removeAt(maxHist_ - 1);
  history_.insert(0, candidate_);
  modified_ = true;
  if (!Save()) reportSaveFailure();
}

void THistoryEdit::reportSaveFailure() {
  // Saving is tried on every loss of focus, so without this flag one bad key would log and signal
  // again and again.
  if (saveFailReported_) return;
  saveFailReported_ = true;
  csOutDbgText(1, "History of \"%s\" could not be saved under \"%s\"", regInfo_.ValueName().c_str(),
               regInfo_.historyKey().c_str());
  emit historySaveFailed();
}

void THistoryEdit::SetNewValueName(const TCString& name) {
  if (!saveHistory_ || name == regInfo_.ValueName()) return;
  regInfo_.SetValueName(name);
  // Must come before Load, which leaves history_ alone when the key cannot be opened; the old
  // name's entries would otherwise appear under the new one.
  ClearHistory();
  Load();
}

void THistoryEdit::ClearHistory() {
  const QString text = currentText();
  // clear() also empties the edit. Unblocked, that would run Change and wipe the candidate.
  QSignalBlocker block(this);
  clear();
  history_.clear();
  setEditText(text);
}

void THistoryEdit::showItems() {
  const QString text = currentText();
  QSignalBlocker block(this);
  clear();
  addItems(history_);
  // Filling an empty combo selects its first row and puts it in the edit, so the saved text is
  // restored last.
  setEditText(text);
}

bool THistoryEdit::SaveEx(bool withValue) {
  if (!saveHistory_ || history_.isEmpty() || !modified_) return true;
  // Cleared before the attempt: a failed save is not retried until AddHistory sets the flag again.
  modified_ = false;
  if (regInfo_.Key().isEmpty() || regInfo_.ValueName().isEmpty()) return false;
  ZRegKey key = 0;
  bool ok = true;
  if (zRegCreateKey(mkRootKey(regInfo_.RootKey()), regInfo_.historyKey().c_str(), ZREG_WRITE, &key) !=
      ZREG_OK)
    return false;  // the current value cannot be written either
  ok = regWriteString(key, regInfo_.ValueName().c_str(), historyText(history_).c_str()) == 0;
  // The value is written even if the history failed; either failure makes the result false. For
  // the name "Host" it is stored as "Host_value".
  if (withValue && saveValue_) {
    const TCString name = regInfo_.ValueName() + "_value";
    if (regWriteString(key, name.c_str(), candidate_.toUtf8().constData()) != 0) ok = false;
  }
  zRegCloseKey(key);
  return ok;
}

// A key that cannot be opened is not an error: the result stays true and history_ is kept. An
// opened key without a readable history gives false.
bool THistoryEdit::LoadEx(bool withValue) {
  if (!saveHistory_) return true;
  if (regInfo_.Key().isEmpty() || regInfo_.ValueName().isEmpty()) return false;
  ZRegKey key = 0;
  const bool opened =
      zRegOpenKey(mkRootKey(regInfo_.RootKey()), regInfo_.historyKey().c_str(), ZREG_READ, &key) == ZREG_OK;
  bool ok = true;
  if (opened) {
    // Read whole: a cut text would end in a cut path.
    TCString text;
    if (zRegGetString(key, regInfo_.ValueName().c_str(), text) == ZREG_OK)
      history_ = historyLines(text);
    else
      ok = false;
  }
  if (withValue && saveValue_) {
    TCString value;
    const TCString name = regInfo_.ValueName() + "_value";
    if (!opened || zRegGetString(key, name.c_str(), value) != ZREG_OK) value.clear();
    // Signals are not blocked here, so a changed text reaches Change and becomes the candidate. A
    // missing value empties the edit.
    setEditText(QString::fromUtf8(value.c_str()));
  }
  if (opened) zRegCloseKey(key);
  showItems();
  return ok;
}

bool THistoryEdit::isFilled(bool showMessage, const char* fieldName) {
  return checkFilled(this, currentText(), showMessage, fieldName);
}

void THistoryEdit::focusInEvent(QFocusEvent* event) {
  // With saveValue_ on, this also replaces the edit text by the stored value.
  Load();
  QComboBox::focusInEvent(event);
}

void THistoryEdit::focusOutEvent(QFocusEvent* event) {
  AddHistory();
  QComboBox::focusOutEvent(event);
}
