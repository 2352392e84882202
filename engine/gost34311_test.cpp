#include "gost34311.h"

#include <algorithm>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "sym_test_support.h"

namespace ze::engine {
namespace {

using test::Bytes;
using test::hex;
using test::norm;
using test::randomPackedSbox;
using test::unhex;

// The digest with published vectors goes through the engine in the EVP tests;
// here are the cases only the plain interface reaches: a start vector and
// input fed in pieces.
struct StartVectorCase {
  const char* message;
  const char* startVector;
  const char* digest;
};

const StartVectorCase kStartVectorCases[] = {
    {"ad26f436f0b627880038727d22e02c97d081ef85260fc96718395091ce224dd7", "",
     "02d7e8a3c111788bb1b8a489c5e330288728f1c308c2cec08e09265bfa395599"},
    {"cd944dc9951b5e1eea4a9ebca4e30e4568d48f640d9b228e2df398f767b4eaab",
     "975ad259b935b5c492e24dd1cc24e0ee8c4c11255c5aa3244119cc3386b10b0a",
     "30667bae2a36245ce8abd0e8f84812df7ffd7dfee6289ef6d79624d709f97208"},
    {"9f4f3dfc4dfe5d7b425ece1fb62c81f3795e746d72ee40139e8691d9e4abc889632959d73e0bf139cd71813ebee679e930",
     "975ad259b935b5c492e24dd1cc24e0ee8c4c11255c5aa3244119cc3386b10b0a",
     "9d82d03e369b476ecc15cc8b9c73906cd395b63825b5b667a6cb62013788be30"},
};

TEST(Gost34311, StartVectorVectors) {
  for (const auto& c : kStartVectorCases) {
    const Bytes m = unhex(c.message);
    const Bytes sv = unhex(c.startVector);
    Gost34311 h;
    h.init(dke1Packed().data(), sv.empty() ? nullptr : sv.data());
    h.update(m.data(), m.size());
    uint8_t out[32];
    h.final(out);
    EXPECT_EQ(norm(c.digest), hex(out, 32)) << c.message;
  }
}

TEST(Gost34311, PiecesEqualOneCallAndSboxIsKeptOnRestart) {
  const Bytes m = test::counting(100, 3);
  Gost34311 h;
  h.init(testParamPacked().data());
  h.update(m.data(), m.size());
  uint8_t whole[32];
  h.final(whole);
  for (size_t step : {1u, 7u, 31u, 32u, 33u}) {
    h.init();  // keeps the test S-box
    for (size_t i = 0; i < m.size(); i += step) h.update(m.data() + i, std::min(step, m.size() - i));
    uint8_t out[32];
    h.final(out);
    EXPECT_EQ(hex(whole, 32), hex(out, 32)) << "step " << step;
  }
  EXPECT_EQ(0, memcmp(h.sbox(), testParamPacked().data(), 64));
}


// GOST 34.311 written byte by byte from the standard over the single-block
// cipher: the word-wise, interleaved hash must agree with it everywhere.
namespace plain {

struct State {
  uint8_t h[32] = {};
  uint8_t sigma[32] = {};
  uint64_t total = 0;
};

void transformA(uint8_t y[32]) {
  uint8_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = y[i] ^ y[8 + i];
  memmove(y, y + 8, 24);
  memcpy(y + 24, t, 8);
}

void psi(uint8_t y[32]) {
  const uint8_t lo = y[0] ^ y[2] ^ y[4] ^ y[6] ^ y[24] ^ y[30];
  const uint8_t hi = y[1] ^ y[3] ^ y[5] ^ y[7] ^ y[25] ^ y[31];
  memmove(y, y + 2, 30);
  y[30] = lo;
  y[31] = hi;
}

void step(const Gost28147Tables& tab, uint8_t h[32], const uint8_t m[32]) {
  static const uint8_t c3[32] = {0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0xff,
                                 0x00, 0xff, 0x00, 0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00,
                                 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff};
  uint8_t u[32], v[32], s[32];
  memcpy(u, h, 32);
  memcpy(v, m, 32);
  for (int j = 0; j < 4; ++j) {
    if (j > 0) {
      transformA(u);
      if (j == 2)
        for (int i = 0; i < 32; ++i) u[i] ^= c3[i];
      transformA(v);
      transformA(v);
    }
    uint8_t w[32], k[32];
    for (int i = 0; i < 32; ++i) w[i] = u[i] ^ v[i];
    for (int i = 0; i < 4; ++i)
      for (int t = 0; t < 8; ++t) k[i + 4 * t] = w[8 * i + t];
    uint32_t key[8];
    for (int i = 0; i < 8; ++i)
      key[i] = uint32_t(k[4 * i]) | uint32_t(k[4 * i + 1]) << 8 | uint32_t(k[4 * i + 2]) << 16 |
               uint32_t(k[4 * i + 3]) << 24;
    uint32_t n1 = 0, n2 = 0;
    for (int i = 3; i >= 0; --i) {
      n1 = n1 << 8 | h[8 * j + i];
      n2 = n2 << 8 | h[8 * j + 4 + i];
    }
    gost28147Encrypt(tab, key, n1, n2);
    for (int i = 0; i < 4; ++i) {
      s[8 * j + i] = uint8_t(n1 >> (8 * i));
      s[8 * j + 4 + i] = uint8_t(n2 >> (8 * i));
    }
  }
  for (int i = 0; i < 12; ++i) psi(s);
  for (int i = 0; i < 32; ++i) s[i] ^= m[i];
  psi(s);
  for (int i = 0; i < 32; ++i) s[i] ^= h[i];
  for (int i = 0; i < 61; ++i) psi(s);
  memcpy(h, s, 32);
}

void add(uint8_t sum[32], const uint8_t b[32]) {
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    carry += unsigned(sum[i]) + b[i];
    sum[i] = uint8_t(carry);
    carry >>= 8;
  }
}

Bytes digest(const PackedSbox& sbox, const Bytes& start, const Bytes& msg) {
  Gost28147Tables tab;
  tab.expand(sbox.data());
  State st;
  if (!start.empty()) memcpy(st.h, start.data(), 32);
  size_t i = 0;
  uint8_t block[32];
  for (; i + 32 <= msg.size(); i += 32) {
    step(tab, st.h, msg.data() + i);
    add(st.sigma, msg.data() + i);
  }
  memset(block, 0, 32);
  if (i < msg.size()) {
    memcpy(block, msg.data() + i, msg.size() - i);
    step(tab, st.h, block);
    add(st.sigma, block);
  } else if (msg.empty()) {
    step(tab, st.h, block);
  }
  memset(block, 0, 32);
  const uint64_t bits = uint64_t(msg.size()) << 3;
  for (int b = 0; b < 8; ++b) block[b] = uint8_t(bits >> (8 * b));
  step(tab, st.h, block);
  step(tab, st.h, st.sigma);
  return Bytes(st.h, st.h + 32);
}

}  // namespace plain

// Lengths around every block edge, with both S-boxes and with a start vector;
// the input is pseudo-random so that carries in the sum and every byte of the
// mixing get exercised.
TEST(Gost34311, AgreesWithByteWiseReferenceOnRandomInput) {
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return uint8_t(seed >> 24);
  };
  Bytes start(32);
  for (auto& b : start) b = next();
  for (const PackedSbox* sbox : {&dke1Packed(), &testParamPacked()}) {
    for (const Bytes& sv : {Bytes{}, start}) {
      for (size_t len : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 255u, 256u, 1000u}) {
        Bytes m(len);
        for (auto& b : m) b = next();
        if (len == 64) std::fill(m.begin(), m.end(), 0xff);  // carries through the whole sum
        Gost34311 h;
        h.init(sbox->data(), sv.empty() ? nullptr : sv.data());
        h.update(m.data(), m.size());
        uint8_t out[32];
        h.final(out);
        EXPECT_EQ(hex(plain::digest(*sbox, sv, m)), hex(out, 32))
            << "length " << len << (sv.empty() ? "" : " with start vector")
            << (sbox == &dke1Packed() ? " dke1" : " test S-box");
      }
    }
  }
}

// The object is copied as bytes by OpenSSL (context copies, HMAC): a copy made
// mid-stream must carry on exactly like the original, with either S-box, and
// going back to DKE No.1 after another S-box must give DKE No.1 digests again.
TEST(Gost34311, CopiesCarryOnAndDefaultSboxComesBack) {
  const Bytes m = test::counting(77, 9);
  for (const PackedSbox* sbox : {&dke1Packed(), &testParamPacked()}) {
    Gost34311 a;
    a.init(sbox->data());
    a.update(m.data(), 40);
    Gost34311 b;
    memcpy(static_cast<void*>(&b), &a, sizeof a);
    a.update(m.data() + 40, m.size() - 40);
    b.update(m.data() + 40, m.size() - 40);
    uint8_t da[32], db[32];
    a.final(da);
    b.final(db);
    EXPECT_EQ(hex(da, 32), hex(db, 32));
    EXPECT_EQ(hex(plain::digest(*sbox, {}, m)), hex(da, 32));
    EXPECT_EQ(0, memcmp(a.sbox(), sbox->data(), 64));
  }
  Gost34311 h;
  h.init(testParamPacked().data());
  h.init(dke1Packed().data());
  h.update(m.data(), m.size());
  uint8_t out[32];
  h.final(out);
  EXPECT_EQ(hex(plain::digest(dke1Packed(), {}, m)), hex(out, 32));
  EXPECT_EQ(0, memcmp(h.sbox(), dke1Packed().data(), 64));
}

// The vector step (shuffled encryptions, mixing by lane masks) against the
// portable one on random states, blocks and S-boxes, chained so that each
// result feeds the next step.
TEST(Gost34311, VectorStepEqualsPortableStep) {
  if (!simd::available()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937_64 rng(0x34311);
  for (int round = 0; round < 50; ++round) {
    const PackedSbox random = randomPackedSbox(rng);
    Gost28147Tables tab;
    tab.expand(round == 0 ? dke1Packed().data() : random.data());
    uint64_t portable[4];
    for (auto& w : portable) w = rng();
    uint64_t vector[4];
    std::memcpy(vector, portable, sizeof vector);
    for (int i = 0; i < 40; ++i) {
      uint64_t m[4];
      for (auto& w : m) w = rng();
      gost34311Step(false, tab, portable, m);
      gost34311Step(true, tab, vector, m);
      ASSERT_EQ(0, std::memcmp(portable, vector, sizeof vector)) << "S-box " << round << " step " << i;
    }
  }
}

}  // namespace
}  // namespace ze::engine
