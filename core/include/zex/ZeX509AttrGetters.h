// Attribute getters: values of any X.509 object by a textual attribute name
// (tax number, e-mail, key identifiers, subject line, DER for directories...),
// kept in one process-wide registry filled at start-up.
#pragma once

#include "zelrtl2/tcstring.h"
#include "zex/asn1time.h"

class TZeX509Base;

// True when it produced a value.
using TZeXAttrGetter = bool (*)(const char* name, TCString& out, const TZeX509Base* object);

// Finds or adds name and sets its getter (none allowed).
void addXAttrGetter(const char* name, TZeXAttrGetter getter);
// The registered getter; none when the name is absent or has none.
TZeXAttrGetter findXGetter(const char* name);
// One name: "subj.<entry>" and "iss.<entry>" read the subject or issuer entry
// (short name, long name or dotted OID); other names go through their getter,
// else read the subject entry of that name.
TCString getX509Par(const TCString& name, const TZeX509Base* object);
// Names joined by '+' (blanks around them ignored): the values concatenated.
TCString getX509Arg(const TCString& names, const TZeX509Base* object);

// Stored for callers; the getters here do not read it.
void setADTimeMode(unsigned mode);
unsigned getADTimeMode();
// The content characters of the time as it is stored.
TCString timeToADFormat(const TCASN1Time& t);

extern "C" {
// Empties the registry and registers the default getters; puts the object
// base's attribute services (getX509Par) in place.
void initDefXAttrGetters();
}
