// The engine's ciphers through OpenSSL's EVP interface.
#include <cstring>
#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <ostream>

#include <gtest/gtest.h>

#include "engine_test_env.h"
#include "sbox.h"
#include "sym_test_support.h"
#include "ze_engine_internal.h"

namespace ze::engine {
namespace {

using test::Bytes;
using test::hex;
using test::norm;
using test::unhex;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
// Owns the context, so an ASSERT that returns early from a test still frees it. Each call gives a
// fresh context with no cipher set; a cipher must be set by an init before any control call.
CipherCtx newCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free); }

// Looked up on every call instead of being kept in a constant: a name or NID that is not
// registered gives null, and the tests call this only after SetUp has obtained the engine.
const EVP_CIPHER* gostEcb() { return EVP_get_cipherbyname("dstu28147-ecb"); }
const EVP_CIPHER* gostCfb() { return EVP_get_cipherbynid(NID_dstu28147_cfb); }
const EVP_CIPHER* kalynaCbc() { return EVP_get_cipherbyname("dstu7624-cbc-256"); }

// Input of one crypt() run. An empty iv is passed to OpenSSL as null, a null sbox leaves the
// cipher with the S-box it starts with, and sbox is borrowed, so the table must outlive the run.
struct CipherRun {
  const EVP_CIPHER* cipher;
  Bytes key;
  Bytes iv;
  const PackedSbox* sbox = nullptr;
  bool padding = false;
};

// Starts a context with key and IV; a 32-byte IV only after saying the
// caller's IV buffers hold 32 bytes.
bool initWithIv(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, size_t ivLength,
                bool encrypt) {
  // An 8-byte IV, or none, needs no declaration and goes in with the key in a single init.
  if (iv == nullptr || ivLength != 32) return EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt) == 1;
  // The order matters: the control call needs a cipher in the context, and DSTU 7624 refuses an IV
  // that comes with the key before 32 bytes are declared. The last init passes a null cipher to
  // keep the one already set, together with the declared length.
  return EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 32, nullptr) == 1 &&
         EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, encrypt) == 1;
}

// One encryption or decryption the way the system's cipher objects do it:
// init, the S-box by control and init again, one update, final.
std::string crypt(const CipherRun& r, const Bytes& in, bool encrypt) {
  // Failures come back as plain words. They cannot equal a hex string, so the EXPECT_EQ of the
  // caller fails and its message shows which step stopped.
  if (r.cipher == nullptr) return "no cipher";
  CipherCtx ctx = newCtx();
  const uint8_t* iv = r.iv.empty() ? nullptr : r.iv.data();
  if (!initWithIv(ctx.get(), r.cipher, r.key.data(), iv, r.iv.size(), encrypt)) return "init failed";
  // The control works on a context that already has its cipher, hence the first init. The second
  // init gives the key and IV again after the S-box has changed, so the run starts from the IV
  // with the new table. The rows with an S-box are GOST ones, so no 32-byte IV has to be declared
  // again here.
  if (r.sbox != nullptr &&
      (EVP_CIPHER_CTX_ctrl(ctx.get(), kCtrlSetSbox, 64, const_cast<uint8_t*>(r.sbox->data())) != 1 ||
       !EVP_CipherInit_ex(ctx.get(), r.cipher, nullptr, r.key.data(), iv, encrypt)))
    return "S-box not taken";
  // OpenSSL starts with padding on, so "off" has to be said too: with it on, a 32-byte DSTU 7624
  // input would encrypt to 64 bytes instead of 32. It is set after the last init and before any
  // data.
  EVP_CIPHER_CTX_set_padding(ctx.get(), r.padding);
  // The spare 64 bytes hold the largest growth, one whole 32-byte padding block. For 70 bytes in,
  // 96 come out and 134 are there.
  Bytes out(in.size() + 64);
  int n = 0;
  int m = 0;
  if (!EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) ||
      !EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m))
    return "cipher failed";
  // Update and final may split the output between them in any way, so only the sum of both counts
  // is the length. Decrypting padded data makes it shorter than the input.
  out.resize(static_cast<size_t>(n + m));
  return hex(out);
}

// Base of all tests here. Asking for the engine in SetUp comes before any cipher lookup, and a
// fatal failure there keeps GoogleTest from running the test body, so no test goes on with null
// ciphers.
class EngineCipher : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, test::zeEngine()) << "ZeEngine.so not loaded"; }
};

// One known-answer row. Keys, IVs and data are hex text that the test turns into bytes, and sbox
// follows the rule of CipherRun: null means the cipher's own table.
struct CipherCase {
  const char* name;
  // A function and not a cipher pointer: the table is built during static initialization, before
  // SetUp has asked for the engine, so the lookup has to wait until the test calls it.
  const EVP_CIPHER* (*cipher)();
  const PackedSbox* sbox;
  bool padding;
  const char* key;
  const char* iv;
  const char* plain;
  const char* encrypted;
};
// Test names carry the case name; print that instead of the raw bytes.
void PrintTo(const CipherCase& c, std::ostream* os) { *os << c.name; }


const char* const kKey0to31 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// The numbers 1 to 8 as 32-bit words with the low byte first: 2 is written 02000000.
const char* const kKeyWords1to8 = "0100000002000000030000000400000005000000060000000700000008000000";
// 24 bytes are three 8-byte GOST blocks, so both ECB and CFB can take them.
const char* const kData1to24 = "0102030405060708090a0b0c0d0e0f101112131415161718";

// The CFB rows of 6, 8 and 22 bytes share key and IV and cover less than a block, exactly one, and
// two with a 6-byte tail. KalynaU2 has its filler in the plaintext already, 82 bytes, then 80 and
// 13 zeros to make 96, so padding is off. KalynaX3Padded takes the key, IV and first 70 bytes of
// KalynaX1: their ciphertexts agree for two blocks (64 bytes) and part in the third.
const CipherCase kCases[] = {
    {"GostEcbDke1", gostEcb, nullptr, false, kKey0to31, "", "0001020304050607f1f2f3f4f5f6f7f8",
     "e393a17df2b6de6f2086d8230c277432"},
    {"GostEcbDke1Computed", gostEcb, nullptr, false, kKeyWords1to8, "", kData1to24,
     "acea2a4d4b9c210de7ef2b7eac7611d0400a224f2d3df4b3"},
    {"GostEcbTestSbox", gostEcb, &testParamPacked(), false,
     "348724a4c1a67667153dde5933884250e3248c657d413b8c1c9ca09a56d968cf", "",
     "34c01533e37d1c56e9431604f57e37a18f90eb0333a33362", "863e78dd2d60d13ce38f0f691f68f7feb99bb76c3073142d"},
    {"GostCfbDke1", gostCfb, nullptr, false, kKey0to31, "f1f2f3f4f5f6f7f8", "0001020304050607f1f2f3f4f5f6f7f8",
     "2087da2008227235a919d76142e8ce65"},
    {"GostCfbDke1Six", gostCfb, nullptr, false, kKey0to31, "0706050403020100", "313233343536", "23a8382932ae"},
    {"GostCfbDke1Eight", gostCfb, nullptr, false, kKey0to31, "0706050403020100", "6162636465666768",
     "73f8687962fe53c9"},
    {"GostCfbDke1TwentyTwo", gostCfb, nullptr, false, kKey0to31, "0706050403020100",
     "5a584356424e4d3c3e3f4153444647484a4b4c3a227c", "48c2484b45d6799d0da011cdd22b1b2881aea4f4124f"},
    {"GostCfbDke1Computed", gostCfb, nullptr, false, kKeyWords1to8, "0300000003000000", kData1to24,
     "16f5f23a7a8cd3e957f42a41e5e082f10980a2412647ee4c"},
    {"GostCfbTestSbox", gostCfb, &testParamPacked(), false, kKeyWords1to8, "0300000003000000", kData1to24,
     "d1ce841aa50de523b0ab76646f0d1ee8ae02aa0c4e8eafb3"},
    // DSTU 7624 256/256: the standard's single blocks through CBC with a zero IV.
    {"KalynaEcb3", kalynaCbc, nullptr, false, kKey0to31, "0000000000000000000000000000000000000000000000000000000000000000",
     "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F",
     "F66E3D570EC92135AEDAE323DCBD2A8CA03963EC206A0D5A88385C24617FD92C"},
    {"KalynaEcb8", kalynaCbc, nullptr, false, "1F1E1D1C1B1A191817161514131211100F0E0D0C0B0A09080706050403020100",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "7FC5237896674E8603C1E9B03F8B4BA3AB5B7C592C3FC3D361EDD12586B20FE3",
     "3F3E3D3C3B3A393837363534333231302F2E2D2C2B2A29282726252423222120"},
    {"KalynaCbc5", kalynaCbc, nullptr, false, kKey0to31,
     "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F",
     "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F"
     "707172737475767778797A7B7C7D7E7F808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F",
     "9CDFDAA75929E7C2A5CFC1BF16B42C5AE3886D0258E8C577DC01DAF62D185FB999B9867736B87110F5F1BC7481912C59"
     "3F48FF79E2AFDFAB9F704A277EC3E557B1B0A9F223DAE6ED5AF591C4F2D6FB22E48334F5E9B96B1A2EA5200F30A406CE"},
    {"KalynaCbc6", kalynaCbc, nullptr, false, "1F1E1D1C1B1A191817161514131211100F0E0D0C0B0A09080706050403020100",
     "3F3E3D3C3B3A393837363534333231302F2E2D2C2B2A29282726252423222120",
     "AD1C64FFA7EC7C733B1857C08BC76E3FCFA60629913AFDDC6DF5F06498D0664E68B0C2DAD5986FDBF0C8204BD7FECC39"
     "3AE5FE473ED5EA4D8D08FC414634A2B688954443C979ABF9224D09DD2F6CD436CBB2857DF85A12AD8DCA0AEEE997C18B",
     "9F9E9D9C9B9A999897969594939291908F8E8D8C8B8A89888786858483828180"
     "7F7E7D7C7B7A797877767574737271706F6E6D6C6B6A69686766656463626160"
     "5F5E5D5C5B5A595857565554535251504F4E4D4C4B4A49484746454443424140"},
    {"KalynaU2", kalynaCbc, nullptr, false, "000102030405060708090A0B0C0D0E0F000102030405060708090A0B0C0D0E0F",
     "101112131415161718191A1B1C1D1E1F101112131415161718191A1B1C1D1E1F",
     "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748202122232425262728"
     "292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F4041424344454647488000000000000000000000000000",
     "0AE0780C2EAF54065D181E5339FC94A50DBECA17069769E5C23CDC7BDAD6ADFCD93E59097469BE420C164D90AAE17EC0"
     "DC8E9B11412E5B3C812FBB0204313ABE0D5B0ADFB5187BE6868F6BFDDC096FFA1A5294CC90B49605B7F3CC3532D4604C"},
    {"KalynaX1", kalynaCbc, nullptr, false, "A5B2BFCCD9E6F3000D1A2734414E5B6875828F9CA9B6C3D0DDEAF704111E2B38",
     "FFFCF9F6F3F0EDEAE7E4E1DEDBD8D5D2CFCCC9C6C3C0BDBAB7B4B1AEABA8A5A2",
     "0B30557A9FC4E90E33587DA2C7EC11365B80A5CAEF14395E83A8CDF2173C6186ABD0F51A3F6489AED3F81D42678CB1D6"
     "FB20456A8FB4D9FE23486D92B7DC01264B7095BADF04294E7398BDE2072C51769BC0E50A2F54799EC3E80D32577CA1C6",
     "958BEF2EB396790D475FC5DE6465CF55543F5DE4AB8685E53380540AAE7B054C22F55C5B4A94AA7451BFCDBD45B545F8"
     "478339ADB3B06A90DA31CC540AD9B7E3F534620BE06014FB86BAB2629836AC46F156640D22AD3DA5930715C40C39E9AA"},
    // PKCS#7 padding on the 32-byte block: 70 bytes in, 26 bytes of 1A added.
    {"KalynaX3Padded", kalynaCbc, nullptr, true, "A5B2BFCCD9E6F3000D1A2734414E5B6875828F9CA9B6C3D0DDEAF704111E2B38",
     "FFFCF9F6F3F0EDEAE7E4E1DEDBD8D5D2CFCCC9C6C3C0BDBAB7B4B1AEABA8A5A2",
     "0B30557A9FC4E90E33587DA2C7EC11365B80A5CAEF14395E83A8CDF2173C6186ABD0F51A3F6489AED3F81D42678CB1D6"
     "FB20456A8FB4D9FE23486D92B7DC01264B7095BADF04",
     "958BEF2EB396790D475FC5DE6465CF55543F5DE4AB8685E53380540AAE7B054C22F55C5B4A94AA7451BFCDBD45B545F8"
     "478339ADB3B06A90DA31CC540AD9B7E3AFE882EDBEF2B325FC209D3DA4BE58AADB8FF700B806BC2BB89EBA7CB2A7BEBF"},
};

// Joins the engine fixture with the table, so the SetUp check also runs before each row.
class EngineCipherVectors : public EngineCipher, public ::testing::WithParamInterface<CipherCase> {};

// Decryption starts from the row's ciphertext and not from what was just encrypted, so an error
// made alike in both directions cannot cancel out. For the padded row it must also strip 26 of 96
// bytes to give back the 70.
TEST_P(EngineCipherVectors, EncryptAndDecrypt) {
  const CipherCase& c = GetParam();
  const CipherRun run{c.cipher(), unhex(c.key), unhex(c.iv), c.sbox, c.padding};
  // The rows mix upper-case and lower-case hex, so the expected text goes through norm before it
  // is compared with the output of hex().
  EXPECT_EQ(norm(c.encrypted), crypt(run, unhex(c.plain), true));
  EXPECT_EQ(norm(c.plain), crypt(run, unhex(c.encrypted), false));
}

// The row name becomes the last part of the test name, as in
// Published/EngineCipherVectors.EncryptAndDecrypt/GostCfbDke1. GoogleTest wants these names unique
// and made of letters, digits and underscores, which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(Published, EngineCipherVectors, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins what OpenSSL's generic code reads from a cipher to size buffers and IVs. A block size of 1
// marks CFB as a stream, where output is as long as input; the IV length of 0 for DSTU 7624 means
// callers must learn of the 32 bytes in another way.
TEST_F(EngineCipher, SizesFlagsAndNames) {
  struct {
    const EVP_CIPHER* cipher;
    const char* name;
    int block, key, iv, mode;
  } const rows[] = {
      {gostEcb(), "dstu28147-ecb", 8, 32, 0, EVP_CIPH_ECB_MODE},
      {gostCfb(), "dstu28147-cfb", 1, 32, 8, EVP_CIPH_CFB_MODE},
      // Block 32 and IV 32 inside; OpenSSL is told 16 and none (see the glue).
      {kalynaCbc(), "dstu7624-cbc-256", 16, 32, 0, EVP_CIPH_CBC_MODE},
  };
  for (const auto& r : rows) {
    // Fatal, because the calls below read through the pointer.
    ASSERT_NE(nullptr, r.cipher) << r.name;
    // Goes from the cipher back to its name by way of the NID, so the lookup and the object table
    // have to agree.
    EXPECT_STREQ(r.name, OBJ_nid2sn(EVP_CIPHER_nid(r.cipher)));
    EXPECT_EQ(r.block, EVP_CIPHER_block_size(r.cipher)) << r.name;
    EXPECT_EQ(r.key, EVP_CIPHER_key_length(r.cipher)) << r.name;
    EXPECT_EQ(r.iv, EVP_CIPHER_iv_length(r.cipher)) << r.name;
    EXPECT_EQ(r.mode, EVP_CIPHER_mode(r.cipher)) << r.name;
  }
  // Algorithm identifiers carry the OID and not the name, so the dotted form must lead to the same
  // NID as the cipher.
  EXPECT_EQ(OBJ_txt2nid("1.2.804.2.1.1.1.1.1.1.1"), EVP_CIPHER_nid(gostEcb()));
  EXPECT_EQ(OBJ_txt2nid("1.2.804.2.1.1.1.1.1.3.5.2"), EVP_CIPHER_nid(kalynaCbc()));
}

// The S-box sent by control stays through a new init with another key, and
// the context copy carries it too.
TEST_F(EngineCipher, SboxSurvivesReinitAndCopy) {
  const Bytes key = unhex(kKeyWords1to8);
  const Bytes iv = unhex("0300000003000000");
  CipherCtx ctx = newCtx();
  // Starts on purpose with another key than the one expected later: the vector can only match if
  // the second init really replaces it.
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), gostCfb(), nullptr, unhex(kKey0to31).data(), iv.data()));
  ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx.get(), kCtrlSetSbox, 64, const_cast<uint8_t*>(testParamPacked().data())));
  // Neither cipher nor S-box is given again, so the table set by the control has to come through
  // from the first init.
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()));
  CipherCtx copy = newCtx();
  // Copied before any data is encrypted, so both contexts stand at the start of the stream. If
  // they shared their running state, the second one in the loop would begin 24 bytes further on
  // and miss the vector.
  ASSERT_TRUE(EVP_CIPHER_CTX_copy(copy.get(), ctx.get()));
  for (EVP_CIPHER_CTX* c : {ctx.get(), copy.get()}) {
    const Bytes plain = unhex(kData1to24);
    Bytes out(plain.size());
    int n = 0;
    ASSERT_TRUE(EVP_EncryptUpdate(c, out.data(), &n, plain.data(), static_cast<int>(plain.size())));
    // The ciphertext of the GostCfbTestSbox row, which has the same key, IV, data and S-box.
    EXPECT_EQ("d1ce841aa50de523b0ab76646f0d1ee8ae02aa0c4e8eafb3", hex(out));
    uint8_t got[64];
    // The table is read back in the 64-byte packed form in which it was set.
    ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(c, kCtrlGetSbox, 64, got));
    EXPECT_EQ(0, memcmp(got, testParamPacked().data(), 64));
  }
}

// GOST CFB in pieces of every size, through one context.
TEST_F(EngineCipher, CfbUpdatesInPiecesMatchOneUpdate) {
  const Bytes key = unhex(kKey0to31);
  const Bytes iv = unhex("0706050403020100");
  // 45 bytes are five 8-byte blocks and a tail of 5, so even the one-call run ends inside a block.
  const Bytes plain = test::counting(45, 1);
  const std::string whole = crypt({gostCfb(), key, iv}, plain, true);
  // Steps of 1 and 3 stop inside a block, 8 stops on the boundaries, and 11 crosses them: 45 bytes
  // go in as 11, 11, 11, 11 and 1. The cipher must remember how far into a block it is between
  // calls.
  for (int step : {1, 3, 8, 11}) {
    CipherCtx ctx = newCtx();
    ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), gostCfb(), nullptr, key.data(), iv.data()));
    // Exactly as long as the input, since CFB adds nothing and holds nothing back. That is also
    // why the loop needs no final call.
    Bytes out(plain.size());
    int total = 0;
    for (size_t i = 0; i < plain.size(); i += step) {
      int n = 0;
      const int len = static_cast<int>(std::min<size_t>(step, plain.size() - i));
      ASSERT_TRUE(EVP_EncryptUpdate(ctx.get(), out.data() + total, &n, plain.data() + i, len));
      total += n;
    }
    EXPECT_EQ(whole, hex(out)) << "step " << step;
  }
}

// Each case chains its calls with && and returns true only if all of them succeed. The test wants
// false and an entry in OpenSSL's error queue, so a refusal has to give a reason. The steps before
// the bad one should be valid, or the case passes for the wrong cause.
TEST_F(EngineCipher, BadInputFailsWithAnError) {
  const Bytes key = unhex(kKey0to31);
  // 65 bytes, so that the case that announces one byte too many still points at memory that
  // exists.
  uint8_t sbox[65] = {};
  struct Case {
    const char* what;
    // A plain function pointer: the lambdas capture nothing, so the key and the S-box buffer reach
    // them as arguments.
    bool (*call)(const Bytes& key, uint8_t* sbox);
  } const cases[] = {
      {"key length 16", [](const Bytes& k, uint8_t*) {
         CipherCtx ctx = newCtx();
         // The cipher is set first without a key, because the key length has to change before the
         // key arrives. Either of the two later calls may be the one that refuses.
         return EVP_EncryptInit_ex(ctx.get(), gostCfb(), nullptr, nullptr, nullptr) &&
                EVP_CIPHER_CTX_set_key_length(ctx.get(), 16) && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), k.data());
       }},
      {"IV length 16", [](const Bytes& k, uint8_t*) {
         CipherCtx ctx = newCtx();
         // The 32-byte key also serves as the IV in these cases: GOST CFB takes the first 8 bytes
         // of it, DSTU 7624 all 32.
         return EVP_EncryptInit_ex(ctx.get(), gostCfb(), nullptr, k.data(), k.data()) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 16, nullptr) == 1;
       }},
      {"S-box of 63 bytes", [](const Bytes& k, uint8_t* s) {
         CipherCtx ctx = newCtx();
         return EVP_EncryptInit_ex(ctx.get(), gostEcb(), nullptr, k.data(), nullptr) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), kCtrlSetSbox, 63, s) == 1;
       }},
      {"S-box of 65 bytes", [](const Bytes& k, uint8_t* s) {
         CipherCtx ctx = newCtx();
         return EVP_EncryptInit_ex(ctx.get(), gostCfb(), nullptr, k.data(), k.data()) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), kCtrlSetSbox, 65, s) == 1;
       }},
      {"S-box without bytes", [](const Bytes& k, uint8_t*) {
         CipherCtx ctx = newCtx();
         return EVP_EncryptInit_ex(ctx.get(), gostCfb(), nullptr, k.data(), k.data()) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), kCtrlSetSbox, 64, nullptr) == 1;
       }},
      {"S-box to Kalyna", [](const Bytes& k, uint8_t* s) {
         CipherCtx ctx = newCtx();
         // Goes through initWithIv so that the IV is accepted and only the S-box control is left
         // to fail.
         return initWithIv(ctx.get(), kalynaCbc(), k.data(), k.data(), 32, true) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), kCtrlSetSbox, 64, s) == 1;
       }},
      {"ECB with a partial block", [](const Bytes& k, uint8_t*) {
         CipherCtx ctx = newCtx();
         uint8_t out[32];
         int n = 0;
         // 12 bytes are one 8-byte block and 4 bytes over. Padding is left as OpenSSL sets it, on,
         // so this also says that the ECB cipher does not fill up a partial block by itself.
         return EVP_EncryptInit_ex(ctx.get(), gostEcb(), nullptr, k.data(), nullptr) &&
                EVP_EncryptUpdate(ctx.get(), out, &n, k.data(), 12) && EVP_EncryptFinal_ex(ctx.get(), out + n, &n);
       }},
      {"CFB without a key", [](const Bytes& k, uint8_t*) {
         CipherCtx ctx = newCtx();
         uint8_t out[32];
         int n = 0;
         return EVP_EncryptInit_ex(ctx.get(), gostCfb(), nullptr, nullptr, k.data()) &&
                EVP_EncryptUpdate(ctx.get(), out, &n, k.data(), 8);
       }},
      {"Kalyna without an IV", [](const Bytes& k, uint8_t*) {
         CipherCtx ctx = newCtx();
         uint8_t out[64];
         int n = 0;
         // Init with a key and no IV is allowed, as KalynaPaddingNeedsADeclaredBlock shows, so the
         // refusal is expected when data arrives.
         return EVP_EncryptInit_ex(ctx.get(), kalynaCbc(), nullptr, k.data(), nullptr) &&
                EVP_EncryptUpdate(ctx.get(), out, &n, k.data(), 32);
       }},
      // An IV handed over with the key may sit in one of OpenSSL's 16-byte
      // buffers (as in the `enc` tool): refused unless declared 32 bytes long.
      {"Kalyna IV with the key, length not declared", [](const Bytes& k, uint8_t*) {
         CipherCtx ctx = newCtx();
         return EVP_EncryptInit_ex(ctx.get(), kalynaCbc(), nullptr, k.data(), k.data()) == 1;
       }},
      {"Kalyna IV after declaring 16 bytes", [](const Bytes& k, uint8_t*) {
         CipherCtx ctx = newCtx();
         return EVP_EncryptInit_ex(ctx.get(), kalynaCbc(), nullptr, nullptr, nullptr) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 16, nullptr) == 1 &&
                EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), k.data()) == 1;
       }},
      {"Kalyna wrong padding", [](const Bytes& k, uint8_t*) {
         CipherCtx ctx = newCtx();
         uint8_t out[96];
         int n = 0;
         int m = 0;
         // A block of zeros decrypts to bytes whose last one is no valid pad length.
         const Bytes zeros(32, 0);
         return initWithIv(ctx.get(), kalynaCbc(), k.data(), k.data(), 32, false) &&
                EVP_DecryptUpdate(ctx.get(), out, &n, zeros.data(), 32) && EVP_DecryptFinal_ex(ctx.get(), out + n, &m) &&
                out[n + m - 1] == 0xff;  // never reached unless the padding check is missing
       }},
  };
  for (const Case& c : cases) {
    // Emptied before each case, so an error found afterwards belongs to this case and not to the
    // one before.
    ERR_clear_error();
    EXPECT_FALSE(c.call(key, sbox)) << c.what;
    EXPECT_NE(0u, ERR_peek_error()) << c.what;
  }
  // The error queue belongs to the thread and outlives the test, so it is left empty for the next
  // one.
  ERR_clear_error();
}

// OpenSSL passes the final step to the cipher as a call without input; an
// update without input must not add a second padding block.
TEST_F(EngineCipher, KalynaPadsOnceWhenAnUpdateHasNoInput) {
  const Bytes key = unhex(kKey0to31);
  CipherCtx ctx = newCtx();
  ASSERT_TRUE(initWithIv(ctx.get(), kalynaCbc(), key.data(), key.data(), 32, true));
  // Room for three blocks, so that even a second padding block would stay inside the array and
  // show up in the count below.
  uint8_t out[96];
  int n = 0;
  int m = 0;
  // It does not matter which of the two calls writes the padding block. No data at all still gives
  // one full block, so n + m is 32; padding twice would give 64.
  ASSERT_TRUE(EVP_EncryptUpdate(ctx.get(), out, &n, nullptr, 0));
  ASSERT_TRUE(EVP_EncryptFinal_ex(ctx.get(), out + n, &m));
  EXPECT_EQ(32, n + m);
  // Data after the end is refused until the next init with a key.
  EXPECT_FALSE(EVP_EncryptUpdate(ctx.get(), out, &n, key.data(), 32));
  EXPECT_NE(0u, ERR_peek_error());
  ERR_clear_error();
  // No cipher and no length are given: the 32 bytes declared at the start still hold, otherwise an
  // IV together with the key would be refused.
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), key.data()));
  EXPECT_TRUE(EVP_EncryptUpdate(ctx.get(), out, &n, key.data(), 32));
}

// The engine hands out only its own ciphers.
TEST_F(EngineCipher, UnknownNidIsRefusedByTheEngine) {
  ERR_clear_error();
  EXPECT_EQ(nullptr, ENGINE_get_cipher(test::zeEngine(), NID_aes_128_cbc));
  EXPECT_NE(0u, ERR_peek_error());
  ERR_clear_error();
  // The engine and OpenSSL's own lookup must give the very same object, not just an equal one.
  EXPECT_EQ(gostCfb(), ENGINE_get_cipher(test::zeEngine(), NID_dstu28147_cfb));
}

// ---- ASN.1 parameters ----

struct Asn1TypePtr {
  // Freed by the destructor, also when an ASSERT leaves the test early. Pass p to OpenSSL and do
  // not copy the holder, since two holders would both free p.
  ASN1_TYPE* p = ASN1_TYPE_new();
  ~Asn1TypePtr() { ASN1_TYPE_free(p); }
};

std::string derOf(const ASN1_TYPE* t) {
  // The value is a union, so the type must be checked before the sequence is read. For a sequence
  // OpenSSL keeps the complete DER with tag and length, which is why the expected strings begin
  // with 30.
  if (t->type != V_ASN1_SEQUENCE) return "not a sequence";
  return hex(t->value.sequence->data, static_cast<size_t>(t->value.sequence->length));
}

TEST_F(EngineCipher, GostCfbParametersWrittenAndRead) {
  const Bytes key = unhex(kKeyWords1to8);
  const Bytes iv = unhex("0300000003000000");
  CipherCtx ctx = newCtx();
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), gostCfb(), nullptr, key.data(), iv.data()));
  ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx.get(), kCtrlSetSbox, 64, const_cast<uint8_t*>(testParamPacked().data())));
  Asn1TypePtr params;
  ASSERT_EQ(1, EVP_CIPHER_param_to_asn1(ctx.get(), params.p));
  // SEQUENCE of two octet strings, the IV and the packed S-box: 2 + 8 and 2 + 64 bytes make 76,
  // which is 4c.
  EXPECT_EQ("304c0408" + hex(iv) + "0440" + hex(testParamPacked().data(), 64), derOf(params.p));

  // Reading them into a fresh context sets IV and S-box: the test-S-box vector decrypts.
  CipherCtx dec = newCtx();
  // The decrypting side goes in three steps: the cipher alone, then the parameters, then the key.
  // The parameters need a cipher to interpret them, and the last init passes a null IV so that the
  // one just read stays in place.
  ASSERT_TRUE(EVP_DecryptInit_ex(dec.get(), gostCfb(), nullptr, nullptr, nullptr));
  ASSERT_EQ(1, EVP_CIPHER_asn1_to_param(dec.get(), params.p));
  ASSERT_TRUE(EVP_DecryptInit_ex(dec.get(), nullptr, nullptr, key.data(), nullptr));
  const Bytes enc = unhex("d1ce841aa50de523b0ab76646f0d1ee8ae02aa0c4e8eafb3");
  Bytes out(enc.size());
  int n = 0;
  ASSERT_TRUE(EVP_DecryptUpdate(dec.get(), out.data(), &n, enc.data(), static_cast<int>(enc.size())));
  EXPECT_EQ(norm(kData1to24), hex(out));
}

TEST_F(EngineCipher, KalynaParametersWrittenAndRead) {
  const Bytes key = unhex("A5B2BFCCD9E6F3000D1A2734414E5B6875828F9CA9B6C3D0DDEAF704111E2B38");
  const Bytes iv = unhex("FFFCF9F6F3F0EDEAE7E4E1DEDBD8D5D2CFCCC9C6C3C0BDBAB7B4B1AEABA8A5A2");
  CipherCtx ctx = newCtx();
  // The cipher reports an IV length of 0 to OpenSSL, so the 32 bytes have to be declared before
  // this IV is taken.
  ASSERT_TRUE(initWithIv(ctx.get(), kalynaCbc(), key.data(), iv.data(), iv.size(), true));
  Asn1TypePtr params;
  ASSERT_EQ(1, EVP_CIPHER_param_to_asn1(ctx.get(), params.p));
  // Only the IV is written, as this cipher has no S-box: 2 + 32 bytes make 34, which is 22 in hex.
  EXPECT_EQ("30220420" + hex(iv), derOf(params.p));

  CipherCtx dec = newCtx();
  ASSERT_TRUE(EVP_DecryptInit_ex(dec.get(), kalynaCbc(), nullptr, nullptr, nullptr));
  // No length is declared on this side, because the encoded octet string states its own 32 bytes.
  ASSERT_EQ(1, EVP_CIPHER_asn1_to_param(dec.get(), params.p));
  ASSERT_TRUE(EVP_DecryptInit_ex(dec.get(), nullptr, nullptr, key.data(), nullptr));
  // The data is just the first block of KalynaX1 and ends without padding. With padding on, a
  // decryptor cannot give out a block until it knows whether it is the last, and no final call
  // follows here.
  EVP_CIPHER_CTX_set_padding(dec.get(), 0);
  const Bytes enc = unhex("958BEF2EB396790D475FC5DE6465CF55543F5DE4AB8685E53380540AAE7B054C");
  Bytes out(32);
  int n = 0;
  ASSERT_TRUE(EVP_DecryptUpdate(dec.get(), out.data(), &n, enc.data(), 32));
  EXPECT_EQ(norm("0B30557A9FC4E90E33587DA2C7EC11365B80A5CAEF14395E83A8CDF2173C6186"), hex(out));
}

TEST_F(EngineCipher, MalformedParametersAreRefused) {
  // The rows are a GOST IV of 7 bytes instead of 8, a correct 8-byte IV outside any sequence, a
  // DSTU 7624 IV of 16 bytes instead of 32, and no parameters at all.
  struct {
    const EVP_CIPHER* (*cipher)();
    int type;
    const char* der;
  } const cases[] = {
      {gostCfb, V_ASN1_SEQUENCE, "300a0407010203040506070000"},
      {gostCfb, V_ASN1_OCTET_STRING, "04080102030405060708"},
      {kalynaCbc, V_ASN1_SEQUENCE, "30120410000102030405060708090a0b0c0d0e0f"},
      {kalynaCbc, V_ASN1_NULL, ""},
  };
  for (const auto& c : cases) {
    CipherCtx ctx = newCtx();
    ASSERT_TRUE(EVP_DecryptInit_ex(ctx.get(), c.cipher(), nullptr, nullptr, nullptr));
    Asn1TypePtr t;
    const Bytes der = unhex(c.der);
    // NULL has no content, so there is no string object to build for it.
    if (c.type == V_ASN1_NULL) {
      ASN1_TYPE_set(t.p, V_ASN1_NULL, nullptr);
    } else {
      ASN1_STRING* s = ASN1_STRING_type_new(c.type);
      ASN1_STRING_set(s, der.data(), static_cast<int>(der.size()));
      // ASN1_TYPE_set takes over the string, which is then released together with t.
      ASN1_TYPE_set(t.p, c.type, s);
    }
    ERR_clear_error();
    // OpenSSL reports this failure as zero or as a negative number, so both count.
    EXPECT_LE(EVP_CIPHER_asn1_to_param(ctx.get(), t.p), 0) << c.der;
    EXPECT_NE(0u, ERR_peek_error()) << c.der;
  }
  ERR_clear_error();
}

// PBES2 written by OpenSSL for the CFB cipher names HMAC with GOST 34.311 as
// its PRF, and OpenSSL maps that PRF back to the engine's digest.
TEST_F(EngineCipher, Pbes2AnnouncesHmacGost34311) {
  uint8_t salt[32] = {1, 2, 3};
  uint8_t iv[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  // With -1 as the PRF, OpenSSL asks the cipher which one it wants and falls back to its own
  // default if the cipher has no answer. The IV is given here so that its bytes can be searched
  // for in the encoding.
  X509_ALGOR* alg = PKCS5_pbe2_set_iv(gostCfb(), 10000, salt, sizeof salt, iv, -1);
  ASSERT_NE(nullptr, alg);
  unsigned char* der = nullptr;
  // With a null pointer to start from, i2d allocates the buffer itself, so it has to go back
  // through OPENSSL_free.
  const int len = i2d_X509_ALGOR(alg, &der);
  ASSERT_GT(len, 0);
  const std::string text = hex(der, static_cast<size_t>(len));
  // prf AlgorithmIdentifier {hmacWithDstu34311, NULL}; cipher {CFB OID, {iv, dke}}.
  EXPECT_NE(std::string::npos, text.find("300e060a2a8624020101010101020500")) << text;
  // No S-box was set for this cipher, so the parameters have to spell out the one it starts with,
  // in the same 76-byte sequence as in GostCfbParametersWrittenAndRead.
  EXPECT_NE(std::string::npos, text.find("060b2a86240201010101010103304c0408090807060504030204" "40" +
                                         hex(dke1Packed().data(), 64)))
      << text;
  OPENSSL_free(der);
  X509_ALGOR_free(alg);

  int digestNid = 0;
  ASSERT_TRUE(EVP_PBE_find(EVP_PBE_TYPE_PRF, NID_hmacWithDstu34311, nullptr, &digestNid, nullptr));
  EXPECT_EQ(NID_dstu34311, digestNid);
}

// PBES2 through OpenSSL's own writer and reader: parameters from
// PKCS5_pbe2_set_iv, encryption and decryption from the password.
class EnginePbes2 : public EngineCipher {
 protected:
  static constexpr const char* kPassword = "пароль";  // UTF-8, as the system keeps text

  // The salt is the same on every call, so two sets for one cipher lead to the same key and differ
  // only in the IV. The caller owns the result and frees it with X509_ALGOR_free.
  static X509_ALGOR* params(const EVP_CIPHER* cipher) {
    uint8_t salt[32];
    for (int i = 0; i < 32; ++i) salt[i] = static_cast<uint8_t>(i);
    // With no IV given, OpenSSL draws one of the length the cipher reports. For DSTU 7624 that is
    // 0, so the cipher draws its own 32 bytes when its parameters are written.
    return PKCS5_pbe2_set_iv(cipher, 1000, salt, sizeof salt, nullptr, -1);
  }

  // Encrypts with a buffer that allows for a whole 32-byte padding block,
  // and says so to the DSTU 7624 cipher.
  static Bytes encrypt(const X509_ALGOR* alg, const Bytes& plain) {
    CipherCtx ctx = newCtx();
    // Derives the key from the password and reads the cipher and its IV from the algorithm
    // parameters, so the context needs no init before. The length is in bytes: six Cyrillic
    // letters count as 12.
    if (!EVP_PBE_CipherInit(alg->algorithm, kPassword, static_cast<int>(strlen(kPassword)), alg->parameter,
                            ctx.get(), 1))
      return {};
    // Has to come after the call above, which is what puts the cipher into the context, and before
    // the first data, because padded encryption is refused without it.
    if (EVP_CIPHER_CTX_get_nid(ctx.get()) == EVP_CIPHER_get_nid(kalynaCbc()) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 32, nullptr) != 1)
      return {};
    Bytes out(plain.size() + 32);
    int n = 0;
    int m = 0;
    const uint8_t none = 0;  // a null input would read as the end of the data
    if (!EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.empty() ? &none : plain.data(),
                           static_cast<int>(plain.size())) ||
        !EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m))
      return {};
    out.resize(static_cast<size_t>(n + m));
    return out;
  }

  static Bytes decrypt(const X509_ALGOR* alg, const Bytes& enc) {
    unsigned char* out = nullptr;
    int len = 0;
    // OpenSSL's helper derives the key, decrypts and strips the padding in one call; the last
    // argument, 0, selects decryption. It allocates the output, which is copied into Bytes and
    // then freed.
    if (!PKCS12_pbe_crypt(alg, kPassword, static_cast<int>(strlen(kPassword)), enc.data(),
                          static_cast<int>(enc.size()), &out, &len, 0))
      return {};
    Bytes b(out, out + len);
    OPENSSL_free(out);
    return b;
  }
};

TEST_F(EnginePbes2, GostCfbRoundTrip) {
  X509_ALGOR* alg = params(gostCfb());
  ASSERT_NE(nullptr, alg);
  const Bytes plain = test::counting(77, 5);
  const Bytes enc = encrypt(alg, plain);
  // CFB keeps the length: 77 bytes in, 77 out.
  EXPECT_EQ(plain.size(), enc.size());
  EXPECT_EQ(hex(plain), hex(decrypt(alg, enc)));
  X509_ALGOR_free(alg);
}

// Each parameter set gets its own random 32-byte IV; the padding fills a
// whole block when the data is block-aligned.
TEST_F(EnginePbes2, KalynaRoundTripWithFreshIvs) {
  X509_ALGOR* a = params(kalynaCbc());
  X509_ALGOR* b = params(kalynaCbc());
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  unsigned char* derA = nullptr;
  unsigned char* derB = nullptr;
  const int lenA = i2d_X509_ALGOR(a, &derA);
  const int lenB = i2d_X509_ALGOR(b, &derB);
  const std::string textA = hex(derA, static_cast<size_t>(lenA));
  // Password and salt play no part in a difference here, since the salt is fixed: only the IV can
  // set the two encodings apart.
  EXPECT_NE(textA, hex(derB, static_cast<size_t>(lenB)));
  // The search stops at the header of the IV string, 0420, because the 32 bytes after it are
  // random.
  EXPECT_NE(std::string::npos, textA.find("060c2a862402010101010103050230220420")) << textA;
  OPENSSL_free(derA);
  OPENSSL_free(derB);
  // Expected sizes by the formula below: 0 and 31 give 32, 32 gives 64, and 70 gives 96.
  for (size_t length : {0u, 31u, 32u, 70u}) {
    const Bytes plain = test::counting(length, 9);
    const Bytes enc = encrypt(a, plain);
    EXPECT_EQ((length / 32 + 1) * 32, enc.size()) << length;
    EXPECT_EQ(hex(plain), hex(decrypt(a, enc))) << length;
    // Same password and salt, other IV: the first block comes out wrong.
    if (length > 0) {
      // In CBC a wrong IV spoils just the first block. For 31 bytes that block also holds the
      // padding, so the decryption may fail and return nothing, which differs from plain as well.
      // Length 0 is left out because a failure would look the same as the empty plaintext.
      EXPECT_NE(hex(plain), hex(decrypt(b, enc))) << length;
    }
  }
  ERR_clear_error();
  X509_ALGOR_free(a);
  X509_ALGOR_free(b);
}

// The cipher announces a 16-byte block (OpenSSL takes no larger) but pads on
// 32 bytes. OpenSSL's PKCS#12 / PKCS#8 helper sizes its output as input + 16,
// so padded encryption there would write past it: it is refused before
// anything is written, for every length, while decryption through the same
// helper and padded encryption by a caller that declared the block still work.
TEST_F(EnginePbes2, KalynaPaddingNeedsADeclaredBlock) {
  X509_ALGOR* alg = params(kalynaCbc());
  ASSERT_NE(nullptr, alg);
  // Lengths on both sides of 16 and 32. For 32 bytes the helper has room for 48 while the padded
  // result needs 64. For 16 both are 32 and it would fit, yet the refusal is expected there too.
  for (size_t length : {0u, 1u, 15u, 16u, 31u, 32u, 33u, 64u}) {
    const Bytes plain = test::counting(length, 3);
    unsigned char* out = nullptr;
    int outLength = 0;
    ERR_clear_error();
    EXPECT_EQ(nullptr, PKCS12_pbe_crypt(alg, kPassword, static_cast<int>(strlen(kPassword)), plain.data(),
                                        static_cast<int>(plain.size()), &out, &outLength, 1))
        << length;
    // Still null after the expected refusal, which OPENSSL_free accepts.
    OPENSSL_free(out);
    EXPECT_NE(0u, ERR_peek_error()) << length;
    // The same parameter set works once encrypt() has declared the 32-byte block, so the refusal
    // above was not caused by the parameters.
    const Bytes enc = encrypt(alg, plain);
    EXPECT_EQ((length / 32 + 1) * 32, enc.size()) << length;
    EXPECT_EQ(hex(plain), hex(decrypt(alg, enc))) << length;
  }
  ERR_clear_error();

  // Without padding nothing grows: no declaration needed.
  const Bytes key = test::counting(32, 1);
  const Bytes iv = test::counting(32, 2);
  const Bytes plain = test::counting(64, 4);
  CipherCtx ctx = newCtx();
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), kalynaCbc(), nullptr, key.data(), nullptr));
  ASN1_TYPE* p = ASN1_TYPE_new();
  ASSERT_EQ(1, EVP_CIPHER_param_to_asn1(ctx.get(), p));  // draws the IV
  ASN1_TYPE_free(p);
  Bytes out(plain.size() + 32);
  int n = 0;
  // Padding is still on and no block was declared, so even this whole number of blocks is refused:
  // padding would add 32 bytes more.
  EXPECT_EQ(0, EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size())));
  ERR_clear_error();
  // Starts over after the refusal. No IV is passed, because the context already holds the one
  // drawn above.
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nullptr));
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int m = 0;
  EXPECT_TRUE(EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size())));
  EXPECT_TRUE(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m));
  // Two whole blocks in, two out: without padding the final call has nothing to add.
  EXPECT_EQ(plain.size(), static_cast<size_t>(n + m));
  X509_ALGOR_free(alg);
}

}  // namespace
}  // namespace ze::engine
