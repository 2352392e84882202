// Certificates made on the spot for the tests of keys and key parameters.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// A certificate over key with the given key usage (OpenSSL's configuration
// text), valid from 1700000000, signed by signer with SHA-256.
inline X509* certFor(EVP_PKEY* key, const char* keyUsage, EVP_PKEY* signer) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  ASN1_TIME_set(X509_getm_notBefore(x), 1700000000);
  ASN1_TIME_set(X509_getm_notAfter(x), 1900000000);
  X509_NAME_add_entry_by_NID(X509_get_subject_name(x), NID_commonName, MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Key"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_set_pubkey(x, key);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, keyUsage);
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(x, signer, EVP_sha256());
  return x;
}
