// The own envelope object and the own message: signing through a service
// object and verifying, the DER and PEM files, the tag data forms (status
// code, reject record, message header) and the certificate bookkeeping.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZeX509_testkit.h"
#include "msgs_testkit.h"
#include "zex/ZeX509Message.h"
#include "zex/ZeXNPkcs7.h"
#include "zex/ZeXObjectKinds.h"

using namespace zextest;
using msgstest::Bytes;
using msgstest::TempDir;

namespace {

// Google Test runs this once before the first test, so the core is started for both the
// parameterised and the plain tests.
class EnvelopeEnv : public ::testing::Environment {
 public:
  void SetUp() override { startCore(); }
};
// Registration has to happen before the tests run, which initialising a global does. Google Test
// owns the object and deletes it; the variable just gives the call a place.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new EnvelopeEnv);

// One DER value to carry: a SEQUENCE holding an OCTET STRING.
const Bytes kValue = {0x30, 0x08, 0x04, 0x06, 'p', 'a', 'y', 'l', 'o', 'd'};

// The object's constructor duplicates the envelope, so raw has to be freed here.
std::unique_ptr<TZeXNPkcs7> carrying(const Bytes& value) {
  NSKZ_PKCS7* raw = newNSKZMessage(value.data(), static_cast<int>(value.size()));
  auto p7 = std::make_unique<TZeXNPkcs7>(raw);
  NSKZ_PKCS7_free(raw);
  return p7;
}

// Runs each test for both kinds of key, with a fresh self-issued signer and a directory named
// after the kind. The DSTU run is skipped when its engine is absent, and a failed assertion in
// SetUp keeps the test body from running.
class EnvelopeByKey : public ::testing::TestWithParam<KeyKind> {
 protected:
  void SetUp() override {
    if (GetParam() == KeyKind::Dstu && !haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    signer = std::make_unique<Holder>(CertSpec{"Підписувач", false, "critical,digitalSignature", 7}, GetParam());
    ASSERT_TRUE(*signer);
    ASSERT_EQ(signer->selfIssue(), ZEX_OK);
  }
  std::unique_ptr<Holder> signer;
  TempDir dir{std::string("env_") + kindName(GetParam())};
};

TEST_P(EnvelopeByKey, SignsVerifiesAndRoundTripsFiles) {
  auto p7 = carrying(kValue);
  EXPECT_FALSE(p7->empty());
  EXPECT_EQ(p7->getClass(), ZEX_KIND_NSPKCS7);
  ASSERT_EQ(p7->x509Sign(signer->cert.get()), ZEX_OK);
  EXPECT_EQ(p7->numOfSign(), 1);
  EXPECT_EQ(p7->getSignerKeyID(0), signer->cert->getKeyID());
  EXPECT_TRUE(p7->getSignerKeyID(1).empty());
  EXPECT_EQ(p7->x509verify(signer->cert.get()), ZEX_OK);
  // verifyAll finds the signer through the envelope's certificates; without this step it would
  // answer ZEX_E_CERT_NOT_FOUND.
  ASSERT_TRUE(p7->addCert(signer->cert.get(), true));
  int at = -1;
  EXPECT_EQ(p7->verifyAll(at), ZEX_OK);
  // After success the index has run past the only signer, so it equals the number of signatures.
  EXPECT_EQ(at, 1);

  for (bool pem : {false, true}) {
    SCOPED_TRACE(pem ? "PEM" : "DER");
    const std::string path = dir / (pem ? "env.pem" : "env.p7n");
    ASSERT_TRUE(p7->write(path.c_str(), pem));
    // Searching backwards from position 0 can match just at the start, so 0 means the file begins
    // with this line.
    if (pem) { EXPECT_EQ(msgstest::readText(path).rfind("-----BEGIN NSPKCS7-----", 0), 0u); }
    // The same constructor takes both files without being told which form it gets.
    TZeXNPkcs7 back(path.c_str());
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.x509verify(signer->cert.get()), ZEX_OK);
    EXPECT_EQ(back.getIssuersCount(), 1);
    unsigned len = 0;
    const unsigned char* data = back.getData(len);
    EXPECT_EQ(Bytes(data, data + len), kValue);
  }

  // A changed carried byte fails the signature.
  NSKZ_PKCS7* raw = p7->get(false);
  // get(false) gives the envelope itself, not a copy, so flipping one bit of the last byte changes
  // what p7 verifies next.
  getNSKZData(raw)->data[kValue.size() - 1] ^= 1;
  EXPECT_EQ(p7->x509verify(signer->cert.get()), ZEX_E_VERIFY);
  EXPECT_EQ(p7->verifyAll(at), ZEX_E_VERIFY);
  // This time the index stays on the signer that failed.
  EXPECT_EQ(at, 0);
}

TEST_P(EnvelopeByKey, SigningNeedsTheKeyAndAnEnvelope) {
  auto p7 = carrying(kValue);
  // The same certificate in a new object, without the link to a service object that the signer's
  // own has. The refusals below therefore come from the missing key, not from the certificate.
  TZeX509 stranger(X509_dup(signer->cert->getCert()));
  EXPECT_EQ(p7->x509Sign(&stranger), ZEX_E_NO_PRIVATE_KEY);  // no service object
  TZeXMemCsp other;
  stranger.setCSP(&other);
  EXPECT_EQ(p7->x509Sign(&stranger), ZEX_E_NO_PRIVATE_KEY);  // no key for it there
  EXPECT_EQ(p7->x509SignInt(signer->cert.get(), true), ZEX_OK);
  EXPECT_EQ(p7->x509verify(signer->cert.get()), ZEX_OK);
  // A bare nullptr would fit both the envelope and the file name constructor; the cast selects the
  // first.
  TZeXNPkcs7 none(static_cast<NSKZ_PKCS7*>(nullptr));
  EXPECT_EQ(none.x509Sign(signer->cert.get()), ZEX_E_NO_DATA);
  EXPECT_EQ(none.x509verify(signer->cert.get()), ZEX_E_NO_DATA);
}

INSTANTIATE_TEST_SUITE_P(Keys, EnvelopeByKey, ::testing::Values(KeyKind::Dstu, KeyKind::Ecdsa),
                         [](const auto& info) { return std::string(kindName(info.param)); });

TEST(Envelope, RejectRecordAndCodes) {
  // The longest text fills the record and reads back whole.
  auto p7 = carrying(kValue);
  // 256 characters are the longest text, so the rest is cut. With 4 bytes of code and 2 of value
  // the record is 4 + 2 + 256 = 262 bytes.
  const std::string text(256, 'x');
  ASSERT_TRUE(p7->setRejectInfo((text + "tail beyond the limit").c_str(), 7));
  TCRejectReqPars pars;
  ASSERT_TRUE(p7->getRejectPars(pars));
  EXPECT_EQ(pars.getSize(), 262);
  EXPECT_EQ(pars.value, 7);
  EXPECT_EQ(std::string(pars.text), text);
  TCString why;
  EXPECT_TRUE(p7->isRejected(&why));
  EXPECT_NE(std::string(why.c_str()).find("xxxx"), std::string::npos);

  // Codes are read lowest byte first: 19 00 90 C0 is 0xC0900019, and the letters M X e Z are
  // 0x5A65584D. The first two cases share a code, but just the longer one is a rejection, because
  // a bare code is no record.
  struct Case {
    const char* what;
    Bytes tag;
    bool ok;
    long code;
    bool rejected;
  } cases[] = {
      {"status code", {0x19, 0x00, 0x90, 0xC0}, true, static_cast<long>(0xC0900019), false},
      {"reject record", {0x19, 0x00, 0x90, 0xC0, 0x01, 0x00, 'n', 'o'}, true, static_cast<long>(0xC0900019), true},
      {"message header", {'M', 'X', 'e', 'Z', 0x05, 0x00, 0x00, 0x00}, true, 0x5A65584D, false},
      {"record of another code", {0x01, 0x02, 0x03, 0x04, 0x00, 0x00}, true, 0x04030201, false},
      {"shorter than a record", {0x19, 0x00, 0x90, 0xC0, 0x01}, false, 0, false},
      {"longer than a record", Bytes(263, 'y'), false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = carrying(kValue);
    ASSERT_TRUE(e->setTagData(c.tag.data(), static_cast<int>(c.tag.size())));
    // Starting from -1 shows that a failing getCode really writes the 0 expected in the last two
    // cases.
    long code = -1;
    EXPECT_EQ(e->getCode(code), c.ok);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(e->isRejected(), c.rejected);
    // A description depends on length alone, from 6 to 262 bytes, so the message header and the
    // foreign code have one as well.
    EXPECT_EQ(e->getRejectDescription().isEmpty(), c.tag.size() < 6 || c.tag.size() > 262);
  }
  auto bare = carrying(kValue);
  long code = -1;
  EXPECT_FALSE(bare->getCode(code));
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(bare->setCode(0x12345678));
  EXPECT_TRUE(bare->getCode(code));
  EXPECT_EQ(code, 0x12345678);
}

TEST(Envelope, CertificatesAndIssuerList) {
  Holder a({"A", false, "critical,digitalSignature", 21}, KeyKind::Ecdsa);
  ASSERT_EQ(a.selfIssue(), ZEX_OK);
  auto p7 = carrying(kValue);
  // Starts at a value that can't be a result here, so the 0 checked below has to come from
  // verifyAll. No signers means failure, not success.
  int at = 5;
  EXPECT_EQ(p7->verifyAll(at), ZEX_E_VERIFY);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(p7->getIssuerCrtNum(-1), nullptr);  // the base's answer: none
  ASSERT_TRUE(p7->addCert(a.cert.get(), true));
  EXPECT_FALSE(p7->addCert(a.cert.get(), true));  // the same serial and subject
  EXPECT_EQ(p7->numCert(), 1);
  EXPECT_EQ(p7->getIssuerCrtNum(-1), nullptr);
  EXPECT_NE(p7->getIssuerCrtNum(0), nullptr);
  // A signer whose certificate the envelope lacks.
  ASSERT_EQ(p7->x509Sign(a.cert.get()), ZEX_OK);
  // Signing dropped the issuer list, and this lookup fills it again from the envelope. It has to
  // come before the next line, because detachServiceCertificates works on the list as it finds it.
  EXPECT_EQ(p7->findIssuerBySignNumber(0)->getKeyID(), a.cert->getKeyID());
  EXPECT_EQ(p7->detachServiceCertificates(), 1);
  TCStringList ids;
  // With false the list holds the signers' identifiers alone, as hexadecimal text.
  ASSERT_EQ(p7->initIssuerIDList(ids, false), ZEX_OK);
  ASSERT_EQ(ids.count(), 1);
  EXPECT_EQ(TCString(ids.c_str(0)), a.cert->getKeyIDStr());

  // Without a copy the envelope holds a reference of its own.
  {
    // The envelope is destroyed at the end of this block. If it had taken over the object's only
    // reference, the certificate used after the block would already be freed.
    auto own = carrying(kValue);
    ASSERT_TRUE(own->addCert(a.cert.get(), false));
  }
  EXPECT_NE(a.cert->getCert(), nullptr);
  EXPECT_EQ(a.cert->verify(a.cert->getPubKey()), ZEX_OK);
}

TEST(Message, HeaderInTagData) {
  TZeX509Message m;
  EXPECT_TRUE(m.empty());
  ASSERT_TRUE(m.setData(kValue.data(), static_cast<unsigned>(kValue.size()), 5));
  unsigned char tag[8] = {};
  int len = 8;
  ASSERT_TRUE(m.getTagData(tag, &len));
  // The first four bytes are the letters M X e Z and the last four the message type 5, lowest byte
  // first.
  const unsigned char expect[8] = {0x4D, 0x58, 0x65, 0x5A, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(len, 8);
  EXPECT_EQ(std::memcmp(tag, expect, 8), 0);
  int n = 0;
  // The encoded buffer is allocated for the caller, who releases it with OPENSSL_free once it has
  // been read back.
  unsigned char* der = m.i2d(&n);
  ASSERT_NE(der, nullptr);
  TZeX509Message back;
  ASSERT_NE(back.d2i(der, n), nullptr);
  OPENSSL_free(der);
  EXPECT_FALSE(back.empty());
  EXPECT_EQ(back.messageType(), 5);
  EXPECT_EQ(back.getClass(), ZEX_KIND_MESSAGE);
  // Copying through the base pointer must keep the message type, so the copy has to be a message
  // object and not a plain envelope.
  std::unique_ptr<TZeX509Base> copy(back.duplicate());
  EXPECT_EQ(static_cast<TZeX509Message*>(copy.get())->messageType(), 5);

  // Other tag data read as a message is no message.
  const std::vector<Bytes> others = {{0x19, 0x00, 0x90, 0xC0},
                                     {0x19, 0x00, 0x90, 0xC0, 0x01, 0x00, 'n', 'o', 't'},
                                     {'M', 'X', 'e', 'Z', 0x05, 0x00, 0x00, 0x00, 0x00}};
  // The tags are a bare code, a reject record and a header one byte too long, so the right first
  // letters are not enough. Both the constructor and set have to refuse them.
  for (const Bytes& tagData : others) {
    auto e = carrying(kValue);
    ASSERT_TRUE(e->setTagData(tagData.data(), static_cast<int>(tagData.size())));
    TZeX509Message asMessage(e->get(false));
    EXPECT_TRUE(asMessage.empty()) << tagData.size();
    // On the first pass back still holds the message of type 5, so set has to drop the old content
    // as well as refuse the new.
    back.set(e->get(false));
    EXPECT_TRUE(back.empty()) << tagData.size();
  }
  m.clean();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.messageType(), 0);
  // The factory returns a base pointer; the dynamic cast proves that this kind really builds the
  // message class.
  std::unique_ptr<TZeX509Base> made(buildZeXBase(ZEX_KIND_MESSAGE));
  ASSERT_NE(dynamic_cast<TZeX509Message*>(made.get()), nullptr);
}

}  // namespace
