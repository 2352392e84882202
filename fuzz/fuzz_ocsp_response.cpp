// An OCSP response from outside bytes: decode, then its status, every single
// response with its times and reason, the signature check and a DER round trip.
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <openssl/ec.h>
#include <openssl/x509.h>

#include "zex/ZeX509.h"
#include "zex/ZeX509Ocsp.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

// A self-signed EC certificate to check signatures against.
TZeX509* authority() {
  static TZeX509* cert = [] {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_sign(x, key, EVP_sha256());
    EVP_PKEY_free(key);
    auto* c = new TZeX509(x);
    return c;
  }();
  return cert;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  (void)started;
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
    (void)resp.verify(authority());
  }
  int len = 0;
  if (unsigned char* der = resp.i2d(&len)) OPENSSL_free(der);
  return 0;
}
