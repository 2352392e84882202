// GOST 28147 MAC computed by the core, and ECB through the engine, per byte.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zex/gost28147.h"

namespace {

const uint8_t kKey[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Times the one-shot MAC call; the argument is the message length in bytes, which also gives the
// throughput figure.
void BM_MacBytes(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  uint8_t mac[8] = {};
  for (auto _ : state) {
    ZeX_makeImitDS(data.data(), data.size(), kKey, mac);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MacBytes)->Arg(16)->Arg(4096)->Arg(1 << 20);

// The identifier case: a maker over a short buffer, as keys and objects get theirs.
void BM_MacMakerIdentifier(benchmark::State& state) {
  // The bytes after the first three are zero, and the 40 bytes make five whole 8-byte cipher
  // blocks.
  const uint8_t data[40] = {1, 2, 3};
  uint8_t mac[8];
  for (auto _ : state) {
    // The maker is built anew in each pass, so its set-up is part of the figure; begin, update and
    // get follow in that order.
    TZeXImitMaker maker(kKey, nullptr);
    maker.begin();
    maker.update(data, sizeof data);
    maker.get(mac);
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_MacMakerIdentifier);

void BM_EcbEngine(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  // An untimed trial call, so that a missing cipher is reported instead of a fast failure being
  // timed. SkipWithError does not leave the function, hence the return.
  if (Gost28147ecb(1, data.data(), data.size(), kKey, getDefSBlock1()) != ZEX_OK) {
    state.SkipWithError("no GOST 28147 ECB cipher in the engine");
    return;
  }
  for (auto _ : state) {
    Gost28147ecb(1, data.data(), data.size(), kKey, getDefSBlock1());
    // Makes the compiler treat the buffer as observed, so the work on it is not dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EcbEngine)->Arg(4096)->Arg(1 << 20);

}  // namespace
