// DSTU 7564:2014 "Kupyna" hash, table-driven. A plain object that can live
// inside an OpenSSL digest context (trivially copyable, no heap).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ze::engine {

class Kupyna {
 public:
  static constexpr unsigned kMaxSize = 64;

  // Output length in bytes, 1..64 (32, 48 and 64 are the standard's sizes).
  explicit Kupyna(unsigned hashBytes = 32) { init(hashBytes); }

  // Restarts the hash; false for an unsupported length (the state is then 32 bytes).
  bool init(unsigned hashBytes);
  void update(const uint8_t* data, size_t length);
  // Writes size() bytes and leaves the object to be re-initialised.
  void final(uint8_t* out);

  unsigned size() const { return hashBytes_; }
  // Input block: 64 bytes up to 256-bit output, 128 bytes above.
  unsigned blockSize() const { return cols_ * 8; }

 private:
  void compress(const uint8_t* block);

  uint64_t h_[16];
  uint8_t buf_[128];
  uint64_t total_;  // bytes hashed so far
  unsigned bufLen_;
  unsigned cols_;
  unsigned hashBytes_;
};

}  // namespace ze::engine
