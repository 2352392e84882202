// DSTU 4145 key methods of the engine: the OpenSSL key method (generation,
// signing, verification, derivation) and key ASN.1 method (X.509 and PKCS#8
// forms, printing) for dstu4145le and dstu4145be, and the signature
// algorithm table entries that let OpenSSL's X.509 code sign and verify.
#include "dstu4145_engine.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/pkcs7.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dstu4145.h"
#include "dstu4145_codec.h"
#include "sbox.h"
#include "ze_engine_internal.h"

namespace ze::engine {
namespace {

namespace d4 = dstu4145;

// ---- the key record ------------------------------------------------------

// OpenSSL announces a PKCS#7 or CMS SignerInfo only to the key (the signing
// control of its ASN.1 method), never to the signing context that follows; so
// the key remembers how many SignerInfos await their signature, and the next
// signatures made with it take the SignerInfo form.
std::mutex& pendingMutex() {
  // The function-local static is initialised at its first call, and the language makes that
  // initialisation thread-safe, so two threads that announce or free keys at once share one ready
  // mutex.
  static std::mutex m;
  return m;
}
// Made on the first announcement and dropped when it empties, so nothing
// outlives the engine's unloading.
std::map<const DstuKey*, int>* g_pending = nullptr;

// Announcements add up: two SignerInfos announced before either is signed leave a count of 2, and
// takeSignerInfo then answers true twice. The key's address is the identity here, so keyFree has
// to remove the entry.
void markSignerInfo(const DstuKey* k) {
  std::lock_guard<std::mutex> lock(pendingMutex());
  if (g_pending == nullptr) g_pending = new std::map<const DstuKey*, int>();
  ++(*g_pending)[k];
}
// The caller must hold pendingMutex. This function doesn't lock it itself, since std::mutex isn't
// recursive and a second lock by the same thread would be undefined.
void dropIfEmpty() {
  if (g_pending != nullptr && g_pending->empty()) {
    delete g_pending;
    g_pending = nullptr;
  }
}
// Uses up one announcement. A count of 2 gives true and becomes 1, the next call gives true and
// erases the entry, and a third gives false. Asking therefore changes the state, so sign calls it
// once per signature made and not for a size query.
bool takeSignerInfo(const DstuKey* k) {
  std::lock_guard<std::mutex> lock(pendingMutex());
  if (g_pending == nullptr) return false;
  auto it = g_pending->find(k);
  if (it == g_pending->end()) return false;
  if (--it->second <= 0) g_pending->erase(it);
  dropIfEmpty();
  return true;
}
// Must run before the key's memory is released: the allocator may hand the same address to a later
// key, which would otherwise inherit the old count and sign in the SignerInfo form.
void forgetKey(const DstuKey* k) {
  std::lock_guard<std::mutex> lock(pendingMutex());
  if (g_pending == nullptr) return;
  g_pending->erase(k);
  dropIfEmpty();
}

// The caller owns the result, which has an EC_KEY without a group. The extra data is zeroed, so
// hasSbox starts false and sboxOf gives null until setSbox is called. Both allocations are tried
// before the check, and the free functions take null, so one failure branch covers either.
DstuKey* keyNew() {
  auto* k = static_cast<DstuKey*>(OPENSSL_zalloc(sizeof(DstuKey)));
  if (k == nullptr) return nullptr;
  k->ec = EC_KEY_new();
  k->data = OPENSSL_zalloc(sizeof(DstuKeyExtra));
  if (k->ec == nullptr || k->data == nullptr) {
    EC_KEY_free(k->ec);
    OPENSSL_free(k->data);
    OPENSSL_free(k);
    return nullptr;
  }
  return k;
}

// Null is accepted, which pkeyFree relies on for an EVP_PKEY that holds no key yet. The extra data
// is cleared before it is freed.
void keyFree(DstuKey* k) {
  if (k == nullptr) return;
  forgetKey(k);
  EC_KEY_free(k->ec);
  OPENSSL_clear_free(k->data, sizeof(DstuKeyExtra));
  OPENSSL_free(k);
}

using KeyPtr = std::unique_ptr<DstuKey, d4::OsslFree<keyFree>>;

// Borrowed pointer: the EVP_PKEY stays the owner. The result is null both for a null pkey and for
// one with no key assigned, so callers need a single check.
DstuKey* keyOf(const EVP_PKEY* pkey) {
  return pkey == nullptr ? nullptr : static_cast<DstuKey*>(EVP_PKEY_get0(const_cast<EVP_PKEY*>(pkey)));
}

// Null stands for "no parameters" whether the pkey, its key or the group is absent. Most callbacks
// below test this one result before they touch the EC_KEY.
const EC_GROUP* groupOf(const EVP_PKEY* pkey) {
  const DstuKey* k = keyOf(pkey);
  return k == nullptr || k->ec == nullptr ? nullptr : EC_KEY_get0_group(k->ec);
}

// Null means the key's parameters carry no S-box. Otherwise the pointer leads into the key's own
// record and lives no longer than the key. The assertion keeps the cast valid by holding both
// types to one size.
const d4::Sbox* sboxOf(const DstuKey* k) {
  static_assert(sizeof(d4::Sbox) == sizeof(DstuKeyExtra::sbox));
  return extraOf(k)->hasSbox ? reinterpret_cast<const d4::Sbox*>(extraOf(k)->sbox) : nullptr;
}

// A null sbox clears the flag and leaves the old bytes where they are, so readers must go through
// sboxOf and not read the array directly.
void setSbox(DstuKey* k, const d4::Sbox* sbox) {
  extraOf(k)->hasSbox = sbox != nullptr;
  if (sbox != nullptr) std::memcpy(extraOf(k)->sbox, sbox->data(), sbox->size());
}

// A key that holds parameters only (group and S-box).
KeyPtr keyWithParams(const EC_GROUP* g, const d4::Sbox* sbox) {
  // EC_KEY_set_group copies the group, so the caller keeps its own and may free it. A null result
  // covers both a failed allocation and a refused group.
  KeyPtr k(keyNew());
  if (!k || !EC_KEY_set_group(k->ec, g)) return nullptr;
  setSbox(k.get(), sbox);
  return k;
}

// The group must be set beforehand. The public point is computed from d and not taken from the
// caller, so the two halves stored here belong together. Both setters copy their argument. After a
// failure the key may be half filled, and the callers discard it.
bool setPrivate(DstuKey* k, const BIGNUM* d) {
  const EC_GROUP* g = EC_KEY_get0_group(k->ec);
  d4::EcPointPtr q(EC_POINT_new(g));
  return q && d4::publicFromPrivate(g, d, q.get(), nullptr) && EC_KEY_set_private_key(k->ec, d) &&
         EC_KEY_set_public_key(k->ec, q.get());
}

int pkeyId(const EVP_PKEY* pkey) { return EVP_PKEY_get_id(pkey); }
// The byte order isn't stored in the key: the EVP_PKEY's type decides it, so a key record can move
// between the two types only through its decoded values.
d4::ByteOrder orderOf(const EVP_PKEY* pkey) { return d4::byteOrderOf(pkeyId(pkey)); }

// ---- parameters in algorithm identifiers ---------------------------------

bool paramsFromAlgor(const X509_ALGOR* alg, d4::ByteOrder order, d4::Params& out) {
  // Fills out from the DER in the algorithm identifier. The string is borrowed from alg, so
  // nothing is freed here.
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  // A SEQUENCE is the one form taken. An absent or NULL parameter field is refused, since the
  // curve can't be known without it.
  if (ptype != V_ASN1_SEQUENCE || pval == nullptr)
    return d4::raiseError(ERR_LIB_EC, EC_R_MISSING_PARAMETERS, "algorithm identifier without parameters");
  const auto* s = static_cast<const ASN1_STRING*>(pval);
  return d4::decodeParams(ASN1_STRING_get0_data(s), ASN1_STRING_length(s), order, out);
}

// Returns a new string that the caller owns, or null. The string's own type isn't set to SEQUENCE:
// encodeKey's set0 callbacks pass V_ASN1_SEQUENCE beside it.
ASN1_STRING* paramsString(const DstuKey* k, d4::ByteOrder order) {
  std::vector<uint8_t> der;
  if (!d4::encodeParams(EC_KEY_get0_group(k->ec), sboxOf(k), order, der)) return nullptr;
  ASN1_STRING* s = ASN1_STRING_new();
  if (s != nullptr && !ASN1_STRING_set(s, der.data(), static_cast<int>(der.size()))) {
    ASN1_STRING_free(s);
    return nullptr;
  }
  return s;
}

// The copy comes from OpenSSL's allocator because OpenSSL takes it over and frees it later.
// OPENSSL_malloc gives null for size 0, so an empty vector looks like a failed allocation to the
// callers.
unsigned char* copyOut(const std::vector<uint8_t>& v) {
  auto* p = static_cast<unsigned char*>(OPENSSL_malloc(v.size()));
  if (p != nullptr) std::memcpy(p, v.data(), v.size());
  return p;
}

// ---- key ASN.1 method ----------------------------------------------------

// A key read from an algorithm identifier (its parameters) and key bytes
// that `fill` decodes into the key; the key then goes into pk.
template <typename Fill>
int decodeKey(EVP_PKEY* pk, const ASN1_OBJECT* obj, const X509_ALGOR* alg, Fill fill) {
  // The one object identifier settles two things: the byte order used to read the parameters and
  // key bytes, and the type under which the finished key is assigned.
  const int nid = OBJ_obj2nid(obj);
  const d4::ByteOrder order = d4::byteOrderOf(nid);
  d4::Params params;
  if (!paramsFromAlgor(alg, order, params)) return 0;
  // The parameters go in first because fill needs a key with a group: both callers store a point
  // in it, and setPrivate reads the group back from it.
  KeyPtr k = keyWithParams(params.group.get(), params.hasSbox ? &params.sbox : nullptr);
  if (!k || !fill(k.get(), params.group.get(), order) || !EVP_PKEY_assign(pk, nid, k.get())) return 0;
  // EVP_PKEY_assign takes ownership when it succeeds, so the smart pointer lets go here and no
  // earlier. On the failure path above it still owns the key and frees it.
  k.release();
  return 1;
}

// The parameters and the key bytes that `encode` writes, handed to `set0`
// (X509_PUBKEY_set0_param or PKCS8_pkey_set0), which takes both on success.
template <typename Encode, typename Set0>
int encodeKey(const EVP_PKEY* pk, Encode encode, Set0 set0) {
  const DstuKey* k = keyOf(pk);
  const d4::ByteOrder order = orderOf(pk);
  std::vector<uint8_t> der;
  // The key bytes are written before anything is allocated for OpenSSL, so a key without the
  // wanted half ends here with nothing to free.
  if (k == nullptr || !encode(k, order, der)) return 0;
  ASN1_STRING* params = paramsString(k, order);
  unsigned char* p = copyOut(der);
  // The length is read before the wipe, so it doesn't depend on what wipe leaves of the vector.
  const int len = static_cast<int>(der.size());
  // The vector may hold a private key, since privEncode comes through here too. From this point p
  // is the one copy of the bytes this function holds.
  d4::wipe(der);
  // Until set0 succeeds, both buffers are still ours. One branch frees them whichever step failed,
  // because the free functions accept null; p is cleared too, as it may be a private key.
  if (params == nullptr || p == nullptr || !set0(OBJ_nid2obj(pkeyId(pk)), params, p, len)) {
    ASN1_STRING_free(params);
    OPENSSL_clear_free(p, len);
    return 0;
  }
  return 1;
}

int pubDecode(EVP_PKEY* pk, const X509_PUBKEY* pub) {
  const unsigned char* bits = nullptr;
  int len = 0;
  X509_ALGOR* alg = nullptr;
  ASN1_OBJECT* obj = nullptr;
  // The four outputs point into pub and are borrowed. They need to last just until decodeKey
  // returns, as the key keeps copies of what it decodes.
  if (!X509_PUBKEY_get0_param(&obj, &bits, &len, &alg, pub)) return 0;
  return decodeKey(pk, obj, alg, [&](DstuKey* k, const EC_GROUP* g, d4::ByteOrder order) {
    // A fresh point on the decoded group receives the public key. decodePublic has to accept the
    // bytes before EC_KEY_set_public_key copies the point, so a refused encoding leaves no
    // half-made key in pk.
    d4::EcPointPtr q(EC_POINT_new(g));
    return q && d4::decodePublic(g, bits, len, order, q.get()) && EC_KEY_set_public_key(k->ec, q.get());
  });
}

int pubEncode(X509_PUBKEY* pub, const EVP_PKEY* pk) {
  auto encode = [](const DstuKey* k, d4::ByteOrder order, std::vector<uint8_t>& der) {
    // Checked here because a key may hold parameters alone, as after paramDecode or paramgen.
    if (EC_KEY_get0_public_key(k->ec) == nullptr) return d4::raiseError(ERR_LIB_EC, EC_R_KEYS_NOT_SET, "no public key");
    return d4::encodePublic(EC_KEY_get0_group(k->ec), EC_KEY_get0_public_key(k->ec), order, der);
  };
  // The lambda turns X509_PUBKEY_set0_param into the form encodeKey calls: true means that params
  // and p now belong to pub.
  return encodeKey(pk, encode, [&](ASN1_OBJECT* obj, ASN1_STRING* params, unsigned char* p, int len) {
    return X509_PUBKEY_set0_param(pub, obj, V_ASN1_SEQUENCE, params, p, len) == 1;
  });
}

int privDecode(EVP_PKEY* pk, const PKCS8_PRIV_KEY_INFO* p8) {
  const unsigned char* der = nullptr;
  int len = 0;
  const X509_ALGOR* alg = nullptr;
  const ASN1_OBJECT* obj = nullptr;
  if (!PKCS8_pkey_get0(&obj, &der, &len, &alg, p8)) return 0;
  // PKCS#8 gives this code the private number alone, so setPrivate computes the public point as
  // well. The loaded key can then verify and be exported as a public key.
  return decodeKey(pk, obj, alg, [&](DstuKey* k, const EC_GROUP* g, d4::ByteOrder order) {
    // BN_secure_new places the number in OpenSSL's secure heap when the application has set one
    // up, and in ordinary memory otherwise.
    d4::BnPtr d(BN_secure_new());
    return d && d4::decodePrivate(g, der, len, order, d.get()) && setPrivate(k, d.get());
  });
}

int privEncode(PKCS8_PRIV_KEY_INFO* p8, const EVP_PKEY* pk) {
  auto encode = [](const DstuKey* k, d4::ByteOrder order, std::vector<uint8_t>& der) {
    if (EC_KEY_get0_private_key(k->ec) == nullptr)
      return d4::raiseError(ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY, "no private key");
    return d4::encodePrivate(EC_KEY_get0_group(k->ec), EC_KEY_get0_private_key(k->ec), order, der);
  };
  // The 0 is the PKCS#8 version. On success p8 owns both the parameters and the key bytes.
  return encodeKey(pk, encode, [&](ASN1_OBJECT* obj, ASN1_STRING* params, unsigned char* p, int len) {
    return PKCS8_pkey_set0(p8, obj, 0, V_ASN1_SEQUENCE, params, p, len) == 1;
  });
}

// Follows OpenSSL's comparison codes: 1 equal, 0 different, -2 not comparable because one side has
// no group. The curves alone are compared, not the S-boxes. An error from EC_GROUP_cmp counts as
// different.
int paramCmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const EC_GROUP* ga = groupOf(a);
  const EC_GROUP* gb = groupOf(b);
  if (ga == nullptr || gb == nullptr) return -2;
  return EC_GROUP_cmp(ga, gb, nullptr) == 0 ? 1 : 0;
}

// The curves are compared first, since EC_POINT_cmp needs both points on one group, and that check
// also proves both keys non-null for the lines below. Missing parameters give 0 here, a missing
// public point -2.
int pubCmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (paramCmp(a, b) != 1) return 0;
  const EC_POINT* pa = EC_KEY_get0_public_key(keyOf(a)->ec);
  const EC_POINT* pb = EC_KEY_get0_public_key(keyOf(b)->ec);
  if (pa == nullptr || pb == nullptr) return -2;
  return EC_POINT_cmp(groupOf(a), pa, pb, nullptr) == 0 ? 1 : 0;
}

// The size callers allocate for a signature, the same number that sign reports for a null buffer.
// Without parameters it is 0.
int pkeySize(const EVP_PKEY* pk) {
  const EC_GROUP* g = groupOf(pk);
  return g == nullptr ? 0 : static_cast<int>(d4::signatureSize(g));
}

int pkeyBits(const EVP_PKEY* pk) {
  const EC_GROUP* g = groupOf(pk);
  return g == nullptr ? 0 : EC_GROUP_order_bits(g);
}

// Half the bit length of the group order, as the generic attacks on the discrete logarithm take
// about the square root of the order. The division rounds down: 163 bits give 81.
int pkeySecurityBits(const EVP_PKEY* pk) { return pkeyBits(pk) / 2; }

int paramDecode(EVP_PKEY* pk, const unsigned char** der, int len) {
  d4::Params params;
  // The byte order comes from the type already set on pk, because a bare parameter block carries
  // no key algorithm. pk must therefore have its type before this call.
  if (der == nullptr || len <= 0 || !d4::decodeParams(*der, len, orderOf(pk), params)) return 0;
  KeyPtr k = keyWithParams(params.group.get(), params.hasSbox ? &params.sbox : nullptr);
  if (!k || !EVP_PKEY_assign(pk, pkeyId(pk), k.get())) return 0;
  // pk owns the key from here. The input pointer then moves past all len bytes, and just on
  // success, so a caller can retry from the same place after a failure.
  k.release();
  *der += len;
  return 1;
}

// Keeps the i2d convention. With out null only the length is returned; with *out null a buffer is
// allocated for the caller and *out stays at its start; otherwise the bytes go to *out, which then
// moves past them.
int paramEncode(const EVP_PKEY* pk, unsigned char** out) {
  const DstuKey* k = keyOf(pk);
  std::vector<uint8_t> der;
  if (k == nullptr || !d4::encodeParams(EC_KEY_get0_group(k->ec), sboxOf(k), orderOf(pk), der)) return 0;
  if (out != nullptr) {
    if (*out == nullptr) {
      *out = copyOut(der);
      if (*out == nullptr) return 0;
    } else {
      // The caller's buffer must have room for the whole encoding. Its size isn't passed in, so a
      // caller learns it first from a call with out null.
      std::memcpy(*out, der.data(), der.size());
      *out += der.size();
    }
  }
  return static_cast<int>(der.size());
}

int paramMissing(const EVP_PKEY* pk) { return groupOf(pk) == nullptr; }

int paramCopy(EVP_PKEY* to, const EVP_PKEY* from) {
  const DstuKey* src = keyOf(from);
  if (src == nullptr || groupOf(from) == nullptr)
    return d4::raiseError(ERR_LIB_EC, EC_R_MISSING_PARAMETERS, "no parameters");
  // A target with no key record gets a new one that holds parameters only. A target with a record
  // keeps its key halves, so it may take the parameters only if its curve is unset or the same.
  DstuKey* dst = keyOf(to);
  if (dst == nullptr) {
    KeyPtr k = keyWithParams(EC_KEY_get0_group(src->ec), sboxOf(src));
    if (!k || !EVP_PKEY_assign(to, pkeyId(to), k.get())) return 0;
    k.release();
    return 1;
  }
  if (groupOf(to) != nullptr && EC_GROUP_cmp(groupOf(to), groupOf(from), nullptr) != 0)
    return d4::raiseError(ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS, "other parameters");
  if (!EC_KEY_set_group(dst->ec, EC_KEY_get0_group(src->ec))) return 0;
  // The S-box follows the source even when the curve was already equal, so both keys hash alike
  // afterwards. A source without an S-box removes the target's.
  setSbox(dst, sboxOf(src));
  return 1;
}

// EVP_PKEY_param_check, EVP_PKEY_public_check and EVP_PKEY_check.
int paramCheck(const EVP_PKEY* pk) {
  const EC_GROUP* g = groupOf(pk);
  if (g == nullptr) return d4::raiseError(ERR_LIB_EC, EC_R_MISSING_PARAMETERS, "no parameters");
  return EC_GROUP_check(g, nullptr) == 1 ? 1 : d4::raiseError(ERR_LIB_EC, EC_R_INVALID_CURVE, "bad curve");
}

// A key without parameters and one without a public point end in the same error, because q stays
// null in both cases. The point itself is judged by checkPublicPoint.
int publicCheck(const EVP_PKEY* pk) {
  const EC_GROUP* g = groupOf(pk);
  const EC_POINT* q = g == nullptr ? nullptr : EC_KEY_get0_public_key(keyOf(pk)->ec);
  if (q == nullptr) return d4::raiseError(ERR_LIB_EC, EC_R_KEYS_NOT_SET, "no public key");
  return d4::checkPublicPoint(g, q, nullptr) ? 1 : 0;
}

// A key pair is consistent when Q = -dP.
int pairCheck(const EVP_PKEY* pk) {
  // Comes first because it proves that the group and the public point exist; the lines below use
  // both without testing them again.
  if (publicCheck(pk) != 1) return 0;
  const EC_KEY* ec = keyOf(pk)->ec;
  const EC_GROUP* g = EC_KEY_get0_group(ec);
  if (EC_KEY_get0_private_key(ec) == nullptr)
    return d4::raiseError(ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY, "no private key");
  d4::EcPointPtr q(EC_POINT_new(g));
  // The public point is computed afresh from the private number by the routine setPrivate uses,
  // then compared with the stored one. A stored point of the opposite sign, dP, would fail here.
  if (!q || !d4::publicFromPrivate(g, EC_KEY_get0_private_key(ec), q.get(), nullptr)) return 0;
  if (EC_POINT_cmp(g, q.get(), EC_KEY_get0_public_key(ec), nullptr) != 0)
    return d4::raiseError(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY, "private key does not match the public key");
  return 1;
}

void pkeyFree(EVP_PKEY* pk) { keyFree(keyOf(pk)); }

// The signature algorithm that national signed data names for a DSTU 4145
// signer: the key's own algorithm with GOST 34.311, the DSTU 4145 with
// DSTU 7564 algorithm of the same length with a DSTU 7564 digest.
ASN1_OBJECT* signerAlgorithm(const EVP_PKEY* pk, const X509_ALGOR* digest) {
  static const char* const kKupyna[][2] = {
      {"1.2.804.2.1.1.1.1.2.2.1", "1.2.804.2.1.1.1.1.3.6.1.1"},
      {"1.2.804.2.1.1.1.1.2.2.2", "1.2.804.2.1.1.1.1.3.6.2.1"},
      {"1.2.804.2.1.1.1.1.2.2.3", "1.2.804.2.1.1.1.1.3.6.3.1"},
  };
  // Without a digest algorithm, or with one that isn't in the table, the key's own algorithm is
  // returned at the end. Null comes back when an object can't be made.
  if (digest != nullptr && digest->algorithm != nullptr) {
    char oid[80] = {};
    // The last argument asks for the dotted number instead of a name, so the match doesn't depend
    // on whether the digest's object is registered. For example, 1.2.804.2.1.1.1.1.2.2.1 selects
    // the signature algorithm that ends in 3.6.1.1.
    OBJ_obj2txt(oid, sizeof(oid), digest->algorithm, 1);
    for (const auto& row : kKupyna)
      if (std::string_view(oid) == row[0]) return OBJ_txt2obj(row[1], 1);
  }
  // This object may be one of OpenSSL's built-in ones, while the table branch allocates. The
  // caller needn't tell them apart: ASN1_OBJECT_free leaves a built-in object alone.
  return OBJ_nid2obj(pkeyId(pk));
}

// Fills the signature algorithm of a SignerInfo that is about to be signed.
int setSignerAlgorithm(const EVP_PKEY* pk, X509_ALGOR* digest, X509_ALGOR* signature) {
  // Here signature is an identifier inside the SignerInfo, changed in place. V_ASN1_UNDEF leaves
  // the parameter field out altogether instead of writing a NULL, and the identifier takes over
  // alg.
  if (signature == nullptr) return 0;
  ASN1_OBJECT* alg = signerAlgorithm(pk, digest);
  if (alg == nullptr) return 0;
  X509_ALGOR_set0(signature, alg, V_ASN1_UNDEF, nullptr);
  return 1;
}

// Declared ahead because asn1Ctrl needs it and its body needs the context record defined further
// down.
bool expectSignerInfo(EVP_PKEY_CTX* ctx, int nid);

// Answers 1 when handled, 0 on failure and -2 for an operation it doesn't know. Signing is
// announced through the key's pending count, while CMS verification can reach its context and
// flags it directly.
int asn1Ctrl(EVP_PKEY* pk, int op, long arg1, void* arg2) {
  switch (op) {
    case ASN1_PKEY_CTRL_DEFAULT_MD_NID:
      *static_cast<int*>(arg2) = NID_dstu34311;
      // Returning 1 makes this digest a recommendation, where 2 would declare it mandatory.
      // Another digest, such as a DSTU 7564 one, can still be chosen.
      return 1;
    case ASN1_PKEY_CTRL_PKCS7_SIGN: {
      // Zero means signing. For verification nothing is recorded, and verify tells the form of the
      // signature by its length.
      if (arg1 != 0) return 1;
      X509_ALGOR *digest = nullptr, *signature = nullptr;
      PKCS7_SIGNER_INFO_get0_algs(static_cast<PKCS7_SIGNER_INFO*>(arg2), nullptr, &digest, &signature);
      if (!setSignerAlgorithm(pk, digest, signature)) return 0;
      // Counted after the algorithm is in place, so a SignerInfo refused above leaves no
      // announcement behind for an unrelated signature to pick up.
      markSignerInfo(keyOf(pk));
      return 1;
    }
    case ASN1_PKEY_CTRL_CMS_SIGN: {
      // Verifying: the SignerInfo's own context is about to check its bare halves.
      if (arg1 != 0) {
        // With a context at hand the flag goes straight onto it, and the key's pending count isn't
        // touched. Without one there is nothing to flag and the call still succeeds; what fails it
        // is running out of memory for the record.
        EVP_PKEY_CTX* ctx = CMS_SignerInfo_get0_pkey_ctx(static_cast<CMS_SignerInfo*>(arg2));
        return ctx == nullptr || expectSignerInfo(ctx, pkeyId(pk)) ? 1 : 0;
      }
      X509_ALGOR *digest = nullptr, *signature = nullptr;
      CMS_SignerInfo_get0_algs(static_cast<CMS_SignerInfo*>(arg2), nullptr, nullptr, &digest, &signature);
      if (!setSignerAlgorithm(pk, digest, signature)) return 0;
      // As for PKCS#7, the count is raised as the last step, and the next call of sign for this
      // key takes it up.
      markSignerInfo(keyOf(pk));
      return 1;
    }
    default:
      return -2;
  }
}

// ---- printing ------------------------------------------------------------

bool printNumber(BIO* out, const char* label, const BIGNUM* v, int indent) {
  // BN_num_bytes is 0 for the number zero, so at least one byte is reserved and zero prints as 00
  // instead of an empty line.
  std::vector<uint8_t> bytes(BN_num_bytes(v) > 0 ? BN_num_bytes(v) : 1);
  BN_bn2binpad(v, bytes.data(), static_cast<int>(bytes.size()));
  const bool ok = BIO_printf(out, "%*s%s\n", indent, "", label) > 0 &&
                  ASN1_buf_print(out, bytes.data(), bytes.size(), indent + 4) == 1;
  // The bytes may be the private number that printKey passes in, so they are wiped whether or not
  // printing worked.
  d4::wipe(bytes);
  return ok;
}

bool printParams(BIO* out, const DstuKey* k, int indent) {
  const EC_GROUP* g = EC_KEY_get0_group(k->ec);
  // A group without a curve name, or with one outside the DSTU 4145 table, finds no entry and is
  // written out in full below.
  const d4::NamedCurve* named = d4::namedCurveByNid(EC_GROUP_get_curve_name(g));
  if (named != nullptr) {
    if (BIO_printf(out, "%*sCurve: %s (%s, %s)\n", indent, "", named->name, OBJ_nid2sn(named->nid),
                   OBJ_nid2ln(named->nid)) <= 0)
      return false;
  } else {
    // An explicit curve is described by its field polynomial, A, B, the order and the base point.
    // groupField gives the exponents and A, so a group it refuses can't be printed.
    d4::Field f;
    int a = 0;
    d4::BnPtr p(BN_new()), av(BN_new()), b(BN_new()), gc(BN_new());
    if (!d4::groupField(g, f, a) || !p || !av || !b || !gc ||
        !EC_GROUP_get_curve(g, p.get(), av.get(), b.get(), nullptr) ||
        !d4::compressPoint(g, EC_GROUP_get0_generator(g), gc.get(), nullptr))
      return false;
    // A trinomial has one middle term, x^k; the other shape has three, printed in the order l, j,
    // k. A test value of m = 167, k = 6 would print x^167 + x^6 + 1.
    const bool polyOk =
        f.isTrinomial()
            ? BIO_printf(out, "%*sCurve: explicit, field x^%d + x^%d + 1, A = %d\n", indent, "", f.m, f.k, a) > 0
            : BIO_printf(out, "%*sCurve: explicit, field x^%d + x^%d + x^%d + x^%d + 1, A = %d\n", indent, "", f.m, f.l,
                         f.j, f.k, a) > 0;
    if (!polyOk || !printNumber(out, "B:", b.get(), indent) ||
        !printNumber(out, "Order n:", EC_GROUP_get0_order(g), indent) ||
        !printNumber(out, "Base point (compressed):", gc.get(), indent))
      return false;
  }
  // A key without an S-box gets no line. The standard DKE No.1 box is given by name, and another
  // box is dumped as bytes in its packed form.
  if (const d4::Sbox* s = sboxOf(k)) {
    const bool dke1 = std::memcmp(s->data(), dke1Packed().data(), s->size()) == 0;
    if (BIO_printf(out, "%*sS-box:%s\n", indent, "", dke1 ? " DKE No.1" : "") <= 0) return false;
    if (!dke1 && ASN1_buf_print(out, s->data(), s->size(), indent + 4) != 1) return false;
  }
  return true;
}

// The two flags choose what is shown, and a half that was asked for but is absent is skipped
// without an error. The heading follows the flags too, so it says Private-Key even if the key
// holds just a public point.
int printKey(BIO* out, const EVP_PKEY* pk, int indent, bool withPrivate, bool withPublic) {
  const DstuKey* k = keyOf(pk);
  if (k == nullptr || groupOf(pk) == nullptr) return 0;
  const EC_GROUP* g = groupOf(pk);
  const char* form = pkeyId(pk) == NID_dstu4145be ? "big-endian" : "little-endian";
  const char* what = withPrivate ? "Private-Key" : withPublic ? "Public-Key" : "Parameters";
  if (BIO_printf(out, "%*sDSTU 4145 %s (%s): (%d bit)\n", indent, "", what, form, EC_GROUP_order_bits(g)) <= 0)
    return 0;
  if (withPrivate && EC_KEY_get0_private_key(k->ec) != nullptr &&
      !printNumber(out, "priv:", EC_KEY_get0_private_key(k->ec), indent))
    return 0;
  // The point is shown twice: compressed to one number, the form that printParams uses for the
  // base point, and as affine x and y.
  if (withPublic && EC_KEY_get0_public_key(k->ec) != nullptr) {
    d4::BnPtr x(BN_new()), y(BN_new()), c(BN_new());
    if (!x || !y || !c || !d4::compressPoint(g, EC_KEY_get0_public_key(k->ec), c.get(), nullptr) ||
        !EC_POINT_get_affine_coordinates(g, EC_KEY_get0_public_key(k->ec), x.get(), y.get(), nullptr) ||
        !printNumber(out, "pub (compressed):", c.get(), indent) || !printNumber(out, "pub x:", x.get(), indent) ||
        !printNumber(out, "pub y:", y.get(), indent))
      return 0;
  }
  return printParams(out, k, indent) ? 1 : 0;
}

// These three callbacks differ just in the flags they pass. Printing a private key shows its
// public half too, and parameter printing shows neither half.
int pubPrint(BIO* out, const EVP_PKEY* pk, int indent, ASN1_PCTX*) { return printKey(out, pk, indent, false, true); }
int privPrint(BIO* out, const EVP_PKEY* pk, int indent, ASN1_PCTX*) { return printKey(out, pk, indent, true, true); }
int paramPrint(BIO* out, const EVP_PKEY* pk, int indent, ASN1_PCTX*) { return printKey(out, pk, indent, false, false); }

// ---- key method ----------------------------------------------------------

// The context's data: the record that the core library also hands to a key
// generation context (key type, a curve group of its own, 0), allocated with
// OpenSSL's allocator and freed with the context. The last field keeps the
// NID of the signature digest. It is made on first need, so a record set by
// the caller is read as it stands.
using CtxData = DSTU_KEYGEN_DATA;

// Null until ensureData has made the record, so readers such as sign and verify must allow for a
// context with no settings at all.
CtxData* dataOf(EVP_PKEY_CTX* ctx) { return static_cast<CtxData*>(EVP_PKEY_CTX_get_data(ctx)); }

// An existing record is returned untouched and nid is then ignored. A new one is zeroed: no curve,
// no digest and both signature flags off. The context owns it and pmethCleanup frees it. Null
// means out of memory.
CtxData* ensureData(EVP_PKEY_CTX* ctx, int nid) {
  if (CtxData* d = dataOf(ctx)) return d;
  auto* d = static_cast<CtxData*>(OPENSSL_zalloc(sizeof(CtxData)));
  if (d == nullptr) return nullptr;
  d->pkeyNid = nid;
  EVP_PKEY_CTX_set_data(ctx, d);
  return d;
}

template <int Nid>
CtxData* ensureData(EVP_PKEY_CTX* ctx) {
  // For the control callback, which knows its key type at compile time. The context may have no
  // key to ask, as when a curve is chosen before generation.
  return ensureData(ctx, Nid);
}

// The flag belongs to the context and isn't used up by a signature or a check, unlike the key's
// pending count.
bool expectSignerInfo(EVP_PKEY_CTX* ctx, int nid) {
  CtxData* d = ensureData(ctx, nid);
  if (d == nullptr) return false;
  d->rawSignature = 1;
  return true;
}

int pmethInit(EVP_PKEY_CTX*) { return 1; }

int pmethCopy(EVP_PKEY_CTX* dst, const EVP_PKEY_CTX* src) {
  const CtxData* s = dataOf(const_cast<EVP_PKEY_CTX*>(src));
  // A source without settings needs no record; the copy makes its own when a control call asks for
  // one.
  if (s == nullptr) return 1;
  auto* d = static_cast<CtxData*>(OPENSSL_memdup(s, sizeof(CtxData)));
  if (d == nullptr) return 0;
  // The byte copy also copied the group pointer. Without a duplicate of its own, both contexts
  // would free the same group in pmethCleanup.
  d->group = s->group != nullptr ? EC_GROUP_dup(s->group) : nullptr;
  EVP_PKEY_CTX_set_data(dst, d);
  if (s->group != nullptr && d->group == nullptr) return 0;
  return 1;
}

// Frees the group along with the record, since the record owns it. Setting the data to null makes
// a second call harmless.
void pmethCleanup(EVP_PKEY_CTX* ctx) {
  if (CtxData* d = dataOf(ctx)) {
    EC_GROUP_free(d->group);
    OPENSSL_free(d);
  }
  EVP_PKEY_CTX_set_data(ctx, nullptr);
}

// What a caller without a curve, or with a name we do not know, is told to do:
// the option and the names it takes.
const char* curveChoiceHelp(const char* what) {
  // The list of names is built once, at the first call, and shared by all threads.
  static const std::string names = [] {
    std::string s;
    for (const d4::NamedCurve& c : d4::namedCurves()) {
      if (!s.empty()) s += ", ";
      s += c.name;
    }
    return s;
  }();
  // The returned pointer leads into this per-thread string, so it holds until the same thread
  // calls again. Callers pass it on to raiseError at once.
  thread_local std::string text;
  text = std::string(what) + "; choose one with -pkeyopt curve:NAME (EVP_PKEY_CTX_ctrl_str \"curve\"), NAME one of " +
         names + " or the curves' short names uacurve0..uacurve9";
  return text.c_str();
}

// Parameters for new keys: those of the context's key, else the context's
// curve with the default S-box that Ukrainian keys carry.
KeyPtr newKeyParams(EVP_PKEY_CTX* ctx) {
  // The context's key wins: if it has parameters, new keys take its curve and its S-box, or its
  // lack of one, and a curve chosen with the control isn't looked at.
  const EVP_PKEY* base = EVP_PKEY_CTX_get0_pkey(ctx);
  if (const DstuKey* k = keyOf(base); k != nullptr && groupOf(base) != nullptr)
    return keyWithParams(EC_KEY_get0_group(k->ec), sboxOf(k));
  const CtxData* d = dataOf(ctx);
  if (d == nullptr || d->group == nullptr) {
    d4::raiseError(ERR_LIB_EC, EC_R_NO_PARAMETERS_SET, curveChoiceHelp("no curve chosen"));
    return nullptr;
  }
  // Here f and a aren't used. groupField serves as the test that the group has a field this code
  // can work with, because the context's record may have been set by the caller.
  d4::Field f;
  int a = 0;
  if (!d4::groupField(d->group, f, a)) {
    d4::raiseError(ERR_LIB_EC, EC_R_INVALID_FIELD, "the context's curve is not a DSTU 4145 curve");
    return nullptr;
  }
  // A chosen curve says nothing about an S-box, so DKE No.1 is stored explicitly. Keys made this
  // way therefore write an S-box into their parameters.
  d4::Sbox dke{};
  std::memcpy(dke.data(), dke1Packed().data(), dke.size());
  return keyWithParams(d->group, &dke);
}

template <int Nid>
int paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  // Produces a key with a group and an S-box but neither half; keygen can then use it as the
  // context's key.
  KeyPtr k = newKeyParams(ctx);
  if (!k || !EVP_PKEY_assign(pkey, Nid, k.get())) return 0;
  k.release();
  return 1;
}

template <int Nid>
int keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  KeyPtr k = newKeyParams(ctx);
  // The private number is drawn for the new key's own group. The steps in the condition depend on
  // each other from left to right: parameters, random number, both halves, then the hand-over to
  // pkey.
  d4::BnPtr d(BN_secure_new());
  if (!k || !d || !d4::randomPrivate(EC_KEY_get0_group(k->ec), d.get()) || !setPrivate(k.get(), d.get()) ||
      !EVP_PKEY_assign(pkey, Nid, k.get()))
    return 0;
  k.release();
  return 1;
}

// A key whose private half stays in a device carries an EC key method of its
// own: the device gives the halves r and s of the hash's signature.
bool outsideSigner(const DstuKey* k) {
  // Both conditions matter. A plain public key also lacks the private half, but it uses OpenSSL's
  // own EC method and so can't sign.
  return EC_KEY_get0_private_key(k->ec) == nullptr && EC_KEY_get_method(k->ec) != EC_KEY_OpenSSL();
}

bool signOutside(const DstuKey* k, const unsigned char* tbs, size_t tbslen, BIGNUM* r, BIGNUM* s) {
  // ECDSA_do_sign takes its length as an int, so a larger size_t is refused before the cast could
  // change it.
  if (tbslen > INT_MAX) return false;
  // OpenSSL sends this call to the key's own EC method. The device thus receives the hash bytes as
  // they came, not the number that hashNumber makes of them.
  ECDSA_SIG* sig = ECDSA_do_sign(tbs, static_cast<int>(tbslen), k->ec);
  const BIGNUM* sr = nullptr;
  const BIGNUM* ss = nullptr;
  if (sig != nullptr) ECDSA_SIG_get0(sig, &sr, &ss);
  const BIGNUM* n = EC_GROUP_get0_order(EC_KEY_get0_group(k->ec));
  // Results from outside are accepted only when 0 < r < n and 0 < s < n. They are copied because
  // sr and ss belong to sig, which is freed next.
  const bool ok = sr != nullptr && ss != nullptr && !BN_is_zero(sr) && !BN_is_zero(ss) && BN_cmp(sr, n) < 0 &&
                  BN_cmp(ss, n) < 0 && BN_copy(r, sr) != nullptr && BN_copy(s, ss) != nullptr;
  ECDSA_SIG_free(sig);
  return ok;
}

int sign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs, size_t tbslen) {
  const EVP_PKEY* pk = EVP_PKEY_CTX_get0_pkey(ctx);
  const DstuKey* k = keyOf(pk);
  // A missing private half is tolerated just for a key whose own method signs for it.
  if (k == nullptr || groupOf(pk) == nullptr || (EC_KEY_get0_private_key(k->ec) == nullptr && !outsideSigner(k)))
    return d4::raiseError(ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY, "no private key");
  const EC_GROUP* g = groupOf(pk);
  const size_t need = d4::signatureSize(g);
  // The size query is answered before the hash is examined and before takeSignerInfo, so asking
  // for the size leaves a pending announcement in place for the real signature.
  if (sig == nullptr) {
    *siglen = need;
    return 1;
  }
  const CtxData* cd = dataOf(ctx);
  // The digest is known only if it was set on this context. Then the hash must have exactly its
  // length, 32 bytes for a 32-byte digest; otherwise a hash of some other non-zero length is
  // taken.
  const EVP_MD* md = cd != nullptr && cd->mdNid != 0 ? EVP_get_digestbynid(cd->mdNid) : nullptr;
  if (tbs == nullptr || tbslen == 0 || (md != nullptr && tbslen != static_cast<size_t>(EVP_MD_get_size(md))))
    return d4::raiseError(ERR_LIB_EC, EC_R_INVALID_DIGEST, "hash of a wrong length");
  d4::BnPtr h = d4::hashNumber(tbs, tbslen), r(BN_new()), s(BN_new());
  std::vector<uint8_t> der;
  // The context's own flag is tried first, and the key's count is touched just when that flag is
  // off, because || stops at the first true value.
  const bool raw = (cd != nullptr && cd->rawSignature != 0) || takeSignerInfo(k);
  const bool made = h && r && s &&
                    (outsideSigner(k) ? signOutside(k, tbs, tbslen, r.get(), s.get())
                                      : d4::sign(g, EC_KEY_get0_private_key(k->ec), h.get(), nullptr, r.get(), s.get(),
                                                 nullptr));
  // One signature, two wrappings: raw gives the two halves side by side, the other form puts them
  // in an OCTET STRING. The byte order comes from the key type in both.
  if (!made ||
      !(raw ? d4::encodeRawSignature(g, r.get(), s.get(), orderOf(pk), der)
            : d4::encodeSignature(g, r.get(), s.get(), orderOf(pk), der)))
    return 0;
  // The test uses the length actually produced, and *siglen is updated to it after the copy. A
  // short buffer leaves sig unwritten.
  if (*siglen < der.size()) return d4::raiseError(ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL, "signature buffer too small");
  std::memcpy(sig, der.data(), der.size());
  *siglen = der.size();
  return 1;
}

// Returns 1 for a good signature and 0 for one that decodes but doesn't match. A failed allocation
// or an encoding the decoder refuses gives -1.
int verify(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs, size_t tbslen) {
  const EVP_PKEY* pk = EVP_PKEY_CTX_get0_pkey(ctx);
  const DstuKey* k = keyOf(pk);
  if (k == nullptr || groupOf(pk) == nullptr || EC_KEY_get0_public_key(k->ec) == nullptr)
    return d4::raiseError(ERR_LIB_EC, EC_R_KEYS_NOT_SET, "no public key");
  const EC_GROUP* g = groupOf(pk);
  if (tbs == nullptr || tbslen == 0) return d4::raiseError(ERR_LIB_EC, EC_R_INVALID_DIGEST, "no hash");
  d4::BnPtr h = d4::hashNumber(tbs, tbslen), r(BN_new()), s(BN_new());
  if (!h || !r || !s) return -1;
  // One signature, one encoding. A PKCS#7 or CMS SignerInfo carries the halves
  // themselves (OpenSSL's CMS code, or the caller, announces it); a context
  // that hashed the signed bytes itself checks a certificate, request or CRL,
  // which carries the OCTET STRING of the halves. A bare check of a hash (as
  // PKCS#7 verification makes, announcing nothing) takes either form, told
  // apart by length alone: the halves are 2 * orderBytes long, the OCTET STRING
  // two or three bytes longer.
  const CtxData* cd = dataOf(ctx);
  const bool signerInfo = cd != nullptr && cd->rawSignature != 0;
  const bool signedObject = cd != nullptr && cd->digestSigned != 0;
  // If orderBytes is 32, the bare halves are 64 bytes and the OCTET STRING is 66. An unannounced
  // check then reads 64 bytes as halves, while a context with digestSigned set passes even 64
  // bytes to decodeSignature.
  const bool raw = signerInfo || (!signedObject && siglen == 2 * static_cast<size_t>(d4::orderBytes(g)));
  if (!(raw ? d4::decodeRawSignature(g, sig, siglen, orderOf(pk), r.get(), s.get())
            : d4::decodeSignature(g, sig, siglen, orderOf(pk), r.get(), s.get())))
    return -1;
  return d4::verify(g, EC_KEY_get0_public_key(k->ec), h.get(), r.get(), s.get(), nullptr) ? 1 : 0;
}

int derive(EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen) {
  const EVP_PKEY* own = EVP_PKEY_CTX_get0_pkey(ctx);
  const EVP_PKEY* peer = EVP_PKEY_CTX_get0_peerkey(ctx);
  const DstuKey* k = keyOf(own);
  if (k == nullptr || groupOf(own) == nullptr || EC_KEY_get0_private_key(k->ec) == nullptr)
    return d4::raiseError(ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY, "no private key");
  const EC_GROUP* g = groupOf(own);
  // The length query needs the own private key but no peer, so a caller can size its buffer before
  // setting one.
  if (key == nullptr) {
    *keylen = static_cast<size_t>(d4::fieldBytes(g));
    return 1;
  }
  // The peer's curve and point aren't compared again here: checkPeer did that when the peer was
  // set.
  const DstuKey* pkk = keyOf(peer);
  if (pkk == nullptr || EC_KEY_get0_public_key(pkk->ec) == nullptr)
    return d4::raiseError(ERR_LIB_EC, EC_R_KEYS_NOT_SET, "no peer key");
  std::vector<uint8_t> z;
  if (!d4::sharedSecret(g, EC_KEY_get0_private_key(k->ec), EC_KEY_get0_public_key(pkk->ec), z, nullptr)) return 0;
  // Decided before z is wiped, so the secret is erased on both paths and the error is raised
  // afterwards. *keylen changes only when the secret has been copied.
  const bool fits = *keylen >= z.size();
  if (fits) {
    std::memcpy(key, z.data(), z.size());
    *keylen = z.size();
  }
  d4::wipe(z);
  return fits ? 1 : d4::raiseError(ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL, "secret buffer too small");
}

// A peer must be a DSTU 4145 key on the same curve with a point of order n.
int checkPeer(EVP_PKEY_CTX* ctx, const EVP_PKEY* peer) {
  // The two byte orders may be mixed, so a little-endian key can take a big-endian peer: byte
  // order matters in encodings, and here the points are already decoded.
  const EVP_PKEY* own = EVP_PKEY_CTX_get0_pkey(ctx);
  const int id = peer == nullptr ? 0 : pkeyId(peer);
  if (id != NID_dstu4145le && id != NID_dstu4145be)
    return d4::raiseError(ERR_LIB_EC, EC_R_INVALID_PEER_KEY, "not a DSTU 4145 key");
  const EC_GROUP* g = groupOf(own);
  const EC_GROUP* pg = groupOf(peer);
  if (g == nullptr || pg == nullptr || EC_GROUP_cmp(g, pg, nullptr) != 0)
    return d4::raiseError(ERR_LIB_EC, EC_R_INVALID_PEER_KEY, "peer key on other parameters");
  // A peer that holds parameters alone has no point and is refused with the same error as a bad
  // one.
  const EC_POINT* q = EC_KEY_get0_public_key(keyOf(peer)->ec);
  if (q == nullptr || !d4::checkPublicPoint(g, q, nullptr))
    return d4::raiseError(ERR_LIB_EC, EC_R_INVALID_PEER_KEY, "peer key refused");
  return 1;
}

template <int Nid>
int pmethCtrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  // Control calls may come in any order before the operation, so each case that stores a setting
  // makes the record if it is missing. An unknown control gets -2, OpenSSL's code for unsupported.
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const auto* md = static_cast<const EVP_MD*>(p2);
      CtxData* d = ensureData<Nid>(ctx);
      if (md == nullptr || EVP_MD_get_size(md) <= 0)
        return d4::raiseError(ERR_LIB_EC, EC_R_INVALID_DIGEST_TYPE, "no digest");
      if (d == nullptr) return 0;
      // Just the digest's NID is kept. sign and the GET_MD case look the method up again by that
      // number.
      d->mdNid = EVP_MD_get_type(md);
      return 1;
    }
    case EVP_PKEY_CTRL_GET_MD: {
      const CtxData* d = dataOf(ctx);
      *static_cast<const EVP_MD**>(p2) = d != nullptr && d->mdNid != 0 ? EVP_get_digestbynid(d->mdNid) : nullptr;
      return 1;
    }
    case EVP_PKEY_CTRL_PEER_KEY:
      // OpenSSL asks twice: with p1 = 0 before it stores the peer and with 1 afterwards. The check
      // belongs to the first call, where a refusal still keeps the peer out.
      return p1 == 0 ? checkPeer(ctx, static_cast<const EVP_PKEY*>(p2)) : 1;
    case kCtrlDstuCurve: {
      // Tested first, so an unknown name leaves the context unchanged. curveNidByName passes
      // NID_undef, or the NID of some unrelated object, straight to this point.
      if (d4::namedCurveByNid(p1) == nullptr)
        return d4::raiseError(ERR_LIB_EC, EC_R_UNKNOWN_GROUP, curveChoiceHelp("not a DSTU 4145 curve"));
      CtxData* d = ensureData<Nid>(ctx);
      d4::EcGroupPtr g = d4::newNamedGroup(p1);
      if (d == nullptr || !g) return 0;
      // The new group exists by now, so a failure above keeps the earlier choice. Freeing the old
      // one here lets a caller choose a curve repeatedly without a leak; EC_GROUP_free accepts
      // null for the first choice.
      EC_GROUP_free(d->group);
      d->group = g.release();
      return 1;
    }
    case EVP_PKEY_CTRL_PKCS7_SIGN:
    case EVP_PKEY_CTRL_CMS_SIGN: {
      // A SignerInfo is being signed or verified: its value is the raw halves.
      CtxData* d = ensureData<Nid>(ctx);
      if (d == nullptr) return 0;
      d->rawSignature = 1;
      return 1;
    }
    case EVP_PKEY_CTRL_DIGESTINIT:
      return 1;
    default:
      return -2;
  }
}

// The DSTU names are tried before OpenSSL's short names, long names and dotted numbers. The result
// may be any object's NID or NID_undef; the curve control decides whether it is a usable curve.
int curveNidByName(const char* v) {
  for (const d4::NamedCurve& c : d4::namedCurves())
    if (std::string_view(v) == c.name) return c.nid;
  int nid = OBJ_sn2nid(v);
  if (nid == NID_undef) nid = OBJ_ln2nid(v);
  if (nid == NID_undef) nid = OBJ_txt2nid(v);
  return nid;
}

template <int Nid>
int pmethCtrlStr(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  // Turns the text option into the numeric control, so both ways of choosing a curve share one
  // check. Other option names get -2.
  if (type != nullptr && value != nullptr && std::string_view(type) == "curve")
    return pmethCtrl<Nid>(ctx, kCtrlDstuCurve, curveNidByName(value), nullptr);
  return -2;
}

// The GOST 34.311 digest of a signature hashes with the S-box of the key's
// parameters; the digest starts with DKE No.1, so only another S-box is sent.
int digestCustom(EVP_PKEY_CTX* ctx, EVP_MD_CTX* mctx) {
  // OpenSSL calls this while it sets up a digest-and-sign or digest-and-verify, before data is
  // hashed. That timing is needed, as the S-box must be in place for the first block.
  const EVP_PKEY* pk = EVP_PKEY_CTX_get0_pkey(ctx);
  // The context hashes the signed bytes itself: a certificate, request or CRL
  // signature, unless a SignerInfo is announced.
  if (pk != nullptr) {
    // The flag is kept for verify, which then accepts just the OCTET STRING form unless
    // rawSignature is also set.
    CtxData* d = ensureData(ctx, pkeyId(pk));
    if (d == nullptr) return 0;
    d->digestSigned = 1;
  }
  const DstuKey* k = keyOf(pk);
  const EVP_MD* md = EVP_MD_CTX_get0_md(mctx);
  // Other digests don't use the key's S-box, and a context without a key has none to offer. Both
  // cases succeed unchanged.
  if (k == nullptr || md == nullptr || EVP_MD_get_type(md) != NID_dstu34311) return 1;
  const d4::Sbox* s = sboxOf(k);
  if (s == nullptr || std::memcmp(s->data(), dke1Packed().data(), s->size()) == 0) return 1;
  // The control takes a pointer to non-const data, hence the cast. If the digest refuses the box
  // the setup fails, because hashing on with DKE No.1 would give a different hash from the one the
  // key's parameters call for.
  if (EVP_MD_CTX_ctrl(mctx, kCtrlSetSbox, static_cast<int>(s->size()), const_cast<uint8_t*>(s->data())) != 1)
    return d4::raiseError(ERR_LIB_EC, EC_R_INVALID_DIGEST, "the digest does not take the key's S-box");
  return 1;
}

// ---- registration --------------------------------------------------------

struct MethodRow {
  // One row describes one key type. The four callbacks are template instances, so each carries its
  // NID even though OpenSSL's callback signatures don't pass it.
  int nid;
  const char* pemName;
  const char* info;
  int (*paramgen)(EVP_PKEY_CTX*, EVP_PKEY*);
  int (*keygen)(EVP_PKEY_CTX*, EVP_PKEY*);
  int (*ctrl)(EVP_PKEY_CTX*, int, int, void*);
  int (*ctrlStr)(EVP_PKEY_CTX*, const char*, const char*);
};

template <int Nid>
constexpr MethodRow methodRow(const char* pemName, const char* info) {
  return {Nid, pemName, info, paramgen<Nid>, keygen<Nid>, pmethCtrl<Nid>, pmethCtrlStr<Nid>};
}

// A row's position is also its index in the pmeths and ameths arrays. A new key type needs a row
// here, and the arrays and loops follow from kMethodCount.
const MethodRow kMethods[] = {
    methodRow<NID_dstu4145le>("DSTU4145LE", "DSTU 4145-2002 (little-endian)"),
    methodRow<NID_dstu4145be>("DSTU4145BE", "DSTU 4145-2002 (big-endian)"),
};
constexpr int kMethodCount = sizeof kMethods / sizeof kMethods[0];

// The methods of one ENGINE object. OpenSSL frees the methods an engine
// lists when it frees the engine, so each bound ENGINE gets methods of its
// own, found by the engine the callbacks are given. The engine's other key
// methods (of the symmetric half, if any) are chained, with the joint NID lists.
struct EngineMethods {
  // Entries start null, so bindDstu4145 can free a partly built set in one loop.
  EVP_PKEY_METHOD* pmeths[kMethodCount] = {};
  EVP_PKEY_ASN1_METHOD* ameths[kMethodCount] = {};
  // The callbacks the engine had before binding. A lookup for a NID that isn't ours is passed on
  // to them.
  ENGINE_PKEY_METHS_PTR otherPmeths = nullptr;
  ENGINE_PKEY_ASN1_METHS_PTR otherAmeths = nullptr;
  // OpenSSL receives a pointer into these vectors from lookup, so they mustn't be changed once the
  // engine is bound.
  std::vector<int> pmethNids, amethNids;
};

// The table lives while some bound engine does: the engine's destroy
// function, chained at bind, takes out its entry and deletes the emptied
// table, so nothing of it is left when OpenSSL unloads the module with the
// last engine. It has no static destructor, as OpenSSL frees engines (and so
// calls back here) in its own clean-up at exit.
struct MethodTable {
  // A std::map keeps its elements in place while others are added or removed. methodsOf relies on
  // this when it returns a pointer that is used after the lock is released.
  std::map<ENGINE*, EngineMethods> byEngine;
  ENGINE_GEN_INT_FUNC_PTR chainedDestroy = nullptr;
};

// Guards gTable and the table's contents. It isn't recursive, so code that holds it mustn't call
// methodsOf or destroyEngine.
std::mutex gTableLock;
MethodTable* gTable = nullptr;

// Null means this engine isn't bound. The lock covers the search alone; the entry stays valid
// until destroyEngine or a failed bind removes it.
EngineMethods* methodsOf(ENGINE* e) {
  std::lock_guard<std::mutex> lock(gTableLock);
  if (gTable == nullptr) return nullptr;
  auto it = gTable->byEngine.find(e);
  return it == gTable->byEngine.end() ? nullptr : &it->second;
}

// Runs after OpenSSL has freed the engine's key methods.
int destroyEngine(ENGINE* e) {
  // The earlier destroy function is copied out first, because the table may be deleted just below,
  // and it is called after the lock is released, so foreign code doesn't run under our mutex.
  ENGINE_GEN_INT_FUNC_PTR chained = nullptr;
  {
    std::lock_guard<std::mutex> lock(gTableLock);
    if (gTable != nullptr) {
      chained = gTable->chainedDestroy;
      gTable->byEngine.erase(e);
      if (gTable->byEngine.empty()) {
        delete gTable;
        gTable = nullptr;
      }
    }
  }
  return chained != nullptr ? chained(e) : 1;
}

// The null arguments are the optional init hooks of each operation. None is needed, since settings
// live in the context record that ensureData makes on demand.
EVP_PKEY_METHOD* newPmeth(const MethodRow& row) {
  EVP_PKEY_METHOD* m = EVP_PKEY_meth_new(row.nid, 0);
  if (m == nullptr) return nullptr;
  EVP_PKEY_meth_set_init(m, pmethInit);
  EVP_PKEY_meth_set_copy(m, pmethCopy);
  EVP_PKEY_meth_set_cleanup(m, pmethCleanup);
  EVP_PKEY_meth_set_paramgen(m, nullptr, row.paramgen);
  EVP_PKEY_meth_set_keygen(m, nullptr, row.keygen);
  EVP_PKEY_meth_set_sign(m, nullptr, sign);
  EVP_PKEY_meth_set_verify(m, nullptr, verify);
  EVP_PKEY_meth_set_derive(m, nullptr, derive);
  EVP_PKEY_meth_set_ctrl(m, row.ctrl, row.ctrlStr);
  EVP_PKEY_meth_set_digest_custom(m, digestCustom);
  return m;
}

// These callbacks are the same for both key types and learn the byte order from the EVP_PKEY, so a
// row adds just the NID and the two names.
EVP_PKEY_ASN1_METHOD* newAmeth(const MethodRow& row) {
  EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_asn1_new(row.nid, 0, row.pemName, row.info);
  if (m == nullptr) return nullptr;
  EVP_PKEY_asn1_set_public(m, pubDecode, pubEncode, pubCmp, pubPrint, pkeySize, pkeyBits);
  EVP_PKEY_asn1_set_private(m, privDecode, privEncode, privPrint);
  EVP_PKEY_asn1_set_param(m, paramDecode, paramEncode, paramMissing, paramCopy, paramCmp, paramPrint);
  EVP_PKEY_asn1_set_free(m, pkeyFree);
  EVP_PKEY_asn1_set_ctrl(m, asn1Ctrl);
  EVP_PKEY_asn1_set_security_bits(m, pkeySecurityBits);
  EVP_PKEY_asn1_set_param_check(m, paramCheck);
  EVP_PKEY_asn1_set_public_check(m, publicCheck);
  EVP_PKEY_asn1_set_check(m, pairCheck);
  return m;
}

template <typename M, typename Other>
int lookup(ENGINE* e, M** out, const int** nids, int nid, M* const (&own)[kMethodCount], Other other,
           const std::vector<int>& all) {
  // OpenSSL uses one callback for two questions. With out null it wants the list of NIDs and their
  // number; otherwise it wants the method for nid.
  if (out == nullptr) {
    if (nids == nullptr) return 0;
    *nids = all.data();
    return static_cast<int>(all.size());
  }
  // Our own types are matched first, so the chained callback is asked just about the remaining
  // NIDs. With no chained callback the answer is null and 0.
  for (int i = 0; i < kMethodCount; ++i) {
    if (kMethods[i].nid == nid && own[i] != nullptr) {
      *out = own[i];
      return 1;
    }
  }
  if (other != nullptr) return other(e, out, nids, nid);
  *out = nullptr;
  return 0;
}

int enginePmeths(ENGINE* e, EVP_PKEY_METHOD** out, const int** nids, int nid) {
  EngineMethods* m = methodsOf(e);
  if (m == nullptr) return 0;
  return lookup(e, out, nids, nid, m->pmeths, m->otherPmeths, m->pmethNids);
}

int engineAmeths(ENGINE* e, EVP_PKEY_ASN1_METHOD** out, const int** nids, int nid) {
  EngineMethods* m = methodsOf(e);
  if (m == nullptr) return 0;
  return lookup(e, out, nids, nid, m->ameths, m->otherAmeths, m->amethNids);
}

template <typename Fn>
std::vector<int> jointNids(ENGINE* e, Fn other) {
  // Our NIDs come first, then those the earlier callback lists when asked with a null out pointer.
  // A count without a list adds nothing.
  std::vector<int> all;
  for (const MethodRow& row : kMethods) all.push_back(row.nid);
  if (other != nullptr) {
    const int* list = nullptr;
    const int n = other(e, nullptr, &list, 0);
    for (int i = 0; i < n && list != nullptr; ++i) all.push_back(list[i]);
  }
  return all;
}

// Signature algorithms: signature OID, digest, key type. The DSTU 7564 forms
// are created from their OIDs when the objects do not exist yet.
struct SigRow {
  // Ties a signature algorithm to its digest and key type. The names are used just when OpenSSL
  // doesn't know the object yet and it has to be created.
  const char* oid;
  const char* shortName;
  const char* longName;
  const char* digestOid;
  const char* digestShortName;
  const char* digestLongName;
  int keyNid;
};

const SigRow kSigs[] = {
    {"1.2.804.2.1.1.1.1.3.6.1.1", "k_dstu4145le", "ДСТУ 4145-2002,ПБ + ДСТУ 7564:2014 в режиме 'Купина-256'",
     "1.2.804.2.1.1.1.1.2.2.1", "dstu7564-256", kKupyna256Name, NID_dstu4145le},
    {"1.2.804.2.1.1.1.1.3.6.2.1", "k384_dstu4145le", "ДСТУ 4145-2002,ПБ + ДСТУ 7564:2014 в режиме 'Купина-384'",
     "1.2.804.2.1.1.1.1.2.2.2", "dstu7564-384", kKupyna384Name, NID_dstu4145le},
    {"1.2.804.2.1.1.1.1.3.6.3.1", "k512_dstu4145le", "ДСТУ 4145-2002,ПБ + ДСТУ 7564:2014 в режиме 'Купина-512'",
     "1.2.804.2.1.1.1.1.2.2.3", "dstu7564-512", kKupyna512Name, NID_dstu4145le},
};

// Looks before it creates, so objects that exist already are reused. A created object gets its NID
// at run time, so the number must be looked up and not stored across processes.
int objectNid(const char* oid, const char* sn, const char* ln) {
  int nid = OBJ_txt2nid(oid);
  if (nid == NID_undef) nid = OBJ_create(oid, sn, ln);
  return nid;
}

// An existing entry is fine if it says the same and a failure if it maps the signature to another
// digest or key type. This lets a second engine bind in the same process.
bool addSigid(int sigNid, int mdNid, int keyNid) {
  int md = 0, key = 0;
  if (OBJ_find_sigid_algs(sigNid, &md, &key)) return md == mdNid && key == keyNid;
  return OBJ_add_sigid(sigNid, mdNid, keyNid) == 1;
}

bool registerSignatures() {
  // The key algorithm's NID serves as the signature algorithm as well, here joined to GOST 34.311.
  if (!addSigid(NID_dstu4145le, NID_dstu34311, NID_dstu4145le) ||
      !addSigid(NID_dstu4145be, NID_dstu34311, NID_dstu4145be))
    return false;
  for (const SigRow& row : kSigs) {
    const int sig = objectNid(row.oid, row.shortName, row.longName);
    const int md = objectNid(row.digestOid, row.digestShortName, row.digestLongName);
    if (sig == NID_undef || md == NID_undef || !addSigid(sig, md, row.keyNid)) return false;
  }
  return true;
}

}  // namespace

// Returns 1 when the engine serves both key types, 0 otherwise. The order is: register algorithms,
// build the methods, read the engine's old callbacks, store the table entry, and finally install
// the new callbacks, which depend on that entry.
int bindDstu4145(ENGINE* e) {
  if (!registerSignatures()) return 0;
  EngineMethods m;
  // Every method is built before any is checked, so the failure branch can walk the full arrays.
  // Both free functions accept null.
  for (int i = 0; i < kMethodCount; ++i) {
    m.pmeths[i] = newPmeth(kMethods[i]);
    m.ameths[i] = newAmeth(kMethods[i]);
  }
  for (int i = 0; i < kMethodCount; ++i) {
    if (m.pmeths[i] == nullptr || m.ameths[i] == nullptr) {
      for (int j = 0; j < kMethodCount; ++j) {
        EVP_PKEY_meth_free(m.pmeths[j]);
        EVP_PKEY_asn1_free(m.ameths[j]);
      }
      return 0;
    }
  }
  // Must be read before the new callbacks are installed below, or the chain would lead back to
  // this code instead of the engine's other key methods.
  m.otherPmeths = ENGINE_get_pkey_meths(e);
  m.otherAmeths = ENGINE_get_pkey_asn1_meths(e);
  m.pmethNids = jointNids(e, m.otherPmeths);
  m.amethNids = jointNids(e, m.otherAmeths);
  {
    std::lock_guard<std::mutex> lock(gTableLock);
    if (gTable == nullptr) gTable = new MethodTable;
    ENGINE_GEN_INT_FUNC_PTR current = ENGINE_get_destroy_function(e);
    // Skipped when our function is already installed: chaining it to itself would make
    // destroyEngine call itself.
    if (current != destroyEngine) gTable->chainedDestroy = current;
    // Moving the entry keeps the vectors' buffers and hands the method pointers to the table. From
    // here the table entry is what enginePmeths and engineAmeths find.
    gTable->byEngine[e] = std::move(m);
  }
  if (ENGINE_set_destroy_function(e, destroyEngine) && ENGINE_set_pkey_meths(e, enginePmeths) &&
      ENGINE_set_pkey_asn1_meths(e, engineAmeths))
    return 1;
  // OpenSSL restores the engine as it was and never destroys it: the entry
  // and its methods go here.
  std::lock_guard<std::mutex> lock(gTableLock);
  if (gTable != nullptr) {
    // The entry is looked up again under the lock because m was moved from. Its methods are freed
    // before the erase, as the struct holds plain pointers and has no destructor to do it.
    if (auto it = gTable->byEngine.find(e); it != gTable->byEngine.end()) {
      for (int j = 0; j < kMethodCount; ++j) {
        EVP_PKEY_meth_free(it->second.pmeths[j]);
        EVP_PKEY_asn1_free(it->second.ameths[j]);
      }
      gTable->byEngine.erase(it);
    }
    // Other bound engines may still have entries, so the table goes only when this was the last
    // one.
    if (gTable->byEngine.empty()) {
      delete gTable;
      gTable = nullptr;
    }
  }
  return 0;
}

// OpenSSL frees the methods with their engine, and destroyEngine (chained at
// bind) drops the engine's table entry: nothing is left to do here.
void unbindDstu4145() {}

}  // namespace ze::engine
