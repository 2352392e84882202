// Tag data of an own envelope from outside bytes: read as a status code, a
// reject record (with its description) and an own message's header.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_signer_cert.h"
#include "zex/ZeX509Message.h"
#include "zex/ZeXNPkcs7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzStartCore();
  static const unsigned char kValue[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  NSKZ_PKCS7* raw = newNSKZMessage(kValue, sizeof(kValue));
  if (raw == nullptr) return 0;
  if (NSKZ_PKCS7_set_tag_data(NSKZ_PKCS7_get_signed(raw), data, static_cast<int>(size)) == 1) {
    TZeXNPkcs7 p7(raw);
    long code = 0;
    (void)p7.getCode(code);
    TCRejectReqPars pars;
    if (p7.getRejectPars(pars)) (void)pars.getSize();
    TCString text;
    (void)p7.isRejected(&text);
    (void)p7.getRejectDescription();
    TZeX509Message message(raw);
    (void)message.empty();
    (void)message.messageType();
  }
  NSKZ_PKCS7_free(raw);
  ERR_clear_error();
  return 0;
}
