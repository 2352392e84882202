// The shared test PKI's root for harnesses that sign: its certificate and its
// DSTU 4145 private key, read where they stand, in a service object of their
// own. Signatures made with it verify in every later process, so signed seeds
// stay valid from run to run.
#pragma once

#include <openssl/err.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "zex/ZeX509.h"
#include "zex/ZeXMemCsp.h"

#ifndef ZE_SHARED_DIR
#define ZE_SHARED_DIR "../shared"
#endif

inline std::vector<unsigned char> fuzzSample(const char* name) {
  std::ifstream f(std::string(ZE_SHARED_DIR) + "/vectors/samples/" + name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

struct FuzzTestRoot {
  std::vector<unsigned char> der;
  std::unique_ptr<TZeX509> cert;
  TZeXMemCsp csp;

  // False when the samples are missing or the key does not load (no engine).
  bool load() {
    der = fuzzSample("testpki-root.cer");
    const std::vector<unsigned char> d = fuzzSample("testpki-root-privkey-le.bin");
    if (der.empty() || d.size() != 32) return false;
    cert = std::make_unique<TZeX509>(der.data(), static_cast<int>(der.size()));
    if (cert->getCert() == nullptr) return false;
    // The raw private value in the root's own domain parameters.
    X509_ALGOR* alg = nullptr;
    X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_get_X509_PUBKEY(cert->getCert()));
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR_get0(&obj, &ptype, &pval, alg);
    auto* priv = static_cast<unsigned char*>(OPENSSL_malloc(d.size()));
    std::copy(d.begin(), d.end(), priv);
    PKCS8_PRIV_KEY_INFO* p8 = PKCS8_PRIV_KEY_INFO_new();
    PKCS8_pkey_set0(p8, OBJ_dup(obj), 0, ptype, ASN1_STRING_dup(static_cast<const ASN1_STRING*>(pval)), priv,
                    static_cast<int>(d.size()));
    EVP_PKEY* key = EVP_PKCS82PKEY(p8);
    PKCS8_PRIV_KEY_INFO_free(p8);
    ERR_clear_error();
    if (key == nullptr) return false;
    csp.addKey(key, cert->getSubjectKeyIdRef());
    csp.certificates().addCert(cert.get(), true);
    cert->setCSP(&csp);
    return true;
  }
};
