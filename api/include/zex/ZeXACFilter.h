// Automatic-certification rules: a certificate filter that also carries the
// settings under which a registration centre issues without an operator.
//
// The library keeps the values (copy, XML, editable entries); what they do to an
// issued certificate is up to the centre's programs, which read the members
// directly. Each rule value has a bit in the filter's extra-fields mask, set
// while the value is non-zero; the days value has none and is always written.
#pragma once

#include <cstdint>

#include "zex/ZeXDBFilter.h"

// Extra-fields bits of the rule values (above the date bounds 0x01..0x80).
inline constexpr uint32_t ZEXAC_ISSUER_PROFILE = 0x100;
inline constexpr uint32_t ZEXAC_ISSUER_STATUS = 0x200;
inline constexpr uint32_t ZEXAC_ISSUER_FLAGS = 0x400;
inline constexpr uint32_t ZEXAC_PREV_STATUS = 0x800;
inline constexpr uint32_t ZEXAC_PREV_FLAGS = 0x1000;
inline constexpr uint32_t ZEXAC_REQ_DATE_FLAGS = 0x2000;
inline constexpr uint32_t ZEXAC_REVOKE_DAYS = 0x4000;
inline constexpr uint32_t ZEXAC_ISSUE_MODE = 0x8000;
inline constexpr uint32_t ZEXAC_TEMPLATE_ID = 0x10000;
inline constexpr uint32_t ZEXAC_LIFE_DAYS = 0x20000;

// Request-date check flags and issuing modes, as their vocabularies name them.
inline constexpr uint32_t ZEXAC_EXPIRED_SIGNER = 0x80000;
inline constexpr uint32_t ZEXAC_PRESHEDULE_GEN = 0x100000;
inline constexpr uint32_t ZEXAC_ISSUE_DEFAULT = 0;
inline constexpr uint32_t ZEXAC_ISSUE_AS_NEDP = 1;

class TZeXACFilter : public TZeXDBFilter {
 public:
  TZeXACFilter();
  TZeXACFilter(const TZeXACFilter& src);
  TZeXACFilter& operator=(const TZeXACFilter& src);
  ~TZeXACFilter() override;

  void setIssuerProfile(unsigned long v) { set(IssuerProfile, ZEXAC_ISSUER_PROFILE, v); }
  void setIssuerStatus(unsigned long v) { set(IssuerStatus, ZEXAC_ISSUER_STATUS, v); }
  void setIssuerFlags(unsigned long v) { set(IssuerFlags, ZEXAC_ISSUER_FLAGS, v); }
  void setPrevStatus(unsigned long v) { set(PrevStatus, ZEXAC_PREV_STATUS, v); }
  void setPrevFlags(unsigned long v) { set(PrevFlags, ZEXAC_PREV_FLAGS, v); }
  void setReqDateCheckFlags(unsigned long v) { set(ReqDateFlags, ZEXAC_REQ_DATE_FLAGS, v); }
  void setRevokeCertToChangeDays(unsigned long v) { set(RevokeCertToChangeDays, ZEXAC_REVOKE_DAYS, v); }
  void setCertIssuingMode(unsigned long v) { set(CertIssuingMode, ZEXAC_ISSUE_MODE, v); }
  void setReqTemplateID(unsigned long v) { set(ReqTemplateID, ZEXAC_TEMPLATE_ID, v); }
  void setCertLifeDays(unsigned long v) { set(CertLifeDays, ZEXAC_LIFE_DAYS, v); }

  void updateFrom(const TZeX509ObjInfo& source, uint64_t mask) override;
  ZEXSTATUS fromXML_Int(TCXMLNode* element) override;
  void toXML_Int(TCXMLNode* element) override;
  bool setEntryValues(TCXEditsEntry* root) override;
  bool getEntryValues(TCXEditsEntry* root) override;

  // Read directly by the centre's programs (there are no getters).
  uint32_t NBDays = 0;
  uint32_t IssuerProfile = 0;
  uint32_t IssuerStatus = 0;
  uint32_t IssuerFlags = 0;
  uint32_t PrevStatus = 0;
  uint32_t PrevFlags = 0;
  uint32_t ReqDateFlags = 0;
  uint32_t RevokeCertToChangeDays = 0;
  uint32_t CertIssuingMode = 0;
  uint32_t ReqTemplateID = 0;
  uint32_t CertLifeDays = 0;

 private:
  void set(uint32_t& field, uint32_t bit, unsigned long v) {
    field = static_cast<uint32_t>(v);
    setExField(bit, field != 0);
  }
  void copyRules(const TZeXACFilter& src);
};
