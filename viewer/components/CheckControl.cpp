/*
 * Pairs a check box with a typed value editor, and shows a tree of entries beside their editors.
 * In TCCheckControl the box decides whether the editor is usable and whether the bits of flag_ are
 * set in the caller's flags; the get and set methods move values between the caller and whichever
 * editor type_ asks for. The cc functions apply this to the controls of a container. TCTreeEditBox
 * turns an entry's groups into tree nodes holding entry pointers, and choosing a node hands its
 * entry to the editors box.
 */
#include "CheckControl.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>

#include "CompoundHistoryEdit.h"
#include "DateTimeEditors.h"
#include "FlagsBox.h"
#include "NumberEdits.h"

namespace {

// Every bit of the flag is set in flags.
bool allBits(int flag, unsigned int flags) {
  // A flag of several bits needs all of them: 6 against 4 fails, 6 against 7 passes. A flag of 0
  // passes against anything.
  const unsigned f = static_cast<unsigned>(flag);
  return (flags & f) == f;
}

}  // namespace

// ---------------------------------------------------------------- TCCheckControl

TCCheckControl::TCCheckControl(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  box_ = new QCheckBox(this);
  box_->setFixedWidth(15);
  layout_->addWidget(box_);
  connect(box_, &QCheckBox::clicked, this, &TCCheckControl::checkedClick);
  setFixedHeight(21);
  editor_ = createCEditor(this, xvtString, QString());
  layout_->addWidget(editor_, 1);
  editor_->show();
  // Comes last because it also disables the editor, which must exist by then.
  SetChecked(false);
}

TCCheckControl::~TCCheckControl() = default;

QString TCCheckControl::Caption() const { return box_->text(); }

void TCCheckControl::SetCaption(const QString& text) {
  box_->setText(text);
  // The 21 pixels are room beside the text: a caption 60 wide gives a label of 81. This replaces
  // any width set earlier through SetLabelWidth.
  SetLabelWidth(box_->fontMetrics().horizontalAdvance(text) + 21);
}

int TCCheckControl::LabelWidth() const { return box_->width(); }

void TCCheckControl::SetLabelWidth(int w) { box_->setFixedWidth(w); }

bool TCCheckControl::Checked() const { return box_->checkState() == Qt::Checked; }

void TCCheckControl::SetChecked(bool on) {
  // Leaves the grayed state that enable(false) sets, so a call after Gray also removes the gray
  // mark and may unlock the editor.
  box_->setTristate(false);
  box_->setChecked(on);
  enableEdit(on);
}

// The old editor goes with its content, so the type must be set before the value. Asking for the
// current type or xvtNone changes nothing. The new editor is named after the control, whose object
// name should therefore be set first.
void TCCheckControl::SetType(TCEditsEntryType type) {
  if (type == type_ || type == xvtNone) return;
  freeEdit();
  type_ = type;
  editor_ = createCEditor(this, type, QStringLiteral("ed_") + objectName());
  // editor_ may be null from here on, which is why the other methods test it before use.
  if (editor_) {
    layout_->addWidget(editor_, 1);
    editor_->show();
    enableEdit(Checked());
  }
}

void TCCheckControl::freeEdit() {
  // Deleting a widget also takes it out of its layout; the null keeps later calls off the dead
  // pointer.
  delete editor_;
  editor_ = nullptr;
}

void TCCheckControl::SetReadOnly(bool on) {
  readOnly_ = on;
  enableEdit(Checked() && box_->isEnabled());
}

void TCCheckControl::enableEdit(bool on) {
  if (!editor_) return;
  // The colour follows the check state and not readOnly_: a checked read-only control keeps the
  // normal background though its editor is disabled.
  editor_->setColor(on ? palette().color(QPalette::Base) : palette().color(QPalette::Button));
  editor_->enable(on && !readOnly_);
}

// Disabling puts the box in the partly checked state, which isGrayed reads and Checked counts as
// not checked. Enabling just unlocks the box: the gray mark stays until SetChecked or a click
// replaces it.
void TCCheckControl::enable(bool on) {
  box_->setEnabled(on);
  if (!on) {
    box_->setTristate(true);
    box_->setCheckState(Qt::PartiallyChecked);
    enableEdit(false);
  }
}

bool TCCheckControl::isGrayed() const { return box_->checkState() == Qt::PartiallyChecked; }

// flags names what stays available: a control with any of its bits missing there goes gray.
void TCCheckControl::Gray(unsigned int flags) { enable(allBits(flag_, flags)); }

// Runs for user clicks; SetChecked updates the editor itself and sends no chkClick.
void TCCheckControl::checkedClick() {
  enableEdit(Checked());
  emit chkClick(this);
}

// Touches just this control's own bits, so several controls can fill one variable in turn. A
// grayed control clears its bits.
void TCCheckControl::getChecked(unsigned int& flags) const {
  if (Checked())
    flags |= static_cast<unsigned>(flag_);
  else
    flags &= ~static_cast<unsigned>(flag_);
}

void TCCheckControl::setChecked(unsigned int flags) { SetChecked(allBits(flag_, flags)); }

// The history name comes from the object name, so that must be set before this call.
void TCCheckControl::Loaded() {
  if (type_ != xvtString) return;
  if (auto* h = asTextEdit()) h->setRegParams(kEditorsHistoryKey, TCString(objectName().toStdString()) + "_ed", true);
}

bool TCCheckControl::setTextValue(const TCString& text) { return editor_ && editor_->setTextValue(text); }

TCString TCCheckControl::getTextValue() const { return editor_ ? editor_->getTextValue() : TCString(); }

TCNumberEdit* TCCheckControl::asNumberEdit() const { return qobject_cast<TCNumberEdit*>(editor_); }
TCBoolBox* TCCheckControl::asBoolEdit() const { return qobject_cast<TCBoolBox*>(editor_); }
TCFileNameEdit* TCCheckControl::asFileNameEdit() const { return qobject_cast<TCFileNameEdit*>(editor_); }
TUXDateTimePicker* TCCheckControl::asUXDateTimePicker() const { return qobject_cast<TUXDateTimePicker*>(editor_); }
TUXDatetimeEditor* TCCheckControl::asUXDatetimeEdit() const { return qobject_cast<TUXDatetimeEditor*>(editor_); }
TCompoundHistoryEdit* TCCheckControl::asTextEdit() const { return qobject_cast<TCompoundHistoryEdit*>(editor_); }
TCFlagsBox* TCCheckControl::asFlagsBox() const { return qobject_cast<TCFlagsBox*>(editor_); }

bool TCCheckControl::setNumValue(unsigned int value, unsigned int flag) {
  bool ok = false;
  switch (type_) {
    case xvtString:
      if (auto* e = asTextEdit()) ok = e->setTextValue(TCString::format("%u", value));
      break;
    case xvtBool:
      if (auto* e = asBoolEdit()) e->SetChecked(value != 0 ? 1 : 0), ok = true;
      break;
    case xvtInt:
      if (auto* e = asNumberEdit()) e->SetValue(value), ok = true;
      break;
    case xvtDate:
    case xvtTime:
      if (auto* e = asUXDateTimePicker()) e->SetUXDateTime(static_cast<time_t>(value)), ok = true;
      break;
    case xvtDateTime:
      if (auto* e = asUXDatetimeEdit()) e->SetDateAndTime(static_cast<time_t>(value)), ok = true;
      break;
    case xvtEnum:
    case xvtSet:
      if (auto* e = asFlagsBox()) e->SetChecked(value), ok = true;
      break;
    default:
      break;
  }
  // The flag is replaced only once an editor of the right kind has taken the value; on failure the
  // control keeps its old one. The check box is left as it is.
  if (ok) flag_ = static_cast<int>(flag);
  return ok;
}

bool TCCheckControl::setStrValue(const char* text, unsigned int flag) {
  // Null text empties the editor. The new flag is taken whatever the editor answers.
  setTextValue(text ? text : "");
  flag_ = static_cast<int>(flag);
  return true;
}

bool TCCheckControl::getNumValue(unsigned int* value, uint64_t& flags) {
  // Going through uint32_t prevents sign extension: as a negative int, 0x80000000 would widen to
  // 0xFFFFFFFF80000000 and clearing it would wipe the caller's upper 32 bits.
  const uint64_t f = static_cast<uint32_t>(flag_);
  // Unchecked is a valid answer: the bits are cleared, the value is 0 and the result is true. A
  // control grayed by enable(false) ends here too.
  if (!Checked()) {
    flags &= ~f;
    if (value) *value = 0;
    return true;
  }
  // A checked but disabled control succeeds and leaves both value and flags as the caller had
  // them.
  if (!isEnabled() || !box_->isEnabled()) return true;
  // Set before the editor is read, so the bits are in flags even when the result is false.
  flags |= f;
  unsigned int v = 0;
  switch (type_) {
    case xvtBool:
    case xvtEnum:
    case xvtSet:
      if (!asFlagsBox()) return false;
      v = static_cast<unsigned>(asFlagsBox()->GetChecked());
      break;
    case xvtInt:
      if (!asNumberEdit()) return false;
      v = static_cast<unsigned>(asNumberEdit()->GetValue());
      break;
    case xvtDate:
    case xvtTime:
      if (!asUXDateTimePicker()) return false;
      v = static_cast<unsigned>(asUXDateTimePicker()->GetUXDateTime());
      break;
    case xvtDateTime:
      if (!asUXDatetimeEdit()) return false;
      v = static_cast<unsigned>(asUXDatetimeEdit()->GetDateAndTime());
      break;
    default:
      return false;
  }
  if (value) *value = v;
  return isFilled(true, nullptr);
}

bool TCCheckControl::getStrValue(char* buffer, int size, uint64_t& flags) {
  const uint64_t f = static_cast<uint32_t>(flag_);
  if (!Checked()) {
    flags &= ~f;
    if (buffer && size > 0) buffer[0] = '\0';
    return true;
  }
  if (!isEnabled() || !box_->isEnabled()) return true;
  flags |= f;
  // Without a usable buffer the text is skipped, but the flag and the check for a filled field
  // still count.
  if (buffer && size > 0) {
    const TCString v = getTextValue();
    // Cut to the buffer without splitting a UTF-8 character.
    size_t n = std::min(v.size(), static_cast<size_t>(size - 1));
    while (n > 0 && n < v.size() && (static_cast<unsigned char>(v.data()[n]) & 0xC0) == 0x80) --n;
    // With size 4, "ab" plus a two-byte letter is cut at 3, inside the letter; the loop steps back
    // to 2 and "ab" is copied. A size of 1 yields just the terminator.
    std::memcpy(buffer, v.data(), n);
    buffer[n] = '\0';
  }
  return isFilled(true, nullptr);
}

bool TCCheckControl::isFilled(bool showMessage, const char* fieldName) {
  // A field the user can't see or hasn't checked doesn't hold up the form. isVisible is also false
  // while a parent is hidden.
  if (!mustBeFilled_ || !Checked() || !isVisible()) return true;
  if (!editor_) return true;
  const QByteArray caption = box_->text().toUtf8();
  return editor_->isFilled(showMessage, fieldName ? fieldName : caption.constData());
}

// Reaches direct children only; controls inside nested panels need a call of their own.
void ccSetChecked(QWidget* container, unsigned int flags) {
  for (auto* c : container->findChildren<TCCheckControl*>(QString(), Qt::FindDirectChildrenOnly)) c->setChecked(flags);
}

void ccGetChecked(QWidget* container, unsigned int& flags) {
  // flags is updated, not rebuilt: bits that belong to no control here keep the caller's value.
  for (auto* c : container->findChildren<TCCheckControl*>(QString(), Qt::FindDirectChildrenOnly)) c->getChecked(flags);
}

void ccGrayControls(QWidget* container, unsigned int flags, bool deep) {
  for (QWidget* w : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The search stops at a check control, so its inner widgets aren't walked even when deep is
    // on.
    if (auto* c = qobject_cast<TCCheckControl*>(w))
      c->Gray(flags);
    else if (deep)
      ccGrayControls(w, flags, true);
  }
}

// ---------------------------------------------------------------- TCTreeEditBox

TCTreeEditBox::TCTreeEditBox(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  lay->addWidget(splitter_);
  tree_ = new QTreeWidget(splitter_);
  tree_->setHeaderHidden(true);
  tree_->setMinimumSize(10, 10);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  editors_ = new TCEditorsBox(splitter_);
  editors_->setMinimumSize(10, 10);
  splitter_->addWidget(tree_);
  splitter_->addWidget(editors_);
  splitter_->setStretchFactor(1, 1);
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) { tv1Change(node); });
  // A new box takes a third of its parent's width for the tree.
  if (parent) SetSplitterPos(parent->contentsRect().width() / 3);
}

// The children still exist here; Qt deletes them later, in the base class destructor.
TCTreeEditBox::~TCTreeEditBox() { editors_->Reset(); }

// Setting the same entry again keeps the tree and its selection and just reloads the values. The
// nodes hold plain pointers, so the entry and its sub-entries must outlive their display.
void TCTreeEditBox::setEntry(TCXEditsEntry* entry) {
  if (entry != entry_) {
    entry_ = entry;
    initTreeView();
  }
  editors_->setValues();
}

void TCTreeEditBox::initTreeView() {
  tree_->setUpdatesEnabled(false);
  {
    // Blocked so that removing nodes doesn't reach tv1Change and switch the editors to entries on
    // their way out.
    const QSignalBlocker block(tree_);
    tree_->clear();
  }
  if (!entry_) {
    editors_->setEntry(nullptr);
  } else {
    // Stays null for an entry without a value type of its own; its groups then become top-level
    // nodes.
    QTreeWidgetItem* root = nullptr;
    const TCEditsEntryType type = entry_->getValueType();
    if (type != xvtNone && type != xvtUndef) {
      root = new QTreeWidgetItem(tree_, {QString::fromUtf8(entry_->longName().c_str()).trimmed()});
      root->setData(0, Qt::UserRole, QVariant::fromValue<void*>(entry_));
    }
    initTreeNodes(entry_, root);
    tree_->expandAll();
    // Selecting the first node is what fills the editors, through currentItemChanged and
    // tv1Change. With no nodes that signal doesn't come, so the editors are emptied directly.
    if (tree_->topLevelItemCount() > 0)
      tree_->setCurrentItem(tree_->topLevelItem(0));
    else
      editors_->setEntry(nullptr);
  }
  tree_->setUpdatesEnabled(true);
  checkTreeVisible();
}

// Recurses through the groups in list order. Simple entries get no node.
void TCTreeEditBox::initTreeNodes(TCXEditsEntry* entry, QTreeWidgetItem* parent) {
  TCXEditsList* subs = entry->subEntries();
  for (int i = 0; subs && i < subs->count(); ++i) {
    TCXEditsEntry* s = subs->at(i);
    // A set's sub-entries are its chosen names, edited in one row of its group.
    if (s->isSimple() || s->getValueType() == xvtSet) continue;
    const QString text = QString::fromUtf8(s->longName().c_str()).trimmed();
    auto* node = parent ? new QTreeWidgetItem(parent, {text}) : new QTreeWidgetItem(tree_, {text});
    node->setData(0, Qt::UserRole, QVariant::fromValue<void*>(s));
    initTreeNodes(s, node);
  }
}

void TCTreeEditBox::tv1Change(QTreeWidgetItem* node) {
  // The node is null when the tree loses its current item; the editors then keep what they show.
  if (!entry_ || !node) return;
  editors_->setEntry(static_cast<TCXEditsEntry*>(node->data(0, Qt::UserRole).value<void*>()));
}

void TCTreeEditBox::checkTreeVisible() {
  if (autoHide_) {
    int nodes = 0;
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) ++nodes;
    // A lone node leaves nothing to choose, so the tree gives up its space.
    tree_->setVisible(nodes != 1);
  }
  editors_->realignEditors();
}

void TCTreeEditBox::SetAutoHideTree(bool on) {
  autoHide_ = on;
  // Needed here because checkTreeVisible doesn't touch visibility once auto-hide is off, and a
  // hidden tree would stay hidden.
  if (!on) tree_->setVisible(true);
  checkTreeVisible();
}

void TCTreeEditBox::SetVertical(bool on) {
  vertical_ = on;
  realign();
}

void TCTreeEditBox::SetSplitterPos(int pos) {
  splitterPos_ = pos;
  realign();
}

void TCTreeEditBox::realign() {
  splitter_->setOrientation(vertical_ ? Qt::Vertical : Qt::Horizontal);
  const int total = vertical_ ? splitter_->height() : splitter_->width();
  // The editors get the rest but ask for at least 10: position 100 of 300 gives 100 and 200,
  // position 295 gives 295 and 10.
  splitter_->setSizes({splitterPos_, std::max(10, total - splitterPos_)});
  if (vertical_)
    tree_->resize(tree_->width(), splitterPos_);
  else
    tree_->resize(splitterPos_, tree_->height());
}
