/*
 * Tests the OCSP request and response objects, first alone and then against the responder built
 * into the openssl command-line tool. The first fixture loads a root and a user certificate; the
 * second adds responder keys and an engine configuration in a temporary directory. In the
 * responder tests a request is written to disk, the tool answers it from a one-line index file,
 * and the answer is decoded, read and verified. The last test alters a signed answer to show that
 * its status stays readable while verification fails.
 */
#include "zex/ZeX509Ocsp.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "msgs_testkit.h"
#include "zex/ZeX509.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

using msgstest::Bytes;
using msgstest::TempDir;

// ZE_SHARED_DIR comes from the build as a string literal, so the tests do not depend on the
// working directory.
const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";

// i2d hands over a buffer that must go back through OPENSSL_free. A null buffer becomes an empty
// result, which callers can test.
Bytes der(TCASN1Base& obj) {
  int len = 0;
  unsigned char* p = obj.i2d(&len);
  Bytes out(p, p + (p ? len : 0));
  OPENSSL_free(p);
  return out;
}

// The upper-case hexadecimal of BN_bn2hex is the form that the tool's index file uses for serial
// numbers and that its request listing prints, so the string serves for both.
std::string serialHex(TZeX509& cert) {
  ze::BnPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.getCert()), nullptr));
  char* hex = BN_bn2hex(bn.get());
  std::string s(hex);
  OPENSSL_free(hex);
  return s;
}

// A null identifier gives NID_undef, so a request that was not built shows up as a failed
// comparison and not as a crash.
int hashNid(OCSP_CERTID* id) {
  ASN1_OBJECT* md = nullptr;
  if (id == nullptr || OCSP_id_get0_info(nullptr, &md, nullptr, nullptr, id) != 1) return NID_undef;
  return OBJ_obj2nid(md);
}

// Holds the issuer and the subject that most requests here are made from; both are loaded anew for
// each test.
class OcspTest : public ::testing::Test {
 protected:
  // The system objects and OpenSSL are set up once for the suite, before any certificate is read.
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
  void SetUp() override {
    root = std::make_unique<TZeX509>(TCString(kSamples + "testpki-root.cer"));
    user = std::make_unique<TZeX509>(TCString(kSamples + "testpki-userfiz.cer"));
    ASSERT_NE(root->getCert(), nullptr);
    ASSERT_NE(user->getCert(), nullptr);
  }
  std::unique_ptr<TZeX509> root, user;
};

// An object without content must answer each query with its own "nothing here" code, and verify
// must refuse even when given a usable certificate.
TEST_F(OcspTest, EmptyObjects) {
  TZeXOCSPResponse resp;
  EXPECT_EQ(resp.getClass(), ZEX_KIND_OCSP_RESP);
  EXPECT_EQ(resp.status(), ZEX_OCSP_NO_RESPONSE);
  EXPECT_EQ(std::string(getOCSPRespStatusText(resp.status()).c_str()), "Неверный формат отклика");
  EXPECT_EQ(resp.body(), nullptr);
  EXPECT_EQ(resp.certStatus(0), ZEX_OCSP_NO_SINGLE_RESPONSE);
  EXPECT_EQ(resp.verify(root.get()), ZEX_E_NO_SIGNATURE);

  // An empty request encodes as an empty OCSP request and reads back as one.
  TZeXOCSPRequest req;
  Bytes bytes = der(req);
  ze::OcspRequestPtr empty(OCSP_REQUEST_new());
  // With a null output pointer i2d allocates the buffer itself, so it is released below.
  unsigned char* want = nullptr;
  int wantLen = i2d_OCSP_REQUEST(empty.get(), &want);
  EXPECT_EQ(bytes, Bytes(want, want + wantLen));
  OPENSSL_free(want);
  TZeXOCSPRequest back(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(back.getClass(), ZEX_KIND_OCSP_REQ);
  EXPECT_EQ(back.certID(0), nullptr);
}

// OpenSSL's constants cover 0 to 3, 5 and 6, so the text expected for 7 is that of
// ZEX_OCSP_NO_RESPONSE. The codes 4 and 8 have none.
TEST_F(OcspTest, StatusTexts) {
  struct Row {
    int status;
    bool hasText;
  } rows[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {5, true}, {6, true}, {7, true}, {8, false}};
  for (const Row& r : rows) EXPECT_EQ(!getOCSPRespStatusText(r.status).isEmpty(), r.hasText) << r.status;
  EXPECT_NE(std::string(getOCSPRespStatusText(3).c_str()).find("позже"), std::string::npos);
  // A certificate status is never shown as checked when the response was not.
  std::string unchecked = getOCSPCertStatusText(0, false).c_str();
  std::string checked = getOCSPCertStatusText(0, true).c_str();
  EXPECT_NE(unchecked.find("не проверена"), std::string::npos);
  EXPECT_EQ(checked.find("не проверена"), std::string::npos);
}

TEST_F(OcspTest, DigestOfTheIdentifierFollowsTheKey) {
  // The national key gets the national digest, others the non-national one.
  TZeXOCSPRequest req(user.get(), root.get(), nullptr);
  if (defUA_md() == nullptr) GTEST_SKIP() << "national engine not loaded";
  ASSERT_NE(req.certID(0), nullptr);
  EXPECT_EQ(req.certID(1), nullptr);
  EXPECT_EQ(hashNid(req.certID(0)), EVP_MD_get_type(defUA_md()));

  // One self-signed RSA certificate serves as both subject and issuer, which is enough to build an
  // identifier and see which digest was picked.
  TempDir dir("ocsp_rsa");
  ASSERT_EQ(msgstest::openssl("req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + (dir / "k.pem") + " -out " +
                                    (dir / "c.pem") + " -subj /CN=rsa",
                                dir / "log"),
              0);
  TZeX509 rsa{TCString(dir / "c.pem")};
  ASSERT_NE(rsa.getCert(), nullptr);
  TZeXOCSPRequest rsaReq(&rsa, &rsa, nullptr);
  EXPECT_EQ(hashNid(rsaReq.certID(0)), EVP_MD_get_type(defNonUA_md()));
  // A digest given is the digest used; the identifier is the one OpenSSL makes.
  TZeXOCSPRequest sha(user.get(), root.get(), EVP_sha256());
  ze::OsslPtr<OCSP_CERTID, OCSP_CERTID_free> want(OCSP_cert_to_id(EVP_sha256(), user->getCert(), root->getCert()));
  // Zero means equal in digest algorithm, issuer name hash, issuer key hash and serial number.
  EXPECT_EQ(OCSP_id_cmp(sha.certID(0), want.get()), 0);
  EXPECT_FALSE(sha.create(nullptr, root.get(), nullptr));
}

// ---------------------------------------------------------------------------
// Against the stock OCSP responder of openssl: index file, EC responder key.

class OcspResponder : public OcspTest {
 protected:
  void SetUp() override {
    OcspTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so the failure must be
    // checked here before going on.
    if (HasFatalFailure()) return;
    dir = std::make_unique<TempDir>("ocsp");
    // Both certificates carry the OCSPSigning usage, so when one is accepted and the other
    // refused, the cause is the key and not a missing usage.
    ASSERT_TRUE(msgstest::makeEcCert(*dir, "resp", "Test responder", "extendedKeyUsage=OCSPSigning"));
    ASSERT_TRUE(msgstest::makeEcCert(*dir, "other", "Other responder", "extendedKeyUsage=OCSPSigning"));
    ASSERT_TRUE(root->write((*dir / "root.pem").c_str(), true));
    // The stock tool has to load the engine through this configuration, or it could not work with
    // the national algorithms in the certificates and identifiers.
    std::string conf = std::string("openssl_conf = d\n[d]\nengines = e\n[e]\nze = z\n[z]\nengine_id = ZeEngine\n") +
                       "dynamic_path = " + ZE_BIN_DIR + "/ZeEngine.so\ndefault_algorithms = ALL\n";
    ASSERT_TRUE(msgstest::writeText(*dir / "engine.cnf", conf));
  }

  // The responder's answer to the request, with the index line given for the user.
  Bytes answer(TZeXOCSPRequest& req, const std::string& indexLine) {
    // The checks here are EXPECT and not ASSERT because ASSERT needs a function that returns void.
    // A failed run gives empty bytes, which the callers test for.
    Bytes q = der(req);
    EXPECT_TRUE(msgstest::writeFile(*dir / "req.der", q.data(), q.size()));
    EXPECT_TRUE(msgstest::writeText(*dir / "index.txt", indexLine));
    EXPECT_TRUE(msgstest::writeText(*dir / "index.txt.attr", "unique_subject = no\n"));
    // The previous answer is removed first, so that a failed run cannot pass off an old file as
    // the new one.
    std::filesystem::remove(*dir / "resp.der");
    int rc = msgstest::openssl("ocsp -index " + (*dir / "index.txt") + " -CA " + (*dir / "root.pem") + " -rsigner " +
                                   (*dir / "resp.pem") + " -rkey " + (*dir / "resp.key") + " -ndays 1 -reqin " +
                                   (*dir / "req.der") + " -respout " + (*dir / "resp.der"),
                               *dir / "ocsp.log", "OPENSSL_CONF=" + (*dir / "engine.cnf"));
    EXPECT_EQ(rc, 0) << msgstest::readText(*dir / "ocsp.log");
    return msgstest::readFile(*dir / "resp.der");
  }

  std::unique_ptr<TempDir> dir;
};

// An independent decoder must find the digest and the serial number that went into the request.
TEST_F(OcspResponder, StockToolReadsOurRequest) {
  TZeXOCSPRequest req(user.get(), root.get(), EVP_sha1());
  Bytes q = der(req);
  ASSERT_TRUE(msgstest::writeFile(*dir / "q.der", q.data(), q.size()));
  ASSERT_EQ(msgstest::openssl("ocsp -reqin " + (*dir / "q.der") + " -req_text", *dir / "q.txt"), 0);
  std::string text = msgstest::readText(*dir / "q.txt");
  EXPECT_NE(text.find("Hash Algorithm: sha1"), std::string::npos) << text;
  EXPECT_NE(text.find("Serial Number: " + serialHex(*user)), std::string::npos) << text;
}

TEST_F(OcspResponder, ResponsesAreReadAndVerified) {
  std::string serial = serialHex(*user);
  // These are the last two index columns: the certificate's file name, here the literal word
  // unknown, and its subject. They do not set the status.
  const std::string subject = "\tunknown\t/CN=user\n";
  // Index columns are separated by tabs: state, expiry, revocation time with an optional reason,
  // serial number, file name, subject. The "unknown" row lists a different serial number, so the
  // responder has no entry for the user.
  struct Case {
    const char* name;
    std::string index;
    int status;
    int reason;
  } cases[] = {
      {"good", "V\t301231235959Z\t\t" + serial + subject, V_OCSP_CERTSTATUS_GOOD, -1},
      {"revoked", "R\t301231235959Z\t241101120000Z,keyCompromise\t" + serial + subject, V_OCSP_CERTSTATUS_REVOKED,
       OCSP_REVOKED_STATUS_KEYCOMPROMISE},
      {"unknown", "V\t301231235959Z\t\t0BADBEEF" + subject, V_OCSP_CERTSTATUS_UNKNOWN, -1},
  };
  TZeX509 responder{TCString(*dir / "resp.pem")};
  TZeX509 other{TCString(*dir / "other.pem")};
  const EVP_MD* digests[] = {EVP_sha1(), defUA_md()};
  for (const EVP_MD* md : digests) {
    if (md == nullptr) continue;  // no national engine here
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + OBJ_nid2ln(EVP_MD_get_type(md)));
      TZeXOCSPRequest req(user.get(), root.get(), md);
      Bytes r = answer(req, c.index);
      ASSERT_FALSE(r.empty());
      TZeXOCSPResponse resp(r.data(), static_cast<int>(r.size()));
      ASSERT_EQ(resp.status(), OCSP_RESPONSE_STATUS_SUCCESSFUL);
      // Starts at 0, which is not the -1 expected for good and unknown, so the check also proves
      // that certStatus wrote the value.
      int reason = 0;
      ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpd = nullptr, *nextUpd = nullptr;
      EXPECT_EQ(resp.certStatus(0, &reason, &revoked, &thisUpd, &nextUpd), c.status);
      EXPECT_EQ(resp.findStatus(req.certID(0)), c.status);
      EXPECT_EQ(reason, c.reason);
      EXPECT_EQ(resp.certStatus(1), ZEX_OCSP_NO_SINGLE_RESPONSE);
      ASSERT_NE(thisUpd, nullptr);
      ASSERT_NE(nextUpd, nullptr);
      int days = 0, secs = 0;
      // A null start time means now. The answer was just made, so thisUpdate must lie within 300
      // seconds of the local clock, in either direction.
      ASSERT_EQ(ASN1_TIME_diff(&days, &secs, nullptr, thisUpd), 1);
      EXPECT_LT(std::abs(days * 86400 + secs), 300);
      ASSERT_EQ(ASN1_TIME_diff(&days, &secs, thisUpd, nextUpd), 1);
      // Follows from the -ndays 1 given to the responder.
      EXPECT_EQ(days, 1);
      if (c.status == V_OCSP_CERTSTATUS_REVOKED) {
        ASSERT_NE(revoked, nullptr);
        struct tm t = {};
        ASSERT_EQ(ASN1_TIME_to_tm(revoked, &t), 1);
        // The index has 241101120000Z, that is 1 November 2024 at 12:00. A struct tm counts years
        // from 1900 and months from 0, hence 124 and 10.
        EXPECT_EQ(t.tm_year, 124);
        EXPECT_EQ(t.tm_mon, 10);
        EXPECT_EQ(t.tm_mday, 1);
        EXPECT_EQ(t.tm_hour, 12);
      } else {
        EXPECT_EQ(revoked, nullptr);
      }
      // Only the named responder's key makes it verified.
      EXPECT_FALSE(resp.isVerified());
      EXPECT_EQ(resp.verify(&other), ZEX_E_VERIFY);
      EXPECT_FALSE(resp.isVerified());
      ASSERT_EQ(resp.verify(&responder), ZEX_OK);
      EXPECT_TRUE(resp.isVerified());
      EXPECT_EQ(X509_cmp(resp.verifiedBy(), responder.getCert()), 0);
      // An identifier the response does not hold.
      TZeXOCSPRequest rootReq(root.get(), root.get(), md);
      EXPECT_EQ(resp.findStatus(rootReq.certID(0)), ZEX_OCSP_NO_SINGLE_RESPONSE);
    }
  }
}

TEST_F(OcspResponder, ChangedResponseFailsVerification) {
  TZeXOCSPRequest req(user.get(), root.get(), EVP_sha1());
  Bytes r = answer(req, "V\t301231235959Z\t\t" + serialHex(*user) + "\tunknown\t/CN=user\n");
  ASSERT_FALSE(r.empty());
  TZeX509 responder{TCString(*dir / "resp.pem")};
  // Turn "good" into "unknown" inside the signed data: the context tag [0] of
  // the certificate status, a NULL, becomes [2].
  TZeXOCSPResponse resp(r.data(), static_cast<int>(r.size()));
  ASSERT_EQ(resp.certStatus(0), V_OCSP_CERTSTATUS_GOOD);
  Bytes bad = r;
  bool changed = false;
  // The status directly follows the identifier in a single response, so finding the identifier's
  // DER also finds the status byte, without parsing the layers around it.
  ze::OsslPtr<OCSP_CERTID, OCSP_CERTID_free> id(OCSP_CERTID_dup(req.certID(0)));
  unsigned char* idDer = nullptr;
  int idLen = i2d_OCSP_CERTID(id.get(), &idDer);
  auto at = std::search(bad.begin(), bad.end(), idDer, idDer + idLen);
  OPENSSL_free(idDer);
  ASSERT_NE(at, bad.end());
  auto status = at + idLen;
  // Good is encoded as 80 00 and unknown as 82 00. One byte changes and no length does, so the
  // altered response still decodes and only the signature can give it away.
  if (status + 1 < bad.end() && status[0] == 0x80 && status[1] == 0x00) {
    status[0] = 0x82;
    changed = true;
  }
  ASSERT_TRUE(changed);
  TZeXOCSPResponse tampered(bad.data(), static_cast<int>(bad.size()));
  // The altered status is read without complaint, which is why a caller has to look at isVerified
  // as well.
  EXPECT_EQ(tampered.certStatus(0), V_OCSP_CERTSTATUS_UNKNOWN);
  EXPECT_EQ(tampered.verify(&responder), ZEX_E_VERIFY);
  EXPECT_FALSE(tampered.isVerified());
}

}  // namespace
