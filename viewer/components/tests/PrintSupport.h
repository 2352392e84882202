#pragma once
// Shared by the print tests: PDF pages through the poppler tools.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStringList>

// The tool's standard output; ok tells whether it ran and succeeded.
inline QString runTool(const QString& program, const QStringList& args, bool* ok = nullptr) {
  QProcess p;
  p.start(program, args);
  const bool done = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (ok) *ok = done;
  return done ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

inline int pdfPageCount(const QString& pdf) {
  const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
  for (const QString& line : info.split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
  return -1;
}

// The text of each page, in layout order.
inline QStringList pdfPageTexts(const QString& pdf) {
  const QString all = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  QStringList pages = all.split(QLatin1Char('\f'));
  if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
  return pages;
}

// Page `page` (from 1) rendered at `dpi`; copied into the PNG folder under `name` when given.
inline QImage pdfPageImage(const QString& pdf, int page, int dpi, const QString& name = {}) {
  const QString base = pdf + QStringLiteral("-p%1").arg(page);
  const QString n = QString::number(page);
  bool ok = false;
  runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), n,
                                       QStringLiteral("-l"), n, QStringLiteral("-singlefile"), pdf, base},
          &ok);
  if (!ok) return {};
  QImage img(base + QStringLiteral(".png"));
  if (!name.isEmpty() && !img.isNull()) {
    QString dir = qEnvironmentVariable("ZE_TEST_PNG_DIR");
    if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("ze-component-png"));
    QDir().mkpath(dir);
    img.save(QDir(dir).filePath(name + QStringLiteral(".png")));
  }
  return img;
}

// The first column and row (from the left and top) holding ink (a hairline frame at print
// resolution renders as a faint grey); -1 when none.
inline QPoint firstInk(const QImage& img) {
  int left = -1, top = -1;
  for (int x = 0; x < img.width() && left < 0; ++x)
    for (int y = 0; y < img.height(); ++y)
      if (qGray(img.pixel(x, y)) < 250) {
        left = x;
        break;
      }
  for (int y = 0; y < img.height() && top < 0; ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 250) {
        top = y;
        break;
      }
  return {left, top};
}
