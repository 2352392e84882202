// The system descriptor: the program's XML configuration (profiles, default extension format,
// new-key items, certificate lifetime, flag descriptors, application switches and service
// paths), found through configuration macros and loaded once at start into one process-wide
// parser; and the objects file beside it, whose elements each describe one object identifier
// that is registered with the core before the descriptor is read.
#pragma once

#include <cstdint>

#include "zelrtl2/tcstring.h"
#include "zex/xml_node.h"
#include "zex/xml_parser.h"

// One object identifier of the objects file: the element's name is the short name.
class TZeXOIDNode : public TCXMLNode {
 public:
  TZeXOIDNode(const char* name, const char** attrs) : TCXMLNode(name, attrs) {}
  TCXMLNode* newObject(const char* name) override;

  // Takes the names, identifier, value type (else the extended-key-usage value) and critical
  // flag from the element; true when short name, long name and identifier are all present.
  bool readAttributes();
  // Registers the object with the core (and its extension format when asked); false for an
  // incomplete node, true at once when registered already.
  bool registerObject(bool withFormat);
  // "%s%s?%s|%s:": "!" for a critical object, the short name, the value type's name, the long name.
  TCString extensionFormat() const;

  const TCString& shortName() const { return sn_; }
  const TCString& longName() const { return ln_; }
  const TCString& identifier() const { return oid_; }
  int nid() const { return nid_; }
  uint32_t value() const { return value_; }
  bool critical() const { return critical_; }

 private:
  TCString sn_;
  TCString ln_;
  TCString oid_;
  int nid_ = 0;
  uint32_t value_ = 0;  // the value type, or the extended-key-usage value when none is given
  bool critical_ = false;
};

// The objects file ("ZeX509_objects.xcfg"): root "objects", one TZeXOIDNode per child.
class TZeXOIDsList : public TCXMLNodeParser {
 public:
  TZeXOIDsList();
  ~TZeXOIDsList() override = default;

  TCXMLNode* createNode(const char* name, const char** attrs) override;
  // Parses the file (0 on success); with registerFormats, registers every object with its format.
  ZEXSTATUS load(const char* fileName, bool registerFormats);
  using TCXMLNodeParser::load;
  int count() const;
  TZeXOIDNode* at(int index) const;
};

// readAttributes and, when complete, registerObject for each child of the list's root in
// order; the number registered.
int registerObjects(TZeXOIDsList& list, bool withFormats);

// The descriptor's file: "<XCFG>/<APPL>.xcfg" when APPL is set and that file exists, else
// "<XCFG>/" + APPLFILENAME with the extension ".xcfg" (whether it exists or not). ldapFile,
// when given, receives "<XCFG>/ldap.xcfg".
TCString getSystemConfigFileName(TCString* ldapFile = nullptr);
// The start sequence: objects, descriptor, integrity of "zpkix" (with check 1 and the
// integrity switch on), profiles and defaults, flag descriptors, printable keys.
bool loadSystemConfig(const char* fileName, int check);
// Profiles, password rules, default profile, extension format, new-key items, lifetime.
bool loadSystemDefaults(TCXMLNode* root);

// Values of the loaded descriptor by path; the default before a load or when missing.
TCString getSystemConfigString(const char* path, const char* def);
bool getSystemConfigBool(const char* path, bool def);
TCXMLNodeParser* systemDescriptor();

// The integrity switch (on at start; the command line's "-nch" turns it off).
void setSystemConfigCheck(bool on);
bool systemConfigCheck();

// The file name with the current language's suffix ("_<language id>") before its extension.
TCString trAddFNLangSuffix(const char* fileName);
