// Byte forms of DSTU 4145 keys as X.509 and PKCS#8 carry them: the domain
// parameters (named curve or explicit binary curve, optional S-box), the
// public key (OCTET STRING of the compressed point), the private key (d
// itself), the signature (OCTET STRING of two halves) and the hash.
// The little-endian form (dstu4145le) reverses every octet string number;
// the big-endian form (dstu4145be) writes them as they are. Decoders take
// outside bytes: they refuse anything malformed with an OpenSSL error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dstu4145.h"

namespace ze::engine::dstu4145 {

enum class ByteOrder { Little, Big };

// dstu4145le (1158) is little-endian; dstu4145be (1159) big-endian.
ByteOrder byteOrderOf(int pkeyNid);

using Sbox = std::array<uint8_t, 64>;

struct Params {
  EcGroupPtr group;
  bool hasSbox = false;
  Sbox sbox{};
};

// DER of the parameters (SEQUENCE { curve CHOICE { OID, ECBinary }, sbox OCTET STRING OPTIONAL }).
bool decodeParams(const uint8_t* der, size_t len, ByteOrder order, Params& out);
bool encodeParams(const EC_GROUP* g, const Sbox* sbox, ByteOrder order, std::vector<uint8_t>& der);

// Unsigned number <-> octets in the given order; encode pads to len.
BnPtr numberFromOctets(const uint8_t* p, size_t len, ByteOrder order);
bool numberToOctets(const BIGNUM* v, ByteOrder order, uint8_t* out, size_t len);

// Public key: DER OCTET STRING of the compressed point (fieldBytes long).
bool decodePublic(const EC_GROUP* g, const uint8_t* der, size_t len, ByteOrder order, EC_POINT* q);
bool encodePublic(const EC_GROUP* g, const EC_POINT* q, ByteOrder order, std::vector<uint8_t>& der);

// Private key: d itself, orderBytes long, as national key files carry it. The
// decoder takes d with zero bytes above its top, or the DER OCTET STRING of d
// written by earlier versions; d must lie in [1, n-1].
bool decodePrivate(const EC_GROUP* g, const uint8_t* der, size_t len, ByteOrder order, BIGNUM* d);
bool encodePrivate(const EC_GROUP* g, const BIGNUM* d, ByteOrder order, std::vector<uint8_t>& der);

// Signature: DER OCTET STRING of r_LE || s_LE (little-endian) or s || r (big-endian),
// each half orderBytes long. The decoders take exactly that form: one signature
// has one encoding, so no other byte string of a signed object verifies.
bool decodeSignature(const EC_GROUP* g, const uint8_t* der, size_t len, ByteOrder order, BIGNUM* r, BIGNUM* s);
bool encodeSignature(const EC_GROUP* g, const BIGNUM* r, const BIGNUM* s, ByteOrder order, std::vector<uint8_t>& der);
// The same halves without the OCTET STRING around them: the form a PKCS#7 or
// CMS SignerInfo carries, 2 * orderBytes long.
bool decodeRawSignature(const EC_GROUP* g, const uint8_t* raw, size_t len, ByteOrder order, BIGNUM* r, BIGNUM* s);
bool encodeRawSignature(const EC_GROUP* g, const BIGNUM* r, const BIGNUM* s, ByteOrder order,
                        std::vector<uint8_t>& raw);
// The longest signature encodeSignature writes for the group.
size_t signatureSize(const EC_GROUP* g);

// The hash value as the integer H: its octets read little-endian in both forms
// (the GOST 34.311 value is a little-endian number).
BnPtr hashNumber(const uint8_t* hash, size_t len);

// Wipes a vector holding secret bytes.
void wipe(std::vector<uint8_t>& v);

}  // namespace ze::engine::dstu4145
