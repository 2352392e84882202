// Owning smart pointers for OpenSSL handles: each alias pairs a handle type
// with the function that frees it, so a member or local that owns a handle
// says so in its type and frees it on every path. Handles that may hold
// secrets (big numbers, EC points, private keys' octets) use the clearing
// free functions.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace ze {

// A unique_ptr deleter that calls an OpenSSL free function; null is never
// passed on, so free functions that do not accept null are safe too.
template <auto FreeFn>
struct OsslFree {
  template <typename T>
  void operator()(T* p) const {
    if (p != nullptr) FreeFn(p);
  }
};

template <typename T, auto FreeFn>
using OsslPtr = std::unique_ptr<T, OsslFree<FreeFn>>;

namespace ossl_detail {
inline void freeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
inline void freeCrlStack(STACK_OF(X509_CRL) * s) { sk_X509_CRL_pop_free(s, X509_CRL_free); }
inline void freeExtStack(STACK_OF(X509_EXTENSION) * s) {
  sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free);
}
inline void freeObjStack(STACK_OF(ASN1_OBJECT) * s) { sk_ASN1_OBJECT_pop_free(s, ASN1_OBJECT_free); }
inline void freeAttrStack(STACK_OF(X509_ATTRIBUTE) * s) { sk_X509_ATTRIBUTE_pop_free(s, X509_ATTRIBUTE_free); }
inline void freeOctetClear(ASN1_OCTET_STRING* s) {
  // The string's bytes may be a private scalar: wipe before freeing.
  if (s->data != nullptr && s->length > 0) OPENSSL_cleanse(s->data, static_cast<size_t>(s->length));
  ASN1_OCTET_STRING_free(s);
}
inline void closeFile(FILE* f) { std::fclose(f); }
}  // namespace ossl_detail

// Keys and contexts.
using EvpPkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpCipherCtxPtr = OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using EcKeyPtr = OsslPtr<EC_KEY, EC_KEY_free>;
using EcGroupPtr = OsslPtr<EC_GROUP, EC_GROUP_free>;
using EcPointPtr = OsslPtr<EC_POINT, EC_POINT_clear_free>;
using BnPtr = OsslPtr<BIGNUM, BN_clear_free>;
using BnCtxPtr = OsslPtr<BN_CTX, BN_CTX_free>;

// Certificates, lists and their parts.
using X509Ptr = OsslPtr<X509, X509_free>;
using X509CrlPtr = OsslPtr<X509_CRL, X509_CRL_free>;
using X509ReqPtr = OsslPtr<X509_REQ, X509_REQ_free>;
using X509NamePtr = OsslPtr<X509_NAME, X509_NAME_free>;
using X509ExtPtr = OsslPtr<X509_EXTENSION, X509_EXTENSION_free>;
using X509AlgorPtr = OsslPtr<X509_ALGOR, X509_ALGOR_free>;
using X509PubkeyPtr = OsslPtr<X509_PUBKEY, X509_PUBKEY_free>;
using X509StorePtr = OsslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509StackPtr = OsslPtr<STACK_OF(X509), ossl_detail::freeX509Stack>;
using X509CrlStackPtr = OsslPtr<STACK_OF(X509_CRL), ossl_detail::freeCrlStack>;
using X509ExtStackPtr = OsslPtr<STACK_OF(X509_EXTENSION), ossl_detail::freeExtStack>;
using ExtKeyUsagePtr = OsslPtr<EXTENDED_KEY_USAGE, ossl_detail::freeObjStack>;
using X509AttrStackPtr = OsslPtr<STACK_OF(X509_ATTRIBUTE), ossl_detail::freeAttrStack>;
using GeneralNamesPtr = OsslPtr<GENERAL_NAMES, GENERAL_NAMES_free>;
using AuthKeyIdPtr = OsslPtr<AUTHORITY_KEYID, AUTHORITY_KEYID_free>;
using BasicConstraintsPtr = OsslPtr<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;

// ASN.1 values.
using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1IntegerPtr = OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1OctetPtr = OsslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using Asn1OctetClearPtr = OsslPtr<ASN1_OCTET_STRING, ossl_detail::freeOctetClear>;
using Asn1BitStringPtr = OsslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using Asn1StringPtr = OsslPtr<ASN1_STRING, ASN1_STRING_free>;
using Asn1TimePtr = OsslPtr<ASN1_TIME, ASN1_TIME_free>;
using Asn1TypePtr = OsslPtr<ASN1_TYPE, ASN1_TYPE_free>;

// Containers and messages.
using BioPtr = OsslPtr<BIO, BIO_free_all>;
using Pkcs7Ptr = OsslPtr<PKCS7, PKCS7_free>;
using Pkcs12Ptr = OsslPtr<PKCS12, PKCS12_free>;
using Pkcs12SafeBagPtr = OsslPtr<PKCS12_SAFEBAG, PKCS12_SAFEBAG_free>;
using Pkcs8InfoPtr = OsslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using OcspRequestPtr = OsslPtr<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspResponsePtr = OsslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;

// C stdio files (opened by our own path helpers).
using FilePtr = OsslPtr<FILE, ossl_detail::closeFile>;

// Buffers OpenSSL allocates for its callers (DER encodings, number texts),
// freed with OPENSSL_free, and further handles the X.509 objects own for a
// while: single items taken out of names, general names and attribute lists.
namespace ossl_detail {
inline void freeMem(void* p) { OPENSSL_free(p); }
}  // namespace ossl_detail
template <typename T = unsigned char>
using OsslMemPtr = OsslPtr<T, ossl_detail::freeMem>;
using OsslBytesPtr = OsslMemPtr<unsigned char>;
using OsslCharPtr = OsslMemPtr<char>;
using X509RevokedPtr = OsslPtr<X509_REVOKED, X509_REVOKED_free>;
using X509AttrPtr = OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using X509NameEntryPtr = OsslPtr<X509_NAME_ENTRY, X509_NAME_ENTRY_free>;
using GeneralNamePtr = OsslPtr<GENERAL_NAME, GENERAL_NAME_free>;
using DistPointPtr = OsslPtr<DIST_POINT, DIST_POINT_free>;
using CrlDistPointsPtr = OsslPtr<CRL_DIST_POINTS, CRL_DIST_POINTS_free>;
using CertPoliciesPtr = OsslPtr<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free>;
using EmailStackPtr = OsslPtr<STACK_OF(OPENSSL_STRING), X509_email_free>;
using ConfPtr = OsslPtr<CONF, NCONF_free>;
using OcspCertIdPtr = OsslPtr<OCSP_CERTID, OCSP_CERTID_free>;

namespace ossl_detail {
inline void freePkcs7Stack(STACK_OF(PKCS7) * s) { sk_PKCS7_pop_free(s, PKCS7_free); }
inline void freeSafeBagStack(STACK_OF(PKCS12_SAFEBAG) * s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
}  // namespace ossl_detail

// Bytes OpenSSL allocated that may hold a secret (the DER of a private key):
// wiped over the length the deleter was given before they are freed.
struct OsslClearFree {
  size_t length = 0;
  void operator()(unsigned char* p) const {
    if (p != nullptr) OPENSSL_clear_free(p, length);
  }
};
using OsslClearBytesPtr = std::unique_ptr<unsigned char, OsslClearFree>;

// Lists of a PKCS#12 image.
using Pkcs7StackPtr = OsslPtr<STACK_OF(PKCS7), ossl_detail::freePkcs7Stack>;
using Pkcs12SafeBagStackPtr = OsslPtr<STACK_OF(PKCS12_SAFEBAG), ossl_detail::freeSafeBagStack>;

// Puts a value into a member of an OpenSSL structure, which frees its members
// itself; the member's former value is freed here.
template <typename T, auto FreeFn>
void setOwned(T*& member, OsslPtr<T, FreeFn> value) {
  OsslPtr<T, FreeFn> former(member);
  member = value.release();
}

}  // namespace ze
