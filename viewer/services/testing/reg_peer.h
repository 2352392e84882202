// A registration service that really issues, for the tests of the registration client and
// of the programs that use it: it verifies every request it receives (the PKCS#10 request
// with its own key, a signed request also with a certificate it knows) and issues with the
// core from a test centre's container. It speaks JSON under a prefix and the byte-level
// records at the prefix itself. Also the helpers that read what a client posted.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http_peer.h"
#include "reg_testkit.h"

class TZeX509Base;
class TZeX509Csp;

namespace regpeer {

using Bytes = std::vector<unsigned char>;

using regtest::base64Of;
using regtest::derOf;
using regtest::fromBase64;
// One object of the container by its selector (ZeX_GetX509Object); empty when it has none.
Bytes containerObject(TZeX509Csp& csp, int selector);
// A DER PKCS#7 signed-data holding the certificates.
Bytes chainP7(const std::vector<Bytes>& certs);
// The "type" and "base64object" of a posted register or issue body.
std::pair<std::string, Bytes> postedObject(const std::string& body);
// The content of a posted record (a PKCS#7 data object); empty when it is none.
std::vector<uint8_t> postedRecord(const std::string& body);
// A JSON reply with result code 0 and the members given after it.
std::string okReply(const std::string& more = "");
// A record reply: the head (command, result) followed by the bytes, wrapped as PKCS#7 data.
std::string recordReply(uint32_t command, uint32_t result, const Bytes& more = {});
// The certificate the centre issues for a PKCS#10 request or a signed request, valid from
// notBefore to notAfter; empty on failure.
Bytes issue(TZeX509Csp& centre, const Bytes& request, time_t notBefore, time_t notAfter);

// What the service received in one request.
struct Received {
  std::string type;  // "3" PKCS#10, "8" signed request, "9" revocation request
  Bytes object;
  bool verified = false;
  bool record = false;  // came as a byte-level record
};

class IssuingPeer {
 public:
  // The centre stays the caller's and must outlive the peer. prefix: the base URL's path.
  explicit IssuingPeer(TZeX509Csp& centre, std::string prefix = "ra");
  ~IssuingPeer();
  IssuingPeer(const IssuingPeer&) = delete;
  IssuingPeer& operator=(const IssuingPeer&) = delete;

  // The base URL a client is given.
  std::string url() const;
  // The answer of issuingRestrictions; by default every confirmation is accepted.
  void setRestrictions(std::string json);
  // Validity of the certificates issued from now on (their start: the moment of issue).
  void setLifeDays(int days);
  // Certificates the service knows (the signers of signed and revocation requests).
  void know(const Bytes& certificateDer);
  std::vector<Received> received() const;
  std::vector<std::string> paths() const;
  void clear();
  // The DER of the certificates issued, by the hexadecimal key identifier of the request.
  std::map<std::string, Bytes> issued() const;
  const Bytes& rootDer() const { return rootDer_; }
  httptest::TestPeer& http() { return http_; }

 private:
  httptest::PeerReply answer(const httptest::PeerRequest& r);
  httptest::PeerReply answerRecord(const httptest::PeerRequest& r);
  // Verifies and records the request; for a certificate request issues it (the key
  // identifier's hexadecimal text to keyId). False when it does not verify.
  bool take(const std::string& type, const Bytes& object, bool record, std::string* keyId, Bytes* cert);

  TZeX509Csp& centre_;
  std::string prefix_;
  Bytes rootDer_;
  mutable std::mutex mutex_;
  std::string restrictions_;
  int lifeDays_ = 365;
  std::vector<Bytes> known_;
  std::vector<Received> received_;
  std::map<std::string, Bytes> issued_;
  httptest::TestPeer http_;  // last: its thread stops before the members above go
};

}  // namespace regpeer
