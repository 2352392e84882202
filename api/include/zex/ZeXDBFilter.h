// Record filters of the registration database and their text forms.
//
// A filter is a row whose used fields are the values to look for (texts are
// wildcard masks: '*' any run, '?' one character), plus what a row cannot say:
// negated fields, eight date bounds, a list of object profiles and a set of
// statuses. For the database plug-in a filter yields an SQL tail that carries
// the bounds, the profiles and the status set; it holds numbers only, so no
// outside text reaches the query through it.
//
// Text forms: the attributes of one XML element, "name=value" lines and the
// sub-entries of an editable entry, all keyed by the names of the field
// vocabulary (dsfFields). initFBDescriptors registers the flags-box vocabularies
// through which editors name the values of several fields.
#pragma once

#include <cstdint>
#include <vector>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/status.h"

class TCXMLNode;
class TCXEditsEntry;

// Status flags of a filter's status set: one per status code, and the lock mark.
inline constexpr uint32_t ZEXSF_LOCKED = 0x40000000;
inline constexpr uint32_t ZEXSF_ANY = 0x7FFF0000;

// Date bounds: index i has bit 1 << i in the extra-fields mask.
enum TZeXDBBound : int {
  dbbNotBeforeFrom = 0,
  dbbNotBeforeTo,
  dbbNotAfterFrom,
  dbbNotAfterTo,
  dbbRevokationFrom,
  dbbRevokationTo,
  dbbRegistrationFrom,
  dbbRegistrationTo,
  dbbCount
};

class TZeXDBFilter : public TZeXDBDescriptor {
 public:
  static constexpr uint32_t kFilterSize = 240;
  // The DSTU 4145 key algorithm, taken when a filter names none.
  static constexpr int kDefaultAlgNid = 1158;

  explicit TZeXDBFilter(unsigned objClass = 2);
  TZeXDBFilter(const TZeXDBFilter& src);
  TZeXDBFilter& operator=(const TZeXDBFilter& src);
  ~TZeXDBFilter() override;

  void clear() override;
  void free() override;
  bool empty() const { return used_ == 0 && exFields_ == 0; }
  void copyFrom(const TZeX509ObjInfo* src) override;
  void updateFrom(const TZeX509ObjInfo& src, uint64_t mask) override;

  // ---- accessors
  TCString& getAdditionalSQLCondition() { return sql_; }
  int arcType() const { return arcType_; }
  void setArcType(int type) { arcType_ = type; }
  uint64_t& requiredFields() { return required_; }
  uint64_t& negative_fields() { return negative_; }
  uint32_t exFields() const { return exFields_; }
  static uint32_t sizeOfThis() { return kFilterSize; }
  const char* ObjectProfiles() const { return profiles_ ? profiles_ : ""; }
  void setObjectProfiles(const char* text);

  int64_t bound(TZeXDBBound b) const { return bounds_[b]; }
  void setBound(TZeXDBBound b, int64_t t);
  void setNotBeforeDateFrom(int64_t t) { setBound(dbbNotBeforeFrom, t); }
  void setNotBeforeDateTo(int64_t t) { setBound(dbbNotBeforeTo, t); }
  void setNotAfterDateFrom(int64_t t) { setBound(dbbNotAfterFrom, t); }
  void setNotAfterDateTo(int64_t t) { setBound(dbbNotAfterTo, t); }
  void setRevokationDateFrom(int64_t t) { setBound(dbbRevokationFrom, t); }
  void setRevokationDateTo(int64_t t) { setBound(dbbRevokationTo, t); }
  void setRegistrationDateFrom(int64_t t) { setBound(dbbRegistrationFrom, t); }
  void setRegistrationDateTo(int64_t t) { setBound(dbbRegistrationTo, t); }
  static const char* boundName(TZeXDBBound b);

  bool is_negative(uint64_t bits) const { return (negative_ & bits) != 0; }
  void set_negative(uint64_t bits, bool on, const char* name = nullptr);
  virtual uint64_t getParentsUsedFields() { return 0; }
  virtual uint32_t getParentsExFlags() { return 0; }
  const char* getStatusIniName() const;
  TCString getTemplatePathname(const TCString& folder) const;

  // ---- algorithm
  static int mapSnToAlgNid(const char* sn);
  static const char* mapAlgNidToSn(int nid);
  int getAlgID() const;
  void setAlgID(int nid);

  // ---- status
  bool haseStatusMask() const;
  static int mapFlagsToStatus(uint32_t flag);
  uint32_t getStatusFlags() const;
  void setStatusFlags(uint32_t flags);

  // ---- SQL and matching
  // extra: a further condition of the caller's own (identifiers, numbers, quoted
  // literals, comparisons, AND/OR/NOT, parentheses); anything else is refused and
  // then the tail selects nothing.
  TCString& makeAdditionalSQLCondition(const char* extra);
  TCString& makeAdditionalStatusSQLCondition();
  void prepare(const char* extra);
  // The date-bound test.
  virtual bool matchRecord(TZeXDBDescriptor& row);
  // Everything the plug-in selects by: field masks (negated where marked), the
  // status set, the profiles and the date bounds, with the meaning of the SQL tail.
  bool matchRecFields(TZeXDBDescriptor& row);

  void toGMTDatePars();
  void toLocalDatesPars();

  // ---- text forms
  void toXML(TCXMLNode* element) { toXML_Int(element); }
  virtual void toXML_Int(TCXMLNode* element);
  ZEXSTATUS fromXML(TCXMLNode* element);
  virtual ZEXSTATUS fromXML_Int(TCXMLNode* element);
  void to_stringList(TCStringList* lines) const;
  // Reads lines written by to_stringList; false when a line names no field or its
  // value does not read (the other lines are still taken).
  bool from_stringList(const TCStringList* lines);
  virtual bool setEntryValues(TCXEditsEntry* root);
  virtual bool getEntryValues(TCXEditsEntry* root);
  bool setTextValue(TCXEditsEntry* root, const char* name, const char* text, const TCFlags<uint64_t>& mask,
                    uint64_t bits);
  bool setNumValue(TCXEditsEntry* root, const char* name, uint32_t value, const TCFlags<uint64_t>& mask,
                   uint64_t bits);
  void setNegativeFlag(TCXEditsEntry* root, const char* name, uint64_t bits);
  void getNegativeFlag(TCXEditsEntry* root, const char* name, uint64_t bits);

  // The status codes a status set selects for this filter's class (the locked
  // codes last); the SQL tail and matchRecFields use the same list.
  void statusCodes(std::vector<int32_t>& codes) const;
  // The profile identifiers of the profiles text: numbers (decimal or 0x...,
  // "0x0000" meaning -1) and names of the "ObjectPofileID" vocabulary; other items
  // name no profile.
  void profileIDs(std::vector<int32_t>& ids) const;

 protected:
  // Bits above the date bounds belong to derived filters.
  void setExField(uint32_t bit, bool on) { exFields_ = on ? (exFields_ | bit) : (exFields_ & ~bit); }

 private:
  void readXMLElement(TCXMLNode* element);
  bool statusIsSet() const { return (status_ & static_cast<int32_t>(ZEXSF_ANY)) != 0; }

  TCString sql_;
  int arcType_ = 2;
  uint64_t required_ = 0;
  uint64_t negative_ = 0;
  uint32_t exFields_ = 0;
  int64_t bounds_[dbbCount] = {};
  char* profiles_ = nullptr;
};

bool isStatusOf(uint32_t status, uint32_t flags);
bool initUniqueFilter(const TZeXDBDescriptor& row, TCString& fields, TZeXDBFilter& filter);
int initUniqueFilterList(const TZeXDBDescriptor& row, const TCString& list,
                         TCNSCollectionOf<TZeXDBFilter>* filters);

// Negative marks between a filter's negative mask and editable entries.
uint64_t dsf_getNegFlags(TCXEditsEntry* root, bool all);
void dsf_setNegFlags(TCXEditsEntry* root, uint64_t negative);

// Registers the flags-box vocabularies of the filter fields. The profile vocabulary
// takes the profiles registered at the time of the call.
void initFBDescriptors();
