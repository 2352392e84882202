// Writes the crypto-parameter template the C program generates keys from:
// one DSTU 4145 parameter set (curve M257) and profile 5, whose description
// asks for the owner's common name. Usage: c_test_template <file>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>

#include "reg_testkit.h"
#include "zex/ZeX509GenParams.h"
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
  TZeX509GenParams params;
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  const ze::X509AlgorPtr alg = regtest::keyAlgorithm(params);
  const bool added = alg != nullptr && t.addParameters(alg.get(), 0, "М257") == ZEX_OK;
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
