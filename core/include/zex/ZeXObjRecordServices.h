// What the object base asks of the registration database: filling the record
// of an object by a mask of fields. The database belongs to the API library
// above the core, which fills this in at its start-up; until then the answer
// is "not supported".
#pragma once

#include <cstdint>

#include "zex/status.h"

class TZeX509Base;
class TZeX509ObjInfo;

class ZeXObjRecordServices {
 public:
  virtual ZEXSTATUS assignObjInfo(TZeX509ObjInfo* info, TZeX509Base* object, uint64_t mask) const = 0;

 protected:
  // Never deleted through the interface: the services are static objects, and
  // a trivial destructor keeps them callable until their library goes.
  ~ZeXObjRecordServices() = default;
};

// The services in place (the neutral ones before start-up).
const ZeXObjRecordServices& zexObjRecordServices();
// Puts services in place (null: the neutral ones again); gives the previous.
const ZeXObjRecordServices* zexSetObjRecordServices(const ZeXObjRecordServices* services);
