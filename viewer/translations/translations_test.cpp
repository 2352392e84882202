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
#include <QTest>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "AppTestKit.h"
#include "WorkspaceTestKit.h"
#include "prompt/LoadPrompt.h"
#include "translation/FormsTranslation.h"
#include "workspace/ViewCtxForm.h"
#include "workspace/ViewPrivatesFrame.h"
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

// Letters Ukrainian does not have: a text holding one was left in the design language.
bool russianOnly(const QString& text) {
  static const QString letters = QStringLiteral("ыэъёЫЭЪЁ");
  for (QChar c : text)
    if (letters.contains(c)) return true;
  return false;
}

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

QStringList russianTexts(const QStringList& texts) {
  QStringList out;
  for (const QString& t : texts)
    if (russianOnly(t)) out << t;
  return out;
}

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
