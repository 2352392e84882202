// Blocks that OpenSSL frees while the engine encodes a private key must not
// hold the private scalar. OpenSSL's allocator is routed through hooks set
// before its first allocation, which is why this test is a program of its own.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "dstu4145_engine.h"
#include "engine_test_env.h"

namespace {

// The bytes to look for in freed blocks, and how many blocks held them.
unsigned char gSecret[128];
std::atomic<size_t> gSecretLength{0};
std::atomic<int> gFreedWithSecret{0};

void* hookMalloc(size_t n, const char*, int) { return std::malloc(n); }
void* hookRealloc(void* p, size_t n, const char*, int) { return std::realloc(p, n); }
void hookFree(void* p, const char*, int) {
  const size_t len = gSecretLength.load();
  if (p != nullptr && len != 0) {
    const size_t size = malloc_usable_size(p);
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i + len <= size; ++i) {
      if (std::memcmp(b + i, gSecret, len) == 0) {
        ++gFreedWithSecret;
        break;
      }
    }
  }
  std::free(p);
}

__attribute__((constructor)) void installHooks() { CRYPTO_set_mem_functions(hookMalloc, hookRealloc, hookFree); }

TEST(EngineSecretWipe, PrivateKeyEncodingFreesNoCopyOfTheScalar) {
  ASSERT_NE(nullptr, ze::engine::test::zeEngine());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_dstu4145le, nullptr);
  ASSERT_NE(nullptr, ctx);
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx));
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx, "curve", OBJ_nid2sn(NID_uacurve6)));
  ASSERT_EQ(1, EVP_PKEY_keygen(ctx, &key));
  EVP_PKEY_CTX_free(ctx);

  // The scalar as the little-endian form stores it.
  const auto* k = static_cast<const ze::engine::DstuKey*>(EVP_PKEY_get0(key));
  ASSERT_NE(nullptr, k);
  const BIGNUM* d = EC_KEY_get0_private_key(k->ec);
  const int n = BN_num_bytes(d);
  ASSERT_GT(n, 16);
  ASSERT_EQ(n, BN_bn2lebinpad(d, gSecret, n));
  gSecretLength = static_cast<size_t>(n);

  for (int round = 0; round < 3; ++round) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    ASSERT_NE(nullptr, p8);
    PKCS8_PRIV_KEY_INFO_free(p8);
  }
  gSecretLength = 0;
  EXPECT_EQ(0, gFreedWithSecret.load());
  EVP_PKEY_free(key);
}

}  // namespace
