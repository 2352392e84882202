// The signed request: a PKCS#10 request carried in an own signed envelope,
// vouched for by its signers (the owner's current certificate when keys are
// changed, a start certificate, a registration authority or a CA). It works
// out who confirmed the request and whether it changes a certificate before
// its term.
#pragma once

#include "zex/ZeX509Req.h"
#include "zex/ZeXNPkcs7.h"

// Who confirmed a signed request (getConfirmedMode).
inline constexpr unsigned ZEX_CONFIRMED_START = 1;
inline constexpr unsigned ZEX_CONFIRMED_SELF = 2;
inline constexpr unsigned ZEX_CONFIRMED_RA = 4;
inline constexpr unsigned ZEX_CONFIRMED_CA = 8;
// Bits of the object's flag word.
inline constexpr unsigned ZEX_OF_EXPIRED_SIGNER = 0x80000;
inline constexpr unsigned ZEX_OF_PRETERM_CHANGE = 0x100000;

class TZeXSignedReq : public TZeXNPkcs7 {
 public:
  TZeXSignedReq();
  explicit TZeXSignedReq(const TZeX509Req* req);
  TZeXSignedReq(const TZeXSignedReq& other);
  explicit TZeXSignedReq(NSKZ_PKCS7* p7);
  explicit TZeXSignedReq(const char* fileName);
  ~TZeXSignedReq() override;

  bool empty() override;
  void free() override;
  void clean() override;
  TCString& getView(TCString& html, bool print = false, const char* title = nullptr) override;
  X509_NAME* getSubjectName() override { return req_.getSubjectName(); }
  TZeX509Base* duplicate() override;
  TCASN1OctetString& getKeyID() override { return req_.getKeyID(); }
  TCASN1OctetString& getUserID() override { return req_.getUserID(); }
  TCString& getProfileIDStr(TCString& text) override { return req_.getProfileIDStr(text); }
  TCString getEmail(int i) override { return req_.getEmail(i); }
  TX509v3ExtList* getExtList() override { return req_.getExtList(); }
  unsigned getFlags() override { return req_.getFlags() | flags_; }
  EVP_PKEY* getPubKey() override { return req_.getPubKey(); }
  X509_PUBKEY* getX509_PUBKEY() override { return req_.getX509_PUBKEY(); }
  bool isSelfIssued() override;
  int algID_nid() override { return req_.algID_nid(); }
  TCString getLockPassword() override;
  bool read(const char* file) override;
  int signID_nid() override { return req_.signID_nid(); }
  bool x509verifyRightsInt(TZeX509* cert) override;
  bool set(NSKZ_PKCS7* p7) override;
  bool isSelfRequest(TZeX509* cert) override;
  bool isSameRequest(TZeX509* cert) override;
  ZEXSTATUS importP7(TZeXPkcs7& p7, bool addCert) override;

  // The request (a copy) in a new envelope without signers.
  bool set(X509_REQ* req);
  bool setReq(const TZeX509Req* req) { return req != nullptr && set(req->get(false)); }
  TZeX509Req& getReq() { return req_; }
  X509_REQ* get() const { return req_.get(false); }
  using TZeXNPkcs7::get;

  bool findIssuer(TZeX509* out);
  unsigned getConfirmedMode();
  unsigned checkGenDates() { return getConfirmedMode(); }
  bool confirmedBySelf() { return (getConfirmedMode() & ZEX_CONFIRMED_SELF) != 0; }
  bool confirmedByStart() { return (getConfirmedMode() & ZEX_CONFIRMED_START) != 0; }
  bool confirmedByRA() { return (getConfirmedMode() & (ZEX_CONFIRMED_RA | ZEX_CONFIRMED_CA)) != 0; }
  bool isPretermChanged();
  bool haseExpiredSigners();
  bool isChangeRequest(TZeX509* cert);
  bool isExpiredSelfCertOnlyOrNone(int& index);
  time_t getPrevCertNATime(bool local = false);

 private:
  bool decodeReq();

  TZeX509Req req_;
  unsigned confirmedMode_ = 0;
};
