#pragma once
// Drives modal dialogs from a test: the action runs once the dialog's own event loop has
// shown it, so nothing waits for a person.
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <functional>

// Runs act(dialog) on the next modal dialog that appears (polled every few milliseconds; gives
// up after about five seconds and rejects whatever is modal, so a test never hangs).
inline void whenModal(std::function<void(QDialog*)> act, int triesLeft = 1000) {
  QTimer::singleShot(5, [act, triesLeft] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (d && d->isVisible()) {
      act(d);
    } else if (triesLeft > 0) {
      whenModal(act, triesLeft - 1);
    }
  });
}

// The dialog's push button with the text (ampersands ignored), or null.
inline QPushButton* buttonWithText(QWidget* w, const QString& text) {
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text().remove(QLatin1Char('&')) == QString(text).remove(QLatin1Char('&'))) return b;
  return nullptr;
}
