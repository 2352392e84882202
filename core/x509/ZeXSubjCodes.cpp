// Alignment of the two registration codes between the subject of an object
// and its subject directory attributes.
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <vector>

#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXOwnExt.h"
#include "zex/ZeXProfileServices.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"

namespace {

// The profile flag that lets the codes be added to the directory attributes.
constexpr unsigned kPfSDACompatible = 0x40000;

// Pairs a subject entry with a directory attribute for the same code. The subject carries the code
// behind the prefix, the directory attribute without it: TINUA-123 in one is 123 in the other.
struct CodeRule {
  int subjectNid;
  const char* prefix;
  int sdaDoc;
  const char* sdaName;
};

// The text of the first value of the directory attribute, empty without one.
TCString sdaValue(const SUBJECT_DIRECTORY_ATTRIBUTES* attrs, int nid) {
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, i);
    // An attribute without values is passed over, so a later one of the same kind can still supply
    // the text.
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(a)) != nid || X509_ATTRIBUTE_count(a) < 1) continue;
    ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(a, 0);
    // For these types the ASN1_TYPE union does not hold a string, so reading asn1_string below
    // would misread it.
    if (t == nullptr || t->type == V_ASN1_OBJECT || t->type == V_ASN1_NULL || t->type == V_ASN1_BOOLEAN)
      return TCString();
    const ASN1_STRING* s = t->value.asn1_string;
    return TCString(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
  }
  return TCString();
}

}  // namespace

// Works on a duplicate list of the certificate's extensions, lets checkSubjCDAFieldsExt align it,
// and writes the directory attributes back only if their bytes changed. A new subject does not
// pass through the list; it is set on the object directly. False for an object that is not a
// TZeX509 or holds no certificate.
bool checkSubjCDAFields(TZeX509Base* object) {
  auto* cert = dynamic_cast<TZeX509*>(object);
  if (cert == nullptr || cert->getCert() == nullptr) return false;
  // The certificate's extensions as a stack, changed and put back when a code was added.
  ze::X509ExtStackPtr held(sk_X509_EXTENSION_new_null());
  STACK_OF(X509_EXTENSION)* stack = held.get();
  X509* x = cert->getCert();
  for (int i = 0; i < X509_get_ext_count(x); ++i) {
    ze::X509ExtPtr copy(X509_EXTENSION_dup(X509_get_ext(x, i)));
    if (sk_X509_EXTENSION_push(stack, copy.get())) copy.release();  // the stack holds it now
  }
  int before = X509v3_get_ext_by_NID(stack, NID_subject_directory_attributes, -1);
  // Duplicated before the call because checkSubjCDAFieldsExt frees the extension it replaces, and
  // the comparison below still needs the old bytes.
  ze::X509ExtPtr old(before >= 0 ? X509_EXTENSION_dup(sk_X509_EXTENSION_value(stack, before)) : nullptr);
  bool ok = checkSubjCDAFieldsExt(object, stack);
  int after = X509v3_get_ext_by_NID(stack, NID_subject_directory_attributes, -1);
  if (ok && after >= 0) {
    X509_EXTENSION* now = sk_X509_EXTENSION_value(stack, after);
    bool same =
        old != nullptr && ASN1_OCTET_STRING_cmp(X509_EXTENSION_get_data(old.get()), X509_EXTENSION_get_data(now)) == 0;
    if (!same) cert->addV3ext(now, true);
  }
  return ok;
}

// Fills in whichever side lacks a code; where both have one, neither is changed, even if they
// differ. False means the new extension could not be built or stored. A profile that forbids the
// addition is not a failure.
bool checkSubjCDAFieldsExt(TZeX509Base* object, STACK_OF(X509_EXTENSION)* extensions) {
  if (object == nullptr || extensions == nullptr) return true;
  const CodeRule rules[] = {
      {NID_organizationIdentifier, "NTRUA-", zexobj::EDRPOU_Code, "EDRPOU_Code"},
      {NID_serialNumber, "TINUA-", zexobj::TIN, "TIN"},
  };
  int sdaAt = X509v3_get_ext_by_NID(extensions, NID_subject_directory_attributes, -1);
  ze::OsslPtr<SUBJECT_DIRECTORY_ATTRIBUTES, SUBJECT_DIRECTORY_ATTRIBUTES_free> held;
  if (sdaAt >= 0) {
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(sk_X509_EXTENSION_value(extensions, sdaAt));
    const unsigned char* p = data->data;
    // Data that does not decode leaves attrs null, just as if there were no extension, and its
    // errors are dropped from the queue.
    held.reset(d2i_SUBJECT_DIRECTORY_ATTRIBUTES(nullptr, &p, data->length));
    ERR_clear_error();
  }
  SUBJECT_DIRECTORY_ATTRIBUTES* attrs = held.get();
  struct Line {
    int nid;
    TCString value;
  };
  // Additions are gathered over both rules first, so the profile is asked once and the extension
  // is encoded once.
  std::vector<Line> lines;
  for (const CodeRule& r : rules) {
    const int sdaNid = zexNid(r.sdaDoc);
    X509_NAME* subject = object->getSubjectName();
    TCString entry;
    if (subject != nullptr) {
      int at = X509_NAME_get_index_by_NID(subject, r.subjectNid, -1);
      if (at >= 0) {
        const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
        entry = TCString(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
      }
    }
    const size_t plen = std::strlen(r.prefix);
    // TINUA-123 gives 123. A bare prefix, or an entry that does not start with it, gives an empty
    // value and counts as no code.
    TCString subjectValue = entry.startsWith(r.prefix) && entry.size() > plen ? entry.subString(static_cast<int>(plen)) : TCString();
    TCString dirValue = attrs != nullptr && sdaNid != NID_undef ? sdaValue(attrs, sdaNid) : TCString();
    if (!subjectValue.isEmpty()) {
      if (dirValue.isEmpty() && sdaNid != NID_undef) lines.push_back({sdaNid, subjectValue});
    } else if (!dirValue.isEmpty() && subject != nullptr) {
      // The subject takes the code the directory attributes carry.
      ze::X509NamePtr name(X509_NAME_dup(subject));
      int at = X509_NAME_get_index_by_NID(name.get(), r.subjectNid, -1);
      // The deleted entry belongs to the caller, so the holder frees it. The new entry is then
      // appended at the end of the name as a component of its own.
      if (at >= 0) ze::X509NameEntryPtr dropped(X509_NAME_delete_entry(name.get(), at));
      TCString text = TCString(r.prefix) + dirValue;
      int type = ASN1_PRINTABLE_type(reinterpret_cast<const unsigned char*>(text.c_str()), static_cast<int>(text.length()));
      X509_NAME_add_entry_by_NID(name.get(), r.subjectNid, type, reinterpret_cast<const unsigned char*>(text.c_str()),
                                 static_cast<int>(text.length()), -1, 0);
      object->setSubject(name.get());
    }
  }
  bool ok = true;
  TCXProfileDescriptor* profile = lines.empty() ? nullptr : object->profile();
  // Without a profile the codes may be added; with one, its flag decides. The change to the
  // subject above does not depend on this.
  bool allowed = profile == nullptr || (zexProfileServices().flags(profile) & kPfSDACompatible);
  if (!lines.empty() && allowed) {
    if (attrs == nullptr) {
      held.reset(sk_X509_ATTRIBUTE_new_null());
      attrs = held.get();
    }
    for (const Line& l : lines) {
      if (!sdaValue(attrs, l.nid).isEmpty()) continue;
      bool present = false;
      for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i)
        present = present || OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(attrs, i))) == l.nid;
      // An attribute that is there but yields no text was queued above as missing; it is left as
      // it is rather than doubled.
      if (present) continue;
      int type = ruCheckAttrType(V_ASN1_PRINTABLESTRING, l.value.c_str());
      ze::X509AttrPtr a(
          X509_ATTRIBUTE_create_by_NID(nullptr, l.nid, type, l.value.c_str(), static_cast<int>(l.value.length())));
      if (a == nullptr || !sk_X509_ATTRIBUTE_push(attrs, a.get()))
        ok = false;
      else
        a.release();  // the attributes hold it now
    }
    unsigned char* der = nullptr;
    // After a failed push n stays 0, so no extension is made and the caller's list keeps its old
    // content. i2d allocates the buffer, which is why derHeld can take it only after this call.
    int n = ok ? i2d_SUBJECT_DIRECTORY_ATTRIBUTES(attrs, &der) : 0;
    ze::OsslMemPtr<> derHeld(der);
    ze::Asn1OctetPtr os(ASN1_OCTET_STRING_new());
    ze::X509ExtPtr made;
    if (n > 0 && os && ASN1_OCTET_STRING_set(os.get(), der, n))
      made.reset(X509_EXTENSION_create_by_NID(nullptr, NID_subject_directory_attributes, 0, os.get()));
    if (made == nullptr) {
      ok = false;
    } else if (sdaAt >= 0) {
      // The list holds the new one in place of the old one, which goes.
      ze::X509ExtPtr replaced(sk_X509_EXTENSION_set(extensions, sdaAt, made.release()));
    } else if (sk_X509_EXTENSION_push(extensions, made.get())) {
      made.release();  // the list holds it now
    } else {
      ok = false;
    }
    ERR_clear_error();
  }
  return ok;
}
