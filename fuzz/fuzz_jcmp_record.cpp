// Replies of the byte-level registration record: a DER PKCS#7 whose content
// begins with the command echo and the result, then found certificates.
#include <cstddef>
#include <cstdint>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "jcmp/dav_cmp_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCmpReplyHeader header;
  STACK_OF(X509)* certs = sk_X509_new_null();
  cmpReadReply(data, size, header, certs);
  cmpReadReply(data, size, header, nullptr);
  cmpResultStatus(header.result);
  sk_X509_pop_free(certs, X509_free);
  ngx_pkcs7_t p7;
  if (p7.readDER(data, size)) {
    p7.content();
    for (int i = 0; i < p7.certCount(); ++i) p7.cert(i);
    uint8_t* der = nullptr;
    if (p7.writeDER(&der) > 0) OPENSSL_free(der);
  }
  ERR_clear_error();
  return 0;
}
