// The certificate request: one OpenSSL X509_REQ (PKCS#10) in the object base.
//
// It makes requests for a new key pair (a private key, a subject and an
// extension list) and for the key of an existing certificate, carries the
// owner's lock password as the challengePassword attribute, computes the key
// identifier of its public key by the national rules, shows itself as HTML and
// turns a confirmed request into a certificate.
#pragma once

#include <openssl/x509.h>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeX509Base.h"
#include "zex/status.h"

class TCPrivateEVPKey;
class TCXExtList;
class TZeX509;
class TZeX509Name;
class TX509v3ExtList;

class TZeX509Req : public TZeX509Base {
 public:
  TZeX509Req();
  // Holds a copy of the request (the caller keeps its own).
  explicit TZeX509Req(X509_REQ* req);
  TZeX509Req(const void* der, unsigned len);
  explicit TZeX509Req(const TCString& path);
  TZeX509Req(const TZeX509Req& other);
  TZeX509Req& operator=(const TZeX509Req& other);
  ~TZeX509Req() override;

  // ---- Object base operations ----
  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;
  void init(int kind) override;
  bool pem_write(BIO* bio) override;
  bool pem_read(BIO* bio) override;
  bool empty() override;
  void free() override;
  void clean() override;
  TCString& getView(TCString& html, bool print = false, const char* title = nullptr) override;
  void setSubject(const X509_NAME* name) override;
  X509_NAME* getSubjectName() override;
  // A request is its own issuer.
  X509_NAME* getIssuerName() override;
  // Verifies with the request's own key; the certificate is not used.
  ZEXSTATUS x509verify(TZeX509* issuer) override;
  // 0 when the signature is valid under the key (null: the request's own key), else 0xC0800021.
  ZEXSTATUS verify(EVP_PKEY* key) override;
  TZeX509Base* duplicate() override;
  TCASN1OctetString getIssuerKeyID() override;
  TCString getEmail(int i) override;
  TCStringList* getEmails(TCStringList* out) override;
  TX509v3ExtList* getExtList() override;
  EVP_PKEY* getPubKey() override;
  X509_PUBKEY* getX509_PUBKEY() override;
  int algID_nid() override;
  // The lock password, taken from the challengePassword attribute while it is empty.
  TCString getLockPassword() override;
  int signID_nid() override;

  // ---- Holding the request ----
  // Frees and takes ownership of the request.
  void set(X509_REQ* req);
  // The held request, or with dup a copy the caller owns.
  X509_REQ* get(bool dup = false) const;
  void setModified();

  // ---- Content ----
  // Appends serialNumber (as IA5String) to the subject.
  void assignNewSubjectSerial(const char* text);
  // Takes the key over, caches it and sets it into the request.
  void setPubKey(EVP_PKEY* key);
  TX509v3ExtList* extensions() { return getExtList(); }
  // Makes the list the request's extensionRequest attribute (nothing for an empty list).
  void assignExtentions(TX509v3ExtList* list);
  void printV3ext(TCString& html);
  // Drops the temporary start-certificate purpose from the cached list only.
  void delTemporary();
  // True when the certificate has the same subject and the same public key.
  bool isOwnCertificate(TZeX509* cert);
  // Key identifier of the request's public key (owned by the caller), or null.
  ASN1_OCTET_STRING* computeKeyID();

  // ---- Lock password ----
  void assignChallengePassword(const char* text);
  void addChallengePasswordAttr();
  TCString getChallengePassword();

  // ---- Making and converting ----
  ZEXSTATUS create(TCPrivateEVPKey* key, const TZeX509Name& subject, TX509v3ExtList* exts);
  // A request for the key of an existing certificate; dropExts names
  // extensions (short names separated by ';') to leave out.
  ZEXSTATUS fromExistX509(TZeX509* cert, const TCString& dropExts, TCXExtList* addExts);
  bool toX509(TZeX509& cert);

  // Folder where the copies of requests that failed to sign go (created with
  // mode 0700 on first use).
  static TCString diagnosticFolder();

 private:
  void dropExtList();
  // Keeps a copy of a failed request for diagnosis, without its lock password.
  void writeDiagnostic(const char* prefix);

  ze::X509ReqPtr req_;
  std::unique_ptr<TX509v3ExtList> extList_;
};
