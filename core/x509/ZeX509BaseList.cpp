/*
 * Keeps heap objects derived from TZeX509Base in an owning collection whose entries are told apart
 * by class and identifier text. Insertion takes over the object and first frees an entry with the
 * same pair. The searches return the first match as a borrowed pointer, valid until that entry is
 * freed or replaced. Selection by serial fills another list with duplicates, while moving
 * transfers the objects themselves.
 */
#include "zex/ZeX509BaseList.h"

TZeX509BaseList::TZeX509BaseList(int kind) : TCNSCollection(64, 128), kind_(kind) {}

TZeX509BaseList::~TZeX509BaseList() { shutDown(); }

void TZeX509BaseList::freeItem(void* item) { delete static_cast<TZeX509Base*>(item); }

void* TZeX509BaseList::newItem() { return buildZeXBase(kind_); }

TZeX509AnyList::TZeX509AnyList() : TZeX509BaseList(ZEX_KIND_ASN1) {}
TZeX509AnyList::~TZeX509AnyList() = default;

int TZeX509AnyList::insert(void* item) {
  TZeX509Base* obj = static_cast<TZeX509Base*>(item);
  if (obj == nullptr) return -1;
  int here = indexOf(obj);
  if (here >= 0) return here;  // replacing it by itself would destroy it
  // An object with an empty identifier skips the replacement search, so several of them can stay
  // side by side.
  TCString id = obj->getDBIDStr();
  if (!id.isEmpty()) {
    for (int i = 0; i < count(); ++i) {
      TZeX509Base* o = at(i);
      if (o->getClass() == obj->getClass() && o->getDBIDStr() == id) {
        free(i);
        break;
      }
    }
  }
  return TCNSCollection::insert(obj);
}

// An empty key is no key: objects without an identifier match nothing.
TZeX509Base* TZeX509AnyList::findObject(int kind, const TCASN1Integer& serial) const {
  if (serial.empty()) return nullptr;
  for (int i = 0; i < count(); ++i) {
    TZeX509Base* o = at(i);
    if (o->getClass() == kind && o->getSerial().compare(serial) == 0) return o;
  }
  return nullptr;
}

TZeX509Base* TZeX509AnyList::findObject(int kind, const TCASN1OctetString& keyID) const {
  if (keyID.empty()) return nullptr;
  for (int i = 0; i < count(); ++i) {
    TZeX509Base* o = at(i);
    if (o->getClass() == kind && o->getKeyID().compare(keyID) == 0) return o;
  }
  return nullptr;
}

TZeX509Base* TZeX509AnyList::findObject(int kind, const char* dbID) const {
  if (dbID == nullptr || *dbID == '\0') return nullptr;
  for (int i = 0; i < count(); ++i) {
    TZeX509Base* o = at(i);
    if (o->getClass() == kind && o->getDBIDStr() == dbID) return o;
  }
  return nullptr;
}

int TZeX509AnyList::selectBySerilal(const TCASN1Integer& serial, TZeX509AnyList& out) const {
  if (&out == this) return 0;  // emptying out would destroy the objects searched
  out.freeAll();
  if (serial.empty()) return 0;
  for (int i = 0; i < count(); ++i) {
    TZeX509Base* o = at(i);
    if (o->getSerial().compare(serial) != 0) continue;
    // This insert can replace an earlier copy of the same class and identifier, so the result is
    // out.count() and not the number of matches.
    if (TZeX509Base* copy = o->duplicate()) out.insert(copy);
  }
  return out.count();
}

int TZeX509AnyList::selectBySerilalStr(const char* hexText, TZeX509AnyList& out) const {
  TCASN1Integer serial;
  if (hexText == nullptr || *hexText == '\0' || !serial.fromHex(hexText)) return 0;
  return selectBySerilal(serial, out);
}

// Each object leaves list before it enters here, so it never has two owners; an entry here with
// the same class and identifier is freed.
void TZeX509AnyList::moveFrom(TZeX509BaseList& list) {
  if (&list == this) return;
  while (list.count() > 0) insert(list.remove(0));
}
