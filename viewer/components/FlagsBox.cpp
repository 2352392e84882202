/*
 * Shows a set of flags, or one choice of several, as a read-only edit field with a drop-down check
 * list. The list holds the real state: a line keeps its caption in column 0, its value as text in
 * column 1 and its own flags under a data role. User actions and value setters change the ticks
 * through checkItem, and UpdateText then rewrites the field as bracketed captions. Text set from
 * outside goes the other way: Change parses it, ticks the named lines and rewrites it in normal
 * form, with updating_ telling the two directions apart. The list does not take the focus, so the
 * box forwards keys to it while it is open.
 */
#include "FlagsBox.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kCheckZone = 14 + 6;  // the check box at the left edge of a line
// Holds a line's flags in column 0; bit 0 set means the line is disabled.
constexpr int kDataRole = Qt::UserRole;

}  // namespace

// ---------------------------------------------------------------- fbx functions

QString fbxValueText(uint64_t value) {
  // The longest result is 0x, 16 digits and the terminator, 19 characters. Short values are padded
  // to four digits: 5 gives 0x0005. ItemByValue compares this exact spelling.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%04" PRIX64, value);
  return QString::fromLatin1(buf);
}

int fbxGetItemFlags(const QTreeWidgetItem* item) { return item ? item->data(0, kDataRole).toInt() : 0; }

// Changes just the bits of the mask and keeps the line's other flags.
void fbxSetItemFlags(QTreeWidgetItem* item, int mask, bool on) {
  if (!item) return;
  const int f = fbxGetItemFlags(item);
  item->setData(0, kDataRole, on ? (f | mask) : (f & ~mask));
}

void fbxSetSbItemValue(QTreeWidgetItem* item, const QString& text, int index) {
  // Index 0 is column 1, since column 0 is the caption; the test on the index keeps -1 from
  // overwriting it.
  if (item && index >= 0) item->setText(index + 1, text);
}

void fbxSetSbItemValue(QTreeWidgetItem* item, uint64_t value, int index) {
  fbxSetSbItemValue(item, fbxValueText(value), index);
}

// Reads 0x0010 as 16, $1F as 31 and 12 as 12. A missing column, bad text or an overflow gives 0,
// so the result alone can't tell a failure from a stored zero.
uint64_t fbxGetSbItemValue(const QTreeWidgetItem* item, int index) {
  if (!item || index < 0 || index + 1 >= item->columnCount()) return 0;
  const std::string s = item->text(index + 1).trimmed().toStdString();
  if (s.empty()) return 0;
  const char* p = s.c_str();
  int base = 10;
  if (s.size() > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    base = 16;
  } else if (p[0] == '$') {
    p += 1;
    base = 16;
  }
  // strtoull would skip leading blanks and accept a sign, turning -1 into the largest 64-bit
  // value, so these are refused first.
  if (!*p || *p == '-' || *p == '+' || *p == ' ') return 0;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would spoil
  // the test below. The end pointer rejects trailing characters, as in 12z.
  errno = 0;
  const uint64_t v = std::strtoull(p, &end, base);
  return (errno == 0 && end && *end == '\0') ? v : 0;
}

// ---------------------------------------------------------------- TCCheckListView

TCCheckListView::TCCheckListView(TCFlagsBox* box) : QTreeWidget(box), box_(box) {
  // A top-level window of its own that never takes the focus: the box forwards its keys.
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setObjectName(QStringLiteral("FlagsBox"));
  setColumnCount(3);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(0);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
  setColumnHidden(2, true);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::Stretch);
  setColumnHidden(1, true);
  hide();
  initPopupMenu();
}

TCCheckListView::~TCCheckListView() {
  // The list may be destroyed while dropped down, with its application-wide filter still
  // installed.
  qApp->removeEventFilter(this);
  clearLines();
}

void TCCheckListView::clearLines() {
  // clear deletes the items, so a pointer kept here would dangle and LVClick could use it.
  changedItem_ = nullptr;
  clear();
}

bool TCCheckListView::isChecked(const QTreeWidgetItem* item) const {
  return item && item->checkState(0) == Qt::Checked;
}

// A disabled line keeps Qt::ItemIsEnabled, so Qt does not grey it by itself. The brush is stored
// in the item, so this must run again after the disabled bit changes.
void TCCheckListView::applyLook(QTreeWidgetItem* item) {
  const QPalette::ColorGroup g = ItemEnabled(item) ? QPalette::Active : QPalette::Disabled;
  item->setForeground(0, palette().brush(g, QPalette::Text));
  item->setForeground(1, palette().brush(g, QPalette::Text));
}

bool TCCheckListView::lessThan(const QTreeWidgetItem* a, const QTreeWidgetItem* b) const {
  // Values compare as numbers, because as text 0x12345 would come before 0x2000.
  if (sort_ == stData) return GetItemValue(a) < GetItemValue(b);
  return QString::localeAwareCompare(a->text(0).toLower(), b->text(0).toLower()) < 0;
}

void TCCheckListView::resort() {
  if (sort_ == stNone) return;
  QList<QTreeWidgetItem*> items;
  while (topLevelItemCount() > 0) items << takeTopLevelItem(0);
  // A stable sort keeps lines with equal keys in their former order.
  std::stable_sort(items.begin(), items.end(),
                   [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return lessThan(a, b); });
  addTopLevelItems(items);
}

void TCCheckListView::SetSortType(TCListSortType sort) {
  if (sort == sort_) return;
  // Going back to stNone leaves the lines as they stand; the order of insertion is not restored.
  sort_ = sort;
  resort();
}

// A value already in the list updates its line in place and keeps its tick: adding A with 4 and
// then B with 4 leaves one line, B.
void TCCheckListView::AddItem(const QString& caption, uint64_t value, bool enabled) {
  QTreeWidgetItem* item = ItemByValue(value);
  if (!item) {
    item = new QTreeWidgetItem();
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(0, Qt::Unchecked);
    addTopLevelItem(item);
  }
  item->setData(0, kDataRole, enabled ? 0 : 1);
  fbxSetSbItemValue(item, value, 0);
  item->setText(0, caption);
  applyLook(item);
  resort();
}

QTreeWidgetItem* TCCheckListView::ItemByValue(uint64_t value) const {
  // The match is on spelling, not on the number: 16 finds a line reading 0x0010, but not one that
  // AssignItems stored as 16 or 0x10.
  const QString t = fbxValueText(value);
  for (int i = 0; i < count(); ++i)
    if (topLevelItem(i)->text(1) == t) return topLevelItem(i);
  return nullptr;
}

QTreeWidgetItem* TCCheckListView::ItemByCaption(const QString& caption) const {
  for (int i = 0; i < count(); ++i)
    if (topLevelItem(i)->text(0).compare(caption, Qt::CaseInsensitive) == 0) return topLevelItem(i);
  return nullptr;
}

// A null item counts as enabled, since its flags read as 0, so callers test the pointer
// separately.
bool TCCheckListView::ItemEnabled(const QTreeWidgetItem* item) const { return !(fbxGetItemFlags(item) & 1); }

uint64_t TCCheckListView::GetValueAt(int i) const { return i >= 0 && i < count() ? GetItemValue(topLevelItem(i)) : 0; }

uint64_t TCCheckListView::GetItemExcludedAt(int i) const {
  return i >= 0 && i < count() ? GetItemExcluded(topLevelItem(i)) : 0;
}

void TCCheckListView::SetExcludedAt(int i, uint64_t mask) {
  if (i >= 0 && i < count()) SetItemExcluded(topLevelItem(i), mask);
}

// Signals real changes only, with the value cut to its low 32 bits. It neither looks at the
// disabled bit nor rewrites the box text; both are left to the callers.
void TCCheckListView::checkItem(QTreeWidgetItem* item, bool state) {
  if (!item || isChecked(item) == state) return;
  item->setCheckState(0, state ? Qt::Checked : Qt::Unchecked);
  emit box_->itemChecked(item, static_cast<uint32_t>(GetItemValue(item)));
}

void TCCheckListView::ClearChecked() {
  for (int i = 0; i < count(); ++i) checkItem(topLevelItem(i), false);
}

void TCCheckListView::checkItems(bool state) {
  // Disabled lines keep their ticks here, unlike in ClearChecked.
  for (int i = 0; i < count(); ++i)
    if (ItemEnabled(topLevelItem(i))) checkItem(topLevelItem(i), state);
  box_->UpdateText();
}

void TCCheckListView::SetChecked(uint64_t value) {
  if (type_ == clsCheckboxes) {
    for (int i = 0; i < count(); ++i) checkItem(topLevelItem(i), (GetValueAt(i) & value) != 0);
  } else if (QTreeWidgetItem* item = ItemByValue(value); item && !isChecked(item)) {
    // Reached just for a known line that is not ticked yet. An unknown value keeps the present
    // choice, and setting the same value again emits no signals.
    ClearChecked();
    checkItem(item, true);
  }
  box_->UpdateText();
}

// Combines the ticked values with OR, or returns the first ticked one in single selection. Zero
// means no tick or a ticked line whose value is 0.
uint64_t TCCheckListView::GetChecked() const {
  uint64_t v = 0;
  for (int i = 0; i < count(); ++i) {
    if (!isChecked(topLevelItem(i))) continue;
    if (type_ == clsSingleSelection) return GetValueAt(i);
    v |= GetValueAt(i);
  }
  return v;
}

void TCCheckListView::EnableItem(uint64_t value, bool enable) {
  if (QTreeWidgetItem* item = ItemByValue(value)) {
    fbxSetItemFlags(item, 1, !enable);
    applyLook(item);
  }
}

void TCCheckListView::EnableItems(uint64_t mask, bool enable) {
  if (type_ != clsCheckboxes) return;
  for (int i = 0; i < count(); ++i) {
    // One common bit is enough to touch a line; SetDisabledItems builds on this.
    if (GetValueAt(i) & mask) {
      fbxSetItemFlags(topLevelItem(i), 1, !enable);
      applyLook(topLevelItem(i));
    }
  }
}

void TCCheckListView::ExcludeOther(QTreeWidgetItem* item) {
  if (type_ != clsCheckboxes || !item) return;
  const uint64_t mask = GetItemExcluded(item);
  // A zero mask must stop here, because lines with value 0 would pass the test below and lose
  // their ticks.
  if (!mask) return;
  for (int i = 0; i < count(); ++i) {
    QTreeWidgetItem* other = topLevelItem(i);
    const uint64_t v = GetItemValue(other);
    // A line goes only if its bits all lie in the mask: 0x6 unticks 0x2 and 0x4 but leaves 0x3,
    // whose bit 0 is outside.
    if (other != item && (v & mask) == v) checkItem(other, false);
  }
}

void TCCheckListView::SetType(TCCheckListType type) {
  if (type == type_) return;
  if (type == clsSingleSelection) {
    delete menu_;
    menu_ = nullptr;
  }
  // Ticks are dropped without itemChecked signals or a new box text, so a choice should be set
  // after the type, as TCBoolBox::init does.
  for (int i = 0; i < count(); ++i) topLevelItem(i)->setCheckState(0, Qt::Unchecked);
  type_ = type;
  if (type == clsCheckboxes) initPopupMenu();
}

void TCCheckListView::initPopupMenu() {
  // The constructor and SetType both call this; the test on menu_ prevents a second menu.
  if (type_ != clsCheckboxes || menu_) return;
  menu_ = new QMenu(this);
  menu_->addAction(zeTr("Включить все"), this, [this] { checkItems(true); });
  menu_->addAction(zeTr("Сбросить все"), this, [this] { checkItems(false); });
  menu_->addAction(zeTr("Инвертировать включение"), this, [this] {
    for (int i = 0; i < count(); ++i)
      if (ItemEnabled(topLevelItem(i))) checkItem(topLevelItem(i), !isChecked(topLevelItem(i)));
    box_->UpdateText();
  });
}

void TCCheckListView::contextMenuEvent(QContextMenuEvent* event) {
  if (menu_) menu_->popup(event->globalPos());
}

void TCCheckListView::SetValuesVisible(bool on) {
  valuesVisible_ = on;
  setColumnHidden(1, !on);
  if (on) resizeColumnToContents(1);
}

int TCCheckListView::CalcHeight() {
  // At least three rows are shown: with a limit of 10, five lines give 5 rows and one line gives
  // 3. The sample letters reach above and below the line, so they measure its full height.
  const int rows = qMax(3, qMin(rowsVisible_, count()));
  const int h = (fontMetrics().boundingRect(QStringLiteral("Йу")).height() + 6) * rows + 2 * frameWidth();
  resize(width(), h);
  return h;
}

void TCCheckListView::SetupView() {
  CalcHeight();
  resize(qMax(1, box_->width() - 1), height());
  SetValuesVisible(valuesVisible_);
}

void TCCheckListView::ShowList(const QPoint& at) {
  changedItem_ = nullptr;
  // Emitted before the lines are looked at, so a directly connected handler can still change them.
  emit box_->listShow();
  if (type_ == clsSingleSelection && count() > 0 && !currentItem()) {
    // With nothing ticked GetChecked gives 0, which may name an unticked line; hence the second
    // test.
    if (QTreeWidgetItem* item = ItemByValue(GetChecked()); item && isChecked(item)) {
      setCurrentItem(item);
    } else if (count() > 1) {
      setCurrentItem(topLevelItem(1));
    }
  }
  if (currentItem()) scrollToItem(currentItem());
  move(at);
  show();
  // The filter sits on the application to see presses in other widgets, and stays there just while
  // the list is open.
  qApp->installEventFilter(this);
  dropped_ = true;
}

void TCCheckListView::HideList() {
  qApp->removeEventFilter(this);
  hide();
  // Cleared before listHide, so a handler that asks finds the list closed.
  dropped_ = false;
  box_->UpdateText();
  emit box_->listHide();
}

void TCCheckListView::LVExit() {
  // Closing twice is harmless through here, while HideList runs its steps and signals
  // unconditionally.
  if (dropped_) HideList();
  box_->button_->update();
}

void TCCheckListView::LVClick() {
  if (type_ == clsSingleSelection) {
    QTreeWidgetItem* item = changedItem_ ? changedItem_ : currentItem();
    if (!item || !ItemEnabled(item)) return;
    ClearChecked();
    checkItem(item, true);
    if (box_->hideOnSelect_) {
      // HideList, called from here while the list is open, rewrites the box text, so UpdateText is
      // not needed on this path.
      LVExit();
      return;
    }
    box_->UpdateText();
    return;
  }
  QTreeWidgetItem* item = currentItem();
  if (item && ItemEnabled(item)) {
    checkItem(item, !isChecked(item));
    // Exclusion applies when a line becomes ticked, not when it is unticked.
    if (isChecked(item)) ExcludeOther(item);
  }
  box_->UpdateText();
}

bool TCCheckListView::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  if (dropped_ && (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick)) {
    // Mouse events also pass through window objects that are not widgets. The cast gives null for
    // those; without that test a press inside the list would close it.
    auto* w = qobject_cast<QWidget*>(watched);
    // A press outside closes the list and still reaches what was pressed; the box's own
    // button toggles the list itself.
    if (w && w != this && !isAncestorOf(w) && w != box_->button_) LVExit();
  } else if (dropped_ && t == QEvent::ApplicationDeactivate) {
    // The list stays on top of other windows, so it would otherwise hang over the next program.
    LVExit();
  }
  return QTreeWidget::eventFilter(watched, event);
}

void TCCheckListView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      LVClick();
      return;
    case Qt::Key_Escape:
      LVExit();
      return;
    default:
      QTreeWidget::keyPressEvent(event);
  }
}

void TCCheckListView::mousePressEvent(QMouseEvent* event) {
  // Tells the release handler whether the press already did the work; without it one click on a
  // check box would toggle twice.
  pressHandled_ = false;
  const QPoint pos = event->position().toPoint();
  QTreeWidgetItem* item = itemAt(pos);
  if (item && event->button() == Qt::LeftButton && pos.x() < kCheckZone) {
    // A press on a line's check box toggles it at once.
    pressHandled_ = true;
    setCurrentItem(item);
    if (!ItemEnabled(item)) return;
    // In single selection this can untick the chosen line and leave none, whereas LVClick ends
    // with the line ticked.
    checkItem(item, !isChecked(item));
    if (isChecked(item)) ExcludeOther(item);
    if (type_ == clsSingleSelection && isChecked(item)) {
      for (int i = 0; i < count(); ++i)
        if (topLevelItem(i) != item) checkItem(topLevelItem(i), false);
    }
    box_->UpdateText();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void TCCheckListView::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  const QPoint pos = event->position().toPoint();
  if (!viewport()->rect().contains(pos)) {
    HideList();
    return;
  }
  // A press beside the check box takes effect on release, and then acts on the current line.
  if (!pressHandled_ && event->button() == Qt::LeftButton && itemAt(pos)) LVClick();
  pressHandled_ = false;
}

// Qt sends a double click in place of the second press, so fast clicks on a check box still toggle
// it each time.
void TCCheckListView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TCCheckListView::mouseMoveEvent(QMouseEvent* event) {
  if (QTreeWidgetItem* item = itemAt(event->position().toPoint())) box_->setToolTip(item->text(0));
  QTreeWidget::mouseMoveEvent(event);
}

// ---------------------------------------------------------------- TCFlagsBox

TCFlagsBox::TCFlagsBox(QWidget* parent) : TCompoundEdit(parent) {
  setReadOnly(true);
  colorNoFocus_ = palette().color(QPalette::Button);
  colorFocus_ = palette().color(QPalette::Base);
  resize(130, sizeHint().height());
  button_ = new QToolButton(this);
  button_->setObjectName(QStringLiteral("FButton"));
  button_->setText(QString(QChar(0x2611)));  // a ticked box
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setCursor(Qt::ArrowCursor);
  button_->setFixedWidth(fontMetrics().horizontalAdvance(button_->text()) + 8 + 6);
  connect(button_, &QToolButton::clicked, this, &TCFlagsBox::BtnClick);
  list_ = new TCCheckListView(this);
  setColor(colorNoFocus_);
  SetEditRect();
  setText(QStringLiteral("[]"));
}

TCFlagsBox::~TCFlagsBox() { destroying_ = true; }

void TCFlagsBox::resizeEvent(QResizeEvent* event) {
  TCompoundEdit::resizeEvent(event);
  button_->setGeometry(width() - button_->width() - 2, 2, button_->width(), qMax(0, height() - 4));
  SetEditRect();
}

bool TCFlagsBox::UpdateEditRect(QRect& rect) {
  // Ends one pixel before the button: with a width of 130 and a button of 24, the button starts at
  // 104 and the text area ends at 103.
  rect.setRight(width() - button_->width() - 2 - 1);
  return true;
}

void TCFlagsBox::SetColorNoFocus(const QColor& c) {
  colorNoFocus_ = c;
  // While the box has the focus the new colour waits for focusOutEvent.
  if (!hasFocus()) setColor(c);
}

void TCFlagsBox::AddItem(const QString& caption, uint64_t value, bool enabled) { list_->AddItem(caption, value, enabled); }

void TCFlagsBox::SetChecked(uint64_t value) { list_->SetChecked(value); }

uint64_t TCFlagsBox::GetChecked() const { return list_->GetChecked(); }

void TCFlagsBox::EnableItem(uint64_t value, bool enable) { list_->EnableItem(value, enable); }

void TCFlagsBox::EnableItems(uint64_t mask, bool enable) { list_->EnableItems(mask, enable); }

void TCFlagsBox::SetDisabledItems(uint64_t mask) {
  // The extra flag lets the first mask through even when it equals the initial lastDisabled_.
  // Single selection ignores masks.
  if ((lastDisabledSet_ && mask == lastDisabled_) || list_->type() == clsSingleSelection) return;
  lastDisabled_ = mask;
  lastDisabledSet_ = true;
  // A line stays disabled only when all of its bits lie in the mask.
  list_->EnableItems(mask, false);
  list_->EnableItems(~mask, true);
}

QString TCFlagsBox::GetCheckedText() const {
  QStringList captions;
  for (int i = 0; i < list_->count(); ++i) {
    QTreeWidgetItem* item = list_->itemAtIndex(i);
    if (list_->isChecked(item) && !item->text(0).isEmpty()) captions << item->text(0);
  }
  return QLatin1Char('[') + captions.join(QLatin1Char(',')) + QLatin1Char(']');
}

bool TCFlagsBox::rewriteText() {
  const QString t = GetCheckedText();
  if (t == text()) return false;
  // Marks the coming change as the box's own, so Change passes it on without parsing it back into
  // ticks.
  updating_ = true;
  setText(t);
  setModified(true);
  return true;
}

void TCFlagsBox::UpdateText() { rewriteText(); }

void TCFlagsBox::AssignItems(const QStringList& lines) {
  list_->clearLines();
  for (const QString& s : lines) {
    const QStringList parts = s.split(QLatin1Char(','));
    // The first comma ends the caption, and a string without a comma is skipped. "Read,1\n6" gives
    // the caption Read, 1 in column 1 and 6 in column 2.
    if (parts.size() < 2) continue;
    auto* item = new QTreeWidgetItem();
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(0, Qt::Unchecked);
    item->setData(0, Qt::UserRole, 0);
    item->setText(0, parts[0]);
    const QStringList subs = parts.mid(1).join(QLatin1Char(',')).split(QLatin1Char('\n'));
    for (int i = 0; i < subs.size() && i < 2; ++i) fbxSetSbItemValue(item, subs[i].trimmed(), i);
    list_->addTopLevelItem(item);
    list_->applyLook(item);
  }
  list_->SetRowsVisible(static_cast<int>(lines.size()));
}

void TCFlagsBox::Clear() { list_->clearLines(); }

void TCFlagsBox::Change() {
  if (destroying_) return;
  setToolTip(text());
  if (updating_) {
    updating_ = false;
    TCompoundEdit::Change();
    return;
  }
  const QString trimmed = zeTrimmed(text());
  if (trimmed != text()) {
    // The nested call does the whole job, so this one must return or the change would be handled
    // twice.
    setText(trimmed);  // comes back here with the trimmed text
    return;
  }
  if (trimmed.isEmpty() || trimmed == QLatin1String("[]")) {
    TCompoundEdit::Change();
    return;
  }
  QString inner = trimmed;
  // Brackets are optional and text outside them is dropped: both "[A, B] x" and "A, B" leave "A,
  // B".
  const qsizetype open = inner.indexOf(QLatin1Char('['));
  if (open >= 0) inner = inner.mid(open + 1);
  const qsizetype close = inner.indexOf(QLatin1Char(']'));
  if (close >= 0) inner = inner.left(close);
  list_->ClearChecked();
  for (const QString& piece : inner.split(QLatin1Char(','))) {
    QTreeWidgetItem* item = list_->ItemByCaption(piece.trimmed());
    if (!item) continue;
    // One choice in single selection: a later name replaces an earlier one.
    if (list_->type() == clsSingleSelection) list_->ClearChecked();
    list_->checkItem(item, true);
  }
  // If the text was already in normal form no further change follows, so the notice is sent here;
  // otherwise rewriteText causes it.
  if (!rewriteText()) TCompoundEdit::Change();
}

void TCFlagsBox::BtnClick() {
  if (GetDroppedDown()) {
    list_->LVExit();
  } else {
    // Sizing comes first, so the list opens at the box's present width and with room for its
    // present lines.
    list_->SetupView();
    list_->ShowList(mapToGlobal(QPoint(0, height())));
  }
  // Neither the button nor the list takes the focus, and the box needs it to forward keys.
  setFocus();
}

void TCFlagsBox::SetDroppedDown(bool on) {
  if (on != GetDroppedDown()) BtnClick();
}

void TCFlagsBox::hideDropped() {
  if (GetDroppedDown()) list_->LVExit();
}

bool TCFlagsBox::isFocusHandle(const QWidget* widget) const {
  // The list is a window of its own, yet its widgets count as part of the box.
  return widget && (widget == this || widget == list_ || list_->isAncestorOf(widget));
}

bool TCFlagsBox::Focused() const { return hasFocus() || list_->hasFocus(); }

void TCFlagsBox::DoDblClick() {
  if (list_->type() != clsSingleSelection || list_->count() == 0) return;
  int next = 0;
  for (int i = 0; i < list_->count(); ++i) {
    if (list_->isChecked(list_->itemAtIndex(i))) {
      next = (i + 1) % list_->count();
      break;
    }
  }
  list_->ClearChecked();
  list_->checkItem(list_->itemAtIndex(next), true);
  UpdateText();
}

void TCFlagsBox::keyPressEvent(QKeyEvent* event) {
  if (GetDroppedDown()) {
    QCoreApplication::sendEvent(list_, event);
    return;
  }
  const bool ctrlDown = event->key() == Qt::Key_Down && (event->modifiers() & Qt::ControlModifier);
  if (ctrlDown || event->key() == Qt::Key_Space) {
    BtnClick();
    return;
  }
  TCompoundEdit::keyPressEvent(event);
}

void TCFlagsBox::keyReleaseEvent(QKeyEvent* event) {
  // The matching press went to the list, so the field does not get the release.
  if (GetDroppedDown()) return;
  TCompoundEdit::keyReleaseEvent(event);
}

void TCFlagsBox::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) DoDblClick();
}

void TCFlagsBox::focusInEvent(QFocusEvent* event) {
  TCompoundEdit::focusInEvent(event);
  setColor(colorFocus_);
  selectAll();
}

void TCFlagsBox::focusOutEvent(QFocusEvent* event) {
  TCompoundEdit::focusOutEvent(event);
  // The focus colour stays while the list is open, since the box is still in use.
  setColor(GetDroppedDown() ? colorFocus_ : colorNoFocus_);
}

// ---------------------------------------------------------------- TCBoolBox

TCBoolBox::TCBoolBox(QWidget* parent) : TCFlagsBox(parent) { init(); }

void TCBoolBox::init() {
  // A second call must not reset the choice. The type is set before the lines, as changing it
  // drops ticks.
  if (list()->count() > 0) return;
  SetListType(clsSingleSelection);
  AddItem(zeTr("Нет"), 0, true);
  AddItem(zeTr("Да"), 1, true);
  SetChecked(0);
}

// Ignores case and takes words in several languages. An unknown word returns false and keeps the
// choice; the words from getTextValue are accepted back.
bool TCBoolBox::setTextValue(const TCString& text) {
  const QString t = QString::fromUtf8(text.c_str()).toLower();
  static const char* const kTrue[] = {"да", "yes", "true", "1", "так"};
  static const char* const kFalse[] = {"нет", "no", "false", "0", "ні"};
  for (const char* w : kTrue)
    if (t == QString::fromUtf8(w)) {
      SetChecked(1);
      return true;
    }
  for (const char* w : kFalse)
    if (t == QString::fromUtf8(w)) {
      SetChecked(0);
      return true;
    }
  return false;
}

TCString TCBoolBox::getTextValue() { return GetChecked() ? TCString("TRUE") : TCString("FALSE"); }
