// Load entry of the API library. Only what needs nothing of the core library
// runs here; the rest waits for the first explicit start call.
#include "zex/ZeXDevices.h"
#include "zex/error_texts.h"

namespace {

__attribute__((constructor)) void apiLoad() {
  registerErrorFacilities();
  // Device kinds only load their libraries here; no medium is touched before use.
  ZeX_InitSupportedDevices();
}

}  // namespace
