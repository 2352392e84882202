// The crypto-parameter template decoder: outside bytes read as a template
// structure and as a ".pft" image, then everything the key-generation side
// asks of a template, and the template written again and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "zex/ZeX509GenParams.h"
#include "zex/ZeX509List.h"
#include "zex/objects.h"
#include "zex/p12Template.h"
#include "zex/zelmar_engine.h"

namespace {

ZEXSTATUS countSet(void* user, PKCS12_CRYPTO_PARS* set, PKCS12_PROFILE_TEMPLATE*) {
  ++*static_cast<int*>(user);
  return set != nullptr ? ZEX_OK : ZEX_E_MISSING_PARAM;
}

void exercise(TZeXP12Template& t) {
  if (!t.isGood()) return;
  for (int i = 0; i < t.parsCount(); ++i) {
    TCP12CryptoParams p(t.parAt(i));
    (void)p.oid();
    (void)p.caption();
    (void)p.index();
  }
  for (int i = 0; i < t.profilesCount() + 1; ++i) {
    PKCS12_PROFILE_TEMPLATE* profile = t.profileAt(i);
    TCString text;
    t.getProfileParamsDescriptor(profile, text);
    TZeXP12Template::sign_pars_id(profile);
    TZeXP12Template::ka_pars_id(profile);
    int n = 0;
    t.enumProfileCryptopars(countSet, &n, profile, true);
    t.enumProfileCryptopars(countSet, &n, profile, false);
  }
  for (int k : {0, 1, 2, 5, 12}) {
    TCString caption;
    t.getProfileCaption(k, caption);
    t.specifyKAPars(k);
    t.getCryptoParamters(k, true);
    for (uint32_t kinds : {0x10000u, 0x20000u}) {
      uint32_t length = 0;
      if (getP11GeneratePars(t, k, kinds, nullptr, &length) == ZEX_OK && length > 0 && length < (1u << 20)) {
        auto* out = static_cast<unsigned char*>(std::malloc(length));
        getP11GeneratePars(t, k, kinds, out, &length);
        std::free(out);
      }
    }
    TZeX509GenParams gp;
    t.initCryptoParamters(gp, k, false);
    TZeX509GenParams ka;
    if (const X509_ALGOR* alg = t.getCryptoParamters(k, false)) t.findSutableKAParamters(ka, k, alg);
  }
  t.getModificationTime();
  TZeX509List certs;
  t.getX509List(certs);

  // What is written reads again. (Outside values of ANY fields need not come
  // back byte for byte: OpenSSL normalises some odd encodings.)
  int n = 0;
  unsigned char* der = t.i2d(&n);
  if (der != nullptr) {
    TZeXP12Template again(der, n);
    if (!again.isGood()) std::abort();
    OPENSSL_free(der);
  }
  unsigned char* pft = nullptr;
  int length = 0;
  if (packP12Template(t, &pft, &length) == ZEX_OK) {
    TZeXP12Template read;
    if (d2iP12Template(pft, length, read) != ZEX_OK || !read.isGood()) std::abort();
    OPENSSL_free(pft);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  (void)started;
  TZeXP12Template raw(data, static_cast<long>(size));
  exercise(raw);
  TZeXP12Template image;
  image.free();
  if (d2iP12Template(data, static_cast<long>(size), image) == ZEX_OK) exercise(image);
  ERR_clear_error();
  return 0;
}
