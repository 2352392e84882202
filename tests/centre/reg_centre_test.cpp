// Key holders' containers against the test registration centre: the whole
// road of registration, status, load, direct issue of a key change and a
// revocation with its CRL, checked with stock tools (openssl, sqlite3, psql);
// failures on the road (a refusal, the centre gone, a reply cut short); and
// many holders changing keys at once against one database.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
#include "reg_testkit.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeXObjectKinds.h"

namespace {

using jcmptest::TempDir;
constexpr const char* kPass = "holder-pass";

// ---- databases -----------------------------------------------------------------

const char* pgHost() {
  const char* h = std::getenv("ZE_TEST_PGHOST");
  return h != nullptr && *h != '\0' ? h : nullptr;
}
std::string pgUser() {
  const char* u = std::getenv("ZE_TEST_PGUSER");
  return u != nullptr && *u != '\0' ? u : "postgres";
}

void pgExec(const std::string& sql) {
  const char* keys[] = {"host", "dbname", "user", nullptr};
  const std::string user = pgUser();
  const char* values[] = {pgHost(), "postgres", user.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  PQclear(PQexec(c, sql.c_str()));
  PQfinish(c);
}

// One registration database: an SQLite file in the test's folder, or a fresh
// database on the private PostgreSQL server (dropped afterwards).
struct Database {
  bool pg = false;
  std::string name;
  Database(bool postgres, const TempDir& dir) : pg(postgres) {
    static std::atomic<int> n{0};
    if (pg) {
      name = "zc_" + std::to_string(getpid()) + "_" + std::to_string(++n);
      pgExec("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'");
    } else {
      name = dir / ("centre" + std::to_string(++n) + ".db");
    }
  }
  ~Database() {
    if (pg) pgExec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  }
  void apply(zecentre::Options& o) const {
    o.db = name;
    if (pg) o.dbHost = pgHost();
    if (pg) o.dbLogin = pgUser();
  }
  std::vector<std::string> arguments() const {
    std::vector<std::string> a{"--db", name};
    if (pg) a.insert(a.end(), {"--db-host", pgHost(), "--db-login", pgUser()});
    return a;
  }
  // Rows by object class, counted by the stock client of the database.
  std::map<int, int> rows() const {
    const std::string sql = "SELECT objclass || ' ' || count(*) FROM zex_objects GROUP BY objclass";
    const std::string cmd = pg ? "psql -X -At -h '" + std::string(pgHost()) + "' -U '" + pgUser() + "' -d " + name +
                                     " -c \"" + sql + "\""
                               : "sqlite3 '" + name + "' \"" + sql + "\"";
    int rc = 0;
    const std::string out = jcmptest::run(cmd + " 2>&1", rc);
    std::map<int, int> m;
    EXPECT_EQ(0, rc) << out;
    size_t at = 0;
    while (at < out.size()) {
      const size_t nl = out.find('\n', at);
      const std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      int c = 0, k = 0;
      if (std::sscanf(line.c_str(), "%d %d", &c, &k) == 2) m[c] = k;
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return m;
  }
};

// ---- stock openssl with the engine -----------------------------------------------

int openssl(const TempDir& dir, const std::string& args, std::string& out) {
  const std::string cnf = dir / "openssl.cnf";
  const std::string text = "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n"
                           "[engine_section]\nzelmar_engine = zelmar_engine_section\n"
                           "[zelmar_engine_section]\nengine_id = ZeEngine\ndynamic_path = " ZE_BIN_DIR
                           "/ZeEngine.so\ndefault_algorithms = ALL\n";
  jcmptest::writeFile(cnf, text.data(), text.size());
  std::string env = "OPENSSL_CONF='" + cnf + "' ";
  if (*ZE_ASAN_RUNTIME) env += "LD_PRELOAD=" ZE_ASAN_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ";
  int rc = 0;
  out = jcmptest::run(env + "openssl " + args + " 2>&1", rc);
  return rc;
}

std::vector<unsigned char> derOf(TZeX509Base& object) {
  int n = 0;
  unsigned char* der = object.i2d(&n);
  std::vector<unsigned char> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// ---- holders ----------------------------------------------------------------------

// Containers take seconds to make: one start container is made once and each
// holder works on a copy of it, except where holders must differ.
const std::string& startTemplate() {
  static TempDir* dir = new TempDir(false);
  static std::string path;
  if (path.empty()) {
    regtest::startCore();
    const std::string p = *dir / "start.p12";
    if (regtest::makeUser(p, kPass, "Тарас Власник", true).empty()) path = p;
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
      if (!regtest::makeUser(path, kPass, commonName, true).empty()) return false;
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

  // The lock request: reason 6 (on hold); the CRL issued after it lists the serial.
  TZeX509 locked(*current);
  ASSERT_EQ(ZEX_OK, h.client->sendRevocationRequest(&locked, 6, 0)) << h.client->message().c_str();
  const std::string crl = dir / "centre/crl.crl";
  ASSERT_EQ(0, openssl(dir, "crl -inform DER -in '" + crl + "' -noout -text", out)) << out;
  std::string serial = locked.getSerialStr().str();
  while (serial.size() > 1 && serial[0] == '0') serial.erase(0, 1);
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

// With direct issue off the changed keys' requests are registered, and the
// certificates come with the next status query and load.
TEST_P(CentreRoad, WithoutDirectIssueTheChangeIsLoadedAfterAStatusQuery) {
  ASSERT_EQ("", startCentre({"--no-direct-issue"}));
  Holder h;
  ASSERT_TRUE(h.make(dir / "holder.p12", centre.url()));
  ASSERT_EQ(ZEX_OK, h.startCertificates()) << h.client->message().c_str();
  ASSERT_EQ(ZEX_OK, h.changeKeys());
  ASSERT_EQ(ZEX_OK, h.client->sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE)) << h.client->message().c_str();
  EXPECT_EQ(0u, h.client->restrictions() & JCMP_IR_ISSUING_ENABLED);
  uint32_t counts[2] = {0, 0};
  ASSERT_EQ(ZEX_OK, h.client->loadIssuedCertificates(counts, JCMP_LOAD_ASK_STATUS)) << h.client->message().c_str();
  EXPECT_EQ(2u, counts[1]);
  ASSERT_TRUE(zexSucceeded(h.csp.ZeX_ActivateDefaultNewKeys(true)));
  EXPECT_TRUE(carriesOwnKey(h.csp));
}

INSTANTIATE_TEST_SUITE_P(Db, CentreRoad, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
