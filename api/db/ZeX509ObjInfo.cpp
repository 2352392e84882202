// The object-information record: fields, setters, filling from core objects,
// copying, comparison and the row identifier.
#include "zex/ZeX509ObjInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include "zelrtl2/datetime.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/gost28147.h"
#include "zex/ossl_ptr.h"
#include "db_internal.h"

namespace {

using TF = TZeX509ObjInfo::TextField;

}  // namespace

// Declaration order of the record; widths without the terminator.
const TZeX509ObjInfo::TextField* TZeX509ObjInfo::textFields(int& count) {
  // The table drives release, copying, comparison and the rebuilding of used_. Each width must
  // equal the one given to the field's ZEX_OBJINFO_SETTER line: a buffer is allocated once, at the
  // width of the first call that fills it, and a later call with a larger width would write past
  // its end.
  static const TextField kFields[] = {
      {ZEXF_SUBJECT_CN, 128, &TZeX509ObjInfo::SubjectCommonName_},
      {ZEXF_SUBJECT_O, 128, &TZeX509ObjInfo::SubjectOrganizationName_},
      {ZEXF_SUBJECT_OU, 128, &TZeX509ObjInfo::SubjectOrganizationalUnitName_},
      {ZEXF_SUBJECT_UID, 128, &TZeX509ObjInfo::SubjectUID_},
      {ZEXF_ISSUER_CN, 128, &TZeX509ObjInfo::IssuerCommonName_},
      {ZEXF_ISSUER_O, 128, &TZeX509ObjInfo::IssuerOrganizationName_},
      {ZEXF_ISSUER_OU, 128, &TZeX509ObjInfo::IssuerOrganizationalUnitName_},
      {ZEXF_ISSUER_SERIAL, 64, &TZeX509ObjInfo::IssuerSerialNumber_},
      {ZEXF_SUBJECT_EMAIL, 64, &TZeX509ObjInfo::SubjectEMail_},
      {ZEXF_ISSUER_EMAIL, 64, &TZeX509ObjInfo::IssuerEMail_},
      {ZEXF_SERIAL, 64, &TZeX509ObjInfo::SerialNumber_},
      {ZEXF_ISSUER_UID, 64, &TZeX509ObjInfo::IssuerUID_},
      {ZEXF_SUBJECT_KEYID, 64, &TZeX509ObjInfo::SubjectKeyID_},
      {ZEXF_ISSUER_KEYID, 64, &TZeX509ObjInfo::IssuerKeyID_},
      {ZEXF_ALGORITHM, 128, &TZeX509ObjInfo::AlgorithmID_},
      {ZEXF_EXT_USER_ID, 128, &TZeX509ObjInfo::ExternalUserID_},
      {ZEXF_EDRPOU, 64, &TZeX509ObjInfo::EDRPOUCode_},
      {ZEXF_DRFOU, 64, &TZeX509ObjInfo::DRFOUCode_},
      {ZEXF_PSP_NUMBER, 64, &TZeX509ObjInfo::PSPNumber_},
      {ZEXF_TOKEN_SERIAL, 64, &TZeX509ObjInfo::TokenSerial_},
      {ZEXF_LOCK_PASSWORD, 128, &TZeX509ObjInfo::LockPassword_},
      {ZEXF_CARD_ID, 64, &TZeX509ObjInfo::CardID_},
      {ZEXF_TITLE, 128, &TZeX509ObjInfo::Title_},
      {ZEXF_UNZR, 32, &TZeX509ObjInfo::Unzr_},
      {ZEXF_TELEPHONE, 128, &TZeX509ObjInfo::TelephoneNumber_},
      {ZEXF_LOCALITY, 64, &TZeX509ObjInfo::Locality_},
      {ZEXF_STATE, 64, &TZeX509ObjInfo::StateOrProv_},
      {ZEXF_ADDRESS, 64, &TZeX509ObjInfo::Address_},
  };
  count = static_cast<int>(sizeof(kFields) / sizeof(kFields[0]));
  return kFields;
}

// The match is on the exact value, so a mask that combines several bits finds nothing, and neither
// does the bit of a date, number or image.
const TZeX509ObjInfo::TextField* TZeX509ObjInfo::textFieldByBit(uint64_t bit) {
  int n = 0;
  const TextField* f = textFields(n);
  for (int i = 0; i < n; ++i)
    if (f[i].bit == bit) return &f[i];
  return nullptr;
}

namespace zexdb {

// Gives the number of bytes to keep, at most maxBytes, without splitting a UTF-8 character. For
// the bytes 61 C3 A9 and a limit of 2, text[2] is the continuation byte A9, so lead steps back to
// 1; text[1] is C3, a lead byte, and the result is 1, which keeps only the 61.
size_t utf8Cut(const char* text, size_t maxBytes) {
  size_t n = std::strlen(text);
  if (n <= maxBytes) return n;
  n = maxBytes;
  // Never leave half a character behind: back off continuation bytes and the
  // lead byte whose sequence does not fit.
  size_t lead = n;
  while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  return lead;
}

}  // namespace zexdb

// ---- construction --------------------------------------------------------------

TZeX509ObjInfo::TZeX509ObjInfo() = default;

// The zero mask stands for the fields marked as used in src. getFrom carries over neither the row
// identifier nor the image, so a copy has its own texts and no image.
TZeX509ObjInfo::TZeX509ObjInfo(const TZeX509ObjInfo& src) { getFrom(src, 0); }

TZeX509ObjInfo::~TZeX509ObjInfo() { releaseAll(); }

// Frees the texts and the image but leaves dates, numbers and the text bits of used_ alone; clear
// and clearData reset those themselves. It can run repeatedly, because freeStr and freeBlob null
// their pointers.
void TZeX509ObjInfo::releaseAll() {
  int n = 0;
  const TextField* f = textFields(n);
  for (int i = 0; i < n; ++i) freeStr(this->*f[i].member);
  freeBlob();
}

void TZeX509ObjInfo::clear() {
  // Texts held are released first, so a record cleared while in use leaks nothing.
  releaseAll();
  size_ = kInfoSize;
  used_ = 0;
  class_ = 0;
  notBefore_ = notAfter_ = revokationDate_ = registrationDate_ = 0;
  status_ = revokeReason_ = profileID_ = 0;
  flags_ = 0;
  rowID_ = 0;
}

// Unlike clear, this keeps class_ and size_, so the record can be refilled for the same kind of
// object.
void TZeX509ObjInfo::clearData() {
  rowID_ = 0;
  used_ = 0;
  notBefore_ = notAfter_ = revokationDate_ = registrationDate_ = 0;
  status_ = revokeReason_ = profileID_ = 0;
  flags_ = 0;
  free();
}

void TZeX509ObjInfo::free() { releaseAll(); }

// Taking the pointer by reference lets it be nulled here, so a second release does nothing. The
// text buffers come from calloc, which is why the C library's free is used and not the OpenSSL one
// that goes with the image.
void TZeX509ObjInfo::freeStr(char*& field) {
  ::free(field);
  field = nullptr;
}

// ---- setters ---------------------------------------------------------------------

char* TZeX509ObjInfo::setStrValue(char*& field, const char* text, uint64_t bits, int sizeWithZero) {
  // A null text is refused: nothing changes.
  if (text == nullptr || sizeWithZero < 1) return field;
  // A bit in used_ means a text that is not empty, so an empty text takes the other branch and
  // clears the bit.
  if (*text != '\0') {
    if (field == nullptr) {
      // The buffer gets its full width at once and is reused for later values, so a longer text
      // needs no new allocation. This relies on sizeWithZero being the same in each call for a
      // given field.
      field = static_cast<char*>(std::calloc(static_cast<size_t>(sizeWithZero), 1));
      if (field == nullptr) return nullptr;
    }
    // One byte is kept for the terminator: a field of width 64 comes in as 65 and holds at most 64
    // bytes of text.
    const size_t n = zexdb::utf8Cut(text, static_cast<size_t>(sizeWithZero - 1));
    // memmove allows text to overlap the field's own buffer, as when a field is set from its own
    // value.
    std::memmove(field, text, n);
    field[n] = '\0';
    used_ |= bits;
  } else {
    // The buffer is kept for the next value; only its content and the bit go.
    used_ &= ~bits;
    if (field != nullptr) field[0] = '\0';
  }
  return field;
}

// Zero counts as absent: it is stored, but the bit is cleared. A copy driven by used_ therefore
// skips a zero and leaves the target's earlier value in place.
void TZeX509ObjInfo::setLongValue(int32_t& field, int32_t value, uint64_t bits) {
  field = value;
  value != 0 ? used_ |= bits : used_ &= ~bits;
}

void TZeX509ObjInfo::setLongValue(int64_t& field, int64_t value, uint64_t bits) {
  field = value;
  value != 0 ? used_ |= bits : used_ &= ~bits;
}

void TZeX509ObjInfo::setULongValue(uint32_t& field, uint32_t value, uint64_t bits) {
  field = value;
  value != 0 ? used_ |= bits : used_ &= ~bits;
}

void TZeX509ObjInfo::setUI64Value(uint64_t& field, uint64_t value, uint64_t bits) {
  field = value;
  value != 0 ? used_ |= bits : used_ &= ~bits;
}

// Width is given without the terminator, hence the added one, and must agree with the field's row
// in textFields.
#define ZEX_OBJINFO_SETTER(Name, Bit, Width)                                                \
  char* TZeX509ObjInfo::set##Name(const char* text) { return setStrValue(Name##_, text, Bit, (Width) + 1); }
ZEX_OBJINFO_SETTER(SubjectCommonName, ZEXF_SUBJECT_CN, 128)
ZEX_OBJINFO_SETTER(SubjectOrganizationName, ZEXF_SUBJECT_O, 128)
ZEX_OBJINFO_SETTER(SubjectOrganizationalUnitName, ZEXF_SUBJECT_OU, 128)
ZEX_OBJINFO_SETTER(SubjectUID, ZEXF_SUBJECT_UID, 128)
ZEX_OBJINFO_SETTER(IssuerCommonName, ZEXF_ISSUER_CN, 128)
ZEX_OBJINFO_SETTER(IssuerOrganizationName, ZEXF_ISSUER_O, 128)
ZEX_OBJINFO_SETTER(IssuerOrganizationalUnitName, ZEXF_ISSUER_OU, 128)
ZEX_OBJINFO_SETTER(IssuerSerialNumber, ZEXF_ISSUER_SERIAL, 64)
ZEX_OBJINFO_SETTER(SubjectEMail, ZEXF_SUBJECT_EMAIL, 64)
ZEX_OBJINFO_SETTER(IssuerEMail, ZEXF_ISSUER_EMAIL, 64)
ZEX_OBJINFO_SETTER(SerialNumber, ZEXF_SERIAL, 64)
ZEX_OBJINFO_SETTER(IssuerUID, ZEXF_ISSUER_UID, 64)
ZEX_OBJINFO_SETTER(SubjectKeyID, ZEXF_SUBJECT_KEYID, 64)
ZEX_OBJINFO_SETTER(IssuerKeyID, ZEXF_ISSUER_KEYID, 64)
ZEX_OBJINFO_SETTER(AlgorithmID, ZEXF_ALGORITHM, 128)
ZEX_OBJINFO_SETTER(ExternalUserID, ZEXF_EXT_USER_ID, 128)
ZEX_OBJINFO_SETTER(EDRPOUCode, ZEXF_EDRPOU, 64)
ZEX_OBJINFO_SETTER(DRFOUCode, ZEXF_DRFOU, 64)
ZEX_OBJINFO_SETTER(PSPNumber, ZEXF_PSP_NUMBER, 64)
ZEX_OBJINFO_SETTER(TokenSerial, ZEXF_TOKEN_SERIAL, 64)
ZEX_OBJINFO_SETTER(LockPassword, ZEXF_LOCK_PASSWORD, 128)
ZEX_OBJINFO_SETTER(CardID, ZEXF_CARD_ID, 64)
ZEX_OBJINFO_SETTER(Title, ZEXF_TITLE, 128)
ZEX_OBJINFO_SETTER(Unzr, ZEXF_UNZR, 32)
ZEX_OBJINFO_SETTER(TelephoneNumber, ZEXF_TELEPHONE, 128)
ZEX_OBJINFO_SETTER(Locality, ZEXF_LOCALITY, 64)
ZEX_OBJINFO_SETTER(StateOrProv, ZEXF_STATE, 64)
ZEX_OBJINFO_SETTER(Address, ZEXF_ADDRESS, 64)
#undef ZEX_OBJINFO_SETTER

void TZeX509ObjInfo::setNotBeforeDate(int64_t t) { setLongValue(notBefore_, t, ZEXF_NOT_BEFORE); }
void TZeX509ObjInfo::setNotAfterDate(int64_t t) { setLongValue(notAfter_, t, ZEXF_NOT_AFTER); }
void TZeX509ObjInfo::setRevokationDate(int64_t t) { setLongValue(revokationDate_, t, ZEXF_REVOKATION_DATE); }
void TZeX509ObjInfo::setRegistrationDate(int64_t t) {
  // Zero stands for the current time, so this setter can't be used to clear the date. That also
  // holds when getFrom is asked for the date explicitly and the source has none.
  setLongValue(registrationDate_, t != 0 ? t : static_cast<int64_t>(u_time()), ZEXF_REGISTRATION_DATE);
}
void TZeX509ObjInfo::setStatus(int32_t v) { setLongValue(status_, v, ZEXF_STATUS); }
void TZeX509ObjInfo::setRevokeReason(int32_t v) { setLongValue(revokeReason_, v, ZEXF_REVOKE_REASON); }
void TZeX509ObjInfo::setFlags(uint32_t v) { setULongValue(flags_, v, ZEXF_FLAGS); }
void TZeX509ObjInfo::setObjectPofileID(int32_t v) { setLongValue(profileID_, v, ZEXF_PROFILE_ID); }

// The mask is 32 bits wide, so bits from 32 up can be cleared here by reset but not set.
void TZeX509ObjInfo::setUsedFields(uint32_t bits, bool reset) {
  if (reset) used_ = 0;
  used_ |= bits;
}

// Rebuilds the mask from the values themselves, by the same rule as the setters: an empty text or
// a zero number is absent. An image counts by its pointer, so one of length zero is present.
uint32_t TZeX509ObjInfo::setupUsedFields() {
  used_ = 0;
  int n = 0;
  const TextField* f = textFields(n);
  for (int i = 0; i < n; ++i)
    if (this->*f[i].member != nullptr && (this->*f[i].member)[0] != '\0') used_ |= f[i].bit;
  if (notBefore_ != 0) used_ |= ZEXF_NOT_BEFORE;
  if (notAfter_ != 0) used_ |= ZEXF_NOT_AFTER;
  if (revokationDate_ != 0) used_ |= ZEXF_REVOKATION_DATE;
  if (registrationDate_ != 0) used_ |= ZEXF_REGISTRATION_DATE;
  if (status_ != 0) used_ |= ZEXF_STATUS;
  if (revokeReason_ != 0) used_ |= ZEXF_REVOKE_REASON;
  if (flags_ != 0) used_ |= ZEXF_FLAGS;
  if (profileID_ != 0) used_ |= ZEXF_PROFILE_ID;
  if (blob_ != nullptr) used_ |= ZEXF_BLOB;
  // The caller receives only the low 32 bits; used_ keeps the full mask.
  return static_cast<uint32_t>(used_);
}

// ---- image -----------------------------------------------------------------------

void TZeX509ObjInfo::freeBlob() {
  // The image has to come from OpenSSL's allocator, whether allocateBLOB made it or takeObject
  // received it.
  OPENSSL_free(blob_);
  blob_ = nullptr;
  blobSize_ = 0;
  used_ &= ~ZEXF_BLOB;
}

unsigned char* TZeX509ObjInfo::allocateBLOB(uint32_t n) {
  // The old image goes first, so a failed allocation leaves the record with no image, size zero
  // and the bit clear.
  freeBlob();
  // One byte is requested for n == 0, so that an empty image still has a pointer that is not null
  // and differs from a failure.
  blob_ = static_cast<unsigned char*>(OPENSSL_malloc(n != 0 ? n : 1));
  if (blob_ == nullptr) return nullptr;
  blobSize_ = n;
  used_ |= ZEXF_BLOB;
  return blob_;
}

uint32_t TZeX509ObjInfo::setObject(const void* data, uint32_t n) {
  // The old image is freed before data is read, so data must not point into this record's own
  // image. A null data simply removes the image.
  freeBlob();
  if (data == nullptr) return 0;
  unsigned char* b = allocateBLOB(n);
  // Zero is returned for a failed allocation as well as for an empty image; the two differ in
  // whether ZEXF_BLOB is set.
  if (b == nullptr) return 0;
  if (n != 0) std::memcpy(b, data, n);
  return n;
}

// Takes ownership without copying: data must have been allocated by OpenSSL, must not be the image
// already held, and must not be freed by the caller afterwards.
uint32_t TZeX509ObjInfo::takeObject(unsigned char* data, uint32_t n) {
  freeBlob();
  if (data == nullptr) return 0;
  blob_ = data;
  blobSize_ = n;
  used_ |= ZEXF_BLOB;
  return n;
}

// ---- filling from core objects ---------------------------------------------------

namespace {

int64_t asn1TimeToUnix(const ASN1_TIME* t) {
  if (t == nullptr) return 0;
  struct tm tmv {};
  // A time that can't be converted gives 0, the same as no time at all, and the date setters then
  // treat it as absent.
  if (ASN1_TIME_to_tm(t, &tmv) != 1) return 0;
  // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
  return static_cast<int64_t>(timegm(&tmv));
}

TCString sda(TZeX509Base* obj, const char* shortName) { return getSubjectDirAttributeStrBySN(obj, shortName); }

}  // namespace

void TZeX509ObjInfo::assignObject_nb(TZeX509Base* obj, int64_t registrationDate, int32_t status,
                                     uint32_t extraFlags, TZeX509* issuer) {
  if (obj == nullptr) return;
  // The mask starts empty and the setters below raise the bit of each value they find.
  used_ = 0;
  class_ = obj->getClass();

  // If the object has no subject, this default name is queried instead, so the look-ups below need
  // no null checks.
  TZeX509Name subject;
  if (TZeX509Name* s = obj->getSubject()) subject = *s;
  setSubjectCommonName(obj->commonName().c_str());
  setSubjectOrganizationName(subject.getEntryByNid(NID_organizationName).c_str());
  setSubjectOrganizationalUnitName(subject.getEntryByNid(NID_organizationalUnitName).c_str());
  setTitle(subject.getEntryByNid(NID_title).c_str());
  setLocality(subject.getEntryByNid(NID_localityName).c_str());
  setStateOrProv(subject.getEntryByNid(NID_stateOrProvinceName).c_str());
  setAddress(subject.getEntryByNid(NID_streetAddress).c_str());
  setSubjectUID(obj->userIDStr().c_str());

  TZeX509Name issuerName;
  // A given issuer certificate supplies the issuer fields from its own subject, and only then is
  // there a user identifier to store. Otherwise the names come from the issuer field of the object
  // itself.
  if (issuer != nullptr) {
    if (TZeX509Name* s = issuer->getSubject()) issuerName = *s;
    setIssuerUID(issuer->userIDStr().c_str());
  } else if (TZeX509Name* s = obj->getIssuer()) {
    issuerName = *s;
  }
  setIssuerCommonName(issuerName.getEntryByNid(NID_commonName).c_str());
  setIssuerOrganizationName(issuerName.getEntryByNid(NID_organizationName).c_str());
  setIssuerOrganizationalUnitName(issuerName.getEntryByNid(NID_organizationalUnitName).c_str());
  setIssuerSerialNumber(issuerName.getEntryByNid(NID_serialNumber).c_str());

  setSubjectEMail(obj->getEmail(0).c_str());
  setSerialNumber(obj->getSerialStr().c_str());
  // getRecRowID is computed from this text, so storing another form of the identifier would change
  // the row identifier.
  setSubjectKeyID(obj->getDBIDStr().c_str());
  setIssuerKeyID(obj->getIssuerKeyIDStr().c_str());

  setExternalUserID(sda(obj, "zelmarExtUserID").c_str());
  setDRFOUCode(sda(obj, "TIN").c_str());
  setEDRPOUCode(sda(obj, "EDRPOU_Code").c_str());
  setPSPNumber(sda(obj, "zelmarPSPNumber").c_str());
  setTelephoneNumber(sda(obj, "telephoneNumber").c_str());
  setUnzr(sda(obj, "unzr").c_str());
  setCardID(sda(obj, "cardID").c_str());

  setLockPassword(obj->getLockPassword().c_str());
  setRevokeReason(obj->getRevokeReason());
  setRevokationDate(asn1TimeToUnix(obj->getRevokeTime(false)));
  setObjectPofileID(obj->profileID());
  setAlgorithmID(getAlgDBName(obj).c_str());
  setTokenSerial(obj->getMediaInfoStr().c_str());

  // The two kinds keep their validity period in different places. An object that is neither leaves
  // both date bits clear.
  if (auto* cert = dynamic_cast<TZeX509*>(obj)) {
    setNotBeforeDate(static_cast<int64_t>(cert->getNotBefore_time(false)));
    setNotAfterDate(static_cast<int64_t>(cert->getNotAfter_time(false)));
  } else if (auto* crl = dynamic_cast<TZeXCrl*>(obj)) {
    setNotBeforeDate(static_cast<int64_t>(crl->getLastUpdate().toTime_t(false)));
    setNotAfterDate(static_cast<int64_t>(crl->getNextUpdateTime(false)));
    // For a CRL this replaces the reason set above with the result of numRev(), so the field has
    // another meaning in such rows.
    setRevokeReason(crl->numRev());
    // A CRL's row keeps the caller's status word in the revocation date too.
    setRevokationDate(status);
    // A CRL type of zero or less still goes through the choice by flags below.
    setObjectPofileID(crl->getCRLType());
  }

  setRegistrationDate(registrationDate);
  // Zero means that the caller has no status to give, and the object's default is used.
  setStatus(status != 0 ? status : obj->getDefStatus());
  setFlags(obj->getFlags() | extraFlags);

  // Runs after setFlags because it reads the merged flags, including extraFlags. The first match
  // wins: flags of 0x4021 give profile 1, since 0x4001 is tested before 0x20, and 0x200020 gives
  // 20, not 21.
  if (profileID_ <= 0) {
    if (flags_ & 0x4001) setObjectPofileID(1);
    else if (flags_ & 0x20) setObjectPofileID(20);
    else if (flags_ & 0x200000) setObjectPofileID(21);
    else if (flags_ & 0x400000) setObjectPofileID(22);
  }
  // The pointer is tested because a text that was never filled has no buffer. assignObjectByFlags
  // upper-cases the same two fields, so both ways of filling store them alike.
  if (SubjectUID_) setSubjectUID(TCString(SubjectUID_).toUpper().c_str());
  if (ExternalUserID_) setExternalUserID(TCString(ExternalUserID_).toUpper().c_str());
}

void TZeX509ObjInfo::assignObject(TZeX509Base* obj, int64_t registrationDate, int32_t status,
                                  uint32_t extraFlags, TZeX509* issuer) {
  if (obj == nullptr) return;
  assignObject_nb(obj, registrationDate, status, extraFlags, issuer);
  // Must follow assignObject_nb, since the identifier is derived from the class and subject key
  // identifier set there. A row identifier that is already set is kept.
  if (rowID_ == 0) rowID_ = getRecRowID(this);
  int length = 0;
  // The holder frees the encoding unless release() hands it to the record, which prevents a double
  // free.
  ze::OsslBytesPtr der(obj->i2d(&length, nullptr));
  // The record keeps the image (freeBlob frees it).
  if (der != nullptr && length > 0) takeObject(der.release(), static_cast<uint32_t>(length));
}

// Refreshes only the chosen fields and leaves the rest of the record and its bits as they were.
// Bits with no line below, such as those of the issuer, serial number, dates and status, are
// ignored.
void TZeX509ObjInfo::assignObjectByFlags(TZeX509Base* obj, uint64_t bits) {
  if (obj == nullptr) return;
  TZeX509Name subject;
  // The name is copied only if the mask asks for it. A new field read from subject has to be
  // covered by this test, or it would be read from an empty name.
  if ((bits & 0x8000000FULL) || (bits & (ZEXF_LOCALITY | ZEXF_STATE | ZEXF_ADDRESS))) {
    if (TZeX509Name* s = obj->getSubject()) subject = *s;
  }
  if (bits & ZEXF_SUBJECT_CN) setSubjectCommonName(obj->commonName().c_str());
  if (bits & ZEXF_SUBJECT_O) setSubjectOrganizationName(subject.getEntryByNid(NID_organizationName).c_str());
  if (bits & ZEXF_SUBJECT_OU)
    setSubjectOrganizationalUnitName(subject.getEntryByNid(NID_organizationalUnitName).c_str());
  if (bits & ZEXF_TITLE) setTitle(subject.getEntryByNid(NID_title).c_str());
  if (bits & ZEXF_SUBJECT_UID) setSubjectUID(obj->userIDStr().upper().c_str());
  if (bits & ZEXF_LOCALITY) setLocality(subject.getEntryByNid(NID_localityName).c_str());
  if (bits & ZEXF_STATE) setStateOrProv(subject.getEntryByNid(NID_stateOrProvinceName).c_str());
  if (bits & ZEXF_ADDRESS) setAddress(subject.getEntryByNid(NID_streetAddress).c_str());
  // Letter case matters here, because compareByField compares this field exactly.
  if (bits & ZEXF_SUBJECT_KEYID) setSubjectKeyID(obj->getKeyIDStr().upper().c_str());
  if (bits & ZEXF_SUBJECT_EMAIL) setSubjectEMail(obj->getEmail(0).c_str());
  if (bits & ZEXF_EXT_USER_ID) setExternalUserID(sda(obj, "zelmarExtUserID").upper().c_str());
  if (bits & ZEXF_DRFOU) setDRFOUCode(sda(obj, "TIN").c_str());
  if (bits & ZEXF_EDRPOU) setEDRPOUCode(sda(obj, "EDRPOU_Code").c_str());
  if (bits & ZEXF_PSP_NUMBER) setPSPNumber(sda(obj, "zelmarPSPNumber").c_str());
  if (bits & ZEXF_TELEPHONE) setTelephoneNumber(sda(obj, "telephoneNumber").c_str());
  if (bits & ZEXF_UNZR) setUnzr(sda(obj, "unzr").c_str());
  if (bits & ZEXF_CARD_ID) setCardID(sda(obj, "cardID").c_str());
  if (bits & ZEXF_LOCK_PASSWORD) setLockPassword(obj->getLockPassword().c_str());
  if (bits & ZEXF_TOKEN_SERIAL) setTokenSerial(obj->getMediaInfoStr().c_str());
}

// ---- copying -------------------------------------------------------------------

void TZeX509ObjInfo::getFrom(const TZeX509ObjInfo& src, uint64_t bits) {
  if (&src == this) return;
  // A class already set is kept; copyFrom overwrites it before it calls this method.
  if (class_ == 0) class_ = src.class_;
  // A zero mask means what the source has, not nothing, so callers that compute a mask must handle
  // zero themselves. The image is not copied whatever the mask says.
  if (bits == 0) bits = src.used_;
  int n = 0;
  const TextField* f = textFields(n);
  // Each text goes through setStrValue with the table's width, so the two records never share a
  // buffer.
  for (int i = 0; i < n; ++i)
    if (bits & f[i].bit) setStrValue(this->*f[i].member, src.textOf(f[i]), f[i].bit, f[i].width + 1);
  if (bits & ZEXF_NOT_BEFORE) setNotBeforeDate(src.notBefore_);
  if (bits & ZEXF_NOT_AFTER) setNotAfterDate(src.notAfter_);
  if (bits & ZEXF_REVOKATION_DATE) setRevokationDate(src.revokationDate_);
  if (bits & ZEXF_REGISTRATION_DATE) setRegistrationDate(src.registrationDate_);
  if (bits & ZEXF_STATUS) setStatus(src.status_);
  if (bits & ZEXF_REVOKE_REASON) setRevokeReason(src.revokeReason_);
  if (bits & ZEXF_FLAGS) setFlags(src.flags_);
  if (bits & ZEXF_PROFILE_ID) setObjectPofileID(src.profileID_);
}

void TZeX509ObjInfo::copyFrom(TZeX509ObjInfo* src, bool takeBlob) {
  if (src == nullptr || src == this) return;
  // The row identifier and class are replaced unconditionally, unlike in getFrom, so the record
  // now stands for the source's row.
  rowID_ = src->rowID_;
  class_ = src->class_;
  // Without this the image of the previous object would stay beside the new fields. If takeBlob is
  // false, the record ends up with no image.
  freeBlob();
  getFrom(*src, src->used_);
  if (takeBlob && src->blob_ != nullptr) {
    blob_ = src->blob_;
    blobSize_ = src->blobSize_;
    used_ |= ZEXF_BLOB;
    // The image now has a new owner; if the source kept the pointer, both destructors would free
    // it.
    src->blob_ = nullptr;
    src->blobSize_ = 0;
    src->used_ &= ~ZEXF_BLOB;
  }
}

void TZeX509ObjInfo::assignDBRecByFlags(TZeX509ObjInfo* dst, uint64_t bits) const {
  if (dst == nullptr) return;
  const uint64_t common = used_ & bits;
  // The test is needed because getFrom reads a zero mask as a request for all fields in use, so an
  // empty overlap would copy everything.
  if (common != 0) dst->getFrom(*this, common);
}

// Fills this record's issuer fields from the subject fields of src, with a zero mask again meaning
// what src has. The user identifier may be 128 bytes in src but only 64 here, so the setter cuts a
// longer one.
void TZeX509ObjInfo::setIssuer(const TZeX509ObjInfo& src, uint64_t bits) {
  if (bits == 0) bits = src.used_;
  if (bits & ZEXF_SUBJECT_CN) setIssuerCommonName(src.SubjectCommonName());
  if (bits & ZEXF_SUBJECT_O) setIssuerOrganizationName(src.SubjectOrganizationName());
  if (bits & ZEXF_SUBJECT_OU) setIssuerOrganizationalUnitName(src.SubjectOrganizationalUnitName());
  if (bits & ZEXF_SUBJECT_UID) setIssuerUID(src.SubjectUID());
  if (bits & ZEXF_SUBJECT_KEYID) setIssuerKeyID(src.SubjectKeyID());
}

// ---- comparing -------------------------------------------------------------------

namespace {

// Returning the difference itself as an int could lose it: 4294967296 narrowed to 32 bits is 0,
// which would read as equal.
int sign64(int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Text fields not listed here are compared without regard to case. The issuer's user identifier is
// compared exactly, the subject's is not.
constexpr uint64_t kCaseSensitive = ZEXF_SUBJECT_KEYID | ZEXF_ISSUER_KEYID | ZEXF_ISSUER_UID | ZEXF_SERIAL |
                                    ZEXF_ALGORITHM | ZEXF_EXT_USER_ID | ZEXF_EDRPOU | ZEXF_DRFOU |
                                    ZEXF_CARD_ID | ZEXF_UNZR;

}  // namespace

// Zero is also the answer for a null record and for a bit with no comparable field, so it doesn't
// by itself prove that two values are equal.
int TZeX509ObjInfo::compareByField(const TZeX509ObjInfo* other, uint64_t bit) const {
  if (other == nullptr) return 0;
  // Differences are taken in 64 bits: a plain 32-bit subtraction overflows for
  // far-apart values and gives the wrong sign.
  switch (bit) {
    case ZEXF_NOT_BEFORE: return sign64(notBefore_ - other->notBefore_);
    case ZEXF_NOT_AFTER: return sign64(notAfter_ - other->notAfter_);
    case ZEXF_REVOKATION_DATE: return sign64(revokationDate_ - other->revokationDate_);
    case ZEXF_REGISTRATION_DATE: return sign64(registrationDate_ - other->registrationDate_);
    case ZEXF_STATUS: return sign64(int64_t{status_} - other->status_);
    case ZEXF_REVOKE_REASON: return sign64(int64_t{revokeReason_} - other->revokeReason_);
    // Both sides are widened before subtracting: flags 1 and 2 give -1, where unsigned 32-bit
    // arithmetic would give 4294967295.
    case ZEXF_FLAGS: return sign64(int64_t{flags_} - int64_t{other->flags_});
    case ZEXF_PROFILE_ID: return sign64(int64_t{profileID_} - other->profileID_);
    default: break;
  }
  const TextField* f = textFieldByBit(bit);
  if (f == nullptr) return 0;
  const TCString a(textOf(*f));
  return (bit & kCaseSensitive) ? a.compare(other->textOf(*f)) : a.compareIC(other->textOf(*f));
}

// The other record works as a filter: only fields marked in its mask are compared. One holding
// just a common name matches each record with that name, so swapping the two records can change
// the result.
int TZeX509ObjInfo::compareVs(const TZeX509ObjInfo* other) const {
  if (other == nullptr) return 0;
  // Fields are tried in ascending bit order and the first difference decides the sign. A field
  // given a bit above 36 would not be compared until this limit is raised.
  for (int i = 0; i <= 36; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (!(other->used_ & bit) || bit == ZEXF_BLOB || bit == ZEXF_REVOKE_REASON) continue;
    const int r = compareByField(other, bit);
    if (r != 0) return r;
  }
  return 0;
}

// The rule is chosen by the name and codes that this record has; the mask of the other record is
// not consulted.
bool TZeX509ObjInfo::isSame(const TZeX509ObjInfo* other) const {
  if (other == nullptr) return false;
  const bool cn = used_ & ZEXF_SUBJECT_CN, ed = used_ & ZEXF_EDRPOU, dr = used_ & ZEXF_DRFOU;
  const bool sameCN = TCString(SubjectCommonName()).compareIC(other->SubjectCommonName()) == 0;
  const bool sameED = std::strcmp(EDRPOUCode(), other->EDRPOUCode()) == 0;
  // This code is matched without regard to case here, whereas compareByField compares it exactly.
  const bool sameDR = TCString(DRFOUCode()).compareIC(other->DRFOUCode()) == 0;
  const bool sameProfile = profileID_ == other->profileID_;
  if (cn && ed && !dr) return !sameProfile || (sameED && sameCN);
  // With both codes present, the codes, the name and the profile must all agree.
  if (cn && ed && dr) return sameED && sameDR && sameCN && sameProfile;
  if (cn && dr && !ed) return !sameProfile || (sameDR && sameCN);
  // Reached when this record lacks the name or both codes; the subject's user identifier then
  // decides alone.
  return TCString(SubjectUID()).compareIC(other->SubjectUID()) == 0;
}

// ---- status ----------------------------------------------------------------------

void TZeX509ObjInfo::lock(bool on, int64_t time) {
  if (on) {
    // Only the lock bit changes, so the rest of the status survives locking and unlocking.
    status_ |= ZEXST_LOCK_BIT;
    // The revocation date doubles as the time of the lock, and a zero time means now.
    setRevokationDate(time != 0 ? time : static_cast<int64_t>(u_time()));
  } else {
    status_ &= ~ZEXST_LOCK_BIT;
    // Unlocking removes the date together with its bit in used_, whatever had set it.
    setRevokationDate(0);
  }
}

TCString TZeX509ObjInfo::clCaption() const { return getZeXCaption(class_); }
TCString TZeX509ObjInfo::clGi_Caption() const { return getZeXGI_caption(class_); }
TCString TZeX509ObjInfo::statusText() const { return getXStatusText(status_); }

// ---- row identifier ----------------------------------------------------------------

uint64_t getRecRowID(const TZeX509ObjInfo* info) {
  if (info == nullptr) return 0;
  // The class takes bytes 0 to 7 and the identifier up to 64 bytes from 8, so at most 72 of the 73
  // bytes are written. Zeroing the block makes the result depend only on the class and the
  // identifier, not on old stack contents.
  uint8_t block[73] = {};
  const int64_t cls = info->objClass();
  // Bytes are written lowest first by shifting, so the block is the same on any byte order: a
  // class of 0x0102 gives 02 01 and six zeros. The cast to unsigned keeps the sign of a negative
  // class out of the shift.
  for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(static_cast<uint64_t>(cls) >> (8 * i));
  const char* id = info->SubjectKeyID();
  // The limit keeps the copy inside block and equals the width of the field in textFields.
  const size_t n = std::min<size_t>(std::strlen(id), 64);
  std::memcpy(block + 8, id, n);
  uint8_t mac[8] = {};
  ZeX_makeImit(block, 9, block + 8, mac);
  uint64_t v = 0;
  // Going from the last byte down makes mac[0] the lowest byte of the result, in line with how the
  // class was written: a mac of 05 01 followed by zeros gives 0x0105.
  for (int i = 7; i >= 0; --i) v = (v << 8) | mac[i];
  return v;
}
