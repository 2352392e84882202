// The system's own extensions, the QC statements and subject directory
// attributes, and the system's texts of standard extensions.
#include "zex/ZeXOwnExt.h"
#include "zex/ZeXMediaServices.h"
#include "zex/ZeXProfileServices.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "zelrtl2/translate.h"
#include "zex/asn1int.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"

// ---------------------------------------------------------------------------
// ASN.1 structures

extern "C" {

// The order of the alternatives is the value of the type selector: 0 for the IA5String, 1 for the
// NULL. setEntry writes these numbers and i2s_TOKEN_INFO tests them, so swapping or inserting a
// line here changes the meaning of both.
ASN1_CHOICE(TOKEN_ENTRY) = {
    ASN1_SIMPLE(TOKEN_ENTRY, value.str, ASN1_IA5STRING),
    ASN1_SIMPLE(TOKEN_ENTRY, value.stNull, ASN1_NULL),
} ASN1_CHOICE_END(TOKEN_ENTRY)
IMPLEMENT_ASN1_FUNCTIONS(TOKEN_ENTRY)

ASN1_SEQUENCE(TOKEN_INFO) = {
    ASN1_SIMPLE(TOKEN_INFO, tokenType, LONG),
    ASN1_SIMPLE(TOKEN_INFO, Manfr, TOKEN_ENTRY),
    ASN1_SIMPLE(TOKEN_INFO, serial, TOKEN_ENTRY),
    ASN1_OPT(TOKEN_INFO, generatedBy, ASN1_IA5STRING),
} ASN1_SEQUENCE_END(TOKEN_INFO)
IMPLEMENT_ASN1_FUNCTIONS(TOKEN_INFO)

ASN1_SEQUENCE(ZPKIX_PROFILE) = {
    ASN1_SIMPLE(ZPKIX_PROFILE, profileObject, ASN1_OBJECT),
} ASN1_SEQUENCE_END(ZPKIX_PROFILE)
IMPLEMENT_ASN1_FUNCTIONS(ZPKIX_PROFILE)

ASN1_ITEM_TEMPLATE(SUBJECT_DIRECTORY_ATTRIBUTES) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, Attributes, X509_ATTRIBUTE)
ASN1_ITEM_TEMPLATE_END(SUBJECT_DIRECTORY_ATTRIBUTES)
IMPLEMENT_ASN1_FUNCTIONS(SUBJECT_DIRECTORY_ATTRIBUTES)

ASN1_SEQUENCE(QCStatement) = {
    ASN1_SIMPLE(QCStatement, QCSObject, ASN1_OBJECT),
    ASN1_OPT(QCStatement, parameter, ASN1_ANY),
} ASN1_SEQUENCE_END(QCStatement)
IMPLEMENT_ASN1_FUNCTIONS(QCStatement)

ASN1_ITEM_TEMPLATE(QCStatements) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, QCStatements, QCStatement)
ASN1_ITEM_TEMPLATE_END(QCStatements)
IMPLEMENT_ASN1_FUNCTIONS(QCStatements)

ASN1_SEQUENCE(QCEuPDS) = {
    ASN1_SIMPLE(QCEuPDS, pdsURL, ASN1_IA5STRING),
    ASN1_SIMPLE(QCEuPDS, lang, ASN1_PRINTABLESTRING),
} ASN1_SEQUENCE_END(QCEuPDS)
IMPLEMENT_ASN1_FUNCTIONS(QCEuPDS)

ASN1_ITEM_TEMPLATE(QCEuPDSList) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, QCEuPDSList, QCEuPDS)
ASN1_ITEM_TEMPLATE_END(QCEuPDSList)
IMPLEMENT_ASN1_FUNCTIONS(QCEuPDSList)

ASN1_ITEM_TEMPLATE(QCType) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, QCType, ASN1_OBJECT)
ASN1_ITEM_TEMPLATE_END(QCType)
IMPLEMENT_ASN1_FUNCTIONS(QCType)

// The semantics identifier is optional in the standard's syntax; real
// certificates carry it, and a missing one is read rather than refused.
ASN1_SEQUENCE(QCSemanticsInfo) = {
    ASN1_OPT(QCSemanticsInfo, id, ASN1_OBJECT),
    ASN1_SEQUENCE_OF_OPT(QCSemanticsInfo, nameRegistrationAuthorities, GENERAL_NAME),
} ASN1_SEQUENCE_END(QCSemanticsInfo)
IMPLEMENT_ASN1_FUNCTIONS(QCSemanticsInfo)

ASN1_SEQUENCE(RoleOfPSP) = {
    ASN1_SIMPLE(RoleOfPSP, roleOfPspOid, ASN1_OBJECT),
    ASN1_SIMPLE(RoleOfPSP, roleOfPspName, ASN1_UTF8STRING),
} ASN1_SEQUENCE_END(RoleOfPSP)
IMPLEMENT_ASN1_FUNCTIONS(RoleOfPSP)

ASN1_SEQUENCE(PSD2QcType) = {
    ASN1_SEQUENCE_OF(PSD2QcType, rolesOfPSP, RoleOfPSP),
    ASN1_SIMPLE(PSD2QcType, nCAName, ASN1_UTF8STRING),
    ASN1_SIMPLE(PSD2QcType, nCAId, ASN1_UTF8STRING),
} ASN1_SEQUENCE_END(PSD2QcType)
IMPLEMENT_ASN1_FUNCTIONS(PSD2QcType)

ASN1_ITEM_TEMPLATE(QcCClegislation) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, QcCClegislation, ASN1_PRINTABLESTRING)
ASN1_ITEM_TEMPLATE_END(QcCClegislation)
IMPLEMENT_ASN1_FUNCTIONS(QcCClegislation)

}  // extern "C"

namespace {

// Owners of the OpenSSL objects this file makes that ossl_ptr.h has no alias for.
inline void freeConfValues(STACK_OF(CONF_VALUE)* s) { sk_CONF_VALUE_pop_free(s, X509V3_conf_free); }
using ConfValuesPtr = ze::OsslPtr<STACK_OF(CONF_VALUE), freeConfValues>;
using X509AttributePtr = ze::OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using Asn1NullPtr = ze::OsslPtr<ASN1_NULL, ASN1_NULL_free>;
using TokenInfoPtr = ze::OsslPtr<TOKEN_INFO, TOKEN_INFO_free>;
using ProfilePtr = ze::OsslPtr<ZPKIX_PROFILE, ZPKIX_PROFILE_free>;
using SdaPtr = ze::OsslPtr<SUBJECT_DIRECTORY_ATTRIBUTES, SUBJECT_DIRECTORY_ATTRIBUTES_free>;
using QcStatementsPtr = ze::OsslPtr<QCStatements, QCStatements_free>;

// OpenSSL frees the text an i2s method returns with OPENSSL_free, so it must come from OpenSSL's
// allocator and not from the TCString. Null comes back when the allocation fails.
char* dupText(const TCString& text) { return OPENSSL_strdup(text.c_str()); }

// Copies by the stored length, because the bytes of an ASN1_STRING need not end in a zero. A null
// string gives an empty text. The bytes keep their own encoding, so a caller that needs UTF-8
// converts afterwards, as attrValueText does.
TCString asn1Text(const ASN1_STRING* s) {
  if (s == nullptr) return TCString();
  return TCString(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                  static_cast<size_t>(ASN1_STRING_length(s)));
}

// The buffer holds 127 characters and the closing zero, so a longer text arrives cut. With noName
// the dotted form is forced even for a registered object; a null object leaves the buffer empty.
TCString objText(const ASN1_OBJECT* obj, bool noName) {
  char buf[128] = "";
  if (obj != nullptr) OBJ_obj2txt(buf, sizeof(buf), obj, noName ? 1 : 0);
  return buf;
}

// The caption the system shows for an object: its own caption, else the dotted OID.
TCString objCaption(const ASN1_OBJECT* obj) {
  // Two cases fall through to the dotted OID: an object without a NID, for which the caption is
  // not looked up, and a registered one that has no caption.
  int nid = OBJ_obj2nid(obj);
  const char* c = nid != NID_undef ? zexObjectCaption(nid) : nullptr;
  return c != nullptr ? TCString(c) : objText(obj, true);
}

// The name in file goes into the data text of the error, while ERR_raise_data records this
// function as the source. A printed error therefore shows the name after the reason.
void x509v3Error(int reason, const char* file) {
  ERR_raise_data(ERR_LIB_X509V3, reason, "%s", file);
}

// Information of a statement held as an ANY of type SEQUENCE over the DER of an item.
bool seqParameter(QCStatement* st, const ASN1_ITEM* it, void* value) {
  // Ownership passes along a chain: ASN1_item_i2d allocates the DER, ASN1_STRING_set0 gives it to
  // seq without copying, ASN1_TYPE_set gives seq to any, and the statement takes any last. A false
  // return leaves st->parameter as it was. The value passed in still belongs to the caller.
  ze::Asn1StringPtr seq(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
  if (!seq) return false;
  unsigned char* der = nullptr;
  const int len = ASN1_item_i2d(static_cast<ASN1_VALUE*>(value), &der, it);
  if (len <= 0) return false;
  // The string keeps the whole encoding with its tag and length, as an ANY of type SEQUENCE
  // requires. A QCType list with the single object 1.2.3.4.5 is held as 30 06 06 04 2A 03 04 05
  // and is written out unchanged.
  ASN1_STRING_set0(seq.get(), der, len);
  ze::Asn1TypePtr any(ASN1_TYPE_new());
  if (!any) return false;
  ASN1_TYPE_set(any.get(), V_ASN1_SEQUENCE, seq.release());
  ze::setOwned(st->parameter, std::move(any));
  return true;
}

// The information of a statement decoded as an item; null unless it is a SEQUENCE.
void* seqDecode(const QCStatement* st, const ASN1_ITEM* it) {
  // The value is a union, so its type is tested before value.sequence is read. ASN1_item_d2i moves
  // the pointer it is given, hence the local p. The caller owns the result and frees it with the
  // free function of the same item type.
  if (st->parameter == nullptr || st->parameter->type != V_ASN1_SEQUENCE) return nullptr;
  const ASN1_STRING* s = st->parameter->value.sequence;
  const unsigned char* p = ASN1_STRING_get0_data(s);
  void* v = ASN1_item_d2i(nullptr, &p, ASN1_STRING_length(s), it);
  // Malformed DER gives null, and the printers then show the statement by its object alone. This
  // call empties the whole error queue, including errors that were there before.
  ERR_clear_error();
  return v;
}

// Only leading blanks go. Trailing ones stay part of the value, which matters where a length is
// checked: buildLegislation drops a two-letter code that is followed by a blank.
TCString skipBlanks(const TCString& s) {
  int i = 0;
  while (s[i] == ' ' || s[i] == '\t') ++i;
  return s.subString(i);
}

// A text with n separators gives n + 1 pieces, empty ones included, so "a;;b" gives "a", "" and
// "b", and the result has at least one piece. Callers that tolerate stray separators skip the
// unusable pieces themselves.
std::vector<TCString> splitText(const TCString& text, char sep) {
  std::vector<TCString> out;
  int from = 0;
  for (;;) {
    int at = text.charPos(sep, from);
    if (at < 0) {
      out.push_back(text.subString(from));
      return out;
    }
    out.push_back(text.subString(from, at - from));
    from = at + 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Token information

extern "C" char* i2s_TOKEN_INFO(const X509V3_EXT_METHOD*, void* value) {
  // The printed text is a prefix followed by the serial. Selector 1 in Manfr, or no Manfr at all,
  // makes byOptions true for tokenPfx. When the prefix comes back empty and Manfr holds a string,
  // that string takes its place.
  auto* info = static_cast<TOKEN_INFO*>(value);
  if (info == nullptr) return nullptr;
  const bool byOptions = info->Manfr == nullptr || info->Manfr->type == 1;
  TCString text = zexMediaServices().tokenPfx(info->tokenType, byOptions);
  if (text.isEmpty() && !byOptions) text = asn1Text(info->Manfr->value.str);
  if (info->serial != nullptr && info->serial->type == 0 && info->serial->value.str != nullptr) {
    // Printing changes the decoded value: the upper-cased serial is stored back in full before it
    // is cut for display. The serial is cut to 125 and the whole text to 127, so a prefix of 3
    // with a serial of 130 gives 3 + 125 = 128 and loses one more at the end.
    TCString serial = asn1Text(info->serial->value.str).upper();
    ASN1_STRING_set(info->serial->value.str, serial.c_str(), serial.length());
    if (serial.length() > 125) serial.resize(125);
    text += serial;
  }
  if (text.length() > 127) text.resize(127);
  return dupText(text);
}

namespace {
// The new value is made completely before the entry is touched, and type and value change
// together, so a failure leaves the entry as it was. The old value is not freed here, which suits
// the entries of a fresh TOKEN_INFO, whose choice is still unset. A null text selects the NULL
// alternative.
bool setEntry(TOKEN_ENTRY* e, const TCString* text) {
  if (text == nullptr) {
    Asn1NullPtr none(ASN1_NULL_new());
    if (!none) return false;
    e->type = 1;
    e->value.stNull = none.release();
    return true;
  }
  ze::Asn1StringPtr str(ASN1_IA5STRING_new());
  if (!str || ASN1_STRING_set(str.get(), text->c_str(), text->length()) != 1) return false;
  e->type = 0;
  e->value.str = str.release();
  return true;
}
}  // namespace

extern "C" void* s2i_TOKEN_INFO(const X509V3_EXT_METHOD*, X509V3_CTX*, const char* text) {
  const ZeXMediaServices& media = zexMediaServices();
  TCString t = text ? text : "";
  // The first three characters are the prefix that selects the token type, and the rest is the
  // serial. A shorter text gets type 0 and is refused in the same way as a prefix for which
  // tokenType answers 0.
  long type = t.length() >= 3 ? media.tokenType(t.subString(0, 3).c_str()) : 0;
  if (type == 0) return nullptr;
  TokenInfoPtr info(TOKEN_INFO_new());
  if (!info) return nullptr;
  info->tokenType = type;
  if (info->Manfr == nullptr || info->serial == nullptr) return nullptr;
  bool ok;
  // Shorter texts have been refused above, so this means exactly three characters. If ABC is a
  // known prefix, "ABC" alone writes NULL into both entries, while "ABC123" writes ABC into Manfr
  // and 123 into serial.
  if (t.length() < 4) {
    ok = setEntry(info->Manfr, nullptr) && setEntry(info->serial, nullptr);
  } else {
    TCString pfx = t.subString(0, 3), serial = t.subString(3);
    ok = setEntry(info->Manfr, &pfx) && setEntry(info->serial, &serial);
  }
  if (!ok) return nullptr;
  TCString version = media.apiVersionStr();
  // The generatedBy field is optional: without a version text it stays null and is left out of the
  // encoding.
  if (!version.isEmpty()) {
    ze::Asn1StringPtr by(ASN1_IA5STRING_new());
    if (!by || ASN1_STRING_set(by.get(), version.c_str(), version.length()) != 1) return nullptr;
    info->generatedBy = by.release();
  }
  return info.release();
}

// ---------------------------------------------------------------------------
// Certificate profile

TCString zpkixProfileOidText(const ZPKIX_PROFILE* profile) {
  return profile != nullptr ? objText(profile->profileObject, true) : TCString();
}

int zpkixProfileId(const ZPKIX_PROFILE* profile) {
  TCString text = zpkixProfileOidText(profile);
  int dot = text.lastCharPos('.');
  if (dot < 0) return 0;
  return text.subString(dot + 1).toInt(0);
}

extern "C" char* i2s_ZPKIX_PROFILE(const X509V3_EXT_METHOD*, void* value) {
  auto* profile = static_cast<ZPKIX_PROFILE*>(value);
  if (profile == nullptr || profile->profileObject == nullptr) return nullptr;
  int nid = OBJ_obj2nid(profile->profileObject);
  if (nid != NID_undef) {
    const char* c = zexObjectCaption(nid);
    return dupText(c ? c : "???");
  }
  TCString text = objText(profile->profileObject, true);
  int dot = text.lastCharPos('.');
  uint32_t n = 0;
  if (dot >= 0 && text.subString(dot + 1).asUInt(n, 0) && n != 0) {
    // The low byte picks the caption, and a number from 256 up is also shown in full. For a last
    // arc of 517 the caption is that of 517 & 0xFF = 5 and the suffix ends in 517; a last arc of 5
    // has the same caption and no suffix. Without a caption the dotted OID remains the text.
    TCString caption = zexProfileServices().captionInt(static_cast<int>(n & 0xFF));
    if (!caption.isEmpty()) {
      TCString suffix;
      if (n >= 256) suffix = TCString(zmrTranslateString(", ID шаблона:")) + text.subString(dot + 1);
      // The caption gives way to the template number when both do not fit.
      if (caption.length() + suffix.length() > 127)
        caption.resize(static_cast<size_t>(std::max(0, 127 - suffix.length())));
      text = caption + suffix;
    }
  }
  if (text.length() > 127) text.resize(127);
  return dupText(text);
}

extern "C" void* s2i_ZPKIX_PROFILE(const X509V3_EXT_METHOD*, X509V3_CTX*, const char* text) {
  if (text == nullptr) return nullptr;
  // Only an object registered with OpenSSL passes, whether it is given by dotted OID, short name
  // or long name. A well-formed OID without a NID is refused with null. The errors of the failed
  // lookups are cleared, so the null result is the only sign.
  int nid = OBJ_txt2nid(text);
  if (nid == NID_undef) nid = OBJ_sn2nid(text);
  if (nid == NID_undef) nid = OBJ_ln2nid(text);
  ERR_clear_error();
  if (nid == NID_undef) return nullptr;
  ProfilePtr p(ZPKIX_PROFILE_new());
  // OBJ_nid2obj lends an entry of OpenSSL's own object table; OBJ_dup gives a pointer that the
  // profile may own and release.
  ze::Asn1ObjectPtr object(OBJ_dup(OBJ_nid2obj(nid)));
  if (!p || !object) return nullptr;
  ze::setOwned(p->profileObject, std::move(object));
  return p.release();
}

// ---------------------------------------------------------------------------
// Yes/no mark

extern "C" char* i2s_yes_no(const X509V3_EXT_METHOD*, void* integer) {
  auto* value = static_cast<ASN1_INTEGER*>(integer);
  if (value == nullptr) return nullptr;
  // Zero reads as no and any other number as yes, while s2i_yes_no writes only 1 or 0.
  TCASN1Integer v(value, true);
  return dupText(zmrTranslateString(v.isZero() ? "Нет" : "Да"));
}

extern "C" void* s2i_yes_no(const X509V3_EXT_METHOD*, X509V3_CTX*, const char* text) {
  // The caller's text is read through a lower-cased copy: it may be a constant.
  TCString t = TCString(text ? text : "").lower();
  // The first letter alone decides, Latin y or t and Cyrillic д or т, so "Yes" and "true" give 1.
  // Any other text, and a null one, gives 0 and not an error, so a mistyped word is stored as no.
  bool yes = t.startsWith("y") || t.startsWith("t") || t.startsWith("д") || t.startsWith("т");
  ze::Asn1IntegerPtr v(ASN1_INTEGER_new());
  if (!v || ASN1_INTEGER_set(v.get(), yes ? 1 : 0) != 1) return nullptr;
  return v.release();
}

// ---------------------------------------------------------------------------
// QC statements

namespace {

// The builders below share one rule: a stack takes an element only when its push succeeds, so
// release() comes after the push. On any earlier return the owner still frees the element.
template <class T, void (*Free)(T*)>
using QcPtr = ze::OsslPtr<T, Free>;

// The information of each statement kind: built from its text, printed from its DER.

bool buildRetention(QCStatement* st, const TCString& v) {
  // The number is read by atol, which stops at the first character that is not a digit: "10 years"
  // gives 10, and a text without a leading number gives 0, which is written as such. The parameter
  // is assigned directly because a statement from QCStatement_new has this optional field still
  // null.
  ze::Asn1IntegerPtr years(ASN1_INTEGER_new());
  ze::Asn1TypePtr any(ASN1_TYPE_new());
  if (!years || !any || ASN1_INTEGER_set(years.get(), std::atol(v.c_str())) != 1) return false;
  ASN1_TYPE_set(any.get(), V_ASN1_INTEGER, years.release());
  st->parameter = any.release();
  return true;
}

// Writes ": 10" for a period of 10 and no line end, which i2r_QC_STATEMENTS adds. Information of a
// type other than INTEGER is passed over, as the union may be read only by its own type.
void printRetention(const QCStatement* st, BIO* out) {
  if (st->parameter == nullptr || st->parameter->type != V_ASN1_INTEGER) return;
  TCASN1Integer years(st->parameter->value.integer, true);
  BIO_printf(out, ": %s", years.toDec().c_str());
}

bool buildPds(QCStatement* st, const TCString& v) {
  QcPtr<QCEuPDSList, QCEuPDSList_free> pds(QCEuPDSList_new());
  if (!pds) return false;
  for (TCString item : splitText(v, ';')) {
    item = skipBlanks(item);
    // The first colon ends the language, so the colon inside an address stays in the address. An
    // item without a colon, or with nothing after it, is skipped and does not fail the statement.
    int colon = item.charPos(':');
    if (colon < 0) continue;
    TCString url = skipBlanks(item.subString(colon + 1));
    if (url.isEmpty()) continue;
    // The language is the first two characters of the item, not the text up to the colon: "eng: x"
    // is stored with "en".
    TCString lang = item.subString(0, 2);
    QcPtr<QCEuPDS, QCEuPDS_free> e(QCEuPDS_new());
    if (!e || ASN1_STRING_set(e->pdsURL, url.c_str(), url.length()) != 1 ||
        ASN1_STRING_set(e->lang, lang.c_str(), lang.length()) != 1 || !sk_QCEuPDS_push(pds.get(), e.get()))
      return false;
    e.release();
  }
  // With no usable item the statement is still accepted, but is written without information,
  // because an empty list is not encoded.
  return sk_QCEuPDS_num(pds.get()) == 0 || seqParameter(st, ASN1_ITEM_rptr(QCEuPDSList), pds.get());
}

void printPds(const QCStatement* st, BIO* out) {
  QcPtr<QCEuPDSList, QCEuPDSList_free> pds(static_cast<QCEuPDSList*>(seqDecode(st, ASN1_ITEM_rptr(QCEuPDSList))));
  if (!pds) return;
  BIO_puts(out, ": ");
  // Two entries are printed in one line as ": en: A;ru: B", in the order of the list.
  for (int k = 0; k < sk_QCEuPDS_num(pds.get()); ++k) {
    const QCEuPDS* e = sk_QCEuPDS_value(pds.get(), k);
    BIO_printf(out, "%s%s: %s", k ? ";" : "", asn1Text(e->lang).c_str(), asn1Text(e->pdsURL).c_str());
  }
  BIO_puts(out, "\n");
}

bool buildType(QCStatement* st, const TCString& v) {
  TCString text = v;
  // One object is taken from the text, by name or dotted OID, although the syntax is a list and
  // printType shows as many as it finds. A text that OpenSSL cannot turn into an object makes
  // QCStatement_add fail, unlike the skipped items of buildPds.
  ze::Asn1ObjectPtr type(OBJ_txt2obj(text.trim().c_str(), 0));
  QcPtr<QCType, QCType_free> qt(QCType_new());
  if (!type || !qt || !sk_ASN1_OBJECT_push(qt.get(), type.get())) {
    ERR_clear_error();
    return false;
  }
  type.release();
  return seqParameter(st, ASN1_ITEM_rptr(QCType), qt.get());
}

void printType(const QCStatement* st, BIO* out) {
  QcPtr<QCType, QCType_free> qt(static_cast<QCType*>(seqDecode(st, ASN1_ITEM_rptr(QCType))));
  if (!qt) return;
  for (int k = 0; k < sk_ASN1_OBJECT_num(qt.get()); ++k) {
    BIO_puts(out, k == 0 ? ": " : ", ");
    i2a_ASN1_OBJECT(out, sk_ASN1_OBJECT_value(qt.get(), k));
  }
}

void printSemantics(const QCStatement* st, BIO* out) {
  QcPtr<QCSemanticsInfo, QCSemanticsInfo_free> si(
      static_cast<QCSemanticsInfo*>(seqDecode(st, ASN1_ITEM_rptr(QCSemanticsInfo))));
  // The identifier is optional in the template, so it may be null after a successful decode. Only
  // the identifier is printed; the name registration authorities are decoded but not shown.
  if (!si || si->id == nullptr) return;
  BIO_puts(out, ": ");
  i2a_ASN1_OBJECT(out, si->id);
}

// "NCA name:...|NCA id:...|roles:a,b": without all three parts the statement has no information.
bool buildPsd2(QCStatement* st, const TCString& v) {
  std::vector<TCString> parts = splitText(v, '|');
  bool whole = parts.size() >= 3;
  // Position decides, not the label: the text up to the first colon is dropped unchecked, so
  // "x:Bank|y:AB-1|z:r1,r2" gives the name Bank, the id AB-1 and the roles r1 and r2. Parts after
  // the third are ignored. A missing part or colon leaves the statement without information and
  // still counts as success.
  for (size_t i = 0; whole && i < 3; ++i) {
    int colon = parts[i].charPos(':');
    if (colon < 0) whole = false;
    else parts[i] = parts[i].subString(colon + 1);
  }
  if (!whole) return true;
  QcPtr<PSD2QcType, PSD2QcType_free> psd(PSD2QcType_new());
  if (!psd || ASN1_STRING_set(psd->nCAName, parts[0].c_str(), parts[0].length()) != 1 ||
      ASN1_STRING_set(psd->nCAId, parts[1].c_str(), parts[1].length()) != 1)
    return false;
  for (const TCString& name : splitText(parts[2], ',')) {
    QcPtr<RoleOfPSP, RoleOfPSP_free> role(RoleOfPSP_new());
    if (!role) return false;
    ze::Asn1ObjectPtr oid(OBJ_txt2obj(name.c_str(), 0));
    // A role name that OpenSSL does not know is kept as text under the object for an unspecified
    // role. The build fails only when that object has no NID either, since the role's OID is a
    // required field.
    if (!oid) {
      ERR_clear_error();
      int unspec = zexNid(zexobj::psd2_qc_unspec);
      if (unspec) oid.reset(OBJ_dup(OBJ_nid2obj(unspec)));
    }
    if (!oid) return false;
    ze::setOwned(role->roleOfPspOid, std::move(oid));
    if (ASN1_STRING_set(role->roleOfPspName, name.c_str(), name.length()) != 1 ||
        !sk_RoleOfPSP_push(psd->rolesOfPSP, role.get()))
      return false;
    role.release();
  }
  return seqParameter(st, ASN1_ITEM_rptr(PSD2QcType), psd.get());
}

void printPsd2(const QCStatement* st, BIO* out) {
  QcPtr<PSD2QcType, PSD2QcType_free> psd(static_cast<PSD2QcType*>(seqDecode(st, ASN1_ITEM_rptr(PSD2QcType))));
  if (!psd) return;
  // The translated text serves as the format string, so a translation has to keep exactly one %s.
  BIO_printf(out, zmrTranslateString(":\n\tНаименование компетентного органа (NCA): %s\n"),
             asn1Text(psd->nCAName).c_str());
  BIO_printf(out, "\t\t\tNCA ID: %s\n", asn1Text(psd->nCAId).c_str());
  BIO_puts(out, zmrTranslateString("\t\t\tРоли: "));
  for (int k = 0; k < sk_RoleOfPSP_num(psd->rolesOfPSP); ++k) {
    // The role is shown by its stored name, not by its OID: the name is looked up as a short name
    // to find a caption, and is printed as it stands when there is none. A role stored under the
    // unspecified object thus still shows its own name.
    TCString name = asn1Text(sk_RoleOfPSP_value(psd->rolesOfPSP, k)->roleOfPspName);
    int rn = OBJ_sn2nid(name.c_str());
    const char* shown = rn != NID_undef ? zexObjectCaption(rn) : nullptr;
    BIO_printf(out, "%s%s", k ? ", " : "", shown ? shown : name.c_str());
  }
  BIO_puts(out, "\n");
}

bool buildLegislation(QCStatement* st, const TCString& v) {
  QcPtr<QcCClegislation, QcCClegislation_free> cc(QcCClegislation_new());
  if (!cc) return false;
  for (TCString item : splitText(v, ';')) {
    item = skipBlanks(item);
    // Only items of exactly two characters count, so "UA; PL; DEU" stores UA and PL. If none is
    // left, the statement is accepted without information.
    if (item.length() != 2) continue;
    ze::Asn1StringPtr s(ASN1_PRINTABLESTRING_new());
    if (!s || ASN1_STRING_set(s.get(), item.c_str(), 2) != 1 || !sk_ASN1_STRING_push(cc.get(), s.get())) return false;
    s.release();
  }
  return sk_ASN1_STRING_num(cc.get()) == 0 || seqParameter(st, ASN1_ITEM_rptr(QcCClegislation), cc.get());
}

void printLegislation(const QCStatement* st, BIO* out) {
  QcPtr<QcCClegislation, QcCClegislation_free> cc(
      static_cast<QcCClegislation*>(seqDecode(st, ASN1_ITEM_rptr(QcCClegislation))));
  if (!cc) return;
  BIO_puts(out, ": ");
  for (int k = 0; k < sk_ASN1_STRING_num(cc.get()); ++k)
    BIO_printf(out, "%s%s", k ? ", " : "", asn1Text(sk_ASN1_STRING_value(cc.get(), k)).c_str());
  BIO_puts(out, "\n");
}

// The statement kinds with information of their own; any other statement is its object alone.
struct QcKind {
  // The table holds indexes and not NIDs: qcKindOf asks zexNid at each lookup, so the table can be
  // constant.
  int object;                                         // zexobj index
  bool (*build)(QCStatement*, const TCString& text);  // null: written without information
  void (*print)(const QCStatement*, BIO* out);
};

const QcKind kQcKinds[] = {
    {zexobj::qcRetentionPeriod, buildRetention, printRetention},
    {zexobj::qcType, buildType, printType},
    {zexobj::id_qcs_pkixQCSyntax_v2, nullptr, printSemantics},
    {zexobj::qcPDS, buildPds, printPds},
    {zexobj::psd2_qcStatement, buildPsd2, printPsd2},
    {zexobj::qcCClegislation, buildLegislation, printLegislation},
};

const QcKind* qcKindOf(int nid) {
  // Without this test a statement with an unregistered object could match a row whose own object
  // has no NID, and be printed by the wrong function.
  if (nid == NID_undef) return nullptr;
  for (const QcKind& k : kQcKinds)
    if (nid == zexNid(k.object)) return &k;
  return nullptr;
}

}  // namespace

extern "C" int QCStatement_add(QCStatements* list, const char* shortName, const char* value, int keep) {
  if (list == nullptr || shortName == nullptr) return 0;
  int nid = OBJ_sn2nid(shortName);
  if (nid == NID_undef) return 0;
  // The list is walked from the end because a deletion shifts the later elements down. With keep
  // above 0 the first match ends the call with success and nothing changed. Otherwise the
  // statements with this object are deleted before the new one is built, so a failure further down
  // leaves the list without them.
  for (int i = sk_QCStatement_num(list) - 1; i >= 0; --i) {
    QCStatement* st = sk_QCStatement_value(list, i);
    if (OBJ_obj2nid(st->QCSObject) != nid) continue;
    if (keep > 0) return 1;
    QcPtr<QCStatement, QCStatement_free> gone(sk_QCStatement_delete(list, i));
  }
  QcPtr<QCStatement, QCStatement_free> st(QCStatement_new());
  ze::Asn1ObjectPtr object(OBJ_dup(OBJ_nid2obj(nid)));
  if (!st || !object) return 0;
  ze::setOwned(st->QCSObject, std::move(object));
  const QcKind* kind = qcKindOf(nid);
  // A kind without a builder ignores the value and gets its object alone; so does a registered
  // object that is not in the table. The value is never null for a builder.
  if (kind != nullptr && kind->build != nullptr && !kind->build(st.get(), TCString(value ? value : ""))) return 0;
  if (!sk_QCStatement_push(list, st.get())) {
    x509v3Error(ERR_R_MALLOC_FAILURE, "v3_qcStatements");
    return 0;
  }
  st.release();
  return 1;
}

extern "C" void* r2i_QC_STATEMENTS(const X509V3_EXT_METHOD*, X509V3_CTX*, const char* text) {
  ConfValuesPtr items(X509V3_parse_list(text));
  if (!items) {
    x509v3Error(X509V3_R_INVALID_EXTENSION_STRING, "v3_qcStatements");
    return nullptr;
  }
  QcStatementsPtr list(QCStatements_new());
  bool ok = list != nullptr;
  for (int i = 0; ok && i < sk_CONF_VALUE_num(items.get()); ++i) {
    CONF_VALUE* cv = sk_CONF_VALUE_value(items.get(), i);
    // Adding with keep 0 lets the last of several equal names win and puts it at the end:
    // "A:1,B,A:2" gives B and then A with 2. The first statement that cannot be added refuses the
    // whole extension, and the list made so far is freed by its owner.
    ok = QCStatement_add(list.get(), cv->name, cv->value ? cv->value : "", 0) == 1;
  }
  if (!ok) {
    x509v3Error(X509V3_R_INVALID_EXTENSION_STRING, "v3_qcStatements");
    return nullptr;
  }
  return list.release();
}

extern "C" int i2r_QC_STATEMENTS(const X509V3_EXT_METHOD*, void* value, BIO* out, int indent) {
  auto* list = static_cast<QCStatements*>(value);
  for (int i = 0; i < sk_QCStatement_num(list); ++i) {
    const QCStatement* st = sk_QCStatement_value(list, i);
    BIO_printf(out, "%*s", indent, "");
    i2a_ASN1_OBJECT(out, st->QCSObject);
    // An unknown statement prints as its object alone. A kind prints on the same line, after the
    // object, and writes nothing if its information is missing or does not decode.
    if (const QcKind* kind = qcKindOf(OBJ_obj2nid(st->QCSObject))) kind->print(st, out);
    // Ends the line of the statement. printPds, printPsd2 and printLegislation have already
    // written a line end, so an empty line follows theirs.
    BIO_puts(out, "\n");
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Texts of standard extensions

namespace {

// Two digits for each byte and no separators: the bytes 0A FF give "0AFF".
TCString hexUpper(const ASN1_STRING* s) {
  TCString out;
  if (s == nullptr) return out;
  const unsigned char* d = ASN1_STRING_get0_data(s);
  for (int i = 0; i < ASN1_STRING_length(s); ++i) out.cat_printf("%02X", d[i]);
  return out;
}

// X509V3_add_value copies both texts, so callers may pass the c_str() of a temporary. It makes the
// stack when *values is null, which is why the address of the pointer is passed.
bool addValue(const char* name, const char* value, STACK_OF(CONF_VALUE)** values) {
  return X509V3_add_value(name, value, values) == 1;
}

}  // namespace

extern "C" STACK_OF(CONF_VALUE)* i2v_DIST_POINT_NAMES(const X509V3_EXT_METHOD* method, void* value,
                                                      STACK_OF(CONF_VALUE)* values) {
  auto* points = static_cast<CRL_DIST_POINTS*>(value);
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    const DIST_POINT* dp = sk_DIST_POINT_value(points, i);
    // The point name is optional: a distribution point that has only reasons or a CRL issuer adds
    // no row.
    if (dp->distpoint == nullptr) continue;
    if (dp->distpoint->type == 0) {
      values = i2v_GENERAL_NAMES(const_cast<X509V3_EXT_METHOD*>(method), dp->distpoint->name.fullname, values);
    } else {
      // A relative name is a bare set of attributes, while X509_NAME_oneline wants a whole name,
      // so the entries are copied into a temporary one. A single CN of x gives the row "RDN" with
      // "/CN=x". A text that does not fit the 1024 bytes is cut.
      ze::X509NamePtr name(X509_NAME_new());
      char line[1024] = "";
      for (int k = 0; name && k < sk_X509_NAME_ENTRY_num(dp->distpoint->name.relativename); ++k)
        X509_NAME_add_entry(name.get(), sk_X509_NAME_ENTRY_value(dp->distpoint->name.relativename, k), -1, 0);
      if (name) X509_NAME_oneline(name.get(), line, sizeof(line));
      addValue("RDN", line, &values);
    }
  }
  return values;
}

// Alternative names; a directory name as "/sn=value" pairs of its text, not
// OpenSSL's escaped one-line form, so the view can show its entries.
static STACK_OF(CONF_VALUE)* i2v_GENERAL_NAMES_own(const X509V3_EXT_METHOD* method, void* value, STACK_OF(CONF_VALUE)* values) {
  auto* names = static_cast<GENERAL_NAMES*>(value);
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type != GEN_DIRNAME) {
      // A name OpenSSL cannot show answers null: the values so far stay.
      if (STACK_OF(CONF_VALUE)* more = i2v_GENERAL_NAME(const_cast<X509V3_EXT_METHOD*>(method), gn, values))
        values = more;
      ERR_clear_error();
      continue;
    }
    TCString line;
    // The entries are joined in the order of the name: C=UA and O=Bank give the value
    // "/C=UA/O=Bank". Values are converted to UTF-8 first, and one that cannot be converted keeps
    // its key with nothing after the equals sign. The converted buffer is freed at the end of each
    // round.
    for (int k = 0; k < X509_NAME_entry_count(gn->d.dirn); ++k) {
      const X509_NAME_ENTRY* e = X509_NAME_get_entry(gn->d.dirn, k);
      unsigned char* utf8 = nullptr;
      int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
      const ze::OsslMemPtr<> utf8Held(utf8);
      const char* sn = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)));
      line.cat_printf("/%s=%s", sn ? sn : "?", n > 0 ? reinterpret_cast<char*>(utf8) : "");
    }
    addValue("DirName", line.c_str(), &values);
  }
  return values;
}

extern "C" STACK_OF(CONF_VALUE)* i2v_AUTHORITY_KEYID_own(const X509V3_EXT_METHOD* method, void* value,
                                                         STACK_OF(CONF_VALUE)* values) {
  auto* akid = static_cast<AUTHORITY_KEYID*>(value);
  // The key identifier has no name, so zexExtPrint writes just its hex digits. The serial number
  // that follows the issuer is in decimal, not hex.
  if (akid->keyid != nullptr) addValue(nullptr, hexUpper(akid->keyid).c_str(), &values);
  if (akid->issuer != nullptr) values = i2v_GENERAL_NAMES(const_cast<X509V3_EXT_METHOD*>(method), akid->issuer, values);
  if (akid->serial != nullptr) {
    TCASN1Integer serial(akid->serial, true);
    addValue("S/N", serial.toDec().c_str(), &values);
  }
  return values;
}

extern "C" STACK_OF(CONF_VALUE)* i2v_ACCESS_DESCRIPTIONS_own(const X509V3_EXT_METHOD* method, void* value,
                                                             STACK_OF(CONF_VALUE)* values) {
  auto* list = static_cast<AUTHORITY_INFO_ACCESS*>(value);
  // Rows are gathered here and not in values, so a failure midway returns null without having
  // added anything to the caller's stack.
  ConfValuesPtr made;
  for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(list); ++i) {
    const ACCESS_DESCRIPTION* d = sk_ACCESS_DESCRIPTION_value(list, i);
    ConfValuesPtr one(i2v_GENERAL_NAME(const_cast<X509V3_EXT_METHOD*>(method), d->location, nullptr));
    // One location that cannot be shown fails the whole list here, while i2v_GENERAL_NAMES_own
    // skips such a name and goes on.
    if (!one || sk_CONF_VALUE_num(one.get()) < 1) {
      x509v3Error(ERR_R_MALLOC_FAILURE, "zmr_X509_ext");
      return nullptr;
    }
    // The access method replaces the kind of name in the first row: an OCSP entry with a URI
    // location gives the name "OCSP" in place of "URI", with the address as its value.
    CONF_VALUE* cv = sk_CONF_VALUE_value(one.get(), 0);
    char method_text[80] = "";
    i2t_ASN1_OBJECT(method_text, sizeof(method_text), d->method);
    ze::setOwned(cv->name, ze::OsslCharPtr(OPENSSL_strdup(method_text)));
    for (int k = 0; k < sk_CONF_VALUE_num(one.get()); ++k) {
      CONF_VALUE* v = sk_CONF_VALUE_value(one.get(), k);
      // X509V3_add_value may create the stack and change the pointer, so the owner lets go of it
      // for the call and takes back whatever pointer results, also when the call failed. The row
      // is copied, and the original is freed with one.
      STACK_OF(CONF_VALUE)* grown = made.release();
      const bool added = addValue(v->name, v->value, &grown);
      made.reset(grown);
      if (!added) {
        x509v3Error(ERR_R_MALLOC_FAILURE, "zmr_X509_ext");
        return nullptr;
      }
    }
  }
  if (values == nullptr) return made.release();
  // The values move over one by one; one that cannot is freed with the rest.
  while (sk_CONF_VALUE_num(made.get()) > 0) {
    ze::OsslPtr<CONF_VALUE, X509V3_conf_free> v(sk_CONF_VALUE_shift(made.get()));
    if (sk_CONF_VALUE_push(values, v.get())) v.release();
  }
  return values;
}

namespace {
// The text of an attribute value; string types as their text (Windows-1251
// bytes of an 8-bit string are converted), others as parsed ASN.1.
TCString attrValueText(const ASN1_TYPE* v) {
  if (v == nullptr) return TCString();
  switch (v->type) {
    case V_ASN1_UTF8STRING: case V_ASN1_NUMERICSTRING: case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING: case V_ASN1_IA5STRING: case V_ASN1_UTCTIME: case V_ASN1_GENERALIZEDTIME:
    case V_ASN1_VISIBLESTRING: {
      TCString t = asn1Text(v->value.asn1_string);
      if (!t.isValidUtf8()) t.fromCp1251();
      return t;
    }
    // These two types use several bytes for a character, so OpenSSL converts them; the
    // Windows-1251 test above would make no sense for them. A failed conversion gives an empty
    // text.
    case V_ASN1_BMPSTRING: case V_ASN1_UNIVERSALSTRING: {
      unsigned char* utf8 = nullptr;
      int n = ASN1_STRING_to_UTF8(&utf8, v->value.asn1_string);
      const ze::OsslMemPtr<> utf8Held(utf8);
      return n > 0 ? TCString(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : TCString();
    }
    default: {
      ze::BioPtr b(BIO_new(BIO_s_mem()));
      if (!b) return TCString();
      ASN1_TYPE* copy = const_cast<ASN1_TYPE*>(v);
      unsigned char* der = nullptr;
      int n = i2d_ASN1_TYPE(copy, &der);
      const ze::OsslMemPtr<> derHeld(der);
      // ASN1_parse_dump works on DER, so the value is encoded again first. A value that cannot be
      // encoded leaves the BIO empty and gives an empty text.
      if (n > 0) ASN1_parse_dump(b.get(), der, n, 0, 0);
      char* data = nullptr;
      long len = BIO_get_mem_data(b.get(), &data);
      TCString t(len > 0 ? data : "", len > 0 ? static_cast<size_t>(len) : 0);
      // The dump has a line for each element; joined by blanks it fits one row. The text was
      // copied above because data points into the BIO's own memory.
      t.replace("\n", " ");
      return t.trim();
    }
  }
}
}  // namespace

extern "C" STACK_OF(CONF_VALUE)* i2v_SUBJECT_DIRECTORY_ATTRIBUTES(const X509V3_EXT_METHOD*, void* value,
                                                                  STACK_OF(CONF_VALUE)* values) {
  auto* attrs = static_cast<SUBJECT_DIRECTORY_ATTRIBUTES*>(value);
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, i);
    // The name repeats for each value: an attribute with three values gives three rows under the
    // same caption. An attribute without values gives none.
    TCString name = objCaption(X509_ATTRIBUTE_get0_object(a));
    for (int k = 0; k < X509_ATTRIBUTE_count(a); ++k)
      addValue(name.c_str(), attrValueText(X509_ATTRIBUTE_get0_type(a, k)).c_str(), &values);
  }
  return values;
}

extern "C" void* v2i_SUBJECT_DIRECTORY_ATTRIBUTES(const X509V3_EXT_METHOD*, X509V3_CTX*,
                                                  STACK_OF(CONF_VALUE)* values) {
  SdaPtr attrs(SUBJECT_DIRECTORY_ATTRIBUTES_new());
  if (!attrs) {
    x509v3Error(ERR_R_MALLOC_FAILURE, "SubjectDirectoryAttributes");
    return nullptr;
  }
  for (int i = 0; i < sk_CONF_VALUE_num(values); ++i) {
    const CONF_VALUE* cv = sk_CONF_VALUE_value(values, i);
    ze::Asn1ObjectPtr obj(cv->name ? OBJ_txt2obj(cv->name, 0) : nullptr);
    int nid = obj ? OBJ_obj2nid(obj.get()) : NID_undef;
    ERR_clear_error();
    // A name OpenSSL does not know is skipped, and so is an attribute of a type that is not text,
    // further down. The rest of the list is still read, so an extension may come out with fewer
    // attributes than the text named.
    if (nid == NID_undef) continue;
    TCString text = cv->value ? cv->value : "";
    int type = getAttrTypeByNid(nid);
    // The ranges follow the ASN.1 tag numbers: 12, 18 to 20, 22 to 24 and 26 to 28. The times 23
    // and 24 count as text here, while BMPString, with tag 30, lies outside.
    bool stringType = type == V_ASN1_UTF8STRING || (type >= V_ASN1_NUMERICSTRING && type <= V_ASN1_T61STRING) ||
                      (type >= V_ASN1_IA5STRING && type <= V_ASN1_GENERALIZEDTIME) ||
                      (type >= V_ASN1_VISIBLESTRING && type <= V_ASN1_UNIVERSALSTRING);
    if (!stringType) continue;
    // The attribute is written with the type this call answers, which may differ from the one
    // looked up by NID. Only when it differs is the text tested for UTF-8 and converted if need
    // be.
    int checked = ruCheckAttrType(type, text.c_str());
    // Text is UTF-8 here; 8-bit text from older configuration files is Windows-1251.
    if (checked != type && !text.isValidUtf8()) text.fromCp1251();
    X509AttributePtr a(X509_ATTRIBUTE_create_by_NID(nullptr, nid, checked, text.c_str(), text.length()));
    if (!a || !sk_X509_ATTRIBUTE_push(attrs.get(), a.get())) {
      x509v3Error(ERR_R_MALLOC_FAILURE, "SubjectDirectoryAttributes");
      return nullptr;
    }
    a.release();
  }
  return attrs.release();
}

extern "C" STACK_OF(CONF_VALUE)* i2v_BIT_STRING_translated(const X509V3_EXT_METHOD* method, void* value,
                                                           STACK_OF(CONF_VALUE)* values) {
  auto* bits = static_cast<ASN1_BIT_STRING*>(value);
  auto* table = static_cast<const BIT_STRING_BITNAME*>(method ? method->usr_data : nullptr);
  // The table comes from usr_data of the record and ends at the row whose lname is null. Each set
  // bit adds its long name without a value, so zexExtPrint shows bare names; bits that no row
  // lists are not shown.
  for (; table && table->lname; ++table)
    if (ASN1_BIT_STRING_get_bit(bits, table->bitnum))
      addValue(zmrTranslateString(table->lname), nullptr, &values);
  return values;
}

extern "C" void* v2i_BIT_STRING_translated(const X509V3_EXT_METHOD* method, X509V3_CTX*,
                                           STACK_OF(CONF_VALUE)* values) {
  auto* table = static_cast<const BIT_STRING_BITNAME*>(method ? method->usr_data : nullptr);
  ze::Asn1BitStringPtr bits(ASN1_BIT_STRING_new());
  if (!bits || table == nullptr) {
    x509v3Error(ERR_R_MALLOC_FAILURE, "v3_bitst_ref");
    return nullptr;
  }
  for (int i = 0; i < sk_CONF_VALUE_num(values); ++i) {
    const CONF_VALUE* cv = sk_CONF_VALUE_value(values, i);
    const char* name = cv->name ? cv->name : "";
    const char* translated = zmrTranslateString(name);
    // A name fits a row by its short name as written, or by its long name after both are
    // translated, so configuration text may use either the untranslated or the current language's
    // long name. A single name that fits no row refuses the whole extension.
    const BIT_STRING_BITNAME* row = table;
    for (; row->lname; ++row)
      if (std::strcmp(row->sname, name) == 0 || std::strcmp(zmrTranslateString(row->lname), translated) == 0) break;
    if (row->lname == nullptr) {
      // The error names the bit-string reader in its debug data, as the log shows it.
      ERR_new();
      ERR_set_debug("v3_bitst_ref", __LINE__, "v2i_BIT_STRING_translated");
      ERR_set_error(ERR_LIB_X509V3, X509V3_R_UNKNOWN_BIT_STRING_ARGUMENT, "section:%s,name:%s,value:%s",
                    cv->section ? cv->section : "", name, cv->value ? cv->value : "");
      return nullptr;
    }
    ASN1_BIT_STRING_set_bit(bits.get(), row->bitnum, 1);
  }
  return bits.release();
}

// ---------------------------------------------------------------------------
// Methods

extern "C" char* ASN1_OCTET_STRING_2str(const ASN1_OCTET_STRING* s);

namespace {

char* i2sKeyId(const X509V3_EXT_METHOD*, void* value) {
  return ASN1_OCTET_STRING_2str(static_cast<ASN1_OCTET_STRING*>(value));
}

// Records of the methods the system adds; the NIDs of its own objects are
// written in before they are added.
X509V3_EXT_METHOD gYesNoMethod = {0, 0, ASN1_ITEM_ref(ASN1_INTEGER), nullptr, nullptr, nullptr, nullptr,
                                  i2s_yes_no,
                                  s2i_yes_no,
                                  nullptr, nullptr, nullptr, nullptr, nullptr};
// The initialisers go by position: NID, flags and item, then four old-style functions left null
// because the item does their work, then i2s, s2i, i2v, v2i, i2r, r2i and usr_data. A function
// moved by one place would be called in another role.
X509V3_EXT_METHOD gProfileMethod = {0, 0, ASN1_ITEM_ref(ZPKIX_PROFILE), nullptr, nullptr, nullptr, nullptr,
                                    i2s_ZPKIX_PROFILE,
                                    s2i_ZPKIX_PROFILE,
                                    nullptr, nullptr, nullptr, nullptr, nullptr};
X509V3_EXT_METHOD gTokenMethod = {0, 0, ASN1_ITEM_ref(TOKEN_INFO), nullptr, nullptr, nullptr, nullptr,
                                  i2s_TOKEN_INFO,
                                  s2i_TOKEN_INFO,
                                  nullptr, nullptr, nullptr, nullptr, nullptr};
// The item alone lets OpenSSL decode and encode the value; without conversions it can be neither
// printed as text nor read from it through this record.
X509V3_EXT_METHOD gKAParamsMethod = {0, 0, ASN1_ITEM_ref(X509_ALGOR), nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
X509V3_EXT_METHOD gQCMethod = {NID_qcStatements, 0, ASN1_ITEM_ref(QCStatements), nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr,
                               i2r_QC_STATEMENTS,
                               r2i_QC_STATEMENTS, nullptr};
// Subject directory attributes, for a libcrypto without a method of its own.
X509V3_EXT_METHOD gSDAMethod = {NID_subject_directory_attributes, X509V3_EXT_MULTILINE,
                                ASN1_ITEM_ref(SUBJECT_DIRECTORY_ATTRIBUTES), nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr,
                                i2v_SUBJECT_DIRECTORY_ATTRIBUTES,
                                v2i_SUBJECT_DIRECTORY_ATTRIBUTES,
                                nullptr, nullptr, nullptr};

X509V3_EXT_METHOD* const kOwnMethods[] = {&gYesNoMethod, &gProfileMethod, &gTokenMethod,
                                          &gKAParamsMethod, &gQCMethod, &gSDAMethod};
// Runs parallel to kOwnMethods by index and is true only for a record that OpenSSL accepted.
// X509V3_EXT_add keeps the pointer and not a copy, so the records must live as long as the
// process, and what setConversion writes into them is what OpenSSL then uses.
bool gAdded[std::size(kOwnMethods)] = {};

X509V3_EXT_METHOD* ownMethod(int nid) {
  // A record that was not added is passed over even if its NID fits, because OpenSSL then works
  // with a method of its own and the conversions belong in a copy of that.
  for (size_t i = 0; i < std::size(kOwnMethods); ++i)
    if (gAdded[i] && nid != 0 && kOwnMethods[i]->ext_nid == nid) return kOwnMethods[i];
  return nullptr;
}

// OpenSSL's built-in method records are read-only, and its lookup finds them
// before any added record, so the system's conversions of those extensions
// are written into a copy of OpenSSL's record that the system's own printing
// and reading go through (zexExtPrint, zexExtCreate).
struct SystemCopy {
  // OpenSSL's record, kept so that changedCopy can tell which conversions were replaced.
  const X509V3_EXT_METHOD* builtIn;
  std::unique_ptr<X509V3_EXT_METHOD> method;
};

std::map<int, SystemCopy>& systemCopies() {
  static std::map<int, SystemCopy> copies;
  return copies;
}

// A language switch writes the copies while other threads print and make
// extensions through them: the map and the records the setters write are
// changed under this lock held exclusively, and read under it shared. A reader
// takes a copy of the record and runs the conversions outside the lock.
std::shared_mutex& methodsLock() {
  static std::shared_mutex lock;
  return lock;
}

// The bit-name tables the translated bit-string conversions read, one per text
// set, made whole before a record points at them and kept to the end of the
// process, so a reader that took the previous record still reads whole rows.
const BIT_STRING_BITNAME* keptBitNames(const std::vector<BIT_STRING_BITNAME>& source) {
  // This list has no lock of its own: setTranslatedBitNames calls in while holding methodsLock
  // exclusively, and another caller would have to do the same.
  static std::vector<std::unique_ptr<BIT_STRING_BITNAME[]>> kept;
  if (source.empty()) return nullptr;
  const size_t rows = source.size();
  auto sameText = [](const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); };
  auto sameRows = [&](const BIT_STRING_BITNAME* t) {
    for (size_t i = 0; i < rows; ++i)
      if (t[i].bitnum != source[i].bitnum || !sameText(t[i].lname, source[i].lname) ||
          !sameText(t[i].sname, source[i].sname))
        return false;
    return true;
  };
  // Equal rows are reused, so switching back and forth between two languages keeps two tables for
  // a bit set and does not add one at each switch.
  for (const auto& t : kept)
    if (sameRows(t.get())) return t.get();
  auto table = std::make_unique<BIT_STRING_BITNAME[]>(rows);
  // The copy has just the rows of source, so source must bring the closing row with a null lname,
  // where the conversions stop. The rows point to their texts, which are not copied and have to
  // stay valid as long as the table.
  std::copy(source.begin(), source.end(), table.get());
  kept.push_back(std::move(table));
  return kept.back().get();
}

// The record a conversion of the NID goes into: the system's own method, else
// its copy of OpenSSL's (made on first use); null when OpenSSL has no method.
// Callers hold methodsLock exclusively.
X509V3_EXT_METHOD* writableMethod(int nid) {
  if (X509V3_EXT_METHOD* own = ownMethod(nid)) return own;
  auto& copies = systemCopies();
  if (auto it = copies.find(nid); it != copies.end()) return it->second.method.get();
  const X509V3_EXT_METHOD* builtIn = nid != NID_undef ? X509V3_EXT_get_nid(nid) : nullptr;
  if (builtIn == nullptr) return nullptr;
  auto copy = std::make_unique<X509V3_EXT_METHOD>(*builtIn);
  // The pointer is taken before the owner moves into the map. The record stays at its place on the
  // heap, so the pointer remains good when the map grows.
  X509V3_EXT_METHOD* method = copy.get();
  copies.emplace(nid, SystemCopy{builtIn, std::move(copy)});
  return method;
}

// A copy of the system's record of the NID's method, taken when its texts
// differ from OpenSSL's; false when OpenSSL's own method says the same.
bool changedCopy(int nid, bool reading, X509V3_EXT_METHOD& out) {
  std::shared_lock<std::shared_mutex> hold(methodsLock());
  auto& copies = systemCopies();
  auto it = copies.find(nid);
  // The system's own added methods are not in this map, so they answer false as well; OpenSSL
  // finds those records by itself.
  if (it == copies.end()) return false;
  const X509V3_EXT_METHOD& b = *it->second.builtIn;
  const X509V3_EXT_METHOD& m = *it->second.method;
  // Only the conversions of the wanted direction are compared. The subject key identifier has a
  // new i2s alone, so printing gets the copy, while reading answers false and is left to OpenSSL.
  // A changed usr_data counts for both directions, since both use the table.
  const bool changed = reading ? m.s2i != b.s2i || m.v2i != b.v2i : m.i2s != b.i2s || m.i2v != b.i2v;
  if (!changed && m.usr_data == b.usr_data) return false;
  out = m;
  return true;
}

// Writes one conversion of the NID's method; the conversion written, or null
// when OpenSSL has no method for the NID.
template <class Fn>
Fn setConversion(int nid, Fn X509V3_EXT_METHOD::*field, Fn function) {
  // The lock covers both the search, which may insert a copy into the map, and the write, so a
  // reader never copies a half-made record.
  std::unique_lock<std::shared_mutex> hold(methodsLock());
  X509V3_EXT_METHOD* m = writableMethod(nid);
  if (m == nullptr) return nullptr;
  m->*field = function;
  return function;
}

void freeValue(const X509V3_EXT_METHOD* m, void* v) {
  if (v == nullptr) return;
  // A value decoded through an item template is freed through the same item; ext_free serves only
  // old-style methods that have no item.
  if (m->it) ASN1_item_free(static_cast<ASN1_VALUE*>(v), ASN1_ITEM_ptr(m->it));
  else if (m->ext_free) m->ext_free(v);
}

// A decoded extension value, freed the way its method frees it.
struct ValueFree {
  // Points to a record that must outlive the value. In zexExtPrint and zexExtCreate the record is
  // declared before the value is made and so is destroyed after it.
  const X509V3_EXT_METHOD* method;
  void operator()(void* v) const { freeValue(method, v); }
};
using ValuePtr = std::unique_ptr<void, ValueFree>;

ze::X509ExtPtr make(const X509V3_EXT_METHOD* m, const char* value, X509V3_CTX* ctx);

}  // namespace

extern "C" void addOwnExtensionMethods() {
  // The NIDs have to be in place before the loop, since X509V3_EXT_add files a record under its
  // ext_nid.
  gYesNoMethod.ext_nid = zexNid(zexobj::hiddenCert);
  gProfileMethod.ext_nid = zexNid(zexobj::zelmarProfileID);
  gTokenMethod.ext_nid = zexNid(zexobj::tokenInfo);
  gKAParamsMethod.ext_nid = zexNid(zexobj::kaParams);
  for (size_t i = 0; i < std::size(kOwnMethods); ++i) {
    X509V3_EXT_METHOD* m = kOwnMethods[i];
    // Skips a record added by an earlier call, one whose object is not registered, and one for
    // which OpenSSL already has a method. The last case leads writableMethod to make a copy, as
    // for the subject directory attributes when libcrypto knows them.
    if (gAdded[i] || m->ext_nid == NID_undef || X509V3_EXT_get_nid(m->ext_nid) != nullptr) continue;
    gAdded[i] = X509V3_EXT_add(m) == 1;
  }
  ERR_clear_error();
}

extern "C" X509V3_EXT_I2V X509V3_EXT_METHOD_set_i2v(int nid, X509V3_EXT_I2V function) {
  return setConversion(nid, &X509V3_EXT_METHOD::i2v, function);
}
extern "C" X509V3_EXT_V2I X509V3_EXT_METHOD_set_v2i(int nid, X509V3_EXT_V2I function) {
  return setConversion(nid, &X509V3_EXT_METHOD::v2i, function);
}
extern "C" X509V3_EXT_I2S X509V3_EXT_METHOD_set_i2s(int nid, X509V3_EXT_I2S function) {
  return setConversion(nid, &X509V3_EXT_METHOD::i2s, function);
}
extern "C" X509V3_EXT_S2I X509V3_EXT_METHOD_set_s2i(int nid, X509V3_EXT_S2I function) {
  return setConversion(nid, &X509V3_EXT_METHOD::s2i, function);
}

extern "C" void set_zmr_ext_methods() {
  // Where libcrypto has no method for subject directory attributes, addOwnExtensionMethods must
  // have run before this function; otherwise writableMethod finds neither an own record nor a
  // built-in one, and the last call here changes nothing.
  X509V3_EXT_METHOD_set_i2s(NID_subject_key_identifier, i2sKeyId);
  for (int nid : {NID_subject_alt_name, NID_issuer_alt_name})
    X509V3_EXT_METHOD_set_i2v(nid, i2v_GENERAL_NAMES_own);
  for (int nid : {NID_crl_distribution_points, NID_freshest_crl})
    X509V3_EXT_METHOD_set_i2v(nid, i2v_DIST_POINT_NAMES);
  X509V3_EXT_METHOD_set_i2v(NID_authority_key_identifier, i2v_AUTHORITY_KEYID_own);
  for (int nid : {NID_info_access, NID_sinfo_access})
    X509V3_EXT_METHOD_set_i2v(nid, i2v_ACCESS_DESCRIPTIONS_own);
  // The system's own method when the libcrypto has none, else its copy of the libcrypto's.
  X509V3_EXT_METHOD_set_v2i(NID_subject_directory_attributes, v2i_SUBJECT_DIRECTORY_ATTRIBUTES);
}

extern "C" bool setTranslatedBitNames() {
  // The system's bit tables, whose long names follow the language: brought to
  // the language now, then taken whole, so no reader meets a row half written.
  translateBitNames();
  bool both = true;
  std::unique_lock<std::shared_mutex> hold(methodsLock());
  for (int nid : {NID_netscape_cert_type, NID_key_usage}) {
    X509V3_EXT_METHOD* m = writableMethod(nid);
    // A missing method for one extension does not stop the other; the result is true only when
    // both were set.
    if (m == nullptr) {
      both = false;
      continue;
    }
    // The table and the two conversions are replaced under one hold of the lock, so a reader's
    // copy has all three or none. With no rows the table is null: printing then adds no names and
    // reading fails.
    m->usr_data = const_cast<BIT_STRING_BITNAME*>(keptBitNames(zexBitNamesCopy(nid)));
    m->i2v = i2v_BIT_STRING_translated;
    m->v2i = v2i_BIT_STRING_translated;
  }
  return both;
}

bool zexExtPrint(X509_EXTENSION* ext, TCString& out) {
  X509V3_EXT_METHOD record{};
  // False means that nothing was appended and the caller has to print another way. The local
  // record stays whole even if a language switch rewrites the shared one during the conversion.
  if (!changedCopy(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), false, record)) return false;
  const X509V3_EXT_METHOD* m = &record;
  if (m->i2s == nullptr && m->i2v == nullptr) return false;
  // X509V3_EXT_d2i decodes with OpenSSL's own method. The record was copied from that method and
  // shares its item, so freeing through the record fits the value.
  ValuePtr v(X509V3_EXT_d2i(ext), ValueFree{m});
  if (!v) {
    ERR_clear_error();
    return false;
  }
  bool ok = false;
  // A record with i2s uses it alone, and a null answer from it does not fall back to i2v.
  if (m->i2s) {
    if (const ze::OsslCharPtr s{m->i2s(m, v.get())}) {
      out += s.get();
      ok = true;
    }
  } else if (ConfValuesPtr vals{m->i2v(m, v.get(), nullptr)}) {
    // Rows are joined by line ends if the method is marked multiline, else by commas. A row with
    // both parts prints as "S/N:1234", and one with a single part prints without the colon. The
    // text is appended to what out already holds.
    const bool multiline = (m->ext_flags & X509V3_EXT_MULTILINE) != 0;
    for (int i = 0; i < sk_CONF_VALUE_num(vals.get()); ++i) {
      const CONF_VALUE* cv = sk_CONF_VALUE_value(vals.get(), i);
      if (i) out += multiline ? "\n" : ", ";
      if (cv->name) out += cv->name;
      if (cv->name && cv->value) out += ":";
      if (cv->value) out += cv->value;
    }
    ok = true;
  }
  ERR_clear_error();
  return ok;
}

bool zexExtCreate(int nid, const char* value, X509V3_CTX* ctx, X509_EXTENSION** out) {
  X509V3_EXT_METHOD record{};
  // The result tells who handled the text, not whether it was good. False leaves *out alone and
  // means OpenSSL's reading applies; true means the system's conversion ran, and *out is then the
  // extension, owned by the caller, or null if the text was refused.
  if (!changedCopy(nid, true, record)) return false;
  const X509V3_EXT_METHOD* m = &record;
  if (m->v2i == nullptr && m->s2i == nullptr) return false;
  *out = make(m, value ? value : "", ctx).release();
  ERR_clear_error();
  return true;
}

namespace {
// The extension of a configuration text ("critical," first for a critical one),
// read as OpenSSL reads it: a list of values, else one string.
ze::X509ExtPtr make(const X509V3_EXT_METHOD* m, const char* value, X509V3_CTX* ctx) {
  TCString text = value;
  bool critical = false;
  if (text.startsWith("critical,")) {
    critical = true;
    // The 9 is the length of "critical,". From "critical, digitalSignature" this leaves "
    // digitalSignature", and the trim below takes the blank. The word counts only at the very
    // start and in lower case.
    text = text.subString(9);
  }
  text.trimLeft();
  ValuePtr v(nullptr, ValueFree{m});
  // s2i is called without a test, because zexExtCreate has made sure that at least one of the two
  // is set.
  if (m->v2i) {
    ConfValuesPtr vals(X509V3_parse_list(text.c_str()));
    if (!vals) return nullptr;
    v.reset(m->v2i(m, ctx, vals.get()));
  } else {
    v.reset(m->s2i(m, ctx, text.c_str()));
  }
  if (!v) return nullptr;
  // The extension gets its own encoding of the value, so the decoded value is still freed here.
  // X509V3_EXT_i2d finds the method by NID, which is why a copied record must keep the ext_nid of
  // the original.
  return ze::X509ExtPtr(X509V3_EXT_i2d(m->ext_nid, critical ? 1 : 0, v.get()));
}
}  // namespace
