// The engine's digests through OpenSSL's EVP interface.
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>

#include <gtest/gtest.h>

#include "engine_test_env.h"
#include "gost34311.h"
#include "sbox.h"
#include "sym_test_support.h"
#include "ze_engine_internal.h"

namespace ze::engine {
namespace {

using test::Bytes;
using test::hex;
using test::message;
using test::norm;
using test::unhex;

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
// The unique_ptr frees the context when an ASSERT leaves the test early, so tests need no cleanup
// code of their own.
MdCtx newCtx() { return MdCtx(EVP_MD_CTX_new(), EVP_MD_CTX_free); }

class EngineDigest : public ::testing::Test {
 protected:
  // Lookups by name find the engine's digests only after the engine has bound them, so it is
  // requested before each test. A fatal failure here makes gtest skip the test body.
  void SetUp() override { ASSERT_NE(nullptr, test::zeEngine()) << "ZeEngine.so not loaded"; }

  // Digest by name, optionally with an S-box sent by control 0x1001 first.
  static std::string digest(const char* name, const Bytes& data, const PackedSbox* sbox = nullptr) {
    // Failures come back as text because gtest's ASSERT macros cannot be used in a function that
    // returns a value. Such text never equals a hex digest, so the caller's EXPECT_EQ fails and
    // prints the reason.
    const EVP_MD* md = EVP_get_digestbyname(name);
    if (md == nullptr) return "no digest " + std::string(name);
    MdCtx ctx = newCtx();
    if (!EVP_DigestInit_ex(ctx.get(), md, nullptr)) return "init failed";
    // The control has to sit between init and update: an init returns the context to DKE No.1, and
    // setting an S-box restarts the hash, which would drop data already fed in.
    if (sbox != nullptr &&
        EVP_MD_CTX_ctrl(ctx.get(), kCtrlSetSbox, 64, const_cast<uint8_t*>(sbox->data())) != 1)
      return "control failed";
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!EVP_DigestUpdate(ctx.get(), data.data(), data.size()) || !EVP_DigestFinal_ex(ctx.get(), out, &len))
      return "digest failed";
    // The length comes from the final call, so the comparison checks the result size too: a
    // 32-byte digest must print as exactly 64 hex digits.
    return hex(out, len);
  }
};

// A row of the vector table. The message is a recipe that test::message turns into bytes, with the
// part before the first colon choosing how, and both digests are compared as hex text.
struct DigestCase {
  const char* name;
  const PackedSbox* sbox;  // null: the digest's own (DKE No.1 for GOST 34.311)
  const char* message;
  const char* digest;
};

// The text messages lie on both sides of the 32-byte GOST 34.311 block: "a" is far below it, the
// alphabet followed by 012345 fills it exactly, and the alphabet followed by ten digits is 36
// bytes, one block and 4 bytes more. Several messages appear with both S-boxes and different
// digests, so a control that was silently ignored would be noticed. The rows keep the address of
// testParamPacked()'s result, which therefore has to live as long as the table.
const DigestCase kCases[] = {
    // GOST 34.311, DKE No.1, zero start vector.
    {"dstu34311", nullptr, "text:12345678901234567890123456789011",
     "7686f3f4b113aadc97bca9ea054f41821f0676c5c28ffb987e41797a568e1ed4"},
    {"dstu34311", nullptr, "count:32", "811cb06a8ee423182d9cc9d281f783908f4cfbaf47a68be8415d3499674a3063"},
    {"dstu34311", nullptr, "text:123123", "34d4da2c04e9c1ceb933282069c864617d94ed7cc5c0a9840c0c1a99629df637"},
    {"dstu34311", nullptr,
     "text:IGNORE THIS FILE. This file does nothing, contains no useful data, and might go away in future "
     "releases.  Do not depend on this file or its contents.",
     "e9312d13d0e0d39aa4a00c77dcfb661883dd0ed8218af48a146168fc60f014dc"},
    {"dstu34311", nullptr, "text:123456", "9648e3650b970d6239bc76cd4ca5944c2c9c27692402f4d4870588992be37d5d"},
    {"dstu34311", nullptr, "text:abcdefghijklmnopqrstuvwxyz012345",
     "39e1eae583ce45bbfd328d9220e78185aaf9db324bdfbcaa83b6bf99657b9375"},
    {"dstu34311", nullptr, "text:abcdefghijklmnopqrstuvwxyz0123456789",
     "0bcec7202d925bc957935a09f3cfa1354fb8713cfc3634557c1de50c5e8c1251"},
    {"dstu34311", nullptr, "repeat:256:ff", "8df69d0619119294accb7bb73fad2daf46383058aba12b3e718cb27dc14ae94d"},
    {"dstu34311", nullptr, "hex:ad26f436f0b627880038727d22e02c97d081ef85260fc96718395091ce224dd7",
     "02d7e8a3c111788bb1b8a489c5e330288728f1c308c2cec08e09265bfa395599"},
    {"dstu34311", nullptr, "text:a", "1bb97866a6d5a7697959e9936e4c119ee5faed0fb2422c44ee8d785193b1afd6"},
    {"dstu34311", nullptr, "text:abc", "a34a53504d8ba070cb73a583146167a0a3c226d793440d9cea24465fe02251f2"},
    {"dstu34311", nullptr, "text:message digest",
     "ab68a193346fd3e8d00865701ac06d591d18d57052470c51df7d71e0aaeb352a"},
    {"dstu34311", nullptr, "text:This is message, length=32 bytes",
     "317e4f627075d4897ef41380bcb8d48926d29ddafa5816da556543905d2237a9"},
    {"dstu34311", nullptr, "text:Suppose the original message has length = 50 bytes",
     "3087537a2bb2b9e986fddcc5ed136fd94ac29b9b5ad13f204a66fc631704f3ab"},
    {"dstu34311", nullptr, "repeat:128:55", "6f7252e18fdce30eb0c1fe824e05e70015f7c62d9bd80e2d18c3f61a3a0ea349"},
    // Empty input hashes one zero block first.
    {"dstu34311", nullptr, "text:", "5df74e647fed52c1e941b26d546b8c689112f207eb8542965fdd9cd3083e5282"},
    // GOST 34.311 with the test S-box sent by control.
    {"dstu34311", &testParamPacked(), "text:a", "d42c539e367c66e9c88a801f6649349c21871b4344c6a573f849fdce62f314dd"},
    {"dstu34311", &testParamPacked(), "text:abc",
     "f3134348c44fb1b2a277729e2285ebb5cb5e0f29c975bc753b70497c06a4d51d"},
    {"dstu34311", &testParamPacked(), "text:message digest",
     "ad4434ecb18f2c99b60cbe59ec3d2469582b65273f48de72db2fde16a4889a4d"},
    {"dstu34311", &testParamPacked(), "text:This is message, length=32 bytes",
     "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa"},
    {"dstu34311", &testParamPacked(), "text:Suppose the original message has length = 50 bytes",
     "471aba57a60a770d3a76130635c1fbea4ef14de51f78b4ae57dd893b62f55208"},
    {"dstu34311", &testParamPacked(), "repeat:128:55",
     "53a3a3ed25180cef0c1d85a074273e551c25660a87062a52d926a9e8fe5733a4"},
    {"dstu34311", &testParamPacked(), "text:", "891d358a84c6033cf17bac82d77bb5d6791695a08ffce3768d39fbcacf8b29bd"},
    // DSTU 7564, every byte-aligned vector of the authors.
    {"dstu7564-256", nullptr, "count:64", "08f4ee6f1be6903b324c4e27990cb24ef69dd58dbe84813ee0a52f6631239875"},
    {"dstu7564-256", nullptr, "count:128", "0a9474e645a7d25e255e9e89fff42ec7eb31349007059284f0b182e452bda882"},
    {"dstu7564-256", nullptr, "count:256", "d305a32b963d149dc765f68594505d4077024f836c1bf03806e1624ce176c08f"},
    {"dstu7564-256", nullptr, "hex:ff", "ea7677ca4526555680441c117982ea14059ea6d0d7124d6ecdb3deec49e890f4"},
    {"dstu7564-256", nullptr, "count:95", "1075c8b0cb910f116bda5fa1f19c29cf8ecc75caff7208ba2994b68fc56e8d16"},
    {"dstu7564-256", nullptr, "text:", "cd5101d1ccdf0d1d1f4ada56e888cd724ca1a0838a3521e7131d4fb78d0f5eb6"},
    {"dstu7564-384", nullptr, "count:95",
     "d9021692d84e5175735654846ba751e6d0ed0fac36dfbc0841287dcb0b5584c75016c3decc2a6e47c50b2f3811e351b8"},
    {"dstu7564-512", nullptr, "count:64",
     "3813e2109118cdfb5a6d5e72f7208dccc80a2dfb3afdfb02f46992b5edbe536b3560dd1d7e29c6f53978af58b444e37ba685c0dd9105"
     "33ba5d78efffc13de62a"},
    {"dstu7564-512", nullptr, "count:128",
     "76ed1ac28b1d0143013ffa87213b4090b356441263c13e03fa060a8cada32b979635657f256b15d5fca4a174de029f0b1b4387c878fc"
     "c1c00e8705d783fd7ffe"},
    {"dstu7564-512", nullptr, "count:256",
     "0dd03d7350c409cb3c29c25893a0724f6b133fa8b9eb90a64d1a8fa93b56556611eb187d715a956b107e3bfc76482298133a9ce8cbc0"
     "bd5e1436a5b197284f7e"},
    {"dstu7564-512", nullptr, "hex:ff",
     "871b18cf754b72740307a97b449abeb32b64444cc0d5a4d65830ae5456837a72d8458f12c8f06c98c616abe11897f86263b5cb77c420"
     "fb375374bec52b6d0292"},
    {"dstu7564-512", nullptr, "count:192",
     "b189bfe987f682f5f167f0d7fa565330e126b6e592b1c55d44299064ef95b1a57f3c2d0ecf17869d1d199ebbd02e8857fb8add67a8c3"
     "1f56cd82c016cf743121"},
    {"dstu7564-512", nullptr, "text:",
     "656b2f4cd71462388b64a37043ea55dbe445d452aecd46c3298343314ef04019bcfa3f04265a9857f91be91fce197096187ceda78c9c"
     "1c021c294a0689198538"},
};

TEST_F(EngineDigest, PublishedVectors) {
  // EXPECT rather than ASSERT, so one wrong vector does not hide the results of the rows after it.
  for (const DigestCase& c : kCases)
    EXPECT_EQ(norm(c.digest), digest(c.name, message(c.message), c.sbox))
        << c.name << (c.sbox ? " (test S-box) " : " ") << c.message;
}

TEST_F(EngineDigest, SizesAndInputBlocks) {
  // These numbers mirror the size and block columns of kDigests. HMAC pads its key to the block
  // size, so a changed block changes MAC values even while the plain digests stay right.
  struct {
    const char* name;
    int size;
    int block;
  } const rows[] = {{"dstu34311", 32, 32}, {"dstu7564-256", 32, 64}, {"dstu7564-384", 48, 128}, {"dstu7564-512", 64, 128}};
  for (const auto& r : rows) {
    const EVP_MD* md = EVP_get_digestbyname(r.name);
    // Fatal, because the calls below need a real method.
    ASSERT_NE(nullptr, md) << r.name;
    EXPECT_EQ(r.size, EVP_MD_size(md)) << r.name;
    EXPECT_EQ(r.block, EVP_MD_block_size(md)) << r.name;
    // The short name of the digest's NID must be the name it was found by, since OpenSSL's lookup
    // by NID goes through that short name.
    EXPECT_STREQ(r.name, OBJ_nid2sn(EVP_MD_type(md)));
  }
  // GOST 34.311 has to use the NID built into OpenSSL, while the DSTU 7564 digests get theirs at
  // run time and are therefore identified by OID.
  EXPECT_EQ(NID_dstu34311, EVP_MD_type(EVP_get_digestbyname("dstu34311")));
  EXPECT_EQ(OBJ_txt2nid("1.2.804.2.1.1.1.1.2.2.1"), EVP_MD_type(EVP_get_digestbyname("dstu7564-256")));
}

// HMAC over GOST 34.311 with its 32-byte block (a 64-byte block gives other values).
TEST_F(EngineDigest, HmacVectors) {
  // The keys are 8, 12 and 32 bytes long. The first two are padded with zeros to the block, and
  // the last fills it exactly, so it is neither padded nor hashed first. The second message is a
  // 32-byte salt followed by 00000001, the input PBKDF2 uses for its first block.
  struct {
    const char* key;
    const char* message;
    const char* mac;
  } const cases[] = {
      {"70617373776f7264", "31a58dc1462981189cf6c701e276c7553a5ab5f6e36d8418e4aa40c930cf3876",
       "482e7ae77f7607584c883961770fb374bd85062a1970df77a847c3f9c18ea9a0"},
      {"646e333130373836646d6931", "CF818CADDFBDCDC940C8A530947427ED1A27949062602DA471ADA0D5CBFF32D800000001",
       "20df9d6f41f32160b77b4d9394257bee5f71adf35025083e52bfa680296a2f15"},
      {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",
       "8888888899999999AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDDEEEEEEEEFFFFFFFF",
       "679142781455ac14c7ea384d6f81d967b7affbcf39eb9f9e2b2569d43c7ad8b7"},
  };
  const EVP_MD* md = EVP_get_digestbyname("dstu34311");
  ASSERT_NE(nullptr, md);
  for (const auto& c : cases) {
    const Bytes key = unhex(c.key);
    const Bytes msg = unhex(c.message);
    std::unique_ptr<HMAC_CTX, decltype(&HMAC_CTX_free)> h(HMAC_CTX_new(), HMAC_CTX_free);
    unsigned char out[32];
    unsigned len = 0;
    // OpenSSL's HMAC prepares an inner and an outer context and copies them for the actual run.
    // Each case therefore also goes through the digest's copy hook with DKE No.1, where there are
    // no own tables to duplicate.
    ASSERT_TRUE(HMAC_Init_ex(h.get(), key.data(), static_cast<int>(key.size()), md, nullptr));
    ASSERT_TRUE(HMAC_Update(h.get(), msg.data(), msg.size()));
    ASSERT_TRUE(HMAC_Final(h.get(), out, &len));
    EXPECT_EQ(norm(c.mac), hex(out, len)) << c.key;
  }
}

// PBKDF2 over HMAC-GOST34311 through OpenSSL: one iteration gives the
// published first block U1.
TEST_F(EngineDigest, Pbkdf2OverHmacGost34311) {
  const Bytes password = unhex("646e333130373836646d6931");
  const Bytes salt = unhex("CF818CADDFBDCDC940C8A530947427ED1A27949062602DA471ADA0D5CBFF32D8");
  unsigned char out[32];
  // The 32 bytes requested equal one digest, so just block 1 is computed, and with one iteration
  // it is HMAC(password, salt followed by 00000001). That is the second case of HmacVectors, hence
  // the same expected value.
  ASSERT_EQ(1, PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                                 salt.data(), static_cast<int>(salt.size()), 1, EVP_get_digestbyname("dstu34311"),
                                 sizeof out, out));
  EXPECT_EQ("20df9d6f41f32160b77b4d9394257bee5f71adf35025083e52bfa680296a2f15", hex(out, sizeof out));
}

// The S-box set by control stays with the context and its copies; a new
// init starts from DKE No.1 again.
TEST_F(EngineDigest, SboxControlIsKeptInCopiesAndResetByInit) {
  const EVP_MD* md = EVP_get_digestbyname("dstu34311");
  MdCtx ctx = newCtx();
  ASSERT_TRUE(EVP_DigestInit_ex(ctx.get(), md, nullptr));
  ASSERT_TRUE(EVP_DigestUpdate(ctx.get(), "zz", 2));
  // The control restarts the hash: the "zz" above is dropped.
  ASSERT_EQ(1, EVP_MD_CTX_ctrl(ctx.get(), kCtrlSetSbox, 64, const_cast<uint8_t*>(testParamPacked().data())));
  // The source context stops after "a", so the copy has to take over a partly filled block as well
  // as the S-box.
  ASSERT_TRUE(EVP_DigestUpdate(ctx.get(), "a", 1));
  MdCtx copy = newCtx();
  ASSERT_TRUE(EVP_MD_CTX_copy_ex(copy.get(), ctx.get()));
  uint8_t got[64] = {};
  // Asking the copy, not the source, shows that the packed S-box travelled along with the tables.
  ASSERT_EQ(1, EVP_MD_CTX_ctrl(copy.get(), kCtrlGetSbox, 64, got));
  EXPECT_EQ(0, memcmp(got, testParamPacked().data(), 64));
  // Just the copy receives "bc", so it hashes "abc" under the test S-box and must match that row
  // of kCases. A surviving "zz" or a lost "a" would give another value.
  ASSERT_TRUE(EVP_DigestUpdate(copy.get(), "bc", 2));
  unsigned char out[32];
  ASSERT_TRUE(EVP_DigestFinal_ex(copy.get(), out, nullptr));
  EXPECT_EQ("f3134348c44fb1b2a277729e2285ebb5cb5e0f29c975bc753b70497c06a4d51d", hex(out, 32));

  // The source is still unfinished and still holds the test S-box, so this init has to drop both
  // the tables and the pending "a".
  ASSERT_TRUE(EVP_DigestInit_ex(ctx.get(), md, nullptr));
  // With no own tables the control answers with DKE No.1, whatever bytes an earlier S-box left in
  // the context.
  ASSERT_EQ(1, EVP_MD_CTX_ctrl(ctx.get(), kCtrlGetSbox, 64, got));
  EXPECT_EQ(0, memcmp(got, dke1Packed().data(), 64));
  ASSERT_TRUE(EVP_DigestUpdate(ctx.get(), "abc", 3));
  ASSERT_TRUE(EVP_DigestFinal_ex(ctx.get(), out, nullptr));
  EXPECT_EQ("a34a53504d8ba070cb73a583146167a0a3c226d793440d9cea24465fe02251f2", hex(out, 32));
}

// A context with its own S-box tables: copied over a context that holds other
// tables, copied again and again, re-initialised without a final and freed
// unfinished. Each copy must hash on its own tables and none may leak or be
// freed twice (the sanitizer build watches that).
TEST_F(EngineDigest, OwnSboxTablesFollowCopiesAndAreReleased) {
  const EVP_MD* md = EVP_get_digestbyname("dstu34311");
  // The cast is needed because the control takes a plain void pointer. Setting an S-box only reads
  // the 64 bytes, so the shared constant stays unchanged.
  auto* test = const_cast<uint8_t*>(testParamPacked().data());
  // The expected value comes from the hash class directly, without EVP, so a mistake in the
  // context handling cannot affect both sides of the comparison.
  ze::engine::Gost34311 plain;
  plain.init(testParamPacked().data());
  plain.update(reinterpret_cast<const uint8_t*>("abc"), 3);
  uint8_t want[32];
  plain.final(want);

  MdCtx src = newCtx();
  ASSERT_TRUE(EVP_DigestInit_ex(src.get(), md, nullptr));
  ASSERT_EQ(1, EVP_MD_CTX_ctrl(src.get(), kCtrlSetSbox, 64, test));
  ASSERT_TRUE(EVP_DigestUpdate(src.get(), "a", 1));
  std::vector<MdCtx> copies;
  // Copies 0 and 2 hold own tables before they are overwritten, while 1 and 3 are still on DKE
  // No.1. The byte copy replaces the pointer to the tables, so tables held earlier must be
  // released before it or they leak.
  for (int i = 0; i < 4; ++i) {
    copies.push_back(newCtx());
    ASSERT_TRUE(EVP_DigestInit_ex(copies.back().get(), md, nullptr));
    if (i % 2 == 0) {
      ASSERT_EQ(1, EVP_MD_CTX_ctrl(copies.back().get(), kCtrlSetSbox, 64, test));
    }
    ASSERT_TRUE(EVP_MD_CTX_copy_ex(copies.back().get(), src.get()));
    ASSERT_TRUE(EVP_MD_CTX_copy_ex(copies.back().get(), src.get()));  // over its own copy
  }
  // Every copy already contains "a" from the source, so "bc" completes "abc". Contexts that shared
  // one set of tables could still give the right digest here; the mistake would show as a double
  // free when they are released.
  for (size_t i = 0; i < copies.size(); ++i) {
    // Copy 3 keeps its tables until the vector is destroyed, so it checks the release of a context
    // that never reached its final.
    if (i == 3) break;  // the last one is freed unfinished
    ASSERT_TRUE(EVP_DigestUpdate(copies[i].get(), "bc", 2));
    unsigned char out[32];
    ASSERT_TRUE(EVP_DigestFinal_ex(copies[i].get(), out, nullptr));
    EXPECT_EQ(hex(want, 32), hex(out, 32)) << i;
  }
  ASSERT_TRUE(EVP_DigestInit_ex(src.get(), md, nullptr));  // drops its tables: DKE No.1 again
  ASSERT_TRUE(EVP_DigestUpdate(src.get(), "abc", 3));
  unsigned char out[32];
  ASSERT_TRUE(EVP_DigestFinal_ex(src.get(), out, nullptr));
  EXPECT_EQ("a34a53504d8ba070cb73a583146167a0a3c226d793440d9cea24465fe02251f2", hex(out, 32));
}

TEST_F(EngineDigest, BadControlsFailWithAnError) {
  // One byte longer than an S-box, so the case with length 65 still points at real memory.
  uint8_t sbox[65] = {};
  struct {
    const char* name;
    int cmd;
    int length;
    uint8_t* ptr;
  } const cases[] = {
      {"dstu34311", kCtrlSetSbox, 63, sbox},  {"dstu34311", kCtrlSetSbox, 65, sbox},
      {"dstu34311", kCtrlSetSbox, 64, nullptr}, {"dstu34311", kCtrlGetSbox, 32, sbox},
      {"dstu7564-256", kCtrlSetSbox, 64, sbox}, {"dstu7564-512", kCtrlGetSbox, 64, sbox},
  };
  for (const auto& c : cases) {
    MdCtx ctx = newCtx();
    ASSERT_TRUE(EVP_DigestInit_ex(ctx.get(), EVP_get_digestbyname(c.name), nullptr));
    // The queue is emptied first, as an error left from earlier would satisfy the check below even
    // if the control raised nothing.
    ERR_clear_error();
    EXPECT_EQ(0, EVP_MD_CTX_ctrl(ctx.get(), c.cmd, c.length, c.ptr)) << c.name << " " << c.length;
    EXPECT_NE(0u, ERR_peek_error()) << c.name << " " << c.length;
    ERR_clear_error();
  }
  // A refused S-box leaves the default in place.
  MdCtx ctx = newCtx();
  ASSERT_TRUE(EVP_DigestInit_ex(ctx.get(), EVP_get_digestbyname("dstu34311"), nullptr));
  // Length and pointer are checked before the context is touched, so a refused call cannot leave a
  // half-set S-box.
  EXPECT_EQ(0, EVP_MD_CTX_ctrl(ctx.get(), kCtrlSetSbox, 63, sbox));
  ERR_clear_error();
  uint8_t got[64];
  ASSERT_EQ(1, EVP_MD_CTX_ctrl(ctx.get(), kCtrlGetSbox, 64, got));
  EXPECT_EQ(0, memcmp(got, dke1Packed().data(), 64));
}

// The engine hands out only its own digests.
TEST_F(EngineDigest, UnknownNidIsRefusedByTheEngine) {
  const EVP_MD* md = ENGINE_get_digest(test::zeEngine(), NID_sha256);
  EXPECT_EQ(nullptr, md);
  // A null result alone is not enough: the refusal must also leave an error for the caller to
  // report.
  EXPECT_NE(0u, ERR_peek_error());
  ERR_clear_error();
  // A NID that is served, asked in the same way, shows that the null above was caused by the NID
  // and not by an engine without digests.
  EXPECT_NE(nullptr, ENGINE_get_digest(test::zeEngine(), NID_dstu34311));
}

}  // namespace
}  // namespace ze::engine
