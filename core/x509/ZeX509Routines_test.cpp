// Texts of flags, statuses, reasons and errors, the language switch, number
// forms, user identifiers and the short-text encryption.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Routines.h"
#include "zex/default_keys.h"
#include "zex/gost28147.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

// Finds a sample under ZE_SHARED_DIR, or under ../shared relative to the working directory when
// the variable is unset. Tests that read the sample certificate need one of the two in place.
std::string samplePath(const char* name) {
  const char* dir = std::getenv("ZE_SHARED_DIR");
  return std::string(dir ? dir : "../shared") + "/vectors/samples/" + name;
}

// Registers the system objects and sets up OpenSSL once for the suite, before its first test. The
// tests share the process-wide translation caches, so one that changes them has to restore them.
class Routines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
};

TEST_F(Routines, FlagStatusErrorAndConstantTexts) {
  EXPECT_EQ(getFlagsDescriprion(0x4001).str(), "Издание сертификатов,Издание СОС");
  EXPECT_TRUE(getFlagsDescriprion(0).isEmpty());
  EXPECT_EQ(getFlagsDescriprion(0x801).str(), "Издание сертификатов,");  // 0x800 has an empty text
  // Two bits together match no row, as getFlagText compares whole values.
  EXPECT_EQ(getFlagText(0x3), nullptr);
  // 0x2106 without bit 0x100 is 0x2006, so both must give one text.
  EXPECT_EQ(getXStatusText(0x2106).str(), getXStatusText(0x2006).str());
  // 0x2003 lies in a gap of the status table, between 0x2002 and 0x2004.
  EXPECT_EQ(getXStatusText(0x2003).str(), "Неизвестный статус");
  EXPECT_EQ(std::string(getXErrorText(-401)), getXErrorText(12689));
  EXPECT_EQ(std::string(getXErrorText(-406)), "Общая ошибка приложения");
  EXPECT_EQ(std::string(getXErrorText(-400)), "Неизвестный код ошибки");
  EXPECT_EQ(std::string(getXErrorText(-382)), "Квитируемые данные не найдены");
  const char* consts[] = {",в архиве", "Базовый", "Дельта", ""};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(getTranslatedConstStr(i), consts[i]);
  EXPECT_STREQ(getTranslatedConstStr(4), "");
}

// Code 7 has no row of its own, and 10 and 11 lie past the last listed reason, so all three must
// reach the fallback text.
TEST_F(Routines, ReasonTextsOfEveryCode) {
  const struct {
    int code;
    const char* text;
  } reasons[] = {
      {-2, "не опеределен"},
      {-1, "не был отозван"},
      {0, "не установлена"},
      {1, "скомпрометирован личный ключ"},
      {2, "скомпрометирован личный ключ ЦСК"},
      {3, "смена реквизитов владельца"},
      {4, "смена ключа"},
      {5, "прекращение деятельности"},
      {6, "заблокирован"},
      {7, "нестандартный код причины"},
      {8, "возобновлен"},
      {9, "отмена полномочий сертификата"},
      {10, "нестандартный код причины"},
      {11, "нестандартный код причины"},
  };
  for (const auto& r : reasons) EXPECT_STREQ(getRevokedReason(r.code), r.text) << r.code;
}

// Loads a small table with a tab between source and translation, then checks that each cached kind
// of text follows it. "Издание сертификатов" is left out on purpose, so the flags result mixes a
// source text with a translated one.
TEST_F(Routines, LanguageSwitchChangesTexts) {
  const char table[] =
      "@language 7 Test\n"
      "Действует\tДіє\n"
      "Издание СОС\tВидача СВС\n"
      "заблокирован\tзаблоковано\n"
      "Базовый\tБазовий\n";
  // The array length includes the terminating zero, which is not part of the table text.
  ASSERT_GT(loadTranslationsFromText(table, sizeof table - 1, 7), 0);
  // Texts may already be cached by an earlier test, so the caches are refilled before anything is
  // compared.
  ZeX_PretranslateStrings();
  EXPECT_EQ(getXStatusText(0x2002).str(), "Діє");
  EXPECT_EQ(getXStatusText_lwr(0x2002).str(), "діє");
  EXPECT_EQ(getFlagsDescriprion(0x4001).str(), "Издание сертификатов,Видача СВС");
  EXPECT_STREQ(getRevokedReason(6), "заблоковано");
  EXPECT_STREQ(getTranslatedConstStr(1), "Базовий");
  clearTranslations();
  // Clearing the table does not touch the cached pointers. This second refill brings back the
  // source texts, both for the checks below and for later tests.
  ZeX_PretranslateStrings();
  EXPECT_EQ(getXStatusText(0x2002).str(), "Действует");
  EXPECT_STREQ(getRevokedReason(6), "заблокирован");
}

TEST_F(Routines, DatesAndNumberForms) {
  EXPECT_EQ(roundDate(86399), 0);
  EXPECT_EQ(roundDate(86400), 86400);
  // The times round down to day 3 and day 1, so the result is two full days although the real gap
  // is only a little over one.
  EXPECT_EQ(cmpDate(86400 * 3 + 5, 86400 + 86399), 2 * 86400);
  EXPECT_TRUE(isNowDate(static_cast<long>(std::time(nullptr)), false));
  EXPECT_FALSE(isNowDate(static_cast<long>(std::time(nullptr)) - 2 * 86400, false));

  BIGNUM* n = BN_new();
  BN_set_word(n, 0x0102);
  EXPECT_EQ(BN2TCString(n, false, 16).str(), "01:02:");
  EXPECT_EQ(BN2TCString(n, false, 1).str(), "01\n02\n");
  EXPECT_EQ(BN2TCString(n, true, 1).str(), "<table><tr><td>01</td></tr><tr><td>02</td></tr></table>");
  EXPECT_EQ(BN2TCString(nullptr, false, 16).str(), "--");
  BN_free(n);

  ASN1_INTEGER* v = ASN1_INTEGER_new();
  ASSERT_TRUE(ASN1_UINT64_set(v, 0));
  // Zero is stored without content bytes, which sends i2str_ASN1_INTEGER through its separate
  // branch for "0".
  EXPECT_EQ(ASN1_STRING_length(v), 0);
  EXPECT_EQ(ASN1_UINT64_get(v), 0u);
  char buf[8];
  EXPECT_STREQ(i2str_ASN1_INTEGER(buf, sizeof buf, v), "0");
  ASSERT_TRUE(ASN1_UINT64_set(v, 0x0102030405060708ull));
  EXPECT_EQ(ASN1_UINT64_get(v), 0x0102030405060708ull);
  // Three places per byte are needed (two digits and the end): 8 bytes hold 3 bytes' digits.
  EXPECT_STREQ(i2str_ASN1_INTEGER(buf, sizeof buf, v), "010203");
  // ASN1_INTEGER_set stores magnitude 5 with the negative type. Reading it restores the two's
  // complement value, while the text form shows the sign before "05".
  ASN1_INTEGER_set(v, -5);
  EXPECT_EQ(ASN1_UINT64_get(v), static_cast<uint64_t>(-5));
  EXPECT_STREQ(i2str_ASN1_INTEGER(buf, sizeof buf, v), "-05");
  ASN1_INTEGER_free(v);

  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, reinterpret_cast<const unsigned char*>("\xab\x01"), 2);
  char* hex = ASN1_OCTET_STRING_2str(os);
  EXPECT_STREQ(hex, "AB01");
  OPENSSL_free(hex);
  // Two bytes need four digits and a terminator, so size 5 holds them exactly; one place less
  // drops the whole second byte and not just a digit.
  EXPECT_STREQ(i2str_ASN1_OCTET_STRING(buf, 5, os), "AB01");
  EXPECT_STREQ(i2str_ASN1_OCTET_STRING(buf, 4, os), "AB");
  ASN1_OCTET_STRING_free(os);

  // SHA-1 of "abc".
  EXPECT_EQ(str2_sha1("abc").str(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");

  const struct {
    const char* text;
    int id;
  } profiles[] = {{"1.2.3.12.45", 45}, {"12", -1}, {"", -1}, {"1.2.x", -1}, {"1.2.3.300", 300}};
  // Only the part after the last dot is parsed, so a text without a dot fails even if it is a
  // number, like "12".
  for (const auto& p : profiles) EXPECT_EQ(scanProfileID(p.text), p.id) << p.text;
}

// A certificate whose subject is given entry by entry.
std::unique_ptr<TZeX509> certWithSubject(const std::vector<std::pair<int, std::string>>& entries) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  // Position -1 with set 0 appends each entry as a separate name component, so the subject keeps
  // the order of the list.
  for (const auto& [nid, value] : entries)
    X509_NAME_add_entry_by_NID(X509_get_subject_name(x), nid, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  auto cert = std::make_unique<TZeX509>();
  // The X509 is not freed here after it is handed to the wrapper.
  cert->setCert(x);
  return cert;
}

TEST_F(Routines, UserIdentifierIgnoresOrderAndCase) {
  TZeX509 sample{TCString(samplePath("testpki-userfiz.cer"))};
  ASSERT_NE(sample.getCert(), nullptr);
  const uint64_t id = makeUserID(&sample);
  ASSERT_NE(id, 0u);

  // The same values in reverse order and lower case.
  TZeX509Name subject(sample.getSubjectName());
  std::vector<std::pair<int, std::string>> entries;
  // Walking backwards reverses the subject, and the lower-casing changes the letters. makeUserID
  // must undo both by sorting and upper-casing.
  for (int i = subject.entryCount() - 1; i >= 0; --i)
    entries.push_back({subject.nid(i), subject.getEntry(i).lower().str()});
  auto other = certWithSubject(entries);
  EXPECT_EQ(makeUserID(other.get()), id);
  // The last item is the subject's first entry, since the list was built in reverse. One more
  // letter in it must change the identifier.
  entries.back().second += "x";
  EXPECT_NE(makeUserID(certWithSubject(entries).get()), id);

  // The MAC runs over the sorted upper-case values in Windows-1251.
  std::vector<std::string> texts;
  // Repeats the computation independently of makeUserID. It neither filters the organisation
  // identifier nor removes repeats, so it suits a sample with no profile, no such entry and no two
  // equal values.
  for (int i = 0; i < subject.entryCount(); ++i) {
    TCString v = subject.getEntry(i).upper();
    v.trim();
    ASSERT_TRUE(v.toCp1251());
    texts.push_back(v.str());
  }
  std::sort(texts.begin(), texts.end());
  TZeXImitMaker mac;
  ASSERT_EQ(mac.initCtx(zexIdentifierKey(), nullptr), ZEX_OK);
  ASSERT_EQ(mac.begin(), ZEX_OK);
  for (const auto& t : texts) mac.update(t.data(), t.size());
  uint8_t out[8];
  ASSERT_EQ(mac.get(out), ZEX_OK);
  uint64_t expected = 0;
  // mac byte 0 must land in the lowest byte, as in makeUserID.
  for (int i = 7; i >= 0; --i) expected = (expected << 8) | out[i];
  EXPECT_EQ(id, expected);

  // The user serial is that number as an INTEGER's bytes.
  TCASN1OctetString serial = makeUserSerial(&sample);
  EXPECT_FALSE(serial.empty());
  // A certificate with an empty subject leaves nothing to hash, so the identifier is 0 and the
  // serial is empty.
  EXPECT_TRUE(makeUserSerial(certWithSubject({}).get()).empty());
  EXPECT_NE(idFromText("abc"), 0u);
  EXPECT_NE(idFromText("abc"), idFromText("abd"));
}

TEST_F(Routines, ObjectUtilities) {
  TZeX509 sample{TCString(samplePath("testpki-userfiz.cer"))};
  EXPECT_EQ(getAlgDBName(&sample).str(), "Dstu4145WithGost34311");
  EXPECT_EQ(getProfileID(sample.getExtList()), 0);

  // The test owns this stack and frees it with its elements below, so removing an extension from
  // it is its own affair.
  STACK_OF(X509_EXTENSION)* exts = sample.getExtList()->makeExtStack();
  const int before = sk_X509_EXTENSION_num(exts);
  EXPECT_TRUE(delV3ExtByNid(NID_key_usage, exts));
  // The second call finds nothing, which shows that the first one removed the extension; the count
  // then drops by exactly one.
  EXPECT_FALSE(delV3ExtByNid(NID_key_usage, exts));
  EXPECT_EQ(sk_X509_EXTENSION_num(exts), before - 1);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);

  STACK_OF(X509_ATTRIBUTE)* attrs = sk_X509_ATTRIBUTE_new_null();
  sk_X509_ATTRIBUTE_push(attrs, X509_ATTRIBUTE_create_by_NID(nullptr, NID_pkcs9_challengePassword,
                                                             V_ASN1_UTF8STRING, "pw", 2));
  STACK_OF(X509_ATTRIBUTE)* copy = dupX509Attrs(attrs);
  ASSERT_EQ(sk_X509_ATTRIBUTE_num(copy), 1);
  // Different element addresses show that the attributes themselves were duplicated, not just the
  // stack of pointers. Both stacks can then be freed with their elements.
  EXPECT_NE(sk_X509_ATTRIBUTE_value(copy, 0), sk_X509_ATTRIBUTE_value(attrs, 0));
  sk_X509_ATTRIBUTE_pop_free(copy, X509_ATTRIBUTE_free);
  sk_X509_ATTRIBUTE_pop_free(attrs, X509_ATTRIBUTE_free);
  EXPECT_EQ(dupX509Attrs(nullptr), nullptr);

  // Validity at the sample's dates: it expired in 2023.
  EXPECT_EQ(certStateByDate(&sample), 0x2006);
}

TEST_F(Routines, ShortTextEncryption) {
  const TCString pass = "pass phrase";
  TCString sealed = enlp(pass, "proxy:secret", true);
  ASSERT_FALSE(sealed.isEmpty());
  TCString raw;
  ASSERT_TRUE(raw.fromBase64(sealed.view()));
  // A 12-character text still gives a full 32-byte block, because it is padded before encryption.
  EXPECT_EQ(raw.size(), 32u);
  EXPECT_EQ(enlp(pass, sealed, false).str(), "proxy:secret");
  // Another pass phrase need not give an empty result; the test asks only that the original text
  // does not come back.
  EXPECT_NE(enlp("other phrase", sealed, false).str(), "proxy:secret");
  // Exactly 32 bytes fit; longer texts are refused rather than cut.
  const std::string full(32, 'a');
  EXPECT_EQ(enlp(pass, enlp(pass, full.c_str(), true), false).str(), full);
  EXPECT_TRUE(enlp(pass, std::string(33, 'a').c_str(), true).isEmpty());
  // Stored texts that are not one block are refused.
  EXPECT_TRUE(enlp(pass, "not base64 !", false).isEmpty());
  TCString big;
  // 48 bytes make 64 Base64 characters, which just passes the length limit, so the refusal has to
  // come from the check of the decoded size.
  big.assignBase64(std::string(48, 'x').data(), 48);
  EXPECT_TRUE(enlp(pass, big, false).isEmpty());
}

}  // namespace
