// Containers for the registration tests: a registration centre holding the
// test PKI root's key under a certificate made again now, and users with new
// keys and their requests. Also the keys and key parameters the tests and fuzz
// targets make them from.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "zex/ossl_ptr.h"
#include "zex/status.h"

class TZeX509GenParams;

class TCASN1Base;

namespace regtest {

using Bytes = std::vector<unsigned char>;

// The DER of a core object; empty when it has none.
Bytes derOf(TCASN1Base& object);
// Base64 of bytes, and bytes of base64 text.
std::string base64Of(const Bytes& der);
Bytes fromBase64(const std::string& text);

// The centre's own certificate's purposes, by document number.
struct CentreSpec {
  std::vector<int> purposes;  // e.g. requests, start certificates, revocations
  bool ownCertificate = true; // false: the key alone, no certificate
};

// Starts the core (objects, engine) once.
void startCore();
// A centre container file; the text of what failed, empty on success.
std::string makeCentre(const std::string& path, const char* password, const CentreSpec& spec);
// The purposes a full registration centre has.
CentreSpec fullCentre();
// A user container with a new signature key and its PKCS#10 request (the
// common name, and a challenge password when given), and with withKA a new
// key-agreement key and its request as well. profileOid, when given, goes into
// the requests as the certificate-profile extension.
std::string makeUser(const std::string& path, const char* password, const char* commonName, bool withKA,
                     const char* challenge = nullptr, const char* profileOid = nullptr);
// The bytes of a file of the test PKI samples.
std::vector<unsigned char> sample(const char* name);
// The test PKI root's private key (DSTU 4145) in the domain parameters of the root
// certificate given; null when the sample is missing or the key does not load (no engine).
ze::EvpPkeyPtr testRootKey(X509* root);
// The algorithm identifier, with its domain parameters, of a key made with the parameters:
// what a parameter set of a crypto-parameter template carries. Null when no key is made.
ze::X509AlgorPtr keyAlgorithm(const TZeX509GenParams& params);

}  // namespace regtest
