// Automatic-certification rules: the rule values beside the filter's fields.
#include "zex/ZeXACFilter.h"

#include <vector>

#include "zex/dn_utils.h"
#include "zex/xml_node.h"

namespace {

// Copies, merges, reads and writes the values of an automatic-certification rule, driven by one
// table that pairs a text name with a field and its presence bit. Each operation lets the
// TZeXDBFilter base do the filter's part first and then walks the table for the rule's own values.
// The presence bits sit in the mask behind exFields and setExField, and they decide what the XML
// form carries and what a merge takes over. A new rule value needs a table row, and its bit must
// also go into kAllRuleBits.
struct RuleValue {
  const char* name;
  uint32_t bit;  // 0: the days value, which has no bit and is always written
  uint32_t TZeXACFilter::*member;
  bool counted;  // its read decides the result of getEntryValues
};

// The order of the text forms.
const RuleValue kRules[] = {
    {"NBDays", 0, &TZeXACFilter::NBDays, true},
    {"IssuerPofileID", ZEXAC_ISSUER_PROFILE, &TZeXACFilter::IssuerProfile, true},
    {"IssuerCertStatus", ZEXAC_ISSUER_STATUS, &TZeXACFilter::IssuerStatus, true},
    {"IssuerFlags", ZEXAC_ISSUER_FLAGS, &TZeXACFilter::IssuerFlags, true},
    {"PrevCertStatus", ZEXAC_PREV_STATUS, &TZeXACFilter::PrevStatus, true},
    {"PrevCertFlags", ZEXAC_PREV_FLAGS, &TZeXACFilter::PrevFlags, true},
    {"ReqDateFlags", ZEXAC_REQ_DATE_FLAGS, &TZeXACFilter::ReqDateFlags, false},
    {"RevokeCertToChangeDays", ZEXAC_REVOKE_DAYS, &TZeXACFilter::RevokeCertToChangeDays, false},
    {"issueAs", ZEXAC_ISSUE_MODE, &TZeXACFilter::CertIssuingMode, false},
    {"lifeDays", ZEXAC_LIFE_DAYS, &TZeXACFilter::CertLifeDays, false},
    {"TemplateID", ZEXAC_TEMPLATE_ID, &TZeXACFilter::ReqTemplateID, false},
};

// getEntryValues starts its mask from these bits alone, so other bits held in exFields, such as
// that of a date bound, stay out of it.
constexpr uint32_t kAllRuleBits = ZEXAC_ISSUER_PROFILE | ZEXAC_ISSUER_STATUS | ZEXAC_ISSUER_FLAGS |
                                  ZEXAC_PREV_STATUS | ZEXAC_PREV_FLAGS | ZEXAC_REQ_DATE_FLAGS |
                                  ZEXAC_REVOKE_DAYS | ZEXAC_ISSUE_MODE | ZEXAC_TEMPLATE_ID | ZEXAC_LIFE_DAYS;

}  // namespace

TZeXACFilter::TZeXACFilter() : TZeXDBFilter(2) {}

TZeXACFilter::TZeXACFilter(const TZeXACFilter& src) : TZeXDBFilter(src) { copyRules(src); }

TZeXACFilter& TZeXACFilter::operator=(const TZeXACFilter& src) {
  if (this != &src) {
    TZeXDBFilter::operator=(src);
    copyRules(src);
  }
  return *this;
}

TZeXACFilter::~TZeXACFilter() = default;

void TZeXACFilter::copyRules(const TZeXACFilter& src) {
  // A copy is the same rule: a value read as 0 keeps its bit, so that the copy
  // writes what the original writes.
  NBDays = src.NBDays;
  for (const RuleValue& r : kRules) {
    if (r.bit == 0) continue;
    const bool present = (src.exFields() & r.bit) != 0;
    // A field whose bit is clear is copied as 0, whatever number the source still holds there.
    this->*r.member = present ? src.*r.member : 0;
    setExField(r.bit, present);
  }
}

void TZeXACFilter::updateFrom(const TZeX509ObjInfo& source, uint64_t mask) {
  TZeXDBFilter::updateFrom(source, mask);
  const auto* rule = dynamic_cast<const TZeXACFilter*>(&source);
  // A plain filter has no rule values to give, so the merge ends with the filter part.
  if (rule == nullptr || rule == this) return;
  NBDays = rule->NBDays;
  for (const RuleValue& r : kRules)
    if (r.bit != 0 && (rule->exFields() & r.bit)) set(this->*r.member, r.bit, rule->*r.member);
}

ZEXSTATUS TZeXACFilter::fromXML_Int(TCXMLNode* element) {
  const ZEXSTATUS r = TZeXDBFilter::fromXML_Int(element);
  // Rule values: the outermost element first, so an element's own value wins
  // over those of the elements that enclose it.
  std::vector<TCXMLNode*> chain;
  for (TCXMLNode* e = element; e != nullptr; e = e->owner()) chain.push_back(e);
  // The chain starts with the element itself, so walking it backwards begins at the outermost
  // owner and later reads overwrite earlier ones. With lifeDays 30 on a group and 10 on the rule
  // inside it, 30 is stored first and then replaced by 10.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const RuleValue& rv : kRules) {
      TCFlags<uint32_t> read(0);
      unsigned v = 0;
      if (!(*it)->getNumAttribute(rv.name, &v, read, 1u)) continue;
      this->*rv.member = v;
      // Presence of the attribute sets the bit, not its number: issueAs="0" is kept and written
      // out again.
      if (rv.bit != 0) setExField(rv.bit, true);
    }
  }
  return r;
}

void TZeXACFilter::toXML_Int(TCXMLNode* element) {
  if (element == nullptr) return;
  TZeXDBFilter::toXML_Int(element);
  for (const RuleValue& r : kRules)
    if (r.bit == 0 || (exFields() & r.bit)) element->addNumAttribute(r.name, this->*r.member);
}

bool TZeXACFilter::setEntryValues(TCXEditsEntry* root) {
  const bool result = TZeXDBFilter::setEntryValues(root);
  if (root == nullptr) return result;
  // Bit 1 stands in for the days value, which has no bit of its own, so its entry always counts as
  // used.
  const TCFlags<uint32_t> used(exFields() | 1u);
  for (const RuleValue& r : kRules) root->setNumValue(r.name, this->*r.member, used, r.bit != 0 ? r.bit : 1u);
  return result;
}

bool TZeXACFilter::getEntryValues(TCXEditsEntry* root) {
  bool ok = TZeXDBFilter::getEntryValues(root);
  if (root == nullptr) return false;
  TCFlags<uint32_t> used(exFields() & kAllRuleBits);
  for (const RuleValue& r : kRules) {
    const bool read = root->getNumValue(r.name, this->*r.member, used, r.bit != 0 ? r.bit : 1u);
    // A missing PrevCertFlags makes the result false, a missing TemplateID does not; either way
    // the loop goes on and reads the remaining values.
    if (r.counted && !read) ok = false;
  }
  for (const RuleValue& r : kRules)
    if (r.bit != 0) setExField(r.bit, used.checkAll(r.bit));
  return ok;
}
