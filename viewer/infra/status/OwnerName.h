#pragma once
// The owner of an object as messages name it: its common name (or the surname or the
// organisation the object's name falls back to), else its key identifier, so that no message
// names an owner with an empty text.
#include "zelrtl2/translate.h"
#include "zex/ZeX509Base.h"

inline TCString ownerName(TZeX509Base* object) {
  if (object == nullptr) return TCString(zmrTranslateString("неизвестный владелец"));
  TCString name = object->commonName();
  name.trim();
  if (!name.isEmpty()) return name;
  const TCString id = object->getKeyIDStr();
  if (!id.isEmpty()) return TCString(zmrTranslateString("ID ключа ")) + id;
  return TCString(zmrTranslateString("без имени"));
}
