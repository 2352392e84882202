// Replies of the registration service as the client reads them: the first
// byte picks the HTTP status and the request, the rest is the reply body. The
// transport is replaced, so nothing leaves the process.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jcmp/ZeX509jCMPClient.h"
#include "zelrtl2/log.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509List.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

class ReplayClient : public TCjCMPClient {
 public:
  ReplayClient(long http, std::string body) : http_(http), body_(std::move(body)) { setBaseURL("http://ra/"); }

 protected:
  // Every request gets the same status and body, whatever its address or content, so a call that
  // makes several requests reads one reply repeatedly.
  TCjCMPExchange httpSend(bool, const TCString&, const std::string&, const char*, std::string& response) override {
    TCjCMPExchange x;
    x.httpCode = http_;
    response = body_;
    return x;
  }

 private:
  long http_;
  std::string body_;
};

void quiet(ZLogLevel, uint32_t, const char*) {}

}  // namespace

// libFuzzer calls this once before the first input, so the set-up is not repeated on each run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zexCreateSystemObjects();
  ZeX_OSSLInit();
  csSetQV_HLogOutFunc(quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const long codes[] = {200, 404, 500, 302};
  // The low two bits pick the status, the other six, modulo 7, the request. A first byte of 0x0D
  // gives index 1, status 404, and 3 % 7 = 3, so jcmpLoadObject reads the reply.
  const long http = codes[data[0] & 3];
  // A one-byte input gives an empty body; the size check above keeps size - 1 from wrapping round.
  ReplayClient c(http, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const unsigned char der[] = {0x30, 0x00};
  uint32_t options = 12;
  switch ((data[0] >> 2) % 7) {
    case 0:
      c.jcmpRegister(der, sizeof der, 8, options);
      break;
    case 1: {
      int outType = 0;
      std::vector<uint8_t> out(64);
      // Holds the capacity of out before the call, 64 bytes, while the reply may be longer.
      uint32_t outSize = static_cast<uint32_t>(out.size());
      const TZeXMKCertPars pars(1700000000, 30, 0x107);
      c.jcmpIssue(8, der, sizeof der, outType, out.data(), outSize, &pars);
      break;
    }
    case 2: {
      int value = 0;
      TCString description;
      c.jcmpStatus(8, "0A", value, &description);
      break;
    }
    case 3: {
      TZeX509 cert;
      c.jcmpLoadObject(&cert, "0A");
      break;
    }
    case 4: {
      TCXCertsChain chain;
      c.jcmpLoadChain(chain, "0A");
      break;
    }
    case 5: {
      uint32_t flags = 0x55;
      c.jcmpIssuingRestrictions(flags);
      break;
    }
    // Remainder 6 runs a search and then a send on one client, both answered by the same body.
    default: {
      TCStringList ids;
      ids.add("0A0B");
      TCXCertsChain chain;
      c.cmpSearchCertificates(ids, chain);
      c.cmpSendObject(der, sizeof der, 3, nullptr);
      break;
    }
  }
  return 0;
}
