// The about box: the year span, the versions list read from the files beside the program
// (missing files left out, files without a version mark shown as such), the versions button,
// the application title and the 1 April picture.
#include <QDate>
#include <QGuiApplication>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "DialogDriver.h"
#include "TestSupport.h"
#include "AdvancedListView.h"
#include "about/AboutBox.h"
#include "settings/ViewerSettings.h"
#include "zelrtl2/translate.h"

class AboutBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void yearSpan() {
    struct Case {
      int first, current;
      const char* text;
    } cases[] = {{2012, 2012, "2012"}, {2012, 2013, "2012,2013"}, {2012, 2026, "2012-2026"}, {2020, 2019, "2020-2019"}};
    for (const Case& c : cases) QCOMPARE(aboutYearSpan(c.first, c.current), QString::fromUtf8(c.text));
  }

  void versionsOfTheModules() {
    QTemporaryDir dir;
    qputenv("ZEX_REGISTRY_FILE", dir.filePath("registry").toUtf8());
    auto write = [&](const char* name, const QByteArray& bytes) {
      QFile f(dir.filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    };
    // The mark may sit anywhere, also across the pieces the reader takes.
    write("program", QByteArray(3 << 20, 'x') + QByteArray(1048570, '\0') + "@(#)ZeXVersion 1.4.0.27 tail");
    write("libZeX509Core.so", "\x7f" "ELF....@(#)ZeXVersion 2.0.65535.3");
    write("libZeX509API.so", "no mark at all");
    write("ZeEngine.so", "@(#)ZeXVersion 1.2");  // incomplete: no data
    TNAboutForm::setProgramPathForTests(dir.filePath("program"));
    const TAboutModule modules[] = {{"Библиотека криптоядра", "libZeX509Core.so"},
                                    {"Библиотека функций регистрации", "libZeX509API.so "},
                                    {"Библиотека PKCS#11-объектов", "libp11vault.so"},
                                    {"Библиотека криптопровайдера", "ZeEngine.so"},
                                    {"", ""},
                                    {"after the end", "program"}};
    bool seen = false;
    whenModal([&](QDialog* d) {
      auto* f = qobject_cast<TNAboutForm*>(d);
      QVERIFY(f);
      seen = true;
      QCOMPARE(f->windowTitle(), QString::fromUtf8("Информация"));
      QCOMPARE(f->titleLine()->text(), QStringLiteral("Test title"));
      QCOMPARE(f->versionLine()->text(), QStringLiteral("v 1.4.0.27"));
      QVERIFY(f->productLine()->text().endsWith(QString::fromUtf8(" системы криптографической защиты \"Zelmar-X.509\"")));
      TCListModel* m = f->versions()->listModel();
      QCOMPARE(m->rowCount(), 4);
      const QStringList expect[] = {{QString::fromUtf8("Версия программы"), "1.4.0.27"},
                                    {QString::fromUtf8("Библиотека криптоядра"), "2.0.65535.3"},
                                    {QString::fromUtf8("Библиотека функций регистрации"), QString::fromUtf8("Нет данных!")},
                                    {QString::fromUtf8("Библиотека криптопровайдера"), QString::fromUtf8("Нет данных!")}};
      for (int r = 0; r < 4; ++r) QCOMPARE(m->row(r).texts, expect[r]);
      QVERIFY(!f->versionsPanel()->isVisible());
      const int h = f->height();
      f->versionsButton()->click();
      QVERIFY(f->versionsPanel()->isVisible());
      QCOMPARE(f->versionsButton()->text(), QString::fromUtf8("<< Версии"));
      QVERIFY(f->height() > h);
      savePng(f, "about_versions");
      f->versionsButton()->click();
      QCOMPARE(f->versionsButton()->text(), QString::fromUtf8("Версии >>"));
      QCOMPARE(f->height(), h);
      buttonWithText(f, QString::fromUtf8("Закрыть"))->click();
    });
    showAbout(2012, modules, QStringLiteral("Test title"));
    QVERIFY(seen);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    TNAboutForm::setProgramPathForTests({});
  }

  void missingFileHasNoVersion() { QVERIFY(aboutFileVersion(QStringLiteral("/nonexistent/x.so")).isEmpty()); }

  // Without a title of its own the box shows the program's title, in the title line and before
  // the product's name: not the display name (which may name a container) nor the file's name.
  // The product line's tail speaks the program's language.
  void programTitleWithoutATitle() {
    const QString before = QGuiApplication::applicationDisplayName();
    const TCString title = appTitle();
    appTitle() = "Модуль роботи з ключовим контейнером";
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Робота з ключовим контейнером  власника \"Owner\""));
    const char table[] =
        "@language 2 Uk\n системы криптографической защиты \"Zelmar-X.509\"\t системи криптографічного захисту "
        "\"Zelmar-X.509\"\nИнформация\tІнформація\n";
    QCOMPARE(loadTranslationsFromText(table, sizeof table - 1, 2), 2);
    QString titleLine, productLine, caption;
    whenModal([&](QDialog* d) {
      auto* f = qobject_cast<TNAboutForm*>(d);
      QVERIFY(f);
      titleLine = f->titleLine()->text();
      productLine = f->productLine()->text();
      caption = f->windowTitle();
      d->reject();
    });
    showAbout(2012, kWorkFrameAboutModules);
    clearTranslations();
    QGuiApplication::setApplicationDisplayName(before);
    appTitle() = title;
    QCOMPARE(caption, QStringLiteral("Інформація"));
    QCOMPARE(titleLine, QStringLiteral("Модуль роботи з ключовим контейнером"));
    QCOMPARE(productLine,
             QStringLiteral("Модуль роботи з ключовим контейнером системи криптографічного захисту \"Zelmar-X.509\""));
  }

  // Each library of the lists carries its version mark, so the box shows four numbers for it.
  void builtFilesCarryTheirVersion() {
    for (const TAboutModule* list : {kWorkFrameAboutModules, kChainAboutModules})
      for (const TAboutModule* m = list; *m->caption != '\0'; ++m) {
        const QString file = QString::fromUtf8(ZE_BIN_DIR) + QLatin1Char('/') + QString::fromUtf8(m->fileName).trimmed();
        const QString version = aboutFileVersion(file);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(version).hasMatch(),
                 qPrintable(file + QStringLiteral(": ") + version));
      }
  }

  // On the 1st of April the second picture replaces the logo and loops for as long as the box
  // is open; on any other day the logo shows.
  void firstOfAprilPicture_data() {
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("festive");
    QTest::newRow("1 April") << QDate(2026, 4, 1) << true;
    QTest::newRow("1 April of a leap year") << QDate(2028, 4, 1) << true;
    QTest::newRow("2 April") << QDate(2026, 4, 2) << false;
    QTest::newRow("1 May") << QDate(2026, 5, 1) << false;
  }
  void firstOfAprilPicture() {
    QFETCH(QDate, day);
    QFETCH(bool, festive);
    TNAboutForm::setTodayForTests(day);
    bool seen = false;
    whenModal([&](QDialog* d) {
      auto* f = qobject_cast<TNAboutForm*>(d);
      QVERIFY(f);
      seen = true;
      QCOMPARE(f->logo()->isHidden(), festive);
      QCOMPARE(f->festiveLogo()->isHidden(), !festive);
      QMovie* movie = f->festiveLogo()->movie();
      QCOMPARE(movie != nullptr, festive);
      if (movie != nullptr) {
        QVERIFY(movie->isValid());
        QCOMPARE(movie->state(), QMovie::Running);
        QVERIFY(movie->frameCount() > 1);
        QCOMPARE(movie->loopCount(), -1);  // loops without end
        const int first = movie->currentFrameNumber();
        QTRY_VERIFY(movie->currentFrameNumber() != first);
        savePng(f, "about_first_of_april");
      }
      d->reject();
    });
    showAbout(2012, kWorkFrameAboutModules, QStringLiteral("Test title"));
    TNAboutForm::setTodayForTests(QDate());
    QVERIFY(seen);
  }
};

QTEST_MAIN(AboutBoxTest)
#include "about_box_test.moc"
