// The frame shared by the settings dialogs: a page control with "Сохранить" and "Отменить",
// a validity check that keeps the dialog open while a required field is empty, and a form
// translator; the server page that copies its address to and from a settings object; the
// time-control frame; and the registry of property-frame constructors by name.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QTabWidget>
#include <functional>

#include "HistoryEdit.h"
#include "NumberEdits.h"

class TCFormTranslator;
class TZeXCABaseConfig;
struct TZeXSNTPSettings;

class TConfigFormTemplate : public QDialog {
  Q_OBJECT

 public:
  explicit TConfigFormTemplate(QWidget* parent = nullptr);

  // True when the dialog's required fields are filled.
  virtual bool isValid();
  // The control's text, trimmed, must not be empty. When it is: the tab page (when given)
  // becomes the active page, the user is told that the field is required, the control gets
  // the focus, and the answer is false. A hidden or disabled control passes: the user could
  // not fill it.
  static bool checkRequiredField(QWidget* form, QWidget* control, QWidget* tabPage);

  QTabWidget* PageControl1;
  QWidget* pnl1;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  TCFormTranslator* cfrmtransl1;

 public slots:
  void btnOkClick();
};

class TZeXBaseConfigForm : public TConfigFormTemplate {
  Q_OBJECT

 public:
  explicit TZeXBaseConfigForm(QWidget* parent = nullptr);

  bool isValid() override;
  // The trimmed address into the settings object's server-address field (cut to its width).
  virtual void storeServerAddress(TZeXCABaseConfig& config);
  virtual void loadServerAddress(TZeXCABaseConfig& config);

  QWidget* ts1;
  QLabel* lbl1;
  THistoryEdit* hedt1;
};

class TCSNTPCfgFrame : public QFrame {
  Q_OBJECT

 public:
  explicit TCSNTPCfgFrame(QWidget* owner = nullptr);

  QCheckBox* chk1;
  QLabel* lbl1;
  QLabel* lbl2;
  QLabel* lbl3;
  QLabel* lbl4;
  THistoryEdit* hstrydt1;
  TCNumberEdit* nedt1;
  TCNumberEdit* nedt2;

 public slots:
  void chk1Click();
};

void loadSNTPFrame(TCSNTPCfgFrame* frame, const TZeXSNTPSettings& record);
void storeSNTPFrame(TCSNTPCfgFrame* frame, TZeXSNTPSettings& record);
// True when time control is off or a server is given; else shows the page and tells the user.
bool checkSNTPFrame(TCSNTPCfgFrame* frame, QWidget* tabPage);

// Property frames by name: a constructor makes a new frame owned by the form.
using TFPropFrameConstructor = std::function<QWidget*(QWidget* owner)>;
// Registers (or replaces) the constructor of a name; names match without regard to case.
void registerPropertyFrame(const char* name, TFPropFrameConstructor constructor);
bool unregisterPropertyFrame(const char* name);
// For each comma-separated name the registry holds, a new translated frame appended to out;
// the number of items in out (0 at once when the text holds no name).
int createPropertyFrames(const char* names, QWidget* owner, QList<QWidget*>& out);
