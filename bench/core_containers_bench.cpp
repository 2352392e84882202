// Saving and opening a national key container (GOST 34.311 MAC, GOST 28147
// CFB PBES2, 10000 iterations) beside its key derivations alone: opening runs
// one PKCS#12 MAC key derivation and one PBKDF2 per encrypted part (here the
// key and the certificate safe), so it should cost little more than those.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXKeysContext.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

constexpr int kIterations = 10000;
const char kPassword[] = "Пароль контейнера";

bool start() {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  return started;
}

// A container with one DSTU 4145 signature key (M257) and one storage key.
void fill(TCBaseUserKeysContext& ctx) {
  TZeX509GenParams params;
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  ctx.generateNewSignKeys(&params, nullptr);
  auto* storage = new TCPrivateKey();
  storage->gostGenerate();
  ctx.ctx_StorageKeysList()->insert(storage);
}

void BM_SaveNationalContainer(benchmark::State& state) {
  start();
  TCBaseUserKeysContext ctx;
  fill(ctx);
  for (auto _ : state) {
    TCMemoryIOStream out;
    if (ctx.saveToStream(out, kPassword) != ZEX_OK) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(out.size());
  }
}
BENCHMARK(BM_SaveNationalContainer)->Unit(benchmark::kMillisecond);

void BM_OpenNationalContainer(benchmark::State& state) {
  start();
  TCBaseUserKeysContext ctx;
  fill(ctx);
  TCMemoryIOStream image;
  ctx.saveToStream(image, kPassword);
  for (auto _ : state) {
    image.seek(0);
    TCBaseUserKeysContext back;
    if (back.loadFromStream(image, kPassword) != ZEX_OK) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_OpenNationalContainer)->Unit(benchmark::kMillisecond);

void BM_Pbkdf2Gost34311(benchmark::State& state) {
  start();
  const EVP_MD* md = EVP_get_digestbynid(NID_dstu34311);
  const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char key[32];
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(kPassword, -1, salt, sizeof salt, kIterations, md, sizeof key, key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_Pbkdf2Gost34311)->Unit(benchmark::kMillisecond);

void BM_Pkcs12MacKeyGost34311(benchmark::State& state) {
  start();
  const EVP_MD* md = EVP_get_digestbynid(NID_dstu34311);
  unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char key[32];
  for (auto _ : state) {
    PKCS12_key_gen_utf8(kPassword, -1, salt, sizeof salt, PKCS12_MAC_ID, kIterations, sizeof key, key, md);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_Pkcs12MacKeyGost34311)->Unit(benchmark::kMillisecond);

// Stock `openssl pkcs12` opening the national container, beside the same
// contents rewritten by the stock tool with AES-256-CBC, PBKDF2 over
// HMAC-SHA-256 and a SHA-256 MAC, same iteration count. Both runs load the
// engine (the key is a DSTU 4145 key), so the difference is the derivations.
struct StockFiles {
  std::filesystem::path dir;
  std::string national, aes, engine;
  bool ok = false;

  // ZE_BENCH_TRACE=1 shows the commands and what the tool says.
  static int run(const std::string& args) {
    const bool trace = std::getenv("ZE_BENCH_TRACE") != nullptr;
    const std::string cmd = "openssl " + args + (trace ? "" : " > /dev/null 2>&1");
    if (trace) std::fprintf(stderr, "%s\n", cmd.c_str());
    return std::system(cmd.c_str());
  }

  StockFiles() {
    start();
    dir = std::filesystem::temp_directory_path() / ("ze_bench_p12_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    national = (dir / "national.pfx").string();
    aes = (dir / "aes.pfx").string();
    const std::string pem = (dir / "contents.pem").string();
    engine = std::string("-engine ") + ZE_BIN_DIR + "/ZeEngine.so ";
    TCBaseUserKeysContext ctx;
    fill(ctx);
    const std::string cert = (dir / "cert.pem").string();
    // Same layout: a MAC, the key shrouded and one encrypted safe (here a
    // self-signed certificate of the key), each over 10,000 iterations.
    ok = ctx.save(national.c_str(), "pass") == ZEX_OK &&
         run("pkcs12 " + engine + "-in " + national + " -passin pass:pass -nodes -out " + pem) == 0 &&
         run("req -x509 " + engine + "-key " + pem + " -subj /CN=Bench -days 30 -out " + cert) == 0 &&
         run("pkcs12 -export " + engine + "-inkey " + pem + " -in " + cert + " -out " + aes +
             " -passout pass:pass -keypbe AES-256-CBC -certpbe AES-256-CBC -macalg sha256 -iter " +
             std::to_string(kIterations)) == 0;
  }
  ~StockFiles() {
    std::error_code ec;
    if (std::getenv("ZE_BENCH_TRACE") == nullptr) std::filesystem::remove_all(dir, ec);
  }
};

const StockFiles& stockFiles() {
  static const StockFiles files;
  return files;
}

// ZE_BENCH_BASELINE_ENGINE=<path of another ZeEngine.so> also opens the
// national container through that build (an older one, for before/after in
// the same run).
void stockOpen(benchmark::State& state, bool national, bool baseline) {
  const StockFiles& f = stockFiles();
  if (!f.ok) return state.SkipWithError("could not make the two containers");
  const char* other = std::getenv("ZE_BENCH_BASELINE_ENGINE");
  if (baseline && other == nullptr) return state.SkipWithError("ZE_BENCH_BASELINE_ENGINE not set");
  const std::string engine = baseline ? std::string("-engine ") + other + " " : f.engine;
  const std::string args =
      "pkcs12 " + engine + "-in " + (national ? f.national : f.aes) + " -passin pass:pass -nodes -out /dev/null";
  // The tool's own CPU time beside the wall time: on a busy machine the wall
  // time also counts the waits for a core.
  auto childCpuMs = [] {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  };
  const double before = childCpuMs();
  for (auto _ : state) {
    if (StockFiles::run(args) != 0) return state.SkipWithError("openssl pkcs12 failed");
  }
  if (state.iterations() > 0) state.counters["tool_cpu_ms"] = (childCpuMs() - before) / double(state.iterations());
}

BENCHMARK_CAPTURE(stockOpen, national_gost34311, true, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(stockOpen, aes256_sha256, false, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(stockOpen, national_gost34311_baseline_engine, true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
