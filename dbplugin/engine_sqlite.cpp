// The SQLite engine of the database plug-in: one database file shared by any
// number of processes (write-ahead log, a busy time-out for the writer's lock).
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <thread>

#include "dbplugin.h"
#include "zex/zlog.h"

namespace zexdbp {
namespace {

// How long a writer waits for another process's write to end.
constexpr int kBusyTimeoutMs = 30000;

// Waits in short steps while another process holds the writer's lock: its
// transactions are short, and SQLite's own time-out sleeps far longer steps.
int waitForWriter(void*, int attempts) {
  if (attempts >= kBusyTimeoutMs) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

ZEXSTATUS mapSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return 0;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ZEXDB_E_UPDATE_CONFLICT;
    case SQLITE_CONSTRAINT:
      return ZEXDB_E_KEY_VIOLATION;
    case SQLITE_MISMATCH:
      return ZEXDB_E_TYPE_MISMATCH;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    // A file that is not a database shows at its first read, while connecting:
    // nothing was connected, nothing was lost.
    case SQLITE_NOTADB:
      return ZEXDB_E_CONNECT;
    case SQLITE_CORRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_NOMEM:
      return ZEXDB_E_INTERNAL;
    default:
      return ZEXDB_E_STATEMENT;
  }
}

class SqliteRow : public Row {
 public:
  explicit SqliteRow(sqlite3_stmt* st) : st_(st) {}
  bool isNull(int col) const override { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  int64_t int64(int col) const override { return sqlite3_column_int64(st_, col); }
  const char* text(int col) const override {
    const unsigned char* t = sqlite3_column_text(st_, col);
    return t != nullptr ? reinterpret_cast<const char*>(t) : "";
  }
  const unsigned char* blob(int col, size_t& size) const override {
    const void* p = sqlite3_column_blob(st_, col);
    size = static_cast<size_t>(sqlite3_column_bytes(st_, col));
    return static_cast<const unsigned char*>(p);
  }

 private:
  sqlite3_stmt* st_;
};

class SqliteEngine : public Engine {
 public:
  explicit SqliteEngine(sqlite3* db) : db_(db) {}
  ~SqliteEngine() override {
    for (auto& [sql, c] : cache_) sqlite3_finalize(c.st);
    for (Cached& c : kept_) sqlite3_finalize(c.st);
    sqlite3_close_v2(db_);
  }

  ZEXSTATUS exec(const std::string& sql, const std::vector<Param>& params, const RowFn& onRow,
                 int64_t* changes) override {
    // Statements are kept prepared; one that is still running (a row callback
    // that calls back into the plug-in) is prepared once more for the nested use.
    auto it = cache_.find(sql);
    if (it != cache_.end() && !it->second.busy)
      return runCached(it->second, params.data(), params.size(), onRow, changes);
    if (it == cache_.end()) {
      sqlite3_stmt* st = nullptr;
      const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                        &st, nullptr);
      if (rc != SQLITE_OK) return fail(rc, "prepare");
      it = cache_.emplace(sql, Cached{st, false}).first;
      return runCached(it->second, params.data(), params.size(), onRow, changes);
    }
    return runOnce(sql, params.data(), params.size(), onRow, changes);
  }

  ZEXSTATUS execKept(int slot, const std::string& sql, const Param* params, size_t n, const RowFn& onRow,
                     int64_t* changes, ZEXSTATUS expected) override {
    Cached& k = kept_[slot];
    if (k.st == nullptr) {
      const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                        &k.st, nullptr);
      if (rc != SQLITE_OK) return fail(rc, "prepare");
    }
    const ZEXSTATUS outer = expected_;
    expected_ = expected;
    const ZEXSTATUS s = k.busy ? runOnce(sql, params, n, onRow, changes) : runCached(k, params, n, onRow, changes);
    expected_ = outer;
    return s;
  }

  ZEXSTATUS begin(bool write) override {
    if (!write) return run("BEGIN", {}, nullptr);
    static const std::string kBegin = "BEGIN IMMEDIATE";
    return execKept(kSlotBegin, kBegin, nullptr, 0, nullptr, nullptr, 0);
  }
  ZEXSTATUS commit() override {
    static const std::string kCommit = "COMMIT";
    return execKept(kSlotCommit, kCommit, nullptr, 0, nullptr, nullptr, 0);
  }
  void rollback() override {
    if (!sqlite3_get_autocommit(db_)) run("ROLLBACK", {}, nullptr);
  }
  const char* textType() const override { return "TEXT"; }
  const char* blobType() const override { return "BLOB"; }
  const char* forUpdate() const override { return ""; }
  const char* tableCountSql() const override {
    return "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?";
  }
  ZEXSTATUS lockSchema() override { return 0; }  // BEGIN IMMEDIATE holds the only writer's lock
  const char* name() const override { return "SQLite"; }

 private:
  ZEXSTATUS fail(int rc, const char* step) {
    const ZEXSTATUS s = mapSqlite(rc);
    if (s != expected_) zexLog(s, "SQLite (%s): %s", step, sqlite3_errmsg(db_));
    return s;
  }

  struct Cached {
    sqlite3_stmt* st = nullptr;
    bool busy = false;
  };

  // A kept statement, marked busy while it runs.
  ZEXSTATUS runCached(Cached& c, const Param* params, size_t n, const RowFn& onRow, int64_t* changes) {
    c.busy = true;
    const ZEXSTATUS s = runStatement(c.st, params, n, onRow, changes);
    sqlite3_reset(c.st);
    sqlite3_clear_bindings(c.st);
    c.busy = false;
    return s;
  }

  // A statement prepared for this one run (the kept one is running).
  ZEXSTATUS runOnce(const std::string& sql, const Param* params, size_t n, const RowFn& onRow, int64_t* changes) {
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), 0, &st, nullptr);
    if (rc != SQLITE_OK) return fail(rc, "prepare");
    const ZEXSTATUS s = runStatement(st, params, n, onRow, changes);
    sqlite3_finalize(st);
    return s;
  }

  ZEXSTATUS runStatement(sqlite3_stmt* st, const Param* params, size_t n, const RowFn& onRow, int64_t* changes) {
    for (size_t k = 0; k < n; ++k) {
      const Param& p = params[k];
      const int i = static_cast<int>(k) + 1;
      int rc = SQLITE_OK;
      switch (p.kind) {
        case Param::kNull:
          rc = sqlite3_bind_null(st, i);
          break;
        case Param::kInt:
          rc = sqlite3_bind_int64(st, i, p.i);
          break;
        case Param::kText:
          rc = sqlite3_bind_text(st, i, p.p, static_cast<int>(p.n), SQLITE_STATIC);
          break;
        case Param::kBlob:
          rc = sqlite3_bind_blob(st, i, p.n != 0 ? p.p : "", static_cast<int>(p.n), SQLITE_STATIC);
          break;
      }
      if (rc != SQLITE_OK) return fail(rc, "bind");
    }
    SqliteRow row(st);
    for (;;) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail(rc, "step");
      if (onRow && !onRow(row)) break;
    }
    if (changes != nullptr) *changes = sqlite3_changes64(db_);
    return 0;
  }

  // Slots of the transaction's own statements, after the plug-in's.
  static constexpr int kSlotBegin = kKeptSlots;
  static constexpr int kSlotCommit = kKeptSlots + 1;
  sqlite3* db_;
  ZEXSTATUS expected_ = 0;  // of the kept statement running: given back unlogged
  std::map<std::string, Cached> cache_;
  Cached kept_[kKeptSlots + 2];
};

}  // namespace

std::unique_ptr<Engine> openSqlite(const std::string& path, ZEXSTATUS& status) {
  sqlite3* db = nullptr;
  // No URI names: the database name is a file path and nothing else.
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    status = ZEXDB_E_CONNECT;
    zexLog(status, "SQLite: %s: %s", path.c_str(), db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_handler(db, waitForWriter, nullptr);
  sqlite3_extended_result_codes(db, 1);
  auto engine = std::make_unique<SqliteEngine>(db);
  // The write-ahead log lets readers go on while one process writes; NORMAL
  // synchronisation is durable at every checkpoint and never corrupts in this mode.
  std::string mode;
  status = engine->run("PRAGMA journal_mode=WAL", {}, [&](const Row& r) {
    mode = r.text(0);
    return true;
  });
  if (status == 0) status = engine->run("PRAGMA synchronous=NORMAL", {}, nullptr);
  if (status != 0) return nullptr;
  if (mode != "wal") {
    status = ZEXDB_E_CONNECT;
    zexLog(status, "SQLite: %s: the write-ahead log is not available (journal mode %s)", path.c_str(),
           mode.c_str());
    return nullptr;
  }
  return engine;
}

}  // namespace zexdbp
