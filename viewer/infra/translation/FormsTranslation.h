#pragma once
// Translation of forms at run time through the runtime library's translation table: a
// translator dropped on a form walks the form's objects and replaces the listed texts by
// their translations; the first translator of the program can also translate every other
// form when it becomes active (marking it so that it is done once), and fills a language menu.
//
// Property names are the design names: "Caption" (window title, the text of labels, buttons
// and actions, the title of group boxes and menus, tab and column captions), "Hint" (tool and
// status tips) and "Items" (items of combo boxes and list widgets); any other name is matched
// against the objects' own property names without regard to case.
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "dialogs/MessageView.h"
#include "zelrtl2/tcstring.h"

class QMenu;
class QAction;
class QActionGroup;
class QWidget;
class TCFormTranslator;

// Message of the translator instead of the standard message window: text, type, buttons.
using TCFTrMessageFuncs = std::function<void(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons)>;
// Translation callback: (text, translator) -> translated text.
using TCTranslateFunc = std::function<QString(const QString& text, TCFormTranslator* translator)>;

class TCFormTranslator : public QObject {
  Q_OBJECT
  Q_PROPERTY(int DefLanguageID READ DefLanguageID WRITE SetDefLanguageID)
  Q_PROPERTY(QString PropsToChange READ GetPropsToChange WRITE SetPropsToChange)
  Q_PROPERTY(bool Active READ Active WRITE SetActive)
  Q_PROPERTY(bool UseMarkers READ UseMarkers WRITE SetUseMarkers)

 public:
  static constexpr const char* kDefaultProps = "Caption,Hint,Items";
  static constexpr int kLanguageGroup = 111;

  explicit TCFormTranslator(QObject* owner);
  ~TCFormTranslator() override;

  // The first translator constructed, while it lives.
  static TCFormTranslator* global();

  // Called by the form once its controls exist: language menu, translation of the form and,
  // for the global translator with markers, the hook on window activation.
  void Loaded();
  void TranslateFormCaptions();
  void checkFormPropsTranslation(QWidget* form);
  void translateComponentProps(QObject* component);
  void initLangMenuItem();
  void newLangMenuItem(QMenu* menu);
  void ChangeLanguageClick(QAction* item);

  int DefLanguageID() const { return defLanguage_; }
  void SetDefLanguageID(int id) { defLanguage_ = id; }
  QString GetPropsToChange() const;
  void SetPropsToChange(const QString& commaText);
  QMenu* SelectLanguageMenuItem() const { return langMenu_; }
  void SetLangMenuItem(QMenu* menu) { langMenu_ = menu; }
  bool Active() const { return active_; }
  void SetActive(bool on) { active_ = on; }
  bool UseMarkers() const { return useMarkers_; }
  void SetUseMarkers(bool on) { useMarkers_ = on; }
  void SetOnMessage(TCFTrMessageFuncs f) { onMessage_ = std::move(f); }

  QWidget* ownerForm() const { return ownerForm_; }
  const QStringList& propNames() const { return props_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void activeFormChanged(QWidget* form);

  int defLanguage_ = 1;
  QStringList props_;  // sorted, without duplicates
  QPointer<QMenu> langMenu_;
  QActionGroup* langGroup_ = nullptr;
  bool active_ = false;
  bool useMarkers_ = false;
  bool hooked_ = false;
  TCFTrMessageFuncs onMessage_;
  QPointer<QWidget> ownerForm_;
};

// Put on a form that has no translator of its own when the global translator translates it.
class TCFormTranslMarker : public QObject {
  Q_OBJECT

 public:
  TCFormTranslMarker(QObject* owner, int designLanguage)
      : QObject(owner), designLanguage_(designLanguage) {}
  int designLanguage() const { return designLanguage_; }
  int translatedLanguage() const { return translatedLanguage_; }
  void setTranslatedLanguage(int id) { translatedLanguage_ = id; }

 private:
  int designLanguage_;
  int translatedLanguage_ = -1;
};

// Frames, dialogs and controls made at run time call it after construction.
void translateComponentProperties(QObject* component);
void translateComponents(QObject* component, const TCTranslateFunc& translate, TCFormTranslator* translator,
                         const QString& propNamesCommaText);
// The default translation: trailing blanks removed, then the table's translation.
QString defaultTranslation(const QString& text, TCFormTranslator* translator);

// The translation of a wide text; the very pointer given when there is none, else the
// entry's wide text (valid as long as the translation table).
const char16_t* zmrTranslateStringW(const char16_t* text);
TCString zmrTranslateStringAS(const TCString& text);
QString zmrTranslateStringUN(const QString& text);
