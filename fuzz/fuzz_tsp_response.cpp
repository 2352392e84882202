// A time-stamp response from outside bytes: decode, then its status, failure
// bits, token fields, the signature check and a DER round trip.
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <openssl/x509.h>

#include "fuzz_signer_cert.h"

#include "zex/ZeX509Tsp.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzStartCore();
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
    (void)resp.verify(fuzzSignerCert());
    TZeXTSPRequest req;
    unsigned char digest[32] = {};
    if (req.fromDigest(digest, sizeof digest, EVP_sha256(), false)) (void)resp.matches(req);
  }
  (void)resp.statusView();
  int len = 0;
  if (unsigned char* der = resp.i2d(&len)) OPENSSL_free(der);
  return 0;
}
