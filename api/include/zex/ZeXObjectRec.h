/* The flat record of one registration-database object, as it crosses the
 * exported function interface, and the ZeXRec_ functions that fill it.
 *
 * The layout is fixed (2409 bytes, packed, little-endian integers) because
 * outside programs were built against it. Texts are zero-terminated 8-bit
 * strings that hold one character less than their array.
 *
 * Dates are Unix times in a 32-bit field read as unsigned, so they reach
 * 2106-02-07; a later date is stored as 0xFFFFFFFF and an earlier one as 0.
 *
 * Plain C: usable from C and C++. */
#ifndef ZEX_ZEXOBJECTREC_H
#define ZEX_ZEXOBJECTREC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of the used-fields mask (also those of the object-information record). */
#define ZEXF_SUBJECT_CN 0x1ULL
#define ZEXF_SUBJECT_O 0x2ULL
#define ZEXF_SUBJECT_OU 0x4ULL
#define ZEXF_SUBJECT_UID 0x8ULL
#define ZEXF_ISSUER_CN 0x10ULL
#define ZEXF_ISSUER_O 0x20ULL
#define ZEXF_ISSUER_OU 0x40ULL
#define ZEXF_ISSUER_SERIAL 0x80ULL
#define ZEXF_SUBJECT_EMAIL 0x100ULL
#define ZEXF_ISSUER_EMAIL 0x200ULL
#define ZEXF_SERIAL 0x400ULL
#define ZEXF_ISSUER_UID 0x800ULL
#define ZEXF_SUBJECT_KEYID 0x1000ULL
#define ZEXF_ISSUER_KEYID 0x2000ULL
#define ZEXF_NOT_BEFORE 0x4000ULL
#define ZEXF_NOT_AFTER 0x8000ULL
#define ZEXF_REVOKATION_DATE 0x10000ULL
#define ZEXF_REGISTRATION_DATE 0x20000ULL
#define ZEXF_STATUS 0x40000ULL
#define ZEXF_REVOKE_REASON 0x80000ULL
#define ZEXF_FLAGS 0x100000ULL
#define ZEXF_ALGORITHM 0x200000ULL
#define ZEXF_EXT_USER_ID 0x400000ULL
#define ZEXF_EDRPOU 0x800000ULL
#define ZEXF_PROFILE_ID 0x1000000ULL
#define ZEXF_DRFOU 0x2000000ULL
#define ZEXF_BLOB 0x4000000ULL
#define ZEXF_PSP_NUMBER 0x8000000ULL
#define ZEXF_TOKEN_SERIAL 0x10000000ULL
#define ZEXF_LOCK_PASSWORD 0x20000000ULL
#define ZEXF_CARD_ID 0x40000000ULL
#define ZEXF_TITLE 0x80000000ULL
#define ZEXF_UNZR 0x100000000ULL
#define ZEXF_TELEPHONE 0x200000000ULL
#define ZEXF_LOCALITY 0x400000000ULL
#define ZEXF_STATE 0x800000000ULL
#define ZEXF_ADDRESS 0x1000000000ULL
/* Used only by record filters: the list of object profiles. */
#define ZEXF_PROFILES 0x10000000000ULL

#define ZEX_OBJECT_REC_SIZE 2409u

#pragma pack(push, 1)
typedef struct TZeXObjectRec {
  uint32_t size; /* 2409 */
  uint64_t usedFields;
  int32_t objClass;
  char SubjectCommonName[129];
  char SubjectOrganizationName[129];
  char SubjectOrganizationalUnitName[129];
  char SubjectUID[129];
  char IssuerCommonName[129];
  char IssuerOrganizationName[129];
  char IssuerOrganizationalUnitName[129];
  char IssuerSerialNumber[65];
  char SubjectEMail[65];
  char IssuerEMail[65];
  char SerialNumber[65];
  char IssuerUID[65];
  char SubjectKeyID[65];
  char IssuerKeyID[65];
  uint32_t NotBeforeDate;
  uint32_t NotAfterDate;
  uint32_t RevokationDate;
  uint32_t RegistrationDate;
  int32_t Status;
  int32_t RevokeReason;
  uint32_t Flags;
  char ObjectBasePolicy[129];
  char ExternalUserID[129];
  char EDRPOUCode[65];
  int32_t ObjectPofileID;
  char DRFOUCode[65];
  char PSPNumber[65];
  char TokenSerial[65];
  char LockPassword[129];
  char CardID[65];
  char Title[129];
  char Unzr[33];
  char TelephoneNumber[129];
} TZeXObjectRec;
#pragma pack(pop)

TZeXObjectRec* ZeXRec_Clear(TZeXObjectRec* rec);

/* Text setters: the text is cut to the field, the rest zero-filled; the
 * field's bit follows (set for a non-empty text). A null record or text is
 * refused and changes nothing. The Unzr and TelephoneNumber setters leave the
 * mask alone. */
void ZeXRec_setSubjectCommonName(TZeXObjectRec* rec, const char* text);
void ZeXRec_setSubjectOrganizationName(TZeXObjectRec* rec, const char* text);
void ZeXRec_setSubjectOrganizationalUnitName(TZeXObjectRec* rec, const char* text);
void ZeXRec_setSubjectUID(TZeXObjectRec* rec, const char* text);
void ZeXRec_setIssuerCommonName(TZeXObjectRec* rec, const char* text);
void ZeXRec_setIssuerOrganizationName(TZeXObjectRec* rec, const char* text);
void ZeXRec_setIssuerOrganizationalUnitName(TZeXObjectRec* rec, const char* text);
void ZeXRec_setIssuerSerialNumber(TZeXObjectRec* rec, const char* text);
void ZeXRec_setSubjectEMail(TZeXObjectRec* rec, const char* text);
void ZeXRec_setSerialNumber(TZeXObjectRec* rec, const char* text);
void ZeXRec_setIssuerUID(TZeXObjectRec* rec, const char* text);
void ZeXRec_setSubjectKeyID(TZeXObjectRec* rec, const char* text);
void ZeXRec_setIssuerKeyID(TZeXObjectRec* rec, const char* text);
void ZeXRec_setObjectBasePolicy(TZeXObjectRec* rec, const char* text);
void ZeXRec_setExternalUserID(TZeXObjectRec* rec, const char* text);
void ZeXRec_setEDRPOUCode(TZeXObjectRec* rec, const char* text);
void ZeXRec_setDRFOUCode(TZeXObjectRec* rec, const char* text);
void ZeXRec_setPSPNumber(TZeXObjectRec* rec, const char* text);
void ZeXRec_setTokenSerial(TZeXObjectRec* rec, const char* text);
void ZeXRec_setLockPassword(TZeXObjectRec* rec, const char* text);
void ZeXRec_setCardID(TZeXObjectRec* rec, const char* text);
void ZeXRec_setTitle(TZeXObjectRec* rec, const char* text);
void ZeXRec_setUnzr(TZeXObjectRec* rec, const char* text);
void ZeXRec_setTelephoneNumber(TZeXObjectRec* rec, const char* text);

/* Number setters: a non-zero value sets the field's bit, zero clears it.
 * Dates are Unix times (see above for their range). */
void ZeXRec_setNotBeforeDate(TZeXObjectRec* rec, int64_t t);
void ZeXRec_setNotAfterDate(TZeXObjectRec* rec, int64_t t);
void ZeXRec_setRevokationDate(TZeXObjectRec* rec, int64_t t);
void ZeXRec_setRegistrationDate(TZeXObjectRec* rec, int64_t t);
void ZeXRec_setRevokeReason(TZeXObjectRec* rec, int32_t value);
void ZeXRec_setObjectPofileID(TZeXObjectRec* rec, int32_t value);
void ZeXRec_setFlags(TZeXObjectRec* rec, uint32_t value);
void ZeXRec_setStatus(TZeXObjectRec* rec, int32_t value);

/* keyId: a length byte followed by that many bytes; stored as upper-case
 * hexadecimal text (cut to the field like any text). */
void ZeXRec_setSubjectKeyIDBin(TZeXObjectRec* rec, const unsigned char* keyId);
void ZeXRec_setIssuerKeyIDBin(TZeXObjectRec* rec, const unsigned char* keyId);

/* Recomputes the mask from the contents; returns its low word. */
uint32_t ZeXRec_setUsedFieldsDef(TZeXObjectRec* rec);

#ifdef __cplusplus
}

static_assert(sizeof(TZeXObjectRec) == 2409, "flat record size");
static_assert(offsetof(TZeXObjectRec, usedFields) == 4);
static_assert(offsetof(TZeXObjectRec, objClass) == 12);
static_assert(offsetof(TZeXObjectRec, SubjectCommonName) == 16);
static_assert(offsetof(TZeXObjectRec, SubjectOrganizationName) == 145);
static_assert(offsetof(TZeXObjectRec, SubjectOrganizationalUnitName) == 274);
static_assert(offsetof(TZeXObjectRec, SubjectUID) == 403);
static_assert(offsetof(TZeXObjectRec, IssuerCommonName) == 532);
static_assert(offsetof(TZeXObjectRec, IssuerOrganizationName) == 661);
static_assert(offsetof(TZeXObjectRec, IssuerOrganizationalUnitName) == 790);
static_assert(offsetof(TZeXObjectRec, IssuerSerialNumber) == 919);
static_assert(offsetof(TZeXObjectRec, SubjectEMail) == 984);
static_assert(offsetof(TZeXObjectRec, IssuerEMail) == 1049);
static_assert(offsetof(TZeXObjectRec, SerialNumber) == 1114);
static_assert(offsetof(TZeXObjectRec, IssuerUID) == 1179);
static_assert(offsetof(TZeXObjectRec, SubjectKeyID) == 1244);
static_assert(offsetof(TZeXObjectRec, IssuerKeyID) == 1309);
static_assert(offsetof(TZeXObjectRec, NotBeforeDate) == 1374);
static_assert(offsetof(TZeXObjectRec, NotAfterDate) == 1378);
static_assert(offsetof(TZeXObjectRec, RevokationDate) == 1382);
static_assert(offsetof(TZeXObjectRec, RegistrationDate) == 1386);
static_assert(offsetof(TZeXObjectRec, Status) == 1390);
static_assert(offsetof(TZeXObjectRec, RevokeReason) == 1394);
static_assert(offsetof(TZeXObjectRec, Flags) == 1398);
static_assert(offsetof(TZeXObjectRec, ObjectBasePolicy) == 1402);
static_assert(offsetof(TZeXObjectRec, ExternalUserID) == 1531);
static_assert(offsetof(TZeXObjectRec, EDRPOUCode) == 1660);
static_assert(offsetof(TZeXObjectRec, ObjectPofileID) == 1725);
static_assert(offsetof(TZeXObjectRec, DRFOUCode) == 1729);
static_assert(offsetof(TZeXObjectRec, PSPNumber) == 1794);
static_assert(offsetof(TZeXObjectRec, TokenSerial) == 1859);
static_assert(offsetof(TZeXObjectRec, LockPassword) == 1924);
static_assert(offsetof(TZeXObjectRec, CardID) == 2053);
static_assert(offsetof(TZeXObjectRec, Title) == 2118);
static_assert(offsetof(TZeXObjectRec, Unzr) == 2247);
static_assert(offsetof(TZeXObjectRec, TelephoneNumber) == 2280);

class TZeX509ObjInfo;
/* Record from object information (all 2409 bytes written). */
void objectInfo2ObjectRec(TZeXObjectRec* rec, const TZeX509ObjInfo* info);
/* Object information from a record; the information's bits follow the contents. */
void objectRec2ObjectInfo(TZeX509ObjInfo* info, const TZeXObjectRec* rec);
#else
_Static_assert(sizeof(TZeXObjectRec) == 2409, "flat record size");
#endif

#endif /* ZEX_ZEXOBJECTREC_H */
