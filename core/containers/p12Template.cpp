// Crypto-parameter templates.
#include "zex/p12Template.h"

#include <openssl/asn1t.h>
#include <openssl/objects.h>

extern "C" {

ASN1_SEQUENCE(PKCS12_CRYPTO_PARS) = {
  ASN1_SIMPLE(PKCS12_CRYPTO_PARS, id, ASN1_OBJECT),
  ASN1_SIMPLE(PKCS12_CRYPTO_PARS, parameters, X509_ALGOR),
  ASN1_OPT(PKCS12_CRYPTO_PARS, caption, ASN1_UTF8STRING),
} ASN1_SEQUENCE_END(PKCS12_CRYPTO_PARS)

IMPLEMENT_ASN1_FUNCTIONS(PKCS12_CRYPTO_PARS)

}  // extern "C"

TCString getCryptoParsCaption(const PKCS12_CRYPTO_PARS* set) {
  if (set == nullptr) return {};
  if (set->caption != nullptr && ASN1_STRING_length(set->caption) > 0)
    return TCString(reinterpret_cast<const char*>(ASN1_STRING_get0_data(set->caption)),
                    static_cast<size_t>(ASN1_STRING_length(set->caption)));
  const int idNid = OBJ_obj2nid(set->id);
  if (idNid != NID_undef) return TCString(OBJ_nid2ln(idNid));
  if (set->parameters != nullptr) {
    const ASN1_OBJECT* alg = nullptr;
    X509_ALGOR_get0(&alg, nullptr, nullptr, set->parameters);
    const int algNid = OBJ_obj2nid(alg);
    if (algNid != NID_undef) return TCString(OBJ_nid2ln(algNid));
  }
  return {};
}
