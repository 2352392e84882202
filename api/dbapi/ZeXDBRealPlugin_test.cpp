// The exported database functions over the real plug-in ZeX509db.so, on an
// SQLite file and on the PostgreSQL server the test scripts start
// (ZE_TEST_PGHOST; skipped without it): the test PKI's objects stored, read
// back, searched, enumerated and deleted, and the CRL cache answering from
// CRLs kept there.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ZeX509_testkit.h"
#include "dbapi_internal.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509API.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXCrlCache.h"
#include "zex/ZeXDBCtx.h"

namespace fs = std::filesystem;

namespace {

using namespace zextest;

// Runs each test once per engine, on a database that the fixture creates, opens and, after closing
// the handle, removes. The first test takes sample objects through one sequence of storing,
// reading, searching, enumerating and deleting, where later steps rely on what earlier ones
// stored, so their order matters. The second issues its own certificates and CRLs and drives the
// CRL cache with a clock it moves by hand, so that the cache turns to the database again without
// any waiting.
const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";

// A file that cannot be opened gives an empty vector and no error, so a missing sample shows up in
// the checks that follow.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

enum class Kind { Sqlite, Pg };

// Unset and empty both give null, which makes the fixture skip the PostgreSQL run.
const char* pgHost() {
  const char* h = std::getenv("ZE_TEST_PGHOST");
  return h != nullptr && *h != '\0' ? h : nullptr;
}
const char* pgUser() {
  const char* u = std::getenv("ZE_TEST_PGUSER");
  return u != nullptr && *u != '\0' ? u : "postgres";
}

// Connects to the database postgres because a server cannot drop the database a session is
// connected to. The result is not checked here: a failed CREATE appears as a failed open in SetUp.
void pgRun(const std::string& sql) {
  const char* keys[] = {"host", "dbname", "user", nullptr};
  const char* values[] = {pgHost(), "postgres", pgUser(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  // Silences notices, such as the one DROP DATABASE IF EXISTS gives for a missing name.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  PQclear(PQexec(c, sql.c_str()));
  PQfinish(c);
}

// One empty database of either engine, gone afterwards.
class TestDb {
 public:
  explicit TestDb(Kind kind) : kind_(kind) {
    if (kind == Kind::Sqlite) {
      // A writable array, since mkdtemp replaces the X characters in place.
      char tmpl[] = "/tmp/zexdbapi-XXXXXX";
      dir_ = mkdtemp(tmpl);
      name_ = dir_ + "/reg.db";
    } else {
      // The process id keeps parallel test processes apart and the counter keeps databases within
      // one process apart: the second one of process 4711 is zexapi_4711_2.
      static int n = 0;
      name_ = "zexapi_" + std::to_string(getpid()) + "_" + std::to_string(++n);
      // template0 lets the encoding be chosen freely; template1 would require its own.
      pgRun("CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
    }
  }
  ~TestDb() {
    if (kind_ == Kind::Sqlite) {
      // The overload with an error code does not throw on file system errors, which matters inside
      // a destructor.
      std::error_code ec;
      fs::remove_all(dir_, ec);
    } else {
      // FORCE ends sessions still connected, which would otherwise make the drop fail.
      pgRun("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
  }
  ZEXSTATUS open(HZeXDB* h) const {
    return kind_ == Kind::Sqlite ? ZeXDB_OpenEx(h, name_.c_str(), nullptr, "", "")
                                 : ZeXDB_OpenEx(h, name_.c_str(), pgHost(), pgUser(), "");
  }
  const std::string& dir() const { return dir_; }

 private:
  Kind kind_;
  std::string dir_;
  std::string name_;
};

class RealDb : public ::testing::TestWithParam<Kind> {
 protected:
  // A skip returns before the database is created, so db stays null and h stays 0. TearDown runs
  // all the same, hence its test of h.
  void SetUp() override {
    if (GetParam() == Kind::Pg && pgHost() == nullptr)
      GTEST_SKIP() << "ZE_TEST_PGHOST is not set: no PostgreSQL server (scripts/test.sh starts one)";
    startCore();
    db = std::make_unique<TestDb>(GetParam());
    ASSERT_EQ(db->open(&h), ZEX_OK);
  }
  void TearDown() override {
    // The cache is shared by the process; without clearing it, the next engine's run could be
    // answered from this one's entries.
    zexCrlCache().clear();
    zexSetCrlCacheClock(nullptr);
    if (h != 0) {
      EXPECT_EQ(ZeXDB_Close(h), ZEX_OK);
    }
    db.reset();
  }

  std::unique_ptr<TestDb> db;
  HZeXDB h = 0;
};

// The returned text becomes part of the test name, where only letters, digits and underscores are
// allowed.
INSTANTIATE_TEST_SUITE_P(Engines, RealDb, ::testing::Values(Kind::Sqlite, Kind::Pg),
                         [](const auto& info) { return info.param == Kind::Sqlite ? "SQLite" : "PostgreSQL"; });

// A PKCS#10 request of a fresh key whose name holds a quote, a semicolon and a comment.
std::unique_ptr<TZeX509Req> oddRequest(const char* cn) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509_REQ* req = X509_REQ_new();
  // Has to come before the extension is made: "hash" derives the subject key identifier from the
  // public key found in the request.
  X509_REQ_set_pubkey(req, key);
  X509_NAME_add_entry_by_NID(X509_REQ_get_subject_name(req), NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, req, nullptr, 0);
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash"));
  X509_REQ_add_extensions(req, exts);
  // The request holds its own encoding of the extensions by now, so the stack is still ours to
  // free.
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  // Signing comes last because the signature covers the name, the key and the extensions.
  X509_REQ_sign(req, key, EVP_sha256());
  EVP_PKEY_free(key);
  auto out = std::make_unique<TZeX509Req>(req);  // takes a copy
  X509_REQ_free(req);
  return out;
}

// The ids are sorted so that a comparison does not depend on the order in which an engine returns
// its rows. The lambda captures nothing, as it must to become a plain callback, and reaches the
// vector through the user pointer.
std::vector<std::string> enumerate(HZeXDB h, const TZeXObjectRec& pattern, const TZeXDBDateBounds* bounds) {
  std::vector<std::string> ids;
  auto collect = [](void* user, const TZeXObjectRec* rec) -> int32_t {
    static_cast<std::vector<std::string>*>(user)->push_back(rec->SubjectKeyID);
    return 0;
  };
  EXPECT_EQ(doEnumDBX509Objects(h, &pattern, collect, &ids, 3, 0, bounds), ZEX_OK);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_P(RealDb, TestPkiObjectsAreStoredReadSearchedEnumeratedAndDeleted) {
  const std::vector<uint8_t> rootDer = readAll(kSamples + "testpki-root.cer");
  const std::vector<uint8_t> userDer = readAll(kSamples + "testpki-userfiz.cer");
  const std::vector<uint8_t> crlDer = readAll(kSamples + "testpki-full.crl");
  TZeX509 root(rootDer.data(), static_cast<int>(rootDer.size()));
  TZeX509 user(userDer.data(), static_cast<int>(userDer.size()));
  TZeXCrl crl;
  ASSERT_NE(crl.d2i(crlDer.data(), static_cast<long>(crlDer.size())), nullptr);
  const char* oddName = "O'Brien; DROP TABLE objects; -- \"x\" /* y */";
  auto request = oddRequest(oddName);
  // The lookups and the deletion of the request below go by this id.
  ASSERT_FALSE(request->getDBIDStr().isEmpty());

  ASSERT_EQ(putObjectIntoBase(h, root, nullptr, 0, nullptr), ZEX_OK);
  ASSERT_EQ(putObjectIntoBase(h, user, &root, 0, nullptr), ZEX_OK);
  ASSERT_EQ(putObjectIntoBase(h, *request, nullptr, 0, nullptr), ZEX_OK);
  // The CRL's number is stored as the row's status, and the descriptor check below reads it back
  // from there.
  ASSERT_EQ(putObjectIntoBase(h, crl, &root, static_cast<int>(crl.crlNumber()), nullptr), ZEX_OK);
  const TCString rootId = root.getDBIDStr(), userId = user.getDBIDStr(), reqId = request->getDBIDStr();

  // Descriptor.
  TZeXObjectRec rec;
  // Class 0 is asked for on purpose: it must find a certificate, so the record reports class 2.
  ASSERT_EQ(ZeXDB_GetX509ObjDescriptor(h, 0, userId.c_str(), &rec), ZEX_OK);
  EXPECT_STREQ(rec.SubjectKeyID, userId.c_str());
  EXPECT_STREQ(rec.IssuerKeyID, rootId.c_str());
  EXPECT_STREQ(rec.SerialNumber, user.getSerialStr().c_str());
  EXPECT_STREQ(rec.SubjectCommonName, user.commonName().c_str());
  EXPECT_EQ(int32_t{rec.objClass}, 2);
  ASSERT_EQ(ZeXDB_GetX509ObjDescriptor(h, 3, reqId.c_str(), &rec), ZEX_OK);
  EXPECT_STREQ(rec.SubjectCommonName, oddName) << "stored and read back literally";
  ASSERT_EQ(ZeXDB_GetX509ObjDescriptor(h, 6, crl.getDBIDStr().c_str(), &rec), ZEX_OK);
  EXPECT_EQ(int32_t{rec.Status}, static_cast<int32_t>(crl.crlNumber()));

  // DER into the caller's buffer, first too small.
  std::vector<uint8_t> buffer(16);
  // 16 bytes are too few for any of these objects, so the first call fails and puts the needed
  // length into size.
  uint32_t size = static_cast<uint32_t>(buffer.size());
  ASSERT_EQ(ZeXDB_GetX509Object(h, 2, userId.c_str(), buffer.data(), &size), ZEX_E_BUFFER_TOO_SMALL);
  ASSERT_EQ(size, userDer.size());
  buffer.resize(size);
  ASSERT_EQ(ZeXDB_GetX509Object(h, 2, userId.c_str(), buffer.data(), &size), ZEX_OK);
  EXPECT_EQ(buffer, userDer);
  uint8_t key[256];
  ASSERT_GT(zexdbapi::hexToKeyId(rootId.c_str(), key), 0);
  // The buffer is larger than this by now, but the size handed over is what counts. The resize
  // that follows brings it to the root's exact length, so that the vectors can be compared whole.
  size = 16;
  ASSERT_EQ(ZeXDB_GetCertificate(h, key, buffer.data(), &size), ZEX_E_BUFFER_TOO_SMALL);
  buffer.resize(size);
  ASSERT_EQ(ZeXDB_GetCertificate(h, key, buffer.data(), &size), ZEX_OK);
  EXPECT_EQ(buffer, rootDer);
  ASSERT_EQ(ZeXDB_GetCertificateDescriptor(h, key, &rec, nullptr), ZEX_OK);
  EXPECT_STREQ(rec.SubjectKeyID, rootId.c_str());
  TZeXCrl crlBack;
  ASSERT_EQ(loadObjectFromBase(h, crlBack, crl.getDBIDStr().c_str()), ZEX_OK);
  EXPECT_EQ(crlBack.numRev(), crl.numRev());

  // Search by a pattern of the flat record.
  TZeXObjectRec pattern;
  // Cleared first, since any leftover value in the record would act as a search condition.
  ZeXRec_Clear(&pattern);
  ZeXRec_setSubjectKeyID(&pattern, userId.c_str());
  std::vector<std::string> found;
  auto collect = [](void* u, const uint8_t* k) {
    // Copied into a string at once, because the key lies in a local array of selectRow.
    static_cast<std::vector<std::string>*>(u)->push_back(zexdbapi::keyIdToHex(k).c_str());
  };
  ASSERT_EQ(ZeXDB_SearchCertificates(h, &pattern, collect, &found, 0, true), ZEX_OK);
  EXPECT_EQ(found, std::vector<std::string>{userId.c_str()});

  // The user's chain comes from the database.
  TCXCertsChain chain;
  ASSERT_EQ(loadChain(h, &chain, &user), ZEX_OK);
  // Only the user's certificate was handed in, so a count of 2 means the issuer was fetched.
  ASSERT_EQ(chain.count(), 2);
  ASSERT_NE(chain.byKeyIDStr(rootId), nullptr) << "the root fetched by its key identifier";
  EXPECT_EQ(X509_cmp(chain.byKeyIDStr(rootId)->getCert(), root.getCert()), 0);

  // Enumeration between dates, with a filter.
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // The lambdas compare text; plain min and max on these pointers would compare addresses. The
  // result is the pair in ascending order, as enumerate returns it.
  const std::vector<std::string> both = {std::min(rootId.c_str(), userId.c_str(), [](auto a, auto b) {
                                           return std::string(a) < b;
                                         }),
                                         std::max(rootId.c_str(), userId.c_str(), [](auto a, auto b) {
                                           return std::string(a) < b;
                                         })};
  TZeXObjectRec any;
  ZeXRec_Clear(&any);
  // Bounds left at 0 must not restrict anything: this one sets only registration dates and still
  // expects both certificates.
  TZeXDBDateBounds today = {};
  // An hour on either side leaves room for the time the test takes and for a small clock
  // difference.
  today.RegistrationDateFrom = now - 3600;
  today.RegistrationDateTo = now + 3600;
  TZeXDBDateBounds earlier = {};
  // Ends three days ago, so objects stored a moment ago fall outside.
  earlier.RegistrationDateTo = now - 3 * 86400;
  // The test PKI's two certificates end together.
  const uint32_t end = static_cast<uint32_t>(user.getNotAfter_time(false));
  TZeXDBDateBounds endingThen = {};
  endingThen.NotAfterDateFrom = end - 60;
  endingThen.NotAfterDateTo = end + 60;
  TZeXDBDateBounds endingLater = {};
  // Starts a minute after both certificates end, so neither may be found.
  endingLater.NotAfterDateFrom = end + 60;
  TZeXObjectRec byName;
  ZeXRec_Clear(&byName);
  // The star stands before the user's full name, and the root must not match it.
  ZeXRec_setSubjectCommonName(&byName, ("*" + std::string(user.commonName().c_str())).c_str());
  TZeXObjectRec requests;
  ZeXRec_Clear(&requests);
  // The cleared class in the other patterns yields certificates only; requests have to be asked
  // for by class.
  requests.objClass = 3;
  struct Case {
    const char* name;
    const TZeXObjectRec* pattern;
    const TZeXDBDateBounds* bounds;
    std::vector<std::string> expected;
  } const cases[] = {
      {"all certificates", &any, nullptr, both},
      {"registered today", &any, &today, both},
      {"registered before", &any, &earlier, {}},
      {"ending then", &any, &endingThen, both},
      {"ending later", &any, &endingLater, {}},
      {"name pattern", &byName, &today, {userId.c_str()}},
      {"requests", &requests, &today, {reqId.c_str()}},
  };
  // EXPECT lets the remaining cases run after a failure, and the name tells which one it was.
  for (const Case& c : cases) EXPECT_EQ(enumerate(h, *c.pattern, c.bounds), c.expected) << c.name;

  // Delete.
  ASSERT_EQ(ZeXDB_GetX509ObjDescriptor(h, 3, reqId.c_str(), &rec), ZEX_OK);
  ASSERT_EQ(deleteObjectFromBase(h, &rec), ZEX_OK);
  EXPECT_TRUE(zexIsError(ZeXDB_GetX509ObjDescriptor(h, 3, reqId.c_str(), &rec)));
  EXPECT_TRUE(zexIsError(deleteObjectFromBase(h, &rec)));
  EXPECT_EQ(enumerate(h, requests, nullptr), std::vector<std::string>{});
}

// A global, because the cache takes its clock as a plain function that can carry no state.
int64_t gNow = 0;
int64_t testClock() { return gNow; }

TEST_P(RealDb, CrlCacheAnswersFromCrlsInTheDatabase) {
  // Starts at the real time, from which the validity of the CRLs below is also counted.
  gNow = std::time(nullptr);
  zexSetCrlCacheClock(testClock);
  zexCrlCache().clear();
  Holder ca(CertSpec{"DB CRL CA", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Ecdsa);
  ASSERT_EQ(ca.selfIssue(), ZEX_OK);
  ASSERT_EQ(putObjectIntoBase(h, *ca.cert, nullptr, 0, nullptr), ZEX_OK);
  std::vector<std::unique_ptr<Holder>> users;
  for (int i = 0; i < 4; ++i) {
    users.push_back(std::make_unique<Holder>(
        CertSpec{"DB user " + std::to_string(i), false, "critical,digitalSignature", 200 + i}, KeyKind::Ecdsa));
    ASSERT_EQ(users.back()->issueBy(ca), ZEX_OK);
    ASSERT_EQ(putObjectIntoBase(h, *users.back()->cert, ca.cert.get(), 0, nullptr), ZEX_OK);
  }
  // The reasons are the codes of RFC 5280: 1 is key compromise, 6 a hold, and 8 removes an entry
  // through a delta CRL.
  auto rev = [&](int i, int reason) { return users[static_cast<size_t>(i)]->cert->makeRev(reason, 0, 0, false); };
  // Returns nothing, as the ASSERT macros inside require.
  auto issue = [&](TZeXCrl& crl) {
    ASSERT_EQ(crl.issue(&ca.csp, static_cast<long>(std::time(nullptr) + 86400), 0), ZEX_OK);
    ASSERT_EQ(putObjectIntoBase(h, crl, ca.cert.get(), static_cast<int>(crl.crlNumber()), nullptr), ZEX_OK);
  };
  auto status = [&](int i) {
    return zexCrlCache().checkCertStatus(h, users[static_cast<size_t>(i)]->cert->getDBIDStr().c_str(), nullptr);
  };
  TZeXCrl base;
  base.addRev(rev(0, 1));
  base.addRev(rev(1, 6));
  base.addRev(rev(2, 6));
  issue(base);
  TZeXCrl delta;
  base.assignDeltaCrl(&delta);
  // Only user 2 is released, so user 1 stays on hold and user 0 stays revoked.
  delta.addRev(rev(2, 8));
  issue(delta);

  // Stock openssl verifies the base CRL as the database gives it back.
  uint32_t size = 0;
  // A null buffer with size 0 asks for the length alone.
  ASSERT_EQ(ZeXDB_GetX509Object(h, 6, base.getDBIDStr().c_str(), nullptr, &size), ZEX_E_BUFFER_TOO_SMALL);
  std::vector<uint8_t> der(size);
  ASSERT_EQ(ZeXDB_GetX509Object(h, 6, base.getDBIDStr().c_str(), der.data(), &size), ZEX_OK);
  char tmpl[] = "/tmp/zexcrl-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/crl.der", std::ios::binary).write(reinterpret_cast<const char*>(der.data()),
                                                          static_cast<std::streamsize>(der.size()));
  // Written as PEM for the -CAfile option below.
  ASSERT_TRUE(ca.cert->write((dir + "/ca.pem").c_str(), true));
  // Both output streams go into the file, since the verdict is looked for in the text as well as
  // in the exit status.
  const std::string cmd = "openssl crl -inform DER -in " + dir + "/crl.der -CAfile " + dir + "/ca.pem -noout > " +
                          dir + "/out.txt 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream outFile(dir + "/out.txt");
  // The extra parentheses keep the line from being read as a function declaration.
  const std::string out((std::istreambuf_iterator<char>(outFile)), {});
  EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
  fs::remove_all(dir);

  EXPECT_EQ(status(0), ZEX_E_CERT_STATUS) << "revoked";
  EXPECT_EQ(status(1), ZEX_E_CERT_STATUS) << "held";
  EXPECT_EQ(status(2), ZEX_OK) << "released by the delta";
  EXPECT_EQ(status(3), ZEX_OK) << "good";

  // A newer delta releases the other hold; seen once 20 seconds have passed.
  delta.addRev(rev(1, 8));
  issue(delta);
  // 19 seconds still gives the cached answer; the 2 added next make 21 and pass the limit.
  gNow += 19;
  EXPECT_EQ(status(1), ZEX_E_CERT_STATUS);
  gNow += 2;
  EXPECT_EQ(status(1), ZEX_OK);

  // A newer base whose signature fails does not replace the held one.
  base.addRev(rev(3, 1));
  // Issued without the helper, which would store the valid CRL; only the altered copy may reach
  // the database.
  ASSERT_EQ(base.issue(&ca.csp, static_cast<long>(std::time(nullptr) + 86400), 0), ZEX_OK);
  int n = 0;
  unsigned char* image = base.i2d(&n);
  // The last byte of an encoded CRL belongs to the signature, so changing it leaves the structure
  // readable and d2i still succeeds.
  image[n - 1] ^= 0x33;
  TZeXCrl forged;
  ASSERT_NE(forged.d2i(image, n), nullptr);
  OPENSSL_free(image);
  ASSERT_EQ(putObjectIntoBase(h, forged, ca.cert.get(), static_cast<int>(forged.crlNumber()), nullptr), ZEX_OK);
  // Passes the 20 seconds once more, so that the cache looks at the database and meets the forged
  // CRL.
  gNow += 21;
  EXPECT_TRUE(zexIsError(status(3)));
  // The forged CRL lists user 3 as revoked, so this code would mean that it had been believed.
  EXPECT_NE(status(3), ZEX_E_CERT_STATUS);
  // The first base was issued with three entries, for users 0 to 2; the forged one has a fourth.
  EXPECT_EQ(zexCrlCache().findEntry(ca.cert->getDBIDStr().c_str())->map().count(), 3) << "the held list stays";
}

}  // namespace
