// What holders send to the test registration centre, handled in process over
// an SQLite database in a scratch folder. The first byte picks the request: 0
// a byte-level record posted to the base URL, 1 a register body, 2 an issue
// body, 3 a GET path; the rest is the body (or the path). With a '#' byte,
// the rest after it is Base64-wrapped into a register body of the type
// before it, so that DER objects reach the request checks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_scratch.h"
#include "reg_centre.h"
#include "zelrtl2/log.h"
#include "zelrtl2/tcstring.h"

namespace {

void quiet(ZLogLevel, uint32_t, const char*) {}

zecentre::Centre& centre() {
  static zecentre::Centre* c = [] {
    csSetQV_HLogOutFunc(quiet);
    zecentre::Options o;
    o.db = fuzzScratchFolder() + "/centre.db";
    o.workDir = fuzzScratchFolder() + "/centre";
    auto* made = new zecentre::Centre(o);
    const std::string e = made->start();
    if (!e.empty()) {
      std::fprintf(stderr, "fuzz_centre_requests: %s\n", e.c_str());
      std::abort();
    }
    return made;
  }();
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zecentre::Centre& c = centre();
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      c.handle("POST", "", "application/cmp-request", rest);
      break;
    case 1:
    case 2: {
      std::string body = rest;
      const size_t hash = rest.find('#');
      if (hash != std::string::npos && hash < 4) {
        TCString b64;
        b64.assignBase64(rest.data() + hash + 1, rest.size() - hash - 1);
        body = "{\"x509object\":{\"type\":\"" + rest.substr(0, hash) + "\", \"base64object\" :\"" + b64.str() + "\" }}";
      }
      c.handle("POST", data[0] % 4 == 1 ? "register" : "issue", "application/json", body);
      break;
    }
    default:
      c.handle("GET", rest, "", "");
      break;
  }
  return 0;
}
