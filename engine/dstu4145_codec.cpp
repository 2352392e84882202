/*
 * Converts between outside bytes and OpenSSL numbers, points and groups, and keeps no state
 * between calls. A group comes first, from decodeParams or elsewhere, because the key and
 * signature functions take their lengths from it. Decoding goes from the DER wrapper to a length
 * check against the group, then to a number in the requested byte order, and for keys on to a
 * check of the value itself. Encoding runs the other way and pads numbers to a fixed width, so
 * equal values give equal bytes. numberFromOctets and numberToOctets hold the byte order rule,
 * octetString and octetStringDer the OCTET STRING wrapper.
 */
#include "dstu4145_codec.h"

#include "zecommon/dstu_asn1.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ze::engine::dstu4145 {

// The parameters' ASN.1 is the templates the core library uses too; inside
// the module their symbols stay hidden, so they never stand in for the core's.

namespace {

using ParamsPtr = std::unique_ptr<DSTU_AlgorithmParameters, OsslFree<DSTU_AlgorithmParameters_free>>;
using OctetPtr = std::unique_ptr<ASN1_OCTET_STRING, OsslFree<ASN1_OCTET_STRING_free>>;

// A small non-negative INTEGER, or -1.
int smallInt(const ASN1_INTEGER* v, int max) {
  // A missing, negative or too large value gives the same -1, so callers need only test the sign.
  // With max 661, 661 passes and 662 gives -1.
  int64_t x = 0;
  if (v == nullptr || ASN1_INTEGER_get_int64(&x, v) != 1 || x < 0 || x > max) return -1;
  return static_cast<int>(x);
}

// Reuses the integer already in the slot or allocates one there; either way it belongs to the
// enclosing structure, which frees it.
bool setInt(ASN1_INTEGER** slot, long v) {
  if (*slot == nullptr) *slot = ASN1_INTEGER_new();
  return *slot != nullptr && ASN1_INTEGER_set(*slot, v) == 1;
}

// Writes exactly len bytes, zero padded, and fails when v needs more than that.
bool setOctets(ASN1_OCTET_STRING* s, const BIGNUM* v, ByteOrder order, size_t len) {
  std::vector<uint8_t> buf(len);
  return numberToOctets(v, order, buf.data(), len) && ASN1_OCTET_STRING_set(s, buf.data(), static_cast<int>(len));
}

// Reads the inside of a DER OCTET STRING that must fill the whole input.
OctetPtr octetString(const uint8_t* der, size_t len) {
  // The limit keeps the cast below in range even where long has 32 bits.
  if (der == nullptr || len == 0 || len > INT32_MAX) return nullptr;
  const unsigned char* p = der;
  OctetPtr s(d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(len)));
  // d2i moves p past what it has read, so any byte left after the object shows up as p short of
  // der + len.
  if (!s || p != der + len) {
    raiseError(ERR_LIB_ASN1, ASN1_R_DECODE_ERROR, "not one DER OCTET STRING");
    return nullptr;
  }
  return s;
}

// Written straight into the caller's buffer: the bytes may be a private
// key, and a temporary ASN.1 object would free its copy unwiped.
bool octetStringDer(const uint8_t* p, size_t len, std::vector<uint8_t>& der) {
  if (len > INT32_MAX) return false;
  // Header and contents together: 32 bytes of contents give 34, 64 give 66.
  const int n = ASN1_object_size(0, static_cast<int>(len), V_ASN1_OCTET_STRING);
  if (n <= 0) return false;
  // Wiped before the resize, which may move to a new buffer and free the old one with a former
  // secret in it. For the same reason p must not point into der.
  wipe(der);
  der.resize(static_cast<size_t>(n));
  unsigned char* out = der.data();
  ASN1_put_object(&out, 0, static_cast<int>(len), V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL);
  // ASN1_put_object has moved out past the header. The test keeps a null p with length 0 away from
  // memcpy.
  if (len != 0) std::memcpy(out, p, len);
  return true;
}

EcGroupPtr explicitGroup(const DSTU_CustomCurveSpec* c, ByteOrder order) {
  // An absent version is accepted and counts as 0; a present one must be 0.
  if (c->version != nullptr && smallInt(c->version, 0) != 0) {
    raiseError(ERR_LIB_EC, EC_R_INVALID_CURVE, "unknown curve version");
    return nullptr;
  }
  Field f;
  f.m = smallInt(c->field->m, kMaxFieldDegree);
  const DSTU_Polynomial* poly = c->field->poly;
  // Type 0 is the trinomial, which leaves j and l at 0 as Field::isTrinomial expects; otherwise
  // the three middle exponents are read.
  if (poly->type == 0) {
    f.k = smallInt(poly->poly.k, kMaxFieldDegree);
  } else {
    f.k = smallInt(poly->poly.pentanomial->k, kMaxFieldDegree);
    f.j = smallInt(poly->poly.pentanomial->j, kMaxFieldDegree);
    f.l = smallInt(poly->poly.pentanomial->l, kMaxFieldDegree);
  }
  const int a = smallInt(c->a, 1);
  // smallInt reports a bad value as -1. k must be above 0 in both forms, while j and l may be 0
  // because a trinomial has none.
  if (f.m < 0 || f.k <= 0 || f.j < 0 || f.l < 0 || a < 0) {
    raiseError(ERR_LIB_EC, EC_R_INVALID_FIELD, "field or A out of range");
    return nullptr;
  }
  // Both strings may be shorter than a field element but not longer, even if the extra bytes are
  // zero. For m = 163 the limit is (163 + 7) / 8 = 21 bytes.
  const size_t fb = static_cast<size_t>((f.m + 7) / 8);
  if (c->b->length <= 0 || static_cast<size_t>(c->b->length) > fb || c->bp->length <= 0 ||
      static_cast<size_t>(c->bp->length) > fb) {
    raiseError(ERR_LIB_EC, EC_R_INVALID_ENCODING, "B or base point of a wrong length");
    return nullptr;
  }
  BnPtr b = numberFromOctets(c->b->data, c->b->length, order);
  BnPtr bp = numberFromOctets(c->bp->data, c->bp->length, order);
  // The order is an ASN.1 INTEGER, so unlike B and the base point it does not depend on the byte
  // order.
  BnPtr n(ASN1_INTEGER_to_BN(c->n, nullptr));
  if (!b || !bp || !n) return nullptr;
  return newExplicitGroup(f, a, b.get(), n.get(), bp.get());
}

}  // namespace

// Any NID other than NID_dstu4145be counts as little-endian, so callers must have settled the key
// type before.
ByteOrder byteOrderOf(int pkeyNid) { return pkeyNid == NID_dstu4145be ? ByteOrder::Big : ByteOrder::Little; }

BnPtr numberFromOctets(const uint8_t* p, size_t len, ByteOrder order) {
  // The BIGNUM readers take an int length, so a larger size must be stopped before the cast.
  if (len > INT32_MAX) return nullptr;
  BIGNUM* v = order == ByteOrder::Little ? BN_lebin2bn(p, static_cast<int>(len), nullptr)
                                         : BN_bin2bn(p, static_cast<int>(len), nullptr);
  return BnPtr(v);
}

bool numberToOctets(const BIGNUM* v, ByteOrder order, uint8_t* out, size_t len) {
  // The padding writers return the length on success and -1 when v does not fit, hence the
  // comparison with n. The number 0x0102 in 4 bytes becomes 02 01 00 00 little-endian and 00 00 01
  // 02 big-endian.
  const int n = static_cast<int>(len);
  return (order == ByteOrder::Little ? BN_bn2lebinpad(v, out, n) : BN_bn2binpad(v, out, n)) == n;
}

bool decodeParams(const uint8_t* der, size_t len, ByteOrder order, Params& out) {
  if (der == nullptr || len == 0 || len > INT32_MAX) return raiseError(ERR_LIB_ASN1, ASN1_R_DECODE_ERROR, "no parameters");
  const unsigned char* p = der;
  ParamsPtr a(d2i_DSTU_AlgorithmParameters(nullptr, &p, static_cast<long>(len)));
  if (!a || p != der + len) return raiseError(ERR_LIB_ASN1, ASN1_R_DECODE_ERROR, "malformed parameters");
  // Cleared only once the DER has parsed: malformed DER leaves out as it was, while a later
  // failure can leave an S-box without a group. Use out only after true.
  out = Params{};
  if (a->sbox != nullptr) {
    if (a->sbox->length != static_cast<int>(out.sbox.size()))
      return raiseError(ERR_LIB_EC, EC_R_INVALID_ENCODING, "S-box is not 64 bytes");
    // The S-box is copied as it stands in both byte orders; it is a table, not a number.
    std::copy_n(a->sbox->data, out.sbox.size(), out.sbox.begin());
    out.hasSbox = true;
  }
  if (a->curve->type == 0) {
    // The byte order plays no part for a named curve, since the OID carries no octet string
    // numbers.
    out.group = newNamedGroup(OBJ_obj2nid(a->curve->curve.named_curve));
  } else {
    out.group = explicitGroup(a->curve->curve.custom_curve, order);
  }
  return out.group != nullptr;
}

bool encodeParams(const EC_GROUP* g, const Sbox* sbox, ByteOrder order, std::vector<uint8_t>& der) {
  ParamsPtr a(DSTU_AlgorithmParameters_new());
  if (!a) return false;
  const int nid = EC_GROUP_get_curve_name(g);
  // Both conditions are needed: a group with a known name but without the named-curve flag is
  // written out with explicit parameters.
  if (namedCurveByNid(nid) != nullptr && EC_GROUP_get_asn1_flag(g) == OPENSSL_EC_NAMED_CURVE) {
    a->curve->type = 0;
    a->curve->curve.named_curve = OBJ_nid2obj(nid);
  } else {
    Field f;
    int av;
    if (!groupField(g, f, av)) return raiseError(ERR_LIB_EC, EC_R_INVALID_FIELD, "not a binary curve");
    DSTU_CustomCurveSpec* c = DSTU_CustomCurveSpec_new();
    a->curve->type = 1;
    // Attached to the tree before anything can fail, so that a frees it on each early return
    // below.
    a->curve->curve.custom_curve = c;
    if (c == nullptr) return false;
    BnPtr p(BN_new()), ab(BN_new()), b(BN_new()), gc(BN_new());
    const size_t fb = static_cast<size_t>(fieldBytes(g));
    if (!p || !ab || !b || !gc || !EC_GROUP_get_curve(g, p.get(), ab.get(), b.get(), nullptr) ||
        !compressPoint(g, EC_GROUP_get0_generator(g), gc.get(), nullptr))
      return false;
    // B and the compressed generator are padded to the full field length, which makes the output
    // the same for the same group.
    if (!setInt(&c->field->m, f.m) || !setInt(&c->a, av) || !setOctets(c->b, b.get(), order, fb) ||
        !setOctets(c->bp, gc.get(), order, fb) || !BN_to_ASN1_INTEGER(EC_GROUP_get0_order(g), c->n))
      return false;
    DSTU_Polynomial* poly = c->field->poly;
    if (f.isTrinomial()) {
      poly->type = 0;
      if (!setInt(&poly->poly.k, f.k)) return false;
    } else {
      poly->type = 1;
      poly->poly.pentanomial = DSTU_Pentanomial_new();
      if (poly->poly.pentanomial == nullptr || !setInt(&poly->poly.pentanomial->k, f.k) ||
          !setInt(&poly->poly.pentanomial->j, f.j) || !setInt(&poly->poly.pentanomial->l, f.l))
        return false;
    }
  }
  if (sbox != nullptr) {
    a->sbox = ASN1_OCTET_STRING_new();
    if (a->sbox == nullptr || !ASN1_OCTET_STRING_set(a->sbox, sbox->data(), static_cast<int>(sbox->size())))
      return false;
  }
  // The first call only measures; the second writes and moves its pointer, so it gets a copy of
  // der.data().
  const int n = i2d_DSTU_AlgorithmParameters(a.get(), nullptr);
  if (n <= 0) return false;
  der.resize(n);
  unsigned char* out = der.data();
  return i2d_DSTU_AlgorithmParameters(a.get(), &out) == n;
}

bool decodePublic(const EC_GROUP* g, const uint8_t* der, size_t len, ByteOrder order, EC_POINT* q) {
  OctetPtr s = octetString(der, len);
  if (!s) return false;
  // Shorter strings are read as numbers with the missing top bytes zero; longer ones are refused
  // before decompression.
  if (s->length <= 0 || s->length > fieldBytes(g))
    return raiseError(ERR_LIB_EC, EC_R_INVALID_ENCODING, "public key of a wrong length");
  BnPtr x = numberFromOctets(s->data, s->length, order);
  BnCtxPtr ctx(BN_CTX_new());
  // Decompression yields a point of the curve, but with a cofactor of 2 or 4 it may lie outside
  // the subgroup of order n, so checkPublicPoint must follow. Do not use q after false.
  return x && ctx && decompressPoint(g, x.get(), q, ctx.get()) && checkPublicPoint(g, q, ctx.get());
}

bool encodePublic(const EC_GROUP* g, const EC_POINT* q, ByteOrder order, std::vector<uint8_t>& der) {
  BnPtr x(BN_new());
  if (!x || !compressPoint(g, q, x.get(), nullptr)) return false;
  // Sized by the field, not the order: on a 257-bit field this is 33 bytes, although the order may
  // take only 32.
  std::vector<uint8_t> raw(fieldBytes(g));
  return numberToOctets(x.get(), order, raw.data(), raw.size()) && octetStringDer(raw.data(), raw.size(), der);
}

bool decodePrivate(const EC_GROUP* g, const uint8_t* der, size_t len, ByteOrder order, BIGNUM* d) {
  if (der == nullptr || len == 0 || len > INT32_MAX)
    return raiseError(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY, "private key of a wrong length");
  const size_t ob = static_cast<size_t>(orderBytes(g));
  const uint8_t* p = der;
  size_t n = len;
  // Keys saved before the raw form wrapped d in one DER OCTET STRING of
  // orderBytes; they must still load.
  if (len == ob + 2 && der[0] == V_ASN1_OCTET_STRING && der[1] == ob) {
    p = der + 2;
    n = ob;
  }
  // The raw form may carry zero bytes above d's top byte.
  if (order == ByteOrder::Little) {
    while (n > 0 && p[n - 1] == 0) --n;
  } else {
    while (n > 0 && p[0] == 0) ++p, --n;
  }
  // No bytes left means d was zero. More than orderBytes left after stripping means d is too
  // large; 35 bytes with three zeros on top shrink to 32 and pass where orderBytes is 32.
  if (n == 0 || n > ob) return raiseError(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY, "private key of a wrong length");
  // The number is built in a secure BIGNUM that BnPtr clears on release, and d is not touched
  // until the range check has passed.
  BnPtr v(BN_secure_new());
  if (!v) return false;
  const int k = static_cast<int>(n);
  if ((order == ByteOrder::Little ? BN_lebin2bn(p, k, v.get()) : BN_bin2bn(p, k, v.get())) == nullptr) return false;
  if (BN_is_zero(v.get()) || BN_cmp(v.get(), EC_GROUP_get0_order(g)) >= 0)
    return raiseError(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY, "private key out of range");
  // The flag asks OpenSSL for its constant-time routines where it has them. It sits on the
  // destination, and BN_copy leaves it set.
  BN_set_flags(d, BN_FLG_CONSTTIME);
  return BN_copy(d, v.get()) != nullptr;
}

bool encodePrivate(const EC_GROUP* g, const BIGNUM* d, ByteOrder order, std::vector<uint8_t>& der) {
  // National key files carry d itself (no inner DER), orderBytes long.
  wipe(der);
  // Fixed width, so d's leading zero bytes are kept; numberToOctets fails if d needs more than
  // orderBytes, and der is then left empty.
  der.assign(orderBytes(g), 0);
  if (numberToOctets(d, order, der.data(), der.size())) return true;
  wipe(der);
  der.clear();
  return false;
}

bool decodeRawSignature(const EC_GROUP* g, const uint8_t* raw, size_t len, ByteOrder order, BIGNUM* r, BIGNUM* s) {
  const size_t half = static_cast<size_t>(orderBytes(g));
  if (raw == nullptr || half == 0 || len != 2 * half)
    return raiseError(ERR_LIB_EC, EC_R_BAD_SIGNATURE, "signature of a wrong length");
  // Little-endian: r_LE || s_LE; big-endian: s || r.
  const uint8_t* first = raw;
  // The little-endian form is the whole big-endian string reversed: turning s || r around gives r
  // reversed, then s reversed. That is why the halves swap along with the bytes.
  const uint8_t* second = raw + half;
  BnPtr rv = numberFromOctets(order == ByteOrder::Little ? first : second, half, order);
  BnPtr sv = numberFromOctets(order == ByteOrder::Little ? second : first, half, order);
  return rv && sv && BN_copy(r, rv.get()) && BN_copy(s, sv.get());
}

bool decodeSignature(const EC_GROUP* g, const uint8_t* der, size_t len, ByteOrder order, BIGNUM* r, BIGNUM* s) {
  OctetPtr o = octetString(der, len);
  if (!o) return false;
  // Only the DER header: OpenSSL also reads a long-form length or a
  // constructed string, which would give the same halves another encoding.
  std::vector<uint8_t> canonical;
  // Writes the contents again with the shortest header and compares. The input 04 81 40 plus 64
  // bytes is 67 long, its rewritten form 04 40 plus 64 bytes only 66, so it is refused.
  if (!octetStringDer(o->data, static_cast<size_t>(o->length), canonical) || canonical.size() != len ||
      std::memcmp(canonical.data(), der, len) != 0)
    return raiseError(ERR_LIB_ASN1, ASN1_R_DECODE_ERROR, "signature OCTET STRING not in DER");
  return decodeRawSignature(g, o->data, static_cast<size_t>(o->length), order, r, s);
}

bool encodeRawSignature(const EC_GROUP* g, const BIGNUM* r, const BIGNUM* s, ByteOrder order,
                        std::vector<uint8_t>& raw) {
  // Both halves have the order's length however small r and s are, because the decoder finds the
  // split by length alone.
  const size_t half = orderBytes(g);
  raw.assign(2 * half, 0);
  const BIGNUM* first = order == ByteOrder::Little ? r : s;
  const BIGNUM* second = order == ByteOrder::Little ? s : r;
  return numberToOctets(first, order, raw.data(), half) && numberToOctets(second, order, raw.data() + half, half);
}

bool encodeSignature(const EC_GROUP* g, const BIGNUM* r, const BIGNUM* s, ByteOrder order,
                     std::vector<uint8_t>& der) {
  std::vector<uint8_t> raw;
  return encodeRawSignature(g, r, s, order, raw) && octetStringDer(raw.data(), raw.size(), der);
}

size_t signatureSize(const EC_GROUP* g) {
  const size_t body = 2 * static_cast<size_t>(orderBytes(g));
  // The header is a tag and one length byte below 128, with one more byte from 128 and two more
  // from 256. A body of 64 gives 66, a body of 166 gives 169.
  return body + (body < 128 ? 2 : body < 256 ? 3 : 4);
}

// Takes no byte order on purpose: even a big-endian key must read its hash this way, or signer and
// verifier would work on different integers.
BnPtr hashNumber(const uint8_t* hash, size_t len) { return numberFromOctets(hash, len, ByteOrder::Little); }

void wipe(std::vector<uint8_t>& v) {
  // OPENSSL_cleanse is not optimised away as a plain memset before a free could be. It covers
  // size() bytes, so wipe before shrinking the vector.
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
  v.clear();
}

}  // namespace ze::engine::dstu4145
