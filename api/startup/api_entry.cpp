// Load and unload entries of the API library. Only what needs nothing beyond the
// core's own start-up runs at load (the core is loaded, hence started, first);
// the rest waits for the first explicit start call.
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXReqParamMaker.h"
#include "zex/error_texts.h"

namespace {

// Nothing closes the token library at unload: static destructors run at process
// exit, when the PKCS#11 module's own static objects may already be gone, and a
// call into it then crashes. ZeX_Deinitalize closes it while everything stands.
__attribute__((constructor)) void apiLoad() {
  registerErrorFacilities();
  // Device kinds only load their libraries here; no medium is touched before use.
  ZeX_InitSupportedDevices();
  installApiCoreLinks();
  requestParamNames();
}

}  // namespace
