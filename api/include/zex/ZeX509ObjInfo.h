// The object-information record of the registration database and the database
// row built on it.
//
// TZeX509ObjInfo describes one object of the registration centre's database (a
// certificate, a request, a revocation or lock request, a CRL) by the texts,
// dates and numbers the database indexes, optionally with its DER image. Every
// field has a bit in a 64-bit used-fields mask (the ZEXF_ bits of ZeXObjectRec.h);
// the setters keep a field's bit set exactly when the field holds something.
//
// Dates are 64-bit Unix times here; the flat record narrows them (ZeXObjectRec.h).
//
// TZeXDBDescriptor is one row: the record plus a mark that tells a destroyed row,
// the row-level operations (field texts by bit, revocation and hold, wildcard
// matching of a pattern) and the field vocabulary of the filters' text forms.
#pragma once

#include <cstdint>
#include <ctime>

#include "zelrtl2/tcstring.h"
#include "zex/ZeXObjectRec.h"
#include "zex/xml_node.h"

class TZeX509;
class TZeX509Base;
class TCXMLNode;

// Status codes the database rows carry.
inline constexpr int ZEXST_CERTIFIED = 0x2001;
inline constexpr int ZEXST_VALID = 0x2002;
inline constexpr int ZEXST_REVOKED = 0x2005;
inline constexpr int ZEXST_LOCK_BIT = 0x100;

class TZeX509ObjInfo {
 public:
  // The size words of the record kinds (sizes of the data on the original platform);
  // a filter is recognised by its size word.
  static constexpr uint32_t kInfoSize = 176;
  static constexpr uint32_t kRowSize = 180;

  TZeX509ObjInfo();
  TZeX509ObjInfo(const TZeX509ObjInfo& src);
  TZeX509ObjInfo& operator=(const TZeX509ObjInfo&) = delete;
  virtual ~TZeX509ObjInfo();

  // Empties every field and releases the texts and the image.
  virtual void clear();
  // Row id, mask and numbers to 0, texts and image released; class and size stay.
  virtual void clearData();
  // Releases the texts and the image; the other fields stay.
  virtual void free();

  static uint32_t size() { return kInfoSize; }
  uint32_t sizeWord() const { return size_; }
  void setSizeWord(uint32_t v) { size_ = v; }

  int objClass() const { return class_; }
  void setObjClass(int c) { class_ = c; }
  uint64_t usedFields() const { return used_; }
  uint64_t& usedFieldsRef() { return used_; }
  void setUsedFields(uint32_t bits, bool reset);
  uint32_t setupUsedFields();
  uint64_t rowID() const { return rowID_; }
  void setRowID(uint64_t id) { rowID_ = id; }

  // ---- texts: the getters give "" for an absent text, never null
#define ZEX_OBJINFO_TEXT(Name)                                      \
  const char* Name() const { return Name##_ ? Name##_ : ""; }       \
  char* set##Name(const char* text);
  ZEX_OBJINFO_TEXT(SubjectCommonName)
  ZEX_OBJINFO_TEXT(SubjectOrganizationName)
  ZEX_OBJINFO_TEXT(SubjectOrganizationalUnitName)
  ZEX_OBJINFO_TEXT(SubjectUID)
  ZEX_OBJINFO_TEXT(IssuerCommonName)
  ZEX_OBJINFO_TEXT(IssuerOrganizationName)
  ZEX_OBJINFO_TEXT(IssuerOrganizationalUnitName)
  ZEX_OBJINFO_TEXT(IssuerSerialNumber)
  ZEX_OBJINFO_TEXT(SubjectEMail)
  ZEX_OBJINFO_TEXT(IssuerEMail)
  ZEX_OBJINFO_TEXT(SerialNumber)
  ZEX_OBJINFO_TEXT(IssuerUID)
  ZEX_OBJINFO_TEXT(SubjectKeyID)
  ZEX_OBJINFO_TEXT(IssuerKeyID)
  ZEX_OBJINFO_TEXT(AlgorithmID)
  ZEX_OBJINFO_TEXT(ExternalUserID)
  ZEX_OBJINFO_TEXT(EDRPOUCode)
  ZEX_OBJINFO_TEXT(DRFOUCode)
  ZEX_OBJINFO_TEXT(PSPNumber)
  ZEX_OBJINFO_TEXT(TokenSerial)
  ZEX_OBJINFO_TEXT(LockPassword)
  ZEX_OBJINFO_TEXT(CardID)
  ZEX_OBJINFO_TEXT(Title)
  ZEX_OBJINFO_TEXT(Unzr)
  ZEX_OBJINFO_TEXT(TelephoneNumber)
  ZEX_OBJINFO_TEXT(Locality)
  ZEX_OBJINFO_TEXT(StateOrProv)
  ZEX_OBJINFO_TEXT(Address)
#undef ZEX_OBJINFO_TEXT

  // ---- numbers
  int64_t NotBeforeDate() const { return notBefore_; }
  int64_t NotAfterDate() const { return notAfter_; }
  int64_t RevokationDate() const { return revokationDate_; }
  int64_t RegistrationDate() const { return registrationDate_; }
  int32_t Status() const { return status_; }
  int32_t RevokeReason() const { return revokeReason_; }
  uint32_t Flags() const { return flags_; }
  int32_t ObjectPofileID() const { return profileID_; }
  void setNotBeforeDate(int64_t t);
  void setNotAfterDate(int64_t t);
  void setRevokationDate(int64_t t);
  // 0 means now, so the bit is always set.
  void setRegistrationDate(int64_t t);
  void setStatus(int32_t v);
  void setRevokeReason(int32_t v);
  void setFlags(uint32_t v);
  void setObjectPofileID(int32_t v);

  // ---- common setters: the field, its value and its bits. Text width is the
  // field's size without the terminator.
  char* setStrValue(char*& field, const char* text, uint64_t bits, int sizeWithZero);
  void setLongValue(int32_t& field, int32_t value, uint64_t bits);
  void setLongValue(int64_t& field, int64_t value, uint64_t bits);
  void setULongValue(uint32_t& field, uint32_t value, uint64_t bits);
  void setUI64Value(uint64_t& field, uint64_t value, uint64_t bits);
  static void freeStr(char*& field);

  // ---- the object's DER image (OpenSSL's heap)
  const unsigned char* BLOB() const { return blob_; }
  uint32_t BLOBSize() const { return blobSize_; }
  void freeBlob();
  unsigned char* allocateBLOB(uint32_t n);
  // Copies the bytes into a new block of OpenSSL's heap.
  uint32_t setObject(const void* data, uint32_t n);
  // Takes over a block of OpenSSL's heap (the caller no longer owns it).
  uint32_t takeObject(unsigned char* data, uint32_t n);

  // ---- filling from an object of the core
  void assignObject(TZeX509Base* obj, int64_t registrationDate, int32_t status, uint32_t extraFlags,
                    TZeX509* issuer);
  void assignObject_nb(TZeX509Base* obj, int64_t registrationDate, int32_t status, uint32_t extraFlags,
                       TZeX509* issuer);
  void assignObjectByFlags(TZeX509Base* obj, uint64_t bits);

  // ---- copying and comparing
  void getFrom(const TZeX509ObjInfo& src, uint64_t bits);
  void copyFrom(TZeX509ObjInfo* src, bool takeBlob);
  void assignDBRecByFlags(TZeX509ObjInfo* dst, uint64_t bits) const;
  void setIssuer(const TZeX509ObjInfo& src, uint64_t bits);
  int compareByField(const TZeX509ObjInfo* other, uint64_t fieldBit) const;
  int compareVs(const TZeX509ObjInfo* other) const;
  bool isSame(const TZeX509ObjInfo* other) const;

  // ---- status and captions
  int32_t getStatus() const { return status_ & ~ZEXST_LOCK_BIT; }
  bool isLocked() const { return (status_ & ZEXST_LOCK_BIT) != 0; }
  void lock(bool on, int64_t time);
  TCString clCaption() const;
  TCString clGi_Caption() const;
  TCString statusText() const;

  // The text field of one bit (null for a bit that names no text field); the
  // table walk shared by the row operations.
  struct TextField {
    uint64_t bit;
    int width;
    char* TZeX509ObjInfo::*member;
  };
  static const TextField* textFields(int& count);
  static const TextField* textFieldByBit(uint64_t bit);
  char*& textRef(const TextField& f) { return this->*f.member; }
  const char* textOf(const TextField& f) const { return this->*f.member ? this->*f.member : ""; }

 protected:
  uint32_t size_ = kInfoSize;
  uint64_t used_ = 0;
  int32_t class_ = 0;
  char* SubjectCommonName_ = nullptr;
  char* SubjectOrganizationName_ = nullptr;
  char* SubjectOrganizationalUnitName_ = nullptr;
  char* SubjectUID_ = nullptr;
  char* IssuerCommonName_ = nullptr;
  char* IssuerOrganizationName_ = nullptr;
  char* IssuerOrganizationalUnitName_ = nullptr;
  char* IssuerSerialNumber_ = nullptr;
  char* SubjectEMail_ = nullptr;
  char* IssuerEMail_ = nullptr;
  char* SerialNumber_ = nullptr;
  char* IssuerUID_ = nullptr;
  char* SubjectKeyID_ = nullptr;
  char* IssuerKeyID_ = nullptr;
  int64_t notBefore_ = 0;
  int64_t notAfter_ = 0;
  int64_t revokationDate_ = 0;
  int64_t registrationDate_ = 0;
  int32_t status_ = 0;
  int32_t revokeReason_ = 0;
  uint32_t flags_ = 0;
  char* AlgorithmID_ = nullptr;
  char* ExternalUserID_ = nullptr;
  char* EDRPOUCode_ = nullptr;
  int32_t profileID_ = 0;
  char* DRFOUCode_ = nullptr;
  char* PSPNumber_ = nullptr;
  char* TokenSerial_ = nullptr;
  char* LockPassword_ = nullptr;
  char* CardID_ = nullptr;
  char* Title_ = nullptr;
  char* Unzr_ = nullptr;
  char* TelephoneNumber_ = nullptr;
  char* Locality_ = nullptr;
  char* StateOrProv_ = nullptr;
  char* Address_ = nullptr;
  unsigned char* blob_ = nullptr;
  uint32_t blobSize_ = 0;
  uint64_t rowID_ = 0;

 private:
  void releaseAll();
};

// The row id of a record from its class and SubjectKeyID (not stored).
uint64_t getRecRowID(const TZeX509ObjInfo* info);

// One row of the field vocabulary: a name, a bit and whether the bit is a field
// of the row (kind 0) or a date bound of a filter (kind 1).
struct TZeXDBFieldDescr {
  const char* name;
  uint64_t bits;
  int kind;
};
inline constexpr int ZEXDSF_FIELD = 0;
inline constexpr int ZEXDSF_BOUND = 1;
const TZeXDBFieldDescr* dsfFields(int& count);
// By name, any letter case; null when none.
const TZeXDBFieldDescr* dsfField_byName(const char* name);
const TZeXDBFieldDescr* dsfField_byFlag(uint64_t mask, bool dateBound);

class TZeXDBDescriptor : public TZeX509ObjInfo {
 public:
  TZeXDBDescriptor();
  explicit TZeXDBDescriptor(int objClass);
  TZeXDBDescriptor(const TZeXDBDescriptor* src, bool withStatus);
  TZeXDBDescriptor(const TZeXDBDescriptor& src);
  ~TZeXDBDescriptor() override;

  bool isDeleted() const;

  virtual void updateFrom(const TZeX509ObjInfo& src, uint64_t bits);
  virtual void assignIssuer(const TZeXDBDescriptor& src, uint64_t bits);
  virtual void copyFrom(const TZeX509ObjInfo* src);
  virtual int compare(const TZeX509ObjInfo* other, uint64_t bit) const;

  void initRowID();
  static TCString strDateTime(int64_t t, bool withTime);
  TCString regDate(bool withTime) const { return strDateTime(registrationDate_, withTime); }
  TCString nbDate(bool withTime) const { return strDateTime(notBefore_, withTime); }
  TCString naDate(bool withTime) const { return strDateTime(notAfter_, withTime); }
  TCString revDate(bool withTime) const { return strDateTime(revokationDate_, withTime); }
  TCString getRevReasonStr() const;

  bool doRevoke(int reason, int64_t localTime);
  bool isNoDelivered(const char* address) const;
  const char* getStrCharValue(uint64_t bit) const;
  TCString getStrValue(uint64_t bit) const;
  bool setStrFlgValue(const char* text, uint64_t bit);
  void setLongFlgValue(int64_t value, uint64_t bits);

  void removeDumbMasks();
  void toUpperCase();
  bool matchFields(const TZeX509ObjInfo* pattern, bool ignoreCase) const;
  bool matchObject(TZeX509Base* obj, const TZeX509ObjInfo* pattern, bool ignoreCase);

  // matchFields with the tests of the negative bits turned over (a filter's negation).
  bool matchFieldsEx(const TZeX509ObjInfo* pattern, bool ignoreCase, uint64_t negative) const;

 private:
  const char* deleted_ = nullptr;
};

// Date attributes of the filters' XML form: the 14-digit date-time text of an
// editable entry of the value type.
bool setDateTimeAttr(TCXMLNode* node, const char* name, int64_t t, TCFlags<uint32_t>& flags, uint32_t bit,
                     int valueType);
bool getDateTimeAttr(TCXMLNode* node, const char* name, int64_t* t, TCFlags<uint32_t>& flags, uint32_t bit,
                     int valueType);
// The single bits fromBit, 2*fromBit ... up to toBit that are set in value.
int countBits(uint32_t value, uint32_t fromBit, uint32_t toBit);
// The joiner of SQL conditions: " AND " after a condition, " " before the first.
const char* sqlJoiner(const TCString& sql);

// "Label: value" for each field of the flat record's used-fields mask (narrowed
// to maskLow/maskHigh when either is non-zero), separated by commas.
void dbgFieldsInfo(TZeXObjectRec* rec, unsigned maskLow, unsigned maskHigh, const char* title, TCString& out);
// The same to the debug output (mask 0x200) as "title: dump".
void dbgLogFieldsInfo(TZeXObjectRec* rec, unsigned maskLow, unsigned maskHigh, const char* title);

// Fills in what the core asks of the registration database (the record of an
// object); part of the API library's load entry.
void installDbCoreLinks();
