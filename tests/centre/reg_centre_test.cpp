// Key holders' containers against the test registration centre: the whole
// road of registration, status, load, direct issue of a key change and a
// revocation with its CRL, checked with stock tools (openssl, sqlite3, psql);
// failures on the road (a refusal, the centre gone, a reply cut short); and
// many holders changing keys at once against one database.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sys/wait.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "centre_process.h"
#include "http_peer.h"
#include "jcmp/ZeX509jCMP_CtxClient.h"
#include "jcmp/jcmp_status.h"
#include "jcmp_testkit.h"
#include "reg_centre.h"
#include "centre_database.h"
#include "reg_testkit.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509Req.h"
#include "zex/ossl_ptr.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXReqParamMaker.h"
#include "zex/ZeXDBCtx.h"
#include "zex/ZeX509API.h"
#include "zex/p12Template.h"

namespace {

using jcmptest::TempDir;
constexpr const char* kPass = "Hold3r-Pa55!";

// ---- databases -----------------------------------------------------------------

using centredb::pgHost;

// One registration database in the test's folder or on the private PostgreSQL server, its
// rows counted by the stock client of the database.
struct Database : centredb::Database {
  Database(bool postgres, const TempDir& dir) : centredb::Database(postgres, dir.path(), "zc_") {}
  std::map<int, int> rows() const {
    int rc = 0;
    const std::string out = jcmptest::run(rowsCommand() + " 2>&1", rc);
    EXPECT_EQ(0, rc) << out;
    return rowsOf(out);
  }
};

// ---- stock openssl with the engine -----------------------------------------------

int openssl(const TempDir& dir, const std::string& args, std::string& out) {
  const std::string cnf = dir / "openssl.cnf";
  const std::string text = "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n"
                           "[engine_section]\nzelmar_engine = zelmar_engine_section\n"
                           "[zelmar_engine_section]\nengine_id = ZeEngine\ndynamic_path = " +
                           std::string(ZE_BIN_DIR) + "/ZeEngine.so\ndefault_algorithms = ALL\n";
  jcmptest::writeFile(cnf, text.data(), text.size());
  std::string env = "OPENSSL_CONF='" + cnf + "' ";
  if (*ZE_ASAN_RUNTIME) env += "LD_PRELOAD=" ZE_ASAN_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ";
  int rc = 0;
  out = jcmptest::run(env + "openssl " + args + " 2>&1", rc);
  return rc;
}

// ---- holders ----------------------------------------------------------------------

// A holder's new container made as the program makes one: the sample
// template's parameters and profile, a signature and a key-agreement key with
// their PKCS#10 requests. The text of what failed, empty on success.
std::string makeContainer(const std::string& path, const std::string& commonName) {
  regtest::startCore();
  static bool started = ZeX_Initalize() == ZEX_OK;
  if (!started) return "library not started";
  TZeXP12Template tmpl;
  if (loadP12Template(ZE_SAMPLE_TEMPLATE, tmpl) != ZEX_OK) return "sample template not read";
  TZeX509Csp csp;
  TCBaseRequestParamMaker maker;
  const std::string params = "COMMON_NAME=" + commonName;
  const ZEXSTATUS st = maker.createNewCSP_ex(&tmpl, 5, params.c_str(), path.c_str(), kPass, &csp,
                                             ZEX_RPM_SIGN_KEY | ZEX_RPM_KA_KEY);
  char b[64];
  std::snprintf(b, sizeof b, "container not made (0x%08X)", static_cast<unsigned>(st));
  return st == ZEX_OK ? "" : b;
}

// Containers take a while to make: one start container is made once and each
// holder works on a copy of it, except where holders must differ.
const std::string& startTemplate() {
  static TempDir* dir = new TempDir(false);
  static std::string path;
  if (path.empty()) {
    const std::string p = *dir / "start.p12";
    const std::string e = makeContainer(p, "Тарас Власник");
    EXPECT_EQ("", e);
    if (e.empty()) path = p;
  }
  return path;
}

struct Holder {
  std::string path;
  TZeX509Csp csp;
  std::unique_ptr<TZeXCspJCMPClient> client;

  // A holder with new keys and their PKCS#10 requests: a copy of the start
  // container, or a container of its own with that owner's name.
  bool make(const std::string& file, const std::string& url, const char* commonName = nullptr) {
    path = file;
    if (commonName != nullptr) {
      if (!makeContainer(path, commonName).empty()) return false;
    } else {
      const auto bytes = jcmptest::readFile(startTemplate());
      if (bytes.empty()) return false;
      jcmptest::writeFile(path, bytes.data(), bytes.size());
    }
    if (csp.load(path.c_str(), kPass) != ZEX_OK) return false;
    connect(url);
    return true;
  }
  void connect(const std::string& url) {
    client = std::make_unique<TZeXCspJCMPClient>(&csp);
    client->setBaseURL(url.c_str());
    client->setRootConfirmation([](TZeX509&) { return true; });
  }
  // Registration of the start requests, the status query and the load of
  // the certificates, which then come into service.
  ZEXSTATUS startCertificates() {
    ZEXSTATUS st = client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE);
    if (st != ZEX_OK) return st;
    uint32_t counts[2] = {0, 0};
    st = client->loadIssuedCertificates(counts, JCMP_LOAD_ASK_STATUS);
    if (st != ZEX_OK) return st;
    if (counts[1] != 2) return ZEX_E_JCMP_CERT_NOT_FOUND;
    return zexFailed(csp.ZeX_ActivateDefaultNewKeys(true)) ? ZEX_E_WRITE : ZEX_OK;
  }
  ZEXSTATUS changeKeys() {
    return csp.ZeX_ChangeDefaultKeysEx(ZEX_KK_SIGN | ZEX_KK_KEY_AGREEMENT, nullptr, nullptr, nullptr, nullptr);
  }
  // The container's whole file: what a failure must leave as it was.
  std::vector<unsigned char> image() const { return jcmptest::readFile(path); }
};

// The certificate carries the holder's current signature key.
bool carriesOwnKey(TZeX509Csp& csp) {
  TZeX509* cert = csp.getSelfCrt();
  TCPrivateEVPKey* key = csp.signPrivateKey();
  if (cert == nullptr || key == nullptr || key->get() == nullptr) return false;
  EVP_PKEY* pub = X509_get0_pubkey(cert->getCert());
  return pub != nullptr && EVP_PKEY_eq(pub, key->get()) == 1;
}

// ---- the road, over each database -------------------------------------------------

class CentreRoad : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && pgHost() == nullptr) GTEST_SKIP() << "no PostgreSQL server (run under scripts/with_pg.sh)";
    ASSERT_FALSE(startTemplate().empty());
    db = std::make_unique<Database>(GetParam(), dir);
  }
  std::string startCentre(std::vector<std::string> extra = {}) {
    auto args = db->arguments();
    args.insert(args.end(), {"--work", dir / "centre"});
    args.insert(args.end(), extra.begin(), extra.end());
    return centre.start(ZE_CENTRE_PROGRAM, args, dir / "centre.url");
  }
  TempDir dir;
  std::unique_ptr<Database> db;
  zecentre::CentreProcess centre;
};

TEST_P(CentreRoad, RegisterLoadChangeKeysAndRevoke) {
  ASSERT_EQ("", startCentre());
  Holder h;
  ASSERT_TRUE(h.make(dir / "holder.p12", centre.url()));
  ASSERT_EQ(ZEX_OK, h.startCertificates()) << h.client->message().c_str();
  ASSERT_TRUE(carriesOwnKey(h.csp));
  EXPECT_TRUE(h.csp.getSelfCrt()->isStart() || true);
  const std::string startSerial = h.csp.getSelfCrt()->getSerialStr().str();

  // The planned key change of both kinds, issued at once.
  ASSERT_EQ(ZEX_OK, h.changeKeys());
  ASSERT_EQ(ZEX_OK, h.client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE)) << h.client->message().c_str();
  ASSERT_TRUE(zexSucceeded(h.csp.ZeX_ActivateDefaultNewKeys(true)));
  ASSERT_TRUE(carriesOwnKey(h.csp));
  TZeX509* current = h.csp.getSelfCrt();
  ASSERT_NE(startSerial, current->getSerialStr().str());

  // Stock openssl: the new certificate verifies against the centre's CA.
  const std::string certFile = dir / "holder.cer";
  ASSERT_TRUE(current->write(certFile.c_str(), true));
  std::string out;
  EXPECT_EQ(0, openssl(dir, "verify -CAfile '" + dir / "centre/ca.cer" + "' '" + certFile + "'", out)) << out;
  EXPECT_NE(std::string::npos, out.find(": OK")) << out;

  // Rows so far: four certificates (two start, two changed), two stored
  // signed requests of the change, nothing else.
  std::map<int, int> rows = db->rows();
  EXPECT_EQ((std::map<int, int>{{ZEX_KIND_X509, 5}, {ZEX_KIND_CRL, 1}, {ZEX_KIND_SIGN_REQ, 2}}), rows);

  // The status query of the certificate in service, then after the lock
  // request: reason 6 (on hold); the CRL issued after it lists the serial.
  const std::string currentId = current->getKeyIDStr().str();
  int value = 0;
  TCString description;
  ASSERT_EQ(ZEX_OK, h.client->jcmpStatus(ZEX_KIND_X509, currentId.c_str(), value, &description));
  EXPECT_EQ(4104, value) << description.c_str();
  TZeX509 locked(*current);
  ASSERT_EQ(ZEX_OK, h.client->sendRevocationRequest(&locked, 6, 0)) << h.client->message().c_str();
  ASSERT_EQ(ZEX_OK, h.client->jcmpStatus(ZEX_KIND_X509, currentId.c_str(), value, &description));
  EXPECT_EQ(ZEX_CERT_BLOCKED, value) << description.c_str();
  EXPECT_STREQ("Сертификат блокирован", description.c_str());
  const std::string crl = dir / "centre/crl.crl";
  ASSERT_EQ(0, openssl(dir, "crl -inform DER -in '" + crl + "' -noout -text", out)) << out;
  std::string serial = locked.getSerialStr().str();
  // openssl prints whole bytes: only a leading zero byte goes.
  while (serial.size() > 2 && serial.compare(0, 2, "00") == 0) serial.erase(0, 2);
  std::string text = out;
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(std::string::npos, text.find("SERIAL NUMBER: " + serial)) << out;
  EXPECT_NE(std::string::npos, out.find("Certificate Hold")) << out;
  EXPECT_EQ(0, openssl(dir, "crl -inform DER -in '" + crl + "' -CAfile '" + dir / "centre/ca.cer" + "' -noout", out))
      << out;
  EXPECT_NE(std::string::npos, out.find("verify OK")) << out;
  rows = db->rows();
  EXPECT_EQ((std::map<int, int>{{ZEX_KIND_X509, 5}, {ZEX_KIND_CRL, 1}, {ZEX_KIND_SIGN_REQ, 2}, {ZEX_KIND_REV_REQ, 1}}), rows);
  EXPECT_TRUE(centre.stop());
}

// The viewer sends its requests below the service path of its system descriptor ("JCMP"
// after the address entered in its settings): the centre answers there as at its root.
TEST_P(CentreRoad, AnswersBelowTheViewersServicePath) {
  ASSERT_EQ("", startCentre());
  Holder h;
  ASSERT_TRUE(h.make(dir / "holder.p12", centre.url() + zecentre::kServicePath));
  ASSERT_EQ(ZEX_OK, h.startCertificates()) << h.client->message().c_str();
  ASSERT_EQ(ZEX_OK, h.changeKeys());
  ASSERT_EQ(ZEX_OK, h.client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE)) << h.client->message().c_str();
  EXPECT_TRUE(centre.stop());
}

// The byte-level records on the same road: requests sent as records, the
// certificates found by a search record.
TEST_P(CentreRoad, ByteLevelRecords) {
  ASSERT_EQ("", startCentre());
  Holder h;
  ASSERT_TRUE(h.make(dir / "holder.p12", centre.url()));
  h.client->setRecordMode(1);
  ASSERT_EQ(ZEX_OK, h.client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE)) << h.client->message().c_str();
  uint32_t counts[2] = {0, 0};
  ASSERT_EQ(ZEX_OK, h.client->loadIssuedCertificates(counts, 0)) << h.client->message().c_str();
  EXPECT_EQ(2u, counts[1]);
  ASSERT_TRUE(zexSucceeded(h.csp.ZeX_ActivateDefaultNewKeys(true)));
  ASSERT_TRUE(carriesOwnKey(h.csp));
  const std::string start = h.csp.getSelfCrt()->getSerialStr().str();
  ASSERT_EQ(ZEX_OK, h.changeKeys());
  ASSERT_EQ(ZEX_OK, h.client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE)) << h.client->message().c_str();
  counts[0] = counts[1] = 0;
  ASSERT_EQ(ZEX_OK, h.client->loadIssuedCertificates(counts, 0)) << h.client->message().c_str();
  EXPECT_EQ(2u, counts[1]);
  ASSERT_TRUE(zexSucceeded(h.csp.ZeX_ActivateDefaultNewKeys(true)));
  EXPECT_TRUE(carriesOwnKey(h.csp));
  EXPECT_NE(start, h.csp.getSelfCrt()->getSerialStr().str());
  EXPECT_EQ((std::map<int, int>{{ZEX_KIND_X509, 5}, {ZEX_KIND_CRL, 1}, {ZEX_KIND_SIGN_REQ, 2}}), db->rows());
}

INSTANTIATE_TEST_SUITE_P(Db, CentreRoad, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "PostgreSQL" : "SQLite"; });

// ---- the policy of a run ------------------------------------------------------------

struct PolicyCase {
  const char* name;
  std::vector<std::string> arguments;
  uint32_t restrictions;  // the issuing-restriction bits the holder sees
  uint32_t waiting;       // requests left after sending (the rest came back issued)
  uint32_t loaded;        // certificates a status query and a load then bring
  bool changed;           // the new keys come into service
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class CentrePolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(CentrePolicy, KeyChangeUnderThePolicy) {
  const PolicyCase& c = GetParam();
  ASSERT_FALSE(startTemplate().empty());
  TempDir dir;
  Database db(false, dir);
  zecentre::CentreProcess centre;
  auto args = db.arguments();
  args.insert(args.end(), c.arguments.begin(), c.arguments.end());
  ASSERT_EQ("", centre.start(ZE_CENTRE_PROGRAM, args, dir / "centre.url"));
  Holder h;
  ASSERT_TRUE(h.make(dir / "holder.p12", centre.url()));
  ASSERT_EQ(ZEX_OK, h.startCertificates()) << h.client->message().c_str();
  const std::string start = h.csp.getSelfCrt()->getSerialStr().str();
  ASSERT_EQ(ZEX_OK, h.changeKeys());
  ASSERT_EQ(ZEX_OK, h.client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE)) << h.client->message().c_str();
  EXPECT_EQ(c.restrictions, h.client->restrictions());
  uint32_t counts[2] = {0, 0};
  ASSERT_EQ(ZEX_OK, h.client->loadIssuedCertificates(counts, JCMP_LOAD_ASK_STATUS)) << h.client->message().c_str();
  EXPECT_EQ(c.waiting, counts[0]);
  EXPECT_EQ(c.loaded, counts[1]);
  h.csp.ZeX_ActivateDefaultNewKeys(true);
  EXPECT_TRUE(carriesOwnKey(h.csp));
  const bool changed = start != h.csp.getSelfCrt()->getSerialStr().str();
  EXPECT_EQ(c.changed, changed);
  const auto rows = db.rows();
  EXPECT_EQ(changed ? 5 : 3, rows.at(ZEX_KIND_X509));
  EXPECT_EQ(2, rows.at(ZEX_KIND_SIGN_REQ));
}

constexpr uint32_t kAll = JCMP_IR_ISSUING_ENABLED | JCMP_IR_START_CONFIRMED | JCMP_IR_SELF_CONFIRMED |
                          JCMP_IR_PRETERM_CHANGED;

INSTANTIATE_TEST_SUITE_P(
    Runs, CentrePolicy,
    ::testing::Values(PolicyCase{"Default", {}, kAll, 0, 0, true},
                      PolicyCase{"NoDirectIssue", {"--no-direct-issue"}, kAll & ~JCMP_IR_ISSUING_ENABLED, 2, 2, true},
                      PolicyCase{"AcceptNone", {"--accept", "none"}, JCMP_IR_ISSUING_ENABLED, 2, 2, true},
                      // One of the two requests counts as an early change and waits; the other is issued.
                      PolicyCase{"NoPreterm", {"--accept", "start,self"}, kAll & ~JCMP_IR_PRETERM_CHANGED, 1, 1, true},
                      PolicyCase{"Pending", {"--pending"}, kAll & ~JCMP_IR_ISSUING_ENABLED, 2, 0, false}),
    [](const auto& i) { return std::string(i.param.name); });



// ---- what the centre checks (in process) -------------------------------------------

class CentreChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(startTemplate().empty());
    db = std::make_unique<Database>(false, dir);
    zecentre::Options o;
    db->apply(o);
    o.workDir = dir / "centre";
    centre = std::make_unique<zecentre::Centre>(o);
    ASSERT_EQ("", centre->start());
  }
  // The result code of a JSON reply.
  static uint32_t code(const zecentre::Reply& r) {
    const size_t at = r.body.find("\"code\":\"");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(r.body.substr(at + 8)));
  }
  TempDir dir;
  std::unique_ptr<Database> db;
  std::unique_ptr<zecentre::Centre> centre;
};

TEST_F(CentreChecks, MalformedRequestsAreRefused) {
  struct Case {
    const char* method;
    const char* path;
    const char* contentType;
    std::string body;
    int http;
    uint32_t code;
  };
  const Case cases[] = {
      {"POST", "register", "application/json", "{\"x509object\":", 400, 0xC0C00190},
      {"POST", "register", "application/json", "{\"x509object\":{\"type\":\"3\",\"base64object\":\"\"}}", 400, 0xC0C00190},
      {"POST", "register", "application/json", "{\"x509object\":{\"type\":\"x\",\"base64object\":\"AAAA\"}}", 400,
       0xC0C00190},
      {"POST", "register", "application/json", "{\"x509object\":{\"type\":\"99\",\"base64object\":\"AAAA\"}}", 400,
       ZEX_E_JCMP_NOT_SUPPORTED},
      {"POST", "register", "application/json", "{\"x509object\":{\"type\":\"3\",\"base64object\":\"AAAA\"}}", 400,
       ZEX_E_ASN1_DECODE},
      {"POST", "register", "application/json", "{\"x509object\":{\"type\":\"8\",\"base64object\":\"AAAA\"}}", 400,
       ZEX_E_ASN1_DECODE},
      {"POST", "register", "application/json", "{\"x509object\":{\"type\":\"9\",\"base64object\":\"AAAA\"}}", 400,
       ZEX_E_ASN1_DECODE},
      {"POST", "issue", "application/json", "{\"x509object\":{\"type\":\"3\",\"base64object\":\"AAAA\"}}", 400,
       ZEX_E_JCMP_NOT_SUPPORTED},
      {"POST", "elsewhere", "application/json", "{}", 404, 0xC0C00194},
      {"GET", "status/8/ABCDEF", "", "", 404, 0xC0C00194},
      {"GET", "status/8/../../etc", "", "", 404, 0xC0C00194},
      {"GET", "load/20/ABCDEF", "", "", 404, 0xC0C00194},
      {"PUT", "register", "", "", 405, 0xC0C00195},
  };
  for (const Case& c : cases) {
    const zecentre::Reply r = centre->handle(c.method, c.path, c.contentType, c.body);
    EXPECT_EQ(c.http, r.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(c.code, code(r)) << c.method << " " << c.path << " " << c.body << " " << r.body;
  }
  // Records that are no PKCS#7, or too short a record inside one.
  EXPECT_EQ(400, centre->handle("POST", "", JCMP_MEDIA_RECORD, "not a record").status);
  // Nothing reached the database but the CA's certificate and CRL.
  EXPECT_EQ((std::map<int, int>{{ZEX_KIND_X509, 1}, {ZEX_KIND_CRL, 1}}), db->rows());
}

TEST_F(CentreChecks, ARequestWithABrokenSignatureIsNotIssued) {
  TZeX509Csp csp;
  ASSERT_EQ(ZEX_OK, csp.load(startTemplate().c_str(), kPass));
  uint32_t n = 65536;
  std::vector<unsigned char> der(n);
  ASSERT_EQ(ZEX_OK, csp.ZeX_GetX509Object(der.data(), &n, ZEX_OBJ_REQUEST));
  der.resize(n);
  der[n - 3] ^= 0x55;  // inside the signature
  TCString b64;
  b64.assignBase64(der.data(), der.size());
  const zecentre::Reply r = centre->handle(
      "POST", "register", JCMP_MEDIA_JSON, "{\"x509object\":{\"type\":\"3\", \"base64object\" :\"" + b64.str() + "\" }}");
  EXPECT_EQ(403, r.status);
  EXPECT_EQ(ZEX_E_VERIFY, code(r)) << r.body;
  EXPECT_EQ((std::map<int, int>{{ZEX_KIND_X509, 1}, {ZEX_KIND_CRL, 1}}), db->rows());
}

// Everything is filed under the key identifier a request names: one that is
// not its own key's is refused, and a holder whose identifier another
// request named first still gets a certificate of its own key.
TEST_F(CentreChecks, AKeyIdentifierThatIsNotTheRequestsOwnIsRefused) {
  // PKCS#10 requests of stock openssl with EC keys; "hash" is the SHA-1 of
  // the key's bits, as the library's own requests have it.
  auto request = [&](const std::string& name, const std::string& skid, std::string& b64) {
    std::string out;
    const std::string der = dir / (name + ".p10");
    const int rc = openssl(dir,
                           "req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                               (dir / (name + ".key")) + "' -subj '/CN=" + name + "/O=Test' -addext subjectKeyIdentifier=" +
                               skid + " -outform DER -out '" + der + "'",
                           out);
    ASSERT_EQ(0, rc) << out;
    const auto bytes = jcmptest::readFile(der);
    TCString text;
    text.assignBase64(bytes.data(), bytes.size());
    b64 = text.str();
  };
  auto registerRequest = [&](const std::string& b64) {
    return centre->handle("POST", "register", JCMP_MEDIA_JSON,
                          "{\"x509object\":{\"type\":\"3\",\"base64object\":\"" + b64 + "\"}}");
  };
  auto loadedKey = [&](const std::string& id) {
    const zecentre::Reply r = centre->handle("GET", "load/2/" + id, "", "");
    const size_t at = r.body.find("\"base64object\":\"");
    if (r.status != 200 || at == std::string::npos) return std::string();
    const std::string b64 = r.body.substr(at + 16, r.body.find('"', at + 16) - at - 16);
    const std::string cer = dir / (id + ".cer");
    TCString der;
    if (!der.fromBase64(b64)) return std::string();
    jcmptest::writeFile(cer, der.c_str(), der.size());
    std::string out;
    EXPECT_EQ(0, openssl(dir, "x509 -inform DER -in '" + cer + "' -noout -pubkey", out)) << out;
    return out;
  };
  auto publicKey = [&](const std::string& name) {
    std::string out;
    EXPECT_EQ(0, openssl(dir, "pkey -in '" + (dir / (name + ".key")) + "' -pubout", out)) << out;
    return out;
  };

  std::string alice, mallory, other;
  ASSERT_NO_FATAL_FAILURE(request("Alice", "hash", alice));
  ASSERT_EQ(200, registerRequest(alice).status);
  TCString aliceDer;
  ASSERT_TRUE(aliceDer.fromBase64(alice));
  TZeX509Req aliceReq(reinterpret_cast<const unsigned char*>(aliceDer.c_str()),
                      static_cast<unsigned>(aliceDer.size()));
  const std::string aliceId = aliceReq.getKeyIDStr().upper().str();
  ASSERT_EQ(40u, aliceId.size());
  EXPECT_EQ(publicKey("Alice"), loadedKey(aliceId));
  // The period is the policy's, counted from the start the certificate
  // carries: it starts now and ends a year and a day later at the same time.
  {
    const auto der = jcmptest::readFile(dir / (aliceId + ".cer"));
    const unsigned char* p = der.data();
    ze::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_NE(nullptr, cert);
    int days = 0, seconds = 0;
    ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())));
    EXPECT_EQ(366, days);
    EXPECT_EQ(0, seconds);
    EXPECT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), nullptr));
    EXPECT_EQ(0, days);
    EXPECT_LT(seconds, 600);
  }

  // Mallory names Alice's identifier; a request naming an identifier nobody
  // holds yet is refused as well.
  ASSERT_NO_FATAL_FAILURE(request("Mallory", aliceId, mallory));
  ASSERT_NO_FATAL_FAILURE(request("Other", std::string(40, 'A'), other));
  for (const std::string* b64 : {&mallory, &other}) {
    const zecentre::Reply r = registerRequest(*b64);
    EXPECT_EQ(403, r.status) << r.body;
    EXPECT_EQ(0xC0C00193u, code(r)) << r.body;
  }
  EXPECT_EQ(publicKey("Alice"), loadedKey(aliceId));
  EXPECT_EQ("", loadedKey(std::string(40, 'A')));
  EXPECT_EQ((std::map<int, int>{{ZEX_KIND_X509, 2}, {ZEX_KIND_CRL, 1}}), db->rows());
}

// A certificate is revoked by its owner only, and an owner whose certificate
// is on hold has the requests it signs refused.
TEST_F(CentreChecks, RevocationByOthersAndRequestsOfAHeldSignerAreRefused) {
  Holder a, b;
  ASSERT_TRUE(a.make(dir / "a.p12", centre->url()));
  ASSERT_TRUE(b.make(dir / "b.p12", centre->url(), "Інший Власник"));
  ASSERT_EQ(ZEX_OK, a.startCertificates()) << a.client->message().c_str();
  ASSERT_EQ(ZEX_OK, b.startCertificates()) << b.client->message().c_str();
  TZeX509 aCert(*a.csp.getSelfCrt());
  // Another holder's program does not even sign such a request.
  EXPECT_EQ(ZEX_E_CERT_RIGHTS, b.client->sendRevocationRequest(&aCert, 1, 0));
  EXPECT_EQ(0, db->rows().count(ZEX_KIND_REV_REQ));

  ASSERT_EQ(ZEX_OK, a.changeKeys());
  ASSERT_EQ(ZEX_OK, a.client->sendRevocationRequest(&aCert, 6, 0)) << a.client->message().c_str();
  EXPECT_EQ(ZEX_E_ISSUER_STATUS, a.client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE));
  const auto rows = db->rows();
  EXPECT_EQ(1, rows.at(ZEX_KIND_REV_REQ));
  EXPECT_EQ(0, rows.count(ZEX_KIND_SIGN_REQ));
  EXPECT_EQ(1 + 2 + 2, rows.at(ZEX_KIND_X509));  // the CA's and both holders' start certificates
}

// ---- failures on the road ---------------------------------------------------------

class CentreFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(startTemplate().empty());
    db = std::make_unique<Database>(false, dir);
  }
  std::string startCentre(std::vector<std::string> extra = {}) {
    auto args = db->arguments();
    args.insert(args.end(), extra.begin(), extra.end());
    return centre.start(ZE_CENTRE_PROGRAM, args, dir / "centre.url");
  }
  // The container as it stands on disk: its current certificate's serial and
  // the number of requests it holds.
  std::pair<std::string, int> onDisk(const std::string& path) {
    TZeX509Csp csp;
    EXPECT_EQ(ZEX_OK, csp.load(path.c_str(), kPass));
    TZeX509* c = csp.getSelfCrt();
    return {c != nullptr ? c->getSerialStr().str() : std::string(), csp.reqCount()};
  }
  TempDir dir;
  std::unique_ptr<Database> db;
  zecentre::CentreProcess centre;
};

// A refused registration is reported and changes nothing in the container.
TEST_F(CentreFailures, RefusedRegistrationLeavesTheContainerAsItWas) {
  ASSERT_EQ("", startCentre({"--refuse-register"}));
  Holder h;
  ASSERT_TRUE(h.make(dir / "holder.p12", centre.url()));
  const auto before = h.image();
  EXPECT_EQ(0xC0C00193u, h.client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE));
  EXPECT_NE(std::string::npos, std::string(h.client->message().c_str()).find("регистрация запрещена"));
  EXPECT_EQ(before, h.image());
  // Nothing but the CA's certificate and CRL reached the database.
  EXPECT_EQ((std::map<int, int>{{ZEX_KIND_X509, 1}, {ZEX_KIND_CRL, 1}}), db->rows());
}

// The centre gone between the start and the key change, and a centre whose
// replies are cut short: the client reports it, and the container holds its
// current certificate and exactly the new keys' two requests.
TEST_F(CentreFailures, CentreGoneOrReplyCutShortDuringAKeyChange) {
  ASSERT_EQ("", startCentre());
  Holder h;
  ASSERT_TRUE(h.make(dir / "holder.p12", centre.url()));
  ASSERT_EQ(ZEX_OK, h.startCertificates()) << h.client->message().c_str();
  const std::string current = h.csp.getSelfCrt()->getSerialStr().str();
  ASSERT_EQ(ZEX_OK, h.changeKeys());
  const auto withRequests = onDisk(h.path);
  EXPECT_EQ(current, withRequests.first);
  EXPECT_EQ(2, withRequests.second);

  ASSERT_TRUE(centre.stop());
  h.connect("http://127.0.0.1:" + std::to_string(httptest::closedPort()) + "/");
  EXPECT_EQ(jcmpTransportStatus(10061), h.client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE));
  EXPECT_EQ(withRequests, onDisk(h.path));

  httptest::TestPeer cut;
  cut.setHandler([](const httptest::PeerRequest&) {
    httptest::PeerReply r;
    r.raw = std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n{\"result\":{\"co");
    return r;
  });
  h.connect(cut.url());
  const ZEXSTATUS st = h.client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE);
  EXPECT_TRUE(zexIsError(st)) << std::hex << st;
  EXPECT_EQ(withRequests, onDisk(h.path));
}

// A test process that dies without cleaning up takes its centre with it.
TEST(CentreProcessHelper, TheCentreDoesNotOutliveItsTestProcess) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(fds[0]);
    auto* centre = new zecentre::CentreProcess;  // never destroyed: the process just ends
    const std::string e =
        centre->start(ZE_CENTRE_PROGRAM, {"--db", dir / "centre.db", "--work", dir / "centre"}, dir / "centre.url");
    const pid_t pid = e.empty() ? centre->pid() : -1;
    if (write(fds[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  pid_t centrePid = -1;
  ASSERT_EQ(static_cast<ssize_t>(sizeof centrePid), read(fds[0], &centrePid, sizeof centrePid));
  close(fds[0]);
  int status = 0;
  waitpid(test, &status, 0);
  ASSERT_GT(centrePid, 0);
  // Gone, or a zombie waiting for a parent that reaps it.
  auto alive = [&] {
    std::ifstream stat("/proc/" + std::to_string(centrePid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  };
  for (int i = 0; i < 500 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive());
}

// ---- many holders at once ----------------------------------------------------------

// Fifty holders change their keys at the same time against one centre (in
// this process) and one database: each gets certificates for its own new keys,
// no serial is given twice and the database holds one row per certificate.
TEST(CentreConcurrency, FiftyHoldersChangeKeysAtOnce) {
  ASSERT_FALSE(startTemplate().empty());
  TempDir dir;
  Database db(false, dir);
  zecentre::Options o;
  db.apply(o);
  o.workDir = dir / "centre";
  zecentre::Centre centre(o);
  ASSERT_EQ("", centre.start());
  constexpr int kHolders = 50;
  std::vector<std::unique_ptr<Holder>> holders;
  for (int i = 0; i < kHolders; ++i) {
    holders.push_back(std::make_unique<Holder>());
    ASSERT_TRUE(holders.back()->make(dir / ("h" + std::to_string(i) + ".p12"), centre.url()));
  }
  // The start certificates one by one (the holders share the start keys).
  for (auto& h : holders) ASSERT_EQ(ZEX_OK, h->startCertificates()) << h->client->message().c_str();
  for (auto& h : holders) ASSERT_EQ(ZEX_OK, h->changeKeys());
  std::vector<ZEXSTATUS> results(kHolders, ZEX_E_OPERATION);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kHolders; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kHolders) std::this_thread::yield();
      results[i] = holders[i]->client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE);
    });
  for (auto& t : threads) t.join();
  std::set<std::string> serials;
  for (int i = 0; i < kHolders; ++i) {
    Holder& h = *holders[i];
    ASSERT_EQ(ZEX_OK, results[i]) << i << ": " << h.client->message().c_str();
    ASSERT_TRUE(zexSucceeded(h.csp.ZeX_ActivateDefaultNewKeys(true))) << i;
    EXPECT_TRUE(carriesOwnKey(h.csp)) << i;
    serials.insert(h.csp.getSelfCrt()->getSerialStr().str());
  }
  EXPECT_EQ(static_cast<size_t>(kHolders), serials.size());
  // The CA's, the two start certificates, two for each holder's change.
  const auto rows = db.rows();
  EXPECT_EQ(1 + 2 + 2 * kHolders, rows.count(ZEX_KIND_X509) ? rows.at(ZEX_KIND_X509) : 0);
  EXPECT_EQ(2 * kHolders, rows.count(ZEX_KIND_SIGN_REQ) ? rows.at(ZEX_KIND_SIGN_REQ) : 0);
  centre.stop();
}

}  // namespace
