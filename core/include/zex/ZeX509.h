// The certificate: one OpenSSL X509 in the object base, with the rules the
// containers, the registration centre and the viewer rely on: its status
// (valid, not yet valid, expired, start certificate, blocked, revoked), the
// flag bits of its key, the CA and start-certificate tests, issuing and
// signing through a key-container service object, the revocation mark and
// its HTML view.
#pragma once

#include <ctime>
#include <memory>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/Asn1OctetString.h"
#include "zex/ZeX509Base.h"
#include "zex/asn1int.h"
#include "zex/asn1time.h"
#include "zex/ossl_ptr.h"
#include "zex/status.h"

class TZeX509Csp;
class TZeXCrl;
class x509v3ext;
class TZeX509Rev;
class TZeX509Req;

// Status words of a certificate.
inline constexpr int ZEX_CERT_NOT_YET_VALID = 0x2001;
inline constexpr int ZEX_CERT_VALID = 0x2002;
inline constexpr int ZEX_CERT_BLOCKED = 0x2004;
inline constexpr int ZEX_CERT_REVOKED = 0x2005;
inline constexpr int ZEX_CERT_EXPIRED = 0x2006;
inline constexpr int ZEX_CERT_REPLACED = 0x2007;
inline constexpr int ZEX_CERT_START = 0x2008;
inline constexpr int ZEX_CERT_DB_BLOCKED_BIT = 0x100;

// Revocation reasons the certificate itself tells apart.
inline constexpr int ZEX_REASON_NONE = -1;
inline constexpr int ZEX_REASON_HOLD = 6;
inline constexpr int ZEX_REASON_REMOVE_FROM_CRL = 8;

// Flag bits of an object's key that the certificate sets or tests.
inline constexpr unsigned ZEX_FLAG_ISSUES_CERTS = 0x1;
inline constexpr unsigned ZEX_FLAG_CERTIFIES_REQUESTS = 0x2;
inline constexpr unsigned ZEX_FLAG_KEY_GENERATION = 0x4;
inline constexpr unsigned ZEX_FLAG_START = 0x8;
inline constexpr unsigned ZEX_FLAG_LOCAL_ADMIN = 0x10;
inline constexpr unsigned ZEX_FLAG_TIME_STAMPS = 0x20;
inline constexpr unsigned ZEX_FLAG_CERTIFIES_REVOCATIONS = 0x80;
inline constexpr unsigned ZEX_FLAG_SEAL = 0x200;
inline constexpr unsigned ZEX_FLAG_ROOT = 0x400;
inline constexpr unsigned ZEX_FLAG_SIMPLE_CERT = 0x1000;
inline constexpr unsigned ZEX_FLAG_ISSUES_START_CERTS = 0x2000;
inline constexpr unsigned ZEX_FLAG_ISSUES_CRLS = 0x4000;
inline constexpr unsigned ZEX_FLAG_PROTECTED_MEDIUM = 0x8000;
inline constexpr unsigned ZEX_FLAG_KEY_AGREEMENT = 0x10000;
inline constexpr unsigned ZEX_FLAG_SIGNATURE = 0x20000;
inline constexpr unsigned ZEX_FLAG_GEN_KA_KEYS = 0x40000;
inline constexpr unsigned ZEX_FLAG_OCSP = 0x200000;
inline constexpr unsigned ZEX_FLAG_CMP = 0x400000;
inline constexpr unsigned ZEX_FLAG_VPN_CLIENT = 0x800000;
inline constexpr unsigned ZEX_FLAG_CA_MARKS = 0x3000000;
inline constexpr unsigned ZEX_FLAG_VPN_SERVER = 0x8000000;
inline constexpr unsigned ZEX_FLAG_NON_PUBLIC = 0x20000000;
// What a key may do by being a CA (a root one is also marked root).
inline constexpr unsigned ZEX_FLAGS_CA = ZEX_FLAG_CA_MARKS | ZEX_FLAG_ISSUES_CERTS;
inline constexpr unsigned ZEX_FLAGS_ROOT_CA = ZEX_FLAGS_CA | ZEX_FLAG_ROOT;
// A key that may sign requests: it certifies them, or it is the local administrator's.
inline constexpr unsigned ZEX_FLAGS_SIGNS_REQUESTS = ZEX_FLAG_CERTIFIES_REQUESTS | ZEX_FLAG_LOCAL_ADMIN;
inline constexpr unsigned ZEX_FLAGS_SIGNS_REV_REQUESTS = ZEX_FLAG_CERTIFIES_REVOCATIONS | ZEX_FLAG_LOCAL_ADMIN;

class TZeX509 : public TZeX509Base {
 public:
  TZeX509();
  // Takes ownership of the certificate.
  explicit TZeX509(X509* cert);
  TZeX509(const void* der, int len);
  explicit TZeX509(const TCString& path);
  // The certificate made from the request (fromRequest).
  explicit TZeX509(TZeX509Req* req);
  // Holds a duplicate of the other's certificate with its revocation reason,
  // service object, status and lock password (not the revocation date).
  TZeX509(const TZeX509& other);
  // As the copy, and also the flags and the issued CRL.
  TZeX509& operator=(const TZeX509& other);
  ~TZeX509() override;

  // ---- Object base operations ----
  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;
  void init(int kind) override;
  bool setup_keyID() override;
  bool pem_write(BIO* bio) override;
  bool pem_read(BIO* bio) override;
  bool empty() override;
  void free() override;
  void clean() override;
  TCString& getView(TCString& html, bool print = false, const char* title = nullptr) override;
  void setSubject(const X509_NAME* name) override;
  X509_NAME* getSubjectName() override;
  X509_NAME* getIssuerName() override;
  ZEXSTATUS x509verify(TZeX509* issuer) override;
  ZEXSTATUS sign(TZeX509Csp* csp) override;
  ZEXSTATUS verify(EVP_PKEY* key) override;
  TZeX509Base* duplicate() override;
  TCASN1OctetString getIssuerKeyID() override;
  TCASN1Integer getSerial() override;
  TCString getEmail(int i) override;
  TCStringList* getEmails(TCStringList* out) override;
  // The certificate's extensions, read on first use (null without a certificate).
  TX509v3ExtList* getExtList() override;
  unsigned getEKUFlags() override;
  int getDefStatus() override;
  EVP_PKEY* getPubKey() override;
  X509_PUBKEY* getX509_PUBKEY() override;
  bool isSelfIssued() override;
  int algID_nid() override;
  int signID_nid() override;
  virtual bool setSerial(const TCASN1Integer& serial);

  // Frees, starts a new empty certificate and fills it from the request.
  bool fromRequest(TZeX509Req* req);

  // ---- Holding the certificate ----
  void setCert(X509* cert);
  void cleanCache();
  bool isCached() const { return false; }
  X509* get(bool dup = false) const;
  X509* getCert() const { return x509_; }
  void markAsModified();
  // OpenSSL's cached SHA-1 of the certificate (20 bytes), null without one.
  const unsigned char* sha1_hesh();
  int cmp_hesh(const void* digest);

  // ---- Names, serial numbers, identifiers ----
  bool setSubjectName(const X509_NAME* name);
  bool setIssuerName(const X509_NAME* name);
  const ASN1_INTEGER* serialNumber() const;
  TCString getSubjectSerial();
  const ASN1_OCTET_STRING* getSubjectKeyIdRef() const;
  const ASN1_OCTET_STRING* getIssuerSubjectKeyID() const;
  bool setUserSerial(const TCASN1OctetString& id);
  int setupUserSerial();
  bool issuedBySameCA(TZeX509* other);
  int getCDP(TCStringList& out, unsigned kinds);

  // ---- Validity ----
  TCASN1Time getNotBefore() const;
  TCASN1Time getNotAfter() const;
  time_t getNotBefore_time(bool local = false) const;
  time_t getNotAfter_time(bool local = false) const;
  bool setNotBefore(const TCASN1Time& t);
  bool setNotAfter(const TCASN1Time& t);
  // 1 before notBefore, -1 after notAfter, else 0; checkDateAt at a given time.
  int checkDate() const { return checkDateAt(std::time(nullptr)); }
  int checkDateAt(time_t at) const;
  bool isExpired(int days = -1);
  ZEXSTATUS isExpired_str(TCString& text, int days = -1);
  bool isExpired_l(int days = -1);
  int getChangeWarnDays();

  // ---- Status and flags ----
  int getStatus();
  // The status word the certificate would have at a given time (not stored).
  int getStatusAt(time_t at);
  int getDefStatusAt(time_t at) const;
  int getDBStatus();
  TCString getStatusText(bool lower = false);
  unsigned getOSSLKeyUsage() const;
  unsigned getOSSLExtKeyUsage() const;
  // A signed certificate whose key may sign certificates (isIssuerCA).
  bool isCA() const;
  // strict: the key may sign certificates (isIssuerCA); otherwise OpenSSL takes
  // it for some kind of CA.
  bool canSign(bool strict) const;
  // The one rule for the right to sign certificates: basic constraints with cA
  // TRUE and, when a key usage is present, keyCertSign in it (also where it is
  // written in the byte order some national software uses).
  bool isIssuerCA() const;
  static bool signsCertificates(X509* x);
  bool isSelfSigned() const;
  bool isRootCA();
  bool isStart();
  bool isStart_l();
  bool issueStartCerts();
  bool isRA(bool strict);
  bool canSignRequests();
  bool canSignRevRequests();
  bool isActiveEncodeKey();

  // ---- Extensions ----
  void printV3ext(TCString& html);
  // Appends a copy of the extension; replace drops the first one of its NID first.
  int addV3ext(const X509_EXTENSION* ext, bool replace);
  int addV3ext(const x509v3ext& ext, bool replace);
  bool setKAExtPars(X509_ALGOR* parameters);
  bool addEKUFlag(int nid);
  bool delEKUFlag(int nid);
  bool setTemporary();
  bool delTemporary();

  // ---- Keys, signing, verifying ----
  void setPubKey(EVP_PKEY* key);
  ZEXSTATUS sign_ex(TZeX509Csp* csp, const ASN1_OCTET_STRING* keyId);
  bool cmpIssuerAndSerial(TZeX509* other);

  // ---- Issuing and revocation ----
  ZEXSTATUS produseCertificate(TZeX509* subject, int nbDays, int naDays);
  ZEXSTATUS produseCertificateTM(TZeX509* subject, const TCASN1Time& notBefore,
                                 const TCASN1Time& notAfter);
  ZEXSTATUS mkSelfIssued(TZeX509Csp* csp, long notBefore, long notAfter);
  int resetTimes(TZeX509* issuer);
  // Authority key identifier and issuer alternative name for a certificate
  // this one issues (owned by the caller); null when this one has no subject
  // key identifier.
  X509_EXTENSION* thisAuthKeyIdent();
  X509_EXTENSION* thisIssAltName();
  bool isRevoked() const { return revReason_ != ZEX_REASON_NONE; }
  int getRevokeReasonCode() const { return revReason_; }
  time_t revoked_t() const { return revDate_; }
  TCASN1Time getRevokedDate() const;
  void setRevoked(int reason, long date);
  TZeXCrl* getIssuedCrl() const { return issuedCrlRef_; }
  // Makes this certificate the CRL's issuer certificate and releases a CRL
  // set before from that role.
  void setIssuedCrl(TZeXCrl* crl);
  // The CRL entry of this certificate: its revocation date and reason, serial,
  // key identifier and name; a CA's basic constraints go along as critical.
  TZeX509Rev getRev();
  TZeX509Rev makeRev(int reason, long date, long invalidity, bool flag);

 protected:
  // Replaces the extension of the NID with the given one (taken over).
  bool replaceExt(int nid, X509_EXTENSION* ext);
  X509_EXTENSION* issuerExt(int nid, const char* value);
  // Re-reads OpenSSL's cached extension values after a change and drops the
  // cached flags and status.
  void refreshExtensions();
  bool emptyCert() const;
  bool ownsCert() const { return ownCert_.get() == x509_; }
  // Warning days of the object's profile, -1 when it has none.
  int profileChangeWarnDays();
  X509_ALGOR* decodeAlgExt(int nid) const;
  // Flags of the extended key usage, key usage and marks of the certificate's
  // own extensions (what the extension list reports).
  unsigned ownExtensionFlags() const;

  // The certificate in use: the one ownCert_ holds, or the one a TZeX509Ref
  // is made over (borrowed, ownCert_ empty).
  X509* x509_ = nullptr;
  ze::X509Ptr ownCert_;
  int revReason_ = ZEX_REASON_NONE;
  time_t revDate_ = 0;
  TZeXCrl* issuedCrlRef_ = nullptr;
  TCString subjectSerial_;
  unsigned char sha1_[20] = {};
  // Key identifiers decoded from the extensions on first use: OpenSSL answers
  // none for a certificate it holds for invalid (an empty key usage, say).
  void readKeyIds() const;
  void dropKeyIds();
  mutable bool idsRead_ = false;
  mutable ze::Asn1OctetPtr skid_;
  mutable ze::AuthKeyIdPtr akid_;
  std::unique_ptr<TX509v3ExtList> extList_;
};

// The same class over a certificate that it does not own. Only the certificate
// it is made over is borrowed (the owner of the base stays empty): one it
// loads or is given later (setCert, d2i, pem_read, clean) is its own and freed.
class TZeX509Ref : public TZeX509 {
 public:
  explicit TZeX509Ref(X509* cert);
  ~TZeX509Ref() override;
};

// The DN part of an LDAP address: the text before "?", after its last "/".
TCString stripLDP_dn(const TCString& url);
