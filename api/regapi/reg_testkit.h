// Containers for the registration tests: a registration centre holding the
// test PKI root's key under a certificate made again now, and users with new
// keys and their requests.
#pragma once

#include <string>
#include <vector>

#include "zex/status.h"

namespace regtest {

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

}  // namespace regtest
