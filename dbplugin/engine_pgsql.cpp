// The PostgreSQL engine of the database plug-in (libpq). Values go as
// parameters (texts in text form, images in binary form); results come back in
// binary form, so numbers and images need no text conversion.
#include <libpq-fe.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "dbplugin.h"
#include "zex/zlog.h"

namespace zexdbp {
namespace {

// Type identifiers of the built-in types the schema uses.
constexpr Oid kBoolOid = 16;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;

// Any key: it only has to be the same for every connection of the plug-in.
constexpr int64_t kSchemaLockKey = 0x5A6558646250;

ZEXSTATUS mapSqlState(const char* state) {
  if (state == nullptr) return ZEXDB_E_INTERNAL;
  const std::string s(state);
  if (s == "23505" || s == "23P01") return ZEXDB_E_KEY_VIOLATION;
  if (s.rfind("23", 0) == 0) return ZEXDB_E_CHECK;
  if (s == "40001" || s == "40P01" || s == "55P03") return ZEXDB_E_UPDATE_CONFLICT;
  if (s == "42P01") return ZEXDB_E_NO_TABLE;
  if (s == "42703") return ZEXDB_E_NO_FIELD;
  if (s == "42804" || s == "22P02" || s == "42883") return ZEXDB_E_TYPE_MISMATCH;
  if (s == "28P01" || s == "28000") return ZEXDB_E_LOGIN;
  if (s.rfind("08", 0) == 0 || s.rfind("57", 0) == 0) return ZEXDB_E_INTERNAL;
  return ZEXDB_E_STATEMENT;
}

int64_t readBE(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  // Sign-extend the shorter integers.
  if (n < 8 && n > 0 && (p[0] & 0x80)) v |= ~uint64_t{0} << (8 * n);
  return static_cast<int64_t>(v);
}

class PgRow : public Row {
 public:
  PgRow(const PGresult* res, int row) : res_(res), row_(row) {}
  bool isNull(int col) const override { return PQgetisnull(res_, row_, col) != 0; }
  int64_t int64(int col) const override {
    if (isNull(col)) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(res_, row_, col));
    const int n = PQgetlength(res_, row_, col);
    switch (PQftype(res_, col)) {
      case kInt8Oid:
        return n == 8 ? readBE(p, 8) : 0;
      case kInt4Oid:
        return n == 4 ? readBE(p, 4) : 0;
      case kInt2Oid:
        return n == 2 ? readBE(p, 2) : 0;
      case kBoolOid:
        return n == 1 ? p[0] : 0;
      default:
        return 0;
    }
  }
  const char* text(int col) const override {
    // libpq ends every value with a zero byte, also in binary form.
    return isNull(col) ? "" : PQgetvalue(res_, row_, col);
  }
  const unsigned char* blob(int col, size_t& size) const override {
    size = isNull(col) ? 0 : static_cast<size_t>(PQgetlength(res_, row_, col));
    return reinterpret_cast<const unsigned char*>(PQgetvalue(res_, row_, col));
  }

 private:
  const PGresult* res_;
  int row_;
};

void quietNotices(void*, const char*) {}

class PgEngine : public Engine {
 public:
  explicit PgEngine(PGconn* conn) : conn_(conn) { PQsetNoticeProcessor(conn_, quietNotices, nullptr); }
  ~PgEngine() override { PQfinish(conn_); }

  ZEXSTATUS exec(const std::string& sql, const std::vector<Param>& params, const RowFn& onRow,
                 int64_t* changes) override {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
      // The server parses and plans a statement once per connection; a filter
      // text of the caller's is one of many, so only so many are kept prepared.
      Statement st;
      st.numbered = numberPlaceholders(sql);
      if (named_ < kMaxPrepared) {
        st.name = "zexdb_" + std::to_string(named_);
        // Refused: reported like a failed run, and prepared again next time.
        if (PGresult* refused = prepare(st)) return finish(refused, nullptr, nullptr, 0);
        ++named_;
      }
      it = statements_.emplace(sql, std::move(st)).first;
    } else if (!it->second.name.empty()) {
      if (PGresult* refused = prepare(it->second)) return finish(refused, nullptr, nullptr, 0);
    }
    const Statement& st = it->second;
    if (st.name.empty()) {
      const int n = bind(params.data(), params.size());
      return finish(PQexecParams(conn_, st.numbered.c_str(), n, nullptr, values_.data(), lengths_.data(),
                                 formats_.data(), 1),
                    onRow, changes, 0);
    }
    const int n = bind(params.data(), params.size());
    return finish(PQexecPrepared(conn_, st.name.c_str(), n, values_.data(), lengths_.data(), formats_.data(), 1),
                  onRow, changes, 0);
  }

  ZEXSTATUS execKept(int slot, const std::string& sql, const Param* params, size_t n, const RowFn& onRow,
                     int64_t* changes, ZEXSTATUS expected) override {
    Statement& st = kept_[slot];
    if (st.name.empty()) {
      st.name = "zexdb_kept_" + std::to_string(slot);
      st.numbered = numberPlaceholders(sql);
    }
    if (PGresult* refused = prepare(st)) return finish(refused, nullptr, nullptr, 0);
    const int count = bind(params, n);
    return finish(PQexecPrepared(conn_, st.name.c_str(), count, values_.data(), lengths_.data(), formats_.data(), 1),
                  onRow, changes, expected);
  }

  ZEXSTATUS begin(bool) override { return run("BEGIN", {}, nullptr); }
  ZEXSTATUS commit() override { return run("COMMIT", {}, nullptr); }
  void rollback() override {
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) run("ROLLBACK", {}, nullptr);
  }
  const char* textType() const override { return "TEXT COLLATE \"C\""; }
  const char* blobType() const override { return "BYTEA"; }
  const char* forUpdate() const override { return " FOR UPDATE"; }
  const char* tableCountSql() const override {
    return "SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND tablename = ?";
  }
  ZEXSTATUS lockSchema() override {
    return run("SELECT pg_advisory_xact_lock(?)", {Param::int64(kSchemaLockKey)}, nullptr);
  }
  const char* name() const override { return "PostgreSQL"; }
  bool changingCtes() const override { return true; }

 private:
  // Puts the values in the form libpq sends them; gives their number. The
  // buffers are the engine's, reused by every statement: they are read only
  // while the statement is sent, before any row callback runs.
  int bind(const Param* params, size_t n) {
    numbers_.resize(n);
    values_.assign(n, nullptr);
    lengths_.assign(n, 0);
    formats_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const Param& p = params[i];
      switch (p.kind) {
        case Param::kNull:
          break;
        case Param::kInt:
          numbers_[i] = std::to_string(p.i);
          values_[i] = numbers_[i].c_str();
          break;
        case Param::kText:
          values_[i] = p.p;
          break;
        case Param::kBlob:
          values_[i] = p.n != 0 ? p.p : "";
          lengths_[i] = static_cast<int>(p.n);
          formats_[i] = 1;
          break;
      }
    }
    return static_cast<int>(n);
  }

  // Hands the rows of a statement's answer to the callback, or maps and logs
  // its failure (one of status `expected` is not logged); frees the answer.
  ZEXSTATUS finish(PGresult* res, const RowFn& onRow, int64_t* changes, ZEXSTATUS expected) {
    ZEXSTATUS status = 0;
    const ExecStatusType es = res != nullptr ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (es == PGRES_TUPLES_OK || es == PGRES_COMMAND_OK) {
      if (onRow) {
        const int rows = PQntuples(res);
        for (int r = 0; r < rows; ++r) {
          PgRow row(res, r);
          if (!onRow(row)) break;
        }
      }
      if (changes != nullptr) {
        const char* t = PQcmdTuples(res);
        *changes = (t != nullptr && *t != '\0') ? std::strtoll(t, nullptr, 10) : 0;
      }
    } else {
      status = PQstatus(conn_) != CONNECTION_OK ? ZEXDB_E_INTERNAL
                                                 : mapSqlState(res ? PQresultErrorField(res, PG_DIAG_SQLSTATE)
                                                                   : nullptr);
      if (status != expected) zexLog(status, "PostgreSQL: %s", PQerrorMessage(conn_));
    }
    PQclear(res);
    return status;
  }

  static constexpr int kMaxPrepared = 64;
  // A statement's plan is made again after 64, 128 ... 1024 runs, then after
  // every 1024: the server keeps one plan per prepared statement for good, and
  // a plan made while the table was empty or small can look a row up by an
  // index other than the key's, reading every row of its class (all costs are
  // alike on a small table). The plan made again sees the table's real size.
  static constexpr uint32_t kFirstReplan = 64;
  static constexpr uint32_t kReplanEvery = 1024;
  struct Statement {
    std::string numbered;  // with $1, $2 ...
    std::string name;      // of the prepared statement; empty: run unprepared
    bool prepared = false;
    uint32_t runs = 0;     // since it was prepared
    uint32_t replanAt = kFirstReplan;
  };

  // Prepares the statement when it is not (or is due for a new plan); counts
  // the run. Gives the server's refusal (the statement stays unprepared and
  // is prepared again next time), else nullptr.
  PGresult* prepare(Statement& st) {
    if (st.prepared && st.runs >= st.replanAt) {
      // Where the server does not let it go (a failed transaction), the old
      // plan serves on and is let go later.
      PGresult* r = PQexec(conn_, ("DEALLOCATE " + st.name).c_str());
      if (r != nullptr && PQresultStatus(r) == PGRES_COMMAND_OK) {
        st.prepared = false;
        st.replanAt = std::min(st.replanAt * 2, kReplanEvery);
      } else {
        st.runs = 0;
      }
      PQclear(r);
    }
    if (!st.prepared) {
      PGresult* r = PQprepare(conn_, st.name.c_str(), st.numbered.c_str(), 0, nullptr);
      if (r == nullptr) return PQmakeEmptyPGresult(conn_, PGRES_FATAL_ERROR);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) return r;
      PQclear(r);
      st.prepared = true;
      st.runs = 0;
    }
    ++st.runs;
    return nullptr;
  }

  PGconn* conn_;
  std::map<std::string, Statement> statements_;
  int named_ = 0;
  Statement kept_[kKeptSlots];
  std::vector<std::string> numbers_;
  std::vector<const char*> values_;
  std::vector<int> lengths_, formats_;
};

}  // namespace

std::unique_ptr<Engine> openPgsql(const ConnParams& cp, ZEXSTATUS& status) {
  // A Server of "host:port" names the port; a folder (a Unix socket's) or a
  // plain host name does not.
  std::string host = cp.server, port;
  const size_t colon = host.rfind(':');
  if (!host.empty() && host[0] != '/' && colon != std::string::npos && colon + 1 < host.size() &&
      host.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  std::vector<const char*> keys = {"host", "dbname", "connect_timeout", "application_name", "client_encoding"};
  std::vector<const char*> values = {host.c_str(), cp.database.c_str(), "10", "ZeX509db", "UTF8"};
  if (!port.empty()) {
    keys.push_back("port");
    values.push_back(port.c_str());
  }
  if (!cp.user.empty()) {
    keys.push_back("user");
    values.push_back(cp.user.c_str());
  }
  if (!cp.password.empty()) {
    keys.push_back("password");
    values.push_back(cp.password.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 0: the database name is a name, never a further connection string.
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    const char* msg = conn != nullptr ? PQerrorMessage(conn) : "out of memory";
    const bool login = (conn != nullptr && PQconnectionNeedsPassword(conn)) ||
                       std::strstr(msg, "authentication failed") != nullptr ||
                       std::strstr(msg, "no password supplied") != nullptr;
    status = login ? ZEXDB_E_LOGIN : ZEXDB_E_CONNECT;
    // The message names the server, the database and the user, never the password.
    zexLog(status, "PostgreSQL: %s", msg);
    PQfinish(conn);
    return nullptr;
  }
  status = 0;
  return std::make_unique<PgEngine>(conn);
}

}  // namespace zexdbp
