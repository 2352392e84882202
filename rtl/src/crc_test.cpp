/*
 * Checks the checksum against fixed values and against itself when a text is cut in two.
 */
#include "zelrtl2/crc.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ZCrc32c, KnownValues) {
  const struct {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xE3069283u},
      {"a", 0xC1D04330u},
  };
  for (const auto& c : cases) EXPECT_EQ(zCrc32c(c.text, std::strlen(c.text)), c.crc) << c.text;
  // 32 zero bytes (RFC 3720 B.4).
  const uint8_t zeros[32] = {};
  EXPECT_EQ(zCrc32c(zeros, sizeof zeros), 0x8A9136AAu);
}

TEST(ZCrc32c, SeedChainsPieces) {
  const char* text = "123456789";
  // Cuts 0 and 9 leave one piece empty, so an empty piece must hand the seed back unchanged.
  for (size_t cut = 0; cut <= 9; ++cut)
    EXPECT_EQ(zCrc32c(text + cut, 9 - cut, zCrc32c(text, cut)), 0xE3069283u) << cut;
}

}  // namespace
