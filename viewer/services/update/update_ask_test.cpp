// The update's question callback through the program's message window: caption, buttons and
// the answer handed back to the run.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "DialogDriver.h"
#include "dialogs/MessageView.h"
#include "update/UpdateAsk.h"

// Calls the callback as the update run does, through the context's function pointer, while a
// driver reads and closes the real window.
class UpdateAskTest : public QObject {
  Q_OBJECT

 private slots:
  void questionAnswersThePressedButton() {
    struct Case {
      unsigned flags;
      const char* press;
      int answer;
      QStringList buttons;
    } const cases[] = {
        {UPD_MB_YESNO | UPD_MB_ICONQUESTION, "Да", IDYES, {"Да", "Нет"}},
        {UPD_MB_YESNO | UPD_MB_ICONQUESTION, "Нет", IDNO, {"Да", "Нет"}},
        {UPD_MB_OK | UPD_MB_ICONERROR, "Принять", IDOK, {"Принять"}},
    };
    for (const auto& c : cases) {
      QString title, text;
      QStringList buttons;
      // Set up before the question is asked, because the call below returns only once the window
      // has closed.
      whenModal([&](QDialog* d) {
        title = d->windowTitle();
        // For any other kind of dialog the text and button list stay empty, and the comparisons
        // fail.
        auto* form = qobject_cast<TMessageViewForm*>(d);
        if (form != nullptr) {
          text = form->messageText()->text();
          // Qt marks a keyboard shortcut with '&', which is not part of the visible caption.
          for (QPushButton* b : form->buttons()) buttons << b->text().remove(QLatin1Char('&'));
        }
        // If the button is missing, the dialog is rejected so that the test goes on to its checks
        // instead of hanging.
        if (QPushButton* b = buttonWithText(d, QString::fromUtf8(c.press))) b->click();
        else d->reject();
      });
      TCUpdationCtx ctx;
      ctx.ask = &updateAskMessageBox;
      const int answer = ctx.ask(&ctx, "Запуск обновления 'a'.\nСделать это сейчас?", c.flags);
      QCOMPARE(answer, c.answer);
      QCOMPARE(title, QString::fromUtf8("Внимание!"));
      QCOMPARE(text, QString::fromUtf8("Запуск обновления 'a'.\nСделать это сейчас?"));
      QCOMPARE(buttons, c.buttons);
    }
  }
};

QTEST_MAIN(UpdateAskTest)
#include "update_ask_test.moc"
