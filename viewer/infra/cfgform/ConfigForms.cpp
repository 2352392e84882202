/*
 * Builds the tabbed frame of the settings dialogs, the server page and the time-control frame, and
 * keeps a registry of constructors for further frames. The save button asks the virtual isValid()
 * and closes the dialog as accepted when the answer is true; a failed check brings the field's
 * page forward, shows a message and focuses the field. Accepting copies no settings by itself: the
 * owner calls the load and store functions around the dialog. Frames have to be registered before
 * createPropertyFrames looks for them, because names it does not find are skipped.
 */
#include "cfgform/ConfigForms.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPalette>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "caconfig/CAConfig.h"
#include "dialogs/MessageView.h"
#include "translation/FormsTranslation.h"
#include "zelrtl2/tcstring.h"

namespace {

QString controlText(QWidget* control) {
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
  if (auto* line = qobject_cast<QLineEdit*>(control)) return line->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  if (auto* compound = qobject_cast<TCompoundEdit*>(control)) return compound->getUCTextValue();
  // A control of another kind is asked for its "text" property; without one the result is an empty
  // string, which checkRequiredField treats as not filled.
  return control->property("text").toString();
}

// The tab widget that holds the page, if any.
QTabWidget* tabsOf(QWidget* page) {
  // The search climbs through all ancestors because QTabWidget keeps its pages inside an inner
  // stacked widget, so the direct parent of a page is not the tab widget.
  for (QWidget* w = page != nullptr ? page->parentWidget() : nullptr; w != nullptr; w = w->parentWidget())
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) return tabs;
  return nullptr;
}

// A control the user cannot reach: disabled, hidden on its page (pages of a page control are
// hidden while another page is shown, which does not count), or on a page whose tab is hidden.
bool unreachable(QWidget* control, QWidget* form, QWidget* tabPage) {
  if (!control->isEnabled()) return true;
  // isVisible() would be false for all controls while the form itself is not shown, so the walk
  // looks for an explicit hide instead. It stops below the page and the form, whose own hidden
  // state must not excuse the field.
  for (QWidget* w = control; w != nullptr && w != tabPage && w != form; w = w->parentWidget())
    if (w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden) &&
        qobject_cast<QStackedWidget*>(w->parentWidget()) == nullptr)
      return true;
  if (tabPage != nullptr)
    if (QTabWidget* tabs = tabsOf(tabPage)) {
      // The index is -1 when tabPage is not itself a page of that tab widget, and then no tab can
      // be called hidden.
      const int index = tabs->indexOf(tabPage);
      if (index >= 0 && !tabs->isTabVisible(index)) return true;
    }
  return false;
}

void showPage(QWidget* page) {
  if (QTabWidget* tabs = tabsOf(page)) tabs->setCurrentWidget(page);
}

void tellRequired(QWidget* owner) {
  messageViewBox(owner, zeTr("Данное поле необходимо обязательно заполнить!"), zeTr("Ошибка"), MB_ICONERROR);
}

// Key and value name go into RegInfo first, because Load() takes no arguments and has nowhere else
// to learn the place from.
void keepHistory(THistoryEdit* edit, const char* key, const char* valueName) {
  edit->RegInfo().SetKey(key);
  edit->RegInfo().SetValueName(valueName);
  edit->SetMaxHistCount(20);
  edit->SetSaveHistory(true);
  edit->Load();
}

struct FrameRecord {
  std::string name;
  TFPropFrameConstructor constructor;
};

// Kept sorted by name without regard to case; created on first use.
std::vector<FrameRecord>& frameRegistry() {
  // A function-local static is built at the first call, so a registration made during static
  // initialization in another unit still finds a ready list.
  static std::vector<FrameRecord> records = [] {
    std::vector<FrameRecord> r;
    r.reserve(4);
    return r;
  }();
  return records;
}

int compareNames(const std::string& a, const char* b) { return TCString(a).compareIC(b); }

// On a miss the iterator is the place where the name belongs: with "Alpha" and "LockFrame" stored,
// "beta" gives the position of "LockFrame". It is valid until the next insert or erase in the
// vector.
std::vector<FrameRecord>::iterator findFrame(const char* name, bool& found) {
  auto& r = frameRegistry();
  // The comparison must stay the same case-blind one that the list is sorted by, or the binary
  // search misses existing names.
  auto it = std::lower_bound(r.begin(), r.end(), name,
                             [](const FrameRecord& rec, const char* key) { return compareNames(rec.name, key) < 0; });
  found = it != r.end() && compareNames(it->name, name) == 0;
  return it;
}

}  // namespace

// ---- dialog frame

TConfigFormTemplate::TConfigFormTemplate(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ConfigFormTemplate"));
  auto* layout = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  layout->addWidget(PageControl1, 1);

  pnl1 = new QWidget(this);
  pnl1->setObjectName(QStringLiteral("pnl1"));
  auto* buttons = new QHBoxLayout(pnl1);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch(1);
  btnOk = new QPushButton(QStringLiteral("Сохранить"), pnl1);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  // As the default button it also answers Enter, so that key goes through the isValid() check too.
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отменить"), pnl1);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addWidget(pnl1);

  cfrmtransl1 = new TCFormTranslator(this);
  cfrmtransl1->setObjectName(QStringLiteral("cfrmtransl1"));
  cfrmtransl1->SetDefLanguageID(1);
  cfrmtransl1->SetPropsToChange(QStringLiteral("Caption,Hint,Items"));

  resize(480, 360);
  connect(btnOk, &QPushButton::clicked, this, &TConfigFormTemplate::btnOkClick);
  // "Отменить" and Escape close without any check.
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The bare frame has no required fields; a derived form overrides this to hold the dialog open.
bool TConfigFormTemplate::isValid() { return true; }

void TConfigFormTemplate::btnOkClick() {
  if (isValid()) accept();
}

bool TConfigFormTemplate::checkRequiredField(QWidget* form, QWidget* control, QWidget* tabPage) {
  // A missing control fails without any message, as there is nothing to show or focus.
  if (control == nullptr) return false;
  // This test comes before the text test, so an empty field that is disabled or hidden does not
  // block saving.
  if (unreachable(control, form, tabPage)) return true;
  if (!controlText(control).trimmed().isEmpty()) return true;
  // The page is switched before the message so that the user sees which field is meant. The focus
  // is set last, when the message window is gone and the control's page is in front.
  if (tabPage != nullptr) showPage(tabPage);
  tellRequired(form);
  control->setFocus();
  return false;
}

// ---- server page

TZeXBaseConfigForm::TZeXBaseConfigForm(QWidget* parent) : TConfigFormTemplate(parent) {
  setObjectName(QStringLiteral("ZeXBaseConfigForm"));
  // The page is made without a parent; addTab below hands it over to the tab widget, which then
  // owns it.
  ts1 = new QWidget();
  ts1->setObjectName(QStringLiteral("ts1"));
  auto* grid = new QGridLayout(ts1);
  lbl1 = new QLabel(QStringLiteral("Адрес сервера ЦСК:"), ts1);
  lbl1->setObjectName(QStringLiteral("lbl1"));
  hedt1 = new THistoryEdit(ts1);
  hedt1->setObjectName(QStringLiteral("hedt1"));
  hedt1->setEditText(QStringLiteral("127.0.0.1:831"));
  lbl1->setBuddy(hedt1);
  grid->addWidget(lbl1, 0, 0);
  grid->addWidget(hedt1, 1, 0);
  grid->setRowStretch(2, 1);
  PageControl1->addTab(ts1, QStringLiteral("Сервер"));
  keepHistory(hedt1, "Software\\Zelmar\\ZexCAClient", "serv_addrHistory");
}

bool TZeXBaseConfigForm::isValid() { return checkRequiredField(this, hedt1, ts1); }

void TZeXBaseConfigForm::storeServerAddress(TZeXCABaseConfig& config) {
  size_t size = 0;
  char* field = config.serverAddressField(size);
  if (field == nullptr) return;
  // The address is converted to UTF-8 before it is copied, so the field's width counts bytes and
  // not characters.
  cfgSetText(field, size, hedt1->currentText().trimmed().toUtf8().constData());
}

void TZeXBaseConfigForm::loadServerAddress(TZeXCABaseConfig& config) {
  size_t size = 0;
  const char* field = config.serverAddressField(size);
  if (field == nullptr) return;
  // strnlen stops at the field's width, so an address that fills the field without a terminating
  // null is not read past its end.
  hedt1->setEditText(QString::fromUtf8(field, static_cast<int>(strnlen(field, size))));
}

// ---- time-control frame

TCSNTPCfgFrame::TCSNTPCfgFrame(QWidget* owner) : QFrame(owner) {
  setObjectName(QStringLiteral("CSNTPCfgFrame"));
  auto* grid = new QGridLayout(this);
  chk1 = new QCheckBox(QStringLiteral("Отключить контроль времени"), this);
  chk1->setObjectName(QStringLiteral("chk1"));
  lbl1 = new QLabel(QStringLiteral("Адрес NTP-сервера"), this);
  lbl1->setObjectName(QStringLiteral("lbl1"));
  lbl2 = new QLabel(QStringLiteral("Порт NTP-сервера"), this);
  lbl2->setObjectName(QStringLiteral("lbl2"));
  lbl3 = new QLabel(QStringLiteral("Допустимое расхождение"), this);
  lbl3->setObjectName(QStringLiteral("lbl3"));
  lbl4 = new QLabel(QStringLiteral("сек."), this);
  lbl4->setObjectName(QStringLiteral("lbl4"));
  hstrydt1 = new THistoryEdit(this);
  hstrydt1->setObjectName(QStringLiteral("hstrydt1"));
  nedt1 = new TCNumberEdit(this);
  nedt1->setObjectName(QStringLiteral("nedt1"));
  nedt1->SetIsUnsigned(true);
  // 123 is the standard NTP port; the 60 below is the permitted difference in seconds. Both stay
  // until loadSNTPFrame puts a record's values in.
  nedt1->SetValue(123);
  nedt2 = new TCNumberEdit(this);
  nedt2->setObjectName(QStringLiteral("nedt2"));
  nedt2->SetIsUnsigned(true);
  nedt2->SetValue(60);
  lbl1->setBuddy(hstrydt1);
  grid->addWidget(chk1, 0, 0, 1, 3);
  grid->addWidget(lbl1, 1, 0);
  grid->addWidget(hstrydt1, 1, 1, 1, 2);
  grid->addWidget(lbl2, 2, 0);
  grid->addWidget(nedt1, 2, 1);
  grid->addWidget(lbl3, 3, 0);
  grid->addWidget(nedt2, 3, 1);
  grid->addWidget(lbl4, 3, 2);
  grid->setRowStretch(4, 1);
  keepHistory(hstrydt1, "Software\\Zelmar\\SNTPConfig", "hstrydt1");
  // clicked is sent for the user's clicks but not for setChecked(), which is why loadSNTPFrame
  // calls chk1Click itself.
  connect(chk1, &QCheckBox::clicked, this, &TCSNTPCfgFrame::chk1Click);
  translateComponentProperties(this);
}

void TCSNTPCfgFrame::chk1Click() {
  // The box switches time control off, so the fields are enabled when it is not checked.
  const bool on = !chk1->isChecked();
  // The colour comes from the frame's own palette, which is not altered here; the palettes of the
  // edits already carry the colour set by the previous call.
  const QColor colour = palette().color(on ? QPalette::Base : QPalette::Button);
  for (QWidget* w : std::initializer_list<QWidget*>{hstrydt1, nedt1, nedt2}) {
    w->setEnabled(on);
    QPalette p = w->palette();
    p.setColor(QPalette::Base, colour);
    w->setPalette(p);
  }
  for (QLabel* l : {lbl1, lbl2, lbl3, lbl4}) l->setEnabled(on);
  translateComponentProperties(this);
}

void loadSNTPFrame(TCSNTPCfgFrame* frame, const TZeXSNTPSettings& record) {
  if (frame == nullptr) return;
  frame->chk1->setChecked(record.off != 0);
  frame->hstrydt1->setEditText(QString::fromUtf8(record.server, static_cast<int>(strnlen(record.server, sizeof record.server))));
  frame->nedt1->SetValue(record.port);
  frame->nedt2->SetValue(record.drift);
  // Brings the enabled state and the colours of the fields in line with the box just set.
  frame->chk1Click();
}

void storeSNTPFrame(TCSNTPCfgFrame* frame, TZeXSNTPSettings& record) {
  if (frame == nullptr) return;
  record.off = frame->chk1->isChecked() ? 1 : 0;
  cfgSetText(record.server, sizeof record.server, frame->hstrydt1->currentText().trimmed().toUtf8().constData());
  record.port = static_cast<uint16_t>(frame->nedt1->GetValue());
  record.drift = static_cast<uint16_t>(frame->nedt2->GetValue());
}

bool checkSNTPFrame(TCSNTPCfgFrame* frame, QWidget* tabPage) {
  if (frame == nullptr) return false;
  // With time control off no server is needed, and the text is not looked at.
  if (frame->chk1->isChecked()) return true;
  if (!frame->hstrydt1->currentText().trimmed().isEmpty()) return true;
  if (tabPage != nullptr) showPage(tabPage);
  tellRequired(frame);
  frame->hstrydt1->setFocus();
  return false;
}

// ---- property frames

void registerPropertyFrame(const char* name, TFPropFrameConstructor constructor) {
  if (name == nullptr || *name == '\0' || !constructor) return;
  bool found = false;
  auto it = findFrame(name, found);
  if (found) {
    // A name already present keeps its first spelling and its place, and the new constructor takes
    // over.
    it->constructor = std::move(constructor);
  } else {
    // Inserting at the position findFrame returned is what keeps the list sorted for the next
    // search.
    frameRegistry().insert(it, FrameRecord{name, std::move(constructor)});
  }
}

bool unregisterPropertyFrame(const char* name) {
  if (name == nullptr) return false;
  bool found = false;
  auto it = findFrame(name, found);
  if (found) frameRegistry().erase(it);
  return found;
}

int createPropertyFrames(const char* names, QWidget* owner, QList<QWidget*>& out) {
  TCStringList parts;
  parts.assignText(names != nullptr ? names : "", ",");
  bool any = false;
  for (int i = 0; i < parts.count(); ++i) any = any || !TCString(*parts.at(i)).trim().isEmpty();
  // Without this early return a text of blanks would give the number of frames already in out.
  // With one frame there, " , " gives 0 while an unknown name gives 1.
  if (!any) return 0;
  for (int i = 0; i < parts.count(); ++i) {
    // The name is trimmed in a copy, which leaves the list of parts as it was. A name given twice
    // makes two frames.
    TCString name = *parts.at(i);
    name.trim();
    if (name.isEmpty()) continue;
    bool found = false;
    auto it = findFrame(name.c_str(), found);
    if (!found) continue;
    QWidget* frame = it->constructor(owner);
    if (frame == nullptr) continue;
    translateComponentProperties(frame);
    out.append(frame);
  }
  return static_cast<int>(out.size());
}
