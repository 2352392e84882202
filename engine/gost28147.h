// GOST 28147-89 (DSTU GOST 28147:2009) block cipher, table-driven: each S-box
// is expanded once into four 256-entry tables that fold two substitutions and
// the 11-bit rotation into one lookup per key byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gost28147_simd.h"
#include "sbox.h"

namespace ze::engine {

// The expanded forms of one S-box: the byte tables (4 KiB) and the nibble
// rows the vector paths shuffle with.
struct Gost28147Tables : common::SboxTables {
  simd::NibbleTables nib;
  void expand(const uint8_t packed[64]);
};

// One 32-round encryption of the block (n1, n2) under eight key words.
void gost28147Encrypt(const Gost28147Tables& tab, const uint32_t key[8], uint32_t& n1, uint32_t& n2);

// Key, S-box and the modes the engine offers. Trivially copyable, so it can
// live inside an OpenSSL cipher context and be copied with it.
class Gost28147 {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kBlockSize = 8;

  Gost28147();  // DKE No.1, all-zero key

  void setSbox(const uint8_t packed[64]);
  const uint8_t* sbox() const { return packed_; }
  void setKey(const uint8_t key[32]);

  void encryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void decryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  // ECB over whole blocks, several at a time; in and out may be the same buffer.
  void encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const;
  void decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const;

  // CFB-64 over any length. `reg` holds the register between calls the way
  // OpenSSL keeps a CFB IV: bytes before `pos` are ciphertext, the rest gamma.
  void cfb(uint8_t reg[8], unsigned& pos, const uint8_t* in, uint8_t* out, size_t length,
           bool encrypt) const;

  // Many-block paths through vector shuffles where the CPU has them (the
  // default); off keeps the table-driven lanes, which tests compare against.
  void setVectorPath(bool on) { vectors_ = on && simd::available(); }

 private:
  Gost28147Tables tab_;
  uint32_t k_[8];
  uint8_t packed_[64];
  bool vectors_;
};

}  // namespace ze::engine
