// Flags-box descriptors and their registry.
#include "zex/fbox.h"

#include <cinttypes>
#include <vector>

#include "zex/xml_node.h"

namespace {

// A local static is built on first use, so descriptors can be registered during static
// initialisation in any order. Only descriptors are inserted, in obtain and addFBAlias, and the
// casts in this file depend on that.
TCSortedStringList& registry() {
  static TCSortedStringList list(8, 8, true);
  return list;
}

// A null text is read as an empty one. Pieces are not trimmed: "A, C" gives "A" and " C", and the
// second will not match a field named C.
std::vector<TCString> splitComma(const char* text) {
  TCStringList parts;
  parts.assignText(text != nullptr ? text : "", ",");
  std::vector<TCString> out;
  for (int i = 0; i < parts.count(); ++i) out.emplace_back(*parts.at(i));
  return out;
}

// The separator goes before each part except the first, so pieces skipped by a caller leave no
// dangling separator.
TCString joined(const std::vector<TCString>& parts, const char* sep) {
  TCString s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) s += sep;
    s += parts[i];
  }
  return s;
}

TCString decimal(int64_t v) { return TCString::format("%" PRId64, v); }

// A number with automatic base; values above the signed range read as their bits.
bool readAuto(const TCString& text, int64_t& out) {
  // The signed reading comes first so that "-1" is accepted. 0xFFFFFFFFFFFFFFFF does not fit it,
  // is read as unsigned and keeps all its bits, which makes it -1 in out.
  if (text.asInt64(out, 0, 0)) return true;
  uint64_t u;
  if (!text.asUInt64(u, 0, 0)) return false;
  out = static_cast<int64_t>(u);
  return true;
}

}  // namespace

TCFlagsBoxDescriptor::TCFlagsBoxDescriptor(const char* name) : TCString(name), fields_(8, 8) {}

TCFlagsBoxDescriptor::TCFlagsBoxDescriptor(const char* name, const TCFBoxField* fields)
    : TCString(name), fields_(8, 8) {
  addFields(fields);
}

// Fields are allocated in addField and updateFrom and handed to fields_; nothing here deletes
// them, so their release rests with that list.
TCFlagsBoxDescriptor::~TCFlagsBoxDescriptor() = default;

// The pointer leads to the stored field, not to a copy: addField overwrites through it. Letter
// case is ignored, which makes "c" and "C" the same field.
TCFBoxField* TCFlagsBoxDescriptor::fieldByName(const char* name) const {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < fields_.count(); ++i)
    if (fields_.at(i)->name.equalsIC(name)) return fields_.at(i);
  return nullptr;
}

// The comparison is unsigned, so -1 finds a field with all 64 bits set. If several fields share a
// value, the first one added wins.
TCFBoxField* TCFlagsBoxDescriptor::fieldByValue(int64_t value) const {
  for (int i = 0; i < fields_.count(); ++i)
    if (fields_.at(i)->value == static_cast<uint64_t>(value)) return fields_.at(i);
  return nullptr;
}

// -1 means that the name is unknown, but a field with all bits set gives -1 as well; fieldByName
// tells the two apart.
int64_t TCFlagsBoxDescriptor::valueByName(const char* name) const {
  const TCFBoxField* f = fieldByName(name);
  return f != nullptr ? static_cast<int64_t>(f->value) : -1;
}

TCString TCFlagsBoxDescriptor::captionByName(const char* name) const {
  const TCFBoxField* f = fieldByName(name);
  return f != nullptr ? f->caption : TCString();
}

bool TCFlagsBoxDescriptor::addField(const TCFBoxField* field) {
  if (field == nullptr) return false;
  // A known name is overwritten in place, so the field keeps its position and its address. Adding
  // "c" with 32 over "C" with 8 leaves the count unchanged and also takes over the new spelling.
  if (TCFBoxField* f = fieldByName(field->name.c_str())) {
    *f = *field;
    return true;
  }
  fields_.insert(new TCFBoxField(*field));
  return true;
}

bool TCFlagsBoxDescriptor::addFields(const TCFBoxField* fields) {
  bool r = false;
  // The array has no length: an element with an empty name must end it. The result is false for a
  // null or empty array.
  for (const TCFBoxField* f = fields; f != nullptr && !f->name.isEmpty(); ++f) r = addField(f);
  return r;
}

bool TCFlagsBoxDescriptor::addField(const char* name, const char* caption, int64_t value) {
  const TCFBoxField f(name, caption, static_cast<uint64_t>(value));
  return addField(&f);
}

// In contrast to addField, an existing field wins: if A is 1 here and 64 in the other descriptor,
// it stays 1. Missing fields are added as copies, so the two descriptors share nothing afterwards.
void TCFlagsBoxDescriptor::updateFrom(const TCFlagsBoxDescriptor* other) {
  if (other == nullptr || other == this) return;
  for (int i = 0; i < other->fields_.count(); ++i) {
    const TCFBoxField* f = other->fields_.at(i);
    if (fieldByName(f->name.c_str()) == nullptr) fields_.insert(new TCFBoxField(*f));
  }
}

TCString TCFlagsBoxDescriptor::byFlag(int64_t value, bool multi, bool captions) const {
  // A single value must match a field exactly, and a hidden field counts as no match. With fields
  // 1 and 8, the value 9 gives an empty text.
  if (!multi) {
    const TCFBoxField* f = fieldByValue(value);
    if (f == nullptr || f->isHidden()) return {};
    return captions ? f->caption : f->name;
  }
  std::vector<TCString> parts;
  const auto bits = static_cast<uint64_t>(value);
  // Bits are taken from low to high, so the order of the names follows the values and not the
  // order of adding: 13 gives the fields 1, 4 and 8. Hidden fields are included. Each lookup uses
  // one bit, so a field with value zero or with several bits is not found this way.
  for (int i = 0; i < 64; ++i) {
    // The shifted one must be 64 bits wide; shifting a plain int past its width would be
    // undefined.
    if ((bits & (uint64_t{1} << i)) == 0) continue;
    const TCFBoxField* f = fieldByValue(static_cast<int64_t>(uint64_t{1} << i));
    if (f != nullptr) parts.push_back(captions ? f->caption : f->name);
  }
  return joined(parts, ",");
}

TCString TCFlagsBoxDescriptor::textByFlag(int64_t value, bool multi) const {
  return byFlag(value, multi, false);
}

TCString TCFlagsBoxDescriptor::captionByFlag(int64_t value, bool multi) const {
  return byFlag(value, multi, true);
}

int64_t TCFlagsBoxDescriptor::flagsByText(const char* text, bool multi) const {
  // An unknown single name gives -1, while in a list it adds nothing: "A,X" gives the value of A,
  // and "X" alone gives 0.
  if (!multi) return valueByName(text);
  uint64_t v = 0;
  for (const TCString& piece : splitComma(text))
    if (const TCFBoxField* f = fieldByName(piece.c_str())) v |= f->value;
  return static_cast<int64_t>(v);
}

TCString TCFlagsBoxDescriptor::captionByNames(const char* names, bool multi) const {
  // A hidden field has no caption when asked for alone but keeps it in a list. Captions are joined
  // with ", " here, while byFlag uses a bare comma.
  if (!multi) {
    const TCFBoxField* f = fieldByName(names);
    return f != nullptr && !f->isHidden() ? f->caption : TCString();
  }
  std::vector<TCString> parts;
  for (const TCString& piece : splitComma(names))
    if (const TCFBoxField* f = fieldByName(piece.c_str())) parts.push_back(f->caption);
  return joined(parts, ", ");
}

TCString TCFlagsBoxDescriptor::captionByValues(const char* values) const {
  std::vector<TCString> parts;
  for (const TCString& piece : splitComma(values)) {
    uint32_t n;
    // The base follows the prefix here, so "10" is ten and "0x8" is eight; captionByValue reads
    // "10" as sixteen. A piece that is no 32-bit number is skipped. Each number is looked up
    // alone, so hidden fields are left out.
    if (!piece.asUInt(n, 0, 0)) continue;
    TCString c = captionByFlag(n, false);
    if (!c.isEmpty()) parts.push_back(c);
  }
  return joined(parts, ", ");
}

TCString TCFlagsBoxDescriptor::captionByValue(const char* text, bool multi) const {
  const TCString t(text);
  uint64_t v;
  // Hexadecimal is tried first, so plain digits such as "10" mean 16; decimal is only the
  // fallback.
  if (!t.asUInt64(v, 0, 16) && !t.asUInt64(v, 0, 10)) return {};
  return captionByFlag(static_cast<int64_t>(v), multi);
}

// ---- registry

const TCSortedStringList& fbDescriptors() { return registry(); }

TCFlagsBoxDescriptor* findFBFields(const char* name) {
  if (name == nullptr) return nullptr;
  const int i = registry().find(name, true);
  // The cast is unchecked and relies on the registry holding nothing but descriptors.
  return i < 0 ? nullptr : static_cast<TCFlagsBoxDescriptor*>(registry().at(i));
}

namespace {

// A known name returns the descriptor already registered, so repeated calls add to the same object
// and pointers obtained earlier stay current.
TCFlagsBoxDescriptor* obtain(const char* name) {
  TCFlagsBoxDescriptor* d = findFBFields(name);
  if (d == nullptr) {
    d = new TCFlagsBoxDescriptor(name);
    registry().insert(d);
  }
  return d;
}

}  // namespace

TCFlagsBoxDescriptor* addFBField(const char* descName, const TCFBoxField* field) {
  TCFlagsBoxDescriptor* d = obtain(descName);
  d->addField(field);
  return d;
}

TCFlagsBoxDescriptor* addFBFields(const char* descName, const TCFBoxField* fields) {
  TCFlagsBoxDescriptor* d = obtain(descName);
  // Fields of a known name are overwritten, as this goes through addField; loading from XML uses
  // updateFrom and keeps them.
  d->addFields(fields);
  return d;
}

bool addFBAlias(const char* existingName, const char* aliasName) {
  // This test comes first, so a name already in use returns true and is left as it is, even when
  // existingName is unknown.
  if (findFBFields(aliasName) != nullptr) return true;
  const TCFlagsBoxDescriptor* src = findFBFields(existingName);
  if (src == nullptr) return false;
  auto* d = new TCFlagsBoxDescriptor(aliasName);
  d->setAliasName(existingName);
  // The alias takes a copy of the fields as they are now. Fields added to the source later do not
  // reach it.
  d->updateFrom(src);
  registry().insert(d);
  return true;
}

TCString fbTextByFlag(const char* descName, int64_t value, bool multi) {
  const TCFlagsBoxDescriptor* d = findFBFields(descName);
  // Without a descriptor the signed number itself is the text, so -3 appears as "-3" and not as a
  // huge unsigned value.
  return d != nullptr ? d->textByFlag(value, multi) : decimal(value);
}

TCString fbCaptionByFlag(const char* descName, int64_t value, bool multi) {
  const TCFlagsBoxDescriptor* d = findFBFields(descName);
  return d != nullptr ? d->captionByFlag(value, multi) : decimal(value);
}

TCString fbCaptionByNames(const char* descName, const char* names, bool multi) {
  const TCFlagsBoxDescriptor* d = findFBFields(descName);
  return d != nullptr ? d->captionByNames(names, multi) : TCString();
}

TCString fbCaptionByValues(const char* descName, const char* values) {
  const TCFlagsBoxDescriptor* d = findFBFields(descName);
  return d != nullptr ? d->captionByValues(values) : TCString();
}

TCString fbCaptionByValue(const char* descName, const char* text, bool multi) {
  const TCFlagsBoxDescriptor* d = findFBFields(descName);
  return d != nullptr ? d->captionByValue(text, multi) : TCString(text);
}

int64_t fbFlagsByText(const char* descName, const char* text, bool multi) {
  const TCFlagsBoxDescriptor* d = findFBFields(descName);
  // Without a descriptor the result is -1 even for a list, whereas a registered one gives 0 when
  // no name matches.
  return d != nullptr ? d->flagsByText(text, multi) : -1;
}

// ---- XML

bool fromXMLFBDescriptor(TCXMLNode* element, TCFlagsBoxDescriptor* target) {
  if (element == nullptr || target == nullptr) return true;
  for (int i = 0; i < element->nodesCount(); ++i) {
    TCXMLNode* f = element->at(i);
    const TCString caption = f->getStringAttr("capt", "");
    const TCXMLAttribute* val = f->getAttribute("val");
    // The element name is the field name, and both attributes are needed; a child without either
    // is passed over and the rest are still read.
    if (caption.isEmpty() || val == nullptr) continue;
    // A text that is no number is skipped; any written form of zero ("0", "0x0") is a value.
    int64_t v = 0;
    if (!readAuto(val->value, v)) continue;
    // Within one element the later of two fields with the same name wins, since addField
    // overwrites.
    target->addField(f->c_str(), caption.c_str(), v);
  }
  return true;
}

void addXMLFBDescriptors(TCXMLNode* parent) {
  if (parent == nullptr) return;
  for (int i = 0; i < parent->nodesCount(); ++i) {
    TCXMLNode* e = parent->at(i);
    const TCString alias = e->getStringAttr("alias", "");
    if (!alias.isEmpty()) {
      // The source is looked up at once, so it must be registered before its alias is reached;
      // otherwise no alias is made and the loop goes on. An element with this attribute has its
      // children ignored.
      addFBAlias(alias.c_str(), e->c_str());
      continue;
    }
    // Reading goes into a temporary first. Filling the registered descriptor directly would
    // overwrite its fields, while merging through updateFrom keeps the values loaded earlier and
    // adds only new names.
    TCFlagsBoxDescriptor temp(e->c_str());
    fromXMLFBDescriptor(e, &temp);
    obtain(e->c_str())->updateFrom(&temp);
  }
}

void toXMLFBDescriptor(TCStringList& out, const TCFlagsBoxDescriptor* d) {
  if (d == nullptr) return;
  for (int i = 0; i < d->values().count(); ++i) {
    const TCFBoxField* f = d->values().at(i);
    TCString caption;
    // A field whose name cannot be an element, or whose caption XML cannot carry, is left out.
    if (!xmlIsName(f->name.c_str()) || !xmlEscapeAttr(f->caption.c_str(), caption)) continue;
    // The value is written in hexadecimal with a 0x prefix, which readAuto recognises: 16 becomes
    // "0x10" and is read back as 16.
    out.add(TCString::format("        <%s val = \"0x%" PRIX64 "\" capt = \"%s\"/>", f->name.c_str(), f->value,
                             caption.c_str()));
  }
}

void toXMLAllFBDescriptors(TCStringList& out) {
  const TCSortedStringList& r = registry();
  for (int i = 0; i < r.count(); ++i) {
    const auto* d = static_cast<const TCFlagsBoxDescriptor*>(r.at(i));
    if (!xmlIsName(d->c_str())) continue;
    // An alias is written as a reference to its source without its own fields, so loading rebuilds
    // it from that source.
    if (!d->aliasName().isEmpty()) {
      TCString alias;
      if (!xmlEscapeAttr(d->aliasName().c_str(), alias)) continue;
      out.add(TCString::format("    <%s alias =\"%s\" />", d->c_str(), alias.c_str()));
      continue;
    }
    out.add(TCString::format("    <%s>", d->c_str()));
    toXMLFBDescriptor(out, d);
    out.add(TCString::format("    </%s>", d->c_str()));
  }
}
