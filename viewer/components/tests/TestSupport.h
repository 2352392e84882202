#pragma once
// Shared by the component tests: a private registry file per test program, and PNG output.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

// Points the runtime library's registry at a file of its own for the life of the object.
struct TempRegistry {
  QTemporaryDir dir;
  TempRegistry() { qputenv("ZEX_REGISTRY_FILE", dir.filePath(QStringLiteral("registry")).toUtf8()); }
  ~TempRegistry() { qunsetenv("ZEX_REGISTRY_FILE"); }
};

// True when the image shows something (more than one colour).
inline bool showsSomething(const QImage& img) {
  if (img.isNull()) return false;
  const QRgb first = img.pixel(0, 0);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != first) return true;
  return false;
}

// Renders the widget into <ZE_TEST_PNG_DIR>/<name>.png; false when nothing was drawn.
inline bool savePng(QWidget* w, const QString& name) {
  QString dir = qEnvironmentVariable("ZE_TEST_PNG_DIR");
  if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("ze-component-png"));
  QDir().mkpath(dir);
  const QImage img = w->grab().toImage();
  return showsSomething(img) && img.save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

// Shows the window and waits until it is active, so focus changes deliver their events.
inline bool showActive(QWidget* w) {
  w->show();
  w->activateWindow();
  QApplication::setActiveWindow(w);
  return QTest::qWaitForWindowActive(w);
}

// Types any text (Cyrillic included) as key presses and releases.
inline void typeText(QWidget* w, const QString& text) {
  for (QChar c : text) {
    const int key = c.toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}
