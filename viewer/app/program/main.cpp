// The key-container viewer: reads its command line, starts, and shows the container.
#include <QApplication>

#include "workspace/ViewCtxForm.h"

int main(int argc, char** argv) {
  installAbortHook();
  QApplication app(argc, argv);
  QStringList args = QApplication::arguments();
  if (!args.isEmpty()) args.removeFirst();
  return runViewerProgram(args);
}
