// The PKCS#12 image of a key container (writer and reader) and the small bag
// functions shared with the crypto-parameter templates.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/asn1.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "zex/ZeXKeysContext.h"
#include "zex/status.h"

// Writer flags.
inline constexpr uint32_t ZEX_P12_ENCRYPT_CERTS = 1;
inline constexpr uint32_t ZEX_P12_SHROUD_KEYS = 2;
inline constexpr uint32_t ZEX_P12_PBES2 = 4;
inline constexpr uint32_t ZEX_P12_DSTU7564 = 8;
inline constexpr uint32_t ZEX_P12_NATIONAL = 0x10;

// Iterations of the MAC and the encryption of non-national images.
inline constexpr int ZEX_P12_ITERATIONS = 2048;
inline constexpr int ZEX_P12_NATIONAL_ITERATIONS = 10000;

// The most a read image may make the key derivations cost (its MAC and the
// keys of its encrypted parts), counted in iterations of a SHA-family digest;
// the national digests, slower per iteration, get proportionally fewer (see
// zexP12IterationCost). Larger counts are refused before any derivation runs.
inline constexpr uint32_t ZEX_P12_MAX_ITERATIONS = 1000000;

// What the reader needs besides the bytes.
struct TZeXP12ReadCtx {
  TCBaseUserKeysContext* ctx = nullptr;
  TCSBaseKeysList* keys = nullptr;
  TZeXPbeInfo pbe;
};

// The image of the container, or null. flags as the container computes them;
// the writer adds the national bits of the keys.
PKCS12* zexP12Write(TCBaseUserKeysContext& ctx, const char* password, uint32_t flags);
// Reads an image into a cleared container and rc.keys.
ZEXSTATUS zexP12Read(const uint8_t* data, size_t length, const char* password, TZeXP12ReadCtx& rc);

using ZeXP12BagCallback = ZEXSTATUS (*)(PKCS12_SAFEBAG* bag, int bagType, int contentType, const void* value,
                                        void* user);
// Walks the authenticated safes; passes each bag of interest to the callback.
// value: the PKCS8_PRIV_KEY_INFO of key bags (decrypted for shrouded ones),
// the certificate's X509 for certificate bags, an ASN1_STRING with the bytes
// of secret bags. pbe (optional) gets the PBE of the encrypted safe seen last.
ZEXSTATUS enum_p12_content(PKCS12* p12, const char* password, ZeXP12BagCallback callback, void* user,
                           TZeXPbeInfo* pbe = nullptr);

// A secret (or other kind of) bag of bagType holding the DER of object.
PKCS12_SAFEBAG* PKCS12_sequence_pack_safebag(void* object, const ASN1_ITEM* item, int bagType, int bagKind);
PKCS12_SAFEBAG* PKCS12_buff_pack_safebag(const void* data, int length, int bagType, int bagKind);
PKCS12_SAFEBAG* PKCS12_createGostKeyBag(const TCPrivateKey& storageKey);
PKCS12_SAFEBAG* PKCS12_createKeyBag(const TCPrivateEVPKey& key);
// A bag for one container item by the object number (keys, certificates,
// CRLs, requests, storage keys); null for other numbers.
PKCS12_SAFEBAG* baseBuff2bag(TCSBaseBuff* item, int nid);

int attrsGetBuffer(const STACK_OF(X509_ATTRIBUTE)* attributes, int nid, void* out, int size);
bool attrsSetBuffer(STACK_OF(X509_ATTRIBUTE)** attributes, int nid, const void* data, int length);

// Process-wide writer settings.
void setP12SaveAvailFags(uint32_t mask);
uint32_t getP12SaveAvailFags();
void set_pbes2_encMode(const char* keysCipher, const char* certificatesCipher);
// Process-wide reader setting: the bound above (0 restores the default).
void setP12MaxIterations(uint32_t sha1Iterations);
uint32_t getP12MaxIterations();
// The cost of one derivation iteration with the digest, in SHA-family iterations.
uint32_t zexP12IterationCost(int mdNid);
// The PBE record of an algorithm identifier.
TZeXPbeInfo zexPbeInfoOf(const X509_ALGOR* alg);
