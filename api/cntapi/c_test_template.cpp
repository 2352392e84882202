// Writes the crypto-parameter template the C program generates keys from:
// one DSTU 4145 parameter set (curve M257) and profile 5, whose description
// asks for the owner's common name. Usage: c_test_template <file>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>

#include "zex/objects.h"
#include "zex/p12Template.h"
#include "zex/zelmar_engine.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <template file>\n", argv[0]);
    return 2;
  }
  zexCreateSystemObjects();
  ZeX_OSSLInit();
  TZeXP12Template t;
  X509_ALGOR* alg = X509_ALGOR_new();
  X509_ALGOR_set0(alg, OBJ_nid2obj(NID_dstu4145le), V_ASN1_OBJECT, OBJ_nid2obj(NID_uacurve6));
  const bool added = t.addParameters(alg, 0, "М257") == ZEX_OK;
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
