// Records the core library and the engine hand each other inside OpenSSL
// objects. Both sides read the same layout, so it is written once, here.
#pragma once

#include <openssl/ec.h>

extern "C" {

// What a DSTU 4145 key object (EVP_PKEY_get0) holds: the EC key and a further
// block (both owned; the block is freed with OpenSSL's allocator).
struct DSTU_KEY {
  EC_KEY* ec;
  void* data;
};

// The further block of the engine's keys: the S-box of the key's parameters.
struct DSTU_KEY_SBOX {
  unsigned char sbox[64];
  int hasSbox;
};

// The record a DSTU 4145 key context carries as its data: the key type, a
// curve group of the context's own (freed with the context) and the signature
// digest NID (0: none); rawSignature is set once OpenSSL announces that it
// signs or verifies a PKCS#7 or CMS SignerInfo, which carries the signature
// halves without an OCTET STRING around them; digestSigned once the context
// hashes the signed bytes itself (a certificate, request or CRL signature).
// Allocated with OPENSSL_zalloc; a caller may hand one to a key-generation
// context, and the engine makes one on first need.
struct DSTU_KEYGEN_DATA {
  int pkeyNid;
  EC_GROUP* group;
  int mdNid;
  int rawSignature;
  int digestSigned;
};

}  // extern "C"
