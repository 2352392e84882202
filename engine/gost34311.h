// GOST 34.311-95 (the GOST R 34.11-94 algorithm) hash with a chosen S-box and
// start vector. An empty message hashes one zero block first, as the Ukrainian
// PKI libraries do, so that digests of empty data match theirs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gost28147.h"

namespace ze::engine {

class Gost34311 {
 public:
  static constexpr unsigned kSize = 32;
  static constexpr unsigned kBlockSize = 32;

  // DKE No.1 and a zero start vector. Cheap: the default S-box's tables are
  // shared, not held in the object.
  Gost34311();

  // Restarts with the given S-box (packed, 64 bytes; null keeps the current
  // one) and start vector (32 bytes; null means zero).
  void init(const uint8_t* packedSbox = nullptr, const uint8_t* startVector = nullptr);
  void update(const uint8_t* data, size_t length);
  // Writes 32 bytes and leaves the object to be re-initialised.
  void final(uint8_t out[32]);

  const uint8_t* sbox() const;

 private:
  void absorb(const uint8_t block[32]);

  uint64_t h_[4];
  uint64_t sigma_[4];
  uint8_t buf_[32];
  uint64_t total_;  // bytes hashed so far
  unsigned bufLen_;
  bool ownTables_ = false;  // false: DKE No.1 through the shared tables
  // An S-box of the caller's: packed and expanded. Read only while ownTables_
  // is set, so a default-S-box object never touches (or copies meaning into) them.
  uint8_t packed_[64];
  Gost28147Tables tab_;
};

}  // namespace ze::engine
