/*
 * An entry's fields are shown as a scrollable column of rows, each with a label, an editor chosen
 * by the value type and, where allowed, a negation button. setEntryEx drives it: it reads the old
 * rows back into the old entry if asked, then rebuilds the rows through createEditors and
 * addEditor. rows_ ties each editor to its label, button and entry, and nearly all look-ups go
 * through it. Values pass through setEditorsValue and getEditorsValue, where the owner's hooks can
 * step in. The box does not own the entries, so they must outlive their rows.
 */
#include "EditorsBox.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "CompoundHistoryEdit.h"
#include "DateTimeEditors.h"
#include "DescriptedFlagsBox.h"
#include "FlagsBox.h"
#include "NumberEdits.h"
#include "zelrtl2/log.h"

namespace {

// One value shared by all boxes; it only grows, as createCEditor meets taller editors.
int& maxHeight() {
  static int h = 0;
  return h;
}

constexpr int kScrollBarRoom = 17;
constexpr int kNoHistoryMark = 0x100;  // the entry's history is not kept

QString q(const TCString& s) { return QString::fromUtf8(s.c_str()); }
TCString t(const QString& s) { return TCString(s.toStdString()); }

}  // namespace

int createdEditorsMaxHeight() { return maxHeight(); }

// The editor comes back hidden, as a child of owner, with its name as object name. The caller
// places and shows it, and must expect null for the types that have no editor.
TCompoundEdit* createCEditor(QWidget* owner, TCEditsEntryType type, const QString& name) {
  TCompoundEdit* e = nullptr;
  switch (type) {
    case xvtNone:
    case xvtUndef:
      return nullptr;
    case xvtBool:
      e = new TCBoolBox(owner);
      break;
    case xvtInt:
      e = new TCNumberEdit(owner);
      break;
    case xvtDate:
    case xvtTime: {
      auto* p = new TUXDateTimePicker(owner);
      p->SetKind(type == xvtDate ? TUXDateTimePicker::dtkDate : TUXDateTimePicker::dtkTime);
      // Auto-graying starts off here; addEditor turns it on before it writes a value.
      p->SetAutoGrayed(false);
      e = p;
      break;
    }
    case xvtDateTime:
      e = new TUXDatetimeEditor(owner);
      break;
    case xvtBinary:
      e = new TCFileNameEdit(owner);
      break;
    case xvtObject:
      e = new TCOIDEdit(owner);
      break;
    case xvtEnum:
    case xvtSet:
    case xvtFlags:
    case xvtNumSet: {
      auto* f = new TCDescriptedFlagsBox(owner);
      f->SetListType(type == xvtEnum ? clsSingleSelection : clsCheckboxes);
      // This fixes the form of the value text: value texts joined by commas for xvtNumSet,
      // descriptor names for xvtSet, and a hexadecimal number for xvtEnum and xvtFlags.
      if (type == xvtNumSet)
        f->SetMultiValues(true);
      else
        f->SetConvertValue(type == xvtSet);
      f->SetRowsVisible(7);
      f->SetName(name);  // also chooses the flags-box descriptor
      e = f;
      break;
    }
    case xvtPassw:
      e = new TCompoundEdit(owner);
      e->setEchoMode(QLineEdit::Password);
      break;
    default: {
      auto* h = new TCompoundHistoryEdit(owner);
      // The registry key and value name are built from the name, so an editor without one keeps no
      // history.
      if (!name.isEmpty()) {
        h->setObjectName(name);
        h->RegInfo().SetKey(TCString(kEditorsHistoryKey) + t(name));
        h->RegInfo().SetValueName(t(name));
        h->SetSaveHistory(true);
        h->setMaxHCount(40);
        h->SetLoadOnFocus(true);
        h->SetRowsVisible(5);
        h->Load();
      }
      e = h;
      break;
    }
  }
  e->setObjectName(name);
  e->hide();
  maxHeight() = std::max(maxHeight(), e->sizeHint().height());
  return e;
}

// ---------------------------------------------------------------- TInjectedSpeedButton

TInjectedSpeedButton::TInjectedSpeedButton(QWidget* parent) : QToolButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::NoFocus);
  setText(QStringLiteral("+"));
  setToolTip(zeTr("Содержит значение"));
  // toggled also fires when code calls setChecked, so the sign and tooltip follow the state
  // whoever changes it.
  connect(this, &QToolButton::toggled, this, [this](bool down) {
    setToolTip(down ? zeTr("Не содержит значение") : zeTr("Содержит значение"));
    setText(down ? QStringLiteral("-") : QStringLiteral("+"));
  });
}

void TInjectedSpeedButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool on = isEnabled();
  // Colours of the class library's 0x00BBGGRR form, written here as RGB.
  p.setPen(QPen(on ? QColor(0x7E, 0x95, 0xA6) : QColor(0xB2, 0xC0, 0xCA), 1));
  p.setBrush(isChecked() ? QColor(0xB9, 0xDC, 0xF6) : QColor(Qt::white));
  // With a one-pixel pen Qt draws the right and bottom edges just outside the rectangle, so it is
  // made one smaller to keep them visible.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  QFont f = font();
  f.setBold(true);
  f.setPointSize(6);
  p.setFont(f);
  p.setPen(on ? QColor(Qt::black) : QColor(0x7E, 0x95, 0xA6));
  p.drawText(rect(), Qt::AlignCenter, isChecked() ? QStringLiteral("-") : QStringLiteral("+"));
}

// ---------------------------------------------------------------- TCEditorsBox

TCEditorsBox::TCEditorsBox(QWidget* parent) : QScrollArea(parent), inner_(new QWidget) {
  // The box sizes inner_ itself in fitClient; a resizable widget would be stretched by the scroll
  // area instead. setWidget also hands inner_ to the scroll area to delete.
  setWidgetResizable(false);
  setWidget(inner_);
  inner_->resize(contentsRect().width(), 0);
}

TCEditorsBox::~TCEditorsBox() = default;

void TCEditorsBox::setEntryEx(TCXEditsEntry* e, bool save) {
  if (!e) {
    if (save) getValues();
    entry_ = nullptr;
    Clear();
    return;
  }
  // The same entry again keeps its rows and only writes the entry's values into them anew.
  if (e == entry_) {
    setValues();
    return;
  }
  // getValues stores through entry_, so it has to run while that still points to the old entry and
  // its rows still exist.
  if (save) getValues();
  entry_ = e;
  createEditors();
}

// Drops the entry without reading the editors back, unlike setEntryEx with a null entry and save
// on.
void TCEditorsBox::Reset() {
  entry_ = nullptr;
  Clear();
}

void TCEditorsBox::Clear() {
  // rows_ holds plain pointers to the widgets deleted next, so it is emptied first.
  rows_.clear();
  // Deleted at once, not later: btnByName searches the children by name and could otherwise find a
  // button of the previous entry.
  for (QWidget* w : inner_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
  inner_->resize(contentsRect().width(), 0);
}

void TCEditorsBox::createEditors() {
  Clear();
  if (!entry_) return;
  const int width = contentsRect().width() - kScrollBarRoom;
  // A simple entry or an xvtSet gets a single row for itself; others get a row for each sub-entry
  // except sequences.
  if (entry_->isSimple() || entry_->getValueType() == xvtSet) {
    addEditor(entry_, width);
  } else {
    TCXEditsList* subs = entry_->subEntries();
    for (int i = 0; i < subs->count(); ++i)
      if (subs->at(i)->getValueType() != xvtSequence) addEditor(subs->at(i), width);
  }
  fitClient();
  if (!rows_.empty()) {
    // Without a vertical scroll bar the editors take its room too.
    const bool noScroll = inner_->height() <= contentsRect().height();
    for (Row& r : rows_)
      if (noScroll) r.editor->resize(r.editor->width() + kScrollBarRoom, r.editor->height());
    realignEditors();
  }
}

TCString TCEditorsBox::captionOf(TCXEditsEntry* e) const {
  return MarkRequiredFields && !e->canEmpty() ? e->longName_nf() : e->longName();
}

// Builds one row below the last: editor, label, optional button, then the settings that depend on
// the type, and the value last. It returns null, with nothing added to rows_, when there is no
// editor for the type or a hook refuses.
TCompoundEdit* TCEditorsBox::addEditor(TCXEditsEntry* e, int width) {
  TCEditsEntryType type = e->getValueType();
  TCString name(*e);
  TCString caption = captionOf(e);
  TCString value = e->getValue();
  // A width of 300 gives a label column of 120; the editor takes what remains after the button's
  // room.
  const int labelColumn = width / 3 + 20;
  const int top = rows_.empty() ? 2 : rows_.back().editor->y() + rows_.back().editor->height() + 5;
  if (OnBeforeCreateEditor && !OnBeforeCreateEditor(this, type, name, caption, value)) return nullptr;
  TCompoundEdit* ed = createCEditor(inner_, type, q(name));
  if (!ed) return nullptr;
  ed->setGeometry(labelColumn + negButtonsWidth() + 1, top, width - labelColumn - 2 - negButtonsWidth(),
                  std::max(ed->sizeHint().height(), 21));
  ed->show();
  // Asked when the editor already has its place but no label yet, so on refusal the editor is all
  // there is to delete.
  if (OnCreateEditor && !OnCreateEditor(this, ed, type, name, caption, value)) {
    delete ed;
    return nullptr;
  }
  ed->setModified(false);

  auto* label = new QLabel(inner_);
  label->setWordWrap(true);
  label->setGeometry(2, top + 2, labelColumn - 2, 10);
  label->setText(q(caption) + QLatin1Char(':'));
  // The wrapped text's height is known only for a given width, so the label gets its height once
  // the column width is set.
  label->resize(labelColumn - 2, std::max(label->heightForWidth(labelColumn - 2), label->sizeHint().height()));
  label->setBuddy(ed);
  label->setToolTip(q(caption));
  label->installEventFilter(this);
  label->show();
  // A label taller than its editor pushes the editor down, since the next row starts from the
  // editor's bottom. With the label at 4 and 40 high and an editor 21 high, the editor moves to
  // 22, ends at 43, and the next row starts at 48.
  if (label->height() > ed->height()) ed->move(ed->x(), label->y() + label->height() - ed->height() - 1);
  ed->setToolTip(q(caption));
  labelsWidth_ = std::max(labelsWidth_, label->width());

  // DebugMode enables the editor whatever the entry or the read-only state says.
  ed->setEnabled(DebugMode || (e->enabled() && !readOnly_));
  label->setEnabled(e->enabled());
  ed->deselect();

  TInjectedSpeedButton* btn = nullptr;
  if (showNeg_ && e->canBeNegative()) {
    btn = new TInjectedSpeedButton(inner_);
    btn->entry = e;
    btn->setObjectName(QStringLiteral("sbtn") + q(*e));
    btn->setGeometry(label->x() + label->width(), ed->y() + 2, negButtonsWidth() - 1, 15);
    btn->setEnabled(!e->checkFlag(XEF_RDONLY));
    btn->setChecked(e->checkFlag(XEF_NEGATIVE));
    btn->show();
    // clicked comes only from the user, so the setChecked calls in setValues and updateEditor do
    // not write back into the entry's flags.
    connect(btn, &QToolButton::clicked, this, [this, btn] { spdbtClick(btn); });
    if (type == xvtString) {
      // A value holding "~" cannot be negated.
      connect(ed, &TCompoundEdit::changed, btn, [ed, btn] {
        if (ed->text().contains(QLatin1Char('~'))) {
          btn->setChecked(false);
          btn->setEnabled(false);
        } else {
          btn->setEnabled(true);
        }
      });
    }
  }
  rows_.push_back({name, ed, label, e, btn});

  if (type == xvtString) {
    if (auto* h = qobject_cast<TCompoundHistoryEdit*>(ed)) {
      if (e->getMaxLength() > 0) h->setMaxLength(e->getMaxLength());
      h->SetTextAsHint(TextAsHint);
      if (e->checkFlag(kNoHistoryMark)) h->SetSaveHistory(false);
      if (SaveValues) h->SetSaveValue(true);
      // The prefix keeps apart the histories of boxes showing fields of the same name: prefix "A"
      // and value name "Title" give "A_Title".
      if (!HistoryPrefix.isEmpty()) h->SetNewValueName(HistoryPrefix + "_" + h->RegInfo().ValueName());
      const TCString& mask = e->getInputMask();
      if (!mask.isEmpty()) h->setInputMask(q(mask));
    }
  } else if (type == xvtDate || type == xvtTime) {
    if (auto* p = qobject_cast<TUXDateTimePicker*>(ed)) {
      // With auto-graying on, the empty text grays the picker, so a field without a value reads
      // back as empty and not as the current date.
      p->SetAutoGrayed(true);
      p->setTextValue("");
      if (p->height() < createdEditorsMaxHeight()) p->resize(p->width(), 21);
      connect(p, &TUXDateTimePicker::grayedChanged, label, [label](bool grayed) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, grayed ? QColor(Qt::gray) : QApplication::palette().color(QPalette::ButtonText));
        label->setPalette(pal);
      });
    }
  }
  // Written after the limit, mask and graying are set, because they decide how the editor takes
  // the value.
  setEditorsValue(ed, value);
  ed->setModified(false);  // the value written in is no edit of the user's
  fitClient();
  return ed;
}

void TCEditorsBox::fitClient() {
  int bottom = 0;
  for (const Row& r : rows_) bottom = std::max({bottom, r.editor->y() + r.editor->height(), r.label->y() + r.label->height()});
  // The box's inner width (known before it is first laid out), less a needed scroll bar.
  int w = contentsRect().width();
  // Content that is too tall brings the vertical scroll bar, whose width is taken off so that no
  // horizontal one is needed.
  if (bottom + 2 > contentsRect().height()) w -= verticalScrollBar()->sizeHint().width();
  inner_->resize(w, bottom + 2);
}

void TCEditorsBox::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // The label column follows the box's width (a box laid out after it was filled starts
  // out narrow).
  const int labelColumn = (contentsRect().width() - kScrollBarRoom) / 3 + 20;
  // Labels are only ever widened here. A box 317 wide inside gives a column of 120 and labels of
  // 118; when the box shrinks they keep their width.
  if (!rows_.empty() && labelColumn - 2 > rows_.front().label->width()) {
    // Reset so that the largest label is measured afresh.
    labelsWidth_ = 0;
    for (Row& r : rows_) {
      r.label->resize(labelColumn - 2, std::max(r.label->heightForWidth(labelColumn - 2), r.label->sizeHint().height()));
      labelsWidth_ = std::max(labelsWidth_, r.label->width());
      if (r.button) r.button->move(r.label->x() + r.label->width(), r.button->y());
      r.editor->move(labelColumn + negButtonsWidth() + 1, r.editor->y());
    }
  }
  // fitClient goes first because realignEditors takes the right edge from the width of inner_.
  fitClient();
  realignEditors();
}

void TCEditorsBox::realignEditors() {
  for (const Row& r : rows_) {
    // An editor moves right to clear the labels but never back left. With labels 118 wide, an
    // editor at 121 moves to 122, and in an inner width of 300 it becomes 176 wide.
    const int left = std::max(r.editor->x(), labelsWidth_ + 4);
    r.editor->setGeometry(left, r.editor->y(), std::max(20, inner_->width() - left - 2), r.editor->height());
  }
}

void TCEditorsBox::SetLabelsWidth(int w) {
  if (w == labelsWidth_) return;
  labelsWidth_ = w;
  realignEditors();
}

void TCEditorsBox::SetReadOnly(bool on) {
  readOnly_ = on;
  for (const Row& r : rows_) r.editor->setEnabled(!on);
}

// ---- values

bool TCEditorsBox::setEditorsValue(TCompoundEdit* editor, const TCString& value) {
  // The hook gets a copy, so the caller's value stays as it was. If it returns true, it has dealt
  // with the value and the editor's own setTextValue is skipped.
  TCString v = value;
  if (OnSetEditorValue && OnSetEditorValue(this, editor, v)) return true;
  return editor->setTextValue(v);
}

bool TCEditorsBox::getEditorsValue(TCompoundEdit* editor, TCString& value) {
  value = editor->getTextValue();
  // Trimmed before the hook sees it. The hook's answer becomes the result, and on false getValues
  // does not store the value.
  value.trim();
  return OnGetEditorValue ? OnGetEditorValue(this, editor, value) : true;
}

bool TCEditorsBox::setValue(const TCString& name, const TCString& value) {
  TCompoundEdit* e = editorByName(name);
  return e && setEditorsValue(e, value);
}

bool TCEditorsBox::getValue(const TCString& name, TCString& value) {
  // Declared outside the try so that the log can name the row being read; -1 there means no row
  // had matched yet.
  int index = -1;
  try {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].name == name) {
        index = static_cast<int>(i);
        return getEditorsValue(rows_[i].editor, value);
      }
    return false;
  } catch (...) {
    csLogFmtText(static_cast<uint32_t>(-1), "Ошибка получения значения поля '%s', listCount = %d, index = %d", name.c_str(),
                 GetEditorCount(), index);
    return false;
  }
}

bool TCEditorsBox::setValues() {
  if (!entry_) return false;
  if (entry_->isSimple()) return setValue(TCString(*entry_), entry_->getValue());
  bool ok = true;
  TCXEditsList* subs = entry_->subEntries();
  for (int i = 0; i < subs->count(); ++i) {
    TCXEditsEntry* s = subs->at(i);
    if (s->getValueType() == xvtNone || s->getValueType() == xvtSequence) continue;  // no row by design
    // setValue stands before ok, so one failed field does not keep the later ones from being
    // written.
    ok = setValue(TCString(*s), s->getValue()) && ok;
    if (showNeg_)
      if (TInjectedSpeedButton* b = btnByName(TCString(*s))) b->setChecked(s->checkFlag(XEF_NEGATIVE));
  }
  return ok;
}

// Stores what can be read and reports false if any field had no editor or was refused; the other
// fields are stored all the same. Without an entry there is nothing to store, which counts as
// success.
bool TCEditorsBox::getValues() {
  if (!entry_) return true;
  if (entry_->isSimple()) {
    TCString v;
    const bool ok = getValue(TCString(*entry_), v);
    if (ok) entry_->setValue(v);
    return ok;
  }
  TCXEditsList* subs = entry_->subEntries();
  bool all = true;
  for (int i = 0; i < subs->count(); ++i) {
    TCXEditsEntry* s = subs->at(i);
    if (s->getValueType() == xvtNone || s->getValueType() == xvtSequence) continue;  // no row by design
    // A sub-entry is read from its own row, even where another shares its name.
    TCompoundEdit* ed = editorOfEntry(s);
    TCString v;
    if (ed && getEditorsValue(ed, v))
      s->setValue(v);
    else
      all = false;
  }
  return all;
}

void TCEditorsBox::updateEditor(TCXEditsEntry* e) {
  TCompoundEdit* ed = editorByName(TCString(*e));
  if (!ed) return;
  const Row* r = rowOf(ed);
  // Names can repeat and the look-up returns the first match, so a row belonging to another entry
  // is left alone.
  if (!r || r->entry != e) return;
  if (auto* h = qobject_cast<TCompoundHistoryEdit*>(ed)) {
    const TCString& mask = e->getInputMask();
    // An entry without a mask clears the one the editor may still have.
    h->setInputMask(e->getValueType() == xvtString && !mask.isEmpty() ? q(mask) : QString());
  }
  ed->setEnabled(DebugMode || (e->enabled() && !readOnly_));
  r->label->setEnabled(e->enabled());
  if (r->button) {
    r->button->setEnabled(e->checkFlag(XEF_CANNEGATIVE) && e->enabled());
    r->button->setChecked(e->checkFlag(XEF_NEGATIVE));
  }
  r->label->setText(q(captionOf(e)) + QLatin1Char(':'));
}

// ---- look-ups

const TCEditorsBox::Row* TCEditorsBox::rowOf(const TCompoundEdit* editor) const {
  // The result points into rows_, so it must not be kept across a change of the rows.
  for (const Row& r : rows_)
    if (r.editor == editor) return &r;
  return nullptr;
}

TCompoundEdit* TCEditorsBox::GetControls(int i) const {
  // An index out of range gives null, which lets currentEditor pass on the -1 it gets when no
  // editor has the focus.
  return i >= 0 && i < GetEditorCount() ? rows_[static_cast<size_t>(i)].editor : nullptr;
}

TCompoundEdit* TCEditorsBox::editorByName(const TCString& name) const {
  for (const Row& r : rows_)
    if (r.name == name) return r.editor;
  return nullptr;
}

TInjectedSpeedButton* TCEditorsBox::btnByName(const TCString& name) const {
  if (!showNeg_) return nullptr;
  // Relies on the "sbtn" plus name that addEditor gives each button.
  return inner_->findChild<TInjectedSpeedButton*>(QStringLiteral("sbtn") + q(name), Qt::FindDirectChildrenOnly);
}

QLabel* TCEditorsBox::labelOf(const TCompoundEdit* editor) const {
  const Row* r = rowOf(editor);
  return r ? r->label : nullptr;
}

TCompoundEdit* TCEditorsBox::editorOfEntry(const TCXEditsEntry* e) const {
  for (const Row& r : rows_)
    if (r.entry == e) return r.editor;
  return nullptr;
}

TCXEditsEntry* TCEditorsBox::entryOfEditor(const TCompoundEdit* editor) const {
  const Row* r = rowOf(editor);
  return r ? r->entry : nullptr;
}

TCXEditsEntry* TCEditorsBox::entryAt(int i) const {
  return i >= 0 && i < GetEditorCount() ? rows_[static_cast<size_t>(i)].entry : nullptr;
}

int TCEditorsBox::currentEditorIndex() const {
  // The focus often sits in an inner widget, such as a picker inside a date editor, so each editor
  // is also asked whether the focused widget belongs to it.
  const QWidget* f = QApplication::focusWidget();
  for (size_t i = 0; i < rows_.size(); ++i)
    if (f && (rows_[i].editor == f || rows_[i].editor->isFocusHandle(f) || rows_[i].editor->isAncestorOf(f)))
      return static_cast<int>(i);
  return -1;
}

TCompoundEdit* TCEditorsBox::currentEditor() const { return GetControls(currentEditorIndex()); }

void TCEditorsBox::focusEditor(const TCString& name) {
  if (TCompoundEdit* e = editorByName(name)) e->setFocus();
}

void TCEditorsBox::focusNext(TCompoundEdit* editor) {
  // Written as i + 1 < size because size() - 1 would wrap round for an empty box. From the last
  // row the focus stays where it is.
  for (size_t i = 0; i + 1 < rows_.size(); ++i)
    if (rows_[i].editor == editor) {
      rows_[i + 1].editor->setFocus();
      return;
    }
}

TCompoundEdit* TCEditorsBox::haseNotFilled() const {
  for (const Row& r : rows_)
    if (zeTrimmed(r.editor->text()).isEmpty() && !r.entry->canEmpty()) return r.editor;
  return nullptr;
}

void TCEditorsBox::enable(bool on) {
  for (const Row& r : rows_) {
    r.label->setEnabled(on);
    r.editor->setEnabled(on);
    // The base colour is set through the editor because the date editors pass it on to pickers
    // with palettes of their own.
    r.editor->setColor(on ? palette().color(QPalette::Base) : palette().color(QPalette::Button));
  }
}

void TCEditorsBox::hideDropped() {
  for (const Row& r : rows_) r.editor->hideDropped();
}

bool TCEditorsBox::haseDropped() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.editor->haseDropped(); });
}

bool TCEditorsBox::isModified() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.editor->isModified(); });
}

void TCEditorsBox::clearModified() {
  for (const Row& r : rows_) r.editor->setModified(false);
}

// ---- events

bool TCEditorsBox::eventFilter(QObject* watched, QEvent* event) {
  // Only the labels have this filter installed, by addEditor; the release is still passed on
  // afterwards.
  if (event->type() == QEvent::MouseButtonRelease)
    if (auto* label = qobject_cast<QLabel*>(watched)) lblClick(label);
  return QScrollArea::eventFilter(watched, event);
}

void TCEditorsBox::lblClick(QLabel* label) {
  QWidget* target = label->buddy();
  // A click on a date or time label switches the value on or off through the grayed state; other
  // labels move the focus to their editor.
  if (auto* p = qobject_cast<TUXDateTimePicker*>(target))
    p->SetGrayed(!p->Grayed());
  else if (target)
    target->setFocus();
}

void TCEditorsBox::spdbtClick(TInjectedSpeedButton* button) {
  TCXEditsEntry* e = button->entry;
  TCompoundEdit* ed = e ? editorOfEntry(e) : nullptr;
  // A negation needs a value to apply to, so the button pops back up for a blank text, a disabled
  // entry or a missing editor. The flag is written afterwards, from the state the button ends in.
  if (!ed || zeTrimmed(ed->text()).isEmpty() || !e->enabled()) button->setChecked(false);
  if (e) e->setFlags(button->isChecked(), XEF_NEGATIVE);
}
