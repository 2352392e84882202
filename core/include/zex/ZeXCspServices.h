// What the core's objects ask of the key-container service object: its signing
// key, a key by identifier, its own certificate and its chain, storing a
// certificate, the
// hash-then-sign calls and loading a container. The service object belongs to
// the API library above the core, so the core holds it only as an opaque
// pointer and reaches it through this interface, which the API library fills
// in at its start-up. Until then there is no service object to make, and every
// call answers "none" (no key, no certificate, "not supported").
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <openssl/asn1.h>
#include <openssl/evp.h>

#include "zex/status.h"

class TCPrivateEVPKey;
class TCXCertsChain;
class TZeX509;
class TZeX509Csp;
class TZeXSign;

class ZeXCspServices {
 public:
  // A new service object (null before start-up), given back through destroy.
  virtual TZeX509Csp* create() const = 0;
  virtual void destroy(TZeX509Csp* csp) const = 0;
  // Opens the container of that name with its PIN.
  virtual ZEXSTATUS load(TZeX509Csp* csp, const char* name, const char* pin) const = 0;
  // The key that signs; the private key of that key identifier; null when none.
  virtual TCPrivateEVPKey* signKey(TZeX509Csp* csp) const = 0;
  virtual TCPrivateEVPKey* findKey(TZeX509Csp* csp, const ASN1_OCTET_STRING* keyId) const = 0;
  // The certificate of the signing key; null when none.
  virtual TZeX509* ownCertificate(TZeX509Csp* csp) const = 0;
  // Adds the issuers of the own certificate (not the certificate itself), for
  // signatures that carry the chain; nothing for a service object without a
  // container.
  virtual ZEXSTATUS signerChain(TZeX509Csp* csp, TCXCertsChain& chain) const = 0;
  // Stores a certificate in the container (replace: over one kept there).
  virtual ZEXSTATUS storeCertificate(TZeX509Csp* csp, TZeX509* certificate, bool replace) const = 0;
  // Hash-then-sign: starts the digest of the key's algorithm (null: the
  // signing key's), feeds it, gives its value, signs a value, checks a value.
  virtual ZEXSTATUS initSign(TZeX509Csp* csp, EVP_PKEY* key, bool initHash) const = 0;
  virtual ZEXSTATUS updateHash(TZeX509Csp* csp, const void* data, size_t length) const = 0;
  virtual bool finalHash(TZeX509Csp* csp, uint8_t* out, size_t* length) const = 0;
  virtual ZEXSTATUS signHash(TZeX509Csp* csp, const uint8_t* hash, size_t length, TZeXSign& signature) const = 0;
  virtual ZEXSTATUS verifyHash(TZeX509Csp* csp, const uint8_t* hash, size_t length,
                               const TZeXSign& signature) const = 0;
  // The start of validity a certificate issued now gets for the time asked.
  virtual time_t adjustNotBefore(time_t t) const = 0;

 protected:
  // Never deleted through the interface: the services are static objects, and
  // a trivial destructor keeps them callable until their library goes.
  ~ZeXCspServices() = default;
};

// The services in place (the neutral ones before start-up).
const ZeXCspServices& zexCspServices();
// Puts services in place (null: the neutral ones again); gives the previous.
const ZeXCspServices* zexSetCspServices(const ZeXCspServices* services);
