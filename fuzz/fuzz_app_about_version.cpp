// A library file from outside read for its version mark: the answer is either the text for a
// file without a mark or four numbers of at most five digits joined by points.
#include <QRegularExpression>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "about/AboutBox.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = QString::fromStdString(fuzzMemoryFile(data, size));
  const QString v = aboutFileVersion(path);
  static const QRegularExpression kOk(QStringLiteral("^\\d{1,5}\\.\\d{1,5}\\.\\d{1,5}\\.\\d{1,5}$"));
  if (v != QString::fromUtf8("Нет данных!") && !kOk.match(v).hasMatch()) std::abort();
  return 0;
}
