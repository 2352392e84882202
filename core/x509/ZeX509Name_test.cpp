// Distinguished names: string types of new entries, text forms, equivalence,
// captions and the HTML table.
#include "zex/ZeX509Name.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <cstdio>
#include <string>

#include "zex/ZeXHtml.h"
#include "zex/objects.h"

namespace {

int entryType(const TZeX509Name& name, int index) {
  return ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name.get(), index)));
}

// The field what becomes the test's name suffix, so it must be unique and made of letters, digits
// and underscores; type is the string type addEntryByNid must choose.
struct TypeCase {
  const char* what;
  int nid;
  const char* text;
  int type;
};

// Together the rows reach each branch of the type choice. The same e-mail field gives UTF8String
// with '@' and IA5String without it, since '@' lies outside the PrintableString set.
const TypeCase kTypeCases[] = {
    {"cyrillic_cn", NID_commonName, "Тарас Шевченко", V_ASN1_UTF8STRING},
    {"email_with_at", NID_pkcs9_emailAddress, "user@example.ua", V_ASN1_UTF8STRING},
    {"email_capitals", NID_pkcs9_emailAddress, "USER", V_ASN1_IA5STRING},
    {"unstructured_name", NID_pkcs9_unstructuredName, "HOST 1", V_ASN1_IA5STRING},
    {"description_capitals", NID_description, "ABC", V_ASN1_UTF8STRING},
    {"country", NID_countryName, "UA", V_ASN1_PRINTABLESTRING},
    {"underscore_cn", NID_commonName, "key_1", V_ASN1_UTF8STRING},
    {"printable_org", NID_organizationName, "Org (Kyiv), 2", V_ASN1_PRINTABLESTRING},
};

class NameStringType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(NameStringType, FollowsTheRuleAndReadsBack) {
  const TypeCase& c = GetParam();
  TZeX509Name name;
  ASSERT_TRUE(name.addEntryByNid(c.nid, c.text));
  EXPECT_EQ(entryType(name, 0), c.type);
  EXPECT_STREQ(name.getEntry(0).c_str(), c.text);

  // The tag on the wire is the type's universal tag.
  int len = 0;
  unsigned char* der = name.i2d(&len);
  ASSERT_NE(der, nullptr);
  const std::string bytes(reinterpret_cast<char*>(der), len);
  // Tag, length and content in a row, such as 13 02 55 41 for the country UA. One length byte is
  // enough only for texts under 128 bytes, which a new row must respect.
  const std::string value = std::string(1, static_cast<char>(c.type)) +
                            static_cast<char>(strlen(c.text)) + c.text;
  EXPECT_NE(bytes.find(value), std::string::npos);
  OPENSSL_free(der);
}

INSTANTIATE_TEST_SUITE_P(Rules, NameStringType, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.what); });

// Adds the entries in the given order. A refused entry is reported with EXPECT, because ASSERT
// works only in functions returning void.
TZeX509Name makeName(std::initializer_list<std::pair<int, const char*>> entries) {
  TZeX509Name n;
  for (const auto& [nid, text] : entries) EXPECT_TRUE(n.addEntryByNid(nid, text));
  return n;
}

TEST(NameEntries, RefusalsAndRangeLimits) {
  TZeX509Name name;
  EXPECT_FALSE(name.addEntryByNid(NID_commonName, ""));
  EXPECT_FALSE(name.addEntryByName("noSuchShortName", "x"));
  EXPECT_TRUE(name.empty());
  ASSERT_TRUE(name.addEntryByName("CN", "Bob"));
  // These bytes aren't valid UTF-8, so addEntryByNid converts them and, the result being
  // non-ASCII, stores a UTF8String.
  ASSERT_TRUE(name.addEntryByNid(NID_localityName, "\xCA\xE8\xBF\xE2"));  // Windows-1251
  EXPECT_STREQ(name.getEntry(1).c_str(), "Київ");
  EXPECT_EQ(entryType(name, 1), V_ASN1_UTF8STRING);
  name.delEntry(1);
  // After the deletion the count is 1, so index 1 is the first one out of range.
  EXPECT_STREQ(name.getEntry(name.entryCount()).c_str(), "");
  EXPECT_STREQ(name.getEntry(-1).c_str(), "");
  EXPECT_STREQ(name.entryBySn("commonName").c_str(), "Bob");
  EXPECT_STREQ(name.entryBySn("2.5.4.3").c_str(), "Bob");

  // Three outcomes to keep apart: 0 for a type or short name that isn't known, negative for a
  // known type the name lacks, 1 for a removal.
  EXPECT_EQ(name.delEntryByNid(NID_undef), 0);
  EXPECT_LT(name.delEntryByNid(NID_organizationName), 0);
  EXPECT_EQ(name.delEntryBySN("nope"), 0);
  EXPECT_EQ(name.delEntryBySN("CN"), 1);
  EXPECT_TRUE(name.empty());
}

TEST(NameEntries, BmpStringReadsAsText) {
  TZeX509Name name;
  const unsigned char kyiv[] = {0x04, 0x1a, 0x04, 0x38, 0x04, 0x57, 0x04, 0x32};  // "Київ"
  // Goes to OpenSSL directly, since addEntryByNid never chooses BMPString. Reading turns the 8
  // bytes, two a character, into four letters of UTF-8.
  ASSERT_EQ(X509_NAME_add_entry_by_NID(name.get(), NID_localityName, V_ASN1_BMPSTRING, kyiv,
                                       sizeof kyiv, -1, 0),
            1);
  EXPECT_STREQ(name.getEntry(0).c_str(), "Київ");
}

TEST(NameEntries, CleanupRemovesEveryEmptyValue) {
  TZeX509Name name = makeName({{NID_commonName, "A"}});
  const unsigned char none[] = {0};
  // addEntryByNid refuses empty values, so these two are put in through OpenSSL. They stand side
  // by side, so a cleanup that stepped on after a deletion would leave the second.
  for (int i = 0; i < 2; ++i)
    X509_NAME_add_entry_by_NID(name.get(), NID_organizationName, V_ASN1_UTF8STRING, none, 0, -1, 0);
  name.addEntryByNid(NID_countryName, "UA");
  ASSERT_EQ(name.entryCount(), 4);
  EXPECT_EQ(name.cleanupEmptyFields(), 0);
  EXPECT_EQ(name.entryCount(), 2);
  EXPECT_STREQ(name.asDn().c_str(), "CN=A,C=UA");
}

TEST(NameTextForms, DnAndOneLine) {
  TZeX509Name name = makeName({{NID_countryName, "UA"}, {NID_organizationName, "Org"},
                               {NID_commonName, "Name"}});
  EXPECT_STREQ(name.asDn().c_str(), "C=UA,O=Org,CN=Name");
  EXPECT_STREQ(TZeX509Name().asDn().c_str(), "");

  TZeX509Name two = makeName({{NID_countryName, "UA"}, {NID_commonName, "Bob"}});
  EXPECT_STREQ(two.oneLine().c_str(), "/C=UA/CN=Bob");
  TZeX509Name back;
  back.fromOneLine(two.oneLine());
  EXPECT_EQ(back.entryCount(), 2);
  EXPECT_STREQ(back.asDn().c_str(), "C=UA,CN=Bob");
  // fromOneLine empties the name first, so the entries of the earlier parse don't add up, and the
  // unknown name is skipped without losing CN.
  back.fromOneLine("/C=UA/noSuchName=1/CN=Bob");
  EXPECT_STREQ(back.asDn().c_str(), "C=UA,CN=Bob");
}

TEST(NameTextForms, FileLinesWithoutLineEnds) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  // One line each for a CRLF ending, a second '=' inside the value and an unknown short name; the
  // last adds nothing, yet read_fp still returns 1.
  fputs("CN=Bob\r\nO=Org=Ltd\nnoSuchName=x\n", f);
  rewind(f);
  TZeX509Name name;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(name.read_fp(f), 1);
  EXPECT_EQ(name.read_fp(f), 0);
  EXPECT_STREQ(name.asDn().c_str(), "CN=Bob,O=Org=Ltd");

  // An over-long line keeps its first 179 bytes, never half a character.
  FILE* h = tmpfile();
  std::string longValue;
  // The letter takes two bytes in UTF-8, so the line is 2 + 200 bytes. The first 179 end after
  // half a letter; dropping that half leaves 176 value bytes, or 88 letters.
  for (int i = 0; i < 100; ++i) longValue += "я";
  fputs(("O=" + longValue + "\nCN=Next\n").c_str(), h);
  rewind(h);
  TZeX509Name cut;
  EXPECT_EQ(cut.read_fp(h), 1);
  // This call must get CN=Next, not the tail of the long line.
  EXPECT_EQ(cut.read_fp(h), 1);
  EXPECT_STREQ(cut.asDn().c_str(), ("O=" + longValue.substr(0, 176) + ",CN=Next").c_str());
  fclose(h);

  // What write_fp writes, read_fp reads back.
  FILE* g = tmpfile();
  EXPECT_EQ(name.write_fp(g), 1);
  rewind(g);
  TZeX509Name again;
  while (again.read_fp(g) == 1) {}
  EXPECT_TRUE(again == name);
  fclose(g);
  fclose(f);
}

TEST(NameComparison, EquivalenceIgnoresOrderAndCaseUnlikeOpenSSL) {
  TZeX509Name a = makeName({{NID_countryName, "UA"}, {NID_commonName, "Іван"}});
  TZeX509Name b = makeName({{NID_commonName, "іВАН"}, {NID_countryName, "ua"}});
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a != b);  // OpenSSL sees another order
  EXPECT_NE(X509_NAME_cmp(a.get(), b.get()), 0);

  TZeX509Name c = makeName({{NID_countryName, "UA"}, {NID_commonName, "Petro"}});
  EXPECT_FALSE(a == c);
  TZeX509Name d = makeName({{NID_countryName, "UA"}});
  EXPECT_FALSE(a == d);
  // Same count and the same values, but one under another type, so the lookup by type finds no CN.
  TZeX509Name e = makeName({{NID_countryName, "UA"}, {NID_organizationName, "Іван"}});
  EXPECT_FALSE(a == e);
  TZeX509Name copy(a);
  EXPECT_FALSE(copy != a);
}

TEST(NameComparison, CaptionFallsBackToOrganisationThenUnit) {
  // The organisation stands first in the name, yet CN wins: type decides, not position.
  EXPECT_STREQ(makeName({{NID_organizationName, "Org"}, {NID_commonName, "CN"}}).getCName().c_str(),
               "CN");
  EXPECT_STREQ(makeName({{NID_organizationalUnitName, "Unit"}, {NID_organizationName, "Org"}})
                   .getCName()
                   .c_str(),
               "Org");
  EXPECT_STREQ(makeName({{NID_organizationalUnitName, "Unit"}}).getCName().c_str(), "Unit");
  EXPECT_STREQ(makeName({{NID_countryName, "UA"}}).getCName().c_str(), "");
}

TEST(NameDer, RoundTripAndFailedDecode) {
  TZeX509Name name = makeName({{NID_countryName, "UA"}, {NID_commonName, "Тест"}});
  int len = 0;
  unsigned char* der = name.i2d(&len);
  ASSERT_NE(der, nullptr);
  EXPECT_EQ(len, name.derSize());
  TZeX509Name back;
  EXPECT_EQ(back.d2i(der, len), der + len);
  EXPECT_FALSE(back != name);
  OPENSSL_free(der);

  const unsigned char junk[] = {0x30, 0x05, 0x31, 0x03, 0x02, 0x01};
  // back still holds the good name from above, so this shows that a failed decode empties it and
  // yet leaves a non-null X509_NAME behind.
  EXPECT_EQ(back.d2i(junk, sizeof junk), nullptr);
  EXPECT_TRUE(back.empty());
  EXPECT_NE(back.get(), nullptr);
}

// Builds the markup addTableEntry should give for one entry. The value goes in as is, so a test
// with special characters passes it already escaped.
std::string cell(const char* prefix, int nid, const char* value) {
  return std::string("<td>") + prefix + "<b>" + zexObjectCaption(nid) +
         " :</b></td><td><font color=\"#083B7A\">" + value + "</font></td>";
}

const char* kPad = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";

TEST(NameHtml, FiveEntriesOneColumnSevenEntriesTwo) {
  const int nids[] = {NID_countryName, NID_stateOrProvinceName, NID_localityName,
                      NID_organizationName, NID_organizationalUnitName, NID_title,
                      NID_commonName};
  const char* values[] = {"UA", "Kyiv", "Kyiv", "Org", "Unit", "Boss", "Bob"};
  TZeX509Name five;
  for (int i = 0; i < 5; ++i) five.addEntryByNid(nids[i], values[i]);
  std::string expect = htmlTableOpen().c_str();
  for (int i = 0; i < 5; ++i) expect += "<tr>" + cell("", nids[i], values[i]) + "</tr>";
  expect += "</table>";
  TCString html;
  EXPECT_EQ(five.getHtml(html).str(), expect);

  TZeX509Name seven;
  for (int i = 0; i < 7; ++i) seven.addEntryByNid(nids[i], values[i]);
  expect = htmlTableOpen().c_str();
  // Seven entries make (7 + 1) / 2 = 4 rows: rows 0 to 2 pair entry i with 4 + i, and row 3 holds
  // entry 3 beside two blank cells.
  for (int i = 0; i < 3; ++i)
    expect += "<tr>" + cell("", nids[i], values[i]) + cell(kPad, nids[4 + i], values[4 + i]) + "</tr>";
  expect += "<tr>" + cell("", nids[3], values[3]) + "<td></td><td></td></tr></table>";
  // getHtml appends, so the first table must go before the second is built.
  html.clear();
  EXPECT_EQ(seven.getHtml(html).str(), expect);
}

TEST(NameHtml, FilterAndEscaping) {
  // Two entries give the one-column form, where the rejected country leaves no row at all, not
  // even an empty one.
  TZeX509Name name = makeName({{NID_countryName, "UA"}, {NID_commonName, "<b>x</b> & y"}});
  const TZeX509Name::NidFilter onlyCn = [](int nid) { return nid == NID_commonName; };
  TCString html;
  name.getHtml(html, &onlyCn);
  const std::string expect = std::string(htmlTableOpen().c_str()) + "<tr>" +
                             cell("", NID_commonName, "&lt;b&gt;x&lt;/b&gt; &amp; y") +
                             "</tr></table>";
  EXPECT_EQ(html.str(), expect);

  TCString row;
  // The return value tells whether the index lies below count, not whether anything was written: a
  // filtered entry gives 1 and no text, an index equal to count gives 0 and two blank cells.
  EXPECT_EQ(name.addTableEntry(row, 0, 2, &onlyCn, ""), 1);
  EXPECT_TRUE(row.isEmpty());
  EXPECT_EQ(name.addTableEntry(row, 2, 2, nullptr, ""), 0);
  EXPECT_STREQ(row.c_str(), "<td></td><td></td>");
}

TEST(NameSubItems, ValuesByNidOrDash) {
  TZeX509Name name = makeName({{NID_commonName, "Bob"}, {NID_countryName, "UA"}});
  TCString out;
  // Lines follow the order of the requested list, not that of the name, where CN comes first.
  name.getX509NameSubItems(out, {NID_countryName, NID_organizationName, NID_commonName});
  EXPECT_STREQ(out.c_str(), "UA\n-\nBob\n");
}

}  // namespace
