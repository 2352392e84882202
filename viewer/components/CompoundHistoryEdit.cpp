/*
 * Lets the user fill a text field from a drop-down of earlier entries and keeps those entries in
 * the registry. Gaining the focus may load the list; a text change refreshes candidate_, and
 * losing the focus puts that on top of the list and saves it. While the list is open the edit
 * keeps the keyboard focus and hands a pressed key to the list first, which moves its row,
 * searches or, on Enter, passes the row's text back through getLBItem. The popup watches the whole
 * application while shown, so opening must go through ShowList and closing through HideList.
 */
#include "CompoundHistoryEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>

#include "zelrtl2/log.h"

namespace {

constexpr int kButtonWidth = 16;
constexpr size_t kHistoryTextMax = 65535;

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// Characters that extend the incremental search: printable ASCII and every letter or digit
// beyond it (Cyrillic with the Ukrainian Є І Ї Ґ and their lower-case forms included).
bool searchChar(QChar c) {
  return c.isPrint() && (c.unicode() < 0x7E || c.isLetterOrNumber());
}

}  // namespace

// ---------------------------------------------------------------- TCPopupListBox

TCPopupListBox::TCPopupListBox(QWidget* parent) : QListWidget(parent) {
  // A top-level window of its own (it may extend beyond the form) that never takes the focus.
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                 Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setMouseTracking(true);
  setObjectName(QStringLiteral("PopupList"));
  hide();
}

TCPopupListBox::~TCPopupListBox() { qApp->removeEventFilter(this); }

int TCPopupListBox::CalcHeight() {
  const int rows = qMax(2, qMin(rowsVisible_, count()));
  const int h = (fontMetrics().boundingRect(QStringLiteral("Йу")).height() + 6) * rows + 2 * frameWidth();
  resize(width(), h);
  return h;
}

void TCPopupListBox::ShowList(const QPoint& at) {
  CalcHeight();
  move(at);
  show();
  // Watch every press of the program while shown: one outside the list closes it.
  qApp->installEventFilter(this);
  search_.clear();
}

void TCPopupListBox::HideList() {
  qApp->removeEventFilter(this);
  hide();
}

// Moves the row with wrap-around and reports through handled whether the key was used. Of 4 rows,
// Down on row 3 goes to 0 and Up on row 0 goes to 3; with no current row (-1), Up starts at the
// last and Down at the first.
int TCPopupListBox::SelectNextItem(int key, Qt::KeyboardModifiers mods, bool& handled) {
  handled = false;
  const int n = count();
  if (n == 0) return -1;
  const bool ctrl = mods & Qt::ControlModifier;
  int i = currentRow();
  switch (key) {
    case Qt::Key_Escape:
      if (isVisible()) {
        doCancel();
        handled = true;
      }
      return currentRow();
    case Qt::Key_Up:
      // A closed list reacts to the arrow only with Ctrl, which leaves the plain arrow to the
      // edit.
      if (!GetDroppedDown() && !ctrl) return -1;
      i = i <= 0 ? n - 1 : i - 1;
      break;
    case Qt::Key_Down:
      if (!GetDroppedDown() && !ctrl) return -1;
      i = (i < 0 || i >= n - 1) ? 0 : i + 1;
      break;
    default:
      return -1;
  }
  setCurrentRow(i);
  handled = true;
  return i;
}

// Expects text in lower case, as only the items are lowered here. The first match wins, an empty
// text matches row 0, and without a match the current row stays.
void TCPopupListBox::SelectItemBySubString(const QString& text) {
  for (int i = 0; i < count(); ++i) {
    if (item(i)->text().toLower().startsWith(text)) {
      setCurrentRow(i);
      return;
    }
  }
}

// The result tells the edit's keyPressEvent whether to stop: true uses the key up, false leaves it
// to the edit, as for Ctrl+D even after it has emptied the list.
bool TCPopupListBox::processKeyEvent(QKeyEvent* event) {
  if (!GetDroppedDown()) return false;
  const int key = event->key();
  if (key == Qt::Key_Escape || key == Qt::Key_Up || key == Qt::Key_Down) {
    bool handled = false;
    SelectNextItem(key, event->modifiers(), handled);
    return handled;
  }
  if (isEnter(key)) {
    doOK();
    return true;
  }
  if (key == Qt::Key_D && (event->modifiers() & Qt::ControlModifier)) {
    clear();
    return false;
  }
  return false;
}

void TCPopupListBox::doCancel() { HideList(); }

void TCPopupListBox::doOK() { HideList(); }

bool TCPopupListBox::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  if (isVisible() && (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick)) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && w != this && !isAncestorOf(w)) {
      // The press still reaches what was pressed; the owner's own button toggles the list itself.
      auto* owner = parentWidget();
      // Without this exception the press would close the list, and the click that follows would
      // find it closed and open it again.
      const bool ownButton = owner && w->parentWidget() == owner && w->objectName() == QLatin1String("FButton");
      if (!ownButton) doCancel();
    }
  } else if (t == QEvent::ApplicationDeactivate && isVisible()) {
    doCancel();
  }
  return QListWidget::eventFilter(watched, event);
}

void TCPopupListBox::mouseMoveEvent(QMouseEvent* event) {
  if (QListWidgetItem* it = itemAt(event->position().toPoint())) setCurrentItem(it);
}

void TCPopupListBox::mousePressEvent(QMouseEvent* event) { event->accept(); }

void TCPopupListBox::mouseReleaseEvent(QMouseEvent* event) {
  if (QListWidgetItem* it = itemAt(event->position().toPoint())) {
    setCurrentItem(it);
    if (event->button() == Qt::LeftButton) doOK();
  }
}

// ---------------------------------------------------------------- TCComboEditListBox

TCComboEditListBox::TCComboEditListBox(TCompoundHistoryEdit* edit) : TCPopupListBox(edit), edit_(edit) {}

void TCComboEditListBox::showSearchInEdit() {
  if (!edit_->isReadOnly()) return;
  edit_->setText(search_);
  edit_->setCursorPosition(static_cast<int>(search_.size()));
}

bool TCComboEditListBox::processKeyEvent(QKeyEvent* event) {
  if (!GetDroppedDown()) return TCPopupListBox::processKeyEvent(event);
  if (event->key() == Qt::Key_Backspace) {
    if (search_.isEmpty()) return true;
    search_.chop(1);
    showSearchInEdit();
    return true;
  }
  const QString text = event->text();
  if (!text.isEmpty() && !(event->modifiers() & Qt::ControlModifier) && searchChar(text[0])) {
    // The typed case is kept for display and lowered just for the match: L then v gives Lv and
    // looks for the first item starting with lv. The base call below returns false for such a key,
    // so the edit still gets it.
    search_ += text;
    SelectItemBySubString(search_.toLower());
    showSearchInEdit();
  }
  return TCPopupListBox::processKeyEvent(event);
}

void TCComboEditListBox::doOK() { edit_->getLBItem(); }

// ---------------------------------------------------------------- TCompoundHistoryEdit

TCompoundHistoryEdit::TCompoundHistoryEdit(QWidget* parent) : TCompoundEdit(parent) {
  button_ = new QToolButton(this);
  button_->setObjectName(QStringLiteral("FButton"));
  button_->setArrowType(Qt::DownArrow);
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setCursor(Qt::ArrowCursor);
  button_->hide();
  connect(button_, &QToolButton::clicked, this, &TCompoundHistoryEdit::BtnClick);
  list_ = new TCComboEditListBox(this);
  placeButton();
}

TCompoundHistoryEdit::~TCompoundHistoryEdit() {
  // The history is saved one last time, without the current value.
  saveValue_ = false;
  AddHistory();
  destroying_ = true;
}

bool TCompoundHistoryEdit::keepsHistory() const { return echoMode() == QLineEdit::Normal; }

void TCompoundHistoryEdit::placeButton() {
  button_->setGeometry(width() - kButtonWidth - 2, 2, kButtonWidth, qMax(0, height() - 4));
}

void TCompoundHistoryEdit::resizeEvent(QResizeEvent* event) {
  TCompoundEdit::resizeEvent(event);
  placeButton();
  list_->resize(width(), list_->height());
}

bool TCompoundHistoryEdit::UpdateEditRect(QRect& rect) {
  // The text ends one pixel before the button: at a width of 200 the right edge is 181. The margin
  // made from it is 18 at any width, so a resize need not apply it again.
  if (GetButtonVisible()) rect.setRight(width() - kButtonWidth - 2 - 1);
  return true;
}

// isHidden() is asked because isVisible() is false for a button whose form is not shown yet.
bool TCompoundHistoryEdit::GetButtonVisible() const { return !button_->isHidden(); }

void TCompoundHistoryEdit::SetButtonVisible(bool on) {
  button_->setVisible(on);
  // SetEditRect leaves a password edit alone, so its margin has to be cleared here.
  if (!on) setTextMargins(0, 0, 0, 0);
  SetEditRect();
}

void TCompoundHistoryEdit::SetSaveHistory(bool on) {
  if (on != saveHistory_) {
    saveHistory_ = on;
    SetButtonVisible(on);
  }
  if (!saveHistory_) return;
  // Only empty parts get a default: the key takes in the form's object name when there is one, and
  // the value name is that of the edit, so settings made earlier survive.
  if (regInfo_.Key().isEmpty()) {
    QWidget* form = window();
    const QString formName = form && form != this ? form->objectName() : QString();
    regInfo_.SetKey(formName.isEmpty() ? TCString("Software\\Zelmar")
                                       : TCString("Software\\Zelmar\\") + formName.toStdString());
  }
  if (regInfo_.ValueName().isEmpty()) regInfo_.SetValueName(objectName().toStdString());
}

void TCompoundHistoryEdit::SetTextAsHint(bool on) {
  textAsHint_ = on;
  if (on && keepsHistory()) {
    const QString v = getUCTextValue();
    if (!v.isEmpty()) setToolTip(v);
  }
}

QStringList TCompoundHistoryEdit::GetItems() const {
  QStringList out;
  for (int i = 0; i < list_->count(); ++i) out << list_->item(i)->text();
  return out;
}

void TCompoundHistoryEdit::SetItems(const QStringList& items) {
  list_->clear();
  list_->addItems(items);
}

void TCompoundHistoryEdit::SetMaxHistCount(int n) {
  if (n == maxHist_) return;
  maxHist_ = n;
  while (list_->count() > qMax(0, n)) delete list_->takeItem(list_->count() - 1);
}

void TCompoundHistoryEdit::SetDroppedDown(bool on) {
  // BtnClick toggles, so an equal state must return here, or asking for an open list would close
  // it.
  if (on == GetDroppedDown() || noDrop_) return;
  if (on)
    BtnClick();
  else
    list_->HideList();
}

void TCompoundHistoryEdit::BtnClick() {
  if (GetDroppedDown()) {
    list_->HideList();
  } else {
    list_->resize(width(), list_->height());
    const QPoint at = mapToGlobal(QPoint(0, height()));
    const QString t = zeTrimmed(text());
    // Stays -1 when no item equals the trimmed text, case included; no row is then current, and
    // Enter closes the list without changing the text.
    int index = -1;
    for (int i = 0; i < list_->count(); ++i) {
      if (list_->item(i)->text() == t) {
        index = i;
        break;
      }
    }
    list_->setCurrentRow(index);
    list_->ShowList(at);
  }
  setFocus();
}

void TCompoundHistoryEdit::hideDropped() {
  if (GetDroppedDown()) list_->HideList();
}

void TCompoundHistoryEdit::getLBItem() {
  getLBItemText(list_->currentRow());
  list_->HideList();
}

void TCompoundHistoryEdit::getLBItemText(int index) {
  if (index < 0 || index >= list_->count()) return;
  setUCTextValue(list_->item(index)->text());
  setSelection(0, static_cast<int>(text().size()));
}

bool TCompoundHistoryEdit::usesBlankSymbol(QChar c) const {
  const QString mask = inputMask();
  if (mask.isEmpty()) return c == QChar(0);
  // In a Qt mask the character after the last semicolon is the blank: 99.99.9999;_ gives an
  // underscore, and without a semicolon it is a space.
  const qsizetype i = mask.lastIndexOf(QLatin1Char(';'));
  const QChar blank = (i >= 0 && i + 1 < mask.size()) ? mask[i + 1] : QLatin1Char(' ');
  return blank == c;
}

QString TCompoundHistoryEdit::getUCTextValue() {
  if (!isMasked()) return zeTrimmed(text());
  // An incompletely filled mask counts as no value.
  const QString raw = zeTrimmed(displayText());
  // displayText() keeps the blanks that text() leaves out, so 12.__.2024 still shows its gap here
  // and yields no value.
  if (usesBlankSymbol(QLatin1Char('_')) && raw.contains(QLatin1Char('_'))) return QString();
  return raw;
}

bool TCompoundHistoryEdit::setUCTextValue(const QString& text) {
  if (isMasked() && text.isEmpty()) return true;
  setText(text);
  return true;
}

void TCompoundHistoryEdit::Change() {
  if (destroying_) return;
  if (!objectName().isEmpty() && text() == objectName()) {
    // This raises textChanged and re-enters Change with an empty text, which refreshes candidate_
    // and emits the signal; returning avoids a second one.
    setText(QString());
    return;
  }
  candidate_ = getUCTextValue();
  emit changed();
  // A password is never copied anywhere, the hint included.
  if (textAsHint_ && keepsHistory() && toolTip().isEmpty()) setToolTip(getUCTextValue());
}

void TCompoundHistoryEdit::AddHistoryStr(const TCString& text) {
  if (GetDroppedDown()) return;
  candidate_ = QString::fromUtf8(text.c_str());
  AddHistory();
}

void TCompoundHistoryEdit::AddHistory() {
  if (maxHist_ == 0 || candidate_.isEmpty() || !parentWidget() || !keepsHistory()) return;
  // The comparison ignores case, and the older spelling gives way to the new one. It is removed
  // before the limit is checked, so a repeated entry pushes out no other: with a limit of 3,
  // adding lviv to Kyiv, Lviv, Odesa gives lviv, Kyiv, Odesa, while adding Dnipro gives Dnipro,
  // Kyiv, Lviv.
  const QString lower = candidate_.toLower();
  for (int i = 0; i < list_->count(); ++i) {
    if (QString::localeAwareCompare(list_->item(i)->text().toLower(), lower) == 0) {
      delete list_->takeItem(i);
      break;
    }
  }
  if (list_->count() >= maxHist_) delete list_->takeItem(maxHist_ - 1);
  list_->insertItem(0, candidate_);
  modified_ = true;
  if (!Save() && !saveFailReported_) {
    // Reported once per edit; a focus change never fails because of it.
    saveFailReported_ = true;
    csOutDbgText(1, "History of \"%s\" could not be saved under \"%s\"", regInfo_.ValueName().c_str(),
                 regInfo_.historyKey().c_str());
    emit historySaveFailed();
  }
}

void TCompoundHistoryEdit::ClearHistory() { list_->clear(); }

bool TCompoundHistoryEdit::Save() {
  if (!saveHistory_ || list_->count() == 0 || !modified_) return true;
  // Cleared before the attempt, so a failed save is not repeated until AddHistory sets it again.
  modified_ = false;
  if (regInfo_.Key().isEmpty() || regInfo_.ValueName().isEmpty()) return false;
  ZRegKey key = 0;
  if (zRegCreateKey(mkRootKey(regInfo_.RootKey()), regInfo_.historyKey().c_str(), ZREG_WRITE, &key) !=
      ZREG_OK)
    return false;
  bool ok = regWriteString(key, regInfo_.ValueName().c_str(), historyText(GetItems()).c_str()) == 0;
  if (saveValue_ && keepsHistory()) {
    const TCString name = regInfo_.ValueName() + "_value";
    if (regWriteString(key, name.c_str(), candidate_.toUtf8().constData()) != 0) ok = false;
  }
  zRegCloseKey(key);
  return ok;
}

bool TCompoundHistoryEdit::Load() {
  if (!saveHistory_) return true;
  // A filled list is not read again unless loadOnFocus_ is set.
  if (list_->count() > 0 && !loadOnFocus_) return true;
  if (regInfo_.Key().isEmpty() || regInfo_.ValueName().isEmpty()) return false;
  ZRegKey key = 0;
  const bool opened =
      zRegOpenKey(mkRootKey(regInfo_.RootKey()), regInfo_.historyKey().c_str(), ZREG_READ, &key) == ZREG_OK;
  // A key that cannot be opened counts as an empty history, whereas an opened key without the
  // value is a failure.
  bool ok = true;
  if (opened) {
    TCString text;
    if (zRegGetString(key, regInfo_.ValueName().c_str(), text) == ZREG_OK) {
      // Cut before the split into lines, so the last line of an overlong history may be
      // incomplete.
      if (text.size() > kHistoryTextMax) text.resize(kHistoryTextMax);
      list_->clear();
      for (const QString& line : historyLines(text)) {
        if (maxHist_ > 0 && list_->count() >= maxHist_) break;
        list_->addItem(line);
      }
    } else {
      ok = false;
    }
  }
  if (saveValue_) {
    TCString value;
    if (!opened || zRegGetString(key, (regInfo_.ValueName() + "_value").c_str(), value) != ZREG_OK)
      value.clear();
    setText(QString::fromUtf8(value.c_str()));
  }
  if (opened) zRegCloseKey(key);
  return ok;
}

void TCompoundHistoryEdit::SetNewValueName(const TCString& name) {
  if (!saveHistory_ || name == regInfo_.ValueName()) return;
  regInfo_.SetValueName(name);
  // Load may return early for a filled list, so the entries of the old name must go first.
  list_->clear();
  Load();
}

void TCompoundHistoryEdit::setRegParams(const TCString& key, const TCString& valueName, bool load) {
  SetSaveHistory(true);
  regInfo_.SetKey(key);
  regInfo_.SetValueName(valueName);
  if (load) Load();
}

void TCompoundHistoryEdit::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (GetDroppedDown()) {
    if (list_->processKeyEvent(event)) return;
    const QString t = event->text();
    if (!t.isEmpty() && t[0].isPrint() && !(event->modifiers() & Qt::ControlModifier)) {
      if (isReadOnly()) return;
      TCompoundEdit::keyPressEvent(event);
      list_->SelectItemBySubString(zeTrimmed(text()).toLower());
      return;
    }
    if (isEnter(key)) return;
    TCompoundEdit::keyPressEvent(event);
    return;
  }
  if (isEnter(key) && parentWidget()) {
    QList<QWidget*> siblings;
    for (QObject* o : parentWidget()->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      // The order is that of the parent's child list, not the tab order; windows such as popups
      // are left out.
      if (w && !w->isWindow()) siblings << w;
    }
    if (siblings.size() > 1) {
      const qsizetype i = siblings.indexOf(this);
      // Wraps at the end: for the last of 3 siblings, index 2, the next is 0. A neighbour that
      // refuses the focus still uses up the Enter.
      QWidget* next = siblings[(i + 1) % siblings.size()];
      if (next->focusPolicy() != Qt::NoFocus) next->setFocus(Qt::TabFocusReason);
      return;
    }
  }
  bool handled = false;
  getLBItemText(list_->SelectNextItem(key, event->modifiers(), handled));
  if (handled) return;
  if (isEnter(key)) return;
  TCompoundEdit::keyPressEvent(event);
}

void TCompoundHistoryEdit::keyReleaseEvent(QKeyEvent* event) {
  // Returning without the base call leaves the event accepted, so the parent does not see the
  // release of a key the edit has used.
  if (GetDroppedDown() || isEnter(event->key())) return;
  TCompoundEdit::keyReleaseEvent(event);
}

void TCompoundHistoryEdit::focusInEvent(QFocusEvent* event) {
  // Loaded before the list can open below, so a read-only edit drops down with the saved entries.
  Load();
  TCompoundEdit::focusInEvent(event);
  if (isReadOnly()) SetDroppedDown(true);
}

void TCompoundHistoryEdit::focusOutEvent(QFocusEvent* event) {
  AddHistory();
  TCompoundEdit::focusOutEvent(event);
  hideDropped();
}
