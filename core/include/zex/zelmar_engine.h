// Start-up of the core library and the binding of the national engine.
//
// The core loads the engine "ZeEngine.so" through OpenSSL's dynamic engine from
// a configuration text of its own, makes it the default for every algorithm
// kind and registers its aliases. Without the engine the core runs on: the
// operations that need it fail one by one with their own statuses.
#pragma once

#include <cstdint>

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "zelrtl2/tcstring.h"
#include "zex/status.h"

inline constexpr const char* ZEX_ENGINE_ID = "ZeEngine";
inline constexpr const char* ZEX_ENGINE_FILE = "ZeEngine.so";

extern "C" {

// One-time initialisation; 0 at once when the engine is bound, ZEX_E_ENGINE_LOAD
// when it could not be loaded (a later call tries again).
ZEXSTATUS ZeX_OSSLInit();
void ZeX_OSSLCleanup();
// Folder searched for the engine in place of the core library's own; copied.
const char* zmr_set_engineHome(const char* folder);
ENGINE* getZelmarEngine();
ZEXSTATUS ZeX_GenRandom(void* buffer, int length);

const EVP_MD* dstu7564_256_md();
const EVP_MD* dstu7564_384_md();
const EVP_MD* dstu7564_512_md();
const EVP_MD* dstu34311_md();
const EVP_MD* defUA_md();
const EVP_MD* set_defUA_md(const EVP_MD* md);
const EVP_MD* defNonUA_md();
const EVP_MD* set_defNonUA_md(const EVP_MD* md);
// The digest that goes with a DSTU 4145 signature NID, else null.
const EVP_MD* dstu_sign_md(int nid);

// Digest and cipher of a NID: by its short name, else from the bound engine.
const EVP_MD* zexDigestByNid(int nid);
const EVP_CIPHER* zexCipherByNid(int nid);

bool isDSTU4145wsG34311_nid(int nid);
bool isDSTU4145_nid(int nid);
bool isKDSTU4145_nid(int nid);
int mapDSTU4145Sign_nid(int nid);
int mapDSTU_PB_nid(int nid);
int map_dstu_nid(int nid);

X509_ALGOR* X509_PUBKEY_getAlg(X509_PUBKEY* pubkey);
int getX509_ALGOR_nid(const X509_ALGOR* alg);
const unsigned char* getX509_ALGOR_data(const X509_ALGOR* alg, int* length, int type);
ASN1_OCTET_STRING* getX509PublicKey(X509_PUBKEY* pubkey);
X509_PUBKEY* make_X509_PUBKEY(const X509_ALGOR* alg, const unsigned char* key, int length);
EVP_PKEY* X509_PUBKEY_decode(X509_PUBKEY* pubkey);
int _EVP_PKEY_id(const EVP_PKEY* pkey);
// The reference counter inside a key object: 0 for null; the setter does
// nothing for null and refuses a count below 1.
int EVP_PKEY_get_refs(const EVP_PKEY* pkey);
void EVP_PKEY_set_refs(EVP_PKEY* pkey, int count);
bool checkEngAmeth();

unsigned char* ec_reverceBuf(const unsigned char* source, unsigned char* target, int length);

void setMemFunc();
void resetMemFunc();

// NID of the object "ply_badExt" (0 before start-up).
int zexPlyBadExtNid();

}  // extern "C"

// The OpenSSL configuration text that names the engine library (backslashes
// of the file name written as slashes; # $ " ' and line ends escaped).
TCString zexEngineConfigText(const char* engineId, const char* fileName);
