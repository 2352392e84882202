#pragma once
// The certificate chain window: the chain's certificates in a list, the signer path of the
// selected one as a tree and its page; verification of one certificate or the whole chain,
// loading, saving, printing and saving the pages shown as HTML.
#include <QDialog>
#include <QStringList>

class QAction;
class QLabel;
class QMenuBar;
class QStatusBar;
class QTextBrowser;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TCAdvancedListView;
class TCXCertsChain;
class TZeX509;

class TChainViewForm : public QDialog {
  Q_OBJECT

 public:
  // The chain stays the caller's; the window reads it and may refill it by loading.
  explicit TChainViewForm(TCXCertsChain& chain, QWidget* owner = nullptr);

  // Fills the list and selects the certificate shown first.
  void prepare();
  TZeX509* selectedCert() const;
  // Selects the list row of the certificate; false when it is not listed.
  bool selectCert(TZeX509* cert);
  const QStringList& pagesShown() const { return pages_; }

  // List type text and image index of a certificate's flags.
  static QString typeText(unsigned flags);
  static int imageIndex(unsigned flags);

  QAction *actOk, *actCancel, *actLoad, *actAdd, *actSave, *actPrint, *actSaveCrt, *actSaveHTML, *actVerify,
      *actAbout;
  QToolBar* toolbar;
  QMenuBar* menu;
  TCAdvancedListView* lv1;
  QLabel* lblTree;
  QTreeWidget* tv1;
  QTextBrowser* html;
  QStatusBar* status;

 public slots:
  void okClick();
  void verifyClick();
  void loadClick();
  void addClick();
  void saveClick();
  void saveCrtClick();
  void printClick();
  void saveHtmlClick();
  void updateActions();

 private:
  void fillList();
  void buildTree(TZeX509* cert);
  void showPage(TZeX509* cert);
  void listRowChanged();
  void setFileCaption(const QString& fileName);

  TCXCertsChain& chain_;
  QStringList pages_;
  TZeX509* selected_ = nullptr;
};

// View only: no continuing, loading or saving; "Закрыть" closes.
void showTokenChain(TCXCertsChain& chain);
// The confirmation window: true when it closed with "Продолжить" (the chain verified).
bool showChainToLoad(TCXCertsChain& chain);
