#pragma once
// The viewer's own settings: flag word, auto-lock time, registration (CMP) service address,
// kind and time-out, HSM module address and the time-control values, kept in the program's
// ini file without a section; the process-wide settings objects and the operations that load,
// save and edit them.
#include <cstdint>
#include <functional>

#include "caconfig/CAConfig.h"
#include "zelrtl2/tcstring.h"

class TCBaseCFGFile;
class QWidget;

class TCZivIzizizConfig : public TZeXCABaseConfig {
 public:
  // Flag bits the viewer acts on.
  static constexpr uint32_t kTimeControlOff = 0x80;
  static constexpr uint32_t kSendRequests = 0x10000;
  static constexpr uint32_t kUpdateOnStart = 0x100000;
  static constexpr uint32_t kDstu7564Always = 0x400000;

  TCZivIzizizConfig();

  void setDefaults() override;
  bool load() override;
  bool save() override;
  TCString cmpAddress() override;

  virtual bool readValues(TCBaseCFGFile& store);
  virtual bool writeValues(TCBaseCFGFile& store);

  char HSM[260] = {};
  char jCmp[100] = {};
  int16_t jCMP_timeout = 0;
  int32_t cmpMode = 0;  // 0 "jCMP", 1 "iCMP"
};

// The registration centre's configuration object and the viewer settings object, made on
// first use in that order; both live for the whole process.
TZexCaConfig& getCaConfig();
TCZivIzizizConfig& viewerSettings();
// The program's title text (empty until the main window sets it).
TCString& appTitle();

bool loadViewerSettings();
bool saveViewerSettings();
// Shows the settings dialog over the main window; on "Сохранить" stores and saves the settings
// and then runs afterSave (the work frame's set-up of its registration-service client). The
// result of the save, false on any other close.
bool editViewerConfig(const std::function<void()>& afterSave = {});
// The update registry address when the service files are updated at start, else empty.
TCString viewerUpdateRegistryURL();
