// Signature values and public keys read from outside: the DER OCTET STRING form
// of a DSTU 4145 signature, and a SubjectPublicKeyInfo taken apart and rebuilt.
#include <cstddef>
#include <cstdint>

#include <openssl/x509.h>

#include "zex/digest.h"
#include "zex/zelmar_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t content[ZEX_MAX_SIGNATURE];
  if (size <= sizeof content) TZeXEVP_MD::asn2sign(data, size, content);

  const unsigned char* p = data;
  X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(size));
  if (!pub) return 0;
  if (X509_ALGOR* alg = X509_PUBKEY_getAlg(pub)) {
    getX509_ALGOR_nid(alg);
    int length = 0;
    getX509_ALGOR_data(alg, &length, V_ASN1_SEQUENCE);
    ASN1_OCTET_STRING* key = getX509PublicKey(pub);
    if (key) {
      X509_PUBKEY* rebuilt = make_X509_PUBKEY(alg, ASN1_STRING_get0_data(key), ASN1_STRING_length(key));
      EVP_PKEY_free(X509_PUBKEY_decode(rebuilt));
      X509_PUBKEY_free(rebuilt);
    }
    ASN1_OCTET_STRING_free(key);
  }
  EVP_PKEY_free(X509_PUBKEY_decode(pub));
  X509_PUBKEY_free(pub);
  return 0;
}
