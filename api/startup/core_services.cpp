// The service object's calls and the device layer, lent to the core through
// the interfaces it declares (zex/ZeXCspServices.h, zex/ZeXDeviceServices.h).
// Put in place at the API library's load entry (installApiCoreLinks).
#include "zex/ZeX509Csp.h"

#include <openssl/x509.h>

#include "zex/ZeX509.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXCspServices.h"
#include "zex/ZeXDeviceServices.h"
#include "zex/ZeXDevices.h"

namespace {

// Forwards the core's calls to the service object and the device layer, so that the core needs
// only the two interfaces. installCoreServices hands the core the addresses of two constant
// objects that keep no state; the service object worked on comes in as an argument each time. Most
// calls therefore test it first, and a null one yields an error status, a null pointer or false
// instead of a crash. An object made by create belongs to the caller until it goes back through
// destroy.
class ApiCspServices final : public ZeXCspServices {
 public:
  TZeX509Csp* create() const override { return new TZeX509Csp(); }
  void destroy(TZeX509Csp* csp) const override { delete csp; }
  ZEXSTATUS load(TZeX509Csp* csp, const char* name, const char* pin) const override {
    return csp != nullptr ? csp->load(name, pin) : ZEX_E_NOT_INITIALIZED;
  }
  TCPrivateEVPKey* signKey(TZeX509Csp* csp) const override { return csp != nullptr ? csp->signPrivateKey() : nullptr; }
  TCPrivateEVPKey* findKey(TZeX509Csp* csp, const ASN1_OCTET_STRING* keyId) const override {
    return csp != nullptr ? csp->findPrivateKey(keyId) : nullptr;
  }
  TZeX509* ownCertificate(TZeX509Csp* csp) const override { return csp != nullptr ? csp->getSelfCrt() : nullptr; }

  // The own certificate itself is left out: the signature adds it, or leaves
  // it out on purpose.
  ZEXSTATUS signerChain(TZeX509Csp* csp, TCXCertsChain& chain) const override {
    // No service object, or one without a context, is not an error here: the caller's chain stays
    // as it was and the signature simply gets no extra certificates.
    if (csp == nullptr || csp->ctx() == nullptr) return ZEX_OK;
    TCXCertsChain full;
    const ZEXSTATUS st = csp->loadChain(full);
    // The chain is loaded into a local list first, so a failed load leaves the caller's chain
    // untouched.
    if (zexFailed(st)) return st;
    TZeX509* own = csp->getSelfCrt();
    for (int i = 0; i < full.count(); ++i) {
      TZeX509* c = full.at(i);
      // X509_cmp compares the certificates themselves, not their addresses, so another copy of the
      // own certificate is left out as well. From own, issuer and root, the issuer and root are
      // added; with no own certificate all three kinds of entry pass.
      if (own == nullptr || X509_cmp(c->getCert(), own->getCert()) != 0) chain.addCert(c, true);
    }
    // Returns the status of the load rather than a plain ZEX_OK, so a code that is not a failure
    // still reaches the caller.
    return st;
  }

  ZEXSTATUS storeCertificate(TZeX509Csp* csp, TZeX509* certificate, bool replace) const override {
    return csp != nullptr ? csp->putStorageCertificate(certificate, replace) : ZEX_E_NOT_INITIALIZED;
  }
  ZEXSTATUS initSign(TZeX509Csp* csp, EVP_PKEY* key, bool initHash) const override {
    return csp != nullptr ? csp->init_sign(key, initHash) : ZEX_E_NOT_INITIALIZED;
  }
  ZEXSTATUS updateHash(TZeX509Csp* csp, const void* data, size_t length) const override {
    return csp != nullptr ? csp->update_hesh(data, length) : ZEX_E_NOT_INITIALIZED;
  }
  bool finalHash(TZeX509Csp* csp, uint8_t* out, size_t* length) const override {
    return csp != nullptr && csp->final_hesh(out, length);
  }
  ZEXSTATUS signHash(TZeX509Csp* csp, const uint8_t* hash, size_t length, TZeXSign& signature) const override {
    return csp != nullptr ? csp->sign_hesh(hash, length, signature) : ZEX_E_NOT_INITIALIZED;
  }
  ZEXSTATUS verifyHash(TZeX509Csp* csp, const uint8_t* hash, size_t length,
                       const TZeXSign& signature) const override {
    return csp != nullptr ? csp->verify_hesh(hash, length, signature) : ZEX_E_NOT_INITIALIZED;
  }
  // Needs no service object, since the adjustment is a static function of the class.
  time_t adjustNotBefore(time_t t) const override { return TZeX509Csp::ajustCertNBDate(t); }
};

class ApiDeviceServices final : public ZeXDeviceServices {
 public:
  TZeXBaseDevStorage* createDevice(const char* path) const override { return ZeX_CreateDevice(path); }
  void destroyDevice(TZeXBaseDevStorage* device) const override { ZeX_DestroyDevice(device); }
  void showProgress(const char* text) const override { st_ShowDevProgress(text); }
  void hideProgress() const override { st_HideDevProgress(); }
  bool askPin(char* buffer) const override { return ZeX_GetDevPin(buffer); }
  bool isDefaultPassword(const char* pin) const override { return ZeX_IsDefDevPassword(pin); }
  void registerMedia(const TCMediaDescriptor& descriptor) const override { registerMediaDescriptor(descriptor); }
};

// constinit makes the compiler reject any run-time initialization, so both objects are ready even
// when the library's load entry runs before other static constructors.
constinit const ApiCspServices kCspServices;
constinit const ApiDeviceServices kDeviceServices;

}  // namespace

void installCoreServices() {
  // The core is given bare addresses, so the objects must have static storage; a local one would
  // leave it with a dangling pointer.
  zexSetCspServices(&kCspServices);
  zexSetDeviceServices(&kDeviceServices);
}
