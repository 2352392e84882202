// The message window: buttons and answers of both entry points, the layout rules and the
// runtime library's message hook.
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "DialogDriver.h"
#include "TestSupport.h"
#include "dialogs/MessageView.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"

namespace {

// What a message window looked like while it was open. The values are copied out because the entry
// points return only after the window has closed.
struct Seen {
  QString title;
  QStringList buttons;
  QImage picture;
  QSize size;
  bool buttonsOk = true;  // 75x25, left to right, inside the window
  int textHeight = 0;
};

// Records what the window shows, saves its picture and then runs press.
void inspectThen(Seen* seen, const QString& png, std::function<void(QDialog*)> press) {
  // Everything is captured by value, because this function returns before the window opens and
  // references to png and press would dangle. Only the pointer seen is copied, so the Seen must
  // outlive the modal call.
  whenModal([=](QDialog* d) {
    auto* form = qobject_cast<TMessageViewForm*>(d);
    QVERIFY(form);
    seen->title = d->windowTitle();
    seen->size = d->size();
    // Starting at -1 lets a first button at x = 0 pass the strict left-to-right check.
    int lastX = -1;
    for (QPushButton* b : form->buttons()) {
      seen->buttons << b->text();
      const QPoint at = b->mapTo(d, QPoint(0, 0));
      if (b->size() != QSize(75, 25) || at.x() <= lastX || at.x() + 75 > d->width()) seen->buttonsOk = false;
      lastX = at.x();
    }
    if (auto* pic = d->findChild<QLabel*>(QStringLiteral("Picture"))) seen->picture = pic->pixmap().toImage();
    seen->textHeight = form->messageText()->height();
    QVERIFY(savePng(d, png));
    // Comes last because it closes the window; everything above needs it open.
    press(d);
  });
}

// Makes a handler that presses the button with this caption. When there is none, the dialog ends
// with -99, a result that no test expects, so the test fails instead of hanging in the modal loop.
std::function<void(QDialog*)> click(const QString& text) {
  return [text](QDialog* d) {
    QPushButton* b = buttonWithText(d, text);
    if (b)
      b->click();
    else
      d->done(-99);
  };
}

// The expected picture is drawn from the style of a message form itself, at 48x48, so it can be
// compared pixel by pixel with the one in the window. The probe has no buttons and is not shown.
QImage stdPicture(QStyle::StandardPixmap p) {
  TMessageViewForm probe(QString(), mtError, 0, nullptr);
  return probe.style()->standardIcon(p, nullptr, &probe).pixmap(48, 48).toImage();
}

}  // namespace

class MessageViewTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { reg_.reset(new TempRegistry); }
  void cleanup() { reg_.reset(); }

  // Each row gives the flags, the captions from left to right, the button to press, the expected
  // ID and the expected picture.
  void boxButtonsAndAnswers_data() {
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("picture");
    QTest::newRow("yesno-question") << unsigned(MB_YESNO | MB_ICONQUESTION) << QStringList{"Да", "Нет"}
                                    << "Нет" << int(IDNO) << int(QStyle::SP_MessageBoxQuestion);
    QTest::newRow("okcancel-info") << unsigned(MB_OKCANCEL | MB_ICONINFORMATION)
                                   << QStringList{"Принять", "Отменить"} << "Отменить" << int(IDCANCEL)
                                   << int(QStyle::SP_MessageBoxInformation);
    QTest::newRow("abortretryignore-warning")
        << unsigned(MB_ABORTRETRYIGNORE | MB_ICONWARNING) << QStringList{"Прекратить", "Повторить", "Игнорировать"}
        << "Игнорировать" << int(IDIGNORE) << int(QStyle::SP_MessageBoxWarning);
    QTest::newRow("yesnocancel-error") << unsigned(MB_YESNOCANCEL | MB_ICONERROR)
                                       << QStringList{"Да", "Нет", "Отменить"} << "Да" << int(IDYES)
                                       << int(QStyle::SP_MessageBoxCritical);
    // Buttons follow their bit order and not the name of the flag: mbCancel is 3 and mbRetry is 5,
    // so Cancel stands first. No icon flag is given, and the error picture appears.
    QTest::newRow("retrycancel") << unsigned(MB_RETRYCANCEL) << QStringList{"Отменить", "Повторить"}
                                 << "Повторить" << int(IDRETRY) << int(QStyle::SP_MessageBoxCritical);
    // This set is shown as OK, Cancel and Retry, so its first button answers IDOK.
    QTest::newRow("canceltrycontinue") << unsigned(MB_CANCELTRYCONTINUE | MB_ICONQUESTION)
                                       << QStringList{"Принять", "Отменить", "Повторить"} << "Принять"
                                       << int(IDOK) << int(QStyle::SP_MessageBoxQuestion);
    // 0x0F matches none of the button sets 0 to 6 and 0x50 none of the four icon flags, so both
    // fall back: a single OK button and the error picture.
    QTest::newRow("unknown-set-is-ok") << unsigned(0x0F | 0x50) << QStringList{"Принять"} << "Принять" << int(IDOK)
                                       << int(QStyle::SP_MessageBoxCritical);
  }
  void boxButtonsAndAnswers() {
    QFETCH(unsigned, flags);
    QFETCH(QStringList, buttons);
    QFETCH(QString, press);
    QFETCH(int, answer);
    QFETCH(int, picture);
    Seen seen;
    // The row's tag goes into the picture's name, so the rows do not overwrite each other's files.
    inspectThen(&seen, QStringLiteral("box-%1").arg(QTest::currentDataTag()), click(press));
    const int r = messageViewBox(nullptr, QStringLiteral("Продовжити операцію з контейнером?"),
                                 QStringLiteral("Питання користувачу"), flags);
    QCOMPARE(r, answer);
    QCOMPARE(seen.title, QStringLiteral("Питання користувачу"));
    QCOMPARE(seen.buttons, buttons);
    QVERIFY(seen.buttonsOk);
    QVERIFY(seen.picture == stdPicture(QStyle::StandardPixmap(picture)));
    QVERIFY(seen.size.height() >= TMessageViewForm::kMinHeight);
  }

  void escapeAnswersOnlyWithACancelLikeButton() {
    // A lone button answers Escape.
    whenModal([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    // Flags of 0 mean MB_OK, the set with one button.
    QCOMPARE(messageViewBox(nullptr, QStringLiteral("Один"), QStringLiteral("c"), 0), int(IDOK));
    // Abort answers Escape.
    whenModal([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    QCOMPARE(messageViewBox(nullptr, QStringLiteral("Три"), QStringLiteral("c"), MB_ABORTRETRYIGNORE), int(IDABORT));
    // Yes/No/Cancel has none: Escape is ignored and the title bar's close gives Cancel.
    bool stillOpen = false;
    whenModal([&stillOpen](QDialog* d) {
      QTest::keyClick(d, Qt::Key_Escape);
      // Noted inside the handler, before close() ends the window, because afterwards it would be
      // false either way.
      stillOpen = d->isVisible();
      d->close();
    });
    const int r = messageViewDlg(QStringLiteral("Зберегти зміни?"), mtConfirmation,
                                 msgBtn(mbYes) | msgBtn(mbNo) | msgBtn(mbCancel));
    QVERIFY(stillOpen);
    QCOMPARE(r, int(mrCancel));
  }

  void dialogResultsOfTheWholeTable() {
    struct Case {
      TMsgDlgBtn button;
      const char* caption;
      int result;
    } cases[] = {{mbAll, "Все", mrAll},       {mbNoToAll, "Нет для всех", mrNoToAll},
                 {mbYesToAll, "Да для всех", mrYesToAll}, {mbClose, "Закрыть", mrClose},
                 {mbHelp, "Справка", mrNone}, {mbIgnore, "Игнорировать", mrIgnore}};
    // OK is added to each button so that none of them stands alone in the window. The Help row
    // shows that this button also ends the call, with mrNone.
    for (const Case& c : cases) {
      whenModal(click(QString::fromUtf8(c.caption)));
      QCOMPARE(messageViewDlg(QStringLiteral("x"), mtInformation, msgBtn(c.button) | msgBtn(mbOK)), c.result);
    }
    // Buttons the box cannot answer with a known ID give IDCLOSE or 0 as the table says.
    TMessageViewForm all(QStringLiteral("всі кнопки"), mtWarning, 0xFFF, nullptr);
    // 0xFFF sets bits 0 to 11, mbYes to mbClose, which makes 12 buttons. With at least 87 pixels
    // for each, the window must be 1044 wide or more.
    QCOMPARE(all.buttons().size(), 12);
    QVERIFY(all.width() >= 12 * (75 + 12));
    all.show();
    QVERIFY(savePng(&all, QStringLiteral("all-buttons")));
  }

  void longTextWidensTheWindow() {
    const QString word = QStringLiteral("сертифікат ");
    TMessageViewForm shortOne(QStringLiteral("Коротко."), mtInformation, msgBtn(mbOK), nullptr);
    TMessageViewForm longOne(word.repeated(60), mtInformation, msgBtn(mbOK), nullptr);
    QVERIFY(longOne.width() > shortOne.width());
    // The height may be at most a third of the width: a window 900 wide may be 300 high but not
    // 301.
    QVERIFY(longOne.height() < longOne.width() / 3 + 1);
    // The wrapped text fits its label.
    const QLabel* t = longOne.messageText();
    // The text is measured again at the label's width with practically unlimited height, which
    // gives the room it really needs when wrapped.
    const QRect need = t->fontMetrics().boundingRect(QRect(0, 0, t->width(), 100000), Qt::TextWordWrap, t->text());
    QVERIFY(need.height() <= t->height());
    longOne.show();
    QVERIFY(savePng(&longOne, QStringLiteral("long-text")));
  }

  void runtimeMessagesGoThroughTheWindow() {
    installShowMessageFunc();
    Seen error, warning;
    inspectThen(&error, QStringLiteral("hook-error"), click(QStringLiteral("Принять")));
    // The second argument picks the kind of window: true gives the error caption and picture,
    // false the warning ones.
    QCOMPARE(zelShowMessage("Не вдалося відкрити ключ", true), int(IDOK));
    QCOMPARE(error.title, QStringLiteral("Ошибка!"));
    QVERIFY(error.picture == stdPicture(QStyle::SP_MessageBoxCritical));
    // Closing the window without pressing its button has to reach the runtime library as IDCANCEL.
    inspectThen(&warning, QStringLiteral("hook-warning"), [](QDialog* d) { d->close(); });
    QCOMPARE(zelShowMessage("Увага", false), int(IDCANCEL));
    QCOMPARE(warning.title, QStringLiteral("Внимание!"));
    QVERIFY(warning.picture == stdPicture(QStyle::SP_MessageBoxWarning));
    // The hook belongs to the whole process, so it is removed before the next test runs.
    zelSetShowMessageFunc(nullptr, nullptr);
  }

  void captionsAreTranslated() {
    // A language line, then one pair a line with a tab between the source text and its
    // translation. "Нет" is left out on purpose: its button must keep the source text.
    const QByteArray table = "@language 2 Українська\nДа\tТак\nОшибка\tПомилка\n";
    QVERIFY(loadTranslationsFromText(table.constData(), size_t(table.size()), 2) == 2);
    Seen seen;
    inspectThen(&seen, QStringLiteral("translated"), click(QStringLiteral("Так")));
    QCOMPARE(messageViewDlg(QStringLiteral("Переклад"), mtError, msgBtn(mbYes) | msgBtn(mbNo)), int(mrYes));
    QCOMPARE(seen.title, QStringLiteral("Помилка"));
    QCOMPARE(seen.buttons, (QStringList{"Так", "Нет"}));
    // The translations are shared by the process, and windows shown later would otherwise carry
    // these captions.
    clearTranslations();
  }

 private:
  // Made anew for each test by init and dropped by cleanup.
  std::unique_ptr<TempRegistry> reg_;
};

QTEST_MAIN(MessageViewTest)
#include "message_view_test.moc"
