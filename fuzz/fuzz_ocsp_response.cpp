// An OCSP response from outside bytes: decode, then its status, every single
// response with its times and reason, the signature check and a DER round trip.
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <openssl/x509.h>

#include "fuzz_signer_cert.h"

#include "zex/ZeX509Ocsp.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzStartCore();
  TZeXOCSPResponse resp(data, static_cast<int>(size));
  (void)getOCSPRespStatusText(resp.status());
  if (OCSP_BASICRESP* body = resp.body()) {
    int count = OCSP_resp_count(body);
    for (int i = 0; i <= count && i < 64; ++i) {
      int reason = 0;
      ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpd = nullptr, *nextUpd = nullptr;
      int st = resp.certStatus(i, &reason, &revoked, &thisUpd, &nextUpd);
      struct tm t = {};
      if (revoked != nullptr) (void)ASN1_TIME_to_tm(revoked, &t);
      if (thisUpd != nullptr) (void)ASN1_TIME_to_tm(thisUpd, &t);
      (void)getOCSPCertStatusText(st, resp.isVerified());
      if (OCSP_SINGLERESP* single = resp.singleResp(i))
        (void)resp.findStatus(const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(single)));
    }
    (void)resp.verify(fuzzSignerCert());
  }
  int len = 0;
  if (unsigned char* der = resp.i2d(&len)) OPENSSL_free(der);
  return 0;
}
