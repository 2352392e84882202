/*
 * Checks the hash object directly: fixed digests at unusual lengths, the same result however the
 * input is cut, and the fallback after a refused length.
 */
#include "kupyna.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "sym_test_support.h"

namespace ze::engine {
namespace {

using test::Bytes;
using test::counting;
using test::hex;
using test::norm;

// The standard sizes go through the engine in the EVP tests; the plain
// interface also gives the non-standard lengths and input in pieces.
TEST(Kupyna, NonStandardLengths) {
  struct Case {
    unsigned bytes;
    size_t messageLength;
    // The two lengths sit on either side of the 32-byte limit, so both state sizes run. Each
    // message is exactly one block (64 and 128 bytes), which pushes the padding into a block of
    // its own.
    const char* digest;
  } const cases[] = {
      {6, 64, "2f6631239875"},
      {38, 128, "0a8cada32b979635657f256b15d5fca4a174de029f0b1b4387c878fcc1c00e8705d783fd7ffe"},
  };
  for (const auto& c : cases) {
    Kupyna k(c.bytes);
    const Bytes m = counting(c.messageLength);
    k.update(m.data(), m.size());
    Bytes out(c.bytes);
    k.final(out.data());
    EXPECT_EQ(norm(c.digest), hex(out));
  }
}

TEST(Kupyna, PiecesEqualOneCall) {
  const Bytes m = counting(300, 9);
  for (unsigned size : {32u, 48u, 64u}) {
    Kupyna k(size);
    k.update(m.data(), m.size());
    Bytes whole(size);
    k.final(whole.data());
    // The steps fall around both block sizes, so pieces end before, on and after a block boundary.
    for (size_t step : {1u, 63u, 64u, 65u, 127u, 128u}) {
      // final wipes the state, so the object must be restarted before each reuse.
      k.init(size);
      for (size_t i = 0; i < m.size(); i += step) k.update(m.data() + i, std::min(step, m.size() - i));
      Bytes out(size);
      k.final(out.data());
      EXPECT_EQ(hex(whole), hex(out)) << size << " step " << step;
    }
  }
}

TEST(Kupyna, RejectsLengthsOutsideOneTo64Bytes) {
  Kupyna k;
  EXPECT_FALSE(k.init(0));
  EXPECT_FALSE(k.init(65));
  EXPECT_EQ(32u, k.size());
  EXPECT_TRUE(k.init(64));
  EXPECT_EQ(128u, k.blockSize());
}

}  // namespace
}  // namespace ze::engine
