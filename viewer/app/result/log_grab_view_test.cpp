// The operation result dialog: colours of the lines, the picture, the buttons and the answer,
// and how it grows for long lines.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "AppTestKit.h"
#include "DialogDriver.h"
#include "TestSupport.h"
#include "loggrab/LogGrabber.h"
#include "result/LogGrabView.h"

namespace {

using Lines = QList<QPair<quint32, QString>>;

// The status travels as an intptr_t tag; setup() casts it back to uint32_t, so its 32 bits survive
// whatever the pointer size.
void fill(TCLogGrabber& g, const Lines& lines) {
  for (const auto& [status, text] : lines) g.lines().addTag(text.toUtf8().constData(), static_cast<intptr_t>(status));
}

// Each shown line is one text block, so block counts displayed lines, not logged ones. The first
// fragment is enough because setup() gives a line a single colour; the block must hold some text.
QColor colourOf(QTextEdit* edit, int block) {
  QTextBlock b = edit->document()->findBlockByNumber(block);
  return b.begin().fragment().charFormat().foreground().color();
}

// These have to equal the colours setup() picks, since the test compares them exactly.
const QColor kMaroon(0x80, 0, 0), kNavy(0, 0, 0x80), kBlack(0, 0, 0);

}  // namespace

// Qt Test runs the private slots as tests in the order declared, and calls a slot ending in _data
// first to supply the rows for its namesake.
class LogGrabViewTest : public QObject {
  Q_OBJECT

 private slots:
  void noLinesNoWindow();
  void picturesAndColours_data();
  void picturesAndColours();
  void answers_data();
  void answers();
  void longLineWidens_data();
  void longLineWidens();
  void repeatedLineShownOnce();
};

// The yes/no flag is passed to show that flags do not matter without lines. Nothing here would
// answer a window, so if one opened, exec() would block the test.
void LogGrabViewTest::noLinesNoWindow() {
  TCLogGrabber g;
  g.stopLogGrab(true);
  QCOMPARE(showOperationResult(g, kResultYesNo), 1);
  QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void LogGrabViewTest::picturesAndColours_data() {
  QTest::addColumn<Lines>("lines");
  QTest::addColumn<unsigned>("flags");
  QTest::addColumn<QString>("picture");
  QTest::addColumn<QList<QColor>>("colours");
  // Only err has both top bits set. warn has just the highest one, so isError() is false for it
  // and a server line with that status stays navy.
  const quint32 err = 0xC0800019, info = 0x40800005, warn = 0x80800002;
  // The picture follows the last status, so the earlier error colours its line but does not bring
  // up the error picture.
  QTest::newRow("error then information") << Lines{{err, "Заявка не найдена"}, {info, "Ключи введены"}} << 0u
                                          << "information" << QList<QColor>{kMaroon, kBlack};
  QTest::newRow("last line an error") << Lines{{info, "Начато"}, {err, "Ошибка"}} << 0u << "error"
                                      << QList<QColor>{kBlack, kMaroon};
  QTest::newRow("server line with an error is maroon")
      << Lines{{err, "Сервер: отказ"}, {warn, "Сервер: ждите"}} << 0u << "information"
      << QList<QColor>{kMaroon, kNavy};
  QTest::newRow("error flag without an error line") << Lines{{info, "Готово"}} << unsigned(kResultError) << "error"
                                                    << QList<QColor>{kBlack};
  QTest::newRow("question wins over error")
      << Lines{{err, "Ошибка"}} << unsigned(kResultQuestion | kResultError) << "question" << QList<QColor>{kMaroon};
}

// Calls setup() directly instead of showOperationResult(), so no modal loop runs and the form can
// be inspected at once.
void LogGrabViewTest::picturesAndColours() {
  QFETCH(Lines, lines);
  QFETCH(unsigned, flags);
  QFETCH(QString, picture);
  QFETCH(QList<QColor>, colours);
  TCLogGrabber g;
  g.stopLogGrab(true);
  fill(g, lines);
  TLogGrabViewForm form;
  form.setup(g, flags, QString(), QString());
  QCOMPARE(form.pictureShown(), picture);
  // The first append() fills the document's initial empty block, so the block count equals the
  // line count. No row repeats a line, which setup() would skip.
  QCOMPARE(form.lines()->document()->blockCount(), lines.size());
  for (int i = 0; i < colours.size(); ++i) QCOMPARE(colourOf(form.lines(), i), colours[i]);
  // An empty caption leaves the title set by the constructor, and an empty note leaves its label
  // hidden.
  QCOMPARE(form.windowTitle(), QString("Результат операции"));
  QVERIFY(form.noteLabel()->isHidden());
  QVERIFY(showActive(&form));
  QVERIFY(savePng(&form, QString(QTest::currentDataTag()).replace(' ', '-')));
  form.close();
}

// The same line logged twice in a row (a step and the library under it) is shown once; the
// same text again after another line is shown again.
void LogGrabViewTest::repeatedLineShownOnce() {
  TCLogGrabber g;
  g.stopLogGrab(true);
  // The second entry matches its predecessor in text and status and is skipped. "Другое" then
  // replaces the remembered line, so the fourth entry is shown: four logged, three displayed.
  fill(g, {{0xC0800018u, "Неверный пароль"}, {0xC0800018u, "Неверный пароль"}, {0u, "Другое"},
           {0xC0800018u, "Неверный пароль"}});
  TLogGrabViewForm form;
  form.setup(g, 0, QString(), QString());
  // No newline at the end: setup() adds one per line only to text_, the copy used for measuring.
  QCOMPARE(form.lines()->toPlainText(), QString("Неверный пароль\nДругое\nНеверный пароль"));
}

void LogGrabViewTest::answers_data() {
  QTest::addColumn<unsigned>("flags");
  QTest::addColumn<QString>("press");
  QTest::addColumn<int>("result");
  QTest::newRow("ok") << 0u << "Ok" << 2;
  QTest::newRow("yes") << unsigned(kResultYesNo | kResultQuestion) << "Да" << 6;
  QTest::newRow("no") << unsigned(kResultYesNo | kResultQuestion) << "Нет" << 2;
  // An empty press means no button is clicked and the dialog is rejected, which must give the same
  // 2 as "Нет".
  QTest::newRow("closed") << unsigned(kResultYesNo) << "" << 2;
}

void LogGrabViewTest::answers() {
  QFETCH(unsigned, flags);
  QFETCH(QString, press);
  QFETCH(int, result);
  TCLogGrabber g;
  g.stopLogGrab(true);
  fill(g, {{0x40800005u, "Заявка отправлена"}});
  QString title, note;
  bool yesShown = false;
  // Registered before showOperationResult(), which blocks until the window is answered. The form
  // is local to that function and gone when it returns, so title, note and button state are copied
  // out here and compared afterwards.
  whenModal([&](QDialog* d) {
    auto* form = qobject_cast<TLogGrabViewForm*>(d);
    title = d->windowTitle();
    note = form->noteLabel()->isHidden() ? QString() : form->noteLabel()->text();
    yesShown = !form->yesButton()->isHidden();
    if (QPushButton* b = press.isEmpty() ? nullptr : buttonWithText(d, press)) b->click();
    else d->reject();
  });
  QCOMPARE(showOperationResult(g, flags, "Отправка заявок", "Загрузить сертификаты?"), result);
  QCOMPARE(title, QString("Отправка заявок"));
  QCOMPARE(note, QString("Загрузить сертификаты?"));
  QCOMPARE(yesShown, (flags & kResultYesNo) != 0);
}

// The two rows reach the two ways fitText() widens: too much height for wrapped words, and a
// single word wider than the text area.
void LogGrabViewTest::longLineWidens_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<bool>("steps");  // grows only in steps of 21
  QString words, unbroken;
  for (int i = 0; i < 150; ++i) words += QStringLiteral("слово%1 ").arg(i);
  // With no place to wrap, the width jumps by the measured excess plus 2, so it need not be a
  // multiple of 21 away from the start.
  unbroken.fill(QLatin1Char('x'), 200);
  QTest::newRow("many words") << words << true;
  QTest::newRow("one unbroken word") << unbroken << false;
}

void LogGrabViewTest::longLineWidens() {
  QFETCH(QString, line);
  QFETCH(bool, steps);
  TCLogGrabber g;
  g.stopLogGrab(true);
  fill(g, {{0x40800005u, line}});
  TLogGrabViewForm form;
  form.setup(g, 0, QString(), QString());
  const QSize size = form.clientSize();
  QVERIFY2(size.width() > 485, qPrintable(QString::number(size.width())));
  // 485 is the width client_ starts with; three steps, for example, give 548, and 63 % 21 is 0.
  if (steps) QCOMPARE((size.width() - 485) % 21, 0);
  // Repeats the condition that ends the loop, with the same integer halving: at width 548 the
  // height must be below 274.
  QVERIFY2(size.height() < size.width() / 2 || size.height() == TLogGrabViewForm::kMinHeight,
           qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
  QVERIFY(showActive(&form));
  QVERIFY(savePng(&form, steps ? "long-line" : "unbroken-line"));
  form.close();
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(LogGrabViewTest)
#include "log_grab_view_test.moc"
