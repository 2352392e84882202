// Crypto-parameter templates.
#include "zex/p12Template.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include "zelrtl2/files.h"
#include "zelrtl2/messages.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXP12Bag.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/zelmar_engine.h"
#include "zex/zlog.h"

extern "C" {

// Defines the ASN.1 form of a template that lists crypto parameter sets, key profiles,
// certificates and attributes, and the code that edits, searches and stores it. Profiles refer to
// parameter sets by OID, so a lookup goes from profile number to profile, then to its signature or
// key agreement choice, then to the set with that OID. TZeXP12Template owns the decoded tree and
// keeps two borrowed pointers to the entries numbered 0, which serve as fallbacks and must be
// looked up again when the lists change. On disk the template's DER travels in a secret bag of a
// PKCS#12 container: loading unpacks the bag into TZeXP12Template::d2i, and packing runs the
// opposite way.
ASN1_SEQUENCE(PKCS12_CRYPTO_PARS) = {
  ASN1_SIMPLE(PKCS12_CRYPTO_PARS, id, ASN1_OBJECT),
  ASN1_SIMPLE(PKCS12_CRYPTO_PARS, parameters, X509_ALGOR),
  ASN1_OPT(PKCS12_CRYPTO_PARS, caption, ASN1_UTF8STRING),
} ASN1_SEQUENCE_END(PKCS12_CRYPTO_PARS)
IMPLEMENT_ASN1_FUNCTIONS(PKCS12_CRYPTO_PARS)
PKCS12_CRYPTO_PARS* PKCS12_CRYPTO_PARS_dup(const PKCS12_CRYPTO_PARS* x) {
  // Copies by encoding to DER and decoding again, so the result shares no memory with x and the
  // caller must free it.
  return static_cast<PKCS12_CRYPTO_PARS*>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS12_CRYPTO_PARS), x));
}

// The position of an alternative here is the value OpenSSL keeps in the structure's type field, so
// reordering these lines changes the meaning of type. In DER the three forms are told apart by a
// bare OID, tag [0] and tag [1].
ASN1_CHOICE(PKCS12_crypto_pars_id) = {
  ASN1_SIMPLE(PKCS12_crypto_pars_id, value.single, ASN1_OBJECT),
  ASN1_EXP_SET_OF(PKCS12_crypto_pars_id, value.array, ASN1_OBJECT, 0),
  ASN1_EXP_SEQUENCE_OF(PKCS12_crypto_pars_id, value.sarray, ASN1_OBJECT, 1),
} ASN1_CHOICE_END(PKCS12_crypto_pars_id)
IMPLEMENT_ASN1_FUNCTIONS(PKCS12_crypto_pars_id)

ASN1_SEQUENCE(PKCS12_PROFILE_ATTRIBUTE) = {
  ASN1_SIMPLE(PKCS12_PROFILE_ATTRIBUTE, attribute_id, ASN1_OBJECT),
  ASN1_OPT(PKCS12_PROFILE_ATTRIBUTE, parameter, ASN1_ANY),
} ASN1_SEQUENCE_END(PKCS12_PROFILE_ATTRIBUTE)
IMPLEMENT_ASN1_FUNCTIONS(PKCS12_PROFILE_ATTRIBUTE)

ASN1_SEQUENCE(PKCS12_PROFILE_TEMPLATE) = {
  ASN1_SIMPLE(PKCS12_PROFILE_TEMPLATE, profile_id, ASN1_OBJECT),
  ASN1_SIMPLE(PKCS12_PROFILE_TEMPLATE, description, ASN1_UTF8STRING),
  ASN1_SIMPLE(PKCS12_PROFILE_TEMPLATE, sign_pars, PKCS12_crypto_pars_id),
  ASN1_EXP_OPT(PKCS12_PROFILE_TEMPLATE, ka_pars, PKCS12_crypto_pars_id, 0),
  ASN1_EXP_SEQUENCE_OF_OPT(PKCS12_PROFILE_TEMPLATE, attributes, PKCS12_PROFILE_ATTRIBUTE, 1),
} ASN1_SEQUENCE_END(PKCS12_PROFILE_TEMPLATE)
IMPLEMENT_ASN1_FUNCTIONS(PKCS12_PROFILE_TEMPLATE)
PKCS12_PROFILE_TEMPLATE* PKCS12_PROFILE_TEMPLATE_dup(const PKCS12_PROFILE_TEMPLATE* x) {
  // A DER round trip, as in PKCS12_CRYPTO_PARS_dup: a profile that cannot be encoded cannot be
  // copied and gives null.
  return static_cast<PKCS12_PROFILE_TEMPLATE*>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS12_PROFILE_TEMPLATE), x));
}

// The two lists without OPT exist, possibly empty, in every template that
// PKCS12_CRYPTO_TEMPLATE_new makes. certList and attributes are optional and stay null until
// something is added, so code that touches them has to check for null.
ASN1_SEQUENCE(PKCS12_CRYPTO_TEMPLATE) = {
  ASN1_SIMPLE(PKCS12_CRYPTO_TEMPLATE, version, ASN1_INTEGER),
  ASN1_SEQUENCE_OF(PKCS12_CRYPTO_TEMPLATE, crypto_pars, PKCS12_CRYPTO_PARS),
  ASN1_SEQUENCE_OF(PKCS12_CRYPTO_TEMPLATE, profiles, PKCS12_PROFILE_TEMPLATE),
  ASN1_EXP_SEQUENCE_OF_OPT(PKCS12_CRYPTO_TEMPLATE, certList, X509, 0),
  ASN1_EXP_SEQUENCE_OF_OPT(PKCS12_CRYPTO_TEMPLATE, attributes, X509_ATTRIBUTE, 1),
} ASN1_SEQUENCE_END(PKCS12_CRYPTO_TEMPLATE)
IMPLEMENT_ASN1_FUNCTIONS(PKCS12_CRYPTO_TEMPLATE)
PKCS12_CRYPTO_TEMPLATE* PKCS12_CRYPTO_TEMPLATE_dup(const PKCS12_CRYPTO_TEMPLATE* x) {
  // Copies the whole tree through DER, including the certificates, so the two templates can be
  // changed and freed independently.
  return static_cast<PKCS12_CRYPTO_TEMPLATE*>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS12_CRYPTO_TEMPLATE), x));
}

}  // extern "C"

namespace {

// The certificate is already in the template.
constexpr ZEXSTATUS kCertAlreadyThere = 0xC0900007;

using ParsPtr = ze::OsslPtr<PKCS12_CRYPTO_PARS, PKCS12_CRYPTO_PARS_free>;
using ParsIdPtr = ze::OsslPtr<PKCS12_crypto_pars_id, PKCS12_crypto_pars_id_free>;
using ProfilePtr = ze::OsslPtr<PKCS12_PROFILE_TEMPLATE, PKCS12_PROFILE_TEMPLATE_free>;
using ProfileAttrPtr = ze::OsslPtr<PKCS12_PROFILE_ATTRIBUTE, PKCS12_PROFILE_ATTRIBUTE_free>;
using X509AttrPtr = ze::OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;

// Takes the length from the ASN.1 string rather than looking for a terminating zero. The bytes are
// passed on as they stand, whatever the string type.
TCString asText(const ASN1_STRING* s) {
  // Null and zero length both give an empty text, so callers cannot tell an absent string from an
  // empty one.
  if (s == nullptr || ASN1_STRING_length(s) <= 0) return {};
  return TCString(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
}

// Null text becomes an empty string, so a null result means that allocation failed. The bytes are
// not checked for being valid UTF-8.
ze::Asn1StringPtr utf8Of(const char* text) {
  ze::Asn1StringPtr s(ASN1_UTF8STRING_new());
  // Length -1 makes OpenSSL measure the text with strlen.
  if (s && ASN1_STRING_set(s.get(), text != nullptr ? text : "", -1) != 1) s.reset();
  return s;
}

// The decimal number of a whole item (spaces around it allowed); -1 otherwise.
long numberOf(std::string item) {
  while (!item.empty() && isspace(static_cast<unsigned char>(item.back()))) item.pop_back();
  // After the trailing spaces, count the leading ones and cut them off in one step. Thus " 12 "
  // gives 12, while "1 2" keeps its inner space and is refused by the digit check.
  size_t at = 0;
  while (at < item.size() && isspace(static_cast<unsigned char>(item[at]))) ++at;
  item.erase(0, at);
  // At most nine digits are accepted, so the largest result, 999999999, fits a 32-bit int and the
  // callers' casts lose nothing. Leading zeros count towards the nine.
  if (item.empty() || item.size() > 9) return -1;
  for (char c : item)
    if (!isdigit(static_cast<unsigned char>(c))) return -1;
  // Only digits are left here, so strtol cannot stop early or meet a sign. Callers can therefore
  // take any negative result as a refusal.
  return std::strtol(item.c_str(), nullptr, 10);
}

// The OIDs of a choice in order.
std::vector<const ASN1_OBJECT*> oidsOf(const PKCS12_crypto_pars_id* c) {
  // The vector holds borrowed pointers into the choice. They become invalid when the choice is
  // freed or replaced.
  std::vector<const ASN1_OBJECT*> out;
  if (c == nullptr) return out;
  if (c->type == PKCS12T_PARS_SINGLE) {
    if (c->value.single != nullptr) out.push_back(c->value.single);
    return out;
  }
  // The set and the sequence differ in the union member and the encoding, but both are read as a
  // stack. For a null stack sk_ASN1_OBJECT_num gives -1 and the loop does not run.
  STACK_OF(ASN1_OBJECT)* s = c->type == PKCS12T_PARS_SET ? c->value.array : c->value.sarray;
  for (int i = 0; i < sk_ASN1_OBJECT_num(s); ++i) out.push_back(sk_ASN1_OBJECT_value(s, i));
  return out;
}

// Treats the big-endian and little-endian DSTU 4145 identifiers as one algorithm, so that
// comparisons need to test just one of them.
int foldDstu(int nid) { return nid == NID_dstu4145be ? NID_dstu4145le : nid; }

// Wider than foldDstu: it also accepts the NIDs recognised by isKDSTU4145_nid, which foldDstu
// leaves distinct.
bool isDstu(int nid) { return foldDstu(nid) == NID_dstu4145le || isKDSTU4145_nid(nid); }

// For RSA entries in a template the integer is the key size in bits, which setPKCS12pars passes to
// setRSA_bits. A parameter of another type, such as NULL, gives 0, which callers read as "no size
// given". alg must not be null.
long integerParamOf(const X509_ALGOR* alg) {
  const void* pval = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  if (ptype != V_ASN1_INTEGER || pval == nullptr) return 0;
  return ASN1_INTEGER_get(static_cast<const ASN1_INTEGER*>(pval));
}

// A null algorithm and an OID unknown to OpenSSL both give NID_undef, so callers need no separate
// null check.
int algNidOf(const X509_ALGOR* alg) {
  const ASN1_OBJECT* o = nullptr;
  if (alg == nullptr) return NID_undef;
  X509_ALGOR_get0(&o, nullptr, nullptr, alg);
  return OBJ_obj2nid(o);
}

// Whether a candidate set's algorithm suits a certificate key's: the same
// algorithm (for RSA also the same integer parameter when value is given), or
// with value 0 both of the DSTU 4145 family or both outside it.
bool isSutablePars(const X509_ALGOR* candidate, long value, const X509_ALGOR* certificate) {
  // For an RSA certificate with value 2048, a 2048 candidate passes and a 4096 one fails. For an
  // EC certificate, value 1 accepts just EC, since the last return needs value 0; with value 0 any
  // candidate outside the DSTU family passes too.
  const int a = foldDstu(algNidOf(candidate));
  const int b = foldDstu(algNidOf(certificate));
  // Two unknown algorithms both map to NID_undef, which must not count as being the same, so they
  // are left to the family test.
  if (a != NID_undef && a == b) {
    if (a == EVP_PKEY_RSA && value != 0) return integerParamOf(candidate) == value;
    return true;
  }
  return value == 0 && isDstu(a) == isDstu(b);
}

// Gives 0 for a missing or unreadable time, the same value that getModificationTime uses for "no
// time".
time_t timeOf(const ASN1_TIME* t) {
  struct tm tm {};
  // The null check has to come first, because ASN1_TIME_to_tm fills in the current time when it is
  // given null.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  // ASN.1 times are in UTC, hence timegm and not mktime, which would apply the local time zone.
  return timegm(&tm);
}

}  // namespace

// ---- structure functions ------------------------------------------------------------

ASN1_OBJECT* mk_asn1_object(const char* base, int n) {
  // Joins the arc and the number: base "1.2.3" with n 5 gives the OID 1.2.3.5. A negative n gives
  // null, and the lookups built on this then find nothing. The caller owns the object.
  if (base == nullptr || n < 0) return nullptr;
  char text[128];
  std::snprintf(text, sizeof text, "%s.%d", base, n);
  // The flag 1 admits the dotted numeric form alone, so the text is not looked up as an object
  // name.
  return OBJ_txt2obj(text, 1);
}

// Parses a comma-separated list of set numbers into a choice: "3" becomes a single OID and "3,5" a
// sequence of two. The former choice is freed first, so a null or unusable text leaves *choice
// null and the old value is lost. Code that must keep the old value on failure parses into a
// separate slot, as fillProfile does through parsIdOf.
PKCS12_crypto_pars_id* PKCS12T_modify_crPars(PKCS12_crypto_pars_id** choice, const char* text) {
  if (choice == nullptr) return nullptr;
  // The choice's former value goes whatever the text.
  ParsIdPtr former(std::exchange(*choice, nullptr));
  former.reset();
  if (text == nullptr) return nullptr;
  std::vector<std::string> items;
  std::string item;
  // The terminating zero is handled like a comma, so that the last item is stored too. An empty
  // text therefore yields one empty item, and "3," yields two items, "3" and "".
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == 0) {
      items.push_back(item);
      item.clear();
      if (*p == 0) break;
    } else {
      item += *p;
    }
  }
  ParsIdPtr c(PKCS12_crypto_pars_id_new());
  if (!c) return nullptr;
  // The form depends on the number of items before their check, so "3," becomes a sequence with
  // one OID and not a single one.
  if (items.size() == 1) {
    const long n = numberOf(items[0]);
    c->type = PKCS12T_PARS_SINGLE;
    // A lone item has to be a valid number. Otherwise the value stays null and the half-built
    // choice is freed on return.
    c->value.single = n >= 0 ? mk_asn1_object(ZEX_P12T_PARS_ARC, static_cast<int>(n)) : nullptr;
    if (c->value.single == nullptr) return nullptr;
  } else {
    c->type = PKCS12T_PARS_SEQUENCE;
    c->value.sarray = sk_ASN1_OBJECT_new_null();
    for (const std::string& i : items) {
      const long n = numberOf(i);
      // In a list, items that are not numbers are skipped: "3,x,5" gives the sets 3 and 5. The
      // order is kept, and it matters, because parOfChoiceAt takes the first OID.
      if (n < 0) continue;
      ze::Asn1ObjectPtr o(mk_asn1_object(ZEX_P12T_PARS_ARC, static_cast<int>(n)));
      if (o && sk_ASN1_OBJECT_push(c->value.sarray, o.get()) > 0) o.release();  // the list's now
    }
    // A list left with no usable item counts as a failure, as does a stack that could not be
    // allocated.
    if (c->value.sarray == nullptr || sk_ASN1_OBJECT_num(c->value.sarray) == 0) return nullptr;
  }
  *choice = c.release();  // the caller's slot owns the choice
  // The result is the same object that the slot owns, so the caller must free it once, through one
  // of the two.
  return *choice;
}

// Returns the position of the first profile with this OID, or -1. When several profiles carry the
// same OID, the earlier one hides the others from every lookup that comes through here.
int PKCS12T_hase_profile_obj(const PKCS12_CRYPTO_TEMPLATE* t, const ASN1_OBJECT* oid) {
  if (t == nullptr || oid == nullptr) return -1;
  for (int i = 0; i < sk_PKCS12_PROFILE_TEMPLATE_num(t->profiles); ++i) {
    const PKCS12_PROFILE_TEMPLATE* p = sk_PKCS12_PROFILE_TEMPLATE_value(t->profiles, i);
    if (p != nullptr && p->profile_id != nullptr && OBJ_cmp(p->profile_id, oid) == 0) return i;
  }
  return -1;
}

// Turns the number into an OID under the profile arc. A negative k makes no OID and so ends as -1,
// like a profile that is not there.
int PKCS12T_hase_profile_id(const PKCS12_CRYPTO_TEMPLATE* t, int k) {
  ze::Asn1ObjectPtr oid(mk_asn1_object(ZEX_P12T_PROFILE_ARC, k));
  return PKCS12T_hase_profile_obj(t, oid.get());
}

namespace {

// A new parameter choice from the text, or null.
ParsIdPtr parsIdOf(const char* text) {
  // The slot starts as null, so there is no former value to free. The wrapper takes over the
  // object that the slot and the returned pointer both refer to.
  PKCS12_crypto_pars_id* choice = nullptr;
  return ParsIdPtr(PKCS12T_modify_crPars(&choice, text));
}

// Fills profile p (new or existing) from the texts; false leaves it unchanged.
bool fillProfile(PKCS12_PROFILE_TEMPLATE* p, int k, const char* description, const char* signText,
                 const char* kaText) {
  // Everything that can fail is built in local owners first, and the profile is touched after the
  // last check. That order is what keeps an existing profile intact on failure.
  ParsIdPtr sign = parsIdOf(signText);
  if (!sign) return false;
  ParsIdPtr ka;
  // Null or empty text means no key agreement choice: ka stays null and the move below removes one
  // that the profile had. Text that is present but unusable fails the whole call.
  if (kaText != nullptr && *kaText != 0 && !(ka = parsIdOf(kaText))) return false;
  ze::Asn1StringPtr d = utf8Of(description);
  // An id is made just for a profile that has none. An existing profile keeps its own, and k is
  // then unused.
  ze::Asn1ObjectPtr id(p->profile_id == nullptr ? mk_asn1_object(ZEX_P12T_PROFILE_ARC, k) : nullptr);
  if (!d || (p->profile_id == nullptr && !id)) return false;
  if (id) p->profile_id = id.release();
  ze::setOwned(p->description, std::move(d));
  ze::setOwned(p->sign_pars, std::move(sign));
  ze::setOwned(p->ka_pars, std::move(ka));
  return true;
}

PKCS12_PROFILE_TEMPLATE* appendProfile(PKCS12_CRYPTO_TEMPLATE* t, int k, const char* description,
                                       const char* signText, const char* kaText) {
  ProfilePtr p(PKCS12_PROFILE_TEMPLATE_new());
  if (!p) return nullptr;
  // PKCS12_PROFILE_TEMPLATE_new fills the mandatory OID field with OpenSSL's "undefined" object.
  // It is cleared because fillProfile takes a non-null id as already assigned and would leave the
  // new profile without its number.
  ze::setOwned(p->profile_id, ze::Asn1ObjectPtr());
  // If filling or pushing fails, p still owns the profile and frees it on return. It is released
  // after the list has accepted it.
  if (!fillProfile(p.get(), k, description, signText, kaText) ||
      sk_PKCS12_PROFILE_TEMPLATE_push(t->profiles, p.get()) <= 0)
    return nullptr;
  return p.release();  // the template's list owns the profile
}

}  // namespace

// Changes the profile in place when the number is taken, so its position, its attributes and
// pointers to it stay valid. Otherwise it appends a new one. Null means that nothing was changed.
PKCS12_PROFILE_TEMPLATE* PKCS12T_add_profile(PKCS12_CRYPTO_TEMPLATE* t, int k, const char* description,
                                             const char* signText, const char* kaText) {
  if (t == nullptr || k < 0) return nullptr;
  const int i = PKCS12T_hase_profile_id(t, k);
  if (i < 0) return appendProfile(t, k, description, signText, kaText);
  PKCS12_PROFILE_TEMPLATE* p = sk_PKCS12_PROFILE_TEMPLATE_value(t->profiles, i);
  return fillProfile(p, k, description, signText, kaText) ? p : nullptr;
}

// Appends without looking for the number, so the template can hold several profiles with the same
// id. Lookups by number go on finding the first, and the returned pointer is the direct way to the
// new one.
PKCS12_PROFILE_TEMPLATE* PKCS12T_dup_profile(PKCS12_CRYPTO_TEMPLATE* t, int k, const char* description,
                                             const char* signText, const char* kaText) {
  if (t == nullptr || k < 0) return nullptr;
  return appendProfile(t, k, description, signText, kaText);
}

// Certificates are matched by their subject key identifier extension, not by their full contents.
// A certificate without that extension is not found even if the same one is in the list.
int PKCS12T_hase_certificate(const PKCS12_CRYPTO_TEMPLATE* t, X509* x509) {
  if (t == nullptr || t->certList == nullptr || x509 == nullptr) return -1;
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x509);
  if (ski == nullptr) return -1;
  for (int i = 0; i < sk_X509_num(t->certList); ++i) {
    const ASN1_OCTET_STRING* other = X509_get0_subject_key_id(sk_X509_value(t->certList, i));
    if (other != nullptr && ASN1_OCTET_STRING_cmp(ski, other) == 0) return i;
  }
  // Reading extensions can leave entries in OpenSSL's error queue. They are dropped so that later
  // code does not take them for its own.
  ERR_clear_error();
  return -1;
}

// Returns 1 when the certificate is in the list afterwards, whether it was added now or matched
// before. The list gets a duplicate, so the caller keeps ownership of x509.
int PKCS12T_add_certificate(PKCS12_CRYPTO_TEMPLATE* t, X509* x509) {
  if (t == nullptr || x509 == nullptr) return 0;
  if (PKCS12T_hase_certificate(t, x509) >= 0) return 1;
  // The optional list is created on first use.
  if (t->certList == nullptr && (t->certList = sk_X509_new_null()) == nullptr) return 0;
  ze::X509Ptr copy(X509_dup(x509));
  if (!copy || sk_X509_push(t->certList, copy.get()) <= 0) return 0;
  copy.release();  // the template's list owns the copy
  return 1;
}

int PKCS12T_add_certificates(PKCS12_CRYPTO_TEMPLATE* t, STACK_OF(X509) * certificates) {
  // The result comes from the last certificate that was not matched in the list. It stays 0 when
  // there was nothing new to add, so 0 alone does not mean an error.
  int last = 0;
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    X509* x = sk_X509_value(certificates, i);
    if (PKCS12T_hase_certificate(t, x) >= 0) continue;
    last = PKCS12T_add_certificate(t, x);
  }
  return last;
}

// Tries the set's own caption, then the long name of its OID, then the long name of its algorithm.
// The second step works just for OIDs in OpenSSL's object table, which is where registerParamsOIDs
// puts them.
TCString getCryptoParsCaption(const PKCS12_CRYPTO_PARS* set) {
  if (set == nullptr) return {};
  if (set->caption != nullptr && ASN1_STRING_length(set->caption) > 0) return asText(set->caption);
  const int idNid = OBJ_obj2nid(set->id);
  if (idNid != NID_undef) return TCString(OBJ_nid2ln(idNid));
  const int algNid = algNidOf(set->parameters);
  if (algNid != NID_undef) return TCString(OBJ_nid2ln(algNid));
  return {};
}

// Key-generation parameters from a parameter set: a member of the parameters,
// defined here with the set's structure.
bool TZeX509GenParams::setPKCS12pars(const PKCS12_CRYPTO_PARS* cryptoPars) {
  // Nothing has been changed at this point. Later failures still set the caption and the OID, so
  // the parameters are usable just when the result is true.
  if (cryptoPars == nullptr || cryptoPars->parameters == nullptr) return false;
  const X509_ALGOR* alg = cryptoPars->parameters;
  const int nid = algNidOf(alg);
  bool ok;
  // Both byte orders are set up under the little-endian identifier, in line with foldDstu, while
  // the algorithm itself is passed on as the set holds it.
  if (nid == NID_dstu4145le || nid == NID_dstu4145be) {
    ok = setAlgorithm(alg, NID_dstu4145le);
  } else if (nid == EVP_PKEY_RSA) {
    // An RSA set carries its key size as an integer parameter, for example 2048. A missing or
    // non-integer parameter reads as 0 and makes the call fail.
    const long bits = integerParamOf(alg);
    ok = bits > 0;
    if (ok) {
      setRSA_bits(static_cast<int>(bits));
      alg_.reset(X509_ALGOR_dup(alg));
    }
  } else {
    ok = setAlgorithm(alg, nid);
  }
  caption_ = getCryptoParsCaption(cryptoPars);
  constexpr size_t kMaxOidText = 255;  // what the parameters keep of an OID
  char oid[kMaxOidText + 1] = {};
  // The flag 1 asks for dotted numbers, so paramsOid_ does not depend on whether a name is
  // registered for the OID.
  OBJ_obj2txt(oid, sizeof oid, cryptoPars->id, 1);
  paramsOid_ = oid;
  return ok;
}

// ---- TCP12CryptoParams -------------------------------------------------------------

void TCP12CryptoParams::set(PKCS12_CRYPTO_PARS* set) {
  // Keeps a bare pointer and takes no copy, so the set has to outlive its use here. The cached
  // values belong to the former set and are reset with it; otherwise the getters would go on
  // returning them.
  setView_ = set;
  oid_ = TCString();
  caption_ = TCString();
  haveOid_ = haveCaption_ = false;
  index_ = -1;
}

const TCString& TCP12CryptoParams::oid() {
  // A separate flag marks the value as computed, because an empty text is a valid result when
  // there is no set or no id, and it need not be worked out again.
  if (!haveOid_) {
    char text[33] = {};
    if (setView_ != nullptr && setView_->id != nullptr) OBJ_obj2txt(text, sizeof text, setView_->id, 1);
    oid_ = text;
    haveOid_ = true;
  }
  return oid_;
}

const TCString& TCP12CryptoParams::caption() {
  // Computed on the first call and kept. A caption changed in the set later shows up here after
  // another call to set.
  if (!haveCaption_) {
    caption_ = getCryptoParsCaption(setView_);
    haveCaption_ = true;
  }
  return caption_;
}

int TCP12CryptoParams::index() {
  if (index_ < 0) {
    const char* text = oid().c_str();
    const char* dot = std::strrchr(text, '.');
    if (dot != nullptr && dot[1] != 0) {
      const long n = numberOf(dot + 1);
      index_ = n >= 0 ? static_cast<int>(n) : -1;
    }
  }
  return index_;
}

// ---- TZeXP12Template ------------------------------------------------------------------

namespace {
PKCS12_CRYPTO_TEMPLATE* emptyTemplate() {
  PKCS12_CRYPTO_TEMPLATE* t = PKCS12_CRYPTO_TEMPLATE_new();
  // Gives a fresh template version 2. packP12Template overwrites the field with 1 before encoding.
  if (t != nullptr) ASN1_INTEGER_set(t->version, 2);
  return t;
}
}  // namespace

// Starts with an empty but usable template. If allocation fails, t_ is null, and the methods treat
// that as a template without entries.
TZeXP12Template::TZeXP12Template() { set(emptyTemplate()); }

// Takes ownership of t, which the caller must not free afterwards. Null is allowed.
TZeXP12Template::TZeXP12Template(PKCS12_CRYPTO_TEMPLATE* t) { set(t); }

TZeXP12Template::TZeXP12Template(const TZeXP12Template& other) { copyFrom(other); }

// A constructor cannot return d2i's result. After a failed decode the object holds no template,
// which shows as a null get().
TZeXP12Template::TZeXP12Template(const unsigned char* der, long length) { d2i(der, length); }

TZeXP12Template::~TZeXP12Template() { free(); }

// The two default pointers point into the tree, so they have to be cleared together with it.
void TZeXP12Template::free() {
  t_.reset();
  defParsView_ = nullptr;
  defProfileView_ = nullptr;
}

// Takes ownership of t and drops the former tree. Passing the tree already held does not free it
// and just refreshes the default pointers, which is of use after a change made directly in the
// structure.
void TZeXP12Template::set(PKCS12_CRYPTO_TEMPLATE* t) {
  if (t != t_.get()) t_.reset(t);
  lookUpDefaults();
}

void TZeXP12Template::copyFrom(const TZeXP12Template& other) {
  // Copying onto itself is a no-op. Otherwise the former tree is replaced by a deep copy, or by
  // nothing if the other has none.
  if (&other == this) return;
  set(other.t_ != nullptr ? PKCS12_CRYPTO_TEMPLATE_dup(other.t_.get()) : nullptr);
}

// The defaults are the entries numbered 0, or null when absent. The methods here that add or
// remove sets or profiles call this at the end, since the removed entry may have been a default or
// the new one may have become it.
void TZeXP12Template::lookUpDefaults() {
  defParsView_ = parByID(0);
  defProfileView_ = profileByID(0);
}

const unsigned char* TZeXP12Template::d2i(const unsigned char* der, long length) {
  // The old template goes before decoding starts, so any failure below leaves the object empty
  // instead of keeping the former contents.
  free();
  if (der == nullptr || length <= 0) return nullptr;
  const unsigned char* p = der;
  ze::P12CryptoTemplatePtr t(d2i_PKCS12_CRYPTO_TEMPLATE(nullptr, &p, length));
  if (!t) {
    ERR_clear_error();
    return nullptr;
  }
  // A template whose values OpenSSL would write in a form it cannot read
  // (odd ANY values) is refused now rather than saved into an unreadable file.
  unsigned char* der2 = nullptr;
  // Encodes the decoded template and decodes the result once more. The second copy just has to be
  // readable: it is not compared with the first, and it is thrown away.
  const int n = i2d_PKCS12_CRYPTO_TEMPLATE(t.get(), &der2);
  ze::OsslBytesPtr written(der2);
  const unsigned char* q = written.get();
  ze::P12CryptoTemplatePtr check(n > 0 ? d2i_PKCS12_CRYPTO_TEMPLATE(nullptr, &q, n) : nullptr);
  if (!check) {
    ERR_clear_error();
    return nullptr;
  }
  set(t.release());
  // Points just past the template in the caller's buffer. Bytes after it are not an error; a
  // caller that wants none compares this with der + length.
  return p;
}

// The caller owns the returned buffer and frees it with OPENSSL_free. On failure the result is
// null and *length is 0.
unsigned char* TZeXP12Template::i2d(int* length) const {
  if (length != nullptr) *length = 0;
  if (t_ == nullptr) return nullptr;
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12_CRYPTO_TEMPLATE(t_.get(), &der);
  if (n <= 0) {
    ERR_clear_error();
    return nullptr;
  }
  if (length != nullptr) *length = n;
  return der;
}

// Without a template the count is 0, which lets the bounds checks in the accessors also cover a
// null t_.
int TZeXP12Template::parsCount() const { return t_ != nullptr ? sk_PKCS12_CRYPTO_PARS_num(t_->crypto_pars) : 0; }
int TZeXP12Template::profilesCount() const {
  return t_ != nullptr ? sk_PKCS12_PROFILE_TEMPLATE_num(t_->profiles) : 0;
}
// The optional list needs its own check, because sk_X509_num gives -1 for a null stack.
int TZeXP12Template::certsCount() const { return t_ != nullptr && t_->certList ? sk_X509_num(t_->certList) : 0; }
int TZeXP12Template::attrsCount() const {
  return t_ != nullptr && t_->attributes ? sk_X509_ATTRIBUTE_num(t_->attributes) : 0;
}

// An index outside the list gives null. The result is borrowed: it stays with the template and
// becomes invalid when the entry is removed or the template is replaced.
PKCS12_CRYPTO_PARS* TZeXP12Template::parAt(int i) const {
  return i >= 0 && i < parsCount() ? sk_PKCS12_CRYPTO_PARS_value(t_->crypto_pars, i) : nullptr;
}
PKCS12_PROFILE_TEMPLATE* TZeXP12Template::profileAt(int i) const {
  return i >= 0 && i < profilesCount() ? sk_PKCS12_PROFILE_TEMPLATE_value(t_->profiles, i) : nullptr;
}
// With copy set the reference count goes up and the caller must call X509_free. It is the same
// X509 object and not a duplicate, so changes to it show in the template as well.
X509* TZeXP12Template::certAt(int i, bool copy) const {
  if (i < 0 || i >= certsCount()) return nullptr;
  X509* x = sk_X509_value(t_->certList, i);
  if (copy && x != nullptr) X509_up_ref(x);
  return x;
}
X509_ATTRIBUTE* TZeXP12Template::attrAt(int i) const {
  return i >= 0 && i < attrsCount() ? sk_X509_ATTRIBUTE_value(t_->attributes, i) : nullptr;
}
// This and the next three hand out the template's own lists, which the caller must not free.
// Entries added or removed through them bypass lookUpDefaults, so the default pointers have to be
// refreshed with set(get()).
STACK_OF(PKCS12_CRYPTO_PARS) * TZeXP12Template::pars() const { return t_ != nullptr ? t_->crypto_pars : nullptr; }
STACK_OF(PKCS12_PROFILE_TEMPLATE) * TZeXP12Template::profiles() const {
  return t_ != nullptr ? t_->profiles : nullptr;
}
STACK_OF(X509) * TZeXP12Template::certs() const { return t_ != nullptr ? t_->certList : nullptr; }
STACK_OF(X509_ATTRIBUTE) * TZeXP12Template::attrs() const { return t_ != nullptr ? t_->attributes : nullptr; }

// A linear search that returns the first match, by comparing OID contents. It therefore works for
// OIDs that have no NID.
PKCS12_CRYPTO_PARS* TZeXP12Template::parByObject(const ASN1_OBJECT* oid) const {
  if (oid == nullptr) return nullptr;
  for (int i = 0; i < parsCount(); ++i) {
    PKCS12_CRYPTO_PARS* s = parAt(i);
    if (s != nullptr && s->id != nullptr && OBJ_cmp(s->id, oid) == 0) return s;
  }
  return nullptr;
}

// Number n stands for the OID formed from the parameter arc and n. A negative n gives no OID and
// so null.
PKCS12_CRYPTO_PARS* TZeXP12Template::parByID(int n) const {
  ze::Asn1ObjectPtr oid(mk_asn1_object(ZEX_P12T_PARS_ARC, n));
  return parByObject(oid.get());
}

PKCS12_CRYPTO_PARS* TZeXP12Template::parByOID(const char* text) const {
  if (text == nullptr) return nullptr;
  ze::Asn1ObjectPtr oid(OBJ_txt2obj(text, 1));
  // Text that is not a dotted OID leaves an OpenSSL error behind. It is dropped here, and the null
  // object simply finds nothing.
  ERR_clear_error();
  return parByObject(oid.get());
}

PKCS12_CRYPTO_PARS* TZeXP12Template::addParameters(const PKCS12_CRYPTO_PARS* set) {
  // A set whose OID is already in the template is refused with null and the old one stays. The
  // overload that takes an algorithm replaces the old one instead.
  if (set == nullptr || set->id == nullptr || parByObject(set->id) != nullptr) return nullptr;
  // The parameter named set hides the method, hence this->.
  if (t_ == nullptr) this->set(emptyTemplate());
  if (t_ == nullptr) return nullptr;
  ParsPtr copy(PKCS12_CRYPTO_PARS_dup(set));
  if (!copy || sk_PKCS12_CRYPTO_PARS_push(t_->crypto_pars, copy.get()) <= 0) return nullptr;
  PKCS12_CRYPTO_PARS* added = copy.release();  // the template's list owns the copy
  lookUpDefaults();
  return added;
}

// Builds a complete set first and then puts it in place of the one with the same number, if there
// is one. The new set goes to the end of the list, so positions of later sets shift when an old
// one is dropped.
ZEXSTATUS TZeXP12Template::addParameters(const X509_ALGOR* algorithm, int n, const char* caption) {
  if (algorithm == nullptr || n < 0) return ZEX_E_MISSING_PARAM;
  if (t_ == nullptr) set(emptyTemplate());
  if (t_ == nullptr) return ZEX_E_OPERATION;
  ParsPtr s(PKCS12_CRYPTO_PARS_new());
  bool ok = s != nullptr;
  if (ok) {
    ze::setOwned(s->id, ze::Asn1ObjectPtr(mk_asn1_object(ZEX_P12T_PARS_ARC, n)));
    ze::setOwned(s->parameters, ze::X509AlgorPtr(X509_ALGOR_dup(algorithm)));
    ok = s->id != nullptr && s->parameters != nullptr;
    // An absent or empty caption leaves the optional field out of the encoding, and
    // getCryptoParsCaption then falls back to a registered name.
    if (ok && caption != nullptr && *caption != 0) ok = (s->caption = utf8Of(caption).release()) != nullptr;
  }
  if (!ok) return ZEX_E_OPERATION;
  // The old set is freed after the new one is complete, so a failure while building leaves it in
  // place. The algorithm has been duplicated by now, so it may even belong to the set that goes.
  if (PKCS12_CRYPTO_PARS* old = parByObject(s->id)) freeParameters(old);
  if (sk_PKCS12_CRYPTO_PARS_push(t_->crypto_pars, s.get()) <= 0) return ZEX_E_OPERATION;
  s.release();  // the template's list owns the set
  lookUpDefaults();
  return ZEX_OK;
}

ZEXSTATUS TZeXP12Template::addParameters(const TZeX509GenParams& genParams, int n, const char* caption) {
  if (genParams.params() == nullptr) return ZEX_E_MISSING_PARAM;
  return addParameters(genParams.params(), n, caption);
}

void TZeXP12Template::freeParameters(PKCS12_CRYPTO_PARS* set) {
  if (t_ == nullptr || set == nullptr) return;
  // The stack has no comparison function, so this finds the very same pointer and not an equal
  // set. A copy, or a set of another template, is not found and nothing happens.
  const int i = sk_PKCS12_CRYPTO_PARS_find(t_->crypto_pars, set);
  if (i < 0) return;
  ze::OsslPtr<PKCS12_CRYPTO_PARS, PKCS12_CRYPTO_PARS_free> gone(sk_PKCS12_CRYPTO_PARS_delete(t_->crypto_pars, i));
  // The removed set may have been the default, and its pointer must not remain in defParsView_.
  lookUpDefaults();
}

int TZeXP12Template::registerParamsOIDs() {
  int created = 0;
  for (int i = 0; i < parsCount(); ++i) {
    PKCS12_CRYPTO_PARS* s = parAt(i);
    char oid[128] = {};
    if (s == nullptr || s->id == nullptr || OBJ_obj2txt(oid, sizeof oid, s->id, 1) <= 0) continue;
    // An OID that OpenSSL knows is left alone, so its existing names are kept and it is not
    // counted.
    if (OBJ_txt2nid(oid) != NID_undef) continue;  // known already
    char sn[32];
    // The short name comes from the position in the list, not from the OID: the set at position 3
    // gets "p12tPars3". The same set can thus get another name if the list is ordered differently.
    std::snprintf(sn, sizeof sn, "p12tPars%d", i);
    const TCString caption = getCryptoParsCaption(s);
    // The caption becomes the long name, which getCryptoParsCaption can later read back through
    // the OID. Without a caption the short name serves for both.
    if (dll_OBJ_create(oid, sn, caption.isEmpty() ? sn : caption.c_str()) != NID_undef) ++created;
  }
  ERR_clear_error();
  return created;
}

PKCS12_PROFILE_TEMPLATE* TZeXP12Template::profileByObject(const ASN1_OBJECT* oid) const {
  // When nothing is found the index is -1, which profileAt turns into null.
  return profileAt(PKCS12T_hase_profile_obj(t_.get(), oid));
}

PKCS12_PROFILE_TEMPLATE* TZeXP12Template::profileByID(int k) const {
  return profileAt(PKCS12T_hase_profile_id(t_.get(), k));
}

PKCS12_PROFILE_TEMPLATE* TZeXP12Template::addProfile(int k, const char* caption, const char* signPars,
                                                     const char* kaPars) {
  if (t_ == nullptr) set(emptyTemplate());
  // Adds the profile or updates the one with this number. Null means a negative number, an
  // unusable parameter list or a failed allocation, and an existing profile is then unchanged.
  PKCS12_PROFILE_TEMPLATE* p = PKCS12T_add_profile(t_.get(), k, caption, signPars, kaPars);
  lookUpDefaults();
  return p;
}

bool TZeXP12Template::deleteProfile(int k) {
  // Removes the first profile with this number. If PKCS12T_dup_profile added another with the same
  // one, later lookups find that one. Without a template the index is -1, so t_ is not used below.
  const int i = PKCS12T_hase_profile_id(t_.get(), k);
  if (i < 0) return false;
  ProfilePtr dropped(sk_PKCS12_PROFILE_TEMPLATE_delete(t_->profiles, i));
  lookUpDefaults();
  return true;
}

bool TZeXP12Template::deleteProfileByOID(const char* text) {
  if (text == nullptr) return false;
  ze::Asn1ObjectPtr oid(OBJ_txt2obj(text, 1));
  ERR_clear_error();
  const int i = PKCS12T_hase_profile_obj(t_.get(), oid.get());
  if (i < 0) return false;
  ProfilePtr dropped(sk_PKCS12_PROFILE_TEMPLATE_delete(t_->profiles, i));
  // The dropped profile is out of the list but still allocated here. It is freed on return, after
  // the default pointers have been renewed.
  lookUpDefaults();
  return true;
}

bool TZeXP12Template::setProfileCaption(PKCS12_PROFILE_TEMPLATE* profile, const char* text) {
  if (profile == nullptr) return false;
  // The new text is made before the old one is touched, so a failed allocation keeps the old
  // caption. Null text sets an empty caption.
  ze::Asn1StringPtr d = utf8Of(text);
  if (!d) return false;
  ze::setOwned(profile->description, std::move(d));
  return true;
}

bool TZeXP12Template::setProfileCaption(int k, const char* text) { return setProfileCaption(profileByID(k), text); }

bool TZeXP12Template::getProfileCaption(int k, TCString& text) const {
  const PKCS12_PROFILE_TEMPLATE* p = profileByID(k);
  if (p == nullptr) {
    // On failure the text receives a message for the user in place of a caption, so the result
    // must be checked before the text is used as one.
    text.printf(zexTrFmt("Отсутствует описатель для профиля с ID=%d"), k);
    return false;
  }
  text = asText(p->description);
  return true;
}

// Stores the text as a UTF8String in the profile attribute with the descriptor's OID, replacing
// the value if the attribute exists. Returns 1 on success and 0 on failure. The text is not parsed
// or checked as JSON.
int TZeXP12Template::setProfileParamsDescriptor(PKCS12_PROFILE_TEMPLATE* profile, const char* json) {
  if (profile == nullptr) return 0;
  ze::Asn1ObjectPtr id(OBJ_txt2obj(ZEX_P12T_PARAMS_DESCRIPTOR, 1));
  ze::Asn1StringPtr value = utf8Of(json);
  ze::Asn1TypePtr param(ASN1_TYPE_new());
  if (!id || !value || !param) return 0;
  // The string is released because ASN1_TYPE_set takes ownership of it. Keeping it in the wrapper
  // too would free it twice.
  ASN1_TYPE_set(param.get(), V_ASN1_UTF8STRING, value.release());  // the type holds the string
  if (profile->attributes == nullptr) profile->attributes = sk_PKCS12_PROFILE_ATTRIBUTE_new_null();
  for (int i = 0; i < sk_PKCS12_PROFILE_ATTRIBUTE_num(profile->attributes); ++i) {
    PKCS12_PROFILE_ATTRIBUTE* a = sk_PKCS12_PROFILE_ATTRIBUTE_value(profile->attributes, i);
    if (a != nullptr && OBJ_cmp(a->attribute_id, id.get()) == 0) {
      ze::setOwned(a->parameter, std::move(param));
      return 1;
    }
  }
  ProfileAttrPtr a(PKCS12_PROFILE_ATTRIBUTE_new());
  // The list is null here if it could not be allocated above. The search loop had then simply not
  // run.
  if (!a || profile->attributes == nullptr) return 0;
  ze::setOwned(a->attribute_id, std::move(id));
  ze::setOwned(a->parameter, std::move(param));
  if (sk_PKCS12_PROFILE_ATTRIBUTE_push(profile->attributes, a.get()) <= 0) return 0;
  a.release();  // the profile's list owns the attribute
  return 1;
}

int TZeXP12Template::setProfileParamsDescriptor(int k, const char* json) {
  return setProfileParamsDescriptor(profileByID(k), json);
}

bool TZeXP12Template::getProfileParamsDescriptor(const PKCS12_PROFILE_TEMPLATE* profile, TCString& text) const {
  if (profile == nullptr) return false;
  ze::Asn1ObjectPtr id(OBJ_txt2obj(ZEX_P12T_PARAMS_DESCRIPTOR, 1));
  for (int i = 0; i < sk_PKCS12_PROFILE_ATTRIBUTE_num(profile->attributes); ++i) {
    const PKCS12_PROFILE_ATTRIBUTE* a = sk_PKCS12_PROFILE_ATTRIBUTE_value(profile->attributes, i);
    // The first attribute with the descriptor's OID decides. If its value is missing or is not a
    // UTF8String, the result is false and the caller's text stays unchanged.
    if (a == nullptr || OBJ_cmp(a->attribute_id, id.get()) != 0) continue;
    if (a->parameter == nullptr || a->parameter->type != V_ASN1_UTF8STRING) return false;
    text = asText(a->parameter->value.utf8string);
    return true;
  }
  return false;
}

bool TZeXP12Template::getProfileParamsDescriptor(int k, TCString& text) const {
  return getProfileParamsDescriptor(profileByID(k), text);
}

// Gives the first OID of the signature choice, the same one that parOfChoiceAt resolves to a set.
// It is borrowed from the profile and must not be freed.
const ASN1_OBJECT* TZeXP12Template::sign_pars_id(const PKCS12_PROFILE_TEMPLATE* profile) {
  const auto oids = oidsOf(profile != nullptr ? profile->sign_pars : nullptr);
  return oids.empty() ? nullptr : oids.front();
}

const ASN1_OBJECT* TZeXP12Template::ka_pars_id(const PKCS12_PROFILE_TEMPLATE* profile) {
  const auto oids = oidsOf(profile != nullptr ? profile->ka_pars : nullptr);
  return oids.empty() ? nullptr : oids.front();
}

PKCS12_CRYPTO_PARS* TZeXP12Template::parOfChoiceAt(const PKCS12_crypto_pars_id* choice) const {
  // No choice at all means the default set, number 0. A choice whose first OID is not in the
  // template gives null instead: the default is not substituted and the remaining OIDs are not
  // tried.
  if (choice == nullptr) return defParsView_;
  const auto oids = oidsOf(choice);
  return oids.empty() ? nullptr : parByObject(oids.front());
}

PKCS12_CRYPTO_PARS* TZeXP12Template::searchCryptoPars(int k, bool keyAgreement) const {
  const PKCS12_PROFILE_TEMPLATE* p = profileByID(k);
  // An unknown profile number falls back to profile 0. With profiles 0 and 1, asking for 7 gives
  // the parameters of profile 0. A profile without key agreement parameters then ends at the
  // default set, through parOfChoiceAt.
  if (p == nullptr) p = defProfileView_;
  if (p == nullptr) return nullptr;
  return parOfChoiceAt(keyAgreement ? p->ka_pars : p->sign_pars);
}

// The result is borrowed from the parameter set and lasts as long as that set stays in the
// template.
const X509_ALGOR* TZeXP12Template::getCryptoParamters(int k, bool keyAgreement) const {
  const PKCS12_CRYPTO_PARS* s = searchCryptoPars(k, keyAgreement);
  return s != nullptr ? s->parameters : nullptr;
}

// searchCryptoPars covers a missing key agreement choice with the default set, so its result does
// not show whether the profile named one. This answers that question, with the same fallback to
// profile 0.
bool TZeXP12Template::specifyKAPars(int k) const {
  const PKCS12_PROFILE_TEMPLATE* p = profileByID(k);
  if (p == nullptr) p = defProfileView_;
  return p != nullptr && p->ka_pars != nullptr;
}

ZEXSTATUS TZeXP12Template::initCryptoParamters(TZeX509GenParams& genParams, int k, bool keyAgreement) const {
  const PKCS12_CRYPTO_PARS* s = searchCryptoPars(k, keyAgreement);
  // Finding no set and failing to apply it give the same status. In the second case genParams may
  // already have been partly changed.
  if (s == nullptr || !genParams.setPKCS12pars(s)) {
    ERR_clear_error();
    return ZEX_E_MISSING_PARAM;
  }
  return ZEX_OK;
}

ZEXSTATUS TZeXP12Template::findSutableKAParamters(TZeX509GenParams& genParams, int k,
                                                  const X509_ALGOR* certificateParams) const {
  // A profile without its own key agreement choice is refused here, so the default set is not used
  // for it.
  if (!specifyKAPars(k)) return ZEX_E_NOT_SUPPORTED;
  const PKCS12_PROFILE_TEMPLATE* p = profileByID(k);
  if (p == nullptr) p = profileByID(0);
  if (p == nullptr) return ZEX_E_BAD_KEY_PROFILE;
  if (certificateParams == nullptr) return ZEX_E_NOT_SUPPORTED;
  const bool rsa = algNidOf(certificateParams) == EVP_PKEY_RSA;
  // For a certificate that is not RSA the two passes use the values 1 and 0: first the same
  // algorithm, then the same family. For an RSA key with size 2048 both passes use 2048, so no
  // other size or algorithm is accepted.
  const long rsaValue = rsa ? integerParamOf(certificateParams) : 0;
  const auto oids = oidsOf(p->ka_pars);
  // Strictly the same algorithm first, then one of the same family.
  for (long value : {rsa ? rsaValue : 1L, rsaValue}) {
    // The inner loop follows the profile's order, so among equally suitable sets the first listed
    // wins. OIDs without a set in the template are passed over.
    for (const ASN1_OBJECT* oid : oids) {
      const PKCS12_CRYPTO_PARS* s = parByObject(oid);
      if (s == nullptr || s->parameters == nullptr) continue;
      if (!isSutablePars(s->parameters, value, certificateParams)) continue;
      // The first suitable set settles the result. If it cannot be applied, the search ends with
      // an error and does not try the next one.
      if (!genParams.setPKCS12pars(s)) {
        ERR_clear_error();
        return ZEX_E_MISSING_PARAM;
      }
      return ZEX_OK;
    }
  }
  return ZEX_E_NOT_SUPPORTED;
}

ZEXSTATUS TZeXP12Template::enumProfileCryptopars(EnumParsFunc fn, void* user, PKCS12_PROFILE_TEMPLATE* profile,
                                                 bool signature) const {
  if (profile == nullptr) return ZEX_E_BAD_KEY_PROFILE;
  const PKCS12_crypto_pars_id* choice = signature ? profile->sign_pars : profile->ka_pars;
  if (choice == nullptr || fn == nullptr) return ZEX_E_MISSING_PARAM;
  // Remains ZEX_OK when the choice has no OIDs. Otherwise the caller gets the status of the last
  // step, so a status from the callback that is not a failure also reaches it.
  ZEXSTATUS st = ZEX_OK;
  for (const ASN1_OBJECT* oid : oidsOf(choice)) {
    PKCS12_CRYPTO_PARS* s = parByObject(oid);
    // An OID with no set in the template counts as a failure and ends the enumeration, unlike in
    // findSutableKAParamters, which skips it.
    st = s != nullptr ? fn(user, s, profile) : ZEX_E_BAD_OBJECT_TYPE;
    if (zexFailed(st)) break;
  }
  return st;
}

ZEXSTATUS TZeXP12Template::enumProfileCryptopars(EnumParsFunc fn, void* user, int k, bool signature) const {
  return enumProfileCryptopars(fn, user, profileByID(k), signature);
}

// Identity is tested here by issuer and serial number, and a match is logged with a status of its
// own. PKCS12T_add_certificate then applies its separate test by subject key identifier, where a
// match counts as success without adding anything.
ZEXSTATUS TZeXP12Template::addCertificate(TZeX509* certificate) {
  X509* x = certificate != nullptr ? certificate->getCert() : nullptr;
  if (x == nullptr) return ZEX_E_MISSING_PARAM;
  if (t_ == nullptr) set(emptyTemplate());
  if (t_ == nullptr) return ZEX_E_OPERATION;
  for (int i = 0; i < certsCount(); ++i) {
    X509* c = sk_X509_value(t_->certList, i);
    if (X509_NAME_cmp(X509_get_issuer_name(c), X509_get_issuer_name(x)) == 0 &&
        ASN1_INTEGER_cmp(X509_get0_serialNumber(c), X509_get0_serialNumber(x)) == 0)
      return zexLog(kCertAlreadyThere,
                    "Сертификат ключей владельца '%s', %s уже зарегистрирован в текщем шаблоне",
                    certificate->commonName().c_str(), certificate->getSubjectSerialNumber().c_str());
  }
  return PKCS12T_add_certificate(t_.get(), x) == 1 ? ZEX_OK : ZEX_E_OPERATION;
}

// Returns how many certificates the list accepted, which can be fewer than the template holds.
int TZeXP12Template::getX509List(TZeX509List& list) const {
  int n = 0;
  for (int i = 0; i < certsCount(); ++i)
    if (list.addCert(sk_X509_value(t_->certList, i), true) >= 0) ++n;
  return n;
}

ZEXSTATUS TZeXP12Template::addX509List(const TZeX509List& list) {
  if (t_ == nullptr) set(emptyTemplate());
  for (int i = 0; i < list.count(); ++i) {
    X509* x = list.at(i) != nullptr ? list.at(i)->getCert() : nullptr;
    // Certificates already present count as success. The first failure ends the call, and those
    // added before it stay in the template.
    if (x == nullptr || PKCS12T_add_certificate(t_.get(), x) != 1) return ZEX_E_OPERATION;
  }
  return ZEX_OK;
}

void TZeXP12Template::clearCerts() {
  if (t_ == nullptr || t_->certList == nullptr) return;
  // The field becomes null rather than an empty list, so the optional element is left out of the
  // encoding.
  ze::setOwned(t_->certList, ze::X509StackPtr());
}

// Time 0 stands for the current time. Returns the time that was stored, or 0 on failure. The
// earlier value has been removed by then, so a failure leaves the template without this attribute.
time_t TZeXP12Template::fixModificationTime(time_t t) {
  if (t == 0) t = std::time(nullptr);
  if (t_ == nullptr) set(emptyTemplate());
  if (t_ == nullptr) return 0;
  // One modification time: an earlier one goes.
  for (int i = X509at_get_attr_by_NID(t_->attributes, NID_lastModifiedTime, -1); i >= 0;
       i = X509at_get_attr_by_NID(t_->attributes, NID_lastModifiedTime, -1))
    X509AttrPtr dropped(X509at_delete_attr(t_->attributes, i));
  // ASN1_TIME_set chooses UTCTime for the years 1950 to 2049 and GeneralizedTime otherwise. The
  // type it chose is therefore passed on with the bytes, and getModificationTime accepts both.
  ze::Asn1TimePtr when(ASN1_TIME_set(nullptr, t));
  bool ok = when && X509at_add1_attr_by_NID(&t_->attributes, NID_lastModifiedTime, when->type, when->data,
                                            when->length) != nullptr;
  return ok ? t : 0;
}

time_t TZeXP12Template::getModificationTime() const {
  if (t_ == nullptr || t_->attributes == nullptr) return 0;
  // Two attributes can hold the time, and the order here gives the first one priority.
  // fixModificationTime writes just the second, so a template that has the first goes on reporting
  // that one.
  for (int nid : {zexNid(zexobj::x509ModificationTime), NID_lastModifiedTime}) {
    if (nid == NID_undef) continue;
    const int i = X509at_get_attr_by_NID(t_->attributes, nid, -1);
    if (i < 0) continue;
    X509_ATTRIBUTE* a = X509at_get_attr(t_->attributes, i);
    const ASN1_TYPE* v = X509_ATTRIBUTE_get0_type(a, 0);
    // The first attribute found decides: if its value is not a time, the result is 0 and the other
    // attribute is not consulted.
    if (v == nullptr || (v->type != V_ASN1_UTCTIME && v->type != V_ASN1_GENERALIZEDTIME)) return 0;
    return timeOf(v->type == V_ASN1_UTCTIME ? v->value.utctime : v->value.generalizedtime);
  }
  return 0;
}

// ---- files ------------------------------------------------------------------------------

namespace {

// Carries the target template and the wanted content type through the untyped user pointer of
// enum_p12_content. It lives on the stack of d2iP12Template for the length of that call.
struct ReadTemplate {
  TZeXP12Template* t;
  int bagType;
};

ZEXSTATUS onTemplateBag(PKCS12_SAFEBAG*, int bagType, int contentType, const void* value, void* user) {
  auto* r = static_cast<ReadTemplate*>(user);
  // Bags of other kinds are passed over with ZEX_OK, since an error status would report a failure
  // for a container that merely holds other items too.
  if (bagType != NID_secretBag || contentType != r->bagType || value == nullptr) return ZEX_OK;
  const auto* s = static_cast<const ASN1_STRING*>(value);
  // d2i empties the target before it decodes, so a damaged template bag leaves it without
  // contents. If several bags match, each one replaces the contents taken from the one before.
  if (r->t->d2i(ASN1_STRING_get0_data(s), ASN1_STRING_length(s)) == nullptr) return ZEX_E_ASN1_DECODE;
  return ZEX_OK;
}

}  // namespace

ZEXSTATUS d2iP12Template(const unsigned char* bytes, long length, TZeXP12Template& t) {
  if (bytes == nullptr || length <= 0) return ZEX_E_ASN1_DECODE;
  const unsigned char* p = bytes;
  ze::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, length));
  if (!p12) {
    ERR_clear_error();
    return ZEX_E_ASN1_DECODE;
  }
  ReadTemplate r{&t, zexNid(zexobj::p12TemplateBag)};
  // The target is touched just when a matching bag turns up. A container without one leaves t as
  // it was, so a caller that needs to notice this should pass in an empty object.
  const ZEXSTATUS st = enum_p12_content(p12.get(), "", onTemplateBag, &r);
  ERR_clear_error();
  return st;
}

ZEXSTATUS loadP12Template(const char* fileName, TZeXP12Template& t) {
  std::vector<uint8_t> bytes;
  // A missing name and any read failure give the same status. An empty file passes this check and
  // is refused by d2iP12Template because of its zero length.
  if (fileName == nullptr || readFileBuff(fileName, bytes, 16u << 20) != 0) return ZEX_E_READ;
  return d2iP12Template(bytes.data(), static_cast<long>(bytes.size()), t);
}

// Wraps the template step by step: DER, a secret bag, a PKCS#7 data safe, then the PKCS#12
// container. On success the caller owns *out and frees it with OPENSSL_free; on failure *out is
// null and *length is 0.
ZEXSTATUS packP12Template(TZeXP12Template& t, unsigned char** out, int* length) {
  if (out == nullptr || length == nullptr) return ZEX_E_MISSING_PARAM;
  *out = nullptr;
  *length = 0;
  if (t.get() == nullptr) return ZEX_E_ASN1_ENCODE;
  // This changes the caller's template and not a copy, which is why t is not const. The version
  // stays 1 after the call.
  ASN1_INTEGER_set(t.get()->version, 1);
  int n = 0;
  ze::OsslBytesPtr der(t.i2d(&n));
  if (!der) return ZEX_E_ASN1_ENCODE;
  ze::Pkcs12SafeBagPtr bag(PKCS12_buff_pack_safebag(der.get(), n, zexNid(zexobj::p12TemplateBag), NID_secretBag));
  der.reset();
  ze::Pkcs12SafeBagStackPtr bags(sk_PKCS12_SAFEBAG_new_null());
  ze::Pkcs7Ptr p7;
  // Each object is released from its wrapper just after the list has accepted it, so it has one
  // owner at any time. If a step fails, p7 stays null, the steps after it are skipped, and the
  // check of p12 reports the failure.
  if (bag && bags && sk_PKCS12_SAFEBAG_push(bags.get(), bag.get()) > 0) {
    bag.release();  // the list owns the bag
    p7.reset(PKCS12_pack_p7data(bags.get()));
  }
  ze::Pkcs7StackPtr safes(sk_PKCS7_new_null());
  ze::Pkcs12Ptr p12;
  if (p7 && safes && sk_PKCS7_push(safes.get(), p7.get()) > 0) {
    p7.release();  // the list owns the safe
    p12.reset(PKCS12_add_safes(safes.get(), NID_pkcs7_data));
  }
  if (!p12) {
    ERR_clear_error();
    return ZEX_E_OPERATION;
  }
  // *out was set to null above, which tells i2d_PKCS12 to allocate the buffer itself instead of
  // writing into one from the caller.
  n = i2d_PKCS12(p12.get(), out);
  if (n <= 0) {
    ERR_clear_error();
    *out = nullptr;
    return ZEX_E_ASN1_ENCODE;
  }
  *length = n;
  return ZEX_OK;
}

ZEXSTATUS saveP12Template(const char* fileName, TZeXP12Template& t) {
  if (fileName == nullptr || *fileName == 0) return ZEX_E_MISSING_PARAM;
  unsigned char* der = nullptr;
  int n = 0;
  ZEXSTATUS st = packP12Template(t, &der, &n);
  // Takes the buffer over before the status check, so that it is freed on every path out.
  ze::OsslBytesPtr image(der);
  if (st != ZEX_OK) return st;
  const int e = writeBuff(fileName, image.get(), static_cast<size_t>(n));
  // A non-zero result of the write is an operating system error code, which zOsStatus turns into a
  // status.
  return e == 0 ? ZEX_OK : zOsStatus(e);
}

ZEXSTATUS getP11GeneratePars(const TZeXP12Template& t, int profileId, uint32_t kinds, unsigned char* out,
                             uint32_t* length) {
  // At least one of the two flags is required: 0x10000 selects key agreement parameters and
  // 0x20000 alone selects signature ones. With both, 0x30000, key agreement wins.
  if (!(kinds & (0x10000u | 0x20000u)) || length == nullptr) return ZEX_E_MISSING_PARAM;
  const bool ka = (kinds & 0x10000u) != 0;
  const PKCS12_CRYPTO_PARS* s = t.searchCryptoPars(profileId, ka);
  // searchCryptoPars already replaces an unknown profile by profile 0. This second try serves a
  // profile that exists but names a set the template lacks.
  if (s == nullptr) s = t.searchCryptoPars(0, ka);
  if (s == nullptr || s->parameters == nullptr) return ZEX_E_BAD_KEY_PROFILE;
  // The parameter field as it stands in the AlgorithmIdentifier: the DER of a
  // SEQUENCE for curves, of an OID for named ones.
  const ASN1_TYPE* param = s->parameters->parameter;
  if (param == nullptr) return ZEX_E_BAD_KEY_PROFILE;
  unsigned char* der = nullptr;
  const int n = i2d_ASN1_TYPE(param, &der);
  ze::OsslBytesPtr held(der);
  if (n <= 0) {
    ERR_clear_error();
    return ZEX_E_ASN1_ENCODE;
  }
  ZEXSTATUS st = ZEX_OK;
  // Works in two calls: with out null just the needed size is returned, then the caller passes a
  // buffer and its size in *length. If 300 bytes are needed and *length is 100, nothing is copied,
  // *length becomes 300 and the status says the buffer is too small.
  if (out == nullptr) {
    *length = static_cast<uint32_t>(n);
  } else if (*length < static_cast<uint32_t>(n)) {
    *length = static_cast<uint32_t>(n);
    st = ZEX_E_BUFFER_TOO_SMALL;
  } else {
    // Reached just when the buffer holds at least n bytes. *length then shrinks to the number
    // actually written.
    std::memcpy(out, held.get(), static_cast<size_t>(n));
    *length = static_cast<uint32_t>(n);
  }
  return st;
}
