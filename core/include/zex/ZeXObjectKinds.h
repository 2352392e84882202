// The table of object kinds (zex/ZeXKindTable.h) and the factory of empty
// objects by kind.
#pragma once

#include "zex/ZeXKindTable.h"

class TZeX509Base;

// A new empty object of the kind, owned by the caller; null for a kind that has
// no factory entry or whose class is not part of this build.
TZeX509Base* buildZeXBase(int kind);

// The classes of the object tree register their makers as they are built in;
// the maker gets the kind asked for. Null removes the entry.
using ZeXBaseMaker = TZeX509Base* (*)(int kind);
void registerZeXBaseMaker(int kind, ZeXBaseMaker maker);
