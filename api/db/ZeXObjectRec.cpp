// The flat record of the exported interface: its ZeXRec_ functions and the two
// conversions to and from the object-information record.
#include "zex/ZeXObjectRec.h"

#include <cstring>

#include "zelrtl2/tcstring.h"
#include "zex/ZeX509ObjInfo.h"
#include "db_internal.h"

namespace {

// Copies as many bytes of text as utf8Cut allows and zeroes the rest of the field, so no tail of a
// longer earlier value stays behind. The limit passed is N - 1, which keeps the last byte for the
// terminator: a 65-byte field holds at most 64 bytes of text. The cut must not exceed that limit,
// or N - n in the fill would reach zero or wrap.
template <size_t N>
void putText(char (&field)[N], const char* text) {
  const size_t n = zexdb::utf8Cut(text, N - 1);
  // memmove rather than memcpy, because a caller may pass text that lies in the same field.
  std::memmove(field, text, n);
  std::memset(field + n, 0, N - n);
}

// Stores the text and keeps its mask bit in step: a non-empty text sets the bit and an empty one
// clears it. The test reads the caller's text, so that pointer must not be null.
template <size_t N>
void recText(TZeXObjectRec* rec, char (&field)[N], const char* text, uint64_t bit) {
  putText(field, text);
  // A zero bit means the field is written without touching usedFields.
  if (bit == 0) return;
  if (*text != '\0') rec->usedFields |= bit;
  else rec->usedFields &= ~bit;
}

// Clears as well as sets, so writing a zero value over an earlier one also withdraws its mask bit.
void recBit(TZeXObjectRec* rec, bool on, uint64_t bit) {
  if (on) rec->usedFields |= bit;
  else rec->usedFields &= ~bit;
}

// Unix time into the record's unsigned 32-bit field (to 2106).
uint32_t recDate(int64_t t) {
  // Zero and negative times both become 0, which the date setters treat as no date.
  if (t <= 0) return 0;
  // Later times stick at the maximum. A plain cast would keep just the low 32 bits, so 0x100000001
  // would turn into 1, a date in 1970.
  return t > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
}

// Returns a pointer to a per-thread buffer, so the text is good only until the same thread calls
// this again for a field of the same size. Use up or copy one result before asking for the next.
// Each N has its own buffer, since each is a separate instantiation.
template <size_t N>
const char* textOf(const char (&field)[N]) {
  // An outside record may lack the terminator: the view stops at the array's end.
  thread_local char copy[130];
  // The longest text is N - 1 bytes plus a terminator, so a field of up to 130 bytes fits. A
  // larger field in the record stops the build here instead of overrunning the buffer.
  static_assert(N <= sizeof(copy));
  // With no zero in the first N - 1 bytes, n is N - 1 and the terminator replaces the field's last
  // byte in the copy; the record itself is not changed.
  const size_t n = strnlen(field, N - 1);
  std::memcpy(copy, field, n);
  copy[n] = '\0';
  return copy;
}

// Takes a key identifier with its length in front: byte 0 is the count and the data starts at byte
// 1, so a count of 20 reads bytes 1 to 20. The caller must supply that many bytes. The converted
// text goes through recText, which cuts it to 64 bytes and updates the mask before the local
// string is destroyed.
void binKey(TZeXObjectRec* rec, const unsigned char* keyId, char (&field)[65], uint64_t bit) {
  if (rec == nullptr || keyId == nullptr) return;
  TCString hex;
  hex.assignBuffer(keyId + 1, keyId[0], true);
  recText(rec, field, hex.c_str(), bit);
}

}  // namespace

// Each function is exported under its name and, at the same address, under the
// name with a leading underscore.
#define ZEXREC_ALIAS(name) extern "C" __typeof__(name) _##name __attribute__((alias(#name)));

extern "C" {

// Zeroes the whole record, mask included, and then writes the size, which the fill would otherwise
// wipe. Returns the same pointer, or null for null.
TZeXObjectRec* ZeXRec_Clear(TZeXObjectRec* rec) {
  if (rec == nullptr) return nullptr;
  std::memset(rec, 0, sizeof(*rec));
  rec->size = ZEX_OBJECT_REC_SIZE;
  return rec;
}

// Name serves as both the function suffix and the record field, so the array length is deduced
// from the field itself. A null text leaves the field and mask as they were; to erase a value,
// pass an empty string, which zeroes the field and clears its bit.
#define ZEXREC_TEXT_SETTER(Name, Bit)                                   \
  void ZeXRec_set##Name(TZeXObjectRec* rec, const char* text) {         \
    if (rec == nullptr || text == nullptr) return;                      \
    recText(rec, rec->Name, text, Bit);                                 \
  }
// The bit need not share the field's name: ObjectBasePolicy is marked by ZEXF_ALGORITHM, in line
// with the conversions below, which exchange that field with AlgorithmID.
ZEXREC_TEXT_SETTER(SubjectCommonName, ZEXF_SUBJECT_CN)
ZEXREC_TEXT_SETTER(SubjectOrganizationName, ZEXF_SUBJECT_O)
ZEXREC_TEXT_SETTER(SubjectOrganizationalUnitName, ZEXF_SUBJECT_OU)
ZEXREC_TEXT_SETTER(SubjectUID, ZEXF_SUBJECT_UID)
ZEXREC_TEXT_SETTER(IssuerCommonName, ZEXF_ISSUER_CN)
ZEXREC_TEXT_SETTER(IssuerOrganizationName, ZEXF_ISSUER_O)
ZEXREC_TEXT_SETTER(IssuerOrganizationalUnitName, ZEXF_ISSUER_OU)
ZEXREC_TEXT_SETTER(IssuerSerialNumber, ZEXF_ISSUER_SERIAL)
ZEXREC_TEXT_SETTER(SubjectEMail, ZEXF_SUBJECT_EMAIL)
ZEXREC_TEXT_SETTER(SerialNumber, ZEXF_SERIAL)
ZEXREC_TEXT_SETTER(IssuerUID, ZEXF_ISSUER_UID)
ZEXREC_TEXT_SETTER(SubjectKeyID, ZEXF_SUBJECT_KEYID)
ZEXREC_TEXT_SETTER(IssuerKeyID, ZEXF_ISSUER_KEYID)
ZEXREC_TEXT_SETTER(ObjectBasePolicy, ZEXF_ALGORITHM)
ZEXREC_TEXT_SETTER(ExternalUserID, ZEXF_EXT_USER_ID)
ZEXREC_TEXT_SETTER(EDRPOUCode, ZEXF_EDRPOU)
ZEXREC_TEXT_SETTER(DRFOUCode, ZEXF_DRFOU)
ZEXREC_TEXT_SETTER(PSPNumber, ZEXF_PSP_NUMBER)
ZEXREC_TEXT_SETTER(TokenSerial, ZEXF_TOKEN_SERIAL)
ZEXREC_TEXT_SETTER(LockPassword, ZEXF_LOCK_PASSWORD)
ZEXREC_TEXT_SETTER(CardID, ZEXF_CARD_ID)
ZEXREC_TEXT_SETTER(Title, ZEXF_TITLE)
// These two keep the mask as it is; ZeXRec_setUsedFieldsDef sets their bits.
ZEXREC_TEXT_SETTER(Unzr, 0)
ZEXREC_TEXT_SETTER(TelephoneNumber, 0)
#undef ZEXREC_TEXT_SETTER

void ZeXRec_setNotBeforeDate(TZeXObjectRec* rec, int64_t t) {
  if (rec == nullptr) return;
  rec->NotBeforeDate = recDate(t);
  // The bit follows the stored value, not the argument: for t = -5 the field becomes 0 and the bit
  // is cleared. The other date setters work the same way.
  recBit(rec, rec->NotBeforeDate != 0, ZEXF_NOT_BEFORE);
}
void ZeXRec_setNotAfterDate(TZeXObjectRec* rec, int64_t t) {
  if (rec == nullptr) return;
  rec->NotAfterDate = recDate(t);
  recBit(rec, rec->NotAfterDate != 0, ZEXF_NOT_AFTER);
}
void ZeXRec_setRevokationDate(TZeXObjectRec* rec, int64_t t) {
  if (rec == nullptr) return;
  rec->RevokationDate = recDate(t);
  recBit(rec, rec->RevokationDate != 0, ZEXF_REVOKATION_DATE);
}
void ZeXRec_setRegistrationDate(TZeXObjectRec* rec, int64_t t) {
  if (rec == nullptr) return;
  rec->RegistrationDate = recDate(t);
  recBit(rec, rec->RegistrationDate != 0, ZEXF_REGISTRATION_DATE);
}
void ZeXRec_setRevokeReason(TZeXObjectRec* rec, int32_t value) {
  if (rec == nullptr) return;
  rec->RevokeReason = value;
  // Zero counts as not set, here and in the numeric setters that follow, so the mask cannot tell
  // an explicit 0 from a value never given.
  recBit(rec, value != 0, ZEXF_REVOKE_REASON);
}
void ZeXRec_setObjectPofileID(TZeXObjectRec* rec, int32_t value) {
  if (rec == nullptr) return;
  rec->ObjectPofileID = value;
  recBit(rec, value != 0, ZEXF_PROFILE_ID);
}
void ZeXRec_setFlags(TZeXObjectRec* rec, uint32_t value) {
  if (rec == nullptr) return;
  rec->Flags = value;
  recBit(rec, value != 0, ZEXF_FLAGS);
}
void ZeXRec_setStatus(TZeXObjectRec* rec, int32_t value) {
  if (rec == nullptr) return;
  rec->Status = value;
  recBit(rec, value != 0, ZEXF_STATUS);
}

void ZeXRec_setSubjectKeyIDBin(TZeXObjectRec* rec, const unsigned char* keyId) {
  // The null test has to come before the call, because the argument rec->SubjectKeyID already
  // forms a reference into the record.
  if (rec != nullptr) binKey(rec, keyId, rec->SubjectKeyID, ZEXF_SUBJECT_KEYID);
}
void ZeXRec_setIssuerKeyIDBin(TZeXObjectRec* rec, const unsigned char* keyId) {
  if (rec != nullptr) binKey(rec, keyId, rec->IssuerKeyID, ZEXF_ISSUER_KEYID);
}

// Rebuilds the mask from the record's contents, for records whose fields were filled directly or
// by setters that leave the mask alone. It starts from zero and replaces the old mask, so a bit
// with no row in the table and no test below it does not survive the call.
uint32_t ZeXRec_setUsedFieldsDef(TZeXObjectRec* rec) {
  if (rec == nullptr) return 0;
  uint64_t m = 0;
  // The rows point into the record and copy nothing. A new text field that should count here needs
  // its own row.
  const struct {
    const char* text;
    uint64_t bit;
  } texts[] = {
      {rec->SubjectCommonName, ZEXF_SUBJECT_CN}, {rec->SubjectOrganizationName, ZEXF_SUBJECT_O},
      {rec->SubjectOrganizationalUnitName, ZEXF_SUBJECT_OU}, {rec->SubjectUID, ZEXF_SUBJECT_UID},
      {rec->IssuerCommonName, ZEXF_ISSUER_CN}, {rec->IssuerOrganizationName, ZEXF_ISSUER_O},
      {rec->IssuerOrganizationalUnitName, ZEXF_ISSUER_OU}, {rec->IssuerSerialNumber, ZEXF_ISSUER_SERIAL},
      {rec->SubjectEMail, ZEXF_SUBJECT_EMAIL}, {rec->SerialNumber, ZEXF_SERIAL},
      {rec->IssuerUID, ZEXF_ISSUER_UID}, {rec->SubjectKeyID, ZEXF_SUBJECT_KEYID},
      {rec->IssuerKeyID, ZEXF_ISSUER_KEYID}, {rec->ObjectBasePolicy, ZEXF_ALGORITHM},
      {rec->ExternalUserID, ZEXF_EXT_USER_ID}, {rec->EDRPOUCode, ZEXF_EDRPOU},
      {rec->DRFOUCode, ZEXF_DRFOU}, {rec->PSPNumber, ZEXF_PSP_NUMBER},
      {rec->Unzr, ZEXF_UNZR}, {rec->TelephoneNumber, ZEXF_TELEPHONE},
  };
  // Looking at the first byte is enough to tell empty from filled, and it works even for a field
  // without a terminator.
  for (const auto& t : texts)
    if (t.text[0] != '\0') m |= t.bit;
  if (rec->NotBeforeDate) m |= ZEXF_NOT_BEFORE;
  if (rec->NotAfterDate) m |= ZEXF_NOT_AFTER;
  if (rec->RevokationDate) m |= ZEXF_REVOKATION_DATE;
  if (rec->RegistrationDate) m |= ZEXF_REGISTRATION_DATE;
  if (rec->Status) m |= ZEXF_STATUS;
  if (rec->RevokeReason) m |= ZEXF_REVOKE_REASON;
  if (rec->Flags) m |= ZEXF_FLAGS;
  if (rec->ObjectPofileID) m |= ZEXF_PROFILE_ID;
  rec->usedFields = m;
  // The result carries just the low 32 bits of the mask; read usedFields for the full value.
  return static_cast<uint32_t>(m);
}

}  // extern "C"

// An alias needs its target defined in the same translation unit, so these lines stay in this file
// with the functions. A new exported function needs its own line to get the underscored name.
ZEXREC_ALIAS(ZeXRec_Clear)
ZEXREC_ALIAS(ZeXRec_setSubjectCommonName)
ZEXREC_ALIAS(ZeXRec_setSubjectOrganizationName)
ZEXREC_ALIAS(ZeXRec_setSubjectOrganizationalUnitName)
ZEXREC_ALIAS(ZeXRec_setSubjectUID)
ZEXREC_ALIAS(ZeXRec_setIssuerCommonName)
ZEXREC_ALIAS(ZeXRec_setIssuerOrganizationName)
ZEXREC_ALIAS(ZeXRec_setIssuerOrganizationalUnitName)
ZEXREC_ALIAS(ZeXRec_setIssuerSerialNumber)
ZEXREC_ALIAS(ZeXRec_setSubjectEMail)
ZEXREC_ALIAS(ZeXRec_setSerialNumber)
ZEXREC_ALIAS(ZeXRec_setIssuerUID)
ZEXREC_ALIAS(ZeXRec_setSubjectKeyID)
ZEXREC_ALIAS(ZeXRec_setIssuerKeyID)
ZEXREC_ALIAS(ZeXRec_setObjectBasePolicy)
ZEXREC_ALIAS(ZeXRec_setExternalUserID)
ZEXREC_ALIAS(ZeXRec_setEDRPOUCode)
ZEXREC_ALIAS(ZeXRec_setDRFOUCode)
ZEXREC_ALIAS(ZeXRec_setPSPNumber)
ZEXREC_ALIAS(ZeXRec_setTokenSerial)
ZEXREC_ALIAS(ZeXRec_setLockPassword)
ZEXREC_ALIAS(ZeXRec_setCardID)
ZEXREC_ALIAS(ZeXRec_setTitle)
ZEXREC_ALIAS(ZeXRec_setUnzr)
ZEXREC_ALIAS(ZeXRec_setTelephoneNumber)
ZEXREC_ALIAS(ZeXRec_setNotBeforeDate)
ZEXREC_ALIAS(ZeXRec_setNotAfterDate)
ZEXREC_ALIAS(ZeXRec_setRevokationDate)
ZEXREC_ALIAS(ZeXRec_setRegistrationDate)
ZEXREC_ALIAS(ZeXRec_setRevokeReason)
ZEXREC_ALIAS(ZeXRec_setObjectPofileID)
ZEXREC_ALIAS(ZeXRec_setFlags)
ZEXREC_ALIAS(ZeXRec_setStatus)
ZEXREC_ALIAS(ZeXRec_setSubjectKeyIDBin)
ZEXREC_ALIAS(ZeXRec_setIssuerKeyIDBin)
ZEXREC_ALIAS(ZeXRec_setUsedFieldsDef)

// ---- conversions ----------------------------------------------------------------

void objectInfo2ObjectRec(TZeXObjectRec* rec, const TZeX509ObjInfo* info) {
  if (rec == nullptr || info == nullptr) return;
  rec->size = ZEX_OBJECT_REC_SIZE;
  // The mask is taken over from the source as it is. The texts below therefore go through putText,
  // not recText, which would change it according to what is empty.
  rec->usedFields = info->usedFields();
  rec->objClass = info->objClass();
  putText(rec->SubjectCommonName, info->SubjectCommonName());
  putText(rec->SubjectOrganizationName, info->SubjectOrganizationName());
  putText(rec->SubjectOrganizationalUnitName, info->SubjectOrganizationalUnitName());
  putText(rec->SubjectUID, info->SubjectUID());
  putText(rec->IssuerCommonName, info->IssuerCommonName());
  putText(rec->IssuerOrganizationName, info->IssuerOrganizationName());
  putText(rec->IssuerOrganizationalUnitName, info->IssuerOrganizationalUnitName());
  putText(rec->IssuerSerialNumber, info->IssuerSerialNumber());
  putText(rec->SubjectEMail, info->SubjectEMail());
  putText(rec->IssuerEMail, info->IssuerEMail());
  putText(rec->SerialNumber, info->SerialNumber());
  putText(rec->IssuerUID, info->IssuerUID());
  putText(rec->SubjectKeyID, info->SubjectKeyID());
  putText(rec->IssuerKeyID, info->IssuerKeyID());
  // The dates are narrowed by recDate, so a time at or before zero arrives as 0 and one past the
  // 32-bit range as the maximum.
  rec->NotBeforeDate = recDate(info->NotBeforeDate());
  rec->NotAfterDate = recDate(info->NotAfterDate());
  rec->RevokationDate = recDate(info->RevokationDate());
  rec->RegistrationDate = recDate(info->RegistrationDate());
  rec->Status = info->Status();
  rec->RevokeReason = info->RevokeReason();
  rec->Flags = info->Flags();
  putText(rec->ObjectBasePolicy, info->AlgorithmID());
  putText(rec->ExternalUserID, info->ExternalUserID());
  putText(rec->EDRPOUCode, info->EDRPOUCode());
  rec->ObjectPofileID = info->ObjectPofileID();
  putText(rec->DRFOUCode, info->DRFOUCode());
  putText(rec->PSPNumber, info->PSPNumber());
  putText(rec->TokenSerial, info->TokenSerial());
  putText(rec->LockPassword, info->LockPassword());
  putText(rec->CardID, info->CardID());
  putText(rec->Title, info->Title());
  putText(rec->Unzr, info->Unzr());
  putText(rec->TelephoneNumber, info->TelephoneNumber());
}

// Passes the record's values to the object's setters without consulting rec->usedFields, so empty
// texts and zero numbers are handed over too. RegistrationDate is the exception.
void objectRec2ObjectInfo(TZeX509ObjInfo* info, const TZeXObjectRec* rec) {
  if (info == nullptr || rec == nullptr) return;
  info->setSizeWord(TZeX509ObjInfo::kRowSize);
  info->setObjClass(rec->objClass);
  // Each textOf result goes straight to a setter before the next call reuses the buffer; do not
  // gather several results first.
  info->setSubjectCommonName(textOf(rec->SubjectCommonName));
  info->setSubjectOrganizationName(textOf(rec->SubjectOrganizationName));
  info->setSubjectOrganizationalUnitName(textOf(rec->SubjectOrganizationalUnitName));
  info->setSubjectUID(textOf(rec->SubjectUID));
  info->setIssuerCommonName(textOf(rec->IssuerCommonName));
  info->setIssuerOrganizationName(textOf(rec->IssuerOrganizationName));
  info->setIssuerOrganizationalUnitName(textOf(rec->IssuerOrganizationalUnitName));
  info->setIssuerSerialNumber(textOf(rec->IssuerSerialNumber));
  info->setSubjectEMail(textOf(rec->SubjectEMail));
  info->setIssuerEMail(textOf(rec->IssuerEMail));
  info->setSerialNumber(textOf(rec->SerialNumber));
  info->setIssuerUID(textOf(rec->IssuerUID));
  info->setSubjectKeyID(textOf(rec->SubjectKeyID));
  info->setIssuerKeyID(textOf(rec->IssuerKeyID));
  info->setNotBeforeDate(rec->NotBeforeDate);
  info->setNotAfterDate(rec->NotAfterDate);
  info->setRevokationDate(rec->RevokationDate);
  // A zero date is not passed on, so a registration date already held by info stays.
  if (rec->RegistrationDate != 0) info->setRegistrationDate(rec->RegistrationDate);
  info->setStatus(rec->Status);
  info->setRevokeReason(rec->RevokeReason);
  info->setFlags(rec->Flags);
  info->setAlgorithmID(textOf(rec->ObjectBasePolicy));
  info->setExternalUserID(textOf(rec->ExternalUserID));
  info->setEDRPOUCode(textOf(rec->EDRPOUCode));
  info->setObjectPofileID(rec->ObjectPofileID);
  info->setDRFOUCode(textOf(rec->DRFOUCode));
  info->setPSPNumber(textOf(rec->PSPNumber));
  info->setTokenSerial(textOf(rec->TokenSerial));
  info->setLockPassword(textOf(rec->LockPassword));
  info->setCardID(textOf(rec->CardID));
  info->setTitle(textOf(rec->Title));
  info->setUnzr(textOf(rec->Unzr));
  info->setTelephoneNumber(textOf(rec->TelephoneNumber));
  // An existing row ID is kept. This step comes last because getRecRowID is given info itself and
  // must see it with the record's values filled in.
  if (info->rowID() == 0) info->setRowID(getRecRowID(info));
}
