#include "settings/ViewerSettings.h"

#include <cerrno>
#include <cstring>

#include <QDialog>

#include "dialogs/MessageView.h"
#include "settings/ViewerConfigForm.h"
#include "stores/ConfigStores.h"
#include "ZeTranslate.h"
#include "zelrtl2/files.h"
#include "zelrtl2/messages.h"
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
  char server[sizeof sntp.server + 1] = {};
  cfgSetText(server, sizeof server, sntp.server);
  // Every key counts: a file written in part is no saved file. The first refused write ends
  // the save and leaves its reason in errno.
  const bool written = s.putInt("flags", flags) && s.putInt("autolockTime", static_cast<uint32_t>(autolockTime)) &&
                       s.putString("sntpServer", server) && s.putInt("sntpsntpPort", sntp.port) &&
                       s.putInt("sntpDelta", sntp.drift) && s.putString("HSM", HSM) &&
                       s.putInt("jCMP_timeout", static_cast<uint32_t>(static_cast<int32_t>(jCMP_timeout))) &&
                       s.putString("jCmp", jCmp) && s.putInt("cmpMode", static_cast<uint32_t>(cmpMode));
  if (!written) return false;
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

namespace {

// What the dialog changes in the settings object, so that a save that failed and is then given
// up leaves the settings as they were.
struct EditedValues {
  uint32_t flags;
  int32_t autolockTime;
  char HSM[sizeof TCZivIzizizConfig::HSM];
  char jCmp[sizeof TCZivIzizizConfig::jCmp];
  int16_t jCMP_timeout;
  int32_t cmpMode;
  TZeXSNTPSettings sntp;

  explicit EditedValues(const TCZivIzizizConfig& c)
      : flags(c.flags), autolockTime(c.autolockTime), jCMP_timeout(c.jCMP_timeout), cmpMode(c.cmpMode),
        sntp(getSNTPSettings()) {
    std::memcpy(HSM, c.HSM, sizeof HSM);
    std::memcpy(jCmp, c.jCmp, sizeof jCmp);
  }
  void restore(TCZivIzizizConfig& c) const {
    c.flags = flags;
    c.autolockTime = autolockTime;
    std::memcpy(c.HSM, HSM, sizeof HSM);
    std::memcpy(c.jCmp, jCmp, sizeof jCmp);
    c.jCMP_timeout = jCMP_timeout;
    c.cmpMode = cmpMode;
    getSNTPSettings() = sntp;
  }
};

// The settings dialog that saves on "Сохранить" and stays open, saying why, when the settings
// file cannot be written.
class SavingViewerConfigForm : public TZeXCViewerConfigForm {
 public:
  using TZeXCViewerConfigForm::TZeXCViewerConfigForm;

  void accept() override {
    TCZivIzizizConfig& config = viewerSettings();
    const EditedValues before(config);
    storeSettings(config);
    errno = 0;
    if (saveViewerSettings()) {
      TZeXCViewerConfigForm::accept();
      return;
    }
    const int reason = errno;
    before.restore(config);
    QString text = zeTr("Ошибка записи настроек в файл '%1'!").arg(QString::fromUtf8(config.fileName().c_str()));
    if (reason != 0) text += QStringLiteral("\n") + QString::fromUtf8(ZRTL_GetTextMessage(zOsStatus(reason)).c_str());
    messageViewBox(this, text, zeTr("Ошибка"), MB_OK | MB_ICONERROR);
  }
};

}  // namespace

bool editViewerConfig(const std::function<void()>& afterSave) {
  SavingViewerConfigForm form(mainForm());
  form.loadSettings(viewerSettings());
  // "Сохранить" closes the dialog only once the settings are saved.
  if (form.exec() != QDialog::Accepted) return false;
  if (afterSave) afterSave();
  return true;
}

TCString viewerUpdateRegistryURL() {
  TCZivIzizizConfig& config = viewerSettings();
  if (!config.testConfigFlags(TCZivIzizizConfig::kUpdateOnStart)) return TCString();
  return getUpdateRegistryURL(config);
}
