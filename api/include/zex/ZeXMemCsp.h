// A service object over keys held in memory: it signs with keys given to it
// and keeps the certificates stored through it in a list. Tests and tools that
// issue certificates without a key container use it.
#pragma once

#include <memory>
#include <vector>

#include "zex/Asn1OctetString.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509List.h"

class TZeXMemCsp : public TZeX509Csp {
 public:
  TZeXMemCsp();
  ~TZeXMemCsp() override;

  // Takes the key over; keyId is the subject key identifier of its
  // certificates. The first key added is the signature key.
  void addKey(EVP_PKEY* key, const ASN1_OCTET_STRING* keyId);

  TCPrivateEVPKey* signPrivateKey() override;
  TCPrivateEVPKey* findPrivateKey(const ASN1_OCTET_STRING* keyId) override;
  TZeX509* getSelfCrt() override;
  ZEXSTATUS putStorageCertificate(TZeX509* certificate, bool replace) override;

  TZeX509List& certificates() { return certs_; }

 private:
  struct Key {
    std::unique_ptr<TCPrivateEVPKey> key;
    TCASN1OctetString id;
  };
  std::vector<Key> keys_;
  TZeX509List certs_;
};
