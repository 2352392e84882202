/*
 * Wraps one OpenSSL PKCS7 structure, held in p7_, and builds, parses, signs, verifies or encrypts
 * through it. Most operations that make a new structure finish it first and then hand it to set(),
 * so a failure leaves the old one in place. Accessors without a copy flag, or with it false,
 * return pointers into p7_ that end with the next set() or free(). Keys, own certificate and chain
 * come from zexCspServices(), and static initialization registers a factory for four object kinds.
 */
#include "zex/ZeXPkcs7.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXCspServices.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ossl_ptr.h"
#include "zex/zlog.h"

namespace {
using P7Ptr = ze::OsslPtr<PKCS7, PKCS7_free>;
}  // namespace

// Returns 0 on a match. The issuer is compared first because a serial number is unique only within
// one issuer. The -1 for a null argument can also mean "sorts lower", so test the result only
// against 0.
int pkcs7_cmp_issuer_and_serial(const PKCS7_ISSUER_AND_SERIAL* ias, X509* x) {
  if (ias == nullptr || x == nullptr) return -1;
  int r = X509_NAME_cmp(ias->issuer, X509_get_issuer_name(x));
  if (r != 0) return r;
  return ASN1_INTEGER_cmp(ias->serial, X509_get0_serialNumber(x));
}

TZeXPkcs7::TZeXPkcs7() {
  init(ZEX_KIND_PKCS7);
  P7Ptr p7(PKCS7_new());
  // On any failure here p7_ stays null, which the other methods treat as an empty object.
  if (p7 && PKCS7_set_type(p7.get(), NID_pkcs7_signed) && PKCS7_content_new(p7.get(), NID_pkcs7_data)) {
    // The inner data starts without content, not with an empty one.
    PKCS7* inner = p7->d.sign->contents;
    ze::Asn1OctetPtr noContent(inner->d.data);
    // noContent now owns the octet string and frees it at the end of this block. Without clearing
    // the field, the structure would keep a dangling pointer and free it again later.
    inner->d.data = nullptr;
    p7_ = std::move(p7);
  }
  ERR_clear_error();
}

TZeXPkcs7::TZeXPkcs7(const TCString& fileName) {
  init(ZEX_KIND_PKCS7);
  read(fileName.c_str());
}

// This builds a plain data structure, not signed-data, so setData() and the signer lookups refuse
// it.
TZeXPkcs7::TZeXPkcs7(const void* data, unsigned len) {
  init(ZEX_KIND_PKCS7);
  setPlainData(data, len, false);
}

TZeXPkcs7::~TZeXPkcs7() { free(); }

void TZeXPkcs7::free() { p7_.reset(); }

// Takes ownership of p7. The identity check matters: with set(get(false)), free() would destroy
// the very structure that is about to be stored.
void TZeXPkcs7::set(PKCS7* p7) {
  if (p7 == p7_.get()) return;
  free();
  p7_.reset(p7);
}

// With copy the caller owns the duplicate and must free it; otherwise the pointer is borrowed.
PKCS7* TZeXPkcs7::get(bool copy) const {
  if (!copy || p7_ == nullptr) return p7_.get();
  return PKCS7_dup(p7_.get());
}

int TZeXPkcs7::getType() const { return p7_ != nullptr ? OBJ_obj2nid(p7_->type) : 0; }

int TZeXPkcs7::_do_i2d(unsigned char* out) {
  if (p7_ == nullptr) return 0;
  // i2d_PKCS7 advances the pointer it is given, so it works on a local one. A null out yields just
  // the length, as in derSize(), and a real buffer must hold that many bytes.
  unsigned char* p = out;
  return i2d_PKCS7(p7_.get(), out != nullptr ? &p : nullptr);
}

int TZeXPkcs7::derSize() { return p7_ != nullptr ? i2d_PKCS7(p7_.get(), nullptr) : 0; }

const unsigned char* TZeXPkcs7::_do_d2i(const unsigned char* bytes, long length) {
  // The old structure goes before parsing, so bad input leaves the object empty, whereas
  // pem_read() keeps the old one.
  free();
  if (bytes == nullptr || length <= 0) return nullptr;
  const unsigned char* p = bytes;
  p7_.reset(d2i_PKCS7(nullptr, &p, length));
  if (p7_ == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  // Points just past the parsed structure: if 100 of 120 bytes were DER, this is bytes + 100, and
  // the caller can go on from there.
  return p;
}

bool TZeXPkcs7::pem_write(BIO* bio) {
  return p7_ != nullptr && bio != nullptr && PEM_write_bio_PKCS7(bio, p7_.get()) == 1;
}

bool TZeXPkcs7::pem_read(BIO* bio) {
  if (bio == nullptr) return false;
  PKCS7* p7 = PEM_read_bio_PKCS7(bio, nullptr, nullptr, nullptr);
  if (p7 == nullptr) {
    ERR_clear_error();
    return false;
  }
  set(p7);
  return true;
}

// ---- data ----

int TZeXPkcs7::setPlainData(const void* data, unsigned len, bool take) {
  // Any other type is replaced as a whole, with its certificates and signatures; an existing data
  // structure is reused.
  if (!isTypeOf(NID_pkcs7_data)) {
    P7Ptr p7(PKCS7_new());
    if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_data)) return 0;
    set(p7.release());
  }
  ASN1_OCTET_STRING* os = p7_->d.data;
  if (take) {
    // The octet string now owns the buffer and will release it with OPENSSL_free, so it must come
    // from OpenSSL's allocator. When 0 is returned above, the caller still owns it.
    ASN1_STRING_set0(os, const_cast<void*>(data), static_cast<int>(len));
    return 1;
  }
  return ASN1_OCTET_STRING_set(os, static_cast<const unsigned char*>(data), static_cast<int>(len));
}

int TZeXPkcs7::setData(const void* data, int len) {
  // PKCS7_content_new swaps in a fresh inner data structure and frees the former one. Signatures
  // already present are not recomputed, so set the content before signing.
  if (!isTypeOf(NID_pkcs7_signed) || !PKCS7_content_new(p7_.get(), NID_pkcs7_data)) return 0;
  PKCS7* inner = p7_->d.sign->contents;
  return ASN1_OCTET_STRING_set(inner->d.data, static_cast<const unsigned char*>(data), len) ? 1 : 0;
}

bool TZeXPkcs7::isOther(const PKCS7* p) {
  const int nid = p != nullptr ? OBJ_obj2nid(p->type) : NID_undef;
  // Relies on the six PKCS#7 type NIDs being consecutive, from data to encrypted. A null pointer
  // gives NID_undef, which lies below them and counts as other.
  return nid < NID_pkcs7_data || nid > NID_pkcs7_encrypted;
}

ASN1_OCTET_STRING* TZeXPkcs7::getOctetString(const PKCS7* p) {
  if (p == nullptr) return nullptr;
  if (OBJ_obj2nid(p->type) == NID_pkcs7_data) return p->d.data;
  if (isOther(p) && p->d.other != nullptr && p->d.other->type == V_ASN1_OCTET_STRING)
    return p->d.other->value.octet_string;
  return nullptr;
}

ASN1_OCTET_STRING* TZeXPkcs7::getOctetString() const {
  if (p7_ == nullptr) return nullptr;
  switch (getType()) {
    case NID_pkcs7_data:
      return p7_->d.data;
    case NID_pkcs7_signed:
    case NID_pkcs7_digest: {
      PKCS7* inner = getType() == NID_pkcs7_signed ? (p7_->d.sign ? p7_->d.sign->contents : nullptr)
                                                   : (p7_->d.digest ? p7_->d.digest->contents : nullptr);
      if (inner == nullptr) return nullptr;
      if (OBJ_obj2nid(inner->type) == NID_pkcs7_data && PKCS7_get_detached(p7_.get())) return nullptr;
      return getOctetString(inner);
    }
    // For the two enveloped types this is the ciphertext, so getData() hands out encrypted bytes.
    case NID_pkcs7_enveloped:
      return p7_->d.enveloped && p7_->d.enveloped->enc_data ? p7_->d.enveloped->enc_data->enc_data : nullptr;
    case NID_pkcs7_signedAndEnveloped:
      return p7_->d.signed_and_enveloped && p7_->d.signed_and_enveloped->enc_data
                 ? p7_->d.signed_and_enveloped->enc_data->enc_data
                 : nullptr;
    default:
      return nullptr;
  }
}

// Call with a null buf to learn the size, then again with a buffer. If the content has 10 bytes
// and len is 4, the call fails and len stays 4; it does not report the 10.
ZEXSTATUS TZeXPkcs7::getData(void* buf, int& len) const {
  const ASN1_OCTET_STRING* os = getOctetString();
  if (os == nullptr) return ZEX_E_BAD_OBJECT_TYPE;
  if (buf != nullptr) {
    if (len < os->length) return ZEX_E_BUFFER_TOO_SMALL;
    if (os->length > 0) std::memcpy(buf, os->data, static_cast<size_t>(os->length));
  }
  len = os->length;
  return ZEX_OK;
}

// ---- certificates ----

STACK_OF(X509) * TZeXPkcs7::getCertStack() const {
  switch (getType()) {
    case NID_pkcs7_signed:
      return p7_->d.sign ? p7_->d.sign->cert : nullptr;
    case NID_pkcs7_signedAndEnveloped:
      return p7_->d.signed_and_enveloped ? p7_->d.signed_and_enveloped->cert : nullptr;
    default:
      return nullptr;
  }
}

// Gives -1, not 0, when there is no certificate stack, because sk_X509_num returns -1 for null.
// The same value makes getX509() reject every index.
int TZeXPkcs7::numCert() const { return sk_X509_num(getCertStack()); }

X509* TZeXPkcs7::getX509(int i, bool copy) const {
  STACK_OF(X509)* certs = getCertStack();
  if (i < 0 || i >= sk_X509_num(certs)) return nullptr;
  X509* x = sk_X509_value(certs, i);
  return copy ? X509_dup(x) : x;
}

TZeX509* TZeXPkcs7::getCert(int i) const {
  X509* x = getX509(i, true);
  return x != nullptr ? new TZeX509(x) : nullptr;  // the caller's, with the copy
}

bool TZeXPkcs7::addX509(X509* x, bool copy) {
  if (p7_ == nullptr || x == nullptr) return false;
  // OpenSSL's add takes a reference of its own.
  if (!copy) return PKCS7_add_certificate(p7_.get(), x) == 1;
  ze::X509Ptr dup(X509_dup(x));
  // The structure holds its own reference, so dup can drop its one on return.
  const bool ok = dup && PKCS7_add_certificate(p7_.get(), dup.get()) == 1;
  ERR_clear_error();
  return ok;
}

bool TZeXPkcs7::addCert(TZeX509* cert, bool copy) { return cert != nullptr && addX509(cert->getCert(), copy); }

// ---- signers ----

PKCS7_SIGNER_INFO* TZeXPkcs7::findSignerInfo(X509* x) const {
  // Only signed-data passes; signed-and-enveloped does not, although getCertStack() supports it.
  // The result is borrowed from p7_.
  if (p7_ == nullptr || x == nullptr || !PKCS7_type_is_signed(p7_.get())) return nullptr;
  STACK_OF(PKCS7_SIGNER_INFO)* sis = PKCS7_get_signer_info(p7_.get());
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(sis); ++i) {
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(sis, i);
    if (si != nullptr && pkcs7_cmp_issuer_and_serial(si->issuer_and_serial, x) == 0) return si;
  }
  return nullptr;
}

PKCS7_SIGNER_INFO* TZeXPkcs7::findSignInfo(TZeX509* cert) const {
  return cert != nullptr ? findSignerInfo(cert->getCert()) : nullptr;
}

PKCS7_SIGNER_INFO* TZeXPkcs7::signerInfoAt(int i) const {
  if (p7_ == nullptr || !PKCS7_type_is_signed(p7_.get())) return nullptr;
  STACK_OF(PKCS7_SIGNER_INFO)* sis = PKCS7_get_signer_info(p7_.get());
  return i >= 0 && i < sk_PKCS7_SIGNER_INFO_num(sis) ? sk_PKCS7_SIGNER_INFO_value(sis, i) : nullptr;
}

// Replaces p7_ with new signed-data over everything read from in. Flags go on to PKCS7_sign:
// without PKCS7_BINARY text line ends are converted, so "a\n" is signed as the three bytes
// "a\r\n", and with PKCS7_DETACHED the content is left out.
ZEXSTATUS TZeXPkcs7::signBIO(TZeX509Csp* csp, BIO* in, unsigned flags) {
  if (csp == nullptr || in == nullptr) return ZEX_E_MISSING_PARAM;
  TZeX509* self = zexCspServices().ownCertificate(csp);
  TCPrivateEVPKey* key = zexCspServices().signKey(csp);
  EVP_PKEY* pkey = key != nullptr ? key->get(false) : nullptr;
  if (self == nullptr || self->getCert() == nullptr || pkey == nullptr) return ZEX_E_NO_KEY;
  ze::X509StackPtr extra;
  if ((flags & PKCS7_NOCHAIN) == 0) {
    TCXCertsChain chain;
    ZEXSTATUS status = zexCspServices().signerChain(csp, chain);
    if (zexFailed(status)) return status;
    extra.reset(sk_X509_new_null());
    if (!extra) return ZEX_E_NO_MEMORY;
    for (int i = 0; i < chain.count(); ++i)
      if (X509* x = chain.at(i)->getCert(); x != nullptr && X509_up_ref(x) == 1) {
        ze::X509Ptr ref(x);
        if (sk_X509_push(extra.get(), ref.get()) > 0) ref.release();  // the stack holds the reference now
      }
  }
  P7Ptr p7(PKCS7_sign(self->getCert(), pkey, extra.get(), in, static_cast<int>(flags)));
  if (p7 == nullptr) {
    ERR_clear_error();
    return ZEX_E_SIGN;
  }
  set(p7.release());
  return ZEX_OK;
}

ZEXSTATUS TZeXPkcs7::signData(TZeX509Csp* csp, const void* data, int len, unsigned flags) {
  // The memory BIO reads data in place without copying it. A negative len makes OpenSSL use
  // strlen, so the data must then be null-terminated.
  ze::BioPtr bio(BIO_new_mem_buf(data, len));
  if (!bio) return ZEX_E_BUFFER_TOO_SMALL;
  return signBIO(csp, bio.get(), flags);
}

ZEXSTATUS TZeXPkcs7::signFile(TZeX509Csp* csp, const char* inName, const char* outName, unsigned flags) {
  ze::BioPtr bio(inName != nullptr ? BIO_new_file(inName, "rb") : nullptr);
  if (!bio) {
    ERR_clear_error();
    return ZEX_E_FILE_OPEN;
  }
  ZEXSTATUS status = signBIO(csp, bio.get(), flags);
  // By now p7_ already holds the new signature, so a failed write loses only the file. Without an
  // output name the result stays in memory.
  if (status == ZEX_OK && outName != nullptr && *outName != '\0' && !write(outName, false)) return ZEX_E_WRITE;
  return status;
}

// Adds a further signer to the present structure, unlike signBIO(), which starts a new one. A null
// digest argument lets OpenSSL pick the default for the key.
ZEXSTATUS TZeXPkcs7::sign(TZeX509Csp* csp) {
  TCPrivateEVPKey* key = csp != nullptr ? zexCspServices().signKey(csp) : nullptr;
  EVP_PKEY* pkey = key != nullptr ? key->get(false) : nullptr;
  if (pkey == nullptr) return ZEX_E_NO_KEY;
  TZeX509* self = zexCspServices().ownCertificate(csp);
  if (self == nullptr || self->getCert() == nullptr || p7_ == nullptr) return ZEX_E_MISSING_PARAM;
  if (isAlreadySigned(self)) return ZEX_E_OBJECT_EXISTS;
  PKCS7_SIGNER_INFO* si = PKCS7_sign_add_signer(p7_.get(), self->getCert(), pkey, nullptr, static_cast<int>(signMode_));
  const bool ok = si != nullptr && PKCS7_SIGNER_INFO_sign(si) == 1;
  ERR_clear_error();
  return ok ? ZEX_OK : ZEX_E_SIGN;
}

// Checks digest and signature against the given certificate only. Its validity dates and chain are
// not examined here. A null cert ends at the first test, so cert can be used below.
ZEXSTATUS TZeXPkcs7::x509verify(TZeX509* cert) {
  PKCS7_SIGNER_INFO* si = findSignInfo(cert);
  if (si == nullptr) return ZEX_E_NO_SIGNATURE;
  // The content inside the signed-data is what was signed; without it (a
  // detached signature) there is nothing to check the digest against.
  const ASN1_OCTET_STRING* content = getOctetString();
  if (content == nullptr) return ZEX_E_VERIFY;
  ze::BioPtr data(PKCS7_dataInit(p7_.get(), nullptr));
  int ok = 0;
  if (data) {
    char buf[4096];
    // Reading to the end drives the content through the digest BIOs; the bytes themselves are not
    // needed. PKCS7_signatureVerify takes the finished digest from that chain, so skipping the
    // loop would make it compare a digest of nothing.
    while (BIO_read(data.get(), buf, sizeof(buf)) > 0) {
    }
    ok = PKCS7_signatureVerify(data.get(), p7_.get(), si, cert->getCert());
  }
  ERR_clear_error();
  return ok > 0 ? ZEX_OK : ZEX_E_VERIFY;
}

ZEXSTATUS TZeXPkcs7::encryptFile(TZeX509* recipient, const TCString& fileName) {
  if (recipient == nullptr || recipient->getCert() == nullptr) return ZEX_OK;
  ze::BioPtr in(BIO_new_file(fileName.c_str(), "rb"));
  if (!in) {
    ERR_clear_error();
    return ZEX_E_FILE_OPEN;
  }
  ze::X509StackPtr certs(sk_X509_new_null());
  if (!certs || sk_X509_push(certs.get(), recipient->getCert()) <= 0) return ZEX_E_NO_MEMORY;
  // Taken only after the push succeeded, so that freeing certs releases this reference and not the
  // recipient's own.
  X509_up_ref(recipient->getCert());
  // PKCS7_BINARY keeps the file's bytes as they are, with no line-end conversion.
  PKCS7* p7 = PKCS7_encrypt(certs.get(), in.get(), EVP_des_ede3_cbc(), PKCS7_BINARY);
  if (p7 == nullptr) {
    ERR_clear_error();
    return ZEX_E_ENCRYPT;
  }
  set(p7);
  return ZEX_OK;
}

// ---- factory ----

namespace {
TZeX509Base* makePkcs7(int kind) {
  auto p7 = std::make_unique<TZeXPkcs7>();
  // The constructor has set ZEX_KIND_PKCS7, so the requested kind must be applied afterwards.
  p7->setClass(kind);
  return p7.release();  // the caller's
}
// The variable exists for its initializer, which registers one maker for all four kinds during
// static initialization.
const bool g_pkcs7Makers = [] {
  for (int kind : {ZEX_KIND_PKCS7, ZEX_KIND_P7_REQ, ZEX_KIND_P7_REV, ZEX_KIND_P7_CHAIN}) registerZeXBaseMaker(kind, makePkcs7);
  return true;
}();
}  // namespace
