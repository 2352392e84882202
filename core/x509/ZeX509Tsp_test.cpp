/*
 * Tests time-stamp requests and responses in two stages. The first group works on objects alone:
 * empty responses, message texts, nonces, digests, policies and DER round trips. The second sets
 * up an authority in a temporary directory and passes files to and from the openssl command, so
 * that requests are read, and responses made, by an independent implementation. There a request is
 * encoded by der, answered through reply, and the returned bytes are decoded and checked.
 */
#include "zex/ZeX509Tsp.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <ctime>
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

class TspTest : public ::testing::Test {
 protected:
  // Runs once for each suite, and the derived fixture inherits it, so the authority tests get the
  // same initialisation.
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
};

// The buffer from i2d belongs to the caller and is released with OPENSSL_free. A failed encoding
// gives an empty result, which the tests check for.
Bytes der(TCASN1Base& obj) {
  int len = 0;
  unsigned char* p = obj.i2d(&len);
  Bytes out(p, p + (p ? len : 0));
  OPENSSL_free(p);
  return out;
}

// Gives upper-case digits in pairs, the same form in which the openssl tool prints a nonce after
// "0x". The argument must not be null.
std::string hexOf(const ASN1_INTEGER* v) {
  ze::BnPtr bn(ASN1_INTEGER_to_BN(v, nullptr));
  char* hex = BN_bn2hex(bn.get());
  std::string s(hex);
  OPENSSL_free(hex);
  return s;
}

TEST_F(TspTest, EmptyResponseHasNoStatusAndIsNotTrusted) {
  TZeXTSPResponse resp;
  EXPECT_EQ(resp.getClass(), ZEX_KIND_TSP_RESP);
  EXPECT_EQ(resp.status(), -1);
  EXPECT_FALSE(resp.haseFailure(2));
  EXPECT_FALSE(resp.hasToken());
  EXPECT_TRUE(resp.serial().isEmpty());
  // Both the certificate and the token are missing here; either alone gives this answer.
  EXPECT_EQ(resp.verify(nullptr), ZEX_E_NO_SIGNATURE);
  EXPECT_FALSE(resp.isVerified());
}

TEST_F(TspTest, StatusAndFailureTexts) {
  struct Row {
    int value;
    bool failureBit;
    bool hasText;
  } rows[] = {
      {0, false, true}, {2, false, true}, {3, false, true}, {5, false, true}, {6, false, false}, {-1, false, false},
      {0, true, true},  {1, true, false}, {2, true, true},  {5, true, true},  {25, true, true},  {26, true, false},
  };
  for (const Row& r : rows) {
    TCString text = r.failureBit ? getTSPRespFailureText(r.value) : getTSPRespStatusText(r.value);
    EXPECT_EQ(!text.isEmpty(), r.hasText) << (r.failureBit ? "bit " : "status ") << r.value;
  }
  // The waiting status says plainly what to do.
  EXPECT_NE(std::string(getTSPRespStatusText(3).c_str()).find("позже"), std::string::npos);
}

TEST_F(TspTest, NonceIsShortPositiveAndFresh) {
  unsigned char digest[SHA256_DIGEST_LENGTH] = {1, 2, 3};
  // Both requests share one digest, so a difference between their nonces can come only from the
  // random source.
  TZeXTSPRequest a(digest, sizeof digest, EVP_sha256(), true);
  TZeXTSPRequest b(digest, sizeof digest, EVP_sha256(), true);
  const ASN1_INTEGER* na = TS_REQ_get_nonce(a.req());
  const ASN1_INTEGER* nb = TS_REQ_get_nonce(b.req());
  ASSERT_NE(na, nullptr);
  ASSERT_NE(nb, nullptr);
  // At most, not exactly, 8 bytes: a random value that starts with a zero byte is stored shorter.
  // The extra zero byte that DER puts before a high first bit is added on encoding and does not
  // count here.
  EXPECT_LE(ASN1_STRING_length(na), 8);
  EXPECT_NE(ASN1_STRING_get0_data(na)[0], 0);
  // OpenSSL keeps the sign in the type, so a negative number would be V_ASN1_NEG_INTEGER.
  EXPECT_EQ(ASN1_STRING_type(na), V_ASN1_INTEGER);
  EXPECT_NE(ASN1_INTEGER_cmp(na, nb), 0);
  // Without the flag there is none, and no certificate is asked for.
  TZeXTSPRequest c(digest, sizeof digest, EVP_sha256(), false);
  EXPECT_EQ(TS_REQ_get_nonce(c.req()), nullptr);
  EXPECT_EQ(TS_REQ_get_cert_req(c.req()), 0);
  EXPECT_EQ(TS_REQ_get_version(c.req()), 1);
}

TEST_F(TspTest, DataIsDigestedWithTheNationalDefault) {
  const EVP_MD* md = defUA_md();
  if (md == nullptr) GTEST_SKIP() << "national engine not loaded";
  const char data[] = "time-stamp me";
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  // One is taken off sizeof to leave out the terminating zero of the literal; the fromData call
  // below must use the same length.
  ASSERT_EQ(EVP_Digest(data, sizeof data - 1, hash, &size, md, nullptr), 1);
  TZeXTSPRequest fromData, fromDigest;
  // The null digest argument takes the default path, while the other request names the digest
  // outright. Both go without a nonce, since random ones would make the encodings differ.
  ASSERT_TRUE(fromData.fromData(data, sizeof data - 1, nullptr, false));
  ASSERT_TRUE(fromDigest.fromDigest(hash, size, md, false));
  EXPECT_EQ(der(fromData), der(fromDigest));
  // The imprint's algorithm carries an explicit NULL parameter.
  const X509_ALGOR* algo = TS_MSG_IMPRINT_get_algo(TS_REQ_get_msg_imprint(fromData.req()));
  int ptype = -1;
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, &ptype, nullptr, algo);
  EXPECT_EQ(OBJ_obj2nid(oid), EVP_MD_get_type(md));
  EXPECT_EQ(ptype, V_ASN1_NULL);
}

// The steps share one request on purpose: after each refused policy the one set first must still
// be there.
TEST_F(TspTest, PolicyByOidOrKnownName) {
  TZeXTSPRequest req;
  EXPECT_TRUE(req.setPolicy("1.2.804.2.1.1.1.2.3", false));
  ze::Asn1ObjectPtr want(OBJ_txt2obj("1.2.804.2.1.1.1.2.3", 1));
  ASSERT_NE(TS_REQ_get_policy_id(req.req()), nullptr);
  EXPECT_EQ(OBJ_cmp(TS_REQ_get_policy_id(req.req()), want.get()), 0);
  // An unknown name, or a name where only the dotted form is taken, changes nothing.
  EXPECT_FALSE(req.setPolicy("noSuchPolicyName", true));
  EXPECT_FALSE(req.setPolicy("commonName", false));
  EXPECT_EQ(OBJ_cmp(TS_REQ_get_policy_id(req.req()), want.get()), 0);
  // commonName is no policy; it serves as a name that OpenSSL's object table is sure to know.
  EXPECT_TRUE(req.setPolicy("commonName", true));
  EXPECT_EQ(OBJ_obj2nid(TS_REQ_get_policy_id(req.req())), NID_commonName);
}

TEST_F(TspTest, DecodesWhatItEncodes) {
  unsigned char digest[SHA256_DIGEST_LENGTH] = {9};
  TZeXTSPRequest req(digest, sizeof digest, EVP_sha256(), true);
  Bytes bytes = der(req);
  ASSERT_FALSE(bytes.empty());
  TZeXTSPRequest back(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(back.getClass(), ZEX_KIND_TSP_REQ);
  // Comparing encodings covers all the fields at once, the nonce included.
  EXPECT_EQ(der(back), bytes);
  // Truncated input leaves nothing behind.
  TZeXTSPRequest cut;
  // One byte short, the outer SEQUENCE claims more content than the input holds, so decoding fails
  // as a whole.
  EXPECT_EQ(cut.d2i(bytes.data(), static_cast<long>(bytes.size()) - 1), nullptr);
  // A request starts with an INTEGER where a response needs its status SEQUENCE. The constructor
  // reports nothing, so the failure shows as the -1 of an object that holds no response.
  TZeXTSPResponse notAResponse(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(notAResponse.status(), -1);
}

// ---------------------------------------------------------------------------
// Against the stock time-stamp authority of openssl, with an EC key.

class TspAuthority : public TspTest {
 protected:
  void SetUp() override {
    dir = std::make_unique<TempDir>("tsa");
    ASSERT_TRUE(msgstest::makeEcCert(*dir, "tsa", "Test TSA", "extendedKeyUsage=critical,timeStamping"));
    // The second authority has the same key usage as the first, so a refusal of its certificate is
    // due to who it is and not to what it may sign.
    ASSERT_TRUE(msgstest::makeEcCert(*dir, "other", "Other TSA", "extendedKeyUsage=critical,timeStamping"));
    // The file holds the last serial given, and the tool adds one before use: 0A here makes the
    // first response 0B.
    ASSERT_TRUE(msgstest::writeText(*dir / "serial", "0A\n"));
    std::string d = dir->path();
    // The values here are relied on below: sha256 as the sole accepted digest makes the SHA-512
    // request fail, and the serial path leads to the file written above.
    std::string conf =
        "[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\n"
        "serial = " + d + "/serial\ncrypto_device = builtin\n"
        "signer_cert = " + d + "/tsa.pem\nsigner_key = " + d + "/tsa.key\n"
        "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
        "digests = sha256\naccuracy = secs:1\nordering = no\ntsa_name = no\n"
        "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n";
    ASSERT_TRUE(msgstest::writeText(*dir / "tsa.cnf", conf));
  }

  // The response of the authority to the request (its DER).
  Bytes reply(TZeXTSPRequest& req) {
    // The file names are fixed, so a second call within a test would overwrite the first exchange.
    Bytes q = der(req);
    EXPECT_TRUE(msgstest::writeFile(*dir / "req.tsq", q.data(), q.size()));
    int rc = msgstest::openssl("ts -reply -config " + (*dir / "tsa.cnf") + " -queryfile " + (*dir / "req.tsq") +
                                   " -out " + (*dir / "resp.tsr"),
                               *dir / "reply.log");
    // A rejection is an ordinary response and also exits with 0; another code means the tool
    // itself failed, and its log is then shown. The function goes on after a failure, so callers
    // check for empty bytes.
    EXPECT_EQ(rc, 0) << msgstest::readText(*dir / "reply.log");
    return msgstest::readFile(*dir / "resp.tsr");
  }

  std::unique_ptr<TempDir> dir;
};

TEST_F(TspAuthority, StockToolReadsOurRequest) {
  struct Case {
    const EVP_MD* md;
    bool nonce;
  } cases[] = {{EVP_sha256(), true}, {defUA_md(), true}, {EVP_sha256(), false}};
  for (const Case& c : cases) {
    if (c.md == nullptr) continue;  // no national engine here
    SCOPED_TRACE(OBJ_nid2ln(EVP_MD_get_type(c.md)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    // A rising pattern from 0xA0 makes the dump predictable and would reveal swapped or shifted
    // bytes.
    for (int i = 0; i < EVP_MD_get_size(c.md); ++i) digest[i] = static_cast<unsigned char>(0xA0 + i);
    TZeXTSPRequest req(digest, EVP_MD_get_size(c.md), c.md, c.nonce);
    Bytes q = der(req);
    ASSERT_TRUE(msgstest::writeFile(*dir / "q.tsq", q.data(), q.size()));
    ASSERT_EQ(msgstest::openssl("ts -query -in " + (*dir / "q.tsq") + " -text", *dir / "q.txt"), 0);
    std::string text = msgstest::readText(*dir / "q.txt");
    EXPECT_NE(text.find(std::string("Hash Algorithm: ") + OBJ_nid2ln(EVP_MD_get_type(c.md))), std::string::npos)
        << text;
    // Looks at the start of the dump's first line only, so the check holds for digests of
    // different sizes.
    EXPECT_NE(text.find("0000 - a0 a1 a2 a3 a4 a5 a6 a7-a8"), std::string::npos) << text;
    if (c.nonce)
      EXPECT_NE(text.find("Nonce: 0x" + hexOf(TS_REQ_get_nonce(req.req()))), std::string::npos) << text;
    else
      EXPECT_NE(text.find("Nonce: unspecified"), std::string::npos) << text;
    EXPECT_NE(text.find("Certificate required: no"), std::string::npos) << text;
  }
}

TEST_F(TspAuthority, GrantedResponseIsReadAndVerified) {
  const char data[] = "the document";
  TZeXTSPRequest req;
  ASSERT_TRUE(req.fromData(data, sizeof data - 1, EVP_sha256(), true));
  Bytes r = reply(req);
  ASSERT_FALSE(r.empty());
  TZeXTSPResponse resp(r.data(), static_cast<int>(r.size()));
  EXPECT_EQ(resp.getClass(), ZEX_KIND_TSP_RESP);
  EXPECT_EQ(resp.status(), 0);
  ASSERT_TRUE(resp.hasToken());
  EXPECT_EQ(std::string(resp.serial().c_str()), "0B");  // the file holds the last serial given
  struct tm t = {};
  ASSERT_TRUE(resp.genTime(&t));
  // The stamp is in UTC, hence timegm. Five minutes leave room for a slow run, yet an error of a
  // whole time zone would still be caught.
  EXPECT_LT(std::abs(timegm(&t) - std::time(nullptr)), 300);
  ASSERT_NE(resp.nonce(), nullptr);
  EXPECT_EQ(ASN1_INTEGER_cmp(resp.nonce(), TS_REQ_get_nonce(req.req())), 0);
  // This passes before any verification, which shows that matching a request says nothing about
  // the signature.
  EXPECT_EQ(resp.matches(req), ZEX_OK);

  // Unverified until checked; a certificate of another authority does not do.
  std::string unchecked = resp.statusView().c_str();
  EXPECT_NE(unchecked.find("не проверена"), std::string::npos);
  TZeX509 other{TCString(*dir / "other.pem")};
  // The signature itself is sound here; it fails because the certificate offered is not the
  // signer's.
  EXPECT_EQ(resp.verify(&other), ZEX_E_VERIFY);
  EXPECT_FALSE(resp.isVerified());
  TZeX509 tsa{TCString(*dir / "tsa.pem")};
  ASSERT_EQ(resp.verify(&tsa), ZEX_OK);
  EXPECT_TRUE(resp.isVerified());
  EXPECT_EQ(X509_cmp(resp.verifiedBy(), tsa.getCert()), 0);
  EXPECT_EQ(std::string(resp.statusView().c_str()), std::string(getTSPRespStatusText(0).c_str()));
  // A new reading drops the trust.
  resp.d2i(r.data(), static_cast<long>(r.size()));
  EXPECT_FALSE(resp.isVerified());

  // A response for another request does not answer this one.
  TZeXTSPRequest another;
  ASSERT_TRUE(another.fromData("x", 1, EVP_sha256(), true));
  // Both the imprint and the nonce differ from those in the response.
  EXPECT_EQ(resp.matches(another), ZEX_E_VERIFY);

  // One changed byte of the signature breaks it.
  Bytes bad = r;
  // The signature value ends the DER, so flipping the lowest bit of the last byte changes the
  // signature number and no length or tag. The response therefore still decodes with status 0, and
  // verify alone notices.
  bad.back() ^= 0x01;
  TZeXTSPResponse tampered(bad.data(), static_cast<int>(bad.size()));
  ASSERT_EQ(tampered.status(), 0);
  EXPECT_EQ(tampered.verify(&tsa), ZEX_E_VERIFY);
  EXPECT_FALSE(tampered.isVerified());
}

TEST_F(TspAuthority, RejectionGivesFailureBits) {
  unsigned char digest[64] = {};
  // The digest has the right size for SHA-512, so the refusal concerns the algorithm and not a
  // malformed request.
  TZeXTSPRequest req(digest, 64, EVP_sha512(), true);  // the authority takes SHA-256 only
  Bytes r = reply(req);
  ASSERT_FALSE(r.empty());
  TZeXTSPResponse resp(r.data(), static_cast<int>(r.size()));
  EXPECT_EQ(resp.status(), 2);
  // Bit 0 is the one for an unknown or unsupported algorithm; testing bit 2 as well shows that the
  // bits are told apart.
  EXPECT_TRUE(resp.haseFailure(0));
  EXPECT_FALSE(resp.haseFailure(2));
  EXPECT_FALSE(resp.hasToken());
  EXPECT_EQ(std::string(getTSPRespFailureText(0).c_str()), "Неизвестный или неподдерживаемый алгоритм хеш-функции");
  TZeX509 tsa{TCString(*dir / "tsa.pem")};
  // Even the right authority's certificate cannot help: a rejection carries no token, so there is
  // no signature to check.
  EXPECT_EQ(resp.verify(&tsa), ZEX_E_NO_SIGNATURE);
}

}  // namespace
