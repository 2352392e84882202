// Subject attribute descriptors and excluded-attribute rules (the alignment of
// the registration codes is with the X.509 objects, core/x509/ZeXSubjCodes.cpp).
#include "zex/subject_attrs.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeXHtml.h"
#include "zex/ZeXOwnExt.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/xml_node.h"

namespace {

// Level passed to csOutDbgText for each trace line in this file, so the messages about added flags
// and removed attributes are switched together.
constexpr uint32_t kDbgEdits = 0x2000;

// Row order matters. Lookup by name returns the first match, so "EDRPOU_Code" gives the row with
// 0x800000, and its second row is reached only by index or by the mask 0x2000000. The HTML view
// prints its rows in this order too. A null caption means the OpenSSL long name of the object is
// shown instead. The last masks lie above bit 31, so masks must stay 64 bits wide.
const TZeXAttrDescriptor kAttrs[] = {
    {"lockPassword", "Фраза для блокирования сертификата", ZEX_ATTR_LOCK_PASSWORD},
    {"CN", nullptr, 0x1},
    {"O", nullptr, 0x2},
    {"OU", nullptr, 0x4},
    {"serialNumber", nullptr, 0x8},
    {"email", "Эл.почта", 0x100},
    {"zelmarExtUserID", nullptr, 0x400000},
    {"EDRPOU_Code", nullptr, 0x800000},
    {"EDRPOU_Code", nullptr, 0x2000000},
    {"zelmarPSPNumber", nullptr, 0x8000000},
    {"tokenInfo", nullptr, 0x10000000},
    {"cardID", nullptr, 0x40000000},
    {"title", nullptr, 0x80000000},
    {"unzr", nullptr, 0x100000000},
    {"telephoneNumber", nullptr, 0x200000000},
};
constexpr int kAttrCount = static_cast<int>(sizeof kAttrs / sizeof kAttrs[0]);

// The comma-separated items of a list text.
std::vector<std::string> items(const char* text) {
  std::vector<std::string> out;
  if (text == nullptr) return out;
  const char* p = text;
  while (true) {
    const char* comma = std::strchr(p, ',');
    std::string item = comma ? std::string(p, comma) : std::string(p);
    // Empty items are dropped, so "a,,b," gives "a" and "b". Blanks are kept as part of an item;
    // setAttrList strips them before the text gets here.
    if (!item.empty()) out.push_back(item);
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return out;
}

// Inverse of items(). The test for an empty result finds the first item only because items()
// yields no empty ones.
std::string joined(const std::vector<std::string>& list) {
  std::string s;
  for (const std::string& i : list) {
    if (!s.empty()) s += ',';
    s += i;
  }
  return s;
}

// Names of the general-name types; the types without a name are never matched.
const char* generalNameTypeName(int type) {
  switch (type) {
    case GEN_OTHERNAME:
      return "otherName";
    case GEN_EMAIL:
      return "email";
    case GEN_DNS:
      return "DNS";
    case GEN_DIRNAME:
      return "dirName";
    case GEN_URI:
      return "URI";
    case GEN_IPADD:
      return "IP";
    case GEN_RID:
      return "RID";
    default:
      return nullptr;
  }
}

// Replaces the extension's value by the DER of the new one; false when it cannot be encoded.
template <typename T>
bool replaceValue(x509v3ext* ext, int nid, T* value, int (*i2dFn)(const T*, unsigned char**)) {
  // With a null output pointer the i2d function allocates the buffer itself and stores its address
  // here. The owner is therefore built after the call, and it frees the buffer on each return
  // path.
  unsigned char* out = nullptr;
  int n = i2dFn(value, &out);
  const ze::OsslBytesPtr der(out);
  if (n <= 0) {
    ERR_clear_error();
    return false;
  }
  ze::Asn1OctetPtr os(ASN1_OCTET_STRING_new());
  if (!os || !ASN1_OCTET_STRING_set(os.get(), der.get(), n)) return false;
  // The critical flag is carried over from the old extension, so an edit changes the value and
  // nothing else. OpenSSL copies the octet string into the new extension, which lets os and der be
  // freed on return.
  ze::X509ExtPtr made(X509_EXTENSION_create_by_NID(nullptr, nid, ext->getCritical() ? 1 : 0, os.get()));
  if (!made) return false;
  // The wrapper takes the new extension over and frees the one it held.
  ext->setX509_Ext(made.release());
  return true;
}

// The result points into the extension and is not to be freed. It goes stale once replaceValue
// puts a new extension in, so callers decode it first and do not read it afterwards.
const ASN1_OCTET_STRING* extData(const x509v3ext* ext) {
  X509_EXTENSION* e = ext->get(false);
  return e != nullptr ? X509_EXTENSION_get_data(e) : nullptr;
}

// Removes the first entry of the attribute from a directory name; false when it has none.
bool removeDirNameEntry(X509_NAME* name, const char* shortName) {
  int nid = OBJ_sn2nid(shortName);
  // The search starts at -1, which means from the first entry. A name with two OU entries loses
  // just the first of them per call. An unknown short name counts as not found.
  int at = nid != NID_undef ? X509_NAME_get_index_by_NID(name, nid, -1) : -1;
  if (at < 0) return false;
  // X509_NAME_delete_entry only unlinks the entry and hands it to the caller, so the holder is
  // what frees it.
  const ze::X509NameEntryPtr removed(X509_NAME_delete_entry(name, at));
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attribute descriptors

const TZeXAttrDescriptor* getAttrDescriptorByIndex(int index) {
  // An index out of range gives null, so a caller can walk the table from 0 until null without
  // knowing its size.
  return index >= 0 && index < kAttrCount ? &kAttrs[index] : nullptr;
}

// The text up to the first point is dropped, so the rule item "dirName.O" finds the "O" row. The
// rest must match whole and in the same case: "a.b.O" becomes "b.O" and finds nothing.
const TZeXAttrDescriptor* getAttrDescriptorByName(const char* name) {
  if (name == nullptr) return nullptr;
  if (const char* dot = std::strchr(name, '.')) name = dot + 1;
  for (const TZeXAttrDescriptor& d : kAttrs)
    if (std::strcmp(d.name, name) == 0) return &d;
  return nullptr;
}

// The mask must equal a row's mask exactly. A combination such as 0x3, the bits of CN and O, has
// no name and gives null.
const char* getAttrNameByFlag(uint64_t mask) {
  for (const TZeXAttrDescriptor& d : kAttrs)
    if (d.mask == mask) return d.name;
  return nullptr;
}

// ---------------------------------------------------------------------------
// One rule

void TCExcludedAttrExtDescriptor::setAttributesList(const char* text) {
  // The whole field is zeroed and at most kAttrSize - 1 bytes are copied, which leaves a NUL at
  // the end even when strncpy cuts the text. Because clearing comes first, text must not point
  // into attributes_ itself.
  std::memset(attributes_, 0, sizeof attributes_);
  if (text != nullptr) std::strncpy(attributes_, text, kAttrSize - 1);
}

void TCExcludedAttrExtDescriptor::setAttrList(TCString& text) {
  // Blanks go everywhere, not just at the ends, since items are later compared exactly: " email
  // ,\tdirName.O" becomes "email,dirName.O". The caller's string is changed by this.
  text.replace(" ", "");
  text.replace("\t", "");
  setAttributesList(text.c_str());
}

void TCExcludedAttrExtDescriptor::getAttrList(char* buffer, int length) const {
  if (buffer == nullptr || length <= 0) return;
  // The cap keeps strnlen inside attributes_ when the caller's buffer is larger than the field.
  length = std::min(length, kAttrSize);
  // The text is cut to the caller's buffer, which always ends with a NUL.
  const size_t n = strnlen(attributes_, static_cast<size_t>(length - 1));
  std::memcpy(buffer, attributes_, n);
  buffer[n] = 0;
}

// Items are compared whole, so a list holding "emailAddress" does not answer to "email". A plain
// substring search would.
bool TCExcludedAttrExtDescriptor::hasAttribute(const char* name) const {
  if (name == nullptr) return false;
  for (const std::string& i : items(attributes_))
    if (i == name) return true;
  return false;
}

// Null means nothing was added, because the name is empty or already listed. Otherwise the result
// is the rule's own buffer, which later edits overwrite.
const char* TCExcludedAttrExtDescriptor::addAttribute(const char* name) {
  if (name == nullptr || *name == 0) return nullptr;
  std::vector<std::string> list = items(attributes_);
  if (std::find(list.begin(), list.end(), name) != list.end()) return nullptr;
  list.emplace_back(name);
  setAttributesList(joined(list).c_str());
  return attributes_;
}

// The result tells whether any names are left in the list, not whether this one was found. All
// equal items go at once.
bool TCExcludedAttrExtDescriptor::removeAttribute(const char* name) {
  std::vector<std::string> list = items(attributes_);
  if (name != nullptr) list.erase(std::remove(list.begin(), list.end(), name), list.end());
  setAttributesList(joined(list).c_str());
  return attributes_[0] != 0;
}

// ---------------------------------------------------------------------------
// The list of rules

TCExcludedAttrList::TCExcludedAttrList() : TCSortedStringList(8, 8) {}

// A string created here is a rule, which the other methods count on when they read list elements
// as TCExcludedAttrExtDescriptor.
TCString* TCExcludedAttrList::createString(const char* text) { return new TCExcludedAttrExtDescriptor(text); }

TCExcludedAttrExtDescriptor* TCExcludedAttrList::findRule(const char* target) const {
  int index = -1;
  return target != nullptr && search(target, index) ? at(index) : nullptr;
}

// A second call for the same target replaces its attribute list and does not merge the two. A null
// list is taken as empty, and the rule is still created.
TCExcludedAttrExtDescriptor* TCExcludedAttrList::addDescriptor(const char* target, const char* attrList) {
  if (target == nullptr || *target == 0) return nullptr;
  TCExcludedAttrExtDescriptor* rule = findRule(target);
  if (rule == nullptr) {
    rule = new TCExcludedAttrExtDescriptor(target);
    if (insert(rule) < 0) return nullptr;
  }
  // A local copy is needed because setAttrList edits the string it is given.
  TCString text(attrList ? attrList : "");
  rule->setAttrList(text);
  return rule;
}

const char* TCExcludedAttrList::addAttribute(const char* target, const char* name) {
  TCExcludedAttrExtDescriptor* rule = findRule(target);
  // The rule is created on first use. An empty target still gives no rule, and then the result is
  // null.
  if (rule == nullptr) rule = addDescriptor(target, "");
  return rule != nullptr ? rule->addAttribute(name) : nullptr;
}

const char* TCExcludedAttrList::removeAttribute(const char* target, const char* name) {
  TCExcludedAttrExtDescriptor* rule = findRule(target);
  if (rule == nullptr) return nullptr;
  rule->removeAttribute(name);
  // When the last name goes, the result is an empty text and the rule stays in the list. Null is
  // kept for a target without a rule.
  return rule->attributes();
}

// Each child's name is a target and its "val" the attribute list. The mask starts from zero, while
// rules already in the list stay unless a child names the same target. For "email,dirName.O" the
// mask becomes 0x100 | 0x2 = 0x102.
bool TCExcludedAttrList::fromXML(TCXMLNode* node, uint64_t& mask) {
  mask = 0;
  if (node == nullptr) return true;
  for (int i = 0; i < node->nodesCount(); ++i) {
    TCXMLNode* child = node->at(i);
    TCString value = child->getStringAttr("val", "");
    if (value.isEmpty()) continue;
    TCExcludedAttrExtDescriptor* rule = addDescriptor(child->c_str(), value.c_str());
    if (rule == nullptr) continue;
    // The items are read back from the rule and not from value, because the rule's text has had
    // its blanks removed.
    for (const std::string& item : items(rule->attributes())) {
      const TZeXAttrDescriptor* d = getAttrDescriptorByName(item.c_str());
      // A name outside the descriptor table adds no bit but remains in the rule, so it still
      // applies to names and extensions.
      if (d == nullptr) continue;
      mask |= d->mask;
      csOutDbgText(kDbgEdits, "%s. Add excluded attr flag  for %s.%s'",
                   node->owner() ? node->owner()->c_str() : "", node->c_str(), item.c_str());
    }
  }
  return true;
}

void TCExcludedAttrList::copyFrom(const TCExcludedAttrList& other) {
  // Without this check freeAll would destroy the rules about to be copied.
  if (&other == this) return;
  freeAll();
  for (int i = 0; i < other.count(); ++i) {
    auto* rule = new TCExcludedAttrExtDescriptor(*other.at(i));
    rule->setAttributesList(other.at(i)->attributes());
    insert(rule);
  }
}

// Comparing position by position works because both lists are sorted by target, whatever the order
// of insertion. Attribute texts are compared as they stand, so "a,b" and "b,a" differ.
bool TCExcludedAttrList::equal(const TCExcludedAttrList& other) const {
  if (count() != other.count()) return false;
  for (int i = 0; i < count(); ++i) {
    if (std::strcmp(at(i)->c_str(), other.at(i)->c_str()) != 0) return false;
    if (std::strcmp(at(i)->attributes(), other.at(i)->attributes()) != 0) return false;
  }
  return true;
}

void TCExcludedAttrList::processSubject(TZeX509Name& name) const {
  const TCExcludedAttrExtDescriptor* rule = count() > 0 ? findRule("subject") : nullptr;
  if (rule == nullptr) return;
  for (const std::string& item : items(rule->attributes())) {
    csOutDbgText(kDbgEdits, "Remove Subject attr '%s'", item.c_str());
    name.delEntryBySN(item.c_str());
  }
}

void TCExcludedAttrList::processExtList(TX509v3ExtList& list) const {
  if (count() == 0) return;
  // The index advances inside the loop, since a rule may delete the extension being handled.
  for (int i = 0; i < list.count();) {
    x509v3ext* ext = list.at(i);
    const TCExcludedAttrExtDescriptor* rule = ext->sn() != nullptr ? findRule(ext->sn()) : nullptr;
    // After this call ext may no longer exist, so it is only compared by address below and not
    // read.
    if (rule != nullptr) processExt(ext, *rule, list);
    // A deleted extension leaves its place to the next one.
    if (i < list.count() && list.at(i) == ext) ++i;
  }
}

bool TCExcludedAttrList::processExt(x509v3ext* ext, const TCExcludedAttrExtDescriptor& rule,
                                    TX509v3ExtList& list) const {
  if (ext == nullptr) return false;
  switch (ext->nid()) {
    case NID_subject_alt_name:
      return processSbjAltNameExt(ext, rule, list);
    case NID_subject_directory_attributes:
      return processSbjDirAttrExt(ext, rule, list);
    // Other extension types are left as they are even when a rule names them.
    default:
      return false;
  }
}

// Decodes the names, removes what the rule lists and writes the value back only if something
// changed, so an untouched extension keeps its original bytes. False means the value could not be
// decoded or encoded; finding nothing to remove is still true.
bool processSbjAltNameExt(x509v3ext* ext, const TCExcludedAttrExtDescriptor& rule, TX509v3ExtList& list) {
  const ASN1_OCTET_STRING* data = extData(ext);
  if (data == nullptr) return false;
  const unsigned char* p = data->data;
  const ze::GeneralNamesPtr decoded(d2i_GENERAL_NAMES(nullptr, &p, data->length));
  GENERAL_NAMES* names = decoded.get();
  if (names == nullptr) {
    // A failed decode leaves entries in OpenSSL's error queue, which a later caller could take for
    // its own failure.
    ERR_clear_error();
    return false;
  }
  const std::vector<std::string> rules = items(rule.attributes());
  bool changed = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names);) {
    GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    const char* typeName = generalNameTypeName(gn->type);
    bool removeWhole = typeName != nullptr && rule.hasAttribute(typeName);
    if (!removeWhole && gn->type == GEN_DIRNAME) {
      // "dirName.<attribute>" removes that attribute from a directory name.
      for (const std::string& item : rules) {
        if (item.rfind("dirName.", 0) != 0) continue;
        // Skips the eight characters of "dirName.", so "dirName.O" becomes "O".
        const char* sn = item.c_str() + 8;
        if (removeDirNameEntry(gn->d.directoryName, sn)) {
          csOutDbgText(kDbgEdits, "Remove SAN enry '%s'", sn);
          changed = true;
        } else {
          csOutDbgText(kDbgEdits, "SAN enry '%s' not found", sn);
        }
      }
      // A directory name with no entries identifies nothing, so the whole general name goes. This
      // also catches one that was empty before the rule ran.
      if (X509_NAME_entry_count(gn->d.directoryName) == 0) {
        csOutDbgText(kDbgEdits, "Delete empty SAN attr 'directoryName'");
        removeWhole = true;
      }
    } else if (removeWhole) {
      csOutDbgText(kDbgEdits, "Delete SAN attr '%s'", typeName);
    }
    if (removeWhole) {
      const ze::GeneralNamePtr removed(sk_GENERAL_NAME_delete(names, i));
      changed = true;
    } else {
      ++i;
    }
  }
  bool ok = true;
  // With no names left the extension itself is removed, since its syntax requires at least one.
  // ext must not be used after freeItemPtr.
  if (changed) {
    if (sk_GENERAL_NAME_num(names) > 0)
      ok = replaceValue<GENERAL_NAMES>(ext, NID_subject_alt_name, names, i2d_GENERAL_NAMES);
    else
      list.freeItemPtr(ext);
  }
  return ok;
}

// Follows the same steps as the alternative-name version, but an attribute is removed with all its
// values; there is no rule for parts of one.
bool processSbjDirAttrExt(x509v3ext* ext, const TCExcludedAttrExtDescriptor& rule, TX509v3ExtList& list) {
  const ASN1_OCTET_STRING* data = extData(ext);
  if (data == nullptr) return false;
  const unsigned char* p = data->data;
  // The attributes are a plain SEQUENCE OF Attribute: the stack alias frees them alike.
  const ze::X509AttrStackPtr decoded(d2i_SUBJECT_DIRECTORY_ATTRIBUTES(nullptr, &p, data->length));
  SUBJECT_DIRECTORY_ATTRIBUTES* attrs = decoded.get();
  if (attrs == nullptr) {
    ERR_clear_error();
    return false;
  }
  bool changed = false;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs);) {
    X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, i);
    // A type OpenSSL does not know maps to NID_undef with the short name "UNDEF", so ordinary
    // attribute names in a rule leave it in place.
    const char* sn = OBJ_nid2sn(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(a)));
    if (sn != nullptr && rule.hasAttribute(sn)) {
      csOutDbgText(kDbgEdits, "Delete empty SDA attr '%s'", sn);
      const ze::X509AttrPtr removed(sk_X509_ATTRIBUTE_delete(attrs, i));
      changed = true;
    } else {
      ++i;
    }
  }
  bool ok = true;
  if (changed) {
    if (sk_X509_ATTRIBUTE_num(attrs) > 0)
      ok = replaceValue<SUBJECT_DIRECTORY_ATTRIBUTES>(ext, NID_subject_directory_attributes, attrs,
                                                      i2d_SUBJECT_DIRECTORY_ATTRIBUTES);
    else
      list.freeItemPtr(ext);
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Lock value and hidden attributes

bool splitLockPasswod(const TCString& value, TCString& phrase, TCString& question) {
  // The value is "phrase|question". True needs a non-empty question: "a|b" gives true, while "a|"
  // gives false with phrase "a". Without a bar the whole value is the phrase. phrase must not be
  // the same object as value, because it is written before the question is cut out.
  int bar = value.charPos('|');
  if (bar < 0) {
    phrase = value;
    question.clear();
    return false;
  }
  phrase = value.subString(0, bar);
  question = value.subString(bar + 1);
  return !question.isEmpty();
}

TCString& getHiddenAttrsHTMLView(const TZeXHiddenAttrSource& record, TCString& out) {
  // This text goes through cat_printf, so the percent sign of the width is doubled. The table tag
  // below is assigned directly and has a single one.
  static const char* kRow =
      "<tr><td width = 25%%><b>%s:</b></td><td><font color=\"#083B7A\">%s</font></td></tr>";
  out = "<table cellspacing=0 cellpadding=5 width = 95%>";
  const uint64_t used = record.usedMask();
  for (const TZeXAttrDescriptor& d : kAttrs) {
    if ((d.mask & used) == 0) continue;
    TCString value = record.getStrValue(d.mask);
    if (d.mask == ZEX_ATTR_LOCK_PASSWORD) {
      TCString phrase, question;
      // A lock value with a question becomes two rows, question first; otherwise the raw value
      // fills one row under the table's caption.
      if (splitLockPasswod(value, phrase, question)) {
        out.cat_printf(kRow, zmrTranslateString("Уточняющий вопрос"), htmlEscaped(question.c_str()).c_str());
        out.cat_printf(kRow, zmrTranslateString("Пароль блокирования"), htmlEscaped(phrase.c_str()).c_str());
      } else {
        out.cat_printf(kRow, zmrTranslateString(d.caption), htmlEscaped(value.c_str()).c_str());
      }
      continue;
    }
    const char* caption = d.caption != nullptr ? zmrTranslateString(d.caption) : OBJ_nid2ln(OBJ_sn2nid(d.name));
    if (caption == nullptr) caption = d.name;
    // Values are escaped and passed as arguments, so markup characters show as text and a percent
    // sign in a value is not read as a format.
    out.cat_printf(kRow, caption, htmlEscaped(value.c_str()).c_str());
  }
  out += "</table>";
  return out;
}
