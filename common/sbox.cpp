/*
 * Supplies the default GOST 28147 S-box and converts S-boxes from the packed form to one value per
 * byte, back again, and from the unpacked form into the round's lookup tables.
 */
#include "zecommon/sbox.h"

namespace ze::common {

const PackedSbox& dke1Packed() {
  static constexpr PackedSbox kDke1 = {
      0xa9, 0xd6, 0xeb, 0x45, 0xf1, 0x3c, 0x70, 0x82, 0x80, 0xc4, 0x96, 0x7b, 0x23, 0x1f, 0x5e, 0xad,
      0xf6, 0x58, 0xeb, 0xa4, 0xc0, 0x37, 0x29, 0x1d, 0x38, 0xd9, 0x6b, 0xf0, 0x25, 0xca, 0x4e, 0x17,
      0xf8, 0xe9, 0x72, 0x0d, 0xc6, 0x15, 0xb4, 0x3a, 0x28, 0x97, 0x5f, 0x0b, 0xc1, 0xde, 0xa3, 0x64,
      0x38, 0xb5, 0x64, 0xea, 0x2c, 0x17, 0x9f, 0xd0, 0x12, 0x3e, 0x6d, 0xb8, 0xfa, 0xc5, 0x79, 0x04};
  return kDke1;
}

void unpackSbox(const uint8_t packed[64], uint8_t out[128]) {
  for (int k = 0; k < 64; ++k) {
    out[2 * k] = packed[k] >> 4;
    out[2 * k + 1] = packed[k] & 0x0f;
  }
}

void packSbox(const uint8_t unpacked[128], uint8_t out[64]) {
  for (int k = 0; k < 64; ++k)
    out[k] = static_cast<uint8_t>(((unpacked[2 * k] & 0x0f) << 4) | (unpacked[2 * k + 1] & 0x0f));
}

void expandSbox(const uint8_t unpacked[128], SboxTables& out) {
  for (int j = 0; j < 4; ++j) {
    for (uint32_t b = 0; b < 256; ++b) {
      // Byte j of the round sum: low nibble through row 2j, high nibble through row 2j+1.
      const uint32_t s = uint32_t(unpacked[16 * (2 * j) + (b & 15)]) | uint32_t(unpacked[16 * (2 * j + 1) + (b >> 4)]) << 4;
      const uint32_t v = s << (8 * j);
      // Rotates left by 11; for j = 3, s = 0xff gives v = 0xff000000 and the entry 0x7f8. The four
      // tables fill separate bits, so their entries combine into the whole rotated word.
      out.t[j][b] = (v << 11) | (v >> 21);
    }
  }
}

}  // namespace ze::common
