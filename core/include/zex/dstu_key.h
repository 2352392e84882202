// DSTU 4145 key records exchanged between the core and the engine, and the
// conversion of a key's algorithm identifier to and from its parameters.
#pragma once

#include <cstdint>
#include <cstdio>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "zecommon/dstu_records.h"
#include "zex/NSKZ_asn1.h"
#include "zex/status.h"

extern "C" {

// A decoded DSTU 4145 public key (allocated zero-filled with OpenSSL's allocator).
struct DSTU_KEYS {
  DSTU_AlgorithmParameters* params;  // null when absent
  ASN1_OCTET_STRING* key;            // the public key octets
  ASN1_OCTET_STRING* extra;          // a second octet string, freed with the record
  int algorithm_nid;                 // NID of the key's algorithm identifier
};

DSTU_KEY* DSTU_KEY_new();
// A non-null `key` replaces (and frees) the record's EC key; a non-null `data` its block.
void DSTU_KEY_set(DSTU_KEY* record, EC_KEY* key, void* data);
void DSTU_KEY_free(DSTU_KEY* record);

DSTU_KEYS* DSTU_KEYS_new();
void DSTU_KEYS_free(DSTU_KEYS* record);

// The public key and parameters of a DSTU 4145 key; null for other keys or
// keys without parameters.
DSTU_KEYS* getEVP_PKEY_DSTU_pubkey(EVP_PKEY* pkey);

// Prints the EC key (curve and public point) inside a DSTU 4145 key to the
// file, indented by 2; nothing for other keys or a key without one.
void printEC_KEY(const EVP_PKEY* pkey, FILE* file);

// Sets the parameters to the named curve of curve_nid and, when sbox is given,
// their S-box to those 64 bytes. ZEX_E_BAD_OBJECT_TYPE when OpenSSL has no
// object for the NID (the S-box is set all the same).
ZEXSTATUS initDSTU_Params(DSTU_AlgorithmParameters* params, int curve_nid, const uint8_t* sbox);

// Algorithm identifier of a DSTU 4145 key (or of the national key agreement)
// to the record; null for another algorithm or undecodable parameters.
DSTU_KEYS* dstu_alg_decode(const X509_ALGOR* alg);
// The record back to an algorithm identifier (parameters as a SEQUENCE value).
X509_ALGOR* dstu_alg_encode(const DSTU_KEYS* keys);

}  // extern "C"

#include "zex/TCCtxBaseKeys.h"

// Decoded DSTU 4145 domain parameters, as key views and flat key records show
// them. Numbers are kept big-endian whatever byte order the key used.
class TCDSTUDomainPars {
 public:
  TCDSTUDomainPars();
  ~TCDSTUDomainPars();
  TCDSTUDomainPars(const TCDSTUDomainPars&) = delete;
  TCDSTUDomainPars& operator=(const TCDSTUDomainPars&) = delete;

  // Everything but the S-box, which keeps its contents.
  void clear();
  bool isLittleEndian() const { return algNid == NID_dstu4145le; }
  // Reads the parameters that came with a key of algorithm_nid; 0.
  int fromDSTU_KEYS(const DSTU_AlgorithmParameters* params, int algorithm_nid);

  int algNid = 0;    // the algorithm the parameters came with
  int curveNid = 0;  // 0 for an explicit curve
  TCSBlock sbox;
  TCSBaseKey b;
  TCSBaseKey n;
  TCSBaseKey bp;
  int16_t m = 0;
  int16_t exp1 = 0;  // the trinomial's k, or the pentanomial's l
  int16_t exp2 = 0;  // the pentanomial's j
  int16_t exp3 = 0;  // the pentanomial's k
  int16_t a = 0;
};

// A GOST 28147 storage key (its 32 key bytes and the S-box it is used with) to
// the stored structure: fills gostKey, or a new one when null. With a non-empty
// S-box the parameters are made when absent and get the S-box (the IV stays
// empty). Null when a new structure cannot be made.
GOST28147_KEY* privateKey2GostKey(const TCSBaseKey& key, const TCSBlock* sbox, GOST28147_KEY* gostKey);
// The stored structure back to the key bytes and, when its parameters carry
// one, the S-box. False when there is no structure or no key.
bool gostKey2privateKey(const GOST28147_KEY* gostKey, TCSBaseKey& key, TCSBlock& sbox);
