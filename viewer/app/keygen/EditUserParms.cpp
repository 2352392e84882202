/*
 * Runs the modal dialog in which the owner of a new key fills in the certificate subject, the
 * editable X.509 extensions and, when asked, a new password. A tree picks one entry at a time and
 * the editor box shows its fields; values move from the editors to the entries when a node is
 * left, when the form is checked and when it is destroyed. The validators read the entries and not
 * the editors, so each check stores the text first. The entries in the tree are raw pointers into
 * the maker, which has to outlive the form. Two flags keep the handlers quiet while the code
 * itself changes the tree or fills the editors.
 */
#include "keygen/EditUserParams.h"

#include <openssl/crypto.h>

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <string>

#include "CompoundHistoryEdit.h"
#include "EditorsBox.h"
#include "compstate/CompStorage.h"
#include "dialogs/CommonDialogs.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "keygen/RequestParamMaker.h"
#include "prompt/LoadPrompt.h"
#include "translation/FormsTranslation.h"
#include "workspace/ViewCtxForm.h"
#include "zelrtl2/datetime.h"
#include "zelrtl2/files.h"
#include "zelrtl2/password.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXReqParamMaker.h"
#include "zex/cfg_macro.h"
#include "zex/objects.h"
#include "zex/profiles.h"

namespace {

// Tree items hold their entry under this role as a void*, and readers have to ask for void* too.
// The extensions root stores nothing there, so a null result marks a pure grouping node.
constexpr int kEntryRole = Qt::UserRole + 1;
// The longest password the limits allow, in UTF-8 (the caller's buffer has as much room).
constexpr size_t kNewPasswordRoom = kPasswordBufferSize;

QString& settingsTestPassword() {
  static QString p;
  return p;
}

QString q8(const TCString& t) { return QString::fromUtf8(t.c_str()); }
TCString t8(const QString& s) { return TCString(s.toUtf8().constData()); }

// Replaces the "%s" / "%d" of the text in order.
QString fill(QString text, const QStringList& values) {
  // A '%' that is the last character ends the loop, because a replacement takes two characters.
  // Values beyond the number of placeholders are ignored.
  for (const QString& v : values) {
    const int at = text.indexOf(QLatin1Char('%'));
    if (at < 0 || at + 1 >= text.size()) break;
    text.replace(at, 2, v);
  }
  return text;
}

void errorBox(const QString& text) { messageViewDlg(text, mtError, msgBtn(mbOK)); }

QString longNameOf(const TCXEditsEntry* e) { return q8(e->longName()).trimmed(); }

// ---- validators

bool mandatoryValue(void*, TEditUserParmsForm* form, TCXEditsEntry* e) {
  // Passes filled, optional and disabled entries at once. The next two tests add an entry that may
  // stay empty when the maker has a pattern, and one whose editor is on screen but disabled, as
  // regionRule does with ST.
  if (!e->getValue().isEmpty() || e->checkFlag(XEF_OPTIONAL) || e->checkFlag(XEF_DISABLED)) return true;
  if (form->maker->pattern() != nullptr && e->checkFlag(XEF_EMPTYIFCHANGE)) return true;
  TCompoundEdit* editor = form->CEditorsBox1->editorOfEntry(e);
  if (editor != nullptr && !editor->isEnabled()) return true;
  // With a list of alternatives one filled entry is enough. The names are collected on the way, so
  // the message can list the whole group if none of them has a value; an alternative that is not
  // found is listed by its raw name.
  const QStringList alternatives = q8(e->getAltList()).split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (!alternatives.isEmpty()) {
    QString names = longNameOf(e);
    for (QString alt : alternatives) {
      alt = alt.trimmed();
      TCXEditsEntry* a = form->maker->editExtensions().findByName(alt.toUtf8().constData(), true);
      if (a != nullptr && !a->getValue().isEmpty()) return true;
      names += QLatin1Char(',') + (a != nullptr ? longNameOf(a) : alt);
    }
    errorBox(fill(zeTr("Один из параметров: \"%s\", должен быть обязательно заполнен!"), {names}));
    return false;
  }
  // The label on screen is preferred to the entry's name, since idCardRule can give it another
  // text. The closing ':' and then the '*' of a required field are cut, so "ABC*:" is reported as
  // "ABC".
  QString caption = longNameOf(e);
  if (QLabel* label = editor != nullptr ? form->CEditorsBox1->labelOf(editor) : nullptr) {
    caption = label->text();
    caption.chop(1);
    if (caption.endsWith(QLatin1Char('*'))) caption.chop(1);
  }
  errorBox(fill(zeTr("Параметр \"%s\" должен быть обязательно заполнен!"), {caption}));
  return false;
}

// The limit counts characters, not bytes of the UTF-8 text.
bool tinLength(void*, TEditUserParmsForm*, TCXEditsEntry* e) {
  // The zero test comes first so that an entry without a nid cannot match by comparing 0 with 0.
  if (e->getNid() == 0 || e->getNid() != zexNid(zexobj::TIN)) return true;
  if (q8(e->getValue()).trimmed().size() <= 10) return true;
  errorBox(fill(zeTr("Значение параметра \"%s\" должно быть длиной  не больше %d символов!"),
                {longNameOf(e), QStringLiteral("10")}));
  return false;
}

bool emailRule(void*, TEditUserParmsForm*, TCXEditsEntry* e) {
  if (!e->equalsIC("email")) return true;
  TCString v = e->getValue();
  v.trim();
  // An empty address passes here; whether the field may be empty is decided by mandatoryValue.
  if (v.isEmpty()) return true;
  const std::string s(v.c_str());
  const size_t at = s.find('@');
  // The shortest accepted form is "a@b": exactly one '@', with at least one character on each side
  // of it.
  if (s.size() < 3 || at == std::string::npos || at == 0 || at == s.size() - 1 ||
      s.find('@', at + 1) != std::string::npos) {
    errorBox(fill(zeTr("Значение параметра \"%s\" заполнено некорректно!"), {longNameOf(e)}));
    return false;
  }
  // Read as signed 8-bit values: '{' to DEL are refused, every non-ASCII byte passes.
  for (char c : s)
    if (static_cast<signed char>(c) > 'z') {
      errorBox(fill(zeTr("Значение параметра \"%s\" не может содержать символ '%c'!"),
                    {longNameOf(e), QString(QLatin1Char(c))}));
      return false;
    }
  return true;
}

// ---- the make-password callback while the dialog lives

bool makePasswordWithDefault(void*, char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return false;
  const char* def = getCTXDef_p();
  if (def != nullptr && def[0] != '\0' && std::strlen(def) < size) {
    std::memset(buffer, 0, size);
    std::memcpy(buffer, def, std::strlen(def));
    return true;
  }
  // No default password set: asked for, never answered empty.
  return makeNewPasswordDlg(nullptr, buffer, size);
}

// Judges the whole text of a key event: one refused character refuses all of it, and an empty text
// passes. Latin letters, Russian and Ukrainian letters and a few signs are let through, so 'A'
// passes and '5' does not.
bool keyAccepted(const QString& text) {
  for (QChar ch : text) {
    const ushort c = ch.unicode();
    const bool latin = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool cyrillic = (c >= 1040 && c <= 1103) || c == 0x401 || c == 0x451 || c == 0x404 || c == 0x454 ||
                          c == 0x406 || c == 0x456 || c == 0x407 || c == 0x457 || c == 0x490 || c == 0x491;
    const bool sign = c == ' ' || c == '"' || c == '\'' || c == '-' || c == '.';
    // Ctrl+C, Backspace, Ctrl+V and Ctrl+X arrive as these control characters; without them the
    // filter would block deleting and the clipboard keys.
    const bool control = c == 3 || c == 8 || c == 22 || c == 24;
    if (!latin && !cyrillic && !sign && !control) return false;
  }
  return true;
}

}  // namespace

// The value lives outside the form, so it can be set before a dialog exists. It is put into both
// password fields by Ctrl+Alt+3.
void setOwnerDialogTestPassword(const QString& password) { settingsTestPassword() = password; }

// ---------------------------------------------------------------- the form

TEditUserParmsForm::TEditUserParmsForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("EditUserParmsForm"));
  setMinimumSize(976, 595);
  auto* root = new QVBoxLayout(this);
  pages = new QTabWidget(this);
  pages->setObjectName(QStringLiteral("PageControl1"));
  pageOwner = new QWidget(pages);
  pageOwner->setObjectName(QStringLiteral("tsOwner"));
  pages->addTab(pageOwner, QStringLiteral("Параметры владельца"));
  auto* pageLayout = new QHBoxLayout(pageOwner);
  splitter = new QSplitter(Qt::Horizontal, pageOwner);
  pnl1 = new QWidget(splitter);
  pnl1->setObjectName(QStringLiteral("pnl1"));
  pnl1->setMinimumWidth(139);
  auto* treeLayout = new QVBoxLayout(pnl1);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  tv1 = new QTreeWidget(pnl1);
  tv1->setObjectName(QStringLiteral("tv1"));
  tv1->setHeaderHidden(true);
  tv1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tv1->setSelectionBehavior(QAbstractItemView::SelectRows);
  treeLayout->addWidget(tv1);
  CEditorsBox1 = new TCEditorsBox(splitter);
  CEditorsBox1->setObjectName(QStringLiteral("CEditorsBox1"));
  CEditorsBox1->MarkRequiredFields = true;
  splitter->addWidget(pnl1);
  splitter->addWidget(CEditorsBox1);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({220, 740});
  pageLayout->addWidget(splitter);
  root->addWidget(pages, 1);

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
  auto* bottom = new QHBoxLayout(pnlBottom);
  grpPassword = new QGroupBox(QStringLiteral("Ввод пароля"), pnlBottom);
  grpPassword->setObjectName(QStringLiteral("grpPassword"));
  auto* pg = new QGridLayout(grpPassword);
  lblPassword = new QLabel(QStringLiteral("&Пароль "), grpPassword);
  lblPassword->setObjectName(QStringLiteral("lblPassword"));
  lblConfirm = new QLabel(QStringLiteral("По&дтверждение"), grpPassword);
  lblConfirm->setObjectName(QStringLiteral("lblConfirm"));
  PasswordEdit = new QLineEdit(grpPassword);
  PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
  PasswordConfirm = new QLineEdit(grpPassword);
  PasswordConfirm->setObjectName(QStringLiteral("PasswordConfirm"));
  for (QLineEdit* e : {PasswordEdit, PasswordConfirm}) {
    e->setEchoMode(QLineEdit::Password);
    QFont bold = e->font();
    bold.setBold(true);
    e->setFont(bold);
    // This limit stays in force unless the password policy read below gives a non-zero maximum.
    e->setMaxLength(31);
  }
  lblPassword->setBuddy(PasswordEdit);
  lblConfirm->setBuddy(PasswordConfirm);
  lblLayout = new QLabel(QStringLiteral("Раскладка"), grpPassword);
  pnlLayout = new QLabel(QStringLiteral("УКР"), grpPassword);
  pnlLayout->setObjectName(QStringLiteral("pnlLayout"));
  pnlLayout->setFrameShape(QFrame::Panel);
  pnlLayout->setFrameShadow(QFrame::Sunken);
  pg->addWidget(lblPassword, 0, 0);
  pg->addWidget(PasswordEdit, 0, 1);
  pg->addWidget(lblLayout, 0, 2);
  pg->addWidget(lblConfirm, 1, 0);
  pg->addWidget(PasswordConfirm, 1, 1);
  pg->addWidget(pnlLayout, 1, 2);
  bottom->addWidget(grpPassword, 1);
  bottom->addStretch(0);
  actAccept = new QAction(QStringLiteral("Принять"), this);
  actAccept->setObjectName(QStringLiteral("actAccept"));
  btnOk = new QPushButton(QStringLiteral("Принять"), pnlBottom);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  btnOk->setEnabled(false);
  btnCancel = new QPushButton(QStringLiteral("Отменить"), pnlBottom);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  bottom->addWidget(btnOk, 0, Qt::AlignTop);
  bottom->addWidget(btnCancel, 0, Qt::AlignTop);
  root->addWidget(pnlBottom);
  // The button triggers the action and the action does the work. The enabled state flows back
  // through the changed signal, so the button follows the action wherever that is switched.
  connect(btnOk, &QPushButton::clicked, actAccept, &QAction::trigger);
  connect(actAccept, &QAction::triggered, this, &TEditUserParmsForm::acceptExecute);
  connect(actAccept, &QAction::changed, this, [this] { btnOk->setEnabled(actAccept->isEnabled()); });
  connect(btnCancel, &QPushButton::clicked, this, &TEditUserParmsForm::reject);
  connect(PasswordEdit, &QLineEdit::textChanged, this, &TEditUserParmsForm::updateAccept);
  connect(PasswordConfirm, &QLineEdit::textChanged, this, &TEditUserParmsForm::updateAccept);

  Timer1 = new QTimer(this);
  Timer1->setInterval(200);
  connect(Timer1, &QTimer::timeout, this, &TEditUserParmsForm::timerTick);
  Timer1->start();

  storage = new TCCompStorage(this);
  storage->SetRegKey(QStringLiteral("Software\\Zelmar\\ZeXForms"));
  storage->SetValueName(QString::fromLatin1(TCCompStorage::kFormNameMacro));
  storage->SetStorePosition(true);
  storage->SetStoredProps({QStringLiteral("pnl1.Width")});
  translator = new TCFormTranslator(this);
  translator->SetDefLanguageID(1);
  translator->SetPropsToChange(QStringLiteral("Caption,Hint,Items"));

  // The password policy: limits and its test password.
  int maxLength = 0;
  TCString test;
  // Has to be read before the location frame is set up: a type change reported by the frame runs
  // updateAccept, which compares with minPasswordLength.
  getPassMinMax(&minPasswordLength, &maxLength, &test);
  if (maxLength != 0) {
    PasswordEdit->setMaxLength(maxLength);
    PasswordConfirm->setMaxLength(maxLength);
  }
  testPassword_ = q8(test);

  // Run in this order and stopped at the first refusal. An empty required field is therefore
  // reported once, and the two format rules let empty values pass.
  validators = {{mandatoryValue, nullptr}, {tinLength, nullptr}, {emailRule, nullptr}};

  // The location frame only decides the password label here; its group is never shown.
  grpDestination = new QGroupBox(this);
  grpDestination->setObjectName(QStringLiteral("grpDestination"));
  grpDestination->hide();
  auto* dl = new QVBoxLayout(grpDestination);
  frame = new TCtxPtromptFrame(grpDestination);
  dl->addWidget(frame);
  // Set before the types are filled, so that a kind reported during filling already reaches
  // typeChanged.
  frame->onTypeChanged = [this](TCtxPtromptFrame*, int kind) { typeChanged(kind); };
  frame->setFrameFlags(5);
  frame->fillTypes();
  frame->setupHistory(QStringLiteral("GnKeys"));
  frame->setPlainEditKinds(QStringLiteral("$"));
  translateComponentProperties(frame);

  capitalisedNames = {QStringLiteral("o"), QStringLiteral("ou"), QStringLiteral("title")};
  // Takes over password requests for the lifetime of the form; the destructor hands them back with
  // installPasswordDialogs.
  registerPCBK(nullptr, nullptr, makePasswordWithDefault, nullptr);

  CEditorsBox1->OnCreateEditor = [this](TCEditorsBox*, TCompoundEdit* edit, TCEditsEntryType, TCString& name, TCString&,
                                        TCString& value) { return createEditor(edit, name, value); };
  CEditorsBox1->OnSetEditorValue = [this](TCEditorsBox*, TCompoundEdit* editor, TCString& value) {
    return setEditorValue(editor, value);
  };
  connect(tv1, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
    // Putting the selection back below raises this same signal again. The flag stops that second
    // call, which would otherwise check the node anew and repeat the error message.
    if (switching_) return;
    // The editors still belong to the node being left at this point, although the tree has already
    // moved on. That is why leaveNode can check them and why a refusal has to restore the old
    // item.
    if (before != nullptr && !leaveNode()) {
      switching_ = true;
      tv1->setCurrentItem(before);
      switching_ = false;
      return;
    }
    chooseNode(now);
  });
  // Installed on the application because a key press goes to the focused child, not to the dialog.
  // eventFilter narrows this down to widgets of this window.
  qApp->installEventFilter(this);
  PasswordEdit->installEventFilter(this);
  translateComponentProperties(this);
  resize(976, 595);
}

TEditUserParmsForm::~TEditUserParmsForm() {
  qApp->removeEventFilter(this);
  // Stores what is still in the editors, on acceptance and on cancelling alike. The box and the
  // entry it points to must therefore still be alive here.
  if (CEditorsBox1->entry() != nullptr) CEditorsBox1->getValues();
  validators.clear();
  // The program's own password dialogs come back.
  installPasswordDialogs();
  for (QLineEdit* e : {PasswordEdit, PasswordConfirm}) {
    e->setText(QString(e->text().size(), QChar(0)));
    e->clear();
  }
  QString(testPassword_.size(), QChar(0)).swap(testPassword_);
}

// Asks isHidden and not isVisible: children of a closed or not yet shown dialog are invisible
// without being hidden. editUserParams relies on this when it asks after exec() has returned.
bool TEditUserParmsForm::passwordGroupShown() const { return !grpPassword->isHidden(); }

void TEditUserParmsForm::typeChanged(int kind) {
  // Texts set after the form translator ran are translated where they are set.
  lblPassword->setText(zeTr(kind == 0 ? "Пароль" : "PIN-код носителя"));
  // Kinds 0 and '$' ask for the password twice. updateAccept compares the second field only while
  // it is not hidden, so the check is run again after the switch.
  const bool confirm = kind == 0 || kind == '$';
  lblConfirm->setVisible(confirm);
  PasswordConfirm->setVisible(confirm);
  updateAccept();
}

// Binds the form to the maker and builds the tree; it has to run before exec(). The owner node
// comes first, then one node for each extension, with a further level for sub-entries that are not
// simple. Simple sub-entries get no node, as they appear as fields of their parent.
void TEditUserParmsForm::prepare(TCRequestParamMaker* m) {
  maker = m;
  const uint32_t word = maker->flags();
  grpPassword->setVisible((word & ZEX_RPM_ASK_NEW_PASSWORD) != 0);
  if (word & ZEX_RPM_PASSWORD_CHANGE) grpPassword->setTitle(zeTr("Смена пароля"));
  subjectEntry.setList(maker->nameList());
  tv1->setUpdatesEnabled(false);
  // Clearing and filling the tree changes its current item. Without the flag the handler would
  // check and load nodes of a half-built tree.
  switching_ = true;
  tv1->clear();
  auto* owner = new QTreeWidgetItem(tv1, {zeTr("Параметры владельца")});
  owner->setData(0, kEntryRole, QVariant::fromValue<void*>(&subjectEntry));
  TCXExtList& exts = maker->editExtensions();
  if (exts.count() > 0) {
    auto* extRoot = new QTreeWidgetItem(tv1, {zeTr("Дополнения X.509")});
    for (int i = 0; i < exts.count(); ++i) {
      TCXEditsEntry* e = exts.at(i);
      auto* node = new QTreeWidgetItem(extRoot, {longNameOf(e)});
      node->setData(0, kEntryRole, QVariant::fromValue<void*>(e));
      if (e->isSimple() || e->subEntries() == nullptr) continue;
      for (int k = 0; k < e->subEntries()->count(); ++k) {
        TCXEditsEntry* s = e->subEntries()->at(k);
        if (s->isSimple()) continue;
        auto* sub = new QTreeWidgetItem(node, {longNameOf(s)});
        sub->setData(0, kEntryRole, QVariant::fromValue<void*>(s));
      }
    }
  }
  tv1->expandAll();
  tv1->setUpdatesEnabled(true);
  tv1->setCurrentItem(owner);
  switching_ = false;
  // The selection above was made under the flag, so its handler did nothing; the first entry has
  // to be loaded by hand.
  chooseNode(owner);
  regionRule();
  updateAccept();
}

// Finds an item by the identity of its entry, not by name. Gives null for an entry without a node
// of its own.
QTreeWidgetItem* TEditUserParmsForm::nodeOf(const TCXEditsEntry* data) const {
  for (QTreeWidgetItemIterator it(tv1); *it; ++it)
    if ((*it)->data(0, kEntryRole).value<void*>() == data) return *it;
  return nullptr;
}

// Walks the tree from the top and looks at the entry of each node, then at its sub-entries, so the
// first match wins and the owner's fields come before the extensions. It needs the tree built by
// prepare.
TCXEditsEntry* TEditUserParmsForm::entryByName(const char* name) const {
  for (QTreeWidgetItemIterator it(tv1); *it; ++it) {
    auto* e = static_cast<TCXEditsEntry*>((*it)->data(0, kEntryRole).value<void*>());
    if (e == nullptr) continue;
    if (e->equalsIC(name)) return e;
    if (TCXEditsEntry* found = e->subEntries() != nullptr ? e->subEntries()->findByName(name, false) : nullptr)
      return found;
  }
  return nullptr;
}

void TEditUserParmsForm::chooseNode(QTreeWidgetItem* node) {
  if (node == nullptr) return;
  auto* e = static_cast<TCXEditsEntry*>(node->data(0, kEntryRole).value<void*>());
  if (e == nullptr) {
    // A grouping node has nothing to edit, so the selection moves to its first child. That raises
    // the tree's signal again, and the child is loaded by the nested call.
    if (node->childCount() > 0) tv1->setCurrentItem(node->child(0));
    return;
  }
  // Editors created inside this call may fire their change handlers. The flag tells idCardRule to
  // keep the stored number instead of clearing it.
  populating_ = true;
  CEditorsBox1->setEntry(e);
  populating_ = false;
  regionRule();
  // prepare calls this before the dialog is on screen, when there is no focus to set. A failure to
  // set the focus is swallowed, since the entry is already loaded.
  if (isVisible() && CEditorsBox1->GetEditorCount() > 0) {
    try {
      CEditorsBox1->GetControls(0)->setFocus();
    } catch (...) {
    }
  }
}

// Checks the fields on screen before another node is shown and returns false to keep the user
// here. Fields before the refused one have already been stored by then.
bool TEditUserParmsForm::leaveNode() {
  if (tv1->currentItem() == nullptr) return true;
  for (int i = 0; i < CEditorsBox1->GetEditorCount(); ++i) {
    TCompoundEdit* ed = CEditorsBox1->GetControls(i);
    TCXEditsEntry* e = CEditorsBox1->entryAt(i);
    if (e == nullptr) continue;
    QString value = ed->getUCTextValue();
    // Only the first letter is raised and the rest stays as typed: "отдел" becomes "Отдел". The
    // editor is changed before its value is read, so the entry receives the capitalised text.
    if (!value.isEmpty() && capitalisedNames.contains(q8(*e), Qt::CaseInsensitive)) {
      value[0] = value[0].toUpper();
      ed->setUCTextValue(value);
    }
    if (!e->checkFlag(XEF_OPTIONAL)) {
      TCString v;
      CEditorsBox1->getEditorsValue(ed, v);
      // Stored before the checks because the validators look at the entry, not at the editor.
      e->setValue(v);
      for (const auto& [fn, data] : validators)
        if (!fn(data, this, e)) return false;
    } else if (ed->isMasked()) {
      TCString v;
      CEditorsBox1->getEditorsValue(ed, v);
      // An optional masked field may be left blank or filled completely. Text in the editor
      // together with an empty value means the mask is only partly filled, which is refused below.
      if (!ed->text().isEmpty() && !v.isEmpty()) {
        e->setValue(v);
        for (const auto& [fn, data] : validators)
          if (!fn(data, this, e)) return false;
      } else if (!ed->text().isEmpty()) {
        errorBox(fill(zeTr("Параметр \"%s\" должен быть либо заполнен полностью, либо оставаться пустым!"),
                      {longNameOf(e)}));
        ed->setFocus();
        return false;
      }
    }
  }
  return true;
}

// Runs the validators on one entry and, on a refusal, brings the user to it. owner is the entry
// whose node shows the field; for a simple entry both arguments are the same.
bool TEditUserParmsForm::checkEntry(TCXEditsEntry* entry, TCXEditsEntry* owner) {
  for (const auto& [fn, data] : validators) {
    if (fn(data, this, entry)) continue;
    pages->setCurrentWidget(pageOwner);
    if (QTreeWidgetItem* node = nodeOf(owner)) {
      // The move must not go through leaveNode, which would run the validators again and show a
      // second message. The owner's entry is then loaded here, unless the box shows it already.
      switching_ = true;
      tv1->setCurrentItem(node);
      switching_ = false;
      if (CEditorsBox1->entry() != owner) {
        populating_ = true;
        CEditorsBox1->setEntryEx(owner, false);
        populating_ = false;
      }
    }
    try {
      CEditorsBox1->focusEditor(TCString(*entry));
    } catch (...) {
    }
    return false;
  }
  return true;
}

bool TEditUserParmsForm::validateEntry(TCXEditsEntry* entry) {
  // The entry on screen may hold edits that were not stored yet, since leaveNode stores them only
  // on a change of node.
  if (entry == CEditorsBox1->entry()) CEditorsBox1->getValues();
  if (entry->isSimple()) return checkEntry(entry, entry);
  TCXEditsList* subs = entry->subEntries();
  for (int i = 0; subs != nullptr && i < subs->count(); ++i) {
    TCXEditsEntry* s = subs->at(i);
    // A nested sequence is checked as its own owner, so a refusal inside it leads to its own node
    // and not to that of the parent.
    if (s->getValueType() == xvtSequence) {
      if (!validateEntry(s)) return false;
    } else if (!checkEntry(s, entry)) {
      return false;
    }
  }
  return true;
}

bool TEditUserParmsForm::validate() {
  if (!validateEntry(&subjectEntry)) return false;
  TCXExtList& exts = maker->editExtensions();
  for (int i = 0; i < exts.count(); ++i)
    if (!validateEntry(exts.at(i))) return false;
  // Reached only when every entry has passed, so a refused form does not make this change to the
  // full extensions.
  setFlagsValue(&maker->fullExtensions(), "extendedKeyUsage", "tempCertificate", 0, 1, "set", false);
  return true;
}

void TEditUserParmsForm::acceptExecute() {
  // The password is checked once more before the fields, so no field message appears while the
  // password itself is unacceptable.
  if (!updateAccept()) return;
  if (validate()) done(QDialog::Accepted);
}

bool TEditUserParmsForm::updateAccept() {
  bool on = true;
  if (passwordGroupShown()) {
    const QString p = PasswordEdit->text();
    // The minimum is measured without outer blanks, though the password keeps them. With a minimum
    // of 6, two blanks, "abcd" and two blanks are 8 typed characters but count as 4 and are
    // refused.
    on = p.trimmed().size() >= minPasswordLength;
    if (on && !PasswordConfirm->isHidden()) on = PasswordConfirm->text() == p;
    // The password is kept as typed: one that would not fit whole is never accepted.
    if (on) {
      QByteArray bytes = p.toUtf8();
      // The field limits characters while the buffer holds bytes: 31 Cyrillic letters take 62
      // bytes in UTF-8. The strict comparison leaves a byte for the closing NUL.
      on = static_cast<size_t>(bytes.size()) < kNewPasswordRoom;
      OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
  }
  actAccept->setEnabled(on);
  btnOk->setEnabled(on);
  return on;
}

void TEditUserParmsForm::done(int result) {
  if (result == QDialog::Accepted) {
    CEditorsBox1->hideDropped();
    QDialog::done(result);
    return;
  }
  // Cancelling while a drop-down list is open closes just the list, and the dialog stays. The next
  // cancel asks for confirmation, so a call with a rejecting result may return with the form still
  // open.
  if (CEditorsBox1->haseDropped()) {
    CEditorsBox1->hideDropped();
    return;
  }
  if (messageViewDlg(zeTr("Отменить генерацию ключей?"), mtInformation, msgBtn(mbYes) | msgBtn(mbNo)) != mrYes) return;
  QDialog::done(result);
}

// QDialog also sends Escape and its close button here, so they get the same question as the cancel
// button.
void TEditUserParmsForm::reject() { done(QDialog::Rejected); }

// Polls the keyboard layout on each tick, five times a second at 200 ms. The name is shown in
// capitals but compared as received: black for "eng", dark red for any other layout.
void TEditUserParmsForm::timerTick() {
  const TCString layout = getKBLayoutNameSN3();
  pnlLayout->setText(q8(layout).toUpper());
  QPalette p = pnlLayout->palette();
  p.setColor(QPalette::WindowText, layout == TCString("eng") ? QColor(0, 0, 0) : QColor(0x80, 0, 0));
  pnlLayout->setPalette(p);
}

void TEditUserParmsForm::fillTestPasswords() {
  PasswordEdit->setText(testPassword_);
  PasswordConfirm->setText(testPassword_);
}

void TEditUserParmsForm::fillTestUser() {
  const QString stamp = q8(time_t2Str(0, 19));
  if (TCXEditsEntry* cn = entryByName("CN")) cn->setValue(t8(QStringLiteral("TestUser ") + stamp));
  if (TCXEditsEntry* id = entryByName("zelmarExtUserID")) id->setValue(t8(QStringLiteral("TestUser") + stamp));
  // The entries were changed behind the editors. Without this refresh the old text on screen would
  // be written over the new values at the next getValues.
  if (CEditorsBox1->entry() != nullptr) CEditorsBox1->setValues();
  fillTestPasswords();
}

// Returns true when the key was used up, which keeps it from the focused field. Ctrl and Alt must
// both be held; further modifiers do not matter.
bool TEditUserParmsForm::keyAid(QKeyEvent* k) {
  const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::AltModifier;
  if ((k->modifiers() & both) != both) return false;
  switch (k->key()) {
    case Qt::Key_1:
      fillTestPasswords();
      return true;
    case Qt::Key_3:
      PasswordEdit->setText(settingsTestPassword());
      PasswordConfirm->setText(settingsTestPassword());
      return true;
    case Qt::Key_N:
      fillTestUser();
      return true;
    case Qt::Key_Period:  // the keypad's decimal key
      if ((k->modifiers() & Qt::KeypadModifier) == 0) return false;
      fillTestUser();
      return true;
    default:
      return false;
  }
}

bool TEditUserParmsForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* w = qobject_cast<QWidget*>(watched);
    // The filter sees the key presses of the whole program, so those for other windows, message
    // boxes included, are left alone.
    if (w != nullptr && w->window() == this) {
      auto* k = static_cast<QKeyEvent*>(event);
      if (keyAid(k)) return true;
      // The key filter of the surname and given names.
      if (auto* ed = qobject_cast<TCompoundEdit*>(w);
          ed != nullptr && ed->property("zeNameFilter").toBool() && !k->text().isEmpty() && !keyAccepted(k->text()))
        return true;
    }
  }
  if (watched == PasswordEdit && event->type() == QEvent::MouseButtonDblClick) {
    fillTestPasswords();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Compares names without regard to case and gives -1 if the current node has no such editor.
// Callers also use the index as the position of the field, to see which of two comes first.
int TEditUserParmsForm::editorIndex(const char* name) const {
  for (int i = 0; i < CEditorsBox1->GetEditorCount(); ++i)
    if (CEditorsBox1->GetControls(i)->objectName().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// Called by the box for each editor it makes, before the value is in place; a changed value goes
// back through the reference. It attaches the rules that link fields, and since editors are made
// anew for a node, the connections are made anew too.
bool TEditUserParmsForm::createEditor(TCompoundEdit* edit, TCString& name, TCString& value) {
  const QString lower = q8(name).toLower();
  TCXProfileDescriptor* profile = maker != nullptr ? maker->profile() : nullptr;
  if (lower == QLatin1String("cn") || lower == QLatin1String("email") || lower == QLatin1String("sn") ||
      lower == QLatin1String("gn")) {
    auto* h = qobject_cast<TCompoundHistoryEdit*>(edit);
    if (h == nullptr) return true;
    // The profile is part of the history name, so earlier inputs are kept apart for each profile.
    h->SetNewValueName(name + "." + (profile != nullptr ? TCString(*profile) : TCString()));
    if (lower == QLatin1String("email") && profile != nullptr && (profile->checkFlags(4) || profile->id == 1) &&
        value.isEmpty()) {
      const TCString domain = getCFGMacroValue("CA_DOMAIN");
      // Leaves the user to type the part before '@'. An untouched prefill has its '@' at position
      // 0 and is refused by emailRule.
      if (!domain.isEmpty()) value = TCString("@") + domain;
    }
    if (lower == QLatin1String("sn") || lower == QLatin1String("gn")) {
      connect(edit, &TCompoundEdit::changed, this, [this, edit] { composeName(edit); });
      TCXEditsEntry* e = entryByName(name.c_str());
      // The key filter is on by default; an entry has to carry the flag to accept other
      // characters. eventFilter reads this property on each key press.
      if (e == nullptr || !e->checkFlag(XEF_NOCHECKINPUT)) edit->setProperty("zeNameFilter", true);
    } else if (lower == QLatin1String("cn")) {
      connect(edit, &TCompoundEdit::changed, this, [this, edit] { composeName(edit); });
    }
    return true;
  }
  if (lower == QLatin1String("l")) {
    connect(edit, &TCompoundEdit::changed, this, &TEditUserParmsForm::regionRule);
  } else if (lower == QLatin1String("st")) {
    setupRegionEditor(edit);
  } else if (lower == QLatin1String("zelmarpspnumber")) {
    // The box applies the entry's mask after this event: it is taken from the entry.
    TCXEditsEntry* e = entryByName(name.c_str());
    savedPspMask = e != nullptr ? q8(e->getInputMask()) : edit->inputMask();
    // A new editor starts with the entry's own mask. With the old state kept, idCardRule would see
    // no change and leave the ID card mask off.
    unzrState = false;
    connect(edit, &TCompoundEdit::changed, this, &TEditUserParmsForm::taxNumberFill);
  } else if (lower == QLatin1String("unzr")) {
    connect(edit, &TCompoundEdit::changed, this, &TEditUserParmsForm::idCardRule);
  }
  return true;
}

// For profiles 20 to 22, puts the profile's digit into the fourth place after the last '-'. With
// profile 21, "12345678-0001" has its dash at 8 and 4 characters after it, so position 12 becomes
// '2' and the result is "12345678-0002". A shorter tail is left as it is.
bool TEditUserParmsForm::setEditorValue(TCompoundEdit* editor, TCString& value) {
  if (editor->objectName() != QLatin1String("serialNumber") || value.isEmpty() || maker == nullptr ||
      maker->profile() == nullptr)
    return false;
  const int id = maker->profile()->id;
  if (id < 20 || id > 22) return false;
  std::string v(value.c_str());
  const size_t dash = v.rfind('-');
  if (dash != std::string::npos && v.size() - dash - 1 >= 4) {
    v[dash + 4] = static_cast<char>('1' + (id - 20));
    value = v.c_str();
  }
  return false;
}

// Keeps the common name and the surname with given names in step; the order of the fields decides
// the direction. In the order SN, GN, CN the first two are joined into the third, and an edit of
// CN fits neither branch, so the change made here does not come back.
void TEditUserParmsForm::composeName(TCompoundEdit* changed) {
  const int sn = editorIndex("SN"), gn = editorIndex("GN"), cn = editorIndex("CN");
  if (sn < 0 || gn < 0 || cn < 0) return;
  TCXEditsEntry* surname = CEditorsBox1->entryAt(sn);
  if (surname != nullptr && surname->checkFlag(XEF_OPTIONAL)) return;
  TCompoundEdit* snEd = CEditorsBox1->GetControls(sn);
  TCompoundEdit* gnEd = CEditorsBox1->GetControls(gn);
  TCompoundEdit* cnEd = CEditorsBox1->GetControls(cn);
  if (gn < cn && (changed == snEd || changed == gnEd)) {
    const QString s = snEd->getUCTextValue(), g = gnEd->getUCTextValue();
    if (!s.isEmpty() && !g.isEmpty()) cnEd->setUCTextValue(s + QLatin1Char(' ') + g);
  } else if (cn < sn && changed == cnEd) {
    const QString c = cnEd->getUCTextValue();
    if (c.isEmpty()) return;
    // Split at the first blank: "A B C" gives the surname "A" and the given names "B C". A single
    // word leaves the given names as they are, and a text that starts with a blank goes to the
    // surname whole.
    const int blank = c.indexOf(QLatin1Char(' '));
    const QString first = blank < 0 ? c : c.left(blank);
    const QString rest = blank < 0 ? QString() : c.mid(blank + 1);
    snEd->setUCTextValue(first.isEmpty() ? c : first);
    if (!rest.isEmpty()) gnEd->setUCTextValue(rest);
  }
}

// When the city is Kyiv there is no region to give: ST is cleared, greyed out and flagged, and the
// flag lets mandatoryValue accept it empty. Run on each edit of the city and after each change of
// node; a node without both fields is skipped.
void TEditUserParmsForm::regionRule() {
  TCompoundEdit* l = CEditorsBox1->editorByName("L");
  TCompoundEdit* st = CEditorsBox1->editorByName("ST");
  if (l == nullptr || st == nullptr) return;
  const bool kiev = strIsKiev(l->getTextValue().c_str());
  QLabel* label = CEditorsBox1->labelOf(st);
  TCXEditsEntry* e = CEditorsBox1->entryOfEditor(st);
  st->setEnabled(!kiev);
  if (label != nullptr) label->setEnabled(!kiev);
  if (e != nullptr) e->setFlags(kiev, XEF_DISABLED);
  if (kiev) st->setTextValue("");
}

void TEditUserParmsForm::taxNumberFill() {
  const int psp = editorIndex("zelmarPSPNumber"), drfo = editorIndex("DRFOU_Code");
  // Copies only when the code field stands before the number on the form. The code must also be
  // required and still blank, so one that is already there is not overwritten.
  if (psp < 0 || drfo < 0 || psp < drfo) return;
  TCXEditsEntry* e = CEditorsBox1->entryAt(drfo);
  if (e == nullptr || e->canEmpty()) return;
  const QString number = CEditorsBox1->GetControls(psp)->getUCTextValue().trimmed();
  TCompoundEdit* target = CEditorsBox1->GetControls(drfo);
  if (number.isEmpty() || !target->getUCTextValue().trimmed().isEmpty()) return;
  target->setUCTextValue(q8(uaTranslit(number.toUtf8().constData())).toUpper());
}

void TEditUserParmsForm::idCardRule() {
  TCompoundEdit* unzr = CEditorsBox1->editorByName("unzr");
  TCompoundEdit* psp = CEditorsBox1->editorByName("zelmarPSPNumber");
  if (unzr == nullptr || psp == nullptr) return;
  QLabel* label = CEditorsBox1->labelOf(psp);
  TCXEditsEntry* e = CEditorsBox1->entryOfEditor(psp);
  if (label == nullptr || e == nullptr) return;
  const bool state = !unzr->text().isEmpty();
  // Called on each edit of the other field, but acts only when that field turns from empty to
  // filled or back. Otherwise each further character would reset the mask and clear the number.
  if (state == unzrState) return;
  unzrState = state;
  if (state) {
    // Nine digits with '_' for an unfilled place (the ID card's "!999999999;0;_" in Qt's mask form).
    psp->setInputMask(QStringLiteral("999999999;_"));
    label->setText(zeTr("№ ID-карты") + (e->canEmpty() ? QString() : QStringLiteral("*")) + QLatin1Char(':'));
  } else {
    psp->setInputMask(savedPspMask);
    label->setText(q8(e->longName_nf()) + QLatin1Char(':'));
  }
  // Editors made again for a node shown again keep the number taken before.
  if (populating_)
    psp->setUCTextValue(q8(e->getValue()));
  else
    psp->clear();
}

// ---------------------------------------------------------------- entry

bool editUserParams(TCRequestParamMaker* maker, char* newPassword, const char* caption) {
  if (maker == nullptr) return false;
  TEditUserParmsForm form(mainForm());
  if (caption != nullptr && caption[0] != '\0') form.setWindowTitle(QString::fromUtf8(caption));
  form.prepare(maker);
  const bool ok = form.exec() == QDialog::Accepted;
  if (ok && newPassword != nullptr && form.passwordGroupShown()) {
    // As typed: the load prompt later reads the password without cutting its blanks.
    QByteArray bytes = form.PasswordEdit->text().toUtf8();
    std::memset(newPassword, 0, kNewPasswordRoom);
    // updateAccept has already refused longer passwords; the bound keeps the last byte zero all
    // the same, so the text stays terminated.
    std::memcpy(newPassword, bytes.constData(),
                std::min<size_t>(static_cast<size_t>(bytes.size()), kNewPasswordRoom - 1));
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
  }
  return ok;
}
