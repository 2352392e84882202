// DSTU 4145 parameters from outside bytes: decode, read as domain parameters,
// encode again; and the same bytes as an algorithm identifier and a GOST key.
#include <cstddef>
#include <cstdint>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include "zex/dstu_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const long len = static_cast<long>(size);

  const unsigned char* p = data;
  if (DSTU_AlgorithmParameters* params = d2i_DSTU_AlgorithmParameters(nullptr, &p, len)) {
    for (int nid : {NID_dstu4145le, NID_dstu4145be}) {
      TCDSTUDomainPars pars;
      pars.fromDSTU_KEYS(params, nid);
    }
    unsigned char* der = nullptr;
    const int n = i2d_DSTU_AlgorithmParameters(params, &der);
    if (n > 0) OPENSSL_free(der);
    DSTU_AlgorithmParameters_free(params);
  }

  p = data;
  if (X509_ALGOR* alg = d2i_X509_ALGOR(nullptr, &p, len)) {
    if (DSTU_KEYS* keys = dstu_alg_decode(alg)) {
      X509_ALGOR* back = dstu_alg_encode(keys);
      X509_ALGOR_free(back);
      DSTU_KEYS_free(keys);
    }
    X509_ALGOR_free(alg);
  }

  p = data;
  GOST28147_KEY_free(d2i_GOST28147_KEY(nullptr, &p, len));
  return 0;
}
