// GOST 28147 S-boxes as the core library and the engine both use them: eight
// rows of sixteen 4-bit values.
// Unpacked: 128 bytes, row r at bytes 16r..16r+15, one value per byte.
// Packed: 64 bytes, byte k holds unpacked value 2k in its high half and 2k+1 in its low half.
#pragma once

#include <array>
#include <cstdint>

namespace ze::common {

// Cipher and digest controls of the engine's GOST algorithms: the packed
// S-box in and out (arg 64, ptr the 64 bytes).
inline constexpr int kCtrlSetSbox = 0x1001;
inline constexpr int kCtrlGetSbox = 0x1002;

using PackedSbox = std::array<uint8_t, 64>;

// The S-box "DKE No.1", the default of DSTU 4145-2002 parameters, packed.
const PackedSbox& dke1Packed();

void unpackSbox(const uint8_t packed[64], uint8_t out[128]);
void packSbox(const uint8_t unpacked[128], uint8_t out[64]);

// An S-box spread into four byte tables with the round's 11-bit rotation
// applied, so that one GOST 28147 round is four table reads.
struct SboxTables {
  uint32_t t[4][256];
};
void expandSbox(const uint8_t unpacked[128], SboxTables& out);

}  // namespace ze::common
