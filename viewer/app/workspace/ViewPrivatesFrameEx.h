#pragma once
// The work frame the main window creates: the container work frame with the key life cycle
// (the planned change of keys about to end, the early change of one key, new key-agreement
// keys, the lock request, the sweep of ended keys) and the road of new requests, either to
// the registration service or into request files; also the service menu and the container
// information.
#include <memory>

#include "workspace/ViewPrivatesFrame.h"
#include "zex/ZeX509Csp.h"

class TZeXCspJCMPClient;
class TCLogGrabber;

// Key kinds passed between the key-change operations.
inline constexpr uint32_t kKeysSign = 0x20000;
inline constexpr uint32_t kKeysAgreement = 0x10000;
inline constexpr uint32_t kKeysNoDialog = 0x100;

class TViewPrivatesFrameEx : public TViewPrivatesFrame {
  Q_OBJECT

 public:
  explicit TViewPrivatesFrameEx(QWidget* owner = nullptr);
  ~TViewPrivatesFrameEx() override;

  uint32_t loadContainer() override;
  void attachListsFrame(TCtxListsViewFrame* tree) override;
  void updateActions() override;

  void setupCmpClient();
  uint32_t checkPlannedKeyChange(bool asked);
  uint32_t runKeyChange(TZeNDefKeysChkInfo& info);
  uint32_t changeKeysByInfo(TZeX509Csp* service, TZeNDefKeysChkInfo& info);
  uint32_t changeKeysOfKind(TZeX509* certificate, uint32_t kinds, const QString& text, TZeX509Csp* service);
  uint32_t makeKeys(TZeX509* certificate, uint32_t kinds, TZeX509Csp* service = nullptr);
  void afterKeysGenerated(uint32_t kinds);
  void saveRequestFiles(uint32_t kinds);
  bool saveRequestFile(int type);
  void updateImportCommands();
  void updateExportMenu(QAction* item, bool plain);

  TZeXCspJCMPClient* client() const { return cmpClient.get(); }
  bool passwordChosen() const { return newPasswordChosen; }

  // Action handlers.
  void chgKeysExecute();
  void addEncodeKeyExecute();
  void lockCertExecute();
  void sweepExecute();
  void pfxInfoExecute();
  void importCertHttpExecute();
  void sendSelReqExecute();
  void checkStatusExecute();
  void editConfigExecute();
  void editUpdateParsExecute();
  void updateNowExecute();
  void styleExecute();
  void aboutExecute();
  void updateEnabledEx();

  QAction *actImportCertHTTP, *actSendSelReq, *actCheckStatus, *actChgKeys, *actAddEncodeKey, *actLockCert,
      *actEditUpdatePars, *actAbout, *actCheckAndChangeKeys, *actEditContfig, *actSweep, *actDuplicate, *actPfxInfo;
  QAction *btnCheckStatus, *btnImportCert, *btnChgKeys, *btnLockCert, *btnPrintAction, *btnDeleteAction, *tlbtnSweep;
  QAction* btn5;
  QToolButton *btnExportX509Tool, *btnImportCertTool;
  QMenu *NOpt, *pm1, *pm2;
  QAction *N31, *createKeysItem;
  QAction *exportMenuItem, *importMenuItem;  // the container menu's items of export and own-certificate import

 private:
  // The certificate the early change works on, or none.
  // The certificate of the current key chosen for an early change; none, with why in why.
  TZeX509* earlyChangeCertificate(QString& why);
  // The log lines of an action, shown in the result dialog.
  void showResult(const TCLogGrabber& grabber, unsigned flags, const QString& caption = QString(),
                  const QString& note = QString());

  std::unique_ptr<TZeXCspJCMPClient> cmpClient;
  QMenu* exportSubMenu_ = nullptr;
  QMenu* treeSaveSubMenu_ = nullptr;
  QMenu* importSubMenu_ = nullptr;
};
