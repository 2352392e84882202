// A bind that fails half way leaves nothing of the module registered: OpenSSL
// unloads the module after a failed bind, so any digest, cipher or error text
// left behind would point into unmapped code. Runs in a process of its own,
// as the conflicting signature mapping it sets up cannot be taken back.
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <gtest/gtest.h>

#include "engine_test_env.h"

namespace {

TEST(EngineBindFailure, FailedBindTakesBackWhatTheSymmetricHalfRegistered) {
  // Someone else mapped the DSTU 4145 signature to another digest first: the
  // key half of the bind refuses, after the symmetric half has bound.
  ASSERT_EQ(1, OBJ_add_sigid(NID_dstu4145le, NID_sha256, NID_dstu4145le));
  const int nextLib = ERR_get_next_error_library() + 1;
  ENGINE_load_dynamic();
  ENGINE* e = ENGINE_by_id("dynamic");
  ASSERT_NE(nullptr, e);
  ASSERT_EQ(1, ENGINE_ctrl_cmd_string(e, "SO_PATH", ze::engine::test::kEnginePath, 0));
  EXPECT_EQ(0, ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0));
  ERR_clear_error();

  for (const char* name : {"dstu34311", "dstu7564-256", "dstu7564-512"})
    EXPECT_EQ(nullptr, EVP_get_digestbyname(name)) << name;
  for (const char* name : {"dstu28147-ecb", "dstu28147-cfb", "dstu7624-cbc-256"})
    EXPECT_EQ(nullptr, EVP_get_cipherbyname(name)) << name;
  EXPECT_EQ(nullptr, ERR_lib_error_string(ERR_PACK(nextLib, 0, 0)));
  EXPECT_EQ(nullptr, ENGINE_by_id("ZeEngine"));
  ERR_clear_error();

  // Hashing through a stock digest still works: nothing dangles in the tables.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EXPECT_EQ(1, EVP_Digest("abc", 3, out, &n, EVP_sha256(), nullptr));
  ENGINE_free(e);
}

}  // namespace
