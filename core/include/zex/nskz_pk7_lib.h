// The system's own PKCS#7 signed envelope ("NSPKCS7"): a signed-data whose
// signers are named by the subject key identifier of their certificates, whose
// digest algorithm may be NULL, and whose data content may carry one extra
// octet string (the tag data). It carries a PKCS#10 request, a revoked entry
// or the bytes of an own message.
//
// All structures are OpenSSL item templates; the functions below work on the
// raw structures and follow OpenSSL's conventions (1 / 0 / -1, null).
#pragma once

#include <cstdio>

#include <openssl/asn1t.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "zex/status.h"

struct r_pkcs7_st;

// Digest algorithm of a signer: NULL (type 0) or [0] an AlgorithmIdentifier (type 1).
typedef struct nskz_digest_st {
  int type;
  union {
    ASN1_NULL* null;
    X509_ALGOR* alg;
  } value;
} NSKZ_DIGEST;

typedef struct r_pkcs7_signer_info_st {
  ASN1_INTEGER* version;
  ASN1_OCTET_STRING* subjectKeyIdentifier;
  NSKZ_DIGEST* digest_alg;
  STACK_OF(X509_ATTRIBUTE) * auth_attr;
  X509_ALGOR* sign_alg;
  ASN1_OCTET_STRING* enc_digest;
  STACK_OF(X509_ATTRIBUTE) * unauth_attr;
  EVP_PKEY* pkey;  // the key that is to sign it; never encoded
} NSKZ_PKCS7_SIGNER_INFO;

SKM_DEFINE_STACK_OF(NSKZ_PKCS7_SIGNER_INFO, NSKZ_PKCS7_SIGNER_INFO, NSKZ_PKCS7_SIGNER_INFO)

// Data content: the content type again, the carried value and the tag data.
typedef struct r_pkcs7_int_st {
  ASN1_OBJECT* type;
  ASN1_TYPE* data;
  ASN1_OCTET_STRING* tag;
} NSKZ_PKCS7_INT;

typedef struct r_pkcs7_signed_st {
  ASN1_INTEGER* version;
  STACK_OF(X509_ALGOR) * md_algs;
  struct r_pkcs7_st* contents;
  STACK_OF(X509) * cert;
  STACK_OF(NSKZ_PKCS7_SIGNER_INFO) * signer_info;
} NSKZ_PKCS7_SIGNED;

typedef struct r_pkcs7_st {
  ASN1_OBJECT* type;
  union {
    void* ptr;
    NSKZ_PKCS7_INT* int_data;
    NSKZ_PKCS7_SIGNED* sign;
    ASN1_TYPE* other;
  } d;
} NSKZ_PKCS7;

// PEM label of the envelope.
inline constexpr const char* NSKZ_PEM_LABEL = "NSPKCS7";

extern "C" {

DECLARE_ASN1_FUNCTIONS(NSKZ_DIGEST)
DECLARE_ASN1_FUNCTIONS(NSKZ_PKCS7_INT)
DECLARE_ASN1_FUNCTIONS(NSKZ_PKCS7_SIGNED)
DECLARE_ASN1_FUNCTIONS(NSKZ_PKCS7_SIGNER_INFO)
DECLARE_ASN1_FUNCTIONS(NSKZ_PKCS7)
DECLARE_ASN1_DUP_FUNCTION(NSKZ_PKCS7)

NSKZ_PKCS7* d2i_NSKZ_PKCS7_fp(FILE* fp, NSKZ_PKCS7** out);
int i2d_NSKZ_PKCS7_fp(FILE* fp, const NSKZ_PKCS7* p7);
NSKZ_PKCS7* d2i_NSKZ_PKCS7_bio(BIO* bio, NSKZ_PKCS7** out);
int i2d_NSKZ_PKCS7_bio(BIO* bio, const NSKZ_PKCS7* p7);
NSKZ_PKCS7* PEM_read_bio_NSKZ_PKCS7(BIO* bio, NSKZ_PKCS7** out, pem_password_cb* cb, void* u);
int PEM_write_bio_NSKZ_PKCS7(BIO* bio, const NSKZ_PKCS7* p7);
NSKZ_PKCS7* PEM_read_NSKZ_PKCS7(FILE* fp, NSKZ_PKCS7** out, pem_password_cb* cb, void* u);
int PEM_write_NSKZ_PKCS7(FILE* fp, const NSKZ_PKCS7* p7);

// ---- the raw structures ----
int NSKZ_PKCS7_set_type(NSKZ_PKCS7* p7, int nid);
int NSKZ_PKCS7_set_content(NSKZ_PKCS7* p7, NSKZ_PKCS7* inner);
int NSKZ_PKCS7_content_new(NSKZ_PKCS7* p7, int nid);
NSKZ_PKCS7_SIGNED* NSKZ_PKCS7_get_signed(const NSKZ_PKCS7* p7);
STACK_OF(NSKZ_PKCS7_SIGNER_INFO) * NSKZ_PKCS7_get_signer_info(const NSKZ_PKCS7* p7);
NSKZ_PKCS7_SIGNER_INFO* NSKZ_PKCS7_signer_at(const NSKZ_PKCS7_SIGNED* s, int index);
int getNSKZNumOfSign(const NSKZ_PKCS7* p7);
STACK_OF(X509) * NSKZ_PKCS7_get_certs(const NSKZ_PKCS7* p7);
X509* NSKZ_PKCS7_get_cert(const NSKZ_PKCS7* p7, int index, int copy);
// Takes the certificate over when it is added (1); 0: not added, the caller keeps it.
int NSKZ_PKCS7_add_certificate(NSKZ_PKCS7* p7, X509* x);
NSKZ_PKCS7_SIGNER_INFO* NSKZ_PKCS7_find_signer_by_keyid(STACK_OF(NSKZ_PKCS7_SIGNER_INFO) * sis,
                                                        const ASN1_OCTET_STRING* keyId);
NSKZ_PKCS7_SIGNER_INFO* NSKZ_PKCS7_find_signer(const NSKZ_PKCS7_SIGNED* s, X509* x);
int NSKZ_PKCS7_SIGNER_INFO_set(NSKZ_PKCS7_SIGNER_INFO* si, X509* x, EVP_PKEY* key, const EVP_MD* md);
int NSKZ_PKCS7_add_signer(NSKZ_PKCS7* p7, NSKZ_PKCS7_SIGNER_INFO* si);
NSKZ_PKCS7_SIGNER_INFO* NSKZ_PKCS7_add_signature(NSKZ_PKCS7* p7, X509* x, EVP_PKEY* key, const EVP_MD* md);
int NSKZ_PKCS7_dataFinal(NSKZ_PKCS7_SIGNED* s);
int NSKZ_PKCS7_signatureVerify(NSKZ_PKCS7_SIGNED* s, NSKZ_PKCS7_SIGNER_INFO* si, X509* x);
// Data octets of the content (see the header comment of the .cpp); null when none.
ASN1_STRING* NSKZ_PKCS7_get_data(const NSKZ_PKCS7_SIGNED* s);
int NSKZ_PKCS7_set_data(NSKZ_PKCS7_SIGNED* s, const void* data, int length);
int NSKZ_PKCS7_get_tag_data(const NSKZ_PKCS7_SIGNED* s, void* buffer, int* length);
int NSKZ_PKCS7_set_tag_data(NSKZ_PKCS7_SIGNED* s, const void* data, int length);

// ---- envelopes ----
NSKZ_PKCS7* newNSKZSignedReq(X509_REQ* req);
NSKZ_PKCS7* newNSKZRevReq(X509_REVOKED* entry);
NSKZ_PKCS7* newNSKZMessage(const void* data, int length);
int signNSKZRequestEx(NSKZ_PKCS7* p7, X509* x, EVP_PKEY* key, const EVP_MD* md, int addCert);
ZEXSTATUS verifyNSKZRequest(NSKZ_PKCS7* p7, X509* x);
ASN1_STRING* getNSKZData(const NSKZ_PKCS7* p7);
X509_REQ* getNSKZReq(const NSKZ_PKCS7* p7);
X509_REVOKED* getNSKZRevoked(const NSKZ_PKCS7* p7);
// A signed envelope made from the signer of a standard PKCS#7 signed-data; not signed again.
NSKZ_PKCS7* createNSKZRequest(const ASN1_OCTET_STRING* data, X509* x, PKCS7_SIGNER_INFO* si);

}  // extern "C"
