// DER forms of the cipher parameters that PBES2 and CMS carry beside the
// cipher's OID. They come from outside, so decoding is strict: DER lengths,
// exact sizes, nothing after the value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ze::engine {

// GOST 28147 CFB: SEQUENCE { iv OCTET STRING (8), dke OCTET STRING (64) OPTIONAL }.
inline constexpr size_t kGostParamsDerSize = 78;
bool decodeGost28147Params(const uint8_t* der, size_t length, uint8_t iv[8], uint8_t dke[64],
                           bool* hasDke);
void encodeGost28147Params(const uint8_t iv[8], const uint8_t dke[64],
                           uint8_t out[kGostParamsDerSize]);

// DSTU 7624 CBC with a 256-bit block: SEQUENCE { iv OCTET STRING (32) }.
inline constexpr size_t kKalynaParamsDerSize = 36;
bool decodeKalynaParams(const uint8_t* der, size_t length, uint8_t iv[32]);
void encodeKalynaParams(const uint8_t iv[32], uint8_t out[kKalynaParamsDerSize]);

}  // namespace ze::engine
