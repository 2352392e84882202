/*
 * Checks the GOST 28147 cipher first against fixed ciphertexts in ECB and CFB, then against
 * itself. The single-block routine is the yardstick: the many-block calls, the vector and lane
 * paths and the four-key routines must all reproduce what it gives one block at a time. Expected
 * CFB decryptions are built by hand from single-block encryptions. A CFB stream lives in a
 * register and a position that the caller owns and each call advances, so both are set back before
 * a new run. Checks that need AVX2 are left out where the CPU lacks it.
 */
#include "gost28147.h"

#include <algorithm>
#include <random>

#include <ostream>

#include <gtest/gtest.h>

#include "gost28147_lanes.h"
#include "sym_test_support.h"

namespace ze::engine {
namespace {

using test::Bytes;
using test::counting;
using test::hex;
using test::norm;
using test::randomPackedSbox;
using test::unhex;

struct BlockCase {
  const char* name;
  // The address of an object handed out by reference; it has to outlive the case table.
  const PackedSbox* sbox;
  const char* key;
  const char* iv;  // empty for ECB
  const char* plain;
  const char* cipher;
};
// Test names carry the case name; print that instead of the raw bytes.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }


// The ECB texts must be whole blocks, because the test walks them eight bytes at a time. CFB has
// no such limit: the CfbDke1Tail text is 22 bytes, two blocks and a tail of six.
const BlockCase kCases[] = {
    {"EcbDke1", &dke1Packed(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "0001020304050607f1f2f3f4f5f6f7f8", "e393a17df2b6de6f2086d8230c277432"},
    {"CfbDke1", &dke1Packed(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "f1f2f3f4f5f6f7f8", "0001020304050607f1f2f3f4f5f6f7f8", "2087da2008227235a919d76142e8ce65"},
    {"CfbDke1Tail", &dke1Packed(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "0706050403020100", "5a584356424e4d3c3e3f4153444647484a4b4c3a227c",
     "48c2484b45d6799d0da011cdd22b1b2881aea4f4124f"},
    {"EcbTestSbox", &testParamPacked(), "348724a4c1a67667153dde5933884250e3248c657d413b8c1c9ca09a56d968cf", "",
     "34c01533e37d1c56e9431604f57e37a18f90eb0333a33362", "863e78dd2d60d13ce38f0f691f68f7feb99bb76c3073142d"},
    {"CfbTestSbox", &testParamPacked(), "0100000002000000030000000400000005000000060000000700000008000000",
     "0300000003000000", "0102030405060708090a0b0c0d0e0f101112131415161718",
     "d1ce841aa50de523b0ab76646f0d1ee8ae02aa0c4e8eafb3"},
};

class Gost28147Vectors : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Gost28147Vectors, EncryptAndDecrypt) {
  const BlockCase& c = GetParam();
  Gost28147 g;
  g.setSbox(c.sbox->data());
  const Bytes key = unhex(c.key);
  g.setKey(key.data());
  const Bytes plain = unhex(c.plain);
  Bytes out(plain.size());
  Bytes back(plain.size());
  const bool ecb = *c.iv == 0;
  if (ecb) {
    for (size_t i = 0; i < plain.size(); i += 8) {
      g.encryptBlock(plain.data() + i, out.data() + i);
      // Decrypts what was just produced, not the listed ciphertext, so the round trip and the
      // known answer are two separate checks.
      g.decryptBlock(out.data() + i, back.data() + i);
    }
  } else {
    Bytes reg = unhex(c.iv);
    unsigned pos = 0;
    g.cfb(reg.data(), pos, plain.data(), out.data(), plain.size(), true);
    // Encryption has moved the register and the position on; decryption must start from the same
    // start value and from position 0 to meet the same gamma.
    reg = unhex(c.iv);
    pos = 0;
    g.cfb(reg.data(), pos, out.data(), back.data(), out.size(), false);
  }
  EXPECT_EQ(norm(c.cipher), hex(out));
  EXPECT_EQ(hex(plain), hex(back));
}

// The names come from the cases because gtest needs them unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Published, Gost28147Vectors, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// CFB carried across calls of every split must give the one-call result,
// including splits inside a block (the register keeps gamma and ciphertext).
TEST(Gost28147, CfbInPiecesEqualsOneCall) {
  Gost28147 g;
  const Bytes key = counting(32);
  g.setKey(key.data());
  // 61 bytes are seven blocks and five bytes, so the one-call result also ends inside a block.
  // With step 13 the calls take 13, 13, 13, 13 and 9 bytes, and the second one starts at byte 5 of
  // a block.
  const Bytes plain = counting(61, 7);
  const Bytes iv = unhex("0706050403020100");
  Bytes whole(plain.size());
  Bytes reg = iv;
  unsigned pos = 0;
  g.cfb(reg.data(), pos, plain.data(), whole.data(), plain.size(), true);
  for (size_t step : {1u, 3u, 5u, 8u, 13u}) {
    for (bool enc : {true, false}) {
      const Bytes& in = enc ? plain : whole;
      Bytes out(in.size());
      // Start value and position are reset once per run, not per piece: carrying them from call to
      // call is what is tested.
      reg = iv;
      pos = 0;
      for (size_t i = 0; i < in.size(); i += step)
        g.cfb(reg.data(), pos, in.data() + i, out.data() + i, std::min(step, in.size() - i), enc);
      EXPECT_EQ(hex(enc ? whole : plain), hex(out)) << "step " << step << " enc " << enc;
    }
  }
}


// The interleaved paths (8 and 4 blocks at a time, then single blocks) must
// give the single-block result for every count, in place and apart, with both
// S-boxes; CFB decryption also when split at odd points.
TEST(Gost28147, ManyBlocksAtOnceEqualOneAtATime) {
  for (const PackedSbox* sbox : {&dke1Packed(), &testParamPacked()}) {
    Gost28147 g;
    g.setSbox(sbox->data());
    const Bytes key = counting(32, 0x51);
    g.setKey(key.data());
    // The counts leave different remainders for the groups: 13 is 8 + 4 + 1, and 31 is three
    // eights, a four and three singles. Zero checks that an empty call is accepted.
    for (size_t blocks : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 13u, 16u, 17u, 31u, 100u}) {
      const Bytes plain = counting(8 * blocks, uint8_t(blocks * 37));
      Bytes oneByOne(plain.size());
      Bytes back(plain.size());
      for (size_t i = 0; i < plain.size(); i += 8) g.encryptBlock(plain.data() + i, oneByOne.data() + i);
      Bytes many(plain.size());
      g.encryptBlocks(plain.data(), many.data(), blocks);
      EXPECT_EQ(hex(oneByOne), hex(many)) << "encrypt " << blocks;
      g.decryptBlocks(many.data(), many.data(), blocks);  // in place
      EXPECT_EQ(hex(plain), hex(many)) << "decrypt " << blocks;

      // CFB decryption, gamma by gamma from the register.
      const Bytes iv = unhex("0102030405060708");
      // Here the plain bytes play the ciphertext. Each gamma is the encryption of the previous
      // ciphertext block, or of the start value for the first, so CFB decryption also uses the
      // block cipher forwards.
      Bytes expect(plain.size());
      uint8_t gamma[8];
      Bytes prev = iv;
      for (size_t i = 0; i < plain.size(); i += 8) {
        g.encryptBlock(prev.data(), gamma);
        for (int b = 0; b < 8; ++b) expect[i + b] = plain[i + b] ^ gamma[b];
        prev.assign(plain.begin() + long(i), plain.begin() + long(i) + 8);
      }
      // The full size makes the second call empty, 3 breaks inside the first block and 40 after
      // the fifth. With 13 blocks and split 3, the second call gets 101 bytes: five to finish the
      // block, then twelve whole blocks.
      for (size_t split : {plain.size(), size_t(3), size_t(40)}) {
        Bytes reg = iv;
        unsigned pos = 0;
        Bytes out = plain;  // in place
        const size_t first = std::min(split, out.size());
        g.cfb(reg.data(), pos, out.data(), out.data(), first, false);
        g.cfb(reg.data(), pos, out.data() + first, out.data() + first, out.size() - first, false);
        EXPECT_EQ(hex(expect), hex(out)) << "cfb " << blocks << " split " << split;
        if (!plain.empty()) {
          // After whole blocks the register must hold the last ciphertext block, even though
          // decrypting in place has overwritten it in the buffer.
          EXPECT_EQ(hex(prev), hex(reg)) << "register after " << blocks;
        }
      }
    }
  }
}

// The many-block paths (vector shuffles where the CPU has them, and the four
// table-driven lanes) against the single-block routine on random keys,
// S-boxes and data, for each mode and for counts around every group size.
struct FastPathCase {
  // Compared as text in the test body: whatever is not one of the two ECB names runs the CFB
  // branch.
  const char* mode;
  bool vectors;
};
// Has to stay in the namespace of FastPathCase, since gtest finds it through the argument's type.
void PrintTo(const FastPathCase& c, std::ostream* os) { *os << c.mode << (c.vectors ? " vectors" : " lanes"); }

class Gost28147FastPaths : public ::testing::TestWithParam<FastPathCase> {};

TEST_P(Gost28147FastPaths, AgreeWithOneBlockAtATimeOnRandomInput) {
  const FastPathCase c = GetParam();
  if (c.vectors && !simd::available()) GTEST_SKIP() << "no AVX2 on this CPU";
  const std::string mode = c.mode;
  // A fixed seed, so a failing input comes back on the next run.
  std::mt19937 rng(0x28147u + unsigned(mode.size()) + unsigned(c.vectors));
  auto randomBytes = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
  };
  for (size_t blocks : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 11u, 15u, 16u, 17u, 23u, 24u, 25u, 31u, 32u, 33u, 47u,
                        48u, 63u, 100u, 257u}) {
    for (int round = 0; round < 3; ++round) {
      Gost28147 g;
      g.setSbox(randomPackedSbox(rng).data());
      // The key bytes are a temporary that is gone after this statement.
      g.setKey(randomBytes(32).data());
      g.setVectorPath(c.vectors);
      // A tail of a few bytes makes CFB finish on a partial block.
      const size_t extra = mode == "cfb-decrypt" ? size_t(rng() % 8) : 0;
      // Three blocks with an extra of 5 give 29 bytes. ECB gets no extra, as its loop reads a full
      // block each time.
      const Bytes in = randomBytes(8 * blocks + extra);
      Bytes expect(in.size());
      Bytes got = in;  // in place
      if (mode == "ecb-encrypt" || mode == "ecb-decrypt") {
        const bool dec = mode == "ecb-decrypt";
        for (size_t i = 0; i < in.size(); i += 8)
          dec ? g.decryptBlock(in.data() + i, expect.data() + i) : g.encryptBlock(in.data() + i, expect.data() + i);
        dec ? g.decryptBlocks(got.data(), got.data(), blocks) : g.encryptBlocks(got.data(), got.data(), blocks);
      } else {
        const Bytes iv = randomBytes(8);
        Bytes prev = iv;
        uint8_t gamma[8];
        for (size_t i = 0; i < in.size(); i += 8) {
          g.encryptBlock(prev.data(), gamma);
          const size_t n = std::min<size_t>(8, in.size() - i);
          for (size_t b = 0; b < n; ++b) expect[i + b] = in[i + b] ^ gamma[b];
          // A short block can only be the last one, so no later gamma needs it.
          if (n == 8) prev.assign(in.begin() + long(i), in.begin() + long(i) + 8);
        }
        Bytes reg = iv;
        unsigned pos = 0;
        // In place is the harder case: each ciphertext block is still needed for the next gamma
        // after its bytes have been replaced.
        g.cfb(reg.data(), pos, got.data(), got.data(), got.size(), false);
        // Apart from the input too.
        Bytes apart(in.size());
        reg = iv;
        pos = 0;
        g.cfb(reg.data(), pos, in.data(), apart.data(), in.size(), false);
        EXPECT_EQ(hex(expect), hex(apart)) << mode << " apart, blocks " << blocks;
      }
      EXPECT_EQ(hex(expect), hex(got)) << mode << " blocks " << blocks << " vectors " << c.vectors;
    }
  }
}

// Each mode runs on both paths. CFB encryption is not among them: every gamma depends on the
// ciphertext just made, so its blocks cannot run side by side.
const FastPathCase kFastPaths[] = {
    {"ecb-encrypt", true},  {"ecb-decrypt", true},  {"cfb-decrypt", true},
    {"ecb-encrypt", false}, {"ecb-decrypt", false}, {"cfb-decrypt", false},
};

INSTANTIATE_TEST_SUITE_P(Modes, Gost28147FastPaths, ::testing::ValuesIn(kFastPaths),
                         [](const ::testing::TestParamInfo<FastPathCase>& i) {
                           std::string n = i.param.mode;
                           // gtest does not accept hyphens in names; ecb-encrypt with vectors
                           // becomes ecb_encrypt_vectors.
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n + (i.param.vectors ? "_vectors" : "_lanes");
                         });

// The four encryptions of a GOST 34.311 step, each under its own key: the
// shuffle path and the table-driven lanes against one block at a time.
TEST(Gost28147, FourKeysAtOnceEqualOneAtATime) {
  std::mt19937 rng(34311);
  for (int round = 0; round < 200; ++round) {
    Gost28147Tables tab;
    // One expansion serves all three routines; the shuffles read its nib part.
    tab.expand(randomPackedSbox(rng).data());
    uint32_t key[4][8];
    uint32_t n1[4];
    uint32_t n2[4];
    for (int l = 0; l < 4; ++l) {
      for (auto& k : key[l]) k = uint32_t(rng());
      n1[l] = uint32_t(rng());
      n2[l] = uint32_t(rng());
    }
    uint32_t e1[4];
    uint32_t e2[4];
    for (int l = 0; l < 4; ++l) {
      // The routines work on their arguments in place, so each gets its own copy and n1, n2 stay
      // as the common input.
      e1[l] = n1[l];
      e2[l] = n2[l];
      gost28147Encrypt(tab, key[l], e1[l], e2[l]);
    }
    uint32_t a1[4] = {n1[0], n1[1], n1[2], n1[3]};
    uint32_t a2[4] = {n2[0], n2[1], n2[2], n2[3]};
    lanes::encryptEachKey<4>(tab, key, a1, a2);
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(e1[l], a1[l]) << "lanes, lane " << l;
      EXPECT_EQ(e2[l], a2[l]) << "lanes, lane " << l;
    }
    // Moves on instead of skipping the test, so the lanes are still checked in every round without
    // AVX2.
    if (!simd::available()) continue;
    uint32_t v1[4] = {n1[0], n1[1], n1[2], n1[3]};
    uint32_t v2[4] = {n2[0], n2[1], n2[2], n2[3]};
    simd::encryptEachKey4(tab.nib, key, v1, v2);
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(e1[l], v1[l]) << "shuffles, lane " << l;
      EXPECT_EQ(e2[l], v2[l]) << "shuffles, lane " << l;
    }
  }
}

}  // namespace
}  // namespace ze::engine
