// Certificate profiles: what a certificate of one kind looks like and how it
// is requested (captions, id and OID, the subject template, preset and edited
// extensions, lifetimes, behaviour flags, unique fields, stripped attributes,
// QC statements, print header and footer), their XML form, and the
// process-wide registry of profiles with the list of profiles offered for new
// keys and the crypto-parameter template file names.
#pragma once

#include <cstdint>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/subject_attrs.h"
#include "zex/x509_entries.h"
#include "zex/x509_ext_entries.h"
#include "zex/xml_node.h"

class TZeX509Name;
class TX509v3ExtList;

// Profile flags.
inline constexpr unsigned pfNoAddPIDExt = 0x1;
inline constexpr unsigned pfAddCertPolicy = 0x2;
inline constexpr unsigned pfKeyControl = 0x4;
inline constexpr unsigned pfSFDisabled = 0x8;
inline constexpr unsigned pfCALocal = 0x10;
inline constexpr unsigned pfStoreFullChain = 0x20;
inline constexpr unsigned pfOldStyle = 0x100;
inline constexpr unsigned pfMayBeForSign = 0x200;
inline constexpr unsigned pfMayBeForKeyAgreement = 0x400;
inline constexpr unsigned pfAjustNotBeforeTime = 0x800;
inline constexpr unsigned pfNewCtxAsNCTX = 0x1000;
inline constexpr unsigned pfLockPassRequired = 0x2000;
inline constexpr unsigned pfHeshCaption4UserID = 0x4000;
inline constexpr unsigned pfAlwaysOrdinaryCerts = 0x8000;
inline constexpr unsigned pfUseNTRUAinUserID = 0x10000;
inline constexpr unsigned pfSDACompartible = 0x40000;
inline constexpr unsigned pfPBES2Containers = 0x80000;

inline constexpr int ZEX_DEF_CHANGE_WARN_DAYS = 14;
inline constexpr int ZEX_DEF_START_LIFE_DAYS = 7;

class TCXProfileDescriptor : public TCString {
 public:
  TCXProfileDescriptor();
  TCXProfileDescriptor(const char* name, const char* caption, const char* genitiveCaption, int id,
                       const char* subjectShortNames);
  TCXProfileDescriptor(const TCXProfileDescriptor& src);
  TCXProfileDescriptor& operator=(const TCXProfileDescriptor&) = delete;
  ~TCXProfileDescriptor() override;

  void setDescription(const char* name, const char* caption, const char* genitiveCaption, int id,
                      const char* subjectShortNames);
  // Numbers, flags, lists and texts emptied; the name, header, footer and extra entries stay.
  void clear();
  void copyFrom(const TCXProfileDescriptor& src);
  bool equal(const TCXProfileDescriptor& other) const;

  int baseID() const { return id & 0xFF; }
  bool isDerived() const { return basedOnID != 0; }
  bool checkFlags(unsigned bits) const { return (flags & bits) == bits; }
  void setFlags(unsigned bits, bool on) { flags = on ? (flags | bits) : (flags & ~bits); }

  bool intNameList(TCXEditsList& list) const;
  bool intExtList(TCXEditsList& list) const;
  bool intEditExtList(TCXEditsList& list) const;
  bool initEditedExtLst(TCXMLNode* node);
  bool initPresetExtLst(TCXMLNode* node);
  bool initExcludedAttrDescriptors(TCXMLNode* node);
  void excludeExtentionAttributes(TX509v3ExtList& list) const;
  void excludeSubjectAttributes(TZeX509Name& name) const;
  int removeHiddenMissingAttrs(TCStringList* names) const;
  int intExcludedExtList(TCXEditsList* list, bool withLock) const;
  int getCertLifeDays(bool first) const;
  TCString getTemplateFileName(const char* folder) const;

  bool initAdditionalExts();
  bool setNewProfileObject(const char* oidText);
  bool addProfileIntoPolicy();

  // ---- fields ----
  int id = 0;
  int lifeDays = 0;
  int changeWarn = 0;
  unsigned flags = 0;
  unsigned flags2 = 0;
  TCX509NameList subject;
  TCString caption;
  TCString genitiveCaption;
  TCXExtList editedExts;
  TCXExtList presetExts;
  TCString shortCaption;
  TCString profileOID;
  TCString templateName;
  int profileNID = 0;
  TCString reqPropsEditors;
  TCString certPropsEditors;
  int extraNumber = 0;
  TCString uniqueFields;
  TCString header;
  TCString footer;
  TCX509EntryList extraEntries;
  TCString uidMask;
  int startLifeDays = 0;
  TCExcludedAttrList excludedAttrs;
  uint64_t excludedAttrMask = 0;
  TCString ekuFlags;
  TCString uidCaption;
  TCString qcStatements;
  int extraNumber2 = 0;
  int basedOnID = 0;
  TCString prevUniqueFields;
};

// ---- The profiles XML form ----
bool assignProfileCaptions(TCXMLNode* node, TCXProfileDescriptor* pd);
bool initProfile(TCXMLNode* node, TCXProfileDescriptor* pd);
bool changeProfile(TCXMLNode* node, TCXProfileDescriptor* pd);
bool saveProfileToXML(const TCXProfileDescriptor* pd, TCXMLNode* node);
bool initProfilePrintHeaderFooter(TCXMLNode* node, TCXProfileDescriptor* pd);
void initXMLProfilePrints(TCXMLNode* node);
bool missAttr(const char* profileName, const char* attrName);
// A new descriptor from a profile element (owned by the caller), or null: a
// derived one ("basedOn") is a copy of its registered base with the element's
// changes applied.
TCXProfileDescriptor* readXProfile(TCXMLNode* node);
// Reads and registers every profile element under the node, in order; the
// number registered.
int registerXProfiles(TCXMLNode* node);

// ---- The registry ----
class TCXProfilesList : public TCSortedStringList {
 public:
  TCXProfilesList();
  TCXProfilesList(const TCXProfilesList&) = delete;
  TCXProfilesList& operator=(const TCXProfilesList&) = delete;
  ~TCXProfilesList() override;

  TCXProfileDescriptor* at(int i) const { return static_cast<TCXProfileDescriptor*>(TCStringList::at(i)); }
  TCXProfileDescriptor* findProfile(const char* name) const;
  TCXProfileDescriptor* getXProfile(int id) const;
  bool registerXProfile(TCXProfileDescriptor* pd);
  int unRegisterXProfile(int id);
  // Frees every profile.
  void freeProfiles();
  TCXProfileDescriptor* defaultProfile() const { return default_; }

 private:
  TCXProfileDescriptor* default_ = nullptr;  // one of the list's own items, not owned apart
};

TCXProfilesList* getDefPFList();
TCXProfileDescriptor* getXProfileAt(int i);
TCXProfileDescriptor* getXProfileInt(int id);
TCXProfileDescriptor* getXProfileStr(const char* oidText);
bool registerXProfile(TCXProfileDescriptor* pd);
int unRegisterXProfile(int id);
using ZeXProfileEnumFunc = bool (*)(void* user, TCXProfileDescriptor* pd);
void pfEnumerate(void* user, ZeXProfileEnumFunc fn);

// The profiles offered for new keys: references to registered profiles; a
// profile leaves this list when it is replaced or unregistered.
TCNSCollection* newKeysItemList();
void initNewKeysItemList(const char* names);
bool isUsableProfile(int id);

void pfSetDefCertLifeDays(int days);
int pfGetCertLifeDays(int id, bool first);
int pfGetCertLifeDaysStr(const char* oidText, bool first);
int pfGetChangeWarnDays(int id);
TCString getProfileCaptionInt(int id);
TCString getProfileCaption(const char* oidText);
TCString profileNames2values(const char* names);
TCString getDefTemplateFileName(const char* folder);
// Empties the list for new keys and frees every registered profile (unload).
void doneXProfiles();
