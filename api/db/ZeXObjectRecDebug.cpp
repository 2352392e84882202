// Debug dump of a flat database record: "Label: value," for each field in use.
#include <cstddef>

#include "zex/ZeX509ObjInfo.h"
#include "zelrtl2/datetime.h"
#include "zelrtl2/log.h"
#include "zelrtl2/tcstring.h"

namespace {

// Turns the fields that a flat record marks as used into one line of text. A table pairs each
// label with the mask bit, kind, offset and size of a record member; one loop walks the table,
// tests the bit and prints the bytes at that offset according to the kind. The text is built in
// the caller's string, and the logging entry point builds it only when its debug flag is on. A new
// field needs one table row, placed where it should appear in the output.
enum FieldKind { fkText, fkNumber, fkDate };

struct DumpField {
  const char* label;
  uint64_t bit;
  FieldKind kind;
  size_t offset;
  // In bytes, and used only to bound the scan of a text; numbers and dates are read as four bytes
  // whatever it says.
  size_t size;
};

// Offset and size come from the member itself, so a row follows the record when a member moves or
// grows.
#define ZEX_FIELD(label, bit, kind, member) {label, bit, kind, offsetof(TZeXObjectRec, member), sizeof(TZeXObjectRec::member)}

// The order of the dump.
const DumpField kFields[] = {
    ZEX_FIELD("Subject", ZEXF_SUBJECT_CN, fkText, SubjectCommonName),
    ZEX_FIELD("PofileID", ZEXF_PROFILE_ID, fkNumber, ObjectPofileID),
    ZEX_FIELD("Organization", ZEXF_SUBJECT_O, fkText, SubjectOrganizationName),
    ZEX_FIELD("Unit", ZEXF_SUBJECT_OU, fkText, SubjectOrganizationalUnitName),
    ZEX_FIELD("UserID", ZEXF_SUBJECT_UID, fkText, SubjectUID),
    ZEX_FIELD("EMail", ZEXF_SUBJECT_EMAIL, fkText, SubjectEMail),
    ZEX_FIELD("Serial", ZEXF_SERIAL, fkText, SerialNumber),
    ZEX_FIELD("KeyID", ZEXF_SUBJECT_KEYID, fkText, SubjectKeyID),
    ZEX_FIELD("ExtID", ZEXF_EXT_USER_ID, fkText, ExternalUserID),
    ZEX_FIELD("INN", ZEXF_DRFOU, fkText, DRFOUCode),
    ZEX_FIELD("EDRPOU", ZEXF_EDRPOU, fkText, EDRPOUCode),
    ZEX_FIELD("Status", ZEXF_STATUS, fkNumber, Status),
    ZEX_FIELD("Registered", ZEXF_REGISTRATION_DATE, fkDate, RegistrationDate),
    ZEX_FIELD("NotBefore", ZEXF_NOT_BEFORE, fkDate, NotBeforeDate),
    ZEX_FIELD("NotAfter", ZEXF_NOT_AFTER, fkDate, NotAfterDate),
    ZEX_FIELD("PSP", ZEXF_PSP_NUMBER, fkText, PSPNumber),
    ZEX_FIELD("Token", ZEXF_TOKEN_SERIAL, fkText, TokenSerial),
    ZEX_FIELD("Issuer", ZEXF_ISSUER_CN, fkText, IssuerCommonName),
    ZEX_FIELD("IssOrganization", ZEXF_ISSUER_O, fkText, IssuerOrganizationName),
    ZEX_FIELD("IssUnit", ZEXF_ISSUER_OU, fkText, IssuerOrganizationalUnitName),
    ZEX_FIELD("IssSerial", ZEXF_ISSUER_SERIAL, fkText, IssuerSerialNumber),
    ZEX_FIELD("IssUserID", ZEXF_ISSUER_UID, fkText, IssuerUID),
    ZEX_FIELD("IssKeyID", ZEXF_ISSUER_KEYID, fkText, IssuerKeyID),
    ZEX_FIELD("IssuerEMail", ZEXF_ISSUER_EMAIL, fkText, IssuerEMail),
    ZEX_FIELD("Flags", ZEXF_FLAGS, fkNumber, Flags),
    ZEX_FIELD("Revoked", ZEXF_REVOKATION_DATE, fkDate, RevokationDate),
    ZEX_FIELD("ReReason", ZEXF_REVOKE_REASON, fkNumber, RevokeReason),
    ZEX_FIELD("Algorithm", ZEXF_ALGORITHM, fkText, ObjectBasePolicy),
    ZEX_FIELD("Card", ZEXF_CARD_ID, fkText, CardID),
    ZEX_FIELD("Title", ZEXF_TITLE, fkText, Title),
    ZEX_FIELD("Unzr", ZEXF_UNZR, fkText, Unzr),
    ZEX_FIELD("Telephone", ZEXF_TELEPHONE, fkText, TelephoneNumber),
};

#undef ZEX_FIELD

// Copies the bytes because members need not be aligned: Status lies at offset 1390, which is no
// multiple of four.
uint32_t word(const TZeXObjectRec* rec, size_t offset) {
  uint32_t v = 0;
  __builtin_memcpy(&v, reinterpret_cast<const char*>(rec) + offset, sizeof v);
  return v;
}

}  // namespace

void dbgFieldsInfo(TZeXObjectRec* rec, unsigned maskLow, unsigned maskHigh, const char* title, TCString& out) {
  (void)title;
  // Cleared before the null test, so a null record gives an empty text and not the old content.
  out.clear();
  if (rec == nullptr) return;
  uint64_t shown = rec->usedFields;
  // Two zero halves mean no filter. Otherwise they join: high 1 and low 2 give 0x100000002. The
  // cast precedes the shift because shifting a 32-bit value by 32 is undefined.
  if (maskLow != 0 || maskHigh != 0) shown &= (static_cast<uint64_t>(maskHigh) << 32) | maskLow;
  for (const DumpField& f : kFields) {
    if (!(shown & f.bit)) continue;
    switch (f.kind) {
      case fkText: {
        // A field without its terminator in the caller's record is cut at its
        // end rather than read past it.
        const char* text = reinterpret_cast<const char*>(rec) + f.offset;
        size_t n = 0;
        while (n < f.size && text[n] != '\0') ++n;
        out.cat_printf("%s: %.*s,", f.label, static_cast<int>(n), text);
        break;
      }
      case fkNumber: out.cat_printf("%s: 0x%X,", f.label, word(rec, f.offset)); break;
      case fkDate: out.cat_printf("%s: %s,", f.label, dateTimeStr(static_cast<time_t>(word(rec, f.offset))).c_str()); break;
    }
  }
  // Drops the comma after the last field. The test for empty keeps 0 - 1 from wrapping to a huge
  // size.
  if (!out.isEmpty()) out.resize(static_cast<size_t>(out.length()) - 1);
}

void dbgLogFieldsInfo(TZeXObjectRec* rec, unsigned maskLow, unsigned maskHigh, const char* title) {
  if (!csCheckDebugFlags(0x200)) return;
  TCString dump;
  dbgFieldsInfo(rec, maskLow, maskHigh, title, dump);
  // A null title is replaced because %s needs a valid string.
  csOutDbgText(0x200, "%s: %s", title != nullptr ? title : "", dump.c_str());
}
