// The shipped translation file: every source text of the system (the libraries' messages, the
// program's windows, dialogs and messages) has its Ukrainian translation; the program started
// with language 2 shows its main window, its dialogs and the libraries' messages in Ukrainian;
// the language menu switches back, and the next start speaks the design language.
#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QLineEdit>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "AppTestKit.h"
#include "VisibleTexts.h"
#include "WorkspaceTestKit.h"
#include "prompt/LoadPrompt.h"
#include "translation/FormsTranslation.h"
#include "workspace/ViewCtxForm.h"
#include "workspace/CtxListsViewFrame.h"
#include "workspace/ViewPrivatesFrame.h"
#include "settings/ViewerSettings.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509Routines.h"

namespace {

// ---- the source texts, collected as viewer/translations/collect_texts.py collects them

bool skippedSource(const QString& relative) {
  const QString name = relative.section(QLatin1Char('/'), -1).toLower();
  if (!name.endsWith(QLatin1String(".cpp")) && !name.endsWith(QLatin1String(".h"))) return true;
  if (name.contains(QLatin1String("_test")) || name.startsWith(QLatin1String("xvfb_")) ||
      name.endsWith(QLatin1String("kit.h")) || name.endsWith(QLatin1String("test_util.h")) ||
      name.endsWith(QLatin1String("testsupport.h")))
    return true;
  for (const QString& part : relative.split(QLatin1Char('/')))
    if (part == QLatin1String("tests") || part == QLatin1String("testing") || part == QLatin1String("fuzz") ||
        part == QLatin1String("bench"))
      return true;
  return false;
}

bool hexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string decodeEscapes(const std::string& body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out += body[i];
      continue;
    }
    const char n = body[++i];
    if (n == 'x') {
      size_t j = i + 1;
      while (j < body.size() && hexDigit(body[j])) ++j;
      out += static_cast<char>(std::stoi(body.substr(i + 1, j - i - 1), nullptr, 16) & 0xFF);
      i = j - 1;
    } else if (n >= '0' && n <= '7') {
      size_t j = i;
      while (j < body.size() && j < i + 3 && body[j] >= '0' && body[j] <= '7') ++j;
      out += static_cast<char>(std::stoi(body.substr(i, j - i), nullptr, 8) & 0xFF);
      i = j - 1;
    } else {
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 'a' ? '\a' : n;
    }
  }
  return out;
}

// The string literals of a source text, adjacent ones joined as the compiler joins them.
std::vector<std::string> literals(const std::string& text) {
  std::vector<std::string> out;
  bool open = false;
  std::string pending;
  const auto flush = [&] {
    if (open) out.push_back(pending);
    open = false;
    pending.clear();
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    if (text.compare(i, 2, "//") == 0) {
      const size_t j = text.find('\n', i);
      i = j == std::string::npos ? n : j;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t j = text.find("*/", i + 2);
      i = j == std::string::npos ? n : j + 2;
    } else if (c == '\'') {
      size_t j = i + 1;
      while (j < n && text[j] != '\'') j += text[j] == '\\' ? 2 : 1;
      i = j + 1;
    } else if (c == 'R' && text.compare(i, 2, "R\"") == 0 &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
      const size_t j = text.find('(', i);
      const std::string delim = ")" + text.substr(i + 2, j - i - 2) + "\"";
      const size_t k = text.find(delim, j);
      flush();
      i = k == std::string::npos ? n : k + delim.size();
    } else if (c == '"') {
      size_t j = i + 1;
      while (j < n && text[j] != '"' && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      pending += decodeEscapes(text.substr(i + 1, j - i - 1));
      open = true;
      i = j + 1;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if ((c == 'u' || c == 'U' || c == 'L') && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '8')) {
      i += text[i + 1] == '"' ? 1 : 2;  // u8"..." and L"..." stay in the run
    } else {
      flush();
      ++i;
    }
  }
  flush();
  return out;
}

bool hasCyrillic(const std::string& s) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    if (a >= 0xD0 && a <= 0xD3 && b >= 0x80 && b <= 0xBF) return true;
  }
  return false;
}

std::set<std::string> sourceTexts() {
  std::set<std::string> texts;
  const QString root = QString::fromUtf8(ZE_SOURCE_DIR);
  for (const char* folder : {"rtl", "core", "api", "p11vault", "dbplugin", "viewer"}) {
    QDirIterator it(root + QLatin1Char('/') + QLatin1String(folder), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (skippedSource(path.mid(root.size() + 1))) continue;
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) continue;
      for (const std::string& t : literals(f.readAll().toStdString()))
        if (hasCyrillic(t)) texts.insert(t);
    }
  }
  return texts;
}

QByteArray translationFile() { return apptest::readAll(QString::fromUtf8(ZE_TRANSLATION_FILE)); }

// The entries of a language's block, as the file holds them (comments and blank lines aside).
int entryLines(const QByteArray& file, int language) {
  int n = 0;
  bool in = false;
  for (const QByteArray& line : file.split('\n')) {
    if (line.startsWith("@language")) in = line.mid(9).trimmed().split(' ').value(0).toInt() == language;
    else if (in && !line.isEmpty() && !line.startsWith('#') && line.contains('\t')) ++n;
  }
  return n;
}

using apptest::russianOnly;
using apptest::russianTexts;

// The user-visible texts of a window: its title, tabs, actions and menus, and labels.
QStringList windowTexts(QWidget* w) {
  QStringList out{w->windowTitle()};
  for (QTabWidget* t : w->findChildren<QTabWidget*>())
    for (int i = 0; i < t->count(); ++i) out << t->tabText(i);
  for (QAction* a : w->findChildren<QAction*>()) out << a->text() << a->toolTip();
  for (QMenu* m : w->findChildren<QMenu*>()) out << m->title();
  for (QLabel* l : w->findChildren<QLabel*>()) out << l->text();
  out.removeAll(QString());
  return out;
}

constexpr const char* kPassword = "pass12345";

// Looks at each window of the program as it shows and closes it, for as long as it lives:
// a modal one as soon as its event loop runs, without the questions its own cancel may ask;
// any other once the command that opened it has run. Notes every text left in the design
// language with the window's class.
struct WindowSweep {
  QWidget* main;
  QStringList left, windows;
  QSet<QWidget*> known;
  QTimer timer;
  explicit WindowSweep(QWidget* mainWindow) : main(mainWindow) {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()); d != nullptr && d->isVisible()) {
        look(d);
        d->QDialog::done(QDialog::Rejected);
      }
    });
    timer.start();
  }
  void look(QWidget* w) {
    const QString name = QString::fromLatin1(w->metaObject()->className());
    windows << name;
    for (const QString& t : russianTexts(apptest::visibleTexts(w))) left << name + QStringLiteral(": ") + t;
  }
  // The windows a command left open.
  void closeOthers() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != main && w->isVisible() && !qobject_cast<QMenu*>(w) && !w->inherits("QTipLabel") && !known.contains(w)) {
        known.insert(w);
        look(w);
        w->close();
      }
  }
};

}  // namespace

class TranslationsTest : public QObject {
  Q_OBJECT
  std::unique_ptr<apptest::TestEnv> env_;

 private slots:
  void initTestCase() {
    env_ = std::make_unique<apptest::TestEnv>();
    apptest::startCore();
  }
  void cleanupTestCase() { env_.reset(); }

  void everySourceTextTranslated();
  void everyWindowSpeaksUkrainian();
  void programSpeaksUkrainianAndSwitchesBack();
};

// Every Cyrillic text of the sources finds its Ukrainian entry, and no entry of the file is
// dropped by the loader (a translation whose printf conversions differ from its source's).
void TranslationsTest::everySourceTextTranslated() {
  const QByteArray file = translationFile();
  QVERIFY(!file.isEmpty());
  const int taken = loadTranslationsFromText(file.constData(), static_cast<size_t>(file.size()), 2);
  QCOMPARE(taken, entryLines(file, 2));
  const std::set<std::string> texts = sourceTexts();
  QVERIFY2(texts.size() > 1000, qPrintable(QString::number(texts.size())));
  QStringList missing;
  for (const std::string& t : texts)
    if (zmrFindTranslation(t.c_str()) == nullptr) missing << QString::fromStdString(t);
  QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 texts without a translation:\n").arg(missing.size()) +
                                         missing.join(QLatin1Char('\n'))));
  // The languages of the language menu: the design language and Ukrainian.
  TCStringList languages;
  QVERIFY(getSupportedLanguages(languages));
  QCOMPARE(languages.count(), 2);
  clearTranslations();
}

// A new user's first look in Ukrainian: the program opens a container, and every command of
// its menus, toolbar and contents tree is run; each window and dialog that comes up (the
// prompt, the about box, the settings, the message boxes...) and the main window on both of
// its pages show no text with a letter Ukrainian does not have (the test's data holds none).
void TranslationsTest::everyWindowSpeaksUkrainian() {
  QVERIFY(!wstest::installShippedFiles().isEmpty());
  initProgramLanguage();
  QCOMPARE(getCurrentLanguageID(), 2);
  wstest::KeyCert ca, user;
  wstest::makeKeyCert(ca, "Тестовий ЦСК", nullptr, 365, true);
  wstest::makeKeyCert(user, "Петренко Петро", &ca);
  const QString file = env_->path("keys.pfx");
  QVERIFY(wstest::makeContainer(file, kPassword, &user, {&ca, &user}, 1));
  setCmdLineContainer(file.toUtf8().constData());
  appTitle() = zmrTranslateString("Модуль работы с ключевым контейнером");
  TZeXViewCtxForm form;
  form.resize(1072, 598);
  WindowSweep sweep(&form);
  // The prompt at start is looked at, then answered.
  sweep.timer.stop();
  wstest::Modal modal;
  modal.answers = {[&](QDialog* d) {
    sweep.look(d);
    auto* p = qobject_cast<TNctxLoadPaswordPrompt*>(d);
    if (p == nullptr) return d->reject();
    p->PasswordEdit->setText(QString::fromLatin1(kPassword));
    p->okClick();
  }};
  modal.arm();
  QVERIFY2(form.startUp(true), qPrintable(modal.seen.join(QLatin1Char('\n'))));
  sweep.timer.start();
  QVERIFY(form.workFrame()->pagesVisible());
  QVERIFY(form.windowTitle().startsWith(QStringLiteral("Робота з ключовим контейнером")));
  form.grab().save(wstest::pngPath(QStringLiteral("every_window_main.png")));
  sweep.look(&form);

  // The commands, each on the page that offers it: the summary's, then the tree's with an
  // object chosen. Leaving the program, updating it from the network and the language
  // menu (which stores a language) are left out.
  QList<QAction*> skipped{form.workFrame()->actClose, form.workFrame()->actUpdateNow};
  skipped += form.workFrame()->NLang->actions();
  int run = 0;
  for (QWidget* page : {form.ts1, form.ts2}) {
    form.pgc1->setCurrentWidget(page);
    QTreeWidget* tree = form.listsFrame()->tv1;
    if (page == form.ts2 && tree->topLevelItemCount() > 0) {
      QTreeWidgetItem* item = tree->topLevelItem(0);
      while (item->childCount() > 0) item = item->child(0);
      tree->setCurrentItem(item);
    }
    sweep.look(&form);
    for (QAction* a : form.findChildren<QAction*>()) {
      if (skipped.contains(a) || a->menu() != nullptr || a->isSeparator()) continue;
      form.workFrame()->updateActions();
      if (!a->isEnabled() || !a->isVisible()) continue;
      a->trigger();
      ++run;
      QCoreApplication::processEvents();
      sweep.closeOthers();
      if (!form.isVisible()) form.show();
    }
  }
  sweep.timer.stop();
  QVERIFY2(run > 20, qPrintable(QString::number(run)));
  qInfo("%d commands, windows: %s", run, qPrintable(sweep.windows.join(QLatin1Char(' '))));
  QVERIFY2(sweep.windows.contains(QStringLiteral("TNAboutForm")), qPrintable(sweep.windows.join(QLatin1Char(' '))));
  sweep.left.removeDuplicates();
  QVERIFY2(sweep.left.isEmpty(), qPrintable(sweep.left.join(QLatin1Char('\n'))));
}

// The start without a stored choice loads the shipped file's Ukrainian: the main window, a
// dialog, the help and the libraries' messages read in Ukrainian. The language menu stores the
// design language, and the next start shows the window as designed.
void TranslationsTest::programSpeaksUkrainianAndSwitchesBack() {
  QVERIFY(!wstest::installShippedFiles().isEmpty());
  initProgramLanguage();
  QCOMPARE(getCurrentLanguageID(), 2);
  {
    TZeXViewCtxForm form;
    form.resize(1072, 598);
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Модуль роботи з ключовим контейнером"));
    QCOMPARE(form.pgc1->tabText(form.pgc1->indexOf(form.ts1)), QStringLiteral("Стисло"));
    QCOMPARE(form.pgc1->tabText(form.pgc1->indexOf(form.ts2)), QStringLiteral("Докладно"));
    QCOMPARE(form.workFrame()->actExportX509->text(), QStringLiteral("Зберегти запит"));
    const QStringList left = russianTexts(windowTexts(&form));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
    form.grab().save(wstest::pngPath(QStringLiteral("main_window_uk.png")));

    // A dialog of the program.
    TNctxLoadPaswordPrompt prompt(zmrTranslateStringUN(QStringLiteral("Загрузка контейнера")));
    const QStringList promptLeft = russianTexts(windowTexts(&prompt));
    QVERIFY2(promptLeft.isEmpty(), qPrintable(promptLeft.join(QLatin1Char('\n'))));

    // The command-line help and the libraries' messages.
    const QString help = zmrTranslateStringUN(commandLineHelp());
    QVERIFY2(help.startsWith(QStringLiteral("Командний рядок:\n")), qPrintable(help));
    for (const uint32_t status : {0xC0800018u, 0xC0800002u, 0xC0800046u}) {
      const QString text = QString::fromUtf8(ZRTL_GetTextMessage(status).c_str());
      QVERIFY2(!text.startsWith(QStringLiteral("Status")) && !russianOnly(text), qPrintable(text));
    }
    QCOMPARE(QString::fromUtf8(getXStatusText(0x2002).c_str()), QStringLiteral("Чинний"));

    // The language menu lists both languages, Ukrainian checked; choosing the design language
    // stores it for the next start.
    QMenu* menu = form.workFrame()->NLang;
    QStringList items;
    QAction* design = nullptr;
    for (QAction* a : menu->actions()) {
      items << a->text() + (a->isChecked() ? QStringLiteral("*") : QString());
      if (a->data().toInt() == 1) design = a;
    }
    QCOMPARE(items, (QStringList{QStringLiteral("Русский"), QStringLiteral("Українська*")}));
    QVERIFY(design != nullptr);
    wstest::Modal modal;
    modal.answers = {[](QDialog* d) { d->accept(); }};
    modal.arm();
    design->trigger();
    QTRY_COMPARE(modal.seen.size(), 1);
    QVERIFY2(modal.seen[0].contains(QStringLiteral("Мовні зміни наберуть чинності після перезапуску програми!")),
             qPrintable(modal.seen[0]));
    QCOMPARE(getStoredLanguageID(2), 1);
  }
  // The next start: the design language.
  initProgramLanguage();
  QCOMPARE(getCurrentLanguageID(), 1);
  TZeXViewCtxForm form;
  QCOMPARE(form.windowTitle(), QStringLiteral("Модуль работы с ключевым контейнером"));
  QCOMPARE(form.pgc1->tabText(form.pgc1->indexOf(form.ts1)), QStringLiteral("Кратко"));
  QCOMPARE(form.workFrame()->actExportX509->text(), QStringLiteral("Сохранить запрос"));
  QVERIFY(zmrTranslateStringUN(commandLineHelp()).startsWith(QStringLiteral("Командная строка:\n")));
}

QTEST_MAIN(TranslationsTest)
#include "translations_test.moc"
