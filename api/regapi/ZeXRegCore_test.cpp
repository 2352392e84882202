// Registration calls over service objects: the administrator check, confirming
// requests (signing them or issuing certificates, with and without storing),
// revocation requests, the debug dump of records.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../core/x509/ZeX509_testkit.h"
#include "reg_internal.h"
#include "reg_testkit.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXRevReq.h"
#include "zex/ZeXSignedReq.h"
#include "zex/objects.h"

namespace {

// A fresh folder per test, removed with all it holds.
struct TempDir : zextest::TestDir {
  TempDir() : TestDir("zexreg") {}
};

// What a confirmation stored, in order.
struct Stored {
  std::string kind;
  // The status argument as the store received it: 0 for an issued certificate, 0x1001 for a signed
  // request.
  int status;
  std::string lock;
  // Empty when the store was called without an issuer.
  std::string issuerKeyId;
};

class RegCore : public ::testing::Test {
 protected:
  // Users' keys take time to make: each kind of user is made once, and every
  // test works on its own copies.
  static void SetUpTestSuite() {
    // Has to come before makeUser, which creates keys and containers.
    regtest::startCore();
    templates = new TempDir;
    struct User {
      const char* file;
      bool withKA;
      const char* challenge;
    };
    // The three kinds cover a signature request alone, one with a key-agreement request beside it,
    // and one with a challenge password only. loadUser picks between them by file name.
    for (const User& u : {User{"plain.p12", false, nullptr}, User{"ka.p12", true, "Секрет"},
                          User{"challenge.p12", false, "з-запиту"}})
      ASSERT_EQ("", regtest::makeUser(*templates / u.file, "user-pass", "Іван Петренко", u.withKA, u.challenge));
  }
  static void TearDownTestSuite() {
    delete templates;
    templates = nullptr;
  }

  // makeCentre answers with an error text, so comparing it with the empty string shows the reason
  // when a test fails. The file goes into the test's own folder.
  void loadCentre(TZeX509Csp& csp, const regtest::CentreSpec& spec, const char* name = "rc.p12") {
    const std::string path = dir / name;
    ASSERT_EQ("", regtest::makeCentre(path, "rc-pass", spec));
    ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "rc-pass"));
  }
  // When withKA is set it decides the template and challenge is ignored. Without it, any non-null
  // challenge selects the template with the password made in SetUpTestSuite; the text passed here
  // is not used.
  void loadUser(TZeX509Csp& csp, bool withKA, const char* challenge = nullptr, const char* name = "user.p12") {
    const char* kind = withKA ? "ka.p12" : challenge != nullptr ? "challenge.p12" : "plain.p12";
    const std::string path = dir / name;
    // A copy is needed because confirming a request saves the container back to its file, which
    // would spoil the template for later tests.
    ASSERT_EQ(0, std::system(("cp '" + *templates / kind + "' '" + path + "'").c_str()));
    ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "user-pass"));
  }
  // Gives a store function that notes what it was handed and then returns the chosen status. It
  // records before answering, so a refused store still shows up in the list. It holds this, so it
  // must not outlive the test.
  zexreg::StoreFn recorder(ZEXSTATUS answer = ZEX_OK) {
    return [this, answer](TZeX509Base& object, TZeX509* issuer, int status) {
      stored.push_back({dynamic_cast<TZeX509*>(&object) ? "certificate"
                        : dynamic_cast<TZeXSignedReq*>(&object) ? "signed request"
                                                                : "other",
                        status, object.getLockPassword().c_str(),
                        issuer != nullptr ? issuer->getKeyIDStr().c_str() : ""});
      return answer;
    };
  }

  // Shared by the whole suite, unlike dir and stored, which are new for each test.
  static TempDir* templates;
  TempDir dir;
  std::vector<Stored> stored;
};

TempDir* RegCore::templates = nullptr;

TEST_F(RegCore, AdministratorCheck) {
  struct Case {
    const char* name;
    regtest::CentreSpec spec;
    ZEXSTATUS expected;
  };
  // A spec holds the purposes of the centre's certificate and whether it has one at all. The last
  // case has a certificate and fails only because of its start purpose.
  const Case cases[] = {
      {"full centre", regtest::fullCentre(), ZEX_OK},
      {"no own certificate", {{}, false}, ZEX_E_CERT_NOT_FOUND},
      {"start certificate", {{zexobj::regRequests, zexobj::tempStartCert}, true}, ZEX_E_CERT_STATUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZeX509Csp centre;
    loadCentre(centre, c.spec);
    EXPECT_EQ(c.expected, zexreg::adminCertificateCheck(&centre));
  }
  // A user's own container holds no root.
  TZeX509Csp centre, user;
  loadCentre(centre, regtest::fullCentre());
  loadUser(user, false);
  // The null store is accepted because kModeNoStore is set. The user now has a certificate and a
  // root, which the next steps need.
  ASSERT_EQ(ZEX_OK, zexreg::confirmUserRequest(&centre, &user, 2 | zexreg::kModeNoStore, 30, nullptr, nullptr));
  TZeX509Csp holder;
  ASSERT_EQ(ZEX_OK, holder.load((dir / "user.p12").c_str(), "user-pass"));
  ASSERT_NE(nullptr, holder.getSelfCrt());
  // Only the root is removed and the own certificate stays, so the check gets past its first two
  // tests and fails on the third.
  holder.container()->deleteCertificate(TCIdentifier(holder.getRootCACrt()->getSubjectKeyIdRef()));
  EXPECT_EQ(ZEX_E_UNKNOWN_ROOT, zexreg::adminCertificateCheck(&holder));
  EXPECT_EQ(ZEX_E_CERT_NOT_FOUND, zexreg::adminCertificateCheck(nullptr));
}

// A certificate issued without storing: for the user's key, by the centre, for
// liveDays + 1 days, saved with its chain into the user's container.
TEST_F(RegCore, IssuesACertificateWithoutStoring) {
  TZeX509Csp centre, user;
  loadCentre(centre, regtest::fullCentre());
  loadUser(user, false);
  const time_t before = std::time(nullptr);
  // A working recorder is passed although it must not be called. The empty list below proves that
  // kModeNoStore was obeyed.
  ASSERT_EQ(ZEX_OK, zexreg::confirmUserRequest(&centre, &user, 2 | zexreg::kModeNoStore, 365, nullptr, recorder()));
  EXPECT_TRUE(stored.empty());

  // A second object reads the file again, so the checks see what was saved and not what the first
  // object holds in memory.
  TZeX509Csp reread;
  ASSERT_EQ(ZEX_OK, reread.load((dir / "user.p12").c_str(), "user-pass"));
  TZeX509* cert = reread.getSelfCrt();
  ASSERT_NE(nullptr, cert) << "the new key went into service with its certificate";
  EXPECT_STREQ("Іван Петренко", cert->commonName().c_str());
  EXPECT_EQ(ZEX_OK, cert->x509verify(centre.getSelfCrt()));
  ASSERT_NE(nullptr, reread.getRootCACrt());
  const time_t nb = cert->getNotBefore_time(), na = cert->getNotAfter_time();
  // Allows the start of validity to lie up to one second before the moment noted above.
  EXPECT_GE(nb + 1, before);
  EXPECT_LE(nb, std::time(nullptr));
  // 365 days asked for plus the added one.
  EXPECT_EQ(366 * 86400, na - nb);
  // The user had no key-agreement request, so the purpose must not appear.
  EXPECT_EQ(0u, cert->getFlags() & ZEX_FLAG_GEN_KA_KEYS);
}

// Issuing for a user with both requests: the signature certificate carries the
// key-agreement purpose and parameters; the separate key-agreement key goes,
// but only once the certificate is stored.
TEST_F(RegCore, BothRequestsGiveOneCertificateAndDropTheAgreementKeyOnlyAfterStoring) {
  TZeX509Csp centre;
  loadCentre(centre, regtest::fullCentre());
  {
    TZeX509Csp user;
    loadUser(user, true);
    ASSERT_NE(nullptr, user.container()->findEncodeReqBuff());
    // A code chosen for the test, to show that the store's failure comes back to the caller
    // unchanged.
    const ZEXSTATUS refused = 0xC0B01001;
    EXPECT_EQ(refused, zexreg::confirmUserRequest(&centre, &user, 2, 30, nullptr, recorder(refused)));
    // Two requests but one call: the key-agreement request was merged into the certificate for the
    // signature key.
    ASSERT_EQ(1u, stored.size());
    // Nothing was lost: the key-agreement key and its request are still there,
    // also in the saved container.
    EXPECT_NE(nullptr, user.ctx()->newAgreementKey());
    EXPECT_NE(nullptr, user.container()->findEncodeReqBuff());
    // The store is asked before the chain is saved to the user, so its refusal leaves no
    // certificate behind.
    EXPECT_EQ(nullptr, user.getSelfCrt());
    TZeX509Csp reread;
    ASSERT_EQ(ZEX_OK, reread.load((dir / "user.p12").c_str(), "user-pass"));
    EXPECT_NE(nullptr, reread.ctx()->newAgreementKey());
    EXPECT_NE(nullptr, reread.container()->findEncodeReqBuff());
  }
  stored.clear();
  TZeX509Csp user;
  // Loads the file the refused attempt left, without a new copy, so this also proves that the
  // confirmation can be repeated after a failure.
  ASSERT_EQ(ZEX_OK, user.load((dir / "user.p12").c_str(), "user-pass"));
  ASSERT_EQ(ZEX_OK, zexreg::confirmUserRequest(&centre, &user, 2, 30, nullptr, recorder()));
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ("certificate", stored[0].kind);
  EXPECT_EQ(0, stored[0].status);
  EXPECT_EQ("Секрет", stored[0].lock) << "the challenge password locks the certificate";
  // The issuer handed to the store is the centre's own certificate.
  EXPECT_EQ(centre.getSelfCrt()->getKeyIDStr().c_str(), stored[0].issuerKeyId);

  TZeX509Csp reread;
  ASSERT_EQ(ZEX_OK, reread.load((dir / "user.p12").c_str(), "user-pass"));
  TZeX509* cert = reread.getSelfCrt();
  ASSERT_NE(nullptr, cert);
  EXPECT_NE(0u, cert->getFlags() & ZEX_FLAG_GEN_KA_KEYS);
  // Looks for the parameters extension itself, since the flag above shows only the purpose. A
  // negative index would mean that it is absent.
  EXPECT_GE(X509_get_ext_by_NID(cert->getCert(), zexNid(zexobj::kaParams), -1), 0);
  // Together with the next check this shows that both the key and its request have gone from the
  // saved file.
  EXPECT_EQ(nullptr, reread.ctx()->newAgreementKey());
  EXPECT_EQ(nullptr, reread.container()->findEncodeReqBuff());
}

TEST_F(RegCore, SigningARequestStoresItAndGivesTheUserTheRoot) {
  TZeX509Csp centre, user;
  loadCentre(centre, regtest::fullCentre());
  loadUser(user, false, "з-запиту");
  // Action 1 signs the request. The 0 days do not matter, as no certificate is made.
  ASSERT_EQ(ZEX_OK, zexreg::confirmUserRequest(&centre, &user, 1, 0, "явний", recorder()));
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ("signed request", stored[0].kind);
  EXPECT_EQ(0x1001, stored[0].status);
  EXPECT_EQ("явний", stored[0].lock) << "the caller's lock password wins over the challenge";

  TZeX509Csp reread;
  ASSERT_EQ(ZEX_OK, reread.load((dir / "user.p12").c_str(), "user-pass"));
  ASSERT_NE(nullptr, reread.getRootCACrt());
  // The container holds the request in its signed form, signed by the centre.
  bool found = false;
  // The position of the signed form is not fixed, so the list is searched. An entry may hold a
  // request context or plain bytes, and both ways of reading are tried. Those that are not signed
  // requests are passed over.
  for (int i = 0; i < reread.reqCount() && !found; ++i) {
    TCX509ObjBuffer* b = reread.getReqAt(i);
    TZeXSignedReq signedReq;
    if (auto* ctx = dynamic_cast<TZeX509ReqCtx*>(b->object())) {
      if (!ctx->asP7Req(&signedReq)) continue;
    } else if (signedReq.d2i(b->buffPtr(), static_cast<long>(b->getSize())) == nullptr) {
      continue;
    }
    found = true;
    EXPECT_STREQ("Іван Петренко", signedReq.commonName().c_str());
    EXPECT_EQ(ZEX_OK, signedReq.x509verify(centre.getSelfCrt()));
  }
  EXPECT_TRUE(found);
}

TEST_F(RegCore, ConfirmationErrors) {
  TZeX509Csp centre;
  loadCentre(centre, regtest::fullCentre());
  TZeX509Csp empty;
  // An object with no container loaded has neither request.
  EXPECT_EQ(ZEX_E_NO_KEY, zexreg::confirmUserRequest(&centre, &empty, 2, 30, nullptr, recorder()));
  TZeX509Csp user;
  loadUser(user, false);
  // 3 sets both action bits and matches no case. The attempt leaves the request in place, as the
  // confirmation below still succeeds.
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, zexreg::confirmUserRequest(&centre, &user, 3, 30, nullptr, recorder()));
  // Certified already, and no key-agreement request.
  ASSERT_EQ(ZEX_OK, zexreg::confirmUserRequest(&centre, &user, 2 | zexreg::kModeNoStore, 30, nullptr, recorder()));
  // The certificate from the line above is now in service, so the call stops before any store is
  // reached.
  EXPECT_EQ(ZEX_E_NEXT_KEY_EXISTS, zexreg::confirmUserRequest(&centre, &user, 2, 30, nullptr, recorder()));
  EXPECT_TRUE(stored.empty());
  // A failed store is returned, not success.
  TZeX509Csp second;
  loadUser(second, false, nullptr, "second.p12");
  // Both handles are good here, so the code can only come from the recorder.
  EXPECT_EQ(ZEX_E_BAD_HANDLE, zexreg::confirmUserRequest(&centre, &second, 1, 30, nullptr, recorder(ZEX_E_BAD_HANDLE)));
  // The root is added after the store has agreed, so it must be missing.
  EXPECT_EQ(nullptr, second.getRootCACrt());
}

TEST_F(RegCore, RevocationRequests) {
  TZeX509Csp centre, user;
  loadCentre(centre, regtest::fullCentre());
  loadUser(user, false);
  ASSERT_EQ(ZEX_OK, zexreg::confirmUserRequest(&centre, &user, 2 | zexreg::kModeNoStore, 30, nullptr, nullptr));
  // A copy, because makeRevokeRequest marks the certificate it is given as revoked.
  TZeX509 cert(*user.getSelfCrt());

  // The two moments are 10000 seconds apart, so swapped dates would be noticed.
  const int64_t revoked = 1700000000, invalid = 1699990000;
  TZeXRevReq request;
  ASSERT_EQ(ZEX_OK, zexreg::makeRevokeRequest(&centre, cert, 1, revoked, invalid, request));
  TZeX509Rev& entry = request.getRevoked();
  EXPECT_EQ(1, entry.getReason());
  EXPECT_EQ(revoked, entry.getDate().toTime_t());
  TCASN1Time inv;
  ASSERT_TRUE(entry.getInvalidityDate(inv));
  EXPECT_EQ(invalid, inv.toTime_t());
  // The serial number is what ties the entry to the certificate.
  EXPECT_EQ(0, ASN1_INTEGER_cmp(entry.getSerial().get(false), cert.getSerial().get(false)));
  EXPECT_EQ(ZEX_OK, request.x509verify(centre.getSelfCrt()));

  // Zero dates are now; a hold is reason 6.
  TZeX509 again(*user.getSelfCrt());
  TZeXRevReq hold;
  const time_t before = std::time(nullptr);
  ASSERT_EQ(ZEX_OK, zexreg::makeRevokeRequest(&centre, again, 6, 0, 0, hold));
  EXPECT_EQ(6, hold.getRevoked().getReason());
  EXPECT_GE(hold.getRevoked().getDate().toTime_t(), before);

  // The test PKI's own user, issued by the root under its original
  // certificate, is of the same CA; a certificate of another CA is refused.
  const auto der = regtest::sample("testpki-userfiz.cer");
  TZeX509 sameCA(der.data(), static_cast<int>(der.size()));
  TZeXRevReq accepted;
  EXPECT_EQ(ZEX_OK, zexreg::makeRevokeRequest(&centre, sameCA, 1, 0, 0, accepted));
  // A self-signed CA and a certificate issued by it. The chain is sound in itself and differs only
  // in who issued it.
  zextest::Holder otherCA({"Інший ЦСК", true, "critical,keyCertSign,cRLSign", 5}, zextest::KeyKind::Ecdsa);
  ASSERT_EQ(ZEX_OK, otherCA.selfIssue());
  zextest::Holder leaf({"Чужий", false, "critical,digitalSignature", 6}, zextest::KeyKind::Ecdsa);
  ASSERT_EQ(ZEX_OK, leaf.issueBy(otherCA));
  TZeXRevReq refused;
  EXPECT_EQ(ZEX_E_UNKNOWN_CERTIFIER, zexreg::makeRevokeRequest(&centre, *leaf.cert, 1, 0, 0, refused));

  // DER out by the size rule.
  uint32_t size = 0;
  // A null buffer asks for the length, and a size of 0 is no error then.
  EXPECT_EQ(ZEX_OK, zexreg::derOut(request, nullptr, &size));
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> out(size);
  // One byte too few is the nearest case that must fail. The needed length is still reported in
  // small.
  uint32_t small = size - 1;
  EXPECT_EQ(ZEX_E_BUFFER_TOO_SMALL, zexreg::derOut(request, out.data(), &small));
  EXPECT_EQ(size, small);
  uint32_t exact = size;
  EXPECT_EQ(ZEX_OK, zexreg::derOut(request, out.data(), &exact));
  // Reading the bytes back shows that the copy is complete and that the reason survives encoding.
  TZeXRevReq back;
  ASSERT_NE(nullptr, back.d2i(out.data(), static_cast<long>(out.size())));
  EXPECT_EQ(1, back.getRevoked().getReason());
}

TEST(RegDebug, FieldsDump) {
  TZeXObjectRec rec;
  ZeXRec_Clear(&rec);
  ZeXRec_setSubjectCommonName(&rec, "Іван");
  TCString out;
  // With both masks 0 the dump is not narrowed, and only the field that was set appears.
  dbgFieldsInfo(&rec, 0, 0, "t", out);
  EXPECT_STREQ("Subject: Іван", out.c_str());

  ZeXRec_setStatus(&rec, 0x2002);
  ZeXRec_setObjectPofileID(&rec, 20);
  ZeXRec_setTitle(&rec, "Директор");
  ZeXRec_setUnzr(&rec, "19900101-00001");
  // The mark for this field is set by hand before it is expected in the dump.
  rec.usedFields |= ZEXF_UNZR;
  dbgFieldsInfo(&rec, 0, 0, "t", out);
  // Numbers are printed in hex, so 20 becomes 0x14. The earlier text in out is replaced, not added
  // to.
  EXPECT_STREQ("Subject: Іван,PofileID: 0x14,Status: 0x2002,Title: Директор,Unzr: 19900101-00001", out.c_str());
  // Narrowed to the masks given.
  dbgFieldsInfo(&rec, static_cast<unsigned>(ZEXF_STATUS), 0, "t", out);
  EXPECT_STREQ("Status: 0x2002", out.c_str());
  // The second mask works alone: bit 1 leaves just Unzr, though the first mask is 0.
  dbgFieldsInfo(&rec, 0, 1, "t", out);
  EXPECT_STREQ("Unzr: 19900101-00001", out.c_str());
  // A text without its terminator stops at its field's end.
  std::memset(rec.SubjectCommonName, 'A', sizeof rec.SubjectCommonName);
  dbgFieldsInfo(&rec, static_cast<unsigned>(ZEXF_SUBJECT_CN), 0, "t", out);
  EXPECT_EQ(std::string("Subject: ") + std::string(sizeof rec.SubjectCommonName, 'A'), out.c_str());
  // out still holds the long text from before, so an empty result shows that a null record clears
  // it.
  dbgFieldsInfo(nullptr, 0, 0, "t", out);
  EXPECT_TRUE(out.isEmpty());
}

}  // namespace
