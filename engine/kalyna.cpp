/*
 * Encrypts and decrypts single blocks of 16, 32 or 64 bytes with round keys prepared once by
 * setKey. setKey expands the key into rk_ and stores the word and round counts last; encryptBlock
 * and decryptBlock then pick the template for that width and work on a local copy, so in and out
 * may be the same buffer. Both directions read the same round keys, decryption from last to first.
 * Until setKey succeeds the word count is zero and both return without writing output.
 */
#include "kalyna.h"

#include <cstring>
#include <type_traits>

#include <openssl/crypto.h>

#include "kalyna_tables.h"

namespace ze::engine {

static_assert(std::is_trivially_copyable_v<Kalyna>, "lives in OpenSSL's cipher context");

namespace {

using kalyna_tables::invMixShiftSub;
using kalyna_tables::subShiftMix;

inline void addKey(uint64_t* s, const uint64_t* k, unsigned n) {
  for (unsigned i = 0; i < n; ++i) s[i] += k[i];
}
inline void subKey(uint64_t* s, const uint64_t* k, unsigned n) {
  for (unsigned i = 0; i < n; ++i) s[i] -= k[i];
}
inline void xorKey(uint64_t* s, const uint64_t* k, unsigned n) {
  for (unsigned i = 0; i < n; ++i) s[i] ^= k[i];
}

template <int Nb>
void roundInPlace(uint64_t* s) {
  // An output column reads bytes from more than one input column, so the round cannot overwrite s
  // as it goes.
  uint64_t t[Nb];
  subShiftMix<Nb>(s, t);
  std::memcpy(s, t, sizeof t);
}

void round(uint64_t* s, unsigned nb) {
  switch (nb) {
    case 2: roundInPlace<2>(s); break;
    case 4: roundInPlace<4>(s); break;
    default: roundInPlace<8>(s); break;
  }
}

template <int Nb>
void encrypt(const uint64_t (*rk)[8], unsigned nr, uint64_t* s) {
  uint64_t t[Nb];
  addKey(s, rk[0], Nb);
  for (unsigned r = 1; r < nr; ++r) {
    subShiftMix<Nb>(s, t);
    for (int i = 0; i < Nb; ++i) s[i] = t[i] ^ rk[r][i];
  }
  subShiftMix<Nb>(s, t);
  for (int i = 0; i < Nb; ++i) s[i] = t[i] + rk[nr][i];
}

template <int Nb>
void decrypt(const uint64_t (*rk)[8], unsigned nr, uint64_t* s) {
  uint64_t t[Nb];
  // Undoes encrypt from its end: the XOR follows the inverse round because it followed the forward
  // round there, so the keys need no transformation.
  subKey(s, rk[nr], Nb);
  for (unsigned r = nr - 1; r > 0; --r) {
    invMixShiftSub<Nb>(s, t);
    for (int i = 0; i < Nb; ++i) s[i] = t[i] ^ rk[r][i];
  }
  invMixShiftSub<Nb>(s, t);
  for (int i = 0; i < Nb; ++i) s[i] = t[i] - rk[0][i];
}

}  // namespace

bool Kalyna::setKey(size_t blockBytes, const uint8_t* key, size_t keyBytes) {
  clear();
  const bool valid = (blockBytes == 16 && (keyBytes == 16 || keyBytes == 32)) ||
                     (blockBytes == 32 && (keyBytes == 32 || keyBytes == 64)) ||
                     (blockBytes == 64 && keyBytes == 64);
  if (!valid || key == nullptr) return false;
  const unsigned nb = unsigned(blockBytes / 8);
  const unsigned nk = unsigned(keyBytes / 8);
  // All three round counts are even, so the loop below, stepping r by 2, lands exactly on nr and
  // ends; the largest, 18, fills all 19 rows of rk_.
  const unsigned nr = nk == 2 ? 10 : nk == 4 ? 14 : 18;
  uint64_t k[8];
  std::memcpy(k, key, keyBytes);

  // K_t: an intermediate key from the whole key.
  uint64_t kt[8] = {};
  kt[0] = nb + nk + 1;
  const uint64_t* k0 = k;
  // A key twice the block length gives its second half here; with equal lengths the whole key
  // serves both times.
  const uint64_t* k1 = nb == nk ? k : k + nb;
  addKey(kt, k0, nb);
  round(kt, nb);
  xorKey(kt, k1, nb);
  round(kt, nb);
  addKey(kt, k0, nb);
  round(kt, nb);

  // Even round keys from the rotating key and a shifting constant.
  uint64_t tmv[8];
  // Each 16-bit lane holds one set bit, shifted at most nine times (18 rounds), so it never
  // reaches the next lane.
  for (unsigned i = 0; i < nb; ++i) tmv[i] = 0x0001000100010001ULL;
  auto evenKey = [&](const uint64_t* part, uint64_t* out) {
    uint64_t ktr[8];
    uint64_t s[8];
    for (unsigned i = 0; i < nb; ++i) ktr[i] = kt[i] + tmv[i];
    std::memcpy(s, part, nb * 8);
    addKey(s, ktr, nb);
    round(s, nb);
    xorKey(s, ktr, nb);
    round(s, nb);
    addKey(s, ktr, nb);
    std::memcpy(out, s, nb * 8);
    OPENSSL_cleanse(s, sizeof s);
  };
  uint64_t rot[8];
  std::memcpy(rot, k, keyBytes);
  for (unsigned r = 0;; ) {
    evenKey(rot, rk_[r]);
    if (r == nr) break;
    // With a double-length key each rotation serves two even keys: for 16/32 the halves of rot
    // give rows 0 and 2, then the rotated halves give 4 and 6.
    if (nk != nb) {
      r += 2;
      for (unsigned i = 0; i < nb; ++i) tmv[i] <<= 1;
      evenKey(rot + nb, rk_[r]);
      if (r == nr) break;
    }
    r += 2;
    for (unsigned i = 0; i < nb; ++i) tmv[i] <<= 1;
    // Rotate the key by one word towards the lower index.
    const uint64_t first = rot[0];
    std::memmove(rot, rot + 1, (nk - 1) * 8);
    rot[nk - 1] = first;
  }

  // Odd round keys: the previous even key rotated by 2*Nb+3 bytes.
  const size_t bytes = nb * 8;
  // With nb = 2, by is 7: bytes 7..15 of the even key move to 0..8, and bytes 0..6 to 9..15.
  const size_t by = 2 * nb + 3;
  for (unsigned r = 1; r < nr; r += 2) {
    const auto* src = reinterpret_cast<const uint8_t*>(rk_[r - 1]);
    auto* dst = reinterpret_cast<uint8_t*>(rk_[r]);
    std::memcpy(dst, src + by, bytes - by);
    std::memcpy(dst + bytes - by, src, by);
  }
  nb_ = nb;
  nk_ = nk;
  nr_ = nr;
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(kt, sizeof kt);
  OPENSSL_cleanse(rot, sizeof rot);
  return true;
}

void Kalyna::clear() {
  OPENSSL_cleanse(rk_, sizeof rk_);
  nb_ = nk_ = nr_ = 0;
}

void Kalyna::encryptBlock(const uint8_t* in, uint8_t* out) const {
  uint64_t s[8];
  std::memcpy(s, in, nb_ * 8);
  switch (nb_) {
    case 2: encrypt<2>(rk_, nr_, s); break;
    case 4: encrypt<4>(rk_, nr_, s); break;
    case 8: encrypt<8>(rk_, nr_, s); break;
    default: return;
  }
  std::memcpy(out, s, nb_ * 8);
}

void Kalyna::decryptBlock(const uint8_t* in, uint8_t* out) const {
  uint64_t s[8];
  std::memcpy(s, in, nb_ * 8);
  switch (nb_) {
    case 2: decrypt<2>(rk_, nr_, s); break;
    case 4: decrypt<4>(rk_, nr_, s); break;
    case 8: decrypt<8>(rk_, nr_, s); break;
    default: return;
  }
  std::memcpy(out, s, nb_ * 8);
}

}  // namespace ze::engine
