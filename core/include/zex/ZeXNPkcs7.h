// The object of the class tree over one own signed envelope: its signers and
// their certificates, signing through a key container, verifying, the list of
// issuer certificates, and the tag data (a status code, a reject record or a
// message header). Signed requests, revocation requests and own messages are
// built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509List.h"
#include "zex/nskz_pk7_lib.h"
#include "zex/ossl_ptr.h"

class TZeXPkcs7;

// Code of a reject record.
inline constexpr uint32_t ZEX_REJECT_CODE = 0xC0900019;
inline constexpr int ZEX_REJECT_TEXT_MAX = 256;
inline constexpr int ZEX_REJECT_MAX_SIZE = 6 + ZEX_REJECT_TEXT_MAX;

// The record a registration centre puts into a request it refuses; as tag data
// the fields follow one another, little-endian, the text without its zero.
#pragma pack(push, 1)
struct TCRejectReqPars {
  uint32_t code = ZEX_REJECT_CODE;
  uint16_t value = 0;
  char text[ZEX_REJECT_TEXT_MAX + 2] = {};

  TCRejectReqPars() = default;
  TCRejectReqPars(const char* note, uint16_t v);
  int textLength() const { return static_cast<int>(strnlen(text, ZEX_REJECT_TEXT_MAX)); }
  int getSize() const { return 6 + textLength(); }
  bool haseText() const { return getSize() > 6; }
  // A zero at offset len, so that a record read from len bytes has its text ended.
  void tailTextZero(int len);
};
#pragma pack(pop)
static_assert(offsetof(TCRejectReqPars, value) == 4 && offsetof(TCRejectReqPars, text) == 6);
static_assert(sizeof(TCRejectReqPars) == ZEX_REJECT_MAX_SIZE + 2);

// Finds the certificate of a signer by key identifier; a status of 0xC0000000
// or above stops the walk.
using ZeXSignerCertFetch = ZEXSTATUS (*)(TZeX509* cert, void* userData, TCASN1OctetString* keyId);

class TZeXNPkcs7 : public TZeX509Base {
 public:
  TZeXNPkcs7();
  explicit TZeXNPkcs7(NSKZ_PKCS7* p7);  // a copy
  TZeXNPkcs7(const TZeXNPkcs7& other);
  explicit TZeXNPkcs7(const char* fileName);
  ~TZeXNPkcs7() override;

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;
  void init(int kind) override;
  bool pem_write(BIO* bio) override;
  bool pem_read(BIO* bio) override;
  bool empty() override;
  void free() override;
  void clean() override;
  TZeX509* getIssuerCrt() override { return lastIssuer(); }
  TZeX509* getIssuerCrtNum(int i) override;
  int getIssuersCount() override { return issuers().count(); }
  X509_NAME* getIssuerName() override;
  ZEXSTATUS x509verify(TZeX509* cert) override;
  ZEXSTATUS x509Sign(TZeX509* cert) override;
  TCASN1OctetString getIssuerKeyID() override;

  // ---- the six of the envelope kinds ----
  virtual bool x509verifyRightsInt(TZeX509* cert) { return true; }
  // Frees the held envelope and holds a copy of the given one.
  virtual bool set(NSKZ_PKCS7* p7);
  virtual bool x509verifyRights(TZeX509* cert);
  virtual bool isSelfRequest(TZeX509* cert) { return false; }
  virtual bool isSameRequest(TZeX509* cert) { return false; }
  virtual ZEXSTATUS importP7(TZeXPkcs7& p7, bool addCert);

  NSKZ_PKCS7* get(bool copy = false) const;

  // ---- signers and data ----
  int numOfSign() const { return getNSKZNumOfSign(p7_.get()); }
  TCASN1OctetString getSignerKeyID(int i) const;
  TCString getSignerKeyIDStr(int i) const;
  const unsigned char* getData(unsigned& len) const;
  bool setTagData(const void* data, int len);
  bool getTagData(void* data, int* len) const;
  bool setCode(long code);
  bool getCode(long& code) const;
  bool setRejectInfo(const char* text, unsigned short value);
  bool getRejectPars(TCRejectReqPars& pars) const;
  bool isRejected(TCString* text = nullptr) const;
  TCString getRejectDescription() const;
  TCString getDescription();

  // ---- certificates ----
  int numCert() const { return sk_X509_num(NSKZ_PKCS7_get_certs(p7_.get())); }
  STACK_OF(X509) * getCertStack() const { return NSKZ_PKCS7_get_certs(p7_.get()); }
  bool haseChain() const { return numCert() > 0; }
  TZeX509* getCert(int i) const;  // a new object, owned by the caller
  bool addCert(TZeX509* cert, bool copy);
  int loadCertChain(TCXCertsChain& chain) const;
  int assignCertChain(const TCXCertsChain& chain);
  void freeChain() {}
  TZeX509List& issuers();
  ZEXSTATUS initCertList(ZeXSignerCertFetch callback, void* userData);
  TZeX509* lastIssuer();
  TZeX509* findIssuerBySignNumber(int i);
  NSKZ_PKCS7_SIGNER_INFO* findSignByCertificate(TZeX509* cert) const;
  ZEXSTATUS initIssuerIDList(TCStringList& list, bool withStart);
  int attachStartCerts();
  int detachServiceCertificates();
  unsigned getConfirmInfo();
  TZeX509* isRAConfirmed(bool strict);
  void getSignersView(TCString& html, bool full);

  // ---- signing and verifying ----
  ZEXSTATUS x509SignInt(TZeX509* cert, bool checkRights);
  ZEXSTATUS verifyAll(int& index);
  ZEXSTATUS verifyLast() { return ZEX_E_CERT_NOT_FOUND; }

 protected:
  NSKZ_PKCS7_SIGNED* signedContent() const { return NSKZ_PKCS7_get_signed(p7_.get()); }
  // Holds p7 (taken over), freeing the envelope held before.
  void hold(NSKZ_PKCS7* p7);

  ze::OsslPtr<NSKZ_PKCS7, NSKZ_PKCS7_free> p7_;
  TZeX509List issuers_;
};
