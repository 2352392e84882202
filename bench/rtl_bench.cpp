/*
 * Measures runtime library primitives: CRC-32C, Base64 and hex round trips, case-insensitive
 * comparison and a registry read. The throughput runs share one repeatable byte pattern and count
 * raw input bytes, not the longer encoded text. The registry run works on a temporary file of its
 * own, chosen through an environment variable that has to be set before the key is created.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "zelrtl2/crc.h"
#include "zelrtl2/registry.h"
#include "zelrtl2/tcstring.h"

namespace {

// Byte 211 is zero (211 * 131 + 7 = 108 * 256), so longer buffers contain a NUL and must be passed
// with their length.
std::string bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
  return s;
}

void BM_Crc32c(benchmark::State& state) {
  const std::string data = bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zCrc32c(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32c)->Arg(64)->Arg(64 << 10);

void BM_Base64RoundTrip(benchmark::State& state) {
  const TCString data(bytes(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    TCString back;
    benchmark::DoNotOptimize(back.fromBase64(data.toBase64().view()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64RoundTrip)->Arg(4096);

void BM_HexRoundTrip(benchmark::State& state) {
  const std::string data = bytes(static_cast<size_t>(state.range(0)));
  std::string out(data.size(), '\0');
  for (auto _ : state) {
    const TCString hex = TCString().assignBuffer(data.data(), data.size());
    benchmark::DoNotOptimize(hex2bin(hex.c_str(), out.data(), out.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HexRoundTrip)->Arg(4096);

// The strings differ in letter case alone, so a match has to walk both to the end. Folding ASCII
// alone would stop at the second letter, as Cyrillic takes two bytes in UTF-8.
void BM_CompareIC(benchmark::State& state) {
  const TCString a("Державне підприємство «Ґрунт і Їжа» — центр сертифікації ключів");
  const TCString b("ДЕРЖАВНЕ ПІДПРИЄМСТВО «ҐРУНТ І ЇЖА» — ЦЕНТР СЕРТИФІКАЦІЇ КЛЮЧІВ");
  for (auto _ : state) benchmark::DoNotOptimize(a.compareIC(b.c_str()));
}
BENCHMARK(BM_CompareIC);

// A read goes to the file each time so other processes' writes are seen; this is its price.
void BM_RegistryReadDWord(benchmark::State& state) {
  char dir[] = "/tmp/zrtl-bench-XXXXXX";
  if (!mkdtemp(dir)) return;
  const std::string file = std::string(dir) + "/registry";
  setenv("ZEX_REGISTRY_FILE", file.c_str(), 1);
  ZRegKey k;
  zRegCreateKey(ZREG_HKEY_CURRENT_USER, "Software\\Zelmar\\Bench", ZREG_WRITE, &k);
  for (int i = 0; i < 50; ++i) zRegSetDWord(k, TCString::format("v%d", i).c_str(), static_cast<uint32_t>(i));
  uint32_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zRegGetDWord(k, "v25", v));
  zRegCloseKey(k);
  unlink(file.c_str());
  // rmdir removes just an empty directory, so the lock file has to go as well.
  unlink((file + ".lock").c_str());
  rmdir(dir);
  unsetenv("ZEX_REGISTRY_FILE");
}
BENCHMARK(BM_RegistryReadDWord);

}  // namespace
