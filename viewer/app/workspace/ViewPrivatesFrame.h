#pragma once
// The work frame of one loaded key container: its current and next certificates or requests
// as pages, and the commands on the container (open, save as, change password, save a
// request or certificate, certificate to request, register certificates and chains, delete
// through the contents tree, print, save as HTML). The key-change frame derives from it.
#include <QFrame>
#include <QPointer>
#include <functional>

#include "dialogs/CommonDialogs.h"
#include "zex/ZeX509Csp.h"

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QTabWidget;
class QTextBrowser;
class QToolBar;
class QToolButton;
class TCXCertsChain;
class TCStringList;
class TCtxListsViewFrame;
class TZeX509;
class TZeX509Base;

// Process-wide: when off, only file containers may be saved elsewhere (set at start-up).
void setCopyTokenAllowed(bool on);
bool copyTokenAllowed();

// The print step of the frame (the page's full HTML text); tests replace it.
using TFramePrintHook = std::function<bool(QWidget* parent, const QString& html)>;
TFramePrintHook setFramePrintHook(TFramePrintHook hook);

class TViewPrivatesFrame : public QFrame {
  Q_OBJECT

 public:
  explicit TViewPrivatesFrame(QWidget* owner = nullptr);
  ~TViewPrivatesFrame() override;

  virtual void setContainer(TZeX509Csp* service, bool onlyWhenChanged);
  virtual uint32_t loadContainer();
  virtual void attachListsFrame(TCtxListsViewFrame* tree);
  virtual void updateActions();

  void refreshView();
  void showObjectPage(TZeX509Base* object, QTextBrowser* view, QWidget* sheet, bool next);
  TZeX509Base* currentObject() const;
  bool registerCertificateFile(const QString& caption, TCStringList* keyIds);
  bool registerCertFile(const QString& file, TCStringList* keyIds);
  bool registerChainFile(const QString& file, TCStringList* keyIds);
  bool buildIssuerChain(TZeX509* certificate, TCXCertsChain& chain);
  TZeX509* askIssuerCertificate(TZeX509* certificate);
  bool registerChain(TCXCertsChain& chain);
  void updateExportCaption(TZeX509Base* object);
  // Base of the request file names: a file container's name without its extension, a device
  // container's name without the kind and colon; never holding a '/' of a device name.
  QString requestBaseName() const;

  TZeX509Csp* service() const { return csp; }
  TCtxListsViewFrame* listsFrame() const { return listsFrame_; }
  bool pagesVisible() const;
  // Tab captions and visibility of the four pages (for the main window and tests).
  QTabWidget* pages() const { return pgc1; }
  QWidget* sheet(int i) const { return ts[i]; }
  QTextBrowser* view(int i) const { return htmlvwr[i]; }
  TZeX509Base* actCert = nullptr;
  TZeX509Base* nextCert = nullptr;
  TZeX509Base* actKaObject = nullptr;
  TZeX509Base* nextKaObject = nullptr;

  // Action handlers.
  void saveHtmlExecute();
  void printExecute();
  void loadExecute();
  void saveExecute();
  void exportExecute();
  void closeExecute();
  void changePasswordExecute();
  void toReqExecute();
  void importSelfCertificateExecute();
  void addCertExecute();
  void deleteExecute();
  void updateEnabled();

  QAction *SaveHTMLAction, *PrintAction, *actSave, *actLoad, *actExportX509, *actClose, *actChagePassword, *actToReq,
      *actImportSelfCertificate, *actAddCert, *actDelete, *actCreate, *actUpdateNow;
  QToolBar* tlb1;
  QMenuBar* mm1;
  QMenu* NLang;
  QAction *actChagePassword1, *actAddChain;
  QAction *btnLoad, *btnSave, *btnExportX509, *btnPrint, *btnDelete, *btnCreate;
  QMenu* PopupMenu1;

 protected:
  TZeX509Csp* csp;
  bool newPasswordChosen = false;
  QString captionFormat;
  char containerPassword[kPasswordBufferSize] = {};
  TZeX509Csp ownCsp;
  time_t containerTime = 0;
  TCtxListsViewFrame* listsFrame_ = nullptr;
  QTabWidget* pgc1;
  QWidget* ts[4];
  QTextBrowser* htmlvwr[4];
  QTextBrowser* htmlv33;

 private:
  QPointer<QToolBar> toolbarGuard_;  // the toolbar may have gone with the window that took it
};
