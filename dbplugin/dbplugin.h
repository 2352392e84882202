// Inside of the registration database plug-in: one connection over one of two
// engines (an SQLite file, or a PostgreSQL server through libpq), the
// connection string and the SQL text helpers.
//
// Every value reaches a statement as a bound parameter; the only text joined
// into a statement besides the plug-in's own is a filter's SQL tail, which is
// checked (splitSqlTail) before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zex/status.h"

namespace zexdbp {

// A bound value of a statement. Texts and bytes are not copied: they must live
// until the statement has run.
struct Param {
  enum Kind { kNull, kInt, kText, kBlob };
  Kind kind = kNull;
  int64_t i = 0;
  const char* p = nullptr;
  size_t n = 0;

  static Param null() { return {}; }
  static Param int64(int64_t v) {
    Param r;
    r.kind = kInt;
    r.i = v;
    return r;
  }
  static Param text(const char* s);
  static Param blob(const void* data, size_t size) {
    Param r;
    r.kind = kBlob;
    r.p = static_cast<const char*>(data);
    r.n = size;
    return r;
  }
};

// One result row; valid only during the row callback.
class Row {
 public:
  virtual ~Row() = default;
  virtual bool isNull(int col) const = 0;
  virtual int64_t int64(int col) const = 0;
  // "" for a null.
  virtual const char* text(int col) const = 0;
  virtual const unsigned char* blob(int col, size_t& size) const = 0;
};

// Called per row; false stops the statement.
using RowFn = std::function<bool(const Row&)>;

class Engine {
 public:
  virtual ~Engine() = default;
  // Runs one statement whose values are '?' placeholders. `changes` (when
  // given) receives the number of rows the statement changed.
  ZEXSTATUS run(const std::string& sql, const std::vector<Param>& params = {}, const RowFn& onRow = nullptr,
                int64_t* changes = nullptr) {
    return exec(sql, params, onRow, changes);
  }
  // Runs one of the statements every store runs, kept prepared under its slot
  // (0 .. kKeptSlots-1, one text per slot), so it is found without looking its
  // text up and its values need no list of their own. A failure of status
  // `expected` (when not 0) is an answer the caller handles: it is given back
  // without being logged.
  static constexpr int kKeptSlots = 6;
  ZEXSTATUS runKept(int slot, const std::string& sql, const Param* params, size_t n, const RowFn& onRow = nullptr,
                    int64_t* changes = nullptr, ZEXSTATUS expected = 0) {
    return execKept(slot, sql, params, n, onRow, changes, expected);
  }
  // True when statements in WITH may change rows, so a whole store can be one
  // statement (one round trip to a server).
  virtual bool changingCtes() const { return false; }
  // A write transaction takes the writer's lock at once, so two writers never
  // deadlock on upgrading a read lock.
  virtual ZEXSTATUS begin(bool write) = 0;
  virtual ZEXSTATUS commit() = 0;
  virtual void rollback() = 0;
  // Column types of the schema: texts compare byte by byte in both engines.
  virtual const char* textType() const = 0;
  virtual const char* blobType() const = 0;
  // Suffix of a SELECT whose row the transaction changes next.
  virtual const char* forUpdate() const = 0;
  // A statement counting the tables of the name given as its one parameter.
  virtual const char* tableCountSql() const = 0;
  // Inside a write transaction: keeps other connections out of schema creation.
  virtual ZEXSTATUS lockSchema() = 0;
  virtual const char* name() const = 0;

 protected:
  virtual ZEXSTATUS exec(const std::string& sql, const std::vector<Param>& params, const RowFn& onRow,
                         int64_t* changes) = 0;
  virtual ZEXSTATUS execKept(int slot, const std::string& sql, const Param* params, size_t n, const RowFn& onRow,
                             int64_t* changes, ZEXSTATUS expected) = 0;
};

// Values of the connection string "Server=...,Database=...,User_Name=...,Password=...".
struct ConnParams {
  std::string server;
  std::string database;
  std::string user;
  std::string password;
  ConnParams() = default;
  ConnParams(const ConnParams&) = delete;
  ConnParams& operator=(const ConnParams&) = delete;
  ~ConnParams();
};

// Each of the four keys exactly once (any order, any letter case), nothing else:
// a value holding the separator leaves a part without a key or a key twice and
// is refused (ZEXDB_E_NO_CONFIG). A Server of "(null)" (how a null text is
// formatted) counts as empty.
ZEXSTATUS parseConnString(const char* text, ConnParams& out);

std::unique_ptr<Engine> openSqlite(const std::string& path, ZEXSTATUS& status);
std::unique_ptr<Engine> openPgsql(const ConnParams& params, ZEXSTATUS& status);

// '?' placeholders outside quoted literals become $1, $2 ...
std::string numberPlaceholders(const std::string& sql);

// A filter's SQL tail: its condition and its trailing ORDER BY list (without the
// keywords), both trimmed. False when the tail holds a statement separator, a
// comment, an unclosed literal or quoted identifier, or unbalanced parentheses.
bool splitSqlTail(const std::string& tail, std::string& condition, std::string& orderBy);

}  // namespace zexdbp
