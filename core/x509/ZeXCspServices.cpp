// The service-object calls in place and the neutral ones used before the API
// library's start-up puts its own.
#include "zex/ZeXCspServices.h"
#include "zex/seam.h"

#include <atomic>

namespace {

// Routes CSP calls through one process-wide slot that holds a neutral object until
// zexSetCspServices puts another there. The neutral object has no service behind it: lookups give
// null, most operations report ZEX_E_NOT_SUPPORTED, and adjustNotBefore hands back the time it was
// given. Callers fetch the current object through zexCspServices at each use, so they need no null
// check on the services themselves.
class NeutralCspServices final : public ZeXCspServices {
 public:
  TZeX509Csp* create() const override { return nullptr; }
  void destroy(TZeX509Csp*) const override {}
  ZEXSTATUS load(TZeX509Csp*, const char*, const char*) const override { return ZEX_E_NOT_SUPPORTED; }
  TCPrivateEVPKey* signKey(TZeX509Csp*) const override { return nullptr; }
  TCPrivateEVPKey* findKey(TZeX509Csp*, const ASN1_OCTET_STRING*) const override { return nullptr; }
  TZeX509* ownCertificate(TZeX509Csp*) const override { return nullptr; }
  // Succeeds without touching the chain.
  ZEXSTATUS signerChain(TZeX509Csp*, TCXCertsChain&) const override { return ZEX_OK; }
  ZEXSTATUS storeCertificate(TZeX509Csp*, TZeX509*, bool) const override { return ZEX_E_NOT_SUPPORTED; }
  ZEXSTATUS initSign(TZeX509Csp*, EVP_PKEY*, bool) const override { return ZEX_E_NOT_SUPPORTED; }
  ZEXSTATUS updateHash(TZeX509Csp*, const void*, size_t) const override { return ZEX_E_NOT_SUPPORTED; }
  bool finalHash(TZeX509Csp*, uint8_t*, size_t*) const override { return false; }
  ZEXSTATUS signHash(TZeX509Csp*, const uint8_t*, size_t, TZeXSign&) const override { return ZEX_E_NOT_SUPPORTED; }
  ZEXSTATUS verifyHash(TZeX509Csp*, const uint8_t*, size_t, const TZeXSign&) const override {
    return ZEX_E_NOT_SUPPORTED;
  }
  time_t adjustNotBefore(time_t t) const override { return t; }
};

// Constant initialization lets static constructors elsewhere use the slot before main, whatever
// their order.
constinit const NeutralCspServices kNeutralCspServices;
constinit ZeXSeamSlot<ZeXCspServices> gCspServices{kNeutralCspServices};

}  // namespace

const ZeXCspServices& zexCspServices() { return gCspServices.get(); }

const ZeXCspServices* zexSetCspServices(const ZeXCspServices* services) { return gCspServices.set(services); }
