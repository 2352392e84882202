// X.509 editable entries: names, parameters, entry lists, the editable subject
// name, and the XML form of entries.
#include "zex/x509_entries.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/objects.h>

#include "zex/ZeX509Name.h"
#include "zex/ZeXHtml.h"
#include "zex/objects.h"

namespace {

// Limit in bytes for the whole entry text, counting mark, name, caption and value together, since
// setName cuts before it parses.
constexpr size_t kMaxText = 1023;

// Cuts to at most n bytes without splitting a UTF-8 character: while the first dropped byte is a
// continuation byte, the cut moves left. With two-byte Cyrillic letters and n = 3, byte 3 is the
// second half of a letter, so n becomes 2 and one whole letter remains.
std::string cutUtf8(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Null text is read as empty text. Pieces that are empty after trimming are not filtered here, so
// a caller that cannot use them must test for them, as append does.
std::vector<TCString> splitTrimmed(const char* text, const char* seps) {
  TCStringList parts;
  parts.assignText(text != nullptr ? text : "", seps);
  std::vector<TCString> out;
  for (int i = 0; i < parts.count(); ++i) {
    TCString p = *parts.at(i);
    out.push_back(p.trim());
  }
  return out;
}

// One attribute of the text writer: ` name="escaped value"`.
bool putAttr(TCString& out, const char* name, const TCString& value) {
  // The value is escaped into a local first, so when escaping fails nothing has been added to out.
  TCString v;
  if (!xmlEscapeAttr(value.c_str(), v)) return false;
  out.cat_printf(" %s=\"%s\"", name, v.c_str());
  return true;
}

}  // namespace

// ---- free functions

TCEditsEntryType valueTypeByNID(int) { return xvtString; }

// Without lookup, or for a name OpenSSL does not know, the answer is the string type.
TCEditsEntryType valueTypeBy_SN(const char* sn, bool lookup) {
  if (!lookup || sn == nullptr) return xvtString;
  const int nid = OBJ_sn2nid(sn);
  return nid == NID_undef ? xvtString : valueTypeByNID(nid);
}

// The returned text belongs to libcrypto's object table and must not be freed. Null means that no
// name was given or that it is unknown.
const char* OBJ_sn2ln(const char* sn) {
  if (sn == nullptr) return nullptr;
  const int nid = OBJ_sn2nid(sn);
  return nid == NID_undef ? nullptr : OBJ_nid2ln(nid);
}

// Writes the chosen attributes in the order of names, skipping those the name lacks. A value is
// itself split at commas and semicolons, and each part is written as its own name=value. For CN
// and O with the separator ";" the loop builds " CN=Ivan; O=Org;", and the steps after it leave
// "CN=Ivan; O=Org".
TCString getObjectName(const TZeX509Name& name, const char* names, const char* sep) {
  TCX509NameList list(name);
  const char* s = sep != nullptr ? sep : "";
  TCString out;
  for (const TCString& piece : splitTrimmed(names, ",;")) {
    const int i = list.find(piece.c_str(), true);
    if (i < 0) continue;
    TCXEditsEntry* e = list.at(i);
    const std::vector<TCString> values = splitTrimmed(e->getValue().c_str(), ",;");
    // Parts go out from last to first: the OU value "A, B" gives OU=B before OU=A.
    for (auto it = values.rbegin(); it != values.rend(); ++it)
      out.cat_printf(" %s=%s%s", e->c_str(), it->c_str(), s);
  }
  // The final separator goes before the trimming, so a separator that ends in a blank
  // does not take a character of the last value with it.
  const size_t n = std::strlen(s);
  if (n > 0 && out.endsWith(s)) out.resize(out.size() - n);
  out.trim();
  return out;
}

// ---- TCX509Entry

TCX509Entry::TCX509Entry() = default;

TCX509Entry::TCX509Entry(const char* text) { TCX509Entry::setName(text); }

// Takes the name straight from OpenSSL's table and assigns it as a plain string, so the marks that
// setName parses have no meaning here. A NID without a short name leaves the entry's name empty.
TCX509Entry::TCX509Entry(int nid) {
  nid_ = nid;
  const char* sn = OBJ_nid2sn(nid);
  TCString::operator=(sn != nullptr ? sn : "");
  type_ = valueTypeByNID(nid);
}

// The base copies its own part; a field added to this class has to be added here and in copyTo as
// well.
TCX509Entry::TCX509Entry(const TCX509Entry& src) : TCXEditsEntry(src) {
  caption_ = src.caption_;
  init_ = src.init_;
  critical_ = src.critical_;
}

TCX509Entry::~TCX509Entry() = default;

TCString TCX509Entry::longName() const {
  // Stock long names cannot be rewritten in libcrypto: the system's caption of
  // the object stands in for the translated long name.
  if (nid_ > 0) {
    const char* ln = zexObjectCaption(nid_);
    if (ln != nullptr) return ln;
  }
  // Entries without an object, or whose object has no system caption, answer with getName, which
  // gives the entry's own caption or its bare name.
  return getName();
}

TCString TCX509Entry::snByNid(int nid) const {
  const char* sn = OBJ_nid2sn(nid);
  return sn != nullptr ? sn : "";
}

int TCX509Entry::nidBySN(const char* name) const { return name != nullptr ? OBJ_sn2nid(name) : 0; }

// Parses [!]name[?type][|caption][=value]. For "!CN?str|Common name=Ivan" the mark goes first,
// then the value "Ivan", then the caption "Common name", and the base gets "CN?str". The critical
// mark is only ever set here; a text without "!" does not clear an earlier one.
void TCX509Entry::setName(const char* text) {
  std::string t = cutUtf8(text != nullptr ? text : "", kMaxText);
  if (!t.empty() && t[0] == '!') {
    critical_ = true;
    t.erase(0, 1);
  }
  bool hasValue = false;
  std::string value;
  // The value is split off before the caption is looked for, so a bar inside a value stays there:
  // "O=a=b|c" gives the value "a=b|c" and no caption.
  const size_t eq = t.find('=');
  if (eq != std::string::npos) {
    hasValue = true;
    value = t.substr(eq + 1);
    t.resize(eq);
  }
  const size_t bar = t.find('|');
  if (bar != std::string::npos) {
    caption_ = t.substr(bar + 1);
    t.resize(bar);
  }
  TCXEditsEntry::setName(t.c_str());
  // Runs after the base has taken the name, because the fallback type depends on the NID. A type
  // given in the text is kept.
  if (type_ == xvtUndef) type_ = valueTypeByNID(nid_);
  // The value is stored last, when name and type are settled, since a set entry turns its value
  // into members.
  if (hasValue) setValue(value);
}

// Copies into an existing entry. A destination that is not a TCX509Entry gets the base part alone,
// without an error.
void TCX509Entry::copyTo(TCXEditsEntry* dst) const {
  TCXEditsEntry::copyTo(dst);
  if (auto* x = dynamic_cast<TCX509Entry*>(dst)) {
    x->caption_ = caption_;
    x->critical_ = critical_;
    x->init_ = init_;
  }
}

// Gives a blank entry of the same class. A subclass overrides this, and newSubEntries where its
// members differ, so that generic code creates the right types.
TCXEditsEntry* TCX509Entry::newEntry() const { return new TCX509Entry(); }

TCXEditsList* TCX509Entry::newSubEntries() const { return new TCX509EntryList(); }

// ---- XML form

bool TCX509Entry::toXML(TCString& out, int level) {
  // The entry's name becomes the element's tag, so a name that XML does not allow fails the entry.
  // All output, members included, is gathered in the local s and reaches out only at the end, so a
  // failure at any depth leaves the caller's text as it was.
  if (!xmlIsName(c_str())) return false;
  // Two blanks per level; negative levels count as zero and the width stops at 79.
  const TCString indent(std::string(std::min(std::max(level, 0) * 2, 79), ' '));
  TCString s = indent + "<" + *this;
  bool ok = true;
  auto flag = [&](const char* name, int bit) {
    if (checkFlag(bit)) s.cat_printf(" %s=\"yes\"", name);
  };
  // An undefined type is written as "undef", while xvtNone writes no attribute at all.
  if (type_ != xvtNone) s.cat_printf(" type=\"%s\"", xvtByType(type_));
  if (critical_) s += " crit=\"yes\"";
  if (!caption_.isEmpty()) ok = ok && putAttr(s, "capt", caption_);
  const TCString v = getValue();
  if (!v.isEmpty()) ok = ok && putAttr(s, "val", v);
  if (!alt_.isEmpty()) ok = ok && putAttr(s, "alt", alt_);
  if (!mask_.isEmpty()) ok = ok && putAttr(s, "editMask", mask_);
  if (!init_.isEmpty()) ok = ok && putAttr(s, "initString", init_);
  flag("optional", XEF_OPTIONAL);
  flag("noStan", XEF_NOSTAN);
  flag("disabled", XEF_DISABLED);
  flag("rdOnly", XEF_RDONLY);
  flag("emptyIfChange", XEF_EMPTYIFCHANGE);
  flag("negative", XEF_NEGATIVE);
  // Written only when the flag is off, because fromXMLNode takes a missing canNegative as yes.
  if (!checkFlag(XEF_CANNEGATIVE)) s += " canNegative=\"no\"";
  if (!ok) return false;
  // Set, enum and number set entries carry their members in val, so they close at once like simple
  // ones. Writing the members as elements too would state them twice.
  if (isSimple() || type_ == xvtSet || type_ == xvtEnum || type_ == xvtNumSet) {
    s += "/>\n";
  } else {
    s += ">";
    for (int i = 0; i < sub_->count(); ++i) {
      auto* e = dynamic_cast<TCX509Entry*>(sub_->at(i));
      if (e != nullptr && !e->toXML(s, level + 1)) return false;
    }
    s.cat_printf("%s</%s>\n", indent.c_str(), c_str());
  }
  out += s;
  return true;
}

// The node counterpart of the text writer: it adds a child to parent and returns it, or returns
// null without a parent.
TCXMLNode* TCX509Entry::toXML(TCXMLNode* parent) {
  if (parent == nullptr) return nullptr;
  TCXMLNode* n = parent->addChild(parent, *this);
  auto yes = [&](const char* name, int bit) {
    if (checkFlag(bit)) n->addAttribute(name, "yes");
  };
  // Unlike the text form, this one is silent about an undefined type as well; fromXMLNode reads
  // the missing attribute back as undefined.
  if (type_ != xvtNone && type_ != xvtUndef) n->addAttribute("type", xvtByType(type_));
  if (critical_) n->addAttribute("crit", "yes");
  if (!caption_.isEmpty()) n->addAttribute("capt", caption_.c_str());
  const TCString v = getValue();
  if (!v.isEmpty()) n->addAttribute("val", v.c_str());
  if (!mask_.isEmpty()) n->addAttribute("editMask", mask_.c_str());
  // Zero is what fromXMLNode assumes for a missing maxLen, so it need not be written.
  if (maxLen_ != 0) n->addAttribute("maxLen", TCString::format("%d", maxLen_).c_str());
  if (!init_.isEmpty()) n->addAttribute("initString", init_.c_str());
  yes("optional", XEF_OPTIONAL);
  yes("noStan", XEF_NOSTAN);
  yes("disabled", XEF_DISABLED);
  yes("rdOnly", XEF_RDONLY);
  yes("emptyIfChange", XEF_EMPTYIFCHANGE);
  yes("noCheckInput", XEF_NOCHECKINPUT);
  yes("negative", XEF_NEGATIVE);
  yes("canNegative", XEF_CANNEGATIVE);
  if (!alt_.isEmpty()) n->addAttribute("alt", alt_.c_str());
  // The members of a set are already in val, and an entry may have no sub-entry list at all.
  if (sub_ != nullptr && type_ != xvtSet) sub_->toXML(n);
  return n;
}

// Overlays an element on an existing entry: what the element does not mention keeps its present
// state. This is the difference from fromXMLNode, which resets missing attributes to defaults. A
// null element is an empty overlay and succeeds.
bool TCX509Entry::updateFromXML(TCXMLNode* el) {
  if (el == nullptr) return true;
  TCString v;
  el->getPlainStringAttr(v, "val", "");
  if (v.isEmpty()) v = el->value();
  // An empty val together with empty element text keeps the old value, so an overlay cannot blank
  // an entry.
  if (!v.isEmpty()) setValue(v);
  if (el->getAttribute("capt") != nullptr) caption_ = el->getStringAttr("capt", "");
  if (el->getAttribute("alt") != nullptr) alt_ = el->getStringAttr("alt", "");
  if (el->getAttribute("editMask") != nullptr) mask_ = el->getStringAttrNC("editMask", "");
  el->getExistingIntAttr("maxLen", maxLen_);
  int opts = 0;
  // opts replaces the complete flag word and ends the reading, so flag attributes beside it have
  // no effect.
  if (el->getExistingIntAttr("opts", opts, 16)) {
    flags_ = opts;
    return true;
  }
  bool b;
  struct {
    const char* name;
    int bit;
  } const flags[] = {{"optional", XEF_OPTIONAL},        {"noStan", XEF_NOSTAN},
                     {"emptyIfChange", XEF_EMPTYIFCHANGE}, {"noCheckInput", XEF_NOCHECKINPUT},
                     {"negative", XEF_NEGATIVE},        {"canNegative", XEF_CANNEGATIVE}};
  for (const auto& f : flags)
    if (el->getExistingBoolAttr(f.name, b)) setFlags(b, f.bit);
  // One attribute drives two bits: disabled=yes sets both disabled and read-only, and disabled=no
  // clears both.
  if (el->getExistingBoolAttr("disabled", b)) setFlags(b, XEF_DISABLED | XEF_RDONLY);
  return true;
}

// Rebuilds the entry from the element's own name and attributes. Child elements are left to
// fromXML.
bool TCX509Entry::fromXMLNode(TCXMLNode* el) {
  if (el == nullptr) return false;
  setName(el->c_str());
  const TCXMLAttribute* type = el->getAttribute("type");
  // Overrides the type that setName has just derived: an element without a type attribute ends as
  // undefined, not as a string.
  type_ = type != nullptr ? xvtByName(type->value.c_str()) : xvtUndef;
  caption_ = el->getStringAttr("capt", "");
  // When the tag names no known object, the caption is tried as a long name, first with OpenSSL
  // and then with nid_byLN. An element myCN with the caption commonName thus gets the NID of CN.
  if (nid_ <= 0 && !caption_.isEmpty()) {
    nid_ = OBJ_ln2nid(caption_.c_str());
    if (nid_ == NID_undef) nid_ = nid_byLN(caption_.c_str());
  }
  alt_ = el->getStringAttr("alt", "");
  mask_ = el->getStringAttrNC("editMask", "");
  init_ = el->getStringAttrNC("initString", "");
  maxLen_ = el->getIntAttr("maxLen", 10, 0);
  critical_ = el->getBoolAttr("crit", false);
  // The calls below set or clear their bits even when the attribute is missing, so opts survives
  // only in bits they do not cover. An element with opts=3 and optional=no ends with
  // XEF_CANNEGATIVE alone.
  flags_ = el->getIntAttr("opts", 16, 0);
  setFlags(el->getBoolAttr("optional", false), XEF_OPTIONAL);
  setFlags(el->getBoolAttr("disabled", false), XEF_DISABLED | XEF_RDONLY);
  setFlags(el->getBoolAttr("noStan", false), XEF_NOSTAN);
  setFlags(el->getBoolAttr("emptyIfChange", false), XEF_EMPTYIFCHANGE);
  setFlags(el->getBoolAttr("noCheckInput", false), XEF_NOCHECKINPUT);
  setFlags(el->getBoolAttr("negative", false), XEF_NEGATIVE);
  setFlags(el->getBoolAttr("canNegative", true), XEF_CANNEGATIVE);
  TCString v;
  el->getPlainStringAttr(v, "val", "");
  if (v.isEmpty()) v = el->value();
  // Set even when empty, so a value the entry held before does not survive the rebuild.
  setValue(v);
  return true;
}

// Reads the entry itself and then its child elements as sub-entries; one failing child fails the
// whole entry.
bool TCX509Entry::fromXML(TCXMLNode* el) {
  if (!fromXMLNode(el)) return false;
  if (el->nodesCount() == 0) return true;
  if (!getSubEntries()->fromXML(el)) return false;
  bool allEmptyOk = true;
  for (int i = 0; i < sub_->count(); ++i) allEmptyOk = allEmptyOk && sub_->at(i)->canEmpty();
  // If each member may stay empty, the parent may too, so it becomes optional even when its own
  // element does not say so.
  if (allEmptyOk) setFlags(true, XEF_OPTIONAL);
  return true;
}

// ---- TCX509ExtPrameter

TCX509ExtPrameter::TCX509ExtPrameter() = default;
// Leaves the caption empty, and longName returns just that, so the caller sets the caption, as
// parseExtValue does for set members.
TCX509ExtPrameter::TCX509ExtPrameter(int nid) : TCX509Entry(nid) {}
TCX509ExtPrameter::TCX509ExtPrameter(const char* text) : TCX509Entry(text) {
  // Since longName returns the caption alone, a parameter such as "pathlen?int" is captioned with
  // its bare name, "pathlen".
  if (caption_.isEmpty()) caption_ = *this;
}
TCX509ExtPrameter::TCX509ExtPrameter(const TCX509ExtPrameter& src) : TCX509Entry(src) {}
TCX509ExtPrameter::~TCX509ExtPrameter() = default;
TCString TCX509ExtPrameter::longName() const { return caption_; }
TCXEditsEntry* TCX509ExtPrameter::newEntry() const { return new TCX509ExtPrameter(); }

// ---- TCX509StubListEntry

TCX509StubListEntry::TCX509StubListEntry() = default;
// The entry only borrows the list, although it keeps it in the owning pointer sub_. The list must
// outlive the entry or be replaced through setListPtr first.
TCX509StubListEntry::TCX509StubListEntry(TCXEditsList& list) { setListPtr(&list); }
// The list belongs to whoever gave it: it leaves the entry before the base
// destructor would free it.
TCX509StubListEntry::~TCX509StubListEntry() { (void)sub_.release(); }
void TCX509StubListEntry::setListPtr(TCXEditsList* list) {
  (void)sub_.release();
  // The former list was released, not deleted, just before, so reset has nothing to free.
  sub_.reset(list);
}
TCXEditsEntry* TCX509StubListEntry::newEntry() const { return new TCX509StubListEntry(); }

// ---- TCX509EntryList

TCX509EntryList::TCX509EntryList() = default;
TCX509EntryList::TCX509EntryList(const char* names) { fromShortNames(names); }
TCX509EntryList::~TCX509EntryList() { shutDown(); }

// Factory for addEntry and fromXML: a list that overrides it gets its own entry class from both.
// append creates TCX509Entry directly and does not pass through here.
TCXEditsEntry* TCX509EntryList::newEntry(const char* text) { return new TCX509Entry(text); }

// The list owns the new entry; the returned pointer is for setting it up further.
TCXEditsEntry* TCX509EntryList::addEntry(const char* text) {
  TCXEditsEntry* e = newEntry(text);
  insert(e);
  return e;
}

// Adds only names that are not in the list yet and skips empty pieces: "CN, street," on a list of
// CN, O and L adds one entry.
void TCX509EntryList::append(const char* names) {
  for (const TCString& n : splitTrimmed(names, ","))
    if (!n.isEmpty() && find(n.c_str(), true) < 0) insert(new TCX509Entry(n.c_str()));
}

// Adds to dst in the order of names, using the spelling of the request. Only values are carried
// over, not captions, flags or types; unknown names are skipped.
void TCX509EntryList::getEntries(TCX509EntryList& dst, const char* names) const {
  for (const TCString& n : splitTrimmed(names, ",")) {
    const int i = find(n.c_str(), true);
    if (i < 0) continue;
    TCXEditsEntry* e = dst.addEntry(n.c_str());
    e->setValue(at(i)->getValue());
  }
}

// Unlike getEntries, this copies whole entries and keeps the order of this list. Asking for
// "L,CN,ST" from CN, O, L gives CN, L and then a blank ST. Null or empty names take everything.
void TCX509EntryList::maskEntries(TCX509EntryList& dst, const char* names) const {
  const std::vector<TCString> wanted = splitTrimmed(names, ",");
  const bool all = names == nullptr || *names == 0;
  for (int i = 0; i < count(); ++i) {
    TCXEditsEntry* e = at(i);
    bool take = all;
    for (const TCString& w : wanted) take = take || e->equalsIC(w.c_str());
    if (!take) continue;
    auto* copy = new TCX509Entry();
    e->copyTo(copy);
    dst.insert(copy);
  }
  // Wanted names that the list lacks are added as blank entries; those just copied are found there
  // and not added again.
  dst.append(names);
}

// One entry that cannot be written abandons the list, and out then stays unchanged.
bool TCX509EntryList::toXML(TCString& out, const char* tag, int level) {
  const TCString indent(std::string(static_cast<size_t>(std::clamp(level, 0, 39)) * 2, ' '));
  TCString s = indent + "<" + (tag != nullptr ? tag : "");
  if (count() == 0) {
    out += s + "/>\n";
    return true;
  }
  s += ">\n";
  for (int i = 0; i < count(); ++i) {
    auto* e = dynamic_cast<TCX509Entry*>(at(i));
    if (e != nullptr && !e->toXML(s, level + 1)) return false;
  }
  s.cat_printf("%s</%s>", indent.c_str(), tag != nullptr ? tag : "");
  out += s;
  return true;
}

void TCX509EntryList::toXML(TCXMLNode* parent) {
  for (int i = 0; i < count(); ++i) at(i)->toXML(parent);
}

// Replaces the contents: old entries are freed even when element is null. A child that fails is
// dropped and turns the result false, but the remaining ones are still read.
bool TCX509EntryList::fromXML(TCXMLNode* element) {
  freeAll();
  if (element == nullptr) return true;
  bool all = true;
  for (int i = 0; i < element->nodesCount(); ++i) {
    TCXMLNode* child = element->at(i);
    // Holds the entry until it has been read, so a failed one is freed here and only good ones
    // pass to the list.
    std::unique_ptr<TCXEditsEntry> e(newEntry(child->c_str()));
    if (e->fromXML(child))
      insert(e.release());
    else
      all = false;
  }
  return all;
}

// ---- TCX509NameList

TCX509NameList::TCX509NameList() = default;
TCX509NameList::TCX509NameList(const char* names) : TCX509EntryList(names) {}
TCX509NameList::TCX509NameList(const TZeX509Name& name) { assignName(name); }
TCX509NameList::~TCX509NameList() = default;

// Discards the present entries and makes one for each entry of the name, in the name's order.
void TCX509NameList::assignName(const TZeX509Name& name) {
  freeAll();
  for (int i = 0; i < name.entryCount(); ++i) {
    auto* e = new TCX509Entry(name.nid(i));
    e->setValue(name.getEntry(i));
    insert(e);
  }
}

// Overwrites every value: an attribute that the name lacks ends up empty here.
void TCX509NameList::valuesFromName(const TZeX509Name& name) {
  for (int i = 0; i < count(); ++i) at(i)->setValue(name.getEntryByNid(at(i)->getNid()));
}

// Fills gaps only; values that are already present win over those of the name.
void TCX509NameList::updateValuesFromName(const TZeX509Name& name) {
  for (int i = 0; i < count(); ++i)
    if (at(i)->getValue().isEmpty()) at(i)->setValue(name.getEntryByNid(at(i)->getNid()));
}

// Adds to name without clearing it, so a caller that wants just these entries passes an empty one.
void TCX509NameList::getX509name(TZeX509Name& name) {
  for (int i = 0; i < count(); ++i) name.addEntryByNid(at(i)->getNid(), at(i)->getValue());
}

// The caller owns the returned name.
TZeX509Name* TCX509NameList::asX509name() {
  auto* n = new TZeX509Name();
  getX509name(*n);
  return n;
}

// Escapes the values in place for distinguished name text, so it must run only once: a second run
// would escape the backslashes again.
void TCX509NameList::prepareValues2DN(int maxLen) {
  for (int i = 0; i < count(); ++i) {
    TCXEditsEntry* e = at(i);
    TCString v = e->getValue();
    // Backslashes come first, or those added by the later steps would be doubled. Commas become
    // blanks instead of being escaped: "a,b=c" ends as "a b\=c".
    v.addSymBSlash("\\");
    v.addSymBSlash("\"");
    v.replace(",", " ");
    v.addSymBSlash("=+<>#;");
    // The limit counts bytes of the escaped text; zero or less means no limit.
    if (maxLen > 0 && v.length() > maxLen) v = cutUtf8(v.str(), static_cast<size_t>(maxLen));
    e->setValue(v);
  }
}

void TCX509NameList::parseOSSLOneLine(const char* text) {
  TCStringList parts;
  parts.assignText(text != nullptr ? text : "", "/");
  // Piece 0 is whatever stands before the first slash, not an attribute. Pieces without a name or
  // a value are skipped, and the list's earlier entries stay.
  for (int i = 1; i < parts.count(); ++i) {
    const TCString name = parts.name(i), value = parts.value(i);
    if (name.isEmpty() || value.isEmpty()) continue;
    auto* e = new TCX509Entry(name.c_str());
    e->setValue(value);
    insert(e);
  }
}

// Captions and values are both escaped, so markup in a certificate's name shows as text. The table
// flag governs just the outer tags; rows are written either way, which lets a caller join several
// lists in one table.
TCString TCX509NameList::getHTML(bool table) {
  TCString html;
  if (table) html += "<table>";
  for (int i = 0; i < count(); ++i) {
    TCXEditsEntry* e = at(i);
    html.cat_printf("<tr><td><b>%s :</b></td><td><font color=\"#083B7A\">%s</font></td></tr>",
                    htmlEscaped(e->longName().c_str()).c_str(), htmlEscaped(e->getValue().c_str()).c_str());
  }
  if (table) html += "</table>";
  return html;
}

// ---------------------------------------------------------------------------
// The name's forms over an editable name list: here with the list, since the
// name's own floor stands below the editing model.

TCString& TZeX509Name::getX509NameSubItems(TCString& out, TCX509NameList* list) const {
  // A null list gives no NIDs, and the NID overload decides what that means.
  std::vector<int> nids;
  for (int i = 0; list != nullptr && i < list->count(); ++i) nids.push_back(list->at(i)->getNid());
  return getX509NameSubItems(out, nids);
}

TCString& TZeX509Name::getX509NameSubItems(TCString& out, const char* descr) const {
  TCX509NameList list(descr);
  return getX509NameSubItems(out, &list);
}

TCString& TZeX509Name::getHtml(TCString& html, TCX509NameList* filter) const {
  // The cast picks the overload that takes a NidFilter; a bare nullptr would fit both pointer
  // overloads.
  if (filter == nullptr) return getHtml(html, static_cast<const NidFilter*>(nullptr));
  // Keeps the attributes whose NID occurs in the list. The lambda holds only the pointer, which is
  // enough because it is used during this call alone.
  const NidFilter byList = [filter](int n) { return filter->entrybyNid(n) != nullptr; };
  return getHtml(html, &byList);
}
