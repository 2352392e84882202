#pragma once
// What the edits with a history share about the registry: the place of a history
// (TRegistryInfo), the history key with the process-wide suffix, and small typed read and
// write functions over an open key of the runtime library's store. Results: 0 or -1.
#include <QStringList>

#include "zelrtl2/registry.h"
#include "zelrtl2/tcstring.h"

enum TRegRootKeys {
  hkCLASSES_ROOT,
  hkCURRENT_USER,
  hkLOCAL_MACHINE,
  hkUSERS,
  hkPERFORMANCE_DATA,
  hkCURRENT_CONFIG,
  hkDYN_DATA,
};

// The predefined root handle of the enumeration value (0x80000000 + its ordinal).
inline ZRegKey mkRootKey(TRegRootKeys k) { return 0x80000000u + static_cast<uint32_t>(k); }

// Where a history edit keeps its history: root, key path and value name.
class TRegistryInfo {
 public:
  TRegistryInfo() = default;
  explicit TRegistryInfo(const char* valueName) : valueName_(valueName ? valueName : "") {}

  TRegRootKeys RootKey() const { return root_; }
  const TCString& Key() const { return key_; }
  const TCString& ValueName() const { return valueName_; }
  void SetRootKey(TRegRootKeys k) { root_ = k; }
  void SetKey(const TCString& key) { key_ = key; }
  void SetValueName(const TCString& name) { valueName_ = name; }

  // The key the history lives under: Key, followed by "\" and the history-key suffix when set.
  TCString historyKey() const;

 private:
  TRegRootKeys root_ = hkCURRENT_USER;
  TCString key_;
  TCString valueName_;
};

int regWriteInt(ZRegKey reg, const char* name, int value);
int regReadInt(ZRegKey reg, const char* name, int& out, int def);
// Copies at most len - 1 bytes (whole characters) and always terminates inside buf.
int regReadString(ZRegKey reg, const char* name, char* buf, int len, const char* def);
int regWriteString(ZRegKey reg, const char* name, const char* text);
int regReadBin(ZRegKey reg, const char* name, void* buf, unsigned size);
int regWriteBin(ZRegKey reg, const char* name, const void* buf, unsigned size);
// A list as "<name>_Count" (integer) and "<name>_Value_<i>" (strings, at most 1023 bytes read).
int regReadStringList(ZRegKey reg, const char* name, QStringList* list);
int regWriteStringList(ZRegKey reg, const char* name, const QStringList* list);
// True when the key opens for reading under the root (the current user's when root is 0).
bool existRegistryEntry(const char* key, ZRegKey root);

// The history value layout: lines newest first, each followed by CR LF.
TCString historyText(const QStringList& lines);
// The stored text split into lines (CR removed, split at LF, empty pieces dropped).
QStringList historyLines(const TCString& text);
