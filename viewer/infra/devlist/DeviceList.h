#pragma once
// The device chooser: the user picks one key medium out of a list of device names (a token of a
// PKCS#11 device kind or an HSM token). In its full form it shows each token's label and serial
// number, searches the list, shows the certificates on a token and checks that a chosen HSM token
// suits this program before it closes.
#include <QDialog>
#include <QString>
#include <functional>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TCCompStorage;
class TCFormTranslator;
class TCP11Slot;
class TCXCertsChain;
class THistoryEdit;
class TZeX509Base;

// ---- showing a token's certificates

// One certificate, view only, in the object view window; gives the window's modal result.
using ZeViewTokenCertFunc = std::function<int(TZeX509Base* certificate)>;
// Two or more certificates in the certificate chain window (view only).
using ZeShowTokenChainFunc = std::function<void(TCXCertsChain& chain)>;
// The program installs its windows here; each call gives the previous function. Without a chain
// window the certificates of a chain are shown one by one through the single-certificate view.
ZeViewTokenCertFunc setViewTokenCertHook(ZeViewTokenCertFunc view);
ZeShowTokenChainFunc setShowTokenChainHook(ZeShowTokenChainFunc show);
// Loads the token's certificates and shows them as above; an error status or no certificate at
// all shows "Ошибка загрузки списка сертификатов из выбранного токена!". True when shown.
bool showTokenCertificates(const char* tokenName);

// ---- content check

// Whether the HSM token suits this program ("onlyEmptyTokens", "disabledTknCertFlags",
// "tknCertProfile"): empty when it does, else the translated message of the refusal.
QString checkTokenContents(const char* tokenName);
// Status the refusal is logged with.
inline constexpr unsigned kTokenCheckStatus = 0xC0800026u;

// ---- the dialog

class TSelDevForm : public QDialog {
  Q_OBJECT

 public:
  // Entries are the names; an entry's tag may carry the TCP11Slot of its token (not owned).
  // namesOnly shows the name column alone, without search; check tests the chosen token's
  // contents before the dialog closes (only outside names-only mode).
  TSelDevForm(const TCStringList& entries, bool namesOnly, bool check, QWidget* owner = nullptr);
  ~TSelDevForm() override;

  // The chosen entry (its index in the caller's list), or -1.
  int chosenIndex() const;
  // Selects the row of the entry with that index.
  void selectIndex(int entry);

  // Choosing (the "Выбрать" button and a double click): runs the check when asked.
  void choose();
  // The certificates of the selected token.
  void showCertificates();
  // Search through the search text, forward from the first row (on a change of the text) or
  // from the row after the selected one, and backward from the row before the selected one.
  void searchFromStart();
  void searchForward();
  void searchBackward();
  // A click on a column header: reverses the order of the sort column, else sorts by the column.
  void headerClicked(int column);

  // The column sort state shared by all instances: column and direction (+1 or -1).
  static int sortColumn();
  static int sortDirection();
  static void resetSort();

  QTreeWidget* lv1() const { return lv1_; }
  QWidget* pnl1() const { return pnl1_; }
  THistoryEdit* hst1() const { return hst1_; }
  QToolButton* btn3() const { return btn3_; }
  QToolButton* btn4() const { return btn4_; }
  QPushButton* btn1() const { return btn1_; }
  QPushButton* btnInfo() const { return btnInfo_; }
  QAction* act1() const { return act1_; }
  QAction* actInfo() const { return actInfo_; }
  QMenu* pm1() const { return pm1_; }
  TCCompStorage* storage() const { return storage_; }
  bool namesOnly() const { return namesOnly_; }

 private:
  void updateActions();
  void sortRows();
  // One pass over a column (0 the caption, 1 the label, 2 the serial) from `from` towards `to`.
  bool searchColumn(int column, const QString& text, int from, int to, int step);
  bool search(bool forward, int start);
  QString entryText(QTreeWidgetItem* item) const;

  const TCStringList& entries_;
  bool namesOnly_;
  bool check_;
  QTreeWidget* lv1_ = nullptr;
  QWidget* pnl1_ = nullptr;
  THistoryEdit* hst1_ = nullptr;
  QToolButton* btn3_ = nullptr;
  QToolButton* btn4_ = nullptr;
  QPushButton* btn1_ = nullptr;
  QPushButton* btn2_ = nullptr;
  QPushButton* btnInfo_ = nullptr;
  QAction* act1_ = nullptr;
  QAction* actInfo_ = nullptr;
  QMenu* pm1_ = nullptr;
  TCCompStorage* storage_ = nullptr;
  TCFormTranslator* translator_ = nullptr;
};

// Picks a device out of the list. The dialog shows names only unless the given name is not empty
// and begins with "$"; the content check is on. On OK the name becomes the chosen entry's text;
// on cancel it stays as it was.
bool selectDevice(const TCStringList& devices, TCString& deviceName);
bool selectDevice(const TCStringList& devices, QString& deviceName);
// Picks a token out of a list whose entries carry their slots (in the tags); the slot of the
// chosen entry, or null on cancel. Full mode, with the content check when check is set.
TCP11Slot* selectTokenSlot(const TCStringList& slotList, bool check);
