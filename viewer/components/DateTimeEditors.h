#pragma once
// Date and time editors over Unix times (64-bit time_t inside), giving their value as
// compact digit texts: "yyyymmddhhmmss" (date and time), "yyyymmdd000000" (date) and
// "hhmmss" (time of day).
#include <QDateTimeEdit>
#include <ctime>

#include "CompoundEdit.h"

class QSplitter;
class QDateEdit;
class QTimeEdit;

class TUXDatetimeEditor : public TCompoundEdit {
  Q_OBJECT

 public:
  explicit TUXDatetimeEditor(QWidget* parent = nullptr);

  // The calendar fields shown are those of the time in UTC; 0 leaves the pickers alone.
  void SetDateAndTime(time_t t);
  time_t GetDateAndTime() const;
  int GetDateEditWidth() const;
  void SetDateEditWidth(int w);
  QDateEdit* datePicker() const { return date_; }
  QTimeEdit* timePicker() const { return time_; }

  bool isFocusHandle(const QWidget* widget) const override;
  void SetKeyEvent(KeyHandler handler) override;
  bool setTextValue(const TCString& text) override;
  TCString getTextValue() override;
  void setColor(const QColor& color) override;
  void enable(bool on) override;
  bool Focused() const;

 protected:
  void Change() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void DateTimeChange();
  void TextChange();
  void setPickers(const QDate& d, const QTime& t);

  QSplitter* splitter_;
  QDateEdit* date_;
  QTimeEdit* time_;
  bool updating_ = false;
};

class TUXDateTimePicker : public TCompoundEdit {
  Q_OBJECT

 public:
  enum TDateTimeKind { dtkDate, dtkTime };

  explicit TUXDateTimePicker(QWidget* parent = nullptr);

  TDateTimeKind GetKind() const { return kind_; }
  void SetKind(TDateTimeKind kind);
  // Time kind: seconds of the day; date kind: a Unix time shown as the local date.
  void SetUXDateTime(time_t t);
  time_t GetUXDateTime() const;
  void SetMinDate(time_t t);
  void SetMaxDate(time_t t);
  time_t GetMinDate() const;
  time_t GetMaxDate() const;
  bool Grayed() const { return grayed_; }
  void SetGrayed(bool on);
  bool AutoGrayed() const { return autoGrayed_; }
  void SetAutoGrayed(bool on) { autoGrayed_ = on; }
  QDateTimeEdit* DTPicker() const { return picker_; }

  bool isFocusHandle(const QWidget* widget) const override;
  void SetKeyEvent(KeyHandler handler) override;
  bool setTextValue(const TCString& text) override;
  TCString getTextValue() override;
  void setColor(const QColor& color) override;
  void enable(bool on) override;
  bool Focused() const;

 signals:
  void grayedChanged(bool grayed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void enableEditor(bool on);
  QDateTime fromTime(time_t t, bool* ok) const;
  time_t toTime(const QDateTime& dt) const;

  QDateTimeEdit* picker_;
  TDateTimeKind kind_ = dtkDate;
  bool grayed_ = false;
  bool autoGrayed_ = false;
};
