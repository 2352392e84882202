// Text forms of record filters (XML attributes, "name=value" lines, editable
// entries) and the flags-box vocabularies of the filter fields.
#include <cinttypes>
#include <cstring>

#include <openssl/objects.h>

#include "zelrtl2/translate.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXDBFilter.h"
#include "zex/dn_utils.h"
#include "zex/error_texts.h"
#include "zex/fbox.h"
#include "zex/profiles.h"
#include "zex/xml_node.h"
#include "zex/zlog.h"

namespace {

// The kind of a kForm row picks the member that holds the value and the notation it is written in.
// Six methods walk kForm and switch on it: the writer and the reader of the XML, line and entry
// forms. A new kind needs a case in each; from_stringList() and getEntryValues() have a default
// branch, so there a forgotten case drops the value without a compiler message.
enum FormKind { fkText, fkStatus, fkReason, fkFlags, fkRevDate, fkProfiles };

// One row ties an external name to its mark in used_. For fkText rows the bit also finds the
// storage through textFieldByBit(), and readXMLElement() uses that result without a null test, so
// a new fkText row needs a text field for its bit.
struct FormField {
  const char* name;  // null: the status, named by the filter's class
  uint64_t bit;
  FormKind kind;
};

// Writer order; the readers take the same rows.
const FormField kForm[] = {
    {"SubjectCommonName", ZEXF_SUBJECT_CN, fkText},
    {"SubjectOrganizationName", ZEXF_SUBJECT_O, fkText},
    {"SubjectOrganizationalUnitName", ZEXF_SUBJECT_OU, fkText},
    {"SubjectSerialNumber", ZEXF_SUBJECT_UID, fkText},
    {"IssuerCommonName", ZEXF_ISSUER_CN, fkText},
    {"IssuerOrganizationName", ZEXF_ISSUER_O, fkText},
    {"IssuerOrganizationalUnitName", ZEXF_ISSUER_OU, fkText},
    {"IssuerSerialNumber", ZEXF_ISSUER_SERIAL, fkText},
    {"SubjectEMail", ZEXF_SUBJECT_EMAIL, fkText},
    {"IssuerEMail", ZEXF_ISSUER_EMAIL, fkText},
    {"SerialNumber", ZEXF_SERIAL, fkText},
    {"IssuerUID", ZEXF_ISSUER_UID, fkText},
    {"SubjectKeyID", ZEXF_SUBJECT_KEYID, fkText},
    {"IssuerKeyID", ZEXF_ISSUER_KEYID, fkText},
    {nullptr, ZEXF_STATUS, fkStatus},
    {"RevokeReason", ZEXF_REVOKE_REASON, fkReason},
    {"Flags", ZEXF_FLAGS, fkFlags},
    {"AlgorithmID", ZEXF_ALGORITHM, fkText},
    {"ExternalUserID", ZEXF_EXT_USER_ID, fkText},
    {"EDRPOUCode", ZEXF_EDRPOU, fkText},
    {"DRFOUCode", ZEXF_DRFOU, fkText},
    {"RevokationDate", ZEXF_REVOKATION_DATE, fkRevDate},
    {"PSPNumber", ZEXF_PSP_NUMBER, fkText},
    {"CardID", ZEXF_CARD_ID, fkText},
    {"Title", ZEXF_TITLE, fkText},
    {"UNZR", ZEXF_UNZR, fkText},
    {"TelephoneNumber", ZEXF_TELEPHONE, fkText},
    {"Locality", ZEXF_LOCALITY, fkText},
    {"StateOrProv", ZEXF_STATE, fkText},
    {"TokenSerial", ZEXF_TOKEN_SERIAL, fkText},
    {"ObjectPofileID", ZEXF_PROFILES, fkProfiles},
};

// Passed both to setDateTimeAttr() and to getDateTimeAttr(), so that bounds are read in the
// notation they were written in, for example 20240102030405. Change it for both or for neither.
constexpr int kDateTimeType = 5;

// Clamps instead of casting, because a plain cast would wrap: 0x100000000 would become 0, while
// here it becomes 0xFFFFFFFF. Negative times and zero both come out as 0.
uint32_t date32(int64_t t) { return t <= 0 ? 0 : (t > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(t)); }

// Numbers of the line form: "0x" hexadecimal, else decimal (never octal).
bool readNumber(const TCString& text, uint64_t& out) {
  // trim() changes the string it is called on, so it works on a copy of the constant argument.
  TCString t(text);
  t.trim();
  // "0x80000005" loses its prefix and is read in base 16 as 2147483653; "010" has no such prefix
  // and gives ten.
  if (t.startsWith("0x") || t.startsWith("0X")) return t.subString(2).asUInt64(out, 0, 16);
  return t.asUInt64(out, 0, 10);
}

}  // namespace

// ---- XML --------------------------------------------------------------------------------

void TZeXDBFilter::toXML_Int(TCXMLNode* e) {
  if (e == nullptr) return;
  // Class, Fields and ExFields are written for whoever looks at the element; readXMLElement()
  // takes no value from them and rebuilds the marks from the attributes it finds. NegFields is
  // read back, in base 16 as it is written here.
  e->addNumAttribute("Class", static_cast<uint32_t>(class_));
  e->add_i64Attribute("Fields", used_, 16);
  e->addNumAttribute("ExFields", exFields_);
  e->add_i64Attribute("NegFields", negative_, 16);
  for (const FormField& f : kForm) {
    if (!(used_ & f.bit)) continue;
    const char* name = f.name ? f.name : getStatusIniName();
    switch (f.kind) {
      case fkText: e->addAttribute(name, getStrCharValue(f.bit)); break;
      case fkStatus: e->addNumAttribute(name, static_cast<uint32_t>(status_)); break;
      // A negative reason is written as its unsigned image: -1 becomes 4294967295, and the cast in
      // readXMLElement() turns that into -1 again.
      case fkReason: e->addNumAttribute(name, static_cast<uint32_t>(revokeReason_)); break;
      case fkFlags: e->addNumAttribute(name, flags_); break;
      case fkRevDate: e->addNumAttribute(name, date32(revokationDate_)); break;
      case fkProfiles: e->addAttribute(name, ObjectProfiles()); break;
    }
  }
  TCFlags<uint32_t> ex(exFields_);
  for (int b = 0; b < dbbCount; ++b)
    if (exFields_ & (1u << b))
      setDateTimeAttr(e, boundName(static_cast<TZeXDBBound>(b)), bounds_[b], ex, 1u << b, kDateTimeType);
}

// Merges one element into the filter. An attribute that is absent or empty leaves its field alone,
// and a present one replaces the value. Negative marks are or-ed, so an element can add marks but
// not take off those of an element read before it.
void TZeXDBFilter::readXMLElement(TCXMLNode* e) {
  negative_ |= e->get_int64Attr("NegFields", 16, 0);
  // Collects the bits of the numeric fields whose attributes were found; they join used_ at the
  // end. Text fields do not pass through it, since setStrValue() is given the bit itself.
  TCFlags<uint64_t> working(0);
  for (const FormField& f : kForm) {
    const char* name = f.name ? f.name : getStatusIniName();
    unsigned v = 0;
    switch (f.kind) {
      case fkText: {
        // Values are the user's data: read as written, never through the translation table.
        TCString text;
        e->getPlainStringAttr(text, name, "");
        if (!text.isEmpty()) {
          const TextField* tf = textFieldByBit(f.bit);
          setStrValue(textRef(*tf), text.c_str(), f.bit, tf->width + 1);
        }
        break;
      }
      case fkStatus:
        if (e->getNumAttribute(name, &v, working, f.bit)) status_ = static_cast<int32_t>(v);
        break;
      case fkReason:
        if (e->getNumAttribute(name, &v, working, f.bit)) revokeReason_ = static_cast<int32_t>(v);
        break;
      case fkFlags:
        if (e->getNumAttribute(name, &v, working, f.bit)) flags_ = v;
        break;
      case fkRevDate:
        if (e->getNumAttribute(name, &v, working, f.bit)) revokationDate_ = v;
        break;
      case fkProfiles:
        // The writer uses the name in kForm, but both spellings are accepted. If an element
        // carries both, ObjectPofileID is read second and its list stays.
        for (const char* pn : {"ObjectProfiles", "ObjectPofileID"}) {
          TCString text;
          e->getPlainStringAttr(text, pn, "");
          if (!text.isEmpty()) setObjectProfiles(text.c_str());
        }
        break;
    }
  }
  // A scratch copy that is not written back: setBound() stores the time and marks the bound in
  // exFields_ itself.
  TCFlags<uint32_t> ex(exFields_);
  for (int b = 0; b < dbbCount; ++b) {
    int64_t t = 0;
    if (getDateTimeAttr(e, boundName(static_cast<TZeXDBBound>(b)), &t, ex, 1u << b, kDateTimeType))
      setBound(static_cast<TZeXDBBound>(b), t);
  }
  used_ |= working.value();
}

// A group element can thus set values for the filters inside it. With SubjectCommonName "Outer" on
// the group and "Inner" on the filter the result is "Outer", while a Title found on the filter
// alone is kept. The climb ends at the element that has no owner.
ZEXSTATUS TZeXDBFilter::fromXML_Int(TCXMLNode* element) {
  // Enclosing elements are read after the element itself, so their values win.
  for (TCXMLNode* e = element; e != nullptr; e = e->owner()) readXMLElement(e);
  return 0;
}

ZEXSTATUS TZeXDBFilter::fromXML(TCXMLNode* element) {
  if (element == nullptr) return ZEX_E_MISSING_PARAM;
  // Fields of an earlier content are emptied, not only unmarked, so a stale status
  // set or bound cannot reach the next query.
  const int cls = class_, arc = arcType_;
  // The class, arcType_ and required_ belong to the caller and are saved across clear(). They must
  // be back before fromXML_Int() runs, because getStatusIniName() chooses the name of the status
  // attribute by the class.
  const uint64_t required = required_;
  clear();
  class_ = cls;
  arcType_ = arc;
  required_ = required;
  const ZEXSTATUS r = fromXML_Int(element);
  if (zexIsError(r))
    zexLog(r, "Загрузка данных фильтра \"%s\".%s", element->c_str(), ZeXGetErrorText(r));
  return r;
}

// ---- lines ------------------------------------------------------------------------------

void TZeXDBFilter::to_stringList(TCStringList* lines) const {
  if (lines == nullptr) return;
  // Class 0 gets no line, so reading such lines into another filter leaves that filter's class as
  // it is.
  if (class_ != 0) lines->add(TCString::format("%s=%u", "ObjectClass", static_cast<uint32_t>(class_)));
  for (const FormField& f : kForm) {
    if (!(used_ & f.bit)) continue;
    const char* name = f.name ? f.name : getStatusIniName();
    switch (f.kind) {
      case fkText: lines->add(TCString::format("%s=%s", name, getStrCharValue(f.bit))); break;
      case fkStatus: lines->add(TCString::format("%s=%u", name, static_cast<uint32_t>(status_))); break;
      case fkReason: lines->add(TCString::format("%s=%u", name, static_cast<uint32_t>(revokeReason_))); break;
      // Widened to 64 bits because PRIX64 expects an argument of that size. The "0x" prefix is
      // what makes readNumber() choose base 16.
      case fkFlags: lines->add(TCString::format("%s=0x%" PRIX64, name, uint64_t{flags_})); break;
      case fkRevDate: lines->add(TCString::format("%s=%u", name, date32(revokationDate_))); break;
      case fkProfiles: lines->add(TCString::format("%s=%s", name, ObjectProfiles())); break;
    }
  }
  // Bounds go out as signed decimal seconds without the date32() clamp. The negative marks have no
  // line at all, so a caller who needs them must carry them separately.
  for (int b = 0; b < dbbCount; ++b)
    if (exFields_ & (1u << b))
      lines->add(TCString::format("%s=%lld", boundName(static_cast<TZeXDBBound>(b)),
                                  static_cast<long long>(bounds_[b])));
}

// Adds the lines to what the filter already holds. A bad line turns the result to false but does
// not stop the reading: "NoSuchField=1", "RevokeReason=abc", "Title=kept" return false with Title
// set. After false the filter may therefore be partly changed.
bool TZeXDBFilter::from_stringList(const TCStringList* lines) {
  if (lines == nullptr) return false;
  bool ok = true;
  for (int i = 0; i < lines->count(); ++i) {
    const TCString& line = *lines->at(i);
    const int eq = line.charPos('=');
    // Refuses a line without '=' and one with nothing before it, such as "=5".
    if (eq <= 0) {
      ok = false;
      continue;
    }
    TCString name = line.subString(0, eq);
    name.trim();
    const TCString value = line.subString(eq + 1);
    uint64_t n = 0;
    if (name.compareIC("ObjectClass") == 0) {
      if (readNumber(value, n) && n <= INT32_MAX) class_ = static_cast<int32_t>(n);
      else ok = false;
      continue;
    }
    if (name.compareIC("ObjectProfiles") == 0 || name.compareIC("ObjectPofileID") == 0) {
      setObjectProfiles(value.c_str());
      continue;
    }
    bool known = false;
    for (int b = 0; b < dbbCount && !known; ++b) {
      if (name.compareIC(boundName(static_cast<TZeXDBBound>(b))) != 0) continue;
      known = true;
      int64_t t = 0;
      TCString v(value);
      if (v.trim().asInt64(t, 0, 10)) setBound(static_cast<TZeXDBBound>(b), t);
      else ok = false;
    }
    for (const FormField& f : kForm) {
      if (known) break;
      // The three status names are taken whatever the filter's class, since the ObjectClass line
      // may come later or be absent. The test also covers the row whose name is null, which must
      // not reach compareIC().
      const bool statusName = f.kind == fkStatus && (name.compareIC("CertStatus") == 0 ||
                                                     name.compareIC("ReqStatus") == 0 ||
                                                     name.compareIC("Status") == 0);
      if (!statusName && (f.name == nullptr || name.compareIC(f.name) != 0)) continue;
      known = true;
      if (f.kind == fkText || f.kind == fkProfiles) {
        const TextField* tf = textFieldByBit(f.bit);
        if (tf != nullptr) setStrValue(textRef(*tf), value.c_str(), f.bit, tf->width + 1);
        break;
      }
      // The numeric members hold 32 bits, so larger input is refused instead of cut. 4294967295
      // still passes and becomes reason -1. Leaving the loop here also skips the marking below, so
      // a refused number does not mark its field as used.
      if (!readNumber(value, n) || n > 0xFFFFFFFFu) {
        ok = false;
        break;
      }
      const auto v = static_cast<uint32_t>(n);
      switch (f.kind) {
        case fkStatus: status_ = static_cast<int32_t>(v); break;
        case fkReason: revokeReason_ = static_cast<int32_t>(v); break;
        case fkFlags: flags_ = v; break;
        case fkRevDate: revokationDate_ = v; break;
        default: break;
      }
      used_ |= f.bit;
    }
    if (!known) ok = false;
  }
  return ok;
}

// ---- editable entries ------------------------------------------------------------------------

bool TZeXDBFilter::setTextValue(TCXEditsEntry* root, const char* name, const char* text,
                                const TCFlags<uint64_t>& mask, uint64_t bits) {
  if (root == nullptr) return false;
  // A field that is not in the mask counts as success and its entry is not touched, so text put
  // there earlier stays. false therefore means a null root or a refused write.
  return mask.checkAll(bits) ? root->setTextValue_nf(name, text, is_negative(bits)) : true;
}

bool TZeXDBFilter::setNumValue(TCXEditsEntry* root, const char* name, uint32_t value,
                               const TCFlags<uint64_t>& mask, uint64_t bits) {
  if (root == nullptr) return false;
  return mask.checkAll(bits) ? root->setNumValue_nf(name, value, is_negative(bits)) : true;
}

void TZeXDBFilter::setNegativeFlag(TCXEditsEntry* root, const char* name, uint64_t bits) {
  if (root == nullptr) return;
  if (TCXEditsEntry* e = root->findByName(name, true)) e->setFlags(is_negative(bits), XEF_NEGATIVE);
}

// A missing entry leaves the filter's negative mark as it was; it does not clear it.
void TZeXDBFilter::getNegativeFlag(TCXEditsEntry* root, const char* name, uint64_t bits) {
  if (root == nullptr) return;
  if (TCXEditsEntry* e = root->findByName(name, true)) set_negative(bits, e->checkFlag(XEF_NEGATIVE));
}

bool TZeXDBFilter::setEntryValues(TCXEditsEntry* root) {
  if (root == nullptr) return false;
  // Converts the dates of this filter in place, before the first of them is copied to an entry.
  // The method does not convert them back, so afterwards the filter itself holds the converted
  // dates.
  toLocalDatesPars();
  const TCFlags<uint64_t> used(used_);
  for (const FormField& f : kForm) {
    const char* name = f.name ? f.name : getStatusIniName();
    switch (f.kind) {
      case fkText: setTextValue(root, name, getStrCharValue(f.bit), used, f.bit); break;
      // Entries use the name ObjectProfiles, unlike the XML and line writers; getEntryValues()
      // replaces the kForm name in the same way.
      case fkProfiles: setTextValue(root, "ObjectProfiles", ObjectProfiles(), used, f.bit); break;
      case fkStatus: setNumValue(root, name, static_cast<uint32_t>(status_), used, f.bit); break;
      case fkReason: setNumValue(root, name, static_cast<uint32_t>(revokeReason_), used, f.bit); break;
      case fkFlags: setNumValue(root, name, flags_, used, f.bit); break;
      case fkRevDate: setNumValue(root, name, date32(revokationDate_), used, f.bit); break;
    }
  }
  for (int b = 0; b < dbbCount; ++b)
    if (exFields_ & (1u << b))
      root->setNumValue_nf(boundName(static_cast<TZeXDBBound>(b)), date32(bounds_[b]), false);
  return true;
}

// Text entries that are missing or empty are passed over without affecting the result. A numeric
// field or a bound that yields no value makes the result false, yet what was read before and after
// it is kept.
bool TZeXDBFilter::getEntryValues(TCXEditsEntry* root) {
  if (root == nullptr) return false;
  bool ok = true;
  TCFlags<uint64_t> working(0);
  for (const FormField& f : kForm) {
    const char* name = f.name ? f.name : getStatusIniName();
    if (f.kind == fkText || f.kind == fkProfiles) {
      if (f.kind == fkProfiles) name = "ObjectProfiles";
      TCXEditsEntry* e = root->findByName(name, true);
      if (e == nullptr) continue;
      const TCString v = e->getValue();
      if (v.isEmpty()) continue;
      const TextField* tf = textFieldByBit(f.bit);
      if (tf != nullptr) setStrValue(textRef(*tf), v.c_str(), f.bit, tf->width + 1);
      else setObjectProfiles(v.c_str());
      // Reached just for a field with text, so an empty entry changes neither the value nor its
      // negative mark.
      set_negative(f.bit, e->checkFlag(XEF_NEGATIVE));
      continue;
    }
    uint32_t v = 0;
    int32_t s = 0;
    switch (f.kind) {
      case fkStatus:
        if (root->getNumValue(name, s, working, f.bit)) status_ = s;
        else ok = false;
        getNegativeFlag(root, name, f.bit);
        break;
      case fkReason:
        if (root->getNumValue(name, s, working, f.bit)) revokeReason_ = s;
        else ok = false;
        getNegativeFlag(root, name, f.bit);
        break;
      case fkFlags:
        if (root->getNumValue(name, v, working, f.bit)) flags_ = v;
        else ok = false;
        getNegativeFlag(root, name, f.bit);
        break;
      case fkRevDate:
        if (root->getNumValue(name, v, working, f.bit)) revokationDate_ = v;
        else ok = false;
        break;
      default: break;
    }
  }
  used_ |= working.value();
  TCFlags<uint32_t> ex(exFields_);
  for (int b = 0; b < dbbCount; ++b) {
    uint32_t t = 0;
    if (root->getNumValue(boundName(static_cast<TZeXDBBound>(b)), t, ex, 1u << b)) bounds_[b] = t;
    else ok = false;
  }
  // The loop stored into bounds_ directly, bypassing setBound(), so the marks collected in ex have
  // to be written back here. The conversion to GMT comes last because it has to find the new dates
  // and marks in place.
  exFields_ = ex.value();
  toGMTDatePars();
  return ok;
}

uint64_t dsf_getNegFlags(TCXEditsEntry* root, bool all) {
  if (root == nullptr) return 0;
  int n = 0;
  const TZeXDBFieldDescr* rows = dsfFields(n);
  uint64_t m = 0;
  for (int i = 0; i < n; ++i) {
    // The table also has rows for date bounds, whose bits are counted separately: 0x20 is
    // RevokationDateTo as a bound and IssuerOrganizationName as a field. Without this test a bound
    // would mark an unrelated field.
    if (rows[i].kind != ZEXDSF_FIELD) continue;
    TCXEditsEntry* e = root->findByName(rows[i].name, true);
    if (e != nullptr && (all || e->enabled()) && e->checkFlag(XEF_NEGATIVE)) m |= rows[i].bits;
  }
  return m;
}

// Sets the mark where the mask has the field's bit and clears it where it has not, so the entries
// end up showing this mask and no earlier marks.
void dsf_setNegFlags(TCXEditsEntry* root, uint64_t negative) {
  if (root == nullptr) return;
  int n = 0;
  const TZeXDBFieldDescr* rows = dsfFields(n);
  for (int i = 0; i < n; ++i) {
    if (rows[i].kind != ZEXDSF_FIELD) continue;
    if (TCXEditsEntry* e = root->findByName(rows[i].name, true))
      e->setFlags((negative & rows[i].bits) != 0, XEF_NEGATIVE);
  }
}

// ---- vocabularies -------------------------------------------------------------------------

namespace {

// A null caption becomes an empty text. The descriptor is a local and callers pass names of
// temporary strings, so nothing here outlives the call.
void addField(const char* desc, const char* name, const char* caption, uint64_t value, uint32_t hidden = 0) {
  const TCFBoxField f(name, caption ? caption : "", value, hidden);
  addFBField(desc, &f);
}

}  // namespace

// Profiles are taken from the registry as it stands at the call, so one registered later appears
// after another call. Aliases are added after the vocabularies they refer to.
void initFBDescriptors() {
  for (int i = 0; i < 30; ++i) {
    const uint32_t bit = 1u << i;
    const char* text = getFlagText(static_cast<int>(bit));
    if (text != nullptr && *text != '\0') addField("Flags", TCString::format("fl%d", i).c_str(), text, bit);
  }

  addField("ObjectPofileID", "no_profile", zmrTranslateString("Без профиля"), 0, 1);
  // Id 0 is passed over because the value 0 already belongs to no_profile.
  for (int i = 0; TCXProfileDescriptor* pd = getXProfileAt(i); ++i)
    if (pd->id != 0)
      addField("ObjectPofileID", pd->c_str(), zmrTranslateString(pd->caption.c_str()), static_cast<uint64_t>(pd->id));

  addField("RevokeReason", "rsn0", getRevokedReason(0), 0, 1);
  // Reason code 7 is unassigned in X.509, so "rsn7" gets no entry and cannot be looked up.
  for (int r = 1; r <= 9; ++r)
    if (r != 7) addField("RevokeReason", TCString::format("rsn%d", r).c_str(), getRevokedReason(r), r);

  // Every request status that a filter's status set can name (the statuses with a
  // flag); administrator intervention has no flag and certified's flag is not its.
  static const struct {
    // The code becomes the entry's name in decimal and the flag its value: 0x2002 is listed as
    // "8194" with the value 0x04000000.
    int code;
    uint32_t flag;
  } kReq[] = {{0x1001, 0x00010000}, {0x1002, 0x00020000}, {0x1003, 0x00040000},
              {0x1004, 0x00080000}, {0x1005, 0x00100000}, {0x1006, 0x00200000},
              {0x1007, 0x00400000}, {0x1008, 0x00800000}, {0x1009, 0x01000000}},
    kCert[] = {{0x2001, 0x02000000}, {0x2002, 0x04000000}, {0x2005, 0x08000000},
               {0x2004, ZEXSF_LOCKED}, {0x2006, 0x10000000}, {0x2007, 0x20000000}};
  auto addSet = [](const char* desc, const auto& set) {
    for (const auto& s : set)
      addField(desc, TCString::format("%d", s.code).c_str(), getXStatusText(s.code).c_str(), s.flag);
  };
  addSet("ReqStatus", kReq);
  addSet("CertStatus", kCert);
  addSet("Status", kCert);
  addSet("Status", kReq);

  addField("AlgorithmID", "all", zmrTranslateString("Любой"), 0);
  // OpenSSL returns a null short name for an identifier it does not know; such an algorithm is
  // left out of the list.
  for (int nid : {1158, 6, 408}) {
    const char* sn = OBJ_nid2sn(nid);
    const char* ln = OBJ_nid2ln(nid);
    if (sn != nullptr) addField("AlgorithmID", sn, ln ? ln : sn, static_cast<uint64_t>(nid));
  }

  addField("ReqDateFlags", "expiredSigner", zmrTranslateString("С просроченными сертификатами удостоверителей"),
           0x80000);
  addField("ReqDateFlags", "presheduleGen", zmrTranslateString("Сгенерированные досрочно"), 0x100000);

  addFBAlias("ObjectPofileID", "IssuerPofileID");
  addFBAlias("ObjectPofileID", "ObjectProfiles");
  addFBAlias("Flags", "IssuerFlags");
  addFBAlias("Flags", "PrevCertFlags");
  addFBAlias("CertStatus", "PrevCertStatus");
  addFBAlias("CertStatus", "IssuerCertStatus");

  addField("ACRLType", "anyCRL", zmrTranslateString("Любой"), 0);
  addField("ACRLType", "baseCRL", zmrTranslateString("Базовый"), 1);
  addField("ACRLType", "deltaCRL", zmrTranslateString("Дельта"), 2);

  addField("issueAs", "default", zmrTranslateString("По-умолчанию"), 0);
  addField("issueAs", "asNEDP", zmrTranslateString("Издать как простой сертфикат"), 1);
}
