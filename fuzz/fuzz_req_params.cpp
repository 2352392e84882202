// Outside texts for the request-parameter maker: a parameter string of
// NAME=value items applied to the default profile's entries, then turned into
// the extensions of a request.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zelrtl2/log.h"
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXReqParamMaker.h"
#include "zex/objects.h"
#include "zex/profiles.h"
#include "zex/zelmar_engine.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}

bool start() {
  zexCreateSystemObjects();
  ZeX_OSSLInit();
  registerRequestParamNames();
  return initDefaultProfile() == 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = start();
  if (!ready) return 0;
  csSetQV_HLogOutFunc(quiet);
  const std::string text(reinterpret_cast<const char*>(data), size);
  TCBaseRequestParamMaker maker(getXProfileInt(0), nullptr);
  if (maker.setReqParams(text.c_str()) == 0) maker.prepareParams(TCFlags<unsigned long>());
  return 0;
}
