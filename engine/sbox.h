// GOST 28147 S-boxes: eight rows of sixteen 4-bit values.
// Unpacked: 128 bytes, row r at bytes 16r..16r+15, one value per byte.
// Packed: 64 bytes, byte k holds unpacked value 2k in its high half and 2k+1 in its low half.
#pragma once

#include <array>
#include <cstdint>

namespace ze::engine {

using PackedSbox = std::array<uint8_t, 64>;
using UnpackedSbox = std::array<uint8_t, 128>;

// The S-box "DKE No.1", the default of DSTU 4145-2002 parameters and of the engine.
const PackedSbox& dke1Packed();

// The GOST R 34.11-94 test parameter S-box (used by published GOST 34.311 vectors).
const PackedSbox& testParamPacked();

void unpackSbox(const uint8_t packed[64], uint8_t out[128]);
void packSbox(const uint8_t unpacked[128], uint8_t out[64]);

}  // namespace ze::engine
