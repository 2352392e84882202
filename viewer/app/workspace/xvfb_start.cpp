// One start of the program in a real window (run under a virtual X display): a test container
// given on the command line, the password typed into the prompt, and a shot of the whole
// screen once the container is shown. Exit code 0 when the window showed the container.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <cstdio>

#include "AppTestKit.h"
#include "WorkspaceTestKit.h"
#include "workspace/ViewCtxForm.h"
#include "workspace/ViewPrivatesFrame.h"

int main(int argc, char** argv) {
  installAbortHook();
  QApplication app(argc, argv);
  apptest::TestEnv env;
  apptest::startCore();
  if (wstest::installShippedFiles().isEmpty()) return 11;
  wstest::KeyCert ca, user;
  wstest::makeKeyCert(ca, "Test CA", nullptr, 3650, true);
  wstest::makeKeyCert(user, "Петренко Петро", &ca);
  const QString container = env.path(QStringLiteral("keys.pfx"));
  if (!wstest::makeContainer(container, "pass12345", &user, {&ca, &user})) return 10;

  int verdict = 20;  // no shot taken
  const QString shot = wstest::pngPath(QStringLiteral("whole_screen.png"));
  whenModal([](QDialog* d) {
    auto* p = qobject_cast<TNctxLoadPaswordPrompt*>(d);
    if (p == nullptr) return d->reject();
    p->PasswordEdit->setText(QStringLiteral("pass12345"));
    p->okClick();
  });
  // Once the container is shown: the whole screen, then the window closes.
  std::function<void(int)> watch = [&](int left) {
    QTimer::singleShot(200, [&, left] {
      TZeXViewCtxForm* form = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TZeXViewCtxForm*>(w); f && f->isVisible()) form = f;
      if (form == nullptr || !form->workFrame()->pagesVisible() || QApplication::activeModalWidget()) {
        if (left > 0) return watch(left - 1);
        verdict = 21;
        QApplication::exit(0);
        return;
      }
      QApplication::processEvents();
      const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
      screen.save(shot);
      const QImage img = screen.toImage();
      QSet<QRgb> colours;
      for (int y = 0; y < img.height(); y += 7)
        for (int x = 0; x < img.width(); x += 7) colours.insert(img.pixel(x, y));
      std::printf("platform %s, screen %dx%d, %lld colours, shot %s\n", qPrintable(QGuiApplication::platformName()),
                  img.width(), img.height(), static_cast<long long>(colours.size()), qPrintable(shot));
      verdict = QGuiApplication::platformName() == QLatin1String("xcb") && colours.size() > 8 ? 0 : 22;
      form->close();
    });
  };
  watch(100);
  const int code = runViewerProgram({QStringLiteral("-noupd"), container});
  return code != 0 ? 30 + code : verdict;
}
