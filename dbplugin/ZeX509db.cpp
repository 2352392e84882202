// The registration database plug-in: entry points over one schema that both
// engines share.
#include "ZeX509db.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "dbplugin.h"
#include "zex/zlog.h"

#define ZEXDB_EXPORT __attribute__((visibility("default")))

using namespace zexdbp;

namespace {

constexpr int64_t kSchemaVersion = 1;

// A row checked again with the meaning of the filter's SQL tail, which takes in
// the whole day of the registration upper bound; the filter's own date test
// stops at the bound itself. The bound is widened for the one test only.
bool matchesAsTail(TZeXDBFilter& filter, TZeXDBDescriptor& row) {
  constexpr int64_t kDay = 86400;
  if (!(filter.exFields() & (1u << dbbRegistrationTo))) return filter.matchRecFields(row);
  const int64_t bound = filter.bound(dbbRegistrationTo);
  filter.setRegistrationDateTo(bound + kDay);
  const bool match = filter.matchRecFields(row);
  filter.setRegistrationDateTo(bound);
  return match;
}

// The text fields of the record, by the column names the schema gives them. The
// names of the numbers are those the filters' SQL tail uses.
const struct {
  uint64_t bit;
  const char* column;
} kTextColumns[] = {
    {ZEXF_SUBJECT_CN, "SubjectCommonName"},
    {ZEXF_SUBJECT_O, "SubjectOrganizationName"},
    {ZEXF_SUBJECT_OU, "SubjectOrganizationalUnitName"},
    {ZEXF_SUBJECT_UID, "SubjectUID"},
    {ZEXF_ISSUER_CN, "IssuerCommonName"},
    {ZEXF_ISSUER_O, "IssuerOrganizationName"},
    {ZEXF_ISSUER_OU, "IssuerOrganizationalUnitName"},
    {ZEXF_ISSUER_SERIAL, "IssuerSerialNumber"},
    {ZEXF_SUBJECT_EMAIL, "SubjectEMail"},
    {ZEXF_ISSUER_EMAIL, "IssuerEMail"},
    {ZEXF_SERIAL, "SerialNumber"},
    {ZEXF_ISSUER_UID, "IssuerUID"},
    {ZEXF_SUBJECT_KEYID, "SubjectKeyID"},
    {ZEXF_ISSUER_KEYID, "IssuerKeyID"},
    {ZEXF_ALGORITHM, "AlgorithmID"},
    {ZEXF_EXT_USER_ID, "ExternalUserID"},
    {ZEXF_EDRPOU, "EDRPOUCode"},
    {ZEXF_DRFOU, "DRFOUCode"},
    {ZEXF_PSP_NUMBER, "PSPNumber"},
    {ZEXF_TOKEN_SERIAL, "TokenSerial"},
    {ZEXF_LOCK_PASSWORD, "LockPassword"},
    {ZEXF_CARD_ID, "CardID"},
    {ZEXF_TITLE, "Title"},
    {ZEXF_UNZR, "Unzr"},
    {ZEXF_TELEPHONE, "TelephoneNumber"},
    {ZEXF_LOCALITY, "Locality"},
    {ZEXF_STATE, "StateOrProv"},
    {ZEXF_ADDRESS, "Address"},
};
constexpr int kTexts = sizeof(kTextColumns) / sizeof(kTextColumns[0]);

// Texts a flat record does not carry: a store without them keeps the stored ones.
bool keptWhenEmpty(uint64_t bit) { return bit == ZEXF_LOCALITY || bit == ZEXF_STATE || bit == ZEXF_ADDRESS; }

// Result columns of a row, in this order.
enum : int {
  cClass = 0,
  cDbId,
  cRecId,
  cTexts,
  cNotBefore = cTexts + kTexts,
  cNotAfter,
  cRevokation,
  cRegistration,
  cStatus,
  cReason,
  cFlags,
  cProfile,
  cSeq,
  cDer
};
const char* const kNumberColumns[] = {"NotBeforeDate", "NotAfterDate", "RevokationDate", "RegistrationDate",
                                      "Status",        "RevokeReason", "Flags",          "ObjectPofileID"};

const std::string& rowColumns() {
  static const std::string cols = [] {
    std::string s = "objclass, dbid, recid";
    for (const auto& t : kTextColumns) s += std::string(", ") + t.column;
    for (const char* n : kNumberColumns) s += std::string(", ") + n;
    s += ", statusseq";
    return s;
  }();
  return cols;
}

std::atomic<bool> g_ready{false};

struct Conn {
  std::unique_ptr<Engine> db;
  // The status-change counter when the connection opened, and how far each
  // class asked for (0: every class) has been reported.
  int64_t openSeq = 0;
  std::map<int32_t, int64_t> lastSeq;
};

// Live connections: a handle that is not one of them is refused, never used.
std::mutex g_connMutex;
std::set<Conn*> g_conns;

Conn* liveConn(void* handle) {
  std::lock_guard<std::mutex> lock(g_connMutex);
  auto* c = static_cast<Conn*>(handle);
  return g_conns.count(c) != 0 ? c : nullptr;
}

// Database ids are hexadecimal: they are kept and looked up in upper case.
std::string dbIdOf(const char* id) {
  std::string s(id != nullptr ? id : "");
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

template <class F>
ZEXSTATUS guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return zexLog(ZEXDB_E_INTERNAL, "Модуль базы данных: непредвиденная ошибка");
  }
}

// A transaction that rolls back unless committed.
class Txn {
 public:
  explicit Txn(Engine& db) : db_(db) {}
  ZEXSTATUS begin(bool write) {
    const ZEXSTATUS s = db_.begin(write);
    open_ = s == 0;
    return s;
  }
  ZEXSTATUS commit() {
    open_ = false;
    return db_.commit();
  }
  ~Txn() {
    if (open_) db_.rollback();
  }

 private:
  Engine& db_;
  bool open_ = false;
};

ZEXSTATUS schemaVersion(Engine& db, int64_t& version) {
  version = 0;
  int64_t tables = 0;
  ZEXSTATUS s = db.run(db.tableCountSql(), {Param::text("zex_meta")}, [&](const Row& r) {
    tables = r.int64(0);
    return true;
  });
  if (s != 0 || tables == 0) return s;
  return db.run("SELECT ivalue FROM zex_meta WHERE name = 'schema'", {}, [&](const Row& r) {
    version = r.int64(0);
    return true;
  });
}

ZEXSTATUS checkVersion(int64_t version) {
  if (version == kSchemaVersion) return 0;
  return zexLog(ZEXDB_E_CHECK, "База данных: версия схемы %lld, модуль знает версию %lld",
                static_cast<long long>(version), static_cast<long long>(kSchemaVersion));
}

// Makes the schema unless it is there. Connections to a made database run no
// schema statement at all: such statements take table locks that would stand
// in the way of other connections' writes.
ZEXSTATUS createSchema(Engine& db) {
  int64_t version = 0;
  ZEXSTATUS s = schemaVersion(db, version);
  if (s != 0) return s;
  if (version != 0) return checkVersion(version);
  Txn txn(db);
  s = txn.begin(true);
  if (s == 0) s = db.lockSchema();
  if (s == 0) s = schemaVersion(db, version);  // another connection may have made it meanwhile
  if (s != 0) return s;
  if (version != 0) return checkVersion(version);
  const std::string T = db.textType();
  std::vector<std::string> ddl;
  ddl.push_back("CREATE TABLE IF NOT EXISTS zex_meta(name " + T + " PRIMARY KEY, ivalue BIGINT NOT NULL)");
  std::string objects = "CREATE TABLE IF NOT EXISTS zex_objects(objclass INTEGER NOT NULL, dbid " + T +
                        " NOT NULL, recid BIGINT NOT NULL DEFAULT 0";
  for (const auto& t : kTextColumns) objects += std::string(", ") + t.column + " " + T + " NOT NULL DEFAULT ''";
  for (const char* n : kNumberColumns) objects += std::string(", ") + n + " BIGINT NOT NULL DEFAULT 0";
  objects += std::string(", statusseq BIGINT NOT NULL DEFAULT 0, der ") + db.blobType() +
             ", PRIMARY KEY(objclass, dbid))";
  ddl.push_back(objects);
  // What the filters select by: dates, status, profile, the issuer's key and
  // the owner codes; the status-change counter for the update check.
  const char* const kIndexes[][2] = {
      {"zex_objects_reg", "objclass, RegistrationDate"},
      {"zex_objects_status", "objclass, Status"},
      {"zex_objects_notafter", "objclass, NotAfterDate"},
      {"zex_objects_revoked", "RevokationDate"},
      {"zex_objects_profile", "ObjectPofileID"},
      {"zex_objects_issuer", "IssuerKeyID"},
      {"zex_objects_serial", "SerialNumber"},
      {"zex_objects_edrpou", "EDRPOUCode"},
      {"zex_objects_drfou", "DRFOUCode"},
      {"zex_objects_seq", "statusseq"},
  };
  for (const auto& ix : kIndexes)
    ddl.push_back(std::string("CREATE INDEX IF NOT EXISTS ") + ix[0] + " ON zex_objects(" + ix[1] + ")");
  ddl.push_back("INSERT INTO zex_meta(name, ivalue) VALUES('schema', " + std::to_string(kSchemaVersion) +
                ") ON CONFLICT(name) DO NOTHING");
  ddl.push_back("INSERT INTO zex_meta(name, ivalue) VALUES('statusseq', 0) ON CONFLICT(name) DO NOTHING");
  for (const auto& stmt : ddl)
    if ((s = db.run(stmt, {}, nullptr)) != 0) return s;
  return txn.commit();
}

ZEXSTATUS currentSeq(Engine& db, int64_t& seq) {
  seq = 0;
  return db.run("SELECT ivalue FROM zex_meta WHERE name = 'statusseq'", {}, [&](const Row& r) {
    seq = r.int64(0);
    return true;
  });
}

// Fills a record from a result row (the image only when asked).
void fillInfo(const Row& r, TZeX509ObjInfo& info, bool withDer) {
  info.clearData();
  info.setObjClass(static_cast<int>(r.int64(cClass)));
  for (int i = 0; i < kTexts; ++i) {
    const char* t = r.text(cTexts + i);
    if (*t == '\0') continue;
    const auto* f = TZeX509ObjInfo::textFieldByBit(kTextColumns[i].bit);
    info.setStrValue(info.textRef(*f), t, f->bit, f->width + 1);
  }
  info.setNotBeforeDate(r.int64(cNotBefore));
  info.setNotAfterDate(r.int64(cNotAfter));
  info.setRevokationDate(r.int64(cRevokation));
  // A stored 0 stays 0 (the setter would take it for "now").
  if (const int64_t reg = r.int64(cRegistration)) info.setRegistrationDate(reg);
  info.setStatus(static_cast<int32_t>(r.int64(cStatus)));
  info.setRevokeReason(static_cast<int32_t>(r.int64(cReason)));
  info.setFlags(static_cast<uint32_t>(r.int64(cFlags)));
  info.setObjectPofileID(static_cast<int32_t>(r.int64(cProfile)));
  info.setRowID(static_cast<uint64_t>(r.int64(cRecId)));
  if (withDer && !r.isNull(cDer)) {
    size_t n = 0;
    const unsigned char* p = r.blob(cDer, n);
    info.setObject(p, static_cast<uint32_t>(n));
  }
}

// Conditions of a statement with their values; texts are kept here until it runs.
struct Where {
  std::vector<std::string> conds;
  std::vector<Param> params;
  std::deque<std::string> texts;

  void add(const std::string& cond) { conds.push_back(cond); }
  void add(const std::string& cond, std::initializer_list<Param> ps) {
    conds.push_back(cond);
    params.insert(params.end(), ps);
  }
  const char* keep(std::string s) {
    texts.push_back(std::move(s));
    return texts.back().c_str();
  }
  std::string sql() const {
    std::string s;
    for (size_t i = 0; i < conds.size(); ++i) s += (i == 0 ? " WHERE " : " AND ") + conds[i];
    return s;
  }
};

// Narrows a selection by a pattern's fields as far as the database can do it
// exactly or as a wider set; the record's own matching then decides each row.
// Negated fields are left to that matching alone.
void narrowByPattern(const TZeX509ObjInfo& pat, uint64_t skip, bool ignoreCase, Where& w) {
  const uint64_t used = pat.usedFields() & ~skip;
  const struct {
    uint64_t bit;
    const char* column;
    int64_t value;
  } numbers[] = {
      {ZEXF_STATUS, "Status", pat.Status()},
      {ZEXF_REVOKE_REASON, "RevokeReason", pat.RevokeReason()},
      {ZEXF_PROFILE_ID, "ObjectPofileID", pat.ObjectPofileID()},
      {ZEXF_NOT_BEFORE, "NotBeforeDate", pat.NotBeforeDate()},
      {ZEXF_NOT_AFTER, "NotAfterDate", pat.NotAfterDate()},
      {ZEXF_REVOKATION_DATE, "RevokationDate", pat.RevokationDate()},
      {ZEXF_REGISTRATION_DATE, "RegistrationDate", pat.RegistrationDate()},
  };
  for (const auto& n : numbers)
    if (used & n.bit) w.add(std::string(n.column) + " = ?", {Param::int64(n.value)});
  if ((used & ZEXF_FLAGS) && pat.Flags() != 0)
    w.add("(Flags & ?) = ?", {Param::int64(pat.Flags()), Param::int64(pat.Flags())});

  // A text mask fixes the text's beginning up to its first wildcard. Only a
  // plain ASCII beginning is used, and with letter case ignored only one
  // without letters (or the id, kept in upper case).
  for (const auto& t : kTextColumns) {
    if (!(used & t.bit)) continue;
    const auto* f = TZeX509ObjInfo::textFieldByBit(t.bit);
    const char* mask = pat.textOf(*f);
    const size_t wild = std::strcspn(mask, "*?");
    const bool isId = t.bit == ZEXF_SUBJECT_KEYID;
    std::string prefix(mask, wild);
    bool usable = !prefix.empty();
    for (char c : prefix) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x7F || u < 0x20 || (ignoreCase && !isId && std::isalpha(u))) usable = false;
    }
    if (!usable) continue;
    const char* column = t.column;
    if (isId) {
      prefix = dbIdOf(prefix.c_str());
      column = "dbid";
    }
    if (mask[wild] == '\0' && !(isId && !ignoreCase)) {
      w.add(std::string(column) + " = ?", {Param::text(w.keep(prefix))});
    } else {
      std::string upper = prefix;
      upper.back() = static_cast<char>(upper.back() + 1);
      w.add(std::string(column) + " >= ? AND " + column + " < ?",
            {Param::text(w.keep(prefix)), Param::text(w.keep(upper))});
    }
  }
}

// Extra check of a handle and the process-wide set-up.
ZEXSTATUS useConn(void* handle, Conn*& c) {
  if (!g_ready.load()) return ZEXDB_E_NOT_INITIALIZED;
  c = liveConn(handle);
  return c != nullptr ? 0 : ZEXDB_E_NULL_POINTER;
}

// What a store changes in a row that is there: every column but the texts a
// flat record does not carry (kept when the new one is empty) and the image
// (kept when the store brings none).
const std::string& upsertSetSql() {
  static const std::string sql = [] {
    std::string q = " ON CONFLICT(objclass, dbid) DO UPDATE SET recid = excluded.recid";
    for (const auto& t : kTextColumns) {
      if (keptWhenEmpty(t.bit))
        q += std::string(", ") + t.column + " = CASE WHEN excluded." + t.column + " <> '' THEN excluded." +
             t.column + " ELSE zex_objects." + t.column + " END";
      else
        q += std::string(", ") + t.column + " = excluded." + t.column;
    }
    for (const char* n : kNumberColumns) q += std::string(", ") + n + " = excluded." + n;
    q += ", statusseq = excluded.statusseq, der = COALESCE(excluded.der, zex_objects.der)";
    return q;
  }();
  return sql;
}

// The store's upsert: the same text for every store, built once, its values
// in the order of the result columns.
const std::string& upsertSql() {
  static const std::string sql = [] {
    std::string q = "INSERT INTO zex_objects(" + rowColumns() + ", der) VALUES(";
    for (int i = 0; i < cDer; ++i) q += "?, ";
    return q + "?)" + upsertSetSql();
  }();
  return sql;
}

// The numbered placeholder of a value by its column ("$1" for column 0).
std::string placeholder(int col) { return "$" + std::to_string(col + 1); }

// A whole store as one statement, where statements in WITH may change rows.
// The counter row is locked first (and kept locked until commit, so counter
// values become visible in their order); the row is then written through the
// primary key's conflict check, which finds an existing row without a planned
// lookup (a plan made while the table was small could pick another index and
// scan every row). A new row, or a replaced one whose status changes, takes the
// next counter value and moves the counter; an existing row is left as it is
// unless replacing is asked. The answer counts the rows written (0: the row is
// there and replacing was not asked). The values are those of the upsert,
// except that the counter's place holds whether replacing is asked.
const std::string& oneStatementStoreSql() {
  static const std::string sql = [] {
    std::string q =
        "WITH counter AS MATERIALIZED (SELECT ivalue + 1 AS next FROM zex_meta WHERE name = 'statusseq' FOR UPDATE), "
        "written AS (INSERT INTO zex_objects(" +
        rowColumns() + ", der) VALUES(";
    for (int i = 0; i < cSeq; ++i) q += placeholder(i) + ", ";
    q += "(SELECT next FROM counter), " + placeholder(cDer) + ")";
    // The status-change counter of the row: a new value only when its status changes.
    std::string set = upsertSetSql();
    const std::string seqSet = "statusseq = excluded.statusseq";
    set.replace(set.find(seqSet), seqSet.size(),
                "statusseq = CASE WHEN zex_objects.Status <> excluded.Status THEN excluded.statusseq"
                " ELSE zex_objects.statusseq END");
    q += set + " WHERE " + placeholder(cSeq) + "::integer <> 0 RETURNING statusseq), ";
    q += "moved AS (UPDATE zex_meta SET ivalue = ivalue + 1 WHERE name = 'statusseq'"
         " AND EXISTS(SELECT 1 FROM written WHERE statusseq = (SELECT next FROM counter))) ";
    q += "SELECT count(*) FROM written";
    return q;
  }();
  return sql;
}

// A store of a row never stored before, as one statement where statements in
// WITH may change rows: when no row of the id is there, the counter moves (its
// row locked until commit) and the row is inserted with the counter's new
// value; else nothing is written (0 rows), and the whole store above decides.
// A row of the id inserted by another writer after this statement began is
// not seen by the check, but the insert then fails on the primary key
// (a key violation), and that whole statement rolls back the counter too.
// The values are those of the upsert, the image in the counter's place.
const std::string& newRowStoreSql() {
  static const std::string sql = [] {
    std::string q = "WITH counter AS (UPDATE zex_meta SET ivalue = ivalue + 1 WHERE name = 'statusseq'"
                    " AND NOT EXISTS(SELECT 1 FROM zex_objects WHERE objclass = $1 AND dbid = $2) RETURNING ivalue) "
                    "INSERT INTO zex_objects(" +
                    rowColumns() + ", der) SELECT ";
    for (int i = 0; i < cSeq; ++i) q += placeholder(i) + ", ";
    return q + "ivalue, " + placeholder(cSeq) + " FROM counter";
  }();
  return sql;
}

// Slots of the statements every store runs.
enum : int { kOldRowSlot, kCounterSlot, kCounterReadSlot, kUpsertSlot, kOneStatementSlot, kNewRowSlot };
static_assert(kNewRowSlot < Engine::kKeptSlots);

ZEXSTATUS storeRow(Conn& c, TZeXDBDescriptor& row, bool replace) {
  const std::string id = dbIdOf(row.SubjectKeyID());
  if (row.objClass() <= 0 || id.empty())
    return zexLog(ZEXDB_E_CHECK, "База данных: объект без класса или идентификатора");
  Engine& db = *c.db;

  // The row's values, the counter's place filled in below.
  const bool newRowId = row.rowID() == 0;
  if (newRowId) row.initRowID();
  Param p[cDer + 1];
  p[cClass] = Param::int64(row.objClass());
  p[cDbId] = Param::text(id.c_str());
  p[cRecId] = Param::int64(static_cast<int64_t>(row.rowID()));
  for (int i = 0; i < kTexts; ++i)
    p[cTexts + i] = Param::text(row.textOf(*TZeX509ObjInfo::textFieldByBit(kTextColumns[i].bit)));
  p[cNotBefore] = Param::int64(row.NotBeforeDate());
  p[cNotAfter] = Param::int64(row.NotAfterDate());
  p[cRevokation] = Param::int64(row.RevokationDate());
  p[cRegistration] = Param::int64(row.RegistrationDate());
  p[cStatus] = Param::int64(row.Status());
  p[cReason] = Param::int64(row.RevokeReason());
  p[cFlags] = Param::int64(row.Flags());
  p[cProfile] = Param::int64(row.ObjectPofileID());
  p[cDer] = row.BLOB() != nullptr ? Param::blob(row.BLOB(), row.BLOBSize()) : Param::null();
  // A store that wrote nothing leaves the caller's row as it was.
  auto failed = [&](ZEXSTATUS s) {
    if (newRowId) row.setRowID(0);
    return s;
  };

  if (db.changingCtes()) {
    // A row without a row id was never stored here, most likely: it is first
    // only inserted, which costs the server about a quarter less than the
    // whole store. A row of its id that is there after all (or is inserted by
    // another writer meanwhile) is left to the whole store.
    if (newRowId) {
      p[cSeq] = p[cDer];
      int64_t inserted = 0;
      const ZEXSTATUS s =
          db.runKept(kNewRowSlot, newRowStoreSql(), p, cSeq + 1, nullptr, &inserted, ZEXDB_E_KEY_VIOLATION);
      if (s == 0 && inserted != 0) return 0;
      if (s != 0 && s != ZEXDB_E_KEY_VIOLATION) return failed(s);
    }
    p[cSeq] = Param::int64(replace ? 1 : 0);
    int64_t written = 0;
    const ZEXSTATUS s = db.runKept(kOneStatementSlot, oneStatementStoreSql(), p, cDer + 1, [&](const Row& r) {
      written = r.int64(0);
      return false;
    });
    if (s != 0) return failed(s);
    return written == 0 ? failed(ZEXDB_E_KEY_VIOLATION) : ZEXSTATUS{0};
  }

  Txn txn(db);
  ZEXSTATUS s = txn.begin(true);
  if (s != 0) return failed(s);
  bool exists = false;
  int64_t oldStatus = 0, oldSeq = 0;
  // Locked for the transaction where the engine's lock is not the whole file's.
  static const std::string oldRowSql = "SELECT Status, statusseq FROM zex_objects WHERE objclass = ? AND dbid = ?";
  static const std::string oldRowLockedSql = oldRowSql + " FOR UPDATE";
  s = db.runKept(kOldRowSlot, *db.forUpdate() == '\0' ? oldRowSql : oldRowLockedSql, p, 2, [&](const Row& r) {
    exists = true;
    oldStatus = r.int64(0);
    oldSeq = r.int64(1);
    return false;
  });
  if (s != 0) return failed(s);
  if (exists && !replace) return failed(ZEXDB_E_KEY_VIOLATION);
  int64_t seq = oldSeq;
  if (!exists || oldStatus != row.Status()) {
    // The counter row is locked until commit, so counter values become visible
    // in their order and a check never skips one. The new value is read back by
    // a query of its own: SQLite gathers the rows of an UPDATE ... RETURNING in
    // a temporary table, which cost about a fifth of a store's time.
    static const std::string counterSql = "UPDATE zex_meta SET ivalue = ivalue + 1 WHERE name = 'statusseq'";
    static const std::string counterReadSql = "SELECT ivalue FROM zex_meta WHERE name = 'statusseq'";
    s = db.runKept(kCounterSlot, counterSql, nullptr, 0);
    if (s == 0)
      s = db.runKept(kCounterReadSlot, counterReadSql, nullptr, 0, [&](const Row& r) {
        seq = r.int64(0);
        return false;
      });
    if (s != 0) return failed(s);
  }
  p[cSeq] = Param::int64(seq);
  if ((s = db.runKept(kUpsertSlot, upsertSql(), p, cDer + 1)) != 0) return failed(s);
  if ((s = txn.commit()) != 0) return failed(s);
  return 0;
}

ZEXSTATUS selectRows(Conn& c, const std::string& sql, const std::vector<Param>& params,
                     const std::function<void(TZeXDBDescriptor&)>& each) {
  TZeXDBDescriptor row;
  return c.db->run(sql, params, [&](const Row& r) {
    fillInfo(r, row, false);
    each(row);
    return true;
  });
}

}  // namespace

extern "C" {

ZEXDB_EXPORT ZEXSTATUS _initX509DBSupport(void) {
  return guarded([] {
    if (sqlite3_initialize() != SQLITE_OK) return ZEXDB_E_INTERNAL;
    g_ready = true;
    return ZEXSTATUS{0};
  });
}

ZEXDB_EXPORT ZEXSTATUS _closeX509DBSupport(void) {
  g_ready = false;
  return 0;
}

ZEXDB_EXPORT ZEXSTATUS _x509dbInitialize(void** conn, const char* connString, const char* login) {
  return guarded([&]() -> ZEXSTATUS {
    if (!g_ready.load()) return ZEXDB_E_NOT_INITIALIZED;
    if (conn == nullptr || connString == nullptr) return ZEXDB_E_NULL_POINTER;
    *conn = nullptr;
    ConnParams cp;
    ZEXSTATUS s = parseConnString(connString, cp);
    if (s != 0) return zexLog(s, "База данных: неверная строка подключения");
    if (cp.user.empty() && login != nullptr) cp.user = login;
    auto c = std::make_unique<Conn>();
    c->db = cp.server.empty() ? openSqlite(cp.database, s) : openPgsql(cp, s);
    if (!c->db) return s;
    if ((s = createSchema(*c->db)) != 0) return s;
    if ((s = currentSeq(*c->db, c->openSeq)) != 0) return s;
    std::lock_guard<std::mutex> lock(g_connMutex);
    g_conns.insert(c.get());
    *conn = c.release();
    return ZEXSTATUS{0};
  });
}

ZEXDB_EXPORT ZEXSTATUS _x509dbDeInitialize(void* conn) {
  return guarded([&]() -> ZEXSTATUS {
    std::unique_ptr<Conn> c;
    {
      std::lock_guard<std::mutex> lock(g_connMutex);
      auto it = g_conns.find(static_cast<Conn*>(conn));
      if (it == g_conns.end()) return ZEXDB_E_DISCONNECT;
      c.reset(*it);
      g_conns.erase(it);
    }
    return ZEXSTATUS{0};
  });
}

ZEXDB_EXPORT ZEXSTATUS _x509dbGetObjectBLOB(void* conn, int32_t objClass, const char* id, void* buffer,
                                            uint32_t* size, int32_t) {
  return guarded([&]() -> ZEXSTATUS {
    Conn* c = nullptr;
    ZEXSTATUS s = useConn(conn, c);
    if (s != 0) return s;
    if (id == nullptr || size == nullptr) return ZEXDB_E_NULL_POINTER;
    const std::string key = dbIdOf(id);
    bool found = false;
    ZEXSTATUS fit = 0;
    s = c->db->run("SELECT der FROM zex_objects WHERE objclass = ? AND dbid = ?",
                   {Param::int64(objClass), Param::text(key.c_str())}, [&](const Row& r) {
                     if (r.isNull(0)) return false;
                     found = true;
                     size_t n = 0;
                     const unsigned char* p = r.blob(0, n);
                     if (buffer == nullptr || *size < n) {
                       *size = static_cast<uint32_t>(n);
                       fit = ZEXDB_E_BUFFER_TOO_SMALL;
                     } else {
                       if (n != 0) std::memcpy(buffer, p, n);
                       *size = static_cast<uint32_t>(n);
                     }
                     return false;
                   });
    if (s != 0) return s;
    return found ? fit : ZEXDB_E_NOT_FOUND;
  });
}

ZEXDB_EXPORT ZEXSTATUS _x509dbGetObjectDescriptor(void* conn, int32_t objClass, const char* id,
                                                  TZeX509ObjInfo* info, uint32_t* imageSize, int32_t) {
  return guarded([&]() -> ZEXSTATUS {
    Conn* c = nullptr;
    ZEXSTATUS s = useConn(conn, c);
    if (s != 0) return s;
    if (id == nullptr || info == nullptr) return ZEXDB_E_NULL_POINTER;
    const std::string key = dbIdOf(id);
    bool found = false;
    s = c->db->run("SELECT " + rowColumns() +
                       ", COALESCE(LENGTH(der), 0) FROM zex_objects WHERE objclass = ? AND dbid = ?",
                   {Param::int64(objClass), Param::text(key.c_str())}, [&](const Row& r) {
                     found = true;
                     fillInfo(r, *info, false);
                     if (imageSize != nullptr) *imageSize = static_cast<uint32_t>(r.int64(cDer));
                     return false;
                   });
    if (s != 0) return s;
    return found ? ZEXSTATUS{0} : ZEXDB_E_NOT_FOUND;
  });
}

ZEXDB_EXPORT ZEXSTATUS _x509dbSelectObjects(void* conn, TZeXDBDescriptor* pattern, int32_t ignoreCase,
                                            void* ctx, ZeXDBIdCallback callback, int32_t, const char*) {
  return guarded([&]() -> ZEXSTATUS {
    Conn* c = nullptr;
    ZEXSTATUS s = useConn(conn, c);
    if (s != 0) return s;
    if (pattern == nullptr || callback == nullptr) return ZEXDB_E_NULL_POINTER;
    // A copy prepared for matching: lone stars dropped, colon-separated
    // hexadecimal made a prefix; the caller's pattern stays as it was.
    TZeXDBDescriptor pat(*pattern);
    pat.setObjClass(pattern->objClass());
    pat.removeDumbMasks();
    Where w;
    if (pat.objClass() != 0) w.add("objclass = ?", {Param::int64(pat.objClass())});
    narrowByPattern(pat, 0, ignoreCase != 0, w);
    const std::string sql = "SELECT " + rowColumns() + " FROM zex_objects" + w.sql() + " ORDER BY objclass, dbid";
    std::vector<std::string> ids;
    s = selectRows(*c, sql, w.params, [&](TZeXDBDescriptor& row) {
      if (row.matchFields(&pat, ignoreCase != 0)) ids.push_back(dbIdOf(row.SubjectKeyID()));
    });
    if (s != 0) return s;
    // Called after the statement has ended, so a callback may use the connection.
    for (const auto& id : ids) callback(ctx, id.c_str());
    return ZEXSTATUS{0};
  });
}

ZEXDB_EXPORT ZEXSTATUS _x509dbPutObject(void* conn, TZeXDBDescriptor* row, int32_t, int32_t replace) {
  return guarded([&]() -> ZEXSTATUS {
    Conn* c = nullptr;
    ZEXSTATUS s = useConn(conn, c);
    if (s != 0) return s;
    if (row == nullptr) return ZEXDB_E_NULL_POINTER;
    return storeRow(*c, *row, replace != 0);
  });
}

ZEXDB_EXPORT ZEXSTATUS _x509dbDeleteObject(void* conn, int32_t objClass, const char* id) {
  return guarded([&]() -> ZEXSTATUS {
    Conn* c = nullptr;
    ZEXSTATUS s = useConn(conn, c);
    if (s != 0) return s;
    if (id == nullptr) return ZEXDB_E_NULL_POINTER;
    const std::string key = dbIdOf(id);
    int64_t changed = 0;
    s = c->db->run("DELETE FROM zex_objects WHERE objclass = ? AND dbid = ?",
                   {Param::int64(objClass), Param::text(key.c_str())}, nullptr, &changed);
    if (s != 0) return s;
    return changed != 0 ? ZEXSTATUS{0} : ZEXDB_E_NOT_FOUND;
  });
}

ZEXDB_EXPORT ZEXSTATUS _x509dbLoadRecords(void* conn, TZeXDBFilter* filter, void* ctx, ZeXDBRowCallback callback,
                                          uint32_t* count, int32_t) {
  return guarded([&]() -> ZEXSTATUS {
    Conn* c = nullptr;
    ZEXSTATUS s = useConn(conn, c);
    if (s != 0) return s;
    if (filter == nullptr || callback == nullptr) return ZEXDB_E_NULL_POINTER;
    if (count != nullptr) *count = 0;
    std::string condition, orderBy;
    if (!splitSqlTail(filter->getAdditionalSQLCondition().c_str(), condition, orderBy))
      return zexLog(ZEXDB_E_STATEMENT, "База данных: условие фильтра отклонено");
    Where w;
    if (filter->objClass() != 0) w.add("objclass = ?", {Param::int64(filter->objClass())});
    const int64_t now = static_cast<int64_t>(time(nullptr));
    if (filter->arcType() == 0)
      w.add("(NotAfterDate = 0 OR NotAfterDate >= ?)", {Param::int64(now)});
    else if (filter->arcType() == 1)
      w.add("(NotAfterDate <> 0 AND NotAfterDate < ?)", {Param::int64(now)});
    // A status set is the tail's; the status field then holds flags, not a value.
    uint64_t skip = filter->negative_fields();
    if (filter->haseStatusMask()) skip |= ZEXF_STATUS;
    narrowByPattern(*filter, skip, true, w);
    if (!condition.empty()) w.add("(" + condition + ")");
    const std::string sql = "SELECT " + rowColumns() + " FROM zex_objects" + w.sql() + " ORDER BY " +
                            (orderBy.empty() ? "" : orderBy + ", ") + "objclass, dbid";
    // Rows go to the caller as they come; a callback may use the connection
    // (read an image, store a change) while the selection runs.
    TZeXDBDescriptor row;
    uint32_t n = 0;
    s = c->db->run(sql, w.params, [&](const Row& r) {
      fillInfo(r, row, false);
      if (matchesAsTail(*filter, row)) {
        ++n;
        callback(ctx, &row);
      }
      return true;
    });
    if (count != nullptr) *count = n;
    return s;
  });
}

ZEXDB_EXPORT ZEXSTATUS _x509dbCheckStatusUpdationEx(void* conn, void* ctx, ZeXDBRowCallback callback,
                                                    int32_t objClass, int32_t, int32_t, int32_t) {
  return guarded([&]() -> ZEXSTATUS {
    Conn* c = nullptr;
    ZEXSTATUS s = useConn(conn, c);
    if (s != 0) return s;
    if (callback == nullptr) return ZEXDB_E_NULL_POINTER;
    // Each class asked for has its own mark; all start where the connection opened.
    auto mark = c->lastSeq.find(objClass);
    if (mark == c->lastSeq.end()) mark = c->lastSeq.emplace(objClass, c->openSeq).first;
    Where w;
    w.add("statusseq > ?", {Param::int64(mark->second)});
    if (objClass != 0) w.add("objclass = ?", {Param::int64(objClass)});
    std::vector<std::unique_ptr<TZeXDBDescriptor>> rows;
    int64_t last = mark->second;
    s = c->db->run("SELECT " + rowColumns() + " FROM zex_objects" + w.sql() + " ORDER BY statusseq", w.params,
                   [&](const Row& r) {
                     auto row = std::make_unique<TZeXDBDescriptor>();
                     fillInfo(r, *row, false);
                     last = std::max(last, r.int64(cSeq));
                     rows.push_back(std::move(row));
                     return true;
                   });
    if (s != 0) return s;
    mark->second = last;
    for (auto& row : rows) callback(ctx, row.get());
    return ZEXSTATUS{0};
  });
}

}  // extern "C"
