// GOST 28147 over many blocks with byte shuffles: the S-box is eight 4-bit
// tables, which is exactly what a 16-entry vector shuffle looks up, so eight
// blocks run in one AVX2 register each step instead of four table reads per
// block. Chosen at run time; other CPUs keep the table-driven lanes. Internal
// to the engine's arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ze::engine::simd {

// The S-box as the shuffles read it: row pair j of byte j of the round sum,
// the low-nibble row as is and the high-nibble row shifted into the high half.
struct NibbleTables {
  uint8_t lo[4][16];
  uint8_t hi[4][16];
  void build(const uint8_t unpacked[128]);
};

// True when the CPU has AVX2 (decided once).
bool available();

// Blocks per vector group; the calls below take whole groups and return how
// many blocks they did (a multiple of kGroup, the rest is the caller's).
inline constexpr size_t kGroup = 8;

// ECB; in and out may be the same buffer.
size_t ecb(const NibbleTables& nt, const uint32_t key[8], const uint8_t* in, uint8_t* out, size_t blocks,
           bool decrypt);

// CFB decryption of whole blocks; (r1, r2) is the register in and out. in and
// out may be the same buffer.
size_t cfbDecrypt(const NibbleTables& nt, const uint32_t key[8], uint32_t& r1, uint32_t& r2, const uint8_t* in,
                  uint8_t* out, size_t blocks);

// Four blocks, each under its own key (the four encryptions of a GOST 34.311
// step), one 128-bit register per word: (n1[l], n2[l]) in and out as the
// single-block routine leaves them.
void encryptEachKey4(const NibbleTables& nt, const uint32_t (&key)[4][8], uint32_t (&n1)[4], uint32_t (&n2)[4]);

}  // namespace ze::engine::simd
