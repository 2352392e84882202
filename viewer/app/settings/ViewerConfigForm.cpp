/*
 * Builds the viewer's settings dialog and carries values between its controls and a config
 * structure. The constructor extends the base form's first page with the service, autolock and
 * hash controls and adds a second page for time control. loadSettings fills the controls and
 * storeSettings reads them back; in between, addressChanged and cmpModeChanged enable or grey what
 * depends on the service address and kind. That state counts at the end too, because the two
 * service check boxes are stored as set only while enabled. The time settings go through
 * getSNTPSettings(), not through the config passed in.
 */
#include "settings/ViewerConfigForm.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstring>

#include "CompoundHistoryEdit.h"
#include "settings/ViewerSettings.h"
#include "update/UpdateParsDlg.h"
#include "translation/FormsTranslation.h"

namespace {

// Reads at most size bytes, so a field filled to its last byte with no terminating zero is still
// read within its bounds.
QString fieldText(const char* field, size_t size) {
  return QString::fromUtf8(field, static_cast<int>(strnlen(field, size)));
}

}  // namespace

// The base constructor has already made PageControl1, ts1, lbl1 and hedt1, which are only adapted
// here. New widgets get a Qt parent, directly or through the tab control, and are deleted with it.
TZeXCViewerConfigForm::TZeXCViewerConfigForm(QWidget* parent) : TZeXBaseConfigForm(parent) {
  setObjectName(QStringLiteral("ZeXCViewerConfigForm"));
  setWindowTitle(QStringLiteral("Настройки"));
  PageControl1->setTabText(PageControl1->indexOf(ts1), QStringLiteral("Параметры"));
  lbl1->setText(QStringLiteral("HSM-модуль"));
  hedt1->setEditText(QString());
  // Key and value name are set before Load, which needs them to find the list. The text is emptied
  // again afterwards, so the field stays blank until loadSettings fills it.
  hedt1->RegInfo().SetKey("Software\\Zelmar\\CX509\\ZexCAClient");
  hedt1->RegInfo().SetValueName("caAddrHistory");
  hedt1->Load();
  hedt1->setEditText(QString());

  // The cast is unchecked: the base form must give ts1 a grid layout. Row 2 loses its stretch
  // because the service group goes there; the spare height moves to row 6, below the last control.
  auto* grid = static_cast<QGridLayout*>(ts1->layout());
  grid->setRowStretch(2, 0);

  grp1 = new QGroupBox(QStringLiteral("Служба jСMP"), ts1);
  grp1->setObjectName(QStringLiteral("grp1"));
  auto* g = new QGridLayout(grp1);
  lbl2 = new QLabel(QStringLiteral("Адрес CMP-службы"), grp1);
  lbl2->setObjectName(QStringLiteral("lbl2"));
  chedt1 = new TCompoundHistoryEdit(grp1);
  chedt1->setObjectName(QStringLiteral("chedt1"));
  chedt1->SetRowsVisible(3);
  chedt1->SetMaxHistCount(20);
  chedt1->SetButtonVisible(true);
  chedt1->setRegParams("Software\\Zelmar\\CRAConfigForm", "chedt1", true);
  chedt1->SetSaveHistory(true);
  lbl2->setBuddy(chedt1);
  lbl3 = new QLabel(QStringLiteral("Тайм-аут, сек. "), grp1);
  lbl3->setObjectName(QStringLiteral("lbl3"));
  nedtTimeout = new TCNumberEdit(grp1);
  nedtTimeout->setObjectName(QStringLiteral("nedtTimeout"));
  nedtTimeout->SetIsUnsigned(true);
  // The value is stored in 16 signed bits: bounded so that it never wraps.
  nedtTimeout->SetMinValue(0);
  nedtTimeout->SetMaxValue(kMaxTimeout);
  lbl3->setBuddy(nedtTimeout);
  rgCmpMode = new QGroupBox(QStringLiteral("Тип CMP-службы"), grp1);
  rgCmpMode->setObjectName(QStringLiteral("rgCmpMode"));
  auto* modes = new QHBoxLayout(rgCmpMode);
  rbJCmp = new QRadioButton(QStringLiteral("jCMP"), rgCmpMode);
  rbJCmp->setObjectName(QStringLiteral("rbJCmp"));
  rbICmp = new QRadioButton(QStringLiteral("iCMP"), rgCmpMode);
  rbICmp->setObjectName(QStringLiteral("rbICmp"));
  // Set before toggled is connected, so this default does not run cmpModeChanged. Each radio pair
  // has its own group box, which keeps the two choices independent.
  rbJCmp->setChecked(true);
  modes->addWidget(rbJCmp);
  modes->addWidget(rbICmp);
  chkSendRequests = new QCheckBox(QStringLiteral("Отправлять запросы на сертификат на CMP-сервер"), grp1);
  chkSendRequests->setObjectName(QStringLiteral("chkSendRequests"));
  chkUpdateOnStart = new QCheckBox(QStringLiteral("Обновлять служебные файлы при старте"), grp1);
  chkUpdateOnStart->setObjectName(QStringLiteral("chkUpdateOnStart"));
  g->addWidget(lbl2, 0, 0, 1, 2);
  g->addWidget(chedt1, 1, 0, 1, 2);
  g->addWidget(lbl3, 2, 0);
  g->addWidget(nedtTimeout, 2, 1);
  g->addWidget(rgCmpMode, 3, 0, 1, 2);
  g->addWidget(chkSendRequests, 4, 0, 1, 2);
  g->addWidget(chkUpdateOnStart, 5, 0, 1, 2);

  auto* lockRow = new QWidget(ts1);
  auto* lock = new QHBoxLayout(lockRow);
  lock->setContentsMargins(0, 0, 0, 0);
  lbl4 = new QLabel(QStringLiteral("Автоблокировка через"), lockRow);
  lbl4->setObjectName(QStringLiteral("lbl4"));
  nedtAutolock = new TCNumberEdit(lockRow);
  nedtAutolock->setObjectName(QStringLiteral("nedtAutolock"));
  nedtAutolock->SetIsUnsigned(true);
  nedtAutolock->SetMinValue(0);
  nedtAutolock->SetMaxValue(kMaxAutolock);
  nedtAutolock->SetSDefaultValue(true);
  nedtAutolock->SetDefault(0);
  // Holds the autolock value that is stored; at 18 pixels wide it serves as the arrows, while the
  // number is read in nedtAutolock.
  udAutolock = new QSpinBox(lockRow);
  udAutolock->setObjectName(QStringLiteral("udAutolock"));
  udAutolock->setRange(0, kMaxAutolock);
  udAutolock->setSingleStep(10);
  udAutolock->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  udAutolock->setMaximumWidth(18);
  udAutolock->setMinimumWidth(18);
  lbl5 = new QLabel(QStringLiteral("мин."), lockRow);
  lbl5->setObjectName(QStringLiteral("lbl5"));
  lock->addWidget(lbl4);
  lock->addWidget(nedtAutolock);
  lock->addWidget(udAutolock);
  lock->addWidget(lbl5);
  lock->addStretch(1);
  // The up-down control and its edit show one value.
  connect(udAutolock, &QSpinBox::valueChanged, this, [this](int v) {
    // Each handler sets the other control, whose change signal could come straight back; syncing_
    // stops that second pass.
    if (syncing_) return;
    syncing_ = true;
    nedtAutolock->SetValue(static_cast<uint64_t>(v));
    syncing_ = false;
  });
  connect(nedtAutolock, &TCompoundEdit::changed, this, [this] {
    if (syncing_) return;
    syncing_ = true;
    // The number is bounded before the cast to int, and the spin box's own range limits it again.
    udAutolock->setValue(static_cast<int>(nedtAutolock->CheckBounds(nedtAutolock->GetValue())));
    syncing_ = false;
  });

  rgHash = new QGroupBox(QStringLiteral("Использовать хеш ДСТУ 7564:2014 для ДСТУ 4145-2002"), ts1);
  rgHash->setObjectName(QStringLiteral("rgHash"));
  auto* hash = new QVBoxLayout(rgHash);
  rbHashByParams = new QRadioButton(QStringLiteral("Исходя из параметров алгоритма ЭП"), rgHash);
  rbHashByParams->setObjectName(QStringLiteral("rbHashByParams"));
  rbHashAlways = new QRadioButton(QStringLiteral("Всегда"), rgHash);
  rbHashAlways->setObjectName(QStringLiteral("rbHashAlways"));
  // loadSettings only switches to the other button, so a new form relies on this default when the
  // flag is not set.
  rbHashByParams->setChecked(true);
  hash->addWidget(rbHashByParams);
  hash->addWidget(rbHashAlways);

  btnUpdateParams = new QPushButton(QStringLiteral("Параметры  обновления программы"), ts1);
  btnUpdateParams->setObjectName(QStringLiteral("btnUpdateParams"));

  grid->addWidget(grp1, 2, 0);
  grid->addWidget(lockRow, 3, 0);
  grid->addWidget(rgHash, 4, 0);
  grid->addWidget(btnUpdateParams, 5, 0, Qt::AlignLeft);
  grid->setRowStretch(6, 1);

  // Made without a parent; addTab below hands the page over to the tab control.
  ts2 = new QWidget();
  ts2->setObjectName(QStringLiteral("ts2"));
  auto* page2 = new QVBoxLayout(ts2);
  sntpFrame = new TCSNTPCfgFrame(ts2);
  page2->addWidget(sntpFrame);
  PageControl1->addTab(ts2, QStringLiteral("Контроль даты и времени"));

  connect(chedt1, &TCompoundEdit::changed, this, &TZeXCViewerConfigForm::addressChanged);
  connect(rbJCmp, &QRadioButton::toggled, this, &TZeXCViewerConfigForm::cmpModeChanged);
  connect(btnUpdateParams, &QPushButton::clicked, this, &TZeXCViewerConfigForm::updateParamsClick);
  resize(422, 379);
  // Comes after the captions are set and the second page has been added, so that the whole form is
  // there to translate.
  translateComponentProperties(this);
  addressChanged();
}

// Only the time page can refuse the dialog; the numbers on the first page are bounded instead.
bool TZeXCViewerConfigForm::isValid() { return checkSNTPFrame(sntpFrame, ts2); }

// An address of spaces alone counts as empty. Greyed check boxes keep their marks, so they
// reappear when an address is typed again.
void TZeXCViewerConfigForm::addressChanged() {
  const bool on = !chedt1->getUCTextValue().trimmed().isEmpty();
  for (QWidget* w : std::initializer_list<QWidget*>{lbl2, lbl3, nedtTimeout, chkSendRequests, chkUpdateOnStart})
    w->setEnabled(on);
  // With the address back, "iCMP" still keeps the update switch off.
  if (on && rbICmp->isChecked()) chkUpdateOnStart->setEnabled(false);
}

// Connected to rbJCmp alone, which toggles on a switch in either direction. Going from jCMP to
// iCMP and back therefore leaves the update box unmarked, though enabled again if there is an
// address.
void TZeXCViewerConfigForm::cmpModeChanged() {
  chkUpdateOnStart->setChecked(false);
  chkUpdateOnStart->setEnabled(rbJCmp->isChecked() && !chedt1->getUCTextValue().trimmed().isEmpty());
}

void TZeXCViewerConfigForm::updateParamsClick() { editUpdateParams(1); }

void TZeXCViewerConfigForm::loadSettings(TCZivIzizizConfig& config) {
  // The spin box limits the stored value to its range, so -5 becomes 0.
  udAutolock->setValue(config.autolockTime);
  // Copied explicitly, since valueChanged is not emitted for an unchanged value: a stored 0 in a
  // new form would otherwise never reach the edit.
  nedtAutolock->SetValue(static_cast<uint64_t>(udAutolock->value()));
  hedt1->setEditText(fieldText(config.HSM, sizeof config.HSM));
  loadSNTPFrame(sntpFrame, getSNTPSettings());
  chedt1->setUCTextValue(fieldText(config.jCmp, sizeof config.jCmp));
  // A negative timeout is shown as 0; cast directly, -1 would become 18446744073709551615.
  nedtTimeout->SetValue(static_cast<uint64_t>(config.jCMP_timeout < 0 ? 0 : config.jCMP_timeout));
  chkSendRequests->setChecked(config.testConfigFlags(TCZivIzizizConfig::kSendRequests));
  chkUpdateOnStart->setChecked(config.testConfigFlags(TCZivIzizizConfig::kUpdateOnStart));
  if (config.testConfigFlags(TCZivIzizizConfig::kDstu7564Always)) rbHashAlways->setChecked(true);
  {
    // Showing the stored kind is no user's choice: the update check mark stays as loaded.
    const bool update = chkUpdateOnStart->isChecked();
    (config.cmpMode == 1 ? rbICmp : rbJCmp)->setChecked(true);
    // Selecting iCMP has just run cmpModeChanged, which cleared the mark, so it is put back here.
    // With cmpMode 1 the box ends up marked but greyed, and storeSettings then writes the flag as
    // off.
    chkUpdateOnStart->setChecked(update);
  }
  // Runs last because the enabled state depends on both the address and the kind, and loading need
  // not have fired either signal.
  addressChanged();
}

void TZeXCViewerConfigForm::storeSettings(TCZivIzizizConfig& config) {
  storeSNTPFrame(sntpFrame, getSNTPSettings());
  config.autolockTime = udAutolock->value();
  // The field size counts UTF-8 bytes, not characters: a Cyrillic letter takes two. The converted
  // text lives until the end of the statement, which covers the call.
  cfgSetText(config.HSM, sizeof config.HSM, hedt1->currentText().trimmed().toUtf8().constData());
  cfgSetText(config.jCmp, sizeof config.jCmp, chedt1->getUCTextValue().trimmed().toUtf8().constData());
  // Bounded before narrowing to 16 bits; an unbounded 70000 would be stored as 4464.
  config.jCMP_timeout = static_cast<int16_t>(nedtTimeout->CheckBounds(nedtTimeout->GetValue()));
  config.cmpMode = rbICmp->isChecked() ? 1 : 0;
  // isEnabled() is also false when a parent widget is disabled, so disabling the whole group would
  // store both service flags as off.
  config.setConfigFlags(TCZivIzizizConfig::kUpdateOnStart,
                        chkUpdateOnStart->isEnabled() && chkUpdateOnStart->isChecked());
  config.setConfigFlags(TCZivIzizizConfig::kSendRequests,
                        chkSendRequests->isEnabled() && chkSendRequests->isChecked());
  config.setConfigFlags(TCZivIzizizConfig::kDstu7564Always, rbHashAlways->isChecked());
}
