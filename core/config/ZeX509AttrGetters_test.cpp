// Attribute getters: the default names over the test PKI's user certificate and
// CRL and over a certificate built here, the "subj."/"iss." forms, lists and
// the registry's replacement and reset.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "../x509/ZeX509_testkit.h"
#include "zex/ZeX509AttrGetters.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeX509Req.h"

namespace {

// Compares the text that getX509Par and getX509Arg return with fixed strings or with the raw DER,
// for a certificate, a CRL and a request. The getter registry is shared by the whole process, so
// the fixture refills it before its tests run and a replaced getter cannot leak into the next one.
// Sample files are looked up under ZE_SHARED_DIR, or under "../shared" relative to the working
// directory when the variable is unset. Objects that need particular names or codes are built in
// memory with OpenSSL, signed and then queried like the samples.
std::string samplePath(const char* name) {
  const char* dir = std::getenv("ZE_SHARED_DIR");
  return std::string(dir ? dir : "../shared") + "/vectors/samples/" + name;
}

// Binary mode keeps the bytes exact for comparison with DER. A file that cannot be opened yields
// an empty string, not an error.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Shared by the certificate and CRL tests, whose samples have the same issuer. The comparison is
// byte for byte, so Latin and Cyrillic letters that look alike must stay exactly as typed.
const char* const kIssuerLine =
    "ST=Дніпропетровська,L=Днiпропетровськ,C=UA,serialNumber=UA-123456789-4312,CN=ЦСК ТЕСТ,OU=ЦСК,O=ТЕСТ";

// An unanswered name comes back as an empty string, so an expected "" means that the object has no
// such value or that no getter serves it.
std::string par(const char* name, const TZeX509Base* o) { return getX509Par(TCString(name), o).str(); }

class AttrGetters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zextest::startCore(); }
  void SetUp() override { initDefXAttrGetters(); }
};

// A self-issued ECDSA certificate whose subject carries the prefixed codes and
// an e-mail, with the codes also as directory attributes.
struct Coded {
  // Declared before cert on purpose: members are destroyed in reverse order, so the certificate,
  // which is given a pointer to this csp, goes first.
  TZeXMemCsp csp;
  std::unique_ptr<TZeX509> cert;
};

// The subject codes differ from the directory attribute codes (1234567890 against 2222222222 for
// TIN), so the returned value shows which source answered. With prefixed false the subject carries
// no codes at all.
std::unique_ptr<Coded> codedHolder(bool prefixed) {
  EVP_PKEY* key = zextest::makeKey(zextest::KeyKind::Ecdsa);
  X509* x = X509_new();
  X509_set_version(x, 2);
  // 255 distinguishes decimal from hexadecimal output: the getter must print "255", not "FF".
  ASN1_INTEGER_set(X509_get_serialNumber(x), 255);
  X509_NAME* name = X509_get_subject_name(x);
  auto add = [&](int nid, const char* v) {
    // The first -1 lets OpenSSL measure the string, the second appends the entry at the end, and 0
    // puts it into an RDN of its own. Insertion order therefore fixes the order of the printed
    // name.
    X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(v), -1, -1, 0);
  };
  add(NID_commonName, "Коваль Олена");
  add(NID_countryName, "UA");
  if (prefixed) {
    add(NID_serialNumber, "TINUA-1234567890");
    add(NID_organizationIdentifier, "NTRUA-87654321");
  }
  add(NID_pkcs9_emailAddress, "olena@example.ua");
  X509_set_pubkey(x, key);
  time_t now = std::time(nullptr);
  X509_time_adj_ex(X509_getm_notBefore(x), 0, 0, &now);
  X509_time_adj_ex(X509_getm_notAfter(x), 30, 0, &now);
  // "hash" derives the identifier from the public key, so this has to follow X509_set_pubkey.
  zextest::addExt(x, NID_subject_key_identifier, "hash");
  auto h = std::make_unique<Coded>();
  h->cert = std::make_unique<TZeX509>();
  h->cert->setCert(x);
  TX509v3ExtList list;
  x509v3ext* sda = list.addExt(NID_subject_directory_attributes,
                               TCString("TIN:2222222222,EDRPOU_Code:33333333,unzr:19900101-00001,zelmarPSPNumber:КМ123456"),
                               nullptr);
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
  // here and the pointer is tested again before use.
  EXPECT_TRUE(sda && sda->isValid());
  if (sda) h->cert->addV3ext(*sda, true);
  // The key is filed under the certificate's subject key identifier. This comes after the
  // extensions are added and before mkSelfIssued is called with the csp.
  h->csp.addKey(key, h->cert->getSubjectKeyIdRef());
  h->cert->setCSP(&h->csp);
  EXPECT_EQ(h->cert->mkSelfIssued(&h->csp, static_cast<long>(now - zextest::kDay),
                                  static_cast<long>(now + 30 * zextest::kDay)),
            ZEX_OK);
  return h;
}

}  // namespace

TEST_F(AttrGetters, UserCertificateOfTheTestPki) {
  TZeX509 cert{TCString(samplePath("testpki-userfiz.cer"))};
  ASSERT_NE(cert.getCert(), nullptr);
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      // The subject serialNumber has no "TINUA-" prefix: the directory attribute answers.
      {"TIN", "292431128"},
      {"ext_DRFOUCode", "292431128"},
      {"subjSerial", "9834567812"},
      {"issuerSerial", "UA-123456789-4312"},
      {"x509serialNumber", "405972677036361921061635946126953051494219522"},
      {"x509validityNotBefore", "20130125200000Z"},
      {"x509validityNotAfter", "20230125200000Z"},
      {"x509subjectPublicKeyInfoAlgo", "1.2.804.2.1.1.1.1.3.1.1"},
      {"zelmar509EncodeAlgorithm", "1.2.804.2.1.1.1.1.3.1.1"},
      {"xcrt", "30F5F3D10C8E120FC83EF8673813EBA8EA68E9E28721C02156F3B63EA21CD464"},
      {"subj.CN", "Петров В.О."},
      {"SUBJ.commonName", "Петров В.О."},
      {"iss.2.5.4.3", "ЦСК ТЕСТ"},
      {"CN", "Петров В.О."},  // no getter of that name: the subject entry
      {"subj.", ""},
      {"x509FullcRLDistributionPointURI", ""},  // registered without a getter
      {"email", ""},
      {"EDRPOUCode", ""},
      {"CN + iss.O", "Петров В.О.ТЕСТ"},
  };
  // Streaming the name identifies the failing row, and EXPECT lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(getX509Arg(TCString(c.name), &cert).str(), c.value) << c.name;

  // Raw values: the identifiers' bytes and the DER of the certificate.
  const std::string skid = par("x509subjectKeyIdentifier", &cert);
  // 32 raw bytes become 64 hexadecimal digits, the same text that the "xcrt" row expects.
  EXPECT_EQ(bin2hex(skid.data(), skid.size()).str(), "30F5F3D10C8E120FC83EF8673813EBA8EA68E9E28721C02156F3B63EA21CD464");
  EXPECT_EQ(par("zelmarX509ActiveKeyID", &cert), skid);
  const std::string akid = par("x509authorityKeyIdentifier", &cert);
  EXPECT_EQ(bin2hex(akid.data(), akid.size()).str(), "6379D54CF28D83180CDDB01E26862AF9528FF1E14B9ACA47B83652281AF31B82");
  EXPECT_EQ(par("x509authorityCertSerialNumber", &cert), akid);
  const std::string der = fileBytes(samplePath("testpki-userfiz.cer"));
  for (const char* n : {"userCertificate", "caCertificate", "userCertificate;binary", "caCertificate;binary"})
    EXPECT_EQ(par(n, &cert), der) << n;

  // The names as one line, entries from the last to the first: the order and
  // form of OpenSSL's RFC 2253 printing.
  EXPECT_EQ(par("x509subject", &cert),
            "title=Підприємець,ST=Дніпропетровська,L=Днiпропетровськ,C=UA,serialNumber=9834567812,"
            "GN=Василь Олександрович,SN=Петров,CN=Петров В.О.,OU=Керiвництво,O=Петров Василь Олександрович ФОП");
  EXPECT_EQ(par("x509issuer", &cert), kIssuerLine);
}

TEST_F(AttrGetters, PrefixedCodesAndDirectoryAttributes) {
  for (bool prefixed : {true, false}) {
    auto h = codedHolder(prefixed);
    const TZeX509* c = h->cert.get();
    // With the prefix the subject entry wins and "TINUA-" is cut off, giving 1234567890. Without
    // it the directory attribute supplies 2222222222.
    EXPECT_EQ(par("TIN", c), prefixed ? "1234567890" : "2222222222") << prefixed;
    EXPECT_EQ(par("EDRPOUCode", c), prefixed ? "87654321" : "33333333") << prefixed;
    // The "ext_" names bypass the subject, so their answers are the same in both passes.
    EXPECT_EQ(par("ext_DRFOUCode", c), "2222222222");
    EXPECT_EQ(par("ext_EDRPOUCode", c), "33333333");
    EXPECT_EQ(par("unzr", c), "19900101-00001");
    EXPECT_EQ(par("pspNumber", c), "КМ123456");
    EXPECT_EQ(par("email", c), "olena@example.ua");
    EXPECT_EQ(par("x509serialNumber", c), "255");
    EXPECT_EQ(par("x509subjectPublicKeyInfoAlgo", c), "1.2.840.10045.2.1");
    // The object base reads its codes through the same getters.
    TCString inn;
    // Expected to be the directory attribute's code even when the subject has a prefixed one.
    EXPECT_TRUE(h->cert->get_INNStr(inn, false));
    EXPECT_EQ(inn.str(), "2222222222");
  }
}

TEST_F(AttrGetters, CrlAnswersItsOwnNames) {
  TZeXCrl crl(samplePath("testpki-full.crl").c_str());
  // Stops the test here, because the empty answers expected below would prove nothing on a CRL
  // that failed to load.
  ASSERT_FALSE(crl.empty());
  EXPECT_EQ(par("iss.CN", &crl), "ЦСК ТЕСТ");
  EXPECT_EQ(par("x509issuer", &crl), kIssuerLine);
  // Validity and the encode algorithm are certificates' names only.
  EXPECT_EQ(par("x509validityNotBefore", &crl), "");
  EXPECT_EQ(par("zelmar509EncodeAlgorithm", &crl), "");
  // Despite its name, this attribute returns the DER of whatever object is asked, here the CRL.
  EXPECT_EQ(par("userCertificate", &crl), fileBytes(samplePath("testpki-full.crl")));
  EXPECT_EQ(par("email", &crl), "");
}

TEST_F(AttrGetters, RegistryReplacementAndReset) {
  TZeX509 cert{TCString(samplePath("testpki-userfiz.cer"))};
  // A getter may exist although the certificate has no e-mail: findXGetter reports registration,
  // not whether a value is present.
  EXPECT_NE(findXGetter("email"), nullptr);
  EXPECT_EQ(findXGetter("x509policyInformationIdentifier"), nullptr);
  EXPECT_EQ(findXGetter("no such name"), nullptr);
  addXAttrGetter("email", [](const char* name, TCString& out, const TZeX509Base*) {
    // Echoing the name proves that the getter receives the name that was asked for.
    out = TCString("replaced:") + name;
    return true;
  });
  EXPECT_EQ(par("email", &cert), "replaced:email");
  addXAttrGetter("extra", [](const char*, TCString& out, const TZeX509Base*) {
    out = "x";
    return true;
  });
  EXPECT_EQ(par("extra", &cert), "x");
  // The reset must also drop names added since, not just restore the defaults: "extra" is gone
  // afterwards.
  initDefXAttrGetters();
  EXPECT_EQ(par("email", &cert), "");
  EXPECT_EQ(findXGetter("extra"), nullptr);
  EXPECT_EQ(getX509Par(TCString("TIN"), nullptr).str(), "");
}

TEST(AttrTime, ContentCharactersAsStored) {
  // Epoch second 0 must print with a four-digit year and a closing Z. The check runs before
  // setADTimeMode, so it sees the mode in force until then.
  TCASN1Time t(static_cast<time_t>(0));
  EXPECT_EQ(timeToADFormat(t).str(), "19700101000000Z");
  setADTimeMode(3);
  EXPECT_EQ(getADTimeMode(), 3u);
}

TEST_F(AttrGetters, RequestAnswersItsOwnNames) {
  EVP_PKEY* key = zextest::makeKey(zextest::KeyKind::Ecdsa);
  ASSERT_NE(key, nullptr);
  X509_REQ* x = X509_REQ_new();
  X509_NAME* name = X509_REQ_get_subject_name(x);
  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Запит"), -1, -1, 0);
  X509_NAME_add_entry_by_NID(name, NID_serialNumber, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("TINUA-1112223334"), -1, -1, 0);
  X509_REQ_set_pubkey(x, key);
  // Signing comes after the subject and key are set, since the signature covers both.
  ASSERT_GT(X509_REQ_sign(x, key, EVP_sha256()), 0);
  // With a null pointer i2d_X509_REQ allocates the buffer itself, which is why it is released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int len = i2d_X509_REQ(x, &der);
  ASSERT_GT(len, 0);
  // Copied before the buffer is freed, to serve as the expected DER at the end.
  const std::string derText(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  TZeX509Req req(der, static_cast<unsigned>(len));
  OPENSSL_free(der);
  X509_REQ_free(x);
  EVP_PKEY_free(key);

  EXPECT_EQ(par("subj.CN", &req), "Запит");
  // The TIN getter strips "TINUA-" and the two parts are joined directly.
  EXPECT_EQ(getX509Arg(TCString("CN + TIN"), &req).str(), "Запит1112223334");
  // The printed subject keeps the prefix and lists the entries in reverse order of insertion.
  EXPECT_EQ(par("x509subject", &req), "serialNumber=TINUA-1112223334,CN=Запит");
  EXPECT_EQ(par("x509subjectPublicKeyInfoAlgo", &req), "1.2.840.10045.2.1");
  EXPECT_EQ(par("x509validityNotBefore", &req), "");  // certificates only
  EXPECT_EQ(par("zelmar509EncodeAlgorithm", &req), "");
  EXPECT_EQ(par("userCertificate", &req), derText);
}
