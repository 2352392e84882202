// Digests and hash-then-sign.
//
// TZeXDigest computes one digest of any algorithm OpenSSL knows by NID (GOST
// 34.311 by default). TZeXEVP_MD is bound to a key: it picks the digest that
// goes with the key, hashes in steps and signs or verifies a digest. DSTU 4145
// signatures travel as the content bytes of the engine's DER OCTET STRING.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

#include "zex/ossl_ptr.h"
#include "zex/status.h"

inline constexpr size_t ZEX_MAX_DIGEST = 256;
inline constexpr size_t ZEX_MAX_SIGNATURE = 8192;

class TZeXDigest {
 public:
  explicit TZeXDigest(int nid = 0);
  virtual ~TZeXDigest();
  TZeXDigest(const TZeXDigest&) = delete;
  TZeXDigest& operator=(const TZeXDigest&) = delete;

  // nid 0: GOST 34.311.
  ZEXSTATUS init(int nid, int reserved = 0);
  ZEXSTATUS begin();
  ZEXSTATUS update(const void* data, size_t length);
  ZEXSTATUS end();
  // length: in the caller's room (when given), out the digest size.
  ZEXSTATUS getHash(uint8_t* out, size_t* length) const;
  const uint8_t* hash() const { return result_; }
  bool isEmpty() const { return md_ == nullptr; }
  const EVP_MD* md() const { return md_; }
  int type() const;
  int size() const;
  void destroy();
  void setMd(const EVP_MD* md);

 private:
  void freeCtx();
  ze::EvpMdCtxPtr ctx_;
  uint8_t result_[ZEX_MAX_DIGEST] = {};
  const EVP_MD* md_ = nullptr;
};

class TCG3411Hash : public TZeXDigest {
 public:
  TCG3411Hash();
};

class TZeXEVP_MD {
 public:
  TZeXEVP_MD() = default;
  // Holds a reference of its own to the key: the caller keeps (and frees) its own.
  explicit TZeXEVP_MD(EVP_PKEY* pkey);
  ~TZeXEVP_MD();
  TZeXEVP_MD(const TZeXEVP_MD&) = delete;
  TZeXEVP_MD& operator=(const TZeXEVP_MD&) = delete;

  void clear();
  void free_ctx();
  // Drops the contexts and the previous key's reference, then takes a reference
  // to the new key, so a holder that replaces or frees its key cannot leave
  // this object signing with freed memory.
  bool setEVP_PKEY(EVP_PKEY* pkey);
  EVP_PKEY* getEVP_PKEY() const { return pkey_.get(); }
  void releaseEVP_PKEY();
  int nid() const;

  // Chooses the digest: md_nid when non-zero, else the one that goes with the key.
  bool init_md(int md_nid);
  bool isGood() const { return md_ != nullptr; }
  bool init_hesh(int md_nid);
  bool update_hesh(const void* data, size_t length);
  // Finishes the digest; true when it succeeded. With out given, a non-zero
  // *length is the room of out: when short, false with *length set to the
  // digest length and nothing copied (the digest may still be finished with
  // more room). No length, or 0, means out holds ZEX_MAX_DIGEST bytes. *length
  // (when given) becomes the digest length. False without a started digest.
  bool final_hesh(uint8_t* out, size_t* length);
  const uint8_t* digest() const { return result_; }
  size_t digestLength() const { return resultLength_; }

  // *signatureLength: in the room of signature, out the signature length.
  ZEXSTATUS sign_hesh(const uint8_t* digest, size_t length, uint8_t* signature, size_t* signatureLength);
  ZEXSTATUS verify_hesh(const uint8_t* digest, size_t length, const uint8_t* signature, size_t signatureLength);
  ZEXSTATUS sign_data(const void* data, size_t length, uint8_t* signature, size_t* signatureLength);
  ZEXSTATUS verify_data(const void* data, size_t length, const uint8_t* signature, size_t signatureLength);

  // Content length of a DER OCTET STRING (0 when the bytes are not exactly one);
  // the content is copied to out when given.
  static size_t asn2sign(const uint8_t* der, size_t length, uint8_t* out);
  // A DER OCTET STRING of the bytes, allocated by OpenSSL (OPENSSL_free).
  static uint8_t* sign2asn(const uint8_t* bytes, size_t length, size_t* derLength);

 private:
  bool digestData(const void* data, size_t length, uint8_t* out, size_t* outLength);
  bool isDstuKey() const;

  ze::EvpMdCtxPtr mdCtx_;
  ze::EvpPkeyCtxPtr pkeyCtx_;
  const EVP_MD* md_ = nullptr;
  uint8_t result_[ZEX_MAX_DIGEST] = {};
  unsigned int resultLength_ = 0;
  ze::EvpPkeyPtr pkey_;
};

// Logs on the debug channel which digest the signature named `what` is made
// with (null: the key's default digest).
void logSignDigest(const char* what, const EVP_MD* digest);
