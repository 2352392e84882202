// Saving and opening a national key container (GOST 34.311 MAC, GOST 28147
// CFB PBES2, 10000 iterations) beside its key derivations alone: opening runs
// one PKCS#12 MAC key derivation and one PBKDF2 per encrypted part (here the
// key and the certificate safe), so it should cost little more than those.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <cstdint>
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

}  // namespace
