// Flat key records: DSTU 4145 keys and their domain parameters as fixed byte
// layouts for callers without the library's classes. 32-bit words are
// little-endian; bytes no field fills are 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

#include "zex/status.h"

class TCSBaseBuff;
class TCDSTUDomainPars;
class TCPrivateEVPKey;

#pragma pack(push, 1)
// A length byte and up to 255 bytes of a 256-byte area.
struct TZeXKeyField {
  uint8_t length;
  uint8_t data[256];
};

// X and Y of a point.
struct TZeXPointBlock {
  TZeXKeyField x;
  TZeXKeyField y;
};

struct TZeXDomainParamsRecord {
  uint32_t m;      // degree of the binary field
  uint32_t exp1;   // the trinomial's k, or the pentanomial's highest middle exponent
  uint32_t exp2;   // pentanomial only
  uint32_t exp3;   // pentanomial only
  uint32_t a;      // coefficient A (0 or 1)
  TZeXKeyField b;
  TZeXKeyField n;  // order of the base point
  TZeXPointBlock point;
  uint32_t fieldBytes2;  // ((m + 7) AND NOT 7) * 2
};

struct TZeXPrivateKeyRecord {
  TZeXDomainParamsRecord params;
  uint8_t sbox[128];  // unpacked GOST 28147 S-box; zeros without one
  uint32_t reserved1;
  TZeXPointBlock publicKey;  // the key's public octets in x; y empty
  TZeXKeyField privateKey;
  TZeXKeyField identifier;  // given by the caller
  TZeXKeyField keyId;
  uint32_t reserved2;
};
#pragma pack(pop)

static_assert(sizeof(TZeXKeyField) == 257);
static_assert(sizeof(TZeXPointBlock) == 514);
static_assert(sizeof(TZeXDomainParamsRecord) == 1052);
static_assert(offsetof(TZeXDomainParamsRecord, b) == 20);
static_assert(offsetof(TZeXDomainParamsRecord, n) == 277);
static_assert(offsetof(TZeXDomainParamsRecord, point) == 534);
static_assert(offsetof(TZeXDomainParamsRecord, fieldBytes2) == 1048);
static_assert(sizeof(TZeXPrivateKeyRecord) == 2473);
static_assert(offsetof(TZeXPrivateKeyRecord, sbox) == 1052);
static_assert(offsetof(TZeXPrivateKeyRecord, reserved1) == 1180);
static_assert(offsetof(TZeXPrivateKeyRecord, publicKey) == 1184);
static_assert(offsetof(TZeXPrivateKeyRecord, privateKey) == 1698);
static_assert(offsetof(TZeXPrivateKeyRecord, identifier) == 1955);
static_assert(offsetof(TZeXPrivateKeyRecord, keyId) == 2212);
static_assert(offsetof(TZeXPrivateKeyRecord, reserved2) == 2469);

// Bytes of a private-key record that make the domain-parameter record handed
// out alone: parameters, S-box and the 4 zero bytes.
inline constexpr size_t ZEX_FLAT_PARAMS_SIZE = offsetof(TZeXPrivateKeyRecord, publicKey);

// Row of the named curve index (its NID minus that of the first curve); null
// outside 0..9. The rows hold big-endian numbers of minimal length.
const TZeXDomainParamsRecord* curveParams(int index);

// The buffer's bytes as a field; ZEX_E_BUFFER_TOO_SMALL (field untouched) for
// 256 bytes or more, which the length byte cannot tell.
ZEXSTATUS writeKeyField(const TCSBaseBuff* buffer, TZeXKeyField* out);
// single: all bytes to X, Y empty. Otherwise an even length is split into X
// and Y halves; an odd one cannot be two equal halves and goes whole to X.
ZEXSTATUS writePointBlock(const TCSBaseBuff* point, TZeXPointBlock* out, bool single);
// Parameters and S-box into the record; ZEX_E_BAD_CURVE for a named curve
// outside the table.
ZEXSTATUS writeDomainParams(TCDSTUDomainPars* params, TZeXPrivateKeyRecord* out);
// Parameters and public key of the key. With reverse the numbers of a key of
// the little-endian DSTU 4145 form are written big-endian, as those of the
// big-endian form are; without it each number is written in the key's order.
ZEXSTATUS writePublicKey(EVP_PKEY* key, TZeXPrivateKeyRecord* out, bool reverse);
// The whole record; the caller clears it first. ZEX_E_NO_KEY without a key,
// its public or its private part.
ZEXSTATUS writeKeyRecord(TCPrivateEVPKey* key, TZeXPrivateKeyRecord* out, const TCSBaseBuff* identifier,
                         bool reverse);

extern "C" {
// The field's bytes into key (its size becomes the length); key is returned.
TCSBaseBuff* bigNumToBaseKey(const unsigned char* keyField, TCSBaseBuff* key);
}
