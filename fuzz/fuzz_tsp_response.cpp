// A time-stamp response from outside bytes: decode, then its status, failure
// bits, token fields, the signature check and a DER round trip.
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <openssl/ec.h>
#include <openssl/x509.h>

#include "zex/ZeX509.h"
#include "zex/ZeX509Tsp.h"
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
  TZeXTSPResponse resp(data, static_cast<int>(size));
  int st = resp.status();
  (void)getTSPRespStatusText(st);
  for (int bit = 0; bit < 32; ++bit)
    if (resp.haseFailure(bit)) (void)getTSPRespFailureText(bit);
  if (resp.hasToken()) {
    struct tm t = {};
    (void)resp.genTime(&t);
    (void)resp.serial();
    (void)resp.nonce();
    (void)resp.verify(authority());
    TZeXTSPRequest req;
    unsigned char digest[32] = {};
    if (req.fromDigest(digest, sizeof digest, EVP_sha256(), false)) (void)resp.matches(req);
  }
  (void)resp.statusView();
  int len = 0;
  if (unsigned char* der = resp.i2d(&len)) OPENSSL_free(der);
  return 0;
}
