// Owning lists of certificates and certificate chains.
//
// TZeX509List finds certificates by key identifier, subject, issuer and
// issuer-and-serial, finds the signer of a certificate, and loads and saves
// bundles as PEM files, PKCS#7 files and PKCS#7 DER bytes. TCXCertsChain holds
// one chain: the end certificate first, then its issuers up to a root; it
// completes itself from a list or through a callback, verifies itself link by
// link with each certificate's own x509verify, and tells whether it is broken.
// Links are found by the authority key identifier of the lower certificate,
// else by its issuer name; no OpenSSL verification store is used.
#pragma once

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeX509.h"
#include "zex/ossl_ptr.h"
#include "zex/status.h"

class TCXCertsChain;
class TZeXPkcs7;

// Longest chain a walk follows; a longer one (or an issuer loop) ends the walk
// with ZEX_E_CHAIN_BROKEN.
inline constexpr int ZEX_MAX_CHAIN_DEPTH = 32;

// Fills cert with the issuer of `subject` (whose authority key identifier is
// keyId); a status of 0xC0000000 or above stops the walk.
using ZeXChainFetch = ZEXSTATUS (*)(TZeX509* cert, void* userData, const ASN1_OCTET_STRING* keyId,
                                    TZeX509* subject);

class TZeX509List : public TCNSCollection {
 public:
  TZeX509List();
  ~TZeX509List() override;
  TZeX509List(const TZeX509List&) = delete;
  TZeX509List& operator=(const TZeX509List&) = delete;

  void freeItem(void* item) override;
  void* atRemoveItem(int index) override;
  void* newItem() override;

  TZeX509* at(int index) const { return static_cast<TZeX509*>(TCNSCollection::at(index)); }
  TZeX509* operator[](int index) const { return at(index); }

  // Adds the certificate unless an equal one (containsCert) is held; the index
  // of the new or the equal item. With copy a copy is added; without it the
  // list takes the certificate over only when it was added (at(index) == cert),
  // else the caller keeps it.
  virtual int addCert(TZeX509* cert, bool copy);
  // Wraps x (or a duplicate) and adds it; a wrapper that was not added is freed.
  int addCert(X509* x, bool dup);
  int addCertBuff(const void* der, int len);
  virtual void clean();

  TZeX509* containsCert(TZeX509* cert) const;
  TZeX509* byKeyID(const ASN1_OCTET_STRING* id) const;
  TZeX509* find(const ASN1_OCTET_STRING* id) const { return byKeyID(id); }
  TZeX509* byKeyIDStr(const TCString& text) const;
  TZeX509* bySubject(const X509_NAME* name) const;
  TZeX509* byIssuer(const X509_NAME* name, int from = 0) const;
  TZeX509* byIssuerAnSerial(PKCS7_ISSUER_AND_SERIAL* ias, int from = 0) const;
  TZeX509* containsStartCertificate() const;
  // The certificate itself when self-issued, else by authority key
  // identifier, else by issuer name.
  TZeX509* findSigner(TZeX509* cert) const;
  int fillChain(TCXCertsChain& chain) const;

  int fromStack(STACK_OF(X509)* stack);
  int toStack(STACK_OF(X509)* stack) const;
  // The mirror stack (created empty on first use) of the items' certificates;
  // each call brings it up to date with the items. It holds references of its
  // own: a caller that keeps a certificate beyond the list's next change takes
  // its own reference.
  STACK_OF(X509)* certsStack();
  STACK_OF(X509)* getStack();
  void sk_remove(TZeX509* cert);
  int merge(TZeX509List* other);

  // PKCS#7 signed-data holding the certificates (caller frees); null when empty.
  PKCS7* toPKCS7() const;
  // Empties the list and adds the certificates of the PKCS#7; true when not empty then.
  bool fromPKCS7(const PKCS7* p7);
  // The same with the PKCS#7 object of the class tree; false for an empty list.
  bool toPKCS7(TZeXPkcs7& p7) const;
  bool fromPKCS7(TZeXPkcs7& p7);
  unsigned char* toBin(unsigned& size) const;  // OPENSSL_free by the caller
  ZEXSTATUS fromBin(const unsigned char* der, unsigned len);

  int pem_load(const char* path);
  ZEXSTATUS pem_save(const char* path);
  bool readP7(const TCString& path);
  bool writeP7(const TCString& path, bool pem);
  bool appendP7(const TCString& path, bool pem);
  bool read_from_pem(const char* path);
  bool write_to_pem(const char* path);

 private:
  // Pushes a reference of the mirror's own to x.
  bool pushRef(X509* x);
  // Makes the mirror hold the items' present certificates, in list order.
  void syncStack();

  // The mirror holds a reference to each certificate, so an item that replaces
  // its X509 cannot leave it pointing at freed memory.
  ze::X509StackPtr stack_;
};

class TCXCertsChain : public TZeX509List {
 public:
  TCXCertsChain() = default;
  explicit TCXCertsChain(TZeX509* cert);
  ~TCXCertsChain() override;

  int addCert(TZeX509* cert, bool copy) override;
  using TZeX509List::addCert;
  void clean() override;

  TZeX509* getFirst() const { return firstRef_; }
  TZeX509* getRoot() const { return rootRef_; }
  TZeX509* setFirst(const ASN1_OCTET_STRING* keyId);
  bool containsAnyCert(TCStringList* keyIds) const;

  ZEXSTATUS load(TZeX509* cert, ZeXChainFetch fetch, void* userData);
  ZEXSTATUS addChain(TZeX509* cert, ZeXChainFetch fetch, void* userData);
  ZEXSTATUS loadFromList(TZeX509* cert, TZeX509List& list);
  ZEXSTATUS update(ZeXChainFetch fetch, void* userData);
  // Verifies from the first certificate up; index (optional) gets the position
  // of the certificate at which the walk stopped.
  ZEXSTATUS verify(int* index, ZeXChainFetch fetch = nullptr, void* userData = nullptr);
  ZEXSTATUS verifyCert(TZeX509* cert, ZeXChainFetch fetch = nullptr, void* userData = nullptr);
  bool isBroken(int* index);

 private:
  // Follows signers up from an item of the chain, fetching missing issuers.
  ZEXSTATUS walkUp(TZeX509* from, ZeXChainFetch fetch, void* userData, bool fetchMissIsBroken);

  TZeX509* firstRef_ = nullptr;
  TZeX509* rootRef_ = nullptr;
};
