// GOST 34.311-95 (the GOST R 34.11-94 algorithm) hash with a chosen S-box and
// start vector. An empty message hashes one zero block first, as the Ukrainian
// PKI libraries do, so that digests of empty data match theirs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gost28147.h"

namespace ze::engine {

// The hash state without the S-box tables, which each call is given: small
// and trivially copyable, so an OpenSSL context holds and copies it cheaply.
class Gost34311State {
 public:
  // Restarts; start vector 32 bytes or null for zero.
  void init(const uint8_t* startVector = nullptr);
  void update(const Gost28147Tables& tab, const uint8_t* data, size_t length);
  // Writes 32 bytes and wipes the state; init again before reuse.
  void final(const Gost28147Tables& tab, uint8_t out[32]);

 private:
  void absorb(const Gost28147Tables& tab, const uint8_t block[32]);

  uint64_t h_[4];
  uint64_t sigma_[4];
  uint8_t buf_[32];
  uint64_t total_;  // bytes hashed so far
  unsigned bufLen_;
};

// One compression step H = f(H, M) on little-endian 64-bit words, by the
// vector path (where the CPU has AVX2) or the portable one; for tests that
// hold the two against each other.
void gost34311Step(bool vectors, const Gost28147Tables& tab, uint64_t h[4], const uint64_t m[4]);

// DKE No.1 expanded once for every hash that uses it.
const Gost28147Tables& gost34311Dke1Tables();

// The hash with its S-box: DKE No.1 through the shared tables, another S-box
// expanded into the object.
class Gost34311 {
 public:
  static constexpr unsigned kSize = 32;
  static constexpr unsigned kBlockSize = 32;

  // DKE No.1 and a zero start vector. Cheap: no tables to expand or copy.
  Gost34311();

  // Restarts with the given S-box (packed, 64 bytes; null keeps the current
  // one) and start vector (32 bytes; null means zero).
  void init(const uint8_t* packedSbox = nullptr, const uint8_t* startVector = nullptr);
  void update(const uint8_t* data, size_t length) { state_.update(tables(), data, length); }
  // Writes 32 bytes and leaves the object to be re-initialised.
  void final(uint8_t out[32]) { state_.final(tables(), out); }

  const uint8_t* sbox() const;

 private:
  const Gost28147Tables& tables() const { return ownTables_ ? tab_ : gost34311Dke1Tables(); }

  Gost34311State state_;
  bool ownTables_ = false;  // false: DKE No.1 through the shared tables
  // Another S-box: packed and expanded; read only while ownTables_ is set.
  uint8_t packed_[64];
  Gost28147Tables tab_;
};

}  // namespace ze::engine
