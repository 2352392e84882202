// Record filters from outside text: an XML element tree (every element read as a
// filter, enclosing elements included, and as an automatic-certification rule,
// whose integer values also come from the enclosing elements) and "name=value"
// lines. Whatever is read, the SQL tail must stay free of statement separators,
// comments and quotes, and a rule must read back what it writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zelrtl2/log.h"
#include "zex/ZeXACFilter.h"
#include "zex/ZeXDBFilter.h"
#include "zex/xml_node.h"
#include "zex/xml_parser.h"

namespace {

void quiet(ZLogLevel, uint32_t, const char*) {}

void checkTail(TZeXDBFilter& f, const char* extra) {
  const TCString& sql = f.makeAdditionalSQLCondition(extra);
  if (extra == nullptr && (sql.charPos(';') >= 0 || sql.charPos('\'') >= 0 || sql.pos("--") >= 0)) std::abort();
  f.prepare(nullptr);
  TZeXDBDescriptor row(2);
  row.setSubjectCommonName("Name");
  row.setStatus(0x2002);
  row.setRegistrationDate(1700000000);
  (void)f.matchRecFields(row);
  TCStringList lines;
  f.to_stringList(&lines);
  TZeXDBFilter back(0);
  back.from_stringList(&lines);
  TCXMLNode out("filter", nullptr);
  f.toXML(&out);
}

constexpr uint32_t kRuleBits = ZEXAC_ISSUER_PROFILE | ZEXAC_ISSUER_STATUS | ZEXAC_ISSUER_FLAGS | ZEXAC_PREV_STATUS |
                               ZEXAC_PREV_FLAGS | ZEXAC_REQ_DATE_FLAGS | ZEXAC_REVOKE_DAYS | ZEXAC_ISSUE_MODE |
                               ZEXAC_TEMPLATE_ID | ZEXAC_LIFE_DAYS;

bool sameRules(const TZeXACFilter& a, const TZeXACFilter& b) {
  return a.NBDays == b.NBDays && a.IssuerProfile == b.IssuerProfile && a.IssuerStatus == b.IssuerStatus &&
         a.IssuerFlags == b.IssuerFlags && a.PrevStatus == b.PrevStatus && a.PrevFlags == b.PrevFlags &&
         a.ReqDateFlags == b.ReqDateFlags && a.RevokeCertToChangeDays == b.RevokeCertToChangeDays &&
         a.CertIssuingMode == b.CertIssuingMode && a.ReqTemplateID == b.ReqTemplateID &&
         a.CertLifeDays == b.CertLifeDays && (a.exFields() & kRuleBits) == (b.exFields() & kRuleBits);
}

// The element as a rule: a filter like any other, whose values come back
// unchanged from the element it writes.
void checkRule(TCXMLNode* node) {
  TZeXACFilter rule;
  rule.fromXML(node);
  checkTail(rule, nullptr);
  TCXMLNode written("rule", nullptr);
  rule.toXML_Int(&written);
  TZeXACFilter back;
  back.fromXML(&written);
  if (!sameRules(rule, back)) std::abort();
  TZeXACFilter copy(rule);
  if (!sameRules(rule, copy)) std::abort();
}

int walk(TCXMLNode* node, unsigned cls, int budget) {
  if (node == nullptr || budget <= 0) return budget;
  TZeXDBFilter f(cls);
  f.fromXML(node);
  checkTail(f, nullptr);
  checkRule(node);
  --budget;
  for (int i = 0; i < node->nodesCount() && budget > 0; ++i) budget = walk(node->at(i), cls, budget);
  return budget;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  csSetQV_HLogOutFunc(quiet);
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const unsigned cls = (mode >> 1) & 0xF;
  if (mode & 1) {
    TCXMLNodeParser p(true);
    p.setMacroMode(0);
    if (p.doParse(text.c_str()) == 0) walk(p.rootPtr(), cls, 64);
  } else {
    // Lines, and the last line also as the caller's extra condition.
    TCStringList lines;
    lines.assignText(text.c_str(), "\n");
    TZeXDBFilter f(cls);
    f.from_stringList(&lines);
    checkTail(f, nullptr);
    const char* extra = lines.count() > 0 ? lines.at(lines.count() - 1)->c_str() : nullptr;
    const TCString& sql = f.makeAdditionalSQLCondition(extra);
    // Unless the extra text was taken whole (it passed the check), no quote,
    // separator or comment is in the tail.
    const bool taken = extra != nullptr && *extra != '\0' && sql.pos(extra) >= 0;
    if (!taken && (sql.charPos(';') >= 0 || sql.charPos('\'') >= 0 || sql.pos("--") >= 0 || sql.pos("/*") >= 0))
      std::abort();
  }
  return 0;
}
