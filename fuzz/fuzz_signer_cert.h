// A fixed self-signed EC certificate that the response fuzz targets check
// signatures against, and the core's one-time start.
#pragma once

#include <openssl/ec.h>
#include <openssl/x509.h>

#include "zex/ZeX509.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

inline TZeX509* fuzzSignerCert() {
  static TZeX509* cert = [] {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_sign(x, key, EVP_sha256());
    EVP_PKEY_free(key);
    return new TZeX509(x);
  }();
  return cert;
}

inline void fuzzStartCore() {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  (void)started;
}
