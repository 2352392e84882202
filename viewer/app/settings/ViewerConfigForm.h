#pragma once
// The "Настройки" dialog of the viewer settings: registration (CMP) service address, time-out
// and kind, the two service flags, the HSM module, auto-lock time, the DSTU 7564 hash rule and,
// on its own page, the time control.

#include "cfgform/ConfigForms.h"

class QGroupBox;
class QRadioButton;
class QSpinBox;
class TCompoundHistoryEdit;
class TCZivIzizizConfig;

class TZeXCViewerConfigForm : public TZeXBaseConfigForm {
  Q_OBJECT

 public:
  static constexpr int kMaxTimeout = 32767;
  static constexpr int kMaxAutolock = 1440;

  explicit TZeXCViewerConfigForm(QWidget* parent = nullptr);

  virtual void storeSettings(TCZivIzizizConfig& config);
  virtual void loadSettings(TCZivIzizizConfig& config);
  bool isValid() override;

  QGroupBox* grp1;               // "Служба jСMP"
  QLabel* lbl2;                  // "Адрес CMP-службы"
  TCompoundHistoryEdit* chedt1;  // service address
  QLabel* lbl3;                  // "Тайм-аут, сек. "
  TCNumberEdit* nedtTimeout;
  QGroupBox* rgCmpMode;          // "Тип CMP-службы"
  QRadioButton* rbJCmp;
  QRadioButton* rbICmp;
  QCheckBox* chkSendRequests;
  QCheckBox* chkUpdateOnStart;
  QLabel* lbl4;                  // "Автоблокировка через"
  TCNumberEdit* nedtAutolock;
  QSpinBox* udAutolock;          // the up-down control bound to the edit
  QLabel* lbl5;                  // "мин."
  QGroupBox* rgHash;             // "Использовать хеш ДСТУ 7564:2014 для ДСТУ 4145-2002"
  QRadioButton* rbHashByParams;
  QRadioButton* rbHashAlways;
  QPushButton* btnUpdateParams;
  QWidget* ts2;                  // "Контроль даты и времени"
  TCSNTPCfgFrame* sntpFrame;

 public slots:
  void addressChanged();
  void cmpModeChanged();
  void updateParamsClick();

 private:
  bool syncing_ = false;
};
