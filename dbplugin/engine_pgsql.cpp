// The PostgreSQL engine of the database plug-in (libpq). Values go as
// parameters (texts in text form, images in binary form); results come back in
// binary form, so numbers and images need no text conversion.
#include <libpq-fe.h>

#include <arpa/inet.h>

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
    PGresult* refused = nullptr;  // the server's answer to a statement it would not prepare
    if (it == statements_.end()) {
      Statement st{numberPlaceholders(sql), {}};
      // The server parses and plans a statement once per connection; a filter
      // text of the caller's is one of many, so only so many are kept prepared.
      if (prepared_ < kMaxPrepared) {
        std::string name = "zexdb_" + std::to_string(prepared_);
        PGresult* r = PQprepare(conn_, name.c_str(), st.numbered.c_str(), 0, nullptr);
        if (r != nullptr && PQresultStatus(r) == PGRES_COMMAND_OK) {
          st.name = std::move(name);
          ++prepared_;
          PQclear(r);
        } else {
          refused = r;  // reported below like a failed run; prepared again next time
        }
      }
      if (refused == nullptr) it = statements_.emplace(sql, std::move(st)).first;
    }
    const size_t n = params.size();
    std::vector<std::string> numbers(n);
    std::vector<const char*> values(n);
    std::vector<int> lengths(n), formats(n);
    for (size_t i = 0; i < n; ++i) {
      const Param& p = params[i];
      switch (p.kind) {
        case Param::kNull:
          values[i] = nullptr;
          break;
        case Param::kInt:
          numbers[i] = std::to_string(p.i);
          values[i] = numbers[i].c_str();
          break;
        case Param::kText:
          values[i] = p.p;
          break;
        case Param::kBlob:
          values[i] = p.n != 0 ? p.p : "";
          lengths[i] = static_cast<int>(p.n);
          formats[i] = 1;
          break;
      }
    }
    PGresult* res = refused;
    if (res == nullptr) {
      const Statement& st = it->second;
      res = st.name.empty() ? PQexecParams(conn_, st.numbered.c_str(), static_cast<int>(n), nullptr, values.data(),
                                           lengths.data(), formats.data(), 1)
                            : PQexecPrepared(conn_, st.name.c_str(), static_cast<int>(n), values.data(),
                                             lengths.data(), formats.data(), 1);
    }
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
      zexLog(status, "PostgreSQL: %s", PQerrorMessage(conn_));
    }
    PQclear(res);
    return status;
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
  static constexpr int kMaxPrepared = 64;
  struct Statement {
    std::string numbered;  // with $1, $2 ...
    std::string name;      // of the prepared statement; empty: not prepared
  };
  PGconn* conn_;
  std::map<std::string, Statement> statements_;
  int prepared_ = 0;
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
