// The update settings frame and the dialog that hosts it: the update mode, the registry
// address and check period, the proxy with its credentials, and the buttons that clear the
// update cache and show the installed revisions.
#pragma once
#include <QDialog>
#include <QFrame>

#include "update/Updation.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TCheckBoxes;
class TCompoundHistoryEdit;

class TEditUpdateParsFrm : public QFrame {
  Q_OBJECT

 public:
  explicit TEditUpdateParsFrm(QWidget* parent = nullptr);
  ~TEditUpdateParsFrm() override;

  // Reads the settings of the running application into the controls.
  void loadSettings();
  // Item 1 ticked pulls item 2 along; the other controls are usable only while a way of
  // checking is ticked.
  void applyCheckRule();
  // The registry address is required while it can be edited: an empty one brings the frame's
  // page forward, focuses the field and says so. False then.
  bool validate();
  // Validates and writes the settings; false when refused or not written (the operator was told).
  bool saveSettings();
  // The mode ticked in the check-box group.
  uint32_t checkedMode() const;

  TCheckBoxes* chckbxs1 = nullptr;
  QLabel* lbl1 = nullptr;
  TCompoundHistoryEdit* chedt1 = nullptr;
  QLabel* lbl2 = nullptr;
  QSpinBox* edt1 = nullptr;  // the period edit with its up-down
  QLabel* lbl3 = nullptr;
  QGroupBox* grp1 = nullptr;
  QLabel* lbl4 = nullptr;
  TCompoundHistoryEdit* chedt2 = nullptr;
  QLabel* lbl5 = nullptr;
  QLineEdit* edt2 = nullptr;
  QLabel* lbl6 = nullptr;
  QLineEdit* edt3 = nullptr;

  const TCUpdationConfig& config() const { return cfg_; }

 private:
  TCUpdationConfig cfg_;
};

class TCUpdateParsDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TCUpdateParsDlg(QWidget* owner = nullptr);

  TEditUpdateParsFrm* frame() const { return frame_; }
  QPushButton* btn1 = nullptr;  // "Сохранить"
  QPushButton* btn2 = nullptr;  // "Отменить"
  QPushButton* btn3 = nullptr;  // "Очистить кеш"
  QPushButton* btn4 = nullptr;  // "Информация"

 public slots:
  void accept() override;

 private:
  void showInformation();

  TEditUpdateParsFrm* frame_ = nullptr;
};
