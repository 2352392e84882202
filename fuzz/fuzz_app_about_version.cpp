// A library file from outside read for its version mark: the answer is either the text for a
// file without a mark or four numbers of at most five digits joined by points.
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "about/AboutBox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString path = QString::fromStdString("/tmp/fuzz-app-about-" + std::to_string(getpid()) + ".so");
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  const QString v = aboutFileVersion(path);
  static const QRegularExpression kOk(QStringLiteral("^\\d{1,5}\\.\\d{1,5}\\.\\d{1,5}\\.\\d{1,5}$"));
  if (v != QString::fromUtf8("Нет данных!") && !kOk.match(v).hasMatch()) std::abort();
  return 0;
}
