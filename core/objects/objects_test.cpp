// Objects of the system: creation at start, registry, captions, key-usage texts.
#include "zex/objects.h"

#include <gtest/gtest.h>

#include <string>

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "zelrtl2/translate.h"
#include "zex/zelmar_engine.h"

namespace {

// The document's numbers serve as keys: zexNid turns one into the NID that the object has in this
// process, and zexDocNid turns that NID back. Asking OpenSSL for the same OID must lead to the
// same NID, so both ways reach one object.
TEST(SystemObjects, CreatedAtStartAndReachedByNumber) {
  EXPECT_EQ(zexCreateSystemObjects(), 0) << "every system object exists after start-up";
  struct {
    int doc;
    const char* sn;
    const char* oid;
  } cases[] = {{zexobj::dstu28147_ecb, "dstu28147-ecb", "1.2.804.2.1.1.1.1.1.1.1"},
               {zexobj::k_dstu4145le, "k_dstu4145le", "1.2.804.2.1.1.1.1.3.6.1.1"},
               {zexobj::dstu7564_256, "dstu7564-256", "1.2.804.2.1.1.1.1.2.2.1"},
               {zexobj::UAEnforced, "UAEnforced", "1.2.804.2.1.1.1.2.2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sn);
    const int nid = zexNid(c.doc);
    // Stops the test at an unknown object, since the checks below would only compare NID_undef.
    ASSERT_NE(nid, NID_undef);
    EXPECT_NE(nid, c.doc) << "never the document's number in OpenSSL";
    EXPECT_EQ(OBJ_txt2nid(c.oid), nid);
    EXPECT_EQ(zexDocNid(nid), c.doc);
  }
  // An object with a NID of OpenSSL's own maps to itself in both directions, so callers can pass
  // either kind of number.
  EXPECT_EQ(zexNid(NID_dstu34311), NID_dstu34311);
  EXPECT_EQ(zexDocNid(NID_dstu34311), NID_dstu34311);
  EXPECT_EQ(zexNid(1520), NID_undef) << "a number the system does not use";
}

// The short name is the key of a registration: the second addOID gets the first NID back, and its
// caption, OID and flags are dropped. The count is read beforehand because only the growth by one
// matters, not how many objects the registry already holds.
TEST(ObjectRegistry, FirstRegistrationWinsAndLookups) {
  TC_OID_DESCRIPTOR_List& reg = zexObjectRegistry();
  const int count = reg.count();
  const int nid = reg.addOID("zexTestPurpose", "Тестовое назначение", "1.3.6.1.4.1.99845.9.1", 0x40);
  ASSERT_NE(nid, NID_undef);
  EXPECT_EQ(reg.addOID("zexTestPurpose", "Другое", "1.3.6.1.4.1.99845.9.2", 0x80), nid);
  EXPECT_EQ(OBJ_txt2nid("1.3.6.1.4.1.99845.9.2"), NID_undef) << "no second object";
  ASSERT_EQ(reg.count(), count + 1);
  const OID_DESCRIPTOR_str* d = OID_descrBySN("zexTestPurpose");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->oid, "1.3.6.1.4.1.99845.9.1");
  EXPECT_EQ(d->flags, 0x40u);
  // Compares addresses: both lookups must give the same descriptor, not an equal copy.
  EXPECT_EQ(OID_descrByNid(nid), d);
  EXPECT_EQ(reg.nidBySn("zexTestPurpose"), nid);
  // Valid indexes run from 0 to count() - 1; the index after the last gives null.
  EXPECT_EQ(ZeXObjectsTable(reg.count()), nullptr);
  EXPECT_NE(ZeXObjectsTable(reg.count() - 1), nullptr);

  // An OID OpenSSL already knows keeps its NID.
  OID_DESCRIPTOR_str known{const_cast<char*>("zexSha256"), nullptr, const_cast<char*>("2.16.840.1.101.3.4.2.1"), 0, 0};
  EXPECT_EQ(ZeXRegisterObject(&known), NID_sha256);
}

// Captions are compared exactly, including letters that only look alike and the blank and tab at
// the end of a caption. An unknown caption gives 0, which is also NID_undef.
TEST(LongNames, ExactLookupAndCaptions) {
  EXPECT_EQ(nid_byLN("нет такого"), 0);
  EXPECT_EQ(nid_byLN("ДСТУ ГОСТ 34311:2009"), NID_dstu34311);
  EXPECT_EQ(nid_byLN("Пeчать"), zexNid(zexobj::UAExtKeyUsage_Stamp)) << "the caption's Latin e";
  EXPECT_EQ(nid_byLN("Печать"), 0);
  EXPECT_EQ(nid_byLN("Qualified Certificate Statements \t"), zexNid(zexobj::qcsTitle));
  EXPECT_STREQ(zexObjectCaption(NID_dstu4145le), "ДСТУ 4145-2002,ПБ");
  EXPECT_STREQ(zexObjectCaption(zexNid(zexobj::k_dstu4145le)),
               "ДСТУ 4145-2002,ПБ + ДСТУ 7564:2014 в режиме 'Купина-256'");
  EXPECT_STREQ(zexObjectCaption(NID_sha256), OBJ_nid2ln(NID_sha256)) << "outside the table: OpenSSL's name";
  EXPECT_FALSE(tansalte_ln_table());
}

TEST(AttributeTypes, PrintableAndUtf8) {
  EXPECT_EQ(getAttrTypeByNid(NID_telephoneNumber), V_ASN1_PRINTABLESTRING);
  EXPECT_EQ(getAttrTypeByNid(zexNid(zexobj::TIN)), V_ASN1_PRINTABLESTRING);
  EXPECT_EQ(getAttrTypeByNid(zexNid(zexobj::unzr)), V_ASN1_PRINTABLESTRING);
  EXPECT_EQ(getAttrTypeByNid(NID_commonName), V_ASN1_OCTET_STRING);
  // Only a PrintableString is judged by its text: one letter outside the Latin set turns it into a
  // UTF8String, while the octet string type comes back unchanged even for Cyrillic.
  struct {
    int type;
    const char* text;
    int expected;
  } cases[] = {{V_ASN1_PRINTABLESTRING, "Latin 123", V_ASN1_PRINTABLESTRING},
               {V_ASN1_PRINTABLESTRING, "Latin Ї", V_ASN1_UTF8STRING},
               {V_ASN1_OCTET_STRING, "Кирилиця", V_ASN1_OCTET_STRING}};
  for (const auto& c : cases) EXPECT_EQ(ruCheckAttrType(c.type, c.text), c.expected) << c.text;
}

// 0x0A is 0x02 + 0x08, hence two names in bit order; 0x41 is 0x01 + 0x40. The readers ignore case
// and blanks around names, and a name they do not know adds no bit. The value 0x1FF sends all nine
// usages through text and back.
TEST(KeyUsageTexts, BitsToTextAndBack) {
  EXPECT_EQ(keyUsage_s(0x0A).str(), "nonRepudiation,dataEncipherment");
  EXPECT_EQ(keyUsage_s(0).str(), "");
  EXPECT_EQ(keyUsage_s(0x100).str(), "decipherOnly");
  EXPECT_EQ(l2_keyUsage("цифровая ПОДПИСЬ ,  подпись сос"), 0x41u);
  EXPECT_EQ(l2_keyUsage("Цифровая подпись,нет такого"), 0x01u);
  EXPECT_EQ(s2_keyUsage(keyUsage_s(0x1FF).c_str()), 0x1FFu);
  EXPECT_EQ(s2_keyUsage(" KEYAGREEMENT "), 0x10u);
}

// Both bit tables in OpenSSL's layout: OpenSSL finds bits by their names in
// them, and nothing but the key-usage and certificate-type extensions has one.
TEST(KeyUsageTexts, BitNameTablesOfBothExtensions) {
  struct Case {
    int nid;
    const char* shortName;
    int bit;
    int rows;
  } cases[] = {{NID_netscape_cert_type, "server", 1, 8},
               {NID_netscape_cert_type, "objCA", 7, 8},
               {NID_key_usage, "cRLSign", 6, 9},
               {NID_key_usage, "decipherOnly", 8, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortName);
    const BIT_STRING_BITNAME* table = zexBitNames(c.nid);
    ASSERT_NE(table, nullptr);
    // A negative bitnum ends the table, so the rows before it are counted.
    int rows = 0;
    while (table[rows].bitnum >= 0) ++rows;
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(ASN1_BIT_STRING_num_asc(c.shortName, const_cast<BIT_STRING_BITNAME*>(table)), c.bit);
    // The bit number is used as a row index here, so this also relies on row n describing bit n.
    EXPECT_NE(table[c.bit].lname, nullptr);
  }
  EXPECT_STREQ(zexBitNames(NID_netscape_cert_type)[0].lname, zmrTranslateString("SSL Клиент"));
  translateBitNames();
  EXPECT_STREQ(zexBitNames(NID_netscape_cert_type)[5].lname, zmrTranslateString("SSL ЦСК"));
  EXPECT_EQ(zexBitNames(NID_basic_constraints), nullptr);
}

}  // namespace
