// Writes the crypto-parameter template the C program generates keys from:
// one DSTU 4145 parameter set (curve M257) and profile 5, whose description
// asks for the owner's common name. Usage: c_test_template <file>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>

#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/objects.h"
#include "zex/p12Template.h"
#include "zex/zelmar_engine.h"

namespace {

// The algorithm identifier, with its domain parameters, of a DSTU 4145 key on the curve.
X509_ALGOR* dstuAlgorithm(int curve) {
  TZeX509GenParams params;
  params.setDSTUNamedCurve(curve, NID_dstu4145le);
  TCPrivateEVPKey key;
  if (!key.generate(params)) return nullptr;
  X509_PUBKEY* pub = nullptr;
  if (X509_PUBKEY_set(&pub, key.get(false)) != 1) return nullptr;
  X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, pub);
  X509_ALGOR* copy = alg != nullptr ? X509_ALGOR_dup(alg) : nullptr;
  X509_PUBKEY_free(pub);
  return copy;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <template file>\n", argv[0]);
    return 2;
  }
  zexCreateSystemObjects();
  ZeX_OSSLInit();
  TZeXP12Template t;
  X509_ALGOR* alg = dstuAlgorithm(NID_uacurve6);
  const bool added = alg != nullptr && t.addParameters(alg, 0, "М257") == ZEX_OK;
  X509_ALGOR_free(alg);
  static const char kJson[] =
      "{\"pf_Person\": {\"caption\": \"Фізична особа\", \"fields\": ["
      "{\"name\": \"COMMON_NAME\", \"caption\": \"Ім'я\"},"
      "{\"name\": \"EDRPOU\", \"caption\": \"ЄДРПОУ\", \"optional\": \"yes\"}]}}";
  if (!added || t.addProfile(5, "Фізична особа", "0", "0") == nullptr || t.setProfileParamsDescriptor(5, kJson) != 1 ||
      saveP12Template(argv[1], t) != ZEX_OK) {
    std::fprintf(stderr, "cannot write the template\n");
    return 1;
  }
  return 0;
}
