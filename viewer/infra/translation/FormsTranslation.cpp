/*
 * Translates the visible texts of Qt objects in place: it walks an object tree, reads the
 * properties whose names are listed, looks each text up and writes the translation back. A
 * translator handles its own form when Loaded is called. The first translator made also becomes
 * the global one, and its event filter on the application catches other windows as they are
 * activated, with a marker child on each recording the language it was last put into. The language
 * menu only stores a choice, which takes effect after a restart.
 */
#include "translation/FormsTranslation.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMetaProperty>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBox>
#include <QTreeWidget>
#include <algorithm>

#include "zelrtl2/lists.h"
#include "zelrtl2/translate.h"

namespace {

// Returns a reference so that the constructor and destructor can set the pointer, which owns
// nothing. When the global translator is destroyed no living one takes its place; the next one
// constructed does.
TCFormTranslator*& globalTranslator() {
  static TCFormTranslator* g = nullptr;
  return g;
}

QList<TCFormTranslator*>& translators() {
  static QList<TCFormTranslator*> list;
  return list;
}

// Turns a comma list into trimmed names sorted without regard to case. Of names that differ only
// in case the first spelling stays: "Hint, Caption,hint" gives Caption and Hint.
QStringList sortedNames(const QString& commaText) {
  QStringList names;
  for (QString n : commaText.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    n = n.trimmed();
    if (n.isEmpty()) continue;
    bool dup = false;
    for (const QString& have : names)
      if (have.compare(n, Qt::CaseInsensitive) == 0) dup = true;
    if (!dup) names << n;
  }
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  return names;
}

bool listed(const QStringList& names, const QString& name) {
  for (const QString& n : names)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// One pass over a tree. It holds references to the caller's function and name list, so it must not
// outlive the call that made it.
struct Walk {
  const TCTranslateFunc& translate;
  TCFormTranslator* translator;
  const QStringList& names;

  // The steps every translated text takes; false when it is to stay as it is.
  bool text(QString& value) const {
    if (value.isEmpty()) return false;
    // Carriage returns go before the lookup, so a text with Windows line ends is looked up with
    // plain line feeds.
    value.remove(QLatin1Char('\r'));
    QString t = translate(value, translator);
    // An empty translation counts as none, so a caption is never blanked.
    if (t.isEmpty()) return false;
    // A translation asks for a line break with the two characters backslash and n.
    t.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    value = t;
    return true;
  }

  // The design name under which a Qt property of the object is listed.
  static QString designName(const QObject* o, const char* qtName) {
    const QByteArray n(qtName);
    if (n == "windowTitle" || n == "title") return QStringLiteral("Caption");
    // "text" is a caption only where it is not what the user typed.
    if (n == "text" && (qobject_cast<const QLabel*>(o) || qobject_cast<const QAbstractButton*>(o) ||
                        qobject_cast<const QAction*>(o)))
      return QStringLiteral("Caption");
    if (n == "toolTip" || n == "statusTip") return QStringLiteral("Hint");
    // A property without a design name is translated only when the list gives its Qt name.
    return QString();
  }

  bool wants(const QObject* o, const char* qtName) const {
    // A listed name may be the Qt name or the design name. With "Caption" listed, the text of a
    // label is wanted, but that of a line edit is not, because designName gives it no name.
    if (listed(names, QString::fromLatin1(qtName))) return true;
    const QString d = designName(o, qtName);
    return !d.isEmpty() && listed(names, d);
  }

  void lines(QStringList& list) const {
    // Whatever text returns, the line stays in the list, so the number of lines and the meaning of
    // a selected index do not change.
    for (QString& line : list) text(line);
  }

  void objectProps(QObject* o) const {
    const QMetaObject* mo = o->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
      const QMetaProperty p = mo->property(i);
      // The property count includes inherited properties, so this test does most of the skipping.
      // It comes before the read, so unlisted getters are not called.
      if (!p.isReadable() || !p.isWritable() || !wants(o, p.name())) continue;
      const int type = p.metaType().id();
      if (type == QMetaType::QString) {
        QString v = p.read(o).toString();
        // An action's tip made from its text follows the translated text by itself.
        if (auto* a = qobject_cast<QAction*>(o); a && qstrcmp(p.name(), "toolTip") == 0 &&
                                                 v == QString(a->text()).remove(QLatin1Char('&')))
          continue;
        if (text(v)) p.write(o, v);
      } else if (type == QMetaType::QStringList) {
        // A list of lines; a selected index beside it stays where it was.
        const int idxProp = mo->indexOfProperty("currentIndex") >= 0 ? mo->indexOfProperty("currentIndex")
                                                                     : mo->indexOfProperty("itemIndex");
        // Read before the list is written, because replacing the lines may reset the selection; it
        // is written back afterwards.
        const QVariant index = idxProp >= 0 ? mo->property(idxProp).read(o) : QVariant();
        QStringList v = p.read(o).toStringList();
        lines(v);
        p.write(o, v);
        if (idxProp >= 0) mo->property(idxProp).write(o, index);
      }
    }
    adapters(o);
  }

  // Item texts that Qt keeps outside the property system.
  void adapters(QObject* o) const {
    // The names decide here too: combo and list entries need "Items", while tabs, tool box pages
    // and column headers need "Caption". Tab tool tips need "Hint" and are handled apart from the
    // tab's text.
    const bool caption = listed(names, QStringLiteral("Caption"));
    const bool hint = listed(names, QStringLiteral("Hint"));
    const bool items = listed(names, QStringLiteral("Items"));
    if (auto* c = qobject_cast<QComboBox*>(o); c && items) {
      for (int i = 0; i < c->count(); ++i) {
        QString v = c->itemText(i);
        if (text(v)) c->setItemText(i, v);
      }
    } else if (auto* l = qobject_cast<QListWidget*>(o); l && items) {
      for (int i = 0; i < l->count(); ++i) {
        QString v = l->item(i)->text();
        if (text(v)) l->item(i)->setText(v);
      }
    } else if (auto* t = qobject_cast<QTabWidget*>(o)) {
      for (int i = 0; i < t->count(); ++i) {
        QString v = t->tabText(i);
        if (caption && text(v)) t->setTabText(i, v);
        QString h = t->tabToolTip(i);
        if (hint && text(h)) t->setTabToolTip(i, h);
      }
    } else if (auto* b = qobject_cast<QToolBox*>(o); b && caption) {
      for (int i = 0; i < b->count(); ++i) {
        QString v = b->itemText(i);
        if (text(v)) b->setItemText(i, v);
      }
    } else if (auto* tw = qobject_cast<QTreeWidget*>(o); tw && caption) {
      QTreeWidgetItem* h = tw->headerItem();
      for (int i = 0; h && i < h->columnCount(); ++i) {
        QString v = h->text(i);
        if (text(v)) h->setText(i, v);
      }
    } else if (auto* tab = qobject_cast<QTableWidget*>(o); tab && caption) {
      for (int i = 0; i < tab->columnCount(); ++i) {
        QTableWidgetItem* h = tab->horizontalHeaderItem(i);
        // A column may have no header item. The text is then empty, the lookup step returns false,
        // and the null pointer is not used.
        QString v = h ? h->text() : QString();
        if (text(v)) h->setText(v);
      }
    }
  }

  void tree(QObject* o) const {
    objectProps(o);
    // This loops over the live child list, so a translate function must not add or delete children
    // of the object.
    for (QObject* child : o->children()) {
      // Another window is a form of its own: its translator or marker looks after it.
      auto* w = qobject_cast<QWidget*>(child);
      // A menu counts as a window in Qt but belongs to the form that holds it, so it is walked
      // along with the rest.
      if (w && w->isWindow() && !qobject_cast<QMenu*>(w)) continue;
      tree(child);
    }
  }
};

void walk(QObject* component, const TCTranslateFunc& translate, TCFormTranslator* translator,
          const QStringList& names) {
  if (!component) return;
  Walk{translate, translator, names}.tree(component);
}

}  // namespace

// ---- free functions ----

const char16_t* zmrTranslateStringW(const char16_t* text) {
  if (!text) return text;
  const QByteArray utf8 = QString::fromUtf16(text).toUtf8();
  const TCTranslationEntry* e = zmrFindTranslation(utf8.constData());
  // When nothing is found the caller's own pointer comes back, not a copy. zmrTranslateStringUN
  // depends on this to tell a miss from a hit.
  return e ? e->wideText() : text;
}

TCString zmrTranslateStringAS(const TCString& text) { return TCString(zmrTranslateString(text.c_str())); }

QString zmrTranslateStringUN(const QString& text) {
  // The pointer refers to the string's own buffer, so it is good only while text lives unchanged,
  // which covers this call.
  const char16_t* src = reinterpret_cast<const char16_t*>(text.utf16());
  const char16_t* t = zmrTranslateStringW(src);
  return t == src ? text : QString::fromUtf16(t);
}

QString defaultTranslation(const QString& text, TCFormTranslator*) {
  // Trailing white space is cut before the lookup and is not put back: "Save  " is looked up as
  // "Save", and comes back as "Save" when there is no translation.
  qsizetype n = text.size();
  while (n > 0 && text.at(n - 1).isSpace()) --n;
  return zmrTranslateStringUN(text.left(n));
}

void translateComponents(QObject* component, const TCTranslateFunc& translate, TCFormTranslator* translator,
                         const QString& propNamesCommaText) {
  walk(component, translate, translator, sortedNames(propNamesCommaText));
}

// The global translator brings its own property list, which SetPropsToChange may have altered.
// Without one the default list is used.
void translateComponentProperties(QObject* component) {
  if (TCFormTranslator* g = TCFormTranslator::global())
    g->translateComponentProps(component);
  else
    translateComponents(component, defaultTranslation, nullptr, QString::fromLatin1(TCFormTranslator::kDefaultProps));
}

// ---- TCFormTranslator ----

TCFormTranslator::TCFormTranslator(QObject* owner)
    : QObject(owner), props_(sortedNames(QString::fromLatin1(kDefaultProps))) {
  auto* w = qobject_cast<QWidget*>(owner);
  // Only a top-level window counts as the form. With any other owner ownerForm_ is not set here,
  // and TranslateFormCaptions does nothing while it is null.
  if (w && w->isWindow()) ownerForm_ = w;
  if (!globalTranslator()) globalTranslator() = this;
  translators().append(this);
}

TCFormTranslator::~TCFormTranslator() {
  translators().removeAll(this);
  if (globalTranslator() == this) {
    // Only the global translator installs the filter, so only it has one to remove. The
    // application object may already be gone when a translator is destroyed late.
    if (hooked_ && qApp) qApp->removeEventFilter(this);
    globalTranslator() = nullptr;
  }
}

TCFormTranslator* TCFormTranslator::global() { return globalTranslator(); }

QString TCFormTranslator::GetPropsToChange() const { return props_.join(QLatin1Char(',')); }

// Affects later passes only; texts already on screen are not translated again.
void TCFormTranslator::SetPropsToChange(const QString& commaText) { props_ = sortedNames(commaText); }

void TCFormTranslator::Loaded() {
  initLangMenuItem();
  TranslateFormCaptions();
  // The filter sees the events of the whole application, so one is enough. The hooked_ flag keeps
  // a repeated Loaded from installing it again.
  if (globalTranslator() == this && useMarkers_ && !hooked_ && qApp) {
    qApp->installEventFilter(this);
    hooked_ = true;
  }
}

void TCFormTranslator::TranslateFormCaptions() {
  const int current = getCurrentLanguageID();
  // A language of -1 means none is set, and the default language is the one the form's texts are
  // written in, so neither needs a pass.
  if (ownerForm_ && current != -1 && current != defLanguage_) translateComponentProps(ownerForm_);
}

void TCFormTranslator::translateComponentProps(QObject* component) {
  walk(component, defaultTranslation, this, props_);
}

bool TCFormTranslator::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowActivate) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && w->isWindow()) activeFormChanged(w);
  }
  // The filter only watches; returning false lets the event go on to the window.
  return false;
}

void TCFormTranslator::activeFormChanged(QWidget* form) { checkFormPropsTranslation(form); }

void TCFormTranslator::checkFormPropsTranslation(QWidget* form) {
  // The translator's own form was dealt with in Loaded, and a form with a translator as its direct
  // child looks after itself.
  if (!form || form == ownerForm_) return;
  if (form->findChild<TCFormTranslator*>(QString(), Qt::FindDirectChildrenOnly)) return;
  auto* marker = form->findChild<TCFormTranslMarker*>(QString(), Qt::FindDirectChildrenOnly);
  // The marker has to be a direct child of the form, or the search above would not find it at the
  // next activation and would add another.
  if (!marker) marker = new TCFormTranslMarker(form, defLanguage_);
  const int current = getCurrentLanguageID();
  // Activation happens often, so the tree is walked only when the language differs from the one
  // the marker holds.
  if (current != marker->translatedLanguage()) {
    translateComponentProps(form);
    marker->setTranslatedLanguage(current);
  }
}

void TCFormTranslator::newLangMenuItem(QMenu* menu) {
  langMenu_ = menu;
  initLangMenuItem();
}

void TCFormTranslator::initLangMenuItem() {
  if (!langMenu_ || !active_) return;
  langMenu_->clear();
  delete langGroup_;
  // Set to null at once, because the function may return just below and a later call deletes the
  // pointer again.
  langGroup_ = nullptr;
  TCStringList languages;
  if (!getSupportedLanguages(languages)) return;
  const int current = getCurrentLanguageID();
  // With no language set, the default one gets the check mark.
  const int selected = current == -1 ? defLanguage_ : current;
  langGroup_ = new QActionGroup(this);
  langGroup_->setObjectName(QString::number(kLanguageGroup));
  langGroup_->setExclusive(true);
  for (int i = 0; i < languages.count(); ++i) {
    // Each language's number travels in the string list's tag and then in the action's data, where
    // ChangeLanguageClick reads it.
    const int id = static_cast<int>(languages.at(i)->tag());
    QAction* a = langMenu_->addAction(QString::fromUtf8(languages.c_str(i)));
    a->setData(id);
    a->setCheckable(true);
    a->setChecked(id == selected);
    a->setActionGroup(langGroup_);
    connect(a, &QAction::triggered, this, [this, a] { ChangeLanguageClick(a); });
  }
}

void TCFormTranslator::ChangeLanguageClick(QAction* item) {
  if (!item) return;
  // The check marks show the language in force; a new choice applies after a restart.
  const int current = getCurrentLanguageID();
  const int selected = current == -1 ? defLanguage_ : current;
  if (item->data().toInt() == selected) return;
  // The click has already moved the check mark to the chosen item, so it is put back. With
  // language 1 in force and 2 clicked, 1 is checked again while 2 is what gets stored.
  if (langGroup_)
    for (QAction* a : langGroup_->actions()) a->setChecked(a->data().toInt() == selected);
  // If the choice cannot be stored, no message promises a change after the restart.
  if (!storeLanguageID(item->data().toInt())) return;
  const QString text = zeTr("Языковые изменения вступят в силу после перезагрузки программы!");
  // A handler, when set, takes the message in place of the dialog.
  if (onMessage_)
    onMessage_(text, mtInformation, msgBtn(mbOK));
  else
    messageViewDlg(text, mtInformation, msgBtn(mbOK));
}
