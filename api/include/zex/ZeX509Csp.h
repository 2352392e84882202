// The key-container service object: what the objects of the core library sign,
// hash and verify through. Certificates, CRLs and PKCS#7 forms never reach a
// private key themselves; they ask the service object they carry.
//
// This is the signing and hashing side of the service object. The container
// behind it (loading, saving, key generation, requests) belongs to the full
// service object; until then the container look-ups are virtual so that a
// service object over keys held elsewhere (TZeXMemCsp) can answer them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <openssl/asn1.h>
#include <openssl/evp.h>

#include "zex/digest.h"
#include "zex/status.h"

class TCPrivateEVPKey;
class TZeX509;
class TZeXSign;

class TZeX509Csp {
 public:
  TZeX509Csp();
  TZeX509Csp(const TZeX509Csp&) = delete;
  TZeX509Csp& operator=(const TZeX509Csp&) = delete;
  virtual ~TZeX509Csp();

  // ---- Keys and certificates of the container ----
  // The current signature key; null when the container has none.
  virtual TCPrivateEVPKey* signPrivateKey();
  // The private key whose certificate has this subject key identifier (null:
  // the current signature key); null when there is none.
  virtual TCPrivateEVPKey* findPrivateKey(const ASN1_OCTET_STRING* keyId);
  // The current own certificate, bound to this service object; null when none.
  virtual TZeX509* getSelfCrt();
  // Stores a copy of the certificate in the container (replacing one with the
  // same key identifier when asked); 0 or the container's status.
  virtual ZEXSTATUS putStorageCertificate(TZeX509* certificate, bool replace);

  // ---- Hash-then-sign with a key of the container ----
  // Binds the hash-then-sign context to key (null: the current signature key)
  // and, with initHash, starts the digest that goes with it.
  ZEXSTATUS init_sign(EVP_PKEY* key, bool initHash);
  ZEXSTATUS update_hesh(const void* data, size_t length);
  // Finishes the digest; *length: the room of out in, the digest length out.
  bool final_hesh(uint8_t* out, size_t* length);
  // Signs a digest with the bound key into the signature record.
  ZEXSTATUS sign_hesh(const uint8_t* hash, size_t length, TZeXSign& signature);
  ZEXSTATUS verify_hesh(const uint8_t* hash, size_t length, const TZeXSign& signature);
  TZeXEVP_MD& evp_md() { return evpMd_; }

  // notBefore of a new certificate: a time on the current calendar day
  // becomes the current time, unless switched off.
  static time_t ajustCertNBDate(time_t t);
  static void set_noAjTime(bool off);

 private:
  TZeXEVP_MD evpMd_;
};
