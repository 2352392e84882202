// The engine as a whole: loaded from a configuration text like the core
// library loads it, its random method, and the stock `openssl` command with
// the engine given by path.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include "engine_test_env.h"
#include "sym_test_support.h"

namespace ze::engine {
namespace {

using test::hex;

class SymEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = test::zeEngine();
    ASSERT_NE(nullptr, engine_) << "ZeEngine.so not loaded";
  }
  ENGINE* engine_ = nullptr;
};

TEST_F(SymEngine, ConfigurationMakesTheEngineServeItsAlgorithms) {
  const EVP_MD* kupyna = EVP_get_digestbyname("dstu7564-256");
  ASSERT_NE(nullptr, kupyna);
  ENGINE* e = ENGINE_get_digest_engine(EVP_MD_type(kupyna));
  EXPECT_EQ(engine_, e);
  ENGINE_finish(e);

  ASSERT_NE(nullptr, EVP_get_cipherbynid(NID_dstu28147_cfb));
  e = ENGINE_get_cipher_engine(NID_dstu28147_cfb);
  EXPECT_EQ(engine_, e);
  ENGINE_finish(e);

  // A digest started with no engine named runs in the engine.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_TRUE(EVP_DigestInit_ex(ctx, EVP_get_digestbynid(NID_dstu34311), nullptr));
  ASSERT_TRUE(EVP_DigestUpdate(ctx, "123456", 6));
  unsigned char out[32];
  ASSERT_TRUE(EVP_DigestFinal_ex(ctx, out, nullptr));
  EVP_MD_CTX_free(ctx);
  EXPECT_EQ("9648e3650b970d6239bc76cd4ca5944c2c9c27692402f4d4870588992be37d5d", hex(out, 32));
}

TEST_F(SymEngine, RandomComesFromTheEngine) {
  const RAND_METHOD* method = ENGINE_get_RAND(engine_);
  ASSERT_NE(nullptr, method);
  ENGINE* e = ENGINE_get_default_RAND();
  EXPECT_EQ(engine_, e);
  ENGINE_finish(e);

  std::array<unsigned char, 4096> a{};
  std::array<unsigned char, 4096> b{};
  ASSERT_EQ(1, method->bytes(a.data(), static_cast<int>(a.size())));
  ASSERT_EQ(1, RAND_bytes(b.data(), static_cast<int>(b.size())));
  EXPECT_NE(a, b);
  EXPECT_NE((std::array<unsigned char, 4096>{}), a);
  EXPECT_EQ(1, method->status());
  EXPECT_EQ(0, method->bytes(a.data(), -1));
  ERR_clear_error();
}

using test::commandEnv;
using test::runCommand;

TEST(SymEngineCommandLine, OpensslDgstPrintsTheDigest) {
  const std::string file = ::testing::TempDir() + "ze_dgst_input.txt";
  std::ofstream(file) << "123456";
  const std::string env = commandEnv();
  // Kupyna-256 of the same bytes, worked out in this process by the engine
  // whose own vectors its test checks.
  ASSERT_NE(nullptr, test::zeEngine());
  unsigned char kupyna[32];
  ASSERT_TRUE(EVP_Digest("123456", 6, kupyna, nullptr, EVP_get_digestbyname("dstu7564-256"), nullptr));
  const std::string kupynaHex = hex(kupyna, sizeof kupyna);
  struct {
    const char* option;
    const char* digest;
  } const cases[] = {
      {"-dstu34311", "9648e3650b970d6239bc76cd4ca5944c2c9c27692402f4d4870588992be37d5d"},
      {"-dstu7564-256", kupynaHex.c_str()},
  };
  for (const auto& c : cases) {
    const std::string cmd = env + "openssl dgst -engine " + test::kEnginePath + " " + c.option + " " + file + " 2>&1";
    std::string output;
    const int rc = runCommand(cmd, output);
    EXPECT_EQ(0, rc) << cmd << "\n" << output;
    EXPECT_NE(std::string::npos, output.find(std::string(")= ") + c.digest)) << output;
  }
  std::remove(file.c_str());
}

// `openssl enc` hands the cipher its own 16-byte IV buffer, too short for the
// 32-byte DSTU 7624 IV: the tool must stop with an error rather than write
// data no one can decrypt (it used to read past the buffer, and every run
// gave other bytes).
TEST(SymEngineCommandLine, OpensslEncRefusesDstu7624Cbc) {
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "ze_enc_input.txt";
  const std::string out = dir + "ze_enc_output.bin";
  std::ofstream(in) << "some text to encrypt";
  // A key and IV given in hex, and a key derived from a password.
  const std::string keyOptions[] = {" -K " + std::string(64, '1') + " -iv " + std::string(64, '2'),
                                    " -pass pass:secret -pbkdf2"};
  for (const std::string& keyOption : keyOptions) {
    const std::string cmd = commandEnv() + "openssl enc -engine " + test::kEnginePath +
                            " -dstu7624-cbc-256 -e -in " + in + " -out " + out + keyOption + " 2>&1";
    std::string output;
    EXPECT_NE(0, runCommand(cmd, output)) << cmd << "\n" << output;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// OpenSSL's PKCS#12 export sizes the encrypted key by the cipher's announced
// 16-byte block; the DSTU 7624 cipher pads on 32, so the export must stop with
// an error instead of writing past that buffer. The same export with the GOST
// cipher shows the command itself is sound.
TEST(SymEngineCommandLine, OpensslPkcs12ExportRefusesDstu7624Cbc) {
  const std::string dir = ::testing::TempDir();
  const std::string key = dir + "ze_p12_key.pem";
  const std::string cert = dir + "ze_p12_cert.pem";
  const std::string p12 = dir + "ze_p12_out.p12";
  std::string output;
  ASSERT_EQ(0, runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=p12 "
                          "-days 1 -keyout " + key + " -out " + cert + " 2>&1",
                          output))
      << output;
  const struct {
    const char* cipher;
    bool works;
  } cases[] = {{"dstu28147-cfb", true}, {"dstu7624-cbc-256", false}};
  for (const auto& c : cases) {
    const std::string cmd = commandEnv() + "openssl pkcs12 -export -engine " + test::kEnginePath + " -keypbe " +
                            c.cipher + " -certpbe NONE -inkey " + key + " -in " + cert +
                            " -passout pass:secret -out " + p12 + " 2>&1";
    output.clear();
    const int rc = runCommand(cmd, output);
    EXPECT_EQ(c.works, rc == 0) << cmd << "\n" << output;
    EXPECT_EQ(std::string::npos, output.find("Sanitizer")) << output;
    // Stopped by the cipher inside OpenSSL's encryption helper, not elsewhere.
    if (!c.works) { EXPECT_NE(std::string::npos, output.find("PKCS12_pbe_crypt_ex")) << output; }
  }
  std::remove(key.c_str());
  std::remove(cert.c_str());
  std::remove(p12.c_str());
}

// Signed data with signed attributes, a DSTU 4145 key and each DSTU 7564
// digest, made by stock `openssl cms` and `openssl smime` and checked by both
// (CMS and PKCS#7 verify through separate code). Stock OpenSSL looks the digest
// up by its long name, so a name it cannot resolve made the signer hash the
// attributes with GOST 34.311 while naming DSTU 7564 (cms), or refuse (smime).
TEST(SymEngineCommandLine, CmsAndSmimeSignaturesWithDstu7564DigestsVerify) {
  const std::string dir = ::testing::TempDir() + "ze_cms_kupyna_" + std::to_string(getpid()) + "/";
  ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "'").c_str()));
  const std::string eng = commandEnv() + "openssl %s -engine " + test::kEnginePath + " ";
  auto tool = [&](const char* name) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, eng.c_str(), name);
    return std::string(buf);
  };
  const std::string key = dir + "k.key", cert = dir + "k.pem", msg = dir + "m.txt";
  std::ofstream(msg) << "signed with a national digest\n";
  std::string output;
  ASSERT_EQ(0, runCommand(tool("genpkey") + "-algorithm dstu4145le -pkeyopt curve:uacurve6 -out " + key + " 2>&1",
                          output)) << output;
  ASSERT_EQ(0, runCommand(tool("req") + "-new -x509 -key " + key + " -subj /CN=kupyna -days 1 -out " + cert + " 2>&1",
                          output)) << output;
  for (const char* md : {"dstu7564-256", "dstu7564-384", "dstu7564-512"}) {
    for (const char* signer : {"cms", "smime"}) {
      SCOPED_TRACE(std::string(signer) + " -md " + md);
      const std::string sig = dir + signer + "-" + md + ".der";
      output.clear();
      ASSERT_EQ(0, runCommand(tool(signer) + "-sign -md " + md + " -nodetach -binary -in " + msg + " -signer " +
                                  cert + " -inkey " + key + " -outform DER -out " + sig + " 2>&1",
                              output)) << output;
      output.clear();
      ASSERT_EQ(0, runCommand(tool("cms") + "-cmsout -print -inform DER -in " + sig + " 2>&1", output)) << output;
      EXPECT_NE(std::string::npos, output.find("messageDigest")) << output;
      for (const char* verifier : {"cms", "smime"}) {
        output.clear();
        EXPECT_EQ(0, runCommand(tool(verifier) + "-verify -inform DER -in " + sig + " -CAfile " + cert +
                                    " -out /dev/null 2>&1",
                                output))
            << verifier << " -verify\n" << output;
        EXPECT_EQ(std::string::npos, output.find("Sanitizer")) << output;
      }
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace ze::engine
