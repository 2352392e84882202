/*
 * Checks the packed and unpacked S-box forms against each other and against two known rows.
 */
#include <cstring>

#include "sbox.h"

#include <gtest/gtest.h>

namespace ze::engine {
namespace {

TEST(Sbox, UnpackedDke1HasItsFirstAndLastRows) {
  uint8_t u[128];
  unpackSbox(dke1Packed().data(), u);
  const uint8_t row0[16] = {0xA, 0x9, 0xD, 0x6, 0xE, 0xB, 0x4, 0x5, 0xF, 0x1, 0x3, 0xC, 0x7, 0x0, 0x8, 0x2};
  const uint8_t row7[16] = {0x1, 0x2, 0x3, 0xE, 0x6, 0xD, 0xB, 0x8, 0xF, 0xA, 0xC, 0x5, 0x7, 0x9, 0x0, 0x4};
  EXPECT_EQ(0, memcmp(u, row0, 16));
  // Rows are 16 bytes each, so the last of eight starts at 7 * 16 = 112.
  EXPECT_EQ(0, memcmp(u + 112, row7, 16));
}

TEST(Sbox, PackIsTheInverseOfUnpack) {
  for (const PackedSbox* s : {&dke1Packed(), &testParamPacked()}) {
    uint8_t u[128];
    uint8_t p[64];
    unpackSbox(s->data(), u);
    // Packing halves 128 entries to 64 bytes, which needs each entry to fit in four bits.
    for (uint8_t v : u) EXPECT_LT(v, 16);
    packSbox(u, p);
    EXPECT_EQ(0, memcmp(p, s->data(), 64));
  }
}

}  // namespace
}  // namespace ze::engine
