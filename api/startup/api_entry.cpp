// Load and unload entries of the API library. Only what needs nothing of the
// core library runs at load; the rest waits for the first explicit start call.
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXReqParamMaker.h"
#include "zex/error_texts.h"

namespace {

// Made after the device kinds and the parameter-name table, so it goes
// before them at unload, while both still stand.
struct Unload {
  ~Unload() {
    // Unloading always completes: whatever the token library throws is dropped.
    try {
      doneP11Lib();
    } catch (...) {
    }
  }
};

__attribute__((constructor)) void apiLoad() {
  registerErrorFacilities();
  // Device kinds only load their libraries here; no medium is touched before use.
  ZeX_InitSupportedDevices();
  requestParamNames();
  static Unload unload;
}

}  // namespace
