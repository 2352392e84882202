/*
 * Turns each timer event into one step of a countdown held in remain_, which is refilled from
 * period_ when it runs out.
 */
#include "InteractiveTimer.h"

#include <QApplication>
#include <QTimerEvent>
#include <QWidget>

#include "CompoundEdit.h"

TCInteactiveTimer::TCInteactiveTimer(QObject* parent) : QTimer(parent) { setInterval(1000); }

void TCInteactiveTimer::SetPeriod(int seconds) {
  period_ = seconds;
  remain_ = seconds;
  if (seconds > 0)
    start();
  else
    stop();
}

void TCInteactiveTimer::Pause() {
  pausedActive_ = isActive();
  stop();
}

void TCInteactiveTimer::Resume() {
  if (pausedActive_) start();
}

void TCInteactiveTimer::timerEvent(QTimerEvent* event) {
  // Compared before the base handler runs, since a slot on timeout may stop the timer and so
  // change its id.
  const bool ours = event->timerId() == timerId();
  QTimer::timerEvent(event);
  if (ours) Tick();
}

void TCInteactiveTimer::Tick() {
  if (period_ <= 0) return;
  if (onlyIfIdle_) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != mainForm_) return;
  }
  if (--remain_ > 0) {
    emit showRemain(remainText(remain_), remain_);
    return;
  }
  remain_ = period_;
  emit execute();
  // Set again because a slot may run its own event loop, where ticks go on counting; the next
  // period then starts full.
  remain_ = period_;
}

QString TCInteactiveTimer::remainText(int s) {
  QString text;
  // 3605 gives h 1, m 0 and sec 5, so the minutes are left out.
  const int h = s / 3600, m = s % 3600 / 60, sec = s % 60;
  if (h) text += QString::number(h) + zeTr(" ч.");
  if (m) text += QString::number(m) + zeTr(" мин.");
  text += QString::number(sec) + zeTr(" cек.");
  return text;
}
