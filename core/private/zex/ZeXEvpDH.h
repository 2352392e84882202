// TZeXEvpDH: key agreement over a private key of the system. Derives a 32-byte
// GOST 28147 key from a peer's public key through the engine's EVP_PKEY_derive.
#pragma once

#include <cstdio>

#include <openssl/evp.h>

#include "zex/ZeX509EVPKey.h"
#include "zex/status.h"

class TZeX509GenParams;

class TZeXEvpDH {
 public:
  TZeXEvpDH();
  ~TZeXEvpDH();
  TZeXEvpDH(const TZeXEvpDH&) = delete;
  TZeXEvpDH& operator=(const TZeXEvpDH&) = delete;

  // Generates the own key pair; ZEX_E_KEY_GENERATION (logged) on failure.
  ZEXSTATUS initialize(const TZeX509GenParams& genParams);
  int algID() const { return key_.getType(); }
  const ASN1_OCTET_STRING* getPubKey() { return key_.publicKey(); }
  // DER of the own X509_PUBKEY; length is always set to its size,
  // ZEX_E_BUFFER_TOO_SMALL when the given length is smaller.
  ZEXSTATUS getSelfDERPubKey(unsigned char* out, int* length) const;
  // The 32-byte key agreed with the peer's DER X509_PUBKEY. The peer must have
  // the own key's type and domain parameters and a valid public point.
  ZEXSTATUS getDERDerivedGOSTKey(const unsigned char* peerDer, int peerLength, unsigned char* key32);
  // A key of the own algorithm identifier with the given public key bits.
  EVP_PKEY* peerFromPubKey(const ASN1_OCTET_STRING* octets) const;
  static int getDHNamedCurveID(int nid);
  void setDHDebugFile(FILE*) {}

  TCPrivateEVPKey& key() { return key_; }

 private:
  TCPrivateEVPKey key_;
};
