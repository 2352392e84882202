/*
 * Builds the update settings frame and the dialog around it, and runs an update at the operator's
 * command. editUpdateParams loads the stored settings into the frame, applies the check rule and
 * shows the dialog modally; the save button then goes through accept to saveSettings, which
 * validates the controls, copies them into cfg_ and writes it. A refusal anywhere on that path
 * shows a message and returns false, which keeps the dialog open with the typed values. Only the
 * six fields that have a control are overwritten in cfg_, so whatever else loadSettings read goes
 * into the save as it was.
 */
#include "update/UpdateParsDlg.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "CheckBoxes.h"
#include "CompoundEdit.h"
#include "CompoundHistoryEdit.h"
#include "dialogs/MessageView.h"
#include "update/UpdateAsk.h"
#include "update/UpdateParsForms.h"
#include "views/KeyViewForm.h"
#include "zex/cfg_macro.h"

namespace {

constexpr int kMaxHistory = 20;
// Limits the spin box and also clamps a stored period when it is loaded.
constexpr int kMaxPeriod = 9999;  // days

QString utf(const TCString& s) { return QString::fromUtf8(s.c_str()); }
TCString tc(const QString& s) { return TCString(s.toUtf8().constData()); }

QLabel* label(const char* text, QWidget* parent, const char* name) {
  auto* l = new QLabel(zeTr(text), parent);
  l->setObjectName(QLatin1String(name));
  return l;
}

TCompoundHistoryEdit* historyEdit(QWidget* parent, const char* name) {
  auto* e = new TCompoundHistoryEdit(parent);
  e->setObjectName(QLatin1String(name));
  e->SetMaxHistCount(kMaxHistory);
  e->SetSaveHistory(true);
  return e;
}

// Window colour while the control is usable, button-face colour while it is not.
void paintEnabled(QWidget* w, bool on) {
  w->setEnabled(on);
  // The widget's own palette is the starting point, so its other colours stay. The Base colours
  // come from the application's palette instead: once a widget has been disabled here, its own
  // Base is already the button colour and could not restore the window colour.
  QPalette pal = w->palette();
  const QPalette base = QApplication::palette(w);
  pal.setColor(QPalette::Active, QPalette::Base, on ? base.color(QPalette::Active, QPalette::Base)
                                                    : base.color(QPalette::Active, QPalette::Button));
  pal.setColor(QPalette::Inactive, QPalette::Base, on ? base.color(QPalette::Inactive, QPalette::Base)
                                                      : base.color(QPalette::Inactive, QPalette::Button));
  pal.setColor(QPalette::Disabled, QPalette::Base, base.color(QPalette::Disabled, QPalette::Button));
  w->setPalette(pal);
}

// Gives the name under which loadSettings reads and saveSettings writes; both must take it from
// here to meet the same entries. The result of getUpdationMode is dropped, as the call is made for
// its side effect.
TCString applName() {
  getUpdationMode();  // the first call registers the application's macros
  return getCFGMacroValue("APPL");
}

}  // namespace

// ---- the settings frame

TEditUpdateParsFrm::TEditUpdateParsFrm(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("EditUpdateParsFrm"));

  chckbxs1 = new TCheckBoxes(this);
  chckbxs1->setObjectName(QStringLiteral("chckbxs1"));
  chckbxs1->setTitle(zeTr("Проверка обновлений"));
  // The order is fixed by the users of the indexes: applyCheckRule treats item 0 as "at start" and
  // item 1 as "on command", and checkedMode reads the ticks as mode bits in the same order.
  chckbxs1->SetStrings({zeTr("При старте программы"), zeTr("По команде оператора")});
  chckbxs1->setMinimumSize(200, 76);  // both items in one column

  lbl1 = label("Адрес сервера\nобновлений", this, "lbl1");
  chedt1 = historyEdit(this, "chedt1");
  lbl1->setBuddy(chedt1);
  lbl2 = label("Периодичность\nпроверки", this, "lbl2");
  edt1 = new QSpinBox(this);
  edt1->setObjectName(QStringLiteral("edt1"));
  edt1->setRange(0, kMaxPeriod);
  edt1->setValue(0);
  lbl2->setBuddy(edt1);
  lbl3 = label("дней", this, "lbl3");

  grp1 = new QGroupBox(zeTr("Параметры прокси сервера"), this);
  grp1->setObjectName(QStringLiteral("grp1"));
  lbl4 = label("Адрес", grp1, "lbl4");
  chedt2 = historyEdit(grp1, "chedt2");
  lbl4->setBuddy(chedt2);
  lbl5 = label("Имя пользователя", grp1, "lbl5");
  edt2 = new QLineEdit(grp1);
  edt2->setObjectName(QStringLiteral("edt2"));
  lbl5->setBuddy(edt2);
  lbl6 = label("Пароль", grp1, "lbl6");
  edt3 = new QLineEdit(grp1);
  edt3->setObjectName(QStringLiteral("edt3"));
  edt3->setEchoMode(QLineEdit::Password);
  lbl6->setBuddy(edt3);

  auto* proxy = new QGridLayout(grp1);
  proxy->addWidget(lbl4, 0, 0);
  proxy->addWidget(chedt2, 0, 1, 1, 3);
  proxy->addWidget(lbl5, 1, 0);
  proxy->addWidget(edt2, 1, 1);
  proxy->addWidget(lbl6, 1, 2);
  proxy->addWidget(edt3, 1, 3);
  proxy->setColumnStretch(1, 1);
  proxy->setColumnStretch(3, 1);

  auto* top = new QGridLayout;
  top->addWidget(lbl1, 0, 0);
  top->addWidget(chedt1, 0, 1, 1, 3);
  top->addWidget(lbl2, 1, 0);
  top->addWidget(edt1, 1, 1);
  top->addWidget(lbl3, 1, 2);
  top->setColumnStretch(3, 1);

  auto* upper = new QHBoxLayout;
  upper->addWidget(chckbxs1);
  upper->addLayout(top, 1);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(6, 6, 6, 6);
  root->addLayout(upper);
  root->addWidget(grp1);
  root->addStretch(1);

  connect(chckbxs1, &TCheckBoxes::boxClicked, this, [this] { applyCheckRule(); });
}

TEditUpdateParsFrm::~TEditUpdateParsFrm() = default;

// Does not apply the check rule itself: callers run applyCheckRule afterwards, or the controls
// keep an enabled state that does not match the loaded ticks.
void TEditUpdateParsFrm::loadSettings() {
  cfg_.read(applName().c_str());
  chckbxs1->SetChecked(cfg_.mode);
  // The clamp comes before the cast, so a stored 4294967295 shows as 9999 and not as a negative
  // int. The next save then writes the clamped number.
  edt1->setValue(static_cast<int>(std::min<uint32_t>(cfg_.checkPeriod, kMaxPeriod)));
  chedt1->setText(utf(cfg_.href));
  chedt2->setText(utf(cfg_.proxy));
  edt2->setText(utf(cfg_.proxyUser));
  edt3->setText(utf(cfg_.proxyPassword));
}

uint32_t TEditUpdateParsFrm::checkedMode() const {
  // Both items ticked give 3, "on command" alone gives 2 and neither gives 0; the mask drops any
  // other bit.
  return chckbxs1->GetChecked() & (UPD_MODE_AT_START | UPD_MODE_ON_COMMAND);
}

void TEditUpdateParsFrm::applyCheckRule() {
  // Unticking item 1 while item 0 is ticked is undone here at once, so mode 1 alone does not
  // survive a click. To reach 0 the operator unticks item 0 first.
  if (chckbxs1->GetIsChecked(0) && !chckbxs1->GetIsChecked(1)) chckbxs1->SetIsChecked(1, true);
  const bool on = chckbxs1->GetIsChecked(0) || chckbxs1->GetIsChecked(1);
  // The check boxes are left out of the list on purpose of the rule: disabled with the rest, they
  // could no longer be ticked to bring the other controls back.
  for (QWidget* w : std::initializer_list<QWidget*>{lbl1, chedt1, lbl2, edt1, lbl3, grp1, lbl4, chedt2, lbl5, edt2,
                                                    lbl6, edt3})
    paintEnabled(w, on);
}

// Blanks alone count as empty, in line with the trimming in saveSettings. A disabled field passes
// whatever it holds, because the operator could not correct it.
bool TEditUpdateParsFrm::validate() {
  if (!chedt1->isEnabled() || !chedt1->text().trimmed().isEmpty()) return true;
  // The frame may sit on a page of a tab set, itself on a page: bring each forward.
  for (QWidget* page = GetParentTabSheet(chedt1); page;) {
    // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the page's
    // grandparent. The search then goes on from the tab widget itself and ends when no enclosing
    // page is found.
    auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget());
    tabs->setCurrentWidget(page);
    page = GetParentTabSheet(tabs);
  }
  // Focus is set once the pages are in front and before the message box opens, so the operator is
  // back in the field when the box closes.
  chedt1->setFocus();
  messageViewBox(window(), zeTr("Данное поле необходимо заполнить!"), zeTr("Ошибка"), MB_OK | MB_ICONERROR);
  return false;
}

// cfg_ is filled before the length check and the write, so after a refusal config() returns the
// typed values and not those of the file. The next attempt fills it anew from the controls.
bool TEditUpdateParsFrm::saveSettings() {
  if (!validate()) return false;
  cfg_.mode = checkedMode();
  cfg_.checkPeriod = static_cast<uint32_t>(edt1->value());
  cfg_.href = tc(chedt1->text().trimmed());
  cfg_.proxy = tc(chedt2->text().trimmed());
  cfg_.proxyUser = tc(edt2->text().trimmed());
  cfg_.proxyPassword = tc(edt3->text().trimmed());
  // The stored form holds a limited number of bytes (a Cyrillic letter takes two): what does
  // not fit is refused here, so that it is never lost in the file.
  if (!cfg_.proxy.isEmpty() && !cfg_.proxyUser.isEmpty()) {
    // Lengths are counted in UTF-8 bytes: 15 Cyrillic letters and 2 digits make 32 bytes and fit,
    // one more character does not. The user name is tested first, so it gets the focus when both
    // are too long. With no proxy or no user name neither length is checked.
    QLineEdit* tooLong = !TCUpdationConfig::proxyCredentialFits(cfg_.proxyUser)       ? edt2
                         : !TCUpdationConfig::proxyCredentialFits(cfg_.proxyPassword) ? edt3
                                                                                      : nullptr;
    if (tooLong != nullptr) {
      tooLong->setFocus();
      messageViewBox(window(),
                     zeTr("Имя пользователя и пароль прокси-сервера не могут быть длиннее %1 байт "
                          "(буква кириллицы занимает два байта)!")
                         .arg(TCUpdationConfig::kProxyCredentialRoom),
                     zeTr("Ошибка"), MB_OK | MB_ICONERROR);
      return false;
    }
  }
  const TCString appl = applName();
  if (!cfg_.save(appl.c_str())) {
    // A settings file that could not be written is said so, and the dialog stays open.
    messageViewBox(window(),
                   zeTr("Ошибка записи параметров обновления в файл '%1'!").arg(utf(updateSettingsFile())),
                   zeTr("Ошибка"), MB_OK | MB_ICONERROR);
    return false;
  }
  // Addresses enter the histories only after the write succeeded, so a refused one is not offered
  // later.
  if (!cfg_.href.isEmpty()) chedt1->AddHistoryStr(cfg_.href);
  if (!cfg_.proxy.isEmpty()) chedt2->AddHistoryStr(cfg_.proxy);
  return true;
}

// ---- the dialog

TCUpdateParsDlg::TCUpdateParsDlg(QWidget* owner) : QDialog(owner) {
  // The history edits take their registry key from the form's name, so it is set first.
  setObjectName(QStringLiteral("CUpdateParsDlg"));
  setWindowTitle(zeTr("Параметры обновления программы"));
  frame_ = new TEditUpdateParsFrm(this);

  btn1 = new QPushButton(zeTr("Сохранить"), this);
  btn1->setObjectName(QStringLiteral("btn1"));
  btn1->setDefault(true);
  btn2 = new QPushButton(zeTr("Отменить"), this);
  btn2->setObjectName(QStringLiteral("btn2"));
  btn3 = new QPushButton(zeTr("Очистить кеш"), this);
  btn3->setObjectName(QStringLiteral("btn3"));
  // Push buttons in a QDialog are auto-default, so a focused one would take Enter for itself.
  // Switched off here, Enter stays with the save button.
  btn3->setAutoDefault(false);
  btn4 = new QPushButton(zeTr("Информация"), this);
  btn4->setObjectName(QStringLiteral("btn4"));
  btn4->setAutoDefault(false);
  connect(btn1, &QPushButton::clicked, this, &TCUpdateParsDlg::accept);
  connect(btn2, &QPushButton::clicked, this, &TCUpdateParsDlg::reject);
  // Acts at once and does not depend on how the dialog is closed; cancelling does not bring the
  // cache back.
  connect(btn3, &QPushButton::clicked, this, [] { clearUpdateCache(); });
  connect(btn4, &QPushButton::clicked, this, &TCUpdateParsDlg::showInformation);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btn3);
  buttons->addWidget(btn4);
  buttons->addStretch(1);
  buttons->addWidget(btn1);
  buttons->addWidget(btn2);

  auto* root = new QVBoxLayout(this);
  root->addWidget(frame_, 1);
  root->addLayout(buttons);
  // The size is fixed at 554 by 260 or larger, growing with the layout's hint when translated
  // texts need more room.
  setFixedSize(sizeHint().expandedTo(QSize(554, 260)));
}

// Returning without the base call is what keeps the dialog open: QDialog::accept alone hides it,
// sets the result and ends exec.
void TCUpdateParsDlg::accept() {
  if (!frame_->saveSettings()) return;
  QDialog::accept();
}

void TCUpdateParsDlg::showInformation() {
  TCString html;
  moduleVersionsPage(html);
  showHtmlText(utf(html), zeTr("Информация об обновлении программы"), 3);
}

// ---- entry points

int editUpdateParams(int) {
  // The order matters: the rule works on the ticks that loadSettings has just set, and both must
  // be done before exec shows the dialog.
  TCUpdateParsDlg dlg(mainForm());
  dlg.frame()->loadSettings();
  dlg.frame()->applyCheckRule();
  if (dlg.exec() != QDialog::Accepted) return 1001;
  // The dialog is still alive after exec, so its ticks can be read. The mode lies between 0 and 3
  // and cannot be confused with 1001.
  return static_cast<int>(dlg.frame()->checkedMode());
}

void runUpdateFromGUI(QWidget* form) {
  TCUpdationCtx ctx;
  // Questions raised during the run are put to the operator through this callback.
  ctx.ask = &updateAskMessageBox;
  // A failed run has reported itself in its log lines.
  updateApplication(UPD_OP_COMMAND, &ctx, nullptr, nullptr);
  // The question is asked only when the restart flag is set, and any answer but yes leaves the
  // window open even if the exit flag is set too. With the exit flag alone the window is closed
  // without asking.
  if ((ctx.resultFlags & UPD_RESULT_RESTART) != 0 &&
      messageViewBox(nullptr,
                     zeTr("Для того, чтобы загруженные обновления вступили в силу необходимо перезагрузить "
                          "программу. Закрыть текущее приложение прямо сейчас?"),
                     zeTr("Внимание!"), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  // A null form is allowed: the update still runs and just nothing is closed.
  if ((ctx.resultFlags & UPD_RESULT_EXIT) != 0 && form != nullptr) form->close();
}
