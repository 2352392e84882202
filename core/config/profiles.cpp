// Certificate profiles, their XML form and the registry of profiles.
#include "zex/profiles.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeXProfileServices.h"
#include "zex/cfg_macro.h"
#include "zex/objects.h"
#include "zex/config_startup.h"
#include "zex/ossl_ptr.h"
#include "zex/status.h"
#include "zex/zlog.h"

namespace {

constexpr ZEXSTATUS kProfileAttrMissing = 0xC0900001;
constexpr ZEXSTATUS kProfileBaseMissing = 0xC0900002;
// The trailing dot lets initAdditionalExts append the decimal profile id, so the profile with id 7
// gets an OID that ends in ".12.7".
constexpr const char* kProfileArc = "1.3.6.1.4.1.99845.2.1.12.";
constexpr const char* kProfileIdEntry = "zelmarProfileID";

// The profile flags, one row each, in the order the writer writes them. Every row is
// written (the 0x4000 bit under the name the caption reader takes); the columns say which
// readers take it: a profile of its own, and a derived element (pfOldStyle and
// pfNewCtxAsNCTX are not inherited this way; the 0x4000 bit under its own flag name).
struct FlagRow {
  const char* name;
  unsigned bit;
  // The value initProfile assumes when the attribute is absent. saveProfileToXML leaves out flags
  // equal to it for a profile that is not derived, so changing a default changes the meaning of
  // files already written.
  bool def;
  // False for the caption flag, which assignProfileCaptions reads itself because it also decides
  // which caption goes into uidCaption.
  bool readOwn;
  const char* derivedName;  // null: a derived element does not change it
};

const FlagRow kFlags[] = {
    {"pfNoAddPIDExt", pfNoAddPIDExt, false, true, "pfNoAddPIDExt"},
    {"pfAddCertPolicy", pfAddCertPolicy, false, true, "pfAddCertPolicy"},
    {"pfKeyControl", pfKeyControl, false, true, "pfKeyControl"},
    {"pfSFDisabled", pfSFDisabled, false, true, "pfSFDisabled"},
    {"pfCALocal", pfCALocal, false, true, "pfCALocal"},
    {"pfStoreFullChain", pfStoreFullChain, true, true, "pfStoreFullChain"},
    {"pfOldStyle", pfOldStyle, false, true, nullptr},
    {"pfMayBeForSign", pfMayBeForSign, true, true, "pfMayBeForSign"},
    {"pfMayBeForKeyAgreement", pfMayBeForKeyAgreement, false, true, "pfMayBeForKeyAgreement"},
    {"pfAjustNotBeforeTime", pfAjustNotBeforeTime, false, true, "pfAjustNotBeforeTime"},
    {"pfNewCtxAsNCTX", pfNewCtxAsNCTX, false, true, nullptr},
    {"pfLockPassRequired", pfLockPassRequired, false, true, "pfLockPassRequired"},
    {"nativeCapt4UID", pfHeshCaption4UserID, false, false, "pfHeshCaption4UserID"},
    {"pfAlwaysOrdinaryCerts", pfAlwaysOrdinaryCerts, false, true, "pfAlwaysOrdinaryCerts"},
    {"pfUseNTRUAinUserID", pfUseNTRUAinUserID, false, true, "pfUseNTRUAinUserID"},
    {"pfSDACompartible", pfSDACompartible, true, true, "pfSDACompartible"},
    {"pfPBES2Containers", pfPBES2Containers, false, true, "pfPBES2Containers"},
};

// A dotted path names a child element and its attribute, so the flags are read from the
// profileFlags element below the profile.
TCString flagPath(const char* name) { return TCString("profileFlags.") + name; }

// Items of a comma list, trimmed, empty ones left out.
std::vector<std::string> commaItems(const char* text) {
  // Null counts as an empty list, and blanks inside an item are kept: " a b, ,c," gives "a b" and
  // "c".
  std::vector<std::string> out;
  std::string s = text ? text : "";
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t b = item.find_first_not_of(" \t");
    const size_t e = item.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The comma list without the items of the other list.
TCString subtractList(const TCString& list, const char* remove) {
  // Items are compared whole and with case, and the rest keep their order: "a, b,c" without "b"
  // gives "a,c", joined without blanks.
  std::vector<std::string> drop = commaItems(remove);
  std::string out;
  for (const std::string& item : commaItems(list.c_str())) {
    if (std::find(drop.begin(), drop.end(), item) != drop.end()) continue;
    if (!out.empty()) out += ',';
    out += item;
  }
  return TCString(out.c_str());
}

// Looks at direct children only and returns the first match. A null node gives null, so the
// callers treat a missing parent like a missing child.
TCXMLNode* childNamed(TCXMLNode* node, const char* name, bool ignoreCase = false) {
  if (node == nullptr) return nullptr;
  for (int i = 0; i < node->nodesCount(); ++i) {
    TCXMLNode* c = node->at(i);
    if (ignoreCase ? c->equalsIC(name) : c->compare(name) == 0) return c;
  }
  return nullptr;
}

// Applies a list element on top of an entry list: an element of an existing
// entry's name changes it (its children change the sub-entries alike); any
// other element becomes a new entry when its reader accepts it.
void updateEntries(TCXEditsList& list, TCXMLNode* element) {
  for (int i = 0; i < element->nodesCount(); ++i) {
    TCXMLNode* child = element->at(i);
    // An entry of the right name that is not a TCX509Entry counts as not found, and the element is
    // then handled as a new entry.
    auto* existing = dynamic_cast<TCX509Entry*>(list.findByName(child->c_str(), false));
    if (existing != nullptr) {
      if (child->nodesCount() == 0) {
        existing->updateFromXML(child);
        continue;
      }
      // The value of an entry with sub-entries is made of theirs: its own
      // settings change, its value only through the sub-entries.
      TCXMLNode settings(child->c_str(), nullptr);
      const TCSortedStringList& attrs = child->getAttributes();
      for (int k = 0; k < attrs.count(); ++k) {
        const auto* a = static_cast<const TCXMLAttribute*>(attrs.at(k));
        // "val" is held back so that updateFromXML cannot overwrite the value which the
        // sub-entries make up; the recursive call below applies their changes.
        if (*a != "val") settings.addAttribute(a->c_str(), a->value.c_str());
      }
      existing->updateFromXML(&settings);
      updateEntries(*existing->getSubEntries(), child);
      continue;
    }
    // The new entry belongs to the unique_ptr until its reader accepts it: a refused one is freed
    // here, an accepted one is released to the list.
    std::unique_ptr<TCXEditsEntry> made(list.newEntry(child->c_str()));
    if (made != nullptr && made->fromXML(child)) list.insert(made.release());
  }
}

TCString translatedAttr(TCXMLNode* node, const char* name) { return node->getStringAttr(name, ""); }

// The entry writer leaves out a clear canNegative, which its readers take
// for set: the profile file says "no" there, so that a profile reads back as
// it was written. Elements from `first` on are those of the list's entries.
void markCanNegative(const TCXEditsList& list, TCXMLNode* node, int first) {
  // Entry i is paired with element first + i, so this depends on the entry writer adding one
  // element for each entry, in list order.
  for (int i = 0; i < list.count() && first + i < node->nodesCount(); ++i) {
    TCXEditsEntry* e = list.at(i);
    TCXMLNode* el = node->at(first + i);
    if (!e->checkFlag(XEF_CANNEGATIVE)) el->addAttribute("canNegative", "no");
    // The elements of sub-entries start at 0 within their parent's element. A set is left out of
    // the recursion.
    if (e->subEntries() != nullptr && e->getValueType() != xvtSet) markCanNegative(*e->subEntries(), el, 0);
  }
}

void writeEntries(TCXEditsList& list, TCXMLNode* node) {
  // The count has to be taken before toXML adds its elements; otherwise the marks would be looked
  // for past the new elements.
  const int first = node->nodesCount();
  list.toXML(node);
  markCanNegative(list, node, first);
}

}  // namespace

// ---------------------------------------------------------------------------
// The descriptor

TCXProfileDescriptor::TCXProfileDescriptor() { clear(); }

TCXProfileDescriptor::TCXProfileDescriptor(const char* name, const char* captionText, const char* genitive, int idValue,
                                           const char* subjectShortNames) {
  // setDescription leaves several members alone, such as flags2, profileOID and the extension
  // lists, so they need their starting values first.
  clear();
  setDescription(name, captionText, genitive, idValue, subjectShortNames);
}

TCXProfileDescriptor::TCXProfileDescriptor(const TCXProfileDescriptor& src) : TCString() { copyFrom(src); }

TCXProfileDescriptor::~TCXProfileDescriptor() = default;

void TCXProfileDescriptor::setDescription(const char* name, const char* captionText, const char* genitive, int idValue,
                                          const char* subjectShortNames) {
  // Without short names the present subject list stays, so the other data can be set again without
  // losing it.
  if (subjectShortNames != nullptr && *subjectShortNames) {
    subject.freeAll();
    subject.fromShortNames(subjectShortNames);
  }
  assign(name ? name : "");
  caption = captionText ? captionText : "";
  genitiveCaption = genitive ? genitive : "";
  id = idValue;
  lifeDays = changeWarn = 0;
  flags = 0;
  profileNID = extraNumber = 0;
  excludedAttrMask = 0;
  basedOnID = extraNumber2 = 0;
}

// A lifeDays of 0 has a meaning of its own: getCertLifeDays then answers with the common default.
void TCXProfileDescriptor::clear() {
  id = lifeDays = changeWarn = 0;
  flags = flags2 = 0;
  profileNID = extraNumber = extraNumber2 = basedOnID = startLifeDays = 0;
  excludedAttrMask = 0;
  subject.freeAll();
  editedExts.freeAll();
  presetExts.freeAll();
  excludedAttrs.freeAll();
  for (TCString* s : {&caption, &genitiveCaption, &shortCaption, &profileOID, &templateName, &reqPropsEditors,
                      &certPropsEditors, &uniqueFields, &uidMask, &ekuFlags, &uidCaption, &qcStatements,
                      &prevUniqueFields})
    s->clear();
}

void TCXProfileDescriptor::copyFrom(const TCXProfileDescriptor& src) {
  // Copying onto itself would empty the subject and extension lists by freeAll before they are
  // read.
  if (&src == this) return;
  assign(src.c_str());
  id = src.id;
  lifeDays = src.lifeDays;
  changeWarn = src.changeWarn;
  flags = src.flags;
  flags2 = src.flags2;
  subject.freeAll();
  subject.copyEnries(src.subject);
  caption = src.caption;
  genitiveCaption = src.genitiveCaption;
  editedExts.freeAll();
  editedExts.copyEnries(src.editedExts);
  presetExts.freeAll();
  presetExts.copyEnries(src.presetExts);
  shortCaption = src.shortCaption;
  profileOID = src.profileOID;
  templateName = src.templateName;
  profileNID = src.profileNID;
  reqPropsEditors = src.reqPropsEditors;
  certPropsEditors = src.certPropsEditors;
  extraNumber = src.extraNumber;
  uniqueFields = src.uniqueFields;
  header = src.header;
  footer = src.footer;
  extraEntries.freeAll();
  extraEntries.copyEnries(src.extraEntries);
  uidMask = src.uidMask;
  startLifeDays = src.startLifeDays;
  excludedAttrs.copyFrom(src.excludedAttrs);
  excludedAttrMask = src.excludedAttrMask;
  ekuFlags = src.ekuFlags;
  uidCaption = src.uidCaption;
  qcStatements = src.qcStatements;
  extraNumber2 = src.extraNumber2;
  basedOnID = src.basedOnID;
  prevUniqueFields = src.prevUniqueFields;
}

// Compares the plain members first and the entry lists after them, and logs only the first group
// that differs. What registration sets, profileOID and profileNID, takes no part, so a registered
// profile can equal an unregistered one.
bool TCXProfileDescriptor::equal(const TCXProfileDescriptor& o) const {
  const bool common = compare(o.c_str()) == 0 && id == o.id && lifeDays == o.lifeDays && changeWarn == o.changeWarn &&
                      flags == o.flags && caption == o.caption && genitiveCaption == o.genitiveCaption &&
                      shortCaption == o.shortCaption && ekuFlags == o.ekuFlags && reqPropsEditors == o.reqPropsEditors &&
                      uniqueFields == o.uniqueFields && prevUniqueFields == o.prevUniqueFields &&
                      uidMask == o.uidMask && startLifeDays == o.startLifeDays && qcStatements == o.qcStatements &&
                      basedOnID == o.basedOnID && extraNumber2 == o.extraNumber2 && excludedAttrs.equal(o.excludedAttrs);
  if (!common) {
    zexLog(1, "common pars mismatch");
    return false;
  }
  if (!subject.equal(&o.subject)) {
    zexLog(1, "subject mismatch");
    return false;
  }
  if (!editedExts.equal(&o.editedExts)) {
    zexLog(1, "editedExtLst mismatch");
    return false;
  }
  if (!presetExts.equal(&o.presetExts)) {
    zexLog(1, "presetExtLst mismatch");
    return false;
  }
  return true;
}

// The entries go into a list the caller provides, which is not emptied first; the two methods
// below work alike for the preset and the edited extensions.
bool TCXProfileDescriptor::intNameList(TCXEditsList& list) const {
  list.copyEnries(subject);
  return true;
}

bool TCXProfileDescriptor::intExtList(TCXEditsList& list) const {
  list.copyEnries(presetExts);
  return true;
}

bool TCXProfileDescriptor::intEditExtList(TCXEditsList& list) const {
  list.copyEnries(editedExts);
  return true;
}

bool TCXProfileDescriptor::initEditedExtLst(TCXMLNode* node) { return editedExts.fromXML(node); }

bool TCXProfileDescriptor::initPresetExtLst(TCXMLNode* node) { return presetExts.fromXML(node); }

bool TCXProfileDescriptor::initExcludedAttrDescriptors(TCXMLNode* node) {
  // A derived profile arrives here with the rules of its base. Freeing them first means that its
  // own element replaces those rules instead of adding to them.
  excludedAttrs.freeAll();
  return excludedAttrs.fromXML(node, excludedAttrMask);
}

void TCXProfileDescriptor::excludeExtentionAttributes(TX509v3ExtList& list) const { excludedAttrs.processExtList(list); }

void TCXProfileDescriptor::excludeSubjectAttributes(TZeX509Name& name) const { excludedAttrs.processSubject(name); }

int TCXProfileDescriptor::removeHiddenMissingAttrs(TCStringList* names) const {
  if (names == nullptr) return 0;
  int removed = 0;
  // Runs from the end because free(i) moves the later names down; going forward, the name after a
  // removed one would be skipped.
  for (int i = names->count() - 1; i >= 0; --i) {
    const TZeXAttrDescriptor* d = getAttrDescriptorByName(names->c_str(i));
    // A name goes only if each bit of its mask is excluded. With mask 6 and excluded bits 2 it
    // stays, as 6 & 2 is not 6.
    if (d != nullptr && (excludedAttrMask & d->mask) == d->mask) {
      names->free(i);
      ++removed;
    }
  }
  return removed;
}

// Offers for editing the subject attributes that are kept out of the certificate, after the two
// lock entries if these are wanted. The result is the number of entries added; a null list gives
// 0.
int TCXProfileDescriptor::intExcludedExtList(TCXEditsList* list, bool withLock) const {
  if (list == nullptr) return 0;
  int added = 0;
  if (withLock) {
    TCXEditsEntry* lock = list->newEntry(zmrTranslateString("lockPass|Пароль блокирования сертификата"));
    lock->setValueType(xvtString);
    // The lock password may be left empty unless the profile carries pfLockPassRequired; the
    // question that follows is optional in either case.
    lock->setFlagsWord(0x100 | (checkFlags(pfLockPassRequired) ? 0 : XEF_OPTIONAL));
    list->insert(lock);
    TCXEditsEntry* question = list->newEntry(zmrTranslateString("lq|Уточняющий вопрос"));
    question->setValueType(xvtString);
    question->setFlagsWord(XEF_OPTIONAL);
    list->insert(question);
    added = 2;
  }
  if (excludedAttrMask != 0) {
    // Descriptor indexes start at 1, and the first null marks the end of the table.
    for (int i = 1; const TZeXAttrDescriptor* d = getAttrDescriptorByIndex(i); ++i) {
      // One shared bit is enough here, unlike in removeHiddenMissingAttrs: mask 6 with excluded
      // bits 2 is taken.
      if ((d->mask & excludedAttrMask) == 0) continue;
      if (TCXEditsEntry* e = subject.findByName(d->name, true)) {
        list->addEntry(e);
        ++added;
      }
    }
  }
  return added;
}

namespace {
// The common lifetime for profiles with a lifeDays of 0 and for lookups that find no profile. It
// is 0 until pfSetDefCertLifeDays sets it.
int g_defCertLifeDays = 0;
}

// The first certificate's lifetime is returned as stored, also when it is 0; only the ordinary one
// falls back to the common default.
int TCXProfileDescriptor::getCertLifeDays(bool first) const {
  if (first) return startLifeDays;
  return lifeDays != 0 ? lifeDays : g_defCertLifeDays;
}

TCString TCXProfileDescriptor::getTemplateFileName(const char* folder) const {
  if (!templateName.isEmpty()) {
    TCString file = makePathName(folder, (TCString("nctx/") + templateName + ".pft").c_str());
    // A template named "x" is looked up as nctx/x.pft under the folder. If that file is absent the
    // default template is used, so a wrong name raises no error here.
    if (fileExists(file.c_str())) return file;
  }
  return getDefTemplateFileName(folder);
}

// Derives the OID from the id on each registration, so a profileOID set earlier is overwritten,
// and the id must be final before the profile is registered.
bool TCXProfileDescriptor::initAdditionalExts() {
  profileOID = TCString(kProfileArc) + TCString::format("%d", id);
  const char* ln = zmrTranslateString(caption.c_str());
  int nid = dll_OBJ_create(profileOID.c_str(), c_str(), ln);
  // Empties the OpenSSL error queue, so that a failed creation does not show up as the error of
  // some later call; the failure is told by nid alone.
  ERR_clear_error();
  if (nid == NID_undef) {
    zexLog(ZEX_E_OPERATION, "Ошибка регистрациии OID профиля '%s'!", caption.c_str());
    return false;
  }
  profileNID = nid;
  return setNewProfileObject(profileOID.c_str());
}

bool TCXProfileDescriptor::setNewProfileObject(const char* oidText) {
  if (oidText == nullptr) return false;
  // Only whether the text reads as an OID counts here.
  const ze::Asn1ObjectPtr obj(OBJ_txt2obj(oidText, 1));
  ERR_clear_error();
  // The 1 passed to OBJ_txt2obj admits only the dotted number form, so the name of a known object
  // does not pass as an OID.
  if (obj == nullptr) return false;
  profileOID = oidText;
  if (!checkFlags(pfNoAddPIDExt)) {
    // An existing entry gets the new OID as its value, so registering a profile again does not add
    // a second id entry.
    if (TCXEditsEntry* e = presetExts.findByName(kProfileIdEntry, false)) {
      e->setValue(oidText);
    } else if (presetExts.addEntry(TCString::format("%s?obj=%s:", kProfileIdEntry, oidText).c_str()) == nullptr) {
      return false;
    }
  }
  if (checkFlags(pfAddCertPolicy)) addProfileIntoPolicy();
  return true;
}

bool TCXProfileDescriptor::addProfileIntoPolicy() {
  // The OID joins the policies already listed: an empty value becomes the OID itself, a value
  // "1.2.3" becomes "1.2.3," followed by it. Without such an entry a new one is made.
  if (TCXEditsEntry* e = presetExts.findByName("certificatePolicies", false)) {
    TCString v = e->getValue();
    if (v.isEmpty())
      v = profileOID;
    else
      v.cat_printf(",%s", profileOID.c_str());
    e->setValue(v);
    return true;
  }
  return presetExts.addEntry(TCString::format("%s?set:%s", "certificatePolicies", profileOID.c_str()).c_str()) != nullptr;
}

// ---------------------------------------------------------------------------
// XML

bool missAttr(const char* profileName, const char* attrName) {
  zexLog(kProfileAttrMissing, "В описателе профиля \"%s\" отсутствует атрибут \"%s\"", profileName ? profileName : "",
         attrName ? attrName : "");
  // The constant false lets the readers log the missing attribute and fail in one return
  // statement.
  return false;
}

// Reads what both own and derived profiles must state for themselves: the name, "capt" and "id".
// On false the descriptor may be half filled, and readXProfile then discards it.
bool assignProfileCaptions(TCXMLNode* node, TCXProfileDescriptor* pd) {
  if (node == nullptr || pd == nullptr) return false;
  pd->assign(node->c_str());
  TCString capt;
  node->getPlainStringAttr(capt, "capt", "");
  if (capt.isEmpty()) return missAttr(pd->c_str(), "capt");
  pd->caption = zmrTranslateString(capt.c_str());
  // -1 stands for a missing attribute, so a profile cannot have -1 as its id, while 0 is allowed
  // and marks the default profile.
  const int idValue = node->getIntAttr("id", 10, -1);
  if (idValue == -1) return missAttr(pd->c_str(), "id");
  pd->id = idValue;
  pd->genitiveCaption = translatedAttr(node, "g_capt");
  pd->shortCaption = translatedAttr(node, "shCapt");
  // The order matters, as the genitive caption falls back on the short one, which falls back on
  // the full one. With only "capt" given, all three are equal.
  if (pd->shortCaption.isEmpty()) pd->shortCaption = pd->caption;
  if (pd->genitiveCaption.isEmpty()) pd->genitiveCaption = pd->shortCaption;
  const int word = node->getIntAttr("flags", 0, 0);
  // In an own profile initProfile then sets each flag that has readOwn, so this word lasts only
  // for the other bits. In a derived one it also holds for flags the element does not name.
  if (word != 0) pd->flags = static_cast<unsigned>(word);
  if (node->getBoolAttr(flagPath("nativeCapt4UID").c_str(), false)) {
    // The caption as written in the file is taken here, before translation, so the user id text
    // does not change with the language.
    pd->uidCaption = capt;
    pd->setFlags(pfHeshCaption4UserID, true);
  } else {
    pd->uidCaption = pd->caption;
  }
  pd->uidCaption.toUpper();
  return true;
}

namespace {
// Shared by both readers. Absent elements leave the members alone, so a derived profile keeps what
// it copied from its base.
void readCommonTail(TCXMLNode* node, TCXProfileDescriptor* pd) {
  if (TCXMLNode* ex = childNamed(node, "certExcludedAttributes")) pd->initExcludedAttrDescriptors(ex);
  if (childNamed(node, "QCStatements") != nullptr) pd->qcStatements = node->getStringAttr("QCStatements.val", "");
}
}  // namespace

bool initProfile(TCXMLNode* node, TCXProfileDescriptor* pd) {
  if (!assignProfileCaptions(node, pd)) return false;
  TCString subj;
  node->getPlainStringAttr(subj, "subj", "");
  pd->subject.freeAll();
  // A "subj" attribute wins over a "subject" element, which is then not looked at. The list was
  // emptied above, so nothing of an earlier subject remains.
  if (!subj.isEmpty())
    pd->subject.fromShortNames(subj.c_str());
  else if (TCXMLNode* s = childNamed(node, "subject"))
    pd->subject.fromXML(s);
  if (pd->subject.count() == 0) {
    zexLog(kProfileAttrMissing, "В описателе профиля \"%s\" отсутствуют параметры имени субъекта!", node->c_str());
    return false;
  }
  node->getPlainStringAttr(pd->templateName, "template", "");
  TCXMLNode* preset = childNamed(node, "presetExts");
  if (preset == nullptr) return missAttr(pd->c_str(), "presetExts");
  pd->initPresetExtLst(preset);
  TCXMLNode* edited = childNamed(node, "editedExts");
  if (edited == nullptr) return missAttr(pd->c_str(), "editedExts");
  pd->initEditedExtLst(edited);
  pd->lifeDays = node->getIntAttr("lifeDays", 10, 0);
  pd->changeWarn = node->getIntAttr("changeWarn", 10, ZEX_DEF_CHANGE_WARN_DAYS);
  pd->reqPropsEditors = translatedAttr(node, "reqPropsEditors");
  pd->certPropsEditors = translatedAttr(node, "certPropsEditors");
  // Each of these flags is set or cleared, so a missing attribute means its default:
  // pfStoreFullChain is on unless the file says no.
  for (const FlagRow& f : kFlags)
    if (f.readOwn) pd->setFlags(f.bit, node->getBoolAttr(flagPath(f.name).c_str(), f.def));
  pd->uniqueFields = translatedAttr(node, "uniqueFields");
  pd->prevUniqueFields = translatedAttr(node, "prevUniqueFields");
  pd->uidMask = translatedAttr(node, "uidMask");
  pd->ekuFlags = translatedAttr(node, "ekuFlags");
  pd->startLifeDays = node->getIntAttr("startLifeDays", 10, ZEX_DEF_START_LIFE_DAYS);
  readCommonTail(node, pd);
  return true;
}

// Lays a derived element over the copy of its base: what the element does not mention stays as
// copied. The flags are the exception, since readXProfile clears them before this call.
bool changeProfile(TCXMLNode* node, TCXProfileDescriptor* pd) {
  if (node == nullptr || pd == nullptr) return false;
  TCString subj;
  node->getPlainStringAttr(subj, "subj", "");
  // Here the two forms differ in effect: the attribute replaces the inherited subject, while the
  // element changes and adds single entries.
  if (!subj.isEmpty()) {
    pd->subject.freeAll();
    pd->subject.fromShortNames(subj.c_str());
  } else if (TCXMLNode* s = childNamed(node, "subject")) {
    updateEntries(pd->subject, s);
  }
  TCString tmpl;
  node->getPlainStringAttr(tmpl, "template", "");
  // An empty template name keeps the inherited one, so this attribute cannot clear it.
  if (!tmpl.isEmpty()) pd->templateName = tmpl;
  if (TCXMLNode* preset = childNamed(node, "presetExts")) updateEntries(pd->presetExts, preset);
  if (TCXMLNode* edited = childNamed(node, "editedExts")) updateEntries(pd->editedExts, edited);
  node->getExistingIntAttr("lifeDays", pd->lifeDays, 10);
  node->getExistingIntAttr("changeWarn", pd->changeWarn, 10);
  node->getExistingIntAttr("startLifeDays", pd->startLifeDays, 10);
  struct TextAttr {
    const char* name;
    TCString* field;
  } const texts[] = {{"reqPropsEditors", &pd->reqPropsEditors}, {"certPropsEditors", &pd->certPropsEditors},
                     {"uniqueFields", &pd->uniqueFields},       {"prevUniqueFields", &pd->prevUniqueFields},
                     {"uidMask", &pd->uidMask},                 {"ekuFlags", &pd->ekuFlags}};
  // Presence decides and not content: an attribute given as an empty string clears the inherited
  // text.
  for (const TextAttr& t : texts)
    if (node->getAttribute(t.name) != nullptr) *t.field = translatedAttr(node, t.name);
  for (const FlagRow& f : kFlags) {
    bool on = false;
    if (f.derivedName != nullptr && node->getExistingBoolAttr(flagPath(f.derivedName).c_str(), on))
      pd->setFlags(f.bit, on);
  }
  readCommonTail(node, pd);
  // Has to come after the flags, ekuFlags and preset extensions are final, as this element may
  // have changed each of them. Usages the preset extension already holds are then taken out as
  // well: "a,b" with "b" preset leaves "a".
  if (pd->checkFlags(pfAlwaysOrdinaryCerts)) pd->ekuFlags = subtractList(pd->ekuFlags, "issueOrdinaryCert");
  if (TCXEditsEntry* eku = pd->presetExts.entrybyNid(NID_ext_key_usage))
    pd->ekuFlags = subtractList(pd->ekuFlags, eku->getValue().c_str());
  return true;
}

bool saveProfileToXML(const TCXProfileDescriptor* pdc, TCXMLNode* node) {
  if (pdc == nullptr || node == nullptr) return false;
  // The entry writers are not const; writing changes nothing of the profile.
  auto* pd = const_cast<TCXProfileDescriptor*>(pdc);
  node->assign(pd->c_str());
  node->addAttribute("capt", pd->caption.c_str());
  if (pd->basedOnID != 0) {
    // The base is stored as an id but written by name, because readXProfile looks it up by name.
    // If the base is no longer registered, the attribute is left out.
    if (TCXProfileDescriptor* base = getXProfileInt(pd->basedOnID)) node->addAttribute("basedOn", base->c_str());
  }
  // Mirrors the fallbacks in assignProfileCaptions: a caption equal to the one it would fall back
  // on is not written, and reads back the same.
  if (pd->shortCaption != pd->caption) node->addAttribute("shCapt", pd->shortCaption.c_str());
  if (pd->genitiveCaption != pd->shortCaption) node->addAttribute("g_capt", pd->genitiveCaption.c_str());
  node->addIntAttribute("id", pd->id, 0);
  node->addIntAttribute("lifeDays", pd->lifeDays, 0);
  // This default, like the one for startLifeDays, has to stay the same constant that initProfile
  // assumes for a missing attribute.
  node->addIntAttribute("changeWarn", pd->changeWarn, ZEX_DEF_CHANGE_WARN_DAYS);
  node->addStrAttribute("uniqueFields", pd->uniqueFields.c_str(), "");
  node->addStrAttribute("prevUniqueFields", pd->prevUniqueFields.c_str(), "");
  node->addStrAttribute("uidMask", pd->uidMask.c_str(), "");
  node->addStrAttribute("ekuFlags", pd->ekuFlags.c_str(), "");
  node->addIntAttribute("startLifeDays", pd->startLifeDays, ZEX_DEF_START_LIFE_DAYS);
  node->addStrAttribute("reqPropsEditors", pd->reqPropsEditors.c_str(), "");

  TCXMLNode* subject = node->addChild(nullptr, "subject");
  writeEntries(pd->subject, subject);
  // A derived profile is read back from a cleared flag word, where only the
  // flags written count: it gets every flag, the others those that differ
  // from their defaults.
  TCXMLNode* flags = node->addChild(nullptr, "profileFlags");
  for (const FlagRow& f : kFlags) {
    const bool on = pd->checkFlags(f.bit);
    // For a profile that is not derived, pfStoreFullChain is left out when on and written as "no"
    // when off.
    if (pd->isDerived() || on != f.def) flags->addAttribute(f.name, on ? "yes" : "no");
  }
  TCXMLNode* preset = node->addChild(nullptr, "presetExts");
  writeEntries(pd->presetExts, preset);
  // The profile-id entry is added again when the profile is registered.
  if (TCXMLNode* pid = childNamed(preset, kProfileIdEntry)) {
    // The node is first taken out of its parent and then freed by the unique_ptr, so the element
    // is not left with a pointer to a deleted child.
    preset->remove(pid);
    const std::unique_ptr<TCXMLNode> removed(pid);
  }
  TCXMLNode* edited = node->addChild(nullptr, "editedExts");
  writeEntries(pd->editedExts, edited);
  if (!pd->qcStatements.isEmpty()) node->addChildAndAttribute("QCStatements", "val", pd->qcStatements.c_str());
  TCXMLNode* excluded = node->addChild(nullptr, "certExcludedAttributes");
  for (int i = 0; i < pd->excludedAttrs.count(); ++i) {
    const TCExcludedAttrExtDescriptor* rule = pd->excludedAttrs.at(i);
    excluded->addChildAndAttribute(rule->c_str(), "val", rule->attributes());
  }
  return true;
}

bool initProfilePrintHeaderFooter(TCXMLNode* node, TCXProfileDescriptor* pd) {
  if (node == nullptr || pd == nullptr) return false;
  auto take = [](TCXMLNode* child, TCString& out) {
    if (child == nullptr) return;
    TCString text = child->value();
    // Markup is stored with square brackets so that it can stand inside XML text: "[b]Total[/b]"
    // becomes "<b>Total</b>". An absent element leaves the old text.
    text.replace("[", "<");
    text.replace("]", ">");
    out = text;
  };
  take(childNamed(node, "Header", true), pd->header);
  take(childNamed(node, "Footer", true), pd->footer);
  return true;
}

// Goes through the profiles registered at this moment, so it has to run after registerXProfiles. A
// profile without an element of its own takes the one named "default".
void initXMLProfilePrints(TCXMLNode* node) {
  if (node == nullptr) return;
  TCXProfilesList* list = getDefPFList();
  for (int i = 0; i < list->count(); ++i) {
    TCXProfileDescriptor* pd = list->at(i);
    TCXMLNode* own = childNamed(node, pd->c_str());
    if (own == nullptr) own = childNamed(node, "default");
    if (own != nullptr) initProfilePrintHeaderFooter(own, pd);
  }
}

// The caller owns the returned descriptor, which is not registered yet. Null means that the
// element could not be read.
TCXProfileDescriptor* readXProfile(TCXMLNode* node) {
  if (node == nullptr) return nullptr;
  TCString baseName;
  node->getPlainStringAttr(baseName, "basedOn", "");
  auto made = std::make_unique<TCXProfileDescriptor>();
  TCXProfileDescriptor* pd = made.get();
  bool ok;
  if (baseName.isEmpty()) {
    ok = initProfile(node, pd);
  } else {
    // The base is looked up in the registry, so in a file it has to stand before the profiles
    // derived from it.
    TCXProfileDescriptor* base = getDefPFList()->findProfile(baseName.c_str());
    if (base == nullptr) {
      zexLog(kProfileBaseMissing, "Не найден базовый дескриптор \"%s\" для дочернего профиля \"%s\"!", baseName.c_str(),
             node->c_str());
      return nullptr;
    }
    pd->copyFrom(*base);
    pd->flags = 0;
    // Must follow copyFrom, which brought along the base's own basedOnID: the link is to name the
    // direct base and not the base of the base.
    pd->basedOnID = base->id;
    ok = assignProfileCaptions(node, pd) && changeProfile(node, pd);
  }
  if (!ok) return nullptr;
  return made.release();
}

// Elements are handled in document order, each registered before the next is read, so that a later
// one can be based on it. An unreadable element is skipped and does not stop the rest.
int registerXProfiles(TCXMLNode* node) {
  if (node == nullptr) return 0;
  int registered = 0;
  for (int i = 0; i < node->nodesCount(); ++i) {
    TCXProfileDescriptor* pd = readXProfile(node->at(i));
    if (pd == nullptr) continue;
    registerXProfile(pd);
    ++registered;
  }
  return registered;
}

// ---------------------------------------------------------------------------
// The registry

namespace {

// Built on first use and destroyed at unload, after its profiles are freed: a
// static object would be gone before the library's unload step runs.
struct Registry {
  TCXProfilesList profiles;
  TCNSCollection newKeys{4, 4};  // does not own its items
};

Registry* g_registry = nullptr;

// The registry is created by the first call, so code that runs at unload has to test g_registry
// itself instead of calling this.
Registry& registry() {
  if (g_registry == nullptr) g_registry = new Registry();
  return *g_registry;
}

// A profile that leaves the registry leaves the list for new keys too.
void dropFromNewKeys(const TCXProfileDescriptor* pd) {
  TCNSCollection& list = registry().newKeys;
  // Goes through the whole list, since a profile named twice in the configuration is in it twice,
  // and backwards, since remove(i) moves the later items down.
  for (int i = list.count() - 1; i >= 0; --i)
    if (list.at(i) == pd) list.remove(i);
}

// What the X.509 objects ask of the registry.
class RegistryServices final : public ZeXProfileServices {
 public:
  TCXProfileDescriptor* findProfile(int profileId) const override { return getXProfileInt(profileId); }
  unsigned flags(const TCXProfileDescriptor* pd) const override { return pd != nullptr ? pd->flags : 0u; }
  // An absent profile is -1, because 0 is the id of the default profile. The other answers for
  // null are neutral ones such as 0 or empty text.
  int id(const TCXProfileDescriptor* pd) const override { return pd != nullptr ? pd->id : -1; }
  TCString captionInt(int profileId) const override { return getProfileCaptionInt(profileId); }
  void uidInfo(const TCXProfileDescriptor* pd, TCString& uidMask, TCString& nativeCaption) const override {
    // Both texts are left as the caller set them, so the caller's starting values serve as the
    // defaults.
    if (pd == nullptr) return;
    uidMask = pd->uidMask;
    nativeCaption = pd->uidCaption;
  }
  TCString printText(const TCXProfileDescriptor* pd, bool footer) const override {
    return pd == nullptr ? TCString() : footer ? pd->footer : pd->header;
  }
  int changeWarnDays(const TCXProfileDescriptor* pd) const override { return pd != nullptr ? pd->changeWarn : 0; }
  void excludeAttributes(const TCXProfileDescriptor* pd, TX509v3ExtList& extensions,
                         TZeX509Name& subject) const override {
    if (pd == nullptr) return;
    pd->excludeExtentionAttributes(extensions);
    pd->excludeSubjectAttributes(subject);
  }
  int mergeExtEntries(TX509v3ExtList& list, TCXExtList* entries) const override { return list.mergeExts(entries); }
};
// constinit has the object initialized at compile time, so its address can be handed out before
// other static objects are constructed.
constinit const RegistryServices kRegistryServices;

}  // namespace

extern "C" void installProfileServices() {
  zexSetProfileServices(&kRegistryServices);
}

TCXProfilesList::TCXProfilesList() : TCSortedStringList(16, 16) {}

TCXProfilesList::~TCXProfilesList() { freeProfiles(); }

void TCXProfilesList::freeProfiles() {
  // default_ points at one of the list's own items and must not outlive them.
  default_ = nullptr;
  freeAll();
}

TCXProfileDescriptor* TCXProfilesList::findProfile(const char* name) const {
  int index = -1;
  return name != nullptr && search(name, index) ? at(index) : nullptr;
}

TCXProfileDescriptor* TCXProfilesList::getXProfile(int profileId) const {
  // Id 0 is answered from default_, which is null while no such profile is registered. Other ids
  // need a full pass, as the list is sorted by name.
  if (profileId == 0) return default_;
  for (int i = 0; i < count(); ++i)
    if (at(i)->id == profileId) return at(i);
  return nullptr;
}

// The list takes over the descriptor. Its name should not change afterwards, as findProfile
// searches by sorted name.
bool TCXProfilesList::registerXProfile(TCXProfileDescriptor* pd) {
  if (pd == nullptr) return false;
  // One profile per id, and one per name: a new one replaces the old.
  for (int i = count() - 1; i >= 0; --i) {
    TCXProfileDescriptor* old = at(i);
    // One new profile can displace two: with "A" as id 5 and "B" as id 7 registered, a new "B"
    // with id 5 removes both.
    if (old == pd || (old->id != pd->id && old->compare(pd->c_str()) != 0)) continue;
    if (old == default_) default_ = nullptr;
    // Has to come before the free, as newKeys holds bare pointers and would be left with one to a
    // deleted profile.
    dropFromNewKeys(old);
    free(i);
  }
  if (insert(pd) < 0) return false;
  if (pd->id == 0) default_ = pd;
  // The profile is already in the list at this point and stays there when this step returns false.
  return pd->initAdditionalExts();
}

int TCXProfilesList::unRegisterXProfile(int profileId) {
  TCXProfileDescriptor* pd = getXProfile(profileId);
  if (pd == nullptr) return 0;
  if (pd == default_) default_ = nullptr;
  dropFromNewKeys(pd);
  return freeItemPtr(pd) ? 1 : 0;
}

TCXProfilesList* getDefPFList() { return &registry().profiles; }

TCXProfileDescriptor* getXProfileAt(int i) {
  TCXProfilesList* list = getDefPFList();
  return i >= 0 && i < list->count() ? list->at(i) : nullptr;
}

TCXProfileDescriptor* getXProfileInt(int profileId) { return getDefPFList()->getXProfile(profileId); }

// Compares the text exactly. The OID is set during registration from the profile id, so it is not
// one read from the XML.
TCXProfileDescriptor* getXProfileStr(const char* oidText) {
  if (oidText == nullptr) return nullptr;
  TCXProfilesList* list = getDefPFList();
  for (int i = 0; i < list->count(); ++i)
    if (list->at(i)->profileOID == oidText) return list->at(i);
  return nullptr;
}

bool registerXProfile(TCXProfileDescriptor* pd) { return getDefPFList()->registerXProfile(pd); }

int unRegisterXProfile(int profileId) { return getDefPFList()->unRegisterXProfile(profileId); }

void pfEnumerate(void* user, ZeXProfileEnumFunc fn) {
  if (fn == nullptr) return;
  TCXProfilesList* list = getDefPFList();
  // The callback ends the walk by returning false. If it removes the current profile, the next one
  // moves into its place and is passed over.
  for (int i = 0; i < list->count(); ++i)
    if (!fn(user, list->at(i))) break;
}

TCNSCollection* newKeysItemList() { return &registry().newKeys; }

// The names must belong to profiles registered before this call; unknown ones are logged and
// skipped. New items are added to those already in the list.
void initNewKeysItemList(const char* names) {
  for (const std::string& name : commaItems(names)) {
    TCXProfileDescriptor* pd = getDefPFList()->findProfile(name.c_str());
    if (pd == nullptr) {
      csOutDbgText(1, zmrTranslateString("Профиль \"%s\" не поддерживается текущей конфигурацией"), name.c_str());
      continue;
    }
    registry().newKeys.insert(pd);
  }
}

// Usable means being in the list for new keys; a profile that is merely registered gives false.
bool isUsableProfile(int profileId) {
  TCNSCollection& list = registry().newKeys;
  for (int i = 0; i < list.count(); ++i)
    if (static_cast<TCXProfileDescriptor*>(list.at(i))->id == profileId) return true;
  return false;
}

void pfSetDefCertLifeDays(int days) { g_defCertLifeDays = days; }

int pfGetCertLifeDays(int profileId, bool first) {
  TCXProfileDescriptor* pd = getXProfileInt(profileId);
  // An unknown profile gets the common lifetime even when the first certificate's is asked for.
  return pd != nullptr ? pd->getCertLifeDays(first) : g_defCertLifeDays;
}

int pfGetCertLifeDaysStr(const char* oidText, bool first) {
  TCXProfileDescriptor* pd = oidText != nullptr && *oidText ? getXProfileStr(oidText) : nullptr;
  return pd != nullptr ? pd->getCertLifeDays(first) : g_defCertLifeDays;
}

int pfGetChangeWarnDays(int profileId) {
  TCXProfileDescriptor* pd = getXProfileInt(profileId);
  // A warning period of 0 counts as not set and gives the constant, whereas changeWarnDays in the
  // services class returns the stored 0.
  return pd != nullptr && pd->changeWarn != 0 ? pd->changeWarn : ZEX_DEF_CHANGE_WARN_DAYS;
}

TCString getProfileCaptionInt(int profileId) {
  // Id 0 yields no caption even when a default profile is registered; without this test the lookup
  // would return that profile.
  if (profileId == 0) return TCString();
  TCXProfileDescriptor* pd = getXProfileInt(profileId);
  return pd != nullptr ? pd->caption : TCString();
}

TCString getProfileCaption(const char* oidText) {
  TCXProfileDescriptor* pd = oidText != nullptr && *oidText ? getXProfileStr(oidText) : nullptr;
  return pd != nullptr ? pd->caption : TCString();
}

TCString profileNames2values(const char* names) {
  TCString out;
  for (const std::string& name : commaItems(names)) {
    TCXProfileDescriptor* pd = getDefPFList()->findProfile(name.c_str());
    // Unknown names leave no gap: "A,X,B" with ids 3 and 5 and no profile X gives "3,5".
    if (pd == nullptr) continue;
    if (!out.isEmpty()) out += ",";
    out.cat_printf("%d", pd->id);
  }
  return out;
}

TCString getDefTemplateFileName(const char* folder) {
  TCString pft = getCFGMacroValue("PFT");
  // A PFT folder set by configuration takes precedence over the argument and holds the file
  // directly, without the nctx subfolder.
  if (!pft.isEmpty()) return makePathName(pft.c_str(), "zex509Template2.pft");
  return makePathName(folder, "nctx/zex509Template2.pft");
}

void doneXProfiles() {
  // removeAll only forgets the pointers. It comes first, so that the list for new keys never
  // refers to profiles already freed by the next line.
  registry().newKeys.removeAll();
  getDefPFList()->freeProfiles();
}

extern "C" void freeProfileRegistry() {
  if (g_registry == nullptr) return;
  // Must run while g_registry is still set: it goes through registry(), which would otherwise
  // create a fresh one. The exchange then clears the pointer before the object is destroyed, and a
  // second call does nothing.
  doneXProfiles();
  const std::unique_ptr<Registry> gone(std::exchange(g_registry, nullptr));
}
