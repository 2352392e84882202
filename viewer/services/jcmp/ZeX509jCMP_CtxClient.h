// The registration client of one loaded key container: sends the container's
// requests (or has the certificate issued at once where the service allows
// it), loads issued certificates with their chains into the container, and
// makes and sends revocation requests. It speaks JSON, or in record mode the
// byte-level records, to the same base URL.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <utility>

#include <openssl/evp.h>

#include "jcmp/ZeX509jCMPClient.h"

class TCASN1OctetString;
class TCXCertsChain;
class TZeX509;
class TZeX509Csp;

// Request selection flags.
inline constexpr uint32_t JCMP_SEL_SIGN = 0x1;
inline constexpr uint32_t JCMP_SEL_KEY_AGREEMENT = 0x2;
inline constexpr uint32_t JCMP_SEL_SIGN_P10 = 0x4;
inline constexpr uint32_t JCMP_SEL_KA_P10 = 0x8;
inline constexpr uint32_t JCMP_SEL_LOG_MISSING = 0x10;
inline constexpr uint32_t JCMP_SEL_ALLOW_ISSUE = 0x100;

// Options of loadIssuedCertificates.
inline constexpr uint32_t JCMP_LOAD_ASK_STATUS = 0x1;

// Room of the buffers requests and issued objects are taken into.
inline constexpr uint32_t JCMP_REQUEST_ROOM = 65536;
inline constexpr uint32_t JCMP_ISSUED_ROOM = 32768;

class TZeXCspJCMPClient : public TCjCMPClient {
 public:
  // The service object stays the caller's.
  explicit TZeXCspJCMPClient(TZeX509Csp* csp);
  ~TZeXCspJCMPClient() override;
  // In record mode bits 16 and 32 are set and nothing is asked.
  ZEXSTATUS jcmpIssuingRestrictions(uint32_t& flags) override;

  // The requests present: 1 signed signature request (5: PKCS#10 only),
  // plus 2 signed key-agreement request (0xA: PKCS#10 only).
  uint32_t containerRequestKinds();
  ZEXSTATUS sendContainerRequest(const TCASN1OctetString& keyId, bool allowIssue);
  ZEXSTATUS sendGeneratedRequests(uint32_t selection);
  // counts (may be null): requests found and certificates loaded, added to.
  ZEXSTATUS loadIssuedCertificates(uint32_t* counts, uint32_t options);
  ZEXSTATUS sendRevocationRequest(TZeX509* certificate, int reason, time_t when);

  // Asked about the root a received chain leads to when the container holds
  // no root certificate yet: true takes it as trusted. Without an answer such
  // a chain is refused.
  using RootConfirmation = std::function<bool(TZeX509& root)>;
  void setRootConfirmation(RootConfirmation confirm) { confirmRoot_ = std::move(confirm); }

  void setRecordMode(int on) { recordMode_ = on; }
  int recordMode() const { return recordMode_; }
  uint32_t restrictions() const { return restrictions_; }
  TZeX509Csp* csp() const { return csp_; }

 protected:
  bool hasContainer() const;
  bool mayIssueDirectly(const void* data, uint32_t size);
  ZEXSTATUS issueDirectly(const void* data, uint32_t size, const char* keyText);
  ZEXSTATUS loadContainerRequest(uint32_t selection, void* buffer, uint32_t& size, TCString& kindWord);
  ZEXSTATUS sendRequestOfKind(uint32_t selection);
  ZEXSTATUS loadIssuedByRecord(uint32_t* counts, const TCStringList& ids);
  // Received certificates are checked before any of them is stored: the one
  // with the request's key identifier carries the request's public key ...
  ZEXSTATUS checkIssuedKey(TCXCertsChain& chain, const TCString& keyIdText, EVP_PKEY* requestKey);
  // ... and every certificate of the chain verifies up to a trusted root.
  ZEXSTATUS checkChain(TCXCertsChain& chain);

  TZeX509Csp* csp_ = nullptr;
  int recordMode_ = 0;
  uint32_t restrictions_ = 0;
  RootConfirmation confirmRoot_;
};
