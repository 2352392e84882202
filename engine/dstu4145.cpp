/*
 * Builds and checks groups of binary curves, and computes compressed points, key pairs, signatures
 * and shared secrets on them. The public key is Q = -dG and a signature has s = e + d*r mod n, so
 * sG + rQ gives back eG, from whose x coordinate r is recomputed. Signing, verification and public
 * key derivation use the engine's own arithmetic on a named curve and OpenSSL's EC calls
 * otherwise, and both ways must give the same results. Field operations outside that fast path
 * start from the polynomial that groupField reads out of the group. Nothing is kept between calls.
 */
#include "dstu4145.h"

#include "dstu4145_ladder.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

namespace ze::engine::dstu4145 {

namespace {

// Callers return this result as their own failure, so it has to be false; in verifyFast it becomes
// 0, a final rejection.
bool fail(int reason, const char* what) { return raiseError(ERR_LIB_EC, reason, what); }

BnPtr bnNew() { return BnPtr(BN_new()); }

BnPtr bnHex(const char* hex) {
  // Starting from null makes BN_hex2bn allocate the number, which the returned pointer then owns.
  BIGNUM* b = nullptr;
  if (BN_hex2bn(&b, hex) == 0) return nullptr;
  return BnPtr(b);
}

// The field polynomial in the array form of BN_GF2m_*_arr (descending, -1 ended).
struct PolyArr {
  // Room for the five exponents of a pentanomial and the closing -1.
  int p[6];
};

// Field lists its middle exponents ascending and the array needs them descending. For example, m =
// 163, k = 3, j = 6, l = 7 becomes {163, 7, 6, 3, 0, -1}.
PolyArr polyArr(const Field& f) {
  if (f.isTrinomial()) return {{f.m, f.k, 0, -1, -1, -1}};
  return {{f.m, f.l, f.j, f.k, 0, -1}};
}

bool polyBn(const Field& f, BIGNUM* p) {
  const PolyArr a = polyArr(f);
  return BN_GF2m_arr2poly(a.p, p) == 1;
}

// The strict order keeps the exponents distinct and the array descending. Two equal exponents
// would cancel each other over GF(2) and leave a different polynomial.
bool fieldShapeOk(const Field& f) {
  if (f.m < 2 || f.m > kMaxFieldDegree) return false;
  if (f.isTrinomial()) return f.k > 0 && f.k < f.m;
  return f.k > 0 && f.k < f.j && f.j < f.l && f.l < f.m;
}

// The trace is linear: tr(x) is the parity of the bits of x at the positions i
// with tr(z^i) = 1. Those come from Newton's identities over the polynomial's
// few coefficients: tr(z^i) = sum of c_j tr(z^(i-j)) + i*c_i, f = z^m + sum c_j z^(m-j).
class TraceMask {
 public:
  // For {163, 7, 6, 3, 0} the coefficients sit at j = 156, 157, 160 and 163. The trace of 1 is 1
  // because 163 is odd, and the only other position that comes out as 1 is i = 157, where the term
  // i*c_i is odd. The trace of x is then bit 0 XOR bit 157.
  explicit TraceMask(const PolyArr& p) : bytes_((p.p[0] + 7) / 8), mask_(bytes_, 0), buf_(bytes_) {
    const int m = p.p[0];
    std::vector<int> coeffs;  // the j with c_j = 1
    // The constant term gives j = m, which the loop below never reaches because i stays under m.
    for (int t = 1; t < 6 && p.p[t] >= 0; ++t) coeffs.push_back(m - p.p[t]);
    std::vector<uint8_t> s(m, 0);
    s[0] = m & 1;
    // i has to ascend, as each step reads the values s[i - j] found before it.
    for (int i = 1; i < m; ++i) {
      int v = 0;
      for (int j : coeffs) {
        if (j < i) v ^= s[i - j];
        if (j == i) v ^= i & 1;
      }
      s[i] = static_cast<uint8_t>(v);
      if (v) mask_[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    // Position 0 is set apart because the loop starts at 1.
    if (s[0]) mask_[0] |= 1;
  }

  // 0 or 1 for an element of degree below m, -1 on failure.
  int operator()(const BIGNUM* x) {
    // Little-endian output of fixed length lines up byte i of x with byte i of the mask. The call
    // fails only when x needs more than bytes_ bytes, so a value slightly above degree m can pass
    // unnoticed and the caller must reduce first.
    if (BN_bn2lebinpad(x, buf_.data(), bytes_) != bytes_) return -1;
    uint8_t acc = 0;
    for (int i = 0; i < bytes_; ++i) acc ^= static_cast<uint8_t>(buf_[i] & mask_[i]);
    // XOR of the bytes keeps the parity of all their bits together, so one parity at the end is
    // enough.
    return __builtin_parity(acc);
  }

 private:
  // Must stay the first member: the two vectors take their length from it, and members are
  // initialised in the order of declaration.
  int bytes_;
  std::vector<uint8_t> mask_;
  // Scratch space reused by every call, so one object must not be used by two threads at once.
  std::vector<uint8_t> buf_;
};

// Half-trace (odd m): a root z of z^2 + z = w when tr(w) = 0.
bool halfTrace(const BIGNUM* w, BIGNUM* z, const PolyArr& p, BN_CTX* ctx) {
  // Sums w^(4^i) for i from 0 to (m-1)/2, with two squarings a round: 81 rounds for m = 163. The
  // result satisfies z^2 + z = w + tr(w), so for trace 1 it is no root of the wanted equation, and
  // the caller must check the trace first.
  BnPtr t(BN_dup(w));
  if (!t || !BN_copy(z, w)) return false;
  for (int i = 1; i <= (p.p[0] - 1) / 2; ++i) {
    if (!BN_GF2m_mod_sqr_arr(t.get(), t.get(), p.p, ctx) || !BN_GF2m_mod_sqr_arr(t.get(), t.get(), p.p, ctx) ||
        !BN_GF2m_add(z, z, t.get()))
      return false;
  }
  return true;
}

// Remainder of polynomial a divided by b over GF(2), in place.
bool polyRem(BIGNUM* a, const BIGNUM* b) {
  // The bit length is the degree plus one. Each round shifts b under the leading term of a and
  // cancels it: 1010 by 11 goes to 0110 and then to 0. b must not be zero, or the loop would never
  // end.
  const int db = BN_num_bits(b);
  BnPtr t = bnNew();
  if (!t) return false;
  while (BN_num_bits(a) >= db) {
    if (!BN_lshift(t.get(), b, BN_num_bits(a) - db) || !BN_GF2m_add(a, a, t.get())) return false;
  }
  return true;
}

bool polyGcdIsOne(const BIGNUM* a0, const BIGNUM* b0) {
  // Euclid's algorithm on copies, so the arguments stay intact. Lack of memory also returns false,
  // which makes the caller refuse the polynomial.
  BnPtr a(BN_dup(a0)), b(BN_dup(b0));
  if (!a || !b) return false;
  while (!BN_is_zero(b.get())) {
    if (!polyRem(a.get(), b.get())) return false;
    std::swap(a, b);
  }
  return BN_is_one(a.get());
}

// Uses the caller's BN_CTX, or makes one on the secure heap and frees it on leaving the scope. The
// pointer is null if that allocation fails, so users test it before any arithmetic.
struct Ctx {
  BN_CTX* ctx;
  BnCtxPtr own;
  explicit Ctx(BN_CTX* given) : ctx(given) {
    if (!ctx) {
      own.reset(BN_CTX_secure_new());
      ctx = own.get();
    }
  }
};

bool groupArr(const EC_GROUP* g, PolyArr& arr) {
  Field f;
  int a;
  if (!groupField(g, f, a)) return false;
  arr = polyArr(f);
  return true;
}

// h = H mod 2^m as a field element; 0 becomes 1.
BnPtr hashToField(const BIGNUM* hash, int m) {
  BnPtr h(BN_dup(hash));
  if (!h) return nullptr;
  // The sign is dropped and only the low m bits stay: with m = 163 a 256-bit hash loses its top 93
  // bits. The length test is needed because BN_mask_bits fails on a number that is already
  // shorter. A zero h would make every r zero and no signature could be found, hence the 1.
  BN_set_negative(h.get(), 0);
  if (BN_num_bits(h.get()) > m) BN_mask_bits(h.get(), m);
  if (BN_is_zero(h.get()) && !BN_one(h.get())) return nullptr;
  return h;
}

// r from x of a point: h*x in the field, cut to bits(n)-1 bits.
bool rFromX(const BIGNUM* h, const BIGNUM* x, const EC_GROUP* g, const PolyArr& arr, BIGNUM* r, BN_CTX* ctx) {
  if (!BN_GF2m_mod_mul_arr(r, h, x, arr.p, ctx)) return false;
  // Keeping one bit less than n has makes r smaller than n without a division: a 163-bit n leaves
  // at most 162 bits.
  const int keep = EC_GROUP_order_bits(g) - 1;
  if (BN_num_bits(r) > keep) BN_mask_bits(r, keep);
  return true;
}

// The engine's own arithmetic for a named curve's group, null for explicit curves.
const gf2m::CurveArith* fastArith(const EC_GROUP* g) { return gf2m::CurveArith::named(EC_GROUP_get_curve_name(g)); }

// r from x on the fast path: h*x cut to bits(n)-1 bits.
bool rFromXFast(const gf2m::CurveArith& ar, const gf2m::Elem& h, const gf2m::Elem& x, int orderBits, BIGNUM* r) {
  // Must cut exactly as rFromX does, because a signature made on one path can be verified on the
  // other.
  gf2m::Elem t;
  ar.field().mul(t, h, x);
  if (!ar.field().toBn(r, t)) return false;
  if (BN_num_bits(r) > orderBits - 1) BN_mask_bits(r, orderBits - 1);
  return true;
}

bool hashElem(const gf2m::CurveArith& ar, const BIGNUM* hash, gf2m::Elem& out) {
  BnPtr h = hashToField(hash, ar.field().degree());
  return h && ar.field().fromBn(out, h.get());
}

// The group's own base point (the ladder works from it, not from the table).
bool generatorOf(const gf2m::CurveArith& ar, const EC_GROUP* g, gf2m::Affine& out) {
  const EC_POINT* gen = EC_GROUP_get0_generator(g);
  return gen != nullptr && ar.fromPoint(out, g, gen, nullptr);
}

}  // namespace

bool isIrreducible(const Field& f) {
  if (!fieldShapeOk(f)) return false;
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr poly = bnNew(), x = bnNew(), t = bnNew(), d = bnNew();
  if (!ctx || !poly || !x || !t || !d || !polyBn(f, poly.get())) return false;
  const PolyArr arr = polyArr(f);
  // Rabin's test: x^(2^m) = x mod f, and gcd(x^(2^(m/q)) - x, f) = 1 for every prime q | m.
  auto xPow2 = [&](int times, BIGNUM* out) {
    // The number 2 is the polynomial x, and squaring it the given number of times gives
    // x^(2^times) mod f.
    if (!BN_set_word(out, 2)) return false;
    for (int i = 0; i < times; ++i)
      if (!BN_GF2m_mod_sqr_arr(out, out, arr.p, ctx.get())) return false;
    return true;
  };
  if (!BN_set_word(x.get(), 2) || !xPow2(f.m, t.get()) || BN_cmp(t.get(), x.get()) != 0) return false;
  // Trial division finds the prime factors of m. Once a factor is divided out completely, its
  // multiples no longer divide the rest. For m = 12 the loop stops at q = 2 and q = 3 and tests
  // the exponents 6 and 4.
  int rest = f.m;
  for (int q = 2; q <= rest; ++q) {
    if (rest % q != 0) continue;
    while (rest % q == 0) rest /= q;
    // Addition is also subtraction over GF(2), so d is the difference Rabin's test asks for.
    if (!xPow2(f.m / q, t.get()) || !BN_GF2m_add(d.get(), t.get(), x.get())) return false;
    if (!polyGcdIsOne(poly.get(), d.get())) return false;
  }
  return true;
}

bool groupField(const EC_GROUP* g, Field& f, int& a) {
  if (g == nullptr || EC_GROUP_get_field_type(g) != NID_X9_62_characteristic_two_field) return false;
  BnPtr p = bnNew(), ab = bnNew(), bb = bnNew();
  if (!p || !ab || !bb || !EC_GROUP_get_curve(g, p.get(), ab.get(), bb.get(), nullptr)) return false;
  int arr[6];
  // The count includes the closing -1 when it fits, so a trinomial gives 4 and a pentanomial 6. A
  // polynomial of six terms also gives 6, with no room for the -1; its fifth exponent is then
  // above 0, which the test arr[4] == 0 rejects.
  const int terms = BN_GF2m_poly2arr(p.get(), arr, 6);
  if (terms == 4 && arr[3] == -1 && arr[2] == 0) {
    f = {arr[0], arr[1], 0, 0};
  } else if (terms == 6 && arr[4] == 0) {
    f = {arr[0], arr[3], arr[2], arr[1]};
  } else {
    return false;
  }
  // f is already filled in when an unsuitable A is refused, so the outputs count only when the
  // result is true.
  if (BN_is_zero(ab.get()))
    a = 0;
  else if (BN_is_one(ab.get()))
    a = 1;
  else
    return false;
  return true;
}

EcGroupPtr newNamedGroup(int nid) {
  const NamedCurve* c = namedCurveByNid(nid);
  if (c == nullptr) {
    fail(EC_R_UNKNOWN_GROUP, "not a DSTU 4145 named curve");
    return nullptr;
  }
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr p = bnNew(), a = bnNew(), b = bnHex(c->b), n = bnHex(c->n), gx = bnHex(c->gx), gy = bnHex(c->gy);
  if (!ctx || !p || !a || !b || !n || !gx || !gy || !polyBn(c->field, p.get()) || !BN_set_word(a.get(), c->a))
    return nullptr;
  EcGroupPtr g(EC_GROUP_new_curve_GF2m(p.get(), a.get(), b.get(), ctx.get()));
  if (!g) return nullptr;
  // Setting the coordinates fails for a point off the curve, so a damaged table entry yields no
  // group. The null cofactor lets OpenSSL derive it from n and the field size.
  EcPointPtr gen(EC_POINT_new(g.get()));
  if (!gen || !EC_POINT_set_affine_coordinates(g.get(), gen.get(), gx.get(), gy.get(), ctx.get()) ||
      !EC_GROUP_set_generator(g.get(), gen.get(), n.get(), nullptr))
    return nullptr;
  // The fast path is chosen by this name; a group without it would fall back to the generic
  // arithmetic.
  EC_GROUP_set_curve_name(g.get(), nid);
  EC_GROUP_set_asn1_flag(g.get(), OPENSSL_EC_NAMED_CURVE);
  EC_GROUP_set_point_conversion_form(g.get(), POINT_CONVERSION_COMPRESSED);
  return g;
}

EcGroupPtr newExplicitGroup(const Field& f, int a, const BIGNUM* b, const BIGNUM* n, const BIGNUM* compressedG) {
  // The cheap range checks come first, so the irreducibility test runs only on a bounded degree. m
  // must be odd because the half-trace and the trace of 1 in point decompression depend on it.
  if (f.m < kMinFieldDegree || f.m > kMaxFieldDegree || f.m % 2 == 0 || !fieldShapeOk(f)) {
    fail(EC_R_INVALID_FIELD, "field degree or polynomial shape out of range");
    return nullptr;
  }
  if (!isIrreducible(f)) {
    fail(EC_R_INVALID_FIELD, "reducible field polynomial");
    return nullptr;
  }
  if (a != 0 && a != 1) {
    fail(EC_R_INVALID_A, "A must be 0 or 1");
    return nullptr;
  }
  // B = 0 would make the curve singular, and a value longer than m bits is not a reduced field
  // element.
  if (BN_is_zero(b) || BN_is_negative(b) || BN_num_bits(b) > f.m) {
    fail(EC_R_INVALID_B, "B out of range");
    return nullptr;
  }
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr p = bnNew(), ab = bnNew(), n2 = bnNew();
  if (!ctx || !p || !ab || !n2 || !polyBn(f, p.get()) || !BN_set_word(ab.get(), a)) return nullptr;
  // n prime and n > 4*sqrt(2^m), that is n^2 > 2^(m+4).
  if (BN_is_negative(n) || BN_num_bits(n) > f.m + 1 || !BN_sqr(n2.get(), n, ctx.get()) ||
      BN_num_bits(n2.get()) <= f.m + 4 || BN_check_prime(n, ctx.get(), nullptr) != 1) {
    fail(EC_R_INVALID_GROUP_ORDER, "order is not a large prime");
    return nullptr;
  }
  EcGroupPtr g(EC_GROUP_new_curve_GF2m(p.get(), ab.get(), b, ctx.get()));
  if (!g) return nullptr;
  EcPointPtr gen(EC_POINT_new(g.get()));
  // Decompression needs only the field and the coefficients, so it can run before the group has a
  // generator.
  if (!gen || !decompressPoint(g.get(), compressedG, gen.get(), ctx.get())) return nullptr;
  if (!EC_GROUP_set_generator(g.get(), gen.get(), n, nullptr)) return nullptr;
  // OpenSSL derived this value from n and the field size. Any result other than 2 or 4 means that
  // n does not fit the number of points such a curve can have.
  const BIGNUM* h = EC_GROUP_get0_cofactor(g.get());
  if (h == nullptr || (!BN_is_word(h, 2) && !BN_is_word(h, 4))) {
    fail(EC_R_INVALID_COFACTOR, "curve order is not 2n or 4n");
    return nullptr;
  }
  if (EC_GROUP_check(g.get(), ctx.get()) != 1) {
    fail(EC_R_INVALID_CURVE, "base point does not have order n");
    return nullptr;
  }
  EC_GROUP_set_asn1_flag(g.get(), OPENSSL_EC_EXPLICIT_CURVE);
  EC_GROUP_set_point_conversion_form(g.get(), POINT_CONVERSION_COMPRESSED);
  return g;
}

bool compressPoint(const EC_GROUP* g, const EC_POINT* pt, BIGNUM* out, BN_CTX* given) {
  Ctx c(given);
  PolyArr arr;
  if (!c.ctx || !groupArr(g, arr)) return fail(EC_R_INVALID_FIELD, "not a binary curve");
  if (EC_POINT_is_at_infinity(g, pt)) return fail(EC_R_POINT_AT_INFINITY, "point at infinity");
  BnPtr x = bnNew(), y = bnNew(), t = bnNew();
  if (!x || !y || !t || !EC_POINT_get_affine_coordinates(g, pt, x.get(), y.get(), c.ctx)) return false;
  // Only one point has x = 0, so the value 0 identifies it, and y/x could not be computed anyway.
  if (BN_is_zero(x.get())) {
    BN_zero(out);
    return true;
  }
  if (!BN_GF2m_mod_div_arr(t.get(), y.get(), x.get(), arr.p, c.ctx)) return false;
  // The low bit of x can give way to tr(y/x) because decompression recovers it from tr(x) = tr(A),
  // which holds for points of order n. An x ending in 1 with tr(y/x) = 0 is stored ending in 0.
  const int tr = TraceMask(arr)(t.get());
  if (tr < 0 || !BN_copy(out, x.get())) return false;
  return tr ? BN_set_bit(out, 0) == 1 : (BN_clear_bit(out, 0), true);
}

bool decompressPoint(const EC_GROUP* g, const BIGNUM* in, EC_POINT* out, BN_CTX* given) {
  Ctx c(given);
  PolyArr arr;
  if (!c.ctx || !groupArr(g, arr)) return fail(EC_R_INVALID_FIELD, "not a binary curve");
  const int m = arr.p[0];
  if (BN_is_negative(in) || BN_num_bits(in) > m) return fail(EC_R_INVALID_COMPRESSED_POINT, "point too long");
  BnPtr p = bnNew(), a = bnNew(), b = bnNew(), x(BN_dup(in)), y = bnNew(), w = bnNew(), z = bnNew();
  if (!p || !a || !b || !x || !y || !w || !z || !EC_GROUP_get_curve(g, p.get(), a.get(), b.get(), c.ctx)) return false;
  // With x = 0 the curve equation shrinks to y^2 = B, which has exactly one root.
  if (BN_is_zero(x.get())) {
    if (!BN_GF2m_mod_sqrt_arr(y.get(), b.get(), arr.p, c.ctx)) return false;
  } else {
    TraceMask trace(arr);
    // The stored bit has to be read before it is cleared, as it later selects between the two
    // roots.
    const int k = BN_is_bit_set(x.get(), 0);
    BN_clear_bit(x.get(), 0);
    const int trX = trace(x.get()), trA = trace(a.get());
    if (trX < 0 || trA < 0) return false;
    // For odd m the trace of 1 is 1, so setting bit 0 flips the trace of x. If the cleared x has
    // trace 1 and A has trace 0, the lost bit was 1.
    if (trX != trA && !BN_set_bit(x.get(), 0)) return false;
    // w = x + A + B/x^2; the point exists when z^2 + z = w has a root.
    if (!BN_GF2m_mod_sqr_arr(w.get(), x.get(), arr.p, c.ctx) ||
        !BN_GF2m_mod_div_arr(w.get(), b.get(), w.get(), arr.p, c.ctx) || !BN_GF2m_add(w.get(), w.get(), x.get()) ||
        !BN_GF2m_add(w.get(), w.get(), a.get()))
      return false;
    // The comparison with 0 also catches the -1 of a failed trace.
    const int trW = trace(w.get());
    if (trW != 0) return fail(EC_R_INVALID_COMPRESSED_POINT, "no point with this x");
    if (!halfTrace(w.get(), z.get(), arr, c.ctx)) return false;
    const int trZ = trace(z.get());
    if (trZ < 0) return false;
    // The other root is z + 1, whose trace is the opposite, so this picks the one whose trace was
    // stored.
    if (trZ != k && !BN_GF2m_add(z.get(), z.get(), BN_value_one())) return false;
    if (!BN_GF2m_mod_mul_arr(y.get(), z.get(), x.get(), arr.p, c.ctx)) return false;
  }
  if (!EC_POINT_set_affine_coordinates(g, out, x.get(), y.get(), c.ctx))
    return fail(EC_R_POINT_IS_NOT_ON_CURVE, "decompressed point is not on the curve");
  return true;
}

bool checkPublicPoint(const EC_GROUP* g, const EC_POINT* q, BN_CTX* given) {
  Ctx c(given);
  if (!c.ctx) return false;
  if (EC_POINT_is_at_infinity(g, q)) return fail(EC_R_POINT_AT_INFINITY, "public key is the point at infinity");
  if (EC_POINT_is_on_curve(g, q, c.ctx) != 1) return fail(EC_R_POINT_IS_NOT_ON_CURVE, "public key off the curve");
  // The curve has more points than n, so lying on it is not enough: nQ = O shows that the key
  // belongs to the subgroup of the base point.
  EcPointPtr t(EC_POINT_new(g));
  if (!t || !EC_POINT_mul(g, t.get(), nullptr, q, EC_GROUP_get0_order(g), c.ctx)) return false;
  if (!EC_POINT_is_at_infinity(g, t.get())) return fail(EC_R_WRONG_ORDER, "public key is not of order n");
  return true;
}

bool publicFromPrivate(const EC_GROUP* g, const BIGNUM* d, EC_POINT* q, BN_CTX* given) {
  Ctx c(given);
  const BIGNUM* n = EC_GROUP_get0_order(g);
  if (!c.ctx) return false;
  if (BN_is_zero(d) || BN_is_negative(d) || BN_cmp(d, n) >= 0)
    return fail(EC_R_INVALID_PRIVATE_KEY, "private key out of range");
  // Both branches must negate, since the key is -dG. A branch that returned dG would produce keys
  // under which no signature verifies.
  if (const gf2m::CurveArith* ar = fastArith(g)) {
    gf2m::Affine base, pt;
    if (!generatorOf(*ar, g, base) || !ar->mul(pt, d, base)) return fail(EC_R_POINT_ARITHMETIC_FAILURE, "dG");
    gf2m::add(pt.y, pt.y, pt.x);  // -(x, y) = (x, x + y)
    return ar->toPoint(q, g, pt, c.ctx);
  }
  return EC_POINT_mul(g, q, d, nullptr, nullptr, c.ctx) && EC_POINT_invert(g, q, c.ctx);
}

bool randomPrivate(const EC_GROUP* g, BIGNUM* d) {
  const BIGNUM* n = EC_GROUP_get0_order(g);
  for (int tries = 0; tries < 64; ++tries) {
    // The range includes 0, which is no valid key, so a zero is drawn again.
    if (!BN_priv_rand_range(d, n)) return fail(EC_R_RANDOM_NUMBER_GENERATION_FAILED, "no random");
    if (!BN_is_zero(d)) {
      // Tells OpenSSL to choose its constant-time routines for this number. Signing draws its
      // one-time key here as well, so that key carries the flag too.
      BN_set_flags(d, BN_FLG_CONSTTIME);
      return true;
    }
  }
  return fail(EC_R_TOO_MANY_RETRIES, "random private key");
}

namespace {

// Signing on a named curve with the engine's ladder; the same checks, retries
// and errors as the generic path below.
bool signFast(const gf2m::CurveArith& ar, const EC_GROUP* g, const BIGNUM* d, const BIGNUM* hash,
              const BIGNUM* fixedE, BIGNUM* r, BIGNUM* s, BN_CTX* given) {
  const BIGNUM* n = EC_GROUP_get0_order(g);
  if (BN_is_zero(d) || BN_is_negative(d) || BN_cmp(d, n) >= 0)
    return fail(EC_R_INVALID_PRIVATE_KEY, "private key out of range");
  const int orderBits = BN_num_bits(n);
  gf2m::Affine base, ep;
  gf2m::Elem h;
  BnPtr e = bnNew(), t = bnNew();
  if (!e || !t || !hashElem(ar, hash, h) || !generatorOf(ar, g, base)) return false;
  // A zero x, r or s makes the attempt useless, and each new round draws a fresh e.
  for (int tries = 0; tries < 64; ++tries) {
    if (fixedE != nullptr) {
      if (BN_is_zero(fixedE) || BN_is_negative(fixedE) || BN_cmp(fixedE, n) >= 0 || !BN_copy(e.get(), fixedE))
        return fail(EC_R_INVALID_ARGUMENT, "one-time key out of range");
    } else if (!randomPrivate(g, e.get())) {
      return false;
    }
    // eG = O cannot happen for e in [1, n-1] and G of order n.
    if (!ar.mul(ep, e.get(), base)) return fail(EC_R_POINT_ARITHMETIC_FAILURE, "eG");
    if (!gf2m::isZeroMask(ep.x)) {
      if (!rFromXFast(ar, h, ep.x, orderBits, r)) return false;
      if (!BN_is_zero(r)) {
        // A BN_CTX only for the arithmetic modulo n, and only when the caller gave none.
        Ctx c(given);
        if (!c.ctx || !BN_mod_mul(t.get(), d, r, n, c.ctx) || !BN_mod_add(s, e.get(), t.get(), n, c.ctx)) return false;
        if (!BN_is_zero(s)) return true;
      }
    }
    // The same e would give the same zero again, so a fixed one gets a single attempt.
    if (fixedE != nullptr) break;
  }
  return fail(EC_R_TOO_MANY_RETRIES, "no signature with this one-time key");
}

// Verification on a named curve: sG and rQ by the ladder, added in affine form.
// Returns -1 when the key is one the ladder does not take (x = 0, rQ = O), so
// the generic path decides.
int verifyFast(const gf2m::CurveArith& ar, const EC_GROUP* g, const EC_POINT* q, const BIGNUM* hash, const BIGNUM* r,
               const BIGNUM* s) {
  gf2m::Affine base, qa, sg, rq, sum;
  gf2m::Elem h;
  // Everything that depends on the key alone comes first, as only these failures may pass the
  // decision to the generic path. From the next step on a failure is final.
  if (!generatorOf(ar, g, base) || !ar.fromPoint(qa, g, q, nullptr) || !ar.mul(rq, r, qa)) return -1;
  if (!ar.mul(sg, s, base) || !hashElem(ar, hash, h)) return 0;
  if (!ar.addPoints(sum, sg, rq)) return fail(EC_R_BAD_SIGNATURE, "bad signature");
  BnPtr r2 = bnNew();
  if (!r2 || !rFromXFast(ar, h, sum.x, EC_GROUP_order_bits(g), r2.get())) return 0;
  if (BN_cmp(r2.get(), r) != 0) return fail(EC_R_BAD_SIGNATURE, "bad signature");
  return 1;
}

}  // namespace

bool sign(const EC_GROUP* g, const BIGNUM* d, const BIGNUM* hash, const BIGNUM* fixedE, BIGNUM* r, BIGNUM* s,
          BN_CTX* given) {
  if (const gf2m::CurveArith* ar = fastArith(g)) return signFast(*ar, g, d, hash, fixedE, r, s, given);
  Ctx c(given);
  PolyArr arr;
  if (!c.ctx || !groupArr(g, arr)) return fail(EC_R_INVALID_FIELD, "not a binary curve");
  const BIGNUM* n = EC_GROUP_get0_order(g);
  if (BN_is_zero(d) || BN_is_negative(d) || BN_cmp(d, n) >= 0)
    return fail(EC_R_INVALID_PRIVATE_KEY, "private key out of range");
  // The hash element does not depend on e, so it is computed once for all attempts.
  BnPtr h = hashToField(hash, arr.p[0]);
  BnPtr e = bnNew(), x = bnNew(), t = bnNew();
  EcPointPtr ep(EC_POINT_new(g));
  if (!h || !e || !x || !t || !ep) return false;
  for (int tries = 0; tries < 64; ++tries) {
    if (fixedE != nullptr) {
      if (BN_is_zero(fixedE) || BN_is_negative(fixedE) || BN_cmp(fixedE, n) >= 0 || !BN_copy(e.get(), fixedE))
        return fail(EC_R_INVALID_ARGUMENT, "one-time key out of range");
    } else if (!randomPrivate(g, e.get())) {
      return false;
    }
    if (!EC_POINT_mul(g, ep.get(), e.get(), nullptr, nullptr, c.ctx) ||
        !EC_POINT_get_affine_coordinates(g, ep.get(), x.get(), nullptr, c.ctx))
      return false;
    if (!BN_is_zero(x.get())) {
      if (!rFromX(h.get(), x.get(), g, arr, r, c.ctx)) return false;
      if (!BN_is_zero(r)) {
        // This is s = e + d*r mod n, the relation that verification undoes.
        if (!BN_mod_mul(t.get(), d, r, n, c.ctx) || !BN_mod_add(s, e.get(), t.get(), n, c.ctx)) return false;
        if (!BN_is_zero(s)) return true;
      }
    }
    if (fixedE != nullptr) break;
  }
  return fail(EC_R_TOO_MANY_RETRIES, "no signature with this one-time key");
}

bool verify(const EC_GROUP* g, const EC_POINT* q, const BIGNUM* hash, const BIGNUM* r, const BIGNUM* s, BN_CTX* given) {
  const BIGNUM* n = EC_GROUP_get0_order(g);
  // Checked before the path is chosen, so both get r and s between 1 and n - 1.
  for (const BIGNUM* v : {r, s})
    if (BN_is_zero(v) || BN_is_negative(v) || BN_cmp(v, n) >= 0) return fail(EC_R_BAD_SIGNATURE, "r or s out of range");
  if (const gf2m::CurveArith* ar = fastArith(g)) {
    const int v = verifyFast(*ar, g, q, hash, r, s);
    if (v >= 0) return v == 1;
  }
  Ctx c(given);
  PolyArr arr;
  if (!c.ctx || !groupArr(g, arr)) return fail(EC_R_INVALID_FIELD, "not a binary curve");
  BnPtr h = hashToField(hash, arr.p[0]);
  BnPtr x = bnNew(), r2 = bnNew();
  EcPointPtr rp(EC_POINT_new(g));
  // Computes sG + rQ in one call. With n = 13, d = 3, e = 5 and r = 2, s is 11, and 11G - 6G = 5G
  // is the point eG of the signer.
  if (!h || !x || !r2 || !rp || !EC_POINT_mul(g, rp.get(), s, q, r, c.ctx)) return false;
  if (EC_POINT_is_at_infinity(g, rp.get())) return fail(EC_R_BAD_SIGNATURE, "bad signature");
  if (!EC_POINT_get_affine_coordinates(g, rp.get(), x.get(), nullptr, c.ctx) ||
      !rFromX(h.get(), x.get(), g, arr, r2.get(), c.ctx))
    return false;
  if (BN_cmp(r2.get(), r) != 0) return fail(EC_R_BAD_SIGNATURE, "bad signature");
  return true;
}

bool sharedSecret(const EC_GROUP* g, const BIGNUM* d, const EC_POINT* peer, std::vector<uint8_t>& z, BN_CTX* given) {
  Ctx c(given);
  if (!c.ctx) return false;
  if (!checkPublicPoint(g, peer, c.ctx)) return fail(EC_R_INVALID_PEER_KEY, "peer key refused");
  BnPtr k = bnNew(), x = bnNew();
  EcPointPtr pt(EC_POINT_new(g));
  // The product stays unreduced: taken mod n it would no longer be a multiple of the cofactor, and
  // a small-order part of the point would not vanish.
  if (!k || !x || !pt || !BN_mul(k.get(), d, EC_GROUP_get0_cofactor(g), c.ctx)) return false;
  // The product is as secret as d but does not inherit its flag, so it is set before the
  // multiplication.
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  if (!EC_POINT_mul(g, pt.get(), nullptr, peer, k.get(), c.ctx)) return false;
  if (EC_POINT_is_at_infinity(g, pt.get())) return fail(EC_R_POINT_AT_INFINITY, "shared point at infinity");
  if (!EC_POINT_get_affine_coordinates(g, pt.get(), x.get(), nullptr, c.ctx)) return false;
  // The secret always has the full field length, with leading zeros when x is short, so both sides
  // feed the same bytes into a key derivation.
  z.assign(fieldBytes(g), 0);
  return BN_bn2binpad(x.get(), z.data(), static_cast<int>(z.size())) == static_cast<int>(z.size());
}

}  // namespace ze::engine::dstu4145
