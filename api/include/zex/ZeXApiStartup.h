// Start-up of the API library and its settings: the known key profiles, the
// built-in default profile, the ini settings (debug output, database login,
// DSTU 7564 digests) and the token library.
#pragma once

#include <cstdint>

#include "zex/capi/ZeXApiStartup.h"
#include "zex/status.h"

// One row of the known-profile table.
struct TZeXKnownProfile {
  const char* name;
  int32_t id;
  const char* caption;
};

inline constexpr int ZEX_KNOWN_PROFILES = 23;
// Name of the settings file beside the library; the environment variable
// ZEX_API_INI_FILE names another file (tests, installations elsewhere).
inline constexpr const char* ZEX_API_INI_NAME = "ZeX509API.ini";

// The row at index (below 23), else null.
const TZeXKnownProfile* getKnownProfileInfo(int index);
void registerKnownProfileOids();
// Fills in what the core asks of the key media (the API library's load entry).
void installApiCoreLinks();
// The service object's calls and the device layer the core reaches through
// its service interfaces (part of installApiCoreLinks).
void installCoreServices();
// Registers the built-in default profile (id 0) unless one is registered; 1 or 0.
int initDefaultProfile();
// Reads the ini file (see ZEX_API_INI_NAME).
void loadApiSettings();
// The file loadApiSettings reads.
const char* apiSettingsFileName();
ZEXSTATUS initP11Lib();
ZEXSTATUS doneP11Lib();

// The settings read by loadApiSettings. The login and password become the
// database connection's defaults when a caller gives none; neither is ever logged.
struct TZeXApiSettings {
  uint32_t debugMask = 0;
  char debugFolder[260] = {};
  char dbLogin[260] = {};
  char dbPassword[260] = {};
  bool singleToken = false;
};
const TZeXApiSettings& apiSettings();
const char* zexDefDbLogin();
const char* zexDefDbPassword();
