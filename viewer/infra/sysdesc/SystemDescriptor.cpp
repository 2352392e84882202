/*
 * Loads the XML system descriptor into one parser shared by the whole process and passes its parts
 * to the libraries that use them. loadSystemConfig leads: it registers the object identifiers of a
 * side file, parses the descriptor, checks its integrity on request, has loadSystemDefaults
 * register the profiles and defaults, then adds flag descriptors and print keys. The
 * getSystemConfig readers for strings and booleans query the same tree, so they return the
 * caller's default until a descriptor has been loaded.
 */
#include "sysdesc/SystemDescriptor.h"

#include <cstring>
#include <memory>

#include "zelrtl2/files.h"
#include "zelrtl2/password.h"
#include "zelrtl2/translate.h"
#include "zex/ZeXApiStartup.h"
#include "zex/cfg_macro.h"
#include "zex/dn_utils.h"
#include "zex/fbox.h"
#include "zex/objects.h"
#include "zex/profiles.h"
#include "zex/x509_ext_entries.h"
#include "zex/zlog.h"

namespace {

constexpr uint32_t kIntegrityBroken = 0xC0900003u;
constexpr uint32_t kSectionMissing = 0xC0900002u;
constexpr const char* kObjectsFile = "ZeX509_objects.xcfg";
constexpr const char* kPrintKeysFile = "printKeys.xcfg";

// One switch for the process. loadSystemConfig verifies the descriptor when this is on and its
// check argument is 1.
bool g_integrityCheck = true;

TCXMLNode* makeOIDNode(const char* name, const char** attrs) { return new TZeXOIDNode(name, attrs); }

TCString folderOf(const char* fileName) { return extractFilePath(fileName != nullptr ? fileName : ""); }

// Reads a child profile derived from a registered base; null when it is dropped.
TCXProfileDescriptor* deriveProfile(TCXMLNode* node, const TCString& baseName) {
  TCXProfileDescriptor* base = getDefPFList()->findProfile(baseName.c_str());
  if (base == nullptr) {
    zexLog(kSectionMissing, "Не найден базовый дескриптор \"%s\" для дочернего профиля \"%s\"!", baseName.c_str(),
           node->c_str());
    return nullptr;
  }
  auto pd = std::make_unique<TCXProfileDescriptor>(*base);
  // Cleared so that flags set by changeProfile can be told from inherited ones. If they are still
  // 0 afterwards, the base's flags are taken, so a child cannot ask for no flags at all.
  pd->flags = 0;
  pd->basedOnID = base->id;
  // On failure the unique_ptr frees the copy; on success release passes it to the caller.
  if (!assignProfileCaptions(node, pd.get())) return nullptr;
  changeProfile(node, pd.get());
  if (pd->flags == 0) pd->flags = base->flags;
  return pd.release();
}

}  // namespace

// ---- objects file

TCXMLNode* TZeXOIDNode::newObject(const char* name) { return new TZeXOIDNode(name, nullptr); }

// The node's own name is the short name. value_ has two sources: the type named by valtype or,
// when that is empty, ekuValue. Call this before registerObject, which refuses a node whose short
// name, long name or identifier is empty.
bool TZeXOIDNode::readAttributes() {
  sn_ = *this;
  ln_ = getStringAttrNC("ln", "");
  oid_ = getStringAttrNC("oid", "");
  const TCString type = getStringAttrNC("valtype", "");
  if (!type.isEmpty()) {
    value_ = static_cast<uint32_t>(xvtByName(type.c_str()));
  } else {
    value_ = static_cast<uint32_t>(get_int64Attr("ekuValue", 16, 0));
  }
  critical_ = getBoolAttr("critical", false);
  return !sn_.isEmpty() && !ln_.isEmpty() && !oid_.isEmpty();
}

// A critical node "abc" with the type name "xyz" and the long name "Long" gives "!abc?xyz|Long:".
// When the type has no name, that part stays empty.
TCString TZeXOIDNode::extensionFormat() const {
  const char* type = xvtByType(static_cast<TCEditsEntryType>(value_));
  return TCString::format("%s%s?%s|%s:", critical_ ? "!" : "", sn_.c_str(), type != nullptr ? type : "",
                          ln_.c_str());
}

bool TZeXOIDNode::registerObject(bool withFormat) {
  if (sn_.isEmpty() || ln_.isEmpty() || oid_.isEmpty()) return false;
  // A node that already has its number counts as done. This return comes before the format step,
  // so a later call with withFormat adds no format.
  if (nid_ != 0) return true;
  OID_DESCRIPTOR_str d{};
  // The descriptor points into this node's strings; no copies are made here.
  d.sn = sn_.data();
  d.ln = ln_.data();
  d.oid = oid_.data();
  d.nid = 0;
  d.flags = value_;
  nid_ = ZeXRegisterObject(&d);
  if (nid_ == 0) return false;
  if (withFormat) registerExtensionFormat(extensionFormat().c_str());
  return true;
}

TZeXOIDsList::TZeXOIDsList() : TCXMLNodeParser(false) {
  // Makes the parser build TZeXOIDNode elements, which the cast in at depends on.
  assignNodeCreator(makeOIDNode);
  setRoot(new TZeXOIDNode("objects", nullptr));
}

TCXMLNode* TZeXOIDsList::createNode(const char* name, const char** attrs) { return makeOIDNode(name, attrs); }

ZEXSTATUS TZeXOIDsList::load(const char* fileName, bool registerFormats) {
  // The file's own root element takes the place of the empty one made by the constructor.
  clear();
  ZEXSTATUS st = TCXMLNodeParser::load(fileName);
  // A failed load can leave no root; an empty one is put back so that the list simply has no
  // entries.
  if (nodes() == nullptr) setRoot(new TZeXOIDNode("objects", nullptr));
  if (st == 0 && registerFormats) registerObjects(*this, true);
  return st;
}

int TZeXOIDsList::count() const { return nodes() != nullptr ? nodes()->nodesCount() : 0; }

TZeXOIDNode* TZeXOIDsList::at(int index) const {
  return nodes() != nullptr ? dynamic_cast<TZeXOIDNode*>(nodes()->at(index)) : nullptr;
}

// Entries that are incomplete, of another node type or refused are skipped and left out of the
// result; nodes registered earlier are counted.
int registerObjects(TZeXOIDsList& list, bool withFormats) {
  int done = 0;
  for (int i = 0; i < list.count(); ++i) {
    TZeXOIDNode* n = list.at(i);
    if (n != nullptr && n->readAttributes() && n->registerObject(withFormats)) ++done;
  }
  return done;
}

// ---- the descriptor

TCXMLNodeParser* systemDescriptor() {
  // Built with the program's static objects; its '$' values serve the other configuration
  // files read afterwards.
  static TCXMLNodeParser parser(true);
  return &parser;
}

void setSystemConfigCheck(bool on) { g_integrityCheck = on; }
bool systemConfigCheck() { return g_integrityCheck; }

// The suffix goes before the extension: with language 2, printKeys.xcfg becomes printKeys_2.xcfg.
TCString trAddFNLangSuffix(const char* fileName) {
  const TCString name(fileName != nullptr ? fileName : "");
  const TCString ext = extractFileExt(name.c_str());
  TCString out = name.subString(0, name.length() - ext.length());
  out.cat_printf("_%d", getCurrentLanguageID());
  out += ext;
  return out;
}

// The APPL name wins if its file exists. Otherwise the name comes from the program's file name,
// and whether that file exists is left to the caller. ldapFile, when given, is filled in either
// case.
TCString getSystemConfigFileName(TCString* ldapFile) {
  const TCString folder = getCFGMacroValue("XCFG");
  if (ldapFile != nullptr) *ldapFile = makePathName(folder.c_str(), "ldap.xcfg");
  const TCString appl = getCFGMacroValue("APPL");
  if (!appl.isEmpty()) {
    const TCString name = makePathName(folder.c_str(), (appl + ".xcfg").c_str());
    if (fileExists(name.c_str())) return name;
  }
  const TCString own = extractFileName(getCFGMacroValue("APPLFILENAME").c_str());
  return makePathName(folder.c_str(), changeFileExt(own.c_str(), ".xcfg").c_str());
}

TCString getSystemConfigString(const char* path, const char* def) {
  TCXMLNode* root = systemDescriptor()->nodes();
  return root != nullptr ? root->getStringAttr(path, def) : TCString(def);
}

bool getSystemConfigBool(const char* path, bool def) {
  TCXMLNode* root = systemDescriptor()->nodes();
  return root != nullptr ? root->getBoolAttr(path, def) : def;
}

bool loadSystemDefaults(TCXMLNode* root) {
  TCXMLNode* profiles = root != nullptr ? root->findNode("core\\profiles") : nullptr;
  if (profiles == nullptr) {
    zexLog(kSectionMissing, "В конфигурации отсутствует секция описателей профилей \"%s\"!", "core\\profiles");
    return false;
  }
  // The limits change only when the attribute is present and false; without it the defaults stay.
  if (!root->getBoolAttr("core\\system.usedefpass", true)) {
    setPassMinMax(8, 32);
    setTestPassword(nullptr);
  }
  // Order matters: each profile is registered before the next node is read, so a basedOn can refer
  // to one higher in the list. A profile that fails is left out without failing the load.
  for (int i = 0; i < profiles->nodesCount(); ++i) {
    TCXMLNode* node = profiles->at(i);
    TCString baseName;
    node->getPlainStringAttr(baseName, "basedOn", "");
    TCXProfileDescriptor* pd = nullptr;
    if (!baseName.isEmpty()) {
      pd = deriveProfile(node, baseName);
    } else {
      auto fresh = std::make_unique<TCXProfileDescriptor>();
      if (initProfile(node, fresh.get())) pd = fresh.release();
    }
    if (pd != nullptr) registerXProfile(pd);
  }
  initDefaultProfile();
  registerExtensionFormat(root->getStringAttr("core\\defs\\defExtFormat.val", "").c_str());
  initNewKeysItemList(root->getStringAttr("app\\newKeys", "").c_str());
  // 365 days apply when the descriptor gives no value.
  pfSetDefCertLifeDays(root->getIntAttr("core\\defs\\defCertLifeDays.val", 10, 365));
  return true;
}

bool loadSystemConfig(const char* fileName, int check) {
  const TCString file(fileName != nullptr ? fileName : "");
  const TCString folder = folderOf(file.c_str());

  // A missing or broken objects file is passed over: the descriptor may not need it.
  const TCString objects = makePathName(folder.c_str(), kObjectsFile);
  if (fileExists(objects.c_str())) {
    TZeXOIDsList list;
    if (list.load(objects.c_str(), false) == 0) registerObjects(list, false);
  }

  TCXMLNodeParser* parser = systemDescriptor();
  // The old tree goes before the new file is read, so a failed load does not leave the previous
  // settings in force.
  parser->clear();
  if (parser->load(file.c_str()) != 0 || parser->nodes() == nullptr) return false;

  if (check == 1 && g_integrityCheck) {
    if (!parser->verifyHesh("zpkix")) {
      zexLog(kIntegrityBroken, "Нарушена целостность описателя системы!");
      return false;
    }
    zexLog(0, "Целостность описателя системы проверена успешно");
  }

  TCXMLNode* root = parser->nodes();
  if (!loadSystemDefaults(root)) return false;

  // The section is looked for under core first, then at the top level. If both are missing, that
  // is logged and loading goes on.
  TCXMLNode* flags = root->findNode("core\\sysConsts\\flagDescriptors");
  if (flags == nullptr) flags = root->findNode("sysConsts\\flagDescriptors");
  if (flags != nullptr) {
    addXMLFBDescriptors(flags);
  } else {
    zexLog(kSectionMissing, "В конфигурации отсутствует системная секция \"%s\"!", "sysConsts\\flagDescriptors");
  }

  TCString prints = trAddFNLangSuffix(makePathName(folder.c_str(), kPrintKeysFile).c_str());
  // An installation that ships one list for every language keeps it under the plain name.
  if (!fileExists(prints.c_str())) prints = makePathName(folder.c_str(), kPrintKeysFile);
  // Print keys are optional: the result is true even if the list is absent or cannot be read.
  if (fileExists(prints.c_str())) {
    TCXMLNodeParser keys(false);
    if (keys.load(prints.c_str()) == 0 && keys.nodes() != nullptr) initXMLProfilePrints(keys.nodes());
  }
  return true;
}
