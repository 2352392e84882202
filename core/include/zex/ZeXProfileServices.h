// What the X.509 objects ask of the profile registry. The registry sits above
// the objects (it reads profile files and lists), so the objects see it only
// through this interface, which the registry fills in at the core's start-up.
// Until then every answer is neutral: no profile, no flags, empty texts.
#pragma once

#include "zelrtl2/tcstring.h"

class TCXProfileDescriptor;
class TCXExtList;
class TX509v3ExtList;
class TZeX509Name;

class ZeXProfileServices {
 public:
  // The registered profile of an identifier (0: the default profile), or null.
  virtual TCXProfileDescriptor* findProfile(int profileId) const = 0;
  virtual unsigned flags(const TCXProfileDescriptor* profile) const = 0;
  virtual int id(const TCXProfileDescriptor* profile) const = 0;
  // The caption of a profile identifier; empty for 0 and unknown ones.
  virtual TCString captionInt(int profileId) const = 0;
  // The attribute list that makes up a user identifier and the caption as
  // written in the profile file.
  virtual void uidInfo(const TCXProfileDescriptor* profile, TCString& uidMask, TCString& nativeCaption) const = 0;
  // The print header (footer true: footer) of printed pages.
  virtual TCString printText(const TCXProfileDescriptor* profile, bool footer) const = 0;
  // Days before the end of a certificate's key from which its change is due;
  // 0 when the profile leaves it to the default.
  virtual int changeWarnDays(const TCXProfileDescriptor* profile) const = 0;
  // Removes the attributes the profile keeps out of issued certificates.
  virtual void excludeAttributes(const TCXProfileDescriptor* profile, TX509v3ExtList& extensions,
                                 TZeX509Name& subject) const = 0;
  // Adds the editable extension entries to the list; the number of entries,
  // -1 when no registry is in place to read them.
  virtual int mergeExtEntries(TX509v3ExtList& list, TCXExtList* entries) const = 0;

 protected:
  // Never deleted through the interface: the services are static objects, and
  // a trivial destructor keeps them callable until their library goes.
  ~ZeXProfileServices() = default;
};

// The services in place (the neutral ones before start-up).
const ZeXProfileServices& zexProfileServices();
// Puts services in place (null: the neutral ones again); gives the previous.
const ZeXProfileServices* zexSetProfileServices(const ZeXProfileServices* services);
