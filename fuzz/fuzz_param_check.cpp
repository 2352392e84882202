// Outside texts for the parameter checker: a JSON description of a profile's
// request parameters (before the first zero byte) and a parameter string
// checked against it and against the built-in description.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zelrtl2/log.h"
#include "zex/ZeXParsChecker.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}

void query(TCJSAPIParsChecker& c, const std::string& params) {
  char err[16];
  c.checkParamString(params.c_str(), err, sizeof err);
  c.checkParamString(params.c_str(), nullptr, 0);
  char buf[64];
  unsigned size = sizeof buf;
  c.getParameterList(buf, &size, 3, ';');
  size = 0;
  c.getParameterList(nullptr, &size, 1, ',');
  TZeXParameterInfo info;
  for (int i = 0; i < c.count() && i < 8; ++i) {
    c.getParameterCaption(buf, sizeof buf, c.at(i)->c_str());
    c.getParameterDefValue(buf, 3, c.at(i)->c_str());
    c.getParameterInfo(&info, c.at(i)->c_str());
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  csSetQV_HLogOutFunc(quiet);
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t zero = all.find('\0');
  const std::string json = all.substr(0, zero);
  const std::string params = zero == std::string::npos ? all : all.substr(zero + 1);

  TCJSAPIParsChecker own;
  own.initFromDescription(TCString(json.c_str()), 1);
  query(own, params);
  TCJSAPIParsChecker builtIn;
  builtIn.initFromDescription(TCString(), 0);
  query(builtIn, params);
  return 0;
}
