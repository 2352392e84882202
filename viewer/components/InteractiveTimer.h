#pragma once
// TCInteactiveTimer: counts a period of whole seconds down, reports the remaining time every
// second, raises `execute` at zero and starts again. With OnlyIfIdle the count holds while a
// modal dialog other than the main form is open.
#include <QString>
#include <QTimer>

class TCInteactiveTimer : public QTimer {
  Q_OBJECT

 public:
  explicit TCInteactiveTimer(QObject* parent = nullptr);

  int Period() const { return period_; }
  // 0 (or a negative period) stops the timer.
  void SetPeriod(int seconds);
  int remaining() const { return remain_; }
  bool OnlyIfIdle() const { return onlyIfIdle_; }
  void SetOnlyIfIdle(bool on) { onlyIfIdle_ = on; }
  // The form that does not count as a modal dialog (may be null).
  void SetMainForm(QWidget* form) { mainForm_ = form; }

  void Pause();
  void Resume();
  // The text of a remaining time: "1 ч.2 мин.3 cек." (hours and minutes only when not 0).
  static QString remainText(int seconds);

 signals:
  void execute();
  void showRemain(const QString& text, int seconds);

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void Tick();

  int period_ = 0;
  int remain_ = 0;
  bool onlyIfIdle_ = false;
  bool pausedActive_ = false;
  QWidget* mainForm_ = nullptr;
};
