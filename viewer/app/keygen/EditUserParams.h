// The owner-parameters dialog of a key generation.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "zex/x509_entries.h"

class QAction;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TCCompStorage;
class TCEditorsBox;
class TCFormTranslator;
class TCRequestParamMaker;
class TCompoundEdit;
class TCtxPtromptFrame;
class TCXEditsEntry;

// Shows the owner-parameters dialog for the maker; true when closed with OK.
// newPassword: none, or a buffer of kPasswordBufferSize bytes that receives the chosen
// container password (UTF-8) when the password group was shown.
bool editUserParams(TCRequestParamMaker* maker, char* newPassword, const char* caption);

// The test password of the program's settings that Ctrl+Alt+3 puts in (none unless set).
void setOwnerDialogTestPassword(const QString& password);

class TEditUserParmsForm : public QDialog {
  Q_OBJECT

 public:
  // A check of one entry: true when the entry is acceptable.
  using Validator = bool (*)(void* data, TEditUserParmsForm* form, TCXEditsEntry* entry);

  explicit TEditUserParmsForm(QWidget* owner = nullptr);
  ~TEditUserParmsForm() override;

  void prepare(TCRequestParamMaker* maker);
  // The action "Принять": the modal result becomes OK when the validation succeeds.
  void acceptExecute();
  // Whether "Принять" may be used now (and sets its enabled state).
  bool updateAccept();
  bool validate();
  bool validateEntry(TCXEditsEntry* entry);
  bool checkEntry(TCXEditsEntry* entry, TCXEditsEntry* owner);
  // Leaving the selected tree node: false forbids the change.
  bool leaveNode();
  void chooseNode(QTreeWidgetItem* node);
  void regionRule();
  void fillTestPasswords();
  void fillTestUser();
  bool passwordGroupShown() const;
  QTreeWidgetItem* nodeOf(const TCXEditsEntry* data) const;
  TCXEditsEntry* entryByName(const char* name) const;

  TCRequestParamMaker* maker = nullptr;
  TCX509StubListEntry subjectEntry;
  std::vector<std::pair<Validator, void*>> validators;
  QStringList capitalisedNames;
  QString savedPspMask;
  bool unzrState = false;
  int minPasswordLength = 0;

  QTabWidget* pages;
  QWidget* pageOwner;
  QWidget* pnl1;
  QTreeWidget* tv1;
  QSplitter* splitter;
  TCEditorsBox* CEditorsBox1;
  QWidget* pnlBottom;
  QAction* actAccept;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QGroupBox* grpPassword;
  QLabel* lblPassword;
  QLabel* lblConfirm;
  QLineEdit* PasswordEdit;
  QLineEdit* PasswordConfirm;
  QLabel* lblLayout;
  QLabel* pnlLayout;
  QTimer* Timer1;
  QGroupBox* grpDestination;
  TCtxPtromptFrame* frame;
  TCCompStorage* storage;
  TCFormTranslator* translator;

 public slots:
  void done(int result) override;
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool keyAid(QKeyEvent* event);
  void timerTick();
  void typeChanged(int kind);
  bool createEditor(TCompoundEdit* edit, TCString& name, TCString& value);
  bool setEditorValue(TCompoundEdit* editor, TCString& value);
  void composeName(TCompoundEdit* changed);
  void taxNumberFill();
  void idCardRule();
  int editorIndex(const char* name) const;

  QString testPassword_;
  bool switching_ = false;
  bool populating_ = false;
};
