// Settings objects of the viewer: the base TZeXCABaseConfig (where settings files live, how
// an object is reset, loaded and saved, the service addresses derived from the registration
// service's address) and the registration centre's configuration TZexCaConfig, kept in the
// section "Config" of "ZeXCA.ini" in the data folder with its passwords encrypted. Beside them
// the process-wide time-control record and the published viewer settings object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelrtl2/tcstring.h"

class TCBaseCFGFile;

// Fixed text fields hold UTF-8 and are cut at a whole character.
void cfgSetText(char* field, size_t size, const char* text);
// A path in a fixed field is never cut (cut, it would name another folder or file): one that
// does not fit leaves the field empty, is logged, and gives false.
bool cfgSetPath(char* field, size_t size, const char* path);

class TZeXCABaseConfig {
 public:
  TZeXCABaseConfig();
  virtual ~TZeXCABaseConfig() = default;
  TZeXCABaseConfig(const TZeXCABaseConfig&) = delete;
  TZeXCABaseConfig& operator=(const TZeXCABaseConfig&) = delete;

  virtual void setDefaults();
  virtual bool fileExists();
  virtual bool load();
  virtual bool save();
  virtual bool makeFolders(bool withCAKeys);
  virtual TCString fileName();
  virtual bool hasServer();
  virtual bool isUsable();
  virtual TCString workFolder();
  virtual TCString logFolder();
  virtual bool flag20Set();
  virtual bool flags40001Set();
  virtual bool reservedCheck();
  virtual TCString settingsFileName();
  virtual TCString cmpAddress();
  // The server-address text that settings dialogs edit on their page "Сервер": the first text
  // field a derived class adds (none in the base); size gets its width in bytes.
  virtual char* serverAddressField(size_t& size);

  void setConfigFlags(uint32_t mask, bool on) { flags = on ? (flags | mask) : (flags & ~mask); }
  bool testConfigFlags(uint32_t mask) const { return (flags & mask) == mask; }

  int32_t scanPeriod = 0;
  uint32_t flags = 0;
  char modulePath[260] = {};
  int32_t autolockTime = 0;  // minutes; kept, stored and edited
};

class TZexCaConfig : public TZeXCABaseConfig {
 public:
  // Flag bits this class acts on.
  static constexpr uint32_t kKeepCrlArchive = 0x4;
  static constexpr uint32_t kTimeControlOff = 0x80;
  static constexpr uint32_t kUseMail = 0x800000;
  static constexpr uint32_t kMailOptional = 0x20000000;

  // dataName: the process-wide data name ("RCAData" when none is given).
  explicit TZexCaConfig(const char* dataName = nullptr);

  void setDefaults() override;
  bool load() override;
  bool save() override;
  bool makeFolders(bool withCAKeys) override;
  bool hasServer() override;
  TCString workFolder() override;
  TCString logFolder() override;
  TCString settingsFileName() override;
  TCString cmpAddress() override;
  char* serverAddressField(size_t& size) override;

  virtual bool readValues(TCBaseCFGFile& store);
  virtual bool writeValues(TCBaseCFGFile& store);
  virtual TCString caKeysFolder();
  virtual TCString dbFolder();
  virtual TCString reservedText();
  virtual TCString localDataFolder();
  virtual TCString reservedText2();
  virtual TCString inputMasks();
  virtual TCString crlMasks();
  virtual int settingsSize();
  virtual int reservedFlag();
  virtual int reservedFlag2();

  char ldapAddress[128] = {};
  int32_t ldapPort = 0;
  char ldapLogin[256] = {};
  char ldapPassword[32] = {};
  char ldapKeyFile[260] = {};
  char secondSecret[32] = {};
  char ldapServerFile[260] = {};
  char ldapBaseDN[260] = {};
  char localDataDir[260] = {};
  char inputDir[260] = {};
  char outputDir[260] = {};
  char userEmail[65] = {};
  char mailUser[65] = {};
  char mailPassword[33] = {};
  char smtpHost[260] = {};
  char pop3Host[260] = {};
  char mailSubjPrefix[65] = {};
  int32_t smtpPort = 0;
  int32_t pop3Port = 0;
  int32_t mailTimeOut = 0;
  char reserved[260] = {};
  struct DbBlock {
    char serverAddress[260];
    char dbDir[260];
    char user[64];
    char password[32];
    int32_t poolSize;
  } db = {};
  int32_t serverPort = 0;
  int32_t clientCheckTimeout = 0;
  char extCrlRepository[65] = {};
  int16_t msgPerSeance = 0;
  int16_t crlPreupdationTime = 0;
  char hsmAddress[112] = {};
  char cmpServiceAddress[100] = {};
  int16_t httpTimeout = 0;
  char mqAddress[130] = {};
  char mqInQueue[260] = {};
  char mqOutQueue[260] = {};
  int32_t maxRecsLoadCount = 0;
};

// The time-control (SNTP) record shared by the settings objects and the time-control frame.
#pragma pack(push, 1)
struct TZeXSNTPSettings {
  char server[86];
  uint16_t port;
  uint16_t drift;  // allowed drift in seconds
  uint8_t off;     // 1: time control switched off
  uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(TZeXSNTPSettings) == 92);

TZeXSNTPSettings& getSNTPSettings();
// All zero, port 123, drift 120.
void setSNTPDefaults(TZeXSNTPSettings& record);

// The data folder: the program folder with "-lxcfg", else PUBLIC, else ALLUSERSPROFILE (else
// the platform's shared folder); a settings file found only in the program folder is copied in.
void initConfigLocation(TZeXCABaseConfig& config);
const char* configDataFolder();
// The command line's "-lxcfg": settings files in the program folder.
void setLocalConfigMode(bool on);
bool localConfigMode();
// The program's folder (the macro PROGRAMDIR, else the folder of the running program).
TCString programFolder();
// The process-wide data name given to the first registration-centre configuration.
const char* caDataName();

// The registration service address with "/" and the descriptor's "\core\jcmpURL.val"
// (default "JCMP") or "\core\updateURL.val" (default "update/updates.sxml"); empty when the
// object has no address.
TCString getJCMPServiceURL(TZeXCABaseConfig& config);
TCString getUpdateRegistryURL(TZeXCABaseConfig& config);

TZeXCABaseConfig* getViewerConfig();
void setViewerConfig(TZeXCABaseConfig* config);

// Encrypts (encrypt 1) the zero-padded text in the 33-byte buffer, or decrypts (0) its first
// 32 bytes and ends the text at byte 32, with GOST 28147 ECB under the core's default key and
// S-box. The login takes no part. Gives the buffer.
uint8_t* encryptSetting(const char* login, uint8_t* buffer33, int encrypt);
