#pragma once
// The care of a registration centre's HSM tokens: the dialog that chooses, adds, creates,
// initialises, unblocks, views, deletes, resets and lists the tokens of the HSM token list, with
// its two small dialogs (the token's name and administrator PIN for an initialisation; the
// administrator PIN and a new user PIN for an unblocking).
#include <QDialog>
#include <QString>
#include <functional>

#include "hsm/HSMTokens.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QWidget;
class TCAdvancedListView;
class TCCompStorage;
class TCFormTranslator;
class TCP11Slot;
class TCompoundHistoryEdit;

// A PIN held for one call: wiped when it goes.
class THsmPin {
 public:
  THsmPin() = default;
  ~THsmPin() { clear(); }
  THsmPin(const THsmPin&) = delete;
  THsmPin& operator=(const THsmPin&) = delete;
  void set(const QString& text);
  void clear();
  const char* c_str() const { return data_; }
  bool empty() const { return data_[0] == '\0'; }

  // The PIN fields take this many characters; the buffer holds as many in UTF-8 (up to four
  // bytes each), so a PIN typed there is never cut.
  static constexpr int kMaxLength = 63;

 private:
  char data_[4 * kMaxLength + 1] = {};
};

// The keyboard-layout indicator of the PIN dialogs: the layout's three-letter name every 200 ms,
// black for "eng" and maroon otherwise.
void startLayoutIndicator(QLabel* label, QTimer* timer);

// ---- the two PIN dialogs

// What both PIN dialogs share: a PIN edit and its confirmation (Ctrl+Alt+1 puts the settings'
// test password into both), the keyboard-layout indicator beside the confirmation, and
// "Выполнить" / "Отменить". The PIN edits are wiped when the dialog goes.
class THsmPinDlg : public QDialog {
  Q_OBJECT

 public:
  ~THsmPinDlg() override;

  QLineEdit* confirmPin() const { return confirm_; }
  QPushButton* okButton() const { return ok_; }
  QLabel* layoutIndicator() const { return layout_; }

 public slots:
  void done(int r) override;

 protected:
  // pinName: the object name of the PIN edit.
  THsmPinDlg(const char* pinName, QWidget* owner);
  // Lays the dialog out: the header (may be null), the rows of label and edit, then the PIN
  // edit, its confirmation with the layout indicator, and the buttons.
  void layOut(QWidget* header, const QList<QPair<QString, QWidget*>>& rows, const QString& pinCaption);
  // Further edits that the test-password keys and OK follow (wiped with the dialog).
  void watch(QLineEdit* edit);
  bool eventFilter(QObject* watched, QEvent* event) override;
  virtual bool okAllowed() const = 0;
  void updateOk();

  QLineEdit* pin_ = nullptr;
  QLineEdit* confirm_ = nullptr;

 private:
  QList<QLineEdit*> watched_;
  QPushButton* ok_ = nullptr;
  QLabel* layout_ = nullptr;
  QTimer* layoutTimer_ = nullptr;
  TCFormTranslator* translator_ = nullptr;
};

// ---- token properties

class THsmTokenPropsDlg : public THsmPinDlg {
  Q_OBJECT

 public:
  // Edits a copy of the descriptor (its list included).
  THsmTokenPropsDlg(const TCHSMTokenDescriptor& descriptor, QWidget* owner);

  TCHSMTokenDescriptor& copy() { return copy_; }
  TCompoundHistoryEdit* chedt1() const { return chedt1_; }
  QLineEdit* tokenNameEdit() const { return tokenName_; }
  QLineEdit* adminPin() const { return pin_; }

 public slots:
  void done(int r) override;

 private:
  bool okAllowed() const override;

  TCHSMTokenDescriptor copy_;
  TCompoundHistoryEdit* chedt1_ = nullptr;
  QLineEdit* tokenName_ = nullptr;
};

// ---- unblocking

class THsmTokenUnlockDlg : public THsmPinDlg {
  Q_OBJECT

 public:
  THsmTokenUnlockDlg(const QString& nick, int32_t slot, QWidget* owner);

  QLabel* text() const { return text_; }
  QLineEdit* adminPin() const { return admin_; }
  QLineEdit* newPin() const { return pin_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool okAllowed() const override;

  QLabel* text_ = nullptr;
  QLineEdit* admin_ = nullptr;
};

// ---- the token list

class THSMTokensForm : public QDialog {
  Q_OBJECT

 public:
  THSMTokensForm(TCHSMTokens& list, bool manage, const QString& requestedNick, QWidget* owner = nullptr);
  ~THSMTokensForm() override;

  // The actions; each works on the selected row where it needs one.
  void select();
  void addToken();
  void createToken();
  void initializeSelected();
  void viewSelected();
  void deleteSelected();
  void resetSelected();
  void unblockSelected();
  void exportList();
  void listSlots();

  // The selected descriptor, or null unless exactly one row is selected.
  TCHSMTokenDescriptor* selected() const;
  void selectDescriptor(const TCHSMTokenDescriptor* d);
  // The row of the descriptor, or -1.
  int rowOf(const TCHSMTokenDescriptor* d) const;

  TCAdvancedListView* alv1() const { return alv1_; }
  QWidget* pnl3() const { return pnl3_; }
  QMenu* popup() const { return popup_; }
  TCCompStorage* storage() const { return storage_; }
  const QString& requestedNick() const { return requestedNick_; }
  const QString& lastPrepared() const { return lastPrepared_; }
  QAction* actOk() const { return actOk_; }
  QAction* actCancel() const { return actCancel_; }
  QAction* actAdd() const { return actAdd_; }
  QAction* actNew() const { return actNew_; }
  QAction* actView() const { return actView_; }
  QAction* actInitialize() const { return actInitialize_; }
  QAction* actDelete() const { return actDelete_; }
  QAction* actList() const { return actList_; }
  QAction* actResetPin() const { return actResetPin_; }
  QAction* actCloseAll() const { return actCloseAll_; }
  QAction* actExport() const { return actExport_; }

 private:
  void updateActions();
  int addRow(TCHSMTokenDescriptor* d);
  void refreshRow(int row);
  // The pre-initialisation check: 0 allows, 0xC0800024 a refusal, or the status of the failure.
  uint32_t checkBeforeInit(const TCHSMTokenDescriptor& d);
  // Names the token, initialises it and sets its user PIN; status (0xC0800024 for cancel).
  // initialised tells whether the token was initialised (a later step may still have failed).
  uint32_t initToken(TCHSMTokenDescriptor& d, TCP11Slot& slot, bool& initialised);
  // Initialises a listed token: true when done.
  bool initializeListed(TCHSMTokenDescriptor& d);
  // Runs the properties dialog until the name is free; false on cancel.
  bool editProps(TCHSMTokenDescriptor& d, THsmPin& adminPin);
  // Adds a descriptor filled from the slot, initialised, to the list and the view.
  void addPrepared(TCP11Slot& slot, bool check);

  TCHSMTokens& list_;
  bool manage_;
  QString requestedNick_;
  QString lastPrepared_;
  TCAdvancedListView* alv1_ = nullptr;
  QWidget* pnl3_ = nullptr;
  QMenu* popup_ = nullptr;
  QAction* actOk_ = nullptr;
  QAction* actCancel_ = nullptr;
  QAction* actAdd_ = nullptr;
  QAction* actNew_ = nullptr;
  QAction* actView_ = nullptr;
  QAction* actInitialize_ = nullptr;
  QAction* actDelete_ = nullptr;
  QAction* actList_ = nullptr;
  QAction* actResetPin_ = nullptr;
  QAction* actCloseAll_ = nullptr;
  QAction* actExport_ = nullptr;
  TCCompStorage* storage_ = nullptr;
  TCFormTranslator* translator_ = nullptr;
};

// The dialog over the process-wide list (loaded first when empty; a failed load shows nothing
// and gives false). manage shows the management panel and the add, delete and initialise
// actions; requestedNick names a token that is added or initialised. On a choice the device name
// becomes "$:" and the token name, and the answer is true.
bool editHSMTokens(QString& deviceName, bool manage, const QString& requestedNick);
// The same over a given list.
bool editHSMTokens(TCHSMTokens& list, QString& deviceName, bool manage, const QString& requestedNick);

// The certificate database's answer for the key identifier of keys found on a token: nothing
// found (or no valid certificate), a valid certificate of another profile, or of one of the
// centre's own profiles; the common name and the profile's caption come with a certificate.
inline constexpr int kHsmKeyNotFound = 0;
inline constexpr int kHsmKeyOtherProfile = 1;
inline constexpr int kHsmKeyOwnProfile = 2;
using ZeHsmKeyLookup = std::function<int(const QString& keyId, QString& commonName, QString& profileCaption)>;
// A program with a certificate database installs its lookup; without one nothing is found.
// Gives the previous lookup.
ZeHsmKeyLookup setHsmKeyLookup(ZeHsmKeyLookup lookup);

// Status of a cancelled step.
inline constexpr uint32_t kHsmCancelled = 0xC0800024u;
