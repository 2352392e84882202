// GOST 28147 S-boxes of the engine: the forms and DKE No.1 shared with the
// core library, and the test parameter S-box of published vectors.
#pragma once

#include <array>
#include <cstdint>

#include "zecommon/sbox.h"

namespace ze::engine {

using common::dke1Packed;
using common::packSbox;
using common::PackedSbox;
using common::unpackSbox;
using UnpackedSbox = std::array<uint8_t, 128>;

// The GOST R 34.11-94 test parameter S-box (used by published GOST 34.311 vectors).
const PackedSbox& testParamPacked();

}  // namespace ze::engine
