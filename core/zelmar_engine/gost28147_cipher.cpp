// Encryption through OpenSSL's cipher interface with the engine's ciphers.
#include <climits>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "zex/default_keys.h"
#include "zex/gost28147.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

// Null or a length of zero or below gives an empty pointer, which the classes below treat as "not
// set".
std::unique_ptr<uint8_t[]> copyBytes(const uint8_t* src, int length) {
  if (!src || length <= 0) return nullptr;
  auto copy = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
  std::memcpy(copy.get(), src, static_cast<size_t>(length));
  return copy;
}

// The length must be the one the buffer was allocated with. unique_ptr does not know it, so
// callers derive it from the current cipher_.
void wipe(std::unique_ptr<uint8_t[]>& p, int length) {
  if (p && length > 0) OPENSSL_cleanse(p.get(), static_cast<size_t>(length));
  p.reset();
}

// May return null, so the callers check it and report an unsupported algorithm.
const EVP_CIPHER* ecbCipher() { return zexCipherByNid(zexNid(zexobj::dstu28147_ecb)); }

// One update over the buffer in place, in pieces OpenSSL's int length can take.
bool updateInPlace(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t length) {
  // A zero length succeeds without calling OpenSSL. The largest piece is (2147483647 - 64) & ~7 =
  // 2147483576, a multiple of the 8-byte block, so no block is split between two pieces. Each
  // piece must give back as many bytes as went in; otherwise data and output would drift apart.
  // After a failure, earlier pieces are already changed.
  while (length > 0) {
    const int piece = length > size_t(INT_MAX - 64) ? (INT_MAX - 64) & ~7 : static_cast<int>(length);
    int outLength = 0;
    if (EVP_CipherUpdate(ctx, data, &outLength, data, piece) != 1 || outLength != piece) return false;
    data += piece;
    length -= static_cast<size_t>(piece);
  }
  return true;
}

// Initialises an ECB context: cipher, engine, key, direction; with an S-box the
// engine gets it by control and the context is initialised again.
ZEXSTATUS initEcbContext(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* sbox,
                         int encrypt) {
  ENGINE* e = getZelmarEngine();
  if (EVP_CipherInit_ex(ctx, cipher, e, key, nullptr, encrypt) != 1) return ZEX_E_CRYPTO_INIT;
  if (sbox) {
    if (EVP_CIPHER_CTX_ctrl(ctx, ZEX_CTRL_SET_SBOX, ZEX_SBOX_PACKED_SIZE, const_cast<uint8_t*>(sbox)) <= 0 ||
        EVP_CipherInit_ex(ctx, cipher, e, key, nullptr, encrypt) != 1)
      return ZEX_E_CRYPTO_INIT;
  }
  // With padding on, OpenSSL holds back the last block when decrypting until the final call.
  // updateInPlace would then see too few bytes and fail.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return ZEX_OK;
}

}  // namespace

// ---- One-shot ECB ---------------------------------------------------------------

extern "C" ZEXSTATUS Gost28147ecb(int encrypt, uint8_t* data, size_t length, const uint8_t* key,
                                  const uint8_t* sbox) {
  const EVP_CIPHER* cipher = ecbCipher();
  if (!cipher) return ZEX_E_UNSUPPORTED_ALGORITHM;
  // A partial block would stay in clear: refuse before touching the data.
  if (length % ZEX_G28147_BLOCK_SIZE != 0 || (length && !data)) return ZEX_E_CRYPTO_OPERATION;
  ze::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return ZEX_E_CRYPTO_INIT;
  // A null key means the default cipher key, and a null S-box leaves the cipher with the one it
  // starts with.
  ZEXSTATUS rc = initEcbContext(ctx.get(), cipher, key ? key : zexDefaultCipherKey(), sbox, encrypt ? 1 : 0);
  if (rc == ZEX_OK && !updateInPlace(ctx.get(), data, length)) rc = ZEX_E_CRYPTO_OPERATION;
  return rc;
}

extern "C" ZEXSTATUS Gost28147ecb_oldPDS(int encrypt, uint8_t* data, size_t blocks, const uint8_t* key) {
  // The product below must not wrap. With 8-byte blocks and a 64-bit size_t, 2^61 blocks would
  // become length 0, and the call would report success without touching the data.
  if (blocks > SIZE_MAX / ZEX_G28147_BLOCK_SIZE) return ZEX_E_CRYPTO_OPERATION;
  uint8_t sbox[ZEX_SBOX_PACKED_SIZE];
  // The packed form is requested, as that is what Gost28147ecb hands on to the engine.
  std::memcpy(sbox, ZeX_GetOldPDS(true), sizeof sbox);
  return Gost28147ecb(encrypt, data, blocks * ZEX_G28147_BLOCK_SIZE, key, sbox);
}

// ---- TZeXCipher ----------------------------------------------------------------

TZeXCipher::TZeXCipher(int nid) : cipher_(nid ? zexCipherByNid(nid) : nullptr) {}

// The cipher has to be chosen first, by the delegated constructor: setKey and set_iv take the
// number of bytes to copy from it and store nothing when there is no cipher.
TZeXCipher::TZeXCipher(int nid, const uint8_t* key, int mode, const uint8_t* iv) : TZeXCipher(nid) {
  setKey(key);
  set_iv(iv);
  setMode(mode);
}

TZeXCipher::~TZeXCipher() { TZeXCipher::free(); }

ZEXSTATUS TZeXCipher::init(int nid, const uint8_t* key, int mode, const uint8_t* iv) {
  // An unknown NID returns before anything changes, so the object keeps its former cipher, key and
  // IV.
  const EVP_CIPHER* cipher = zexCipherByNid(nid);
  if (!cipher) return ZEX_E_UNSUPPORTED_ALGORITHM;
  // Must run while cipher_ is still the old one, because the lengths to wipe come from it.
  free();
  cipher_ = cipher;
  setKey(key);
  set_iv(iv);
  setMode(mode);
  return ZEX_OK;
}

// Drops key, IV and context but keeps cipher_, so the object can be given a new key without
// another init.
void TZeXCipher::free() {
  wipe(key_, keyLength());
  wipe(iv_, ivLength());
  freeCtx();
}

void TZeXCipher::freeCtx() {
  ctx_.reset();
}

// Copies keyLength() bytes, so the caller's buffer must hold at least that many. Null removes the
// key.
void TZeXCipher::setKey(const uint8_t* key) {
  wipe(key_, keyLength());
  key_ = copyBytes(key, keyLength());
}

void TZeXCipher::set_iv(const uint8_t* iv) {
  wipe(iv_, ivLength());
  iv_ = copyBytes(iv, ivLength());
}

ZEXSTATUS TZeXCipher::generate_iv() {
  const int n = ivLength();
  // A cipher without an IV, or no cipher at all, counts as success with nothing generated.
  if (n <= 0) return ZEX_OK;
  auto iv = std::make_unique<uint8_t[]>(static_cast<size_t>(n));
  const ZEXSTATUS rc = ZeX_GenRandom(iv.get(), n);
  // The old IV is replaced only after the random bytes have arrived; on failure it stays in use.
  if (rc == ZEX_OK) {
    wipe(iv_, n);
    iv_ = std::move(iv);
  }
  return rc;
}

int TZeXCipher::keyLength() const { return cipher_ ? EVP_CIPHER_get_key_length(cipher_) : 0; }
int TZeXCipher::ivLength() const { return cipher_ ? EVP_CIPHER_get_iv_length(cipher_) : 0; }

ZEXSTATUS TZeXCipher::initCtx(int mode) {
  if (!cipher_ || !ctx_) return ZEX_E_NOT_INITIALIZED;
  if (EVP_CipherInit_ex(ctx_.get(), cipher_, engineView_, key_.get(), iv_.get(), mode) != 1) return ZEX_E_CRYPTO_INIT;
  // Whole blocks in, the same number of bytes out: never a padding block.
  EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
  return ZEX_OK;
}

// Starts from a new context each time, so no chaining state or S-box of an earlier run carries
// over.
ZEXSTATUS TZeXCipher::begin() {
  freeCtx();
  ctx_.reset(EVP_CIPHER_CTX_new());
  if (!ctx_) return ZEX_E_CRYPTO_INIT;
  return initCtx(mode_);
}

ZEXSTATUS TZeXCipher::cipher(uint8_t* data, size_t length) {
  if (!cipher_) return ZEX_E_NOT_INITIALIZED;
  const int block = EVP_CIPHER_get_block_size(cipher_);
  // Checked before begin(), so a bad length or a null buffer leaves the data untouched. Stream
  // modes have block size 1 and take any length.
  if ((block > 1 && length % static_cast<size_t>(block) != 0) || (length && !data)) return ZEX_E_CRYPTO_OPERATION;
  ZEXSTATUS rc = begin();
  if (zexFailed(rc)) {
    freeCtx();
    return rc;
  }
  uint8_t tail[EVP_MAX_BLOCK_LENGTH];
  int tailLength = 0;
  // The final call may not produce bytes: they would have no place in the caller's buffer, so a
  // non-zero tail counts as a failure.
  if (!updateInPlace(ctx_.get(), data, length) || EVP_CipherFinal_ex(ctx_.get(), tail, &tailLength) != 1 || tailLength != 0)
    rc = ZEX_E_CRYPTO_OPERATION;
  freeCtx();
  return rc;
}

// ---- TZeXG28147Cipher -----------------------------------------------------------

TZeXG28147Cipher::TZeXG28147Cipher(int nid) : TZeXCipher(nid) {}

TZeXG28147Cipher::TZeXG28147Cipher(int nid, const uint8_t* key, int mode, const uint8_t* iv, const uint8_t* sbox)
    : TZeXCipher(nid, key, mode, iv) {
  setSblock(sbox);
}

TZeXG28147Cipher::~TZeXG28147Cipher() { TZeXG28147Cipher::free(); }

void TZeXG28147Cipher::setSblock(const uint8_t* sbox64) { sbox_ = copyBytes(sbox64, ZEX_SBOX_PACKED_SIZE); }

void TZeXG28147Cipher::free() {
  sbox_.reset();
  TZeXCipher::free();
}

ZEXSTATUS TZeXG28147Cipher::initCtx(int mode) {
  // The default key is copied into the object and stays there for later runs until setKey or free
  // replaces it. Without a cipher nothing is stored, and the base call below reports the missing
  // initialisation.
  if (!key_) setKey(zexDefaultCipherKey());
  const ZEXSTATUS rc = TZeXCipher::initCtx(mode);
  if (zexFailed(rc)) return rc;
  if (sbox_) {
    // The control needs a context that already has its cipher, so the base initialisation comes
    // first. Key, IV and direction are then applied again with the S-box in place.
    if (EVP_CIPHER_CTX_ctrl(ctx_.get(), ZEX_CTRL_SET_SBOX, ZEX_SBOX_PACKED_SIZE, sbox_.get()) <= 0 ||
        EVP_CipherInit_ex(ctx_.get(), cipher_, nullptr, key_.get(), iv_.get(), mode) != 1)
      return ZEX_E_CRYPTO_INIT;
  }
  return ZEX_OK;
}

// ---- TCGost28147ECBCipher -------------------------------------------------------

TCGost28147ECBCipher::~TCGost28147ECBCipher() { freeCtx(); }

void TCGost28147ECBCipher::freeCtx() {
  enc_.reset();
  dec_.reset();
}

ZEXSTATUS TCGost28147ECBCipher::initialize(const uint8_t* key, const uint8_t* sbox64) {
  freeCtx();
  const EVP_CIPHER* cipher = ecbCipher();
  if (!cipher) return ZEX_E_UNSUPPORTED_ALGORITHM;
  if (!key) key = zexDefaultCipherKey();
  // Prepares one context for each direction. If either fails, both are dropped, so encode and
  // decode then report a missing initialisation and never work with just one half.
  for (ze::EvpCipherCtxPtr* slot : {&enc_, &dec_}) {
    slot->reset(EVP_CIPHER_CTX_new());
    if (!*slot || initEcbContext(slot->get(), cipher, key, sbox64, slot == &enc_ ? 1 : 0) != ZEX_OK) {
      freeCtx();
      return ZEX_E_CRYPTO_INIT;
    }
  }
  return ZEX_OK;
}

ZEXSTATUS TCGost28147ECBCipher::initializeOldPDS(const uint8_t* key) {
  uint8_t sbox[ZEX_SBOX_PACKED_SIZE];
  std::memcpy(sbox, ZeX_GetOldPDS(true), sizeof sbox);
  return initialize(key, sbox);
}

// The context is kept between calls and no final call is made. ECB carries nothing from block to
// block, so data may come in several calls as long as each has whole blocks.
ZEXSTATUS TCGost28147ECBCipher::run(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t length) {
  if (!ctx) return ZEX_E_NOT_INITIALIZED;
  if (length % ZEX_G28147_BLOCK_SIZE != 0 || (length && !data)) return ZEX_E_CRYPTO_OPERATION;
  return updateInPlace(ctx, data, length) ? ZEX_OK : ZEX_E_CRYPTO_OPERATION;
}

ZEXSTATUS TCGost28147ECBCipher::encode(uint8_t* data, size_t length) { return run(enc_.get(), data, length); }
ZEXSTATUS TCGost28147ECBCipher::decode(uint8_t* data, size_t length) { return run(dec_.get(), data, length); }
