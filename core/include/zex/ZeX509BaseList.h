// Owning lists of objects of the class tree: of one kind, or of mixed kinds
// found by kind and serial number, key identifier or database identifier.
#pragma once

#include "zelrtl2/lists.h"
#include "zex/ZeX509Base.h"

class TZeX509BaseList : public TCNSCollection {
 public:
  explicit TZeX509BaseList(int kind = ZEX_KIND_BASE);
  ~TZeX509BaseList() override;

  void freeItem(void* item) override;
  void* newItem() override;
  using TCNSCollection::insert;

  TZeX509Base* at(int index) const { return static_cast<TZeX509Base*>(TCNSCollection::at(index)); }
  TZeX509Base* operator[](int index) const { return at(index); }
  void setClass(int kind) { kind_ = kind; }
  int getClass() const { return kind_; }

 protected:
  int kind_;
};

class TZeX509AnyList : public TZeX509BaseList {
 public:
  TZeX509AnyList();
  ~TZeX509AnyList() override;

  // Adds the object (the list owns it), first removing and destroying an object
  // of the same kind with the same database identifier. An object already in
  // the list stays as it is; objects without an identifier never replace one
  // another. The index of the object, -1 for null.
  int insert(void* item) override;
  int insert(TZeX509Base* object) { return insert(static_cast<void*>(object)); }

  TZeX509Base* findObject(int kind, const TCASN1Integer& serial) const;
  TZeX509Base* findObject(int kind, const TCASN1OctetString& keyID) const;
  TZeX509Base* findObject(int kind, const char* dbID) const;
  TZeX509Base* findIssuer(const TCASN1OctetString& keyID) const {
    return findObject(ZEX_KIND_X509, keyID);
  }
  // Copies of every object whose serial number equals the serial, into out
  // (emptied first); how many.
  int selectBySerilal(const TCASN1Integer& serial, TZeX509AnyList& out) const;
  // The same with a hexadecimal serial; 0 (out untouched) when not hexadecimal.
  int selectBySerilalStr(const char* hexText, TZeX509AnyList& out) const;
  void moveFrom(TZeX509BaseList& list);
};
