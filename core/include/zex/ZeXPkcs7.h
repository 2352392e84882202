// The standard PKCS#7 object of the class tree: signed data made with the key
// of a key container, data, enveloped data for a recipient certificate, and
// the certificate bundles of the system (kinds 5, 18, 19 and 20 share it).
#pragma once

#include <openssl/bio.h>
#include <openssl/pkcs7.h>

#include "zelrtl2/tcstring.h"
#include "zex/ossl_ptr.h"
#include "zex/ZeX509Base.h"

class TZeX509;

// OpenSSL's PKCS#7 flags for no certificates (2), no chain (8), binary (0x80)
// and no S/MIME capabilities (0x200).
inline constexpr unsigned ZEX_P7_DEF_SIGN_MODE = 650;

// Compares the issuer names, then the serial numbers; 0 when both are equal.
int pkcs7_cmp_issuer_and_serial(const PKCS7_ISSUER_AND_SERIAL* ias, X509* x);

class TZeXPkcs7 : public TZeX509Base {
 public:
  // A signed-data whose inner content is data, without content.
  TZeXPkcs7();
  explicit TZeXPkcs7(const TCString& fileName);
  // A data object holding a copy of the bytes.
  TZeXPkcs7(const void* data, unsigned len);
  ~TZeXPkcs7() override;

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;
  bool pem_write(BIO* bio) override;
  bool pem_read(BIO* bio) override;
  bool empty() override { return p7_ == nullptr; }
  void free() override;
  ZEXSTATUS x509verify(TZeX509* cert) override;
  ZEXSTATUS sign(TZeX509Csp* csp) override;

  // Takes the object over.
  void set(PKCS7* p7);
  PKCS7* get(bool copy = false) const;
  int getType() const;
  bool isTypeOf(int nid) const { return getType() == nid; }
  unsigned& signMode() { return signMode_; }

  // ---- data ----
  int setPlainData(const void* data, unsigned len, bool take);
  int setData(const void* data, int len);
  static bool isOther(const PKCS7* p);
  static ASN1_OCTET_STRING* getOctetString(const PKCS7* p);
  ASN1_OCTET_STRING* getOctetString() const;
  ZEXSTATUS getData(void* buf, int& len) const;

  // ---- certificates ----
  STACK_OF(X509) * getCertStack() const;
  int numCert() const;
  X509* getX509(int i, bool copy) const;
  TZeX509* getCert(int i) const;  // a new object, owned by the caller
  bool addX509(X509* x, bool copy);
  bool addCert(TZeX509* cert, bool copy);

  // ---- signers ----
  PKCS7_SIGNER_INFO* findSignerInfo(X509* x) const;
  PKCS7_SIGNER_INFO* findSignInfo(TZeX509* cert) const;
  bool isAlreadySigned(TZeX509* cert) const { return findSignInfo(cert) != nullptr; }
  PKCS7_SIGNER_INFO* signerInfoAt(int i) const;

  ZEXSTATUS signBIO(TZeX509Csp* csp, BIO* in, unsigned flags);
  ZEXSTATUS signData(TZeX509Csp* csp, const void* data, int len, unsigned flags);
  ZEXSTATUS signFile(TZeX509Csp* csp, const char* inName, const char* outName, unsigned flags);
  // Enveloped data of the file for the recipient; nothing is written.
  ZEXSTATUS encryptFile(TZeX509* recipient, const TCString& fileName);

 private:
  ze::Pkcs7Ptr p7_;
  unsigned signMode_ = ZEX_P7_DEF_SIGN_MODE;
};
