// What an outside program sets up with ZeX_Initalize: the known key profiles
// and their identifiers, the built-in default profile, the request-parameter
// names, the settings of the library's ini file and the token library.
#include "zex/ZeXApiStartup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zelrtl2/files.h"
#include "zelrtl2/ini.h"
#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeXDBCtx.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXP12Bag.h"
#include "zex/ZeXReqParamMaker.h"
#include "zex/objects.h"
#include "zex/profiles.h"
#include "zex/xml_parser.h"
#include "zex/zelmar_engine.h"

namespace {

// Brings the library to a usable state on an explicit start call and answers lookups on what was
// set up. ZeX_Initalize registers the identifiers of the table below and builds profile 0 while
// the profile list is empty, then loads the ini file into gSettings, starts the token library and
// reports on the engine. The accessors hand out pointers into gSettings and gIniFile, so a later
// load changes what earlier callers see. The table ends with a null name, which the loops rely on
// to stop.
const TZeXKnownProfile kKnownProfiles[ZEX_KNOWN_PROFILES + 1] = {
    {"pf_rootCA", 1, "Центр сертификации"},
    {"pf_user", 3, "Пользователь"},
    // The second letter of the caption is a Latin 'p', as stored files have it.
    {"pf_org", 4, "Печать оpганизации"},
    {"pf_InetUser", 5, "Должностное лицо клиента"},
    {"pf_BankApp", 6, "Технолог приложений"},
    {"pf_InetUserSPD", 7, "Клиент банка(СПД)"},
    {"pf_ca_user", 8, "Пользователь ЦСК"},
    {"pf_ph_user", 10, "Физическое лицо"},
    {"pf_SPDStamp", 12, "Печать ФОП"},
    {"pf_tsp", 20, "Служба выдачи меток времени"},
    {"pf_ocsp", 21, "Сервер OCSP"},
    {"pf_cmp", 22, "Сервер CMP"},
    {"pf_VPNServer", 55, "Сервер VPN"},
    {"pf_VPNClient", 56, "Клиент VPN"},
    {"pf_VPNGate", 57, "Шлюз VPN"},
    {"pf_TLSCert", 58, "TLS-сертификат"},
    {"pf_CASecAdmin", 102, "Администратор безопасности ЦС"},
    {"pf_CAOper", 103, "Администратор сертификации"},
    {"pf_CAAdmin", 104, "Администратор ЦС"},
    {"pf_radm", 110, "Администратор регистрации"},
    {"pf_OPR id", 111, "Оператор регистрации"},
    {"pf_OperCC", 112, "Оператор ЦПЗ"},
    {"pf_RRAdmin", 113, "Удаленный администратор регистрации"},
    {nullptr, 0, nullptr},
};

// ZeX_GetProfileName gives this for id 0 without asking the registry. The same caption stands in
// kDefaultProfileXml, so the two must be changed together.
constexpr const char* kDefaultCaption = "По-умолчанию";
constexpr const char* kUnknownProfile = "Неизвестный профиль";

// The id of 0 is what initDefaultProfile looks for to see that the profile is already there; with
// another id that check would not find it.
const char* const kDefaultProfileXml =
    "<pf_csDefault id=\"0\" capt=\"По-умолчанию\" g_capt=\"\" "
    "subj=\"CN?~,O?~,OU?~,SN?~,GN?~,title?~,ST?~,L?~,street?~, email?~, postalCode?~,postalAddress?~,C=UA\" "
    "lifeDays=\"365\" template=\"default_e\" flags=\"0\">\n"
    "<presetExts>\n"
    "<keyUsage type=\"set\" crit=\"yes\" val=\"digitalSignature,nonRepudiation\"/>\n"
    "<extendedKeyUsage type=\"set\" val=\"\"/>\n"
    "</presetExts>\n"
    "<editedExts>\n"
    "<subjectAltName>\n"
    "<email type=\"str\" capt=\"Эл. адрес\" opts=\"1\"/>\n"
    "<DNS capt=\"DNS\" optional=\"yes\" type=\"str\"/>\n"
    "<IP capt=\"IP Адрес\" optional=\"yes\" type=\"str\"/>\n"
    "</subjectAltName>\n"
    "<subjectDirectoryAttributes>\n"
    "<zelmarExtUserID capt=\"Внешний идентификатор\" type=\"str\" opts=\"1\"/>\n"
    "<zelmarPSPNumber capt=\"Паспортные данные\" type=\"str\" opts=\"1\"/>\n"
    "<cardID capt=\"Номер удостоверения\" type=\"str\" opts=\"1\"/>\n"
    "<DRFOU_Code capt=\"ИНН\" type=\"str\" opts=\"1\"/>\n"
    "<EDRPOU_Code capt=\"ЕДРПОУ\" type=\"str\" opts=\"1\"/>\n"
    "<unzr capt=\"УНЗР\" type=\"str\" opts=\"1\"/>\n"
    "<telephoneNumber capt=\"Номер телефона\" type=\"str\" opts=\"1\"/>\n"
    "</subjectDirectoryAttributes>\n"
    "</editedExts>\n"
    "</pf_csDefault>\n";

// The page markup is in square brackets so that the XML parser takes it as plain text of header
// and footer, not as child elements.
const char* const kDefaultPrintXml =
    "<default><header/>\n"
    "<footer>\n"
    "[br]\n"
    "[table width=\"100%\"]\n"
    "[tr][td] [/td][/tr]\n"
    "[tr]\n"
    "[td]   Владелец:[/td][td align=\"center\"]__________________[/td][td][/td]\n"
    "[tr][tr]\n"
    "[td][/td][td align=\"center\"][font size=\"-1\"]подпись[/font][/td]\n"
    "[/tr]\n"
    "[tr][td] [/td][/tr]\n"
    "[td]   Администратор регистрации:[/td][td align=\"center\"]__________________[/td]"
    "[td align=\"center\"]__________________[/td]\n"
    "[/tr][tr]\n"
    "[td][/td][td align=\"center\"][font size=\"-1\"]подпись[/font][/td]"
    "[td align=\"center\"][font size=\"-1\"]Дата[/font][/td]\n"
    "[/tr]\n"
    "[/table]\n"
    "</footer>\n"
    "</default>\n";

TZeXApiSettings gSettings;
TCString gIniFile;

// 'y', 'Y', 't', 'T' or '1' first.
bool isYes(const char* text) { return text[0] != 0 && std::strchr("yYtT1", text[0]) != nullptr; }

// A positive decimal number that fits 32 bits, else 0.
uint32_t readCount(const char* text) {
  // 64 bits hold every step: v is at most UINT32_MAX before it is multiplied by ten, so the sum
  // cannot wrap before the check. "4294967295" is accepted, "4294967296" gives 0.
  uint64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + static_cast<uint64_t>(*text - '0');
    if (v > UINT32_MAX) return 0;
  }
  // One trailing character voids the whole number: "5000" gives 5000, but "5000 " and "5k" give 0.
  // Empty text gives 0 too.
  return *text == 0 ? static_cast<uint32_t>(v) : 0;
}

// Hexadecimal digits after an optional "0x", up to the first other character.
uint32_t readHex(const char* text) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  uint32_t v = 0;
  for (; *text; ++text) {
    const char c = *text;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // Each digit moves the earlier ones up four bits, so "0x1F" gives 31. Beyond eight digits the
    // first ones fall out at the top and the last eight remain.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

void wipe(char* buffer, size_t size) {
  // The volatile pointer keeps the compiler from dropping the writes as dead stores when the
  // buffer is not read afterwards.
  volatile char* p = buffer;
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

TCString iniPath() {
  // An environment variable that is set but empty counts as unset, and the ini name beside the
  // module is used.
  if (const char* env = std::getenv("ZEX_API_INI_FILE"); env != nullptr && *env != 0) return TCString(env);
  return getModulePathName(reinterpret_cast<const void*>(&loadApiSettings), ZEX_API_INI_NAME);
}

// The parse of a built-in text: its root, taken from the parser.
std::unique_ptr<TCXMLNode> parseBuiltIn(const char* text) {
  TCXMLNodeParser parser(true);
  if (parser.doParse(zmrTranslateString(text)) != ZEX_OK) return nullptr;
  std::unique_ptr<TCXMLNode> root(parser.rootPtr());
  // The parser is destroyed on return, so it must let go of the root first; otherwise the tree
  // would have two owners.
  parser.setRoot(nullptr);
  return root;
}

// Frees what the settings hold when the library goes.
struct SettingsCleanup {
  // Objects of one source file are destroyed in reverse order of definition, so gSettings, defined
  // above, still exists when this runs.
  ~SettingsCleanup() {
    wipe(gSettings.dbPassword, sizeof gSettings.dbPassword);
  }
} gSettingsCleanup;

}  // namespace

const TZeXKnownProfile* getKnownProfileInfo(int index) {
  // The closing null entry sits at index ZEX_KNOWN_PROFILES and is not handed out. The index is
  // the position in the table, not the profile id: index 0 is id 1, index 1 is id 3.
  return index >= 0 && index < ZEX_KNOWN_PROFILES ? &kKnownProfiles[index] : nullptr;
}

void registerKnownProfileOids() {
  char oid[64];
  for (const TZeXKnownProfile* p = kKnownProfiles; p->name != nullptr; ++p) {
    std::snprintf(oid, sizeof oid, ZEX_PROFILE_OID_FMT, p->id);
    // The result is not looked at, so an identifier that cannot be created does not stop the rest
    // from being registered.
    dll_OBJ_create(oid, p->name, zmrTranslateString(p->caption));
  }
}

int initDefaultProfile() {
  // A second call finds profile 0 and returns success without building another, so the registry
  // does not get a duplicate from here.
  if (getXProfileInt(0) != nullptr) return 1;
  const std::unique_ptr<TCXMLNode> root = parseBuiltIn(kDefaultProfileXml);
  if (root == nullptr) return 0;
  auto made = std::make_unique<TCXProfileDescriptor>();
  // Until the profile is filled in, made still owns it, so this early return frees it and the
  // registry never sees a half-built one.
  if (!initProfile(root.get(), made.get())) return 0;
  // The registry owns the profile from here on.
  TCXProfileDescriptor* pd = made.release();
  registerXProfile(pd);
  // The print header and footer are an extra: if their text does not parse, the profile stays
  // registered without them and the call still succeeds.
  if (const std::unique_ptr<TCXMLNode> print = parseBuiltIn(kDefaultPrintXml))
    initProfilePrintHeaderFooter(print.get(), pd);
  return 1;
}

void loadApiSettings() {
  // The path is kept even when no such file exists, so apiSettingsFileName can tell where it was
  // looked for.
  gIniFile = iniPath();
  const char* file = gIniFile.c_str();
  // Without a file, logging settings and the single-token flag are reset and none of the calls
  // below is made, so the core is given no credentials from here.
  if (!fileExists(file)) {
    gSettings.debugMask = 0;
    gSettings.debugFolder[0] = 0;
    gSettings.singleToken = false;
    return;
  }
  // One buffer serves several keys in turn, so each value must be used before the next read
  // overwrites it.
  char buffer[1024];
  GetPrivateProfileString("", "dbgFlags", "0", buffer, sizeof buffer, file);
  // The mask is read as hexadecimal even without a prefix: "10" means 16.
  gSettings.debugMask = readHex(buffer);
  GetPrivateProfileString("", "dbgDir", "", gSettings.debugFolder, sizeof gSettings.debugFolder, file);
  csSetDbgOutMask(gSettings.debugMask);
  enableDebugLog(gSettings.debugFolder);
  GetPrivateProfileString("", "dbLogin", "sysdba", gSettings.dbLogin, sizeof gSettings.dbLogin, file);
  // An absent key gives the build's default password (ZE_DEFAULT_DB_PASSWORD).
  wipe(gSettings.dbPassword, sizeof gSettings.dbPassword);
  GetPrivateProfileString("", "dbPassword", ZEX_DEFAULT_DB_PASSWORD, gSettings.dbPassword, sizeof gSettings.dbPassword,
                          file);
  GetPrivateProfileString("", "useSingleToken", "n", buffer, sizeof buffer, file);
  if (isYes(buffer)) gSettings.singleToken = true;
  GetPrivateProfileString("", "alwaysDSTU7564", "n", buffer, sizeof buffer, file);
  if (isYes(buffer)) setMDMapMode(dmmDstu7564);
  // The bound on the key derivations of a container file read (SHA-family
  // iterations); a value that is not a positive number keeps the default.
  GetPrivateProfileString("", "maxP12Iterations", "", buffer, sizeof buffer, file);
  setP12MaxIterations(readCount(buffer));
  // Both fields must be filled before this call, so it stays after the two reads above.
  zexDbSetDefaultCredentials(gSettings.dbLogin, gSettings.dbPassword);
}

const char* apiSettingsFileName() { return gIniFile.c_str(); }
const TZeXApiSettings& apiSettings() { return gSettings; }
const char* zexDefDbLogin() { return gSettings.dbLogin; }
const char* zexDefDbPassword() { return gSettings.dbPassword; }

ZEXSTATUS initP11Lib() { return ZeX_P11Initialize(); }
ZEXSTATUS doneP11Lib() { return ZeX_P11Deinitialize(); }

extern "C" {

ZEXAPISTATUS ZeX_Initalize(void) {
  // Only the profile part depends on the list being empty. The steps after it run again on each
  // call, which is how a start after ZeX_Deinitalize rereads the ini file and reopens the token
  // library.
  if (getDefPFList()->count() == 0) {
    registerKnownProfileOids();
    initDefaultProfile();
  }
  registerRequestParamNames();
  loadApiSettings();
  initP11Lib();
  // The status speaks for the engine alone; the result of initP11Lib is not part of it.
  return getZelmarEngine() != nullptr ? ZEX_OK : ZEX_E_ENGINE_LOAD;
}

ZEXAPISTATUS ZeX_Deinitalize(void) {
  closeDbSupport();
  // The token library is closed here, not at unload (see api_entry.cpp);
  // a later ZeX_Initalize starts it again.
  doneP11Lib();
  return ZEX_OK;
}

int32_t ZeX_RegisterOID(const char* oid, const char* shortName, const char* longName) {
  return dll_OBJ_create(oid, shortName, longName);
}

const char* ZeX_GetProfileName(int32_t profileId) {
  // Id 0 has no row in the table, so it is answered before the search. The search goes by id, not
  // position: 55 gives the VPN server's caption, 9 is in no row and gives the unknown-profile
  // text.
  if (profileId == 0) return zmrTranslateString(kDefaultCaption);
  for (const TZeXKnownProfile* p = kKnownProfiles; p->name != nullptr; ++p)
    if (p->id == profileId) return zmrTranslateString(p->caption);
  return zmrTranslateString(kUnknownProfile);
}

}  // extern "C"

ZEX_EXPORT_BOTH(ZeX_Initalize)
ZEX_EXPORT_BOTH(ZeX_Deinitalize)
ZEX_EXPORT_BOTH(ZeX_RegisterOID)
ZEX_EXPORT_BOTH(ZeX_GetProfileName)
