/*
 * Turns an attribute name into a string read from a certificate object. initDefXAttrGetters fills
 * a sorted registry that keeps a getter function pointer in the tag of each name, then installs a
 * service object through which other code reaches the same lookup. getX509Par tries a "subj." or
 * "iss." prefix first, then the registry, and last an entry of the subject name; getX509Arg joins
 * several such results. Until the initialiser has run or getters have been added, plain names are
 * looked up only in the subject name. Results may be raw bytes, so their length matters.
 */
#include "zex/ZeX509AttrGetters.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>

#include "zelrtl2/lists.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ossl_ptr.h"
#include "zex/x509_entries.h"

namespace {

// Built on first use: the load entry fills it, possibly before this unit's
// static objects would be constructed.
TCSortedStringList& registry() {
  static TCSortedStringList list(32, 16);
  return list;
}

unsigned gADTimeMode = 0;

// Getters receive a const object, while the object's accessors are called through a non-const
// pointer.
TZeX509Base* mut(const TZeX509Base* o) { return const_cast<TZeX509Base*>(o); }

// Copies binary content by length, so zero bytes inside it survive. An empty string is a failure
// and leaves out untouched.
bool assignRaw(TCString& out, const TCASN1OctetString& v) {
  if (v.getLength() <= 0 || !v.getData()) return false;
  out.assign(reinterpret_cast<const char*>(v.getData()), static_cast<size_t>(v.getLength()));
  return true;
}

// Reads a subject directory attribute by its short name; an empty value counts as absent.
bool sda(const char* shortName, TCString& out, const TZeX509Base* o) {
  out = getSubjectDirAttributeStrBySN(mut(o), shortName);
  return !out.isEmpty();
}

// Gives null for any object that is not a certificate, so getters for certificate-only fields must
// test the result. The object itself must not be null, which getX509Par checks before any getter
// runs.
TZeX509* asCertificate(const TZeX509Base* o) {
  return o->getClass() == ZEX_KIND_X509 ? dynamic_cast<TZeX509*>(mut(o)) : nullptr;
}

TCString nameLine(TZeX509Name* name) {
  if (!name) return TCString();
  TCX509NameList list(*name);
  list.prepareValues2DN(0);
  return list.bkOneLine(',', 0);
}

// Prefers the algorithm identifier stored beside the public key and falls back to the type of the
// decoded key. The result is an empty string when neither is available.
TCString keyAlgorithmOid(const TZeX509Base* o) {
  TZeX509Base* m = mut(o);
  const ASN1_OBJECT* alg = nullptr;
  if (X509_PUBKEY* pk = m->getX509_PUBKEY()) {
    ASN1_OBJECT* a = nullptr;
    // A get0 call lends a pointer into pk, so the algorithm object must not be freed here.
    if (X509_PUBKEY_get0_param(&a, nullptr, nullptr, nullptr, pk) == 1) alg = a;
  }
  if (!alg) {
    EVP_PKEY* key = m->getPubKey();
    if (!key) return TCString();
    alg = OBJ_nid2obj(EVP_PKEY_get_base_id(key));
  }
  char buf[128];
  // The last argument asks for the dotted number instead of a name. OBJ_obj2txt returns the full
  // length needed even when it had to cut the text, so a result of 128 or more is rejected rather
  // than returned truncated.
  const int n = alg ? OBJ_obj2txt(buf, sizeof(buf), alg, 1) : 0;
  return n > 0 && n < static_cast<int>(sizeof(buf)) ? TCString(buf) : TCString();
}

// ---- the default getters ----

bool gTIN(const char*, TCString& out, const TZeX509Base* o) {
  // The subject's "TINUA-" serial number first, else the directory attribute.
  return mut(o)->get_INNStr(out, true) || mut(o)->get_INNStr(out, false);
}
// The second source is read only when the first one reports nothing.
bool gEDRPOU(const char*, TCString& out, const TZeX509Base* o) {
  return mut(o)->get_EDRPOUStr(out, true) || mut(o)->get_EDRPOUStr(out, false);
}
bool gSdaTIN(const char*, TCString& out, const TZeX509Base* o) { return sda("TIN", out, o); }
bool gSdaEDRPOU(const char*, TCString& out, const TZeX509Base* o) { return sda("EDRPOU_Code", out, o); }
bool gSdaUnzr(const char*, TCString& out, const TZeX509Base* o) { return sda("unzr", out, o); }
bool gSdaExtUser(const char*, TCString& out, const TZeX509Base* o) { return sda("zelmarExtUserID", out, o); }
bool gSdaPsp(const char*, TCString& out, const TZeX509Base* o) { return sda("zelmarPSPNumber", out, o); }
bool gEmail(const char*, TCString& out, const TZeX509Base* o) {
  out = mut(o)->getEmail(0);
  return !out.isEmpty();
}
bool gKeyID(const char*, TCString& out, const TZeX509Base* o) { return assignRaw(out, mut(o)->getKeyID()); }
bool gIssuerKeyID(const char*, TCString& out, const TZeX509Base* o) {
  return assignRaw(out, mut(o)->getIssuerKeyID());
}
// Without an issuer key ID, a CA certificate reports its own key ID; other objects fail.
// gIssuerKeyID has no such fallback.
bool gAuthorityKeyID(const char*, TCString& out, const TZeX509Base* o) {
  if (assignRaw(out, mut(o)->getIssuerKeyID())) return true;
  TZeX509* c = asCertificate(o);
  return c && c->isCA() && assignRaw(out, mut(o)->getKeyID());
}
// Fails only for objects that are not certificates; an empty time still counts as success.
bool gNotBefore(const char*, TCString& out, const TZeX509Base* o) {
  TZeX509* c = asCertificate(o);
  if (!c) return false;
  out = timeToADFormat(c->getNotBefore());
  return true;
}
bool gNotAfter(const char*, TCString& out, const TZeX509Base* o) {
  TZeX509* c = asCertificate(o);
  if (!c) return false;
  out = timeToADFormat(c->getNotAfter());
  return true;
}
bool gSubject(const char*, TCString& out, const TZeX509Base* o) {
  out = nameLine(mut(o)->getSubject());
  return true;
}
bool gIssuer(const char*, TCString& out, const TZeX509Base* o) {
  out = nameLine(mut(o)->getIssuer());
  return true;
}
bool gSerial(const char*, TCString& out, const TZeX509Base* o) {
  out = mut(o)->getSerial().toDec();
  return true;
}
// The encoding is a buffer owned here and released by the smart pointer, so its bytes are copied
// out by length.
bool gDER(const char*, TCString& out, const TZeX509Base* o) {
  int length = 0;
  ze::OsslBytesPtr der(mut(o)->i2d(&length));
  if (!der) return false;
  if (length > 0) out.assign(reinterpret_cast<const char*>(der.get()), static_cast<size_t>(length));
  return length > 0;
}
bool gKeyAlgorithm(const char*, TCString& out, const TZeX509Base* o) {
  out = keyAlgorithmOid(o);
  return !out.isEmpty();
}
bool gEncodeAlgorithm(const char* n, TCString& out, const TZeX509Base* o) {
  return asCertificate(o) && gKeyAlgorithm(n, out, o);
}
bool gKeyIDText(const char*, TCString& out, const TZeX509Base* o) {
  out = mut(o)->getKeyIDStr();
  return true;
}
// This is the serialNumber entry inside the subject's name, not the certificate's own serial
// number, which gSerial returns in decimal.
bool gSubjSerial(const char*, TCString& out, const TZeX509Base* o) {
  TZeX509Name* n = mut(o)->getSubject();
  out = n ? n->entryBySn("serialNumber") : TCString();
  return !out.isEmpty();
}
bool gIssuerSerial(const char*, TCString& out, const TZeX509Base* o) {
  TZeX509Name* n = mut(o)->getIssuer();
  out = n ? n->entryBySn("serialNumber") : TCString();
  return !out.isEmpty();
}

TCString entryOf(TZeX509Name* name, const TCString& entry) { return name ? name->entryBySn(entry) : TCString(); }

class GetterAttrServices final : public ZeXAttrServices {
 public:
  TCString attribute(TZeX509Base* object, const char* name) const override {
    return getX509Par(TCString(name), object);
  }
};
// Constant initialisation makes the object usable before dynamic initialisers run, and its static
// lifetime keeps the installed pointer valid.
constinit const GetterAttrServices kAttrServices;

}  // namespace

// Adding a known name again keeps its list item and only swaps the getter.
void addXAttrGetter(const char* name, TZeXAttrGetter getter) {
  if (!name) return;
  TCSortedStringList& r = registry();
  int i = r.find(name);
  if (i < 0) {
    auto* item = new TCString(name);
    i = r.insert(item);
    if (i < 0) return;
  }
  r.at(i)->setTag(reinterpret_cast<intptr_t>(getter));
}

// A name registered with a null getter gives the same result as an unknown one.
TZeXAttrGetter findXGetter(const char* name) {
  if (!name) return nullptr;
  const TCSortedStringList& r = registry();
  const int i = r.find(name);
  return i < 0 ? nullptr : reinterpret_cast<TZeXAttrGetter>(r.at(i)->tag());
}

TCString getX509Par(const TCString& name, const TZeX509Base* object) {
  if (!object) return TCString();
  const int dot = name.charPos('.');
  // The dot must have something before it, so ".CN" is not split. "subj.CN" reads CN from the
  // subject, and "subj." gives an empty string. A different prefix falls through with the whole
  // name, so registered names may contain dots.
  if (dot > 0) {
    const TCString prefix = name.subString(0, dot);
    const TCString rest = name.subString(dot + 1);
    if (rest.isEmpty()) return TCString();
    if (prefix.equalsIC("subj")) return entryOf(mut(object)->getSubject(), rest);
    if (prefix.equalsIC("iss")) return entryOf(mut(object)->getIssuer(), rest);
  }
  if (TZeXAttrGetter g = findXGetter(name.c_str())) {
    TCString out;
    // The getter's result is ignored: out starts empty, and whatever it holds is returned. A
    // registered getter that finds nothing does not fall back to the subject entry below.
    g(name.c_str(), out, object);
    return out;
  }
  return entryOf(mut(object)->getSubject(), name);
}

// Parts are trimmed and joined without a separator: "subj.SN + subj.GN" puts the two values
// directly together, and a missing one adds nothing.
TCString getX509Arg(const TCString& names, const TZeX509Base* object) {
  if (names.charPos('+') < 0) return getX509Par(names, object);
  TCStringList parts;
  parts.assignText(names.c_str(), "+");
  TCString out;
  for (int i = 0; i < parts.count(); ++i) {
    TCString part = *parts.at(i);
    out += getX509Par(part.trim(), object);
  }
  return out;
}

void setADTimeMode(unsigned mode) { gADTimeMode = mode; }
unsigned getADTimeMode() { return gADTimeMode; }

// Copies the characters of the ASN.1 time as they are encoded, without converting the format or
// the zone; a missing or empty time gives an empty string.
TCString timeToADFormat(const TCASN1Time& t) {
  const ASN1_STRING* s = const_cast<TCASN1Time&>(t).get(false);
  if (!s || ASN1_STRING_length(s) <= 0) return TCString();
  return TCString(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
}

extern "C" void initDefXAttrGetters() {
  // Clearing first makes a repeated call start afresh, but it also drops getters added from
  // outside, so those must be added after this call.
  registry().freeAll();
  struct Row {
    const char* name;
    TZeXAttrGetter getter;
  };
  // Several names may share one getter. The rows with a null getter occupy their names without a
  // function, so getX509Par goes on to look for them as subject entries.
  static const Row rows[] = {
      {"TIN", gTIN},
      {"EDRPOUCode", gEDRPOU},
      {"ext_DRFOUCode", gSdaTIN},
      {"ext_EDRPOUCode", gSdaEDRPOU},
      {"unzr", gSdaUnzr},
      {"zelmarExternalUserID", gSdaExtUser},
      {"email", gEmail},
      {"x509subjectKeyIdentifier", gKeyID},
      {"x509authorityKeyIdentifier", gAuthorityKeyID},
      {"x509validityNotBefore", gNotBefore},
      {"x509validityNotAfter", gNotAfter},
      {"x509subject", gSubject},
      {"x509issuer", gIssuer},
      {"x509serialNumber", gSerial},
      {"x509authorityCertSerialNumber", gIssuerKeyID},
      {"zelmarX509ActiveKeyID", gKeyID},
      {"userCertificate", gDER},
      {"caCertificate", gDER},
      {"userCertificate;binary", gDER},
      {"caCertificate;binary", gDER},
      {"x509subjectPublicKeyInfoAlgo", gKeyAlgorithm},
      {"zelmar509EncodeAlgorithm", gEncodeAlgorithm},
      {"xcrt", gKeyIDText},
      {"x509FullcRLDistributionPointURI", nullptr},
      {"x509policyInformationIdentifier", nullptr},
      {"subjSerial", gSubjSerial},
      {"pspNumber", gSdaPsp},
      {"issuerSerial", gIssuerSerial},
  };
  for (const Row& r : rows) addXAttrGetter(r.name, r.getter);
  zexSetAttrServices(&kAttrServices);
}
