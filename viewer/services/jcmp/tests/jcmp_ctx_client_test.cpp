// The container-level client on real key containers (DSTU 4145 keys made in a
// temporary folder, certificates issued by a test centre holding the test
// PKI root's key) against a loopback service that routes by path.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jcmp/ZeX509jCMP_CtxClient.h"
#include "jcmp/dav_cmp_lib.h"
#include "jcmp/jcmp_status.h"
#include "jcmp_testkit.h"
#include "reg_testkit.h"
#include "http_peer.h"
#include "reg_peer.h"
#include "zelrtl2/log.h"
#include "zex/Asn1OctetString.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXRevReq.h"
#include "zex/ZeXSignedReq.h"
#include "zex/ossl_ptr.h"

namespace {

using jcmptest::chainP7;
using httptest::PeerReply;
using httptest::PeerRequest;
using httptest::TestPeer;

constexpr time_t kDay = 86400;

using regpeer::base64Of;
using regpeer::containerObject;
using regpeer::derOf;
using regpeer::postedObject;
using regpeer::postedRecord;

std::string ok(const std::string& more = "") { return regpeer::okReply(more); }

class CspClient : public ::testing::Test {
 protected:
  // Containers take time to make: each kind is made once, every test works on
  // copies. They are made from the first test's SetUp, so that a failure
  // fails the tests instead of leaving them skipped.
  void SetUp() override {
    if (templates == nullptr) makeTemplates();
    ASSERT_TRUE(templatesReady) << "test containers could not be made";
  }
  static void makeTemplates() {
    regtest::startCore();
    templates = new jcmptest::TempDir(false);
    ASSERT_EQ("", regtest::makeCentre(*templates / "rc.p12", "rc-pass", regtest::fullCentre()));
    ASSERT_EQ("", regtest::makeUser(*templates / "p10.p12", "user-pass", "Іван Петренко", true));
    // The same owner with certificates for both keys, who then changed both
    // keys: the container holds the signed requests of the new keys.
    TZeX509Csp centre, user;
    ASSERT_EQ(ZEX_OK, centre.load((*templates / "rc.p12").c_str(), "rc-pass"));
    // Storing certificates saves the container: the work goes on a copy.
    const auto p10 = jcmptest::readFile(*templates / "p10.p12");
    jcmptest::writeFile(*templates / "work.p12", p10.data(), p10.size());
    ASSERT_EQ(ZEX_OK, user.load((*templates / "work.p12").c_str(), "user-pass"));
    for (int selector : {ZEX_OBJ_REQUEST, ZEX_OBJ_KA_REQUEST}) {
      const auto der = issue(centre, containerObject(user, selector));
      ASSERT_FALSE(der.empty());
      ASSERT_TRUE(zexSucceeded(user.putStorageCertificate(der.data(), static_cast<uint32_t>(der.size()))));
    }
    const auto root = derOf(*centre.getSelfCrt());
    ASSERT_TRUE(zexSucceeded(user.putStorageCertificate(root.data(), static_cast<uint32_t>(root.size()))));
    ASSERT_TRUE(zexSucceeded(user.ZeX_ActivateDefaultNewKeys(true)));
    ASSERT_NE(nullptr, user.getSelfCrt());
    ASSERT_EQ(ZEX_OK, user.ZeX_ChangeDefaultKeysEx(ZEX_KK_SIGN | ZEX_KK_KEY_AGREEMENT, nullptr, nullptr, nullptr,
                                                   nullptr));
    ASSERT_EQ(ZEX_OK, user.saveAs((*templates / "signed.p12").c_str(), "user-pass"));
    templatesReady = true;
  }
  static void TearDownTestSuite() {
    delete templates;
    templates = nullptr;
    templatesReady = false;
  }

  // The certificate the centre issues for a PKCS#10 request or a signed request.
  static std::vector<unsigned char> issue(TZeX509Csp& centre, const std::vector<unsigned char>& request) {
    const time_t now = std::time(nullptr);
    return regpeer::issue(centre, request, now - kDay, now + 200 * kDay);
  }

  void load(TZeX509Csp& csp, const char* kind) {
    const std::string path = dir / kind;
    const auto bytes = jcmptest::readFile(*templates / kind);
    jcmptest::writeFile(path, bytes.data(), bytes.size());
    ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), "user-pass"));
  }
  void loadCentre() {
    ASSERT_EQ(ZEX_OK, centre.load((*templates / "rc.p12").c_str(), "rc-pass"));
    rootDer = derOf(*centre.getSelfCrt());
  }
  // The service: register accepted, restrictions, issue, status and load from the maps.
  void serve() {
    peer.setHandler([this](const PeerRequest& r) {
      PeerReply reply;
      if (r.path == "/ra/issuingRestrictions") {
        reply.body = restrictions;
      } else if (r.path == "/ra/register") {
        reply.body = ok();
      } else if (r.path == "/ra/issue") {
        const auto it = issued.find(postedObject(r.body).second);
        reply.body = it == issued.end() ? "{\"result\":{\"code\":\"3229614122\",\"message\":\"нет\"}}"
                                        : ok(",\"x509object\":{\"type\":\"" + issuedType + "\",\"base64object\":\"" +
                                             base64Of(it->second) + "\"}");
      } else if (r.path.rfind("/ra/status/8/", 0) == 0) {
        const auto it = statuses.find(r.path.substr(13));
        reply.body = ok(",\"objInfo\":{\"status\":{\"value\":\"" + std::to_string(it != statuses.end() ? it->second : 0) +
                        "\",\"description\":\"" + (it != statuses.end() && it->second == 4104 ? "Издан" : "На рассмотрении") +
                        "\"}}");
      } else if (r.path.rfind("/ra/load/20/", 0) == 0) {
        const auto it = chains.find(r.path.substr(12));
        if (it == chains.end()) {
          reply.status = 404;
          reply.body = "{\"result\":{\"code\":\"0\",\"message\":\"не найден\"}}";
        } else {
          reply.body = ok(",\"x509object\":{\"type\":\"20\",\"base64object\":\"" + base64Of(it->second) + "\"}");
        }
      } else if (r.path == "/ra/") {
        reply.body = record;
        reply.contentType = "application/pkcs7-mime";
      } else {
        reply.status = 404;
      }
      return reply;
    });
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : peer.requests()) out.push_back(r.path);
    return out;
  }
  std::unique_ptr<TZeXCspJCMPClient> client(TZeX509Csp& csp) {
    auto c = std::make_unique<TZeXCspJCMPClient>(&csp);
    c->setBaseURL(peer.url("ra").c_str());
    return c;
  }

  static jcmptest::TempDir* templates;
  static bool templatesReady;
  jcmptest::TempDir dir;
  TestPeer peer;
  TZeX509Csp centre;
  std::vector<unsigned char> rootDer;
  std::string restrictions = "{\"enabled\":\"true\",\"acceptSelfConfirmed\":\"true\",\"acceptPretermChanged\":\"true\"}";
  std::map<std::vector<unsigned char>, std::vector<unsigned char>> issued;
  std::string issuedType = "2";  // 2: a certificate, 20: a chain
  std::map<std::string, int> statuses;
  std::map<std::string, std::vector<unsigned char>> chains;
  std::string record;
};

jcmptest::TempDir* CspClient::templates = nullptr;
bool CspClient::templatesReady = false;

// Log lines while a test runs.
std::vector<std::string>& logLines() {
  static std::vector<std::string> l;
  return l;
}
void logOut(ZLogLevel, uint32_t, const char* text) { logLines().push_back(text); }
struct LogCapture {
  LogCapture() : previous(csSetQV_HLogOutFunc(logOut)) { logLines().clear(); }
  ~LogCapture() { csSetQV_HLogOutFunc(previous); }
  static bool has(const std::string& part) {
    for (const auto& l : logLines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  QV_HLogOutFunc previous;
};

}  // namespace

TEST_F(CspClient, RequestKindsOfContainers) {
  TZeX509Csp p10, signedCsp, empty;
  load(p10, "p10.p12");
  load(signedCsp, "signed.p12");
  EXPECT_EQ(0xFu, TZeXCspJCMPClient(&p10).containerRequestKinds());
  EXPECT_EQ(0x3u, TZeXCspJCMPClient(&signedCsp).containerRequestKinds());
  EXPECT_EQ(0u, TZeXCspJCMPClient(&empty).containerRequestKinds());
  EXPECT_EQ(0u, TZeXCspJCMPClient(nullptr).containerRequestKinds());
  EXPECT_EQ(ZEX_E_NO_DATA, TZeXCspJCMPClient(&empty).sendGeneratedRequests(0x100));
  EXPECT_EQ(ZEX_E_NO_DATA, TZeXCspJCMPClient(nullptr).loadIssuedCertificates(nullptr, 1));
}

// PKCS#10 requests go for registration as type 3, the key-agreement request
// first, and are never issued directly.
TEST_F(CspClient, Pkcs10RequestsAreRegistered) {
  serve();
  TZeX509Csp csp;
  load(csp, "p10.p12");
  auto c = client(csp);
  EXPECT_EQ(ZEX_OK, c->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE));
  const auto reqs = peer.requests();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ(std::make_pair(std::string("3"), containerObject(csp, ZEX_OBJ_KA_REQUEST)), postedObject(reqs[0].body));
  EXPECT_EQ(std::make_pair(std::string("3"), containerObject(csp, ZEX_OBJ_REQUEST)), postedObject(reqs[1].body));
  EXPECT_EQ("/ra/register", reqs[1].path);

  // One request by its key identifier; an unknown one is reported and not sent.
  peer.clearRequests();
  TCASN1OctetString keyId(csp.ctx()->newSignKey()->keyID().get());
  EXPECT_EQ(ZEX_OK, c->sendContainerRequest(keyId, true));
  ASSERT_EQ(1u, peer.requests().size());
  EXPECT_EQ(std::make_pair(std::string("3"), containerObject(csp, ZEX_OBJ_REQUEST)),
            postedObject(peer.requests()[0].body));
  LogCapture log;
  const unsigned char unknown[] = {1, 2, 3, 4};
  ASN1_OCTET_STRING* raw = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(raw, unknown, sizeof unknown);
  TCASN1OctetString missing(raw, false);
  EXPECT_EQ(ZEX_E_NO_DATA, c->sendContainerRequest(missing, true));
  EXPECT_EQ(1u, peer.requests().size());
  EXPECT_TRUE(LogCapture::has("c ID ключа:01020304!"));
}

// Signed requests are issued at once when the service's restrictions allow
// the way they were confirmed; otherwise they are registered.
TEST_F(CspClient, SignedRequestsIssuedDirectlyWhenAllowed) {
  loadCentre();
  serve();
  struct Case {
    const char* name;
    std::string restrictions;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"allowed",
       "{\"enabled\":\"true\",\"acceptSelfConfirmed\":\"true\",\"acceptPretermChanged\":\"true\"}",
       {"/ra/issuingRestrictions", "/ra/issue", "/ra/issue"}},
      {"issuing off",
       "{\"enabled\":\"false\",\"acceptSelfConfirmed\":\"true\",\"acceptPretermChanged\":\"true\"}",
       {"/ra/issuingRestrictions", "/ra/register", "/ra/register"}},
      {"own confirmation not accepted",
       "{\"enabled\":\"true\",\"acceptStartConfirmed\":\"true\",\"acceptPretermChanged\":\"true\"}",
       {"/ra/issuingRestrictions", "/ra/register", "/ra/register"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    peer.clearRequests();
    restrictions = k.restrictions;
    TZeX509Csp csp;
    load(csp, "signed.p12");
    const auto signReq = containerObject(csp, ZEX_OBJ_SIGNED_REQUEST);
    const auto kaReq = containerObject(csp, ZEX_OBJ_KA_SIGNED_REQUEST);
    issued[signReq] = issue(centre, signReq);
    issued[kaReq] = issue(centre, kaReq);
    const TCIdentifier signKey = csp.ctx()->newSignKey()->keyID();
    const TCIdentifier kaKey = csp.ctx()->newAgreementKey()->keyID();
    auto c = client(csp);
    EXPECT_TRUE(zexSucceeded(c->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE)));
    EXPECT_EQ(k.paths, paths());
    const auto reqs = peer.requests();
    ASSERT_EQ(3u, reqs.size());
    EXPECT_EQ(std::make_pair(std::string("8"), kaReq), postedObject(reqs[1].body));
    EXPECT_EQ(std::make_pair(std::string("8"), signReq), postedObject(reqs[2].body));
    // Issued certificates land in the container.
    const bool direct = k.paths[1] == "/ra/issue";
    EXPECT_EQ(direct, csp.ctx()->findCert(signKey) != nullptr);
    EXPECT_EQ(direct, csp.ctx()->findCert(kaKey) != nullptr);
  }
}

// Against the service that verifies and issues: the signed requests of the new keys are
// issued at once where the service allows it, else registered and loaded after a status
// query, and by records found by a search. A request whose signer the service does not
// know is refused and nothing is issued for it.
TEST_F(CspClient, IssuingServiceRoads) {
  loadCentre();
  const struct {
    const char* name;
    int recordMode;
    bool direct;
    bool signerKnown;
  } cases[] = {
      {"JSON, issued at once", 0, true, true},
      {"JSON, registered, loaded after the status", 0, false, true},
      {"records, found by a search", 1, false, true},
      {"JSON, unknown signer", 0, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    regpeer::IssuingPeer service(centre);
    if (!k.direct) service.setRestrictions("{\"enabled\":\"false\"}");
    TZeX509Csp csp;
    load(csp, "signed.p12");
    if (k.signerKnown) service.know(derOf(*csp.getSelfCrt()));
    const TCIdentifier signKey = csp.ctx()->newSignKey()->keyID();
    const TCIdentifier kaKey = csp.ctx()->newAgreementKey()->keyID();
    TZeXCspJCMPClient c(&csp);
    c.setBaseURL(service.url().c_str());
    c.setRecordMode(k.recordMode);
    const ZEXSTATUS sent = c.sendGeneratedRequests(JCMP_SEL_SIGN | JCMP_SEL_KEY_AGREEMENT | JCMP_SEL_ALLOW_ISSUE);
    const auto got = service.received();
    ASSERT_EQ(k.signerKnown ? 2u : 1u, got.size()) << "a refusal ends the sending";
    for (const auto& r : got) {
      EXPECT_EQ("8", r.type);
      EXPECT_EQ(k.signerKnown, r.verified);
      EXPECT_EQ(k.recordMode == 1, r.record);
    }
    if (!k.signerKnown) {
      EXPECT_TRUE(zexFailed(sent)) << std::hex << sent;
      EXPECT_TRUE(service.issued().empty());
      c.loadIssuedCertificates(nullptr, JCMP_LOAD_ASK_STATUS);  // still under review: nothing to load
      EXPECT_EQ(nullptr, csp.ctx()->findCert(signKey));
      continue;
    }
    EXPECT_TRUE(zexSucceeded(sent)) << std::hex << sent;
    EXPECT_EQ(2u, service.issued().size());
    EXPECT_EQ(k.direct, csp.ctx()->findCert(signKey) != nullptr);
    if (!k.direct) { EXPECT_TRUE(zexSucceeded(c.loadIssuedCertificates(nullptr, JCMP_LOAD_ASK_STATUS))); }
    EXPECT_NE(nullptr, csp.ctx()->findCert(signKey));
    EXPECT_NE(nullptr, csp.ctx()->findCert(kaKey));
  }
}

// Loading issued certificates: the status of each request first; an issued
// one comes with its chain into the container, another is only reported.
TEST_F(CspClient, LoadsIssuedCertificatesWithTheirChains) {
  loadCentre();
  serve();
  TZeX509Csp csp;
  load(csp, "p10.p12");
  const std::string signId = csp.ctx()->newSignKey()->keyID().get().toHex(false).c_str();
  const std::string kaId = csp.ctx()->newAgreementKey()->keyID().get().toHex(false).c_str();
  const auto signCert = issue(centre, containerObject(csp, ZEX_OBJ_REQUEST));
  const auto kaCert = issue(centre, containerObject(csp, ZEX_OBJ_KA_REQUEST));
  statuses[signId] = 4104;
  statuses[kaId] = 4100;
  chains[signId] = chainP7({signCert, rootDer});
  chains[kaId] = chainP7({kaCert, rootDer});

  const TCIdentifier signKey = csp.ctx()->newSignKey()->keyID();
  const TCIdentifier kaKey = csp.ctx()->newAgreementKey()->keyID();
  LogCapture log;
  uint32_t counts[2] = {5, 0};
  auto c = client(csp);
  // The container holds no root yet: the operator takes the centre's.
  int asked = 0;
  c->setRootConfirmation([&](TZeX509& root) {
    ++asked;
    return X509_cmp(root.getCert(), centre.getSelfCrt()->getCert()) == 0;
  });
  EXPECT_EQ(ZEX_OK, c->loadIssuedCertificates(counts, JCMP_LOAD_ASK_STATUS));
  EXPECT_EQ(7u, counts[0]);
  EXPECT_EQ(1u, counts[1]);
  EXPECT_NE(nullptr, csp.ctx()->findCert(signKey));
  EXPECT_EQ(nullptr, csp.ctx()->findCert(kaKey));
  EXPECT_EQ(1, asked);
  EXPECT_TRUE(LogCapture::has("имеет статус \"На рассмотрении\". Загрузка сертификата будет пропущена."));
  EXPECT_EQ((std::vector<std::string>{"/ra/status/8/" + signId, "/ra/load/20/" + signId, "/ra/status/8/" + kaId}),
            paths());

  // The signature key is in service now; the key-agreement request is left.
  // Without the status question its chain is loaded at once, and a chain that
  // lacks the request's certificate is reported.
  chains[kaId] = chainP7({signCert, rootDer});
  peer.clearRequests();
  uint32_t again[2] = {0, 0};
  EXPECT_EQ(ZEX_E_CERT_NOT_FOUND, c->loadIssuedCertificates(again, 0));
  EXPECT_EQ(1u, again[0]);
  EXPECT_EQ(0u, again[1]);
  EXPECT_EQ(std::vector<std::string>{"/ra/load/20/" + kaId}, paths());
  EXPECT_EQ(nullptr, csp.ctx()->findCert(kaKey));

  chains[kaId] = chainP7({kaCert, rootDer});
  EXPECT_EQ(ZEX_OK, c->loadIssuedCertificates(again, 0));
  EXPECT_NE(nullptr, csp.ctx()->findCert(kaKey));
  EXPECT_EQ(1, asked) << "the root stored with the first chain is the container's own now";

  // A chain the service cannot give ends the run with its status (the reply
  // lacks the object before its HTTP status is looked at).
  TZeX509Csp fresh;
  load(fresh, "p10.p12");
  chains.clear();
  peer.clearRequests();
  EXPECT_EQ(ZEX_E_JCMP_MISSING_VALUE, client(fresh)->loadIssuedCertificates(nullptr, 0));
  EXPECT_EQ(1u, peer.requests().size());
}

// In record mode the requests go as byte-level records to the base URL and
// issued certificates are found by a search.
TEST_F(CspClient, RecordMode) {
  loadCentre();
  serve();
  TZeX509Csp csp;
  load(csp, "p10.p12");
  auto c = client(csp);
  c->setRecordMode(1);
  uint32_t flags = 0;
  EXPECT_EQ(ZEX_OK, c->jcmpIssuingRestrictions(flags));
  EXPECT_EQ(16u | 32u, flags);
  EXPECT_TRUE(peer.requests().empty());

  std::vector<uint8_t> accepted(8, 0);
  accepted[0] = 201;
  ngx_pkcs7_t p7;
  p7.setContent(accepted.data(), accepted.size());
  uint8_t* der = nullptr;
  const int n = p7.writeDER(&der);
  record.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  EXPECT_EQ(ZEX_OK, c->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE));
  auto reqs = peer.requests();
  ASSERT_EQ(2u, reqs.size());
  for (size_t i = 0; i < 2; ++i) {
    const TCPrivateEVPKey* key = i == 0 ? csp.ctx()->newAgreementKey() : csp.ctx()->newSignKey();
    const auto object = containerObject(csp, i == 0 ? ZEX_OBJ_KA_REQUEST : ZEX_OBJ_REQUEST);
    EXPECT_EQ("/ra/", reqs[i].path);
    EXPECT_EQ("application/cmp-request", reqs[i].contentType);
    const auto rec = postedRecord(reqs[i].body);
    ASSERT_EQ(48 + object.size(), rec.size());
    EXPECT_EQ(201, rec[0]);
    EXPECT_EQ(3, rec[8]);
    const TCIdentifier& id = key->keyID();
    EXPECT_EQ(0, std::memcmp(&rec[12], id.buffPtr(), std::min<size_t>(id.getSize(), 32)));
    EXPECT_EQ(0, std::memcmp(&rec[48], object.data(), object.size()));
  }

  // The search finds the signature key's certificate only.
  const TCIdentifier signKey = csp.ctx()->newSignKey()->keyID();
  const auto signCert = issue(centre, containerObject(csp, ZEX_OBJ_REQUEST));
  std::vector<uint8_t> found(8, 0);
  found[0] = 13;
  const auto certs = chainP7({signCert, rootDer});
  found.insert(found.end(), certs.begin(), certs.end());
  ngx_pkcs7_t reply;
  reply.setContent(found.data(), found.size());
  const int m = reply.writeDER(&der);
  record.assign(reinterpret_cast<char*>(der), static_cast<size_t>(m));
  OPENSSL_free(der);
  peer.clearRequests();
  uint32_t counts[2] = {0, 0};
  c->setRootConfirmation([](TZeX509&) { return true; });  // the container holds no root yet
  EXPECT_EQ(ZEX_OK, c->loadIssuedCertificates(counts, JCMP_LOAD_ASK_STATUS));
  EXPECT_EQ(1u, counts[0]);
  EXPECT_EQ(1u, counts[1]);
  ASSERT_EQ(1u, peer.requests().size());
  EXPECT_EQ(224u, postedRecord(peer.requests()[0].body).size());
  EXPECT_NE(nullptr, csp.ctx()->findCert(signKey));
}

// A revocation request is signed with the certificate's own key when the own
// certificate may not confirm revocations, and sent as type 9.
TEST_F(CspClient, RevocationRequests) {
  serve();
  TZeX509Csp csp;
  load(csp, "signed.p12");
  TZeX509* own = csp.getSelfCrt();
  ASSERT_NE(nullptr, own);
  TZeX509 target(*own);
  LogCapture log;
  auto c = client(csp);
  EXPECT_EQ(ZEX_OK, c->sendRevocationRequest(&target, 6, 0));
  ASSERT_EQ(1u, peer.requests().size());
  const auto posted = postedObject(peer.requests()[0].body);
  EXPECT_EQ("9", posted.first);
  TZeXRevReq request;
  ASSERT_NE(nullptr, request.d2i(posted.second.data(), static_cast<long>(posted.second.size())));
  EXPECT_EQ(1, request.numOfSign());
  *request.revokedCert(true) = *own;  // the service knows the certificate it is asked to revoke
  EXPECT_EQ(ZEX_OK, request.x509verify(own));
  EXPECT_EQ(6, request.getRevokeReason());
  EXPECT_TRUE(LogCapture::has("код причины"));

  // Record mode: the record carries the revoked certificate's key identifier.
  peer.clearRequests();
  c->setRecordMode(1);
  EXPECT_EQ(ZEX_OK, c->sendRevocationRequest(&target, 6, 0));
  const auto rec = postedRecord(peer.requests().at(0).body);
  ASSERT_GT(rec.size(), 48u);
  EXPECT_EQ(9, rec[8]);
  const ASN1_OCTET_STRING* ski = target.getSubjectKeyIdRef();
  EXPECT_EQ(0, std::memcmp(&rec[12], ski->data, std::min(ski->length, 32)));

  // A certificate whose keys the container does not hold, and no own certificate.
  TZeX509Csp p10;
  load(p10, "p10.p12");
  const auto other = jcmptest::sample("testpki-userfiz.cer");
  TZeX509 stranger(other.data(), static_cast<int>(other.size()));
  peer.clearRequests();
  EXPECT_EQ(ZEX_E_NO_KEY, client(p10)->sendRevocationRequest(&stranger, 6, 0));
  EXPECT_TRUE(peer.requests().empty());
}

// ---- issued certificates that are not the request's -----------------------------------

namespace {

std::vector<unsigned char> x509Der(X509* x) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  std::vector<unsigned char> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// A certificate of subjectKey with the subject key identifier ski, naming
// issuerName as its issuer, signed with signer.
ze::X509Ptr certFor(EVP_PKEY* subjectKey, const ASN1_OCTET_STRING* ski, const char* cn, const X509_NAME* issuerName,
                    EVP_PKEY* signer, bool ca) {
  ze::X509Ptr x(X509_new());
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 4242);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -kDay);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * kDay);
  ze::X509NamePtr name(X509_NAME_new());
  X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_subject_name(x.get(), name.get());
  X509_set_issuer_name(x.get(), issuerName != nullptr ? issuerName : name.get());
  X509_set_pubkey(x.get(), subjectKey);
  X509_add1_ext_i2d(x.get(), NID_subject_key_identifier, const_cast<ASN1_OCTET_STRING*>(ski), 0, 0);
  if (ca) {
    BASIC_CONSTRAINTS* bc = BASIC_CONSTRAINTS_new();
    bc->ca = 1;
    X509_add1_ext_i2d(x.get(), NID_basic_constraints, bc, 1, 0);
    BASIC_CONSTRAINTS_free(bc);
    ASN1_BIT_STRING* usage = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set_bit(usage, 5, 1);  // keyCertSign
    ASN1_BIT_STRING_set_bit(usage, 6, 1);  // cRLSign
    X509_add1_ext_i2d(x.get(), NID_key_usage, usage, 1, 0);
    ASN1_BIT_STRING_free(usage);
  }
  X509_sign(x.get(), signer, EVP_sha256());
  return x;
}

// Shapes of a reply: the genuine one, and forgeries that must not reach the container.
enum class Forgery { Genuine, ByNobodyAlone, ByNobodyAfterRoot, ForeignKeyFromCentre, OwnKeyUnknownRoot };
// Roads by which an issued certificate arrives.
enum class Road { LoadedChain, DirectIssueChain, DirectIssueCertificate, RecordSearch };

const char* roadName(Road r) {
  switch (r) {
    case Road::LoadedChain: return "loaded chain";
    case Road::DirectIssueChain: return "direct issue, chain";
    case Road::DirectIssueCertificate: return "direct issue, certificate";
    case Road::RecordSearch: return "record search";
  }
  return "";
}

// The certificates of the container with their key identifiers.
std::vector<std::string> certIds(TZeX509Csp& csp) {
  std::vector<std::string> out;
  TCSBaseKeysList* certs = csp.ctx()->ctx_CertificatesList();
  for (int i = 0; i < certs->count(); ++i)
    if (TZeX509* c = certs->asX509(i)) out.push_back(c->getKeyIDStr().c_str());
  return out;
}

bool holdsRoot(TZeX509Csp& csp) {
  TCSBaseKeysList* certs = csp.ctx()->ctx_CertificatesList();
  for (int i = 0; i < certs->count(); ++i)
    if (TZeX509* c = certs->asX509(i); c != nullptr && c->isRootCA()) return true;
  return false;
}

}  // namespace

class IssuedCheck : public CspClient {
 protected:
  void SetUp() override {
    CspClient::SetUp();
    loadCentre();
    serve();
    foreign.reset(EVP_EC_gen("P-256"));
    strangerKey.reset(EVP_EC_gen("P-256"));
    ASSERT_NE(nullptr, foreign);
    ASSERT_NE(nullptr, strangerKey);
    const unsigned char strangerId[] = {0x5A, 0x5A, 0x01, 0x02};
    ze::Asn1OctetPtr id(ASN1_OCTET_STRING_new());
    ASN1_OCTET_STRING_set(id.get(), strangerId, sizeof strangerId);
    strangerRoot = certFor(strangerKey.get(), id.get(), "Stranger CA", nullptr, strangerKey.get(), true);
  }

  // The certificates of a reply of that shape for the container's new signature key.
  std::vector<std::vector<unsigned char>> reply(Forgery kind, TZeX509Csp& csp) {
    TCPrivateEVPKey* own = csp.ctx()->newSignKey();
    TCASN1OctetString ownId(own->keyID().get());
    const X509_NAME* centreName = centre.getSelfCrt()->getSubjectName();
    ze::EvpPkeyPtr nobody(EVP_EC_gen("P-256"));
    switch (kind) {
      case Forgery::Genuine: {
        const int selector = csp.ctx()->signKey() != nullptr ? ZEX_OBJ_SIGNED_REQUEST : ZEX_OBJ_REQUEST;
        return {issue(centre, containerObject(csp, selector)), rootDer};
      }
      case Forgery::ByNobodyAlone:
        return {x509Der(certFor(foreign.get(), ownId.get(false), "Forged", centreName, nobody.get(), false).get())};
      case Forgery::ByNobodyAfterRoot:
        return {rootDer,
                x509Der(certFor(foreign.get(), ownId.get(false), "Forged", centreName, nobody.get(), false).get())};
      case Forgery::ForeignKeyFromCentre: {
        // Signed by the centre itself, but for a key the owner does not hold.
        ze::X509Ptr tbs = certFor(foreign.get(), ownId.get(false), "Forged", centreName, nobody.get(), false);
        TZeX509 cert;
        cert.setCert(tbs.release());
        const time_t now = std::time(nullptr);
        TZeXMKCertPars pars(now - kDay, now + 200 * kDay);
        EXPECT_EQ(ZEX_OK, centre.produceCertificate(&cert, &pars));
        return {derOf(cert), rootDer};
      }
      case Forgery::OwnKeyUnknownRoot:
        return {x509Der(certFor(own->get(false), ownId.get(false), "Own key", X509_get_subject_name(strangerRoot.get()),
                                strangerKey.get(), false)
                            .get()),
                x509Der(strangerRoot.get())};
    }
    return {};
  }

  // Sends the reply by the road; the status of the client's operation.
  ZEXSTATUS deliver(Road road, TZeX509Csp& csp, const std::vector<std::vector<unsigned char>>& certs,
                    TZeXCspJCMPClient& c) {
    const std::string signId = csp.ctx()->newSignKey()->keyID().get().toHex(false).c_str();
    const std::string kaId = csp.ctx()->newAgreementKey()->keyID().get().toHex(false).c_str();
    switch (road) {
      case Road::LoadedChain:
        statuses[signId] = 4104;
        statuses[kaId] = 4100;
        chains[signId] = chainP7(certs);
        return c.loadIssuedCertificates(nullptr, JCMP_LOAD_ASK_STATUS);
      case Road::DirectIssueChain:
      case Road::DirectIssueCertificate: {
        const bool single = road == Road::DirectIssueCertificate;
        issuedType = single ? "2" : "20";
        // The certificate that names the own key goes alone.
        std::vector<unsigned char> named = certs.size() > 1 && certs[0] == rootDer ? certs[1] : certs[0];
        issued[containerObject(csp, ZEX_OBJ_SIGNED_REQUEST)] = single ? named : chainP7(certs);
        return c.sendContainerRequest(TCASN1OctetString(csp.ctx()->newSignKey()->keyID().get()), true);
      }
      case Road::RecordSearch: {
        std::vector<uint8_t> content = jcmptest::replyHead(13, 0);
        const auto bundle = chainP7(certs);
        content.insert(content.end(), bundle.begin(), bundle.end());
        ngx_pkcs7_t p7;
        p7.setContent(content.data(), content.size());
        uint8_t* der = nullptr;
        const int n = p7.writeDER(&der);
        record.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
        OPENSSL_free(der);
        c.setRecordMode(1);
        return c.loadIssuedCertificates(nullptr, 0);
      }
    }
    return ZEX_E_NOT_SUPPORTED;
  }

  ze::EvpPkeyPtr foreign, strangerKey;
  ze::X509Ptr strangerRoot;
};

// A container that trusts the centre's root: by every road, a certificate
// for the new key is stored only when it carries that key and verifies, link
// by link, up to that root. A refused one leaves the container and its file
// as they were, the current key and its certificate included.
TEST_F(IssuedCheck, OnlyTheRequestsOwnCertificateFromATrustedRootIsStored) {
  const struct {
    const char* name;
    Forgery kind;
    ZEXSTATUS status;  // 0: stored
  } forgeries[] = {
      {"genuine", Forgery::Genuine, ZEX_OK},
      {"signed by nobody, alone", Forgery::ByNobodyAlone, ZEX_E_CERT_NOT_FOUND},
      {"signed by nobody, after the genuine root", Forgery::ByNobodyAfterRoot, ZEX_E_CERT_NOT_FOUND},
      {"signed by the centre, another key", Forgery::ForeignKeyFromCentre, ZEX_E_CERT_NOT_FOUND},
      {"the own key under an unknown root", Forgery::OwnKeyUnknownRoot, ZEX_E_UNKNOWN_ROOT},
  };
  for (Road road : {Road::LoadedChain, Road::DirectIssueChain, Road::DirectIssueCertificate, Road::RecordSearch}) {
    for (const auto& f : forgeries) {
      if (road == Road::DirectIssueCertificate && f.kind == Forgery::OwnKeyUnknownRoot) continue;  // no root to send
      SCOPED_TRACE(std::string(roadName(road)) + ": " + f.name);
      peer.clearRequests();
      statuses.clear();
      chains.clear();
      issued.clear();
      TZeX509Csp csp;
      load(csp, "signed.p12");
      const std::string path = dir / "signed.p12";
      const auto fileBefore = jcmptest::readFile(path);
      const auto certsBefore = certIds(csp);
      TCPrivateEVPKey* currentKey = csp.ctx()->signKey();
      ASSERT_NE(nullptr, currentKey);
      const TCIdentifier currentId = currentKey->keyID();
      const TCIdentifier newId = csp.ctx()->newSignKey()->keyID();
      const auto certs = reply(f.kind, csp);
      auto c = client(csp);
      int asked = 0;
      c->setRootConfirmation([&](TZeX509&) {
        ++asked;
        return true;
      });

      const ZEXSTATUS st = deliver(road, csp, certs, *c);
      EXPECT_EQ(0, asked) << "a container with a root asks nobody";
      if (f.status == ZEX_OK) {
        EXPECT_TRUE(zexSucceeded(st)) << std::hex << st;
        EXPECT_NE(nullptr, csp.ctx()->findCert(newId));
        continue;
      }
      if (road == Road::LoadedChain && (f.kind == Forgery::ByNobodyAlone || f.kind == Forgery::ByNobodyAfterRoot)) {
        EXPECT_TRUE(zexFailed(st)) << std::hex << st;  // the chain load itself already refuses it
      } else {
        EXPECT_EQ(f.status, st) << std::hex << st;
      }
      EXPECT_EQ(nullptr, csp.ctx()->findCert(newId));
      EXPECT_EQ(certsBefore, certIds(csp));
      EXPECT_EQ(currentKey, csp.ctx()->signKey());
      EXPECT_NE(nullptr, csp.ctx()->findCert(currentId));
      EXPECT_EQ(fileBefore, jcmptest::readFile(path)) << "the container file was written";
    }
  }
}

// A container that holds no root (a first certificate): the root the chain
// leads to is taken only when the operator says so; forgeries stay refused
// even then.
TEST_F(IssuedCheck, WithoutARootTheOperatorDecides) {
  constexpr ZEXSTATUS kAnyRefusal = 0xFFFFFFFF;  // refused, by the chain load or the key check
  const struct {
    const char* name;
    Forgery kind;
    int answer;  // -1: nobody to ask
    ZEXSTATUS status;
    int asked;
  } cases[] = {
      {"genuine, nobody to ask", Forgery::Genuine, -1, ZEX_E_UNKNOWN_ROOT, 0},
      {"genuine, declined", Forgery::Genuine, 0, ZEX_E_UNKNOWN_ROOT, 1},
      {"genuine, taken", Forgery::Genuine, 1, ZEX_OK, 1},
      {"unknown root, taken", Forgery::OwnKeyUnknownRoot, 1, ZEX_OK, 1},
      {"signed by nobody after the root, taken", Forgery::ByNobodyAfterRoot, 1, kAnyRefusal, 0},
      {"signed by the centre, another key, taken", Forgery::ForeignKeyFromCentre, 1, ZEX_E_CERT_NOT_FOUND, 0},
  };
  for (Road road : {Road::LoadedChain, Road::RecordSearch}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(roadName(road)) + ": " + k.name);
      peer.clearRequests();
      statuses.clear();
      chains.clear();
      TZeX509Csp csp;
      load(csp, "p10.p12");
      const std::string path = dir / "p10.p12";
      const auto fileBefore = jcmptest::readFile(path);
      const TCIdentifier newId = csp.ctx()->newSignKey()->keyID();
      const auto certs = reply(k.kind, csp);
      const unsigned char* topDer = certs.back().data();
      ze::X509Ptr top(d2i_X509(nullptr, &topDer, static_cast<long>(certs.back().size())));
      auto c = client(csp);
      int asked = 0;
      if (k.answer >= 0)
        c->setRootConfirmation([&](TZeX509& root) {
          ++asked;
          EXPECT_EQ(0, X509_cmp(root.getCert(), top.get())) << "the question names the chain's root";
          return k.answer == 1;
        });
      const ZEXSTATUS st = deliver(road, csp, certs, *c);
      EXPECT_EQ(k.asked, asked);
      if (k.status == ZEX_OK) {
        EXPECT_TRUE(zexSucceeded(st)) << std::hex << st;
        EXPECT_NE(nullptr, csp.ctx()->findCert(newId));
        EXPECT_TRUE(holdsRoot(csp)) << "the root taken is the container's now";
        continue;
      }
      if (k.status != kAnyRefusal) {
        EXPECT_EQ(k.status, st) << std::hex << st;
      }
      EXPECT_TRUE(zexFailed(st)) << std::hex << st;
      EXPECT_EQ(nullptr, csp.ctx()->findCert(newId));
      EXPECT_FALSE(holdsRoot(csp));
      EXPECT_EQ(fileBefore, jcmptest::readFile(path));
    }
  }
}
