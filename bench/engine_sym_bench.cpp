// MB/s of the engine's digests and ciphers on 16 bytes and on 1 MiB, through
// OpenSSL's EVP interface as the system calls them. Beside them: Debian's
// GOST engine on the same algorithms (other S-boxes), and a straightforward
// Kupyna-256 (byte matrix, GF(2^8) products computed bit by bit) for the
// speed-up of the table-driven one.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "engine_test_env.h"
#include "gost28147.h"
#include "gost34311.h"
#include "kalyna_tables.h"
#include "kupyna.h"

namespace {

using ze::engine::test::zeEngine;

constexpr const char* kDebianGost = "/usr/lib/x86_64-linux-gnu/engines-3/gost.so";

// The first call loads the engine and the result is kept, null included, so a failed load is not
// tried again and the benchmarks using it are skipped. Callers borrow the pointer and must not
// free it.
ENGINE* debianGost() {
  static ENGINE* e = [] {
    ENGINE_load_builtin_engines();
    ENGINE* g = ENGINE_by_id("dynamic");
    if (g == nullptr) return g;
    // The "dynamic" engine turns into the loaded one: SO_PATH must name the library before LOAD
    // opens it, and ENGINE_init then takes the functional reference needed to run its algorithms.
    // On a failure at any of the three steps the reference from ENGINE_by_id is given back.
    if (!ENGINE_ctrl_cmd_string(g, "SO_PATH", kDebianGost, 0) || !ENGINE_ctrl_cmd_string(g, "LOAD", nullptr, 0) ||
        !ENGINE_init(g)) {
      ENGINE_free(g);
      return static_cast<ENGINE*>(nullptr);
    }
    return g;
  }();
  return e;
}

// Repeatable filler: byte i is (131 * i + 7) mod 256, so it begins 7, 138, 13. As 131 is odd, all
// 256 byte values occur before the pattern repeats.
std::vector<unsigned char> input(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
  return v;
}

void runDigest(benchmark::State& state, const EVP_MD* md, ENGINE* impl) {
  if (md == nullptr) {
    state.SkipWithError("digest not available");
    return;
  }
  const auto data = input(static_cast<size_t>(state.range(0)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, impl);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Times whole messages, key setup included, in either direction. Decryption gets the same filler
// as encryption instead of real ciphertext, which works because padding is off and no padding
// bytes are checked. The length must then be a multiple of the block size, or the final call fails
// and the run is skipped.
void runCipher(benchmark::State& state, const EVP_CIPHER* cipher, ENGINE* impl, int encrypt = 1) {
  if (cipher == nullptr) {
    state.SkipWithError("cipher not available");
    return;
  }
  const auto data = input(static_cast<size_t>(state.range(0)));
  std::vector<unsigned char> out(data.size() + 64);
  const auto key = input(32);
  const auto iv = input(32);
  // Ciphers with an IV longer than OpenSSL's 16-byte block (DSTU 7624 with a
  // 256-bit block) take the IV only once the caller declares its length.
  const bool longIv = EVP_CIPHER_get_block_size(cipher) == 16 && EVP_CIPHER_get_iv_length(cipher) == 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    // The long-IV path first chooses the cipher, then declares 32 IV bytes, and hands over key and
    // IV last, with a null cipher so that the first choice stays in place.
    bool ok = longIv ? EVP_CipherInit_ex(ctx, cipher, impl, nullptr, nullptr, encrypt) == 1 &&
                           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 32, nullptr) == 1 &&
                           EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), encrypt) == 1
                     : EVP_CipherInit_ex(ctx, cipher, impl, key.data(), iv.data(), encrypt) == 1;
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
         EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
         EVP_CipherFinal_ex(ctx, out.data() + n, &n) == 1;
    if (!ok) {
      state.SkipWithError("encryption refused");
      // SkipWithError does not leave the loop by itself, so the break is needed.
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ---- the engine ----

void ZeDigest(benchmark::State& state, const char* name) {
  if (zeEngine() == nullptr) return state.SkipWithError("ZeEngine.so not loaded");
  runDigest(state, EVP_get_digestbyname(name), zeEngine());
}

void ZeCipher(benchmark::State& state, const char* name) {
  if (zeEngine() == nullptr) return state.SkipWithError("ZeEngine.so not loaded");
  runCipher(state, EVP_get_cipherbyname(name), zeEngine());
}

void ZeDecipher(benchmark::State& state, const char* name) {
  if (zeEngine() == nullptr) return state.SkipWithError("ZeEngine.so not loaded");
  runCipher(state, EVP_get_cipherbyname(name), zeEngine(), 0);
}

BENCHMARK_CAPTURE(ZeDigest, gost34311, "dstu34311")->Arg(16)->Arg(1 << 20);
BENCHMARK_CAPTURE(ZeDigest, kupyna256, "dstu7564-256")->Arg(16)->Arg(1 << 20);
BENCHMARK_CAPTURE(ZeDigest, kupyna384, "dstu7564-384")->Arg(16)->Arg(1 << 20);
BENCHMARK_CAPTURE(ZeDigest, kupyna512, "dstu7564-512")->Arg(16)->Arg(1 << 20);
BENCHMARK_CAPTURE(ZeCipher, gost28147_ecb, "dstu28147-ecb")->Arg(16)->Arg(1 << 20);
BENCHMARK_CAPTURE(ZeDecipher, gost28147_ecb, "dstu28147-ecb")->Arg(16)->Arg(1 << 20);
BENCHMARK_CAPTURE(ZeCipher, gost28147_cfb, "dstu28147-cfb")->Arg(16)->Arg(1 << 20);
BENCHMARK_CAPTURE(ZeDecipher, gost28147_cfb, "dstu28147-cfb")->Arg(16)->Arg(1 << 20);
// Starts at 32 bytes, not 16: with a 256-bit block and no padding, 16 bytes would be half a block
// and the final call would fail.
BENCHMARK_CAPTURE(ZeCipher, kalyna256_cbc, "dstu7624-cbc-256")->Arg(32)->Arg(1 << 20);

// ---- Debian's GOST engine, same algorithms ----

void DebianGostR341194(benchmark::State& state) {
  ENGINE* g = debianGost();
  if (g == nullptr) return state.SkipWithError("gost.so not loaded");
  // Asks this engine for the algorithm by NID instead of looking up a name, so that another
  // implementation of it cannot be picked.
  runDigest(state, ENGINE_get_digest(g, NID_id_GostR3411_94), g);
}

void DebianGost28147Cfb(benchmark::State& state) {
  ENGINE* g = debianGost();
  if (g == nullptr) return state.SkipWithError("gost.so not loaded");
  runCipher(state, ENGINE_get_cipher(g, NID_id_Gost28147_89), g);
}

void DebianGost28147CfbDecrypt(benchmark::State& state) {
  ENGINE* g = debianGost();
  if (g == nullptr) return state.SkipWithError("gost.so not loaded");
  runCipher(state, ENGINE_get_cipher(g, NID_id_Gost28147_89), g, 0);
}

BENCHMARK(DebianGostR341194)->Arg(16)->Arg(1 << 20);
BENCHMARK(DebianGost28147Cfb)->Arg(16)->Arg(1 << 20);
BENCHMARK(DebianGost28147CfbDecrypt)->Arg(16)->Arg(1 << 20);

// ---- GOST 28147 arithmetic: one block at a time (the chain each block is)
// beside the interleaved paths, same object, same data ----

void Gost28147OneBlockAtATime(benchmark::State& state, bool decrypt) {
  const auto key = input(32);
  ze::engine::Gost28147 g;
  g.setKey(key.data());
  auto data = input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Works in place, so a pass transforms the output of the one before. The length must be a
    // multiple of 8, or the last step would run past the end.
    for (size_t i = 0; i < data.size(); i += 8) {
      if (decrypt)
        g.decryptBlock(data.data() + i, data.data() + i);
      else
        g.encryptBlock(data.data() + i, data.data() + i);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Decrypt flag and the vector path (off: four table-driven lanes).
void Gost28147Interleaved(benchmark::State& state, bool decrypt, bool vectors) {
  const auto key = input(32);
  ze::engine::Gost28147 g;
  g.setKey(key.data());
  g.setVectorPath(vectors);
  auto data = input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    if (decrypt)
      g.decryptBlocks(data.data(), data.data(), data.size() / 8);
    else
      g.encryptBlocks(data.data(), data.data(), data.size() / 8);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// CFB decryption made the way encryption must be made: gamma after gamma.
void Gost28147CfbDecryptChained(benchmark::State& state) {
  const auto key = input(32);
  ze::engine::Gost28147 g;
  g.setKey(key.data());
  auto data = input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint8_t reg[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t gamma[8];
    for (size_t i = 0; i < data.size(); i += 8) {
      g.encryptBlock(reg, gamma);
      for (int b = 0; b < 8; ++b) {
        // The ciphertext byte must enter the register before the XOR overwrites it in place;
        // swapped, the register would hold plaintext and the next gamma would be wrong. After the
        // first block reg holds the original data[0..7], and the next encryptBlock has to wait for
        // it.
        reg[b] = data[i + b];
        data[i + b] ^= gamma[b];
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Gost28147CfbDecryptInterleaved(benchmark::State& state, bool vectors) {
  const auto key = input(32);
  ze::engine::Gost28147 g;
  g.setKey(key.data());
  g.setVectorPath(vectors);
  auto data = input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint8_t reg[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned pos = 0;
    g.cfb(reg, pos, data.data(), data.data(), data.size(), false);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK_CAPTURE(Gost28147OneBlockAtATime, encrypt, false)->Arg(1 << 20);
// The flags are decrypt, then vectors: the lanes4 rows turn the vector path off, their
// counterparts without the suffix turn it on.
BENCHMARK_CAPTURE(Gost28147Interleaved, encrypt_lanes4, false, false)->Arg(1 << 20);
BENCHMARK_CAPTURE(Gost28147Interleaved, encrypt, false, true)->Arg(1 << 20);
BENCHMARK_CAPTURE(Gost28147OneBlockAtATime, decrypt, true)->Arg(1 << 20);
BENCHMARK_CAPTURE(Gost28147Interleaved, decrypt_lanes4, true, false)->Arg(1 << 20);
BENCHMARK_CAPTURE(Gost28147Interleaved, decrypt, true, true)->Arg(1 << 20);
BENCHMARK(Gost28147CfbDecryptChained)->Arg(1 << 20);
BENCHMARK_CAPTURE(Gost28147CfbDecryptInterleaved, lanes4, false)->Arg(1 << 20);
BENCHMARK_CAPTURE(Gost28147CfbDecryptInterleaved, vectors, true)->Arg(1 << 20);

// ---- GOST 34.311 compression step, chained as HMAC and the key derivations
// run it: the portable path (table lanes, 16-bit mixing) beside the vector one ----

void Gost34311StepChain(benchmark::State& state, bool vectors) {
  if (vectors && !ze::engine::simd::available()) return state.SkipWithError("no AVX2");
  const ze::engine::Gost28147Tables& tab = ze::engine::gost34311Dke1Tables();
  uint64_t h[4] = {1, 2, 3, 4};
  const uint64_t m[4] = {5, 6, 7, 8};
  for (auto _ : state) {
    // h is input and output at once, so a step depends on the result of the one before, and the
    // time measured is that of a chain, not of independent steps. A step takes in the four 64-bit
    // words of m, hence 32 bytes per iteration.
    ze::engine::gost34311Step(vectors, tab, h, m);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32);
}

BENCHMARK_CAPTURE(Gost34311StepChain, portable, false);
BENCHMARK_CAPTURE(Gost34311StepChain, vectors, true);

// ---- Kupyna-256 written straight from the standard, no tables ----

namespace naive {

using ze::engine::kalyna_tables::kSbox;

constexpr int kRows = 8;
constexpr int kCols = 8;
constexpr int kRounds = 10;
// First row of the mixing matrix; the other rows are this one rotated, which subShiftMix does
// through its index.
constexpr uint8_t kMds[8] = {0x01, 0x01, 0x05, 0x01, 0x08, 0x06, 0x07, 0x04};

// Shift-and-add product: x is doubled for each bit of y and XORed into r where that bit is set.
// When doubling pushes out the top bit, XOR with 0x1d reduces the result. For mulGf(0x80, 2), bit
// 0 of y is clear, x doubles to 0 and becomes 0x1d, then bit 1 is set and r ends as 0x1d.
uint8_t mulGf(uint8_t x, uint8_t y) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (y & 1) r ^= x;
    const uint8_t hi = x & 0x80;
    x = static_cast<uint8_t>(x << 1);
    if (hi) x ^= 0x1d;
    y >>= 1;
  }
  return r;
}

using State = uint8_t[kCols][kRows];

void subShiftMix(State s) {
  for (int c = 0; c < kCols; ++c)
    for (int r = 0; r < kRows; ++r) s[c][r] = kSbox[r % 4][s[c][r]];
  State t;
  // Row r moves by r columns, wrapping round: the byte in column 7, row 3 lands in column 2.
  // Shifting within s would overwrite bytes not yet moved, hence t.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) t[(c + r) % kCols][r] = s[c][r];
  for (int c = 0; c < kCols; ++c)
    for (int r = 0; r < kRows; ++r) {
      uint8_t acc = 0;
      // The index rotates the matrix row: for r = 1, b = 0 takes kMds[7] and b = 1 takes kMds[0].
      // Adding 8 keeps it non-negative, as b - r goes down to -7.
      for (int b = 0; b < kRows; ++b) acc ^= mulGf(t[c][b], kMds[(b - r + 8) % 8]);
      s[c][r] = acc;
    }
}

void permuteXor(State s) {
  for (int v = 0; v < kRounds; ++v) {
    for (int c = 0; c < kCols; ++c) s[c][0] ^= static_cast<uint8_t>((c << 4) ^ v);
    subShiftMix(s);
  }
}

void permuteAdd(State s) {
  for (int v = 0; v < kRounds; ++v) {
    for (int c = 0; c < kCols; ++c) {
      uint64_t w = 0;
      for (int r = 0; r < kRows; ++r) w |= static_cast<uint64_t>(s[c][r]) << (8 * r);
      // The column is one little-endian 64-bit number here, so carries pass from row to row and
      // the one out of the top is dropped; adding byte by byte would differ. Column 0 in round 0
      // adds 0x70F0F0F0F0F0F0F3.
      w += 0x00F0F0F0F0F0F0F3ULL ^ (static_cast<uint64_t>(((kCols - 1 - c) << 4) ^ v) << 56);
      for (int r = 0; r < kRows; ++r) s[c][r] = static_cast<uint8_t>(w >> (8 * r));
    }
    subShiftMix(s);
  }
}

void kupyna256(const uint8_t* msg, size_t len, uint8_t out[32]) {
  State h = {};
  h[0][0] = 64;
  std::vector<uint8_t> m(msg, msg + len);
  // Padding is 0x80, zeros until 12 bytes are left in the block, then the bit count,
  // little-endian. A 16-byte message grows to 17, 52 and 64 bytes, one block; a 52-byte one is
  // already at 53 after the 0x80, so it fills two blocks.
  m.push_back(0x80);
  while ((m.size() + 12) % 64 != 0) m.push_back(0);
  const uint64_t bits = static_cast<uint64_t>(len) * 8;
  for (int i = 0; i < 12; ++i) m.push_back(i < 8 ? static_cast<uint8_t>(bits >> (8 * i)) : 0);
  for (size_t off = 0; off < m.size(); off += 64) {
    State p;
    State q;
    std::memcpy(q, m.data() + off, 64);
    for (int c = 0; c < kCols; ++c)
      for (int r = 0; r < kRows; ++r) p[c][r] = h[c][r] ^ q[c][r];
    // The block goes through both permutations, mixed with the state in p and alone in q. Both
    // results are XORed into the old state, so h must stay unchanged until then.
    permuteXor(p);
    permuteAdd(q);
    for (int c = 0; c < kCols; ++c)
      for (int r = 0; r < kRows; ++r) h[c][r] ^= p[c][r] ^ q[c][r];
  }
  State t;
  std::memcpy(t, h, 64);
  permuteXor(t);
  for (int c = 0; c < kCols; ++c)
    for (int r = 0; r < kRows; ++r) h[c][r] ^= t[c][r];
  std::memcpy(out, &h[4][0], 32);
}

}  // namespace naive

void NaiveKupyna256(benchmark::State& state) {
  const auto data = input(static_cast<size_t>(state.range(0)));
  uint8_t a[32];
  uint8_t b[32];
  // Both implementations hash the same input before the timing starts, and a speed is reported
  // just when their digests match.
  naive::kupyna256(data.data(), data.size(), a);
  ze::engine::Kupyna k(32);
  k.update(data.data(), data.size());
  k.final(b);
  if (std::memcmp(a, b, 32) != 0) return state.SkipWithError("straightforward Kupyna disagrees");
  for (auto _ : state) {
    naive::kupyna256(data.data(), data.size(), a);
    benchmark::DoNotOptimize(a);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void TableKupyna256(benchmark::State& state) {
  const auto data = input(static_cast<size_t>(state.range(0)));
  uint8_t out[32];
  for (auto _ : state) {
    // A fresh object per pass puts its setup into the timing, as the straightforward version also
    // builds its state on each call.
    ze::engine::Kupyna k(32);
    k.update(data.data(), data.size());
    k.final(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(NaiveKupyna256)->Arg(16)->Arg(1 << 20);
BENCHMARK(TableKupyna256)->Arg(16)->Arg(1 << 20);

}  // namespace
