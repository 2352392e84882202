// Signed and revocation requests: signing with a DSTU 4145 and an ECDSA key,
// the files they are kept in, the faults that fail verification, who may sign
// them, who confirmed a signed request, and the revocation request's extra data.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <memory>
#include <string>
#include <vector>

#include "ZeX509_testkit.h"
#include "msgs_testkit.h"
#include "zex/ZeX509Message.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXOwnExt.h"
#include "zex/ZeXRevReq.h"
#include "zex/ZeXSignedReq.h"
#include "zex/objects.h"
#include "zex/profiles.h"

using namespace zextest;
using msgstest::TempDir;
using Bytes = std::vector<unsigned char>;

namespace {

class ReqEnv : public ::testing::Environment {
 public:
  void SetUp() override { startCore(); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new ReqEnv);

// A PKCS#10 request for a new key with the subject serial-number attribute.
std::unique_ptr<TZeX509Req> makeRequest(KeyKind kind, const char* serial) {
  EVP_PKEY* key = makeKey(kind);
  if (key == nullptr) return nullptr;
  X509_REQ* r = X509_REQ_new();
  X509_NAME* name = X509_REQ_get_subject_name(r);
  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Заявник"),
                             -1, -1, 0);
  if (serial != nullptr)
    X509_NAME_add_entry_by_NID(name, NID_serialNumber, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(serial),
                               -1, -1, 0);
  X509_REQ_set_pubkey(r, key);
  if (X509_REQ_sign(r, key, kind == KeyKind::Ecdsa ? EVP_sha256() : EVP_get_digestbynid(NID_dstu34311)) <= 0)
    ADD_FAILURE() << ERR_error_string(ERR_get_error(), nullptr);
  EVP_PKEY_free(key);
  auto req = std::make_unique<TZeX509Req>(r);
  if (req->empty()) ADD_FAILURE() << "request object empty";
  X509_REQ_free(r);
  return req;
}

class SignedReqByKey : public ::testing::TestWithParam<KeyKind> {
 protected:
  void SetUp() override {
    if (GetParam() == KeyKind::Dstu && !haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    ca = std::make_unique<Holder>(CertSpec{"ЦСК", true, "critical,keyCertSign,cRLSign,digitalSignature", 1}, GetParam());
    ASSERT_EQ(ca->selfIssue(), ZEX_OK);
    req = makeRequest(GetParam(), "UA-0001");
    ASSERT_TRUE(req);
  }
  std::unique_ptr<Holder> ca;
  std::unique_ptr<TZeX509Req> req;
  TempDir dir{std::string("sreq_") + kindName(GetParam())};
};

TEST_P(SignedReqByKey, SignedByCaVerifiesFromFileAndTamperingFails) {
  TZeXSignedReq sreq(req.get());
  EXPECT_EQ(sreq.getClass(), ZEX_KIND_SIGN_REQ);
  ASSERT_FALSE(sreq.empty());
  ASSERT_EQ(sreq.x509Sign(ca->cert.get()), ZEX_OK);
  ASSERT_TRUE(sreq.addCert(ca->cert.get(), true));
  const std::string path = dir / "req.rq7";
  ASSERT_TRUE(sreq.write(path.c_str(), false));

  TZeXSignedReq back(path.c_str());
  EXPECT_EQ(back.getClass(), ZEX_KIND_SIGN_REQ);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(X509_NAME_cmp(back.getSubjectName(), req->getSubjectName()), 0);
  EXPECT_EQ(back.x509verify(ca->cert.get()), ZEX_OK);
  EXPECT_TRUE(back.confirmedByRA());
  EXPECT_FALSE(back.confirmedBySelf());
  EXPECT_EQ(back.getReq().verify(nullptr), ZEX_OK);

  // One changed byte of the request, of the signature, of the signer's key identifier.
  NSKZ_PKCS7* raw = sreq.get(false);
  NSKZ_PKCS7_SIGNER_INFO* si = NSKZ_PKCS7_signer_at(NSKZ_PKCS7_get_signed(raw), 0);
  struct Case {
    const char* what;
    ASN1_STRING* str;
    ZEXSTATUS expect;
  } cases[] = {{"request", getNSKZData(raw), ZEX_E_VERIFY},
               {"signature", si->enc_digest, ZEX_E_VERIFY},
               {"key identifier", si->subjectKeyIdentifier, ZEX_E_MISSING_PARAM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int at = c.str->length / 2;
    c.str->data[at] ^= 0x04;
    TZeXSignedReq bad(raw);
    c.str->data[at] ^= 0x04;
    EXPECT_EQ(bad.x509verify(ca->cert.get()), c.expect);
  }
  EXPECT_EQ(sreq.x509verify(ca->cert.get()), ZEX_OK);
}

TEST_P(SignedReqByKey, SignerRightsAndSelfConfirmation) {
  // A certificate with no rights and another owner may not vouch.
  Holder stranger({"Сторонній", false, "critical,digitalSignature", 9}, GetParam());
  ASSERT_EQ(stranger.selfIssue(), ZEX_OK);
  TZeXSignedReq sreq(req.get());
  EXPECT_EQ(sreq.x509Sign(stranger.cert.get()), ZEX_E_CERT_RIGHTS);
  EXPECT_EQ(sreq.numOfSign(), 0);

  // The owner's own certificate (same serial-number attribute) may.
  Holder owner({"Заявник", false, "critical,digitalSignature", 10}, GetParam());
  X509_NAME_add_entry_by_NID(X509_get_subject_name(owner.cert->getCert()), NID_serialNumber, MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("UA-0001"), -1, -1, 0);
  ASSERT_EQ(owner.selfIssue(), ZEX_OK);
  ASSERT_EQ(owner.cert->getSubjectSerialNumber(), TCString("UA-0001"));
  ASSERT_EQ(sreq.x509Sign(owner.cert.get()), ZEX_OK);
  sreq.addCert(owner.cert.get(), true);
  EXPECT_TRUE(sreq.confirmedBySelf());
  EXPECT_FALSE(sreq.confirmedByRA());
  EXPECT_TRUE(sreq.isSelfIssued());
  // Worked out once: a later signer does not change it.
  ASSERT_EQ(sreq.x509Sign(ca->cert.get()), ZEX_OK);
  sreq.addCert(ca->cert.get(), true);
  EXPECT_EQ(sreq.getConfirmedMode(), ZEX_CONFIRMED_SELF);

  // Neither an empty serial attribute nor an absent identifier makes a match.
  auto anonymous = makeRequest(GetParam(), nullptr);
  TZeXSignedReq other(anonymous.get());
  EXPECT_FALSE(other.isSelfRequest(stranger.cert.get()));
}

// A revocation request and an own message signed by the CA's key verify; one
// changed byte of what they carry fails.
TEST_P(SignedReqByKey, RevocationRequestAndMessageVerifyAndTamperingFails) {
  Holder holder({"Власник", false, "critical,digitalSignature", 31}, GetParam());
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder.issueBy(*ca), ZEX_OK);
  TZeX509Rev entry = holder.cert->getRev();
  entry.setReason(4);
  TZeXRevReq rreq(&entry);
  ASSERT_EQ(rreq.x509Sign(ca->cert.get()), ZEX_OK);
  // A message carries one DER value.
  const Bytes value = {0x30, 0x07, 0x04, 0x05, 'Z', 'e', 'X', 0x01, 0x02};
  TZeX509Message message;
  ASSERT_TRUE(message.setData(value.data(), static_cast<unsigned>(value.size()), 3));
  ASSERT_EQ(message.x509Sign(ca->cert.get()), ZEX_OK);

  for (TZeXNPkcs7* envelope : {static_cast<TZeXNPkcs7*>(&rreq), static_cast<TZeXNPkcs7*>(&message)}) {
    SCOPED_TRACE(envelope->getClass());
    EXPECT_EQ(envelope->x509verify(ca->cert.get()), ZEX_OK);
    int n = 0;
    unsigned char* der = envelope->i2d(&n);
    ASSERT_NE(der, nullptr);
    Bytes bytes(der, der + n);
    OPENSSL_free(der);
    std::unique_ptr<TZeX509Base> back(buildZeXBase(envelope->getClass()));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->d2i(bytes.data(), n), nullptr);
    EXPECT_EQ(back->x509verify(ca->cert.get()), ZEX_OK);
    ASN1_STRING* carried = getNSKZData(envelope->get(false));
    ASSERT_NE(carried, nullptr);
    carried->data[carried->length - 1] ^= 0x01;
    EXPECT_EQ(envelope->x509verify(ca->cert.get()), ZEX_E_VERIFY);
    carried->data[carried->length - 1] ^= 0x01;
  }
  auto* msg = dynamic_cast<TZeX509Message*>(buildZeXBase(ZEX_KIND_MESSAGE));
  ASSERT_NE(msg, nullptr);
  std::unique_ptr<TZeX509Base> owner(msg);
  msg->set(message.get(false));
  EXPECT_EQ(msg->messageType(), 3);
}

INSTANTIATE_TEST_SUITE_P(Keys, SignedReqByKey, ::testing::Values(KeyKind::Dstu, KeyKind::Ecdsa),
                         [](const auto& info) { return std::string(kindName(info.param)); });

// A key change signed with the owner's current certificate of the same
// profile, algorithm and purpose is early when it is made before the profile's
// warning period before that certificate's expiry (31 days when no profile
// is registered under the identifier; a profile's 0 is no period at all, so
// every change before the expiry is early).
TEST(SignedReqChangeWarn, EarlyKeyChangeFollowsTheProfilesWarningPeriod) {
  constexpr int kProfileId = 77;
  const std::string profileOid = "1.3.6.1.4.1.99845.2.1.12." + std::to_string(kProfileId);
  const int profileNid = zexNid(zexobj::zelmarProfileID);
  ASSERT_NE(profileNid, 0);
  auto profileExt = [&] {
    ZPKIX_PROFILE* value = ZPKIX_PROFILE_new();
    ASN1_OBJECT_free(value->profileObject);
    value->profileObject = OBJ_txt2obj(profileOid.c_str(), 1);
    X509_EXTENSION* ext = X509V3_EXT_i2d(profileNid, 0, value);
    ZPKIX_PROFILE_free(value);
    return ext;
  };
  struct Case {
    bool registered;  // a profile under the identifier
    int warnDays;
    int expiresInDays;
    bool early;
  } cases[] = {{false, 0, 45, true},  {false, 0, 20, false}, {true, 60, 45, false},
               {true, 30, 45, true},  {true, 0, 20, true},   {true, 0, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.registered ? "" : "no profile, ") << "warn " << c.warnDays
                                    << ", expires in " << c.expiresInDays);
    if (c.registered) {
      auto* pd = new TCXProfileDescriptor("pf_change", "Зміна ключів", "", kProfileId, "CN,serialNumber");
      pd->changeWarn = c.warnDays;
      ASSERT_TRUE(registerXProfile(pd));
    }
    // The owner's certificate: same serial-number attribute and profile.
    EVP_PKEY* ownerKey = makeKey(KeyKind::Ecdsa);
    ASSERT_NE(ownerKey, nullptr);
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 5);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Заявник"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_NID(name, NID_serialNumber, MBSTRING_ASC, reinterpret_cast<const unsigned char*>("UA-0001"),
                               -1, -1, 0);
    X509_set_pubkey(x, ownerKey);
    addExt(x, NID_subject_key_identifier, "hash");
    addExt(x, NID_key_usage, "critical,digitalSignature");
    X509_EXTENSION* ext = profileExt();
    ASSERT_NE(ext, nullptr);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    TZeXMemCsp csp;
    TZeX509 owner;
    owner.setCert(x);
    csp.addKey(ownerKey, owner.getSubjectKeyIdRef());
    const time_t now = std::time(nullptr);
    ASSERT_EQ(owner.mkSelfIssued(&csp, static_cast<long>(now - 300 * kDay),
                                 static_cast<long>(now + c.expiresInDays * kDay)),
              ZEX_OK);
    owner.setCSP(&csp);

    // The request for the new key: same attribute, profile and purpose.
    EVP_PKEY* newKey = makeKey(KeyKind::Ecdsa);
    X509_REQ* r = X509_REQ_new();
    X509_NAME* subject = X509_REQ_get_subject_name(r);
    X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Заявник"), -1, -1, 0);
    X509_NAME_add_entry_by_NID(subject, NID_serialNumber, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("UA-0001"), -1, -1, 0);
    X509_REQ_set_pubkey(r, newKey);
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,digitalSignature"));
    sk_X509_EXTENSION_push(exts, profileExt());
    X509_REQ_add_extensions(r, exts);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    ASSERT_GT(X509_REQ_sign(r, newKey, EVP_sha256()), 0);
    TZeX509Req req(r);
    X509_REQ_free(r);
    EVP_PKEY_free(newKey);

    TZeXSignedReq sreq(&req);
    ASSERT_EQ(sreq.x509Sign(&owner), ZEX_OK);
    sreq.addCert(&owner, true);
    ASSERT_EQ(sreq.profileID(), kProfileId);
    EXPECT_EQ(sreq.profile() != nullptr, c.registered);
    ASSERT_TRUE(sreq.isChangeRequest(&owner));
    EXPECT_EQ(sreq.isPretermChanged(), c.early);
    EXPECT_TRUE(sreq.confirmedBySelf());
    if (c.registered) unRegisterXProfile(kProfileId);
  }
}

TEST(RevReq, HolderRevokesItsOwnCertificateAndKeepsTheName) {
  Holder holder({"Власник", false, "critical,digitalSignature", 77}, KeyKind::Ecdsa);
  ASSERT_EQ(holder.selfIssue(), ZEX_OK);
  TZeX509Rev entry = holder.cert->getRev();
  entry.setReason(1);
  TZeXRevReq rreq(&entry);
  EXPECT_EQ(rreq.getClass(), ZEX_KIND_REV_REQ);
  ASSERT_FALSE(rreq.empty());
  EXPECT_EQ(rreq.getSerial(), holder.cert->getSerial());
  // The holder has no right to sign revocation requests, but revokes its own.
  EXPECT_FALSE(holder.cert->canSignRevRequests());
  ASSERT_EQ(rreq.x509Sign(holder.cert.get()), ZEX_OK);
  EXPECT_EQ(rreq.x509verify(holder.cert.get()), ZEX_OK);

  // Another certificate with the same serial from another issuer and key may not.
  Holder namesake({"Тезка", false, "critical,digitalSignature", 77}, KeyKind::Ecdsa);
  ASSERT_EQ(namesake.selfIssue(), ZEX_OK);
  EXPECT_TRUE(rreq.isSameRequest(namesake.cert.get()));
  EXPECT_EQ(rreq.x509Sign(namesake.cert.get()), ZEX_E_CERT_RIGHTS);

  // Extra stream data keeps the common name.
  rreq.assignCommonName("Власник");
  TCMemoryIOStream stream;
  ASSERT_EQ(rreq.writeAdditionalData(stream), ZEX_OK);
  stream.seek(0);
  TZeXRevReq back(rreq.TZeXNPkcs7::get(false));
  ASSERT_EQ(back.readAdditionalData(stream), ZEX_OK);
  EXPECT_EQ(back.commonName(), TCString("Власник"));
  EXPECT_EQ(back.getRevokeReason(), 1);
  EXPECT_EQ(back.x509verify(holder.cert.get()), ZEX_OK);
  ASSERT_TRUE(back.setup_keyID());
  EXPECT_EQ(back.getKeyID(), holder.cert->getKeyID());
}

TEST(Requests, FactoryKinds) {
  std::unique_ptr<TZeX509Base> s(buildZeXBase(ZEX_KIND_SIGN_REQ));
  std::unique_ptr<TZeX509Base> r(buildZeXBase(ZEX_KIND_REV_REQ));
  EXPECT_NE(dynamic_cast<TZeXSignedReq*>(s.get()), nullptr);
  EXPECT_NE(dynamic_cast<TZeXRevReq*>(r.get()), nullptr);
  EXPECT_TRUE(s->empty());
}

}  // namespace
