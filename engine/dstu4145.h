// DSTU 4145-2002 arithmetic over OpenSSL's GF(2^m) curve groups: the named
// curves, explicit-curve validation, the standard's point compression, key
// pairs, signatures and cofactor Diffie-Hellman. Numbers here are plain
// integers; byte order and DER belong to the key codec (dstu4145_key.h).
// Failures return false/null with an OpenSSL error of the EC library queued.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ze::engine::dstu4145 {

// A unique_ptr deleter that calls an OpenSSL free function.
template <auto FreeFn>
struct OsslFree {
  template <typename T>
  void operator()(T* p) const {
    FreeFn(p);
  }
};
using BnPtr = std::unique_ptr<BIGNUM, OsslFree<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OsslFree<BN_CTX_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, OsslFree<EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, OsslFree<EC_POINT_clear_free>>;

// Queues an OpenSSL error of the given library with a "DSTU 4145: ..." text; false.
inline bool raiseError(int lib, int reason, const char* what) {
  ERR_raise_data(lib, reason, "DSTU 4145: %s", what);
  return false;
}

// The field polynomial x^m + x^l + x^j + x^k + 1 (pentanomial, k < j < l)
// or x^m + x^k + 1 (trinomial: j = l = 0).
struct Field {
  int m = 0;
  int k = 0;
  int j = 0;
  int l = 0;
  bool isTrinomial() const { return j == 0 && l == 0; }
};

// One of the ten polynomial-basis curves of the standard (hex, big-endian).
struct NamedCurve {
  int nid;
  const char* name;
  Field field;
  int a;
  const char* b;
  const char* n;
  const char* gx;
  const char* gy;
};

std::span<const NamedCurve> namedCurves();
const NamedCurve* namedCurveByNid(int nid);

// Limits of explicit curves: OpenSSL's own field limit, and the smallest field
// the standard allows.
inline constexpr int kMinFieldDegree = 160;
inline constexpr int kMaxFieldDegree = 661;

// A new group of a named curve (curve name set, named ASN.1 flag), or null.
EcGroupPtr newNamedGroup(int nid);

// A new group from explicit parameters, checked as the standard asks: odd
// degree within the limits, irreducible polynomial, B != 0, prime order n
// above 4*sqrt(2^m), the base point (compressed) on the curve with n*G = O
// and a cofactor of 2 or 4. Null with an EC error when any check fails.
EcGroupPtr newExplicitGroup(const Field& f, int a, const BIGNUM* b, const BIGNUM* n, const BIGNUM* compressedG);

// Reads the field and A back from a group (false when it is not a binary one).
bool groupField(const EC_GROUP* g, Field& f, int& a);
bool isIrreducible(const Field& f);

inline int fieldBytes(const EC_GROUP* g) { return (EC_GROUP_get_degree(g) + 7) / 8; }
inline int orderBytes(const EC_GROUP* g) { return (EC_GROUP_order_bits(g) + 7) / 8; }

// The standard's compression: x with its lowest bit replaced by tr(y/x).
bool compressPoint(const EC_GROUP* g, const EC_POINT* p, BIGNUM* out, BN_CTX* ctx);
bool decompressPoint(const EC_GROUP* g, const BIGNUM* in, EC_POINT* out, BN_CTX* ctx);

// A public key is usable when it is a finite point of the curve of order n.
bool checkPublicPoint(const EC_GROUP* g, const EC_POINT* q, BN_CTX* ctx);

// Q = -dP.
bool publicFromPrivate(const EC_GROUP* g, const BIGNUM* d, EC_POINT* q, BN_CTX* ctx);
// A random d in [1, n-1].
bool randomPrivate(const EC_GROUP* g, BIGNUM* d);

// Signature over the hash integer H. With e given (tests of the standard's
// examples) it is used as the one-time key; null draws it at random.
bool sign(const EC_GROUP* g, const BIGNUM* d, const BIGNUM* hash, const BIGNUM* fixedE, BIGNUM* r, BIGNUM* s,
          BN_CTX* ctx);
// False (with an EC error) for a bad signature or r, s out of range.
bool verify(const EC_GROUP* g, const EC_POINT* q, const BIGNUM* hash, const BIGNUM* r, const BIGNUM* s, BN_CTX* ctx);

// Cofactor Diffie-Hellman: x(h*d*Q), big-endian, fieldBytes long.
bool sharedSecret(const EC_GROUP* g, const BIGNUM* d, const EC_POINT* peer, std::vector<uint8_t>& z, BN_CTX* ctx);

}  // namespace ze::engine::dstu4145
