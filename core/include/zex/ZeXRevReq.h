// The revocation request: a revoked entry carried in an own signed envelope,
// signed by the holder of the certificate to be revoked or by someone entitled
// to revoke it, with the common name of the certificate's subject kept beside
// it as extra stream data.
#pragma once

#include <memory>

#include "zex/ZeX509Rev.h"
#include "zex/ZeXNPkcs7.h"

class TZeXRevReq : public TZeXNPkcs7 {
 public:
  TZeXRevReq();
  explicit TZeXRevReq(X509_REVOKED* entry);
  explicit TZeXRevReq(const TZeX509Rev* entry);
  TZeXRevReq(const TZeXRevReq& other);
  explicit TZeXRevReq(NSKZ_PKCS7* p7);
  ~TZeXRevReq() override;

  ZEXSTATUS readAdditionalData(TCMemoryIOStream& stream) override;
  ZEXSTATUS writeAdditionalData(TCMemoryIOStream& stream) override;
  void init(int kind) override { TZeXNPkcs7::init(kind); }
  bool setup_keyID() override;
  TCString& getView(TCString& html, bool print = false, const char* title = nullptr) override;
  TZeX509Base* duplicate() override;
  TCASN1Integer getSerial() override;
  int getRevokeReason() override { return rev_.getReason(); }
  const ASN1_TIME* getRevokeTime(bool local = false) override;
  TCString getDBIDStr() override { return rev_.getRevokeIDStr(); }
  TCString commonName() override { return rev_.commonName(); }
  bool read(const char* file) override;
  bool x509verifyRightsInt(TZeX509* cert) override;
  bool set(NSKZ_PKCS7* p7) override;
  bool isSelfRequest(TZeX509* cert) override { return isSameRequest(cert); }
  bool isSameRequest(TZeX509* cert) override;
  ZEXSTATUS importP7(TZeXPkcs7& p7, bool addCert) override;

  // The entry (a copy) in a new envelope without signers.
  bool set(X509_REVOKED* entry);
  bool setRevoked(const TZeX509Rev* entry) { return entry != nullptr && set(entry->get(false)); }
  X509_REVOKED* get() const { return rev_.get(false); }
  using TZeXNPkcs7::get;
  TZeX509Rev& getRevoked() { return rev_; }
  // The certificate being revoked, when the caller keeps one here.
  TZeX509* revokedCert(bool create);
  TCString getRevokeIDStr() { return rev_.getRevokeIDStr(); }
  void assignCommonName(const char* name) { rev_.setCommonName(TCString(name != nullptr ? name : "")); }
  TCASN1OctetString& subjectKeyID() { return getKeyID(); }

 private:
  // The entry carried by the held envelope.
  bool decodeEntry();

  TZeX509Rev rev_;
  std::unique_ptr<TZeX509> revokedCert_;
};
