// An own signed envelope from outside bytes, read as the envelope object and
// as an own message: the signers, the carried value, the tag data read as a
// status code, a reject record and a message header, the certificates and the
// signature check against a fixed certificate, and the DER written again.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_signer_cert.h"
#include "zex/ZeX509Message.h"
#include "zex/ZeXNPkcs7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzStartCore();
  TZeXNPkcs7 p7;
  if (p7.d2i(data, static_cast<long>(size)) != nullptr) {
    (void)p7.empty();
    for (int i = 0; i < p7.numOfSign() && i < 16; ++i) (void)p7.getSignerKeyIDStr(i);
    unsigned len = 0;
    (void)p7.getData(len);
    long code = 0;
    (void)p7.getCode(code);
    TCRejectReqPars pars;
    (void)p7.getRejectPars(pars);
    TCString text;
    (void)p7.isRejected(&text);
    for (int i = 0; i < p7.numCert() && i < 16; ++i) std::unique_ptr<TZeX509>(p7.getCert(i));
    (void)p7.getIssuersCount();
    (void)p7.getIssuerKeyID();
    (void)p7.getConfirmInfo();
    TCStringList ids;
    (void)p7.initIssuerIDList(ids, true);
    int at = 0;
    (void)p7.verifyAll(at);
    (void)p7.x509verify(fuzzSignerCert());
    TCString html;
    p7.getSignersView(html, true);
    int n = 0;
    if (unsigned char* der = p7.i2d(&n)) OPENSSL_free(der);
  }
  TZeX509Message message;
  if (message.d2i(data, static_cast<long>(size)) != nullptr) {
    (void)message.empty();
    (void)message.messageType();
  }
  ERR_clear_error();
  return 0;
}
