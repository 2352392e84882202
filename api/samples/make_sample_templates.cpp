// Writes the sample crypto-parameter templates that ship with the libraries:
//   dstu4145-m257-gost34311.pft  DSTU 4145 on the 257-bit curve, GOST 34.311 hash
//   dstu4145-m431-dstu7564.pft   DSTU 4145 on the 431-bit curve, for the DSTU 7564 hash
//                                (chosen by the library's "alwaysDSTU7564" setting)
//   ecdsa-p256.pft               ECDSA on P-256 with SHA-256
// Each holds one parameter set and profile 5 (a natural person) whose request
// parameters are the common name (required) and the EDRPOU code (optional).
// Usage: make_sample_templates <output folder>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/p12Template.h"
#include "zex/zelmar_engine.h"

namespace {

constexpr int kProfile = 5;
constexpr char kProfileCaption[] = "Фізична особа";
constexpr char kParamsJson[] =
    "{\"pf_Person\": {\"caption\": \"Фізична особа\", \"fields\": ["
    "{\"name\": \"COMMON_NAME\", \"caption\": \"Ім'я\"},"
    "{\"name\": \"EDRPOU\", \"caption\": \"ЄДРПОУ\", \"optional\": \"yes\"}]}}";

struct Sample {
  const char* file;
  const char* caption;
  void (*choose)(TZeX509GenParams&);
};

const Sample kSamples[] = {
    {"dstu4145-m257-gost34311.pft", "ДСТУ 4145, М257, ГОСТ 34.311",
     [](TZeX509GenParams& p) { p.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le); }},
    {"dstu4145-m431-dstu7564.pft", "ДСТУ 4145, М431, ДСТУ 7564",
     [](TZeX509GenParams& p) { p.setDSTUNamedCurve(NID_uacurve9, zexNid(zexobj::k_dstu4145le)); }},
    {"ecdsa-p256.pft", "ECDSA, P-256, SHA-256", [](TZeX509GenParams& p) { p.setECDSANamedCurve(NID_X9_62_prime256v1); }},
};

// The algorithm identifier, with its domain parameters, of a key made with
// the parameters: what a template's parameter set carries.
X509_ALGOR* keyAlgorithm(const TZeX509GenParams& params) {
  TCPrivateEVPKey key;
  if (!key.generate(params)) return nullptr;
  X509_PUBKEY* pub = nullptr;
  if (X509_PUBKEY_set(&pub, key.get(false)) != 1) return nullptr;
  ze::X509PubkeyPtr owned(pub);
  X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, pub);
  return alg != nullptr ? X509_ALGOR_dup(alg) : nullptr;
}

bool writeSample(const std::string& folder, const Sample& s) {
  TZeX509GenParams params;
  s.choose(params);
  TZeXP12Template t;
  ze::X509AlgorPtr alg(keyAlgorithm(params));
  if (!alg || t.addParameters(alg.get(), 0, s.caption) != ZEX_OK) return false;
  if (t.addProfile(kProfile, kProfileCaption, "0", "0") == nullptr ||
      t.setProfileParamsDescriptor(kProfile, kParamsJson) != 1)
    return false;
  return saveP12Template((folder + "/" + s.file).c_str(), t) == ZEX_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  zexCreateSystemObjects();
  ZeX_OSSLInit();
  for (const Sample& s : kSamples) {
    if (!writeSample(argv[1], s)) {
      std::fprintf(stderr, "cannot write the template %s\n", s.file);
      return 1;
    }
  }
  return 0;
}
