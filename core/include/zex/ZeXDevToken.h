// A medium that keeps keys and certificates itself (a PKCS#11 token): the token
// operations the token container calls. The token layer implements them; the
// container gets the object from the device services
// (zexDeviceServices().createDevice("@:label")->asToken()).
#pragma once

#include <memory>
#include <vector>

#include <openssl/x509.h>

#include "zex/ZeXDevStorage.h"

class TCPrivateEVPKey;
class TCIdentifier;
class TZeX509GenParams;
class TZeX509List;

using TCPrivateEVPKeyVector = std::vector<std::unique_ptr<TCPrivateEVPKey>>;

// Known elsewhere as TCP11TokenStorage; it is its own TCP11Token too (putCertifcate,
// changePin, initPrivateKey, ebableMTMode), and model() answers for TCP11TokenInfo.
class TZeXTokenStorage : public TZeXBaseDevStorage {
 public:
  using TZeXBaseDevStorage::TZeXBaseDevStorage;
  using TZeXBaseDevStorage::changePin;

  TZeXTokenStorage* asToken() override { return this; }

  // Brackets several operations in one session; endSession(true) closes it when
  // the last bracket ends.
  virtual ZEXSTATUS beginSession() = 0;
  virtual ZEXSTATUS endSession(bool close) = 0;
  // 1 when the token is open (logged in).
  virtual int isOpened() = 0;

  // Appends the token's private keys, each bound to the token (signing runs
  // there), with its identifier and flag 0x800000. A key the token lets derive
  // is a key-agreement key (it may sign its own request too); the others that
  // may sign are signature keys.
  virtual ZEXSTATUS loadPrivateKeyList(TCPrivateEVPKeyVector& list) = 0;
  // Appends the token's certificates.
  virtual ZEXSTATUS loadCertList(TZeX509List& list) = 0;
  // Writes the keys to the token, then the certificates of those keys.
  virtual ZEXSTATUS storeKeys(const std::vector<TCPrivateEVPKey*>& keys, const TZeX509List& certificates) = 0;
  // Generates the pair on the token; key gets its public half bound to the
  // token, its identifier and flag 0x800000.
  virtual ZEXSTATUS generateNewKeys(const TZeX509GenParams& params, TCPrivateEVPKey& key, bool isKeyAgreement) = 0;
  // 1 when the token holds the private key of that identifier, else 0.
  virtual int hasePrivateKey(const TCIdentifier& id) = 0;
  virtual ZEXSTATUS deleteKeys(const TCIdentifier& id) = 0;
  virtual ZEXSTATUS deleteCertificate(const TCIdentifier& id) = 0;

  // Writes the certificate (its DER, or x509's when der is null) under the
  // identifier of its public key, replacing one kept there.
  virtual ZEXSTATUS putCertifcate(X509* x509, const unsigned char* der, uint32_t length) = 0;
  virtual ZEXSTATUS changePin(const char* oldPin, const char* newPin) = 0;
  // Binds the OpenSSL key of the record to the token's private key of the same
  // identifier, so that private-key operations run on the token.
  virtual ZEXSTATUS initPrivateKey(TCPrivateEVPKey& key, void* reserved) = 0;
  // The token's model text.
  virtual TCString model() = 0;
  // Calls on one token object are serialised always; kept for callers that ask.
  virtual void ebableMTMode(bool on) = 0;
};
