/* The flat record as a C program uses it: the layout seen from C and every
 * field filled through the exported functions (both spellings). */
#include <stddef.h>
#include <string.h>

#include "zex/ZeXObjectRec.h"

_Static_assert(offsetof(TZeXObjectRec, SubjectKeyID) == 1244, "SubjectKeyID offset");
_Static_assert(offsetof(TZeXObjectRec, Status) == 1390, "Status offset");
_Static_assert(offsetof(TZeXObjectRec, TelephoneNumber) == 2280, "TelephoneNumber offset");

void _ZeXRec_setTitle(TZeXObjectRec* rec, const char* text);

/* Fills every field that has a setter; 0 when the record reads back as set. */
int zexrec_c_fill(TZeXObjectRec* rec) {
  static const unsigned char key[] = {4, 0xDE, 0xAD, 0xBE, 0xEF};
  ZeXRec_Clear(rec);
  ZeXRec_setSubjectCommonName(rec, "CN");
  ZeXRec_setSubjectOrganizationName(rec, "O");
  ZeXRec_setSubjectOrganizationalUnitName(rec, "OU");
  ZeXRec_setSubjectUID(rec, "UID");
  ZeXRec_setIssuerCommonName(rec, "ICN");
  ZeXRec_setIssuerOrganizationName(rec, "IO");
  ZeXRec_setIssuerOrganizationalUnitName(rec, "IOU");
  ZeXRec_setIssuerSerialNumber(rec, "ISN");
  ZeXRec_setSubjectEMail(rec, "a@b");
  ZeXRec_setSerialNumber(rec, "01");
  ZeXRec_setIssuerUID(rec, "IUID");
  ZeXRec_setSubjectKeyIDBin(rec, key);
  ZeXRec_setIssuerKeyID(rec, "IKEY");
  ZeXRec_setObjectBasePolicy(rec, "dstu4145le");
  ZeXRec_setExternalUserID(rec, "EXT");
  ZeXRec_setEDRPOUCode(rec, "12345678");
  ZeXRec_setDRFOUCode(rec, "1234567890");
  ZeXRec_setPSPNumber(rec, "PSP");
  ZeXRec_setTokenSerial(rec, "TOK");
  ZeXRec_setLockPassword(rec, "LOCK");
  ZeXRec_setCardID(rec, "CARD");
  _ZeXRec_setTitle(rec, "TITLE");
  ZeXRec_setUnzr(rec, "UNZR");
  ZeXRec_setTelephoneNumber(rec, "+380");
  ZeXRec_setNotBeforeDate(rec, 1);
  ZeXRec_setNotAfterDate(rec, 4102444800LL);
  ZeXRec_setRevokationDate(rec, 3);
  ZeXRec_setRegistrationDate(rec, 4);
  ZeXRec_setStatus(rec, 0x2002);
  ZeXRec_setRevokeReason(rec, 1);
  ZeXRec_setFlags(rec, 0x80000000u);
  ZeXRec_setObjectPofileID(rec, 20);
  if (strcmp(rec->SubjectKeyID, "DEADBEEF") != 0) return 1;
  if (strcmp(rec->Title, "TITLE") != 0 || strcmp(rec->TelephoneNumber, "+380") != 0) return 2;
  if (rec->NotAfterDate != 4102444800u || rec->Flags != 0x80000000u || rec->ObjectPofileID != 20) return 3;
  /* Unzr and TelephoneNumber leave the mask alone; the rest set their bits. */
  if ((rec->usedFields >> 32) != 0) return 4;
  if ((uint32_t)ZeXRec_setUsedFieldsDef(rec) != (uint32_t)rec->usedFields) return 5;
  if ((rec->usedFields >> 32) != 3) return 6;
  return 0;
}
