#include "settings/ViewerSettings.h"

#include <QDialog>

#include "dialogs/MessageView.h"
#include "settings/ViewerConfigForm.h"
#include "stores/ConfigStores.h"
#include "zelrtl2/files.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/cfg_macro.h"

namespace {

// The HTTP clients read the value as a signed number: 0 or less keeps their defaults.
void publishHttpTimeout(int16_t seconds) {
  registerGlobalIntValue("HTTP_TIMEOUT", static_cast<uint32_t>(static_cast<int32_t>(seconds)));
}

}  // namespace

TCZivIzizizConfig::TCZivIzizizConfig() {
  TCZivIzizizConfig::setDefaults();
  if (getViewerConfig() == nullptr) setViewerConfig(this);
}

void TCZivIzizizConfig::setDefaults() {
  HSM[0] = '\0';
  jCmp[0] = '\0';
  cfgSetPath(modulePath, sizeof modulePath, getModulePath().c_str());
  jCMP_timeout = 0;
  cmpMode = 0;
  setSNTPDefaults(getSNTPSettings());
}

bool TCZivIzizizConfig::load() {
  if (!fileExists()) return false;
  TCIniFile store(fileName().c_str(), "");
  return readValues(store);
}

bool TCZivIzizizConfig::save() {
  // The data folder as the base chooses it, also when nothing was loaded before.
  initConfigLocation(*this);
  TCIniFile store(fileName().c_str(), "");
  return writeValues(store);
}

TCString TCZivIzizizConfig::cmpAddress() { return TCString(jCmp); }

bool TCZivIzizizConfig::readValues(TCBaseCFGFile& s) {
  initConfigLocation(*this);
  TZeXSNTPSettings& sntp = getSNTPSettings();
  uint32_t v = 0;
  s.getInt("flags", v, 128);
  flags = v;
  s.getInt("autolockTime", v, 0);
  autolockTime = static_cast<int32_t>(v);
  char server[86] = {};
  s.getString("sntpServer", server, 85, "");
  cfgSetText(sntp.server, sizeof sntp.server, server);
  s.getString("HSM", HSM, sizeof HSM, "");
  s.getInt("jCMP_timeout", v, 1);
  jCMP_timeout = static_cast<int16_t>(v & 0xFFFF);
  s.getInt("cmpMode", v, 0);
  cmpMode = static_cast<int32_t>(v);
  s.getString("jCmp", jCmp, sizeof jCmp, "");
  s.getInt("sntpsntpPort", v, 123);
  sntp.port = static_cast<uint16_t>(v);
  s.getInt("sntpDelta", v, 120);
  sntp.drift = static_cast<uint16_t>(v);
  if (HSM[0] != '\0') registerCFGMacro("HSM_URI", HSM);
  publishHttpTimeout(jCMP_timeout);
  sntp.off = testConfigFlags(kTimeControlOff) ? 1 : 0;
  return true;
}

bool TCZivIzizizConfig::writeValues(TCBaseCFGFile& s) {
  const TZeXSNTPSettings& sntp = getSNTPSettings();
  setConfigFlags(kTimeControlOff, sntp.off != 0);
  if (!s.putInt("flags", flags)) return false;
  if (!s.putInt("autolockTime", static_cast<uint32_t>(autolockTime))) return false;
  char server[sizeof sntp.server + 1] = {};
  cfgSetText(server, sizeof server, sntp.server);
  s.putString("sntpServer", server);
  s.putInt("sntpsntpPort", sntp.port);
  s.putInt("sntpDelta", sntp.drift);
  s.putString("HSM", HSM);
  s.putInt("jCMP_timeout", static_cast<uint32_t>(static_cast<int32_t>(jCMP_timeout)));
  s.putString("jCmp", jCmp);
  s.putInt("cmpMode", static_cast<uint32_t>(cmpMode));
  if (HSM[0] != '\0') registerCFGMacro("HSM_URI", HSM);
  publishHttpTimeout(jCMP_timeout);
  return true;
}

TZexCaConfig& getCaConfig() {
  static TZexCaConfig config;
  return config;
}

TCZivIzizizConfig& viewerSettings() {
  // The registration centre's object comes first, as the program's start builds them.
  getCaConfig();
  static TCZivIzizizConfig config;
  return config;
}

TCString& appTitle() {
  static TCString title;
  return title;
}

namespace {

bool afterWrite(bool ok) {
  if (ok && viewerSettings().testConfigFlags(TCZivIzizizConfig::kDstu7564Always)) setMDMapMode(dmmDstu7564);
  return ok;
}

}  // namespace

bool loadViewerSettings() { return afterWrite(viewerSettings().load()); }

// Clearing the DSTU 7564 flag does not switch the mode back: that waits for the next start.
bool saveViewerSettings() { return afterWrite(viewerSettings().save()); }

bool editViewerConfig(const std::function<void()>& afterSave) {
  TZeXCViewerConfigForm form(mainForm());
  form.loadSettings(viewerSettings());
  if (form.exec() != QDialog::Accepted) return false;
  form.storeSettings(viewerSettings());
  const bool saved = saveViewerSettings();
  if (afterSave) afterSave();
  return saved;
}

TCString viewerUpdateRegistryURL() {
  TCZivIzizizConfig& config = viewerSettings();
  if (!config.testConfigFlags(TCZivIzizizConfig::kUpdateOnStart)) return TCString();
  return getUpdateRegistryURL(config);
}
