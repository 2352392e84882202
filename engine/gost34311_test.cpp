#include "gost34311.h"

#include <gtest/gtest.h>

#include "sym_test_support.h"

namespace ze::engine {
namespace {

using test::Bytes;
using test::hex;
using test::norm;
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

}  // namespace
}  // namespace ze::engine
