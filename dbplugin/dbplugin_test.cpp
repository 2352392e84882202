// The database plug-in through its entry points (the built ZeX509db.so loaded
// with dlopen), one suite run against an SQLite file and against a PostgreSQL
// server that the test scripts start (ZE_TEST_PGHOST names its socket folder;
// without it the PostgreSQL cases skip). Covers: the round trip of a test-PKI
// certificate with its image and the short-buffer answer, texts with quotes,
// separators and comments kept literally, a table of filters with the same
// answer on both engines, pattern selection, the status-change check, the
// connection string, stale handles, the schema version, two processes writing
// one database (new rows, the same new rows, the same rows replaced), a store
// racing another writer's insert, lookups by id after the table grew, and rows
// counted by psql.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZeX509db.h"
#include "dbplugin.h"
#include "zelrtl2/log.h"
#include "zex/ZeX509.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

namespace fs = std::filesystem;

// ---- the plug-in, loaded as the API library loads it ------------------------------------

struct Plugin {
  void* handle = nullptr;
  decltype(&_initX509DBSupport) init = nullptr;
  decltype(&_closeX509DBSupport) close = nullptr;
  decltype(&_x509dbInitialize) open = nullptr;
  decltype(&_x509dbDeInitialize) shut = nullptr;
  decltype(&_x509dbGetObjectBLOB) blob = nullptr;
  decltype(&_x509dbGetObjectDescriptor) descr = nullptr;
  decltype(&_x509dbSelectObjects) select = nullptr;
  decltype(&_x509dbPutObject) put = nullptr;
  decltype(&_x509dbDeleteObject) del = nullptr;
  decltype(&_x509dbLoadRecords) load = nullptr;
  decltype(&_x509dbCheckStatusUpdationEx) check = nullptr;

  static Plugin& get() {
    static Plugin p = [] {
      Plugin r;
      r.handle = dlopen((std::string(ZE_BIN_DIR) + "/ZeX509db.so").c_str(), RTLD_NOW | RTLD_LOCAL);
      if (r.handle == nullptr) return r;
      auto sym = [&](const char* name) { return dlsym(r.handle, name); };
      r.init = reinterpret_cast<decltype(r.init)>(sym("_initX509DBSupport"));
      r.close = reinterpret_cast<decltype(r.close)>(sym("_closeX509DBSupport"));
      r.open = reinterpret_cast<decltype(r.open)>(sym("_x509dbInitialize"));
      r.shut = reinterpret_cast<decltype(r.shut)>(sym("_x509dbDeInitialize"));
      r.blob = reinterpret_cast<decltype(r.blob)>(sym("_x509dbGetObjectBLOB"));
      r.descr = reinterpret_cast<decltype(r.descr)>(sym("_x509dbGetObjectDescriptor"));
      r.select = reinterpret_cast<decltype(r.select)>(sym("_x509dbSelectObjects"));
      r.put = reinterpret_cast<decltype(r.put)>(sym("_x509dbPutObject"));
      r.del = reinterpret_cast<decltype(r.del)>(sym("_x509dbDeleteObject"));
      r.load = reinterpret_cast<decltype(r.load)>(sym("_x509dbLoadRecords"));
      r.check = reinterpret_cast<decltype(r.check)>(sym("_x509dbCheckStatusUpdationEx"));
      return r;
    }();
    return p;
  }
};

// ---- one database of either engine -----------------------------------------------------------

enum class Kind { kSqlite, kPg };

const char* pgHost() {
  const char* h = std::getenv("ZE_TEST_PGHOST");
  return h != nullptr && *h != '\0' ? h : nullptr;
}
const char* pgUser() {
  const char* u = std::getenv("ZE_TEST_PGUSER");
  return u != nullptr && *u != '\0' ? u : "postgres";
}

PGconn* pgConnect(const char* db) {
  const char* keys[] = {"host", "dbname", "user", nullptr};
  const char* values[] = {pgHost(), db, pgUser(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return c;
}

class TestDb {
 public:
  explicit TestDb(Kind kind) : kind_(kind) {
    if (kind_ == Kind::kSqlite) {
      char tmpl[] = "/tmp/zexdbp-XXXXXX";
      dir_ = mkdtemp(tmpl);
      path_ = dir_ + "/reg.db";
    } else {
      static int n = 0;
      path_ = "zt_" + std::to_string(getpid()) + "_" + std::to_string(++n);
      PGconn* c = pgConnect("postgres");
      PQclear(PQexec(c, ("CREATE DATABASE " + path_ + " TEMPLATE template0 ENCODING 'UTF8'").c_str()));
      PQfinish(c);
    }
  }
  ~TestDb() {
    if (kind_ == Kind::kSqlite) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    } else {
      PGconn* c = pgConnect("postgres");
      PQclear(PQexec(c, ("DROP DATABASE IF EXISTS " + path_ + " WITH (FORCE)").c_str()));
      PQfinish(c);
    }
  }
  Kind kind() const { return kind_; }
  const std::string& name() const { return path_; }
  std::string connString(const std::string& password = "") const {
    if (kind_ == Kind::kSqlite) return "Server=,Database=" + path_ + ",User_Name=,Password=" + password;
    return std::string("Server=") + pgHost() + ",Database=" + path_ + ",User_Name=" + pgUser() +
           ",Password=" + password;
  }
  // Runs one statement outside the plug-in; the first column of the first row.
  int64_t raw(const std::string& sql) const {
    int64_t v = -1;
    if (kind_ == Kind::kSqlite) {
      sqlite3* db = nullptr;
      sqlite3_open(path_.c_str(), &db);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      sqlite3_close(db);
    } else {
      PGconn* c = pgConnect(path_.c_str());
      PGresult* r = PQexec(c, sql.c_str());
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) v = std::atoll(PQgetvalue(r, 0, 0));
      PQclear(r);
      PQfinish(c);
    }
    return v;
  }

 private:
  Kind kind_;
  std::string dir_, path_;
};

// ---- rows -------------------------------------------------------------------------------------------

struct RowSpec {
  int cls;
  const char* id;
  const char* cn;
  const char* org;
  int32_t status;
  uint32_t flags;
  int32_t profile;
  int64_t reg, notAfter, revoked;
  const char* edrpou;
  const char* serial;
};

std::unique_ptr<TZeXDBDescriptor> makeRow(const RowSpec& s) {
  auto r = std::make_unique<TZeXDBDescriptor>(s.cls);
  r->setSubjectKeyID(s.id);
  r->setSubjectCommonName(s.cn);
  r->setSubjectOrganizationName(s.org);
  r->setStatus(s.status);
  r->setFlags(s.flags);
  r->setObjectPofileID(s.profile);
  r->setRegistrationDate(s.reg);
  r->setNotAfterDate(s.notAfter);
  r->setRevokationDate(s.revoked);
  r->setEDRPOUCode(s.edrpou);
  r->setSerialNumber(s.serial);
  return r;
}

constexpr int64_t kDay = 86400;
constexpr int64_t T0 = 1700006400;       // a midnight, UTC
constexpr int64_t kPast = 1000000000;    // 2001
constexpr int64_t kFuture = 4000000000;  // 2096

const RowSpec kRows[] = {
    {2, "A1", "Іванов Петро", "Alpha", 0x2002, 0x2, 1, T0, kFuture, 0, "12345678", "01A2FF"},
    {2, "A2", "ІВАНОВА Ольга", "Beta", 0x2005, 0x6, 3, T0 + kDay, kFuture, T0 + 2 * kDay, "12349999", "01A300"},
    {2, "B1", "Smith John", "Alpha", 0x2102, 0x0, -1, T0 + 2 * kDay, kFuture, T0 + 3 * kDay, "87654321", "FF01"},
    {2, "b2", "smith jane", "Gamma", 0x2006, 0x2, 5, T0 + 3 * kDay, kPast, 0, "12340000", "0A"},
    {2, "C1", "O'Brien; --x", "Alpha", 0x2001, 0x4, 1, T0 + 10 * kDay, kFuture, 0, "99999999", "0B"},
    {3, "D1", "Заявка", "Alpha", 0x1001, 0x0, 1, T0, 0, 0, "12345678", ""},
    {3, "D2", "Request", "Beta", 0x1007, 0x0, 3, T0 + kDay, 0, 0, "", ""},
};

struct FilterCase {
  const char* name;
  int cls;
  int arc;
  std::function<void(TZeXDBFilter&)> set;
  std::vector<std::string> ids;  // in the order expected
};

std::vector<FilterCase> filterCases() {
  return {
      {"every certificate", 2, 2, [](TZeXDBFilter&) {}, {"A1", "A2", "B1", "B2", "C1"}},
      {"every class", 0, 2, [](TZeXDBFilter&) {}, {"A1", "A2", "B1", "B2", "C1", "D1", "D2"}},
      {"still valid", 2, 0, [](TZeXDBFilter&) {}, {"A1", "A2", "B1", "C1"}},
      {"validity ended", 2, 1, [](TZeXDBFilter&) {}, {"B2"}},
      {"status set", 2, 2, [](TZeXDBFilter& f) { f.setStatusFlags(0x04000000 | 0x08000000); }, {"A1", "A2"}},
      {"status set negated", 2, 2,
       [](TZeXDBFilter& f) {
         f.setStatusFlags(0x04000000 | 0x08000000);
         f.set_negative(ZEXF_STATUS, true);
       },
       {"B1", "B2", "C1"}},
      {"locked", 2, 2, [](TZeXDBFilter& f) { f.setStatusFlags(0x40000000); }, {"B1"}},
      {"one status", 2, 2, [](TZeXDBFilter& f) { f.setStatus(0x2001); }, {"C1"}},
      {"request statuses", 3, 2, [](TZeXDBFilter& f) { f.setStatusFlags(0x00400000); }, {"D2"}},
      {"registration days", 2, 2,
       [](TZeXDBFilter& f) {
         f.setRegistrationDateFrom(T0 + kDay);
         f.setRegistrationDateTo(T0 + 2 * kDay);  // takes in the whole last day
       },
       {"B2", "B1", "A2"}},
      {"registration upper bound inside a day", 2, 2,
       [](TZeXDBFilter& f) { f.setRegistrationDateTo(T0 + kDay / 2); },  // A2 lies in the day after the bound
       {"A2", "A1"}},
      {"revocation window", 2, 2,
       [](TZeXDBFilter& f) {
         f.setRevokationDateFrom(T0 + kDay);
         f.setRevokationDateTo(T0 + 2 * kDay);
       },
       {"A2"}},
      {"profiles", 2, 2, [](TZeXDBFilter& f) { f.setObjectProfiles("1,5"); }, {"A1", "B2", "C1"}},
      {"profiles negated, none named", 2, 2,
       [](TZeXDBFilter& f) {
         f.setObjectProfiles("0x0000,1");
         f.set_negative(ZEXF_PROFILES, true);
       },
       {"A2", "B2"}},
      {"name, Cyrillic any case", 0, 2, [](TZeXDBFilter& f) { f.setSubjectCommonName("іванов*"); },
       {"A1", "A2"}},
      {"name with a quote", 2, 2, [](TZeXDBFilter& f) { f.setSubjectCommonName("o'brien;*"); }, {"C1"}},
      {"name negated", 2, 2,
       [](TZeXDBFilter& f) {
         f.setSubjectCommonName("smith*");
         f.set_negative(ZEXF_SUBJECT_CN, true);
       },
       {"A1", "A2", "C1"}},
      {"code prefix", 0, 2, [](TZeXDBFilter& f) { f.setEDRPOUCode("1234*"); }, {"A1", "A2", "B2", "D1"}},
      {"code one character", 2, 2, [](TZeXDBFilter& f) { f.setEDRPOUCode("1234?678"); }, {"A1"}},
      {"key id prefix, lower case", 2, 2, [](TZeXDBFilter& f) { f.setSubjectKeyID("b*"); }, {"B1", "B2"}},
      {"serial with colons", 2, 2, [](TZeXDBFilter& f) { f.setSerialNumber("01:A2"); }, {"A1"}},
      {"flags", 2, 2, [](TZeXDBFilter& f) { f.setFlags(0x2); }, {"A1", "A2", "B2"}},
      {"organisation and status together", 2, 0,
       [](TZeXDBFilter& f) {
         f.setSubjectOrganizationName("ALPHA");
         f.setStatusFlags(0x04000000 | 0x02000000 | 0x40000000);
       },
       {"A1", "B1", "C1"}},
      {"nothing matches", 2, 2, [](TZeXDBFilter& f) { f.setSubjectCommonName("nobody"); }, {}},
  };
}

// ---- the fixture -----------------------------------------------------------------------------------

class DbPlugin : public ::testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
  void SetUp() override {
    if (GetParam() == Kind::kPg && pgHost() == nullptr)
      GTEST_SKIP() << "ZE_TEST_PGHOST is not set: no PostgreSQL server (scripts/test.sh starts one)";
    P = &Plugin::get();
    ASSERT_NE(P->handle, nullptr) << dlerror();
    ASSERT_EQ(P->init(), 0u);
    db_ = std::make_unique<TestDb>(GetParam());
    ASSERT_EQ(P->open(&conn_, db_->connString().c_str(), ""), 0u);
    ASSERT_NE(conn_, nullptr);
  }
  void TearDown() override {
    if (conn_ != nullptr) {
      EXPECT_EQ(P->shut(conn_), 0u);
    }
    db_.reset();
  }

  void putRows() {
    for (const auto& s : kRows) {
      auto r = makeRow(s);
      ASSERT_EQ(P->put(conn_, r.get(), 0, 1), 0u) << s.id;
    }
  }
  std::vector<std::string> load(TZeXDBFilter& f, int arc) {
    f.setArcType(arc);
    f.prepare(nullptr);
    std::vector<std::string> ids;
    uint32_t n = 0;
    EXPECT_EQ(P->load(
                  conn_, &f, &ids,
                  [](void* ctx, TZeX509ObjInfo* row) -> int32_t {
                    static_cast<std::vector<std::string>*>(ctx)->push_back(row->SubjectKeyID());
                    return 0;
                  },
                  &n, 0),
              0u);
    EXPECT_EQ(n, ids.size());
    for (auto& id : ids)
      for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ids;
  }
  std::vector<std::string> select(TZeXDBDescriptor& pattern, bool ignoreCase) {
    std::vector<std::string> ids;
    EXPECT_EQ(P->select(
                  conn_, &pattern, ignoreCase ? 1 : 0, &ids,
                  [](void* ctx, const char* id) { static_cast<std::vector<std::string>*>(ctx)->push_back(id); },
                  0, ""),
              0u);
    return ids;
  }

  Plugin* P = nullptr;
  std::unique_ptr<TestDb> db_;
  void* conn_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Engines, DbPlugin, ::testing::Values(Kind::kSqlite, Kind::kPg),
                         [](const auto& info) { return info.param == Kind::kSqlite ? "SQLite" : "PostgreSQL"; });

// A certificate of the test PKI stored with its image: the image and every
// field come back, the short-buffer answer names the size, and the row is gone
// after deletion.
TEST_P(DbPlugin, CertificateRoundTripWithShortBuffer) {
  const std::string samples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";
  TZeX509 cert(TCString((samples + "testpki-userfiz.cer").c_str()));
  TZeX509 root(TCString((samples + "testpki-root.cer").c_str()));
  TZeXDBDescriptor row;
  row.assignObject(&cert, T0, 0, 0, &root);
  ASSERT_NE(row.BLOB(), nullptr);
  const std::vector<unsigned char> der(row.BLOB(), row.BLOB() + row.BLOBSize());
  const std::string id = row.SubjectKeyID();
  ASSERT_EQ(P->put(conn_, &row, 0, 1), 0u);

  // Too small, then no buffer at all: the size needed comes back each time.
  std::vector<unsigned char> buf(16);
  uint32_t size = 16;
  EXPECT_EQ(P->blob(conn_, 2, id.c_str(), buf.data(), &size, 0), ZEXDB_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, der.size());
  uint32_t none = 0;
  EXPECT_EQ(P->blob(conn_, 2, id.c_str(), nullptr, &none, 0), ZEXDB_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(none, der.size());
  buf.resize(size);
  ASSERT_EQ(P->blob(conn_, 2, id.c_str(), buf.data(), &size, 0), 0u);
  EXPECT_EQ(buf, der);

  // The id is hexadecimal: any letter case finds it.
  std::string lower = id;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  TZeXDBDescriptor back;
  uint32_t imageSize = 0;
  ASSERT_EQ(P->descr(conn_, 2, lower.c_str(), &back, &imageSize, 0), 0u);
  EXPECT_EQ(imageSize, der.size());
  EXPECT_EQ(back.BLOB(), nullptr);
  EXPECT_EQ(back.objClass(), 2);
  EXPECT_EQ(back.rowID(), row.rowID());
  EXPECT_EQ(back.usedFields(), row.usedFields() & ~ZEXF_BLOB);
  for (int i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    EXPECT_STREQ(back.getStrValue(bit).c_str(), row.getStrValue(bit).c_str()) << std::hex << bit;
  }
  EXPECT_STREQ(back.Locality(), row.Locality());
  EXPECT_STREQ(back.Address(), row.Address());
  EXPECT_EQ(back.NotBeforeDate(), row.NotBeforeDate());

  // A row without image (as a flat record stores it) keeps the image and the
  // texts a flat record cannot carry.
  TZeXDBDescriptor flat(2);
  flat.setSubjectKeyID(id.c_str());
  flat.setSubjectCommonName("Renamed");
  flat.setStatus(0x2005);
  ASSERT_EQ(P->put(conn_, &flat, 0, 1), 0u);
  size = static_cast<uint32_t>(buf.size());
  ASSERT_EQ(P->blob(conn_, 2, id.c_str(), buf.data(), &size, 0), 0u);
  EXPECT_EQ(buf, der);
  ASSERT_EQ(P->descr(conn_, 2, id.c_str(), &back, nullptr, 0), 0u);
  EXPECT_STREQ(back.SubjectCommonName(), "Renamed");
  EXPECT_STREQ(back.StateOrProv(), row.StateOrProv());
  EXPECT_EQ(back.Status(), 0x2005);
  EXPECT_EQ(P->put(conn_, &flat, 0, 0), ZEXDB_E_KEY_VIOLATION);  // no replacing asked

  EXPECT_EQ(P->blob(conn_, 6, id.c_str(), buf.data(), &size, 0), ZEXDB_E_NOT_FOUND);  // other class
  ASSERT_EQ(P->del(conn_, 2, id.c_str()), 0u);
  EXPECT_EQ(P->del(conn_, 2, id.c_str()), ZEXDB_E_NOT_FOUND);
  EXPECT_EQ(P->descr(conn_, 2, id.c_str(), &back, nullptr, 0), ZEXDB_E_NOT_FOUND);
  EXPECT_EQ(db_->raw("SELECT count(*) FROM zex_objects"), 0);
}

// Quotes, statement separators, comments, placeholders and backslashes in every
// text field (the id too) are stored and read back as they are, and the table
// is still whole.
TEST_P(DbPlugin, HostileTextsStayLiteral) {
  const std::string evil = "x'); DROP TABLE zex_objects; -- /* \"q\" ? $1 \\ */'";
  TZeXDBDescriptor row(9);
  int n = 0;
  const auto* fields = TZeX509ObjInfo::textFields(n);
  for (int i = 0; i < n; ++i) row.setStrValue(row.textRef(fields[i]), (evil + std::to_string(i)).c_str(),
                                              fields[i].bit, fields[i].width + 1);
  ASSERT_EQ(P->put(conn_, &row, 0, 1), 0u);
  TZeXDBDescriptor back;
  ASSERT_EQ(P->descr(conn_, 9, row.SubjectKeyID(), &back, nullptr, 0), 0u);
  for (int i = 0; i < n; ++i) EXPECT_STREQ(back.textOf(fields[i]), row.textOf(fields[i])) << i;

  TZeXDBDescriptor pattern(9);
  pattern.setSubjectCommonName((evil + "0").c_str());
  std::string id = row.SubjectKeyID();
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(select(pattern, false), std::vector<std::string>{id});
  EXPECT_EQ(db_->raw("SELECT count(*) FROM zex_objects"), 1);
}

// One table of filters: the rows selected (and their order) are the ones
// expected, on either engine.
TEST_P(DbPlugin, FilterTable) {
  putRows();
  for (const auto& c : filterCases()) {
    TZeXDBFilter f(static_cast<unsigned>(c.cls));
    c.set(f);
    EXPECT_EQ(load(f, c.arc), c.ids) << c.name;
  }
  // A tail that carries a separator or a comment is refused, not run.
  TZeXDBFilter f(2);
  f.setArcType(2);
  f.getAdditionalSQLCondition() = " 1=1; DELETE FROM zex_objects";
  EXPECT_EQ(P->load(conn_, &f, nullptr, [](void*, TZeX509ObjInfo*) -> int32_t { return 0; }, nullptr, 0),
            ZEXDB_E_STATEMENT);
  f.getAdditionalSQLCondition() = " 1=1 -- ";
  EXPECT_EQ(P->load(conn_, &f, nullptr, [](void*, TZeX509ObjInfo*) -> int32_t { return 0; }, nullptr, 0),
            ZEXDB_E_STATEMENT);
  EXPECT_EQ(db_->raw("SELECT count(*) FROM zex_objects"), static_cast<int64_t>(std::size(kRows)));
}

// Selection by a row pattern: letter case by the flag, classes apart, ids in
// upper case.
TEST_P(DbPlugin, SelectByPattern) {
  putRows();
  TZeXDBDescriptor p(2);
  p.setSubjectCommonName("smith*");
  EXPECT_EQ(select(p, true), (std::vector<std::string>{"B1", "B2"}));
  EXPECT_EQ(select(p, false), (std::vector<std::string>{"B2"}));
  TZeXDBDescriptor q(2);
  q.setSerialNumber("01:A*");
  q.setStatus(0x2005);
  EXPECT_EQ(select(q, true), (std::vector<std::string>{"A2"}));
  TZeXDBDescriptor all(3);
  all.setSubjectOrganizationName("*");
  EXPECT_EQ(select(all, true), (std::vector<std::string>{"D1", "D2"}));
}

// Rows whose status changed since the connection's last check, per class asked for.
TEST_P(DbPlugin, StatusChangesSinceLastCheck) {
  void* watcher = nullptr;
  ASSERT_EQ(P->open(&watcher, db_->connString().c_str(), ""), 0u);
  auto changes = [&](int cls) {
    std::vector<std::string> ids;
    EXPECT_EQ(P->check(
                  watcher, &ids,
                  [](void* ctx, TZeX509ObjInfo* row) -> int32_t {
                    static_cast<std::vector<std::string>*>(ctx)->push_back(row->SubjectKeyID());
                    return 0;
                  },
                  cls, 0, 0, 0),
              0u);
    return ids;
  };
  putRows();
  EXPECT_EQ(changes(3), (std::vector<std::string>{"D1", "D2"}));
  EXPECT_EQ(changes(0).size(), std::size(kRows));
  EXPECT_TRUE(changes(0).empty());
  EXPECT_TRUE(changes(3).empty());

  auto a2 = makeRow(kRows[1]);
  a2->setSubjectCommonName("new name, same status");
  ASSERT_EQ(P->put(conn_, a2.get(), 0, 1), 0u);
  EXPECT_TRUE(changes(0).empty());
  auto b1 = makeRow(kRows[2]);
  b1->setStatus(0x2002);  // released
  ASSERT_EQ(P->put(conn_, b1.get(), 0, 1), 0u);
  auto d1 = makeRow(kRows[5]);
  d1->setStatus(0x1006);
  ASSERT_EQ(P->put(conn_, d1.get(), 0, 1), 0u);
  EXPECT_EQ(changes(0), (std::vector<std::string>{"B1", "D1"}));
  EXPECT_EQ(changes(3), (std::vector<std::string>{"D1"}));
  EXPECT_EQ(P->shut(watcher), 0u);
}

// The counter moves once for each new row and each status change and for
// nothing else; a store refused because the row is there (no replacing asked)
// changes neither the row, nor the counter, nor the caller's row id.
TEST_P(DbPlugin, CounterMovesOnlyForNewRowsAndStatusChanges) {
  auto counter = [&] { return db_->raw("SELECT ivalue FROM zex_meta WHERE name = 'statusseq'"); };
  auto rowSeq = [&](const char* id) {
    return db_->raw(std::string("SELECT statusseq FROM zex_objects WHERE objclass = 2 AND dbid = '") + id + "'");
  };
  const int64_t start = counter();
  auto a1 = makeRow(kRows[0]);
  ASSERT_EQ(P->put(conn_, a1.get(), 0, 0), 0u);  // new: stored without replacing asked
  const uint64_t storedRowId = a1->rowID();
  EXPECT_NE(storedRowId, 0u);
  EXPECT_EQ(counter(), start + 1);
  EXPECT_EQ(rowSeq("A1"), start + 1);

  const struct {
    const char* name;
    int32_t status;
    int32_t replace;
    ZEXSTATUS result;
    int64_t moves;  // of the counter
  } cases[] = {
      {"there, replacing not asked", 0x2005, 0, ZEXDB_E_KEY_VIOLATION, 0},
      {"same status", 0x2002, 1, 0, 0},
      {"status changed", 0x2005, 1, 0, 1},
      {"changed back", 0x2002, 1, 0, 1},
      {"there again, replacing not asked", 0x2002, 0, ZEXDB_E_KEY_VIOLATION, 0},
  };
  std::string name = kRows[0].cn;
  for (const auto& c : cases) {
    const int64_t before = counter(), seqBefore = rowSeq("A1");
    auto r = makeRow(kRows[0]);
    r->setSubjectCommonName(c.name);
    r->setStatus(c.status);
    r->setRowID(0);
    EXPECT_EQ(P->put(conn_, r.get(), 0, c.replace), c.result) << c.name;
    EXPECT_EQ(counter(), before + c.moves) << c.name;
    EXPECT_EQ(rowSeq("A1"), c.moves != 0 ? before + 1 : seqBefore) << c.name;
    if (c.result == 0)
      name = c.name;
    else
      EXPECT_EQ(r->rowID(), 0u) << c.name;
    TZeXDBDescriptor back;
    ASSERT_EQ(P->descr(conn_, 2, "A1", &back, nullptr, 0), 0u);
    EXPECT_STREQ(back.SubjectCommonName(), name.c_str()) << c.name;
  }
  EXPECT_EQ(db_->raw("SELECT count(*) FROM zex_objects"), 1);
}

// Connection strings: each key once, no value holding the separator, a
// database named; the password never reaches the log.
TEST_P(DbPlugin, ConnectionStringsAndLogging) {
  static std::string logged;
  logged.clear();
  const auto prev = csSetQV_HLogOutFunc([](ZLogLevel, uint32_t, const char* text) { logged += text; });
  const std::string good = db_->connString();
  const std::string bad[] = {
      "",
      "Database=x",
      good + ",Password=again",
      good + "a,b",                                   // the password holds the separator
      good + ",Server=evil",                          // and a key with it
      "Server=,Database=,User_Name=,Password=",       // no database
      "Server=,Database=x,User=,Password=",           // unknown key
      "Server=,Server=,Database=x,Password=",         // a key twice, one missing
  };
  for (const auto& s : bad) {
    void* c = reinterpret_cast<void*>(1);
    EXPECT_EQ(P->open(&c, s.c_str(), ""), ZEXDB_E_NO_CONFIG) << s;
    EXPECT_EQ(c, nullptr);
  }
  EXPECT_EQ(P->open(nullptr, good.c_str(), ""), ZEXDB_E_NULL_POINTER);

  // A failing connection with a password: the log names the failure, not the password.
  const std::string secret = "S3cr3t-pw";
  std::string failing = GetParam() == Kind::kSqlite
                            ? "Server=(null),Database=/nonexistent/dir/x.db,User_Name=u,Password=" + secret
                            : std::string("Server=") + pgHost() + ",Database=no_such_db,User_Name=" + pgUser() +
                                  ",Password=" + secret;
  void* c = nullptr;
  EXPECT_EQ(P->open(&c, failing.c_str(), ""), ZEXDB_E_CONNECT);
  EXPECT_EQ(P->open(&c, (good + "," + secret).c_str(), ""), ZEXDB_E_NO_CONFIG);
  csSetQV_HLogOutFunc(prev);
  EXPECT_FALSE(logged.empty());
  EXPECT_EQ(logged.find(secret), std::string::npos) << logged;

  // A file that is not a database: the connection fails and the log says why,
  // rather than an internal error that suggests a lost connection.
  if (GetParam() == Kind::kSqlite) {
    const std::string notDb = db_->name() + ".txt";
    {
      std::ofstream f(notDb, std::ios::binary);
      f << std::string(4096, 'x');
    }
    logged.clear();
    csSetQV_HLogOutFunc([](ZLogLevel, uint32_t, const char* text) { logged += text; });
    c = reinterpret_cast<void*>(1);
    EXPECT_EQ(P->open(&c, ("Server=,Database=" + notDb + ",User_Name=,Password=").c_str(), ""), ZEXDB_E_CONNECT);
    EXPECT_EQ(c, nullptr);
    csSetQV_HLogOutFunc(prev);
    EXPECT_NE(logged.find("not a database"), std::string::npos) << logged;
    std::remove(notDb.c_str());
  }

  // Keys in any order and letter case; "(null)" as the server is no server.
  if (GetParam() == Kind::kSqlite) {
    const std::string reordered = "password=,USER_NAME=x,Database=" + db_->name() + ",Server=(null)";
    ASSERT_EQ(P->open(&c, reordered.c_str(), ""), 0u);
    EXPECT_EQ(P->shut(c), 0u);
  }
}

// A role that signs in with a password: the right one connects, a wrong or
// missing one is a login failure, and neither reaches the log.
TEST_P(DbPlugin, PasswordSignIn) {
  if (GetParam() != Kind::kPg) GTEST_SKIP() << "PostgreSQL only";
  const char* role = std::getenv("ZE_TEST_PGLOGIN");
  const char* password = std::getenv("ZE_TEST_PGPASSWORD");
  if (role == nullptr || password == nullptr) GTEST_SKIP() << "ZE_TEST_PGLOGIN is not set";
  static std::string logged;
  logged.clear();
  const auto prev = csSetQV_HLogOutFunc([](ZLogLevel, uint32_t, const char* text) { logged += text; });
  const std::string base = std::string("Server=") + pgHost() + ",Database=" + db_->name() + ",User_Name=" + role +
                           ",Password=";
  void* c = nullptr;
  EXPECT_EQ(P->open(&c, (base + password).c_str(), ""), 0u);
  if (c != nullptr) {
    EXPECT_EQ(P->shut(c), 0u);
  }
  const std::string wrong = "Wr0ng-pw";
  EXPECT_EQ(P->open(&c, (base + wrong).c_str(), ""), ZEXDB_E_LOGIN);
  EXPECT_EQ(P->open(&c, base.c_str(), ""), ZEXDB_E_LOGIN);
  // The user may come as the separate login text when the string names none.
  const std::string noUser = std::string("Server=") + pgHost() + ",Database=" + db_->name() +
                             ",User_Name=,Password=" + password;
  EXPECT_EQ(P->open(&c, noUser.c_str(), role), 0u);
  if (c != nullptr) {
    EXPECT_EQ(P->shut(c), 0u);
  }
  csSetQV_HLogOutFunc(prev);
  EXPECT_EQ(logged.find(wrong), std::string::npos) << logged;
  EXPECT_EQ(logged.find(password), std::string::npos) << logged;
}

// Stale and foreign handles are refused; set-up is needed before connecting and
// can be run again after shut-down.
TEST_P(DbPlugin, HandlesAndSupportCycle) {
  void* c = nullptr;
  ASSERT_EQ(P->open(&c, db_->connString().c_str(), ""), 0u);
  ASSERT_EQ(P->shut(c), 0u);
  EXPECT_EQ(P->shut(c), ZEXDB_E_DISCONNECT);
  TZeXDBDescriptor row;
  EXPECT_EQ(P->descr(c, 2, "A1", &row, nullptr, 0), ZEXDB_E_NULL_POINTER);
  int local = 0;
  EXPECT_EQ(P->put(&local, &row, 0, 1), ZEXDB_E_NULL_POINTER);
  EXPECT_EQ(P->put(conn_, nullptr, 0, 1), ZEXDB_E_NULL_POINTER);
  EXPECT_EQ(P->put(conn_, &row, 0, 1), ZEXDB_E_CHECK);  // no class, no id

  ASSERT_EQ(P->close(), 0u);
  EXPECT_EQ(P->open(&c, db_->connString().c_str(), ""), ZEXDB_E_NOT_INITIALIZED);
  EXPECT_EQ(P->descr(conn_, 2, "A1", &row, nullptr, 0), ZEXDB_E_NOT_INITIALIZED);
  ASSERT_EQ(P->init(), 0u);
  ASSERT_EQ(P->open(&c, db_->connString().c_str(), ""), 0u);
  EXPECT_EQ(P->shut(c), 0u);
}

// The schema carries its version: a database made by a newer plug-in is refused.
TEST_P(DbPlugin, SchemaVersion) {
  EXPECT_EQ(db_->raw("SELECT ivalue FROM zex_meta WHERE name = 'schema'"), 1);
  db_->raw("UPDATE zex_meta SET ivalue = 2 WHERE name = 'schema'");
  void* c = nullptr;
  EXPECT_EQ(P->open(&c, db_->connString().c_str(), ""), ZEXDB_E_CHECK);
  EXPECT_EQ(c, nullptr);
}

// Two child processes, each opening its own connection and storing kEach rows
// that rowOf (writer, index) fills; true when both stored all without a failure.
template <typename RowOf>
bool twoWritersStore(const std::string& cs, int kEach, RowOf rowOf) {
  Plugin& plugin = Plugin::get();
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    if (kids[k] < 0) return false;
    if (kids[k] == 0) {
      void* c = nullptr;
      int failures = plugin.open(&c, cs.c_str(), "") != 0 ? 1 : 0;
      for (int i = 0; i < kEach && failures == 0; ++i) {
        TZeXDBDescriptor row(2);
        rowOf(k, i, row);
        if (plugin.put(c, &row, 0, 1) != 0) ++failures;
      }
      if (c != nullptr) plugin.shut(c);
      _exit(failures == 0 ? 0 : 1);
    }
  }
  bool ok = true;
  for (pid_t kid : kids) {
    int st = 0;
    ok = waitpid(kid, &st, 0) == kid && WIFEXITED(st) && WEXITSTATUS(st) == 0 && ok;
  }
  return ok;
}

// Two processes storing 1,000 objects each into one database lose none (fewer
// on the server, where each store is a few round trips).
TEST_P(DbPlugin, TwoProcessesLoseNothing) {
  const int kEach = GetParam() == Kind::kSqlite ? 1000 : 300;
  EXPECT_TRUE(twoWritersStore(db_->connString(), kEach, [](int k, int i, TZeXDBDescriptor& row) {
    char id[16];
    std::snprintf(id, sizeof id, "%02X%06X", 0xA0 + k, i);
    row.setSubjectKeyID(id);
    row.setSubjectCommonName("Writer");
    row.setStatus(0x2002);
    const unsigned char der[3] = {0x30, 0x01, static_cast<unsigned char>(i)};
    row.setObject(der, sizeof der);
  }));
  EXPECT_EQ(db_->raw("SELECT count(*) FROM zex_objects"), 2 * kEach);
  EXPECT_EQ(db_->raw("SELECT count(DISTINCT statusseq) FROM zex_objects"), 2 * kEach);
  EXPECT_EQ(db_->raw("SELECT ivalue FROM zex_meta WHERE name = 'statusseq'"), 2 * kEach);
  EXPECT_EQ(db_->raw("SELECT max(statusseq) FROM zex_objects"), 2 * kEach);
  TZeXDBFilter f(2);
  EXPECT_EQ(load(f, 2).size(), static_cast<size_t>(2 * kEach));
}

// Two processes storing the same new rows at once (no row id, as a row never
// stored has), both replacing: whichever comes second finds the row the other
// wrote, even one written after its own statement began. The counter moves
// exactly once per row, and once more where the second store changes the
// status; every row holds a value of its own and the last one given out.
TEST_P(DbPlugin, TwoProcessesStoringTheSameNewRowsKeepTheCounterExact) {
  const int kEach = GetParam() == Kind::kSqlite ? 400 : 200;
  const struct {
    const char* name;
    bool statusDiffers;  // between the two writers' stores of one row
  } cases[] = {{"same status", false}, {"status differs", true}};
  for (const auto& c : cases) {
    const int64_t start = db_->raw("SELECT ivalue FROM zex_meta WHERE name = 'statusseq'");
    const int64_t rowsBefore = db_->raw("SELECT count(*) FROM zex_objects");
    const char prefix = c.statusDiffers ? 'D' : 'E';
    EXPECT_TRUE(twoWritersStore(db_->connString(), kEach, [&](int k, int i, TZeXDBDescriptor& row) {
      char id[16];
      std::snprintf(id, sizeof id, "%c0%04X", prefix, i);
      row.setSubjectKeyID(id);
      row.setSubjectCommonName(k == 0 ? "First" : "Second");
      row.setStatus(c.statusDiffers && k == 1 ? 0x2005 : 0x2002);
    })) << c.name;
    const int64_t moves = kEach * (c.statusDiffers ? 2 : 1);
    EXPECT_EQ(db_->raw("SELECT count(*) FROM zex_objects"), rowsBefore + kEach) << c.name;
    EXPECT_EQ(db_->raw("SELECT ivalue FROM zex_meta WHERE name = 'statusseq'"), start + moves) << c.name;
    EXPECT_EQ(db_->raw("SELECT count(DISTINCT statusseq) FROM zex_objects"), rowsBefore + kEach) << c.name;
    EXPECT_EQ(db_->raw("SELECT max(statusseq) FROM zex_objects"), start + moves) << c.name;
    EXPECT_EQ(db_->raw("SELECT count(*) FROM zex_objects WHERE statusseq <= " + std::to_string(start)), rowsBefore)
        << c.name;
  }
}

// A store of a new row (no row id) whose id another writer inserts while the
// store waits for the counter: the other writer's row is not seen by the
// store's first look, yet is replaced (or, without replacing asked, kept with
// a key violation), the counter moves only for a status change, and nothing
// is logged.
TEST_P(DbPlugin, StoreReplacesTheRowAnotherWriterInsertedMeanwhile) {
  if (GetParam() != Kind::kPg) GTEST_SKIP() << "PostgreSQL only (one SQLite writer holds the whole file)";
  const struct {
    const char* id;
    int32_t status;
    int32_t replace;
    ZEXSTATUS result;
    int64_t moves;  // of the counter, past the other writer's
  } cases[] = {
      {"R1", 0x2002, 1, 0, 0},
      {"R2", 0x2005, 1, 0, 1},
      {"R3", 0x2005, 0, ZEXDB_E_KEY_VIOLATION, 0},
  };
  for (const auto& c : cases) {
    PGconn* other = pgConnect(db_->name().c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    auto exec = [&](const std::string& sql) {
      PGresult* r = PQexec(other, sql.c_str());
      const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      std::string v = ok && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
      PQclear(r);
      EXPECT_TRUE(ok) << sql << ": " << PQerrorMessage(other);
      return v;
    };
    // The other writer as a store does it: the counter first, then the row.
    exec("BEGIN");
    const int64_t seq = std::atoll(
        exec("UPDATE zex_meta SET ivalue = ivalue + 1 WHERE name = 'statusseq' RETURNING ivalue").c_str());
    exec("INSERT INTO zex_objects(objclass, dbid, SubjectCommonName, Status, statusseq) VALUES(2, '" +
         std::string(c.id) + "', 'Other', 8194, " + std::to_string(seq) + ")");
    static std::string logged;
    logged.clear();
    const auto prev = csSetQV_HLogOutFunc([](ZLogLevel, uint32_t, const char* text) { logged += text; });
    ZEXSTATUS stored = 1;
    std::thread store([&] {
      TZeXDBDescriptor row(2);
      row.setSubjectKeyID(c.id);
      row.setSubjectCommonName("Mine");
      row.setStatus(c.status);
      stored = P->put(conn_, &row, 0, c.replace);
    });
    // Until the store waits for the other writer's lock.
    const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                                "wait_event_type = 'Lock'";
    int64_t waiters = 0;
    for (int i = 0; i < 200 && (waiters = db_->raw(waiting)) == 0; ++i) usleep(10000);
    EXPECT_EQ(waiters, 1) << c.id;
    exec("COMMIT");
    store.join();
    csSetQV_HLogOutFunc(prev);
    PQfinish(other);
    EXPECT_EQ(stored, c.result) << c.id;
    EXPECT_EQ(logged, "") << c.id;  // the key violation met on the way is no failure
    EXPECT_EQ(db_->raw("SELECT ivalue FROM zex_meta WHERE name = 'statusseq'"), seq + c.moves) << c.id;
    const std::string where = std::string(" FROM zex_objects WHERE objclass = 2 AND dbid = '") + c.id + "'";
    EXPECT_EQ(db_->raw("SELECT count(*)" + where), 1) << c.id;
    EXPECT_EQ(db_->raw("SELECT statusseq" + where), seq + c.moves) << c.id;
    EXPECT_EQ(db_->raw("SELECT Status" + where), c.result == 0 ? c.status : 0x2002) << c.id;
    EXPECT_EQ(db_->raw("SELECT count(*)" + where + " AND SubjectCommonName = 'Mine'"), c.result == 0 ? 1 : 0)
        << c.id;
  }
}

// A row stored anew under an id that is there (no row id given) is the row
// there replaced, never a second insert: the image and the texts a flat record
// does not carry stay when the store brings none, the status decides whether
// the counter moves, and without replacing asked nothing changes.
TEST_P(DbPlugin, NewRowUnderAnExistingIdReplacesIt) {
  auto first = makeRow(kRows[0]);
  first->setLocality("Kyiv");
  const unsigned char der[4] = {0x30, 0x02, 0x05, 0x00};
  first->setObject(der, sizeof der);
  ASSERT_EQ(P->put(conn_, first.get(), 0, 1), 0u);
  const int64_t counter = db_->raw("SELECT ivalue FROM zex_meta WHERE name = 'statusseq'");
  const struct {
    const char* name;
    int32_t status;
    int32_t replace;
    ZEXSTATUS result;
    int64_t moves;
  } cases[] = {
      {"same status", kRows[0].status, 1, 0, 0},
      {"not replacing", 0x2005, 0, ZEXDB_E_KEY_VIOLATION, 0},
      {"status changed", 0x2005, 1, 0, 1},
  };
  int64_t expected = counter;
  for (const auto& c : cases) {
    auto again = makeRow(kRows[0]);
    again->setStatus(c.status);
    again->setSubjectCommonName(c.name);
    ASSERT_EQ(again->rowID(), 0u);
    EXPECT_EQ(P->put(conn_, again.get(), 0, c.replace), c.result) << c.name;
    expected += c.moves;
    EXPECT_EQ(db_->raw("SELECT ivalue FROM zex_meta WHERE name = 'statusseq'"), expected) << c.name;
    EXPECT_EQ(db_->raw("SELECT count(*) FROM zex_objects"), 1) << c.name;
    unsigned char back[8] = {};
    uint32_t size = sizeof back;
    ASSERT_EQ(P->blob(conn_, 2, kRows[0].id, back, &size, 0), 0u) << c.name;
    EXPECT_EQ(std::vector<unsigned char>(back, back + size), std::vector<unsigned char>(der, der + sizeof der));
    TZeXDBDescriptor row;
    ASSERT_EQ(P->descr(conn_, 2, kRows[0].id, &row, nullptr, 0), 0u);
    EXPECT_STREQ(row.Locality(), "Kyiv") << c.name;
    EXPECT_STREQ(row.SubjectCommonName(), c.result == 0 ? c.name : "same status") << c.name;
  }
}

// Two processes replacing the same rows, each store flipping the status: no
// store fails (no deadlock between the row and the counter), every row holds a
// counter value of its own, and the last value given out is held by a row.
TEST_P(DbPlugin, TwoProcessesReplacingTheSameRowsShareTheCounter) {
  constexpr int kIds = 10;
  const int kEach = GetParam() == Kind::kSqlite ? 400 : 200;
  EXPECT_TRUE(twoWritersStore(db_->connString(), kEach, [](int k, int i, TZeXDBDescriptor& row) {
    char id[16];
    std::snprintf(id, sizeof id, "C0%04X", i % kIds);
    row.setSubjectKeyID(id);
    row.setStatus((i / kIds + k) % 2 == 0 ? 0x2002 : 0x2005);
  }));
  EXPECT_EQ(db_->raw("SELECT count(*) FROM zex_objects"), kIds);
  EXPECT_EQ(db_->raw("SELECT count(DISTINCT statusseq) FROM zex_objects"), kIds);
  EXPECT_EQ(db_->raw("SELECT max(statusseq) FROM zex_objects"),
            db_->raw("SELECT ivalue FROM zex_meta WHERE name = 'statusseq'"));
}

// The rows are really on the server: psql counts them.
TEST_P(DbPlugin, PsqlSeesTheRows) {
  if (GetParam() != Kind::kPg) GTEST_SKIP() << "PostgreSQL only";
  putRows();
  const std::string cmd = std::string("psql -X -q -t -A -h '") + pgHost() + "' -U '" + pgUser() + "' -d '" +
                          db_->name() + "' -c 'SELECT count(*), sum(length(subjectcommonname)) > 0 FROM zex_objects' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[256] = {};
  const size_t n = fread(out, 1, sizeof out - 1, p);
  out[n] = '\0';
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(std::string(out), std::to_string(std::size(kRows)) + "|t\n");
}

// Reads and deletions by id go through the primary key also on a connection
// whose statements were first planned while the table was empty (every index
// then costs alike, and the plan once made would stay): counted by the
// server's index statistics, once the connection has ended.
TEST_P(DbPlugin, LookupsByIdUseTheKeyAfterTheTableGrew) {
  if (GetParam() != Kind::kPg) GTEST_SKIP() << "PostgreSQL only";
  constexpr int kRowsThere = 3000, kLookups = 1000;
  TZeXDBDescriptor row;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(P->descr(conn_, 2, "NONE", &row, nullptr, 0), ZEXDB_E_NOT_FOUND);
    EXPECT_EQ(P->del(conn_, 2, "NONE"), ZEXDB_E_NOT_FOUND);
  }
  ASSERT_EQ(db_->raw("INSERT INTO zex_objects(objclass, dbid, NotAfterDate, RegistrationDate, Status) SELECT 2, "
                     "upper(lpad(to_hex(i), 8, '0')), " + std::to_string(kFuture) + ", i, 8194 FROM generate_series(1, " +
                     std::to_string(kRowsThere) + ") i RETURNING 0"),
            0);
  for (int i = 1; i <= kLookups; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", i);
    ASSERT_EQ(P->descr(conn_, 2, id, &row, nullptr, 0), 0u) << id;
    ASSERT_EQ(P->del(conn_, 2, id), 0u) << id;
  }
  EXPECT_EQ(P->shut(conn_), 0u);
  conn_ = nullptr;
  // The ended connection's statistics reach the server shortly after.
  const std::string byKey =
      "SELECT coalesce(sum(idx_scan), 0) FROM pg_stat_user_indexes WHERE indexrelname = 'zex_objects_pkey'";
  // Until the first new plan a few go by another index.
  const int64_t wanted = 2 * kLookups - kLookups / 4;
  for (int i = 0; i < 100 && db_->raw(byKey) < wanted; ++i) usleep(100000);
  EXPECT_GE(db_->raw(byKey), wanted);
  EXPECT_LT(db_->raw("SELECT coalesce(sum(idx_scan), 0) FROM pg_stat_user_indexes WHERE relname = 'zex_objects' "
                     "AND indexrelname <> 'zex_objects_pkey'"),
            kLookups / 4);
  EXPECT_EQ(db_->raw("SELECT count(*) FROM zex_objects"), kRowsThere - kLookups);
}

// Both engines hold the same rows and give the same answer to every filter.
TEST(DbPluginEngines, SameAnswerOnBoth) {
  if (pgHost() == nullptr) GTEST_SKIP() << "ZE_TEST_PGHOST is not set: no PostgreSQL server";
  zexCreateSystemObjects();
  Plugin& P = Plugin::get();
  ASSERT_EQ(P.init(), 0u);
  TestDb lite(Kind::kSqlite), pg(Kind::kPg);
  void* c[2] = {};
  ASSERT_EQ(P.open(&c[0], lite.connString().c_str(), ""), 0u);
  ASSERT_EQ(P.open(&c[1], pg.connString().c_str(), ""), 0u);
  for (void* conn : c)
    for (const auto& s : kRows) {
      auto r = makeRow(s);
      ASSERT_EQ(P.put(conn, r.get(), 0, 1), 0u);
    }
  for (const auto& fc : filterCases()) {
    std::vector<std::string> got[2];
    for (int e = 0; e < 2; ++e) {
      TZeXDBFilter f(static_cast<unsigned>(fc.cls));
      fc.set(f);
      f.setArcType(fc.arc);
      f.prepare(nullptr);
      ASSERT_EQ(P.load(
                    c[e], &f, &got[e],
                    [](void* ctx, TZeX509ObjInfo* row) -> int32_t {
                      static_cast<std::vector<std::string>*>(ctx)->push_back(row->SubjectKeyID());
                      return 0;
                    },
                    nullptr, 0),
                0u);
    }
    EXPECT_EQ(got[0], got[1]) << fc.name;
  }
  for (void* conn : c) EXPECT_EQ(P.shut(conn), 0u);
}

// ---- the engines on their own ------------------------------------------------------------------

// Statements are prepared once per connection and kept: many runs of one text,
// more distinct texts than are kept prepared, and a statement the server
// refuses to prepare, which must report its own error (not a broken
// transaction) and be refused the same way the next time.
class DbEngine : public ::testing::TestWithParam<Kind> {
 protected:
  // The engine of the parameter's kind over a fresh test database.
  void SetUp() override {
    if (GetParam() == Kind::kPg && pgHost() == nullptr) GTEST_SKIP() << "ZE_TEST_PGHOST is not set";
    db_.emplace(GetParam());
    ZEXSTATUS status = 0;
    if (GetParam() == Kind::kSqlite) {
      e_ = zexdbp::openSqlite(db_->name(), status);
    } else {
      zexdbp::ConnParams cp;
      status = zexdbp::parseConnString(db_->connString().c_str(), cp);
      if (status == 0) e_ = zexdbp::openPgsql(cp, status);
    }
    ASSERT_NE(e_, nullptr) << status;
  }

  std::optional<TestDb> db_;
  std::unique_ptr<zexdbp::Engine> e_;  // goes before its database
};

TEST_P(DbEngine, PreparedStatementsKeptAndRefusedOnesReportTheirOwnError) {
  zexdbp::Engine* e = e_.get();
  using zexdbp::Param;
  ASSERT_EQ(e->run("CREATE TABLE t(a BIGINT NOT NULL, b TEXT)"), 0u);
  const ZEXSTATUS missingTable = GetParam() == Kind::kPg ? ZEXDB_E_NO_TABLE : ZEXDB_E_STATEMENT;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(e->begin(true), 0u);
    for (int i = 0; i < 50; ++i)
      ASSERT_EQ(e->run("INSERT INTO t(a, b) VALUES(?, ?)", {Param::int64(i), Param::text("x")}), 0u);
    EXPECT_EQ(e->run("SELECT a FROM no_such_table WHERE a = ?", {Param::int64(1)}), missingTable) << round;
    e->rollback();
  }
  ASSERT_EQ(e->begin(true), 0u);
  ASSERT_EQ(e->run("INSERT INTO t(a, b) VALUES(?, ?)", {Param::int64(7), Param::null()}), 0u);
  ASSERT_EQ(e->commit(), 0u);
  // Distinct texts beyond the number kept prepared still give their answers.
  for (int i = 0; i < 100; ++i) {
    int64_t got = -1;
    ASSERT_EQ(e->run("SELECT a + " + std::to_string(i) + " FROM t WHERE a = ?", {Param::int64(7)},
                     [&](const zexdbp::Row& r) {
                       got = r.int64(0);
                       return true;
                     }),
              0u);
    EXPECT_EQ(got, 7 + i);
  }
  int64_t count = -1;
  ASSERT_EQ(e->run("SELECT count(*) FROM t", {}, [&](const zexdbp::Row& r) {
    count = r.int64(0);
    return true;
  }), 0u);
  EXPECT_EQ(count, 1);  // both rounds of fifty were rolled back
}

// A statement run well over a thousand times (planned again on the way) keeps
// giving its answer, also when it comes due for a new plan inside a failed
// transaction, and after that transaction is rolled back.
TEST_P(DbEngine, StatementPlannedAgainKeepsAnswering) {
  zexdbp::Engine* e = e_.get();
  using zexdbp::Param;
  ASSERT_EQ(e->run("CREATE TABLE t(a BIGINT NOT NULL)"), 0u);
  ASSERT_EQ(e->run("INSERT INTO t(a) VALUES(1)"), 0u);
  const std::string sql = "SELECT a + ? FROM t";
  auto ask = [&](int64_t v, int64_t& got) {
    got = -1;
    return e->run(sql, {Param::int64(v)}, [&](const zexdbp::Row& r) {
      got = r.int64(0);
      return true;
    });
  };
  int64_t got = 0;
  for (int i = 0; i < 60; ++i) ASSERT_EQ(ask(i, got), 0u);
  // On the server, runs 61 to 70 inside a failed transaction: the one due
  // for a new plan too.
  if (GetParam() == Kind::kPg) {
    ASSERT_EQ(e->begin(true), 0u);
    EXPECT_NE(e->run("SELECT a FROM no_such_table"), 0u);
    for (int i = 0; i < 10; ++i) EXPECT_NE(ask(i, got), 0u);
    e->rollback();
  }
  for (int i = 0; i < 2500; ++i) {
    ASSERT_EQ(ask(i, got), 0u) << i;
    ASSERT_EQ(got, 1 + i);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, DbEngine, ::testing::Values(Kind::kSqlite, Kind::kPg),
                         [](const auto& info) { return info.param == Kind::kSqlite ? "SQLite" : "PostgreSQL"; });

// ---- text helpers ---------------------------------------------------------------------------------

TEST(DbPluginText, TailSplitAndPlaceholders) {
  const struct {
    const char* tail;
    bool ok;
    const char* cond;
    const char* order;
  } cases[] = {
      {"", true, "", ""},
      {" RegistrationDate >= 1 AND Status in(8193) ORDER BY RegistrationDate DESC", true,
       "RegistrationDate >= 1 AND Status in(8193)", "RegistrationDate DESC"},
      {" Title = 'a;b -- c /* d ORDER BY x'", true, "Title = 'a;b -- c /* d ORDER BY x'", ""},
      {" 1=1; DROP TABLE t", false, "", ""},
      {" 1=1 -- x", false, "", ""},
      {" 1=1 /* x */", false, "", ""},
      {" Title = 'open", false, "", ""},
      {" (1=1", false, "", ""},
      {" 1=1) OR (1=1", false, "", ""},
      {" 1=1 ORDER BY (SELECT 1)", false, "", ""},
      {" 1=1 ORDER x", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string cond, order;
    EXPECT_EQ(zexdbp::splitSqlTail(c.tail, cond, order), c.ok) << c.tail;
    if (c.ok) {
      EXPECT_EQ(cond, c.cond) << c.tail;
      EXPECT_EQ(order, c.order) << c.tail;
    }
  }
  EXPECT_EQ(zexdbp::numberPlaceholders("a = ? AND b = '?' AND c = \"?\" AND d = ?"),
            "a = $1 AND b = '?' AND c = \"?\" AND d = $2");
}

}  // namespace
