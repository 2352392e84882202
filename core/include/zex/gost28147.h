// GOST 28147 (DSTU GOST 28147:2009): S-boxes, the MAC (imitation insert) computed
// by the core itself, and encryption through the engine's ciphers.
//
// S-box forms: unpacked = 128 bytes, row r at bytes 16r..16r+15, one value per
// byte; packed = 64 bytes, byte k holding unpacked value 2k in its high half and
// 2k+1 in its low half. The engine takes S-boxes packed, the MAC uses them unpacked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/engine.h>
#include <openssl/evp.h>

#include "zecommon/sbox.h"
#include "zelrtl2/streams.h"
#include "zex/ossl_ptr.h"
#include "zex/status.h"

// Cipher control of the engine's GOST 28147 ciphers: arg 64, ptr = packed S-box.
inline constexpr int ZEX_CTRL_SET_SBOX = ze::common::kCtrlSetSbox;

inline constexpr size_t ZEX_G28147_KEY_SIZE = 32;
inline constexpr size_t ZEX_G28147_BLOCK_SIZE = 8;
inline constexpr size_t ZEX_SBOX_PACKED_SIZE = 64;
inline constexpr size_t ZEX_SBOX_UNPACKED_SIZE = 128;

extern "C" {

void unpackSblockData(const uint8_t* packed64, uint8_t* out128);
void packSblockData(uint8_t* out64, const uint8_t* in128);
// The default S-box (DKE No.1), packed.
const uint8_t* getDefSBlock1();
// n rounded up to a multiple of 8.
size_t calcEncodedSize(size_t n);

// The old PDS S-box: replaced by a packed (64) or unpacked (128 byte) table;
// read unpacked (the table itself) or packed (a copy kept in step with it).
void ZeX_SetOldPDS(const uint8_t* sbox, bool packed);
const uint8_t* ZeX_GetOldPDS(bool packed);

// MAC over `blocks` whole 8-byte blocks with the old PDS S-box. `mac` is the
// 8-byte state: read as the initial value, written with the result. Returns 0.
ZEXSTATUS ZeX_makeImit(const uint8_t* data, size_t blocks, const uint8_t* key, uint8_t* mac);
// MAC over `length` bytes with the default S-box; a partial tail is zero-padded.
ZEXSTATUS ZeX_makeImitDS(const uint8_t* data, size_t length, const uint8_t* key, uint8_t* mac);

// One-shot ECB through the engine, in place. key null: the default key; sbox:
// packed S-box or null for the engine's own. A length that is not a multiple of
// 8 is refused (ZEX_E_CRYPTO_OPERATION) before any byte is touched.
ZEXSTATUS Gost28147ecb(int encrypt, uint8_t* data, size_t length, const uint8_t* key,
                       const uint8_t* sbox);
ZEXSTATUS Gost28147ecb_oldPDS(int encrypt, uint8_t* data, size_t blocks, const uint8_t* key);

}  // extern "C"

// An S-box spread into four byte tables with the round's rotation applied, so
// that one round is four table reads.
using ZexMacTables = ze::common::SboxTables;
void zexBuildMacTables(const uint8_t* sbox128, ZexMacTables& out);

// The MAC maker: collects data, computes the MAC over all of it in get().
class TZeXImitMaker {
 public:
  TZeXImitMaker();
  TZeXImitMaker(const uint8_t* key, const uint8_t* sbox128);
  ~TZeXImitMaker();
  TZeXImitMaker(const TZeXImitMaker&) = delete;
  TZeXImitMaker& operator=(const TZeXImitMaker&) = delete;

  // Clears, takes the 32-byte key and the unpacked S-box (copied) or the default.
  ZEXSTATUS initCtx(const uint8_t* key, const uint8_t* sbox128);
  ZEXSTATUS clear();
  // State = iv (8 bytes) or zero; empties the collected data.
  ZEXSTATUS begin(const uint8_t* iv = nullptr);
  ZEXSTATUS update(const void* data, size_t length);
  // Runs the MAC over the collected data from the current state; state to out.
  ZEXSTATUS get(uint8_t* out);
  void heshFunc(const uint8_t* data, size_t length);
  TCMemoryIOStream& buffer() { return data_; }

 private:
  uint32_t n1_ = 0, n2_ = 0;
  uint32_t key_[8] = {};
  // Views of ownSbox_ and ownTables_, or of the process-wide defaults.
  const uint8_t* sboxView_;
  std::unique_ptr<uint8_t[]> ownSbox_;
  const ZexMacTables* tablesView_;
  std::unique_ptr<ZexMacTables> ownTables_;
  TCMemoryIOStream data_;
};

// A cipher of OpenSSL picked by NID, working in place on whole buffers.
class TZeXCipher {
 public:
  explicit TZeXCipher(int nid = 0);
  TZeXCipher(int nid, const uint8_t* key, int mode, const uint8_t* iv);
  virtual void free();
  virtual ZEXSTATUS initCtx(int mode);
  ZEXSTATUS init(int nid, const uint8_t* key, int mode, const uint8_t* iv);
  virtual ~TZeXCipher();
  virtual void freeCtx();
  TZeXCipher(const TZeXCipher&) = delete;
  TZeXCipher& operator=(const TZeXCipher&) = delete;

  void setKey(const uint8_t* key);
  void set_iv(const uint8_t* iv);
  const uint8_t* getKey() const { return key_.get(); }
  const uint8_t* get_iv() const { return iv_.get(); }
  ZEXSTATUS generate_iv();
  int keyLength() const;
  int ivLength() const;
  void setMode(int mode) { mode_ = mode; }
  bool encoding() const { return mode_ == 1; }
  ENGINE* getEngine() const { return engineView_; }
  void setEngine(ENGINE* e) { engineView_ = e; }
  const EVP_CIPHER* cipherMethod() const { return cipher_; }

  ZEXSTATUS begin();
  // Encrypts or decrypts in place; the length must be a multiple of the block size.
  ZEXSTATUS cipher(uint8_t* data, size_t length);

 protected:
  const EVP_CIPHER* cipher_ = nullptr;
  ENGINE* engineView_ = nullptr;  // borrowed: the caller keeps the engine alive
  std::unique_ptr<uint8_t[]> key_;
  std::unique_ptr<uint8_t[]> iv_;
  ze::EvpCipherCtxPtr ctx_;
  int mode_ = 1;
};

// The GOST 28147 form: passes its packed S-box to the engine.
class TZeXG28147Cipher : public TZeXCipher {
 public:
  explicit TZeXG28147Cipher(int nid = 0);
  TZeXG28147Cipher(int nid, const uint8_t* key, int mode, const uint8_t* iv, const uint8_t* sbox);
  ~TZeXG28147Cipher() override;
  void setSblock(const uint8_t* sbox64);
  const uint8_t* getSblock() const { return sbox_.get(); }
  void free() override;
  ZEXSTATUS initCtx(int mode) override;

 private:
  std::unique_ptr<uint8_t[]> sbox_;
};

// A pair of GOST 28147 ECB contexts (encryption, decryption) of the engine.
class TCGost28147ECBCipher {
 public:
  TCGost28147ECBCipher() = default;
  ~TCGost28147ECBCipher();
  TCGost28147ECBCipher(const TCGost28147ECBCipher&) = delete;
  TCGost28147ECBCipher& operator=(const TCGost28147ECBCipher&) = delete;

  ZEXSTATUS initialize(const uint8_t* key, const uint8_t* sbox64);
  ZEXSTATUS initializeOldPDS(const uint8_t* key);
  ZEXSTATUS encode(uint8_t* data, size_t length);
  ZEXSTATUS decode(uint8_t* data, size_t length);
  bool initialized() const { return dec_ != nullptr; }
  void freeCtx();

 private:
  static ZEXSTATUS run(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t length);
  ze::EvpCipherCtxPtr enc_;
  ze::EvpCipherCtxPtr dec_;
};
