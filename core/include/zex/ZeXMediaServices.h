// What the X.509 objects ask of the key-media registry and the library's
// version: media prefixes and types, the medium's extended-key-usage object,
// the medium record of a token-information extension and the version text
// written into new token information. The registry belongs to the API library
// above the core, which fills this in at its start-up; until then no medium
// is known and the version text is empty.
#pragma once

#include "zelrtl2/tcstring.h"

class TX509v3ExtList;
struct TZeXCFSDevInfo;

class ZeXMediaServices {
 public:
  // Media prefix by media type (by option value when byOptions); empty when unknown.
  virtual TCString tokenPfx(long value, bool byOptions) const = 0;
  // Media type of the first three characters of a name; 0 when unknown.
  virtual long tokenType(const char* name) const = 0;
  // Short name of the medium's extended-key-usage object; empty when none.
  virtual TCString tokenEKUName(long value, bool byOptions) const = 0;
  // The medium record of the list's token-information extension; false without it.
  virtual bool mediaInfo(TX509v3ExtList* list, TZeXCFSDevInfo* info) const = 0;
  virtual TCString apiVersionStr() const = 0;

 protected:
  // Never deleted through the interface: the services are static objects, and
  // a trivial destructor keeps them callable until their library goes.
  ~ZeXMediaServices() = default;
};

// The services in place (the neutral ones before start-up).
const ZeXMediaServices& zexMediaServices();
// Puts services in place (null: the neutral ones again); gives the previous.
const ZeXMediaServices* zexSetMediaServices(const ZeXMediaServices* services);
