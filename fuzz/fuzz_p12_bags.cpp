// The bag decoders of the key-container image: outside bytes read as a
// sequence of PKCS#12 safe bags (keys, certificates, requests, storage keys,
// nested safes), put into an image without protection and read back.
#include <cstddef>
#include <cstdint>

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include "zex/ZeXKeysContext.h"
#include "zex/ZeXP12Bag.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  (void)started;
  const unsigned char* p = data;
  auto* bags = reinterpret_cast<STACK_OF(PKCS12_SAFEBAG)*>(
      ASN1_item_d2i(nullptr, &p, static_cast<long>(size), ASN1_ITEM_rptr(PKCS12_SAFEBAGS)));
  if (bags == nullptr) {
    ERR_clear_error();
    return 0;
  }
  PKCS7* p7 = PKCS12_pack_p7data(bags);
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
  if (p7 != nullptr) sk_PKCS7_push(safes, p7);
  PKCS12* p12 = PKCS12_init(NID_pkcs7_data);
  unsigned char* der = nullptr;
  int n = 0;
  if (p12 != nullptr && PKCS12_pack_authsafes(p12, safes)) n = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  if (n > 0) {
    TCMemoryIOStream in;
    in.write(der, static_cast<size_t>(n));
    in.seek(0);
    TCBaseUserKeysContext ctx;
    if (ctx.loadFromStream(in, "") == ZEX_OK) {
      TCMemoryIOStream out;
      ctx.saveToStream(out, "");
    }
  }
  OPENSSL_free(der);
  ERR_clear_error();
  return 0;
}
