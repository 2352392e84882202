// Translation of forms by the translation table: which texts change and how, when a form is
// translated at all, the markers of the global translator and the language menu.
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "TestSupport.h"
#include "stores/ConfigStores.h"
#include "translation/FormsTranslation.h"
#include "zelrtl2/translate.h"

namespace {

// Each line is a source text, a tab and its translation, and the tests load the table for language
// 1 or 2. "Без перевода" and "Нет такого" must stay out of it, since tests below use them as texts
// that have no translation.
const char kTable[] =
    "@language 1 Русский\n"
    "@language 2 Українська\n"
    "Ключ\tКлюч підпису\n"
    "Принять\tПрийняти\n"
    "Подсказка\tПідказка\n"
    "Первый\tПерший\n"
    "Второй\tДругий\n"
    "Параметры\tПараметри\n"
    "Имя\tІм'я\n"
    "Две строки\tРядок один\\\\nрядок два\n"
    "Открыть\tВідкрити\n"
    "Окно\tВікно\n";

// A small form with one control of each kind the walk handles.
struct SampleForm : QDialog {
  QLabel* label;
  QLabel* empty;
  QLabel* twoLines;
  QPushButton* button;
  QLineEdit* edit;
  QComboBox* combo;
  QGroupBox* group;
  QTabWidget* tabs;
  QTreeWidget* tree;
  QAction* action;
  // Every control hangs below the form through its parent or a layout, so a walk from the form can
  // reach it and it is destroyed with the form. The texts are source texts of kTable, apart from
  // the few that are meant to stay as they are.
  SampleForm() {
    setObjectName("SampleForm");
    setWindowTitle("Окно");
    auto* lay = new QVBoxLayout(this);
    group = new QGroupBox("Параметры", this);
    auto* glay = new QVBoxLayout(group);
    label = new QLabel("Ключ", group);
    label->setToolTip("Подсказка");
    glay->addWidget(label);
    empty = new QLabel(QString(), group);
    glay->addWidget(empty);
    twoLines = new QLabel("Две строки", group);
    glay->addWidget(twoLines);
    lay->addWidget(group);
    button = new QPushButton("Принять ", this);  // trailing blank: looked up without it
    lay->addWidget(button);
    edit = new QLineEdit("Ключ", this);  // what the user typed is not a caption
    lay->addWidget(edit);
    combo = new QComboBox(this);
    // The empty item in the middle checks that a text which is not translated does not shift the
    // items around it.
    combo->addItems({"Первый", "", "Второй"});
    // An index other than the default 0 lets the test see whether replacing item texts disturbs
    // the selection.
    combo->setCurrentIndex(2);
    lay->addWidget(combo);
    tabs = new QTabWidget(this);
    // The page has no parent here; addTab takes it over, so it goes away with the tab widget.
    tabs->addTab(new QWidget, "Параметры");
    lay->addWidget(tabs);
    tree = new QTreeWidget(this);
    tree->setHeaderLabels({"Имя", "Без перевода"});
    lay->addWidget(tree);
    action = new QAction("Открыть", this);
  }
};

// The file is closed, and so fully written, when f goes out of scope, which is before the caller
// can hand the returned path to the loader.
QString writeTable(const QString& dir) {
  const QString path = dir + "/ZeX509Translations.transl";
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(kTable);
  return path;
}

}  // namespace

// Each test picks the language itself, by loading table_ or the text of kTable, because the table
// belongs to the process and not to a form. A translator is a child of its form, so it ends with
// the form and the next test can again construct the first living one.
class FormsTranslationTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    reg_.reset(new TempRegistry);
    table_ = writeTable(reg_->dir.path());
  }
  // Qt runs this after a failed test too, so a table left loaded by an early return from a check
  // cannot change the texts of the next test.
  void cleanup() {
    clearTranslations();
    reg_.reset();
  }

  void translatorChangesListedTexts() {
    QCOMPARE(initTranslationSystem(table_.toUtf8().constData(), 2), 0u);
    SampleForm form;
    auto* tr = new TCFormTranslator(&form);
    // The texts of SampleForm count as language 1 while the table is loaded for language 2; this
    // difference is what makes Loaded translate at all.
    tr->SetDefLanguageID(1);
    tr->Loaded();
    QCOMPARE(form.windowTitle(), QStringLiteral("Вікно"));
    QCOMPARE(form.label->text(), QStringLiteral("Ключ підпису"));
    QCOMPARE(form.label->toolTip(), QStringLiteral("Підказка"));
    QCOMPARE(form.button->text(), QStringLiteral("Прийняти"));
    // The table holds two backslashes and an "n" between the two parts, and the label must end up
    // with a real line break.
    QCOMPARE(form.twoLines->text(), QStringLiteral("Рядок один\nрядок два"));
    QCOMPARE(form.empty->text(), QString());
    // "Ключ" is in the table and the label with the same text did change, so this shows that the
    // content of an edit field is skipped for its kind and not for its text.
    QCOMPARE(form.edit->text(), QStringLiteral("Ключ"));
    QCOMPARE(form.group->title(), QStringLiteral("Параметри"));
    QCOMPARE(form.combo->itemText(0), QStringLiteral("Перший"));
    QCOMPARE(form.combo->itemText(1), QString());
    QCOMPARE(form.combo->itemText(2), QStringLiteral("Другий"));
    QCOMPARE(form.combo->currentIndex(), 2);
    QCOMPARE(form.tabs->tabText(0), QStringLiteral("Параметри"));
    QCOMPARE(form.tree->headerItem()->text(0), QStringLiteral("Ім'я"));
    QCOMPARE(form.tree->headerItem()->text(1), QStringLiteral("Без перевода"));
    QCOMPARE(form.action->text(), QStringLiteral("Відкрити"));
    form.show();
    QVERIFY(savePng(&form, QStringLiteral("translated-form")));
  }

  // The callback records what it is given, so the test sees both the filter by property name and
  // the form in which a text reaches the translation. No table is loaded, as translateComponents
  // takes the callback in place of a lookup.
  void onlyListedPropertiesAndNonEmptyTextsReachTheCallback() {
    SampleForm form;
    QStringList seen;
    translateComponents(&form, [&seen](const QString& t, TCFormTranslator*) {
      seen << t;
      return t + "!";
    }, nullptr, "Hint");
    // The label's tool tip is the only one set on the form, so one entry also proves that empty
    // hints are not passed on.
    QCOMPARE(seen, QStringList{"Подсказка"});
    QCOMPARE(form.label->toolTip(), QStringLiteral("Подсказка!"));
    QCOMPARE(form.label->text(), QStringLiteral("Ключ"));
    // An empty translation leaves the text; carriage returns are gone before the lookup.
    form.label->setText("a\r\nb");
    translateComponents(&form, [&seen](const QString& t, TCFormTranslator*) {
      seen << t;
      return QString();
    }, nullptr, "Caption");
    // seen still holds the text of the first walk and now gets the other captions too, hence a
    // search and not a comparison of the whole list.
    QVERIFY(seen.contains("a\nb"));
    QCOMPARE(form.label->text(), QStringLiteral("a\r\nb"));
  }

  void noTranslationInTheDesignLanguage() {
    QCOMPARE(initTranslationSystem(table_.toUtf8().constData(), 1), 0u);
    QCOMPARE(getCurrentLanguageID(), 1);
    SampleForm form;
    auto* tr = new TCFormTranslator(&form);
    tr->SetDefLanguageID(1);
    tr->Loaded();
    QCOMPARE(form.label->text(), QStringLiteral("Ключ"));
    // The trailing blank is still there, so the text was not even passed through the default
    // translation, which would have cut it.
    QCOMPARE(form.button->text(), QStringLiteral("Принять "));
  }

  void globalTranslatorMarksOtherFormsOnce() {
    QCOMPARE(initTranslationSystem(table_.toUtf8().constData(), 2), 0u);
    QMainWindow main;
    main.setObjectName("MainForm");
    auto* global = new TCFormTranslator(&main);
    QCOMPARE(TCFormTranslator::global(), global);
    global->SetUseMarkers(true);
    global->Loaded();

    SampleForm other;  // no translator of its own
    // The event is sent straight to the form, so the test needs neither a visible window nor a
    // window system that really activates it.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&other, &activate);
    QCOMPARE(other.label->text(), QStringLiteral("Ключ підпису"));
    auto markers = other.findChildren<TCFormTranslMarker*>();
    QCOMPARE(markers.size(), 1);
    QCOMPARE(markers[0]->translatedLanguage(), 2);
    QCOMPARE(markers[0]->designLanguage(), 1);
    // A second activation does not translate again.
    other.label->setText("Ключ");
    // The label was set back to the source text by hand; if the marker did not stop the second
    // pass, it would read "Ключ підпису" again.
    QApplication::sendEvent(&other, &activate);
    QCOMPARE(other.label->text(), QStringLiteral("Ключ"));
    QCOMPARE(other.findChildren<TCFormTranslMarker*>().size(), 1);

    // A form with a translator of its own is left to it.
    SampleForm own;
    // Loaded is not called on this translator, so nothing translates the form and the unchanged
    // label shows that the global one kept away.
    new TCFormTranslator(&own);
    QApplication::sendEvent(&own, &activate);
    QCOMPARE(own.label->text(), QStringLiteral("Ключ"));
    QVERIFY(own.findChildren<TCFormTranslMarker*>().isEmpty());

    // Run-time controls go through the global translator.
    QLabel late("Принять");
    translateComponentProperties(&late);
    QCOMPARE(late.text(), QStringLiteral("Прийняти"));

    delete global;
    QCOMPARE(TCFormTranslator::global(), nullptr);
    SampleForm after;
    QApplication::sendEvent(&after, &activate);  // unhooked
    QCOMPARE(after.label->text(), QStringLiteral("Ключ"));
  }

  void languageMenuStoresTheChoiceForTheNextStart() {
    QCOMPARE(initTranslationSystem(table_.toUtf8().constData(), 2), 0u);
    QMainWindow main;
    QMenu menu;
    auto* tr = new TCFormTranslator(&main);
    tr->SetActive(true);
    tr->SetLangMenuItem(&menu);
    int messages = 0;
    QString said;
    // A failed check in this callback leaves only the callback, and the test goes on after it; the
    // message count is therefore compared outside.
    tr->SetOnMessage([&](const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
      ++messages;
      said = text;
      QCOMPARE(type, mtInformation);
      QCOMPARE(buttons, msgBtn(mbOK));
    });
    tr->Loaded();
    const auto items = menu.actions();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0]->text(), QStringLiteral("Русский"));
    QCOMPARE(items[1]->text(), QStringLiteral("Українська"));
    QVERIFY(!items[0]->isChecked());
    QVERIFY(items[1]->isChecked());

    items[1]->trigger();  // the language in force: nothing
    QCOMPARE(messages, 0);
    items[0]->trigger();
    QCOMPARE(messages, 1);
    QCOMPARE(said, QStringLiteral("Языковые изменения вступят в силу после перезагрузки программы!"));
    QVERIFY(items[1]->isChecked());  // marks stay until the restart
    TCRegKey key;
    QVERIFY(key.openKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\Common", REGKEY_READ_ONLY));
    uint32_t stored = 0;
    // The default passed is 0, so the value 1 below can only come from the registry.
    QVERIFY(key.getInt("LanguageID", stored, 0));
    QCOMPARE(stored, 1u);
    QCOMPARE(getCurrentLanguageID(), 2);  // the running program keeps its language
    // Inactive translators leave the menu alone.
    QMenu other;
    tr->SetActive(false);
    tr->newLangMenuItem(&other);
    QVERIFY(other.actions().isEmpty());
  }

  void wideLookupKeepsThePointerWithoutATranslation() {
    // The size leaves out the closing zero byte of the array, which is no part of the table text.
    QVERIFY(loadTranslationsFromText(kTable, sizeof kTable - 1, 2) > 0);
    const char16_t* none = u"Нет такого";
    // The comparison is between pointers: a caller can tell from an unchanged address that there
    // was no translation.
    QCOMPARE(zmrTranslateStringW(none), none);
    const char16_t* a = zmrTranslateStringW(u"Ключ");
    QCOMPARE(QString::fromUtf16(a), QStringLiteral("Ключ підпису"));
    QCOMPARE(zmrTranslateStringW(u"Ключ"), a);  // the entry's own text, made once
    QCOMPARE(zmrTranslateStringUN(QStringLiteral("Принять")), QStringLiteral("Прийняти"));
    QCOMPARE(zmrTranslateStringAS(TCString("Имя")), TCString("Ім'я"));
    // Two trailing blanks go before the lookup, and the null translator shows that the default
    // translation works without one.
    QCOMPARE(defaultTranslation(QStringLiteral("Принять  "), nullptr), QStringLiteral("Прийняти"));
  }

 private:
  std::unique_ptr<TempRegistry> reg_;
  QString table_;
};

QTEST_MAIN(FormsTranslationTest)
#include "forms_translation_test.moc"
