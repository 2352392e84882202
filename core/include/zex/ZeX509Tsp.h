// Time-stamp (RFC 3161) requests and responses in the core's object tree.
//
// TZeXTSPRequest builds a request from a digest or from data (the national
// default digest when none is named), with an optional 64-bit nonce.
// TZeXTSPResponse reads a response: its status, failure bits, time and serial.
// What a response says is only trusted once verify() has checked its signature
// against the authority's certificate; the response remembers who that was.
#pragma once

#include <ctime>

#include <openssl/evp.h>
#include <openssl/ts.h>

#include "zelrtl2/tcstring.h"
#include "zex/CAsn1Base.h"
#include "zex/ossl_ptr.h"
#include "zex/status.h"

class TZeX509;

namespace ze {
using TsReqPtr = OsslPtr<TS_REQ, TS_REQ_free>;
using TsRespPtr = OsslPtr<TS_RESP, TS_RESP_free>;
}  // namespace ze

class TZeXTSPRequest : public TCASN1Base {
 public:
  TZeXTSPRequest();
  // As fromDigest.
  TZeXTSPRequest(const void* digest, unsigned length, const EVP_MD* md, bool nonce);
  TZeXTSPRequest(const unsigned char* der, int length);
  ~TZeXTSPRequest() override;
  TZeXTSPRequest(const TZeXTSPRequest&) = delete;
  TZeXTSPRequest& operator=(const TZeXTSPRequest&) = delete;

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;

  // The held request (created with version 1 when missing).
  TS_REQ* req();
  // The held request, or a duplicate owned by the caller.
  TS_REQ* get(bool duplicate);
  void free();

  // The imprint of the digest under md (null: the national default digest)
  // and, when asked, a fresh 64-bit nonce. False when either could not be set.
  bool fromDigest(const void* digest, unsigned length, const EVP_MD* md, bool nonce);
  // Digests the data with md (null: the national default digest), then fromDigest.
  bool fromData(const void* data, unsigned length, const EVP_MD* md, bool nonce);
  // The policy by dotted OID text, or also by name when byName is true.
  bool setPolicy(const char* policy, bool byName);

 private:
  ze::TsReqPtr req_;
};

class TZeXTSPResponse : public TCASN1Base {
 public:
  TZeXTSPResponse();
  TZeXTSPResponse(const unsigned char* der, int length);
  // duplicate true: holds a copy; false: takes the response over.
  TZeXTSPResponse(TS_RESP* response, bool duplicate);
  ~TZeXTSPResponse() override;
  TZeXTSPResponse(const TZeXTSPResponse&) = delete;
  TZeXTSPResponse& operator=(const TZeXTSPResponse&) = delete;

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;

  TS_RESP* resp();
  TS_RESP* get(bool duplicate);
  void free();

  // PKIStatus of the response, -1 without one.
  int status();
  // True when the response carries failure information with that bit set.
  bool haseFailure(int bit);

  // What the time-stamp token says; absent without a token.
  bool hasToken();
  bool genTime(struct tm* out);
  // Serial number in upper-case hexadecimal; empty without a token.
  TCString serial();
  // The token's nonce (owned by the response), null when it has none.
  const ASN1_INTEGER* nonce();

  // Checks the token's signature and that it was made by the key of the
  // authority's certificate (which must be allowed to time-stamp). On success
  // the response is marked verified and keeps a copy of that certificate.
  ZEXSTATUS verify(TZeX509* authority);
  // Checks that the token answers the request: digest, imprint and nonce.
  ZEXSTATUS matches(TZeXTSPRequest& request);
  bool isVerified() const { return signer_ != nullptr; }
  // The certificate the signature was checked against; null while unverified.
  X509* verifiedBy() const { return signer_.get(); }
  // The status text, marked as unchecked while the signature is not verified.
  TCString statusView();

 private:
  void dropTrust() { signer_.reset(); }
  ze::TsRespPtr resp_;
  ze::X509Ptr signer_;
};

// Texts of a response's PKIStatus and of its PKIFailureInfo bits (translated);
// empty for values that have none.
TCString getTSPRespStatusText(int status);
TCString getTSPRespFailureText(int bit);
