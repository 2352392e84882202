// DSTU 4145 sign and verify on M257 and M431, and stock OpenSSL ECDSA on
// sect283r1 and sect409r1 (binary curves of like size) in the same run.
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "dstu4145.h"
#include "dstu4145_field.h"
#include "engine_test_env.h"

namespace {

using namespace ze::engine::dstu4145;

// The one digest that the sign and verify benchmarks share, so the algorithms get the same input.
const unsigned char kHash[32] = {0x68, 0x45, 0x21, 0x4b, 0x63, 0x28, 0x8a, 0x83, 0x2a, 0x77, 0x2e,
                                 0x1f, 0xe6, 0xcb, 0x6c, 0x7d, 0x35, 0x28, 0x56, 0x9e, 0x29, 0xa8,
                                 0xb3, 0x58, 0x43, 0x70, 0xfd, 0xc6, 0x5f, 0x47, 0x42, 0x42};

// A key pair and one signature on a named curve. Members are set up in the order of declaration,
// so g must stay above q, whose point is created from the group; in the same way the group is
// freed after the point. The constructor then runs in a fixed order: the private key is drawn, the
// public point computed from it, and the hash signed.
struct DstuFixture {
  EcGroupPtr g;
  BnPtr d{BN_new()}, h{BN_bin2bn(kHash, sizeof kHash, nullptr)}, r{BN_new()}, s{BN_new()};
  EcPointPtr q;
  BnCtxPtr ctx{BN_CTX_new()};
  explicit DstuFixture(int nid) : g(newNamedGroup(nid)), q(EC_POINT_new(g.get())) {
    randomPrivate(g.get(), d.get());
    publicFromPrivate(g.get(), d.get(), q.get(), ctx.get());
    sign(g.get(), d.get(), h.get(), nullptr, r.get(), s.get(), ctx.get());
  }
};

// Uses the key of the fixture and overwrites its r and s in each pass, so no allocation of results
// is timed here.
void DstuSign(benchmark::State& state) {
  DstuFixture f(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(sign(f.g.get(), f.d.get(), f.h.get(), nullptr, f.r.get(), f.s.get(), f.ctx.get()));
  state.SetItemsProcessed(state.iterations());
}

void DstuVerify(benchmark::State& state) {
  DstuFixture f(static_cast<int>(state.range(0)));
  // A signature that fails could be rejected early and give too short a time. No return is needed,
  // because after SkipWithError the loop below does not run.
  if (!verify(f.g.get(), f.q.get(), f.h.get(), f.r.get(), f.s.get(), f.ctx.get())) state.SkipWithError("bad signature");
  for (auto _ : state)
    benchmark::DoNotOptimize(verify(f.g.get(), f.q.get(), f.h.get(), f.r.get(), f.s.get(), f.ctx.get()));
  state.SetItemsProcessed(state.iterations());
}

// Owns the key and one signature and frees both, so it is used as a single local and not copied.
struct EcdsaFixture {
  EC_KEY* key;
  ECDSA_SIG* sig;
  explicit EcdsaFixture(int nid) : key(EC_KEY_new_by_curve_name(nid)) {
    EC_KEY_generate_key(key);
    sig = ECDSA_do_sign(kHash, sizeof kHash, key);
  }
  ~EcdsaFixture() {
    ECDSA_SIG_free(sig);
    EC_KEY_free(key);
  }
};

void EcdsaSign(benchmark::State& state) {
  EcdsaFixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // ECDSA_do_sign allocates a new signature each time, so its allocation and release are part of
    // the figure, unlike in DstuSign.
    ECDSA_SIG* s = ECDSA_do_sign(kHash, sizeof kHash, f.key);
    benchmark::DoNotOptimize(s);
    ECDSA_SIG_free(s);
  }
  state.SetItemsProcessed(state.iterations());
}

void EcdsaVerify(benchmark::State& state) {
  EcdsaFixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ECDSA_do_verify(kHash, sizeof kHash, f.sig, f.key));
  state.SetItemsProcessed(state.iterations());
}

// Decoding a compressed public key happens once per certificate read.
void DstuDecompress(benchmark::State& state) {
  DstuFixture f(static_cast<int>(state.range(0)));
  BnPtr x(BN_new());
  // Gets the compressed form of the public key once; the loop then rebuilds the full point from it
  // each time, writing over p.
  compressPoint(f.g.get(), f.q.get(), x.get(), f.ctx.get());
  EcPointPtr p(EC_POINT_new(f.g.get()));
  for (auto _ : state) benchmark::DoNotOptimize(decompressPoint(f.g.get(), x.get(), p.get(), f.ctx.get()));
  state.SetItemsProcessed(state.iterations());
}

// The same through OpenSSL's key interface: DSTU 4145 served by the engine
// (DER signature, byte order, context set-up included), ECDSA by OpenSSL.
struct EvpFixture {
  EVP_PKEY* key = nullptr;
  std::vector<unsigned char> sig;
  explicit EvpFixture(int nid) {
    // Picks the algorithm by curve number; the test relies on the identifiers of the DSTU curves
    // forming one unbroken range.
    const bool dstu = nid >= NID_uacurve0 && nid <= NID_uacurve9;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(dstu ? NID_dstu4145le : EVP_PKEY_EC, nullptr);
    // The chain stops at the first step that fails and leaves the key null, which in turn leaves
    // sig empty; the benchmarks test for that.
    if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
        (dstu ? EVP_PKEY_CTX_ctrl_str(ctx, "curve", OBJ_nid2sn(nid))
              : EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid)) == 1)
      EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    size_t len = 0;
    EVP_PKEY_CTX* s = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    // The first call, with no buffer, only asks for the largest possible size. The second one
    // signs and sets len to the real length, which can be shorter for a DER signature, so the
    // vector is cut to it.
    if (s != nullptr && EVP_PKEY_sign_init(s) == 1 && EVP_PKEY_sign(s, nullptr, &len, kHash, sizeof kHash) == 1) {
      sig.resize(len);
      if (EVP_PKEY_sign(s, sig.data(), &len, kHash, sizeof kHash) == 1) sig.resize(len);
    }
    EVP_PKEY_CTX_free(s);
  }
  ~EvpFixture() { EVP_PKEY_free(key); }
};

void EvpSign(benchmark::State& state) {
  // Checked before the fixture is built, because making a DSTU key needs the engine.
  if (ze::engine::test::zeEngine() == nullptr) return state.SkipWithError("no engine");
  EvpFixture f(static_cast<int>(state.range(0)));
  if (f.sig.empty()) return state.SkipWithError("no key");
  // The stored signature was cut to its own length, and a later DER signature can be a few bytes
  // longer, hence the spare room.
  std::vector<unsigned char> sig(f.sig.size() + 8);
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.key, nullptr);
    // Set again in each pass: the call reads it as the buffer size and overwrites it with the
    // length written.
    size_t len = sig.size();
    benchmark::DoNotOptimize(EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, sig.data(), &len, kHash, sizeof kHash));
    EVP_PKEY_CTX_free(ctx);
  }
  state.SetItemsProcessed(state.iterations());
}

void EvpVerify(benchmark::State& state) {
  if (ze::engine::test::zeEngine() == nullptr) return state.SkipWithError("no engine");
  EvpFixture f(static_cast<int>(state.range(0)));
  if (f.sig.empty()) return state.SkipWithError("no key");
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.key, nullptr);
    benchmark::DoNotOptimize(EVP_PKEY_verify_init(ctx) == 1 &&
                             EVP_PKEY_verify(ctx, f.sig.data(), f.sig.size(), kHash, sizeof kHash) == 1);
    EVP_PKEY_CTX_free(ctx);
  }
  state.SetItemsProcessed(state.iterations());
}

// One multiply-and-reduce in the field: the engine's own (range(1): 0 portable,
// 1 carry-less multiply) beside OpenSSL's generic BN_GF2m_mod_mul_arr.
void FieldMul(benchmark::State& state) {
  const NamedCurve* c = namedCurveByNid(static_cast<int>(state.range(0)));
  using Mul = ze::engine::dstu4145::gf2m::FieldOps::Mul;
  ze::engine::dstu4145::gf2m::FieldOps ops(c->field, state.range(1) ? Mul::Clmul : Mul::Portable);
  // Without this check a processor lacking the instruction would have its portable time listed
  // under the carry-less label.
  if (state.range(1) && !ops.usesClmul()) return state.SkipWithError("no carry-less multiply");
  ze::engine::dstu4145::gf2m::Elem a{}, b{};
  BnPtr x(BN_new());
  // At most m random bits make a polynomial of degree below m, which is already a reduced field
  // element.
  BN_rand(x.get(), c->field.m, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  ops.fromBn(a, x.get());
  BN_rand(x.get(), c->field.m, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  ops.fromBn(b, x.get());
  for (auto _ : state) {
    // The product goes back in as the next factor, so each multiplication waits for the one before
    // and the compiler cannot drop any.
    ops.mul(a, a, b);
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
}

void FieldMulGeneric(benchmark::State& state) {
  const NamedCurve* c = namedCurveByNid(static_cast<int>(state.range(0)));
  const Field& f = c->field;
  // OpenSSL wants the exponents of the reduction polynomial in falling order, closed by -1. A
  // trinomial gives m, k, 0, -1, and the two values after that are not read; a pentanomial gives
  // m, l, j, k, 0, -1.
  const int arr[6] = {f.m, f.isTrinomial() ? f.k : f.l, f.isTrinomial() ? 0 : f.j, f.isTrinomial() ? -1 : f.k, 0, -1};
  BnPtr a(BN_new()), b(BN_new());
  BnCtxPtr ctx(BN_CTX_new());
  BN_rand(a.get(), f.m, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_rand(b.get(), f.m, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  // Also feeds the product back into a, to match the chain in FieldMul.
  for (auto _ : state) benchmark::DoNotOptimize(BN_GF2m_mod_mul_arr(a.get(), a.get(), b.get(), arr, ctx.get()));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The second argument selects the method, so each field is listed with the carry-less multiply
// first and the portable one after it.
BENCHMARK(FieldMul)->Args({NID_uacurve6, 1})->Args({NID_uacurve6, 0})->Args({NID_uacurve9, 1})->Args({NID_uacurve9, 0});
BENCHMARK(FieldMulGeneric)->Arg(NID_uacurve6)->Arg(NID_uacurve9);
// Each DSTU curve is followed by the OpenSSL curve of like size, so the figures to compare stand
// next to each other.
BENCHMARK(EvpSign)->Arg(NID_uacurve6)->Arg(NID_sect283r1)->Arg(NID_uacurve9)->Arg(NID_sect409r1);
BENCHMARK(EvpVerify)->Arg(NID_uacurve6)->Arg(NID_sect283r1)->Arg(NID_uacurve9)->Arg(NID_sect409r1);
BENCHMARK(DstuSign)->Arg(NID_uacurve6)->Arg(NID_uacurve9);
BENCHMARK(EcdsaSign)->Arg(NID_sect283r1)->Arg(NID_sect409r1);
BENCHMARK(DstuVerify)->Arg(NID_uacurve6)->Arg(NID_uacurve9);
BENCHMARK(EcdsaVerify)->Arg(NID_sect283r1)->Arg(NID_sect409r1);
BENCHMARK(DstuDecompress)->Arg(NID_uacurve6)->Arg(NID_uacurve9);
