// The certificate: issuing and verifying with ECDSA and DSTU 4145 keys, the
// CA test of an issuer, validity cut to the issuer's, the start-certificate
// rules, status words, revocation marks, expiry warnings and the view.
#include "zex/ZeX509.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "ZeX509_testkit.h"
#include "zelrtl2/datetime.h"

using namespace zextest;

namespace {

std::string derOf(TZeX509& cert) {
  int len = 0;
  unsigned char* der = cert.i2d(&len);
  std::string bytes(der != nullptr ? reinterpret_cast<char*>(der) : "", der != nullptr ? static_cast<size_t>(len) : 0);
  OPENSSL_free(der);
  return bytes;
}

// A self-issued root and a leaf it issued, with keys of the parameter's kind.
class Certificate : public ::testing::TestWithParam<KeyKind> {
 protected:
  static void SetUpTestSuite() { startCore(); }
  void SetUp() override {
    if (GetParam() == KeyKind::Dstu && !haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    root = std::make_unique<Holder>(CertSpec{"Root CA", true, "critical,keyCertSign,cRLSign", 1}, GetParam());
    leaf = std::make_unique<Holder>(CertSpec{"Leaf", false, "critical,digitalSignature", 2}, GetParam());
    ASSERT_TRUE(*root && *leaf);
    ASSERT_EQ(root->selfIssue(), ZEX_OK);
    ASSERT_EQ(leaf->issueBy(*root), ZEX_OK);
  }
  std::unique_ptr<Holder> root, leaf;
};

INSTANTIATE_TEST_SUITE_P(Keys, Certificate, ::testing::Values(KeyKind::Ecdsa, KeyKind::Dstu),
                         [](const auto& info) { return std::string(kindName(info.param)); });

TEST_P(Certificate, SelfIssuedRootAndLeafVerify) {
  Holder& root = *this->root;
  Holder& leaf = *this->leaf;
  EXPECT_FALSE(root.cert->empty());
  EXPECT_TRUE(root.cert->isRootCA());
  EXPECT_FALSE(leaf.cert->isCA());
  EXPECT_EQ(root.cert->x509verify(root.cert.get()), ZEX_OK);
  EXPECT_EQ(leaf.cert->x509verify(root.cert.get()), ZEX_OK);
  // The leaf's authority key identifier names the root's key.
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(leaf.cert->getIssuerSubjectKeyID(), root.cert->getSubjectKeyIdRef()), 0);
  EXPECT_EQ(leaf.cert->getStatus(), ZEX_CERT_VALID);
  // The self-issued certificate went into the service object's store.
  ASSERT_NE(root.csp.getSelfCrt(), nullptr);
  EXPECT_EQ(X509_cmp(root.csp.getSelfCrt()->getCert(), root.cert->getCert()), 0);

  // DER round trip keeps the certificate and its signature.
  std::string der = derOf(*leaf.cert);
  TZeX509 copy(der.data(), static_cast<int>(der.size()));
  EXPECT_EQ(X509_cmp(copy.getCert(), leaf.cert->getCert()), 0);
  EXPECT_EQ(copy.x509verify(root.cert.get()), ZEX_OK);
}

TEST_P(Certificate, WrongIssuerOrSignatureIsRefused) {
  Holder& root = *this->root;
  Holder& leaf = *this->leaf;
  Holder other({"Other CA", true, "critical,keyCertSign", 3}, GetParam());
  ASSERT_EQ(other.selfIssue(), ZEX_OK);

  EXPECT_EQ(leaf.cert->x509verify(other.cert.get()), ZEX_E_CERT_RIGHTS);
  EXPECT_EQ(leaf.cert->verify(other.cert->getPubKey()), ZEX_E_VERIFY);
  EXPECT_EQ(leaf.cert->verify(nullptr), ZEX_E_NO_KEY);

  // One changed byte of the signed part breaks the signature.
  std::string bytes = derOf(*leaf.cert);
  size_t at = bytes.find("Leaf");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  TZeX509 forged(bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_NE(forged.getCert(), nullptr);
  EXPECT_EQ(forged.x509verify(root.cert.get()), ZEX_E_VERIFY);
}

// Parameters in the outer signature algorithm only: accepted for DSTU 4145,
// whose verification takes them from the key, refused for anything else.
TEST_P(Certificate, ParametersOnlyInTheOuterAlgorithm) {
  const X509_ALGOR* outer = nullptr;
  X509_get0_signature(nullptr, &outer, leaf->cert->getCert());
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, outer);
  X509_ALGOR_set0(const_cast<X509_ALGOR*>(outer), OBJ_dup(obj), V_ASN1_NULL, nullptr);
  std::string der = derOf(*leaf->cert);
  TZeX509 changed(der.data(), static_cast<int>(der.size()));
  ASSERT_NE(changed.getCert(), nullptr);
  EXPECT_EQ(changed.x509verify(root->cert.get()), GetParam() == KeyKind::Dstu ? ZEX_OK : ZEX_E_VERIFY);
}

TEST_P(Certificate, IssuerMustBeCA) {
  Holder& leaf = *this->leaf;
  Holder below({"Below leaf", false, "critical,digitalSignature", 3}, GetParam());
  // The leaf key signs a certificate naming the leaf as issuer: the signature
  // holds, but a key without CA rights vouches for nobody.
  below.cert->setIssuerName(leaf.cert->getSubjectName());
  ASSERT_EQ(below.cert->sign(&leaf.csp), ZEX_OK);
  EXPECT_EQ(below.cert->verify(leaf.cert->getPubKey()), ZEX_OK);
  EXPECT_EQ(below.cert->x509verify(leaf.cert.get()), ZEX_E_CERT_RIGHTS);
  // And the leaf cannot issue through the issuing call either.
  EXPECT_EQ(below.issueBy(leaf), ZEX_E_CERT_RIGHTS);
}

TEST_P(Certificate, StockOpenSSLVerifiesThePair) {
  Holder& root = *this->root;
  Holder& leaf = *this->leaf;
  // ctest runs each case in a process of its own, side by side.
  std::string dir = ::testing::TempDir() + "zex_" + kindName(GetParam()) + "_" + std::to_string(getpid()) + "_";
  std::string rootPem = dir + "root.pem", leafPem = dir + "leaf.pem", out = dir + "verify.txt";
  ASSERT_TRUE(root.cert->write(rootPem.c_str(), true));
  ASSERT_TRUE(leaf.cert->write(leafPem.c_str(), true));
  std::string engine = GetParam() == KeyKind::Dstu ? std::string("-engine ") + ZE_BIN_DIR + "/ZeEngine.so " : "";
  std::string env;
#ifdef ZE_ASAN_RUNTIME
  env = "LD_PRELOAD=" ZE_ASAN_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ";
#endif
  std::string cmd = env + "openssl verify " + engine + "-CAfile " + rootPem + " " + leafPem + " > " + out + " 2>&1";
  int rc = std::system(cmd.c_str());
  std::string text;
  if (FILE* f = std::fopen(out.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof(buf), f)) text += buf;
    std::fclose(f);
  }
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find(": OK"), std::string::npos) << text;
  // The PEM files read back as certificates.
  TZeX509 reread{TCString(leafPem)};
  EXPECT_EQ(X509_cmp(reread.getCert(), leaf.cert->getCert()), 0);
  for (const auto& f : {rootPem, leafPem, out}) std::remove(f.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Rules that do not depend on the key algorithm run with ECDSA keys.

namespace {

class CertRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }
  void SetUp() override {
    root = std::make_unique<Holder>(CertSpec{"Root CA", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Ecdsa);
    ASSERT_TRUE(*root);
    ASSERT_EQ(root->selfIssue(30, 365), ZEX_OK);
  }
  std::unique_ptr<Holder> root;
};

struct CutCase {
  const char* name;
  int nbDays, naDays;  // requested, relative to now
  int expected;        // resetTimes
};

TEST_F(CertRules, ValidityIsCutToTheIssuers) {
  const CutCase cases[] = {
      {"inside", -1, 100, 0},
      {"ends later", -1, 400, 1},
      {"starts earlier", -40, 100, 2},
      {"both", -40, 400, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Holder leaf({"Leaf", false, "critical,digitalSignature", 7}, KeyKind::Ecdsa);
    time_t now = std::time(nullptr);
    leaf.cert->setNotBefore(TCASN1Time(now + c.nbDays * kDay));
    leaf.cert->setNotAfter(TCASN1Time(now + c.naDays * kDay));
    EXPECT_EQ(leaf.cert->resetTimes(root->cert.get()), c.expected);
    EXPECT_LE(leaf.cert->getNotAfter_time(), root->cert->getNotAfter_time());
    EXPECT_GE(leaf.cert->getNotBefore_time(), root->cert->getNotBefore_time());
    // Issuing applies the same cut.
    Holder issued({"Issued", false, "critical,digitalSignature", 8}, KeyKind::Ecdsa);
    ASSERT_EQ(issued.issueBy(*root, c.nbDays, c.naDays), ZEX_OK);
    EXPECT_LE(issued.cert->getNotAfter_time(), root->cert->getNotAfter_time());
    EXPECT_GE(issued.cert->getNotBefore_time(), root->cert->getNotBefore_time());
  }
  EXPECT_EQ(root->cert->resetTimes(nullptr), -1);
}

TEST_F(CertRules, StartCertificateRules) {
  // A start certificate never issues, even when it is a CA.
  Holder startCa({"Start CA", true, "critical,keyCertSign", 2}, KeyKind::Ecdsa);
  ASSERT_TRUE(startCa.cert->setTemporary());
  ASSERT_EQ(startCa.issueBy(*root), ZEX_OK);
  EXPECT_TRUE(startCa.cert->isStart());
  EXPECT_EQ(startCa.cert->getStatus(), ZEX_CERT_START);
  Holder refused({"Refused", false, "critical,digitalSignature", 3}, KeyKind::Ecdsa);
  EXPECT_EQ(refused.issueBy(startCa), ZEX_E_CERT_RIGHTS);
  EXPECT_TRUE(refused.cert->empty());

  // Not a CA and no right to issue start certificates: refused.
  Holder plain({"Plain", false, "critical,digitalSignature", 4}, KeyKind::Ecdsa);
  ASSERT_EQ(plain.issueBy(*root), ZEX_OK);
  Holder notIssued({"Not issued", false, "critical,digitalSignature", 5}, KeyKind::Ecdsa);
  EXPECT_EQ(notIssued.issueBy(plain), ZEX_E_CERT_RIGHTS);
  EXPECT_TRUE(notIssued.cert->empty());

  // An issuer of start certificates that is not a CA issues temporary ones,
  // and they verify against it; an ordinary certificate signed by it does not.
  Holder starter({"Starter", false, "critical,digitalSignature", 6}, KeyKind::Ecdsa);
  ASSERT_TRUE(starter.cert->addEKUFlag(zexNid(zexobj::issueStartCerts)));
  ASSERT_EQ(starter.issueBy(*root), ZEX_OK);
  EXPECT_TRUE(starter.cert->issueStartCerts());
  Holder temp({"Temporary", false, "critical,digitalSignature", 7}, KeyKind::Ecdsa);
  ASSERT_EQ(temp.issueBy(starter), ZEX_OK);
  EXPECT_TRUE(temp.cert->isStart());
  EXPECT_EQ(temp.cert->x509verify(starter.cert.get()), ZEX_OK);
  EXPECT_TRUE(temp.cert->delTemporary());
  EXPECT_FALSE(temp.cert->isStart());
  EXPECT_EQ(temp.cert->x509verify(starter.cert.get()), ZEX_E_CERT_RIGHTS);
}

struct StatusCase {
  const char* name;
  int nbDays, naDays;
  bool start;
  int reason;  // -1 none
  int status;
  int dbStatus;
};

TEST_F(CertRules, StatusWords) {
  const StatusCase cases[] = {
      {"valid", -1, 10, false, -1, 0x2002, 0x2002},
      {"not yet valid", 2, 10, false, -1, 0x2001, 0x2001},
      {"expired", -10, -2, false, -1, 0x2006, 0x2006},
      {"start", -1, 10, true, -1, 0x2008, 0x2002},
      {"start blocked", -1, 10, true, 6, 0x2004, 0x2102},
      {"start revoked", -1, 10, true, 1, 0x2005, 0x2005},
      {"valid blocked", -1, 10, false, 6, 0x2004, 0x2102},
      {"expired revoked", -10, -2, false, 1, 0x2006, 0x2005},
      {"not yet valid blocked", 2, 10, false, 6, 0x2001, 0x2101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Holder h({"Subject", false, "critical,digitalSignature", 9}, KeyKind::Ecdsa);
    if (c.start) h.cert->setTemporary();
    time_t now = std::time(nullptr);
    h.cert->setNotBefore(TCASN1Time(now + c.nbDays * kDay));
    h.cert->setNotAfter(TCASN1Time(now + c.naDays * kDay));
    h.cert->setRevoked(c.reason, 0);
    EXPECT_EQ(h.cert->getStatus(), c.status);
    EXPECT_EQ(h.cert->status(), c.status);
    EXPECT_EQ(h.cert->getDBStatus(), c.dbStatus);
  }
}

TEST_F(CertRules, StatusAtAGivenTime) {
  Holder h({"Subject", false, "critical,digitalSignature", 9}, KeyKind::Ecdsa);
  time_t nb = h.cert->getNotBefore_time(), na = h.cert->getNotAfter_time();
  EXPECT_EQ(h.cert->getStatusAt(nb - 1), ZEX_CERT_NOT_YET_VALID);
  EXPECT_EQ(h.cert->getStatusAt(nb), ZEX_CERT_VALID);
  EXPECT_EQ(h.cert->getStatusAt(na), ZEX_CERT_VALID);
  EXPECT_EQ(h.cert->getStatusAt(na + 1), ZEX_CERT_EXPIRED);
  EXPECT_EQ(h.cert->status(), 0);  // asking at a time stores nothing
}

TEST_F(CertRules, RevocationMark) {
  Holder h({"Subject", false, "critical,digitalSignature", 9}, KeyKind::Ecdsa);
  h.cert->setRevoked(1, 12345);
  EXPECT_TRUE(h.cert->isRevoked());
  EXPECT_EQ(h.cert->revoked_t(), 12345);
  h.cert->setRevoked(8, 777);  // renewal clears the mark
  EXPECT_FALSE(h.cert->isRevoked());
  EXPECT_EQ(h.cert->revoked_t(), 0);
  h.cert->setRevoked(6, 0);  // no date: today
  EXPECT_NEAR(static_cast<double>(h.cert->revoked_t()), static_cast<double>(today()), 5.0);
  h.cert->setStatus(0x2102);  // a database status of a blocked certificate keeps the date
  h.cert->setRevoked(-1, 555);
  EXPECT_FALSE(h.cert->isRevoked());
  EXPECT_EQ(h.cert->revoked_t(), 555);

  // A copy takes the mark but not its date.
  ASSERT_EQ(h.issueBy(*root), ZEX_OK);
  h.cert->setRevoked(6, 999);
  TZeX509 copy(*h.cert);
  EXPECT_EQ(copy.getRevokeReasonCode(), 6);
  EXPECT_EQ(copy.revoked_t(), 0);
  EXPECT_EQ(X509_cmp(copy.getCert(), h.cert->getCert()), 0);
  EXPECT_NE(copy.getCert(), h.cert->getCert());

  // A certificate not signed yet is copied with all its parts.
  Holder draft({"Draft", false, "critical,keyAgreement", 10}, KeyKind::Ecdsa);
  draft.cert->setTemporary();
  TZeX509 draftCopy(*draft.cert);
  ASSERT_NE(draftCopy.getCert(), nullptr);
  EXPECT_TRUE(draftCopy.empty());
  EXPECT_EQ(X509_NAME_cmp(draftCopy.getSubjectName(), draft.cert->getSubjectName()), 0);
  EXPECT_EQ(X509_get_ext_count(draftCopy.getCert()), X509_get_ext_count(draft.cert->getCert()));
  EXPECT_TRUE(draftCopy.isStart());
  EXPECT_EQ(ASN1_INTEGER_get(draftCopy.serialNumber()), 10);
}

TEST_F(CertRules, ExpiryWarnings) {
  struct Case {
    int naDays, days;
    bool expired;
    ZEXSTATUS code;
  } cases[] = {
      {-1, 0, true, ZEX_E_KEYS_EXPIRED},      // ended
      {5, 0, false, ZEX_OK},                  // still valid today
      {10, -1, true, ZEX_W_KEYS_EXPIRE_SOON}, // within the default 14 warning days
      {20, -1, false, ZEX_OK},
      {20, 30, true, ZEX_W_KEYS_EXPIRE_SOON},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.naDays * 100 + c.days);
    Holder h({"Subject", false, "critical,digitalSignature", 9}, KeyKind::Ecdsa);
    h.cert->setNotAfter(TCASN1Time(std::time(nullptr) + c.naDays * kDay));
    EXPECT_EQ(h.cert->isExpired(c.days), c.expired);
    TCString text;
    EXPECT_EQ(h.cert->isExpired_str(text, c.days), c.code);
    EXPECT_EQ(text.isEmpty(), !c.expired);
    if (c.expired) { EXPECT_NE(text.pos("Subject"), -1) << text.c_str(); }
  }
}

TEST_F(CertRules, FlagsFromExtensions) {
  EXPECT_EQ(root->cert->getFlags() & 0x3000401u, 0x3000401u);  // root CA
  EXPECT_TRUE(root->cert->getFlags() & ZEX_FLAG_ISSUES_CRLS);
  Holder ka({"Key agreement", false, "critical,keyAgreement", 3}, KeyKind::Ecdsa);
  ASSERT_EQ(ka.issueBy(*root), ZEX_OK);
  EXPECT_TRUE(ka.cert->getFlags() & ZEX_FLAG_KEY_AGREEMENT);
  EXPECT_FALSE(ka.cert->getFlags() & ZEX_FLAG_SIGNATURE);
  EXPECT_TRUE(ka.cert->isActiveEncodeKey());
  Holder ts({"Stamps", false, "critical,digitalSignature", 4}, KeyKind::Ecdsa);
  addExt(ts.cert->getCert(), NID_ext_key_usage, "timeStamping,OCSPSigning");
  EXPECT_TRUE(ts.cert->addEKUFlag(zexNid(zexobj::regRequests)));
  EXPECT_EQ(ts.cert->getFlags() & (0x20u | 0x200000u | 0x2u | ZEX_FLAG_SIGNATURE),
            0x20u | 0x200000u | 0x2u | ZEX_FLAG_SIGNATURE);
  EXPECT_TRUE(ts.cert->canSignRequests());
  EXPECT_FALSE(ts.cert->canSignRevRequests());
}

TEST_F(CertRules, DecodingFailuresLeaveNoCertificate) {
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  TZeX509 bad(junk, sizeof(junk));
  EXPECT_EQ(bad.getCert(), nullptr);
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(bad.getStatus(), 0);
  EXPECT_FALSE(bad.isExpired(0));
  TCString html;
  bad.getView(html);
  EXPECT_EQ(html, "????");

  // A PEM read that finds nothing leaves the object as it was.
  BIO* bio = BIO_new_mem_buf("no certificate here", -1);
  EXPECT_FALSE(root->cert->pem_read(bio));
  BIO_free(bio);
  EXPECT_FALSE(root->cert->empty());

  TZeX509 unsigned_;
  TCString none;
  unsigned_.getView(none);
  EXPECT_NE(none.pos("Сертификат отсутствует"), -1);
}

TEST_F(CertRules, ReferenceLeavesTheCertificateToItsOwner) {
  X509* x = root->cert->get(true);
  {
    TZeX509Ref ref(x);
    EXPECT_EQ(ref.getCert(), x);
    EXPECT_TRUE(ref.isRootCA());
    ref.free();
    EXPECT_EQ(ref.getCert(), nullptr);
  }
  {
    TZeX509Ref ref(x);
  }
  EXPECT_EQ(X509_cmp(x, root->cert->getCert()), 0);  // still alive
  X509_free(x);
}

// What a reference loads or is given after it was made is its own: it frees
// that one (the leak checker sees one it does not), never the borrowed one.
TEST_F(CertRules, ReferenceFreesWhatItLoadsItself) {
  X509* borrowed = root->cert->get(true);
  const std::string der = derOf(*root->cert);
  BIO* pemOut = BIO_new(BIO_s_mem());
  ASSERT_TRUE(root->cert->pem_write(pemOut));
  char* pemData = nullptr;
  const std::string pem(pemData, static_cast<size_t>(BIO_get_mem_data(pemOut, &pemData)));
  BIO_free(pemOut);

  struct Case {
    const char* name;
    bool (*load)(TZeX509Ref& ref, const std::string& der, const std::string& pem);
  } cases[] = {
      {"d2i",
       [](TZeX509Ref& ref, const std::string& der, const std::string&) {
         return ref.d2i(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size())) != nullptr;
       }},
      {"setCert",
       [](TZeX509Ref& ref, const std::string& der, const std::string&) {
         const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
         ref.setCert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
         return ref.getCert() != nullptr;
       }},
      {"pem_read",
       [](TZeX509Ref& ref, const std::string&, const std::string& pem) {
         BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
         const bool ok = ref.pem_read(bio);
         BIO_free(bio);
         return ok;
       }},
      {"clean",
       [](TZeX509Ref& ref, const std::string&, const std::string&) {
         ref.clean();
         return ref.getCert() != nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (X509* over : {borrowed, static_cast<X509*>(nullptr)}) {
      TZeX509Ref ref(over);
      ASSERT_TRUE(c.load(ref, der, pem));
      EXPECT_NE(ref.getCert(), borrowed);
    }
    EXPECT_EQ(X509_cmp(borrowed, root->cert->getCert()), 0);  // still alive
  }
  X509_free(borrowed);
}

TEST_F(CertRules, CaptionWithoutSerialNumberKeepsTheSeparator) {
  EXPECT_EQ(root->cert->getCaption(), TCString("Root CA, "));
}

TEST_F(CertRules, SameCAByIssuerSerial) {
  // Issuers whose serialNumber values differ only in "UA-" and after the first "-".
  auto withIssuerSerial = [](const char* serial) {
    auto cert = std::make_unique<TZeX509>();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_NID(name, NID_serialNumber, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(serial), -1, -1, 0);
    cert->setIssuerName(name);
    X509_NAME_free(name);
    return cert;
  };
  auto a = withIssuerSerial("UA-12345678-2019");
  auto b = withIssuerSerial("12345678-2020");
  auto c = withIssuerSerial("UA-87654321-2019");
  EXPECT_TRUE(a->issuedBySameCA(b.get()));
  EXPECT_FALSE(a->issuedBySameCA(c.get()));
  EXPECT_EQ(stripLDP_dn("ldap://host/CN=CA,O=Org?certificateRevocationList"), "CN=CA,O=Org");
}

// A write that cannot make its file answers false in both forms. (Whole-file
// writes replace the file through a new one, so a device path is no test here.)
TEST_F(CertRules, FailedWriteAnswersFalse) {
  EXPECT_FALSE(root->cert->write("/nonexistent-dir/root.pem", true));
  EXPECT_FALSE(root->cert->write("/nonexistent-dir/root.cer", false));
}

// Extension values come from outside parties: the view shows them as text.
TEST_F(CertRules, ViewEscapesExtensionValues) {
  Holder h({"Marked", false, "critical,digitalSignature", 30}, KeyKind::Ecdsa);
  ASSERT_TRUE(h);
  addExt(h.cert->getCert(), NID_subject_alt_name, "email:<b>x</b>@ua");
  ASSERT_EQ(h.issueBy(*root), ZEX_OK);
  TCString html;
  h.cert->getView(html);
  EXPECT_NE(html.pos("&lt;b&gt;x&lt;/b&gt;@ua"), -1) << html.c_str();
  EXPECT_EQ(html.pos("<b>x</b>"), -1);
}

// An issuer of certificates has basic constraints with cA TRUE and, where a key
// usage is present, keyCertSign in it (RFC 5280). Key usage bits written in the
// byte order some national software uses (in the string's last byte) count too.
TEST_F(CertRules, IssuerNeedsCaConstraintsAndKeyCertSign) {
  using Der = std::vector<uint8_t>;
  const Der lastByteCertSign = {0x03, 0x05, 0x01, 0x00, 0x00, 0x00, 0x06};  // keyCertSign, cRLSign
  const Der lastByteCrlSign = {0x03, 0x05, 0x01, 0x00, 0x00, 0x00, 0x02};   // cRLSign only
  struct Case {
    const char* name;
    const char* constraints;  // nullptr: none
    const char* keyUsage;     // nullptr: none
    const Der* rawKeyUsage;   // the extension's value as written, when given
    bool issuer;
  } const cases[] = {
      {"CA, no key usage", "critical,CA:TRUE", nullptr, nullptr, true},
      {"CA with keyCertSign", "critical,CA:TRUE", "critical,keyCertSign,cRLSign", nullptr, true},
      {"CA without keyCertSign", "critical,CA:TRUE", "critical,digitalSignature,cRLSign", nullptr, false},
      {"CA:FALSE with keyCertSign", "critical,CA:FALSE", "critical,digitalSignature,keyCertSign,cRLSign", nullptr,
       false},
      {"keyCertSign without constraints", nullptr, "critical,keyCertSign", nullptr, false},
      {"signing key", nullptr, "critical,digitalSignature", nullptr, false},
      {"no extensions", nullptr, nullptr, nullptr, false},
      {"CA, keyCertSign in the last byte", "critical,CA:TRUE", nullptr, &lastByteCertSign, true},
      {"CA, the last byte without keyCertSign", "critical,CA:TRUE", nullptr, &lastByteCrlSign, false},
      {"CA:FALSE, keyCertSign in the last byte", "critical,CA:FALSE", nullptr, &lastByteCertSign, false},
  };
  long serial = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CertSpec spec{"Issuer", false, c.keyUsage, serial++};
    spec.constraints = c.constraints;
    Holder issuer(spec, KeyKind::Ecdsa);
    ASSERT_TRUE(issuer);
    if (c.rawKeyUsage != nullptr) addRawExt(issuer.cert->getCert(), NID_key_usage, true, *c.rawKeyUsage);
    ASSERT_EQ(issuer.selfIssue(), ZEX_OK);
    EXPECT_EQ(issuer.cert->isIssuerCA(), c.issuer);
    EXPECT_EQ(issuer.cert->isCA(), c.issuer) << "one rule";
    EXPECT_EQ(issuer.cert->canSign(true), c.issuer) << "one rule";
    EXPECT_EQ(issuer.cert->x509verify(issuer.cert.get()), c.issuer ? ZEX_OK : ZEX_E_CERT_RIGHTS);

    // A certificate its key signed: the signature is sound, the issuer's right decides.
    Holder subject({"Subject", false, "critical,digitalSignature", serial++}, KeyKind::Ecdsa);
    ASSERT_TRUE(subject);
    subject.cert->setIssuerName(issuer.cert->getSubjectName());
    ASSERT_EQ(subject.cert->sign(&issuer.csp), ZEX_OK);
    EXPECT_EQ(subject.cert->verify(issuer.cert->getPubKey()), ZEX_OK);
    EXPECT_EQ(subject.cert->x509verify(issuer.cert.get()), c.issuer ? ZEX_OK : ZEX_E_CERT_RIGHTS);
    // Issuing asks the same.
    Holder issued({"Issued", false, "critical,digitalSignature", serial++}, KeyKind::Ecdsa);
    ASSERT_TRUE(issued);
    EXPECT_EQ(issued.issueBy(issuer), c.issuer ? ZEX_OK : ZEX_E_CERT_RIGHTS);
  }
}

// A certificate holding a big-endian DSTU 4145 key hands out the little-endian
// key, keeps its stored form, and still verifies signatures made in its own form.
TEST_F(CertRules, BigEndianKeyComesOutLittleEndian) {
  if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
  EVP_PKEY* key = makeKey(KeyKind::Dstu);
  ASSERT_NE(key, nullptr);
  EVP_PKEY* be = dstuKeyInOrder(key, NID_dstu4145be);
  ASSERT_NE(be, nullptr);
  auto made = newCert(CertSpec{"Big-endian root", true, "critical,keyCertSign", 9}, be);
  X509* x = made->getCert();
  X509_set_issuer_name(x, X509_get_subject_name(x));
  TCPrivateEVPKey signer(be, true);
  ASSERT_GT(X509_sign(x, be, signer.sign_md()), 0);
  EXPECT_EQ(X509_get_signature_nid(x), NID_dstu4145be);
  unsigned char* der = nullptr;
  const int len = i2d_X509(x, &der);
  ASSERT_GT(len, 0);
  TZeX509 cert(der, len);
  OPENSSL_free(der);

  EVP_PKEY* pub = cert.getPubKey();
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(pub), NID_dstu4145le);
  EXPECT_EQ(EVP_PKEY_eq(pub, key), 1);
  EXPECT_EQ(cert.getPubKey(), pub);  // cached
  ASN1_OBJECT* stored = nullptr;
  ASSERT_EQ(X509_PUBKEY_get0_param(&stored, nullptr, nullptr, nullptr, cert.getX509_PUBKEY()), 1);
  EXPECT_EQ(OBJ_obj2nid(stored), NID_dstu4145be);
  EXPECT_EQ(cert.x509verify(&cert), ZEX_OK);
  // The little-endian key of another holder does not verify it.
  EVP_PKEY* other = makeKey(KeyKind::Dstu);
  EXPECT_EQ(cert.verify(other), ZEX_E_VERIFY);
  EVP_PKEY_free(other);
  EVP_PKEY_free(be);
  EVP_PKEY_free(key);
}

TEST_F(CertRules, ViewOfACertificate) {
  Holder h({"Viewed", false, "critical,digitalSignature", 0x1234}, KeyKind::Ecdsa);
  ASSERT_EQ(h.issueBy(*root, 2, 100), ZEX_OK);  // not yet valid: start date in green
  h.cert->getStatus();
  TCString html;
  h.cert->getView(html, false, nullptr);
  EXPECT_TRUE(html.startsWith("<body rigthmargin=\"10\">"));
  EXPECT_TRUE(html.endsWith("</body>"));
  EXPECT_NE(html.pos("Viewed"), -1);
  EXPECT_NE(html.pos("1234 (4660)"), -1);
  EXPECT_NE(html.pos("<font color =\"green\">"), -1);
  EXPECT_NE(html.pos("Сертифицирован"), -1);  // status row
  EXPECT_NE(html.pos(zexObjectCaption(NID_subject_key_identifier)), -1);
  EXPECT_NE(html.pos("<font color=\"red\"><b>!</b></font>"), -1);  // the critical key usage
  TCString printed;
  h.cert->getView(printed, true, "Title");
  EXPECT_NE(printed.pos("<b>Title</b>"), -1);
  EXPECT_EQ(printed.pos("Сертифицирован"), -1);  // no status row on paper
}

}  // namespace
