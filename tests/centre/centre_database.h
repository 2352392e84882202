// The registration database the test centre runs on in a test or a benchmark: an SQLite
// file, or a database of its own on the private PostgreSQL server of scripts/with_pg.sh
// (found through ZE_TEST_PGHOST and ZE_TEST_PGUSER), dropped at the end.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "reg_centre.h"

namespace centredb {

// The socket folder of the private server; null when none runs.
inline const char* pgHost() {
  const char* h = std::getenv("ZE_TEST_PGHOST");
  return h != nullptr && *h != '\0' ? h : nullptr;
}
inline std::string pgUser() {
  const char* u = std::getenv("ZE_TEST_PGUSER");
  return u != nullptr && *u != '\0' ? u : "postgres";
}

// One statement on the server's maintenance database (creating and dropping databases).
inline void pgExec(const std::string& sql) {
  const char* keys[] = {"host", "dbname", "user", nullptr};
  const std::string user = pgUser();
  const char* values[] = {pgHost(), "postgres", user.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  PQclear(PQexec(c, sql.c_str()));
  PQfinish(c);
}

struct Database {
  bool pg = false;
  std::string name;
  // An SQLite file in the folder, or a PostgreSQL database whose name starts with prefix.
  Database(bool postgres, const std::string& folder, const char* prefix) : pg(postgres) {
    static std::atomic<int> n{0};
    if (pg) {
      name = prefix + std::to_string(getpid()) + "_" + std::to_string(++n);
      pgExec("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'");
    } else {
      name = folder + "/centre" + std::to_string(++n) + ".db";
    }
  }
  ~Database() {
    if (pg) pgExec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The centre's options (in process) or its program's arguments naming the database.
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

  // The shell command that counts the rows by object class with the database's stock client
  // (sqlite3 or psql), one "class count" a line; rowsOf reads its output.
  std::string rowsCommand() const {
    const std::string sql = "SELECT objclass || ' ' || count(*) FROM zex_objects GROUP BY objclass";
    return pg ? "psql -X -At -h '" + std::string(pgHost()) + "' -U '" + pgUser() + "' -d " + name + " -c \"" + sql +
                    "\""
              : "sqlite3 '" + name + "' \"" + sql + "\"";
  }
  static std::map<int, int> rowsOf(const std::string& out) {
    std::map<int, int> m;
    for (size_t at = 0; at < out.size();) {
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

}  // namespace centredb
