// A key holder at the installed program's windows, for the real-window road test: loaded with
// LD_PRELOAD into the unchanged program, it starts with the program's QApplication and walks
// the road through the windows as they come, found by their object names and texts: the
// password prompt (a wrong password first, then the right one), the planned key change put
// off until the registration service is set, the settings, the change of both start keys with
// the owner dialog, the status of a request, the certificate fetched, the lock request, the
// program closed. Every step keeps a picture of its window as the X server shows it.
//
// Environment: ZE_ROAD_PASSWORD, ZE_ROAD_WRONG_PASSWORD, ZE_ROAD_NEW_PASSWORD, ZE_ROAD_CENTRE_URL,
// ZE_ROAD_PNG_DIR (the pictures) and ZE_ROAD_REPORT (a text file: one line per step, then
// "PASS", or "FAIL ..." after which the program ends at once with exit code 3).
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <functional>
#include <vector>

namespace {

QString env(const char* name) { return QString::fromUtf8(qgetenv(name)); }

// The texts a window shows: its title, labels, text fields and buttons.
QString textsOf(const QWidget* w) {
  QStringList parts{w->windowTitle()};
  for (const QLabel* l : w->findChildren<QLabel*>())
    if (l->isVisible() && !l->text().isEmpty()) parts << l->text();
  for (const QTextEdit* e : w->findChildren<QTextEdit*>()) parts << e->toPlainText();
  for (const QPlainTextEdit* e : w->findChildren<QPlainTextEdit*>()) parts << e->toPlainText();
  for (const QAbstractButton* b : w->findChildren<QAbstractButton*>())
    if (b->isVisible() && !b->text().isEmpty()) parts << QLatin1Char('[') + b->text() + QLatin1Char(']');
  return parts.join(QLatin1Char('|'));
}

// The window for the report: its class, name and texts (the start of a long one).
QString describe(const QWidget* w) {
  if (w == nullptr) return QStringLiteral("(none)");
  QString texts = textsOf(w).simplified();
  if (texts.size() > 1500) texts = texts.left(1500) + QStringLiteral("...");
  return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('/') + w->objectName() + QLatin1String(": ") +
         texts;
}

class Road : public QObject {
 public:
  // What a step waits for (null until it is there), what is checked of it (an empty text, or
  // why it is wrong), and what the holder does there.
  struct Step {
    QString name;
    std::function<QWidget*()> find;
    std::function<QString(QWidget*)> check;
    std::function<void(QWidget*)> act;
  };

  explicit Road(QObject* parent) : QObject(parent) {
    password_ = env("ZE_ROAD_PASSWORD");
    wrongPassword_ = env("ZE_ROAD_WRONG_PASSWORD");
    newPassword_ = env("ZE_ROAD_NEW_PASSWORD");
    centreUrl_ = env("ZE_ROAD_CENTRE_URL");
    pngDir_ = env("ZE_ROAD_PNG_DIR");
    QDir().mkpath(pngDir_);
    report_.setFileName(env("ZE_ROAD_REPORT"));
    report_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    buildSteps();
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &Road::poll);
    timer_.start();
    clock_.start();
  }

 private:
  // ---- finding windows ----

  // The modal window with the object name, when it is shown.
  static QWidget* modal(const char* objectName) {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || !w->isVisible() || w->objectName() != QLatin1String(objectName)) return nullptr;
    return w;
  }
  // The main window, while no modal window is over it.
  static QWidget* mainWindow() {
    if (QApplication::activeModalWidget() != nullptr) return nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->objectName() == QLatin1String("ZeXViewCtxForm")) return w;
    return nullptr;
  }
  static QWidget* workFrame() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("ZeXViewCtxForm"))
        return w->findChild<QWidget*>(QStringLiteral("workFrame"));
    return nullptr;
  }
  // The window shows the text at least the times given; the program speaks the user's language
  // (Ukrainian by default) or its design language, so a text comes in both.
  static QString needs(QWidget* w, const QStringList& texts, int times = 1) {
    const QString shown = textsOf(w);
    for (const QString& t : texts)
      if (shown.count(t) >= times) return QString();
    return QStringLiteral("not %1 times \"%2\" in %3")
        .arg(times)
        .arg(texts.join(QStringLiteral("\" or \"")), describe(w));
  }

  // ---- what the holder does ----

  static void click(QWidget* button) {
    if (button == nullptr) return;
    // A check box or radio button takes the click on its mark, at its left; a wide one's
    // middle may lie beyond its text.
    QPoint at = button->rect().center();
    if (qobject_cast<QCheckBox*>(button) != nullptr || qobject_cast<QRadioButton*>(button) != nullptr)
      at.setX(qMin(8, at.x()));
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
  }
  // The window's button with the object name, which must be there to be pressed.
  void press(QWidget* w, const char* name) {
    auto* b = w->findChild<QPushButton*>(QLatin1String(name));
    if (b == nullptr || !b->isVisible() || !b->isEnabled())
      return fail(QStringLiteral("button %1 not to be pressed in %2").arg(QLatin1String(name), describe(w)));
    click(b);
  }
  static QPushButton* buttonText(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->isVisible() && b->text().remove(QLatin1Char('&')) == text) return b;
    return nullptr;
  }
  static void type(QWidget* w, const char* name, const QString& text) {
    auto* e = w->findChild<QLineEdit*>(QLatin1String(name));
    if (e == nullptr) return;
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
  }
  // A command of the work frame, clicked on the toolbar where it has a plain button there.
  void command(const char* name) {
    QWidget* frame = workFrame();
    QAction* a = frame != nullptr ? frame->findChild<QAction*>(QLatin1String(name)) : nullptr;
    if (a == nullptr) return fail(QStringLiteral("no command %1").arg(QLatin1String(name)));
    if (!a->isEnabled()) return fail(QStringLiteral("command %1 disabled").arg(QLatin1String(name)));
    for (QObject* o : a->associatedObjects()) {
      auto* b = qobject_cast<QToolButton*>(o);
      if (b != nullptr && b->isVisible() && b->isEnabled() && b->defaultAction() == a && b->menu() == nullptr)
        return click(b);
    }
    a->trigger();
  }
  // The page with the object name of a window's tabs, chosen on their tab bar.
  bool choosePage(QWidget* window, const char* name) {
    QTabWidget* tabs = nullptr;
    QWidget* sheet = window != nullptr ? window->findChild<QWidget*>(QLatin1String(name)) : nullptr;
    for (QObject* p = sheet; p != nullptr && tabs == nullptr; p = p->parent()) tabs = qobject_cast<QTabWidget*>(p);
    const int index = tabs != nullptr ? tabs->indexOf(sheet) : -1;
    if (index < 0 || !tabs->isTabVisible(index)) {
      fail(QStringLiteral("no page %1 shown").arg(QLatin1String(name)));
      return false;
    }
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    if (tabs->currentIndex() == index) return true;
    fail(QStringLiteral("page %1 not chosen").arg(QLatin1String(name)));
    return false;
  }

  // ---- the road ----

  void buildSteps() {
    const auto prompt = [] { return modal("NctxLoadPaswordPrompt"); };
    const auto box = [] { return modal("MessageViewForm"); };
    const auto result = [] { return modal("LogGrabViewForm"); };
    const auto none = [](QWidget*) { return QString(); };
    const auto answer = [this](const char* button) { return [this, button](QWidget* w) { press(w, button); }; };
    // A box's only button, or the one with the text.
    const auto boxButton = [this](const QStringList& texts) {
      return [this, texts](QWidget* w) {
        QPushButton* b = nullptr;
        for (const QString& t : texts)
          if (b == nullptr) b = buttonText(w, t);
        const QList<QPushButton*> all = w->findChildren<QPushButton*>();
        if (b == nullptr && all.size() == 1) b = all.first();
        if (b == nullptr) return fail(QStringLiteral("no button to answer ") + describe(w));
        click(b);
      };
    };
    // The result window's closing button: "Ok" alone, or "Да" when it asks.
    const auto closeResult = [](QWidget* w) {
      auto* yes = w->findChild<QPushButton*>(QStringLiteral("btnYes"));
      click(yes != nullptr && yes->isVisible() ? yes : w->findChild<QPushButton*>(QStringLiteral("btnNo")));
    };
    const auto changeAsked = [](QWidget* w) {
      return needs(w,
                   {QStringLiteral("Виконати зміну ключів зараз?"), QStringLiteral("Выполнить смену ключей сейчас?")});
    };

    steps_ = {
        {QStringLiteral("prompt"), prompt, none,
         [this](QWidget* w) {
           type(w, "PasswordEdit", wrongPassword_);
           press(w, "Button1");
         }},
        {QStringLiteral("wrong_password"), box,
         [](QWidget* w) {
           return needs(w, {QStringLiteral("Неправильний пароль"), QStringLiteral("Неверный пароль")});
         },
         boxButton({})},
        {QStringLiteral("prompt_again"), prompt, none,
         [this](QWidget* w) {
           type(w, "PasswordEdit", password_);
           press(w, "Button1");
         }},
        // The start keys want changing, but the registration service is not set yet.
        {QStringLiteral("change_offered"), result, changeAsked, answer("btnNo")},
        {QStringLiteral("opened"), mainWindow, none, [this](QWidget*) { command("actEditContfig"); }},
        {QStringLiteral("settings"), [] { return modal("ZeXCViewerConfigForm"); }, none,
         [this](QWidget* w) {
           // The address field is a line edit of its own (with a history list).
           auto* edit = w->findChild<QLineEdit*>(QStringLiteral("chedt1"));
           if (edit == nullptr) return fail(QStringLiteral("no address field in ") + describe(w));
           edit->setFocus();
           QTest::keyClicks(edit, centreUrl_);
           auto* jcmp = w->findChild<QRadioButton*>(QStringLiteral("rbJCmp"));
           if (jcmp != nullptr && !jcmp->isChecked()) click(jcmp);
           auto* send = w->findChild<QCheckBox*>(QStringLiteral("chkSendRequests"));
           if (send == nullptr || !send->isEnabled())
             return fail(QStringLiteral("no request switch in ") + describe(w));
           if (!send->isChecked()) click(send);
           if (!send->isChecked() || edit->text() != centreUrl_)
             return fail(QStringLiteral("settings not typed: ") + describe(w));
           if (!shot(w, QStringLiteral("settings_service"))) return;
           // Without a time server of its own the holder turns the time control off.
           if (!choosePage(w, "ts2")) return;
           auto* timeOff = w->findChild<QCheckBox*>(QStringLiteral("chk1"));
           if (timeOff == nullptr) return fail(QStringLiteral("no time-control switch in ") + describe(w));
           if (!timeOff->isChecked()) click(timeOff);
           if (!timeOff->isChecked()) return fail(QStringLiteral("time control still on: ") + describe(w));
           if (!shot(w, QStringLiteral("settings_time"))) return;
           press(w, "btnOk");
         }},
        {QStringLiteral("service_set"), mainWindow, none, [this](QWidget*) { command("actCheckAndChangeKeys"); }},
        {QStringLiteral("change_asked"), result, changeAsked, answer("btnYes")},
        {QStringLiteral("owner_dialog"), [] { return modal("EditUserParmsForm"); }, none,
         [this](QWidget* w) {
           type(w, "PasswordEdit", newPassword_);
           type(w, "PasswordConfirm", newPassword_);
           shot(w, QStringLiteral("owner_dialog_typed"));
           auto* ok = w->findChild<QPushButton*>(QStringLiteral("btnOk"));
           if (ok == nullptr || !ok->isEnabled())
             return fail(QStringLiteral("owner dialog not accepted: ") + describe(w));
           click(ok);
         }},
        // Both kinds of keys made, and their requests sent to the centre.
        {QStringLiteral("keys_changed"), result,
         [](QWidget* w) {
           const QString made = needs(
               w, {QStringLiteral("Згенеровано черговий ключ"), QStringLiteral("Сгенерирован очередной ключ")}, 2);
           return !made.isEmpty() ? made
                                  : needs(w,
                                          {QStringLiteral("успішно надіслано до служби сертифікатів"),
                                           QStringLiteral("успешно отправлен на службу сертификатов")},
                                          2);
         },
         closeResult},
        // Registered, not issued: the request's status, then the certificate.
        {QStringLiteral("requests_registered"), mainWindow, none,
         [this](QWidget* w) {
           if (!choosePage(workFrame(), "ts3") || !shot(w, QStringLiteral("request_chosen"))) return;
           command("actCheckStatus");
         }},
        {QStringLiteral("status"), box,
         [](QWidget* w) {
           return needs(w, {QStringLiteral("Сертификат издан"), QStringLiteral("Сертифікат видано")});
         },
         boxButton({})},
        {QStringLiteral("status_said"), mainWindow, none, [this](QWidget*) { command("actImportCertHTTP"); }},
        // The certificates of both new keys came, and the keys went into service.
        {QStringLiteral("certificate_loaded"), result,
         [](QWidget* w) {
           return needs(
               w, {QStringLiteral("Уведено в дію чергові ключі"), QStringLiteral("Введены в действие очередные ключи")},
               2);
         },
         closeResult},
        {QStringLiteral("new_keys"), mainWindow, none,
         [this](QWidget* w) {
           if (!choosePage(workFrame(), "ts1") || !shot(w, QStringLiteral("signature_certificate_chosen"))) return;
           command("actLockCert");
         }},
        {QStringLiteral("lock_asked"), box,
         [](QWidget* w) {
           return needs(w, {QStringLiteral("Сформувати запит на блокування сертифіката"),
                            QStringLiteral("Сформировать запрос на блокирование сертификата")});
         },
         boxButton({QStringLiteral("Так"), QStringLiteral("Да")})},
        {QStringLiteral("lock_sent"), result,
         [](QWidget* w) {
           return needs(
               w, {QStringLiteral("Посвідчено запит на скасування"), QStringLiteral("Удостоверен запрос на отмену")});
         },
         closeResult},
        {QStringLiteral("done"), mainWindow, none,
         [this](QWidget*) {
           say(QStringLiteral("PASS"));
           report_.close();
           command("actClose");
         }},
    };
  }

  // ---- the walk ----

  void poll() {
    if (busy_ || inShot_ || failed_ || next_ >= steps_.size()) return;
    const Step& step = steps_[next_];
    if (clock_.elapsed() > kStepMillis)
      return fail(QStringLiteral("waited in vain; the modal window: ") + describe(QApplication::activeModalWidget()));
    QWidget* w = step.find();
    if (w == nullptr || w->windowHandle() == nullptr || !w->windowHandle()->isExposed()) {
      seen_ = nullptr;
      // A window the road does not expect (an error, say) ends the walk before long.
      QWidget* other = QApplication::activeModalWidget();
      if (other != stray_) {
        stray_ = other;
        strayClock_.start();
      } else if (other != nullptr && strayClock_.elapsed() > kStrayMillis) {
        fail(QStringLiteral("an unexpected window: ") + describe(other));
      }
      return;
    }
    // Shown: a moment for it to settle and paint before the picture.
    if (seen_ != w) {
      seen_ = w;
      seenClock_.start();
      return;
    }
    if (seenClock_.elapsed() < kSettleMillis) return;
    const QString wrong = step.check(w);
    say(QStringLiteral("%1 %2: %3").arg(next_ + 1, 2, 10, QLatin1Char('0')).arg(step.name, describe(w)));
    if (!wrong.isEmpty()) return fail(wrong);
    if (!shot(w, step.name)) return;
    busy_ = true;
    seen_ = nullptr;
    // The act may open a modal window whose own loop runs this poll again: it runs on its own.
    QTimer::singleShot(0, this, [this, w = QPointer<QWidget>(w)] {
      const Step& s = steps_[next_];
      acting_ = s.name;
      ++next_;
      busy_ = false;
      clock_.restart();
      if (w) s.act(w);
    });
  }

  // The window as the X server shows it, from a grab of the screen; a window not painted yet
  // (one colour, or a black area) is grabbed again a little later, and fails in the end.
  bool shot(QWidget* w, const QString& name) {
    // The road waits meanwhile: a window that comes now is met by the next poll.
    inShot_ = true;
    const auto done = qScopeGuard([this] { inShot_ = false; });
    const QString file = QStringLiteral("%1/%2_%3.png").arg(pngDir_).arg(++shots_, 2, 10, QLatin1Char('0')).arg(name);
    for (int attempt = 0;; ++attempt) {
      // What the last click changed reaches the screen first.
      QTest::qWait(150);
      QScreen* screen = w->screen();
      const QRect frame = w->frameGeometry().intersected(screen->geometry());
      const QPixmap picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
      const QImage image = picture.toImage();
      // Painted: more than a few colours, and black (never a background of the program's
      // light style) only in the text and lines, not over a part of the window.
      QSet<QRgb> colours;
      int samples = 0, black = 0;
      for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
          const QRgb p = image.pixel(x, y);
          colours.insert(p);
          ++samples;
          if (qGray(p) < 16) ++black;
        }
      const bool painted = colours.size() > 8 && black * 5 < samples;
      if (painted || attempt >= 50) {
        picture.save(file);
        if (painted) return true;
        fail(QStringLiteral("the window is blank on the screen: %1 (%2)").arg(file, describe(w)));
        return false;
      }
      QTest::qWait(50);
    }
  }

  void say(const QString& line) {
    if (!report_.isOpen()) return;
    report_.write(line.toUtf8() + '\n');
    report_.flush();
  }

  void fail(const QString& why) {
    if (failed_) return;
    failed_ = true;
    const QString waiting = next_ < steps_.size() ? steps_[next_].name : QStringLiteral("the end");
    say(QStringLiteral("FAIL after %1, waiting for %2: %3").arg(acting_, waiting, why));
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) screen->grabWindow(0).save(pngDir_ + QStringLiteral("/failure_screen.png"));
    report_.close();
    // Nothing of the program is left to end cleanly with windows open: it stops here.
    _exit(3);
  }

  static constexpr qint64 kStepMillis = 180000;
  static constexpr qint64 kSettleMillis = 400;
  static constexpr qint64 kStrayMillis = 45000;

  QString password_, wrongPassword_, newPassword_, centreUrl_, pngDir_;
  QString acting_ = QStringLiteral("the start");
  QFile report_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  int shots_ = 0;
  bool busy_ = false;
  bool inShot_ = false;
  bool failed_ = false;
  QPointer<QWidget> seen_, stray_;
  QElapsedTimer clock_, seenClock_, strayClock_;
  QTimer timer_;
};

void startRoad() {
  // The steps begin once the application's event loops run (the first is the prompt's).
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) new Road(QCoreApplication::instance());
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startRoad)
