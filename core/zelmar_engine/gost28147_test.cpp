// GOST 28147: S-boxes and the MAC (computed here), ECB through the engine.
#include "zex/gost28147.h"

#include <gtest/gtest.h>

#include "hex_test_util.h"

#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "zex/default_keys.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

using zex_test::fromHex;
using zex_test::toHex;


// The sum is cut to a byte, so values past 0xff would wrap to 0. counting(0x40, 32) gives 0x40 up
// to 0x5f.
std::vector<uint8_t> counting(uint8_t first, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}


// Rows of the GOST 34.311 test S-box, unpacked.
std::vector<uint8_t> testParamSbox() {
  // Each character is one hex digit and becomes one byte of value 0 to 15, so 8 rows of 16 digits
  // give the 128-byte unpacked form. The first row starts as 4, 10, 9, 2.
  const char* rows[8] = {"4a92d80e6b1c7f53", "eb4c6dfa23810759", "581da342efc7609b", "7da1089fe46cb253",
                         "6c715fd84a9e03b2", "4ba0721d36859cfe", "db413f590ae7682c", "1fd057a4923e6b8c"};
  std::vector<uint8_t> s;
  for (const char* r : rows)
    for (const char* c = r; *c; ++c) s.push_back(static_cast<uint8_t>(std::stoi(std::string(1, *c), nullptr, 16)));
  return s;
}

// testSbox picks between the table of testParamSbox() and a null table pointer.
struct MacCase {
  const char* name;
  std::vector<uint8_t> key;
  std::vector<uint8_t> data;
  bool testSbox;
  // Hex text of the first four of the eight MAC bytes; the last four are compared just between the
  // maker and the one-shot function.
  const char* first4;
};

TEST(Gost28147Mac, PublishedVectors) {
  const MacCase cases[] = {
      {"dke1 key 00..1f", counting(0, 32), fromHex("0001020304050607f1f2f3f4f5f6f7f8"), false, "0bc0954e"},
      {"dke1 24 bytes", fromHex("0100000002000000030000000400000005000000060000000700000008000000"), counting(1, 24),
       false, "fcca609a"},
      {"test s-box", fromHex("0100000002000000030000000400000005000000060000000700000008000000"),
       fromHex("d1ce841aa50de523b0ab76646f0d1ee8ae02aa0c4e8eafb3"), true, "7e4a9667"},
      {"dke1 kek, 32 bytes", fromHex("3125319749c5edbdc55d5187410e3e238266e4fb96f0988b92003f3b824a493a"),
       fromHex("3132333435363738393031323334353637383930313233343536373839303132"), false, "cf60f601"},
  };
  const std::vector<uint8_t> sbox = testParamSbox();
  for (const MacCase& c : cases) {
    SCOPED_TRACE(c.name);
    TZeXImitMaker maker(c.key.data(), c.testSbox ? sbox.data() : nullptr);
    maker.begin();
    ASSERT_EQ(maker.update(c.data.data(), c.data.size()), ZEX_OK);
    uint8_t mac[8];
    maker.get(mac);
    EXPECT_EQ(toHex(mac, 4), c.first4);
    if (!c.testSbox) {
      // The one-shot function takes no table, so this comparison is limited to the cases run with
      // a null one. Its last argument is both the starting state and the result, so it has to be
      // zero to match a maker after begin().
      uint8_t oneShot[8] = {};
      ZeX_makeImitDS(c.data.data(), c.data.size(), c.key.data(), oneShot);
      EXPECT_EQ(toHex(oneShot, 8), toHex(mac, 8));
    }
  }
}

TEST(Gost28147Mac, PaddingEmptyInputAndRepeatedGet) {
  const auto key = counting(0x40, 32);
  const auto data = counting(1, 9);
  std::vector<uint8_t> padded = data;
  // The 9 data bytes stay in front and 7 zero bytes follow, which makes two full blocks of 8.
  padded.resize(16, 0);
  uint8_t a[8] = {}, b[8] = {};
  ZeX_makeImitDS(data.data(), data.size(), key.data(), a);
  ZeX_makeImitDS(padded.data(), padded.size(), key.data(), b);
  EXPECT_EQ(0, std::memcmp(a, b, 8)) << "a 9-byte tail is zero-padded";

  // The start is not zero, so a call that resets the state would be noticed too.
  uint8_t start[8] = {1, 2, 3, 4, 5, 6, 7, 8}, state[8];
  std::memcpy(state, start, 8);
  ZeX_makeImitDS(nullptr, 0, key.data(), state);
  EXPECT_EQ(0, std::memcmp(state, start, 8)) << "no data leaves the state";

  TZeXImitMaker maker(key.data(), nullptr);
  maker.begin();
  // With no update after begin() the state is still zero, and get must return it as it is.
  uint8_t empty[8];
  maker.get(empty);
  EXPECT_EQ(toHex(empty, 8), "0000000000000000");
  maker.update(data.data(), data.size());
  uint8_t first[8], second[8];
  maker.get(first);
  maker.get(second);
  EXPECT_NE(0, std::memcmp(first, second, 8)) << "a second get runs again from the new state";
}

// The block count was 16 bits: more than 65535 blocks must all be processed.
TEST(Gost28147Mac, LongInputProcessesEveryBlock) {
  // 65537 is 0x10001: its low 16 bits are 1, so a count cut to 16 bits would process a single
  // block without any error.
  const size_t blocks = 65537;
  std::vector<uint8_t> data(blocks * 8);
  // Neighbouring blocks differ (block 0 starts with 3, block 1 with 59), so a skipped block would
  // change the result.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  const auto key = counting(0, 32);
  uint8_t whole[8] = {};
  ZeX_makeImit(data.data(), blocks, key.data(), whole);

  // The first call leaves its state in chained and the second goes on from it: 65535 blocks, then
  // the last 2 from byte offset 524280. Splitting the input at a block boundary must not change
  // the MAC.
  uint8_t chained[8] = {};
  ZeX_makeImit(data.data(), 65535, key.data(), chained);
  ZeX_makeImit(data.data() + 65535 * 8, 2, key.data(), chained);
  EXPECT_EQ(toHex(whole, 8), toHex(chained, 8));

  uint8_t truncated[8] = {};
  ZeX_makeImit(data.data(), 1, key.data(), truncated);  // what a 16-bit count of 65537 would give
  EXPECT_NE(toHex(whole, 8), toHex(truncated, 8));
}

TEST(Gost28147Sbox, PackingOfTheDefaultAndOldPds) {
  // Unpacked, a table is 8 rows of 16 values with one value per byte, 128 bytes. Packed, two
  // values share a byte, 64 bytes. Row 7 therefore starts at 7 * 16 = 112.
  uint8_t unpacked[128];
  unpackSblockData(getDefSBlock1(), unpacked);
  const uint8_t row0[16] = {0xA, 0x9, 0xD, 0x6, 0xE, 0xB, 0x4, 0x5, 0xF, 0x1, 0x3, 0xC, 0x7, 0x0, 0x8, 0x2};
  const uint8_t row7[16] = {0x1, 0x2, 0x3, 0xE, 0x6, 0xD, 0xB, 0x8, 0xF, 0xA, 0xC, 0x5, 0x7, 0x9, 0x0, 0x4};
  EXPECT_EQ(0, std::memcmp(unpacked, row0, 16));
  EXPECT_EQ(0, std::memcmp(unpacked + 112, row7, 16));
  uint8_t repacked[64];
  packSblockData(repacked, unpacked);
  EXPECT_EQ(0, std::memcmp(repacked, getDefSBlock1(), 64));

  // The setter changes a table that outlives this test, so its bytes are copied first and put back
  // at the end. The flag tells the form: true for the packed 64 bytes, false for the unpacked 128.
  uint8_t original[128];
  std::memcpy(original, ZeX_GetOldPDS(false), 128);
  EXPECT_EQ(ZeX_GetOldPDS(false)[0], 0x6);
  ZeX_SetOldPDS(getDefSBlock1(), true);
  EXPECT_EQ(0, std::memcmp(ZeX_GetOldPDS(true), getDefSBlock1(), 64));
  ZeX_SetOldPDS(original, false);
  EXPECT_EQ(0, std::memcmp(ZeX_GetOldPDS(false), original, 128));
}

TEST(Gost28147Sbox, EncodedSize) {
  // Pairs of a size and that size rounded up to whole 8-byte blocks: 0 stays 0, and 8 gets no
  // extra block.
  const size_t cases[][2] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}};
  for (const auto& c : cases) EXPECT_EQ(calcEncodedSize(c[0]), c[1]) << c[0];
}

// ---- Through the engine ---------------------------------------------------------

class Gost28147Ecb : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below can rely on the cipher
    // being there.
    if (!zexCipherByNid(zexNid(zexobj::dstu28147_ecb))) GTEST_SKIP() << "the engine has no GOST 28147 ECB cipher yet";
  }
};

TEST_F(Gost28147Ecb, VectorsWithTheDefaultSbox) {
  struct {
    std::vector<uint8_t> key, plain;
    const char* cipher;
  } cases[] = {
      {counting(0, 32), fromHex("0001020304050607f1f2f3f4f5f6f7f8"), "e393a17df2b6de6f2086d8230c277432"},
      {fromHex("0100000002000000030000000400000005000000060000000700000008000000"), counting(1, 24),
       "acea2a4d4b9c210de7ef2b7eac7611d0400a224f2d3df4b3"},
  };
  for (auto& c : cases) {
    // The cipher works in place, so it gets a copy and c.plain stays for the comparison after
    // decoding.
    std::vector<uint8_t> data = c.plain;
    ASSERT_EQ(Gost28147ecb(1, data.data(), data.size(), c.key.data(), getDefSBlock1()), ZEX_OK);
    EXPECT_EQ(toHex(data.data(), data.size()), c.cipher);

    TCGost28147ECBCipher pair;
    ASSERT_EQ(pair.initialize(c.key.data(), getDefSBlock1()), ZEX_OK);
    ASSERT_EQ(pair.decode(data.data(), data.size()), ZEX_OK);
    EXPECT_EQ(data, c.plain);
  }
}

TEST_F(Gost28147Ecb, PartialBlockIsRefusedUntouched) {
  // 12 bytes are a block and a half. The three interfaces get the same buffer in turn, so the one
  // comparison at the end covers them all, and even the full first block must stay as it was.
  std::vector<uint8_t> data = counting(1, 12);
  const std::vector<uint8_t> before = data;
  EXPECT_EQ(Gost28147ecb(1, data.data(), data.size(), nullptr, nullptr), ZEX_E_CRYPTO_OPERATION);
  TCGost28147ECBCipher pair;
  ASSERT_EQ(pair.initialize(nullptr, nullptr), ZEX_OK);
  EXPECT_EQ(pair.encode(data.data(), data.size()), ZEX_E_CRYPTO_OPERATION);
  TZeXG28147Cipher object(zexNid(zexobj::dstu28147_ecb));
  object.setMode(1);
  EXPECT_EQ(object.cipher(data.data(), data.size()), ZEX_E_CRYPTO_OPERATION);
  EXPECT_EQ(data, before);
}

TEST_F(Gost28147Ecb, CipherObjectWithoutKeyUsesTheDefaultKey) {
  const int nid = zexNid(zexobj::dstu28147_ecb);
  std::vector<uint8_t> viaObject = counting(1, 16), viaDefault = viaObject, viaExplicit = viaObject;
  TZeXG28147Cipher cipher(nid);
  cipher.setSblock(getDefSBlock1());
  cipher.setMode(1);
  ASSERT_EQ(cipher.cipher(viaObject.data(), viaObject.size()), ZEX_OK);
  ASSERT_EQ(Gost28147ecb(1, viaDefault.data(), viaDefault.size(), nullptr, getDefSBlock1()), ZEX_OK);
  ASSERT_EQ(Gost28147ecb(1, viaExplicit.data(), viaExplicit.size(), zexDefaultCipherKey(), getDefSBlock1()), ZEX_OK);
  EXPECT_EQ(viaObject, viaDefault);
  EXPECT_EQ(viaObject, viaExplicit);
  // Rules out that the three results agree because none of the calls changed the data.
  EXPECT_NE(viaObject, counting(1, 16));
}

TEST(Gost28147Cipher, WithoutCipherOrContext) {
  // Nid 0 names no cipher. The test stands outside the fixture, so it also runs where the engine
  // has no ECB cipher.
  TZeXCipher none(0);
  uint8_t block[8] = {};
  EXPECT_EQ(none.cipher(block, 8), ZEX_E_NOT_INITIALIZED);
  EXPECT_EQ(none.initCtx(1), ZEX_E_NOT_INITIALIZED);
  EXPECT_EQ(none.init(NID_undef, nullptr, 1, nullptr), ZEX_E_UNSUPPORTED_ALGORITHM);
  TCGost28147ECBCipher pair;
  EXPECT_FALSE(pair.initialized());
  EXPECT_EQ(pair.encode(block, 8), ZEX_E_NOT_INITIALIZED);
}

}  // namespace
