// Ciphers of the engine: GOST 28147 ECB and CFB, DSTU 7624 with a 256-bit
// block and key in CBC mode.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "cipher_params.h"
#include "gost28147.h"
#include "kalyna.h"
#include "random.h"
#include "sym_glue.h"
#include "ze_engine_internal.h"

namespace ze::engine::sym {
namespace {

// ---- GOST 28147 ----

// The S-box sits in the context from EVP_CTRL_INIT on, so an S-box sent by
// control 0x1001 survives a later EVP_CipherInit_ex with a new key.
struct GostCipherData {
  Gost28147 cipher;
  bool keySet;
  uint8_t tail[8];  // ECB: bytes of a block not yet complete
  unsigned tailLength;
};

GostCipherData* gostData(EVP_CIPHER_CTX* ctx) {
  return static_cast<GostCipherData*>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

int gostInit(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  GostCipherData* d = gostData(ctx);
  if (key != nullptr) {
    d->cipher.setKey(key);
    d->keySet = true;
  }
  d->tailLength = 0;
  return 1;
}

int gostCtrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  GostCipherData* d = gostData(ctx);
  switch (type) {
    case EVP_CTRL_INIT: {
      // Copying a ready DKE No.1 state is cheaper than expanding its tables again.
      static const Gost28147 kFresh;
      new (d) GostCipherData{kFresh, false, {}, 0};
      return 1;
    }
    case kCtrlSetSbox:
    case kCtrlGetSbox:
      if (arg != 64 || ptr == nullptr) {
        raise(kErrBadSboxLength);
        return 0;
      }
      if (type == kCtrlSetSbox)
        d->cipher.setSbox(static_cast<const uint8_t*>(ptr));
      else
        std::memcpy(ptr, d->cipher.sbox(), 64);
      return 1;
    case EVP_CTRL_PBE_PRF_NID:
      // PBES2 over this cipher uses HMAC with GOST 34.311.
      if (EVP_CIPHER_CTX_mode(ctx) != EVP_CIPH_CFB_MODE || ptr == nullptr) break;
      *static_cast<int*>(ptr) = NID_hmacWithDstu34311;
      return 1;
    case EVP_CTRL_AEAD_SET_IVLEN:
      if (arg == EVP_CIPHER_CTX_iv_length(ctx)) return 1;
      raise(kErrBadIvLength);
      return 0;
    default:
      break;
  }
  return -1;  // OpenSSL reports "not implemented"
}

// ECB without padding: whole blocks only; a block left incomplete at the end
// fails the final call instead of being padded or dropped.
int gostEcbCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
  GostCipherData* d = gostData(ctx);
  if (in == nullptr) {  // final
    if (d->tailLength != 0) {
      d->tailLength = 0;
      raise(kErrPartialBlock);
      return -1;
    }
    return 0;
  }
  if (!d->keySet) {
    raise(kErrNoKey);
    return -1;
  }
  const bool enc = EVP_CIPHER_CTX_encrypting(ctx);
  auto block = [&](const uint8_t* src, uint8_t* dst) {
    if (enc)
      d->cipher.encryptBlock(src, dst);
    else
      d->cipher.decryptBlock(src, dst);
  };
  size_t written = 0;
  if (d->tailLength != 0) {
    const size_t take = std::min<size_t>(8 - d->tailLength, length);
    std::memcpy(d->tail + d->tailLength, in, take);
    d->tailLength += static_cast<unsigned>(take);
    in += take;
    length -= take;
    if (d->tailLength < 8) return 0;
    block(d->tail, out);
    out += 8;
    written = 8;
    d->tailLength = 0;
  }
  const size_t whole = length / 8;
  if (enc)
    d->cipher.encryptBlocks(in, out, whole);
  else
    d->cipher.decryptBlocks(in, out, whole);
  in += 8 * whole;
  length -= 8 * whole;
  written += 8 * whole;
  std::memcpy(d->tail, in, length);
  d->tailLength = static_cast<unsigned>(length);
  if (written > INT_MAX) return -1;
  return static_cast<int>(written);
}

int gostCfbCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
  GostCipherData* d = gostData(ctx);
  if (!d->keySet) {
    raise(kErrNoKey);
    return 0;
  }
  unsigned pos = static_cast<unsigned>(EVP_CIPHER_CTX_num(ctx));
  d->cipher.cfb(EVP_CIPHER_CTX_iv_noconst(ctx), pos, in, out, length, EVP_CIPHER_CTX_encrypting(ctx));
  EVP_CIPHER_CTX_set_num(ctx, static_cast<int>(pos));
  return 1;
}

ASN1_TYPE* setSequence(ASN1_TYPE* type, const uint8_t* der, size_t length) {
  ASN1_STRING* s = ASN1_STRING_new();
  if (s == nullptr || !ASN1_STRING_set(s, der, static_cast<int>(length))) {
    ASN1_STRING_free(s);
    return nullptr;
  }
  ASN1_TYPE_set(type, V_ASN1_SEQUENCE, s);
  return type;
}

bool sequenceOf(const ASN1_TYPE* type, const uint8_t** der, size_t* length) {
  if (type == nullptr || type->type != V_ASN1_SEQUENCE || type->value.sequence == nullptr) return false;
  *der = type->value.sequence->data;
  *length = static_cast<size_t>(type->value.sequence->length);
  return true;
}

// Written as PBES2 and CMS carry it: SEQUENCE { iv, dke }.
int gostSetAsn1(EVP_CIPHER_CTX* ctx, ASN1_TYPE* type) {
  uint8_t der[kGostParamsDerSize];
  encodeGost28147Params(EVP_CIPHER_CTX_original_iv(ctx), gostData(ctx)->cipher.sbox(), der);
  return setSequence(type, der, sizeof der) ? 1 : -1;
}

int gostGetAsn1(EVP_CIPHER_CTX* ctx, ASN1_TYPE* type) {
  const uint8_t* der = nullptr;
  size_t length = 0;
  uint8_t iv[8];
  uint8_t dke[64];
  bool hasDke = false;
  if (!sequenceOf(type, &der, &length) || !decodeGost28147Params(der, length, iv, dke, &hasDke)) {
    raise(kErrBadParameters);
    return -1;
  }
  if (hasDke) gostData(ctx)->cipher.setSbox(dke);
  // Let OpenSSL store the IV as the original and the working one.
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1) ? 1 : -1;
}

// ---- DSTU 7624, 256-bit block and key, CBC ----

// OpenSSL's legacy EVP code takes blocks and IVs of at most 16 bytes and
// keeps fixed 16-byte IV buffers on its own stack (PBES2, CMS, PKCS#7, the
// `enc` tool). So:
// - the cipher buffers, chains and pads (PKCS#7 on its 32-byte block) by
//   itself and declares a block of 16, the largest OpenSSL accepts. Callers
//   that size their output by that block (OpenSSL's PKCS#12 and PKCS#8
//   helpers: input + 16) would get up to 32 bytes of padding written past
//   it, so encryption with padding is refused unless the caller has declared
//   the real block by setting the IV length to 32 (below); decryption and
//   encryption without padding never write more than they read;
// - it declares no IV, so that OpenSSL never copies or generates one into
//   those buffers; the 32-byte IV comes from the ASN.1 parameters, and writing
//   parameters without one draws a fresh random IV (that is how OpenSSL's
//   PBES2 writer gets its IV);
// - an IV pointer handed to init is one of those 16-byte buffers unless the
//   caller has said otherwise by setting the IV length to 32
//   (EVP_CTRL_AEAD_SET_IVLEN) first: without that it is refused, so a tool
//   stops with an error instead of reading past its buffer and writing data
//   that no one can decrypt. That declaration is the caller's word that its
//   buffers hold this cipher's 32-byte blocks, IVs and padding alike.
struct KalynaCbcData {
  Kalyna cipher;
  uint8_t iv[32];
  uint8_t pending[32];  // input not yet a whole block
  uint8_t held[32];     // decryption with padding: the last plain block, kept back
  unsigned pendingLength;
  bool ivSet;
  bool ivBuffer32;  // the caller vouched for 32-byte buffers (IV and padding)
  bool heldValid;
  bool finished;  // the final step ran; only a new init with a key restarts
};
constexpr size_t kKalynaBlock = 32;

KalynaCbcData* kalynaData(EVP_CIPHER_CTX* ctx) {
  return static_cast<KalynaCbcData*>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

// Called only with a key (no EVP_CIPH_ALWAYS_CALL_INIT).
int kalynaInit(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv, int) {
  KalynaCbcData* d = kalynaData(ctx);
  if (iv != nullptr && !d->ivBuffer32) {
    raise(kErrBadIvLength);
    return 0;
  }
  if (key == nullptr || !d->cipher.setKey(kKalynaBlock, key, kKalynaBlock)) return 0;
  if (iv != nullptr) {
    std::memcpy(d->iv, iv, kKalynaBlock);
    d->ivSet = true;
  }
  d->pendingLength = 0;
  d->heldValid = false;
  d->finished = false;
  return 1;
}

void cbcEncryptBlock(KalynaCbcData* d, const uint8_t* in, uint8_t* out) {
  uint8_t x[kKalynaBlock];
  for (size_t i = 0; i < kKalynaBlock; ++i) x[i] = in[i] ^ d->iv[i];
  d->cipher.encryptBlock(x, out);
  std::memcpy(d->iv, out, kKalynaBlock);
}

void cbcDecryptBlock(KalynaCbcData* d, const uint8_t* in, uint8_t* out) {
  uint8_t next[kKalynaBlock];
  uint8_t x[kKalynaBlock];
  std::memcpy(next, in, kKalynaBlock);
  d->cipher.decryptBlock(in, x);
  for (size_t i = 0; i < kKalynaBlock; ++i) out[i] = x[i] ^ d->iv[i];
  std::memcpy(d->iv, next, kKalynaBlock);
}

// Final step: pad and encrypt the last block, or check and strip the padding
// of the block kept back. Returns the bytes written or -1.
int kalynaFinish(KalynaCbcData* d, unsigned char* out, bool encrypt, bool padding) {
  if (d->finished) return 0;
  d->finished = true;
  const unsigned pending = d->pendingLength;
  d->pendingLength = 0;
  if (!padding) {
    if (pending == 0) return 0;
    raise(kErrPartialBlock);
    return -1;
  }
  if (encrypt) {
    const uint8_t pad = static_cast<uint8_t>(kKalynaBlock - pending);
    std::memset(d->pending + pending, pad, pad);
    cbcEncryptBlock(d, d->pending, out);
    return static_cast<int>(kKalynaBlock);
  }
  const uint8_t pad = d->held[kKalynaBlock - 1];
  bool ok = pending == 0 && d->heldValid && pad >= 1 && pad <= kKalynaBlock;
  for (unsigned i = 0; ok && i < pad; ++i) ok = d->held[kKalynaBlock - 1 - i] == pad;
  d->heldValid = false;
  if (!ok) {
    raise(kErrBadPadding);
    return -1;
  }
  std::memcpy(out, d->held, kKalynaBlock - pad);
  return static_cast<int>(kKalynaBlock - pad);
}

int kalynaCbcCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
  KalynaCbcData* d = kalynaData(ctx);
  if (!d->cipher.hasKey()) {
    raise(kErrNoKey);
    return -1;
  }
  if (!d->ivSet) {
    raise(kErrNoIv);
    return -1;
  }
  const bool encrypt = EVP_CIPHER_CTX_encrypting(ctx);
  const bool padding = !EVP_CIPHER_CTX_test_flags(ctx, EVP_CIPH_NO_PADDING);
  // Checked on every call, before anything is written: padding may be
  // switched on between calls.
  if (encrypt && padding && !d->ivBuffer32) {
    raise(kErrPaddingRoom);
    return -1;
  }
  // OpenSSL calls the final step with no input, and an update with a null
  // input looks the same; once finished, a second final adds nothing.
  if (in == nullptr) return kalynaFinish(d, out, encrypt, padding);
  if (d->finished) {
    raise(kErrFinished);
    return -1;
  }

  size_t written = 0;
  // One whole block: encrypted, or decrypted with the newest plain block kept
  // back while padding is on (it may hold the padding).
  auto block = [&](const uint8_t* src) {
    if (encrypt) {
      cbcEncryptBlock(d, src, out + written);
      written += kKalynaBlock;
    } else if (!padding) {
      cbcDecryptBlock(d, src, out + written);
      written += kKalynaBlock;
    } else {
      if (d->heldValid) {
        std::memcpy(out + written, d->held, kKalynaBlock);
        written += kKalynaBlock;
      }
      cbcDecryptBlock(d, src, d->held);
      d->heldValid = true;
    }
  };
  if (d->pendingLength != 0) {
    const size_t take = std::min<size_t>(kKalynaBlock - d->pendingLength, length);
    std::memcpy(d->pending + d->pendingLength, in, take);
    d->pendingLength += static_cast<unsigned>(take);
    in += take;
    length -= take;
    if (d->pendingLength < kKalynaBlock) return 0;
    d->pendingLength = 0;
    block(d->pending);
  }
  for (; length >= kKalynaBlock; in += kKalynaBlock, length -= kKalynaBlock) block(in);
  std::memcpy(d->pending, in, length);
  d->pendingLength = static_cast<unsigned>(length);
  if (written > INT_MAX) return -1;
  return static_cast<int>(written);
}

int kalynaCtrl(EVP_CIPHER_CTX* ctx, int type, int arg, void*) {
  switch (type) {
    case EVP_CTRL_INIT:
      new (kalynaData(ctx)) KalynaCbcData{};
      return 1;
    case EVP_CTRL_AEAD_SET_IVLEN:
      if (arg == static_cast<int>(kKalynaBlock)) {
        kalynaData(ctx)->ivBuffer32 = true;
        return 1;
      }
      raise(kErrBadIvLength);
      return 0;
    default:
      return -1;  // OpenSSL reports "not implemented"
  }
}

int kalynaSetAsn1(EVP_CIPHER_CTX* ctx, ASN1_TYPE* type) {
  KalynaCbcData* d = kalynaData(ctx);
  if (!d->ivSet) {
    if (!systemRandom(d->iv, kKalynaBlock)) {
      raise(kErrRandom);
      return -1;
    }
    d->ivSet = true;
  }
  uint8_t der[kKalynaParamsDerSize];
  encodeKalynaParams(d->iv, der);
  return setSequence(type, der, sizeof der) ? 1 : -1;
}

int kalynaGetAsn1(EVP_CIPHER_CTX* ctx, ASN1_TYPE* type) {
  const uint8_t* der = nullptr;
  size_t length = 0;
  KalynaCbcData* d = kalynaData(ctx);
  if (!sequenceOf(type, &der, &length) || !decodeKalynaParams(der, length, d->iv)) {
    raise(kErrBadParameters);
    return -1;
  }
  d->ivSet = true;
  return 1;
}

// ---- the table ----

struct CipherRow {
  int Nids::*runtimeNid;  // null: the stock NID below
  int stockNid;
  int blockSize;
  int keyLength;
  int ivLength;
  unsigned long flags;
  int ctxSize;
  int (*init)(EVP_CIPHER_CTX*, const unsigned char*, const unsigned char*, int);
  int (*doCipher)(EVP_CIPHER_CTX*, unsigned char*, const unsigned char*, size_t);
  int (*ctrl)(EVP_CIPHER_CTX*, int, int, void*);
  int (*setAsn1)(EVP_CIPHER_CTX*, ASN1_TYPE*);
  int (*getAsn1)(EVP_CIPHER_CTX*, ASN1_TYPE*);
};

const CipherRow kCiphers[] = {
    {&Nids::gost28147Ecb, 0, 8, 32, 0, EVP_CIPH_ECB_MODE | EVP_CIPH_FLAG_CUSTOM_CIPHER | EVP_CIPH_CTRL_INIT,
     sizeof(GostCipherData), gostInit, gostEcbCipher, gostCtrl, nullptr, nullptr},
    {nullptr, NID_dstu28147_cfb, 1, 32, 8, EVP_CIPH_CFB_MODE | EVP_CIPH_CTRL_INIT, sizeof(GostCipherData),
     gostInit, gostCfbCipher, gostCtrl, gostSetAsn1, gostGetAsn1},
    {&Nids::kalyna256Cbc, 0, 16, 32, 0, EVP_CIPH_CBC_MODE | EVP_CIPH_FLAG_CUSTOM_CIPHER | EVP_CIPH_CUSTOM_IV | EVP_CIPH_CTRL_INIT,
     sizeof(KalynaCbcData), kalynaInit, kalynaCbcCipher, kalynaCtrl, kalynaSetAsn1, kalynaGetAsn1},
};
constexpr int kCount = sizeof kCiphers / sizeof kCiphers[0];

EVP_CIPHER* gMethods[kCount] = {};
int gNids[kCount] = {};

int engineCiphers(ENGINE*, const EVP_CIPHER** cipher, const int** nidList, int nid) {
  return methodOfNid(gMethods, gNids, cipher, nidList, nid);
}

}  // namespace

bool bindCiphers(ENGINE* e) {
  if (gMethods[0] == nullptr) {
    for (int i = 0; i < kCount; ++i) {
      const CipherRow& row = kCiphers[i];
      gNids[i] = row.runtimeNid ? nids().*row.runtimeNid : row.stockNid;
      EVP_CIPHER* c = EVP_CIPHER_meth_new(gNids[i], row.blockSize, row.keyLength);
      bool ok = c != nullptr && EVP_CIPHER_meth_set_iv_length(c, row.ivLength) &&
                EVP_CIPHER_meth_set_flags(c, row.flags) && EVP_CIPHER_meth_set_init(c, row.init) &&
                EVP_CIPHER_meth_set_do_cipher(c, row.doCipher) && EVP_CIPHER_meth_set_ctrl(c, row.ctrl) &&
                EVP_CIPHER_meth_set_impl_ctx_size(c, row.ctxSize);
      if (ok && row.setAsn1 != nullptr)
        ok = EVP_CIPHER_meth_set_set_asn1_params(c, row.setAsn1) &&
             EVP_CIPHER_meth_set_get_asn1_params(c, row.getAsn1);
      if (!ok || !EVP_add_cipher(c)) {
        EVP_CIPHER_meth_free(c);
        unbindCiphers();
        return false;
      }
      gMethods[i] = c;
    }
  }
  return ENGINE_set_ciphers(e, engineCiphers) != 0;
}

void unbindCiphers() {
  for (EVP_CIPHER*& c : gMethods) {
    if (c == nullptr) continue;
    removeNames(EVP_CIPHER_nid(c), OBJ_NAME_TYPE_CIPHER_METH);
    EVP_CIPHER_meth_free(c);
    c = nullptr;
  }
}

}  // namespace ze::engine::sym
