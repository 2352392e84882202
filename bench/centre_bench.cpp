// Requests per second the test registration centre answers over HTTP: the
// registration of PKCS#10 requests (each checked, issued and stored) and the
// status queries of issued requests, over SQLite and over PostgreSQL.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "centre_database.h"
#include "reg_centre.h"
#include "reg_testkit.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXKeysContext.h"

namespace {

// Times a registration centre started in this process, through a real HTTP client. Each run makes
// a temporary directory, takes the shared prepared requests, sets up a database and a centre on
// it, and then sends either registrations or status queries one after another. Making the keys is
// costly, so it happens before the timed loop and its results are kept for later runs.
std::string dirName() {
  std::string t = "/tmp/zecentre-bench-XXXXXX";
  return mkdtemp(t.data()) != nullptr ? t : "";
}

// PKCS#10 requests of distinct new keys, made once for all runs.
const std::vector<std::string>& requests(const std::string& dir) {
  static std::vector<std::string> bodies;
  // The results hold no reference to the key files, so later runs can use them after the first
  // run's directory is removed.
  if (!bodies.empty()) return bodies;
  for (int i = 0; i < 24; ++i) {
    const std::string path = dir + "/u" + std::to_string(i) + ".p12";
    // makeUser returns an error text, empty on success. A user that fails is skipped, so fewer
    // than 24 requests may result.
    if (!regtest::makeUser(path, "bench-pass", "Власник", false).empty()) continue;
    TZeX509Csp csp;
    if (csp.load(path.c_str(), "bench-pass") != ZEX_OK) continue;
    // Goes in as the buffer's capacity and comes back as the length of the request.
    uint32_t n = 65536;
    std::vector<unsigned char> der(n);
    if (csp.ZeX_GetX509Object(der.data(), &n, ZEX_OBJ_REQUEST) != ZEX_OK) continue;
    TCString b64;
    b64.assignBase64(der.data(), n);
    TZeX509Req req(der.data(), n);
    bodies.push_back("{\"x509object\":{\"type\":\"3\", \"base64object\" :\"" + b64.str() + "\" }}");
    // Entries come in pairs: the request body at an even index, its key identifier at the next odd
    // one. 24 users give 48 entries.
    bodies.push_back(req.getKeyIDStr().upper().str());
  }
  return bodies;
}

void run(benchmark::State& state, bool pg) {
  if (pg && centredb::pgHost() == nullptr) {
    state.SkipWithError("no PostgreSQL server (run under scripts/with_pg.sh)");
    return;
  }
  const std::string dir = dirName();
  const auto& made = requests(dir);
  zecentre::Options o;
  const centredb::Database db(pg, dir, "zcb_");
  db.apply(o);
  o.workDir = dir + "/centre";
  {
    // The inner block ends the centre's life before the directory it works in is removed below.
    zecentre::Centre centre(o);
    const std::string e = centre.start();
    if (!e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
    const std::string url = centre.url();
    // The port is what follows the last colon of the URL, so an ending of ":8080" gives 8080.
    httplib::Client client("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
    const bool registering = state.range(0) == 0;
    size_t i = 0;
    int64_t done = 0;
    for (auto _ : state) {
      if (registering) {
        // Each request once: a second registration of a key issues nothing.
        if (i >= made.size()) {
          state.SkipWithError("out of prepared requests");
          break;
        }
        auto r = client.Post("/register", made[i], "application/json; charset=utf-8");
        if (!r || r->status != 200) state.SkipWithError("registration failed");
        // Steps over the key identifier to the next body: 0, 2, 4 and so on. Twelve iterations use
        // indexes 0 to 22.
        i += 2;
      } else {
        // The status query needs an issued request, so the first pass registers one. This falls
        // inside the timed loop and is spread over its 500 iterations.
        if (i == 0) {
          client.Post("/register", made[0], "application/json; charset=utf-8");
          i = 1;
        }
        auto r = client.Get(("/status/8/" + made[1]).c_str());
        if (!r || r->status != 200) state.SkipWithError("status failed");
      }
      ++done;
    }
    state.SetItemsProcessed(done);
  }
  std::error_code ec;
  // The error_code form does not throw, so a failed removal does not end the benchmark.
  std::filesystem::remove_all(dir, ec);
}

void BM_Centre_Sqlite(benchmark::State& state) { run(state, false); }
void BM_Centre_PostgreSQL(benchmark::State& state) { run(state, true); }

}  // namespace

// Argument 0: registrations that issue a certificate; 1: status queries.
BENCHMARK(BM_Centre_Sqlite)->Arg(0)->Iterations(12)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Centre_Sqlite)->Arg(1)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);
// The iteration count is fixed because each registration uses up a prepared request; it must not
// exceed the 24 made. Wall time is used because the client's own CPU time leaves out its wait for
// the answer.
BENCHMARK(BM_Centre_PostgreSQL)->Arg(0)->Iterations(12)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Centre_PostgreSQL)->Arg(1)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);
