/*
 * Pins the encoders to literal DER bytes, then feeds their output to the decoders and compares the
 * values that come back. A table of malformed inputs then goes through the same decoders, with
 * output buffers prefilled so that a stray write shows up.
 */
#include "cipher_params.h"

#include <cstring>

#include <gtest/gtest.h>

#include "sbox.h"
#include "sym_test_support.h"

namespace ze::engine {
namespace {

using test::Bytes;
using test::hex;
using test::unhex;

TEST(CipherParams, GostParamsRoundTripWithAndWithoutDke) {
  const Bytes iv = unhex("0102030405060708");
  uint8_t der[kGostParamsDerSize];
  encodeGost28147Params(iv.data(), dke1Packed().data(), der);
  // 0x4c is 76: 10 bytes for the IV with its header and 66 for the dke, whose length 64 is 0x40.
  EXPECT_EQ("304c04080102030405060708" "0440" + hex(dke1Packed().data(), 64), hex(der, sizeof der));

  uint8_t gotIv[8] = {};
  uint8_t gotDke[64] = {};
  bool hasDke = false;
  ASSERT_TRUE(decodeGost28147Params(der, sizeof der, gotIv, gotDke, &hasDke));
  EXPECT_TRUE(hasDke);
  EXPECT_EQ(hex(iv), hex(gotIv, 8));
  EXPECT_EQ(0, memcmp(gotDke, dke1Packed().data(), 64));

  // Written by hand, as the encoder always adds a dke. hasDke is still true from the decode above,
  // so the check below proves that the decoder clears it.
  const Bytes ivOnly = unhex("300a04080102030405060708");
  ASSERT_TRUE(decodeGost28147Params(ivOnly.data(), ivOnly.size(), gotIv, gotDke, &hasDke));
  EXPECT_FALSE(hasDke);
}

TEST(CipherParams, KalynaParamsRoundTrip) {
  const Bytes iv = test::counting(32, 0xa0);
  uint8_t der[kKalynaParamsDerSize];
  encodeKalynaParams(iv.data(), der);
  // 0x22 is 34, the 32 IV bytes and their two-byte header.
  EXPECT_EQ("30220420" + hex(iv), hex(der, sizeof der));
  uint8_t got[32] = {};
  ASSERT_TRUE(decodeKalynaParams(der, sizeof der, got));
  EXPECT_EQ(hex(iv), hex(got, 32));
}

// Every malformed form is refused and leaves the caller's buffers untouched.
TEST(CipherParams, MalformedParametersAreRefused) {
  const std::string iv8 = "0102030405060708";
  const std::string iv32 = hex(test::counting(32));
  const std::string dke = hex(dke1Packed().data(), 64);
  // Outer lengths match the contents unless the length itself is under test, so a case is not
  // refused for the wrong reason: with a dke of 63 bytes, 10 + 65 = 75 = 0x4b. Two hex digits make
  // a byte, so substr(2) drops one.
  struct Case {
    const char* what;
    bool kalyna;
    std::string der;
  } const cases[] = {
      {"empty", false, ""},
      {"bare octet string", false, "0408" + iv8},
      {"iv of 7 bytes", false, "3009040701020304050607"},
      {"iv of 9 bytes", false, "300b040901020304050607080a"},
      {"dke of 63 bytes", false, "304b0408" + iv8 + "043f" + dke.substr(2)},
      {"trailing byte inside", false, "304d0408" + iv8 + "0440" + dke + "00"},
      {"trailing byte outside", false, "304c0408" + iv8 + "0440" + dke + "00"},
      {"long length form", false, "30810a0408" + iv8},
      {"length past the end", false, "300c0408" + iv8},
      {"wrong inner tag", false, "300a0308" + iv8},
      {"kalyna bare octet string", true, "0420" + iv32},
      {"kalyna iv of 16 bytes", true, "30120410" + iv32.substr(0, 32)},
      {"kalyna with dke", true, "30640420" + iv32 + "0440" + dke},
      {"kalyna truncated", true, "30220420" + iv32.substr(0, 62)},
  };
  for (const Case& c : cases) {
    const Bytes der = unhex(c.der);
    uint8_t iv[32];
    uint8_t sbox[64];
    // The 0xee fill prints as a run of 'e', two per byte, which the comparisons below expect
    // unchanged.
    memset(iv, 0xee, sizeof iv);
    memset(sbox, 0xee, sizeof sbox);
    bool hasDke = false;
    // Only the GOST decoder receives sbox, so for Kalyna rows its check holds by itself.
    const bool ok = c.kalyna ? decodeKalynaParams(der.data(), der.size(), iv)
                             : decodeGost28147Params(der.data(), der.size(), iv, sbox, &hasDke);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(std::string(64, 'e'), hex(iv, 32)) << c.what;
    EXPECT_EQ(std::string(128, 'e'), hex(sbox, 64)) << c.what;
  }
}

}  // namespace
}  // namespace ze::engine
