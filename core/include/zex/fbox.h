// Flags-box descriptors: names, captions and a hidden mark for the bits or values
// of a 64-bit flag word. Flags boxes show and edit a word through a descriptor;
// set-type editable entries convert between numbers and member names through the
// descriptor that bears the entry's name. All descriptors live in one registry
// sorted by name (letter case folded), filled from XML configuration and at start.
#pragma once

#include <cstdint>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"

class TCXMLNode;

struct TCFBoxField {
  TCFBoxField() = default;
  TCFBoxField(const char* name, const char* caption, uint64_t value, uint32_t hidden = 0)
      : name(name), caption(caption), value(value), hidden(hidden) {}
  bool isHidden() const { return (hidden & 1) != 0; }

  TCString name;
  TCString caption;
  uint64_t value = 0;
  uint32_t hidden = 0;  // bit 0: not shown by single-value conversions
};

class TCFlagsBoxDescriptor : public TCString {
 public:
  explicit TCFlagsBoxDescriptor(const char* name);
  // fields: an array ended by a field with an empty name.
  TCFlagsBoxDescriptor(const char* name, const TCFBoxField* fields);
  ~TCFlagsBoxDescriptor() override;

  const TCNSCollectionOf<TCFBoxField>& values() const { return fields_; }
  const TCString& aliasName() const { return alias_; }
  void setAliasName(const char* name) { alias_ = name; }

  TCFBoxField* fieldByName(const char* name) const;
  TCFBoxField* fieldByValue(int64_t value) const;
  int64_t valueByName(const char* name) const;  // -1 (all ones) when absent
  TCString captionByName(const char* name) const;

  // A field of the same name (any case) is overwritten; else appended.
  bool addField(const TCFBoxField* field);
  bool addFields(const TCFBoxField* fields);
  bool addField(const char* name, const char* caption, int64_t value);
  // Appends the fields of other whose names are not yet here.
  void updateFrom(const TCFlagsBoxDescriptor* other);

  // multi: the word is a set of one-bit fields; else one field's value.
  TCString textByFlag(int64_t value, bool multi) const;
  TCString captionByFlag(int64_t value, bool multi) const;
  int64_t flagsByText(const char* text, bool multi) const;
  TCString captionByNames(const char* names, bool multi) const;
  TCString captionByValues(const char* values) const;
  TCString captionByValue(const char* text, bool multi) const;

 private:
  TCString byFlag(int64_t value, bool multi, bool captions) const;

  TCNSCollectionOf<TCFBoxField> fields_;
  TCString alias_;
};

// ---- registry
TCFlagsBoxDescriptor* findFBFields(const char* name);
TCFlagsBoxDescriptor* addFBField(const char* descName, const TCFBoxField* field);
TCFlagsBoxDescriptor* addFBFields(const char* descName, const TCFBoxField* fields);
bool addFBAlias(const char* existingName, const char* aliasName);
// Registered descriptors in registry order.
const TCSortedStringList& fbDescriptors();

TCString fbTextByFlag(const char* descName, int64_t value, bool multi);
TCString fbCaptionByFlag(const char* descName, int64_t value, bool multi);
TCString fbCaptionByNames(const char* descName, const char* names, bool multi);
TCString fbCaptionByValues(const char* descName, const char* values);
TCString fbCaptionByValue(const char* descName, const char* text, bool multi);
int64_t fbFlagsByText(const char* descName, const char* text, bool multi);

// ---- XML: under a parent, one element per descriptor named after it, either with
// an "alias" attribute or with one child per field carrying "val" and "capt".
bool fromXMLFBDescriptor(TCXMLNode* element, TCFlagsBoxDescriptor* target);
void addXMLFBDescriptors(TCXMLNode* parent);
void toXMLFBDescriptor(TCStringList& out, const TCFlagsBoxDescriptor* d);
void toXMLAllFBDescriptors(TCStringList& out);
