// The own signed envelope: item templates and the operations on the raw
// structures.
//
// The data of a data content is what OpenSSL keeps for the ANY value: the whole
// encoding of a SEQUENCE or SET (so a carried request is its own DER), the
// contents octets of other string-like values.
#include "zex/nskz_pk7_lib.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <utility>
#include <vector>

#include "zex/digest.h"
#include "zex/ossl_ptr.h"
#include "zex/zelmar_engine.h"

namespace {

// A new signer info starts with the NULL digest choice; its key goes with it.
int signerInfoCb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  // OpenSSL calls this at several points of an item's life; operations not handled here return 1,
  // which lets the work go on.
  auto* si = reinterpret_cast<NSKZ_PKCS7_SIGNER_INFO*>(*pval);
  if (operation == ASN1_OP_NEW_POST) {
    // The templates have already created digest_alg by now, but a fresh CHOICE has no alternative
    // selected. Type 0 is the first entry of the NSKZ_DIGEST template, and type and value must be
    // set together. Returning 0 makes the creation of the signer fail.
    si->digest_alg->type = 0;
    si->digest_alg->value.null = ASN1_NULL_new();
    return si->digest_alg->value.null != nullptr ? 1 : 0;
  }
  // pkey is not in the item template, so the generated free function would leave it behind. It may
  // be null, which EVP_PKEY_free accepts.
  if (operation == ASN1_OP_FREE_POST) EVP_PKEY_free(si->pkey);
  return 1;
}

}  // namespace

extern "C" {

// The order of the entries defines the values of type: 0 for the bare NULL, 1 for an algorithm
// under an explicit [0] tag. signerInfoCb, setDigestAlg, signOne and the verification use these
// numbers directly.
ASN1_CHOICE(NSKZ_DIGEST) = {
    ASN1_SIMPLE(NSKZ_DIGEST, value.null, ASN1_NULL),
    ASN1_EXP(NSKZ_DIGEST, value.alg, X509_ALGOR, 0),
} ASN1_CHOICE_END(NSKZ_DIGEST)

ASN1_SEQUENCE(NSKZ_PKCS7_INT) = {
    ASN1_SIMPLE(NSKZ_PKCS7_INT, type, ASN1_OBJECT),
    ASN1_EXP(NSKZ_PKCS7_INT, data, ASN1_ANY, 0),
    ASN1_OPT(NSKZ_PKCS7_INT, tag, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(NSKZ_PKCS7_INT)

ASN1_SEQUENCE_cb(NSKZ_PKCS7_SIGNER_INFO, signerInfoCb) = {
    ASN1_SIMPLE(NSKZ_PKCS7_SIGNER_INFO, version, ASN1_INTEGER),
    ASN1_EXP(NSKZ_PKCS7_SIGNER_INFO, subjectKeyIdentifier, ASN1_OCTET_STRING, 0),
    ASN1_SIMPLE(NSKZ_PKCS7_SIGNER_INFO, digest_alg, NSKZ_DIGEST),
    ASN1_IMP_SEQUENCE_OF_OPT(NSKZ_PKCS7_SIGNER_INFO, auth_attr, X509_ATTRIBUTE, 0),
    ASN1_SIMPLE(NSKZ_PKCS7_SIGNER_INFO, sign_alg, X509_ALGOR),
    ASN1_SIMPLE(NSKZ_PKCS7_SIGNER_INFO, enc_digest, ASN1_OCTET_STRING),
    ASN1_IMP_SET_OF_OPT(NSKZ_PKCS7_SIGNER_INFO, unauth_attr, X509_ATTRIBUTE, 1),
} ASN1_SEQUENCE_END_cb(NSKZ_PKCS7_SIGNER_INFO, NSKZ_PKCS7_SIGNER_INFO)

DECLARE_ASN1_ITEM(NSKZ_PKCS7)

ASN1_SEQUENCE(NSKZ_PKCS7_SIGNED) = {
    ASN1_SIMPLE(NSKZ_PKCS7_SIGNED, version, ASN1_INTEGER),
    ASN1_SET_OF(NSKZ_PKCS7_SIGNED, md_algs, X509_ALGOR),
    ASN1_SIMPLE(NSKZ_PKCS7_SIGNED, contents, NSKZ_PKCS7),
    ASN1_IMP_SEQUENCE_OF_OPT(NSKZ_PKCS7_SIGNED, cert, X509, 0),
    ASN1_SET_OF(NSKZ_PKCS7_SIGNED, signer_info, NSKZ_PKCS7_SIGNER_INFO),
} ASN1_SEQUENCE_END(NSKZ_PKCS7_SIGNED)

ASN1_ADB_TEMPLATE(nskz_p7default) = ASN1_EXP_OPT(NSKZ_PKCS7, d.other, ASN1_ANY, 0);

ASN1_ADB(NSKZ_PKCS7) = {
    ADB_ENTRY(NID_pkcs7_data, ASN1_EXP_OPT(NSKZ_PKCS7, d.int_data, NSKZ_PKCS7_INT, 0)),
    ADB_ENTRY(NID_pkcs7_signed, ASN1_EXP_OPT(NSKZ_PKCS7, d.sign, NSKZ_PKCS7_SIGNED, 0)),
} ASN1_ADB_END(NSKZ_PKCS7, 0, type, 0, &nskz_p7default_tt, NULL);

// type has to come before the content, since the decoder needs it to choose the content's
// template.
ASN1_SEQUENCE(NSKZ_PKCS7) = {
    ASN1_SIMPLE(NSKZ_PKCS7, type, ASN1_OBJECT),
    ASN1_ADB_OBJECT(NSKZ_PKCS7),
} ASN1_SEQUENCE_END(NSKZ_PKCS7)

IMPLEMENT_ASN1_FUNCTIONS(NSKZ_DIGEST)
IMPLEMENT_ASN1_FUNCTIONS(NSKZ_PKCS7_INT)
IMPLEMENT_ASN1_FUNCTIONS(NSKZ_PKCS7_SIGNED)
IMPLEMENT_ASN1_FUNCTIONS(NSKZ_PKCS7_SIGNER_INFO)
IMPLEMENT_ASN1_FUNCTIONS(NSKZ_PKCS7)
NSKZ_PKCS7* NSKZ_PKCS7_dup(const NSKZ_PKCS7* p7) {
  // The copy is made by encoding and decoding again, so it holds what the templates describe and
  // nothing else. The private keys of signers are not copied, and NSKZ_PKCS7_dataFinal will skip
  // those signers in the copy.
  return static_cast<NSKZ_PKCS7*>(ASN1_item_dup(ASN1_ITEM_rptr(NSKZ_PKCS7), p7));
}

NSKZ_PKCS7* d2i_NSKZ_PKCS7_fp(FILE* fp, NSKZ_PKCS7** out) {
  return static_cast<NSKZ_PKCS7*>(ASN1_item_d2i_fp(ASN1_ITEM_rptr(NSKZ_PKCS7), fp, out));
}
int i2d_NSKZ_PKCS7_fp(FILE* fp, const NSKZ_PKCS7* p7) {
  // Unlike i2d_NSKZ_PKCS7, which returns a length, this returns 1 for success and 0 for failure.
  return ASN1_item_i2d_fp(ASN1_ITEM_rptr(NSKZ_PKCS7), fp, p7);
}
NSKZ_PKCS7* d2i_NSKZ_PKCS7_bio(BIO* bio, NSKZ_PKCS7** out) {
  return static_cast<NSKZ_PKCS7*>(ASN1_item_d2i_bio(ASN1_ITEM_rptr(NSKZ_PKCS7), bio, out));
}
int i2d_NSKZ_PKCS7_bio(BIO* bio, const NSKZ_PKCS7* p7) {
  return ASN1_item_i2d_bio(ASN1_ITEM_rptr(NSKZ_PKCS7), bio, p7);
}

namespace {
// The PEM functions call back through void pointers. These two adapters have exactly that
// signature, because calling a typed function through a cast function pointer would be undefined
// behaviour.
void* d2iEnvelope(void** out, const unsigned char** pp, long length) {
  return d2i_NSKZ_PKCS7(reinterpret_cast<NSKZ_PKCS7**>(out), pp, length);
}
int i2dEnvelope(const void* p7, unsigned char** out) {
  return i2d_NSKZ_PKCS7(static_cast<const NSKZ_PKCS7*>(p7), out);
}
}  // namespace

NSKZ_PKCS7* PEM_read_bio_NSKZ_PKCS7(BIO* bio, NSKZ_PKCS7** out, pem_password_cb* cb, void* u) {
  // cb and u supply the password if the PEM block is encrypted.
  return static_cast<NSKZ_PKCS7*>(
      PEM_ASN1_read_bio(d2iEnvelope, NSKZ_PEM_LABEL, bio, reinterpret_cast<void**>(out), cb, u));
}
int PEM_write_bio_NSKZ_PKCS7(BIO* bio, const NSKZ_PKCS7* p7) {
  // No cipher is passed, so the PEM text is written unencrypted and needs no password callback.
  return PEM_ASN1_write_bio(i2dEnvelope, NSKZ_PEM_LABEL, bio, p7, nullptr, nullptr, 0, nullptr, nullptr);
}
NSKZ_PKCS7* PEM_read_NSKZ_PKCS7(FILE* fp, NSKZ_PKCS7** out, pem_password_cb* cb, void* u) {
  // BIO_NOCLOSE leaves fp open when the BIO goes out of scope; the stream stays the caller's.
  ze::BioPtr bio(BIO_new_fp(fp, BIO_NOCLOSE));
  return bio ? PEM_read_bio_NSKZ_PKCS7(bio.get(), out, cb, u) : nullptr;
}
int PEM_write_NSKZ_PKCS7(FILE* fp, const NSKZ_PKCS7* p7) {
  ze::BioPtr bio(BIO_new_fp(fp, BIO_NOCLOSE));
  return bio ? PEM_write_bio_NSKZ_PKCS7(bio.get(), p7) : 0;
}

// ---------------------------------------------------------------------------
// Raw structures

namespace {
using EnvelopePtr = ze::OsslPtr<NSKZ_PKCS7, NSKZ_PKCS7_free>;
using SignerInfoPtr = ze::OsslPtr<NSKZ_PKCS7_SIGNER_INFO, NSKZ_PKCS7_SIGNER_INFO_free>;
using DataContentPtr = ze::OsslPtr<NSKZ_PKCS7_INT, NSKZ_PKCS7_INT_free>;
using SignedContentPtr = ze::OsslPtr<NSKZ_PKCS7_SIGNED, NSKZ_PKCS7_SIGNED_free>;
using NullPtr = ze::OsslPtr<ASN1_NULL, ASN1_NULL_free>;
using X509AttributePtr = ze::OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;

// Accepts a null envelope and one whose type was cleared; both match no type.
bool isType(const NSKZ_PKCS7* p7, int nid) { return p7 != nullptr && p7->type != nullptr && OBJ_obj2nid(p7->type) == nid; }
// Besides the type it checks that the content is there, so code after a successful test may use
// p7->d.sign directly.
bool isSigned(const NSKZ_PKCS7* p7) { return isType(p7, NID_pkcs7_signed) && p7->d.sign != nullptr; }

const ASN1_OCTET_STRING* certKeyId(X509* x) {
  // The result belongs to the certificate and must not be freed. It is null for a null certificate
  // and for one without the subject key identifier extension.
  if (x == nullptr) return nullptr;
  // Reading the key identifier fills OpenSSL's extension cache first.
  X509_check_purpose(x, -1, -1);
  return X509_get0_subject_key_id(x);
}

// The data content of a signed content, or null.
NSKZ_PKCS7_INT* dataContent(const NSKZ_PKCS7_SIGNED* s) {
  // The union member int_data may be read just when the type is data. It can still be null,
  // because the content is optional.
  if (s == nullptr || !isType(s->contents, NID_pkcs7_data)) return nullptr;
  return s->contents->d.int_data;
}

const EVP_MD* digestByObject(const ASN1_OBJECT* obj) {
  // An OID that OpenSSL has no nid for cannot be looked up. For a known one the digests registered
  // by name come first and the engine's own lookup is the fallback.
  const int nid = OBJ_obj2nid(obj);
  if (nid == NID_undef) return nullptr;
  const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(nid));
  return md != nullptr ? md : zexDigestByNid(nid);
}


void freeContent(NSKZ_PKCS7* p7) {
  // The type tells which union member holds the content, so the content has to be freed before the
  // type is cleared below. Freeing through the wrong member would treat one structure as another.
  if (isType(p7, NID_pkcs7_data))
    ze::setOwned(p7->d.int_data, DataContentPtr());
  else if (isType(p7, NID_pkcs7_signed))
    ze::setOwned(p7->d.sign, SignedContentPtr());
  else
    ze::setOwned(p7->d.other, ze::Asn1TypePtr());
  ze::setOwned(p7->type, ze::Asn1ObjectPtr());
}

// Puts the algorithm into the digest choice as [0]; the former value goes.
void setDigestAlg(NSKZ_DIGEST* choice, ze::X509AlgorPtr alg) {
  // The old value is freed according to the old type, before type changes to 1 and the pointer is
  // replaced.
  if (choice->type == 0)
    ze::setOwned(choice->value.null, NullPtr());
  else
    ze::setOwned(choice->value.alg, ze::X509AlgorPtr());
  choice->type = 1;
  choice->value.alg = alg.release();  // the choice owns it
}
}  // namespace

int NSKZ_PKCS7_set_type(NSKZ_PKCS7* p7, int nid) {
  ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  // OBJ_nid2obj gives an object without any OID bytes for NID_undef, hence the length test. The
  // refusal comes before anything is freed, so p7 keeps its former content.
  if (p7 == nullptr || obj == nullptr || OBJ_length(obj) == 0) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
    return 0;
  }
  // The previous content belongs to the previous type.
  freeContent(p7);
  // The object comes from OpenSSL's own table and ASN1_OBJECT_free leaves such entries alone, so
  // no copy is needed.
  p7->type = obj;
  if (nid == NID_pkcs7_signed) {
    // Version 3 is the starting value; newCarrier sets it to 0, and NSKZ_PKCS7_add_signer sets it
    // to 3 again.
    p7->d.sign = NSKZ_PKCS7_SIGNED_new();
    return p7->d.sign != nullptr && ASN1_INTEGER_set(p7->d.sign->version, 3) ? 1 : 0;
  }
  // Only a data content has the carried-value layout; any other type is
  // written as an opaque value and starts without one.
  if (nid != NID_pkcs7_data) return 1;
  p7->d.int_data = NSKZ_PKCS7_INT_new();
  if (p7->d.int_data == nullptr) return 0;
  // The carried value has a type field of its own, which repeats the data OID of the envelope
  // around it.
  ze::setOwned(p7->d.int_data->type, ze::Asn1ObjectPtr(OBJ_nid2obj(nid)));
  return 1;
}

int NSKZ_PKCS7_set_content(NSKZ_PKCS7* p7, NSKZ_PKCS7* inner) {
  // On a return of 0 nothing was taken over and inner is still the caller's. On success the former
  // contents are freed.
  if (!isSigned(p7)) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
    return 0;
  }
  ze::setOwned(p7->d.sign->contents, EnvelopePtr(inner));  // the envelope takes inner over
  return 1;
}

int NSKZ_PKCS7_content_new(NSKZ_PKCS7* p7, int nid) {
  EnvelopePtr inner(NSKZ_PKCS7_new());
  // The set_content call comes last and refuses before taking inner, so after any failure here
  // inner is still owned by the smart pointer and is freed.
  if (!inner || !NSKZ_PKCS7_set_type(inner.get(), nid) || !NSKZ_PKCS7_set_content(p7, inner.get())) return 0;
  inner.release();  // p7 took it over
  return 1;
}

NSKZ_PKCS7_SIGNED* NSKZ_PKCS7_get_signed(const NSKZ_PKCS7* p7) { return isSigned(p7) ? p7->d.sign : nullptr; }

STACK_OF(NSKZ_PKCS7_SIGNER_INFO) * NSKZ_PKCS7_get_signer_info(const NSKZ_PKCS7* p7) {
  // The list still belongs to the envelope; the caller must not free it.
  return isSigned(p7) ? p7->d.sign->signer_info : nullptr;
}

NSKZ_PKCS7_SIGNER_INFO* NSKZ_PKCS7_signer_at(const NSKZ_PKCS7_SIGNED* s, int index) {
  // The count of a null list is -1, so the upper bound test also covers a missing list.
  if (s == nullptr || index < 0 || index >= sk_NSKZ_PKCS7_SIGNER_INFO_num(s->signer_info)) return nullptr;
  return sk_NSKZ_PKCS7_SIGNER_INFO_value(s->signer_info, index);
}

int getNSKZNumOfSign(const NSKZ_PKCS7* p7) {
  STACK_OF(NSKZ_PKCS7_SIGNER_INFO)* sis = NSKZ_PKCS7_get_signer_info(p7);
  return sis != nullptr ? sk_NSKZ_PKCS7_SIGNER_INFO_num(sis) : 0;
}

STACK_OF(X509) * NSKZ_PKCS7_get_certs(const NSKZ_PKCS7* p7) { return isSigned(p7) ? p7->d.sign->cert : nullptr; }

X509* NSKZ_PKCS7_get_cert(const NSKZ_PKCS7* p7, int index, int copy) {
  STACK_OF(X509)* certs = NSKZ_PKCS7_get_certs(p7);
  if (certs == nullptr || index < 0 || index >= sk_X509_num(certs)) return nullptr;
  X509* x = sk_X509_value(certs, index);
  // With copy set the caller owns the result and has to free it; otherwise the pointer is a view
  // that lives as long as the envelope's list.
  return copy ? X509_dup(x) : x;
}

// On success the list owns x. On a return of 0 x stays with the caller, also when the certificate
// was already there, so callers give up their ownership just after a 1.
int NSKZ_PKCS7_add_certificate(NSKZ_PKCS7* p7, X509* x) {
  if (!isSigned(p7)) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
    return 0;
  }
  if (x == nullptr) return 0;
  NSKZ_PKCS7_SIGNED* s = p7->d.sign;
  // The certificate field is optional and stays null until the first certificate comes.
  if (s->cert == nullptr && (s->cert = sk_X509_new_null()) == nullptr) return 0;
  // A certificate counts as present when both its serial number and its subject name equal those
  // of one in the list.
  for (int i = 0; i < sk_X509_num(s->cert); ++i) {
    X509* have = sk_X509_value(s->cert, i);
    if (ASN1_INTEGER_cmp(X509_get0_serialNumber(have), X509_get0_serialNumber(x)) == 0 &&
        X509_NAME_cmp(X509_get_subject_name(have), X509_get_subject_name(x)) == 0)
      return 0;
  }
  return sk_X509_push(s->cert, x) > 0 ? 1 : 0;
}

NSKZ_PKCS7_SIGNER_INFO* NSKZ_PKCS7_find_signer_by_keyid(STACK_OF(NSKZ_PKCS7_SIGNER_INFO) * sis,
                                                        const ASN1_OCTET_STRING* keyId) {
  if (sis == nullptr || keyId == nullptr) return nullptr;
  // The first match wins. NSKZ_PKCS7_add_signer replaces a signer with the same identifier, but a
  // decoded envelope can bring its own list.
  for (int i = 0; i < sk_NSKZ_PKCS7_SIGNER_INFO_num(sis); ++i) {
    NSKZ_PKCS7_SIGNER_INFO* si = sk_NSKZ_PKCS7_SIGNER_INFO_value(sis, i);
    if (si != nullptr && si->subjectKeyIdentifier != nullptr &&
        ASN1_OCTET_STRING_cmp(si->subjectKeyIdentifier, keyId) == 0)
      return si;
  }
  return nullptr;
}

NSKZ_PKCS7_SIGNER_INFO* NSKZ_PKCS7_find_signer(const NSKZ_PKCS7_SIGNED* s, X509* x) {
  if (s == nullptr) return nullptr;
  // A certificate without a key identifier gives null here and so finds no signer, not even one
  // whose identifier is empty.
  return NSKZ_PKCS7_find_signer_by_keyid(s->signer_info, certKeyId(x));
}

int NSKZ_PKCS7_SIGNER_INFO_set(NSKZ_PKCS7_SIGNER_INFO* si, X509* x, EVP_PKEY* key, const EVP_MD* md) {
  // On failure the signer may be partly filled, so it should be thrown away, as
  // NSKZ_PKCS7_add_signature does. x may not be null and needs a key identifier, because that is
  // how the signer is found again.
  if (si == nullptr || key == nullptr || md == nullptr) return 0;
  if (!ASN1_INTEGER_set(si->version, 3)) return 0;
  const ASN1_OCTET_STRING* id = certKeyId(x);
  if (id == nullptr) return 0;
  if (!ASN1_OCTET_STRING_set(si->subjectKeyIdentifier, id->data, id->length)) return 0;
  ASN1_OBJECT* mdObj = OBJ_nid2obj(EVP_MD_get_type(md));
  if (mdObj == nullptr) return 0;
  ze::X509AlgorPtr digestAlg(X509_ALGOR_new());
  // X509_ALGOR_set0 takes over the object it gets, so each structure receives its own duplicate.
  // The digest algorithm carries explicit NULL parameters.
  if (!digestAlg || !X509_ALGOR_set0(digestAlg.get(), OBJ_dup(mdObj), V_ASN1_NULL, nullptr)) return 0;
  // The signature algorithm is filled with the digest's OID as well, but with its parameters left
  // out.
  if (!X509_ALGOR_set0(si->sign_alg, OBJ_dup(mdObj), V_ASN1_UNDEF, nullptr)) return 0;
  setDigestAlg(si->digest_alg, std::move(digestAlg));
  // The signer keeps a reference of its own to the key.
  EVP_PKEY_up_ref(key);
  ze::setOwned(si->pkey, ze::EvpPkeyPtr(key));
  return 1;
}

int NSKZ_PKCS7_add_signer(NSKZ_PKCS7* p7, NSKZ_PKCS7_SIGNER_INFO* si) {
  if (!isSigned(p7)) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
    return 0;
  }
  if (si == nullptr) return 0;
  NSKZ_PKCS7_SIGNED* s = p7->d.sign;
  // A signed envelope is raised to version 3 here, for example one that newCarrier made with
  // version 0.
  if (!ASN1_INTEGER_set(s->version, 3)) return 0;
  // One signer per key identifier: a new signature replaces the old one.
  if (NSKZ_PKCS7_SIGNER_INFO* old = NSKZ_PKCS7_find_signer_by_keyid(s->signer_info, si->subjectKeyIdentifier);
      old != nullptr && old != si) {
    // Deleting from the list just unlinks the entry and returns it; the smart pointer then frees
    // it together with its key reference.
    SignerInfoPtr replaced(sk_NSKZ_PKCS7_SIGNER_INFO_delete_ptr(s->signer_info, old));
  }
  // Once pushed, si belongs to the list. On a return of 0 the caller still owns it.
  return sk_NSKZ_PKCS7_SIGNER_INFO_push(s->signer_info, si) > 0 ? 1 : 0;
}

NSKZ_PKCS7_SIGNER_INFO* NSKZ_PKCS7_add_signature(NSKZ_PKCS7* p7, X509* x, EVP_PKEY* key, const EVP_MD* md) {
  if (key == nullptr) return nullptr;
  if (md == nullptr) {
    // Without a given digest the key's default is used. Its nid is looked up among the registered
    // digests first and in the engine second, in the same order as digestByObject.
    int nid = 0;
    if (EVP_PKEY_get_default_digest_nid(key, &nid) < 1) return nullptr;
    md = EVP_get_digestbyname(OBJ_nid2sn(nid));
    if (md == nullptr) md = zexDigestByNid(nid);
    if (md == nullptr) {
      ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_DEFAULT_DIGEST);
      return nullptr;
    }
  }
  // The new signer has no signature value yet: enc_digest stays empty until NSKZ_PKCS7_dataFinal
  // runs.
  SignerInfoPtr si(NSKZ_PKCS7_SIGNER_INFO_new());
  if (!si || !NSKZ_PKCS7_SIGNER_INFO_set(si.get(), x, key, md) || !NSKZ_PKCS7_add_signer(p7, si.get()))
    return nullptr;
  return si.release();  // p7's signer list owns it; the caller gets a view
}

namespace {
int signOne(NSKZ_PKCS7_SIGNER_INFO* si, const ASN1_STRING* data) {
  // Returns 1 or -1, never 0. A content that has no data string cannot be signed.
  if (si == nullptr || si->pkey == nullptr || si->enc_digest == nullptr || data == nullptr) return -1;
  // With the NULL alternative, or a digest that cannot be found, md stays null and
  // EVP_DigestSignInit leaves the choice to the key's method.
  const EVP_MD* md = si->digest_alg != nullptr && si->digest_alg->type == 1 && si->digest_alg->value.alg != nullptr
                         ? digestByObject(si->digest_alg->value.alg->algorithm)
                         : nullptr;
  // This is the largest size a signature of this key can have. len starts as the room in the
  // buffer and comes back as the real length, which can be smaller, so just len bytes are stored.
  const int size = EVP_PKEY_get_size(si->pkey);
  if (size <= 0) return -1;
  ze::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  std::vector<unsigned char> sig(static_cast<size_t>(size));
  size_t len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, si->pkey) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, data->data, static_cast<size_t>(data->length)) != 1)
    return -1;
  return ASN1_OCTET_STRING_set(si->enc_digest, sig.data(), static_cast<int>(len)) ? 1 : -1;
}
}  // namespace

int NSKZ_PKCS7_dataFinal(NSKZ_PKCS7_SIGNED* s) {
  if (s == nullptr) return 0;
  const ASN1_STRING* data = NSKZ_PKCS7_get_data(s);
  for (int i = 0; i < sk_NSKZ_PKCS7_SIGNER_INFO_num(s->signer_info); ++i) {
    NSKZ_PKCS7_SIGNER_INFO* si = sk_NSKZ_PKCS7_SIGNER_INFO_value(s->signer_info, i);
    // A signer without a key, such as one that was decoded or converted, keeps the signature it
    // has. The others are signed anew on each call.
    if (si == nullptr || si->pkey == nullptr) continue;
    // The first failure stops the loop; signers before it already have their new signatures.
    if (signOne(si, data) < 0) return 0;
  }
  return 1;
}

int NSKZ_PKCS7_signatureVerify(NSKZ_PKCS7_SIGNED* s, NSKZ_PKCS7_SIGNER_INFO* si, X509* x) {
  // The result is 1 for a matching signature, 0 for one that does not match, and -1 when the check
  // could not be carried out or the digest attribute does not fit the data. Callers have to test
  // for > 0.
  if (s == nullptr || si == nullptr || x == nullptr || si->enc_digest == nullptr) return -1;
  EVP_PKEY* key = X509_get0_pubkey(x);
  if (key == nullptr) return -1;
  // A named digest algorithm decides. With the NULL alternative the digest follows from the
  // signature algorithm's nid instead.
  const EVP_MD* md = nullptr;
  if (si->digest_alg != nullptr && si->digest_alg->type == 1 && si->digest_alg->value.alg != nullptr)
    md = digestByObject(si->digest_alg->value.alg->algorithm);
  else if (si->sign_alg != nullptr)
    md = dstu_sign_md(OBJ_obj2nid(si->sign_alg->algorithm));
  if (md == nullptr) return -1;
  const ASN1_STRING* data = NSKZ_PKCS7_get_data(s);
  if (data == nullptr) return -1;

  std::vector<unsigned char> signedBytes;
  // With signed attributes the signature covers the attributes, and the data is bound to it
  // through the messageDigest attribute. So both have to be checked: first the digest of the data,
  // then the signature. A missing list has a count of -1 and takes the other branch.
  if (sk_X509_ATTRIBUTE_num(si->auth_attr) > 0) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    if (EVP_Digest(data->data, static_cast<size_t>(data->length), digest, &dlen, md, nullptr) != 1) return -1;
    // The index is -1 when the attribute is absent; value is then null and the check ends with -1.
    const int at = X509at_get_attr_by_NID(si->auth_attr, NID_pkcs9_messageDigest, -1);
    ASN1_TYPE* value = at >= 0 ? X509_ATTRIBUTE_get0_type(X509at_get_attr(si->auth_attr, at), 0) : nullptr;
    if (value == nullptr || value->type != V_ASN1_OCTET_STRING) return -1;
    const ASN1_OCTET_STRING* md_value = value->value.octet_string;
    if (md_value->length != static_cast<int>(dlen) || std::memcmp(md_value->data, digest, dlen) != 0) return -1;
    unsigned char* der = nullptr;
    // In the envelope the list is written under an implicit [0] tag, but the signature covers it
    // with the tag of a SET. This OpenSSL item writes that tag and keeps the attributes in their
    // stored order; sorting them would change the signed bytes.
    const int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &der, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    ze::OsslBytesPtr written(der);
    if (n <= 0 || !written) return -1;
    signedBytes.assign(written.get(), written.get() + n);
  } else {
    // Without attributes the signature is over the data octets themselves, just as signOne makes
    // it.
    signedBytes.assign(data->data, data->data + data->length);
  }
  ze::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) {
    // Clears the thread's whole OpenSSL error queue, so a failed check leaves no entries for later
    // calls to find.
    ERR_clear_error();
    return -1;
  }
  const int r = EVP_DigestVerify(ctx.get(), si->enc_digest->data, static_cast<size_t>(si->enc_digest->length),
                                 signedBytes.data(), signedBytes.size());
  ERR_clear_error();
  // EVP_DigestVerify can also return a negative value, for example for a malformed signature; that
  // becomes 0 here.
  return r == 1 ? 1 : 0;
}

ASN1_STRING* NSKZ_PKCS7_get_data(const NSKZ_PKCS7_SIGNED* s) {
  // The result is a view into the envelope, not a copy, and it is lost when the content is
  // replaced.
  if (s == nullptr || s->contents == nullptr) return nullptr;
  const NSKZ_PKCS7* c = s->contents;
  ASN1_TYPE* value = nullptr;
  if (isType(c, NID_pkcs7_data)) {
    value = c->d.int_data != nullptr ? c->d.int_data->data : nullptr;
    if (value == nullptr) return nullptr;
    switch (value->type) {
      // These three kinds are not kept as a string: the union holds a number, nothing, or an
      // object pointer, so reading asn1_string would misinterpret it.
      case V_ASN1_BOOLEAN:
      case V_ASN1_NULL:
      case V_ASN1_OBJECT:
        return nullptr;
      default:
        return value->value.asn1_string;
    }
  }
  // In a nested signed content d.other is not the live member, so it must not be read below.
  if (isType(c, NID_pkcs7_signed)) return nullptr;
  value = c->d.other;
  // For other content types just an OCTET STRING is accepted.
  return value != nullptr && value->type == V_ASN1_OCTET_STRING ? value->value.octet_string : nullptr;
}

int NSKZ_PKCS7_set_data(NSKZ_PKCS7_SIGNED* s, const void* data, int length) {
  // A null pointer is allowed together with length 0, which sets an empty value.
  if (s == nullptr || length < 0 || (data == nullptr && length > 0)) return 0;
  // Contents of another type, or a data content without its structure, are replaced by a new one.
  // An existing data content is kept, and its tag with it.
  if (!isType(s->contents, NID_pkcs7_data) || s->contents->d.int_data == nullptr) {
    EnvelopePtr inner(NSKZ_PKCS7_new());
    if (!inner || !NSKZ_PKCS7_set_type(inner.get(), NID_pkcs7_data)) return 0;
    ze::setOwned(s->contents, std::move(inner));
  }
  // OpenSSL writes a value of type SEQUENCE exactly as stored, without adding a header, so the
  // bytes passed in have to include their own tag and length.
  ze::Asn1StringPtr str(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
  if (!str || !ASN1_STRING_set(str.get(), data, length)) return 0;
  NSKZ_PKCS7_INT* in = s->contents->d.int_data;
  if (in->data == nullptr && (in->data = ASN1_TYPE_new()) == nullptr) return 0;
  // ASN1_TYPE_set frees the value that was there before.
  ASN1_TYPE_set(in->data, V_ASN1_SEQUENCE, str.release());  // the value holds the string
  return 1;
}

int NSKZ_PKCS7_get_tag_data(const NSKZ_PKCS7_SIGNED* s, void* buffer, int* length) {
  const NSKZ_PKCS7_INT* in = dataContent(s);
  if (in == nullptr || in->tag == nullptr || length == nullptr) return -1;
  // length goes in as the room in buffer and comes back as the size of the tag. With a tag of 4
  // bytes and *length of 2 the result is 0 and *length becomes 4, so the caller can try again. A
  // null buffer with enough room gives 1 and copies nothing.
  const int have = in->tag->length;
  const int room = *length;
  *length = have;
  if (room < have) return 0;
  if (buffer != nullptr && have > 0) std::memcpy(buffer, in->tag->data, static_cast<size_t>(have));
  return 1;
}

int NSKZ_PKCS7_set_tag_data(NSKZ_PKCS7_SIGNED* s, const void* data, int length) {
  NSKZ_PKCS7_INT* in = dataContent(s);
  // Failure is -1 here, not 0 as in NSKZ_PKCS7_set_data. A length of 0 leaves an empty tag in
  // place and does not remove it.
  if (in == nullptr || length < 0 || (data == nullptr && length > 0)) return -1;
  if (in->tag == nullptr && (in->tag = ASN1_OCTET_STRING_new()) == nullptr) return -1;
  return ASN1_OCTET_STRING_set(in->tag, static_cast<const unsigned char*>(data), length) ? 1 : -1;
}

// ---------------------------------------------------------------------------
// Envelopes

extern "C++" {
namespace {
// A signed envelope of version 0 whose data content carries the bytes.
NSKZ_PKCS7* newCarrier(const unsigned char* der, int length) {
  EnvelopePtr p7(NSKZ_PKCS7_new());
  if (!p7 || !NSKZ_PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !ASN1_INTEGER_set(p7->d.sign->version, 0) ||
      !NSKZ_PKCS7_content_new(p7.get(), NID_pkcs7_data))
    return nullptr;
  // Without bytes the envelope is still returned. It then has no data, and signing it fails until
  // NSKZ_PKCS7_set_data has been called.
  if (der != nullptr && length > 0 && !NSKZ_PKCS7_set_data(p7->d.sign, der, length)) return nullptr;
  return p7.release();  // the caller's
}

// Templates cannot have C linkage, so this block switches back to C++ linkage inside the
// surrounding extern "C".
template <typename T>
NSKZ_PKCS7* newCarrierOf(T* value, int (*i2d)(const T*, unsigned char**)) {
  if (value == nullptr) return nullptr;
  unsigned char* der = nullptr;
  // Because der is null, the encoder allocates the buffer itself; newCarrier copies from it before
  // it is freed.
  const int n = i2d(value, &der);
  ze::OsslBytesPtr written(der);
  return newCarrier(n > 0 ? written.get() : nullptr, n > 0 ? n : 0);
}
}  // namespace
}  // extern "C++"

NSKZ_PKCS7* newNSKZSignedReq(X509_REQ* req) { return newCarrierOf<X509_REQ>(req, i2d_X509_REQ); }

NSKZ_PKCS7* newNSKZRevReq(X509_REVOKED* entry) { return newCarrierOf<X509_REVOKED>(entry, i2d_X509_REVOKED); }

NSKZ_PKCS7* newNSKZMessage(const void* data, int length) {
  return newCarrier(static_cast<const unsigned char*>(data), length);
}

int signNSKZRequestEx(NSKZ_PKCS7* p7, X509* x, EVP_PKEY* key, const EVP_MD* md, int addCert) {
  logSignDigest("signNSKZRequestEx", md);
  // The order matters: the signer has to be in the list before NSKZ_PKCS7_dataFinal runs, since
  // that is what computes the signatures.
  if (NSKZ_PKCS7_get_signed(p7) == nullptr) return 0;
  if (NSKZ_PKCS7_add_signature(p7, x, key, md) == nullptr) return 0;
  if (addCert && x != nullptr) {
    // A copy is added, so x stays the caller's. If the certificate is already present, the copy is
    // freed and signing goes on.
    ze::X509Ptr copy(X509_dup(x));
    if (copy && NSKZ_PKCS7_add_certificate(p7, copy.get()) == 1) copy.release();  // the envelope's list owns it
  }
  // This signs again for every signer in the envelope that still holds its key, not just for the
  // new one.
  return NSKZ_PKCS7_dataFinal(p7->d.sign) == 1 ? 1 : 0;
}

ZEXSTATUS verifyNSKZRequest(NSKZ_PKCS7* p7, X509* x) {
  if (p7 == nullptr) return ZEX_E_NO_DATA;
  NSKZ_PKCS7_SIGNED* s = NSKZ_PKCS7_get_signed(p7);
  // The signer is found by the key identifier of x. An envelope that is not signed and one without
  // a matching signer both give ZEX_E_MISSING_PARAM, while ZEX_E_VERIFY means that a signer was
  // found but its check did not succeed.
  NSKZ_PKCS7_SIGNER_INFO* si = s != nullptr ? NSKZ_PKCS7_find_signer(s, x) : nullptr;
  if (si == nullptr) return ZEX_E_MISSING_PARAM;
  return NSKZ_PKCS7_signatureVerify(s, si, x) > 0 ? ZEX_OK : ZEX_E_VERIFY;
}

ASN1_STRING* getNSKZData(const NSKZ_PKCS7* p7) { return NSKZ_PKCS7_get_data(NSKZ_PKCS7_get_signed(p7)); }

extern "C++" {
namespace {
template <typename T>
T* decodeCarried(const NSKZ_PKCS7* p7, T* (*d2i)(T**, const unsigned char**, long)) {
  const ASN1_STRING* data = getNSKZData(p7);
  if (data == nullptr || data->length <= 0) return nullptr;
  // The decoder moves the pointer it is given, so it gets a local one and the envelope's string
  // stays as it is.
  const unsigned char* p = data->data;
  T* value = d2i(nullptr, &p, data->length);
  // Carried data that is not a T is an ordinary result here, reported by null alone, so the errors
  // are cleared. A value that is returned belongs to the caller.
  if (value == nullptr) ERR_clear_error();
  return value;
}
}  // namespace
}  // extern "C++"

X509_REQ* getNSKZReq(const NSKZ_PKCS7* p7) { return decodeCarried<X509_REQ>(p7, d2i_X509_REQ); }

X509_REVOKED* getNSKZRevoked(const NSKZ_PKCS7* p7) { return decodeCarried<X509_REVOKED>(p7, d2i_X509_REVOKED); }

NSKZ_PKCS7* createNSKZRequest(const ASN1_OCTET_STRING* data, X509* x, PKCS7_SIGNER_INFO* si) {
  if (data == nullptr || x == nullptr || si == nullptr) return nullptr;
  // This holds the certificate's public key, which is enough to fill the signer but not to sign.
  // The signature is copied from si further down.
  ze::EvpPkeyPtr key(X509_get_pubkey(x));
  if (!key) return nullptr;
  EnvelopePtr p7(NSKZ_PKCS7_new());
  if (!p7 || !NSKZ_PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !NSKZ_PKCS7_content_new(p7.get(), NID_pkcs7_data))
    return nullptr;
  // The signer is filled as for signing, then takes over the standard signer's values.
  const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(EVP_PKEY_get_base_id(key.get())));
  X509_ALGOR* stdDigest = nullptr;
  X509_ALGOR* stdSignAlg = nullptr;
  // Both pointers still belong to si, which is why they are duplicated before the envelope keeps
  // them.
  PKCS7_SIGNER_INFO_get0_algs(si, nullptr, &stdDigest, &stdSignAlg);
  // The digest registered under the name of the key's algorithm comes first, then the one si
  // names. If both fail, NSKZ_PKCS7_add_signature tries the key's default.
  if (md == nullptr && stdDigest != nullptr) md = digestByObject(stdDigest->algorithm);
  NSKZ_PKCS7_SIGNER_INFO* own = NSKZ_PKCS7_add_signature(p7.get(), x, key.get(), md);
  if (own == nullptr) return nullptr;
  if (!NSKZ_PKCS7_set_data(p7->d.sign, data->data, data->length)) return nullptr;
  const STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_signed_attributes(si);
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    // The list is made for the first attribute, so a signer without attributes keeps a null field.
    // That keeps the verification on the branch that checks the data octets directly.
    if (own->auth_attr == nullptr && (own->auth_attr = sk_X509_ATTRIBUTE_new_null()) == nullptr) return nullptr;
    X509AttributePtr a(X509_ATTRIBUTE_dup(sk_X509_ATTRIBUTE_value(attrs, i)));
    if (!a || sk_X509_ATTRIBUTE_push(own->auth_attr, a.get()) <= 0) return nullptr;
    a.release();  // the signer's list owns it
  }
  // A DSTU 4145 SignerInfo holds the two halves themselves; the envelope
  // keeps a signature in the form certificates carry (an OCTET STRING of
  // them). Other keys' signatures are kept as they are.
  const ASN1_OCTET_STRING* sig = si->enc_digest;
  if (sig == nullptr) return nullptr;
  const int keyId = EVP_PKEY_get_base_id(key.get());
  if (keyId == NID_dstu4145le || keyId == NID_dstu4145be) {
    // Encoding the string adds its own header: 64 octets become 04 40 and the 64 octets, 66 bytes
    // in all, and those are stored as the signature value.
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_OCTET_STRING(sig, &der);
    ze::OsslBytesPtr written(der);
    if (n <= 0 || !ASN1_OCTET_STRING_set(own->enc_digest, written.get(), n)) return nullptr;
  } else if (!ASN1_OCTET_STRING_set(own->enc_digest, sig->data, sig->length)) {
    return nullptr;
  }
  if (stdSignAlg != nullptr) {
    ze::X509AlgorPtr copy(X509_ALGOR_dup(stdSignAlg));
    if (!copy) return nullptr;
    // Replaces the digest OID that NSKZ_PKCS7_SIGNER_INFO_set put there.
    ze::setOwned(own->sign_alg, std::move(copy));
  }
  if (stdDigest != nullptr) {
    ze::X509AlgorPtr copy(X509_ALGOR_dup(stdDigest));
    if (!copy) return nullptr;
    // The verification takes its digest from here, so it has to be the one the standard signer
    // used and not the one chosen above for filling.
    setDigestAlg(own->digest_alg, std::move(copy));
  }
  // The converted signer is not signed again.
  ze::setOwned(own->pkey, ze::EvpPkeyPtr());
  return p7.release();  // the caller's
}

}  // extern "C"
