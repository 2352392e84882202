// Extension wrapper, extension list, the system's own extensions and the texts
// of standard ones.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXHtml.h"
#include "zex/ZeXMediaServices.h"
#include "zex/ZeXOwnExt.h"
#include "zex/ZeXProfileServices.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"
#include "ZeX509_testkit.h"
#include "lang_testkit.h"

namespace {

using zextest::Holder;
using zextest::KeyKind;

// Builds the path of a sample certificate. ZE_SHARED_DIR gives the root; when it is unset the path
// is relative, so the test must then run from a directory that has ../shared beside it.
std::string samplePath(const char* name) {
  const char* dir = std::getenv("ZE_SHARED_DIR");
  return std::string(dir ? dir : "../shared") + "/vectors/samples/" + name;
}

std::string text(const TCString& s) { return s.str(); }

// A registry that knows the caption of profile 44 only.
class CaptionOnlyProfiles final : public ZeXProfileServices {
 public:
  TCXProfileDescriptor* findProfile(int) const override { return nullptr; }
  unsigned flags(const TCXProfileDescriptor*) const override { return 0; }
  int id(const TCXProfileDescriptor*) const override { return -1; }
  // An empty caption stands for a profile the registry does not know.
  // ProfileWithoutObjectShowsCaptionAndTemplate relies on both outcomes.
  TCString captionInt(int id) const override { return id == 44 ? "Профиль сорок четыре" : ""; }
  void uidInfo(const TCXProfileDescriptor*, TCString&, TCString&) const override {}
  TCString printText(const TCXProfileDescriptor*, bool) const override { return TCString(); }
  int changeWarnDays(const TCXProfileDescriptor*) const override { return 0; }
  void excludeAttributes(const TCXProfileDescriptor*, TX509v3ExtList&, TZeX509Name&) const override {}
  int mergeExtEntries(TX509v3ExtList&, TCXExtList*) const override { return -1; }
};
const CaptionOnlyProfiles kCaptionOnlyProfiles;

// Two media: "AVT" (type 5) and "EFS" (type 7, option value 0x107).
class TwoMedia final : public ZeXMediaServices {
 public:
  // The same number means different things in the two modes. With byOptions the value is an option
  // word, so 0x107 gives "EFS" and a plain 7 gives nothing; without it the value is a medium type,
  // so 7 gives "EFS".
  TCString tokenPfx(long v, bool byOptions) const override {
    if (byOptions) return v == 0x107 ? "EFS" : "";
    return v == 5 ? "AVT" : v == 7 ? "EFS" : "";
  }
  // Goes the other way from tokenPfx: upper-casing first makes the prefix match in either case,
  // and 0 reports an unknown medium.
  long tokenType(const char* name) const override {
    TCString n = TCString(name).upper();
    return n == "AVT" ? 5 : n == "EFS" ? 7 : 0;
  }
  // Only type 5 has a purpose of its own. OwnExtensionsRoundTrip adds this name to the extended
  // key usage through addEKUTokenObject.
  TCString tokenEKUName(long v, bool) const override { return v == 5 ? "UAExtKeyUsage_Stamp" : ""; }
  bool mediaInfo(TX509v3ExtList*, TZeXCFSDevInfo*) const override { return false; }
  TCString apiVersionStr() const override { return "ZeX509API v3.1.4.1"; }
};
const TwoMedia kTwoMedia;

// Fixture that runs each test with the two stub services in place of whatever was installed
// before. The services are process-wide pointers, so every test has to leave them as it found
// them.
class ExtTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zextest::startCore(); }
  void SetUp() override {
    // Each setter returns the service it replaces. That pointer is kept so that TearDown can put
    // it back.
    savedMedia_ = zexSetMediaServices(&kTwoMedia);
    savedProfiles_ = zexSetProfileServices(&kCaptionOnlyProfiles);
  }
  void TearDown() override {
    zexSetMediaServices(savedMedia_);
    zexSetProfileServices(savedProfiles_);
  }

  // Borrowed pointers to the services of before; the fixture never deletes them.
  const ZeXMediaServices* savedMedia_ = nullptr;
  const ZeXProfileServices* savedProfiles_ = nullptr;
};

// Turns a constant of zexobj into the NID in use at run time. Stock OpenSSL constants such as
// NID_key_usage are passed on without it.
int nidOf(int docNid) { return zexNid(docNid); }

// ---------------------------------------------------------------------------
// The test PKI's certificates

TEST_F(ExtTest, SampleUserCertificateView) {
  TZeX509 cert{TCString(samplePath("testpki-userfiz.cer"))};
  ASSERT_NE(cert.getCert(), nullptr);
  TX509v3ExtList* list = cert.getExtList();
  ASSERT_NE(list, nullptr);
  // The list must hold one entry for each extension in the certificate, so nothing may be dropped
  // while it is read.
  EXPECT_EQ(list->count(), X509_get_ext_count(cert.getCert()));

  auto value = [&](int nid) { return list->byNid(nid) ? text(list->byNid(nid)->getValue(true)) : "<none>"; };
  // Key identifiers as one run of upper-case hexadecimal digits.
  EXPECT_EQ(value(NID_subject_key_identifier), "30F5F3D10C8E120FC83EF8673813EBA8EA68E9E28721C02156F3B63EA21CD464");
  // This is the value SampleRootCertificateView expects as the root's own subject key identifier,
  // which links the two sample certificates.
  EXPECT_EQ(value(NID_authority_key_identifier),
            "6379D54CF28D83180CDDB01E26862AF9528FF1E14B9ACA47B83652281AF31B82");
  // Subject directory attributes: "caption: value" with the tax number.
  const std::string sda = value(NID_subject_directory_attributes);
  // The text is streamed into the failure message because only a fragment is compared; without it
  // a mismatch would not show what was printed.
  EXPECT_NE(sda.find("292431128"), std::string::npos) << sda;
  EXPECT_NE(sda.find(std::string("<b>") + zexObjectCaption(nidOf(zexobj::TIN)) + ":</b>"), std::string::npos) << sda;
  // The qualified-certificate statement and the policy.
  const std::string qc = value(NID_qcStatements);
  EXPECT_NE(qc.find(OBJ_nid2ln(nidOf(zexobj::uaQcs))), std::string::npos) << qc;
  EXPECT_NE(value(NID_certificate_policies).find(zexObjectCaption(nidOf(zexobj::UAEnforced))), std::string::npos)
      << value(NID_certificate_policies);
  EXPECT_EQ(value(NID_crl_distribution_points), "http://ca.ua/crls/full.crl");
  EXPECT_EQ(value(NID_freshest_crl), "http://ca.ua/crls/delta.crl");

  // 0x40 alone means the uaQcs statement is there without qcSSCD, which would add 0x4000000.
  EXPECT_EQ(list->getQCStatementFlags(), 0x40u);
  TCStringList policies;
  EXPECT_TRUE(getPolicyShortNames(list, policies));
  EXPECT_EQ(policies.count(), 1);

  // The certificate's page carries the same texts, critical ones marked.
  TCString html;
  // The page is one string built from the whole list, so the checks look for fragments. pos gives
  // -1 when the fragment is absent.
  cert.printV3ext(html);
  EXPECT_NE(html.pos("292431128"), -1);
  EXPECT_NE(html.pos("30F5F3D10C8E120F"), -1);
  EXPECT_NE(html.pos("<font color=\"red\"><b>!</b></font>"), -1);
  // Object flags from the list: qualified (statement), signature from key usage.
  EXPECT_NE(cert.getFlags() & 0x40u, 0u);
}

TEST_F(ExtTest, SampleRootCertificateView) {
  TZeX509 cert{TCString(samplePath("testpki-root.cer"))};
  ASSERT_NE(cert.getExtList(), nullptr);
  TCString html;
  cert.printV3ext(html);
  // Every extension's name must appear on the page. The name is escaped before the search because
  // the page holds it in escaped form.
  for (int i = 0; i < cert.getExtList()->count(); ++i) {
    const x509v3ext* e = cert.getExtList()->at(i);
    EXPECT_NE(html.pos(htmlEscaped(e->getObjectView().c_str()).c_str()), -1) << e->getObjectView().c_str();
  }
  TCString skid = cert.getExtList()->byNid(NID_subject_key_identifier)->getValue(true);
  // OpenSSL's usual form of a key identifier puts colons between the bytes; the system's form must
  // not.
  EXPECT_EQ(skid.pos(":"), -1);
  EXPECT_EQ(skid.str(), "6379D54CF28D83180CDDB01E26862AF9528FF1E14B9ACA47B83652281AF31B82");
}

// ---------------------------------------------------------------------------
// Configuration text to DER, read by stock OpenSSL and back

TEST_F(ExtTest, ConfigurationTextsEncodeForStockOpenSSL) {
  Holder holder({"Ext text", false, nullptr, 7}, KeyKind::Ecdsa);
  ASSERT_TRUE(holder);
  // This list serves twice: as the source of the extensions put into the certificate, and later as
  // the reference for the reread ones.
  TX509v3ExtList list;
  struct Form {
    int nid;
    const char* value;
  };
  const Form forms[] = {
      {NID_key_usage, "critical,digitalSignature,keyAgreement"},
      {NID_ext_key_usage, "serverAuth,UAExtKeyUsage_Stamp"},
      {NID_certificate_policies, "1.2.804.2.1.1.1.2.2"},
      {NID_crl_distribution_points, "URI:http://ca.ua/crls/full.crl"},
      {NID_info_access, "OCSP;URI:http://ca.ua/ocsp"},
      {NID_subject_directory_attributes, "TIN:292431128"},
      {NID_qcStatements, "uaQcs,qcSSCD,qcRetentionPeriod:15,qcPDS:en: https://ca.ua/pds;uk: https://ca.ua/pds-uk,qcCClegislation:UA"},
      {nidOf(zexobj::hiddenCert), "yes"},
      {nidOf(zexobj::tokenInfo), "AVT0a1b2c"},
  };
  for (const Form& f : forms) {
    // The returned pointer refers to the entry kept in the list, so it is only looked at here and
    // not deleted.
    x509v3ext* e = list.addExt(f.nid, TCString(f.value), nullptr);
    EXPECT_TRUE(e->isValid()) << OBJ_nid2sn(f.nid) << "=" << f.value;
  }
  // A section of the configuration syntax.
  x509v3ext* bc = new x509v3ext(NID_basic_constraints, "@bc", "CA=FALSE");
  EXPECT_TRUE(bc->isValid());
  // take() hands the extension over to the list, so deleting the wrapper on the next line does not
  // free what the list now holds.
  list.addExt(bc->take());
  delete bc;

  // All extensions have to be in the certificate before selfIssue, because the signature covers
  // them; one added later would make it invalid.
  for (int i = 0; i < list.count(); ++i) EXPECT_EQ(holder.cert->addV3ext(*list.at(i), true), 1);
  ASSERT_EQ(holder.selfIssue(), ZEX_OK);

  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's files.
  const std::string dir = ::testing::TempDir() + "zex_ext_" + std::to_string(getpid()) + "_";
  const std::string pem = dir + "cert.pem", out = dir + "text.txt";
  ASSERT_TRUE(holder.cert->write(pem.c_str(), true));
  std::string env;
#ifdef ZE_ASAN_RUNTIME
  // The openssl program is a separate process that loads the engine, so the sanitizer runtime has
  // to be preloaded into it. The link order check and leak detection are turned off so that they
  // cannot fail the command for reasons unrelated to the extensions.
  env = "LD_PRELOAD=" ZE_ASAN_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ";
#endif
  // Standard error goes into the same file as the output, so the search for error texts below sees
  // both streams.
  std::string cmd = env + "openssl x509 -engine " + ZE_BIN_DIR + "/ZeEngine.so -noout -text -in " + pem + " > " +
                    out + " 2>&1";
  int rc = std::system(cmd.c_str());
  std::string printed;
  if (FILE* f = std::fopen(out.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) printed += buf;
    std::fclose(f);
  }
  EXPECT_EQ(rc, 0) << printed;
  // Leaving off the first letter catches both "Error" and "error" without a case-insensitive
  // search.
  EXPECT_EQ(printed.find("rror"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Digital Signature, Key Agreement"), std::string::npos) << printed;
  EXPECT_NE(printed.find("http://ca.ua/ocsp"), std::string::npos) << printed;

  // Read back: the same extensions with the same texts.
  TZeX509 reread{TCString(pem)};
  ASSERT_NE(reread.getExtList(), nullptr);
  TX509v3ExtList* back = reread.getExtList();
  for (int i = 0; i < list.count(); ++i) {
    const x509v3ext* mine = list.at(i);
    // Entries are matched by NID and not by position, so the comparison does not depend on the
    // order in the certificate.
    const x509v3ext* theirs = back->byNid(mine->nid());
    ASSERT_NE(theirs, nullptr) << mine->sn();
    EXPECT_EQ(text(theirs->getValue(false)), text(mine->getValue(false))) << mine->sn();
    EXPECT_EQ(theirs->getCritical(), mine->getCritical()) << mine->sn();
  }
  // digitalSignature is 0x80 and keyAgreement is 0x08, which together make 0x88.
  EXPECT_EQ(back->getKU(), 0x88u);
  // serverAuth gives 0x8000000 and UAExtKeyUsage_Stamp gives 0x200. The second name is one of the
  // system's own, so it has to survive the trip through DER as well.
  EXPECT_EQ(back->getEKUFlags(), 0x8000000u | 0x200u);
  EXPECT_TRUE(back->is_private_cert());
  // uaQcs gives 0x40 and qcSSCD gives 0x4000000. The retention period, PDS and legislation
  // statements add no bits, so they are checked by their text below.
  EXPECT_EQ(back->getQCStatementFlags(), 0x4000040u);
  EXPECT_NE(reread.getFlags() & 0x20000000u, 0u);
  const std::string qc = text(back->byNid(NID_qcStatements)->getValue(false));
  EXPECT_NE(qc.find(": 15"), std::string::npos) << qc;
  EXPECT_NE(qc.find("en: https://ca.ua/pds;uk: https://ca.ua/pds-uk"), std::string::npos) << qc;
  EXPECT_NE(qc.find(": UA"), std::string::npos) << qc;
  for (const auto& f : {pem, out}) std::remove(f.c_str());
}

TEST_F(ExtTest, UnknownOrMalformedTextsMakeNoExtension) {
  struct Case {
    int nid;
    const char* value;
  };
  const Case cases[] = {
      {NID_key_usage, "digitalSignature,noSuchBit"},
      {NID_basic_constraints, "CA:maybe"},
      {NID_qcStatements, "uaQcs,noSuchStatement"},
      {NID_qcStatements, "qcType:9.9.9.9.9.unknown"},
      {nidOf(zexobj::tokenInfo), "XY"},
      {nidOf(zexobj::zelmarProfileID), "no.such.profile"},
      {NID_undef, "anything"},
  };
  for (const Case& c : cases) {
    // The wrapper is built directly and not through a list, so the result of the conversion alone
    // is seen.
    x509v3ext e(c.nid, TCString(c.value), nullptr);
    EXPECT_FALSE(e.isValid()) << c.nid << " " << c.value;
    // An invalid wrapper still holds an extension object. A non-null get() therefore proves
    // nothing, and callers have to ask isValid().
    EXPECT_NE(e.get(false), nullptr);
  }
  // A section that does not load.
  x509v3ext bad(NID_basic_constraints, "@bc", "[unclosed\nCA=TRUE");
  EXPECT_FALSE(bad.isValid());
}

// ---------------------------------------------------------------------------
// Own extensions decode back to their texts

TEST_F(ExtTest, OwnExtensionsRoundTrip) {
  TX509v3ExtList list;
  // Token information: prefix and upper-case serial; the API version goes in.
  x509v3ext* token = list.addExt(nidOf(zexobj::tokenInfo), TCString("AVT0a1b2c"), nullptr);
  ASSERT_TRUE(token->isValid());
  // The text is split after the three-letter prefix: "AVT" names the medium and "0a1b2c" is the
  // serial, which comes back in upper case.
  EXPECT_EQ(text(token->getValue(false)), "AVT0A1B2C");
  // d2i returns a newly decoded structure that the caller must release, here with TOKEN_INFO_free.
  auto* info = static_cast<TOKEN_INFO*>(token->d2i());
  ASSERT_NE(info, nullptr);
  // The 5 is what the stub's tokenType answers for "AVT", so the number in the extension comes
  // from the media service and not from the text.
  EXPECT_EQ(info->tokenType, 5);
  // Choice 0 carries a string and choice 1 is NULL, so the type must be checked before value.str
  // is read.
  ASSERT_EQ(info->Manfr->type, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->Manfr->value.str->data)), "AVT");
  ASSERT_NE(info->generatedBy, nullptr);
  // This text is the stub's apiVersionStr, so the maker of the extension asks the media service
  // for it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->generatedBy->data)), "ZeX509API v3.1.4.1");
  TOKEN_INFO_free(info);
  EXPECT_EQ(text(zexExtListServices().mediaInfoStr(&list)), "AVT0A1B2C");
  // A short text gives NULL choices; the prefix then comes by option value.
  x509v3ext shortToken(nidOf(zexobj::tokenInfo), TCString("EFS"), nullptr);
  // Three characters are enough for a valid text, whereas the two of "XY" are refused in
  // UnknownOrMalformedTextsMakeNoExtension.
  ASSERT_TRUE(shortToken.isValid());
  info = static_cast<TOKEN_INFO*>(shortToken.d2i());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Manfr->type, 1);
  EXPECT_EQ(info->serial->type, 1);
  TOKEN_INFO_free(info);
  // The medium's purpose goes into the extended key usage.
  EXPECT_TRUE(list.addEKUTokenObject());
  // The path runs through the token information already in the list: its type is 5, for which the
  // stub names UAExtKeyUsage_Stamp, and that purpose has the flag 0x200.
  EXPECT_EQ(list.getEKUFlags(), 0x200u);

  // Yes/no mark: any text starting with y, t, д or т (either case) is yes.
  const struct {
    const char* text;
    bool yes;
  } marks[] = {{"yes", true}, {"True", true}, {"Да", true}, {"ТАК", true}, {"no", false}, {"0", false}, {"", false}};
  for (const auto& m : marks) {
    // A copy is taken before the call to show that the reader does not change the caller's text
    // while it compares letters in either case.
    const std::string before = m.text;
    auto* v = static_cast<ASN1_INTEGER*>(s2i_yes_no(nullptr, nullptr, m.text));
    ASSERT_NE(v, nullptr);
    // Both answers are real integers, 1 and 0. Text that is not recognised, the empty one
    // included, counts as no and is not an error.
    EXPECT_EQ(ASN1_INTEGER_get(v), m.yes ? 1 : 0) << m.text;
    EXPECT_EQ(before, m.text);
    ASN1_INTEGER_free(v);
  }
  // The mark set from the program has to read back the same as one made from the text "yes", and
  // setting it again replaces the earlier value.
  EXPECT_TRUE(list.set_private_certMarc(true));
  EXPECT_TRUE(list.is_private_cert());
  EXPECT_EQ(text(list.byNid(nidOf(zexobj::hiddenCert))->getValue(false)), zmrTranslateString("Да"));
  EXPECT_TRUE(list.set_private_certMarc(false));
  EXPECT_FALSE(list.is_private_cert());

  // Key-agreement parameters: an AlgorithmIdentifier kept as given.
  X509_ALGOR* alg = X509_ALGOR_new();
  X509_ALGOR_set0(alg, OBJ_nid2obj(NID_dstu4145le), V_ASN1_NULL, nullptr);
  // The list keeps an encoding of its own: the caller still owns alg, and getKAExtPars returns a
  // separate object. That is why both are freed below.
  ASSERT_NE(list.setKAExtPars(alg), nullptr);
  X509_ALGOR* back = list.getKAExtPars();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(X509_ALGOR_cmp(alg, back), 0);
  X509_ALGOR_free(alg);
  X509_ALGOR_free(back);

  // Profile: a known object shows its caption; the identifier is the last arc.
  const int profileNid = dll_OBJ_create("1.2.804.2.1.1.1.11.9.300", "zexTestProfile300", "Test profile 300");
  ASSERT_NE(profileNid, 0);
  x509v3ext* profile = list.addExt(nidOf(zexobj::zelmarProfileID), TCString("zexTestProfile300"), nullptr);
  ASSERT_TRUE(profile->isValid());
  // The last arc of 1.2.804.2.1.1.1.11.9.300 is 300.
  EXPECT_EQ(getProfileID(&list), 300);
  TCString oidText;
  getProfileIDStr(&list, oidText);
  EXPECT_EQ(text(oidText), "1.2.804.2.1.1.1.11.9.300");
}

TEST_F(ExtTest, ProfileWithoutObjectShowsCaptionAndTemplate) {
  ZPKIX_PROFILE* p = ZPKIX_PROFILE_new();
  // The new structure comes with an object already in the field, so it is released before the
  // pointer is overwritten, or it would leak.
  ASN1_OBJECT_free(p->profileObject);
  p->profileObject = OBJ_txt2obj("1.3.6.1.4.1.99999.7.300", 1);
  char* s = i2s_ZPKIX_PROFILE(nullptr, p);
  ASSERT_NE(s, nullptr);
  // The stub has a caption for 44 only, yet the object ends in 300. Since 300 = 256 + 44, the
  // caption is that of the low eight bits, while the full 300 is shown as the template identifier.
  EXPECT_EQ(std::string(s), std::string("Профиль сорок четыре") + zmrTranslateString(", ID шаблона:") + "300");
  OPENSSL_free(s);
  // No caption for the profile: the dotted text stays.
  ASN1_OBJECT_free(p->profileObject);
  p->profileObject = OBJ_txt2obj("1.3.6.1.4.1.99999.7.45", 1);
  s = i2s_ZPKIX_PROFILE(nullptr, p);
  // Here the last arc is 45, for which the stub gives an empty caption, so neither a caption nor a
  // template part is added.
  EXPECT_EQ(std::string(s), "1.3.6.1.4.1.99999.7.45");
  OPENSSL_free(s);
  ZPKIX_PROFILE_free(p);
}

// ---------------------------------------------------------------------------
// QC statements

std::string qcText(QCStatements* list) {
  BIO* b = BIO_new(BIO_s_mem());
  i2r_QC_STATEMENTS(nullptr, list, b, 0);
  char* data = nullptr;
  // The data is not closed by a NUL and belongs to the BIO, so it is copied by its length before
  // the BIO is freed.
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

TEST_F(ExtTest, QCStatementMaker) {
  QCStatements* list = QCStatements_new();
  // Only the leading number of "15 years" is used; the words after it do not make the text
  // invalid.
  ASSERT_EQ(QCStatement_add(list, "qcRetentionPeriod", "15 years", 0), 1);
  // With 1 as the last argument a statement already in the list is left alone, and the call still
  // reports success. The text therefore stays at 15 and not 20.
  ASSERT_EQ(QCStatement_add(list, "qcRetentionPeriod", "20", 1), 1);
  EXPECT_EQ(sk_QCStatement_num(list), 1);
  EXPECT_NE(qcText(list).find(": 15\n"), std::string::npos) << qcText(list);
  // With 0 the existing statement is replaced, so the period becomes 20 and the list still has one
  // entry.
  ASSERT_EQ(QCStatement_add(list, "qcRetentionPeriod", "20", 0), 1);
  EXPECT_NE(qcText(list).find(": 20\n"), std::string::npos);
  EXPECT_EQ(sk_QCStatement_num(list), 1);

  // PSD2 with two parts only: a statement without information.
  ASSERT_EQ(QCStatement_add(list, "psd2-qcStatement", "NCA:Bank|ID:UA-1", 0), 1);
  // The PSD2 statement stands at index 1, after the retention period. Its parts are split by "|",
  // and without the roles part no information is attached, though the statement itself is added.
  EXPECT_EQ(sk_QCStatement_value(list, 1)->parameter, nullptr);
  // The complete text replaces the bare statement. A role name that is not known is not refused;
  // its text is kept and shown.
  ASSERT_EQ(QCStatement_add(list, "psd2-qcStatement", "NCA:Bank|ID:UA-1|roles:psd2-role-psp-as,no_such_role", 0), 1);
  const std::string psd = qcText(list);
  EXPECT_NE(psd.find("NCA ID: UA-1"), std::string::npos) << psd;
  EXPECT_NE(psd.find(": Bank"), std::string::npos) << psd;
  EXPECT_NE(psd.find("no_such_role"), std::string::npos) << psd;

  // Items without a URL are dropped from the PDS list.
  ASSERT_EQ(QCStatement_add(list, "qcPDS", "en: https://a/pds; uk; de:", 0), 1);
  // The line must end straight after the first URL. "uk" has no colon and "de:" has nothing after
  // it, so both are left out.
  EXPECT_NE(qcText(list).find(": en: https://a/pds\n"), std::string::npos) << qcText(list);
  EXPECT_EQ(QCStatement_add(list, "noSuchStatement", "", 0), 0);
  QCStatements_free(list);

  // A text with one unknown statement fails as a whole.
  EXPECT_EQ(r2i_QC_STATEMENTS(nullptr, nullptr, "uaQcs,noSuchStatement"), nullptr);
  // Clears whatever the refused text left in the thread's error queue, since
  // QCStatementKindsBuildAndPrintThroughDer expects that queue to be empty.
  ERR_clear_error();
}

// Each statement kind from its text, through DER as a certificate carries it, and back to
// its printed form; a text that makes no information fails the statement.
TEST_F(ExtTest, QCStatementKindsBuildAndPrintThroughDer) {
  // The table separates three outcomes. In the legislation row "UA; pl; xyz; " the two-letter
  // codes stay, while "xyz" and the empty last item go. With "xyz" alone nothing is left, and the
  // statement is added without information. A qcType that is no object is refused altogether.
  const struct {
    const char* name;
    const char* value;
    const char* shown;  // null: refused; empty: the object alone
  } cases[] = {
      {"qcRetentionPeriod", "7", ": 7\n"},
      {"qcCClegislation", "UA; pl; xyz; ", ": UA, pl\n"},
      {"qcCClegislation", "xyz", ""},  // nothing usable: no information
      {"qcPDS", "uk: https://p/uk; en: https://p/en", ": uk: https://p/uk;en: https://p/en\n"},
      {"qcType", " 0.4.0.1862.1.6.1 ", ": "},
      {"qcType", "not an object", nullptr},
      {"qcSSCD", "ignored", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // The smart pointer frees the list on every way out of the pass, including the continue below
    // and the early return of a failed ASSERT.
    std::unique_ptr<QCStatements, decltype(&QCStatements_free)> list(QCStatements_new(), QCStatements_free);
    const int added = QCStatement_add(list.get(), c.name, c.value, 0);
    if (c.shown == nullptr) {
      // A refusal must leave no trace: the list stays empty and no error is left in the queue.
      EXPECT_EQ(added, 0);
      EXPECT_EQ(sk_QCStatement_num(list.get()), 0);
      EXPECT_EQ(ERR_peek_error(), 0u);
      continue;
    }
    ASSERT_EQ(added, 1);
    unsigned char* der = nullptr;
    const int n = i2d_QCStatements(list.get(), &der);
    ASSERT_GT(n, 0);
    // d2i moves the pointer it is given past what it has read, so a second pointer is used and der
    // keeps the address that has to be freed.
    const unsigned char* p = der;
    std::unique_ptr<QCStatements, decltype(&QCStatements_free)> back(d2i_QCStatements(nullptr, &p, n),
                                                                     QCStatements_free);
    OPENSSL_free(der);
    ASSERT_NE(back, nullptr);
    const std::string text = qcText(back.get());
    // The ": " comes before a statement's information, so its absence shows that only the object
    // was printed.
    if (*c.shown == 0)
      EXPECT_EQ(text.find(": "), std::string::npos) << text;
    else
      EXPECT_NE(text.find(c.shown), std::string::npos) << text;
  }
}

TEST_F(ExtTest, QCInformationReadInBothForms) {
  // Certificate type as a SEQUENCE OF two OIDs, and semantics information with
  // a name registration authority.
  QCType* types = QCType_new();
  // The objects from OBJ_nid2obj belong to OpenSSL's table. The stack frees its elements at the
  // end, so it gets copies.
  sk_ASN1_OBJECT_push(types, OBJ_dup(OBJ_nid2obj(nidOf(zexobj::qct_esign))));
  sk_ASN1_OBJECT_push(types, OBJ_dup(OBJ_nid2obj(nidOf(zexobj::qct_eseal))));
  QCSemanticsInfo* si = QCSemanticsInfo_new();
  si->id = OBJ_dup(OBJ_nid2obj(nidOf(zexobj::qcs_semanticsId_Legal)));
  si->nameRegistrationAuthorities = GENERAL_NAMES_new();
  GENERAL_NAME* gn = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_URI, "http://nra.ua", 0);
  sk_GENERAL_NAME_push(si->nameRegistrationAuthorities, gn);

  // Wraps a structure as the untyped parameter of a statement. For a SEQUENCE, ASN1_TYPE holds the
  // complete DER with tag and length. Ownership passes along the chain, from der to the string and
  // from the string to the ASN1_TYPE, so only the returned value needs an owner.
  auto seqAny = [](const ASN1_ITEM* it, void* v) {
    unsigned char* der = nullptr;
    int n = ASN1_item_i2d(static_cast<ASN1_VALUE*>(v), &der, it);
    ASN1_STRING* s = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    ASN1_STRING_set0(s, der, n);
    ASN1_TYPE* any = ASN1_TYPE_new();
    ASN1_TYPE_set(any, V_ASN1_SEQUENCE, s);
    return any;
  };
  QCStatements* list = QCStatements_new();
  QCStatement* a = QCStatement_new();
  a->QCSObject = OBJ_dup(OBJ_nid2obj(nidOf(zexobj::qcType)));
  // Only the encoding of types goes into the statement. The structure itself stays with the test,
  // as does si below, and both are freed separately at the end.
  a->parameter = seqAny(ASN1_ITEM_rptr(QCType), types);
  QCStatement* b = QCStatement_new();
  b->QCSObject = OBJ_dup(OBJ_nid2obj(nidOf(zexobj::id_qcs_pkixQCSyntax_v2)));
  b->parameter = seqAny(ASN1_ITEM_rptr(QCSemanticsInfo), si);
  sk_QCStatement_push(list, a);
  sk_QCStatement_push(list, b);

  // Through DER, as a certificate carries it.
  unsigned char* der = nullptr;
  int n = i2d_QCStatements(list, &der);
  ASSERT_GT(n, 0);
  const unsigned char* p = der;
  QCStatements* decoded = d2i_QCStatements(nullptr, &p, n);
  ASSERT_NE(decoded, nullptr);
  const std::string shown = qcText(decoded);
  // Both types must be shown in the order they were pushed, joined by a comma.
  EXPECT_NE(shown.find(std::string(": ") + OBJ_nid2ln(nidOf(zexobj::qct_esign)) + ", " +
                       OBJ_nid2ln(nidOf(zexobj::qct_eseal))),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find(std::string(": ") + OBJ_nid2ln(nidOf(zexobj::qcs_semanticsId_Legal))), std::string::npos)
      << shown;

  // The maker writes one type; it reads back the same way.
  QCStatements* made = QCStatements_new();
  // This OID is that of qct_esign, so a single object is printed in the same form as one member of
  // the sequence above.
  ASSERT_EQ(QCStatement_add(made, "qcType", "0.4.0.1862.1.6.1", 0), 1);
  EXPECT_NE(qcText(made).find(std::string(": ") + OBJ_nid2ln(nidOf(zexobj::qct_esign)) + "\n"), std::string::npos);

  OPENSSL_free(der);
  QCStatements_free(made);
  QCStatements_free(decoded);
  QCStatements_free(list);
  QCType_free(types);
  QCSemanticsInfo_free(si);
}

TEST_F(ExtTest, ListQCStatements) {
  TX509v3ExtList list;
  // The equals sign works between name and value here, just as the colon does in
  // ConfigurationTextsEncodeForStockOpenSSL.
  ASSERT_NE(list.addQCStatements("uaQcs,qcSSCD,qcRetentionPeriod=10"), nullptr);
  // The retention period adds no bit. Taking out qcSSCD below removes 0x4000000 and leaves the
  // 0x40 of uaQcs.
  EXPECT_EQ(list.getQCStatementFlags(), 0x4000040u);
  ASSERT_NE(list.delQCStatement("qcSSCD"), nullptr);
  EXPECT_EQ(list.getQCStatementFlags(), 0x40u);
  list.delQCStatement("uaQcs");
  // Removing the last statement gives null, and the extension itself leaves the list, so no empty
  // sequence stays behind.
  EXPECT_EQ(list.delQCStatement("qcRetentionPeriod"), nullptr);
  EXPECT_EQ(list.byNid(NID_qcStatements), nullptr);
}

// ---------------------------------------------------------------------------
// The list's rules

TEST_F(ExtTest, AddReplacesAndMovesToEnd) {
  TX509v3ExtList list;
  list.addExt(NID_key_usage, TCString("digitalSignature"), nullptr);
  list.addExt(NID_basic_constraints, TCString("CA:FALSE"), nullptr);
  list.addExt(NID_key_usage, TCString("critical,keyAgreement"), nullptr);
  // The second key usage does not stand beside the first: the old entry is removed and the new one
  // goes to the end, so basic constraints moves from index 1 to 0.
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.at(1)->nid(), NID_key_usage);
  EXPECT_TRUE(list.at(1)->getCritical());
  EXPECT_EQ(list.getKU(), 0x08u);
  // The first argument holds the bits to set and the second those to clear, and 0 is success. The
  // mask counts bit 0 as 1, whereas getKU uses OpenSSL's layout, in which the same
  // digitalSignature is 0x80. So 0x08 becomes 0x88.
  EXPECT_EQ(list.chageKU(1, 0), 0);
  EXPECT_EQ(list.getKU(), 0x88u);
  EXPECT_EQ(list.chageKU(0x100, 0x10), 0);  // decipherOnly (the ninth bit) on, keyAgreement off
  // 0x100 is 1 shifted by 8, the ninth bit, which getKU shows as 0x8000. 0x10 is bit 4,
  // keyAgreement, which getKU shows as 0x08. From 0x88 that leaves 0x80 + 0x8000 = 0x8080.
  EXPECT_EQ(list.getKU(), 0x8080u);
  // The short name is "keyUsage", so the lookup ignores case.
  EXPECT_NE(list.by_sn("KEYUSAGE"), nullptr);
  EXPECT_TRUE(list.delByNid(NID_key_usage));
  // A second removal finds nothing and returns false, so the result tells a real removal from a
  // needless one.
  EXPECT_FALSE(list.delByNid(NID_key_usage));
}

TEST_F(ExtTest, ExtendedKeyUsageFlags) {
  TX509v3ExtList list;
  ASSERT_TRUE(list.addEKUFlag(NID_server_auth));
  ASSERT_TRUE(list.addEKUTempFlag());
  // serverAuth gives 0x8000000 and the temporary flag 0x8.
  EXPECT_EQ(list.getEKUFlags(), 0x8000008u);
  EXPECT_TRUE(list.haseEKUTempFlag());
  // The serverAuth purpose is not enough by itself. The answer changes only when a key usage with
  // signature and key encipherment is added.
  EXPECT_FALSE(list.isTLSCert());
  list.addExt(NID_key_usage, TCString("digitalSignature,keyEncipherment"), nullptr);
  EXPECT_TRUE(list.isTLSCert());

  ASSERT_TRUE(list.addEKUFlag(NID_client_auth));
  ASSERT_TRUE(list.addEKUFlag(nidOf(zexobj::regRequests)));
  ASSERT_NE(list.delEKUObjectsBySns("serverAuth, clientAuth"), nullptr);
  // Both TLS purposes go in one call, with the space after the comma ignored. What stays is the
  // temporary flag 0x8 and regRequests 0x2.
  EXPECT_EQ(list.getEKUFlags(), 0x8u | 0x2u);
  // Null here means that no named purpose was found to remove, not that the extension is gone.
  EXPECT_EQ(list.delEKUObjectsBySns("serverAuth"), nullptr);

  TX509v3ExtList only;
  only.addEKUTempFlag();
  ASSERT_NE(only.delEKUTempFlag(), nullptr);
  // Unlike the QC statements, an extended key usage that loses its last purpose stays in the list
  // as an empty sequence.
  ASSERT_NE(only.byNid(NID_ext_key_usage), nullptr);
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(only.d2iExt(NID_ext_key_usage));
  ASSERT_NE(eku, nullptr);
  EXPECT_EQ(sk_ASN1_OBJECT_num(eku), 0);
  EXTENDED_KEY_USAGE_free(eku);
}

TEST_F(ExtTest, DistributionPointSelection) {
  TX509v3ExtList list;
  list.addExt(NID_crl_distribution_points, TCString("URI:ldap://ca.ua/o=UA?certificateRevocationList"),
              nullptr);
  // Two points: the first LDAP, the second HTTP.
  CRL_DIST_POINTS* points = static_cast<CRL_DIST_POINTS*>(list.d2iExt(NID_crl_distribution_points));
  ASSERT_NE(points, nullptr);
  DIST_POINT* http = DIST_POINT_new();
  http->distpoint = DIST_POINT_NAME_new();
  // Type 0 selects the fullname member of the union, so it has to agree with the field filled on
  // the next line.
  http->distpoint->type = 0;
  http->distpoint->name.fullname = GENERAL_NAMES_new();
  sk_GENERAL_NAME_push(http->distpoint->name.fullname,
                       a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_URI, "http://ca.ua/full.crl", 0));
  // The push passes the new point to the stack, so freeing points later releases it too.
  sk_DIST_POINT_push(points, http);
  // The list stores an encoded form of the structure, so points still belongs to the test and is
  // freed right after.
  list.addExt(NID_crl_distribution_points, points, false);
  CRL_DIST_POINTS_free(points);
  STACK_OF(X509_EXTENSION)* stack = list.makeExtStack();

  // The LDAP point stands first in the extension, yet ZEX_CDP_OTHER puts the HTTP address ahead of
  // it. ZEX_CDP_LDAP_DN cuts the address down to the name between the host and the question mark,
  // "o=UA". ZEX_CDP_FRESHEST finds nothing, since the list has no freshest-CRL extension.
  const struct {
    unsigned flags;
    std::vector<std::string> urls;
  } cases[] = {
      {ZEX_CDP_HTTP, {"http://ca.ua/full.crl"}},
      {ZEX_CDP_OTHER, {"http://ca.ua/full.crl", "ldap://ca.ua/o=UA?certificateRevocationList"}},
      {ZEX_CDP_LDAP | ZEX_CDP_LDAP_DN, {"o=UA"}},
      {ZEX_CDP_FRESHEST | ZEX_CDP_OTHER, {}},
  };
  for (const auto& c : cases) {
    TCStringList urls;
    EXPECT_EQ(getCDPList(stack, urls, c.flags, 0), static_cast<int>(c.urls.size())) << c.flags;
    // The loop stops at the shorter of the two lists, so a wrong count is reported above without a
    // read past the end.
    for (size_t i = 0; i < c.urls.size() && i < static_cast<size_t>(urls.count()); ++i)
      EXPECT_EQ(urls.at(static_cast<int>(i))->str(), c.urls[i]) << c.flags;
  }
  sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free);

  TCString text;
  // The counter goes in and out: it starts at the first number to use and is left at the next free
  // one, here 3 after two addresses. A further call can then carry on the numbering.
  int counter = 1;
  addExtensionsPoint(text, counter, "URI.%d=%s\n", "http://a;http://b");
  EXPECT_EQ(text.str(), "URI.1=http://a\nURI.2=http://b\n");
  EXPECT_EQ(counter, 3);
}

TEST_F(ExtTest, BadExtensionMarkerStaysOut) {
  // The marker's object must be registered at start-up; with a NID of 0 the rest of the test would
  // check nothing.
  ASSERT_NE(zexPlyBadExtNid(), 0);
  TX509v3ExtList list;
  list.addExt(NID_basic_constraints, TCString("CA:FALSE"), nullptr);
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, reinterpret_cast<const unsigned char*>("\x05\x00"), 2);
  // OpenSSL copies the octets into the new extension, so os is freed by the test, while the
  // extension itself goes to the list.
  list.addExt(X509_EXTENSION_create_by_NID(nullptr, zexPlyBadExtNid(), 0, os));
  ASN1_OCTET_STRING_free(os);
  // The marker counts as an entry of the list. It is held back only where the list is turned into
  // a stack for a certificate or into the page.
  ASSERT_EQ(list.count(), 2);
  STACK_OF(X509_EXTENSION)* stack = list.makeExtStack();
  EXPECT_EQ(sk_X509_EXTENSION_num(stack), 1);
  sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free);
  // Starting from null lets pushIntoStack create the stack, and the caller then has to free it.
  STACK_OF(X509_EXTENSION)* into = nullptr;
  EXPECT_EQ(list.pushIntoStack(&into), 1);
  sk_X509_EXTENSION_pop_free(into, X509_EXTENSION_free);
  TCString html;
  list.getHtml(html, true);
  EXPECT_EQ(html.pos(OBJ_nid2ln(zexPlyBadExtNid())), -1);
  EXPECT_NE(html.pos(zexObjectCaption(NID_basic_constraints)), -1);
}

TEST_F(ExtTest, RegisteredViewFallsBack) {
  const int nid = dll_OBJ_create("1.3.6.1.4.1.99999.1.1", "zexTestViewExt", "Test view extension");
  ASSERT_NE(nid, 0);
  ASN1_OCTET_STRING* inner = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(inner, reinterpret_cast<const unsigned char*>("<x>"), 3);
  // Encoding as a subject key identifier is a way to get an OCTET STRING as the value. The object
  // is then changed to the test's own, for which no OpenSSL method is registered, so the fallbacks
  // come into play.
  X509_EXTENSION* ext = X509V3_EXT_i2d(NID_subject_key_identifier, 0, inner);  // an OCTET STRING value
  X509_EXTENSION_set_object(ext, OBJ_nid2obj(nid));
  ASN1_OCTET_STRING_free(inner);
  x509v3ext e(ext, false);

  // These are static because the lambda below is passed as a plain function pointer and so cannot
  // capture locals.
  static unsigned seenSize = 0;
  static std::string seenData;
  // The view writes at most size bytes into out and returns 0 for success. A line feed in its text
  // becomes <br> in the result.
  auto good = [](const char* sn, const void* data, unsigned length, void*, char* out, unsigned size) {
    seenSize = size;
    seenData.assign(static_cast<const char*>(data), length);
    std::snprintf(out, size, "%s\nline2", sn);
    return 0;
  };
  // Any result other than 0 sends the caller to the next way of making the text.
  auto failing = [](const char*, const void*, unsigned, void*, char*, unsigned) { return 1; };
  ASSERT_TRUE(addExtViewCbk(nid, good, nullptr));
  EXPECT_EQ(text(e.getValue(false)), "zexTestViewExt<br>line2");
  EXPECT_NE(e.getHtml(true).pos("zexTestViewExt<br>line2"), -1);
  EXPECT_EQ(seenData, "<x>");  // the contents of the OCTET STRING
  // The view is told the size of its whole buffer, 16384. That is also the least allocPString
  // gives, even for a request of 100.
  EXPECT_EQ(seenSize, 16384u);
  EXPECT_EQ(allocPString(100), 16384);

  // A failing view: then the entries' view, then OpenSSL's printer.
  addExtViewCbk(nid, failing, nullptr);
  ZeXEntriesTextView old = setExtEntriesTextView([](const x509v3ext&, TCString& out) {
    out += "from entries";
    return true;
  });
  // The order is fixed: the registered view is tried first and fails, and only then is the
  // entries' view asked.
  EXPECT_EQ(text(e.getValue(false)), "from entries");
  setExtEntriesTextView([](const x509v3ext&, TCString&) { return false; });
  const std::string printed = text(e.getValue(false));
  // With the entries' view declining as well, OpenSSL's printer shows the raw bytes.
  // getValue(false) returns them unescaped, so escaping is left to getHtml.
  EXPECT_NE(printed.find("<x>"), std::string::npos) << printed;
  // The view of outside bytes is escaped in mark-up.
  EXPECT_EQ(e.getHtml(true).pos("<x>"), -1);
  EXPECT_NE(e.getHtml(true).pos("&lt;x&gt;"), -1);
  // Both hooks are process-wide, so the old one is put back and the registered view removed;
  // otherwise later tests would see them.
  setExtEntriesTextView(old);
  addExtViewCbk(nid, nullptr, nullptr);
}

TEST_F(ExtTest, EnumeratesByOid) {
  TX509v3ExtList list;
  list.addExt(NID_basic_constraints, TCString("CA:FALSE"), nullptr);
  list.addExt(NID_subject_key_identifier, TCString("0102"), nullptr);
  static std::vector<std::string> seen;
  // The vector is static so that the captureless callback can reach it, and it has to be emptied
  // in case the test runs more than once in a process.
  seen.clear();
  auto cb = [](const char* oid, const char* sn, const char*, const void* data, unsigned length, void*) {
    seen.push_back(std::string(oid) + "/" + sn + "/" + std::to_string(length));
    return static_cast<const unsigned char*>(data)[0] == 1 ? 0 : 0;
  };
  // Semicolons separate the OIDs, and spaces or line feeds around them are ignored. 1.2.3 has no
  // entry in the list, so it is passed over without a callback and without an error.
  EXPECT_EQ(list.enumExts("2.5.29.19;\n 2.5.29.14 ;1.2.3", cb, nullptr), 0);
  ASSERT_EQ(seen.size(), 2u);
  // The length is 2, the bytes 01 and 02 of the identifier, so the callback gets the contents
  // without the OCTET STRING header.
  EXPECT_EQ(seen[1], "2.5.29.14/subjectKeyIdentifier/2");
  auto stop = [](const char*, const char*, const char*, const void*, unsigned, void*) { return -7; };
  // A callback's non-zero result comes back as the result of the enumeration.
  EXPECT_EQ(list.enumExts("2.5.29.19", stop, nullptr), -7);
}

TEST_F(ExtTest, AlternativeNamesWithDirectoryName) {
  // A directory name needs a section: made from the configuration syntax.
  x509v3ext conf(NID_subject_alt_name, "@alt", "email.1=a@b.ua\ndirName.1=dn\n[dn]\nCN=Test CA\nO=Org");
  ASSERT_TRUE(conf.isValid());
  const std::string v = text(conf.getValue(true));
  EXPECT_NE(v.find("<b>email:</b> a@b.ua;"), std::string::npos) << v;
  // The first attribute of the name shares the bold label, with its caption in place of OpenSSL's
  // "DirName:". The next attribute follows after a semicolon with its caption in plain text.
  EXPECT_NE(v.find(std::string(zexObjectCaption(NID_commonName)) + ":</b>  Test CA; "), std::string::npos) << v;
  EXPECT_NE(v.find(std::string(zexObjectCaption(NID_organizationName)) + ": Org"), std::string::npos) << v;
  EXPECT_EQ(v.find("DirName:"), std::string::npos) << v;
}

// The conversions the system writes into an extension's method: each setter
// hands back the conversion it replaced, and what the system prints and reads
// follows the method, for OpenSSL's built-in extensions as for the system's own.
TEST_F(ExtTest, ConversionSettersChangeWhatTheSystemPrintsAndReads) {
  // The text has to come from OpenSSL's allocator, because whoever asks for it frees it with
  // OPENSSL_free.
  X509V3_EXT_I2S marked = [](const X509V3_EXT_METHOD*, void*) -> char* { return OPENSSL_strdup("marked"); };
  X509V3_EXT_I2V named = [](const X509V3_EXT_METHOD*, void*, STACK_OF(CONF_VALUE)* values) {
    // The stack is passed by address because X509V3_add_value creates one when it gets null, so
    // the possibly new pointer is what must be returned.
    X509V3_add_value("named", "bits", &values);
    return values;
  };
  X509V3_EXT_S2I fixedId = [](const X509V3_EXT_METHOD*, X509V3_CTX*, const char*) -> void* {
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>("\xAB"), 1);
    return id;
  };
  X509V3_EXT_V2I certSignOnly = [](const X509V3_EXT_METHOD*, X509V3_CTX*, STACK_OF(CONF_VALUE)*) -> void* {
    ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
    // Bit 5 is keyCertSign. Counted from the top of the first octet that is 0x80 shifted right by
    // 5, the 0x04 expected from getKU below.
    ASN1_BIT_STRING_set_bit(bits, 5, 1);
    return bits;
  };

  x509v3ext skid(NID_subject_key_identifier, TCString("0A0B"), nullptr);
  x509v3ext usage(NID_key_usage, TCString("digitalSignature"), nullptr);
  ASSERT_TRUE(skid.isValid());
  ASSERT_TRUE(usage.isValid());
  const std::string skidText = text(skid.getValue(false)), usageText = text(usage.getValue(false));
  EXPECT_EQ(skidText, "0A0B");

  // Each setter answers with the conversion it wrote, so a caller tells a
  // change from a NID without a method.
  EXPECT_EQ(X509V3_EXT_METHOD_set_i2s(NID_subject_key_identifier, marked), marked);
  EXPECT_EQ(X509V3_EXT_METHOD_set_i2v(NID_key_usage, named), named);
  // Both wrappers were made before the change, so their text is converted anew at each call and
  // not kept from construction.
  EXPECT_EQ(text(skid.getValue(false)), "marked");
  EXPECT_EQ(text(usage.getValue(false)), "named:bits");
  EXPECT_NE(usage.getHtml(false).pos("named:bits"), -1);

  EXPECT_EQ(X509V3_EXT_METHOD_set_s2i(NID_subject_key_identifier, fixedId), fixedId);
  EXPECT_EQ(X509V3_EXT_METHOD_set_v2i(NID_key_usage, certSignOnly), certSignOnly);
  TX509v3ExtList made;
  made.addExt(NID_subject_key_identifier, TCString("0A0B"), nullptr);
  made.addExt(NID_key_usage, TCString("critical,digitalSignature"), nullptr);
  // The text "0A0B" would give two bytes; a length of 1 shows that the replaced reader was used.
  EXPECT_EQ(made.getID(NID_subject_key_identifier).getLength(), 1);
  EXPECT_EQ(made.getKU(), 0x04u);  // keyCertSign, whatever the text said
  // The word "critical" is taken off before the value reaches the conversion, so it takes effect
  // whichever reader is installed.
  EXPECT_TRUE(made.byNid(NID_key_usage)->getCritical());

  // The conversions of before put back (the system's for the identifier's
  // text, OpenSSL's for the rest) give the texts of before.
  const X509V3_EXT_METHOD* stockSkid = X509V3_EXT_get_nid(NID_subject_key_identifier);
  const X509V3_EXT_METHOD* stockUsage = X509V3_EXT_get_nid(NID_key_usage);
  ASSERT_NE(stockSkid, nullptr);
  ASSERT_NE(stockUsage, nullptr);
  // This puts back the system's conversion for the identifier's text. The three setters after it
  // restore the remaining conversions from the stock methods, so later tests start from the usual
  // state.
  set_zmr_ext_methods();
  EXPECT_EQ(X509V3_EXT_METHOD_set_s2i(NID_subject_key_identifier, stockSkid->s2i), stockSkid->s2i);
  EXPECT_EQ(X509V3_EXT_METHOD_set_i2v(NID_key_usage, stockUsage->i2v), stockUsage->i2v);
  EXPECT_EQ(X509V3_EXT_METHOD_set_v2i(NID_key_usage, stockUsage->v2i), stockUsage->v2i);
  EXPECT_EQ(text(skid.getValue(false)), skidText);
  EXPECT_EQ(text(usage.getValue(false)), usageText);
  EXPECT_EQ(x509v3ext(NID_subject_key_identifier, TCString("0A0B"), nullptr).getValue(false).str(), "0A0B");

  // The system's own methods take them the same way; no method, no change.
  const int hidden = nidOf(zexobj::hiddenCert);
  EXPECT_EQ(X509V3_EXT_METHOD_set_i2s(hidden, marked), marked);
  EXPECT_EQ(text(x509v3ext(hidden, TCString("yes"), nullptr).getValue(false)), "marked");
  // The original conversion is written back at once, because the change would otherwise reach
  // later tests that show this mark.
  EXPECT_EQ(X509V3_EXT_METHOD_set_i2s(hidden, i2s_yes_no), i2s_yes_no);
  // The common name is an object without an extension method, so each setter answers null and
  // changes nothing.
  EXPECT_EQ(X509V3_EXT_METHOD_set_i2s(NID_commonName, marked), nullptr);
  EXPECT_EQ(X509V3_EXT_METHOD_set_i2v(NID_commonName, named), nullptr);
  EXPECT_EQ(X509V3_EXT_METHOD_set_s2i(NID_commonName, fixedId), nullptr);
  EXPECT_EQ(X509V3_EXT_METHOD_set_v2i(NID_commonName, certSignOnly), nullptr);
}

// ---------------------------------------------------------------------------
// Texts after the program's language is chosen

// Views after the program's switch to Ukrainian.
class UkrainianExtTexts : public ExtTest {
 protected:
  void SetUp() override {
    // The base fixture goes first and is undone last. The language object is made after it and
    // released before it in TearDown, so the switch takes place wholly within the base's set-up.
    ExtTest::SetUp();
    lang_ = std::make_unique<zextest::UkrainianBitNames>();
    ASSERT_TRUE(lang_->ok());
  }
  void TearDown() override {
    lang_.reset();
    ExtTest::TearDown();
  }

  // The Ukrainian bit names stay in force as long as this object lives, so resetting it brings
  // back the earlier language.
  std::unique_ptr<zextest::UkrainianBitNames> lang_;
};

TEST_F(UkrainianExtTexts, KeyUsageOfSampleCertificateInViews) {
  TZeX509 cert{TCString(samplePath("jkurwa-self-signed-m257.cer"))};
  ASSERT_NE(cert.getExtList(), nullptr);
  const x509v3ext* usage = cert.getExtList()->byNid(NID_key_usage);
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(text(usage->getValue(true)), "Цифровий підпис, Неспростовність");
  TCString page;
  // The full page is checked besides the single value, since both must take their bit names from
  // the same language.
  cert.getView(page, false, nullptr);
  EXPECT_NE(page.pos("Цифровий підпис, Неспростовність"), -1) << page.c_str();
  EXPECT_EQ(page.pos("Digital Signature"), -1);
}

// Bit names shown in the language and read back by short name or by the
// translated long name.
TEST_F(UkrainianExtTexts, BitNamesShownAndReadInTheLanguage) {
  // The second case mixes a translated long name with a short name in one text, and both have to
  // be found. The third shows that the translation also covers a bit string other than key usage.
  struct Case {
    int nid;
    const char* conf;
    const char* shown;
  } cases[] = {
      {NID_key_usage, "critical,digitalSignature,keyAgreement", "Цифровий підпис, Узгодження ключів"},
      {NID_key_usage, "Підпис сертифікатів, cRLSign", "Підпис сертифікатів, Підпис СВС"},
      {NID_netscape_cert_type, "client", "SSL Клієнт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    x509v3ext e(c.nid, TCString(c.conf), nullptr);
    ASSERT_TRUE(e.isValid());
    EXPECT_EQ(text(e.getValue(false)), c.shown);
    EXPECT_NE(e.getHtml(false).pos(c.shown), -1);
  }
}

// A bit name that matches no row is refused with OpenSSL's error of an unknown
// bit-string argument, naming the reader and the value in its data.
TEST_F(UkrainianExtTexts, UnknownBitNameNamesTheReader) {
  EXPECT_FALSE(x509v3ext(NID_key_usage, TCString("digitalSignature, noSuchBit"), nullptr).isValid());
  // The reader itself, over the system's key-usage bit names.
  X509V3_EXT_METHOD method = *X509V3_EXT_get_nid(NID_key_usage);
  // The reader finds its bit names through usr_data. The method is a local copy, so pointing it at
  // the system's table does not change the one OpenSSL uses.
  method.usr_data = const_cast<BIT_STRING_BITNAME*>(zexBitNames(NID_key_usage));
  STACK_OF(CONF_VALUE)* values = X509V3_parse_list("digitalSignature, noSuchBit");
  ASSERT_NE(values, nullptr);
  // The refused extension above may have left errors of its own, which would otherwise be taken
  // for those of the direct call.
  ERR_clear_error();
  EXPECT_EQ(v2i_BIT_STRING_translated(&method, nullptr, values), nullptr);
  sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
  const char* file = nullptr;
  const char* data = nullptr;
  int line = 0, flags = 0;
  unsigned long code = 0, last = 0;
  std::string lastFile, lastData;
  // The reader's error is the earliest; OpenSSL may add its own after it.
  while ((code = ERR_get_error_all(&file, &line, nullptr, &data, &flags)) != 0) {
    // The queue gives the oldest error first, so the test on last keeps the first match, while the
    // loop still empties the queue.
    if (ERR_GET_LIB(code) == ERR_LIB_X509V3 && ERR_GET_REASON(code) == X509V3_R_UNKNOWN_BIT_STRING_ARGUMENT &&
        last == 0) {
      last = code;
      lastFile = file != nullptr ? file : "";
      // The data is text only when ERR_TXT_STRING is set, so the flag is checked before the
      // pointer is used as a string.
      lastData = (flags & ERR_TXT_STRING) != 0 && data != nullptr ? data : "";
    }
  }
  ASSERT_NE(last, 0u) << "no unknown-bit error was raised";
  // The reader reports this name where OpenSSL would give a source file, so the error can be told
  // from one raised by OpenSSL's own bit-string reader.
  EXPECT_EQ(lastFile, "v3_bitst_ref");
  EXPECT_NE(lastData.find("name:noSuchBit"), std::string::npos) << lastData;
}

// Language switches while another thread shows key usages: the system's copies
// of the extension methods are written under the switch, and every text seen
// is whole, in one language or the other.
TEST_F(ExtTest, ConcurrentLanguageSwitchAndExtensionTexts) {
  x509v3ext usage(NID_key_usage, TCString("critical,digitalSignature,keyCertSign"), nullptr);
  ASSERT_TRUE(usage.isValid());
  const std::string before = text(usage.getValue(false));
  std::atomic<bool> stop{false};
  // shown tells the main thread that the viewer is making progress, and torn counts bad texts.
  // Both are atomic because the two threads use them at the same time.
  std::atomic<int> shown{0}, torn{0};
  std::thread viewer([&] {
    while (!stop.load()) {
      const std::string t = text(usage.getValue(false));
      // Two bits are set, so a whole text in either language has a separator; one without it was
      // caught half-written.
      if (t.find(", ") == std::string::npos) torn.fetch_add(1);
      shown.fetch_add(1);
    }
  });
  {
    for (int i = 0; i < 4; ++i) {
      // Each pass switches twice: to Ukrainian here and back when the object goes out of scope.
      // The checks are EXPECT and not ASSERT, since an early return would destroy the running
      // thread object and end the program.
      zextest::UkrainianBitNames lang;
      EXPECT_TRUE(lang.ok());
      EXPECT_EQ(text(usage.getValue(false)), "Цифровий підпис, Підпис сертифікатів");
    }
  }
  // The view goes on until it has seen texts after the last switch too.
  const int seen = shown.load();
  while (shown.load() < seen + 2) std::this_thread::yield();
  stop = true;
  // The thread uses usage and the counters by reference, so it has to end before they are checked
  // for the last time and go out of scope.
  viewer.join();
  EXPECT_EQ(torn.load(), 0);
  // With the last language object gone, the text must no longer be the Ukrainian one.
  EXPECT_NE(text(usage.getValue(false)), "Цифровий підпис, Підпис сертифікатів");
  EXPECT_FALSE(before.empty());
}

}  // namespace
