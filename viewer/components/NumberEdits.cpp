/*
 * Builds three edits that limit what can be typed and interpret the text that results. The number
 * edit stores no separate value: the text is the value, GetValue parses it on demand, and Change
 * rewrites it after an edit. Val2Text serves both directions, since it prints a number and also
 * decides whether a text counts as one. The file-name edit gets its text from a dialog that a
 * process-wide hook can replace. The identifier edit filters keys while typing and leaves the full
 * syntax check to a separate call.
 */
#include "NumberEdits.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

// One shared hook, built on first use, so it is ready even for callers that run during static
// initialisation. An empty function means that no hook is set.
ZeFileDialogHook& fileDialogHook() {
  static ZeFileDialogHook hook;
  return hook;
}

// "Text|*.txt;*.log|All|*" -> "Text (*.txt *.log)", "All (*)".
QStringList qtFilters(const QString& filter) {
  QStringList out;
  const QStringList parts = filter.split(QLatin1Char('|'));
  // Takes complete pairs only: "A|*.a|B" gives just "A (*.a)", and an empty filter gives no
  // entries.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // Both texts go in with one arg call, so a "%2" inside a caption is not taken for a
    // placeholder.
    out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
  }
  return out;
}

constexpr int kFileButtonWidth = 20;

}  // namespace

// ---------------------------------------------------------------- TCNumberEdit

TCNumberEdit::TCNumberEdit(QWidget* parent) : TCompoundEdit(parent) { setText(Val2Text(default_)); }

// Hexadecimal takes precedence over the sign: -1 prints as "FFFFFFFFFFFFFFFF" in hex and as "-1"
// in signed decimal. The output has no prefix and no leading zeros.
QString TCNumberEdit::Val2Text(uint64_t v) const {
  char buf[32];
  if (hex_)
    std::snprintf(buf, sizeof buf, "%" PRIX64, v);
  else if (unsigned_)
    std::snprintf(buf, sizeof buf, "%" PRIu64, v);
  else
    std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(v));
  return QString::fromLatin1(buf);
}

uint64_t TCNumberEdit::GetValue() const {
  const QString t = text();
  // An empty text or a lone sign is a number still being typed and counts as the default.
  if (t.isEmpty() || t == QLatin1String("-") || t == QLatin1String("+")) return default_;
  // Upper case is needed because Val2Text prints upper-case hex digits: "ff" becomes "FF", reads
  // as 255 and matches.
  std::string s = zeTrimmed(t).toUpper().toStdString();
  if (s.size() > 64) s.resize(64);
  if (s.empty()) return default_;
  // Only the canonical form is a number: read it, print it again, and compare.
  char* end = nullptr;
  // The conversion functions set errno on overflow but never clear it, so an old ERANGE would
  // spoil a good number.
  errno = 0;
  uint64_t v = 0;
  if (hex_)
    v = std::strtoull(s.c_str(), &end, 16);
  else if (unsigned_)
    v = std::strtoull(s.c_str(), &end, 10);
  else
    v = static_cast<uint64_t>(std::strtoll(s.c_str(), &end, 10));
  if (end == s.c_str() || errno == ERANGE) return default_;
  // "12x" reads as 12 but prints as "12", so it gives the default, and so does "007". This also
  // stops "-1" in unsigned mode, which strtoull would accept as the largest 64-bit value.
  return Val2Text(v).toStdString() == s ? v : default_;
}

// Bounds are not applied here; callers that want them use CheckBounds or validate.
void TCNumberEdit::SetValue(uint64_t v) { setText(Val2Text(v)); }

bool TCNumberEdit::inRange(uint64_t v) const {
  if (unsigned_) return v >= min_ && v <= max_;
  // Bounds are kept as raw 64-bit patterns. A minimum of -5 is a huge number when read as
  // unsigned, so signed mode must cast both sides before comparing.
  const auto s = static_cast<int64_t>(v);
  return s >= static_cast<int64_t>(min_) && s <= static_cast<int64_t>(max_);
}

// Returns the nearest bound for a value outside. With signed bounds -5 and 10, -7 gives -5 and 12
// gives 10. Equal bounds mean no limit, so the value passes unchanged.
uint64_t TCNumberEdit::CheckBounds(uint64_t v) const {
  if (!UseBounds()) return v;
  if (unsigned_) return v < min_ ? min_ : (v > max_ ? max_ : v);
  const auto s = static_cast<int64_t>(v);
  if (s < static_cast<int64_t>(min_)) return min_;
  if (s > static_cast<int64_t>(max_)) return max_;
  return v;
}

// Clamps to the bounds in force at this moment, so set those first: with 1 to 10, a default of 50
// becomes 10. A new default also replaces the current text.
void TCNumberEdit::SetDefault(uint64_t d) {
  if (d == default_) return;
  default_ = CheckBounds(d);
  SetValue(default_);
}

// Changes only how text is read and printed, and leaves the present text as it is. BtnClick shows
// how to carry a value across.
void TCNumberEdit::SetAllowHex(bool on) {
  if (on == hex_) return;
  hex_ = on;
  if (on && !button_)
    SetAllowConversion(true);
  else
    UpdateButton();
}

void TCNumberEdit::SetAllowConversion(bool on) {
  if (on && !button_) {
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("ConvButton"));
    // Keeps the focus in the edit when the button is clicked.
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setCursor(Qt::ArrowCursor);
    button_->setFixedWidth(fontMetrics().horizontalAdvance(QLatin1Char('H')) + 8 + 6);
    connect(button_, &QToolButton::clicked, this, &TCNumberEdit::BtnClick);
    UpdateButton();
    SetBtnBounds();
    // A child added to a parent that is already visible stays hidden until it is shown.
    button_->show();
    button_->raise();
    // Comes after button_ is set, because UpdateEditRect reserves no room without a button.
    SetEditRect();
  } else if (!on && button_) {
    delete button_;
    button_ = nullptr;
    // Gives the text the room the button had taken.
    setTextMargins(0, 0, 0, 0);
  }
}

void TCNumberEdit::UpdateButton() {
  if (!button_) return;
  button_->setText(hex_ ? QStringLiteral("&h") : QStringLiteral("&d"));
  button_->setToolTip(hex_ ? zeTr("Шестнадцатиричный") : zeTr("Десятичный"));
}

void TCNumberEdit::SetBtnBounds() {
  if (button_) button_->setGeometry(width() - button_->width() - 2, 2, button_->width(), qMax(0, height() - 4));
}

void TCNumberEdit::resizeEvent(QResizeEvent* event) {
  TCompoundEdit::resizeEvent(event);
  SetBtnBounds();
}

bool TCNumberEdit::UpdateEditRect(QRect& rect) {
  if (!button_) return false;
  // Ends the text one pixel before the button: at width 200 with a button 22 wide, the button
  // starts at 176 and the text ends at 175.
  rect.setRight(width() - button_->width() - 2 - 1);
  return true;
}

void TCNumberEdit::BtnClick() {
  // Read before the base changes: decimal "10" must become "A", but read after the switch it would
  // be 16.
  const uint64_t v = GetValue();
  SetAllowHex(!hex_);
  SetValue(v);
}

bool TCNumberEdit::validate(bool showMessage) {
  if (!UseBounds()) return true;
  if (inRange(GetValue())) return true;
  if (showMessage && window() != this) {
    if (QWidget* page = GetParentTabSheet(this)) {
      // A tab page's parent is the stack inside the QTabWidget, so the tab widget is two levels
      // up. The page is brought forward so that the field is visible when it gets the focus.
      if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget())) tabs->setCurrentWidget(page);
    }
    QString msg = zeTr("Значение поля должно лежать между %Ld и %Ld!");
    const QString lo = unsigned_ ? QString::number(min_) : QString::number(static_cast<qint64>(min_));
    const QString hi = unsigned_ ? QString::number(max_) : QString::number(static_cast<qint64>(max_));
    // The markers are filled in by hand, one after the other. Replacing the first leaves the
    // second as the next match, so the order is always minimum, then maximum.
    const qsizetype a = msg.indexOf(QLatin1String("%Ld"));
    if (a >= 0) msg.replace(a, 3, lo);
    const qsizetype b = msg.indexOf(QLatin1String("%Ld"));
    if (b >= 0) msg.replace(b, 3, hi);
    showComponentsError(window(), msg);
    setFocus();
  }
  return false;
}

bool TCNumberEdit::setTextValue(const TCString& text) {
  setText(QString::fromUtf8(text.c_str()));
  return true;
}

TCString TCNumberEdit::getTextValue() { return TCString(text().toStdString()); }

void TCNumberEdit::Change() {
  // The setText in SetValue can lead back here; the flag ends that nested call before it rewrites
  // or reports anything.
  if (normalising_) return;
  // An empty text or a lone sign is left alone, or the user could not clear the field or begin a
  // negative number.
  const QString t = text();
  if (!t.isEmpty() && t != QLatin1String("-") && t != QLatin1String("+")) {
    // The text is rewritten in canonical form (an invalid one becomes the default's text);
    // the owner hears of the change once, with the final text.
    normalising_ = true;
    SetValue(GetValue());
    normalising_ = false;
  }
  TCompoundEdit::Change();
}

void TCNumberEdit::keyPressEvent(QKeyEvent* event) {
  const QString t = event->text();
  // Keys without a printable character (editing, navigation, shortcuts) keep their meaning.
  if (t.isEmpty() || !t[0].isPrint() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    TCompoundEdit::keyPressEvent(event);
    return;
  }
  const QChar c = t[0];
  // isDigit also accepts digits of other scripts, so the range check keeps only 0 to 9.
  bool ok = c.isDigit() && c.unicode() < 0x80;
  if (hex_ && ((c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
    ok = true;
  if (c == QLatin1Char('-') || c == QLatin1Char('+')) ok = !unsigned_;
  // Other printable keys are dropped here. Pasted text does not come this way and is dealt with in
  // Change.
  if (ok) TCompoundEdit::keyPressEvent(event);
}

// ---------------------------------------------------------------- file dialog

ZeFileDialogHook setFileDialogHook(ZeFileDialogHook hook) {
  ZeFileDialogHook old = std::move(fileDialogHook());
  fileDialogHook() = std::move(hook);
  return old;
}

bool runFileDialog(QWidget* parent, const ZeFileDialogRequest& req, QString& chosen) {
  // A hook replaces the dialog entirely, and its answer is returned as it is.
  if (fileDialogHook()) return fileDialogHook()(parent, req, chosen);
  QFileDialog dlg(parent, req.title);
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(req.forSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving may name a new file (and asks before overwriting one); opening needs an existing one.
  dlg.setFileMode(req.forSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const QStringList filters = qtFilters(req.filter);
  if (!filters.isEmpty()) dlg.setNameFilters(filters);
  QString ext = req.defaultExt;
  // ".txt" and "txt" both give the suffix "txt".
  if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
  if (!ext.isEmpty()) dlg.setDefaultSuffix(ext);
  if (!req.fileName.isEmpty()) dlg.selectFile(req.fileName);
  // On cancel, chosen keeps what the caller had in it.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  chosen = dlg.selectedFiles().first();
  return true;
}

// ---------------------------------------------------------------- TCFileNameEdit

TCFileNameEdit::TCFileNameEdit(QWidget* parent) : TCompoundEdit(parent) {
  // Created first, because resizeEvent uses button_ without a check.
  button_ = new QToolButton(this);
  button_->setObjectName(QStringLiteral("FButton"));
  button_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setCursor(Qt::ArrowCursor);
  button_->setFixedWidth(kFileButtonWidth);
  connect(button_, &QToolButton::clicked, this, &TCFileNameEdit::BtnClick);
  SetEditRect();
}

bool TCFileNameEdit::UpdateEditRect(QRect& rect) {
  rect.setRight(width() - kFileButtonWidth - 2 - 1);
  return true;
}

void TCFileNameEdit::resizeEvent(QResizeEvent* event) {
  TCompoundEdit::resizeEvent(event);
  button_->setGeometry(width() - kFileButtonWidth - 2, 2, kFileButtonWidth, qMax(0, height() - 4));
  // The text area depends on the width, so it is worked out again after each resize.
  SetEditRect();
}

void TCFileNameEdit::BtnClick() {
  ZeFileDialogRequest req;
  req.title = DlgTitle;
  req.filter = DlgFilter;
  req.defaultExt = DlgDefExt;
  req.fileName = text();
  req.forSave = UsedForSave;
  QString chosen;
  // The edit text changes only when a file was chosen.
  if (runFileDialog(this, req, chosen)) setText(chosen);
}

// ---------------------------------------------------------------- TCOIDEdit

TCOIDEdit::TCOIDEdit(QWidget* parent) : TCompoundHistoryEdit(parent) {}

void TCOIDEdit::keyPressEvent(QKeyEvent* event) {
  const QString t = event->text();
  // Control characters and shortcuts go on to the base class, so deleting and pasting still work.
  // Pasted text is not filtered and needs validate().
  if (!t.isEmpty() && t[0].isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    const QChar c = t[0];
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.'))) return;
  }
  TCompoundHistoryEdit::keyPressEvent(event);
}

// Accepts "1.2.840" and "2.999"; rejects "1.40" for its second arc, "1.02" for the leading zero
// and "1" for having a single arc.
bool TCOIDEdit::isValidOid(const QString& text) {
  const QStringList arcs = text.split(QLatin1Char('.'));
  if (arcs.size() < 2) return false;
  for (const QString& a : arcs) {
    if (a.isEmpty() || (a.size() > 1 && a[0] == QLatin1Char('0'))) return false;
    for (QChar c : a)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  if (arcs[0].size() != 1 || arcs[0][0] > QLatin1Char('2')) return false;
  // The length is tested first because toInt gives 0 for a number too large for int, and such an
  // arc would then pass as below 40.
  if (arcs[0][0] != QLatin1Char('2') && (arcs[1].size() > 2 || arcs[1].toInt() >= 40)) return false;
  return true;
}

bool TCOIDEdit::validate() { return isValidOid(getUCTextValue()); }
