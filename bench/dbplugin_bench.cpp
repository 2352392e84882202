// The database plug-in on an SQLite file, each figure beside the raw SQLite
// statements that do the same work alone: storing 100,000 records (one
// transaction each, as the plug-in stores them), reading 100,000 of them back by
// id, and a filtered enumeration (registration days and a status set) over them.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../dbplugin/ZeX509db.h"
#include "zex/objects.h"

namespace {

constexpr int kRecords = 100000;
// A whole number of days since the epoch (19676 * 86400), so the range starts at midnight UTC and
// hour offsets from it line up with day bounds.
constexpr int64_t T0 = 1700006400;

// Entry points of the plug-in, loaded at run time. Their types come from the declarations in the
// header, so a changed signature there shows up at the calls here when compiling.
struct Plugin {
  decltype(&_initX509DBSupport) init = nullptr;
  decltype(&_x509dbInitialize) open = nullptr;
  decltype(&_x509dbDeInitialize) shut = nullptr;
  decltype(&_x509dbGetObjectDescriptor) descr = nullptr;
  decltype(&_x509dbPutObject) put = nullptr;
  decltype(&_x509dbLoadRecords) load = nullptr;
  // The first call loads the library and initialises it; later calls return the same table. The
  // library handle is never closed, so the pointers stay valid until the process ends.
  static Plugin& get() {
    static Plugin p = [] {
      Plugin r;
      // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here
      // and not in the middle of a timed run.
      void* h = dlopen((std::string(ZE_BIN_DIR) + "/ZeX509db.so").c_str(), RTLD_NOW);
      if (h == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::abort();
      }
      r.init = reinterpret_cast<decltype(r.init)>(dlsym(h, "_initX509DBSupport"));
      r.open = reinterpret_cast<decltype(r.open)>(dlsym(h, "_x509dbInitialize"));
      r.shut = reinterpret_cast<decltype(r.shut)>(dlsym(h, "_x509dbDeInitialize"));
      r.descr = reinterpret_cast<decltype(r.descr)>(dlsym(h, "_x509dbGetObjectDescriptor"));
      r.put = reinterpret_cast<decltype(r.put)>(dlsym(h, "_x509dbPutObject"));
      r.load = reinterpret_cast<decltype(r.load)>(dlsym(h, "_x509dbLoadRecords"));
      // The core's system objects are created before the plug-in's own initialisation runs.
      zexCreateSystemObjects();
      r.init();
      return r;
    }();
    return p;
  }
};

// The product wraps at 32 bits, and as the factor is odd, different i give different ids. They
// come out scattered instead of ascending: i = 1 gives ...9E3779B1 and i = 2 gives ...3C6EF362,
// padded with zeros to 40 digits. The store and the reads both use this function, so a record can
// be found again from its number alone.
std::string idOf(int i) {
  char id[48];
  std::snprintf(id, sizeof id, "%040X", i * 2654435761u);
  return id;
}

// A record as a registration centre stores one: names, codes, dates, status,
// and a 700-byte image.
struct Sample {
  std::string id, cn;
  int64_t reg;
  int32_t status;
};
// Record i is registered at hour i % 1000 after T0, so each hour is shared by 100 of the 100,000
// records. Every fourth record has status 0x2005, the others 0x2002. As 1000 is a multiple of 4,
// all the records of one hour have the same status; for example, record 1001 falls in hour 1 with
// 0x2002. The row count of the filtered benchmarks rests on this.
Sample sample(int i) {
  return {idOf(i), "Owner " + std::to_string(i), T0 + (i % 1000) * 3600, (i % 4) == 0 ? 0x2005 : 0x2002};
}
// One shared buffer that lives until the process ends, so it can be bound by pointer without a
// copy.
const std::vector<unsigned char>& image() {
  static const std::vector<unsigned char> der(700, 0x5A);
  return der;
}

struct TempDir {
  std::string path;
  TempDir() {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char t[] = "/tmp/zexdbp-bench-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Opens the plug-in on an SQLite file: Server is left empty and Database holds the path. The
// caller passes the returned handle to shut; a failed open ends the program.
void* openPlugin(const std::string& file) {
  void* c = nullptr;
  const std::string cs = "Server=,Database=" + file + ",User_Name=,Password=";
  if (Plugin::get().open(&c, cs.c_str(), "") != 0) std::abort();
  return c;
}

// Stores records from up to, but not including, to. One descriptor serves them all, and each field
// is set again in every pass, so nothing of the previous record is carried over.
void storeWithPlugin(void* c, int from, int to) {
  TZeXDBDescriptor row(2);
  for (int i = from; i < to; ++i) {
    const Sample s = sample(i);
    row.setSubjectKeyID(s.id.c_str());
    row.setSubjectCommonName(s.cn.c_str());
    row.setSubjectOrganizationName("Bench Org");
    row.setEDRPOUCode("12345678");
    row.setRegistrationDate(s.reg);
    row.setNotAfterDate(4000000000);
    row.setStatus(s.status);
    // Put receives the same descriptor each time, so the row id is cleared before each record.
    row.setRowID(0);
    row.setObject(image().data(), static_cast<uint32_t>(image().size()));
    // A failed store ends the program, since the figure would otherwise count records that were
    // not stored.
    if (Plugin::get().put(c, &row, 0, 1) != 0) std::abort();
  }
}

// One database of 100,000 records made by the plug-in, shared by the reading benchmarks.
const std::string& filledDatabase() {
  // Declared before the file, so the directory exists before the database is made in it, and it is
  // removed when the process ends.
  static TempDir dir;
  static const std::string file = [] {
    const std::string f = dir.path + "/filled.db";
    void* c = openPlugin(f);
    storeWithPlugin(c, 0, kRecords);
    // The handle is closed before the path is returned, so readers open a finished database.
    // Readers call this function before their loop, which keeps the filling out of their time.
    Plugin::get().shut(c);
    return f;
  }();
  return file;
}

// Opens a file for the raw statements; the caller closes it.
sqlite3* openRaw(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
  // In WAL mode with NORMAL, a commit appends to the log without a sync of its own, and syncs are
  // left to checkpoints. Stricter settings would make the time mostly that of the disk.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  return db;
}

// ---- storing ----------------------------------------------------------------------------------------

void BM_Store_Plugin(benchmark::State& state) {
  for (auto _ : state) {
    // Creating the directory and opening the plug-in, like closing it below, happen with the clock
    // stopped.
    state.PauseTiming();
    TempDir dir;
    void* c = openPlugin(dir.path + "/store.db");
    state.ResumeTiming();
    storeWithPlugin(c, 0, kRecords);
    state.PauseTiming();
    Plugin::get().shut(c);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
// One iteration is already 100,000 stores. Real time is used so that waiting for the disk counts
// too, which CPU time would miss.
BENCHMARK(BM_Store_Plugin)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same rows by one prepared INSERT each, in the plug-in's table.
void BM_Store_RawSqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    const std::string file = dir.path + "/raw.db";
    // Opening and closing the plug-in leaves its tables in the file; without that the INSERT below
    // could not be prepared.
    Plugin::get().shut(openPlugin(file));  // the same schema and indexes
    sqlite3* db = openRaw(file);
    sqlite3_stmt* st = nullptr;
    // The literals are the values that storeWithPlugin sets to the same for every record. The id
    // is bound twice, as dbid and as SubjectKeyID.
    sqlite3_prepare_v2(db,
                       "INSERT INTO zex_objects(objclass, dbid, SubjectKeyID, SubjectCommonName, "
                       "SubjectOrganizationName, EDRPOUCode, RegistrationDate, NotAfterDate, Status, der) "
                       "VALUES(2, ?, ?, ?, 'Bench Org', '12345678', ?, 4000000000, ?, ?)",
                       -1, &st, nullptr);
    state.ResumeTiming();
    for (int i = 0; i < kRecords; ++i) {
      const Sample s = sample(i);
      // SQLITE_STATIC means that SQLite keeps the pointer and makes no copy. That holds here
      // because s outlives the step and the reset, and every parameter is bound anew before the
      // next step.
      sqlite3_bind_text(st, 1, s.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, s.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 3, s.cn.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 4, s.reg);
      sqlite3_bind_int(st, 5, s.status);
      sqlite3_bind_blob(st, 6, image().data(), static_cast<int>(image().size()), SQLITE_STATIC);
      // No transaction is open, so each INSERT commits by itself.
      if (sqlite3_step(st) != SQLITE_DONE) std::abort();
      // A statement must be reset before it can be bound again.
      sqlite3_reset(st);
    }
    state.PauseTiming();
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Store_RawSqlite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Raw SQLite doing what a store guarantees, by statements prepared once: one
// transaction per row holding the writer's lock, the old row's status read,
// the status counter moved and read back, the row written with its counter value.
void BM_Store_RawSqliteSameGuarantees(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    const std::string file = dir.path + "/raw.db";
    Plugin::get().shut(openPlugin(file));  // the same schema and indexes
    sqlite3* db = openRaw(file);
    auto prep = [&](const char* sql) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
      return st;
    };
    // IMMEDIATE takes the writer's lock at the start. A plain BEGIN would take it only at the
    // first write, after the old row was read, when another writer could already have changed the
    // data.
    sqlite3_stmt* begin = prep("BEGIN IMMEDIATE");
    sqlite3_stmt* old = prep("SELECT Status, statusseq FROM zex_objects WHERE objclass = 2 AND dbid = ?");
    sqlite3_stmt* counter = prep("UPDATE zex_meta SET ivalue = ivalue + 1 WHERE name = 'statusseq'");
    sqlite3_stmt* counterRead = prep("SELECT ivalue FROM zex_meta WHERE name = 'statusseq'");
    sqlite3_stmt* insert = prep(
        "INSERT INTO zex_objects(objclass, dbid, SubjectKeyID, SubjectCommonName, "
        "SubjectOrganizationName, EDRPOUCode, RegistrationDate, NotAfterDate, Status, statusseq, der) "
        "VALUES(2, ?, ?, ?, 'Bench Org', '12345678', ?, 4000000000, ?, ?, ?)");
    sqlite3_stmt* commit = prep("COMMIT");
    // Runs a statement that returns no rows and makes it ready for the next use. The result of the
    // step is saved first, since it is what the callers check.
    auto once = [](sqlite3_stmt* st) {
      const int rc = sqlite3_step(st);
      sqlite3_reset(st);
      return rc;
    };
    state.ResumeTiming();
    for (int i = 0; i < kRecords; ++i) {
      const Sample s = sample(i);
      if (once(begin) != SQLITE_DONE) std::abort();
      sqlite3_bind_text(old, 1, s.id.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(old) == SQLITE_ROW) std::abort();  // every row is new here
      sqlite3_reset(old);
      // The order matters: the counter is raised and then read in the same transaction, so with 41
      // stored before, this row gets 42 and no other writer can get the same value.
      if (once(counter) != SQLITE_DONE || sqlite3_step(counterRead) != SQLITE_ROW) std::abort();
      // The column has to be read before the reset below, which ends access to the row.
      const int64_t seq = sqlite3_column_int64(counterRead, 0);
      sqlite3_reset(counterRead);
      sqlite3_bind_text(insert, 1, s.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, s.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, s.cn.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 4, s.reg);
      sqlite3_bind_int(insert, 5, s.status);
      sqlite3_bind_int64(insert, 6, seq);
      sqlite3_bind_blob(insert, 7, image().data(), static_cast<int>(image().size()), SQLITE_STATIC);
      // The || runs the commit only after the insert has succeeded.
      if (once(insert) != SQLITE_DONE || once(commit) != SQLITE_DONE) std::abort();
    }
    state.PauseTiming();
    // All six statements are finalized before the close, as in the run above.
    for (sqlite3_stmt* st : {begin, old, counter, counterRead, insert, commit}) sqlite3_finalize(st);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Store_RawSqliteSameGuarantees)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- storing on PostgreSQL (run under scripts/with_pg.sh; skipped without a server) ----------------

// Fewer rows than on the file: every store is a round trip to the server.
constexpr int kPgRecords = 20000;

// An empty variable counts as unset. Null means that there is no server, and the benchmarks test
// for it before they use PgDb.
const char* pgHost() {
  const char* h = std::getenv("ZE_TEST_PGHOST");
  return h != nullptr && *h != '\0' ? h : nullptr;
}
const char* pgUser() {
  const char* u = std::getenv("ZE_TEST_PGUSER");
  return u != nullptr && *u != '\0' ? u : "postgres";
}

// The two arrays run in parallel and end with a null. The last argument, 0, makes libpq take
// dbname as a plain name and not as a connection string. The caller ends the connection with
// PQfinish.
PGconn* pgConnect(const std::string& db) {
  const char* keys[] = {"host", "dbname", "user", nullptr};
  const char* values[] = {pgHost(), db.c_str(), pgUser(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  // Server notices would otherwise be printed among the benchmark results.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return c;
}

// A fresh database per run, dropped afterwards.
struct PgDb {
  std::string name;
  PgDb() {
    static int n = 0;
    // The process id keeps parallel runs apart and the counter keeps databases within a run apart:
    // process 1234 names its second one zb_1234_2. Such names need no quoting in SQL.
    name = "zb_" + std::to_string(getpid()) + "_" + std::to_string(++n);
    // Connects to the postgres database, since the new one does not exist yet; the destructor does
    // the same because a session cannot drop the database it is connected to.
    PGconn* c = pgConnect("postgres");
    // template0 allows an encoding other than that of the server's default template.
    PQclear(PQexec(c, ("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'").c_str()));
    PQfinish(c);
  }
  ~PgDb() {
    PGconn* c = pgConnect("postgres");
    // FORCE ends sessions still open on the database, which would otherwise make the drop fail.
    PQclear(PQexec(c, ("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str()));
    PQfinish(c);
  }
  // Uses the same connection string as the SQLite version, with Server filled in. pgHost() must
  // not be null here.
  void* openPlugin() const {
    void* c = nullptr;
    const std::string cs = std::string("Server=") + pgHost() + ",Database=" + name + ",User_Name=" + pgUser() +
                           ",Password=";
    if (Plugin::get().open(&c, cs.c_str(), "") != 0) std::abort();
    return c;
  }
};

void BM_StorePg_Plugin(benchmark::State& state) {
  if (pgHost() == nullptr) return state.SkipWithError("ZE_TEST_PGHOST is not set (scripts/with_pg.sh)");
  for (auto _ : state) {
    state.PauseTiming();
    PgDb db;
    void* c = db.openPlugin();
    state.ResumeTiming();
    // Writes the same records as the SQLite run, but only the first 20,000.
    storeWithPlugin(c, 0, kPgRecords);
    state.PauseTiming();
    Plugin::get().shut(c);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPgRecords);
}
BENCHMARK(BM_StorePg_Plugin)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same rows by one prepared INSERT each (its own transaction), in the plug-in's table.
void BM_StorePg_RawLibpq(benchmark::State& state) {
  if (pgHost() == nullptr) return state.SkipWithError("ZE_TEST_PGHOST is not set (scripts/with_pg.sh)");
  for (auto _ : state) {
    state.PauseTiming();
    PgDb db;
    Plugin::get().shut(db.openPlugin());  // the same schema and indexes
    PGconn* c = pgConnect(db.name);
    // No parameter types are given, so the server takes them from the columns.
    PQclear(PQprepare(c, "ins",
                      "INSERT INTO zex_objects(objclass, dbid, SubjectKeyID, SubjectCommonName, "
                      "SubjectOrganizationName, EDRPOUCode, RegistrationDate, NotAfterDate, Status, der) "
                      "VALUES(2, $1, $2, $3, 'Bench Org', '12345678', $4, 4000000000, $5, $6)",
                      0, nullptr));
    state.ResumeTiming();
    for (int i = 0; i < kPgRecords; ++i) {
      const Sample s = sample(i);
      // Numbers travel as text. The strings need names of their own because values holds only
      // pointers into them.
      const std::string reg = std::to_string(s.reg), status = std::to_string(s.status);
      const char* values[] = {s.id.c_str(), s.id.c_str(), s.cn.c_str(), reg.c_str(), status.c_str(),
                              reinterpret_cast<const char*>(image().data())};
      // libpq ignores the length of text values, which end at their zero byte. The image is sent
      // as binary (format 1), so its length must be given.
      const int lengths[] = {0, 0, 0, 0, 0, static_cast<int>(image().size())};
      const int formats[] = {0, 0, 0, 0, 0, 1};
      PGresult* r = PQexecPrepared(c, "ins", 6, values, lengths, formats, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) std::abort();
      // Each result is freed in its own pass, or 20,000 of them would pile up.
      PQclear(r);
    }
    state.PauseTiming();
    PQfinish(c);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPgRecords);
}
BENCHMARK(BM_StorePg_RawLibpq)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- reading by id ---------------------------------------------------------------------------------

void BM_Select_Plugin(benchmark::State& state) {
  void* c = openPlugin(filledDatabase());
  // One descriptor is reused for all the reads, so its construction is not timed.
  TZeXDBDescriptor row;
  for (auto _ : state)
    for (int i = 0; i < kRecords; ++i)
      if (Plugin::get().descr(c, 2, idOf(i).c_str(), &row, nullptr, 0) != 0) std::abort();
  Plugin::get().shut(c);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Select_Plugin)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Select_RawSqlite(benchmark::State& state) {
  sqlite3* db = openRaw(filledDatabase());
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM zex_objects WHERE objclass = 2 AND dbid = ?", -1, &st, nullptr);
  const int cols = sqlite3_column_count(st);
  for (auto _ : state)
    for (int i = 0; i < kRecords; ++i) {
      // Named, so that the text bound without a copy is still there when the statement steps.
      const std::string id = idOf(i);
      sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_ROW) std::abort();
      // Every column is fetched as text so that SQLite really decodes it. The bound relies on the
      // image being the last column of the table.
      for (int k = 0; k < cols - 1; ++k) benchmark::DoNotOptimize(sqlite3_column_text(st, k));  // not the image
      sqlite3_reset(st);
    }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Select_RawSqlite)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- filtered enumeration ------------------------------------------------------------------------------

// Registration in the first 100 hours of the range (10% of the rows) and a
// status set (valid): 7,500 rows.
void BM_FilteredEnum_Plugin(benchmark::State& state) {
  void* c = openPlugin(filledDatabase());
  uint32_t rows = 0;
  for (auto _ : state) {
    // The filter is built in each pass, so setting and preparing it is part of the time.
    TZeXDBFilter f(2);
    f.setRegistrationDateFrom(T0);
    // 99 * 3600 - 86400 is 270000; with the day that is added, the bound becomes T0 + 356400, the
    // same as in the raw query below.
    f.setRegistrationDateTo(T0 + 99 * 3600 - 86400);  // the tail adds the last day
    f.setStatusFlags(0x04000000);
    f.setArcType(2);
    // Called after the last setter and before the filter is handed to load.
    f.prepare(nullptr);
    if (Plugin::get().load(c, &f, nullptr, [](void*, TZeX509ObjInfo* r) -> int32_t {
          // Touches a field of each record, so that the callback has a use for the row.
          benchmark::DoNotOptimize(r->SubjectCommonName());
          return 0;
        }, &rows, 0) != 0)
      std::abort();
  }
  Plugin::get().shut(c);
  // Shown beside the time, so the two enumerations can be checked for the same number of rows.
  state.counters["rows"] = rows;
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FilteredEnum_Plugin)->Unit(benchmark::kMillisecond);

void BM_FilteredEnum_RawSqlite(benchmark::State& state) {
  sqlite3* db = openRaw(filledDatabase());
  sqlite3_stmt* st = nullptr;
  // Both date bounds are inclusive, so hours 0 to 99 match, which is 10,000 records. 8194 is
  // 0x2002, which sample() gives to all but every fourth hour; 75 hours of 100 records leave 7,500
  // rows. The ORDER BY ends with objclass and dbid, so rows of the same hour come in a fixed
  // order.
  const std::string sql = "SELECT * FROM zex_objects WHERE objclass = 2 AND RegistrationDate >= " +
                          std::to_string(T0) + " AND RegistrationDate <= " + std::to_string(T0 + 99 * 3600) +
                          " AND Status in(8194) ORDER BY RegistrationDate DESC, objclass, dbid";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  const int cols = sqlite3_column_count(st);
  int64_t rows = 0;
  for (auto _ : state) {
    // Starts again in each pass, so the counter shows the rows of one pass and the total is that
    // number times the iterations.
    rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int k = 0; k < cols - 1; ++k) benchmark::DoNotOptimize(sqlite3_column_text(st, k));
      ++rows;
    }
    // After the last row the statement has to be reset to run from the start.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FilteredEnum_RawSqlite)->Unit(benchmark::kMillisecond);

}  // namespace
