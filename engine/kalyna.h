// DSTU 7624:2014 "Kalyna" block cipher, all five block/key variants,
// table-driven encryption. Trivially copyable (lives in a cipher context).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ze::engine {

class Kalyna {
 public:
  static constexpr size_t kMaxBlock = 64;

  // Block and key in bytes: 16/16, 16/32, 32/32, 32/64, 64/64. False (and no
  // usable key) for any other pair.
  bool setKey(size_t blockBytes, const uint8_t* key, size_t keyBytes);
  void clear();

  size_t blockSize() const { return nb_ * 8; }
  bool hasKey() const { return nb_ != 0; }

  void encryptBlock(const uint8_t* in, uint8_t* out) const;
  void decryptBlock(const uint8_t* in, uint8_t* out) const;

 private:
  unsigned nb_ = 0;  // block in 64-bit words
  unsigned nk_ = 0;  // key in 64-bit words
  unsigned nr_ = 0;  // rounds
  uint64_t rk_[19][8] = {};
};

}  // namespace ze::engine
