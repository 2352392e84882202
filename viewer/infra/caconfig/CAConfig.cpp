/*
 * Keeps the program's settings in memory and moves them to and from an ini file, together with the
 * process-wide values that go with them: the data folder, the time-server record and the current
 * configuration pointer. A load first settles the data folder, then builds the file name from it,
 * reads every key and publishes some results as macros for other code. A save writes to the folder
 * settled earlier, so load() or fileExists() has to run before it. The base class supplies neutral
 * answers, and the registration-centre class overrides them with real fields. Fixed-size text
 * fields are filled through two helpers: one shortens long text, the other refuses a long path.
 */
#include "caconfig/CAConfig.h"

#include <cstdlib>
#include <cstring>

#include "stores/ConfigStores.h"
#include "sysdesc/SystemDescriptor.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"
#include "zex/ZeXApiStartup.h"
#include "zex/cfg_macro.h"
#include "zex/gost28147.h"

namespace {

// Logged for a refused path as well as for a failed load or save.
constexpr uint32_t kSettingsFailed = 0xC0800026u;
constexpr uint32_t kSettingsSaved = 0x4090000Eu;
constexpr const char* kSection = "Config";
// Four 8-byte cipher blocks make 32 bytes, and one more holds a closing zero.
constexpr size_t kSecretSize = 33;

// Whole, however long: a cut folder would name another one.
TCString g_dataFolder;
TCString g_dataName;
// Read when the location is worked out, so it must be set before load() or fileExists() to have an
// effect.
bool g_localConfig = false;
// Limits the success message to the first good load of the process; failures are logged each time.
bool g_loadedOnce = false;
// Only stored and handed out here, never deleted, so whoever sets it keeps ownership and must
// clear it before the object goes.
TZeXCABaseConfig* g_viewerConfig = nullptr;

// The record is built with its defaults on first use, so it is ready even for callers that run
// during static initialisation. All configuration objects share it.
TZeXSNTPSettings& sntpRecord() {
  static TZeXSNTPSettings record = [] {
    TZeXSNTPSettings r;
    setSNTPDefaults(r);
    return r;
  }();
  return record;
}

TCString programFileStem() { return changeFileExt(getModuleFileName().c_str(), ""); }

// A variable that is set but empty counts as not set. The returned pointer belongs to the
// environment and must not be freed.
const char* envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// "Zelmar" of the all-users folder (the program folder when that is not set) with the
// program's name below it.
TCString allUsersProgramFolder() {
  const char* all = envValue("ALLUSERSPROFILE");
  const TCString base = all != nullptr ? TCString(all) : programFolder();
  return makePathName(makePathName(base.c_str(), "Zelmar").c_str(), programFileStem().c_str());
}

// Reads a path whole into its fixed field: one that does not fit is refused (cfgSetPath).
bool readPath(TCBaseCFGFile& store, const char* key, char* field, size_t size) {
  // A store that leaves the value alone leaves the field as it was.
  TCString value(field);
  // The limit is far above the field size so that a long path arrives whole and can be refused,
  // not silently shortened by the store.
  const bool read = store.getText(key, value, nullptr, 65536);
  // The field is written before the read result is looked at. A path that is too long empties the
  // field and gives false even when the read itself succeeded.
  return cfgSetPath(field, size, value.c_str()) && read;
}

// Returns false with the field untouched when the store has no such value, which lets the caller
// put a default there.
bool readSecret(TCBaseCFGFile& store, const char* key, char* field, size_t size) {
  uint8_t buffer[kSecretSize] = {};
  if (!store.getStruct(key, buffer, kSecretSize)) return false;
  encryptSetting(nullptr, buffer, 0);
  cfgSetText(field, size, reinterpret_cast<const char*>(buffer));
  std::memset(buffer, 0, sizeof buffer);
  return true;
}

bool writeSecret(TCBaseCFGFile& store, const char* key, const char* text) {
  uint8_t buffer[kSecretSize] = {};
  // At most 31 bytes of the text are kept and the rest of the 32 is zero-filled, so the cipher
  // gets four full blocks whatever the length.
  cfgSetText(reinterpret_cast<char*>(buffer), 32, text);
  encryptSetting(nullptr, buffer, 1);
  const bool ok = store.putStruct(key, buffer, kSecretSize);
  std::memset(buffer, 0, sizeof buffer);
  return ok;
}

TCString serviceURL(TZeXCABaseConfig& config, const char* path, const char* def) {
  TCString url = config.cmpAddress();
  // An empty address means there is no service, and it is passed on as an empty URL instead of a
  // bare path.
  if (url.isEmpty()) return url;
  // Joins with exactly one added slash when needed: "host/cmp" and "JCMP" give "host/cmp/JCMP",
  // and so does "host/cmp/".
  if (!url.endsWith("/")) url += "/";
  url += getSystemConfigString(path, def);
  return url;
}

}  // namespace

// Takes a path only if it fits with its terminator, so a field of 260 bytes holds up to 259. A
// null path counts as empty and is accepted.
bool cfgSetPath(char* field, size_t size, const char* path) {
  if (field == nullptr || size == 0) return false;
  const size_t length = path != nullptr ? std::strlen(path) : 0;
  if (length < size) {
    cfgSetText(field, size, path);
    return true;
  }
  // The old path is wiped too, so a caller that ignores the result finds an empty field and not a
  // stale folder.
  std::memset(field, 0, size);
  QV_HLogFmtText(kSettingsFailed, zmrTranslateString("Путь '%s' длиннее %d байт не может быть принят"), path,
                 static_cast<int>(size - 1));
  return false;
}

void cfgSetText(char* field, size_t size, const char* text) {
  if (field == nullptr || size == 0) return;
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  // One byte is kept for the terminator. For "aжж", five bytes, a field of 5 allows 4, which would
  // split the second "ж"; the step back leaves 3 bytes, "aж".
  size_t take = length < size - 1 ? length : size - 1;
  // Never end inside a UTF-8 character: step back over its continuation bytes.
  if (take < length)
    while (take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
  // The source may lie inside the field itself, so the copy has to allow overlap.
  if (take > 0) std::memmove(field, text, take);
  // Fills the field to its end, which both terminates the text and removes what a longer earlier
  // value left behind.
  std::memset(field + take, 0, size - take);
}

// ---- process-wide state

TZeXSNTPSettings& getSNTPSettings() { return sntpRecord(); }

// Zeroing first leaves the server name empty and the off mark clear. Port 123 is the standard NTP
// port.
void setSNTPDefaults(TZeXSNTPSettings& record) {
  std::memset(&record, 0, sizeof record);
  record.port = 123;
  record.drift = 120;
}

void setLocalConfigMode(bool on) { g_localConfig = on; }
bool localConfigMode() { return g_localConfig; }
// The pointer looks into the global string, so it should not be kept across a call that works out
// the location again.
const char* configDataFolder() { return g_dataFolder.c_str(); }
const char* caDataName() { return g_dataName.c_str(); }

// The PROGRAMDIR macro, when it has a value, takes precedence over the folder of the running
// module.
TCString programFolder() {
  const TCString dir = getCFGMacroValue("PROGRAMDIR");
  return dir.isEmpty() ? getModulePath() : dir;
}

void initConfigLocation(TZeXCABaseConfig& config) {
  const TCString program = programFolder();
  // Local mode keeps the settings beside the program, so there is nothing to copy and the
  // environment is not consulted.
  if (g_localConfig) {
    g_dataFolder = program;
    return;
  }
  const char* folder = envValue("PUBLIC");
  if (folder == nullptr) folder = envValue("ALLUSERSPROFILE");
  // Neither set: the platform's shared folder stands in for both.
  const TCString chosen = folder != nullptr ? TCString(folder) : getPublicFolder();
  g_dataFolder = chosen;

  // A settings file installed with the program serves as the first settings of the machine.
  const TCString name = config.settingsFileName();
  const TCString here = makePathName(g_dataFolder.c_str(), name.c_str());
  const TCString shipped = makePathName(program.c_str(), name.c_str());
  // Copied only while the machine has no settings file yet, so values saved earlier are not
  // overwritten by the shipped ones. The copy's result is not checked; the load that follows works
  // with whatever is there.
  if (!::fileExists(here.c_str()) && ::fileExists(shipped.c_str())) copyFile(shipped.c_str(), here.c_str(), true);
}

TZeXCABaseConfig* getViewerConfig() { return g_viewerConfig; }
void setViewerConfig(TZeXCABaseConfig* config) { g_viewerConfig = config; }

TCString getJCMPServiceURL(TZeXCABaseConfig& config) { return serviceURL(config, "\\core\\jcmpURL.val", "JCMP"); }
TCString getUpdateRegistryURL(TZeXCABaseConfig& config) {
  return serviceURL(config, "\\core\\updateURL.val", "update/updates.sxml");
}

// Works in place on a buffer that must have 33 bytes. Only the value 1 encrypts; any other value
// decrypts.
uint8_t* encryptSetting(const char* /*login*/, uint8_t* buffer, int encrypt) {
  if (buffer == nullptr) return buffer;
  Gost28147ecb(encrypt == 1 ? 1 : 0, buffer, 32, nullptr, getDefSBlock1());
  // After decryption the last text byte is forced to zero so the result is a terminated string of
  // at most 31 bytes. After encryption that byte belongs to the last cipher block and must stay as
  // it is.
  if (encrypt != 1) buffer[31] = 0;
  buffer[32] = 0;
  return buffer;
}

// ---- base

// A program folder too long for the field leaves it empty: its users then take programFolder().
TZeXCABaseConfig::TZeXCABaseConfig() { cfgSetPath(modulePath, sizeof modulePath, programFolder().c_str()); }

void TZeXCABaseConfig::setDefaults() {
  flags = 0;
  cfgSetPath(modulePath, sizeof modulePath, programFolder().c_str());
}

// More than a query: it settles the data folder, which fileName() needs, and may copy the shipped
// settings file there before looking.
bool TZeXCABaseConfig::fileExists() {
  initConfigLocation(*this);
  const TCString name = fileName();
  return !name.isEmpty() && ::fileExists(name.c_str());
}

// The base has no store of its own, so loading and saving report failure until a derived class
// overrides them.
bool TZeXCABaseConfig::load() { return false; }
bool TZeXCABaseConfig::save() { return false; }
bool TZeXCABaseConfig::makeFolders(bool) { return true; }
TCString TZeXCABaseConfig::fileName() { return makePathName(g_dataFolder.c_str(), settingsFileName().c_str()); }
bool TZeXCABaseConfig::hasServer() { return true; }
bool TZeXCABaseConfig::isUsable() { return hasServer() && flags40001Set(); }

// Passes the folder to checkDir on each call but returns the name whatever that reports, so a
// caller cannot take the folder's existence for granted.
TCString TZeXCABaseConfig::workFolder() {
  const TCString dir = makePathName(makePathName(getAllUsersFolder().c_str(), "Zelmar").c_str(),
                                    programFileStem().c_str());
  checkDir(dir.c_str());
  return dir;
}

TCString TZeXCABaseConfig::logFolder() { return workFolder(); }
bool TZeXCABaseConfig::flag20Set() { return (flags & 0x20) != 0; }
// Both bits have to be set: 0x40000 or 0x1 alone gives false.
bool TZeXCABaseConfig::flags40001Set() { return (flags & 0x40001) == 0x40001; }
bool TZeXCABaseConfig::reservedCheck() { return false; }
TCString TZeXCABaseConfig::settingsFileName() { return changeFileExt(getModuleFileName().c_str(), ".ini"); }
TCString TZeXCABaseConfig::cmpAddress() { return TCString(); }
// The base has no address field and says so with null and size 0, so callers must test the pointer
// before writing through it.
char* TZeXCABaseConfig::serverAddressField(size_t& size) {
  size = 0;
  return nullptr;
}

// ---- registration centre

TZexCaConfig::TZexCaConfig(const char* dataName) {
  std::memset(&db, 0, sizeof db);
  // The name is process-wide: the object constructed last decides what caDataName() returns.
  g_dataName = dataName != nullptr ? dataName : "RCAData";
  TZexCaConfig::setDefaults();
}

void TZexCaConfig::setDefaults() {
  flags = 0;
  // Has to follow the reset of flags, which would otherwise clear this bit again.
  setConfigFlags(kUseMail, true);
  cfgSetText(ldapAddress, sizeof ldapAddress, "127.0.0.1");
  ldapPort = 389;
  ldapLogin[0] = ldapPassword[0] = secondSecret[0] = ldapKeyFile[0] = ldapServerFile[0] = ldapBaseDN[0] = '\0';
  // Secrets are zeroed over their whole length, not just at the first byte, so no old characters
  // stay behind the terminator.
  std::memset(ldapPassword, 0, sizeof ldapPassword);
  std::memset(secondSecret, 0, sizeof secondSecret);
  std::memset(&db, 0, sizeof db);
  cfgSetText(modulePath, sizeof modulePath, programFolder().c_str());
  cfgSetPath(localDataDir, sizeof localDataDir, allUsersProgramFolder().c_str());
  inputDir[0] = outputDir[0] = userEmail[0] = mailUser[0] = '\0';
  std::memset(mailPassword, 0, sizeof mailPassword);
  cfgSetText(smtpHost, sizeof smtpHost, "127.0.0.1");
  cfgSetText(pop3Host, sizeof pop3Host, "127.0.0.1");
  mailSubjPrefix[0] = '\0';
  mailTimeOut = 15;
  smtpPort = 25;
  pop3Port = 110;
  reserved[0] = '\0';
  serverPort = 831;
  clientCheckTimeout = 0;
  extCrlRepository[0] = '\0';
  crlPreupdationTime = 0;
  httpTimeout = 0;
  hsmAddress[0] = cmpServiceAddress[0] = mqAddress[0] = mqInQueue[0] = mqOutQueue[0] = '\0';
}

bool TZexCaConfig::hasServer() { return ldapAddress[0] != '\0'; }
TCString TZexCaConfig::workFolder() { return localDataFolder(); }
TCString TZexCaConfig::logFolder() { return makePathName(localDataDir, "Logs"); }
TCString TZexCaConfig::settingsFileName() { return TCString("ZeXCA") + ".ini"; }
TCString TZexCaConfig::cmpAddress() { return TCString(cmpServiceAddress); }
// Hands out the field itself with its size, so a caller can change the server address in place.
char* TZexCaConfig::serverAddressField(size_t& size) {
  size = sizeof ldapAddress;
  return ldapAddress;
}
TCString TZexCaConfig::caKeysFolder() { return makePathName(localDataDir, "CAKeys"); }
TCString TZexCaConfig::dbFolder() { return TCString(db.dbDir); }
TCString TZexCaConfig::reservedText() { return TCString(); }
TCString TZexCaConfig::localDataFolder() { return TCString(localDataDir); }
TCString TZexCaConfig::reservedText2() { return TCString(); }
TCString TZexCaConfig::inputMasks() { return "*.p7m,*.crl,*.ok?"; }
TCString TZexCaConfig::crlMasks() { return "*.crl,*.iz3,*.iz1"; }
// Takes one pointer off the object size, the room of the virtual-table pointer, and leaves the
// size of the data.
int TZexCaConfig::settingsSize() { return static_cast<int>(sizeof(TZexCaConfig) - sizeof(void*)); }
int TZexCaConfig::reservedFlag() { return 1; }
int TZexCaConfig::reservedFlag2() { return 0; }

bool TZexCaConfig::makeFolders(bool withCAKeys) {
  const TCString temp = makePathName(localDataDir, "Temp");
  const TCString folders[] = {
      logFolder(),
      makePathName(makePathName(temp.c_str(), "mailIn").c_str(), "mailBox"),
      makePathName(makePathName(temp.c_str(), "mailOut").c_str(), "mailBox"),
      makePathName(localDataDir, "bad"),
  };
  // These four folders are required, and the first that cannot be had ends the work.
  for (const TCString& f : folders)
    if (checkDir(f.c_str()) != 0) return false;
  // The key and archive folders depend on the argument and a flag. Both are tried even if the
  // first fails, and either failure makes the result false.
  bool ok = true;
  if (withCAKeys && checkDir(caKeysFolder().c_str()) != 0) ok = false;
  if (testConfigFlags(kKeepCrlArchive) && checkDir(makePathName(localDataDir, "crlArch").c_str()) != 0) ok = false;
  return ok;
}

bool TZexCaConfig::load() {
  // Must come first: fileName() builds on the data folder set here.
  initConfigLocation(*this);
  const TCString name = fileName();
  registerCFGMacro("CONFIG", name.c_str());
  TCIniFile store(name.c_str(), kSection);
  // A failed read is not rolled back, so after a false result the object holds a mix of new and
  // former values.
  const bool ok = readValues(store);
  if (!ok) {
    QV_HLogFmtText(kSettingsFailed, zmrTranslateString("Ошибка загрузки настроек программы из файла '%s'"),
                   name.c_str());
  } else if (!g_loadedOnce) {
    g_loadedOnce = true;
    QV_HLogFmtText(0, zmrTranslateString("Настройки программы успешно загружены из файла '%s'"), name.c_str());
  }
  return ok;
}

bool TZexCaConfig::save() {
  // Uses the data folder as it stands, without working it out again.
  const TCString name = fileName();
  registerCFGMacro("CONFIG", name.c_str());
  TCIniFile store(name.c_str(), kSection);
  const bool ok = writeValues(store);
  if (ok) {
    QV_HLogFmtText(kSettingsSaved, zmrTranslateString("Настройки программы успешно сохранены из файла '%s'"),
                   name.c_str());
  } else {
    QV_HLogFmtText(kSettingsFailed, zmrTranslateString("Ошибка сохранения настроек программы в файле '%s'"),
                   name.c_str());
  }
  return ok;
}

bool TZexCaConfig::readValues(TCBaseCFGFile& s) {
  bool result = true;
  // The flags are read before everything else because one of them decides whether a failed mail
  // setting makes the load fail.
  const bool mailOptional = [&] {
    uint32_t v = 0;
    s.getInt("flags", v, 1);
    flags = v;
    return testConfigFlags(kMailOptional);
  }();
  // The read is an argument and so has already run when the result is combined; a failure early on
  // does not stop later keys from being read.
  auto counted = [&](bool ok) { result = result && ok; };
  auto mail = [&](bool ok) { result = result && (ok || mailOptional); };
  // The store deals in unsigned numbers, so a default of -1 goes in as 0xFFFFFFFF and comes back
  // as -1 after the cast.
  auto readInt = [&](const char* key, int32_t def) {
    uint32_t v = 0;
    const bool ok = s.getInt(key, v, static_cast<uint32_t>(def));
    return std::pair<bool, int32_t>(ok, static_cast<int32_t>(v));
  };

  counted(s.getString("LdapAddress", ldapAddress, sizeof ldapAddress, "127.0.0.1"));
  {
    auto [ok, v] = readInt("LdapPort", 389);
    ldapPort = v;
    counted(ok);
  }
  s.getString("LdapLogin", ldapLogin, sizeof ldapLogin, nullptr);
  // The result is ignored: with no stored secret the field keeps its present content.
  readSecret(s, "caIniData1", ldapPassword, sizeof ldapPassword);
  readPath(s, "LdapServerFile", ldapServerFile, sizeof ldapServerFile);
  readPath(s, "LdapKeyFile", ldapKeyFile, sizeof ldapKeyFile);
  s.getString("LdapBaseDN", ldapBaseDN, sizeof ldapBaseDN, nullptr);
  readPath(s, "InputDir", inputDir, sizeof inputDir);
  readPath(s, "OutputDir", outputDir, sizeof outputDir);
  s.getString("rbMQAddress", mqAddress, sizeof mqAddress, nullptr);
  {
    // An explicit 1 turns mail on and 0 turns it off. When the default -1 comes back, mail is used
    // only if no queue address is set, so that address has to be read above this block. The
    // outcome replaces the bit that came with the flags.
    const int32_t useMail = readInt("useEMail", -1).second;
    setConfigFlags(kUseMail, useMail == 1 || (useMail < 0 && mqAddress[0] == '\0'));
  }
  if (testConfigFlags(kUseMail)) mail(s.getString("UserEmail", userEmail, sizeof userEmail, nullptr));
  mail(s.getString("UserID", mailUser, sizeof mailUser, nullptr));
  readSecret(s, "caIniData3", mailPassword, sizeof mailPassword);
  mail(s.getString("SmtpHost", smtpHost, sizeof smtpHost, "127.0.0.1"));
  smtpPort = readInt("SmtpPort", 25).second;
  mail(s.getString("Pop3Host", pop3Host, sizeof pop3Host, "127.0.0.1"));
  pop3Port = readInt("Pop3Port", 110).second;
  scanPeriod = readInt("ScanPeriod", 0).second;
  // Periods of 1 to 4 are raised to 5, while 0 and negative values pass unchanged.
  if (scanPeriod >= 1 && scanPeriod <= 4) scanPeriod = 5;
  mailTimeOut = readInt("MailTimeOut", 10).second;
  s.getString("MailSubjPrefix", mailSubjPrefix, sizeof mailSubjPrefix, nullptr);
  {
    // A folder that does not fit keeps the default one, and the load counts as failed.
    char dir[sizeof localDataDir] = {};
    const bool ok = readPath(s, "localDataDir", dir, sizeof dir);
    counted(ok);
    // An empty result leaves the current folder in place and does not register the DATA macro.
    if (dir[0] != '\0') {
      cfgSetText(localDataDir, sizeof localDataDir, dir);
      registerCFGMacro("DATA", localDataDir);
    }
  }
  counted(s.getString("DbServerAddress", db.serverAddress, sizeof db.serverAddress, "127.0.0.1"));
  // Without a server address the database folder is not asked for, so its absence cannot fail the
  // load.
  if (db.serverAddress[0] != '\0') counted(readPath(s, "dbDir", db.dbDir, sizeof db.dbDir));
  counted(s.getString("DbServerUser", db.user, sizeof db.user, "sysdba"));
  // A missing password falls back to the built-in default and is not counted as a failed load.
  if (!readSecret(s, "caIniData4", db.password, sizeof db.password))
    cfgSetText(db.password, sizeof db.password, zexDefDbPassword());
  db.poolSize = readInt("poolSize", 0).second;
  serverPort = readInt("ServerPort", 831).second;
  clientCheckTimeout = readInt("ClientCheckTimeout", 0).second;
  // A value of 1 is treated as 0; other values are kept.
  if (clientCheckTimeout == 1) clientCheckTimeout = 0;
  s.getString("extCrlRepository", extCrlRepository, sizeof extCrlRepository, nullptr);
  msgPerSeance = static_cast<int16_t>(readInt("msgPerseance", 100).second);
  autolockTime = readInt("autolockTime", 0).second;
  crlPreupdationTime = static_cast<int16_t>(readInt("crlPreupdationTime", 0).second);

  TZeXSNTPSettings& sntp = getSNTPSettings();
  // The off mark has no key of its own. It travels as a bit of the flags, so the flags must have
  // been read already.
  sntp.off = testConfigFlags(kTimeControlOff) ? 1 : 0;
  s.getString("sntpServer", sntp.server, 85, nullptr);
  sntp.port = static_cast<uint16_t>(readInt("sntpsntpPort", 123).second);
  sntp.drift = static_cast<uint16_t>(readInt("sntpDelta", 120).second);

  s.getString("HSM_addr", hsmAddress, sizeof hsmAddress, nullptr);
  // The environment stands in only when the file names no address. The value then sits in the
  // field like any other, so a later save writes it to the file.
  if (hsmAddress[0] == '\0') {
    const char* proxy = std::getenv("PKCS11_PROXY_SOCKET");
    if (proxy != nullptr) cfgSetText(hsmAddress, sizeof hsmAddress, proxy);
  }
  if (hsmAddress[0] != '\0') registerCFGMacro("HSM_URI", hsmAddress);
  s.getString("jCMP_addr", cmpServiceAddress, sizeof cmpServiceAddress, nullptr);
  if (cmpServiceAddress[0] != '\0') registerCFGMacro("jCMP_URI", cmpServiceAddress);
  httpTimeout = static_cast<int16_t>(readInt("jCMP_timeout", 1).second);
  registerGlobalIntValue("HTTP_TIMEOUT", static_cast<uint16_t>(httpTimeout));
  s.getString("rbMQ_in_queieName", mqInQueue, sizeof mqInQueue, nullptr);
  s.getString("rbMQ_out_queieName", mqOutQueue, sizeof mqOutQueue, nullptr);
  maxRecsLoadCount = readInt("maxRecsLoadCount", 200000).second;
  return result;
}

// Every key is attempted whatever fails before it, and only the writes passed to counted decide
// the result.
bool TZexCaConfig::writeValues(TCBaseCFGFile& s) {
  bool result = true;
  auto counted = [&](bool ok) { result = result && ok; };
  auto putInt = [&](const char* key, int32_t v) { return s.putInt(key, static_cast<uint32_t>(v)); };

  counted(s.putString("LdapAddress", ldapAddress));
  // Copies the shared record's off mark back into the flags. It has to happen before the flags are
  // written below, or a change made in the record would be lost.
  setConfigFlags(kTimeControlOff, getSNTPSettings().off != 0);
  counted(putInt("LdapPort", ldapPort));
  counted(s.putString("LdapLogin", ldapLogin));
  s.putString("LdapServerFile", ldapServerFile);
  s.putString("LdapKeyFile", ldapKeyFile);
  s.putString("LdapBaseDN", ldapBaseDN);
  s.putInt("flags", flags);
  counted(s.putString("InputDir", inputDir));
  counted(s.putString("OutputDir", outputDir));
  counted(s.putString("UserEmail", userEmail));
  counted(s.putString("UserID", mailUser));
  counted(s.putString("SmtpHost", smtpHost));
  putInt("SmtpPort", smtpPort);
  putInt("ServerPort", serverPort);
  putInt("ClientCheckTimeout", clientCheckTimeout);
  counted(s.putString("Pop3Host", pop3Host));
  putInt("Pop3Port", pop3Port);
  putInt("ScanPeriod", scanPeriod);
  putInt("MailTimeOut", mailTimeOut);
  s.putString("MailSubjPrefix", mailSubjPrefix);
  counted(s.putString("localDataDir", localDataDir));
  // Always written as 1 or 0, so the next load finds a definite choice and does not derive it from
  // the queue address.
  putInt("useEMail", testConfigFlags(kUseMail) ? 1 : 0);
  writeSecret(s, "caIniData2", secondSecret);
  writeSecret(s, "caIniData1", ldapPassword);
  writeSecret(s, "caIniData3", mailPassword);
  counted(s.putString("DbServerAddress", db.serverAddress));
  counted(s.putString("dbDir", db.dbDir));
  counted(s.putString("DbServerUser", db.user));
  // The database password is the one secret whose failed write makes the save fail.
  counted(writeSecret(s, "caIniData4", db.password));
  putInt("poolSize", db.poolSize);
  s.putString("extCrlRepository", extCrlRepository);
  putInt("msgPerseance", msgPerSeance);
  putInt("autolockTime", autolockTime);
  putInt("crlPreupdationTime", crlPreupdationTime);
  const TZeXSNTPSettings& sntp = getSNTPSettings();
  // The copy is one byte longer than the field and zeroed, so the name is terminated even if it
  // fills the field completely.
  char server[sizeof sntp.server + 1] = {};
  std::memcpy(server, sntp.server, sizeof sntp.server);
  s.putString("sntpServer", server);
  putInt("sntpsntpPort", sntp.port);
  putInt("sntpDelta", sntp.drift);
  s.putString("HSM_addr", hsmAddress);
  s.putString("jCMP_addr", cmpServiceAddress);
  putInt("jCMP_timeout", httpTimeout);
  // Publishes the saved address and timeout at once, so code that reads the macro or the global
  // value need not wait for another load. An address that was cleared is published as empty.
  registerCFGMacro("jCMP_URI", cmpServiceAddress);
  registerGlobalIntValue("HTTP_TIMEOUT", static_cast<uint16_t>(httpTimeout));
  s.putString("rbMQAddress", mqAddress);
  s.putString("rbMQ_in_queieName", mqInQueue);
  s.putString("rbMQ_out_queieName", mqOutQueue);
  putInt("maxRecsLoadCount", maxRecsLoadCount);
  return result;
}
