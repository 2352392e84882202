/*
 * Two editors lay Qt pickers over a read-only line edit. The first pairs a date and a time picker
 * and keeps the line's text in step both ways: a picker change rewrites the text, a text change is
 * parsed back into the pickers, and updating_ stops one from setting off the other. The second
 * shows one picker as either a date or a time of day, and adds a grayed state that stands for no
 * value while autoGrayed_ is on. In both, the value text is built from the pickers, not from the
 * line's text.
 */
#include "DateTimeEditors.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QEvent>
#include <QLocale>
#include <QSplitter>
#include <QTimeEdit>
#include <cstdio>

#include "zelrtl2/datetime.h"

namespace {

// The user's short date format with a four-digit year (a two-digit year would not read back)
// and the long time format without its zone name.
QString dateFormat() {
  QString f = QLocale().dateFormat(QLocale::ShortFormat);
  // The test comes first because replacing inside "yyyy" would double it to eight letters;
  // "dd.MM.yy" becomes "dd.MM.yyyy".
  if (!f.contains(QLatin1String("yyyy"))) f.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return f;
}

QString timeFormat() {
  QString f = QLocale().timeFormat(QLocale::LongFormat);
  // Every "t" goes, however many the locale writes, and the blank left behind is trimmed:
  // "HH:mm:ss t" gives "HH:mm:ss".
  f.remove(QLatin1Char('t'));
  return f.trimmed();
}

// sscanf fields that the text does not supply count as 0.
int scanFields(const TCString& text, const char* format, int* f, int n) {
  // Clearing first matters because sscanf leaves the fields after a failed one untouched.
  // "20240315" read with six fields gives 2024, 3, 15, 0, 0, 0, which is midnight of that day.
  for (int i = 0; i < n; ++i) f[i] = 0;
  if (n == 6) return std::sscanf(text.c_str(), format, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
  return std::sscanf(text.c_str(), format, &f[0], &f[1], &f[2]);
}

QColor disabledBase(const QWidget* w) { return w->palette().color(QPalette::Button); }

}  // namespace

// ---------------------------------------------------------------- TUXDatetimeEditor

TUXDatetimeEditor::TUXDatetimeEditor(QWidget* parent) : TCompoundEdit(parent) {
  setReadOnly(true);
  setFrame(false);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setHandleWidth(2);
  splitter_->setChildrenCollapsible(false);
  date_ = new QDateEdit(splitter_);
  date_->setCalendarPopup(true);
  date_->setDisplayFormat(dateFormat());
  time_ = new QTimeEdit(splitter_);
  time_->setDisplayFormat(timeFormat());
  const QDateTime now = QDateTime::currentDateTime();
  date_->setDate(now.date());
  // Rebuilt from whole seconds, so the milliseconds of the current time do not stay hidden in the
  // picker.
  time_->setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
  splitter_->addWidget(date_);
  splitter_->addWidget(time_);
  setFixedHeight(date_->sizeHint().height());
  connect(date_, &QDateEdit::dateChanged, this, &TUXDatetimeEditor::DateTimeChange);
  connect(time_, &QTimeEdit::timeChanged, this, &TUXDatetimeEditor::DateTimeChange);
  // The signals are connected after the pickers got the current time, so the line starts with an
  // empty text while the pickers already show now.
  setText(QString());
}

void TUXDatetimeEditor::resizeEvent(QResizeEvent* event) {
  TCompoundEdit::resizeEvent(event);
  // Widths this small mean the pickers have not been laid out yet. Only then is the split set,
  // slightly in favour of the date (a width of 200 gives 105 and 95); later resizes leave the
  // division to the splitter.
  const bool first = date_->width() <= 7 || splitter_->width() <= 7;
  splitter_->setGeometry(rect());
  if (first) splitter_->setSizes({width() / 2 + 5, qMax(1, width() - width() / 2 - 5)});
}

int TUXDatetimeEditor::GetDateEditWidth() const { return date_ ? date_->width() : 0; }

// The time picker gets the rest, but at least 1, so a w as wide as the editor does not produce a
// zero or negative size.
void TUXDatetimeEditor::SetDateEditWidth(int w) { splitter_->setSizes({w, qMax(1, width() - w)}); }

void TUXDatetimeEditor::SetDateAndTime(time_t t) {
  if (t == 0) return;
  TCWinSysTime st;
  // A time that cannot be converted leaves the pickers and the text as they were.
  if (!time_t2systemtime(t, st)) return;
  setPickers(QDate(st.wYear, st.wMonth, st.wDay), QTime(st.wHour, st.wMinute, st.wSecond));
}

void TUXDatetimeEditor::setPickers(const QDate& d, const QTime& t) {
  // Both pickers first, then the text once: one change for the owner.
  updating_ = true;
  date_->setDate(d);
  time_->setTime(t);
  updating_ = false;
  // updating_ must be off again by now, or DateTimeChange would return without writing the text.
  DateTimeChange();
}

time_t TUXDatetimeEditor::GetDateAndTime() const {
  TCWinSysTime st;
  const QDate d = date_->date();
  const QTime t = time_->time();
  st.wYear = static_cast<uint16_t>(d.year());
  st.wMonth = static_cast<uint16_t>(d.month());
  st.wDay = static_cast<uint16_t>(d.day());
  st.wHour = static_cast<uint16_t>(t.hour());
  st.wMinute = static_cast<uint16_t>(t.minute());
  st.wSecond = static_cast<uint16_t>(t.second());
  st.wMilliseconds = static_cast<uint16_t>(t.msec());
  return systemtime2time_t(st);
}

bool TUXDatetimeEditor::setTextValue(const TCString& text) {
  // An empty text counts as accepted and changes nothing, so the pickers keep their date and time.
  if (text.isEmpty()) return true;
  int f[6];
  scanFields(text, "%4d%02d%02d%02d%02d%02d", f, 6);
  const QDate d(f[0], f[1], f[2]);
  const QTime t(f[3], f[4], f[5]);
  // The number of fields read is not checked; validity decides instead. A text without a day
  // leaves f[2] at 0, QDate rejects it, and nothing is changed.
  if (!d.isValid() || !t.isValid()) return false;
  setPickers(d, t);
  return true;
}

TCString TUXDatetimeEditor::getTextValue() {
  const QDate d = date_->date();
  const QTime t = time_->time();
  return TCString::format("%04d%02d%02d%02d%02d%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                          t.second());
}

bool TUXDatetimeEditor::isFocusHandle(const QWidget* widget) const {
  return widget && (widget == this || widget == date_ || widget == time_ || date_->isAncestorOf(widget) ||
                    time_->isAncestorOf(widget));
}

void TUXDatetimeEditor::SetKeyEvent(KeyHandler handler) {
  keyHandler_ = std::move(handler);
  // Key events go to the widget that has the focus, so the line and both pickers have to be
  // watched.
  watchKeys(this);
  watchKeys(date_);
  watchKeys(time_);
}

void TUXDatetimeEditor::setColor(const QColor& color) {
  TCompoundEdit::setColor(color);
  for (QWidget* w : {static_cast<QWidget*>(date_), static_cast<QWidget*>(time_)}) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, color);
    w->setPalette(p);
  }
}

void TUXDatetimeEditor::enable(bool on) {
  setEnabled(on);
  date_->setEnabled(on);
  time_->setEnabled(on);
}

bool TUXDatetimeEditor::Focused() const {
  // The calendar pops up in a window of its own, so while it is open the date picker may not have
  // the focus although the user is still working in this editor.
  const bool calendarOpen = date_->calendarWidget() && date_->calendarWidget()->isVisible();
  return hasFocus() || date_->hasFocus() || calendarOpen || time_->hasFocus();
}

// Writes both pickers into the text with the same two formats TextChange parses with; the single
// blank between them is where TextChange splits. While updating_ is set the call does nothing.
void TUXDatetimeEditor::DateTimeChange() {
  if (updating_) return;
  const QLocale loc;
  setText(loc.toString(date_->date(), dateFormat()) + QLatin1Char(' ') + loc.toString(time_->time(), timeFormat()));
}

void TUXDatetimeEditor::TextChange() {
  const QString trimmed = zeTrimmed(text());
  if (trimmed != text()) {
    setText(trimmed);
    return;  // the rewrite comes back here
  }
  // Only the first blank splits, so a blank inside the time stays with it: "15.03.2024 9:30:00 AM"
  // gives "15.03.2024" and "9:30:00 AM". With either part missing the pickers stay as they are.
  const qsizetype blank = trimmed.indexOf(QLatin1Char(' '));
  if (blank < 0) return;
  const QString datePart = trimmed.left(blank + 1).trimmed();
  if (datePart.isEmpty()) return;
  const QString timePart = trimmed.mid(blank + 1).trimmed();
  if (timePart.isEmpty()) return;
  const QLocale loc;
  // Without the flag, setDate would call DateTimeChange and rewrite the text with the old time
  // before the new time has been taken over.
  updating_ = true;
  const QDate d = loc.toDate(datePart, dateFormat());
  // The time is applied only together with a valid date; with a valid date and an unreadable time,
  // the date alone changes.
  if (d.isValid()) {
    date_->setDate(d);
    const QTime t = loc.toTime(timePart, timeFormat());
    if (t.isValid()) time_->setTime(t);
  }
  updating_ = false;
}

void TUXDatetimeEditor::Change() {
  // The pickers are brought into line with the text before the base class handles the change.
  TextChange();
  TCompoundEdit::Change();
}

// ---------------------------------------------------------------- TUXDateTimePicker

TUXDateTimePicker::TUXDateTimePicker(QWidget* parent) : TCompoundEdit(parent) {
  setReadOnly(true);
  setFrame(false);
  picker_ = new QDateTimeEdit(this);
  picker_->setObjectName(QStringLiteral("DTPicker"));
  picker_->installEventFilter(this);
  connect(picker_, &QDateTimeEdit::dateTimeChanged, this, [this] { emit changed(); });
  // The picker's inner widgets receive mouse events themselves, so each needs the filter for a
  // double click to reach eventFilter.
  for (QWidget* child : picker_->findChildren<QWidget*>()) child->installEventFilter(this);
  const QDateTime now = QDateTime::currentDateTime();
  picker_->setDateTime(QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second())));
  kind_ = dtkTime;  // so that SetKind applies the date kind's format
  SetKind(dtkDate);
  setFixedHeight(picker_->sizeHint().height());
  setText(QString());
}

void TUXDateTimePicker::resizeEvent(QResizeEvent* event) {
  TCompoundEdit::resizeEvent(event);
  picker_->setGeometry(rect());
}

void TUXDateTimePicker::SetKind(TDateTimeKind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  if (kind == dtkDate) {
    picker_->setDisplayFormat(dateFormat());
    picker_->setCalendarPopup(true);
  } else {
    picker_->setCalendarPopup(false);
    picker_->setDisplayFormat(timeFormat());
  }
}

QDateTime TUXDateTimePicker::fromTime(time_t t, bool* ok) const {
  *ok = false;
  TCWinSysTime st;
  if (!time_t2localtime(t, st)) return {};
  // The fields are checked again as Qt values; callers may use the result only when ok was set to
  // true.
  const QDate d(st.wYear, st.wMonth, st.wDay);
  const QTime tm(st.wHour, st.wMinute, st.wSecond);
  *ok = d.isValid() && tm.isValid();
  return QDateTime(d, tm);
}

time_t TUXDateTimePicker::toTime(const QDateTime& dt) const {
  // The local date read back as local midnight: shown and stored convert once each way.
  TCWinSysTime st;
  // Only the day is copied, so the time of day held in dt has no effect on the result.
  st.wYear = static_cast<uint16_t>(dt.date().year());
  st.wMonth = static_cast<uint16_t>(dt.date().month());
  st.wDay = static_cast<uint16_t>(dt.date().day());
  return st.asTime_t(true);
}

void TUXDateTimePicker::SetUXDateTime(time_t t) {
  // With autoGrayed_ on, 0 means no value and grays the picker, and any other time brings it back
  // first. With it off, 0 is ignored.
  if (autoGrayed_) {
    if (t == 0) {
      SetGrayed(true);
      return;
    }
    SetGrayed(false);
  }
  if (t == 0) return;
  if (kind_ == dtkTime) {
    // 45296 gives 12:34:56. 86400 would be hour 24, which QTime rejects, so the picker keeps its
    // time.
    const QTime tm(static_cast<int>(t / 3600), static_cast<int>(t % 3600 / 60), static_cast<int>(t % 60));
    if (t > 0 && tm.isValid()) picker_->setTime(tm);
    return;
  }
  bool ok = false;
  const QDateTime dt = fromTime(t, &ok);
  if (ok) picker_->setDate(dt.date());
}

time_t TUXDateTimePicker::GetUXDateTime() const {
  if (kind_ == dtkTime) {
    const QTime t = picker_->time();
    // The reverse of the split in SetUXDateTime: 12:34:56 gives 43200 + 2040 + 56 = 45296.
    return t.hour() * 3600 + t.minute() * 60 + t.second();
  }
  return toTime(picker_->dateTime());
}

void TUXDateTimePicker::SetMinDate(time_t t) {
  bool ok = false;
  // Both 0 and a time that cannot be converted leave ok false, which removes the limit.
  const QDateTime dt = t ? fromTime(t, &ok) : QDateTime();
  if (ok)
    picker_->setMinimumDate(dt.date());
  else
    picker_->clearMinimumDate();
}

void TUXDateTimePicker::SetMaxDate(time_t t) {
  bool ok = false;
  const QDateTime dt = t ? fromTime(t, &ok) : QDateTime();
  if (ok)
    picker_->setMaximumDate(dt.date());
  else
    picker_->clearMaximumDate();
}

time_t TUXDateTimePicker::GetMinDate() const {
  // A fresh editor supplies Qt's default limit to compare with; a picker still at that default has
  // no limit set, and the answer is 0.
  QDateTimeEdit probe;
  if (picker_->minimumDate() == probe.minimumDate()) return 0;
  return toTime(QDateTime(picker_->minimumDate(), QTime(0, 0)));
}

time_t TUXDateTimePicker::GetMaxDate() const {
  QDateTimeEdit probe;
  if (picker_->maximumDate() == probe.maximumDate()) return 0;
  return toTime(QDateTime(picker_->maximumDate(), QTime(0, 0)));
}

bool TUXDateTimePicker::setTextValue(const TCString& text) {
  if (autoGrayed_) {
    if (text.isEmpty()) {
      SetGrayed(true);
      return true;
    }
    SetGrayed(false);
  }
  int f[3];
  if (kind_ == dtkTime) {
    if (scanFields(text, "%02d%02d%02d", f, 3) != 3) return true;
    const QTime t(f[0], f[1], f[2]);
    if (!t.isValid()) return false;
    picker_->setTime(t);
  } else {
    // The date is read from the first eight digits and the rest ignored, so the "20240315000000"
    // that getTextValue writes reads back as the same day. Fewer than three fields leave the
    // picker unchanged.
    if (scanFields(text, "%04d%02d%02d", f, 3) != 3) return true;
    const QDate d(f[0], f[1], f[2]);
    if (!d.isValid()) return false;
    picker_->setDate(d);
  }
  return true;
}

TCString TUXDateTimePicker::getTextValue() {
  if (autoGrayed_ && grayed_) return TCString();
  if (kind_ == dtkTime) {
    const QTime t = picker_->time();
    // Only midnight itself reads as no time; 00:30:00 is a time like any other.
    if (t.hour() == 0 && t.minute() == 0 && t.second() == 0) return TCString();
    return TCString::format("%02d%02d%02d", t.hour(), t.minute(), t.second());
  }
  const QDate d = picker_->date();
  if (!d.isValid()) return TCString();
  return TCString::format("%04d%02d%02d000000", d.year(), d.month(), d.day());
}

void TUXDateTimePicker::SetGrayed(bool on) {
  // Callers set the state without checking it first; the signals below go out only when it really
  // changes.
  if (on == grayed_) return;
  grayed_ = on;
  enableEditor(!on);
  emit grayedChanged(on);
  if (autoGrayed_) emit changed();  // the value text comes and goes with the state
}

void TUXDateTimePicker::enableEditor(bool on) {
  picker_->setEnabled(on);
  QPalette p = picker_->palette();
  p.setColor(QPalette::Base, on ? palette().color(QPalette::Base) : disabledBase(this));
  picker_->setPalette(p);
}

bool TUXDateTimePicker::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the double click before the picker does, and returning true keeps it from the
  // picker.
  if (event->type() == QEvent::MouseButtonDblClick && autoGrayed_) {
    SetGrayed(!grayed_);
    return true;
  }
  return TCompoundEdit::eventFilter(watched, event);
}

bool TUXDateTimePicker::isFocusHandle(const QWidget* widget) const {
  // An open calendar counts as focus here whatever widget is asked about, even null.
  // calendarPopup() is tested first because the time kind has no calendar to ask for.
  const bool calendarOpen = picker_->calendarPopup() && picker_->calendarWidget() &&
                            picker_->calendarWidget()->isVisible();
  return calendarOpen || (widget && (widget == this || widget == picker_ || picker_->isAncestorOf(widget)));
}

void TUXDateTimePicker::SetKeyEvent(KeyHandler handler) {
  keyHandler_ = std::move(handler);
  watchKeys(this);
  watchKeys(picker_);
}

void TUXDateTimePicker::setColor(const QColor& color) {
  TCompoundEdit::setColor(color);
  QPalette p = picker_->palette();
  p.setColor(QPalette::Base, color);
  picker_->setPalette(p);
}

void TUXDateTimePicker::enable(bool on) {
  setEnabled(on);
  // Enabling the editor must not wake a grayed picker; that is left to SetGrayed(false).
  picker_->setEnabled(on && !grayed_);
}

bool TUXDateTimePicker::Focused() const { return hasFocus() || picker_->hasFocus() || picker_->isAncestorOf(focusWidget()); }
