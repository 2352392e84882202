// The key-container viewer: reads its command line, starts, and shows the container.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include "workspace/ViewCtxForm.h"
#include "zelrtl2/files.h"
#include "zelrtl2/translate.h"

namespace {

// The settings, system files and update settings live in the user's own folders. Without a home
// folder there is none, and a folder other users share must never stand in for it.
bool userFoldersKnown() {
  if (!getUserDataFolder().isEmpty() && !getUserConfigFolder().isEmpty()) return true;
  const char* text = zmrTranslateString(
      "Не удалось определить домашнюю папку пользователя: переменная окружения HOME не задана, "
      "а учетная запись пользователя ее не указывает. Программа не может быть запущена");
  std::fprintf(stderr, "%s.\n", text);
  const QString platform = QGuiApplication::platformName();
  if (platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal"))
    QMessageBox::critical(nullptr, QString(), QString::fromUtf8(text) + QStringLiteral("."));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  installAbortHook();
  QApplication app(argc, argv);
  if (!userFoldersKnown()) return 1;
  QStringList args = QApplication::arguments();
  if (!args.isEmpty()) args.removeFirst();
  return runViewerProgram(args);
}
