// OCSP (RFC 6960) requests and responses in the core's object tree.
//
// TZeXOCSPRequest asks for the status of one certificate; TZeXOCSPResponse
// reads a response, its status and the status of a certificate in it. The
// certificate statuses a response states are only trusted once verify() has
// checked its signature against the responder's certificate; the response
// remembers which certificate that was.
#pragma once

#include <openssl/evp.h>
#include <openssl/ocsp.h>

#include "zelrtl2/tcstring.h"
#include "zex/CAsn1Base.h"
#include "zex/ossl_ptr.h"
#include "zex/status.h"

class TZeX509;

namespace ze {
using OcspBasicRespPtr = OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
}  // namespace ze

// Certificate status of a response beside OpenSSL's 0 good, 1 revoked, 2 unknown.
inline constexpr int ZEX_OCSP_NO_SINGLE_RESPONSE = 3;
// Response status of an object that holds no response.
inline constexpr int ZEX_OCSP_NO_RESPONSE = 7;

class TZeXOCSPRequest : public TCASN1Base {
 public:
  TZeXOCSPRequest();
  // As create.
  TZeXOCSPRequest(TZeX509* cert, TZeX509* issuer, const EVP_MD* md);
  TZeXOCSPRequest(const unsigned char* der, int length);
  ~TZeXOCSPRequest() override;
  TZeXOCSPRequest(const TZeXOCSPRequest&) = delete;
  TZeXOCSPRequest& operator=(const TZeXOCSPRequest&) = delete;

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;

  // Adds the identifier of the certificate under its issuer; without md the
  // digest goes with the certificate's key (national for DSTU 4145 keys).
  bool create(TZeX509* cert, TZeX509* issuer, const EVP_MD* md);

  // The held request (created empty when missing), or a copy the caller owns.
  OCSP_REQUEST* req();
  OCSP_REQUEST* get(bool duplicate);
  // The i-th single request and its certificate identifier (owned by the request).
  OCSP_ONEREQ* oneReq(int i);
  OCSP_CERTID* certID(int i);
  void free();

 private:
  ze::OcspRequestPtr req_;
};

class TZeXOCSPResponse : public TCASN1Base {
 public:
  TZeXOCSPResponse();
  TZeXOCSPResponse(const unsigned char* der, int length);
  // duplicate true: holds a copy; false: takes the response over.
  TZeXOCSPResponse(OCSP_RESPONSE* response, bool duplicate);
  ~TZeXOCSPResponse() override;
  TZeXOCSPResponse(const TZeXOCSPResponse&) = delete;
  TZeXOCSPResponse& operator=(const TZeXOCSPResponse&) = delete;

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;

  OCSP_RESPONSE* resp();
  OCSP_RESPONSE* get(bool duplicate);
  void free();

  // Response status (RFC 6960), ZEX_OCSP_NO_RESPONSE without a response.
  int status();
  // The basic response (owned here), null when there is none.
  OCSP_BASICRESP* body();
  OCSP_SINGLERESP* singleResp(int i);
  // Status of the i-th single response, ZEX_OCSP_NO_SINGLE_RESPONSE without one.
  // The optional outputs (owned by the response) get the revocation reason
  // (-1 when none is given), the revocation time and the validity times.
  int certStatus(int i, int* reason = nullptr, ASN1_GENERALIZEDTIME** revoked = nullptr,
                 ASN1_GENERALIZEDTIME** thisUpdate = nullptr, ASN1_GENERALIZEDTIME** nextUpdate = nullptr);
  OCSP_SINGLERESP* findSingleResp(OCSP_CERTID* id);
  int findStatus(OCSP_CERTID* id);

  // Checks the signature of the basic response with the key of the responder's
  // certificate, which must be the certificate that signed it. On success the
  // response is marked verified and keeps a copy of that certificate.
  ZEXSTATUS verify(TZeX509* responder);
  bool isVerified() const { return signer_ != nullptr; }
  // The certificate the signature was checked against; null while unverified.
  X509* verifiedBy() const { return signer_.get(); }

 private:
  void dropTrust() { signer_.reset(); }
  ze::OcspResponsePtr resp_;
  ze::OcspBasicRespPtr body_;
  ze::X509Ptr signer_;
};

// Text of a response status (translated); empty for values that have none.
TCString getOCSPRespStatusText(int status);
// Text of a certificate status, marked as unchecked when the response it came
// from is not verified.
TCString getOCSPCertStatusText(int status, bool verified);
