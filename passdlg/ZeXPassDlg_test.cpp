// The built-in password dialogs, driven through the API library's exported
// calls in a Qt application: texts by language, when OK is offered, what the
// caller gets, and the new password's quality loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <deque>
#include <functional>

#include "zelrtl2/password.h"
#include "zelrtl2/translate.h"
#include "zex/ZeXDevices.h"

namespace {

// Acts on the application's modal windows one after another as they come up,
// while the exported call runs the dialog's event loop. A window nobody
// expected is rejected, so a fault ends the call instead of hanging the test.
class ModalDriver : public QObject {
 public:
  using Step = std::function<void(QWidget*)>;
  // The timer fires inside the event loop that the dialog's exec() runs, which is how the driver
  // gets to act while the exported call is still blocking the test function.
  explicit ModalDriver(QObject* parent = nullptr) : QObject(parent) {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
    clock_.start();
  }
  // Steps are consumed strictly in the order they were added, each bound to the object name of the
  // window it expects.
  void then(const char* objectName, Step step) { steps_.push_back({QString::fromLatin1(objectName), std::move(step)}); }
  // True once every step has been started, not necessarily passed; a failed check inside a step is
  // recorded by the test framework.
  bool done() const { return steps_.empty(); }
  QStringList seen;  // the object names of the windows handled, in order

 private:
  // Handles at most one window per tick: finds the active modal one, skips it if already handled,
  // then either runs the next step on it or closes it.
  void poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    // After a failed check the window the step left open is closed.
    if (QTest::currentTestFailed()) {
      // Deferred until this handler has returned. With the window as context, the call is dropped
      // if the window is destroyed first.
      QTimer::singleShot(0, modal, [modal] { modal->close(); });
      return;
    }
    // A window is handled once for each time it comes to the top. When a box has been handled in
    // between, last_ points to the box, so the dialog underneath counts as new and gets the next
    // step.
    if (modal == last_) return;
    // Checked before last_ is set, so a window not yet shown is tried again on the next tick.
    if (!modal->isVisible()) return;
    last_ = modal;
    seen << modal->objectName();
    // A window is closed when no step is left, when its name is not the next one, or when more
    // than 120000 ms have passed since construction. Its name is in seen by then, and an unmatched
    // step stays queued, so done() reports false.
    if (steps_.empty() || steps_.front().name != modal->objectName() || clock_.elapsed() > 120000) {
      QTimer::singleShot(0, modal, [modal] { modal->close(); });
      return;
    }
    // Taken off the queue before it runs, so the queue already shows the next step while this one
    // acts.
    Step step = std::move(steps_.front().step);
    steps_.pop_front();
    step(modal);
  }
  struct Item {
    QString name;
    Step step;
  };
  std::deque<Item> steps_;
  QTimer timer_;
  QElapsedTimer clock_;
  // Becomes null when the window is destroyed, so a later dialog that happens to get the same
  // address is not mistaken for it.
  QPointer<QWidget> last_;
};

template <class T>
T* child(QWidget* w, const char* name) {
  // Searches all descendants; null when none has both this type and this name.
  return w->findChild<T*>(QString::fromLatin1(name));
}

// Finds by text because the prompt labels of the new-password dialog carry no object name.
bool hasLabel(QWidget* w, const QString& text) {
  for (QLabel* l : w->findChildren<QLabel*>())
    if (l->text() == text) return true;
  return false;
}

// A failed check here returns from this helper only, and the calling step continues. The click is
// synchronous: the dialog's done() has run by the time it returns.
void click(QWidget* w, const char* button) {
  QPushButton* b = child<QPushButton>(w, button);
  QVERIFY(b != nullptr);
  QVERIFY(b->isEnabled());
  b->click();
}

// Clicks from the event loop rather than from the driver's own step, so that a
// box the click brings up is met by the driver too.
void clickLater(QWidget* w, const char* button) {
  QPushButton* b = child<QPushButton>(w, button);
  QVERIFY(b != nullptr);
  QVERIFY(b->isEnabled());
  QTimer::singleShot(0, b, [b] { b->click(); });
}

// Sets the current language through a translation table of that language.
void useLanguage(int language, const QByteArray& entries = {}) {
  // The file is removed when this function ends, so the table has to be loaded before that.
  QTemporaryFile file;
  QVERIFY(file.open());
  file.write(QByteArray("@language ") + QByteArray::number(language) + " test\n" + entries);
  // Closing flushes the text to disk for the reader, while the temporary file keeps its name.
  file.close();
  QCOMPARE(initTranslationSystem(file.fileName().toUtf8().constData(), language), 0u);
  QCOMPARE(getCurrentLanguageID(), language);
}

}  // namespace

// The tests share one pattern: queue the driver's steps, make the blocking exported call, then
// check its result and that no step is left. The steps may capture locals by reference because
// they run during that call.
class PassDlgTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each data row too. It passes null in place of the callbacks, so that the calls
  // reach the dialogs, and sets a minimum of 8 with no maximum.
  void init() {
    registerPCBK(nullptr, nullptr, nullptr, nullptr);
    setPassMinMax(8, 0);
  }
  // Runs after failed tests as well, so a language or limit set by one test does not leak into the
  // next.
  void cleanup() {
    clearTranslations();
    setPassMinMax(8, 0);
  }

  void accessDialogTexts_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("design language") << 1 << "Доступ к носителю ключей" << "Введите пароль доступа к носителю"
                                     << "Принять" << "Отменить";
    QTest::newRow("Ukrainian") << 2 << "Доступ до носія ключів" << "Введіть пароль доступу до носія" << "Прийняти"
                               << "Відмінити";
  }
  void accessDialogTexts() {
    QFETCH(int, language);
    QFETCH(QString, caption);
    QFETCH(QString, label);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);
    useLanguage(language);
    ModalDriver driver;
    driver.then("ZeXPassAccessDialog", [&](QWidget* d) {
      QCOMPARE(d->windowTitle(), caption);
      QCOMPARE(child<QLabel>(d, "label103")->text(), label);
      QCOMPARE(child<QPushButton>(d, "button1")->text(), ok);
      QCOMPARE(child<QPushButton>(d, "button2")->text(), cancel);
      QVERIFY(child<QLabel>(d, "icon111") != nullptr);
      QLineEdit* edit = child<QLineEdit>(d, "edit101");
      QCOMPARE(edit->echoMode(), QLineEdit::Password);
      // OK only while something is typed.
      QVERIFY(!child<QPushButton>(d, "button1")->isEnabled());
      QTest::keyClicks(edit, "Se");
      QVERIFY(child<QPushButton>(d, "button1")->isEnabled());
      edit->clear();
      QVERIFY(!child<QPushButton>(d, "button1")->isEnabled());
      // The field was emptied just before, so the expected result is this text alone, without the
      // earlier two letters.
      QTest::keyClicks(edit, "Secret-77");
      click(d, "button1");
    });
    char buffer[64];
    // Filling with a non-zero byte makes the comparison below depend on the terminator the call
    // writes.
    memset(buffer, 'x', sizeof buffer);
    QVERIFY(getPassSDKDlg(buffer, sizeof buffer, nullptr));
    QVERIFY(driver.done());
    QCOMPARE(buffer, "Secret-77");
  }

  void accessDialogAnswers_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("end");  // the button pressed, or "close"
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("Cyrillic") << "Пароль-2026" << 64 << "button1" << true << QByteArray("Пароль-2026");
    // Seven bytes and the terminator fill a room of 8 exactly.
    QTest::newRow("just fits the room") << "Secret-" << 8 << "button1" << true << QByteArray("Secret-");
    // The room of 512 would hold all 300 characters, so the cut to 255 comes from the field's own
    // limit.
    QTest::newRow("at most 255 characters") << QString(300, QLatin1Char('a')) << 512 << "button1" << true
                                            << QByteArray(255, 'a');
    QTest::newRow("cancelled") << "Secret-77" << 64 << "button2" << false << QByteArray();
    QTest::newRow("closed") << "Secret-77" << 64 << "close" << false << QByteArray();
  }
  void accessDialogAnswers() {
    QFETCH(QString, typed);
    QFETCH(int, size);
    QFETCH(QString, end);
    QFETCH(bool, ok);
    QFETCH(QByteArray, password);
    ModalDriver driver;
    driver.then("ZeXPassAccessDialog", [&](QWidget* d) {
      child<QLineEdit>(d, "edit101")->setText(typed);
      // Closing the window must give the same answer as the cancel button.
      if (end == QLatin1String("close"))
        d->close();
      else
        click(d, end.toLatin1().constData());
    });
    // The buffer is always 512 bytes, whatever size the call is told, so only the size argument
    // limits what the dialog accepts.
    QByteArray buffer(512, 'x');
    QCOMPARE(getPassSDKDlg(buffer.data(), static_cast<unsigned>(size), nullptr), ok);
    QVERIFY(driver.done());
    if (ok) QCOMPARE(QByteArray(buffer.constData()), password);
  }

  // A password whose bytes do not fit the caller's buffer is refused inside the
  // dialog, which stays open with what was typed; nothing is ever cut. One that
  // just fits is taken whole.
  void unfittingPasswordIsRefused_data() {
    QTest::addColumn<bool>("newPassword");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("tooLong");
    QTest::addColumn<QString>("boxText");
    // The number in the text is the room for characters: a buffer of 64 less the terminator.
    const QString design = QStringLiteral("Пароль не помещается в 63 байт (буква кириллицы занимает два байта)!");
    QTest::newRow("access, ASCII") << false << 1 << QString(70, QLatin1Char('a')) << design;
    // 32 Cyrillic letters are 64 bytes, one more than the buffer holds.
    QTest::newRow("access, Cyrillic one byte over") << false << 1 << QString(32, QChar(u'Ж')) << design;
    // These are 40 characters, enough for the minimum of 8, so OK is offered and only the byte
    // count, 36 * 2 + 4 = 76, stands in the way.
    QTest::newRow("new password") << true << 1 << QString(36, QChar(u'Ж')) + QStringLiteral("2026") << design;
    QTest::newRow("new password, translated")
        << true << 2 << QString(36, QChar(u'Ж')) + QStringLiteral("2026")
        << QStringLiteral("Пароль не вміщується в 63 байт (літера кирилиці займає два байти)!");
  }
  void unfittingPasswordIsRefused() {
    QFETCH(bool, newPassword);
    QFETCH(int, language);
    QFETCH(QString, tooLong);
    QFETCH(QString, boxText);
    // The table's key holds the %s placeholder, not the number, so the lookup must take place
    // before the number is put in.
    const QString translation = QStringLiteral(
        "Пароль не помещается в %s байт (буква кириллицы занимает два байта)!\t"
        "Пароль не вміщується в %s байт (літера кирилиці займає два байти)!\n");
    useLanguage(language, language == 2 ? translation.toUtf8() : QByteArray());
    const QString fitting = QString(31, QChar(u'Ж')) + QStringLiteral("7");  // 63 bytes
    const char* dialogName = newPassword ? "ZeXNewPassDialog" : "ZeXPassAccessDialog";
    const auto typeIn = [newPassword](QWidget* d, const QString& password) {
      child<QLineEdit>(d, "edit101")->setText(password);
      // The new-password dialog offers OK only when both fields agree.
      if (newPassword) child<QLineEdit>(d, "edit102")->setText(password);
    };
    ModalDriver driver;
    QPointer<QWidget> first;
    driver.then(dialogName, [&](QWidget* d) {
      first = d;
      typeIn(d, tooLong);
      clickLater(d, "button1");
    });
    driver.then("ZeXPassRoomBox", [&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      QCOMPARE(box->text(), boxText);
      box->accept();
    });
    driver.then(dialogName, [&](QWidget* d) {
      // The same dialog, still holding what was typed.
      QVERIFY(d == first.data());
      QCOMPARE(child<QLineEdit>(d, "edit101")->text(), tooLong);
      // Changing the first field disables OK until the second one matches again, so both must be
      // set before the click is queued.
      typeIn(d, fitting);
      clickLater(d, "button1");
    });
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    const bool ok = newPassword ? makePassSDKDlg(buffer, sizeof buffer, nullptr)
                                : getPassSDKDlg(buffer, sizeof buffer, nullptr);
    QVERIFY(driver.done());
    // The dialog appears twice in the list although it is one window: the box came on top of it in
    // between.
    QCOMPARE(driver.seen, QStringList({dialogName, "ZeXPassRoomBox", dialogName}));
    QVERIFY(ok);
    QCOMPARE(QByteArray(buffer), fitting.toUtf8());
  }

  void newPasswordTexts_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");
    // Labels are compared exactly, so the trailing space in the second one counts.
    QTest::newRow("design language") << 1 << "Задание нового пароля" << "Введите новый пароль"
                                     << "Подтвердите новый пароль " << "Принять" << "Отменить";
    QTest::newRow("Ukrainian") << 2 << "Завдання нового пароля" << "Введіть новий пароль ключів"
                               << "Підтвердіть новий пароль" << "Прийняти" << "Відмінити";
  }
  void newPasswordTexts() {
    QFETCH(int, language);
    QFETCH(QString, caption);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);
    useLanguage(language);
    ModalDriver driver;
    driver.then("ZeXNewPassDialog", [&](QWidget* d) {
      QCOMPARE(d->windowTitle(), caption);
      QVERIFY(hasLabel(d, first));
      QVERIFY(hasLabel(d, second));
      QCOMPARE(child<QPushButton>(d, "button1")->text(), ok);
      QCOMPARE(child<QPushButton>(d, "button2")->text(), cancel);
      QVERIFY(!child<QPushButton>(d, "button1")->isEnabled());
      QVERIFY(child<QLabel>(d, "icon112") != nullptr);
      for (const char* e : {"edit101", "edit102"}) QCOMPARE(child<QLineEdit>(d, e)->echoMode(), QLineEdit::Password);
      // The keyboard layout as the runtime library names it.
      QCOMPARE(child<QLabel>(d, "label104")->text(), QString::fromUtf8(getKBLayoutNameSN3().c_str()));
      // Leaves by cancel, hence the false result expected from the call below.
      click(d, "button2");
    });
    char buffer[64];
    QVERIFY(!makePassSDKDlg(buffer, sizeof buffer, nullptr));
    QVERIFY(driver.done());
  }

  // OK is offered only while the password's length (in characters) lies
  // between the limits and the confirmation equals it.
  void newPasswordOkRule_data() {
    QTest::addColumn<int>("minLength");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("equal") << 8 << 0 << "Secret-77" << "Secret-77" << true;
    QTest::newRow("differ") << 8 << 0 << "Secret-77" << "Secret-78" << false;
    QTest::newRow("confirmation missing") << 8 << 0 << "Secret-77" << "" << false;
    QTest::newRow("too short") << 8 << 0 << "Secr-77" << "Secr-77" << false;
    // Twelve characters are accepted at a maximum of 12; the next row has thirteen.
    QTest::newRow("at the maximum") << 8 << 12 << "Secret-77777" << "Secret-77777" << true;
    QTest::newRow("over the maximum") << 8 << 12 << "Secret-777777" << "Secret-777777" << false;
    // Eight characters but 14 bytes in UTF-8: counted in bytes, this would exceed the maximum of
    // 10.
    QTest::newRow("characters, not bytes") << 8 << 10 << "Пароль-2" << "Пароль-2" << true;
  }
  void newPasswordOkRule() {
    QFETCH(int, minLength);
    QFETCH(int, maxLength);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, enabled);
    // Must come before the call, since the limits are read when it starts, before the dialog is
    // built.
    setPassMinMax(minLength, maxLength);
    ModalDriver driver;
    driver.then("ZeXNewPassDialog", [&](QWidget* d) {
      // Typed in either order, the answer is the same.
      child<QLineEdit>(d, "edit102")->setText(second);
      child<QLineEdit>(d, "edit101")->setText(first);
      QCOMPARE(child<QPushButton>(d, "button1")->isEnabled(), enabled);
      // Setting the text a field already holds emits no textChanged, so each field is cleared
      // first to make the handler run again.
      child<QLineEdit>(d, "edit101")->clear();
      child<QLineEdit>(d, "edit101")->setText(first);
      child<QLineEdit>(d, "edit102")->clear();
      child<QLineEdit>(d, "edit102")->setText(second);
      QCOMPARE(child<QPushButton>(d, "button1")->isEnabled(), enabled);
      // Cancel works in every row, whereas OK is disabled in several of them.
      click(d, "button2");
    });
    char buffer[64];
    QVERIFY(!makePassSDKDlg(buffer, sizeof buffer, nullptr));
    QVERIFY(driver.done());
  }

  // A password that fails the quality test brings the box "Контроль пароля"
  // and the dialog again, until one passes or the dialog is cancelled.
  void newPasswordQualityLoop_data() {
    QTest::addColumn<bool>("cancelAtLast");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("boxText");
    const QString design = QStringLiteral("Введенный Вами пароль не соответствует текущим требованиям качества!");
    QTest::newRow("a good one at last") << false << 1 << design;
    QTest::newRow("cancelled at last") << true << 1 << design;
    // The box's texts go through the translation table.
    QTest::newRow("translated") << false << 2
                                << QStringLiteral("Введений Вами пароль не відповідає поточним вимогам якості!");
  }
  void newPasswordQualityLoop() {
    QFETCH(bool, cancelAtLast);
    QFETCH(int, language);
    QFETCH(QString, boxText);
    const QString translation = QStringLiteral(
        "Введенный Вами пароль не соответствует текущим требованиям качества!\t"
        "Введений Вами пароль не відповідає поточним вимогам якості!\n");
    useLanguage(language, language == 2 ? translation.toUtf8() : QByteArray());
    setPassMinMax(8, 0);
    ModalDriver driver;
    const auto typeBoth = [](QWidget* d, const char* password) {
      child<QLineEdit>(d, "edit101")->setText(QString::fromUtf8(password));
      child<QLineEdit>(d, "edit102")->setText(QString::fromUtf8(password));
    };
    const auto qualityBox = [boxText](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      QCOMPARE(box->windowTitle(), QStringLiteral("Контроль пароля"));
      QCOMPARE(box->text(), boxText);
      box->accept();
    };
    // Both are long enough for the minimum of 8, with 11 and 8 characters, so OK is offered and
    // the refusal comes from the quality test afterwards.
    for (const char* weak : {"secret-pass", "12345678"}) {
      // Captures by value: the steps run after this loop has ended, when weak no longer exists.
      driver.then("ZeXNewPassDialog", [=](QWidget* d) {
        typeBoth(d, weak);
        // A direct click is enough here. The quality box opens only after the dialog's exec() has
        // returned, and by then this step is over.
        click(d, "button1");
      });
      driver.then("ZeXPassQualityBox", qualityBox);
    }
    driver.then("ZeXNewPassDialog", [=](QWidget* d) {
      typeBoth(d, "Secret-77");
      click(d, cancelAtLast ? "button2" : "button1");
    });
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    QCOMPARE(makePassSDKDlg(buffer, sizeof buffer, nullptr), !cancelAtLast);
    QVERIFY(driver.done());
    // Two refusals give two pairs of dialog and box, and the fifth window is the dialog that ends
    // the loop.
    QCOMPARE(driver.seen, QStringList({"ZeXNewPassDialog", "ZeXPassQualityBox", "ZeXNewPassDialog",
                                       "ZeXPassQualityBox", "ZeXNewPassDialog"}));
    if (!cancelAtLast) QCOMPARE(buffer, "Secret-77");
  }

  // A registered prompt still comes first: no dialog is shown.
  void callbackComesFirst() {
    // The lambdas capture nothing, so they convert to the plain function pointer the registration
    // takes.
    registerGPCBK(
        [](void*, char* b, unsigned n) {
          snprintf(b, n, "%s", "from-callback1");
          return true;
        },
        nullptr);
    // Present although no step is queued: it would close a dialog that came up by mistake and
    // record its name.
    ModalDriver driver;
    char buffer[64];
    QVERIFY(getPassSDKDlg(buffer, sizeof buffer, nullptr));
    QCOMPARE(buffer, "from-callback1");
    QVERIFY(driver.seen.isEmpty());
  }
};

// Creates a QApplication and runs the tests on its thread, the two conditions the dialogs ask for
// before they are shown.
QTEST_MAIN(PassDlgTest)
#include "ZeXPassDlg_test.moc"
